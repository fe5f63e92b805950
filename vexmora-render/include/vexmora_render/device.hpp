#pragma once
// The GPU context: instance, adapter, device and queue, the window surface
// with its configuration, and the window-sized depth target (made on first
// use: every view draws into depth targets of its own). Created once on
// the window at the first resume; the application record owns it and lends it
// to every render operation.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vexmora_core/result.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_render {

/// A depth texture with its default view and the size it was made for.
struct DepthTarget {
  vx_gpu::Texture texture;
  vx_gpu::TextureView view;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// The surface texture acquired for one frame and its view in `view_format`.
struct SurfaceFrame {
  vx_gpu::SurfaceTexture texture;
  vx_gpu::TextureView view;
};

struct Gpu {
  std::vector<vx_gpu::PresentMode> present_modes;
  vx_gpu::SurfaceConfiguration config;
  /// The window-sized "depth" target; empty until `window_depth` makes it.
  DepthTarget depth;
  vx_gpu::Instance instance;
  vx_gpu::Adapter adapter;
  vx_gpu::Device device;
  vx_gpu::Queue queue;
  std::optional<vx_gpu::Surface> surface;
  vx_gpu::TextureFormat scene_format = vx_gpu::TextureFormat::Rgba16Float;
  vx_gpu::TextureFormat view_format = vx_gpu::TextureFormat::Rgba8UnormSrgb;
  std::uint8_t vsync_applied = 0;  ///< 0 On, 1 Adaptive, 2 Off
  /// The all-white terrain palette, made by the first renderer that asks for
  /// one without images and shared by the others: nothing writes a palette
  /// after it is made, and each is a frame-sized upload or more.
  mutable vx_gpu::Texture white_terrain_palette;
  /// What renderers bind where the terrain palette goes until something
  /// that can sample it asks for the palette: 1 x 1, two layers, opaque
  /// white. Made by the first that asks and shared like the palette.
  mutable vx_gpu::Texture terrain_palette_stand_in;
};

/// A render pipeline made the first time it is asked for: building a
/// pipeline compiles and links its stages, so a frame should pay only for the
/// pipelines it draws with. Copies share the one pipeline. Empty (false) when
/// made without a recipe.
class PipelineOnUse {
 public:
  PipelineOnUse() = default;
  explicit PipelineOnUse(std::function<vx_gpu::RenderPipeline()> make);
  /// The pipeline, built by this call when it is the first.
  const vx_gpu::RenderPipeline& get() const;
  operator const vx_gpu::RenderPipeline&() const { return get(); }
  explicit operator bool() const { return state_ != nullptr; }
  /// Whether the pipeline has been built yet.
  bool built() const { return state_ && state_->built; }

 private:
  struct State {
    std::function<vx_gpu::RenderPipeline()> make;
    vx_gpu::RenderPipeline pipeline;
    bool built = false;
  };
  std::shared_ptr<State> state_;
};

/// The surface configuration chosen from the surface's capabilities for a
/// client area of width x height, with the view format frames are viewed in.
struct SurfaceChoice {
  vx_gpu::SurfaceConfiguration config;
  vx_gpu::TextureFormat view_format = vx_gpu::TextureFormat::Rgba8UnormSrgb;
};
/// Fails only when the capabilities list no format or no alpha mode.
std::optional<SurfaceChoice> choose_surface_configuration(const vx_gpu::SurfaceCapabilities& caps,
                                                          std::uint32_t width, std::uint32_t height);

/// Creates the context on the window (an `SDL_Window*` made for OpenGL) whose
/// client area is width x height physical pixels; blocks until the device is
/// ready. With no window (null) the surface is offscreen: frames of that size
/// that are only read back, on a display-less context. Failures end the
/// program through a panic ("create surface", "no compatible GPU adapter",
/// "no GPU device").
Gpu create_gpu_device(void* sdl_window, std::uint32_t width, std::uint32_t height);

/// A context with no window surface, for work that never presents (tests,
/// benchmarks, tools): the device is asked for as `create_gpu_device` asks for
/// it, the configuration is 1 x 1 in Rgba8UnormSrgb, and so is the depth
/// target. Fails when no adapter or device of the back ends is found.
vexmora_core::Result<Gpu> create_headless_gpu(vx_gpu::Backends backends);

/// The "depth" target: Depth32Float, render attachment, texture binding and
/// copy destination usages.
DepthTarget create_depth_target(const vx_gpu::Device& device, std::uint32_t width, std::uint32_t height);

/// Reconfigures the surface for a new client area (0 counts as 1) and lets
/// the depth target go: the next `window_depth` makes it at the new size.
void resize_surface(Gpu& gpu, std::uint32_t width, std::uint32_t height);

/// The "depth" target at the configured size, made by the first call after
/// the context was made or the surface resized.
const DepthTarget& window_depth(Gpu& gpu);

/// The frame's surface texture and view; none when the frame must be skipped.
std::optional<SurfaceFrame> acquire_frame(Gpu& gpu);

}  // namespace vexmora_render
