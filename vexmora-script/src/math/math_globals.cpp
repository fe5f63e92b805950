// The scripts' extra math: the additions to `math` and `table`, the
// direction and easing globals, colours, seeded random streams and noise.
// None of these hold host state; a random stream's state lives in a userdata
// its four functions share.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/noise.hpp>
#include <vexmora_core/text.hpp>
#include <vx_luau/budget.hpp>
#include <vx_luau/state.hpp>
#include <vx_luau/values.hpp>

#include "vexmora_script/args.hpp"
#include "vexmora_script/math_api.hpp"
#include "vexmora_script/number_text.hpp"

namespace vexmora_script {

namespace math_globals {

namespace {

using vexmora_core::math::DVec3;

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// The gap between 1.0 and the next double, about 2.2e-16. mg_unit and m_remap treat a source range
// narrower than this as empty instead of dividing by it.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// ---- arguments and errors ----

// Raises `text` with the calling script's position.
[[noreturn]] void mg_raise(lua_State* L, std::string_view text) {
  luaL_where(L, 1);
  lua_pushlstring(L, text.data(), text.size());
  lua_concat(L, 2);
  // Control does not come back from lua_error; the marker after it tells the compiler so, which
  // the [[noreturn]] above promises.
  lua_error(L);
  __builtin_unreachable();
}

// A number argument: a number, or a string that reads as one.
inline double mg_number(lua_State* L, int arg, const char* fname) {
  if (lua_type(L, arg) == LUA_TNUMBER || lua_isnumber(L, arg)) return lua_tonumber(L, arg);
  argument_error(L, arg, fname, "number");
}

// An optional number: absent or nil gives nothing.
inline bool mg_opt_number(lua_State* L, int arg, const char* fname, double& out) {
  // `out` is left untouched when the argument is absent, so a caller presets it with its default,
  // as d_dir_from_yaw does with a pitch of 0.
  if (lua_isnoneornil(L, arg)) return false;
  out = mg_number(L, arg, fname);
  return true;
}

inline void mg_check_table(lua_State* L, int arg, const char* fname) {
  if (lua_type(L, arg) != LUA_TTABLE) argument_error(L, arg, fname, "table");
}

inline void mg_check_function(lua_State* L, int arg, const char* fname) {
  if (lua_type(L, arg) != LUA_TFUNCTION) argument_error(L, arg, fname, "function");
}

// An optional function: whether one was given (absent and nil are none).
inline bool mg_opt_function(lua_State* L, int arg, const char* fname) {
  if (lua_isnoneornil(L, arg)) return false;
  mg_check_function(L, arg, fname);
  return true;
}

// The table whose entries a raw read of the table at `index` sees. A frozen
// table is an empty proxy that reads through to its contents (its
// metatable's `__index`), so its contents are pushed and their index given;
// any other table is its own index and nothing is pushed.
int mg_readable(lua_State* L, int index) {
  // The caller must pass an absolute index: the same number is handed back for a plain table and
  // is used after more values have been pushed.
  if (!vx_luau::is_readonly(L, index)) return index;
  if (lua_getmetatable(L, index)) {
    lua_getfield(L, -1, "__index");
    lua_remove(L, -2);
    // The contents stay on the stack above the arguments. Callers therefore keep the returned
    // index and do not assume a fixed stack height afterwards.
    if (lua_istable(L, -1)) return lua_gettop(L);
    lua_pop(L, 1);
  }
  return index;
}

// A seed or a noise seed: clamped to 0..2^32-1, fraction dropped, NaN 0.
std::uint32_t mg_seed_of(double d) {
  // Written as a negated comparison so that NaN, which fails every comparison, also ends up as 0.
  if (!(d > 0.0)) return 0;
  // Converting a double beyond the target's range is undefined in C++, so the top is cut off
  // before the cast. For example 7.9 gives 7 and 5e9 gives 4294967295.
  if (d >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(d);
}

// ---- math additions ----

double mg_fold(double a) {
  // Folds an angle into (-pi, pi]: shift up by pi, take the remainder of a full turn, shift back.
  // For 3pi/2 the remainder of 5pi/2 is pi/2, and the result is -pi/2.
  double r = std::fmod(a + kPi, kTwoPi);
  // fmod keeps the sign of its first operand, so a negative remainder is lifted into 0..2pi before
  // the shift back.
  if (r < 0.0) r += kTwoPi;
  double w = r - kPi;
  // A half turn has two names; this settles on +pi. An input of pi gives remainder 0, then -pi,
  // then pi.
  if (w <= -kPi) w += kTwoPi;
  return w;
}

// Where x lies between a and b, held to 0..1. The range may run downwards: a=10, b=0, x=7.5 gives
// -2.5 / -10 = 0.25. A NaN passes through, since both clamping tests fail on it.
double mg_unit(double a, double b, double x) {
  if (std::fabs(b - a) < kEpsilon) return 0.0;
  double q = (x - a) / (b - a);
  if (q < 0.0) q = 0.0;
  if (q > 1.0) q = 1.0;
  return q;
}

inline int mg_push_number(lua_State* L, double v) {
  lua_pushnumber(L, v);
  return 1;
}

int m_clamp(lua_State* L) {
  // One conversion call per argument: this runs many times a frame.
  int x_ok = 0, lo_ok = 0, hi_ok = 0;
  double x = lua_tonumberx(L, 1, &x_ok), lo = lua_tonumberx(L, 2, &lo_ok), hi = lua_tonumberx(L, 3, &hi_ok);
  if (!(x_ok && lo_ok && hi_ok)) {
    // Reached when some argument did not convert. The checks run again in argument order, so the
    // error names the first bad one.
    mg_number(L, 1, "clamp");
    mg_number(L, 2, "clamp");
    mg_number(L, 3, "clamp");
  }
  // A NaN bound is ignored; with both NaN there is no range and x stays.
  double m = lo, M = hi;
  // Bounds given the wrong way round are swapped: clamp(5, 10, 0) works on 0..10 and returns 5.
  if (hi < lo) {
    m = hi;
    M = lo;
  } else if (!(lo <= hi)) {
    if (lo != lo)
      m = hi;
    else
      M = lo;
  }
  // A NaN x fails both tests and is returned as NaN.
  if (x < m) x = m;
  if (x > M) x = M;
  lua_pushnumber(L, x);
  return 1;
}

int m_saturate(lua_State* L) {
  double x = mg_number(L, 1, "saturate");
  if (x < 0.0) x = 0.0;
  if (x > 1.0) x = 1.0;
  return mg_push_number(L, x);
}

int m_sign(lua_State* L) {
  double x = mg_number(L, 1, "sign");
  // NaN must be caught first, because it is neither equal to nor below 0 and would otherwise be
  // reported as 1.
  if (std::isnan(x)) return mg_push_number(L, x);
  return mg_push_number(L, x == 0.0 ? 0.0 : (x < 0.0 ? -1.0 : 1.0));
}

int m_round(lua_State* L) {
  double x = mg_number(L, 1, "round");
  double step = 0.0;
  // std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3. A step of 0 counts
  // as no step, which keeps the division below from dividing by zero.
  if (!mg_opt_number(L, 2, "round", step) || step == 0.0) return mg_push_number(L, std::round(x));
  // Rounds to the nearest multiple of the step: 7.3 with step 0.5 is 14.6 steps, rounded to 15,
  // which is 7.5.
  return mg_push_number(L, std::round(x / step) * step);
}

int m_lerp(lua_State* L) {
  double a = mg_number(L, 1, "lerp"), b = mg_number(L, 2, "lerp"), t = mg_number(L, 3, "lerp");
  // t is not clamped, so values outside 0..1 extrapolate: lerp(0, 10, 1.5) is 15, where mix gives
  // 10.
  return mg_push_number(L, (b - a) * t + a);
}

int m_mix(lua_State* L) {
  double a = mg_number(L, 1, "mix"), b = mg_number(L, 2, "mix"), t = mg_number(L, 3, "mix");
  if (t < 0.0) t = 0.0;
  if (t > 1.0) t = 1.0;
  return mg_push_number(L, t * (b - a) + a);
}

int m_inverse_lerp(lua_State* L) {
  double a = mg_number(L, 1, "inverseLerp"), b = mg_number(L, 2, "inverseLerp"),
         x = mg_number(L, 3, "inverseLerp");
  return mg_push_number(L, mg_unit(a, b, x));
}

int m_remap(lua_State* L) {
  double x = mg_number(L, 1, "remap"), a = mg_number(L, 2, "remap"), b = mg_number(L, 3, "remap"),
         c = mg_number(L, 4, "remap"), d = mg_number(L, 5, "remap");
  // Unlike mg_unit the position is not clamped, so x outside a..b maps outside c..d: remap(15, 0,
  // 10, 0, 100) has t = 1.5 and gives 150. An empty source range maps to c.
  double t = std::fabs(b - a) < kEpsilon ? 0.0 : (x - a) / (b - a);
  return mg_push_number(L, (d - c) * t + c);
}

int m_smoothstep(lua_State* L) {
  double a = mg_number(L, 1, "smoothstep"), b = mg_number(L, 2, "smoothstep"),
         x = mg_number(L, 3, "smoothstep");
  double t = mg_unit(a, b, x);
  // The cubic 3t^2 - 2t^3, flat at both ends. For t = 0.25 it is 2.5 * 0.0625 = 0.15625.
  return mg_push_number(L, (3.0 - (t + t)) * (t * t));
}

int m_approach(lua_State* L) {
  double current = mg_number(L, 1, "approach"), target = mg_number(L, 2, "approach"),
         max_delta = mg_number(L, 3, "approach");
  // The sign of max_delta is ignored, so the value moves towards the target either way:
  // approach(3, 10, -4) gives 7.
  double s = std::fabs(max_delta), d = target - current;
  // Once the step covers what is left, the target itself is returned, so the value lands on it
  // exactly and does not swing past.
  if (s >= std::fabs(d)) return mg_push_number(L, target);
  // Without this a NaN difference would fail d > 0.0 and take the downward step, hiding a NaN
  // target behind an ordinary number.
  if (std::isnan(d)) return mg_push_number(L, d);
  return mg_push_number(L, d > 0.0 ? current + s : current - s);
}

int m_wrap_angle(lua_State* L) { return mg_push_number(L, mg_fold(mg_number(L, 1, "wrapAngle"))); }

int m_delta_angle(lua_State* L) {
  double a = mg_number(L, 1, "deltaAngle"), b = mg_number(L, 2, "deltaAngle");
  // The signed shortest turn from a to b. From 3 to -3 the plain difference is -6, which folds to
  // about 0.283, a small step across the half turn.
  return mg_push_number(L, mg_fold(b - a));
}

int m_approach_angle(lua_State* L) {
  double current = mg_number(L, 1, "approachAngle"), target = mg_number(L, 2, "approachAngle"),
         max_delta = mg_number(L, 3, "approachAngle");
  // Folding the difference first makes the step take the shorter way round. The results are folded
  // again because the step, or the target as given, may lie beyond the half turn.
  double d = mg_fold(target - current), s = std::fabs(max_delta);
  if (s >= std::fabs(d)) return mg_push_number(L, mg_fold(target));
  if (std::isnan(d)) return mg_push_number(L, d);
  return mg_push_number(L, mg_fold(d > 0.0 ? current + s : current - s));
}

int m_ping_pong(lua_State* L) {
  double t = mg_number(L, 1, "pingPong"), len = mg_number(L, 2, "pingPong");
  // A length of 0 or less has no range to bounce in, and 0 would make the fmod below yield NaN.
  if (len <= 0.0) return mg_push_number(L, 0.0);
  double p = 2.0 * len;
  double r = std::fmod(t, p);
  if (r < 0.0) r += p;
  // One period is up and back, 2 * len, and its second half is mirrored. With len 3, t = 4 gives 6
  // - 4 = 2, and t = -1 becomes 5 and gives 1.
  return mg_push_number(L, r > len ? p - r : r);
}

// ---- table additions ----

// Calls the function at `fn` with the value on top of the stack (popped)
// and the index; leaves its first result.
inline void mg_call_item(lua_State* L, int fn, lua_Integer i) {
  lua_pushvalue(L, fn);
  // lua_call wants the function beneath its arguments, so it is slid under the value already on
  // the stack before the index is pushed.
  lua_insert(L, -2);
  lua_pushinteger(L, i);
  lua_call(L, 2, 1);
}

int t_map(lua_State* L) {
  mg_check_table(L, 1, "map");
  mg_check_function(L, 2, "map");
  // Fixing the height drops extra arguments, so whatever is pushed from here on starts at a known
  // place.
  lua_settop(L, 2);
  int list = mg_readable(L, 1);
  // The length is only a hint for reserving room, capped at 65536 slots; a longer list still maps
  // in full and the table grows as needed.
  lua_createtable(L, static_cast<int>(std::min<std::size_t>(lua_objlen(L, list), 1u << 16)), 0);
  int out = lua_gettop(L);
  for (lua_Integer i = 1;; ++i) {
    lua_rawgeti(L, list, static_cast<int>(i));
    // The walk stops at the first nil, so items after a hole are not visited.
    if (lua_isnil(L, -1)) break;
    mg_call_item(L, 2, i);
    // The result goes to the item's own index, so a nil result leaves a hole there and does not
    // shift later items down.
    lua_rawseti(L, out, static_cast<int>(i));
  }
  lua_pop(L, 1);
  return 1;
}

// Whether `table.map` may take its quick walk (a table without a metatable
// and a function); if so, also the table the walk fills, made with room for
// the list's items as the C walk makes it, so that it never grows on the way.
int t_map_plain(lua_State* L) {
  // Returning 0 makes `out` nil in the script loop, which then calls t_map. Bad arguments get
  // their error there, and frozen tables, which have a metatable, are read through mg_readable. A
  // metatable pushed by the test is simply not returned.
  if (lua_type(L, 1) != LUA_TTABLE || lua_type(L, 2) != LUA_TFUNCTION || lua_getmetatable(L, 1)) return 0;
  lua_createtable(L, static_cast<int>(std::min<std::size_t>(lua_objlen(L, 1), 1u << 16)), 0);
  return 1;
}

// `table.map` calls a script function per item; from C each call enters the
// VM afresh, which costs more than the item itself, so the walk over a plain
// table runs as a loop of the VM's own. The table has no metatable when the
// walk starts, so its reads are raw (only a metatable that `fn` itself gives
// the walked table could answer for a missing item); `out` is never seen by
// `fn`. Anything else takes the C walk.
constexpr std::string_view kMapLoop = R"(local slow, plain = ...
return function(list, fn)
  local out = plain(list, fn)
  if not out then return slow(list, fn) end
  local i = 1
  local v = list[1]
  while v ~= nil do
    out[i] = fn(v, i)
    i = i + 1
    v = list[i]
  end
  return out
end
)";

// Leaves one function on the stack. The chunk is run once with the two C functions as its
// arguments, and the function it returns keeps them as `slow` and `plain`.
void mg_push_map(lua_State* L) {
  // A failed load leaves its message on top of the stack, which is what lua_error raises.
  if (luaL_loadbuffer(L, kMapLoop.data(), kMapLoop.size(), "=table.map") != 0) lua_error(L);
  lua_pushcfunction(L, t_map);
  lua_pushcfunction(L, t_map_plain);
  lua_call(L, 2, 1);
}

int t_filter(lua_State* L) {
  mg_check_table(L, 1, "filter");
  mg_check_function(L, 2, "filter");
  lua_settop(L, 2);
  int list = mg_readable(L, 1);
  lua_newtable(L);
  int out = lua_gettop(L);
  int k = 0;
  for (lua_Integer i = 1;; ++i) {
    lua_rawgeti(L, list, static_cast<int>(i));
    if (lua_isnil(L, -1)) break;
    // mg_call_item consumes the value it is given, so a second copy stays beneath for storing if
    // the item is kept.
    lua_pushvalue(L, -1);
    mg_call_item(L, 2, i);
    bool keep = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    // Kept items are packed without gaps, while the function still sees the original index:
    // keeping odd values of {5, 8, 9} gives {5, 9}, with 9 tested as item 3.
    if (keep)
      lua_rawseti(L, out, ++k);
    else
      lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return 1;
}

// A function is the predicate search; any other value is the standard
// search by value from an optional start, so Luau libraries written against
// the standard form run unchanged.
int t_find(lua_State* L) {
  // Because a function here always means a predicate, looking for a function stored in a list
  // needs indexOf, which compares any value.
  if (lua_type(L, 2) != LUA_TFUNCTION) return vx_luau::table_find(L);
  mg_check_table(L, 1, "find");
  lua_settop(L, 2);
  int list = mg_readable(L, 1);
  for (lua_Integer i = 1;; ++i) {
    lua_rawgeti(L, list, static_cast<int>(i));
    if (lua_isnil(L, -1)) break;
    lua_pushvalue(L, -1);
    mg_call_item(L, 2, i);
    bool hit = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    if (hit) {
      // The item's copy is still beneath this index, so the two results are the item and then its
      // position.
      lua_pushinteger(L, i);
      return 2;
    }
    lua_pop(L, 1);
  }
  // A miss also returns two values, matching the shape of a hit.
  lua_pushnil(L);
  lua_pushnil(L);
  return 2;
}

int t_index_of(lua_State* L) {
  mg_check_table(L, 1, "indexOf");
  // A missing second argument is filled with nil so that slot 2 exists. It cannot match, as the
  // walk ends on the first nil item.
  lua_settop(L, 2);
  int list = mg_readable(L, 1);
  for (lua_Integer i = 1;; ++i) {
    lua_rawgeti(L, list, static_cast<int>(i));
    if (lua_isnil(L, -1)) break;
    // Raw equality: tables match by identity and no `__eq` is run.
    bool same = lua_rawequal(L, -1, 2) != 0;
    lua_pop(L, 1);
    if (same) {
      lua_pushinteger(L, i);
      return 1;
    }
  }
  lua_pushnil(L);
  return 1;
}

int t_count(lua_State* L) {
  mg_check_table(L, 1, "count");
  bool with_fn = mg_opt_function(L, 2, "count");
  lua_settop(L, 2);
  int t = mg_readable(L, 1);
  double n = 0;
  // Without a function each pair counts, whatever its key; with one, just the list items up to the
  // first nil are tested. {1, 2, x=3} counts 3 in the first form and at most 2 in the second.
  if (!with_fn) {
    lua_pushnil(L);
    while (lua_next(L, t)) {
      lua_pop(L, 1);
      n += 1;
    }
    return mg_push_number(L, n);
  }
  for (lua_Integer i = 1;; ++i) {
    lua_rawgeti(L, t, static_cast<int>(i));
    if (lua_isnil(L, -1)) break;
    mg_call_item(L, 2, i);
    if (lua_toboolean(L, -1)) n += 1;
    lua_pop(L, 1);
  }
  return mg_push_number(L, n);
}

int t_sum(lua_State* L) {
  mg_check_table(L, 1, "sum");
  bool with_fn = mg_opt_function(L, 2, "sum");
  lua_settop(L, 2);
  int list = mg_readable(L, 1);
  double s = 0;
  for (lua_Integer i = 1;; ++i) {
    lua_rawgeti(L, list, static_cast<int>(i));
    if (lua_isnil(L, -1)) break;
    if (!with_fn) {
      // Tested by type and not by lua_isnumber, so text such as "2" is skipped, not converted: {1,
      // "2", 3} sums to 4.
      if (lua_type(L, -1) == LUA_TNUMBER) s += lua_tonumber(L, -1);
      lua_pop(L, 1);
      continue;
    }
    mg_call_item(L, 2, i);
    // The function's result is held to a stricter rule than a bare item: something that does not
    // read as a number raises an error, though numeric text is accepted here.
    if (!lua_isnumber(L, -1)) {
      std::string got(type_word(L, -1));
      lua_pushfstring(L, "invalid value (at index %d) in 'sum' (number expected, got %s)",
                      static_cast<int>(i), got.c_str());
      lua_error(L);
    }
    s += lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  return mg_push_number(L, s);
}

// A key's place in the order: numbers (as padded digits) before strings,
// each by its text. A string key that is UTF-8 is read where it lies (the
// scratch table keeps it alive), so keys of any length cost no copy; only
// one that is not is copied, as its readable form.
struct KeyEntry {
  bool is_string = false;
  // Points into the Lua string and not into this struct, so it stays valid when entries are moved
  // by the vector or the sort.
  std::string_view view;  // the key's own bytes, when they are its text
  std::string owned;      // else the text it sorts by
  int slot;               // index in the scratch table holding the key itself
  // An empty `owned` means the view is the text. The empty key fits this too, since both are then
  // empty.
  std::string_view text() const { return owned.empty() ? view : std::string_view(owned); }
  bool operator<(const KeyEntry& o) const {
    // Differing kinds are decided here before any text is compared: this entry is smaller exactly
    // when the other one is the string.
    if (is_string != o.is_string) return o.is_string;
    return text() < o.text();
  }
};

// Zero padding makes text order follow size for whole numbers from 0 up: "7" and "10" would
// compare the wrong way, but filled to 20 characters 7 comes first. The zeros go after a minus
// sign, and as '-' sorts before '0', negatives precede the rest.
std::string mg_number_sort_text(double v) {
  std::string digits = plain_decimal(v);
  bool negative = !digits.empty() && digits[0] == '-';
  if (digits.size() < 20) digits.insert(negative ? 1 : 0, 20 - digits.size(), '0');
  return "n" + digits;
}

int t_keys(lua_State* L) {
  mg_check_table(L, 1, "keys");
  lua_settop(L, 1);
  int t = mg_readable(L, 1);
  lua_newtable(L);  // the keys themselves, by collection order
  int scratch = lua_gettop(L);
  std::vector<KeyEntry> keys;
  // Each key costs its text and a place in the sort: the budget is asked
  // as they are collected, before and after the sort and as they are put out.
  std::size_t seen = 0;
  lua_pushnil(L);
  while (lua_next(L, t)) {
    // Drops the value and leaves the key on top, where the next lua_next expects it.
    lua_pop(L, 1);
    // Asks once per 1024 keys, counting skipped keys too, so a table full of them is still
    // metered.
    if ((++seen & 0x3FF) == 0) vx_luau::stop_if_over_budget(L);
    int type = lua_type(L, -1);
    // Keys of other types, such as booleans and tables, are left out of the result.
    if (type != LUA_TNUMBER && type != LUA_TSTRING) continue;
    KeyEntry e;
    e.slot = static_cast<int>(keys.size()) + 1;
    // lua_rawseti pops what it stores, so a copy is stored and the original key stays for the
    // traversal.
    lua_pushvalue(L, -1);
    lua_rawseti(L, scratch, e.slot);
    // The kinds are kept apart for the traversal's sake as well: lua_tolstring turns a number into
    // a string in place, and a key changed that way would confuse lua_next.
    if (type == LUA_TNUMBER) {
      e.owned = mg_number_sort_text(lua_tonumber(L, -1));
    } else {
      e.is_string = true;
      std::size_t n = 0;
      const char* s = lua_tolstring(L, -1, &n);
      e.view = std::string_view(s, n);
      if (!vexmora_core::text::is_utf8(e.view)) {
        // Asked before the copy is made, so a long key is refused without first building its
        // converted text.
        if (n >= vx_luau::kLargeText) vx_luau::refuse_past_cap(L, 3 * n, 3 * n, "a key's text");
        e.owned = vexmora_core::text::utf8_lossy(e.view);
      }
    }
    keys.push_back(std::move(e));
  }
  vx_luau::stop_if_over_budget(L);
  // Stable, so keys whose texts compare equal, as two different non-UTF-8 strings may once
  // converted, keep their collection order.
  std::stable_sort(keys.begin(), keys.end());
  vx_luau::stop_if_over_budget(L);
  lua_createtable(L, static_cast<int>(keys.size()), 0);
  int i = 0;
  for (const KeyEntry& e : keys) {
    // The stored key is returned, not the text it was sorted by, so numbers come back as numbers.
    lua_rawgeti(L, scratch, e.slot);
    lua_rawseti(L, -2, ++i);
    if ((i & 0x3FF) == 0) vx_luau::stop_if_over_budget(L);
  }
  return 1;
}

int t_copy(lua_State* L) {
  mg_check_table(L, 1, "copy");
  lua_settop(L, 1);
  int t = mg_readable(L, 1);
  // The copy is shallow: nested tables are shared with the original. No metatable is carried over,
  // so copying a frozen table gives an ordinary writable one.
  lua_newtable(L);
  int out = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, t)) {
    // lua_rawset pops a key and a value, but lua_next needs the key again. The stack goes from
    // key, value to key, key, value, and back to key after the store.
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, out);
  }
  return 1;
}

int t_extend(lua_State* L) {
  mg_check_table(L, 1, "extend");
  mg_check_table(L, 2, "extend");
  lua_settop(L, 2);
  // Both questions are asked of the arguments themselves, since afterwards `dst` may point at a
  // frozen table's contents.
  const bool frozen = vx_luau::is_readonly(L, 1);
  const bool same = lua_rawequal(L, 1, 2) != 0;
  int dst = mg_readable(L, 1);
  int src = mg_readable(L, 2);
  // Read once, before the first append, so each target slot is counted from the original end: with
  // 3 items, two new ones go to 4 and 5.
  const auto n = static_cast<lua_Integer>(lua_objlen(L, dst));
  // Extending a table with itself appends the items it held when the call
  // began; the walk would otherwise meet its own appends for ever.
  const lua_Integer limit = same ? n : std::numeric_limits<lua_Integer>::max();
  for (lua_Integer i = 1; i <= limit; ++i) {
    lua_rawgeti(L, src, static_cast<int>(i));
    if (lua_isnil(L, -1)) break;
    // Raw writes would pass straight through to a frozen table's contents, so this check is what
    // protects them. It sits after the nil test, so extending a frozen table with an empty list
    // succeeds and changes nothing.
    if (frozen) luaL_error(L, "attempt to modify a readonly table");
    lua_rawseti(L, dst, static_cast<int>(n + i));
  }
  // Leaves argument 1 on top, so the caller gets back the very table it passed.
  lua_settop(L, 1);
  return 1;
}

int t_reverse(lua_State* L) {
  mg_check_table(L, 1, "reverse");
  lua_settop(L, 1);
  int list = mg_readable(L, 1);
  const int n = static_cast<int>(lua_objlen(L, list));
  lua_createtable(L, n, 0);
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, list, i);
    // Writes into a new table and leaves the list unchanged. With three items, item 1 goes to slot
    // 3 and item 3 to slot 1.
    lua_rawseti(L, -2, n + 1 - i);
  }
  return 1;
}

