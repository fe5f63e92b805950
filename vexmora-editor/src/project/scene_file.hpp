#pragma once
// Which file holds the open scene's document: the bake caches beside it are
// named after it.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::project {

/// The reference ("scenes/" + name + ".ron" when empty) resolved: a
/// "user://" one (exact bytes) under the user folder, anything else joined
/// onto the project folder, where an absolute text replaces the folder.
std::filesystem::path scene_file_path(std::string_view reference, std::string_view scene_name,
                                      const std::filesystem::path& project_dir,
                                      const std::optional<std::filesystem::path>& data_dir);

/// The current scene's document file. Touches no file.
std::filesystem::path scene_file_path(const app::Editor& editor);

}  // namespace vexmora_editor::project
