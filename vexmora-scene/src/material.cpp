#include "vexmora_scene/material.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "vector_arrays.hpp"
#include "vexmora_core/path.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_core/door.hpp"

namespace vexmora_scene {
namespace {

namespace fs = std::filesystem;
using vexmora_core::material::Material;

// File names are bytes; a name that is not UTF-8 keeps its readable parts and
// gets U+FFFD for each byte that is not.
std::string lossy_utf8(std::string_view bytes) {
  namespace text = vexmora_core::text;
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const text::DecodedChar c = text::decode_utf8(bytes, i);
    if (c.valid) {
      out.append(bytes.substr(i, c.length));
      i += c.length;
    } else {
      text::append_utf8(out, text::kReplacementCharacter);
      ++i;
    }
  }
  return out;
}

float clamp_keep_nan(float v, float lo, float hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

vexmora_core::material::Tiling tiling_from_doc(const TilingDoc& t) {
  if (const auto* uv = std::get_if<UvTilingDoc>(&t))
    return vexmora_core::material::UvTiling{to_vec(uv->count), to_vec(uv->offset), uv->rotation};
  const auto& tri = std::get<TriplanarTilingDoc>(t);
  return vexmora_core::material::TriplanarTiling{tri.scale, tri.blend};
}

TilingDoc tiling_to_doc(const vexmora_core::material::Tiling& t) {
  if (const auto* uv = std::get_if<vexmora_core::material::UvTiling>(&t))
    return UvTilingDoc{to_array(uv->count), to_array(uv->offset), uv->rotation};
  const auto& tri = std::get<vexmora_core::material::TriplanarTiling>(t);
  return TriplanarTilingDoc{tri.scale, tri.blend};
}

// A material name becomes one file name in the folder, never a path.
bool plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

vexmora_core::Status write_replacing(const fs::path& target, std::string_view text) {
  // Through the file door: beside the target under a name of its own that
  // the folder reader never picks up, on disk before it is renamed over it.
  if (auto wrote = vexmora_core::door::write_file(target, text, false); !wrote)
    return vexmora_core::fail("could not write " + target.string() + ": " + wrote.error().message);
  return {};
}

}  // namespace

ron::Result<MaterialDoc> read_material_text(std::string_view text) { return ron::from_str<MaterialDoc>(text); }

std::string write_material_text(const MaterialDoc& doc) { return ron::to_string(doc); }

std::string MaterialFileError::to_string() const {
  if (position.line == 0 && position.column == 0) return file + ": " + message;
  return file + ":" + std::to_string(position.line) + ":" + std::to_string(position.column) + ": " + message;
}

MaterialFolder read_material_doc(const fs::path& folder) {
  MaterialFolder out;
  // A material that is a link out of the folder is not listed.
  vexmora_core::door::TreeWalk walk(folder);
  auto listed = walk.enter(folder);
  if (!listed) return out;  // a project without materials has no folder
  for (const vexmora_core::door::Entry& entry : *listed) {
    const fs::path path = folder / entry.name;
    // ".ron" alone is a hidden name without extension, and the comparison
    // keeps case: "Wood.RON" is no material file.
    if (path.extension() != ".ron") continue;
    if (entry.kind == vexmora_core::door::Kind::Folder) continue;
    std::string file = lossy_utf8(entry.name);
    // A pipe or a device in a material's place is never opened: reading one
    // could block or never end.
    if (entry.kind != vexmora_core::door::Kind::File) {
      out.errors.push_back({file, {}, "the file could not be read: it is not a regular file"});
      continue;
    }
    std::string name = lossy_utf8(path.stem().native());
    vexmora_core::text::TextFileFailure failure;
    auto text = vexmora_core::text::read_text_file(path, &failure);
    if (!text) {
      if (failure.kind == vexmora_core::text::TextFileFailure::Kind::NotUtf8)
        out.errors.push_back({file, {}, "the file is not UTF-8 text"});
      else
        out.errors.push_back(
            {file, {}, std::string("the file could not be read: ") + std::strerror(failure.os_error)});
      continue;
    }
    auto doc = read_material_text(*text);
    if (!doc) {
      out.errors.push_back({file, doc.error().position, doc.error().message});
      continue;
    }
    out.materials.emplace_back(std::move(name), std::move(*doc));
  }
  std::stable_sort(out.materials.begin(), out.materials.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(out.errors.begin(), out.errors.end(),
            [](const MaterialFileError& a, const MaterialFileError& b) { return a.file < b.file; });
  return out;
}

vexmora_core::Status write_material_doc(const fs::path& folder, std::string_view name, const MaterialDoc& doc) {
  if (!plain_file_name(name))
    return vexmora_core::fail("the material name \"" + std::string(name) +
                              "\" is not a file name — material names may not be empty, \".\" or \"..\", "
                              "nor hold a slash or backslash");
  (void)vexmora_core::door::make_folders(folder);  // a failure shows in the write below
  fs::path target = folder / fs::path(std::string(name) + ".ron");
  return write_replacing(target, write_material_text(doc));
}

MaterialDoc default_material() { return material_to_doc(Material{}); }

Material material_from_doc(const MaterialDoc& d) {
  Material m;
  m.color = d.color;
  m.texture = d.texture;
  m.emissive = d.emissive;
  m.emissive_strength = d.emissive_strength;
  m.specular = d.specular;
  m.shininess = d.shininess;
  m.specular_strength = d.specular_strength;
  m.rim = d.rim;
  m.rim_strength = d.rim_strength;
  m.unlit = d.unlit;
  m.fog = d.fog;
  m.ambient = d.ambient;
  m.alpha = d.alpha;
  m.shader = d.shader;
  m.shader_params = d.shader_params;
  m.shader_textures = d.shader_textures;
  if (d.tiling) m.tiling = tiling_from_doc(*d.tiling);
  for (const auto& [k, t] : d.shader_tiling) m.shader_tiling.emplace_hint(m.shader_tiling.end(), k, tiling_from_doc(t));
  m.sheet_cols = d.sheet_cols;
  m.sheet_rows = d.sheet_rows;
  m.cell = d.cell;
  m.normal_map = d.normal_map;
  m.normal_strength = d.normal_strength;
  m.roughness_map = d.roughness_map;
  m.roughness = d.roughness;
  m.metallic_map = d.metallic_map;
  m.metallic = d.metallic;
  m.ao_map = d.ao_map;
  m.occlusion_strength = d.occlusion_strength;
  m.reflectivity = d.reflectivity;
  m.transmission = clamp_keep_nan(d.transmission, 0.0f, 1.0f);
  m.ior = clamp_keep_nan(d.ior, 1.0f, 3.0f);
  m.thickness = clamp_keep_nan(d.thickness, 0.0f, 100.0f);
  m.shading = d.shading == ShadingDoc::Physical ? vexmora_core::material::Shading::Physical
                                                : vexmora_core::material::Shading::Classic;
  m.retro = {d.retro.jitter, d.retro.affine_uv, d.retro.vertex_lit, d.retro.dither_alpha, d.retro.exempt};
  m.source = d.source;
  return m;
}

namespace {
// Either form of material_to_doc: `M` is a const or a plain rvalue
// reference, so each text and table is copied or moved accordingly.
template <class M>
MaterialDoc material_doc_of(M&& m) {
  MaterialDoc d;
  d.color = m.color;
  d.texture = std::forward<M>(m).texture;
  d.emissive = m.emissive;
  d.emissive_strength = m.emissive_strength;
  d.specular = m.specular;
  d.shininess = m.shininess;
  d.specular_strength = m.specular_strength;
  d.rim = m.rim;
  d.rim_strength = m.rim_strength;
  d.unlit = m.unlit;
  d.fog = m.fog;
  d.ambient = m.ambient;
  d.alpha = m.alpha;
  d.shader = std::forward<M>(m).shader;
  d.shader_params = std::forward<M>(m).shader_params;
  d.shader_textures = std::forward<M>(m).shader_textures;
  if (m.tiling) d.tiling = tiling_to_doc(*m.tiling);
  for (const auto& [k, t] : m.shader_tiling) d.shader_tiling.emplace_hint(d.shader_tiling.end(), k, tiling_to_doc(t));
  d.sheet_cols = m.sheet_cols;
  d.sheet_rows = m.sheet_rows;
  d.cell = m.cell;
  d.normal_map = std::forward<M>(m).normal_map;
  d.normal_strength = m.normal_strength;
  d.roughness_map = std::forward<M>(m).roughness_map;
  d.roughness = m.roughness;
  d.metallic_map = std::forward<M>(m).metallic_map;
  d.metallic = m.metallic;
  d.ao_map = std::forward<M>(m).ao_map;
  d.occlusion_strength = m.occlusion_strength;
  d.reflectivity = m.reflectivity;
  d.transmission = m.transmission;
  d.ior = m.ior;
  d.thickness = m.thickness;
  d.shading = m.shading == vexmora_core::material::Shading::Physical ? ShadingDoc::Physical : ShadingDoc::Classic;
  d.retro = {m.retro.jitter, m.retro.affine_uv, m.retro.vertex_lit, m.retro.dither_alpha, m.retro.exempt};
  d.source = std::forward<M>(m).source;
  return d;
}
}  // namespace

MaterialDoc material_to_doc(const Material& m) { return material_doc_of(m); }
MaterialDoc material_to_doc(Material&& m) { return material_doc_of(std::move(m)); }

}  // namespace vexmora_scene

// The one copy of the readers and writers of the records declared in material.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_scene::UvTilingDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::TriplanarTilingDoc);
VX_RON_INSTANTIATE_VARIANT(vexmora_scene::TilingDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::RetroDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::MaterialDoc);
