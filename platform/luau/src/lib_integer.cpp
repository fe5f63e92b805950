// The `integer` value type and library: 64-bit two's-complement whole
// numbers, apart from `number`.
//
// An integer is a userdata of eight bytes. Integers are interned, one object
// per distinct value, so `==`, `rawequal` and table keys compare them by
// value. They take part in no operator but `==` and `~=`: arithmetic,
// comparison, concatenation, indexing and calls raise Luau's messages, and
// the library's functions are the only way to compute with them.
#include <bit>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cctype>

#include "runtime.hpp"

namespace vx_luau {

namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;

// Compares the value's metatable with the one stored under kIntegerMtKey, so a userdata of another
// type is refused, not misread. It raises no error and leaves *out untouched on failure.
bool int_at(lua_State* L, int i, u64* out) {
  if (lua_type(L, i) != LUA_TUSERDATA || !lua_getmetatable(L, i)) return false;
  lua_getfield(L, LUA_REGISTRYINDEX, kIntegerMtKey);
  const bool ok = lua_rawequal(L, -1, -2);
  // Both metatables are popped before the data is read, so a negative index i again means what the
  // caller meant by it.
  lua_pop(L, 2);
  if (ok) std::memcpy(out, lua_touserdata(L, i), sizeof *out);
  return ok;
}

// The message stays on the stack while luaL_argerror uses it, which keeps the string alive.
[[noreturn]] void expected(lua_State* L, int i, const char* what) {
  if (lua_isnone(L, i)) {
    lua_pushfstring(L, "%s expected, got no value", what);
  } else {
    lua_pushfstring(L, "%s expected, got %s", what, luau_type_name(L, i));
  }
  luaL_argerror(L, i, lua_tostring(L, -1));
  std::abort();  // not reached: the error unwinds
}

// Hands back the raw bits as unsigned, because unsigned arithmetic wraps where signed overflow
// would be undefined. Functions that care about the sign use check_i, which reads the same bits as
// two's complement.
u64 check_u(lua_State* L, int i) {
  u64 v = 0;
  if (!int_at(L, i, &v)) expected(L, i, "integer");
  return v;
}
i64 check_i(lua_State* L, int i) { return static_cast<i64>(check_u(L, i)); }

// lua_isnumber also accepts a string that converts to a number, so "5" passes here.
double check_number(lua_State* L, int i) {
  if (!lua_isnumber(L, i)) expected(L, i, "number");
  return lua_tonumber(L, i);
}

int push_u(lua_State* L, u64 v) {
  push_integer(L, static_cast<i64>(v));
  return 1;
}
int push_bool(lua_State* L, bool b) {
  lua_pushboolean(L, b);
  return 1;
}

// The range is tested before the cast, since casting an out-of-range double is undefined. The
// upper bound is strict because 2^63 is a double but one past the greatest integer. NaN fails the
// comparisons, and 2.5 casts to 2, which differs from it, so both give nil.
int i_create(lua_State* L) {
  const double d = check_number(L, 1);
  // only a whole number the type holds exactly has an integer
  if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == static_cast<double>(static_cast<i64>(d))) {
    push_integer(L, static_cast<i64>(d));
  } else {
    lua_pushnil(L);
  }
  return 1;
}

int i_fromstring(lua_State* L) {
  const char* s = luaL_checkstring(L, 1);
  const double given = luaL_optnumber(L, 2, 10);
  // The range test guards the cast to int. NaN or a huge base becomes 0 and is refused below,
  // while a fraction is cut off, so 10.5 counts as base 10.
  const int base = given > -2147483649.0 && given < 2147483648.0 ? static_cast<int>(given) : 0;
  luaL_argcheck(L, base >= 2 && base <= 36, 2, "base out of range");
  // Decimal text saturates at the signed bounds; other bases, and a
  // decimal text written in hexadecimal, read as unsigned (wrapping when
  // negated, saturating past 64 bits).
  const char* p = s;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  // q points past an optional sign, so "-0x10" is recognised as hexadecimal. The conversion itself
  // still starts from s and handles the sign: the result is 16 negated modulo 2^64, which reads
  // back as -16.
  const char* q = p + (*p == '+' || *p == '-');
  const bool hex_text = base == 10 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X');
  char* end = nullptr;
  errno = 0;
  u64 v;
  if (base == 10 && !hex_text)
    v = static_cast<u64>(std::strtoll(s, &end, 10));
  else
    v = std::strtoull(s, &end, hex_text ? 16 : base);
  // Either no digits were read, or the text had a 0x prefix with no hexadecimal digit after it.
  // Both give nil, not an error.
  if (end == s || (hex_text && end <= q + 2)) {
    lua_pushnil(L);
    return 1;
  }
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  // Anything but white space after the number makes the whole text invalid: "12 " gives 12, "12a"
  // gives nil.
  if (*end != '\0') {
    lua_pushnil(L);
    return 1;
  }
  return push_u(L, v);
}

