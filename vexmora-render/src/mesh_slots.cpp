// Dynamic mesh slots: mesh table entries rewritten while the game runs
// (terrain chunks, map solids, decals), with spare capacity so that most
// rewrites are plain buffer writes, and the terrain-colour store whose
// blocks give a slot per-vertex colours.
#include <algorithm>
#include <string>

#include "raster_util.hpp"
#include "vexmora_core/log.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_render {
using namespace vx_gpu;

// Sizes a slot at one and a half times the count, rounded up to a power of two and at least 1024.
// For 1000 vertices, t is 3000 and want is 1500, which gives 2048. An empty mesh still gets 1024.
std::uint32_t dynamic_capacity(std::uint32_t count) {
  // Tripled in 64 bits and then held at the u32 maximum: a wrapped product would turn a huge count
  // into a tiny capacity.
  const std::uint64_t wide = std::uint64_t{count} * 3;
  const std::uint32_t t = wide > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(wide);
  // t - t / 2 is half of t rounded up, without an addition that could overflow. A count of 682
  // gives 1023 and stays at 1024, while 683 gives 1025 and moves up to 2048.
  const std::uint32_t want = std::max<std::uint32_t>(1024, t - t / 2);
  // The largest power of two a u32 holds; no real mesh comes near it.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(detail::next_power_of_two(want), 0x80000000ull));
}

namespace {
Buffer vertex_buffer(const Gpu& gpu, std::uint32_t capacity) {
  return gpu.device.create_buffer(
      {"mesh-verts-dyn", std::uint64_t{capacity} * 32, BufferUsages::VERTEX | BufferUsages::COPY_DST, false});
}
Buffer index_buffer(const Gpu& gpu, std::uint32_t capacity) {
  return gpu.device.create_buffer(
      {"mesh-indices-dyn", std::uint64_t{capacity} * 4, BufferUsages::INDEX | BufferUsages::COPY_DST, false});
}
// Base 0 stands for having no block, so it is never put on a free list. The lists are keyed by
// exact length, and alloc_terrain_colors takes back only a block of the very length asked for.
void release_color_block(Raster& raster, std::uint32_t base, std::uint32_t length) {
  if (base != 0) raster.tpaint_free_blocks[length].push_back(base);
}
}  // namespace

// Returns the block's first vertex index in the colour store, or 0 when count is 0 or the store is
// full. A freed block of equal length is tried before new space is taken at the cursor, and
// callers must read 0 as uncoloured.
std::uint32_t alloc_terrain_colors(Raster& raster, const Gpu& gpu, std::uint32_t count) {
  ++raster.content_serial;
  if (count == 0) return 0;
  auto freed = raster.tpaint_free_blocks.find(count);
  if (freed != raster.tpaint_free_blocks.end() && !freed->second.empty()) {
    const std::uint32_t base = freed->second.back();
    freed->second.pop_back();
    return base;
  }
  const std::uint32_t base = raster.tpaint_cursor;
  const std::uint64_t end = std::uint64_t{base} + count;
  if (end > kTerrainColorLimit) {
    vexmora_core::log::error(kRasterLogTarget,
                             "terrain color store full (" + std::to_string(raster.tpaint_cursor) +
                                 " verts): these chunks render untinted. The n0.w lane holds ~16.7M terrain "
                                 "vertices per scene.");
    return 0;
  }
  raster.tpaint_cursor = static_cast<std::uint32_t>(end);
  // The store's size is in bytes and a colour takes four. An end of 5000 needs 20000 bytes, so a
  // smaller store grows to 32768.
  if (raster.tpaint_size >= end * 4) return base;

  const std::uint64_t size = detail::next_power_of_two(end * 4);
  Buffer grown = gpu.device.create_buffer(
      {"raster-tpaint", size, BufferUsages::STORAGE | BufferUsages::COPY_DST | BufferUsages::COPY_SRC, false});
  CommandEncoder encoder = gpu.device.create_command_encoder("tpaint-grow");
  // The old contents keep their offsets in the larger buffer, so bases already handed out stay
  // right. COPY_SRC on the new buffer is what lets the next growth do the same.
  encoder.copy_buffer_to_buffer(raster.tpaint_buf, 0, grown, 0, raster.tpaint_size);
  gpu.queue.submit(encoder.finish());
  raster.tpaint_buf = std::move(grown);
  raster.tpaint_size = size;
  // A bind group keeps the buffer it was made with, so the one that names the store has to be
  // rebuilt after the swap.
  rebuild_raster_globals_group(raster, gpu);
  return base;
}

// Returns a slot that draws nothing until write_dynamic_slot fills it, since its index count
// starts at 0. The counts passed here only set the capacities.
std::uint32_t alloc_dynamic_slot(Raster& raster, const Gpu& gpu, std::uint32_t vertex_count,
                                 std::uint32_t index_count, bool with_colors) {
  ++raster.content_serial;
  MeshEntry entry;
  entry.vertex_capacity = dynamic_capacity(vertex_count);
  entry.index_capacity = dynamic_capacity(index_count);
  // The colour block spans the whole vertex capacity, not the present count, so a later rewrite
  // that fits the vertex buffer fits its colours too.
  entry.color_len = with_colors ? entry.vertex_capacity : 0;
  entry.color_base = alloc_terrain_colors(raster, gpu, entry.color_len);
  entry.vertex_buffer = vertex_buffer(gpu, entry.vertex_capacity);
  entry.index_buffer = index_buffer(gpu, entry.index_capacity);
  const Sampler sampler = raster_sampler(raster, gpu, FilterMode::Pixelated, WrapMode::Repeat);
  entry.binding = create_texture_binding(raster, gpu, "raster-dyn-tex", raster.white.create_view(), sampler);
  entry.index_count = 0;
  entry.vpaint_base = 0;
  entry.dynamic = true;

  if (!raster.free_slots.empty()) {
    const std::uint32_t slot = raster.free_slots.back();
    raster.free_slots.pop_back();
    // The old entry's buffers and binding go with it.
    raster.meshes[slot] = std::move(entry);
    return slot;
  }
  raster.meshes.push_back(std::move(entry));
  return static_cast<std::uint32_t>(raster.meshes.size() - 1);
}

