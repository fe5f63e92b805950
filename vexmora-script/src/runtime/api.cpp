#include "vexmora_script/api.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <unordered_set>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/panic.hpp>
#include <vexmora_core/profile.hpp>
#include <vx_luau/state.hpp>
#include <vx_luau/values.hpp>

#include "vexmora_script/app_api.hpp"
#include "vexmora_script/assembly_api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/audio_api.hpp"
#include "vexmora_script/data_files.hpp"
#include "vexmora_script/decal_api.hpp"
#include "vexmora_script/draw_api.hpp"
#include "vexmora_script/http_api.hpp"
#include "vexmora_script/cloud_api.hpp"
#include "vexmora_script/input_api.hpp"
#include "vexmora_script/log_api.hpp"
#include "vexmora_script/net_api.hpp"
#include "vexmora_script/math_api.hpp"
#include "vexmora_script/nav_api.hpp"
#include "vexmora_script/perf_api.hpp"
#include "vexmora_script/preprocess.hpp"
#include "vexmora_script/save_api.hpp"
#include "vexmora_script/scatter_api.hpp"
#include "vexmora_script/scene_api.hpp"
#include "vexmora_script/pause_api.hpp"
#include "vexmora_script/ray_api.hpp"
#include "vexmora_script/shape_api.hpp"
#include "vexmora_script/vfx_api.hpp"
#include "vexmora_script/sched_api.hpp"
#include "vexmora_script/space_api.hpp"
#include "vexmora_script/spawn_api.hpp"
#include "vexmora_script/steam_api.hpp"
#include "vexmora_script/terrain_api.hpp"
#include "vexmora_script/ui_api.hpp"
#include "vexmora_script/view_api.hpp"
#include "vexmora_script/voice_api.hpp"
#include "vexmora_script/water_api.hpp"
#include "node/node_api.hpp"
#include "runtime/function_record.hpp"
#include "math/vector_values.hpp"
#include "online/data_api.hpp"
#include "online/json.hpp"

