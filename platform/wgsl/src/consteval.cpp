/*
 * Evaluates WGSL constant expressions on the host. A value is a type plus a flat list of scalars,
 * where integers and bools use the 64-bit field i and floats use the double field f, so each
 * function must pick the field from the scalar kind. The fold functions work scalar by scalar on
 * that list, and arithmetic results pass through int_result or float_result, which refuse what the
 * target type cannot hold. Conversions go through convert_scalar, which has its own rules for
 * clamping and wrapping. Failures travel back as std::unexpected instead of being reported here,
 * leaving positions and messages to the caller. Operands are expected to be type-checked and
 * brought to matching scalar types first.
 */
#include "consteval.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vx_wgsl::detail {

namespace {

std::string num_text(const Type* s, const Scalar& v) {
  switch (s->kind) {
    case TypeKind::Bool: return v.i ? "true" : "false";
    case TypeKind::AbstractInt:
    case TypeKind::I32:
    case TypeKind::U32: return std::to_string(v.i);
    default: {
      char buf[64];
      // Nine significant digits are enough to tell any two f32 values apart; the f32 nearest to
      // 0.1 prints as 0.100000001.
      std::snprintf(buf, sizeof buf, "%.9g", v.f);
      return buf;
    }
  }
}

std::string not_representable(const std::string& value, const Type* t) {
  return "value " + value + " cannot be represented as '" + type_name(t) + "'";
}

// Also decides which field of a Scalar is live: f for these kinds, i for integers and bools.
bool is_float_kind(TypeKind k) { return k == TypeKind::F32 || k == TypeKind::AbstractFloat; }

// Scalar element types of a value, in flattened order.
void element_types(const Type* t, std::vector<const Type*>& out) {
  // The order must match the flat scalar list, because convert_value pairs the two by index. A
  // struct holding a vec2f and then a u32 yields f32, f32, u32. A runtime-sized array has count 0
  // and adds nothing.
  switch (t->kind) {
    case TypeKind::Vector:
    case TypeKind::Matrix:
      for (uint32_t i = 0; i < flat_count(t); ++i) out.push_back(t->elem);
      break;
    case TypeKind::Array:
      for (uint32_t i = 0; i < t->count; ++i) element_types(t->elem, out);
      break;
    case TypeKind::Struct:
      for (const auto& m : t->strct->members) element_types(m.type, out);
      break;
    default: out.push_back(t);
  }
}

// Covers explicit conversions as well as implicit ones, so it accepts pairs such as f32 to i32
// that auto_converts refuses. What happens to an out-of-range value depends on the source:
// abstract integers fail, floats clamp, and i32 and u32 wrap into each other.
std::expected<Scalar, std::string> convert_scalar(Scalar v, const Type* from, const Type* to) {
  Scalar r;
  TypeKind f = from->kind, k = to->kind;
  if (k == TypeKind::Bool) {
    r.i = is_float_kind(f) ? (v.f != 0.0) : (v.i != 0);
    return r;
  }
  if (is_float_kind(k)) {
    double d = f == TypeKind::Bool ? double(v.i) : is_float_kind(f) ? v.f : double(v.i);
    if (k == TypeKind::F32) {
      // The margin lets through values a hair above the largest f32. It is far below half a float
      // step there (about 3e-8 relative), so such a value still rounds down to the maximum and not
      // to infinity.
      if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()) * (1.0 + 1e-9))
        return std::unexpected(not_representable(num_text(from, v), to));
      // Rounding to float and widening again makes the stored double exactly the f32 value, so
      // later folding starts from single precision.
      d = double(float(d));
    }
    r.f = d;
    return r;
  }
  // integer targets
  int64_t lo = k == TypeKind::I32 ? INT32_MIN : k == TypeKind::U32 ? 0 : INT64_MIN;
  // Any kind other than i32 or u32 gets the full 64-bit range, which is the range of abstract
  // integers. Both 32-bit ranges fit in int64_t, so plain comparisons with lo and hi work for
  // signed and unsigned alike.
  int64_t hi = k == TypeKind::I32 ? INT32_MAX : k == TypeKind::U32 ? int64_t(UINT32_MAX) : INT64_MAX;
  if (f == TypeKind::Bool) {
    r.i = v.i ? 1 : 0;
    return r;
  }
  if (is_float_kind(f)) {
    if (f == TypeKind::AbstractFloat && k == TypeKind::AbstractInt)
      return std::unexpected(not_representable(num_text(from, v), to));
    // Explicit conversions of constants: out-of-range values clamp, as the
    // runtime conversion saturates.
    double d = std::trunc(v.f);
    // NaN would pass both clamps, as every comparison with it is false, and casting it to an
    // integer is undefined. For i32, 3.9 gives 3, -3.9 gives -3 and 5e9 gives 2147483647; for u32,
    // -1.0 gives 0.
    if (std::isnan(d)) d = 0;
    if (d < double(lo)) d = double(lo);
    if (d > double(hi)) d = double(hi);
    r.i = int64_t(d);
    return r;
  }
  if (v.i < lo || v.i > hi) {
    // An abstract integer has no bit width to wrap at, so it fails. Between the concrete types,
    // i32 -1 becomes u32 4294967295, and that value converts back to -1.
    if (f == TypeKind::AbstractInt) return std::unexpected(not_representable(num_text(from, v), to));
    // i32 <-> u32 value conversion keeps the bits.
    r.i = k == TypeKind::I32 ? int64_t(int32_t(uint32_t(v.i))) : int64_t(uint32_t(int32_t(v.i)));
    return r;
  }
  r.i = v.i;
  return r;
}

}  // namespace

