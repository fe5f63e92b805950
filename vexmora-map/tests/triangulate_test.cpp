// Polygon triangulation: the unit box, quad diagonals, ear clipping and its
// fallback, the slot rules, and random simple polygons in random planes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "vexmora_map/solids.hpp"
#include "vexmora_map/triangulate.hpp"

using namespace vexmora_map;
using vexmora_core::math::Vec2;

namespace {
MapMesh polygon_mesh(std::vector<Vec3> corners) {
  MapMesh m;
  m.verts = std::move(corners);
  MapFace f;
  for (std::uint32_t i = 0; i < m.verts.size(); ++i) f.verts.push_back(i);
  m.faces.push_back(f);
  m.slots = {"A"};
  return m;
}

std::size_t triangles(const std::vector<MapMeshPart>& parts) {
  std::size_t n = 0;
  for (const auto& p : parts) n += p.indices.size() / 3;
  return n;
}
}  // namespace

TEST(Triangulate, UnitBoxGivesOneFlatShadedPart) {
  MapShapeSpec unit;
  unit.half = {0.5f, 0.5f, 0.5f};
  const MapMesh box = build_primitive_mesh(unit);
  const auto parts = triangulate_polygon(box);
  ASSERT_EQ(parts.size(), 1u);
  const MapMeshPart& p = parts[0];
  EXPECT_EQ(p.slot, 0u);
  EXPECT_EQ(p.positions.size(), 24u);
  EXPECT_EQ(p.normals.size(), 24u);
  EXPECT_EQ(p.uvs.size(), 24u);
  EXPECT_EQ(p.indices.size(), 36u);
  EXPECT_EQ(p.triangle_faces, (std::vector<std::uint32_t>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
  const Vec3 axes[] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
  for (std::size_t v = 0; v < 24; ++v) {
    const auto [face, source] = p.vertex_sources[v];
    EXPECT_EQ(face, v / 4);
    EXPECT_EQ(source, box.faces[face].verts[v % 4]);
    EXPECT_EQ(p.positions[v], box.verts[source]);
    EXPECT_EQ(p.normals[v], axes[face]);
  }
  for (std::size_t v = 0; v < 4; ++v) EXPECT_EQ(p.uvs[v], (Vec2{p.positions[v].x, -p.positions[v].y}));
  // Every triangle winds like its face.
  for (std::size_t t = 0; t < 12; ++t) {
    const Vec3 a = p.positions[p.indices[3 * t]], b = p.positions[p.indices[3 * t + 1]],
               c = p.positions[p.indices[3 * t + 2]];
    EXPECT_GT(glm::dot(glm::cross(b - a, c - a), axes[t / 2]), 0.0f);
  }
}

TEST(Triangulate, QuadsSplitAlongTheShorterDiagonal) {
  EXPECT_EQ(triangulate_face({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 0, 1}),
            (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
  // D02 longer than D13.
  EXPECT_EQ(triangulate_face({{0, 0, 0}, {2, 1, 0}, {4, 0, 0}, {2, 1.5f, 0}}, {0, 0, 1}),
            (std::vector<std::uint32_t>{1, 2, 3, 1, 3, 0}));
}

TEST(Triangulate, ConvexFacesAreClippedFromTheirFirstCorners) {
  // Each ear in turn is the first corner left, against the last corner, and
  // a face with a corner that is not a number is fanned from corner 0.
  std::vector<Vec3> hexagon;
  for (int i = 0; i < 6; ++i) hexagon.push_back({std::cos(1.0471976f * i), std::sin(1.0471976f * i), 0});
  const struct {
    std::vector<Vec3> corners;
    std::vector<std::uint32_t> triangles;
  } cases[] = {
      {hexagon, {5, 0, 1, 5, 1, 2, 5, 2, 3, 3, 4, 5}},
      {{{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 2, 0}, {-1, 1, 0}}, {4, 0, 1, 4, 1, 2, 2, 3, 4}},
      {{{0, 0, 0}, {2, 0, 0}, {3, 1, 0}, {1, 2, 0}, {0, 2, 0}, {-1, 1, 0}, {-0.5f, 0.5f, 0}},
       {6, 0, 1, 6, 1, 2, 6, 2, 3, 6, 3, 4, 4, 5, 6}},
      {{{0, 0, 0}, {2, 0, 0}, {NAN, 1, 0}, {1, 2, 0}, {-1, 1, 0}}, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(triangulate_face(c.corners, face_normal(c.corners)), c.triangles);
}

TEST(Triangulate, AwkwardFacesStillGiveAllTheirTriangles) {
  // Collinear but for one corner.
  EXPECT_EQ(triangles(triangulate_polygon(polygon_mesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {1.5f, 1, 0}}))), 3u);
  // Repeated positions.
  EXPECT_EQ(triangles(triangulate_polygon(polygon_mesh({{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 0}}))), 4u);
  // Self-intersecting: still m - 2 triangles.
  const std::vector<Vec3> bow = {{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}, {1, 3, 0}};
  EXPECT_EQ(triangulate_face(bow, face_normal(bow)).size(), 9u);
  // A tangle whose clipping stops after one ear is fanned, in a mesh as
  // alone: what the failed clipping wrote is dropped, and the faces around
  // it are numbered from their own first corners.
  const std::vector<Vec3> tangle = {{1, 2, 0}, {4, 0, 0}, {0, 3, 0}, {4, 4, 0}, {1, 2, 0}, {2, 1, 0}};
  const std::vector<std::uint32_t> tangle_fan = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5};
  EXPECT_EQ(triangulate_face(tangle, face_normal(tangle)), tangle_fan);
  MapMesh mixed = polygon_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  for (std::uint32_t face = 0; face < 2; ++face) {
    MapFace f;
    for (const Vec3& v : face == 0 ? tangle : std::vector<Vec3>{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}}) {
      f.verts.push_back(static_cast<std::uint32_t>(mixed.verts.size()));
      mixed.verts.push_back(v);
    }
    mixed.faces.push_back(f);
  }
  const auto mixed_parts = triangulate_polygon(mixed);
  ASSERT_EQ(mixed_parts.size(), 1u);
  std::vector<std::uint32_t> expected = {0, 1, 2};
  for (std::uint32_t i : tangle_fan) expected.push_back(3 + i);
  expected.insert(expected.end(), {9, 10, 11});
  EXPECT_EQ(mixed_parts[0].indices, expected);
  EXPECT_EQ(mixed_parts[0].triangle_faces, (std::vector<std::uint32_t>{0, 1, 1, 1, 1, 2}));
  // A degenerate face points up.
  EXPECT_EQ(face_normal({{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}), (Vec3{0, 1, 0}));
  // Past the ear-clipping limit a face is fanned.
  std::vector<Vec3> big;
  for (int i = 0; i < 1100; ++i) {
    const float a = 6.2831855f * static_cast<float>(i) / 1100.0f;
    big.push_back({std::cos(a), std::sin(a), 0});
  }
  const auto fanned = triangulate_face(big, {0, 0, 1});
  ASSERT_EQ(fanned.size(), 3u * 1098);
  EXPECT_EQ(fanned[3 * 1097 + 2], 1099u);
  EXPECT_EQ(fanned[3 * 1097], 0u);

  // The stairs' back wall, collinear corners along both edges: 2k triangles.
  for (std::uint32_t steps : {1u, 5u, 256u}) {
    MapShapeSpec s;
    s.kind = ShapeKind::Stairs;
    s.steps = steps;
    const MapMesh stairs = build_primitive_mesh(s);
    std::vector<Vec3> wall;
    for (auto v : stairs.faces[1].verts) wall.push_back(stairs.verts[v]);
    const auto tri = triangulate_face(wall, face_normal(wall));
    EXPECT_EQ(tri.size(), 3u * 2 * steps);
    // Not the fan from corner 0 (whose triangles would overlap): the
    // unsigned areas add up to the wall's.
    float area = 0;
    for (std::size_t t = 0; t < tri.size(); t += 3)
      area += std::fabs(glm::cross(wall[tri[t + 1]] - wall[tri[t]], wall[tri[t + 2]] - wall[tri[t]]).z) * 0.5f;
    EXPECT_NEAR(area, 2.0f * 2.0f, 1e-3f) << steps;
  }
}

TEST(Triangulate, SlotRulesAndSkippedFaces) {
  MapMesh m = polygon_mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  m.faces.push_back(MapFace{{0, 1, 2}, 7});
  m.faces.push_back(MapFace{{0, 1, 2}, 1});
  m.faces.push_back(MapFace{{0, 1, 9}, 1});  // a corner outside verts
  m.faces.push_back(MapFace{{0, 1}, 1});     // too few corners
  m.slots = {"A", "B"};
  auto parts = triangulate_polygon(m);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].slot, 0u);
  EXPECT_EQ(parts[0].triangle_faces, (std::vector<std::uint32_t>{0, 0, 1}));
  EXPECT_EQ(parts[1].slot, 1u);
  EXPECT_EQ(parts[1].triangle_faces, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(parts[1].vertex_sources[0], (std::pair<std::uint32_t, std::uint32_t>{2, 0}));

  m.slots.clear();
  parts = triangulate_polygon(m);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].triangle_faces.size(), 4u);

  m.faces = {MapFace{{0, 1}, 0}, MapFace{{}, 0}};
  EXPECT_TRUE(triangulate_polygon(m).empty());
}

