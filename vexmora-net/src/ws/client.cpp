// The WebSocket client link: a connection task that resolves, connects,
// runs the opening handshake and reads, and a writer that sends the queued
// frames one at a time. Both run as callbacks on one Asio context whose only
// thread is the link's own, so they never need a lock between them; the
// session's thread reaches them only by posting.
// Boost 1.74's Asio uses std::exchange without including its header.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <mutex>

#include "vexmora_core/channel.hpp"
#include "vexmora_net/ws.hpp"

namespace vexmora_net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t kWsBufferBytes = 131072;
constexpr std::size_t kWsThreadStack = 1 << 20;
constexpr int kWsSocketBuffer = 4 << 20;
constexpr std::size_t kWsSpareFrames = 32;
// How long closing the link waits for its close frame to be written before
// the context is stopped regardless.
constexpr auto kWsCloseWait = std::chrono::milliseconds(100);

// The host part is what lies between the (possibly repeated) scheme and the
// first "/"; the request target is the rest, "/" when there is none.
struct WsTarget {
  std::string host_port;
  std::string path;
};

WsTarget ws_split_url(std::string_view url) {
  while (url.starts_with("ws://")) url.remove_prefix(5);
  const std::size_t slash = url.find('/');
  if (slash == std::string_view::npos) return {std::string(url), "/"};
  return {std::string(url.substr(0, slash)), std::string(url.substr(slash))};
}

class WsClientLink final : public Transport {
 public:
  WsClientLink(std::string url, WsClientOptions options)
      : url_(std::move(url)), options_(std::move(options)), resolver_(io_), ws_(io_), work_(io_.get_executor()) {
    auto [tx, rx] = vexmora_core::channel::make_channel<TransportEvent>();
    events_tx_ = std::move(tx);
    events_rx_ = std::move(rx);
    ws_.read_message_max(kWsReadMessageMax);
    ws_.write_buffer_bytes(kWsBufferBytes);
    ws_.auto_fragment(false);
    ws_.binary(true);
    read_buffer_.reserve(kWsBufferBytes);
  }

  ~WsClientLink() override {
    if (!running_) return;
    asio::post(io_, [this] { request_close(); });
    (void)close_done_.get_future().wait_for(kWsCloseWait);
    io_.stop();
    thread_done_.get_future().wait();
  }

  vexmora_core::Status start() {
    asio::post(io_, [this] { connect(); });
    auto started = vexmora_core::channel::start_named_thread(kWsClientThreadName, kWsThreadStack, [this] {
      io_.run();
      thread_done_.set_value();
    });
    if (!started) {
      return vexmora_core::fail("could not start the " + std::string(kWsClientThreadName) +
                                " runtime: " + started.error().message);
    }
    running_ = true;
    return {};
  }

