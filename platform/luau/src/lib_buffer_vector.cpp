// The `buffer` and `vector` value types.
//
// A vector is a userdata of three float32 lanes. Vectors are interned: one
// object per distinct value (negative zero is stored as zero), so `==`, table
// keys and `rawequal` compare them by value as Luau does.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime.hpp"
#include "vx_luau/values.hpp"

namespace vx_luau {

namespace {


// ---- buffer ----

struct Buffer {
  // Set once in new_buffer and the bound that the range checks in the buffer functions test
  // against. No function here resizes a buffer.
  size_t size;
  // The first byte of the contents. new_buffer allocates past the end of the struct, so the usable
  // length is size, not 1.
  unsigned char data[1];
};

// Accepts a userdata only if its metatable is the very table open_buffer put in the registry, so
// another library's userdata raises a type error instead of being read as a Buffer. The pop
// removes both metatables, leaving the stack as it was.
Buffer* check_buffer(lua_State* L, int i) {
  void* p = lua_touserdata(L, i);
  if (p && lua_getmetatable(L, i)) {
    lua_getfield(L, LUA_REGISTRYINDEX, kBufferMtKey);
    bool ok = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    if (ok) return static_cast<Buffer*>(p);
  }
  luaL_typerror(L, i, "buffer");
  return nullptr;
}

// Leaves the new userdata on top of the stack. That stack slot is also what keeps the returned
// pointer valid, so a caller must not pop it while still using the pointer.
Buffer* new_buffer(lua_State* L, size_t n) {
  // The header and contents share one block. An empty buffer still gets one byte, while its size
  // stays 0.
  auto* b = static_cast<Buffer*>(lua_newuserdata(L, offsetof(Buffer, data) + (n ? n : 1)));
  b->size = n;
  fill_polled(L, b->data, 0, n ? n : 1);
  lua_getfield(L, LUA_REGISTRYINDEX, kBufferMtKey);
  lua_setmetatable(L, -2);
  return b;
}

// Reads argument i as a byte offset at which width bytes fit. The sum is made in doubles, before
// any cast, so a huge or infinite offset cannot wrap round, and NaN fails the first test. With
// size 8 and width 4, offset 4 passes and 5 is refused (9 > 8). A width of 0 is allowed at the
// very end.
size_t offset_arg(lua_State* L, Buffer* b, int i, size_t width) {
  lua_Number o = luaL_checknumber(L, i);
  if (!(o >= 0) || o != std::floor(o) || o + static_cast<lua_Number>(width) > static_cast<lua_Number>(b->size))
    luaL_error(L, "buffer access out of bounds");
  return static_cast<size_t>(o);
}

int buf_create(lua_State* L) {
  lua_Number n = luaL_checknumber(L, 1);
  // The limit is 2^30 bytes. NaN fails the comparison too, so the cast below gets a number that
  // size_t can hold; it drops a fraction, making 3.7 a size of 3.
  luaL_argcheck(L, n >= 0 && n <= 1073741824, 1, "size");
  new_buffer(L, static_cast<size_t>(n));
  return 1;
}

int buf_fromstring(lua_State* L) {
  size_t n = 0;
  const char* s = luaL_checklstring(L, 1, &n);
  Buffer* b = new_buffer(L, n);
  copy_polled(L, b->data, s, n);
  return 1;
}

int buf_tostring(lua_State* L) {
  Buffer* b = check_buffer(L, 1);
  poll_budget(L);
  lua_pushlstring(L, reinterpret_cast<const char*>(b->data), b->size);
  return 1;
}

int buf_len(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(check_buffer(L, 1)->size));
  return 1;
}

template <class T>
int buf_read(lua_State* L) {
  Buffer* b = check_buffer(L, 1);
  size_t o = offset_arg(L, b, 2, sizeof(T));
  T v;
  // Offsets need not be aligned for T, so the bytes are copied out rather than read through a cast
  // pointer.
  std::memcpy(&v, b->data + o, sizeof(T));
  // The types registered for this template, up to 32-bit integers, float and double, all convert
  // to a Lua number without loss.
  lua_pushnumber(L, static_cast<lua_Number>(v));
  return 1;
}

template <class T>
int buf_write(lua_State* L) {
  Buffer* b = check_buffer(L, 1);
  size_t o = offset_arg(L, b, 2, sizeof(T));
  lua_Number x = luaL_checknumber(L, 3);
  T v;
  if constexpr (std::is_floating_point_v<T>) {
    v = static_cast<T>(x);
  } else {
    // integers wrap modulo their width, as a 32-bit store would
    double m = std::isfinite(x) ? std::fmod(std::trunc(x), 4294967296.0) : 0;
    // fmod keeps the sign of its input, so a negative remainder is moved into [0, 2^32) before the
    // unsigned cast, which would be undefined for a negative whole number. Writing -1 as u8 gives
    // 4294967295 and then 255; writing 300 as i8 keeps the low byte, 44. NaN and infinities have
    // already become 0.
    if (m < 0) m += 4294967296.0;
    v = static_cast<T>(static_cast<uint32_t>(m));
  }
  std::memcpy(b->data + o, &v, sizeof(T));
  return 0;
}

// 64-bit integers, as they are, in the machine's (little-endian) order
int buf_readinteger(lua_State* L) {
  Buffer* b = check_buffer(L, 1);
  size_t o = offset_arg(L, b, 2, sizeof(std::int64_t));
  std::int64_t v;
  std::memcpy(&v, b->data + o, sizeof v);
  // A double holds whole numbers exactly only up to 2^53, so the value goes through push_integer
  // and not lua_pushnumber as in buf_read.
  push_integer(L, v);
  return 1;
}

int buf_writeinteger(lua_State* L) {
  Buffer* b = check_buffer(L, 1);
  size_t o = offset_arg(L, b, 2, sizeof(std::int64_t));
  std::int64_t v;
  if (!to_integer(L, 3, &v)) {
    // The message is built on the Lua stack, which keeps its text alive while luaL_argerror reads
    // it. That call raises, so v is never stored unset.
    lua_pushfstring(L, "integer expected, got %s", lua_isnone(L, 3) ? "no value" : luau_type_name(L, 3));
    luaL_argerror(L, 3, lua_tostring(L, -1));
  }
  std::memcpy(b->data + o, &v, sizeof v);
  return 0;
}

int buf_readstring(lua_State* L) {
  Buffer* b = check_buffer(L, 1);
  lua_Number c = luaL_checknumber(L, 3);
  // Written as a negation so that NaN passes here and is reported as out of bounds two checks
  // later.
  luaL_argcheck(L, !(c <= -1), 3, "size");
  if (c < 0) c = 0;  // a size above -1 is taken as its whole part, 0
  if (!(c >= 0) || c > static_cast<lua_Number>(b->size)) luaL_error(L, "buffer access out of bounds");
  size_t n = static_cast<size_t>(c);
  // The count serves as the width, so this checks the whole range. It must follow the check of the
  // count against the buffer size, since the cast to size_t needs a value in range.
  size_t o = offset_arg(L, b, 2, n);
  poll_budget(L);
  lua_pushlstring(L, reinterpret_cast<const char*>(b->data + o), n);
  return 1;
}

int buf_writestring(lua_State* L) {
  Buffer* b = check_buffer(L, 1);
  size_t len = 0;
  const char* s = luaL_checklstring(L, 3, &len);
  // The count defaults to the whole string and may shorten it: "hello" with a count of 3 writes
  // "hel". It is checked against the string first, then offset_arg checks the same count against
  // the buffer. A NaN count ends in the string length error.
  lua_Number c = luaL_optnumber(L, 4, static_cast<lua_Number>(len));
  luaL_argcheck(L, !(c <= -1), 4, "count");
  if (!(c <= static_cast<lua_Number>(len))) luaL_error(L, "string length overflow");
  if (c < 0) c = 0;
  size_t n = static_cast<size_t>(c);
  size_t o = offset_arg(L, b, 2, n);
  copy_polled(L, b->data + o, s, n);
  return 0;
}

// The bits [offset, offset + count) of a buffer, count at most 32, as a
// little-endian span of at most five bytes: its first byte's index and how
// many bytes it covers. Raises Luau's errors for a span outside the buffer.
struct BitSpan {
  size_t first;
  size_t bytes;
  // Position of the first wanted bit within the first byte, 0 to 7.
  unsigned shift;
  // As many low ones as there are bits wanted, not yet moved by shift.
  uint64_t mask;
};
BitSpan bit_span(lua_State* L, const Buffer* b) {
  const lua_Number o = luaL_checknumber(L, 2);
  const lua_Number c = luaL_checknumber(L, 3);
  // Offsets between -1 and 0 pass and truncate to 0; NaN fails.
  if (!(o > -1)) luaL_error(L, "buffer access out of bounds");
  if (!(c > -1 && c < 33)) luaL_error(L, "bit count is out of range of [0; 32]");
  const auto count = static_cast<uint64_t>(c);
  // compared in doubles: an offset too large for any buffer stays too large
  if (std::trunc(o) + static_cast<lua_Number>(count) > static_cast<lua_Number>(b->size) * 8)
    luaL_error(L, "buffer access out of bounds");
  const auto offset = static_cast<uint64_t>(o);
  BitSpan s;
  s.first = static_cast<size_t>(offset / 8);
  // The index just past the last byte touched, minus the index of the first. Offset 13 with count
  // 10 gives 30 / 8 - 1 = 2 bytes. The widest case, shift 7 with count 32, gives 5 bytes. Count 0
  // at a byte boundary gives none, so the very end of the buffer is not read.
  s.bytes = static_cast<size_t>((offset + count + 7) / 8 - offset / 8);
  s.shift = static_cast<unsigned>(offset & 7);
  // The 1 must be 64 bits wide: shifting a 32-bit one by a count of 32 would be undefined. A count
  // of 0 yields mask 0.
  s.mask = (uint64_t{1} << count) - 1;
  return s;
}

// Joins the bytes lowest first, so the result does not depend on the machine's byte order. At most
// 40 bits are filled. It relies on bit_span having checked the range.
uint64_t load_span(const Buffer* b, const BitSpan& s) {
  uint64_t v = 0;
  for (size_t i = 0; i < s.bytes; ++i) v |= uint64_t{b->data[s.first + i]} << (8 * i);
  return v;
}

int buf_readbits(lua_State* L) {
  Buffer* b = check_buffer(L, 1);
  const BitSpan s = bit_span(L, b);
  // For a byte 0xB4 read at offset 2 with count 4, shifting gives 0x2D and the mask leaves 13.
  lua_pushnumber(L, static_cast<lua_Number>((load_span(b, s) >> s.shift) & s.mask));
  return 1;
}

int buf_writebits(lua_State* L) {
  Buffer* b = check_buffer(L, 1);
  const BitSpan s = bit_span(L, b);
  const lua_Number x = luaL_checknumber(L, 4);
  // the value wraps modulo 2^32, as the integer writes do
  double m = std::isfinite(x) ? std::fmod(std::trunc(x), 4294967296.0) : 0;
  if (m < 0) m += 4294967296.0;
  const uint64_t value = static_cast<uint32_t>(m);
  uint64_t v = load_span(b, s);
  // Clears the field, then sets it, so neighbouring bits in the shared first and last bytes
  // survive. Writing 0 at offset 2 with count 3 over 0xFF clears 0x1C and leaves 0xE3.
  v = (v & ~(s.mask << s.shift)) | ((value & s.mask) << s.shift);
  for (size_t i = 0; i < s.bytes; ++i) b->data[s.first + i] = static_cast<unsigned char>(v >> (8 * i));
  return 0;
}

// The arguments are target, target offset, source, source offset and count, the last two optional.
int buf_copy(lua_State* L) {
  Buffer* t = check_buffer(L, 1);
  Buffer* s = check_buffer(L, 3);
  lua_Number so = luaL_optnumber(L, 4, 0);
  // The default is the rest of the source. A source offset past its end makes this negative, which
  // the next check refuses.
  lua_Number cnt = luaL_optnumber(L, 5, static_cast<lua_Number>(s->size) - so);
  if (!(so >= 0) || !(cnt >= 0) || so + cnt > static_cast<lua_Number>(s->size)) luaL_error(L, "buffer access out of bounds");
  size_t n = static_cast<size_t>(cnt);
  // The target is checked last because its width is the count, which is known only once the source
  // range has been accepted.
  size_t to = offset_arg(L, t, 2, n);
  copy_polled(L, t->data + to, s->data + static_cast<size_t>(so), n);
  return 0;
}

int buf_fill(lua_State* L) {
  Buffer* b = check_buffer(L, 1);
  lua_Number o = luaL_checknumber(L, 2);
  // Only the low byte is kept, so a to_int result of 257 fills with 1.
  int v = static_cast<int>(static_cast<unsigned long long>(to_int(luaL_checknumber(L, 3))) & 0xFF);
  // Without a count, the fill runs from the offset to the end of the buffer.
  lua_Number cnt = luaL_optnumber(L, 4, static_cast<lua_Number>(b->size) - o);
  if (!(o >= 0) || !(cnt >= 0) || o + cnt > static_cast<lua_Number>(b->size)) luaL_error(L, "buffer access out of bounds");
  fill_polled(L, b->data + static_cast<size_t>(o), v, static_cast<size_t>(cnt));
  return 0;
}

// ---- vector ----

bool vec_at(lua_State* L, int i, float out[3]) {
  if (lua_type(L, i) != LUA_TUSERDATA || !lua_getmetatable(L, i)) return false;
  lua_getfield(L, LUA_REGISTRYINDEX, kVectorMtKey);
  bool ok = lua_rawequal(L, -1, -2);
  // Popped before i is used again, so that a negative index names the same slot as on entry.
  lua_pop(L, 2);
  if (ok) std::memcpy(out, lua_touserdata(L, i), sizeof(float) * 3);
  return ok;
}

float* check_vec(lua_State* L, int i, float out[3]) {
  if (!vec_at(L, i, out)) luaL_typerror(L, i, "vector");
  return out;
}

int vec_create(lua_State* L) {
  // Lanes are narrowed to float before interning, so two numbers that round to the same float32
  // give the same object.
  push_vector(L, static_cast<float>(luaL_checknumber(L, 1)), static_cast<float>(luaL_checknumber(L, 2)),
              static_cast<float>(luaL_optnumber(L, 3, 0)));
  return 1;
}

int vec_index(lua_State* L) {
  float v[3];
  check_vec(L, 1, v);
  size_t n = 0;
  const char* k = lua_tolstring(L, 2, &n);
  if (k && n == 1) {
    // Setting bit 0x20 turns X, Y and Z into lower case, so v.X and v.x both read lane 0.
    char c = static_cast<char>(k[0] | 0x20);
    if (c >= 'x' && c <= 'z') {
      lua_pushnumber(L, static_cast<lua_Number>(v[c - 'x']));
      return 1;
    }
  }
  // Methods the host adds to the vector library answer as v:name().
  return luaL_error(L, "attempt to index vector with '%s'", k ? k : luaL_typename(L, 2));
}

// Assignment always raises. Interned objects are shared and filed under their bytes, so a write
// would change every holder's value and leave the cache entry wrong.
int vec_newindex(lua_State* L) {
  const char* k = lua_tostring(L, 2);
  return luaL_error(L, "attempt to index vector with '%s'", k ? k : luaL_typename(L, 2));
}

enum Op { Add, Sub, Mul, Div, Idiv };

// Shared body of the binary operators. Mul, Div and Idiv also take a number on either side, which
// is spread over the three lanes: 2 / v divides 2 by each lane. Add and Sub need two vectors. name
// appears only in the error text.
int vec_arith(lua_State* L, Op op, const char* name) {
  float a[3], b[3];
  bool va = vec_at(L, 1, a), vb = vec_at(L, 2, b);
  // a numeric string counts as its number, as in Luau
  bool na = !va && lua_isnumber(L, 1), nb = !vb && lua_isnumber(L, 2);
  if (!(va && vb) && !((va && nb) || (na && vb)) ) goto bad;
  if (!(va && vb) && (op == Add || op == Sub)) goto bad;
  if (na) a[0] = a[1] = a[2] = static_cast<float>(lua_tonumber(L, 1));
  if (nb) b[0] = b[1] = b[2] = static_cast<float>(lua_tonumber(L, 2));
  {
    float r[3];
    for (int i = 0; i < 3; ++i) {
      switch (op) {
        case Add: r[i] = a[i] + b[i]; break;
        case Sub: r[i] = a[i] - b[i]; break;
        case Mul: r[i] = a[i] * b[i]; break;
        case Div: r[i] = a[i] / b[i]; break;
        // Rounds towards negative infinity: -7 by 2 gives -4.
        case Idiv: r[i] = std::floor(a[i] / b[i]); break;
      }
    }
    push_vector(L, r[0], r[1], r[2]);
    return 1;
  }
bad:
  raise_at_script(L, "attempt to perform arithmetic (%s) on %s and %s", name, luau_type_name(L, 1),
                  luau_type_name(L, 2));
}

int vec_add(lua_State* L) { return vec_arith(L, Add, "add"); }
int vec_sub(lua_State* L) { return vec_arith(L, Sub, "sub"); }
int vec_mul(lua_State* L) { return vec_arith(L, Mul, "mul"); }
int vec_div(lua_State* L) { return vec_arith(L, Div, "div"); }
int vec_idiv(lua_State* L) { return vec_arith(L, Idiv, "idiv"); }
int vec_unm(lua_State* L) {
  float v[3];
  check_vec(L, 1, v);
  // Negating a zero lane yields negative zero, which push_vector turns back to zero.
  push_vector(L, -v[0], -v[1], -v[2]);
  return 1;
}

// Lane by lane, as floats compare: a vector holding NaN equals no vector,
// itself included (the interned object is asked through this too).
int vec_eq(lua_State* L) {
  float a[3], b[3];
  if (!vec_at(L, 1, a) || !vec_at(L, 2, b)) {
    lua_pushboolean(L, 0);
    return 1;
  }
  lua_pushboolean(L, a[0] == b[0] && a[1] == b[1] && a[2] == b[2]);
  return 1;
}

int vec_magnitude(lua_State* L) {
  float v[3];
  check_vec(L, 1, v);
  // The squares are summed in float; only the root is taken in double.
  lua_pushnumber(L, std::sqrt(static_cast<double>(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])));
  return 1;
}
int vec_normalize(lua_State* L) {
  float v[3];
  check_vec(L, 1, v);
  float m = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A zero vector has length 0, so its lanes become 0 / 0 and the result is a vector of NaN, not
  // an error.
  push_vector(L, v[0] / m, v[1] / m, v[2] / m);
  return 1;
}
int vec_dot(lua_State* L) {
  float a[3], b[3];
  check_vec(L, 1, a);
  check_vec(L, 2, b);
  lua_pushnumber(L, static_cast<double>(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]));
  return 1;
}
int vec_cross(lua_State* L) {
  float a[3], b[3];
  check_vec(L, 1, a);
  check_vec(L, 2, b);
  push_vector(L, a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
  return 1;
}
// The angle between two vectors, in radians; signed by which side of the
// plane through `axis` their cross product lies when an axis is given.
int vec_angle(lua_State* L) {
  float a[3], b[3], axis[3];
  check_vec(L, 1, a);
  check_vec(L, 2, b);
  const bool signed_by_axis = !lua_isnoneornil(L, 3);
  if (signed_by_axis) check_vec(L, 3, axis);
  const float c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const float sin_a = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  const float cos_a = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  // The sine and cosine terms both carry the factor |a||b|, so neither input need be normalized.
  // The result lies between 0 and pi. For (1,0,0) and (0,1,0) the terms are 1 and 0, giving pi /
  // 2; an axis of (0,0,-1) makes it negative.
  float angle = std::atan2(sin_a, cos_a);
  if (signed_by_axis && c[0] * axis[0] + c[1] * axis[1] + c[2] * axis[2] < 0) angle = -angle;
  lua_pushnumber(L, static_cast<double>(angle));
  return 1;
}
int vec_lerp(lua_State* L) {
  float a[3], b[3];
  check_vec(L, 1, a);
  check_vec(L, 2, b);
  if (!lua_isnumber(L, 3)) {
    lua_pushfstring(L, "number expected, got %s", lua_isnone(L, 3) ? "no value" : luau_type_name(L, 3));
    luaL_argerror(L, 3, lua_tostring(L, -1));
  }
  const float t = static_cast<float>(lua_tonumber(L, 3));
  // the end itself at 1, where a + (b - a) * t may miss it by a rounding
  if (t == 1.0f) {
    push_vector(L, b[0], b[1], b[2]);
    return 1;
  }
  // t is not clamped, so values outside 0 to 1 extrapolate: from 0 to 10 with t = 2 gives 20.
  push_vector(L, a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t);
  return 1;
}

// F is a template argument so that each instance is a plain C function that can be registered
// without an upvalue.
template <float (*F)(float)>
int vec_map(lua_State* L) {
  float v[3];
  check_vec(L, 1, v);
  push_vector(L, F(v[0]), F(v[1]), F(v[2]));
  return 1;
}
float f_floor(float x) { return std::floor(x); }
float f_ceil(float x) { return std::ceil(x); }
float f_abs(float x) { return std::fabs(x); }
// NaN fails both comparisons and gives 0.
float f_sign(float x) { return x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f); }
// Folds any number of vectors into the first, lane by lane; a single argument comes back as
// itself.
int vec_minmax(lua_State* L, bool is_max) {
  float r[3], v[3];
  check_vec(L, 1, r);
  for (int i = 2, n = lua_gettop(L); i <= n; ++i) {
    check_vec(L, i, v);
    // The running value is the first operand, and std::max and std::min return that one when a
    // comparison fails. A NaN lane in the first vector therefore stays, while one in a later
    // vector is ignored.
    for (int k = 0; k < 3; ++k) r[k] = is_max ? std::max(r[k], v[k]) : std::min(r[k], v[k]);
  }
  push_vector(L, r[0], r[1], r[2]);
  return 1;
}
int vec_min(lua_State* L) { return vec_minmax(L, false); }
int vec_max(lua_State* L) { return vec_minmax(L, true); }
int vec_clamp(lua_State* L) {
  float v[3], lo[3], hi[3];
  check_vec(L, 1, v);
  check_vec(L, 2, lo);
  check_vec(L, 3, hi);
  for (int k = 0; k < 3; ++k) {
    // Adding k to 'x' names the lane at fault, so k = 1 reports y. Equal bounds are allowed.
    if (lo[k] > hi[k]) return luaL_error(L, "max.%c must be greater than or equal to min.%c", 'x' + k, 'x' + k);
    v[k] = std::min(std::max(v[k], lo[k]), hi[k]);
  }
  push_vector(L, v[0], v[1], v[2]);
  return 1;
}

}  // namespace

