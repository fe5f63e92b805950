#pragma once
// Material components of a node: the runtime material, the per-part materials
// of a model node and the node's tint colours. The runtime material holds the
// same values as a material document, field for field; its default value is
// the default material (white, shininess 16, roughness 0.5, ior 1.5, fog on).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vexmora_core/component.hpp"
#include "vexmora_core/math.hpp"

namespace vexmora_core::material {

/// The lighting model of a material.
enum class Shading : std::uint8_t { Classic = 0, Physical = 1 };

/// Texture laid through the mesh's UV coordinates: repeated `count` times per
/// axis about the centre of the UV range, turned by `rotation` degrees, then
/// shifted by `offset`.
struct UvTiling {
  math::Vec2 count{};
  math::Vec2 offset{};
  float rotation = 0.0f;
  bool operator==(const UvTiling&) const = default;
};

/// Texture projected along the object's three axes: `scale` world units per
/// repeat, `blend` the sharpness of the blend between the projections.
struct TriplanarTiling {
  float scale = 0.0f;
  float blend = 0.0f;
  bool operator==(const TriplanarTiling&) const = default;
};

/// How a texture is laid over the surface; the alternative index is the
/// tiling mode (0 UV, 1 triplanar).
using Tiling = std::variant<UvTiling, TriplanarTiling>;

/// Per-material retro-look settings, combined with the project's unless
/// `exempt` is set.
struct Retro {
  float jitter = 0.0f;
  bool affine_uv = false;
  bool vertex_lit = false;
  bool dither_alpha = false;
  bool exempt = false;
  bool operator==(const Retro&) const = default;
};

/// The node's material. Colours are red, green, blue; texture and map fields
/// are asset references.
struct Material {
  static constexpr std::string_view component_type_name = "vexmora_core::material::Material";
  /// The roughness of a material that names none.
  static constexpr float kDefaultRoughness = 0.5f;

  std::array<float, 3> color{1.0f, 1.0f, 1.0f};
  std::optional<std::string> texture;
  std::array<float, 3> emissive{0.0f, 0.0f, 0.0f};
  float emissive_strength = 0.0f;
  std::array<float, 3> specular{1.0f, 1.0f, 1.0f};
  float shininess = 16.0f;
  float specular_strength = 0.0f;
  std::array<float, 3> rim{0.0f, 0.0f, 0.0f};
  float rim_strength = 0.0f;
  bool unlit = false;
  bool fog = true;
  float ambient = 1.0f;
  float alpha = 1.0f;
  std::optional<std::string> shader;
  std::map<std::string, std::array<float, 4>> shader_params;
  std::map<std::string, std::string> shader_textures;
  std::optional<Tiling> tiling;
  std::map<std::string, Tiling> shader_tiling;
  std::uint32_t sheet_cols = 0;
  std::uint32_t sheet_rows = 0;
  std::uint32_t cell = 0;
  std::optional<std::string> normal_map;
  float normal_strength = 1.0f;
  std::optional<std::string> roughness_map;
  float roughness = kDefaultRoughness;
  std::optional<std::string> metallic_map;
  float metallic = 0.0f;
  std::optional<std::string> ao_map;
  float occlusion_strength = 1.0f;
  float reflectivity = 1.0f;
  float transmission = 0.0f;
  float ior = 1.5f;
  float thickness = 0.5f;
  Shading shading = Shading::Classic;
  Retro retro;
  /// Where the material came from ("materials/<name>.ron" for a library
  /// material); carried unchanged.
  std::optional<std::string> source;

  bool operator==(const Material&) const = default;
};

/// The materials of the parts of a model node, by object or model-material
/// name in byte order of the names.
struct ObjectMaterials {
  static constexpr std::string_view component_type_name = "vexmora_core::material::ObjectMaterials";
  std::map<std::string, Material> parts;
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
