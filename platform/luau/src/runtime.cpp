// State creation, the helpers that emitted chunks call, number text, loading
// and protected calls.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include <vexmora_core/panic.hpp>
#include <vexmora_core/text.hpp>

#include "helpers.hpp"
#include "runtime.hpp"
#include "vx_luau/budget.hpp"
#include "vx_luau/state.hpp"
#include "vx_luau/translate.hpp"
#include "vx_luau/values.hpp"

extern "C" {
#include <luajit.h>
}

namespace vx_luau {

namespace {

// Arenas of closed states, waiting for the next state; a few, so that the
// memory they hold stays small.
struct ReleasedArenas {
  static constexpr std::size_t kMax = 4;
  std::mutex mutex;
  Arena arenas[kMax];
  std::size_t count = 0;
};

ReleasedArenas& released_arenas() {
  static ReleasedArenas* pool = new ReleasedArenas;  // outlives every state
  return *pool;
}

}  // namespace

bool Arena::open() {
  {
    ReleasedArenas& pool = released_arenas();
    std::lock_guard lock(pool.mutex);
    if (pool.count > 0) {
      *this = pool.arenas[--pool.count];
      pool.arenas[pool.count] = Arena{};
      return true;
    }
  }
  // A state of the virtual machine's own making owns the region: its
  // allocator is the only one that can make one, and it hands that allocator
  // out.
  owner = luaL_newstate();
  if (!owner) return false;
  f = lua_getallocf(owner, &ud);
  return true;
}

void Arena::close(bool reusable) {
  if (!owner) return;
  if (reusable) {
    ReleasedArenas& pool = released_arenas();
    std::lock_guard lock(pool.mutex);
    if (pool.count < ReleasedArenas::kMax) {
      pool.arenas[pool.count++] = *this;
      *this = Arena{};
      return;
    }
  }
  // closing the owner frees the region, kept chunks included
  lua_close(owner);
  *this = Arena{};
}

bool SmallBlocks::grow() {
  void* chunk = arena->kept;
  if (chunk) {
    arena->kept = *static_cast<void**>(chunk);
    --arena->kept_count;
  } else {
    chunk = arena->take(kChunk);
    if (!chunk) return false;
  }
  *static_cast<void**>(chunk) = chunks;
  chunks = chunk;
  next = static_cast<char*>(chunk) + kGranule;
  end = static_cast<char*>(chunk) + kChunk;
  return true;
}

void SmallBlocks::release() {
  while (chunks) {
    void* n = *static_cast<void**>(chunks);
    if (arena->kept_count < kKeptChunks) {
      *static_cast<void**>(chunks) = arena->kept;
      arena->kept = chunks;
      ++arena->kept_count;
    } else {
      arena->give(chunks, kChunk);
    }
    chunks = n;
  }
  next = end = nullptr;
  for (void*& b : free_list) b = nullptr;
}

StateCtx* ctx_of(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  return static_cast<StateCtx*>(ud);
}

namespace {

void* counting_alloc(void* ud, void* ptr, size_t osize, size_t nsize) {
  // One test for the ceiling and one store of the count: this runs for
  // every allocation the state makes.
  auto* c = static_cast<StateCtx*>(ud);
  const size_t old = ptr ? osize : 0;
  const size_t bytes = c->bytes.load(std::memory_order_relaxed);
  const size_t after = bytes - old + nsize;
  if (nsize > old && after > c->limit) [[unlikely]] {
    // One allocation larger than the whole cap can never be held; it is
    // refused before it is made, as is any past the ceiling.
    if (after > c->hard_limit() || (c->cap != 0 && nsize - old > c->cap)) {
      c->refused_request = nsize - old;
      return nullptr;
    }
    note_cap_passed(c);
  }
  // Three kinds by size, each with the allocator it comes from: small
  // blocks from their free lists, middle ones from the arena, large ones
  // from the C library (whose allocator keeps what a state frees for its
  // next growth, where the arena hands large blocks back to the system at
  // once, so a table that grows and goes away would keep paying for fresh
  // pages). A block's old size says which allocator holds it.
  constexpr size_t kSmall = SmallBlocks::kLargest;
  constexpr size_t kMiddle = 64 * 1024;
  // Most calls make a small block or free one: straight to the lists.
  if (!ptr && nsize - 1 < kSmall) {
    void* out = c->small.take(SmallBlocks::class_of(nsize));
    if (out) [[likely]]
      c->bytes.store(after, std::memory_order_relaxed);
    return out;
  }
  if (nsize == 0 && old - 1 < kSmall) {
    c->small.give(SmallBlocks::class_of(old), ptr);
    c->bytes.store(after, std::memory_order_relaxed);
    return nullptr;
  }
  const auto kind = [](size_t n) { return n <= kSmall ? 0 : n <= kMiddle ? 1 : 2; };
  void* out;
  const int to = nsize == 0 ? -1 : kind(nsize);
  const int from = ptr ? kind(old) : -1;
  if (to == from && to == 2) {
    out = std::realloc(ptr, nsize);
  } else if (to == from && to == 1) {
    out = c->arena.f(c->arena.ud, ptr, old, nsize);
    if (out) c->middle_bytes += nsize - old;
  } else if (to == from && to == 0 && SmallBlocks::class_of(old) == SmallBlocks::class_of(nsize)) {
    out = ptr;
  } else {
    out = nullptr;
    if (to == 0) out = c->small.take(SmallBlocks::class_of(nsize));
    else if (to == 1) out = c->arena.take(nsize);
    else if (to == 2) out = std::malloc(nsize);
    if (to < 0 || out) {
      if (to == 1) c->middle_bytes += nsize;
      if (from == 1) c->middle_bytes -= old;
      if (out && ptr) std::memcpy(out, ptr, old < nsize ? old : nsize);
      if (from == 0) c->small.give(SmallBlocks::class_of(old), ptr);
      else if (from == 1) c->arena.give(ptr, old);
      else if (from == 2) std::free(ptr);
    }
  }
  if (out != nullptr || nsize == 0) [[likely]]
    c->bytes.store(after, std::memory_order_relaxed);
  return out;
}

int at_panic(lua_State* L) {
  const char* msg = lua_tostring(L, -1);
  vexmora_core::panic(std::string("unprotected error in the script VM: ") + (msg ? msg : "?"));
}

}  // namespace

// ---------------------------------------------------------------------------
// Number text

int write_number(char* out, double v) {
  // Whole numbers below 2^53 (most numbers shown) are exact, so their
  // digits are the shortest form; told by a round trip through an integer,
  // which costs no library call.
  if (v > -9007199254740992.0 && v < 9007199254740992.0) {
    const auto whole = static_cast<long long>(v);
    if (static_cast<double>(whole) == v && whole != 0) {
      auto r = std::to_chars(out, out + 31, whole);
      *r.ptr = 0;
      return static_cast<int>(r.ptr - out);
    }
  }
  if (std::isnan(v)) {
    std::memcpy(out, "nan", 4);
    return 3;
  }
  if (std::isinf(v)) {
    const char* s = v > 0 ? "inf" : "-inf";
    std::strcpy(out, s);
    return static_cast<int>(std::strlen(s));
  }
  if (v == 0) {
    const char* s = std::signbit(v) ? "-0" : "0";
    std::strcpy(out, s);
    return static_cast<int>(std::strlen(s));
  }
  // The notation follows from the magnitude alone: the shortest digits of a
  // value below 1e-6 or from 1e21 on cannot reach the other side. Fixed
  // notation comes straight from the library below 2^53, where the integer
  // part is exact and the shortest fixed text is the shortest digits placed;
  // from 2^53 to 1e21 fixed text would spell out the exact integer, so the
  // shortest digits are placed here.
  const double mag = std::fabs(v);
  // A value with at most four decimals that it holds exactly (0.25, 12.5)
  // is its own shortest text: below 2^39 no decimal with fewer places comes
  // within half a unit of the last place of it.
  if (mag >= 1e-6 && mag < 549755813888.0) {
    static constexpr double kScale[] = {10.0, 100.0, 1000.0, 10000.0};
    for (int k = 0; k < 4; ++k) {
      const double t = mag * kScale[k];  // below 2^53: whole when an integer holds it
      const auto n = static_cast<unsigned long long>(t);
      if (static_cast<double>(n) != t || std::fma(mag, kScale[k], -t) != 0) continue;
      const auto scale = static_cast<unsigned long long>(kScale[k]);
      int len = 0;
      if (v < 0) out[len++] = '-';
      auto r = std::to_chars(out + len, out + 39, n / scale);
      len = static_cast<int>(r.ptr - out);
      out[len++] = '.';
      unsigned long long frac = n % scale;
      for (int d = k; d >= 0; --d) {
        out[len + d] = static_cast<char>('0' + frac % 10);
        frac /= 10;
      }
      len += k + 1;
      out[len] = 0;
      return len;
    }
  }
  if (mag >= 1e-6 && mag < 9007199254740992.0) {
    auto f = std::to_chars(out, out + 39, v, std::chars_format::fixed);
    *f.ptr = 0;
    return static_cast<int>(f.ptr - out);
  }
  if (mag < 1e-6 || mag >= 1e21) {
    auto f = std::to_chars(out, out + 39, v, std::chars_format::scientific);
    *f.ptr = 0;
    return static_cast<int>(f.ptr - out);
  }
  // Shortest digits that read back the same, then placed: fixed notation
  // while the point falls from six places after the first digit to 21
  // digits before it, exponent form (at least two exponent digits) beyond.
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci - 1, v, std::chars_format::scientific);
  *r.ptr = 0;
  // sci: [-]d[.ddd]e(+|-)XX
  const char* p = sci;
  bool neg = *p == '-';
  if (neg) ++p;
  char digits[32] = {};
  int nd = 0;
  while (*p && *p != 'e') {
    if (*p != '.') digits[nd++] = *p;
    ++p;
  }
  // e(+|-)d+, read here: atoi would go through the locale machinery.
  ++p;
  const bool exp_neg = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int exp = 0;
  while (*p >= '0' && *p <= '9') exp = exp * 10 + (*p++ - '0');
  if (exp_neg) exp = -exp;
  int n = 0;
  if (neg) out[n++] = '-';
  if (exp < -6 || exp > 20) {
    out[n++] = digits[0];
    if (nd > 1) {
      out[n++] = '.';
      for (int i = 1; i < nd; ++i) out[n++] = digits[i];
    }
    const int e = exp < 0 ? -exp : exp;  // at most 324
    out[n++] = 'e';
    out[n++] = exp < 0 ? '-' : '+';
    if (e >= 100) out[n++] = static_cast<char>('0' + e / 100);
    out[n++] = static_cast<char>('0' + e / 10 % 10);
    out[n++] = static_cast<char>('0' + e % 10);
    out[n] = 0;
    return n;
  }
  if (exp < 0) {
    out[n++] = '0';
    out[n++] = '.';
    for (int i = -1; i > exp; --i) out[n++] = '0';
    for (int i = 0; i < nd; ++i) out[n++] = digits[i];
  } else {
    for (int i = 0; i <= exp; ++i) out[n++] = i < nd ? digits[i] : '0';
    if (nd > exp + 1) {
      out[n++] = '.';
      for (int i = exp + 1; i < nd; ++i) out[n++] = digits[i];
    }
  }
  out[n] = 0;
  return n;
}