// ---- direction and easing ----

// The vector's reciprocal length, when it is a finite number above 0.
bool mg_reciprocal(const DVec3& v, double& s) {
  s = 1.0 / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // A zero vector gives infinity and an infinitely long one gives 0; both fail here, as does NaN,
  // so callers can fall back instead of scaling by them.
  return std::isfinite(s) && s > 0.0;
}

int d_dir_to(lua_State* L) {
  auto from = vec3_from_lua(L, 1), to = vec3_from_lua(L, 2);
  if (!from || !to) mg_raise(L, "dirTo(from, to) takes vectors or nodes (things with x/y/z)");
  DVec3 d = *to - *from;
  double s = 0.0;
  // Two points in the same place have no direction; the result is then the zero vector and not
  // NaN.
  if (!mg_reciprocal(d, s))
    d = DVec3{0.0, 0.0, 0.0};
  else
    d = d * s;
  make_vec3(L, d.x, d.y, d.z);
  return 1;
}

int d_yaw_of(lua_State* L) {
  auto v = vec3_from_lua(L, 1);
  if (!v) mg_raise(L, "yawOf takes a direction");
  // A vertical direction has no heading, so its yaw is defined as 0.
  if (std::fabs(v->x) < 1e-12 && std::fabs(v->z) < 1e-12) return mg_push_number(L, 0.0);
  // Yaw 0 looks along -z and pi/2 along -x, the same convention that dirFromYaw uses to go the
  // other way.
  return mg_push_number(L, std::atan2(-v->x, -v->z));
}

