// The lifecycle hook driver and the per-frame script pass: `start` and
// `update` of every script, the parameters they see and write, the node
// table around every hook, the write-back into the World and `onDestroy`
// for instances no entry asks for any more.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <atomic>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/hierarchy.hpp>
#include <vexmora_core/profile.hpp>
#include <vexmora_core/script.hpp>
#include <vx_luau/budget.hpp>
#include <vx_luau/state.hpp>

#include "runtime/loading.hpp"
#include "bridge/node_table.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/ui_api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/nav_api.hpp"
#include "vexmora_script/steam_api.hpp"

namespace vexmora_script {

using vexmora_core::script::ScriptEntry;
using vexmora_core::script::Scripts;

namespace {


// A multiply-xor hash over the entry's parameters, eight bytes a step; 0 is
// kept for "never built".
struct ParamHash {
  std::uint64_t h = 1469598103934665603ull;
  void word(std::uint64_t w) {
    h = (h ^ w) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
  }
  void text(const std::string& s) {
    word(s.size());
    const char* c = s.data();
    std::size_t n = s.size();
    for (; n >= 8; n -= 8, c += 8) {
      std::uint64_t w;
      std::memcpy(&w, c, 8);
      word(w);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, c, n);
    word(tail);
  }
};

std::uint64_t fingerprint(const ScriptEntry& entry, std::uint64_t structure_counter) {
  ParamHash f;
  f.word(entry.refs.empty() ? 0 : structure_counter);
  for (const auto& [name, value] : entry.params) {
    f.text(name);
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    f.word(bits);
  }
  f.word(0x01);  // the separators between the three lists
  f.word(entry.refs.size());
  for (const auto& [name, target] : entry.refs) {
    f.text(name);
    f.text(target);
  }
  f.word(0x02);
  f.word(entry.strs.size());
  for (const auto& [name, value] : entry.strs) {
    f.text(name);
    f.text(value);
  }
  return f.h == 0 ? 1 : f.h;
}

// The hook under its two names (indices into the key table): own fields
// first, then through the environment's fallback. Pushes the function or
// nil; may raise.
void push_hook(lua_State* L, int env, int first, int second) {
  for (bool raw : {true, false}) {
    for (int name : {first, second}) {
      push_node_key(L, name);
      if (raw) {
        lua_rawget(L, env);
      } else {
        lua_gettable(L, env);
      }
      if (lua_isfunction(L, -1)) return;
      lua_pop(L, 1);
    }
  }
  lua_pushnil(L);
}

std::optional<std::uint32_t> node_named(ScriptHost& host, const std::string& target) {
  if (target.empty()) return std::nullopt;
  auto snap = host.snapshot->borrow();
  auto it = snap->name_index.find(target);
  if (it == snap->name_index.end()) return std::nullopt;
  return it->second;
}

// What one turn needs inside its protected call.
struct Turn {
  ScriptHost* host;
  const ScriptEntry* entry;
  std::uint32_t entity;
  int env_ref;
  std::uint8_t phase;
  bool first_run;
  bool call_start;
  bool call_main;  // update, fixedUpdate or lateUpdate
  bool with_hook;
  bool stale;
  bool writes_params;
  float dt;
  float time;
  Transform* copy;
  std::optional<BodyState> body;
  std::optional<NodeTableCache> cache;
  std::vector<ResolvedRef> refs;
  std::optional<std::string> error;
  bool hook_returned = false;
  std::vector<ParamEdit> edits;
};

void params_write_back(lua_State* L, Turn& turn, int env) {
  push_node_key(L, kParams);
  lua_rawget(L, env);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  const int params = lua_gettop(L);
  push_node_key(L, kDefaults);
  lua_gettable(L, env);
  const int defaults = lua_gettop(L);
  const bool have = lua_istable(L, defaults);
  const ScriptEntry& e = *turn.entry;
  auto push_edit = [&](std::string name, std::variant<float, std::string, NodeRefValue> value) {
    turn.edits.push_back(ParamEdit{e.kind, std::move(name), turn.entity, std::move(value)});
  };
  lua_pushnil(L);
  while (lua_next(L, params) != 0) {
    if (lua_type(L, -2) != LUA_TSTRING) {
      lua_pop(L, 1);
      continue;
    }
    std::size_t n = 0;
    const char* k = lua_tolstring(L, -2, &n);
    const std::string key(k, n);
    const int type = lua_type(L, -1);
    if (type == LUA_TBOOLEAN || type == LUA_TNUMBER) {
      const float v = type == LUA_TBOOLEAN ? (lua_toboolean(L, -1) ? 1.0f : 0.0f) : static_cast<float>(lua_tonumber(L, -1));
      auto listed = std::find_if(e.params.begin(), e.params.end(), [&](const auto& p) { return p.first == key; });
      if (listed != e.params.end()) {
        if (!(v == listed->second)) push_edit(key, v);
      } else if (have) {
        lua_pushlstring(L, key.data(), key.size());
        lua_gettable(L, defaults);
        if (type == LUA_TBOOLEAN) {
          const float d = lua_toboolean(L, -1) ? 1.0f : 0.0f;
          if (!(v == d)) push_edit(key, v);
        } else if (lua_type(L, -1) == LUA_TNUMBER) {
          if (!(v == static_cast<float>(lua_tonumber(L, -1)))) push_edit(key, v);
        }
        lua_pop(L, 1);
      } else if (type == LUA_TBOOLEAN && v != 0.0f) {
        push_edit(key, v);  // against an absent default, which reads false
      }
    } else if (type == LUA_TSTRING) {
      std::size_t tn = 0;
      const char* ts = lua_tolstring(L, -1, &tn);
      const std::string text(ts, tn);
      auto listed = std::find_if(e.strs.begin(), e.strs.end(), [&](const auto& p) { return p.first == key; });
      if (listed != e.strs.end()) {
        if (listed->second != text) push_edit(key, text);
      } else if (have) {
        lua_pushlstring(L, key.data(), key.size());
        lua_gettable(L, defaults);
        if (lua_type(L, -1) == LUA_TSTRING && !is_ref_marker_value(L, -1)) {
          std::size_t dn = 0;
          const char* ds = lua_tolstring(L, -1, &dn);
          if (std::string_view(ds, dn) != text) push_edit(key, text);
        }
        lua_pop(L, 1);
      }
    }
    lua_pop(L, 1);
  }
  lua_settop(L, params - 1);
}

// Steps of a turn that touch Lua, run protected. Errors a script causes are
// left in turn.error; a raised error (out of memory) ends the call. The key
// table is the function's upvalue.
int turn_body(lua_State* L) {
  Turn& turn = *static_cast<Turn*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  use_node_keys(lua_upvalueindex(1), lua_upvalueindex(2), lua_upvalueindex(3));
  ScriptHost& host = *turn.host;
  const ScriptEntry& e = *turn.entry;
  vx_luau::push_ref(L, turn.env_ref);
  const int env = 1;
  if (!lua_istable(L, env)) return 0;

  if (!turn.with_hook) {
    if (auto error = sync_node_table_raw(L, host, turn.entity, *turn.copy, turn.body ? &*turn.body : nullptr,
                                         turn.cache)) {
      turn.error = std::move(error);
      return 0;
    }
    push_node_key(L, kNode);
    lua_pushvalue(L, -2);
    lua_rawset(L, env);
    if (turn.first_run) {
      warn_stale_params(host, turn.entity, e.kind, e.params, e.strs, env);
      warn_shadowed_handle_fields(host, e.kind, env);
    }
    return 0;
  }

  if (turn.first_run) {
    warn_stale_params(host, turn.entity, e.kind, e.params, e.strs, env);
    warn_shadowed_handle_fields(host, e.kind, env);
  }
  if (turn.stale) {
    build_params(L, env, e.params, turn.refs, e.strs);
    push_node_key(L, kParams);
    lua_insert(L, -2);
    lua_rawset(L, env);
  }
  push_node_key(L, kTime);
  lua_pushnumber(L, turn.time);
  lua_rawset(L, env);
  push_node_key(L, kDt);
  lua_pushnumber(L, turn.dt);
  lua_rawset(L, env);
  const bool fresh_table = !turn.cache;
  if (auto error =
          sync_node_table_raw(L, host, turn.entity, *turn.copy, turn.body ? &*turn.body : nullptr, turn.cache)) {
    turn.error = std::move(error);
    return 0;
  }
  const int node = lua_gettop(L);
  if (turn.first_run || fresh_table) {
    push_node_key(L, kNode);
    lua_pushvalue(L, node);
    lua_rawset(L, env);
  }
  const NodeTableCache pre = *turn.cache;

  auto call = [&](int first, int second, bool with_dt) {
    push_hook(L, env, first, second);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      return true;
    }
    lua_pushvalue(L, node);
    if (with_dt) lua_pushnumber(L, turn.dt);
    auto st = vx_luau::pcall(L, with_dt ? 2 : 1, 0);
    // Host functions the hook called may have pointed the key lookups
    // elsewhere.
    use_node_keys(lua_upvalueindex(1), lua_upvalueindex(2), lua_upvalueindex(3));
    if (!st) {
      turn.error = st.error().message;
      return false;
    }
    return true;
  };
  bool ok = true;
  if (turn.call_start) {
    ok = call(kStart, kOnStart, false);
    // A script that fell asleep in `start` gets no `update` in this turn.
    if (ok && turn.call_main && sleep_entry_exists(host.sleep_table->borrow()->sleeping, turn.entity, e.kind))
      turn.call_main = false;
  }
  if (ok && turn.call_main) {
    switch (turn.phase) {
      case kFramePhase: ok = call(kUpdate, kOnUpdate, true); break;
      case kFixedPhase: ok = call(kFixedUpdate, kOnFixedUpdate, true); break;
      default: ok = call(kLateUpdate, kOnLateUpdate, true); break;
    }
  }
  if (!ok) {
    // What the failing hook wrote is dropped: the cache now holds it.
    read_node_table_cache(L, node, *turn.cache, *turn.copy);
    return 0;
  }
  turn.hook_returned = true;
  // One read of the table serves the body's writes, the transform and the
  // cache; a node without a body needs only its transform fields.
  RawTransform raw;
  fetch_transform(L, node, raw, !turn.body);
  if (turn.body) read_back_body(host, raw, turn.entity, *turn.copy, *turn.body);
  turn.error = apply_transform(L, raw, pre, *turn.copy);
  if (turn.error) {
    read_node_table_cache(L, node, *turn.cache, *turn.copy);
  } else {
    cache_after_read(L, node, raw, *turn.cache, *turn.copy, turn.body.has_value());
  }
  if (!turn.error && turn.writes_params) params_write_back(L, turn, env);
  return 0;
}

// Pushes the key table, kept under a reference of the host's.
void push_host_keys(ScriptHost& host) {
  lua_State* L = host.state();
  if (host.key_table != LUA_NOREF) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, host.key_table);
    return;
  }
  push_key_table(L);
  lua_pushvalue(L, -1);
  host.key_table = luaL_ref(L, LUA_REGISTRYINDEX);
}