// Replaces a slot's whole contents, regrowing it first when needed. Returns false for an index
// past the table, a slot that is not dynamic, or lists too large for it.
bool write_dynamic_slot(Raster& raster, const Gpu& gpu, std::uint32_t slot, const MeshData& mesh) {
  ++raster.content_serial;
  if (slot >= raster.meshes.size() || !raster.meshes[slot].dynamic) return false;
  const std::uint64_t n64 = mesh.vertices.size(), m64 = mesh.indices.size();
  // A slot's counts are 32-bit; larger lists cannot be drawn from one slot.
  if (n64 > 0xFFFFFFFFull || m64 > 0xFFFFFFFFull) return false;
  const auto n = static_cast<std::uint32_t>(n64), m = static_cast<std::uint32_t>(m64);

  // Either list outgrowing its buffer replaces both, with sizes taken from this mesh alone. A slot
  // of 2048 vertices given 3000 regrows to 8192, and a buffer that still fitted may come out
  // smaller.
  if (raster.meshes[slot].vertex_capacity < n || raster.meshes[slot].index_capacity < m) {
    MeshEntry& e = raster.meshes[slot];
    const std::uint32_t vcap = dynamic_capacity(n), icap = dynamic_capacity(m);
    vexmora_core::log::info(kRasterLogTarget, "terrain chunk outgrew its slot (" + std::to_string(n) + " > " +
                                                  std::to_string(e.vertex_capacity) + " verts / " +
                                                  std::to_string(m) + " > " + std::to_string(e.index_capacity) +
                                                  " indices) — regrowing");
    std::uint32_t requested = 0;
    if (e.color_base != 0) {
      // Released before the new request, so that when only the indices outgrew and the vertex
      // capacity is unchanged, the same block can be handed straight back.
      release_color_block(raster, e.color_base, e.color_len);
      requested = vcap;
    }
    const std::uint32_t base = alloc_terrain_colors(raster, gpu, requested);
    MeshEntry& grown = raster.meshes[slot];
    grown.vertex_buffer = vertex_buffer(gpu, vcap);
    grown.index_buffer = index_buffer(gpu, icap);
    grown.index_count = 0;
    grown.dynamic = true;
    grown.vertex_capacity = vcap;
    grown.index_capacity = icap;
    grown.color_base = base;
    grown.color_len = requested;
  }

  MeshEntry& e = raster.meshes[slot];
  // Until the new contents are in, the old ones' box does not hold.
  e.bounds.reset();
  e.bounded_vertices = 0;
  // Capacity stops at 0x80000000 while a count may go up to 0xFFFFFFFF, so even a regrown buffer
  // can be too small for the data.
  if (e.vertex_buffer.size() < n64 * 32 || e.index_buffer.size() < m64 * 4) return false;
  if (n > 0) gpu.queue.write_buffer(e.vertex_buffer, 0, detail::bytes_of(std::span<const MeshVertex>(mesh.vertices)));
  if (m > 0) gpu.queue.write_buffer(e.index_buffer, 0, detail::bytes_of(std::span<const std::uint32_t>(mesh.indices)));
  e.index_count = m;
  e.bounds = detail::mesh_bounds(
      MeshView(detail::bytes_of(std::span<const MeshVertex>(mesh.vertices)), std::span<const std::uint32_t>(mesh.indices)));
  e.bounded_vertices = e.bounds ? n : 0;

  // A colour list of the wrong length is logged and skipped, yet the call still succeeds, because
  // the geometry is already in place.
  if (e.color_base != 0 && mesh.colors) {
    if (mesh.colors->size() != n) {
      vexmora_core::log::error(kRasterLogTarget, "chunk color stream is " + std::to_string(mesh.colors->size()) +
                                                     " long but has " + std::to_string(n) +
                                                     " vertices — ignoring the color");
    } else if (n > 0) {
      gpu.queue.write_buffer(raster.tpaint_buf, std::uint64_t{e.color_base} * 4,
                             detail::bytes_of(std::span<const std::uint32_t>(*mesh.colors)));
    }
  }
  return true;
}

// Clearing the dynamic flag makes a second free do nothing and makes write_dynamic_slot refuse the
// slot. The buffers stay in the table until alloc_dynamic_slot reuses the index.
void free_dynamic_slot(Raster& raster, std::uint32_t slot) {
  ++raster.content_serial;
  if (slot >= raster.meshes.size()) return;
  MeshEntry& e = raster.meshes[slot];
  const bool was_live = e.dynamic;
  e.dynamic = false;
  if (!was_live) return;
  release_color_block(raster, e.color_base, e.color_len);
  e.index_count = 0;
  // An index listed twice would be given to two owners, each overwriting the other's mesh.
  if (std::find(raster.free_slots.begin(), raster.free_slots.end(), slot) == raster.free_slots.end())
    raster.free_slots.push_back(slot);
}

}  // namespace vexmora_render
