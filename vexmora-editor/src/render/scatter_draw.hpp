#pragma once
// The scatter props a view draws: every placed prop the source has not
// removed, with the mesh of the level of detail its distance from the
// camera picks, shrinking over the fade band before the outer range, turned
// to its surface, culled by its prototype's extent, on layer 0.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vexmora_render/draw_records.hpp"
#include "vexmora_render/raster.hpp"
#include "vexmora_render/ssr.hpp"
#include "world/scatter_cells.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::render {

/// One mesh of a prop with the surface it draws with and its place inside
/// the prop.
struct ScatterDrawPart {
  std::uint32_t mesh = 0;
  std::optional<std::uint32_t> texture;
  vexmora_render::InstanceParams params;
  vexmora_core::math::Mat4 local{1.0f};
  bool identity = true;  ///< `local` is the identity
};

/// A level of detail: drawn to `distance`; no parts: draws nothing.
struct ScatterDrawLevel {
  double distance = 0.0;
  std::vector<ScatterDrawPart> parts;
  std::optional<float> extent;  ///< none: never culled
};

/// A source as drawn: its layer and its levels resolved.
struct ScatterDrawLayer {
  const world::ScatterLayerView* view = nullptr;
  std::vector<ScatterDrawLevel> levels;
};

/// Appends the plain mesh items of every drawn prop of the cached cells,
/// camera-relative; `frustum` none: nothing is culled.
void scatter_mesh_items(std::span<const ScatterDrawLayer> layers, const world::ScatterCellCache& cache,
                        const vexmora_core::math::DVec3& camera, const vexmora_render::Frustum* frustum,
                        std::vector<vexmora_render::MeshDrawItem>& out);

/// The editor's sources with the parts of their levels' prototypes.
std::vector<ScatterDrawLayer> scatter_draw_layers(app::Editor& editor,
                                                  const vexmora_render::DrawStores& stores);

/// The view's props into its plain mesh list; none when the cull mask
/// leaves out layer 0.
void append_scatter_draws(app::Editor& editor, const vexmora_render::ViewState& state,
                          const vexmora_core::math::DVec3& camera, std::uint32_t cull_mask,
                          const vexmora_render::DrawStores& stores, vexmora_render::DrawRecords& out);

}  // namespace vexmora_editor::render
