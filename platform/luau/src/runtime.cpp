// State creation, number text, display strings, loading and protected
// calls; the helpers emitted chunks call are in emitted_helpers.cpp.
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
  // A value that a decimal of at most four places reads back as (0.1, 12.5,
  // 3.14) is written with the fewest places that do: below 2^39 the last
  // place's unit, 1e-4 at least, is wider than the gap between two doubles,
  // so no other decimal of as few places reads back as the value, and that
  // decimal is the shortest text. The nearest whole number to the scaled
  // value is the only candidate (the scaled value is below 2^53, its
  // fraction exact); dividing it back rounds as reading the text would.
  if (mag >= 1e-6 && mag < 549755813888.0) {
    static constexpr double kScale[] = {10.0, 100.0, 1000.0, 10000.0};
    for (int k = 0; k < 4; ++k) {
      const double t = mag * kScale[k];
      auto n = static_cast<unsigned long long>(t);
      if (t - static_cast<double>(n) >= 0.5) ++n;
      if (static_cast<double>(n) / kScale[k] != mag) continue;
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
    lua_getfield(L, LUA_REGISTRYINDEX, kIntegerMtKey);
    bool integer = lua_rawequal(L, -1, -4);
    lua_pop(L, 4);
    if (vec) return "vector";
    if (buf) return "buffer";
    if (integer) return "integer";
  } else if (t == LUA_TTABLE) {
    if (const char* kind = class_kind(L, index)) return kind;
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

// Paced by the cycle's phase (see pace_collector). Marking is charged by
// the bytes it walks and sweeping by the objects it frees, and a unit of
// sweeping costs several of marking: at one pace for both, the frames that
// swept took twice those that marked, and with a pause between cycles the
// frames before a cycle did none of its work. A script that allocates
// 20,000 small tables a frame, marking at 200% of the allocation's pace and
// sweeping at 40%, has its slowest frames at about 1.5 times the median and
// its heap's peak a little under what it was; marking at 130% made the
// frames about a tenth faster on average, but the heap's peak rose by a
// quarter and the frames that follow the end of marking (which marks at once
// what the script stored in tables already marked) reached twice the median.
// The next cycle is started by the first poll after the last ends, so no
// frame is left without the collector's share. That costs a heap that fits
// the cache, and one a script is still building, more than it buys: a cycle
// of a small heap spreads over few frames however it is paced, and marking
// without a break, the stores of a loop that fills tables meet the write
// barrier the more. So a cycle is paced this way only when the last left
// kPacedHeap or more; under it, a cycle starts once the heap is
// kCollectorPause of what the last left (the long strings' cut below
// included) and steps at kCollectorStepMul in both phases: a loop that fills
// 20 hash tables of 20,000 keys ran in a sixth less time, one making 100,000
// small tables a tenth less. At 32 MiB the same script keeping 2 or 3
// frames' tables instead of 8 had its slowest frames at 3.5 times the
// median; at 8 MiB they stay near 1.5 times, as paced. The pause is set high because
// the virtual machine would otherwise start that cycle itself, in debt for
// all that was allocated while sweeping above its threshold, and pay the
// debt by marking the whole heap at once; it holds only when no script polls
// for a while after a cycle ends.
constexpr int kMarkStepMul = 200;
constexpr int kSweepStepMul = 40;
constexpr int kPacedPause = 400;
constexpr std::size_t kPacedHeap = std::size_t{8} << 20;

// The virtual machine's phases of a cycle, in its own numbering.
enum CollectorPhase : std::uint8_t {
  kPhasePause,
  kPhasePropagate,
  kPhaseAtomic,
  kPhaseSweepStrings,
  kPhaseSweep,
  kPhaseFinalize
};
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
// Where the cycle's phase can be read (see find_collector_phase), the poll
// starts each cycle itself, after the same pause for a heap under
// kPacedHeap, and the phase sets the step; the virtual machine's own pause
// is left high.
namespace {
int long_string_pause(const StateCtx* c, std::size_t total) {
  // The first MiB of such blocks is the virtual machine's own (its stacks,
  // buffers, the string table's array, compiled code's records): a small
  // heap, whose table fits the cache anyway, keeps the pause.
  const std::size_t long_bytes = c->middle_bytes > kVmMiddleBytes ? c->middle_bytes - kVmMiddleBytes : 0;
  const double share = std::min(1.0, static_cast<double>(long_bytes) / static_cast<double>(total));
  return kCollectorPause - static_cast<int>(kMiddlePauseCut * share);
}
}  // namespace

void pace_collector(lua_State* L, StateCtx* c) {
  const std::size_t total = c->bytes.load(std::memory_order_relaxed);
  if (c->collector_phase) {
    if (*c->collector_phase == kPhasePause) {
      if (c->cycle_left == 0) c->cycle_left = std::max<std::size_t>(total, 1);
      const bool paced = c->cycle_left >= kPacedHeap;
      const bool due =
          paced || total >= c->cycle_left / 100 * static_cast<std::size_t>(long_string_pause(c, total));
      // A collector the host stopped (while it builds what it keeps) stays so.
      if (due && lua_gc(L, LUA_GCISRUNNING, 0)) {
        c->cycle_left = 0;
        c->paced_cycle = paced;
        lua_gc(L, LUA_GCSTEP, 0);
      }
    } else {
      c->cycle_left = 0;
    }
    const int mul = !c->paced_cycle                                ? kCollectorStepMul
                    : *c->collector_phase >= kPhaseSweepStrings ? kSweepStepMul
                                                                 : kMarkStepMul;
    if (mul != c->step_mul) {
      c->step_mul = mul;
      lua_gc(L, LUA_GCSETSTEPMUL, mul);
    }
    return;
  }
  if (total == 0) return;
  const int pause = long_string_pause(c, total);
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

// The collector's phase lies in its record in the global state, after its
// count of bytes, its threshold and its current colour. The count is checked
// against what the virtual machine reports, and the phase must be the pause
// after a full collection and something else after one step from it; when
// anything is not as it should be, none is returned.
const std::uint8_t* find_collector_phase(lua_State* L) {
  unsigned char* g = nullptr;
  std::memcpy(&g, reinterpret_cast<unsigned char*>(L) + 16, sizeof g);
  if (!g) return nullptr;
  void* ud = nullptr;
  const lua_Alloc allocf = lua_getallocf(L, &ud);
  lua_Alloc g_allocf = nullptr;
  std::memcpy(&g_allocf, g, sizeof g_allocf);
  if (g_allocf != allocf) return nullptr;
  lua_gc(L, LUA_GCCOLLECT, 0);
  std::uint64_t total = 0;
  std::memcpy(&total, g + 16, sizeof total);
  const auto count = static_cast<std::uint64_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 +
                     static_cast<std::uint64_t>(lua_gc(L, LUA_GCCOUNTB, 0));
  const std::uint8_t* phase = g + 33;
  if (total != count || *phase != kPhasePause) return nullptr;
  lua_gc(L, LUA_GCSTEP, 0);
  const bool stepped = *phase != kPhasePause && *phase <= kPhaseFinalize;
  lua_gc(L, LUA_GCCOLLECT, 0);
  if (!stepped || *phase != kPhasePause) return nullptr;
  return phase;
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
  helper::register_length_and_join(L, c->compiler);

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
  open_integer(L);
  open_classes(L);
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
  // held mostly in long strings (`pace_collector`). Where the cycle's phase
  // can be read, the poll paces marking and sweeping apart instead.
  c->collector_phase = find_collector_phase(L);
  c->pause = c->collector_phase ? kPacedPause : kCollectorPause;
  c->step_mul = kCollectorStepMul;
  lua_gc(L, LUA_GCSETPAUSE, c->pause);
  lua_gc(L, LUA_GCSETSTEPMUL, c->step_mul);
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

// The declared names a translation lists on its last line, kept under the
// chunk's short name (the virtual machine's) and each function's lines, and
// under its first line alone where no other function starts on it (a
// traceback names only that); the loaded chunk is on top.
static void register_declared_names(lua_State* L, std::string_view lua) {
  const std::string_view tag = helper::kDeclaredNamesTag;
  const std::size_t at = lua.rfind(tag);
  if (at == std::string_view::npos || lua.find('\n', at) != std::string_view::npos) return;
  lua_Debug ar;
  lua_pushvalue(L, -1);
  if (!lua_getinfo(L, ">S", &ar)) return;
  const std::string src = ar.short_src;
  std::map<int, int> starts;  // functions starting on each line (the chunk's own on line 1)
  starts[1] = 1;
  std::vector<std::pair<std::string, std::string_view>> named;
  std::string_view rest = lua.substr(at + tag.size());
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the space before each entry
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view entry = rest.substr(0, end);
    rest.remove_prefix(end);
    const std::size_t colon = entry.find(':'), eq = entry.find('=');
    if (colon == std::string_view::npos || eq == std::string_view::npos || eq < colon) return;
    const int first = std::atoi(std::string(entry.substr(0, colon)).c_str());
    ++starts[first];
    named.emplace_back(std::string(entry.substr(0, eq)), entry.substr(eq + 1));
  }
  // two functions spanning the same lines cannot be told apart: neither is named
  std::map<std::string, int> spans;
  for (const auto& entry : named) ++spans[entry.first];
  if (named.empty()) return;
  lua_getfield(L, LUA_REGISTRYINDEX, kDeclaredNamesKey);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kDeclaredNamesKey);
  }
  for (const auto& [lines, name] : named) {
    if (spans[lines] > 1) continue;
    const std::string key = src + ":" + lines;
    lua_pushlstring(L, key.data(), key.size());
    lua_pushlstring(L, name.data(), name.size());
    lua_rawset(L, -3);
    const std::string first = lines.substr(0, lines.find(':'));
    if (starts[std::atoi(first.c_str())] == 1 && !name.empty()) {
      const std::string by_line = src + ":" + first;
      lua_pushlstring(L, by_line.data(), by_line.size());
      lua_pushlstring(L, name.data(), name.size());
      lua_rawset(L, -3);
    }
  }
  lua_pop(L, 1);
}

bool push_declared_name(lua_State* L, const char* short_src, int first, int last) {
  lua_getfield(L, LUA_REGISTRYINDEX, kDeclaredNamesKey);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return false;
  }
  std::string key = std::string(short_src) + ":" + std::to_string(first);
  if (last >= 0) key += ":" + std::to_string(last);
  lua_pushlstring(L, key.data(), key.size());
  lua_rawget(L, -2);
  lua_remove(L, -2);
  if (lua_isstring(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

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
  // (not for chunks a script builds with loadstring, which could grow the
  // table without end)
  if (remember) register_declared_names(L, *lua);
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
       {"string", "table", "math", "os", "bit32", "utf8", "buffer", "vector", "integer", "coroutine", "debug", "class"}) {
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
