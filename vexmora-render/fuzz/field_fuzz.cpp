// sync_field_volumes and upload_volume_atlas on the no-op device with any
// volumes and regions: dims 0..300 per axis, any half-extent (0, NaN and
// infinities included), distance arrays that may be short, and any region.
// Nothing may crash, at most 64 volumes are taken, and every entry lies inside
// the atlas.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexmora_render/device.hpp"
#include "vexmora_render/raymarch.hpp"

namespace {
// Turns one input into up to 79 volumes, syncs them into the atlas, uploads regions of them and
// completes a globals record from the resulting entries. One reader supplies the values in a fixed
// order, so adding or moving a read changes what later ones get. The device and the raymarcher
// outlive an input, so a sync starts from the atlas the previous one left.
struct Reader {
  const std::uint8_t* data;
  std::size_t size, at = 0;
  template <class T>
  T take() {
    T v{};
    // Past the end n is 0 and v stays zero, so short inputs still give values: with 5 bytes and
    // `at` 4, a four-byte read copies one. The inner min keeps the subtraction from wrapping once
    // `at` passes `size`.
    const std::size_t n = std::min(sizeof(T), size - std::min(at, size));
    if (n > 0) std::memcpy(&v, data + at, n);
    at += sizeof(T);
    return v;
  }
};

vexmora_render::Gpu& noop_gpu() {
  static vexmora_render::Gpu gpu = [] {
    auto made = vexmora_render::create_headless_gpu(vx_gpu::Backends{vx_gpu::Backends::NOOP});
    if (!made) std::abort();
    made->device.on_uncaptured_error([](const vx_gpu::GpuError&) {});
    return std::move(*made);
  }();
  return gpu;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vexmora_render;
  Gpu& gpu = noop_gpu();
  static Raymarcher raymarcher = create_raymarcher(gpu);
  Reader in{data, size};
  const std::uint32_t count = in.take<std::uint8_t>() % 80;
  struct Owned {
    UVec3 dims;
    vexmora_core::math::Vec3 half;
    std::vector<float> distances;
    std::vector<std::uint32_t> colors;
  };
  std::vector<Owned> owned(count);
  for (Owned& o : owned) {
    for (auto& d : o.dims) d = in.take<std::uint16_t>() % 301;
    for (int a = 0; a < 3; ++a) o.half[a] = in.take<float>();
    // Arrays up to 4,096 voxels: larger grids stay incomplete and are refused.
    const std::uint64_t voxels = std::uint64_t{o.dims[0]} * o.dims[1] * o.dims[2];
    const std::uint16_t asked = in.take<std::uint16_t>() % 4097;
    // A 10 x 10 x 10 grid with 300 asked gets 300 of its 1,000 distances.
    const std::size_t n = std::min<std::uint64_t>(voxels, asked);
    o.distances.resize(n);
    o.colors.resize(n, 0xFFFFFFFFu);
    for (std::size_t i = 0; i < n; ++i) o.distances[i] = static_cast<float>(in.take<std::int8_t>()) * 0.25f;
  }
  std::vector<BakedVolumeView> views;
  for (const Owned& o : owned) views.push_back({o.dims, o.half, o.distances, o.colors});
  const std::uint32_t taken = sync_field_volumes(raymarcher, gpu, views);
  if (taken > kMaxAtlasEntries || taken != raymarcher.atlas_entries.size()) std::abort();
  const vx_gpu::Extent3d atlas = raymarcher.distance_atlas.size();
  for (const AtlasEntry& e : raymarcher.atlas_entries)
    if (e.dims[0] > atlas.width || e.dims[1] > atlas.height ||
        std::uint64_t{e.origin[2]} + e.dims[2] > std::max(atlas.depth_or_array_layers, 1u))
      std::abort();

  for (int k = 0; k < 4 && !views.empty(); ++k) {
    // Three volumes give entries 0 to 4, two past the list; the modulo pairs entry 4 with view 1,
    // and the loop's empty check prevents a division by zero.
    const std::uint32_t entry = in.take<std::uint8_t>() % (count + 2);
    UVec3 start, end;
    for (auto& s : start) s = in.take<std::uint16_t>();
    for (auto& e : end) e = in.take<std::uint16_t>();
    upload_volume_atlas(raymarcher, gpu, entry, views[entry % views.size()], start, end);
  }
  RaymarchGlobals globals;
  for (std::uint32_t i = 0; i < kVolumeSlots; ++i) {
    globals.vol_center[i].w = 1.0f;
    globals.vol_atlas[i].w = in.take<float>();
  }
  complete_raymarch_globals(raymarcher.atlas_entries, globals);
  // Negating the range test makes NaN abort too, since its comparisons are false.
  if (!(globals.params.w >= 0.0f && globals.params.w <= 32.0f)) std::abort();
  return 0;
}
