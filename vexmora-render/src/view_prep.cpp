// The order of a view's preparation, and its lighting: the scene light, the
// point lights, probes, atmospheres, stars and the lighting knobs.
#include "vexmora_render/view_prep.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/text.hpp"
#include "view_prep_steps.hpp"
#include "view_prep_util.hpp"

namespace vexmora_render {

namespace m = vexmora_core::matter;
using vexmora_core::ecs::is_disabled;
using vexmora_core::ecs::world_transform;
using vexmora_core::math::DVec3;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;
using namespace view_prep;

// Builds the ViewState for one view from a world and a request. `prepare_view` drives it in a
// fixed order: one walk of the Matter column notes where each kind stands, then the scene light,
// the active camera and the sorting layers are settled, because the point lights, knobs and 2D
// sorting read them. World positions are reduced to camera-relative floats on the way into the
// light, probe and atmosphere blocks, which are capped at fixed sizes. `RenderOffsets` is the hash
// table in which the parallax and sorting steps add up their shifts, and `offset_of` reads it
// back.
void run_view_upkeep(ViewUpkeep& upkeep) {
  upkeep.sync_scene_materials();
  upkeep.sync_vfx_assets();
  upkeep.sync_scene_models();
  upkeep.compile_shaders();
}

// The slot count must be a power of two, since one less than it serves as the bit mask, and it
// must not be zero. With 16 slots, key 1 lands in slot 9 and key 2 in slot 2.
std::size_t RenderOffsets::home(std::uint64_t key) const {
  // Fibonacci hashing: the top bits of the product spread neighbouring
  // entity indices over the whole table.
  const std::uint64_t mixed = key * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(mixed >> 32) & (slots_.size() - 1);
}

// Probes linearly from the key's home slot. A slot holds an entry's position plus one, so 0 marks
// a free slot and ends the search. The loop has no other exit for a missing key and relies on the
// table being at most half full. The result points into `entries_`, so a later insertion can leave
// it dangling.
RenderOffsets::const_iterator RenderOffsets::find(std::uint64_t key) const {
  if (slots_.empty()) return end();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home(key);; i = (i + 1) & mask) {
    const std::uint32_t at = slots_[i];
    if (at == 0) return end();
    if (entries_[at - 1].first == key) return entries_.data() + (at - 1);
  }
}

// Finds the key or appends a default offset for it. The returned reference lasts only until the
// next insertion, which may move `entries_`.
RenderOffset& RenderOffsets::operator[](std::uint64_t key) {
  // Growing comes before probing, because a rehash would make a slot index found earlier
  // meaningless. With 8 entries in 16 slots, 9 * 2 exceeds 16 and the table doubles to 32, even
  // when the key turns out to be present.
  if ((entries_.size() + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(16, slots_.size() * 2));
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = home(key);; i = (i + 1) & mask) {
    const std::uint32_t at = slots_[i];
    if (at == 0) {
      entries_.push_back({key, RenderOffset{}});
      // The size after the push is the new entry's position plus one, which is the form slots
      // store.
      slots_[i] = static_cast<std::uint32_t>(entries_.size());
      return entries_.back().second;
    }
    if (entries_[at - 1].first == key) return entries_[at - 1].second;
  }
}

// Picks the smallest power of two, from 16 up, that holds n entries at half load: for n = 20 it
// goes 16, 32, 64. A table that is already larger is left as it is.
void RenderOffsets::reserve(std::size_t n) {
  entries_.reserve(n);
  std::size_t slots = 16;
  while (slots < n * 2) slots *= 2;
  if (slots > slots_.size()) rehash(slots);
}

// The slot array keeps its size, so refilling the table to a similar count needs no rehash.
void RenderOffsets::clear() {
  entries_.clear();
  std::fill(slots_.begin(), slots_.end(), 0u);
}

