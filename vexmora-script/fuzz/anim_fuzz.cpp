// Bytes pick a chain of calls to every animator, bone and effect method (and
// spawnEffect), on good and bad receivers, with arguments from the same
// bytes: numbers of every kind (NaN, the infinities, -0, huge), bone and
// state names and other texts, vectors, option tables with good and bad
// keys, booleans, nil and handles. The host is fresh, with one posed node
// that has an animator entry and an effect. No crash; every failing call
// fails with a script error of its own wording (or the runtime's for a
// receiver that is no handle); and every command queued keeps its weight
// within 0..1, its look-at limit within 0..180 degrees and its parameter
// value finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/matter.hpp>
#include <vexmora_core/panic.hpp>
#include <vexmora_core/transform.hpp>

#include "vexmora_script/anim_api.hpp"
#include "chain_fuzz.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/vfx_api.hpp"

namespace anim_fuzz {

// 'A' an animator, 'N' a node, 'E' an effect handle; "spawnEffect" is global.
constexpr const char* kCalls[] = {
    "A:play",         "A:restart",      "A:crossfade",  "A:stop",         "A:setSpeed",  "A:setEnabled",
    "A:setCulling",   "A:setLayerWeight", "A:seek",     "A:setBoneRot",   "A:addBoneRot", "A:setBonePos",
    "A:addBonePos",   "A:reach",        "A:lookAt",     "A:setParam",     "A:boneWorld", "A:state",
    "A:current",      "A:time",         "A:finished",   "A:isPlaying",    "A:clips",     "A:duration",
    "A:events",       "A:layers",       "N:animator",   "N:bonePos",      "N:boneRot",   "N:bones",
    "N:particles",    "N:setShaderParam", "N:setShaderTexture", "N:setScreenShader", "E:play", "E:stop",
    "E:restart",      "E:setIntensity", "E:setBeamEnd", "E:isPlaying",    "E:alive",     "E:asset",
    "spawnEffect",    "A:Play",         "A:note",       "E:Play",
};
constexpr std::size_t kCallCount = sizeof(kCalls) / sizeof(kCalls[0]);

constexpr const char* kReceivers[] = {"a", "b", "n", "m", "e", "f", "{}", "5", "nil", "'x'",
                                      "setmetatable({__id = -1}, MT)", "setmetatable({__id = 0.5}, MT)"};
constexpr std::size_t kReceiverCount = sizeof(kReceivers) / sizeof(kReceivers[0]);

constexpr const char* kValues[] = {
    "'Upper'", "'Lower'", "'Bar'", "'upper'", "'Hed'", "'idle'", "'attack'", "'Jump'", "'Base'", "''",
    "'   '", "'always'", "'whenVisible'", "'reduced'", "'WhenVisible'", "'vfx/spark'", "'rt:Cam'", "{}",
    "{'Upper', 'Lower'}", "{'Upper', 2}", "{true}", "{x = 1, y = 2, z = 3}", "{x = 0/0, y = 1/0}",
    "vec3(1, 2, 3)", "{limit = 400, axis = {x = 1, y = 0, z = 0}}", "{limit = 0/0, weight = 2}",
    "{pole = {x = 0, y = 1, z = 0}, mid = 'Lower', root = 'Upper', weight = 0.5}", "{pole = 3}",
    "{weight = 0/0}", "{weight = 'x'}", "{angle = 3}", "{root = {}}", "{axis = 'up'}", "true", "false", "nil",
    "function() end", "a", "n", "e", "string.rep('x', 300)",
};
constexpr std::size_t kValueCount = sizeof(kValues) / sizeof(kValues[0]);

// Fragments that every error a call may raise contains: the methods' own
// refusals and argument checks, and the runtime's words for a receiver or
// method that is not there.
constexpr const char* kAllowed[] = {
    "invalid argument #", "anim:", "node:", "animator has no method", "attempt to ", "error converting Lua",
};

constexpr const char* kSpecials[] = {"0/0", "1/0", "-1/0", "(0 * -1)", "1e300", "-1e300", "0.5", "2",
                                     "-0.5", "400", "0", "1", "'2'", "4294967296", "-1"};

std::string number_from(const uint8_t* p, std::size_t n) {
  return chain_fuzz::number_literal(p, n, kSpecials);
}

std::string argument_from(const uint8_t* p, std::size_t n) {
  if (n == 0) return "nil";
  if (p[0] % 3 == 0) return number_from(p + 1, n - 1);
  return kValues[p[0] % kValueCount];
}

const char* receiver_of(char group, uint8_t pick) {
  // Mostly the right kind of handle: the posed node's or the bare node's.
  const bool bare = pick & 1;
  switch (group) {
    case 'A': return bare ? "b" : "a";
    case 'N': return bare ? "m" : "n";
    default: return bare ? "f" : "e";
  }
}

// Each call in its own protected step; error values are collected in `errs`.
std::string chunk_from(const uint8_t* data, std::size_t size) {
  std::string src =
      "local n, m = setmetatable({__id = 0}, MT), setmetatable({__id = 9}, MT)\n"
      "local a, b = n:animator(), m:animator()\n"
      "local e, f = n:particles(), m:particles()\n"
      "errs = {}\nlocal function step(g) local ok, r = pcall(g) if not ok then errs[#errs + 1] = r end end\n";
  std::size_t i = 0;
  for (int calls = 0; i + 2 < size && calls < 256; ++calls) {
    const std::string call = kCalls[data[i] % kCallCount];
    const uint8_t shape = data[i + 1];
    const std::size_t args = data[i + 2] % 7;
    i += 3;
    std::string list;
    for (std::size_t k = 0; k < args && i < size; ++k) {
      const std::size_t take = std::min<std::size_t>(10, size - i);
      list += (list.empty() ? "" : ", ") + argument_from(data + i, take);
      i += 1 + (data[i] % 3 == 0 ? std::min<std::size_t>(9, take - 1) : 0);
    }
    std::string expr;
    if (call == "spawnEffect") {
      expr = "spawnEffect(" + list + ")";
    } else {
      const std::string method = call.substr(2);
      const char* self = receiver_of(call[0], shape);
      if (shape & 2) {
        expr = std::string(self) + ":" + method + "(" + list + ")";
      } else {
        // The method taken from a handle, called on any receiver.
        const char* other = kReceivers[(shape >> 2) % kReceiverCount];
        expr = std::string(self) + "." + method + "(" + other + (list.empty() ? "" : ", ") + list + ")";
      }
    }
    src += "step(function() return " + expr + " end)\n";
  }
  return src;
}

void check_errors(lua_State* L) { chain_fuzz::check_error_list(L, kAllowed, "an animator or effect call"); }

void check_weight(float w) {
  if (!(w >= 0.0f && w <= 1.0f)) vexmora_core::panic("a bone write was queued with a weight outside 0..1");
}

void check_commands(vexmora_script::ScriptHost& host) {
  using vexmora_script::AnimCommand;
  for (const AnimCommand& c : vexmora_script::take_anim_commands(host)) {
    if (const auto* p = std::get_if<AnimCommand::Param>(&c.kind); p && !std::isfinite(p->value))
      vexmora_core::panic("a parameter was queued with a value that is not finite");
    const auto* write = std::get_if<vexmora_script::BoneWrite>(&c.kind);
    if (!write) continue;
    std::visit([](const auto& w) { check_weight(w.weight); }, *write);
    if (const auto* look = std::get_if<vexmora_script::BoneWriteLookAt>(write)) {
      if (!(look->limit >= 0.0f && look->limit <= 180.0f))
        vexmora_core::panic("a look-at was queued with a limit outside 0..180 degrees");
      if (look->bones.empty()) vexmora_core::panic("a look-at was queued without bones");
    }
  }
}

// The tables of a host that has run one animator pass and one particle
// step: node 0 posed (Upper, Lower, Bar with two matrices), its animator
// playing "attack" on a layer of two, and its effect alive.
void fill_tables(vexmora_script::ScriptHost& host) {
  auto events = std::make_shared<vexmora_script::StateEventTable>();
  events->push_back({"idle", {}, 4.0f});
  events->push_back({"attack", {{0.35f, "onHit"}}, 1.0f});
  vexmora_script::FrameAnimatorTable view;
  view[0].layers = {{"Base", std::string("attack"), 0.5f, false}, {"Upper", std::nullopt, 0.0f, false}};
  view[0].events = events;
  vexmora_script::set_animator_view(host, view);
  {
    auto cache = host.pose_cache->borrow_mut();
    vexmora_script::advance_pose_stamp(*cache);
    vexmora_script::store_node_pose(
        *cache, 0,
        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"Upper", "Lower", "Bar"}),
        {vexmora_core::math::Mat4(1.0f), vexmora_core::math::Mat4(2.0f)});
  }
  vexmora_script::set_particle_view(host, {{0, {"vfx/spark", 5, true}}});
}

}  // namespace anim_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace anim_fuzz;
  const std::string src = chunk_from(data, size);
  vexmora_script::ScriptHost host = vexmora_script::install_global_api();
  host.budget->budget_secs = 0;
  host.budget->budget_nanos = 500'000'000;
  vexmora_core::ecs::World world;
  const vexmora_core::ecs::Entity hero = world.spawn();
  world.insert(hero, vexmora_core::ecs::Transform{});
  world.insert(hero, vexmora_core::matter::Name{"Hero"});
  vexmora_script::check_scene_resync(host, world);
  fill_tables(host);
  lua_State* L = host.state();
  lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_mt");
  lua_setglobal(L, "MT");
  auto st = vexmora_script::run_chunk(host, src, "fuzz");
  if (!st) vexmora_core::panic("the chain failed outside a step: " + st.error().message);
  check_errors(L);
  check_commands(host);
  (void)vexmora_script::drain_console(host);
  return 0;
}
