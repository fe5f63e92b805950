#include "project/asset_refs.hpp"

#include <cstdio>
#include <mutex>
#include <utility>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "app/stdio.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/path.hpp"
#include "vexmora_script/data_files.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_editor::project {

namespace fs = std::filesystem;

namespace {

// The components of a lexically normal path, without the empty one a
// trailing separator leaves.
std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const fs::path& c : p)
    if (!c.empty()) out.push_back(c);
  return out;
}

// A path holding a NUL byte names no file: the system would read only the
// part before it.
bool has_nul(const fs::path& p) { return p.native().find('\0') != std::string::npos; }

// Something is there, as the door resolves the path beneath the root it
// holds: a file, a folder, a pipe, or a link that leads out of the project,
// which the caller's open then refuses in the door's words.
bool exists_at(const fs::path& p) {
  if (p.empty() || has_nul(p)) return false;
  return vexmora_core::door::kind_of(p) != vexmora_core::door::Kind::Missing;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The non-empty pieces of `text` between '/' and '\'.
std::vector<std::string_view> pieces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      if (i > start) out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool is_absolute_reference(std::string_view r) {
  if (!r.empty() && is_separator(r[0])) return true;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return r.size() >= 3 && letter(r[0]) && r[1] == ':' && is_separator(r[2]);
}

// The package form "pkg://name/rest": the name and the rest, or none when
// the text is to be read as an ordinary reference.
std::optional<std::pair<std::string_view, std::string_view>> package_reference(std::string_view r) {
  static constexpr std::string_view kScheme = "pkg://";
  if (!r.starts_with(kScheme)) return std::nullopt;
  const std::string_view after = r.substr(kScheme.size());
  const std::size_t slash = after.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == after.size()) return std::nullopt;
  const std::string_view rest = after.substr(slash + 1);
  for (std::string_view piece : pieces(rest))
    if (piece == "..") return std::nullopt;
  return std::pair{after.substr(0, slash), rest};
}

fs::path candidate_for(const fs::path& root, std::string_view reference, const AssetThreadState& state) {
  if (auto pkg = package_reference(reference)) {
    const auto found = state.package_folders.find(std::string(pkg->first));
    if (found != state.package_folders.end()) return found->second / pkg->second;
    return root / "packages" / pkg->first / pkg->second;
  }
  const fs::path as_is(reference);
  // The working folder is never consulted: a reference names a file of the
  // project, wherever the player was started.
  if (!is_absolute_reference(reference)) {
    if (reference.empty()) return root;
    fs::path joined = root / as_is;
    if (exists_at(joined)) return joined;
    // A reference written from the folder above the project, starting with
    // the project folder's own name.
    const std::vector<fs::path> ref_parts = components(as_is);
    const std::vector<fs::path> root_parts = components(root);
    if (ref_parts.size() > 1 && !root_parts.empty() && ref_parts.front() == root_parts.back()) {
      fs::path shortened = root;
      for (std::size_t i = 1; i < ref_parts.size(); ++i) shortened /= ref_parts[i];
      if (exists_at(shortened)) return shortened;
    }
    return joined;
  }
  // An absolute path from another machine: its tails, longest first, with the
  // first piece always dropped.
  const std::vector<std::string_view> parts = pieces(reference);
  for (std::size_t k = 1; k < parts.size(); ++k) {
    fs::path tail = root;
    for (std::size_t i = k; i < parts.size(); ++i) tail /= parts[i];
    if (exists_at(tail)) return tail;
  }
  return as_is;
}

}  // namespace

bool path_is_within(const fs::path& path, const fs::path& root) {
  // The system reads a path only up to a NUL byte, which may undo the
  // components after it: such a path is inside nothing.
  if (has_nul(path) || has_nul(root)) return false;
  // Judged by the names alone: the file is then opened beneath the root the
  // door holds, so a link on the way that leads out is refused by the open
  // itself, with no gap between a check and the open.
  return vexmora_core::path::path_within_root(root, path);
}

std::vector<ListedEntry> ron_file_entries(std::span<const ListedEntry> listing) {
  std::vector<ListedEntry> out;
  for (const ListedEntry& e : listing) {
    const std::string name = e.path.filename().string();
    if (name.empty() || name == ".." || name == ".") continue;
    if (name.size() > 4 && name.ends_with(".ron")) out.push_back(e);
  }
  return out;
}

fs::path user_path_root(const fs::path& project_root, const std::optional<fs::path>& data_folder) {
  // Scripts and the shell must agree on where `user://` leads.
  return vexmora_script::user_path_root(project_root, data_folder);
}

fs::path scene_content_root(const app::Editor& editor) {
  if (editor.project.scene_ref.starts_with("user://")) return user_path_root(editor.project.dir, editor.app.data_dir);
  return editor.project.dir;
}

AssetThreadState& asset_thread_state() {
  thread_local AssetThreadState state;
  return state;
}

void forget_asset_warnings() {
  AssetThreadState& s = asset_thread_state();
  s.warned_references.clear();
  s.asset_messages.clear();
}

std::vector<std::string> take_asset_messages() { return std::exchange(asset_thread_state().asset_messages, {}); }