// Rebuilds only the slots; entries stay where they are, so iteration order does not change. The
// new count must be a power of two and larger than the number of entries, or the search for a free
// slot would not end.
void RenderOffsets::rehash(std::size_t slots) {
  slots_.assign(slots, 0u);
  const std::size_t mask = slots - 1;
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    // Keys in `entries_` are already unique, so the first free slot is taken without comparing
    // keys.
    std::size_t i = home(entries_[k].first);
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<std::uint32_t>(k + 1);
  }
}

// Looks up with `find` rather than the index operator, so asking about an entity without an offset
// adds no entry and gives a default one.
RenderOffset ViewState::offset_of(Entity e) const {
  const auto it = offsets.find(e.to_bits());
  return it == offsets.end() ? RenderOffset{} : it->second;
}

namespace {

// Each uniform starts from the request's value and is replaced when the first skybox in column
// order has a shader parameter of the same name. Uniforms beyond the fixed slots are dropped.
void fill_sky_uniforms(const World& world, const ViewRequest& request, const MatterKinds& kinds, ViewState& view) {
  const std::size_t n = std::min(request.sky_uniforms.size(), kSkyUniformSlots);
  if (n == 0) return;
  const m::ShaderParams* overrides = nullptr;
  // A recorded skybox position proves that the Matter column exists and that the entry is a
  // Skybox, so neither pointer is tested.
  if (!kinds.skies.empty())
    overrides = &world.column<m::Matter>()->dense()[kinds.skies.front()].value.as<m::Matter::Skybox>()->shader_params;
  for (std::size_t i = 0; i < n; ++i) {
    const SkyUniform& u = request.sky_uniforms[i];
    view.sky_uniforms[i] = u.value;
    if (!overrides) continue;
    if (const auto it = overrides->find(u.name); it != overrides->end())
      view.sky_uniforms[i] = Vec4(it->second[0], it->second[1], it->second[2], it->second[3]);
  }
}

// Takes the first Light in the column, or a default one when there is none. It must run before
// `lighting_knobs`, which reads `view.light`.
void scene_lighting(const World& world, ViewState& view) {
  const auto* lights = world.column<m::Light>();
  view.light = lights && !lights->empty() ? lights->dense().front().value : m::Light{};
  view.stars = collect_star_lights(world, view.light.stars, view.camera_position);
  if (view.stars.count > 0) {
    // The list is sorted strongest first, so slot 0 is the dominant star. This is its offset from
    // the camera and not a unit vector, unlike the direction in the other branch.
    view.light_dir = Vec3(view.stars.pos[0]);
  } else {
    const float length = std::sqrt(view.light.direction.x * view.light.direction.x +
                                   view.light.direction.y * view.light.direction.y +
                                   view.light.direction.z * view.light.direction.z);
    const float inverse = 1.0f / length;
    // A zero direction makes the inverse infinite, an infinite one makes it zero, and NaN fails
    // the finite test; each of these gives a zero direction instead of spreading bad values.
    view.light_dir = std::isfinite(inverse) && inverse > 0.0f ? view.light.direction * inverse : Vec3(0.0f);
  }
  const auto& c = view.light.color;
  view.light_color = Vec3(c[0], c[1], c[2]) * view.light.intensity;
  const auto& a = view.light.ambient;
  view.ambient = Vec3(a[0], a[1], a[2]);
}

// A name that is not blank comes back untrimmed, so surrounding spaces still count when layers are
// compared.
std::string_view default_if_blank(std::string_view name) {
  return vexmora_core::text::trim_white_space(name).empty() ? vexmora_core::layers::kDefaultLayer : name;
}

// Bit k stands for the k-th sorting layer of the view, so the mask only makes sense next to the
// same layer list. A light that lists no layers reaches all of them; one whose names match nothing
// gets an empty mask.
std::array<std::uint32_t, 4> light_layer_mask(const m::Lighting2D& l2d, std::span<const std::string> sorting) {
  std::array<std::uint32_t, 4> mask{};
  if (l2d.layers.empty()) return {~0u, ~0u, ~0u, ~0u};
  // Four words of 32 bits give room for 128 layers; later ones get no bit.
  const std::size_t n = std::min<std::size_t>(sorting.size(), 128);
  for (std::size_t k = 0; k < n; ++k) {
    const std::string_view layer = default_if_blank(sorting[k]);
    const bool listed = std::any_of(l2d.layers.begin(), l2d.layers.end(),
                                    [&](const std::string& name) { return default_if_blank(name) == layer; });
    // Layer 37, for example, sets bit 5 of word 1.
    if (listed) mask[k / 32] |= 1u << (k % 32);
  }
  return mask;
}

// Writes the emitter's size in world units. Widths, heights and lengths are halved and follow
// their own axis, while radii follow the largest scale. A shape kind not handled here leaves the
// entry as it was.
void emitter_shape(const m::LightShape& shape, const Vec3& scale, PointLightEntry& e) {
  const float sx = std::abs(scale.x), sy = std::abs(scale.y);
  const float mx = max_abs_scale(scale);
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, m::LightShape::Sphere>) {
          e.shape_kind = 1;
          e.shape_a = at_least(s.radius * mx, 0.0f);
        } else if constexpr (std::is_same_v<S, m::LightShape::Rect>) {
          e.shape_kind = 2;
          e.shape_a = at_least(s.width * 0.5f * sx, 0.0001f);
          e.shape_b = at_least(s.height * 0.5f * sy, 0.0001f);
          // Two-sidedness is the 1 in a small bit set kept as a float, added to the 2 that marks
          // shadows. The caller must therefore assign `flags` before calling this.
          if (s.two_sided) e.flags += 1.0f;
        } else if constexpr (std::is_same_v<S, m::LightShape::Disk>) {
          e.shape_kind = 3;
          e.shape_a = at_least(s.radius * mx, 0.0001f);
          if (s.two_sided) e.flags += 1.0f;
        } else if constexpr (std::is_same_v<S, m::LightShape::Tube>) {
          e.shape_kind = 4;
          e.shape_a = at_least(s.length * 0.5f * sx, 0.0001f);
          e.shape_b = at_least(s.radius * mx, 0.0001f);
        }
      },
      shape.kind);
}

