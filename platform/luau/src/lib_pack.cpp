// string.pack, string.unpack and string.packsize: binary records with Lua 5.3
// format strings (< > = endianness, b B h H i[n] I[n] l L j J T integers,
// f d n floats, s[n] length-prefixed and z zero-terminated strings, x padding,
// ![n] maximum alignment and X<op> alignment to op's size).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "runtime.hpp"

namespace vx_luau {

namespace {

enum class K { Int, Uint, Float, Double, Str, Zstr, Pad, Align, None };

struct Opt {
  K kind = K::None;
  int size = 0;
};

struct Fmt {
  const char* p;
  const char* end;
  bool little = true;
  int maxalign = 1;
};

int read_size(lua_State* L, Fmt& f, int def) {
  if (f.p >= f.end || *f.p < '0' || *f.p > '9') return def;
  int n = 0;
  while (f.p < f.end && *f.p >= '0' && *f.p <= '9') {
    n = n * 10 + (*f.p++ - '0');
    if (n > 16) luaL_error(L, "integral size (%d) out of limits [1,16]", n);
  }
  if (n < 1) luaL_error(L, "integral size (%d) out of limits [1,16]", n);
  return n;
}

// Next option, or K::None at the end.
Opt next_opt(lua_State* L, Fmt& f) {
  while (f.p < f.end) {
    char c = *f.p++;
    switch (c) {
      case '<': f.little = true; continue;
      case '>': f.little = false; continue;
      case '=': f.little = true; continue;  // x86_64 and ARM64 are little-endian
      case ' ': continue;
      case 'b': return {K::Int, 1};
      case 'B': return {K::Uint, 1};
      case 'h': return {K::Int, 2};
      case 'H': return {K::Uint, 2};
      case 'i': return {K::Int, read_size(L, f, 4)};
      case 'I': return {K::Uint, read_size(L, f, 4)};
      case 'l': case 'j': return {K::Int, 8};
      case 'L': case 'J': case 'T': return {K::Uint, 8};
      case 'f': return {K::Float, 4};
      case 'd': case 'n': return {K::Double, 8};
      case 's': return {K::Str, read_size(L, f, 8)};
      case 'z': return {K::Zstr, 0};
      case 'x': return {K::Pad, 1};
      case '!': f.maxalign = read_size(L, f, 8); continue;
      case 'X': {
        // aligns as the next option would, which is otherwise ignored
        Opt next = f.p < f.end ? next_opt(L, f) : Opt{};
        if (next.kind == K::None || next.kind == K::Align || next.size == 0)
          luaL_argerror(L, 1, "invalid next option for option 'X'");
        return {K::Align, next.size};
      }
      default: luaL_error(L, "invalid format option '%c'", c);
    }
  }
  return {};
}

// Padding bytes that put an option of this kind at its alignment.
size_t padding(lua_State* L, const Fmt& f, Opt o, size_t total) {
  int align = o.size;
  if (align <= 1 || o.kind == K::Zstr || o.kind == K::Pad) return 0;
  if (align > f.maxalign) align = f.maxalign;
  if ((align & (align - 1)) != 0) luaL_argerror(L, 1, "format asks for alignment not power of 2");
  return (static_cast<size_t>(align) - (total & static_cast<size_t>(align - 1))) & static_cast<size_t>(align - 1);
}

void put_int(std::string& out, uint64_t v, int size, bool little) {
  unsigned char b[16];
  for (int i = 0; i < size; ++i) {
    b[i] = i < 8 ? static_cast<unsigned char>(v >> (8 * i)) : ((static_cast<int64_t>(v) < 0) ? 0xFF : 0);
  }
  for (int i = 0; i < size; ++i) out += static_cast<char>(little ? b[i] : b[size - 1 - i]);
}

uint64_t get_uint(const unsigned char* p, int size, bool little) {
  uint64_t v = 0;
  for (int i = 0; i < size && i < 8; ++i) {
    uint64_t byte = little ? p[i] : p[size - 1 - i];
    v |= byte << (8 * i);
  }
  return v;
}

int64_t integer_arg(lua_State* L, int arg) {
  lua_Number d = luaL_checknumber(L, arg);
  if (d != std::floor(d) || !(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
    luaL_argerror(L, arg, "number has no integer representation");
  return static_cast<int64_t>(d);
}

int s_pack(lua_State* L) {
  size_t n = 0;
  const char* fmt = luaL_checklstring(L, 1, &n);
  Fmt f{fmt, fmt + n};
  std::string out;
  int arg = 1;
  for (Opt o = next_opt(L, f); o.kind != K::None; o = next_opt(L, f)) {
    out.append(padding(L, f, o, out.size()), '\0');
    switch (o.kind) {
      case K::Align:
        break;
      case K::Int:
      case K::Uint: {
        int64_t v = integer_arg(L, ++arg);
        if (o.size < 8) {
          int64_t lim = static_cast<int64_t>(1) << (o.size * 8 - 1);
          bool ok = o.kind == K::Int ? (v >= -lim && v < lim) : (v >= -lim && v < 2 * lim);
          luaL_argcheck(L, ok, arg, o.kind == K::Int ? "integer overflow" : "unsigned overflow");
        }
        put_int(out, static_cast<uint64_t>(v), o.size, f.little);
        break;
      }
      case K::Float: {
        float v = static_cast<float>(luaL_checknumber(L, ++arg));
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put_int(out, bits, 4, f.little);
        break;
      }
      case K::Double: {
        double v = luaL_checknumber(L, ++arg);
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        put_int(out, bits, 8, f.little);
        break;
      }
      case K::Str: {
        size_t len = 0;
        const char* s = luaL_checklstring(L, ++arg, &len);
        luaL_argcheck(L, o.size >= 8 || len < (static_cast<size_t>(1) << (o.size * 8)), arg,
                      "string length does not fit in given size");
        put_int(out, len, o.size, f.little);
        out.append(s, len);
        break;
      }
      case K::Zstr: {
        size_t len = 0;
        const char* s = luaL_checklstring(L, ++arg, &len);
        luaL_argcheck(L, std::strlen(s) == len, arg, "string contains zeros");
        out.append(s, len);
        out += '\0';
        break;
      }
      case K::Pad:
        out += '\0';
        break;
      case K::None:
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
  double total = 0;
  for (Opt o = next_opt(L, f); o.kind != K::None; o = next_opt(L, f)) {
    luaL_argcheck(L, o.kind != K::Str && o.kind != K::Zstr, 1, "variable-length format");
    total += static_cast<double>(padding(L, f, o, static_cast<size_t>(total)));
    if (o.kind != K::Align) total += o.size;
  }
  lua_pushnumber(L, total);
  return 1;
}

int s_unpack(lua_State* L) {
  size_t n = 0, len = 0;
  const char* fmt = luaL_checklstring(L, 1, &n);
  const auto* data = reinterpret_cast<const unsigned char*>(luaL_checklstring(L, 2, &len));
  long long init = to_int(luaL_optnumber(L, 3, 1));
  if (init < 0) init = static_cast<long long>(len) + init + 1;
  luaL_argcheck(L, init >= 1 && init <= static_cast<long long>(len) + 1, 3, "initial position out of string");
  size_t pos = static_cast<size_t>(init - 1);
  Fmt f{fmt, fmt + n};
  int count = 0;
  for (Opt o = next_opt(L, f); o.kind != K::None; o = next_opt(L, f)) {
    auto need = [&](size_t k) {
      if (k > len - pos) luaL_argerror(L, 2, "data string too short");
    };
    luaL_checkstack(L, 2, "too many results");
    size_t pad = padding(L, f, o, pos);
    need(pad);
    pos += pad;
    switch (o.kind) {
      case K::Align:
        continue;
      case K::Int:
      case K::Uint: {
        need(static_cast<size_t>(o.size));
        uint64_t v = get_uint(data + pos, o.size, f.little);
        if (o.kind == K::Int && o.size < 8) {
          uint64_t sign = static_cast<uint64_t>(1) << (o.size * 8 - 1);
          v = (v ^ sign) - sign;  // sign-extend
        }
        lua_pushnumber(L, o.kind == K::Int ? static_cast<double>(static_cast<int64_t>(v)) : static_cast<double>(v));
        pos += static_cast<size_t>(o.size);
        break;
      }
      case K::Float: {
        need(4);
        uint32_t bits = static_cast<uint32_t>(get_uint(data + pos, 4, f.little));
        float v;
        std::memcpy(&v, &bits, 4);
        lua_pushnumber(L, static_cast<double>(v));
        pos += 4;
        break;
      }
      case K::Double: {
        need(8);
        uint64_t bits = get_uint(data + pos, 8, f.little);
        double v;
        std::memcpy(&v, &bits, 8);
        lua_pushnumber(L, v);
        pos += 8;
        break;
      }
      case K::Str: {
        need(static_cast<size_t>(o.size));
        uint64_t l = get_uint(data + pos, o.size, f.little);
        pos += static_cast<size_t>(o.size);
        if (l > len - pos) luaL_argerror(L, 2, "data string too short");
        lua_pushlstring(L, reinterpret_cast<const char*>(data + pos), static_cast<size_t>(l));
        pos += static_cast<size_t>(l);
        break;
      }
      case K::Zstr: {
        const void* z = std::memchr(data + pos, 0, len - pos);
        if (!z) luaL_argerror(L, 2, "unfinished string for format 'z'");
        size_t l = static_cast<size_t>(static_cast<const unsigned char*>(z) - (data + pos));
        lua_pushlstring(L, reinterpret_cast<const char*>(data + pos), l);
        pos += l + 1;
        break;
      }
      case K::Pad:
        need(1);
        pos += 1;
        continue;
      case K::None:
        break;
    }
    ++count;
  }
  lua_pushnumber(L, static_cast<double>(pos + 1));
  return count + 1;
}

}  // namespace

void open_string_pack(lua_State* L) {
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