std::string quoted_reference(std::string_view reference) {
  std::string out = "\"";
  for (char ch : reference) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

fs::path resolve_asset_reference(const fs::path& project_root, std::string_view reference) {
  AssetThreadState& state = asset_thread_state();
  const fs::path candidate = candidate_for(project_root, reference, state);
  if (path_is_within(candidate, project_root)) return candidate;
  for (const auto& [name, folder] : state.package_folders)
    if (path_is_within(candidate, folder)) return candidate;
  if (state.warned_references.emplace(reference).second)
    state.asset_messages.push_back(quoted_reference(reference) +
                                   " resolves outside the project and was not loaded \xE2\x80\x94 an asset reference "
                                   "is relative to the project folder and stays inside it");
  // One file name inside a folder that does not exist: nothing of the
  // reference can lead the path anywhere else.
  std::string flat(reference);
  for (char& c : flat)
    if (is_separator(c)) c = '_';
  return project_root / "__outside_project__" / fs::path(flat);
}

ResolvedAssetTime resolve_asset_reference_time(const fs::path& project_root, std::string_view reference) {
  // A relative reference whose file is there, inside the project, resolves
  // to that file: the look that finds its time is the look the resolution
  // would take first.
  if (!reference.empty() && !package_reference(reference) && !is_absolute_reference(reference)) {
    fs::path joined = project_root / fs::path(reference);
    if (path_is_within(joined, project_root))
      if (auto modified = vexmora_core::door::modified_time(joined)) return {std::move(joined), modified};
  }
  fs::path file = resolve_asset_reference(project_root, reference);
  auto modified = vexmora_core::door::modified_time(file);
  return {std::move(file), modified};
}

bool is_refused_asset_path(const fs::path& project_root, const fs::path& resolved) {
  return resolved.parent_path() == project_root / "__outside_project__";
}

fs::path asset_root_of(const fs::path& project_root, const fs::path& file) {
  if (path_is_within(file, project_root)) return project_root;
  for (const auto& [name, folder] : asset_thread_state().package_folders)
    if (path_is_within(file, folder)) return folder;
  return project_root;
}

void log_asset_messages(app::Console& console) {
  std::lock_guard guard(app::stderr_lock());
  for (std::string& message : take_asset_messages()) {
    app::write_stderr("[assets] " + message + "\n");
    app::console_log(console, app::Level::Warning, std::move(message));
  }
}

namespace {
// A script's lines name it by its kind, the name its node gives it; the
// reader of a warning wants its file: "scripts/ai/walker.lua" for the kind
// "ai/walker" found in the project's `scripts` folder.
std::string script_file_shown(const vexmora_script::ScriptHost& host, std::string source) {
  const auto it = host.script_files.find(source);
  if (it == host.script_files.end()) return source;
  fs::path root = it->second.path.parent_path();
  for (char c : source)
    if (c == '/') root = root.parent_path();
  const std::string folder = root.filename().generic_string();
  return (folder.empty() ? std::string() : folder + "/") + source + ".lua";
}
}  // namespace

std::string script_error_shown(std::string_view file, std::string_view kind, std::uint32_t line,
                              std::string_view text) {
  // "oops: oops:3: attempt to index nil" names its place twice before what
  // went wrong: "oops: " and "oops:3: " are dropped wherever they lead.
  for (bool cut = true; cut && !kind.empty();) {
    cut = false;
    if (!text.starts_with(kind) || text.size() <= kind.size()) break;
    std::string_view rest = text.substr(kind.size());
    if (rest.starts_with(": ")) {
      text = rest.substr(2);
      cut = true;
    } else if (rest.starts_with(':')) {
      std::size_t digits = 1;
      while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
      if (digits > 1 && rest.substr(digits).starts_with(": ")) {
        text = rest.substr(digits + 2);
        cut = true;
      }
    }
  }
  std::string out(file);
  if (line != 0) out += ":" + std::to_string(line);
  out += ": ";
  out += text;
  return out;
}

void log_asset_messages(app::Console& console, vexmora_script::ScriptHost& host) {
  std::lock_guard guard(app::stderr_lock());
  log_asset_messages(console);
  for (vexmora_script::ConsoleLine& line : vexmora_script::drain_console(host)) {
    // A warning is shown once, by the Console's own echo (at the script's
    // file and line when it has one); `print` and `log` keep their "[lua]"
    // line.
    // A script's error is written once, at its file and line: by the echo,
    // or as a "[lua]" line when the Console does not echo; the Console
    // keeps it as the script host words it.
    std::string echo;
    if (line.level >= 2 && line.location) {
      const auto file = host.script_files.find(line.location->source);
      const std::uint64_t version = file == host.script_files.end() ? 0 : file->second.version;
      if (!host.written_errors.insert(line.location->source + '\0' + std::to_string(version) + '\0' + line.text)
               .second)
        continue;
      const std::string shown = script_error_shown(script_file_shown(host, line.location->source),
                                                   line.location->source, line.location->line, line.text);
      if (console.echo)
        echo = "vexmora: error: " + shown + "\n";
      else
        app::write_stderr("[lua] " + shown + "\n");
    } else if (line.level != 1 || !console.echo) {
      app::write_stderr("[lua] " + line.text + "\n");
    }
    std::optional<app::ConsoleLocation> location;
    if (line.location) {
      std::string source = std::move(line.location->source);
      if (line.level == 1) source = script_file_shown(host, std::move(source));
      location = app::ConsoleLocation{std::move(source), line.location->line, 0};
    }
    const app::Level level = line.level >= 2   ? app::Level::Error
                             : line.level == 1 ? app::Level::Warning
                                               : app::Level::Info;
    app::console_log(console, level, std::move(line.text), std::move(location), std::move(echo));
  }
}

}  // namespace vexmora_editor::project
