#include "render/decals.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "project/textures.hpp"
#include "render/gpu_askers.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_editor::render {
namespace {

void drop_decal_group(app::Editor& e, std::string_view name) {
  DecalState& d = e.render.decals;
  const auto it = d.groups.find(name);
  if (it == d.groups.end()) return;
  if (e.window.raster) vexmora_render::free_dynamic_slot(*e.window.raster, it->second.slot);
  d.groups.erase(it);
}

}  // namespace

std::uint8_t decal_channel_byte(float c) {
  const float v = std::round(std::max(0.0f, c) * 255.0f);  // NaN falls to 0 through max
  return static_cast<std::uint8_t>(std::min(v, 255.0f));
}

bool decal_group_mesh(const vexmora_script::DecalStore& store, std::string_view texture,
                      vexmora_core::math::DVec3& origin, vexmora_render::MeshData& mesh) {
  mesh = {};
  mesh.colors.emplace();
  bool found = false;
  for (const auto& [id, decal] : store.decals) {
    if (decal.texture != texture) continue;
    if (!found) origin = decal.origin;
    found = true;
    // Offsets stay small near the group origin, so 32-bit positions stay
    // precise far from the world origin.
    const vexmora_core::math::Vec3 offset(decal.origin - origin);
    const auto base = static_cast<std::uint32_t>(mesh.vertices.size());
    for (const vexmora_script::DecalVertex& v : decal.vertices) {
      vexmora_render::MeshVertex out;
      for (int k = 0; k < 3; ++k) {
        out.position[k] = v.position[k] + offset[k];
        out.normal[k] = v.normal[k];
      }
      out.uv[0] = v.uv[0];
      out.uv[1] = v.uv[1];
      mesh.vertices.push_back(out);
      const std::uint32_t rgba = std::uint32_t{decal_channel_byte(decal.colour[0])} |
                                 std::uint32_t{decal_channel_byte(decal.colour[1])} << 8 |
                                 std::uint32_t{decal_channel_byte(decal.colour[2])} << 16 |
                                 std::uint32_t{decal_channel_byte(decal.colour[3] * v.alpha)} << 24;
      mesh.colors->push_back(rgba);
    }
    for (std::uint32_t i : decal.indices) mesh.indices.push_back(i + base);
  }
  return found;
}

void update_decals(app::Editor& e) {
  DecalState& d = e.render.decals;
  auto store = e.script.decals->borrow_mut();
  std::vector<std::string> names(std::make_move_iterator(store->changed.begin()),
                                 std::make_move_iterator(store->changed.end()));
  store->changed.clear();
  if (store->epoch != d.epoch_seen) {
    // A replaced store: every group drawn so far is rebuilt or dropped.
    d.epoch_seen = store->epoch;
    for (const auto& [name, group] : d.groups) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (names.empty()) return;
  auto& w = e.window;
  if (!w.gpu || !w.raster) return;  // the changes are not kept

  vexmora_render::MeshData mesh;
  for (const std::string& name : names) {
    vexmora_core::math::DVec3 origin{};
    if (!decal_group_mesh(*store, name, origin, mesh)) {
      drop_decal_group(e, name);
      continue;
    }
    const auto texture = project::load_texture(e, name);
    if (!texture) {
      if (d.warned.insert(name).second)
        app::console_log(e.app.console, app::Level::Warning,
                         "decals: the picture \"" + name + "\" will not load, so its marks are not drawn");
      drop_decal_group(e, name);
      continue;
    }
    vexmora_render::Raster& raster = *w.raster;
    const vx_gpu::GpuAsker asker = document_asker(e, "decals of picture", name, nullptr);
    const auto group = d.groups.find(name);
    std::uint32_t slot = 0;
    if (group != d.groups.end() && vexmora_render::write_dynamic_slot(raster, *w.gpu, group->second.slot, mesh)) {
      slot = group->second.slot;
    } else {
      drop_decal_group(e, name);
      slot = vexmora_render::alloc_dynamic_slot(raster, *w.gpu, static_cast<std::uint32_t>(mesh.vertices.size()),
                                                static_cast<std::uint32_t>(mesh.indices.size()), true);
      (void)vexmora_render::write_dynamic_slot(raster, *w.gpu, slot, mesh);
    }
    d.groups.insert_or_assign(name, DecalGroup{origin, slot, *texture});
  }
}

void decal_draw_inputs(const app::Editor& e, vexmora_render::TerrainDrawInputs& inputs) {
  const auto& raster = e.window.raster;
  for (const auto& [name, group] : e.render.decals.groups) {
    inputs.decals.push_back({group.origin, group.slot, group.texture});
    if (!raster || group.slot >= raster->meshes.size()) continue;
    if (inputs.color_bases.size() <= group.slot) inputs.color_bases.resize(group.slot + 1, 0);
    inputs.color_bases[group.slot] = raster->meshes[group.slot].color_base;
  }
}

}  // namespace vexmora_editor::render
