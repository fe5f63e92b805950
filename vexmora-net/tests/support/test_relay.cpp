// The test relay: one thread runs the lobbies and pumps the QUIC host; the
// WebSocket side runs on an Asio context of its own and hands what it reads
// to the lobby thread through a locked queue.
// Boost 1.74's Asio uses std::exchange without including its header.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "support/test_relay.hpp"
#include "vexmora_net/quic.hpp"
#include "vexmora_net/relay_wire.hpp"
#include "vexmora_net/session.hpp"
#include "vexmora_net/wire.hpp"

namespace vexmora_net::test_support {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using M = RelayMessage;

// WebSocket connections are numbered apart from the QUIC host's peers.
constexpr std::uint64_t kWsFirstId = std::uint64_t{1} << 32;
// Links the relay keeps open, its hosts' included, below what its QUIC leg
// takes: a new link past them closes the oldest that has not said Hello to
// its host, so that links which say nothing never keep a player out.
constexpr std::size_t kRelayLinks = kQuicConnections - 16;
// Lobbies the relay holds in all, each link hosting one at a time: half its
// links stay for players, whoever holds the rest.
constexpr std::size_t kRelayLobbies = kRelayLinks / 2;
// A lobby whose host's link ended waits this long for its host to reclaim
// it, and is then freed with its players' links.
constexpr auto kLobbyKeptForHost = std::chrono::seconds(30);
// Codes a link may ask to join that name no lobby, and after them the time
// between two more: codes cannot be found by trying them.
constexpr int kFreeMisses = 4;
constexpr auto kMissPause = std::chrono::seconds(1);
// Codes are this many characters, drawn from letters and digits that do not
// look alike.
constexpr std::size_t kCodeLength = 6;
constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

struct Inbound {
  std::uint64_t conn;
  TransportEvent event;
};

class WsSide;

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket socket, std::uint64_t id, WsSide& side) : ws_(std::move(socket)), id_(id), side_(side) {}
  void start();
  void write(std::vector<std::uint8_t> frame);
  void close();

 private:
  void read();
  void write_next();

  websocket::stream<tcp::socket> ws_;
  std::uint64_t id_;
  WsSide& side_;
  beast::flat_buffer buffer_;
  std::deque<std::vector<std::uint8_t>> queue_;
  bool writing_ = false;
};

class WsSide {
 public:
  WsSide() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~WsSide() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  void push(std::uint64_t conn, TransportEvent event) {
    std::lock_guard lock(mutex_);
    inbound_.push_back({conn, std::move(event)});
  }
  std::deque<Inbound> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(inbound_, {});
  }
  void send(std::uint64_t conn, std::vector<std::uint8_t> frame) {
    asio::post(io_, [this, conn, frame = std::move(frame)]() mutable {
      if (auto it = sessions_.find(conn); it != sessions_.end()) it->second->write(std::move(frame));
    });
  }
  void drop(std::uint64_t conn) {
    asio::post(io_, [this, conn] {
      if (auto it = sessions_.find(conn); it != sessions_.end()) it->second->close();
    });
  }
  void forget(std::uint64_t conn) { sessions_.erase(conn); }
  std::optional<std::string> address(std::uint64_t conn) {
    std::lock_guard lock(mutex_);
    const auto found = addresses_.find(conn);
    if (found == addresses_.end()) return std::nullopt;
    return found->second;
  }

 private:
  void accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      const std::uint64_t id = next_id_++;
      beast::error_code unknown;
      const auto remote = socket.remote_endpoint(unknown);
      if (!unknown) {
        std::lock_guard lock(mutex_);
        addresses_[id] = remote.address().to_string();
      }
      auto session = std::make_shared<WsSession>(std::move(socket), id, *this);
      sessions_[id] = session;
      session->start();
      accept();
    });
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::map<std::uint64_t, std::shared_ptr<WsSession>> sessions_;
  std::uint64_t next_id_ = kWsFirstId;
  std::mutex mutex_;
  std::deque<Inbound> inbound_;
  std::map<std::uint64_t, std::string> addresses_;  // under the lock
};

void WsSession::start() {
  ws_.binary(true);
  ws_.async_accept([self = shared_from_this()](beast::error_code ec) {
    if (ec) {
      self->side_.forget(self->id_);
      return;
    }
    self->side_.push(self->id_, TransportEvent{TransportEvent::PeerConnected{self->id_}});
    self->read();
  });
}

