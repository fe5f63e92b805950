// The client side: one connection to one server, shown to the session as
// peer 0. The attempt is made once; a new transport tries again.
// Boost 1.74's Asio uses std::exchange without including its header.
#include <cerrno>
#include <utility>

#include <boost/asio.hpp>
#include <netdb.h>

#include <mutex>
#include <thread>

#include "quic/conn.hpp"
#include "vexmora_net/quic.hpp"
#include "vexmora_net/relay.hpp"

namespace vexmora_net {

namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using quic::Connection;

using quic::to_address;

// Blocks the calling thread until the resolver answers. An address that cannot be written as a
// number is left out, so the list can be empty even on success; the caller tests for that.
vexmora_core::Result<std::vector<std::string>> system_resolve(const std::string& host) {
  addrinfo hints{};
  // One socket type in the hints keeps each address from being listed once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int rv = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rv != 0) return vexmora_core::fail(gai_strerror(rv));
  std::vector<std::string> out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[NI_MAXHOST];
    if (getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) out.emplace_back(text);
  }
  freeaddrinfo(found);
  return out;
}

// One connection shared by two sides. The session's thread calls the public methods, which change
// conn_ under mutex_ and then ask for a flush; the link's own thread runs io_, where packets are
// read, timers fire and queued data is sent. Events go back through a channel that poll_events()
// drains. start() must succeed before any other method is called, since they use conn_ without a
// null test.
class QuicClientImpl final : public QuicClient {
 public:
  QuicClientImpl() : socket_(io_), timer_(io_) {
    auto [tx, rx] = vexmora_core::channel::make_channel<TransportEvent>();
    events_tx_ = std::move(tx);
    events_rx_ = std::move(rx);
  }

