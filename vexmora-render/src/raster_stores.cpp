// The scene-wide per-vertex stores: painted vertex colours and the skinning
// data, indexed by per-instance bases so painted and skinned meshes stay in
// ordinary instanced batches.
#include <algorithm>
#include <cmath>

#include "raster_util.hpp"
#include "vexmora_core/log.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_render {
using namespace vx_gpu;

namespace {
// True (with the message) when a block of `count` entries no longer fits.
bool vertex_paint_full(const Raster& raster, std::uint64_t count) {
  // The sum is 64-bit and cannot wrap for a 32-bit count; a block that ends exactly at the limit
  // still fits.
  const std::uint64_t base = raster.vpaint.size();
  if (base + count <= kStoreLimit) return false;
  vexmora_core::log::error(kRasterLogTarget,
                           "vertex paint store full (" + std::to_string(base) +
                               " verts): this mesh renders unpainted. The params.z packing holds ~8.3M painted "
                               "vertices per scene.");
  return true;
}
}  // namespace

// Appends the colours and returns the index of the first, the base for the instance's packing. An
// empty block or one that does not fit stores nothing and returns 0.
std::uint32_t alloc_vertex_paint(Raster& raster, const Gpu& gpu, std::span<const std::uint32_t> colors) {
  // The sun map pass keeps its map while this serial and its other inputs are unchanged, so a
  // change to the stores has to move it.
  ++raster.content_serial;
  if (colors.empty() || vertex_paint_full(raster, colors.size())) return 0;
  const std::uint64_t base = raster.vpaint.size();
  raster.vpaint.insert(raster.vpaint.end(), colors.begin(), colors.end());
  const std::uint64_t total_bytes = std::uint64_t{raster.vpaint.size()} * 4;
  if (raster.vpaint_buffer_size < total_bytes) {
    // Sizes go up in powers of two so that few appends need a new buffer: 5 vertices take 20 bytes
    // and get 32.
    const std::uint64_t size = detail::next_power_of_two(total_bytes);
    raster.vpaint_buffer =
        gpu.device.create_buffer({"raster-vpaint", size, BufferUsages::STORAGE | BufferUsages::COPY_DST, false});
    raster.vpaint_buffer_size = size;
    // The bind group still refers to the replaced buffer until it is rebuilt.
    rebuild_raster_globals_group(raster, gpu);
    // The new buffer has none of the earlier colours, so the whole CPU copy is written, not just
    // the new block.
    gpu.queue.write_buffer(raster.vpaint_buffer, 0, detail::bytes_of(std::span<const std::uint32_t>(raster.vpaint)));
  } else {
    gpu.queue.write_buffer(raster.vpaint_buffer, base * 4, detail::bytes_of(colors));
  }
  return static_cast<std::uint32_t>(base);
}

std::uint32_t fill_vertex_paint(Raster& raster, const Gpu& gpu, std::uint32_t count, std::uint32_t color) {
  ++raster.content_serial;
  if (count == 0) return 0;
  // A block that could never fit is refused before its colours are made.
  if (vertex_paint_full(raster, count)) return 0;
  // The call below checks the limit again and raises the serial a second time, which does no harm:
  // the sun map only tests whether it changed.
  const std::vector<std::uint32_t> block(count, color);
  return alloc_vertex_paint(raster, gpu, block);
}

void write_vertex_paint(Raster& raster, const Gpu& gpu, std::uint32_t start, std::span<const std::uint32_t> colors) {
  ++raster.content_serial;
  if (colors.empty()) return;
  const std::uint64_t size = raster.vpaint.size();
  for (std::size_t i = 0; i < colors.size(); ++i)
    if (std::uint64_t{start} + i < size) raster.vpaint[start + i] = colors[i];
  // Computed in 64 bits: start 0xFFFFFFFF with two colours gives 4294967296 instead of wrapping to
  // 0. The early return for an empty list keeps the subtraction from going below zero.
  const std::uint64_t last = std::uint64_t{start} + colors.size() - 1;
  if (last <= 0xFFFFFFFFull && last < size)
    gpu.queue.write_buffer(raster.vpaint_buffer, std::uint64_t{start} * 4, detail::bytes_of(colors));
}

