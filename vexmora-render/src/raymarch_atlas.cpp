// The volume atlas: baked volumes stacked along z in one pair of 3-D
// textures, their placement table and content boxes.
#include <algorithm>
#include <bit>
#include <cmath>
#include <tuple>

#include "raster_util.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raymarch.hpp"

namespace vexmora_render {
using namespace vx_gpu;
using vexmora_core::math::Vec3;

std::uint64_t BakedVolumeView::voxel_count() const {
  return std::uint64_t{dims[0]} * dims[1] * dims[2];
}

bool BakedVolumeView::complete() const {
  const std::uint64_t n = voxel_count();
  return distances.size() >= n && colors.size() >= n;
}

namespace {
// Branch-free, so the conversion loops vectorise.
inline std::uint16_t half_bits(float distance) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(distance);
  const std::uint32_t sign = (bits >> 16) & 0x8000u;
  const std::uint32_t exponent = (bits >> 23) & 0xFFu;
  const std::uint32_t normal = sign | ((exponent - 112) << 10) | ((bits >> 13) & 0x3FFu);
  const std::uint32_t big = exponent >= 143 ? sign | 0x7C00u : normal;
  return static_cast<std::uint16_t>(exponent <= 112 ? sign : big);
}
}  // namespace

std::uint16_t distance_to_half(float distance) { return half_bits(distance); }

namespace {
void convert_distances(std::span<const float> in, std::uint16_t* out) {
  const float* d = in.data();
  const std::size_t n = in.size();
  for (std::size_t i = 0; i < n; ++i) out[i] = half_bits(d[i]);
}

Vec3 voxel_size(const UVec3& dims, Vec3 half_extent) {
  Vec3 v;
  for (int a = 0; a < 3; ++a) v[a] = 2.0f * half_extent[a] / static_cast<float>(std::max(dims[a], 1u));
  return v;
}

Vec3 degenerate_center(const UVec3& dims) {
  return Vec3(dims[0] / 2.0f, dims[1] / 2.0f, dims[2] / 2.0f);
}

bool has_zero(const UVec3& d) { return d[0] == 0 || d[1] == 0 || d[2] == 0; }
}  // namespace

std::optional<std::pair<Vec3, Vec3>> volume_content_box(const BakedVolumeView& volume, UVec3 start, UVec3 end) {
  if (!volume.complete()) return std::nullopt;
  const UVec3& d = volume.dims;
  for (int a = 0; a < 3; ++a) {
    end[a] = std::min(end[a], d[a]);
    if (start[a] >= end[a]) return std::nullopt;
  }
  const Vec3 v = voxel_size(d, volume.half_extent);
  const float threshold = 2.0f * std::max({v.x, v.y, v.z});
  UVec3 lo{UINT32_MAX, UINT32_MAX, UINT32_MAX}, hi{0, 0, 0};
  bool any = false;
  // Row by row: only the first and last surface voxel of a row matter for x,
  // and any surface in the row widens y and z.
  for (std::uint32_t z = start[2]; z < end[2]; ++z)
    for (std::uint32_t y = start[1]; y < end[1]; ++y) {
      const float* row = volume.distances.data() + (std::uint64_t{z} * d[1] + y) * d[0];
      std::uint32_t x0 = start[0];
      while (x0 < end[0] && !(row[x0] <= threshold)) ++x0;
      if (x0 == end[0]) continue;
      std::uint32_t x1 = end[0] - 1;
      while (!(row[x1] <= threshold)) --x1;
      any = true;
      lo = {std::min(lo[0], x0), std::min(lo[1], y), std::min(lo[2], z)};
      hi = {std::max(hi[0], x1), std::max(hi[1], y), std::max(hi[2], z)};
    }
  if (!any) return std::nullopt;
  Vec3 mn, mx;
  for (int a = 0; a < 3; ++a) {
    mn[a] = static_cast<float>(lo[a] == 0 ? 0 : lo[a] - 1);
    mx[a] = static_cast<float>(std::min<std::uint64_t>(std::uint64_t{hi[a]} + 2, d[a]));
  }
  return std::pair{mn, mx};
}

