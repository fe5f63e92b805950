/*
 * Copies Luau values into host-side SaveValue trees and builds such trees back into Luau values.
 * On the way in, lua_to_repl_value makes the stack index absolute and a ReplConverter walks the
 * value recursively, with totals shared by the whole walk bounding its depth, value count and
 * text. On the way out, repl_value_to_lua runs repl_push inside a protected call, so a Lua error
 * raised while tables are filled comes back as a failed Status. Both directions return their
 * refusals as failures and leave the stack at its earlier height.
 */
#include "vexmora_script/repl_value.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/text.hpp>
#include <vx_luau/budget.hpp>
#include <vx_luau/state.hpp>

#include "online/script_number.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/args.hpp"

namespace vexmora_script {

namespace online::repl_impl {

using vexmora_core::save::SavePair;
using vexmora_core::save::SaveValue;

// A table may appear many times over in one value (a table holding the same
// table twice at every level); past this many values, or this many bytes of
// strings, the conversion stops instead of exhausting memory and time.
constexpr std::size_t kMaxReplValues = std::size_t{1} << 18;
constexpr std::size_t kMaxReplBytes = std::size_t{1} << 27;

// What one value of the tree costs the host beside its text, as weighed
// against the scripts' memory cap; the tree is weighed every step of text.
constexpr std::size_t kReplValueCost = sizeof(SaveValue) + sizeof(SavePair) / 2;
constexpr std::size_t kReplWeighStep = std::size_t{1} << 20;

// One instance serves one conversion. The counters are never reset during the walk, so a table
// reached by two paths is counted, and copied, twice.
struct ReplConverter {
  lua_State* L;
  std::uint32_t limit;
  // A caller may lower this limit. The text branch compares it with kMaxReplBytes to choose which
  // of its two messages fits.
  std::size_t text_limit = kMaxReplBytes;
  // Also paces the budget check: the low ten bits are all ones at 1023, 2047 and so on, which
  // gives one check per 1024 values.
  std::size_t values = 0;
  std::size_t bytes = 0;
  std::size_t next_weigh = kReplWeighStep;

  vexmora_core::Result<SaveValue> convert(int index, std::uint32_t depth) {
    // Keys and values sit one level below their table. With a limit of 4 and a start at 0, a
    // number inside four nested tables is at depth 4 and passes; inside five it fails. This test
    // is also what ends a cyclic table.
    if (depth > limit) {
      if (limit == kReplValueLimit) return vexmora_core::fail("replicated value nests deeper than 4 levels");
      return vexmora_core::fail("value nests deeper than " + std::to_string(limit) +
                                " levels (or is cyclic)");
    }
    // A long walk asks the budget; a stop comes back as a failure without a
    // message, which the script's call turns into the budget's error.
    if ((values & 0x3FF) == 0x3FF && vx_luau::stop_requested(L) && vx_luau::over_budget(L))
      return vexmora_core::fail(std::string());
    if (++values > kMaxReplValues)
      return vexmora_core::fail("value holds more than " + std::to_string(kMaxReplValues) +
                                " values — does one table appear in it many times over?");
    const int t = lua_type(L, index);
    // Tested before the switch so that a vec3 gets advice of its own. Tables are left out, which
    // lets a plain table with x, y and z convert as usual.
    if (t != LUA_TTABLE && vec3_from_lua(L, index))
      return vexmora_core::fail(
          "a vec3 can't replicate as a value — send its x, y, z (or a `{x=, y=, z=}` table)");
    switch (t) {
      case LUA_TNONE:
      case LUA_TNIL:
        return SaveValue::nil();
      case LUA_TBOOLEAN:
        return SaveValue::boolean(lua_toboolean(L, index) != 0);
      case LUA_TNUMBER:
        return SaveValue::num(lua_tonumber(L, index));
      case LUA_TSTRING: {
        std::size_t len = 0;
        // Reached for real strings only. lua_tolstring rewrites a number in place, and doing that
        // to a key would confuse the lua_next loop in convert_table.
        const char* s = lua_tolstring(L, index, &len);
        bytes += len;
        if (bytes > text_limit) {
          if (text_limit != kMaxReplBytes)
            return vexmora_core::fail("the value holds more than the " + std::to_string(text_limit) +
                                      " bytes of text a slot may hold");
          return vexmora_core::fail("value holds more than " + std::to_string(kMaxReplBytes) +
                                    " bytes of text — does one table appear in it many times over?");
        }
        // The tree is the host's copy of the value: it is weighed against
        // the scripts' memory before its text is copied.
        if (bytes >= next_weigh) {
          // Counted from the current total: after a single 5 MiB string the next weighing is due
          // at 6 MiB, not at every step passed.
          next_weigh = bytes + kReplWeighStep;
          const std::size_t tree = bytes + values * kReplValueCost;
          if (auto refusal = vx_luau::past_cap_refusal(L, tree, tree, "a value"))
            return vexmora_core::fail(std::move(*refusal));
        }
        return SaveValue::str(online::script_text(std::string_view(s, len)));
      }
      case LUA_TTABLE:
        return convert_table(index, depth);
      case LUA_TFUNCTION:
        return vexmora_core::fail("functions can't replicate");
      case LUA_TTHREAD:
        return vexmora_core::fail("coroutines can't replicate");
      case LUA_TLIGHTUSERDATA:
        return vexmora_core::fail("userdata can't replicate");
      case LUA_TUSERDATA: {
        std::string word(type_word(L, index));
        if (word == "buffer") return vexmora_core::fail("buffer can't replicate");
        return vexmora_core::fail("userdata can't replicate");
      }
      default:
        return vexmora_core::fail(std::string(type_word(L, index)) + " can't replicate");
    }
  }

