#include "ui/style_reload.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "app/editor.hpp"
#include "vexmora_core/text.hpp"

namespace vexmora_editor::ui {

namespace fs = std::filesystem;
namespace vu = vexmora_ui;

std::vector<vu::StyleFileEntry> list_style_files(const fs::path& root, std::vector<fs::path>* folders) {
  std::vector<vu::StyleFileEntry> files;
  vu::scan_style_files(root, files, 0, folders);
  std::stable_sort(files.begin(), files.end(),
                   [](const vu::StyleFileEntry& a, const vu::StyleFileEntry& b) { return a.path < b.path; });
  return files;
}

bool same_style_files(std::span<const vu::StyleFileEntry> a, std::span<const vu::StyleFileEntry> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].path.compare(b[i].path) != 0 || a[i].modified != b[i].modified) return false;
  return true;
}

void reload_ui_styles(UiState& ui, const fs::path& root, app::Console& console) {
  std::vector<fs::path> folders;
  std::vector<vu::StyleFileEntry> files = list_style_files(root, &folders);
  // Watched from the moment they were read, so no change after this walk is missed.
  ui.style_watch.watch(folders);
  vu::StyleSheet styles;
  vu::Tokens tokens;
  std::vector<std::string> duplicated;
  bool styles_failed = false, tokens_failed = false;
  for (const vu::StyleFileEntry& file : files) {
    const std::string name = file.path.filename().string();
    vexmora_core::text::TextFileFailure failure;
    auto text = vexmora_core::text::read_text_file(file.path, &failure, vu::kStyleFileByteLimit);
    const bool is_tokens = name.ends_with(".tokens.ron");
    const std::string family = is_tokens ? "ui tokens " : "ui styles ";
    if (!text && failure.os_error == EFBIG) {
      app::console_log(console, app::Level::Error,
                       family + name + ": the file is more than the " +
                           vexmora_core::text::byte_size_text(vu::kStyleFileByteLimit) +
                           " a style file may hold — it is left out");
      (is_tokens ? tokens_failed : styles_failed) = true;
      continue;
    }
    // A FIFO or a device in a sheet's place is never read, and said so: it
    // would otherwise vanish from the set without a word.
    if (!text && failure.kind == vexmora_core::text::TextFileFailure::Kind::NotFile) {
      app::console_log(console, app::Level::Warning, family + name + ": " + text.error().message + " — it is left out");
      continue;
    }
    if (!text) continue;  // unreadable or not UTF-8: as if absent
    if (is_tokens) {
      auto read = vu::read_ui_tokens(*text);
      if (read) {
        vu::merge_tokens(tokens, std::move(*read));
      } else {
        app::console_log(console, app::Level::Error, "ui tokens " + name + ": " + read.error().message);
        tokens_failed = true;
      }
      continue;
    }
    auto read = vu::read_ui_style(*text);
    if (read) {
      auto again = vu::merge_style_sheet(styles, std::move(*read));
      duplicated.insert(duplicated.end(), std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
    } else {
      app::console_log(console, app::Level::Error, "ui styles " + name + ": " + read.error().message);
      styles_failed = true;
    }
  }
  for (const std::string& name : duplicated)
    app::console_log(console, app::Level::Warning,
                     "ui style \"" + name + "\" is defined in more than one sheet — the last one wins");
  if (styles_failed && !ui.styles.empty()) {
    app::console_log(console, app::Level::Warning,
                     "keeping the last style sheet that loaded (" + std::to_string(ui.styles.size()) +
                         " styles) — the game is NOT wearing the file above");
  } else {
    ui.styles = std::move(styles);
  }
  if (tokens_failed && !ui.tokens.colors.empty()) {
    app::console_log(console, app::Level::Warning,
                     "keeping the last tokens that loaded (" + std::to_string(ui.tokens.colors.size()) +
                         " colours) — the game is NOT wearing the file above");
  } else {
    ui.tokens = std::move(tokens);
  }
  ui.style_files = std::move(files);
  // Elements start afresh from the new styles.
  ui.style_state.transitions.clear();
}

void reload_ui_styles(app::Editor& e) { reload_ui_styles(e.ui, e.project.dir, e.app.console); }

void poll_ui_style_files(UiState& ui, const fs::path& root, float clock_seconds, app::Console& console) {
  if (ui.style_scan_at > 0.0f && clock_seconds - ui.style_scan_at < 0.5f) return;
  // Above 0 from now on, so a scan at time 0 still counts as done.
  ui.style_scan_at = std::max(clock_seconds, 1.1920929e-7f);
  // While the folders are watched, a project where nothing happened is not
  // walked at all (a walk of a big project takes a frame's worth of time).
  if (!ui.style_watch.changed()) return;
  std::vector<fs::path> folders;
  const bool same = same_style_files(list_style_files(root, &folders), ui.style_files);
  if (same) {
    // A folder may have come or gone without touching a style file.
    ui.style_watch.watch(folders);
    return;
  }
  reload_ui_styles(ui, root, console);
}

void style_watch(app::Editor& e) {
  ++e.ui.style_state.frame;
  poll_ui_style_files(e.ui, e.project.dir, e.frame.clock_seconds, e.app.console);
}

void open_ui_styles(app::Editor& e) {
  e.ui.styles.clear();
  e.ui.tokens = {};
  reload_ui_styles(e);
}

}  // namespace vexmora_editor::ui
