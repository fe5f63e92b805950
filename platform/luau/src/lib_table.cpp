// Frozen tables and Luau's table library.
//
// LuaJIT has no read-only tables, and a write to an existing key never reaches
// `__newindex`. Freezing therefore moves a table's contents into a hidden
// table and leaves the original as an empty proxy whose metatable reads
// through to the contents and refuses every write. The proxy keeps raw copies
// of its "__" keys, so a frozen table still works as a metatable (the
// `Class.__index = Class` pattern). Everything that reads a table raw (`next`,
// `pairs`, `ipairs`, `rawget`, `#`, the table library) looks through the proxy.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime.hpp"
#include "vx_luau/state.hpp"
#include "vx_luau/values.hpp"

namespace vx_luau {

[[noreturn]] void readonly_error(lua_State* L) {
  luaL_error(L, "attempt to modify a readonly table");
  __builtin_unreachable();
}

bool push_frozen_contents(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TTABLE) return false;
  // A frozen table is a proxy whose (protected) metatable reads through to
  // its contents: a table without a metatable, most of them, is not frozen.
  if (!lua_getmetatable(L, index)) return false;
  lua_pop(L, 1);
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  lua_getfield(L, LUA_REGISTRYINDEX, kFrozenKey);
  lua_pushvalue(L, index);
  lua_rawget(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 2);
    return false;
  }
  lua_remove(L, -2);
  return true;
}

bool is_frozen(lua_State* L, int index) {
  if (!push_frozen_contents(L, index)) return false;
  lua_pop(L, 1);
  return true;
}

namespace {

// A write to a key the frozen table lacks goes to the table's own
// `__newindex`, when it had one, as it would before freezing; every other
// write is refused.
int frozen_newindex(lua_State* L) {
  lua_settop(L, 3);
  if (!push_frozen_contents(L, 1)) readonly_error(L);
  int h = lua_gettop(L);
  lua_pushvalue(L, 2);
  lua_rawget(L, h);
  bool present = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (present || !luaL_getmetafield(L, h, "__newindex")) readonly_error(L);
  if (lua_isfunction(L, -1)) {
    ScriptCallGuard guard(L);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_call(L, 3, 0);
    return 0;
  }
  if (!lua_istable(L, -1)) readonly_error(L);
  ScriptCallGuard guard(L);
  lua_pushvalue(L, 2);
  lua_pushvalue(L, 3);
  lua_settable(L, -3);
  return 0;
}

int frozen_len(lua_State* L) {
  if (push_frozen_contents(L, 1)) {
    // the table's own __len, when it had one, still answers
    if (luaL_getmetafield(L, -1, "__len")) {
      ScriptCallGuard guard(L);
      lua_pushvalue(L, 1);
      lua_call(L, 1, 1);
      return 1;
    }
    lua_pushnumber(L, static_cast<lua_Number>(lua_objlen(L, -1)));
    return 1;
  }
  lua_pushnumber(L, static_cast<lua_Number>(lua_objlen(L, 1)));
  return 1;
}

// `setmetatable` refuses a table whose metatable has `__metatable`; scripts
// never see the field (`getmetatable` reads a frozen table's contents).
void mark_protected(lua_State* L, int mt) {
  if (mt < 0 && mt > LUA_REGISTRYINDEX) mt = lua_gettop(L) + mt + 1;
  lua_pushboolean(L, 1);
  lua_setfield(L, mt, "__metatable");
}

// Pushes the virtual machine's own `table.clear`, or nil when it has none.
void push_table_clear(lua_State* L) { lua_getfield(L, LUA_REGISTRYINDEX, kClearKey); }

}  // namespace

