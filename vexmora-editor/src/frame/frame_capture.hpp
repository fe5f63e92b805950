#pragma once
// Finished frames as image files: the image encoder (PNG and JPEG chosen by
// the path's extension), the frame-dump writer thread started for every frame
// while VEXMORA_FRAME_DUMP names a folder, and the one-shot `--shot` picture.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/result.hpp"
#include "vexmora_core/uninit_allocator.hpp"

namespace vexmora_editor::frame {

/// The bytes of a read-back frame. Growing them leaves the new bytes
/// unset: every read-back writes all of them at once.
using FramePixels = std::vector<std::uint8_t, vexmora_core::UninitAllocator<std::uint8_t>>;

/// A finished frame read back from the GPU: 8-bit RGBA, rows from the top,
/// packed one after another.
struct FrameCapture {
  FramePixels pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using FrameImage = FrameCapture;

/// width x 4 x height, or nothing when that overflows a 64-bit count.
std::optional<std::uint64_t> rgba_byte_count(std::uint32_t width, std::uint32_t height);

/// Writes an 8-bit RGBA image to `path` in the format its extension names
/// ("png"; "jpg" or "jpeg", which drop the alpha), creating or truncating the
/// file. `pixels` must hold at least width x height x 4 bytes.
vexmora_core::Status write_image(const std::filesystem::path& path, std::span<const std::uint8_t> pixels,
                                 std::uint32_t width, std::uint32_t height);

/// "frame-", n zero-padded to at least five digits, ".png".
std::string frame_dump_file_name(std::uint32_t n);

/// One dumped frame, owned by its writer thread.
struct FrameDumpJob {
  FramePixels pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::filesystem::path path;
};

/// The writer thread's body: checks the pixel count, creates the folder and
/// writes the PNG, every row filtered against the one above (cheaper than a
/// shot's per-row choice, as dumps are read back, not kept); every failure is
/// dropped silently.
void write_frame_dump(FrameDumpJob job);

/// Starts an unnamed thread that writes frame `n` of `capture` into `folder`
/// (the empty text names the current folder). Nobody reads its result. The
/// pixels move to the thread.
void start_frame_dump(std::string_view folder, std::uint32_t n, FrameCapture capture);

/// Waits until every started dump writer has finished, so a process that ends
/// right after its last frame does not cut a file short.
void wait_for_frame_dumps();

/// Writes the `--shot` picture for frame `n` and reports the result on the
/// given streams; returns the exit code the shot leaves (0 or 1).
int write_shot(const std::filesystem::path& path, const std::optional<FrameCapture>& capture, std::uint32_t n,
               const std::function<void(std::string_view)>& out, const std::function<void(std::string_view)>& err);

}  // namespace vexmora_editor::frame
