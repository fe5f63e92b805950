/*
 * Re-measures a box of the level navigation mesh at run time. Queued requests go one by one
 * through a bake that gathers colliding geometry as triangles relative to the level mesh's anchor,
 * weighs the heightfield columns against a budget, bakes a region and splices it into the shared
 * level mesh held in the editor's bake caches. The scripts receive the mesh only after the splice
 * succeeds. Gathering turns each node into triangles through one node frame, so boxes, spheres,
 * models, terrain and map meshes end in the same list and the same anchor-relative space as the
 * area volumes.
 */
#include "world/nav_bake.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <span>
#include <string_view>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "project/asset_refs.hpp"
#include "project/bake_caches.hpp"
#include "vexmora_assets/gltf_rig.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/project_budget.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_field/mesher.hpp"
#include "vexmora_map/triangulate.hpp"
#include "vexmora_nav/splice.hpp"
#include "world/map_edit.hpp"

namespace vexmora_editor::world {

namespace nav_bake_parts {

namespace ecs = vexmora_core::ecs;
namespace m = vexmora_core::matter;
using vexmora_core::math::DVec3;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;
using vexmora_nav::NavTriangle;

/// The most area names one region bake tells apart, "walkable" among them.
constexpr std::size_t kAreaTableSize = 32;

// Subtracts in double and only then narrows to float. With the anchor at 1000000 and a point at
// 1000000.1 the result is close to 0.1, whereas floats of that size lie 0.0625 apart and would
// lose it.
Vec3 relative_to(const DVec3& anchor, const DVec3& world) { return Vec3(world - anchor); }

/// A node's frame relative to the mesh anchor: v → r + q(s ⊙ v).
struct NodeFrame {
  Quat q{1, 0, 0, 0};
  Vec3 r{0};
  Vec3 s{1};
  // Scale acts on the local axes before the turn. With s = (2, 1, 1), a quarter turn about y and r
  // = (5, 0, 0), the point (1, 0, 0) becomes (2, 0, 0), then (0, 0, -2), then (5, 0, -2).
  Vec3 apply(Vec3 v) const { return r + q * (s * v); }
};

// The index check comes before any call of position_of, so callers may index their vertex arrays
// in it without a check of their own. The count passed must belong to that same array.
void push_indexed(std::vector<NavTriangle>& out, const NodeFrame& f, std::span<const std::uint32_t> indices,
                  auto&& position_of, std::size_t vertex_count) {
  // Comparing i + 3 with the size leaves out one or two trailing indices, and an empty list never
  // enters the loop; size() - 3 would wrap round for it.
  for (std::size_t i = 0; i + 3 <= indices.size(); i += 3) {
    // An index past the vertex list drops its triangle rather than reading
    // outside the mesh.
    if (indices[i] >= vertex_count || indices[i + 1] >= vertex_count || indices[i + 2] >= vertex_count) continue;
    out.push_back({f.apply(position_of(indices[i])), f.apply(position_of(indices[i + 1])),
                   f.apply(position_of(indices[i + 2]))});
  }
}

/// Whether the bounds centre ± extent overlap the box strictly on every axis.
bool overlaps(Vec3 centre, Vec3 extent, Vec3 box_min, Vec3 box_max) {
  // Bounds that only touch do not count: centre 1.5 with extent 0.5 starts at 1 and misses a box
  // ending at 1. The negated test also turns a NaN coordinate into no overlap.
  for (int a = 0; a < 3; ++a)
    if (!(box_min[a] < centre[a] + extent[a] && centre[a] - extent[a] < box_max[a])) return false;
  return true;
}

// Map meshes collide without any component. Other matter needs a Collidable, a MeshCollider or a
// static body; a body in another mode does not count by itself, but does not rule the node out
// when one of those components is present.
bool collides(const ecs::World& w, std::uint32_t index, const m::Matter& matter) {
  if (matter.as<m::Matter::MapMesh>()) return true;
  if (w.get<m::Collidable>(index) || w.get<m::MeshCollider>(index)) return true;
  const auto* body = w.get<m::RigidBody>(index);
  return body && body->mode == m::RigidBody::kStatic;
}

// An empty filter lets every layer through. A node with no layer, or with an empty layer name, is
// matched as "Default", so a filter must list that name to keep such nodes. Names are compared
// exactly, case included.
bool passes_layer_filter(const ecs::World& w, std::uint32_t index, const std::vector<std::string>& filter) {
  if (filter.empty()) return true;
  const auto* layer = w.get<m::Layer>(index);
  const std::string_view name = layer && !layer->name.empty() ? std::string_view(layer->name) : "Default";
  return std::find(filter.begin(), filter.end(), name) != filter.end();
}

// The shapes' base sizes are fixed here and grow with the node's scale. A capsule becomes a box
// around it: scale (1, 2, 1) gives c = 0.5 and half extents (0.5, 1.5, 0.5).
void push_primitive(std::vector<NavTriangle>& out, const NodeFrame& f, m::Matter::Shape shape) {
  const Vec3 s = f.s;
  switch (shape) {
    case m::Matter::Shape::Cube:
      push_box_triangles(out, f.r, 0.7f * s, f.q);
      break;
    case m::Matter::Shape::Sphere:
      // A sphere stays round under uneven scale by taking the largest axis, and needs no rotation.
      push_sphere_triangles(out, f.r, 0.85f * std::max({s.x, s.y, s.z}));
      break;
    case m::Matter::Shape::Capsule: {
      const float c = 0.5f * std::max(s.x, s.z);
      push_box_triangles(out, f.r, Vec3(c, 0.5f * s.y + c, c), f.q);
      break;
    }
    case m::Matter::Shape::Plane:
      // The plane is a slab, thin along its local z. The max keeps its half thickness at 0.02 or
      // more, so a small z scale cannot flatten it to nothing.
      push_box_triangles(out, f.r, Vec3(0.7f * s.x, 0.7f * s.y, 0.02f * std::max(s.z, 1.0f)), f.q);
      break;
  }
}

// Uses the body's own dimensions, scaled by the node. The capsule's height counts as the straight
// part between the caps, so c is added at both ends: height 1, radius 0.25 and scale (2, 1, 1)
// give c = 0.5 and a half height of 1.
void push_body_collider(std::vector<NavTriangle>& out, const NodeFrame& f, const m::RigidBody& body) {
  const Vec3 s = f.s;
  if (body.shape == m::RigidBody::kSphere) {
    push_sphere_triangles(out, f.r, body.radius * std::max({s.x, s.y, s.z}));
  } else if (body.shape == m::RigidBody::kCapsule) {
    const float c = body.radius * std::max(s.x, s.z);
    push_box_triangles(out, f.r, Vec3(c, s.y * body.height / 2 + c, c), f.q);
  } else {
    push_box_triangles(out, f.r, body.half_extents * s, f.q);
  }
}

void push_model(std::vector<NavTriangle>& out, const NodeFrame& f, app::Editor& e, const std::string& asset_path) {
  const auto model =
      vexmora_assets::load_model_cached(project::resolve_asset_reference(e.project.dir, asset_path));
  // Covers both a failed load and a null model; either way the node adds no triangles and no error
  // is reported.
  if (!model || !*model) return;
  for (const auto& mesh : (*model)->meshes) {
    push_indexed(
        out, f, mesh.indices,
        [&](std::uint32_t i) {
          // Positions are taken as the mesh stores them; only the scene node's frame is applied on
          // top.
          const auto& p = mesh.vertices[i].position;
          return Vec3(p[0], p[1], p[2]);
        },
        mesh.vertices.size());
  }
}

void push_field(std::vector<NavTriangle>& out, const NodeFrame& f, const vexmora_field::Field& field) {
  for (const auto& [key, chunk] : vexmora_field::mesh_field_for_nav(field, 1)) {
    (void)key;
    // Chunk positions count from the chunk's origin, so the origin is added before the node's
    // frame scales and turns the point.
    push_indexed(
        out, f, chunk.indices, [&](std::uint32_t i) { return chunk.origin + chunk.positions[i]; },
        chunk.positions.size());
  }
}

void push_map_mesh(std::vector<NavTriangle>& out, const NodeFrame& f, const vexmora_scene::MapMesh& mesh) {
  // Each part has its own position list and its indices refer to that list alone, so parts are
  // pushed separately.
  for (const vexmora_map::MapMeshPart& part : vexmora_map::triangulate_polygon(mesh))
    push_indexed(
        out, f, part.indices, [&](std::uint32_t i) { return part.positions[i]; }, part.positions.size());
}

// Only primitives and meshes with a static body are tested against the box. Models, terrain and
// map meshes add all their triangles, so the result can reach well beyond the box, and the column
// count made from it grows accordingly.
void gather_triangles(app::Editor& e, const DVec3& anchor, Vec3 box_min, Vec3 box_max,
                      const std::vector<std::string>& filter, std::vector<NavTriangle>& out) {
  const ecs::World& w = e.world.entities;
  const auto* column = w.column<m::Matter>();
  if (!column) return;
  std::vector<ecs::Entity> nodes;
  nodes.reserve(column->size());
  for (const auto& entry : column->dense()) nodes.push_back(entry.entity);
  const ecs::HierarchyView view(w);
  for (const ecs::Entity node : nodes) {
    const auto* matter = w.get<m::Matter>(node.index);
    if (!matter) continue;
    // Exclusion, layer and collision are settled before the world transform is computed, so nodes
    // that drop out cost little.
    if (w.get<m::NavMeshExclude>(node.index) || view.is_disabled(node.index)) continue;
    if (!passes_layer_filter(w, node.index, filter)) continue;
    if (!collides(w, node.index, *matter)) continue;
    const ecs::Transform t = view.world_transform(node.index);
    const NodeFrame f{t.rotation, relative_to(anchor, t.position), t.scale};
    const auto* body = w.get<m::RigidBody>(node.index);
    const bool static_body = body && body->mode == m::RigidBody::kStatic;
    if (const auto* prim = matter->as<m::Matter::Primitive>()) {
      if (!overlaps(f.r, 0.85f * f.s, box_min, box_max)) continue;
      push_primitive(out, f, prim->shape);
    } else if (const auto* mesh = matter->as<m::Matter::Mesh>()) {
      // A static body stands in for the model: its simple shape is pushed and the asset is not
      // loaded. Without one, the model's own triangles are used.
      if (static_body) {
        const float reach = glm::length(body->half_extents * f.s);
        if (!overlaps(f.r, Vec3(reach), box_min, box_max)) continue;
        push_body_collider(out, f, *body);
      } else {
        push_model(out, f, e, mesh->asset_path);
      }
    } else if (matter->as<m::Matter::Terrain>()) {
      const auto& resident = e.terrain.resident_terrains;
      // Only terrain that is resident now can contribute; it is looked up by the full entity bits,
      // not the index alone.
      if (const auto it = resident.find(node.to_bits()); it != resident.end()) push_field(out, f, it->second.field);
    } else if (const auto* map = matter->as<m::Matter::MapMesh>()) {
      const auto& meshes = map_tables(e).map_meshes;
      if (const auto it = meshes.find(map->id); it != meshes.end()) push_map_mesh(out, f, it->second);
    }
  }
}

// Every enabled volume in the world is taken, with no test against the box. The table starts with
// the default areas, and new names are appended in column order, so an area's index depends on
// that order.
void gather_volumes(const ecs::World& w, const DVec3& anchor, NavRegionInput& out) {
  out.area_table = vexmora_nav::default_nav_areas();
  const auto* column = w.column<m::Matter>();
  if (!column) return;
  const ecs::HierarchyView view(w);
  for (const auto& entry : column->dense()) {
    const auto* area = entry.value.as<m::Matter::NavArea>();
    if (!area || !area->enabled || view.is_disabled(entry.entity.index)) continue;
    const ecs::Transform t = view.world_transform(entry.entity.index);
    const Vec3 ext = area->half_extents * t.scale;
    // A zero extent would make the frame below singular, and its inverse meaningless.
    if (!(std::min({ext.x, ext.y, ext.z}) > 0)) continue;
    vexmora_nav::NavAreaVolume v;
    if (area->blocks) {
      v.area = 0;
      v.blocks = true;
    } else {
      std::string_view name = vexmora_core::text::trim_white_space(area->area);
      if (name.empty()) name = "area";
      auto& table = out.area_table;
      // Names match without regard to ASCII case, after trimming. The first entry with a name sets
      // its cost: if "Mud" is added at cost 3, a later "mud" at cost 5 shares its index and its
      // cost of 3.
      const auto it = std::find_if(table.begin(), table.end(), [&](const vexmora_nav::NavAreaType& a) {
        return vexmora_core::text::ascii_equal_ignore_case(a.name, name);
      });
      std::size_t index = static_cast<std::size_t>(it - table.begin());
      if (it == table.end()) {
        // With the table full, a volume with a new name is skipped, while volumes using a name
        // already listed still get their index.
        if (table.size() >= kAreaTableSize) continue;
        table.push_back({std::string(name), std::max(area->cost, 0.0f)});
      }
      v.area = static_cast<std::uint8_t>(index);
    }
    const Vec3 r = relative_to(anchor, t.position);
    // Scale, then turn, then move takes the box from -1 to 1 on each axis onto the volume. The
    // inverse takes a point near the anchor back, so it lies inside the volume when all three
    // coordinates are within -1 and 1.
    const glm::mat4 frame = glm::translate(glm::mat4(1.0f), r) * glm::mat4_cast(t.rotation) * glm::scale(glm::mat4(1.0f), ext);
    v.to_unit_box = glm::inverse(frame);
    out.volumes.push_back(v);
  }
}

/// An empty level mesh made from the Nav Mesh node: anchored at the node,
/// with its bake settings and the one default area.
vexmora_nav::NavMesh empty_level_mesh(const ecs::World& w, ecs::Entity node, const m::Matter::NavMesh& nav) {
  vexmora_nav::NavMesh mesh;
  mesh.anchor = ecs::world_transform(w, node.index).position;
  // These values are matched by position, so their order must follow the settings type's own. The
  // cell size is also stored on the mesh itself below, and the two must agree.
  mesh.settings = {nav.agent_radius, nav.agent_height, nav.max_slope, nav.step_height,
                   nav.cell_size,    nav.max_drop,     nav.max_jump,  nav.min_region_area};
  mesh.cell_size = nav.cell_size;
  mesh.areas = vexmora_nav::default_nav_areas();
  return mesh;
}

}  // namespace nav_bake_parts

std::optional<std::pair<vexmora_core::ecs::Entity, vexmora_core::matter::Matter::NavMesh>> find_navmesh_node(
    const vexmora_core::ecs::World& world) {
  namespace m = vexmora_core::matter;
  const auto* col = world.column<m::Matter>();
  if (!col) return std::nullopt;
  // The settings are returned as a copy, so a caller can move parts out of them, as the gathering
  // does with the layer list, without changing the node.
  for (const auto& entry : col->dense())
    if (const auto* nav = entry.value.as<m::Matter::NavMesh>()) return std::pair{entry.entity, *nav};
  return std::nullopt;
}

void push_box_triangles(std::vector<vexmora_nav::NavTriangle>& out, vexmora_core::math::Vec3 c,
                        vexmora_core::math::Vec3 h, vexmora_core::math::Quat q) {
  using vexmora_core::math::Vec3;
  // Corners 0 to 3 run round the bottom and 4 to 7 lie above them in the same order, so corner k +
  // 4 is over corner k. The face table relies on this numbering.
  static constexpr float kSigns[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1},
                                         {-1, 1, -1},  {1, 1, -1},  {1, 1, 1},  {-1, 1, 1}};
  static constexpr int kFaces[6][4] = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 1, 5, 4},
                                       {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}};
  Vec3 corner[8];
  for (int k = 0; k < 8; ++k) corner[k] = c + q * Vec3(kSigns[k][0] * h.x, kSigns[k][1] * h.y, kSigns[k][2] * h.z);
  for (const auto& f : kFaces) {
    // Each face is cut along the diagonal from its first to its third corner.
    out.push_back({corner[f[0]], corner[f[1]], corner[f[2]]});
    out.push_back({corner[f[0]], corner[f[2]], corner[f[3]]});
  }
}

