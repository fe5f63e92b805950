#pragma once
// Direct links over QUIC: a player's host listening on a UDP port and the
// client that joins it (or a service host, whose certificate is checked).
// Reliable messages go as frames on one stream per direction, the others as
// datagrams when they fit. Each transport runs its network work on a thread
// of its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/result.hpp"
#include "vexmora_net/relay.hpp"
#include "vexmora_net/transport.hpp"

namespace vexmora_net {

/// How a QUIC connection was closed by the other end.
struct QuicClose {
  std::uint64_t code = 0;  ///< 0 orderly ("kicked", "server closed", "left"), 1 a broken reliable stream
  std::string reason;
  bool operator==(const QuicClose&) const = default;
};

/// Connections a QUIC host holds from one address (whatever their ports),
/// and in all. Each costs the host its TLS state, buffers and keep-alives;
/// the first packet of one more is not answered. A session closes those
/// that are not admitted soon (`kHelloTimeout`).
inline constexpr std::size_t kQuicConnectionsPerAddress = 32;
inline constexpr std::size_t kQuicConnections = 256;

class QuicServer : public Transport {
 public:
  /// The UDP port actually bound.
  virtual std::uint16_t local_port() const = 0;
};

class QuicClient : public Transport {
 public:
  /// The close the server sent, once the connection has ended by it.
  virtual std::optional<QuicClose> peer_close() = 0;
  /// Bytes written as they are on the reliable stream, without framing (for
  /// exercising a host against a misbehaving peer).
  virtual void send_raw_stream(std::vector<std::uint8_t> bytes) = 0;
  /// Abandons the client's reliable stream with an error code, or asks the
  /// host to stop writing its own (the same purpose).
  virtual void reset_raw_stream(std::uint64_t code) = 0;
  virtual void stop_peer_stream(std::uint64_t code) = 0;
};

/// Hosts on 0.0.0.0:`port` (0: the system chooses) with a fresh self-signed
/// certificate for "vexmora-dev".
vexmora_core::Result<std::unique_ptr<QuicServer>> host_quic(std::uint16_t port);
/// Hosts with a given certificate chain and key (PEM).
vexmora_core::Result<std::unique_ptr<QuicServer>> start_quic_server(std::uint16_t port, std::string certificate_pem,
                                                                    std::string key_pem);

struct QuicConnectOptions {
  /// Names equal to it or ending in "." and it are the service's own hosts,
  /// whose certificate chain and name are checked.
  std::string service_domain = std::string(kServiceDomain);
  /// Trusted roots for service hosts (PEM file); the system's store when absent.
  std::optional<std::string> ca_file;
  /// Numeric addresses for a host name; the system resolver when empty.
  std::function<vexmora_core::Result<std::vector<std::string>>(const std::string& host)> resolve;
  /// The numeric address the link sends from; any when empty. Loopback
  /// tests play many machines from 127.0.0.0/8 with it.
  std::optional<std::string> local_address;
};

/// Connects to "host:port"; the outcome arrives as `PeerConnected` or
/// `PeerLost` for peer 0.
vexmora_core::Result<std::unique_ptr<QuicClient>> quic_connect(std::string_view address,
                                                               const QuicConnectOptions& options = {});
/// The same with the service host decided by the caller.
vexmora_core::Result<std::unique_ptr<QuicClient>> quic_endpoint_task(std::string_view address,
                                                                     std::optional<std::string> service_host,
                                                                     const QuicConnectOptions& options = {});

}  // namespace vexmora_net