// Splits the lights into a 2D and a 3D block, each with its own cap. It reads the camera position,
// `view_2d` and the sorting layers from the view, so those must be set first.
void point_lights(const World& world, const MatterKinds& kinds, ViewState& view) {
  // A light is first only scored; the full entry is built for the lights a
  // block keeps, so a scene of a thousand lights builds sixteen or so.
  struct Scored {
    float score;
    std::uint32_t entity;
    std::uint32_t pos;  // in the Matter column
  };
  std::vector<Scored> scored_3d, scored_2d;
  scored_3d.reserve(kinds.lights.size());
  const auto* matter = world.column<m::Matter>();
  const m::Lighting2D defaults{};
  const vexmora_core::ecs::HierarchyView tree(world);
  const auto* lighting_2d = world.column<m::Lighting2D>();
  const auto settings_of = [&](std::uint32_t index) -> const m::Lighting2D& {
    const m::Lighting2D* found = lighting_2d ? lighting_2d->value_of(index) : nullptr;
    return found ? *found : defaults;
  };
  if (matter) {
    for (const std::uint32_t pos : kinds.lights) {
      const auto& node = matter->dense()[pos];
      const auto* light = node.value.as<m::Matter::PointLight>();
      // Written as negated comparisons so that a NaN intensity or range is dropped too.
      if (!(light->intensity > 0.0f) || !(light->range > 0.0f)) continue;
      const std::uint32_t index = node.entity.index;
      if (tree.is_disabled(index)) continue;
      const m::Lighting2D& l2d = settings_of(index);
      // Mode 1 forces the light into the 2D block and mode 2 into the 3D block; any other mode
      // follows the active camera.
      const bool is_2d = l2d.mode == 1 || (l2d.mode != 2 && view.view_2d);
      const auto t = tree.world_transform(index);
      const float luma =
          at_least(0.2126f * light->color[0] + 0.7152f * light->color[1] + 0.0722f * light->color[2], 0.0f);
      // Distance is measured to the edge of the light's range and is held at 1 or more, so a
      // camera inside the range does not divide by zero. At distance 30 with range 10, luma 0.5
      // and intensity 8, the score is 4 / 20 = 0.2.
      const double d = at_least(glm::length(t.position - view.camera_position) - double(light->range), 1.0);
      const float score = static_cast<float>(double(luma) * double(light->intensity) / d);
      (is_2d ? scored_2d : scored_3d).push_back(Scored{score, index, pos});
    }
  }

  // Rebuilds everything from the column position and entity index kept in the score. That works
  // because the world is const here and nothing shifts the column between the passes.
  const auto entry_of = [&](const Scored& kept) {
    const auto& node = matter->dense()[kept.pos];
    const auto* light = node.value.as<m::Matter::PointLight>();
    const m::Lighting2D& l2d = settings_of(kept.entity);
    const auto t = tree.world_transform(kept.entity);
    PointLightEntry e;
    e.position = relative(t.position, view.camera_position);
    e.range = at_least(light->range, 0.0001f);
    e.color = Vec3(light->color[0], light->color[1], light->color[2]) * light->intensity;
    e.layer_mask = light_layer_mask(l2d, view.sorting_layers);
    // Depends on `e.range` being set above: the inner radius stops at 99.9% of it, which leaves a
    // band for the falloff.
    e.inner = clamp_to(l2d.inner, 0.0f, 0.999f * e.range);
    e.falloff = at_least(l2d.falloff, 0.01f);
    e.casters_stop = l2d.shadows ? 1.0f : 0.0f;
    e.flags = light->shadows ? 2.0f : 0.0f;
    emitter_shape(light->shape, t.scale, e);
    e.rotation = t.rotation;
    const float angle = light->spot.angle;
    // An angle of 180 or more, or one that is not finite, keeps the entry's default cone. For 90
    // degrees and softness 0.5 the half angle is 45, giving an outer cosine of about 0.707 and an
    // inner one of about 0.924.
    if (angle < 180.0f && std::isfinite(angle)) {
      constexpr float kDegree = 0.017453292f;
      const float half = std::max(angle, 1.0f) * 0.5f;
      const float s = clamp_to(light->spot.softness, 0.0f, 0.999f);
      e.cone_outer = std::cos(half * kDegree);
      e.cone_inner = std::cos((1.0f - s) * half * kDegree);
    }
    e.entity = kept.entity;
    e.score = kept.score;
    return e;
  };
  // The block's own choice (highest score, then lower entity) made on the
  // scores alone; a list that fits keeps its order, as the block would.
  const auto block_of = [&](std::vector<Scored>& list) {
    if (list.size() > kMaxViewPointLights) {
      const auto first = list.begin(), cut = first + kMaxViewPointLights;
      std::partial_sort(first, cut, list.end(), [](const Scored& a, const Scored& b) {
        // `strong_order` ranks NaN as well, which keeps the comparison valid for sorting; the
        // swapped arguments put high scores first.
        const auto by_score = std::strong_order(b.score, a.score);
        return by_score != 0 ? by_score < 0 : a.entity < b.entity;
      });
      list.resize(kMaxViewPointLights);
    }
    std::vector<PointLightEntry> entries;
    entries.reserve(list.size());
    for (const Scored& kept : list) entries.push_back(entry_of(kept));
    return pack_point_lights(std::move(entries));
  };
  const auto past = [](std::size_t n) { return n > kMaxViewPointLights ? n - kMaxViewPointLights : 0; };
  // Must be counted before `block_of` runs, since that cuts the lists down to the cap.
  view.lights_past_cap = static_cast<std::uint32_t>(past(scored_3d.size()) + past(scored_2d.size()));
  view.lights_3d = block_of(scored_3d);
  view.lights_2d = block_of(scored_2d);
}

