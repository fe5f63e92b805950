#pragma once
// Names shared by the translator and the runtime: the helper functions that
// emitted chunks receive as their first upvalues.
struct lua_State;

namespace vx_luau::helper {

inline constexpr const char* kCat = "__vx_cat";
inline constexpr const char* kLen = "__vx_len";
inline constexpr const char* kIdiv = "__vx_idiv";
inline constexpr const char* kIter = "__vx_iter";
inline constexpr const char* kInterp = "__vx_interp";
inline constexpr const char* kArr = "__vx_arr";
inline constexpr const char* kRet = "__vx_ret";
inline constexpr const char* kGetMetatable = "__vx_gmt";  // the virtual machine's own getmetatable
inline constexpr const char* kEq = "__vx_eq";
inline constexpr const char* kImp = "__vx_imp";  // resolves a chunk's library imports once a run
inline constexpr const char* kFinish = "__vx_fin";  // finishes a protected call as the library's pcall does
inline constexpr const char* kSqrt = "__vx_sqrt";  // the virtual machine's own math.sqrt
inline constexpr const char* kSpreadCall = "__vx_sc";  // calls its first argument with the rest, all results back
inline constexpr const char* kHandler = "__vx_h";   // the protected calls' rewording message handler
inline constexpr const char* kFloor = "__vx_floor";  // the virtual machine's own math.floor
inline constexpr const char* kType = "__vx_type";    // the virtual machine's own type
inline constexpr const char* kInsert = "__vx_tins";  // the library's table.insert
inline constexpr const char* kNext = "__vx_nx";      // the virtual machine's own next
inline constexpr const char* kInteger = "__vx_int";  // an integer literal from its high and low 32 bits
inline constexpr const char* kNotCallable = "__vx_nc";  // raises "attempt to call a nil value" at its caller's line
inline constexpr const char* kClass = "__vx_cls";  // makes the class a `class` statement declares
inline constexpr const char* kPow = "__vx_pow";    // x ^ 2, x ^ 0.5 or x ^ 3 of a base read once
inline constexpr const char* kKey = "__vx_vk";  // a stored key, refused when it is a vector holding NaN
// The vectors holding NaN, as keys of a table (weak): `__vx_nk[k]` reads
// true for such a key, with no call, compiled or not.
inline constexpr const char* kNanKeys = "__vx_nk";

// The last line of a translated chunk: a comment listing its functions'
// lines and declared names (" FIRST:LAST=name", the name empty when none).
inline constexpr const char* kDeclaredNamesTag = "--vx declared:";

// The budget's checks and their poll. Their names hold a byte no Luau name
// may hold, so no script can read, assign or shadow them: a loop or a
// function compiled to machine code cannot be kept from asking the budget.
//
// Each loop counts its turns in a local of its own (a register when
// compiled), every function's body the calls of the chunk's functions in an
// upvalue the chunk's functions share (recursion, and a tail call's loop,
// run no loop); either asks the poll when its count runs out, every 1024
// turns or calls, and the poll answers the next count or raises the
// budget's error.
//
// With the compiler on, each turn and each call also reads the stop flag
// (`__vx\xb7s`, a pointer to the byte the watchdog sets when the deadline
// has passed or memory is over the cap) and asks the poll when it is set: a
// loop around a library call, which ends the compiled trace, reads the flag
// afresh on every turn and stops at the first turn after its deadline, not
// after a count of long calls. (In a loop the compiler keeps whole, the
// read is loop-invariant machine code hoists out; the count stops it. A
// function whose body makes no call only counts: it can run no recursion
// nor tail call's loop, and the loop calling it reads the flag.) With
// the compiler off the interpreter's hook stops every script at once, and
// the flag's read, a metamethod call in the interpreter, would only cost.
inline constexpr const char* kCountdown = "__vx\xb7n";
inline constexpr int kPollEvery = 1024;
inline constexpr const char* kCountedLoopStart = "do local __vx\xb7l=1024 ";
inline constexpr const char* kCountedLoopCheck =
    "__vx\xb7l=__vx\xb7l-1 if __vx\xb7l==0 then __vx\xb7l=__vx\xb7p() end ";
inline constexpr const char* kCountedCallCheck =
    "do local __vx\xb7t=__vx\xb7n-1 __vx\xb7n=__vx\xb7t if __vx\xb7t==0 then __vx\xb7n=__vx\xb7p() end end ";
inline constexpr const char* kFlagLoopCheck =
    "if __vx\xb7s[0]~=0 then __vx\xb7p() end "
    "__vx\xb7l=__vx\xb7l-1 if __vx\xb7l==0 then __vx\xb7l=__vx\xb7p() end ";
inline constexpr const char* kFlagCallCheck =
    "if __vx\xb7s[0]~=0 then __vx\xb7p() end "
    "do local __vx\xb7t=__vx\xb7n-1 __vx\xb7n=__vx\xb7t if __vx\xb7t==0 then __vx\xb7n=__vx\xb7p() end end ";

/// Whether emitted chunks read the stop flag (the compiler is on for this
/// process) or count down towards the poll.
bool flag_checks();
inline const char* loop_start() { return kCountedLoopStart; }
inline const char* loop_check() { return flag_checks() ? kFlagLoopCheck : kCountedLoopCheck; }
inline const char* call_check() { return flag_checks() ? kFlagCallCheck : kCountedCallCheck; }

// Every emitted chunk starts with this text on its first line; calling the
// loaded chunk with the helpers (in this order) returns the script function.
inline constexpr const char* kChunkHeader =
    "local __vx_cat,__vx_len,__vx_idiv,__vx_iter,__vx_interp,__vx_arr,__vx_ret,__vx_gmt,__vx_eq,__vx_imp,__vx_fin,__vx_h,__vx_floor,__vx_type,__vx_tins,__vx_nx,__vx\xb7n,__vx\xb7p,__vx\xb7s,__vx_sc,__vx_sqrt,__vx_int,__vx_nc,__vx_cls,__vx_vk,__vx_nk,__vx_pow=...;"
    "return function(...) ";

inline constexpr int kHelperCount = 27;

/// Pushes the helper functions in header order (defined by the runtime).
void push_all(lua_State* L);

/// Keeps `#` and `..`'s helpers, the globals table and the table of frozen
/// tables in the registry of a state being opened (`compiler`: its shortcut
/// for joins of plain strings).
void register_length_and_join(lua_State* L, bool compiler);

}  // namespace vx_luau::helper

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <vexmora_core/result.hpp>

