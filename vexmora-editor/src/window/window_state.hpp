#pragma once
// The window's part of the record: the window and the GPU context (absent
// until the first resume), fullscreen, and the mouse lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "frame/main_view.hpp"
#include "frame/uniform_frame.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/draw_records.hpp"
#include "vexmora_render/gpu_timer.hpp"
#include "vexmora_render/particles.hpp"
#include "vexmora_render/post.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vexmora_render/script_draw.hpp"
#include "vexmora_render/ssr.hpp"
#include "vexmora_render/ui.hpp"
#include "vexmora_render/upscale.hpp"

namespace vexmora_editor::window {

class Window;

struct WindowState {
  // The window outlives the GPU context made on it: the context is declared
  // after it, so it goes first.
  std::shared_ptr<Window> handle;
  std::optional<vexmora_render::Gpu> gpu;
  /// The renderer objects, made with the GPU context (and dropped before it).
  std::optional<vexmora_render::Raster> raster;
  std::optional<vexmora_render::Raymarcher> raymarch;
  /// The game-UI pass with its fonts and glyph atlas.
  std::optional<vexmora_render::UiRenderer> ui;
  std::optional<vexmora_render::LinesRenderer> lines;
  std::optional<vexmora_render::TrisRenderer> tris;
  std::optional<vexmora_render::ParticlePass> particles;
  /// Present only when the device writes timestamps, in encoders too.
  std::optional<vexmora_render::GpuTimer> gpu_timer;
  /// Mesh ids of the cube, sphere, capsule and plane primitives.
  std::vector<std::uint32_t> primitive_meshes;
  /// The main view's post chain and the (width, height, retro) its targets
  /// were made for.
  std::optional<vexmora_render::PostStack> post_stack;
  std::tuple<std::uint32_t, std::uint32_t, bool> post_size{0, 0, false};
  /// The last main view's view-projection and camera position, for motion blur.
  std::optional<std::pair<vexmora_core::math::Mat4, vexmora_core::math::DVec3>> previous_view;
  /// The low-resolution targets and their blit, made by the first frame that
  /// renders below the window's size and kept from then on.
  std::optional<vexmora_render::RetroUpscale> upscale;
  /// The main view's scene depth and its prepass depth copy, at the render size.
  std::optional<vexmora_render::DepthTarget> scene_depth;
  std::optional<vexmora_render::DepthTarget> depth_copy;
  /// The main view's last finished picture, kept while reflections or glass read it.
  std::optional<vexmora_render::SceneHistory> history;
  /// Draw records, kept across views so their lists stop allocating.
  vexmora_render::DrawRecords records;
  /// Set by the first render that finds a renderer object missing; never cleared.
  bool render_failed = false;
  /// Set by a caller of `render_scene` around that one render: the first
  /// hides script lines, the second script lines and triangles.
  bool hide_script_lines = false;
  bool hide_script_drawing = false;
  /// Set by the main view's render: nothing was drawn into the scene depth,
  /// which holds the far plane alone.
  bool main_depth_far_only = false;
  /// Set with it: no surface in the scene depth is nearer the camera than
  /// this along its forward axis; 0 when that is not known.
  float main_depth_nearest = 0.0f;
  /// Set with it: nothing was drawn into the scene colour either, which
  /// holds `main_background`, the colour it was cleared to, alone.
  bool main_color_uniform = false;
  vexmora_core::math::Vec3 main_background{0.0f};
  /// The last main view whose picture could only be one colour, as learned.
  std::optional<frame::UniformFrame> uniform_frame;
  frame::FreeCamera free_camera;
  bool gpu_timing = false;
  bool fullscreen = false;

  // The mouse lock the game can ask for, and the player's way of taking the mouse back.
  bool mouse_lock_wanted = false;
  bool mouse_lock_suspended = false;
  /// Set by the frame while the game UI takes the pointer: the lock is held
  /// off so the player can reach the UI, and comes back once it lets go.
  bool mouse_lock_ui_released = false;
  /// Whether the window holds input focus; scripts read neutral input while
  /// it does not.
  bool input_focused = true;
  bool cursor_recentre = false;
  bool mouse_lock_last_wanted = false;
  bool mouse_lock_last_result = false;
};

/// Whether the game's mouse lock holds the cursor now: wanted, and neither
/// taken back by the player nor held off for the game UI.
inline bool mouse_lock_in_force(const WindowState& w) {
  return w.mouse_lock_wanted && !w.mouse_lock_suspended && !w.mouse_lock_ui_released;
}

}  // namespace vexmora_editor::window
