/*
 * Builds the map's basic solids as welded polygon meshes. build_primitive_mesh raises the half
 * extents to their minimum and calls the builder for the kind; each builder hands its corner loops
 * to a MapMeshBuilder, which turns them into shared vertices and faces. Welding compares exact
 * bits, so corners that should be shared must come from the same expression or from a value
 * returned exactly; several lambdas below special-case their end points for this reason. Corner
 * order sets the side a face looks to, and the triangulation keeps it.
 */
#include "vexmora_map/solids.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace vexmora_map {

namespace {
constexpr float kPi = 3.1415927f;
constexpr float kTau = 6.2831855f;

// A half extent below 0.001, or not a number, is taken as 0.001.
float floor_half(float v) { return v >= 0.001f ? v : 0.001f; }

// Clamp that sends a NaN to the low bound, so a broken fraction still builds a
// finite solid.
float clamp_fraction(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}
}  // namespace

// The slot has to be there from the start, since add_face puts its faces in slot 0.
MapMesh empty_map_mesh() {
  MapMesh mesh;
  mesh.slots.push_back("Default");
  return mesh;
}

// Packs x and y into one word, mixes in z and folds the high bits down. Collisions cost only time,
// as the table still compares whole keys.
std::size_t MapMeshBuilder::KeyHash::operator()(const Key& k) const {
  std::uint64_t h = (std::uint64_t{k.x} << 32 | k.y) * 0x9e3779b97f4a7c15ull;
  h ^= (h >> 29) + std::uint64_t{k.z} * 0xbf58476d1ce4e5b9ull;
  return static_cast<std::size_t>(h ^ (h >> 31));
}

void MapMeshBuilder::add_face(std::span<const Vec3> corners) {
  MapFace face;
  face.verts.reserve(corners.size());
  for (Vec3 c : corners) {
    // -0.0 + 0.0 is +0.0: the two zeros weld.
    c.x += 0.0f;
    c.y += 0.0f;
    c.z += 0.0f;
    // Bits are compared, not distances: corners one rounding step apart stay two vertices and
    // leave a seam.
    const Key key{std::bit_cast<std::uint32_t>(c.x), std::bit_cast<std::uint32_t>(c.y),
                  std::bit_cast<std::uint32_t>(c.z)};
    // The current vertex count is the index the corner will get if it is new, so the push has to
    // follow at once. A box passes 24 corners through here and ends with 8 vertices.
    auto [it, added] = weld_.try_emplace(key, static_cast<std::uint32_t>(mesh_.verts.size()));
    if (added) mesh_.verts.push_back(c);
    face.verts.push_back(it->second);
  }
  face.slot = 0;
  mesh_.faces.push_back(std::move(face));
}

MapMesh build_box_mesh(Vec3 h) {
  MapMeshBuilder b;
  const float x = h.x, y = h.y, z = h.z;
  // The faces come in the order +Z, -Z, +X, -X, +Y, -Y.
  b.add_face({{-x, -y, z}, {x, -y, z}, {x, y, z}, {-x, y, z}});
  b.add_face({{x, -y, -z}, {-x, -y, -z}, {-x, y, -z}, {x, y, -z}});
  b.add_face({{x, -y, z}, {x, -y, -z}, {x, y, -z}, {x, y, z}});
  b.add_face({{-x, -y, -z}, {-x, -y, z}, {-x, y, z}, {-x, y, -z}});
  b.add_face({{-x, y, -z}, {-x, y, z}, {x, y, z}, {x, y, -z}});
  b.add_face({{-x, -y, -z}, {x, -y, -z}, {x, -y, z}, {-x, -y, z}});
  return b.take();
}

MapMesh build_plane_mesh(float hx, float hz) {
  MapMeshBuilder b;
  // The first two edges run along +Z and then +X, whose cross product is +Y.
  b.add_face({{-hx, 0, -hz}, {-hx, 0, hz}, {hx, 0, hz}, {hx, 0, -hz}});
  return b.take();
}