std::string format_number(double value) {
  char b[40];
  int n = write_number(b, value);
  return std::string(b, static_cast<size_t>(n));
}

// ---------------------------------------------------------------------------
// Display strings

const char* luau_type_name(lua_State* L, int index) {
  int t = lua_type(L, index);
  if (t == LUA_TUSERDATA && lua_getmetatable(L, index)) {
    lua_getfield(L, LUA_REGISTRYINDEX, kVectorMtKey);
    bool vec = lua_rawequal(L, -1, -2);
    lua_getfield(L, LUA_REGISTRYINDEX, kBufferMtKey);
    bool buf = lua_rawequal(L, -1, -3);
    lua_pop(L, 3);
    if (vec) return "vector";
    if (buf) return "buffer";
  }
  return lua_typename(L, t);
}

void push_display_string(lua_State* L, int index) {
  index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
  int type = lua_type(L, index);
  // Only tables and userdata can carry `__tostring`.
  if ((type == LUA_TTABLE || type == LUA_TUSERDATA) && luaL_getmetafield(L, index, "__tostring")) {
    ScriptCallGuard guard(L);
    lua_pushvalue(L, index);
    lua_call(L, 1, 1);
    if (lua_type(L, -1) == LUA_TNUMBER) {
      // a number returned is its text, as Luau takes it
      char b[40];
      int n = write_number(b, lua_tonumber(L, -1));
      lua_pop(L, 1);
      lua_pushlstring(L, b, static_cast<size_t>(n));
    } else if (!lua_isstring(L, -1)) {
      luaL_error(L, "'__tostring' must return a string");
    }
    return;
  }
  switch (type) {
    case LUA_TNUMBER: {
      char b[40];
      int n = write_number(b, lua_tonumber(L, index));
      lua_pushlstring(L, b, static_cast<size_t>(n));
      return;
    }
    case LUA_TSTRING:
      lua_pushvalue(L, index);
      return;
    case LUA_TNIL:
      lua_pushliteral(L, "nil");
      return;
    case LUA_TBOOLEAN:
      lua_pushstring(L, lua_toboolean(L, index) ? "true" : "false");
      return;
    default: {
      const char* tn = luau_type_name(L, index);
      if (std::strcmp(tn, "vector") == 0) {
        const float* v = static_cast<const float*>(lua_touserdata(L, index));
        char b[3][40];
        for (int i = 0; i < 3; ++i) write_number(b[i], static_cast<double>(v[i]));
        lua_pushfstring(L, "%s, %s, %s", b[0], b[1], b[2]);
        return;
      }
      lua_pushfstring(L, "%s: %p", tn, lua_topointer(L, index));
      return;
    }
  }
}

std::string to_display_string(lua_State* L, int index) {
  push_display_string(L, index);
  size_t n = 0;
  const char* s = lua_tolstring(L, -1, &n);
  std::string out(s, n);
  lua_pop(L, 1);
  return out;
}

// ---------------------------------------------------------------------------
// Helpers called by emitted code

namespace {

bool is_plain_text(lua_State* L, int i) {
  int t = lua_type(L, i);
  return t == LUA_TSTRING || t == LUA_TNUMBER;
}

void add_text(luaL_Buffer* b, lua_State* L, int i) {
  if (lua_type(L, i) == LUA_TNUMBER) {
    char buf[40];
    int n = write_number(buf, lua_tonumber(L, i));
    luaL_addlstring(b, buf, static_cast<size_t>(n));
  } else {
    size_t n = 0;
    const char* s = lua_tolstring(L, i, &n);
    luaL_addlstring(b, s, n);
  }
}

// Joins arguments 1 .. n when all are strings and numbers and the result is
// short (most joins): put together on the C stack in one pass and pushed
// once. False, with nothing pushed, otherwise.
bool push_short_join(lua_State* L, int n) {
  char small[256];
  size_t len = 0;
  for (int i = 1; i <= n; ++i) {
    int t = lua_type(L, i);
    if (t == LUA_TSTRING) {
      size_t k = 0;
      const char* str = lua_tolstring(L, i, &k);
      if (k > sizeof small - len) return false;
      std::memcpy(small + len, str, k);
      len += k;
    } else if (t == LUA_TNUMBER && len + 40 <= sizeof small) {
      len += static_cast<size_t>(write_number(small + len, lua_tonumber(L, i)));
    } else {
      return false;
    }
  }
  lua_pushlstring(L, small, len);
  return true;
}

// a .. b .. c ...: strings and numbers join as Luau prints them; anything
// else goes through `__concat`, right to left as the operator associates.
int l_cat(lua_State* L) {
  int n = lua_gettop(L);
  if (push_short_join(L, n)) return 1;
  bool simple = true;
  for (int i = 1; i <= n; ++i)
    if (!is_plain_text(L, i)) {
      simple = false;
      break;
    }
  if (simple) {
    bool strings = true;
    for (int i = 1; i <= n && strings; ++i) strings = lua_type(L, i) == LUA_TSTRING;
    if (strings) {
      lua_concat(L, n);
      return 1;
    }
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; ++i) add_text(&b, L, i);
    luaL_pushresult(&b);
    return 1;
  }
  lua_pushvalue(L, n);  // accumulator on top
  for (int i = n - 1; i >= 1; --i) {
    int acc = lua_gettop(L);
    if (is_plain_text(L, i) && is_plain_text(L, acc)) {
      luaL_Buffer b;
      luaL_buffinit(L, &b);
      add_text(&b, L, i);
      add_text(&b, L, acc);
      luaL_pushresult(&b);
      lua_replace(L, acc);
      continue;
    }
    if (!luaL_getmetafield(L, i, "__concat") && !luaL_getmetafield(L, acc, "__concat")) {
      const char* a = luau_type_name(L, i);
      const char* c = luau_type_name(L, acc);
      luaL_error(L, "attempt to concatenate %s with %s", a, c);
    }
    ScriptCallGuard guard(L);
    lua_pushvalue(L, i);
    lua_pushvalue(L, acc);
    lua_call(L, 2, 1);
    lua_replace(L, acc);
  }
  return 1;
}

