#pragma once
// How WebGPU-style bindings land on GL binding points, per pipeline: the one
// binding vocabulary of the GPU layer and of the shader translator above it.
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
    bool operator==(const BufferPoint&) const = default;
  };
  struct TextureUnit {
    TextureSamplerPair pair;
    uint32_t unit = 0;
    bool operator==(const TextureUnit&) const = default;
  };
  std::vector<BufferPoint> uniform_buffers;
  std::vector<BufferPoint> storage_buffers;
  std::vector<TextureUnit> texture_units;
  bool operator==(const BindingMap&) const = default;

  std::optional<uint32_t> uniform_index(BindingSlot s) const;
  std::optional<uint32_t> storage_index(BindingSlot s) const;
  std::optional<uint32_t> texture_unit(const TextureSamplerPair& p) const;
};

/// The numbering rule on its own: uniform buffers and storage buffers each
/// numbered 0, 1, 2, ... in (group, binding) order, then the (texture,
/// sampler) pairs sorted and numbered in order. Duplicates collapse. Every
/// pipeline's map is made by it, and so is any map a translator's tools make
/// without a pipeline (the GLSL emitter's tests, its command-line harness).
BindingMap number_bindings(std::vector<BindingSlot> uniform_buffers, std::vector<BindingSlot> storage_buffers,
                           std::vector<TextureSamplerPair> pairs);

class BindGroupLayout;

/// Builds the map of a pipeline from its group layouts (index = group) and the
/// (texture, sampler) pairs its shaders use, by `number_bindings` over every
/// buffer entry of the layouts. Fails when a pair names a binding that is not
/// a texture (or not a sampler) in the layouts, or when more than
/// `max_texture_units` units would be needed.
vexmora_core::Result<BindingMap> build_binding_map(const std::vector<BindGroupLayout>& groups,
                                                   std::vector<TextureSamplerPair> pairs,
                                                   uint32_t max_texture_units = 32);

}  // namespace vx_gpu
