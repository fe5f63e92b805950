/*
 * Turns the asset references named by the scripts' scatter sources into cached lists of drawable
 * parts, with a bounding reach for each reference where one is known. A reference is tried as a
 * prefab first and as a model file second. The result is stored even when it is empty, so later
 * passes neither build it nor warn about it again. References that came up empty before the
 * renderer was ready are also kept as pending, and are built afresh once it is.
 */
#include "play/scatter_protos.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "glm/gtc/matrix_transform.hpp"
#include "glm/gtc/quaternion.hpp"
#include "play/spawn.hpp"
#include "project/asset_refs.hpp"
#include "project/models.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_scene/node_doc.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/scatter_api.hpp"

namespace vexmora_editor::world {
// The delete is compiled here, where the full type is known, so an owner can hold the pointer with
// a forward declaration.
void ScatterPrototypesDeleter::operator()(ScatterPrototypes* tables) const { delete tables; }
}  // namespace vexmora_editor::world

namespace vexmora_editor::play {

namespace {

namespace fs = std::filesystem;
using vexmora_core::math::Vec4;

// The corner of a cube of the model's size, seen from its centre.
constexpr float kScatterHalfDiagonal = 0.8660254f;

// An extent of zero or infinity means the size is unknown; update_scatter_prototypes then stores
// the parts without an extent.
struct ScatterBuilt {
  std::vector<world::ScatterPart> parts;
  float extent = 0.0f;
};

std::array<Vec4, 4> scatter_columns_of(const glm::mat4& m) { return {m[0], m[1], m[2], m[3]}; }

// The document keeps the rotation as x, y, z, w while glm's constructor takes w first. Scale
// applies first, then rotation, then translation.
glm::mat4 scatter_local_matrix(const vexmora_scene::TransformDoc& t) {
  const auto& r = t.rotation;
  const glm::vec3 p(static_cast<float>(t.translation[0]), static_cast<float>(t.translation[1]),
                    static_cast<float>(t.translation[2]));
  return glm::translate(glm::mat4(1.0f), p) * glm::mat4_cast(glm::quat(r[3], r[0], r[1], r[2])) *
         glm::scale(glm::mat4(1.0f), glm::vec3(t.scale[0], t.scale[1], t.scale[2]));
}

// The node's place inside the prop: its ancestors' transforms, root first.
glm::mat4 scatter_prop_matrix(const std::vector<vexmora_scene::NodeDoc>& nodes, std::size_t index) {
  glm::mat4 m(1.0f);
  std::size_t at = index;
  // The step limit ends the walk even if the parent links form a loop. A missing, out-of-range or
  // self-referring parent counts as the root. Each ancestor multiplies from the left, so a chain
  // 0, 1, 2 gives M0 * M1 * M2.
  for (std::size_t steps = 0; steps < nodes.size(); ++steps) {
    m = scatter_local_matrix(nodes[at].transform) * m;
    const auto& parent = nodes[at].parent;
    if (!parent || *parent >= nodes.size() || *parent == at) break;
    at = static_cast<std::size_t>(*parent);
  }
  return m;
}

ScatterBuilt parts_from_prefab(app::Editor& e, const std::vector<vexmora_scene::NodeDoc>& nodes) {
  ScatterBuilt out;
  const auto& models = e.project.models.loaded_models;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto* mesh = nodes[i].matter->as<vexmora_scene::matter_doc::Mesh>();
    // A mesh that names no asset or fails to load is passed over, and the rest of the prefab is
    // still built.
    if (!mesh || mesh->asset_path.empty() || !project::load_model(e, mesh->asset_path)) continue;
    const auto model = models.find(mesh->asset_path);
    if (model == models.end()) continue;
    const glm::mat4 m = scatter_prop_matrix(nodes, i);
    const auto& ids = model->second.mesh_ids;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const auto part = static_cast<std::uint32_t>(k);
      out.parts.push_back(world::ScatterPart{0, ids[k], scatter_columns_of(m), mesh->asset_path, part});
    }
    // The longest matrix column is the largest stretch along an axis, so the reach still covers a
    // mesh that is scaled unevenly.
    const float axis = std::max({glm::length(glm::vec3(m[0])), glm::length(glm::vec3(m[1])),
                                 glm::length(glm::vec3(m[2]))});
    const float radius = model->second.size;
    // Reach is measured from the prop's origin: a mesh of size 2, scaled by 3 and placed 5 away,
    // reaches 5 + 0.866 * 2 * 3, about 10.2. An unusable size stays infinite and wins the maximum
    // below, so one such mesh makes the whole prop's extent unknown.
    float reach = std::numeric_limits<float>::infinity();
    if (std::isfinite(axis) && radius > 0.0f && std::isfinite(radius))
      reach = glm::length(glm::vec3(m[3])) + kScatterHalfDiagonal * radius * axis;
    out.extent = std::max(out.extent, reach);
  }
  return out;
}