int l_len(lua_State* L) {
  int t = lua_type(L, 1);
  if (t == LUA_TSTRING) {
    lua_pushnumber(L, static_cast<lua_Number>(lua_objlen(L, 1)));
    return 1;
  }
  if (t == LUA_TTABLE || t == LUA_TUSERDATA) {
    if (luaL_getmetafield(L, 1, "__len")) {
      ScriptCallGuard guard(L);
      lua_pushvalue(L, 1);
      lua_call(L, 1, 1);
      if (lua_type(L, -1) != LUA_TNUMBER) return luaL_error(L, "'__len' must return a number");
      return 1;
    }
    if (t == LUA_TTABLE) {
      lua_pushnumber(L, static_cast<lua_Number>(lua_objlen(L, 1)));
      return 1;
    }
  }
  luaL_checkany(L, 1);
  return luaL_error(L, "attempt to get length of a %s value", luau_type_name(L, 1));
}

int l_idiv(lua_State* L) {
  if (lua_type(L, 1) == LUA_TNUMBER && lua_type(L, 2) == LUA_TNUMBER) {
    lua_pushnumber(L, std::floor(lua_tonumber(L, 1) / lua_tonumber(L, 2)));
    return 1;
  }
  lua_settop(L, 2);
  if (luaL_getmetafield(L, 1, "__idiv") || luaL_getmetafield(L, 2, "__idiv")) {
    ScriptCallGuard guard(L);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_call(L, 2, 1);
    return 1;
  }
  if (lua_isnumber(L, 1) && lua_isnumber(L, 2)) {
    lua_pushnumber(L, std::floor(lua_tonumber(L, 1) / lua_tonumber(L, 2)));
    return 1;
  }
  const char* a = luau_type_name(L, 1);
  const char* b = luau_type_name(L, 2);
  if (std::strcmp(a, b) == 0) return luaL_error(L, "attempt to perform arithmetic (idiv) on %s", a);
  return luaL_error(L, "attempt to perform arithmetic (idiv) on %s and %s", a, b);
}

// for ... in x: functions iterate as in Lua; tables and userdata with
// `__iter` use it; other tables iterate with `next`.
int l_iter(lua_State* L) {
  int n = lua_gettop(L);
  int t = lua_type(L, 1);
  if (t == LUA_TFUNCTION) return n;
  if (t == LUA_TTABLE) {
    // a table without a metatable (neither `__iter` nor frozen) walks with next
    if (!lua_getmetatable(L, 1)) {
      lua_pushvalue(L, lua_upvalueindex(1));
      lua_pushvalue(L, 1);
      lua_pushnil(L);
      return 3;
    }
    lua_pop(L, 1);
  }
  if (t == LUA_TTABLE || t == LUA_TUSERDATA) {
    if (luaL_getmetafield(L, 1, "__iter")) {
      ScriptCallGuard guard(L);
      lua_pushvalue(L, 1);
      lua_call(L, 1, 3);
      return 3;
    }
    if (luaL_getmetafield(L, 1, "__call")) {
      lua_pop(L, 1);
      return n;
    }
    if (t == LUA_TTABLE) {
      lua_pushvalue(L, lua_upvalueindex(1));
      if (!push_frozen_contents(L, 1)) lua_pushvalue(L, 1);
      lua_pushnil(L);
      return 3;
    }
  }
  if (n == 0) lua_pushnil(L);
  return luaL_error(L, "attempt to iterate over a %s value", luau_type_name(L, 1));
}

int l_interp(lua_State* L) {
  int n = lua_gettop(L);
  if (push_short_join(L, n)) return 1;
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; ++i) {
    if (i % 2 == 1 || lua_type(L, i) == LUA_TSTRING) {
      size_t len = 0;
      const char* s = lua_tolstring(L, i, &len);
      luaL_addlstring(&b, s, len);
    } else {
      push_display_string(L, i);
      luaL_addvalue(&b);
    }
  }
  luaL_pushresult(&b);
  return 1;
}

// Where Luau's `#` finds the border of a list of `n` values (the stack's
// `first` onward) held in an array part of exactly that size.
int list_border(lua_State* L, int first, int n) {
  if (n == 0 || !lua_isnil(L, first + n - 1)) return n;
  int base = 0, rest = n;
  while (int half = rest >> 1) {
    if (!lua_isnil(L, first + base + half)) base += half;
    rest -= half;
  }
  return base + (lua_isnil(L, first + base) ? 0 : 1);
}

// Stores the list values first..first+n-1 at 1..n: those up to Luau's border
// in the array part, the rest in the hash part, so that the virtual
// machine's `#` finds that border.
void store_list(lua_State* L, int table, int first, int n) {
  for (int i = 0; i < n; ++i) {
    if (lua_isnil(L, first + i)) continue;
    lua_pushvalue(L, first + i);
    lua_rawseti(L, table, i + 1);
  }
}

// {a, b, ...}: the array part holds the values up to the border Luau finds
// ({1, 2, nil, 4} is 4 long, {nil, 'a', nil} 2), the rest lie beyond it.
// Called with itself first, `__vx_arr(__vx_arr, shape, ...)` builds a
// constructor with keys: `shape` has a letter per item ('k' a key and its
// value, 'l' a list value) and the values after those items end the list.
int l_arr(lua_State* L) {
  int top = lua_gettop(L);
  if (top >= 2 && lua_tocfunction(L, 1) == l_arr && lua_type(L, 2) == LUA_TSTRING) {
    size_t len = 0;
    const char* shape = lua_tolstring(L, 2, &len);
    int keys = 0, values = 0;
    for (size_t i = 0; i < len; ++i) (shape[i] == 'k' ? keys : values)++;
    int listed = values + (top - 2 - 2 * keys - values);
    // the list's values, in order, above the arguments
    lua_checkstack(L, listed + 4);
    int first = top + 1, at = 3;
    for (size_t i = 0; i < len; ++i) {
      if (shape[i] == 'k') {
        at += 2;
      } else {
        lua_pushvalue(L, at++);
      }
    }
    for (; at <= top; ++at) lua_pushvalue(L, at);
    int border = list_border(L, first, listed);
    lua_createtable(L, border, keys + listed - border);
    int table = lua_gettop(L);
    // keys and list values in the order written: a later key wins
    at = 3;
    int index = 0;
    for (size_t i = 0; i < len; ++i) {
      if (shape[i] == 'k') {
        if (lua_isnil(L, at) || (lua_type(L, at) == LUA_TNUMBER && lua_tonumber(L, at) != lua_tonumber(L, at))) {
          const char* what = lua_isnil(L, at) ? "table index is nil" : "table index is NaN";
          if (auto site = call_site(L)) lua_pushfstring(L, "%s:%d: %s", site->chunk.c_str(), site->line, what);
          else lua_pushstring(L, what);
          return lua_error(L);
        }
        lua_pushvalue(L, at);
        lua_pushvalue(L, at + 1);
        lua_rawset(L, table);
        at += 2;
      } else {
        ++index;
        if (!lua_isnil(L, at)) {
          lua_pushvalue(L, at);
          lua_rawseti(L, table, index);
        }
        ++at;
      }
    }
    for (; at <= top; ++at) {
      ++index;
      if (!lua_isnil(L, at)) {
        lua_pushvalue(L, at);
        lua_rawseti(L, table, index);
      }
    }
    return 1;
  }
  int border = list_border(L, 1, top);
  lua_createtable(L, border, top - border);
  store_list(L, top + 1, 1, top);
  return 1;
}

