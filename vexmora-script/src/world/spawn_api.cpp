/*
 * Lets scripts ask for nodes to be spawned, created or destroyed, and runs the callbacks and
 * teardown that follow. The Lua functions do not touch the World: they check their arguments and
 * append a request to a queue shared with the host. Spawn and createNode return a placeholder that
 * raises an explanatory error when a field is read or written. A callback travels as a reference
 * number that must be released once, either by the run that calls it or by release_callback. On
 * teardown, destroy_node_scripts finds its work in the host's environments, so it belongs before
 * forget_destroyed_nodes.
 */
#include "vexmora_script/spawn_api.hpp"
#include "vexmora_script/ui_api.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vx_luau/state.hpp>

#include "runtime/function_record.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/budget.hpp"

namespace vexmora_script {

namespace {

constexpr const char* kSpawnUsage = "spawn(prefab [, pos [, fn]]): pos must be a vec3/node and fn a function";
constexpr const char* kCreateParentUsage = "createNode(name [, parent] [, fn]): parent must be a node handle";
constexpr const char* kCreateUsage = "createNode(name [, parent] [, fn]): bad argument";
constexpr const char* kDestroyUsage = "destroy(node): pass a node or node handle";

// Spawn needs the snapshot besides its queue because its position may be given as a node, whose
// place has to be looked up.
struct SpawnCallRecord {
  Shared<std::vector<SpawnRequest>> queue;
  Shared<NodeSnapshot> snapshot;
};
struct CreateCallRecord {
  Shared<std::vector<CreateNodeRequest>> queue;
};
struct DestroyCallRecord {
  Shared<std::vector<std::uint32_t>> queue;
};

// Prefixes the message with the script position of the caller, since level 1 is the function that
// called the running C function. It does not return.
[[noreturn]] void raise_spawn_error(lua_State* L, const std::string& text) {
  luaL_where(L, 1);
  lua_pushlstring(L, text.data(), text.size());
  lua_concat(L, 2);
  lua_error(L);
  __builtin_unreachable();
}

// A value that names a node id: a whole number in the unsigned 32-bit range.
std::optional<std::uint32_t> spawn_node_id_of(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TNUMBER) return std::nullopt;
  const double d = lua_tonumber(L, index);
  // The negated range also refuses NaN, and it must come before the cast, which is undefined for
  // values outside the target range. So 3.0 gives 3, while 3.5 and -1 give nothing.
  if (!(d >= 0.0 && d <= 4294967295.0) || d != std::trunc(d)) return std::nullopt;
  return static_cast<std::uint32_t>(d);
}

// The raw `__id` of the table at `index` as a node id; none for anything else.
std::optional<std::uint32_t> spawn_raw_id(lua_State* L, int index) {
  if (!lua_istable(L, index)) return std::nullopt;
  // The read is raw because a placeholder from make_pending_node raises on a normal one. Here it
  // simply has no id, so destroy(spawn("x")) ends in the destroy usage message. `index` must be
  // absolute, as the key is pushed before it is used.
  lua_pushliteral(L, "__id");
  lua_rawget(L, index);
  auto id = spawn_node_id_of(L, -1);
  lua_pop(L, 1);
  return id;
}

// The leading name argument: a string, or a number read as its text.
std::string spawn_leading_text(lua_State* L) {
  std::size_t n = 0;
  const char* s = luaL_checklstring(L, 1, &n);
  return std::string(s, n);
}

// The returned number keeps the function alive until it is passed to unref, so whoever holds it
// must release it.
int spawn_ref_function(lua_State* L, int index) {
  lua_pushvalue(L, index);
  return vx_luau::ref(L);
}

// Position and callback are told apart by type, so they may come in either order; if two of a kind
// are given, the later one counts. A fourth argument with a raw `__id` sets the parent, and
// anything else there means none.
int spawn_shim(lua_State* L) {
  auto& rec = runtime::record_of<SpawnCallRecord>(L);
  std::string prefab = spawn_leading_text(L);
  int callback_at = 0;
  std::optional<vexmora_core::math::DVec3> position;
  for (int arg = 2; arg <= 3; ++arg) {
    if (lua_isnoneornil(L, arg)) continue;
    if (lua_isfunction(L, arg)) {
      callback_at = arg;
      continue;
    }
    std::optional<vexmora_core::math::DVec3> p;
    {
      // The borrow covers only the conversion and has ended before an error can be raised below.
      auto snap = rec.snapshot->borrow();
      p = vec3_or_node_arg(L, *snap, arg);
    }
    if (!p) raise_spawn_error(L, kSpawnUsage);
    position = p;
  }
  std::optional<std::uint32_t> parent = spawn_raw_id(L, 4);
  // The placeholder is made before the callback is referenced and the request queued, so a failure
  // here leaves neither behind. It is also the value this function returns.
  if (auto st = make_pending_node(L, "spawn", prefab); !st) raise_spawn_error(L, st.error().message);
  SpawnRequest request;
  request.position = position;
  request.prefab = std::move(prefab);
  request.parent = parent;
  if (callback_at) request.callback = spawn_ref_function(L, callback_at);
  rec.queue->borrow_mut()->push_back(std::move(request));
  return 1;
}

// Works like spawn_shim, but a table here must name a parent, and a value that is neither table,
// function nor nil is an error.
int create_node_shim(lua_State* L) {
  auto& rec = runtime::record_of<CreateCallRecord>(L);
  std::string name = spawn_leading_text(L);
  int callback_at = 0;
  std::optional<std::uint32_t> parent;
  for (int arg = 2; arg <= 3; ++arg) {
    if (lua_isnoneornil(L, arg)) continue;
    if (lua_isfunction(L, arg)) {
      callback_at = arg;
    } else if (lua_istable(L, arg)) {
      lua_pushliteral(L, "__id");
      lua_rawget(L, arg);
      // A table without `__id` is not a handle at all, which includes a placeholder from an
      // earlier spawn or createNode. An `__id` that is present but unusable gets its own error
      // below.
      if (lua_isnil(L, -1)) raise_spawn_error(L, kCreateParentUsage);
      auto id = spawn_node_id_of(L, -1);
      if (!id) {
        lua_replace(L, arg);  // the conversion error names the value found
        argument_error(L, arg, "createNode", "node id");
      }
      lua_pop(L, 1);
      parent = id;
    } else {
      raise_spawn_error(L, kCreateUsage);
    }
  }
  if (auto st = make_pending_node(L, "createNode", name); !st) raise_spawn_error(L, st.error().message);
  CreateNodeRequest request;
  request.name = std::move(name);
  request.parent = parent;
  if (callback_at) request.callback = spawn_ref_function(L, callback_at);
  rec.queue->borrow_mut()->push_back(std::move(request));
  return 1;
}

int destroy_shim(lua_State* L) {
  auto& rec = runtime::record_of<DestroyCallRecord>(L);
  auto id = spawn_raw_id(L, 1);
  if (!id) raise_spawn_error(L, kDestroyUsage);
  // The id is appended without looking for an earlier request, so destroying a node twice queues
  // it twice.
  rec.queue->borrow_mut()->push_back(*id);
  return 0;
}

// The method form of destroy. It feeds the same kind of queue, but reports a bad receiver as an
// argument error.
int node_destroy_shim(lua_State* L) {
  auto& rec = runtime::record_of<DestroyCallRecord>(L);
  if (!lua_istable(L, 1)) argument_error(L, 1, "destroy", "node");
  lua_pushliteral(L, "__id");
  lua_rawget(L, 1);
  auto id = spawn_node_id_of(L, -1);
  if (!id) argument_error(L, 1, "destroy", "node");
  lua_pop(L, 1);
  rec.queue->borrow_mut()->push_back(*id);
  return 0;
}

// Both metamethods of a placeholder: upvalues 1 and 2 hold the call's name
// and its first argument.
int pending_node_access(lua_State* L) {
  // One function can serve both metamethods because Lua passes the key as argument 2 to each.
  std::size_t cn = 0, tn = 0;
  const char* call = lua_tolstring(L, lua_upvalueindex(1), &cn);
  const char* text = lua_tolstring(L, lua_upvalueindex(2), &tn);
  std::string key;
  if (lua_type(L, 2) == LUA_TSTRING) {
    std::size_t kn = 0;
    const char* k = lua_tolstring(L, 2, &kn);
    key.assign(k, kn);
  } else {
    key = vx_luau::to_display_string(L, 2);
  }
  raise_spawn_error(L, pending_node_error(std::string_view(call, cn), std::string_view(text, tn), key));
}

// Runs under lua_pcall with the call's name and its first argument in slots 1 and 2. The outer
// table stays empty, so every ordinary read or write of a field misses and reaches a metamethod.
int make_pending_thunk(lua_State* L) {
  lua_createtable(L, 0, 0);
  lua_createtable(L, 0, 2);
  for (const char* name : {"__index", "__newindex"}) {
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, pending_node_access, 2);
    lua_setfield(L, -2, name);
  }
  lua_setmetatable(L, -2);
  return 1;
}

