/*
 * Gives scripts their vectors: the `vec3`, `vec2` and `distance` globals, the methods and
 * operators behind them, and, apart from that, two maps of material values for other code. A vec3
 * is either a host vector of 32-bit floats or a userdata of doubles, and make_vec3 picks the form
 * from the state's current mode, so a result follows the mode and not the form of its receiver.
 * Arguments of both forms become DVec3, run through the same computations and are pushed again.
 * The mode record and the metatables of the userdata types live in the Lua registry, the
 * metatables being built on first use. install_vec3_methods sets the mode and, for the fast form,
 * patches the host vector's metatable once per state.
 */
#include "vexmora_script/math_api.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include <vexmora_core/text.hpp>
#include <vx_luau/state.hpp>
#include <vx_luau/values.hpp>

#include "runtime/function_record.hpp"
#include "math/vector_values.hpp"
#include "vexmora_script/args.hpp"
#include "vexmora_script/number_text.hpp"

namespace vexmora_script {

using vexmora_core::math::DVec3;

// ---- the per-state record and the two userdata types ----

namespace math {

namespace {

// Registry slots keyed by these addresses.
const char kRecordKey = 0;
// The keys all hold zero and only their addresses tell them apart, so they must remain separate
// objects.
const char kExactMtKey = 0;
const char kVec2MtKey = 0;

// Identifies a userdata by comparing its metatable with the one stored under `key`. The first test
// leaves before anything is pushed, so the pop of two matches. While the type's metatable has not
// been built, the registry gives nil, which equals no metatable, and the answer is false.
bool has_metatable(lua_State* L, int index, const char* key) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) return false;
  lua_pushlightuserdata(L, const_cast<char*>(key));
  lua_rawget(L, LUA_REGISTRYINDEX);
  bool same = lua_rawequal(L, -1, -2) != 0;
  lua_pop(L, 2);
  return same;
}

}  // namespace

// The pointer leads into memory owned by Lua and is good only while the value stays reachable, for
// example as an argument on the stack.
ExactVec3Cell* to_exact_vec3(lua_State* L, int index) {
  return has_metatable(L, index, &kExactMtKey) ? static_cast<ExactVec3Cell*>(lua_touserdata(L, index)) : nullptr;
}

Vec2Cell* to_vec2(lua_State* L, int index) {
  return has_metatable(L, index, &kVec2MtKey) ? static_cast<Vec2Cell*>(lua_touserdata(L, index)) : nullptr;
}

