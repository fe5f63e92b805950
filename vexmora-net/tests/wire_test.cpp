/*
 * Holds the wire format to fixed bytes: values and messages are encoded, compared as hex text, and
 * read back from the same bytes. Reading goes through a WireReader whose pos moves past what was
 * taken, so many checks look at the end position or the error as well as the value. The later
 * tests treat the general message encoder and decoder as the reference, and require the narrower
 * readers and writers for inputs, pings, voice heads and pongs to agree with them. Traffic counts
 * are kept per thread between calls, so a test that reads them empties them first.
 */
#include "vexmora_net/wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/alloc_probe.hpp"
#include "support/hex.hpp"

namespace {

using namespace vexmora_net;
using test_support::hex;
using test_support::unhex;
using W = WireMessage;

// Takes the entries by value so that each key and value can be moved into the table. They go in as
// given; this helper neither sorts them nor looks for equal keys.
SaveValue tbl(std::vector<std::pair<SaveValue, SaveValue>> entries) {
  SaveValue::Table t;
  for (auto& [k, v] : entries) t.push_back({std::move(k), std::move(v)});
  return SaveValue::table(std::move(t));
}

/// A table nested `levels` deep: {1: {1: ... {} }}.
SaveValue nested(int levels, SaveValue inner = tbl({})) {
  SaveValue v = std::move(inner);
  // Starts at 1 because `inner` is itself a level: nested(4) wraps the empty table three times and
  // is 4 deep. The nesting runs through the value, under the key 1.
  for (int i = 1; i < levels; ++i) v = tbl({{SaveValue::num(1), std::move(v)}});
  return v;
}

TEST(WirePrimitives, WriteAndReadTheirExactBytes) {
  // Seven bits go in each byte, lowest first, with the top bit set while more follow. 300 is 2 *
  // 128 + 44, so it is 2C with the top bit, AC, and then 02. Bit 63 is the lowest bit of a tenth
  // byte.
  const std::vector<std::pair<std::uint64_t, const char*>> varints = {
      {0, "00"}, {127, "7F"}, {128, "80 01"}, {300, "AC 02"},
      {std::uint64_t{1} << 63, "80 80 80 80 80 80 80 80 80 01"},
      {std::numeric_limits<std::uint64_t>::max(), "FF FF FF FF FF FF FF FF FF 01"}};
  for (const auto& [value, bytes] : varints) {
    std::vector<std::uint8_t> out;
    write_len_varint(value, out);
    EXPECT_EQ(hex(out), bytes);
    const auto in = unhex(bytes);
    WireReader r{in};
    EXPECT_EQ(read_varint_u64(r).value(), value);
  }

  std::vector<std::uint8_t> out;
  write_len_bytes(std::vector<std::uint8_t>{0x61, 0x62, 0x63}, out);
  // An empty run of bytes still writes its length, 00; without it the second read below would find
  // no field.
  write_len_bytes({}, out);
  EXPECT_EQ(hex(out), "03 61 62 63 00");
  WireReader r{out};
  EXPECT_EQ(read_wire_string(r).value(), "abc");
  EXPECT_EQ(read_wire_bytes(r).value(), std::vector<std::uint8_t>{});
  // Holds only if each read took its length and its body and nothing more.
  EXPECT_EQ(r.pos, out.size());

  struct Bad {
    const char* bytes;
    WireError error;
  };
  const auto padded = unhex("80 00");
  WireReader pr{padded};
  EXPECT_EQ(read_varint_u64(pr).value(), 0u);  // a longer form than needed still reads
  // All go through the string reader, so the first three show that an error in the length comes
  // out unchanged. A tenth byte of 02 would be bit 64, which a 64-bit number has no room for. In
  // the last case C3 opens a two-byte UTF-8 character that 28 cannot finish.
  for (const auto& c : std::vector<Bad>{{"80", WireError::EndOfInput},
                                        {"80 80 80 80 80 80 80 80 80 02", WireError::BadVarint},
                                        {"80 80 80 80 80 80 80 80 80 80 00", WireError::BadVarint},
                                        {"05 61 62", WireError::EndOfInput},
                                        {"02 C3 28", WireError::BadText}}) {
    const auto in = unhex(c.bytes);
    WireReader rr{in};
    const auto got = read_wire_string(rr);
    ASSERT_FALSE(got.has_value()) << c.bytes;
    EXPECT_EQ(got.error(), c.error) << c.bytes;
  }
}

// A number read near the end of the bytes and one read with plenty after it
// (the reader's unchecked path) give the same value, end and error.
TEST(WirePrimitives, NumbersReadAlikeWhereverTheyStand) {
  for (const char* bytes : {"AC 02", "80 00", "FF FF 03", "FF FF FF FF FF FF FF FF 7F", "80 80 80 80 80 80 80 80 80 01",
                            "FF FF FF FF FF FF FF FF FF 01", "80 80 80 80 80 80 80 80 80 02",
                            "FF FF FF FF FF FF FF FF FF 80", "80 80 80 80 80 80 80 80 80 80 00"}) {
    const auto alone = unhex(bytes);
    auto padded = alone;
    // Twelve more bytes than the number has, which is past the ten a 64-bit varint can take. They
    // change no result: each number above either ends on its own last byte or is already bad by
    // its tenth.
    padded.insert(padded.end(), 12, 0x00);
    WireReader a{alone}, b{padded};
    const auto x = read_varint_u64(a), y = read_varint_u64(b);
    ASSERT_EQ(x.has_value(), y.has_value()) << bytes;
    if (x) {
      EXPECT_EQ(*x, *y) << bytes;
      EXPECT_EQ(a.pos, b.pos) << bytes;
    } else {
      // The case to watch is nine FF and then 80: alone, the bytes run out just where the number
      // is also too long, and both readers must settle on the same error.
      EXPECT_EQ(x.error(), y.error()) << bytes;
    }
  }
}

TEST(WireValues, EncodeAndDecodeTheirExactBytes) {
  // The number is an IEEE double with its lowest byte first, so 1.0 ends in F0 3F. A table is its
  // tag, its entry count, and then each key and value as a full value: 04 01, then 03 01 61 for
  // "a", then 01 01 for true.
  const std::vector<std::pair<SaveValue, const char*>> cases = {
      {SaveValue::nil(), "00"},
      {SaveValue::boolean(true), "01 01"},
      {SaveValue::num(1.0), "02 00 00 00 00 00 00 F0 3F"},
      {SaveValue::str("abc"), "03 03 61 62 63"},
      {tbl({}), "04 00"},
      {tbl({{SaveValue::str("a"), SaveValue::boolean(true)}}), "04 01 03 01 61 01 01"},
  };
  for (const auto& [value, bytes] : cases) {
    std::vector<std::uint8_t> out;
    encode_wire_value(value, out);
    EXPECT_EQ(hex(out), bytes);
    // Has to stand before the extra byte is added, as the computed length covers the value alone.
    EXPECT_EQ(encoded_value_len(value), out.size());
    out.push_back(0xFF);  // bytes after a complete value are ignored
    WireReader r{out};
    EXPECT_EQ(decode_wire_value(r).value(), value) << bytes;
    // The added FF is left unread, so a caller can go on reading right behind a value.
    EXPECT_EQ(r.pos, out.size() - 1);
  }
  // "04 02 00" promises two entries and ends after the first key. In the last case the tag itself
  // is at fault: its fifth byte starts at bit 28, so 10 sets bit 32 and the number is refused
  // before it is looked up as a tag.
  for (const auto& [bytes, error] : std::vector<std::pair<const char*, WireError>>{
           {"05", WireError::BadTag}, {"01 02", WireError::BadBool}, {"02 00 00", WireError::EndOfInput},
           {"04 02 00", WireError::EndOfInput}, {"80 80 80 80 10", WireError::BadVarint}}) {
    const auto in = unhex(bytes);
    WireReader r{in};
    const auto got = decode_wire_value(r);
    ASSERT_FALSE(got.has_value()) << bytes;
    EXPECT_EQ(got.error(), error) << bytes;
  }
}

TEST(WireValues, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  std::vector<std::uint8_t> in;
  // Each 04 01 opens a table of one entry, and the next pair is that entry's key. The nesting so
  // runs through keys, 100000 deep, and no table is ever finished.
  for (int i = 0; i < 100000; ++i) {
    in.push_back(0x04);
    in.push_back(0x01);
  }
  WireReader r{in};
  const auto got = decode_wire_value(r);
  ASSERT_FALSE(got.has_value());
  // BadTag and not EndOfInput shows that the reader stopped at its depth bound; had it followed
  // the bytes to their end, it would have run out of input.
  EXPECT_EQ(got.error(), WireError::BadTag);

  // The bound itself: 64 levels decode, 65 do not.
  for (const auto& [levels, ok] : std::vector<std::pair<int, bool>>{{64, true}, {65, false}}) {
    std::vector<std::uint8_t> out;
    // Here the nesting runs through values, so together with the case above the bound is checked
    // on both sides of an entry.
    encode_wire_value(nested(levels), out);
    WireReader rr{out};
    EXPECT_EQ(decode_wire_value(rr).has_value(), ok) << levels;
  }
}

TEST(WireValues, SendingCheckMeasuresDepthThenSize) {
  EXPECT_EQ(net_value_depth(SaveValue::str("x")), 0u);
  EXPECT_EQ(net_value_depth(tbl({})), 1u);
  EXPECT_EQ(net_value_depth(tbl({{SaveValue::num(1), tbl({})}})), 2u);
  EXPECT_EQ(net_value_depth(tbl({{tbl({}), SaveValue::num(1)}})), 2u);  // a key counts like a value

  // The 3 is right only while the text is 128 to 16383 bytes long, where its length takes two
  // bytes. The calls here give 1021, 1022 and 1997.
  const auto str_of_len = [](std::size_t encoded) {
    // A string whose value encoding is `encoded` bytes (tag + 2-byte length + text).
    return SaveValue::str(std::string(encoded - 3, 'x'));
  };
  // The innermost empty table takes 2 bytes, and each of the three around it adds a tag, a count
  // and a 9-byte number key: 2 + 3 * 11 = 35.
  EXPECT_EQ(classify_net_value(nested(4)), (NetValueClass{NetValueClass::Fits, 35}));
  EXPECT_EQ(classify_net_value(nested(5)).code, NetValueClass::TooDeep);
  EXPECT_EQ(classify_net_value(str_of_len(1024)), (NetValueClass{NetValueClass::Fits, 1024}));
  const NetValueClass large = classify_net_value(str_of_len(1025));
  EXPECT_EQ(large, (NetValueClass{NetValueClass::TooLarge, 1025}));
  // This value breaks both limits, with five levels and a 2000-byte key. TooDeep must win, because
  // depth is judged before size.
  EXPECT_EQ(classify_net_value(nested(5, tbl({{str_of_len(2000), SaveValue::nil()}}))).code, NetValueClass::TooDeep);

  EXPECT_EQ(replicated_value_error(classify_net_value(nested(5)))->text(),
            "replicated value nests deeper than 4 levels");
  // The size in the text comes from the class that was handed in, which is why a value that is too
  // large still carries its encoded length.
  EXPECT_EQ(replicated_value_error(large)->text(),
            "replicated value encodes to 1025 bytes (limit 1024) — writes this large are dropped, not truncated");
  EXPECT_FALSE(replicated_value_error(classify_net_value(SaveValue::nil())).has_value());
}

// Leaves the input at its defaults, which encode as six zero bytes behind the tick: three numbers,
// two empty axis lists and the marker of an absent aim.
NetInputTick input_tick(std::uint64_t tick) {
  NetInputTick t;
  t.tick = tick;
  return t;
}

TEST(WireMessages, EncodeAndDecodeTheirExactBytes) {
  W::Snapshot empty_snapshot;
  empty_snapshot.tick = 1;
  W::Snapshot animated;
  // Signed numbers are folded so that small negatives stay short: -1 becomes 1, and -32768 becomes
  // 65535, written FF FF 03. The closing 255 is a plain byte, FF; as a varint it would need FF 01.
  animated.animators.push_back({3, 1, -32768, {{65535, 0, 255}}});
  // The first byte is the message's kind and the fields follow in order with no names. An optional
  // field starts with a marker, 00 for absent or 01 with the value behind it, as the two SetOwner
  // rows show.
  const std::vector<std::pair<WireMessage, const char*>> cases = {
      {{W::Bye{}}, "0D"},
      {{W::Ping{1}}, "16 01"},
      {{W::Pong{300}}, "17 AC 02"},
      {{W::Pong{4294967295u}}, "17 FF FF FF FF 0F"},
      {{W::PeerJoined{3}}, "0B 03"},
      {{W::Hello{16, 0, std::nullopt}}, "00 10 00 00"},
      {{W::Hello{16, 0, AccountClaim{"a", "b", "c", std::nullopt}}}, "00 10 00 01 01 61 01 62 01 63 00"},
      {{W::Hello{65535, 0, std::nullopt}}, "00 FF FF 03 00 00"},
      {{W::Kicked{"x"}}, "03 01 78"},
      {{W::Scene{2, "s"}}, "04 02 01 73"},
      {{W::SetOwner{1, 7, std::nullopt}}, "07 01 07 00"},
      {{W::SetOwner{1, 7, 2}}, "07 01 07 01 02"},
      {{W::InputAck{-1, 0}}, "13 01 00"},
      {{W::Input{{}, 0}}, "09 00 00"},
      {{W::Input{{input_tick(5)}, 0}}, "09 01 05 00 00 00 00 00 00 00"},
      {{empty_snapshot}, "08 00 01 00 00 00 00"},
      {{animated}, "08 00 00 00 00 00 01 03 01 FF FF 03 01 FF FF 03 00 FF"},
      {{W::Welcome{4, 9, 2, "s", 1, 2}}, "01 04 09 02 01 73 01 02"},
      {{W::Rpc{"f", SaveValue::nil(), 0, 7}}, "0A 01 66 00 00 01 07"},
      {{W::Data{1, "n", 3, 0, {9, 9, 9}, 0}}, "1A 01 01 6E 03 00 03 09 09 09 00"},
  };
  for (const auto& [message, bytes] : cases) {
    EXPECT_EQ(hex(encode_wire_message(message)), bytes) << wire_kind_name(message);
    // Decodes the expected text and not the encoder's own output, so a matching mistake in both
    // directions cannot pass.
    const auto decoded = decode_wire_message(unhex(bytes));
    ASSERT_TRUE(decoded.has_value()) << bytes;
    EXPECT_EQ(*decoded, message) << bytes;
  }
  // A padded tag still reads, and trailing bytes are ignored.
  EXPECT_EQ(decode_wire_message(unhex("80 00 10 00 00")).value(), (WireMessage{W::Hello{16, 0, std::nullopt}}));
  EXPECT_EQ(decode_wire_message(unhex("0D 55 66")).value(), WireMessage{W::Bye{}});
}

// A client's input lead rides after the ack, where a reader that does not
// know it finds trailing bytes: an Input without it is the Input of old,
// and bytes there that are no lead are ignored as trailing bytes are.
TEST(WireMessages, AnInputCarriesTheClientsLeadAfterItsAckOnlyWhenItHasOne) {
  EXPECT_EQ(hex(encode_wire_message(WireMessage{W::Input{{}, 0, -2}})), "09 00 00 03");
  // 300 folds to 600, which is 4 * 128 + 88, hence D8 04 behind the ack 04.
  EXPECT_EQ(hex(encode_wire_message(WireMessage{W::Input{{input_tick(5)}, 4, 300}})),
            "09 01 05 00 00 00 00 00 00 04 D8 04");
  // The last two tails are no lead: 80 is a number that never ends, and 7F as a fifth byte runs
  // past 32 bits. Neither spoils the Input in front of it.
  const std::vector<std::pair<const char*, std::optional<std::int32_t>>> cases = {
      {"09 00 00", std::nullopt}, {"09 00 00 03", -2}, {"09 00 07 D8 04", 300},
      {"09 00 00 80", std::nullopt}, {"09 00 00 FF FF FF FF 7F", std::nullopt}};
  for (const auto& [bytes, lead] : cases) {
    SCOPED_TRACE(bytes);
    const auto decoded = decode_wire_message(unhex(bytes));
    ASSERT_TRUE(decoded.has_value());
    const auto* input = std::get_if<W::Input>(&decoded->kind);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->lead, lead);
    // Starts with a lead of 9 so that a reader which leaves the field alone when the bytes carry
    // none would be caught.
    W::Input into{{}, 0, 9};
    ASSERT_TRUE(decode_wire_input_into(unhex(bytes), into));
    EXPECT_EQ(into, *input);
  }
}

