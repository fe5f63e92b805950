#include "frame/frame.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "anim/draws.hpp"
#include "app/console.hpp"
#include "app/editor.hpp"
#include "frame/frame_pace.hpp"
#include "frame/gpu_timing.hpp"
#include "frame/play_step.hpp"
#include "frame/render_scene.hpp"
#include "frame/uniform_frame.hpp"
#include "render/capture.hpp"
#include "render/preload.hpp"
#include "render/reflect_capture.hpp"
#include "render/viewports.hpp"
#include "vexmora_render/camera.hpp"
#include "vexmora_render/script_draw.hpp"
#include "vexmora_render/view_prep.hpp"
#include "vexmora_scene/project_config.hpp"
#include "play/play_step.hpp"
#include "play/worker_results.hpp"
#include "project/asset_refs.hpp"
#include "project/models.hpp"
#include "render/scene_sync.hpp"
#include "render/shaders.hpp"
#include "ui/style_reload.hpp"
#include "ui/ui_shaders.hpp"
#include "terrain/remesh.hpp"
#include "terrain/streaming.hpp"
#include "terrain/terrain_save.hpp"
#include "vexmora_script/terrain_queue.hpp"
#include "ui/ui_frame.hpp"
#include "vexmora_render/ui_text.hpp"
#include "vx_gpu/errors.hpp"
#include "window/window.hpp"
#include "world/map_edit.hpp"
#include "world/map_paint.hpp"
#include "world/tilemap_meshes.hpp"

namespace vexmora_editor::frame {
using namespace vx_gpu;
using vexmora_render::Gpu;

std::uint32_t readback_bytes_per_row(std::uint32_t width) {
  if (width == 0) return 0;
  return COPY_BYTES_PER_ROW_ALIGNMENT * ((width - 1) / 64 + 1);
}

std::vector<std::uint8_t> unpack_rows(std::span<const std::uint8_t> mapped, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t bytes_per_row, bool bgra) {
  std::vector<std::uint8_t> pixels;
  const std::size_t row_bytes = std::size_t{width} * 4;
  if (mapped.size() < std::size_t{bytes_per_row} * height || bytes_per_row < row_bytes) return pixels;
  pixels.resize(row_bytes * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = mapped.data() + std::size_t{y} * bytes_per_row;
    std::uint8_t* out = pixels.data() + y * row_bytes;
    if (!bgra) {
      std::memcpy(out, row, row_bytes);
      continue;
    }
    // One pass that swaps red and blue as it copies, a pixel at a time as
    // a 32-bit word, which the compiler turns into vector shuffles.
    for (std::size_t x = 0; x < row_bytes; x += 4) {
      std::uint32_t p;
      std::memcpy(&p, row + x, 4);
      p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
      std::memcpy(out + x, &p, 4);
    }
  }
  return pixels;
}

void swap_red_blue(std::span<std::uint8_t> pixels) {
  for (std::size_t x = 0; x + 4 <= pixels.size(); x += 4) {
    std::uint32_t p;
    std::memcpy(&p, pixels.data() + x, 4);
    p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16);
    std::memcpy(pixels.data() + x, &p, 4);
  }
}

std::optional<FrameImage> read_back_frame(Gpu& gpu, const Texture& texture) {
  if (!texture || !(texture.usage() & TextureUsages::COPY_SRC)) return std::nullopt;
  const std::uint32_t w = texture.width(), h = texture.height();
  const std::optional<std::uint64_t> bytes = rgba_byte_count(w, h);
  if (!bytes || bytes_per_texel(texture.format()) != 4) return std::nullopt;
  // Everything submitted finishes first, and with it any mapping waiting
  // for a poll.
  gpu.device.poll(true);
  // The texels go straight into the image at its own tight pitch: no
  // staging buffer, no repack, and no zeros first in bytes about to be
  // written over.
  FrameImage image;
  image.pixels.resize(*bytes);
  if (!gpu.queue.read_texture(TexelCopyTextureInfo{texture, 0, {}, TextureAspect::All}, image.pixels,
                              TexelCopyBufferLayout{0, w * 4, h}, {w, h, 1}))
    return std::nullopt;
  if (gpu.config.format == TextureFormat::Bgra8Unorm || gpu.config.format == TextureFormat::Bgra8UnormSrgb)
    swap_red_blue(image.pixels);
  image.width = gpu.config.width;
  image.height = gpu.config.height;
  return image;
}