// Without `create` a state that has no record yet gives null. With it, the key is pushed before
// the record so that lua_rawset finds them in order, and the pointer stays valid afterwards
// because the registry keeps the userdata alive.
Vec3Record* vec3_record(lua_State* L, bool create) {
  lua_pushlightuserdata(L, const_cast<char*>(&kRecordKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  auto* rec = static_cast<Vec3Record*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (rec || !create) return rec;
  lua_pushlightuserdata(L, const_cast<char*>(&kRecordKey));
  runtime::push_record(L, Vec3Record{});
  rec = static_cast<Vec3Record*>(lua_touserdata(L, -1));
  lua_rawset(L, LUA_REGISTRYINDEX);
  return rec;
}

}  // namespace math

namespace {

using math::ExactVec3Cell;
using math::Vec2Cell;

// ---- errors and arguments ----

// Raises `text` as the calling script's error, with its position.
[[noreturn]] void raise(lua_State* L, std::string_view text) {
  // Level 1 is the function that called the running C function; its position is put before the
  // text. lua_error does not return, which the unreachable mark below tells the compiler.
  luaL_where(L, 1);
  lua_pushlstring(L, text.data(), text.size());
  lua_concat(L, 2);
  lua_error(L);
  __builtin_unreachable();
}

// A number argument: a number, or a string that reads as one.
double number_arg(lua_State* L, int arg, const char* qualified) {
  // lua_isnumber accepts numeric strings as well, so "2.5" reads as 2.5. An argument that was left
  // out is reported as "nothing", apart from an explicit nil.
  if (lua_isnumber(L, arg)) return lua_tonumber(L, arg);
  std::string_view got = lua_isnone(L, arg) ? std::string_view("nothing") : type_word(L, arg);
  lua_pushfstring(L, "invalid argument #%d to '%s' (expected number or string coercible to number, got %s)", arg,
                  qualified, std::string(got).c_str());
  lua_error(L);
  __builtin_unreachable();
}

// The text of a key in a message: a string as it is, a number in the
// runtime's form, anything else by its type.
std::string math_key_text(lua_State* L, int index) {
  if (lua_type(L, index) == LUA_TSTRING) {
    std::size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);
    return std::string(s, n);
  }
  if (lua_type(L, index) == LUA_TNUMBER) return vx_luau::format_number(lua_tonumber(L, index));
  // Other keys go through whatever `tostring` the globals hold at the time. It runs under
  // lua_pcall, and a failing or non-string answer yields empty text, so the caller's own message
  // is still raised.
  lua_getglobal(L, "tostring");
  lua_pushvalue(L, index);
  std::string out;
  if (lua_pcall(L, 1, 1, 0) == 0 && lua_type(L, -1) == LUA_TSTRING) out = lua_tostring(L, -1);
  lua_pop(L, 1);
  return out;
}

// `c` must hold at least `n` numbers; the same routine serves two and three components.
std::string vector_text(std::string_view name, const double* c, int n) {
  std::string out(name);
  out += '(';
  for (int i = 0; i < n; ++i) {
    if (i) out += ", ";
    append_plain_decimal(out, c[i]);
  }
  out += ')';
  return out;
}

void push_text(lua_State* L, const std::string& s) { lua_pushlstring(L, s.data(), s.size()); }

// ---- the computations, shared by both vec3 forms ----

double length_squared(const DVec3& a) { return ((a.x * a.x) + (a.y * a.y)) + (a.z * a.z); }

// A test for a reciprocal length that covers every unusable vector at once: a zero vector gives
// infinity, one whose square overflows gives 0, and a NaN component gives NaN.
bool valid(double r) { return std::isfinite(r) && r > 0.0; }

// (3, 0, 4) has squared length 25, so r is 0.2 and the result is (0.6, 0, 0.8). A vector without a
// usable length gives zero instead of NaN.
DVec3 normalised(const DVec3& a) {
  double r = 1.0 / std::sqrt(length_squared(a));
  if (!valid(r)) return DVec3{0.0, 0.0, 0.0};
  return DVec3{a.x * r, a.y * r, a.z * r};
}

double dot(const DVec3& v, const DVec3& o) { return ((o.x * v.x) + (o.y * v.y)) + (o.z * v.z); }

// The order of the operands sets the sign: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapping
// them gives (0, 0, -1).
DVec3 cross(const DVec3& v, const DVec3& o) {
  return {(v.y * o.z) - (v.z * o.y), (v.z * o.x) - (v.x * o.z), (v.x * o.y) - (v.y * o.x)};
}

// `t` is not clamped. From 2 to 6, t = 0.25 gives 2 * 0.75 + 6 * 0.25 = 3, and t = 1.5 runs past
// the end to 8.
DVec3 lerp(const DVec3& v, const DVec3& o, double t) {
  double w = 1.0 - t;
  return {(v.x * w) + (o.x * t), (v.y * w) + (o.y * t), (v.z * w) + (o.z * t)};
}

double distance(const DVec3& v, const DVec3& o) { return std::sqrt(length_squared(v - o)); }

// Removes the part of `v` that lies along `up`, then normalises the rest. `up` may have any usable
// length: v = (3, 5, 4) with up = (0, 2, 0) gives n = (0, 1, 0), d = 5, p = (3, 0, 4) and at last
// (0.6, 0, 0.8). With an unusable `up` the projection is skipped and `v` is only normalised.
DVec3 flatten(const DVec3& v, const DVec3& up) {
  DVec3 p = v;
  double r = 1.0 / std::sqrt(length_squared(up));
  if (valid(r)) {
    DVec3 n{up.x * r, up.y * r, up.z * r};
    double d = ((v.x * n.x) + (v.y * n.y)) + (v.z * n.z);
    p = {v.x - (n.x * d), v.y - (n.y * d), v.z - (n.z * d)};
  }
  return normalised(p);
}

// The angle is in radians. A quarter turn has s = 1 and c = 0 up to rounding, so it takes (0, 0,
// 1) to (1, 0, 0) and (1, 0, 0) to (0, 0, -1).
DVec3 rotated_y(const DVec3& v, double angle) {
  double s = std::sin(angle), c = std::cos(angle);
  return {(s * v.z) + (c * v.x), v.y, (c * v.z) - (s * v.x)};
}

// Rodrigues' rotation: the part along the axis times 1 - cos, plus the cross product of axis and
// vector times sin, plus the vector times cos. The axis is normalised here, so its length does not
// matter, and an unusable axis returns `v` unchanged. For the axis (0, 1, 0) the result agrees
// with rotated_y.
DVec3 rotated_around(const DVec3& v, const DVec3& k, double angle) {
  double r = 1.0 / std::sqrt(((k.x * k.x) + (k.y * k.y)) + (k.z * k.z));
  if (!valid(r)) return v;
  DVec3 u{k.x * r, k.y * r, k.z * r};
  double s = std::sin(angle), c = std::cos(angle);
  double d = ((v.x * u.x) + (v.y * u.y)) + (v.z * u.z);
  double w = 1.0 - c;
  return {((u.x * d) * w) + ((((u.y * v.z) - (u.z * v.y)) * s) + (c * v.x)),
          ((u.y * d) * w) + ((((u.z * v.x) - (u.x * v.z)) * s) + (c * v.y)),
          ((u.z * d) * w) + ((((u.x * v.y) - (u.y * v.x)) * s) + (c * v.z))};
}

DVec3 towards(const DVec3& v, const DVec3& t, double max_step) {
  DVec3 d = t - v;
  double dist = std::sqrt(((d.x * d.x) + (d.y * d.y)) + (d.z * d.z));
  double step = std::fabs(max_step);
  // The target itself is returned once the step reaches it, so the move does not overshoot, and
  // the second test keeps the division below away from a vanishing distance. The sign of the step
  // is dropped: from the origin to (10, 0, 0), steps of 3 and -3 both give (3, 0, 0), and a step
  // of 12 gives the target.
  if (step >= dist || dist < 1e-12) return t;
  return {v.x + (step * (d.x / dist)), v.y + (step * (d.y / dist)), v.z + ((d.z / dist) * step)};
}

double angle_to(const DVec3& v, const DVec3& o) {
  double ro = 1.0 / std::sqrt(length_squared(o)), rv = 1.0 / std::sqrt(length_squared(v));
  if (!valid(ro) || !valid(rv)) return 0.0;
  double d = (((o.x * ro) * (v.x * rv)) + ((o.y * ro) * (v.y * rv))) + ((v.z * rv) * (o.z * ro));
  // Rounding can push the product of two unit vectors slightly past 1, where acos gives NaN, so it
  // is clamped first. The angle is in radians from 0 to pi, and 0 when either vector has no usable
  // length.
  d = std::max(-1.0, d);
  d = std::min(1.0, d);
  return std::acos(d);
}

// ---- vec3 methods, for either form of the receiver ----

enum class Form { fast, exact };

// The receiver's components; the binding's error for anything else.
template <Form F>
DVec3 receiver(lua_State* L, const char* name) {
  if constexpr (F == Form::fast) {
    // The vector metatable is the method's upvalue: one identity test, and
    // the block is the three lanes.
    if (lua_type(L, 1) == LUA_TUSERDATA && lua_getmetatable(L, 1)) {
      bool vector = lua_rawequal(L, -1, lua_upvalueindex(1)) != 0;
      lua_pop(L, 1);
      if (vector) {
        const auto* lanes = static_cast<const float*>(lua_touserdata(L, 1));
        // Widening a float to double is exact, so the computations run in double and rounding back
        // to float happens only when a fast result is pushed.
        return DVec3{lanes[0], lanes[1], lanes[2]};
      }
    }
    // Reached for a missing argument, a value of another type and a userdata with a different
    // metatable alike.
    argument_error(L, 1, name, "vector");
  } else {
    ExactVec3Cell* c = math::to_exact_vec3(L, 1);
    if (!c) argument_error(L, 1, std::string("ExactVec3.") + name, "ExactVec3");
    return DVec3{c->x, c->y, c->z};
  }
}

// Both forms accept the same values and differ only in the name an error shows, such as `lerp` or
// `ExactVec3.lerp`.
template <Form F>
double number(lua_State* L, int arg, const char* name) {
  if constexpr (F == Form::fast) {
    return number_arg(L, arg, name);
  } else {
    std::string q = std::string("ExactVec3.") + name;
    if (lua_isnumber(L, arg)) return lua_tonumber(L, arg);
    return number_arg(L, arg, q.c_str());
  }
}

// Returns only with a usable vector. The message from vec_arg is raised with the script's position
// in front of it.
DVec3 vector(lua_State* L, int arg, const char* name) {
  auto v = vec_arg(L, name, arg);
  if (!v) raise(L, v.error().message);
  return *v;
}

// The 1 is the number of results left for Lua, which lets a method return this call directly.
int push3(lua_State* L, const DVec3& v) {
  make_vec3(L, v.x, v.y, v.z);
  return 1;
}

int push1(lua_State* L, double n) {
  lua_pushnumber(L, n);
  return 1;
}

template <Form F>
int m_length(lua_State* L) {
  return push1(L, std::sqrt(length_squared(receiver<F>(L, "length"))));
}
template <Form F>
int m_length_squared(lua_State* L) {
  return push1(L, length_squared(receiver<F>(L, "lengthSquared")));
}
template <Form F>
int m_normalized(lua_State* L) {
  return push3(L, normalised(receiver<F>(L, "normalized")));
}
template <Form F>
int m_dot(lua_State* L) {
  DVec3 v = receiver<F>(L, "dot");
  return push1(L, dot(v, vector(L, 2, "dot")));
}
template <Form F>
int m_cross(lua_State* L) {
  DVec3 v = receiver<F>(L, "cross");
  return push3(L, cross(v, vector(L, 2, "cross")));
}
template <Form F>
int m_lerp(lua_State* L) {
  DVec3 v = receiver<F>(L, "lerp");
  // Argument 3 is read before argument 2, so when both are wrong the error is about the number.
  // m_rotated_around and m_towards keep the same order.
  double t = number<F>(L, 3, "lerp");
  return push3(L, lerp(v, vector(L, 2, "lerp"), t));
}
template <Form F>
int m_distance(lua_State* L) {
  DVec3 v = receiver<F>(L, "distance");
  return push1(L, distance(v, vector(L, 2, "distance")));
}
template <Form F>
int m_flatten(lua_State* L) {
  DVec3 v = receiver<F>(L, "flatten");
  // A missing or nil direction means +Y, which flattens onto the horizontal plane.
  DVec3 up = lua_isnoneornil(L, 2) ? DVec3{0.0, 1.0, 0.0} : vector(L, 2, "flatten");
  return push3(L, flatten(v, up));
}
template <Form F, int K>
int m_with(lua_State* L) {
  static constexpr const char* names[3] = {"withX", "withY", "withZ"};
  DVec3 v = receiver<F>(L, names[K]);
  // Only the local copy changes; the receiver keeps its components and the script gets a new
  // vector.
  v[K] = number<F>(L, 2, names[K]);
  return push3(L, v);
}
template <Form F>
int m_rotated_y(lua_State* L) {
  DVec3 v = receiver<F>(L, "rotatedY");
  return push3(L, rotated_y(v, number<F>(L, 2, "rotatedY")));
}
template <Form F>
int m_rotated_around(lua_State* L) {
  DVec3 v = receiver<F>(L, "rotatedAround");
  double a = number<F>(L, 3, "rotatedAround");
  return push3(L, rotated_around(v, vector(L, 2, "rotatedAround"), a));
}
template <Form F>
int m_towards(lua_State* L) {
  DVec3 v = receiver<F>(L, "towards");
  double step = number<F>(L, 3, "towards");
  return push3(L, towards(v, vector(L, 2, "towards"), step));
}
template <Form F>
int m_angle_to(lua_State* L) {
  DVec3 v = receiver<F>(L, "angleTo");
  return push1(L, angle_to(v, vector(L, 2, "angleTo")));
}

// Pushes a table of the sixteen vec3 methods (`magnitude` is `length`); the
// fast form's methods hold the vector metatable at `mt`.
template <Form F>
void push_vec3_methods(lua_State* L, int mt = 0) {
  // receiver<Form::fast> compares against upvalue 1, so each fast method must be a closure over
  // the metatable. `mt` has to be an absolute position, since the stack grows between pushes. The
  // exact form finds its metatable in the registry and needs no upvalue.
  auto push = [L, mt](lua_CFunction f) {
    if constexpr (F == Form::fast) {
      lua_pushvalue(L, mt);
      lua_pushcclosure(L, f, 1);
    } else {
      lua_pushcfunction(L, f);
    }
  };
  lua_createtable(L, 0, 16);
  push(m_length<F>);
  // One function object is stored under two names. The first lua_setfield uses -3 because the copy
  // still lies between the table and the top.
  lua_pushvalue(L, -1);
  lua_setfield(L, -3, "length");
  lua_setfield(L, -2, "magnitude");
  const luaL_Reg rest[] = {{"lengthSquared", m_length_squared<F>},
                           {"normalized", m_normalized<F>},
                           {"dot", m_dot<F>},
                           {"cross", m_cross<F>},
                           {"lerp", m_lerp<F>},
                           {"distance", m_distance<F>},
                           {"flatten", m_flatten<F>},
                           {"withX", m_with<F, 0>},
                           {"withY", m_with<F, 1>},
                           {"withZ", m_with<F, 2>},
                           {"rotatedY", m_rotated_y<F>},
                           {"rotatedAround", m_rotated_around<F>},
                           {"towards", m_towards<F>},
                           {"angleTo", m_angle_to<F>}};
  for (const luaL_Reg& r : rest) {
    push(r.func);
    lua_setfield(L, -2, r.name);
  }
}

// ---- the fast form's metatable entries ----

// Upvalue 1 the method table, upvalue 2 the kept index function (or nil).
int fast_index(lua_State* L) {
  // The methods are looked up before the kept index function, so a method wins when both know the
  // name. Raw access keeps the lookup from running metamethods.
  if (lua_type(L, 2) == LUA_TSTRING) {
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
  }
  // With no function kept from the original metatable, an unknown field reads as nil, whereas
  // exact_index raises.
  if (lua_type(L, lua_upvalueindex(2)) != LUA_TFUNCTION) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_pushvalue(L, 1);
  lua_pushvalue(L, 2);
  // Called without protection, so an error raised by the kept function reaches the script.
  lua_call(L, 2, 1);
  return 1;
}

int fast_tostring(lua_State* L) {
  float v[3];
  if (!vx_luau::to_vector(L, 1, v)) argument_error(L, 1, "__tostring", "vector");
  double c[3] = {v[0], v[1], v[2]};
  push_text(L, vector_text("vec3", c, 3));
  return 1;
}

// Raises in every case; nothing is assigned. A component name gets advice with the matching
// method, any other key a plain refusal.
int fast_newindex(lua_State* L) {
  std::string key = math_key_text(L, 2);
  std::string text;
  if (key == "x" || key == "y" || key == "z") {
    // Turns the lower-case letter into its capital, so `x` gives `withX`.
    std::string with = std::string("with") + static_cast<char>(key[0] - 'a' + 'A');
    text = "this project's vec3 is `fast`, and a fast vector cannot be changed in place. Write `v = v:" + with +
           "(n)` instead of `v." + key +
           " = n` \xE2\x80\x94 it answers a new vector and leaves the old one alone. (Project Settings -> Scripting "
           "picks the vec3; `exact` still allows the assignment.)";
  } else {
    text = "a vec3 has no field `" + key + "` to set";
  }
  raise(L, text);
}

// ---- arithmetic shared by ExactVec3 and LuaVec2 ----

enum class Op { add, sub, mul, div };

// The two-component form drops z, which is how vec2 operators share the three-component
// arithmetic.
template <bool Two>
void push_result(lua_State* L, const DVec3& r) {
  if constexpr (Two)
    push_vec2(L, r.x, r.y);
  else
    make_vec3(L, r.x, r.y, r.z);
}

// `Two` picks the result type and the error texts but does not restrict the operands. Lua asks the
// left operand's metamethod first, so in a mix of both userdata types the left one decides what
// comes out.
template <bool Two, Op O>
int arith(lua_State* L) {
  static constexpr const char* vec3_texts[4] = {"vec3 + vec3 only", "vec3 - vec3 only",
                                                "vec3 * number or vec3 * vec3", "vec3 / number only"};
  static constexpr const char* vec2_texts[4] = {"vec2 + vec2 only", "vec2 - vec2 only",
                                                "vec2 * number or vec2 * vec2", "vec2 / number only"};
  auto a = vec3_from_lua(L, 1), b = vec3_from_lua(L, 2);
  // Only real numbers count as scalars here: a numeric string is not converted, unlike in the
  // methods' number arguments.
  bool na = lua_type(L, 1) == LUA_TNUMBER, nb = lua_type(L, 2) == LUA_TNUMBER;
  switch (O) {
    case Op::add:
      if (a && b) return push_result<Two>(L, *a + *b), 1;
      break;
    case Op::sub:
      if (a && b) return push_result<Two>(L, *a - *b), 1;
      break;
    case Op::mul:
      // A scalar may stand on either side of `*`, so `v * 2` and `2 * v` both work. Division takes
      // it on the right only, and `2 / v` ends in the error below.
      if (a && nb) return push_result<Two>(L, *a * lua_tonumber(L, 2)), 1;
      if (na && b) return push_result<Two>(L, *b * lua_tonumber(L, 1)), 1;
      if (a && b) return push_result<Two>(L, *a * *b), 1;
      break;
    case Op::div:
      if (a && nb) return push_result<Two>(L, *a / lua_tonumber(L, 2)), 1;
      break;
  }
  // Reached when the operands fit no case above. The text is chosen by the enum's value, so the
  // order of the arrays must follow the order of Op.
  raise(L, (Two ? vec2_texts : vec3_texts)[static_cast<int>(O)]);
}

// ---- ExactVec3 ----

ExactVec3Cell& exact_receiver(lua_State* L, const char* qualified) {
  // The reference points at the script's own value, not a copy, so a write through it is seen by
  // every variable that holds the same vector.
  ExactVec3Cell* c = math::to_exact_vec3(L, 1);
  if (!c) argument_error(L, 1, qualified, "ExactVec3");
  return *c;
}

// Maps `x`, `y`, `z` to 0, 1, 2. `count` limits the range, so with 2 the name `z` gives -1, as do
// longer names and other letters.
int component(const char* s, std::size_t n, int count) {
  if (n != 1) return -1;
  int k = s[0] - 'x';
  return k >= 0 && k < count ? k : -1;
}

// Upvalue 1: the method table.
int exact_index(lua_State* L) {
  ExactVec3Cell& c = exact_receiver(L, "ExactVec3.__index");
  std::size_t n = 0;
  const char* s = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &n) : nullptr;
  if (s) {
    int k = component(s, n, 3);
    if (k >= 0) return push1(L, k == 0 ? c.x : k == 1 ? c.y : c.z);
    // Components were tried first; what remains may be a method from upvalue 1. A nil here means
    // the name is neither, and the access raises.
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (!lua_isnil(L, -1)) return 1;
  }
  std::string text = "attempt to get an unknown field '" + math_key_text(L, 2) + "'";
  raise(L, text);
}