namespace vexmora_script {

namespace {

int run_step_thunk(lua_State* L) {
  auto* step = static_cast<const InstallStep*>(lua_touserdata(L, 1));
  auto* fail_name = static_cast<const std::string*>(lua_touserdata(L, 2));
  lua_settop(L, 0);
  for (const auto& n : step->names)
    if (!fail_name->empty() && n.name == *fail_name) luaL_error(L, "%s could not be set", n.name.c_str());
  step->run(L);
  return 0;
}

// Runs one step protected; the error text on failure.
std::optional<std::string> run_step(ScriptHost& host, const InstallOptions& options, const InstallStep& step) {
  lua_State* L = host.state();
  int top = lua_gettop(L);
  lua_pushcfunction(L, run_step_thunk);
  lua_pushlightuserdata(L, const_cast<InstallStep*>(&step));
  lua_pushlightuserdata(L, const_cast<std::string*>(&options.fail_name));
  std::optional<std::string> error;
  if (lua_pcall(L, 2, 0, 0) != 0) {
    const char* s = lua_tostring(L, -1);
    error = s ? s : "error object is not a string";
  }
  lua_settop(L, top);
  if (!error) host.installed.insert(host.installed.end(), step.names.begin(), step.names.end());
  return error;
}

void write_report(const InstallOptions& options, const std::string& line) {
  if (options.report) {
    options.report(line);
    return;
  }
  // A line that cannot be written is ignored.
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void install_prelude(ScriptHost& host, const InstallOptions& options) {
  lua_State* L = host.state();
  auto st = options.prelude_source ? run_vm_prelude_source(L, *options.prelude_source) : run_vm_prelude(L);
  std::string problem;
  if (!st) {
    problem = st.error().message;
  } else {
    lua_getglobal(L, "bit");
    if (!lua_istable(L, -1)) {
      problem = "it did not define the global bit";
    } else {
      for (std::string_view m : vm_prelude_members()) {
        lua_getfield(L, -1, std::string(m).c_str());
        bool ok = lua_isfunction(L, -1);
        lua_pop(L, 1);
        if (!ok) {
          problem = "it did not define bit." + std::string(m);
          break;
        }
      }
    }
    lua_pop(L, 1);
  }
  if (!problem.empty()) vexmora_core::panic("the luau compatibility layer failed to install: " + problem);
  // The chunk fills the table and then sets the global.
  for (std::string_view m : vm_prelude_members()) host.installed.push_back({"bit." + std::string(m), "function"});
  host.installed.push_back({"bit", "table"});
}

InstallStep global_function(std::string name, std::function<void(lua_State*)> push) {
  InstallStep step;
  step.names.push_back({name, "function"});
  step.run = [name, push = std::move(push)](lua_State* L) {
    push(L);
    lua_setglobal(L, name.c_str());
  };
  return step;
}

// The perf table with its sixteen functions, then the global.
InstallStep perf_table_step(const ScriptHost& host) {
  InstallStep step;
  for (const char* name : {"enable", "enabled", "gpu", "gpuMs", "ms", "worstMs", "scriptMs", "scriptWorstMs",
                           "scripts", "slowestScript", "counts", "hitches", "overloaded", "mirrorCause",
                           "accountedMs", "buckets"})
    step.names.push_back({std::string("perf.") + name, "function"});
  step.names.push_back({"perf", "table"});
  step.run = [slot = host.perf_profiler](lua_State* L) {
    push_perf_table(L, slot);
    lua_setglobal(L, "perf");
  };
  return step;
}

// The access table, then the global `caption`.
std::vector<InstallStep> access_steps(const ScriptHost& host) {
  std::vector<InstallStep> steps(1);
  for (const char* name : {"textScale", "setTextScale", "colorFilter", "setColorFilter", "colorFilterStrength",
                           "filters", "reducedMotion", "setReducedMotion", "captions", "setCaptions"})
    steps[0].names.push_back({std::string("access.") + name, "function"});
  steps[0].names.push_back({"access", "table"});
  steps[0].names.push_back({"caption", "function"});
  steps[0].run = [settings = host.access, captions = host.caption_queue](lua_State* L) {
    install_access_table(L, settings, captions);
  };
  return steps;
}

InstallStep app_table_step(const ScriptHost& host) {
  InstallStep step;
  for (const char* name : {"quit", "platform", "isWeb", "isTouch", "title", "version", "vsync", "setVsync", "retro",
                           "setRetro", "retroHeight", "setRetroHeight", "renderScale", "setRenderScale",
                           "renderSharpness", "setRenderSharpness", "retroIntegerScale", "setRetroIntegerScale",
                           "fullscreen", "setFullscreen", "frameCap", "setFrameCap", "refreshRate",
                           "dynamicResolution", "setDynamicResolution"})
    step.names.push_back({std::string("app.") + name, "function"});
  step.names.push_back({"app", "table"});
  step.run = [state = host.app_state, requests = host.app_requests](lua_State* L) {
    install_app_table(L, state, requests);
  };
  return step;
}

struct DataPathRecord {
  Shared<std::filesystem::path> project_folder;
  Shared<std::optional<std::filesystem::path>> data_folder;
};

// `app.dataPath`: the folder behind `user://`, absolute; not created.
int app_data_path(lua_State* L) {
  auto& rec = runtime::record_of<DataPathRecord>(L);
  std::filesystem::path root = user_path_root(*rec.project_folder->borrow(), *rec.data_folder->borrow());
  std::error_code ec;
  if (std::filesystem::path abs = std::filesystem::absolute(root, ec); !ec && !abs.empty()) root = std::move(abs);
  const std::string text = root.string();
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// Adds `dataPath` to the global `app` when that is a table; anything else
// leaves it out.
InstallStep data_path_step(const ScriptHost& host) {
  InstallStep step;
  step.names.push_back({"app.dataPath", "function"});
  step.run = [rec = DataPathRecord{host.project_folder, host.data_folder}](lua_State* L) {
    lua_getglobal(L, "app");
    if (!lua_istable(L, -1)) luaL_error(L, "app is not a table");
    runtime::push_script_function(L, rec, app_data_path);
    lua_setfield(L, -2, "dataPath");
    lua_pop(L, 1);
  };
  return step;
}

// Names the function at `index` for its errors; one written in Lua passes
// its C helpers on (a tail call leaves no frame of its own), which are named
// with it.
void name_engine_function(lua_State* L, vx_luau::HostFunctionNamer& namer, int index, std::string_view prefix,
                          std::string_view name) {
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  namer.name(index, prefix, name);
  if (lua_iscfunction(L, index)) return;
  for (int i = 1; lua_getupvalue(L, index, i); ++i) {
    if (lua_iscfunction(L, -1)) namer.name(-1, std::string_view());
    lua_pop(L, 1);
  }
}

// Names every function of the table at `t` for its errors: a member
// `name` as `prefix` + `name` (a metamethod, or a member when `prefix` is
// empty, by no name: its errors keep the name they give). Methods found
// through an `__index` table, and the metamethods of the table's own
// metatable, are named too.
void name_table_functions(lua_State* L, vx_luau::HostFunctionNamer& namer, int t, std::string_view prefix,
                          int depth = 0) {
  if (t < 0 && t > LUA_REGISTRYINDEX) t = lua_gettop(L) + t + 1;
  lua_checkstack(L, 6);
  // A read-only table (the standard libraries are) keeps its members out of
  // sight of a walk: opened for it, and read-only again after.
  const bool readonly = vx_luau::is_readonly(L, t);
  if (readonly) vx_luau::set_readonly(L, t, false);
  lua_pushnil(L);
  while (lua_next(L, t)) {
    if (lua_type(L, -2) == LUA_TSTRING) {
      std::size_t n = 0;
      const char* k = lua_tolstring(L, -2, &n);
      const std::string_view key(k, n);
      const bool metamethod = key.starts_with("__");
      if (lua_isfunction(L, -1)) {
        if (prefix.empty() || metamethod) {
          name_engine_function(L, namer, -1, std::string_view(), std::string_view());
        } else {
          name_engine_function(L, namer, -1, prefix, key);
        }
      } else if (lua_istable(L, -1) && key == "__index" && depth == 0) {
        name_table_functions(L, namer, -1, prefix, depth + 1);
      }
    }
    lua_pop(L, 1);
  }
  if (readonly) vx_luau::set_readonly(L, t, true);
  if (depth < 2 && lua_getmetatable(L, t)) {
    name_table_functions(L, namer, -1, std::string_view(), 2);
    lua_pop(L, 1);
  }
}

// The engine's functions are named by the names scripts call them by, so
// that an error one raises names it and the script line of the call, as a
// script's own error does: globals by their name, members of the engine's
// tables as "table.name", node methods as "node:name"; members the engine
// adds to the standard libraries keep the names Luau gives its own, and the
// methods of the other handle metatables the names their errors give. Runs
// after the last install step, when every function is in place.
InstallStep name_host_functions_step(const ScriptHost& host) {
  InstallStep step;
  // The host outlives the step, and this step adds no names of its own.
  step.run = [installed = &host.installed](lua_State* L) {
    lua_checkstack(L, 8);
    // The tables the engine made, which name their members.
    std::unordered_set<std::string_view> made_tables;
    for (const auto& n : *installed)
      if (n.kind == "table") made_tables.insert(n.name);
    vx_luau::HostFunctionNamer namer(L, static_cast<int>(installed->size()));
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    const int g = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, g)) {
      if (lua_type(L, -2) == LUA_TSTRING && lua_tostring(L, -2)[0] != '_') {  // not _G or _VERSION
        std::size_t n = 0;
        const char* k = lua_tolstring(L, -2, &n);
        const std::string_view key(k, n);
        if (lua_isfunction(L, -1)) {
          name_engine_function(L, namer, -1, std::string_view(), key);
        } else if (lua_istable(L, -1) && !lua_rawequal(L, -1, g)) {
          // a table the engine made is named by its members; one it only adds to is a library
          const std::string prefix = made_tables.contains(key) ? std::string(key) + "." : std::string();
          name_table_functions(L, namer, -1, prefix);
          // calling the table itself (`color(...)`) is calling it by its name
          if (lua_getmetatable(L, -1)) {
            lua_getfield(L, -1, "__call");
            if (lua_iscfunction(L, -1)) namer.name(-1, key);
            lua_pop(L, 2);
          }
        }
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // The engine's metatables and method tables in the registry (the
    // layer's own, "vx_luau_…", and the virtual machine's, "_…", are not).
    // Listed first: naming writes to the registry, which a walk must not see change.
    lua_newtable(L);
    const int tables = lua_gettop(L);
    int count = 0;
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX)) {
      if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1)) {
        const std::string_view key = lua_tostring(L, -2);
        if (!key.starts_with("vx_luau") && !key.starts_with("_")) {
          lua_pushvalue(L, -2);
          lua_rawseti(L, tables, ++count);
        }
      }
      lua_pop(L, 1);
    }
    for (int i = 1; i <= count; ++i) {
      lua_rawgeti(L, tables, i);
      const bool node_methods = std::string_view(lua_tostring(L, -1)) == node::kNodeMethods;
      lua_rawget(L, LUA_REGISTRYINDEX);
      name_table_functions(L, namer, -1, node_methods ? "node:" : "");
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  };
  return step;
}

// True when the table on top of the stack serves as a metatable: it holds a
// metamethod.
bool holds_metamethod(lua_State* L) {
  for (const char* name : {"__index", "__newindex", "__call", "__tostring", "__eq", "__len", "__iter", "__concat",
                           "__add", "__sub", "__mul", "__div", "__unm", "__lt", "__le", "__type"}) {
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    const bool has = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (has) return true;
  }
  return false;
}

// What every script of the state shares becomes read-only to scripts: every
// table reachable from the globals, at any depth (the standard libraries and
// the engine's own), the metatables the engine makes its handles with and
// the method tables they hand out, the string metatable, and the globals
// themselves, which scripts then reach only through a read-only view; a
// script's own top-level names still go to its environment. The host keeps
// writing the globals table itself. A handle's metatable is never frozen in
// place (it keeps its metamethods as raw keys, which nothing can guard):
// scripts see it only as its read-only view, so reading and writing through
// handles costs what it did. Runs after the last install step, so every
// table is complete when it is frozen.
InstallStep freeze_shared_tables_step() {
  InstallStep step;
  step.run = [](lua_State* L) {
    lua_checkstack(L, 8);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    vx_luau::freeze_reachable(L, -1);
    lua_pop(L, 1);
    // The handle metatables sit in the registry (the layer's own, "vx_luau_…",
    // and the virtual machine's, "_…", are not the engine's). Listed first:
    // protecting one writes to it, which the registry walk must not see.
    lua_newtable(L);
    const int metatables = lua_gettop(L);
    int count = 0;
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX)) {
      if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1)) {
        const std::string_view key = lua_tostring(L, -2);
        if (!key.starts_with("vx_luau") && !key.starts_with("_") && holds_metamethod(L)) {
          lua_pushvalue(L, -1);
          lua_rawseti(L, metatables, ++count);
        }
      }
      lua_pop(L, 1);
    }
    for (int i = 1; i <= count; ++i) {
      lua_rawgeti(L, metatables, i);
      vx_luau::protect_metatable(L, -1);
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
    vx_luau::seal_shared_tables(L);
  };
  return step;
}

}  // namespace

