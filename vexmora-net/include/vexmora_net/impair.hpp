#pragma once
// A developer's rehearsal of a bad link: `VEXMORA_NET_IMPAIR` (such as
// "80ms,5%") adds a one-way delay to everything a session sends and drops a
// share of its unreliable messages, without touching the real network.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vexmora_net/transport.hpp"

namespace vexmora_net {

inline constexpr std::string_view kImpairVariable = "VEXMORA_NET_IMPAIR";
inline constexpr std::uint32_t kMaxImpairDelayMs = 1000;

struct ImpairSettings {
  std::uint32_t delay_ms = 0;  ///< 0..1000
  float loss = 0.0f;           ///< 0..1, or NaN (drops nothing)
};

/// Comma-separated items, later ones replacing earlier ones: "N%" sets the
/// loss, "N" or "Nms" the delay; an item that does not read is ignored.
ImpairSettings parse_impair_spec(std::string_view text);
/// None when the variable is unset or not valid UTF-8; a set variable always
/// gives settings, also an empty one.
std::optional<ImpairSettings> impair_from_env();
/// The process's settings, read from the environment on the first call and
/// never changed afterwards; null when the variable is unset.
std::shared_ptr<const ImpairSettings> shared_impairment();
ImpairSettings impair_settings(const ImpairSettings& shared);

/// The warning a session over a network transport logs at its start while a
/// delay or a loss is set, or none.
std::optional<std::string> impair_warning(const ImpairSettings& settings);

using ImpairClock = std::chrono::steady_clock::time_point (*)();

/// Holds back what the session sends until the delay has passed (released at
/// the first poll at or after it, in sending order) and drops a share of the
/// messages that are not `Reliable`; what arrives is untouched. Every other
/// operation, `kick` and `take_wait_text` included, goes to the wrapped link.
class ImpairedTransport final : public Transport {
 public:
  ImpairedTransport(std::unique_ptr<Transport> inner, std::shared_ptr<const ImpairSettings> settings,
                    ImpairClock clock = &std::chrono::steady_clock::now);
  /// The wrapped link goes first; messages still held back are never sent.
  ~ImpairedTransport() override;

  void send(PeerId to, DeliveryMode mode, std::span<const std::uint8_t> bytes) override;
  std::vector<TransportEvent> poll_events() override;
  /// The wrapped link's round trip plus twice the delay; its loss plus the
  /// set loss, at most 1.
  LinkStats rtt(PeerId peer) override;
  void kick(PeerId peer) override;
  std::vector<std::string> take_notices() override;
  std::optional<std::string> take_wait_text() override;
  std::optional<std::string> lobby_code() override;
  std::optional<std::string> peer_address(PeerId peer) override;

 private:
  struct Delayed {
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point due;
    PeerId to = 0;
    DeliveryMode mode = DeliveryMode::Reliable;
  };

  std::deque<Delayed> queue_;
  std::unique_ptr<Transport> inner_;
  std::shared_ptr<const ImpairSettings> settings_;
  ImpairClock clock_;
  std::uint64_t generator_ = 0x2545F4914F6CDD1Dull;
};

/// Wraps `transport` when the process's settings exist, else hands it back.
std::unique_ptr<Transport> wrap_impaired(std::unique_ptr<Transport> transport);

}  // namespace vexmora_net
