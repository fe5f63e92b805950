#pragma once
// GLSL given directly, bypassing WGSL: a way for tests and benchmarks only to
// make shader modules, for what WGSL cannot produce (GLSL the driver refuses)
// and for measuring the back end alone.
#include <string>
#include <vector>

#include "vx_gpu/gpu.hpp"

namespace vx_gpu_test {

/// Each entry point is a full GLSL 4.50 shader whose bindings follow the
/// binding map rules of binding_map.hpp; `pairs` lists the (texture, sampler)
/// pairs it samples with. Override constants are prepended as
/// `#define NAME value` lines after the `#version` line.
struct GlslTestModule {
  struct Entry {
    vx_gpu::ShaderStage stage = vx_gpu::ShaderStage::Vertex;
    std::string entry_point;
    std::string glsl;
  };
  std::string label;
  std::vector<Entry> entries;
  std::vector<vx_gpu::TextureSamplerPair> pairs;
};

/// A shader module of `device` holding `module`'s GLSL, whatever translator
/// the device was given.
vx_gpu::ShaderModule create_glsl_test_module(const vx_gpu::Device& device, const GlslTestModule& module);

}  // namespace vx_gpu_test
