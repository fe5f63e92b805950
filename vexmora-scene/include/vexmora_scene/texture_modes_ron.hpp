#pragma once
// The RON names of the texture filter and wrap modes, for the sources that
// read them (include only from .cpp files: it brings in the RON codec).
#include "vexmora_core/texture_modes.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_core::texture {

constexpr auto ron_enum(vx_ron::Tag<FilterMode>) {
  return vx_ron::enumeration("FilterMode", "Pixelated", "Smooth", "SmoothMipmaps");
}
constexpr auto ron_enum(vx_ron::Tag<WrapMode>) { return vx_ron::enumeration("WrapMode", "Repeat", "Clamp", "Mirror"); }

}  // namespace vexmora_core::texture
