// PNG through libpng, JPEG through libjpeg-turbo. Both libraries report
// errors by long jump; each encoder keeps its setjmp frame free of objects
// with destructors.
#include "vexmora_assets/image_encode.hpp"

#include "png_row_filters.hpp"
#include "vexmora_core/uninit_allocator.hpp"

#include <png.h>
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace vexmora_assets {
namespace {

bool size_ok(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  unsigned __int128 need = (unsigned __int128)width * height * 4;
  return need <= rgba.size();
}

// ---- PNG ---------------------------------------------------------------------

struct PngState {
  std::vector<std::uint8_t>* out = nullptr;
  const std::vector<std::uint8_t>* filters = nullptr;  // each row's filter type, when chosen ahead
  char message[256] = {};
};

void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  state->out->insert(state->out->end(), data, data + length);
}
void png_flush(png_structp) {}
[[noreturn]] void png_fail(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}
void png_warn(png_structp, png_const_charp) {}

/// Returns false with `state.message` set on failure.
bool write_png(PngState& state, const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, PngFilter filter) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, png_fail, png_warn);
  if (!png) {
    std::snprintf(state.message, sizeof state.message, "the PNG encoder could not start");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    if (!state.message[0]) std::snprintf(state.message, sizeof state.message, "the PNG encoder could not start");
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, &state, png_append, png_flush);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);  // fastest zlib level
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filter == PngFilter::up ? PNG_FILTER_UP : PNG_ALL_FILTERS);
  png_write_info(png, info);
  // Trying all five filters on every row costs the encoder several times
  // the compression itself. The choice it would make is worked out here in
  // one vector pass a row, and the encoder is told it row by row: the same
  // file, byte for byte. The first row is the encoder's own, so that it
  // starts with every filter's buffers (and so the compression strategy) in
  // place; an image one pixel wide or high is left to it whole, since it
  // drops filters such a row cannot use.
  const std::uint8_t* chosen = state.filters && width > 1 && height > 1 ? state.filters->data() : nullptr;
  static constexpr int kFilterBits[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                                         PNG_FILTER_PAETH};
  for (std::uint32_t y = 0; y < height; ++y) {
    if (chosen && y > 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, kFilterBits[chosen[y]]);
    png_write_row(png, const_cast<png_bytep>(rgba + std::size_t(y) * width * 4));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// ---- PNG, rows filtered on a second thread --------------------------------
// For a large picture, choosing and applying each row's filter costs about
// as much as compressing the filtered rows, and the two can overlap: a
// second thread filters rows ahead (and sums their checksum) while this one
// compresses them. The file is the one libpng writes: the same zlib settings
// (its fastest level, the filtered-data strategy libpng picks for a filtered
// image, a 32 KiB window), rows handed to zlib one at a time, and the
// stream cut into IDAT chunks as libpng cuts it, one per full 8 KiB and the
// rest at the end.

constexpr std::size_t kIdatBytes = 8192;  // libpng's output buffer, and so its IDAT size
// libpng shrinks the zlib window for a picture of 16 KiB or less; pictures
// under 64 KiB, where a second thread gains nothing, are left to it.
constexpr std::size_t kAheadMinBytes = 64 * 1024;
// The filtered rows are a copy of the picture: past this (a little more than
// a 3840 x 2160 picture) the memory counts more than the time, and libpng,
// which filters a row at a time, writes it.
constexpr std::size_t kAheadMaxBytes = std::size_t{64} << 20;
constexpr std::uint32_t kRowsPerSignal = 16;

// Storage written whole before it is read.
using Bytes = std::vector<std::uint8_t, vexmora_core::UninitAllocator<std::uint8_t>>;

void put_u32(std::uint8_t* at, std::uint32_t v) {
  at[0] = std::uint8_t(v >> 24), at[1] = std::uint8_t(v >> 16), at[2] = std::uint8_t(v >> 8), at[3] = std::uint8_t(v);
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t b[4];
  put_u32(b, v);
  out.insert(out.end(), b, b + 4);
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t n) {
  put_u32(out, static_cast<std::uint32_t>(n));
  const auto* t = reinterpret_cast<const std::uint8_t*>(type);
  out.insert(out.end(), t, t + 4);
  if (n) out.insert(out.end(), data, data + n);
  uLong crc = crc32(0L, t, 4);
  if (n) crc = crc32(crc, data, static_cast<uInt>(n));
  put_u32(out, static_cast<std::uint32_t>(crc));
}

/// Rows of the image as the encoder sees them, each its filter type then
/// its filtered bytes, with the stream's Adler-32 over them; `ready` counts
/// the rows done, in order.
struct FilteredRows {
  const std::uint8_t* rgba = nullptr;
  std::size_t row_bytes = 0;
  std::uint32_t height = 0;
  Bytes bytes;
  std::vector<std::uint8_t> zeros;
  uLong adler = 1;
  std::atomic<std::uint32_t> ready{0};

  void filter() {
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* row = rgba + std::size_t{y} * row_bytes;
      const std::uint8_t* above = y == 0 ? zeros.data() : row - row_bytes;
      std::uint8_t* out = bytes.data() + std::size_t{y} * (row_bytes + 1);
      out[0] = detail::choose_row_filter(row, above, row_bytes);
      detail::filter_row(out[0], row, above, row_bytes, out + 1);
      adler = adler32(adler, out, static_cast<uInt>(row_bytes + 1));
      if ((y + 1) % kRowsPerSignal == 0 || y + 1 == height) {
        ready.store(y + 1, std::memory_order_release);
        ready.notify_one();
      }
    }
  }
  void wait_for(std::uint32_t rows) {
    for (std::uint32_t r = ready.load(std::memory_order_acquire); r < rows; r = ready.load(std::memory_order_acquire))
      ready.wait(r, std::memory_order_acquire);
  }
};

