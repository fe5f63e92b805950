/*
 * Supplies the raster's shader text and creates the GPU tables it starts with. Each store begins
 * at the size of a single entry, so bindings have something to point at before any content is
 * loaded. Neutral textures and a sampler follow for surfaces without their own. The palette, skin
 * meta and surface extras stores are replaced by larger ones in write_raster_frame_stores once
 * their CPU-side data outgrows them.
 */
#include "vexmora_render/raster.hpp"

#include "raster_util.hpp"
#include "vexmora_render/device.hpp"

namespace vexmora_render {
namespace shaders {
extern const std::string_view raster_wgsl;
extern const std::string_view field_wgsl;
}
using namespace vx_gpu;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec4;

std::string_view raster_wgsl() { return shaders::raster_wgsl; }

// The returned view points into a function-local static, so it stays valid after the call and
// callers need not copy it.
std::string_view raster_text() {
  // Built once: the raster's own text, then the field module it shares with
  // the raymarch (module-scope declarations are order-independent).
  static const std::string text = [] {
    std::string t(shaders::raster_wgsl);
    // Keeps the field module's first line from running into the raster text's last one.
    t += "\n";
    t += shaders::field_wgsl;
    return t;
  }();
  return text;
}

namespace {
Buffer create_store(const Gpu& gpu, const char* label, std::uint64_t size, std::uint32_t usage) {
  return gpu.device.create_buffer({label, size, usage, false});
}

Texture neutral_texture(const Gpu& gpu, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  const std::uint8_t pixel[4] = {r, g, b, a};
  return create_basecolor_texture(gpu, Rgba8Image{1, 1, pixel}, false);
}
}  // namespace

Raster create_raster_tables(const Gpu& gpu) {
  Raster raster;
  raster.surface_layout = create_surface_layout(gpu.device);

  const std::uint32_t storage = BufferUsages::STORAGE | BufferUsages::COPY_DST;
  // Paint index 0 is opaque white, the colour of an unpainted vertex.
  raster.vpaint_buffer = create_store(gpu, "raster-vpaint", 4, storage);
  raster.vpaint_buffer_size = 4;
  // Reads entry 0 of the CPU-side list, so a default-built Raster must already hold one.
  gpu.queue.write_buffer(raster.vpaint_buffer, 0, detail::bytes_of(raster.vpaint[0]));

  // Terrain-colour entry 0 is the reserved "no colour" dummy.
  raster.tpaint_buf = create_store(gpu, "raster-tpaint", 4, storage | BufferUsages::COPY_SRC);
  raster.tpaint_size = 4;
  gpu.queue.write_buffer(raster.tpaint_buf, 0, detail::bytes_of(std::uint32_t{0xFFFFFFFFu}));

  raster.skin_joints = create_store(gpu, "raster-skin-joints", 16, storage | BufferUsages::COPY_SRC);
  raster.skin_weights = create_store(gpu, "raster-skin-weights", 16, storage | BufferUsages::COPY_SRC);
  raster.skin_palette_buffer = create_store(gpu, "raster-skin-palette", 64, storage);
  gpu.queue.write_buffer(raster.skin_palette_buffer, 0, detail::bytes_of(Mat4(1.0f)));
  raster.skin_meta_buffer = create_store(gpu, "raster-skin-meta", 16, storage);
  const std::array<std::uint32_t, 4> no_meta{};
  gpu.queue.write_buffer(raster.skin_meta_buffer, 0, detail::bytes_of(no_meta));

  // The store starts with the neutral entry under zero project flags.
  SurfaceExtras& ext = raster.mat_ext;
  // Lane 1 carries the flags in x; with x and w both 0, flag_table marks entry 0 as neither glass
  // nor dithered. An instance whose n1.w is 0 or 1 selects this entry, since the index is shifted
  // right by one.
  ext.lanes = {Vec4(1, 0, 1, 1), Vec4(0, 0, 1, 0), Vec4(1.5f, 0.5f, 0, 0)};
  ext.buffer = create_store(gpu, "raster-mat-ext", 48, storage);
  // Counted in 16-byte lanes, not bytes, and must match the buffer, because growth is decided from
  // it: six lanes would lead to a new buffer of 8 lanes, 128 bytes.
  ext.capacity_lanes = EXT_LANES;
  gpu.queue.write_buffer(ext.buffer, 0, detail::bytes_of(std::span<const Vec4>(ext.lanes)));

  // The neutral textures come before any binding: every binding uses them.
  raster.white = neutral_texture(gpu, 255, 255, 255, 255);
  raster.white_view = raster.white.create_view();
  TextureViewDescriptor linear;
  linear.format = TextureFormat::Rgba8Unorm;
  raster.white_linear_view = raster.white.create_view(linear);
  raster.flat_normal = neutral_texture(gpu, 128, 128, 255, 255);
  // The linear view matters here: 128 reads as about 0.502, which the usual 2x - 1 mapping turns
  // into nearly 0. Decoded as sRGB it would read as about 0.216 and tilt the normal.
  raster.flat_normal_view = raster.flat_normal.create_view(linear);
  SamplerDescriptor neutral;
  neutral.label = "raster-neutral-samp";
  neutral.address_mode_u = neutral.address_mode_v = neutral.address_mode_w = AddressMode::ClampToEdge;
  neutral.mag_filter = neutral.min_filter = neutral.mipmap_filter = vx_gpu::FilterMode::Nearest;
  neutral.lod_min_clamp = 0.0f;
  neutral.lod_max_clamp = 32.0f;
  raster.neutral_sampler = gpu.device.create_sampler(neutral);
  return raster;
}

}  // namespace vexmora_render
