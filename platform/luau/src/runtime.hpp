#pragma once
// Private to the layer: per-state data and the pieces the library files share.
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vx_luau/state.hpp"
#include "vx_luau/values.hpp"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace vx_luau {

struct ScriptBudget;

// The memory a state's small and middle-sized blocks come from: an arena of
// the state's own (the virtual machine's allocator over a region only this
// state uses), so where its objects lie depends on what the state did and not
// on what the rest of the process allocated before. The same script then runs
// at the same speed each time: placed at the mercy of the process's heap, one
// object's address could alias another's in the cache and cost a fifth of a
// tight loop's time.
//
// A closed state's arena, with the first chunks its small blocks came from,
// is kept for the next state to open: its pages are already the process's,
// where a fresh region costs a fault for every page it touches. Everything
// the closed state made is gone by then (the virtual machine frees every
// object when it closes; nothing of it can be reached again), and the next
// state writes every object it makes before it hands it out.
struct Arena {
  lua_Alloc f = nullptr;
  void* ud = nullptr;
  lua_State* owner = nullptr;  // holds the region; closed after the state
  void* kept = nullptr;        // chunks a closed state left, linked through their first word
  std::size_t kept_count = 0;
  bool open();
  // `reusable`: the state gave back everything it took, so the arena may
  // serve another.
  void close(bool reusable);
  void* take(std::size_t n) { return f(ud, nullptr, 0, n); }
  void give(void* p, std::size_t n) { f(ud, p, n, 0); }
};

// Small blocks of one state (tables, strings, closures, upvalues: most of
// what a script allocates) come from free lists by size class, carved from
// large chunks of the state's arena; freed blocks go back on their list and
// the chunks to the arena when the state closes.
struct SmallBlocks {
  static constexpr std::size_t kGranule = 16;  // every class is 16-byte aligned
  static constexpr std::size_t kLargest = 256;
  static constexpr std::size_t kChunk = 64 * 1024;
  static std::size_t class_of(std::size_t size) { return (size - 1) / kGranule; }

  void* free_list[kLargest / kGranule] = {};
  char* next = nullptr;  // carving point in the newest chunk
  char* end = nullptr;
  void* chunks = nullptr;  // chunks, each linked through its first word

  void* take(std::size_t cls) {
    if (void* b = free_list[cls]) {
      free_list[cls] = *static_cast<void**>(b);
      return b;
    }
    const std::size_t size = (cls + 1) * kGranule;
    if (static_cast<std::size_t>(end - next) < size) [[unlikely]]
      if (!grow()) return nullptr;
    void* b = next;
    next += size;
    return b;
  }
  void give(std::size_t cls, void* b) {
    *static_cast<void**>(b) = free_list[cls];
    free_list[cls] = b;
  }
  bool grow();
  void release();
  Arena* arena = nullptr;
  // Chunks at most kept with an arena for the next state (the rest go back
  // to it): what an installed host holds, with room.
  static constexpr std::size_t kKeptChunks = 64;
};

// Lives as the allocator's user data, so every function reaches it from the
// state alone. Owned by open_state/close_state.
struct StateCtx {
  Arena arena;
  SmallBlocks small;
  ~StateCtx() {
    small.release();
    arena.close(bytes.load(std::memory_order_relaxed) == 0);
  }
  std::atomic<std::size_t> bytes{0};  // written by the state's thread only
  std::size_t middle_bytes = 0;       // of that, in blocks from 257 bytes to 64 KiB
  int pause = 0;                      // the collector's pause last set
  int step_mul = 0;                   // the collector's step multiplier last set
  // The collector's phase as the virtual machine keeps it (see
  // find_collector_phase); null where it could not be found.
  const std::uint8_t* collector_phase = nullptr;
  std::size_t cycle_left = 0;  // the heap the last cycle left, as a poll first saw it; 0: a cycle runs
  bool paced_cycle = false;    // the running cycle marks and sweeps at paces of their own
  std::size_t ceiling = 0;            // 0: none
  // What the allocator tests: the budget's memory cap until an allocation
  // passes it (which asks for the memory check at once), then the ceiling.
  std::size_t limit = SIZE_MAX;
  std::size_t cap = 0;  // the budget's memory cap; 0: none
  lua_State* main = nullptr;
  bool cap_passed = false;  // set by the allocator, taken by the hook
  // The size of the last allocation refused for the budget, for the error
  // text; 0 when the last memory error was not the budget's.
  std::size_t refused_request = 0;
  // Error texts longer than this are cut before the host copies them.
  std::size_t error_text_cap = SIZE_MAX;
  std::size_t hard_limit() const { return ceiling == 0 ? SIZE_MAX : ceiling; }
  void rearm() { limit = cap != 0 && cap < hard_limit() ? cap : hard_limit(); }
  void set_ceiling(std::size_t b) {
    ceiling = b;
    rearm();
  }
  std::function<void(std::string_view)> print;
  RequireResolver require;
  std::map<std::string, std::string, std::less<>> sources;  // chunk name -> Luau source
  // Registry slot of the host function names, once the host has named one
  // (0 before): every caught error asks it, by number rather than by name.
  int host_names_ref = 0;
  // The names the host table holds by number: a prefix (by number from 1,
  // 0 for none) and the rest, put together when an error needs the text.
  struct HostName {
    std::uint32_t prefix = 0;
    std::string key;
  };
  std::vector<HostName> host_names;
  std::vector<std::string> host_name_prefixes;
  // interrupt
  std::shared_ptr<ScriptBudget> budget;
  std::mutex hook_mutex;  // the watchdog and the script's thread both switch the stop
  // The stop flag: the watchdog has seen the budget run out (and, with the
  // compiler off, switched the hook on). Switched under hook_mutex; read
  // without it by compiled code and by long library loops, which check the
  // budget only once it is up.
  std::atomic<bool> stop_asked{false};
  bool tripped = false;  // a budget error was raised and still holds
  bool compiler = false;  // the JIT compiler runs this state's code
  int c_calls = 0;       // library functions that called back into script code, nested
  int handling = 0;      // scripts' xpcall handlers running, nested
  bool raised_overflow_text = false;  // an error that only reads "stack overflow" came from a function
  int error_handler = LUA_NOREF;  // registry reference of pcall's message handler
};

