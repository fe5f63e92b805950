#pragma once
// Moving the UI focus by direction over the laid-out rectangles (y down).
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexmora_ui/layout.hpp"
#include "vexmora_ui/tree.hpp"

namespace vexmora_ui {

enum class NavDirection : std::uint8_t { Up = 0, Down = 1, Left = 2, Right = 3 };

/// The rectangles of visible, enabled elements that take the focus (focusable
/// or text fields), in layout order; a hidden or disabled element hides its subtree.
std::vector<UiRect> focus_candidates(std::span<const UiNode> roots, std::span<const UiRect> rects);

/// The best candidate beyond the focused rectangle in `dir`, or nothing.
std::optional<std::uint32_t> focus_in_direction(const UiRect& focused, std::span<const UiRect> candidates,
                                                NavDirection dir);

/// The candidate furthest on the other side of `dir`; nothing only for no candidates.
std::optional<std::uint32_t> focus_wrap_target(const UiRect& focused, std::span<const UiRect> candidates,
                                               NavDirection dir);

}  // namespace vexmora_ui
