#pragma once
// The network pump: once per fixed tick, as the tick's last step, it services
// the relay and the join verifier, applies the scripts' queued net commands
// and drives the client's or the host's session, then publishes the status
// scripts read. Nothing here waits on the network.
#include <cstdint>

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::net {

void update_network(app::Editor& editor, std::uint64_t tick);

/// Before the fixed hooks: the hosted session's intake, then the fixed
/// hooks of every avatar a peer drives, run on that peer's input of the tick.
void hosted_intake(app::Editor& editor, std::uint64_t tick, float session_time);

}  // namespace vexmora_editor::net