// A match's start, its relays and its clients' Inputs name the match in
// trailing bytes; a message without them is read as before, and an Input
// with a match but no lead measured reads back without a lead.
TEST(WireMessages, AMatchNumberRidesBehindWhatTheMessageSays) {
  // Encodes, decodes and compares the whole message before answering its match, so each call below
  // is a round trip as well.
  const auto match_of = [](const WireMessage& message) -> std::optional<std::uint32_t> {
    const auto decoded = decode_wire_message(encode_wire_message(message));
    EXPECT_TRUE(decoded.has_value());
    // ASSERT macros return without a value and cannot be used in a lambda that answers one, so a
    // failed decode leaves by hand.
    if (!decoded) return std::nullopt;
    EXPECT_EQ(*decoded, message);
    if (const auto* m = std::get_if<W::RollbackStart>(&decoded->kind)) return m->match;
    if (const auto* m = std::get_if<W::Inputs>(&decoded->kind)) return m->match;
    // Throws on a kind other than the three handled here, so a new kind that carries a match needs
    // its own line above.
    return std::get<W::Input>(decoded->kind).match;
  };
  EXPECT_EQ(match_of(WireMessage{W::RollbackStart{{0, 1}, 2, 9, 300}}), 300u);
  EXPECT_EQ(match_of(WireMessage{W::RollbackStart{{0, 1}, 2, 9}}), std::nullopt);
  EXPECT_EQ(match_of(WireMessage{W::Inputs{{{0, input_tick(5)}}, 7}}), 7u);
  EXPECT_EQ(match_of(WireMessage{W::Inputs{{{0, input_tick(5)}}}}), std::nullopt);
  EXPECT_EQ(match_of(WireMessage{W::Input{{input_tick(5)}, 4, -2, 7}}), 7u);
  // The hard case: the match stands behind the lead, yet there is no lead to write. The reader has
  // to find the 7 without reporting a lead that was never measured.
  EXPECT_EQ(match_of(WireMessage{W::Input{{input_tick(5)}, 4, std::nullopt, 7}}), 7u);
  EXPECT_EQ(hex(encode_wire_message(WireMessage{W::Input{{}, 0, -2}})), "09 00 00 03");
  W::Input into;
  ASSERT_TRUE(decode_wire_input_into(encode_wire_message(WireMessage{W::Input{{}, 3, std::nullopt, 7}}), into));
  EXPECT_EQ(into.lead, std::nullopt);
  EXPECT_EQ(into.match, 7u);
  EXPECT_EQ(into.ack, 3u);
}