MapMesh build_wedge_mesh(Vec3 h) {
  MapMeshBuilder b;
  const float x = h.x, y = h.y, z = h.z;
  b.add_face({{-x, -y, -z}, {x, -y, -z}, {x, -y, z}, {-x, -y, z}});
  b.add_face({{x, -y, -z}, {-x, -y, -z}, {-x, y, -z}, {x, y, -z}});
  // The slope joins the floor edge at +Z to the top edge at -Z; the solid has 6 vertices.
  b.add_face({{-x, -y, z}, {x, -y, z}, {x, y, -z}, {-x, y, -z}});
  b.add_face({{x, -y, -z}, {x, y, -z}, {x, -y, z}});
  b.add_face({{-x, -y, -z}, {-x, -y, z}, {-x, y, -z}});
  return b.take();
}

MapMesh build_cylinder_mesh(float r, float h, std::uint32_t sides) {
  const std::uint32_t n = std::clamp<std::uint32_t>(sides, 3, 128);
  auto ring = [&](std::uint32_t i, float y) {
    const float a = (static_cast<float>(i) / static_cast<float>(n)) * kTau;
    return Vec3{r * std::cos(a), y, r * std::sin(a)};
  };
  MapMeshBuilder b;
  std::vector<Vec3> cap;
  cap.reserve(n);
  // Rising angles turn from +X to +Z, which faces down, so the bottom cap runs forwards and the
  // top cap backwards.
  for (std::uint32_t i = 0; i < n; ++i) cap.push_back(ring(i, -h));
  b.add_face(cap);
  cap.clear();
  for (std::uint32_t i = n; i-- > 0;) cap.push_back(ring(i, h));
  b.add_face(cap);
  for (std::uint32_t i = 0; i < n; ++i) {
    // The last side returns to corner 0 itself. The angle for i = n would give slightly different
    // bits, and the seam would stay open. With 6 sides this makes 12 vertices and 8 faces.
    const std::uint32_t j = i + 1 == n ? 0 : i + 1;
    b.add_face({ring(i, -h), ring(i, h), ring(j, h), ring(j, -h)});
  }
  return b.take();
}

MapMesh build_sphere_mesh(float radius, std::uint32_t sides, std::uint32_t rings) {
  const std::uint32_t s = std::clamp<std::uint32_t>(sides, 3, 128);
  const std::uint32_t r = std::clamp<std::uint32_t>(rings, 2, 128);
  auto point = [&](std::uint32_t i, std::uint32_t k) -> Vec3 {
    // The poles are returned as fixed points whatever k is, so that all their corners weld; the
    // sine of the rounded kPi is not exactly zero.
    if (i == 0) return {0.0f, radius, 0.0f};
    if (i == r) return {0.0f, -radius, 0.0f};
    const float theta = (static_cast<float>(i) / static_cast<float>(r)) * kPi;
    const float phi = (static_cast<float>(k) / static_cast<float>(s)) * kTau;
    const float ring = radius * std::sin(theta);
    return {std::cos(phi) * ring, radius * std::cos(theta), std::sin(phi) * ring};
  };
  auto same = [](Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; };
  MapMeshBuilder b;
  std::vector<Vec3> corners;
  for (std::uint32_t i = 0; i < r; ++i) {
    for (std::uint32_t k = 0; k < s; ++k) {
      const std::uint32_t k2 = k + 1 == s ? 0 : k + 1;
      const Vec3 quad[4] = {point(i, k), point(i, k2), point(i + 1, k2), point(i + 1, k)};
      corners.clear();
      // Drops corners equal to the one before, which turns the quads at the poles into triangles.
      // With 8 sides and 4 rings there are 16 triangles, 16 quads and 26 vertices.
      for (const Vec3& c : quad)
        if (corners.empty() || !same(c, corners.back())) corners.push_back(c);
      // The corners form a cycle, so the last is compared with the first too. What keeps fewer
      // than three, as with radius 0, is left out.
      if (corners.size() > 1 && same(corners.back(), corners.front())) corners.pop_back();
      if (corners.size() >= 3) b.add_face(corners);
    }
  }
  return b.take();
}

