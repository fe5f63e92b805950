/*
 * Answers scripts' questions about water from a list of volume records, and queues their requests
 * to freeze or thaw one. Point queries run through deepest_water_volume, which asks
 * water_volume_depth about each record and keeps the deepest. The `water` functions share the
 * host's volume list and freeze queue through a record attached to each function. What a query
 * needs is copied out of the list before node handles are made, so the list is not borrowed
 * meanwhile.
 */
#include "vexmora_script/water_api.hpp"

#include <cmath>
#include <string>

#include <glm/gtc/quaternion.hpp>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "online/script_number.hpp"
#include "runtime/function_record.hpp"
#include "world/query_args.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/math_api.hpp"

namespace vexmora_script {

using vexmora_core::math::DQuat;
using vexmora_core::math::DVec3;

namespace water_api_detail {

DQuat volume_rotation(const WaterVolumeRecord& v) {
  return vexmora_core::math::dquat_xyzw(v.rotation[0], v.rotation[1], v.rotation[2], v.rotation[3]);
}

}  // namespace water_api_detail

// Depth below the surface, or 0 when the point is outside or the volume is frozen. A sphere of
// radius 10 gives 3 at distance 7 from its centre. A box is measured in its own axes, so a tilted
// box has a tilted surface: with half height 2, local y -1 gives 3, and local y 3 gives -1,
// returned as 0.
double water_volume_depth(const WaterVolumeRecord& v, const DVec3& p) {
  if (v.frozen) return 0.0;
  double depth = 0.0;
  if (v.spherical) {
    depth = v.radius - glm::length(p - v.centre);
  } else {
    const DVec3 local = glm::inverse(water_api_detail::volume_rotation(v)) * (p - v.centre);
    if (std::fabs(local.x) > v.half_extents.x || std::fabs(local.z) > v.half_extents.z) return 0.0;
    if (local.y < -v.half_extents.y) return 0.0;
    depth = v.half_extents.y - local.y;
  }
  return depth > 0.0 ? depth : 0.0;  // NaN reads as air
}

// The strict comparison starting from 0 leaves out a point exactly on a surface, and a tie keeps
// the earlier volume: depths 1, 3, 3 pick index 1. With no volume found `depth` receives 0; the
// pointer may be null.
std::optional<std::size_t> deepest_water_volume(const std::vector<WaterVolumeRecord>& volumes, const DVec3& p,
                                                double* depth) {
  std::optional<std::size_t> best;
  double best_depth = 0.0;
  for (std::size_t i = 0; i < volumes.size(); ++i) {
    const double d = water_volume_depth(volumes[i], p);
    if (d > best_depth) {
      best = i;
      best_depth = d;
    }
  }
  if (depth) *depth = best_depth;
  return best;
}

namespace water_api_detail {

struct WaterCells {
  Shared<std::vector<WaterVolumeRecord>> volumes;
  Shared<std::vector<WaterFreezeRequest>> freezes;
};

WaterCells& water_cells(lua_State* L) { return runtime::record_of<WaterCells>(L); }

// A vec3 (a node handle included) or three numbers.
std::optional<DVec3> water_point(lua_State* L) {
  if (auto v = vec3_from_lua(L, 1)) return v;
  // Strings that look like numbers are refused here, since the type itself is checked.
  if (lua_type(L, 1) == LUA_TNUMBER && lua_type(L, 2) == LUA_TNUMBER && lua_type(L, 3) == LUA_TNUMBER)
    return DVec3(lua_tonumber(L, 1), lua_tonumber(L, 2), lua_tonumber(L, 3));
  return std::nullopt;
}

int raise_water(lua_State* L, const char* text) {
  lua_pushstring(L, text);
  return lua_error(L);
}

int depth_at_fn(lua_State* L) {
  const auto p = water_point(L);
  if (!p) return raise_water(L, "water.depthAt(x, y, z) — or a vec3, or a node");
  double depth = 0.0;
  deepest_water_volume(*water_cells(L).volumes->borrow(), *p, &depth);
  lua_pushnumber(L, depth);
  return 1;
}

int is_underwater_fn(lua_State* L) {
  const auto p = water_point(L);
  if (!p) return raise_water(L, "water.isUnderwater(x, y, z) — or a vec3, or a node");
  lua_pushboolean(L, deepest_water_volume(*water_cells(L).volumes->borrow(), *p).has_value());
  return 1;
}

// Returns the count of pushed values, or -1 with the error text on top of the stack. at_fn raises
// it after this function has returned, so the C++ locals here are destroyed before lua_error
// leaves.
int at_body(lua_State* L) {
  const auto p = water_point(L);
  if (!p) {
    lua_pushstring(L, "water.at(x, y, z) — or a vec3, or a node");
    return -1;
  }
  double depth = 0.0;
  WaterVolumeRecord volume;
  {
    auto volumes = water_cells(L).volumes->borrow();
    const auto i = deepest_water_volume(*volumes, *p, &depth);
    if (!i) {
      lua_pushnil(L);
      return 1;
    }
    volume = (*volumes)[*i];
  }
  // Kept for a point at a sphere's exact centre, where there is no outward direction.
  DVec3 up(0.0, 1.0, 0.0);
  if (volume.spherical) {
    const DVec3 out = *p - volume.centre;
    const double len = glm::length(out);
    if (len > 0.0 && std::isfinite(len)) up = out / len;
  } else {
    up = volume_rotation(volume) * DVec3(0.0, 1.0, 0.0);
  }
  lua_createtable(L, 0, 5);
  lua_pushnumber(L, depth);
  lua_setfield(L, -2, "depth");
  lua_pushnumber(L, volume.density);
  lua_setfield(L, -2, "density");
  lua_pushboolean(L, volume.frozen);
  lua_setfield(L, -2, "frozen");
  if (auto made = make_node_handle(L, volume.entity); !made) {
    lua_pushlstring(L, made.error().message.data(), made.error().message.size());
    return -1;
  }
  lua_setfield(L, -2, "node");
  make_vec3(L, up.x, up.y, up.z);
  lua_setfield(L, -2, "up");
  return 1;
}
int at_fn(lua_State* L) {
  const int pushed = at_body(L);
  return pushed < 0 ? lua_error(L) : pushed;
}

// Queues a request and changes no record, so queries answer as before until the records themselves
// change. A missing second argument means false, while 0 means true, as in Lua conditions.
int set_frozen_fn(lua_State* L) {
  std::optional<std::uint32_t> id;
  if (lua_istable(L, 1)) {
    id = world_args::node_id_field(L, 1);
  } else if (lua_type(L, 1) == LUA_TNUMBER) {
    id = world_args::entity_from_number(lua_tonumber(L, 1));
  }
  if (!id) return raise_water(L, "water.setFrozen(node, frozen) — the first argument is a water node");
  const bool frozen = lua_toboolean(L, 2) != 0;
  water_cells(L).freezes->borrow_mut()->push_back({*id, frozen});
  return 0;
}

// Same -1 convention as at_body. The Lua list keeps the order of the records and starts at index
// 1.
int volumes_body(lua_State* L) {
  std::vector<std::uint32_t> entities;
  {
    auto volumes = water_cells(L).volumes->borrow();
    for (const WaterVolumeRecord& v : *volumes) entities.push_back(v.entity);
  }
  lua_createtable(L, static_cast<int>(entities.size()), 0);
  int i = 0;
  for (std::uint32_t e : entities) {
    if (auto made = make_node_handle(L, e); !made) {
      lua_pushlstring(L, made.error().message.data(), made.error().message.size());
      return -1;
    }
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}
int volumes_fn(lua_State* L) {
  const int pushed = volumes_body(L);
  return pushed < 0 ? lua_error(L) : pushed;
}

}  // namespace water_api_detail

// The functions are added only if the table was made, publishing comes after them, and the release
// runs in either case. The results of the single function steps are not looked at, so one that
// fails does not stop the others.
void install_water_table(ScriptHost& host, const InstallOptions& options) {
  namespace d = water_api_detail;
  online::StagedTable table("water");
  const d::WaterCells cells{host.water_volumes, host.water_freezes};
  auto function = [&](const char* field, lua_CFunction fn) {
    return table.with_table({{std::string("water.") + field, "function"}}, [cells, field, fn](lua_State* L) {
      runtime::push_script_function(L, cells, fn);
      lua_setfield(L, -2, field);
    });
  };
  if (run_silent_step(host, options, table.make())) {
    run_silent_step(host, options, function("depthAt", d::depth_at_fn));
    run_silent_step(host, options, function("at", d::at_fn));
    run_silent_step(host, options, function("isUnderwater", d::is_underwater_fn));
    run_silent_step(host, options, function("setFrozen", d::set_frozen_fn));
    run_silent_step(host, options, function("volumes", d::volumes_fn));
    run_silent_step(host, options, table.publish());
  }
  table.release(host.state());
}

}  // namespace vexmora_script
