/*
 * Names the geometry behind a node, builds it on the CPU and unwraps it into a paint atlas. A
 * node's matter yields a source key, and the key leads to a cached list of parts that nodes with
 * the same geometry share. Each part can be laid out as an atlas, where triangles are flattened,
 * scaled to texels and packed on shelves, and can be hashed to tell whether its positions changed
 * since painting. The layout must come out the same for the same part every time, because saved
 * texels are placed by it.
 */
#include "world/paint_mesh.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "app/editor.hpp"
#include "project/asset_refs.hpp"
#include "vexmora_assets/gltf_import.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_map/triangulate.hpp"
#include "world/map_edit.hpp"

namespace vexmora_editor::world {

namespace vr = vexmora_render;
using vexmora_core::math::Vec2;
using vexmora_core::math::Vec3;
using vexmora_core::matter::Matter;

// Matches the plain new in paint_tables.
void PaintTablesDeleter::operator()(PaintTables* tables) const { delete tables; }

PaintTables& paint_tables(app::Editor& e) {
  if (!e.world.paint) e.world.paint.reset(new PaintTables);
  return *e.world.paint;
}

// Nodes with equal keys share one cache entry, so a key must name everything that shapes the mesh.
// A primitive's key is its shape number alone, which gives "@prim/0" for the shape numbered 0.
std::optional<std::string> paint_source_key(const app::Editor& e, std::uint32_t entity) {
  const Matter* matter = e.world.entities.get<Matter>(entity);
  if (!matter) return std::nullopt;
  if (const auto* prim = matter->as<Matter::Primitive>()) return "@prim/" + std::to_string(int(prim->shape));
  if (const auto* mesh = matter->as<Matter::Mesh>()) return mesh->asset_path;
  if (const auto* map = matter->as<Matter::MapMesh>()) return map_mesh_name(map->id);
  return std::nullopt;
}

namespace {

// Takes over the mesh's buffers and leaves file_vertex unset.
PaintMeshPart part_of(vr::MeshData mesh) {
  PaintMeshPart part;
  part.vertices = std::move(mesh.vertices);
  part.indices = std::move(mesh.indices);
  return part;
}

// Returns an empty list when the model does not import or the map mesh is not in the tables;
// ensure_paint_mesh caches that list as it is.
std::vector<PaintMeshPart> build_parts(app::Editor& e, const Matter& matter) {
  std::vector<PaintMeshPart> parts;
  if (const auto* prim = matter.as<Matter::Primitive>()) {
    // The sizes the renderer builds its primitive meshes with.
    switch (prim->shape) {
      // Paint is matched by vertex count and rounded position, so another size or subdivision here
      // makes primitives painted earlier look changed.
      case Matter::Shape::Cube: parts.push_back(part_of(vr::make_cube_mesh(0.7f))); break;
      case Matter::Shape::Sphere: parts.push_back(part_of(vr::make_sphere_mesh(0.85f, 24, 36))); break;
      case Matter::Shape::Capsule: parts.push_back(part_of(vr::make_capsule_mesh(0.5f, 0.5f, 16, 24))); break;
      case Matter::Shape::Plane: parts.push_back(part_of(vr::make_plane_mesh(0.7f))); break;
    }
  } else if (const auto* mesh = matter.as<Matter::Mesh>()) {
    const auto path = project::resolve_asset_reference(e.project.dir, mesh->asset_path);
    auto model = vexmora_assets::import_static_model(path, false);
    // A model that does not import paints nothing; the model loader reports it.
    if (model) {
      for (auto& m : model->meshes) {
        PaintMeshPart part;
        part.vertices.reserve(m.vertices.size());
        for (const auto& v : m.vertices)
          part.vertices.push_back(vr::MeshVertex{{v.position[0], v.position[1], v.position[2]},
                                                 {v.normal[0], v.normal[1], v.normal[2]},
                                                 {v.uv[0], v.uv[1]}});
        part.indices = std::move(m.indices);
        parts.push_back(std::move(part));
      }
    }
  } else if (const auto* map = matter.as<Matter::MapMesh>()) {
    const MapTables& t = map_tables(e);
    if (auto found = t.map_meshes.find(map->id); found != t.map_meshes.end())
      for (const auto& p : vexmora_map::triangulate_polygon(found->second))
        parts.push_back(part_of(dynamic_mesh_from_map_part(p)));
  }
  return parts;
}

}  // namespace

// Builds the parts on the first request for a key and afterwards answers from the cache. An empty
// list is cached too, so failed geometry keeps returning none without another import until the
// cache is cleared. The Matter lookup can be dereferenced because paint_source_key has already
// found one.
std::optional<std::string> ensure_paint_mesh(app::Editor& e, std::uint32_t entity) {
  std::optional<std::string> key = paint_source_key(e, entity);
  if (!key) return std::nullopt;
  PaintMeshCache& cache = paint_tables(e).paint_mesh_cache;
  auto found = cache.find(*key);
  if (found == cache.end())
    found = cache.emplace(*key, build_parts(e, *e.world.entities.get<Matter>(entity))).first;
  if (found->second.empty()) return std::nullopt;
  return key;
}

// ---- atlas layout ----------------------------------------------------------------

namespace {

// Float min and max that pass over a NaN operand, so a broken position
// cannot spread through the layout.
Vec2 vmin(Vec2 a, Vec2 b) { return {std::fmin(a.x, b.x), std::fmin(a.y, b.y)}; }
Vec2 vmax(Vec2 a, Vec2 b) { return {std::fmax(a.x, b.x), std::fmax(a.y, b.y)}; }

// A zero-length vector makes the inverse infinite, an overflowing one makes it 0, and a NaN fails
// the comparison; each gives the zero vector instead of spreading bad values.
Vec3 normalized_or_zero(Vec3 v) {
  const float inv = 1.0f / std::sqrt(glm::dot(v, v));
  return inv > 0.0f && std::isfinite(inv) ? v * inv : Vec3(0.0f);
}

// NaN is tested first because std::clamp would hand it back unchanged.
float unit(float c) { return std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f); }

// The negated test also sends NaN to 0. As a float, 4294967295 becomes 2^32, so any value that
// reaches the cast is below 2^32 and fits.
std::uint32_t saturating_u32(float v) {
  const float r = std::round(v);
  if (!(r > 0.0f)) return 0;
  if (r >= 4294967295.0f) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(r);
}

// A triangle flattened into its own plane: the size of its bounding box in model units, and its
// corners as 0 to 1 fractions of that box.
struct LocalTriangle {
  Vec2 extent;
  Vec2 corners[3];
};

// Lays x along the first edge and y at right angles to it within the plane. Corners (0,0,0),
// (2,0,0), (0,1,0) give extent 2 x 1 and fractions (0,0), (1,0), (0,1). If the first edge is
// shorter than about 1e-6, the second edge serves as x.
LocalTriangle local_frame(Vec3 p0, Vec3 p1, Vec3 p2) {
  const Vec3 e1 = p1 - p0, e2 = p2 - p0;
  const Vec3 x = normalized_or_zero(glm::dot(e1, e1) < 1e-12f ? e2 : e1);
  Vec3 y = glm::cross(glm::cross(e1, e2), x);
  // Corners on one line have no normal, so y becomes some direction across x. The helper axis is
  // switched when x nearly follows it, as their cross product would then be close to zero.
  if (glm::dot(y, y) < 1e-12f) y = glm::cross(std::fabs(x.x) < 0.9f ? Vec3(1, 0, 0) : Vec3(0, 1, 0), x);
  y = normalized_or_zero(y);
  const Vec3 p[3] = {p0, p1, p2};
  Vec2 q[3];
  for (int i = 0; i < 3; ++i) q[i] = {glm::dot(p[i] - p0, x), glm::dot(p[i] - p0, y)};
  const Vec2 mn = vmin(vmin(q[0], q[1]), q[2]), mx = vmax(vmax(q[0], q[1]), q[2]);
  LocalTriangle t;
  // The floor keeps the division below from dividing by zero for flat or collapsed triangles.
  t.extent = vmax(mx - mn, Vec2(1e-5f));
  for (int i = 0; i < 3; ++i) {
    const Vec2 c = (q[i] - mn) / t.extent;
    t.corners[i] = {unit(c.x), unit(c.y)};
  }
  return t;
}

// Adds a margin of two texels on each side of the rounded size: 22.3 becomes 26, and 0.4 rounds to
// 0 and gets the smallest block, 5. The cap of 2044 keeps a block within the largest atlas, 2048.
std::uint32_t rect_side(float size) {
  const std::uint32_t s = saturating_u32(size);
  return s == 0 ? 5 : std::min<std::uint32_t>(s, 2044) + 4;
}

// A triangle's block in texels, margin included.
struct Rect {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

// Shelf packing in the given order; false when a rectangle does not fit.
bool pack_shelves(std::vector<Rect>& rects, std::span<const std::uint32_t> order, std::uint32_t side) {
  std::uint32_t x = 0, y = 0, shelf = 0;
  for (std::uint32_t t : order) {
    Rect& r = rects[t];
    if (r.w > side) return false;
    // Starts a new shelf above the tallest block of the current one. With side 128 and widths 60,
    // 50 and 40, the third would end at 150, so it opens the next shelf.
    if (x + r.w > side) {
      y += shelf;
      x = 0;
      shelf = 0;
    }
    if (std::uint64_t(y) + r.h > side) return false;
    // A failed attempt leaves some positions set; the next attempt assigns them all again, so only
    // those of a successful run count.
    r.x = x;
    r.y = y;
    x += r.w;
    shelf = std::max(shelf, r.h);
  }
  return true;
}

}  // namespace

std::optional<PaintAtlas> layout_paint_atlas(const PaintMeshPart& part) {
  // Indices left over after the last whole triangle are ignored: 7 indices make 2 triangles.
  const std::size_t triangles = part.indices.size() / 3;
  if (triangles == 0) return std::nullopt;
  const std::size_t nv = part.vertices.size();
  // An index past the vertices leaves the part without a layout rather than
  // reading outside it.
  for (std::size_t i = 0; i < 3 * triangles; ++i)
    if (part.indices[i] >= nv) return std::nullopt;
  const auto position = [&](std::uint32_t v) {
    const float* p = part.vertices[v].position;
    return Vec3(p[0], p[1], p[2]);
  };

  std::vector<LocalTriangle> local(triangles);
  float area = 0.0f;
  for (std::size_t t = 0; t < triangles; ++t) {
    local[t] = local_frame(position(part.indices[3 * t]), position(part.indices[3 * t + 1]),
                           position(part.indices[3 * t + 2]));
    // Sums bounding boxes, not true triangle areas, because boxes are what gets packed.
    area += local[t].extent.x * local[t].extent.y;
  }
  // About 22 x 22 texels a triangle, the total just under 0.49 of 2048 x 2048.
  float density =
      std::sqrt(std::fmin(float(triangles) * 22.0f * 22.0f, 2055208.875f) / std::fmax(area, 1e-6f));

  std::vector<Rect> rects(triangles);
  std::vector<std::uint32_t> order(triangles);
  std::uint32_t side = 0;
  // Each round sizes the blocks for the current density and tries growing sides; density drops
  // only when 2048 fails as well. One triangle of extent 2 x 1 starts at density sqrt(484 / 2),
  // about 15.56, which gives a 35 x 20 block, 700 texels, an estimate of 1000 and so side 128.
  for (;;) {
    std::uint64_t texels = 0;
    bool all_minimal = true;
    for (std::size_t t = 0; t < triangles; ++t) {
      rects[t].w = rect_side(local[t].extent.x * density);
      rects[t].h = rect_side(local[t].extent.y * density);
      // At 5 x 5, 409 blocks fit on each of 409 shelves in a 2048 atlas, so a part with more than
      // 167281 triangles gets no layout.
      all_minimal = all_minimal && rects[t].w == 5 && rects[t].h == 5;
      texels += std::uint64_t(rects[t].w) * rects[t].h;
    }
    // Expects blocks to fill about 70 percent of the atlas, then picks the smallest side whose
    // square holds the estimate.
    const std::uint64_t estimate = 10 * texels / 7;
    side = estimate < 16385 ? 128 : estimate < 65537 ? 256 : estimate < 262145 ? 512 : estimate < 1048577 ? 1024 : 2048;
    std::iota(order.begin(), order.end(), 0u);
    // Tallest first wastes less shelf height. The sort must be stable: triangles of equal height
    // keep their order, so the same part always gets the same layout.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return rects[a].h > rects[b].h; });
    bool packed = false;
    for (;;) {
      if (pack_shelves(rects, order, side)) {
        packed = true;
        break;
      }
      if (side >= 2048) break;
      side *= 2;
    }
    if (packed) break;
    // Rectangles at their smallest cannot shrink further: lowering the
    // density again would end without a layout all the same.
    if (all_minimal) return std::nullopt;
    density *= 0.8f;
    if (density < 1e-4f) return std::nullopt;
  }

  PaintAtlas atlas;
  atlas.size = side;
  atlas.vertices.reserve(3 * triangles);
  atlas.indices.reserve(3 * triangles);
  atlas.source_vertex.reserve(3 * triangles);
  atlas.triangles.reserve(triangles);
  const float s = float(side);
  for (std::size_t t = 0; t < triangles; ++t) {
    const Rect& r = rects[t];
    AtlasTriangle tri;
    // Corners are never shared between triangles, since each triangle has its own place in the
    // atlas even where the source vertices are the same.
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t src = part.indices[3 * t + i];
      const Vec2 c = local[t].corners[i];
      // Maps the fraction to the block's inside, past the two-texel margin. For a block at x 0
      // with width 35 and side 128, fraction 1 lands at (31 + 0 + 2) / 128, about 0.258.
      const float u = (c.x * float(r.w - 4) + float(r.x) + 2.0f) / s;
      const float v = (c.y * float(r.h - 4) + float(r.y) + 2.0f) / s;
      vr::MeshVertex vertex = part.vertices[src];
      // The part's own u v must be saved before the atlas coordinate overwrites it below.
      tri.source_uv[2 * i] = vertex.uv[0];
      tri.source_uv[2 * i + 1] = vertex.uv[1];
      for (int k = 0; k < 3; ++k) tri.positions[3 * i + k] = vertex.position[k];
      tri.atlas_uv[2 * i] = u;
      tri.atlas_uv[2 * i + 1] = v;
      vertex.uv[0] = u;
      vertex.uv[1] = v;
      // Pushed before the vertex, so the current size is the new vertex's number.
      atlas.indices.push_back(static_cast<std::uint32_t>(atlas.vertices.size()));
      atlas.vertices.push_back(vertex);
      atlas.source_vertex.push_back(src);
    }
    atlas.triangles.push_back(tri);
  }
  if (part.file_vertex) {
    const auto& fv = *part.file_vertex;
    std::vector<std::uint32_t> out;
    out.reserve(atlas.source_vertex.size());
    for (std::uint32_t src : atlas.source_vertex) out.push_back(src < fv.size() ? fv[src] : 0xFFFFFFFFu);
    atlas.file_vertex = std::move(out);
  }
  return atlas;
}

