/*
 * Turns a package's manifest text into a record that has passed a set of checks, or into one error
 * text. Reading from a folder loads the file and hands its bytes to the text parser, which decodes
 * them and then validates the result, so a caller of either gets a manifest only when both steps
 * succeed. Decoding stops at its first error, while validation gathers its problems and joins
 * them. The path tests are purely textual: they look at the characters and never at the disk.
 */
#include "vexmora_packages/manifest.hpp"

#include <algorithm>
#include <cerrno>

#include "vexmora_core/text.hpp"

namespace vexmora_packages {

namespace text = vexmora_core::text;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A drive with a separator, a network share, or the verbatim and device forms.
bool is_absolute_path(std::string_view s) {
  // `C:/x` is absolute, but `C:x` is not; check_package_folder turns the latter away with its own
  // message.
  if (s.size() >= 3 && is_drive_letter(s[0]) && s[1] == ':' && is_separator(s[2])) return true;
  if (s.size() < 2 || !is_separator(s[0]) || !is_separator(s[1])) return false;
  // Needs a separator after the mark, as in `//?/` or `//./`.
  if (s.size() >= 4 && (s[2] == '?' || s[2] == '.') && is_separator(s[3])) return true;
  std::size_t i = 2;
  const std::size_t server = i;
  while (i < s.size() && !is_separator(s[i])) ++i;
  // A share needs a server name and a separator after it. With `//srv/share` the scan stops at
  // index 5, and index 6 must then start the share name; `//srv/` fails there.
  if (i == server || i == s.size()) return false;
  ++i;
  return i < s.size() && !is_separator(s[i]);
}

bool is_web_address(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

std::optional<std::string> image_problem(std::string_view s) {
  if (is_web_address(s)) return std::nullopt;
  // Tested here so that a blank value is reported as an image path and not as a folder entry.
  if (text::trim_white_space(s).empty()) return "an image path is empty";
  return check_package_folder(s);
}

// Compares pairs with `==` alone, so the type needs no order or hash.
template <class T>
bool has_repeat(const std::vector<T>& values) {
  for (std::size_t i = 0; i < values.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (values[i] == values[j]) return true;
  return false;
}

}  // namespace

std::optional<std::string> check_package_folder(std::string_view folder) {
  const std::string quoted = "`" + std::string(folder) + "`";
  if (text::trim_white_space(folder).empty()) return "a folder entry is empty";
  if (is_absolute_path(folder)) return quoted + " is an absolute path — package folders are relative to the package";
  // Reading folder[0] relies on the blank test above, which has already returned for an empty
  // string.
  if ((folder.size() >= 2 && is_drive_letter(folder[0]) && folder[1] == ':') || is_separator(folder[0]))
    return quoted + " is not a package-relative folder";
  std::size_t start = 0;
  // Whole parts are compared, so `a..b` passes while `a/../b` fails at its second part. With a
  // trailing separator start can equal the size, where substr still yields an empty part.
  while (start <= folder.size()) {
    std::size_t end = start;
    while (end < folder.size() && !is_separator(folder[end])) ++end;
    if (folder.substr(start, end - start) == "..") return quoted + " climbs out of the package with `..`";
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> validate_manifest(const Manifest& m) {
  std::vector<std::string> problems;
  if (auto p = check_package_id(m.id)) problems.push_back(std::move(*p));
  if (text::trim_white_space(m.name).empty())
    problems.emplace_back("`name` is empty — it is what a person sees in the package list");
  for (std::size_t i = 0; i < m.dependencies.size(); ++i) {
    const std::string& id = m.dependencies[i].id;
    if (auto p = check_package_id(id)) problems.push_back("dependency: " + *p);
    if (id == m.id) problems.push_back("`" + m.id + "` depends on itself");
    for (std::size_t j = 0; j < i; ++j) {
      if (m.dependencies[j].id == id) {
        problems.push_back("`" + id + "` is named twice in `dependencies`");
        // One report for each later repeat: an id listed three times gives two lines, not three.
        break;
      }
    }
  }
  for (const auto* list : {&m.editor, &m.scripts, &m.assets})
    for (const std::string& folder : *list)
      if (auto p = check_package_folder(folder)) problems.push_back(std::move(*p));
  for (const Sample& s : m.samples) {
    if (text::trim_white_space(s.name).empty()) problems.emplace_back("a sample has no `name`");
    if (auto p = check_package_folder(s.path)) problems.push_back("sample `" + s.name + "`: " + *p);
  }
  if (has_repeat(m.permissions)) problems.emplace_back("`permissions` names the same capability twice");
  if (has_repeat(m.categories)) problems.emplace_back("`categories` names the same shelf twice");
  if (m.thumbnail)
    if (auto p = image_problem(*m.thumbnail)) problems.push_back("`thumbnail`: " + *p);
  if (m.banner)
    if (auto p = image_problem(*m.banner)) problems.push_back("`banner`: " + *p);
  for (std::size_t i = 0; i < m.media.size(); ++i) {
    const Media& e = m.media[i];
    // Counted from 1 for the reader, so index 0 is shown as `media entry 1`.
    const std::string entry = "media entry " + std::to_string(i + 1);
    if (!e.image && !e.video) problems.push_back(entry + " has neither an `image` nor a `video`");
    if (e.image && e.video) problems.push_back(entry + " is both an `image` and a `video` — one entry shows one thing");
    if (e.video && !is_web_address(*e.video))
      problems.push_back(entry + ": `video` must be a full https:// address — a repository should not carry video");
    for (const auto* picture : {&e.image, &e.poster})
      if (*picture)
        if (auto p = image_problem(**picture)) problems.push_back(entry + ": " + *p);
  }
  if (problems.empty()) return std::nullopt;
  std::string joined;
  for (std::size_t i = 0; i < problems.size(); ++i) joined += (i ? "\n" : "") + problems[i];
  return joined;
}

std::expected<Manifest, std::string> parse_package_manifest(std::string_view text) {
  // implicit_some lets an optional field be written as a bare value, without `Some(...)`.
  auto read = ron::from_str<Manifest>(
      text, ron::ReadOptions{.recursion_limit = kPackageNesting, .extensions = ron::implicit_some});
  if (!read) return std::unexpected(read.error().to_string());
  if (auto problems = validate_manifest(*read)) return std::unexpected(std::move(*problems));
  return std::move(*read);
}

std::expected<Manifest, std::string> read_package_manifest(const std::filesystem::path& folder) {
  text::TextFileFailure failure;
  auto bytes = text::read_text_file(folder / kManifestFile, &failure);
  if (!bytes) {
    // A missing file or a path through something that is no folder gets the friendlier text; other
    // failures keep the reader's own message.
    if (failure.kind == text::TextFileFailure::Kind::System &&
        (failure.os_error == ENOENT || failure.os_error == ENOTDIR))
      return std::unexpected("no " + std::string(kManifestFile) + " here — a package folder is the one holding it");
    return std::unexpected(bytes.error().message);
  }
  return parse_package_manifest(*bytes);
}

}  // namespace vexmora_packages
