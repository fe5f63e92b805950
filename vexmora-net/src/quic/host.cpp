// The host side: one UDP socket on all IPv4 interfaces, a connection per
// client address, peer numbers from 1 given at the end of each handshake.
// Boost 1.74's Asio uses std::exchange without including its header.
#include <utility>

#include <boost/asio.hpp>

#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "quic/conn.hpp"
#include "vexmora_net/quic.hpp"

namespace vexmora_net {

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using quic::Connection;

struct PeerEntry {
  explicit PeerEntry(asio::io_context& io) : timer(io) {}
  std::unique_ptr<Connection> conn;
  asio::steady_timer timer;
  PeerId id = 0;
  std::string host;      // the address without its port
  bool counted = false;  // in the bound of its address
  bool handshaken = false;
  bool over = false;     // one too many for its address: closed unannounced
};

// The bytes of an address without its port: what the bound per address counts.
std::string host_of(const quic::Address& a) {
  const auto* family = reinterpret_cast<const sockaddr*>(&a.storage);
  if (family->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a.storage);
    return std::string(reinterpret_cast<const char*>(&v4->sin_addr), sizeof v4->sin_addr);
  }
  if (family->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a.storage);
    return std::string(reinterpret_cast<const char*>(&v6->sin6_addr), sizeof v6->sin6_addr);
  }
  return std::string(reinterpret_cast<const char*>(&a.storage), a.length);
}

using quic::to_address;

// Handshakes pending before a new address must answer a Retry first, and the
// most that may be pending at once.
constexpr std::size_t kRetryAbove = 64;
constexpr std::size_t kMaxPending = 1024;

void tune_buffers(udp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(asio::socket_base::receive_buffer_size(4 << 20), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(4 << 20), ignored);
}

class QuicHost final : public QuicServer {
 public:
  QuicHost(std::shared_ptr<quic::Credentials> cred) : cred_(std::move(cred)), socket_(io_) {
    auto [tx, rx] = vexmora_core::channel::make_channel<TransportEvent>();
    events_tx_ = std::move(tx);
    events_rx_ = std::move(rx);
  }

