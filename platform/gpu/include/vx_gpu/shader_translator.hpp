#pragma once
// What the GL back end needs from a shader language above it: the interface a
// translator implements (platform/wgsl implements it for WGSL) and hands to a
// device in `DeviceDescriptor::shader_translator`.
//
// A module is parsed and checked once, when it is created; the parsed form
// carries what pipelines need to know before any GLSL exists (the entry
// points and the (texture, sampler) pairs each samples with), so that a
// pipeline asks for the GLSL of each of its stages exactly once, with its
// binding map (binding_map.hpp) already fixed.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/result.hpp"
#include "vx_gpu/binding_map.hpp"
#include "vx_gpu/types.hpp"

namespace vx_gpu {

enum class ShaderStage : uint8_t { Vertex, Fragment };

/// One vertex or fragment entry point of a parsed module.
struct ShaderEntryPoint {
  std::string name;
  ShaderStage stage = ShaderStage::Vertex;
  /// The (texture, sampler) pairs the entry point uses, including those
  /// reached through the functions it calls; a texture read without a
  /// sampler is a pair with no sampler.
  std::vector<TextureSamplerPair> texture_pairs;
};

/// A module as its translator parsed and checked it.
struct ParsedShader {
  /// The translator's own form of the module, handed back on every emission.
  std::shared_ptr<const void> module;
  std::vector<ShaderEntryPoint> entry_points;

  const ShaderEntryPoint* entry_point(ShaderStage stage, std::string_view name) const {
    for (const auto& e : entry_points)
      if (e.stage == stage && e.name == name) return &e;
    return nullptr;
  }
};

/// One entry point of a module, for one pipeline.
struct ShaderTranslationRequest {
  const ParsedShader* parsed = nullptr;
  const std::string* label = nullptr;  ///< the module's label
  ShaderStage stage = ShaderStage::Vertex;
  std::string entry_point;
  const BindingMap* bindings = nullptr;  ///< the pipeline's map
  const std::vector<OverrideConstant>* constants = nullptr;
};

class ShaderTranslator {
 public:
  virtual ~ShaderTranslator() = default;
  /// Parses and checks a module's source; the message of a failure becomes a
  /// validation error of the device and the module is invalid.
  virtual vexmora_core::Result<ParsedShader> parse(const std::string& source) const = 0;
  /// GLSL 4.50 for one entry point (the GLSL `main`), its resources declared
  /// at the binding points of `request.bindings`.
  virtual vexmora_core::Result<std::string> emit_glsl(const ShaderTranslationRequest& request) const = 0;
};

}  // namespace vx_gpu
