// Image writing, frame dumps and the --shot result lines.
#include <algorithm>
#include <gtest/gtest.h>
#include <stb_image.h>

#include <filesystem>
#include <fstream>

#include "frame/frame.hpp"
#include "frame/frame_capture.hpp"
#include "support/captured_output.hpp"
#include "support/temp_files.hpp"

using namespace vexmora_editor::frame;
namespace fs = std::filesystem;

namespace {
fs::path capture_dir(const std::string& name) {
  // Each test passes its own name, so their folders stay apart.
  return vexmora_editor::test_support::fresh_dir("frame_capture_" + name);
}

// A w x h picture whose pixel (x, y) is (x, y, 7, 255).
FrameCapture gradient(std::uint32_t w, std::uint32_t h) {
  FrameCapture c{{}, w, h};
  // Rows run from the top and pixels from the left, the order in which decode returns them, so the
  // two buffers can be compared directly.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      c.pixels.insert(c.pixels.end(), {std::uint8_t(x), std::uint8_t(y), 7, 255});
  return c;
}

struct Decoded {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgba;
};
std::optional<Decoded> decode(const fs::path& p) {
  Decoded d;
  int comp = 0;
  // The last argument asks for four channels whatever the file holds, so a JPEG also comes back as
  // RGBA.
  unsigned char* data = stbi_load(p.c_str(), &d.w, &d.h, &comp, 4);
  if (!data) return std::nullopt;
  // Widening the width first keeps the product out of int arithmetic. The bytes are copied because
  // the decoder's buffer is freed next.
  d.rgba.assign(data, data + std::size_t(d.w) * d.h * 4);
  stbi_image_free(data);
  return d;
}

// Runs write_shot with both streams captured, and returns its exit code: 0 when the picture was
// written, 1 when it was not.
struct Lines : vexmora_editor::test_support::CapturedOutput {
  int shot(const fs::path& p, const std::optional<FrameCapture>& c, std::uint32_t n) {
    return write_shot(p, c, n, out_sink(), err_sink());
  }
};
}  // namespace

TEST(FrameCapture, DumpFileNamesPadToFiveDigits) {
  EXPECT_EQ(frame_dump_file_name(1), "frame-00001.png");
  EXPECT_EQ(frame_dump_file_name(7), "frame-00007.png");
  // Five digits is a minimum width; a longer number is kept whole.
  EXPECT_EQ(frame_dump_file_name(123456), "frame-123456.png");
}

TEST(FrameCapture, ByteCountDetectsOverflow) {
  EXPECT_EQ(rgba_byte_count(1280, 720), 1280u * 720u * 4u);
  // The pixel count alone still fits in 64 bits here; it is the factor of four that overflows.
  EXPECT_EQ(rgba_byte_count(0xFFFFFFFFu, 0xFFFFFFFFu), std::nullopt);
  // The largest kind of size that must still pass: 2^31 x (2^31 - 1) x 4 is 2^64 - 2^33, just
  // inside 64 bits.
  EXPECT_EQ(rgba_byte_count(0x80000000u, 0x7FFFFFFFu), 0xFFFFFFFE00000000u);
  // A zero side is a valid count of 0, distinct from the empty result for overflow.
  EXPECT_EQ(rgba_byte_count(0, 5), 0u);
}

TEST(FrameCapture, PngAndJpegAreChosenByTheExtension) {
  const fs::path dir = capture_dir("formats");
  fs::create_directories(dir);
  const FrameCapture c = gradient(16, 8);
  ASSERT_TRUE(write_image(dir / "a.png", c.pixels, 16, 8));
  auto png = decode(dir / "a.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->w, 16);
  EXPECT_TRUE(std::ranges::equal(png->rgba, c.pixels));  // lossless, rows from the top

  // The upper-case extension shows that case does not matter when the format is chosen.
  ASSERT_TRUE(write_image(dir / "b.JPEG", c.pixels, 16, 8));
  std::ifstream jpg(dir / "b.JPEG", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(jpg)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.substr(0, 3), "\xFF\xD8\xFF");
  // Baseline frame header: three components, none of them subsampled.
  const auto sof = bytes.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // A frame header with three components takes 19 bytes with its marker, so the reads below stay
  // inside the string.
  ASSERT_GE(bytes.size(), sof + 19);
  // The component count follows the marker (2 bytes), length (2), precision (1), height (2) and
  // width (2), which puts it at offset 9.
  EXPECT_EQ(std::uint8_t(bytes[sof + 9]), 3);
  // Each component takes three bytes, with its sampling factors in the second: offsets 11, 14 and
  // 17. 0x11 means 1 x 1.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(std::uint8_t(bytes[sof + 11 + 3 * k]), 0x11) << "component " << k;
  auto jpeg = decode(dir / "b.JPEG");
  // JPEG is lossy, so only the size is compared, not the pixels.
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->w, 16);
  EXPECT_EQ(jpeg->h, 8);

  auto unknown = write_image(dir / "c.bmp", c.pixels, 16, 8);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().message.find("\"bmp\""), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "c.bmp"));
  // Ten bytes cannot fill a 16 x 8 picture, which needs 512, so the write is refused.
  EXPECT_FALSE(write_image(dir / "d.png", std::span(c.pixels).first(10), 16, 8));
}

