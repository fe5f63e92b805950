// GLSL 4.50 from a validated WGSL module, one entry point at a time, for one
// pipeline (override values and binding points are per pipeline).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vx_wgsl/wgsl.hpp"

namespace vx_wgsl {

struct BindingPoint {
  uint32_t group = 0;
  uint32_t binding = 0;
  auto operator<=>(const BindingPoint&) const = default;
};

// A texture and the sampler it is sampled with; no sampler for reads that
// need none (textureLoad, textureDimensions). Each pair is one GL texture unit
// holding one combined sampler.
struct TexturePair {
  BindingPoint texture;
  std::optional<BindingPoint> sampler;
  auto operator<=>(const TexturePair&) const = default;
};

// Where the resources of a pipeline land in GL.
struct GlslBindings {
  std::map<BindingPoint, uint32_t> uniform_buffers;  // uniform-buffer binding points
  std::map<BindingPoint, uint32_t> storage_buffers;  // shader-storage binding points
  std::map<TexturePair, uint32_t> texture_units;
};

// The (texture, sampler) pairs an entry point uses, sorted by texture, then
// sampler (a pair without a sampler first).
Result<std::vector<TexturePair>> texture_pairs(const Module& module, std::string_view entry_point);

// The binding points of a pipeline made of the given entry points: buffers
// numbered 0, 1, 2, ... in (group, binding) order, texture units in the
// order of the sorted pair list.
Result<GlslBindings> default_bindings(const Module& module, const std::vector<std::string>& entry_points);

struct GlslOptions {
  // Vertex stages add `vx_first_instance` (a uniform int the GPU layer sets
  // to the draw's first instance) to gl_InstanceID.
  bool first_instance_uniform = true;
};

// GLSL 4.50 for one entry point. Override values are given by name or by
// @id (see evaluate_overrides). Names are renamed so that no WGSL name meets
// a GLSL keyword or builtin.
Result<std::string> emit_glsl(const Module& module, std::string_view entry_point, const GlslBindings& bindings,
                              const OverrideValues& overrides = {}, const GlslOptions& options = {});

}  // namespace vx_wgsl