// Pushes the turn function, a closure over the key table, made on first use.
void push_turn_function(ScriptHost& host) {
  lua_State* L = host.state();
  if (host.turn_function != LUA_NOREF) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, host.turn_function);
    return;
  }
  push_host_keys(host);
  push_field_reader(L, false);
  push_field_reader(L, true);
  lua_pushcclosure(L, turn_body, 3);
  lua_pushvalue(L, -1);
  host.turn_function = luaL_ref(L, LUA_REGISTRYINDEX);
}

void profile_turn(ScriptHost& host, const std::string& kind, std::chrono::steady_clock::time_point start) {
  if (!host.profiler) return;
  auto p = host.profiler->borrow_mut();
  p->profile_add_named(kind, vexmora_core::profile::elapsed_ms(start));
}

bool profiler_on(ScriptHost& host) {
  if (!host.profiler) return false;
  return host.profiler->borrow_mut()->enabled;
}

// `known`, when given, is the entry's instance as loading found it this
// frame; it holds while no instance has left the table since.
void script_turn(ScriptHost& host, const ScriptEntry& entry, std::uint32_t entity, Transform& copy, float dt,
                 float time, std::uint8_t phase, ScriptInstance* known) {
  lua_State* L = host.state();
  // 3. Early skips: switched off, asleep, or throttled and not yet due.
  if (!entry.enabled) return;
  {
    auto sleep = host.sleep_table->borrow_mut();
    if (!sleep->sleeping.empty() && sleep_entry_exists(sleep->sleeping, entity, entry.kind)) return;
    if (phase == kFixedPhase && !sleep->rates.empty()) {
      if (auto it = sleep->rates.find(entity); it != sleep->rates.end()) {
        for (RateEntry& rate : it->second) {
          if (rate.script != entry.kind) continue;
          rate.accumulator += dt;
          if (rate.period > rate.accumulator + 0.00001f) return;
          // The run gets the time since the last one, this tick included.
          dt = rate.accumulator;
          rate.accumulator = 0.0f;
          break;
        }
      }
    }
  }
  // A turn that would start past the pass's deadline waits for next frame.
  if (deadline_passed(*host.budget)) return;

  // 4. Preparing.
  std::optional<std::chrono::steady_clock::time_point> started_at;
  if (profiler_on(host)) started_at = std::chrono::steady_clock::now();
  if (is_stopped_kind(host, entry.kind)) return;
  ScriptInstance* found = known;
  if (!found) {
    auto it = host.instances.find(InstanceKey{entity, entry.kind});
    if (it == host.instances.end()) return;
    found = &it->second;
  }
  ScriptInstance& inst = *found;
  const std::uint64_t removals = host.instance_removals;
  // Fixed and late turns never come before the instance's first frame turn.
  // Without the phase's hook the turn ends here: the node table waits for
  // the next turn that calls a hook, which brings it up to date anyway, so
  // a tick over many hookless scripts costs next to nothing.
  if (phase == kStartPhase) {
    if (inst.started) return;
  } else if (phase != kFramePhase) {
    if (!inst.started) return;
    if (!(phase == kFixedPhase ? inst.hooks.fixed_update : inst.hooks.late_update)) return;
  }
  const std::uint64_t fp =
      fingerprint(entry, entry.refs.empty() ? 0 : host.snapshot->borrow()->structure_counter);

  Turn turn{};
  turn.host = &host;
  turn.entry = &entry;
  turn.entity = entity;
  turn.env_ref = inst.environment;
  turn.phase = phase;
  turn.writes_params = inst.writes_params;
  turn.dt = dt;
  turn.time = time;
  turn.copy = &copy;
  if (phase == kFramePhase || phase == kStartPhase) {
    turn.first_run = !inst.started;
    inst.started = true;
    turn.call_start = turn.first_run && inst.hooks.start;
    turn.call_main = phase == kFramePhase && inst.hooks.update;
  } else {
    turn.call_main = true;
  }
  turn.with_hook = turn.call_start || turn.call_main;
  turn.stale = fp != inst.driver_value || inst.driver_flag;
  {
    auto bodies = host.body_table->borrow();
    if (!bodies->empty())
      if (auto b = bodies->find(entity); b != bodies->end()) turn.body = b->second;
  }
  turn.cache = std::move(inst.node_table_cache);
  inst.node_table_cache.reset();

  // 5.5. References, resolved only for a rebuild.
  if (turn.with_hook && turn.stale && !entry.refs.empty()) {
    std::vector<std::optional<RefMarker>> markers;
    {
      const int top = lua_gettop(L);
      vx_luau::push_ref(L, inst.environment);
      lua_pushliteral(L, "defaults");
      lua_rawget(L, -2);
      const bool have = lua_istable(L, -1);
      for (const auto& [name, target] : entry.refs) {
        std::optional<RefMarker> m;
        if (have) {
          lua_pushlstring(L, name.data(), name.size());
          lua_rawget(L, -2);
          if (lua_type(L, -1) == LUA_TSTRING) m = parse_ref_marker(lua_tostring(L, -1));
          lua_pop(L, 1);
        }
        markers.push_back(std::move(m));
      }
      lua_settop(L, top);
    }
    for (std::size_t i = 0; i < entry.refs.size(); ++i) {
      ResolvedRef r{entry.refs[i].first};
      auto node = node_named(host, entry.refs[i].second);
      const auto& m = markers[i];
      if (node && m) {
        if (m->kind == RefMarker::Kind::node) {
          r.kind = ResolvedRef::Kind::node;
          r.entity = *node;
        } else if (m->kind == RefMarker::Kind::script) {
          if (host.environments->borrow()->contains(InstanceKey{*node, m->name})) {
            r.kind = ResolvedRef::Kind::script;
            r.entity = *node;
            r.target = m->name;
          }
        } else {
          r.kind = ResolvedRef::Kind::component;
          r.entity = *node;
          r.target = m->name;
        }
      }
      turn.refs.push_back(std::move(r));
    }
  }

  // 5.6-5.12.
  {
    auto current = host.current_script->borrow_mut();
    current->entity = entity;
    current->kind = entry.kind;
  }
  // The turn's function is made once per state: a protected call of it
  // allocates nothing, unlike lua_cpcall.
  push_turn_function(host);
  lua_pushlightuserdata(L, &turn);
  if (lua_pcall(L, 1, 0, 0) != 0) {
    turn.error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "not enough memory";
    lua_pop(L, 1);
  }

  // 5.13. Finish.
  host.current_script->borrow_mut()->kind.reset();
  ScriptInstance* again = &inst;
  if (host.instance_removals != removals) {
    auto it = host.instances.find(InstanceKey{entity, entry.kind});
    again = it == host.instances.end() ? nullptr : &it->second;
  }
  if (again) {
    ScriptInstance& now = *again;
    now.node_table_cache = std::move(turn.cache);
    if (turn.with_hook && turn.stale && !turn.error) {
      now.driver_value = fp;
      now.driver_flag = false;
    }
    if (!turn.edits.empty()) {
      auto edits = host.param_edits->borrow_mut();
      for (auto& e : turn.edits) edits->push_back(std::move(e));
      now.driver_flag = true;
    }
  } else if (turn.cache) {
    vx_luau::unref(L, turn.cache->ref);
  }
  if (turn.error) report_script_error(host, entry.kind, entry.kind + ": ", std::move(*turn.error));
  if (started_at && turn.with_hook) profile_turn(host, entry.kind, *started_at);
}

