#include "vexmora_scene/ui_image.hpp"

#include <algorithm>

namespace vexmora_ui {

std::array<float, 4> texture_window(const ImageSpec& image) {
  // 64 bits: the product of two 32-bit counts always fits.
  const std::uint64_t cols = std::max<std::uint32_t>(image.cols, 1);
  const std::uint64_t rows = std::max<std::uint32_t>(image.rows, 1);
  if (cols * rows >= 2) {
    const std::uint64_t i = std::min<std::uint64_t>(image.cell, cols * rows - 1);
    const auto col = static_cast<double>(i % cols);
    const auto row = static_cast<double>(i / cols);
    const auto c = static_cast<double>(cols);
    const auto r = static_cast<double>(rows);
    return {static_cast<float>(col / c), static_cast<float>(row / r), static_cast<float>((col + 1) / c),
            static_cast<float>((row + 1) / r)};
  }
  if (image.tiling == Pair{1.0f, 1.0f} && image.offset == Pair{0.0f, 0.0f}) return {0.0f, 0.0f, 1.0f, 1.0f};
  return {image.offset[0], image.offset[1], image.offset[0] + image.tiling[0], image.offset[1] + image.tiling[1]};
}

}  // namespace vexmora_ui

// The one copy of the readers and writers of the records declared in ui_image.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_ui::ImageSpec);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::FieldSpec);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::MaskSpec);
VX_RON_INSTANTIATE_RECORD(vexmora_ui::ScrollBar);