// Takes probes in the request's order until the slots are full. Dead entities and those without a
// ReflectionProbe use up no slot, so the filled slots are contiguous.
void reflection_probes(const World& world, const ViewRequest& request, ViewState& view) {
  // Done before the early return, so unused slots also hold non-zero half extents.
  view.probes.half.fill(Vec4(1.0f));
  if (request.capturing_probe) return;
  std::uint32_t slot = 0;
  for (const Entity& e : request.probes) {
    if (slot == kMaxViewProbes) break;
    if (!world.is_alive(e)) continue;
    const m::Matter* matter = world.get<m::Matter>(e.index);
    const auto* probe = matter ? matter->as<m::Matter::ReflectionProbe>() : nullptr;
    if (!probe) continue;
    const auto t = world_transform(world, e.index);
    view.probes.pos[slot] = Vec4(relative(t.position, view.camera_position), at_least(probe->intensity, 0.0f));
    const Vec3 half = probe->half_extents * t.scale;
    view.probes.half[slot] = Vec4(at_least(half.x, 0.01f), at_least(half.y, 0.01f), at_least(half.z, 0.01f),
                                  at_least(probe->fade, 0.0f));
    ++slot;
  }
  view.probes.count = slot;
}

// Clamps the Light's values into the ranges the view carries. It needs `view.light` and the packed
// 3D lights, so it follows both `scene_lighting` and `point_lights`.
void lighting_knobs(const World& world, const MatterKinds& kinds, ViewState& view) {
  const m::Light& l = view.light;
  LightingKnobs& k = view.knobs;
  k.shadow_steps = std::clamp<std::uint32_t>(l.shadow_steps, 8, 64);
  k.contact_steps = std::clamp<std::uint32_t>(l.contact_steps, 2, 32);
  k.contact_length = clamp_to(l.contact_length, 0.01f, 20.0f);
  k.contact_strength = clamp_to(l.contact_strength, 0.0f, 1.0f);
  k.shadow_strength = clamp_to(l.shadow_strength, 0.0f, 1.0f);
  const float s = at_least(l.shadow_softness, 0.0f);
  // The penumbra value falls as softness rises: 64 at 0, 32 at 0.2 and 2 at 1. Beyond 1 it stays
  // at 2, so the two branches meet without a jump.
  k.penumbra = s > 1.0f ? 2.0f : 64.0f * std::exp2(-5.0f * s);
  k.shadow_distance = at_least(l.shadow_distance, 1.0f);
  k.reflection_clamp = clamp_to(l.reflection_clamp, 0.0f, 10000.0f);
  k.shadows_on = l.shadows ? 1.0f : 0.0f;
  k.shadow_dither = l.shadow_dither ? 1.0f : 0.0f;
  k.contact_on = l.shadows && l.contact_shadows ? 1.0f : 0.0f;
  // Looks for the 2 in the flags lane of the packed 3D lights. Testing the bit rather than
  // equality also catches 3, a two-sided light with shadows. Lights in the 2D block have no say
  // here.
  view.point_shadows = false;
  for (std::uint32_t i = 0; i < view.lights_3d.count; ++i)
    if (static_cast<std::uint32_t>(view.lights_3d.shape[i].w) & 2u) view.point_shadows = true;
  view.fog = fog_settings(l, world, kinds, view.camera_position);
}

