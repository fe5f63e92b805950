#pragma once
#include <memory>

#include "vexmora_core/memory_budget.hpp"
// The per-frame hand-over of engine state to the script host: the Play
// clock, the scripts folder, the camera aim and the raw input scripts read.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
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

/// The frame's raw input as the action map and the rebind capture read it:
/// the pads' and the window's edges together, without the mouse while the
/// cursor is released.
vexmora_input::RawInput frame_raw_input(const app::Editor& editor);

/// Refreshes the host's views for this frame and advances the Play clock by
/// the frame's effective delta time. Called once a frame of Play, before the
/// script pass.
ScriptFrameSetup sync_script_components(app::Editor& editor, float dt);

/// What the UI repeaters need this frame: the surplus children to destroy
/// and, per missing child, the prefab to spawn and the repeater element.
/// What one repeated copy holds of the UI elements' share: its node, its
/// components and what the UI draws of it (about 10 KiB measured).
inline constexpr std::uint64_t kRepeatedElementBytes = 8 * 1024;

struct RepeaterPlan {
  std::vector<std::uint32_t> destroy;
  std::vector<std::pair<std::string, std::uint32_t>> spawn;
  /// The share every repeated copy kept and planned holds together.
  vexmora_core::BudgetHold held;
  /// Refusals, each with the key it is said once under ("template@element").
  std::vector<std::pair<std::string, std::string>> refused;
};

/// Compares every repeater element's numbered children with its count. The
/// copies kept and planned are weighed against `share` first: a count past
/// it makes only what fits, and a repeater inside a copy of its own template
/// makes nothing.
RepeaterPlan plan_ui_repeaters(const vexmora_core::ecs::World& world,
                               const std::shared_ptr<vexmora_core::MemoryBudget>& share);

/// Numbers the children of every repeater element 0, 1, ... in the order of
/// the parent links.
void number_repeated_children(vexmora_core::ecs::World& world);

/// Brings each repeater element's children to its count (through the
/// scripts' spawn and destroy services) and renumbers them; only while
/// playing.
void upkeep_ui_repeaters(app::Editor& editor);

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