void WsSession::read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t size) {
    if (ec) {
      self->side_.push(self->id_, TransportEvent{TransportEvent::PeerLost{std::nullopt, self->id_}});
      self->side_.forget(self->id_);
      return;
    }
    const auto* data = static_cast<const std::uint8_t*>(self->buffer_.data().data());
    if (size > 0) {
      self->side_.push(self->id_, TransportEvent{TransportEvent::Message{
                                      std::vector<std::uint8_t>(data + 1, data + size), self->id_,
                                      delivery_mode_from_byte(data[0])}});
    }
    self->buffer_.consume(size);
    self->read();
  });
}

void WsSession::write(std::vector<std::uint8_t> frame) {
  queue_.push_back(std::move(frame));
  if (!writing_) write_next();
}

void WsSession::write_next() {
  if (queue_.empty()) {
    writing_ = false;
    return;
  }
  writing_ = true;
  ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->queue_.pop_front();
    if (ec) {
      self->queue_.clear();
      self->writing_ = false;
      return;
    }
    self->write_next();
  });
}

void WsSession::close() {
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).close(ignored);
}

// The bounds a host holds its own links' joins to, for the players of each
// lobby: a join that comes back to an address within `kAdmissionWindow` of
// one of its players leaving is one of `kAdmissionsPerAddress`, and all its
// joins are `kHostAdmissions` in `kHostAdmissionWindow`. As on a host, a
// join counts once its link says Hello: links that join the lobby and say
// nothing would otherwise use its joins up and keep every player out.
struct JoinBounds {
  std::deque<Clock::time_point> joins;
  std::map<std::string, std::deque<Clock::time_point>> by_address;
  std::map<std::string, Clock::time_point> address_left;
};

struct Lobby {
  std::optional<std::uint64_t> host;  // absent while its host is away
  std::optional<ReclaimTicketBytes> ticket;
  std::map<PeerId, std::uint64_t> players;  // relay peer id to connection
  JoinBounds bounds;
  std::optional<Clock::time_point> host_gone_at;  // when its host's link ended
};

struct Conn {
  std::optional<std::string> hosting;  // the lobby it hosts
  std::optional<std::string> claimed;
  std::optional<ReclaimTicketBytes> proof;
  std::optional<std::string> joined;  // the lobby it plays in
  PeerId peer = 0;
  int waits = 0;
  // A link that has not opened a lobby or said Hello to its host by then is
  // closed, as a host closes its own.
  std::optional<Clock::time_point> hello_by;
  std::optional<std::string> address;
  bool said_hello = false;  // its join counted in its lobby's bounds
  std::uint64_t opened = 0;  // order of connection: lower is older
  bool closing = false;      // closed by the relay, its loss not yet seen
  int misses = 0;            // codes it asked for that named no lobby
  Clock::time_point next_try{};  // once past its free misses, its next try
};


class Relay final : public TestRelay {
 public:
  Relay(TestRelayOptions options, std::unique_ptr<QuicServer> quic)
      : options_(std::move(options)), quic_(std::move(quic)) {
    thread_ = std::thread([this] { run(); });
  }
  ~Relay() override {
    stop_ = true;
    thread_.join();
  }
  std::uint16_t quic_port() const override { return quic_->local_port(); }
  std::uint16_t ws_port() const override { return ws_.port(); }
  std::vector<std::string> take_log() override {
    std::lock_guard lock(log_mutex_);
    return std::exchange(log_, {});
  }

