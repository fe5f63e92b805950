#include <gtest/gtest.h>

#include "support/gltf_files.hpp"
#include "vexmora_assets/gltf_import.hpp"

namespace vexmora_assets {
namespace {
using namespace test_support;

std::vector<std::uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string sniff_text(const std::vector<std::uint8_t>& bytes, std::uint32_t largest) {
  auto got = sniff_image_format(bytes, largest);
  return got ? std::to_string(got->width) + "x" + std::to_string(got->height) : got.error();
}

TEST(SniffImage, RefusalsByLeadingBytes) {
  const std::string not_accepted = "not a PNG, JPEG or WebP image";
  std::vector<std::uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 8, 1, 2, 3, 4};
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string want;
  };
  const Case cases[] = {
      {text_bytes("GIF89a\x01\x00\x01\x00"), "a gif image; only PNG, JPEG and WebP are accepted"},
      {text_bytes("P6\n1 1\n255\n"), "a pbm image; only PNG, JPEG and WebP are accepted"},
      {text_bytes("farbfeld\0\0\0\1"), "a ff image; only PNG, JPEG and WebP are accepted"},
      {text_bytes("BM"), "a bmp image; only PNG, JPEG and WebP are accepted"},
      {{0, 0, 0x1C, 0x30, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}, "a avif image; only PNG, JPEG and WebP are accepted"},
      {{}, not_accepted},
      {{0xFF, 0xD8}, not_accepted},
      {tga, not_accepted},
  };
  for (const Case& c : cases) EXPECT_EQ(sniff_text(c.bytes, 4096), c.want);
  // WebP is recognised whatever its size bytes hold; this one then fails to decode.
  EXPECT_EQ(sniff_text(text_bytes("RIFF\xFF\xFF\xFF\xFFWEBPVP8 "), 4096).rfind("could not be decoded: ", 0), 0u);
}

TEST(SniffImage, SizeLimits) {
  const auto wide = png_file(5000, 10);
  EXPECT_EQ(sniff_text(wide, 8192), "larger than 4096\u00D74096 pixels");
  EXPECT_EQ(sniff_text(wide, 256), "larger than 256\u00D7256 pixels");
  EXPECT_EQ(sniff_text(png_file(4096, 4096), 4096), "4096x4096");
  auto cut = png_file(64, 64, {1, 2, 3, 4});
  cut.resize(cut.size() - 30);
  EXPECT_EQ(sniff_text(cut, 4096).rfind("could not be decoded: ", 0), 0u) << sniff_text(cut, 4096);
}

TEST(ImageFiles, DecodeAndScale) {
  const auto dir = fresh_dir();
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 300; ++x) px.insert(px.end(), {std::uint8_t(x < 150 ? 255 : 0), 0, std::uint8_t(x < 150 ? 0 : 255), 255});
  write_bytes(dir / "wide.png", encode_png(px, 300, 100).value());
  for (bool nearest : {true, false}) {
    auto img = load_image_rgba(dir / "wide.png", 64, 64, nearest);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 64u);
    EXPECT_EQ(img->pixels.size(), 64u * 64 * 4);
    EXPECT_EQ(img->pixels[0], 255);             // left stays red
    EXPECT_EQ(img->pixels[63 * 4 + 2], 255);    // right stays blue
    if (nearest)
      for (std::size_t i = 0; i < img->pixels.size(); i += 4)
        EXPECT_TRUE(img->pixels[i] == 255 || img->pixels[i] == 0);  // no new colours
  }
  auto corrupt = png_file(8, 8);
  corrupt.resize(40);
  write_bytes(dir / "corrupt.png", corrupt);
  write_text(dir / "text.png", "hello");
  EXPECT_FALSE(decode_image_rgba(dir / "missing.png"));
  EXPECT_FALSE(decode_image_rgba(dir / "text.png"));
  EXPECT_FALSE(decode_image_rgba(dir / "corrupt.png"));
  EXPECT_FALSE(decode_image_from_memory(corrupt));
  const auto decoded = decode_image_from_memory(png_file(2, 3, {9, 8, 7, 6}));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->height, 3u);
  EXPECT_EQ(decoded->pixels[3], 6);
}

}  // namespace
}  // namespace vexmora_assets
