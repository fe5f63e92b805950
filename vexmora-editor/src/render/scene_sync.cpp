#include "render/scene_sync.hpp"

#include <glm/gtc/quaternion.hpp>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "play/scene_switch.hpp"
#include "project/asset_refs.hpp"
#include "project/texture_settings.hpp"
#include "render/shaders.hpp"
#include "vexmora_assets/gltf_import.hpp"
#include "vexmora_assets/gltf_rig.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_field/mesh2sdf.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_render/env.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_scene/scene.hpp"
#include "vexmora_script/world_requests.hpp"
#include "vexmora_shader/transpile.hpp"

namespace vexmora_editor::render {
namespace {
using vexmora_core::matter::Matter;

// The first Skybox, in column order, whose field `member` is set.
template <class Field>
const std::string* first_sky_reference(const app::Editor& e, Field member) {
  const auto* column = e.world.entities.column<Matter>();
  if (!column) return nullptr;
  for (const auto& entry : column->dense()) {
    const auto* sky = entry.value.as<Matter::Skybox>();
    if (sky && (sky->*member)) return &*(sky->*member);
  }
  return nullptr;
}

void install_skybox(app::Editor& e, const std::optional<vexmora_render::Rgba8Image>& image) {
  auto& w = e.window;
  if (!w.gpu || !w.raymarch) return;
  w.raymarch->skybox = vexmora_render::create_skybox_texture(*w.gpu, image);
  vexmora_render::rebuild_field_bind_groups(*w.raymarch, w.gpu->device);
}
}  // namespace

std::uint64_t file_modified_seconds(const std::filesystem::path& path) {
  // Asked of the door beneath the project, as the read that follows is.
  const auto when = vexmora_core::door::modified_time(path);
  if (!when) return 0;
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(*when).time_since_epoch())
          .count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

void refresh_skybox_texture(app::Editor& e) {
  RenderState& r = e.render;
  const std::string* reference = first_sky_reference(e, &Matter::Skybox::texture);
  if (!reference) {
    if (!r.skybox_reference) return;
    install_skybox(e, std::nullopt);
    r.skybox_reference.reset();
    return;
  }
  if (r.skybox_reference == *reference) return;
  const auto path = project::resolve_asset_reference(e.project.dir, *reference);
  std::optional<vexmora_assets::RgbaImage> decoded;
  if (auto image = vexmora_assets::decode_image_rgba(path)) decoded = vexmora_assets::to_rgba8(*image);
  std::optional<vexmora_render::Rgba8Image> image;
  if (decoded) image = vexmora_render::Rgba8Image{decoded->width, decoded->height, decoded->pixels};
  install_skybox(e, image);
  // Stored also after a failed decode: it is not retried until the reference changes.
  r.skybox_reference = *reference;
}

void refresh_sky_shaders(app::Editor& e) {
  RenderState& r = e.render;
  auto& w = e.window;
  const bool renderer = w.gpu && w.raymarch;
  const std::string* reference = first_sky_reference(e, &Matter::Skybox::shader);
  if (!reference) {
    if (!r.sky_shader) return;
    r.sky_shader.reset();
    if (renderer) vexmora_render::set_raymarch_sky_code(*w.raymarch, *w.gpu, std::nullopt);
    return;
  }
  const auto path = project::resolve_asset_reference(e.project.dir, *reference);
  const std::uint64_t modified = file_modified_seconds(path);
  if (r.sky_shader && r.sky_shader->reference == *reference && r.sky_shader->modified == modified) return;
  auto text = vexmora_core::text::read_text_file(path);
  if (!text) {
    app::console_log(e.app.console, app::Level::Error, "◈ sky shader " + *reference + " — can't read file");
    return;
  }
  auto compiled = vexmora_shader::vxsl_compile_sky(*text);
  if (!compiled) {
    log_shader_lines(e.app.console, app::Level::Error, "◈ sky shader " + *reference + ": ", compiled.error());
    return;
  }
  if (renderer)
    vexmora_render::set_raymarch_sky_code(
        *w.raymarch, *w.gpu,
        vexmora_render::CustomSkyCode{compiled->wgsl, std::string(vexmora_shader::vxsl_support_prelude())});
  SkyShaderState state{*reference, modified, {}};
  for (const auto& u : compiled->uniforms)
    state.uniforms.push_back(
        {u.name, vexmora_core::math::Vec4(u.default_value[0], u.default_value[1], u.default_value[2],
                                          u.default_value[3])});
  r.sky_shader = std::move(state);
  app::console_log(e.app.console, app::Level::Info, "◈ sky shader `" + compiled->name + "` compiled");
}

// ---- occluders, the volume atlas and the terrain palette ------------------------

namespace {
namespace vm = vexmora_core::matter;
using vexmora_core::ecs::Entity;

// Field shadows are baked this fine along a model's longest side.
constexpr std::uint32_t kOccluderResolution = 128;
// The most one bake holds: its voxels along the longest side, with a
// border, and a distance and a colour each.
constexpr std::uint64_t kOccluderBakeMostBytes =
    std::uint64_t{kOccluderResolution + 8} * (kOccluderResolution + 8) * (kOccluderResolution + 8) * 8;
// How many volumes may cast field shadows at once, whatever the project asks.
constexpr std::uint32_t kShadowVolumeCap = 32;
// How many shapes no node shows are kept for their return, and for how long.
constexpr std::size_t kKeptOccluders = 4;
constexpr auto kOccluderKeep = std::chrono::seconds(10);

vexmora_render::BakedVolumeView volume_view(const vexmora_field::TerrainVolume& v) {
  return vexmora_render::BakedVolumeView{{v.nx, v.ny, v.nz}, v.half, v.distances, v.colours};
}

// How many shapes may bake on workers at once ahead of the frame that takes
// them: each holds up to a bake's most bytes until it is taken.
constexpr std::size_t kBakesAhead = 2;
// The largest layer document read ahead of its load for the shapes it brings.
constexpr std::uintmax_t kLayerAheadDocBytes = 64 * 1024;

using Baked = RenderState::OccluderBakeAhead::Baked;

// The shape of `key` baked from its model, without translation; no volume
// when the model does not load. Reads only the model file and the cache of
// imported models, so it may run on any thread.
Baked bake_occluder_volume(const std::filesystem::path& project_dir, const OccluderKey& key) {
  const auto start = std::chrono::steady_clock::now();
  const auto path = project::resolve_asset_reference(project_dir, key.asset_path);
  auto model = vexmora_assets::load_model_cached(path);
  if (!model || !*model) return {};
  vexmora_core::math::Quat q = vexmora_core::math::quat_xyzw(
      static_cast<float>(key.rotation[0]) / 1000.0f, static_cast<float>(key.rotation[1]) / 1000.0f,
      static_cast<float>(key.rotation[2]) / 1000.0f, static_cast<float>(key.rotation[3]) / 1000.0f);
  const float length = glm::length(q);
  // A zero (or degenerate) rotation would turn every position into NaN.
  q = length > 0.0f && std::isfinite(length) ? q / length : vexmora_core::math::Quat{};
  const glm::mat3 r = glm::mat3_cast(q);
  const glm::vec3 scale(static_cast<float>(key.scale[0]) / 1000.0f, static_cast<float>(key.scale[1]) / 1000.0f,
                        static_cast<float>(key.scale[2]) / 1000.0f);
  std::vector<vexmora_core::math::Vec3> positions;
  std::vector<std::uint32_t> indices;
  for (const auto& mesh : (*model)->meshes) {
    const auto base = static_cast<std::uint32_t>(positions.size());
    for (const auto& v : mesh.vertices)
      positions.push_back(r * (scale * glm::vec3(v.position[0], v.position[1], v.position[2])));
    for (std::uint32_t i : mesh.indices) indices.push_back(i + base);
  }
  Baked out;
  out.volume =
      std::make_shared<const vexmora_field::TerrainVolume>(vexmora_field::mesh_to_sdf(positions, indices, kOccluderResolution));
  out.triangles = indices.size() / 3;
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return out;
}

// The baked shape, said in the console; none (with a warning) when the model
// does not load.
OccluderVolume note_baked_occluder(app::Editor& e, const OccluderKey& key, Baked baked) {
  if (!baked.volume) {
    app::console_log(e.app.console, app::Level::Warning, "shadow occluder: failed to load " + key.asset_path);
    return nullptr;
  }
  const auto& volume = baked.volume;
  app::console_log(e.app.console, app::Level::Info,
                   "baked shadow occluder for " + key.asset_path + " (" + std::to_string(baked.triangles) +
                       " tris \u2192 " + std::to_string(volume->nx) + "\u00d7" + std::to_string(volume->ny) +
                       "\u00d7" + std::to_string(volume->nz) + " voxels, " + std::to_string(baked.took.count()) +
                       " ms)");
  return std::move(baked.volume);
}

// The bake a worker made ahead for `key`, waited for; a failed worker
// (out of memory) bakes here instead.
Baked take_bake_ahead(app::Editor& e, const OccluderKey& key, RenderState::OccluderBakeAhead& ahead) {
  // Waited for, the bake is the frame's own work again: at the idle
  // priority a busy machine could hold it (and the frame) back for long.
  if (ahead.worker) {
    std::lock_guard guard(ahead.worker->lock);
    ahead.worker->taken = true;
    if (ahead.worker->thread) {
      sched_param normal{};
      (void)pthread_setschedparam(*ahead.worker->thread, SCHED_OTHER, &normal);
    }
  }
  try {
    return ahead.baked.get();
  } catch (const std::exception&) {
    return bake_occluder_volume(e.project.dir, key);
  }
}

// Visits every node that qualifies as an occluder, in column order, with its
// asset path and its quantised world scale (its rotation is no part of its
// shape: its volume slot turns the bake); stops early when `visit` returns
// false (and then returns false itself).
// `skip` is asked first, of the entity alone, so that a walk after only some
// nodes works out no transform for the rest.
template <class Visit, class Skip>
bool walk_occluder_nodes(const vexmora_core::ecs::World& world, Visit&& visit, Skip&& skip) {
  const auto* column = world.column<vm::Matter>();
  if (!column) return true;
  for (const auto& entry : column->dense()) {
    const auto* mesh = entry.value.as<vm::Matter::Mesh>();
    if (!mesh) continue;
    const std::uint32_t i = entry.entity.index;
    if (!world.get<vm::Collidable>(i) && !world.get<vm::MeshCollider>(i)) continue;
    if (world.get<vm::RigidBody>(i)) continue;  // moving bodies cannot keep a baked shadow
    if (const auto* cast = world.get<vm::CastShadow>(i); cast && !cast->value) continue;
    if (skip(entry.entity)) continue;
    const auto t = vexmora_core::ecs::world_transform(world, i);
    const std::array<std::int32_t, 3> scale{quantise_thousandths(t.scale.x), quantise_thousandths(t.scale.y),
                                            quantise_thousandths(t.scale.z)};
    if (!visit(entry.entity, mesh->asset_path, scale)) return false;
  }
  return true;
}

template <class Visit>
bool walk_occluder_nodes(const vexmora_core::ecs::World& world, Visit&& visit) {
  return walk_occluder_nodes(world, std::forward<Visit>(visit), [](Entity) { return false; });
}

// The per-frame test, made on the nodes in place: no key is copied unless
// something changed.
bool occluders_unchanged(const vexmora_core::ecs::World& world, const RenderState& r) {
  // A shape that failed ahead is looked at again until the rebuild forgets
  // it (a failing node makes every frame rebuild anyway).
  if (!r.occluder_ahead_failed.empty()) return false;
  std::size_t count = 0;
  const bool all_match = walk_occluder_nodes(
      world, [&](Entity entity, const std::string& path, const auto& scale) {
        ++count;
        const auto it = r.occluders.find(entity.to_bits());
        if (it == r.occluders.end()) return false;
        const OccluderKey& key = it->second.key;
        return key.scale == scale && key.asset_path == path;
      });
  return all_match && count == r.occluders.size();
}

// A bake made ahead that no node took: kept as a shape no node shows, with
// its share (one that failed is remembered as such); the next entry.
using BakeAheadIt = decltype(RenderState::occluder_bakes_ahead)::iterator;
BakeAheadIt keep_bake_ahead(app::Editor& e, BakeAheadIt it, std::chrono::steady_clock::time_point now) {
  RenderState& r = e.render;
  vexmora_core::PartHold held = std::move(it->second.held);
  Baked baked = take_bake_ahead(e, it->first, it->second);
  if (!baked.volume) r.occluder_ahead_failed.insert(it->first);
  if (OccluderVolume volume = note_baked_occluder(e, it->first, std::move(baked))) {
    r.occluders_kept.insert_or_assign(it->first, RenderState::KeptOccluder{std::move(volume), now});
    r.occluder_holds.insert_or_assign(it->first, std::move(held));
  }
  return r.occluder_bakes_ahead.erase(it);
}

// The oldest kept shapes go past the few kept.
void trim_kept_occluders(RenderState& r) {
  while (r.occluders_kept.size() > kKeptOccluders)
    r.occluders_kept.erase(std::min_element(r.occluders_kept.begin(), r.occluders_kept.end(), [](const auto& a,
                                                                                                   const auto& b) {
      return a.second.dropped < b.second.dropped;
    }));
}

void rebuild_occluders(app::Editor& e, const std::vector<OccluderCandidate>& candidates) {
  RenderState& r = e.render;
  std::unordered_map<std::uint64_t, OccluderEntry> fresh;
  fresh.reserve(candidates.size());
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(r.occluders_kept, [&](const auto& entry) { return now - entry.second.dropped > kOccluderKeep; });
  // A shape that failed to bake ahead is forgotten once no node shows it,
  // so the list does not outlive its scene.
  std::erase_if(r.occluder_ahead_failed, [&](const OccluderKey& key) {
    return std::none_of(candidates.begin(), candidates.end(), [&](const OccluderCandidate& c) { return c.key == key; });
  });
  for (const OccluderCandidate& c : candidates) {
    OccluderVolume volume;
    if (const auto it = r.occluder_cache.find(c.key); it != r.occluder_cache.end()) {
      volume = it->second;
    } else if (const auto kept = r.occluders_kept.find(c.key); kept != r.occluders_kept.end()) {
      volume = std::move(kept->second.volume);
      r.occluders_kept.erase(kept);
      r.occluder_cache.insert_or_assign(c.key, volume);
    } else if (const auto ahead = r.occluder_bakes_ahead.find(c.key); ahead != r.occluder_bakes_ahead.end()) {
      vexmora_core::PartHold held = std::move(ahead->second.held);
      Baked baked = take_bake_ahead(e, c.key, ahead->second);
      r.occluder_bakes_ahead.erase(ahead);
      // A model that does not load is not started ahead again; the sync
      // still tries it each frame, as it does any shape.
      if (!baked.volume) r.occluder_ahead_failed.insert(c.key);
      volume = note_baked_occluder(e, c.key, std::move(baked));
      if (!volume) continue;
      const std::uint64_t bytes =
          volume->distances.size() * sizeof(float) + volume->colours.size() * sizeof(std::uint32_t);
      if (bytes <= held.bytes()) held.keep(bytes);
      else (void)held.grow(bytes - held.bytes());
      r.occluder_cache.insert_or_assign(c.key, volume);
      r.occluder_holds.insert_or_assign(c.key, std::move(held));
    } else {
      // Weighed at the most a bake at this resolution holds, before it is
      // made, then at what it holds.
      vexmora_core::PartHold held = e.project.budget.part_hold(vexmora_core::BudgetPart::Occluders);
      if (!held.grow(kOccluderBakeMostBytes)) {
        if (!std::exchange(r.occluder_bakes_refused, true))
          app::console_log(e.app.console, app::Level::Warning,
                           "shadow occluder: the bake of " + c.key.asset_path + " is not made: " +
                               vexmora_core::part_refusal(held, vexmora_core::BudgetPart::Occluders,
                                                          kOccluderBakeMostBytes, "its volume") +
                               " \u2014 it and the shapes past it cast no distance-field shadow; they still draw "
                               "and collide");
        continue;
      }
      volume = note_baked_occluder(e, c.key, bake_occluder_volume(e.project.dir, c.key));
      if (!volume) continue;
      const std::uint64_t baked =
          volume->distances.size() * sizeof(float) + volume->colours.size() * sizeof(std::uint32_t);
      if (baked <= held.bytes()) held.keep(baked);
      else (void)held.grow(baked - held.bytes());
      r.occluder_cache.insert_or_assign(c.key, volume);
      r.occluder_holds.insert_or_assign(c.key, std::move(held));
    }
    fresh.insert_or_assign(c.entity.to_bits(), OccluderEntry{c.key, std::move(volume)});
  }
  std::erase_if(r.occluder_cache, [&](const auto& entry) {
    const bool unused =
        std::none_of(fresh.begin(), fresh.end(), [&](const auto& f) { return f.second.key == entry.first; });
    if (unused) r.occluders_kept.insert_or_assign(entry.first, RenderState::KeptOccluder{entry.second, now});
    return unused;
  });
  // A bake made ahead for a node gone again is kept as a shape no node
  // shows, with its share.
  for (auto it = r.occluder_bakes_ahead.begin(); it != r.occluder_bakes_ahead.end();) {
    it = keep_bake_ahead(e, it, now);
  }
  trim_kept_occluders(r);
  // A kept shape keeps what it holds, for its return.
  std::erase_if(r.occluder_holds, [&](const auto& entry) {
    return !r.occluder_cache.contains(entry.first) && !r.occluders_kept.contains(entry.first);
  });
  r.occluders = std::move(fresh);
}

void rebuild_volume_atlas(app::Editor& e) {
  RenderState& r = e.render;
  auto& w = e.window;
  if (!w.gpu || !w.raymarch) return;  // waits, still dirty, for the renderer
  const auto& world = e.world.entities;
  struct TerrainPick {
    std::uint32_t id;
    Entity entity;
    const vexmora_field::TerrainVolume* volume;
  };
  std::vector<TerrainPick> terrains;
  for (const auto& [bits, resident] : e.terrain.resident_terrains) {
    // A celestial terrain beyond its detail distance is drawn as its
    // impostor and gives up its atlas slot to the near ones.
    if (auto meshes = e.terrain.terrain_meshes.find(bits); meshes != e.terrain.terrain_meshes.end() && meshes->second.far)
      continue;
    const Entity entity = Entity::from_bits(bits);
    std::uint32_t id = 0;
    if (const auto* m = world.get<vm::Matter>(entity.index))
      if (const auto* t = m->as<vm::Matter::Terrain>()) id = t->id;
    terrains.push_back({id, entity, &resident.volume});
  }
  std::stable_sort(terrains.begin(), terrains.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  std::map<OccluderKey, const vexmora_field::TerrainVolume*> shapes;
  for (const auto& [bits, entry] : r.occluders) shapes.emplace(entry.key, entry.volume.get());

  std::vector<vexmora_render::BakedVolumeView> views;
  views.reserve(terrains.size() + shapes.size());
  for (const TerrainPick& t : terrains) views.push_back(volume_view(*t.volume));
  for (const auto& [key, volume] : shapes) views.push_back(volume_view(*volume));
  const std::uint32_t taken = vexmora_render::sync_field_volumes(*w.raymarch, *w.gpu, views);
  if (taken < views.size())
    app::console_log(e.app.console, app::Level::Warning,
                     std::to_string(views.size() - taken) +
                         " distinct terrain / collidable-mesh shape(s) don't fit the GPU's shadow atlas, so they "
                         "cast no distance-field shadow or AO. They still draw and collide.");
  r.terrain_slots.clear();
  for (std::size_t i = 0; i < terrains.size() && i < taken; ++i) r.terrain_slots.push_back(terrains[i].entity);
  r.occluder_slots.clear();
  std::uint64_t slot = terrains.size();
  for (const auto& [key, volume] : shapes) {
    if (slot >= taken) break;
    r.occluder_slots.emplace(key, slot++);
  }

  std::uint64_t casting = 0;
  for (const auto& [bits, entry] : r.occluders) {
    const auto* cast = world.get<vm::CastShadow>(Entity::from_bits(bits).index);
    casting += (!cast || cast->value) ? 1 : 0;
  }
  const std::uint32_t cap = std::min(e.project.config().shadow_volumes, kShadowVolumeCap);
  const std::uint64_t budget = cap > r.terrain_slots.size() ? cap - r.terrain_slots.size() : 0;
  if (casting > budget && !r.shadow_budget_noted) {
    r.shadow_budget_noted = true;
    const std::string b = std::to_string(budget);
    app::console_log(e.app.console, app::Level::Info,
                     std::to_string(casting) + " collidable meshes cast distance-field shadows and " + b +
                         " fit at once, so the " + b +
                         " nearest the camera cast them. The rest still draw and collide. Set \"casts shadows\" off "
                         "on small props to spend the budget on what matters, or raise shadow_volumes in project.ron "
                         "(up to " +
                         std::to_string(kShadowVolumeCap) + ").");
  }
  r.field_volumes_dirty = false;
  e.terrain.pending_volume_region.reset();  // every volume went up whole
}

void upload_terrain_region(app::Editor& e) {
  auto region = std::exchange(e.terrain.pending_volume_region, std::nullopt);
  auto& w = e.window;
  if (!region || !w.gpu || !w.raymarch) return;
  const auto& slots = e.render.terrain_slots;
  const auto slot = std::find(slots.begin(), slots.end(), region->entity);
  const auto resident = e.terrain.resident_terrains.find(region->entity.to_bits());
  if (slot == slots.end() || resident == e.terrain.resident_terrains.end()) return;
  vexmora_render::upload_volume_atlas(*w.raymarch, *w.gpu, static_cast<std::uint32_t>(slot - slots.begin()),
                                      volume_view(resident->second.volume), region->lo, region->hi);
}

void sync_palette(app::Editor& e) {
  auto& t = e.terrain;
  if (!t.terrain_palette_dirty) return;
  t.terrain_palette_dirty = false;
  auto& w = e.window;
  const bool upload = w.gpu && (w.raymarch || w.raster);
  std::vector<std::vector<std::uint8_t>> pixels;
  std::uint32_t pixelated = 0;
  for (std::size_t i = 0; i < t.terrain_palette.textures.size(); ++i) {
    const std::string& reference = t.terrain_palette.textures[i];
    const auto setting = project::texture_setting_for(e.project.texture_settings, e.project.dir, reference)
                             .value_or(vexmora_scene::TexSetting{});
    const bool nearest = setting.filter == vexmora_core::texture::FilterMode::Pixelated;
    if (!reference.empty() && nearest && i < 32) pixelated |= 1u << i;
    if (!upload) continue;
    std::optional<vexmora_assets::RgbaImage> image;
    if (!reference.empty())
      image = vexmora_assets::load_image_rgba(project::resolve_asset_reference(e.project.dir, reference), 256, 256,
                                              nearest);
    pixels.push_back(image ? std::move(image->pixels) : std::vector<std::uint8_t>(256 * 256 * 4, 0xFF));
  }
  e.render.terrain_palette_mask = pixelated;
  if (!upload) return;
  std::vector<vexmora_render::Rgba8Image> images;
  for (const auto& p : pixels) images.push_back({256, 256, p});
  if (w.raymarch) {
    w.raymarch->terrain_palette = vexmora_render::create_terrain_palette(*w.gpu, images);
    w.raymarch->terrain_palette_made = true;
    vexmora_render::rebuild_field_bind_groups(*w.raymarch, w.gpu->device);
  }
  if (w.raster) vexmora_render::sync_terrain_palette(*w.raster, *w.gpu, images, pixelated);
}
}  // namespace

std::size_t OccluderKeyHash::operator()(const OccluderKey& k) const {
  std::size_t h = std::hash<std::string>{}(k.asset_path);
  const auto mix = [&h](std::int32_t v) { h ^= std::hash<std::int32_t>{}(v) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  for (std::int32_t v : k.rotation) mix(v);
  for (std::int32_t v : k.scale) mix(v);
  return h;
}

bool GiKey::operator==(const GiKey& o) const {
  const auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
  return grid == o.grid && same(position[0], o.position[0]) && same(position[1], o.position[1]) &&
         same(position[2], o.position[2]) && same(intensity, o.intensity) && same(leak, o.leak) &&
         same(normal_bias, o.normal_bias) && show_bounce_only == o.show_bounce_only;
}

std::optional<GiKey> gi_probe_key(const vexmora_core::ecs::World& world, const RenderState& state) {
  const auto* column = world.column<vm::Matter>();
  if (!column) return std::nullopt;
  for (const auto& entry : column->dense()) {
    const auto* probes = entry.value.as<vm::Matter::LightProbes>();
    if (!probes || !probes->enabled) continue;
    if (vexmora_core::ecs::is_disabled(world, entry.entity.index)) continue;
    const vexmora_core::math::Vec3 p(vexmora_core::ecs::world_transform(world, entry.entity.index).position);
    GiKey key;
    if (state.baked_gi) key.grid = state.baked_gi_serial;
    key.position = {p.x, p.y, p.z};
    key.intensity = probes->intensity;
    key.leak = probes->leak;
    key.normal_bias = probes->normal_bias;
    key.show_bounce_only = state.gi_show_bounce_only;
    return key;
  }
  return std::nullopt;
}

void install_baked_gi(RenderState& state, std::optional<vexmora_gi::BakedGi> grid) {
  state.baked_gi = std::move(grid);
  ++state.baked_gi_serial;
  state.gi_dirty = true;
}

void refresh_gi_texture(app::Editor& e) {
  frame::trace_work(e.frame, "refresh_gi_texture");
  RenderState& r = e.render;
  const std::optional<GiKey> key = gi_probe_key(e.world.entities, r);
  const bool dirty = std::exchange(r.gi_dirty, false);
  if (!dirty && key == r.gi_key) return;
  auto& w = e.window;
  if (!w.gpu || !w.raymarch) return;
  const auto& grid = r.baked_gi;
  if (key && grid && !grid->probes.empty()) {
    const vexmora_gi::ProbeTexels texels = grid->texels(key->leak, key->intensity);
    w.raymarch->gi_probes = vexmora_render::upload_gi_probes(
        *w.gpu, {grid->nx, grid->ny, grid->nz}, grid->half, texels,
        vexmora_core::math::Vec3(key->position[0], key->position[1], key->position[2]), key->show_bounce_only,
        key->normal_bias);
  } else {
    w.raymarch->gi_probes = vexmora_render::create_gi_probe_texture(*w.gpu);
  }
  vexmora_render::rebuild_field_bind_groups(*w.raymarch, w.gpu->device);
  r.gi_key = key;
}

std::int32_t quantise_thousandths(float value) {
  const double v = std::round(static_cast<double>(value) * 1000.0);  // halves away from zero
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::vector<OccluderCandidate> occluder_candidates(const vexmora_core::ecs::World& world) {
  std::vector<OccluderCandidate> out;
  walk_occluder_nodes(world, [&](Entity entity, const std::string& path, const auto& scale) {
    out.push_back({entity, OccluderKey{path, kOccluderOwnFrame, scale}});
    return true;
  });
  return out;
}

void bake_occluders_ahead(app::Editor& e) {
  RenderState& r = e.render;
  if (r.occluder_bakes_ahead.size() >= kBakesAhead) return;
  std::uint32_t layer_frame = 0;  // set while the shapes of a requested layer are started
  auto start = [&](Entity, const std::string& path, const auto& scale) {
    OccluderKey key{path, kOccluderOwnFrame, scale};
    if (r.occluder_cache.contains(key) || r.occluders_kept.contains(key) || r.occluder_bakes_ahead.contains(key) ||
        r.occluder_ahead_failed.contains(key))
      return true;
    // Weighed as the frame's own bake would be; one the share refuses is
    // left to it, which says so.
    vexmora_core::PartHold held = e.project.budget.part_hold(vexmora_core::BudgetPart::Occluders);
    if (!held.grow(kOccluderBakeMostBytes)) return false;
    RenderState::OccluderBakeAhead ahead;
    ahead.worker = std::make_shared<RenderState::OccluderBakeAhead::Worker>();
    try {
      ahead.baked = std::async(std::launch::async, [dir = e.project.dir, key, worker = ahead.worker] {
        // Only a core the frame leaves idle: the bake must not slow the
        // frames it runs beside. The frame that takes it lifts it first.
        {
          std::lock_guard guard(worker->lock);
          worker->thread = pthread_self();
          if (!worker->taken) {
            sched_param lowest{};
            (void)pthread_setschedparam(pthread_self(), SCHED_IDLE, &lowest);
          }
        }
        Baked baked = bake_occluder_volume(dir, key);
        std::lock_guard guard(worker->lock);
        worker->thread.reset();  // done: nothing is lifted any more
        return baked;
      });
    } catch (const std::system_error&) {
      return false;  // no thread to be had: the frame bakes it
    }
    ahead.held = std::move(held);
    ahead.ahead_of_layer = layer_frame;
    r.occluder_bakes_ahead.emplace(std::move(key), std::move(ahead));
    return r.occluder_bakes_ahead.size() < kBakesAhead;
  };
  // Only nodes new since the last rebuild: one that was scaled bakes in the
  // frame's sync as before (a move or a turn bakes nothing), and a frame
  // that brings nothing costs a walk of the column alone.
  if (!walk_occluder_nodes(e.world.entities, start,
                           [&](Entity entity) { return r.occluders.contains(entity.to_bits()); }))
    return;
  // A layer asked for this frame is spawned by the next frame's play step and
  // its shapes are met by the sync after that: they start baking now, a frame
  // sooner, from the layer's document spawned into a world of its own. A bake
  // is keyed by its shape alone, so the sync takes it as it would any other;
  // one no node turns out to show is kept as such a shape. Only a small
  // document is read twice for this.
  layer_frame = std::max<std::uint32_t>(e.frame.frame_counter, 1);
  for (const vexmora_script::SceneRequest& request : e.frame.scene_requests) {
    const auto* layer = std::get_if<vexmora_script::LoadLayer>(&request);
    if (!layer) continue;
    const auto path = play::resolve_scene_file(e, layer->name);
    if (!path) continue;
    const auto stamp = vexmora_core::door::file_stamp(*path);
    if (!stamp || stamp->size > kLayerAheadDocBytes) continue;
    auto doc = vexmora_scene::parse_scene(*path, nullptr);
    if (!doc) continue;  // the load itself says why
    vexmora_core::ecs::World layer_world;
    const std::vector<Entity> spawned = vexmora_scene::spawn_tagged_scene(doc->nodes, layer_world, layer->name);
    if (layer->offset)
      for (const Entity x : spawned)
        if (!layer_world.get<vm::Parent>(x.index))
          if (auto* t = layer_world.get_mut<vexmora_core::ecs::Transform>(x.index)) t->position += *layer->offset;
    if (!walk_occluder_nodes(layer_world, start)) return;
  }
}

namespace {

void settle_layer_bakes_ahead(app::Editor& e) {
  RenderState& r = e.render;
  const auto now = std::chrono::steady_clock::now();
  for (auto it = r.occluder_bakes_ahead.begin(); it != r.occluder_bakes_ahead.end();) {
    RenderState::OccluderBakeAhead& ahead = it->second;
    // Two syncs past its start the layer's nodes would have been met; a bake
    // still untaken then is done with once it is finished, not waited for.
    const bool stale = ahead.ahead_of_layer != 0 && e.frame.frame_counter >= ahead.ahead_of_layer + 2;
    if (!stale || ahead.baked.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    it = keep_bake_ahead(e, it, now);
  }
  trim_kept_occluders(r);
}

}  // namespace

void sync_scene_to_renderer(app::Editor& e) {
  if (!e.render.occluder_bakes_ahead.empty()) settle_layer_bakes_ahead(e);
  if (!occluders_unchanged(e.world.entities, e.render)) {
    rebuild_occluders(e, occluder_candidates(e.world.entities));
    rebuild_volume_atlas(e);
  } else if (e.render.field_volumes_dirty) {
    rebuild_volume_atlas(e);
  } else {
    upload_terrain_region(e);
  }
  sync_palette(e);
}

std::vector<vexmora_render::OccluderBake> occluder_bakes(const vexmora_core::ecs::World& world,
                                                        const RenderState& state) {
  std::vector<vexmora_render::OccluderBake> out;
  for (const auto& [bits, entry] : state.occluders) {
    const auto slot = state.occluder_slots.find(entry.key);
    if (slot == state.occluder_slots.end()) continue;
    const Entity entity = Entity::from_bits(bits);
    const auto t = vexmora_core::ecs::world_transform(world, entity.index);
    // The bake is in the model's own frame: its centre turns with the node,
    // and the slot carries the turn for the shaders.
    const vexmora_core::math::Quat turn = glm::normalize(t.rotation);
    const bool turned = std::isfinite(turn.w) && std::isfinite(turn.x) && std::isfinite(turn.y) &&
                        std::isfinite(turn.z);
    const vexmora_core::math::Quat rotation = turned ? turn : vexmora_core::math::Quat{};
    out.push_back({entity.index, t.position + vexmora_core::math::DVec3(rotation * entry.volume->centre),
                   entry.volume->half, static_cast<std::uint32_t>(slot->second), rotation});
  }
  return out;
}

}  // namespace vexmora_editor::render
