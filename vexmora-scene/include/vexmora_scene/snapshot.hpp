#pragma once
// The live world turned back into a scene document: the inverse of
// instantiate_scene. Hosting a session keeps the result as the baseline from
// which second worlds (the referee's, a local ghost client's) are rebuilt.
#include "vexmora_core/ecs.hpp"
#include "vexmora_scene/scene.hpp"

namespace vexmora_scene {

/// One node per entity with a `Matter` component, in the column's storage
/// order, numbered from 1; parent links resolve to positions in that list
/// (a parent that is not a node leaves the child a root). The lighting is
/// the first `Light` in its column, or the default render settings. Only
/// reads the world: neither its change counter nor its journal moves.
SceneDoc snapshot_world_docs(const vexmora_core::ecs::World& world);

}  // namespace vexmora_scene
