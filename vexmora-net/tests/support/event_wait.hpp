#pragma once
// Polling a transport until what it reported satisfies a test.
#include <chrono>
#include <functional>
#include <ostream>
#include <thread>
#include <vector>

#include "vexmora_net/transport.hpp"

namespace vexmora_net::test_support {

using EventList = std::vector<TransportEvent>;

/// Polls `t` every 2 ms until `done` holds of everything gathered so far, or
/// `limit` passes; false on the limit.
inline bool poll_until(Transport& t, EventList& seen, const std::function<bool(const EventList&)>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    for (auto& e : t.poll_events()) seen.push_back(std::move(e));
    if (done(seen)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

template <class Kind>
std::size_t count_of(const EventList& seen) {
  std::size_t n = 0;
  for (const auto& e : seen) n += std::holds_alternative<Kind>(e.kind);
  return n;
}

template <class Kind>
std::function<bool(const EventList&)> has_event(std::size_t count = 1) {
  return [count](const EventList& seen) { return count_of<Kind>(seen) >= count; };
}

}  // namespace vexmora_net::test_support

namespace vexmora_net {

// Events as failures show them.
inline void PrintTo(const TransportEvent& event, std::ostream* out) {
  if (auto* c = std::get_if<TransportEvent::PeerConnected>(&event.kind)) {
    *out << "connected " << c->peer;
  } else if (auto* l = std::get_if<TransportEvent::PeerLost>(&event.kind)) {
    *out << "lost " << l->peer << (l->reason ? ": " + *l->reason : std::string());
  } else if (auto* m = std::get_if<TransportEvent::Message>(&event.kind)) {
    *out << "message " << m->peer << " mode " << int(m->mode) << " [";
    for (std::size_t i = 0; i < m->bytes.size() && i < 16; ++i) *out << (i ? " " : "") << int(m->bytes[i]);
    *out << (m->bytes.size() > 16 ? " ...]" : "]") << " (" << m->bytes.size() << " bytes)";
  }
}

}  // namespace vexmora_net
