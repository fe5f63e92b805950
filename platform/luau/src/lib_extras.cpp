// Luau's additions to string, math and debug, and the bit32 and utf8
// libraries.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "runtime.hpp"
#include "vx_luau/state.hpp"
#include "vx_luau/translate.hpp"

namespace vx_luau {

namespace {

// ---- string ----

// string.rep(s, n): a third argument is ignored, as Luau ignores it. The
// arguments are checked here, so errors name this function; the VM's own rep
// (upvalue 1) builds the text.
int s_rep(lua_State* L) {
  luaL_checkstring(L, 1);
  luaL_checknumber(L, 2);
  lua_settop(L, 2);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, 2, 1);
  return 1;
}

// Luau refuses a result past its longest string rather than trying to build
// it (a script asking for gigabytes gets an error, not an exhausted state).
constexpr double kLongestString = 1 << 30;

int s_rep_checked(lua_State* L) {
  poll_budget(L);
  size_t len = 0;
  luaL_checklstring(L, 1, &len);
  double n = luaL_checknumber(L, 2);
  if (n > 0 && len > 0 && static_cast<double>(len) * std::floor(n) > kLongestString)
    return luaL_error(L, "resulting string too large");
  // The VM builds the text in a buffer and then copies it into the string,
  // so the result costs its length twice before the interrupt that checks
  // the memory cap can see either. Small texts are left to the interrupt
  // (the ceiling bounds what they can overshoot).
  if (n > 0 && len > 0) {
    const auto asked = static_cast<std::size_t>(static_cast<double>(len) * std::floor(n));
    // One larger than the whole cap is the allocator's to refuse outright.
    if (asked >= kLargeText && asked <= ctx_of(L)->cap) refuse_past_cap(L, 2 * asked, asked, "a text");
  }
  return s_rep(L);
}

// string.rep with the compiler on: a result of at most 4 KB is built by the
// virtual machine's own rep inside compiled code (a call of a C function
// ends the trace); the rest through `s_rep_checked` (upvalue 1, a tail
// call, so its errors name the script's line).
constexpr const char* kRepShortcut =
    "local checked, rep, type = ...\n"
    "return function(...)\n"
    "  local fallback = checked\n"
    "  local s, n = ...\n"
    "  if type(s) == 'string' and type(n) == 'number' and #s * n <= 4096 then return rep(s, n) end\n"
    "  return fallback(...)\n"
    "end\n";

// math.ceil as the C library rounds: LuaJIT's gives +0 for a number between
// -1 and 0, where Luau gives -0. Written in Lua, so compiled code keeps it in
// its trace; anything but a number goes on to the library's own (a tail
// call, so its error names the script's line).
constexpr const char* kCeilShortcut =
    "local ceil, type, negative_zero = ...\n"
    "return function(...)\n"
    "  local x = ...\n"
    "  if type(x) ~= 'number' then return ceil(...) end\n"
    "  local r = ceil(x)\n"
    "  if r == 0 and x < 0 then return negative_zero end\n"
    "  return r\n"
    "end\n";

int s_split(lua_State* L) {
  poll_budget(L);  // a loop of long splits stops with its budget
  size_t n = 0, seplen = 0;
  const char* s = luaL_checklstring(L, 1, &n);
  const char* sep = luaL_optlstring(L, 2, ",", &seplen);
  lua_newtable(L);
  int idx = 0;
  if (seplen == 0) {
    for (size_t i = 0; i < n; ++i) {
      if ((i & 0xFFF) == 0xFFF) poll_budget(L);
      lua_pushlstring(L, s + i, 1);
      lua_rawseti(L, -2, ++idx);
    }
    return 1;
  }
  size_t start = 0;
  for (;;) {
    const char* hit = n - start >= seplen ? static_cast<const char*>(memmem(s + start, n - start, sep, seplen)) : nullptr;
    size_t end = hit ? static_cast<size_t>(hit - s) : n;
    lua_pushlstring(L, s + start, end - start);
    lua_rawseti(L, -2, ++idx);
    if (!hit) break;
    if ((idx & 0xFFF) == 0) poll_budget(L);
    start = end + seplen;
  }
  return 1;
}

// One conversion with flags or a width (`%04d`, `%-8s`, `%+d`; no
// precision) of argument `arg`, its first character at fmt[*i], added to
// out[*len]; *i is left at the conversion's letter. False when the general
// path has to write it. Kept out of line: the plain conversions' loop stays
// as short as it was.
__attribute__((noinline)) bool put_padded(lua_State* L, const char* fmt, size_t n, size_t* i, char* out,
                                          size_t cap, size_t* len_io, int arg, int type) {
  bool left = false, zero = false, plus = false, space = false;
  size_t j = *i;
  for (; j < n; ++j) {
    const char f = fmt[j];
    if (f == '-') left = true;
    else if (f == '0') zero = true;
    else if (f == '+') plus = true;
    else if (f == ' ') space = true;
    else break;
  }
  if (j - *i >= 6) return false;  // the general path words the error
  size_t width = 0;
  for (int d = 0; d < 2 && j < n && fmt[j] >= '0' && fmt[j] <= '9'; ++d) width = width * 10 + (fmt[j++] - '0');
  if (j >= n) return false;
  const char form = fmt[j];
  *i = j;
  // The text goes straight into the result, then moves right past its
  // padding (or is padded after it).
  size_t len = *len_io;
  const size_t at = len;
  size_t zeros_at = len;  // zero padding goes after the sign
  if (form == 'd' || form == 'i') {
    if (type != LUA_TNUMBER) return false;
    const double v = lua_tonumber(L, arg);
    if (!(std::fabs(v) < 9007199254740992.0) || v != std::floor(v) || cap - len < 24) return false;
    const long long w = static_cast<long long>(v);
    if (w >= 0 && (plus || space)) out[len++] = plus ? '+' : ' ';
    zeros_at = len + (w < 0 ? 1 : 0);
    len = static_cast<size_t>(std::to_chars(out + len, out + cap, w).ptr - out);
  } else if (form == 's') {
    if (zero || plus || space) return false;
    if (type == LUA_TSTRING) {
      size_t k = 0;
      const char* str = lua_tolstring(L, arg, &k);
      if (k > cap - len) return false;
      std::memcpy(out + len, str, k);
      len += k;
    } else if (type == LUA_TNUMBER && cap - len >= 40) {
      len += static_cast<size_t>(write_number(out + len, lua_tonumber(L, arg)));
    } else {
      return false;
    }
  } else {
    return false;
  }
  if (width > len - at) {
    const size_t pad = width - (len - at);
    if (pad > cap - len) return false;
    if (left) {
      std::memset(out + len, ' ', pad);
    } else {
      const size_t from = zero ? zeros_at : at;
      std::memmove(out + from + pad, out + from, len - from);
      std::memset(out + from, zero ? '0' : ' ', pad);
    }
    len += pad;
  }
  *len_io = len;
  return true;
}

// The common formats (text with %d, %i, %s and %%, flags and a width but no
// precision, of whole numbers below 2^53 and of strings and numbers, in a
// short result) written in one pass and pushed once: what the general path
// below answers for them. False, with nothing pushed, for anything else.
bool push_plain_format(lua_State* L, const char* fmt, size_t n, int top) {
  char out[256];
  size_t len = 0;
  int arg = 1;
  for (size_t i = 0; i < n; ++i) {
    const char c = fmt[i];
    if (c != '%') {
      if (len == sizeof out) return false;
      out[len++] = c;
      continue;
    }
    if (i + 1 >= n) return false;
    const char conv = fmt[++i];
    if (conv == '%') {
      if (len == sizeof out) return false;
      out[len++] = '%';
      continue;
    }
    if (++arg > top) return false;
    const int type = lua_type(L, arg);
    if (conv == 'd' || conv == 'i') {
      if (type != LUA_TNUMBER) return false;
      const double v = lua_tonumber(L, arg);
      if (!(std::fabs(v) < 9007199254740992.0) || v != std::floor(v) || sizeof out - len < 24) return false;
      len += static_cast<size_t>(std::to_chars(out + len, out + sizeof out, static_cast<long long>(v)).ptr - (out + len));
    } else if (conv == 's') {
      if (type == LUA_TSTRING) {
        size_t k = 0;
        const char* str = lua_tolstring(L, arg, &k);
        if (k > sizeof out - len) return false;
        std::memcpy(out + len, str, k);
        len += k;
      } else if (type == LUA_TNUMBER && sizeof out - len >= 40) {
        len += static_cast<size_t>(write_number(out + len, lua_tonumber(L, arg)));
      } else {
        return false;
      }
    } else if (!put_padded(L, fmt, n, &i, out, sizeof out, &len, arg, type)) {
      return false;
    }
  }
  lua_pushlstring(L, out, len);
  return true;
}

// string.format with Luau's number text for %s and Luau's %* (any value as
// tostring shows it).
int s_format(lua_State* L) {
  poll_budget(L);  // each call costs what it writes: a loop of them asks here
  size_t n = 0;
  const char* fmt = luaL_checklstring(L, 1, &n);
  int top = lua_gettop(L);
  if (push_plain_format(L, fmt, n, top)) return 1;
  std::string out_fmt;
  out_fmt.reserve(n);
  int arg = 1;
  for (size_t i = 0; i < n; ++i) {
    char c = fmt[i];
    out_fmt += c;
    if (c != '%') continue;
    if (i + 1 < n && fmt[i + 1] == '%') {
      out_fmt += '%';
      ++i;
      continue;
    }
    // flags (at most five), then a width and a precision of two digits each
    size_t j = i + 1;
    auto is_digit = [&](size_t k) { return k < n && fmt[k] >= '0' && fmt[k] <= '9'; };
    while (j < n && fmt[j] != '\0' && std::strchr("-+ #0", fmt[j])) ++j;
    if (j - (i + 1) >= 6) luaL_error(L, "invalid format (repeated flags)");
    for (int d = 0; d < 2 && is_digit(j); ++d) ++j;
    if (j < n && fmt[j] == '.') {
      ++j;
      for (int d = 0; d < 2 && is_digit(j); ++d) ++j;
    }
    if (is_digit(j)) luaL_error(L, "invalid format (width or precision too long)");
    if (j >= n) break;
    if (fmt[j] == '*' && j != i + 1) luaL_error(L, "'%%*' does not take a form");
    ++arg;
    char conv = fmt[j];
    if (!std::strchr("cdiouxXeEfgGqs*", conv) || !conv) luaL_error(L, "invalid option '%%%c' to 'format'", conv);
    if (conv == 'q') {
      // Luau's quoting: only '"', '\\', newline, carriage return and zero
      // bytes are escaped; every other byte stays as it is.
      luaL_checkany(L, arg);
      if (lua_type(L, arg) == LUA_TNUMBER) {
        // a number is quoted as Luau writes it
        push_display_string(L, arg);
        lua_replace(L, arg);
      }
      size_t len = 0;
      const char* str = luaL_checklstring(L, arg, &len);
      std::string quoted = "\"";
      if (len >= kLargeText) {
        // The quoted text is made here, then copied into the state, where
        // the format makes its own copy and the result: weighed against the
        // memory cap before any of it is spent.
        size_t out = len + 2;
        for (size_t k = 0; k < len; ++k) {
          const char ch = str[k];
          out += ch == '"' || ch == '\\' || ch == '\n' || ch == '\r' ? 1 : ch == '\0' ? 3 : 0;
        }
        refuse_past_cap(L, 3 * out, out, "a text");
        quoted.reserve(out);
      }
      // A slice of a megabyte at a time, the budget asked between them.
      for (size_t start = 0; start < len;) {
        if (start != 0) poll_budget(L);
        const size_t end = start + std::min<size_t>(len - start, size_t{1} << 20);
        for (size_t k = start; k < end; ++k) {
          char ch = str[k];
          if (ch == '"' || ch == '\\' || ch == '\n') {
            quoted += '\\';
            quoted += ch;
          } else if (ch == '\r') {
            quoted += "\\r";
          } else if (ch == '\0') {
            quoted += "\\000";
          } else {
            quoted += ch;
          }
        }
        start = end;
      }
      quoted += '"';
      lua_pushlstring(L, quoted.data(), quoted.size());
      lua_replace(L, arg);
      out_fmt += 's';
      i = j;
      continue;
    }
    if (std::strchr("eEfgGcdiouxX", conv)) {
      // the C library's own text, as Luau writes it: floats' halves to even,
      // whole numbers truncated to 64 bits (negative ones as unsigned for
      // %o %u %x %X)
      char spec[16] = "%";
      std::memcpy(spec + 1, fmt + i + 1, j - i - 1);
      size_t at = j - i;
      if (conv != 'c' && !std::strchr("eEfgG", conv)) {
        spec[at++] = 'l';
        spec[at++] = 'l';
      }
      spec[at++] = conv;
      spec[at] = '\0';
      std::int64_t exact = 0;
      if (conv != 'c' && !std::strchr("eEfgG", conv) && to_integer(L, arg, &exact)) {
        // an integer is written from its 64 bits, no number between
        char text[512];
        const int len = conv == 'd' || conv == 'i'
                            ? std::snprintf(text, sizeof text, spec, static_cast<long long>(exact))
                            : std::snprintf(text, sizeof text, spec, static_cast<unsigned long long>(exact));
        lua_pushlstring(L, text, static_cast<size_t>(std::clamp(len, 0, static_cast<int>(sizeof text) - 1)));
        lua_replace(L, arg);
        out_fmt += 's';
        i = j;
        continue;
      }
      const double v = luaL_checknumber(L, arg);
      if (!std::strchr("eEfgG", conv) && v != std::floor(v))
        luaL_argerror(L, arg, "number has no integer representation");
      const long long whole = v > -9223372036854775808.0 && v < 9223372036854775808.0 ? static_cast<long long>(v) : LLONG_MIN;
      char text[512];
      int len = 0;
      if (conv == 'c') {
        len = std::snprintf(text, sizeof text, spec, static_cast<int>(whole));
      } else if (conv == 'd' || conv == 'i') {
        len = std::snprintf(text, sizeof text, spec, whole);
      } else if (!std::strchr("eEfgG", conv)) {
        // past 2^64 (and infinity) the conversion Luau makes gives 0, NaN the top bit
        const unsigned long long u = v < 0                       ? static_cast<unsigned long long>(whole)
                                     : v < 18446744073709551616.0 ? static_cast<unsigned long long>(v)
                                     : v == v                     ? 0ULL
                                                                  : 0x8000000000000000ULL;
        len = std::snprintf(text, sizeof text, spec, u);
      } else {
        len = std::snprintf(text, sizeof text, spec, v);
      }
      lua_pushlstring(L, text, static_cast<size_t>(std::clamp(len, 0, static_cast<int>(sizeof text) - 1)));
      lua_replace(L, arg);
      out_fmt += 's';
      i = j;
      continue;
    }
    out_fmt.append(fmt + i + 1, j - i - 1);
    if (conv == '*') {
      if (arg > top) luaL_argerror(L, arg, "no value");
      push_display_string(L, arg);
      lua_replace(L, arg);
      out_fmt += 's';
    } else {
      out_fmt += conv;
      if (conv == 's' && arg <= top && lua_type(L, arg) != LUA_TSTRING) {
        push_display_string(L, arg);
        lua_replace(L, arg);
      }
    }
    i = j;
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  // Most formats reach the library as they were written: the script's own
  // string then serves, with no second one made of it.
  if (out_fmt.size() != n || std::memcmp(out_fmt.data(), fmt, n) != 0) {
    lua_pushlstring(L, out_fmt.data(), out_fmt.size());
    lua_replace(L, 2);
  }
  lua_call(L, top, 1);
  return 1;
}

// ---- math ----

// math.random with Luau's argument rules; the VM's generator (upvalue 1)
// draws the number.
int m_random(lua_State* L) {
  int n = lua_gettop(L);
  if (n > 2) return luaL_error(L, "wrong number of arguments");
  if (n == 1) {
    double u = std::floor(luaL_checknumber(L, 1));
    luaL_argcheck(L, 1 <= u, 1, "interval is empty");
    lua_settop(L, 0);
    lua_pushnumber(L, u);
  } else if (n == 2) {
    double l = std::floor(luaL_checknumber(L, 1)), u = std::floor(luaL_checknumber(L, 2));
    luaL_argcheck(L, l <= u, 2, "interval is empty");
    luaL_argcheck(L, u - l < 4294967295.0, 2, "interval is too large");
    lua_settop(L, 0);
    lua_pushnumber(L, l);
    lua_pushnumber(L, u);
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, n, 1);
  return 1;
}

int m_clamp(lua_State* L) {
  double x = luaL_checknumber(L, 1), lo = luaL_checknumber(L, 2), hi = luaL_checknumber(L, 3);
  luaL_argcheck(L, lo <= hi, 3, "max must be greater than or equal to min");
  lua_pushnumber(L, x < lo ? lo : (x > hi ? hi : x));
  return 1;
}

int m_sign(lua_State* L) {
  double x = luaL_checknumber(L, 1);
  lua_pushnumber(L, x > 0 ? 1 : (x < 0 ? -1 : 0));
  return 1;
}

// math.ldexp with its exponent read as Luau reads an int (past an int, and
// NaN, the int the conversion gives).
int m_ldexp(lua_State* L) {
  const double x = luaL_checknumber(L, 1);
  const double e = luaL_checknumber(L, 2);
  const int exp = e > -2147483649.0 && e < 2147483648.0 ? static_cast<int>(e) : INT_MIN;
  lua_pushnumber(L, std::ldexp(x, exp));
  return 1;
}

// math.log as Luau computes it: base 2 and 10 exactly, another base as the
// quotient of two natural logarithms.
int m_log(lua_State* L) {
  const double x = luaL_checknumber(L, 1);
  double r = 0;
  if (lua_isnoneornil(L, 2)) {
    r = std::log(x);
  } else {
    const double base = luaL_checknumber(L, 2);
    r = base == 2.0 ? std::log2(x) : base == 10.0 ? std::log10(x) : std::log(x) / std::log(base);
  }
  lua_pushnumber(L, r);
  return 1;
}

int m_round(lua_State* L) {
  lua_pushnumber(L, std::round(luaL_checknumber(L, 1)));  // halves away from zero
  return 1;
}

// ---- debug.info ----

int d_info(lua_State* L) {
  lua_Debug ar;
  // debug.info([thread,] level, options) reads that thread's stack, as
  // debug.info(function, options) reads a function
  lua_State* L1 = L;
  int arg = 1;
  if (lua_type(L, 1) == LUA_TTHREAD) {
    L1 = lua_tothread(L, 1);
    arg = 2;
  }
  const bool by_level = lua_isnumber(L, arg) != 0;
  if (!by_level && (L1 != L || !lua_isfunction(L, arg))) luaL_argerror(L, arg, "function or level expected");
  if (by_level) luaL_argcheck(L, lua_tointeger(L, arg) >= 0, arg, "level can't be negative");
  const char* opts = luaL_checkstring(L, arg + 1);
  for (const char* o = opts; *o; ++o)
    if (std::strchr(o + 1, *o)) luaL_argerror(L, arg + 1, "duplicate option");
  // The function at `level` of L1, pushed on L.
  const auto push_level_function = [L, L1](int level) {
    lua_Debug at;
    if (!lua_checkstack(L1, 1) || !lua_getstack(L1, level, &at) || !lua_getinfo(L1, "f", &at)) {
      lua_pushnil(L);
      return;
    }
    if (L1 != L) lua_xmove(L1, L, 1);
  };
  if (by_level) {
    int level = static_cast<int>(lua_tointeger(L, arg));
    luaL_argcheck(L, level >= 0, arg, "level can't be negative");
    if (!lua_getstack(L1, level, &ar)) return 0;
    lua_getinfo(L1, "Sln", &ar);
    if (L1 != L && level == 0 && ar.currentline < 0 && lua_status(L1) > LUA_YIELD)
      ar.currentline = failed_coroutine_line(L, L1, ar);
  } else {
    lua_pushvalue(L, arg);
    lua_getinfo(L, ">Sln", &ar);
    ar.currentline = -1;
  }
  int pushed = 0;
  for (const char* o = opts; *o; ++o) {
    switch (*o) {
      case 's': {
        std::string s = display_chunk_name(ar.source ? ar.source : "?");
        if (ar.what && std::strcmp(ar.what, "C") == 0) s = "[C]";
        lua_pushlstring(L, s.data(), s.size());
        break;
      }
      case 'l':
        lua_pushnumber(L, ar.currentline >= 0 ? ar.currentline : ar.linedefined);
        break;
      case 'n':
        // a script's function by the name it was declared with, as Luau
        // names it, whoever calls it under whatever name
        // (an anonymous one, a chunk's own function too: "")
        if (ar.what && std::strcmp(ar.what, "C") != 0) {
          if (!push_declared_name(L, ar.short_src, ar.linedefined, ar.lastlinedefined)) {
            // the library's functions written in Lua keep their library name
            int fn = arg;
            if (by_level) {
              push_level_function(static_cast<int>(lua_tointeger(L, arg)));
              fn = lua_gettop(L);
            }
            const bool named = lua_isfunction(L, fn) && push_function_name(L, fn);
            if (by_level) lua_remove(L, named ? -2 : -1);
            if (!named) lua_pushliteral(L, "");
          }
        } else if (ar.name) {
          lua_pushstring(L, ar.name);
        } else if (!lua_isnumber(L, arg) && push_function_name(L, arg)) {
        } else {
          lua_pushnil(L);
        }
        break;
      case 'f':
        if (by_level) {
          push_level_function(static_cast<int>(lua_tointeger(L, arg)));
        } else {
          lua_pushvalue(L, arg);
        }
        break;
      case 'a': {
        // the count of parameters and whether the function takes `...`
        lua_getfield(L, LUA_REGISTRYINDEX, kVmGetinfoKey);
        if (by_level) {
          push_level_function(static_cast<int>(lua_tointeger(L, arg)));
        } else {
          lua_pushvalue(L, arg);
        }
        lua_pushliteral(L, "u");
        lua_call(L, 2, 1);
        lua_getfield(L, -1, "nparams");
        lua_getfield(L, -2, "isvararg");
        lua_remove(L, -3);
        if (!lua_isnumber(L, -2)) {
          lua_pop(L, 2);
          lua_pushnumber(L, 0);
          lua_pushboolean(L, 1);
        }
        ++pushed;
        break;
      }
      default:
        return luaL_argerror(L, arg + 1, "invalid option");
    }
    ++pushed;
  }
  return pushed;
}

// debug.traceback([thread,] [message [, level]]): the call stack's text,
// preceded by the message when there is one. A nil message gives the text
// alone and any other non-string, non-number message is an argument error,
// as in Luau (LuaJIT hands back such a message unchanged).
int d_traceback(lua_State* L) {
  lua_State* L1 = L;
  int arg = 0;
  if (lua_type(L, 1) == LUA_TTHREAD) {
    L1 = lua_tothread(L, 1);
    arg = 1;
  }
  const char* msg = luaL_optstring(L, arg + 1, nullptr);
  int level = luaL_optint(L, arg + 2, L == L1 ? 1 : 0);
  luaL_argcheck(L, level >= 0, arg + 2, "level can't be negative");
  luaL_traceback(L, L1, msg, level);
  // A frame the virtual machine cannot name (a coroutine's first function,
  // one called from a library) is named by the script's own declaration.
  std::size_t n = 0;
  const char* text = lua_tolstring(L, -1, &n);
  const std::string_view tb(text, n), open = " in function <";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = tb.find(open); at != std::string_view::npos; at = tb.find(open, from)) {
    const std::size_t close = tb.find('>', at);
    const std::size_t colon = close == std::string_view::npos ? close : tb.rfind(':', close);
    if (close == std::string_view::npos || colon == std::string_view::npos || colon < at) break;
    const std::string src(tb.substr(at + open.size(), colon - at - open.size()));
    const int line = std::atoi(std::string(tb.substr(colon + 1, close - colon - 1)).c_str());
    out.append(tb.substr(from, at - from));
    if (push_declared_name(L, src.c_str(), line, -1)) {
      out += " in function '";
      out += lua_tostring(L, -1);
      out += '\'';
      lua_pop(L, 1);
    } else {
      out.append(tb.substr(at, close + 1 - at));
    }
    from = close + 1;
  }
  if (from == 0) return 1;
  out.append(tb.substr(from));
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}

// ---- bit32 ----

uint32_t u32(lua_State* L, int i) {
  double d = luaL_checknumber(L, i);
  // Below 2^63 in magnitude the integer conversion truncates exactly, and
  // its low 32 bits are the whole part modulo 2^32.
  if (d > -9223372036854775808.0 && d < 9223372036854775808.0)
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(d)));
  // beyond, as Luau converts (through a 64-bit integer): 0
  return 0;
}