/// The zlib stream of the filtered rows, compressed as they become ready:
/// the header libpng's settings give, the raw deflate data, the Adler-32.
/// Empty on a zlib error.
Bytes compress_rows(FilteredRows& rows) {
  z_stream zs{};
  // A raw stream: the checksum is the filtering thread's.
  if (deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) return {};
  const std::size_t total = rows.bytes.size();
  Bytes stream(2 + deflateBound(&zs, static_cast<uLong>(total)) + 4);
  // CMF: deflate with a 32 KiB window; FLG: the fastest level, no
  // dictionary, and the check bits that make the pair a multiple of 31.
  stream[0] = 0x78, stream[1] = 0x01;
  zs.next_out = stream.data() + 2;
  zs.avail_out = static_cast<uInt>(stream.size() - 6);
  bool ok = true;
  for (std::uint32_t y = 0; ok && y < rows.height; ++y) {
    rows.wait_for(y + 1);
    zs.next_in = rows.bytes.data() + std::size_t{y} * (rows.row_bytes + 1);
    zs.avail_in = static_cast<uInt>(rows.row_bytes + 1);
    ok = deflate(&zs, Z_NO_FLUSH) == Z_OK && zs.avail_in == 0;
  }
  if (ok) ok = deflate(&zs, Z_FINISH) == Z_STREAM_END;
  const std::size_t size = 2 + zs.total_out;
  deflateEnd(&zs);
  if (!ok) return {};
  put_u32(stream.data() + size, static_cast<std::uint32_t>(rows.adler));
  stream.resize(size + 4);
  return stream;
}