// pcall(...) and pcall(f()) through pcall's own local: the virtual machine's
// xpcall takes the handler second, so the values are handed to this, which
// calls the first with the rest. A C function, so an error's level 2 finds
// no script line, as under Luau's pcall.
// Called with itself first, before the protected call starts, it hands back
// the values after it, and without any raises pcall's own "missing argument
// #1" at the script's line.
int l_spread_call(lua_State* L) {
  if (lua_tocfunction(L, 1) == l_spread_call) {
    if (lua_gettop(L) == 1) {
      luaL_where(L, 1);
      lua_pushliteral(L, "missing argument #1");
      lua_concat(L, 2);
      return lua_error(L);
    }
    return lua_gettop(L) - 1;
  }
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// `a == b` once the virtual machine found a and b equal: a table or userdata
// compared with itself still asks its `__eq`, as Luau does, where the virtual
// machine answers true without asking.
int l_eq(lua_State* L) {
  int t = lua_type(L, 1);
  if ((t == LUA_TTABLE || t == LUA_TUSERDATA) && lua_rawequal(L, 1, 2) && luaL_getmetafield(L, 1, "__eq")) {
    ScriptCallGuard guard(L);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 1);
    lua_call(L, 2, 1);
    lua_pushboolean(L, lua_toboolean(L, -1));
    return 1;
  }
  lua_pushboolean(L, 1);
  return 1;
}

constexpr const char* kLenHelper =
    "local type, len = ...\n"
    "return function(x) if type(x) == 'string' then return #x end return len(x) end\n";

// `a .. b`, `a .. b .. c` and `a .. b .. c .. d` of strings alone are the
// virtual machine's own `..`, which compiled code keeps inside its trace (a
// call of a C function ends it); everything else goes to `l_cat`, a tail
// call, so its errors name the script's line.
constexpr const char* kCatHelper =
    "local cat, type, select = ...\n"
    "return function(...)\n"
    "  local fallback = cat\n"
    "  local n = select('#', ...)\n"
    "  local a, b, c, d = ...\n"
    "  if type(a) == 'string' and type(b) == 'string' then\n"
    "    if n == 2 then return a .. b end\n"
    "    if type(c) == 'string' then\n"
    "      if n == 3 then return a .. b .. c end\n"
    "      if n == 4 and type(d) == 'string' then return a .. b .. c .. d end\n"
    "    end\n"
    "  end\n"
    "  return fallback(...)\n"
    "end\n";

// A new table whose keys are weak, pushed.
void push_new_weak_keyed_table(lua_State* L) {
  lua_newtable(L);
  lua_newtable(L);
  lua_pushliteral(L, "k");
  lua_setfield(L, -2, "__mode");
  lua_setmetatable(L, -2);
}

// Weak-keyed table in the registry under `key`, made on first use.
void push_weak_registry_table(lua_State* L, const char* key) {
  lua_getfield(L, LUA_REGISTRYINDEX, key);
  if (!lua_isnil(L, -1)) return;
  lua_pop(L, 1);
  push_new_weak_keyed_table(L);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, key);
}

// A call of a library function held in a local of its own ("floor(x)" for
// "math.floor(x)") once the environment may have changed under the chunk:
// each call reads the name afresh from the calling function's environment,
// as the script's own text would, and calls what it finds in its place (a
// tail call, so the function's errors still name the script's line).
// pcall's local takes the message handler after the function, which a
// pcall read afresh is not given.
constexpr const char* kImportCallMaker =
    "local look, root, field, protected = ...\n"
    "if protected then return function(f, h, ...) return look(root, field)(f, ...) end end\n"
    "return function(...) return look(root, field)(...) end\n";

// look(root, field): the value the calling script function reads as
// `root.field` (or `root`), with the virtual machine's own errors where that
// read or the call would fail.
int l_import_look(lua_State* L) {
  const char* root = luaL_checkstring(L, 1);
  const bool field = !lua_isnil(L, 2);
  lua_Debug ar;
  if (lua_getstack(L, 2, &ar) && lua_getinfo(L, "f", &ar)) {
    lua_getfenv(L, -1);
    lua_remove(L, -2);
  } else {
    lua_pushvalue(L, LUA_GLOBALSINDEX);
  }
  const auto indexable = [](lua_State* S, int i) {
    if (lua_istable(S, i)) return true;
    if (!luaL_getmetafield(S, i, "__index")) return false;
    lua_pop(S, 1);
    return true;
  };
  if (!indexable(L, -1)) lua_pushnil(L);
  else lua_getfield(L, -1, root);
  if (field) {
    if (!indexable(L, -1))
      return luaL_error(L, "attempt to index global '%s' (a %s value)", root, luaL_typename(L, -1));
    lua_getfield(L, -1, lua_tostring(L, 2));
  }
  if (!lua_isfunction(L, -1)) {
    if (!luaL_getmetafield(L, -1, "__call"))
      return luaL_error(L, "attempt to call %s '%s' (a %s value)", field ? "field" : "global",
                        field ? lua_tostring(L, 2) : root, luaL_typename(L, -1));
    lua_pop(L, 1);
  }
  return 1;
}

// "math.floor" as its root and field; "tostring" as its root and no field.
std::pair<std::string_view, std::optional<std::string_view>> split_chain(std::string_view chain) {
  const std::size_t dot = chain.find('.');
  if (dot == std::string_view::npos) return {chain, std::nullopt};
  return {chain.substr(0, dot), chain.substr(dot + 1)};
}

// Pushes the call that reads `chain` ("math.floor" or "tostring") afresh.
void push_import_call(lua_State* L, std::string_view chain) {
  lua_getfield(L, LUA_REGISTRYINDEX, kImportCallKey);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    if (luaL_loadbuffer(L, kImportCallMaker, std::strlen(kImportCallMaker), "=[imports]") != 0)
      lua_error(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kImportCallKey);
  }
  lua_pushcfunction(L, l_import_look);
  const auto [root, field] = split_chain(chain);
  lua_pushlstring(L, root.data(), root.size());
  if (!field) lua_pushnil(L);
  else lua_pushlstring(L, field->data(), field->size());
  lua_pushboolean(L, chain == "pcall");
  lua_call(L, 4, 1);
}

// The chain of `chains` ("math.floor tostring") whose call local is named
// `name` (its last part).
std::string_view chain_named(std::string_view chains, std::string_view name) {
  for (std::size_t at = 0; at < chains.size();) {
    std::size_t end = chains.find(' ', at);
    if (end == std::string_view::npos) end = chains.size();
    std::string_view chain = chains.substr(at, end - at);
    const auto [root, field] = split_chain(chain);
    if (field.value_or(root) == name) return chain;
    at = end + 1;
  }
  return {};
}

bool is_call_local(const char* name) { return name && std::strncmp(name, "__vx_", 5) != 0; }

// Sets the call locals of the assigning function at `fn` (named in
// `chains`) to the calls that read afresh, and its checked imports to nil.
void redirect_import_locals(lua_State* L, int fn, std::string_view chains) {
  for (int i = 1;; ++i) {
    const char* name = lua_getupvalue(L, fn, i);
    if (!name) break;
    lua_pop(L, 1);
    if (is_call_local(name)) push_import_call(L, chain_named(chains, name));
    else lua_pushnil(L);
    lua_setupvalue(L, fn, i);
  }
}

