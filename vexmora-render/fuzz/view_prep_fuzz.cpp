// Reads arbitrary bytes as a scene and, when they read, builds its world and
// prepares a view of it through the active camera (or from the origin): the
// caps of every block must hold, every offset must belong to a live entity,
// and nothing may crash or trip a sanitizer whatever the scene's values.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_render/draw_records.hpp"
#include "vexmora_render/view_prep.hpp"
#include "vexmora_scene/instantiate.hpp"

namespace {

// Takes one scene through the whole CPU side of a view: text to world, world to prepared view,
// view to draw records with terrain appended, and those records to uniforms. Each stage reads what
// the earlier ones produced, so their order is fixed. Settings the scene does not supply are
// constants or come from the input's length, which makes a run repeatable from its bytes alone.
void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "view prep fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace m = vexmora_core::matter;
  using namespace vexmora_render;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!vexmora_core::text::is_utf8(text)) return 0;
  auto scene = vexmora_scene::read_scene_text(text);
  if (!scene) return 0;
  World world;
  vexmora_scene::instantiate_scene(*scene, world);

  ViewRequest request;
  if (const auto camera = vexmora_core::ecs::active_camera(world)) {
    const auto t = vexmora_core::ecs::world_transform(world, camera->index);
    request.camera_position = t.position;
    request.camera.rotation = t.rotation;
  }
  // The length's parity picks the mask: odd draws all layers, even draws layer indices 0 and 2,
  // taken mod 32.
  request.cull_mask = size % 2 ? 0xFFFFFFFFu : 0x5u;
  request.layers = {"Default", "Walls", " "};
  request.sorting_layers = {"Default", "bg", "fg"};
  request.terrain_palette = {"grass.png", "", "rock.png"};
  // Nodes of any kind are offered as probes, so a large scene can ask for more than the probe cap
  // checked below.
  if (const auto* matter = world.column<m::Matter>())
    for (const auto& entry : matter->dense()) request.probes.push_back(entry.entity);

  const ViewState view = prepare_view(world, request);
  require(view.lights_3d.count <= kMaxViewPointLights && view.lights_2d.count <= kMaxViewPointLights,
          "a point-light block past its cap");
  require(view.proxies.count <= kMaxProxyOccluders && view.probes.count <= kMaxViewProbes &&
              view.atmospheres.count <= kMaxViewAtmospheres && view.stars.count <= kMaxViewStars,
          "a block past its cap");
  // Three sorting layers must give four buckets.
  require(view.buckets.size() == request.sorting_layers.size() + 1, "one bucket per sorting rank");
  for (const auto& [bits, offset] : view.offsets)
    require(world.is_alive(Entity::from_bits(bits)), "an offset for a dead entity");
  (void)view_fog_lane(world, request.camera_position);
  (void)view_focus_distance(world, request.camera_position);

  // The draw records and uniforms of the same view.
  DrawStores stores;
  stores.primitive_meshes = {0, 1, 2, 3};
  // Terrain records are appended only when a raster is present, so this must be true for that step
  // to do anything.
  stores.raster = true;
  // Texture 0 has no area and "rock.png" maps to it, so scenes can reach the zero-size case;
  // "grass.png" is texture 1, also the view's render target below.
  stores.texture_sizes = {{0, 0}, {64, 32}};
  stores.texture_names = {{"grass.png", 1}, {"rock.png", 0}};
  DrawRecords records = build_draw_records(world, view, request.cull_mask, 1u, stores);
  TerrainDrawInputs terrain;
  terrain.terrain_clock = static_cast<float>(size % 7) * 0.1f;
  terrain.material = terrain_material(world, view.nodes.empty() ? std::nullopt : std::optional(view.nodes[0].first));
  if (const auto* bodies = world.column<m::CelestialBody>())
    for (const auto& entry : bodies->dense()) {
      TerrainBody body;
      body.entity = entry.entity;
      body.far = entry.entity.index % 2 == 1;
      body.core_spheres = 1;
      // One chunk has an appearance time and the other none, which means opaque at once. The clock
      // runs from 0 to 0.6, so at 0 it is earlier than the first chunk's 0.1.
      body.chunks = {{{0, 0, 0}, 5, 0.1f}, {{-3, 2, 1}, 6, std::nullopt}};
      terrain.bodies.push_back(body);
      terrain.decals.push_back({vexmora_core::ecs::world_transform(world, entry.entity.index).position, 7, 1});
    }
  (void)append_terrain_records(world, view, stores, terrain, records);
  require(records.culled <= records.nodes, "more nodes culled than visited");
  LightNoteState note;
  (void)point_light_note(note, size, view.lights_past_cap);
  (void)count_draws(records);
  UniformInputs inputs;
  inputs.blob_switch = 1;
  // Runs from 0 to 39, so some inputs ask for more than the 32 volume slots allowed at the end.
  inputs.shadow_volumes = static_cast<std::uint32_t>(size % 40);
  inputs.sky = view_sky(world);
  for (const auto& [entity, matter] : view.nodes) {
    if (!matter.as<m::Matter::Terrain>()) continue;
    inputs.terrain_entities.push_back(entity);
    // The volume is keyed by the entity's full bits, while the bake below carries only its index;
    // both have zero half extents.
    inputs.terrain_volumes[entity.to_bits()] = TerrainVolume{};
    inputs.bakes.push_back({entity.index, vexmora_core::ecs::world_transform(world, entity.index).position, {}, 0});
  }
  for (const auto& [entity, matter] : view.nodes)
    if (matter.as<m::Matter::FieldShape>())
      inputs.field_shape_slots.emplace_back(entity, static_cast<std::uint32_t>(inputs.field_shape_slots.size()));
  const ViewUniforms uniforms = build_view_uniforms(world, view, records, inputs);
  require(uniforms.volumes <= 32 && uniforms.field.params.y <= 16.0f, "a uniform block past its cap");
  return 0;
}
