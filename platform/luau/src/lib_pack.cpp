// string.pack, string.unpack and string.packsize: binary records with Lua 5.3
// format strings (< > = endianness, b B h H i[n] I[n] l L j J T integers,
// f d n floats, c<n> fixed, s[n] length-prefixed and z zero-terminated
// strings, x padding, ![n] maximum alignment and X<op> alignment to op's
// size), with Luau's sizes and messages.
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime.hpp"
#include "vx_luau/state.hpp"

namespace vx_luau {

namespace {

// Luau's option sizes: 'j', 'J' and 'T' are 4 bytes, 's' prefixes 4, '!'
// alone is 8; integers take 1 to 16 bytes and a fixed size at most 2^30.
constexpr int kPackMaxInt = 16;
// The alignment a bare '!' sets, not a cap: an explicit '!16' passes, since the number is checked
// against kPackMaxInt.
constexpr int kPackMaxAlign = 8;
constexpr int kPackMaxSize = 1 << 30;

// Pad, Align and Nop take no argument in s_pack and yield no result in s_unpack; every other kind
// stands for one value. Char, Str and Zstr are kept apart because their lengths come from the
// format, from a prefix in the data and from a terminator.
enum class K { Int, Uint, Float, Char, Str, Zstr, Pad, Align, Nop };

// Cursor over the format plus the settings in force. It is passed by reference, so '<', '>' and
// '!' hold for every later option until changed: "<i2>i2" writes its first integer little-endian
// and its second big-endian. The pointers borrow the Lua string in argument 1, which must stay on
// the stack while this is in use.
struct Fmt {
  const char* p;
  const char* end;
  bool little = true;
  // At 1 every alignment is clamped to 1, so nothing is padded until the format has a '!'.
  int maxalign = 1;
};

// Bounded by `end` and not by a NUL, because a Lua string may hold zeros.
bool pack_digit(const Fmt& f) { return f.p < f.end && *f.p >= '0' && *f.p <= '9'; }

// Reads the decimal number at the cursor, or returns `def` and consumes nothing when there is
// none. The loop stops before another digit could overflow an int: "3000000000" stops at 300000000
// with a digit left over, and that leftover digit is what raises the error.
int pack_num(lua_State* L, Fmt& f, int def) {
  if (!pack_digit(f)) return def;
  int a = 0;
  do a = a * 10 + (*f.p++ - '0');
  while (pack_digit(f) && a <= (INT32_MAX - 9) / 10);
  if (a > kPackMaxSize || pack_digit(f)) luaL_error(L, "size specifier is too large");
  return a;
}

// For sizes that end up in pack_int or unpack_int, or in an alignment: the range 1 to 16 is what
// keeps pack_int inside its fixed buffer.
int pack_num_limit(lua_State* L, Fmt& f, int def) {
  int sz = pack_num(L, f, def);
  if (sz > kPackMaxInt || sz <= 0) luaL_error(L, "integral size (%d) out of limits [1,%d]", sz, kPackMaxInt);
  return sz;
}

// One option (or a setting, K::Nop) and its size.
K pack_option(lua_State* L, Fmt& f, int* size) {
  // Reads without a bounds check, so callers must make sure that the cursor is before `end`.
  char c = *f.p++;
  *size = 0;
  switch (c) {
    case 'b': *size = 1; return K::Int;
    case 'B': *size = 1; return K::Uint;
    case 'h': *size = 2; return K::Int;
    case 'H': *size = 2; return K::Uint;
    case 'l': *size = 8; return K::Int;
    case 'L': *size = 8; return K::Uint;
    case 'j': *size = 4; return K::Int;
    case 'J': case 'T': *size = 4; return K::Uint;
    case 'f': *size = 4; return K::Float;
    case 'd': case 'n': *size = 8; return K::Float;
    case 'i': *size = pack_num_limit(L, f, 4); return K::Int;
    case 'I': *size = pack_num_limit(L, f, 4); return K::Uint;
    case 's': *size = pack_num_limit(L, f, 4); return K::Str;
    case 'c':
      *size = pack_num(L, f, -1);
      // -1 can only be the default, as digits never give a negative number; "c0" is therefore a
      // valid, empty field.
      if (*size == -1) luaL_error(L, "missing size for format option 'c'");
      return K::Char;
    case 'z': return K::Zstr;
    case 'x': *size = 1; return K::Pad;
    case 'X': return K::Align;
    case ' ': break;
    case '<': case '=': f.little = true; break;  // x86_64 and ARM64 are little-endian
    case '>': f.little = false; break;
    case '!': f.maxalign = pack_num_limit(L, f, kPackMaxAlign); break;
    default: luaL_error(L, "invalid format option '%c'", c);
  }
  return K::Nop;
}

// The next option with the padding that aligns it at `total`.
K pack_details(lua_State* L, Fmt& f, size_t total, int* size, int* ntoalign) {
  // `total` is the offset from the start of the record when packing, but from the start of the
  // data string when unpacking. For 'X' the size stays 0, so only padding comes of it.
  K opt = pack_option(L, f, size);
  int align = *size;
  if (opt == K::Align) {
    // 'X' aligns as the option after it would, which is otherwise ignored
    if (f.p >= f.end || pack_option(L, f, &align) == K::Char || align == 0)
      luaL_argerror(L, 1, "invalid next option for option 'X'");
  }
  if (align <= 1 || opt == K::Char) {
    *ntoalign = 0;
  } else {
    // The clamp comes before the power-of-two test, so "i3" is fine by default and under "!2", and
    // fails only under a larger maximum such as "!4". The padding then brings `total` to the next
    // multiple: at 5 with alignment 4 it is (4 - 1) & 3 = 3, and at 8 it is 0.
    if (align > f.maxalign) align = f.maxalign;
    if ((align & (align - 1)) != 0) luaL_argerror(L, 1, "format asks for alignment not power of 2");
    *ntoalign = (align - static_cast<int>(total & static_cast<size_t>(align - 1))) & (align - 1);
  }
  return opt;
}

// A number as the VM's integer conversion truncates it; beyond the 64-bit
// range (and NaN) it is the smallest integer, as the hardware conversion gives.
long long pack_trunc(lua_Number d) {
  // The range test is negated so that NaN, which fails every comparison, lands here too. The upper
  // bound is exclusive because 2^63 is a double but does not fit in a long long.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<long long>(d);
}

// Takes bytes from the least significant up and places them by byte order: 0x0102 in two bytes is
// 02 01 little-endian and 01 02 big-endian. From the ninth byte on it writes the fill, as shifting
// a 64-bit value by 64 or more is undefined.
void pack_int(std::string& out, unsigned long long v, bool little, int size, bool neg) {
  char b[kPackMaxInt];
  for (int i = 0; i < size; ++i) {
    unsigned char byte = i < 8 ? static_cast<unsigned char>(v >> (8 * i)) : (neg ? 0xFF : 0);
    b[little ? i : size - 1 - i] = static_cast<char>(byte);
  }
  out.append(b, static_cast<size_t>(size));
}

// Bytes beyond the eighth must only extend the sign.
long long unpack_int(lua_State* L, const unsigned char* p, bool little, int size, bool is_signed) {
  unsigned long long res = 0;
  int limit = size <= 8 ? size : 8;
  for (int i = limit - 1; i >= 0; --i) {
    res <<= 8;
    res |= p[little ? i : size - 1 - i];
  }
  if (size < 8) {
    if (is_signed) {
      unsigned long long mask = 1ULL << (size * 8 - 1);
      // Sign extension without a branch: for one byte 0xFF the mask is 0x80, 0xFF ^ 0x80 is 0x7F,
      // and taking 0x80 away gives -1. A byte of 0x7F comes back as 127.
      res = (res ^ mask) - mask;
    }
  } else if (size > 8) {
    unsigned char fill = (!is_signed || static_cast<long long>(res) >= 0) ? 0 : 0xFF;
    for (int i = limit; i < size; ++i)
      if (p[little ? i : size - 1 - i] != fill) luaL_error(L, "%d-byte integer does not fit into Lua Integer", size);
  }
  return static_cast<long long>(res);
}

int s_pack(lua_State* L) {
  size_t n = 0;
  const char* fmt = luaL_checklstring(L, 1, &n);
  Fmt f{fmt, fmt + n};
  std::string out;
  // The record is built here and then copied into the state: twice its
  // length, neither of which the memory interrupt sees until it is made.
  const auto grow = [&](size_t more) {
    if (out.size() + more >= kLargeText) refuse_past_cap(L, 2 * (out.size() + more), out.size() + more, "a record");
  };
  // Slot 1 is the format. Each round steps to the next argument first, and the cases that use none
  // step back.
  int arg = 1;
  const StateCtx* c = ctx_of(L);
  while (f.p < f.end) {
    poll_budget(L, c);  // a format may hold millions of items
    int size = 0, ntoalign = 0;
    K opt = pack_details(L, f, out.size(), &size, &ntoalign);
    grow(static_cast<size_t>(ntoalign) + static_cast<size_t>(size));
    out.append(static_cast<size_t>(ntoalign), '\0');
    ++arg;
    switch (opt) {
      case K::Int: {
        long long v = pack_trunc(luaL_checknumber(L, arg));
        // From 8 bytes up every long long fits, and the shift for the limit would itself overflow.
        // For 'b' the limit is 128, so -128 to 127 pass.
        if (size < 8) {
          long long lim = 1LL << (size * 8 - 1);
          luaL_argcheck(L, -lim <= v && v < lim, arg, "integer overflow");
        }
        pack_int(out, static_cast<unsigned long long>(v), f.little, size, v < 0);
        break;
      }
      case K::Uint: {
        long long v = pack_trunc(luaL_checknumber(L, arg));
        // The cast turns a negative value into a huge one, so -1 fails this test for every size
        // below 8. From 8 bytes up it is stored as its 64-bit two's complement, with zeros above.
        if (size < 8)
          luaL_argcheck(L, static_cast<unsigned long long>(v) < (1ULL << (size * 8)), arg, "unsigned overflow");
        pack_int(out, static_cast<unsigned long long>(v), f.little, size, false);
        break;
      }
      case K::Float: {
        lua_Number d = luaL_checknumber(L, arg);
        unsigned long long bits = 0;
        if (size == 4) {
          float v = static_cast<float>(d);
          uint32_t b32;
          std::memcpy(&b32, &v, 4);
          bits = b32;
        } else {
          std::memcpy(&bits, &d, 8);
        }
        // Floats go out as their bit pattern through pack_int, which gives them the same byte
        // order handling as integers.
        pack_int(out, bits, f.little, size, false);
        break;
      }
      case K::Char: {
        size_t len = 0;
        const char* s = luaL_checklstring(L, arg, &len);
        luaL_argcheck(L, len <= static_cast<size_t>(size), arg, "string longer than given size");
        out.append(s, len);
        out.append(static_cast<size_t>(size) - len, '\0');
        break;
      }
      case K::Str: {
        size_t len = 0;
        const char* s = luaL_checklstring(L, arg, &len);
        // The size test comes first so that the shift stays below 64. With "s1" the longest string
        // is 255 bytes.
        luaL_argcheck(L, size >= 8 || len < (1ULL << (size * 8)), arg, "string length does not fit in given size");
        grow(len);
        pack_int(out, len, f.little, size, false);
        out.append(s, len);
        break;
      }
      case K::Zstr: {
        size_t len = 0;
        const char* s = luaL_checklstring(L, arg, &len);
        // s_unpack ends a 'z' field at its first zero, so a string with one inside would not read
        // back whole.
        luaL_argcheck(L, std::strlen(s) == len, arg, "string contains zeros");
        grow(len + 1);
        out.append(s, len);
        out += '\0';
        break;
      }
      case K::Pad:
        out += '\0';
        --arg;
        break;
      case K::Align:
      case K::Nop:
        --arg;
        break;
    }
  }
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}

int s_packsize(lua_State* L) {
  size_t n = 0;
  const char* fmt = luaL_checklstring(L, 1, &n);
  Fmt f{fmt, fmt + n};
  long long total = 0;
  const StateCtx* c = ctx_of(L);
  while (f.p < f.end) {
    poll_budget(L, c);
    int size = 0, ntoalign = 0;
    K opt = pack_details(L, f, static_cast<size_t>(total), &size, &ntoalign);
    luaL_argcheck(L, opt != K::Str && opt != K::Zstr, 1, "variable-length format");
    // Widened before adding. The check below subtracts `used` from the limit, which keeps `total`
    // between 0 and 2^30. For "!4bi4", 'b' adds 1, then 'i4' adds 4 and 3 of padding, giving 8.
    long long used = static_cast<long long>(size) + ntoalign;
    luaL_argcheck(L, total <= kPackMaxSize - used, 1, "format result too large");
    total += used;
  }
  lua_pushnumber(L, static_cast<lua_Number>(total));
  return 1;
}

int s_unpack(lua_State* L) {
  size_t n = 0, len = 0;
  const char* fmt = luaL_checklstring(L, 1, &n);
  const auto* data = reinterpret_cast<const unsigned char*>(luaL_checklstring(L, 2, &len));
  long long init = to_int(luaL_optnumber(L, 3, 1));
  // With 5 bytes of data, -1 becomes 5 and so offset 4. Zero, or a negative position before the
  // start, reads from offset 0, and a position just past the end is allowed.
  if (init < 0) init += static_cast<long long>(len) + 1;
  long long start = init < 1 ? 0 : init - 1;
  luaL_argcheck(L, start <= static_cast<long long>(len), 3, "initial position out of string");
  size_t pos = static_cast<size_t>(start);
  Fmt f{fmt, fmt + n};
  int count = 0;
  const StateCtx* c = ctx_of(L);
  while (f.p < f.end) {
    poll_budget(L, c);
    int size = 0, ntoalign = 0;
    K opt = pack_details(L, f, pos, &size, &ntoalign);
    // Every step keeps `pos` at or below `len`, so this unsigned subtraction cannot wrap. The
    // later cases rely on the fixed part being present.
    luaL_argcheck(L, static_cast<size_t>(ntoalign) + static_cast<size_t>(size) <= len - pos, 2,
                  "data string too short");
    pos += static_cast<size_t>(ntoalign);
    // Room for this value and for the final position pushed after the loop.
    luaL_checkstack(L, 2, "too many results");
    ++count;
    switch (opt) {
      case K::Int:
        lua_pushnumber(L, static_cast<lua_Number>(unpack_int(L, data + pos, f.little, size, true)));
        break;
      case K::Uint:
        // Back to unsigned before the conversion to a double, or an 'I8' with its top bit set
        // would come out negative.
        lua_pushnumber(L, static_cast<lua_Number>(
                              static_cast<unsigned long long>(unpack_int(L, data + pos, f.little, size, false))));
        break;
      case K::Float: {
        unsigned long long bits = static_cast<unsigned long long>(unpack_int(L, data + pos, f.little, size, false));
        if (size == 4) {
          uint32_t b32 = static_cast<uint32_t>(bits);
          float v;
          std::memcpy(&v, &b32, 4);
          lua_pushnumber(L, static_cast<double>(v));
        } else {
          double v;
          std::memcpy(&v, &bits, 8);
          lua_pushnumber(L, v);
        }
        break;
      }
      case K::Char:
        lua_pushlstring(L, reinterpret_cast<const char*>(data + pos), static_cast<size_t>(size));
        break;
      case K::Str: {
        auto l = static_cast<unsigned long long>(unpack_int(L, data + pos, f.little, size, false));
        // The prefix comes from the data, so it is compared with what is left after it; adding it
        // to `pos` first could wrap. Only the string's length is added here, and the prefix's size
        // is added after the switch.
        luaL_argcheck(L, l <= len - pos - static_cast<size_t>(size), 2, "data string too short");
        lua_pushlstring(L, reinterpret_cast<const char*>(data + pos + size), static_cast<size_t>(l));
        pos += static_cast<size_t>(l);
        break;
      }
      case K::Zstr: {
        const void* z = std::memchr(data + pos, 0, len - pos);
        luaL_argcheck(L, z != nullptr, 2, "unfinished string for format 'z'");
        size_t l = static_cast<size_t>(static_cast<const unsigned char*>(z) - (data + pos));
        lua_pushlstring(L, reinterpret_cast<const char*>(data + pos), l);
        // Steps over the terminator as well; `size` is 0 for this kind, so the common step below
        // adds nothing.
        pos += l + 1;
        break;
      }
      case K::Pad:
      case K::Align:
      case K::Nop:
        --count;
        break;
    }
    pos += static_cast<size_t>(size);
  }
  // The 1-based position after the last byte read, which can be passed as the third argument of a
  // next call: "i4" on four bytes returns the integer and 5.
  lua_pushnumber(L, static_cast<double>(pos + 1));
  return count + 1;
}

}  // namespace

void open_string_pack(lua_State* L) {
  // The `string` table must already exist. Each lua_setfield pops its function, which leaves the
  // table on top for the next one, and the final pop restores the stack.
  lua_getglobal(L, "string");
  lua_pushcfunction(L, s_pack);
  lua_setfield(L, -2, "pack");
  lua_pushcfunction(L, s_unpack);
  lua_setfield(L, -2, "unpack");
  lua_pushcfunction(L, s_packsize);
  lua_setfield(L, -2, "packsize");
  lua_pop(L, 1);
}

}  // namespace vx_luau
