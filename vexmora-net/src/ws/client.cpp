// The WebSocket client link: a connection task that resolves, connects,
// runs the opening handshake and reads, and a writer that puts everything
// queued since its last write on the socket in one write. Both run as
// callbacks on one Asio context whose only thread is the link's own. The
// session's thread builds each message's frame itself, masked, onto the
// end of a shared queue, and wakes the writer only when it is idle.
//
// Beast runs the handshake, the reading and its own replies (pong, close)
// over a wire that takes each write whole into the writer's buffer, so those
// replies and the link's frames meet only at frame boundaries.
// Boost 1.74's Asio uses std::exchange without including its header.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket.hpp>

#include <gnutls/crypto.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <random>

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
// The outgoing stream is built in pieces of at least this size; frames up
// to kWsSmallFrame bytes share them. Written pieces of up to kWsKeptChunkMax
// bytes are kept for reuse, kWsSpareBytes in all.
constexpr std::size_t kWsChunkBytes = 64 << 10;
constexpr std::size_t kWsSmallFrame = 4096;
constexpr std::size_t kWsKeptChunkMax = 1 << 20;
constexpr std::size_t kWsSpareBytes = 4 << 20;
constexpr std::size_t kWsMaskPool = 4096;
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

// A piece of the outgoing byte stream; frames run on from one piece into
// the next. Not zeroed: every byte below `size` has been written.
struct WsChunk {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  std::size_t capacity = 0;

  static WsChunk make(std::size_t capacity) {
    return WsChunk{std::make_unique_for_overwrite<std::uint8_t[]>(capacity), 0, capacity};
  }
  std::size_t room() const { return capacity - size; }
};
using WsChunks = std::deque<WsChunk>;

// What the WebSocket stream reads from and writes to: reads go straight to
// the socket; a write is copied whole into the waiting bytes and completes
// at once, and the wire writes everything waiting with one gathered socket
// write at a time. `refill` lets the link add its own frames to the waiting
// bytes each time the wire looks for something to write; `recycle` gets the
// written pieces back.
class WsWire {
 public:
  using executor_type = tcp::socket::executor_type;

  explicit WsWire(asio::io_context& io) : socket_(io) {}

  executor_type get_executor() { return socket_.get_executor(); }
  tcp::socket& next_layer() { return socket_; }
  bool writing() const { return writing_; }
  bool failed() const { return static_cast<bool>(failed_); }

  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    socket_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    std::size_t n = 0;
    if (!failed_) {
      n = asio::buffer_size(buffers);
      WsChunk chunk = WsChunk::make(n);
      chunk.size = asio::buffer_copy(asio::buffer(chunk.data.get(), n), buffers);
      waiting_.push_back(std::move(chunk));
    }
    asio::post(socket_.get_executor(), beast::bind_front_handler(std::forward<Handler>(handler), failed_, n));
    flush();
  }

  // Starts a write when none is under way and anything waits.
  void flush() {
    if (refill) refill(waiting_);
    if (writing_) return;
    if (failed_ || waiting_.empty()) {
      for (auto& then : std::exchange(drained_, {})) then();
      return;
    }
    writing_ = true;
    sending_.swap(waiting_);
    gather_.clear();
    for (const auto& chunk : sending_) gather_.emplace_back(chunk.data.get(), chunk.size);
    asio::async_write(socket_, gather_, [this](error_code ec, std::size_t) {
      writing_ = false;
      if (recycle) recycle(sending_);
      sending_.clear();
      if (ec) {
        // The read side reports the end of the connection.
        failed_ = ec;
        waiting_.clear();
      }
      flush();
    });
  }

  // Runs `then` once everything waiting has been written, or cannot be.
  void when_drained(std::function<void()> then) {
    drained_.push_back(std::move(then));
    flush();
  }

  std::function<void(WsChunks& waiting)> refill;
  std::function<void(WsChunks& written)> recycle;

 private:
  tcp::socket socket_;
  WsChunks waiting_;
  WsChunks sending_;
  std::vector<asio::const_buffer> gather_;
  bool writing_ = false;
  error_code failed_;
  std::vector<std::function<void()>> drained_;
};

// Beast ends a connection through this: the socket is shut only after the
// bytes before it (a close frame among them) have gone out.
template <class Handler>
void async_teardown(beast::role_type role, WsWire& wire, Handler&& handler) {
  auto held = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
  wire.when_drained([role, &wire, held] { websocket::async_teardown(role, wire.next_layer(), std::move(*held)); });
}

