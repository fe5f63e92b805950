#pragma once
// PNG and JPEG files from 8-bit RGBA pixels.
#include <cstdint>
#include <span>
#include <vector>

#include "vexmora_core/result.hpp"

namespace vexmora_assets {

/// How a PNG's rows are filtered before compression.
enum class PngFilter {
  per_row,  ///< each row's filter chosen from all five: the smaller file
  up,       ///< every row against the one above: about a third of the work
            ///< per row on rendered frames, for a file about a fifth larger
};

/// A PNG file: 8-bit RGBA (colour type 6), not interlaced, the fast
/// compression level with rows filtered as `filter` says, no extra chunks.
/// `rgba` holds at least width x height x 4 bytes. Errors are the encoder's
/// text.
vexmora_core::Result<std::vector<std::uint8_t>> encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                           std::uint32_t height,
                                                           PngFilter filter = PngFilter::per_row);

/// A baseline JFIF JPEG of the RGB channels (alpha dropped, not blended):
/// every component sampled 1x1, the standard Huffman tables, the standard
/// quantisation tables scaled by `quality` (clamped to 1..100). Errors are the
/// encoder's text.
vexmora_core::Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                            std::uint32_t height, int quality);

}  // namespace vexmora_assets