bool run_reported_group(ScriptHost& host, const InstallOptions& options, std::string_view group_text,
                        std::span<const InstallStep> steps, bool with_error) {
  for (const auto& step : steps) {
    if (auto error = run_step(host, options, step)) {
      write_report(options, std::string(group_text) + (with_error ? *error : std::string()));
      return false;
    }
  }
  return true;
}

bool run_silent_step(ScriptHost& host, const InstallOptions& options, const InstallStep& step) {
  return !run_step(host, options, step).has_value();
}

void run_fatal_step(ScriptHost& host, const InstallOptions& options, const InstallStep& step,
                    std::string_view action) {
  if (auto error = run_step(host, options, step)) vexmora_core::panic(std::string(action) + ": " + *error);
}

namespace {

// Each group below is one step of the installer's fixed order; a group
// installs its names and follows its own failure policy.

// Logging: the console queue and the dropped-line counter were made with the
// host; each function is independent and a failure is silent.
void install_logging(ScriptHost& host, const InstallOptions& options) {
  auto queue = host.console;
  auto dropped = host.dropped_lines;
  run_silent_step(host, options,
                  global_function("log", [queue, dropped](lua_State* L) { push_log_function(L, queue, dropped); }));
  run_silent_step(host, options, global_function("print", [queue, dropped](lua_State* L) {
                    push_print_function(L, queue, dropped);
                  }));
}

// The `input` table: set even when its action functions fail, which is
// reported in one line and leaves out the player, pad and context ones.
void install_input(ScriptHost& host, const InstallOptions& options) {
  if (auto error = install_input_table(host, options.fail_name))
    write_report(options, "[lua] failed to install the input action API: " + *error);
}

// The rays, the shape queries with their hit metatable; each name is set on
// its own.
void install_physics_queries(ScriptHost& host, const InstallOptions& options) {
  install_ray_queries(host, options);
  install_shape_queries(host, options);
}

// Water, scatter sources, debug gizmos, the file functions of `assets`
// (project and `user://` files), the `scene` and `ui` tables,
// `spawnEffect`, immediate drawing, then `spawn`, `createNode` and
// `destroy`: silent, each table whole or left out, each global alone.
void install_world_tables(ScriptHost& host, const InstallOptions& options) {
  install_water_table(host, options);
  install_scatter_table(host, options);
  run_silent_step(host, options, gizmo_table_step(host));
  install_assets_file_functions(host, options);
  run_silent_step(host, options, scene_table_step(host));
  run_silent_step(host, options, ui_table_step(host));
  run_silent_step(host, options, spawn_effect_step(host));
  run_silent_step(host, options, draw_table_step(host));
  for (const InstallStep& step : spawn_global_steps(host)) run_silent_step(host, options, step);
}

// The handle metatables, which node handles and every script's own node
// table share, the node methods, script proxies and lookups.
void install_node_references(ScriptHost& host, const InstallOptions& options) {
  const std::vector<InstallStep> node_refs = node::node_reference_steps(host);
  run_reported_group(host, options, "[lua] failed to install the node/script reference API: ", node_refs);
}

// The vector constructors and the math globals; the form of the vec3 they
// make is the state's vec3 mode at each call, which the host records later.
void install_vector_math(ScriptHost& host, const InstallOptions& options) {
  std::vector<InstallStep> vectors = vector_constructor_steps();
  for (InstallStep& step : math_global_steps()) vectors.push_back(std::move(step));
  run_reported_group(host, options, "[lua] failed to install the vector math API: ", vectors);
}

// The profiler, accessibility and app tables; each group stops at its first
// failure and goes on with the next. `dataPath` joins `app` only when the
// table is there, without a word otherwise.
void install_system_tables(ScriptHost& host, const InstallOptions& options) {
  if (!host.profiler) host.profiler = std::make_shared<vexmora_core::profile::ProfilerCell>();
  *host.perf_profiler->borrow_mut() = host.profiler;
  const InstallStep perf = perf_table_step(host);
  run_reported_group(host, options, "[lua] failed to install the perf API: ", std::span(&perf, 1));
  run_reported_group(host, options, "[lua] failed to install the access API: ", access_steps(host));
  const InstallStep app = app_table_step(host);
  run_reported_group(host, options, "[lua] failed to install the app API: ", std::span(&app, 1));
  run_silent_step(host, options, data_path_step(host));
}

// JSON (only `json.array` reports a failure, on the console), the `http`
// table and `openUrl`, best effort, and the textures scripts make from bytes
// and downloads.
void install_web_tables(ScriptHost& host, const InstallOptions& options) {
  online::install_json_table(host, options);
  install_http_table(host, options);
  install_texture_functions(host, options);
}

// The `cloud` table with its named data objects (reported), the `account`
// table, then the `steam` table whole or not at all.
void install_online_services(ScriptHost& host, const InstallOptions& options) {
  install_cloud_and_account(host, options);
  install_steam_table(host, options);
}

// The `voice` and `net` tables, each whole or not at all.
void install_voice_and_net(ScriptHost& host, const InstallOptions& options) {
  install_voice_table(host, options);
  const InstallStep net_table = net_table_step(host);
  run_reported_group(host, options, "[lua] failed to install the net API: ", std::span(&net_table, 1));
}

// Terrain and the save slots name by name, silently; decals as one reported
// group; the timer globals all three or none; sleeping, waking and update
// rates.
void install_world_state(ScriptHost& host, const InstallOptions& options) {
  install_terrain_table(host, options);
  install_decal_table(host, options);
  install_save_table(host, options);
  const InstallStep timers = scheduler_step(host.scheduler, host.current_script);
  run_reported_group(host, options, "[lua] failed to install the scheduler API", std::span(&timers, 1), false);
  const InstallStep script_table = script_table_step(host);
  run_reported_group(host, options, "[lua] failed to install the script API: ", std::span(&script_table, 1));
}

// The orbital readouts and the warp request; then the `nav` table, whose
// failure leaves it out silently.
void install_space_and_nav(ScriptHost& host, const InstallOptions& options) {
  install_space_table(host, options);
  run_silent_step(host, options, nav_table_step(host));
}

// Assembly commands and readings (reported), the view functions of `camera`
// (silent), the compression and Base64 of `data` (reported), then the
// captures that join the `camera` table (reported).
void install_assembly_camera_data(ScriptHost& host, const InstallOptions& options) {
  install_assembly_table(host, options);
  run_silent_step(host, options, camera_table_step(host));
  online::install_data_table(host, options);
  install_capture_functions(host, options);
}

}  // namespace

