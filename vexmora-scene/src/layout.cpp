/*
 * Reads and writes two RON enums by hand: Size, whose Fit variant has no payload, and VfxPropDoc,
 * a variant of constant, range or curve. Reading matches the variant name against a table and uses
 * its position to pick the payload reader; writing goes the other way. Readers return false on
 * failure and leave the error with the Reader.
 */
#include "vexmora_scene/layout.hpp"
#include "count_text.hpp"

#include <string>

namespace vexmora_scene {
namespace {

using detail::count_text;

// The order matters: a position in this table is cast to Size::Kind and back.
constexpr std::string_view kSizeNames[] = {"Fixed", "Pct", "Fit", "Grow"};
// These positions must match the alternatives of VfxPropDoc, which the writer selects by index.
constexpr std::string_view kPropNames[] = {"Const", "Range", "Curve"};

// The two ends of a range: a parenthesised pair of values, each of any kind.
bool read_range(ron::Reader& r, std::pair<VfxValueDoc, VfxValueDoc>& out) {
  if (!r.skip_ws() || !r.expect('(', ron::ErrorKind::ExpectedOpeningParen, "Expected opening `(`") || !r.enter())
    return false;
  VfxValueDoc* ends[2] = {&out.first, &out.second};
  bool had_comma = false;
  for (std::size_t i = 0; i < 2; ++i) {
    if (!r.skip_ws()) return false;
    // A tuple closed too early is reported by length before the comma is checked: one value
    // followed by `)` gives "found 1", whereas two values with no comma between them give
    // "Expected comma".
    if (r.peek() == ')')
      return r.fail(ron::ErrorKind::InvalidLength,
                    "Expected tuple variant VfxPropDoc::Range with 2 elements but found " + count_text(i) + " instead");
    if (i > 0 && !had_comma) return r.fail_expected(ron::ErrorKind::ExpectedComma, "Expected comma");
    // Each enter is paired with a leave, here around each end and once around the whole tuple.
    if (!r.enter() || !ron::Codec<VfxValueDoc>::read(r, *ends[i])) return false;
    r.leave();
    if (!r.after_value(had_comma)) return false;
  }
  if (!r.skip_ws() || !r.expect(')', ron::ErrorKind::ExpectedClosingParen, "Expected closing `)`")) return false;
  r.leave();
  return true;
}

bool read_curve_payload(ron::Reader& r, VfxCurveDoc& curve) {
  if (!ron::detail::newtype_begin(r)) return false;
  if (r.has(ron::unwrap_variant_newtypes) && r.skip_ws() && r.at_struct_key()) {
    // The curve's entries stand directly inside `Curve(...)`.
    r.leave();
    // The unwrapped reader takes over from here, so newtype_end is not called on this path.
    return read_unwrapped_curve(r, curve);
  }
  return ron::Codec<VfxCurveDoc>::read(r, curve) && ron::detail::newtype_end(r);
}

}  // namespace

bool ron_read(ron::Reader& r, Size& v) {
  static constexpr ron::NameList kNames{"Size", kSizeNames, 4};
  std::size_t which = 0;
  if (!ron::detail::read_variant_name(r, kNames, which)) return false;
  v.kind = static_cast<Size::Kind>(which);
  v.value = 0.0f;
  // Fit stands alone without parentheses, so reading stops here with the value at 0.
  if (v.kind == Size::Kind::Fit) return true;
  return ron::detail::newtype_begin(r) && r.read_f32(v.value) && ron::detail::newtype_end(r);
}

void ron_write(ron::Writer& w, const Size& v) {
  std::string_view name = kSizeNames[static_cast<std::size_t>(v.kind)];
  if (v.kind == Size::Kind::Fit) return w.write_ident(name);
  w.begin_variant(name);
  w.write_f32(v.value);
  w.end_variant();
}

bool ron_read(ron::Reader& r, VfxPropDoc& v) {
  static constexpr ron::NameList kNames{"VfxPropDoc", kPropNames, 3};
  std::size_t which = 0;
  if (!ron::detail::read_variant_name(r, kNames, which)) return false;
  switch (which) {
    case 0: {
      // The payload is read into a local and moved over at the end, so a failed read leaves v as
      // it was. The other two cases do the same.
      VfxValueDoc value;
      if (!ron::detail::newtype_begin(r) || !ron::Codec<VfxValueDoc>::read(r, value) || !ron::detail::newtype_end(r))
        return false;
      v = std::move(value);
      return true;
    }
    case 1: {
      std::pair<VfxValueDoc, VfxValueDoc> range;
      if (!read_range(r, range)) return false;
      v = std::move(range);
      return true;
    }
    default: {
      VfxCurveDoc curve;
      if (!read_curve_payload(r, curve)) return false;
      v = std::move(curve);
      return true;
    }
  }
}

void ron_write(ron::Writer& w, const VfxPropDoc& v) {
  switch (v.index()) {
    case 0:
      w.begin_variant("Const");
      ron::Codec<VfxValueDoc>::write(w, std::get<0>(v));
      w.end_variant();
      break;
    case 1: {
      const auto& [low, high] = std::get<1>(v);
      w.write_ident("Range");
      w.begin_tuple();
      w.tuple_element();
      ron::Codec<VfxValueDoc>::write(w, low);
      w.tuple_element();
      ron::Codec<VfxValueDoc>::write(w, high);
      w.end_tuple();
      break;
    }
    default:
      w.begin_variant("Curve");
      ron::Codec<VfxCurveDoc>::write(w, std::get<2>(v));
      w.end_variant();
      break;
  }
}

}  // namespace vexmora_scene