int d_pitch_of(lua_State* L) {
  auto v = vec3_from_lua(L, 1);
  if (!v) mg_raise(L, "pitchOf takes a direction");
  double s = 0.0;
  if (!mg_reciprocal(*v, s)) return mg_push_number(L, 0.0);
  // Rounding can leave the scaled y a hair beyond 1, where asin would return NaN; the clamp
  // prevents that.
  return mg_push_number(L, std::asin(std::clamp(v->y * s, -1.0, 1.0)));
}

int d_dir_from_yaw(lua_State* L) {
  double yaw = mg_number(L, 1, "dirFromYaw");
  double pitch = 0.0;
  mg_opt_number(L, 2, "dirFromYaw", pitch);
  double cp = std::cos(pitch);
  // The cosine of the pitch shrinks the horizontal part so the result has length 1, up to
  // rounding. Yaw 0 and pitch 0 give (0, 0, -1).
  make_vec3(L, -std::sin(yaw) * cp, std::sin(pitch), -std::cos(yaw) * cp);
  return 1;
}

int d_look_rotation(lua_State* L) {
  auto dir = vec3_from_lua(L, 1);
  if (!dir) mg_raise(L, "lookRotation takes a direction");
  // Left empty when no up is given. Any other value than nil must read as a vector or the call
  // fails.
  std::optional<DVec3> up;
  if (!lua_isnoneornil(L, 2)) {
    up = vec3_from_lua(L, 2);
    if (!up) mg_raise(L, "lookRotation's up is a vector");
  }
  YawPitchRoll r = yaw_pitch_from_dir(*dir, up);
  lua_pushnumber(L, r.yaw);
  lua_pushnumber(L, r.pitch);
  lua_pushnumber(L, r.roll);
  return 3;
}

