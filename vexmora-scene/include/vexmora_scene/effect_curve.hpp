#pragma once
// Effect curves of particle-effect documents: keyed values over time, the
// value kinds they carry, and the record form of the three-number vector. The
// readers follow the document family's rules; `VfxCurveDoc::evaluate` gives
// a curve's meaning as the particle effects sample it.
#include <array>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_scene {

namespace ron = vx_ron;

enum class VfxExtrapolateDoc : std::uint8_t { Clamp = 0, Repeat = 1 };
constexpr auto ron_enum(ron::Tag<VfxExtrapolateDoc>) {
  return ron::enumeration("VfxExtrapolateDoc", "Clamp", "Repeat");
}

enum class VfxInterpDoc : std::uint8_t { Constant = 0, Linear = 1, Bezier = 2 };
constexpr auto ron_enum(ron::Tag<VfxInterpDoc>) {
  return ron::enumeration("VfxInterpDoc", "Constant", "Linear", "Bezier");
}

/// One animated value: `F32(v)`, `Vec3((x, y, z))` or `Rgba((r, g, b, a))`,
/// alternatives in that order.
struct VfxValueDoc : std::variant<float, std::array<float, 3>, std::array<float, 4>> {
  using variant::variant;
  VfxValueDoc() : variant(0.0f) {}

  /// As four components; the components a kind lacks are 0.
  std::array<float, 4> widen() const;
  bool operator==(const VfxValueDoc& o) const {
    return static_cast<const variant&>(*this) == static_cast<const variant&>(o);
  }
};
/// Reads one value; under `unwrap_variant_newtypes` the numbers of `Vec3` and
/// `Rgba` stand directly inside the variant's parentheses.
bool ron_read(ron::Reader& r, VfxValueDoc& v);
void ron_write(ron::Writer& w, const VfxValueDoc& v);

struct VfxKeyDoc {
  float t = 0.0f;
  VfxValueDoc v;
  VfxInterpDoc interp = VfxInterpDoc::Linear;  // how the curve runs to the next key
  float in_tan = 0.0f;                         // slope arriving here (Bezier segment ending here)
  float out_tan = 0.0f;                        // slope leaving here (this key Bezier)
  bool operator==(const VfxKeyDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<VfxKeyDoc>) {
  using R = VfxKeyDoc;
  return ron::record<R>("VfxKeyDoc", ron::field<&R::t>("t", ron::required), ron::field<&R::v>("v", ron::required),
                        ron::field<&R::interp>("interp"), ron::field<&R::in_tan>("in_tan"),
                        ron::field<&R::out_tan>("out_tan"));
}

struct VfxCurveDoc {
  std::vector<VfxKeyDoc> keys;  // file order; never sorted or checked
  VfxExtrapolateDoc extrapolate = VfxExtrapolateDoc::Clamp;

  /// The curve's value at time x, as four components: no keys give zeros, one
  /// key its value; otherwise x is clamped or wrapped into the keys' range and
  /// the segment around it is interpolated by its left key's `interp`.
  std::array<float, 4> evaluate(float x) const;
  bool operator==(const VfxCurveDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<VfxCurveDoc>) {
  using R = VfxCurveDoc;
  return ron::record<R>("VfxCurveDoc", ron::field<&R::keys>("keys", ron::required),
                        ron::field<&R::extrapolate>("extrapolate"));
}

/// Reads the entries of a curve that stands directly inside a variant's
/// parentheses (`unwrap_variant_newtypes`), the reader just after the "(";
/// errors then name no record. Consumes the closing parenthesis.
bool read_unwrapped_curve(ron::Reader& r, VfxCurveDoc& curve);

/// Reads the engine's three-float vector in its record form: a tuple of three
/// numbers, `(1, 2, 3)` or `Vec3(1, 2, 3)`; `unwrapped` when it is a variant
/// payload under `unwrap_variant_newtypes` and the variant's "(" has been read
/// already.
bool read_vec3(ron::Reader& r, vexmora_core::math::Vec3& v, bool unwrapped = false);
/// Writes `(1.0, 2.0, 3.0)`, or `Vec3(1.0, 2.0, 3.0)` when the writer names
/// records.
void write_vec3(ron::Writer& w, const vexmora_core::math::Vec3& v);

}  // namespace vexmora_scene

/// Document records hold `vexmora_core::math::Vec3` in the record form above.
template <>
struct vx_ron::Codec<vexmora_core::math::Vec3> {
  static constexpr std::string_view form = "(float, float, float)";
  static bool read(Reader& r, vexmora_core::math::Vec3& v) { return vexmora_scene::read_vec3(r, v); }
  static void write(Writer& w, const vexmora_core::math::Vec3& v) { vexmora_scene::write_vec3(w, v); }
};

// Each record above is read and written by one copy of its reader and
// writer, built in effect_curve.cpp.
VX_RON_EXTERN_RECORD(vexmora_scene::VfxKeyDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::VfxCurveDoc);