namespace {
namespace prof = vexmora_core::profile;

// Closes the frame's input edges. The tick's edges belong to the fixed-tick
// runner while Play is on (each reaches exactly the tick that takes it); with
// Play off nothing takes them, so they go with the frame's.
void close_input_edges(vexmora_input::InputState& in, bool playing) {
  in.frame_pressed_key_names.clear();
  in.frame_released_key_names.clear();
  in.typed_text_frame.clear();
  in.text_edit_commands.clear();
  in.pointer_frame_pressed = {};
  in.frame_pressed_sources.clear();
  in.frame_released_sources.clear();
  in.raw_mouse_motion = {};
  in.wheel_lines = 0.0f;
  if (!playing) {
    in.tick_pressed_key_names.clear();
    in.tick_released_key_names.clear();
    in.typed_text_tick.clear();
    in.pointer_tick_pressed = {};
    in.pressed_sources.clear();
    in.released_sources.clear();
  }
  std::erase_if(in.touches, [](const auto& entry) { return entry.second.ended_as.has_value(); });
  // What a live touch did is this frame's: next frame it began and moved by
  // nothing until it moves again.
  for (auto& [id, touch] : in.touches) {
    touch.began = false;
    touch.moved = false;
    touch.moved_by = {};
  }
  if (in.primary_touch && !in.touches.contains(*in.primary_touch)) in.primary_touch.reset();
  if (in.pending_touch_press && !in.touches.contains(*in.pending_touch_press)) in.pending_touch_press.reset();
}

// The frame's input step: the pad poll refills the pad edges, which join the
// tick's edges; then the cursor, the mouse motion and the wheel accumulated
// since the last frame.
void refresh_raw_input(app::Editor& e) {
  vexmora_input::InputState& in = e.input;
  vexmora_input::RawInput& raw = in.raw;
  raw.pressed_edges.clear();
  raw.released_edges.clear();
  vexmora_input::poll_gamepads(e.pads, raw);
  in.pressed_sources.insert(raw.pressed_edges.begin(), raw.pressed_edges.end());
  in.released_sources.insert(raw.released_edges.begin(), raw.released_edges.end());
  raw.cursor = in.cursor_position ? std::array<float, 2>{in.cursor_position->x, in.cursor_position->y}
                                  : std::array<float, 2>{};
  raw.mouse_axes = {in.raw_mouse_motion.x, in.raw_mouse_motion.y, 0.0f, in.wheel_lines};
}

std::string_view vsync_name(std::uint8_t v) { return v == 1 ? "Adaptive" : v == 2 ? "Off" : "On"; }
std::string_view present_mode_name(PresentMode m) {
  switch (m) {
    case PresentMode::Mailbox: return "Mailbox";
    case PresentMode::Immediate: return "Immediate";
    default: return "Fifo";
  }
}

std::optional<FrameCapture> draw_frame(app::Editor& e, bool want_pixels);
// Showing a frame waits until the GPU has finished it (a swap waits for
// everything asked of the GPU so far), and the GPU idles from then until the
// next work is handed to it. The last frame is shown once this frame's scene
// is handed over: the GPU draws that scene meanwhile, and the passes after
// it are quick to hand over. Nothing draws into the window's frame texture
// before then.
void show_last_frame(vexmora_render::Gpu& gpu) {
  if (gpu.surface) gpu.surface->show_queued();
}

}  // namespace

std::optional<PresentMode> present_mode_change(app::Console& console, std::uint8_t vsync, std::uint8_t& applied,
                                               std::span<const PresentMode> supported) {
  if (vsync == applied) return std::nullopt;
  applied = vsync;
  PresentMode wanted = vsync == 1 ? PresentMode::Mailbox : vsync == 2 ? PresentMode::Immediate : PresentMode::Fifo;
  if (std::find(supported.begin(), supported.end(), wanted) == supported.end()) wanted = PresentMode::Fifo;
  app::console_log(console, app::Level::Info,
                   "frame pacing: " + std::string(vsync_name(vsync)) + " → " + std::string(present_mode_name(wanted)));
  return wanted;
}

void watch_mirror(app::Editor& e) {
  std::uint32_t streak = 0;
  std::string cause = "unknown";
  {
    auto p = e.frame.profiler.borrow_mut();
    streak = p->mirror_rebuild_streak;
    if (p->mirror_cause) cause = *p->mirror_cause;
  }
  if (streak < 30 || !e.frame.playing || e.frame.mirror_warned) return;
  e.frame.mirror_warned = true;
  app::console_log(e.app.console, app::Level::Warning,
                   "the scripts' copy of the scene has been rebuilt from scratch on each of the last " +
                       std::to_string(streak) +
                       " frames, which costs time in proportion to the whole scene (the `mirror` bucket in perf). "
                       "The last cause: " +
                       cause +
                       ". Something structural is changing every frame: a rename, a retag, a reparent or a script "
                       "attached. Pool the node or keep its name and tags fixed.");
}

