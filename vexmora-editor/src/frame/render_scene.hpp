#pragma once
// The render of one view of the world: the view is prepared, its draw
// records and uniforms built, and its passes run in their fixed order into
// the given colour and depth targets.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/main_view.hpp"
#include "project/models.hpp"
#include "vexmora_render/particles.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/view_prep.hpp"
#include "vexmora_script/draw_lists.hpp"
#include "vx_gpu/gpu.hpp"

namespace vexmora_editor::app {
class Editor;
}
namespace vexmora_editor::render {
struct ScriptDrawing;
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
  /// The texture the view draws into, which it must not sample.
  std::optional<std::uint32_t> excluded_texture;
  /// A reflection probe face: the view is lit by no probes.
  bool capturing_probe = false;
  /// The main view's question, asked when nothing is drawn over the clear
  /// of `background`: is the window's picture this frame the learned clear
  /// of it? Then nobody reads what the scene's passes would write, and they
  /// are not run.
  std::function<bool(const vexmora_core::math::Vec3& background)> learned_clear;
};

/// Makes the renderer objects on the editor's GPU context: the raster with
/// its pipelines, the four primitive meshes, the raymarcher, the game-UI
/// pass, the script line and triangle renderers, the particle pass and,
/// when the device writes timestamps, the GPU timer.
void create_scene_renderers(app::Editor& editor);

/// The frame's script lines, the gizmos' segments after `draw`'s own.
std::vector<vexmora_script::DrawLine> script_line_list(const render::ScriptDrawing& drawing);

/// The script lines as the line passes take them.
std::vector<vexmora_render::ScriptLine> script_line_items(std::span<const vexmora_script::DrawLine> lines);

/// The particle pass's uniform for a camera and the view's fog: the
/// camera-relative view-projection, the camera's right and up axes, the fog
/// colour and post lane, and the depth lane that turns a depth back into a
/// view distance.
vexmora_render::ParticleGlobals particle_globals(const MainCamera& camera, const vexmora_render::FogRecord& fog);

/// The mesh particles of every node effect, then every fired effect, as
/// plain meshes of the view: one draw per part of the particle's model with
/// its tint and alpha; a model not loaded yet draws nothing.
void append_mesh_particles(const app::Editor& editor, const vexmora_core::math::DVec3& camera,
                           const std::unordered_map<std::string, project::LoadedModel>& models,
                           std::vector<vexmora_render::MeshDrawItem>& meshes);

/// Renders the world into the view's targets. With a renderer object
/// missing, the first render logs it and nothing is drawn.
void render_scene(app::Editor& editor, const SceneView& view);

}  // namespace vexmora_editor::frame