// resolve_call_locals(fn, chains): each call local of the assigning function
// set to what its chain reads in the function's environment; false when one
// of them is no function.
int l_resolve_call_locals(lua_State* L) {
  std::string_view chains = lua_tostring(L, 2);
  lua_getfenv(L, 1);
  const int env = lua_gettop(L);
  bool all = true;
  for (int i = 1;; ++i) {
    const char* name = lua_getupvalue(L, 1, i);
    if (!name) break;
    lua_pop(L, 1);
    if (!is_call_local(name)) continue;
    std::string_view chain = chain_named(chains, name);
    const auto [root, field] = split_chain(chain);
    lua_pushlstring(L, root.data(), root.size());
    lua_gettable(L, env);
    if (field) {
      if (!lua_istable(L, -1)) {
        all = false;
        break;
      }
      lua_pushlstring(L, field->data(), field->size());
      lua_gettable(L, -2);
      lua_remove(L, -2);
    }
    if (!lua_isfunction(L, -1)) {
      all = false;
      break;
    }
    if (chain == "pcall") {
      // the library's own pcall is called through its parts
      lua_getfield(L, LUA_REGISTRYINDEX, kPcallKey);
      const bool own = lua_rawequal(L, -1, -2);
      lua_pop(L, 2);
      if (!own) {
        all = false;
        break;
      }
      lua_getfield(L, LUA_REGISTRYINDEX, kVmXpcallKey);
    }
    lua_setupvalue(L, 1, i);
  }
  lua_pushboolean(L, all);
  return 1;
}

// __vx_imp(resolve) and __vx_imp(assign, chains): the script function's
// imports, read once as it starts. `resolve` returns them in order, into a
// cache table this returns; `assign` sets the script function's checked
// import locals, its upvalues, and this sets its call locals (named in
// `chains`). Nothing is cached (every use reads its name afresh) when the
// environment has been reached by getfenv & co, when a read fails, or at
// the nesting limit. The table or the assigning function is kept per
// environment so that such a reach later empties it.
int l_imp(lua_State* L) {
  const bool locals = lua_type(L, 2) == LUA_TSTRING;
  lua_settop(L, 2);
  if (!locals) {
    lua_pop(L, 1);
    lua_newtable(L);  // 2: the cache, or the call locals' chains
  }
  const auto uncached = [&] {
    if (locals) redirect_import_locals(L, 1, lua_tostring(L, 2));
    lua_settop(L, 2);
    if (locals) lua_pushnil(L);
    return 1;
  };
  lua_getfenv(L, 1);  // 3: the environment
  if (!lua_istable(L, 3) || script_calls(L) >= kMaxScriptCalls) return uncached();
  push_weak_registry_table(L, kUnsafeEnvsKey);
  lua_pushvalue(L, 3);
  lua_rawget(L, -2);
  bool unsafe = lua_toboolean(L, -1);
  lua_settop(L, 3);
  if (unsafe) return uncached();
  {
    ScriptCallGuard guard(L);
    lua_pushvalue(L, 1);
    if (lua_pcall(L, 0, LUA_MULTRET, 0) != 0) return uncached();
    if (locals) {
      lua_settop(L, 3);
      lua_pushcfunction(L, l_resolve_call_locals);
      lua_pushvalue(L, 1);
      lua_pushvalue(L, 2);
      if (lua_pcall(L, 2, 1, 0) != 0 || !lua_toboolean(L, -1)) return uncached();
    }
  }
  int n = lua_gettop(L) - 3;
  if (!locals)
    for (int i = n; i >= 1; --i) lua_rawseti(L, 2, i);  // nils leave holes
  lua_settop(L, 3);
  // environment -> weak set of its caches and assigning functions (each
  // with its call locals' chains)
  push_weak_registry_table(L, kImportCachesKey);
  lua_pushvalue(L, 3);
  lua_rawget(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    push_new_weak_keyed_table(L);
    lua_pushvalue(L, 3);
    lua_pushvalue(L, -2);
    lua_rawset(L, -4);
  }
  lua_pushvalue(L, locals ? 1 : 2);
  if (locals) lua_pushvalue(L, 2);
  else lua_pushboolean(L, 1);
  lua_rawset(L, -3);
  lua_settop(L, 2);
  if (locals) lua_pushnil(L);
  return 1;
}

}  // namespace

void forget_imports(lua_State* L, int index) {
  if (!lua_istable(L, index)) return;
  index = index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
  push_weak_registry_table(L, kUnsafeEnvsKey);
  lua_pushvalue(L, index);
  lua_pushboolean(L, 1);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  lua_getfield(L, LUA_REGISTRYINDEX, kImportCachesKey);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    return;
  }
  lua_pushvalue(L, index);
  lua_rawget(L, -2);
  if (lua_istable(L, -1)) {
    // every cache of the environment emptied: its uses read afresh
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      lua_pop(L, 1);
      if (lua_isfunction(L, -1)) {
        // the import locals, the assigning function's upvalues
        lua_pushvalue(L, -1);
        lua_rawget(L, -3);
        std::string chains = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        redirect_import_locals(L, lua_gettop(L), chains);
        continue;
      }
      for (int i = static_cast<int>(lua_objlen(L, -1)); i >= 1; --i) {
        lua_pushnil(L);
        lua_rawseti(L, -2, i);
      }
      // a cache with holes may hold fields past its border
      lua_pushnil(L);
      while (lua_next(L, -2) != 0) {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_pushnil(L);
        lua_rawset(L, -4);
      }
    }
  }
  lua_pop(L, 2);
}

void helper::push_all(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kCatKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kLenKey);
  lua_pushcfunction(L, l_idiv);
  lua_getfield(L, LUA_REGISTRYINDEX, kNextKey);
  lua_pushcclosure(L, l_iter, 1);
  lua_pushcfunction(L, l_interp);
  lua_pushcfunction(L, l_arr);
  lua_getfield(L, LUA_REGISTRYINDEX, kRetKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kGetMetatableKey);
  lua_pushcfunction(L, l_eq);
  lua_pushcfunction(L, l_imp);
  lua_getfield(L, LUA_REGISTRYINDEX, kFinishKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kHandlerKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kFloorKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kTypeKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kInsertKey);
  lua_getfield(L, LUA_REGISTRYINDEX, kNextKey);
  lua_pushinteger(L, helper::kPollEvery);
  lua_pushcfunction(L, l_budget_poll);
  lua_getfield(L, LUA_REGISTRYINDEX, kStopFlagKey);
  lua_pushcfunction(L, l_spread_call);
  lua_getfield(L, LUA_REGISTRYINDEX, kSqrtKey);
}

bool helper::flag_checks() { return compiler_wanted(); }

// ---------------------------------------------------------------------------
// State

bool compiler_wanted() {
  static const bool wanted = [] {
    const char* v = std::getenv("VEXMORA_LUAU_JIT");
    return !(v && (std::strcmp(v, "0") == 0 || std::strcmp(v, "off") == 0));
  }();
  return wanted;
}

namespace {

// The JIT compiler's library sets up what it knows of the CPU and its
// parameters; its table is dropped at once, so no script can reach it.
// Every loop and function of an emitted chunk polls the budget itself, so
// compiled code is stopped as interpreted code is.
void open_compiler(lua_State* L, StateCtx* c) {
  c->compiler = compiler_wanted();
  lua_pushcfunction(L, luaopen_jit);
  lua_call(L, 0, 0);
  lua_getglobal(L, "jit");
  if (c->compiler) {
    lua_getfield(L, -1, "opt");
    lua_getfield(L, -1, "start");
    // Scripts' code runs in many short stretches (a hook, a callback): a
    // loop is compiled once it has shown it runs long, a side exit once it
    // is taken often, and the code of a state may grow past the default
    // 512 KB before the compiler starts over. Loops at 100 turns and side
    // exits at 100: with loops at 200 and exits at 50, a branchy library
    // (jecs's test suite) ran 5-10% slower.
    lua_pushliteral(L, "hotloop=100");
    lua_pushliteral(L, "hotexit=100");
    lua_pushliteral(L, "maxmcode=4096");
    lua_call(L, 3, 0);
    lua_pop(L, 1);
  } else {
    // the same strings made with the compiler off, so that both ways number
    // the strings that come after alike (see fix_string_ids)
    lua_pushliteral(L, "start");
    lua_pushliteral(L, "hotloop=100");
    lua_pushliteral(L, "hotexit=100");
    lua_pushliteral(L, "maxmcode=4096");
    lua_pop(L, 4);
  }
  lua_pop(L, 1);
  lua_pushnil(L);
  lua_setglobal(L, "jit");
  luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | (c->compiler ? LUAJIT_MODE_ON : LUAJIT_MODE_OFF));
}