namespace {
/// Converts every distance of a complete volume and finds its content box in
/// the same pass (the box of the whole grid, as `volume_content_box` gives it).
std::pair<Vec3, Vec3> convert_whole_volume(const BakedVolumeView& volume, std::vector<std::uint16_t>& halves) {
  const UVec3& d = volume.dims;
  halves.resize(volume.voxel_count());
  const Vec3 v = voxel_size(d, volume.half_extent);
  const float threshold = 2.0f * std::max({v.x, v.y, v.z});
  UVec3 lo{UINT32_MAX, UINT32_MAX, UINT32_MAX}, hi{0, 0, 0};
  bool any = false;
  const float* row = volume.distances.data();
  std::uint16_t* out = halves.data();
  for (std::uint32_t z = 0; z < d[2]; ++z)
    for (std::uint32_t y = 0; y < d[1]; ++y, row += d[0], out += d[0]) {
      // Two simple passes vectorise where one fused pass does not.
      for (std::uint32_t x = 0; x < d[0]; ++x) out[x] = half_bits(row[x]);
      bool hit = false;
      for (std::uint32_t x = 0; x < d[0]; ++x) hit |= row[x] <= threshold;
      if (!hit) continue;
      std::uint32_t first = 0, last = d[0] - 1;
      while (!(row[first] <= threshold)) ++first;
      while (!(row[last] <= threshold)) --last;
      any = true;
      lo = {std::min(lo[0], first), std::min(lo[1], y), std::min(lo[2], z)};
      hi = {std::max(hi[0], last), std::max(hi[1], y), std::max(hi[2], z)};
    }
  if (!any) return {degenerate_center(d), degenerate_center(d)};
  Vec3 mn, mx;
  for (int a = 0; a < 3; ++a) {
    mn[a] = static_cast<float>(lo[a] == 0 ? 0 : lo[a] - 1);
    mx[a] = static_cast<float>(std::min<std::uint64_t>(std::uint64_t{hi[a]} + 2, d[a]));
  }
  return {mn, mx};
}

void write_volume(const Gpu& gpu, const Texture& distance, const Texture& color, const BakedVolumeView& volume,
                  std::span<const std::uint16_t> halves, UVec3 origin) {
  const UVec3& d = volume.dims;
  const Origin3d at{origin[0], origin[1], origin[2]};
  const Extent3d extent{d[0], d[1], d[2]};
  gpu.queue.write_texture({distance, 0, at, TextureAspect::All}, detail::bytes_of(halves), {0, d[0] * 2, d[1]}, extent);
  gpu.queue.write_texture({color, 0, at, TextureAspect::All}, detail::bytes_of(volume.colors.first(halves.size())),
                          {0, d[0] * 4, d[1]}, extent);
}

/// Uploads a whole volume and returns its content box.
std::pair<Vec3, Vec3> pack_volume(const Gpu& gpu, const Texture& distance, const Texture& color,
                                  const BakedVolumeView& volume, UVec3 origin, std::vector<std::uint16_t>& halves) {
  if (has_zero(volume.dims)) return {degenerate_center(volume.dims), degenerate_center(volume.dims)};
  const auto box = convert_whole_volume(volume, halves);
  write_volume(gpu, distance, color, volume, halves, origin);
  return box;
}
}  // namespace

std::pair<Texture, Texture> create_volume_atlas(const Gpu& gpu, Extent3d size) {
  const std::uint32_t usage = TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST;
  Texture distance =
      gpu.device.create_texture({"sdf-distance", size, 1, 1, TextureDimension::D3, TextureFormat::R16Float, usage, {}});
  Texture color =
      gpu.device.create_texture({"sdf-color", size, 1, 1, TextureDimension::D3, TextureFormat::Rgba8Unorm, usage, {}});
  return {distance, color};
}

void upload_volume_to_atlas(const Gpu& gpu, const Texture& distance, const Texture& color,
                            const BakedVolumeView& volume, UVec3 origin) {
  const UVec3& d = volume.dims;
  if (has_zero(d) || !volume.complete()) return;
  std::vector<std::uint16_t> halves(volume.voxel_count());
  convert_distances(volume.distances.first(halves.size()), halves.data());
  write_volume(gpu, distance, color, volume, halves, origin);
}