int exact_newindex(lua_State* L) {
  ExactVec3Cell& c = exact_receiver(L, "ExactVec3.__newindex");
  std::size_t n = 0;
  const char* s = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &n) : nullptr;
  int k = s ? component(s, n, 3) : -1;
  if (k < 0) {
    std::string text = "attempt to set an unknown field '" + math_key_text(L, 2) + "'";
    raise(L, text);
  }
  static constexpr const char* names[3] = {"ExactVec3.x", "ExactVec3.y", "ExactVec3.z"};
  lua_remove(L, 2);  // the value becomes argument 2 of the field writer
  // Argument 1 is still the receiver, so `c` remains valid after the removal. A value that is no
  // number is reported as argument #2 of, for example, `ExactVec3.x`; a numeric string is
  // converted.
  double value = number_arg(L, 2, names[k]);
  (k == 0 ? c.x : k == 1 ? c.y : c.z) = value;
  return 0;
}

int exact_unm(lua_State* L) {
  ExactVec3Cell& c = exact_receiver(L, "ExactVec3.__unm");
  make_vec3(L, -c.x, -c.y, -c.z);
  return 1;
}

int exact_eq(lua_State* L) {
  auto a = vec3_from_lua(L, 1), b = vec3_from_lua(L, 2);
  // Compares without tolerance: a vector with a NaN component is unequal even to an identical one,
  // and 0 equals -0. An operand that does not read as a vector gives false.
  lua_pushboolean(L, a && b && a->x == b->x && a->y == b->y && a->z == b->z);
  return 1;
}

