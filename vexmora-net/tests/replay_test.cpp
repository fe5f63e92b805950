/*
 * Checks the input log from recording to text and back. Entries are recorded through one function
 * that keeps them sorted and refuses duplicates, and the log is then written as RON text, which is
 * compared exactly, searched for fragments or parsed again. The last test ties the separate byte
 * count of an entry to the length of the text really written.
 */
#include "vexmora_net/replay.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace replay_test {
using vexmora_net::input_log_to_ron;
using vexmora_net::InputLog;
using vexmora_net::NetInput;
using vexmora_net::record_input_log_entry;

// Sets only the actions, so the number passed in tells later which recording an entry came from.
NetInput held(std::uint64_t actions) {
  NetInput in;
  in.actions = actions;
  return in;
}

TEST(Replay, EntriesStayOrderedByTickThenPeerAndTheFirstInputWins) {
  InputLog log;
  // The peer comes before the tick in the arguments, the reverse of the sort order: this call is
  // peer 2 at tick 5 and ends up last, as {5, 2}.
  EXPECT_TRUE(record_input_log_entry(log, 2, 5, held(1)));
  EXPECT_TRUE(record_input_log_entry(log, 9, 3, held(2)));
  EXPECT_TRUE(record_input_log_entry(log, 1, 5, held(3)));
  // Same peer and tick as the first call, so it is refused even though the input differs.
  EXPECT_FALSE(record_input_log_entry(log, 2, 5, held(4)));
  // A large peer must not wrap below a small one.
  EXPECT_TRUE(record_input_log_entry(log, std::numeric_limits<std::uint64_t>::max(), 3, held(5)));

  std::vector<std::pair<std::uint64_t, std::uint64_t>> order;
  for (const auto& e : log.entries) order.emplace_back(e.tick, e.peer);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> want = {
      {3, 9}, {3, std::numeric_limits<std::uint64_t>::max()}, {5, 1}, {5, 2}};
  EXPECT_EQ(order, want);
  // Index 3 is tick 5, peer 2. It must still hold 1 from the first call, not the 4 that was
  // refused.
  EXPECT_EQ(log.entries[3].input, held(1));
}

TEST(Replay, OneEntryWritesTheReplayTextByteForByte) {
  InputLog log;
  log.proto = 16;
  log.scene = "main";
  log.seed = 42;
  log.input_delay = 2;
  log.peers = {1};
  log.input_map_hash = 7;
  // just_released and axes1 are left at their defaults, which must still be written, as 0 and [].
  NetInput in;
  in.actions = 5;
  in.just_pressed = 1;
  in.axes2.push_back({0.0f, 1.0f});
  in.aim = std::array<float, 2>{0.5f, -0.25f};
  ASSERT_TRUE(record_input_log_entry(log, 1, 0, in));

  // Lines end in CRLF, each level indents by four spaces, and the last element of a list or struct
  // has a comma too. Lists take one line per element, while pairs of floats stay on one line.
  const std::string want =
      "(\r\n"
      "    proto: 16,\r\n"
      "    scene: \"main\",\r\n"
      "    seed: 42,\r\n"
      "    input_delay: 2,\r\n"
      "    peers: [\r\n"
      "        1,\r\n"
      "    ],\r\n"
      "    input_map_hash: 7,\r\n"
      "    entries: [\r\n"
      "        (\r\n"
      "            tick: 0,\r\n"
      "            peer: 1,\r\n"
      "            input: (\r\n"
      "                actions: 5,\r\n"
      "                just_pressed: 1,\r\n"
      "                just_released: 0,\r\n"
      "                axes1: [],\r\n"
      "                axes2: [\r\n"
      "                    (0.0, 1.0),\r\n"
      "                ],\r\n"
      "                aim: Some((0.5, -0.25)),\r\n"
      "            ),\r\n"
      "        ),\r\n"
      "    ],\r\n"
      ")";
  EXPECT_EQ(input_log_to_ron(log), want);
}

