#pragma once
// The filter a PNG encoder trying all five would pick for each row of an
// 8-bit RGBA image, worked out ahead of the encoder so that it filters each
// row once instead of five times.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexmora_assets::detail {

/// The PNG filter type (0 none, 1 sub, 2 up, 3 average, 4 Paeth) whose
/// output for `row` (`bytes` long, 4 bytes a pixel, under `above`, which is
/// all zeros for the first row) has the smallest sum of its bytes read as
/// magnitudes of signed bytes; on a tie the lower type. This is libpng's
/// choice when all five filters are allowed.
std::uint8_t choose_row_filter(const std::uint8_t* row, const std::uint8_t* above, std::size_t bytes);

/// The choice for every row of a `width` x `height` RGBA image.
std::vector<std::uint8_t> choose_row_filters(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height);

/// `row` (`bytes` long, 4 bytes a pixel, under `above`) filtered with
/// `filter` (0 to 4, as above) into `out`, `bytes` long.
void filter_row(std::uint8_t filter, const std::uint8_t* row, const std::uint8_t* above, std::size_t bytes,
                std::uint8_t* out);

}  // namespace vexmora_assets::detail
