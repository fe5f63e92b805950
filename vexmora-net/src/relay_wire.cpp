/*
 * Turns relay messages into bytes and back. A message is a tag, which is the index of its kind in
 * the `kind` variant, followed by that kind's fields in a fixed order. `encode_relay_message`
 * visits the variant and `get_relay_message` switches on the tag, so the two must agree on the
 * fields and their order, and the order of the kinds is part of the wire format. Read failures
 * gather in the reader, and `decode_relay_message` checks for them once at the end.
 */
#include "vexmora_net/relay_wire.hpp"

#include <type_traits>

#include "vexmora_core/panic.hpp"
#include "wire_io.hpp"

namespace vexmora_net {

namespace {

using R = RelayMessage;

// Looked up by the variant's index, so the names must keep the order of its kinds; the tags in
// `get_relay_message` follow the same order, 7 being "ToPeer".
constexpr std::array<std::string_view, kRelayMessageKinds> kRelayKindNames = {
    "OpenLobby",   "Join",          "LobbyOpened",   "Joined",      "RelayError",
    "PeerArrived", "PeerDeparted",  "ToPeer",        "FromPeer",    "ToHost",
    "FromHost",    "OpenGameLobby", "Notice",        "Dedicated",   "JoinWait",
    "ReclaimCode", "Credential",    "ReclaimTicket", "ReclaimProof"};

void put_carried(io::Writer& w, DeliveryMode mode, std::uint64_t seq, const std::vector<std::uint8_t>& payload) {
  // Covers the mode byte and the longest varint; the payload is not counted in it.
  w.need(1 + io::kMaxVarint);
  w.byte(static_cast<std::uint8_t>(mode));
  w.varint(seq);
  w.bytes(payload);
}

template <class M>
M get_carried(io::Reader& r) {
  M m;
  m.mode = static_cast<DeliveryMode>(r.byte());
  m.seq = r.u64();
  m.payload = r.bytes();
  return m;
}

RelayMessage get_relay_message(io::Reader& r) {
  const std::uint32_t tag = r.u32();
  // The empty message returned on a failure is an ordinary value of the first kind, so only the
  // reader's state tells the two apart.
  if (!r.ok()) return {};
  switch (tag) {
    case 0: return {R::OpenLobby{}};
    case 1: return {R::Join{r.text()}};
    case 2: return {R::LobbyOpened{r.text()}};
    case 3: return {R::Joined{}};
    case 4: return {R::RelayError{r.text()}};
    case 5: return {R::PeerArrived{r.u64()}};
    case 6: return {R::PeerDeparted{r.u64()}};
    case 7: {
      // The peer comes first on the wire, but `get_carried` builds the whole message, so the
      // number waits in a local.
      const PeerId peer = r.u64();
      R::ToPeer m = get_carried<R::ToPeer>(r);
      m.peer = peer;
      return {std::move(m)};
    }
    case 8: {
      const PeerId peer = r.u64();
      R::FromPeer m = get_carried<R::FromPeer>(r);
      m.peer = peer;
      return {std::move(m)};
    }
    case 9: return {get_carried<R::ToHost>(r)};
    case 10: return {get_carried<R::FromHost>(r)};
    case 11: {
      R::OpenGameLobby m;
      m.game = r.text();
      if (r.present()) m.extra = r.text();
      return {std::move(m)};
    }
    case 12: return {R::Notice{r.text()}};
    case 13: return {R::Dedicated{}};
    case 14: return {R::JoinWait{r.text()}};
    case 15: return {R::ReclaimCode{r.text()}};
    case 16: return {R::Credential{r.text()}};
    case 17: {
      R::ReclaimTicket m;
      m.code = r.text();
      r.fixed(m.ticket);
      return {std::move(m)};
    }
    case 18: {
      R::ReclaimProof m;
      r.fixed(m.ticket);
      return {m};
    }
    default: r.fail(WireError::BadTag); return {};
  }
}

}  // namespace

std::string_view relay_kind_name(const RelayMessage& message) {
  return kRelayKindNames[message.kind.index()];
}

std::vector<std::uint8_t> encode_relay_message(const RelayMessage& message) {
  // A valueless variant has no kind whose index could be written as a tag.
  if (message.kind.valueless_by_exception()) vexmora_core::panic("relay messages always encode");
  std::vector<std::uint8_t> out;
  {
  // The inner block ends the writer's life before `out` is returned.
  io::Writer w(out, 64);
  w.need(1);
  w.byte(static_cast<std::uint8_t>(message.kind.index()));
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, R::Join> || std::is_same_v<M, R::LobbyOpened> ||
                      std::is_same_v<M, R::ReclaimCode>) {
          w.text(m.code);
        } else if constexpr (std::is_same_v<M, R::RelayError> || std::is_same_v<M, R::Notice> ||
                             std::is_same_v<M, R::JoinWait> || std::is_same_v<M, R::Credential>) {
          w.text(m.text);
        } else if constexpr (std::is_same_v<M, R::PeerArrived> || std::is_same_v<M, R::PeerDeparted>) {
          w.need(io::kMaxVarint);
          w.varint(m.peer);
        } else if constexpr (std::is_same_v<M, R::ToPeer> || std::is_same_v<M, R::FromPeer>) {
          w.need(io::kMaxVarint);
          w.varint(m.peer);
          put_carried(w, m.mode, m.seq, m.payload);
        } else if constexpr (std::is_same_v<M, R::ToHost> || std::is_same_v<M, R::FromHost>) {
          put_carried(w, m.mode, m.seq, m.payload);
        } else if constexpr (std::is_same_v<M, R::OpenGameLobby>) {
          w.text(m.game);
          w.need(1);
          w.boolean(m.extra.has_value());
          if (m.extra) w.text(*m.extra);
        } else if constexpr (std::is_same_v<M, R::ReclaimTicket>) {
          w.text(m.code);
          w.need(m.ticket.size());
          w.raw(m.ticket.data(), m.ticket.size());
        } else if constexpr (std::is_same_v<M, R::ReclaimProof>) {
          w.need(m.ticket.size());
          w.raw(m.ticket.data(), m.ticket.size());
        } else {
          // A new kind with fields does not compile until it has a branch here. The decoder's
          // switch has no such check, so its case has to be added by hand, with the fields in the
          // same order.
          static_assert(std::is_empty_v<M>, "every kind with fields has its encoding");
        }
      },
      message.kind);
  }
  return out;
}

std::optional<RelayMessage> decode_relay_message(std::span<const std::uint8_t> bytes) {
  WireReader cursor{bytes, 0};
  io::Reader r(cursor);
  RelayMessage message = get_relay_message(r);
  if (!r.ok()) return std::nullopt;
  return message;
}

}  // namespace vexmora_net
