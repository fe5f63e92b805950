/*
 * Reads, writes and samples effect curves, whose keys hold a float, a three-vector or a colour.
 * Sampling widens each of these to four floats, so one interpolation path serves all three kinds.
 * The hand-written readers exist beside the generated ones for forms where the opening parenthesis
 * may already be consumed, and they share `read_bare_floats` for the numbers.
 */
#include "vexmora_scene/effect_curve.hpp"
#include "count_text.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace vexmora_scene {
namespace {

using detail::count_text;

// N floats standing directly inside parentheses that are already open; the
// closing parenthesis is left to the caller. `shape` names the expected form
// in the length error.
bool read_bare_floats(ron::Reader& r, float* out, std::size_t n, const std::string& shape) {
  bool had_comma = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && !r.after_value(had_comma)) return false;
    if (!r.skip_ws()) return false;
    // Tested before the comma so that a short list gets the length error: `(1.0, 2.0)` read for
    // three floats reports two elements.
    if (r.peek() == ')')
      return r.fail(ron::ErrorKind::InvalidLength, "Expected " + shape + " but found " + count_text(i) + " instead");
    if (i > 0 && !had_comma) return r.fail_expected(ron::ErrorKind::ExpectedComma, "Expected comma");
    if (!r.enter() || !r.read_f32(out[i])) return false;
    r.leave();
  }
  return true;
}

template <std::size_t N>
bool read_vector_payload(ron::Reader& r, std::array<float, N>& a) {
  // With this extension on, the variant's own parentheses hold the numbers, `Vec3(1, 2, 3)`;
  // otherwise the array brings its own pair, `Vec3((1, 2, 3))`.
  if (r.has(ron::unwrap_variant_newtypes))
    return read_bare_floats(r, a.data(), N, "an array of length " + std::to_string(N));
  return ron::Codec<std::array<float, N>>::read(r, a);
}

std::array<float, 4> lerp4(const std::array<float, 4>& a, const std::array<float, 4>& b, float h) {
  std::array<float, 4> out;
  for (std::size_t i = 0; i < 4; ++i) out[i] = a[i] + h * (b[i] - a[i]);
  return out;
}

}  // namespace

std::array<float, 4> VfxValueDoc::widen() const {
  switch (index()) {
    case 0: return {std::get<0>(*this), 0.0f, 0.0f, 0.0f};
    case 1: {
      const auto& v = std::get<1>(*this);
      return {v[0], v[1], v[2], 0.0f};
    }
    // `std::get` throws for any index but 2, so a new alternative needs its own case here and in
    // `ron_write`.
    default: return std::get<2>(*this);
  }
}

bool ron_read(ron::Reader& r, VfxValueDoc& v) {
  // The order must match the alternatives of the variant, because the position found here selects
  // the payload type below.
  static constexpr std::string_view kNames[] = {"F32", "Vec3", "Rgba"};
  static constexpr ron::NameList kList{"VfxValueDoc", kNames, 3};
  std::size_t which = 0;
  if (!ron::detail::read_variant_name(r, kList, which) || !ron::detail::newtype_begin(r)) return false;
  bool ok = false;
  if (which == 0) {
    float f = 0.0f;
    ok = r.read_f32(f);
    v = f;
  } else if (which == 1) {
    std::array<float, 3> a{};
    ok = read_vector_payload(r, a);
    v = a;
  } else {
    std::array<float, 4> a{};
    ok = read_vector_payload(r, a);
    v = a;
  }
  // `v` is assigned even when the payload failed, so its content counts only if this returns true.
  return ok && ron::detail::newtype_end(r);
}

void ron_write(ron::Writer& w, const VfxValueDoc& v) {
  switch (v.index()) {
    case 0:
      w.begin_variant("F32");
      w.write_f32(std::get<0>(v));
      break;
    case 1:
      w.begin_variant("Vec3");
      ron::Codec<std::array<float, 3>>::write(w, std::get<1>(v));
      break;
    default:
      w.begin_variant("Rgba");
      ron::Codec<std::array<float, 4>>::write(w, std::get<2>(v));
      break;
  }
  w.end_variant();
}

