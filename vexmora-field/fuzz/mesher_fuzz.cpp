// Fields built from bytes (up to 8 uniform or dense chunks at keys -2..1,
// distances kept within the band as every writer keeps them, voxel sizes
// 0.001 to 16) meshed at strides 0 to 16 with and without skirts: the mesh
// lists agree in length, indices stay below the vertex count, the skirt count
// stays within the triangles, positions are finite and normals unit length.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "vexmora_field/mesher.hpp"

namespace mesher_fuzz {

using namespace vexmora_field;

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::uint16_t word() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
  // A value in [-1, 1].
  float unit() { return static_cast<float>(word()) / 32767.5f - 1.0f; }
  std::int32_t key_coord() { return static_cast<std::int32_t>(byte() % 4) - 2; }
};

std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  return x ^ (x >> 16);
}

void check(const ChunkMesh& m) {
  const std::size_t nv = m.positions.size();
  if (m.normals.size() != nv || m.colours.size() != nv || m.indices.size() % 3 != 0) std::abort();
  if (m.skirt_triangle_count > m.indices.size() / 3) std::abort();
  for (std::uint32_t i : m.indices)
    if (i >= nv) std::abort();
  for (std::size_t i = 0; i < nv; ++i) {
    const Vec3 p = m.positions[i], n = m.normals[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) std::abort();
    const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (!(std::fabs(len - 1.0f) < 1e-3f)) std::abort();
  }
}

}  // namespace mesher_fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mesher_fuzz;
  Input in{data, size};
  const float v = 0.001f + static_cast<float>(in.word()) / 65535.0f * 15.999f;
  Field field(v, 7);
  const float band = field.band();
  const int chunks = in.byte() % 9;
  for (int c = 0; c < chunks; ++c) {
    const ChunkKey key{in.key_coord(), in.key_coord(), in.key_coord()};
    const std::uint8_t kind = in.byte();
    if (kind % 2 == 0) {
      field.insert_chunk(key, FieldChunk(in.unit() * band));
      continue;
    }
    // A tilted plane or a ball with hashed roughness, clamped to the band.
    DenseChunk& d = field.chunk_for_write(key);
    const float a = in.unit(), b = in.unit(), cz = in.unit(), off = in.unit() * 40.0f, rough = in.unit() * 3.0f;
    const bool ball = kind & 2;
    const std::uint32_t seed = in.byte();
    for (int z = 0; z < 32; ++z)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          const float px = static_cast<float>(key.x * 32 + x), py = static_cast<float>(key.y * 32 + y),
                      pz = static_cast<float>(key.z * 32 + z);
          const float shape = ball ? std::sqrt(px * px + py * py + pz * pz) - std::fabs(off)
                                   : a * px + b * py + cz * pz + off;
          const std::uint32_t h = mix(seed ^ mix(static_cast<std::uint32_t>(x | y << 5 | z << 10)));
          const float noise = (static_cast<float>(h & 0xffff) / 65535.0f - 0.5f) * rough;
          const std::size_t i = voxel_index(Voxel(x, y, z));
          d.distances[i] = std::clamp((shape + noise) * v, -band, band);
          d.colours[i] = h;
        }
  }
  for (int run = 0; run < 2; ++run) {
    const ChunkKey key{in.key_coord(), in.key_coord(), in.key_coord()};
    const std::uint8_t mode = in.byte();
    check(mesh_chunk_job(field, key, mode % 17, (mode & 0x80) != 0));
  }
  return 0;
}
