/*
 * Converts input between the runtime's frame and its network form, and puts a received input in
 * player 0's place in the script host. The snapshot overwrites both the basic input and the action
 * state, so a caller that still needs the local input saves it first and puts it back afterwards,
 * as keep_local_actions and restore_local_actions do for the action part.
 */
#include "net/input_frames.hpp"

#include "vexmora_input/system.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_editor::net {

vexmora_net::NetInput clone_input_frame(const vexmora_input::InputFrame& frame,
                                        std::optional<std::array<float, 2>> aim) {
  vexmora_net::NetInput out;
  out.actions = frame.held;
  out.just_pressed = frame.pressed;
  out.just_released = frame.released;
  out.axes1.assign(frame.axis1.begin(), frame.axis1.end());
  out.axes2.assign(frame.axis2.begin(), frame.axis2.end());
  out.aim = aim;
  return out;
}

void input_frame_record_into(const vexmora_net::NetInput& input, std::size_t actions, vexmora_input::InputFrame& out) {
  // The list is sized by the caller's action count because the received input carries no hold
  // times. Assigning also wipes the values a reused frame still has from the input before.
  out.held_secs.assign(actions, 0.0f);
  out.axis1.assign(input.axes1.begin(), input.axes1.end());
  out.axis2.assign(input.axes2.begin(), input.axes2.end());
  out.held = input.actions;
  out.pressed = input.just_pressed;
  out.released = input.just_released;
}

vexmora_input::InputFrame input_frame_record(const vexmora_net::NetInput& input, std::size_t actions) {
  vexmora_input::InputFrame out;
  input_frame_record_into(input, actions, out);
  return out;
}

void snapshot_input_actions(vexmora_script::ScriptHost& host, const vexmora_net::NetInput& input,
                     vexmora_input::InputFrame& scratch) {
  *host.input->borrow_mut() = vexmora_script::InputSnapshot{};
  auto state = host.input_actions->borrow_mut();
  // The count comes from the live action map, so the frame has one hold time per action this
  // runtime knows, whatever the peer sent.
  input_frame_record_into(input, state->map.actions.size(), scratch);
  vexmora_input::system::apply_player_input(*state, 0, scratch);
}

void snapshot_input_actions(vexmora_script::ScriptHost& host, const vexmora_net::NetInput& input) {
  vexmora_input::InputFrame frame;
  snapshot_input_actions(host, input, frame);
}

LocalActions keep_local_actions(const vexmora_script::ScriptHost& host) {
  const auto state = host.input_actions->borrow();
  LocalActions out;
  if (!state->tick_frames.empty()) out.frame = state->tick_frames[0];
  if (!state->history.empty()) out.history = state->history[0];
  return out;
}

void restore_local_actions(vexmora_script::ScriptHost& host, const LocalActions& actions) {
  auto state = host.input_actions->borrow_mut();
  // A part is put back only if it was saved and its list still has an entry for player 0;
  // otherwise the current state stays.
  if (actions.frame && !state->tick_frames.empty()) state->tick_frames[0] = *actions.frame;
  if (actions.history && !state->history.empty()) state->history[0] = *actions.history;
}

}  // namespace vexmora_editor::net