// The stop flag as emitted chunks read it: a pointer to the byte the
// watchdog sets, through the FFI, whose loads of a volatile byte compiled
// code makes afresh each time. The FFI's table is dropped at once, so no
// script can reach it; only this one pointer, in a name no script can say.
void open_stop_flag(lua_State* L, StateCtx* c) {
  static_assert(sizeof(c->stop_asked) == 1 && std::atomic<bool>::is_always_lock_free);
  lua_pushcfunction(L, luaopen_ffi);
  lua_call(L, 0, 1);
  lua_getfield(L, -1, "cast");
  lua_pushliteral(L, "const volatile uint8_t *");
  lua_pushlightuserdata(L, static_cast<void*>(&c->stop_asked));
  lua_call(L, 2, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, kStopFlagKey);
  lua_pop(L, 1);
}

}  // namespace

namespace {
int error_handler(lua_State* L);
constexpr int kCollectorPause = 170;    // a cycle starts at this percent of what the last left
constexpr int kCollectorStepMul = 120;  // percent of the allocation's pace
constexpr int kMiddlePauseCut = 50;     // what a heap all in middle-sized blocks takes off the pause
constexpr std::size_t kVmMiddleBytes = 1u << 20;
}

// The pause falls from kCollectorPause towards kCollectorPause -
// kMiddlePauseCut as more of the heap lies in blocks of 257 bytes to 64 KiB.
// Long strings live there: a heap held mostly in them (pages of text kept
// for a while) costs the collector little to mark per byte, but its bytes
// set when the next cycle starts, and until then a cycle's worth of dead
// short strings piles up in the virtual machine's string table, which every
// new string walks and every cycle sweeps chain by chain: once it outgrows
// the cache, each string made costs a miss or two. A heap of small objects
// (tables, short strings) or of large arrays keeps the pause as it was.
// Only the allocator's own counts decide it, so the same script paces the
// same way everywhere.
void pace_collector(lua_State* L, StateCtx* c) {
  // The first MiB of such blocks is the virtual machine's own (its stacks,
  // buffers, the string table's array, compiled code's records): a small
  // heap, whose table fits the cache anyway, keeps the pause.
  const std::size_t total = c->bytes.load(std::memory_order_relaxed);
  if (total == 0) return;
  const std::size_t long_bytes = c->middle_bytes > kVmMiddleBytes ? c->middle_bytes - kVmMiddleBytes : 0;
  const double share = std::min(1.0, static_cast<double>(long_bytes) / static_cast<double>(total));
  const int pause = kCollectorPause - static_cast<int>(kMiddlePauseCut * share);
  if (pause != c->pause) {
    c->pause = pause;
    lua_gc(L, LUA_GCSETPAUSE, pause);
  }
}

// A table places a string key by the string's id, which the virtual machine
// numbers from a random start and renumbers from its random generator every
// few hundred strings: `pairs` would visit a table's string keys in another
// order in every process, and two peers of a match could take different
// paths. The counter and the generator are set to fixed values as the state
// opens, so the same program creates the same ids and walks its keys in the
// same order everywhere. The fields are found in the virtual machine's global
// state and checked one by one (its allocator, the empty string, the string
// table's size and count, the panic function and the running thread); when
// anything is not where it should be, nothing is written. (The state has a
// custom allocator, which LuaJIT gives only its 64-bit object layout, and
// the global state lies at the start of a block far longer than the 2 KB
// read.)
bool fix_string_ids(lua_State* L) {
  static_assert(sizeof(void*) == 8);
  auto* thread = reinterpret_cast<unsigned char*>(L);
  unsigned char* g = nullptr;
  std::memcpy(&g, thread + 16, sizeof g);  // the thread's link to its global state
  void* ud = nullptr;
  const lua_Alloc allocf = lua_getallocf(L, &ud);
  lua_Alloc g_allocf = nullptr;
  void* g_ud = nullptr;
  if (!g) return false;
  std::memcpy(&g_allocf, g, sizeof g_allocf);
  std::memcpy(&g_ud, g + 8, sizeof g_ud);
  if (g_allocf != allocf || g_ud != ud) return false;
  // the empty string lives in the global state; the string table follows it
  lua_pushlstring(L, "", 0);
  auto* empty = reinterpret_cast<unsigned char*>(const_cast<char*>(lua_tostring(L, -1)));
  lua_pop(L, 1);
  if (empty < g + 64 || empty > g + 1024 || *empty != 0) return false;
  std::uint32_t len = 1;
  std::memcpy(&len, empty - 4, 4);
  if (len != 0) return false;
  unsigned char* str = g + ((static_cast<std::size_t>(empty - g) + 4 + 7) & ~std::size_t{7});
  auto u32 = [](const unsigned char* at) {
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
  };
  const std::uint32_t mask = u32(str + 8), num = u32(str + 12), id = u32(str + 16);
  const std::uint8_t reseed = str[20];
  if (mask < 255 || (mask & (mask + 1)) != 0 || num == 0 || num > mask * 8) return false;
  lua_pushliteral(L, "\x01vx string id probe\x01");
  const std::uint32_t num_after = u32(str + 12), id_after = u32(str + 16);
  lua_pop(L, 1);
  if (num_after != num + 1 || !(id_after == id + 1 || reseed == 0)) return false;
  // the random generator: after the panic function, two bytecodes, the
  // running thread, the compiled code's base and the C types' state
  unsigned char* prng = nullptr;
  for (unsigned char* at = str + 32; at + 72 <= g + 2048; at += 8) {
    lua_CFunction f = nullptr;
    std::memcpy(&f, at, sizeof f);
    if (f != at_panic) continue;
    lua_State* running = nullptr;
    std::memcpy(&running, at + 16, sizeof running);
    if (running == L) prng = at + 40;
    break;
  }
  if (!prng) return false;
  // the generator's seed must keep high bits set in each word
  const std::uint64_t seed[4] = {0x9e3779b97f4a7c15ULL, 0xbf58476d1ce4e5b9ULL, 0x94d049bb133111ebULL,
                                 0xd6e8feb86659fd93ULL};
  std::memcpy(prng, seed, sizeof seed);
  const std::uint32_t first_id = 0;
  std::memcpy(str + 16, &first_id, 4);
  str[20] = 255;
  return true;
}