TEST(FrameCapture, DumpWriterChecksTheBufferAndCreatesTheFolder) {
  const fs::path dir = capture_dir("dump");
  FrameCapture c = gradient(4, 3);

  // One byte short: nothing is written, not even the folder's file.
  FrameDumpJob short_job{FramePixels(c.pixels.begin(), c.pixels.end() - 1), 4, 3,
                         dir / "a" / frame_dump_file_name(1)};
  // The writer returns no result, so the test can only look for the file.
  write_frame_dump(std::move(short_job));
  EXPECT_FALSE(fs::exists(dir / "a" / "frame-00001.png"));

  // Longer than needed: the first width x height x 4 bytes make the picture;
  // the missing folders are created.
  FramePixels longer = c.pixels;
  longer.resize(longer.size() + 100, 0xAB);
  write_frame_dump(FrameDumpJob{longer, 4, 3, dir / "b" / "c" / frame_dump_file_name(7)});
  auto got = decode(dir / "b" / "c" / "frame-00007.png");
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::ranges::equal(got->rgba, c.pixels));

  // Through the thread: the folder is joined with the numbered name.
  start_frame_dump((dir / "d").string(), 12, c);
  // The dump finishes on another thread; without this wait the file might not exist yet when it is
  // decoded.
  wait_for_frame_dumps();
  EXPECT_TRUE(decode(dir / "d" / "frame-00012.png"));
  fs::remove_all(dir);
}

TEST(FrameCapture, ShotResultLines) {
  const fs::path dir = capture_dir("shot");
  fs::create_directories(dir);
  const FrameCapture c = gradient(8, 4);
  {
    Lines l;
    EXPECT_EQ(l.shot(dir / "ok.png", c, 60), 0);
    EXPECT_EQ(l.out, "wrote " + (dir / "ok.png").string() + " (8x4, frame 60)\n");
    EXPECT_EQ(l.err, "");
    EXPECT_TRUE(decode(dir / "ok.png"));
  }
  {
    Lines l;
    EXPECT_EQ(l.shot(dir / "none.png", std::nullopt, 3), 1);
    EXPECT_EQ(l.err,
              "--shot: this device's surface cannot be copied from, so there is no frame to write (the game itself "
              "is unaffected)\n");
    EXPECT_EQ(l.out, "");
  }
  {
    Lines l;
    FrameCapture wrong = c;
    // The buffer holds 8 x 4 x 4 = 128 bytes, but this height calls for 160.
    wrong.height = 5;
    EXPECT_EQ(l.shot(dir / "wrong.png", wrong, 3), 1);
    EXPECT_EQ(l.err, "--shot: the frame came back the wrong size\n");
    // A size whose byte count overflows is reported with the same message as a plain mismatch.
    wrong.width = wrong.height = 0xFFFFFFFFu;
    Lines overflow;
    EXPECT_EQ(overflow.shot(dir / "wrong.png", wrong, 3), 1);
    EXPECT_EQ(overflow.err, "--shot: the frame came back the wrong size\n");
  }
  {
    Lines l;
    const fs::path missing = dir / "no" / "such" / "folder.png";
    // Unlike a frame dump, a shot does not create missing folders, so the system's error reaches
    // the user.
    EXPECT_EQ(l.shot(missing, c, 3), 1);
    EXPECT_EQ(l.err, "--shot: could not write " + missing.string() + ": No such file or directory (os error 2)\n");
  }
  fs::remove_all(dir);
}

TEST(FrameReadback, RowsArePackedAndBgraSwapped) {
  // Each row is rounded up to a multiple of 256 bytes: 1280 pixels take 5120, already a multiple,
  // while 65 pixels take 260 and need 512.
  EXPECT_EQ(readback_bytes_per_row(1280), 5120u);
  EXPECT_EQ(readback_bytes_per_row(1000), 4096u);
  EXPECT_EQ(readback_bytes_per_row(1), 256u);
  EXPECT_EQ(readback_bytes_per_row(64), 256u);
  EXPECT_EQ(readback_bytes_per_row(65), 512u);

  // Two rows of two pixels, 256 bytes apart; the padding is dropped.
  std::vector<std::uint8_t> mapped(512, 0xEE);
  const std::uint8_t row0[] = {1, 2, 3, 4, 5, 6, 7, 8}, row1[] = {9, 10, 11, 12, 13, 14, 15, 16};
  std::copy(std::begin(row0), std::end(row0), mapped.begin());
  std::copy(std::begin(row1), std::end(row1), mapped.begin() + 256);
  EXPECT_EQ(unpack_rows(mapped, 2, 2, 256, false),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
  // Only the first and third bytes of each pixel change places, so 1, 2, 3, 4 becomes 3, 2, 1, 4
  // and alpha stays put.
  EXPECT_EQ(unpack_rows(mapped, 2, 2, 256, true),
            (std::vector<std::uint8_t>{3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}));
  // The second row's pixels end at byte 264, yet 300 bytes are refused: the buffer has to hold
  // both full rows, padding included.
  EXPECT_TRUE(unpack_rows(std::span(mapped).first(300), 2, 2, 256, false).empty());
}