// Pushes the one object that stands for these bytes, creating it on first use. The bytes, as a Lua
// string, are the cache key, so values are the same only if they match bit for bit. The cache and
// metatable must already be in the registry.
void push_interned(lua_State* L, const void* bytes, std::size_t size, const char* cache_key, const char* mt_key) {
  lua_getfield(L, LUA_REGISTRYINDEX, cache_key);
  lua_pushlstring(L, static_cast<const char*>(bytes), size);
  lua_pushvalue(L, -1);
  lua_rawget(L, -3);
  if (!lua_isnil(L, -1)) {
    // The stack holds cache, key, object. The object replaces the cache and the key is popped, so
    // just the object remains.
    lua_replace(L, -3);
    lua_pop(L, 1);
    return;
  }
  lua_pop(L, 1);
  void* ud = lua_newuserdata(L, size);
  std::memcpy(ud, bytes, size);
  lua_getfield(L, LUA_REGISTRYINDEX, mt_key);
  lua_setmetatable(L, -2);
  lua_pushvalue(L, -1);
  // The stack is now object, cache, key, object. The rawset uses up the last two and the final pop
  // drops the cache, leaving the object.
  lua_insert(L, -4);  // result below cache and key
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

void push_vector(lua_State* L, float x, float y, float z) {
  // Negative zero compares equal to zero but differs in its sign bit, so without this the two
  // would be interned as separate objects.
  const float v[3] = {x == 0 ? 0.0f : x, y == 0 ? 0.0f : y, z == 0 ? 0.0f : z};
  push_interned(L, v, sizeof v, kVectorCacheKey, kVectorMtKey);
  // A vector with a NaN lane is also entered as a key, with the value true, in the registry table
  // under kNanVectorsKey. The vector itself stays on top of the stack.
  if (std::isnan(x) || std::isnan(y) || std::isnan(z)) {
    lua_getfield(L, LUA_REGISTRYINDEX, kNanVectorsKey);
    lua_pushvalue(L, -2);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
  }
}

bool is_vector(lua_State* L, int index) {
  float v[3];
  return vec_at(L, index, v);
}

bool to_vector(lua_State* L, int index, float out[3]) { return vec_at(L, index, out); }

// Decided from the lanes themselves, not by looking in the kNanVectorsKey table.
bool is_nan_vector(lua_State* L, int index) {
  float v[3];
  return vec_at(L, index, v) && (std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2]));
}