// Tells whether a conversion may happen without being written out. It runs one way, from abstract
// to concrete or from abstract int to abstract float, and goes element by element through vectors,
// matrices and arrays of equal shape. A vec3 of abstract ints converts to vec3f, but i32 does not
// convert to f32. Structs match only themselves.
bool auto_converts(const Type* from, const Type* to) {
  if (from == to) return true;
  if (!from || !to) return false;
  if (from->kind == TypeKind::AbstractInt)
    return to->kind == TypeKind::I32 || to->kind == TypeKind::U32 || to->kind == TypeKind::F32 ||
           to->kind == TypeKind::AbstractFloat;
  if (from->kind == TypeKind::AbstractFloat) return to->kind == TypeKind::F32;
  if (from->kind != to->kind) return false;
  switch (from->kind) {
    case TypeKind::Vector: return from->width == to->width && auto_converts(from->elem, to->elem);
    case TypeKind::Matrix:
      return from->width == to->width && from->rows == to->rows && auto_converts(from->elem, to->elem);
    case TypeKind::Array: return from->count == to->count && auto_converts(from->elem, to->elem);
    default: return false;
  }
}

// Does not ask whether the conversion is allowed implicitly; callers that need that rule test
// auto_converts first, as materialize does. One scalar that fails makes the whole conversion fail.
Folded convert_value(const ConstValue& v, const Type* to) {
  if (v.type == to) return v;
  // Scalars, vectors and matrices hold one scalar type throughout: no list
  // of element types is needed (most conversions are of these).
  if (const Type *fs = v.type->scalar(), *ts = to->scalar(); fs && ts) {
    const size_t n = flat_count(v.type);
    // Only scalar counts are compared, not shapes, so a vec4 and a mat2x2 would match. Checking
    // the shape is up to the caller.
    if (n != flat_count(to) || n != v.scalars.size())
      return std::unexpected("cannot convert '" + type_name(v.type) + "' to '" + type_name(to) + "'");
    ConstValue r;
    r.type = to;
    r.scalars.resize(n);
    for (size_t i = 0; i < n; ++i) {
      auto s = convert_scalar(v.scalars[i], fs, ts);
      if (!s) return std::unexpected(s.error());
      r.scalars[i] = *s;
    }
    return r;
  }
  // Arrays and structs come this way. A struct can mix scalar kinds, so each position needs its
  // own source and target type.
  std::vector<const Type*> from_el, to_el;
  element_types(v.type, from_el);
  element_types(to, to_el);
  ConstValue r;
  r.type = to;
  if (from_el.size() != to_el.size() || from_el.size() != v.scalars.size())
    return std::unexpected("cannot convert '" + type_name(v.type) + "' to '" + type_name(to) + "'");
  r.scalars.resize(v.scalars.size());
  for (size_t i = 0; i < v.scalars.size(); ++i) {
    auto s = convert_scalar(v.scalars[i], from_el[i], to_el[i]);
    if (!s) return std::unexpected(s.error());
    r.scalars[i] = *s;
  }
  return r;
}