void push_sphere_triangles(std::vector<vexmora_nav::NavTriangle>& out, vexmora_core::math::Vec3 c, float radius) {
  using vexmora_core::math::Vec3;
  constexpr int kBands = 6, kSegments = 10;
  auto at = [&](int i, int j) {
    // Bands step 30 degrees down from the +y pole and segments 36 degrees round it. With radius 2,
    // at(1, 0) lies about (1, 1.73, 0) from the centre.
    const float theta = static_cast<float>(i) * std::numbers::pi_v<float> / kBands;
    const float phi = static_cast<float>(j) * 2.0f * std::numbers::pi_v<float> / kSegments;
    return c + radius * Vec3(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
  };
  for (int i = 0; i < kBands; ++i) {
    for (int j = 0; j < kSegments; ++j) {
      out.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1)});
      out.push_back({at(i, j), at(i + 1, j + 1), at(i + 1, j)});
    }
  }
}

namespace {
// The heightfield columns a bake of `triangles` measures at `cell`: the
// cells across their bounds, with the border the heightfield adds.
std::uint64_t nav_bake_columns(std::span<const vexmora_nav::NavTriangle> triangles, float cell) {
  // Zero means nothing to weigh. The negated comparison also catches a NaN cell size, ahead of the
  // division by it.
  if (triangles.empty() || !(cell > 0.0f)) return 0;
  float min_x = INFINITY, max_x = -INFINITY, min_z = INFINITY, max_z = -INFINITY;
  for (const auto& t : triangles)
    for (const auto& v : t) {
      if (!std::isfinite(v.x) || !std::isfinite(v.z)) continue;
      min_x = std::min(min_x, v.x);
      max_x = std::max(max_x, v.x);
      min_z = std::min(min_z, v.z);
      max_z = std::max(max_z, v.z);
    }
  // With no finite vertex the minimum stays at infinity and the maximum at minus infinity, which
  // ends here.
  if (!(max_x >= min_x) || !(max_z >= min_z)) return 0;
  const auto across = [&](float span) {
    // A span of 10 at cell 0.25 gives 40 + 3 = 43 columns, so a 10 by 10 area counts 1849. Even a
    // span of zero counts 3.
    const double n = std::ceil(static_cast<double>(span) / cell) + 3.0;
    return n > 1e12 ? std::uint64_t{1000000000000} : static_cast<std::uint64_t>(n);
  };
  return across(max_x - min_x) * across(max_z - min_z);
}
}  // namespace