TEST(WireMessages, BrokenInputGivesTheFirstBrokenRule) {
  // 1B is one past 1A, the last kind. In the proto row the third byte starts at bit 14, so 03
  // would still make 65535 while 04 sets bit 16. For Ping the same edge lies between 0F and 10 in
  // the fifth byte.
  const std::vector<std::pair<const char*, WireError>> cases = {
      {"", WireError::EndOfInput},
      {"1B", WireError::BadTag},
      {"09 00", WireError::EndOfInput},             // Input without its ack
      {"08 00 01 02 00 00 00", WireError::BadBool},  // Snapshot's full byte
      {"07 01 07 02", WireError::BadOption},         // SetOwner's owner marker
      {"00 FF FF 04 00 00", WireError::BadVarint},   // proto past 16 bits
      {"16 FF FF FF FF 10", WireError::BadVarint},   // Ping past 32 bits
      {"09 01 05 00 00 00 00 00 02 00", WireError::BadOption},  // aim marker
      {"09 01 05 00 00 00 80 D0 AC F3 0E 3F", WireError::EndOfInput},
      {"02 02 C3 28", WireError::BadText},
  };
  for (const auto& [bytes, error] : cases) {
    const auto got = decode_wire_message(unhex(bytes));
    ASSERT_FALSE(got.has_value()) << bytes;
    EXPECT_EQ(got.error(), error) << bytes;
  }
}

