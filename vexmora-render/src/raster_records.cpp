// The raster's records: instance packing, the surface-extras store, the sun
// shadow map's matrix and the glass helpers.
#include <algorithm>
#include <bit>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "raster_util.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_render {
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {
using detail::saturate_u32;

// Counts whole entries; the result is also the index the next appended entry gets in
// intern_surface_extras.
std::uint32_t extras_entry_count(const SurfaceExtras& store) {
  return static_cast<std::uint32_t>(store.lanes.size() / EXT_LANES);
}

bool is_glass(const SurfaceExtras& store, const RasterInstance& instance) {
  // make_raster_instance packs the modulate bit below the extras index in n1.w, so the shift drops
  // that bit: 7 gives entry 3.
  const std::uint32_t e = saturate_u32(instance.n1.w) >> 1;
  // An index past the store counts as not glass, which also keeps the lane read below in range.
  if (e >= extras_entry_count(store)) return false;
  const Vec4& lane = store.lanes[std::size_t{e} * EXT_LANES + 1];
  return (saturate_u32(lane.x) & EXT_PHYSICAL) != 0 && lane.w > 0.0f;
}

// Builds entry 0. The lane order must match the entry built in intern_surface_extras, which
// compares the two value by value. Transmission is 0 here, so is_glass is false for this entry.
std::array<Vec4, EXT_LANES> neutral_entry(const RetroDefaults& d) {
  const std::uint32_t flags = (d.affine_uv ? EXT_AFFINE_UV : 0) | (d.vertex_lit ? EXT_VERTEX_LIT : 0) |
                              (d.dither_alpha ? EXT_DITHER_ALPHA : 0);
  return {Vec4(1, 0, 1, 1), Vec4(static_cast<float>(flags), std::max(d.jitter, 0.0f), 1, 0), Vec4(1.5f, 0.5f, 0, 0)};
}

// Keys hold the floats' bits, not their values: 0.0 and -0.0 make two entries, while a NaN matches
// an identical NaN and so is found again instead of being appended on each request.
SurfaceExtras::Key key_of(const std::array<Vec4, EXT_LANES>& lanes) {
  SurfaceExtras::Key key{};
  for (std::size_t i = 0; i < EXT_LANES; ++i)
    for (int c = 0; c < 4; ++c) key[i * 4 + c] = std::bit_cast<std::uint32_t>(lanes[i][c]);
  return key;
}
}  // namespace

std::size_t SurfaceExtras::KeyHash::operator()(const Key& key) const {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint32_t word : key) {
    h ^= word;
    h *= 0x100000001b3ull;
    // Multiplying carries bits only upwards, and simple floats such as 1.0 (0x3f800000) have their
    // set bits high. The fold brings high bits back down, so that the low bits of the hash differ
    // too.
    h ^= h >> 29;
  }
  return static_cast<std::size_t>(h);
}

RasterInstance make_raster_instance(const Mat4& model, const InstanceParams& p) {
  RasterInstance r;
  r.m0 = model[0];
  r.m1 = model[1];
  r.m2 = model[2];
  r.m3 = model[3];
  const Vec3 c0(model[0]), c1(model[1]), c2(model[2]);
  const float det = glm::dot(c2, glm::cross(c0, c1));
  // The plain columns stay as normals when the model is flattened or its determinant is NaN. A
  // uniform scale of 0.00005 has a determinant near 1.25e-13, below the threshold, and takes this
  // path.
  Vec3 n0 = c0, n1 = c1, n2 = c2;
  if (std::abs(det) > 1e-12f) {
    // The columns of the inverse transpose.
    n0 = glm::cross(c1, c2) / det;
    n1 = glm::cross(c2, c0) / det;
    n2 = glm::cross(c0, c1) / det;
  }
  r.n0 = Vec4(n0, static_cast<float>(p.terrain_color_base));
  // With modulate 0 or 1, index 3 and modulate 1 pack to 7. The sum is 64-bit so that doubling
  // cannot wrap, but a float holds whole numbers exactly only up to 2^24, which limits the index
  // to about 8.3 million.
  r.n1 = Vec4(n1, static_cast<float>(std::uint64_t{p.modulate} + 2 * std::uint64_t{p.extras_index}));
  r.n2 = Vec4(n2, static_cast<float>(p.terrain_splat));
  r.color = Vec4(p.tint, p.opacity);
  r.emissive = Vec4(p.emissive, p.emissive_strength);
  r.specular = Vec4(p.specular, p.specular_strength);
  r.params = Vec4(p.shininess, p.rim_strength,
                  static_cast<float>(std::uint64_t{p.unlit} + 2 * std::uint64_t{p.vpaint_base}), p.ambient);
  float degrees = std::fmod(p.tiling_rotation, 360.0f);
  // fmod keeps the sign of its input, so -90 stays -90 and becomes 270 here.
  if (degrees < 0.0f) degrees += 360.0f;
  const std::uint32_t tenths = saturate_u32(std::round(static_cast<double>(degrees) * 10.0));
  // The mode must stay below 4, because the rotation is stored above it in steps of 4. Mode 1 at
  // 45 degrees packs to 1 + 4 * 450 = 1801.
  const std::uint32_t mode = std::min<std::uint32_t>(p.tiling_mode, 2);
  r.rim = Vec4(p.rim, static_cast<float>(mode + 4.0 * tenths));
  r.tile = p.tile;
  return r;
}