// Keeps the atmospheres the camera is closest to, judged in units of each one's own height, so a
// thick atmosphere counts as near from farther away.
void atmospheres(const World& world, ViewState& view) {
  struct Found {
    double key;
    Vec4 color, body, params;
  };
  std::vector<Found> found;
  if (const auto* bodies = world.column<m::CelestialBody>()) {
    for (const auto& entry : bodies->dense()) {
      const m::CelestialBody& b = entry.value;
      // Besides skipping bodies without air, this keeps the height used as a divisor below above
      // zero.
      if (!(b.atmo_height > 0.0) || !(b.atmo_density > 0.0f)) continue;
      const auto t = world_transform(world, entry.entity.index);
      const double d = glm::length(t.position - view.camera_position);
      // With the camera 7000 from the centre, radius 6000 and height 100, the key is 10. Inside
      // the atmosphere it lies between 0 and 1.
      found.push_back({(d - b.body_radius) / b.atmo_height,
                       Vec4(b.atmo_color[0], b.atmo_color[1], b.atmo_color[2], clamp_to(b.atmo_density, 0.0f, 1.0f)),
                       Vec4(relative(t.position, view.camera_position), static_cast<float>(b.body_radius)),
                       Vec4(static_cast<float>(b.atmo_height), clamp_to(b.clouds, 0.0f, 1.0f), 0.0f, 0.0f)});
    }
  }
  // The sort is stable, so bodies with equal keys keep their column order.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return total_less(a.key, b.key); });
  const std::size_t n = std::min(found.size(), kMaxViewAtmospheres);
  for (std::size_t i = 0; i < n; ++i) {
    view.atmospheres.color[i] = found[i].color;
    view.atmospheres.body[i] = found[i].body;
    view.atmospheres.params[i] = found[i].params;
  }
  view.atmospheres.count = static_cast<std::uint32_t>(n);
}