ScriptHost install_global_api(const InstallOptions& options) {
  // 1-3. The state with its standard libraries, the budget (2 s, unarmed)
  // and the interrupt that checks it.
  ScriptHost host = make_bare_host();
  lua_State* L = host.state();
  // Every host installs the same names: room for as many as the last one.
  static std::atomic<std::size_t> installed_names{0};
  host.installed.reserve(installed_names.load(std::memory_order_relaxed));
  remember_type_function(L);
  // The installer only builds what the host keeps: collecting while it
  // grows would mark the same tables again and again for little garbage.
  // Collection resumes with the host handed over.
  lua_gc(L, LUA_GCSTOP, 0);

  // 4. No script runs before the prelude, and nothing else runs before the
  // API is complete. A failure ends the program.
  install_prelude(host, options);

  install_logging(host, options);                // 5
  install_input(host, options);                  // 6
  install_physics_queries(host, options);        // 7
  install_world_tables(host, options);           // 8
  install_node_references(host, options);        // 9
  install_vector_math(host, options);            // 10
  install_system_tables(host, options);          // 11
  install_audio_api(host, options);              // 12: sound, then clips loaded ahead of use
  install_web_tables(host, options);             // 13
  install_online_services(host, options);        // 14
  install_voice_and_net(host, options);          // 15
  install_world_state(host, options);            // 16
  install_space_and_nav(host, options);          // 17
  install_physics_table(host, options);          // 18: the play loop needs it, so a failure is fatal
  install_assembly_camera_data(host, options);   // 19

  // 20. What every script shares becomes read-only, and the host is handed
  // over. Nothing may be installed after this.
  run_silent_step(host, options, name_host_functions_step(host));
  run_fatal_step(host, options, freeze_shared_tables_step(), "could not make the shared tables read-only");
  lua_settop(L, 0);
  lua_gc(L, LUA_GCRESTART, 0);
  installed_names.store(host.installed.size(), std::memory_order_relaxed);
  return host;
}