void freeze_counted(lua_State* L, int t, int array, int hash) {
  if (t < 0 && t > LUA_REGISTRYINDEX) t = lua_gettop(L) + t + 1;
  lua_createtable(L, array, hash);
  int h = lua_gettop(L);
  push_table_clear(L);
  const bool clear = lua_isfunction(L, -1);
  if (!clear) lua_pop(L, 1);
  // One pass moves the contents and, without the virtual machine's clear,
  // empties the proxy (clearing the key a traversal stands on is allowed),
  // keeping the "__" keys that make it work as a metatable; with it, the
  // proxy is emptied in one go and gets those keys back.
  int kept = 0;  // "__" keys left on the stack, key and value
  lua_pushnil(L);
  while (lua_next(L, t)) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    size_t n = 0;
    const char* k = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &n) : nullptr;
    const bool meta = k && n > 2 && k[0] == '_' && k[1] == '_';
    if (meta && clear) {
      // key, key, value: keep a copy of the pair below the traversal's key
      lua_checkstack(L, 4);
      lua_pushvalue(L, -2);
      lua_pushvalue(L, -2);
      lua_insert(L, -5);
      lua_insert(L, -5);
      ++kept;
    }
    lua_rawset(L, h);
    if (!meta && !clear) {
      lua_pushvalue(L, -1);
      lua_pushnil(L);
      lua_rawset(L, t);
    }
  }
  if (clear) {
    // clear, then pairs above it
    const int first = lua_gettop(L) - 2 * kept;
    lua_pushvalue(L, first);
    lua_pushvalue(L, t);
    lua_call(L, 1, 0);
    for (int i = 0; i < kept; ++i) {
      lua_pushvalue(L, first + 1 + 2 * i);
      lua_pushvalue(L, first + 2 + 2 * i);
      lua_rawset(L, t);
    }
    lua_settop(L, first - 1);
  }
  // metatable: the original's entries, then reads through, writes refused
  lua_createtable(L, 0, 4);
  int m = lua_gettop(L);
  if (lua_getmetatable(L, t)) {
    lua_pushvalue(L, -1);
    lua_setmetatable(L, h);
    lua_pushnil(L);
    while (lua_next(L, -2)) {
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      lua_rawset(L, m);
    }
    lua_pop(L, 1);
  }
  lua_pushvalue(L, h);
  lua_setfield(L, m, "__index");
  lua_pushcfunction(L, frozen_newindex);
  lua_setfield(L, m, "__newindex");
  lua_pushcfunction(L, frozen_len);
  lua_setfield(L, m, "__len");
  mark_protected(L, m);
  lua_setmetatable(L, t);
  lua_getfield(L, LUA_REGISTRYINDEX, kFrozenKey);
  lua_pushvalue(L, t);
  lua_pushvalue(L, h);
  lua_rawset(L, -3);
  lua_pop(L, 2);
}

namespace {

void freeze(lua_State* L, int t) {
  // contents, sized once: engine tables hold up to a hundred names
  int array = 0, hash = 0;
  lua_pushnil(L);
  while (lua_next(L, t)) {
    lua_pop(L, 1);
    if (lua_type(L, -1) == LUA_TNUMBER)
      ++array;
    else
      ++hash;
  }
  freeze_counted(L, t, array, hash);
}

void unfreeze(lua_State* L, int t) {
  if (!push_frozen_contents(L, t)) return;
  int h = lua_gettop(L);
  lua_pushnil(L);
  while (lua_next(L, h)) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, t);
  }
  if (!lua_getmetatable(L, h)) lua_pushnil(L);
  lua_setmetatable(L, t);
  lua_getfield(L, LUA_REGISTRYINDEX, kFrozenKey);
  lua_pushvalue(L, t);
  lua_pushnil(L);
  lua_rawset(L, -3);
  lua_pop(L, 2);
}

}  // namespace

void push_readonly_view(lua_State* L, int index) {
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  lua_newtable(L);
  int view = lua_gettop(L);
  lua_createtable(L, 0, 3);
  lua_pushvalue(L, index);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, frozen_newindex);
  lua_setfield(L, -2, "__newindex");
  lua_pushcfunction(L, frozen_len);
  lua_setfield(L, -2, "__len");
  mark_protected(L, -1);
  lua_setmetatable(L, view);
  lua_getfield(L, LUA_REGISTRYINDEX, kFrozenKey);
  lua_pushvalue(L, view);
  lua_pushvalue(L, index);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

namespace {

int abs_index(lua_State* L, int i) { return (i < 0 && i > LUA_REGISTRYINDEX) ? lua_gettop(L) + i + 1 : i; }

// The table to read: the contents of a frozen table, otherwise the table.
int readable(lua_State* L, int arg) {
  luaL_checktype(L, arg, LUA_TTABLE);
  if (push_frozen_contents(L, arg)) lua_replace(L, arg);
  return arg;
}

void writable(lua_State* L, int arg) {
  luaL_checktype(L, arg, LUA_TTABLE);
  if (is_frozen(L, arg)) readonly_error(L);
}

// The wrapped library function may call back into script code (sort's
// comparator, foreach's function).
int call_upvalue(lua_State* L) {
  ScriptCallGuard guard(L);
  int n = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, n, LUA_MULTRET);
  return lua_gettop(L);
}