int d_ease(lua_State* L) {
  double rate = mg_number(L, 3, "ease"), dt = mg_number(L, 4, "ease");
  // A rate of 0 or below jumps straight to the target. NaN is kept out of that case so that it
  // shows in the result.
  const bool snap = !(rate > 0.0 || std::isnan(rate));
  // The share of the gap closed in dt. What remains is exp(-rate * dt), so two half steps leave
  // the same gap as one whole step. With rate 2 and dt 0.5, k is about 0.632, and ease(0, 10, 2,
  // 0.5) is about 6.32.
  const double k = snap ? 1.0 : 1.0 - std::exp(-rate * dt);
  if (lua_type(L, 1) == LUA_TNUMBER && lua_type(L, 2) == LUA_TNUMBER) {
    double a = lua_tonumber(L, 1), b = lua_tonumber(L, 2);
    return mg_push_number(L, snap ? b : k * (b - a) + a);
  }
  auto a = vec3_from_lua(L, 1), b = vec3_from_lua(L, 2);
  if (!a || !b) mg_raise(L, "ease(a, b, rate, dt) takes two numbers or two vectors");
  make_vec3(L, k * (b->x - a->x) + a->x, k * (b->y - a->y) + a->y, k * (b->z - a->z) + a->z);
  return 1;
}

