// The WebSocket link against a Beast server on 127.0.0.1 that each test
// scripts from the server's side.
// Boost 1.74's Asio uses std::exchange without including its header.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/event_wait.hpp"
#include "vexmora_net/ws.hpp"

namespace vexmora_net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using test_support::EventList;
using test_support::has_event;
using test_support::poll_until;
using Bytes = std::vector<std::uint8_t>;
using WsStream = websocket::stream<tcp::socket>;

// Accepts one connection, records its request, and runs `script` on the
// accepted stream on a thread of its own.
class ScriptedWsServer {
 public:
  // Port 0 lets the system pick a free one. The acceptor is bound and listening once built, so
  // port() is valid at once and a client may connect before run() gets to accept.
  ScriptedWsServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
  ~ScriptedWsServer() {
    // A std::thread destroyed while joinable ends the process. The wait lasts until the script
    // returns, so a script must end by itself or when its client closes.
    if (thread_.joinable()) thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // Call it once per server: assigning over a thread that has not been joined would end the
  // process.
  void run(std::function<void(WsStream&)> script) {
    thread_ = std::thread([this, script = std::move(script)] {
      try {
        tcp::socket socket(io_);
        acceptor_.accept(socket);
        beast::flat_buffer buffer;
        beast::http::request<beast::http::string_body> request;
        // The request is read by hand and then passed to ws.accept, which answers it without
        // reading another. That is how the request line and host can be recorded.
        beast::http::read(socket, buffer, request);
        {
          std::lock_guard lock(mutex_);
          request_line_ = std::string(request.method_string()) + " " + std::string(request.target()) + " HTTP/1.1";
          host_ = std::string(request[beast::http::field::host]);
        }
        WsStream ws(std::move(socket));
        ws.accept(request);
        // Beast sends text frames unless told otherwise.
        ws.binary(true);
        script(ws);
      } catch (const std::exception& e) {
        // An exception leaving the thread's function would end the process, so its text is kept
        // here and the tests compare it with an empty string.
        std::lock_guard lock(mutex_);
        failure_ = e.what();
      }
    });
  }

  // Waiting here, before the checks, lets a test read what its script wrote into captured
  // variables without a lock.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::string request_line() {
    std::lock_guard lock(mutex_);
    return request_line_;
  }
  std::string host() {
    std::lock_guard lock(mutex_);
    return host_;
  }
  std::string failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::string request_line_, host_, failure_;
};

std::unique_ptr<Transport> open_ws(const std::string& url, const WsClientOptions& options = {}) {
  // A link in hand does not mean a connection: a server that cannot be reached shows up later as a
  // PeerLost event. An error here is a failure to start, for which callers get a null pointer to
  // assert on.
  auto link = spawn_ws_client(url, options);
  EXPECT_TRUE(link) << (link ? "" : link.error().message);
  return link ? std::move(*link) : nullptr;
}

// Reads one message and answers its bytes, failing on anything but binary.
Bytes read_binary(WsStream& ws) {
  beast::flat_buffer buffer;
  ws.read(buffer);
  // Thrown on the server's thread, where run() turns it into failure().
  if (!ws.got_binary()) throw std::runtime_error("a text frame");
  const auto* data = static_cast<const std::uint8_t*>(buffer.data().data());
  return Bytes(data, data + buffer.size());
}

