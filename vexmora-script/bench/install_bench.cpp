// Building a complete script host against a bare LuaJIT state that opens the
// same standard libraries and registers as many C closures, each holding one
// upvalue, into tables of the same shapes (globals, members of global
// tables, registry tables, node methods), in the same run; reports the ratio.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "vexmora_script/api.hpp"
#include "vexmora_script/api_description.hpp"
#include "vx_bench/ratios.hpp"

namespace {

int stand_in(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  return 1;
}

// The shape of the installed API: for each table (a global, a registry
// entry, or "" for the globals themselves) the names set in it.
struct Shape {
  std::vector<std::pair<std::string, std::vector<std::string>>> tables;
};

Shape api_shape() {
  std::map<std::string, std::size_t> index;
  Shape shape;
  auto table = [&](const std::string& name) -> std::vector<std::string>& {
    auto [it, fresh] = index.try_emplace(name, shape.tables.size());
    if (fresh) shape.tables.push_back({name, {}});
    return shape.tables[it->second].second;
  };
  table("");
  for (const auto& e : vexmora_script::api_surface()) {
    const std::size_t sep = e.name.find_first_of(".:");
    if (e.kind == "table" || e.kind == "metatable" || e.kind == "registry") {
      (void)table(e.name);
    } else if (sep == std::string::npos) {
      table("").push_back(e.name);
    } else {
      std::string owner = e.name.substr(0, sep);
      if (e.name[sep] == ':') owner = owner == "node" ? "vexmora_node_methods" : owner + "_methods";
      table(owner).push_back(e.name.substr(sep + 1));
    }
  }
  return shape;
}

void open_libraries(lua_State* L) {
  const lua_CFunction libs[] = {luaopen_base, luaopen_table, luaopen_os, luaopen_string,
                                luaopen_math, luaopen_debug, luaopen_package};
  for (lua_CFunction open : libs) {
    lua_pushcfunction(L, open);
    lua_call(L, 0, 0);
  }
}

void BM_InstallGlobalApi(benchmark::State& state) {
  for (auto _ : state) {
    auto host = vexmora_script::install_global_api();
    benchmark::DoNotOptimize(host.state());
  }
}
BENCHMARK(BM_InstallGlobalApi)->Unit(benchmark::kMillisecond);

void BM_BareLuaJitState(benchmark::State& state) {
  const Shape shape = api_shape();
  for (auto _ : state) {
    lua_State* L = luaL_newstate();
    open_libraries(L);
    for (const auto& [name, members] : shape.tables) {
      const bool global = !name.starts_with("vexmora_");
      if (name.empty()) {
        lua_pushvalue(L, LUA_GLOBALSINDEX);
      } else {
        // Standard tables that gain members are reused, as the installer does.
        if (global) lua_getglobal(L, name.c_str());
        if (!global || !lua_istable(L, -1)) {
          if (global) lua_pop(L, 1);
          lua_createtable(L, 0, static_cast<int>(members.size()));
        }
      }
      for (const std::string& member : members) {
        lua_newuserdata(L, 16);
        lua_pushcclosure(L, stand_in, 1);
        lua_setfield(L, -2, member.c_str());
      }
      if (name.empty()) {
        lua_pop(L, 1);
      } else if (global) {
        lua_setglobal(L, name.c_str());
      } else {
        lua_setfield(L, LUA_REGISTRYINDEX, name.c_str());
      }
    }
    benchmark::DoNotOptimize(L);
    lua_close(L);
  }
}
BENCHMARK(BM_BareLuaJitState)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_InstallGlobalApi", "BM_BareLuaJitState", "install_global_api / bare LuaJIT state", "at most 3"}});
}
