#pragma once
// The one growth rule of the script passes' vertex buffers.
#include <cstdint>
#include <span>

#include "vexmora_render/script_draw.hpp"

namespace vexmora_render {

/// Grows the buffer to `grown_vertex_capacity` when the vertices do not fit
/// (the old one is released), then writes them at offset 0.
void write_growing_vertices(GrowingVertexBuffer& b, const Gpu& gpu, const char* label, std::uint32_t stride,
                            std::span<const std::uint8_t> bytes);

}  // namespace vexmora_render