void release_spawn_ref(lua_State* L, int ref) {
  // These two values stand for no stored object, so there is nothing to release.
  if (ref != LUA_NOREF && ref != LUA_REFNIL) vx_luau::unref(L, ref);
}

// Runs `onDestroy` of the collected keys, nodes in `order` first.
void run_destroy_keys(ScriptHost& host, World& world, std::vector<InstanceKey> keys,
                      const std::unordered_map<std::uint32_t, std::size_t>& rank) {
  if (keys.empty()) return;
  // A node without a rank sorts by its own number. With nodes {9, 4}, 9 has rank 0 and its scripts
  // run before those of 4; with an empty rank map the order is by node number.
  auto position = [&rank](std::uint32_t e) {
    auto it = rank.find(e);
    return it == rank.end() ? static_cast<std::size_t>(e) : it->second;
  };
  // Sorting makes the order independent of how the keys were collected; scripts of one node are
  // ordered by the second half of their key.
  std::sort(keys.begin(), keys.end(), [&](const InstanceKey& a, const InstanceKey& b) {
    const auto pa = position(a.first), pb = position(b.first);
    return pa != pb ? pa < pb : a.second < b.second;
  });
  run_on_destroy(host, world, keys);
}

}  // namespace

std::string pending_node_error(std::string_view call, std::string_view text, std::string_view key) {
  std::string c(call), t(text), k(key);
  return c + "(\"" + t +
         "\") does not return a node \u2014 the node does not exist yet (it is made after this pass), "
         "so `." +
         k + "` has nothing to read. The handle arrives in the callback: " + c + "(\"" + t +
         "\", function(n) n." + k + " = ... end). See scripting.md.";
}