int exact_tostring(lua_State* L) {
  ExactVec3Cell& c = exact_receiver(L, "ExactVec3.__tostring");
  double v[3] = {c.x, c.y, c.z};
  push_text(L, vector_text("vec3", v, 3));
  return 1;
}

// Pushes the state's ExactVec3 metatable, building it on first use.
void push_exact_metatable(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&math::kExactMtKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  // Both ways out of this function leave exactly one value, the metatable, on the stack, as the
  // callers' lua_setmetatable expects.
  if (!lua_isnil(L, -1)) return;
  lua_pop(L, 1);
  lua_createtable(L, 0, 12);
  // The method table stays on top just long enough to become upvalue 1 of exact_index, so it is
  // not itself a field of the metatable.
  push_vec3_methods<Form::exact>(L);
  lua_pushcclosure(L, exact_index, 1);
  lua_setfield(L, -2, "__index");
  const luaL_Reg meta[] = {{"__add", arith<false, Op::add>}, {"__sub", arith<false, Op::sub>},
                           {"__mul", arith<false, Op::mul>}, {"__div", arith<false, Op::div>},
                           {"__unm", exact_unm},             {"__eq", exact_eq},
                           {"__tostring", exact_tostring},   {"__newindex", exact_newindex}};
  for (const luaL_Reg& r : meta) {
    lua_pushcfunction(L, r.func);
    lua_setfield(L, -2, r.name);
  }
  lua_pushliteral(L, "ExactVec3");
  lua_setfield(L, -2, "__type");
  // Every value of the type shares it: scripts read it through a view.
  vx_luau::push_readonly_view(L, -1);
  // With `__metatable` set, `getmetatable` in a script answers the view and `setmetatable` refuses
  // to replace the table.
  lua_setfield(L, -2, "__metatable");
  // lua_setfield pops its value, so a copy is stored under the name and the table itself stays for
  // the steps below.
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, "ExactVec3");
  // This is the slot that has_metatable and the test at the top read. It is filled last, so a
  // build that raised midway is not taken for a finished one.
  lua_pushlightuserdata(L, const_cast<char*>(&math::kExactMtKey));
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

