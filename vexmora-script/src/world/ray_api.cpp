/*
 * Gives scripts `raycast` for one ray and `raycastMany` for a list, both answered from the host's
 * static colliders and body records. Either function first reads and checks its arguments, then
 * borrows those two cells for the casts alone, and builds the Lua result after the borrows end.
 * cast_scene_ray picks the nearer of the static and the body hit for both. Errors found in the
 * bodies mostly travel as pushed text and -1 up to `raising`, which raises them once the C++
 * locals are gone.
 */
#include "vexmora_script/ray_api.hpp"

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/profile.hpp>

#include "runtime/function_record.hpp"
#include "world/query_args.hpp"
#include "world/query_cells.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/app_api.hpp"
#include "vexmora_script/shape_api.hpp"

namespace vexmora_script {

using vexmora_core::math::DVec3;
using vexmora_core::math::Vec3;
namespace phys = vexmora_physics;

// The subtraction happens in double before narrowing to float, which keeps precision far from the
// world's zero: x 5000000.25 with origin x 5000000 becomes 0.25. `filter.ignore` reaches the
// bodies only; statics are filtered by layer alone.
std::optional<phys::SceneHit> cast_scene_ray(std::span<const phys::StaticCollider> statics,
                                             std::span<const phys::ColliderRecord> bodies, const DVec3& from,
                                             const DVec3& dir, double max, const QueryFilter& filter,
                                             const DVec3& origin) {
  const Vec3 o(from - origin);
  const Vec3 d(dir);
  const auto m = static_cast<float>(max);
  std::optional<phys::SceneHit> fixed = phys::raycast_colliders(statics, o, d, m, filter.layer_mask);
  std::optional<phys::SceneHit> body = phys::raymarch_bodies(bodies, o, d, m, filter.ignore, filter.layer_mask);
  if (!fixed) return body;
  if (!body) return fixed;
  // A tie keeps the static hit: the ground under a resting body wins.
  return fixed->distance > body->distance ? body : fixed;
}

namespace ray_api_detail {

struct RayCells {
  world_args::QueryCells query;
  Shared<ProfilerSlot> profiler;
};

constexpr const char* kTwoForms =
    "raycast(origin, dir, max [, ignore]) or raycast(ox,oy,oz, dx,dy,dz, max [, ignore])";
constexpr const char* kVectorDir =
    "raycast(origin, dir, max [, ignore]) — origin and dir are vec3s (or a node, or anything with x/y/z)";
constexpr const char* kVectorMax = "raycast(origin, dir, max) — max is a distance in metres";

using world_args::raise_text;
using world_args::raising;

// The layer names are copied out so that their borrow ends before the options are parsed.
vexmora_core::Result<QueryFilter> filter_at(lua_State* L, const RayCells& c, std::string_view call, int index) {
  const std::vector<std::string> layers = *c.query.layers->borrow();
  return parse_query_filter(L, call, index, world_args::running_node(c.query), layers, false);
}

// Times a batch of casts and adds it to the frame's ray counters, only while
// the profiler collects.
class RayTimer {
 public:
  // An empty slot or a disabled profiler leaves `profiler_` null, which turns finish into a no-op.
  explicit RayTimer(const RayCells& c) {
    ProfilerSlot slot = *c.profiler->borrow();
    if (slot && slot->borrow_mut()->enabled) {
      profiler_ = std::move(slot);
      start_ = std::chrono::steady_clock::now();
    }
  }
  void finish(std::uint64_t rays) {
    if (!profiler_) return;
    const std::chrono::duration<float, std::milli> ms = std::chrono::steady_clock::now() - start_;
    auto p = profiler_->borrow_mut();
    p->rays += rays;
    p->ray_ms += ms.count();
  }