// A double holds whole numbers exactly only up to 2^53, so larger ones may be rounded: 2^53 + 1
// comes back as 2^53.
int i_tonumber(lua_State* L) {
  lua_pushnumber(L, static_cast<double>(check_i(L, 1)));
  return 1;
}

// Negation, addition, subtraction and multiplication wrap modulo 2^64. The least value negated is
// itself, and the greatest plus 1 is the least.
int i_neg(lua_State* L) { return push_u(L, u64{0} - check_u(L, 1)); }
int i_add(lua_State* L) { return push_u(L, check_u(L, 1) + check_u(L, 2)); }
int i_sub(lua_State* L) { return push_u(L, check_u(L, 1) - check_u(L, 2)); }
int i_mul(lua_State* L) { return push_u(L, check_u(L, 1) * check_u(L, 2)); }

// The signed divisions: a zero divisor and the one quotient past the type
// (the least value by -1) are errors.
void check_divisor(lua_State* L, i64 a, i64 b, bool overflow_is_error) {
  // luaL_error does not return, so a caller's division is reached only with a nonzero divisor.
  if (b == 0) luaL_error(L, "division by zero");
  if (overflow_is_error && b == -1 && a == INT64_MIN) luaL_error(L, "integer overflow");
}

int i_div(lua_State* L) {
  const i64 a = check_i(L, 1), b = check_i(L, 2);
  check_divisor(L, a, b, true);
  return push_u(L, static_cast<u64>(a / b));
}
// Floor division. C++ truncates toward zero, so the quotient is lowered by one when there is a
// remainder and the signs differ: -7 by 2 truncates to -3 and becomes -4.
int i_idiv(lua_State* L) {
  const i64 a = check_i(L, 1), b = check_i(L, 2);
  check_divisor(L, a, b, true);
  i64 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return push_u(L, static_cast<u64>(q));
}
int i_rem(lua_State* L) {
  const i64 a = check_i(L, 1), b = check_i(L, 2);
  check_divisor(L, a, b, false);
  // The remainder by -1 is 0 for any dividend. It is answered without dividing because the least
  // value % -1 is undefined in C++. The result otherwise takes the dividend's sign: -7 and 2 give
  // -1.
  return push_u(L, b == -1 ? 0 : static_cast<u64>(a % b));
}
int i_mod(lua_State* L) {
  const i64 a = check_i(L, 1), b = check_i(L, 2);
  check_divisor(L, a, b, false);
  if (b == -1) return push_u(L, 0);
  i64 r = a % b;
  // Moves the remainder to the divisor's sign, to pair with i_idiv: -7 and 2 go from -1 to 1, and
  // 7 and -2 go from 1 to -1.
  if (r != 0 && ((r < 0) != (b < 0))) r += b;
  return push_u(L, static_cast<u64>(r));
}
// Reads both operands as unsigned, so -1 counts as 2^64 - 1, and divided by 2 gives the greatest
// signed value.
int i_udiv(lua_State* L) {
  const u64 a = check_u(L, 1), b = check_u(L, 2);
  if (b == 0) luaL_error(L, "division by zero");
  return push_u(L, a / b);
}
int i_urem(lua_State* L) {
  const u64 a = check_u(L, 1), b = check_u(L, 2);
  if (b == 0) luaL_error(L, "division by zero");
  return push_u(L, a % b);
}

// Needs at least one argument, and checks all of them, so a wrong type anywhere in the list raises
// an error.
int minmax(lua_State* L, bool is_max) {
  i64 r = check_i(L, 1);
  for (int i = 2, n = lua_gettop(L); i <= n; ++i) {
    const i64 v = check_i(L, i);
    r = is_max ? (v > r ? v : r) : (v < r ? v : r);
  }
  return push_u(L, static_cast<u64>(r));
}
int i_min(lua_State* L) { return minmax(L, false); }
int i_max(lua_State* L) { return minmax(L, true); }
int i_clamp(lua_State* L) {
  const i64 v = check_i(L, 1), lo = check_i(L, 2), hi = check_i(L, 3);
  luaL_argcheck(L, lo <= hi, 3, "max must be greater than or equal to min");
  return push_u(L, static_cast<u64>(v < lo ? lo : v > hi ? hi : v));
}