// ---- LuaVec2 ----

Vec2Cell& vec2_receiver(lua_State* L, const char* qualified) {
  // As with the exact vec3, the caller gets the script's own cell and not a copy.
  Vec2Cell* c = math::to_vec2(L, 1);
  if (!c) argument_error(L, 1, qualified, "LuaVec2");
  return *c;
}

int v2_length(lua_State* L) {
  Vec2Cell& v = vec2_receiver(L, "LuaVec2.length");
  return push1(L, std::sqrt((v.x * v.x) + (v.y * v.y)));
}
int v2_length_squared(lua_State* L) {
  Vec2Cell& v = vec2_receiver(L, "LuaVec2.lengthSquared");
  return push1(L, (v.x * v.x) + (v.y * v.y));
}
int v2_normalized(lua_State* L) {
  Vec2Cell& v = vec2_receiver(L, "LuaVec2.normalized");
  // (3, 4) gives r = 0.2 and the result (0.6, 0.8); a length that has no usable reciprocal gives
  // (0, 0).
  double r = 1.0 / std::sqrt((v.x * v.x) + (v.y * v.y));
  if (valid(r))
    push_vec2(L, v.x * r, v.y * r);
  else
    push_vec2(L, 0.0, 0.0);
  return 1;
}
int v2_dot(lua_State* L) {
  Vec2Cell& v = vec2_receiver(L, "LuaVec2.dot");
  // The other operand is read by the three-component reader and its z is ignored; lerp and
  // distance do the same.
  DVec3 o = vector(L, 2, "dot");
  return push1(L, (v.x * o.x) + (v.y * o.y));
}
int v2_lerp(lua_State* L) {
  Vec2Cell& v = vec2_receiver(L, "LuaVec2.lerp");
  // Read before the vector, as in the vec3 methods, so a bad number is reported first.
  double t = number_arg(L, 3, "LuaVec2.lerp");
  DVec3 o = vector(L, 2, "lerp");
  double w = 1.0 - t;
  push_vec2(L, (v.x * w) + (o.x * t), (v.y * w) + (o.y * t));
  return 1;
}
int v2_distance(lua_State* L) {
  Vec2Cell& v = vec2_receiver(L, "LuaVec2.distance");
  DVec3 o = vector(L, 2, "distance");
  double dx = v.x - o.x, dy = v.y - o.y;
  return push1(L, std::sqrt((dx * dx) + (dy * dy)));
}

