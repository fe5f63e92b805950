/*
 * Builds the camera and the pixel size for the main view, without keeping state between calls.
 * main_camera picks the active camera entity, read through node_camera, or the free camera, then
 * settles the aspect ratio; script_view_of derives the scripts' view from that result. render_size
 * works from the same settings but needs no camera. Zero surface sides are raised to 1 before any
 * division.
 */
#include "frame/main_view.hpp"

#include <algorithm>
#include <cmath>

#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"

namespace vexmora_editor::frame {
using vexmora_core::math::Quat;
namespace m = vexmora_core::matter;

namespace {
constexpr float kSixtyDegrees = 1.0471976f;

// A float to an unsigned size: rounded half away from zero, saturating.
std::uint32_t round_size(double v) {
  // The negated test catches NaN as well as zero and negatives; converting NaN to an integer is
  // undefined.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(std::round(v));
}
}  // namespace

MainCamera node_camera(const vexmora_core::ecs::World& world, std::uint32_t index, const m::Matter::Camera& camera,
                       float aspect) {
  MainCamera out;
  vexmora_render::CameraInput& cam = out.camera;
  cam.projection = camera.ortho ? vexmora_render::kOrthographic : 0;
  // One field carries two units: a height for an orthographic camera, an angle in radians for
  // perspective.
  cam.vertical_extent = camera.ortho ? std::max(camera.ortho_height, 0.001f) : camera.fov_y;
  cam.near = camera.ortho ? -10000.0f : 0.05f;
  cam.far = camera.ortho ? 10000.0f : 300000.0f;
  out.cull_mask = camera.cull_mask;
  const auto t = vexmora_core::ecs::world_transform(world, index);
  cam.rotation = t.rotation;
  out.position = t.position;
  out.aspect = aspect;
  return out;
}

MainCamera main_camera(const vexmora_core::ecs::World& world, const FreeCamera& free, const RenderSettings& settings,
                       std::uint32_t width, std::uint32_t height) {
  MainCamera out;
  vexmora_render::CameraInput& cam = out.camera;
  if (const auto entity = vexmora_core::ecs::active_camera(world)) {
    const auto* matter = world.get<m::Matter>(entity->index);
    const auto* camera = matter ? std::get_if<m::Matter::Camera>(&matter->kind) : nullptr;
    // An active entity that holds no Camera matter still places the view, with default camera
    // fields and a sixty degree field of view.
    m::Matter::Camera plain;
    plain.fov_y = kSixtyDegrees;
    out = node_camera(world, entity->index, camera ? *camera : plain, 1.0f);
  } else {
    const bool ortho = free.mode != 0;
    cam.projection = ortho ? vexmora_render::kOrthographic : 0;
    cam.vertical_extent = ortho ? std::max(free.ortho_height, 0.001f) : kSixtyDegrees;
    cam.near = ortho ? -10000.0f : 0.1f;
    cam.far = ortho ? 10000.0f : 2000.0f;
    const float sy = std::sin(free.yaw * 0.5f), cy = std::cos(free.yaw * 0.5f);
    const float sp = std::sin(free.pitch * 0.5f), cp = std::cos(free.pitch * 0.5f);
    // This is the yaw quaternion times the pitch quaternion, so pitch turns about the already
    // yawed X axis; the opposite order would tilt the horizon.
    cam.rotation = Quat(cy * cp, cy * sp, sy * cp, -sy * sp);  // w, x, y, z
    out.position = free.position;
  }
  const float w = static_cast<float>(std::max(width, 1u)), h = static_cast<float>(std::max(height, 1u));
  // A fixed retro width sets the shape whatever the window: 320 by 240 gives 4/3. The floor of 80
  // matches render_size, so picture and projection agree.
  out.aspect = settings.retro && settings.retro_width != 0
                   ? static_cast<float>(settings.retro_width) / static_cast<float>(std::max(80u, settings.retro_height))
                   : w / h;
  return out;
}

vexmora_script::ScriptViewState script_view_of(const MainCamera& camera, std::uint32_t width, std::uint32_t height) {
  vexmora_script::ScriptViewState view;
  view.view_proj = vexmora_render::camera_view_proj(camera.camera, camera.aspect);
  view.position = camera.position;
  view.rect = {0.0f, 0.0f, static_cast<float>(std::max(width, 1u)), static_cast<float>(std::max(height, 1u))};
  const bool ortho = camera.camera.projection == vexmora_render::kOrthographic;
  const float extent = camera.camera.vertical_extent;
  // The angle that spans the height at distance 1: a height of 2 gives 2 * atan(1), or 90 degrees.
  view.fov = ortho ? 2.0f * std::atan(extent * 0.5f) : extent;
  view.ortho = ortho ? extent : 0.0f;
  view.exists = true;
  return view;
}

RenderSize render_size(const RenderSettings& settings, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t w = std::max(width, 1u), h = std::max(height, 1u);
  if (settings.retro) {
    std::uint32_t rh = std::max(80u, settings.retro_height);
    // With a height of 240 in a 1920 x 1080 window, 426.67 rounds to 427.
    std::uint32_t rw = settings.retro_width != 0
                           ? settings.retro_width
                           : std::max(1u, round_size(double(rh) * std::max(0.05, double(w) / double(h))));
    // A width that follows a wide window from a tall picture keeps to the
    // side limit too, the height giving way to keep the window's shape.
    if (rw > kRetroSideLimit && settings.retro_width == 0) {
      // Needs the unclamped rw, so it must run before the next line.
      rh = std::max(1u, round_size(double(rh) * kRetroSideLimit / rw));
      rw = kRetroSideLimit;
    }
    if (const double pixels = double(rw) * rh; pixels > double(kRetroPixelLimit)) {
      // Both sides shrink, hence the root: 7680 x 4320 has four times the limit, so k is 0.5.
      const double k = std::sqrt(double(kRetroPixelLimit) / pixels);
      // The small lift keeps an exact fit from rounding below it.
      rw = std::max(1u, static_cast<std::uint32_t>(std::floor(rw * k + 1e-6)));
      // Raising a side to 1 can leave the product over the limit, so the loop below trims the
      // longer side.
      rh = std::max(1u, static_cast<std::uint32_t>(std::floor(rh * k + 1e-6)));
      while (std::uint64_t{rw} * rh > kRetroPixelLimit) (rw > rh ? rw : rh) -= 1;
    }
    // Retro ignores render_scale and is never direct, even at the window's own size.
    return {rw, rh, false};
  }
  const float s = std::clamp(settings.render_scale, 0.25f, 1.0f);
  if (s >= 0.999f) return {w, h, true};
  return {std::max(1u, round_size(double(s) * w)), std::max(1u, round_size(double(s) * h)), false};
}

}  // namespace vexmora_editor::frame