// Asks for the first cache lines of an instance (or of its table entry).
void prefetch_instance(const void* p) {
  for (int line = 0; line < 4; ++line) __builtin_prefetch(static_cast<const char*>(p) + 64 * line);
}

bool transform_changed(const Transform& a, const Transform& b) {
  return !(a.position.x == b.position.x && a.position.y == b.position.y && a.position.z == b.position.z &&
           a.rotation.x == b.rotation.x && a.rotation.y == b.rotation.y && a.rotation.z == b.rotation.z &&
           a.rotation.w == b.rotation.w && a.scale.x == b.scale.x && a.scale.y == b.scale.y && a.scale.z == b.scale.z);
}

}  // namespace

namespace {

// `drive_script_tick` with, when `known` is not empty, each listed node's
// script entries' instances as loading found them, entry by entry (null for
// none), valid while `host.instance_removals` equals `removals`.
void drive_tick(ScriptHost& host, World& world, std::span<const Entity> entities, float dt, float time,
                std::uint8_t phase, std::uint8_t tick_context, std::span<ScriptInstance* const> known,
                std::uint64_t removals) {
  *host.tick_context->borrow_mut() = tick_context == 1;
  *host.fixed_phase->borrow_mut() = phase == kFixedPhase;
  if (!phase_may_run(host, phase)) return;
  std::size_t next_known = 0;
  for (const Entity& e : entities) {
    const Scripts* scripts = world.get<Scripts>(e.index);
    ScriptInstance* const* mine = nullptr;
    if (scripts && next_known + scripts->entries.size() <= known.size()) {
      mine = known.data() + next_known;
      next_known += scripts->entries.size();
    }
    // The instances a few entries on, and the tables of the next one, are
    // fetched into the cache while this node runs.
    if (next_known + 2 < known.size()) {
      if (const ScriptInstance* later = known[next_known + 2]) prefetch_instance(later);
      if (const ScriptInstance* next = known[next_known]) {
        __builtin_prefetch(next->environment_object);
        if (next->node_table_cache) __builtin_prefetch(next->node_table_cache->table);
      }
    }
    if (host.always_skip.contains(e.index)) continue;
    if (phase != kLatePhase && host.tick_only.contains(e.index)) continue;
    if (phase == kFramePhase && host.update_skip.contains(e.index)) continue;
    if (!world.is_alive(e)) continue;
    const Transform* tr = world.get<Transform>(e.index);
    if (!tr) continue;
    if (!scripts) continue;
    const Transform read = *tr;
    Transform copy = read;
    // Hooks cannot reach the World while they run: its columns stay put.
    for (std::size_t i = 0; i < scripts->entries.size(); ++i) {
      ScriptInstance* hint = mine && host.instance_removals == removals ? mine[i] : nullptr;
      script_turn(host, scripts->entries[i], e.index, copy, dt, time, phase, hint);
    }
    if (transform_changed(copy, read)) {
      if (Transform* dst = world.get_mut<Transform>(e.index)) *dst = copy;
      auto snap = host.snapshot->borrow_mut();
      snap->node_transforms.insert_or_assign(e.index, copy);
      snap->dirty_transforms.erase(e.index);
    }
  }
}

}  // namespace

