#pragma once
// The 2D camera component: the scene's follow settings plus the runtime state
// of the follow, shake and pixel-snap step.
#include <string>
#include <string_view>

#include "vexmora_core/component.hpp"
#include "vexmora_core/transform.hpp"

namespace vexmora_core::camera2d {

struct Camera2D {
  static constexpr std::string_view component_type_name = "vexmora_core::camera2d::Camera2D";

  /// Name of the node to follow; empty means no target.
  std::string follow;
  /// Half-widths of the window inside which the target moves without the camera following.
  math::Vec2 dead_zone{};
  math::Vec2 limit_min{};
  math::Vec2 limit_max{};
  /// The undisturbed camera position the follow logic works on.
  math::DVec2 follow_pos{};
  /// What shake and pixel snap added to the drawn position at the last step.
  math::DVec2 draw_offset{};
  /// Smoothing time constant in seconds (0 = none).
  float smoothing = 0;
  /// Pixels per world unit of the snapping grid (0 = off).
  float pixel_snap = 0;
  /// Shake amplitude in world units (0 = no shake).
  float shake_amount = 0;
  /// Seconds of shake remaining.
  float shake_left = 0;
  /// The shake's full length in seconds, for the fade.
  float shake_time = 0;
  bool limits_on = false;
  /// False until the first step has taken `follow_pos` from the camera's position.
  bool follow_started = false;

  bool operator==(const Camera2D&) const = default;
};

}  // namespace vexmora_core::camera2d