  // Frames wait in a shared queue; the link's thread is woken once per
  // batch rather than once per frame.
  void send(PeerId, DeliveryMode mode, std::span<const std::uint8_t> bytes) override {
    if (ended_.load(std::memory_order_acquire)) return;
    std::vector<std::uint8_t> frame;
    {
      std::lock_guard lock(queued_mutex_);
      if (!spare_.empty()) {
        frame = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    frame.reserve(bytes.size() + 1);
    frame.push_back(static_cast<std::uint8_t>(mode));
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    {
      std::lock_guard lock(queued_mutex_);
      queued_.push_back(std::move(frame));
      if (wake_pending_) return;
      wake_pending_ = true;
    }
    asio::post(io_, [this] { take_queued(); });
  }

  std::vector<TransportEvent> poll_events() override { return drain_transport_events(events_rx_); }

 private:
  enum class State { Connecting, Handshaking, Open, Ended };

  // --- connection task ---------------------------------------------------------

  void connect() {
    target_ = ws_split_url(url_);
    const std::size_t colon = target_.host_port.rfind(':');
    std::string host = colon == std::string::npos ? target_.host_port : target_.host_port.substr(0, colon);
    std::string port = colon == std::string::npos ? std::string() : target_.host_port.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    unsigned long port_number = 0;
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        (port_number = std::stoul(port)) > 65535) {
      return unreachable("invalid port");
    }
    error_code ec;
    const auto literal = asio::ip::make_address(host, ec);
    if (!ec) {
      try_endpoints({tcp::endpoint(literal, static_cast<std::uint16_t>(port_number))});
      return;
    }
    if (options_.resolve) {
      auto found = options_.resolve(host);
      if (!found) return unreachable(found.error().message);
      std::vector<tcp::endpoint> endpoints;
      for (const auto& text : *found) {
        const auto address = asio::ip::make_address(text, ec);
        if (!ec) endpoints.emplace_back(address, static_cast<std::uint16_t>(port_number));
      }
      try_endpoints(std::move(endpoints));
      return;
    }
    resolver_.async_resolve(host, port, [this](error_code ec, tcp::resolver::results_type found) {
      if (ec) return unreachable(ec.message());
      std::vector<tcp::endpoint> endpoints;
      for (const auto& entry : found) endpoints.push_back(entry.endpoint());
      try_endpoints(std::move(endpoints));
    });
  }

  void try_endpoints(std::vector<tcp::endpoint> endpoints) {
    if (endpoints.empty()) return unreachable("could not resolve to any address");
    asio::async_connect(beast::get_lowest_layer(ws_), endpoints, [this](error_code ec, const tcp::endpoint&) {
      if (ec) return unreachable(ec.message());
      // Room for bursts of sends, so the writer seldom waits for the socket.
      error_code ignored;
      beast::get_lowest_layer(ws_).set_option(asio::socket_base::send_buffer_size(kWsSocketBuffer), ignored);
      handshake();
    });
  }

  void unreachable(const std::string& why) { finish("could not reach " + url_ + ": " + why); }

  void handshake() {
    state_ = State::Handshaking;
    ws_.async_handshake(target_.host_port, target_.path, [this](error_code ec) {
      if (ec) return finish(ec.message());
      state_ = State::Open;
      events_tx_.send(TransportEvent{TransportEvent::PeerConnected{0}});
      if (close_requested_) return request_close();
      write_next();
      read_next();
    });
  }

  void read_next() {
    ws_.async_read(read_buffer_, [this](error_code ec, std::size_t size) {
      if (ec) {
        const bool orderly = ec == websocket::error::closed || ec == asio::error::eof ||
                             ec == beast::http::error::end_of_stream;
        return finish(orderly ? std::nullopt : std::optional<std::string>(ec.message()));
      }
      if (ws_.got_binary() && size > 0) {
        const auto* data = static_cast<const std::uint8_t*>(read_buffer_.data().data());
        events_tx_.send(TransportEvent{
            TransportEvent::Message{std::vector<std::uint8_t>(data + 1, data + size), 0, delivery_mode_from_byte(data[0])}});
      }
      read_buffer_.consume(read_buffer_.size());
      read_next();
    });
  }

  // Reports the end once; later sends and queued frames are dropped.
  void finish(std::optional<std::string> reason) {
    if (state_ == State::Ended) return;
    state_ = State::Ended;
    ended_.store(true, std::memory_order_release);
    outgoing_.clear();
    error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
    events_tx_.send(TransportEvent{TransportEvent::PeerLost{std::move(reason), 0}});
    settle_close();
  }

  // --- writer ---------------------------------------------------------------------

  void take_queued() {
    std::deque<std::vector<std::uint8_t>> taken;
    {
      std::lock_guard lock(queued_mutex_);
      wake_pending_ = false;
      taken.swap(queued_);
    }
    if (state_ == State::Ended || writer_stopped_) return;
    if (outgoing_.empty()) {
      outgoing_.swap(taken);
    } else {
      for (auto& frame : taken) outgoing_.push_back(std::move(frame));
    }
    if (state_ == State::Open && !writing_) write_next();
  }

  void write_next() {
    if (writing_ || writer_stopped_ || state_ != State::Open) return;
    if (outgoing_.empty()) {
      if (close_requested_) close_writer();
      return;
    }
    writing_ = true;
    in_flight_ = std::move(outgoing_.front());
    outgoing_.pop_front();
    ws_.async_write(asio::buffer(in_flight_), [this](error_code ec, std::size_t) {
      writing_ = false;
      recycle(std::move(in_flight_));
      if (state_ != State::Open) return;
      if (ec) {
        // The read side reports the end of the connection.
        outgoing_.clear();
        return close_writer();
      }
      write_next();
    });
  }

  // Written frames go back to the senders, so a busy link does not keep
  // asking the allocator for fresh memory.
  void recycle(std::vector<std::uint8_t> frame) {
    if (frame.capacity() > kWsBufferBytes) return;
    frame.clear();
    std::lock_guard lock(queued_mutex_);
    if (spare_.size() < kWsSpareFrames) spare_.push_back(std::move(frame));
  }

  void request_close() {
    close_requested_ = true;
    if (state_ != State::Open) return settle_close();
    if (!writing_) close_writer();
  }

  void close_writer() {
    if (writer_stopped_) return;
    writer_stopped_ = true;
    ws_.async_close(websocket::close_code::normal, [this](error_code) { settle_close(); });
  }

  void settle_close() {
    if (close_settled_ || !close_requested_) return;
    close_settled_ = true;
    close_done_.set_value();
  }

  std::string url_;
  WsClientOptions options_;
  asio::io_context io_{1};
  tcp::resolver resolver_;
  websocket::stream<tcp::socket> ws_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  beast::flat_buffer read_buffer_;

  vexmora_core::channel::Sender<TransportEvent> events_tx_;
  vexmora_core::channel::Receiver<TransportEvent> events_rx_;
  std::atomic<bool> ended_{false};
  bool running_ = false;
  std::promise<void> thread_done_;
  std::promise<void> close_done_;

  std::mutex queued_mutex_;  // guards the two below
  std::deque<std::vector<std::uint8_t>> queued_;
  std::vector<std::vector<std::uint8_t>> spare_;
  bool wake_pending_ = false;

  // Owned by the link's thread.
  WsTarget target_;
  State state_ = State::Connecting;
  std::deque<std::vector<std::uint8_t>> outgoing_;
  std::vector<std::uint8_t> in_flight_;
  bool writing_ = false;
  bool writer_stopped_ = false;
  bool close_requested_ = false;
  bool close_settled_ = false;
};

}  // namespace

vexmora_core::Result<std::unique_ptr<Transport>> spawn_ws_client(std::string_view url, const WsClientOptions& options) {
  auto link = std::make_unique<WsClientLink>(std::string(url), options);
  if (auto started = link->start(); !started) return std::unexpected(started.error());
  return link;
}

}  // namespace vexmora_net
