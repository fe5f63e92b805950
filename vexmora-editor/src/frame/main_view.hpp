#pragma once
// The main view's camera and size: the scene's active camera or the free
// camera, the aspect ratio, and the size the scene renders at (the retro
// picture, a scaled render, or the window's own size).
#include <cstdint>
#include <optional>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_render/camera.hpp"
#include "vexmora_script/draw_lists.hpp"

namespace vexmora_editor::frame {

/// The camera the main view uses when the scene has no active camera.
struct FreeCamera {
  std::uint32_t mode = 0;  ///< 0 perspective, otherwise orthographic
  float ortho_height = 10.0f;
  vexmora_core::math::DVec3 position{0.0, 2.0, 6.0};
  float yaw = 0.0f;    ///< radians about world +Y
  float pitch = 0.0f;  ///< radians about the turned +X
};

/// The longest side the retro picture is drawn at, in pixels: the texture
/// side every device takes. The project's settings may ask for more.
inline constexpr std::uint32_t kRetroSideLimit = 8192;

/// The most pixels the retro picture is drawn with (a 3840 x 2160 screen's):
/// each pixel of it has several render targets behind it, so two sides at
/// the side limit would take gigabytes. A larger picture is drawn smaller,
/// in the same shape.
inline constexpr std::uint64_t kRetroPixelLimit = 3840ull * 2160;

/// The project's render-size settings (the retro sides at most
/// `kRetroSideLimit`).
struct RenderSettings {
  bool retro = false;
  std::uint32_t retro_height = 240;
  std::uint32_t retro_width = 0;  ///< 0 follows the window's aspect ratio
  float render_scale = 1.0f;
  bool retro_integer_scale = false;
  /// The upscale sharpening once one has been set; 0.4 until then.
  std::optional<float> render_sharpness;
};

struct MainCamera {
  vexmora_render::CameraInput camera;
  vexmora_core::math::DVec3 position{};
  std::uint32_t cull_mask = 0xFFFFFFFFu;
  float aspect = 1.0f;
};

/// A camera node's view at `aspect`: orthographic with its height (at least
/// 0.001) between -10000 and 10000, else perspective with its field of view
/// between 0.05 and 300000; placed by the node's world transform, with its
/// cull mask.
MainCamera node_camera(const vexmora_core::ecs::World& world, std::uint32_t index,
                       const vexmora_core::matter::Matter::Camera& camera, float aspect);

/// The main view's camera for a surface of width x height (each raised to 1).
MainCamera main_camera(const vexmora_core::ecs::World& world, const FreeCamera& free, const RenderSettings& settings,
                       std::uint32_t width, std::uint32_t height);

/// The scripts' record of the main view: the camera's view-projection and
/// position, the surface's full size (also when the scene renders smaller),
/// the vertical field of view (2·atan(height / 2) for an orthographic
/// camera) and the orthographic height (0 for a perspective camera).
vexmora_script::ScriptViewState script_view_of(const MainCamera& camera, std::uint32_t width, std::uint32_t height);

struct RenderSize {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool direct = true;  ///< straight into the surface frame, at its size
};

/// The size the main view renders at in a surface of width x height.
RenderSize render_size(const RenderSettings& settings, std::uint32_t width, std::uint32_t height);

}  // namespace vexmora_editor::frame