TEST(WireMessages, AHostileCountAllocatesNothingLarge) {
  // An Input whose axes1 count is 4000000000 in a message of twelve bytes.
  const auto in = unhex("09 01 05 00 00 00 80 D0 AC F3 0E 3F");
  // Made after the input, so that building `in` is not measured.
  test_support::AllocProbe probe;
  const auto got = decode_wire_message(in);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), WireError::EndOfInput);
  // At even one byte per entry, room reserved from the count would be 4 GB. The limit holds only
  // if the count is not trusted ahead of the bytes that back it.
  EXPECT_LE(probe.largest(), 4096u);
}

TEST(WireMessages, EveryKindRoundTrips) {
  NetInputTick full;
  // The largest tick needs all ten bytes a varint can have.
  full.tick = std::numeric_limits<std::uint64_t>::max();
  full.input = {1, 2, 3, {0.5f, -1.0f}, {{1.0f, 2.0f}}, std::array<float, 2>{3.0f, 4.0f}};
  W::Snapshot snap{9, 100, true, {}, {}, {}};
  snap.transforms.push_back({5, {1.0, 2.0, 3.0}, {0, 0, 0, 1}, std::array<float, 3>{1, 2, 3}, true});
  // The counterpart of the transform above, with both optional fields absent. 1e300 fits a double
  // and not a float, so a position narrowed on the way would not compare equal.
  snap.transforms.push_back({6, {-1.0, 0.0, 1e300}, {0.5f, 0.5f, 0.5f, 0.5f}, std::nullopt, std::nullopt});
  snap.synced.push_back({5, "door.luau", {{"open", SaveValue::boolean(true)}, {"t", tbl({})}}});
  snap.animators.push_back({5, 2, 256, {{1, 250, 128}, {65535, 65535, 0}}});
  // Kept in the order of the variant's alternatives, since the index is also the kind byte. The
  // Input, RollbackStart and Inputs entries leave their trailing lead and match unset: cutting off
  // just such a tail leaves a complete message, and the prefix check below would fail.
  const std::vector<WireMessage> all = {
      {W::Hello{16, 42, AccountClaim{"id", "Name", "tier", "tok"}}},
      {W::Welcome{1, 2, 2, "main.scene", 3, 4}},
      {W::Refused{"full"}},
      {W::Kicked{"bye"}},
      {W::Scene{255, "b.scene"}},
      {W::Spawn{1, 77, "[(name:\"x\")]", 3}},
      {W::Despawn{1, 77}},
      {W::SetOwner{1, 77, std::nullopt}},
      {snap},
      {W::Input{{full, input_tick(6)}, 12}},
      {W::Rpc{"hit", tbl({{SaveValue::str("dmg"), SaveValue::num(-2.5)}}), 0, std::nullopt}},
      {W::PeerJoined{300}},
      {W::PeerLeft{301}},
      {W::Bye{}},
      {W::RollbackStart{{0, 1, 2}, 3, 0xDEADBEEF}},
      {W::Inputs{{{1, full}, {2, input_tick(3)}}}},
      {W::StateHash{10, 0xFFFFFFFFFFFFFFFFull}},
      {W::Desync{10}},
      {W::StateDetail{10, {{"a", 1}, {"b", 2}}}},
      {W::InputAck{std::numeric_limits<std::int32_t>::min(), 5}},
      {W::VoiceUp{65535, {1, 2, 3}}},
      {W::Voice{4, 7, {}}},
      {W::Ping{0}},
      {W::Pong{1}},
      {W::LayerLoad{2, "l", "s", {1.5, -2.0, 0.0}, true, 99}},
      {W::LayerUnload{2, "l"}},
      {W::Data{7, "blob", 100, 32, {4, 5}, 0}},
  };
  // A kind added to the format without an entry in this list stops the test here.
  ASSERT_EQ(all.size(), kWireMessageKinds);
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i].kind.index(), i);
    const auto bytes = encode_wire_message(all[i]);
    EXPECT_EQ(bytes[0], i);
    EXPECT_EQ(decode_wire_message(bytes).value(), all[i]) << wire_kind_name(all[i]);
    // Every strict prefix is refused: no field is optional at the end.
    for (std::size_t n = 0; n < bytes.size(); ++n)
      EXPECT_FALSE(decode_wire_message(std::span(bytes).first(n)).has_value()) << wire_kind_name(all[i]) << " " << n;
  }
}