// Bit i belongs to palette entry i; an empty name leaves its bit clear without shifting later
// ones. Without a `palette_nearest` callback, each named entry within the limit gets its bit.
void terrain_palette_mask(const ViewRequest& request, ViewState& view) {
  const std::size_t n = std::min(request.terrain_palette.size(), kTerrainPaletteBits);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = request.terrain_palette[i];
    if (name.empty()) continue;
    if (!request.palette_nearest || request.palette_nearest(name)) view.terrain_bits |= 1u << i;
  }
}

}  // namespace

// Lays entries out as parallel lanes, one index per light. `point_lights` passes lists already cut
// to the cap, so the cut here matters for longer lists only.
PointLightBlock pack_point_lights(std::vector<PointLightEntry> entries) {
  if (entries.size() > kMaxViewPointLights) {
    const auto first = entries.begin(), cut = first + kMaxViewPointLights;
    // Ranks as `block_of` does. The two must stay alike, or choosing by score alone would keep
    // different lights than this would.
    std::partial_sort(first, cut, entries.end(), [](const PointLightEntry& a, const PointLightEntry& b) {
      const auto by_score = std::strong_order(b.score, a.score);
      return by_score != 0 ? by_score < 0 : a.entity < b.entity;
    });
    entries.resize(kMaxViewPointLights);
  }
  PointLightBlock block;
  // Unused slots get the identity rotation and, below, cone cosines of -1, which is an angle of
  // 180 degrees and so a full sphere.
  block.rot.fill(Vec4(0, 0, 0, 1));
  block.cone.fill(Vec4(-1, -1, 0, 0));
  block.count = static_cast<std::uint32_t>(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PointLightEntry& e = entries[i];
    block.pos[i] = Vec4(e.position, e.range);
    block.color[i] = Vec4(e.color, 0.0f);
    block.mask[i] = e.layer_mask;
    block.falloff[i] = Vec4(e.inner, e.falloff, e.casters_stop, 0.0f);
    block.shape[i] = Vec4(e.shape_kind, e.shape_a, e.shape_b, e.flags);
    block.rot[i] = Vec4(e.rotation.x, e.rotation.y, e.rotation.z, e.rotation.w);
    block.cone[i] = Vec4(e.cone_outer, e.cone_inner, 0.0f, 0.0f);
  }
  return block;
}

