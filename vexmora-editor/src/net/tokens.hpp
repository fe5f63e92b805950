#pragma once
// Join tokens on both ends: a joining client sends its Hello once the token
// it asked for arrives (or 4 s pass); a host keeps the addresses a token may
// name, fetches the service's signing keys on a worker thread and watches
// the lobby code its relay reports.
#include <string>
#include <vector>

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::net {

/// The client's pending Hello, sent once its token arrived or timed out.
void complete_pending_hello(app::Editor& editor);
/// The join addresses that name this host, canonical, in candidate order.
std::vector<std::string> accepted_join_addresses(app::Editor& editor);
/// Accepted addresses, a finished key fetch and a due one; drops the
/// verifier when nothing is hosted.
void verifier_upkeep(app::Editor& editor);
/// The relay's lobby code against the last one known, told when it goes or
/// comes back.
void relay_presence(app::Editor& editor);

}  // namespace vexmora_editor::net