  // The close has to be sent by the link's thread, so it is posted and given 20 ms to go out
  // before io_ stops. The join comes before any member is destroyed, as the handlers use them all.
  // If start() failed there is no thread and nothing to undo.
  ~QuicClientImpl() override {
    if (thread_.joinable()) {
      asio::post(io_, [this] {
        std::lock_guard lock(mutex_);
        if (conn_ && conn_->handshake_done()) conn_->close(quic::kCloseOrderly, "left");
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      io_.stop();
      thread_.join();
    }
  }

  vexmora_core::Status start(const udp::endpoint& remote, std::shared_ptr<quic::Credentials> cred,
                             const std::string& server_name, std::optional<std::string> service_reason,
                             const std::optional<std::string>& local_address, std::string address_text) {
    address_text_ = std::move(address_text);
    boost::system::error_code ec;
    // The local socket must be of the same address family as the remote one. Port 0 lets the
    // system pick a free port.
    udp::endpoint local(remote.address().is_v6() ? udp::endpoint(udp::v6(), 0) : udp::endpoint(udp::v4(), 0));
    if (local_address) {
      local = udp::endpoint(asio::ip::make_address(*local_address, ec), 0);
      if (ec) return vexmora_core::fail("bind " + *local_address + ": " + ec.message());
    }
    socket_.open(local.protocol(), ec);
    if (!ec) socket_.bind(local, ec);
    // Connecting a UDP socket limits it to datagrams from this server and lets the system report a
    // refused port, which receive() relies on. It is also why packets are sent with a null
    // address.
    if (!ec) socket_.connect(remote, ec);
    if (ec) return vexmora_core::fail("bind: " + ec.message());
    socket_.non_blocking(true, ec);
    boost::system::error_code ignored;
    // Larger buffers (4 MiB) only help with bursts, so a system that refuses the size does not
    // fail the start.
    socket_.set_option(asio::socket_base::receive_buffer_size(4 << 20), ignored);
    socket_.set_option(asio::socket_base::send_buffer_size(4 << 20), ignored);
    quic::enable_coalesced_receive(socket_.native_handle());
    service_reason_ = std::move(service_reason);
    quic::ConnectionEvents events;
    events.connected = [this] { events_tx_.send(TransportEvent{TransportEvent::PeerConnected{0}}); };
    events.message = [this](DeliveryMode mode, std::vector<std::uint8_t> bytes) {
      events_tx_.send(TransportEvent{TransportEvent::Message{std::move(bytes), 0, mode}});
    };
    auto transmit = [this](std::span<const std::uint8_t> packets, std::size_t segment) {
      quic::send_packets(socket_.native_handle(), nullptr, packets, segment);
    };
    auto conn = Connection::client(to_address(socket_.local_endpoint(ec)), to_address(remote), std::move(cred),
                                   server_name, service_reason_.has_value(), std::move(events), transmit);
    if (!conn) return std::unexpected(conn.error());
    conn_ = std::move(*conn);
    receive();
    // Sends the first handshake packets and sets the first timer. Like the wait set up by
    // receive(), it is queued before the thread exists, so io_.run() finds work and does not
    // return at once; conn_ can also be set above without the lock.
    asio::post(io_, [this] {
      std::lock_guard lock(mutex_);
      conn_->flush();
      settle();
    });
    thread_ = std::thread([this] { io_.run(); });
    return {};
  }

  // Only hands the bytes to the connection; the sending happens on the link's thread. The peer id
  // is ignored because there is just one server.
  void send(PeerId, DeliveryMode mode, std::span<const std::uint8_t> bytes) override {
    {
      std::lock_guard lock(mutex_);
      if (mode == DeliveryMode::Reliable) {
        conn_->send_reliable(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
      } else {
        conn_->send_unreliable(mode, bytes);
      }
    }
    schedule_flush();
  }

  void send_raw_stream(std::vector<std::uint8_t> bytes) override {
    {
      std::lock_guard lock(mutex_);
      conn_->send_stream_bytes(std::move(bytes));
    }
    schedule_flush();
  }

  void reset_raw_stream(std::uint64_t code) override {
    {
      std::lock_guard lock(mutex_);
      conn_->reset_stream(code);
    }
    schedule_flush();
  }

  void stop_peer_stream(std::uint64_t code) override {
    {
      std::lock_guard lock(mutex_);
      conn_->stop_peer_stream(code);
    }
    schedule_flush();
  }

  std::vector<TransportEvent> poll_events() override { return drain_transport_events(events_rx_); }

  LinkStats rtt(PeerId) override {
    std::lock_guard lock(mutex_);
    return {conn_->rtt_ms(), 0.0f};
  }

  std::optional<QuicClose> peer_close() override {
    std::lock_guard lock(mutex_);
    if (auto& c = conn_->peer_close()) return QuicClose{c->code, c->reason};
    return std::nullopt;
  }

 private:
  void schedule_flush() {
    // Many sends in a row share one posted flush: if one is already pending, it will carry this
    // data too.
    if (flush_pending_.exchange(true)) return;
    asio::post(io_, [this] {
      // Cleared before the flush, not after. Otherwise data queued between the flush and the
      // clearing would see a pending flush that had already run, and would sit there unsent.
      flush_pending_ = false;
      std::lock_guard lock(mutex_);
      conn_->flush();
      settle();
    });
  }

  // Takes every packet waiting on the socket before answering.
  void receive() {
    socket_.async_wait(udp::socket::wait_read, [this](boost::system::error_code ec) {
      if (ec == asio::error::operation_aborted) return;
      std::lock_guard lock(mutex_);
      // At most 256 reads per wake-up, so that a steady stream cannot hold the mutex without end.
      // Whatever is left makes the next wait fire at once.
      for (int i = 0; i < 256; ++i) {
        std::size_t segment = 0;
        // Reset so that an old error from some other call is not taken for a refusal below.
        errno = 0;
        std::size_t n = quic::receive_packets(socket_.native_handle(), nullptr, buffer_, segment);
        // The address's machine said no one listens on that port: waiting
        // out the handshake would change nothing.
        if (n == 0 && (errno == ECONNREFUSED || ec == asio::error::connection_refused) && !conn_->handshake_done())
          refused_ = true;
        if (n == 0) break;
        heard_ = true;
        // One read may hold several packets joined by the system, each `segment` bytes long but
        // for a shorter last one: 3000 bytes with segment 1200 are passed on as 1200, 1200 and
        // 600. The loop needs a segment above zero whenever n is.
        for (std::size_t at = 0; at < n; at += segment) conn_->receive({buffer_.data() + at, std::min(segment, n - at)});
      }
      conn_->flush();
      settle();
      if (!reported_) receive();
    });
  }

  // Run with mutex_ held after each step that may have changed the connection. It either reports
  // the end, once, or sets the timer for the connection's next deadline.
  void settle() {
    if (reported_) return;
    if (refused_ || conn_->ended()) {
      reported_ = true;
      timer_.cancel();
      // The first fitting reason wins: port refused, silence, then a failed handshake with a named
      // service. A link that ends after its handshake carries no reason here; peer_close() may
      // still tell more.
      std::optional<std::string> reason;
      if (refused_)
        reason = "nothing answered at " + address_text_ + " \u2014 no server is listening on that port";
      else if (!conn_->handshake_done() && !heard_)
        reason = "nothing answered at " + address_text_;
      else if (!conn_->handshake_done() && service_reason_)
        reason = *service_reason_ + conn_->failure() + ")";
      events_tx_.send(TransportEvent{TransportEvent::PeerLost{std::move(reason), 0}});
      return;
    }
    std::uint64_t expiry = conn_->expiry();
    // UINT64_MAX means that the connection has no deadline.
    if (expiry == UINT64_MAX) return;
    // Moving the expiry cancels the wait set earlier, whose handler then gets an error and
    // returns, so repeated calls do not pile up timers. The deadline counts nanoseconds on the
    // steady clock.
    timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
    timer_.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      std::lock_guard lock(mutex_);
      conn_->on_timer();
      settle();
    });
  }

  // Declared before the socket and the timer, which are built on it and must be destroyed first.
  asio::io_context io_;
  udp::socket socket_;
  asio::steady_timer timer_;
  std::thread thread_;
  std::array<std::uint8_t, 65536> buffer_{};
  // Atomic because the session's thread sets it and the link's thread clears it, both outside the
  // mutex.
  std::atomic<bool> flush_pending_{false};
  // Set only for a named service. It is the start of a sentence with an open bracket, which
  // settle() completes with the failure and ")".
  std::optional<std::string> service_reason_;
  /// The address as the join named it, for the reasons a join gives up.
  std::string address_text_;
  bool reported_ = false;
  /// The server's machine refused the datagrams; a packet came from it.
  bool refused_ = false;
  bool heard_ = false;

  vexmora_core::channel::Sender<TransportEvent> events_tx_;
  vexmora_core::channel::Receiver<TransportEvent> events_rx_;

  std::mutex mutex_;  // guards the connection
  std::unique_ptr<Connection> conn_;
};

}  // namespace