// Linux lists one directory per thread here, and its `comm` file holds the name cut to 15
// characters.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST(WsLink, UnreachableServerGivesOneLossNamingTheUrl) {
  std::uint16_t closed_port;
  {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // The probe is closed at the end of this block, so the port was free a moment ago and nothing
    // listens on it when the client tries.
    closed_port = probe.local_endpoint().port();
  }
  WsClientOptions no_address;
  // Answers with a default Result, which the link is expected to report as a name without any
  // address.
  no_address.resolve = [](const std::string&) { return vexmora_core::Result<std::vector<std::string>>{}; };
  struct Case {
    std::string url;
    WsClientOptions options;
    std::string reason_prefix;  // followed by the system's text, or the whole reason
  } cases[] = {
      {"ws://127.0.0.1:" + std::to_string(closed_port) + "/", {},
       "could not reach ws://127.0.0.1:" + std::to_string(closed_port) + "/: "},
      {"ws://relay.invalid:7789/", no_address,
       "could not reach ws://relay.invalid:7789/: could not resolve to any address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto link = open_ws(c.url, c.options);
    ASSERT_TRUE(link);
    EventList seen;
    ASSERT_TRUE(poll_until(*link, seen, has_event<TransportEvent::PeerLost>()));
    // Gives a second loss, or any other late event, time to show up before the count of one is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto& e : link->poll_events()) seen.push_back(std::move(e));
    ASSERT_EQ(seen.size(), 1u);
    const auto& lost = std::get<TransportEvent::PeerLost>(seen[0].kind);
    ASSERT_TRUE(lost.reason);
    EXPECT_TRUE(lost.reason->starts_with(c.reason_prefix)) << *lost.reason;
    // A prefix ending in a colon is followed by the system's own words, which differ between
    // systems, so just their presence is checked.
    if (c.reason_prefix.ends_with(": ")) {
      EXPECT_GT(lost.reason->size(), c.reason_prefix.size());
    } else {
      EXPECT_EQ(*lost.reason, c.reason_prefix);
    }
    EXPECT_EQ(link->rtt(0), LinkStats{});
  }
}

TEST(WsLink, ARefusedThreadIsTheOnlyFailureToStart) {
  auto previous = vexmora_core::channel::set_thread_starter(
      [](std::string_view, std::size_t, std::function<void()>) -> vexmora_core::Status {
        return vexmora_core::fail("Resource temporarily unavailable (os error 11)");
      });
  auto link = spawn_ws_client("ws://127.0.0.1:1/");
  // Put back before the assertions: a failed ASSERT_FALSE returns at once and would leave the
  // refusing starter in place for later tests.
  vexmora_core::channel::set_thread_starter(std::move(previous));
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message,
            "could not start the vexmora-ws-client runtime: Resource temporarily unavailable (os error 11)");
}

TEST(WsLink, SendsBeforeTheHandshakeArriveAfterItInOrder) {
  struct Case {
    std::string url_tail;  // after "ws://"
    std::string target;
  } cases[] = {{"ws://127.0.0.1:%", "/"}, {"127.0.0.1:%/AB12", "/AB12"}};
  for (const auto& c : cases) {
    ScriptedWsServer server;
    std::string url = "ws://" + c.url_tail;
    url.replace(url.find('%'), 1, std::to_string(server.port()));
    SCOPED_TRACE(url);
    std::vector<Bytes> frames;
    server.run([&](WsStream& ws) {
      for (int i = 0; i < 3; ++i) frames.push_back(read_binary(ws));
      // Written after all three frames have been read, so a client that sees this message knows
      // that its own have arrived.
      ws.write(asio::buffer(Bytes{0, 42}));
      beast::flat_buffer rest;
      beast::error_code ec;
      // The error code form is used because the close is the expected end; the throwing form would
      // record it as a failure.
      ws.read(rest, ec);  // the client's close
    });
    auto link = open_ws(url);
    ASSERT_TRUE(link);
    link->send(5, DeliveryMode::Reliable, Bytes{1, 2, 3});
    link->send(0, DeliveryMode::Sequenced, Bytes{});
    link->send(0, DeliveryMode::Unreliable, Bytes{9});
    EventList seen;
    ASSERT_TRUE(poll_until(*link, seen, has_event<TransportEvent::Message>()));
    EXPECT_EQ(seen[0], TransportEvent{TransportEvent::PeerConnected{0}});
    EXPECT_EQ(seen.back(), (TransportEvent{TransportEvent::Message{{42}, 0, DeliveryMode::Reliable}}));
    const auto names = thread_names();
    // The 15 characters that remain of vexmora-ws-client. The names are taken while the link is
    // still open, as its thread must be running to be listed.
    EXPECT_NE(std::find(names.begin(), names.end(), "vexmora-ws-clie"), names.end());
    // Must come before the join: the script sits in its last read until the client closes.
    link.reset();
    server.join();
    EXPECT_EQ(server.failure(), "");
    EXPECT_EQ(server.request_line(), "GET " + c.target + " HTTP/1.1");
    EXPECT_EQ(server.host(), "127.0.0.1:" + std::to_string(server.port()));
    // Each frame starts with its mode: 0 Reliable, 1 Unreliable, 2 Sequenced. The empty message is
    // sent as that byte alone, and the peer number 5 of the first send leaves no trace.
    EXPECT_EQ(frames, (std::vector<Bytes>{{0, 1, 2, 3}, {2}, {1, 9}}));
  }
}

