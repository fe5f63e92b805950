#pragma once
// The scene render's own state on the `Editor`: what the sky refreshes last
// sent to the raymarcher, and the switches the view render reads.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexmora_render/view_prep.hpp"

namespace vexmora_editor::render {

/// The sky shader the raymarcher draws with.
struct SkyShaderState {
  /// The `shader` reference as the node writes it (not resolved).
  std::string reference;
  /// The file's modification time in whole seconds since 1970 (0 when unknown).
  std::uint64_t modified = 0;
  /// The declared uniforms with their defaults, in declaration order.
  std::vector<vexmora_render::SkyUniform> uniforms;
};

struct RenderState {
  std::optional<SkyShaderState> sky_shader;
  /// The `texture` reference of the sky image last sent to the raymarcher.
  std::optional<std::string> skybox_reference;
  /// Blobs are drawn only while this is 1.
  std::uint8_t blob_switch = 1;
};

}  // namespace vexmora_editor::render