void reset_renderer_frame(app::Editor& e) {
  window::WindowState& w = e.window;
  if (!w.raster) return;
  // Emptied before any view of the frame, so render-target cameras and
  // captures fill them as the main view does.
  w.raster->skin_palette.clear();
  w.raster->skin_meta.clear();
  anim::recycle_skin_variants(e.anim.skin_variants, e.world.entities);
  const auto& c = e.project.config();
  vexmora_render::set_surface_retro_defaults(w.raster->mat_ext, std::max(c.retro_jitter, 0.0f),
                                             c.retro_affine_uv, c.retro_vertex_lit, c.retro_dither_alpha);
}

std::optional<FrameCapture> run_frame(app::Editor& e, bool want_pixels) {
  FrameState& f = e.frame;
  auto step = [&f](std::string_view name) {
    if (f.trace) f.trace(name);
  };
  // Steps that name no work here are where subsystems still to come join the
  // frame, in their order.
  step("frame pacing");
  // A frame held back by the frame cap shows the last one before it waits.
  if (e.window.gpu && f.playing && f.frame_cap > 0.0f && f.next_frame_deadline &&
      f.clock->now() < *f.next_frame_deadline)
    show_last_frame(*e.window.gpu);
  const float dt = pace_frame(f, e.window.handle.get());
  step("frame figures");
  update_frame_figures(f, dt);
  step("style watch");
  ui::style_watch(e);
  step("renderer reset");
  reset_renderer_frame(e);
  step("sprite slot release");
  // Nothing to release: each Sprite is drawn as a Plane instance per view,
  // so no sprite holds a slot from one frame to the next.
  step("maps");
  world::update_map_meshes(e);
  step("tile-map meshes");
  world::update_tilemap_meshes(e);
  step("scene sync");
  // The scene sync takes the refresh; the pump rebuilds with the frame's.
  const bool terrain_refresh = e.terrain.terrain_refresh;
  render::sync_scene_to_renderer(e);
  e.terrain.terrain_refresh = false;
  step("anchor position");
  const vexmora_core::math::DVec3 anchor = terrain::terrain_viewpoint(e);
  step("planet requests");
  terrain::take_planet_requests(e);
  terrain::take_planet_results(e);
  step("world streaming");
  terrain::poll_world_streaming(e, anchor);
  step("terrain busy");
  e.terrain.terrain_busy = terrain::terrain_work_in_progress(e.terrain);
  e.script.terrain->borrow_mut()->busy = e.terrain.terrain_busy;
  step("terrain checkpoints");
  terrain::run_terrain_checkpoints(e);
  step("remesh pump");
  {
    const auto start = std::chrono::steady_clock::now();
    terrain::terrain_remesh_pump(e, terrain_refresh, anchor);
    const std::chrono::duration<float, std::milli> took = std::chrono::steady_clock::now() - start;
    f.profiler.borrow_mut()->profile_add(prof::ProfileCategory::Terrain, took.count());
  }
  step("sky");
  render::refresh_skybox_texture(e);
  render::refresh_sky_shaders(e);
  step("vertex paint");
  world::fill_texture_paint_colors(e);
  step("gamepads");
  refresh_raw_input(e);
  step("raw input");
  step("rebind capture");
  (void)vexmora_input::system::poll_rebind_capture(*e.script.input_actions->borrow_mut(), play::frame_raw_input(e));
  step("play step");
  // The unclamped delta time: a long stall reaches the play step whole.
  play_frame_step(e, dt);
  // Shapes the play step brought bake beside the rest of this frame.
  render::bake_occluders_ahead(e);
  // The `--shot` frame is the game's last and nothing after its play step
  // sounds: the audio output starts closing now, while the frame is drawn,
  // read back and written. No file change can matter after it either: the
  // style folders' watch, whose closing waits on the kernel, goes too.
  if (f.shot_path && f.frame_counter >= f.shot_frame) {
    app::let_audio_go(e);
    e.ui.style_watch.stop();
  }
  step("drawing half");
  return draw_frame(e, want_pixels);
}