MapMesh build_stairs_mesh(Vec3 size, std::uint32_t steps) {
  const std::uint32_t k = std::clamp<std::uint32_t>(steps, 1, 256);
  const float hx = size.x * 0.5f, hy = size.y * 0.5f, hz = size.z * 0.5f;
  const float dy = size.y / static_cast<float>(k);
  const float dz = size.z / static_cast<float>(k);
  // Both ends are returned exactly, as j * dy - hy may round to a value beside hy, and the top
  // would then miss the back wall.
  auto y_at = [&](std::uint32_t j) {
    if (j == 0) return -hy;
    if (j == k) return hy;
    return static_cast<float>(j) * dy - hy;
  };
  auto z_at = [&](std::uint32_t j) { return j == 0 ? hz : hz - static_cast<float>(j) * dz; };
  // The back edge of tread j uses the same expression as z_at(j + 1), so it welds to the foot of
  // the next riser; the max keeps rounding from passing the back wall. With depth 3 and 3 steps
  // the risers stand at 1.5, 0.5, -0.5 and the treads end at 0.5, -0.5, -1.5.
  auto t_at = [&](std::uint32_t j) { return std::max(hz - static_cast<float>(j + 1) * dz, -hz); };

  MapMeshBuilder b;
  b.add_face({{-hx, -hy, -hz}, {hx, -hy, -hz}, {hx, -hy, hz}, {-hx, -hy, hz}});
  // The back wall gets a corner at each step height on both sides, because the side slabs end
  // there; without them, slab corners would sit in the middle of a long edge. Three steps give it
  // 8 corners.
  std::vector<Vec3> wall{{hx, -hy, -hz}, {-hx, -hy, -hz}};
  for (std::uint32_t j = 1; j <= k; ++j) wall.push_back({-hx, y_at(j), -hz});
  for (std::uint32_t j = k; j >= 1; --j) wall.push_back({hx, y_at(j), -hz});
  b.add_face(wall);

  std::vector<Vec3> slab;
  for (std::uint32_t j = 0; j < k; ++j) {
    const float y0 = y_at(j), y1 = y_at(j + 1), z = z_at(j), t = t_at(j);
    const bool inner = j + 1 < k;
    b.add_face({{-hx, y0, z}, {hx, y0, z}, {hx, y1, z}, {-hx, y1, z}});
    b.add_face({{-hx, y1, t}, {-hx, y1, z}, {hx, y1, z}, {hx, y1, t}});
    // Each side is a stack of slabs reaching from the riser to the back wall. An inner slab has an
    // extra corner at t, where the next slab starts; on the last step t is the back wall, and the
    // corner would be doubled.
    slab = {{hx, y0, z}, {hx, y0, -hz}, {hx, y1, -hz}};
    if (inner) slab.push_back({hx, y1, t});
    slab.push_back({hx, y1, z});
    b.add_face(slab);
    slab = {{-hx, y0, -hz}, {-hx, y0, z}, {-hx, y1, z}};
    if (inner) slab.push_back({-hx, y1, t});
    slab.push_back({-hx, y1, -hz});
    b.add_face(slab);
  }
  return b.take();
}

namespace {
// A box over x in [x0, x1], y in [-Y, Y], z in [-Z, Z], its sides cut at c.
void add_arch_pillar(MapMeshBuilder& b, float x0, float x1, float Y, float Z, float c) {
  // The cut at c gives the pillar corners where the curve starts, so the two can weld there.
  b.add_face({{x0, -Y, Z}, {x1, -Y, Z}, {x1, c, Z}, {x0, c, Z}});
  b.add_face({{x1, -Y, -Z}, {x0, -Y, -Z}, {x0, c, -Z}, {x1, c, -Z}});
  b.add_face({{x1, -Y, Z}, {x1, -Y, -Z}, {x1, c, -Z}, {x1, c, Z}});
  b.add_face({{x0, -Y, -Z}, {x0, -Y, Z}, {x0, c, Z}, {x0, c, -Z}});
  b.add_face({{x0, c, Z}, {x1, c, Z}, {x1, Y, Z}, {x0, Y, Z}});
  b.add_face({{x1, c, -Z}, {x0, c, -Z}, {x0, Y, -Z}, {x1, Y, -Z}});
  b.add_face({{x1, c, Z}, {x1, c, -Z}, {x1, Y, -Z}, {x1, Y, Z}});
  b.add_face({{x0, c, -Z}, {x0, c, Z}, {x0, Y, Z}, {x0, Y, -Z}});
  b.add_face({{x0, Y, -Z}, {x0, Y, Z}, {x1, Y, Z}, {x1, Y, -Z}});
  b.add_face({{x0, -Y, -Z}, {x1, -Y, -Z}, {x1, -Y, Z}, {x0, -Y, Z}});
}
}  // namespace

