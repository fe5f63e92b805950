/*
 * Keeps map geometry, its renderer slots and its model table entries in step. load_map_assets
 * clears the tables, reads the sidecar and marks what it read as dirty; rebuild_map_meshes then
 * settles which id each node uses and uploads the dirty ids. Work passes between the steps through
 * id sets in MapTables: map_dirty feeds the upload, and map_rebuilt tells map painting which ids
 * changed. Renderer slots are reused where possible and freed when left over.
 */
#include "world/map_edit.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "project/asset_refs.hpp"
#include "project/models.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_map/solids.hpp"
#include "vexmora_render/raster.hpp"
#include "world/paint_mesh.hpp"

namespace vexmora_editor::world {

namespace fs = std::filesystem;
namespace vr = vexmora_render;
using vexmora_core::matter::Matter;
using vexmora_scene::MapMesh;

// Deleting needs the complete MapTables type, which map_edit.hpp provides here; code holding the
// pointer can do with a forward declaration.
void MapTablesDeleter::operator()(MapTables* tables) const { delete tables; }

// The editor owns the tables, so the reference holds until e.world.maps is reset.
MapTables& map_tables(app::Editor& e) {
  if (!e.world.maps) e.world.maps.reset(new MapTables);
  return *e.world.maps;
}

std::string map_mesh_name(std::uint32_t id) { return "@map/" + std::to_string(id); }

fs::path map_sidecar_path(const app::Editor& e) {
  return project::scene_content_root(e) / "maps" / (e.project.scene_name + ".map.ron");
}

vr::MeshData dynamic_mesh_from_map_part(const vexmora_map::MapMeshPart& part) {
  vr::MeshData data;
  // The shortest list decides: 4 positions, 4 normals and 3 uvs give 3 vertices, and no list is
  // read past its end.
  const std::size_t n = std::min({part.positions.size(), part.normals.size(), part.uvs.size()});
  data.vertices.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& p = part.positions[i];
    const auto& nr = part.normals[i];
    const auto& uv = part.uvs[i];
    data.vertices.push_back(vr::MeshVertex{{p.x, p.y, p.z}, {nr.x, nr.y, nr.z}, {uv.x, uv.y}});
  }
  data.indices = part.indices;
  return data;
}

float map_bounding_size(const MapMesh& mesh) {
  bool any = false;
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (const auto& v : mesh.verts) {
    // A coordinate that is not finite would make the size meaningless.
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) continue;
    for (int a = 0; a < 3; ++a) {
      // The first finite vertex sets both corners. Starting from the zeros instead would stretch
      // the box to the origin: vertices at x 5 and 7 must span 2, not 7.
      lo[a] = any ? std::min(lo[a], double(v[a])) : v[a];
      hi[a] = any ? std::max(hi[a], double(v[a])) : v[a];
    }
    any = true;
  }
  if (!any) return 1.0f;
  // Worked out in double so that squaring large float coordinates doesn't overflow. A box of 2 by
  // 2 by 2 gives the root of 12, about 3.46.
  const double d = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                             (hi[2] - lo[2]) * (hi[2] - lo[2]));
  return static_cast<float>(std::clamp(d, 0.1, double(std::numeric_limits<float>::max())));
}