ConstValue zero_value(const Type* t) {
  ConstValue v;
  v.type = t;
  // resize value-initialises the new scalars, so no separate handling per kind is needed.
  v.scalars.resize(flat_count(t));
  return v;
}

Folded fold_unary(UnaryOp op, const ConstValue& a, const Type* result) {
  ConstValue r;
  r.type = result;
  r.scalars.resize(a.scalars.size());
  const Type* s = a.type->scalar();
  if (!s) return std::unexpected("");
  for (size_t i = 0; i < a.scalars.size(); ++i) {
    const Scalar& x = a.scalars[i];
    Scalar& y = r.scalars[i];
    switch (op) {
      case UnaryOp::Neg:
        if (is_float_kind(s->kind)) y.f = -x.f;
        else if (s->kind == TypeKind::I32) {
          // Arithmetic runs in 64 bits, where negating the smallest i32 gives 2147483648 without
          // any sign of trouble, so the limit is tested by hand. Written as a literal, -2147483648
          // still works: the abstract 2147483648 is negated first and converted to i32 afterwards.
          if (x.i == INT32_MIN) return std::unexpected(not_representable("2147483648", s));
          y.i = -x.i;
        } else {
          // Here the negation itself would overflow int64_t, which is undefined, so the test has
          // to come before it.
          if (x.i == INT64_MIN) return std::unexpected(not_representable("9223372036854775808", s));
          y.i = -x.i;
        }
        break;
      case UnaryOp::Not: y.i = !x.i; break;
      case UnaryOp::Complement:
        // The complement is taken at the operand's own width. For u32 0 this gives 4294967295; on
        // the 64-bit field it would give -1, which is outside the u32 range.
        if (s->kind == TypeKind::U32) y.i = int64_t(~uint32_t(x.i));
        else if (s->kind == TypeKind::I32) y.i = int64_t(~int32_t(x.i));
        else y.i = ~x.i;
        break;
      default: return std::unexpected("");
    }
  }
  return r;
}

namespace {

// Takes the exact result in 128 bits and checks it against the range of s, so overflow becomes an
// error and does not wrap: i32 2147483647 + 1 arrives as 2147483648 and is refused.
std::expected<Scalar, std::string> int_result(__int128 v, const Type* s) {
  int64_t lo = s->kind == TypeKind::I32 ? INT32_MIN : s->kind == TypeKind::U32 ? 0 : INT64_MIN;
  int64_t hi = s->kind == TypeKind::I32 ? INT32_MAX : s->kind == TypeKind::U32 ? int64_t(UINT32_MAX) : INT64_MAX;
  if (v < lo || v > hi) {
    std::string text;
    // std::to_string has no 128-bit overload, so the digits are built by hand, lowest first. They
    // are taken from the magnitude because % would give negative digits for a negative value. For
    // u32 1 - 2 the text becomes "-1".
    __int128 a = v < 0 ? -v : v;
    do {
      text.insert(text.begin(), char('0' + int(a % 10)));
      a /= 10;
    } while (a);
    if (v < 0) text.insert(text.begin(), '-');
    return std::unexpected(not_representable(text, s));
  }
  Scalar r;
  r.i = int64_t(v);
  return r;
}

// The gate for computed floats: infinity and NaN fail for both float types, and a finite result
// must also fit f32 when s is f32. 1e39 is therefore fine as an abstract float but not as f32.
// Abstract floats keep full double precision; f32 results are rounded here.
std::expected<Scalar, std::string> float_result(double v, const Type* s) {
  if (!std::isfinite(v)) return std::unexpected(not_representable(std::isnan(v) ? "nan" : "inf", s));
  if (s->kind == TypeKind::F32) {
    if (std::fabs(v) > double(std::numeric_limits<float>::max()))
      return std::unexpected(not_representable(num_text(s, Scalar{0, v}), s));
    v = double(float(v));
  }
  Scalar r;
  r.f = v;
  return r;
}

}  // namespace

