// GLSL 4.50 from a validated WGSL module, one entry point at a time, for one
// pipeline (override values and binding points are per pipeline).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vx_gpu/binding_map.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace vx_wgsl {

// The binding points of a pipeline made of the given entry points, by the
// GPU layer's numbering rule (vx_gpu::number_bindings) over the buffers and
// (texture, sampler) pairs those entry points reach: what a pipeline gets
// whose layouts hold exactly those bindings. Fails on an unknown entry point.
Result<vx_gpu::BindingMap> default_bindings(const Reflection& reflection, const std::vector<std::string>& entry_points);

struct GlslOptions {
  // Vertex stages add `vx_first_instance` (a uniform int the GPU layer sets
  // to the draw's first instance) to gl_InstanceID.
  bool first_instance_uniform = true;
};

// GLSL 4.50 for one entry point, its resources at the binding points of
// `bindings` (one combined sampler per (texture, sampler) pair of the entry
// point's reflection). Override values are given by name or by @id (see
// evaluate_overrides). Names are renamed so that no WGSL name meets a GLSL
// keyword or builtin.
Result<std::string> emit_glsl(const Module& module, std::string_view entry_point, const vx_gpu::BindingMap& bindings,
                              const OverrideValues& overrides = {}, const GlslOptions& options = {});

}  // namespace vx_wgsl
