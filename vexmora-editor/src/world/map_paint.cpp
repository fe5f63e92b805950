/*
 * Moves painted colours and texels onto a map mesh after its geometry is rebuilt, and supplies
 * paint to the renderer. Faces are identified by a hash of their corner indices rather than by
 * position in the face list, so paint can follow a face that is renumbered. update_map_meshes
 * rebuilds first and then carries paint, comparing the signature kept from the last rebuild with
 * the new one. fill_texture_paint_colors later brings the texture-painted meshes' vertex colours
 * up to date, using paint_generation to tell which are stale, and paint_draw_inputs hands the
 * results over.
 */
#include "world/map_paint.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "app/editor.hpp"
#include "vexmora_core/hash.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_render/draw_records.hpp"
#include "vexmora_render/raster.hpp"
#include "world/map_edit.hpp"
#include "world/paint_tex_io.hpp"

namespace vexmora_editor::world {

namespace vr = vexmora_render;
namespace m = vexmora_core::matter;

namespace {
// The signature bytes built in a buffer the caller keeps, so a mesh of many
// faces hashes without an allocation per face.
std::uint64_t face_signature_into(std::span<const std::uint32_t> corners, std::vector<std::uint32_t>& sorted,
                                  std::vector<std::uint8_t>& bytes) {
  // Sorting makes the hash independent of the corner a face starts from and of its winding:
  // corners 4, 1, 3 and 3, 4, 1 give the same value.
  sorted.assign(corners.begin(), corners.end());
  std::sort(sorted.begin(), sorted.end());
  // The layout is the corner count in 8 bytes, then 4 bytes per corner, lowest byte first, so the
  // result doesn't depend on the machine's byte order. A triangle takes 8 + 12 = 20 bytes.
  bytes.resize(8 + 4 * sorted.size());
  const std::uint64_t n = sorted.size();
  for (int b = 0; b < 8; ++b) bytes[b] = std::uint8_t(n >> (8 * b));
  for (std::size_t i = 0; i < sorted.size(); ++i)
    for (int b = 0; b < 4; ++b) bytes[8 + 4 * i + b] = std::uint8_t(sorted[i] >> (8 * b));
  return vexmora_core::hash::siphash13(bytes);
}
}  // namespace

// For single faces; the scratch buffers last for one call.
std::uint64_t face_signature(std::span<const std::uint32_t> corners) {
  std::vector<std::uint32_t> sorted;
  std::vector<std::uint8_t> bytes;
  return face_signature_into(corners, sorted, bytes);
}

// Gives each vertex of a part the key (face signature, mesh vertex) and each triangle the key
// (face signature, ordinal within its face). The keys hold no positions, so moving a vertex
// without changing faces or triangulation leaves them equal.
MapPaintSignature map_paint_signature(const vexmora_scene::MapMesh& mesh,
                                      std::span<const vexmora_map::MapMeshPart> parts) {
  std::vector<std::uint64_t> faces;
  faces.reserve(mesh.faces.size());
  std::vector<std::uint32_t> sorted;
  std::vector<std::uint8_t> bytes;
  for (const auto& f : mesh.faces) faces.push_back(face_signature_into(f.verts, sorted, bytes));
  const auto signature_of = [&](std::uint32_t face) -> std::uint64_t {
    // A source face outside the mesh gets signature 0 instead of a read past the end.
    return face < faces.size() ? faces[face] : 0;
  };
  MapPaintSignature out;
  out.parts.reserve(parts.size());
  for (const auto& part : parts) {
    MapPaintSignature::Part p;
    p.vertices.reserve(part.vertex_sources.size());
    for (const auto& [face, vert] : part.vertex_sources) p.vertices.emplace_back(signature_of(face), vert);
    p.triangles.reserve(part.triangle_faces.size());
    std::int32_t ordinal = 0;
    for (std::size_t t = 0; t < part.triangle_faces.size(); ++t) {
      // The ordinal counts triangles in a run of the same face and restarts when the face changes:
      // faces 5, 5, 5, 2, 2 give 0, 1, 2, 0, 1. This relies on a face's triangles being adjacent.
      ordinal = t > 0 && part.triangle_faces[t] == part.triangle_faces[t - 1] ? ordinal + 1 : 0;
      p.triangles.emplace_back(signature_of(part.triangle_faces[t]), ordinal);
    }
    out.parts.push_back(std::move(p));
  }
  return out;
}

namespace {
std::uint32_t saturating_texel(float v) {
  // Written as a negated test so that NaN also ends up as 0; v <= 0 would let it through to the
  // cast.
  if (!(v > 0.0f)) return 0;
  // Converting a float beyond the integer's range is undefined, so it is caught before the cast.
  if (v >= 4294967295.0f) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}

// (lowest, width) along one axis of the three corners' atlas coordinates.
std::pair<std::uint32_t, std::uint32_t> texel_span(float a, float b, float c, std::uint32_t side) {
  const float s = float(side);
  // Widens the span by a texel on both sides, then clamps it to the atlas. With side 64 and
  // coordinates 0.25, 0.375 and 0.5, lo is 16 - 1 = 15 and hi is 32 + 1 = 33.
  const float lo = std::fmax(std::floor(std::fmin(std::fmin(a, b), c) * s - 1.0f), 0.0f);
  const float hi = std::fmin(std::ceil(std::fmax(std::fmax(a, b), c) * s + 1.0f), s - 1.0f);
  const std::uint32_t x0 = saturating_texel(lo), x1 = saturating_texel(hi);
  // Both ends are included, so 15 to 33 is a width of 19, and the width is at least 1 even if the
  // ends meet.
  return {x0, (x1 > x0 ? x1 - x0 : 0) + 1};
}
}  // namespace

TexelRect atlas_texel_rect(const AtlasTriangle& t, std::uint32_t side) {
  // atlas_uv holds three u, v pairs, so even entries are horizontal and odd ones vertical.
  const auto [x, w] = texel_span(t.atlas_uv[0], t.atlas_uv[2], t.atlas_uv[4], side);
  const auto [y, h] = texel_span(t.atlas_uv[1], t.atlas_uv[3], t.atlas_uv[5], side);
  return {x, y, w, h};
}

namespace {

// Key -> value, the first value entered for a key kept: an open-addressed
// table sized once for the keys it will hold, since a rebuilt mesh looks up
// every vertex and triangle of its node.
template <class Second, class Value>
class FirstValueTable {
 public:
  using Key = std::pair<std::uint64_t, Second>;
  // The size is a power of two, so masking can replace the modulo, and at least twice the key
  // count, so a free slot remains to end each search. Twenty keys give 64 slots. The table never
  // grows, so the count must cover the keys entered.
  explicit FirstValueTable(std::size_t keys) {
    std::size_t size = 16;
    while (size < 2 * keys) size *= 2;
    slots_.resize(size);
    mask_ = size - 1;
  }
  void emplace(const Key& key, const Value& value) {
    Slot& s = find(key);
    // A later value for the same key is ignored, so the lowest part and index win when keys
    // repeat.
    if (s.used) return;
    s = {key, value, true};
  }
  const Value* get(const Key& key) const {
    // The cast is there to share find, which itself changes nothing.
    const Slot& s = const_cast<FirstValueTable*>(this)->find(key);
    return s.used ? &s.value : nullptr;
  }