int push_u32(lua_State* L, uint32_t v) {
  lua_pushnumber(L, static_cast<lua_Number>(v));
  return 1;
}

int b_band(lua_State* L) {
  uint32_t r = 0xFFFFFFFFu;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) r &= u32(L, i);
  return push_u32(L, r);
}
int b_bor(lua_State* L) {
  uint32_t r = 0;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) r |= u32(L, i);
  return push_u32(L, r);
}
int b_bxor(lua_State* L) {
  uint32_t r = 0;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) r ^= u32(L, i);
  return push_u32(L, r);
}
int b_btest(lua_State* L) {
  uint32_t r = 0xFFFFFFFFu;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) r &= u32(L, i);
  lua_pushboolean(L, r != 0);
  return 1;
}
int b_bnot(lua_State* L) { return push_u32(L, ~u32(L, 1)); }

uint32_t shift(uint32_t x, long long disp) {  // positive: left
  if (disp <= -32 || disp >= 32) return 0;
  return disp >= 0 ? x << disp : x >> -disp;
}
long long disp_arg(lua_State* L, int i) {
  double d = luaL_checknumber(L, i);
  if (!(d > -1e9 && d < 1e9)) return d < 0 ? -64 : 64;  // also NaN
  return static_cast<long long>(d);
}
int b_lshift(lua_State* L) { return push_u32(L, shift(u32(L, 1), disp_arg(L, 2))); }
int b_rshift(lua_State* L) { return push_u32(L, shift(u32(L, 1), -disp_arg(L, 2))); }
int b_arshift(lua_State* L) {
  uint32_t x = u32(L, 1);
  long long d = disp_arg(L, 2);
  if (d < 0 || !(x & 0x80000000u)) return push_u32(L, shift(x, -d));
  if (d >= 32) return push_u32(L, 0xFFFFFFFFu);
  return push_u32(L, static_cast<uint32_t>(static_cast<int32_t>(x) >> d));
}
uint32_t rotate(uint32_t x, long long d) {
  d &= 31;
  return d == 0 ? x : (x << d) | (x >> (32 - d));
}
int b_lrotate(lua_State* L) { return push_u32(L, rotate(u32(L, 1), disp_arg(L, 2))); }
int b_rrotate(lua_State* L) { return push_u32(L, rotate(u32(L, 1), -disp_arg(L, 2))); }