/// Returns false with `message` set on failure.
bool write_png_filtered_ahead(std::vector<std::uint8_t>& out, const std::uint8_t* rgba, std::uint32_t width,
                              std::uint32_t height, char (&message)[256]) {
  FilteredRows rows;
  rows.rgba = rgba;
  rows.row_bytes = std::size_t{width} * 4;
  rows.height = height;
  rows.bytes.resize(std::size_t{height} * (rows.row_bytes + 1));
  rows.zeros.assign(rows.row_bytes, 0);
  std::thread filterer;
  try {
    filterer = std::thread([&rows] { rows.filter(); });
  } catch (const std::system_error&) {
    rows.filter();  // no second thread: the rows are filtered first
  }
  const Bytes stream = compress_rows(rows);
  if (filterer.joinable()) filterer.join();
  if (stream.empty()) {
    std::snprintf(message, sizeof message, "the PNG encoder's compression failed");
    return false;
  }
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.reserve(8 + 25 + stream.size() + (stream.size() / kIdatBytes + 1) * 12 + 12);
  out.insert(out.end(), kSignature, kSignature + 8);
  std::uint8_t header[13] = {};
  put_u32(header, width);
  put_u32(header + 4, height);
  header[8] = 8;  // bits per channel
  header[9] = 6;  // RGBA; compression, filter and interlace methods 0
  put_chunk(out, "IHDR", header, sizeof header);
  for (std::size_t at = 0; at < stream.size(); at += kIdatBytes)
    put_chunk(out, "IDAT", stream.data() + at, std::min(kIdatBytes, stream.size() - at));
  put_chunk(out, "IEND", nullptr, 0);
  return true;
}

// ---- JPEG --------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  cinfo->err->format_message(cinfo, err->message);
  std::longjmp(err->jump, 1);
}
void jpeg_quiet(j_common_ptr, int) {}

/// Returns false with `err.message` set on failure; `*out`/`*out_size` hold a
/// malloc'd file on success.
bool write_jpeg(JpegError& err, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height, int quality,
                unsigned char** out, unsigned long* out_size) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, out_size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);  // JFIF, YCbCr, the standard Huffman tables
  cinfo.write_JFIF_header = TRUE;
  cinfo.density_unit = 0;  // a pixel aspect ratio of 1:1
  cinfo.X_density = 1;
  cinfo.Y_density = 1;
  cinfo.optimize_coding = FALSE;
  jpeg_set_quality(&cinfo, quality, TRUE);
  for (int c = 0; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;  // no chroma subsampling
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + std::size_t(cinfo.next_scanline) * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}
}  // namespace

vexmora_core::Result<std::vector<std::uint8_t>> encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                           std::uint32_t height, PngFilter filter) {
  if (!size_ok(rgba, width, height)) return vexmora_core::fail("the pixel buffer is smaller than the image");
  std::vector<std::uint8_t> out;
  PngState state;
  state.out = &out;
  if (filter == PngFilter::per_row && width > 1 && height > 1 &&
      std::size_t{height} * (std::size_t{width} * 4 + 1) >= kAheadMinBytes &&
      std::size_t{height} * (std::size_t{width} * 4 + 1) <= kAheadMaxBytes) {
    if (!write_png_filtered_ahead(out, rgba.data(), width, height, state.message))
      return vexmora_core::fail(state.message);
    return out;
  }
  std::vector<std::uint8_t> filters;
  if (filter == PngFilter::per_row) {
    filters = detail::choose_row_filters(rgba.data(), width, height);
    state.filters = &filters;
  }
  if (!write_png(state, rgba.data(), width, height, filter)) return vexmora_core::fail(state.message);
  return out;
}

vexmora_core::Result<std::vector<std::uint8_t>> encode_jpeg(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                            std::uint32_t height, int quality) {
  if (!size_ok(rgba, width, height)) return vexmora_core::fail("the pixel buffer is smaller than the image");
  quality = std::clamp(quality, 1, 100);
  // Alpha is dropped, not blended: a transparent pixel keeps its colour.
  std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
  for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i) std::memcpy(&rgb[i * 3], &rgba[i * 4], 3);
  JpegError err;
  unsigned char* data = nullptr;
  unsigned long size = 0;
  const bool ok = write_jpeg(err, rgb.data(), width, height, quality, &data, &size);
  std::vector<std::uint8_t> out;
  if (ok) out.assign(data, data + size);
  std::free(data);
  if (!ok) return vexmora_core::fail(err.message);
  return out;
}

}  // namespace vexmora_assets