// One time step of a critically damped spring. The factors depend on time alone, so d_smooth_damp
// computes them once and applies them to each axis; `e` is the decay over the step.
struct DampStep {
  double omega, dt, e;
  // Takes the current value c, goal g and velocity v, and writes the new value and velocity. The
  // caller must feed the new velocity into the next call for the motion to stay smooth.
  void apply(double c, double g, double v, double& out, double& new_v) const {
    double d = c - g;
    double temp = (omega * d + v) * dt;
    out = (d + temp) * e + g;
    new_v = (v - omega * temp) * e;
    // True when the new value has reached or passed the goal from the side c was on. For c = 0 and
    // g = 10 that means out > 10. The value is then pinned to the goal, and the velocity becomes
    // the one that covers the gap in this step.
    if ((g - c > 0.0) == (out > g)) {
      out = g;
      // The floor keeps a dt of 0 from dividing by zero. NaN is tested separately because std::max
      // would return it.
      double span = std::isnan(dt) ? 1e-9 : std::max(dt, 1e-9);
      new_v = (g - c) / span;
    }
  }
};

int d_smooth_damp(lua_State* L) {
  double smooth_time = mg_number(L, 4, "smoothDamp"), dt = mg_number(L, 5, "smoothDamp");
  // The floor keeps omega finite, at most 20000, for zero, negative and NaN smoothing times.
  double t = std::isnan(smooth_time) || smooth_time < 1e-4 ? 1e-4 : smooth_time;
  double omega = 2.0 / t;
  double x = omega * dt;
  // The last field approximates exp(-x) by the reciprocal of a cubic. With smoothTime 0.5 and dt
  // 0.1, omega is 4, x is 0.4 and the result is about 0.6703, close to the true exponential.
  DampStep step{omega, dt, 1.0 / ((0.48 * x * x + (x + 1.0)) + 0.235 * x * x * x)};
  if (lua_type(L, 1) == LUA_TNUMBER && lua_type(L, 2) == LUA_TNUMBER && lua_type(L, 3) == LUA_TNUMBER) {
    double out = 0.0, nv = 0.0;
    step.apply(lua_tonumber(L, 1), lua_tonumber(L, 2), lua_tonumber(L, 3), out, nv);
    lua_pushnumber(L, out);
    lua_pushnumber(L, nv);
    return 2;
  }
  auto c = vec3_from_lua(L, 1), g = vec3_from_lua(L, 2), v = vec3_from_lua(L, 3);
  if (!c || !g || !v) mg_raise(L, "smoothDamp(cur, target, vel, smoothTime, dt) takes numbers or vectors");
  DVec3 out{}, nv{};
  // Each axis moves on its own, so one may be pinned to its goal while the others are still under
  // way.
  for (int k = 0; k < 3; ++k) step.apply((*c)[k], (*g)[k], (*v)[k], out[k], nv[k]);
  make_vec3(L, out.x, out.y, out.z);
  make_vec3(L, nv.x, nv.y, nv.z);
  return 2;
}