// A host reads inputs and pings with their own readers: whatever the bytes,
// they must take exactly what the message reader takes as that kind, and the
// input reader writes into the list it is handed, room and all.
TEST(WireMessages, TheInputAndPingReadersTakeWhatTheMessageReaderTakes) {
  NetInputTick full;
  // Takes two bytes, AC 02, so one of the prefixes below ends in the middle of the tick.
  full.tick = 300;
  full.input = {1, 2, 3, {0.5f, -1.0f, 2.0f, 3.0f, 4.0f, 5.0f}, {{1.0f, 2.0f}}, std::array<float, 2>{3.0f, 4.0f}};
  std::vector<std::vector<std::uint8_t>> cases;
  for (const WireMessage& m : std::vector<WireMessage>{{W::Input{{full, input_tick(301)}, 12}},
                                                       {W::Input{{}, 0}},
                                                       {W::Ping{0}},
                                                       {W::Ping{4294967295u}},
                                                       {W::Pong{7}},
                                                       {W::Inputs{{{1, full}}}},
                                                       {W::Bye{}}}) {
    const auto bytes = encode_wire_message(m);
    // Runs from no bytes at all up to and including the whole message, so both refused and
    // accepted inputs are compared.
    for (std::size_t n = 0; n <= bytes.size(); ++n) cases.emplace_back(bytes.begin(), bytes.begin() + n);
    auto trailing = bytes;
    // Behind the Inputs' ack this byte stands where a lead goes, and folds back to -43. Both
    // readers must treat it alike; behind a Ping it is just an extra byte.
    trailing.push_back(0x55);
    cases.push_back(trailing);
  }
  for (const char* bytes : {"89 00 01 05 00 00 00 00 00 00 03",  // an Input whose kind takes two bytes
                            "96 00 05", "16 FF FF FF FF 10",      // a Ping so, one past 32 bits
                            "09 01 05 00 00 00 00 00 02 00", "09 01 05 00 00 00 80 D0 AC F3 0E 3F"})
    cases.push_back(unhex(bytes));

  for (const auto& bytes : cases) {
    SCOPED_TRACE(hex(bytes));
    const auto message = decode_wire_message(bytes);
    const auto* input = message ? std::get_if<W::Input>(&message->kind) : nullptr;
    const auto* ping = message ? std::get_if<W::Ping>(&message->kind) : nullptr;
    // Filled with old ticks and an old ack, so anything left over from them would show in the
    // comparison with the message reader's result.
    W::Input into{{input_tick(1), input_tick(2), input_tick(3)}, 99};
    into.ticks.reserve(16);
    const NetInputTick* room = into.ticks.data();
    ASSERT_EQ(decode_wire_input_into(bytes, into), input != nullptr);
    if (input) {
      EXPECT_EQ(into, *input);
      // An unchanged address proves that the list was reused: no case holds more than two ticks,
      // well within the 16 reserved.
      EXPECT_EQ(into.ticks.data(), room);
    }
    // Ping 0 must come back as an optional holding 0, distinct from the empty one that means the
    // bytes are no ping.
    EXPECT_EQ(decode_wire_ping(bytes), ping ? std::optional(ping->seq) : std::nullopt);
  }
}

