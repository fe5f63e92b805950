/*
 * Pins the relay messages to literal bytes in both directions, then feeds the decoder damaged
 * input that must give no message. Each encoding opens with its kind number, followed by the
 * fields in order.
 */
#include "vexmora_net/relay_wire.hpp"

#include <gtest/gtest.h>

#include "support/hex.hpp"

namespace {

using namespace vexmora_net;
using test_support::hex;
using test_support::unhex;
using R = RelayMessage;

// Every byte differs, so a swapped or lost one shows up. The values must stay in step with
// kTicketHex.
ReclaimTicketBytes ticket() {
  ReclaimTicketBytes t;
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(0xA0 + i);
  return t;
}
constexpr const char* kTicketHex = "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF";

TEST(RelayWire, EncodesAndDecodesTheirExactBytes) {
  // Text and payloads carry a length first, tickets do not, and an optional field starts with 00
  // or 01. Numbers go out seven bits at a time, low bits first: 300 is 2 * 128 + 44, giving AC (44
  // with the continuation bit) and then 02.
  const std::vector<std::pair<RelayMessage, std::string>> cases = {
      {{R::OpenLobby{}}, "00"},
      {{R::Joined{}}, "03"},
      {{R::Dedicated{}}, "0D"},
      {{R::Join{"AB"}}, "01 02 41 42"},
      {{R::LobbyOpened{"Q"}}, "02 01 51"},
      {{R::RelayError{"no"}}, "04 02 6E 6F"},
      {{R::PeerArrived{5}}, "05 05"},
      {{R::PeerArrived{300}}, "05 AC 02"},
      {{R::PeerDeparted{1}}, "06 01"},
      {{R::ToPeer{2, DeliveryMode::Sequenced, 1, {0x0D}}}, "07 02 02 01 01 0D"},
      {{R::FromPeer{2, DeliveryMode::Unreliable, 0, {0x16, 0x01}}}, "08 02 01 00 02 16 01"},
      {{R::ToHost{DeliveryMode::Reliable, 0, {}}}, "09 00 00 00"},
      {{R::FromHost{static_cast<DeliveryMode>(7), 0, {}}}, "0A 07 00 00"},  // any mode byte is carried
      {{R::OpenGameLobby{"g", std::nullopt}}, "0B 01 67 00"},
      {{R::OpenGameLobby{"g", "x"}}, "0B 01 67 01 01 78"},
      {{R::Notice{"n"}}, "0C 01 6E"},
      {{R::JoinWait{"w"}}, "0E 01 77"},
      {{R::ReclaimCode{"C"}}, "0F 01 43"},
      {{R::Credential{"k"}}, "10 01 6B"},
      {{R::ReclaimTicket{"C", ticket()}}, std::string("11 01 43 ") + kTicketHex},
      {{R::ReclaimProof{ticket()}}, std::string("12 ") + kTicketHex},
  };
  // One flag per message kind, so a kind without a case in the table fails the loop at the end.
  std::vector<bool> seen(kRelayMessageKinds);
  for (const auto& [message, bytes] : cases) {
    seen[message.kind.index()] = true;
    // Both directions are held against the written bytes, because a plain round trip would pass if
    // encoder and decoder shared the same mistake.
    EXPECT_EQ(hex(encode_relay_message(message)), bytes) << relay_kind_name(message);
    EXPECT_EQ(decode_relay_message(unhex(bytes)), message) << bytes;
  }
  for (bool s : seen) EXPECT_TRUE(s);
}

// In order: no kind, a kind past the last, an option flag of 2, a length of 5 with one byte left,
// invalid UTF-8, a kind number of 2^32 that would wrap to 0 in 32 bits, and a ticket one byte
// short.
TEST(RelayWire, AnythingBrokenGivesNoMessage) {
  for (const std::string& bytes : std::vector<std::string>{"", "13", "0B 01 67 02", "01 05 41", "02 02 C3 28", "80 80 80 80 10",
                                  std::string("12 A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE")})
    EXPECT_FALSE(decode_relay_message(unhex(bytes)).has_value()) << bytes;
  // Bytes after a complete message are ignored.
  EXPECT_EQ(decode_relay_message(unhex("03 FF")), (RelayMessage{R::Joined{}}));
}

}  // namespace