// ---- colours ----

int c_construct(lua_State* L) {
  // The argument count picks the form, and an explicit nil counts: color(r, g, b, nil) has four
  // arguments and is refused, as nil is not a number.
  const int n = lua_gettop(L);
  if (n == 3 || n == 4) {
    for (int i = 1; i <= n; ++i)
      if (lua_type(L, i) != LUA_TNUMBER) mg_raise(L, "color(r, g, b [, a]) takes numbers");
    color_to_table(L, static_cast<float>(lua_tonumber(L, 1)), static_cast<float>(lua_tonumber(L, 2)),
                   static_cast<float>(lua_tonumber(L, 3)),
                   n == 4 ? static_cast<float>(lua_tonumber(L, 4)) : 1.0f);
    return 1;
  }
  if (n == 1 || n == 2) {
    // A second argument that is not a number is ignored: a grey then gets alpha 1 and a copied
    // colour keeps its own.
    const bool has_alpha = n == 2 && lua_type(L, 2) == LUA_TNUMBER;
    if (lua_type(L, 1) == LUA_TNUMBER) {
      auto gray = static_cast<float>(lua_tonumber(L, 1));
      color_to_table(L, gray, gray, gray, has_alpha ? static_cast<float>(lua_tonumber(L, 2)) : 1.0f);
      return 1;
    }
    if (lua_type(L, 1) == LUA_TTABLE) {
      auto r = static_cast<float>(colour_channel(L, 1, "r", 1)),
           g = static_cast<float>(colour_channel(L, 1, "g", 2)),
           b = static_cast<float>(colour_channel(L, 1, "b", 3));
      auto a = has_alpha ? static_cast<float>(lua_tonumber(L, 2))
                         : static_cast<float>(colour_channel(L, 1, "a", 4));
      color_to_table(L, r, g, b, a);
      return 1;
    }
    mg_raise(L, "color(gray | color | {r=,g=,b=,a=} [, alpha])");
  }
  mg_raise(L, "color(r, g, b [, a]) | color(gray [, a]) | color(other [, a])");
}

// `color(...)`: upvalue 1 the constructor; the table itself is dropped.
int c_call(lua_State* L) {
  lua_remove(L, 1);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  // The stack now holds the constructor and the caller's own arguments, so the count is the height
  // less one. The constructor chooses its form by that count, which is why the table had to go
  // first.
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

int mg_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One channel from two hex digits; `fallback` when they are not.
float mg_hex_pair(std::string_view s, std::size_t at, float fallback) {
  // Reads two characters without a bounds check; c_hex has already made sure the text is 6 or 8
  // long. "80" gives 128 / 255, about 0.502.
  int hi = mg_hex_digit(s[at]), lo = mg_hex_digit(s[at + 1]);
  if (hi < 0 || lo < 0) return fallback;
  return static_cast<float>(hi * 16 + lo) / 255.0f;
}

int c_hex(lua_State* L) {
  // A number is accepted too and read by its digits, so color.hex(112233) means the same as the
  // string "112233".
  if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER) argument_error(L, 1, "hex", "string");
  std::size_t len = 0;
  const char* raw = lua_tolstring(L, 1, &len);
  const std::string_view text(raw, len);
  std::string_view s = vexmora_core::text::trim_white_space(text);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() != 6 && s.size() != 8)
    mg_raise(L, "color.hex expects 6 or 8 hex digits, got '" + std::string(text) + "'");
  // Only the length is enforced. A pair that is not hex falls back to 0, or to 1 for alpha:
  // "zz8000" gives red 0, green 128 / 255 and blue 0.
  color_to_table(L, mg_hex_pair(s, 0, 0.0f), mg_hex_pair(s, 2, 0.0f), mg_hex_pair(s, 4, 0.0f),
                 s.size() == 8 ? mg_hex_pair(s, 6, 1.0f) : 1.0f);
  return 1;
}