lua_State* open_state() {
  auto* c = new StateCtx;
  c->small.arena = &c->arena;
  lua_State* L = c->arena.open() ? lua_newstate(counting_alloc, c) : nullptr;
  if (!L) {
    delete c;
    vexmora_core::panic("the script VM could not create a state (out of memory)");
  }
  lua_atpanic(L, at_panic);
  fix_string_ids(L);
  open_compiler(L, c);
  open_stop_flag(L, c);

  lua_pushcfunction(L, luaopen_base);
  lua_call(L, 0, 0);
  lua_pushcfunction(L, luaopen_table);
  lua_call(L, 0, 0);
  lua_pushcfunction(L, luaopen_os);
  lua_call(L, 0, 0);
  lua_pushcfunction(L, luaopen_string);
  lua_call(L, 0, 0);
  lua_pushcfunction(L, luaopen_math);
  lua_call(L, 0, 0);
  lua_pushcfunction(L, luaopen_debug);
  lua_call(L, 0, 0);
  // the virtual machine's getinfo, kept for debug.info's parameter counts
  lua_getglobal(L, "debug");
  lua_getfield(L, -1, "getinfo");
  lua_setfield(L, LUA_REGISTRYINDEX, kVmGetinfoKey);
  lua_pop(L, 1);

  lua_getglobal(L, "next");
  lua_setfield(L, LUA_REGISTRYINDEX, kNextKey);
  // Both answer without leaving the interpreter, where a helper of ours
  // would cross into C: `a // b` of two numbers is floor(a / b) through them.
  lua_getglobal(L, "type");
  lua_setfield(L, LUA_REGISTRYINDEX, kTypeKey);
  lua_getglobal(L, "math");
  lua_getfield(L, -1, "floor");
  lua_setfield(L, LUA_REGISTRYINDEX, kFloorKey);
  lua_getfield(L, -1, "sqrt");
  lua_setfield(L, LUA_REGISTRYINDEX, kSqrtKey);
  lua_pop(L, 1);
  lua_getglobal(L, "getmetatable");
  lua_setfield(L, LUA_REGISTRYINDEX, kGetMetatableKey);
  // Hands back every value of the call it wraps; a Lua function, as calling
  // it costs less than crossing into C.
  if (load_compiled_text(L, "return ...", "return ...") != 0) vexmora_core::panic("the script VM could not start");
  lua_setfield(L, LUA_REGISTRYINDEX, kRetKey);
  // `#` of anything but a local: a string's length without crossing into C,
  // everything else through `l_len` (a tail call, so its errors still name
  // the script's line). The virtual machine's own `type` is kept here.
  if (load_compiled_text(L, kLenHelper, "=[length]") != 0)
    vexmora_core::panic("the script VM could not start");
  lua_getglobal(L, "type");
  lua_pushcfunction(L, l_len);
  lua_call(L, 2, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, kLenKey);
  lua_pushcfunction(L, l_cat);
  if (c->compiler) {
    lua_getglobal(L, "type");
    lua_getglobal(L, "select");
    push_compiled_shortcut(L, kCatHelper, "=[concatenation]", 3);
  }
  lua_setfield(L, LUA_REGISTRYINDEX, kCatKey);
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_setfield(L, LUA_REGISTRYINDEX, kGlobalsKey);
  push_new_weak_keyed_table(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kFrozenKey);

  open_base_extras(L);
  open_table_extras(L);
  lua_getglobal(L, "table");
  lua_getfield(L, -1, "insert");
  lua_setfield(L, LUA_REGISTRYINDEX, kInsertKey);
  lua_pop(L, 1);
  open_string_extras(L);
  open_patterns(L);
  open_string_pack(L);
  open_math_extras(L);
  open_bit32(L);
  open_base_checks(L);
  open_utf8(L);
  open_buffer(L);
  open_vector(L);
  open_error_wording(L);
  // Made once: pushing a C function makes a new closure, which every
  // protected call would otherwise allocate.
  lua_pushcfunction(L, error_handler);
  c->error_handler = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_settop(L, 0);
  // The collector's pace. At LuaJIT's own (a cycle once the heap doubles,
  // twice the allocation's pace) a cycle's sweep of the string table and
  // of the objects lands in one or two frames of a script that allocates
  // much: a loop making 20,000 small tables with a string each a turn had
  // turns three times its median. A smaller step each allocation spreads
  // the sweep over several frames, and starting a cycle a little earlier
  // keeps the heap's peak where it was (and the string table shorter,
  // which every new string walks). The poll lowers the pause for a heap
  // held mostly in long strings (`pace_collector`).
  lua_gc(L, LUA_GCSETPAUSE, kCollectorPause);
  c->pause = kCollectorPause;
  lua_gc(L, LUA_GCSETSTEPMUL, kCollectorStepMul);
  // The strings the set-up made and let go are collected and the numbering
  // starts again, so that the strings the scripts make are numbered alike
  // whatever the set-up made before (with the compiler on or off, with the
  // process's compiled chunks kept or not).
  lua_gc(L, LUA_GCCOLLECT, 0);
  fix_string_ids(L);
  return L;
}

void close_state(lua_State* L) {
  if (!L) return;
  StateCtx* c = ctx_of(L);
  forget_interrupt(L);
  lua_close(L);
  delete c;
}

std::size_t memory_in_use(lua_State* L) { return ctx_of(L)->bytes.load(std::memory_order_relaxed); }

std::size_t memory_cap(lua_State* L) {
  const StateCtx* c = ctx_of(L);
  return c->budget ? c->budget->memory_cap : c->cap;
}

bool fits_under_cap(lua_State* L, std::size_t bytes) {
  StateCtx* c = ctx_of(L);
  // The budget's own figure: a host may lower it after installing it.
  const std::size_t cap = c->budget ? c->budget->memory_cap : c->cap;
  if (cap == 0) return true;
  const auto fits = [&] {
    const std::size_t held = c->bytes.load(std::memory_order_relaxed);
    return held <= cap && bytes <= cap - held;
  };
  if (fits()) return true;
  lua_gc(L, LUA_GCCOLLECT, 0);
  return fits();
}

std::optional<std::string> past_cap_refusal(lua_State* L, std::size_t bytes, std::size_t shown, std::string_view what) {
  if (fits_under_cap(L, bytes)) return std::nullopt;
  StateCtx* c = ctx_of(L);
  ScriptBudget fallback;
  fallback.memory_cap = c->cap;
  return crossing_request_text(c->budget ? *c->budget : fallback, shown, what);
}

void refuse_past_cap(lua_State* L, std::size_t bytes, std::size_t shown, std::string_view what) {
  std::optional<std::string> text = past_cap_refusal(L, bytes, shown, what);
  if (!text) return;
  luaL_where(L, 1);  // the script's line that asked
  lua_pushlstring(L, text->data(), text->size());
  text.reset();
  lua_concat(L, 2);
  lua_error(L);
}

void set_memory_ceiling(lua_State* L, std::size_t bytes) { ctx_of(L)->set_ceiling(bytes); }

void set_error_text_cap(lua_State* L, std::size_t bytes) { ctx_of(L)->error_text_cap = bytes; }

void set_print_handler(lua_State* L, std::function<void(std::string_view)> handler) {
  ctx_of(L)->print = std::move(handler);
}

vexmora_core::Status load(lua_State* L, std::string_view source, std::string_view chunkname) {
  return load_chunk(L, source, chunkname, true);
}

namespace {

// The same chunk is translated once a process: every script host runs the
// engine's own chunks, and a second host (the rollback referee's) loads the
// game's scripts again. Only successful translations are kept, the key is
// the whole name and text, and the cache starts over when it grows large.
enum class ImportForm { None, Table, Locals };

class TranslationCache {
 public:
  vexmora_core::Result<std::string> translate_once(std::string_view source, std::string_view chunkname,
                                                  ImportForm imports) {
    std::string key;
    key.reserve(chunkname.size() + 2 + source.size());
    key.append(chunkname).push_back('\0');
    key.push_back(imports == ImportForm::Locals ? 'l' : imports == ImportForm::Table ? 'i' : '-');
    key.append(source);
    {
      std::lock_guard lock(mutex_);
      if (auto it = texts_.find(key); it != texts_.end()) return it->second;
    }
    detail::Imports options;
    options.enabled = imports != ImportForm::None;
    options.locals = imports == ImportForm::Locals;
    auto lua = detail::translate_chunk(source, chunkname, 0, &options);
    if (!lua) return lua;
    std::lock_guard lock(mutex_);
    bytes_ += key.size() + lua->size();
    if (bytes_ > kMaxBytes) {
      texts_.clear();
      bytes_ = key.size() + lua->size();
    }
    texts_.emplace(std::move(key), *lua);
    return lua;
  }

 private:
  static constexpr std::size_t kMaxBytes = 16u << 20;
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> texts_;
  std::size_t bytes_ = 0;
};

TranslationCache& translation_cache() {
  static TranslationCache cache;
  return cache;
}

}  // namespace