// A field and a width as Luau reads them: truncated to ints, anything outside
// an int (or NaN) the int the conversion gives.
int field_int(double d) { return d > -2147483649.0 && d < 2147483648.0 ? static_cast<int>(d) : INT_MIN; }
void field_args(lua_State* L, int fi, int* f, int* w) {
  const int fv = field_int(luaL_checknumber(L, fi));
  const int wv = field_int(luaL_optnumber(L, fi + 1, 1));
  luaL_argcheck(L, fv >= 0, fi, "field cannot be negative");
  luaL_argcheck(L, wv > 0, fi + 1, "width must be positive");
  if (static_cast<long long>(fv) + wv > 32) luaL_error(L, "trying to access non-existent bits");
  *f = fv;
  *w = wv;
}
uint32_t mask(int w) { return w >= 32 ? 0xFFFFFFFFu : ((1u << w) - 1u); }
int b_extract(lua_State* L) {
  uint32_t n = u32(L, 1);
  int f, w;
  field_args(L, 2, &f, &w);
  return push_u32(L, (n >> f) & mask(w));
}
int b_replace(lua_State* L) {
  uint32_t n = u32(L, 1), v = u32(L, 2);
  int f, w;
  field_args(L, 3, &f, &w);
  uint32_t m = mask(w);
  return push_u32(L, (n & ~(m << f)) | ((v & m) << f));
}
int b_countlz(lua_State* L) {
  uint32_t x = u32(L, 1);
  return push_u32(L, x == 0 ? 32 : static_cast<uint32_t>(__builtin_clz(x)));
}
int b_countrz(lua_State* L) {
  uint32_t x = u32(L, 1);
  return push_u32(L, x == 0 ? 32 : static_cast<uint32_t>(__builtin_ctz(x)));
}
int b_byteswap(lua_State* L) { return push_u32(L, __builtin_bswap32(u32(L, 1))); }

