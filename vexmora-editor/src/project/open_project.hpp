#pragma once
// Opening a project: before the first frame, the project folder becomes the
// running state of the player. The entry scene is chosen (with its
// fallbacks) and built into a fresh World, the settings are taken in, and
// the scene and the `scenes` folder are checked. Nothing here fails as a
// whole: each step reports what it cannot do and the next one runs.
#include <filesystem>
#include <string>
#include <vector>

#include "vexmora_scene/scene.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::project {

/// Opens the project at `project_root` into `editor`. Lines about the entry
/// scene go to standard error; every other report goes to the console.
void open_project(app::Editor& editor, std::filesystem::path project_root);

/// The scene a project opens with and the file it came from (the project's
/// `scenes/first.ron` for the built-in default scene).
struct ChosenScene {
  vexmora_scene::SceneDoc doc;
  std::filesystem::path path;
  /// The keys of the scene file that matched no field.
  std::vector<vx_ron::UnknownKey> unknown_keys;
};

/// How the project names one of its files ("scenes/main.ron"), or the whole
/// path of a file outside it.
std::string project_file_name(const std::filesystem::path& file, const std::filesystem::path& project_root);

/// Chooses the entry scene: the `entry_scene` setting (tried as a path in the
/// project, then under `scenes` with and without ".ron"), else
/// `scenes/first.ron`, else the first scene file under `scenes` by name that
/// reads, else the default scene. Only a named entry scene that is missing
/// or broken is reported (on standard error).
ChosenScene choose_entry_scene(const std::filesystem::path& project_root);

/// Records `scene_file` as the current scene: its name (the file stem,
/// "untitled" without one) and its reference ("user://…" under the user
/// folder, else relative to the project, else "scenes/<name>.ron").
void set_current_scene(app::Editor& editor, const std::filesystem::path& scene_file);

/// Takes in `project.ron` as the editor's settings: a broken file is
/// reported and the defaults used (the file is left alone); a file from
/// before the vector setting is pinned to the exact vector and written back.
void take_in_project_settings(app::Editor& editor);

/// Starts the presentation settings (vsync, retro, render scale, ...) from
/// the project's, with dynamic resolution off.
void seed_presentation(app::Editor& editor);

/// Puts the project's `script_vec3` (exact when it names none) into the
/// script host's state. Switching the state to the fast vec3 logs a note on
/// what that means for scripts; a failure is logged as a warning.
void install_vec3_mode(app::Editor& editor);

/// Carries the project's old bloom and vignette settings onto the scene's
/// automatic post-processing entity, when the scene has no post-processing
/// node of its own.
void carry_legacy_post_processing(app::Editor& editor, const vexmora_scene::SceneDoc& scene);

/// The scene files in sub-folders of `scenes` that share their name with a
/// scene directly in `scenes`: project-relative paths with '/', sorted.
std::vector<std::string> stray_scene_copies(const std::filesystem::path& project_root);

}  // namespace vexmora_editor::project