int read_wrapper(lua_State* L) {
  if (lua_type(L, 1) == LUA_TTABLE) readable(L, 1);
  return call_upvalue(L);
}

int write_wrapper(lua_State* L) {
  writable(L, 1);
  return call_upvalue(L);
}

// Luau freezes and clones no table whose metatable is protected.
void protected_check(lua_State* L) {
  // a frozen table's own metatable is its contents'
  const bool frozen = push_frozen_contents(L, 1);
  const bool locked = luaL_getmetafield(L, frozen ? -1 : 1, "__metatable");
  lua_pop(L, static_cast<int>(frozen) + static_cast<int>(locked));
  if (locked) luaL_argerror(L, 1, "table has a protected metatable");
}

int t_freeze(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  if (is_frozen(L, 1)) readonly_error(L);
  protected_check(L);
  lua_settop(L, 1);
  freeze(L, 1);
  return 1;
}

int t_isfrozen(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_pushboolean(L, is_frozen(L, 1));
  return 1;
}

int t_clone(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  protected_check(L);
  lua_settop(L, 1);
  readable(L, 1);
  lua_newtable(L);
  const StateCtx* c = ctx_of(L);
  lua_pushnil(L);
  while (lua_next(L, 1)) {
    poll_budget(L, c);
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    lua_rawset(L, 2);
  }
  if (lua_getmetatable(L, 1)) lua_setmetatable(L, 2);
  return 1;
}

int t_create(lua_State* L) {
  lua_Number n = luaL_checknumber(L, 1);
  luaL_argcheck(L, n >= 0 && n <= 0x7fffffff, 1, "size out of range");
  int count = static_cast<int>(n);
  // whether a fill value was given is decided before the new table takes a
  // stack slot of its own
  bool fill = !lua_isnoneornil(L, 2);
  lua_createtable(L, count, 0);
  if (fill) {
    const StateCtx* c = ctx_of(L);
    for (int i = 1; i <= count; ++i) {
      if ((i & 0xFF) == 0) poll_budget(L, c);
      lua_pushvalue(L, 2);
      lua_rawseti(L, -2, i);
    }
  }
  return 1;
}

// table.insert(t, v) appends; table.insert(t, pos, v) moves the elements
// from pos up by one first. Positions are array indices; the move polls the
// budget, as a far-off position makes it long.
int t_insert(lua_State* L) {
  writable(L, 1);
  long long e = static_cast<long long>(lua_objlen(L, 1)) + 1;  // first empty element
  long long pos = 0;
  switch (lua_gettop(L)) {
    case 2:
      pos = e;
      break;
    case 3: {
      // a position outside the list (zero, negative, past its end) is
      // stored as it is with nothing moved, as in Luau. One no int holds is
      // refused rather than stored wherever a conversion lands it; NaN is
      // stored where Luau stores it, at -2^31.
      lua_Number p = luaL_checknumber(L, 2);
      if (p != p) p = -2147483648.0;
      luaL_argcheck(L, p >= -2147483648.0 && p < 2147483648.0, 2, "position out of bounds");
      pos = to_int(p);
      if (pos < 1 || pos >= e) break;
      for (long long i = e; i > pos; --i) {
        lua_rawgeti(L, 1, static_cast<int>(i - 1));
        lua_rawseti(L, 1, static_cast<int>(i));
        if ((i & 0xFFF) == 0) poll_budget(L);
      }
      break;
    }
    default:
      return luaL_error(L, "wrong number of arguments to 'insert'");
  }
  lua_rawseti(L, 1, static_cast<int>(pos));
  return 0;
}

int t_clear(lua_State* L) {
  writable(L, 1);
  // not frozen: the virtual machine's own clear empties it in place
  push_table_clear(L);
  if (lua_isfunction(L, -1)) {
    lua_pushvalue(L, 1);
    lua_call(L, 1, 0);
    return 0;
  }
  lua_pop(L, 1);
  std::vector<int> refs;
  lua_settop(L, 1);
  lua_newtable(L);  // keys to clear
  int keys = 2;
  int n = 0;
  const StateCtx* c = ctx_of(L);
  lua_pushnil(L);
  while (lua_next(L, 1)) {
    poll_budget(L, c);
    lua_pop(L, 1);
    lua_pushvalue(L, -1);
    lua_rawseti(L, keys, ++n);
  }
  for (int i = 1; i <= n; ++i) {
    if ((i & 0xFF) == 0) poll_budget(L, c);
    lua_rawgeti(L, keys, i);
    lua_pushnil(L);
    lua_rawset(L, 1);
  }
  return 0;
}

