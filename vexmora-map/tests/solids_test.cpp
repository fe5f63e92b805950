// Map solids: the box's exact layout, counts and limits of every kind, the
// weld rule, and closed outward-facing surfaces.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "vexmora_map/solids.hpp"
#include "vexmora_map/triangulate.hpp"

using namespace vexmora_map;

namespace {
// Builds solids from default specs with a few fields changed, and checks the meshes for layout,
// counts, limits and surface direction. One helper supplies the default spec of a kind, and
// another turns a face's indices into positions, which the surface check needs for its normals.
// That check relies on welding: neighbouring faces must share vertex indices, or their edges would
// not pair up. The vertex builder is also driven directly, to pin which corners merge.
MapShapeSpec spec_of(ShapeKind kind) {
  MapShapeSpec s;
  s.kind = kind;
  return s;
}

// Copies the positions in the face's own order, since the winding decides which way its normal
// points. Indices are not range-checked here, so each must lie below the vertex count.
std::vector<Vec3> corners_of(const MapMesh& m, const MapFace& f) {
  std::vector<Vec3> c;
  for (auto v : f.verts) c.push_back(m.verts[v]);
  return c;
}

// Every edge in exactly two faces, walked opposite ways, and every face's
// normal pointing away from the (convex) solid's vertex mean.
void expect_closed_and_outward(const MapMesh& m, const char* what) {
  // Keys are directed edges, so an edge shared by two faces gives two entries, one for each
  // direction. On the box, face {0, 1, 2, 3} walks 0-1 and face {5, 4, 1, 0} walks 1-0. A count of
  // 2 would mean that two faces walk an edge the same way.
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
  for (const auto& f : m.faces)
    for (std::size_t i = 0; i < f.verts.size(); ++i) ++edges[{f.verts[i], f.verts[(i + 1) % f.verts.size()]}];
  for (const auto& [e, count] : edges) {
    EXPECT_EQ(count, 1) << what << " edge " << e.first << "-" << e.second;
    EXPECT_EQ(edges.count({e.second, e.first}), 1u) << what << " edge " << e.first << "-" << e.second;
  }
  // The vertex mean is certain to lie inside only for a convex solid, so stairs and arches cannot
  // be put through this check.
  Vec3 centre{0.0f};
  for (const auto& v : m.verts) centre += v;
  centre /= static_cast<float>(m.verts.size());
  for (std::size_t f = 0; f < m.faces.size(); ++f) {
    const auto c = corners_of(m, m.faces[f]);
    Vec3 mid{0.0f};
    for (const auto& p : c) mid += p;
    mid /= static_cast<float>(c.size());
    EXPECT_GT(glm::dot(face_normal(c), mid - centre), 0.0f) << what << " face " << f;
  }
}
}  // namespace

TEST(Solids, BoxLayoutIsFixedByFirstUse) {
  const MapMesh box = build_primitive_mesh(spec_of(ShapeKind::Box));
  const std::vector<Vec3> verts = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1},   {-1, 1, 1},
                                   {1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}};
  EXPECT_EQ(box.verts, verts);
  // Face 0 brings in vertices 0 to 3 and face 1 vertices 4 to 7; the other four faces reuse those
  // eight. Changing the order in which faces or corners are added would renumber the vertices.
  const std::vector<std::vector<std::uint32_t>> faces = {{0, 1, 2, 3}, {4, 5, 6, 7}, {1, 4, 7, 2},
                                                         {5, 0, 3, 6}, {6, 3, 2, 7}, {5, 4, 1, 0}};
  ASSERT_EQ(box.faces.size(), faces.size());
  for (std::size_t i = 0; i < faces.size(); ++i) EXPECT_EQ(box.faces[i].verts, faces[i]);
  EXPECT_EQ(box.spec, spec_of(ShapeKind::Box));
}

