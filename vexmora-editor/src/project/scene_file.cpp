/*
 * Only builds the path; whether a file is there is left to the caller. The overload taking the
 * editor hands the open scene's reference, name and folders to the one that does the work.
 */
#include "project/scene_file.hpp"

#include <string>

#include "app/editor.hpp"
#include "vexmora_script/data_files.hpp"

namespace vexmora_editor::project {

std::filesystem::path scene_file_path(std::string_view reference, std::string_view scene_name,
                                      const std::filesystem::path& project_dir,
                                      const std::optional<std::filesystem::path>& data_dir) {
  std::string text = reference.empty() ? "scenes/" + std::string(scene_name) + ".ron" : std::string(reference);
  constexpr std::string_view kUser = "user://";
  if (text.starts_with(kUser)) return vexmora_script::user_path_root(project_dir, data_dir) / text.substr(kUser.size());
  return project_dir / text;
}

std::filesystem::path scene_file_path(const app::Editor& editor) {
  return scene_file_path(editor.project.scene_ref, editor.project.scene_name, editor.project.dir,
                         editor.app.data_dir);
}

}  // namespace vexmora_editor::project
