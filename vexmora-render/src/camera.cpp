/*
 * Builds the camera's matrices and the low-resolution targets it can render into. The projection
 * maps view space looking down -z to depth 0 at the near plane and 1 at the far plane, and the
 * view part only rotates. Positions multiplied by the combined matrix must therefore already be
 * camera-relative.
 */
#include "vexmora_render/camera.hpp"

#include <algorithm>
#include <cmath>

#include <glm/gtc/quaternion.hpp>

#include "vexmora_render/device.hpp"

namespace vexmora_render {
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec4;
using namespace vx_gpu;

Mat4 camera_projection(const CameraInput& camera, float aspect) {
  const float n = camera.near, r = camera.far;
  if (camera.projection == kOrthographic) {
    // The extent is the full visible height: at 10 with aspect 1.5, x = 7.5 and y = 5 land on 1.
    const float h = camera.vertical_extent, w = aspect * h;
    return Mat4(Vec4(2.0f / w, 0, 0, 0), Vec4(0, 2.0f / h, 0, 0), Vec4(0, 0, 1.0f / (n - r), 0),
                Vec4(0, 0, n / (n - r), 1));
  }
  // Here the extent is the full vertical angle in radians. The -1 below puts -z into w, so z = -n
  // gives depth 0 and z = -r gives r / r = 1.
  const float half = camera.vertical_extent / 2.0f;
  const float f = std::cos(half) / std::sin(half);
  return Mat4(Vec4(f / aspect, 0, 0, 0), Vec4(0, f, 0, 0), Vec4(0, 0, r / (n - r), -1),
              Vec4(0, 0, n * r / (n - r), 0));
}

Mat4 camera_view_proj(const CameraInput& camera, float aspect) {
  // The conjugate inverts the rotation only for a unit quaternion.
  const Mat4 view = glm::mat4_cast(glm::conjugate(camera.rotation));
  return camera_projection(camera, aspect) * view;
}

RetroTargets create_retro_targets(const Gpu& gpu, std::uint32_t width, std::uint32_t height) {
  // A zero-sized texture is a validation error, never a useful target.
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  RetroTargets t;
  TextureDescriptor color;
  color.label = "retro-color";
  color.size = {width, height, 1};
  color.format = gpu.view_format;
  color.usage = TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING;
  // Hard pixels are upscaled through views without the sRGB conversion.
  if (linear_twin(color.format) != color.format) color.view_formats.push_back(linear_twin(color.format));
  t.color = gpu.device.create_texture(color);
  t.color_view = t.color.create_view();
  TextureDescriptor depth;
  depth.label = "retro-depth";
  depth.size = {width, height, 1};
  depth.format = TextureFormat::Depth32Float;
  depth.usage = TextureUsages::RENDER_ATTACHMENT | TextureUsages::TEXTURE_BINDING | TextureUsages::COPY_DST;
  t.depth = gpu.device.create_texture(depth);
  t.depth_view = t.depth.create_view();
  t.width = width;
  t.height = height;
  return t;
}

}  // namespace vexmora_render