TEST(Triangulate, RandomSimplePolygonsKeepTheirAreaAndWinding) {
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int round = 0; round < 400; ++round) {
    const int m = 5 + static_cast<int>(rng() % 60);
    const bool convex = round % 3 == 0;
    // A star-shaped polygon: sorted angles, random radii (one radius: convex).
    std::vector<float> angles(m);
    for (auto& a : angles) a = unit(rng) * 6.2831855f;
    std::sort(angles.begin(), angles.end());
    angles.erase(std::unique(angles.begin(), angles.end()), angles.end());
    std::vector<Vec2> flat;
    for (float a : angles) {
      const float r = convex ? 1.0f : 0.3f + 0.7f * unit(rng);
      flat.push_back({r * std::cos(a), r * std::sin(a)});
    }
    if (flat.size() < 5) continue;
    double area2d = 0;
    for (std::size_t i = 0; i < flat.size(); ++i) {
      const Vec2 a = flat[i], b = flat[(i + 1) % flat.size()];
      area2d += 0.5 * (double(a.x) * b.y - double(b.x) * a.y);
    }
    // A random plane: an orthonormal frame and an offset.
    const Vec3 n = glm::normalize(Vec3{unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f} + Vec3{0, 0, 1e-3f});
    const Vec3 t = glm::normalize(glm::cross(std::fabs(n.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0}, n));
    const Vec3 b = glm::cross(n, t);
    const Vec3 offset{unit(rng) * 10, unit(rng) * 10, unit(rng) * 10};
    std::vector<Vec3> corners;
    for (Vec2 p : flat) corners.push_back(offset + t * p.x + b * p.y);

    const auto parts = triangulate_polygon(polygon_mesh(corners));
    ASSERT_EQ(parts.size(), 1u);
    const MapMeshPart& part = parts[0];
    ASSERT_EQ(part.indices.size(), 3 * (corners.size() - 2)) << round;
    double area = 0;
    for (std::size_t i = 0; i < part.indices.size(); i += 3) {
      const Vec3 a = part.positions[part.indices[i]], c1 = part.positions[part.indices[i + 1]],
                 c2 = part.positions[part.indices[i + 2]];
      const double signed_area = 0.5 * glm::dot(glm::cross(c1 - a, c2 - a), n);
      EXPECT_GT(signed_area, -1e-6) << round;
      area += signed_area;
    }
    EXPECT_NEAR(area, area2d, 1e-4 * area2d) << round << " corners " << corners.size();
  }
}