// The scalar kind is taken from a alone, so b must already hold the same kind, except that a shift
// count is read as an integer. Both lists must have the same length unless one has length 1.
Folded fold_binary(BinaryOp op, const ConstValue& a, const ConstValue& b, const Type* result) {
  const Type* s = a.type->scalar();
  if (!s || !b.type->scalar()) return std::unexpected("");
  if (a.type->kind == TypeKind::Matrix || b.type->kind == TypeKind::Matrix) {
    // A matrix product is not element-wise, so the loop below would compute it wrongly. Only sums
    // and differences may go on.
    if (op != BinaryOp::Add && op != BinaryOp::Sub) return std::unexpected("");
  }
  size_t n = std::max(a.scalars.size(), b.scalars.size());
  ConstValue r;
  r.type = result;
  r.scalars.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // A single scalar is reused for every component, so vec3f(1, 2, 3) * 2 reads index 0 of b
    // three times and gives 2, 4, 6.
    const Scalar& x = a.scalars[a.scalars.size() == 1 ? 0 : i];
    const Scalar& y = b.scalars[b.scalars.size() == 1 ? 0 : i];
    Scalar& z = r.scalars[i];
    bool fl = is_float_kind(s->kind);
    switch (op) {
      // Comparisons and logical operators store 0 or 1 in i, even for float operands, and continue
      // past the range checks, which are meant for the operand type and not for bool.
      case BinaryOp::Less: z.i = fl ? x.f < y.f : x.i < y.i; continue;
      case BinaryOp::LessEqual: z.i = fl ? x.f <= y.f : x.i <= y.i; continue;
      case BinaryOp::Greater: z.i = fl ? x.f > y.f : x.i > y.i; continue;
      case BinaryOp::GreaterEqual: z.i = fl ? x.f >= y.f : x.i >= y.i; continue;
      case BinaryOp::Equal: z.i = fl ? x.f == y.f : x.i == y.i; continue;
      case BinaryOp::NotEqual: z.i = fl ? x.f != y.f : x.i != y.i; continue;
      case BinaryOp::LogicalAnd: z.i = x.i && y.i; continue;
      case BinaryOp::LogicalOr: z.i = x.i || y.i; continue;
      default: break;
    }
    if (fl) {
      double v;
      switch (op) {
        case BinaryOp::Add: v = x.f + y.f; break;
        case BinaryOp::Sub: v = x.f - y.f; break;
        case BinaryOp::Mul: v = x.f * y.f; break;
        case BinaryOp::Div:
          // Caught before dividing so the message names the cause; float_result would only report
          // inf or nan. The test also matches -0.0.
          if (y.f == 0.0) return std::unexpected(std::string("division by zero"));
          v = x.f / y.f;
          break;
        case BinaryOp::Mod:
          if (y.f == 0.0) return std::unexpected(std::string("division by zero"));
          v = std::fmod(x.f, y.f);  // truncating remainder, as WGSL's %
          break;
        default: return std::unexpected("");
      }
      auto f = float_result(v, s);
      if (!f) return std::unexpected(f.error());
      z = *f;
      continue;
    }
    if (s->kind == TypeKind::Bool) {
      switch (op) {
        case BinaryOp::And: z.i = x.i & y.i; continue;
        case BinaryOp::Or: z.i = x.i | y.i; continue;
        default: return std::unexpected("");
      }
    }
    // With 128 bits, no sum or product of two 64-bit values can overflow before int_result looks
    // at it.
    __int128 X = x.i, Y = y.i, v = 0;
    uint32_t bits = s->kind == TypeKind::AbstractInt ? 64 : 32;
    switch (op) {
      case BinaryOp::Add: v = X + Y; break;
      case BinaryOp::Sub: v = X - Y; break;
      case BinaryOp::Mul: v = X * Y; break;
      case BinaryOp::Div:
      case BinaryOp::Mod:
        if (Y == 0) return std::unexpected(std::string("integer division by zero is invalid"));
        // The smallest i32 divided by -1 gives 2147483648 here, which int_result then refuses,
        // while the remainder is 0 and passes. Both operators truncate toward zero: -7 / 2 is -3
        // and -7 % 2 is -1.
        v = op == BinaryOp::Div ? X / Y : X % Y;
        break;
      case BinaryOp::And: v = X & Y; break;
      case BinaryOp::Or: v = X | Y; break;
      case BinaryOp::Xor: v = X ^ Y; break;
      case BinaryOp::Shl:
      case BinaryOp::Shr: {
        // The limit comes from the left operand: 1u << 32 is refused, while an abstract integer
        // may shift by up to 63. The test must precede the shifts, since a negative or oversized
        // count is undefined in C++.
        if (y.i < 0 || uint64_t(y.i) >= bits)
          return std::unexpected("shift " + std::string(op == BinaryOp::Shl ? "left" : "right") + " value must be less than the bit width of the shifted value, which is " +
                                 std::to_string(bits));
        if (op == BinaryOp::Shr) {
          // u32 shifts in zeros, while signed kinds keep their sign: -8 >> 1 is -4.
          v = s->kind == TypeKind::U32 ? __int128(uint32_t(x.i) >> y.i) : __int128(x.i >> y.i);
        } else if (s->kind == TypeKind::U32) {
          // Widened to 64 bits so that bits pushed past the top stay visible: 2147483648u << 1
          // gives 4294967296 and is refused.
          v = __int128(uint64_t(uint32_t(x.i)) << y.i);
          if (v > UINT32_MAX)
            return std::unexpected(std::string("shift left of a 'u32' value loses set bits"));
        } else {
          // Multiplying by a power of two avoids shifting a negative number. As i32, -1 << 31
          // gives -2147483648 and fits, while 1 << 31 gives 2147483648 and is turned down by
          // int_result.
          v = X * (__int128(1) << y.i);
        }
        break;
      }
      default: return std::unexpected("");
    }
    auto iv = int_result(v, s);
    if (!iv) return std::unexpected(iv.error());
    z = *iv;
  }
  return r;
}

