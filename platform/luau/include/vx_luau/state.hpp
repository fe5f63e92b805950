#pragma once
// Script states that behave as Luau states: LuaJIT with its compiler off,
// Luau's libraries and value rules on top, and the host binding (memory
// count, time budget, environments, references, call site).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vexmora_core/result.hpp>

struct lua_State;

namespace vx_luau {

struct StateCtx;

/// Opens a fresh state with Luau's standard libraries (base, coroutine,
/// table, os, string, utf8, bit32, buffer, vector, math, debug) and without
/// LuaJIT's unsafe parts (io, package loaders, bytecode loading, ffi, jit,
/// os.execute and friends). Its JIT compiler is off. Never null.
lua_State* open_state();

/// Closes a state made by `open_state` and releases everything it held.
void close_state(lua_State* L);

/// Bytes the state holds, as counted by its allocator.
std::size_t memory_in_use(lua_State* L);
/// The budget's memory cap of the state (0: none).
std::size_t memory_cap(lua_State* L);

/// Allocations that would take the state past this many bytes are refused
/// (the virtual machine raises "not enough memory"); 0 means no ceiling.
void set_memory_ceiling(lua_State* L, std::size_t bytes);

/// Texts shorter than this are left to the budget's interrupt when the host
/// builds them; longer work is weighed against the memory cap first.
inline constexpr std::size_t kLargeText = std::size_t{1} << 20;

/// What the host makes for a script outside the state (a text it builds
/// before the state copies it, a value tree it reads, a list of shapes it
/// keeps) counts against the same memory cap as the state's own objects:
/// whether `bytes` more, beside what the state holds now (after a full
/// collection when they do not fit at first), stay under the cap. Always
/// true without a cap.
bool fits_under_cap(lua_State* L, std::size_t bytes);
/// "not enough memory — <what> of N MB would take the scripts past the 512 MB
/// they may hold between them" (N from `shown`) when `bytes` more do not fit
/// under the cap; nothing when they do.
std::optional<std::string> past_cap_refusal(lua_State* L, std::size_t bytes, std::size_t shown, std::string_view what);
/// Raises, at the calling script's line, "not enough memory — <what> of N MB
/// would take the scripts past the 512 MB they may hold between them" (N
/// from `shown`) when `bytes` more do not fit under the cap.
void refuse_past_cap(lua_State* L, std::size_t bytes, std::size_t shown, std::string_view what);

/// Error texts longer than this many bytes are cut (at a character, with
/// "… (N more bytes)") before they leave the state; by default none is cut.
void set_error_text_cap(lua_State* L, std::size_t bytes);

/// Where `print` writes; by default standard output.
void set_print_handler(lua_State* L, std::function<void(std::string_view)> handler);

/// What `require` needs from the host: for the name a script passed, the
/// module's Luau source and its chunk name, or an error text.
struct ModuleSource {
  std::string source;
  std::string chunkname;
};
using RequireResolver = std::function<vexmora_core::Result<ModuleSource>(std::string_view name)>;
/// Without a resolver `require` fails with a message.
void set_require_resolver(lua_State* L, RequireResolver resolver);

/// The longest source one chunk may hold (a script file, a module, a
/// `loadstring` text): translating costs time and memory in proportion to
/// it, outside the reach of the script budget, so a longer one is refused
/// before any of it is read.
inline constexpr std::size_t kChunkSourceLimit = std::size_t{2} << 20;

/// Translates and compiles Luau source; on success the script's function is
/// on the stack. Errors are "chunkname:LINE: message", and for a source past
/// `kChunkSourceLimit` "chunkname: the chunk is N bytes, more than the 2097152
/// a chunk may hold".
vexmora_core::Status load(lua_State* L, std::string_view source, std::string_view chunkname);

/// Calls the function below `nargs` arguments. On failure nothing is left on
/// the stack and the error is the message in Luau's wording (a non-string
/// error value is shown as `tostring` shows it).
vexmora_core::Status pcall(lua_State* L, int nargs, int nresults);

/// Luau's text for a number: shortest form that reads back the same.
std::string format_number(double value);

/// `tostring` as scripts see it (honours `__tostring`).
std::string to_display_string(lua_State* L, int index);

/// Rewords a LuaJIT runtime error into Luau's wording where they differ
/// ("attempt to index nil with 'hp'"); `source_line` is the text of the line
/// the error names, when known.
std::string reword_runtime_error(std::string_view message, std::string_view source_line);

// ---- host binding ----

/// Makes what every script on the state shares read-only to scripts: the
/// library tables (string, table, math, os, bit32, utf8, buffer, vector,
/// coroutine, debug), the string metatable and the globals table, which
/// scripts then see only through a read-only view (`_G`, `getfenv`, the
/// `__index` of `new_environment`'s environments). The host keeps writing
/// the globals table itself (`lua_setglobal`); call this once its API is
/// installed. Without it, scripts may change the shared tables.
void seal_shared_tables(lua_State* L);

/// Pushes a new environment table whose metatable's `__index` is the globals
/// table (its read-only view once sealed); a script's own top-level
/// assignments land in it.
void new_environment(lua_State* L);

/// Gives the function at `func_index` the environment on top of the stack
/// (popped).
void set_environment(lua_State* L, int func_index);

/// Registry references: `ref` pops the top value; `push_ref` pushes it back.
int ref(lua_State* L);
void unref(lua_State* L, int reference);
void push_ref(lua_State* L, int reference);

/// Marks the function at `index` as the host's, named `name` (as scripts
/// reach it: "perf.gpuMs", "node:getPos"; empty for one known only by the
/// name its errors give). An error it raises then reads as a script's own
/// does: a text without a location takes the line of the script's call, and
/// an argument error ("invalid argument #1 to 'gpuMs' …") names it `name`.
/// A host function written in Lua counts as the host's for the C functions
/// it calls. A library function keeps its own name, and a function keeps the
/// first name it is given.
void name_host_function(lua_State* L, int index, std::string_view name);
/// The name the function at `index` was given as the host's or a library's
/// ("ui.make", "string.rep"); empty for one never named.
std::string named_function_name(lua_State* L, int index);

/// Names many host functions in a row, as `name_host_function` does one by
/// one, with the tables of names looked up once: they sit on the stack from
/// construction to destruction (two slots, removed where they are), so a walk
/// that names every function it meets reads them by position. `expected` sizes
/// the table of host names when this makes it. A function met again (a walk
/// meets many twice) is answered from what the namer decided the first time;
/// nothing else may name functions while it lives.
class HostFunctionNamer {
 public:
  explicit HostFunctionNamer(lua_State* L, int expected = 0);
  ~HostFunctionNamer();
  HostFunctionNamer(const HostFunctionNamer&) = delete;
  HostFunctionNamer& operator=(const HostFunctionNamer&) = delete;