  ~QuicHost() override {
    if (!thread_.joinable()) return;
    asio::post(io_, [this] {
      std::lock_guard lock(mutex_);
      for (auto& [id, peer] : peers_) peer->conn->close(quic::kCloseOrderly, "server closed");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    io_.stop();
    thread_.join();
  }

  vexmora_core::Status start(std::uint16_t port) {
    boost::system::error_code ec;
    socket_.open(udp::v4(), ec);
    if (ec) return vexmora_core::fail("udp socket: " + ec.message());
    socket_.bind(udp::endpoint(udp::v4(), port), ec);
    if (ec) return vexmora_core::fail("bind 0.0.0.0:" + std::to_string(port) + ": " + ec.message());
    auto local = socket_.local_endpoint(ec);
    if (ec) return vexmora_core::fail(ec.message());
    socket_.non_blocking(true, ec);
    tune_buffers(socket_);
    quic::enable_coalesced_receive(socket_.native_handle());
    port_ = local.port();
    local_ = to_address(local);
    receive();
    thread_ = std::thread([this] { io_.run(); });
    return {};
  }

  std::uint16_t local_port() const override { return port_; }

  void send(PeerId to, DeliveryMode mode, std::span<const std::uint8_t> bytes) override {
    {
      std::lock_guard lock(mutex_);
      auto it = peers_.find(to);
      if (it == peers_.end()) return;
      if (mode == DeliveryMode::Reliable) {
        it->second->conn->send_reliable(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      } else {
        it->second->conn->send_unreliable(mode, bytes);
      }
    }
    schedule_flush();
  }

  std::vector<TransportEvent> poll_events() override { return drain_transport_events(events_rx_); }

  LinkStats rtt(PeerId peer) override {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(peer);
    return {it == peers_.end() ? 0.0f : it->second->conn->rtt_ms(), 0.0f};
  }

  std::optional<std::string> peer_address(PeerId peer) override {
    std::lock_guard lock(mutex_);
    auto it = peers_.find(peer);
    if (it == peers_.end()) return std::nullopt;
    return it->second->host;
  }

  void kick(PeerId peer) override {
    std::shared_ptr<PeerEntry> entry;
    {
      std::lock_guard lock(mutex_);
      auto it = peers_.find(peer);
      if (it == peers_.end()) return;
      entry = it->second;
      peers_.erase(it);
    }
    asio::post(io_, [this, entry] {
      std::lock_guard lock(mutex_);
      entry->conn->close(quic::kCloseOrderly, "kicked");
      settle(entry);
    });
  }

 private:
  void schedule_flush() {
    if (flush_pending_.exchange(true)) return;
    asio::post(io_, [this] {
      flush_pending_ = false;
      std::lock_guard lock(mutex_);
      for (auto& [key, entry] : by_address_) {
        entry->conn->flush();
      }
      settle_all();
    });
  }

  // Takes every packet waiting on the socket before answering, so that a
  // burst is acknowledged and followed up once rather than per packet.
  void receive() {
    socket_.async_wait(udp::socket::wait_read, [this](boost::system::error_code ec) {
      if (ec == asio::error::operation_aborted) return;
      {
        std::lock_guard lock(mutex_);
        for (int i = 0; i < 256; ++i) {
          std::size_t segment = 0;
          std::size_t n = quic::receive_packets(socket_.native_handle(), &from_, buffer_, segment);
          if (n == 0) break;
          for (std::size_t at = 0; at < n; at += segment)
            on_packet({buffer_.data() + at, std::min(segment, n - at)});
        }
        for (auto& [key, entry] : by_address_) entry->conn->flush();
        settle_all();
      }
      receive();
    });
  }

  // A new address gets a connection only for an Initial. While many
  // handshakes are pending (a flood of replayed or spoofed Initials makes
  // them), an address must first answer a Retry, which costs the host
  // nothing to send; past the cap, new handshakes wait until some finish.
  bool admit(std::span<const std::uint8_t> packet, std::optional<quic::RetryProof>& proof) {
    ngtcp2_pkt_hd hd{};
    if (ngtcp2_accept(&hd, packet.data(), packet.size()) != 0) return false;
    bool valid = true;
    proof = retry_.check(hd, from_, valid);
    if (!valid || pending_ >= kMaxPending) return false;
    if (!proof && pending_ > kRetryAbove) {
      std::array<std::uint8_t, 256> retry{};
      if (std::size_t n = retry_.write_retry(hd, from_, retry)) quic::send_packets(socket_.native_handle(), &from_, {retry.data(), n}, n);
      return false;
    }
    return true;
  }

  void on_packet(std::span<const std::uint8_t> packet) {
    std::string key(reinterpret_cast<const char*>(&from_.storage), from_.length);
    auto it = by_address_.find(key);
    if (it == by_address_.end()) {
      if (by_address_.size() >= kQuicConnections) return;
      std::optional<quic::RetryProof> proof;
      if (!admit(packet, proof)) return;
      // An address counts what it has proven to hold: its finished
      // handshakes and those begun with a Retry token. Initials replayed
      // from its address by someone else count only once they finish.
      std::string host = host_of(from_);
      if (proof && host_is_full(host)) return;
      auto entry = std::make_shared<PeerEntry>(io_);
      PeerEntry* raw = entry.get();
      quic::Address remote = from_;
      quic::ConnectionEvents events;
      events.connected = [this, raw] {
        --pending_;
        raw->handshaken = true;
        if (!raw->counted) {
          if (host_is_full(raw->host)) {
            raw->over = true;  // closed by `settle`, outside the connection's own callbacks
            return;
          }
          raw->counted = true;
          ++per_host_[raw->host];
        }
        raw->id = next_id_++;
        peers_.emplace(raw->id, by_address_.at(key_of(*raw)));
        events_tx_.send(TransportEvent{TransportEvent::PeerConnected{raw->id}});
      };
      events.message = [this, raw](DeliveryMode mode, std::vector<std::uint8_t> bytes) {
        events_tx_.send(TransportEvent{TransportEvent::Message{std::move(bytes), raw->id, mode}});
      };
      auto transmit = [this, to = remote](std::span<const std::uint8_t> packets, std::size_t segment) {
        quic::send_packets(socket_.native_handle(), &to, packets, segment);
      };
      entry->conn = Connection::server(local_, remote, packet, cred_, std::move(events), transmit, proof);
      if (!entry->conn) return;
      ++pending_;
      if (proof) {
        entry->counted = true;
        ++per_host_[host];
      }
      entry->host = std::move(host);
      keys_[raw] = key;
      it = by_address_.emplace(key, entry).first;
    }
    it->second->conn->receive(packet);
  }

  std::string key_of(const PeerEntry& e) { return keys_.at(&e); }

  bool host_is_full(const std::string& host) const {
    const auto held = per_host_.find(host);
    return held != per_host_.end() && held->second >= kQuicConnectionsPerAddress;
  }

  void settle_all() {
    std::vector<std::shared_ptr<PeerEntry>> all;
    for (auto& [key, entry] : by_address_) all.push_back(entry);
    for (auto& entry : all) settle(entry);
  }

  /// Forgets a connection that has ended, else sets its timer.
  void settle(const std::shared_ptr<PeerEntry>& entry) {
    if (entry->over && !entry->conn->ended()) entry->conn->close(quic::kCloseOrderly, "too many connections");
    if (entry->conn->ended()) {
      entry->timer.cancel();
      auto k = keys_.find(entry.get());
      if (k != keys_.end()) {
        by_address_.erase(k->second);
        keys_.erase(k);
        if (auto held = per_host_.find(entry->host); entry->counted && held != per_host_.end() && --held->second == 0)
          per_host_.erase(held);
        if (entry->id != 0) {
          peers_.erase(entry->id);
          // A peer that closed its connection in order left; any other end is
          // a link that went.
          std::optional<std::string> reason;
          if (const auto& closed = entry->conn->peer_close(); closed && closed->code == quic::kCloseOrderly)
            reason = "left";
          events_tx_.send(TransportEvent{TransportEvent::PeerLost{std::move(reason), entry->id}});
        } else if (!entry->handshaken) {
          --pending_;
        }
      }
      return;
    }
    std::uint64_t expiry = entry->conn->expiry();
    if (expiry == UINT64_MAX) return;
    entry->timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
    std::weak_ptr<PeerEntry> weak = entry;
    entry->timer.async_wait([this, weak](boost::system::error_code ec) {
      if (ec) return;
      std::lock_guard lock(mutex_);
      if (auto e = weak.lock()) {
        e->conn->on_timer();
        settle(e);
      }
    });
  }

  std::shared_ptr<quic::Credentials> cred_;
  asio::io_context io_;
  udp::socket socket_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  quic::Address local_;
  std::array<std::uint8_t, 65536> buffer_{};
  quic::Address from_;
  std::atomic<bool> flush_pending_{false};

  vexmora_core::channel::Sender<TransportEvent> events_tx_;
  vexmora_core::channel::Receiver<TransportEvent> events_rx_;

  std::mutex mutex_;  // guards everything below and every connection
  quic::RetryGate retry_;
  std::size_t pending_ = 0;  // connections whose handshake has not finished
  PeerId next_id_ = 1;
  std::map<std::string, std::shared_ptr<PeerEntry>> by_address_;
  std::unordered_map<const PeerEntry*, std::string> keys_;
  std::unordered_map<PeerId, std::shared_ptr<PeerEntry>> peers_;
  std::unordered_map<std::string, std::size_t> per_host_;  // connections per address
};

}  // namespace

vexmora_core::Result<std::unique_ptr<QuicServer>> start_quic_server(std::uint16_t port, std::string certificate_pem,
                                                                    std::string key_pem) {
  auto cred = quic::server_credentials({std::move(certificate_pem), std::move(key_pem)});
  if (!cred) return std::unexpected(cred.error());
  auto host = std::make_unique<QuicHost>(*cred);
  if (auto started = host->start(port); !started) return std::unexpected(started.error());
  return host;
}

vexmora_core::Result<std::unique_ptr<QuicServer>> host_quic(std::uint16_t port) {
  auto pem = quic::make_self_signed();
  if (!pem) return std::unexpected(pem.error());
  return start_quic_server(port, std::move(pem->certificate), std::move(pem->key));
}

}  // namespace vexmora_net
