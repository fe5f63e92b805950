#pragma once
// The shape a game-UI element may draw behind its content (`ShapeSpec`): fill,
// optional gradient, corner radii, border, soft edges, grain, a textured frame
// and a blend mode, with the small look records it holds, and the outline and
// shadow of a text. Readers store every number as written; drawing applies
// the working ranges.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "vexmora_scene/keys.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_scene {

namespace ron = vx_ron;

// Colours are four floats: red, green, blue, alpha, channels 0..1.

enum class GradientKind : std::uint8_t { Linear = 0, Radial = 1, Angular = 2 };
constexpr auto ron_enum(ron::Tag<GradientKind>) {
  return ron::enumeration("GradientKind", "Linear", "Radial", "Angular");
}

/// A two-stop gradient from the shape's fill to `to`.
struct Gradient {
  GradientKind kind = GradientKind::Linear;
  std::array<float, 4> to{};
  float angle = 0.0f;  // degrees
  float mid = 0.5f;
  float radius = 1.0f;
  bool operator==(const Gradient&) const = default;
};
constexpr auto ron_record(ron::Tag<Gradient>) {
  using R = Gradient;
  return ron::record<R>("Gradient", keys::kGradient, ron::field<&R::kind>(),
                        ron::field<&R::to>(ron::required), ron::field<&R::angle>(), ron::field<&R::mid>(),
                        ron::field<&R::radius>());
}

/// The outline of a text's glyphs.
struct TextStroke {
  std::array<float, 4> color{};
  float width = 0.0f;  // design units
  bool operator==(const TextStroke&) const = default;
};
constexpr auto ron_record(ron::Tag<TextStroke>) {
  using R = TextStroke;
  return ron::record<R>("TextStroke", ron::field<&R::color>("color", ron::required),
                        ron::field<&R::width>("width", ron::required));
}

/// The shadow of a text's glyphs.
struct TextShadow {
  std::array<float, 4> color{};
  std::array<float, 2> offset{};  // x, y, design units
  bool operator==(const TextShadow&) const = default;
};
constexpr auto ron_record(ron::Tag<TextShadow>) {
  using R = TextShadow;
  return ron::record<R>("TextShadow", ron::field<&R::color>("color", ron::required),
                        ron::field<&R::offset>("offset", ron::required));
}

/// A drop shadow, or an inset shadow with `inset`.
struct ShadowSpec {
  std::array<float, 4> color{};
  std::array<float, 2> offset{};
  float blur = 0.0f;
  float spread = 0.0f;
  bool inset = false;
  bool operator==(const ShadowSpec&) const = default;
};
constexpr auto ron_record(ron::Tag<ShadowSpec>) {
  using R = ShadowSpec;
  return ron::record<R>("ShadowSpec", ron::field<&R::color>("color", ron::required),
                        ron::field<&R::offset>("offset", ron::required), ron::field<&R::blur>("blur", ron::required),
                        ron::field<&R::spread>("spread", ron::required), ron::field<&R::inset>("inset"));
}

struct GlowSpec {
  std::array<float, 4> color{};
  float radius = 0.0f;  // width of the soft edge
  float spread = 0.0f;
  bool operator==(const GlowSpec&) const = default;
};
constexpr auto ron_record(ron::Tag<GlowSpec>) {
  using R = GlowSpec;
  return ron::record<R>("GlowSpec", ron::field<&R::color>("color", ron::required),
                        ron::field<&R::radius>("radius", ron::required), ron::field<&R::spread>("spread"));
}

struct GrainSpec {
  float amount = 0.0f;
  float scale = 0.0f;
  bool operator==(const GrainSpec&) const = default;
};
constexpr auto ron_record(ron::Tag<GrainSpec>) {
  using R = GrainSpec;
  return ron::record<R>("GrainSpec", ron::field<&R::amount>("amount", ron::required),
                        ron::field<&R::scale>("scale", ron::required));
}

/// A nine-sliced texture drawn over the shape.
struct FrameSpec {
  std::string texture;                     // an empty name draws no frame
  std::array<float, 4> uv{0, 0, 1, 1};     // texture window u0, v0, u1, v1
  std::array<float, 4> slice{};            // insets left, top, right, bottom
  bool operator==(const FrameSpec&) const = default;
};
constexpr auto ron_record(ron::Tag<FrameSpec>) {
  using R = FrameSpec;
  return ron::record<R>("FrameSpec", ron::field<&R::texture>("texture", ron::required), ron::field<&R::uv>("uv"),
                        ron::field<&R::slice>("slice", ron::required));
}

enum class Blend : std::uint8_t { Normal = 0, Additive = 1, Multiply = 2, Screen = 3 };
constexpr auto ron_enum(ron::Tag<Blend>) {
  return ron::enumeration("Blend", "Normal", "Additive", "Multiply", "Screen");
}

/// Four numbers written either as one number for all four or as a group of
/// exactly four (a tuple or a list).
struct OneOrFour {
  std::array<float, 4> values{};
  bool operator==(const OneOrFour&) const = default;
};
bool ron_read(ron::Reader& r, OneOrFour& v);
/// One number when the other three equal the first as numbers (-0.0 equals
/// 0.0; a NaN anywhere gives the four), else the tuple of four.
void ron_write(ron::Writer& w, const OneOrFour& v);
/// How the reference of scene keys shows it.
constexpr std::string_view ron_form(ron::Tag<OneOrFour>) { return "float | (float, float, float, float)"; }

struct ShapeSpec {
  std::array<float, 4> fill{};                       // with a gradient, its near stop
  std::optional<Gradient> gradient;
  OneOrFour radius;                  // top-left, top-right, bottom-right, bottom-left
  OneOrFour border;                  // left, top, right, bottom
  std::array<float, 4> border_color{};
  std::optional<ShadowSpec> shadow;
  std::optional<GlowSpec> glow;
  std::optional<GrainSpec> grain;
  std::optional<FrameSpec> frame;
  Blend blend = Blend::Normal;
  bool operator==(const ShapeSpec&) const = default;
};
constexpr auto ron_record(ron::Tag<ShapeSpec>) {
  using R = ShapeSpec;
  // The optional parts are written only when present and `blend` only when
  // not `Normal`, which is what a reader gives each when it is missing; the
  // sub-records themselves are written whole.
  using ron::field, ron::required, ron::omit_default;
  return ron::record<R>("ShapeSpec", keys::kElementShapeSpec, field<&R::fill>(required),
                        field<&R::gradient>(omit_default), field<&R::radius>(), field<&R::border>(),
                        field<&R::border_color>(required), field<&R::shadow>(omit_default),
                        field<&R::glow>(omit_default), field<&R::grain>(omit_default),
                        field<&R::frame>(omit_default), field<&R::blend>(omit_default));
}

}  // namespace vexmora_scene

// Each record above is read and written by one copy of its reader and
// writer, built in ui_shape.cpp.
VX_RON_EXTERN_RECORD(vexmora_scene::TextStroke);
VX_RON_EXTERN_RECORD(vexmora_scene::TextShadow);
VX_RON_EXTERN_RECORD(vexmora_scene::Gradient);
VX_RON_EXTERN_RECORD(vexmora_scene::ShadowSpec);
VX_RON_EXTERN_RECORD(vexmora_scene::GlowSpec);
VX_RON_EXTERN_RECORD(vexmora_scene::GrainSpec);
VX_RON_EXTERN_RECORD(vexmora_scene::FrameSpec);
VX_RON_EXTERN_RECORD(vexmora_scene::ShapeSpec);
