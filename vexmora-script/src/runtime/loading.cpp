// Script instances: loading each kind's file into an environment per node,
// the failures of loading and running, and the links an instance leaves in
// the shared tables.
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/door.hpp>
#include <vexmora_core/hierarchy.hpp>
#include <vexmora_core/script.hpp>
#include <vexmora_core/text.hpp>
#include <vx_luau/state.hpp>

#include "runtime/loading.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/error_text.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/preprocess.hpp"

namespace vexmora_script {

namespace {

using Body = std::function<void(lua_State*)>;

int protected_body(lua_State* L) {
  auto* body = static_cast<Body*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  (*body)(L);
  return 0;
}

// Runs `body` protected (it may raise script errors, such as running out of
// memory); the stack is as it was afterwards. The error text on failure.
std::optional<std::string> protect(lua_State* L, Body body) {
  int top = lua_gettop(L);
  std::optional<std::string> error;
  if (lua_cpcall(L, protected_body, &body) != 0) {
    const char* s = lua_tostring(L, -1);
    error = s ? s : "not enough memory";
  }
  lua_settop(L, top);
  return error;
}

void release_ref(lua_State* L, int ref) {
  if (ref != LUA_NOREF && ref != LUA_REFNIL) vx_luau::unref(L, ref);
}

// The Console line of an error, built as console_push builds it.
void queue_error_line(ScriptHost& host, std::string_view kind, const std::string& text) {
  push_host_message(*host.console, 2, text);
  auto q = host.console->borrow_mut();
  q->back().location = SourceLocation{std::string(kind), console_line_number(text)};
  if (!vexmora_core::text::is_utf8(q->back().location->source))
    q->back().location->source = vexmora_core::text::utf8_lossy(q->back().location->source);
}

// A synced key in a message: a string as its text (bytes that are not UTF-8
// replaced), anything else in its display form.
std::string synced_key_text(lua_State* L, int index) {
  std::string key;
  if (lua_type(L, index) == LUA_TSTRING) {
    std::size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    key.assign(s, n);
  } else {
    key = vx_luau::to_display_string(L, index);
  }
  if (!vexmora_core::text::is_utf8(key)) key = vexmora_core::text::utf8_lossy(key);
  return key;
}

// __index / __newindex of `synced` in a script without `replicated`.
int synced_missing(lua_State* L) {
  std::size_t n = 0;
  const char* kind = lua_tolstring(L, lua_upvalueindex(1), &n);
  std::string text = synced_missing_error(std::string_view(kind, n), synced_key_text(L, 2));
  lua_pushlstring(L, text.data(), text.size());
  return lua_error(L);
}

// __newindex of `synced`: the value is stored for the script's own reads and
// for the host to replicate. A client's write still takes effect locally
// until the server's value arrives, but the script is told it will not last.
// Upvalues: the values table, the script's name, the host's status and
// console cells (which outlive the state).
int synced_write(lua_State* L) {
  lua_settop(L, 3);
  auto* status = static_cast<Cell<NetStatus>*>(lua_touserdata(L, lua_upvalueindex(3)));
  auto* console = static_cast<Cell<ConsoleQueue>*>(lua_touserdata(L, lua_upvalueindex(4)));
  if (status && console && status->borrow()->role == 2) {
    std::size_t n = 0;
    const char* kind = lua_tolstring(L, lua_upvalueindex(2), &n);
    const std::string key = synced_key_text(L, 2);
    push_host_message(*console, 1,
                      std::string(kind, n) + ": synced." + key +
                          " written on a CLIENT \u2014 the server owns synced vars; this write will be overwritten");
  }
  lua_rawset(L, lua_upvalueindex(1));
  return 0;
}

// The hook under either of its names: raw first, then through the
// environment's metatable (so a global of the name counts).
bool has_hook(lua_State* L, int env, const char* first, const char* second) {
  for (bool raw : {true, false}) {
    for (const char* name : {first, second}) {
      lua_pushstring(L, name);
      if (raw) {
        lua_rawget(L, env);
      } else {
        lua_gettable(L, env);
      }
      bool found = lua_isfunction(L, -1);
      lua_pop(L, 1);
      if (found) return true;
    }
  }
  return false;
}

// Whether the value at `index` is the node handles' metatable. The
// registry is asked once per state rather than per instance and frame, and
// again whenever the answer would be no (another state, or one made where a
// closed one was).
bool is_node_metatable(lua_State* L, int index) {
  thread_local lua_State* cached_state = nullptr;
  thread_local const void* cached = nullptr;
  const void* mt = lua_topointer(L, index);
  if (cached_state == L && mt == cached) return true;
  lua_getfield(L, LUA_REGISTRYINDEX, kNodeMetatable);
  cached_state = L;
  cached = lua_topointer(L, -1);
  lua_pop(L, 1);
  return mt == cached;
}

// Whether the environment's `node` is still a handle of `entity`: a table
// whose `__id` names it, with the node handles' metatable. The keys and the
// registry name are already interned, so nothing here allocates.
bool holds_own_handle(lua_State* L, int env, std::uint32_t entity) {
  const int top = lua_gettop(L);
  vx_luau::push_ref(L, env);
  lua_pushliteral(L, "node");
  lua_rawget(L, -2);
  bool own = false;
  if (lua_istable(L, -1)) {
    const int handle = lua_gettop(L);
    lua_pushliteral(L, "__id");
    lua_rawget(L, handle);
    own = lua_type(L, -1) == LUA_TNUMBER && lua_tonumber(L, -1) == static_cast<lua_Number>(entity);
    lua_pop(L, 1);
    own = own && lua_getmetatable(L, handle) && is_node_metatable(L, -1);
  }
  lua_settop(L, top);
  return own;
}

void bind_instance(ScriptHost& host, const InstanceKey& key, ScriptInstance& inst) {
  lua_State* L = host.state();
  mark_present(host, inst);
  const int env = inst.environment;
  const std::uint32_t entity = key.first;
  // `node` is set again at every bind, so a script that assigned over it
  // finds its node there the next frame; while it still holds the handle
  // nothing is made.
  if (inst.bound && holds_own_handle(L, env, entity)) return;
  (void)protect(L, [env, entity](lua_State* L) {
    vx_luau::push_ref(L, env);
    if (make_node_handle(L, entity)) lua_setfield(L, -2, "node");
  });
  if (inst.bound) return;
  if (host.environments->borrow()->contains(key)) {
    inst.bound = true;
    return;
  }
  int index_ref = LUA_NOREF;
  if (protect(L, [env, &index_ref](lua_State* L) {
        vx_luau::push_ref(L, env);
        index_ref = vx_luau::ref(L);
      }))
    return;
  host.environments->borrow_mut()->emplace(key, index_ref);
  inst.bound = true;
}

void forget_environment(ScriptHost& host, const InstanceKey& key) {
  int env_index = LUA_NOREF;
  {
    auto envs = host.environments->borrow_mut();
    if (auto it = envs->find(key); it != envs->end()) {
      env_index = it->second;
      envs->erase(it);
    }
  }
  release_ref(host.state(), env_index);
}

}  // namespace

void record_load_failure(ScriptHost& host, std::string_view kind, std::string text, std::uint64_t version) {
  std::string k(kind);
  if (auto it = host.script_files.find(k); it != host.script_files.end()) {
    it->second.load_error = text;
    it->second.error_from_hook = false;
  }
  host.failed_kinds->borrow_mut()->insert(k);
  host.frame_errors.push_back(text);
  if (host.reported_failures.emplace(k, version).second) queue_error_line(host, kind, text);
}

void forget_instance_links(lua_State* L, Cell<std::vector<NetHandler>>& handlers,
                           Cell<std::map<InstanceKey, int>>& synced, const InstanceKey& key, std::size_t limit) {
  int values = LUA_NOREF;
  {
    auto s = synced.borrow_mut();
    if (auto it = s->find(key); it != s->end()) {
      values = it->second;
      s->erase(it);
    }
  }
  release_ref(L, values);
  std::vector<NetHandler> removed;
  {
    // Entries are copied, not moved: when nothing is removed the list stays
    // as it was, and every kept entry must still hold its names.
    auto h = handlers.borrow_mut();
    std::vector<NetHandler> kept;
    for (std::size_t pos = 0; pos < h->size(); ++pos) {
      const NetHandler& e = (*h)[pos];
      if (pos < limit && e.entity == key.first && e.kind == key.second) {
        removed.push_back(e);
      } else {
        kept.push_back(e);
      }
    }
    if (!removed.empty()) *h = std::move(kept);
  }
  for (const auto& e : removed) release_ref(L, e.handler);
}

void drop_instance_bindings(ScriptHost& host, const InstanceKey& key) {
  std::vector<UiListener> removed;
  {
    auto list = host.ui_listeners->borrow_mut();
    auto mine = [&](const UiListener& l) { return l.entity == key.first && l.kind && *l.kind == key.second; };
    if (std::none_of(list->begin(), list->end(), mine)) return;
    std::vector<UiListener> kept;
    for (auto& l : *list) (mine(l) ? removed : kept).push_back(std::move(l));
    *list = std::move(kept);
  }
  for (const auto& l : removed) release_ref(host.state(), l.handler);
}

void release_instance(ScriptHost& host, const InstanceKey& key) {
  lua_State* L = host.state();
  if (auto it = host.instances.find(key); it != host.instances.end()) {
    release_ref(L, it->second.environment);
    if (it->second.node_table_cache) release_ref(L, it->second.node_table_cache->ref);
    erase_instance(host, it);
  }
  forget_environment(host, key);
  forget_instance_links(L, *host.net_handlers, *host.synced_values, key, std::numeric_limits<std::size_t>::max());
  drop_instance_bindings(host, key);
}

void load_script_instance(ScriptHost& host, std::uint32_t entity, std::uint32_t generation, std::string_view kind,
                          const std::filesystem::path& scripts_root) {
  (void)load_instance(host, entity, generation, kind, scripts_root);
}

InstanceEntry* load_instance(ScriptHost& host, std::uint32_t entity, std::uint32_t generation,
                             std::string_view kind_text, const std::filesystem::path& scripts_root,
                             InstanceEntry* guess) {
  lua_State* L = host.state();
  const std::string kind(kind_text);
  auto roots = [&] {
    std::vector<std::filesystem::path> r{scripts_root};
    r.insert(r.end(), host.extra_script_roots.begin(), host.extra_script_roots.end());
    return r;
  };

  // 1. The file's state, asked of the file system once per frame.
  auto cached = host.file_states.find(kind);
  if (cached == host.file_states.end()) {
    FileState state;
    state.path = script_chunk_name(roots(), kind);
    // Asked of the door beneath the script's root, as the read below is: a
    // pipe in the script's place is there, and its read says why it is not
    // a script, without waiting on it.
    const std::optional<std::filesystem::file_time_type> modified =
        vexmora_core::door::modified_time(state.path);
    state.exists = modified.has_value();
    if (state.exists) {
      ScriptFile& file = host.script_files.try_emplace(kind, ScriptFile{state.path}).first->second;
      if (file.path != state.path) file.path = state.path;
      if (file.modified != modified) {
        file.modified = modified;
        file.version += 1;
        file.load_error.reset();
        file.error_from_hook = false;
        file.cached_source.reset();
      }
      state.version = file.version;
    }
    cached = host.file_states.emplace(kind, std::move(state)).first;
  }
  const FileState& state = cached->second;

  // 2. Missing: said every time it is asked for.
  if (!state.exists) {
    console_push(host, kind, kind + ": script not found (" + state.path.string() + ")");
    return nullptr;
  }

  // 3. Up to date: bind only.
  const InstanceKey key{entity, kind};
  InstanceEntry* hit = guess && guess->first.first == entity && guess->first.second == kind ? guess : nullptr;
  if (!hit) {
    if (auto it = host.instances.find(key); it != host.instances.end()) hit = &*it;
  }
  if (hit && hit->second.version == state.version && hit->second.generation == generation) {
    bind_instance(host, hit->first, hit->second);
    return hit;
  }

  // 4. A failure at this version is not retried.
  ScriptFile& file = host.script_files[kind];
  const std::uint64_t version = state.version;
  if (file.load_error && !file.error_from_hook) {
    host.frame_errors.push_back(*file.load_error);
    return nullptr;
  }

  // 5. The text, read once per version however many nodes load it.
  if (!file.cached_source) {
    auto read = vexmora_core::text::read_text_file(script_chunk_name(roots(), kind));
    host.stats.file_reads += 1;
    if (!read) {
      record_load_failure(host, kind, kind + ".lua could not be read: " + read.error().message, version);
      return nullptr;
    }
    file.cached_source = std::make_shared<const std::string>(std::move(*read));
  }
  const std::shared_ptr<const std::string> text = file.cached_source;

  // 6.-9. A fresh environment; the chunk, compiled once per version, run
  // once inside it. Functions a run defines take the environment of the
  // run, and its top-level locals are its own, so sharing the compiled
  // chunk between instances changes nothing but the cost.
  // Each load runs on a budget of its own: one that overruns is stopped
  // alone, and the scripts loaded after it in the same pass start afresh.
  OwnBudgetEntry own(*host.budget);
  *host.current_script->borrow_mut() = CurrentScript{entity, kind};
  const std::size_t handlers_before = host.net_handlers->borrow()->size();
  int env = LUA_NOREF;
  std::optional<std::string> error = protect(L, [&env](lua_State* L) {
    vx_luau::new_environment(L);
    env = vx_luau::ref(L);
  });
  if (!error && file.compiled != LUA_NOREF && file.compiled_version != version) {
    release_ref(L, file.compiled);
    file.compiled = LUA_NOREF;
  }
  if (!error && file.compiled == LUA_NOREF) {
    if (auto st = vx_luau::load(L, *text, kind); !st) {
      error = st.error().message;
    } else {
      file.compiled = vx_luau::ref(L);
      file.compiled_version = version;
    }
  }
  if (!error) {
    vx_luau::push_ref(L, file.compiled);
    vx_luau::push_ref(L, env);
    vx_luau::set_environment(L, -2);
    if (auto run = call_script(host, 0, 0); !run) error = run.error().message;
    // The chunk is shared: a script that kept a reference to it (debug.info)
    // and runs it again runs it in a fresh environment of its own, never in
    // that of an instance loaded after it.
    (void)protect(L, [&file](lua_State* L) {
      vx_luau::push_ref(L, file.compiled);
      vx_luau::new_environment(L);
      vx_luau::set_environment(L, -2);
    });
  }
  host.current_script->borrow_mut()->kind.reset();
  if (error) {
    release_ref(L, env);
    record_load_failure(host, kind, format_load_error(kind, *error), version);
    return nullptr;
  }

  // 10. Loaded: the kind's failures are over.
  bool was_failed = host.failed_kinds->borrow_mut()->erase(kind) > 0;
  if (was_failed)
    std::erase_if(*host.kind_messages->borrow_mut(), [&](const auto& m) { return m.first == kind; });
  host.stopped_kinds.erase(kind);

  // 11. The previous instance goes without running a hook; handlers its
  // successor registered while loading stay.
  if (auto it = host.instances.find(key); it != host.instances.end()) {
    release_ref(L, it->second.environment);
    if (it->second.node_table_cache) release_ref(L, it->second.node_table_cache->ref);
    erase_instance(host, it);
  }
  forget_environment(host, key);
  forget_instance_links(L, *host.net_handlers, *host.synced_values, key, handlers_before);
  drop_instance_bindings(host, key);

  // 12. `synced`: the values of `replicated`, or errors that say it is missing.
  int values = LUA_NOREF;
  bool replicated = false;
  auto synced_error = protect(L, [&](lua_State* L) {
    vx_luau::push_ref(L, env);
    const int e = lua_gettop(L);
    lua_pushliteral(L, "replicated");
    lua_rawget(L, e);
    replicated = lua_istable(L, -1);
    if (!replicated) return;
    const int source = lua_gettop(L);
    lua_newtable(L);
    const int copy = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, source) != 0) {
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_rawset(L, copy);
    }
    lua_newtable(L);  // synced
    lua_newtable(L);  // its metatable
    lua_pushvalue(L, copy);
    lua_setfield(L, -2, "__index");
    lua_pushvalue(L, copy);
    lua_pushlstring(L, kind.data(), kind.size());
    lua_pushlightuserdata(L, host.net_status.get());
    lua_pushlightuserdata(L, host.console.get());
    lua_pushcclosure(L, synced_write, 4);
    lua_setfield(L, -2, "__newindex");
    lua_setmetatable(L, -2);
    lua_setfield(L, e, "synced");
    lua_pushvalue(L, copy);
    values = vx_luau::ref(L);
  });
  if (synced_error) {
    console_push(host, kind, kind + ": replicated/synced: " + *synced_error);
  } else if (values != LUA_NOREF) {
    host.synced_values->borrow_mut()->insert_or_assign(key, values);
  }
  if (!replicated) {
    (void)protect(L, [&](lua_State* L) {
      vx_luau::push_ref(L, env);
      lua_newtable(L);
      lua_newtable(L);
      lua_pushlstring(L, kind.data(), kind.size());
      lua_pushcclosure(L, synced_missing, 1);
      lua_pushvalue(L, -1);
      lua_setfield(L, -3, "__index");
      lua_setfield(L, -2, "__newindex");
      lua_setmetatable(L, -2);
      lua_setfield(L, -2, "synced");
    });
  }

  // 13.-16. The instance.
  ScriptInstance inst;
  inst.environment = env;
  vx_luau::push_ref(L, env);
  inst.environment_object = lua_topointer(L, -1);
  lua_pop(L, 1);
  inst.entity = entity;
  inst.generation = generation;
  inst.version = version;
  (void)protect(L, [&](lua_State* L) {
    vx_luau::push_ref(L, env);
    const int e = lua_gettop(L);
    inst.hooks.start = has_hook(L, e, "start", "on_start");
    inst.hooks.update = has_hook(L, e, "update", "on_update");
    inst.hooks.fixed_update = has_hook(L, e, "fixedUpdate", "onFixedUpdate");
    inst.hooks.late_update = has_hook(L, e, "lateUpdate", "onLateUpdate");
  });
  inst.writes_params = writes_params(*text);
  if (inst.hooks.fixed_update) ++host.fixed_hook_instances;
  if (inst.hooks.late_update) ++host.late_hook_instances;
  host.destroy_ran.erase(key);
  InstanceEntry& made = *host.instances.insert_or_assign(key, inst).first;
  ScriptInstance& stored = made.second;

  // 17. Bind.
  bind_instance(host, key, stored);
  return &made;
}

