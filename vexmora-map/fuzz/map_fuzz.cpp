// Outside bytes into the map geometry. The first byte chooses: even, the
// rest is sidecar text, read and triangulated; odd, the rest is the raw
// fields of a ShapeSpec, built and triangulated. Never a crash, and every
// index stays below its part's vertex count.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "vexmora_map/solids.hpp"
#include "vexmora_map/triangulate.hpp"
#include "vexmora_scene/map_table.hpp"

namespace {
void check(const vexmora_scene::MapMesh& mesh) {
  for (const auto& part : vexmora_map::triangulate_polygon(mesh)) {
    if (part.indices.size() % 3 != 0 || part.triangle_faces.size() * 3 != part.indices.size()) std::abort();
    if (part.normals.size() != part.positions.size() || part.uvs.size() != part.positions.size() ||
        part.vertex_sources.size() != part.positions.size())
      std::abort();
    for (std::uint32_t i : part.indices)
      if (i >= part.positions.size()) std::abort();
  }
}

template <class T>
T take(const std::uint8_t*& data, std::size_t& size) {
  T value{};
  const std::size_t n = size < sizeof(T) ? size : sizeof(T);
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = *data++;
  --size;
  if (mode % 2 == 0) {
    auto table = vexmora_scene::read_map_table(std::string_view(reinterpret_cast<const char*>(data), size));
    if (table)
      for (const auto& [id, mesh] : *table) check(mesh);
    return 0;
  }
  vexmora_scene::MapShapeSpec spec;
  spec.kind = static_cast<vexmora_scene::ShapeKind>(take<std::uint8_t>(data, size) % 8);
  spec.half.x = take<float>(data, size);
  spec.half.y = take<float>(data, size);
  spec.half.z = take<float>(data, size);
  // Counts far past their limits are as good as the limits: keep runs short.
  spec.sides = take<std::uint32_t>(data, size) % 300;
  spec.rings = take<std::uint32_t>(data, size) % 300;
  spec.steps = take<std::uint32_t>(data, size) % 300;
  spec.arch_segments = take<std::uint32_t>(data, size) % 100;
  spec.arch_width = take<float>(data, size);
  spec.arch_height = take<float>(data, size);
  const vexmora_scene::MapMesh mesh = vexmora_map::build_primitive_mesh(spec);
  for (const auto& face : mesh.faces)
    for (std::uint32_t v : face.verts)
      if (v >= mesh.verts.size()) std::abort();
  check(mesh);
  return 0;
}