// The frame length of a voice message is read from its head alone, so a host
// can drop an overlong one before copying it out.
TEST(WireVoiceHead, TheFrameLengthOfAVoiceUpAndNothingForAnyOtherHead) {
  const std::vector<std::uint8_t> frame(5000, 7);
  const auto voice = encode_wire_message({W::VoiceUp{300, frame}});
  EXPECT_EQ(voice_up_frame_length(voice), 5000u);
  // A frame of no bytes has the length 0, which is not the same answer as none.
  EXPECT_EQ(voice_up_frame_length(encode_wire_message({W::VoiceUp{0, {}}})), 0u);
  // A head whose frame runs past the bytes is a broken one.
  EXPECT_FALSE(voice_up_frame_length(std::span(voice).first(voice.size() - 1)).has_value());
  // The head is 14, AC 02 for 300, then 88 27 for 5000. Two bytes end inside the 300, before the
  // length is reached.
  EXPECT_FALSE(voice_up_frame_length(std::span(voice).first(2)).has_value());
  EXPECT_FALSE(voice_up_frame_length(encode_wire_message({W::Ping{1}})).has_value());
  EXPECT_FALSE(voice_up_frame_length(encode_wire_message({W::Voice{1, 2, frame}})).has_value());
  EXPECT_FALSE(voice_up_frame_length({}).has_value());
}

