#pragma once
// Paint on map meshes that are rebuilt while the game runs, and the vertex
// colours of texture-painted meshes. A rebuild renumbers a map mesh's
// vertices and triangles; every vertex and triangle is keyed by a signature
// of its face's vertex indices, which does not depend on where the face
// sits in the face list, and the node's paint moves to the new geometry by
// those keys. Unwrapped (texture-painted) meshes take their vertex colours
// from the node's vertex paint through their source-vertex lists.
#include <cstdint>
#include <span>
#include <vector>

#include "vexmora_map/triangulate.hpp"
#include "vexmora_scene/matter_doc.hpp"
#include "world/paint_mesh.hpp"

namespace vexmora_render {
struct DrawStores;
}

namespace vexmora_editor::world {

/// SipHash-1-3 (keys zero) of the corner count (u64) and the corners sorted
/// ascending (u32 each), all little-endian.
std::uint64_t face_signature(std::span<const std::uint32_t> corners);

/// The vertex and triangle keys of the triangulated parts of `mesh`.
MapPaintSignature map_paint_signature(const vexmora_scene::MapMesh& mesh,
                                      std::span<const vexmora_map::MapMeshPart> parts);

/// The texels an atlas triangle covers, with a margin of one texel.
struct TexelRect {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const TexelRect&) const = default;
};
TexelRect atlas_texel_rect(const AtlasTriangle& triangle, std::uint32_t side);

/// Moves the paint of every map mesh rebuilt since the last call from its
/// old geometry to the new one. Runs right after the frame's map rebuild.
void carry_map_paint(app::Editor& editor);

/// The map meshes' upkeep before anything draws them: rebuilds the edited
/// ones, then carries their paint over. The frame's map step and a capture
/// of the scene both run it.
void update_map_meshes(app::Editor& editor);

/// Refills the vertex colours of every texture-painted entry whose colours
/// are older than the paint generation, and uploads them.
void fill_texture_paint_colors(app::Editor& editor);

/// The paint tables as the scene render reads them.
void paint_draw_inputs(app::Editor& editor, vexmora_render::DrawStores& stores);

}  // namespace vexmora_editor::world