std::array<float, 4> VfxCurveDoc::evaluate(float x) const {
  if (keys.empty()) return {0.0f, 0.0f, 0.0f, 0.0f};
  if (keys.size() == 1) return keys.front().v.widen();

  const float first = keys.front().t, last = keys.back().t;
  const float range = last - first;
  if (range > 0.0f) {
    if (extrapolate == VfxExtrapolateDoc::Clamp) {
      // Not-a-number stays not-a-number and lands on the first key below.
      if (x < first) x = first;
      if (x > last) x = last;
    } else {
      // `fmod` keeps the sign of its first argument, so times before the first key need one range
      // added. With keys from 1 to 3, x = -0.5 gives -1.5, then 0.5, and samples at 1.5. The last
      // key's own time wraps to the first key.
      float rem = std::fmod(x - first, range);
      if (rem < 0.0f) rem += range;
      x = first + rem;
    }
  } else {
    x = first;
  }

  // Keys at or before x, by bisection over the list taken as sorted (keys
  // out of order are the author's: the particle bake samples them so).
  std::size_t lo = 0, size = keys.size();
  // For key times 0, 1, 2 and x = 1.5, `lo` moves to 1 and stays there; `count` is 2, so the
  // segment runs from key 1 to key 2.
  while (size > 1) {
    const std::size_t half = size / 2;
    if (!(x < keys[lo + half].t)) lo += half;
    size -= half;
  }
  const std::size_t count = x >= keys[lo].t ? lo + 1 : lo;
  // At or past the last key `count` equals the list size; the cap keeps the final segment in use,
  // with h reaching 1.
  std::size_t right = std::min(count, keys.size() - 1);
  std::size_t left = right == 0 ? 0 : right - 1;
  const VfxKeyDoc& l = keys[left];
  const VfxKeyDoc& rk = keys[right];

  const float span = rk.t - l.t;
  // Keys sharing one time would divide by zero; the right one wins.
  if (!(span > 0.0f)) return rk.v.widen();
  float h = std::clamp((x - l.t) / span, 0.0f, 1.0f);
  // Not-a-number passes through the clamp; 0 selects the left key's value in every mode.
  if (std::isnan(h)) h = 0.0f;
  const auto a = l.v.widen(), b = rk.v.widen();
  switch (l.interp) {
    // The left key decides the mode for the whole segment; its value holds until h reaches 1.
    case VfxInterpDoc::Constant: return h < 1.0f ? a : b;
    case VfxInterpDoc::Linear: return lerp4(a, b, h);
    case VfxInterpDoc::Bezier: {
      const float h2 = h * h, h3 = h2 * h;
      const float wa = 2.0f * h3 - 3.0f * h2 + 1.0f;
      const float wb = 3.0f * h2 - 2.0f * h3;
      // Cubic Hermite form. Tangents are slopes per unit of time, hence the factor `span`. At h =
      // 0.5 both values weigh 0.5 and the tangents 0.125 and -0.125, so span 2 with out_tan 1 and
      // in_tan 0 adds 0.25 to each of the four components.
      const float tangents = (h3 - 2.0f * h2 + h) * span * l.out_tan + (h3 - h2) * span * rk.in_tan;
      std::array<float, 4> out;
      for (std::size_t i = 0; i < 4; ++i) out[i] = wa * a[i] + wb * b[i] + tangents;
      return out;
    }
  }
  return a;
}

// Expects the curve's opening parenthesis to be consumed already, and consumes the closing one
// itself. Fields may come in any order.
bool read_unwrapped_curve(ron::Reader& r, VfxCurveDoc& curve) {
  curve = VfxCurveDoc{};
  bool seen_keys = false, seen_extrapolate = false;
  bool had_entry = false, had_comma = false;
  for (;;) {
    if (!r.skip_ws()) return false;
    if (r.peek() == ')') break;
    if (had_entry && !had_comma) return r.fail_expected(ron::ErrorKind::ExpectedComma, "Expected comma");
    const char* key_at = r.cursor();
    std::string_view key;
    if (!r.enter() || !r.identifier(key)) return false;
    r.leave();
    // Unknown fields leave this null: their values are skipped and their repeats are not reported.
    bool* seen = key == "keys" ? &seen_keys : key == "extrapolate" ? &seen_extrapolate : nullptr;
    if (seen && *seen)
      return r.fail_at(key_at, ron::ErrorKind::DuplicateStructField,
                       "Unexpected duplicate field " + ron::quoted_ident(key));
    if (seen) *seen = true;
    if (!r.expect_colon() || !r.enter()) return false;
    bool ok = seen == &seen_keys          ? ron::Codec<std::vector<VfxKeyDoc>>::read(r, curve.keys)
              : seen == &seen_extrapolate ? ron::Codec<VfxExtrapolateDoc>::read(r, curve.extrapolate)
                                          : r.skip_value();
    if (!ok) return false;
    r.leave();
    had_entry = true;
    if (!r.after_value(had_comma)) return false;
  }
  if (!seen_keys) return r.fail(ron::ErrorKind::MissingStructField, "Unexpected missing field `keys`");
  r.consume(')');
  // Pairs with the level entered before this call; those entered in the loop are already left.
  r.leave();
  return true;
}

bool read_vec3(ron::Reader& r, vexmora_core::math::Vec3& v, bool unwrapped) {
  // `unwrapped` means the caller has already opened the parentheses. `v` is written only after the
  // closing one is read, so a failure leaves it untouched.
  if (!unwrapped && !r.begin_struct("Vec3")) return false;
  float xyz[3] = {0.0f, 0.0f, 0.0f};
  if (!read_bare_floats(r, xyz, 3, "a sequence of 3 f32 values")) return false;
  bool had_comma = false;
  if (!r.after_value(had_comma) || !r.expect(')', ron::ErrorKind::ExpectedClosingParen, "Expected closing `)`"))
    return false;
  r.leave();
  v = vexmora_core::math::Vec3(xyz[0], xyz[1], xyz[2]);
  return true;
}

void write_vec3(ron::Writer& w, const vexmora_core::math::Vec3& v) {
  if (w.config().struct_names) w.write_ident("Vec3");
  w.begin_tuple();
  for (float c : {v.x, v.y, v.z}) {
    w.tuple_element();
    w.write_f32(c);
  }
  w.end_tuple();
}

}  // namespace vexmora_scene

// The one copy of the readers and writers of the records declared in effect_curve.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_scene::VfxKeyDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::VfxCurveDoc);
