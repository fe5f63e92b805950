#pragma once
// Material components of a node. Their settings are filled in by the
// material subsystem; the store only needs their names.
#include <string_view>

#include "vexmora_core/component.hpp"

namespace vexmora_core::material {

/// The node's material.
struct Material {
  static constexpr std::string_view component_type_name = "vexmora_core::material::Material";
  bool operator==(const Material&) const = default;
};

/// The materials of the parts of a model node.
struct ObjectMaterials {
  static constexpr std::string_view component_type_name = "vexmora_core::material::ObjectMaterials";
  bool operator==(const ObjectMaterials&) const = default;
};

/// The node's tint colours.
struct Tint {
  static constexpr std::string_view component_type_name = "vexmora_core::material::Tint";
  /// Red, green, blue, alpha.
  float color[4] = {1, 1, 1, 1};
  float rim[4] = {0, 0, 0, 0};
  float ambient = 1.0f;
  bool operator==(const Tint&) const = default;
};

}  // namespace vexmora_core::material