// The sizes and blocks of a table's array and hash parts, read from the VM's
// table header. A comparator that adds keys to the table being sorted can make
// the VM rebuild it; Luau refuses that ("table modified during sorting"), and
// so does the sort here. The header's layout (64-bit references: array at 16,
// hash nodes at 40, array size and hash mask at 48 and 52) is confirmed once
// on tables of known sizes; where it does not match, the check is skipped.
struct SortShape {
  unsigned char bytes[24];
  bool operator==(const SortShape& o) const { return std::memcmp(bytes, o.bytes, sizeof bytes) == 0; }
};

constexpr size_t kShapeArray = 16, kShapeNode = 40, kShapeSizes = 48;

SortShape sort_shape_of(const void* table) {
  SortShape s;
  const auto* p = static_cast<const unsigned char*>(table);
  std::memcpy(s.bytes, p + kShapeArray, 8);
  std::memcpy(s.bytes + 8, p + kShapeNode, 16);
  return s;
}

bool sort_shape_known(lua_State* L) {
  static const bool known = [L] {
    const struct {
      int narr, nrec;
      uint32_t asize, hmask;
    } probes[] = {{5, 0, 6, 0}, {0, 8, 0, 7}, {3, 2, 4, 1}};
    for (const auto& pr : probes) {
      lua_createtable(L, pr.narr, pr.nrec);
      const auto* p = static_cast<const unsigned char*>(lua_topointer(L, -1));
      uint32_t sizes[2];
      std::memcpy(sizes, p + kShapeSizes, sizeof sizes);
      lua_pop(L, 1);
      if (sizes[0] != pr.asize || sizes[1] != pr.hmask) return false;
    }
    return true;
  }();
  return known;
}

// table.sort: quicksort on the array part with a median-of-three pivot,
// falling back to heapsort once the recursion runs past 1.5 log2 n levels, so
// no comparator can make it quadratic. A comparator that is not a strict
// order walks the partition off its range, which is reported instead of
// being trusted.
class Sorter {
 public:
  Sorter(lua_State* L, bool has_cmp) : L_(L), ctx_(ctx_of(L)), cmp_(has_cmp) {
    if (sort_shape_known(L)) {
      table_ = lua_topointer(L, 1);
      shape_ = sort_shape_of(table_);
    }
  }

  void sort(int l, int u) {
    int limit = 0;
    for (int n = u - l + 1; n > 0; n >>= 1) limit += 2;
    rec(l, u, limit);
  }

 private:
  // a[i] < a[j] by the comparator (stack slot 2) or by '<'. Every
  // comparison asks the budget: a sort of millions runs for seconds.
  bool less(int i, int j) {
    poll_budget(L_, ctx_);
    if (cmp_) {
      ScriptCallGuard guard(L_);
      lua_pushvalue(L_, 2);
      lua_rawgeti(L_, 1, i);
      lua_rawgeti(L_, 1, j);
      lua_call(L_, 2, 1);
      bool r = lua_toboolean(L_, -1);
      lua_pop(L_, 1);
      check_unchanged();
      return r;
    }
    lua_rawgeti(L_, 1, i);
    lua_rawgeti(L_, 1, j);
    int ta = lua_type(L_, -2), tb = lua_type(L_, -1);
    if (ta == LUA_TNUMBER && tb == LUA_TNUMBER) {
      bool r = lua_tonumber(L_, -2) < lua_tonumber(L_, -1);
      lua_pop(L_, 2);
      return r;
    }
    bool ordered = ta == tb && (ta == LUA_TSTRING || luaL_getmetafield(L_, -2, "__lt") != 0);
    if (ordered && ta != LUA_TSTRING) lua_pop(L_, 1);
    if (!ordered)
      luaL_error(L_, "attempt to compare %s < %s", luau_type_name(L_, -2), luau_type_name(L_, -1));
    bool r;
    {
      ScriptCallGuard guard(L_);
      r = lua_lessthan(L_, -2, -1);
    }
    lua_pop(L_, 2);
    check_unchanged();
    return r;
  }
  void check_unchanged() {
    if (table_ && !(sort_shape_of(table_) == shape_)) luaL_error(L_, "table modified during sorting");
  }
  void swap(int i, int j) {
    lua_rawgeti(L_, 1, i);
    lua_rawgeti(L_, 1, j);
    lua_rawseti(L_, 1, i);
    lua_rawseti(L_, 1, j);
  }
  [[noreturn]] void invalid() {
    luaL_error(L_, "invalid order function for sorting");
    std::abort();
  }
  void sift(int l, int root, int end) {  // heap of a[l..end], 0-based root
    for (;;) {
      int child = 2 * root + 1;
      if (child > end - l) return;
      if (child + 1 <= end - l && less(l + child, l + child + 1)) ++child;
      if (!less(l + root, l + child)) return;
      swap(l + root, l + child);
      root = child;
    }
  }
  void heap(int l, int u) {
    for (int r = (u - l - 1) / 2; r >= 0; --r) sift(l, r, u);
    for (int end = u; end > l; --end) {
      swap(l, end);
      sift(l, 0, end - 1);
    }
  }
  void rec(int l, int u, int limit) {
    while (l < u) {
      if (limit == 0) return heap(l, u);
      if (less(u, l)) swap(u, l);
      if (u - l == 1) return;
      int m = l + (u - l) / 2;
      if (less(m, l))
        swap(m, l);
      else if (less(u, m))
        swap(m, u);
      if (u - l == 2) return;
      int p = u - 1;
      swap(m, p);  // the pivot waits at u - 1
      int i = l, j = p;
      for (;;) {
        while (less(++i, p))
          if (i >= u) invalid();
        while (less(p, --j))
          if (j <= l) invalid();
        if (j < i) break;
        swap(i, j);
      }
      swap(p, i);
      limit = (limit >> 1) + (limit >> 2);
      if (i - l < u - i) {
        rec(l, i - 1, limit);
        l = i + 1;
      } else {
        rec(i + 1, u, limit);
        u = i - 1;
      }
    }
  }