int v2_index(lua_State* L) {
  Vec2Cell& c = vec2_receiver(L, "LuaVec2.__index");
  std::size_t n = 0;
  const char* s = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &n) : nullptr;
  if (s) {
    // The limit of 2 keeps `z` from being a component. It is then tried as a method name and, not
    // being one, raises.
    int k = component(s, n, 2);
    if (k >= 0) return push1(L, k == 0 ? c.x : c.y);
    lua_pushvalue(L, 2);
    lua_rawget(L, lua_upvalueindex(1));
    if (!lua_isnil(L, -1)) return 1;
  }
  std::string text = "attempt to get an unknown field '" + math_key_text(L, 2) + "'";
  raise(L, text);
}

int v2_newindex(lua_State* L) {
  Vec2Cell& c = vec2_receiver(L, "LuaVec2.__newindex");
  std::size_t n = 0;
  const char* s = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &n) : nullptr;
  int k = s ? component(s, n, 2) : -1;
  if (k < 0) {
    std::string text = "attempt to set an unknown field '" + math_key_text(L, 2) + "'";
    raise(L, text);
  }
  // Moves the new value to argument 2, the number that number_arg names in its error.
  lua_remove(L, 2);
  double value = number_arg(L, 2, k == 0 ? "LuaVec2.x" : "LuaVec2.y");
  (k == 0 ? c.x : c.y) = value;
  return 0;
}

int v2_unm(lua_State* L) {
  Vec2Cell& c = vec2_receiver(L, "LuaVec2.__unm");
  push_vec2(L, -c.x, -c.y);
  return 1;
}

int v2_eq(lua_State* L) {
  auto a = vec3_from_lua(L, 1), b = vec3_from_lua(L, 2);
  // Only x and y are compared, so a z that the reader may supply has no effect.
  lua_pushboolean(L, a && b && a->x == b->x && a->y == b->y);
  return 1;
}

int v2_tostring(lua_State* L) {
  Vec2Cell& c = vec2_receiver(L, "LuaVec2.__tostring");
  double v[2] = {c.x, c.y};
  push_text(L, vector_text("vec2", v, 2));
  return 1;
}

void push_vec2_metatable(lua_State* L) {
  lua_pushlightuserdata(L, const_cast<char*>(&math::kVec2MtKey));
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (!lua_isnil(L, -1)) return;
  lua_pop(L, 1);
  lua_createtable(L, 0, 12);
  // Two tables are now stacked: the metatable, and on top of it the methods, which the v2_index
  // closure takes as its upvalue further down.
  lua_createtable(L, 0, 7);
  lua_pushcfunction(L, v2_length);
  lua_pushvalue(L, -1);
  lua_setfield(L, -3, "length");
  lua_setfield(L, -2, "magnitude");
  const luaL_Reg methods[] = {{"lengthSquared", v2_length_squared},
                              {"normalized", v2_normalized},
                              {"dot", v2_dot},
                              {"lerp", v2_lerp},
                              {"distance", v2_distance}};
  for (const luaL_Reg& r : methods) {
    lua_pushcfunction(L, r.func);
    lua_setfield(L, -2, r.name);
  }
  // Pops the method table and leaves the closure on top, so -2 is the metatable again.
  lua_pushcclosure(L, v2_index, 1);
  lua_setfield(L, -2, "__index");
  const luaL_Reg meta[] = {{"__add", arith<true, Op::add>}, {"__sub", arith<true, Op::sub>},
                           {"__mul", arith<true, Op::mul>}, {"__div", arith<true, Op::div>},
                           {"__unm", v2_unm},               {"__eq", v2_eq},
                           {"__tostring", v2_tostring},     {"__newindex", v2_newindex}};
  for (const luaL_Reg& r : meta) {
    lua_pushcfunction(L, r.func);
    lua_setfield(L, -2, r.name);
  }
  lua_pushliteral(L, "LuaVec2");
  lua_setfield(L, -2, "__type");
  vx_luau::push_readonly_view(L, -1);
  lua_setfield(L, -2, "__metatable");
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, "LuaVec2");
  // Stored under the address that to_vec2 checks, again as the last step, with the metatable left
  // on the stack for push_vec2.
  lua_pushlightuserdata(L, const_cast<char*>(&math::kVec2MtKey));
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
}

// ---- the constructors ----

bool all_numbers(lua_State* L, int n) {
  // Looks at the type itself, so the constructors refuse "1" although the methods would convert
  // it.
  for (int i = 1; i <= n; ++i)
    if (lua_type(L, i) != LUA_TNUMBER) return false;
  return true;
}

int g_vec3(lua_State* L) {
  // The count includes explicit nils: `vec3(nil)` takes the one-argument path and fails there, and
  // two arguments are refused.
  switch (lua_gettop(L)) {
    case 0: make_vec3(L, 0.0, 0.0, 0.0); return 1;
    case 1: {
      if (lua_type(L, 1) == LUA_TNUMBER) {
        double s = lua_tonumber(L, 1);
        make_vec3(L, s, s, s);
        return 1;
      }
      // Anything the shared reader accepts is copied into a new value, so changing the copy leaves
      // the source alone.
      if (auto v = vec3_from_lua(L, 1)) return push3(L, *v);
      // raise does not return, so control cannot fall into the next case.
      raise(L, "vec3(number | vector | {x=,y=,z=})");
    }
    case 3:
      if (!all_numbers(L, 3)) raise(L, "vec3(x, y, z) takes numbers");
      make_vec3(L, lua_tonumber(L, 1), lua_tonumber(L, 2), lua_tonumber(L, 3));
      return 1;
    default: raise(L, "vec3 takes 0, 1 (splat/copy) or 3 (x, y, z) arguments");
  }
}