namespace vx_luau::detail {

/// Library imports (`math.floor`, `tostring`, ...) read once when the script
/// function starts instead of on every use; only for a sealed state. The
/// translator reports what rules them out for the chunk: a `getfenv` or
/// `setfenv`, or an assignment to a library's global name (those names are
/// then left out when the chunk is translated again).
struct Imports {
  bool enabled = false;
  // Each import a local of the script function, "(__vx_i2 or __vx_s and
  // math.floor)", instead of a slot of one cache table: a use is then one
  // upvalue read. Costs a local per import and an upvalue per import a
  // function reads, so a chunk near the virtual machine's limits is
  // translated again with the table.
  bool locals = false;
  std::vector<std::string> excluded;  // global names never imported
  bool fenv = false;                  // out: the chunk names getfenv or setfenv
  std::vector<std::string> written;   // out: importable global names the chunk assigns
  std::size_t count = 0;              // out: imports the translation caches
};

/// `translate`; with `hoist` 1, the chunk's top-level locals become fields of
/// one hidden table, for chunks whose functions capture more locals than the
/// VM's upvalue limit; with 2, each function's outermost locals too (in a
/// table the function makes on each call).
vexmora_core::Result<std::string> translate_chunk(std::string_view source, std::string_view chunkname, int hoist,
                                                  Imports* imports = nullptr);

}  // namespace vx_luau::detail