  lua_State* L_;
  const StateCtx* ctx_;
  bool cmp_;
  const void* table_ = nullptr;
  SortShape shape_{};
};

int t_sort(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  writable(L, 1);
  bool has_cmp = !lua_isnoneornil(L, 2);
  if (has_cmp) luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  size_t n = lua_objlen(L, 1);
  if (n > 1) {
    luaL_checkstack(L, 8, "too many elements to sort");
    Sorter(L, has_cmp).sort(1, static_cast<int>(std::min<size_t>(n, INT_MAX - 1)));
  }
  return 0;
}

// Grows the stack by the count in the light userdata; run protected, so a
// thread whose stack cannot take that many values gets Luau's message
// rather than the virtual machine's stack overflow.
int unpack_grow(lua_State* L) {
  auto n = static_cast<int>(reinterpret_cast<intptr_t>(lua_touserdata(L, 1)));
  lua_pushboolean(L, lua_checkstack(L, n));
  return 1;
}

int t_unpack(lua_State* L) {
  readable(L, 1);
  long long i = to_int(luaL_optnumber(L, 2, 1));
  long long e = lua_isnoneornil(L, 3) ? static_cast<long long>(lua_objlen(L, 1)) : to_int(luaL_checknumber(L, 3));
  if (i > e) return 0;
  long long n = e - i + 1;
  // A few values always fit; a larger count is tried in a protected call.
  constexpr long long kSurelyFits = 64;
  bool fits = n < INT_MAX;
  if (fits && n <= kSurelyFits) {
    fits = lua_checkstack(L, static_cast<int>(n));
  } else if (fits) {
    fits = lua_cpcall(L, unpack_grow, reinterpret_cast<void*>(static_cast<intptr_t>(n))) == 0 &&
           lua_checkstack(L, static_cast<int>(n));
  }
  if (!fits) return luaL_error(L, "too many results to unpack");
  for (long long k = i; k <= e; ++k) lua_rawgeti(L, 1, static_cast<int>(k));
  return static_cast<int>(n);
}

int t_pack(lua_State* L) {
  int n = lua_gettop(L);
  lua_createtable(L, n, 1);
  lua_insert(L, 1);
  for (int i = n; i >= 1; --i) lua_rawseti(L, 1, i);
  lua_pushnumber(L, n);
  lua_setfield(L, 1, "n");
  return 1;
}

// True when the table at `index` holds fewer than `limit` entries (counting
// stops there).
bool move_holds_fewer(lua_State* L, int index, long long limit) {
  long long count = 0;
  lua_pushnil(L);
  while (lua_next(L, index)) {
    lua_pop(L, 1);
    if (++count >= limit) {
      lua_pop(L, 1);
      return false;
    }
  }
  return true;
}

