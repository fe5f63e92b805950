#pragma once
// One frame of the player. Until the renderer joins, a frame clears the
// surface, reads it back when asked, presents it and consumes the input the
// window handlers recorded for it.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "frame/frame_capture.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_editor::app {
class Editor;
}
namespace vexmora_render {
struct Gpu;
}

namespace vexmora_editor::frame {

/// The colour a frame is cleared to (linear RGBA).
inline constexpr vx_gpu::Color kFrameClearColour{0.02, 0.03, 0.06, 1.0};

/// Runs one frame; with `want_pixels`, returns the finished frame when the
/// surface can be copied from.
std::optional<FrameCapture> run_frame(app::Editor& editor, bool want_pixels);

/// Row pitch of the read-back buffer: width x 4 rounded up to 256 bytes.
std::uint32_t readback_bytes_per_row(std::uint32_t width);

/// Packs the rows of a read-back buffer (`bytes_per_row` apart) into
/// width x height x 4 bytes, swapping bytes 0 and 2 of every pixel for a BGRA
/// surface.
std::vector<std::uint8_t> unpack_rows(std::span<const std::uint8_t> mapped, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t bytes_per_row, bool bgra);

/// Copies the surface frame's texture back: none when it lacks copy-source
/// usage or the wait fails.
std::optional<FrameImage> read_back_frame(vexmora_render::Gpu& gpu, const vx_gpu::Texture& texture);

}  // namespace vexmora_editor::frame
