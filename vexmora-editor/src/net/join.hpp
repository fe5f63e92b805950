#pragma once
// Starting to join: the address's scheme picks a QUIC server, a relay lobby
// (directly, by cloud code or over the relay's WebSocket leg) or the
// in-process ghost client; every network way ends in `start_joining`.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vexmora_core/result.hpp"
#include "vexmora_net/transport.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::net {

/// Picks the way for the address `net.join` was given.
void join_address(app::Editor& editor, std::string_view address, std::optional<float> timeout);

void start_joining(app::Editor& editor, std::unique_ptr<vexmora_net::Transport> transport, std::string_view label);
void join_via_relay(app::Editor& editor, std::string_view relay, std::string_view code);
/// The relay address of the region a cloud lobby code names.
vexmora_core::Result<std::string> relay_for_cloud_code(app::Editor& editor, std::string_view code);

}  // namespace vexmora_editor::net
