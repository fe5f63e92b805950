/*
 * Runs the capture encoder on small hand-made pictures and checks the bytes it returns. PNG output
 * is decoded with stb_image and compared exactly, while JPEG output is also walked segment by
 * segment so that its tables and sampling factors can be read directly. The format number picks
 * the path: 0 gives PNG, 1 gives JPEG, and the other numbers tried are refused once the buffer
 * size has passed. The last test starts encodes in the background and polls until both results
 * arrive.
 */
#include "app/capture_encode.hpp"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <array>
#include <chrono>
#include <thread>

namespace vexmora_editor::app {
namespace {

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> px;
  for (std::uint32_t i = 0; i < w * h; ++i) px.insert(px.end(), rgba.begin(), rgba.end());
  return px;
}

/// The JPEG file's quantisation tables (natural order) and its components'
/// sampling factor bytes.
struct JpegTables {
  std::vector<std::array<int, 64>> quant;
  std::vector<std::uint8_t> sampling;
  bool baseline = false;
};

JpegTables read_tables(const std::vector<std::uint8_t>& f) {
  // JPEG stores a table in zigzag order. Entry k of the file belongs at position kNatural[k] of
  // the row-by-row table, so the third stored value (k = 2) lands at 8, the start of the second
  // row.
  static constexpr int kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                       12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                       35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                       58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  JpegTables t;
  // The first two bytes are the start-of-image marker, which has no length field, so the walk
  // begins after them.
  std::size_t at = 2;
  while (at + 4 <= f.size() && f[at] == 0xFF) {
    const std::uint8_t marker = f[at + 1];
    const std::size_t len = std::size_t(f[at + 2]) << 8 | f[at + 3];
    // A segment's length counts its own two bytes but not the marker, hence at + 2 + len. A length
    // of 67 leaves 65 bytes of body.
    const std::size_t body = at + 4, end = at + 2 + len;
    if (marker == 0xDB) {
      // One segment may hold several tables, each an identifier byte followed by 64 one-byte
      // entries.
      for (std::size_t p = body; p + 65 <= end; p += 65) {
        std::array<int, 64> table{};
        for (int k = 0; k < 64; ++k) table[std::size_t(kNatural[k])] = f[p + 1 + std::size_t(k)];
        t.quant.push_back(table);
      }
    } else if (marker == 0xC0) {
      t.baseline = true;
      const int n = f[body + 5];
      // The frame header's body has precision, height and width in five bytes, then the component
      // count. Each component takes three bytes, and the middle one holds its sampling factors.
      for (int c = 0; c < n; ++c) t.sampling.push_back(f[body + 6 + std::size_t(c) * 3 + 1]);
    } else if (marker == 0xDA) {
      // Entropy-coded data follows the scan header and is not made of length-prefixed segments, so
      // the walk has to end here.
      break;
    }
    at = end;
  }
  return t;
}

// Both tables are in natural order, as read_tables returns them, and are what quality 50 must give
// without any scaling.
constexpr std::array<int, 64> kLuma = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19,  26,  58,  60,  55,
                                       14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29,  51,  87,  80,  62,
                                       18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64,  81,  104, 113, 92,
                                       49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
constexpr std::array<int, 64> kChroma = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                         24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                         99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

JpegTables jpeg_at(int quality) {
  const auto out = encode_capture({solid(16, 16, {10, 200, 30, 255}), 16, 16, 1, std::uint8_t(quality)});
  // ASSERT macros need a void function, so a failure is recorded here and empty tables are
  // returned for the caller's own checks to trip over.
  EXPECT_TRUE(out.has_value());
  return out ? read_tables(*out) : JpegTables{};
}

TEST(CaptureEncode, PngIsAnRgbaFileOfTheGivenSize) {
  const auto out = encode_capture({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 2, 2, 0, 90});
  ASSERT_TRUE(out.has_value()) << out.error().message;
  ASSERT_GT(out->size(), 26u);
  // The 8-byte signature, the chunk's length and type, and the 4-byte width and height fill bytes
  // 0 to 23, so bit depth is byte 24 and colour type byte 25. Type 6 is RGB with alpha.
  EXPECT_EQ((*out)[25], 6) << "colour type";
  EXPECT_EQ((*out)[24], 8) << "bit depth";
  int w = 0, h = 0, n = 0;
  stbi_uc* px = stbi_load_from_memory(out->data(), int(out->size()), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(px, px + 16), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  stbi_image_free(px);
}

TEST(CaptureEncode, RefusalsComeInTheirOrder) {
  struct Case {
    std::size_t bytes;
    std::uint8_t format;
    std::string_view error;
  };
  // A 2 x 2 picture needs 16 bytes. With 15 bytes even format 2 reports the wrong size, which
  // shows that the size is checked before the format.
  const Case cases[] = {
      {15, 0, kCaptureWrongSize}, {15, 1, kCaptureWrongSize}, {15, 2, kCaptureWrongSize},
      {16, 2, kTextureCaptureNotEncoded}, {16, 7, kTextureCaptureNotEncoded},
  };
  for (const Case& c : cases) {
    const auto out = encode_capture({std::vector<std::uint8_t>(c.bytes, 0), 2, 2, c.format, 90});
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message, c.error) << c.bytes << " bytes, format " << int(c.format);
  }
  // A product that overflows 64 bits never reaches an encoder.
  EXPECT_EQ(encode_capture({{}, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 90}).error().message, kCaptureWrongSize);
}

TEST(CaptureEncode, JpegQuantisationFollowsTheQuality) {
  const JpegTables q100 = jpeg_at(100), q50 = jpeg_at(50), q1 = jpeg_at(1), q0 = jpeg_at(0);
  ASSERT_EQ(q100.quant.size(), 2u);
  for (const auto& table : q100.quant)
    for (int v : table) EXPECT_EQ(v, 1);
  ASSERT_EQ(q50.quant.size(), 2u);
  EXPECT_EQ(q50.quant[0], kLuma);
  EXPECT_EQ(q50.quant[1], kChroma);
  // Quality 0 behaves as quality 1.
  EXPECT_EQ(q0.quant, q1.quant);
  EXPECT_EQ(q1.quant[0][0], 255);  // 16 x 5000 / 100, clamped
}

TEST(CaptureEncode, JpegSamplesEveryComponentOneToOne) {
  for (int quality : {1, 50, 90, 100}) {
    const JpegTables t = jpeg_at(quality);
    EXPECT_TRUE(t.baseline);
    // The high four bits are the horizontal factor and the low four the vertical one. 0x11 for all
    // three components means that colour is stored at full resolution, at low quality too.
    EXPECT_EQ(t.sampling, (std::vector<std::uint8_t>{0x11, 0x11, 0x11})) << "quality " << quality;
  }
}

TEST(CaptureEncode, TransparentRedDecodesOpaqueRed) {
  const auto out = encode_capture({solid(8, 8, {255, 0, 0, 0}), 8, 8, 1, 90});
  ASSERT_TRUE(out.has_value());
  int w = 0, h = 0, n = 0;
  stbi_uc* px = stbi_load_from_memory(out->data(), int(out->size()), &w, &h, &n, 4);
  ASSERT_NE(px, nullptr);
  // JPEG has no alpha, so the file holds three channels and stb_image fills in 255. The colour
  // must not be multiplied by the alpha of 0, which would turn the red black; the margin of 10
  // allows for lossy coding.
  EXPECT_EQ(n, 3);
  for (int i = 0; i < w * h; ++i) {
    EXPECT_GE(px[i * 4], 245);
    EXPECT_LE(px[i * 4 + 1], 10);
    EXPECT_LE(px[i * 4 + 2], 10);
    EXPECT_EQ(px[i * 4 + 3], 255);
  }
  stbi_image_free(px);
}

TEST(CaptureEncode, WorkerDeliversToItsCaptureId) {
  std::vector<PendingEncode> pending;
  start_capture_encode(41, {solid(2, 2, {1, 2, 3, 255}), 2, 2, 0, 90}, pending);
  start_capture_encode(42, {std::vector<std::uint8_t>(15), 2, 2, 0, 90}, pending);
  std::vector<EncodeDone> done;
  // The deadline turns an encode that never finishes into a failed size check below instead of a
  // hung test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pending.empty() && std::chrono::steady_clock::now() < deadline) {
    retain_pending(pending, done, encode_worker_request);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(done.size(), 2u);
  // Results may finish in either order, so each is matched by its id and not by its position.
  for (const EncodeDone& d : done) {
    if (d.capture_id == 41) EXPECT_TRUE(d.result.has_value());
    else EXPECT_EQ(d.result.error().message, kCaptureWrongSize);
  }
}

}  // namespace
}  // namespace vexmora_editor::app