std::uint32_t intern_surface_extras(SurfaceExtras& store, const SurfaceExtrasRequest& request) {
  const RetroDefaults& d = store.defaults;
  vexmora_core::material::Retro retro = request.retro;
  // An exempt surface keeps its own retro values. For others a default can switch a flag on but
  // not off, and the default jitter applies only where the request has none above zero.
  if (!retro.exempt) {
    retro.affine_uv = retro.affine_uv || d.affine_uv;
    retro.vertex_lit = retro.vertex_lit || d.vertex_lit;
    retro.dither_alpha = retro.dither_alpha || d.dither_alpha;
    retro.jitter = retro.jitter > 0.0f ? retro.jitter : std::max(d.jitter, 0.0f);
  }
  const std::uint32_t flags = (request.physical ? EXT_PHYSICAL : 0) | (retro.affine_uv ? EXT_AFFINE_UV : 0) |
                              (retro.vertex_lit ? EXT_VERTEX_LIT : 0) | (retro.dither_alpha ? EXT_DITHER_ALPHA : 0) |
                              (request.fog ? 0 : EXT_NO_FOG);
  const std::array<Vec4, EXT_LANES> entry{
      Vec4(request.roughness, request.metallic, request.normal_strength, request.occlusion_strength),
      Vec4(static_cast<float>(flags), retro.jitter, request.reflectivity, request.transmission),
      Vec4(request.ior, request.thickness, 0.0f, 0.0f)};
  // Entry 0 is rewritten when the defaults change, so an exempt surface does not share it even if
  // the values agree. Entry 0 is also absent from the index map, so the lookup below cannot return
  // it through neutral_entry.
  if (!retro.exempt && store.lanes.size() >= EXT_LANES &&
      std::equal(entry.begin(), entry.end(), store.lanes.begin()))
    return 0;
  const SurfaceExtras::Key key = key_of(entry);
  if (auto it = store.index.find(key); it != store.index.end()) return it->second;
  const std::uint32_t index = extras_entry_count(store);
  store.lanes.insert(store.lanes.end(), entry.begin(), entry.end());
  store.index.emplace(key, index);
  store.dirty = true;
  return index;
}

void set_surface_retro_defaults(SurfaceExtras& store, float jitter, bool affine_uv, bool vertex_lit,
                                bool dither_alpha) {
  const RetroDefaults next{jitter, affine_uv, vertex_lit, dither_alpha};
  // Equal defaults must leave the store alone: past this point all entries but the neutral one are
  // dropped, and indices handed out before no longer name their entries. Surfaces have to be
  // interned again after a change.
  if (next == store.defaults) return;
  store.defaults = next;
  const auto neutral = neutral_entry(next);
  store.lanes.assign(neutral.begin(), neutral.end());
  store.index.clear();
  store.dirty = true;
}

