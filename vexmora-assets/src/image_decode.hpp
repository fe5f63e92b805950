#pragma once
// Decoding shared by the glTF loader and the image operations.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "vexmora_assets/gltf_import.hpp"

namespace vexmora_assets::detail {

/// The decoders' default limit on decoded data.
inline constexpr std::uint64_t kDefaultDecodeLimit = 512ull * 1024 * 1024;

/// The largest side of a texture the renderer makes.
inline constexpr std::uint32_t kMaxTextureSide = 8192;

/// Decodes bytes recognised by their signature straight to 8-bit RGBA within
/// the default limit; the error is the decoder's text. An image whose header
/// gives a side above `largest_side` is refused before anything is decoded.
/// The bytes `decode_to_rgba8` would decode `bytes` to, or its refusal,
/// from the header alone.
std::expected<std::uint64_t, std::string> rgba8_picture_bytes(std::span<const std::uint8_t> bytes,
                                                              std::uint32_t largest_side = kMaxTextureSide);

std::expected<DecodedImage, std::string> decode_to_rgba8(std::span<const std::uint8_t> bytes,
                                                         std::uint32_t largest_side = kMaxTextureSide);

}  // namespace vexmora_assets::detail
