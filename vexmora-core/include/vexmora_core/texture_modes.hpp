#pragma once
// How a texture is sampled: its filter and what happens to coordinates
// outside 0..1. Shared by the texture settings file, the model importer's
// rig overrides and the renderer's samplers.
#include <cstdint>

namespace vexmora_core::texture {

/// How a texture is filtered: nearest texel, linear, or linear with mipmaps.
enum class FilterMode : std::uint8_t { Pixelated = 0, Smooth = 1, SmoothMipmaps = 2 };
/// How texture coordinates outside 0..1 wrap.
enum class WrapMode : std::uint8_t { Repeat = 0, Clamp = 1, Mirror = 2 };

}  // namespace vexmora_core::texture
