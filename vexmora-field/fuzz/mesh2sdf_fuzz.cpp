// Byte-made meshes through the mesh-to-distance conversion: the first byte
// picks the resolution (4 to 19), the next the vertex count; vertices are
// three signed bytes each, and every remaining byte is a vertex index, so
// indices past the vertex list come up often. The grid must match its
// dimensions and hold no distance below -h/2.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vexmora_field/mesh2sdf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint32_t resolution = 4u + (data[0] & 15u);
  const std::size_t count = data[1] & 31u;
  std::size_t at = 2;
  std::vector<vexmora_field::Vec3> positions;
  for (std::size_t i = 0; i < count && at + 3 <= size; ++i, at += 3)
    positions.emplace_back(static_cast<std::int8_t>(data[at]) * 0.25f, static_cast<std::int8_t>(data[at + 1]) * 0.25f,
                           static_cast<std::int8_t>(data[at + 2]) * 0.25f);
  std::vector<std::uint32_t> indices;
  for (; at < size; ++at) indices.push_back(data[at] & 63u);
  const vexmora_field::TerrainVolume v = vexmora_field::mesh_to_sdf(positions, indices, resolution);
  const std::uint64_t n = v.cell_count();
  if (v.distances.size() != n || v.colours.size() != n) std::abort();
  const float h = 2.0f * v.half.x / static_cast<float>(v.nx);
  for (float d : v.distances)
    if (std::isnan(d) || (!positions.empty() && d < -0.5f * h - 1e-4f)) std::abort();
  return 0;
}
