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

vexmora_input::InputFrame input_frame_record(const vexmora_net::NetInput& input, std::size_t actions) {
  vexmora_input::InputFrame out;
  out.held_secs.assign(actions, 0.0f);
  out.axis1.assign(input.axes1.begin(), input.axes1.end());
  out.axis2.assign(input.axes2.begin(), input.axes2.end());
  out.held = input.actions;
  out.pressed = input.just_pressed;
  out.released = input.just_released;
  return out;
}

void snapshot_input_actions(vexmora_script::ScriptHost& host, const vexmora_net::NetInput& input) {
  *host.input->borrow_mut() = vexmora_script::InputSnapshot{};
  auto state = host.input_actions->borrow_mut();
  vexmora_input::system::apply_player_input(*state, 0, input_frame_record(input, state->map.actions.size()));
}

}  // namespace vexmora_editor::net
