// The WebSocket link and the relay links on 127.0.0.1: 64 MiB into a Beast
// sink through the WebSocket link in 64 KiB and in 1 KiB messages, against
// a bare synchronous Beast client writing the same frames to the same sink in
// the same run (the throughput ratio is printed), and round trips per second
// between a relay host and a player through the test relay.
// Boost 1.74's Asio uses std::exchange without including its header.
#include <utility>

#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/test_relay.hpp"
#include "vexmora_net/relay.hpp"
#include "vexmora_net/relay_client.hpp"
#include "vexmora_net/ws.hpp"
#include "vx_bench/ratios.hpp"

namespace vexmora_net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Both bulk cases write to one sink, a WebSocket server on threads of this process, and wait for
// its byte count to grow by what they sent. The count is shared and keeps growing, so each
// iteration notes it after connecting and before its first message, and runs must follow one
// another. Each frame carries one byte more than its message, which the sink counts too. The
// round-trip case leaves the sink alone and drives a host and a player from one thread.
constexpr std::size_t kTotal = 64u << 20;

// Accepts any number of connections and counts the bytes of every message.
// Its readers are shut down and joined before it goes, so none outlives the
// context their sockets belong to.
class BeastSink {
 public:
  BeastSink() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    // Started in the constructor's body because the flag, counter, mutex and lists it uses are
    // declared after accept_thread_; in the initialiser list it could run before they exist.
    accept_thread_ = std::thread([this] {
      while (true) {
        tcp::socket socket(io_);
        beast::error_code ec;
        acceptor_.accept(socket, ec);
        // The destructor's own connection comes through here too; stop_ is already set by then, so
        // it ends the loop without getting a reader.
        if (ec || stop_) return;
        std::lock_guard lock(readers_mutex_);
        // The descriptor is noted before the socket moves into the reader's thread, as the
        // destructor needs it to interrupt a blocked read.
        open_.push_back(socket.native_handle());
        readers_.emplace_back([this, s = std::move(socket)]() mutable {
          websocket::stream<tcp::socket> ws(std::move(s));
          ws.read_message_max(2u << 20);
          beast::error_code e;
          ws.accept(e);
          beast::flat_buffer buffer;
          while (!e) {
            const std::size_t n = ws.read(buffer, e);
            // read appends to the buffer, so each message is dropped once counted; otherwise the
            // buffer would grow with the whole transfer.
            buffer.consume(n);
            received_ += n;
          }
        });
      }
    });
  }
  ~BeastSink() {
    // The order matters. stop_ is set before the connection that wakes the blocking accept; the
    // accept thread is joined next, so that no reader is added while the lists are walked;
    // shutdown then makes blocked reads return, without which the joins would wait for clients to
    // leave.
    stop_ = true;
    beast::error_code ignored;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ignored);
    accept_thread_.join();
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    for (auto& reader : readers_) reader.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::atomic<std::size_t>& received() { return received_; }

  // total is an absolute count, not an increase: pass the count noted at the start plus the
  // expected bytes. False means 60 seconds were not enough.
  bool wait_for(std::size_t total) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (received_ < total) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread accept_thread_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> received_{0};
  std::mutex readers_mutex_;
  std::vector<int> open_;
  std::vector<std::thread> readers_;
};

BeastSink& sink() {
  static BeastSink instance;
  return instance;
}

