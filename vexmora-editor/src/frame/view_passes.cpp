/*
 * Walks a view plan and calls the matching renderer operations in one fixed order. A plan short of
 * a renderer object draws nothing and is reported once through the caller's `failed` flag. Two
 * early results steer later steps: whether the full prepass ran decides which inputs are bound,
 * and whether the field pass painted a background decides whether the opaque pass clears.
 */
#include "frame/view_passes.hpp"

#include <string>

#include "app/console.hpp"

namespace vexmora_editor::frame {

std::string missing_renderer_message(const ViewPassPlan& plan) {
  std::string words;
  const std::pair<bool, const char*> objects[] = {{plan.gpu, "gpu"}, {plan.raster, "raster"}, {plan.raymarch, "raymarch"},
                                                  {plan.particles, "particles"}, {plan.lines, "lines"},
                                                  {plan.tris, "tris"}};
  for (const auto& [present, word] : objects) {
    if (present) continue;
    if (!words.empty()) words += ", ";
    words += word;
  }
  if (words.empty()) return words;
  return "nothing can be drawn: this renderer was never given " + words +
         ". Everything a scene render needs is set up in `Editor::init_gpu_side`.";
}

void run_view_passes(const ViewPassPlan& plan, ViewPassOps& ops, bool& failed, app::Console& console) {
  auto scope = [&](std::string_view label) {
    if (plan.timing) ops.timer_scope(label);
  };
  const bool history = plan.main_view && plan.history;
  if (const std::string missing = missing_renderer_message(plan); !missing.empty()) {
    if (!failed) {
      failed = true;
      app::console_log(console, app::Level::Error, missing);
    }
    // The missing object may be the gpu itself, and then even the copy is left out.
    if (history && plan.gpu) ops.copy_history();
    return;
  }

  const bool prepass = plan.depth_copy && (plan.prepass_readers || plan.field);
  if (prepass) {
    scope("depth prepass");
    ops.depth_prepass();
  } else if (plan.depth_copy && plan.overdraw_prepass) {
    scope("depth prepass");
    ops.overdraw_prepass();
  }
  // The overdraw prepass holds the light meshes alone, so after it `prepass` is still false and
  // its depth is not offered as an input.
  ops.bind_field_inputs(prepass, prepass && history);

  std::optional<vx_gpu::Color> clear;
  // Without field content the field pass is not called, so the uniforms it would have uploaded are
  // uploaded here.
  if (!plan.field || !ops.field_pass()) {
    if (!plan.field) ops.upload_field_globals(false);
    const auto& bg = plan.background;
    clear = vx_gpu::Color{double(bg.r), double(bg.g), double(bg.b), 1.0};
  }

  scope("sun shadow map");
  ops.sun_shadow_map();
  scope("opaque + lighting");
  ops.opaque_pass(clear);

  // Zero or one band skips the pass. Four bands with dither and no chroma pack to 4 + 2^32 =
  // 4294967300.
  if (plan.posterize_bands > 1)
    ops.palette_pass(std::uint64_t{plan.posterize_bands} | (std::uint64_t{plan.posterize_dither} << 32) |
                     (std::uint64_t{plan.posterize_chroma} << 40));
  // Always asked: the pass itself finds out whether anything is lit.
  scope("2D lighting");
  ops.light2d_pass();

  if (history && plan.glass) {
    ops.upload_field_globals(true);
    const std::vector<float> splits = ops.plan_glass_layers(plan.refraction_layers);
    ops.copy_history();
    ops.bind_field_inputs(prepass, true);
    // Two splits make three layers, 0 to 2; the copy above the loop serves layer 0.
    for (std::uint32_t layer = 0; layer <= splits.size(); ++layer) {
      if (layer > 0) ops.copy_history();
      scope("glass");
      ops.glass_pass(splits, layer);
    }
  }

  if (plan.script_lines && !plan.hide_script_lines && !plan.hide_script_drawing) {
    scope("lines");
    ops.script_lines();
  }
  // The triangles have no scope: they count towards the one before them.
  if (plan.script_triangles && !plan.hide_script_drawing) ops.script_triangles();
  if (plan.script_quads) {
    scope("script-quads");
    ops.script_quads();
  }
  if (plan.particle_quads) {
    scope("particles");
    ops.particles();
  }

  if (history) ops.copy_history();
}

}  // namespace vexmora_editor::frame