enum class Bits { And, Or, Xor };
u64 fold_bits(lua_State* L, Bits op) {
  // Starts from the value that changes nothing: all ones for And, zero for Or and Xor. With no
  // arguments band therefore gives -1 and btest gives true.
  u64 r = op == Bits::And ? ~u64{0} : 0;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) {
    const u64 v = check_u(L, i);
    r = op == Bits::And ? r & v : op == Bits::Or ? r | v : r ^ v;
  }
  return r;
}
int i_band(lua_State* L) { return push_u(L, fold_bits(L, Bits::And)); }
int i_bor(lua_State* L) { return push_u(L, fold_bits(L, Bits::Or)); }
int i_bxor(lua_State* L) { return push_u(L, fold_bits(L, Bits::Xor)); }
int i_btest(lua_State* L) { return push_bool(L, fold_bits(L, Bits::And) != 0); }
int i_bnot(lua_State* L) { return push_u(L, ~check_u(L, 1)); }

int i_lt(lua_State* L) { return push_bool(L, check_i(L, 1) < check_i(L, 2)); }
int i_le(lua_State* L) { return push_bool(L, check_i(L, 1) <= check_i(L, 2)); }
int i_gt(lua_State* L) { return push_bool(L, check_i(L, 1) > check_i(L, 2)); }
int i_ge(lua_State* L) { return push_bool(L, check_i(L, 1) >= check_i(L, 2)); }
// The unsigned comparisons order negative values above the positive ones: 1 is ult -1, though not
// lt.
int i_ult(lua_State* L) { return push_bool(L, check_u(L, 1) < check_u(L, 2)); }
int i_ule(lua_State* L) { return push_bool(L, check_u(L, 1) <= check_u(L, 2)); }
int i_ugt(lua_State* L) { return push_bool(L, check_u(L, 1) > check_u(L, 2)); }
int i_uge(lua_State* L) { return push_bool(L, check_u(L, 1) >= check_u(L, 2)); }

// A negative displacement shifts the other way; 64 places or more leave
// nothing (an arithmetic right shift, the sign in every bit).
u64 shift_left(u64 v, i64 n) {
  // C++ leaves shifts by 64 or more undefined, so they are settled first. The right shift below
  // fills with zeros because v is unsigned.
  if (n <= -64 || n >= 64) return 0;
  return n >= 0 ? v << n : v >> -n;
}
int i_lshift(lua_State* L) {
  const u64 v = check_u(L, 1);
  return push_u(L, shift_left(v, check_i(L, 2)));
}
int i_rshift(lua_State* L) {
  const u64 v = check_u(L, 1);
  const i64 n = check_i(L, 2);
  // The least value has no positive counterpart, so -n would overflow. It stands for a left shift
  // far past 64 places, hence 0.
  return push_u(L, n == INT64_MIN ? 0 : shift_left(v, -n));
}
int i_arshift(lua_State* L) {
  const i64 v = check_i(L, 1);
  const i64 n = check_i(L, 2);
  // The left shift is done on unsigned bits, and -n lies between 1 and 63 by then.
  if (n < 0) return push_u(L, n <= -64 ? 0 : static_cast<u64>(v) << -n);
  // v is signed here, so v >> n copies the sign: -8 by 1 gives -4, and -8 by 70 gives -1.
  return push_u(L, static_cast<u64>(n >= 64 ? (v < 0 ? -1 : 0) : v >> n));
}
int i_lrotate(lua_State* L) {
  const u64 v = check_u(L, 1);
  // The mask takes the amount modulo 64, also for negative ones: -1 becomes 63, and 63 places left
  // equal one place right.
  return push_u(L, std::rotl(v, static_cast<int>(check_u(L, 2) & 63)));
}
int i_rrotate(lua_State* L) {
  const u64 v = check_u(L, 1);
  return push_u(L, std::rotr(v, static_cast<int>(check_u(L, 2) & 63)));
}

