#pragma once
// The image, text-field, mask and scroll-bar records of a game-UI element:
// `ImageSpec` (a texture, optionally one cell of a sprite sheet, tiled or
// nine-sliced), `FieldSpec` (the element is an editable text field),
// `MaskSpec` (it clips the elements it names) and `ScrollBar` (it shows the
// position of a scroll area), with `ImageFit`. The frame of a shape,
// `FrameSpec`, lives with the shape. Readers store every value as written.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "vexmora_scene/keys.hpp"
#include "vexmora_scene/ui_text.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_ui {

/// How an image's texture window fills the element's rectangle.
enum class ImageFit : std::uint8_t { Stretch = 0, Contain = 1, Cover = 2 };
constexpr auto ron_enum(ron::Tag<ImageFit>) { return ron::enumeration("ImageFit", "Stretch", "Contain", "Cover"); }

struct ImageSpec {
  std::string texture;  // project path, or a registered `rt:` / `img:` name; empty draws nothing
  Color tint{};
  std::uint32_t cols = 1;  // sprite-sheet grid; 0 counts as 1
  std::uint32_t rows = 1;
  std::uint32_t cell = 0;                    // row by row from the top-left
  std::array<float, 4> slice{};              // nine-slice insets left, top, right, bottom
  Pair tiling{1.0f, 1.0f};                   // window size in texture coordinates
  Pair offset{};                             // texture coordinate at the top-left corner
  ImageFit fit = ImageFit::Stretch;
  bool operator==(const ImageSpec&) const = default;
};
constexpr auto ron_record(ron::Tag<ImageSpec>) {
  using R = ImageSpec;
  using ron::field, ron::required, ron::omit_default;
  return ron::record<R>("ImageSpec", vexmora_scene::keys::kImageSpec, field<&R::texture>(required),
                        field<&R::tint>(required), field<&R::cols>(), field<&R::rows>(), field<&R::cell>(),
                        field<&R::slice>(omit_default), field<&R::tiling>(omit_default),
                        field<&R::offset>(omit_default), field<&R::fit>(omit_default));
}

/// The part of the texture an image shows: u0, v0, u1, v1. A sprite sheet of
/// two cells or more shows its cell (the last one for a cell past the end)
/// and ignores tiling and offset; otherwise the window starts at `offset`
/// and spans `tiling`.
std::array<float, 4> texture_window(const ImageSpec& image);

/// A colour whose alpha is 0 counts as not set.
inline bool color_set(const Color& c) { return c[3] != 0.0f; }

struct FieldSpec {
  std::string placeholder;
  std::uint32_t max_len = 0;  // 0: no limit
  bool mask = false;
  char32_t mask_char = U'\u2022';
  bool numeric = false;
  bool upper = false;
  Color caret_color{};        // not set: the text's colour
  Color selection_color{};    // not set: the text's colour at 0.3 of its alpha
  Color placeholder_color{};  // not set: the text's colour at 0.45 of its alpha
  float caret_width = 2.0f;
  bool operator==(const FieldSpec&) const = default;
};
constexpr auto ron_record(ron::Tag<FieldSpec>) {
  using R = FieldSpec;
  using ron::field, ron::field_if, ron::omit_default;
  return ron::record<R>("FieldSpec", vexmora_scene::keys::kFieldSpec, field<&R::placeholder>(omit_default),
                        field<&R::max_len>(omit_default), field<&R::mask>(omit_default),
                        field<&R::mask_char>(omit_default), field<&R::numeric>(omit_default),
                        field<&R::upper>(omit_default), field_if<&R::caret_color, &color_set>(),
                        field_if<&R::selection_color, &color_set>(),
                        field_if<&R::placeholder_color, &color_set>(), field<&R::caret_width>(omit_default));
}

/// Clips the elements it names, with everything under them, to its rectangle.
struct MaskSpec {
  std::vector<std::string> targets;
  bool operator==(const MaskSpec&) const = default;
};
constexpr auto ron_record(ron::Tag<MaskSpec>) {
  using R = MaskSpec;
  return ron::record<R>("MaskSpec", ron::field<&R::targets>("targets", ron::required));
}

/// Shows the scroll position of the area named `target`.
struct ScrollBar {
  std::string target;
  Dir axis = Dir::Column;
  bool operator==(const ScrollBar&) const = default;
};
constexpr auto ron_record(ron::Tag<ScrollBar>) {
  using R = ScrollBar;
  return ron::record<R>("ScrollBar", ron::field<&R::target>("target", ron::required), ron::field<&R::axis>("axis"));
}

}  // namespace vexmora_ui

// Each record above is read and written by one copy of its reader and
// writer, built in ui_image.cpp.
VX_RON_EXTERN_RECORD(vexmora_ui::ImageSpec);
VX_RON_EXTERN_RECORD(vexmora_ui::FieldSpec);
VX_RON_EXTERN_RECORD(vexmora_ui::MaskSpec);
VX_RON_EXTERN_RECORD(vexmora_ui::ScrollBar);