// The first-byte filter never hides a voice frame: whatever the head's first
// byte, including a kind number written in two bytes, a head the full reader
// takes for a voice frame passes it.
TEST(WireVoiceHead, TheFirstByteFilterPassesEveryHeadTheReaderTakes) {
  const auto voice = encode_wire_message({W::VoiceUp{300, std::vector<std::uint8_t>(40, 7)}});
  // From 80 up, the first byte joins the AC 02 behind it into one larger kind: 94 gives 20 + 44 *
  // 128 + 2 * 16384 = 38420. No padded 20 can arise in this loop, which is why one is built
  // separately below.
  for (int first = 0; first < 256; ++first) {
    auto bytes = voice;
    bytes[0] = static_cast<std::uint8_t>(first);
    if (detail::read_voice_up_frame_length(bytes)) {
      EXPECT_TRUE(may_be_voice_up(bytes)) << first;
    }
    EXPECT_EQ(voice_up_frame_length(bytes), detail::read_voice_up_frame_length(bytes)) << first;
  }
  auto long_kind = voice;
  long_kind[0] = 0x94;  // 20 in two bytes
  long_kind.insert(long_kind.begin() + 1, std::uint8_t{0x00});
  ASSERT_EQ(detail::read_voice_up_frame_length(long_kind), 40u);
  EXPECT_EQ(voice_up_frame_length(long_kind), 40u);
}

