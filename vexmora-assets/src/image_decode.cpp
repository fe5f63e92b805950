// Image formats by their leading bytes, and decoding within limits: libpng
// for PNG, libjpeg-turbo for JPEG and libwebp for WebP. Every decoder reports
// a damaged file as an error text; none of them may end the process.
#include "image_decode.hpp"

#include "vexmora_core/door.hpp"

#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <stb_image_resize.h>
#include <webp/decode.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace vexmora_assets {
namespace {

// Recognises image files by their leading bytes and decodes PNG, JPEG and WebP within size limits,
// naming the other known formats only to refuse them. The limited entry points share one path:
// match a signature, read the header for the dimensions, test the limits, and only then decode,
// which reads the header afresh. Decoding yields either the decoder's own layout or 8-bit RGBA,
// and native pixels can be converted to RGBA later. Failures in libpng and libjpeg leave the
// library by a long jump to the function that started it, which frees the decoder and returns an
// error text.
struct Signature {
  ImageFormat format;
  std::string_view bytes;  // '?' agrees with anything
  // Wildcards must be asked for, because "#?RADIANCE" holds a real question mark that has to match
  // literally.
  bool wildcard = false;
};

// First match wins.
constexpr Signature kSignatures[] = {
    {ImageFormat::Png, std::string_view("\x89PNG\r\n\x1A\n", 8)},
    {ImageFormat::Jpeg, std::string_view("\xFF\xD8\xFF", 3)},
    {ImageFormat::Gif, std::string_view("GIF89a", 6)},
    {ImageFormat::Gif, std::string_view("GIF87a", 6)},
    {ImageFormat::WebP, std::string_view("RIFF????WEBP", 12), true},
    {ImageFormat::Tiff, std::string_view("MM\x00\x2A", 4)},
    {ImageFormat::Tiff, std::string_view("II\x2A\x00", 4)},
    {ImageFormat::Dds, std::string_view("DDS ", 4)},
    {ImageFormat::Bmp, std::string_view("BM", 2)},
    {ImageFormat::Ico, std::string_view("\x00\x00\x01\x00", 4)},
    {ImageFormat::Hdr, std::string_view("#?RADIANCE", 10)},
    {ImageFormat::Avif, std::string_view("\x00\x00??ftypavif", 12), true},
    {ImageFormat::OpenExr, std::string_view("\x76\x2F\x31\x01", 4)},
    {ImageFormat::Qoi, std::string_view("qoif", 4)},
    {ImageFormat::Pnm, std::string_view("P1", 2)},
    {ImageFormat::Pnm, std::string_view("P2", 2)},
    {ImageFormat::Pnm, std::string_view("P3", 2)},
    {ImageFormat::Pnm, std::string_view("P4", 2)},
    {ImageFormat::Pnm, std::string_view("P5", 2)},
    {ImageFormat::Pnm, std::string_view("P6", 2)},
    {ImageFormat::Pnm, std::string_view("P7", 2)},
    {ImageFormat::Farbfeld, std::string_view("farbfeld", 8)},
};

// PNG, JPEG and WebP fall to the empty default, as callers ask for a name only when they refuse
// some other format.
std::string_view refusal_name(ImageFormat f) {
  switch (f) {
    case ImageFormat::Gif: return "gif";
    case ImageFormat::Tiff: return "tiff";
    case ImageFormat::Dds: return "dds";
    case ImageFormat::Bmp: return "bmp";
    case ImageFormat::Ico: return "ico";
    case ImageFormat::Hdr: return "hdr";
    case ImageFormat::Avif: return "avif";
    case ImageFormat::OpenExr: return "exr";
    case ImageFormat::Qoi: return "qoi";
    case ImageFormat::Pnm: return "pbm";
    case ImageFormat::Farbfeld: return "ff";
    default: return "";
  }
}

/// What a decoder reports before decoding.
struct ImageInfo {
  std::uint32_t width = 0, height = 0;
  std::uint64_t decoded_bytes = 0;  // in the decoder's own layout
};

/// Whether the caller wants the decoder's own layout or 8-bit RGBA.
enum class Layout { Native, Rgba8 };

// ---- PNG ------------------------------------------------------------------------
//
// libpng reports errors by jumping back to the frame that called setjmp; that
// frame holds nothing with a destructor, and everything the decode fills
// lives in the caller's `PngRead`.

struct PngRead {
  // Borrowed, not copied: the caller's bytes must stay in place until png_run returns.
  std::span<const std::uint8_t> bytes;
  // Never passes the size of `bytes`; png_read_bytes relies on that for its subtraction.
  std::size_t at = 0;
  char error[200] = "";
  // Filled by the header step.
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, color_type = 0, channels = 0;
  // Filled by the decode step.
  std::vector<std::uint8_t>* pixels = nullptr;
  // Scratch row pointers owned by the caller. Like `pixels`, this stays null when only the header
  // is read.
  std::vector<png_bytep>* rows = nullptr;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
  // Compares with what is left rather than adding to the position, so a large length can't wrap.
  // With 10 bytes, position 8 and a length of 4, only 2 are left and the read fails. png_error
  // does not return, so the copy below is not reached.
  if (length > r->bytes.size() - r->at) png_error(png, "the file ends inside the image data");
  std::memcpy(out, r->bytes.data() + r->at, length);
  r->at += length;
}

[[noreturn]] void png_on_error(png_structp png, png_const_charp message) {
  // The text is copied out before the jump, cut to fit the buffer, because the libpng struct is
  // destroyed on the other side of it.
  auto* r = static_cast<PngRead*>(png_get_error_ptr(png));
  std::snprintf(r->error, sizeof r->error, "%s", message ? message : "damaged PNG data");
  png_longjmp(png, 1);
}

void png_on_warning(png_structp, png_const_charp) {}

/// Sets up the transforms for `layout` and reads the header; with `decode`,
/// also the pixels. Returns false with `r.error` set on any failure.
bool png_run(PngRead& r, Layout layout, bool decode) {
  // The same `r` is handed over as the error pointer here and as the read pointer below; the
  // callbacks cast both back to PngRead.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, png_on_error, png_on_warning);
  if (!png) {
    std::snprintf(r.error, sizeof r.error, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(r.error, sizeof r.error, "out of memory");
    return false;
  }
  // Set only once both structs exist, so this branch can free both; the two failures above clean
  // up by hand. Neither pointer is changed after this line before a jump can happen, so both still
  // hold their values here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &r, png_read_bytes);
  // The caller checks the size before decoding; these keep libpng's own
  // ancillary-chunk buffers small whatever the file claims.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, 8u << 20);
  // Reads the chunks up to the first image data, which gives the size and colour type without
  // decoding a pixel.
  png_read_info(png, info);
  png_set_expand(png);  // palette to RGB, low-bit grey to 8 bits, tRNS to alpha
  // Brings every PNG to four 8-bit channels. An 8-bit grey value of 90 with no transparency comes
  // out as 90, 90, 90, 255; alpha is added only where the image has none.
  if (layout == Layout::Rgba8) {
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  } else if (png_get_bit_depth(png, info) == 16) {
    // PNG stores the high byte first. to_rgba8 takes the second byte of each 16-bit sample as the
    // high one and depends on this swap.
    png_set_swap(png);  // the native layout is little-endian
  }
  // Has to come before png_read_update_info, which settles the transforms the rows are read with.
  png_set_interlace_handling(png);
  // From here the getters describe the converted output, not the file. A palette image with
  // transparency now reports 4 channels of 8 bits instead of 1 channel of indices.
  png_read_update_info(png, info);
  r.width = png_get_image_width(png, info);
  r.height = png_get_image_height(png, info);
  r.bit_depth = png_get_bit_depth(png, info);
  r.color_type = png_get_color_type(png, info);
  r.channels = png_get_channels(png, info);
  if (decode) {
    const std::size_t stride = png_get_rowbytes(png, info);
    // The buffer gets its final size before any row pointer is taken, since a later resize could
    // move it and leave the pointers dangling.
    r.pixels->resize(stride * r.height);
    r.rows->resize(r.height);
    for (std::uint32_t y = 0; y < r.height; ++y) (*r.rows)[y] = r.pixels->data() + stride * y;
    png_read_image(png, r.rows->data());
    // Reads on to the end of the file's chunks, so a file cut off after its last row is still
    // reported as an error.
    png_read_end(png, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::expected<ImageInfo, std::string> png_info(std::span<const std::uint8_t> bytes) {
  PngRead r;
  r.bytes = bytes;
  // The native layout is the one measured, so the byte count includes 16-bit samples: 100 × 50
  // pixels of 16-bit RGB give 100 × 50 × 3 × 2 = 30000 bytes.
  if (!png_run(r, Layout::Native, false)) return std::unexpected(std::string(r.error));
  return ImageInfo{
      r.width, r.height,
      std::uint64_t(r.width) * r.height * std::uint64_t(r.channels) * std::uint64_t(r.bit_depth / 8)};
}

std::expected<DecodedImage, std::string> png_decode(std::span<const std::uint8_t> bytes, Layout layout) {
  DecodedImage out;
  // Kept in this frame rather than in png_run, so a jump inside png_run does not skip the vector's
  // destructor.
  std::vector<png_bytep> rows;
  PngRead r;
  r.bytes = bytes;
  r.pixels = &out.pixels;
  r.rows = &rows;
  if (!png_run(r, layout, true)) return std::unexpected(std::string(r.error));
  out.width = r.width;
  out.height = r.height;
  // Keeps the table index below within 0 to 3. Two channels mean grey with alpha, which to_rgba8
  // expands accordingly.
  const int channels = std::clamp(r.channels, 1, 4);
  constexpr PixelFormat k8[] = {PixelFormat::R8, PixelFormat::R8G8, PixelFormat::R8G8B8,
                                PixelFormat::R8G8B8A8};
  constexpr PixelFormat k16[] = {PixelFormat::R16, PixelFormat::R16G16, PixelFormat::R16G16B16,
                                 PixelFormat::R16G16B16A16};
  out.format = r.bit_depth == 16 ? k16[channels - 1] : k8[channels - 1];
  return out;
}

// ---- JPEG -----------------------------------------------------------------------
//
// libjpeg's default error handler ends the process; this one records the
// message and jumps back instead.

struct JpegDecodeError {
  // Must stay the first member: the callbacks get a pointer to it and cast that to the whole
  // struct.
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char text[JMSG_LENGTH_MAX] = "";
};

[[noreturn]] void jpeg_on_error(j_common_ptr info) {
  // Formats the message into our own buffer first; the jump then lands in jpeg_run, which destroys
  // the decoder.
  auto* e = reinterpret_cast<JpegDecodeError*>(info->err);
  (*info->err->format_message)(info, e->text);
  std::longjmp(e->jump, 1);
}

void jpeg_on_message(j_common_ptr info, int level) {
  // libjpeg passes a negative level for warnings about damaged data, and zero or more for trace
  // output.
  if (level >= 0) return;  // trace messages
  // Damaged scan data (a bad code, a segment or the file ending early) would
  // be patched over with grey; it is an error here, as in the other formats.
  // What only annotates a sound picture (stray bytes between markers, an
  // unknown revision or colour transform, a bad colour profile) is not.
  switch (info->err->msg_code) {
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
      return;
    default:
      jpeg_on_error(info);
  }
}

// The default handler prints messages to stderr; this one drops them, as the text is returned to
// the caller instead.
void jpeg_silent(j_common_ptr) {}

// A progressive image is read over all of its scans before its first row
// comes out, each scan a pass over the whole image: a few megabytes of
// thousands of scans would take seconds of work a picture. An ordinary
// progressive file has about ten.
constexpr int kMaxJpegScans = 64;

void jpeg_count_scans(j_common_ptr info) {
  // The cast below is valid only for a decompressor, and the callback's type covers compressors
  // too.
  if (!info->is_decompressor) return;
  const auto* d = reinterpret_cast<j_decompress_ptr>(info);
  // Scans are numbered from 1, so an image with exactly 64 passes and the jump comes when the 65th
  // is reached.
  if (d->input_scan_number <= kMaxJpegScans) return;
  auto* e = reinterpret_cast<JpegDecodeError*>(info->err);
  std::snprintf(e->text, sizeof e->text, "the image has more than %d scans", kMaxJpegScans);
  std::longjmp(e->jump, 1);
}

struct JpegRead {
  std::span<const std::uint8_t> bytes;
  // Holds the jump buffer as well as the message, so it must outlive the whole libjpeg call; here
  // it lives in the caller's frame.
  JpegDecodeError error;
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  std::vector<std::uint8_t>* pixels = nullptr;
};

// Follows the same plan as png_run: the size is filled in either way, the pixels only with
// `decode`, and on false the reason is in `r.error.text`.
bool jpeg_run(JpegRead& r, Layout layout, bool decode) {
  jpeg_decompress_struct info;
  // jpeg_std_error fills in every default handler, so our own handlers must be set after it or
  // they would be overwritten.
  info.err = jpeg_std_error(&r.error.base);
  r.error.base.error_exit = jpeg_on_error;
  r.error.base.emit_message = jpeg_on_message;
  r.error.base.output_message = jpeg_silent;
  // Every fatal libjpeg error after this line comes back here. The objects declared in this
  // function have no destructors that the jump could skip.
  if (setjmp(r.error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_progress_mgr progress{};
  progress.progress_monitor = jpeg_count_scans;
  // Must follow jpeg_create_decompress, which clears the struct apart from a few fields such as
  // `err`; set earlier, the scan limit would be lost.
  info.progress = &progress;
  // jpeg_mem_src takes an unsigned long, which is 32 bits wide on 64-bit Windows, so a longer span
  // would be cut by the cast.
  if (r.bytes.size() > ULONG_MAX) {
    std::snprintf(r.error.text, sizeof r.error.text, "the image data is too long");
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_mem_src(&info, r.bytes.data(), static_cast<unsigned long>(r.bytes.size()));
  // TRUE makes a file that has only tables and no image an error.
  jpeg_read_header(&info, TRUE);
  // libjpeg has no conversion from these colour spaces to RGB, so they are refused at the header,
  // before any pixels are allocated.
  if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    std::snprintf(r.error.text, sizeof r.error.text, "CMYK JPEG images are not supported");
    jpeg_destroy_decompress(&info);
    return false;
  }
  // The output colour space has to be chosen between reading the header and starting the
  // decompression. The RGBA form is a libjpeg-turbo extension that sets alpha to 255.
  if (layout == Layout::Rgba8)
    info.out_color_space = JCS_EXT_RGBA;
  else
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  r.width = info.image_width;
  r.height = info.image_height;
  // Worked out from the header so that jpeg_info can use it; when decoding, the library's own
  // output values replace it below.
  r.channels = layout == Layout::Rgba8 ? 4 : (info.num_components == 1 ? 1 : 3);
  if (decode) {
    jpeg_start_decompress(&info);
    const std::size_t stride = std::size_t(info.output_width) * std::size_t(info.output_components);
    r.width = info.output_width;
    r.height = info.output_height;
    r.channels = info.output_components;
    r.pixels->resize(stride * info.output_height);
    // The library advances output_scanline with each row it delivers, so every row is written
    // straight to its place in the buffer.
    while (info.output_scanline < info.output_height) {
      JSAMPROW row = r.pixels->data() + stride * info.output_scanline;
      if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
    }
    // Reads to the end of the image, so damage found after the last row still goes through
    // jpeg_on_message and can fail the decode.
    jpeg_finish_decompress(&info);
  }
  jpeg_destroy_decompress(&info);
  return true;
}

std::expected<ImageInfo, std::string> jpeg_info(std::span<const std::uint8_t> bytes) {
  JpegRead r;
  r.bytes = bytes;
  if (!jpeg_run(r, Layout::Native, false)) return std::unexpected(std::string(r.error.text));
  return ImageInfo{r.width, r.height, std::uint64_t(r.width) * r.height * std::uint64_t(r.channels)};
}

std::expected<DecodedImage, std::string> jpeg_decode(std::span<const std::uint8_t> bytes, Layout layout) {
  DecodedImage out;
  JpegRead r;
  r.bytes = bytes;
  r.pixels = &out.pixels;
  if (!jpeg_run(r, layout, true)) return std::unexpected(std::string(r.error.text));
  out.width = r.width;
  out.height = r.height;
  out.format = r.channels == 1   ? PixelFormat::R8
               : r.channels == 3 ? PixelFormat::R8G8B8
                                 : PixelFormat::R8G8B8A8;
  return out;
}

// ---- dispatch ---------------------------------------------------------------------

std::expected<ImageInfo, std::string> image_info(ImageFormat format, std::span<const std::uint8_t> bytes) {
  // Reads only the header, and measures the native layout. Callers test limits on this result
  // before they call decode().
  switch (format) {
    case ImageFormat::Png:
      return png_info(bytes);
    case ImageFormat::Jpeg:
      return jpeg_info(bytes);
    case ImageFormat::WebP: {
      int w = 0, h = 0;
      if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h))
        return std::unexpected(std::string("the WebP header is damaged"));
      // Always four bytes a pixel, because decode() uses WebPDecodeRGBA for both layouts.
      return ImageInfo{std::uint32_t(w), std::uint32_t(h), std::uint64_t(w) * std::uint64_t(h) * 4};
    }
    default:
      return std::unexpected("a " + std::string(refusal_name(format)) + " image can't be decoded");
  }
}

/// Decodes after the caller has checked the limits.
std::expected<DecodedImage, std::string> decode(ImageFormat format, std::span<const std::uint8_t> bytes,
                                                Layout layout) {
  switch (format) {
    case ImageFormat::Png:
      return png_decode(bytes, layout);
    case ImageFormat::Jpeg:
      return jpeg_decode(bytes, layout);
    case ImageFormat::WebP: {
      DecodedImage out;
      int w = 0, h = 0;
      // The buffer belongs to libwebp, so it is copied into the result and then given back with
      // WebPFree.
      std::uint8_t* data = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
      if (!data) return std::unexpected(std::string("the WebP data is damaged"));
      out.pixels.assign(data, data + std::size_t(w) * std::size_t(h) * 4);
      WebPFree(data);
      out.width = std::uint32_t(w);
      out.height = std::uint32_t(h);
      return out;
    }
    default:
      return std::unexpected("a " + std::string(refusal_name(format)) + " image can't be decoded");
  }
}

std::expected<DecodedImage, std::string> decode_rgba8(ImageFormat format,
                                                      std::span<const std::uint8_t> bytes) {
  return decode(format, bytes, Layout::Rgba8);
}

// The largest picture file read; its pixels are held to their own budget
// once the header is read.
constexpr std::size_t kMaxImageFileBytes = std::size_t{512} << 20;

// Through the file door: only a regular file inside its project (a FIFO
// would hang the read, /dev/zero would never end), at most `cap` bytes.
std::optional<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path,
                                                         std::size_t cap = kMaxImageFileBytes) {
  auto bytes = vexmora_core::door::read_file(path, cap);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::uint8_t float_to_byte(float x) {
  // Written as a negated comparison because every comparison with NaN is false; `x <= 0` would let
  // NaN through to the cast.
  if (!(x > 0.0f)) return 0;  // NaN and negatives
  if (x >= 1.0f) return 255;
  // The fraction is dropped, not rounded: 0.5 × 255 is 127.5 and gives 127.
  return static_cast<std::uint8_t>(std::min(x * 255.0f, 255.0f));
}
}  // namespace
std::size_t bytes_per_pixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::R8: return 1;
    case PixelFormat::R8G8: return 2;
    case PixelFormat::R8G8B8: return 3;
    case PixelFormat::R8G8B8A8: return 4;
    case PixelFormat::R16: return 2;
    case PixelFormat::R16G16: return 4;
    case PixelFormat::R16G16B16: return 6;
    case PixelFormat::R16G16B16A16: return 8;
    case PixelFormat::R32G32B32Float: return 12;
    case PixelFormat::R32G32B32A32Float: return 16;
  }
  return 4;
}

std::optional<ImageFormat> recognise_image_format(std::span<const std::uint8_t> bytes) {
  for (const Signature& s : kSignatures) {
    // A file too short for one signature may still match a shorter one further down, so this skips
    // the entry and does not end the search.
    if (bytes.size() < s.bytes.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < s.bytes.size() && match; ++i)
      match = (s.wildcard && s.bytes[i] == '?') || bytes[i] == static_cast<std::uint8_t>(s.bytes[i]);
    if (match) return s.format;
  }
  return std::nullopt;
}

namespace {
// A picture's header names its size before any of it is decoded; one past
// the budget is refused there, whatever its file's size.
std::optional<std::string> picture_budget_refusal(const ImageInfo& info) {
  // Widened before multiplying: 65536 × 65536 would wrap to 0 in 32 bits and slip under the limit.
  const std::uint64_t pixels = std::uint64_t(info.width) * info.height;
  if (pixels <= kPicturePixelLimit) return std::nullopt;
  return "the picture is " + std::to_string(info.width) + "\u00D7" + std::to_string(info.height) + " pixels, more than the " +
         std::to_string(kPicturePixelLimit) + " pixels a picture may hold";
}
}  // namespace

namespace {
// What run-time image bytes are before any of their pixels is decoded: the
// format and the header's size, or the sentence that refuses them.
std::expected<std::pair<ImageFormat, ImageInfo>, std::string> sniff_header(std::span<const std::uint8_t> bytes,
                                                                           std::uint32_t largest_side) {
  const auto format = recognise_image_format(bytes);
  if (!format) return std::unexpected(std::string("not a PNG, JPEG or WebP image"));
  if (*format != ImageFormat::Png && *format != ImageFormat::Jpeg && *format != ImageFormat::WebP)
    return std::unexpected("a " + std::string(refusal_name(*format)) + " image; only PNG, JPEG and WebP are accepted");
  // The caller can lower the side limit but not raise it above 4096.
  const std::uint32_t side = std::min<std::uint32_t>(largest_side, 4096);
  const auto info = image_info(*format, bytes);
  if (!info) return std::unexpected("could not be decoded: " + info.error());
  constexpr std::uint64_t kLimit = 128ull * 1024 * 1024;
  // Both bounds are inclusive. The heaviest layout, 16-bit RGBA at 4096 × 4096, takes 4096 × 4096
  // × 8 bytes, exactly 128 MiB, and still passes.
  if (info->width > side || info->height > side || info->decoded_bytes > kLimit)
    return std::unexpected("larger than " + std::to_string(side) + "\u00D7" + std::to_string(side) + " pixels");
  return std::pair{*format, *info};
}
}  // namespace

std::optional<std::uint64_t> sniffed_picture_bytes(std::span<const std::uint8_t> bytes, std::uint32_t largest_side) {
  const auto header = sniff_header(bytes, largest_side);
  if (!header) return std::nullopt;
  // The size of the RGBA result that sniff_image_format would return, not of the native layout,
  // which the header carries as decoded_bytes.
  return std::uint64_t(header->second.width) * header->second.height * 4;
}

std::expected<RgbaImage, std::string> sniff_image_format(std::span<const std::uint8_t> bytes,
                                                         std::uint32_t largest_side) {
  const auto header = sniff_header(bytes, largest_side);
  if (!header) return std::unexpected(header.error());
  // A good header does not promise good pixel data, so decoding can still fail after sniff_header
  // has accepted the bytes.
  auto decoded = decode_rgba8(header->first, bytes);
  if (!decoded) return std::unexpected("could not be decoded: " + decoded.error());
  return RgbaImage{std::move(decoded->pixels), decoded->width, decoded->height};
}

namespace detail {
namespace {
/// The format of bytes `decode_to_rgba8` takes, by their header alone.
std::expected<ImageFormat, std::string> rgba8_header(std::span<const std::uint8_t> bytes, std::uint32_t largest_side) {
  const auto format = recognise_image_format(bytes);
  if (!format) return std::unexpected(std::string("the image format could not be recognised from its first bytes"));
  const auto info = image_info(*format, bytes);
  if (!info) return std::unexpected(info.error());
  // Tested before the pixel budget, so an image that breaks both limits gets the message about its
  // sides.
  if (info->width > largest_side || info->height > largest_side)
    return std::unexpected("the image is " + std::to_string(info->width) + "\u00D7" + std::to_string(info->height) +
                           " pixels; the largest texture is " + std::to_string(largest_side) + "\u00D7" +
                           std::to_string(largest_side));
  if (auto refused = picture_budget_refusal(*info)) return std::unexpected(std::move(*refused));
  // Either layout can be the larger. 8-bit grey is 1 byte a pixel natively but 4 as RGBA, while
  // 16-bit RGBA is 8 natively; both must fit.
  if (info->decoded_bytes > kDefaultDecodeLimit || std::uint64_t(info->width) * info->height * 4 > kDefaultDecodeLimit)
    return std::unexpected(std::string("the image would take more than 512 MiB once decoded"));
  return *format;
}
}  // namespace

std::expected<std::uint64_t, std::string> rgba8_picture_bytes(std::span<const std::uint8_t> bytes,
                                                              std::uint32_t largest_side) {
  const auto format = rgba8_header(bytes, largest_side);
  if (!format) return std::unexpected(format.error());
  // The header is read a second time because rgba8_header passes on only the format.
  const auto info = image_info(*format, bytes);
  if (!info) return std::unexpected(info.error());
  return std::uint64_t(info->width) * info->height * 4;
}

std::expected<DecodedImage, std::string> decode_to_rgba8(std::span<const std::uint8_t> bytes,
                                                         std::uint32_t largest_side) {
  // All limits are applied here, before decode_rgba8 allocates the pixels.
  const auto format = rgba8_header(bytes, largest_side);
  if (!format) return std::unexpected(format.error());
  return decode_rgba8(*format, bytes);
}
}  // namespace detail

namespace {
// Shared by the file and memory entry points. There is no limit on the sides, only on the pixel
// count and the native byte size. A known but unsupported format passes the first test and is
// refused by image_info.
std::expected<DecodedImage, std::string> decode_native_limited(std::span<const std::uint8_t> bytes) {
  const auto format = recognise_image_format(bytes);
  if (!format) return std::unexpected(std::string("not a PNG, JPEG or WebP image"));
  const auto info = image_info(*format, bytes);
  if (!info) return std::unexpected(info.error());
  if (auto refused = picture_budget_refusal(*info)) return std::unexpected(std::move(*refused));
  if (info->decoded_bytes > detail::kDefaultDecodeLimit)
    return std::unexpected(std::string("the image would take more than 512 MiB once decoded"));
  return decode(*format, bytes, Layout::Native);
}
}  // namespace

// A read failure gives one fixed text; anything later keeps the decoder's own message.
std::expected<DecodedImage, std::string> decode_image_file(const std::filesystem::path& path) {
  const auto bytes = read_image_file(path);
  if (!bytes) return std::unexpected(std::string("the file could not be read"));
  return decode_native_limited(*bytes);
}

std::expected<DecodedImage, std::string> decode_image_bytes(std::span<const std::uint8_t> bytes) {
  return decode_native_limited(bytes);
}

// Applies no limits, so an answer does not mean the decoders here will accept the picture.
std::optional<std::uint64_t> image_picture_bytes(std::span<const std::uint8_t> bytes) {
  const auto format = recognise_image_format(bytes);
  if (!format) return std::nullopt;
  const auto info = image_info(*format, bytes);
  if (!info) return std::nullopt;
  return std::uint64_t(info->width) * info->height * 4;
}

// Drops the error text. The pixels keep the decoder's native layout, so a caller that needs RGBA
// must still run to_rgba8, as load_image_rgba does.
std::optional<DecodedImage> decode_image_rgba(const std::filesystem::path& path) {
  auto decoded = decode_image_file(path);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::optional<RgbaImage> decode_image_from_memory(std::span<const std::uint8_t> bytes) {
  auto decoded = decode_native_limited(bytes);
  if (!decoded) return std::nullopt;
  // Converts after decoding, so the native pixels and the RGBA copy are both in memory for a
  // moment.
  return to_rgba8(*decoded);
}

std::optional<RgbaImage> load_image_rgba(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                         bool nearest) {
  const auto decoded = decode_image_rgba(path);
  if (!decoded) return std::nullopt;
  const RgbaImage source = to_rgba8(*decoded);
  RgbaImage out{{}, width, height};
  out.pixels.resize(std::size_t(width) * height * 4);
  // A target with a zero side is a valid empty result. Leaving here also keeps the divisions by
  // width and height below from dividing by zero.
  if (out.pixels.empty()) return out;
  if (source.pixels.empty()) return std::nullopt;
  if (nearest) {
    for (std::uint32_t y = 0; y < height; ++y) {
      // Samples at the centre of each target pixel, in whole numbers. Shrinking 4 rows to 2 picks
      // rows 1 × 4 / 4 = 1 and 3 × 4 / 4 = 3; growing 2 rows to 4 picks 0, 0, 1, 1. The minimum
      // keeps the result on the last row at most.
      const std::uint64_t sy = std::min<std::uint64_t>((std::uint64_t(y) * 2 + 1) * source.height / (2ull * height),
                                                       source.height - 1);
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint64_t sx = std::min<std::uint64_t>((std::uint64_t(x) * 2 + 1) * source.width / (2ull * width),
                                                         source.width - 1);
        std::memcpy(&out.pixels[(std::size_t(y) * width + x) * 4], &source.pixels[(sy * source.width + sx) * 4], 4);
      }
    }
    return out;
  }
  // The resizer takes sizes and row strides as int, and a stride is four times the width, so the
  // widths have the tighter bound.
  if (source.width > INT_MAX / 4 || width > INT_MAX / 4 || source.height > INT_MAX || height > INT_MAX)
    return std::nullopt;
  // Channel 3 is named as alpha and is not premultiplied, so colours are weighted by it and
  // transparent pixels don't bleed into their neighbours. Values are filtered as stored, with no
  // sRGB conversion.
  const int ok = stbir_resize_uint8_generic(source.pixels.data(), int(source.width), int(source.height),
                                            int(source.width * 4), out.pixels.data(), int(width), int(height),
                                            int(width * 4), 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_TRIANGLE,
                                            STBIR_COLORSPACE_LINEAR, nullptr);
  if (!ok) return std::nullopt;
  return out;
}

RgbaImage to_rgba8(const DecodedImage& image) {
  RgbaImage out{{}, image.width, image.height};
  const std::size_t count = std::size_t(image.width) * image.height;
  // Everything starts as 0, so pixels missing from a short source stay transparent black. If 30 of
  // 100 pixels are given, the other 70 are left that way.
  out.pixels.assign(count * 4, 0);
  const std::size_t bpp = bytes_per_pixel(image.format);
  // Never read past the pixels given.
  const std::size_t available = std::min(count, bpp ? image.pixels.size() / bpp : 0);
  const std::uint8_t* src = image.pixels.data();
  std::uint8_t* dst = out.pixels.data();
  auto u16hi = [](const std::uint8_t* p) { return p[1]; };  // little-endian: high byte second
  // Copied out with memcpy because the byte buffer need not be aligned for a float.
  auto f32 = [](const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return float_to_byte(v);
  };
  if (image.format == PixelFormat::R8G8B8A8) {
    // An image left empty (one that shares another's source) has no pixels
    // to copy, and no buffer to copy them from.
    if (available) std::memcpy(dst, src, available * 4);
    return out;
  }
  for (std::size_t i = 0; i < available; ++i, src += bpp, dst += 4) {
    switch (image.format) {
      case PixelFormat::R8: dst[0] = dst[1] = dst[2] = src[0]; dst[3] = 255; break;
      // The second channel is alpha, not green, which matches the grey-with-alpha images
      // png_decode produces.
      case PixelFormat::R8G8: dst[0] = dst[1] = dst[2] = src[0]; dst[3] = src[1]; break;
      case PixelFormat::R8G8B8: dst[0] = src[0]; dst[1] = src[1]; dst[2] = src[2]; dst[3] = 255; break;
      // Not reached, since this format returned above; it is listed to keep the switch complete.
      case PixelFormat::R8G8B8A8: break;
      case PixelFormat::R16: dst[0] = dst[1] = dst[2] = u16hi(src); dst[3] = 255; break;
      case PixelFormat::R16G16: dst[0] = dst[1] = dst[2] = u16hi(src); dst[3] = u16hi(src + 2); break;
      case PixelFormat::R16G16B16:
        dst[0] = u16hi(src); dst[1] = u16hi(src + 2); dst[2] = u16hi(src + 4); dst[3] = 255;
        break;
      case PixelFormat::R16G16B16A16:
        dst[0] = u16hi(src); dst[1] = u16hi(src + 2); dst[2] = u16hi(src + 4); dst[3] = u16hi(src + 6);
        break;
      case PixelFormat::R32G32B32Float: dst[0] = f32(src); dst[1] = f32(src + 4); dst[2] = f32(src + 8); dst[3] = 255; break;
      case PixelFormat::R32G32B32A32Float:
        dst[0] = f32(src); dst[1] = f32(src + 4); dst[2] = f32(src + 8); dst[3] = f32(src + 12);
        break;
    }
  }
  return out;
}

std::vector<ImportedTexture> images_to_rgba8(std::span<const DecodedImage> images) {
  std::vector<ImportedTexture> out;
  out.reserve(images.size());
  for (const DecodedImage& image : images) {
    RgbaImage rgba = to_rgba8(image);
    out.push_back(ImportedTexture{std::move(rgba.pixels), rgba.width, rgba.height});
  }
  return out;
}

// Takes the images over so that 8-bit RGBA pixels can be moved rather than copied. The caller's
// vector is empty afterwards.
std::vector<ImportedTexture> images_to_rgba8(std::vector<DecodedImage>&& images) {
  std::vector<ImportedTexture> out;
  out.reserve(images.size());
  for (DecodedImage& image : images) {
    // The size must match exactly before the buffer is moved. A short or empty one goes through
    // to_rgba8 instead, which fills the gap with zeros, so the result always has width × height ×
    // 4 bytes.
    if (image.format == PixelFormat::R8G8B8A8 && image.pixels.size() == std::size_t{image.width} * image.height * 4) {
      out.push_back(ImportedTexture{std::move(image.pixels), image.width, image.height});
    } else {
      RgbaImage rgba = to_rgba8(image);
      out.push_back(ImportedTexture{std::move(rgba.pixels), rgba.width, rgba.height});
    }
    // Swapping with an empty vector releases the memory at once, which clear() would not do.
    // Sources are freed one by one, so the two full sets are never held together.
    std::vector<std::uint8_t>().swap(image.pixels);
  }
  images.clear();
  return out;
}

}  // namespace vexmora_assets