NavRegionInput gather_nav_region(app::Editor& editor, vexmora_core::math::DVec3 anchor, vexmora_core::math::Vec3 d,
                                 vexmora_core::math::Vec3 half, float margin) {
  NavRegionInput in;
  std::vector<std::string> filter;
  // The layer list is read from the node on each call; without a Nav Mesh node the filter stays
  // empty and every layer counts.
  if (auto node = find_navmesh_node(editor.world.entities)) filter = std::move(node->second.layers);
  const vexmora_core::math::Vec3 grow = half + margin;
  nav_bake_parts::gather_triangles(editor, anchor, d - grow, d + grow, filter, in.triangles);
  nav_bake_parts::gather_volumes(editor.world.entities, anchor, in);
  return in;
}

vexmora_core::Result<std::uint64_t> bake_nav_region(app::Editor& editor, vexmora_core::math::DVec3 centre,
                                                    vexmora_core::math::Vec3 size) {
  using vexmora_core::math::Vec3;
  auto& level_slot = editor.bake_caches.level_navmesh;
  const auto node = find_navmesh_node(editor.world.entities);
  const bool made_here = !level_slot;
  if (!level_slot) {
    if (!node)
      return vexmora_core::fail("there is no baked navmesh to splice into \xE2\x80\x94 bake the level once first");
    level_slot = nav_bake_parts::empty_level_mesh(editor.world.entities, node->first, node->second);
  }
  // From here the bake takes its anchor and settings from the level mesh, not from the node, so
  // later edits to the node's bake settings do not reach a mesh that already exists.
  vexmora_nav::NavMesh& level = *level_slot;
  const Vec3 d = nav_bake_parts::relative_to(level.anchor, centre);
  const Vec3 half = glm::abs(size) / 2.0f;
  // Written as negations so that NaN fails too. Height is not checked, as the columns are counted
  // over x and z only.
  if (!(half.x > 0) || !(half.z > 0)) return vexmora_core::fail("a region needs a width and a depth");
  const float margin = std::fmax(level.settings.cell_size, 0.0001f);

  const auto start = std::chrono::steady_clock::now();
  const NavRegionInput in = gather_nav_region(editor, level.anchor, d, half, margin);
  // This stays in place when no triangles were found or the bake gives no result, so an empty
  // region is what gets spliced then.
  vexmora_nav::NavMesh region = vexmora_nav::NavMesh::empty_like(level);
  // The bake's columns are weighed before its heightfield is made: a region
  // past the navigation bakes' share is refused by the NavMesh node's name,
  // and a level mesh made only for it goes again, so the scripts see none.
  vexmora_core::BudgetHold held(editor.project.budget.share(vexmora_core::BudgetShare::Other), 0);
  if (const std::uint64_t columns = nav_bake_columns(in.triangles, level.settings.cell_size);
      !held.grow(columns * kNavColumnBytes)) {
    // The reference to the level mesh dangles after this reset, so the refusal text is built only
    // from the node, the size and the column count.
    if (made_here) level_slot.reset();
    const auto* shown = node ? editor.world.entities.get<vexmora_core::matter::Name>(node->first.index) : nullptr;
    return vexmora_core::fail("navmesh: the bake of NavMesh " +
                              (shown && !shown->value.empty() ? shown->value : std::string("node")) + " over " +
                              std::to_string(static_cast<long long>(size.x)) + "x" +
                              std::to_string(static_cast<long long>(size.z)) + " m is not made: " +
                              vexmora_core::share_refusal(vexmora_core::BudgetShare::Other,
                                                          "its " + std::to_string(columns) + " cells"));
  }
  if (!in.triangles.empty()) {
    if (auto baked = vexmora_nav::bake_navmesh(in.triangles, level.settings, in.volumes, {})) {
      region = std::move(baked->mesh);
      // The triangles were gathered relative to the level's anchor, so the baked mesh must carry
      // that anchor before it is spliced.
      region.anchor = level.anchor;
    }
  }
  const auto spliced = vexmora_nav::splice_nav_region(level, d, size, region);
  if (!spliced)
    return vexmora_core::fail("navmesh: " + std::string(vexmora_nav::splice_error_text(spliced.error())));
  // Reached only after a successful splice; the time logged below includes this hand-over.
  project::push_navmesh_to_scripts(editor);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  char line[160];
  std::snprintf(line, sizeof line, "navmesh: re-measured %.0fx%.0f m in %.1f ms (%zu triangles, %llu polygons)",
                static_cast<double>(size.x), static_cast<double>(size.z), ms, in.triangles.size(),
                static_cast<unsigned long long>(*spliced));
  app::console_log(editor.app.console, app::Level::Info, line);
  return *spliced;
}

void apply_nav_rebakes(app::Editor& editor) {
  std::vector<vexmora_script::RebakeRequest> requests;
  // Swapping empties the queue in one statement, so it is not being borrowed while the bakes run.
  // A request queued meanwhile waits for the next call.
  requests.swap(*editor.script.rebake_requests->borrow_mut());
  for (const auto& r : requests) {
    // Requests run in order on the same level mesh, so a later one builds on the earlier splices.
    // A failure is logged and the rest still run.
    if (auto done = bake_nav_region(editor, r.centre, r.size); !done)
      app::console_log(editor.app.console, app::Level::Warning, done.error().message);
  }
}

}  // namespace vexmora_editor::world
