/*
 * Implements the `assembly` table that scripts call. Calls that change something take effect
 * later: they are checked, written into an AssemblyRequest and appended to a shared queue. The
 * calls `info` and `impacts` instead read maps keyed by root node id, which the host replaces
 * whole through replace_assembly_table and replace_assembly_bodies. Each installed function
 * carries the same three shared cells, so all of them work on one queue and one pair of maps. A
 * body reports a bad argument by leaving its message on the Lua stack and returning -1.
 */
#include "vexmora_script/assembly_api.hpp"

#include <cmath>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "online/script_number.hpp"
#include "runtime/function_record.hpp"
#include "world/query_args.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"

namespace vexmora_script {

using vexmora_core::math::DVec3;

// Swaps the whole map instead of merging into it, so a root left out of the new table reads as nil
// from `assembly.info` from then on.
void replace_assembly_table(ScriptHost& host, AssemblySnapshot table) {
  *host.assembly_snapshot->borrow_mut() = std::move(table);
}

// Also a full swap: impacts of the previous map are gone afterwards, and a root without an entry
// gives scripts an empty list.
void replace_assembly_bodies(ScriptHost& host, AssemblyImpacts bodies) {
  *host.assembly_impacts->borrow_mut() = std::move(bodies);
}

namespace assembly_api_detail {

// The record stored with every function of the table. Copies of it share the cells themselves, so
// a request queued by one function lands in the queue the host holds.
struct AssemblyCells {
  Shared<std::vector<AssemblyRequest>> requests;
  Shared<AssemblySnapshot> snapshot;
  Shared<AssemblyImpacts> impacts;
};

// Works only inside a function installed with an AssemblyCells record, because the record is
// looked up from the running call.
AssemblyCells& assembly_cells(lua_State* L) { return runtime::record_of<AssemblyCells>(L); }

// The root node id of a node handle: a table whose `__id` is a whole number
// in the unsigned 32-bit range.
std::optional<std::uint32_t> root_id(lua_State* L, int index) {
  // The type test comes first because indexing a value that is not a table can raise a Lua error.
  if (!lua_istable(L, index)) return std::nullopt;
  lua_getfield(L, index, "__id");
  std::optional<std::uint32_t> id;
  if (lua_type(L, -1) == LUA_TNUMBER) {
    const double v = lua_tonumber(L, -1);
    // The range is tested before the cast, since converting a double outside the target range is
    // undefined in C++. NaN fails the first comparison. So 7.0 gives 7, while 7.5, -1 and
    // 4294967296 give no id.
    if (v >= 0.0 && v <= 4294967295.0 && std::floor(v) == v) id = static_cast<std::uint32_t>(v);
  }
  lua_pop(L, 1);
  return id;
}

// Readers that push their message and answer false on failure; the shim
// raises it once the body has returned.
bool assembly_root_arg(lua_State* L, int index, const char* label, std::uint32_t& out) {
  if (auto id = root_id(L, index)) {
    out = *id;
    return true;
  }
  lua_pushfstring(L, "%s: pass the assembly root node", label);
  return false;
}

// Writes `out` only on success. On failure exactly one value, the message, is left on top of the
// stack for the caller's -1 return.
bool vec3_arg(lua_State* L, int index, const char* label, DVec3& out) {
  if (auto v = vec3_from_lua(L, index)) {
    out = *v;
    return true;
  }
  lua_pushfstring(L, "%s: expected a vec3 (or a table with x, y, z)", label);
  return false;
}

// Called last in each body, once every argument has been read, so a refused call leaves nothing in
// the queue.
void queue(lua_State* L, AssemblyRequest request) {
  assembly_cells(L).requests->borrow_mut()->push_back(std::move(request));
}

using world_args::raising;

// Leaves `kind` at its initial value, as torque_body does; the two requests differ in which vector
// is filled, `force` here and `torque` there.
int force_body(lua_State* L) {
  AssemblyRequest r;
  if (!assembly_root_arg(L, 1, "assembly.force(node, force)", r.root) ||
      !vec3_arg(L, 2, "assembly.force: force", r.force))
    return -1;
  queue(L, std::move(r));
  return 0;
}

int torque_body(lua_State* L) {
  AssemblyRequest r;
  if (!assembly_root_arg(L, 1, "assembly.torque(node, t)", r.root) ||
      !vec3_arg(L, 2, "assembly.torque: t", r.torque))
    return -1;
  queue(L, std::move(r));
  return 0;
}

int force_at_body(lua_State* L) {
  AssemblyRequest r;
  r.kind = AssemblyRequest::Kind::push_at;
  if (!assembly_root_arg(L, 1, "assembly.forceAt(node, force, at)", r.root) ||
      !vec3_arg(L, 2, "assembly.forceAt: force", r.force) || !vec3_arg(L, 3, "assembly.forceAt: at", r.point))
    return -1;
  queue(L, std::move(r));
  return 0;
}

// The impulse travels in the `force` field, so whoever handles the request must look at `kind` to
// know which of the two the vector means.
int impulse_at_body(lua_State* L) {
  AssemblyRequest r;
  r.kind = AssemblyRequest::Kind::impulse_at;
  if (!assembly_root_arg(L, 1, "assembly.impulseAt(node, impulse, at)", r.root) ||
      !vec3_arg(L, 2, "assembly.impulseAt: impulse", r.force) ||
      !vec3_arg(L, 3, "assembly.impulseAt: at", r.point))
    return -1;
  queue(L, std::move(r));
  return 0;
}

// Takes (node, parts, callback?, prefab?). The two optional arguments are type-checked first, so a
// bad callback is reported even when the node is wrong too.
int split_body(lua_State* L) {
  const int callback_type = lua_type(L, 3);
  if (callback_type != LUA_TNONE && callback_type != LUA_TNIL && callback_type != LUA_TFUNCTION)
    argument_error(L, 3, "assembly.split", "function");
  const int prefab_type = lua_type(L, 4);
  if (prefab_type != LUA_TNONE && prefab_type != LUA_TNIL && prefab_type != LUA_TSTRING &&
      prefab_type != LUA_TNUMBER)
    argument_error(L, 4, "assembly.split", "string");
  AssemblyRequest r;
  r.kind = AssemblyRequest::Kind::split;
  if (prefab_type == LUA_TSTRING || prefab_type == LUA_TNUMBER) {
    std::size_t n = 0;
    // lua_tolstring turns a number into a string in place, so a prefab given as 12 is read as text
    // like any other name.
    const char* s = lua_tolstring(L, 4, &n);
    std::string name = online::script_text(std::string_view(s, n));
    // A name of white space only counts as no prefab.
    if (name.find_first_not_of(" \t\r\n\v\f") != std::string::npos) r.prefab = std::move(name);
  }
  if (!assembly_root_arg(L, 1, "assembly.split(node, parts)", r.root)) return -1;
  // A table with a valid `__id` counts as one part and is tried before the list form, so both
  // `split(n, p)` and `split(n, {p})` queue a single part.
  if (auto single = root_id(L, 2)) {
    r.parts.push_back(*single);
  } else if (lua_istable(L, 2)) {
    // Reads from index 1 up to the first nil, so `{a, nil, b}` queues only a. The reads are raw
    // and do not run metamethods.
    for (int i = 1;; ++i) {
      lua_rawgeti(L, 2, i);
      if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        break;
      }
      std::uint32_t part = 0;
      const bool ok = assembly_root_arg(L, -1, "assembly.split: parts entry", part);
      if (!ok) return -1;  // the message sits above the entry
      lua_pop(L, 1);
      r.parts.push_back(part);
    }
  } else {
    // Root_id has already refused this value, so this call is certain to fail; it is made only to
    // push the usual message.
    std::uint32_t unused = 0;
    assembly_root_arg(L, 2, "assembly.split: parts", unused);
    return -1;
  }
  if (r.parts.empty()) {
    lua_pushstring(L, "assembly.split: no parts given");
    return -1;
  }
  // The registry reference is taken after the last check, so a refused call leaves none behind. It
  // then travels with the request, and releasing it falls to whoever consumes that.
  if (callback_type == LUA_TFUNCTION) {
    lua_pushvalue(L, 3);
    r.callback = luaL_ref(L, LUA_REGISTRYINDEX);
  }
  queue(L, std::move(r));
  return 0;
}

int merge_body(lua_State* L) {
  AssemblyRequest r;
  r.kind = AssemblyRequest::Kind::merge;
  if (!assembly_root_arg(L, 1, "assembly.merge(node, other)", r.root) ||
      !assembly_root_arg(L, 2, "assembly.merge: other", r.other))
    return -1;
  queue(L, std::move(r));
  return 0;
}

// Shared body for the kinds that need nothing but the node. The label knows two cases, so a
// further kind needs its own name here or its errors would mention syncColliders.
template <AssemblyRequest::Kind K>
int root_only_body(lua_State* L) {
  const char* label = K == AssemblyRequest::Kind::rebuild ? "assembly.rebuild(node)" : "assembly.syncColliders(node)";
  AssemblyRequest r;
  r.kind = K;
  if (!assembly_root_arg(L, 1, label, r.root)) return -1;
  queue(L, std::move(r));
  return 0;
}

template <AssemblyRequest::Kind K>
int switch_body(lua_State* L) {
  const char* label = K == AssemblyRequest::Kind::anchor ? "assembly.setAnchored(node, on)"
                                                          : "assembly.keepLive(node, on)";
  AssemblyRequest r;
  r.kind = K;
  if (!assembly_root_arg(L, 1, label, r.root)) return -1;
  // Follows Lua truth: a missing second argument or nil means off, while 0 means on.
  r.on = lua_toboolean(L, 2) != 0;
  queue(L, std::move(r));
  return 0;
}

int teleport_body(lua_State* L) {
  AssemblyRequest r;
  r.kind = AssemblyRequest::Kind::teleport;
  if (!assembly_root_arg(L, 1, "assembly.teleport(node, pos)", r.root) ||
      !vec3_arg(L, 2, "assembly.teleport: pos", r.point))
    return -1;
  queue(L, std::move(r));
  return 0;
}

// Expects the target table on top of the stack and leaves it there, so calls can follow one
// another.
void set_number(lua_State* L, const char* key, double v) {
  lua_pushnumber(L, v);
  lua_setfield(L, -2, key);
}

// A plain table of `x`, `y` and `z`, pushed; `assembly.info` reports its
// vectors this way, not as vec3 values.
void vec3_table(lua_State* L, double x, double y, double z) {
  lua_createtable(L, 0, 3);
  set_number(L, "x", x);
  set_number(L, "y", y);
  set_number(L, "z", z);
}

// Answers nil for a root the snapshot does not hold, which lets a script tell an unknown assembly
// from one with zero mass.
int info_body(lua_State* L) {
  std::uint32_t root = 0;
  if (!assembly_root_arg(L, 1, "assembly.info(node)", root)) return -1;
  std::optional<AssemblyInfo> info;
  {
    // The entry is copied out and the borrow ends with this block, so the snapshot is not held
    // while the Lua tables below are built.
    auto snapshot = assembly_cells(L).snapshot->borrow();
    if (const auto it = snapshot->find(root); it != snapshot->end()) info = it->second;
  }
  if (!info) {
    lua_pushnil(L);
    return 1;
  }
  lua_createtable(L, 0, 8);
  set_number(L, "mass", info->mass);
  vec3_table(L, info->com.x, info->com.y, info->com.z);
  lua_setfield(L, -2, "com");
  vec3_table(L, info->origin.x, info->origin.y, info->origin.z);
  lua_setfield(L, -2, "origin");
  vec3_table(L, info->velocity.x, info->velocity.y, info->velocity.z);
  lua_setfield(L, -2, "vel");
  vec3_table(L, info->angular_velocity.x, info->angular_velocity.y, info->angular_velocity.z);
  lua_setfield(L, -2, "angVel");
  lua_pushboolean(L, info->grounded);
  lua_setfield(L, -2, "grounded");
  lua_pushboolean(L, info->anchored);
  lua_setfield(L, -2, "anchored");
  // Lua lists start at 1, hence the increment before the store: parts 7 and 9 become `[1] = 7, [2]
  // = 9`.
  lua_createtable(L, static_cast<int>(info->parts.size()), 0);
  int i = 0;
  for (std::uint32_t part : info->parts) {
    lua_pushnumber(L, part);
    lua_rawseti(L, -2, ++i);
  }
  lua_setfield(L, -2, "parts");
  return 1;
}

// Unlike `info`, answers an empty table for a root without an entry, so scripts can loop over the
// result without a nil test.
int impacts_body(lua_State* L) {
  std::uint32_t root = 0;
  if (!assembly_root_arg(L, 1, "assembly.impacts(node)", root)) return -1;
  std::vector<vexmora_physics::AssemblyImpact> list;
  {
    auto impacts = assembly_cells(L).impacts->borrow();
    if (const auto it = impacts->find(root); it != impacts->end()) list = it->second;
  }
  lua_createtable(L, static_cast<int>(list.size()), 0);
  int i = 0;
  for (const auto& impact : list) {
    lua_createtable(L, 0, 7);
    set_number(L, "part", impact.part);
    set_number(L, "impulse", impact.impulse);
    // The script names differ from the fields: `speed` is the approach speed and `speedAbs` the
    // relative speed.
    set_number(L, "speed", impact.approach_speed);
    set_number(L, "speedAbs", impact.relative_speed);
    set_number(L, "x", impact.point.x);
    set_number(L, "y", impact.point.y);
    set_number(L, "z", impact.point.z);
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}

}  // namespace assembly_api_detail

void install_assembly_table(ScriptHost& host, const InstallOptions& options) {
  namespace d = assembly_api_detail;
  using Kind = AssemblyRequest::Kind;
  online::StagedTable table("assembly");
  const d::AssemblyCells cells{host.assembly_requests, host.assembly_snapshot, host.assembly_impacts};
  auto function = [&](const char* field, lua_CFunction fn) {
    // The step runs later than this lambda returns, so it captures by value. The `field` pointer
    // stays good because the names passed below are string literals.
    return table.with_table({{std::string("assembly.") + field, "function"}}, [cells, field, fn](lua_State* L) {
      runtime::push_script_function(L, cells, fn);
      lua_setfield(L, -2, field);
    });
  };
  // The first failure ends the group: the later names stay unset and the
  // table unpublished.
  const InstallStep steps[] = {
      table.make(),
      function("forceAt", d::raising<d::force_at_body>),
      function("force", d::raising<d::force_body>),
      function("torque", d::raising<d::torque_body>),
      function("impulseAt", d::raising<d::impulse_at_body>),
      function("split", d::raising<d::split_body>),
      function("merge", d::raising<d::merge_body>),
      function("rebuild", d::raising<d::root_only_body<Kind::rebuild>>),
      function("setAnchored", d::raising<d::switch_body<Kind::anchor>>),
      function("keepLive", d::raising<d::switch_body<Kind::keep_live>>),
      function("syncColliders", d::raising<d::root_only_body<Kind::sync_colliders>>),
      function("teleport", d::raising<d::teleport_body>),
      function("info", d::raising<d::info_body>),
      function("impacts", d::raising<d::impacts_body>),
      table.publish(),
  };
  run_reported_group(host, options, "[lua] failed to install the assembly API: ", steps);
  // Comes after the group has run, since the steps above still work on the staged table.
  table.release(host.state());
}

}  // namespace vexmora_script