// Pushes the real table, not the read-only view, so a change made through it affects every vector.
void push_vector_metatable(lua_State* L) { lua_getfield(L, LUA_REGISTRYINDEX, kVectorMtKey); }

void open_buffer(lua_State* L) {
  lua_newtable(L);
  lua_pushliteral(L, "buffer");
  lua_setfield(L, -2, "__type");
  // With __metatable set to false, a script's getmetatable returns false and setmetatable refuses.
  // The C API ignores this field, so check_buffer still sees the real table.
  lua_pushboolean(L, 0);
  lua_setfield(L, -2, "__metatable");
  lua_setfield(L, LUA_REGISTRYINDEX, kBufferMtKey);
  static const luaL_Reg fns[] = {{"create", buf_create},
                                 {"fromstring", buf_fromstring},
                                 {"tostring", buf_tostring},
                                 {"len", buf_len},
                                 {"readi8", buf_read<int8_t>},
                                 {"readu8", buf_read<uint8_t>},
                                 {"readi16", buf_read<int16_t>},
                                 {"readu16", buf_read<uint16_t>},
                                 {"readi32", buf_read<int32_t>},
                                 {"readu32", buf_read<uint32_t>},
                                 {"readf32", buf_read<float>},
                                 {"readf64", buf_read<double>},
                                 {"writei8", buf_write<int8_t>},
                                 {"writeu8", buf_write<uint8_t>},
                                 {"writei16", buf_write<int16_t>},
                                 {"writeu16", buf_write<uint16_t>},
                                 {"writei32", buf_write<int32_t>},
                                 {"writeu32", buf_write<uint32_t>},
                                 {"writef32", buf_write<float>},
                                 {"writef64", buf_write<double>},
                                 {"readinteger", buf_readinteger},
                                 {"writeinteger", buf_writeinteger},
                                 {"readstring", buf_readstring},
                                 {"writestring", buf_writestring},
                                 {"readbits", buf_readbits},
                                 {"writebits", buf_writebits},
                                 {"copy", buf_copy},
                                 {"fill", buf_fill},
                                 {nullptr, nullptr}};
  lua_newtable(L);
  for (const luaL_Reg* r = fns; r->name; ++r) {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, -2, r->name);
  }
  lua_setglobal(L, "buffer");
}

