// The `perf` table: the frame profiler as scripts read it. Readers of
// measured times refuse to answer while collection is off, so a budget check
// cannot pass on no data.
#include <string>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/profile.hpp>

#include "runtime/function_record.hpp"
#include "system/system_text.hpp"
#include "vexmora_script/app_api.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/perf_api.hpp"

namespace vexmora_script {

namespace prof = vexmora_core::profile;

// Hands back the message instead of raising it, so plain C++ callers such as read_perf_bucket can
// use the check as well as the Lua functions. An empty result means measuring is on and the caller
// may go on; `reader` is the name shown after `perf.` in the message.
std::optional<std::string> require_perf_enabled(bool enabled, std::string_view reader) {
  if (enabled) return std::nullopt;
  return "perf." + std::string(reader) +
         ": nothing is being measured \xE2\x80\x94 call perf.enable(true) first (collection is off by default "
         "because a profiler that costs a frame gets turned off). Returning 0 here would make a budget assertion "
         "pass on no data.";
}

// The collection check comes before the name lookup, so a misspelt bucket asked for while
// collection is off reports the off state, not the spelling. On success the pair goes out
// unchanged: `perf.ms` takes its first value and `perf.worstMs` its second.
vexmora_core::Result<std::pair<float, float>> read_perf_bucket(const prof::FrameProfiler& profiler,
                                                               std::string_view bucket, std::string_view reader) {
  if (auto e = require_perf_enabled(profiler.enabled, reader)) return vexmora_core::fail(std::move(*e));
  const auto category = prof::profile_category_from_name(bucket);
  if (!category) {
    std::string text = "perf." + std::string(reader) + ": \"" + std::string(bucket) +
                       "\" is not a bucket \xE2\x80\x94 accepted: ";
    // The accepted names come from kCategoryNames, the array that also fills the `perf.buckets`
    // list, so the message and that list agree.
    for (std::size_t i = 0; i < prof::kCategoryCount; ++i) {
      if (i) text += ", ";
      text += prof::kCategoryNames[i];
    }
    return vexmora_core::fail(std::move(text));
  }
  return profiler.profile_category_cost(*category);
}

float perf_accounted_ms(const prof::FrameProfiler& profiler) {
  // Only buckets that have been folded count, summed from negative zero:
  // before the first folded frame the answer is -0, telling "nothing yet"
  // apart from a measured 0.
  float sum = -0.0f;
  // A C++ caller gets -0 while collection is off, whatever the stats hold. Once one bucket is
  // folded the sign goes: -0 + 0 is +0, so a measured zero can be told from no data.
  if (!profiler.enabled) return sum;
  for (const auto& [category, stats] : profiler.category_stats) sum += stats.ema;
  return sum;
}

// The perf functions look into the shared slot on each call, so a profiler attached after the
// table was pushed, or in place of an earlier one, is seen without rebuilding the table.
void attach_profiler(ScriptHost& host, std::shared_ptr<prof::ProfilerCell> profiler) {
  // This copy has to come before the move below, which leaves `profiler` empty.
  host.profiler = profiler;
  *host.perf_profiler->borrow_mut() = std::move(profiler);
}

namespace {

// Holds the slot and not the profiler itself, which lets the table exist before a profiler is
// attached.
struct PerfTableRecord {
  Shared<ProfilerSlot> slot;
};

// The profiler the table reads, lent for the length of one call.
prof::ProfilerCell& perf_cell(lua_State* L) {
  // The local is a copy of the slot's pointer, taken so that the borrow ends with this statement.
  ProfilerSlot cell = *runtime::record_of<PerfTableRecord>(L).slot->borrow();
  if (!cell) luaL_error(L, "perf: no frame profiler is attached");
  return *cell;  // the host keeps the profiler for as long as the state lives
}

std::string perf_string_arg(lua_State* L, int arg, const char* name) {
  std::size_t n = 0;
  // lua_isstring also accepts numbers, so `perf.ms(3)` looks for a bucket named "3" and fails on
  // the name, not on the type. The length is carried along, so text with embedded zero bytes
  // arrives whole.
  const char* s = lua_isstring(L, arg) ? lua_tolstring(L, arg, &n) : nullptr;
  if (!s) argument_error(L, arg, name, "string");
  return std::string(s, n);
}

// Raises the not-measuring error unless collection is on.
void perf_require(lua_State* L, prof::ProfilerCell& cell, const char* reader) {
  // The flag is copied out first, so the borrow has ended by the time an error is raised.
  const bool on = cell.borrow_mut()->enabled;
  if (auto e = require_perf_enabled(on, reader)) system_text::raise(L, *e);
}

int perf_enable(lua_State* L) {
  // A missing or nil argument switches collection on. Lua truth applies to the rest, so
  // `perf.enable(0)` also switches it on and `false` switches it off.
  const bool on = lua_isnoneornil(L, 1) || lua_toboolean(L, 1);
  perf_cell(L).borrow_mut()->profile_enable(on);
  return 0;
}

int perf_enabled(lua_State* L) {
  lua_pushboolean(L, perf_cell(L).borrow_mut()->enabled ? 1 : 0);
  return 1;
}

int perf_overloaded(lua_State* L) {
  lua_pushboolean(L, perf_cell(L).borrow_mut()->overloaded ? 1 : 0);
  return 1;
}

// Returns `{total = ms, passes = {{name, ms}, ...}}`, or nil when the profiler holds no pass list.
// An empty list is not nil: it gives a table whose `passes` is empty.
int perf_gpu(lua_State* L) {
  auto& cell = perf_cell(L);
  perf_require(L, cell, "gpu");
  std::optional<std::vector<std::pair<std::string, float>>> passes;
  float total = 0.0f;
  {
    // Passes and total are copied under one borrow so that they match, and the borrow ends with
    // the block, before a Lua table is built.
    auto p = cell.borrow_mut();
    passes = p->gpu_passes;
    total = p->gpu_total_ms;
  }
  if (!passes) {
    lua_pushnil(L);
    return 1;
  }
  lua_createtable(L, 0, 2);
  lua_pushnumber(L, static_cast<double>(total));
  lua_setfield(L, -2, "total");
  lua_createtable(L, static_cast<int>(passes->size()), 0);
  int i = 0;
  for (const auto& [name, ms] : *passes) {
    lua_createtable(L, 0, 2);
    lua_pushlstring(L, name.data(), name.size());
    lua_setfield(L, -2, "name");
    lua_pushnumber(L, static_cast<double>(ms));
    lua_setfield(L, -2, "ms");
    // The increment comes first because Lua lists start at 1; the call also pops the finished row,
    // leaving the list on top for the next one.
    lua_rawseti(L, -2, ++i);
  }
  lua_setfield(L, -2, "passes");
  return 1;
}

int perf_gpu_ms(lua_State* L) {
  auto& cell = perf_cell(L);
  perf_require(L, cell, "gpuMs");
  const std::string pass = perf_string_arg(L, 1, "gpuMs");
  std::optional<float> out;
  {
    auto p = cell.borrow_mut();
    if (p->gpu_passes) {
      // "total" is taken as the frame's total before pass names are looked at, so a pass with that
      // very name cannot be read here.
      if (pass == "total") {
        out = p->gpu_total_ms;
      } else {
        // Passes sharing a name are added up: two of 0.5 and 0.25 ms read as 0.75. With no match
        // `out` stays empty and the script gets nil, which keeps an unknown pass apart from one
        // that cost 0.
        for (const auto& [name, ms] : *p->gpu_passes)
          if (name == pass) out = out.value_or(0.0f) + ms;
      }
    }
  }
  if (out)
    lua_pushnumber(L, static_cast<double>(*out));
  else
    lua_pushnil(L);
  return 1;
}

// One body serves `ms` and `worstMs`; `Worst` picks the half of the pair and the name used in
// error messages.
template <bool Worst>
int perf_bucket_ms(lua_State* L) {
  const char* reader = Worst ? "worstMs" : "ms";
  auto& cell = perf_cell(L);
  perf_require(L, cell, reader);
  const std::string bucket = perf_string_arg(L, 1, reader);
  vexmora_core::Result<std::pair<float, float>> cost = read_perf_bucket(*cell.borrow_mut(), bucket, reader);
  if (!cost) system_text::raise(L, cost.error().message);
  lua_pushnumber(L, static_cast<double>(Worst ? cost->second : cost->first));
  return 1;
}

template <bool Worst>
int perf_script_ms(lua_State* L) {
  const char* reader = Worst ? "scriptWorstMs" : "scriptMs";
  auto& cell = perf_cell(L);
  perf_require(L, cell, reader);
  const std::string name = perf_string_arg(L, 1, reader);
  const auto cost = cell.borrow_mut()->profile_script_cost(name);
  // A script name without a recorded cost reads as 0, unlike a bucket name, which raises when
  // unknown.
  lua_pushnumber(L, cost ? static_cast<double>(Worst ? cost->second : cost->first) : 0.0);
  return 1;
}

int perf_scripts(lua_State* L) {
  auto& cell = perf_cell(L);
  perf_require(L, cell, "scripts");
  const std::vector<prof::ScriptCost> costs = cell.borrow_mut()->profile_sorted_costs();
  lua_createtable(L, static_cast<int>(costs.size()), 0);
  int i = 0;
  for (const auto& c : costs) {
    lua_createtable(L, 0, 3);
    lua_pushlstring(L, c.name.data(), c.name.size());
    lua_setfield(L, -2, "name");
    lua_pushnumber(L, static_cast<double>(c.ema));
    lua_setfield(L, -2, "ms");
    lua_pushnumber(L, static_cast<double>(c.worst));
    lua_setfield(L, -2, "worstMs");
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}

int perf_slowest_script(lua_State* L) {
  auto& cell = perf_cell(L);
  perf_require(L, cell, "slowestScript");
  // The first row of the sorted costs is taken as the slowest, so this answer depends on the order
  // profile_sorted_costs returns. An empty list gives nil.
  const std::vector<prof::ScriptCost> costs = cell.borrow_mut()->profile_sorted_costs();
  if (costs.empty())
    lua_pushnil(L);
  else
    lua_pushlstring(L, costs.front().name.data(), costs.front().name.size());
  return 1;
}

// Works while collection is off too, as there is no perf_require here. Values are gathered under
// one borrow and turned into a table after it ends.
int perf_counts(lua_State* L) {
  std::vector<std::pair<std::string_view, double>> values;
  {
    auto p = perf_cell(L).borrow_mut();
    for (std::size_t i = 0; i < prof::kCountKeys.size(); ++i)
      values.emplace_back(prof::kCountKeys[i], static_cast<double>(p->counts[i]));
    values.emplace_back("mirrorRebuilds", p->last_mirror_rebuilds);
    values.emplace_back("mirrorRefreshed", p->last_mirror_refreshed);
    values.emplace_back("animators", static_cast<double>(p->animators));
    values.emplace_back("animatorsCulled", static_cast<double>(p->animators_culled));
    values.emplace_back("rays", static_cast<double>(p->last_rays));
    values.emplace_back("rayMs", static_cast<double>(p->last_ray_ms));
    values.emplace_back("decals", static_cast<double>(p->decals));
    values.emplace_back("decalTris", static_cast<double>(p->decal_tris));
  }
  lua_createtable(L, 0, static_cast<int>(values.size()));
  for (const auto& [key, v] : values) {
    lua_pushlstring(L, key.data(), key.size());
    lua_pushnumber(L, v);
    lua_rawset(L, -3);
  }
  return 1;
}

int perf_hitches(lua_State* L) {
  auto& cell = perf_cell(L);
  perf_require(L, cell, "hitches");
  const std::vector<prof::HitchRecord> hitches = cell.borrow_mut()->profile_hitches();
  lua_createtable(L, static_cast<int>(hitches.size()), 0);
  int i = 0;
  for (const auto& h : hitches) {
    lua_createtable(L, 0, 4);
    lua_pushnumber(L, static_cast<double>(h.frame));
    lua_setfield(L, -2, "frame");
    lua_pushnumber(L, static_cast<double>(h.total_ms));
    lua_setfield(L, -2, "ms");
    // A hitch without bucket entries gets no `top` field, so scripts must expect nil there;
    // `buckets` is still set, as an empty table.
    if (!h.top.empty()) {
      const std::string_view top = prof::profile_category_name(h.top.front().first);
      lua_pushlstring(L, top.data(), top.size());
      lua_setfield(L, -2, "top");
    }
    lua_createtable(L, 0, static_cast<int>(h.top.size()));
    for (const auto& [category, ms] : h.top) {
      // Written as a negated test so that NaN is left out along with zero and negative times.
      // Entries of 12, 0 and 3 ms give two keys.
      if (!(ms > 0.0f)) continue;
      const std::string_view name = prof::profile_category_name(category);
      lua_pushlstring(L, name.data(), name.size());
      lua_pushnumber(L, static_cast<double>(ms));
      lua_rawset(L, -3);
    }
    lua_setfield(L, -2, "buckets");
    lua_rawseti(L, -2, ++i);
  }
  return 1;
}

int perf_mirror_cause(lua_State* L) {
  std::optional<std::string> cause = perf_cell(L).borrow_mut()->mirror_cause;
  if (cause)
    lua_pushlstring(L, cause->data(), cause->size());
  else
    lua_pushnil(L);
  return 1;
}

int perf_accounted(lua_State* L) {
  auto& cell = perf_cell(L);
  perf_require(L, cell, "accountedMs");
  // Lua receives the -0 of a profiler with nothing folded. It compares equal to 0, so a script
  // that wants to tell them apart has to look at the sign, for example through `1 / x`.
  lua_pushnumber(L, static_cast<double>(perf_accounted_ms(*cell.borrow_mut())));
  return 1;
}

// Upvalue 2 is the bucket list made at installation: the same table on
// every call.
int perf_buckets(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(2));
  return 1;
}

}  // namespace

// Leaves the finished table on top of the stack for the caller to place. The functions share one
// slot through `rec`; 16 is the fifteen rows below plus `buckets`.
void push_perf_table(lua_State* L, Shared<ProfilerSlot> profiler) {
  const PerfTableRecord rec{std::move(profiler)};
  lua_createtable(L, 0, 16);
  const std::pair<const char*, lua_CFunction> rows[] = {
      {"enable", perf_enable},
      {"enabled", perf_enabled},
      {"gpu", perf_gpu},
      {"gpuMs", perf_gpu_ms},
      {"ms", perf_bucket_ms<false>},
      {"worstMs", perf_bucket_ms<true>},
      {"scriptMs", perf_script_ms<false>},
      {"scriptWorstMs", perf_script_ms<true>},
      {"scripts", perf_scripts},
      {"slowestScript", perf_slowest_script},
      {"counts", perf_counts},
      {"hitches", perf_hitches},
      {"overloaded", perf_overloaded},
      {"mirrorCause", perf_mirror_cause},
      {"accountedMs", perf_accounted},
  };
  for (const auto& [name, fn] : rows) {
    runtime::push_script_function(L, rec, fn);
    lua_setfield(L, -2, name);
  }
  lua_createtable(L, static_cast<int>(prof::kCategoryCount), 0);
  for (std::size_t i = 0; i < prof::kCategoryCount; ++i) {
    lua_pushlstring(L, prof::kCategoryNames[i].data(), prof::kCategoryNames[i].size());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  // The list just built is on top of the stack and is taken as the function's one extra upvalue,
  // which leaves the perf table on top again for lua_setfield.
  runtime::push_script_function(L, rec, perf_buckets, 1);
  lua_setfield(L, -2, "buckets");
}

}  // namespace vexmora_script
