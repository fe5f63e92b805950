#pragma once
// The steps of a view's preparation that live in sources of their own.
#include "vexmora_render/view_prep.hpp"

namespace vexmora_render::view_prep {

/// Colliders as spheres, capsules and boxes for the field's shadow march.
void proxy_occluders(const World& world, ViewState& view);
/// The sun shadow map's view-projection and filter values.
void sun_shadow_setup(ViewState& view);
/// Parallax shifts of 2D layers.
void parallax_offsets(const World& world, ViewState& view);
/// Sorting buckets and the depth offsets that stack 2D nodes.
void sort_2d(const World& world, ViewState& view);

}  // namespace vexmora_render::view_prep
