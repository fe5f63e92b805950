// PNG through libpng, JPEG through libjpeg-turbo. Both libraries report
// errors by long jump; each encoder keeps its setjmp frame free of objects
// with destructors.
#include "vexmora_assets/image_encode.hpp"

#include "png_row_filters.hpp"

#include <png.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