TEST(Solids, CountsAndLimitsOfEveryKind) {
  struct Case {
    MapShapeSpec spec;
    // A vertex count of 0 means the count is not checked for that case; the face count always is.
    std::size_t verts, faces;
  };
  auto with = [](ShapeKind k, auto set) {
    MapShapeSpec s = spec_of(k);
    set(s);
    return s;
  };
  // The expected counts show the limits: sides 3 to 128, rings 2 to 128, steps 1 to 256, arch
  // segments 2 to 64. A cylinder has 2 * sides vertices and sides + 2 faces, so the default 16
  // sides give 32 and 18. A sphere has two poles and rings - 1 circles of vertices: 8 rings of 16
  // sides give 2 + 7 * 16 = 114 vertices and 8 * 16 = 128 faces.
  const Case cases[] = {
      {spec_of(ShapeKind::Plane), 4, 1},
      {spec_of(ShapeKind::Wedge), 6, 5},
      {spec_of(ShapeKind::Cylinder), 32, 18},
      {spec_of(ShapeKind::Sphere), 114, 128},
      {with(ShapeKind::Cylinder, [](auto& s) { s.sides = 0; }), 6, 5},
      {with(ShapeKind::Cylinder, [](auto& s) { s.sides = 2; }), 6, 5},
      {with(ShapeKind::Cylinder, [](auto& s) { s.sides = 1000; }), 256, 130},
      {with(ShapeKind::Sphere, [](auto& s) { s.sides = 1; }), 2 + 7 * 3, 8 * 3},
      {with(ShapeKind::Sphere, [](auto& s) { s.rings = 0; }), 18, 32},
      {with(ShapeKind::Sphere, [](auto& s) { s.rings = 1; }), 18, 32},
      {with(ShapeKind::Sphere, [](auto& s) { s.sides = 500, s.rings = 500; }), 2 + 127 * 128, 128 * 128},
      {with(ShapeKind::Stairs, [](auto& s) { s.steps = 0; }), 8, 6},
      {spec_of(ShapeKind::Stairs), 0, 2 + 4 * 8},
      {with(ShapeKind::Stairs, [](auto& s) { s.steps = 300; }), 0, 2 + 4 * 256},
      {with(ShapeKind::Arch, [](auto& s) { s.arch_segments = 1; }), 0, 20 + 4 * 2},
      {spec_of(ShapeKind::Arch), 0, 20 + 4 * 8},
      {with(ShapeKind::Arch, [](auto& s) { s.arch_segments = 99; }), 0, 20 + 4 * 64},
  };
  for (const Case& c : cases) {
    const MapMesh m = build_primitive_mesh(c.spec);
    const std::string what = "kind " + std::to_string(int(c.spec.kind)) + " sides " + std::to_string(c.spec.sides) +
                             " rings " + std::to_string(c.spec.rings) + " steps " + std::to_string(c.spec.steps);
    if (c.verts) {
      EXPECT_EQ(m.verts.size(), c.verts) << what;
    }
    EXPECT_EQ(m.faces.size(), c.faces) << what;
    EXPECT_EQ(m.slots, std::vector<std::string>{"Default"}) << what;
    for (const auto& f : m.faces) {
      EXPECT_EQ(f.slot, 0u);
      // Stops at the first bad index, because other code uses these values to index the vertices
      // directly.
      for (auto v : f.verts) ASSERT_LT(v, m.verts.size()) << what;
    }
  }
  // One step: the back wall and both slabs are quads.
  MapShapeSpec one = spec_of(ShapeKind::Stairs);
  // Zero is built as one step, which gives 2 + 4 * 1 = 6 faces.
  one.steps = 0;
  for (const auto& f : build_primitive_mesh(one).faces) EXPECT_EQ(f.verts.size(), 4u);
  // 256 steps: the back wall has 2 + 2 * 256 corners.
  MapShapeSpec many = spec_of(ShapeKind::Stairs);
  many.steps = 300;
  // 300 steps are cut to 256, and the back wall is expected at face index 1.
  EXPECT_EQ(build_primitive_mesh(many).faces[1].verts.size(), 514u);
}