// Nullopt means the model did not load; the caller treats it like an empty part list. The parts
// sit at the origin unscaled, so the extent needs no offset.
std::optional<ScatterBuilt> parts_from_model(app::Editor& e, const std::string& ref) {
  if (!project::load_model(e, ref)) return std::nullopt;
  const auto& models = e.project.models.loaded_models;
  const auto model = models.find(ref);
  if (model == models.end()) return std::nullopt;
  ScatterBuilt out;
  const auto& ids = model->second.mesh_ids;
  for (std::size_t k = 0; k < ids.size(); ++k) {
    const auto part = static_cast<std::uint32_t>(k);
    out.parts.push_back(world::ScatterPart{0, ids[k], scatter_columns_of(glm::mat4(1.0f)), ref, part});
  }
  const float radius = model->second.size;
  if (radius > 0.0f && std::isfinite(radius)) out.extent = radius * kScatterHalfDiagonal;
  return out;
}

void scatter_warn(app::Editor& e, std::string text) { app::console_log(e.app.console, app::Level::Warning, std::move(text)); }

}  // namespace

world::ScatterPrototypes& scatter_prototypes(app::Editor& e) {
  if (!e.world.scatter_prototypes) e.world.scatter_prototypes.reset(new world::ScatterPrototypes());
  return *e.world.scatter_prototypes;
}

void update_scatter_prototypes(app::Editor& e) { update_scatter_prototypes(e, project::editor_draws(e)); }

void update_scatter_prototypes(app::Editor& e, bool renderer_ready) {
  std::vector<std::string> refs;
  {
    // The names are copied out inside this scope so that the script state is no longer borrowed
    // while prefabs and models load.
    const auto state = e.script.scatter->borrow();
    for (const auto& source : state->sources)
      for (const auto& level : source.levels) refs.push_back(level.asset);
  }
  if (refs.empty()) return;
  world::ScatterPrototypes& t = scatter_prototypes(e);
  for (const std::string& ref : refs) {
    // Pending references are forgotten as soon as the renderer is up, before
    // the table is asked: otherwise they would wait for some new reference
    // to come along and, without one, never be drawn.
    if (renderer_ready && !t.pending.empty()) {
      // Dropping the empty entry is what lets the reference past the contains test below and be
      // built again.
      for (const std::string& p : t.pending) t.parts.erase(p);
      t.pending.clear();
    }
    // Several levels or sources may name the same asset; the first one builds it and the others
    // stop here.
    if (t.parts.contains(ref)) continue;
    std::optional<ScatterBuilt> built;
    const auto prefab = find_prefab(e.project.dir, ref);
    // A prefab that was read but holds no mesh stays empty; only a missing or unreadable one falls
    // back to the model loader.
    bool prefab_read = false;
    if (prefab) {
      std::string error;
      if (auto nodes = load_prefab_nodes(prefab_cache(e), *prefab, &error)) {
        prefab_read = true;
        built = parts_from_prefab(e, *nodes);
      }
    }
    if (!prefab_read) built = parts_from_model(e, ref);
    if (!built || built->parts.empty()) {
      namespace door = vexmora_core::door;
      const bool exists =
          prefab || door::kind_of(project::resolve_asset_reference(e.project.dir, ref)) != door::Kind::Missing;
      if (!exists) {
        scatter_warn(e, "scatter: `" + ref +
                    "` has nothing to draw — no prefab and no model file of that name. A scatter prototype is a "
                    "mesh file, or a prefab containing at least one Mesh node.");
      } else if (!renderer_ready) {
        t.pending.insert(ref);
        // The empty entry stops a rebuild attempt on every pass while the renderer is not ready,
        // and no warning is given yet because the asset does exist.
        t.parts[ref] = {};
        continue;
      } else {
        scatter_warn(e, "scatter: `" + ref +
                    "` has nothing to draw — a mesh file, or a prefab containing at least one Mesh node, is what a "
                    "scatter prototype is");
      }
      t.parts[ref] = {};
      continue;
    }
    if (built->extent > 0.0f && std::isfinite(built->extent)) t.extents[ref] = built->extent;
    t.parts[ref] = std::move(built->parts);
  }
}

}  // namespace vexmora_editor::play