// On success the placeholder is on top of the stack; on failure the stack is as before and the
// message is in the Status. The protected call turns an error raised while creating the tables
// into that Status.
vexmora_core::Status make_pending_node(lua_State* L, std::string_view call, std::string_view text) {
  lua_checkstack(L, 6);
  lua_pushcfunction(L, make_pending_thunk);
  lua_pushlstring(L, call.data(), call.size());
  lua_pushlstring(L, text.data(), text.size());
  if (lua_pcall(L, 2, 1, 0) != 0) {
    // lua_tostring gives null for an error value that is neither string nor number, hence the
    // fallback text.
    std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "not enough memory";
    lua_pop(L, 1);
    return vexmora_core::fail(std::move(msg));
  }
  return {};
}

// Only describes the three steps; the globals appear once a caller runs them. Each step captures
// its shared queues, so the functions feed the same lists the host reads.
std::vector<InstallStep> spawn_global_steps(const ScriptHost& host) {
  std::vector<InstallStep> steps(3);
  steps[0].names = {{"spawn", "function"}};
  steps[0].run = [rec = SpawnCallRecord{host.spawn_requests, host.snapshot}](lua_State* L) {
    runtime::push_script_function(L, rec, spawn_shim);
    lua_setglobal(L, "spawn");
  };
  steps[1].names = {{"createNode", "function"}};
  steps[1].run = [rec = CreateCallRecord{host.create_requests}](lua_State* L) {
    runtime::push_script_function(L, rec, create_node_shim);
    lua_setglobal(L, "createNode");
  };
  steps[2].names = {{"destroy", "function"}};
  steps[2].run = [rec = DestroyCallRecord{host.destroy_requests}](lua_State* L) {
    runtime::push_script_function(L, rec, destroy_shim);
    lua_setglobal(L, "destroy");
  };
  return steps;
}

void push_node_destroy_method(lua_State* L, Shared<std::vector<std::uint32_t>> queue) {
  runtime::push_script_function(L, DestroyCallRecord{std::move(queue)}, node_destroy_shim);
}

// Serves requests whose callback will not be run. The reset makes a second call harmless to the
// reference, which could by then belong to another function.
void release_callback(ScriptHost& host, CallbackRef& callback) {
  if (callback) release_spawn_ref(host.state(), *callback);
  callback.reset();
}