 private:
  void run() {
    while (!stop_) {
      for (auto& e : quic_->poll_events()) handle(peer_of(e), std::move(e));
      for (auto& in : ws_.take()) handle(in.conn, std::move(in.event));
      close_silent_links();
      free_abandoned_lobbies();
      if (drop_at_ && Clock::now() >= drop_at_->first) {
        log("dropped the host of " + conns_[drop_at_->second].hosting.value_or("?"));
        drop(drop_at_->second);
        drop_at_.reset();
      }
      // Short naps keep a forwarded message's delay well under a tick.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  static std::uint64_t peer_of(const TransportEvent& e) {
    return std::visit([](const auto& k) { return k.peer; }, e.kind);
  }

  void log(std::string line) {
    std::lock_guard lock(log_mutex_);
    log_.push_back(std::move(line));
  }

  void send(std::uint64_t conn, const M& message, DeliveryMode mode = DeliveryMode::Reliable) {
    const auto bytes = encode_relay_message(message);
    if (conn < kWsFirstId) {
      quic_->send(conn, mode, bytes);
      return;
    }
    std::vector<std::uint8_t> frame{static_cast<std::uint8_t>(mode)};
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    ws_.send(conn, std::move(frame));
  }

  void drop(std::uint64_t conn) {
    if (auto it = conns_.find(conn); it != conns_.end()) it->second.closing = true;
    if (conn < kWsFirstId) {
      quic_->kick(conn);
    } else {
      ws_.drop(conn);
    }
  }

  void close_silent_links() {
    const auto now = Clock::now();
    for (auto& [id, conn] : conns_)
      if (conn.hello_by && *conn.hello_by <= now) {
        conn.hello_by.reset();
        log("closed a link that said no Hello");
        drop(id);
      }
  }

  void free_abandoned_lobbies() {
    const auto now = Clock::now();
    for (auto at = lobbies_.begin(); at != lobbies_.end();) {
      Lobby& lobby = at->second;
      if (lobby.host || !lobby.host_gone_at || now - *lobby.host_gone_at < kLobbyKeptForHost) {
        ++at;
        continue;
      }
      for (const auto& [peer, link] : lobby.players) {
        if (auto conn = conns_.find(link); conn != conns_.end()) conn->second.joined.reset();
        drop(link);
      }
      log("lobby " + at->first + " freed");
      at = lobbies_.erase(at);
    }
  }

  void handle(std::uint64_t id, TransportEvent event) {
    if (std::holds_alternative<TransportEvent::PeerConnected>(event.kind)) {
      // Links the relay already closed hold no room. The one that makes
      // room is the oldest still silent, by the order links came: a
      // player's link that just came and has yet to say Hello is the
      // newest, and links opened again after it close before it does.
      std::size_t open_links = 0;
      Conn* oldest = nullptr;
      std::uint64_t oldest_id = 0;
      for (auto& [other, conn] : conns_) {
        if (conn.closing) continue;
        ++open_links;
        if (conn.hello_by && (!oldest || conn.opened < oldest->opened)) {
          oldest = &conn;
          oldest_id = other;
        }
      }
      if (open_links >= kRelayLinks && oldest) {
        oldest->hello_by.reset();
        log("closed a silent link to make room");
        drop(oldest_id);
      }
      Conn& conn = conns_[id];
      conn.opened = ++links_opened_;
      conn.hello_by = Clock::now() + kHelloTimeout;
      conn.address = id < kWsFirstId ? quic_->peer_address(id) : ws_.address(id);
    } else if (std::holds_alternative<TransportEvent::PeerLost>(event.kind)) {
      lost(id);
    } else if (auto* m = std::get_if<TransportEvent::Message>(&event.kind)) {
      if (auto message = decode_relay_message(m->bytes)) receive(id, m->mode, std::move(*message));
    }
  }

  void lost(std::uint64_t id) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    Conn conn = std::move(it->second);
    conns_.erase(it);
    if (conn.hosting) {
      if (auto lobby = lobbies_.find(*conn.hosting); lobby != lobbies_.end() && lobby->second.host == id) {
        lobby->second.host.reset();
        lobby->second.host_gone_at = Clock::now();
        log("host of " + *conn.hosting + " lost");
      }
    }
    if (conn.joined) {
      auto lobby = lobbies_.find(*conn.joined);
      if (lobby == lobbies_.end()) return;
      lobby->second.players.erase(conn.peer);
      if (conn.address && conn.said_hello) lobby->second.bounds.address_left[*conn.address] = Clock::now();
      log("peer " + std::to_string(conn.peer) + " left " + *conn.joined);
      if (lobby->second.host) send(*lobby->second.host, M{M::PeerDeparted{conn.peer}});
    }
  }