// ---- utf8 ----

// Decodes one sequence at s[i]; returns its length or 0 when invalid.
int utf8_decode(const unsigned char* s, size_t n, size_t i, uint32_t* cp) {
  unsigned c = s[i];
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || c > 0xF4 || i + static_cast<size_t>(len) > n) return 0;
  uint32_t v = c & (0x7Fu >> len);
  for (int k = 1; k < len; ++k) {
    unsigned cc = s[i + static_cast<size_t>(k)];
    if ((cc & 0xC0) != 0x80) return 0;
    v = (v << 6) | (cc & 0x3F);
  }
  static const uint32_t min_for[] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < min_for[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

// A position as Luau's utf8 functions read it: a 32-bit integer, where a
// value outside that range (NaN too) reads as the most negative one.
long long utf8_int(lua_Number d) {
  if (d >= -2147483648.0 && d < 2147483648.0) return static_cast<long long>(d);
  return -2147483648LL;
}

size_t pos_arg(lua_State* L, int i, lua_Number def, size_t len) {
  long long p = utf8_int(luaL_optnumber(L, i, def));
  if (p >= 0) return static_cast<size_t>(p);
  if (-p > static_cast<long long>(len)) return 0;
  return len - static_cast<size_t>(-p) + 1;
}

int u_len(lua_State* L) {
  size_t n = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(luaL_checklstring(L, 1, &n));
  size_t i = pos_arg(L, 2, 1, n);
  size_t j = pos_arg(L, 3, -1, n);
  luaL_argcheck(L, i >= 1 && i <= n + 1, 2, "initial position out of string");
  luaL_argcheck(L, j <= n, 3, "final position out of string");
  size_t count = 0;
  size_t p = i - 1;
  while (p < j) {
    uint32_t cp;
    int l = utf8_decode(s, n, p, &cp);
    if (l == 0) {
      lua_pushnil(L);
      lua_pushnumber(L, static_cast<lua_Number>(p + 1));
      return 2;
    }
    p += static_cast<size_t>(l);
    if ((++count & 0xFFFF) == 0) poll_budget(L);
  }
  lua_pushnumber(L, static_cast<lua_Number>(count));
  return 1;
}

int u_char(lua_State* L) {
  int n = lua_gettop(L);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; ++i) {
    lua_Number v = luaL_checknumber(L, i);
    luaL_argcheck(L, v >= 0 && v <= 0x10FFFF, i, "value out of range");
    uint32_t cp = static_cast<uint32_t>(v);
    char buf[4];
    int len;
    if (cp < 0x80) {
      buf[0] = static_cast<char>(cp);
      len = 1;
    } else if (cp < 0x800) {
      buf[0] = static_cast<char>(0xC0 | (cp >> 6));
      buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      buf[0] = static_cast<char>(0xE0 | (cp >> 12));
      buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 3;
    } else {
      buf[0] = static_cast<char>(0xF0 | (cp >> 18));
      buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 4;
    }
    luaL_addlstring(&b, buf, static_cast<size_t>(len));
  }
  luaL_pushresult(&b);
  return 1;
}