void open_vector(lua_State* L) {
  // interned vectors, weak values
  set_new_weak_registry_table(L, kVectorCacheKey, "v");

  static const luaL_Reg meta[] = {{"__index", vec_index}, {"__newindex", vec_newindex}, {"__add", vec_add},
                                  {"__sub", vec_sub},     {"__mul", vec_mul},           {"__div", vec_div},
                                  {"__idiv", vec_idiv},   {"__unm", vec_unm},           {"__eq", vec_eq},
                                  {nullptr, nullptr}};
  lua_newtable(L);
  for (const luaL_Reg* r = meta; r->name; ++r) {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, -2, r->name);
  }
  // Shared by every vector: scripts see a read-only view of it (the host
  // reaches the table itself through push_vector_metatable).
  push_readonly_view(L, -1);
  lua_setfield(L, -2, "__metatable");
  // Must be registered before the first push_vector below, since push_interned takes each new
  // object's metatable from this key. The cache table above is needed by then for the same reason.
  lua_setfield(L, LUA_REGISTRYINDEX, kVectorMtKey);

  static const luaL_Reg fns[] = {{"create", vec_create},       {"magnitude", vec_magnitude}, {"normalize", vec_normalize},
                                 {"dot", vec_dot},             {"cross", vec_cross},         {"floor", vec_map<f_floor>},
                                 {"ceil", vec_map<f_ceil>},    {"abs", vec_map<f_abs>},      {"sign", vec_map<f_sign>},
                                 {"min", vec_min},             {"max", vec_max},             {"clamp", vec_clamp},
                                 {"angle", vec_angle},         {"lerp", vec_lerp},           {nullptr, nullptr}};
  lua_newtable(L);
  for (const luaL_Reg* r = fns; r->name; ++r) {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, -2, r->name);
  }
  // The constants are interned like any other value, so vector.zero is the same object as
  // vector.create(0, 0, 0). The library table holds them, which keeps their weak cache entries
  // from being collected.
  push_vector(L, 0, 0, 0);
  lua_setfield(L, -2, "zero");
  push_vector(L, 1, 1, 1);
  lua_setfield(L, -2, "one");
  lua_setglobal(L, "vector");
}

}  // namespace vx_luau
