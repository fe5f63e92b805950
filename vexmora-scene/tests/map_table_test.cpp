// Reading a map sidecar's text into the table of map geometry by id.
#include <gtest/gtest.h>

#include "vexmora_scene/map_table.hpp"

using vexmora_scene::read_map_table;

namespace {
// One triangle with one face and one slot name, so an entry read from it can be told from the
// empty records beside it.
const char* kTri = "(verts: [(0, 0, 0), (1, 0, 0), (0, 1, 0)], faces: [(verts: [0, 1, 2])], slots: [\"Stone\"])";
}

TEST(MapTable, ReadsIdsInAscendingOrderAndKeepsTheLastOfARepeatedId) {
  auto empty = read_map_table(" // nothing here\n{}\n");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->empty());

  // Key 7 is written before 3, so the ascending order checked below comes from the table and not
  // from the text. The comma after the last entry is allowed.
  const std::string text = std::string("{\n  7: ") + kTri + ",\n  3: (verts: [], faces: [], slots: []),\n}";
  auto two = read_map_table(text);
  ASSERT_TRUE(two) << two.error().message;
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(two->begin()->first, 3u);
  EXPECT_EQ(two->rbegin()->first, 7u);
  EXPECT_EQ(two->at(7).slots, std::vector<std::string>{"Stone"});

  // The first value for 5 has no faces and the second has one, so a face count of 1 shows which
  // was kept.
  auto repeated = read_map_table(std::string("{5: (verts: [], faces: [], slots: []), 5: ") + kTri + "}");
  ASSERT_TRUE(repeated);
  ASSERT_EQ(repeated->size(), 1u);
  EXPECT_EQ(repeated->at(5).faces.size(), 1u);

  // 4294967295 is 2^32 - 1, the largest 32-bit unsigned id, and 0xFFFFFFFE, one less, is a key in
  // hexadecimal.
  auto largest = read_map_table("{4294967295: (verts: [], faces: [], slots: []), 0xFFFFFFFE: (verts: [], faces: [], slots: [])}");
  ASSERT_TRUE(largest) << largest.error().message;
  EXPECT_EQ(largest->rbegin()->first, 4294967295u);
  EXPECT_EQ(largest->begin()->first, 4294967294u);
}

TEST(MapTable, FailuresNameTheirPlaceAndYieldNoMap) {
  struct Case {
    const char* text;
    // A bare "1:" pins the line and leaves the column open.
    const char* start;  // the error text begins "line:column: "
  };
  const Case cases[] = {
      {"   ", "1:4: "},
      {"[]", "1:1: "},
      {"{4294967296: (verts: [], faces: [], slots: [])}", "1:2: "},
      {"{-1: (verts: [], faces: [], slots: [])}", "1:2: "},
      {"{1 (verts: [], faces: [], slots: [])}", "1:"},
      {"{1: (verts: [], faces: [], slots: []) 2: (verts: [], faces: [], slots: [])}", "1:"},
      {"{1: (verts: [], faces: [], slots: [])", "1:"},
      {"{1: (verts: [], faces: [(slot: 0)], slots: [])}", "1:"},
      {"{} x", "1:"},
  };
  for (const Case& c : cases) {
    auto read = read_map_table(c.text);
    ASSERT_FALSE(read) << c.text;
    // rfind with position 0 can match only at the start of the message, which makes this a prefix
    // test.
    EXPECT_EQ(read.error().message.rfind(c.start, 0), 0u) << c.text << " -> " << read.error().message;
  }
  // Nesting past the reader's limit fails rather than recursing on.
  std::string deep = "{1: (verts: [], faces: [], slots: [], spec: " + std::string(200, '[') + "}";
  EXPECT_FALSE(read_map_table(deep));
}