TEST(WsLink, ReceivedFramesMapTheirModeByteAndCloseEndsWithoutReason) {
  ScriptedWsServer server;
  std::atomic<bool> pong{false};
  server.run([&](WsStream& ws) {
    // Beast calls this from inside a read, so the pong is noticed while the script waits for the
    // client's answer.
    ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) pong = true;
    });
    ws.write(asio::buffer(Bytes{7, 1, 2}));
    ws.write(asio::buffer(Bytes{0}));
    ws.write(asio::buffer(Bytes{}));
    ws.text(true);
    ws.write(asio::buffer(std::string("\x02 text")));
    ws.binary(true);
    ws.ping("are you there");
    ws.write(asio::buffer(Bytes{2, 9}));
    // The pong comes before the client's answer to the last frame.
    if (read_binary(ws) != Bytes{0, 5}) throw std::runtime_error("not the client's answer");
    ws.close(websocket::close_code::normal);
  });
  auto link = open_ws("ws://127.0.0.1:" + std::to_string(server.port()));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->rtt(0), LinkStats{});
  EventList seen;
  // The third message is the last frame the script writes before it waits, so the answer is sent
  // with everything else already received.
  ASSERT_TRUE(poll_until(*link, seen, has_event<TransportEvent::Message>(3)));
  link->send(0, DeliveryMode::Reliable, Bytes{5});
  ASSERT_TRUE(poll_until(*link, seen, has_event<TransportEvent::PeerLost>()));
  server.join();
  EXPECT_EQ(server.failure(), "");
  EXPECT_TRUE(pong);
  using E = TransportEvent;
  // Mode byte 7 comes out as Unreliable. The empty frame and the text frame yield no event and do
  // not end the link, and a normal close is a loss without a reason.
  EXPECT_EQ(seen, (EventList{E{E::PeerConnected{0}}, E{E::Message{{1, 2}, 0, DeliveryMode::Unreliable}},
                             E{E::Message{{}, 0, DeliveryMode::Reliable}}, E{E::Message{{9}, 0, DeliveryMode::Sequenced}},
                             E{E::PeerLost{std::nullopt, 0}}}));
  // Gone quietly: sends vanish and nothing more is reported.
  link->send(0, DeliveryMode::Reliable, Bytes{1});
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(link->poll_events().empty());
  EXPECT_EQ(link->rtt(0), LinkStats{});
  EXPECT_EQ(link->take_wait_text(), std::nullopt);
  EXPECT_EQ(link->lobby_code(), std::nullopt);
}

