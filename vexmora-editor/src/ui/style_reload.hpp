#pragma once
// The project's style sheets and token files, kept loaded while the game
// runs: read when the project opens, and again whenever the frame's style
// watch sees the list of such files or one of their times change. A file
// that fails to read is reported; as long as an earlier set loaded, the
// game keeps wearing that set instead of a partial one.
#include <filesystem>
#include <span>
#include <vector>

#include "app/console.hpp"
#include "ui/ui_state.hpp"
#include "vexmora_ui/queries.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::ui {

/// The style and token files under `root` (depth 0), sorted by path,
/// component by component; `folders`, when given, gets every folder read.
std::vector<vexmora_ui::StyleFileEntry> list_style_files(const std::filesystem::path& root,
                                                         std::vector<std::filesystem::path>* folders = nullptr);

/// Same length, and pairwise equal paths and equal times (two absent times
/// are equal).
bool same_style_files(std::span<const vexmora_ui::StyleFileEntry> a, std::span<const vexmora_ui::StyleFileEntry> b);

/// Reads every style sheet and token file under `root` afresh and replaces
/// the loaded set, keeping the previous styles (or tokens holding colours)
/// whole when a file of that kind failed. Remembers the files read and
/// forgets every transition.
void reload_ui_styles(UiState& ui, const std::filesystem::path& root, app::Console& console);
void reload_ui_styles(app::Editor& editor);

/// The style watch: at most one check every half second of `clock_seconds`;
/// the project is walked only when its watched folders report a change (or
/// can't be watched), and reloaded when the files differ from those the last
/// reload read.
void poll_ui_style_files(UiState& ui, const std::filesystem::path& root, float clock_seconds,
                         app::Console& console);
/// The frame's step: advances the style pass's frame counter, then polls.
void style_watch(app::Editor& editor);

/// Forgets the loaded styles and tokens and reads the project's anew; for a
/// project being opened.
void open_ui_styles(app::Editor& editor);

}  // namespace vexmora_editor::ui