// A field of `width` bits from bit `field`, both inside the 64.
void field_args(lua_State* L, int fi, i64* field, i64* width) {
  *field = check_i(L, fi);
  *width = lua_isnoneornil(L, fi + 1) ? 1 : check_i(L, fi + 1);
  // a field past the last bit is refused in the same words as Luau's
  luaL_argcheck(L, *field >= 0 && *field < 64, fi, "field cannot be negative");
  luaL_argcheck(L, *width > 0, fi + 1, "width must be positive");
  // The sum of field and width is never formed, so a huge width cannot overflow. Field 60 with
  // width 4 passes, as it ends at bit 63; width 5 fails.
  if (*width > 64 || *field > 64 - *width) luaL_error(L, "trying to access non-existent bits");
}
// Width 64 is a case of its own because shifting by 64 is undefined. Callers have passed
// field_args, so width is 1 to 64; width 8 gives 0xFF.
u64 mask_of(i64 width) { return width == 64 ? ~u64{0} : (u64{1} << width) - 1; }
int i_extract(lua_State* L) {
  const u64 v = check_u(L, 1);
  i64 f = 0, w = 0;
  field_args(L, 2, &f, &w);
  // With v 0xABCD, field 4 and width 8, the shift gives 0xABC and the mask leaves 0xBC.
  return push_u(L, (v >> f) & mask_of(w));
}
int i_replace(lua_State* L) {
  const u64 v = check_u(L, 1), r = check_u(L, 2);
  i64 f = 0, w = 0;
  field_args(L, 3, &f, &w);
  const u64 m = mask_of(w);
  // Clears the field in v, then puts in the low bits of r; higher bits of r are dropped. With v
  // 0xABCD, r 0x1EF, field 4 and width 8, the result is 0xAEFD.
  return push_u(L, (v & ~(m << f)) | ((r & m) << f));
}
// Zero has no set bit, so both counts give 64 for it.
int i_countlz(lua_State* L) { return push_u(L, static_cast<u64>(std::countl_zero(check_u(L, 1)))); }
int i_countrz(lua_State* L) { return push_u(L, static_cast<u64>(std::countr_zero(check_u(L, 1)))); }
int i_bswap(lua_State* L) { return push_u(L, __builtin_bswap64(check_u(L, 1))); }

// Every operator but `==` fails on an integer, in Luau's words.
const char* const kOperators[][2] = {{"__add", "add"}, {"__sub", "sub"}, {"__mul", "mul"}, {"__div", "div"},
                                     {"__mod", "mod"}, {"__pow", "pow"}, {"__unm", "unm"}, {"__idiv", "idiv"}};

// The operator's name is the closure's upvalue, set in open_integer, so one function serves all
// the arithmetic metamethods. Either operand may be the integer, which is why both types are
// looked up.
int m_arith(lua_State* L) {
  const char* op = lua_tostring(L, lua_upvalueindex(1));
  // the VM hands a unary minus its operand twice
  if (std::strcmp(op, "unm") == 0 || lua_rawequal(L, 1, 2))
    raise_at_script(L, "attempt to perform arithmetic (%s) on %s", op, luau_type_name(L, 1));
  const char* a = luau_type_name(L, 1);
  const char* b = luau_type_name(L, 2);
  if (std::strcmp(a, b) == 0) raise_at_script(L, "attempt to perform arithmetic (%s) on %s", op, a);
  raise_at_script(L, "attempt to perform arithmetic (%s) on %s and %s", op, a, b);
}
int m_compare(lua_State* L) {
  raise_at_script(L, "attempt to compare %s %s %s", luau_type_name(L, 1), lua_tostring(L, lua_upvalueindex(1)),
                  luau_type_name(L, 2));
}
int m_concat(lua_State* L) {
  raise_at_script(L, "attempt to concatenate %s with %s", luau_type_name(L, 1), luau_type_name(L, 2));
}
int m_index(lua_State* L) {
  // Only a real string is quoted in the message; a number key is reported by its type. The key is
  // argument 2 for __newindex as well, so this handler serves both.
  const char* k = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : nullptr;
  if (k) raise_at_script(L, "attempt to index integer with '%s'", k);
  raise_at_script(L, "attempt to index integer with %s", luau_type_name(L, 2));
}
int m_call(lua_State* L) { raise_at_script(L, "attempt to call a %s value", "integer"); }
int m_len(lua_State* L) { raise_at_script(L, "attempt to get length of a %s value", "integer"); }
int m_tostring(lua_State* L) {
  // The longest text, that of the least value, has 20 characters, so it fits with its terminator.
  char b[24];
  const int n = std::snprintf(b, sizeof b, "%lld", static_cast<long long>(check_i(L, 1)));
  lua_pushlstring(L, b, static_cast<size_t>(n));
  return 1;
}

// Makes an integer literal of the emitted code: its high and low 32 bits.
int l_literal(lua_State* L) {
  const u64 hi = static_cast<u64>(lua_tonumber(L, 1));
  const u64 lo = static_cast<u64>(lua_tonumber(L, 2));
  return push_u(L, (hi << 32) | (lo & 0xFFFFFFFFu));
}

}  // namespace

