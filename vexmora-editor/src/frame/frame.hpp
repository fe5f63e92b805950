#pragma once
// One frame of the player, in a fixed order: the frame clock, the content and
// world upkeep, the play step with its fixed ticks, then the drawing half.
// The drawing half renders the main view through its post chain into the
// surface frame, reads it back when asked and presents it.
#include <cstdint>
#include <functional>
#include <string_view>
#include <optional>
#include <span>
#include <vector>

#include "frame/frame_capture.hpp"
#include "frame/main_view.hpp"
#include "vexmora_core/math.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_editor::app {
class Editor;
class Console;
}  // namespace vexmora_editor::app
namespace vexmora_render {
struct Gpu;
}

namespace vexmora_editor::frame {

/// Runs one frame; with `want_pixels`, returns the finished frame when the
/// surface can be copied from. Without a GPU context or a surface frame the
/// frame ends before drawing, with no image.
std::optional<FrameCapture> run_frame(app::Editor& editor, bool want_pixels);

/// The renderer's per-frame reset, before any view is drawn: the skinning
/// lists emptied, skinned variants of vanished nodes recycled, and the
/// project's retro surface defaults (a negative jitter as 0) handed over.
void reset_renderer_frame(app::Editor& editor);

/// The project's render-size settings as they stand.
RenderSettings render_settings(const app::Editor& editor);

/// The main view of a frame into `output` (a view in the context's
/// `view_format`, of the surface configuration's size): the post chain made
/// or resized, the main camera, the scene rendered into the chain's scene
/// target and the chain run into `output`. `step` is told each step's name.
void render_main_view(app::Editor& editor, const vx_gpu::TextureView& output,
                      const std::function<void(std::string_view)>& step);

/// Draws the frame's script lines over a finished picture of width x height
/// pixels in the context's `view_format`: the lines over everything first,
/// then the depth-tested ones against `scene_depth` (the depth the view was
/// drawn with, at any size) or, without one, over everything too.
void draw_script_lines(app::Editor& editor, const vx_gpu::TextureView& target, std::uint32_t width,
                       std::uint32_t height, const vexmora_core::math::Mat4& view_proj,
                       const vexmora_core::math::DVec3& camera, const vx_gpu::TextureView* scene_depth);

/// The present mode a vsync setting (0 On, 1 Adaptive, 2 Off) asks for when
/// it differs from `applied`: Fifo, Mailbox or Immediate, Fifo when the
/// surface lacks the wanted one. Sets `applied` and logs the change as
/// "frame pacing: {setting} → {mode}"; none when nothing changes.
std::optional<vx_gpu::PresentMode> present_mode_change(app::Console& console, std::uint8_t vsync,
                                                       std::uint8_t& applied,
                                                       std::span<const vx_gpu::PresentMode> supported);

/// Warns once per Play when the scripts' copy of the scene has been rebuilt
/// from scratch on 30 frames in a row.
void watch_mirror(app::Editor& editor);

/// Row pitch of the read-back buffer: width x 4 rounded up to 256 bytes.
std::uint32_t readback_bytes_per_row(std::uint32_t width);

/// Packs the rows of a read-back buffer (`bytes_per_row` apart) into
/// width x height x 4 bytes, swapping bytes 0 and 2 of every pixel for a BGRA
/// surface.
std::vector<std::uint8_t> unpack_rows(std::span<const std::uint8_t> mapped, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t bytes_per_row, bool bgra);

/// Swaps bytes 0 and 2 of every 4-byte pixel: BGRA to RGBA and back.
void swap_red_blue(std::span<std::uint8_t> pixels);

/// Copies the surface frame's texture back: none when it lacks copy-source
/// usage or the wait fails.
std::optional<FrameImage> read_back_frame(vexmora_render::Gpu& gpu, const vx_gpu::Texture& texture);

}  // namespace vexmora_editor::frame