std::optional<PaintAtlas> build_paint_atlas(const PaintMeshCache& cache, std::string_view key, std::size_t part) {
  const auto found = cache.find(std::string(key));
  // The part number is checked before it is used as an index; a part without a layout gives none
  // as well.
  if (found == cache.end() || part >= found->second.size()) return std::nullopt;
  return layout_paint_atlas(found->second[part]);
}

// Rounding lets tiny differences through: 0.7 and 0.7003 both become step 717. The hash depends on
// vertex order, so reordered vertices count as a change even if the shape is the same.
std::uint64_t position_fingerprint(std::span<const vr::MeshVertex> vertices) {
  constexpr std::uint64_t kPrime = 0x100000001b3ull;
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const vr::MeshVertex& v : vertices) {
    for (float c : v.position) {
      const double r = std::round(double(c) * 1024.0);
      std::int64_t q = 0;
      // Converting a NaN or an out-of-range double to an integer is undefined, so those cases get
      // fixed values first.
      if (std::isnan(r)) q = 0;
      else if (r >= 9223372036854775807.0) q = std::numeric_limits<std::int64_t>::max();
      else if (r <= -9223372036854775808.0) q = std::numeric_limits<std::int64_t>::min();
      else q = static_cast<std::int64_t>(r);
      const auto bits = static_cast<std::uint64_t>(q);
      for (int b = 0; b < 8; ++b) h = (h ^ ((bits >> (8 * b)) & 0xFF)) * kPrime;
    }
  }
  return h ^ static_cast<std::uint64_t>(vertices.size());
}

}  // namespace vexmora_editor::world
