// The PNG encoder works out each row's filter itself and hands the choice to
// libpng; the file must be the one libpng writes when it tries all five
// filters on every row itself.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <random>
#include <vector>

#include "png_row_filters.hpp"
#include "vexmora_assets/image_encode.hpp"

namespace vexmora_assets {
namespace {

void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void no_flush(png_structp) {}

// libpng left to choose every row's filter itself, at the level the encoder uses.
std::vector<std::uint8_t> libpng_all_filters(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                             std::uint32_t height) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, append, no_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba.data() + std::size_t(y) * width * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Pictures whose rows favour different filters: noise (none), flat runs
// and horizontal ramps (sub), vertical ramps (up), smooth two-way ramps
// (average, Paeth), bytes near 0, 128 and 255 where the weights turn over,
// and a mix of all of them band by band.
std::vector<std::uint8_t> picture(int kind, std::uint32_t w, std::uint32_t h, std::mt19937& rng) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  std::uniform_int_distribution<int> byte(0, 255), near(-3, 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (std::uint32_t c = 0; c < 4; ++c) {
        int v = 0;
        const int k = kind == 5 ? int((y / 7) % 5) : kind;
        switch (k) {
          case 0: v = byte(rng); break;
          case 1: v = int(x * (3 + c)) + near(rng); break;
          case 2: v = int(y * (5 + c)) + near(rng); break;
          case 3: v = int((x * 3 + y * 2) * (c + 1)) / 2 + ((x ^ y) & 1); break;
          case 4: v = (x + y + c) % 3 == 0 ? 127 + near(rng) : (x % 2 ? 0 : 255) + near(rng); break;
        }
        px[(std::size_t(y) * w + x) * 4 + c] = std::uint8_t(v & 0xFF);
      }
  return px;
}

TEST(PngEncode, RowFiltersChosenAheadWriteLibpngsOwnFile) {
  std::mt19937 rng(7);
  // Widths around the 16-byte steps and the one-pixel edge cases libpng
  // treats apart; the last three are large enough for the rows to be
  // filtered on a second thread while they are compressed.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1},    {1, 9},    {9, 1},   {2, 2},
                                                           {3, 5},    {4, 4},    {5, 3},   {17, 11},
                                                           {64, 33},  {301, 40}, {33, 600}, {1280, 24},
                                                           {257, 250}};
  for (const auto& [w, h] : sizes)
    for (int kind = 0; kind < 6; ++kind) {
      const std::vector<std::uint8_t> px = picture(kind, w, h, rng);
      const auto ours = encode_png(px, w, h, PngFilter::per_row);
      ASSERT_TRUE(ours.has_value()) << ours.error().message;
      EXPECT_EQ(*ours, libpng_all_filters(px, w, h)) << w << "x" << h << " picture " << kind;
    }
}

TEST(PngEncode, EachFilterWinsWhereItsRowFavoursIt) {
  // One row over another, four pixels: the row is the one above plus a
  // pattern that exactly one filter undoes.
  std::vector<std::uint8_t> above(16), row(16);
  for (int i = 0; i < 16; ++i) above[i] = std::uint8_t(40 + 9 * i);
  row = above;
  EXPECT_EQ(detail::choose_row_filter(row.data(), above.data(), 16), 2);  // up: all zeros
  std::vector<std::uint8_t> flat(16, 200), zeros(16, 0);
  EXPECT_EQ(detail::choose_row_filter(flat.data(), zeros.data(), 16), 1);  // sub: zeros past the first pixel
  // Pixels of 1 and 255 in turn: none weighs each byte 1, every other
  // filter more (up ties with none over zeros, and the lower type wins).
  std::vector<std::uint8_t> turns(16);
  for (int i = 0; i < 16; ++i) turns[i] = (i / 4) % 2 ? 255 : 1;
  EXPECT_EQ(detail::choose_row_filter(turns.data(), zeros.data(), 16), 0);
}

}  // namespace
}  // namespace vexmora_assets