TEST(WireTraffic, CountsWhatThisThreadEncodes) {
  take_wire_traffic(true);
  W::Snapshot snap;
  // Around the 30 letters stand the kind, three head fields, three list counts, the entry's id,
  // the text's length and its own empty list: 30 + 10 = 40.
  snap.synced.push_back({1, std::string(30, 's'), {}});  // 40 bytes in all
  ASSERT_EQ(encode_wire_message({snap}).size(), 40u);
  encode_wire_message({W::Ping{1}});
  encode_wire_message({W::Ping{2}});
  decode_wire_message(unhex("0D"));  // decoding is never counted
  const std::vector<WireTraffic> expected = {{"Snapshot", 1, 40}, {"Ping", 2, 4}};
  // Passing false answers the counts and leaves them in place, so the next call sees the same
  // list; true answers them and then clears.
  EXPECT_EQ(take_wire_traffic(false), expected);
  EXPECT_EQ(take_wire_traffic(true), expected);
  EXPECT_TRUE(take_wire_traffic(true).empty());
}

// The host's pong writer gives the general encoder's bytes and count over a
// buffer that held a longer message, at each varint length of the sequence.
TEST(WireTraffic, APongWrittenDirectlyIsTheEncodedPong) {
  // Each pair straddles a step of seven bits: 127 takes one byte and 128 two, and so on up to five
  // for the largest number.
  for (const std::uint32_t seq : {0u, 1u, 127u, 128u, 16383u, 16384u, 0x1FFFFFu, 0x200000u, 0xFFFFFFFFu}) {
    take_wire_traffic(true);
    const auto expected = encode_wire_message({W::Pong{seq}});
    // Empties the counts again, so that what is compared below was counted by the direct writer
    // alone.
    const auto counted = take_wire_traffic(true);
    // Longer than any pong and filled with AB: the whole vector is compared, so the writer must
    // also cut it to length.
    std::vector<std::uint8_t> out(300, 0xAB);
    encode_wire_pong_into(seq, out);
    EXPECT_EQ(out, expected) << seq;
    EXPECT_EQ(take_wire_traffic(true), counted) << seq;
  }
}

}  // namespace