RenderSettings render_settings(const app::Editor& e) {
  RenderSettings s;
  const Presentation& p = e.frame.presentation;
  s.retro = p.retro;
  s.retro_height = std::min(p.retro_height, kRetroSideLimit);
  s.retro_width = std::min(e.project.config().retro_width, kRetroSideLimit);
  s.render_scale = p.render_scale;
  s.retro_integer_scale = p.retro_integer_scale;
  s.render_sharpness = p.render_sharpness;
  return s;
}

namespace {

// The post targets, the scene depth and its prepass copy at the render size.
void keep_view_targets(window::WindowState& w, vexmora_render::Gpu& gpu, RenderSize size, bool retro) {
  const std::tuple<std::uint32_t, std::uint32_t, bool> wanted{size.width, size.height, retro};
  if (w.post_size != wanted) {
    w.post_size = wanted;
    w.post_stack->ssao_full_res = retro;
    vexmora_render::resize_post_targets(*w.post_stack, gpu, size.width, size.height);
  }
  for (auto* target : {&w.scene_depth, &w.depth_copy})
    if (!*target || (*target)->width != size.width || (*target)->height != size.height)
      *target = vexmora_render::create_depth_target(gpu.device, size.width, size.height);
}

// The upscale record at the render size, its filter and its sharpening.
void keep_upscale(window::WindowState& w, vexmora_render::Gpu& gpu, RenderSize size, const RenderSettings& settings) {
  if (!w.upscale) w.upscale = vexmora_render::create_retro_pipeline(gpu, size.height);
  if (w.upscale->width != size.width || w.upscale->height != size.height) {
    vexmora_render::resize_retro(*w.upscale, gpu, size.width, size.height);
  }
  // Retro keeps hard pixels; a scaled render is smoothed.
  vexmora_render::set_upscale_filter(*w.upscale, gpu, !settings.retro);
  vexmora_render::set_upscale_sharpness(*w.upscale, gpu, settings.render_sharpness.value_or(0.4f));
}

}  // namespace