int g_vec2(lua_State* L) {
  switch (lua_gettop(L)) {
    case 0: push_vec2(L, 0.0, 0.0); return 1;
    case 1: {
      if (lua_type(L, 1) == LUA_TNUMBER) {
        double s = lua_tonumber(L, 1);
        push_vec2(L, s, s);
        return 1;
      }
      // A source with three components is accepted as well; its z is dropped.
      if (auto v = vec3_from_lua(L, 1)) {
        push_vec2(L, v->x, v->y);
        return 1;
      }
      raise(L, "vec2(number | vector | {x=,y=})");
    }
    case 2:
      if (!all_numbers(L, 2)) raise(L, "vec2(x, y) takes numbers");
      push_vec2(L, lua_tonumber(L, 1), lua_tonumber(L, 2));
      return 1;
    default: raise(L, "vec2 takes 0, 1 (splat/copy) or 2 (x, y) arguments");
  }
}

int g_distance(lua_State* L) {
  switch (lua_gettop(L)) {
    case 2: {
      auto a = vec3_from_lua(L, 1), b = vec3_from_lua(L, 2);
      if (!a || !b) raise(L, "distance(a, b) takes vectors or nodes (things with x/y/z)");
      DVec3 d = *a - *b;
      return push1(L, std::sqrt(((d.x * d.x) + (d.y * d.y)) + (d.z * d.z)));
    }
    case 6: {
      // This form works on plain numbers and makes no vector: `distance(0,0,0, 3,4,0)` gives the
      // square root of 25, which is 5.
      if (!all_numbers(L, 6)) raise(L, "distance(x1,y1,z1, x2,y2,z2) takes numbers");
      double dx = lua_tonumber(L, 1) - lua_tonumber(L, 4), dy = lua_tonumber(L, 2) - lua_tonumber(L, 5),
             dz = lua_tonumber(L, 3) - lua_tonumber(L, 6);
      return push1(L, std::sqrt(((dx * dx) + (dy * dy)) + (dz * dz)));
    }
    default: raise(L, "distance takes (a, b) or (x1,y1,z1, x2,y2,z2)");
  }
}

// ---- installing the fast form ----

struct InstallArgs {
  Shared<ConsoleQueue> console;
  bool fast;
};

int install_thunk(lua_State* L) {
  // The pointer leads into the frame of install_vec3_methods, which waits in lua_pcall, so it is
  // usable during this call only. It is read before the stack is cleared.
  auto* args = static_cast<InstallArgs*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  math::Vec3Record* rec = math::vec3_record(L, true);
  if (!args->fast) {
    // Going back to exact changes only the mode. The patched metatable stays, so fast vectors that
    // scripts still hold keep their methods.
    rec->mode = 0;
    return 0;
  }
  rec->far_record = true;
  rec->console = args->console;
  // A new fast install lets each script be warned once more.
  rec->warned.clear();
  rec->mode = 1;
  // Patching a second time would read fast_index back as the kept function and wrap it in another
  // one.
  if (rec->methods_installed) return 0;

  // The zero vector only serves to reach the metatable that the vector type shares.
  vx_luau::push_vector(L, 0.0f, 0.0f, 0.0f);
  if (!lua_getmetatable(L, -1) || !lua_istable(L, -1)) luaL_error(L, "the vector type has no metatable");
  int mt = lua_gettop(L);
  // The writes below need the table unlocked; it is locked again as soon as the entries are in
  // place.
  vx_luau::set_readonly(L, mt, false);
  push_vec3_methods<Form::fast>(L, mt);
  lua_getfield(L, mt, "__index");
  // Only a function can be kept, because fast_index calls it. Anything else becomes nil, which
  // still fills the second upvalue.
  if (!lua_isfunction(L, -1)) {
    lua_pop(L, 1);
    lua_pushnil(L);
  }
  lua_pushcclosure(L, fast_index, 2);
  lua_setfield(L, mt, "__index");
  lua_pushcfunction(L, fast_tostring);
  lua_setfield(L, mt, "__tostring");
  lua_pushcfunction(L, fast_newindex);
  lua_setfield(L, mt, "__newindex");
  vx_luau::set_readonly(L, mt, true);
  rec->methods_installed = true;
  return 0;
}

}  // namespace

// ---- making vectors ----