// Copies scalars as they are, without converting, so the arguments must already have the scalar
// types of t. No arguments means the zero value.
Folded fold_construct(const Type* t, const std::vector<ConstValue>& args) {
  ConstValue r;
  r.type = t;
  if (args.empty()) return zero_value(t);
  // Has to be tested before the concatenation below, where a lone scalar would fail the count
  // check. The rule covers vectors and matrices only; an array or struct needs a scalar for every
  // slot.
  if ((t->kind == TypeKind::Vector || t->kind == TypeKind::Matrix) && args.size() == 1 &&
      args[0].scalars.size() == 1 && flat_count(t) > 1) {
    r.scalars.assign(flat_count(t), args[0].scalars[0]);  // splat
    return r;
  }
  // Flat lists simply join up: a vec2f(1, 2) followed by 3 gives 1, 2, 3 for a vec3f.
  for (const auto& a : args) r.scalars.insert(r.scalars.end(), a.scalars.begin(), a.scalars.end());
  if (r.scalars.size() != flat_count(t)) return std::unexpected("");
  return r;
}

// Goes through a 32-bit pattern for each component, so f32 1.0 becomes the integer 1065353216.
// Abstract floats are narrowed to f32 first, and integers give their low 32 bits. The number of
// components follows the source, so the target type must have as many.
Folded fold_bitcast(const ConstValue& a, const Type* to) {
  const Type* from = a.type->scalar();
  const Type* ts = to->scalar();
  if (!from || !ts) return std::unexpected("");
  ConstValue r;
  r.type = to;
  r.scalars.resize(a.scalars.size());
  for (size_t i = 0; i < a.scalars.size(); ++i) {
    uint32_t bits;
    if (from->kind == TypeKind::F32 || from->kind == TypeKind::AbstractFloat) bits = std::bit_cast<uint32_t>(float(a.scalars[i].f));
    else bits = uint32_t(a.scalars[i].i);
    if (ts->kind == TypeKind::F32) {
      float f = std::bit_cast<float>(bits);
      // Some integer patterns are not finite floats: 2139095040 is the pattern of infinity and is
      // refused.
      if (!std::isfinite(f)) return std::unexpected("bitcast of a constant yields an infinity or NaN, which cannot be represented as 'f32'");
      r.scalars[i].f = f;
    } else if (ts->kind == TypeKind::I32) {
      // Here the pattern is stored sign-extended, while the branch below zero-extends it: all bits
      // set reads as -1 for i32 and as 4294967295 for u32. That keeps i within the range of its
      // type.
      r.scalars[i].i = int32_t(bits);
    } else {
      r.scalars[i].i = bits;
    }
  }
  return r;
}

