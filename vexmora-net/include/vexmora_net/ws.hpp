#pragma once
// A client link over plain WebSocket: one server, shown to the session as
// peer 0. Every message travels as one binary frame holding the delivery
// mode byte and the bytes; the connection is one ordered stream, so every
// mode arrives reliably and in order. The network work runs on a thread of
// the link's own.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/result.hpp"
#include "vexmora_net/transport.hpp"

namespace vexmora_net {

/// The name of the thread that runs every WebSocket link's network work.
inline constexpr std::string_view kWsClientThreadName = "vexmora-ws-client";
/// The largest message accepted from the server; a bigger one ends the link.
inline constexpr std::size_t kWsReadMessageMax = 1048576;

struct WsClientOptions {
  /// Numeric addresses for a host name; the system resolver when empty.
  /// Called on the link's own thread.
  std::function<vexmora_core::Result<std::vector<std::string>>(const std::string& host)> resolve;
};

/// Starts connecting to `url` ("ws://host:port/path") and returns at once;
/// the outcome arrives as `PeerConnected` or `PeerLost` for peer 0. Messages
/// sent before the connection is up wait and go out after its handshake, in
/// order. Fails only when the link's thread cannot be started.
vexmora_core::Result<std::unique_ptr<Transport>> spawn_ws_client(std::string_view url,
                                                                 const WsClientOptions& options = {});

}  // namespace vexmora_net
