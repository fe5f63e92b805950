/*
 * Draws the scene through a camera node for each script request and answers the script with the
 * picture. A request moves through queues held in the editor's render state: it is drawn and its
 * copy submitted, its buffer is mapped, and its pixels then become a script texture or go to an
 * encode worker. Mapping and encoding finish in their own time, so the answer may come in a later
 * call of capture_through_camera than the one that drew the picture. A request that fails here is
 * answered with an error text instead.
 */
#include "render/capture.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/capture_encode.hpp"
#include "app/editor.hpp"
#include "frame/frame.hpp"
#include "frame/gpu_timing.hpp"
#include "frame/main_view.hpp"
#include "frame/render_scene.hpp"
#include "render/scene_sync.hpp"
#include "render/shaders.hpp"
#include "ui/ui_frame.hpp"
#include "ui/ui_shaders.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_render/camera.hpp"
#include "vexmora_render/gpu_timer.hpp"
#include "vexmora_render/post.hpp"
#include "vexmora_render/upscale.hpp"
#include "vexmora_render/view_prep.hpp"
#include "world/map_paint.hpp"

namespace vexmora_editor::render {
namespace m = vexmora_core::matter;
namespace vr = vexmora_render;
using vexmora_script::CaptureFormat;
using vexmora_script::CaptureRequest;

namespace {
// Values of the byte a map callback shares with its PendingReadback. It starts as pending and the
// callback sets one of the other two.
constexpr std::uint8_t kMapPending = 0;
constexpr std::uint8_t kMapDone = 1;
constexpr std::uint8_t kMapFailed = 2;

// Lays the game UI out for a capture as it stands: the frame's own layout
// moves style transitions on by the frame's time, a picture must not move
// them again.
template <class Draw>
void draw_still_ui(app::Editor& e, Draw&& draw) {
  const float dt = std::exchange(e.frame.ui_dt, 0.0f);
  draw();
  e.frame.ui_dt = dt;
}

// A node without a name gives an empty pair of quotes, so the message can still be built.
std::string quoted_node_name(const vexmora_core::ecs::World& world, std::uint32_t index) {
  const auto* name = world.get<m::Name>(index);
  return "\"" + (name ? name->value : std::string()) + "\"";
}

// Renders one request and submits the copy of its picture; false when the
// request was answered instead.
bool render_capture(app::Editor& e, const CaptureRequest& req) {
  window::WindowState& w = e.window;
  if (!w.gpu || !w.raster) {
    fail_capture(e, req.id, req.format, std::string(kNoRenderer));
    return false;
  }
  const auto& world = e.world.entities;
  const auto node = capture_camera_node(world, req.target);
  if (!node) {
    fail_capture(e, req.id, req.format, node.error().message);
    return false;
  }
  // capture_camera_node has already made sure that the node holds a Camera, so the pointer and the
  // std::get need no check of their own.
  const auto* matter = world.get<m::Matter>(*node);
  const auto& camera_data = std::get<m::Matter::Camera>(matter->kind);
  const float aspect = static_cast<float>(req.width) / static_cast<float>(req.height);
  const frame::MainCamera camera = frame::node_camera(world, *node, camera_data, aspect);
  // This is the last check that can turn the request down, and it stands before any texture is
  // created. From here on the answer comes from the read-back.
  if (auto too_big = capture_size_error(req.width, req.height, w.gpu->device.limits().max_texture_dimension_2d)) {
    fail_capture(e, req.id, req.format, std::move(*too_big));
    return false;
  }
  // The same upkeep the frame keeps before its own views.
  ui::compile_ui_shaders(e);
  compile_post_shaders(e);
  compile_sdf_shapes(e);
  refresh_sky_shaders(e);
  refresh_skybox_texture(e);
  world::update_map_meshes(e);

  vr::Gpu& gpu = *w.gpu;
  const frame::RenderSettings settings = frame::render_settings(e);
  const frame::RenderSize low = frame::render_size(settings, req.width, req.height);
  // Unless the size is direct, the scene gets colour and depth targets of the low size and is
  // blitted up to the picture at the end. When it is direct, upscale stays empty and the post
  // chain writes the picture itself.
  std::optional<vr::RetroUpscale> upscale;
  if (!low.direct) {
    upscale = vr::create_retro_pipeline(gpu, low.height);
    vr::install_retro_targets(*upscale, gpu, vr::create_retro_targets(gpu, low.width, low.height), low.width,
                              low.height);
    // Retro keeps hard pixels; a scaled picture is smoothed.
    vr::set_upscale_filter(*upscale, gpu, !settings.retro);
    vr::set_upscale_sharpness(*upscale, gpu, settings.render_sharpness.value_or(0.4f));
  }
  const vx_gpu::TextureFormat format = gpu.config.format;
  vx_gpu::TextureDescriptor shot;
  shot.label = "shot";
  shot.size = {req.width, req.height, 1};
  shot.format = format;
  // A view in a format other than the texture's own has to be announced when the texture is
  // created, and picture_view is made in gpu.view_format.
  if (gpu.view_format != format) shot.view_formats.push_back(gpu.view_format);
  // Copied from for the read-back, sampled by the screen UI's backdrops, and drawn into by the
  // passes below.
  shot.usage = vx_gpu::TextureUsages::COPY_SRC | vx_gpu::TextureUsages::TEXTURE_BINDING |
               vx_gpu::TextureUsages::RENDER_ATTACHMENT;
  const vx_gpu::Texture picture = gpu.device.create_texture(shot);
  vx_gpu::TextureViewDescriptor as_view;
  as_view.format = gpu.view_format;
  const vx_gpu::TextureView picture_view = picture.create_view(as_view);
  const vr::DepthTarget picture_depth = vr::create_depth_target(gpu.device, req.width, req.height);
  vr::PostStack chain = vr::create_post_resources(gpu, low.width, low.height, settings.retro);
  // Both are references into upscale or to the picture's own targets, so upscale must not be reset
  // or given new targets until the last pass has used them.
  const vx_gpu::TextureView& out_color = upscale ? upscale->targets.color_view : picture_view;
  const vx_gpu::TextureView& out_depth = upscale ? upscale->targets.depth_view : picture_depth.view;
  // The prepass copies its depth apart from the depth the scene is drawn with.
  const vr::DepthTarget prepass = vr::create_depth_target(gpu.device, low.width, low.height);

  // A timed capture opens a timer cycle of its own unless an earlier one is
  // still being read back: its passes, its post chain and its upscale are
  // timed as a frame's are.
  bool timed = false;
  if (w.gpu_timer && frame::gpu_timing_wanted(e)) {
    vr::read_gpu_timers(*w.gpu_timer, gpu);
    timed = vr::begin_gpu_timer_frame(*w.gpu_timer);
  }
  // The frame's own flag is set aside while the capture's passes run and put back after its timing
  // has ended, so the frame carries on with the state it had.
  const bool frame_timing = std::exchange(e.frame.gpu_timing_open, timed);

  const bool native_lines = *e.script.draw_native_lines->borrow();
  // With native lines the scene pass leaves the script lines out, because they are drawn later at
  // the picture's full size. Without req.draws no script drawing is wanted at all. The flags live
  // in the window state that other views share, so both are cleared straight after the scene pass.
  w.hide_script_lines = native_lines && req.draws;
  w.hide_script_drawing = !req.draws;
  frame::SceneView view;
  view.camera = camera;
  // The scene goes into the post chain's first target, not into the picture, since the chain has
  // yet to work on it.
  view.color = &chain.targets[0].view;
  view.depth = &out_depth;
  view.depth_copy = &prepass.texture;
  view.width = low.width;
  view.height = low.height;
  frame::render_scene(e, view);
  w.hide_script_lines = false;
  w.hide_script_drawing = false;
  // World-space panels stand in the scene, so they go through post with it.
  if (req.ui) draw_still_ui(e, [&] { ui::draw_world_ui(e, chain.targets[0].view, out_depth, camera, aspect); });

  vr::PostSettings post = vr::post_settings_of(vr::view_post_settings(world));
  post.time = e.frame.clock_seconds;
  // The distance measured for this view replaces the one in the settings only when there is one.
  if (const auto focus = vr::view_focus_distance(world, camera.position)) post.values.dof_focus = *focus;
  const vexmora_core::math::Mat4 view_proj = vr::camera_view_proj(camera.camera, aspect);
  post.inv_view_proj = glm::inverse(view_proj);
  post.prev_view_proj = view_proj;  // a single picture has no motion
  vr::PostCameraInput post_camera;
  post_camera.depth = &out_depth;
  post_camera.proj = vr::camera_projection(camera.camera, aspect);
  post_camera.inv_proj = glm::inverse(post_camera.proj);
  post_camera.fog = vr::view_fog_lane(world, camera.position);
  const vr::PostShaderSet* screen_shaders = e.render.post_shaders ? &*e.render.post_shaders : nullptr;
  frame::gpu_timing_scope(e, "post");
  vr::run_post_chain(chain, gpu, post, &post_camera, out_color, screen_shaders);
  if (upscale) {
    frame::gpu_timing_scope(e, "retro upscale");
    // Integer scaling applies to retro pictures only; a scaled picture that is not retro takes the
    // plain blit even with that setting on.
    if (settings.retro && settings.retro_integer_scale)
      vr::draw_retro_blit_integer(*upscale, gpu, picture_view, static_cast<float>(req.width),
                                  static_cast<float>(req.height));
    else
      vr::draw_retro_blit(*upscale, gpu, picture_view);
  }
  // Lines are drawn after the upscale so that they keep the picture's full resolution. An upscaled
  // capture passes no depth for them: its scene depth has the low size, and a pass needs
  // attachments of equal size.
  if (req.draws && native_lines)
    frame::draw_script_lines(e, picture_view, req.width, req.height, view_proj, camera.position,
                             upscale ? nullptr : &picture_depth.view);
  // The screen UI goes over the finished picture at its full size, as it
  // goes over the window; the picture can always be sampled for backdrops.
  if (req.ui) draw_still_ui(e, [&] { ui::draw_screen_ui(e, picture_view, req.width, req.height, true); });
  frame::end_frame_gpu_timing(e);
  e.frame.gpu_timing_open = frame_timing;

  const std::uint32_t pitch = frame::readback_bytes_per_row(req.width);
  vx_gpu::BufferDescriptor desc;
  desc.label = "capture-readback";
  // Widened before multiplying: a pitch of 131072 bytes by 32768 rows is 2^32, which would wrap to
  // 0 in 32 bits.
  desc.size = std::uint64_t{pitch} * req.height;
  desc.usage = vx_gpu::BufferUsages::MAP_READ | vx_gpu::BufferUsages::COPY_DST;
  const vx_gpu::Buffer buffer = gpu.device.create_buffer(desc);
  vx_gpu::CommandEncoder encoder = gpu.device.create_command_encoder("capture");
  encoder.copy_texture_to_buffer(vx_gpu::TexelCopyTextureInfo{picture, 0, {}, vx_gpu::TextureAspect::All},
                                 vx_gpu::TexelCopyBufferInfo{buffer, vx_gpu::TexelCopyBufferLayout{0, pitch, req.height}},
                                 {req.width, req.height, 1});
  gpu.queue.submit(encoder.finish());
  // Held by shared pointer, so the callback can write to it whenever the map ends, even after the
  // queue entry has been moved.
  auto state = std::make_shared<std::uint8_t>(kMapPending);
  buffer.map_async(vx_gpu::MapMode::Read, 0, desc.size, [state](vx_gpu::MapStatus s) {
    *state = s == vx_gpu::MapStatus::Success ? kMapDone : kMapFailed;
  });
  const bool bgra = format == vx_gpu::TextureFormat::Bgra8Unorm || format == vx_gpu::TextureFormat::Bgra8UnormSrgb;
  // The entry keeps the buffer for the mapping and the whole request for the answer, which needs
  // its id, format, size and quality. The pitch and the byte order tell unpack_rows how the rows
  // lie in the buffer.
  e.render.captures.readbacks.push_back(PendingReadback{req, buffer, std::move(state), pitch, bgra});
  return true;
}

// Hands over every read-back the GPU has delivered; the rest wait.
void finish_capture_readbacks(app::Editor& e) {
  CaptureQueues& q = e.render.captures;
  if (q.readbacks.empty()) return;
  // Polling lets the callbacks of finished maps run before their states are read below.
  if (e.window.gpu) (void)e.window.gpu->device.poll(false);
  // The queue is emptied first, so pending entries can be pushed back while the old list is
  // walked. They keep their order.
  std::vector<PendingReadback> taken = std::exchange(q.readbacks, {});
  for (PendingReadback& r : taken) {
    if (*r.state == kMapPending) {
      q.readbacks.push_back(std::move(r));
      continue;
    }
    const CaptureRequest& req = r.request;
    if (*r.state == kMapFailed) {
      fail_capture(e, req.id, req.format, std::string(kReadbackFailed));
      continue;
    }
    // The pixels are copied out before the unmap, because the mapped range is not valid after it.
    std::vector<std::uint8_t> pixels =
        frame::unpack_rows(r.buffer.get_mapped_range(), req.width, req.height, r.pitch, r.bgra);
    r.buffer.unmap();
    // An encoded format is answered later by collect_capture_encodes; a texture needs no encoding
    // and is answered right here.
    if (req.format != CaptureFormat::texture) {
      app::start_capture_encode(req.id,
                                app::CaptureEncodeJob{std::move(pixels), req.width, req.height,
                                                      static_cast<std::uint8_t>(req.format), req.quality},
                                q.encodes);
      continue;
    }
    // Checked again because this may be a later call than the one that drew the picture.
    if (!e.window.gpu || !e.window.raster) {
      fail_capture(e, req.id, req.format, std::string(kNoRenderer));
      continue;
    }
    // The script textures upload the picture and register it as "img:" + id.
    vexmora_script::complete_capture_texture(e.script, req.id,
                                             vexmora_script::CapturedPicture{req.width, req.height, std::move(pixels)});
  }
}

void collect_capture_encodes(app::Editor& e) {
  std::vector<app::EncodeDone> done;
  // Finished encodes are gathered into a list of their own, and the script is answered only once
  // the walk over the pending ones is over.
  app::retain_pending(e.render.captures.encodes, done, app::encode_worker_request);
  for (app::EncodeDone& d : done) {
    if (!d.result) {
      vexmora_script::complete_capture(e.script, d.capture_id, vexmora_core::fail(d.result.error().message));
      continue;
    }
    // Built from the range, so zero bytes in the encoded picture do not cut the string short.
    std::string bytes(d.result->begin(), d.result->end());
    vexmora_script::complete_capture(e.script, d.capture_id, std::move(bytes));
  }
}
}  // namespace

// Finds the node by one of three routes: the active camera when the target is empty, a node index,
// or a camera's name. The check at the end holds for each route, so a returned index always names
// a node with a Camera.
vexmora_core::Result<std::uint32_t> capture_camera_node(const vexmora_core::ecs::World& world,
                                                        const vexmora_script::CaptureTarget& target) {
  std::optional<std::uint32_t> node;
  if (std::holds_alternative<std::monostate>(target)) {
    const auto active = vexmora_core::ecs::active_camera(world);
    if (!active) return vexmora_core::fail("the scene has no active camera \u2014 pass the camera to capture through");
    node = active->index;
  } else if (const auto* index = std::get_if<std::uint32_t>(&target)) {
    const auto alive = world.alive();
    // The bounds test comes first, since it guards the read of alive. A live node without a
    // Transform counts as gone too.
    if (*index >= alive.size() || alive[*index] != 1 || !world.get<vexmora_core::ecs::Transform>(*index))
      return vexmora_core::fail("that node no longer exists");
    node = *index;
  } else {
    const std::string& name = std::get<std::string>(target);
    if (const auto* column = world.column<m::Matter>()) {
      for (const auto& entry : column->dense()) {
        // Other kinds are passed over before names are compared, so a light called "Main" does not
        // hide a camera called "Main". Of two cameras with one name, the first in the column's
        // order is taken.
        if (!std::holds_alternative<m::Matter::Camera>(entry.value.kind)) continue;
        const auto* n = world.get<m::Name>(entry.entity.index);
        if (n && n->value == name) {
          node = entry.entity.index;
          break;
        }
      }
    }
    if (!node) return vexmora_core::fail("there is no camera called \"" + name + "\"");
  }
  const auto* matter = world.get<m::Matter>(*node);
  if (!matter || !std::holds_alternative<m::Matter::Camera>(matter->kind))
    return vexmora_core::fail(quoted_node_name(world, *node) + " is not a camera");
  return *node;
}

// A side equal to the limit still fits: with a limit of 8192, 8192x8192 gives none, while 8193x10
// gives the text "8193x10 is larger than this GPU's 8192-pixel limit".
std::optional<std::string> capture_size_error(std::uint32_t width, std::uint32_t height, std::uint32_t limit) {
  if (width <= limit && height <= limit) return std::nullopt;
  return std::to_string(width) + "x" + std::to_string(height) + " is larger than this GPU's " + std::to_string(limit) +
         "-pixel limit";
}

// Texture captures and encoded ones are completed through different script calls, so the format
// must be the one the request came with.
void fail_capture(app::Editor& e, std::uint64_t id, CaptureFormat format, std::string text) {
  if (format == CaptureFormat::texture)
    vexmora_script::complete_capture_texture(e.script, id, vexmora_core::fail(std::move(text)));
  else
    vexmora_script::complete_capture(e.script, id, vexmora_core::fail(std::move(text)));
}

void capture_through_camera(app::Editor& e) {
  // The result can be dropped: a request has either been answered already or waits in the
  // read-back queue. Encodes are collected last, so one that has finished by then is answered in
  // this same call.
  for (const CaptureRequest& req : vexmora_script::take_capture_requests(e.script)) (void)render_capture(e, req);
  finish_capture_readbacks(e);
  collect_capture_encodes(e);
}

}  // namespace vexmora_editor::render
