// Image formats by their leading bytes, and decoding within limits: stb for
// PNG and JPEG (and the other formats it reads), libwebp for WebP.
#include "image_decode.hpp"

#include <stb_image.h>
#include <stb_image_resize.h>
#include <webp/decode.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

namespace vexmora_assets {
namespace {

struct Signature {
  ImageFormat format;
  std::string_view bytes;  // '?' agrees with anything
  bool wildcard = false;
};

using namespace std::string_view_literals;
// First match wins.
const Signature kSignatures[] = {
    {ImageFormat::Png, "\x89PNG\r\n\x1A\n"sv},
    {ImageFormat::Jpeg, "\xFF\xD8\xFF"sv},
    {ImageFormat::Gif, "GIF89a"sv},
    {ImageFormat::Gif, "GIF87a"sv},
    {ImageFormat::WebP, "RIFF????WEBP"sv, true},
    {ImageFormat::Tiff, "MM\x00\x2A"sv},
    {ImageFormat::Tiff, "II\x2A\x00"sv},
    {ImageFormat::Dds, "DDS "sv},
    {ImageFormat::Bmp, "BM"sv},
    {ImageFormat::Ico, "\x00\x00\x01\x00"sv},
    {ImageFormat::Hdr, "#?RADIANCE"sv},
    {ImageFormat::Avif, "\x00\x00??ftypavif"sv, true},
    {ImageFormat::OpenExr, "\x76\x2F\x31\x01"sv},
    {ImageFormat::Qoi, "qoif"sv},
    {ImageFormat::Pnm, "P1"sv},
    {ImageFormat::Pnm, "P2"sv},
    {ImageFormat::Pnm, "P3"sv},
    {ImageFormat::Pnm, "P4"sv},
    {ImageFormat::Pnm, "P5"sv},
    {ImageFormat::Pnm, "P6"sv},
    {ImageFormat::Pnm, "P7"sv},
    {ImageFormat::Farbfeld, "farbfeld"sv},
};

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

std::expected<ImageInfo, std::string> image_info(ImageFormat format, std::span<const std::uint8_t> bytes) {
  if (format == ImageFormat::WebP) {
    int w = 0, h = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return std::unexpected(std::string("the WebP header is damaged"));
    return ImageInfo{std::uint32_t(w), std::uint32_t(h), std::uint64_t(w) * std::uint64_t(h) * 4};
  }
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(std::string("the image data is too long"));
  int w = 0, h = 0, comp = 0;
  const int len = static_cast<int>(bytes.size());
  if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &comp)) return std::unexpected(std::string(stbi_failure_reason()));
  std::uint64_t per_channel = 1;
  if (stbi_is_hdr_from_memory(bytes.data(), len))
    per_channel = 4;
  else if (stbi_is_16_bit_from_memory(bytes.data(), len))
    per_channel = 2;
  return ImageInfo{std::uint32_t(w), std::uint32_t(h),
                   std::uint64_t(w) * std::uint64_t(h) * std::uint64_t(comp) * per_channel};
}

struct StbFree {
  void operator()(void* p) const { stbi_image_free(p); }
};

/// Decodes to 8-bit RGBA after the caller has checked the limits.
std::expected<DecodedImage, std::string> decode_rgba8(ImageFormat format, std::span<const std::uint8_t> bytes) {
  DecodedImage out;
  if (format == ImageFormat::WebP) {
    int w = 0, h = 0;
    std::uint8_t* data = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
    if (!data) return std::unexpected(std::string("the WebP data is damaged"));
    out.pixels.assign(data, data + std::size_t(w) * std::size_t(h) * 4);
    WebPFree(data);
    out.width = std::uint32_t(w);
    out.height = std::uint32_t(h);
    return out;
  }
  int w = 0, h = 0, comp = 0;
  std::unique_ptr<stbi_uc, StbFree> data(
      stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &comp, 4));
  if (!data) return std::unexpected(std::string(stbi_failure_reason()));
  out.pixels.assign(data.get(), data.get() + std::size_t(w) * std::size_t(h) * 4);
  out.width = std::uint32_t(w);
  out.height = std::uint32_t(h);
  return out;
}

