/*
 * Turns packed RGBA pixels into image files along two routes that meet in `write_image_filtered`,
 * which checks the size, picks the encoder from the extension and encodes in memory before the
 * disk is touched. `write_shot` runs on the calling thread and turns each outcome into a message
 * and an exit code. `start_frame_dump` moves the pixels into a detached thread whose failures are
 * dropped. The two sides of a dump share one counter under a mutex: it goes up before a thread
 * starts and down when its file is done, and `wait_for_frame_dumps` blocks until it is zero.
 */
#include "frame/frame_capture.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/startup_io.hpp"
#include "vexmora_assets/image_encode.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/panic.hpp"

namespace vexmora_editor::frame {
namespace fs = std::filesystem;

// A 1920x1080 image gives a row of 7680 bytes and 8294400 in total. The row always fits in 64
// bits, but the product with the height may not when both sides are near the 32-bit limit.
std::optional<std::uint64_t> rgba_byte_count(std::uint32_t width, std::uint32_t height) {
  std::uint64_t row = 0, total = 0;
  if (__builtin_mul_overflow(std::uint64_t{width}, std::uint64_t{4}, &row)) return std::nullopt;
  if (__builtin_mul_overflow(row, std::uint64_t{height}, &total)) return std::nullopt;
  return total;
}

namespace {
// A shot is written at the quality a script capture gets when it names none.
constexpr int shot_jpeg_quality = 90;

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A shot or a dumped frame is the player's own file, wherever the command
// line or the environment put it: written as named, whole or not at all.
vexmora_core::Status write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes, bool make_folders) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return vexmora_core::door::own::write_file(path, text, make_folders);
}
}  // namespace

namespace {
vexmora_core::Status write_image_filtered(const fs::path& path, std::span<const std::uint8_t> pixels,
                                          std::uint32_t width, std::uint32_t height,
                                          vexmora_assets::PngFilter png_filter, bool make_folders) {
  const auto needed = rgba_byte_count(width, height);
  if (!needed || pixels.size() < *needed) return vexmora_core::fail("the pixel buffer is smaller than the image");
  // A zero side needs 0 bytes and so passes the size check above; it has to be caught here. The
  // width limit keeps width x 4 within a signed 32-bit integer.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF / 4 || height > 0x7FFFFFFF)
    return vexmora_core::fail("an image of " + std::to_string(width) + "x" + std::to_string(height) +
                              " pixels cannot be encoded");
  std::string ext = path.extension().string();
  // The extension comes with its dot: "a.PNG" gives ".PNG" and then "png". A name ending in a bare
  // dot becomes empty here and gets the same message as one without an extension.
  if (!ext.empty()) ext = lower(ext.substr(1));
  vexmora_core::Result<std::vector<std::uint8_t>> encoded;
  if (ext == "png") {
    encoded = vexmora_assets::encode_png(pixels, width, height, png_filter);
  } else if (ext == "jpg" || ext == "jpeg") {
    encoded = vexmora_assets::encode_jpeg(pixels, width, height, shot_jpeg_quality);
  } else {
    return vexmora_core::fail(
        ext.empty() ? std::string("the path has no file extension to choose an image format by — use .png or .jpg")
                    : "the image format \"" + ext + "\" is not supported — use .png or .jpg");
  }
  if (!encoded) return vexmora_core::fail(encoded.error().message.empty() ? std::string("the image could not be encoded")
                                                                          : encoded.error().message);
  // Reached only with a complete encoding, so a failed one leaves a file already at the path as it
  // was.
  return write_file(path, *encoded, make_folders);
}
}  // namespace

vexmora_core::Status write_image(const fs::path& path, std::span<const std::uint8_t> pixels, std::uint32_t width,
                                 std::uint32_t height) {
  return write_image_filtered(path, pixels, width, height, vexmora_assets::PngFilter::per_row, false);
}

std::string frame_dump_file_name(std::uint32_t n) {
  std::string digits = std::to_string(n);
  // 42 becomes "frame-00042.png", while 123456 keeps its six digits. Without the size test the
  // unsigned subtraction would wrap for such long numbers.
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  return "frame-" + digits + ".png";
}

void write_frame_dump(FrameDumpJob job) {
  const auto needed = rgba_byte_count(job.width, job.height);
  if (!needed || job.pixels.size() < *needed) return;
  // A dump is read back by checks while the game draws on, not kept: the
  // cheaper single filter leaves the game more of the machine, for a file
  // a little larger. Its folder is made when missing.
  (void)write_image_filtered(job.path, job.pixels, job.width, job.height, vexmora_assets::PngFilter::up, true);
}

namespace {
// Dump writers in flight, so the end of the process can wait for them.
struct DumpWriters {
  // Guards `running`; `idle` is signalled when that count falls to zero.
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t running = 0;
};
DumpWriters& dump_writers() {
  static DumpWriters* writers = new DumpWriters;  // outlives every writer thread
  return *writers;
}
}  // namespace

void start_frame_dump(std::string_view folder, std::uint32_t n, FrameCapture capture) {
  FrameDumpJob job{std::move(capture.pixels), capture.width, capture.height, fs::path(folder) / frame_dump_file_name(n)};
  DumpWriters& writers = dump_writers();
  {
    // Counted before the thread exists, so a wait that begins straight after this call cannot see
    // zero and return while the dump has yet to start.
    std::lock_guard lock(writers.mutex);
    ++writers.running;
  }
  try {
    // The closure owns the job, and `mutable` lets it move the pixels on instead of copying them.
    std::thread([job = std::move(job), &writers]() mutable {
      write_frame_dump(std::move(job));
      // Locked only after the file is done, so writers encode in parallel and hold the mutex just
      // for the count.
      std::lock_guard lock(writers.mutex);
      if (--writers.running == 0) writers.idle.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    vexmora_core::panic(std::string("failed to spawn thread") + ": " + e.what());
  }
}

void wait_for_frame_dumps() {
  DumpWriters& writers = dump_writers();
  std::unique_lock lock(writers.mutex);
  // The condition is tested before sleeping, so this returns at once when no dump is running, and
  // again after each wake-up, so a spurious one does not end the wait.
  writers.idle.wait(lock, [&] { return writers.running == 0; });
}

int write_shot(const fs::path& path, const std::optional<FrameCapture>& capture, std::uint32_t n,
               const std::function<void(std::string_view)>& out, const std::function<void(std::string_view)>& err) {
  if (!capture) {
    err("--shot: this device's surface cannot be copied from, so there is no frame to write (the game itself is "
        "unaffected)\n");
    return 1;
  }
  const auto needed = rgba_byte_count(capture->width, capture->height);
  // Tested ahead of `write_image`, which would also refuse a short buffer, so that this case gets
  // its own message.
  if (!needed || *needed > capture->pixels.size()) {
    err("--shot: the frame came back the wrong size\n");
    return 1;
  }
  auto written = write_image(path, capture->pixels, capture->width, capture->height);
  if (!written) {
    err("--shot: could not write " + path.string() + ": " + written.error().message + "\n");
    return 1;
  }
  out("wrote " + path.string() + " (" + std::to_string(capture->width) + "x" + std::to_string(capture->height) +
      ", frame " + std::to_string(n) + ")\n");
  return 0;
}

}  // namespace vexmora_editor::frame
