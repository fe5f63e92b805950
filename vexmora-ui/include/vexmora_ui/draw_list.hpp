#pragma once
// The per-layer lists the game-UI pass draws: quads in painter's order and
// one text run per element that shows text.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexmora_ui/layout.hpp"
#include "vexmora_ui/tree.hpp"

namespace vexmora_ui {

using Rect4 = std::array<float, 4>;

enum class UiInstanceKind : std::uint8_t { Surface = 0, SoftEdge = 1, Inset = 2 };

/// One quad.
struct UiDrawItem {
  std::string texture;
  std::optional<std::string> shader;
  std::uint32_t shader_entity = 0;
  std::uint32_t clipped = 0;
  Rect4 clip_rect{};
  float clip_radius = 0.0f;
  Color gradient_to{};
  float gradient_angle = 0.0f;  // degrees
  float gradient_mid = 0.5f;
  float gradient_radius = 1.0f;
  std::uint8_t gradient_kind = 255;  // 255: no gradient
  Rect4 rect{};
  Color color{};
  Rect4 radius{};
  Rect4 border{};
  Color border_color{};
  Rect4 uv{0.0f, 0.0f, 1.0f, 1.0f};
  Rect4 slice{};
  Pair inset_offset{};
  std::uint8_t grain_on = 0;
  float grain_amount = 0.0f;
  float grain_scale = 0.0f;
  float feather = 0.0f;
  Pair scale{1.0f, 1.0f};
  Pair pivot{0.5f, 0.5f};
  float rotation = 0.0f;  // radians
  std::uint8_t fit = 0;
  UiInstanceKind kind = UiInstanceKind::Surface;
  std::uint8_t blend = 0;
  std::uint32_t element = 0;  // entity index of the element that made the quad
};

/// One element's text.
struct UiTextRun {
  std::string text;
  std::string font;
  std::vector<TextSpan> spans;
  std::vector<Pair> glyph_offsets;
  std::uint32_t clipped = 0;
  Rect4 clip_rect{};
  float clip_radius = 0.0f;
  std::uint32_t stroke_on = 0;
  Color stroke_color{};
  float stroke_width = 0.0f;
  std::uint64_t caret = 0;
  std::uint64_t anchor = 0;
  Color caret_color{};
  Color selection_color{};
  float caret_width = 0.0f;
  std::uint8_t edit_state = 2;
  Rect4 rect{};
  Color color{};
  std::uint32_t shadow_on = 0;
  Color shadow_color{};
  Pair shadow_offset{};
  float size = 0.0f;
  float tracking = 0.0f;
  float line_height = 0.0f;
  std::uint32_t max_lines = 0;
  Pair scale{1.0f, 1.0f};
  Pair pivot{0.5f, 0.5f};
  float rotation = 0.0f;
  std::uint8_t fit = 0;
  std::uint8_t wrap = 0;
  std::uint8_t overflow = 0;
  std::uint8_t align = 0;
  std::uint8_t valign = 0;
  std::uint32_t element = 0;  // entity index of the element
};

struct UiDrawList {
  std::vector<UiDrawItem> instances;
  std::vector<UiTextRun> text_runs;
  float snap_step = 0.0f;
};

/// What the shell says about the focused text field.
struct TextEditState {
  std::uint64_t caret = 0;
  std::uint64_t anchor = 0;
  std::uint32_t entity = 0;
  std::uint8_t flags = 2;  // 2: no field is being edited; bit 0 while the caret shows
};

struct UiClip {
  Rect4 rect{};
  float radius = 0.0f;
};
using ClipMap = std::unordered_map<std::uint32_t, UiClip>;
using EntityPair = std::pair<std::uint32_t, std::uint32_t>;

/// The clips of scroll areas: every descendant of a scroll area is clipped
/// to the outermost one's rectangle.
ClipMap collect_clip_regions(std::span<const UiNode> roots, std::span<const UiRect> rects);

/// The draw list of one laid-out layer. `mask_pairs` are (mask, target).
UiDrawList ui_update(std::span<const UiNode> roots, std::span<const UiRect> rects,
                     std::span<const EntityPair> mask_pairs, const TextEditState& edit);

}  // namespace vexmora_ui