// ---- value readers ----

namespace {

using vexmora_core::math::DVec3;

int absolute(lua_State* L, int index) {
  return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
}

int get_field_thunk(lua_State* L) {
  lua_gettable(L, 1);
  return 1;
}

// Pushes field `key` of the table at `t` read through its metatable, or
// nothing when the read raises; whether something was pushed.
bool push_field(lua_State* L, int t, const char* key) {
  lua_checkstack(L, 4);
  if (!lua_getmetatable(L, t)) {
    lua_getfield(L, t, key);  // a plain table: a raw read, which cannot raise
    return true;
  }
  lua_pop(L, 1);
  lua_pushcfunction(L, get_field_thunk);
  lua_pushvalue(L, t);
  lua_pushstring(L, key);
  if (lua_pcall(L, 2, 1, 0) != 0) {
    lua_pop(L, 1);
    return false;
  }
  return true;
}

int get_index_thunk(lua_State* L) {
  lua_gettable(L, 1);
  return 1;
}

// The numeric entry at `i` of the table at `t`: 1 a number, 0 absent, -1 a
// read that failed or gave something else.
int optional_number(lua_State* L, int t, const char* key, lua_Integer i, double& out) {
  bool pushed;
  if (key) {
    pushed = push_field(L, t, key);
  } else {
    lua_checkstack(L, 4);
    lua_pushcfunction(L, get_index_thunk);
    lua_pushvalue(L, t);
    lua_pushinteger(L, i);
    pushed = lua_pcall(L, 2, 1, 0) == 0;
    if (!pushed) lua_pop(L, 1);
  }
  if (!pushed) return -1;
  int r = -1;
  if (lua_isnil(L, -1)) {
    r = 0;
  } else if (lua_isnumber(L, -1)) {
    out = lua_tonumber(L, -1);
    r = 1;
  }
  lua_pop(L, 1);
  return r;
}

bool number_field(lua_State* L, int t, const char* key, double& out) {
  if (!push_field(L, t, key)) return false;
  bool ok = lua_isnumber(L, -1) != 0;
  if (ok) out = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return ok;
}

bool valid_reciprocal(double r) { return std::isfinite(r) && r > 0.0; }

}  // namespace

