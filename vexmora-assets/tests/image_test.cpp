/*
 * Runs the image decoders over pictures made in the test or stored in the fuzz corpus, and
 * compares sizes, pixels and the exact text of refusals. Bytes go straight to the in-memory
 * decoders, or are first written to a fresh folder for the decoders that take a path. The PNG
 * helpers build on each other: raw_png assembles its file from put_chunk, which uses put_be32 and
 * crc32_of. Refusal wording is part of what is checked, so rewording an error message means
 * changing the expected strings here.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/gltf_files.hpp"
#include "vexmora_assets/gltf_import.hpp"

namespace vexmora_assets {
namespace {
using namespace test_support;

// A literal ends at its first zero byte here, because string_view measures it as a C string;
// samples that start with zeros are therefore spelled as byte lists.
std::vector<std::uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Folds both outcomes into one string, "64x64" for a picture or the error text for a refusal, so
// one comparison covers either.
std::string sniff_text(const std::vector<std::uint8_t>& bytes, std::uint32_t largest) {
  auto got = sniff_image_format(bytes, largest);
  return got ? std::to_string(got->width) + "x" + std::to_string(got->height) : got.error();
}

TEST(SniffImage, RefusalsByLeadingBytes) {
  const std::string not_accepted = "not a PNG, JPEG or WebP image";
  // A whole one-pixel TGA: 18 header bytes, then four of pixel data. The format has no leading
  // signature to recognise, so it gets the general refusal instead of one naming its format.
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
  // The caller's limit can lower the bound but not raise it: asking for 8192 still reports 4096,
  // while 256 is used as given.
  EXPECT_EQ(sniff_text(wide, 8192), "larger than 4096\u00D74096 pixels");
  EXPECT_EQ(sniff_text(wide, 256), "larger than 256\u00D7256 pixels");
  // The bound is inclusive, so exactly 4096 on each side passes.
  EXPECT_EQ(sniff_text(png_file(4096, 4096), 4096), "4096x4096");
  auto cut = png_file(64, 64, {1, 2, 3, 4});
  // The closing IEND chunk takes 12 bytes, so dropping 30 also removes 18 from the chunk before
  // it. The header stays whole, which makes this a decoding failure, not an unknown format.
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
    // The target is square though the source is 3:1, so each axis is scaled on its own.
    auto img = load_image_rgba(dir / "wide.png", 64, 64, nearest);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 64u);
    EXPECT_EQ(img->pixels.size(), 64u * 64 * 4);
    EXPECT_EQ(img->pixels[0], 255);             // left stays red
    // Index 63 * 4 + 2 is the blue byte of the last pixel in the first row.
    EXPECT_EQ(img->pixels[63 * 4 + 2], 255);    // right stays blue
    if (nearest) {
      // Steps over the red bytes only. Red is 255 or 0 in the source, so a value between would
      // show that neighbours were blended.
      for (std::size_t i = 0; i < img->pixels.size(); i += 4)
        EXPECT_TRUE(img->pixels[i] == 255 || img->pixels[i] == 0);  // no new colours
    }
  }
  auto corrupt = png_file(8, 8);
  // The signature (8 bytes) and IHDR chunk (25) end at byte 33, so 40 leaves a readable header and
  // seven bytes of the next chunk.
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

// A file that cannot be opened comes back as an empty vector, not an error, so callers check the
// size before relying on the contents.
std::vector<std::uint8_t> corpus_file(const char* name) {
  const auto path = std::filesystem::path(VEXMORA_TEST_DATA_DIR).parent_path().parent_path() / "fuzz" /
                    "corpus" / "sniff_fuzz" / name;
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PNG written by hand: the chunks with their CRCs around one stored
// (uncompressed) deflate block, so any bit depth and colour type can be made.
std::uint32_t crc32_of(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Most significant byte first, as PNG stores its integers: 300 becomes 00 00 01 2C.
  for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  put_be32(out, std::uint32_t(data.size()));
  // Taken after the length is written, because the CRC covers the type and data but not the
  // length.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, crc32_of(out.data() + start, out.size() - start));
}

// The caller puts a filter byte before each row's samples. All rows go into one stored block,
// whose 16-bit length allows at most 65535 bytes.
std::vector<std::uint8_t> raw_png(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour,
                                  const std::vector<std::uint8_t>& rows) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  put_be32(ihdr, w);
  put_be32(ihdr, h);
  ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 0});
  put_chunk(out, "IHDR", ihdr);
  // Two zlib header bytes, the final-block flag with type "stored", then the length and its
  // complement, low byte first. Two bytes of rows give 02 00 FD FF.
  std::vector<std::uint8_t> z = {0x78,
                                 0x01,
                                 0x01,
                                 std::uint8_t(rows.size()),
                                 std::uint8_t(rows.size() >> 8),
                                 std::uint8_t(~rows.size()),
                                 std::uint8_t(~rows.size() >> 8)};
  z.insert(z.end(), rows.begin(), rows.end());
  // Adler-32 of the uncompressed rows, which zlib puts after the data, high byte first. For rows
  // {0, 77}, a ends at 78 and b at 79, giving 004F004E.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : rows) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(z, (b << 16) | a);
  put_chunk(out, "IDAT", z);
  put_chunk(out, "IEND", {});
  return out;
}

// Damaged pictures are errors with the decoder's reason, never a crash: the
// JPEGs the fuzz target found in the old decoder, one cut in half, and a PNG
// cut inside its image data.
TEST(ImageFiles, DamagedPicturesAreRefusedWithAReason) {
  auto half_jpeg = corpus_file("tiny.jpg");
  // Stops the test if the corpus file was not found, before an empty vector is halved.
  ASSERT_GT(half_jpeg.size(), 100u);
  half_jpeg.resize(half_jpeg.size() / 2);
  auto cut_png = png_file(64, 64, {1, 2, 3, 4});
  cut_png.resize(cut_png.size() - 30);
  const std::vector<std::uint8_t> cases[] = {corpus_file("damaged_huffman.jpg"),
                                             corpus_file("damaged_scan.jpg"), half_jpeg, cut_png};
  const auto dir = fresh_dir();
  for (const auto& bytes : cases) {
    ASSERT_FALSE(bytes.empty());
    const std::string sniffed = sniff_text(bytes, 4096);
    EXPECT_EQ(sniffed.rfind("could not be decoded: ", 0), 0u) << sniffed;
    // The prefix alone is not enough; the decoder's own reason must follow it.
    EXPECT_GT(sniffed.size(), std::string("could not be decoded: ").size());
    EXPECT_FALSE(decode_image_from_memory(bytes));
    write_bytes(dir / "bad.img", bytes);
    const auto file = decode_image_file(dir / "bad.img");
    ASSERT_FALSE(file);
    EXPECT_FALSE(file.error().empty());
  }
  EXPECT_EQ(decode_image_file(dir / "missing.png").error(), "the file could not be read");
  write_text(dir / "text.png", "hello");
  EXPECT_EQ(decode_image_file(dir / "text.png").error(), "not a PNG, JPEG or WebP image");
}

// A picture's size is read from its header and held to the pixel budget
// before any of it is decoded, whatever the size of its file.
TEST(ImageFiles, PicturesPastThePixelBudgetAreRefusedFromTheirHeaders) {
  const auto dir = fresh_dir();
  // The budget counts pixels, not sides: 6000 × 6000 is 36000000, just past 33554432. The second
  // case is 3600000000, which no longer fits a signed 32-bit integer.
  const std::pair<const char*, const char*> cases[] = {
      {"webp_declares_6000x6000", "the picture is 6000\u00D76000 pixels, more than the 33554432 pixels a picture may hold"},
      {"png_declares_60000x60000",
       "the picture is 60000\u00D760000 pixels, more than the 33554432 pixels a picture may hold"},
  };
  for (const auto& [name, refusal] : cases) {
    const auto bytes = corpus_file(name);
    ASSERT_LT(bytes.size(), 2000u) << name;
    write_bytes(dir / "big.img", bytes);
    const auto file = decode_image_file(dir / "big.img");
    ASSERT_FALSE(file) << name;
    EXPECT_EQ(file.error(), refusal);
    EXPECT_FALSE(decode_image_from_memory(bytes));
  }
}

// A file's own layout is kept: 16-bit channels little-endian, grey as one
// channel, a palette expanded; the RGBA form takes each 16-bit channel's
// high byte.
TEST(ImageFiles, NativeLayoutsOfPng) {
  const auto dir = fresh_dir();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> png;
    PixelFormat format;
    std::vector<std::uint8_t> pixels;
    std::array<std::uint8_t, 4> rgba;
  };
  // Each row starts with filter byte 0, meaning unfiltered. PNG stores 16-bit samples high byte
  // first, so 0x12 0x34 is expected back as 0x34 0x12, and as 0x12 in the RGBA form.
  const Case cases[] = {
      {"grey 16",
       raw_png(1, 1, 16, 0, {0, 0x12, 0x34}),
       PixelFormat::R16,
       {0x34, 0x12},
       {0x12, 0x12, 0x12, 255}},
      {"rgb 16",
       raw_png(1, 1, 16, 2, {0, 0xA0, 0x01, 0xB0, 0x02, 0xC0, 0x03}),
       PixelFormat::R16G16B16,
       {0x01, 0xA0, 0x02, 0xB0, 0x03, 0xC0},
       {0xA0, 0xB0, 0xC0, 255}},
      {"grey 8", raw_png(1, 1, 8, 0, {0, 77}), PixelFormat::R8, {77}, {77, 77, 77, 255}},
      {"grey alpha 8", raw_png(1, 1, 8, 4, {0, 10, 20}), PixelFormat::R8G8, {10, 20}, {10, 10, 10, 20}},
  };
  for (const Case& c : cases) {
    write_bytes(dir / "x.png", c.png);
    const auto decoded = decode_image_file(dir / "x.png");
    ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->format, c.format) << c.name;
    EXPECT_EQ(decoded->pixels, c.pixels) << c.name;
    const RgbaImage rgba = to_rgba8(*decoded);
    // Comparing whole vectors also checks that the single pixel became exactly four bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(rgba.pixels.begin(), rgba.pixels.end()),
              std::vector<std::uint8_t>(c.rgba.begin(), c.rgba.end()))
        << c.name;
    // Run-time bytes always come out as 8-bit RGBA.
    const auto sniffed = sniff_image_format(c.png, 16);
    ASSERT_TRUE(sniffed) << c.name << ": " << sniffed.error();
    EXPECT_EQ(sniffed->pixels, rgba.pixels) << c.name;
  }
}

}  // namespace
}  // namespace vexmora_assets