// The result type sets how many scalars one step covers: 1 for a vector component, a whole column
// for a matrix. Index 1 of a mat3x2 has n = 2 and takes scalars 2 and 3.
Folded fold_index(const ConstValue& a, int64_t index, const Type* result) {
  uint32_t n = flat_count(result);
  uint32_t count = a.type->kind == TypeKind::Vector ? a.type->width
                   : a.type->kind == TypeKind::Matrix ? a.type->width
                                                      : a.type->count;
  // Checked before the slice below, which does no checking of its own. Index 3 of a vec3 reports
  // the bounds as [0..2].
  if (index < 0 || uint64_t(index) >= count)
    return std::unexpected("index " + std::to_string(index) + " out of bounds [0.." + std::to_string(count - 1) + "]");
  ConstValue r;
  r.type = result;
  r.scalars.assign(a.scalars.begin() + index * n, a.scalars.begin() + (index + 1) * n);
  return r;
}

ConstValue fold_swizzle(const ConstValue& a, const Swizzle& sw, const Type* result) {
  ConstValue r;
  r.type = result;
  // Components are appended in swizzle order and may repeat, so .yyx of (1, 2, 3) gives 2, 2, 1.
  // The indices are not checked against the vector's width here.
  for (uint8_t c : sw) r.scalars.push_back(a.scalars[c]);
  return r;
}

ConstValue fold_member(const ConstValue& a, int member, const Type* result) {
  uint32_t off = 0;
  const auto& ms = a.type->strct->members;
  // The offset counts scalars, not bytes, so layout padding plays no part. For members vec3f, u32,
  // vec2f, member 2 starts at 3 + 1 = 4 and takes scalars 4 and 5.
  for (int i = 0; i < member; ++i) off += flat_count(ms[size_t(i)].type);
  ConstValue r;
  r.type = result;
  uint32_t n = flat_count(result);
  r.scalars.assign(a.scalars.begin() + off, a.scalars.begin() + off + n);
  return r;
}

namespace {

// Gives 2 for 2.5 and 4 for 3.5; std::round would give 3 for the first, as it moves ties away from
// zero.
double round_even(double x) { return std::nearbyint(x); }  // default rounding mode: ties to even

}  // namespace

