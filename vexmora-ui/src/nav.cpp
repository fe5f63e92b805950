/*
 * Finds which rectangle the focus moves to when it goes up, down, left or right. focus_candidates
 * narrows the laid-out rects to those whose nodes can take focus, and the two searches then work
 * on such a list by geometry alone. focus_in_direction scores what lies ahead of the focused rect,
 * while focus_wrap_target picks what lies furthest behind it. No state is kept between calls, and
 * an empty optional means that no candidate qualified.
 */
#include "vexmora_ui/nav.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace vexmora_ui {

namespace {

// sign is +1 where the coordinate grows, so Down is positive and y runs down the screen.
struct NavAxes {
  bool vertical;
  float sign;
};

NavAxes nav_axes(NavDirection dir) {
  switch (dir) {
    case NavDirection::Up: return {true, -1.0f};
    case NavDirection::Down: return {true, 1.0f};
    case NavDirection::Left: return {false, -1.0f};
    case NavDirection::Right: return {false, 1.0f};
  }
  return {false, 1.0f};
}

float centre_main(const UiRect& r, bool vertical) { return vertical ? r.y + r.h / 2 : r.x + r.w / 2; }
float centre_cross(const UiRect& r, bool vertical) { return vertical ? r.x + r.w / 2 : r.y + r.h / 2; }

}  // namespace

std::vector<UiRect> focus_candidates(std::span<const UiNode> roots, std::span<const UiRect> rects) {
  std::unordered_set<std::uint32_t> focusable;
  std::vector<const UiNode*> stack;
  for (const UiNode& r : roots) stack.push_back(&r);
  while (!stack.empty()) {
    const UiNode* n = stack.back();
    stack.pop_back();
    // Skipping here also keeps the children off the stack, so a hidden or disabled parent rules
    // out its whole subtree.
    if (!n->spec.visible || n->spec.disabled) continue;
    if (n->spec.focusable || n->spec.field) focusable.insert(n->entity);
    for (const UiNode& c : n->children) stack.push_back(&c);
  }
  // The result keeps the order of rects, which matters because both searches keep the earlier
  // candidate on a full tie.
  std::vector<UiRect> out;
  for (const UiRect& r : rects) {
    if (focusable.contains(r.entity)) out.push_back(r);
  }
  return out;
}

std::optional<std::uint32_t> focus_in_direction(const UiRect& focused, std::span<const UiRect> candidates,
                                                NavDirection dir) {
  const auto [vertical, sign] = nav_axes(dir);
  const float c_main = centre_main(focused, vertical);
  const float c_cross = centre_cross(focused, vertical);
  const float start = vertical ? focused.y : focused.x;
  const float size = vertical ? focused.h : focused.w;
  const float edge = sign > 0 ? start + size : start;
  std::optional<std::uint32_t> best;
  float best_score = 0.0f;
  float best_tie = 0.0f;
  for (const UiRect& r : candidates) {
    // The centre must lie more than half a unit ahead, which drops the focused rect itself. The
    // negated test also drops a NaN.
    if (!((centre_main(r, vertical) - c_main) * sign > 0.5f)) continue;
    const float r_start = vertical ? r.y : r.x;
    const float r_size = vertical ? r.h : r.w;
    const float facing = sign > 0 ? r_start : r_start + r_size;
    const float along = std::max((facing - edge) * sign, 0.0f);
    const float a0 = vertical ? focused.x : focused.y;
    const float a1 = a0 + (vertical ? focused.w : focused.h);
    const float b0 = vertical ? r.x : r.y;
    const float b1 = b0 + (vertical ? r.w : r.h);
    const float gap = std::max(std::max(a0, b0) - std::min(a1, b1), 0.0f);
    // Sideways distance costs 2.5 times as much as distance ahead. A rect in line and 20 ahead
    // scores 20, beating one 5 ahead but 10 off to the side, at 30.
    const float score = gap * 2.5f + along;
    const float tie = std::fabs(centre_cross(r, vertical) - c_cross);
    if (!best || score < best_score || (score == best_score && tie < best_tie)) {
      best = r.entity;
      best_score = score;
      best_tie = tie;
    }
  }
  return best;
}

std::optional<std::uint32_t> focus_wrap_target(const UiRect& focused, std::span<const UiRect> candidates,
                                               NavDirection dir) {
  const auto [vertical, sign] = nav_axes(dir);
  const float c_main = centre_main(focused, vertical);
  const float c_cross = centre_cross(focused, vertical);
  std::optional<std::uint32_t> best;
  float best_back = 0.0f;
  float best_tie = 0.0f;
  for (const UiRect& r : candidates) {
    const float back = (centre_main(r, vertical) - c_main) * -sign;
    // Zero passes, so the focused rect, if listed, can be its own wrap target when nothing lies
    // behind it.
    if (back < 0.0f) continue;
    const float tie = std::fabs(centre_cross(r, vertical) - c_cross);
    if (!best || back > best_back || (back == best_back && tie < best_tie)) {
      best = r.entity;
      best_back = back;
      best_tie = tie;
    }
  }
  return best;
}

}  // namespace vexmora_ui