bool phase_may_run(const ScriptHost& host, std::uint8_t phase) {
  if (phase == kFixedPhase) return host.fixed_hook_instances != 0 || !host.sleep_table->borrow()->rates.empty();
  if (phase == kLatePhase) return host.late_hook_instances != 0;
  return true;
}

void drive_script_tick(ScriptHost& host, World& world, std::span<const Entity> entities, float dt, float time,
                       std::uint8_t phase, std::uint8_t tick_context) {
  drive_tick(host, world, entities, dt, time, phase, tick_context, {}, 0);
}

void run_on_destroy(ScriptHost& host, World& world, std::span<const InstanceKey> keys) {
  lua_State* L = host.state();
  BudgetEntry entry(*host.budget);
  bool ran = false;
  for (const InstanceKey& key : keys) {
    if (!host.destroy_ran.insert(key).second) continue;
    if (is_stopped_kind(host, key.second)) continue;
    int env = LUA_NOREF;
    {
      auto envs = host.environments->borrow();
      auto it = envs->find(key);
      if (it == envs->end()) continue;
      env = it->second;
    }
    const int top = lua_gettop(L);
    vx_luau::push_ref(L, env);
    if (!lua_istable(L, -1)) {
      lua_settop(L, top);
      continue;
    }
    lua_pushliteral(L, "onDestroy");
    lua_rawget(L, -2);
    if (!lua_isfunction(L, -1)) {
      lua_settop(L, top);
      continue;
    }
    if (!make_node_handle(L, key.first)) {
      lua_settop(L, top);
      continue;
    }
    *host.current_script->borrow_mut() = CurrentScript{key.first, key.second};
    auto st = vx_luau::pcall(L, 1, 0);
    host.current_script->borrow_mut()->kind.reset();
    lua_settop(L, top);
    if (!st) report_hook_error(host, key.second, key.second + ": onDestroy: ", st.error().message);
    ran = true;
  }
  if (ran) flush_transform_writes(*host.snapshot->borrow(), world);
}

