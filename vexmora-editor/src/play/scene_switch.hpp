#pragma once
// Scene changes that scripts asked for: turning a scene reference into a
// file inside the project or the user-data folder, replacing the running
// scene while persistent nodes and their scripts carry on, and the play
// step's two hand-over points for the queued requests.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_scene {
struct DocFileError;
}

namespace vexmora_editor::play {

/// What a scene file that did not read says after the call's name.
std::string scene_doc_error(const vexmora_scene::DocFileError& error);

/// What a failed scene lookup says after the call: the short "no such scene
/// (looked in scenes/)", or for a user:// reference why such a scene may be
/// missing on this machine.
std::string missing_scene_message(std::string_view name);

/// The scene file a reference names, or none. A "user://" reference is
/// looked for in `user_root` only; any other in the project folder and then
/// its `scenes` folder. ".ron" is added unless the reference ends so.
/// References that could leave their folder ("..", a leading '/', any ':'
/// or a NUL byte) find nothing, and so does a folder. Nothing is cached.
std::optional<std::filesystem::path> resolve_scene_file(const std::filesystem::path& project,
                                                        const std::filesystem::path& user_root,
                                                        std::string_view reference);
std::optional<std::filesystem::path> resolve_scene_file(const app::Editor& editor,
                                                        std::string_view reference);
/// The first place the reference is looked for when something that is not a
/// regular file or a folder (a FIFO, a device) stands there before any scene
/// file; none otherwise.
std::optional<std::filesystem::path> special_scene_file(const std::filesystem::path& project,
                                                        const std::filesystem::path& user_root,
                                                        std::string_view reference);

/// Replaces the running scene with the referenced one: the scripts of nodes
/// that go run `onDestroy`, every node that is not persistent goes, a kept
/// node whose parent went stays where it was in the world, the new scene is
/// built around the kept nodes with its own lighting, sky and
/// post-processing winning, and physics and sound start again for it.
/// Returns the new scene's reference, or none (and one console error) when
/// the scene cannot be found or read, in which case nothing changed.
std::optional<std::string> switch_scene(app::Editor& editor, std::string_view reference);

/// Carries out the scene requests held since the previous frame, in order.
/// A successful switch calls the scripts' `scene.onLoaded` callbacks.
void apply_scene_requests(app::Editor& editor);

/// Moves what scripts queued this frame behind the held requests, for the
/// next frame's `apply_scene_requests`.
void take_scene_requests(app::Editor& editor);

}  // namespace vexmora_editor::play
