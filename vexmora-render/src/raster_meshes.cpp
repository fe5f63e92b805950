// The mesh table: uploads of CPU meshes with their optional base-colour
// image, the cache that shares equal images, terrain chunk meshes and the
// skin variants of CPU-skinned parts.
#include <algorithm>
#include <cmath>
#include <cstring>

#include <glm/common.hpp>

#include "raster_util.hpp"
#include "vexmora_core/log.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_render {
using namespace vx_gpu;

namespace {
// Each step can be undone (a xor with its own right shift, a multiply by an odd constant), so two
// different inputs never give the same output.
std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// A 64-bit key of the image's size and pixels: equal keys count as equal images.
std::uint64_t image_key(const Rgba8Image& image) {
  // The size goes in first, so 2x8 and 4x4 images with the same 64 bytes start from different
  // states.
  std::uint64_t h = mix((std::uint64_t{image.width} << 32) | image.height);
  const std::uint8_t* p = image.pixels.data();
  const std::size_t n = image.pixels.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    h = (h ^ mix(word + i)) * 0x9e3779b97f4a7c15ull;
  }
  std::uint64_t tail = 0;
  // Three RGBA pixels are 12 bytes: one whole word, then 4 bytes here with the rest of `tail` left
  // zero. The length is mixed in below to tell that padding from real zero bytes.
  if (n > i) std::memcpy(&tail, p + i, n - i);
  return mix(h ^ mix(tail ^ (n << 3)));
}
}  // namespace

// The box around all vertices in mesh space, or nothing if there are no vertices, an index points
// past the last one, or a coordinate is not finite. `nearest_view_distance` gives no answer for an
// item whose mesh has no box.
std::optional<std::array<vexmora_core::math::Vec3, 2>> detail::mesh_bounds(const MeshView& mesh) {
  using vexmora_core::math::Vec3;
  const std::size_t count = mesh.vertex_count();
  if (count == 0) return std::nullopt;
  for (const std::uint32_t i : mesh.indices)
    if (i >= count) return std::nullopt;
  Vec3 lo(0.0f), hi(0.0f);
  for (std::size_t v = 0; v < count; ++v) {
    float p[3];
    std::memcpy(p, mesh.vertex_bytes.data() + v * sizeof(MeshVertex), sizeof p);
    const Vec3 q(p[0], p[1], p[2]);
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z)) return std::nullopt;
    // The first vertex seeds the box; starting from the zeros would pull the origin into a mesh
    // that lies away from it.
    lo = v == 0 ? q : glm::min(lo, q);
    hi = v == 0 ? q : glm::max(hi, q);
  }
  return std::array<Vec3, 2>{lo, hi};
}

MeshBuffers create_mesh_buffers(const Gpu& gpu, const MeshView& mesh) {
  MeshBuffers out;
  // An empty mesh still gets room for one 32-byte vertex, so the size asked for is never zero.
  const std::uint64_t vertex_bytes = std::max<std::uint64_t>(32 * mesh.vertex_count(), 32);
  out.vertex_buffer = gpu.device.create_buffer(
      {"mesh-verts", vertex_bytes, BufferUsages::VERTEX | BufferUsages::COPY_DST, false});
  if (mesh.vertex_count() > 0)
    gpu.queue.write_buffer(out.vertex_buffer, 0, mesh.vertex_bytes.first(32 * mesh.vertex_count()));
  const std::uint64_t index_bytes = std::max<std::uint64_t>(4 * mesh.indices.size(), 4);
  out.index_buffer =
      gpu.device.create_buffer({"mesh-indices", index_bytes, BufferUsages::INDEX | BufferUsages::COPY_DST, false});
  if (!mesh.indices.empty()) gpu.queue.write_buffer(out.index_buffer, 0, detail::bytes_of(mesh.indices));
  out.index_count = static_cast<std::uint32_t>(mesh.indices.size());
  return out;
}

Texture mesh_image_texture(Raster& raster, const Gpu& gpu, const Rgba8Image& image) {
  const std::uint64_t key = image_key(image);
  auto it = raster.mesh_texture_cache.find(key);
  if (it == raster.mesh_texture_cache.end())
    it = raster.mesh_texture_cache.emplace(key, create_basecolor_texture(gpu, image, false)).first;
  return it->second;
}

