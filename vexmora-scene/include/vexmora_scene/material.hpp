#pragma once
// The material document (`MaterialDoc`): one file per material in a
// project's `materials` folder, and the value of a node's `material` and
// `object_materials`. Every field has a value when absent, so `()` is the
// default material. Reading stores every value as written; the runtime
// material built by `material_from_doc` applies the working ranges.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vexmora_core/material.hpp"
#include "vexmora_core/result.hpp"
#include "vexmora_scene/keys.hpp"
#include "vx_ron/ron.hpp"

namespace vexmora_scene {

namespace ron = vx_ron;

enum class ShadingDoc : std::uint8_t { Classic = 0, Physical = 1 };
constexpr auto ron_enum(ron::Tag<ShadingDoc>) { return ron::enumeration("ShadingDoc", "Classic", "Physical"); }

/// UV tiling: `count` repeats per axis, `offset` added after repeating and
/// turning, `rotation` in degrees. Every field is required.
struct UvTilingDoc {
  std::array<float, 2> count{};
  std::array<float, 2> offset{};
  float rotation = 0.0f;
  bool operator==(const UvTilingDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<UvTilingDoc>) {
  using R = UvTilingDoc;
  return ron::record<R>("Uv", ron::field<&R::count>("count", ron::required),
                        ron::field<&R::offset>("offset", ron::required),
                        ron::field<&R::rotation>("rotation", ron::required));
}

/// Triplanar projection: `scale` world units per repeat, `blend` sharpness.
/// Every field is required.
struct TriplanarTilingDoc {
  float scale = 0.0f;
  float blend = 0.0f;
  bool operator==(const TriplanarTilingDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<TriplanarTilingDoc>) {
  using R = TriplanarTilingDoc;
  return ron::record<R>("Triplanar", ron::field<&R::scale>("scale", ron::required),
                        ron::field<&R::blend>("blend", ron::required));
}

/// How a texture is laid over the surface: variant 0 `Uv`, 1 `Triplanar`.
struct TilingDoc : std::variant<UvTilingDoc, TriplanarTilingDoc> {
  using variant::variant;
  bool operator==(const TilingDoc& o) const {
    return static_cast<const variant&>(*this) == static_cast<const variant&>(o);
  }
};
constexpr auto ron_variant(ron::Tag<TilingDoc>) {
  return ron::variant("TilingDoc", ron::fields("Uv"), ron::fields("Triplanar"));
}

/// Per-material retro-look settings; only the members that differ from
/// zero or false are written.
struct RetroDoc {
  float jitter = 0.0f;
  bool affine_uv = false;
  bool vertex_lit = false;
  bool dither_alpha = false;
  bool exempt = false;
  bool operator==(const RetroDoc&) const = default;
};
constexpr auto ron_record(ron::Tag<RetroDoc>) {
  using R = RetroDoc;
  return ron::record<R>(
      "RetroDoc", keys::kRetroDoc, ron::field<&R::jitter>(ron::omit_default),
      ron::field<&R::affine_uv>(ron::omit_default), ron::field<&R::vertex_lit>(ron::omit_default),
      ron::field<&R::dither_alpha>(ron::omit_default), ron::field<&R::exempt>(ron::omit_default));
}

struct MaterialDoc {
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
  std::optional<TilingDoc> tiling;
  std::map<std::string, TilingDoc> shader_tiling;
  std::uint32_t sheet_cols = 0;
  std::uint32_t sheet_rows = 0;
  std::uint32_t cell = 0;
  std::optional<std::string> normal_map;
  float normal_strength = 1.0f;
  std::optional<std::string> roughness_map;
  float roughness = vexmora_core::material::Material::kDefaultRoughness;
  std::optional<std::string> metallic_map;
  float metallic = 0.0f;
  std::optional<std::string> ao_map;
  float occlusion_strength = 1.0f;
  float reflectivity = 1.0f;
  float transmission = 0.0f;
  float ior = 1.5f;
  float thickness = 0.5f;
  ShadingDoc shading = ShadingDoc::Classic;
  RetroDoc retro;
  std::optional<std::string> source;
  bool operator==(const MaterialDoc&) const = default;
};

namespace material_detail {
// `ior` and `thickness` are left out while within one 32-bit float epsilon of
// their defaults (a NaN is always written).
inline constexpr float tolerance = 1.1920929e-7f;
constexpr bool far_from(float v, float d) { return !((v > d ? v - d : d - v) < tolerance); }
inline bool ior_written(const float& v) { return far_from(v, 1.5f); }
inline bool thickness_written(const float& v) { return far_from(v, 0.5f); }
}  // namespace material_detail

constexpr auto ron_record(ron::Tag<MaterialDoc>) {
  using R = MaterialDoc;
  constexpr auto kOmit = ron::omit_default;
  return ron::record<R>(
      "MaterialDoc", keys::kMaterialDoc, ron::field<&R::color>(), ron::field<&R::texture>(kOmit),
      ron::field<&R::emissive>(), ron::field<&R::emissive_strength>(), ron::field<&R::specular>(),
      ron::field<&R::shininess>(), ron::field<&R::specular_strength>(), ron::field<&R::rim>(),
      ron::field<&R::rim_strength>(), ron::field<&R::unlit>(), ron::field<&R::fog>(kOmit),
      ron::field<&R::ambient>(), ron::field<&R::alpha>(), ron::field<&R::shader>(kOmit),
      ron::field<&R::shader_params>(kOmit), ron::field<&R::shader_textures>(kOmit),
      ron::field<&R::tiling>(kOmit), ron::field<&R::shader_tiling>(kOmit), ron::field<&R::sheet_cols>(kOmit),
      ron::field<&R::sheet_rows>(kOmit), ron::field<&R::cell>(kOmit), ron::field<&R::normal_map>(kOmit),
      ron::field<&R::normal_strength>(kOmit), ron::field<&R::roughness_map>(kOmit),
      ron::field<&R::roughness>(kOmit), ron::field<&R::metallic_map>(kOmit), ron::field<&R::metallic>(kOmit),
      ron::field<&R::ao_map>(kOmit), ron::field<&R::occlusion_strength>(kOmit),
      ron::field<&R::reflectivity>(kOmit), ron::field<&R::transmission>(kOmit),
      ron::field_if<&R::ior, &material_detail::ior_written>(),
      ron::field_if<&R::thickness, &material_detail::thickness_written>(), ron::field<&R::shading>(kOmit),
      ron::field<&R::retro>(kOmit), ron::field<&R::source>(kOmit));
}

/// Reads a whole material document: the record and nothing but whitespace
/// and comments after it.
ron::Result<MaterialDoc> read_material_text(std::string_view text);
/// The text of a material file: the pretty layout, fields left out as their
/// leave-out rules say, no line break after the final ")".
std::string write_material_text(const MaterialDoc& doc);

/// A material file of a folder that could not be read: its file name and why.
struct MaterialFileError {
  std::string file;
  /// The reading error's line and column, both 0 when the file could not be
  /// read at all or is not UTF-8.
  ron::Position position;
  std::string message;
  /// "<file>:<line>:<column>: <message>", or "<file>: <message>".
  std::string to_string() const;
};

/// The materials of one folder, by name in byte order, and the files left out.
struct MaterialFolder {
  std::vector<std::pair<std::string, MaterialDoc>> materials;
  std::vector<MaterialFileError> errors;
};

/// Reads every file of `folder` whose extension is exactly `ron` (not
/// recursing): the material's name is the file name without that extension.
/// A file that cannot be read, is not UTF-8 or does not read as one material
/// is left out of `materials` and listed in `errors`; a missing folder gives
/// an empty result. Never fails.
MaterialFolder read_material_doc(const std::filesystem::path& folder);

/// Writes `doc` to `<folder>/<name>.ron`, creating the folder when missing.
/// The text goes to a file beside it first and then replaces the old file in
/// one rename, so a crash never leaves a half-written material. A name that
/// is not a plain file name (empty, "." or "..", or holding a path separator)
/// is refused.
vexmora_core::Status write_material_doc(const std::filesystem::path& folder, std::string_view name,
                                        const MaterialDoc& doc);

/// The default material document: every field at its value when absent.
MaterialDoc default_material();

/// The runtime material of a document: every value copied, with
/// `transmission` clamped to 0..1, `ior` to 1..3 and `thickness` to 0..100
/// (a NaN passes through).
vexmora_core::material::Material material_from_doc(const MaterialDoc& doc);
/// The document of a runtime material: every value copied unchanged (the
/// texts and tables taken over from a material given up).
MaterialDoc material_to_doc(const vexmora_core::material::Material& material);
MaterialDoc material_to_doc(vexmora_core::material::Material&& material);

}  // namespace vexmora_scene

// Each record above is read and written by one copy of its reader and
// writer, built in material.cpp.
VX_RON_EXTERN_RECORD(vexmora_scene::UvTilingDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::TriplanarTilingDoc);
VX_RON_EXTERN_VARIANT(vexmora_scene::TilingDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::RetroDoc);
VX_RON_EXTERN_RECORD(vexmora_scene::MaterialDoc);
