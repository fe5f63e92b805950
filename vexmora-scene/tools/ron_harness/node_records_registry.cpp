/*
 * Adds the node kind and node records as generic text entries, each instantiated for one type and
 * looked up by the string beside it. That string is the command-line name and need not match the
 * C++ type.
 */
#include "node_records_registry.hpp"

#include "vexmora_scene/matter_doc.hpp"
#include "vexmora_scene/node_records.hpp"

namespace vexmora_scene {

void register_node_records(ron_harness::Registry& registry) {
  registry.add<MatterDoc>("MatterDoc");
  registry.add<LightShapeDoc>("LightShapeDoc");
  registry.add<vexmora_core::math::Vec3>("Vec3");
  registry.add<SpotDoc>("SpotDoc");
  registry.add<ScreenShaderDoc>("ScreenShaderDoc");
  registry.add<MapMesh>("MapMesh");
  // Looked up as "Face"; asking for "MapFace" finds no entry from this function.
  registry.add<MapFace>("Face");
  registry.add<MapShapeSpec>("MapShapeSpec");
  registry.add<TransformDoc>("TransformDoc");
  registry.add<AttachmentDoc>("AttachmentDoc");
  registry.add<Camera2DDoc>("Camera2DDoc");
  registry.add<RigidBodyDoc>("RigidBodyDoc");
  registry.add<ReplicatedDoc>("ReplicatedDoc");
  registry.add<CelestialBodyDoc>("CelestialBodyDoc");
  registry.add<ParticleSystemDoc>("ParticleSystemDoc");
}

}  // namespace vexmora_scene