// A range far wider than both tables is moved by visiting what the tables
// hold rather than every position in it: a wide move of a few elements
// then costs what the tables hold, not what the range spans.
bool move_is_sparse(lua_State* L, int src, int dst, long long n) {
  constexpr long long kMinSparse = 32;
  return n > kMinSparse && move_holds_fewer(L, src, n / 2) && move_holds_fewer(L, dst, n / 2);
}

// The key at `index`, when it is a whole number in [lo, hi].
bool move_key_in(lua_State* L, int index, long long lo, long long hi, long long* out) {
  if (lua_type(L, index) != LUA_TNUMBER) return false;
  lua_Number k = lua_tonumber(L, index);
  if (!(k >= static_cast<lua_Number>(lo) && k <= static_cast<lua_Number>(hi))) return false;
  long long ik = static_cast<long long>(k);
  if (static_cast<lua_Number>(ik) != k) return false;
  *out = ik;
  return true;
}

// The moved elements are gathered first, then the destination range is
// cleared and written, so a move within one table reads every source value
// before anything is overwritten.
void move_sparse(lua_State* L, int src, int dst, long long f, long long e, long long t) {
  long long te = t + (e - f);
  lua_newtable(L);
  int moved = lua_gettop(L);
  long long steps = 0;
  lua_pushnil(L);
  while (lua_next(L, src)) {
    long long k = 0;
    if (move_key_in(L, -2, f, e, &k))
      lua_rawseti(L, moved, static_cast<int>(k));
    else
      lua_pop(L, 1);
    if ((++steps & 0xFFF) == 0) poll_budget(L);
  }
  lua_pushnil(L);
  while (lua_next(L, dst)) {
    lua_pop(L, 1);
    long long k = 0;
    if (move_key_in(L, -1, t, te, &k)) {
      // clearing a key the traversal has reached keeps the traversal valid
      lua_pushnil(L);
      lua_rawseti(L, dst, static_cast<int>(k));
    }
    if ((++steps & 0xFFF) == 0) poll_budget(L);
  }
  lua_pushnil(L);
  while (lua_next(L, moved)) {
    long long k = static_cast<long long>(lua_tonumber(L, -2));
    lua_rawseti(L, dst, static_cast<int>(k - f + t));
    if ((++steps & 0xFFF) == 0) poll_budget(L);
  }
  lua_pop(L, 1);
}

int t_move(lua_State* L) {
  int dst = lua_isnoneornil(L, 5) ? 1 : 5;
  lua_Number f = luaL_checknumber(L, 2);
  lua_Number e = luaL_checknumber(L, 3);
  lua_Number t = luaL_checknumber(L, 4);
  writable(L, dst);
  if (dst == 5) luaL_checktype(L, 1, LUA_TTABLE);
  int src = 1;
  if (push_frozen_contents(L, 1)) {
    src = lua_gettop(L);
  }
  if (e >= f) {
    // Every position read and written is an array index: a range that
    // leaves them is refused before anything moves.
    constexpr lua_Number kMin = -2147483648.0, kMax = 2147483647.0;
    luaL_argcheck(L, f >= kMin && e <= kMax && e - f < kMax, 3, "too many elements to move");
    luaL_argcheck(L, t >= kMin && t <= kMax - (e - f), 4, "destination wrap around");
    long long fi = to_int(f), ei = to_int(e), ti = to_int(t);
    if (move_is_sparse(L, src, dst, ei - fi + 1)) {
      move_sparse(L, src, dst, fi, ei, ti);
      lua_pushvalue(L, dst);
      return 1;
    }
    bool forward = ti > ei || ti <= fi || (dst != 1 && !lua_rawequal(L, 1, dst));
    for (long long k = 0; k <= ei - fi; ++k) {
      long long i = forward ? k : ei - fi - k;
      lua_rawgeti(L, src, static_cast<int>(fi + i));
      lua_rawseti(L, dst, static_cast<int>(ti + i));
      if ((k & 0xFFF) == 0xFFF) poll_budget(L);
    }
  }
  lua_pushvalue(L, dst);
  return 1;
}

