// Any bytes as a paint-mesh part (a vertex count, then positions and
// indices as raw little-endian words): the atlas layout never crashes, keeps
// every atlas coordinate in 0..1 and gives triangles disjoint rectangles.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "world/map_paint.hpp"
#include "world/paint_mesh.hpp"

namespace {
std::uint32_t word(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  using vexmora_editor::world::PaintMeshPart;
  PaintMeshPart part;
  const std::size_t vertices = data[0] % 16 + 1;
  std::size_t at = 1;
  for (std::size_t v = 0; v < vertices; ++v) {
    vexmora_render::MeshVertex vertex;
    for (float& c : vertex.position) {
      if (at + 4 <= size) {
        const std::uint32_t w = word(data + at);
        // Mostly small coordinates, with every float pattern now and then.
        c = (w & 0x80000000u) ? std::bit_cast<float>(w) : float(w % 2001) / 100.0f - 10.0f;
        at += 4;
      }
    }
    part.vertices.push_back(vertex);
  }
  for (; at < size && part.indices.size() < 3 * 512; ++at) part.indices.push_back(data[at] % (vertices + 1));
  const auto atlas = vexmora_editor::world::layout_paint_atlas(part);
  if (!atlas) return 0;
  if (atlas->indices.size() != atlas->vertices.size() || atlas->vertices.size() != 3 * atlas->triangles.size())
    std::abort();
  std::vector<vexmora_editor::world::TexelRect> rects;
  for (const auto& t : atlas->triangles) {
    for (float c : t.atlas_uv)
      if (!(c >= 0.0f && c <= 1.0f)) std::abort();
    // The corner box of each triangle lies inside its own rectangle's
    // border, so the boxes of two triangles never overlap.
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 2; ++k) {
        lo[k] = std::fmin(lo[k], t.atlas_uv[2 * i + k] * atlas->size);
        hi[k] = std::fmax(hi[k], t.atlas_uv[2 * i + k] * atlas->size);
      }
    rects.push_back({std::uint32_t(lo[0]), std::uint32_t(lo[1]), std::uint32_t(hi[0] - lo[0]),
                     std::uint32_t(hi[1] - lo[1])});
  }
  for (std::size_t a = 0; a < rects.size(); ++a)
    for (std::size_t b = a + 1; b < rects.size(); ++b) {
      const auto& p = rects[a];
      const auto& q = rects[b];
      // Boxes start at least 2 texels inside their rectangle and end at
      // least 2 before its far edge: their floors never meet.
      const bool apart = p.x + p.w < q.x || q.x + q.w < p.x || p.y + p.h < q.y || q.y + q.h < p.y;
      if (!apart) std::abort();
    }
  return 0;
}
