/*
 * Passes byte messages between peers through an in-memory hub with a settable delay and loss, next
 * to two small helpers for a warning text and for emptying an event queue. Transports share the
 * hub: send appends to the receiver's mailbox, and poll_events takes what is due from the caller's
 * own. The hub's clock moves only through local_hub_set_clock, so a delayed message waits until
 * that call reaches its due tick. One mutex guards the hub's state.
 */
#include "vexmora_net/transport.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace vexmora_net {

std::string oversized_reliable_warning(std::size_t length) {
  return "vexmora: warning: dropped a " + std::to_string(length) + " byte reliable message, over the " +
         std::to_string(kReliableMessageLimit) + " byte limit";
}

std::vector<TransportEvent> drain_transport_events(vexmora_core::channel::Receiver<TransportEvent>& queue) {
  std::vector<TransportEvent> events;
  std::optional<TransportEvent> next;
  // The first receive comes before the reserve, so an empty queue costs no allocation.
  if (queue.try_recv(next) != vexmora_core::channel::RecvStatus::Message) return events;
  events.reserve(4);
  do {
    events.push_back(std::move(*next));
    // A moved-from optional still holds a value, so it is emptied before the next receive.
    next.reset();
  } while (queue.try_recv(next) == vexmora_core::channel::RecvStatus::Message);
  return events;
}

namespace {

struct LocalMessage {
  std::vector<std::uint8_t> bytes;
  std::uint64_t due = 0;
  PeerId sender = 0;
  std::uint64_t sequence = 0;
  DeliveryMode mode = DeliveryMode::Reliable;
};

}  // namespace

class LocalHub {
 public:
  std::mutex lock;
  std::deque<PeerId> pending_connections;
  std::deque<PeerId> pending_losses;
  std::unordered_map<PeerId, std::deque<LocalMessage>> mailboxes;
  /// (receiver, sender, mode) to the newest delivered sequence number.
  std::map<std::tuple<PeerId, PeerId, std::uint8_t>, std::uint64_t> newest_sequenced;
  std::uint64_t clock = 0;
  std::uint64_t delay_ticks = 0;
  // Must not be zero: the xorshift in send would then yield zero for ever.
  std::uint64_t rng_state = 0x9E3779B97F4A7C15ull;
  std::uint64_t last_sequence = 0;
  // Starts at 1, as poll_events reports connections and losses to id 0.
  std::uint64_t next_peer = 1;
  float loss = 0.0f;
  float tick_rate = 60.0f;
};

std::shared_ptr<LocalHub> local_hub_new() { return std::make_shared<LocalHub>(); }

std::unique_ptr<LocalTransport> local_hub_connect(const std::shared_ptr<LocalHub>& hub) {
  PeerId id;
  {
    std::lock_guard guard(hub->lock);
    id = hub->next_peer++;
    hub->pending_connections.push_back(id);
  }
  return std::make_unique<LocalTransport>(hub, id);
}

void local_hub_set_link(LocalHub& hub, std::uint64_t delay_ticks, float loss) {
  std::lock_guard guard(hub.lock);
  hub.delay_ticks = delay_ticks;
  // NaN compares false both ways and would otherwise stay: it drops nothing.
  hub.loss = loss > 0.0f ? std::min(loss, 1.0f) : 0.0f;
}

void local_hub_set_clock(LocalHub& hub, std::uint64_t tick) {
  std::lock_guard guard(hub.lock);
  hub.clock = tick;
}

LocalTransport::LocalTransport(std::shared_ptr<LocalHub> hub, PeerId id) : hub_(std::move(hub)), id_(id) {}

void LocalTransport::send(PeerId to, DeliveryMode mode, std::span<const std::uint8_t> bytes) {
  LocalHub& hub = *hub_;
  std::lock_guard guard(hub.lock);
  // Reliable messages skip the roll and leave the random state as it is.
  if (mode != DeliveryMode::Reliable && hub.loss > 0.0f) {
    std::uint64_t x = hub.rng_state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    hub.rng_state = x;
    // The top 53 bits give a value in [0, 1), so a loss of 1 drops each message rolled for and
    // 0.25 about a quarter.
    const double u = static_cast<double>(x >> 11) * 0x1.0p-53;
    if (static_cast<double>(hub.loss) > u) return;
  }
  const std::uint64_t sequence = ++hub.last_sequence;
  // With the clock at 100 and a delay of 3 the message falls due at 103. Later delay changes do
  // not touch it.
  hub.mailboxes[to].push_back(LocalMessage{std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                                           hub.clock + hub.delay_ticks, id_, sequence, mode});
}

std::vector<TransportEvent> LocalTransport::poll_events() {
  LocalHub& hub = *hub_;
  std::lock_guard guard(hub.lock);
  std::vector<TransportEvent> events;
  if (id_ == 0) {
    for (PeerId peer : hub.pending_connections) events.push_back({TransportEvent::PeerConnected{peer}});
    hub.pending_connections.clear();
    for (PeerId peer : hub.pending_losses) events.push_back({TransportEvent::PeerLost{std::nullopt, peer}});
    hub.pending_losses.clear();
  }
  auto box = hub.mailboxes.find(id_);
  if (box == hub.mailboxes.end()) return events;
  auto& queue = box->second;
  // Release strictly in arrival order: a message not yet due holds back the
  // ones behind it, even when a lowered delay made them due earlier.
  while (!queue.empty() && queue.front().due <= hub.clock) {
    LocalMessage message = std::move(queue.front());
    queue.pop_front();
    if (message.mode == DeliveryMode::Sequenced) {
      // A new entry starts at 0, below the first sequence number, 1.
      auto& newest = hub.newest_sequenced[{id_, message.sender, static_cast<std::uint8_t>(message.mode)}];
      if (message.sequence <= newest) continue;
      newest = message.sequence;
    }
    events.push_back({TransportEvent::Message{std::move(message.bytes), message.sender, message.mode}});
  }
  return events;
}

LinkStats LocalTransport::rtt(PeerId) {
  std::lock_guard guard(hub_->lock);
  // Two one-way delays in milliseconds: 3 ticks at 60 per second give 3 * 2 * 1000 / 60 = 100.
  return {static_cast<float>(hub_->delay_ticks) * 2.0f * 1000.0f / hub_->tick_rate, hub_->loss};
}

// Only queues a notice for id 0; the peer's mailbox keeps its messages.
void LocalTransport::kick(PeerId peer) {
  std::lock_guard guard(hub_->lock);
  hub_->pending_losses.push_back(peer);
}

}  // namespace vexmora_net