void render_main_view(app::Editor& e, const vx_gpu::TextureView& output,
                      const std::function<void(std::string_view)>& step) {
  window::WindowState& w = e.window;
  if (!w.gpu) return;
  step("post resources");
  vexmora_render::Gpu& gpu = *w.gpu;
  const std::uint32_t surface_w = std::max(gpu.config.width, 1u), surface_h = std::max(gpu.config.height, 1u);
  step("main camera");
  const RenderSettings settings = render_settings(e);
  const MainCamera camera = main_camera(e.world.entities, w.free_camera, settings, surface_w, surface_h);
  // Scripts convert between world points and screen pixels with the view
  // as this frame renders it.
  *e.script.view->borrow_mut() = script_view_of(camera, surface_w, surface_h);
  vexmora_render::PostSettings post =
      vexmora_render::post_settings_of(vexmora_render::view_post_settings(e.world.entities));
  post.time = e.frame.clock_seconds;
  // The player's colour-vision filter corrects the window's picture only.
  post.color_filter = e.frame.access.color_filter;
  post.color_filter_strength = e.frame.access.filter_strength;
  step("render size");
  const RenderSize size = render_size(settings, surface_w, surface_h);
  // Made at the render size and with the occlusion pair retro wants, and
  // known to be so: targets are made once.
  if (!w.post_stack) {
    w.post_stack = vexmora_render::create_post_resources(gpu, size.width, size.height, settings.retro);
    w.post_size = {size.width, size.height, settings.retro};
  }
  if (!size.direct) keep_upscale(w, gpu, size, settings);
  keep_view_targets(w, gpu, size, settings.retro);
  // The camera block of the chain: the projection the scene is drawn with,
  // its depth and fog, and the previous view rebased to this camera.
  vexmora_render::PostCameraInput post_camera;
  post_camera.depth = &w.scene_depth->view;
  post_camera.proj = vexmora_render::camera_projection(camera.camera, camera.aspect);
  post_camera.inv_proj = glm::inverse(post_camera.proj);
  post_camera.fog = vexmora_render::view_fog_lane(e.world.entities, camera.position);
  if (const auto focus = vexmora_render::view_focus_distance(e.world.entities, camera.position))
    post.values.dof_focus = *focus;
  post.motion_max_streak = std::clamp(0.05f * static_cast<float>(std::max(size.height, 1u)), 8.0f, 96.0f);
  const vexmora_core::math::Mat4 view_proj = vexmora_render::camera_view_proj(camera.camera, camera.aspect);
  post.inv_view_proj = glm::inverse(view_proj);
  post.prev_view_proj = view_proj;
  if (w.previous_view) {
    const vexmora_core::math::Vec3 moved(camera.position - w.previous_view->second);
    post.prev_view_proj = w.previous_view->first * glm::translate(vexmora_core::math::Mat4(1.0f), moved);
  }
  w.previous_view = {view_proj, camera.position};
  const vexmora_render::PostShaderSet* screen_shaders = e.render.post_shaders ? &*e.render.post_shaders : nullptr;
  // The key of a picture of the clear colour alone, when it can be one.
  auto uniform_key = [&](const vexmora_core::math::Vec3& background) {
    UniformFrameView u;
    u.background = background;
    u.render_width = size.width;
    u.render_height = size.height;
    u.direct = size.direct || !w.upscale;
    u.hard_stretch = !u.direct && !w.upscale->smooth && !(settings.retro && settings.retro_integer_scale);
    return uniform_frame_key(post, w.post_stack->ssao_full_res, screen_shaders, u, output);
  };
  step("main view");
  SceneView view;
  view.camera = camera;
  view.color = &w.post_stack->targets[0].view;
  view.depth = &w.scene_depth->view;
  view.depth_copy = &w.depth_copy->texture;
  view.width = size.width;
  view.height = size.height;
  view.main_view = true;
  view.time = e.frame.clock_seconds;
  // A frame whose picture is already known as a clear draws only that clear,
  // unless the world UI draws into the scene.
  view.learned_clear = [&](const vexmora_core::math::Vec3& background) {
    if (!w.uniform_frame || !w.uniform_frame->clear) return false;
    if (w.raster && w.ui && !ui::build_world_ui_panels(e, camera.aspect).empty()) return false;
    const std::optional<UniformFrameKey> key = uniform_key(background);
    return key && *key == w.uniform_frame->key;
  };
  // Native lines are drawn over the finished picture instead of into the scene.
  const bool native_lines = *e.script.draw_native_lines->borrow();
  w.hide_script_lines = native_lines;
  render_scene(e, view);
  w.hide_script_lines = false;
  // The glyph atlas ages its glyphs by frames: one tick before the frame's UI.
  if (w.ui) vexmora_render::begin_ui_frame(*w.ui);
  const bool world_ui = ui::draw_world_ui(e, w.post_stack->targets[0].view, w.scene_depth->view, camera, camera.aspect);
  step("last frame shown");
  show_last_frame(gpu);
  post_camera.far_only = w.main_depth_far_only;
  post_camera.nearest = w.main_depth_nearest;
  gpu_timing_scope(e, "post");
  // A picture of the clear colour alone, once learned, is cleared to.
  std::optional<UniformFrameKey> uniform;
  if (w.main_color_uniform && !world_ui) uniform = uniform_key(w.main_background);
  const bool seen = uniform && w.uniform_frame && w.uniform_frame->key == *uniform;
  if (seen && w.uniform_frame->clear) {
    draw_uniform_frame(gpu, output, *w.uniform_frame->clear);
  } else if (size.direct || !w.upscale) {
    vexmora_render::run_post_chain(*w.post_stack, gpu, post, &post_camera, output, screen_shaders);
  } else {
    vexmora_render::run_post_chain(*w.post_stack, gpu, post, &post_camera, w.upscale->targets.color_view,
                                   screen_shaders);
    if (settings.retro && settings.retro_integer_scale)
      vexmora_render::draw_retro_blit_integer(*w.upscale, gpu, output, static_cast<float>(surface_w),
                                              static_cast<float>(surface_h));
    else
      vexmora_render::draw_retro_blit(*w.upscale, gpu, output);
  }
  if (seen && !w.uniform_frame->learned)
    w.uniform_frame = learn_uniform_frame(gpu, std::move(*uniform), output);
  else if (uniform && !seen)
    w.uniform_frame = UniformFrame{std::move(*uniform)};
  if (native_lines)
    draw_script_lines(e, output, surface_w, surface_h, vexmora_render::camera_view_proj(camera.camera, camera.aspect),
                      camera.position, &w.scene_depth->view);
  // Custom UI shaders see the frame behind them only when it can be sampled.
  const bool backdrop = (gpu.config.usage & TextureUsages::TEXTURE_BINDING) != 0;
  ui::draw_screen_ui(e, output, surface_w, surface_h, backdrop);
}

