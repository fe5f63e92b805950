/*
 * Restores the texture paint saved with a scene. Records are parsed with their images still
 * encoded, then matched to nodes by paint id; a match gets an atlas texture and an unwrapped mesh
 * per part, and the decoded image is written over the blank texels. Entries that no longer fit are
 * removed again, and their records can be kept aside in the shared PaintTables. The final step
 * runs vertex and texture adoption together and then drops the mesh cache both of them use.
 */
#include "world/paint_tex_io.hpp"

#include <charconv>
#include <set>
#include <string>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "vexmora_assets/gltf_import.hpp"
#include "vexmora_core/log.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_render/raster.hpp"
#include "world/paint_io.hpp"

namespace vexmora_editor::world {

namespace vr = vexmora_render;

// Reads the whole table first, then the image bytes in the same order. Images stay encoded here,
// so a damaged one shows up only at adoption. The result is sorted by id, and if an id occurs
// twice the later record wins.
std::optional<std::map<std::uint32_t, SavedTexturePaint>> parse_texture_paint(std::span<const std::uint8_t> bytes) {
  auto opened = open_paint_file(bytes, "VXTP", 2);
  if (!opened) return std::nullopt;
  auto& [count, in] = *opened;
  std::vector<SavedTexturePaint> records;
  std::vector<std::vector<std::uint32_t>> lengths;
  for (std::uint32_t r = 0; r < count; ++r) {
    SavedTexturePaint record;
    std::uint32_t parts = 0;
    if (!in.u32(record.id) || !in.u32(parts)) return std::nullopt;
    // A part's row takes 16 bytes: atlas side (4), fingerprint (8) and image length (4). The check
    // bounds the resize below by the bytes left, and the 64-bit product cannot wrap.
    if (std::uint64_t(parts) * 16 > in.remaining()) return std::nullopt;
    record.parts.resize(parts);
    std::vector<std::uint32_t>& len = lengths.emplace_back(parts);
    for (std::uint32_t p = 0; p < parts; ++p)
      if (!in.u32(record.parts[p].size) || !in.u64(record.parts[p].fingerprint) || !in.u32(len[p]))
        return std::nullopt;
    records.push_back(std::move(record));
  }
  std::map<std::uint32_t, SavedTexturePaint> out;
  for (std::size_t r = 0; r < records.size(); ++r) {
    for (std::size_t p = 0; p < records[r].parts.size(); ++p) {
      const auto image = in.take(lengths[r][p]);
      if (!image) return std::nullopt;
      records[r].parts[p].image.assign(image->begin(), image->end());
    }
    out.insert_or_assign(records[r].id, std::move(records[r]));
  }
  return out;
}

// White with alpha 0 in every texel, four bytes each: side 128 gives 65536 bytes. Index 3 is the
// first alpha byte.
std::vector<std::uint8_t> blank_atlas_texels(std::uint32_t side) {
  std::vector<std::uint8_t> texels(std::size_t(side) * side * 4, 255);
  for (std::size_t i = 3; i < texels.size(); i += 4) texels[i] = 0;
  return texels;
}

// Accepts "@map/" followed by a decimal number that fits 32 bits and nothing else: "@map/12"
// passes, while "@map/12a" and "@map/4294967296" do not. One leading plus is removed by hand
// because from_chars does not take it.
bool is_map_paint_key(std::string_view key) {
  if (!key.starts_with("@map/")) return false;
  std::string_view digits = key.substr(5);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  std::uint32_t id = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  return ec == std::errc{} && end == digits.data() + digits.size();
}

namespace {

// One part's blank atlas texture and unwrapped mesh.
TexturePaintPart make_atlas_part(vr::Raster& raster, const vr::Gpu& gpu, PaintAtlas atlas, bool dynamic) {
  TexturePaintPart part;
  part.size = atlas.size;
  part.texels = blank_atlas_texels(atlas.size);
  part.texture = vr::add_texture(raster, gpu, vr::Rgba8Image{atlas.size, atlas.size, part.texels},
                                 vr::FilterMode::Pixelated, vr::WrapMode::Clamp);
  vr::MeshData mesh;
  mesh.vertices = std::move(atlas.vertices);
  mesh.indices = std::move(atlas.indices);
  if (dynamic) {
    // A dynamic slot is sized to this mesh's exact vertex and index counts, then filled.
    part.mesh = vr::alloc_dynamic_slot(raster, gpu, static_cast<std::uint32_t>(mesh.vertices.size()),
                                       static_cast<std::uint32_t>(mesh.indices.size()), false);
    vr::write_dynamic_slot(raster, gpu, part.mesh, mesh);
  } else {
    part.mesh = vr::upload_model_mesh(raster, gpu, mesh, std::nullopt);
  }
  // Can be read only once the mesh exists, as the block belongs to its entry in the raster's mesh
  // list. A mesh id outside that list gives 0, meaning no block.
  part.paint_base = part.mesh < raster.meshes.size() ? raster.meshes[part.mesh].vpaint_base : 0;
  part.triangles = std::move(atlas.triangles);
  part.source_vertex = std::move(atlas.source_vertex);
  return part;
}

}  // namespace

// Clears the earlier entries before reading, so a missing or unreadable file leaves the scene
// without texture paint. Without gpu or raster it returns before touching the tables.
void adopt_tex_paint(app::Editor& e) {
  if (!e.window.gpu || !e.window.raster) {
    vexmora_core::log::error(
        "vexmora_editor::paint_tex_io",
        "adopt_tex_paint called before gpu/raster exist \xE2\x80\x94 saved texture paint NOT loaded");
    return;
  }
  PaintTables& t = paint_tables(e);
  t.texture_paint_entries.clear();
  t.unapplied_texture_paint.clear();

  const auto bytes = read_paint_file(paint_file_path(e, ".tpaint"));
  if (!bytes) return;
  auto records = parse_texture_paint(*bytes);
  if (!records) {
    app::console_log(e.app.console, app::Level::Error,
                     "\xE2\x97\xA8 texture paint file is unreadable (wrong magic/version) \xE2\x80\x94 ignoring");
    return;
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> nodes;
  // An id is carried when a node has it and applied when its record was written in full; the
  // difference decides at the end which records are kept.
  std::set<std::uint32_t> carried, applied;
  if (const auto* column = e.world.entities.column<vexmora_core::matter::TexturePaint>())
    for (const auto& entry : column->dense()) {
      nodes.emplace_back(entry.entity.index, entry.value.id);
      carried.insert(entry.value.id);
    }

  vr::Raster& raster = *e.window.raster;
  const vr::Gpu& gpu = *e.window.gpu;
  for (const auto& [index, id] : nodes) {
    const auto record = records->find(id);
    if (record == records->end()) continue;
    const auto key = ensure_paint_mesh(e, index);
    if (!key) continue;
    const auto cached = t.paint_mesh_cache.find(*key);
    // Nodes that share a paint id share one entry: the first creates it, later ones find it and
    // write the same record again.
    auto entry = t.texture_paint_entries.find(id);
    if (entry == t.texture_paint_entries.end()) {
      if (cached == t.paint_mesh_cache.end()) continue;
      // All layouts are made before any texture or mesh is created, so a part without a layout
      // leaves nothing behind in the renderer.
      std::vector<PaintAtlas> atlases;
      for (std::size_t i = 0; i < cached->second.size(); ++i) {
        auto atlas = build_paint_atlas(t.paint_mesh_cache, *key, i);
        if (!atlas) break;
        atlases.push_back(std::move(*atlas));
      }
      // Fewer atlases than parts means a layout failed. The id stays out of applied.
      if (atlases.size() != cached->second.size()) continue;
      TexturePaintEntry made;
      const bool dynamic = is_map_paint_key(*key);
      for (PaintAtlas& atlas : atlases) made.parts.push_back(make_atlas_part(raster, gpu, std::move(atlas), dynamic));
      entry = t.texture_paint_entries.emplace(id, std::move(made)).first;
    }

    bool written = true;
    for (std::size_t i = 0; i < record->second.parts.size() && written; ++i) {
      const SavedTexturePaint::Part& saved = record->second.parts[i];
      if (cached != t.paint_mesh_cache.end() && i < cached->second.size()) {
        const std::uint64_t now = position_fingerprint(cached->second[i].vertices);
        // A fingerprint of 0 on either side skips this comparison and leaves the size tests below
        // to decide.
        if (saved.fingerprint != 0 && now != 0 && saved.fingerprint != now) written = false;
      }
      std::optional<vexmora_assets::RgbaImage> image;
      if (written) image = vexmora_assets::decode_image_from_memory(saved.image);
      written = written && image && image->width == saved.size;
      std::vector<TexturePaintPart>& parts = entry->second.parts;
      // The earlier terms guard the later ones: the image is known to exist and the part number is
      // in range before either is used. Equal byte counts also settle the height, since only the
      // width was compared: side 256 needs 262144 bytes.
      written = written && i < parts.size() && parts[i].size == image->width &&
                parts[i].texels.size() == image->pixels.size();
      if (!written) break;
      // The CPU copy is replaced first and the upload reads from it, so both hold the same pixels.
      parts[i].texels = std::move(image->pixels);
      vr::write_texture_pixels(raster, gpu, parts[i].texture,
                               vr::Rgba8Image{parts[i].size, parts[i].size, parts[i].texels});
    }
    if (!written) {
      // Removes the whole entry, including parts already written, so a node is not left half
      // painted.
      t.texture_paint_entries.erase(entry);
      app::console_log(e.app.console, app::Level::Warning,
                       "\xE2\x97\xA8 '" + *key +
                           "' changed since it was texture-painted \xE2\x80\x94 that node's paint was NOT applied "
                           "(re-paint it, or restore the old model)");
      continue;
    }
    applied.insert(id);
  }

  // Keeps records that a node still refers to but that were not applied; records whose id is on no
  // node are dropped.
  for (auto& [id, record] : *records)
    if (carried.contains(id) && !applied.contains(id)) t.unapplied_texture_paint.push_back(std::move(record));
}

// Both passes look up geometry in the same cache, so a mesh needed by both is built once. It is
// cleared only after the second pass, which frees the CPU meshes and lets geometry that failed be
// tried again on a later request.
void adopt_scene_paint(app::Editor& e) {
  adopt_paint(e);
  adopt_tex_paint(e);
  paint_tables(e).paint_mesh_cache.clear();
}

}  // namespace vexmora_editor::world
