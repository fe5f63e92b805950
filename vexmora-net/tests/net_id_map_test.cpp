#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "vexmora_net/session.hpp"

namespace vexmora_net::net_id_map_test {

// Random inserts, erases and lookups (plain and from a cursor) against an
// ordinary map, over ids that come in runs and ids that all share their low
// bits, so probe runs wrap and erasing has to pull entries back.
TEST(NetIdMap, AgreesWithAnOrdinaryMap) {
  std::mt19937_64 random(7);
  for (const std::uint64_t stride : {std::uint64_t{1}, std::uint64_t{1} << 10, std::uint64_t{1} << 32}) {
    NetIdMap<int> map;
    std::map<std::uint64_t, int> model;
    std::size_t cursor = 0;
    for (int step = 0; step < 20000; ++step) {
      const std::uint64_t id = (random() % 300) * stride + 1;
      switch (random() % 4) {
        case 0: {
          const int value = static_cast<int>(random() % 1000);
          const auto [at, fresh] = map.try_emplace(id, value);
          const auto [expected, expected_fresh] = model.try_emplace(id, value);
          ASSERT_EQ(fresh, expected_fresh) << stride << " " << step;
          ASSERT_EQ(*at, expected->second);
          break;
        }
        case 1: ASSERT_EQ(map.erase(id), model.erase(id)) << stride << " " << step; break;
        case 2: {
          const int* found = map.find_from(id, cursor);
          const auto expected = model.find(id);
          ASSERT_EQ(found != nullptr, expected != model.end()) << stride << " " << step;
          if (found) {
            ASSERT_EQ(*found, expected->second);
          }
          if (random() % 8 == 0) cursor = random() % (map.size() + 2);
          break;
        }
        default: {
          const int* found = map.find(id);
          ASSERT_EQ(found != nullptr, model.contains(id)) << stride << " " << step;
          if (found) {
            ASSERT_EQ(*found, model.at(id));
          }
        }
      }
      ASSERT_EQ(map.size(), model.size());
    }
    std::map<std::uint64_t, int> seen;
    map.for_each([&](std::uint64_t id, int value) { EXPECT_TRUE(seen.emplace(id, value).second) << id; });
    EXPECT_EQ(seen, model) << stride;
  }
}

TEST(NetIdMap, ReservedRoomKeepsAddresses) {
  NetIdMap<float> map;
  map.reserve(1000);
  float* first = map.try_emplace(5, 1.0f).first;
  for (std::uint64_t id = 100; id < 1099; ++id) map.try_emplace(id, 0.0f);
  EXPECT_EQ(first, map.find(5));

  // A walk in insertion order finds each entry at the cursor; a miss there
  // still finds the entry by its id.
  std::size_t cursor = 0;
  EXPECT_EQ(map.find_from(5, cursor), first);
  EXPECT_EQ(cursor, 1u);
  EXPECT_EQ(*map.try_emplace_from(100, 9.0f, cursor).first, 0.0f);
  EXPECT_EQ(cursor, 2u);
  EXPECT_NE(map.find_from(1000, cursor), nullptr);
  EXPECT_EQ(map.find_from(99, cursor), nullptr);
  EXPECT_TRUE(map.try_emplace_from(2000, 3.0f, cursor).second);
  EXPECT_EQ(cursor, map.size());
}

}  // namespace vexmora_net::net_id_map_test