namespace {
constexpr std::string_view kBrokenEnding =
    " \xE2\x80\x94 map nodes will stay empty and saving map geometry is disabled until this is fixed";

// Without a raster there is nothing to free in, so the slots are just forgotten by the caller.
void free_slots_of(app::Editor& e, const std::vector<MapSlot>& slots) {
  if (!e.window.raster) return;
  for (const MapSlot& s : slots) vr::free_dynamic_slot(*e.window.raster, s.slot);
}

// Writes a part into a slot of the old list, or a new slot when the list is
// used up or its slot is no longer live.
std::uint32_t place_part(app::Editor& e, std::vector<MapSlot>& old, const vr::MeshData& data) {
  // Both pointers are used unchecked; uploads get here after rebuild_map_meshes has tested
  // editor_draws.
  vr::Raster& raster = *e.window.raster;
  const vr::Gpu& gpu = *e.window.gpu;
  // Sizes are capped before narrowing, since a plain cast would wrap a larger count to a small
  // one.
  const auto nv = static_cast<std::uint32_t>(std::min<std::size_t>(data.vertices.size(), 0xFFFFFFFFu));
  const auto ni = static_cast<std::uint32_t>(std::min<std::size_t>(data.indices.size(), 0xFFFFFFFFu));
  // Old slots are taken from the back, so parts can swap slots between uploads: with old slots 4
  // and 7, part 0 gets 7 and part 1 gets 4. Slot numbers must therefore be read from the new
  // lists.
  if (!old.empty()) {
    const std::uint32_t slot = old.back().slot;
    old.pop_back();
    if (vr::write_dynamic_slot(raster, gpu, slot, data)) return slot;
    vr::free_dynamic_slot(raster, slot);
  }
  const std::uint32_t slot = vr::alloc_dynamic_slot(raster, gpu, nv, ni, false);
  vr::write_dynamic_slot(raster, gpu, slot, data);
  return slot;
}

void upload_map_mesh(app::Editor& e, MapTables& t, std::uint32_t id, const MapMesh& mesh) {
  const std::vector<vexmora_map::MapMeshPart> parts = vexmora_map::triangulate_polygon(mesh);
  std::vector<MapSlot> old;
  if (auto found = t.map_slots.find(id); found != t.map_slots.end()) {
    // The old slots leave the table before any is reused, so place_part can use them up and what
    // remains is known to be spare.
    old = std::move(found->second);
    t.map_slots.erase(found);
  }
  std::vector<MapSlot> slots;
  project::LoadedModel entry;
  for (const auto& part : parts) {
    const std::uint32_t slot = place_part(e, old, dynamic_mesh_from_map_part(part));
    // The slot list, mesh_ids and parts grow together, one entry per part, so an index means the
    // same part in all three.
    slots.push_back(MapSlot{slot, part.slot});
    entry.mesh_ids.push_back(slot);
    project::ModelPart material;
    // A part whose slot has no name in the mesh gets one made from its number, such as "Slot 3".
    material.name = part.slot < mesh.slots.size() ? mesh.slots[part.slot] : "Slot " + std::to_string(part.slot);
    material.base_color = {0.75f, 0.75f, 0.75f};
    material.has_material = 0;
    entry.parts.push_back(std::move(material));
  }
  // Frees what the new parts didn't use: going from three parts to one leaves two slots here.
  free_slots_of(e, old);
  entry.size = map_bounding_size(mesh);
  entry.texture_filter = std::nullopt;  // map meshes have no sampler of their own
  e.project.models.loaded_models.insert_or_assign(map_mesh_name(id), std::move(entry));
  t.map_slots[id] = std::move(slots);
}
}  // namespace

// Everything is reset before the file is touched, so a missing or broken sidecar leaves empty
// geometry rather than that of the previous scene.
void load_map_assets(app::Editor& e) {
  MapTables& t = map_tables(e);
  std::map<std::uint32_t, std::vector<MapSlot>> held = std::move(t.map_slots);
  t.map_slots.clear();
  if (e.window.gpu)
    for (const auto& [id, slots] : held) free_slots_of(e, slots);
  t.map_meshes.clear();
  t.map_dirty.clear();
  t.map_rebuilt.clear();
  t.map_sidecar_broken = false;
  // Keys recorded for the old geometry mean nothing for the new.
  paint_tables(e).map_paint_signatures.clear();

  const fs::path path = map_sidecar_path(e);
  const std::string shown = vexmora_core::text::utf8_lossy(path.native());
  vexmora_core::text::TextFileFailure failure;
  auto text = vexmora_core::text::read_text_file(path, &failure);
  if (!text) {
    // Just a file that doesn't exist counts as a scene without saved geometry. Other failures set
    // the broken flag, since treating them as empty could let default boxes replace geometry still
    // on disk.
    if (failure.kind == vexmora_core::text::TextFileFailure::Kind::System && failure.os_error == ENOENT) return;
    t.map_sidecar_broken = true;
    app::console_log(e.app.console, app::Level::Error,
                     "\xE2\x96\xA6 map sidecar " + shown + " could not be read: " + text.error().message +
                         std::string(kBrokenEnding));
    return;
  }
  auto table = vexmora_scene::read_map_table(*text);
  if (!table) {
    t.map_sidecar_broken = true;
    app::console_log(e.app.console, app::Level::Error,
                     "\xE2\x96\xA6 map sidecar " + shown + " failed to parse: " + table.error().message +
                         std::string(kBrokenEnding));
    return;
  }
  for (auto& [id, mesh] : *table) {
    t.map_dirty.insert(id);
    t.map_meshes.insert_or_assign(id, std::move(mesh));
  }
}

