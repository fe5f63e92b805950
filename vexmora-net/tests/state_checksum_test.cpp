/*
 * Checks that hashes of saved values depend on content alone, and that comparing the reports of
 * several peers finds the items on which they differ. Both serve to tell whether peers hold the
 * same state, so values that count as equal must hash alike however they are stored.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vexmora_net/state_checksum.hpp"

namespace state_checksum_test {
using vexmora_core::save::SavePair;
using vexmora_core::save::SaveValue;
using vexmora_net::net_value_hash;

TEST(StateChecksum, ValuesHashByTheirContent) {
  // A fixed number pins the byte encoding: a change of tag or layout shows up here even if all
  // peers changed together.
  EXPECT_EQ(net_value_hash(SaveValue::nil()), 0xaf63e34c8601f871ull);
  EXPECT_EQ(net_value_hash(SaveValue::num(0.0)), net_value_hash(SaveValue::num(-0.0)));
  const double quiet = std::numeric_limits<double>::quiet_NaN();
  // This NaN differs from the quiet one in sign and payload, so its raw bits would hash
  // differently.
  const double other = -std::nan("7");
  EXPECT_EQ(net_value_hash(SaveValue::num(quiet)), net_value_hash(SaveValue::num(other)));
  EXPECT_NE(net_value_hash(SaveValue::num(quiet)), net_value_hash(SaveValue::num(0.0)));
  // The empty string and the empty table: the tag and eight zero bytes.
  std::uint64_t s = vexmora_net::kFnvOffsetBasis;
  // Only the first byte is given; the language sets the other eight to zero.
  const unsigned char empty_str[9] = {'s'};
  vexmora_net::fnv1a_bytes(s, empty_str, 9);
  EXPECT_EQ(net_value_hash(SaveValue::str("")), s);
  std::uint64_t t = vexmora_net::kFnvOffsetBasis;
  const unsigned char empty_table[9] = {'t'};
  vexmora_net::fnv1a_bytes(t, empty_table, 9);
  EXPECT_EQ(net_value_hash(SaveValue::table({})), t);
}

TEST(StateChecksum, TablesHashAlikeInAnyStoredOrder) {
  const SavePair a{SaveValue::str("a"), SaveValue::num(1)}, b{SaveValue::str("b"), SaveValue::num(2)};
  EXPECT_EQ(net_value_hash(SaveValue::table({a, b})), 0x3312d73a90d9ec63ull);
  EXPECT_EQ(net_value_hash(SaveValue::table({b, a})), 0x3312d73a90d9ec63ull);
  // Nested tables too, and a value change shows.
  const SaveValue inner1 = SaveValue::table({a, b}), inner2 = SaveValue::table({b, a});
  // Both the outer and the inner pairs are swapped, so order must be ignored at every level.
  EXPECT_EQ(net_value_hash(SaveValue::table({{SaveValue::num(1), inner1}, {SaveValue::boolean(true), SaveValue::nil()}})),
            net_value_hash(SaveValue::table({{SaveValue::boolean(true), SaveValue::nil()}, {SaveValue::num(1), inner2}})));
  EXPECT_NE(net_value_hash(SaveValue::table({a})), net_value_hash(SaveValue::table({b})));
}

TEST(StateChecksum, ReportsDivergeOnDifferentOrMissingItems) {
  using vexmora_net::StateDivergence;
  using vexmora_net::StateReport;
  const std::vector<StateReport> three = {
      {0, {{"Red/body", 1}, {"Red/fighter/t", 5}, {"Blue/body", 9}}},
      {1, {{"Red/body", 1}, {"Blue/body", 9}}},
      {2, {{"Red/body", 2}, {"Red/fighter/t", 5}, {"Blue/body", 9}}},
  };
  const auto out = vexmora_net::compare_state_details(three);
  ASSERT_EQ(out.size(), 2u);
  // Peer 2 reports 2 where the others report 1, and the result lists every peer's value. Blue/body
  // is 9 for all three and is left out.
  EXPECT_EQ(out[0], (StateDivergence{"Red/body", {{0, 1}, {1, 1}, {2, 2}}}));
  // Peer 1 has no such item; that alone counts as a divergence, though the two values present
  // agree.
  EXPECT_EQ(out[1], (StateDivergence{"Red/fighter/t", {{0, 5}, {2, 5}}}));
  // A single report has nothing to be compared with.
  EXPECT_TRUE(vexmora_net::compare_state_details(std::span(three).first(1)).empty());
}

}  // namespace state_checksum_test