int u_codepoint(lua_State* L) {
  size_t n = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(luaL_checklstring(L, 1, &n));
  size_t i = pos_arg(L, 2, 1, n);
  size_t j = pos_arg(L, 3, static_cast<lua_Number>(i), n);
  luaL_argcheck(L, i >= 1, 2, "out of range");
  luaL_argcheck(L, j <= n, 3, "out of range");
  int count = 0;
  size_t p = i - 1;
  while (p < j) {
    uint32_t cp;
    int l = utf8_decode(s, n, p, &cp);
    if (l == 0) return luaL_error(L, "invalid UTF-8 code");
    lua_pushnumber(L, cp);
    ++count;
    p += static_cast<size_t>(l);
  }
  return count;
}

int u_codes_step(lua_State* L) {
  size_t n = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(luaL_checklstring(L, 1, &n));
  // The control value is read leniently, as a number or 0: any position at
  // or before the start begins the walk, one past the end ends it.
  long long pi = to_int(lua_tonumber(L, 2));
  if (pi > static_cast<long long>(n)) return 0;
  size_t p = pi < 0 ? 0 : static_cast<size_t>(pi);
  if (p > 0) {
    uint32_t cp;
    int l = utf8_decode(s, n, p - 1, &cp);
    p = p - 1 + static_cast<size_t>(l == 0 ? 1 : l);
  }
  if (p >= n) return 0;
  uint32_t cp;
  if (utf8_decode(s, n, p, &cp) == 0) return luaL_error(L, "invalid UTF-8 code");
  lua_pushnumber(L, static_cast<lua_Number>(p + 1));
  lua_pushnumber(L, cp);
  return 2;
}

