#pragma once
// The raw input that the basic `input` functions read: built by the shell
// once a frame and once a tick, and handed to the script host whole.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <vexmora_input/system.hpp>

namespace vexmora_script {

/// Where the active camera looks: yaw about Y, then pitch about X, radians.
struct CameraAim {
  bool present = false;
  float yaw = 0.0f;
  float pitch = 0.0f;
  bool operator==(const CameraAim&) const = default;
};

/// One active touch as scripts see it.
struct TouchRecord {
  enum class Phase : std::uint8_t { began, moved, held, ended, cancelled };
  std::uint64_t id = 0;
  float x = 0.0f, y = 0.0f;    ///< window pixels
  float dx = 0.0f, dy = 0.0f;  ///< movement this frame
  float pressure = 1.0f;  ///< 0 once the touch ended or was cancelled
  Phase phase = Phase::held;
  bool began = false;  ///< started this frame, also when it ended again
  bool ui = false;     ///< claimed by the game UI
  bool operator==(const TouchRecord&) const = default;
};

/// What scripts asked of the mouse since the play step last looked.
enum class MouseLockRequest : std::uint8_t { none, lock, unlock };

/// A key the embedder keeps from scripts, and why.
struct ReservedKey {
  std::string name;
  std::string reason;
};

struct InputSnapshot {
  std::string typed;  ///< characters entered this frame (or tick)
  std::vector<TouchRecord> touches;
  std::set<std::string> held_keys, pressed_keys, released_keys;
  float cursor_x = 0.0f, cursor_y = 0.0f;  ///< 0, 0 while the position is unknown
  float mouse_dx = 0.0f, mouse_dy = 0.0f;
  CameraAim aim;
  float scroll = 0.0f;
  std::array<bool, 3> buttons_held{};     ///< left, right, middle
  std::array<bool, 3> buttons_clicked{};  ///< went down this frame (or tick)
  bool operator==(const InputSnapshot&) const = default;
};

/// A fresh action-input state: no map yet, sized for one local player.
inline vexmora_input::system::InputState one_player_input_state() {
  vexmora_input::system::InputState state;
  vexmora_input::system::set_player_count(state);
  return state;
}

}  // namespace vexmora_script