TEST(Replay, ValuesAndEmptyListsAreWrittenInFull) {
  // An empty list stays on a single line as "[]" instead of opening a block.
  InputLog empty;
  const std::string bare = input_log_to_ron(empty);
  EXPECT_NE(bare.find("\r\n    peers: [],\r\n"), std::string::npos) << bare;
  EXPECT_NE(bare.find("\r\n    entries: [],\r\n"), std::string::npos) << bare;

  InputLog log;
  // The largest 64-bit value would come out wrong if it passed through a signed or floating-point
  // type.
  log.seed = std::numeric_limits<std::uint64_t>::max();
  log.scene = "a \"b\"";
  NetInput in;
  in.axes1 = {1.0f, 2.5f};
  in.aim = std::array<float, 2>{0.5f, -1.0f};
  record_input_log_entry(log, 1, 1, in);
  const std::string text = input_log_to_ron(log);
  EXPECT_NE(text.find("    seed: 18446744073709551615,\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    scene: \"a \\\"b\\\"\",\r\n"), std::string::npos) << text;
  EXPECT_NE(
      text.find("axes1: [\r\n                    1.0,\r\n                    2.5,\r\n                ],\r\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("aim: Some((0.5, -1.0)),\r\n"), std::string::npos) << text;
}

TEST(Replay, TheTextReadsBackAsTheSameLog) {
  // The peers are deliberately unsorted, as their order must survive the round trip, unlike that
  // of the entries.
  InputLog log;
  log.proto = 16;
  log.peers = {4, 2};
  NetInput in;
  // 0.1 has no exact float form, so the text needs enough digits to read back as the same float.
  in.axes1 = {0.1f};
  in.axes2.push_back({-0.0f, 3.0f});
  record_input_log_entry(log, 4, 7, in);
  record_input_log_entry(log, 2, 7, NetInput{});
  const std::string text = input_log_to_ron(log);
  EXPECT_NE(text.find("aim: None,\r\n"), std::string::npos) << text;
  const auto back = vx_ron::from_str<InputLog>(text);
  // Stops the test here on a parse error, since the next line dereferences the result.
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, log);
}

// The bound of a match's log counts the text its entries write: exactly, but
// for a float's ".0" counted whether or not it is written.
TEST(Replay, AnEntrysCountedBytesAreTheTextItWrites) {
  InputLog log;
  log.scene = "arena";
  log.peers = {0, 7};
  // Taken after scene and peers are set but before any entry is recorded, so the later difference
  // in size comes from the entries alone.
  const std::string empty = input_log_to_ron(log);
  // Mixes long fractions, tiny values and whole numbers to vary the length of the float text.
  NetInput wide;
  wide.actions = 123456789;
  wide.just_released = 3;
  for (int k = 0; k < 64; ++k) {
    wide.axes1.push_back(static_cast<float>(k) * -0.37f);
    wide.axes2.push_back({1.0f / static_cast<float>(k + 3), 1e-7f * static_cast<float>(k)});
  }
  wide.aim = std::array<float, 2>{3.25f, -1.0f};
  std::size_t counted = 0, floats = 0;
  // Ticks run from 1000 to 12000, so the count also has to follow the step from four to five
  // digits.
  for (std::uint64_t tick = 1; tick <= 12; ++tick)
    for (const std::uint64_t peer : log.peers) {
      // The two branches yield a temporary copy, which the reference keeps alive for the whole
      // pass.
      const NetInput& in = peer == 0 ? held(tick) : wide;
      ASSERT_TRUE(record_input_log_entry(log, peer, tick * 1000, in));
      counted += vexmora_net::log_entry_text_bytes(tick * 1000, peer, in);
      // Counts single floats: an axes2 element and a set aim hold two each, so a wide entry adds
      // 64 + 128 + 2 = 194.
      floats += in.axes1.size() + 2 * in.axes2.size() + (in.aim ? 2 : 0);
    }
  // The list's own brackets: "[],\r\n" becomes "[\r\n" and "    ],\r\n".
  const std::size_t written = input_log_to_ron(log).size() - empty.size() - 6;
  // The 6 taken off above is 11 bytes of opened brackets less the 5 of "[],\r\n". The count may
  // never fall short of the text, and may exceed it by at most the two bytes of ".0" per float.
  EXPECT_GE(counted, written);
  EXPECT_LE(counted, written + 2 * floats);
}

}  // namespace replay_test
