// Map mesh records from sidecar text to triangles: what reads, what is
// refused with which error, and what the triangulator makes of indices and
// slots that lead nowhere.
#include <gtest/gtest.h>

#include <string>

#include "vexmora_map/triangulate.hpp"
#include "vexmora_scene/map_table.hpp"

namespace map_record_test {

// Reads each record as the one entry of a map table, then either looks for a fragment of the
// reader's error text or hands the mesh to the triangulator. Records that read go through both
// stages, which shows that a corner index or slot pointing nowhere gets past the reader and is
// dealt with only when triangles are made. Triangles are summed over the returned parts, and every
// part must carry the case's slot.
TEST(MapRecord, ReadingAndTriangulatingEdgeCases) {
  struct Case {
    const char* what;
    std::string record;
    std::string error;  // a part of the error text; empty: reads
    // Both expectations below are compared only for records that read; with no parts returned, the
    // slot is never compared.
    std::size_t triangles = 0;
    std::uint16_t slot = 0;
  };
  // A fragment without its opening parenthesis that ends in a comma, so a case puts "(" before it
  // and its faces and slots after it. Corners 0 to 3 are the valid ones.
  const std::string quad = "verts: [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], ";
  const Case cases[] = {
      {"the empty record", "MapMesh(verts: [], faces: [], slots: [])", ""},
      {"spec None reads as no spec", "(verts: [], faces: [], slots: [], spec: None)", ""},
      {"slots missing", "(verts: [(0, 0, 0)], faces: [])", "missing field `slots`"},
      {"verts missing", "(faces: [], slots: [])", "missing field `verts`"},
      {"a face without verts", "(verts: [], faces: [(slot: 2)], slots: [])", "missing field `verts`"},
      {"a face slot beyond 16 bits", "(verts: [], faces: [(verts: [], slot: 70000)], slots: [])",
       "Integer is out of bounds"},
      {"a negative corner", "(verts: [], faces: [(verts: [0, -1, 2])], slots: [])", "Expected integer"},
      {"a vertex of two numbers", "(verts: [(1, 2)], faces: [], slots: [])", "found 2 elements"},
      {"a vertex of four numbers", "(verts: [(1, 2, 3, 4)], faces: [], slots: [])", "Expected closing"},
      {"named and bare vertices", "(verts: [Vec3(0, 0, 0), (1, 0, 0), Vec3(1, 1, 0)], faces: [(verts: [0, 1, 2])], slots: [])",
       "", 1},
      {"a face of two corners makes no triangles", "(" + quad + "faces: [(verts: [0, 1])], slots: [\"a\"])", "", 0},
      {"a corner 9 of 4 makes no triangles", "(" + quad + "faces: [(verts: [0, 1, 9])], slots: [\"a\"])", "", 0},
      {"slot 3 of 2 draws slot 0", "(" + quad + "faces: [Face(verts: [0, 1, 2, 3], slot: 3)], slots: [\"a\", \"b\"])",
       "", 2, 0},
      {"slot 1 of 2 draws slot 1", "(" + quad + "faces: [(verts: [0, 1, 2, 3], slot: 1)], slots: [\"a\", \"b\"])", "",
       2, 1},
  };
  for (const Case& c : cases) {
    // The key 1 has to match the at(1) lookup further down.
    const auto table = vexmora_scene::read_map_table("{1: " + c.record + "}");
    if (!c.error.empty()) {
      ASSERT_FALSE(table.has_value()) << c.what;
      EXPECT_NE(table.error().message.find(c.error), std::string::npos) << c.what << ": " << table.error().message;
      continue;
    }
    ASSERT_TRUE(table.has_value()) << c.what << ": " << table.error().message;
    const auto parts = vexmora_map::triangulate_polygon(table->at(1));
    std::size_t triangles = 0;
    // For slot 3 of 2, the quad's 6 indices count as 2 triangles and the part must report slot 0.
    for (const auto& p : parts) {
      triangles += p.indices.size() / 3;
      EXPECT_EQ(p.slot, c.slot) << c.what;
    }
    EXPECT_EQ(triangles, c.triangles) << c.what;
  }
  // The two vertex forms read alike.
  EXPECT_EQ(vexmora_scene::read_map_table("{1: (verts: [Vec3(1, 2, 3)], faces: [], slots: [])}").value(),
            vexmora_scene::read_map_table("{1: (verts: [(1, 2, 3)], faces: [], slots: [])}").value());
}

}  // namespace map_record_test
