#pragma once
// The steps of a view's preparation that live in sources of their own.
#include "vexmora_render/view_prep.hpp"

namespace vexmora_render::view_prep {

/// Dense positions in the Matter column of the kinds the preparation reads,
/// gathered in one walk so each step need not walk the whole column again.
struct MatterKinds {
  /// `copy`, when given, also receives every (entity, Matter) pair in column
  /// order, in the same walk.
  explicit MatterKinds(const World& world, std::vector<std::pair<Entity, vexmora_core::matter::Matter>>* copy = nullptr);
  std::vector<std::uint32_t> post, skies, water, lights, cameras, sprites;
};

ViewPostSettings post_settings(const World& world, const MatterKinds& kinds);
FogRecord fog_settings(const vexmora_core::matter::Light& light, const World& world, const MatterKinds& kinds,
                       const vexmora_core::math::DVec3& camera);

/// Colliders as spheres, capsules and boxes for the field's shadow march.
void proxy_occluders(const World& world, ViewState& view);
/// The sun shadow map's view-projection and filter values.
void sun_shadow_setup(ViewState& view);
/// Parallax shifts of 2D layers.
void parallax_offsets(const World& world, ViewState& view);
/// Sorting buckets and the depth offsets that stack 2D nodes.
void sort_2d(const World& world, const MatterKinds& kinds, ViewState& view);

}  // namespace vexmora_render::view_prep
