#pragma once
// The scene render's own state on the `Editor`: what the sky refreshes last
// sent to the raymarcher, and the switches the view render reads.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vexmora_render/view_prep.hpp"
#include "vexmora_script/draw_lists.hpp"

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

/// What scripts drew in the last frame, handed over from the script host
/// once a frame for the renderer to draw.
struct ScriptDrawing {
  std::vector<vexmora_script::DrawLine> draw_lines;
  std::vector<vexmora_script::DrawTriangle> draw_triangles;
  /// Each quad with the texture id its path resolved to, ordered by id.
  std::vector<std::pair<std::uint32_t, vexmora_script::DrawQuad>> draw_quads;
  std::vector<vexmora_script::ScreenShape> screen_shapes;
  std::vector<vexmora_script::ScreenText> screen_texts;
  std::vector<vexmora_script::GizmoRecord> gizmo_lines;
};

struct RenderState {
  std::optional<SkyShaderState> sky_shader;
  /// The `texture` reference of the sky image last sent to the raymarcher.
  std::optional<std::string> skybox_reference;
  /// Blobs are drawn only while this is 1.
  std::uint8_t blob_switch = 1;
  ScriptDrawing script_drawing;
};

}  // namespace vexmora_editor::render
