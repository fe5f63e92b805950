#pragma once
// What the harnesses that join a host share: delivery mode names on the
// command line and the join that sends a message and waits for its echo.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vexmora_net/transport.hpp"

namespace vexmora_net::harness {

inline const char* mode_name(DeliveryMode mode) {
  switch (mode) {
    case DeliveryMode::Reliable: return "Reliable";
    case DeliveryMode::Unreliable: return "Unreliable";
    case DeliveryMode::Sequenced: return "Sequenced";
  }
  return "Unknown";
}

/// A mode by its name or its number; none for anything else.
inline std::optional<DeliveryMode> parse_mode(const std::string& text) {
  if (text == "Reliable" || text == "0") return DeliveryMode::Reliable;
  if (text == "Unreliable" || text == "1") return DeliveryMode::Unreliable;
  if (text == "Sequenced" || text == "2") return DeliveryMode::Sequenced;
  return std::nullopt;
}

/// Prints "wait TEXT" for every wait text, "connected", then sends `length`
/// bytes in `mode` and prints "echo N MODE" when they come back (0), or
/// "lost[: REASON]" (1); gives up after 20 s with "timed out" (1).
/// Bytes sent unreliably may be lost on the way, or reach a relayed host
/// before the relay's word that this peer has arrived (the host then drops
/// them), so they are sent again every 200 ms until the echo comes.
inline int echo_join(Transport& link, std::size_t length, DeliveryMode mode) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::seconds(20);
  std::optional<Clock::time_point> sent;
  const auto send = [&] {
    link.send(0, mode, std::vector<std::uint8_t>(length, 0x5a));
    sent = Clock::now();
  };
  while (Clock::now() < until) {
    if (auto wait = link.take_wait_text()) std::printf("wait %s\n", wait->c_str());
    if (sent && mode != DeliveryMode::Reliable && Clock::now() - *sent >= std::chrono::milliseconds(200)) send();
    for (auto& event : link.poll_events()) {
      if (std::holds_alternative<TransportEvent::PeerConnected>(event.kind)) {
        std::printf("connected\n");
        std::fflush(stdout);
        send();
      } else if (auto* l = std::get_if<TransportEvent::PeerLost>(&event.kind)) {
        if (l->reason) {
          std::printf("lost: %s\n", l->reason->c_str());
        } else {
          std::printf("lost\n");
        }
        return 1;
      } else if (auto* m = std::get_if<TransportEvent::Message>(&event.kind)) {
        if (m->bytes.size() == length) {
          std::printf("echo %zu %s\n", length, mode_name(m->mode));
          return 0;
        }
      }
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::printf("timed out\n");
  return 1;
}

}  // namespace vexmora_net::harness
