#include "frame/frame.hpp"

#include <chrono>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "vx_gpu/errors.hpp"
#include "window/window.hpp"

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
  pixels.reserve(row_bytes * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = mapped.data() + std::size_t{y} * bytes_per_row;
    pixels.insert(pixels.end(), row, row + row_bytes);
  }
  if (bgra)
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  return pixels;
}

std::optional<FrameImage> read_back_frame(Gpu& gpu, const Texture& texture) {
  if (!texture || !(texture.usage() & TextureUsages::COPY_SRC)) return std::nullopt;
  const std::uint32_t w = texture.width(), h = texture.height();
  const std::uint32_t bpr = readback_bytes_per_row(w);
  BufferDescriptor desc;
  desc.label = "player-shot";
  desc.size = std::uint64_t{bpr} * h;
  desc.usage = BufferUsages::MAP_READ | BufferUsages::COPY_DST;
  Buffer buffer = gpu.device.create_buffer(desc);
  CommandEncoder encoder = gpu.device.create_command_encoder("player-shot");
  encoder.copy_texture_to_buffer(TexelCopyTextureInfo{texture, 0, {}, TextureAspect::All},
                                 TexelCopyBufferInfo{buffer, TexelCopyBufferLayout{0, bpr, h}}, {w, h, 1});
  gpu.queue.submit(encoder.finish());
  std::optional<MapStatus> status;
  buffer.map_async(MapMode::Read, 0, desc.size, [&](MapStatus s) { status = s; });
  gpu.device.poll(true);
  if (status != MapStatus::Success) return std::nullopt;
  const bool bgra = gpu.config.format == TextureFormat::Bgra8Unorm ||
                    gpu.config.format == TextureFormat::Bgra8UnormSrgb;
  FrameImage image;
  image.pixels = unpack_rows(buffer.get_mapped_range(), w, h, bpr, bgra);
  buffer.unmap();
  buffer.destroy();
  if (image.pixels.size() != std::size_t{w} * h * 4) return std::nullopt;
  image.width = gpu.config.width;
  image.height = gpu.config.height;
  return image;
}

namespace {
// What the frame consumes of the recorded input once it has used it.
void consume_frame_input(vexmora_input::InputState& in) {
  in.frame_pressed_key_names.clear();
  in.frame_released_key_names.clear();
  in.typed_text_frame.clear();
  in.text_edit_commands.clear();
  in.pointer_frame_pressed = {};
  in.raw_mouse_motion = {};
  in.wheel_lines = 0.0f;
  // The fixed ticks have run by now.
  in.tick_pressed_key_names.clear();
  in.tick_released_key_names.clear();
  in.typed_text_tick.clear();
  in.pointer_tick_pressed = {};
  in.pressed_sources.clear();
  in.released_sources.clear();
  std::erase_if(in.touches, [](const auto& entry) { return entry.second.ended_as.has_value(); });
  if (in.primary_touch && !in.touches.contains(*in.primary_touch)) in.primary_touch.reset();
  if (in.pending_touch_press && !in.touches.contains(*in.pending_touch_press)) in.pending_touch_press.reset();
}
}  // namespace

std::optional<FrameCapture> run_frame(app::Editor& e, bool want_pixels) {
  const auto now = std::chrono::steady_clock::now();
  if (e.frame.last_frame_time) e.frame.last_frame_time = now;

  window::WindowState& w = e.window;
  std::optional<FrameCapture> capture;
  if (w.gpu) {
    for (std::string& text : take_gpu_errors()) app::console_log(e.app.console, 2, "GPU: " + text, std::nullopt);
    if (auto frame = vexmora_render::acquire_frame(*w.gpu)) {
      CommandEncoder encoder = w.gpu->device.create_command_encoder("frame");
      {
        RenderPassDescriptor pass;
        pass.label = "frame-clear";
        pass.color_attachments.push_back(
            RenderPassColorAttachment{frame->view, {LoadOp::Clear, StoreOp::Store}, kFrameClearColour});
        encoder.begin_render_pass(pass).end();
      }
      w.gpu->queue.submit(encoder.finish());
      if (want_pixels) capture = read_back_frame(*w.gpu, frame->texture.texture);
      frame->texture.present();
    }
  }

  // While the lock fell back to confining the cursor, it goes back to the centre.
  if (w.handle && w.cursor_recentre && w.mouse_lock_wanted && !w.mouse_lock_suspended) {
    auto [width, height] = w.handle->inner_size();
    (void)w.handle->set_cursor_position(width / 2, height / 2);
  }
  consume_frame_input(e.input);
  return capture;
}

}  // namespace vexmora_editor::frame