StateCtx* ctx_of(lua_State* L);

// The poll of emitted chunks' countdowns (helper::kLoopCheck): answers the
// next count or raises the budget's error.
int l_budget_poll(lua_State* L);

// Whether new states compile their hot code to machine code: on unless
// VEXMORA_LUAU_JIT is "0" or "off" (read once a process).
bool compiler_wanted();

// "chunk:line:" of the innermost script frame from `level` up (C functions
// and the host's own wrappers skipped); empty when no script is running.
std::string script_location(lua_State* L, int level);

// The error for a text (or `what` else) that would take the state past its
// budget's memory cap, `asked` bytes long.
std::string crossing_request_text(const ScriptBudget& budget, std::size_t asked, std::string_view what = "a text");

// Registry keys of the layer's own tables.
inline constexpr const char* kFrozenKey = "vx_luau_frozen";       // proxy -> contents (weak keys)
inline constexpr const char* kVectorMtKey = "vx_luau_vector_mt";   // metatable of vectors
inline constexpr const char* kVectorCacheKey = "vx_luau_vectors";  // interned vectors (weak values)
inline constexpr const char* kNanVectorsKey = "vx_luau_nan_vectors";  // the vectors holding NaN (weak keys)
inline constexpr const char* kNextKey = "vx_luau_next";            // the raw `next`
inline constexpr const char* kFloorKey = "vx_luau_floor";          // the virtual machine's own math.floor
inline constexpr const char* kTypeKey = "vx_luau_type";            // the virtual machine's own type
inline constexpr const char* kInsertKey = "vx_luau_insert";        // the library's table.insert
inline constexpr const char* kRetKey = "vx_luau_ret";              // `return f(x)` without a tail call
inline constexpr const char* kLenKey = "vx_luau_len";              // `#` of an expression
inline constexpr const char* kCatKey = "vx_luau_cat";              // `..`
inline constexpr const char* kKeyKey = "vx_luau_key";              // a key a script stores
inline constexpr const char* kDeclaredNamesKey = "vx_luau_declared";  // "chunk:first[:last]" -> a function's declared name
inline constexpr const char* kModulesKey = "vx_luau_modules";      // require's cache
inline constexpr const char* kBufferMtKey = "vx_luau_buffer_mt";   // metatable of buffers
inline constexpr const char* kIntegerMtKey = "vx_luau_integer_mt";        // metatable of integers
inline constexpr const char* kIntegerCacheKey = "vx_luau_integers";       // interned integers (weak values)
inline constexpr const char* kIntegerLiteralKey = "vx_luau_integer_literal";  // makes emitted literals
inline constexpr const char* kGlobalsKey = "vx_luau_globals";      // the shared globals table
inline constexpr const char* kSetMetatableKey = "vx_luau_setmetatable";  // the virtual machine's own
inline constexpr const char* kGetMetatableKey = "vx_luau_getmetatable";  // the virtual machine's own
inline constexpr const char* kGlobalsViewKey = "vx_luau_globals_view";  // what scripts see of it
inline constexpr const char* kImportCachesKey = "vx_luau_import_caches";  // environment -> its chunks' imports
inline constexpr const char* kUnsafeEnvsKey = "vx_luau_unsafe_envs";      // environments reached by getfenv & co
inline constexpr const char* kImportCallKey = "vx_luau_import_call";      // makes the calls that read afresh
inline constexpr const char* kPcallKey = "vx_luau_pcall";                 // the scripts' pcall
inline constexpr const char* kVmXpcallKey = "vx_luau_vm_xpcall";          // the virtual machine's own xpcall
inline constexpr const char* kFinishKey = "vx_luau_finish";               // pcall's finishing step
inline constexpr const char* kHandlerKey = "vx_luau_handler";             // pcall's message handler
inline constexpr const char* kSqrtKey = "vx_luau_vm_sqrt";              // the virtual machine's own math.sqrt
inline constexpr const char* kPowKey = "vx_luau_pow";                    // `^` of 2, 0.5 or 3, as Luau computes it
inline constexpr const char* kIdivKey = "vx_luau_idiv";                  // `//` of operands the emitted code leaves to it
inline constexpr const char* kVmGetinfoKey = "vx_luau_vm_getinfo";       // the virtual machine's debug.getinfo
inline constexpr const char* kClearKey = "vx_luau_clear";                 // the virtual machine's own table.clear
inline constexpr const char* kStopFlagKey = "vx_luau_stop_flag";          // the watchdog's flag, as emitted chunks read it

