#pragma once
// A player's input as the input runtime holds it and as it travels between
// peers: held, pressed and released bits and the axis lists cross over;
// action hold times stay local and the aim travels only on the wire.
#include <array>
#include <cstddef>
#include <optional>

#include <vexmora_input/runtime.hpp>
#include <vexmora_input/system.hpp>
#include <vexmora_net/wire.hpp>

namespace vexmora_script {
class ScriptHost;
}

namespace vexmora_editor::net {

/// The wire form of a frame, carrying `aim`.
vexmora_net::NetInput clone_input_frame(const vexmora_input::InputFrame& frame,
                                        std::optional<std::array<float, 2>> aim);

/// The runtime form of a received input for a runtime of `actions` actions:
/// every hold time 0.
vexmora_input::InputFrame input_frame_record(const vexmora_net::NetInput& input, std::size_t actions);
/// The same record written over `out`, whose lists keep their capacity.
void input_frame_record_into(const vexmora_net::NetInput& input, std::size_t actions, vexmora_input::InputFrame& out);

/// Player 0's actions of the tick and their history, as the local input
/// left them before peers' inputs were handed in their place.
struct LocalActions {
  std::optional<vexmora_input::InputFrame> frame;
  std::optional<vexmora_input::InputHistory> history;
};
LocalActions keep_local_actions(const vexmora_script::ScriptHost& host);
void restore_local_actions(vexmora_script::ScriptHost& host, const LocalActions& actions);

/// A peer's input as the host's only input for the hooks that run next:
/// no raw keys, and the received frame as local player 0's actions.
void snapshot_input_actions(vexmora_script::ScriptHost& host, const vexmora_net::NetInput& input);
/// The same, building the frame in `scratch`: a run of inputs handed in turn
/// (a replay) reuses one frame's lists instead of allocating them per input.
void snapshot_input_actions(vexmora_script::ScriptHost& host, const vexmora_net::NetInput& input,
                     vexmora_input::InputFrame& scratch);

}  // namespace vexmora_editor::net
