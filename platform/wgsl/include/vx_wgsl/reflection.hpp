// What the GPU layer needs to know about a validated module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vx_gpu/binding_map.hpp"
#include "vx_wgsl/ast.hpp"

namespace vx_wgsl {

enum class BindingKind : uint8_t {
  UniformBuffer,
  ReadOnlyStorageBuffer,
  StorageBuffer,
  Texture,
  StorageTexture,
  Sampler,
  ComparisonSampler,
};

// How a shader reads a texture's texels.
enum class TextureSampleType : uint8_t { Float, UnfilterableFloat, Depth, Sint, Uint };

// Stage visibility bits.
enum : uint8_t { kVisibleVertex = 1, kVisibleFragment = 2, kVisibleCompute = 4 };

struct BindingInfo {
  uint32_t group = 0;
  uint32_t binding = 0;
  std::string name;
  BindingKind kind = BindingKind::UniformBuffer;
  const Type* type = nullptr;
  uint64_t min_binding_size = 0;  // buffers: size of the type (runtime arrays count one element)
  TextureSampleType sample_type = TextureSampleType::Float;  // textures
  TextureDim dim = TextureDim::D2;                           // textures
  bool multisampled = false;
  uint8_t visibility = 0;  // stages whose entry points reach the binding
};

struct BindGroupInfo {
  uint32_t group = 0;
  std::vector<BindingInfo> bindings;  // ascending binding numbers
};

struct StageIo {
  std::string name;  // parameter or member name
  uint32_t location = 0;
  const Type* type = nullptr;
  Interpolation interpolation = Interpolation::Default;
  Sampling sampling = Sampling::Default;
};

struct EntryPointInfo {
  std::string name;
  Stage stage = Stage::None;
  std::vector<StageIo> inputs;   // located inputs (vertex attributes for a vertex stage)
  std::vector<StageIo> outputs;  // located outputs (colour targets for a fragment stage)
  std::vector<BuiltinValue> builtin_inputs;
  std::vector<BuiltinValue> builtin_outputs;
  bool writes_depth = false;
  uint32_t workgroup_size[3] = {1, 1, 1};
  // What the entry point reaches, directly or through the functions it calls.
  std::vector<vx_gpu::BindingSlot> bindings;         // every binding, ascending
  std::vector<vx_gpu::BindingSlot> uniform_buffers;  // ascending
  std::vector<vx_gpu::BindingSlot> storage_buffers;  // ascending
  // The (texture, sampler) pairs it samples with, sorted; a texture read
  // without a sampler (textureLoad, textureDimensions, ...) pairs with none.
  // Each pair is one combined sampler in GLSL.
  std::vector<vx_gpu::TextureSamplerPair> texture_pairs;
  std::vector<std::string> overrides;  // overrides reached
  const FunctionDecl* function = nullptr;
};

struct OverrideInfo {
  std::string name;
  std::optional<uint32_t> id;
  const Type* type = nullptr;
  std::optional<double> default_value;  // when the default is a constant expression
  const VarDecl* decl = nullptr;
};

struct Reflection {
  std::vector<BindGroupInfo> groups;  // ascending group numbers
  std::vector<EntryPointInfo> entry_points;
  std::vector<OverrideInfo> overrides;

  const EntryPointInfo* entry_point(std::string_view name) const;
  const BindingInfo* binding(uint32_t group, uint32_t binding) const;
};

const char* binding_kind_name(BindingKind k);
const char* sample_type_name(TextureSampleType t);
const char* texture_dim_name(TextureDim d);

// A readable listing of the reflection, one item per line.
std::string describe(const Reflection& r);

}  // namespace vx_wgsl