SunShadow sun_shadow_view_proj(Vec3 sun_dir, const Mat4& camera_view_proj, float distance) {
  constexpr float kMapSize = 2048.0f;
  const float length = glm::length(sun_dir);
  const Vec3 d = length > 0.0f && std::isfinite(length) ? sun_dir / length : Vec3(0, 1, 0);
  // Near the vertical, the cross product of d with the y axis shrinks towards zero and could not
  // be normalised, so z takes over as up.
  const Vec3 up = std::abs(d.y) > 0.95f ? Vec3(0, 0, 1) : Vec3(0, 1, 0);

  const Mat4 inverse = glm::inverse(camera_view_proj);
  // Unprojects the middle of the screen at clip depths 0 and 1; the line between the two points is
  // the view direction.
  const Vec4 near_h = inverse * Vec4(0, 0, 0, 1), far_h = inverse * Vec4(0, 0, 1, 1);
  const Vec3 ray = Vec3(far_h) / far_h.w - Vec3(near_h) / near_h.w;
  const float ray_length = glm::length(ray);
  const Vec3 forward = ray_length > 0.0f && std::isfinite(ray_length) ? ray / ray_length : Vec3(0, 0, -1);

  // A NaN distance takes the nearest box.
  const float reach = std::max(8.0f, std::min(distance, 400.0f));
  // The view below has no translation, so the box is placed relative to the origin. With a reach
  // of 60 the centre lies 20 ahead and half is 51.
  const Vec3 centre = forward * reach / 3.0f;
  const Vec3 s = glm::normalize(glm::cross(up, d));
  const Vec3 u = glm::cross(d, s);
  Mat4 view(1.0f);
  for (int c = 0; c < 3; ++c) {
    view[c][0] = s[c];
    view[c][1] = u[c];
    view[c][2] = d[c];
  }
  const Vec4 cl = view * Vec4(centre, 1.0f);
  const float half = 0.85f * reach;
  const float texel = 2.0f * half / kMapSize;
  // Moves the box in whole texels only, so that shadow edges do not crawl as the view turns. At a
  // reach of 60 a texel is 102 / 2048, about 0.05 units.
  const float cx = std::round(cl.x / texel) * texel, cy = std::round(cl.y / texel) * texel;
  const float l = cx - half, r = cx + half, b = cy - half, t = cy + half;
  // Distances run along -d, and n may be negative in this orthographic box. With cl.z 0 and half
  // 51 they are -51 and 351; the projection maps them to depths 0 and 1.
  const float n = -cl.z - half, f = -cl.z + half + 300.0f;
  const Mat4 projection(Vec4(2.0f / (r - l), 0, 0, 0), Vec4(0, 2.0f / (t - b), 0, 0), Vec4(0, 0, 1.0f / (n - f), 0),
                        Vec4(-(r + l) / (r - l), -(t + b) / (t - b), n / (n - f), 1));
  return {projection * view, texel};
}

bool any_glass_instance(const SurfaceExtras& store, std::span<const MeshDrawItem> items) {
  return std::any_of(items.begin(), items.end(),
                     [&](const MeshDrawItem& item) { return is_glass(store, item.instance); });
}

// Returns split distances from far to near, at the middles of the widest gaps. Distances 10, 9, 4
// and 3.5 with three layers have gaps 1, 5 and 0.5, so the result is 9.5 and 6.5.
std::vector<float> glass_layer_splits(const SurfaceExtras& store, std::span<const MeshDrawItem> meshes,
                                      std::span<const SkinnedDrawItem> skinned, std::uint32_t layers) {
  std::vector<float> distances;
  for (const MeshDrawItem& item : meshes)
    if (is_glass(store, item.instance)) distances.push_back(glm::length(Vec3(item.instance.m3)));
  for (const SkinnedDrawItem& item : skinned)
    if (is_glass(store, item.instance)) distances.push_back(glm::length(Vec3(item.instance.m3)));
  if (distances.size() < 2 || layers < 2) return {};
  std::sort(distances.begin(), distances.end(), std::greater<float>());
  std::vector<std::pair<float, float>> gaps;  // (gap, midpoint)
  for (std::size_t i = 0; i + 1 < distances.size(); ++i) {
    const float a = distances[i], b = distances[i + 1];
    // Instances at practically the same distance get no split between them.
    if (a - b > 1e-4f) gaps.emplace_back(a - b, (a + b) / 2.0f);
  }
  std::stable_sort(gaps.begin(), gaps.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  // N layers need N - 1 splits, so at most three come back, and fewer when there are not enough
  // gaps.
  const std::size_t k = std::min<std::size_t>(std::clamp(layers, 1u, 4u) - 1, gaps.size());
  std::vector<float> splits;
  for (std::size_t i = 0; i < k; ++i) splits.push_back(gaps[i].second);
  std::sort(splits.begin(), splits.end(), std::greater<float>());
  return splits;
}

}  // namespace vexmora_render