// table.concat of a plain list, the common case, as the virtual machine
// joins it (in compiled code, its own concat is kept in the trace and builds
// the text in one buffer): strings, and whole numbers below 1e14 in size,
// whose digits the machine writes as Luau does. Other numbers, which Luau
// writes otherwise, a separator that is not a string, a range, a table with
// a metatable (a frozen one among them) and every error go to the
// library's own.
// The first eight values are checked one by one, without a loop: a loop of
// a few turns becomes a trace of its own, which cannot return to its
// caller's frame, so every call of a short list would leave compiled code;
// written out, the checks stay in the caller's trace and a short list joins
// as fast as the machine's own concat. (One condition, not a statement a
// value: the text is compiled at every process's first state.)
// Among the first eight, halves below 1e13 and numbers below 1e4 that are
// whole in 1024ths (2.5, 0.75) stay with the machine too: such a number's
// exact decimal form has at most 14 digits (13 before the point and 1
// after, or 4 and 10), so the machine's 14 significant digits write it
// whole, and it is the shortest form that reads back as the number, which
// is Luau's. Past the eighth a fraction goes to the library's own, which
// writes a long run of them faster than the machine (0.1 and 1/3 always do).
constexpr int kConcatChecksWrittenOut = 8;

const std::string& concat_shortcut() {
  static const std::string text = [] {
    // n >= 1 and (other_first(t[1]) or n >= 2 and (... or n >= 8 and other_first(t[8])))
    std::string any_other;
    for (int k = kConcatChecksWrittenOut; k >= 1; --k) {
      const std::string ks = std::to_string(k);
      const std::string check = "n >= " + ks + " and other_first(t[" + ks + "])";
      any_other =
          any_other.empty() ? check : "n >= " + ks + " and (other_first(t[" + ks + "]) or " + any_other + ")";
    }
    return std::string(
               "local concat, vm_concat, type, getmetatable = ...\n"
               "local function other(v)\n"
               "  return type(v) ~= 'string' and (type(v) ~= 'number' or v % 1 ~= 0 or v <= -1e14 or v >= 1e14)\n"
               "end\n"
               "local function other_first(v)\n"
               "  return type(v) ~= 'string' and (type(v) ~= 'number'\n"
               "    or v % 1 == 0 and (v <= -1e14 or v >= 1e14)\n"
               "    or v % 1 ~= 0 and not (v * 2 % 1 == 0 and v > -1e13 and v < 1e13\n"
               "      or v * 1024 % 1 == 0 and v > -1e4 and v < 1e4))\n"
               "end\n"
               "return function(...)\n"
               "  local fallback = concat\n"
               "  local t, sep, i, j = ...\n"
               "  if type(t) == 'table' and i == nil and j == nil and (sep == nil or type(sep) == 'string')\n"
               "      and getmetatable(t) == nil then\n"
               "    local n = #t\n"
               "    if ") +
           any_other +
           " then return fallback(...) end\n"
           "    for k = " +
           std::to_string(kConcatChecksWrittenOut + 1) +
           ", n do\n"
           "      if other(t[k]) then return fallback(...) end\n"
           "    end\n"
           "    return vm_concat(t, sep)\n"
           "  end\n"
           "  return fallback(...)\n"
           "end\n";
  }();
  return text;
}

// luaL_addlstring copies a byte at a time: a piece that fits what is left
// of the buffer is copied in one go.
void add_piece(luaL_Buffer* b, const char* s, size_t n) {
  if (n <= static_cast<size_t>(LUAL_BUFFERSIZE - (b->p - b->buffer))) {
    std::memcpy(b->p, s, n);
    b->p += n;
  } else {
    luaL_addlstring(b, s, n);
  }
}

int t_concat(lua_State* L) {
  size_t seplen = 0;
  const char* sep = luaL_optlstring(L, 2, "", &seplen);
  readable(L, 1);
  int i = luaL_optint(L, 3, 1);
  int last = luaL_opt(L, luaL_checkint, 4, static_cast<int>(lua_objlen(L, 1)));
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  const StateCtx* c = ctx_of(L);
  for (long long k = i; k <= last; ++k) {
    poll_budget(L, c);
    lua_rawgeti(L, 1, static_cast<int>(k));
    int t = lua_type(L, -1);
    if (t == LUA_TNUMBER) {
      char buf[40];
      int n = write_number(buf, lua_tonumber(L, -1));
      lua_pop(L, 1);
      add_piece(&b, buf, static_cast<size_t>(n));
    } else if (t == LUA_TSTRING) {
      size_t n = 0;
      const char* piece = lua_tolstring(L, -1, &n);
      if (n <= static_cast<size_t>(LUAL_BUFFERSIZE - (b.p - b.buffer))) {
        add_piece(&b, piece, n);
        lua_pop(L, 1);
      } else {
        luaL_addvalue(&b);  // a long piece is kept as a value, not copied
      }
    } else {
      return luaL_error(L, "invalid value (%s) at index %d in table for 'concat'", luau_type_name(L, -1),
                        static_cast<int>(k));
    }
    if (k != last) add_piece(&b, sep, seplen);
  }
  luaL_pushresult(&b);
  return 1;
}

}  // namespace