std::optional<DVec3> vec3_from_lua(lua_State* L, int index) {
  index = absolute(L, index);
  switch (lua_type(L, index)) {
    case LUA_TUSERDATA: {
      float v[3];
      if (vx_luau::to_vector(L, index, v)) return DVec3{v[0], v[1], v[2]};
      if (auto* e = math::to_exact_vec3(L, index)) return DVec3{e->x, e->y, e->z};
      if (auto* w = math::to_vec2(L, index)) return DVec3{w->x, w->y, 0.0};
      return std::nullopt;
    }
    case LUA_TTABLE: {
      DVec3 out{};
      if (!number_field(L, index, "x", out.x) || !number_field(L, index, "y", out.y)) return std::nullopt;
      if (!number_field(L, index, "z", out.z)) out.z = 0.0;
      return out;
    }
    default: return std::nullopt;
  }
}

std::uint8_t vec3_mode(lua_State* L) {
  const math::Vec3Record* rec = math::vec3_record(L, false);
  return rec ? rec->mode : 0;
}

YawPitchRoll yaw_pitch_from_dir(const DVec3& dir, const std::optional<DVec3>& up) {
  auto normalised = [](const DVec3& v, DVec3& out) {
    double r = 1.0 / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (!valid_reciprocal(r)) return false;
    out = v * r;
    return true;
  };
  YawPitchRoll out;
  DVec3 n;
  if (!normalised(dir, n)) return out;
  if (!(std::fabs(n.x) < 1e-12 && std::fabs(n.z) < 1e-12)) out.yaw = std::atan2(-n.x, -n.z);
  DVec3 again;
  if (normalised(n, again)) out.pitch = std::asin(std::clamp(again.y, -1.0, 1.0));
  if (up) {
    DVec3 p = *up - n * (n.x * up->x + n.y * up->y + n.z * up->z);
    double r = 1.0 / std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    if (valid_reciprocal(r)) {
      DVec3 q = p * r;
      double cy = std::cos(out.yaw), sy = std::sin(out.yaw);
      out.roll = std::atan2(-(q.x * cy - q.z * sy),
                            std::sin(out.pitch) * (q.z * cy + q.x * sy) + q.y * std::cos(out.pitch));
    }
  }
  return out;
}

