#pragma once
// The camera matrices every view uses, and the low-resolution "retro" view
// targets. Rendering is camera-relative: positions arrive with the camera
// position subtracted, the view matrix is the camera's rotation only, and
// depth runs from 0 at the near plane to 1 at the far plane. The camera looks
// along its local -Z with +Y up.
#include <cstdint>

#include "vexmora_core/math.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

struct Gpu;

/// Projection kind 1 is orthographic; every other value is perspective.
inline constexpr std::uint32_t kOrthographic = 1;

struct CameraInput {
  std::uint32_t projection = 0;
  /// Perspective: the vertical field of view in radians; orthographic: the
  /// height of the view volume in world units.
  float vertical_extent = 1.0f;
  float near = 0.1f;
  float far = 1000.0f;
  /// The camera's world rotation.
  vexmora_core::math::Quat rotation;
};

/// The right-handed projection for a target of the given width / height.
vexmora_core::math::Mat4 camera_projection(const CameraInput& camera, float aspect);
/// The projection times the view rotation (the conjugate of the camera's
/// rotation); the camera's position enters neither.
vexmora_core::math::Mat4 camera_view_proj(const CameraInput& camera, float aspect);

/// The colour ("retro-color", in the context's `view_format`) and depth
/// ("retro-depth", Depth32Float) targets a view is drawn into at a reduced
/// resolution.
struct RetroTargets {
  vx_gpu::Texture color;
  vx_gpu::TextureView color_view;
  vx_gpu::Texture depth;
  vx_gpu::TextureView depth_view;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// A new pair; a zero width or height is raised to 1.
RetroTargets create_retro_targets(const Gpu& gpu, std::uint32_t width, std::uint32_t height);

}  // namespace vexmora_render
