/*
 * Holds the lookup tables that describe texture and vertex formats: byte sizes, sRGB pairings,
 * names, and the OpenGL triple used for storage and transfer. The functions are pure switches with
 * no shared state, and several end in a fallback for values outside the enumeration. The byte
 * sizes and the GL transfer types have to agree, since copy code computes row pitches from the
 * former and hands the latter to GL.
 */
#include <epoxy/gl.h>

#include "impl.hpp"

namespace vx_gpu {

// Callers divide row pitches by this value, so it must never be zero; the fallback is 4.
uint32_t bytes_per_texel(TextureFormat f) {
  switch (f) {
    case TextureFormat::R8Unorm: return 1;
    case TextureFormat::R16Float: return 2;
    case TextureFormat::R32Float:
    case TextureFormat::Rgba8Unorm:
    case TextureFormat::Rgba8UnormSrgb:
    case TextureFormat::Bgra8Unorm:
    case TextureFormat::Bgra8UnormSrgb:
    case TextureFormat::Depth32Float: return 4;
    case TextureFormat::Rgba16Float: return 8;
    case TextureFormat::Rgba32Float: return 16;
  }
  return 4;
}

bool is_depth_format(TextureFormat f) { return f == TextureFormat::Depth32Float; }

bool is_srgb_format(TextureFormat f) {
  return f == TextureFormat::Rgba8UnormSrgb || f == TextureFormat::Bgra8UnormSrgb;
}

// Empty means there is nothing to switch to, which covers formats without an sRGB form and formats
// that are already sRGB.
std::optional<TextureFormat> srgb_twin(TextureFormat f) {
  switch (f) {
    case TextureFormat::Rgba8Unorm: return TextureFormat::Rgba8UnormSrgb;
    case TextureFormat::Bgra8Unorm: return TextureFormat::Bgra8UnormSrgb;
    default: return std::nullopt;
  }
}

// Unlike srgb_twin this always gives a usable format: Bgra8UnormSrgb becomes Bgra8Unorm, while
// R16Float comes back unchanged.
TextureFormat linear_twin(TextureFormat f) {
  switch (f) {
    case TextureFormat::Rgba8UnormSrgb: return TextureFormat::Rgba8Unorm;
    case TextureFormat::Bgra8UnormSrgb: return TextureFormat::Bgra8Unorm;
    default: return f;
  }
}

const char* format_name(TextureFormat f) {
  switch (f) {
    case TextureFormat::R8Unorm: return "R8Unorm";
    case TextureFormat::R16Float: return "R16Float";
    case TextureFormat::R32Float: return "R32Float";
    case TextureFormat::Rgba8Unorm: return "Rgba8Unorm";
    case TextureFormat::Rgba8UnormSrgb: return "Rgba8UnormSrgb";
    case TextureFormat::Bgra8Unorm: return "Bgra8Unorm";
    case TextureFormat::Bgra8UnormSrgb: return "Bgra8UnormSrgb";
    case TextureFormat::Rgba16Float: return "Rgba16Float";
    case TextureFormat::Rgba32Float: return "Rgba32Float";
    case TextureFormat::Depth32Float: return "Depth32Float";
  }
  return "?";
}

// Sizes are bytes per attribute: Float32x3 is three 4-byte floats, so 12, while Unorm8x4 packs
// four components into 4.
uint32_t vertex_format_size(VertexFormat f) {
  switch (f) {
    case VertexFormat::Float32:
    case VertexFormat::Uint32:
    case VertexFormat::Sint32:
    case VertexFormat::Unorm8x4: return 4;
    case VertexFormat::Float32x2: return 8;
    case VertexFormat::Float32x3: return 12;
    case VertexFormat::Float32x4: return 16;
  }
  return 4;
}

namespace detail {

// The fields are the sized internal format for storage, then the channel order and component type
// for transfers. Rgba16Float, for instance, moves four half floats, matching the 8 bytes of
// bytes_per_texel.
GlFormat gl_format(TextureFormat f) {
  switch (f) {
    case TextureFormat::R8Unorm: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case TextureFormat::R16Float: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    case TextureFormat::R32Float: return {GL_R32F, GL_RED, GL_FLOAT};
    case TextureFormat::Rgba8Unorm: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case TextureFormat::Rgba8UnormSrgb: return {GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE};
    // GL has no BGRA storage: the texels are kept as RGBA and swizzled on the
    // way in and out.
    case TextureFormat::Bgra8Unorm: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
    case TextureFormat::Bgra8UnormSrgb: return {GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE};
    case TextureFormat::Rgba16Float: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case TextureFormat::Rgba32Float: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    case TextureFormat::Depth32Float: return {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT};
  }
  return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
}

}  // namespace detail
}  // namespace vx_gpu
