// 10,000 `setBoneRot` calls in one script pass against the same loop calling
// a no-op C function registered through the same script-function shim, with
// the same five arguments (handle, bone, yaw, pitch, roll), in the same state
// and run. Reading the handle and the arguments through the VM's C interface
// and appending them, with no checks (the fourth loop below), already costs
// over 5 times the bare call, so the checked, queued write is held to at most
// 1.5 times that unchecked write. The frame's taking of the queue is
// left out of the timing. A third loop calls the same no-op as a method of
// an animator handle, to show what reaching a method through the handle's
// metatable costs by itself, and a fourth calls, the same way, the least a
// bone write can do: read the handle's id and the four arguments through
// the VM's C interface, with no checks, and append them to a list.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <lua.h>
}

// The shim every script function is registered through (header only).
#include "../src/runtime/function_record.hpp"
#include "vexmora_script/anim_api.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vx_bench/ratios.hpp"
#include "vx_luau/state.hpp"

namespace {

constexpr int kCalls = 10000;

struct NoOp {};

int no_op(lua_State*) { return 0; }

struct BareWrite {
  std::uint32_t id;
  std::string bone;
  float yaw, pitch, roll;
};
std::vector<BareWrite> bare_writes;

// Upvalue 1 is the interned "__id" key, as the real commands keep it.
int bare_write(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_rawget(L, 1);
  const auto id = static_cast<std::uint32_t>(lua_tonumber(L, -1));
  std::size_t length = 0;
  const char* bone = lua_tolstring(L, 2, &length);
  bare_writes.push_back({id, std::string(bone, length), static_cast<float>(lua_tonumber(L, 3)),
                         static_cast<float>(lua_tonumber(L, 4)), static_cast<float>(lua_tonumber(L, 5))});
  return 0;
}

constexpr std::string_view kLoops =
    "local a = setmetatable({__id = 7}, MT):animator()\n"
    "return function() for i = 1, 10000 do a:setBoneRot('Head', 0.1, 0.2, 0.3) end end,\n"
    "       function() local h = ANCHOR for i = 1, 10000 do h:setBoneRot('Head', 0.1, 0.2, 0.3) end end,\n"
    "       function() for i = 1, 10000 do a:benchNoOp('Head', 0.1, 0.2, 0.3) end end,\n"
    "       function() for i = 1, 10000 do a:benchBareWrite('Head', 0.1, 0.2, 0.3) end end,\n"
    "       getmetatable(a).__index";

struct Loops {
  vexmora_script::ScriptHost host = vexmora_script::install_global_api();
  int bone_rot = 0, anchor = 0, through_handle = 0, bare = 0;

  Loops() {
    lua_State* L = host.state();
    lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_mt");
    lua_setglobal(L, "MT");
    lua_createtable(L, 0, 1);
    vexmora_script::runtime::push_script_function(L, NoOp{}, no_op);
    lua_setfield(L, -2, "setBoneRot");
    lua_setglobal(L, "ANCHOR");
    if (!vx_luau::load(L, kLoops, "bench") || !vx_luau::pcall(L, 0, 5)) std::abort();
    // The anchor's no-op and the bare write join the animator methods for
    // the third and fourth loops: the table the handles read, which scripts
    // are shown only a frozen copy of.
    lua_pop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_anim_mt");
    lua_getfield(L, -1, "__index");
    lua_replace(L, -2);
    lua_getglobal(L, "ANCHOR");
    lua_getfield(L, -1, "setBoneRot");
    lua_setfield(L, -3, "benchNoOp");
    lua_pop(L, 1);
    lua_pushliteral(L, "__id");
    lua_pushcclosure(L, bare_write, 1);
    lua_setfield(L, -2, "benchBareWrite");
    lua_pop(L, 1);
    bone_rot = lua_gettop(L) - 3;
    anchor = lua_gettop(L) - 2;
    through_handle = lua_gettop(L) - 1;
    bare = lua_gettop(L);
  }
  void run(int loop) {
    lua_State* L = host.state();
    lua_pushvalue(L, loop);
    lua_call(L, 0, 0);
  }
};

Loops& loops() {
  static Loops l;
  return l;
}

void BM_SetBoneRot(benchmark::State& state) {
  Loops& l = loops();
  for (auto _ : state) {
    l.run(l.bone_rot);
    state.PauseTiming();
    if (vexmora_script::take_anim_commands(l.host).size() != kCalls) std::abort();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_SetBoneRot)->Unit(benchmark::kMicrosecond);

// A no-op loop, with the same pause as the bone loop so that all carry its
// cost alike.
void time_no_op_loop(benchmark::State& state, int Loops::*loop) {
  Loops& l = loops();
  for (auto _ : state) {
    l.run(l.*loop);
    state.PauseTiming();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_NoOpHostCall(benchmark::State& state) { time_no_op_loop(state, &Loops::anchor); }
BENCHMARK(BM_NoOpHostCall)->Unit(benchmark::kMicrosecond);

void BM_NoOpThroughHandle(benchmark::State& state) { time_no_op_loop(state, &Loops::through_handle); }
BENCHMARK(BM_NoOpThroughHandle)->Unit(benchmark::kMicrosecond);

void BM_BareWriteThroughHandle(benchmark::State& state) {
  Loops& l = loops();
  for (auto _ : state) {
    l.run(l.bare);
    state.PauseTiming();
    if (bare_writes.size() != kCalls) std::abort();
    bare_writes.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_BareWriteThroughHandle)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return vx_bench::run_with_ratios(
      argc, argv,
      {{"BM_SetBoneRot", "BM_NoOpHostCall", "10,000 setBoneRot / no-op host call", "for reference"},
       {"BM_SetBoneRot", "BM_BareWriteThroughHandle", "10,000 setBoneRot / unchecked bare write", "at most 1.5"},
       {"BM_NoOpThroughHandle", "BM_NoOpHostCall", "no-op as a handle method / no-op host call", "for reference"},
       {"BM_BareWriteThroughHandle", "BM_NoOpHostCall", "unchecked bare write as a handle method / no-op host call",
        "for reference"}},
      {.default_repetitions = 5});
}