void BM_WsLink64MiB(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> message(size, 0x5a);
  for (auto _ : state) {
    auto link = spawn_ws_client("ws://127.0.0.1:" + std::to_string(sink().port()) + "/");
    if (!link) return state.SkipWithError("no link");
    bool up = false;
    for (auto deadline = Clock::now() + std::chrono::seconds(10); !up && Clock::now() < deadline;) {
      for (auto& e : (*link)->poll_events()) up = std::holds_alternative<TransportEvent::PeerConnected>(e.kind);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!up) return state.SkipWithError("not connected");
    const std::size_t start = sink().received();
    const std::size_t frames = kTotal / size;
    const auto started = Clock::now();
    for (std::size_t i = 0; i < frames; ++i) (*link)->send(0, DeliveryMode::Reliable, message);
    // With 64 KiB messages this waits for 1024 x 65,537 = 67,109,888 more bytes, with 1 KiB ones
    // for 65,536 x 1025 = 67,174,400. The clock stops when the sink has read them, not when send
    // returns.
    if (!sink().wait_for(start + frames * (size + 1))) return state.SkipWithError("stalled");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_WsLink64MiB)->Arg(65536)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The same frames (mode byte and message) written one by one by a plain
// synchronous Beast client.
void BM_BareBeastClient64MiB(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> frame(size + 1, 0x5a);
  frame[0] = 0;
  for (auto _ : state) {
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    beast::error_code ec;
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), sink().port()), ec);
    const std::string host = "127.0.0.1:" + std::to_string(sink().port());
    if (!ec) ws.handshake(host, "/", ec);
    if (ec) return state.SkipWithError("no connection");
    ws.binary(true);
    // Each message goes out as one frame, and the write buffer is larger than the 65,537 bytes of
    // the longest, so the masking a client must do is done in one piece.
    ws.auto_fragment(false);
    ws.write_buffer_bytes(131072);
    const std::size_t start = sink().received();
    const std::size_t frames = kTotal / size;
    const auto started = Clock::now();
    for (std::size_t i = 0; i < frames && !ec; ++i) ws.write(asio::buffer(frame), ec);
    if (ec || !sink().wait_for(start + frames * (size + 1))) return state.SkipWithError("stalled");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    ws.close(websocket::close_code::normal, ec);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_BareBeastClient64MiB)->Arg(65536)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// One reliable 16-byte message from a player to a relay host and back, as
// fast as both sides poll.
void BM_RelayRoundTrips(benchmark::State& state) {
  auto relay = test_support::start_test_relay({});
  if (!relay) return state.SkipWithError("no relay");
  const std::string address = "127.0.0.1:" + std::to_string((*relay)->quic_port());
  auto opened = open_relay_lobby_host(address);
  if (!opened) return state.SkipWithError(opened.error().message.c_str());
  auto client = connect_relay_client(address, opened->code);
  if (!client) return state.SkipWithError("no client");
  auto& host = *opened->transport;
  bool joined = false;
  for (auto deadline = Clock::now() + std::chrono::seconds(10); !joined && Clock::now() < deadline;) {
    for (auto& e : (*client)->poll_events()) joined = std::holds_alternative<TransportEvent::PeerConnected>(e.kind);
    host.poll_events();
  }
  if (!joined) return state.SkipWithError("not joined");
  const std::vector<std::uint8_t> ping(16, 7);
  std::int64_t trips = 0;
  for (auto _ : state) {
    (*client)->send(0, DeliveryMode::Reliable, ping);
    bool back = false;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // One thread plays both sides, so each pass lets the host echo what has come, to its sender
    // and in the same mode, before looking at the player for the answer.
    while (!back && Clock::now() < deadline) {
      for (auto& e : host.poll_events())
        if (auto* m = std::get_if<TransportEvent::Message>(&e.kind)) host.send(m->peer, m->mode, m->bytes);
      for (auto& e : (*client)->poll_events()) back = back || std::holds_alternative<TransportEvent::Message>(e.kind);
      if (!back) std::this_thread::yield();
    }
    if (!back) return state.SkipWithError("no echo");
    ++trips;
  }
  // kIsRate divides by the elapsed time, which UseRealTime makes wall time: 20,000 trips in 2 s
  // show as 10,000.
  state.counters["round_trips_per_second"] = benchmark::Counter(static_cast<double>(trips), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RelayRoundTrips)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace vexmora_net

int main(int argc, char** argv) {
  using vx_bench::Ratio;
  // Pairs runs of equal message size, by names that must keep matching the registered Arg values.
  // The figures compared are rates, so higher is better; the round trips have no anchor.
  return vx_bench::run_with_ratios(
      argc, argv,
      {Ratio{"BM_WsLink64MiB/65536", "BM_BareBeastClient64MiB/65536",
             "64 MiB in 64 KiB messages, throughput vs a bare Beast client", "at least 0.70", true, "bytes_per_second"},
       Ratio{"BM_WsLink64MiB/1024", "BM_BareBeastClient64MiB/1024",
             "64 MiB in 1 KiB messages, throughput vs a bare Beast client", "at least 0.70", true, "bytes_per_second"}});
}