 private:
  ProfilerSlot profiler_;
  std::chrono::steady_clock::time_point start_{};
};

// Numeric strings are refused, as is NaN; infinity passes.
bool real_number(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TNUMBER && !std::isnan(lua_tonumber(L, index));
}

// The vector form is chosen when there are at least three arguments and the first reads as a vec3;
// otherwise seven numbers are needed. raycast(0,10,0, 0,-1,0, 50) starts at (0,10,0), runs along
// (0,-1,0) for up to 50 metres, and has its options looked up at argument 8.
int raycast_body(lua_State* L) {
  RayCells& c = runtime::record_of<RayCells>(L);
  const int top = lua_gettop(L);
  std::optional<DVec3> from = top >= 3 ? vec3_from_lua(L, 1) : std::nullopt;
  DVec3 dir;
  double max = 0.0;
  int ignore_at = 0;
  if (from) {
    const std::optional<DVec3> d = vec3_from_lua(L, 2);
    if (!d) return raise_text(L, kVectorDir);
    if (lua_type(L, 3) != LUA_TNUMBER) return raise_text(L, kVectorMax);
    dir = *d;
    max = lua_tonumber(L, 3);
    ignore_at = 4;
  } else {
    for (int i = 1; i <= 7; ++i)
      if (!real_number(L, i)) return raise_text(L, kTwoForms);
    from = DVec3(lua_tonumber(L, 1), lua_tonumber(L, 2), lua_tonumber(L, 3));
    dir = DVec3(lua_tonumber(L, 4), lua_tonumber(L, 5), lua_tonumber(L, 6));
    max = lua_tonumber(L, 7);
    ignore_at = 8;
  }
  auto filter = filter_at(L, c, "raycast", ignore_at);
  if (!filter) return raise_text(L, filter.error().message);
  const DVec3 origin = *c.query.origin->borrow();
  RayTimer timer(c);
  // Declared outside the block so that the hit outlives the borrows, which end before hit_to_lua
  // makes Lua values.
  std::optional<phys::SceneHit> hit;
  {
    auto statics = c.query.statics->borrow();
    auto bodies = c.query.bodies->borrow();
    hit = cast_scene_ray(*statics, *bodies, *from, dir, max, *filter, origin);
  }
  timer.finish(1);
  if (!hit) {
    lua_pushnil(L);
    return 1;
  }
  if (auto made = hit_to_lua(L, *hit, origin); !made) return raise_text(L, made.error().message);
  return 1;
}

int raycast_many_body(lua_State* L) {
  RayCells& c = runtime::record_of<RayCells>(L);
  // These two checks raise directly, so they stand before any local that owns memory; the later
  // checks here go through raise_text.
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checktype(L, 2, LUA_TTABLE);
  auto origins = read_point_list(L, 1, "origins");
  if (!origins) return raise_text(L, origins.error().message);
  auto dirs = read_point_list(L, 2, "dirs");
  if (!dirs) return raise_text(L, dirs.error().message);
  if (origins->size() != dirs->size())
    return raise_text(L, "raycastMany: " + std::to_string(origins->size()) + " origins and " +
                             std::to_string(dirs->size()) + " dirs — one of each per ray");
  auto filter = filter_at(L, c, "raycastMany", 4);
  if (!filter) return raise_text(L, filter.error().message);
  const std::size_t count = origins->size();
  // Every distance is read before the first cast, so an error leaves no
  // half-filled list and no counted rays.
  std::vector<double> maxes(count, 0.0);
  const int max_type = lua_type(L, 3);
  // With no rays the loop never looks at `maxes`, so two empty lists give an empty table whatever
  // the third argument is.
  for (std::size_t i = 0; i < count; ++i) {
    if (max_type == LUA_TNUMBER) {
      maxes[i] = lua_tonumber(L, 3);
    } else if (max_type == LUA_TTABLE) {
      lua_rawgeti(L, 3, static_cast<int>(i + 1));
      // The type is noted separately because lua_tonumber would also accept a numeric string. A
      // list too short for the rays yields nil here and is refused, while extra entries are
      // ignored.
      const bool ok = lua_type(L, -1) == LUA_TNUMBER;
      maxes[i] = lua_tonumber(L, -1);
      lua_pop(L, 1);
      if (!ok) return raise_text(L, "raycastMany: `maxes[" + std::to_string(i + 1) + "]` is not a distance");
    } else {
      return raise_text(L, "raycastMany: `maxes` is a distance, or a list of one per ray");
    }
  }
  const DVec3 origin = *c.query.origin->borrow();
  std::vector<std::optional<phys::SceneHit>> hits(count);
  RayTimer timer(c);
  {
    // Both borrows span the whole batch, so its rays are cast against the same scene.
    auto statics = c.query.statics->borrow();
    auto bodies = c.query.bodies->borrow();
    for (std::size_t i = 0; i < count; ++i)
      hits[i] = cast_scene_ray(*statics, *bodies, (*origins)[i], (*dirs)[i], maxes[i], *filter, origin);
  }
  timer.finish(count);
  lua_createtable(L, static_cast<int>(count), 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (hits[i]) {
      if (auto made = hit_to_lua(L, *hits[i], origin); !made) return raise_text(L, made.error().message);
    } else {
      // A miss is false rather than raycast's nil, since nil would leave a hole: three rays of
      // which the second misses give {hit, false, hit}, and index i still belongs to ray i.
      lua_pushboolean(L, 0);
    }
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

}  // namespace ray_api_detail

void install_ray_queries(ScriptHost& host, const InstallOptions& options) {
  namespace d = ray_api_detail;
  // Both closures copy these handles to the same shared cells, so a cast reads what the host holds
  // at call time, not at install.
  const d::RayCells cells{world_args::query_cells(host), host.perf_profiler};
  auto global = [&](const char* name, lua_CFunction fn) {
    return InstallStep{{{name, "function"}}, [cells, name, fn](lua_State* L) {
                         runtime::push_script_function(L, cells, fn);
                         lua_setglobal(L, name);
                       }};
  };
  run_silent_step(host, options, global("raycast", d::raising<d::raycast_body>));
  run_silent_step(host, options, global("raycastMany", d::raising<d::raycast_many_body>));
}

}  // namespace vexmora_script
