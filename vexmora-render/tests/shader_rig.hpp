#pragma once
// Runs single WGSL functions of the field module on the GPU: one full-screen
// triangle into an N x 1 Rgba32Float target where pixel i writes case i. The
// field's "sdf-field" group is bound at group 2 (whatever the raymarcher
// holds), the cases as a read-only array<vec4<f32>> at group 3, and the
// caller's groups 0 and 1 (empty when not given). Shared by every shader test.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vexmora_core/result.hpp"
#include "vexmora_render/device.hpp"
#include "vexmora_render/raymarch.hpp"

namespace render_test {

/// tests/data/field_host.wgsl: the field's bindings, the cases and a stub
/// `sun_map_vis` that returns the private `rig_sun`.
std::string field_host_wgsl();

/// The host stub, the field module, `test_code` (which defines
/// `fn rig_case(i: u32) -> vec4<f32>`, reading `cases`) and the rig's entry
/// points `rig_vs` and `rig_fs`. `rig_fs` stores its pixel in the private
/// `rig_pix: vec2<u32>`, and its position as given (the pixel's centre) in
/// `rig_frag: vec2<f32>`, before it calls `rig_case` with the column.
std::string rig_module(std::string_view test_code);

/// The rig's entry points alone, for a module that brings its own host.
std::string rig_entries();

struct RigGroup {
  vx_gpu::BindGroupLayout layout;
  vx_gpu::BindGroup group;
};

/// The rig's pipeline layout: groups 0 and 1 (the caller's or empty), the
/// raymarcher's "sdf-field" layout, and the cases.
struct RigLayout {
  vx_gpu::BindGroupLayout cases;
  RigGroup group0, group1;
  vx_gpu::PipelineLayout pipeline_layout;
};
RigLayout create_rig_layout(const vx_gpu::Device& device, const vexmora_render::Raymarcher& raymarcher,
                            std::optional<RigGroup> group0 = {}, std::optional<RigGroup> group1 = {});

/// Translates and links the module's `rig_vs`/`rig_fs` into a pipeline
/// drawing one Rgba32Float target, with `constants` for the fragment stage.
vx_gpu::RenderPipeline create_rig_pipeline(const vx_gpu::Device& device, const RigLayout& layout,
                                           const std::string& module,
                                           std::vector<vx_gpu::OverrideConstant> constants = {});

/// Draws the cases with a pipeline made once (shader compiles are slow on the
/// software renderer); the layout's groups 0 and 1 and `field_group` at 2.
std::vector<vexmora_core::math::Vec4> draw_rig(const vexmora_render::Gpu& gpu, const RigLayout& layout,
                                               const vx_gpu::RenderPipeline& pipeline,
                                               const vx_gpu::BindGroup& field_group,
                                               std::span<const vexmora_core::math::Vec4> cases, std::uint32_t stride);

/// Draws `cases.size() / stride` pixels and reads them back (one vec4 per
/// pixel); stride is how many vec4 each case takes in `cases`.
std::vector<vexmora_core::math::Vec4> run_rig(const vexmora_render::Gpu& gpu,
                                              const vexmora_render::Raymarcher& raymarcher, const std::string& module,
                                              std::span<const vexmora_core::math::Vec4> cases, std::uint32_t stride,
                                              std::optional<RigGroup> group0 = {},
                                              std::optional<RigGroup> group1 = {},
                                              std::vector<vx_gpu::OverrideConstant> constants = {});

}  // namespace render_test