// Ranks stars by their strength at the camera, luminosity over squared distance. Luminosity 1 at
// distance 1000 weighs 1, while luminosity 2 at distance 2000 weighs 0.5. Slot 0 becomes the light
// direction in `scene_lighting`.
StarLights collect_star_lights(const World& world, bool stars, const DVec3& camera) {
  StarLights out;
  if (!stars) return out;
  const auto* bodies = world.column<m::CelestialBody>();
  if (!bodies) return out;
  struct Found {
    double weight;
    Vec3 position;
    Vec4 color;
  };
  std::vector<Found> found;
  for (const auto& entry : bodies->dense()) {
    const m::CelestialBody& b = entry.value;
    if (!(b.luminosity > 0.0f)) continue;
    const auto t = world_transform(world, entry.entity.index);
    const DVec3 d = t.position - camera;
    // The floor of 1 keeps a star at the camera's own position from dividing by zero.
    const double d2 = at_least(glm::dot(d, d), 1.0);
    const double k = double(b.luminosity) * 1'000'000.0;
    // The fourth colour lane carries the strength before the division by distance; only the
    // sorting weight includes it.
    found.push_back({k / d2, Vec3(d), Vec4(b.star_color[0], b.star_color[1], b.star_color[2], float(k))});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return total_less(b.weight, a.weight); });
  const std::size_t n = std::min(found.size(), kMaxViewStars);
  for (std::size_t i = 0; i < n; ++i) {
    out.pos[i] = Vec4(found[i].position, 0.0f);
    out.color[i] = found[i].color;
  }
  out.count = static_cast<std::uint32_t>(n);
  return out;
}

// The steps share one ViewState and later ones read what earlier ones wrote, so check those reads
// before moving a call.
ViewState prepare_view(const World& world, const ViewRequest& request) {
  ViewState view;
  view.camera_position = request.camera_position;
  view.view_proj = camera_view_proj(request.camera, request.aspect);
  // An all-ones mask leaves `view.layers` at its default, so the request's layer list is
  // normalized only when the mask excludes something.
  if (request.cull_mask != 0xFFFFFFFFu) view.layers = vexmora_core::layers::normalize_layers(request.layers, {});
  // Every Matter pair is copied for the draw records; the same walk notes
  // where the kinds the lighting, post and sorting steps read stand.
  const MatterKinds kinds(world, &view.nodes);
  view.post = post_settings(world, kinds);
  fill_sky_uniforms(world, request, kinds, view);
  scene_lighting(world, view);

  // The active camera: the first enabled one in column order.
  for (const std::uint32_t pos : kinds.cameras) {
    const auto& entry = world.column<m::Matter>()->dense()[pos];
    if (entry.value.as<m::Matter::Camera>()->active && !is_disabled(world, entry.entity.index)) {
      // Has to be known before `point_lights`, which uses it for lights that do not fix their own
      // mode. Without an active camera the default stays.
      view.view_2d = entry.value.as<m::Matter::Camera>()->ortho;
      break;
    }
  }
  view.sorting_layers = request.sorting_layers;
  // Guarantees at least one layer, so bit 0 of the light masks and the first sorting bucket always
  // have a name behind them.
  if (view.sorting_layers.empty()) view.sorting_layers.emplace_back(vexmora_core::layers::kDefaultLayer);

  point_lights(world, kinds, view);
  reflection_probes(world, request, view);
  lighting_knobs(world, kinds, view);
  atmospheres(world, view);
  // The key light's stars were gathered with the scene light; the world has
  // not changed since, so they are the stars the shaders get.

  view_prep::proxy_occluders(world, view);
  view_prep::sun_shadow_setup(view);
  terrain_palette_mask(request, view);
  // The extra sun-shadow casters need the renderer's mesh tables: they are
  // collected beside the draw records (`extra_shadow_casters`).

  view_prep::parallax_offsets(world, view);
  // Adds depth to the same offset table that parallax shifted in x and y, so one entity can carry
  // both.
  view_prep::sort_2d(world, kinds, view);
  return view;
}

}  // namespace vexmora_render