void make_vec3(lua_State* L, double x, double y, double z) {
  if (vec3_mode(L) != 0) {
    // The check uses the doubles, before precision is lost. One component past the limit is
    // enough, infinity counts as past it, and NaN does not.
    if (std::fabs(x) > kFarVec3Limit || std::fabs(y) > kFarVec3Limit || std::fabs(z) > kFarVec3Limit)
      warn_far_vec3(L, x, y, z);
    vx_luau::push_vector(L, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    return;
  }
  // Lua owns the block, and the metatable has no `__gc`, so no destructor runs; the cell must not
  // come to hold anything that needs one.
  void* mem = lua_newuserdata(L, sizeof(ExactVec3Cell));
  new (mem) ExactVec3Cell{x, y, z};
  // The metatable now lies above the new cell. lua_setmetatable pops it and leaves the finished
  // vector as the one value pushed.
  push_exact_metatable(L);
  lua_setmetatable(L, -2);
}

// The mode is not consulted here, so a vec2 has the same form in both settings.
void push_vec2(lua_State* L, double x, double y) {
  void* mem = lua_newuserdata(L, sizeof(Vec2Cell));
  new (mem) Vec2Cell{x, y};
  push_vec2_metatable(L);
  lua_setmetatable(L, -2);
}

void warn_far_vec3(lua_State* L, double x, double y, double z) {
  math::Vec3Record* rec = math::vec3_record(L, false);
  // Stays silent until a fast install has filled the record and given it a console.
  if (!rec || !rec->far_record || !rec->console) return;
  std::string name = "?";
  std::uint32_t line = 0;
  // The script that asked: the caller one level up, or, when that level is
  // a C function (a script's `return vec3(...)` is a tail call, so its own
  // frame is gone and the one that called it stands there), the nearest
  // script frame above it.
  lua_Debug ar;
  bool found = false;
  for (int level = 1; !found && lua_getstack(L, level, &ar) && lua_getinfo(L, "Sl", &ar); ++level)
    found = !ar.what || std::string_view(ar.what) != "C";
  if (found) {
    if (ar.source) {
      std::string_view src(ar.source);
      while (!src.empty() && (src.front() == '@' || src.front() == '=')) src.remove_prefix(1);
      name = vexmora_core::text::utf8_lossy(src);
    }
    line = ar.currentline < 1 ? 0u : static_cast<std::uint32_t>(ar.currentline);
  }
  // insert() reports whether the name is new, so testing and remembering are one step. Callers
  // without a name share the entry "?".
  if (!rec->warned.insert(name).second) return;
  // The largest size among the components, whatever the sign: (-200000, 5, 10) is reported as
  // 200000.
  double m = std::fmax(std::fmax(std::fabs(x), std::fabs(y)), std::fabs(z));
  std::string text = name + ".lua built a vec3 at " + plain_decimal(std::nearbyint(m)) +
                     " units from the origin, and this project's script_vec3 is `fast` \xE2\x80\x94 32-bit "
                     "components, which past 131072 cannot resolve a centimetre. Expect positions to jitter and small "
                     "movements to be swallowed. Either keep play inside that radius (a floating origin), or set "
                     "script_vec3 to `exact` in Project Settings. Said once per script.";
  // Goes straight into the queue and not through push_log_line, so no counter of dropped lines is
  // involved.
  rec->console->borrow_mut()->push_back(ConsoleLine{std::move(text), SourceLocation{name, line}, 1});
}

vexmora_core::Status install_vec3_methods(ScriptHost& host, bool fast) {
  lua_State* L = host.state();
  int top = lua_gettop(L);
  // Lives in this frame until lua_pcall returns, which is as long as install_thunk uses its
  // address.
  InstallArgs args{host.console, fast};
  lua_pushcfunction(L, install_thunk);
  lua_pushlightuserdata(L, &args);
  vexmora_core::Status status;
  // A Lua error becomes a failed Status, with the fixed text as a fallback when the error value
  // has no string form.
  if (lua_pcall(L, 1, 0, 0) != 0) {
    const char* s = lua_tostring(L, -1);
    status = vexmora_core::fail(s ? s : "the vec3 methods could not be installed");
  }
  // Restores the height from before the call, dropping an error value if there is one. It comes
  // after the message was used, since `s` points into that value.
  lua_settop(L, top);
  return status;
}

std::vector<InstallStep> vector_constructor_steps() {
  auto global = [](const char* name, lua_CFunction f) {
    InstallStep step;
    step.names.push_back({name, "function"});
    // The closure keeps only the pointer to the name. The names below are string literals, so it
    // is still good when the step runs later.
    step.run = [name, f](lua_State* L) {
      lua_pushcfunction(L, f);
      lua_setglobal(L, name);
    };
    return step;
  };
  return {global("vec3", g_vec3), global("vec2", g_vec2), global("distance", g_distance)};
}

// ---- material maps ----

std::unordered_map<std::string, double> material_property_pairs(const vexmora_core::material::Material& m,
                                                                 std::uint32_t cell) {
  // The map holds only numbers, so switches such as `unlit` and `fog` are stored as 1 or 0.
  auto b = [](bool v) { return v ? 1.0 : 0.0; };
  // `cell` comes from the argument and the rest from the material. The alpha value is entered
  // under both `alpha` and `opacity`, so either name finds it.
  return {{"cell", cell},
          {"sheetCols", m.sheet_cols},
          {"sheetRows", m.sheet_rows},
          {"alpha", m.alpha},
          {"opacity", m.alpha},
          {"r", m.color[0]},
          {"g", m.color[1]},
          {"b", m.color[2]},
          {"ambient", m.ambient},
          {"emissiveR", m.emissive[0]},
          {"emissiveG", m.emissive[1]},
          {"emissiveB", m.emissive[2]},
          {"emissiveStrength", m.emissive_strength},
          {"specularR", m.specular[0]},
          {"specularG", m.specular[1]},
          {"specularB", m.specular[2]},
          {"specularStrength", m.specular_strength},
          {"shininess", m.shininess},
          {"rimR", m.rim[0]},
          {"rimG", m.rim[1]},
          {"rimB", m.rim[2]},
          {"rimStrength", m.rim_strength},
          {"unlit", b(m.unlit)},
          {"fog", b(m.fog)},
          {"normalStrength", m.normal_strength},
          {"roughness", m.roughness},
          {"metallic", m.metallic},
          {"occlusionStrength", m.occlusion_strength},
          {"reflectivity", m.reflectivity},
          {"transmission", m.transmission},
          {"ior", m.ior},
          {"thickness", m.thickness},
          {"jitter", m.retro.jitter}};
}

// Every entry has four floats. Only `color` carries a value of its own in the fourth, the alpha;
// the others are filled up with 1.
std::unordered_map<std::string, std::array<float, 4>> material_to_table(const vexmora_core::material::Material& m) {
  return {{"color", {m.color[0], m.color[1], m.color[2], m.alpha}},
          {"emissive", {m.emissive[0], m.emissive[1], m.emissive[2], 1.0f}},
          {"specular", {m.specular[0], m.specular[1], m.specular[2], 1.0f}},
          {"rim", {m.rim[0], m.rim[1], m.rim[2], 1.0f}}};
}

}  // namespace vexmora_script
