#pragma once
// The pass sequence of one view render: the renderer check, then the
// view's GPU passes in their fixed order (depth prepass, field or uniform
// upload, sun shadow map, opaque meshes, palette, 2D lighting, glass layers each after a
// fresh history copy, script lines, triangles and quads, particles, the
// closing history copy), each timed stretch opened by its timer scope. The order and the choices
// live here; the passes themselves are behind `ViewPassOps`, so the sequence
// is the same for every view and is checked without a GPU.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vx_gpu/types.hpp"

namespace vexmora_editor::app {
class Console;
}

namespace vexmora_editor::frame {

/// The renderer operations a view render calls, in call order.
class ViewPassOps {
 public:
  virtual ~ViewPassOps() = default;
  virtual void timer_scope(std::string_view label) = 0;
  /// Draws the prepass depth into the view's depth copy target.
  virtual void depth_prepass() = 0;
  /// Draws the depth of the light meshes alone into the depth copy, for the
  /// opaque pass to start from when nothing else reads it; nothing where the
  /// view has no such mesh.
  virtual void overdraw_prepass() {}
  /// Binds the prepass depth and the history picture (each or its stand-in).
  virtual void bind_field_inputs(bool prepass_depth, bool history) = 0;
  /// Draws the field and the background; false when it drew no background
  /// (its uniforms are uploaded all the same).
  virtual bool field_pass() = 0;
  /// Uploads the field uniforms; with `history_camera`, the reflection
  /// camera is this frame's (the history is about to hold this frame).
  virtual void upload_field_globals(bool history_camera) = 0;
  virtual void sun_shadow_map() = 0;
  virtual void opaque_pass(std::optional<vx_gpu::Color> clear) = 0;
  /// Band count in the low 32 bits, dither at bit 32, chroma at bit 40.
  virtual void palette_pass(std::uint64_t packed) = 0;
  /// Lights the view's flat 2D surfaces; draws nothing when none is lit.
  virtual void light2d_pass() = 0;
  /// The glass split distances, far to near.
  virtual std::vector<float> plan_glass_layers(std::uint32_t layers) = 0;
  virtual void copy_history() = 0;
  virtual void glass_pass(std::span<const float> splits, std::uint32_t layer) = 0;
  /// The script lines: those over the scene, then the depth-tested ones.
  virtual void script_lines() = 0;
  virtual void script_triangles() = 0;
  virtual void script_quads() = 0;
  /// The view's packed particle quads.
  virtual void particles() = 0;
};

/// What the sequence decides on, gathered by the view render.
struct ViewPassPlan {
  // The renderer objects the application lent: the words of missing ones
  // name them in the failure message.
  bool gpu = false;
  bool raster = false;
  bool raymarch = false;
  bool particles = false;
  bool lines = false;
  bool tris = false;
  bool main_view = false;
  bool depth_copy = false;  ///< the view has a depth copy target
  bool history = false;     ///< a scene history exists
  /// Field content: a textured sky, terrain field volumes, drawn blobs, a
  /// sky shader or field shapes.
  bool field = false;
  /// Something other than the field reads the prepass depth: a project
  /// shader, active reflections, a shadow-casting point light, or the sun's
  /// contact shadows.
  bool prepass_readers = false;
  /// Without readers, a prepass of the light meshes still spares the opaque
  /// pass the shading of what they hide.
  bool overdraw_prepass = false;
  bool glass = false;
  vexmora_core::math::Vec3 background{0.0f};
  std::uint32_t posterize_bands = 0;
  bool posterize_dither = false;
  bool posterize_chroma = false;
  std::uint32_t refraction_layers = 2;
  /// What scripts drew this frame, and what the caller hides from this
  /// view: `hide_script_lines` hides the lines, `hide_script_drawing` the
  /// lines and triangles. Quads always show.
  bool script_lines = false;
  bool script_triangles = false;
  bool script_quads = false;
  bool hide_script_lines = false;
  bool hide_script_drawing = false;
  /// At least one particle quad was packed for the view.
  bool particle_quads = false;
  /// GPU timing is open this frame and a timer exists.
  bool timing = false;
};

/// "nothing can be drawn: …" naming the missing objects; empty when none is missing.
std::string missing_renderer_message(const ViewPassPlan& plan);

/// Runs the sequence. The first render that finds a renderer object missing
/// sets `failed` and logs one error; that render and every later one with a
/// missing object draws nothing but the closing history copy.
void run_view_passes(const ViewPassPlan& plan, ViewPassOps& ops, bool& failed, app::Console& console);

}  // namespace vexmora_editor::frame
