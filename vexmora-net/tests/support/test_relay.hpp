#pragma once
// A relay for tests, on 127.0.0.1: it takes hosts and players over QUIC and
// players over plain WebSocket, opens lobbies under scripted codes and
// forwards between a lobby's host and its players. Never installed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexmora_core/result.hpp"

namespace vexmora_net::test_support {

struct TestRelayOptions {
  /// Codes handed to new lobbies in order; random ones of six letters and
  /// digits after them.
  std::vector<std::string> codes;
  /// Issue a reclaim ticket with every lobby code.
  bool ticket = false;
  /// Answer nothing to a game registration (only to a plain one).
  bool ignore_game_lobby = false;
  /// Refuse every registration with this text.
  std::optional<std::string> refuse;
  /// Hold each player's first N joins back.
  int join_wait = 0;
  /// Drop a host's connection this long after its first lobby opened (once).
  std::optional<int> drop_host_after_ms;
  /// Tell each host this after its lobby opened.
  std::optional<std::string> notice;
  /// The UDP port of the QUIC leg; any free one when 0.
  std::uint16_t quic_port = 0;
};

class TestRelay {
 public:
  virtual ~TestRelay() = default;
  virtual std::uint16_t quic_port() const = 0;
  virtual std::uint16_t ws_port() const = 0;
  /// What happened in the lobbies since the last call, one line each
  /// ("lobby AB12 opened", "peer 1 joined AB12", ...). Credentials and
  /// tickets are never written out.
  virtual std::vector<std::string> take_log() = 0;
};

vexmora_core::Result<std::unique_ptr<TestRelay>> start_test_relay(TestRelayOptions options);

}  // namespace vexmora_net::test_support