void rebuild_map_meshes(app::Editor& e) {
  MapTables& t = map_tables(e);
  vexmora_core::ecs::World& world = e.world.entities;

  struct Node {
    std::uint32_t index, generation, id;
  };
  // The nodes are copied out first, because the loop below rewrites Matter values in the very
  // column this reads.
  std::vector<Node> nodes;
  if (const auto* column = world.column<Matter>())
    for (const auto& entry : column->dense())
      if (const auto* map = entry.value.as<Matter::MapMesh>())
        nodes.push_back({entry.entity.index, entry.entity.generation, map->id});

  std::set<std::uint32_t> seen;
  for (const Node& node : nodes) {
    // The first node met with an id keeps it, and gets a default box if the id has no geometry.
    // With a broken sidecar the id stays empty.
    if (seen.insert(node.id).second) {
      if (!t.map_meshes.contains(node.id) && !t.map_sidecar_broken) {
        const MapMeshSettings& d = e.world.map_mesh_settings;
        vexmora_scene::MapShapeSpec spec;
        spec.kind = vexmora_scene::ShapeKind::Box;
        spec.half = {1.0f, 1.0f, 1.0f};
        spec.sides = d.counts[0];
        spec.rings = d.counts[1];
        spec.steps = d.counts[2];
        spec.arch_segments = d.counts[3];
        spec.arch_width = d.sizes[0];
        spec.arch_height = d.sizes[1];
        t.map_meshes.insert_or_assign(node.id, vexmora_map::build_primitive_mesh(spec));
        t.map_dirty.insert(node.id);
      }
      continue;
    }
    auto shared = t.map_meshes.find(node.id);
    if (shared == t.map_meshes.end()) continue;
    // A later node of the same id gets a copy of its own.
    MapMesh copy = shared->second;
    // For two nodes that both carry id 3, the first keeps 3 and the second moves to a fresh id.
    // Its Matter is rewritten to match, so later frames find the ids distinct and copy nothing
    // more.
    const std::uint32_t fresh = vexmora_core::ecs::next_map_id(world, t.map_meshes);
    t.map_meshes.insert_or_assign(fresh, std::move(copy));
    t.map_dirty.insert(fresh);
    if (Matter* matter = world.get_mut<Matter>(node.index)) *matter = Matter(Matter::MapMesh{fresh});
    seen.insert(fresh);
  }

  // While the editor isn't drawing, the dirty ids stay in the set and wait for a later frame.
  if (t.map_dirty.empty() || !project::editor_draws(e)) return;
  const std::set<std::uint32_t> ids = std::move(t.map_dirty);
  t.map_dirty.clear();
  t.map_rebuilt.insert(ids.begin(), ids.end());
  for (std::uint32_t id : ids) {
    // An id may be dirty without geometry; it has nothing to upload.
    auto found = t.map_meshes.find(id);
    if (found != t.map_meshes.end()) upload_map_mesh(e, t, id, found->second);
  }
}

void drop_map_layer(app::Editor& e, std::string_view name) {
  MapTables& t = map_tables(e);
  auto layer = t.map_layers.find(std::string(name));
  if (layer == t.map_layers.end()) return;
  // The ids are moved out first, since erasing the layer destroys its list.
  const std::vector<std::uint32_t> ids = std::move(layer->second);
  t.map_layers.erase(layer);
  for (std::uint32_t id : ids) {
    t.map_meshes.erase(id);
    t.map_dirty.erase(id);
    if (auto slots = t.map_slots.find(id); slots != t.map_slots.end()) {
      if (e.window.gpu) free_slots_of(e, slots->second);
      t.map_slots.erase(slots);
    }
  }
}

}  // namespace vexmora_editor::world