// Resolves the address, picks credentials and starts the client. Resolving happens on the calling
// thread, so this can block; the handshake does not, and its outcome arrives later as an event.
vexmora_core::Result<std::unique_ptr<QuicClient>> quic_endpoint_task(std::string_view address,
                                                                     std::optional<std::string> service_host,
                                                                     const QuicConnectOptions& options) {
  std::string text(address);
  auto resolve_failed = [&](std::string why) { return vexmora_core::fail("resolve " + text + ": " + why); };
  // The last colon, since a bracketed IPv6 address has colons of its own. The brackets are removed
  // below.
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return resolve_failed("no port");
  std::string host = text.substr(0, colon);
  std::string port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned long port = 0;
  // Length and digits are tested before std::stoul, which would throw on other text. 99999 gets
  // through to the range test and fails there.
  bool port_ok = !port_text.empty() && port_text.size() <= 5 &&
                 port_text.find_first_not_of("0123456789") == std::string::npos &&
                 (port = std::stoul(port_text)) <= 65535;
  if (!port_ok) return resolve_failed("invalid port");
  if (auto fault = host_name_fault(host)) return resolve_failed(*fault);
  auto found = options.resolve ? options.resolve(host) : system_resolve(host);
  if (!found) return resolve_failed(found.error().message);
  if (found->empty()) return resolve_failed("no address");
  boost::system::error_code ec;
  // Only the first address found is tried.
  auto ip = asio::ip::make_address(found->front(), ec);
  if (ec) return resolve_failed(ec.message());

  bool service = service_host.has_value();
  auto cred = quic::client_credentials(service, options.ca_file);
  if (!cred) return std::unexpected(cred.error());
  std::string server_name = service ? *service_host : quic::kDirectServerName;
  std::optional<std::string> reason;
  if (service) {
    reason = "the relay at " + text + " did not present a certificate for " + *service_host +
             " that this build can verify (";
  }
  auto client = std::make_unique<QuicClientImpl>();
  if (auto started = client->start(udp::endpoint(ip, static_cast<std::uint16_t>(port)), *cred, server_name, reason,
                                    options.local_address, text);
      !started)
    return std::unexpected(started.error());
  return client;
}

// A name that service_host_name() recognises is checked as a service under that name; any other
// address is treated as a direct server with the fixed name for those.
vexmora_core::Result<std::unique_ptr<QuicClient>> quic_connect(std::string_view address,
                                                               const QuicConnectOptions& options) {
  std::optional<std::string> service;
  if (auto name = service_host_name(address, options.service_domain)) service = std::string(*name);
  return quic_endpoint_task(address, std::move(service), options);
}

}  // namespace vexmora_net
