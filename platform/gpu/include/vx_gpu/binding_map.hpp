#pragma once
// How WebGPU-style bindings land on GL binding points, per pipeline, and the
// hook through which a shader translator turns WGSL into GLSL 4.50.
//
// The binding map
// ---------------
// GL has no bind groups: it has numbered uniform-buffer binding points,
// numbered shader-storage binding points and numbered texture units (each
// unit holds one texture and one sampler object). Every render pipeline owns
// a `BindingMap` that fixes, for that pipeline only:
//
//   * each uniform-buffer entry (group, binding) -> a uniform-buffer index,
//     numbered 0, 1, 2, ... in (group, binding) order;
//   * each read-only storage-buffer entry (group, binding) -> a storage-buffer
//     index, numbered 0, 1, 2, ... in (group, binding) order;
//   * each (texture, sampler) pair the shaders sample with -> one texture
//     unit, numbered 0, 1, 2, ... in the order of the pair list (the pair list
//     is sorted by texture (group, binding), then sampler (group, binding)).
//     A texture read without a sampler (textureLoad, textureDimensions) is a
//     pair with no sampler and gets a unit of its own. A texture sampled by two
//     samplers takes two units.
//
// The GLSL a translator emits declares each uniform block with
// `layout(std140, binding = <uniform index>)`, each storage block with
// `layout(std430, binding = <storage index>)` and each combined sampler with
// `layout(binding = <unit>)`; the back end binds the bind groups' resources to
// exactly those points before each draw. At most 32 texture units are used by
// one pipeline.
//
// Instance and vertex numbering: WGSL's `instance_index` counts from the
// draw's first instance, GL's gl_InstanceID from zero. When the linked program
// has an active `uniform int vx_first_instance;` (or `vx_first_vertex`), the
// back end sets it to the draw's first instance (or base vertex) before the
// draw, so the emitted code can add it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexmora_core/result.hpp"
#include "vx_gpu/types.hpp"

namespace vx_gpu {

struct BindingSlot {
  uint32_t group = 0;
  uint32_t binding = 0;
  auto operator<=>(const BindingSlot&) const = default;
};

/// A texture together with the sampler it is sampled with (none for reads
/// without a sampler).
struct TextureSamplerPair {
  BindingSlot texture;
  std::optional<BindingSlot> sampler;
  auto operator<=>(const TextureSamplerPair&) const = default;
};

struct BindingMap {
  struct BufferPoint {
    BindingSlot slot;
    uint32_t index = 0;
  };
  struct TextureUnit {
    TextureSamplerPair pair;
    uint32_t unit = 0;
  };
  std::vector<BufferPoint> uniform_buffers;
  std::vector<BufferPoint> storage_buffers;
  std::vector<TextureUnit> texture_units;

  std::optional<uint32_t> uniform_index(BindingSlot s) const;
  std::optional<uint32_t> storage_index(BindingSlot s) const;
  std::optional<uint32_t> texture_unit(const TextureSamplerPair& p) const;
};

class BindGroupLayout;

/// Builds the map of a pipeline from its group layouts (index = group) and the
/// (texture, sampler) pairs its shaders use. Fails when a pair names a binding
/// that is not a texture (or not a sampler) in the layouts, or when more than
/// `max_texture_units` units would be needed.
vexmora_core::Result<BindingMap> build_binding_map(const std::vector<BindGroupLayout>& groups,
                                                   std::vector<TextureSamplerPair> pairs,
                                                   uint32_t max_texture_units = 32);

enum class ShaderStage : uint8_t { Vertex, Fragment };

/// A translator's own form of a module (parsed and checked once, when the
/// module is created), kept by the module and handed back on every call.
using ParsedShader = std::shared_ptr<const void>;

/// What a translator is asked for: one entry point of a WGSL module, for one
/// pipeline.
struct ShaderTranslationRequest {
  const std::string* wgsl = nullptr;  ///< the module's source text
  const ParsedShader* parsed = nullptr;
  const std::string* label = nullptr;
  ShaderStage stage = ShaderStage::Vertex;
  std::string entry_point;
  const BindingMap* bindings = nullptr;
  const std::vector<OverrideConstant>* constants = nullptr;
};

/// Parses and validates a module's text; the message of a failure becomes a
/// validation error of the device and the module is invalid.
using ShaderParser = vexmora_core::Result<ParsedShader> (*)(const std::string& wgsl);
/// The (texture, sampler) pairs used by an entry point: the translator's
/// reflection, asked before the binding map is built.
using ShaderPairReflector = vexmora_core::Result<std::vector<TextureSamplerPair>> (*)(
    const ParsedShader& parsed, ShaderStage stage, const std::string& entry_point);
/// Emits GLSL 4.50 source for one entry point (the GLSL `main`).
using ShaderEmitter = vexmora_core::Result<std::string> (*)(const ShaderTranslationRequest& request);

struct ShaderTranslator {
  ShaderParser parse = nullptr;
  ShaderPairReflector reflect_pairs = nullptr;
  ShaderEmitter emit_glsl = nullptr;
};

/// Installs the process-wide WGSL translator used by the GL back end. Until
/// one is installed, WGSL modules fail at pipeline creation with a validation
/// error. Returns the previous translator.
ShaderTranslator set_shader_translator(ShaderTranslator translator);
ShaderTranslator shader_translator();

/// Installs the translator of a library linked into the program, once per
/// process and only when none is installed yet. Every `Instance` calls it, so
/// linking the translator library (vx-wgsl-gpu) is all a program needs for
/// WGSL modules to work; a hand call to `set_shader_translator` still wins.
void install_linked_translator();

}  // namespace vx_gpu

/// Defined by a translator library that wants to be installed on its own
/// (vx-wgsl-gpu defines it and forces it into any program linking it); weak,
/// so the GPU layer links and runs without one.
extern "C" void vx_gpu_install_linked_translator() __attribute__((weak));