 private:
  struct Slot {
    Key key{};
    Value value{};
    // Needed beside the key because a signature of 0 with a second half of 0 can be a real key,
    // equal to an empty slot's default.
    bool used = false;
  };
  // Returns the key's slot, or the free slot where it belongs. The hash just picks the starting
  // place; whole keys are compared from there on, wrapping at the end, so two keys with one hash
  // stay apart.
  Slot& find(const Key& key) {
    std::uint64_t h = key.first ^ (std::uint64_t(std::uint32_t(key.second)) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    for (std::size_t i = std::size_t(h) & mask_;; i = (i + 1) & mask_)
      if (!slots_[i].used || slots_[i].key == key) return slots_[i];
  }
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// Looks up each new vertex by key among the old colours. All old colours are read into the table
// before anything is written, which lets a region be overwritten in place.
void carry_vertex_paint(app::Editor& e, PaintTables& t, std::uint32_t paint, const MapPaintSignature& before,
                        const MapPaintSignature& after) {
  const auto found = t.vertex_paint_regions.find(paint);
  if (found == t.vertex_paint_regions.end() || !e.window.gpu || !e.window.raster) return;
  vr::Raster& raster = *e.window.raster;
  const vr::Gpu& gpu = *e.window.gpu;
  const auto& old = found->second;

  std::size_t keys = 0;
  for (const auto& p : before.parts) keys += p.vertices.size();
  FirstValueTable<std::uint32_t, std::uint32_t> colors(keys);
  for (std::size_t k = 0; k < old.size() && k < before.parts.size(); ++k) {
    const auto& keys = before.parts[k].vertices;
    const auto [start, count] = old[k];
    // Stops at the shorter of the recorded keys and the stored region, since the two counts may
    // differ.
    for (std::size_t j = 0; j < keys.size() && j < count; ++j) {
      const std::uint64_t at = std::uint64_t(start) + j;
      colors.emplace(keys[j], at < raster.vpaint.size() ? raster.vpaint[at] : 0xFFFFFFFFu);
    }
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> regions;
  for (std::size_t i = 0; i < after.parts.size(); ++i) {
    std::vector<std::uint32_t> block;
    block.reserve(after.parts[i].vertices.size());
    for (const auto& key : after.parts[i].vertices) {
      const std::uint32_t* c = colors.get(key);
      // A vertex without a match in the old mesh starts at neutral grey.
      block.push_back(c ? *c : 0xFF808080u);
    }
    const auto n = static_cast<std::uint32_t>(block.size());
    std::uint32_t start = 0;
    // A part that keeps its vertex count keeps its region as well; a changed count needs a new
    // one, since the region's length is fixed.
    if (i < old.size() && n == old[i].second) {
      start = old[i].first;
      vr::write_vertex_paint(raster, gpu, start, block);
    } else {
      start = vr::alloc_vertex_paint(raster, gpu, block);
      // A full store keeps the node's old regions.
      if (start == 0) return;
    }
    regions.emplace_back(start, n);
  }
  found->second = std::move(regions);
  // Marks texture-paint entries as stale, so fill_texture_paint_colors copies the new colours into
  // them.
  ++t.paint_generation;
}

// Builds a new atlas per part and copies texels over triangle by triangle, matched by key. It
// reads the new geometry from paint_mesh_cache, which carry_map_paint must have refilled
// beforehand.
void carry_texture_paint(app::Editor& e, PaintTables& t, std::uint32_t paint, const std::string& key,
                         const MapPaintSignature& before, const MapPaintSignature& after) {
  auto found = t.texture_paint_entries.find(paint);
  if (found == t.texture_paint_entries.end()) return;

  struct OldTexels {
    std::size_t part = 0;
    TexelRect rect;
  };
  std::size_t keys = 0;
  for (const auto& p : before.parts) keys += p.triangles.size();
  FirstValueTable<std::int32_t, OldTexels> texels(keys);
  const auto& old_parts = found->second.parts;
  for (std::size_t b = 0; b < old_parts.size() && b < before.parts.size(); ++b) {
    const auto& keys = before.parts[b].triangles;
    // The rectangle is worked out against the old atlas size, because the coordinates are
    // fractions of that atlas.
    for (std::size_t tri = 0; tri < old_parts[b].triangles.size() && tri < keys.size(); ++tri)
      texels.emplace(keys[tri], OldTexels{b, atlas_texel_rect(old_parts[b].triangles[tri], old_parts[b].size)});
  }

  const auto cached = t.paint_mesh_cache.find(key);
  const std::size_t new_parts = cached == t.paint_mesh_cache.end() ? 0 : cached->second.size();
  std::vector<PaintAtlas> atlases;
  for (std::size_t i = 0; i < new_parts; ++i) {
    auto atlas = build_paint_atlas(t.paint_mesh_cache, key, i);
    // Atlases are all built before the old entry is moved from, so a failure here leaves the
    // existing paint as it was.
    if (!atlas) return;
    atlases.push_back(std::move(*atlas));
  }
  if (!e.window.gpu || !e.window.raster) return;
  vr::Raster& raster = *e.window.raster;
  const vr::Gpu& gpu = *e.window.gpu;
  // From here on the entry is hollow until the new parts are stored at the end, so no early return
  // may be added in between.
  TexturePaintEntry old = std::move(found->second);

  TexturePaintEntry made;
  for (std::size_t i = 0; i < atlases.size(); ++i) {
    PaintAtlas& atlas = atlases[i];
    const std::uint32_t side = atlas.size;
    TexturePaintPart part;
    part.size = side;
    part.texels = blank_atlas_texels(side);
    const std::span<const std::pair<std::uint64_t, std::int32_t>> new_keys =
        i < after.parts.size() ? std::span(after.parts[i].triangles) : std::span<const std::pair<std::uint64_t, std::int32_t>>{};
    for (std::size_t tri = 0; tri < atlas.triangles.size() && tri < new_keys.size(); ++tri) {
      const OldTexels* hit = texels.get(new_keys[tri]);
      if (!hit || hit->part >= old.parts.size()) continue;
      const TexturePaintPart& from = old.parts[hit->part];
      const TexelRect src = hit->rect, dst = atlas_texel_rect(atlas.triangles[tri], side);
      // Texels are copied one to one, without scaling. A triangle whose rectangle changed size
      // therefore keeps the blank texels.
      if (src.w != dst.w || src.h != dst.h) continue;
      const std::uint64_t row = std::uint64_t(dst.w) * 4;
      for (std::uint32_t r = 0; r < dst.h; ++r) {
        // Offsets are in bytes, four per texel, computed in 64 bits to avoid overflow. With side
        // 64, y 2, row 1 and x 5 the offset is ((2 + 1) * 64 + 5) * 4 = 788.
        const std::uint64_t s = ((std::uint64_t(src.y) + r) * from.size + src.x) * 4;
        const std::uint64_t d = ((std::uint64_t(dst.y) + r) * side + dst.x) * 4;
        if (s + row > from.texels.size() || d + row > part.texels.size()) continue;
        std::copy_n(from.texels.begin() + std::ptrdiff_t(s), row, part.texels.begin() + std::ptrdiff_t(d));
      }
    }
    const vr::Rgba8Image image{side, side, part.texels};
    // The old texture can be overwritten just when its side matches; any other size needs a
    // texture of its own.
    if (i < old.parts.size() && old.parts[i].size == side) {
      part.texture = old.parts[i].texture;
      vr::write_texture_pixels(raster, gpu, part.texture, image);
    } else {
      part.texture = vr::add_texture(raster, gpu, image, vr::FilterMode::Pixelated, vr::WrapMode::Clamp);
    }
    vr::MeshData mesh;
    mesh.vertices = std::move(atlas.vertices);
    mesh.indices = std::move(atlas.indices);
    bool placed = false;
    if (i < old.parts.size()) {
      part.mesh = old.parts[i].mesh;
      placed = vr::write_dynamic_slot(raster, gpu, part.mesh, mesh);
    }
    // Reached for a part with no predecessor, or when the old slot didn't accept the new mesh.
    if (!placed) {
      part.mesh = vr::alloc_dynamic_slot(raster, gpu, static_cast<std::uint32_t>(mesh.vertices.size()),
                                         static_cast<std::uint32_t>(mesh.indices.size()), false);
      vr::write_dynamic_slot(raster, gpu, part.mesh, mesh);
    }
    part.triangles = std::move(atlas.triangles);
    part.source_vertex = std::move(atlas.source_vertex);
    made.parts.push_back(std::move(part));
  }
  // Frees the old mesh slots that no new part took over, either because there are fewer parts or
  // because the part at that index moved to a new slot.
  for (std::size_t i = 0; i < old.parts.size(); ++i)
    if (i >= made.parts.size() || made.parts[i].mesh != old.parts[i].mesh)
      vr::free_dynamic_slot(raster, old.parts[i].mesh);
  // The new parts' vertex colours are filled by the next colour pass.
  found->second = std::move(made);
}

}  // namespace

void carry_map_paint(app::Editor& e) {
  MapTables& maps = map_tables(e);
  if (maps.map_rebuilt.empty()) return;
  // Takes the set over, so each rebuild is carried once.
  const std::set<std::uint32_t> ids = std::move(maps.map_rebuilt);
  maps.map_rebuilt.clear();
  PaintTables& t = paint_tables(e);
  const vexmora_core::ecs::World& world = e.world.entities;

  for (const std::uint32_t id : ids) {
    const std::string key = map_mesh_name(id);
    // The cached paint mesh describes the old geometry, so it goes even when the node has no
    // paint.
    t.paint_mesh_cache.erase(key);
    std::optional<std::uint32_t> node;
    if (const auto* column = world.column<m::Matter>())
      for (const auto& entry : column->dense())
        if (const auto* map = entry.value.as<m::Matter::MapMesh>(); map && map->id == id) {
          node = entry.entity.index;
          break;
        }
    const m::VertexPaint* vpaint = node ? world.get<m::VertexPaint>(*node) : nullptr;
    const m::TexturePaint* tpaint = node ? world.get<m::TexturePaint>(*node) : nullptr;
    if (!vpaint && !tpaint) {
      // Forgetting the keys means that paint added later starts afresh, with its next rebuild
      // recording them again.
      t.map_paint_signatures.erase(id);
      continue;
    }
    const auto mesh = maps.map_meshes.find(id);
    if (mesh == maps.map_meshes.end()) continue;
    const auto parts = vexmora_map::triangulate_polygon(mesh->second);
    MapPaintSignature after = map_paint_signature(mesh->second, parts);
    std::optional<MapPaintSignature> before;
    if (auto held = t.map_paint_signatures.find(id); held != t.map_paint_signatures.end())
      before = std::move(held->second);
    // The first rebuild seen only records the keys: saved paint was placed
    // on the geometry present at load.
    if (!before || *before == after) {
      t.map_paint_signatures.insert_or_assign(id, std::move(after));
      continue;
    }
    // The node's paint mesh is the triangulation in hand: building it again
    // would only triangulate the mesh a second time.
    std::vector<PaintMeshPart>& cached = t.paint_mesh_cache[key];
    // Refilled part by part in triangulation order, so an index here matches the same index in the
    // signature.
    cached.clear();
    for (const auto& p : parts) {
      vr::MeshData data = dynamic_mesh_from_map_part(p);
      cached.push_back(PaintMeshPart{std::move(data.vertices), std::move(data.indices), std::nullopt});
    }
    if (vpaint) carry_vertex_paint(e, t, vpaint->id, *before, after);
    if (tpaint) carry_texture_paint(e, t, tpaint->id, key, *before, after);
    // Stored after both carries, since they read the new signature and this moves it away.
    t.map_paint_signatures.insert_or_assign(id, std::move(after));
  }
}

// The order matters: the rebuild fills map_rebuilt and the carry empties it, so paint follows the
// geometry within the same call.
void update_map_meshes(app::Editor& e) {
  rebuild_map_meshes(e);
  carry_map_paint(e);
}

// Copies vertex-paint colours to the separate meshes that texture paint draws, whose vertices
// refer back to the node's own through source_vertex.
void fill_texture_paint_colors(app::Editor& e) {
  if (!e.world.paint) return;
  PaintTables& t = *e.world.paint;
  const vexmora_core::ecs::World& world = e.world.entities;
  const auto* column = world.column<m::TexturePaint>();
  if (!column) return;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> nodes;
  for (const auto& entry : column->dense()) nodes.emplace_back(entry.entity.index, entry.value.id);

  for (const auto& [index, id] : nodes) {
    const auto entry = t.texture_paint_entries.find(id);
    // A stamp equal to the current generation means the colours haven't changed since the last
    // copy.
    if (entry == t.texture_paint_entries.end() || entry->second.stamp == t.paint_generation) continue;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    if (const auto* vp = world.get<m::VertexPaint>(index))
      if (const auto r = t.vertex_paint_regions.find(vp->id); r != t.vertex_paint_regions.end()) ranges = r->second;
    if (!e.window.gpu || !e.window.raster) return;
    vr::Raster& raster = *e.window.raster;
    const vr::Gpu& gpu = *e.window.gpu;
    // Set after the renderer check, so an entry seen without a renderer stays stale and is tried
    // again.
    entry->second.stamp = t.paint_generation;
    for (std::size_t k = 0; k < entry->second.parts.size(); ++k) {
      TexturePaintPart& part = entry->second.parts[k];
      if (k >= ranges.size()) {
        // A base of 0 stands for no colour region, as for a node without vertex paint.
        part.paint_base = 0;
        continue;
      }
      const std::size_t n = part.source_vertex.size();
      if (n == 0) continue;
      const auto [start, count] = ranges[k];
      // Opaque mid grey is neutral under the doubling brush colours.
      if (part.paint_base == 0)
        part.paint_base = vr::fill_vertex_paint(raster, gpu, static_cast<std::uint32_t>(n), 0xFF808080u);
      if (part.paint_base == 0) continue;
      std::vector<std::uint32_t> block(n);
      for (std::size_t j = 0; j < n; ++j) {
        const std::uint32_t s = part.source_vertex[j];
        const std::uint64_t at = std::uint64_t(start) + s;
        // With a region starting at 100, source vertex 3 reads entry 103. A vertex beyond the
        // region gets neutral grey, and an entry beyond the store gets 0xFFFFFFFF, as in
        // carry_vertex_paint.
        block[j] = s >= count ? 0xFF808080u : at < raster.vpaint.size() ? raster.vpaint[at] : 0xFFFFFFFFu;
      }
      vr::write_vertex_paint(raster, gpu, part.paint_base, block);
    }
  }
}

// Layers are appended in part order, so calling this twice on the same stores would list each
// texture part twice.
void paint_draw_inputs(app::Editor& e, vr::DrawStores& stores) {
  if (!e.world.paint) return;
  const PaintTables& t = *e.world.paint;
  for (const auto& [id, regions] : t.vertex_paint_regions) stores.vertex_paint.emplace(id, regions);
  for (const auto& [id, entry] : t.texture_paint_entries) {
    auto& layers = stores.texture_paint[id];
    for (const TexturePaintPart& part : entry.parts) layers.push_back({part.texture, part.mesh, 0, part.paint_base});
  }
}

}  // namespace vexmora_editor::world
