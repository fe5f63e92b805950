#pragma once
// A host's network work at the end of each fixed tick: the session gets the
// tick's synced values, bodies and animators and sends its snapshots; the
// calls and data peers sent reach the scripts (with the world as a stamped
// call's sender saw it); joins and leaves become script events.
#include <cstdint>
#include <vector>

#include "vexmora_net/session.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::net {

void update_hosted_session(app::Editor& editor, std::uint64_t tick);

/// The calls and data of the session's inbox, handed to the scripts in order.
void deliver_inbox(app::Editor& editor, std::vector<vexmora_net::InboxItem> inbox, std::uint64_t tick, bool hosted);

}  // namespace vexmora_editor::net
