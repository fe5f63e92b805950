/*
 * Clears the window's surface texture to one colour each frame, optionally copies it back to the
 * CPU as tightly packed pixels, and then presents it. The read-back goes through a mappable buffer
 * whose rows are padded to the copy alignment, so the pitch computed for the copy must also be the
 * one used to strip the padding. Recorded input is emptied at the end of the frame, even when
 * there is no GPU or no surface texture could be acquired.
 */
#include "vexmora_editor/frame.hpp"

#include <chrono>

#include "vexmora_editor/console.hpp"
#include "vexmora_editor/lib.hpp"
#include "vexmora_editor/window.hpp"
#include "vx_gpu/errors.hpp"

namespace vexmora_editor {
using namespace vx_gpu;

// Rounds a row of four-byte pixels up to whole alignment units of 64 pixels: width 64 gives one
// unit, width 65 gives two. Zero returns early because the unsigned `width - 1` would wrap round
// to a huge pitch.
std::uint32_t readback_bytes_per_row(std::uint32_t width) {
  if (width == 0) return 0;
  return COPY_BYTES_PER_ROW_ALIGNMENT * ((width - 1) / 64 + 1);
}

// Returns an empty vector when the mapping is too short for `height` full rows, or when the pitch
// cannot hold one row.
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
  // Swaps bytes 0 and 2 of each pixel; green and alpha stay in place.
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
  // The callback writes to a local by reference, so the blocking poll must come before the status
  // is read. A status that was never set also compares unequal to Success and ends in nullopt.
  buffer.map_async(MapMode::Read, 0, desc.size, [&](MapStatus s) { status = s; });
  gpu.device.poll(true);
  if (status != MapStatus::Success) return std::nullopt;
  const bool bgra = gpu.config.format == TextureFormat::Bgra8Unorm ||
                    gpu.config.format == TextureFormat::Bgra8UnormSrgb;
  FrameImage image;
  // The pixels are copied out here, while the buffer is still mapped.
  image.pixels = unpack_rows(buffer.get_mapped_range(), w, h, bpr, bgra);
  buffer.unmap();
  buffer.destroy();
  // Turns the empty result of a refused unpack into nullopt.
  if (image.pixels.size() != std::size_t{w} * h * 4) return std::nullopt;
  image.width = gpu.config.width;
  image.height = gpu.config.height;
  return image;
}

namespace {
// What the frame consumes of the recorded input once it has used it.
void consume_frame_input(Editor& e) {
  e.frame_pressed_key_names.clear();
  e.frame_released_key_names.clear();
  e.typed_text_frame.clear();
  e.text_edit_commands.clear();
  e.pointer_frame_pressed = {};
  e.raw_mouse_motion = {};
  e.wheel_lines = 0.0f;
  // The fixed ticks have run by now.
  e.tick_pressed_key_names.clear();
  e.tick_released_key_names.clear();
  e.typed_text_tick.clear();
  e.pointer_tick_pressed = {};
  e.pressed_sources.clear();
  e.released_sources.clear();
  // Ended touches go first, so that the two checks below can drop ids that no longer name a live
  // touch.
  std::erase_if(e.touches, [](const auto& entry) { return entry.second.ended_as.has_value(); });
  if (e.primary_touch && !e.touches.contains(*e.primary_touch)) e.primary_touch.reset();
  if (e.pending_touch_press && !e.touches.contains(*e.pending_touch_press)) e.pending_touch_press.reset();
}
}  // namespace

std::optional<FrameCapture> run_frame(Editor& e, bool want_pixels) {
  const auto now = std::chrono::steady_clock::now();
  if (e.last_frame_time) e.last_frame_time = now;

  std::optional<FrameCapture> capture;
  if (e.gpu) {
    for (std::string& text : take_gpu_errors()) console_log(e.console, 2, "GPU: " + text, std::nullopt);
    if (auto frame = acquire_frame(*e.gpu)) {
      CommandEncoder encoder = e.gpu->device.create_command_encoder("frame");
      {
        RenderPassDescriptor pass;
        pass.label = "frame-clear";
        pass.color_attachments.push_back(
            RenderPassColorAttachment{frame->view, {LoadOp::Clear, StoreOp::Store}, kFrameClearColour});
        // The pass holds no draws; its load operation does the clearing.
        encoder.begin_render_pass(pass).end();
      }
      e.gpu->queue.submit(encoder.finish());
      // Read after the clear is submitted and before the texture is presented.
      if (want_pixels) capture = read_back_frame(*e.gpu, frame->texture.texture);
      frame->texture.present();
    }
  }

  // While the lock fell back to confining the cursor, it goes back to the centre.
  if (e.window && e.cursor_recentre && e.mouse_lock_wanted && !e.mouse_lock_suspended) {
    auto [w, h] = e.window->inner_size();
    (void)e.window->set_cursor_position(w / 2, h / 2);
  }
  consume_frame_input(e);
  return capture;
}

}  // namespace vexmora_editor