int u_codes(lua_State* L) {
  luaL_checkstring(L, 1);
  lua_pushcfunction(L, u_codes_step);
  lua_pushvalue(L, 1);
  lua_pushnumber(L, 0);
  return 3;
}

int u_offset(lua_State* L) {
  size_t len = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(luaL_checklstring(L, 1, &len));
  long long n = utf8_int(luaL_checknumber(L, 2));
  long long i = utf8_int(luaL_optnumber(L, 3, n >= 0 ? 1 : static_cast<lua_Number>(len) + 1));
  if (i < 0) i = -i > static_cast<long long>(len) ? 0 : static_cast<long long>(len) + i + 1;
  luaL_argcheck(L, i >= 1 && i <= static_cast<long long>(len) + 1, 3, "position out of range");
  long long p = i - 1;
  auto cont = [&](long long q) { return q < static_cast<long long>(len) && (s[q] & 0xC0) == 0x80; };
  if (n == 0) {
    while (p > 0 && cont(p)) --p;
  } else {
    if (cont(p)) return luaL_error(L, "initial position is a continuation byte");
    if (n < 0) {
      while (n < 0 && p > 0) {
        do --p;
        while (p > 0 && cont(p));
        if ((++n & 0xFFFF) == 0) poll_budget(L);
      }
    } else {
      --n;
      while (n > 0 && p < static_cast<long long>(len)) {
        do ++p;
        while (cont(p));
        if ((--n & 0xFFFF) == 0) poll_budget(L);
      }
    }
  }
  if (n == 0) {
    lua_pushnumber(L, static_cast<lua_Number>(p + 1));
    return 1;
  }
  lua_pushnil(L);
  return 1;
}