void raise_at_script(lua_State* L, const char* fmt, ...) {
  lua_Debug ar;
  bool located = false;
  // Level 0 is the running C function itself. C functions have no current line, so the search
  // passes over them to the nearest frame that has one, within seven levels.
  for (int lv = 1; lv < 8 && lua_getstack(L, lv, &ar); ++lv) {
    if (lua_getinfo(L, "Sl", &ar) && ar.currentline > 0) {
      lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
      located = true;
      break;
    }
  }
  // Pushes a prefix in this case too, since lua_concat below joins exactly two values.
  if (!located) lua_pushliteral(L, "");
  va_list args;
  va_start(args, fmt);
  lua_pushvfstring(L, fmt, args);
  va_end(args);
  lua_concat(L, 2);
  lua_error(L);
  std::abort();  // not reached: the error unwinds
}

// Relies on the cache and the metatable that open_integer stores in the registry, so that must run
// first.
void push_integer(lua_State* L, std::int64_t value) {
  push_interned(L, &value, sizeof value, kIntegerCacheKey, kIntegerMtKey);
}

// The form for callers that want to test a value: it returns false where check_i would raise an
// error, and then leaves *out unchanged.
bool to_integer(lua_State* L, int index, std::int64_t* out) {
  u64 v = 0;
  if (!int_at(L, index, &v)) return false;
  *out = static_cast<i64>(v);
  return true;
}

void open_integer(lua_State* L) {
  // interned integers, weak values
  set_new_weak_registry_table(L, kIntegerCacheKey, "v");

  // This metatable stays on the stack while its fields are filled, until it is stored in the
  // registry.
  lua_newtable(L);
  for (const auto& op : kOperators) {
    lua_pushstring(L, op[1]);
    lua_pushcclosure(L, m_arith, 1);
    lua_setfield(L, -2, op[0]);
  }
  lua_pushliteral(L, "<");
  lua_pushcclosure(L, m_compare, 1);
  lua_setfield(L, -2, "__lt");
  lua_pushliteral(L, "<=");
  lua_pushcclosure(L, m_compare, 1);
  lua_setfield(L, -2, "__le");
  static const luaL_Reg meta[] = {{"__concat", m_concat}, {"__index", m_index}, {"__newindex", m_index},
                                  {"__call", m_call},     {"__len", m_len},     {"__tostring", m_tostring},
                                  {nullptr, nullptr}};
  for (const luaL_Reg* r = meta; r->name; ++r) {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, -2, r->name);
  }
  lua_pushliteral(L, "integer");
  lua_setfield(L, -2, "__type");
  // shared by every integer: scripts see a read-only view of it
  push_readonly_view(L, -1);
  // With this field set, getmetatable returns the view in place of the real metatable, and
  // setmetatable refuses to replace it.
  lua_setfield(L, -2, "__metatable");
  // From here on int_at can recognise integers. It has to come before the push_integer calls
  // below, which use this key.
  lua_setfield(L, LUA_REGISTRYINDEX, kIntegerMtKey);

  lua_pushcfunction(L, l_literal);
  lua_setfield(L, LUA_REGISTRYINDEX, kIntegerLiteralKey);

  static const luaL_Reg fns[] = {
      {"create", i_create}, {"fromstring", i_fromstring}, {"tonumber", i_tonumber}, {"neg", i_neg},
      {"add", i_add},       {"sub", i_sub},               {"mul", i_mul},           {"div", i_div},
      {"idiv", i_idiv},     {"udiv", i_udiv},             {"urem", i_urem},         {"mod", i_mod},
      {"rem", i_rem},       {"min", i_min},               {"max", i_max},           {"clamp", i_clamp},
      {"band", i_band},     {"bor", i_bor},               {"bxor", i_bxor},         {"btest", i_btest},
      {"bnot", i_bnot},     {"lt", i_lt},                 {"le", i_le},             {"gt", i_gt},
      {"ge", i_ge},         {"ult", i_ult},               {"ule", i_ule},           {"ugt", i_ugt},
      {"uge", i_uge},       {"lshift", i_lshift},         {"rshift", i_rshift},     {"arshift", i_arshift},
      {"lrotate", i_lrotate}, {"rrotate", i_rrotate},     {"extract", i_extract},   {"replace", i_replace},
      {"countlz", i_countlz}, {"countrz", i_countrz},     {"bswap", i_bswap},       {nullptr, nullptr}};
  lua_newtable(L);
  for (const luaL_Reg* r = fns; r->name; ++r) {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, -2, r->name);
  }
  push_integer(L, INT64_MIN);
  lua_setfield(L, -2, "minsigned");
  push_integer(L, INT64_MAX);
  lua_setfield(L, -2, "maxsigned");
  lua_setglobal(L, "integer");
}

}  // namespace vx_luau
