#pragma once
// One QUIC connection of either side, driven by its transport's network
// thread: packets in, packets out, timers, the reliable stream and datagrams.
// Nothing here blocks or knows about sockets.
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quic/framing.hpp"
#include "quic/tls.hpp"
#include "vexmora_core/result.hpp"

namespace vexmora_net::quic {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

/// The address of a socket endpoint (anything that hands out its sockaddr
/// bytes through data() and size()).
template <class Endpoint>
Address to_address(const Endpoint& e) {
  Address a;
  std::memcpy(&a.storage, e.data(), std::min<std::size_t>(e.size(), sizeof a.storage));
  a.length = static_cast<socklen_t>(std::min<std::size_t>(e.size(), sizeof a.storage));
  return a;
}

/// What a connection tells its transport.
struct ConnectionEvents {
  std::function<void()> connected;
  std::function<void(DeliveryMode, std::vector<std::uint8_t>)> message;
};

struct CloseInfo {
  std::uint64_t code = 0;
  std::string reason;
};

std::uint64_t now_ns();

/// Writes packets from `Connection`'s transmit to a UDP socket (`to` null
/// on a connected one), in one call where the system can split them; a full
/// send buffer is waited out briefly rather than losing packets.
/// Asks the system to hand over bursts of packets from one sender at once.
void enable_coalesced_receive(int fd);
/// Reads what is waiting on a UDP socket into `buffer`: the byte count (0
/// when nothing is waiting or on error) and, through `segment`, the size of
/// each packet in it but the last. `from` receives the sender when given.
std::size_t receive_packets(int fd, Address* from, std::span<std::uint8_t> buffer, std::size_t& segment);

void send_packets(int fd, const Address* to, std::span<const std::uint8_t> packets, std::size_t segment);

/// What a client's Initial proved by carrying a Retry token this host gave:
/// the connection ID it first chose and the one the Retry gave it.
struct RetryProof {
  ngtcp2_cid original_dcid{};
  ngtcp2_cid retry_scid{};
};

/// Stateless address checks of a host: a Retry carries a token sealed with a
/// secret only this host knows, and an Initial that brings it back proves
/// the client receives at its address. Nothing is kept per client.
class RetryGate {
 public:
  RetryGate();
  /// Writes the Retry answering the client Initial `hd` from `remote` into
  /// `out`; its length, 0 when it could not be made.
  std::size_t write_retry(const ngtcp2_pkt_hd& hd, const Address& remote, std::span<std::uint8_t> out) const;
  /// The proof in a client Initial's token: nothing when it carries no token
  /// of ours; `valid` false when it carries one that is stale, forged or
  /// made for another address.
  std::optional<RetryProof> check(const ngtcp2_pkt_hd& hd, const Address& remote, bool& valid) const;

 private:
  std::array<std::uint8_t, 32> secret_{};
};

class Connection {
 public:
  /// Sends packets to the peer: one, or several of `segment` bytes each back
  /// to back (the last may be shorter) to go out in one system call.
  using Transmit = std::function<void(std::span<const std::uint8_t> packets, std::size_t segment)>;

  static vexmora_core::Result<std::unique_ptr<Connection>> client(const Address& local, const Address& remote,
                                                                  std::shared_ptr<Credentials> cred,
                                                                  const std::string& server_name, bool verify_name,
                                                                  ConnectionEvents events, Transmit transmit);
  /// For the first packet of a new client; nothing when it opens no connection.
  /// `proof` when the client came back with a Retry token.
  static std::unique_ptr<Connection> server(const Address& local, const Address& remote,
                                            std::span<const std::uint8_t> first_packet,
                                            std::shared_ptr<Credentials> cred, ConnectionEvents events,
                                            Transmit transmit, const std::optional<RetryProof>& proof = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void receive(std::span<const std::uint8_t> packet);
  void on_timer();
  /// Writes whatever can go out now.
  void flush();
  std::uint64_t expiry() const;

  /// Queues a reliable message; an oversized one is dropped with a warning.
  void send_reliable(std::vector<std::uint8_t> bytes);
  /// Raw bytes on the reliable stream, framing left to the caller.
  void send_stream_bytes(std::vector<std::uint8_t> bytes);
  /// Abandon our stream / ask the peer to stop its own (exercising a peer).
  void reset_stream(std::uint64_t code);
  void stop_peer_stream(std::uint64_t code);
  /// Sends as a datagram when it fits, else on the stream without header.
  void send_unreliable(DeliveryMode mode, std::span<const std::uint8_t> bytes);
  void close(std::uint64_t code, std::string_view reason);

  bool handshake_done() const { return connected_; }
  bool ended() const { return ended_; }
  /// How the connection failed before its handshake finished.
  const std::string& failure() const { return failure_; }
  /// What the peer said when it closed, if it did.
  const std::optional<CloseInfo>& peer_close() const { return peer_close_; }
  float rtt_ms() const;
  std::size_t max_datagram_payload() const;

 private:
  Connection(const Address& local, const Address& remote, std::shared_ptr<Credentials> cred, ConnectionEvents events,
             Transmit transmit);
  friend struct Callbacks;

  void fail_local(int liberr);
  void after_callbacks();
  void end();
  void on_stream_data(std::int64_t stream_id, std::uint32_t flags, std::span<const std::uint8_t> data);
  void on_acked(std::uint64_t offset, std::uint64_t length);
  void on_datagram(std::span<const std::uint8_t> data);
  void on_stream_reset(std::int64_t stream_id, std::uint64_t code);
  void on_handshake_completed();

  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t session_ = nullptr;
  ngtcp2_crypto_conn_ref ref_{};
  std::shared_ptr<Credentials> cred_;
  Address local_, remote_;
  std::string server_name_;  // the TLS session checks against this text, never copying it
  ConnectionEvents events_;
  Transmit transmit_;

  bool connected_ = false;
  bool announced_ = false;
  bool ended_ = false;
  std::string failure_;
  std::optional<CloseInfo> peer_close_;
  std::optional<CloseInfo> pending_close_;
  // Set when the peer stopped our stream; the close it calls for follows the flush.
  bool stream_write_failed_ = false;
  std::string write_failure_;

  std::int64_t stream_id_ = -1;
  std::int64_t peer_stream_id_ = -1;
  FrameReader reader_;
  DatagramReceiver datagrams_in_;
  std::uint64_t datagram_sequence_ = 0;
  std::deque<std::vector<std::uint8_t>> datagrams_out_;

  // Stream bytes are kept until the peer acknowledges them.
  std::deque<std::vector<std::uint8_t>> chunks_;
  std::uint64_t front_offset_ = 0;
  std::uint64_t sent_offset_ = 0;
  std::uint64_t end_offset_ = 0;

  // Packets of one flush gathered for a single send.
  std::vector<std::uint8_t> batch_;
  std::size_t segment_ = 0;
  std::size_t batched_ = 0;
  void queue_packet(std::span<const std::uint8_t> packet);
  void send_batch();
};

}  // namespace vexmora_net::quic