// Every length form of a frame header, frames bigger than the pieces the
// link builds its stream in, and a long run of small frames, all queued
// before the handshake: each arrives whole and in order, the pong the server
// asked for in the middle lands between frames, and the close comes after
// the last of them.
TEST(WsLink, ABurstOfEverySizeArrivesWholeInOrderWithThePongBetweenFrames) {
  // One mode byte is added to each, so 124 and 125 become 125 and 126, the edge between the short
  // and the 16-bit length, and 65534 and 65535 become 65535 and 65536, the edge to the 64-bit one.
  std::vector<std::size_t> sizes = {0, 124, 125, 4090, 4095, 65534, 65535, 300000};
  for (int i = 0; i < 2000; ++i) sizes.push_back(1000);
  for (std::size_t n : {0, 124, 125, 4090, 4095, 65534, 65535, 300000}) sizes.push_back(n);
  auto message = [](std::size_t i, std::size_t size) {
    Bytes bytes(size);
    // The bytes depend on the message's number as well as the position, so swapped or shifted data
    // shows. With the mode byte in front, equal sizes repeat their content only every 768
    // messages.
    for (std::size_t j = 0; j < size; ++j) bytes[j] = static_cast<std::uint8_t>(i * 31 + j * 7);
    return bytes;
  };
  ScriptedWsServer server;
  std::atomic<bool> pong{false}, all_read{false};
  std::atomic<std::size_t> wrong{0};
  beast::error_code end;
  server.run([&](WsStream& ws) {
    // Leaves room for the largest frame, 300001 bytes with its mode byte.
    ws.read_message_max(1 << 20);
    ws.control_callback([&](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::pong) pong = true;
    });
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      Bytes got = read_binary(ws);
      Bytes want = message(i, sizes[i]);
      want.insert(want.begin(), static_cast<std::uint8_t>(i % 3));
      // Counted, not thrown, so one bad frame does not hide how the rest arrived.
      if (got != want) ++wrong;
      if (i == 0) ws.ping("mid-burst");
    }
    all_read = true;
    beast::flat_buffer rest;
    ws.read(rest, end);
  });
  auto link = open_ws("ws://127.0.0.1:" + std::to_string(server.port()) + "/");
  ASSERT_TRUE(link);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    link->send(0, static_cast<DeliveryMode>(i % 3), message(i, sizes[i]));
  }
  // Gives up after 30 seconds or as soon as the script fails, so a frame that never comes cannot
  // hang the test here.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !all_read && server.failure().empty() && std::chrono::steady_clock::now() < deadline;) {
    link->poll_events();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  link.reset();
  server.join();
  EXPECT_EQ(server.failure(), "");
  EXPECT_TRUE(all_read);
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(pong);
  // Beast gives this code after a proper close handshake; a connection that was merely dropped
  // would end the read with another error.
  EXPECT_EQ(end, beast::error_code(websocket::error::closed)) << end.message();
}

TEST(WsLink, MessageOverTheLimitEndsTheLinkWithTheLayersText) {
  ScriptedWsServer server;
  server.run([&](WsStream& ws) {
    // Exactly at the limit and filled with 2, so its first byte reads as Sequenced and one byte
    // less than the limit is left as the message. The next frame is a single byte over.
    ws.write(asio::buffer(Bytes(kWsReadMessageMax, 2)));
    ws.write(asio::buffer(Bytes(kWsReadMessageMax + 1, 0)));
    beast::flat_buffer rest;
    beast::error_code ec;
    ws.read(rest, ec);
  });
  auto link = open_ws("ws://127.0.0.1:" + std::to_string(server.port()) + "/");
  ASSERT_TRUE(link);
  EventList seen;
  ASSERT_TRUE(poll_until(*link, seen, has_event<TransportEvent::PeerLost>()));
  // The connection, the message at the limit and the loss: the oversized message itself is not
  // delivered.
  ASSERT_EQ(seen.size(), 3u);
  const auto& first = std::get<TransportEvent::Message>(seen[1].kind);
  EXPECT_EQ(first.bytes.size(), kWsReadMessageMax - 1);
  EXPECT_EQ(first.mode, DeliveryMode::Sequenced);
  // The expected words are asked of Beast, so they need not be spelled out here.
  const std::string limit_text = beast::error_code(websocket::error::message_too_big).message();
  EXPECT_EQ(std::get<TransportEvent::PeerLost>(seen[2].kind).reason, limit_text);
  link.reset();
  server.join();
}

}  // namespace
}  // namespace vexmora_net
