#pragma once
// The render of one view of the world: the view is prepared, its draw
// records and uniforms built, and its passes run in their fixed order into
// the given colour and depth targets.
#include <cstdint>
#include <span>
#include <vector>

#include "frame/main_view.hpp"
#include "vexmora_render/view_prep.hpp"
#include "vexmora_script/draw_lists.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::frame {

/// Where and how a view is drawn.
struct SceneView {
  MainCamera camera;
  const vx_gpu::TextureView* color = nullptr;
  const vx_gpu::TextureView* depth = nullptr;
  /// Receives the prepass depth (Depth32Float, copy destination and texture
  /// binding); none for views that never run the prepass.
  const vx_gpu::Texture* depth_copy = nullptr;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool main_view = false;
  float time = 0.0f;
};

/// Makes the renderer objects on the editor's GPU context: the raster with
/// its pipelines, the four primitive meshes, the raymarcher, the game-UI
/// pass and the script line and triangle renderers.
void create_scene_renderers(app::Editor& editor);

/// The script lines as the line passes take them.
std::vector<vexmora_render::ScriptLine> script_line_items(std::span<const vexmora_script::DrawLine> lines);

/// Renders the world into the view's targets. With a renderer object
/// missing, the first render logs it and nothing is drawn.
void render_scene(app::Editor& editor, const SceneView& view);

}  // namespace vexmora_editor::frame