  void name(int index, std::string_view name);
  /// The same, named `prefix` followed by `key` ("perf." and "gpuMs"): the
  /// text is made only when an error needs it.
  void name(int index, std::string_view prefix, std::string_view key);

 private:
  // A function's address with what was decided for it; every function kept
  // here stays alive as a key of one of the two tables, so no other can
  // take its address while the namer lives.
  struct Met {
    const void* fn = nullptr;
    unsigned char state = 0;  // 1 a library function, 2 marked without a name, 3 named
  };
  Met& slot_of(const void* fn);
  void remember(Met& slot, const void* fn, unsigned char state);
  void push_name(std::string_view prefix, std::string_view key);

  lua_State* L_;
  StateCtx* ctx_;
  int library_;  // stack slot of the library functions' names (nil when none)
  int host_;     // stack slot of the host functions' names (nil until one is named)
  int expected_;
  bool host_was_named_;  // host functions were named before: their table is asked for one not met yet
  bool has_library_;     // the library functions' names are there
  bool has_host_;        // the host functions' names are there
  std::vector<Met> met_;  // open addressing, a power of two long
  std::size_t met_count_ = 0;
};

struct CallSite {
  std::string chunk;  // chunk name as messages show it
  int line = 0;
};
/// The innermost script function running (skipping host functions).
std::optional<CallSite> call_site(lua_State* L);

}  // namespace vx_luau