/// Decodes in the decoder's own layout (16-bit and float kept).
std::expected<DecodedImage, std::string> decode_native(ImageFormat format, std::span<const std::uint8_t> bytes) {
  if (format == ImageFormat::WebP) return decode_rgba8(format, bytes);
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(bytes.data(), len, &w, &h, &comp)) return std::unexpected(std::string(stbi_failure_reason()));
  DecodedImage out;
  if (stbi_is_hdr_from_memory(bytes.data(), len)) {
    const int want = (comp == 2 || comp == 4) ? 4 : 3;
    std::unique_ptr<float, StbFree> data(stbi_loadf_from_memory(bytes.data(), len, &w, &h, &comp, want));
    if (!data) return std::unexpected(std::string(stbi_failure_reason()));
    const std::size_t n = std::size_t(w) * std::size_t(h) * std::size_t(want) * sizeof(float);
    out.pixels.resize(n);
    std::memcpy(out.pixels.data(), data.get(), n);
    out.format = want == 4 ? PixelFormat::R32G32B32A32Float : PixelFormat::R32G32B32Float;
  } else if (stbi_is_16_bit_from_memory(bytes.data(), len)) {
    std::unique_ptr<stbi_us, StbFree> data(stbi_load_16_from_memory(bytes.data(), len, &w, &h, &comp, 0));
    if (!data) return std::unexpected(std::string(stbi_failure_reason()));
    const std::size_t n = std::size_t(w) * std::size_t(h) * std::size_t(comp) * 2;
    out.pixels.resize(n);
    std::memcpy(out.pixels.data(), data.get(), n);  // little-endian host
    constexpr PixelFormat k16[] = {PixelFormat::R16, PixelFormat::R16G16, PixelFormat::R16G16B16,
                                   PixelFormat::R16G16B16A16};
    out.format = k16[comp - 1];
  } else {
    std::unique_ptr<stbi_uc, StbFree> data(stbi_load_from_memory(bytes.data(), len, &w, &h, &comp, 0));
    if (!data) return std::unexpected(std::string(stbi_failure_reason()));
    out.pixels.assign(data.get(), data.get() + std::size_t(w) * std::size_t(h) * std::size_t(comp));
    constexpr PixelFormat k8[] = {PixelFormat::R8, PixelFormat::R8G8, PixelFormat::R8G8B8, PixelFormat::R8G8B8A8};
    out.format = k8[comp - 1];
  }
  out.width = std::uint32_t(w);
  out.height = std::uint32_t(h);
  return out;
}

std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::uint8_t float_to_byte(float x) {
  if (!(x > 0.0f)) return 0;  // NaN and negatives
  if (x >= 1.0f) return 255;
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
    if (bytes.size() < s.bytes.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < s.bytes.size() && match; ++i)
      match = (s.wildcard && s.bytes[i] == '?') || bytes[i] == static_cast<std::uint8_t>(s.bytes[i]);
    if (match) return s.format;
  }
  return std::nullopt;
}

std::expected<RgbaImage, std::string> sniff_image_format(std::span<const std::uint8_t> bytes,
                                                         std::uint32_t largest_side) {
  const auto format = recognise_image_format(bytes);
  if (!format) return std::unexpected(std::string("not a PNG, JPEG or WebP image"));
  if (*format != ImageFormat::Png && *format != ImageFormat::Jpeg && *format != ImageFormat::WebP)
    return std::unexpected("a " + std::string(refusal_name(*format)) + " image; only PNG, JPEG and WebP are accepted");
  const std::uint32_t side = std::min<std::uint32_t>(largest_side, 4096);
  const std::string too_large = "larger than " + std::to_string(side) + "\u00D7" + std::to_string(side) + " pixels";
  const auto info = image_info(*format, bytes);
  if (!info) return std::unexpected("could not be decoded: " + info.error());
  constexpr std::uint64_t kLimit = 128ull * 1024 * 1024;
  if (info->width > side || info->height > side || info->decoded_bytes > kLimit) return std::unexpected(too_large);
  auto decoded = decode_rgba8(*format, bytes);
  if (!decoded) return std::unexpected("could not be decoded: " + decoded.error());
  return RgbaImage{std::move(decoded->pixels), decoded->width, decoded->height};
}