// math.min and math.max keep their first argument unless a later one is
// strictly smaller (larger): a NaN first argument gives NaN, a NaN later one
// is passed over.
int m_min(lua_State* L) {
  int n = lua_gettop(L);
  lua_Number r = luaL_checknumber(L, 1);
  for (int i = 2; i <= n; ++i) {
    lua_Number d = luaL_checknumber(L, i);
    if (d < r) r = d;
  }
  lua_pushnumber(L, r);
  return 1;
}

int m_max(lua_State* L) {
  int n = lua_gettop(L);
  lua_Number r = luaL_checknumber(L, 1);
  for (int i = 2; i <= n; ++i) {
    lua_Number d = luaL_checknumber(L, i);
    if (d > r) r = d;
  }
  lua_pushnumber(L, r);
  return 1;
}

// math.noise: Perlin's improved gradient noise in single precision, with
// his reference permutation (wrapping at 256) and the sixteen gradients of
// his reference implementation, so a script's terrain comes out as in Luau.
constexpr unsigned char kNoisePerm[257] = {
    151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225,
    140, 36, 103, 30, 69, 142, 8, 99, 37, 240, 21, 10, 23, 190, 6, 148,
    247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32,
    57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175,
    74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122,
    60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54,
    65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169,
    200, 196, 135, 130, 116, 188, 159, 86, 164, 100, 109, 198, 173, 186, 3, 64,
    52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212,
    207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213,
    119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9,
    129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104,
    218, 246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241,
    81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199, 106, 157,
    184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93,
    222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180,
    151};

constexpr float kNoiseGrad[16][3] = {{1, 1, 0},  {-1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                                     {1, 0, -1}, {-1, 0, -1}, {0, 1, 1}, {0, -1, 1},  {0, 1, -1}, {0, -1, -1},
                                     {1, 1, 0},  {0, -1, 1}, {-1, 1, 0}, {0, -1, -1}};

float noise_fade(float t) { return t * t * t * (t * (t * 6 - 15) + 10); }
float noise_lerp(float t, float a, float b) { return a + t * (b - a); }
float noise_grad(int hash, float x, float y, float z) {
  const float* g = kNoiseGrad[hash & 15];
  return g[0] * x + g[1] * y + g[2] * z;
}

// Lattice coordinates are taken modulo 256 from the floored value, so no
// input (NaN and infinities included) reads outside the table.
int noise_cell(float floored) {
  if (!(floored >= -2147483648.0f && floored < 2147483648.0f)) return 0;
  return static_cast<int>(static_cast<long long>(floored) & 255);
}

float noise3(float x, float y, float z) {
  float xf0 = std::floor(x), yf0 = std::floor(y), zf0 = std::floor(z);
  int xi = noise_cell(xf0), yi = noise_cell(yf0), zi = noise_cell(zf0);
  float xf = x - xf0, yf = y - yf0, zf = z - zf0;
  float u = noise_fade(xf), v = noise_fade(yf), w = noise_fade(zf);
  const unsigned char* p = kNoisePerm;
  int a = (p[xi] + yi) & 255, aa = (p[a] + zi) & 255, ab = (p[a + 1] + zi) & 255;
  int b = (p[xi + 1] + yi) & 255, ba = (p[b] + zi) & 255, bb = (p[b + 1] + zi) & 255;
  float la = noise_lerp(u, noise_grad(p[aa], xf, yf, zf), noise_grad(p[ba], xf - 1, yf, zf));
  float lb = noise_lerp(u, noise_grad(p[ab], xf, yf - 1, zf), noise_grad(p[bb], xf - 1, yf - 1, zf));
  float la1 = noise_lerp(u, noise_grad(p[aa + 1], xf, yf, zf - 1), noise_grad(p[ba + 1], xf - 1, yf, zf - 1));
  float lb1 = noise_lerp(u, noise_grad(p[ab + 1], xf, yf - 1, zf - 1), noise_grad(p[bb + 1], xf - 1, yf - 1, zf - 1));
  return noise_lerp(w, noise_lerp(v, la, lb), noise_lerp(v, la1, lb1));
}

int m_noise(lua_State* L) {
  double x = luaL_checknumber(L, 1);
  double y = luaL_optnumber(L, 2, 0);
  double z = luaL_optnumber(L, 3, 0);
  lua_pushnumber(L, static_cast<double>(noise3(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z))));
  return 1;
}

int m_map(lua_State* L) {
  double x = luaL_checknumber(L, 1), inmin = luaL_checknumber(L, 2), inmax = luaL_checknumber(L, 3);
  double outmin = luaL_checknumber(L, 4), outmax = luaL_checknumber(L, 5);
  lua_pushnumber(L, outmin + (x - inmin) * (outmax - outmin) / (inmax - inmin));
  return 1;
}

// Exact at both ends: t == 1 gives b itself.
int m_lerp(lua_State* L) {
  double a = luaL_checknumber(L, 1), b = luaL_checknumber(L, 2), t = luaL_checknumber(L, 3);
  lua_pushnumber(L, t == 1.0 ? b : a + (b - a) * t);
  return 1;
}

int m_isnan(lua_State* L) {
  lua_pushboolean(L, std::isnan(luaL_checknumber(L, 1)));
  return 1;
}

int m_isinf(lua_State* L) {
  lua_pushboolean(L, std::isinf(luaL_checknumber(L, 1)));
  return 1;
}

int m_isfinite(lua_State* L) {
  lua_pushboolean(L, std::isfinite(luaL_checknumber(L, 1)));
  return 1;
}

void set_funcs(lua_State* L, const luaL_Reg* r) {
  for (; r->name; ++r) {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, -2, r->name);
  }
}

}  // namespace

