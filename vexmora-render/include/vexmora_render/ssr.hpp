#pragma once
// The scene history: a half-resolution copy of a view's picture with a full
// box-filtered mip chain, read by screen-space reflections and glass; its
// stand-in; and the sphere-against-frustum test of render preparation.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vexmora_render/env.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

struct Gpu;

/// The picture a history holds was taken with this camera.
struct PreviousPicture {
  vexmora_core::math::Mat4 prev_view_proj{0.0f};  ///< camera-relative, rotation-only view
  vexmora_core::math::DVec3 camera{0.0};          ///< world position
};

struct SceneHistory {
  std::optional<PreviousPicture> previous;  ///< none until the first copy
  vx_gpu::Texture texture;                  ///< "scene-history"
  vx_gpu::TextureView view;                 ///< all levels
  std::vector<vx_gpu::TextureView> levels;  ///< "scene-history-level"
  vx_gpu::Sampler sampler;                  ///< "scene-history-samp"
  vx_gpu::BindGroupLayout down_layout;      ///< "scene-history-down"
  vx_gpu::RenderPipeline down_pipeline;
  std::vector<vx_gpu::BindGroup> down_groups;  ///< group k reads level k
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  vx_gpu::TextureFormat format = vx_gpu::TextureFormat::Rgba16Float;

  /// Replaces the history by a new one when the half size or the format
  /// changed (the previous picture is lost); returns whether it did.
  bool ensure_scene_history(const Gpu& gpu, std::uint32_t view_width, std::uint32_t view_height,
                            vx_gpu::TextureFormat format);
};

SceneHistory create_scene_history(const Gpu& gpu, std::uint32_t view_width, std::uint32_t view_height,
                                  vx_gpu::TextureFormat format);

/// Copies the view's colour into level 0 (halving it), rebuilds every further
/// level and records the camera the picture was taken with. Submits its own
/// command buffer.
void copy_scene_history(SceneHistory& history, const Gpu& gpu, const vx_gpu::TextureView& color,
                        const vexmora_core::math::Mat4& view_proj, const vexmora_core::math::DVec3& camera);

/// "scene-history-empty" with "scene-history-empty-samp".
PlaceholderTexture create_empty_scene_history(const Gpu& gpu);

/// Six planes (normal xyz, offset w); the positive side is inside.
struct Frustum {
  std::array<vexmora_core::math::Vec4, 6> planes{};
};

}  // namespace vexmora_render