int c_lerp(lua_State* L) {
  mg_check_table(L, 1, "lerp");
  mg_check_table(L, 2, "lerp");
  auto t = static_cast<float>(mg_number(L, 3, "lerp"));
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  static constexpr const char* names[4] = {"r", "g", "b", "a"};
  float out[4];
  for (int k = 0; k < 4; ++k) {
    // colour_channel accepts named and positional colours, so the two may be mixed, and a missing
    // alpha counts as 1.
    auto a = static_cast<float>(colour_channel(L, 1, names[k], k + 1));
    auto b = static_cast<float>(colour_channel(L, 2, names[k], k + 1));
    out[k] = a + (b - a) * t;
  }
  color_to_table(L, out[0], out[1], out[2], out[3]);
  return 1;
}

// ---- noise ----

float mg_f32(double d) { return static_cast<float>(d); }

int n_noise(lua_State* L) {
  double x = mg_number(L, 1, "noise"), y = mg_number(L, 2, "noise"), z = mg_number(L, 3, "noise");
  double seed = 0.0;
  mg_opt_number(L, 4, "noise", seed);
  return mg_push_number(L, vexmora_core::noise::noise3(mg_seed_of(seed), mg_f32(x), mg_f32(y), mg_f32(z)));
}

int n_fbm(lua_State* L) {
  double x = mg_number(L, 1, "fbm"), y = mg_number(L, 2, "fbm"), z = mg_number(L, 3, "fbm");
  double octaves = 4.0, seed = 0.0;
  mg_opt_number(L, 4, "fbm", octaves);
  mg_opt_number(L, 5, "fbm", seed);
  // The count is cut to whole octaves from 1 to 10: 3.7 gives 3 and 25 gives 10. NaN fails both
  // tests and stays at 1.
  std::uint32_t count = 1;
  if (octaves >= 10.0)
    count = 10;
  else if (octaves > 1.0)
    count = static_cast<std::uint32_t>(octaves);
  return mg_push_number(L,
                        vexmora_core::noise::fbm3(mg_seed_of(seed), mg_f32(x), mg_f32(y), mg_f32(z), count));
}

// ---- random streams ----

// The stream's state: upvalue 1 of each of its four functions.
inline std::uint32_t mg_step(lua_State* L) {
  auto* s = static_cast<std::uint32_t*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::uint32_t v = *s;
  // A 32-bit xorshift. Each of the three steps can be undone, so a non-zero state never becomes 0;
  // a zero state would stay 0 for ever, which is why r_make never stores one.
  v ^= v << 13;
  v ^= v >> 17;
  v ^= v << 5;
  *s = v;
  return v;
}

// Keeps the upper 24 bits and divides by 2^24, so a draw runs from 0 up to but not including 1.
inline double mg_unit_draw(std::uint32_t s) { return static_cast<double>(s >> 8) * (1.0 / 16777216.0); }

int r_next(lua_State* L) { return mg_push_number(L, mg_unit_draw(mg_step(L))); }

int r_range(lua_State* L) {
  // Arguments start at 2 because slot 1 holds the stream itself in a colon call. They are checked
  // before the draw, so a failing call does not advance the stream.
  double a = mg_number(L, 2, "range"), b = mg_number(L, 3, "range");
  return mg_push_number(L, a + mg_unit_draw(mg_step(L)) * (b - a));
}

std::int64_t mg_to_int64(double d) {
  if (std::isnan(d)) return 0;
  // The literal rounds to 2^63 as a double, so >= stops exactly the values the cast could not
  // hold.
  if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

int r_int(lua_State* L) {
  std::int64_t a = mg_to_int64(mg_number(L, 2, "int")), b = mg_to_int64(mg_number(L, 3, "int"));
  std::int64_t lo = std::min(a, b), hi = std::max(a, b);
  // Subtracted as unsigned, because the distance between two int64 values can exceed what int64
  // holds.
  std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
  // Both ends can come up. For int(1, 6) the span is 5, so a draw of 20 becomes 20 % 6 = 2 and
  // gives 3; a draw already within the span is used as it is.
  std::uint64_t d = mg_step(L);
  // span + 1 of the widest span is 2^64, which no 32-bit draw reaches.
  if (span != std::numeric_limits<std::uint64_t>::max() && d >= span + 1) d %= span + 1;
  return mg_push_number(L,
                        static_cast<double>(static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + d)));
}

int r_pick(lua_State* L) {
  mg_check_table(L, 2, "pick");
  lua_settop(L, 2);
  int list = mg_readable(L, 2);
  const std::size_t n = lua_objlen(L, list);
  // An empty list returns nil without a draw, so the stream's later values are unaffected.
  if (n == 0) {
    lua_pushnil(L);
    return 1;
  }
  std::uint64_t d = mg_step(L);
  // Brings the draw to 0..n-1; Lua lists start at 1, hence the 1 + d below. With three items a
  // draw of 7 gives 1 and picks item 2.
  if (d >= n) d %= n;
  lua_rawgeti(L, list, static_cast<int>(1 + d));
  return 1;
}

std::uint32_t mg_clock_seed() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  const auto ticks = duration_cast<nanoseconds>(since).count() / 100;  // the clock's 100 ns ticks
  if (ticks < 0) return 1;
  const auto seconds = static_cast<std::uint64_t>(ticks / 10'000'000);
  const auto nanos = static_cast<std::uint32_t>((ticks % 10'000'000) * 100);
  // The fast-changing part of the second is mixed into the whole seconds, so streams made moments
  // apart usually start from different seeds.
  return static_cast<std::uint32_t>(seconds & 0xFFFFFFFFu) ^ nanos;
}

int r_make(lua_State* L) {
  std::uint32_t seed = 0;
  double given = 0.0;
  if (mg_opt_number(L, 1, "rng", given))
    seed = mg_seed_of(given);
  else
    seed = mg_clock_seed();
  // A seed of 0 is replaced by a fixed non-zero state in the cell, since mg_step could never leave
  // 0.
  auto* state = static_cast<std::uint32_t*>(lua_newuserdata(L, sizeof(std::uint32_t)));
  *state = seed == 0 ? 0x9E3779B9u : seed;
  const int cell = lua_gettop(L);
  lua_createtable(L, 0, 5);
  const luaL_Reg fns[] = {{"next", r_next}, {"range", r_range}, {"int", r_int}, {"pick", r_pick}};
  for (const luaL_Reg& f : fns) {
    lua_pushvalue(L, cell);
    lua_pushcclosure(L, f.func, 1);
    lua_setfield(L, -2, f.name);
  }
  // Reports the seed as chosen, before that replacement, so rng(0).seed is 0. For a clock seed
  // this is the number that recreates the stream.
  lua_pushnumber(L, seed);
  lua_setfield(L, -2, "seed");
  return 1;
}

