#pragma once
// The standard layout of a project folder and its starter files. Every
// opening adds what is missing and replaces nothing, except a language-server
// configuration that is still an unedited earlier version of ours. Nothing
// here is reported and no failure stops the opening.
#include <filesystem>
#include <string>
#include <string_view>

namespace vexmora_editor::project {

/// Gives the project folder its standard folders, default materials, the
/// starter scripts (only the fly camera when `project.ron` turns
/// `example_scripts` off), the example shaders, the starter effect, the
/// script-API description (rewritten every time) and the language-server
/// configuration.
void scaffold_project(const std::filesystem::path& project_root);

/// The language-server configuration this build writes (`.luarc.json`).
std::string_view luarc_text();
/// The configuration as written by earlier builds, `version` 1 (oldest) to
/// 10; the current text for any other number.
std::string luarc_version_text(int version);

/// The starter effect `vfx/MoveMarker.vfx.ron`.
std::string_view move_marker_text();

}  // namespace vexmora_editor::project
