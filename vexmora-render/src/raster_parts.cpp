// Which parts of the colour fragment stage a pass can reach. Each test
// mirrors the shader's own, lane for lane and with the same comparison, so
// that a part is left out only where the shader's branch would not run; a
// value the shader might read differently (not a number, an entry the host
// does not hold) keeps the part.
#include <algorithm>
#include <bit>
#include <iterator>
#include <utility>
#include <cmath>

#include "raster_util.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/raymarch.hpp"

namespace vexmora_render {
using detail::saturate_u32;
using vexmora_core::math::Vec4;

namespace {
// The lighting parts a lit surface reaches, from its extras entry's flags
// and second lane.
RasterParts lit_parts(std::uint32_t flags, const Vec4& lane) {
  if ((flags & EXT_VERTEX_LIT) != 0) return RASTER_VERTEX_LIT;
  if ((flags & EXT_PHYSICAL) == 0) return RASTER_NORMAL_MAP | RASTER_CLASSIC;
  RasterParts parts = RASTER_NORMAL_MAP | RASTER_PHYSICAL;
  // reflect x gate > 0, the gate being 0 or 1.
  if (lane.z > 0.0f) parts |= RASTER_REFLECTION;
  // clamp(transmit, 0, 1) > 0.
  if (!(lane.w <= 0.0f)) parts |= RASTER_REFRACTION;
  return parts;
}

// The tiling modes a surface's base map reaches: the low two bits of its
// `rim.w` code as the shader rounds it. The lane reaches the fragments
// interpolated, which may move it by a few units in its last place, so a
// code that lies that close to a rounding edge reaches both sides.
RasterParts tiling_parts(float code) {
  constexpr RasterParts kBoth = RASTER_UV_TILING | RASTER_TRIPLANAR;
  if (!std::isfinite(code)) return kBoth;
  const float slack = std::abs(code) * 1e-5f + 1e-5f;
  const std::uint32_t lo = saturate_u32(code - slack + 0.5f), hi = saturate_u32(code + slack + 0.5f);
  if (hi - lo >= 3) return kBoth;
  RasterParts parts = 0;
  for (std::uint32_t k = lo;; ++k) {
    if ((k & 3u) == 1u) parts |= RASTER_UV_TILING;
    if ((k & 3u) == 2u) parts |= RASTER_TRIPLANAR;
    if (k == hi) break;
  }
  return parts;
}

RasterParts item_parts(const SurfaceExtras& store, const RasterInstance& instance, bool skinned) {
  // The vertex stage hands the entry's lanes on, read at this index.
  const std::uint32_t index = saturate_u32(instance.n1.w) >> 1;
  if (index >= store.lanes.size() / EXT_LANES) return kRasterAllParts;
  const Vec4& lane = store.lanes[std::size_t{index} * EXT_LANES + 1];
  if (!std::isfinite(lane.x)) return kRasterAllParts;
  const std::uint32_t flags = saturate_u32(lane.x + 0.5f);
  // Every surface samples its base map, unlit ones too.
  RasterParts parts = tiling_parts(instance.rim.w);
  // `vs_skin` never marks terrain.
  if (!skinned && instance.n2.w > 0.5f) parts |= RASTER_TERRAIN;
  if ((flags & EXT_DITHER_ALPHA) != 0) parts |= RASTER_DITHER;
  // An unlit surface returns before any lighting.
  if ((saturate_u32(instance.params.z) & 1u) != 0) return parts;
  return parts | lit_parts(flags, lane);
}

// What a zero-based count lane of f32 reads as: at least one entry.
bool counts_one(float lane) { return !(lane < 1.0f); }
// The shader's `x < 0.5` switch, off only where it tests off.
bool switched_on(float lane) { return !(lane < 0.5f); }

// Whether a marched shadow ray can meet anything: a volume, a blob, a proxy
// or a shape. Without one every march reads lit. The volume count is only
// completed as the globals are uploaded, so any slot holding a volume counts.
bool field_has_casters(const RaymarchGlobals& f) {
  if (counts_one(f.params.y) || counts_one(f.prox_count.x) || counts_one(f.shape_meta.x)) return true;
  return std::any_of(f.vol_center.begin(), f.vol_center.end(), [](const Vec4& c) { return !(std::abs(c.w) < 0.5f); });
}

// The field module's own parts, each under the same constant name here. The
// lamps of the field's lanes stay in every raster pipeline: the raster's own
// lamps are switched by its globals.
constexpr std::pair<FieldPart, RasterPart> kSharedParts[] = {
    {FIELD_ATMOSPHERES, RASTER_ATMOSPHERES},     {FIELD_VOLUMETRIC_FOG, RASTER_VOLUMETRIC_FOG},
    {FIELD_FOG_INJECTION, RASTER_FOG_INJECTION}, {FIELD_FOG_SHAFTS, RASTER_FOG_SHAFTS},
    {FIELD_FOG_DITHER, RASTER_FOG_DITHER},       {FIELD_BLOBS, RASTER_BLOBS},
    {FIELD_PROXIES, RASTER_PROXIES},             {FIELD_SHAPES, RASTER_SHAPES},
    {FIELD_FOG_NOISE, RASTER_FOG_NOISE},         {FIELD_STARS, RASTER_STARS},
    {FIELD_VOLUMES, RASTER_VOLUMES}};
static_assert(std::size(kSharedParts) + 1 == kFieldPartCount);
static_assert([] {
  for (const auto& [field_part, raster_part] : kSharedParts)
    if (kFieldPartConstants[std::countr_zero(std::uint32_t{field_part})] !=
        kRasterPartConstants[std::countr_zero(std::uint64_t{raster_part})])
      return false;
  return true;
}());

bool casts_point_shadow(const Vec4& shape) {
  if (!std::isfinite(shape.w)) return true;
  return (saturate_u32(std::floor(std::max(shape.w, 0.0f) + 0.5f)) & 2u) != 0;
}
}  // namespace

RasterParts raster_surface_parts(const SurfaceExtras& store, const RasterDrawLists& lists) {
  RasterParts parts = 0;
  for (const MeshDrawItem& item : lists.meshes) parts |= item_parts(store, item.instance, false);
  for (const SkinnedDrawItem& item : lists.skinned) parts |= item_parts(store, item.instance, true);
  return parts;
}

RasterParts raster_scene_parts(const Globals& globals, const RaymarchGlobals* field) {
  constexpr RasterParts kFieldParts = RASTER_SCREEN_REFLECTION | RASTER_PROBES | RASTER_POINT_SHADOWS |
                                        RASTER_KEY_MARCH | RASTER_CONTACT_SHADOW | RASTER_AO | RASTER_GI | RASTER_FOG |
                                        RASTER_FIELD_CASTERS | RASTER_ATMOSPHERES | RASTER_VOLUMETRIC_FOG |
                                        RASTER_FOG_INJECTION | RASTER_FOG_SHAFTS | RASTER_FOG_DITHER | RASTER_BLOBS |
                                        RASTER_PROXIES | RASTER_SHAPES | RASTER_FOG_NOISE | RASTER_STARS |
                                        RASTER_SHADOW_BANDS | RASTER_VOLUMES;
  RasterParts parts = 0;
  if (counts_one(globals.point_count.x)) parts |= RASTER_POINTS;
  // Lamps past the count are never read; a count that is not a number may be.
  const float count = globals.point_count.x;
  const std::uint32_t lamps = std::isnan(count) ? 16u : std::min(saturate_u32(std::max(count, 0.0f)), 16u);
  for (std::uint32_t i = 0; i < lamps; ++i) {
    if (std::floor(globals.point_shape[i].x + 0.5f) != 0.0f) parts |= RASTER_AREA_LIGHTS;
    // A cone opened past -0.999 lights all round.
    if (!(globals.point_cone[i].x < -0.999f)) parts |= RASTER_SPOTS;
  }
  const bool sun_map = switched_on(globals.sun_map.x);
  if (sun_map) parts |= RASTER_SUN_MAP;
  if (!field) {
    parts |= kFieldParts;
    // Where the map answers for the one key light, the march never runs.
    if (sun_map && !switched_on(globals.light_dir.w)) parts &= ~RASTER_KEY_MARCH;
    return parts;
  }
  const RaymarchGlobals& f = *field;
  if (switched_on(f.ssr.x)) parts |= RASTER_SCREEN_REFLECTION;
  if (counts_one(f.probe_meta.x)) parts |= RASTER_PROBES;
  for (const Vec4& shape : f.point_shape)
    if (casts_point_shadow(shape)) parts |= RASTER_POINT_SHADOWS;
  if (switched_on(f.shadow_params.x)) {
    // The map serves the sun or the first star; any other star marches.
    if (!sun_map || !(f.star_meta.x < 2.0f)) parts |= RASTER_KEY_MARCH;
    if (switched_on(f.contact.x)) parts |= RASTER_CONTACT_SHADOW;
    if (!(f.shadow_tint.w < 2.0f)) parts |= RASTER_SHADOW_BANDS;
  }
  if (field_has_casters(f)) parts |= RASTER_FIELD_CASTERS;
  if (f.ao_params.x > 0.5f) parts |= RASTER_AO;
  if (!(f.gi_meta.x <= 0.5f)) parts |= RASTER_GI;
  if (switched_on(f.fog_params.z) || counts_one(f.atmo_meta.x)) parts |= RASTER_FOG;
  const std::uint32_t reached = field_parts(f);
  for (const auto& [field_part, raster_part] : kSharedParts)
    if ((reached & field_part) != 0) parts |= raster_part;
  return parts;
}

RasterParts raster_terrain_parts(const Globals& globals) {
  // The splat tests bit min(slot, 31), so every bit is a slot it may read.
  const std::uint32_t nearest = globals.terrain_bits[0];
  RasterParts parts = 0;
  if (nearest != 0u) parts |= RASTER_TERRAIN_NEAREST;
  if (nearest != ~0u) parts |= RASTER_TERRAIN_LINEAR;
  return parts;
}

}  // namespace vexmora_render