void report_script_error(ScriptHost& host, std::string_view kind_text, std::string_view context, std::string error) {
  lua_State* L = host.state();
  const std::string kind(kind_text);
  const bool overran = is_time_budget_error(error);
  if (is_memory_budget_error(error)) lua_gc(L, LUA_GCCOLLECT, 0);
  std::string message = std::string(context) + std::move(error);

  auto file = host.script_files.find(kind);
  const std::uint32_t line = console_line_number(message);
  if (line != 0 && file != host.script_files.end()) {
    ScriptFile& f = file->second;
    if (!f.cached_source) {
      f.source_reads += 1;
      if (auto text = vexmora_core::text::read_text_file(f.path))
        f.cached_source = std::make_shared<const std::string>(std::move(*text));
    }
    if (f.cached_source) {
      std::string_view src = *f.cached_source;
      std::optional<std::string_view> found;
      std::uint32_t n = 1;
      std::size_t start = 0;
      while (true) {
        std::size_t end = src.find('\n', start);
        if (n == line) {
          std::string_view l = src.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
          if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
          found = l;
          break;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
        ++n;
      }
      message = rewrite_runtime_error(message, found);
    }
  }
  // A hook that failed is no failed load: the kind still attaches to the
  // nodes of the next scene (and its hook fails there as it did here), so
  // a script behaves the same in every scene. Only an overrun stops it, on
  // every node, until the file changes.
  if (file != host.script_files.end()) {
    file->second.load_error = message;
    file->second.error_from_hook = !overran;
  }
  if (overran) {
    host.stopped_kinds.insert(kind);
    host.failed_kinds->borrow_mut()->insert(kind);
  }
  console_push(host, kind, std::move(message));
}

void load_frame_scripts(ScriptHost& host, World& world, const std::filesystem::path& scripts_root) {
  host.file_states.clear();
  host.frame_errors.clear();
  clear_present_marks(host);
  check_scene_resync(host, world);

  // The entries are gathered first: loading runs script code.
  std::vector<std::pair<Entity, std::string>> wanted;
  if (const auto* col = world.column<vexmora_core::script::Scripts>()) {
    for (const auto& entry : col->dense()) {
      const Entity e = entry.entity;
      if (!world.is_alive(e) || vexmora_core::ecs::is_disabled(world, e.index, e.generation)) continue;
      for (const auto& s : entry.value.entries)
        if (s.enabled) wanted.emplace_back(e, s.kind);
    }
  }
  for (const auto& [e, kind] : wanted) load_script_instance(host, e.index, e.generation, kind, scripts_root);

  std::vector<InstanceKey> gone;
  if (host.present_count != host.instances.size())
    for (const auto& [key, inst] : host.instances)
      if (!is_present(host, inst)) gone.push_back(key);
  std::sort(gone.begin(), gone.end());
  for (const auto& key : gone) release_instance(host, key);
}

}  // namespace vexmora_script
