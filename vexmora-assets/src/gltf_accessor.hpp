#pragma once
// Reading glTF accessors out of the loaded buffers, bounds-checked: strides,
// sparse parts and normalised integers resolved. A reader answers nothing
// when the accessor is unreadable or of a component type the attribute does
// not allow.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vexmora_assets/gltf_document.hpp"
#include "vexmora_assets/gltf_import.hpp"
#include "vexmora_core/memory_budget.hpp"

namespace vexmora_assets::detail {

struct AccessorSource {
  const tinygltf::Model& document;
  std::span<const BufferBytes> buffers;
};

/// POSITION and NORMAL: three floats per element.
std::optional<std::vector<std::array<float, 3>>> read_vec3(const AccessorSource& src, int accessor);
/// TEXCOORD_n: two floats; unsigned bytes and shorts scaled to 0..1.
std::optional<std::vector<std::array<float, 2>>> read_uv(const AccessorSource& src, int accessor);
/// COLOR_n: four bytes; three-component colours get alpha 255.
std::optional<std::vector<std::array<std::uint8_t, 4>>> read_color(const AccessorSource& src, int accessor);
/// Indices of unsigned bytes, shorts or ints.
std::optional<std::vector<std::uint32_t>> read_indices(const AccessorSource& src, int accessor);

/// MAT4 of floats: 16 per element, column-major.
std::optional<std::vector<std::array<float, 16>>> read_mat4(const AccessorSource& src, int accessor);
/// JOINTS_n: unsigned bytes or shorts, widened.
std::optional<std::vector<std::array<std::uint16_t, 4>>> read_joints(const AccessorSource& src, int accessor);
/// WEIGHTS_n: floats, or unsigned bytes and shorts scaled to 0..1.
std::optional<std::vector<std::array<float, 4>>> read_weights(const AccessorSource& src, int accessor);
/// A SCALAR float accessor (key times).
std::optional<std::vector<float>> read_floats(const AccessorSource& src, int accessor);
/// Key values: floats as stored, normalised integers (signed ones clamped to
/// at least -1).
std::optional<std::vector<std::array<float, 3>>> read_key_vec3(const AccessorSource& src, int accessor);
std::optional<std::vector<std::array<float, 4>>> read_key_vec4(const AccessorSource& src, int accessor);

/// The vertex streams of one triangle primitive. Missing indices count
/// 0..n-1; NORMAL or TEXCOORD_0 shorter than POSITION counts as absent, and
/// absent normals are smoothed from the triangles.
struct PrimitiveStreams {
  std::vector<std::array<float, 3>> positions;
  std::vector<std::uint32_t> indices;
  std::vector<std::array<float, 3>> normals;
  std::optional<std::vector<std::array<float, 2>>> uvs;
  std::optional<std::vector<std::array<std::uint8_t, 4>>> colors;
};

/// Nothing when the primitive is not triangles or has no readable positions.
std::optional<PrimitiveStreams> read_primitive_streams(const AccessorSource& src, const tinygltf::Primitive& prim);

/// What one import's meshes, skins and clips may take once made. A glTF
/// mesh is made anew for every node that uses it and a primitive for every
/// time its mesh lists it, so a small file can ask for far more than its
/// accessors hold; each use is weighed from its accessors' counts before it
/// is read, and the import is refused at the first past the bound.
class OutputBudget {
 public:
  OutputBudget() = default;
  /// With `shared`, every take is also weighed against what the game's
  /// loaded models hold, and the hold grows with it.
  explicit OutputBudget(std::shared_ptr<vexmora_core::MemoryBudget> shared)
      : shared_(shared ? std::make_shared<vexmora_core::BudgetHold>(std::move(shared), 0) : nullptr) {}
  /// Takes `bytes`; false, with nothing taken, past what is left.
  bool take(std::uint64_t bytes) {
    if (bytes > left_) {
      exceeded_ = true;
      return false;
    }
    if (shared_ && !shared_->grow(bytes)) {
      exceeded_ = shared_full_ = true;
      return false;
    }
    left_ -= bytes;
    return true;
  }
  bool exceeded() const { return exceeded_; }
  /// The refusal, naming where the bound was passed ("node 12").
  std::string refusal(const std::string& at) const;
  /// What the shared budget holds for this import (null without one).
  std::shared_ptr<vexmora_core::BudgetHold> hold() const { return shared_; }

 private:
  std::uint64_t left_ = kMaxModelDecodedBytes;
  bool exceeded_ = false;
  bool shared_full_ = false;
  std::shared_ptr<vexmora_core::BudgetHold> shared_;
};

/// The elements `accessor` claims; 0 when it is out of range.
std::uint64_t accessor_count(const tinygltf::Model& document, int accessor);

/// What a triangle primitive takes once merged into a mesh, from its
/// accessors' counts: 32 bytes a vertex, 4 an index, 4 a colour and, when
/// `skinned`, 24 more a vertex. Nothing for a primitive that is not
/// triangles.
std::uint64_t primitive_output_bytes(const tinygltf::Model& document, const tinygltf::Primitive& prim, bool skinned);

/// Room for `extra` more elements. A mesh gathering many primitives grows
/// geometrically, not by one exact reallocation (and copy) per primitive.
template <class T>
void make_room(std::vector<T>& list, std::size_t extra) {
  const std::size_t need = list.size() + extra;
  if (need > list.capacity()) list.reserve(list.empty() ? need : std::max(need, list.capacity() * 2));
}

/// `more` after `list`; taken over whole when `list` is empty.
template <class T>
void append(std::vector<T>& list, std::vector<T>&& more) {
  if (list.empty()) {
    list = std::move(more);
    return;
  }
  make_room(list, more.size());
  list.insert(list.end(), more.begin(), more.end());
}

/// The table key of primitives whose material index names no material.
inline constexpr std::size_t kNoMaterial = std::numeric_limits<std::size_t>::max();

/// How a mesh of one material looks: its name ("Material N", counted from 1,
/// when the material has none; "Material 0" without a material), the base
/// colour factor and the base colour image.
struct MaterialLook {
  std::string name;
  std::array<float, 3> base_color{1.0f, 1.0f, 1.0f};
  std::optional<std::uint32_t> base_color_image;
};

/// `material` may be out of range or negative: that is "no material".
MaterialLook material_look(const tinygltf::Model& document, int material);

}  // namespace vexmora_assets::detail