  std::string next_code() {
    if (next_code_ < options_.codes.size()) return options_.codes[next_code_++];
    // Drawn from the system's random source: a code says nothing of the
    // next.
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, kCodeAlphabet.size() - 1);
    for (;;) {
      std::string code;
      for (std::size_t k = 0; k < kCodeLength; ++k) code += kCodeAlphabet[pick(source)];
      if (!lobbies_.contains(code)) return code;
    }
  }

  void open(std::uint64_t id, Conn& conn) {
    if (options_.refuse) {
      conn.hello_by.reset();
      send(id, M{M::RelayError{*options_.refuse}});
      log("refused a lobby: " + *options_.refuse);
      return;
    }
    // One lobby a link: asking again gets the one it has.
    if (conn.hosting) {
      if (auto held = lobbies_.find(*conn.hosting); held != lobbies_.end() && held->second.host == id) {
        send(id, M{M::LobbyOpened{*conn.hosting}});
        return;
      }
    }
    std::string code;
    bool reclaimed = false;
    if (conn.claimed) {
      auto lobby = lobbies_.find(*conn.claimed);
      reclaimed = lobby != lobbies_.end() && !lobby->second.host && lobby->second.ticket && conn.proof &&
                  *lobby->second.ticket == *conn.proof;
      if (reclaimed) code = *conn.claimed;
    }
    if (!reclaimed && lobbies_.size() >= kRelayLobbies) {
      // A link refused stays as silent as it was, and closes as one does.
      send(id, M{M::RelayError{"the relay holds " + std::to_string(kRelayLobbies) + " lobbies; try again later"}});
      log("refused a lobby: full");
      return;
    }
    conn.hello_by.reset();
    if (!reclaimed) code = next_code();
    Lobby& lobby = lobbies_[code];
    lobby.host = id;
    lobby.host_gone_at.reset();
    conn.hosting = code;
    // Logged before the answer goes out: a host that has its code finds it
    // in the log, with no race against this thread.
    log("lobby " + code + (reclaimed ? " reclaimed" : " opened"));
    send(id, M{M::LobbyOpened{code}});
    if (options_.ticket) {
      ReclaimTicketBytes ticket;
      for (auto& b : ticket) b = static_cast<std::uint8_t>(random_());
      lobby.ticket = ticket;
      send(id, M{M::ReclaimTicket{code, ticket}});
    }
    if (options_.notice) send(id, M{M::Notice{*options_.notice}});
    if (options_.drop_host_after_ms && !dropped_once_) {
      dropped_once_ = true;
      drop_at_ = {Clock::now() + std::chrono::milliseconds(*options_.drop_host_after_ms), id};
    }
  }

  void join(std::uint64_t id, Conn& conn, const std::string& code) {
    if (conn.waits < options_.join_wait) {
      ++conn.waits;
      send(id, M{M::JoinWait{"the host of " + code + " is not ready (" + std::to_string(conn.waits) + " of " +
                             std::to_string(options_.join_wait) + ")"}});
      log("join " + code + " held back");
      return;
    }
    // Past its free misses a link tries one code a second; tries between
    // are not looked up.
    const auto now = Clock::now();
    if (conn.misses >= kFreeMisses && now < conn.next_try) {
      send(id, M{M::RelayError{"too many lobby codes tried on this link; wait a second"}});
      return;
    }
    auto lobby = lobbies_.find(code);
    if (lobby == lobbies_.end() || !lobby->second.host) {
      if (++conn.misses >= kFreeMisses) conn.next_try = now + kMissPause;
      send(id, M{M::RelayError{"no lobby " + code}});
      log("join " + code + " refused");
      return;
    }
    if (conn.joined) return;
    conn.joined = code;
    conn.peer = ++next_peer_;
    lobby->second.players[conn.peer] = id;
    send(id, M{M::Joined{}});
    send(*lobby->second.host, M{M::PeerArrived{conn.peer}});
    log("peer " + std::to_string(conn.peer) + " joined " + code);
  }

  static std::optional<std::string> join_refusal(JoinBounds& bounds, const std::optional<std::string>& address) {
    const auto now = Clock::now();
    while (!bounds.joins.empty() && now - bounds.joins.front() >= kHostAdmissionWindow) bounds.joins.pop_front();
    if (bounds.joins.size() >= kHostAdmissions)
      return "the lobby has taken " + std::to_string(kHostAdmissions) + " joins in the last " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kHostAdmissionWindow).count()) +
             " s; try again in a few seconds";
    if (address) {
      std::deque<Clock::time_point>& times = bounds.by_address[*address];
      while (!times.empty() && now - times.front() >= kAdmissionWindow) times.pop_front();
      const auto left = bounds.address_left.find(*address);
      const bool comes_back = left != bounds.address_left.end() && now - left->second < kAdmissionWindow;
      if (comes_back && times.size() >= kAdmissionsPerAddress)
        return "this address has joined " + std::to_string(kAdmissionsPerAddress) + " times in the last " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kAdmissionWindow).count()) +
               " s; try again later";
      times.push_back(now);
    }
    bounds.joins.push_back(now);
    return std::nullopt;
  }

  void receive(std::uint64_t id, DeliveryMode carrier, M message) {
    Conn& conn = conns_[id];
    if (auto* c = std::get_if<M::Credential>(&message.kind)) {
      log("credential of " + std::to_string(c->text.size()) + " bytes");
    } else if (auto* r = std::get_if<M::ReclaimCode>(&message.kind)) {
      conn.claimed = r->code;
      log("asked for " + r->code);
    } else if (auto* p = std::get_if<M::ReclaimProof>(&message.kind)) {
      conn.proof = p->ticket;
    } else if (auto* g = std::get_if<M::OpenGameLobby>(&message.kind)) {
      log("game " + g->game + (g->extra ? " " + *g->extra : std::string()) +
          (options_.ignore_game_lobby ? " ignored" : ""));
      if (options_.ignore_game_lobby) conn.hello_by.reset();
      else open(id, conn);
    } else if (std::holds_alternative<M::OpenLobby>(message.kind)) {
      open(id, conn);
    } else if (std::holds_alternative<M::Dedicated>(message.kind)) {
      log("dedicated host");
    } else if (auto* j = std::get_if<M::Join>(&message.kind)) {
      join(id, conn, j->code);
    } else if (auto* to = std::get_if<M::ToPeer>(&message.kind)) {
      if (!conn.hosting) return;
      auto lobby = lobbies_.find(*conn.hosting);
      if (lobby == lobbies_.end()) return;
      auto player = lobby->second.players.find(to->peer);
      if (player == lobby->second.players.end()) return;
      send(player->second, M{M::FromHost{to->mode, to->seq, std::move(to->payload)}}, carrier);
    } else if (auto* gone = std::get_if<M::PeerDeparted>(&message.kind)) {
      // Its host closed this player's link (a kick, a refusal, a timeout):
      // it ends here too.
      if (!conn.hosting) return;
      auto lobby = lobbies_.find(*conn.hosting);
      if (lobby == lobbies_.end()) return;
      auto player = lobby->second.players.find(gone->peer);
      if (player == lobby->second.players.end()) return;
      log("host closed peer " + std::to_string(gone->peer));
      drop(player->second);
    } else if (auto* up = std::get_if<M::ToHost>(&message.kind)) {
      if (!conn.joined) return;
      auto lobby = lobbies_.find(*conn.joined);
      if (lobby == lobbies_.end() || !lobby->second.host) return;
      if (!conn.said_hello) {
        const auto said = decode_wire_message(up->payload);
        if (said && std::holds_alternative<wire::Hello>(said->kind)) {
          conn.hello_by.reset();
          if (const auto refusal = join_refusal(lobby->second.bounds, conn.address)) {
            send(id, M{M::RelayError{*refusal}});
            log("join " + *conn.joined + " refused: " + *refusal);
            drop(id);
            return;
          }
          conn.said_hello = true;
        }
      }
      send(*lobby->second.host, M{M::FromPeer{conn.peer, up->mode, up->seq, std::move(up->payload)}}, carrier);
    }
  }

  TestRelayOptions options_;
  std::unique_ptr<QuicServer> quic_;
  WsSide ws_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex log_mutex_;
  std::vector<std::string> log_;

  // Owned by the lobby thread.
  std::map<std::uint64_t, Conn> conns_;
  std::map<std::string, Lobby> lobbies_;
  std::size_t next_code_ = 0;
  PeerId next_peer_ = 0;
  bool dropped_once_ = false;
  std::uint64_t links_opened_ = 0;
  std::optional<std::pair<Clock::time_point, std::uint64_t>> drop_at_;
  std::mt19937 random_{std::random_device{}()};
};

}  // namespace

vexmora_core::Result<std::unique_ptr<TestRelay>> start_test_relay(TestRelayOptions options) {
  auto quic = host_quic(options.quic_port);
  if (!quic) return std::unexpected(quic.error());
  return std::unique_ptr<TestRelay>(std::make_unique<Relay>(std::move(options), std::move(*quic)));
}

}  // namespace vexmora_net::test_support