namespace {
// Skinning data has no CPU copy in these stores, so growing copies it on the GPU. COPY_SRC lets
// the new buffer be the source next time. The size must be at least the old one, and the copy is
// submitted before the caller queues its writes.
Buffer grown_copy(const Gpu& gpu, const Buffer& old, const char* label, std::uint64_t size) {
  Buffer grown = gpu.device.create_buffer(
      {label, size, BufferUsages::STORAGE | BufferUsages::COPY_DST | BufferUsages::COPY_SRC, false});
  CommandEncoder encoder = gpu.device.create_command_encoder();
  encoder.copy_buffer_to_buffer(old, 0, grown, 0, old.size());
  gpu.queue.submit(encoder.finish());
  return grown;
}
}  // namespace

std::uint32_t upload_skinned_model(Raster& raster, const Gpu& gpu, std::span<const std::array<std::uint16_t, 4>> joints,
                                   std::span<const std::array<float, 4>> weights) {
  ++raster.content_serial;
  // Only vertices with both joints and weights are stored; the longer list's tail is ignored.
  const std::size_t n = std::min(joints.size(), weights.size());
  if (n == 0) return 0;
  const std::uint32_t base = raster.skin_cursor;
  if (std::uint64_t{base} + n > kStoreLimit) {
    vexmora_core::log::error(kRasterLogTarget,
                             "skinning store full (" + std::to_string(base) +
                                 " verts): this part falls back to the CPU skin. The n0.w instance lane holds ~8.3M "
                                 "skinned vertices per scene.");
    return 0;
  }
  // Widened to 32 bits, the joints take 16 bytes per vertex like the weights, so one byte offset
  // serves both buffers.
  std::vector<std::array<std::uint32_t, 4>> wide(n);
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) wide[i][k] = joints[i][k];
  raster.skin_cursor = base + static_cast<std::uint32_t>(n);
  const std::uint64_t needed = std::uint64_t{raster.skin_cursor} * 16;
  // The joints' size decides for both buffers, so they must be grown together. With base 5 and 3
  // vertices, 128 bytes are needed and the writes start at byte 80.
  if (raster.skin_joints.size() < needed) {
    const std::uint64_t size = detail::next_power_of_two(needed);
    raster.skin_joints = grown_copy(gpu, raster.skin_joints, "raster-skin-joints", size);
    raster.skin_weights = grown_copy(gpu, raster.skin_weights, "raster-skin-weights", size);
    rebuild_raster_globals_group(raster, gpu);
  }
  gpu.queue.write_buffer(raster.skin_joints, std::uint64_t{base} * 16,
                         detail::bytes_of(std::span<const std::array<std::uint32_t, 4>>(wide)));
  gpu.queue.write_buffer(raster.skin_weights, std::uint64_t{base} * 16, detail::bytes_of(weights.first(n)));
  SkinBlock block{static_cast<std::uint32_t>(n), 0, true};
  for (std::size_t i = 0; i < n; ++i)
    for (int k = 0; k < 4; ++k) {
      // Joints of zero weight count too: skinned_caster_palette uses this maximum to check that
      // the block's reads stay inside the palette.
      block.max_joint = std::max<std::uint32_t>(block.max_joint, joints[i][k]);
      // Written as a negated test so that NaN fails it. A block with such a weight gets no known
      // reach in the sun map, since its vertices may leave the hull of the moved bounds.
      if (!(std::isfinite(weights[i][k]) && weights[i][k] >= 0.0f)) block.convex = false;
    }
  // Keyed by base, the same number push_skin_palette records as skin_base, which is how the sun
  // map finds the block.
  raster.skin_blocks[base] = block;
  return base;
}

// The fallback sits at the palette base and joint k at base + 1 + k. With 10 matrices present and
// 3 joints, the fallback is 10, the joints are 11 to 13 and the next base is 14. The result
// indexes skin_meta, not the palette.
std::uint32_t push_skin_palette(Raster& raster, std::uint32_t skin_base, const vexmora_core::math::Mat4& fallback,
                                std::span<const vexmora_core::math::Mat4> joints) {
  const auto palette_base = static_cast<std::uint32_t>(raster.skin_palette.size());
  raster.skin_palette.push_back(fallback);
  raster.skin_palette.insert(raster.skin_palette.end(), joints.begin(), joints.end());
  raster.skin_meta.push_back({skin_base, palette_base, 0, 0});
  raster.skin_dirty = true;
  return static_cast<std::uint32_t>(raster.skin_meta.size() - 1);
}

}  // namespace vexmora_render