// Tries the table of one-argument float functions, then the named cases below, and fails for any
// name it does not handle. The kind of the first argument decides how all arguments are read, so
// they must already share it; a select condition is the exception and is read as an integer.
Folded fold_builtin(std::string_view name, const std::vector<ConstValue>& args, const Type* result) {
  if (args.empty()) return std::unexpected("");
  const Type* rs = result->scalar();
  const Type* as = args[0].type->scalar();
  if (!rs || !as) return std::unexpected("");
  size_t n = args[0].scalars.size();
  ConstValue r;
  r.type = result;
  auto at = [&](size_t a, size_t i) -> const Scalar& {
    const auto& v = args[a].scalars;
    // Stretches a scalar argument over all components, so mix of two vec3f can take a single
    // weight.
    return v[v.size() == 1 ? 0 : i];
  };
  bool fl = is_float_kind(as->kind);
  // Large abstract integers lose digits as doubles, so integer results must be computed from
  // at(...).i and not from this.
  auto fval = [&](size_t a, size_t i) { return fl ? at(a, i).f : double(at(a, i).i); };

  // Component-wise functions.
  using F1 = double (*)(double);
  struct Unary {
    const char* name;
    F1 fn;
  };
  static const Unary unary[] = {
      {"floor", [](double x) { return std::floor(x); }},  {"ceil", [](double x) { return std::ceil(x); }},
      {"round", round_even},                               {"trunc", [](double x) { return std::trunc(x); }},
      {"fract", [](double x) { return x - std::floor(x); }}, {"sqrt", [](double x) { return std::sqrt(x); }},
      {"inverseSqrt", [](double x) { return 1.0 / std::sqrt(x); }},
      {"sin", [](double x) { return std::sin(x); }},       {"cos", [](double x) { return std::cos(x); }},
      {"tan", [](double x) { return std::tan(x); }},       {"asin", [](double x) { return std::asin(x); }},
      {"acos", [](double x) { return std::acos(x); }},     {"atan", [](double x) { return std::atan(x); }},
      {"sinh", [](double x) { return std::sinh(x); }},     {"cosh", [](double x) { return std::cosh(x); }},
      {"tanh", [](double x) { return std::tanh(x); }},     {"exp", [](double x) { return std::exp(x); }},
      {"exp2", [](double x) { return std::exp2(x); }},     {"log", [](double x) { return std::log(x); }},
      {"log2", [](double x) { return std::log2(x); }},
      {"radians", [](double x) { return x * 0.017453292519943295; }},
      {"degrees", [](double x) { return x * 57.29577951308232; }},
      {"saturate", [](double x) { return std::fmin(std::fmax(x, 0.0), 1.0); }},
  };
  for (const auto& u : unary) {
    if (name == u.name) {
      r.scalars.resize(n);
      for (size_t i = 0; i < n; ++i) {
        // The functions run in double precision, and errors of domain show up only in the result:
        // sqrt(-1) gives NaN and log(0) gives an infinity, and float_result refuses both.
        auto f = float_result(u.fn(fval(0, i)), rs);
        if (!f) return std::unexpected(f.error());
        r.scalars[i] = *f;
      }
      return r;
    }
  }
  auto each = [&](auto fn) -> Folded {
    // Sized by the result and not by the first argument, which may be a scalar that is being
    // stretched.
    r.scalars.resize(flat_count(result));
    for (size_t i = 0; i < r.scalars.size(); ++i) {
      auto v = fn(i);
      if (!v) return std::unexpected(v.error());
      r.scalars[i] = *v;
    }
    return r;
  };
  // Callers compute both a float and an integer version, and the result type picks the one that
  // counts. The unused one is simply dropped.
  auto num = [&](double f, int64_t iv) -> std::expected<Scalar, std::string> {
    if (is_float_kind(rs->kind)) return float_result(f, rs);
    return int_result(iv, rs);
  };
  if (name == "abs")
    return each([&](size_t i) { return num(std::fabs(fval(0, i)), at(0, i).i < 0 ? -at(0, i).i : at(0, i).i); });
  if (name == "sign")
    return each([&](size_t i) {
      double x = fval(0, i);
      return num(x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0, at(0, i).i > 0 ? 1 : at(0, i).i < 0 ? -1 : 0);
    });
  if (name == "min" && args.size() == 2)
    return each([&](size_t i) { return num(std::fmin(fval(0, i), fval(1, i)), std::min(at(0, i).i, at(1, i).i)); });
  if (name == "max" && args.size() == 2)
    return each([&](size_t i) { return num(std::fmax(fval(0, i), fval(1, i)), std::max(at(0, i).i, at(1, i).i)); });
  if (name == "clamp" && args.size() == 3)
    return each([&](size_t i) {
      // The upper bound is applied last, so it wins if the bounds are crossed. clamp(5, 0, 3)
      // gives max 5, then min 3.
      return num(std::fmin(std::fmax(fval(0, i), fval(1, i)), fval(2, i)),
                 std::min(std::max(at(0, i).i, at(1, i).i), at(2, i).i));
    });
  if (name == "pow" && args.size() == 2)
    return each([&](size_t i) { return float_result(std::pow(fval(0, i), fval(1, i)), rs); });
  if (name == "atan2" && args.size() == 2)
    return each([&](size_t i) { return float_result(std::atan2(fval(0, i), fval(1, i)), rs); });
  // The edge is the first argument, and a value equal to it counts as past it: step(0.5, 0.5) is
  // 1.
  if (name == "step" && args.size() == 2)
    return each([&](size_t i) { return float_result(fval(1, i) >= fval(0, i) ? 1.0 : 0.0, rs); });
  if (name == "mix" && args.size() == 3)
    return each([&](size_t i) {
      double a = fval(0, i), b = fval(1, i), t = fval(2, i);
      // For a = 2, b = 10 and t = 0.25 this is 1.5 + 2.5 = 4.
      return float_result(a * (1 - t) + b * t, rs);
    });
  if (name == "smoothstep" && args.size() == 3)
    return each([&](size_t i) {
      double lo = fval(0, i), hi = fval(1, i), x = fval(2, i);
      double t = std::fmin(std::fmax((x - lo) / (hi - lo), 0.0), 1.0);
      // With edges 0 and 2 and x = 0.5, t is 0.25 and the result is 0.0625 * 2.5 = 0.15625.
      return float_result(t * t * (3 - 2 * t), rs);
    });
  // The condition comes last, and true picks the second argument. Whole scalars are copied, so
  // this works for every kind without a range check.
  if (name == "select" && args.size() == 3)
    return each([&](size_t i) -> std::expected<Scalar, std::string> { return at(2, i).i ? at(1, i) : at(0, i); });
  if (name == "all" || name == "any") {
    bool all = true, any = false;
    for (const auto& s : args[0].scalars) {
      all = all && s.i;
      any = any || s.i;
    }
    r.scalars.push_back(Scalar{name == "all" ? all : any, 0});
    return r;
  }
  // All four share one sum of products: dot multiplies the two arguments, the others square a
  // single value. For length of (3, 4) the sum is 25 and the result 5. Integer arguments do not
  // enter this block, so an integer dot is not folded.
  if ((name == "dot" || name == "length" || name == "distance" || name == "normalize") && fl) {
    double acc = 0;
    for (size_t i = 0; i < n; ++i) {
      double x = name == "distance" ? fval(0, i) - fval(1, i) : fval(0, i);
      double y = name == "dot" ? fval(1, i) : x;
      acc += x * y;
    }
    if (name == "dot") {
      auto f = float_result(acc, rs);
      if (!f) return std::unexpected(f.error());
      r.scalars.push_back(*f);
      return r;
    }
    double len = std::sqrt(acc);
    if (name != "normalize") {
      auto f = float_result(len, rs);
      if (!f) return std::unexpected(f.error());
      r.scalars.push_back(*f);
      return r;
    }
    // A zero vector has length 0, and 0 / 0 is NaN, so float_result makes the fold fail.
    return each([&](size_t i) { return float_result(fval(0, i) / len, rs); });
  }
  // The size test protects the fixed reads of components 0 to 2 below. All three results are
  // computed in double and rounded only when stored; (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
  if (name == "cross" && n == 3) {
    double a[3] = {fval(0, 0), fval(0, 1), fval(0, 2)}, b[3] = {fval(1, 0), fval(1, 1), fval(1, 2)};
    double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    return each([&](size_t i) { return float_result(c[i], rs); });
  }
  return std::unexpected("");
}

// Only a single scalar is shown as a value; vectors and other composites are shown by their type
// name.
std::string value_text(const ConstValue& v) {
  const Type* s = v.type->scalar();
  if (s && v.scalars.size() == 1) return num_text(s, v.scalars[0]);
  return type_name(v.type);
}

}  // namespace vx_wgsl::detail