  // `t` must be an absolute index, because the loop keeps a key and a value above the table while
  // it recurses.
  vexmora_core::Result<SaveValue> convert_table(int t, std::uint32_t depth) {
    lua_checkstack(L, 6);
    SaveValue::Table pairs;
    lua_pushnil(L);
    while (lua_next(L, t)) {
      const int value = lua_gettop(L);
      auto k = convert(value - 1, depth + 1);
      if (!k) {
        // Key and value both go, so that each level of the recursion unwinds to the height it
        // started from.
        lua_pop(L, 2);
        return k;
      }
      auto v = convert(value, depth + 1);
      if (!v) {
        lua_pop(L, 2);
        return v;
      }
      pairs.push_back(SavePair{std::move(*k), std::move(*v)});
      // The key stays on the stack, since lua_next needs it to find the following entry.
      lua_pop(L, 1);
    }
    return SaveValue::table(std::move(pairs));
  }
};

// Leaves one value on the stack. It can raise Lua errors, so it has to run under a protected call,
// as repl_push_thunk does.
void repl_push(lua_State* L, const SaveValue& v) {
  lua_checkstack(L, 6);
  std::visit(
      [L](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, SaveValue::Nil>) {
          lua_pushnil(L);
        } else if constexpr (std::is_same_v<X, bool>) {
          lua_pushboolean(L, x);
        } else if constexpr (std::is_same_v<X, double>) {
          lua_pushnumber(L, x);
        } else if constexpr (std::is_same_v<X, std::string>) {
          lua_pushlstring(L, x.data(), x.size());
        } else {
          // The size is just an allocation hint. Capping it at 1,048,576 keeps the cast to int in
          // range; a larger table still grows as it is filled.
          lua_createtable(L, 0, static_cast<int>(std::min<std::size_t>(x.size(), 1u << 20)));
          for (const auto& pair : x) {
            if (std::holds_alternative<SaveValue::Nil>(pair.key.value)) luaL_error(L, "table index is nil");
            if (const double* d = std::get_if<double>(&pair.key.value); d && std::isnan(*d))
              luaL_error(L, "table index is NaN");
            repl_push(L, pair.key);
            repl_push(L, pair.value);
            // A pair whose value is nil leaves its key absent from the table.
            lua_rawset(L, -3);
          }
        }
      },
      v.value);
}

int repl_push_thunk(lua_State* L) {
  const auto* v = static_cast<const SaveValue*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  repl_push(L, *v);
  return 1;
}

}  // namespace online::repl_impl

vexmora_core::Result<vexmora_core::save::SaveValue> lua_to_repl_value(lua_State* L, int index,
                                                                      std::uint32_t depth,
                                                                      std::uint32_t limit,
                                                                      std::size_t text_limit) {
  // Turns a relative index into an absolute one: -1 with three values on the stack becomes 3.
  // Pseudo-indices, at or below LUA_REGISTRYINDEX, stay as they are.
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  online::repl_impl::ReplConverter conv{L, limit};
  // Zero asks for the default limit, and a larger request is clamped to it.
  if (text_limit != 0) conv.text_limit = std::min(text_limit, online::repl_impl::kMaxReplBytes);
  return conv.convert(index, depth);
}

// Pushes one value on success and nothing on failure.
vexmora_core::Status repl_value_to_lua(lua_State* L, const vexmora_core::save::SaveValue& value) {
  lua_checkstack(L, 4);
  lua_pushcfunction(L, online::repl_impl::repl_push_thunk);
  lua_pushlightuserdata(L, const_cast<vexmora_core::save::SaveValue*>(&value));
  if (lua_pcall(L, 1, 1, 0) != 0) {
    const char* s = lua_tostring(L, -1);
    // The text is copied before the pop, because Lua owns the string behind `s`.
    std::string msg = s ? s : "error object is not a string";
    lua_pop(L, 1);
    return vexmora_core::fail(std::move(msg));
  }
  return {};
}

}  // namespace vexmora_script
