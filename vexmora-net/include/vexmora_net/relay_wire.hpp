#pragma once
// The messages between a relay server and the host or players it joins. Game
// messages ride inside them as opaque payloads.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vexmora_net/transport.hpp"

namespace vexmora_net {

/// The 16 opaque bytes a relay issues so that a host can reclaim its code.
using ReclaimTicketBytes = std::array<std::uint8_t, 16>;

namespace relay_wire {
// The kinds of relay message, each in its tag order.

struct OpenLobby {
  bool operator==(const OpenLobby&) const = default;
};
struct Join {
  std::string code;
  bool operator==(const Join&) const = default;
};
struct LobbyOpened {
  std::string code;
  bool operator==(const LobbyOpened&) const = default;
};
struct Joined {
  bool operator==(const Joined&) const = default;
};
struct RelayError {
  std::string text;
  bool operator==(const RelayError&) const = default;
};
struct PeerArrived {
  PeerId peer = 0;
  bool operator==(const PeerArrived&) const = default;
};
struct PeerDeparted {
  PeerId peer = 0;
  bool operator==(const PeerDeparted&) const = default;
};
/// `mode` is carried as any byte; receivers map it. `seq` numbers the
/// sender's `Sequenced` payloads from 1 and is 0 for the other modes.
struct ToPeer {
  PeerId peer = 0;
  DeliveryMode mode = DeliveryMode::Reliable;
  std::uint64_t seq = 0;
  std::vector<std::uint8_t> payload;
  bool operator==(const ToPeer&) const = default;
};
struct FromPeer {
  PeerId peer = 0;
  DeliveryMode mode = DeliveryMode::Reliable;
  std::uint64_t seq = 0;
  std::vector<std::uint8_t> payload;
  bool operator==(const FromPeer&) const = default;
};
struct ToHost {
  DeliveryMode mode = DeliveryMode::Reliable;
  std::uint64_t seq = 0;
  std::vector<std::uint8_t> payload;
  bool operator==(const ToHost&) const = default;
};
struct FromHost {
  DeliveryMode mode = DeliveryMode::Reliable;
  std::uint64_t seq = 0;
  std::vector<std::uint8_t> payload;
  bool operator==(const FromHost&) const = default;
};
struct OpenGameLobby {
  std::string game;
  std::optional<std::string> extra;
  bool operator==(const OpenGameLobby&) const = default;
};
struct Notice {
  std::string text;
  bool operator==(const Notice&) const = default;
};
struct Dedicated {
  bool operator==(const Dedicated&) const = default;
};
struct JoinWait {
  std::string text;
  bool operator==(const JoinWait&) const = default;
};
struct ReclaimCode {
  std::string code;
  bool operator==(const ReclaimCode&) const = default;
};
struct Credential {
  std::string text;
  bool operator==(const Credential&) const = default;
};
struct ReclaimTicket {
  std::string code;
  ReclaimTicketBytes ticket{};
  bool operator==(const ReclaimTicket&) const = default;
};
struct ReclaimProof {
  ReclaimTicketBytes ticket{};
  bool operator==(const ReclaimProof&) const = default;
};
}  // namespace relay_wire

/// A relay message; the variant's index is the message's tag.
struct RelayMessage {
  using OpenLobby = relay_wire::OpenLobby;
  using Join = relay_wire::Join;
  using LobbyOpened = relay_wire::LobbyOpened;
  using Joined = relay_wire::Joined;
  using RelayError = relay_wire::RelayError;
  using PeerArrived = relay_wire::PeerArrived;
  using PeerDeparted = relay_wire::PeerDeparted;
  using ToPeer = relay_wire::ToPeer;
  using FromPeer = relay_wire::FromPeer;
  using ToHost = relay_wire::ToHost;
  using FromHost = relay_wire::FromHost;
  using OpenGameLobby = relay_wire::OpenGameLobby;
  using Notice = relay_wire::Notice;
  using Dedicated = relay_wire::Dedicated;
  using JoinWait = relay_wire::JoinWait;
  using ReclaimCode = relay_wire::ReclaimCode;
  using Credential = relay_wire::Credential;
  using ReclaimTicket = relay_wire::ReclaimTicket;
  using ReclaimProof = relay_wire::ReclaimProof;

  std::variant<OpenLobby, Join, LobbyOpened, Joined, RelayError, PeerArrived, PeerDeparted, ToPeer, FromPeer, ToHost,
               FromHost, OpenGameLobby, Notice, Dedicated, JoinWait, ReclaimCode, Credential, ReclaimTicket,
               ReclaimProof>
      kind;
  bool operator==(const RelayMessage&) const = default;
};

inline constexpr std::size_t kRelayMessageKinds = std::variant_size_v<decltype(RelayMessage::kind)>;

std::string_view relay_kind_name(const RelayMessage& message);

std::vector<std::uint8_t> encode_relay_message(const RelayMessage& message);
/// None for anything that does not decode; bytes after the message are ignored.
std::optional<RelayMessage> decode_relay_message(std::span<const std::uint8_t> bytes);

}  // namespace vexmora_net
