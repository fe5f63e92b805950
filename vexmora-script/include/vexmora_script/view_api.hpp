#pragma once
// The `camera` table's view functions: whether a game camera was rendered,
// the view's size and rectangle, pixels per world unit, and the conversions
// between world points and screen pixels, all answered from the view record
// the frame writes each time it renders the game view.
#include <optional>

#include <vexmora_core/math.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/draw_lists.hpp"

namespace vexmora_script {

/// A world point on the screen: pixel position (y down), clip depth, and
/// whether it lies within the view's rectangle.
struct ScreenPoint {
  float x = 0, y = 0, depth = 0;
  bool onscreen = false;
};

/// 0, 0, 0, false without a camera or for a point behind it.
ScreenPoint world_to_screen(const ScriptViewState& view, const vexmora_core::math::DVec3& point);

/// The world ray through a pixel: its origin on the near plane and its unit
/// direction ((0, 0, 0) when it has no usable length). Without a camera or
/// with an empty view: origin 0 and direction (0, 0, 1).
struct ViewRay {
  vexmora_core::math::DVec3 origin{};
  vexmora_core::math::Vec3 direction{0, 0, 1};
};
ViewRay screen_to_ray(const ScriptViewState& view, float sx, float sy);

/// Screen pixels per world unit: the orthographic height's, or at
/// `distance` (else the camera's distance from the world origin) under a
/// perspective camera; 0 without a camera.
float pixels_per_unit(const ScriptViewState& view, std::optional<float> distance);

/// The installation step of the global table `camera` with its six view
/// functions, over the host's view record.
InstallStep camera_table_step(const ScriptHost& host);

}  // namespace vexmora_script