vexmora_core::Status load_chunk(lua_State* L, std::string_view source, std::string_view chunkname, bool remember) {
  std::string shown = display_chunk_name(chunkname);
  if (source.size() > kChunkSourceLimit)
    return vexmora_core::fail(shown + ": the chunk is " + std::to_string(source.size()) + " bytes, more than the " +
                              std::to_string(kChunkSourceLimit) + " a chunk may hold");
  // A sealed state's libraries change under no script: the chunk reads them
  // once a run (see l_imp).
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsViewKey);
  const bool sealed = !lua_isnil(L, -1);
  lua_pop(L, 1);
  auto lua = translation_cache().translate_once(source, chunkname, sealed ? ImportForm::Locals : ImportForm::None);
  if (!lua) return std::unexpected(lua.error());
  std::string vm_name = "=" + shown;
  // A script is compiled from its text each time: functions loaded from the
  // once-a-process bytecode ran method-heavy game code about a quarter
  // slower, which costs more than compiling saves. Only the layer's own
  // small chunks come from that bytecode.
  int rc = luaL_loadbuffer(L, lua->data(), lua->size(), vm_name.c_str());
  // the import locals, or the cache table's one local and upvalue, were
  // too many for the virtual machine: with the table, then without imports
  for (ImportForm form : {ImportForm::Table, ImportForm::None}) {
    if (rc == 0 || !sealed) break;
    lua_pop(L, 1);
    lua = translation_cache().translate_once(source, chunkname, form);
    if (!lua) return std::unexpected(lua.error());
    rc = luaL_loadbuffer(L, lua->data(), lua->size(), vm_name.c_str());
  }
  // LuaJIT allows 60 upvalues a function where Luau allows 200: the chunk is
  // translated again with its top-level locals in one table, and failing
  // that with every function's outermost locals in a table of its own.
  for (int level = 1; level <= 2 && rc != 0 && lua_tostring(L, -1) && std::strstr(lua_tostring(L, -1), " upvalues");
       ++level) {
    lua_pop(L, 1);
    lua = detail::translate_chunk(source, chunkname, level);
    if (!lua) return std::unexpected(lua.error());
    rc = luaL_loadbuffer(L, lua->data(), lua->size(), vm_name.c_str());
  }
  if (rc != 0) {
    std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "chunk did not compile";
    lua_pop(L, 1);
    return vexmora_core::fail(msg);
  }
  // The chunk's functions start with the shared globals, whatever the
  // running thread's environment has been set to.
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsKey);
  lua_setfenv(L, -2);
  helper::push_all(L);
  if (lua_pcall(L, helper::kHelperCount, 1, 0) != 0) {
    std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "chunk did not start";
    lua_pop(L, 1);
    return vexmora_core::fail(msg);
  }
  // The host's chunks are kept for error rewording; chunks a script builds
  // with loadstring are not, so a script cannot grow this map.
  if (remember) ctx_of(L)->sources[shown] = std::string(source);
  return {};
}

namespace {

int display_string_of(lua_State* L) {
  push_display_string(L, 1);
  return 1;
}

int error_handler(lua_State* L) {
  // A script may raise a text of hundreds of megabytes: what reaches the
  // host is cut here, inside the state, before anything copies it.
  if (lua_type(L, 1) == LUA_TSTRING && lua_objlen(L, 1) > ctx_of(L)->error_text_cap) {
    std::size_t n = 0;
    const char* s = lua_tolstring(L, 1, &n);
    std::string cut = vexmora_core::text::cut_text_copy(std::string_view(s, n), ctx_of(L)->error_text_cap);
    lua_pushlstring(L, cut.data(), cut.size());
    lua_replace(L, 1);
  }
  if (lua_isnoneornil(L, 1)) {
    lua_pushliteral(L, "nil");
  } else if (lua_type(L, 1) != LUA_TSTRING) {
    // A `__tostring` that fails must not end the handler (the error would
    // read "error in error handling", with no line): the error keeps the
    // line it was raised on and says why it has no text.
    lua_pushcfunction(L, display_string_of);
    lua_pushvalue(L, 1);
    if (lua_pcall(L, 1, 1, 0) != 0 && !budget_tripped(L)) {  // the budget's error goes on as it is
      std::string why = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : luau_type_name(L, -1);
      lua_pop(L, 1);
      std::string msg = script_location(L, 1);
      if (!msg.empty()) msg += " ";
      msg += "the error's text could not be made: its __tostring failed with " + why;
      lua_pushlstring(L, msg.data(), msg.size());
    }
  } else {
    push_reworded_error(L, L, 1, 1);
  }
  return 1;
}

}  // namespace

vexmora_core::Status pcall(lua_State* L, int nargs, int nresults) {
  // A script may replace its thread's environment (setfenv(0, t)); the
  // host's thread gets its own back when the call returns.
  int func = lua_gettop(L) - nargs;
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  lua_insert(L, func);  // below the function, where results never reach
  // While it runs, the thread's environment is the called function's own, as
  // each script's thread has its own globals in Luau: getfenv(0) is the
  // script's environment and chunks it loads share it.
  if (lua_isfunction(L, func + 1)) {
    lua_getfenv(L, func + 1);
    if (lua_istable(L, -1))
      lua_replace(L, LUA_GLOBALSINDEX);
    else
      lua_pop(L, 1);
  }
  int base = func + 1;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ctx_of(L)->error_handler);
  lua_insert(L, base);
  int rc = lua_pcall(L, nargs, nresults, base);
  lua_remove(L, base);
  lua_pushvalue(L, func);
  lua_replace(L, LUA_GLOBALSINDEX);
  lua_remove(L, func);
  if (rc == 0) return {};
  std::string msg;
  StateCtx* c = ctx_of(L);
  // The handler cut the message already, note and all; what it did not
  // handle (a memory error) is cut here.
  constexpr std::size_t kCutNoteRoom = 64;
  if (std::size_t n = 0; const char* s = lua_tolstring(L, -1, &n))
    msg = n > c->error_text_cap && n - c->error_text_cap > kCutNoteRoom
              ? vexmora_core::text::cut_text_copy(std::string_view(s, n), c->error_text_cap)
              : std::string(s, n);
  else msg = rc == LUA_ERRMEM ? "not enough memory" : "error in error handling";
  lua_pop(L, 1);
  if (rc == LUA_ERRMEM && c->refused_request != 0 && c->budget) {
    msg = refused_request_text(*c->budget, c->refused_request);
    c->refused_request = 0;
  }
  return vexmora_core::fail(std::move(msg));
}

// ---------------------------------------------------------------------------
// Host binding

void seal_shared_tables(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsViewKey);
  bool sealed = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (sealed) return;
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsKey);
  push_readonly_view(L, -1);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, kGlobalsViewKey);
  lua_setfield(L, -2, "_G");
  for (const char* lib :
       {"string", "table", "math", "os", "bit32", "utf8", "buffer", "vector", "coroutine", "debug"}) {
    lua_getfield(L, -1, lib);
    if (lua_istable(L, -1)) set_readonly(L, -1, true);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  // A metatable must hold its metamethods as raw keys, which no proxy can
  // refuse to overwrite: `getmetatable` answers a read-only view instead.
  lua_pushliteral(L, "");
  if (lua_getmetatable(L, -1)) {
    push_readonly_view(L, -1);
    lua_setfield(L, -2, "__metatable");
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

void new_environment(lua_State* L) {
  lua_newtable(L);
  lua_newtable(L);
  // The shared globals as the state keeps them (a script's setfenv(0, t)
  // does not reach here), through their read-only view once sealed.
  lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsViewKey);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, kGlobalsKey);
  }
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, -2);
}

void set_environment(lua_State* L, int func_index) {
  if (func_index < 0 && func_index > LUA_REGISTRYINDEX) func_index = lua_gettop(L) + func_index + 1;
  lua_setfenv(L, func_index);
}

int ref(lua_State* L) { return luaL_ref(L, LUA_REGISTRYINDEX); }
void unref(lua_State* L, int reference) { luaL_unref(L, LUA_REGISTRYINDEX, reference); }
void push_ref(lua_State* L, int reference) { lua_rawgeti(L, LUA_REGISTRYINDEX, reference); }

std::optional<CallSite> call_site(lua_State* L) {
  lua_Debug ar;
  for (int level = 0; lua_getstack(L, level, &ar); ++level) {
    if (!lua_getinfo(L, "Sl", &ar)) continue;
    if (ar.currentline > 0 && ar.what && std::strcmp(ar.what, "C") != 0) {
      CallSite site;
      site.chunk = display_chunk_name(ar.source ? ar.source : "?");
      site.line = ar.currentline;
      return site;
    }
  }
  return std::nullopt;
}

}  // namespace vx_luau
