#pragma once
// A stand-in for the connections a relay link opens: every connection is a
// record of what the link sent on it and a queue of what the test has it
// receive, and the clock and the opening wait's sleeps are the test's.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexmora_net/relay.hpp"
#include "vexmora_net/relay_wire.hpp"

namespace vexmora_net::test_support {

struct FakeConnection {
  struct Sent {
    DeliveryMode carrier;
    std::optional<RelayMessage> message;  // none when the bytes did not decode
  };
  std::vector<Sent> sent;
  std::deque<TransportEvent> inbox;
  std::optional<std::string> service_host;
  /// Set once the link has been handed a `PeerConnected`; what it sent
  /// before that is counted.
  bool up = false;
  std::size_t sent_before_up = 0;

  std::vector<RelayMessage> messages() const {
    std::vector<RelayMessage> out;
    for (const auto& s : sent)
      if (s.message) out.push_back(*s.message);
    return out;
  }
  void receive(const RelayMessage& m) {
    inbox.push_back(TransportEvent{TransportEvent::Message{encode_relay_message(m), 0, DeliveryMode::Reliable}});
  }
  void receive_bytes(std::vector<std::uint8_t> bytes) {
    inbox.push_back(TransportEvent{TransportEvent::Message{std::move(bytes), 0, DeliveryMode::Reliable}});
  }
  void lose(std::optional<std::string> reason = std::nullopt) {
    inbox.push_back(TransportEvent{TransportEvent::PeerLost{std::move(reason), 0}});
  }
};

inline constexpr LinkStats kFakeRelayStats{12.5f, 0.25f};

class FakeConnectionLink final : public Transport {
 public:
  explicit FakeConnectionLink(std::shared_ptr<FakeConnection> c) : c_(std::move(c)) {}
  void send(PeerId, DeliveryMode mode, std::span<const std::uint8_t> bytes) override {
    c_->sent.push_back({mode, decode_relay_message(bytes)});
    if (!c_->up) ++c_->sent_before_up;
  }
  std::vector<TransportEvent> poll_events() override {
    std::vector<TransportEvent> out(c_->inbox.begin(), c_->inbox.end());
    c_->inbox.clear();
    for (const auto& e : out) c_->up = c_->up || std::holds_alternative<TransportEvent::PeerConnected>(e.kind);
    return out;
  }
  LinkStats rtt(PeerId) override { return kFakeRelayStats; }
  std::vector<std::string> take_notices() override { return std::exchange(notices, {}); }
  std::vector<std::string> notices;

 private:
  std::shared_ptr<FakeConnection> c_;
};

struct FakeRelay {
  std::vector<std::shared_ptr<FakeConnection>> connections;
  /// Set to make the next connects fail with this text.
  std::optional<std::string> refuse_connect;
  RelayInstant clock{};
  int sleeps = 0;
  /// Runs at every sleep of the opening wait, after counting it.
  std::function<void(FakeRelay&)> on_sleep;
  /// Every connect, refused or not, counts; `on_attempt` runs after the count.
  int attempts = 0;
  std::function<void(FakeRelay&)> on_attempt;
  /// Queued on each new connection before the link sees it.
  std::vector<RelayMessage> greeting;
  /// Each new connection reports that it is up before its greeting.
  bool come_up = false;

  FakeConnection& last() { return *connections.back(); }
  void advance(std::chrono::milliseconds by) { clock += by; }

  RelayLinkOptions options() {
    RelayLinkOptions o;
    o.connect = [this](std::string_view, std::optional<std::string> service)
        -> vexmora_core::Result<std::unique_ptr<Transport>> {
      ++attempts;
      if (on_attempt) on_attempt(*this);
      if (refuse_connect) return vexmora_core::fail(*refuse_connect);
      auto c = std::make_shared<FakeConnection>();
      c->service_host = std::move(service);
      if (come_up) c->inbox.push_back(TransportEvent{TransportEvent::PeerConnected{0}});
      for (const auto& m : greeting) c->receive(m);
      connections.push_back(c);
      return std::unique_ptr<Transport>(std::make_unique<FakeConnectionLink>(c));
    };
    o.now = [this] { return clock; };
    o.sleep = [this] {
      ++sleeps;
      if (on_sleep) on_sleep(*this);
    };
    return o;
  }
};

}  // namespace vexmora_net::test_support