/// The name the library (or the host) gave the function at `arg`, pushed;
/// false when it has none.
bool push_function_name(lua_State* L, int arg);

/// A script number used as a position or count: truncated, saturated at
/// +-2^53, NaN as 0, so no conversion can overflow.
inline long long to_int(double d) {
  if (!(d == d)) return 0;
  if (d > 9007199254740992.0) return 9007199254740992LL;
  if (d < -9007199254740992.0) return -9007199254740992LL;
  return static_cast<long long>(d);
}

/// Library functions that call back into script code (metamethods,
/// callbacks, coroutines) nest on the C stack, which the virtual machine does
/// not watch. Each such call holds one of these. As in Luau, the call that
/// would go past the limit fails with "C stack overflow"; the message
/// handler of that failure runs at the limit and may nest a little deeper
/// (`kMaxHandlerCalls`, which the handler passes as its own limit), and past
/// that the failure is "error in error handling".
inline constexpr int kMaxScriptCalls = 200;
inline constexpr int kMaxHandlerCalls = kMaxScriptCalls + kMaxScriptCalls / 8;
class ScriptCallGuard {
 public:
  explicit ScriptCallGuard(lua_State* L, int limit = kMaxScriptCalls) : c_(ctx_of(L)) {
    if (c_->c_calls >= kMaxHandlerCalls) {
      lua_pushliteral(L, "error in error handling");
      lua_error(L);
    }
    if (c_->c_calls == limit) {
      lua_pushliteral(L, "C stack overflow");
      lua_error(L);
    }
    ++c_->c_calls;
  }
  ~ScriptCallGuard() { --c_->c_calls; }
  ScriptCallGuard(const ScriptCallGuard&) = delete;
  ScriptCallGuard& operator=(const ScriptCallGuard&) = delete;

 private:
  StateCtx* c_;
};

/// Called by the allocator when the state's count passes the budget's
/// memory cap: raises the stop flag, so the script's next check (with the
/// compiler off, its next instruction) looks at memory.
void note_cap_passed(StateCtx* c);

/// How many library calls into script code are nested now.
inline int script_calls(lua_State* L) { return ctx_of(L)->c_calls; }

/// For loops inside library functions that may run long on script input:
/// raises the budget error once the budget has run out. While it has not,
/// this reads one flag (which the watchdog sets when the deadline passes or
/// the memory count is over its cap), never the clock, so a loop may ask on
/// every element.
void raise_budget_error_if_over(lua_State* L);
inline void poll_budget(lua_State* L, const StateCtx* c) {
  if (c->stop_asked.load(std::memory_order_relaxed)) [[unlikely]]
    raise_budget_error_if_over(L);
}
inline void poll_budget(lua_State* L) { poll_budget(L, ctx_of(L)); }

/// Sets the collector's pause and step from the heap's make-up and the
/// phase of its cycle; the budget poll calls it, every 1024 turns of a loop
/// or calls of a function.
void pace_collector(lua_State* L, StateCtx* c);

/// memset and memcpy of script-sized spans (buffers of up to a gigabyte),
/// done in slices with the budget asked between them.
void fill_polled(lua_State* L, void* dst, int value, std::size_t n);
void copy_polled(lua_State* L, void* dst, const void* src, std::size_t n);

/// True once a budget error has been raised and still holds: no script code
/// may run (a message handler included) until the host restores the deadline.
bool budget_tripped(lua_State* L);