TEST(Solids, BrokenSizesBuildTinySolidsAndKeepTheSpec) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Zero, negative and NaN extents, with a negative zero among them.
  for (Vec3 half : {Vec3{0, 0, 0}, Vec3{-3, -1, -0.0f}, Vec3{nan, nan, nan}}) {
    MapShapeSpec s = spec_of(ShapeKind::Box);
    s.half = half;
    const MapMesh box = build_primitive_mesh(s);
    for (const auto& v : box.verts)
      for (int a = 0; a < 3; ++a) EXPECT_EQ(std::fabs(v[a]), 0.001f);
    ASSERT_TRUE(box.spec);
    // Bits are compared because a NaN never equals itself and -0.0 equals 0.0, so a plain
    // comparison would fail on the first and miss a change in the second.
    for (int a = 0; a < 3; ++a)
      EXPECT_EQ(std::bit_cast<std::uint32_t>(box.spec->half[a]), std::bit_cast<std::uint32_t>(half[a]));

    // The same spec is reused, so the arch gets the broken extents as well as a NaN opening width.
    s.kind = ShapeKind::Arch;
    s.arch_width = nan;
    for (const auto& v : build_primitive_mesh(s).verts) {
      // These are upper bounds rather than exact sizes, and a NaN coordinate fails them too.
      EXPECT_LE(std::fabs(v.x), 0.1f);
      EXPECT_LE(std::fabs(v.y), 0.1f);
      EXPECT_LE(std::fabs(v.z), 0.05f);
      EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    }
  }
  // Opening fractions outside [0.05, 0.98] act as the nearest bound.
  MapShapeSpec narrow = spec_of(ShapeKind::Arch), lowest = spec_of(ShapeKind::Arch);
  narrow.arch_width = 0.0f;
  lowest.arch_width = 0.05f;
  EXPECT_EQ(build_primitive_mesh(narrow).verts, build_primitive_mesh(lowest).verts);
  MapShapeSpec wide = spec_of(ShapeKind::Arch), widest = spec_of(ShapeKind::Arch);
  wide.arch_width = 5.0f;
  widest.arch_width = 0.98f;
  EXPECT_EQ(build_primitive_mesh(wide).verts, build_primitive_mesh(widest).verts);
}

TEST(Solids, WeldingIsByExactBits) {
  MapMeshBuilder b;
  b.add_face({{0.0f, 1, 1}, {1, 0, 0}, {0, 0, 1}});
  // The first corner merges with vertex 0 and the second with vertex 1, because negative zero
  // counts as zero although its bits differ. The third is one float step away from vertex 1 and
  // becomes vertex 3, as there is no tolerance. That leaves 3 + 1 = 4 vertices.
  b.add_face({{-0.0f, 1, 1}, {1, -0.0f, -0.0f}, {std::nextafter(1.0f, 2.0f), 0, 0}});
  const MapMesh m = b.take();
  EXPECT_EQ(m.verts.size(), 4u);
  EXPECT_EQ(m.faces[1].verts, (std::vector<std::uint32_t>{0, 1, 3}));
  EXPECT_FALSE(std::signbit(m.verts[0].x));
  // The builder was given no slot names, so the single "Default" comes from the builder itself.
  EXPECT_EQ(m.slots, std::vector<std::string>{"Default"});
}

TEST(Solids, ConvexSolidsAreClosedAndFaceOutward) {
  // The second size is uneven, so slanted faces are also tested where the three axes are scaled
  // differently.
  for (Vec3 half : {Vec3{1, 1, 1}, Vec3{2.5f, 0.3f, 7}}) {
    for (ShapeKind kind : {ShapeKind::Box, ShapeKind::Wedge}) {
      MapShapeSpec s = spec_of(kind);
      s.half = half;
      expect_closed_and_outward(build_primitive_mesh(s), kind == ShapeKind::Box ? "box" : "wedge");
    }
    // 3 and 128 are the ends of the allowed range of sides.
    for (std::uint32_t sides : {3u, 16u, 128u}) {
      MapShapeSpec s = spec_of(ShapeKind::Cylinder);
      s.half = half;
      s.sides = sides;
      expect_closed_and_outward(build_primitive_mesh(s), "cylinder");
      // The cylinder must be checked before this loop, which turns the same spec into a sphere.
      // The smallest sphere, 3 sides and 2 rings, has 2 + 1 * 3 = 5 vertices and 6 faces.
      for (std::uint32_t rings : {2u, 3u, 8u, 128u}) {
        s.kind = ShapeKind::Sphere;
        s.rings = rings;
        expect_closed_and_outward(build_primitive_mesh(s), "sphere");
      }
    }
  }
}