void open_string_extras(lua_State* L) {
  lua_getglobal(L, "string");
  lua_pushcfunction(L, s_split);
  lua_setfield(L, -2, "split");
  lua_getfield(L, -1, "rep");
  if (ctx_of(L)->compiler) {
    lua_pushvalue(L, -1);
    lua_pushcclosure(L, s_rep_checked, 1);
    lua_insert(L, -2);
    lua_getfield(L, LUA_REGISTRYINDEX, kTypeKey);
    push_compiled_shortcut(L, kRepShortcut, "=[rep]", 3);
  } else {
    lua_pushcclosure(L, s_rep_checked, 1);
  }
  lua_setfield(L, -2, "rep");
  lua_getfield(L, -1, "format");
  lua_pushcclosure(L, s_format, 1);
  lua_setfield(L, -2, "format");
  lua_pop(L, 1);
}

void open_math_extras(lua_State* L) {
  lua_getglobal(L, "math");
  lua_getfield(L, -1, "ceil");
  lua_getfield(L, LUA_REGISTRYINDEX, kTypeKey);
  lua_pushnumber(L, -0.0);
  push_compiled_shortcut(L, kCeilShortcut, "=[ceil]", 3);
  lua_setfield(L, -2, "ceil");
  static const luaL_Reg fns[] = {{"clamp", m_clamp}, {"sign", m_sign}, {"round", m_round}, {"ldexp", m_ldexp}, {"log", m_log},
                                 {"min", m_min},     {"max", m_max},   {"noise", m_noise},
                                 {"map", m_map},     {"lerp", m_lerp}, {"isnan", m_isnan},
                                 {"isinf", m_isinf}, {"isfinite", m_isfinite}, {nullptr, nullptr}};
  set_funcs(L, fns);
  static const struct {
    const char* name;
    double value;
  } constants[] = {{"nan", std::numeric_limits<double>::quiet_NaN()},
                   {"e", 2.71828182845904523536},
                   {"phi", 1.61803398874989484820},
                   {"sqrt2", 1.41421356237309504880},
                   {"tau", 6.28318530717958647692}};
  for (const auto& c : constants) {
    lua_pushnumber(L, c.value);
    lua_setfield(L, -2, c.name);
  }
  lua_getfield(L, -1, "random");
  lua_pushcclosure(L, m_random, 1);
  lua_setfield(L, -2, "random");
  for (const char* gone : {"mod"}) {
    lua_pushnil(L);
    lua_setfield(L, -2, gone);
  }
  lua_pop(L, 1);
  lua_getglobal(L, "debug");
  lua_pushcfunction(L, d_info);
  lua_setfield(L, -2, "info");
  lua_pushcfunction(L, d_traceback);
  lua_setfield(L, -2, "traceback");
  lua_pop(L, 1);
}

namespace {

// assert: a failure names the script's line; a message that is neither a
// string nor a number is raised as it is.
int l_assert(lua_State* L) {
  if (lua_gettop(L) == 0) return luaL_error(L, "missing argument #1");
  if (lua_toboolean(L, 1)) return lua_gettop(L);
  if (lua_isnoneornil(L, 2)) return luaL_error(L, "assertion failed!");
  if (lua_type(L, 2) == LUA_TSTRING || lua_type(L, 2) == LUA_TNUMBER) return luaL_error(L, "%s", lua_tostring(L, 2));
  lua_settop(L, 2);
  return lua_error(L);
}

// os.date answers nil for a local time before the epoch, as Luau does on
// every platform.
int os_date(lua_State* L) {
  const char* fmt = luaL_optstring(L, 1, "%c");
  if (fmt[0] != '!' && lua_gettop(L) >= 2 && !lua_isnil(L, 2) && luaL_checknumber(L, 2) < 0) {
    lua_pushnil(L);
    return 1;
  }
  // Only the conversions every platform's strftime knows are accepted; a
  // lone '%' at the end stays as it is.
  const char* spec = fmt[0] == '!' ? fmt + 1 : fmt;
  if (std::strcmp(spec, "*t") != 0) {
    for (const char* p = spec; *p; ++p) {
      if (*p != '%' || p[1] == '\0') continue;
      if (std::strchr("aAbBcdHIjmMpSUwWxXyYzZ%", p[1]) == nullptr) luaL_argerror(L, 1, "invalid conversion specifier");
      ++p;
    }
  }
  int n = lua_gettop(L);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, n, 1);
  return 1;
}

}  // namespace

void open_base_checks(lua_State* L) {
  lua_pushcfunction(L, l_assert);
  lua_setglobal(L, "assert");
  lua_getglobal(L, "os");
  lua_getfield(L, -1, "date");
  lua_pushcclosure(L, os_date, 1);
  lua_setfield(L, -2, "date");
  lua_pop(L, 1);
}

void open_bit32(lua_State* L) {
  static const luaL_Reg fns[] = {{"band", b_band},         {"bor", b_bor},         {"bxor", b_bxor},
                                 {"btest", b_btest},       {"bnot", b_bnot},       {"lshift", b_lshift},
                                 {"rshift", b_rshift},     {"arshift", b_arshift}, {"lrotate", b_lrotate},
                                 {"rrotate", b_rrotate},   {"extract", b_extract}, {"replace", b_replace},
                                 {"countlz", b_countlz},   {"countrz", b_countrz}, {"byteswap", b_byteswap},
                                 {nullptr, nullptr}};
  lua_newtable(L);
  set_funcs(L, fns);
  lua_setglobal(L, "bit32");
}

void open_utf8(lua_State* L) {
  static const luaL_Reg fns[] = {{"len", u_len},     {"char", u_char},     {"codepoint", u_codepoint},
                                 {"codes", u_codes}, {"offset", u_offset}, {nullptr, nullptr}};
  lua_newtable(L);
  set_funcs(L, fns);
  lua_pushlstring(L, "[\0-\x7F\xC2-\xF4][\x80-\xBF]*", 14);
  lua_setfield(L, -2, "charpattern");
  lua_setglobal(L, "utf8");
}

}  // namespace vx_luau
