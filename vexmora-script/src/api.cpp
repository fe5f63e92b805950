#include "vexmora_script/api.hpp"

#include <cstdio>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/panic.hpp>

#include "vexmora_script/args.hpp"
#include "vexmora_script/log_api.hpp"
#include "vexmora_script/preprocess.hpp"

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

ScriptHost install_global_api(const InstallOptions& options) {
  // The state with its standard libraries, the budget (2 s, unarmed) and the
  // interrupt that checks it.
  ScriptHost host = make_bare_host();
  lua_State* L = host.state();
  remember_type_function(L);

  // No script runs before the prelude, and nothing else runs before the
  // API is complete.
  install_prelude(host, options);

  // Logging: the console queue and the dropped-line counter were made with
  // the host; each function is independent and a failure is silent.
  auto queue = host.console;
  auto dropped = host.dropped_lines;
  run_silent_step(host, options,
                  global_function("log", [queue, dropped](lua_State* L) { push_log_function(L, queue, dropped); }));
  run_silent_step(host, options, global_function("print", [queue, dropped](lua_State* L) {
                    push_print_function(L, queue, dropped);
                  }));

  lua_settop(L, 0);
  return host;
}

}  // namespace vexmora_script