void draw_script_lines(app::Editor& e, const vx_gpu::TextureView& target, std::uint32_t width, std::uint32_t height,
                       const vexmora_core::math::Mat4& view_proj, const vexmora_core::math::DVec3& camera,
                       const vx_gpu::TextureView* scene_depth) {
  const auto& drawing = e.render.script_drawing;
  window::WindowState& w = e.window;
  if ((drawing.draw_lines.empty() && drawing.gizmo_lines.empty()) || !w.gpu || !w.lines) return;
  const std::vector<vexmora_render::ScriptLine> lines = script_line_items(script_line_list(drawing));
  const vexmora_render::PartitionedLines split = vexmora_render::partition_draw_items(lines, camera);
  const std::array<float, 2> size{static_cast<float>(width), static_cast<float>(height)};
  const vx_gpu::TextureFormat format = w.gpu->view_format;
  vexmora_render::draw_lines_overlay(*w.lines, *w.gpu, target, format, size, view_proj, split.on_top, nullptr);
  vexmora_render::draw_lines_overlay(*w.lines, *w.gpu, target, format, size, view_proj, split.depth_tested,
                                     scene_depth);
}

namespace {
std::optional<FrameCapture> draw_frame(app::Editor& e, bool want_pixels) {
  FrameState& f = e.frame;
  window::WindowState& w = e.window;
  auto step = [&f](std::string_view name) {
    if (f.trace) f.trace(name);
  };
  step("input edges");
  close_input_edges(e.input, f.playing);
  step("cursor lock");
  // The game UI that takes the pointer holds a locked cursor off (the redraw
  // lets it go and takes it back).
  w.mouse_lock_ui_released = f.playing && e.ui.input.pointer_claim;
  // While the lock fell back to confining the cursor, it goes back to the centre.
  if (w.handle && w.cursor_recentre && window::mouse_lock_in_force(w)) {
    auto [width, height] = w.handle->inner_size();
    (void)w.handle->set_cursor_position(width / 2, height / 2);
  }
  if (w.mouse_lock_suspended && !f.playing) w.mouse_lock_suspended = false;
  step("asset messages and worker results");
  project::log_asset_messages(e.app.console, e.script);
  play::poll_worker_results(e);
  step("model, effect and material sync");
  // After the worker results, so a model whose import finished this frame,
  // and a texture a scene switch or a spawn of this frame named, are drawn
  // this frame.
  render::sync_scene_models(e);
  render::sync_vfx_assets(e);
  render::note_material_changes(e);
  render::sync_scene_materials(e);
  step("shader rebuilds");
  render::compile_shaders(e);
  ui::compile_ui_shaders(e);
  render::compile_post_shaders(e);
  if (w.gpu)
    for (std::string& text : take_gpu_errors()) e.app.console.write({vexmora_core::log::Level::Error, "vx_gpu", "GPU: " + text, std::nullopt});
  step("GI texture");
  render::refresh_gi_texture(e);
  step("reflection probes");
  render::refresh_reflection_probes(e);
  step("SDF shapes");
  render::compile_sdf_shapes(e);
  step("render-target cameras");
  render::draw_camera_targets(e);
  step("script captures");
  render::capture_through_camera(e);
  step("present mode");
  if (w.gpu && w.gpu->surface) {
    if (auto mode = present_mode_change(e.app.console, f.vsync, w.gpu->vsync_applied, w.gpu->present_modes)) {
      w.gpu->config.present_mode = *mode;
      w.gpu->surface->configure(w.gpu->device, w.gpu->config);
    }
  }
  step("surface frame");
  if (!w.gpu) {
    project::log_asset_messages(e.app.console, e.script);
    return std::nullopt;
  }
  std::optional<vexmora_render::SurfaceFrame> frame = vexmora_render::acquire_frame(*w.gpu);
  if (!frame) {
    show_last_frame(*w.gpu);
    project::log_asset_messages(e.app.console, e.script);
    return std::nullopt;
  }
  step("GPU timings");
  begin_frame_gpu_timing(e);
  render_main_view(e, frame->view, step);
  step("GPU timer resolve");
  end_frame_gpu_timing(e);
  step("read-back");
  std::optional<FrameCapture> capture;
  if (want_pixels) capture = read_back_frame(*w.gpu, frame->texture.texture);
  step("present");
  // Shown by the next frame once its scene is handed to the GPU.
  frame->texture.queue_present();
  project::log_asset_messages(e.app.console, e.script);
  step("profiler");
  f.profiler.borrow_mut()->profile_frame();
  step("mirror watch");
  watch_mirror(e);
  step("result");
  return capture;
}
}  // namespace

}  // namespace vexmora_editor::frame