std::optional<std::array<double, 3>> opt_rgb(lua_State* L, int index) {
  index = absolute(L, index);
  if (auto v = vec3_from_lua(L, index)) return std::array<double, 3>{v->x, v->y, v->z};
  if (!lua_istable(L, index)) return std::nullopt;
  std::array<double, 3> c{};
  const char* names[3] = {"r", "g", "b"};
  bool named = true;
  for (int k = 0; k < 3 && named; ++k) named = optional_number(L, index, names[k], 0, c[k]) == 1;
  if (named) return c;
  for (int k = 0; k < 3; ++k)
    if (optional_number(L, index, nullptr, k + 1, c[k]) != 1) return std::nullopt;
  return c;
}

vexmora_core::Result<DVec3> vec_arg(lua_State* L, std::string_view method, int index) {
  if (auto v = vec3_from_lua(L, index)) return *v;
  return vexmora_core::fail(std::string(method) + " takes a vector");
}

vexmora_core::Result<float> ik_weight_arg(std::optional<double> weight, std::string_view method) {
  if (!weight) return 1.0f;
  if (!std::isfinite(*weight))
    return vexmora_core::fail("anim:" + std::string(method) + ": the weight is a number from 0 to 1");
  return static_cast<float>(std::clamp(*weight, 0.0, 1.0));
}

std::optional<DVec3> vec3_or_node_arg(lua_State* L, const NodeSnapshot& snap, int index) {
  index = absolute(L, index);
  if (lua_istable(L, index)) {
    lua_pushliteral(L, "__id");
    lua_rawget(L, index);
    std::optional<std::uint32_t> id;
    if (lua_type(L, -1) == LUA_TNUMBER) {
      double d = lua_tonumber(L, -1);
      if (d >= 0 && d <= std::numeric_limits<std::uint32_t>::max() && d == std::trunc(d))
        id = static_cast<std::uint32_t>(d);
    }
    lua_pop(L, 1);
    if (id) return node_world_transform(L, snap, index, *id).position;
  }
  return vec3_from_lua(L, index);
}

}  // namespace vexmora_script
