#pragma once
// Cameras that draw into textures: each frame the cameras with a `target`
// are collected, the ones due this frame drawn into their target (one per
// name, at the camera's size), and names that cannot be served warned about
// once in the log.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vexmora_core/ecs.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::render {

/// Names beyond this many live ones in a frame are not drawn.
inline constexpr std::uint32_t kMaxLiveTargets = 8;
inline constexpr std::string_view kViewportsLog = "vexmora_editor::viewports";

/// One camera with a target, as the frame reads it: the size clamped to
/// 8 .. 4096 and a refresh rate that is negative or not a number taken as 0.
struct CameraTarget {
  std::string target;
  vexmora_core::ecs::Entity entity;
  float fov_y = 0.0f;
  std::uint32_t cull_mask = 0;
  std::uint32_t width = 8;
  std::uint32_t height = 8;
  float target_hz = 0.0f;
  float ortho_height = 0.0f;
  bool ortho = false;
};

/// Every Camera with a non-empty `target`, in `Matter` column order, whether
/// active, inactive or disabled.
std::vector<CameraTarget> render_target_cameras(const vexmora_core::ecs::World& world);

/// Sorts by name (byte-wise) then entity index, keeping equal keys in order.
void sort_camera_targets(std::vector<CameraTarget>& cameras);

/// What one frame does with the sorted cameras, as indices into them: the
/// ones to draw in order, the names past the live limit and the names
/// claimed by a second camera (each once).
struct TargetPlan {
  std::vector<std::uint32_t> draws;
  std::vector<std::uint32_t> past_limit;
  std::vector<std::uint32_t> claimed_twice;
};

/// A live name draws when its rate is 0, it never drew, or 1 / rate seconds
/// of frame clock have passed since its last draw.
void plan_camera_targets(std::span<const CameraTarget> sorted, const std::unordered_map<std::string, float>& last_draw,
                         float clock, TargetPlan& out);

/// The frame's step: plans, warns and draws the due cameras. Without a GPU
/// context or raster a name that needs a new target waits, with the rest.
void draw_camera_targets(app::Editor& editor);

}  // namespace vexmora_editor::render
