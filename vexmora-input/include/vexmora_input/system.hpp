#pragma once
// The input module's runtime object: the action map in force, the per-frame
// and per-tick evaluation of every local player, their histories, facing and
// input contexts, and the rebind capture. Also the built-in action map, and
// the reading, completing and writing of a project's `input.ron`.
// Main thread only.
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vexmora_core/result.hpp"
#include "vexmora_input/history.hpp"
#include "vexmora_input/map.hpp"
#include "vexmora_input/raw.hpp"
#include "vexmora_input/runtime.hpp"

namespace vexmora_input {

/// A captured binding: modifier keys and the main source.
struct RebindCapture {
  std::vector<Source> modifiers;
  Source source;
  bool operator==(const RebindCapture&) const = default;
};

/// What a rebind may capture.
enum class RebindKind : std::uint8_t { Any = 0, Keyboard = 1, Pad = 2, Axis = 3 };

/// The first key, button or axis the player is working that the kind accepts.
std::optional<RebindCapture> rebind_capture(const RawInput& raw, RebindKind kind, std::uint8_t player,
                                            bool slot_mode);

std::string source_label(const Source& source);
std::string binding_label(const Binding& binding);
std::optional<PadButton> pad_button_from_name(std::string_view name);
std::optional<PadAxis> pad_axis_from_name(std::string_view name);
std::optional<std::size_t> find_action_index(const std::vector<Action>& actions, std::string_view name);

namespace system {

struct InputState {
  InputMap map;  ///< the action map in force; `players` 0 counts as 1
  std::vector<PlayerEval> frame_eval, tick_eval, rollback_eval;
  std::vector<PadState> pads;  ///< copy of the raw pads for the scripts' gamepad queries
  std::vector<InputFrame> frame_frames, tick_frames;
  std::vector<InputHistory> history;
  std::vector<float> facing;  ///< +1 or -1; multiplies the horizontal direction
  std::vector<InputContext> contexts;
  std::optional<std::string> rebind_action;
  std::optional<RebindCapture> rebind_capture;
  RebindKind rebind_kind = RebindKind::Any;
  std::uint8_t rebind_player = 0;
};

/// The tick side of the state that rollback saves and restores.
struct InputSnapshot {
  std::vector<PlayerEval> tick_eval;
  std::vector<InputFrame> tick_frames;
  std::vector<InputHistory> history;
  std::vector<float> facing;
  std::vector<InputContext> contexts;
};

std::size_t player_count(const InputState& state);
void set_player_count(InputState& state);
/// Clears evaluation memories, frames and histories; keeps the map, the
/// contexts, the facing values and the pad copy.
void reset_input_state(InputState& state);
/// Installs a map: replaces it, sizes the player lists, resets.
void install_input_map(InputState& state, InputMap map);

void input_frame_update(InputState& state, const RawInput& raw, float dt);
void input_tick(InputState& state, const RawInput& raw, float dt);
/// Takes a frame evaluated elsewhere for a player; dropped for a player
/// index at or above the player count.
void apply_player_input(InputState& state, std::uint8_t player, const InputFrame& frame);
/// The numpad direction of a frame for a player (5 without a motion axis).
std::uint8_t frame_direction(const InputState& state, std::size_t player, const InputFrame& frame);

/// Copies the rollback's side of the state into `out`, over a snapshot already
/// held: lists of the same length keep their room, so the driver's ring, which
/// takes one per simulated tick, allocates nothing at a steady player count.
void snapshot_input(const InputState& state, InputSnapshot& out);
/// False, changing nothing, for a snapshot of another player count.
bool restore_input(InputState& state, const InputSnapshot& snapshot);

/// The action's press buffered within `frames` ticks for a player (player 0's
/// ring for a player beyond the count).
bool action_buffered(const InputState& state, std::size_t player, std::string_view action, std::uint32_t frames);

/// Starts a rebind of an action; the device word picks the kind ("keyboard",
/// "pad"/"gamepad", "axis", anything else any).
void start_rebind(InputState& state, std::string action, std::string_view device, std::uint8_t player);
void cancel_rebind(InputState& state);
std::optional<RebindCapture> poll_rebind_capture(InputState& state, const RawInput& raw);
/// Ends the request; appends the capture to the action's bindings unless it
/// is missing or already bound exactly so.
bool commit_rebind(InputState& state, const RebindCapture& capture);

}  // namespace system

// ---- input.ron ------------------------------------------------------------

/// The built-in map every project gets: eight actions, three axes of each
/// kind, eleven motions.
InputMap default_input_map();
/// Appends the built-in entries the map lacks (actions only up to 64);
/// returns their names in order.
std::vector<std::string> merge_input_map(InputMap& map, const InputMap& builtin);

/// Absent: no file. An error's text is the reading or parsing error's.
struct InputRonAbsent {};
using InputRonLoad = std::variant<InputRonAbsent, InputMap, vexmora_core::Error>;
/// With `unknown`, the keys of the file that match no field are noted there
/// (none when the read fails).
InputRonLoad load_input_ron(const std::filesystem::path& project_folder,
                            std::vector<vx_ron::UnknownKey>* unknown = nullptr);
/// Writes the map as `input.ron`; a map that cannot become text leaves the
/// file as it was.
vexmora_core::Status save_input_ron(const InputMap& map, const std::filesystem::path& project_folder);

/// A line for the game's console.
struct InputConsoleLine {
  bool error = false;  ///< else a warning
  std::string text;
  bool operator==(const InputConsoleLine&) const = default;
};

/// Writes `input.ron` when missing and completes it with missing built-ins,
/// printing what it added (or why it could not write) to `err`.
void seed_input_ron(const std::filesystem::path& project_folder, std::ostream& err);
/// Loads `input.ron` into the state (the built-in map when the file is
/// missing); a broken file keeps the bindings in force and answers the
/// console lines that say so. With `unknown`, the keys of the file that
/// match no field are noted there, for the console to name.
std::vector<InputConsoleLine> load_input_bindings(system::InputState& state,
                                                  const std::filesystem::path& project_folder,
                                                  std::vector<vx_ron::UnknownKey>* unknown = nullptr);

}  // namespace vexmora_input
