// Turns arbitrary bytes into a triangle mesh and queries against it: vertices
// and points are raw floats (NaN, infinities and huge values included),
// indices may run past the vertex list. Building and every mesh operation must
// finish without crashing or reading out of bounds.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vexmora_physics/mesh_shape.hpp"

namespace {

using vexmora_physics::Vec3;

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;

  bool more() const { return pos < size; }
  std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
  float number() {
    // Small whole values from one byte keep many triangles near each other;
    // otherwise four raw bytes.
    const std::uint8_t tag = byte();
    if (tag < 160) return static_cast<float>(static_cast<int>(tag) - 80) * 0.25f;
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(byte()) << (8 * i);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  Vec3 vec() {
    const float x = number();
    const float y = number();
    return Vec3(x, y, number());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  const std::size_t vertex_count = in.byte() % 48;
  std::vector<Vec3> vertices;
  for (std::size_t i = 0; i < vertex_count; ++i) vertices.push_back(in.vec());
  const std::size_t index_count = in.byte() % 96;
  std::vector<std::uint32_t> indices;
  for (std::size_t i = 0; i < index_count; ++i) indices.push_back(in.byte() % (vertex_count + 3));
  std::vector<std::uint16_t> surfaces;
  for (std::size_t i = in.byte() % 8; i > 0; --i) surfaces.push_back(in.byte() % 4);
  std::vector<std::string> names;
  if (in.byte() & 1) names = {"stone", "grass"};

  auto mesh = vexmora_physics::build_mesh_shape(vertices, indices, surfaces, std::move(names));
  if (!mesh) return 0;
  std::vector<vexmora_physics::SurfaceTriangle> out;
  while (in.more()) {
    const Vec3 p = in.vec();
    const Vec3 q = in.vec();
    const float reach = in.number();
    (void)mesh->distance(p);
    (void)mesh->normal(p);
    (void)mesh->try_normal(p);
    (void)mesh->normal_facing(p, q);
    (void)mesh->surface_at(p);
    (void)vexmora_physics::closest_point_on_mesh(*mesh, p);
    (void)mesh->ray_cast(p, vexmora_physics::normalised_or(q, Vec3(1, 0, 0)), reach);
    (void)mesh->ray_cast(p, q, reach);
    out.clear();
    mesh->collect_triangles(p, q, out);
  }
  return 0;
}