std::uint32_t upload_model_mesh(Raster& raster, const Gpu& gpu, const MeshView& mesh,
                                const std::optional<Rgba8Image>& image) {
  if (!image) return upload_model_mesh(raster, gpu, mesh, static_cast<const Texture*>(nullptr));
  const Texture texture = mesh_image_texture(raster, gpu, *image);
  return upload_model_mesh(raster, gpu, mesh, &texture);
}

std::uint32_t upload_model_mesh(Raster& raster, const Gpu& gpu, const MeshView& mesh,
                                const Texture* texture) {
  ++raster.content_serial;
  // The id is the slot that `push_back` fills at the end, so nothing in between may add to
  // `raster.meshes`.
  const auto id = static_cast<std::uint32_t>(raster.meshes.size());
  MeshEntry entry;
  MeshBuffers buffers = create_mesh_buffers(gpu, mesh);
  entry.vertex_buffer = buffers.vertex_buffer;
  entry.index_buffer = buffers.index_buffer;
  entry.index_count = buffers.index_count;
  entry.bounds = detail::mesh_bounds(mesh);
  entry.bounded_vertices = entry.bounds ? static_cast<std::uint32_t>(mesh.vertex_count()) : 0;

  if (mesh.colors) {
    // Paint is one colour per vertex; a stream of another length is logged and dropped while the
    // mesh still uploads.
    if (mesh.colors->size() == mesh.vertex_count()) {
      entry.vpaint_base = alloc_vertex_paint(raster, gpu, *mesh.colors);
    } else {
      vexmora_core::log::error(
          kRasterLogTarget, "mesh color stream is " + std::to_string(mesh.colors->size()) + " long but has " +
                                std::to_string(mesh.vertex_count()) + " vertices — ignoring the paint");
    }
  }

  TextureView view;
  if (texture) {
    // Kept so that `set_mesh_sampler` can rebuild the binding later; an entry on the white
    // fallback has none and is skipped there.
    entry.own_texture = *texture;
    view = texture->create_view();
  } else {
    view = raster.white.create_view();
  }
  const Sampler sampler = raster_sampler(raster, gpu, FilterMode::Pixelated, WrapMode::Repeat);
  entry.binding = create_texture_binding(raster, gpu, "raster-mesh-tex", view, sampler);
  entry.dynamic = false;
  raster.meshes.push_back(std::move(entry));
  return id;
}

MeshData chunk_mesh_data(const ChunkSurface& chunk) {
  MeshData mesh;
  // With 5 positions and 4 normals, 4 vertices come out; an index of 4 would then cost the mesh
  // its bounds on upload.
  const std::size_t count = std::min(chunk.positions.size(), chunk.normals.size());
  mesh.vertices.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto p = chunk.positions[i] + chunk.origin;
    const auto& n = chunk.normals[i];
    mesh.vertices.push_back(MeshVertex{{p.x, p.y, p.z}, {n.x, n.y, n.z}, {0.0f, 0.0f}});
  }
  mesh.indices.assign(chunk.indices.begin(), chunk.indices.end());
  mesh.colors.emplace(chunk.colors.begin(), chunk.colors.end());
  return mesh;
}

// The variant shares the source's index buffer, binding and paint but gets its own vertex buffer
// of the same size, not filled here. It takes over neither bounds nor own texture, so
// `set_mesh_sampler` leaves its binding alone. An id past the table returns false with the table's
// size, yet still bumps the serial.
std::pair<bool, std::uint32_t> make_skin_variant(Raster& raster, const Gpu& gpu, std::uint32_t mesh) {
  ++raster.content_serial;
  const auto count = static_cast<std::uint32_t>(raster.meshes.size());
  if (mesh >= count) return {false, count};
  const MeshEntry& source = raster.meshes[mesh];
  MeshEntry variant;
  variant.vertex_buffer = gpu.device.create_buffer({"mesh-verts-skin-variant", source.vertex_buffer.size(),
                                                    BufferUsages::VERTEX | BufferUsages::COPY_DST, false});
  variant.index_buffer = source.index_buffer;
  variant.index_count = source.index_count;
  variant.binding = source.binding;
  variant.vpaint_base = source.vpaint_base;
  // `source` refers into the vector that grows here and may dangle afterwards, so every copy from
  // it comes first.
  raster.meshes.push_back(std::move(variant));
  return {true, count};
}

}  // namespace vexmora_render
