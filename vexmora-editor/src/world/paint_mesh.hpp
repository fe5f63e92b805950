#pragma once
// Paint state of the scene's nodes and the CPU meshes paint is matched
// against. A node's geometry is named by its paint source key ("@prim/<n>",
// a model's asset path, "@map/<id>"); the paint-mesh cache holds the key's
// parts in the renderer's own vertex and triangle order, and the atlas
// layout gives every triangle of a part its own block of texels. Saved
// texture paint stores texels where this layout puts them, so the layout is
// part of the file format.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexmora_render/mesh.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::world {

/// One part of a node's mesh, as the renderer draws it.
struct PaintMeshPart {
  std::vector<vexmora_render::MeshVertex> vertices;
  std::vector<std::uint32_t> indices;
  /// Per vertex, the vertex's number in the model file; absent for
  /// primitives and map meshes.
  std::optional<std::vector<std::uint32_t>> file_vertex;
};

/// Paint source key -> parts; an empty list marks geometry that failed to
/// build, so it is not tried again.
using PaintMeshCache = std::unordered_map<std::string, std::vector<PaintMeshPart>>;

/// 21 floats: atlas u v of the three corners, the part's own u v of the
/// three corners, the three positions.
struct AtlasTriangle {
  std::array<float, 6> atlas_uv{};
  std::array<float, 6> source_uv{};
  std::array<float, 9> positions{};
};

struct PaintAtlas {
  /// Three per triangle, u v replaced by the atlas coordinate.
  std::vector<vexmora_render::MeshVertex> vertices;
  /// 0, 1, 2, ...: every atlas vertex is drawn once.
  std::vector<std::uint32_t> indices;
  /// Per atlas vertex, the file vertex of its source (0xFFFFFFFF past the
  /// part's list); present when the part has a list.
  std::optional<std::vector<std::uint32_t>> file_vertex;
  std::vector<AtlasTriangle> triangles;
  /// Per atlas vertex, the part vertex it copies.
  std::vector<std::uint32_t> source_vertex;
  /// The side in texels: 128 to 2048.
  std::uint32_t size = 0;
};

/// One part of a texture-painted node as the renderer shows it.
struct TexturePaintPart {
  /// S x S RGBA8, the CPU copy of the atlas texture.
  std::vector<std::uint8_t> texels;
  std::vector<AtlasTriangle> triangles;
  std::vector<std::uint32_t> source_vertex;
  std::uint32_t size = 0;
  /// The atlas texture's id in the material-texture table.
  std::uint32_t texture = 0;
  /// The unwrapped mesh: a mesh id, or a dynamic slot for map meshes.
  std::uint32_t mesh = 0;
  /// The unwrapped mesh's block in the vertex-paint store; 0 = none.
  std::uint32_t paint_base = 0;
  float reserved = 0.0f;
};

struct TexturePaintEntry {
  std::vector<TexturePaintPart> parts;
  /// The paint generation the parts' vertex colours were last filled for;
  /// none until the first fill.
  std::optional<std::uint64_t> stamp;
};

/// A saved vertex-paint record as read from the file.
struct SavedVertexPaint {
  struct Part {
    std::vector<std::uint32_t> colors;
    std::uint64_t fingerprint = 0;
  };
  std::uint32_t id = 0;
  std::vector<Part> parts;
};

/// A saved texture-paint record as read from the file.
struct SavedTexturePaint {
  struct Part {
    std::vector<std::uint8_t> image;
    std::uint64_t fingerprint = 0;
    std::uint32_t size = 0;
  };
  std::uint32_t id = 0;
  std::vector<Part> parts;
};

/// Per vertex (face signature, mesh vertex), per triangle (face signature,
/// ordinal among the face's triangles), part by part.
struct MapPaintSignature {
  struct Part {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> vertices;
    std::vector<std::pair<std::uint64_t, std::int32_t>> triangles;
    bool operator==(const Part&) const = default;
  };
  std::vector<Part> parts;
  bool operator==(const MapPaintSignature&) const = default;
};

struct PaintTables {
  PaintMeshCache paint_mesh_cache;
  /// Paint id -> (store start, vertex count) per part.
  std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> vertex_paint_regions;
  /// Records of existing nodes that did not apply at the last adoption.
  std::vector<SavedVertexPaint> unapplied_vertex_paint;
  /// Raised whenever vertex paint changes.
  std::uint64_t paint_generation = 0;
  /// Paint id -> the painted parts.
  std::map<std::uint32_t, TexturePaintEntry> texture_paint_entries;
  std::vector<SavedTexturePaint> unapplied_texture_paint;
  /// Map-mesh id -> keys of its last carried rebuild.
  std::map<std::uint32_t, MapPaintSignature> map_paint_signatures;
};

/// The editor's paint tables, made empty on first use.
PaintTables& paint_tables(app::Editor& editor);

/// "@prim/<shape>", the model's asset path or "@map/<id>"; none for other kinds.
std::optional<std::string> paint_source_key(const app::Editor& editor, std::uint32_t entity);

/// The node's paint source key, with its parts built into the cache on
/// first use; none when the node has no key or its geometry has no parts.
std::optional<std::string> ensure_paint_mesh(app::Editor& editor, std::uint32_t entity);

/// The atlas layout of one part; none when the part has fewer than three
/// indices or no layout fits.
std::optional<PaintAtlas> layout_paint_atlas(const PaintMeshPart& part);
/// The same for part `part` of the key's cached parts; none when either is missing.
std::optional<PaintAtlas> build_paint_atlas(const PaintMeshCache& cache, std::string_view key, std::size_t part);

/// 64-bit FNV-1a over each position coordinate in 1/1024 steps (as signed
/// 64-bit integers, little-endian), XOR the vertex count.
std::uint64_t position_fingerprint(std::span<const vexmora_render::MeshVertex> vertices);

}  // namespace vexmora_editor::world