void run_scene_scripts(ScriptHost& host, World& world, const std::filesystem::path& scripts_root, float dt,
                       float time) {
  lua_State* L = host.state();
  // 1. One deadline for the whole pass.
  BudgetEntry deadline(*host.budget);

  // 2.-3.
  host.frame_errors.clear();
  clear_present_marks(host);
  clear_sprite_draw_lists(host);
  check_scene_resync(host, world);

  // 4. The enabled nodes that carry scripts, and the disabled ones for step 7.
  std::vector<Entity> list;
  std::vector<Entity> disabled;
  if (const auto* col = world.column<Scripts>()) {
    list.reserve(col->size());
    for (const auto& entry : col->dense()) {
      const Entity e = entry.entity;
      if (vexmora_core::ecs::is_disabled(world, e.index, e.generation)) {
        disabled.push_back(e);
        continue;
      }
      if (world.is_alive(e)) list.push_back(e);
    }
  }

  // 5.-6. Loading, and `params` for instances that have none yet. The
  // instances found are handed to the driver, which spares it looking each
  // up again while none leaves the table.
  host.file_states.clear();
  const std::uint64_t removals = host.instance_removals;
  std::vector<InstanceEntry*> last;
  if (host.pass_instances_stamp == removals) last = std::move(host.pass_instances);
  host.pass_instances.clear();
  std::vector<InstanceEntry*> pass;
  pass.reserve(last.size());
  std::vector<ScriptInstance*> known;
  known.reserve(last.size());
  for (const Entity& e : list) {
    const Scripts* scripts = world.get<Scripts>(e.index);
    if (!scripts) continue;
    // Loading runs script code; it cannot reach the World, so the entries
    // stay where they are.
    for (const ScriptEntry& entry : scripts->entries) {
      const std::size_t at = pass.size();
      InstanceEntry* guess = nullptr;
      // Last pass's entries hold while nothing left the table since.
      if (host.instance_removals == removals && at < last.size()) {
        guess = last[at];
        if (at + 2 < last.size() && last[at + 2]) prefetch_instance(last[at + 2]);
        if (at + 1 < last.size() && last[at + 1]) __builtin_prefetch(last[at + 1]->second.environment_object);
      }
      if (!entry.enabled) {
        pass.push_back(nullptr);
        known.push_back(nullptr);
        continue;
      }
      InstanceEntry* found = load_instance(host, e.index, e.generation, entry.kind, scripts_root, guess);
      pass.push_back(found);
      ScriptInstance* inst = found ? &found->second : nullptr;
      known.push_back(inst);
      if (!inst) continue;
      // A sleeping script's parameters wait until it wakes.
      {
        auto sleep = host.sleep_table->borrow();
        if (!sleep->sleeping.empty() && sleep_entry_exists(sleep->sleeping, e.index, entry.kind)) continue;
      }
      const int env = inst->environment;
      const int top = lua_gettop(L);
      vx_luau::push_ref(L, env);
      push_host_keys(host);
      lua_rawgeti(L, -1, kParams);
      lua_rawget(L, -3);
      const bool has = !lua_isnil(L, -1);
      lua_settop(L, top);
      if (has) continue;
      std::vector<ResolvedRef> refs;
      for (const auto& [name, target] : entry.refs) {
        ResolvedRef r{name};
        if (auto node = node_named(host, target)) {
          vx_luau::push_ref(L, env);
          lua_getfield(L, -1, "defaults");
          if (lua_istable(L, -1)) {
            lua_pushlstring(L, name.data(), name.size());
            lua_rawget(L, -2);
            if (lua_type(L, -1) == LUA_TSTRING) {
              auto m = parse_ref_marker(lua_tostring(L, -1));
              if (m && m->kind == RefMarker::Kind::node) {
                r.kind = ResolvedRef::Kind::node;
                r.entity = *node;
              }
            }
          }
          lua_settop(L, top);
        }
        refs.push_back(std::move(r));
      }
      struct Args {
        int env;
        const ScriptEntry* entry;
        const std::vector<ResolvedRef>* refs;
      } args{env, &entry, &refs};
      lua_cpcall(
          L,
          [](lua_State* L) -> int {
            auto* a = static_cast<Args*>(lua_touserdata(L, 1));
            lua_settop(L, 0);
            vx_luau::push_ref(L, a->env);
            build_params(L, 1, a->entry->params, *a->refs, a->entry->strs);
            lua_setfield(L, 1, "params");
            return 0;
          },
          &args);
      lua_settop(L, top);
    }
  }

  // 7. Disabled nodes and entries keep their instances, without hooks.
  if (!host.instances.empty()) {
    auto keep = [&](const Entity& e, bool whole) {
      const Scripts* scripts = world.get<Scripts>(e.index);
      if (!scripts) return;
      for (const ScriptEntry& s : scripts->entries) {
        if (!whole && s.enabled) continue;
        auto it = host.instances.find(InstanceKey{e.index, s.kind});
        if (it != host.instances.end() && it->second.entity == e.index && it->second.generation == e.generation)
          mark_present(host, it->second);
      }
    };
    for (const Entity& e : disabled) keep(e, true);
    for (const Entity& e : list) keep(e, false);
  }

  // 8. The replies that arrived: web requests, account calls, preloads,
  // captures, textures, then Steam's answers and events.
  deliver_http_replies(host, static_cast<double>(time));
  deliver_account_replies(host);
  deliver_preloads(host);
  deliver_capture_results(host);
  deliver_texture_replies(host);
  pump_steam_callbacks(host);

  // 9. The clock; 10. waking the sleepers that are due; 11. start and
  // update; 14. the write-back.
  *host.clock->borrow_mut() = time;
  {
    auto sleep = host.sleep_table->borrow_mut();
    if (!sleep->sleeping.empty()) {
      // The camera is looked up only while some script sleeps.
      std::optional<vexmora_core::math::DVec3> camera;
      if (auto cam = vexmora_core::ecs::active_camera(world))
        camera = vexmora_core::ecs::world_transform(world, cam->index).position;
      const auto generations = world.generations();
      wake_due_sleepers(sleep->sleeping, static_cast<double>(time), camera,
                        [&](std::uint32_t node) -> std::optional<vexmora_core::math::DVec3> {
                          if (node >= generations.size() || !world.is_alive(node, generations[node]))
                            return std::nullopt;
                          return vexmora_core::ecs::world_transform(world, node).position;
                        });
    }
  }
  if (host.instance_removals != removals) {
    known.clear();
  } else {
    host.pass_instances = std::move(pass);
    host.pass_instances_stamp = removals;
  }
  drive_tick(host, world, list, dt, time, kFramePhase, 0, known, host.instance_removals);
  // 12. The navigation agents walk, after every `update`.
  step_nav_agents(host, dt);
  // 13. The UI bindings, whose texts and styles the write-back applies.
  run_ui_bindings(host);
  sync_script_columns(host, world);
  // 15. Listeners that can never hear their hook are pointed out.
  check_ui_listeners(host, world);
  // 16. The sweep, in key order.
  std::vector<InstanceKey> gone;
  if (host.present_count != host.instances.size())
    for (const auto& [key, inst] : host.instances)
      if (!is_present(host, inst)) gone.push_back(key);
  if (!gone.empty()) {
    std::sort(gone.begin(), gone.end());
    run_on_destroy(host, world, gone);
    for (const auto& key : gone) {
      host.destroy_ran.erase(key);
      release_instance(host, key);
      // A retired script neither sleeps nor keeps its rate.
      auto sleep = host.sleep_table->borrow_mut();
      wake_sleeping_script(sleep->sleeping, key.first, key.second);
      remove_rate_entry(sleep->rates, key.first, key.second);
    }
  }
}

}  // namespace vexmora_script
