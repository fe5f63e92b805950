// The two per-view uniform records: reflections, blobs, fog, the terrain
// palette, the field's volume slots and everything the earlier steps of the
// view worked out.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/profile.hpp"
#include "vexmora_render/draw_records.hpp"
#include "view_prep_util.hpp"

namespace vexmora_render {

using vexmora_core::math::DVec3;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;
using view_prep::at_least;
using view_prep::clamp_to;

namespace {

// Packs a view's finished state into the two uniform records, one for the mesh passes and one for
// the field march, so the earlier view steps must have filled the view state first. Helpers write
// the volume slots, field shapes and blob materials, each starting from neutral defaults so that
// unused entries hold defined values. The builder adds reflections, fog, terrain, lights and sky,
// and copies the lanes both records share from the same values. Separate functions keep the scene
// history that reflections and glass read, and report shadow counts from the finished record.
constexpr std::size_t kMaxBlobs = 16;
constexpr std::size_t kVolumeSlots = 32;

// Shared by all views and worlds of the process, so the terrain note is printed once per run and
// not once per frame.
std::atomic<bool> terrain_note_written{false};

/// A palette slot's texture scale: broken values read 1, the rest 0.01 .. 100.
float palette_scale(float s) {
  // The negated test also catches NaN. Infinity is tested apart, since the clamp would turn it
  // into 100 instead of 1.
  if (!(s > 0.0f) || std::isinf(s)) return 1.0f;
  return std::clamp(s, 0.01f, 100.0f);
}

// Terrains take the first slots and baked occluders the ones after them. The w of vol_center tells
// the slots apart: 0 empty, 2 baked, 3 terrain.
void volume_slots(const World& world, const ViewState& view, const UniformInputs& in, RaymarchGlobals& f) {
  for (std::size_t k = 0; k < kVolumeSlots; ++k) {
    f.vol_center[k] = Vec4(0.0f);
    f.vol_half[k] = Vec4(1.0f, 1.0f, 1.0f, 0.5f);
    f.vol_atlas[k] = Vec4(0.0f);
    f.vol_dims[k] = Vec4(1.0f, 1.0f, 1.0f, 0.0f);
    f.vol_tight_c[k] = Vec4(0.0f);
    f.vol_tight_h[k] = Vec4(100000000.0f, 100000000.0f, 100000000.0f, 0.0f);
  }
  const std::size_t terrains = std::min(in.terrain_entities.size(), kVolumeSlots);
  // Slot k belongs to terrain k of the input list. A terrain that is skipped leaves its slot
  // empty, so the others do not move up.
  for (std::size_t k = 0; k < terrains; ++k) {
    const Entity e = in.terrain_entities[k];
    const auto it = in.terrain_volumes.find(e.to_bits());
    if (it == in.terrain_volumes.end()) continue;
    const auto t = vexmora_core::ecs::world_transform(world, e.index);
    // On a unit quaternion, |w| is the cosine of half the turn, so the 0.99999 limit below allows
    // about half a degree. The absolute value is needed because q and -q are the same rotation,
    // and the negated comparisons send NaN to the skip.
    const auto q = glm::normalize(t.rotation);
    // The field's volumes are axis-aligned boxes of unit scale.
    if (!(std::abs(q.w) >= 0.99999f) || !(std::abs(t.scale.x - 1.0f) <= 0.001f)) {
      // exchange returns the old value, so one caller prints even when several threads build views
      // at once.
      if (!terrain_note_written.exchange(true))
        std::fputs("[terrain] a rotated/scaled terrain skips SDF sun-shadow/AO casting (v1 limitation — rendering "
                   "& collision are exact)\n",
                   stderr);
      continue;
    }
    // Summed in 64-bit and narrowed only once it is relative to the camera.
    const DVec3 centre = DVec3(it->second.center) + t.position - view.camera_position;
    f.vol_center[k] = Vec4(Vec3(centre), 3.0f);
    f.vol_half[k] = Vec4(it->second.half, 0.6f);
  }
  // The budget covers terrains and bakes together, and a skipped terrain still uses its share: a
  // budget of 10 with 4 terrains leaves 6 for bakes.
  const std::size_t budget = std::min<std::size_t>(in.shadow_volumes, kVolumeSlots);
  // Returning when the budget is used up also keeps the unsigned subtraction below from wrapping
  // round.
  if (budget <= terrains || in.bakes.empty()) return;
  std::vector<const OccluderBake*> bakes;
  bakes.reserve(in.bakes.size());
  for (const OccluderBake& b : in.bakes) bakes.push_back(&b);
  const std::size_t room = budget - terrains;
  // When all bakes fit, they are ordered by entity, so their slots stay put as the camera moves.
  // Distance matters only when some have to be left out.
  if (bakes.size() <= room) {
    std::stable_sort(bakes.begin(), bakes.end(), [](auto* a, auto* b) { return a->entity < b->entity; });
  } else {
    const auto distance = [&](const OccluderBake* b) { return glm::length(b->center - view.camera_position); };
    std::stable_sort(bakes.begin(), bakes.end(), [&](auto* a, auto* b) {
      const double da = distance(a), db = distance(b);
      // NaN differs from everything, itself included, so it goes through the total order too and
      // the sort keeps a valid ordering.
      if (da != db) return view_prep::total_less(da, db);
      return a->entity < b->entity;
    });
  }
  const std::size_t n = std::min(room, bakes.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = terrains + i;
    f.vol_center[k] = Vec4(Vec3(bakes[i]->center - view.camera_position), 2.0f);
    f.vol_half[k] = Vec4(bakes[i]->half, 0.0f);
    // Shifted by one so that 0 can mean no atlas entry: bake slot 0 is stored as 1.
    f.vol_atlas[k].w = static_cast<float>(bakes[i]->slot) + 1.0f;
    // The conjugate of a unit quaternion is its inverse, so this is the turn from the view's axes
    // into the volume's own. It holds only because the rotation is normalised first.
    set_volume_turn(f, static_cast<std::uint32_t>(k), glm::conjugate(glm::normalize(bakes[i]->rotation)));
  }
}

/// Places the field shapes; a shape whose entity is gone is parked far away.
void field_shapes(const World& world, const ViewState& view, const UniformInputs& in, RaymarchGlobals& f) {
  constexpr std::size_t kShapes = 4;
  constexpr std::size_t kShapeUniforms = 16;
  std::uint32_t highest = 0;
  // These defaults also serve shapes without a material, which leave the loop below before their
  // surface lanes are written.
  for (std::size_t s = 0; s < kShapes; ++s) {
    f.shape_pos[s] = Vec4(0, 0, 0, 1);
    f.shape_rot[s] = Vec4(0, 0, 0, 1);
    f.shape_aux[s] = Vec4(1, 0, 0, 0);
    f.shape_tint[s] = Vec4(1, 1, 1, 0);
    f.shape_emissive[s] = Vec4(0.0f);
    f.shape_specular[s] = Vec4(1, 1, 1, 0);
    f.shape_params[s] = Vec4(16, 0, 0, 1);
    f.shape_rim[s] = Vec4(0.0f);
  }
  f.shape_uniforms = {};
  for (const auto& [e, slot] : in.field_shape_slots) {
    if (slot >= kShapes) continue;  // only four slots exist
    // This is the highest used slot plus one, not the number of shapes: slots 0 and 2 give 3. It
    // is updated before the alive check, so a parked shape still counts and later slots are not
    // cut off.
    highest = std::max(highest, slot + 1);
    if (!world.is_alive(e.index, e.generation)) {
      f.shape_pos[slot] = Vec4(10000000.0f, 10000000.0f, 10000000.0f, 1.0f);
      f.shape_aux[slot] = Vec4(0.0f);
      continue;
    }
    const auto t = vexmora_core::ecs::world_transform(world, e.index);
    // One scale, taken from X, serves the whole shape. The lower bound keeps zero, negative and
    // NaN scales out of the record.
    const float s = at_least(t.scale.x, 0.0001f);
    f.shape_pos[slot] = Vec4(Vec3(t.position - view.camera_position), s);
    // Negating x, y and z gives the conjugate, which undoes the rotation when the quaternion has
    // unit length.
    f.shape_rot[slot] = Vec4(-t.rotation.x, -t.rotation.y, -t.rotation.z, t.rotation.w);
    // Matter that is not a field shape acts as radius 1 times the scale; a shape radius of 2 at
    // scale 1.5 gives 3.
    float radius = s;
    if (const auto* m = world.get<vexmora_core::matter::Matter>(e.index))
      if (const auto* shape = m->as<vexmora_core::matter::Matter::FieldShape>()) radius = shape->radius * s;
    f.shape_aux[slot] = Vec4(radius, 0.0f, 0.0f, 0.0f);
    const auto* material = world.get<vexmora_core::material::Material>(e.index);
    if (!material) continue;
    if (material->shader) {
      if (const auto it = in.field_shape_shaders.find(*material->shader); it != in.field_shape_shaders.end()) {
        const std::size_t n = std::min(it->second.size(), kShapeUniforms);
        for (std::size_t u = 0; u < n; ++u) {
          const SkyUniform& declared = it->second[u];
          const auto value = material->shader_params.find(declared.name);
          // Each slot owns 16 consecutive entries, so uniform 3 of slot 2 lands at 35. The
          // material's value is looked up by name, and the declared one stands in when the
          // material does not set it.
          f.shape_uniforms[kShapeUniforms * slot + u] =
              value != material->shader_params.end()
                  ? Vec4(value->second[0], value->second[1], value->second[2], value->second[3])
                  : declared.value;
        }
      }
    }
    const InstanceParams p = material_surface(*material);
    f.shape_tint[slot] = Vec4(p.tint, 0.0f);
    f.shape_emissive[slot] = Vec4(p.emissive, p.emissive_strength);
    f.shape_specular[slot] = Vec4(p.specular, p.specular_strength);
    f.shape_params[slot] = Vec4(p.shininess, p.rim_strength, p.unlit ? 1.0f : 0.0f, p.ambient);
    f.shape_rim[slot] = Vec4(p.rim, 0.0f);
  }
  f.shape_meta = Vec4(static_cast<float>(highest), 0.0f, 0.0f, 0.0f);
}

}  // namespace

// Entry i belongs to the blob at position i of the list, the same order in which the builder
// writes the positions. Blobs past the sixteenth are dropped in both places, and entries without a
// blob keep the defaults.
BlobMaterials pack_blob_materials(std::span<const BlobEntry> blobs) {
  BlobMaterials out;
  out.tint.fill(Vec4(1, 1, 1, 0));
  out.emissive.fill(Vec4(0.0f));
  out.specular.fill(Vec4(1, 1, 1, 0));
  out.params.fill(Vec4(16, 0, 0, 1));
  out.rim.fill(Vec4(0.0f));
  const std::size_t n = std::min(blobs.size(), kMaxBlobs);
  for (std::size_t i = 0; i < n; ++i) {
    const InstanceParams& p = blobs[i].params;
    out.tint[i] = Vec4(p.tint, 0.0f);
    out.emissive[i] = Vec4(p.emissive, p.emissive_strength);
    out.specular[i] = Vec4(p.specular, p.specular_strength);
    out.params[i] = Vec4(p.shininess, p.rim_strength, p.unlit ? 1.0f : 0.0f, p.ambient);
    out.rim[i] = Vec4(p.rim, 0.0f);
  }
  return out;
}

void write_shadow_counts(vexmora_core::profile::FrameProfiler& profiler, const ViewUniforms& uniforms,
                         std::uint32_t proxies_found) {
  // Read back from the finished record, so the profiler reports what was really packed.
  const auto kept = static_cast<std::uint64_t>(uniforms.field.prox_count.x);
  profiler.counts[13] = kept;
  // The test keeps the unsigned difference from wrapping: 30 found and 20 kept give 10 left out,
  // and fewer found than kept gives 0.
  profiler.counts[14] = proxies_found > kept ? proxies_found - kept : 0;
  profiler.counts[15] = uniforms.volumes;
}

// Reflections need the depth copy as well as the history; glass asks for the history by itself.
bool scene_history_wanted(const ViewState& view, bool main_view, bool depth_copy, bool glass) {
  return main_view && ((view.light.reflections && depth_copy) || glass);
}

// Views other than the main one leave the history as it is, so a secondary view neither frees nor
// resizes the main view's picture.
void update_scene_history(std::optional<SceneHistory>& history, const Gpu* gpu, bool main_view, bool wanted,
                          std::uint32_t width, std::uint32_t height, vx_gpu::TextureFormat format) {
  if (!main_view || !gpu) return;
  // Dropping the history frees it while nothing reads it. It is created afresh when it is wanted
  // again.
  if (!wanted) {
    history.reset();
    return;
  }
  // A view of zero size, such as a minimised window, still asks for at least one pixel each way.
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  if (history)
    history->ensure_scene_history(*gpu, width, height, format);
  else
    history = create_scene_history(*gpu, width, height, format);
}

// Pure packing: the world, view and draw records are only read, and the result is returned by
// value. The volume slots have to be written before the volumes are counted.
ViewUniforms build_view_uniforms(const World& world, const ViewState& view, const DrawRecords& records,
                                 const UniformInputs& in) {
  ViewUniforms u;
  RaymarchGlobals& f = u.field;
  const auto& light = view.light;

  // Reflections read last frame's picture, re-based onto this camera.
  const PreviousPicture* previous = in.main_view && in.history && in.history->previous ? &*in.history->previous : nullptr;
  // A history without a previous picture, as right after its creation, leaves reflections off for
  // that frame.
  const bool active = previous && light.reflections && in.depth_copy;
  Mat4 prev(1.0f);
  if (previous) {
    prev = previous->prev_view_proj;
    const Vec3 d(view.camera_position - previous->camera);
    // The old matrix expects positions relative to the old camera, so this multiplies it by a
    // translation by d, which changes only the last column. If the camera went from x = 10 to 12,
    // d is 2: a point at 15 is 3 from the new camera, and 3 + 2 = 5 is its offset from the old
    // one.
    prev[3] = prev[0] * d.x + prev[1] * d.y + prev[2] * d.z + prev[3];
  }
  f.ssr_prev_vp = prev;
  f.ssr = Vec4(active ? 1.0f : 0.0f, clamp_to(light.reflection_distance, 0.1f, 500.0f),
               static_cast<float>(std::clamp<std::uint32_t>(light.reflection_steps, 8, 64)),
               clamp_to(light.reflection_thickness, 0.01f, 20.0f));

  // Blobs.
  const bool blobs_on = in.blob_switch == 1 && !records.blobs.empty();
  // Capped like the packed materials, so the count sent to the shader never runs past the filled
  // entries.
  const std::size_t blob_count = blobs_on ? std::min(records.blobs.size(), kMaxBlobs) : 0;
  for (std::size_t i = 0; i < blob_count; ++i) {
    const BlobEntry& b = records.blobs[i];
    // The minimum radius keeps a zero, negative or NaN radius from reaching the field.
    f.blobs[i] = Vec4(Vec3(b.position - view.camera_position), at_least(b.radius, 0.05f));
  }
  const BlobMaterials blob_materials =
      pack_blob_materials(blobs_on ? std::span<const BlobEntry>(records.blobs) : std::span<const BlobEntry>());
  f.blob_tint = blob_materials.tint;
  f.blob_emissive = blob_materials.emissive;
  f.blob_specular = blob_materials.specular;
  f.blob_params = blob_materials.params;
  f.blob_rim = blob_materials.rim;

  // Fog.
  const float fog_density = at_least(light.fog_density, 0.0f);
  const float fog_falloff = at_least(light.fog_falloff, 0.001f);
  const float fog_noise = clamp_to(light.fog_noise, 0.0f, 1.0f);
  const float fog_noise_scale = at_least(light.fog_noise_scale, 0.001f);
  const float fog_anisotropy = clamp_to(light.fog_anisotropy, -0.95f, 0.95f);
  const auto fog_steps = static_cast<float>(std::clamp<std::uint32_t>(light.fog_steps, 2, 64));
  const float fog_light = at_least(light.fog_light, 0.0f);
  // The volumetric flag needs fog itself to be on, while the fog values are written either way.
  const bool volumetric = light.fog && light.fog_volumetric;
  // Shafts without any fog light would add nothing, so the flag is cleared for them.
  const bool shafts = light.fog_shafts && fog_light > 0.0f;
  f.vol_fog_a = Vec4(fog_density, light.fog_height, fog_falloff, fog_noise);
  f.vol_fog_b = Vec4(fog_noise_scale, in.running_time, static_cast<float>(view.camera_position.y),
                     volumetric ? 1.0f : 0.0f);
  f.vol_fog_c = Vec4(fog_light, fog_anisotropy, fog_steps, shafts ? 1.0f : 0.0f);
  f.fog_color = view.fog.color;
  f.fog_params = view.fog.params;
  f.fog_extra = view.fog.extra;

  // Terrain palette.
  for (std::size_t i = 0; i < kTerrainPaletteBits; ++i)
    f.terrain_scale[i / 4][i % 4] = i < in.palette_scales.size() ? palette_scale(in.palette_scales[i]) : 1.0f;
  const InstanceParams& tm = in.terrain;
  // The palette bits travel here as a float in the w lane; the raster record below carries the
  // same bits as an integer.
  f.terrain_tint = Vec4(tm.tint, static_cast<float>(view.terrain_bits));
  f.terrain_emissive = Vec4(tm.emissive, tm.emissive_strength);
  f.terrain_specular = Vec4(tm.specular, tm.specular_strength);
  f.terrain_params = Vec4(tm.shininess, tm.rim_strength, tm.unlit ? 1.0f : 0.0f, tm.ambient);
  f.terrain_rim = Vec4(tm.rim, 0.0f);

  volume_slots(world, view, in, f);
  // Any threshold between 0 and 2 would do, since an empty slot holds 0 and used ones hold 2 or 3.
  // The total becomes the profiler's volume count.
  for (const Vec4& c : f.vol_center)
    if (c.w >= 0.5f) ++u.volumes;

  field_shapes(world, view, in, f);

  // Shadow and contact knobs, already clamped by the view: without them the
  // mesh passes see shadows switched off.
  const LightingKnobs& k = view.knobs;
  f.shadow_params = Vec4(k.shadows_on, k.penumbra, k.shadow_strength, k.shadow_distance);
  f.shadow_tint = Vec4(light.shadow_tint[0], light.shadow_tint[1], light.shadow_tint[2], static_cast<float>(light.shadow_quantize));
  f.shadow_extra = Vec4(k.shadow_dither, static_cast<float>(k.shadow_steps), 0.0f, 0.0f);
  f.contact = Vec4(k.contact_on, k.contact_length, static_cast<float>(k.contact_steps), k.contact_strength);

  // Baked illumination.
  if (in.gi) copy_gi_probe_lanes(*in.gi, view.camera_position, f);

  // Lanes both records share.
  const Vec4 light_dir(view.light_dir, view.stars.count > 0 ? 1.0f : 0.0f);
  const Vec4 light_color(view.light_color, 0.0f);
  const Vec4 ambient(view.ambient, 0.0f);
  const PointLightBlock& pl = view.lights_3d;
  const Vec4 point_count(static_cast<float>(pl.count), 0.0f, 0.0f, 0.0f);

  Globals& r = u.raster;
  r.view_proj = view.view_proj;
  r.light_dir = light_dir;
  r.light_color = light_color;
  r.ambient = ambient;
  r.point_count = point_count;
  r.point_pos = pl.pos;
  r.point_color = pl.color;
  r.point_shape = pl.shape;
  r.point_rot = pl.rot;
  r.point_cone = pl.cone;
  r.terrain_mask = Vec4(0.0f, 0.22f, 0.0f, 0.0f);
  r.terrain_bits = {view.terrain_bits, in.self_lit, 0, 0};
  r.sun_vp = view.sun.view_proj;
  r.sun_map = view.sun.map;
  r.sun_extra = view.sun.extra;

  f.view_proj = view.view_proj;
  f.inv_view_proj = glm::inverse(view.view_proj);
  f.light_dir = light_dir;
  f.light_color = light_color;
  f.ambient = ambient;
  f.bg = Vec4(in.sky.color, 1.0f);
  f.params = Vec4(in.time, static_cast<float>(blob_count), 0.1f, 0.0f);
  f.point_count = point_count;
  f.point_pos = pl.pos;
  f.point_color = pl.color;
  f.point_shape = pl.shape;
  f.point_rot = pl.rot;
  f.point_cone = pl.cone;
  f.sky_params = Vec4(in.sky.textured ? 1.0f : 0.0f, in.sky.size, 0.0f, 0.0f);
  f.sky_tint = Vec4(in.sky.tint, 1.0f);
  f.sky_rot0 = Vec4(in.sky.rotation[0], 0.0f);
  f.sky_rot1 = Vec4(in.sky.rotation[1], 0.0f);
  f.sky_rot2 = Vec4(in.sky.rotation[2], 0.0f);
  f.ao_params = in.ao_params;
  f.point_steps = Vec4(16.0f, 1.0f, 0.0f, 0.0f);
  f.sky_uniforms = view.sky_uniforms;
  f.sky_meta = in.sky_shader ? Vec4(1.0f, 0.0f, 0.0f, 0.0f) : Vec4(0.0f);
  // Without a sky shader, the values just copied from the view are cleared again, so the record
  // holds none that belong to no shader.
  if (!in.sky_shader) f.sky_uniforms = {};
  // x is the number of packed proxies, which write_shadow_counts reads back; y is the number found
  // before the cut.
  f.prox_count = Vec4(static_cast<float>(view.proxies.count), static_cast<float>(in.proxies_found), 0.0f, 0.0f);
  f.prox_a = view.proxies.a;
  f.prox_b = view.proxies.b;
  f.prox_rot = view.proxies.rot;
  // Atmospheres, stars and probes follow one pattern: the arrays are copied whole, and the x lane
  // of their meta vector holds the count.
  f.atmo_meta = Vec4(static_cast<float>(view.atmospheres.count), 0.0f, 0.0f, 0.0f);
  f.atmo_color = view.atmospheres.color;
  f.atmo_body = view.atmospheres.body;
  f.atmo_params = view.atmospheres.params;
  f.star_meta = Vec4(static_cast<float>(view.stars.count), 0.0f, 0.0f, 0.0f);
  f.star_pos = view.stars.pos;
  f.star_color = view.stars.color;
  f.probe_meta = Vec4(static_cast<float>(view.probes.count), 0.0f, 0.0f, 0.0f);
  f.probe_pos = view.probes.pos;
  f.probe_half = view.probes.half;
  return u;
}

}  // namespace vexmora_render
