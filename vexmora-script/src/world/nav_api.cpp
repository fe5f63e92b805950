/*
 * Publishes navigation to Lua as the global table `nav` and moves the nodes that agents steer.
 * Positions cross the Lua boundary as double world coordinates and are turned into the mesh's
 * local floats before the navigation library sees them. Handles hold shared cells and an id, so
 * each use looks its target up again and a vanished agent or obstacle has a defined answer.
 * Scripts leave orders in an agent's binding; `step_nav_agents` hands them to the crowd, steps it
 * and drives the nodes. Functions here that change the mesh also raise the agents' `revision`.
 * Where both cells are held at once, the mesh is borrowed before the agents.
 */
#include "vexmora_script/nav_api.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/text.hpp>
#include <vexmora_nav/carve.hpp>
#include <vexmora_nav/index.hpp>
#include <vexmora_nav/path.hpp>

#include "node/lookups.hpp"
#include "runtime/function_record.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/math_api.hpp"
#include "vexmora_script/options.hpp"

namespace vexmora_script::nav_api {

using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;
using vexmora_nav::AgentId;
using vexmora_nav::NavAgent;
using vexmora_nav::NavAgentParams;
using vexmora_nav::NavAgentState;
using vexmora_nav::NavMesh;
using vexmora_nav::NavQueryFilter;

/// The agent handle: the two navigation cells and the agent's id.
struct LuaAgent {
  Shared<ScriptNavAgents> agents;
  Shared<ScriptNavMesh> mesh;
  // Looked up on each use, so a handle may outlive its agent; the methods then change nothing and
  // the properties give their answers for a gone agent.
  AgentId id;
};

/// The obstacle handle: the two navigation cells and the obstacle's id.
struct LuaObstacle {
  Shared<ScriptNavMesh> mesh;
  Shared<ScriptNavAgents> agents;
  std::uint32_t id = 0;
};

namespace {

// Registry key of the agent metatable, by which `handle_of` tells this userdata from others. It is
// also the prefix of the names listed by `nav_handle_method_names`.
constexpr const char* kAgentMetatable = "vexmora_nav_agent_mt";
constexpr const char* kObstacleMetatable = "vexmora_nav_obstacle_mt";
// Numbers per polygon in the flat list of `nav.areas`, shown to scripts as `AREA_STRIDE`. It must
// equal the row length in `nav_areas`: polygon k, from 1, starts at (k - 1) * 11 + 1, so the third
// starts at 23.
constexpr lua_Integer kAreaStride = 11;
// Numbers per portal in the flat list of `nav.links`, shown as `LINK_STRIDE`; the second portal
// starts at 9.
constexpr lua_Integer kLinkStride = 8;

// Keys handed to `check_option_keys` before `read_agent_options` reads the table. A new option
// needs its entry here as well as its reading there.
constexpr std::array<std::string_view, 12> kAgentOptionNames = {
    "radius",   "speed",      "accel",  "arrive",      "slow",  "avoid",
    "priority", "separation", "repath", "giveUpAfter", "drive", "filter"};
// Keys of the nested `filter` table. `avoid` is a list of area names here, while the outer option
// of the same name is a switch.
constexpr std::array<std::string_view, 4> kFilterKeys = {"avoid", "cost", "canDrop", "canJump"};

// The record behind each state-changing `nav` function, fetched by `nav_cells`. The queries carry
// the smaller `QueryRecord`, which has just the mesh.
struct NavCells {
  Shared<ScriptNavMesh> mesh;
  Shared<ScriptNavAgents> agents;
  Shared<std::vector<RebakeRequest>> rebakes;
  Shared<NodeSnapshot> snapshot;
};

// ---- conversions ----

Vec3 nav_local(const NavMesh* mesh, const DVec3& world) {
  // Without a mesh there is no anchor to measure from, so the world position itself is narrowed to
  // float and serves as the local one. `nav_world` mirrors this, so a round trip must use the same
  // mesh pointer both ways.
  if (mesh) return vexmora_nav::to_local(*mesh, world);
  return Vec3(static_cast<float>(world.x), static_cast<float>(world.y), static_cast<float>(world.z));
}

DVec3 nav_world(const NavMesh* mesh, const Vec3& local) {
  if (mesh) return vexmora_nav::to_world(*mesh, local);
  return DVec3(local.x, local.y, local.z);
}

void push_dvec3(lua_State* L, const DVec3& v) { make_vec3(L, v.x, v.y, v.z); }

// Snapping reaches one agent height, but at least 0.1, so a mesh with a tiny or zero height still
// has some reach: 1.8 gives 1.8, 0.02 gives 0.1.
float snap_radius(const NavMesh& mesh) { return std::max(mesh.settings.agent_height, 0.1f); }

[[noreturn]] void raise_nav_error(lua_State* L, const std::string& text) {
  node::raise_lookup_error(L, text);
}

// An optional radius at `arg`: nil or nothing gives none; a number (or
// numeric text) its value; anything else the bad-argument error.
std::optional<double> nav_radius_arg(lua_State* L, int arg, const char* function) {
  if (lua_isnoneornil(L, arg)) return std::nullopt;
  if (!lua_isnumber(L, arg)) argument_error(L, arg, function, "number");
  return lua_tonumber(L, arg);
}

// For required numbers: unlike `nav_radius_arg`, nil or a missing argument is an error here.
// Numeric text passes, as `lua_isnumber` accepts it.
double nav_number_arg(lua_State* L, int arg, const char* function) {
  if (!lua_isnumber(L, arg)) argument_error(L, arg, function, "number");
  return lua_tonumber(L, arg);
}

// The snap radius a query searches within: the given one narrowed, or the
// mesh's own; nothing for a negative or NaN one, which finds no area.
std::optional<float> snap_distance(const NavMesh& mesh, const std::optional<double>& radius) {
  const float r = radius ? static_cast<float>(*radius) : snap_radius(mesh);
  // Written as a negated comparison because NaN fails every comparison and must be turned away
  // together with negatives. A radius of 0 is allowed.
  if (!(r >= 0.0f)) return std::nullopt;
  return r;
}

// ---- the queries ----

struct QueryRecord {
  Shared<ScriptNavMesh> mesh;
};

// Valid just inside functions pushed with a `QueryRecord`, as `install_nav_queries` does; the
// sampler and the changing functions carry other record types.
QueryRecord& query_record(lua_State* L) { return runtime::record_of<QueryRecord>(L); }

int nav_ready(lua_State* L) {
  lua_pushboolean(L, query_record(L).mesh->borrow()->mesh.has_value());
  return 1;
}

// What `nearest` and `onMesh` share: the snapped point in world space.
std::optional<DVec3> snap_query(lua_State* L, const char* function) {
  // Arguments are read before the cell is borrowed, so a bad-argument error is raised while no
  // borrow is held. The other queries keep this order too.
  const std::optional<DVec3> p = vec3_from_lua(L, 1);
  const std::optional<double> radius = nav_radius_arg(L, 2, function);
  auto cell = query_record(L).mesh->borrow();
  // No mesh and an argument that is not a vector are both ordinary empty answers rather than
  // errors.
  if (!cell->mesh || !p) return std::nullopt;
  const NavMesh& mesh = *cell->mesh;
  const std::optional<float> r = snap_distance(mesh, radius);
  if (!r) return std::nullopt;
  // Queries use a default filter, so the areas an agent avoids and the costs it was given have no
  // effect on them.
  const auto hit = vexmora_nav::nearest_poly(mesh, nav_local(&mesh, *p), *r, NavQueryFilter{});
  if (!hit) return std::nullopt;
  return nav_world(&mesh, hit->point);
}

// Answers the snapped point in world space, or nil when nothing lies within the radius.
int nav_nearest(lua_State* L) {
  if (const std::optional<DVec3> p = snap_query(L, "nav.nearest"))
    push_dvec3(L, *p);
  else
    lua_pushnil(L);
  return 1;
}

// True when a polygon is found within the radius, so a point beside or above the mesh still
// counts. A script wanting a stricter test passes a smaller radius.
int nav_on_mesh(lua_State* L) {
  lua_pushboolean(L, snap_query(L, "nav.onMesh").has_value());
  return 1;
}

int nav_region_query(lua_State* L) {
  const std::optional<DVec3> p = vec3_from_lua(L, 1);
  const std::optional<double> radius = nav_radius_arg(L, 2, "nav.regionOf");
  // Filled inside the borrow and pushed after it, so the cell is already released when Lua
  // allocates. The same split recurs in the queries below.
  std::optional<std::uint32_t> region;
  {
    auto cell = query_record(L).mesh->borrow();
    if (cell->mesh && p) {
      const NavMesh& mesh = *cell->mesh;
      if (const std::optional<float> r = snap_distance(mesh, radius))
        region = vexmora_nav::nav_region_of(mesh, nav_local(&mesh, *p), *r);
    }
  }
  if (region)
    lua_pushnumber(L, *region);
  else
    lua_pushnil(L);
  return 1;
}

// Both ends snap with the mesh's own radius. A missing mesh or an end that is not a vector gives
// false, the same as no way through.
int nav_reachable(lua_State* L) {
  const std::optional<DVec3> a = vec3_from_lua(L, 1), b = vec3_from_lua(L, 2);
  bool ok = false;
  {
    auto cell = query_record(L).mesh->borrow();
    if (cell->mesh && a && b) {
      const NavMesh& m = *cell->mesh;
      ok = vexmora_nav::nav_reachable(m, nav_local(&m, *a), nav_local(&m, *b), snap_radius(m),
                                      NavQueryFilter{});
    }
  }
  lua_pushboolean(L, ok);
  return 1;
}

// The route from a to b in world space: corners and whether it is complete.
// Two ends on one area give both snapped ends, even when they coincide.
struct WorldRoute {
  // The corners for scripts, as doubles in world space.
  std::vector<DVec3> corners;
  // The same corners in the mesh's floats, kept so that `nav_distance` measures without converting
  // back.
  std::vector<Vec3> local;
  bool complete = false;
};

// Shared by `nav_path` and `nav_distance`. Gives nothing when there is no mesh, an end is not a
// vector, an end does not snap or the search finds no path; a partial path is still returned, with
// `complete` false.
std::optional<WorldRoute> route_query(lua_State* L) {
  const std::optional<DVec3> a = vec3_from_lua(L, 1), b = vec3_from_lua(L, 2);
  auto cell = query_record(L).mesh->borrow();
  if (!cell->mesh || !a || !b) return std::nullopt;
  const NavMesh& m = *cell->mesh;
  const Vec3 la = nav_local(&m, *a), lb = nav_local(&m, *b);
  const float r = snap_radius(m);
  WorldRoute route;
  const auto sa = vexmora_nav::nearest_poly(m, la, r, NavQueryFilter{});
  // The second search is skipped once the first end has failed, since the route is lost anyway.
  const auto sb = sa ? vexmora_nav::nearest_poly(m, lb, r, NavQueryFilter{}) : std::nullopt;
  if (!sa || !sb) return std::nullopt;
  // Two ends on one polygon need no search: the straight segment between the snapped points is the
  // whole route.
  if (sa->poly == sb->poly) {
    route.local = {sa->point, sb->point};
    route.complete = true;
  } else {
    // The search receives the unsnapped ends with the same radius and filter, so it works from the
    // same inputs as the snapping above.
    auto path = vexmora_nav::find_nav_path(m, la, lb, r, NavQueryFilter{});
    if (!path) return std::nullopt;
    route.local = std::move(path->corners);
    route.complete = path->complete;
  }
  for (const Vec3& c : route.local) route.corners.push_back(nav_world(&m, c));
  return route;
}

// A partial route counts as no distance, because its length would stop short of the goal. Scripts
// that can use a partial route call `nav.path` and read its second result.
int nav_distance(lua_State* L) {
  const std::optional<WorldRoute> route = route_query(L);
  if (!route || !route->complete) {
    lua_pushnil(L);
    return 1;
  }
  float sum = 0.0f;
  // Starts at 1 to pair each corner with the one before it. Corners (0,0,0), (3,0,4) and (3,0,10)
  // give 5 + 6 = 11; coinciding ends give 0.
  for (std::size_t i = 1; i < route->local.size(); ++i)
    sum += glm::length(route->local[i] - route->local[i - 1]);
  lua_pushnumber(L, sum);
  return 1;
}

// Returns two values in every case: the corner list and whether it reaches the goal, or nil twice
// when there is no route.
int nav_path(lua_State* L) {
  const std::optional<WorldRoute> route = route_query(L);
  if (!route) {
    lua_pushnil(L);
    lua_pushnil(L);
    return 2;
  }
  lua_createtable(L, static_cast<int>(route->corners.size()), 0);
  for (std::size_t i = 0; i < route->corners.size(); ++i) {
    push_dvec3(L, route->corners[i]);
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  lua_pushboolean(L, route->complete);
  return 2;
}

// Gives the point where the walk from one end to the other is stopped. Nil covers a clear way as
// well as no mesh or an argument that is not a vector, so nil alone does not prove a clear way.
int nav_raycast(lua_State* L) {
  const std::optional<DVec3> from = vec3_from_lua(L, 1), to = vec3_from_lua(L, 2);
  std::optional<DVec3> stop;
  {
    auto cell = query_record(L).mesh->borrow();
    if (cell->mesh && from && to) {
      const NavMesh& m = *cell->mesh;
      const auto hit = vexmora_nav::nav_raycast(m, nav_local(&m, *from), nav_local(&m, *to), snap_radius(m),
                                                NavQueryFilter{});
      if (hit.blocked) stop = nav_world(&m, hit.point);
    }
  }
  if (stop)
    push_dvec3(L, *stop);
  else
    lua_pushnil(L);
  return 1;
}

// The square `near` (when a vector) and `radius` (default 10) select.
std::optional<vexmora_nav::NavSquare> sample_square(const NavMesh& m, const std::optional<DVec3>& near,
                                                    const std::optional<double>& radius) {
  // Without a centre there is no square, and a given radius is then ignored.
  if (!near) return std::nullopt;
  // The sign of the radius is dropped, so -10 selects the same square as 10.
  return vexmora_nav::NavSquare{nav_local(&m, *near), static_cast<float>(std::fabs(radius ? *radius : 10.0))};
}

// The two random values come from the script and nothing is drawn here, so repeatable points are a
// matter of what the caller passes.
int nav_random(lua_State* L) {
  const double u = nav_number_arg(L, 1, "nav.random");
  const double v = nav_number_arg(L, 2, "nav.random");
  const std::optional<DVec3> near = vec3_from_lua(L, 3);
  const std::optional<double> radius = nav_radius_arg(L, 4, "nav.random");
  std::optional<DVec3> point;
  {
    auto cell = query_record(L).mesh->borrow();
    if (cell->mesh) {
      const NavMesh& m = *cell->mesh;
      if (auto p = vexmora_nav::random_nav_point(m, sample_square(m, near, radius), static_cast<float>(u),
                                                 static_cast<float>(v), NavQueryFilter{}))
        point = nav_world(&m, *p);
    }
  }
  if (point)
    push_dvec3(L, *point);
  else
    lua_pushnil(L);
  return 1;
}

// Carried by the `point` function of one sampler table. The sampler is const and shared, so
// drawing points cannot alter it.
struct SamplerRecord {
  Shared<ScriptNavMesh> mesh;
  std::shared_ptr<const vexmora_nav::NavSampler> sampler;
};

int sampler_point(lua_State* L) {
  // Numbering starts at 2 because the method is called with a colon, which puts the sampler table
  // at 1.
  const double u = nav_number_arg(L, 2, "sampler:point");
  const double v = nav_number_arg(L, 3, "sampler:point");
  auto& rec = runtime::record_of<SamplerRecord>(L);
  std::optional<DVec3> point;
  {
    auto cell = rec.mesh->borrow();
    // The mesh is needed for its conversion to world space, so a sampler answers nil while no mesh
    // is set.
    if (cell->mesh) {
      if (auto p = vexmora_nav::sample_point(*rec.sampler, static_cast<float>(u), static_cast<float>(v)))
        point = nav_world(&*cell->mesh, *p);
    }
  }
  if (point)
    push_dvec3(L, *point);
  else
    lua_pushnil(L);
  return 1;
}

// Prepares the square once, so that repeated draws through `point` skip that work. Gives nil when
// there is no mesh.
int nav_sampler(lua_State* L) {
  const std::optional<DVec3> near = vec3_from_lua(L, 1);
  const std::optional<double> radius = nav_radius_arg(L, 2, "nav.sampler");
  auto& rec = query_record(L);
  std::shared_ptr<const vexmora_nav::NavSampler> sampler;
  {
    auto cell = rec.mesh->borrow();
    if (cell->mesh)
      sampler = std::make_shared<const vexmora_nav::NavSampler>(
          vexmora_nav::nav_sampler(*cell->mesh, sample_square(*cell->mesh, near, radius)));
  }
  if (!sampler) {
    lua_pushnil(L);
    return 1;
  }
  lua_createtable(L, 0, 2);
  // Read before the sampler is moved into the function's record below; after the move the pointer
  // is empty.
  lua_pushnumber(L, static_cast<double>(sampler->rects.size()));
  lua_setfield(L, -2, "count");
  runtime::push_script_function(L, SamplerRecord{rec.mesh, std::move(sampler)}, sampler_point);
  lua_setfield(L, -2, "point");
  return 1;
}

// Copies the ten numbers out under the borrow, then builds the table from them. Nil means there is
// no mesh.
int nav_settings(lua_State* L) {
  std::array<double, 10> values{};
  bool have = false;
  {
    auto cell = query_record(L).mesh->borrow();
    if (cell->mesh) {
      const NavMesh& m = *cell->mesh;
      const auto& s = m.settings;
      // The order here pairs by position with `kKeys` below. Adding a value means changing both
      // lists and the array's size together.
      values = {s.agent_radius,    s.agent_height,    s.max_slope,
                s.step_height,     s.cell_size,       s.max_drop,
                s.max_jump,        s.min_region_area, static_cast<double>(m.polys.size()),
                // Summed once per mesh copy and kept with it until the polygons change.
                m.coverage().total_area};
      have = true;
    }
  }
  if (!have) {
    lua_pushnil(L);
    return 1;
  }
  static constexpr const char* kKeys[] = {"radius",  "height",  "maxSlope",      "stepHeight", "cellSize",
                                          "maxDrop", "maxJump", "minRegionArea", "areaCount",  "area"};
  lua_createtable(L, 0, 10);
  for (std::size_t i = 0; i < values.size(); ++i) {
    lua_pushnumber(L, values[i]);
    lua_setfield(L, -2, kKeys[i]);
  }
  return 1;
}

// Pushes a flat list of numbers and their group count.
int push_flat_list(lua_State* L, const std::vector<double>& values, std::size_t count) {
  // The second result counts groups, not numbers: two polygons from `nav_areas` give 22 numbers
  // and a count of 2. The return value of 2 is the number of Lua results, for the caller to pass
  // on.
  lua_createtable(L, static_cast<int>(values.size()), 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    lua_pushnumber(L, values[i]);
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  lua_pushnumber(L, static_cast<double>(count));
  return 2;
}

// No mesh gives nil and 0, while a mesh without polygons gives an empty list and 0, so scripts can
// tell the two apart.
int nav_areas(lua_State* L) {
  std::vector<double> values;
  std::size_t count = 0;
  bool have = false;
  {
    auto cell = query_record(L).mesh->borrow();
    if (cell->mesh) {
      have = true;
      const NavMesh& m = *cell->mesh;
      const DVec3 o = m.anchor;
      count = m.polys.size();
      values.reserve(count * kAreaStride);
      for (const auto& p : m.polys) {
        // The row scripts index by offset: both x/z corners first, then the height range, the
        // region, the centre and the ground type. The anchor is added in double, which keeps
        // precision far from the origin. The ground type is raised by one to index the list from
        // `nav.ground`; the region number stays as it is.
        const double row[kAreaStride] = {p.min_x + o.x,    p.min_z + o.z,       p.max_x + o.x,
                                         p.max_z + o.z,    p.min_y + o.y,       p.max_y + o.y,
                                         double(p.region), p.center.x + o.x,    p.center.y + o.y,
                                         p.center.z + o.z, double(p.area) + 1.0};
        values.insert(values.end(), std::begin(row), std::end(row));
      }
    }
  }
  if (!have) {
    lua_pushnil(L);
    lua_pushnumber(L, 0);
    return 2;
  }
  return push_flat_list(L, values, count);
}

// Walks the portals polygon by polygon, so a portal appears once for each polygon that stores it.
// Without a mesh the answer is nil and 0.
int nav_links(lua_State* L) {
  std::vector<double> values;
  std::size_t count = 0;
  bool have = false;
  {
    auto cell = query_record(L).mesh->borrow();
    if (cell->mesh) {
      have = true;
      const NavMesh& m = *cell->mesh;
      const DVec3 o = m.anchor;
      for (std::size_t a = 0; a < m.portals.size(); ++a) {
        for (const auto& q : m.portals[a]) {
          // Both polygon numbers are raised by one to match the order of `nav.areas` in Lua:
          // polygon 0 leading to neighbour 4 is written as 1 and 5. The two edge ends follow in
          // world space.
          const double row[kLinkStride] = {
              double(a + 1),  double(q.neighbour) + 1.0, q.left.x + o.x,  q.left.y + o.y,
              q.left.z + o.z, q.right.x + o.x,           q.right.y + o.y, q.right.z + o.z};
          values.insert(values.end(), std::begin(row), std::end(row));
          ++count;
        }
      }
    }
  }
  if (!have) {
    lua_pushnil(L);
    lua_pushnumber(L, 0);
    return 2;
  }
  return push_flat_list(L, values, count);
}

int nav_ground(lua_State* L) {
  std::optional<std::vector<vexmora_nav::NavAreaType>> areas;
  {
    auto cell = query_record(L).mesh->borrow();
    // The area types are copied, names included, so that the tables can be built after the borrow
    // has ended.
    if (cell->mesh) areas = cell->mesh->areas;
  }
  if (!areas) {
    lua_pushnil(L);
    return 1;
  }
  lua_createtable(L, static_cast<int>(areas->size()), 0);
  for (std::size_t i = 0; i < areas->size(); ++i) {
    lua_createtable(L, 0, 2);
    lua_pushlstring(L, (*areas)[i].name.data(), (*areas)[i].name.size());
    lua_setfield(L, -2, "name");
    lua_pushnumber(L, (*areas)[i].cost);
    lua_setfield(L, -2, "cost");
    // Position i + 1 is the number that `nav.areas` and `nav.offLinks` report as the ground type.
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

// Names the kinds as the filter bits in `resolve_agent_filter` count them: kind 1 is bit 1, kind 2
// is bit 2. Any other value reads as placed.
const char* link_kind_name(std::uint8_t kind) {
  switch (kind) {
    case 1:
      return "drop";
    case 2:
      return "jump";
    default:
      return "placed";
  }
}

int nav_off_links(lua_State* L) {
  std::optional<std::vector<vexmora_nav::OffMeshLink>> links;
  DVec3 anchor{};
  {
    auto cell = query_record(L).mesh->borrow();
    if (cell->mesh) {
      // Links and anchor are copied under one borrow, so the local ends below are converted with
      // the anchor they belong to.
      links = cell->mesh->links;
      anchor = cell->mesh->anchor;
    }
  }
  if (!links) {
    lua_pushnil(L);
    return 1;
  }
  lua_createtable(L, static_cast<int>(links->size()), 0);
  for (std::size_t i = 0; i < links->size(); ++i) {
    const auto& l = (*links)[i];
    const auto kind = static_cast<std::uint8_t>(l.kind);
    lua_createtable(L, 0, 11);
    lua_pushnumber(L, l.id);
    lua_setfield(L, -2, "id");
    lua_pushlstring(L, l.name.data(), l.name.size());
    lua_setfield(L, -2, "name");
    push_dvec3(L, DVec3(l.from.x + anchor.x, l.from.y + anchor.y, l.from.z + anchor.z));
    lua_setfield(L, -2, "from");
    push_dvec3(L, DVec3(l.to.x + anchor.x, l.to.y + anchor.y, l.to.z + anchor.z));
    lua_setfield(L, -2, "to");
    lua_pushboolean(L, l.bidirectional);
    lua_setfield(L, -2, "bidirectional");
    lua_pushnumber(L, l.cost);
    lua_setfield(L, -2, "cost");
    lua_pushnumber(L, l.duration);
    lua_setfield(L, -2, "duration");
    lua_pushboolean(L, l.enabled);
    lua_setfield(L, -2, "enabled");
    // Raised by one so that it indexes the list from `nav.ground`.
    lua_pushnumber(L, double(l.area) + 1.0);
    lua_setfield(L, -2, "ground");
    lua_pushstring(L, link_kind_name(kind));
    lua_setfield(L, -2, "kind");
    // Drops and jumps are the generated kinds; this test must agree with `link_kind_name`.
    lua_pushboolean(L, kind == 1 || kind == 2);
    lua_setfield(L, -2, "generated");
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

// ---- agent options ----

float non_negative(double v) { return v >= 0.0 ? static_cast<float>(v) : 0.0f; }

// The options of `nav.agent` and `agent:set`, read from the table before
// any cell is touched (raw reads: no script code runs while reading).
struct AgentOptionRead {
  // An empty slot means the key was not given, which lets `agent:set` leave that value as it was.
  std::array<std::optional<double>, 9> numbers;  // radius .. giveUpAfter, in the params' order
  std::optional<bool> avoid;
  std::optional<std::string> drive;
  // Set when `filter` is a table, even one whose keys were refused; `filter_error` then holds the
  // reason.
  bool filter_given = false;
  std::optional<std::string> filter_error;
  std::optional<std::vector<std::string>> avoid_areas;
  std::optional<std::vector<std::pair<std::string, float>>> area_costs;
  std::optional<bool> can_drop;
  std::optional<bool> can_jump;
};

void push_raw_field(lua_State* L, int table, const char* key) {
  // The key is pushed before the table is used, so `table` must be an absolute index. A relative
  // -1 would point at the key itself.
  lua_pushstring(L, key);
  lua_rawget(L, table);
}

void read_agent_filter(lua_State* L, int table, std::string_view call, AgentOptionRead& out) {
  out.filter_given = true;
  // A refused key ends the reading at once, so none of the filter's values are taken.
  if (auto error = check_option_keys(L, table, call, kFilterKeys)) {
    out.filter_error = std::move(error);
    return;
  }
  push_raw_field(L, table, "avoid");
  if (lua_istable(L, -1)) {
    std::vector<std::string> names;
    // Takes the list part of the table and skips entries that are not strings. An empty list is
    // still stored, which is how a script clears earlier names.
    const int n = static_cast<int>(lua_objlen(L, -1));
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L, -1, i);
      if (lua_type(L, -1) == LUA_TSTRING) {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        names.emplace_back(s, len);
      }
      lua_pop(L, 1);
    }
    out.avoid_areas = std::move(names);
  }
  lua_pop(L, 1);
  push_raw_field(L, table, "cost");
  if (lua_istable(L, -1)) {
    std::vector<std::pair<std::string, float>> costs;
    const int t = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, t) != 0) {
      // The key's type is tested before `lua_tolstring`, which would turn a numeric key into a
      // string in place and upset `lua_next`.
      if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TNUMBER) {
        std::size_t len = 0;
        const char* s = lua_tolstring(L, -2, &len);
        costs.emplace_back(std::string(s, len), static_cast<float>(lua_tonumber(L, -1)));
      }
      // Drops the value and leaves the key, from which `lua_next` continues.
      lua_pop(L, 1);
    }
    // `lua_next` has no fixed order, while names that differ just in case hit the same area and
    // the last one applied wins. Sorting settles it: of "Mud" and "mud", the second sorts later
    // and takes effect.
    std::stable_sort(costs.begin(), costs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out.area_costs = std::move(costs);
  }
  lua_pop(L, 1);
  for (auto [key, slot] : {std::pair{"canDrop", &out.can_drop}, std::pair{"canJump", &out.can_jump}}) {
    push_raw_field(L, table, key);
    // Follows Lua's truth rules, so false switches the kind off while 0 and the empty string count
    // as true. A missing key leaves the slot empty.
    if (!lua_isnil(L, -1)) *slot = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
  }
}

// Reads the options at `table` (already checked); the filter's key check
// is kept as `filter_error` for the caller to raise at its point.
AgentOptionRead read_agent_options(lua_State* L, int table, std::string_view call) {
  AgentOptionRead out;
  static constexpr const char* kNumberKeys[9] = {"radius",   "speed",      "accel",  "arrive",     "slow",
                                                 "priority", "separation", "repath", "giveUpAfter"};
  for (int i = 0; i < 9; ++i) {
    push_raw_field(L, table, kNumberKeys[i]);
    // Numeric text counts as a number; a value of any other type is passed over without an error,
    // as if the key were absent.
    if (lua_type(L, -1) == LUA_TNUMBER || (lua_type(L, -1) == LUA_TSTRING && lua_isnumber(L, -1)))
      out.numbers[i] = lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  push_raw_field(L, table, "avoid");
  if (!lua_isnil(L, -1)) out.avoid = lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  push_raw_field(L, table, "drive");
  if (lua_type(L, -1) == LUA_TSTRING) {
    std::size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    out.drive = std::string(s, len);
  }
  lua_pop(L, 1);
  push_raw_field(L, table, "filter");
  // The table is on top of the stack, so `lua_gettop` gives the absolute index that
  // `push_raw_field` needs. A `filter` that is not a table is ignored.
  if (lua_istable(L, -1)) read_agent_filter(L, lua_gettop(L), call, out);
  lua_pop(L, 1);
  return out;
}

// Applies the numbers and `avoid` to `p`, with their bounds.
void apply_agent_numbers(const AgentOptionRead& o, NavAgentParams& p) {
  // Must keep the order of `kNumberKeys` in `read_agent_options`, since the two are matched by
  // index alone. Index 5 is the priority and index 6 the separation, which the loop treats apart.
  float* fields[9] = {&p.radius,   &p.speed,      &p.accel,  &p.arrive,       &p.slow,
                      &p.priority, &p.separation, &p.repath, &p.give_up_after};
  for (int i = 0; i < 9; ++i) {
    if (!o.numbers[i]) continue;
    const double v = *o.numbers[i];
    // The priority is the one number that may be negative. Separation is held between 0 and 4, so
    // 7 becomes 4 and -1 becomes 0; the rest have just the lower bound of 0.
    if (i == 5)
      *fields[i] = static_cast<float>(v);
    else if (i == 6)
      *fields[i] = v >= 0.0 ? static_cast<float>(std::min(v, 4.0)) : 0.0f;
    else
      *fields[i] = non_negative(v);
  }
  if (o.avoid) p.avoid = *o.avoid;
}

void apply_agent_filter(const AgentOptionRead& o, AgentBinding& b) {
  // Each given part replaces the old one whole: a new `avoid` list is not merged with the names
  // set before. Parts not given stay.
  if (o.avoid_areas) b.avoid_areas = *o.avoid_areas;
  if (o.area_costs) b.area_costs = *o.area_costs;
  if (o.can_drop) b.can_drop = *o.can_drop;
  if (o.can_jump) b.can_jump = *o.can_jump;
}

// Case is ignored and the first match wins. An unknown name gives nothing, and the filter then
// passes over it.
std::optional<std::size_t> area_index(const NavMesh& mesh, std::string_view name) {
  for (std::size_t i = 0; i < mesh.areas.size(); ++i)
    if (vexmora_core::text::ascii_equal_ignore_case(mesh.areas[i].name, name)) return i;
  return std::nullopt;
}

// The binding keeps area names rather than indices because a new mesh may number its areas
// differently; this turns them into indices for the mesh at hand. Without a mesh just the link
// kinds are set.
NavQueryFilter resolve_agent_filter(const AgentBinding& b, const NavMesh* mesh) {
  NavQueryFilter f;
  if (mesh) {
    for (const std::string& name : b.avoid_areas)
      if (auto i = area_index(*mesh, name); i && *i < 32) f.include_mask &= ~(std::uint32_t{1} << *i);
    for (const auto& [name, cost] : b.area_costs)
      if (auto i = area_index(*mesh, name); i && *i < 32) f.costs[*i] = cost >= 0.0f ? cost : 0.0f;
  }
  // Clears the bit worth 2, which is 1 shifted by the drop kind; the next line clears the bit
  // worth 4 for jumps.
  if (!b.can_drop) f.link_kinds &= static_cast<std::uint8_t>(~2u);
  if (!b.can_jump) f.link_kinds &= static_cast<std::uint8_t>(~4u);
  return f;
}

// An agent counts as alive when both its crowd slot and its binding exist, so `agent_property` may
// call `bindings.at` after this test.
bool slot_alive(const ScriptNavAgents& nav, const AgentId& id) {
  return nav.agents.get(id) != nullptr && !nav.bindings.empty() && nav.bindings.contains(id);
}

// ---- the agent handle ----

template <class T>
T* handle_of(lua_State* L, int index, const char* metatable) {
  // `lua_getmetatable` pushes nothing when it returns 0, so leaving here keeps the stack level.
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return nullptr;
  lua_getfield(L, LUA_REGISTRYINDEX, metatable);
  // Comparing the userdata's metatable with the registered one must come before the cast below:
  // userdata of another kind has a different layout behind the pointer.
  const bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same ? static_cast<T*>(lua_touserdata(L, index)) : nullptr;
}

LuaAgent& agent_self(lua_State* L, const char* member) {
  auto* a = handle_of<LuaAgent>(L, 1, kAgentMetatable);
  if (!a) argument_error(L, 1, std::string("LuaAgent.") + member, "LuaAgent");
  return *a;
}

const char* agent_state_name(NavAgentState s) {
  switch (s) {
    case NavAgentState::Moving:
      return "moving";
    case NavAgentState::Arrived:
      return "arrived";
    case NavAgentState::Blocked:
      return "blocked";
    case NavAgentState::Crossing:
      return "crossing";
    default:
      // `Idle` and any state without a case of its own read as idle. A gone agent never gets here,
      // as `agent_property` answers "gone" itself.
      return "idle";
  }
}

// Just records the goal in world space; the path request follows when `step_nav_agents` passes it
// to `move_to`. For a gone agent the call does nothing.
int agent_move_to(lua_State* L) {
  LuaAgent& a = agent_self(L, "moveTo");
  const std::optional<DVec3> p = vec3_from_lua(L, 2);
  if (!p) raise_nav_error(L, "agent:moveTo takes a vec3 (or anything with x/y/z)");
  auto nav = a.agents->borrow_mut();
  if (auto it = nav->bindings.find(a.id); it != nav->bindings.end()) it->second.goal = *p;
  return 0;
}

int agent_stop(lua_State* L) {
  LuaAgent& a = agent_self(L, "stop");
  auto nav = a.agents->borrow_mut();
  // The goal and the crowd's target are both cleared: with the goal left in place the next step
  // would order the move again.
  if (auto it = nav->bindings.find(a.id); it != nav->bindings.end()) it->second.goal.reset();
  nav->agents.clear_target(a.id);
  return 0;
}

// Places the agent at once and leaves the node to the next step. The old goal is dropped, but a
// `moveTo` made after the teleport still holds, as the step takes goals after teleports.
int agent_teleport(lua_State* L) {
  LuaAgent& a = agent_self(L, "teleport");
  const std::optional<DVec3> p = vec3_from_lua(L, 2);
  if (!p) raise_nav_error(L, "agent:teleport takes a vec3");
  auto mesh = a.mesh->borrow();
  auto nav = a.agents->borrow_mut();
  if (auto it = nav->bindings.find(a.id); it != nav->bindings.end()) {
    it->second.position = *p;
    it->second.goal.reset();
    // Tells the next step to move the node to the agent. Without it the step would read the node's
    // old position and pull the agent back.
    it->second.pending_teleport = *p;
  }
  if (NavAgent* s = nav->agents.get(a.id)) {
    s->pos = nav_local(mesh->mesh ? &*mesh->mesh : nullptr, *p);
    s->vel = Vec3(0.0f);
    // The old path, link crossing and target were made for the old place, so all of them go and
    // the agent starts idle.
    s->traversal.direction = vexmora_nav::kNotOnLink;
    s->corners.clear();
    s->crossings.clear();
    s->target.reset();
    s->needs_path = false;
    s->state = NavAgentState::Idle;
  }
  return 0;
}

int agent_set(lua_State* L) {
  LuaAgent& a = agent_self(L, "set");
  if (!lua_istable(L, 2)) argument_error(L, 2, "LuaAgent.set", "table");
  // Keys are checked and options read before any borrow, so a misspelt key leaves the agent
  // untouched.
  if (auto error = check_option_keys(L, 2, "agent:set", kAgentOptionNames)) raise_nav_error(L, *error);
  const AgentOptionRead o = read_agent_options(L, 2, "agent:set");
  // A gone agent only has its keys checked; the filter's own keys are
  // checked for a live one, after its numbers have taken effect.
  bool refused = false;
  {
    auto mesh = a.mesh->borrow();
    auto nav = a.agents->borrow_mut();
    // Takes effect even when the filter is refused further down, so a call that ends in an error
    // may still have changed the numbers.
    if (NavAgent* s = nav->agents.get(a.id)) apply_agent_numbers(o, s->params);
    auto it = nav->bindings.find(a.id);
    if (it != nav->bindings.end()) {
      refused = o.filter_error.has_value();
      if (!refused) {
        apply_agent_filter(o, it->second);
        if (o.drive) it->second.drive_mode = parse_drive_mode(*o.drive);
      }
    }
    // The binding holds names and switches; the sync turns them into the filter that the crowd
    // reads. It refreshes the other agents as well.
    if (o.filter_given && !o.filter_error) nav_agent_params_sync(*nav, mesh->mesh ? &*mesh->mesh : nullptr);
  }
  // Raised once the block has ended, so both borrows are released before control leaves the
  // function.
  if (refused) raise_nav_error(L, *o.filter_error);
  return 0;
}

// Gives the remaining corners in world space, and an empty list for a gone agent or one without a
// path.
int agent_corners(lua_State* L) {
  LuaAgent& a = agent_self(L, "corners");
  std::vector<DVec3> corners;
  {
    auto mesh = a.mesh->borrow();
    auto nav = a.agents->borrow();
    if (const NavAgent* s = nav->agents.get(a.id))
      for (const Vec3& c : s->corners) corners.push_back(nav_world(mesh->mesh ? &*mesh->mesh : nullptr, c));
  }
  lua_createtable(L, static_cast<int>(corners.size()), 0);
  for (std::size_t i = 0; i < corners.size(); ++i) {
    push_dvec3(L, corners[i]);
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

// The binding goes together with the crowd slot, since `step_nav_agents` walks the bindings. The
// handle stays usable and its `state` then reads "gone".
int agent_destroy(lua_State* L) {
  LuaAgent& a = agent_self(L, "destroy");
  auto nav = a.agents->borrow_mut();
  nav->agents.remove(a.id);
  nav->bindings.erase(a.id);
  return 0;
}

// What a property read answers, gathered under the borrows and pushed after.
struct AgentAnswer {
  // Picks which of the fields below holds the answer; `nil` stays when a property has nothing to
  // tell.
  enum class Kind { nil, boolean, number, text, vec } kind = Kind::nil;
  bool flag = false;
  double number = 0.0;
  std::string text;
  DVec3 vec{};
};

// Gathers a property into plain values, so `agent_index` pushes it with the borrows released. For
// a gone agent the switches are false, `remaining` and `speed` are 0, and `pos`, `target` and the
// link properties are nil.
AgentAnswer agent_property(const LuaAgent& a, std::string_view key, bool& known) {
  using K = AgentAnswer::Kind;
  known = true;
  AgentAnswer r;
  auto mesh_cell = a.mesh->borrow();
  auto nav = a.agents->borrow();
  const NavMesh* mesh = mesh_cell->mesh ? &*mesh_cell->mesh : nullptr;
  const bool alive = slot_alive(*nav, a.id);
  const NavAgent* s = alive ? nav->agents.get(a.id) : nullptr;
  const AgentBinding* b = alive ? &nav->bindings.at(a.id) : nullptr;
  auto boolean = [&](bool v) {
    r.kind = K::boolean;
    r.flag = v;
  };
  if (key == "state") {
    r.kind = K::text;
    r.text = s ? agent_state_name(s->state) : "gone";
  } else if (key == "moving") {
    boolean(s && (s->state == NavAgentState::Moving || s->state == NavAgentState::Crossing));
  } else if (key == "arrived") {
    boolean(s && s->state == NavAgentState::Arrived);
  } else if (key == "blocked") {
    boolean(s && s->state == NavAgentState::Blocked);
  } else if (key == "offMesh") {
    boolean(s && s->off_mesh);
  } else if (key == "complete") {
    boolean(s && s->complete);
  } else if (key == "alive") {
    boolean(alive);
  } else if (key == "remaining") {
    r.kind = K::number;
    if (s) {
      // Adds the leg from the agent to its first corner, then each leg after it. From (0,0,0) with
      // corners (0,0,3) and (4,0,3) the result is 3 + 4 = 7.
      float sum = 0.0f;
      Vec3 prev = s->pos;
      for (const Vec3& c : s->corners) {
        sum += glm::length(c - prev);
        prev = c;
      }
      r.number = sum;
    }
  } else if (key == "velocity") {
    r.kind = K::vec;
    if (s) r.vec = DVec3(s->vel.x, s->vel.y, s->vel.z);
  } else if (key == "speed") {
    r.kind = K::number;
    // Horizontal speed: the vertical part is left out, so a velocity of (3, 5, 4) gives 5.
    if (s) r.number = std::sqrt(s->vel.x * s->vel.x + s->vel.z * s->vel.z);
  } else if (key == "pos") {
    r.kind = K::vec;
    // The world position from the binding, refreshed by each step and by `teleport`. It needs no
    // mesh for conversion.
    if (b) r.vec = b->position;
  } else if (key == "target") {
    if (b && b->goal) {
      r.kind = K::vec;
      r.vec = *b->goal;
    }
  } else if (key == "link" || key == "linkProgress" || key == "linkKind") {
    // All three are nil unless the agent is crossing a link at this moment.
    if (s && s->on_link()) {
      if (key == "linkProgress") {
        r.kind = K::number;
        r.number = s->traversal.progress;
      } else if (key == "linkKind") {
        r.kind = K::text;
        r.text = link_kind_name(s->traversal.kind);
      } else if (mesh) {
        // Links are matched by id, not by position in the list. If the mesh no longer has that id,
        // the answer stays nil.
        for (const auto& l : mesh->links) {
          if (l.id != s->traversal.link) continue;
          r.kind = K::text;
          r.text = l.name;
          break;
        }
      }
    }
  } else {
    known = false;
  }
  return r;
}

// The agent's methods; its other members are read by `agent_property`. The
// description lists its methods from this table.
constexpr std::pair<std::string_view, lua_CFunction> kAgentMethods[] = {
    {"moveTo", agent_move_to}, {"stop", agent_stop},       {"teleport", agent_teleport},
    {"set", agent_set},        {"corners", agent_corners}, {"destroy", agent_destroy}};

// Methods are looked up first and properties after them, so a property sharing a method's name
// would never be reached. Unknown names and keys that are not strings give nil.
int agent_index(lua_State* L) {
  auto* a = handle_of<LuaAgent>(L, 1, kAgentMetatable);
  if (!a) argument_error(L, 1, "LuaAgent.__index", "LuaAgent");
  if (lua_type(L, 2) != LUA_TSTRING) {
    lua_pushnil(L);
    return 1;
  }
  std::size_t len = 0;
  const char* k = lua_tolstring(L, 2, &len);
  const std::string_view key(k, len);
  for (const auto& [name, fn] : kAgentMethods) {
    if (name != key) continue;
    lua_pushcfunction(L, fn);
    return 1;
  }
  bool known = false;
  AgentAnswer r = agent_property(*a, key, known);
  using K = AgentAnswer::Kind;
  switch (r.kind) {
    case K::nil:
      lua_pushnil(L);
      break;
    case K::boolean:
      lua_pushboolean(L, r.flag);
      break;
    case K::number:
      lua_pushnumber(L, r.number);
      break;
    case K::text:
      lua_pushlstring(L, r.text.data(), r.text.size());
      break;
    case K::vec:
      push_dvec3(L, r.vec);
      break;
  }
  return 1;
}

template <class T>
int drop_handle(lua_State* L) {
  // Runs the destructor alone, which gives up the handle's shares of the cells. The memory belongs
  // to Lua, which frees it after `__gc`.
  static_cast<T*>(lua_touserdata(L, 1))->~T();
  return 0;
}

// The handle metatable, made on first use.
void push_handle_metatable(lua_State* L, const char* name, lua_CFunction index, lua_CFunction gc) {
  // Leaves exactly one value on the stack on both paths: the registered table or the new one.
  lua_getfield(L, LUA_REGISTRYINDEX, name);
  if (lua_istable(L, -1)) return;
  lua_pop(L, 1);
  lua_createtable(L, 0, 3);
  lua_pushcfunction(L, index);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, gc);
  lua_setfield(L, -2, "__gc");
  // A `__metatable` of false makes `getmetatable` return false and `setmetatable` fail, so scripts
  // cannot reach `__gc` or swap the table that `handle_of` relies on.
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  // A second reference is needed because `lua_setfield` pops the one it stores.
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, name);
}

void push_agent_handle(lua_State* L, LuaAgent agent) {
  void* mem = lua_newuserdata(L, sizeof(LuaAgent));
  // The object is built before the metatable is attached, so `__gc` cannot run on raw memory.
  new (mem) LuaAgent(std::move(agent));
  push_handle_metatable(L, kAgentMetatable, agent_index, drop_handle<LuaAgent>);
  lua_setmetatable(L, -2);
}

// ---- the obstacle handle ----

LuaObstacle& obstacle_self(lua_State* L, const char* member) {
  auto* o = handle_of<LuaObstacle>(L, 1, kObstacleMetatable);
  if (!o) argument_error(L, 1, std::string("LuaObstacle.") + member, "LuaObstacle");
  return *o;
}

int obstacle_remove(lua_State* L) {
  LuaObstacle& o = obstacle_self(L, "remove");
  bool removed = false;
  {
    auto cell = o.mesh->borrow_mut();
    if (cell->mesh) removed = cell->mesh->remove_obstacle(o.id);
  }
  // Raised just for a real removal, and after the mesh borrow has ended. Removing the same
  // obstacle again answers false and leaves the revision alone.
  if (removed) o.agents->borrow_mut()->agents.revision += 1;
  lua_pushboolean(L, removed);
  return 1;
}

// The obstacle's methods, as `kAgentMethods` for the agent.
constexpr std::pair<std::string_view, lua_CFunction> kObstacleMethods[] = {{"remove", obstacle_remove}};

int obstacle_index(lua_State* L) {
  auto* o = handle_of<LuaObstacle>(L, 1, kObstacleMetatable);
  if (!o) argument_error(L, 1, "LuaObstacle.__index", "LuaObstacle");
  if (lua_type(L, 2) != LUA_TSTRING) {
    lua_pushnil(L);
    return 1;
  }
  const std::string_view key = lua_tostring(L, 2);
  for (const auto& [name, fn] : kObstacleMethods) {
    if (name != key) continue;
    lua_pushcfunction(L, fn);
    return 1;
  }
  if (key == "id") {
    // The id comes from the handle itself, so it is still answered after the obstacle has gone.
    lua_pushnumber(L, static_cast<double>(o->id));
    return 1;
  }
  if (key != "active" && key != "size" && key != "position") {
    lua_pushnil(L);
    return 1;
  }
  // A copy of the box, taken so that the answer is built after the borrow. It stays empty when the
  // mesh is gone or no longer holds the id: `active` is then false, `size` and `position` nil.
  std::optional<vexmora_nav::NavObstacle> box;
  DVec3 anchor{};
  {
    auto cell = o->mesh->borrow();
    if (cell->mesh) {
      anchor = cell->mesh->anchor;
      for (const auto& ob : cell->mesh->obstacles)
        if (ob.id == o->id) {
          box = ob;
          break;
        }
    }
  }
  if (key == "active") {
    lua_pushboolean(L, box.has_value());
  } else if (!box) {
    lua_pushnil(L);
  } else if (key == "size") {
    // The size is a plain difference and needs no anchor, while the centre below does. With x from
    // 2 to 6 and an anchor at 100, the size is 4 and the position 104.
    make_vec3(L, box->max_x - box->min_x, box->max_y - box->min_y, box->max_z - box->min_z);
  } else {
    make_vec3(L, anchor.x + (box->min_x + box->max_x) / 2.0f, anchor.y + (box->min_y + box->max_y) / 2.0f,
              anchor.z + (box->min_z + box->max_z) / 2.0f);
  }
  return 1;
}

void push_obstacle_handle(lua_State* L, LuaObstacle obstacle) {
  void* mem = lua_newuserdata(L, sizeof(LuaObstacle));
  new (mem) LuaObstacle(std::move(obstacle));
  push_handle_metatable(L, kObstacleMetatable, obstacle_index, drop_handle<LuaObstacle>);
  lua_setmetatable(L, -2);
}

// ---- the changing members ----

NavCells& nav_cells(lua_State* L) { return runtime::record_of<NavCells>(L); }

// Only queues the box; nothing is measured during the call, and no mesh needs to exist yet.
int nav_rebake(lua_State* L) {
  const std::optional<DVec3> centre = vec3_from_lua(L, 1), size = vec3_from_lua(L, 2);
  if (!centre || !size)
    raise_nav_error(
        L,
        "nav.rebake(centre, size) takes two vec3s \xE2\x80\x94 the middle of the box to re-measure "
        "and how big it is");
  nav_cells(L).rebakes->borrow_mut()->push_back(RebakeRequest{
      *centre, Vec3(static_cast<float>(size->x), static_cast<float>(size->y), static_cast<float>(size->z))});
  return 0;
}

// All arguments are checked before an agent is added, so a refused call leaves nothing behind. The
// result is a handle made from the shared cells and the new id.
int nav_agent(lua_State* L) {
  if (!lua_istable(L, 1))
    raise_nav_error(
        L, "nav.agent(node[, opts]) takes a node \xE2\x80\x94 pass the `node` your script was given");
  // A raw read, so a metatable on the passed table cannot supply the id.
  lua_pushliteral(L, "__id");
  lua_rawget(L, 1);
  std::optional<std::uint32_t> node;
  if (lua_type(L, -1) == LUA_TNUMBER) {
    const double d = lua_tonumber(L, -1);
    // The range and wholeness tests come before the cast, which would be undefined for values
    // outside 32 bits. 3.5, -1 and NaN are all refused.
    if (d >= 0.0 && d <= 4294967295.0 && d == std::trunc(d)) node = static_cast<std::uint32_t>(d);
  }
  lua_pop(L, 1);
  if (!node) raise_nav_error(L, "nav.agent(node[, opts]): that is not a node handle");
  const bool has_opts = !lua_isnoneornil(L, 2);
  if (has_opts && !lua_istable(L, 2)) argument_error(L, 2, "nav.agent", "table");
  AgentOptionRead o;
  if (has_opts) {
    if (auto error = check_option_keys(L, 2, "nav.agent", kAgentOptionNames)) raise_nav_error(L, *error);
    o = read_agent_options(L, 2, "nav.agent");
    // Raised before the agent exists, whereas `agent:set` applies the numbers first.
    if (o.filter_error) raise_nav_error(L, *o.filter_error);
  }
  NavCells& cells = nav_cells(L);
  DVec3 position{};
  {
    auto snap = cells.snapshot->borrow();
    position = node_world_transform(L, *snap, 1, *node).position;
  }
  AgentId id;
  {
    auto mesh_cell = cells.mesh->borrow();
    const NavMesh* mesh = mesh_cell->mesh ? &*mesh_cell->mesh : nullptr;
    NavAgentParams params;
    // The default radius comes from the mesh, at least 0.05, or is 0.5 without one. It is set
    // before the options are applied, so a given `radius` overrides it.
    params.radius = mesh ? std::max(mesh->settings.agent_radius, 0.05f) : 0.5f;
    apply_agent_numbers(o, params);
    auto nav = cells.agents->borrow_mut();
    id = nav->agents.add(params, nav_local(mesh, position));
    AgentBinding b;
    b.position = position;
    b.node = *node;
    apply_agent_filter(o, b);
    if (o.drive) b.drive_mode = parse_drive_mode(*o.drive);
    nav->bindings[id] = std::move(b);
    // The filter in the new agent's parameters is filled in here from its binding, so the binding
    // must already be stored.
    nav_agent_params_sync(*nav, mesh);
  }
  push_agent_handle(L, LuaAgent{cells.agents, cells.mesh, id});
  return 1;
}

int nav_agents(lua_State* L) {
  const auto nav = nav_cells(L).agents->borrow();
  const auto& a = nav->agents;
  // Live agents are the slots not on the free list: 8 slots with 3 free give 5. The `min` keeps
  // the unsigned subtraction from wrapping.
  lua_pushnumber(L, static_cast<double>(a.slots.size() - std::min(a.slots.size(), a.free_slots.size())));
  return 1;
}

// Without an argument it reports the budget; with one it sets it and returns the value in force.
int nav_budget(lua_State* L) {
  NavCells& cells = nav_cells(L);
  if (lua_isnoneornil(L, 1)) {
    lua_pushnumber(L, static_cast<double>(cells.agents->borrow()->agents.path_budget));
    return 1;
  }
  // Anything that is not a number becomes -1, which the range test below refuses, so one error
  // covers all bad input. The negated test also catches NaN.
  const double n = lua_isnumber(L, 1) ? lua_tonumber(L, 1) : -1.0;
  if (!(n >= 0.0 && n <= 2147483647.0 && n == std::trunc(n)))
    argument_error(L, 1, "nav.budget", "whole number from 0 to 2147483647");
  // 0 is accepted but stored as 1, and the caller sees 1 returned.
  const std::uint64_t budget = n == 0.0 ? 1 : static_cast<std::uint64_t>(n);
  cells.agents->borrow_mut()->agents.path_budget = budget;
  lua_pushnumber(L, static_cast<double>(budget));
  return 1;
}

int nav_link(lua_State* L) {
  NavCells& cells = nav_cells(L);
  std::optional<std::string> name;
  std::optional<std::uint32_t> id;
  if (lua_type(L, 1) == LUA_TSTRING) {
    std::size_t len = 0;
    const char* s = lua_tolstring(L, 1, &len);
    name = std::string(s, len);
    // Link names are text: a key that is not cannot name one.
    if (!vexmora_core::text::is_utf8(*name))
      raise_nav_error(L, "error converting Lua string to String (invalid utf-8)");
  } else if (lua_type(L, 1) == LUA_TNUMBER) {
    // A script integer (whole, within 32 signed bits) is an id as it is, and
    // a negative one names none; any other number is brought into the id
    // range and its fraction dropped.
    const double d = lua_tonumber(L, 1);
    // So 7 is id 7 and -1 names nothing, while 2.7 becomes 2, -1.5 is clamped to 0, and 3000000000
    // passes through the second branch unchanged.
    if (d == std::trunc(d) && d >= -2147483648.0 && d <= 2147483647.0) {
      if (d >= 0.0) id = static_cast<std::uint32_t>(d);
    } else if (!std::isnan(d)) {
      id = static_cast<std::uint32_t>(std::trunc(std::clamp(d, 0.0, 4294967295.0)));
    }
  }
  // A missing or nil second argument only asks for the state; an explicit false switches the link
  // off.
  const bool switching = !lua_isnoneornil(L, 2);
  const bool wanted = lua_toboolean(L, 2) != 0;
  std::optional<bool> answer;
  bool changed = false;
  {
    auto cell = cells.mesh->borrow_mut();
    if (cell->mesh && (name || id)) {
      for (auto& l : cell->mesh->links) {
        // A name takes precedence over an id, and the first link that matches decides.
        if (name ? l.name != *name : l.id != *id) continue;
        // Setting a link to the state it already has is no change, which spares the caches and the
        // agents' revision.
        if (switching && l.enabled != wanted) {
          l.enabled = wanted;
          changed = true;
        }
        // Read after the switch, so the script gets the state now in force; nil means no such link
        // or no mesh.
        answer = l.enabled;
        break;
      }
      if (changed) cell->mesh->invalidate_link_caches();
    }
  }
  if (changed) cells.agents->borrow_mut()->agents.revision += 1;
  if (answer)
    lua_pushboolean(L, *answer);
  else
    lua_pushnil(L);
  return 1;
}

int nav_obstacle(lua_State* L) {
  const std::optional<DVec3> centre = vec3_from_lua(L, 1), size = vec3_from_lua(L, 2);
  if (!centre || !size)
    raise_nav_error(
        L,
        "nav.obstacle(centre, size) takes two vec3s \xE2\x80\x94 the middle of the box and how big "
        "it is");
  NavCells& cells = nav_cells(L);
  std::optional<std::uint32_t> id;
  {
    auto cell = cells.mesh->borrow_mut();
    if (cell->mesh) {
      NavMesh& m = *cell->mesh;
      // The centre is moved into local space, but the size is not: it has no origin to shift.
      id = m.add_obstacle(
          nav_local(&m, *centre),
          Vec3(static_cast<float>(size->x), static_cast<float>(size->y), static_cast<float>(size->z)));
    }
  }
  if (!id) {
    lua_pushnil(L);
    return 1;
  }
  // Raised after the mesh borrow has ended and only when an obstacle was added; without a mesh the
  // function has already returned nil.
  cells.agents->borrow_mut()->agents.revision += 1;
  push_obstacle_handle(L, LuaObstacle{cells.mesh, cells.agents, *id});
  return 1;
}

int nav_obstacles(lua_State* L) {
  const auto cell = nav_cells(L).mesh->borrow();
  lua_pushnumber(L, cell->mesh ? static_cast<double>(cell->mesh->obstacles.size()) : 0.0);
  return 1;
}

int nav_clear_obstacles(lua_State* L) {
  NavCells& cells = nav_cells(L);
  std::uint64_t removed = 0;
  {
    auto cell = cells.mesh->borrow_mut();
    if (cell->mesh) removed = vexmora_nav::clear_nav_obstacles(*cell->mesh);
  }
  // Clearing a mesh that has no obstacles returns 0 and leaves the revision alone.
  if (removed != 0) cells.agents->borrow_mut()->agents.revision += 1;
  lua_pushnumber(L, static_cast<double>(removed));
  return 1;
}

// Adds the strides and the fifteen queries to the table on top.
void install_nav_queries(lua_State* L, const Shared<ScriptNavMesh>& mesh) {
  // Expects the `nav` table on top of the stack and leaves it there; each `lua_setfield` pops what
  // was pushed before it.
  lua_pushinteger(L, kAreaStride);
  lua_setfield(L, -2, "AREA_STRIDE");
  lua_pushinteger(L, kLinkStride);
  lua_setfield(L, -2, "LINK_STRIDE");
  static constexpr std::pair<const char*, lua_CFunction> kQueries[] = {
      {"ready", nav_ready},       {"path", nav_path},          {"nearest", nav_nearest},
      {"onMesh", nav_on_mesh},    {"regionOf", nav_region_query}, {"reachable", nav_reachable},
      {"distance", nav_distance}, {"raycast", nav_raycast},    {"random", nav_random},
      {"sampler", nav_sampler},   {"settings", nav_settings},  {"areas", nav_areas},
      {"links", nav_links},       {"ground", nav_ground},      {"offLinks", nav_off_links}};
  for (const auto& [name, fn] : kQueries) {
    // Each function gets a record of its own holding the mesh cell, not a mesh, so a mesh set
    // later is seen at once.
    runtime::push_script_function(L, QueryRecord{mesh}, fn);
    lua_setfield(L, -2, name);
  }
}

}  // namespace

}  // namespace vexmora_script::nav_api

namespace vexmora_script {

// Describes the table and builds it later, when `run` is called. The names are listed by hand, so
// a new function must be added here as well as to `kChanging` or `kQueries`.
InstallStep nav_table_step(const ScriptHost& host) {
  InstallStep step;
  for (const char* name :
       {"rebake", "agent", "agents", "budget", "link", "obstacle", "obstacles", "clearObstacles"})
    step.names.push_back({std::string("nav.") + name, "function"});
  step.names.push_back({"nav.AREA_STRIDE", "value"});
  step.names.push_back({"nav.LINK_STRIDE", "value"});
  for (const char* name :
       {"ready", "path", "nearest", "onMesh", "regionOf", "reachable", "distance", "raycast", "random",
        "sampler", "settings", "areas", "links", "ground", "offLinks"})
    step.names.push_back({std::string("nav.") + name, "function"});
  step.names.push_back({"nav", "table"});
  // The closure holds the shared cells rather than the host, so running it does not depend on the
  // reference passed in.
  step.run = [cells = nav_api::NavCells{host.nav_mesh, host.nav_agents, host.rebake_requests, host.snapshot}](
                 lua_State* L) {
    using namespace nav_api;
    // Room for 25 entries: 8 changing functions, 15 queries and 2 strides.
    lua_createtable(L, 0, 25);
    static constexpr std::pair<const char*, lua_CFunction> kChanging[] = {
        {"rebake", nav_rebake},       {"agent", nav_agent},
        {"agents", nav_agents},       {"budget", nav_budget},
        {"link", nav_link},           {"obstacle", nav_obstacle},
        {"obstacles", nav_obstacles}, {"clearObstacles", nav_clear_obstacles}};
    for (const auto& [name, fn] : kChanging) {
      runtime::push_script_function(L, cells, fn);
      lua_setfield(L, -2, name);
    }
    install_nav_queries(L, cells.mesh);
    lua_setglobal(L, "nav");
  };
  return step;
}

// Case is ignored, so "Physics" gives `Body`. An unknown word is no error and falls back to
// `Auto`.
DriveMode parse_drive_mode(std::string_view word) {
  const std::string w = vexmora_core::text::ascii_lowercase(word);
  if (w == "move" || w == "transform") return DriveMode::Transform;
  if (w == "body" || w == "physics" || w == "velocity") return DriveMode::Body;
  if (w == "none" || w == "off" || w == "steer") return DriveMode::Off;
  return DriveMode::Auto;
}

// Resolves the filters of all bound agents afresh. It must run after a change to a binding's
// filter and after a change of mesh, as the area indices belong to one mesh.
void nav_agent_params_sync(ScriptNavAgents& nav, const vexmora_nav::NavMesh* mesh) {
  for (const auto& [id, binding] : nav.bindings)
    if (vexmora_nav::NavAgent* s = nav.agents.get(id))
      s->params.filter = nav_api::resolve_agent_filter(binding, mesh);
}

// Replaces the mesh, or removes it when given nothing. The new mesh must be in the cell before the
// sync, which resolves area names against it.
void set_navmesh(ScriptHost& host, std::optional<vexmora_nav::NavMesh> mesh) {
  auto cell = host.nav_mesh->borrow_mut();
  cell->mesh = std::move(mesh);
  auto nav = host.nav_agents->borrow_mut();
  nav->agents.revision += 1;
  nav_agent_params_sync(*nav, cell->mesh ? &*cell->mesh : nullptr);
}

void step_nav_agents(ScriptHost& host, float dt) {
  using vexmora_core::math::DVec3;
  using vexmora_core::math::Vec3;
  {
    const auto nav = host.nav_agents->borrow();
    // With every slot free there is nothing to move, and the step ends before the other cells are
    // borrowed.
    if (nav->agents.slots.size() <= nav->agents.free_slots.size()) return;
  }
  // Moves and velocities are collected while the bindings are walked and applied afterwards, in
  // one batch each.
  std::vector<NodeMove> teleports;
  std::vector<NodeMove> moves;
  std::vector<std::pair<std::uint32_t, Vec3>> velocities;
  {
    auto mesh_cell = host.nav_mesh->borrow();
    const vexmora_nav::NavMesh* mesh = mesh_cell->mesh ? &*mesh_cell->mesh : nullptr;
    auto nav = host.nav_agents->borrow_mut();
    // Sync in: agents follow their nodes and take their orders.
    std::vector<vexmora_nav::AgentId> gone;
    {
      // This borrow ends with the block, before `apply_world_positions` runs for the teleported
      // nodes.
      auto snap = host.snapshot->borrow();
      for (auto& [id, b] : nav->bindings) {
        if (!snap->node_transforms.contains(b.node)) {
          // Only noted here, because erasing from `bindings` inside the loop would invalidate its
          // iteration. The agents are removed right after it.
          gone.push_back(id);
          continue;
        }
        vexmora_nav::NavAgent* s = nullptr;
        if (b.pending_teleport) {
          // The teleport placed the agent already; its node follows it
          // below, and the destination is still taken this frame.
          const DVec3 target = *b.pending_teleport;
          b.pending_teleport.reset();
          b.position = target;
          // In `Off` mode the script places the node itself, so even a teleport leaves the node
          // alone.
          if (b.drive_mode != DriveMode::Off) teleports.push_back(NodeMove{b.node, target});
          s = nav->agents.get(id);
          if (!s) continue;
        } else {
          // The node is the authority on position: reading it each step lets pushes, physics or
          // script moves carry the agent along.
          const DVec3 p = entity_world_transform(*snap, b.node).position;
          b.position = p;
          s = nav->agents.get(id);
          if (!s) continue;
          s->pos = nav_api::nav_local(mesh, p);
        }
        if (!b.goal) {
          // Repeated on each step while there is no goal, so the crowd never keeps a target that
          // the binding has dropped.
          nav->agents.clear_target(id);
          continue;
        }
        // The goal is converted anew each step, so it stays right when a new mesh brings another
        // anchor.
        nav->agents.move_to(id, nav_api::nav_local(mesh, *b.goal));
      }
    }
    for (const auto& id : gone) {
      nav->agents.remove(id);
      nav->bindings.erase(id);
    }
    // The teleported nodes move before the crowd steps.
    if (!teleports.empty()) apply_world_positions(host, std::move(teleports));
    nav->agents.step(mesh, dt);
    // Drive out: only a mesh moves anybody.
    if (mesh) {
      const auto bodies = host.body_table->borrow();
      for (auto& [id, b] : nav->bindings) {
        const vexmora_nav::NavAgent* s = nav->agents.get(id);
        if (!s) continue;
        // Updated in `Off` mode too, so a script can read where the agent was steered from `pos`
        // and place the node itself.
        b.position = nav_api::nav_world(mesh, s->pos);
        DriveMode mode = b.drive_mode;
        const auto body = bodies->find(b.node);
        // Resolved into the local variable while the binding stays `Auto`, so a node that gains or
        // loses a body changes its drive on the next step.
        if (mode == DriveMode::Auto) mode = body != bodies->end() ? DriveMode::Body : DriveMode::Transform;
        if (mode == DriveMode::Transform) {
          moves.push_back(NodeMove{b.node, b.position});
        } else if (mode == DriveMode::Body) {
          // The body keeps its own vertical velocity, so steering does not cancel a fall: an agent
          // at (2, 1, 0) on a body falling at -9 writes (2, -9, 0).
          const float vy = body != bodies->end() ? body->second.velocity.y : 0.0f;
          velocities.emplace_back(b.node, Vec3(s->vel.x, vy, s->vel.z));
        }
      }
    }
  }
  // Applied once the mesh, agent and body borrows have all ended with the block above.
  if (!moves.empty()) apply_world_positions(host, std::move(moves));
  if (!velocities.empty()) {
    auto writes = host.velocity_writes->borrow_mut();
    // Keyed by node, so when several agents drive one node the last entry stands.
    for (const auto& [node, v] : velocities) (*writes)[node] = v;
  }
}

// Builds names such as "vexmora_nav_agent_mt:moveTo" from the tables the handles look methods up
// in, so a method added there is listed without further work.
std::vector<InstalledName> nav_handle_method_names() {
  using namespace nav_api;
  std::vector<InstalledName> out;
  for (const auto& [name, fn] : kAgentMethods) out.push_back({std::string(kAgentMetatable) + ":" + std::string(name), "method"});
  for (const auto& [name, fn] : kObstacleMethods)
    out.push_back({std::string(kObstacleMetatable) + ":" + std::string(name), "method"});
  return out;
}

}  // namespace vexmora_script