std::uint32_t sync_field_volumes(Raymarcher& r, const Gpu& gpu, std::span<const BakedVolumeView> volumes) {
  const std::uint64_t limit = gpu.device.limits().max_texture_dimension_3d;
  std::uint64_t x = 1, y = 1, z = 0;
  std::vector<UVec3> origins;
  for (const BakedVolumeView& v : volumes) {
    if (origins.size() == kMaxAtlasEntries || !v.complete()) break;
    const std::uint64_t nx = std::max<std::uint64_t>(x, v.dims[0]), ny = std::max<std::uint64_t>(y, v.dims[1]),
                        nz = z + v.dims[2];
    if (nx > limit || ny > limit || nz > limit) break;
    origins.push_back({0, 0, static_cast<std::uint32_t>(z)});
    x = nx, y = ny, z = nz;
  }
  const auto taken = static_cast<std::uint32_t>(origins.size());

  if (taken == 1 && r.atlas_entries.size() == 1 && r.distance_atlas) {
    const BakedVolumeView& v = volumes[0];
    const Extent3d size = r.distance_atlas.size();
    if (size == Extent3d{v.dims[0], v.dims[1], v.dims[2]}) {
      std::vector<std::uint16_t> halves;
      AtlasEntry& e = r.atlas_entries[0];
      std::tie(e.content_min, e.content_max) = pack_volume(gpu, r.distance_atlas, r.color_atlas, v, {0, 0, 0}, halves);
      return 1;
    }
  }

  auto [distance, color] = create_volume_atlas(
      gpu, {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(std::max<std::uint64_t>(z, 1))});
  r.atlas_entries.clear();
  std::vector<std::uint16_t> halves;
  for (std::uint32_t k = 0; k < taken; ++k) {
    const BakedVolumeView& v = volumes[k];
    AtlasEntry e;
    e.origin = origins[k];
    e.dims = v.dims;
    std::tie(e.content_min, e.content_max) = pack_volume(gpu, distance, color, v, origins[k], halves);
    r.atlas_entries.push_back(e);
  }
  r.distance_atlas = distance;
  r.color_atlas = color;
  rebuild_field_bind_groups(r, gpu.device);
  return taken;
}

void upload_volume_atlas(Raymarcher& r, const Gpu& gpu, std::uint32_t entry, const BakedVolumeView& volume,
                         UVec3 start, UVec3 end) {
  if (entry >= r.atlas_entries.size()) return;
  AtlasEntry& e = r.atlas_entries[entry];
  if (e.dims != volume.dims || !volume.complete()) return;
  const UVec3& d = volume.dims;
  UVec3 lo, hi;
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::min(start[a], d[a]);
    hi[a] = std::min(std::max(end[a], lo[a]), d[a]);
    if (hi[a] <= lo[a]) return;
  }
  if (const auto box = volume_content_box(volume, lo, hi)) {
    for (int a = 0; a < 3; ++a) {
      e.content_min[a] = std::fmin(e.content_min[a], box->first[a]);  // fmin/fmax take the non-NaN side
      e.content_max[a] = std::fmax(e.content_max[a], box->second[a]);
    }
  }
  const UVec3 ext{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  const std::uint64_t n = std::uint64_t{ext[0]} * ext[1] * ext[2];
  std::vector<std::uint16_t> halves(n);
  std::vector<std::uint32_t> colors(n);
  std::uint64_t out = 0;
  for (std::uint32_t z = lo[2]; z < hi[2]; ++z)
    for (std::uint32_t y = lo[1]; y < hi[1]; ++y, out += ext[0]) {
      const std::uint64_t at = (std::uint64_t{z} * d[1] + y) * d[0] + lo[0];
      convert_distances(volume.distances.subspan(at, ext[0]), halves.data() + out);
      std::copy_n(volume.colors.data() + at, ext[0], colors.data() + out);
    }
  const Origin3d origin{e.origin[0] + lo[0], e.origin[1] + lo[1], e.origin[2] + lo[2]};
  const Extent3d extent{ext[0], ext[1], ext[2]};
  gpu.queue.write_texture({r.distance_atlas, 0, origin, TextureAspect::All},
                          detail::bytes_of(std::span<const std::uint16_t>(halves)), {0, ext[0] * 2, ext[1]}, extent);
  gpu.queue.write_texture({r.color_atlas, 0, origin, TextureAspect::All},
                          detail::bytes_of(std::span<const std::uint32_t>(colors)), {0, ext[0] * 4, ext[1]}, extent);
}

}  // namespace vexmora_render
