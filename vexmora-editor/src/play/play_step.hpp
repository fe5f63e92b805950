#pragma once
// The per-frame hand-over of engine state to the script host: the Play
// clock, the scripts folder, the camera aim and the raw input scripts read.
#include <filesystem>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_input/input_state.hpp"
#include "vexmora_script/input_snapshot.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::play {

/// What the play step passes on to the script pass, the ticks and
/// `lateUpdate`.
struct ScriptFrameSetup {
  std::filesystem::path scripts_folder;  ///< the project folder's `scripts`
  /// The frame's input; the ticks overwrite the host's copy, the play step
  /// puts this one back for `lateUpdate`.
  vexmora_script::InputSnapshot input;
  vexmora_script::CameraAim aim;
  float dt = 0.0f;  ///< the frame's delta time, 0 while Play is paused
};

/// Refreshes the host's views for this frame and advances the Play clock by
/// the frame's effective delta time. Called once a frame of Play, before the
/// script pass.
ScriptFrameSetup sync_script_components(app::Editor& editor, float dt);

/// The snapshot scripts read while the window does not hold input focus:
/// nothing held, typed, touched, moved or clicked; the aim kept.
vexmora_script::InputSnapshot neutral_input(const vexmora_script::CameraAim& aim);

/// Takes the scripts' last lock or unlock request of the frame and applies
/// it to the window's cursor.
void apply_pointer_lock_request(app::Editor& editor);

/// Yaw (about Y) and pitch (about X) of the active camera's world rotation;
/// absent without an active camera.
vexmora_script::CameraAim camera_aim(const vexmora_core::ecs::World& world);

/// The active touches as scripts see them.
std::vector<vexmora_script::TouchRecord> collect_touches(const vexmora_input::InputState& input);

}  // namespace vexmora_editor::play