MapMesh build_arch_mesh(Vec3 half, float a, float bh, std::uint32_t segments) {
  const float X = std::max(half.x, 0.1f), Y = std::max(half.y, 0.1f), Z = std::max(half.z, 0.05f);
  // Keeps at least 2% of X for each pillar and lets the half circle of radius w fit in the height.
  // H is then at least w, so the curve does not start below the floor.
  const float w = clamp_fraction(a, 0.02f, std::min(0.98f * X, 1.98f * Y));
  const float H = clamp_fraction(bh, w, 1.98f * Y);
  // The height where the straight sides end and the half circle begins. For X = Y = 1, a = 0.5 and
  // bh = 1.5, c is 0 and the curve peaks at 0.5, below the top at 1.
  const float c = H - w - Y;
  const std::uint32_t S = std::clamp<std::uint32_t>(segments, 2, 64);

  MapMeshBuilder b;
  add_arch_pillar(b, -X, -w, Y, Z, c);
  add_arch_pillar(b, w, X, Y, Z, c);
  auto curve = [&](std::uint32_t i) -> std::pair<float, float> {
    // The end points are exact so that they match the pillars' corners; between them alpha falls
    // from pi to 0, which walks from left to right.
    if (i == 0) return {-w, c};
    if (i == S) return {w, c};
    const float alpha = kPi - (static_cast<float>(i) / static_cast<float>(S)) * kPi;
    return {w * std::cos(alpha), w * std::sin(alpha) + c};
  };
  // Each segment adds a front, a back, the underside of the opening and the top.
  for (std::uint32_t i = 1; i <= S; ++i) {
    const auto [xa, ya] = curve(i - 1);
    const auto [xb, yb] = curve(i);
    b.add_face({{xb, yb, Z}, {xb, Y, Z}, {xa, Y, Z}, {xa, ya, Z}});
    b.add_face({{xa, ya, -Z}, {xa, Y, -Z}, {xb, Y, -Z}, {xb, yb, -Z}});
    b.add_face({{xb, yb, Z}, {xa, ya, Z}, {xa, ya, -Z}, {xb, yb, -Z}});
    b.add_face({{xa, Y, -Z}, {xa, Y, Z}, {xb, Y, Z}, {xb, Y, -Z}});
  }
  return b.take();
}

MapMesh build_primitive_mesh(const MapShapeSpec& spec) {
  const float hx = floor_half(spec.half.x), hy = floor_half(spec.half.y), hz = floor_half(spec.half.z);
  MapMesh mesh;
  switch (spec.kind) {
    case ShapeKind::Plane:
      mesh = build_plane_mesh(hx, hz);
      break;
    case ShapeKind::Wedge:
      mesh = build_wedge_mesh({hx, hy, hz});
      break;
    case ShapeKind::Cylinder:
      // Built with radius 1 and stretched afterwards, which allows an elliptical base. Welding is
      // done by then, so shared corners move together, and the positive factors keep the winding.
      // The height is already final.
      mesh = build_cylinder_mesh(1.0f, hy, spec.sides);
      for (Vec3& v : mesh.verts) v.x *= hx, v.z *= hz;
      break;
    case ShapeKind::Sphere:
      mesh = build_sphere_mesh(1.0f, spec.sides, spec.rings);
      for (Vec3& v : mesh.verts) v *= Vec3{hx, hy, hz};
      break;
    case ShapeKind::Stairs:
      // The stairs take full sizes, hence the doubling.
      mesh = build_stairs_mesh({2.0f * hx, 2.0f * hy, 2.0f * hz}, spec.steps);
      break;
    case ShapeKind::Arch:
      // The width is a fraction of the half extent and the height one of the full height: with hx
      // = 2 and hy = 1, fractions of 0.5 give 1 and 1. build_arch_mesh then applies its own
      // limits.
      mesh = build_arch_mesh({hx, hy, hz}, clamp_fraction(spec.arch_width, 0.05f, 0.98f) * hx,
                             clamp_fraction(spec.arch_height, 0.05f, 0.98f) * 2.0f * hy, spec.arch_segments);
      break;
    case ShapeKind::Box:
    // A kind without a case of its own is built as a box.
    default:
      mesh = build_box_mesh({hx, hy, hz});
      break;
  }
  mesh.spec = spec;
  return mesh;
}

}  // namespace vexmora_map