/// Luau's type name of a value (vectors say "vector").
const char* luau_type_name(lua_State* L, int index);
/// Pushes the name the Lua function described by `ar` (its "S" fields) was
/// declared with, "" when it has none; false when nothing is known of it.
/// `last` < 0: by its first line alone.
bool push_declared_name(lua_State* L, const char* short_src, int first, int last);
/// The line a coroutine dead by an error stood on in the frame `ar` (its top,
/// described with "S"), or -1 when not known.
int failed_coroutine_line(lua_State* L, lua_State* co, const lua_Debug& ar);
/// Whether the value at `index` is a vector with a NaN lane (no table key).
bool is_nan_vector(lua_State* L, int index);

/// Pushes Luau's text of the value (numbers, vectors, `__tostring`).
void push_display_string(lua_State* L, int index);

/// Appends Luau's number text to `out`; returns the length written (< 32).
int write_number(char* out, double value);

/// Pushes the error value at `index` in Luau's wording. `where` is the
/// thread the error was raised on and `level` the level of the function that
/// raised it there (the stack is still in place: a message handler, or a
/// coroutine that died of it). Non-string values are pushed unchanged.
void push_reworded_error(lua_State* L, lua_State* where, int level, int index);

/// The contents table of a frozen proxy, pushed; returns false (nothing
/// pushed) when the table at `index` is not frozen.
bool push_frozen_contents(lua_State* L, int index);
bool is_frozen(lua_State* L, int index);
/// Freezes the table at `t` (not frozen yet) whose entries are `array`
/// number keys and `hash` others, as counted by a walk that read them.
void freeze_counted(lua_State* L, int t, int array, int hash);

[[noreturn]] void readonly_error(lua_State* L);

/// `load`, optionally without keeping the source for error rewording.
/// The table at `index` is an environment a script reached (getfenv,
/// setfenv, loadstring): chunks running in it read their library names
/// afresh from now on, as a script may change them there.
void forget_imports(lua_State* L, int index);

vexmora_core::Status load_chunk(lua_State* L, std::string_view source, std::string_view chunkname, bool remember);

/// luaL_loadbuffer of a chunk of Lua text (a translated script, one of the
/// layer's own), from the bytecode kept of the same text and name when it
/// was compiled before in this process.
int load_compiled_text(lua_State* L, std::string_view lua, const std::string& vm_name);
// Replaces the `upvalues` values on top of the stack with the function the
// Lua text `lua` returns when called with them (a library function's
// shortcut for compiled code; its first upvalue is its C function).
void push_compiled_shortcut(lua_State* L, std::string_view lua, const std::string& vm_name, int upvalues);

/// Stops watching the state (before it closes).
void forget_interrupt(lua_State* L);

// Library installers (each leaves the stack as it found it).
void open_base_extras(lua_State* L);
void open_error_wording(lua_State* L);
void open_table_extras(lua_State* L);
void open_string_extras(lua_State* L);
void open_string_pack(lua_State* L);
void open_patterns(lua_State* L);
void open_math_extras(lua_State* L);
void open_bit32(lua_State* L);
void open_base_checks(lua_State* L);
void open_utf8(lua_State* L);
void open_buffer(lua_State* L);
void open_vector(lua_State* L);
void open_integer(lua_State* L);
/// The `class` library and the kinds its declarations make.
void open_classes(lua_State* L);
/// "class" or "object" for a class or an instance at `index`, else nullptr.
const char* class_kind(lua_State* L, int index);
/// Raises "table expected, got object" (or class) for argument `arg` when it
/// is a class or an instance: the raw table functions do not see into them.
void refuse_class_value(lua_State* L, int arg);
/// Pushes the helper a `class` statement calls.
void push_class_declarer(lua_State* L);
/// Raises the formatted message at the innermost script line: for errors of
/// metamethods the VM or the layer's helpers call, whose own frame has none.
[[noreturn]] void raise_at_script(lua_State* L, const char* fmt, ...);
/// Pushes the (interned) integer of that value.
// A new table with the weakness `mode` ("k", "v" or "kv"), pushed.
void push_new_weak_table(lua_State* L, const char* mode);
// The weak-keyed table in the registry under `key`, made on first use, pushed.
void push_weak_registry_table(lua_State* L, const char* key);
// A new table with the weakness `mode`, set in the registry under `key`.
void set_new_weak_registry_table(lua_State* L, const char* key, const char* mode);
// Pushes the one userdata holding `bytes` (made, with the metatable under
// `mt_key`, the first time), so that equal values are one value and compare
// and index as such. The cache under `cache_key` is weak.
void push_interned(lua_State* L, const void* bytes, std::size_t size, const char* cache_key, const char* mt_key);
void push_integer(lua_State* L, std::int64_t value);
/// Whether the value at `index` is an integer, and which.
bool to_integer(lua_State* L, int index, std::int64_t* out);

}  // namespace vx_luau