namespace detail {
std::expected<DecodedImage, std::string> decode_to_rgba8(std::span<const std::uint8_t> bytes) {
  const auto format = recognise_image_format(bytes);
  if (!format) return std::unexpected(std::string("the image format could not be recognised from its first bytes"));
  const auto info = image_info(*format, bytes);
  if (!info) return std::unexpected(info.error());
  if (info->decoded_bytes > kDefaultDecodeLimit || std::uint64_t(info->width) * info->height * 4 > kDefaultDecodeLimit)
    return std::unexpected(std::string("the image would take more than 512 MiB once decoded"));
  return decode_rgba8(*format, bytes);
}
}  // namespace detail

namespace {
std::optional<DecodedImage> decode_native_limited(std::span<const std::uint8_t> bytes) {
  const auto format = recognise_image_format(bytes);
  if (!format) return std::nullopt;
  const auto info = image_info(*format, bytes);
  if (!info || info->decoded_bytes > detail::kDefaultDecodeLimit) return std::nullopt;
  auto decoded = decode_native(*format, bytes);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}
}  // namespace

std::optional<DecodedImage> decode_image_rgba(const std::filesystem::path& path) {
  const auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  return decode_native_limited(*bytes);
}

std::optional<RgbaImage> decode_image_from_memory(std::span<const std::uint8_t> bytes) {
  auto decoded = decode_native_limited(bytes);
  if (!decoded) return std::nullopt;
  return to_rgba8(*decoded);
}

std::optional<RgbaImage> load_image_rgba(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                         bool nearest) {
  const auto decoded = decode_image_rgba(path);
  if (!decoded) return std::nullopt;
  const RgbaImage source = to_rgba8(*decoded);
  RgbaImage out{{}, width, height};
  out.pixels.resize(std::size_t(width) * height * 4);
  if (out.pixels.empty()) return out;
  if (source.pixels.empty()) return std::nullopt;
  if (nearest) {
    for (std::uint32_t y = 0; y < height; ++y) {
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
  if (source.width > INT_MAX / 4 || width > INT_MAX / 4 || source.height > INT_MAX || height > INT_MAX)
    return std::nullopt;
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
  out.pixels.assign(count * 4, 0);
  const std::size_t bpp = bytes_per_pixel(image.format);
  // Never read past the pixels given.
  const std::size_t available = std::min(count, bpp ? image.pixels.size() / bpp : 0);
  const std::uint8_t* src = image.pixels.data();
  std::uint8_t* dst = out.pixels.data();
  auto u16hi = [](const std::uint8_t* p) { return p[1]; };  // little-endian: high byte second
  auto f32 = [](const std::uint8_t* p) {
    float v;
    std::memcpy(&v, p, 4);
    return float_to_byte(v);
  };
  if (image.format == PixelFormat::R8G8B8A8) {
    std::memcpy(dst, src, available * 4);
    return out;
  }
  for (std::size_t i = 0; i < available; ++i, src += bpp, dst += 4) {
    switch (image.format) {
      case PixelFormat::R8: dst[0] = dst[1] = dst[2] = src[0]; dst[3] = 255; break;
      case PixelFormat::R8G8: dst[0] = dst[1] = dst[2] = src[0]; dst[3] = src[1]; break;
      case PixelFormat::R8G8B8: dst[0] = src[0]; dst[1] = src[1]; dst[2] = src[2]; dst[3] = 255; break;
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

}  // namespace vexmora_assets
