/*
 * Supports rollback for script code: it discards what a replayed tick queued, and saves and
 * restores script state through the `snapshot` and `restore` functions an environment may hold.
 * begin_replay_tick notes the length of each queue and end_replay_tick cuts back to those marks.
 * snapshot_scripts turns the hooks' results into host values filed by script name, and
 * restore_scripts looks them up by the same name. Both work from the list scripts_of_node copies
 * out, so no borrow of the environments is held while script code runs.
 */
#include "vexmora_script/rollback_hooks.hpp"

#include <algorithm>

extern "C" {
#include <lua.h>
}

#include <vx_luau/state.hpp>

#include "vexmora_script/budget.hpp"
#include "vexmora_script/repl_value.hpp"

namespace vexmora_script {

namespace {

template <class T>
std::size_t replay_len(const Shared<std::vector<T>>& q) {
  return q->borrow()->size();
}

// Drops a queue's tail past `mark`; `release` sees each dropped entry.
template <class T, class Release>
void replay_cut(const Shared<std::vector<T>>& q, std::size_t mark, Release release) {
  // Dropped entries are moved out under the borrow and released after it ends, so `release` runs
  // with the queue free. With length 7 and mark 5, entries 5 and 6 go to `tail`.
  std::vector<T> tail;
  {
    auto v = q->borrow_mut();
    if (v->size() <= mark) return;
    tail.assign(std::make_move_iterator(v->begin() + static_cast<std::ptrdiff_t>(mark)),
                std::make_move_iterator(v->end()));
    v->resize(mark);
  }
  for (auto& entry : tail) release(entry);
}

// A discarded request will not reach its callback, so its registry reference is given up here;
// otherwise the function would stay alive.
void replay_release_callback(lua_State* L, const CallbackRef& ref) {
  if (ref) vx_luau::unref(L, *ref);
}

// The hook `name` of the environment on top of the stack, pushed when it is
// a function; anything else counts as no hook.
bool push_rollback_hook(lua_State* L, int env, const char* name) {
  lua_pushstring(L, name);
  // A raw read, so a hook inherited through a metatable doesn't count. `env` must be an absolute
  // index, because the name already lies above it.
  lua_rawget(L, env);
  if (lua_isfunction(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

}  // namespace

void begin_replay_tick(ScriptHost& host) {
  // A second begin before the matching end keeps the first marks, so the cut still covers
  // everything since the replay started.
  if (host.replay_marks) return;
  *host.replaying->borrow_mut() = true;
  // The lengths are matched to the fields by position, so their order must follow the declaration
  // of ReplayMarks.
  host.replay_marks = ReplayMarks{replay_len(host.net_commands), replay_len(host.spawn_requests),
                                  replay_len(host.create_requests), replay_len(host.destroy_requests),
                                  replay_len(host.scene_requests),  replay_len(host.effect_requests),
                                  host.console->borrow()->size()};
}

void end_replay_tick(ScriptHost& host) {
  if (!host.replay_marks) return;
  const ReplayMarks marks = *host.replay_marks;
  // The marks are copied and cleared before any queue is cut, which makes a repeated end do
  // nothing.
  host.replay_marks.reset();
  *host.replaying->borrow_mut() = false;
  lua_State* L = host.state();
  replay_cut(host.net_commands, marks.net_commands, [](NetCommand&) {});
  replay_cut(host.spawn_requests, marks.spawn_requests,
             [&](SpawnRequest& r) { replay_release_callback(L, r.callback); });
  replay_cut(host.create_requests, marks.create_requests,
             [&](CreateNodeRequest& r) { replay_release_callback(L, r.callback); });
  replay_cut(host.destroy_requests, marks.destroy_requests, [](std::uint32_t) {});
  replay_cut(host.scene_requests, marks.scene_requests, [](SceneRequest&) {});
  replay_cut(host.effect_requests, marks.effect_requests, [](EffectRequest&) {});
  auto console = host.console->borrow_mut();
  // The console isn't cut like the queues: of the lines added since the mark, those of level 2
  // stay and the rest go. The size test also covers a console that has become shorter than its
  // mark.
  if (console->size() > marks.console)
    console->erase(std::remove_if(console->begin() + static_cast<std::ptrdiff_t>(marks.console), console->end(),
                                  [](const ConsoleLine& l) { return l.level != 2; }),
                   console->end());
}

bool is_always_skipped(const ScriptHost& host, std::uint32_t entity) {
  // Most games have no predicted nodes: no hashing for them.
  return !host.always_skip.empty() && host.always_skip.contains(entity);
}

namespace {
// Calls `visit(key, env)` for each script environment of the node, in key
// order, while the environments are borrowed; stops early when it returns true.
template <class Visit>
void visit_node_environments(ScriptHost& host, std::uint32_t entity, Visit&& visit) {
  auto envs = host.environments->borrow();
  // Keys order by node first, so a node's scripts are one run of the map.
  for (auto it = envs->lower_bound(InstanceKey{entity, std::string()}); it != envs->end() && it->first.first == entity;
       ++it)
    if (visit(it->first, it->second)) return;
}
}  // namespace

// Returns name and environment reference pairs by value, so callers can run hooks that add or
// remove environments without disturbing their loop.
std::vector<std::pair<std::string, int>> scripts_of_node(ScriptHost& host, std::uint32_t entity) {
  std::vector<std::pair<std::string, int>> out;
  visit_node_environments(host, entity, [&out](const InstanceKey& key, int env) {
    out.emplace_back(key.second, env);
    return false;
  });
  lua_State* L = host.state();
  // References that no longer lead to a table are dropped, which is what allows the callers to use
  // raw table reads on the rest.
  std::erase_if(out, [&](const auto& e) {
    vx_luau::push_ref(L, e.second);
    const bool table = lua_istable(L, -1);
    lua_pop(L, 1);
    return !table;
  });
  std::sort(out.begin(), out.end());
  return out;
}

ScriptSnapshot snapshot_scripts(ScriptHost& host, std::uint32_t entity) {
  lua_State* L = host.state();
  BudgetEntry entry(*host.budget);
  ScriptSnapshot out;
  for (const auto& [kind, env] : scripts_of_node(host, entity)) {
    const int top = lua_gettop(L);
    vx_luau::push_ref(L, env);
    if (!push_rollback_hook(L, top + 1, "snapshot")) {
      lua_settop(L, top);
      continue;
    }
    // The environment is at top + 1 and the hook above it. The call replaces the hook with exactly
    // two results, padded with nil, so both slots below exist whatever the script returned.
    auto st = vx_luau::pcall(L, 0, 2);
    if (!st) {
      lua_settop(L, top);
      report_script_error(host, kind, kind + ": snapshot() failed \u2014 ", st.error().message);
      continue;
    }
    const int state = top + 2, cosmetic = top + 3;
    // The cosmetic half is optional, and a failure to convert it is reported without giving up the
    // state half.
    if (!lua_isnil(L, cosmetic)) {
      auto c = lua_to_repl_value(L, cosmetic, 0, kSnapshotValueLimit);
      if (c) {
        out.cosmetic.emplace_back(kind, std::move(*c));
      } else {
        report_script_error(host, kind, kind + ": snapshot()'s cosmetic half can't be rolled back \u2014 ",
                            c.error().message);
      }
    }
    // A nil state is stored too, so a script whose snapshot returns nothing still gets its restore
    // call, with nil.
    auto s = lua_to_repl_value(L, state, 0, kSnapshotValueLimit);
    lua_settop(L, top);
    if (s) {
      out.state.emplace_back(kind, std::move(*s));
    } else {
      report_script_error(host, kind, kind + ": snapshot() returned something that can't be rolled back \u2014 ",
                          s.error().message +
                              ". Rollback state holds numbers, strings, booleans and nested tables; a node handle "
                              "or a function can't be restored.");
    }
  }
  return out;
}

void restore_scripts(ScriptHost& host, std::uint32_t entity, const ScriptSnapshot& snapshot) {
  lua_State* L = host.state();
  BudgetEntry entry(*host.budget);
  auto find = [](const auto& list, const std::string& kind) {
    return std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == kind; });
  };
  for (const auto& [kind, env] : scripts_of_node(host, entity)) {
    auto state = find(snapshot.state, kind);
    // Only scripts with a saved state are restored; one that joined the node after the snapshot is
    // left alone.
    if (state == snapshot.state.end()) continue;
    const int top = lua_gettop(L);
    vx_luau::push_ref(L, env);
    if (!push_rollback_hook(L, top + 1, "restore")) {
      lua_settop(L, top);
      continue;
    }
    if (auto st = repl_value_to_lua(L, state->second); !st) {
      lua_settop(L, top);
      report_script_error(host, kind, kind + ": restore() value rebuild failed \u2014 ", st.error().message);
      continue;
    }
    auto cosmetic = find(snapshot.cosmetic, kind);
    // `restore` takes two arguments in every case. A missing cosmetic half, or one that fails to
    // rebuild and so pushes nothing, becomes nil.
    if (cosmetic == snapshot.cosmetic.end() || !repl_value_to_lua(L, cosmetic->second)) lua_pushnil(L);
    auto st = vx_luau::pcall(L, 2, 0);
    lua_settop(L, top);
    if (!st) report_script_error(host, kind, kind + ": restore() failed \u2014 ", st.error().message);
  }
}

// A 64-bit FNV-1a hash over the names of the started scripts, taken in map order. With none
// started it is the starting value, not 0. Different marks mean different sets, while equal marks
// could in principle be a collision.
std::uint64_t started_scripts_mark(ScriptHost& host, std::uint32_t entity) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto mix = [&h](unsigned char byte) { h = (h ^ byte) * 0x100000001b3ull; };
  visit_node_environments(host, entity, [&](const InstanceKey& key, int) {
    const auto inst = host.instances.find(key);
    if (inst == host.instances.end() || !inst->second.started) return false;
    for (const char ch : key.second) mix(static_cast<unsigned char>(ch));
    mix(0);  // "ab" then "c" is not "a" then "bc"
    return false;
  });
  return h;
}

bool scripts_waiting_to_start(ScriptHost& host, std::uint32_t entity) {
  bool waiting = false;
  visit_node_environments(host, entity, [&](const InstanceKey& key, int) {
    const auto inst = host.instances.find(key);
    // An environment without an instance doesn't count as waiting. The visit ends at the first
    // true, so a later script can't overwrite it.
    waiting = inst != host.instances.end() && !inst->second.started;
    return waiting;
  });
  return waiting;
}

bool node_has_rollback_hooks(ScriptHost& host, std::uint32_t entity) {
  lua_State* L = host.state();
  for (const auto& [kind, env] : scripts_of_node(host, entity)) {
    const int top = lua_gettop(L);
    vx_luau::push_ref(L, env);
    // A failed first lookup leaves the stack as it was, so the second reads the same environment
    // at top + 1.
    const bool found = push_rollback_hook(L, top + 1, "snapshot") || push_rollback_hook(L, top + 1, "restore");
    lua_settop(L, top);
    if (found) return true;
  }
  return false;
}

std::vector<std::string> synced_scripts_of_node(ScriptHost& host, std::uint32_t entity) {
  lua_State* L = host.state();
  std::vector<std::string> out;
  auto registry = host.synced_values->borrow();
  for (const auto& [key, ref] : *registry) {
    if (key.first != entity) continue;
    const int top = lua_gettop(L);
    vx_luau::push_ref(L, ref);
    bool any = false;
    if (lua_istable(L, -1)) {
      lua_pushnil(L);
      // lua_next pushes a key and a value if the table has an entry, and nothing otherwise;
      // lua_settop clears either case.
      any = lua_next(L, top + 1) != 0;
    }
    lua_settop(L, top);
    if (any) out.push_back(key.second);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vexmora_script