class WsClientLink final : public Transport {
 public:
  WsClientLink(std::string url, WsClientOptions options)
      : url_(std::move(url)), options_(std::move(options)), resolver_(io_), ws_(io_), work_(io_.get_executor()) {
    auto [tx, rx] = vexmora_core::channel::make_channel<TransportEvent>();
    events_tx_ = std::move(tx);
    events_rx_ = std::move(rx);
    ws_.next_layer().refill = [this](WsChunks& waiting) { refill(waiting); };
    ws_.next_layer().recycle = [this](WsChunks& written) { recycle(written); };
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

  // The frame is built here, on the sender's thread: a small one straight
  // onto the end of the queue, a big one in a piece of its own outside the
  // lock, so the writer is never kept waiting while it is masked. The
  // link's thread is woken only when its writer is idle; otherwise it takes
  // the frame with the rest of the queue after its current write.
  void send(PeerId, DeliveryMode mode, std::span<const std::uint8_t> bytes) override {
    if (ended_.load(std::memory_order_acquire)) return;
    const auto mode_byte = static_cast<std::uint8_t>(mode);
    std::uint8_t header[14];
    std::uint8_t key[4];
    const std::size_t length = bytes.size() + 1;
    std::unique_lock lock(queued_mutex_);
    if (writer_failed_) return;
    next_mask_key(key);
    const std::size_t header_size = frame_header(header, length, key);
    if (header_size + length <= kWsSmallFrame) {
      put({header, header_size}, nullptr, 0);
      put({&mode_byte, 1}, key, 0);
      put(bytes, key, 1);
    } else {
      const std::size_t total = header_size + length;
      WsChunk chunk = take_spare(total);
      lock.unlock();
      if (!chunk.data) chunk = WsChunk::make(std::max(total, kWsChunkBytes));
      std::uint8_t* out = chunk.data.get();
      std::memcpy(out, header, header_size);
      out[header_size] = mode_byte ^ key[0];
      mask_into(out + header_size + 1, bytes, key, 1);
      chunk.size = total;
      lock.lock();
      if (writer_failed_) return;
      queued_.push_back(std::move(chunk));
    }
    if (writer_busy_ || wake_pending_) return;
    wake_pending_ = true;
    lock.unlock();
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
      ws_.next_layer().flush();
      if (close_requested_) return request_close();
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
    {
      std::lock_guard lock(queued_mutex_);
      writer_failed_ = true;
      queued_.clear();
    }
    error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
    events_tx_.send(TransportEvent{TransportEvent::PeerLost{std::move(reason), 0}});
    settle_close();
  }

  // --- writer ---------------------------------------------------------------------

  // The header of one binary frame with the final bit set, masked with
  // `key` as a client's must be; answers its size.
  static std::size_t frame_header(std::uint8_t header[14], std::size_t length, const std::uint8_t key[4]) {
    std::size_t size = 2;
    header[0] = 0x82;
    if (length < 126) {
      header[1] = static_cast<std::uint8_t>(0x80 | length);
    } else if (length <= 0xffff) {
      header[1] = 0x80 | 126;
      header[2] = static_cast<std::uint8_t>(length >> 8);
      header[3] = static_cast<std::uint8_t>(length);
      size = 4;
    } else {
      header[1] = 0x80 | 127;
      for (int i = 0; i < 8; ++i) header[2 + i] = static_cast<std::uint8_t>(std::uint64_t(length) >> (56 - 8 * i));
      size = 10;
    }
    std::memcpy(header + size, key, 4);
    return size + 4;
  }

  // A kept piece with room for `size` bytes, or none. Called with the queue
  // locked.
  WsChunk take_spare(std::size_t size) {
    for (std::size_t i = spare_.size(); i-- > 0;) {
      if (spare_[i].capacity < size) continue;
      WsChunk chunk = std::move(spare_[i]);
      spare_.erase(spare_.begin() + static_cast<std::ptrdiff_t>(i));
      spare_bytes_ -= chunk.capacity;
      return chunk;
    }
    return {};
  }

  // Copies `bytes` onto the end of the queue, masked from key byte `phase`
  // when a key is given, into as many pieces as it takes.
  void put(std::span<const std::uint8_t> bytes, const std::uint8_t* key, std::size_t phase) {
    while (!bytes.empty()) {
      if (queued_.empty() || queued_.back().room() == 0) {
        WsChunk chunk = take_spare(kWsChunkBytes);
        queued_.push_back(chunk.data ? std::move(chunk) : WsChunk::make(kWsChunkBytes));
      }
      WsChunk& back = queued_.back();
      const std::size_t take = std::min(back.room(), bytes.size());
      std::uint8_t* out = back.data.get() + back.size;
      if (key) {
        mask_into(out, bytes.first(take), key, phase);
        phase = (phase + take) & 3;
      } else {
        std::memcpy(out, bytes.data(), take);
      }
      back.size += take;
      bytes = bytes.subspan(take);
    }
  }

  // Masks `bytes` into `out`, the first byte taking key byte `phase`; eight
  // bytes at a time where it can.
  static void mask_into(std::uint8_t* out, std::span<const std::uint8_t> bytes, const std::uint8_t* key,
                        std::size_t phase) {
    std::uint8_t turned[8];
    for (std::size_t i = 0; i < 8; ++i) turned[i] = key[(phase + i) & 3];
    std::uint64_t wide;
    std::memcpy(&wide, turned, 8);
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, bytes.data() + i, 8);
      chunk ^= wide;
      std::memcpy(out + i, &chunk, 8);
    }
    for (; i < n; ++i) out[i] = bytes[i] ^ turned[i & 7];
  }

  // Masking keys come from the system's cryptographic generator, a pool at
  // a time; a peer must not be able to predict them. Called with the queue
  // locked.
  void next_mask_key(std::uint8_t key[4]) {
    if (mask_used_ + 4 > mask_pool_.size()) {
      if (gnutls_rnd(GNUTLS_RND_NONCE, mask_pool_.data(), mask_pool_.size()) < 0) {
        std::random_device entropy;
        for (std::size_t i = 0; i < mask_pool_.size(); i += 4) {
          const std::uint32_t word = entropy();
          std::memcpy(mask_pool_.data() + i, &word, 4);
        }
      }
      mask_used_ = 0;
    }
    std::memcpy(key, mask_pool_.data() + mask_used_, 4);
    mask_used_ += 4;
  }

  void take_queued() {
    {
      std::lock_guard lock(queued_mutex_);
      wake_pending_ = false;
    }
    ws_.next_layer().flush();
  }

  // The wire asks for more before each write: the queued frames go on while
  // the link is open and its writer not stopped; after the wire failed or
  // the link ended they are dropped.
  void refill(WsChunks& waiting) {
    WsWire& wire = ws_.next_layer();
    std::lock_guard lock(queued_mutex_);
    if (wire.failed() || state_ == State::Ended) {
      writer_failed_ = true;
      queued_.clear();
    } else if (state_ == State::Open && !writer_stopped_) {
      for (auto& chunk : queued_) waiting.push_back(std::move(chunk));
      queued_.clear();
    }
    writer_busy_ = wire.writing() || !waiting.empty();
  }

  // Written pieces go back to the senders, so a busy link does not keep
  // asking the allocator for fresh memory; a few are kept, not a backlog's
  // worth.
  void recycle(WsChunks& written) {
    std::lock_guard lock(queued_mutex_);
    for (auto& chunk : written) {
      if (chunk.capacity < kWsChunkBytes || chunk.capacity > kWsKeptChunkMax) continue;
      if (spare_bytes_ + chunk.capacity > kWsSpareBytes) continue;
      chunk.size = 0;
      spare_bytes_ += chunk.capacity;
      spare_.push_back(std::move(chunk));
    }
  }

  // Whatever was queued goes out ahead of the close frame.
  void request_close() {
    close_requested_ = true;
    if (state_ != State::Open) return settle_close();
    if (writer_stopped_) return;
    ws_.next_layer().flush();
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
  websocket::stream<WsWire> ws_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  beast::flat_buffer read_buffer_;

  vexmora_core::channel::Sender<TransportEvent> events_tx_;
  vexmora_core::channel::Receiver<TransportEvent> events_rx_;
  std::atomic<bool> ended_{false};
  bool running_ = false;
  std::promise<void> thread_done_;
  std::promise<void> close_done_;

  std::mutex queued_mutex_;  // guards the eight below
  WsChunks queued_;  // whole frames, ready for the wire
  std::vector<WsChunk> spare_;
  std::size_t spare_bytes_ = 0;
  bool wake_pending_ = false;
  bool writer_busy_ = false;
  bool writer_failed_ = false;
  std::array<std::uint8_t, kWsMaskPool> mask_pool_{};
  std::size_t mask_used_ = kWsMaskPool;

  // Owned by the link's thread.
  WsTarget target_;
  State state_ = State::Connecting;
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