// Positions stop at the largest array index: counting on past it would
// overflow.
// Whether the table on top equals argument 2 by `__eq` (tables compared
// with `==`, as Luau's find compares).
bool equal_tables(lua_State* L) {
  ScriptCallGuard guard(L);
  return lua_equal(L, -1, 2) != 0;
}

int table_find(lua_State* L) {
  lua_settop(L, 3);
  readable(L, 1);
  luaL_checkany(L, 2);
  lua_Number init = luaL_optnumber(L, 3, 1);
  luaL_argcheck(L, init >= 1, 3, "index out of range");
  for (long long i = to_int(init); i <= 0x7fffffff; ++i) {
    lua_rawgeti(L, 1, static_cast<int>(i));
    if (lua_isnil(L, -1)) return 1;
    if (lua_rawequal(L, -1, 2) || (lua_type(L, -1) == LUA_TTABLE && lua_type(L, 2) == LUA_TTABLE && equal_tables(L))) {
      lua_pushnumber(L, static_cast<lua_Number>(i));
      return 1;
    }
    lua_pop(L, 1);
    if ((i & 0xFFF) == 0) poll_budget(L);
  }
  lua_pushnil(L);
  return 1;
}

void set_readonly(lua_State* L, int index, bool readonly) {
  index = abs_index(L, index);
  if (readonly == is_frozen(L, index)) return;
  if (readonly)
    freeze(L, index);
  else
    unfreeze(L, index);
}

bool is_readonly(lua_State* L, int index) { return is_frozen(L, index); }

void open_table_extras(lua_State* L) {
  lua_getglobal(L, "table");
  int t = lua_gettop(L);
  for (const char* name : {"remove"}) {
    lua_getfield(L, t, name);
    lua_pushcclosure(L, write_wrapper, 1);
    lua_setfield(L, t, name);
  }
  for (const char* name : {"maxn", "foreach", "foreachi", "getn"}) {
    lua_getfield(L, t, name);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      continue;
    }
    lua_pushcclosure(L, read_wrapper, 1);
    lua_setfield(L, t, name);
  }
  static const luaL_Reg fns[] = {{"freeze", t_freeze}, {"isfrozen", t_isfrozen}, {"clone", t_clone},
                                 {"create", t_create}, {"find", table_find},         {"clear", t_clear},
                                 {"pack", t_pack},     {"move", t_move},         {"concat", t_concat},
                                 {"insert", t_insert}, {"sort", t_sort},     {"unpack", t_unpack},
                                 {nullptr, nullptr}};
  lua_getfield(L, t, "concat");  // the virtual machine's own
  for (const luaL_Reg* r = fns; r->name; ++r) {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, t, r->name);
  }
  if (ctx_of(L)->compiler && lua_isfunction(L, -1)) {
    // stack: the machine's concat
    lua_pushcfunction(L, t_concat);
    lua_insert(L, -2);
    lua_getfield(L, LUA_REGISTRYINDEX, kTypeKey);
    lua_getfield(L, LUA_REGISTRYINDEX, kGetMetatableKey);
    push_compiled_shortcut(L, concat_shortcut(), "=[concat]", 4);
    lua_setfield(L, t, "concat");
  } else {
    lua_pop(L, 1);
  }
  lua_getfield(L, t, "unpack");
  lua_setglobal(L, "unpack");
  lua_pop(L, 1);
  // The virtual machine's own table.clear, which freezing empties a proxy
  // with; scripts never reach it.
  lua_getfield(L, LUA_REGISTRYINDEX, "_PRELOAD");
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "table.clear");
    if (lua_iscfunction(L, -1) && lua_pcall(L, 0, 1, 0) == 0 && lua_isfunction(L, -1))
      lua_setfield(L, LUA_REGISTRYINDEX, kClearKey);
  }
  // loading it stores the virtual machine's clear in the library table too
  lua_settop(L, t - 1);
  lua_getglobal(L, "table");
  lua_pushcfunction(L, t_clear);
  lua_setfield(L, -2, "clear");
  lua_pop(L, 1);
}

}  // namespace vx_luau