namespace {

// Calls the callback stored under `callback` with the handle of `root`, then
// drops the callback and writes what it changed back to the World. A
// callback that cannot be fetched, or a root without a handle, is dropped
// without a call.
void run_node_callback(ScriptHost& host, World& world, int callback, std::uint32_t root) {
  lua_State* L = host.state();
  // Each way out restores this height, so nothing the callback machinery pushed stays behind.
  const int top = lua_gettop(L);
  vx_luau::push_ref(L, callback);
  if (!lua_isfunction(L, -1)) {
    lua_settop(L, top);
    release_spawn_ref(L, callback);
    return;
  }
  if (!make_node_handle(L, root)) {
    lua_settop(L, top);
    release_spawn_ref(L, callback);
    return;
  }
  auto st = vx_luau::pcall(L, 1, 0);
  lua_settop(L, top);
  // A failing callback is reported on the console and goes no further.
  if (!st) console_push(host, "spawn", "spawn callback: " + st.error().message);
  release_spawn_ref(L, callback);
  // Runs after a failure too, because what the callback changed before its error still counts.
  sync_script_columns(host, world);
}

}  // namespace

void dispatch_spawn_callbacks(ScriptHost& host, World& world, int callback, std::uint32_t root,
                              std::span<const Entity> spawned) {
  // Stays alive until the function returns, so it spans the callback as well.
  BudgetEntry entry(*host.budget);
  {
    // The new nodes enter the snapshot first so that the callback can find them. The borrow must
    // end before the callback, which may itself call spawn and borrow the snapshot.
    auto snap = host.snapshot->borrow_mut();
    for (const Entity e : spawned) {
      // A node may have died since it was spawned; dead ones and those without a Transform are
      // left out.
      if (!world.is_alive(e)) continue;
      if (const Transform* t = world.get<Transform>(e.index))
        add_snapshot_node(*snap, world, e.index, e.generation, *t);
    }
  }
  run_node_callback(host, world, callback, root);
}

void dispatch_split_callback(ScriptHost& host, World& world, int callback, std::uint32_t root) {
  // The split made and moved nodes since the snapshot was last brought up
  // to date: the callback sees the new root's whole subtree. It runs under
  // whatever deadline its caller armed, and arms none of its own.
  check_scene_resync(host, world);
  run_node_callback(host, world, callback, root);
}

void destroy_node_scripts(ScriptHost& host, World& world, std::span<const std::uint32_t> nodes) {
  std::unordered_map<std::uint32_t, std::size_t> rank;
  rank.reserve(nodes.size());
  // emplace keeps the first entry, so a node listed twice is ranked by its earlier position.
  for (std::size_t i = 0; i < nodes.size(); ++i) rank.emplace(nodes[i], i);
  std::vector<InstanceKey> keys;
  {
    // Keys are copied out under the borrow, which ends before any onDestroy runs, as that script
    // code may need the environments.
    auto envs = host.environments->borrow();
    for (const auto& [key, env] : *envs)
      if (rank.contains(key.first)) keys.push_back(key);
  }
  run_destroy_keys(host, world, std::move(keys), rank);
}

// Runs onDestroy for the scripts of nodes missing from `keep`; an empty set therefore means all of
// them.
void destroy_unkept_scripts(ScriptHost& host, World& world, const std::unordered_set<std::uint32_t>& keep) {
  std::vector<InstanceKey> keys;
  {
    auto envs = host.environments->borrow();
    for (const auto& [key, env] : *envs)
      if (keep.empty() || !keep.contains(key.first)) keys.push_back(key);
  }
  run_destroy_keys(host, world, std::move(keys), {});
}

void forget_destroyed_nodes(ScriptHost& host, std::span<const std::uint32_t> nodes) {
  if (nodes.empty()) return;
  const std::unordered_set<std::uint32_t> gone(nodes.begin(), nodes.end());
  std::vector<InstanceKey> keys;
  // A script may be known to just one of the two maps, so both are searched. A key found in both
  // is listed twice, and release_instance is then called twice for it. Collecting first means
  // neither map is being walked during the release.
  for (const auto& [key, inst] : host.instances)
    if (gone.contains(key.first)) keys.push_back(key);
  {
    auto envs = host.environments->borrow();
    for (const auto& [key, env] : *envs)
      if (gone.contains(key.first)) keys.push_back(key);
  }
  for (const auto& key : keys) release_instance(host, key);
  forget_ui_handlers(host, nodes);
  // This record and the sleep tables go by node number without a generation, so a leftover entry
  // would apply to a later node with the same number.
  std::erase_if(host.destroy_ran, [&](const InstanceKey& k) { return gone.contains(k.first); });
  auto sleep = host.sleep_table->borrow_mut();
  std::erase_if(sleep->sleeping, [&](const auto& entry) { return gone.contains(entry.first); });
  std::erase_if(sleep->rates, [&](const auto& entry) { return gone.contains(entry.first); });
}

}  // namespace vexmora_script