// A mesh large enough that its parts' lists run to megabytes (the room the
// allocator hands over then comes straight from the system): every face's
// share of its part is what the face gives when triangulated alone. Faces of
// every size, concave ones among them, and skipped faces in between, with
// one slot and with several.
TEST(Triangulate, LargeMeshesGiveWhatTheirFacesGiveAlone) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  MapMesh mesh;
  for (int f = 0; f < 30000; ++f) {
    MapFace face;
    const int m = f % 97 == 0 ? 2 : 3 + static_cast<int>(rng() % 6);
    const Vec3 n = glm::normalize(Vec3{unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f} + Vec3{0, 0, 1e-3f});
    const Vec3 t = glm::normalize(glm::cross(std::fabs(n.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0}, n));
    const Vec3 b = glm::cross(n, t), centre{unit(rng) * 100, unit(rng) * 100, unit(rng) * 100};
    for (int i = 0; i < m; ++i) {
      const float a = 6.2831855f * static_cast<float>(i) / static_cast<float>(m), r = 0.3f + unit(rng);
      face.verts.push_back(static_cast<std::uint32_t>(mesh.verts.size()));
      mesh.verts.push_back(centre + r * std::cos(a) * t + r * std::sin(a) * b);
    }
    if (f % 131 == 0) face.verts.back() = 1u << 30;  // a corner outside verts
    face.slot = static_cast<std::uint16_t>(rng() % 3);
    mesh.faces.push_back(std::move(face));
  }
  for (const std::vector<std::string>& slots : {std::vector<std::string>{"A"}, std::vector<std::string>{"A", "B", "C"}}) {
    mesh.slots = slots;
    const auto parts = triangulate_polygon(mesh);
    std::size_t faces_seen = 0;
    for (const auto& part : parts) {
      ASSERT_GT(part.positions.size() * sizeof(Vec3), std::size_t{256} << 10);
      std::size_t corner = 0, triangle = 0;
      while (corner < part.positions.size()) {
        const std::uint32_t f = part.vertex_sources[corner].first;
        MapMesh alone;
        MapFace face;
        for (std::uint32_t v : mesh.faces[f].verts) {
          face.verts.push_back(static_cast<std::uint32_t>(alone.verts.size()));
          alone.verts.push_back(mesh.verts[v]);
        }
        alone.faces = {face};
        alone.slots = {"A"};
        const auto one = triangulate_polygon(alone);
        ASSERT_EQ(one.size(), 1u) << f;
        const auto& o = one[0];
        const std::size_t m = o.positions.size(), tris = o.triangle_faces.size();
        ASSERT_LE(corner + m, part.positions.size()) << f;
        for (std::size_t i = 0; i < m; ++i) {
          ASSERT_EQ(part.positions[corner + i], o.positions[i]) << f;
          ASSERT_EQ(part.normals[corner + i], o.normals[i]) << f;
          ASSERT_EQ(part.uvs[corner + i], o.uvs[i]) << f;
          ASSERT_EQ(part.vertex_sources[corner + i], std::make_pair(f, mesh.faces[f].verts[i])) << f;
        }
        for (std::size_t i = 0; i < 3 * tris; ++i)
          ASSERT_EQ(part.indices[3 * triangle + i], o.indices[i] + corner) << f;
        for (std::size_t i = 0; i < tris; ++i) ASSERT_EQ(part.triangle_faces[triangle + i], f);
        corner += m;
        triangle += tris;
        ++faces_seen;
      }
      EXPECT_EQ(3 * triangle, part.indices.size());
    }
    // Every face but the skipped ones (too few corners, a corner outside).
    std::size_t drawn = 0;
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) drawn += f % 97 != 0 && f % 131 != 0;
    EXPECT_EQ(faces_seen, drawn);
  }
}