// ---- installation ----

// A member to install: its C function, or the pusher of the function.
struct MgMember {
  const char* name;
  lua_CFunction fn = nullptr;
  // Used instead of `fn` when set. It must leave exactly one value on the stack, as lua_setfield
  // takes the top as the member.
  void (*push)(lua_State*) = nullptr;
};

InstallStep mg_members_step(const char* table, std::vector<MgMember> fns) {
  InstallStep step;
  // Names are listed here before the members are moved into the closure below. Announcing and
  // installing from one list keeps the two in step.
  for (const auto& f : fns) step.names.push_back({std::string(table) + "." + f.name, "function"});
  // `table` and the member names are kept as bare pointers, so they must outlive the step; the
  // string literals passed in do.
  step.run = [table, fns = std::move(fns)](lua_State* L) {
    lua_getglobal(L, table);
    // The library table must already exist when the step runs, as it is extended here and not
    // created.
    if (!lua_istable(L, -1)) luaL_error(L, "the global %s is not a table", table);
    for (const auto& f : fns) {
      if (f.push)
        f.push(L);
      else
        lua_pushcfunction(L, f.fn);
      lua_setfield(L, -2, f.name);
    }
    lua_pop(L, 1);
  };
  return step;
}

InstallStep mg_global_step(std::vector<std::pair<const char*, lua_CFunction>> fns) {
  InstallStep step;
  for (const auto& f : fns) step.names.push_back({f.first, "function"});
  step.run = [fns = std::move(fns)](lua_State* L) {
    for (const auto& f : fns) {
      lua_pushcfunction(L, f.second);
      lua_setglobal(L, f.first);
    }
  };
  return step;
}

InstallStep mg_colour_step() {
  InstallStep step;
  step.names = {{"color.hex", "function"},
                {"color.lerp", "function"},
                {"color.__call", "metamethod"},
                {"color", "table"}};
  step.run = [](lua_State* L) {
    lua_pushcfunction(L, c_construct);
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, c_hex);
    lua_setfield(L, -2, "hex");
    lua_pushcfunction(L, c_lerp);
    lua_setfield(L, -2, "lerp");
    lua_createtable(L, 0, 1);
    // The stack is constructor, colour table, metatable, so -3 is the constructor, which becomes
    // c_call's upvalue.
    lua_pushvalue(L, -3);
    lua_pushcclosure(L, c_call, 1);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "color");
    // Removes the constructor copy left at the bottom, so the step ends with the stack as it found
    // it.
    lua_pop(L, 1);
  };
  return step;
}

}  // namespace

}  // namespace math_globals

double colour_channel(lua_State* L, int table, const char* name, int position) {
  // Turned into an absolute index because values are pushed below: -1 with five values on the
  // stack becomes 5. Pseudo-indices are left as they are.
  if (table < 0 && table > LUA_REGISTRYINDEX) table = lua_gettop(L) + table + 1;
  int t = math_globals::mg_readable(L, table);
  // A colour without alpha is opaque, while a missing red, green or blue is 0.
  double out = name[0] == 'a' ? 1.0 : 0.0;
  lua_pushstring(L, name);
  lua_rawget(L, t);
  // The named field wins; the list position is read when the name holds nothing numeric.
  if (lua_isnumber(L, -1)) {
    out = lua_tonumber(L, -1);
  } else {
    lua_rawgeti(L, t, position);
    if (lua_isnumber(L, -1)) out = lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  // The indices differ when mg_readable pushed a frozen table's contents, which must then come off
  // to leave the stack level.
  if (t != table) lua_pop(L, 1);
  return out;
}

// Leaves one new table holding each channel twice, by name and by position. The copies are
// independent: after a script sets c.r, c[1] keeps its old value, and colour_channel goes by the
// name.
void color_to_table(lua_State* L, float r, float g, float b, float a) {
  const double c[4] = {r, g, b, a};
  lua_createtable(L, 4, 4);
  static constexpr const char* names[4] = {"r", "g", "b", "a"};
  for (int k = 0; k < 4; ++k) {
    lua_pushstring(L, names[k]);
    lua_pushnumber(L, c[k]);
    lua_rawset(L, -3);
  }
  for (int k = 0; k < 4; ++k) {
    lua_pushnumber(L, c[k]);
    lua_rawseti(L, -2, k + 1);
  }
}

// Only describes the work: no Lua state is touched until a step's `run` is called. The steps that
// extend `math` and `table` need those globals in place by then.
std::vector<InstallStep> math_global_steps() {
  using namespace math_globals;
  std::vector<InstallStep> steps;
  steps.push_back(mg_members_step("math", {{"clamp", m_clamp},
                                           {"saturate", m_saturate},
                                           {"sign", m_sign},
                                           {"round", m_round},
                                           {"lerp", m_lerp},
                                           {"mix", m_mix},
                                           {"inverseLerp", m_inverse_lerp},
                                           {"remap", m_remap},
                                           {"smoothstep", m_smoothstep},
                                           {"approach", m_approach},
                                           {"wrapAngle", m_wrap_angle},
                                           {"deltaAngle", m_delta_angle},
                                           {"approachAngle", m_approach_angle},
                                           {"pingPong", m_ping_pong}}));
  // `map` goes in through a pusher because its function is compiled from script text in the state
  // being set up, not given as a C function.
  steps.push_back(mg_members_step("table", {{"map", nullptr, mg_push_map},
                                            {"filter", t_filter},
                                            {"find", t_find},
                                            {"indexOf", t_index_of},
                                            {"count", t_count},
                                            {"sum", t_sum},
                                            {"keys", t_keys},
                                            {"copy", t_copy},
                                            {"extend", t_extend},
                                            {"reverse", t_reverse}}));
  steps.push_back(mg_global_step({{"dirTo", d_dir_to},
                                  {"yawOf", d_yaw_of},
                                  {"pitchOf", d_pitch_of},
                                  {"dirFromYaw", d_dir_from_yaw},
                                  {"lookRotation", d_look_rotation},
                                  {"ease", d_ease},
                                  {"smoothDamp", d_smooth_damp}}));
  steps.push_back(mg_colour_step());
  steps.push_back(mg_members_step("math", {{"noise", n_noise}, {"fbm", n_fbm}}));
  steps.push_back(mg_global_step({{"rng", r_make}}));
  return steps;
}

}  // namespace vexmora_script
