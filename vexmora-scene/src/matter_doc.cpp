/*
 * Holds no logic of its own: it instantiates the serialisation code for the light shapes, the map
 * mesh parts and the payload of each node kind that has fields to store. Plain structs use the
 * record macro, and the two types that hold one of several alternatives use the variant macro. The
 * list has to be kept in step with the header.
 */
#include "vexmora_scene/matter_doc.hpp"

// The one copy of the readers and writers of the records declared in matter_doc.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_scene::light_shape_doc::Sphere);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::light_shape_doc::Rect);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::light_shape_doc::Disk);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::light_shape_doc::Tube);
// The point shape has no record line above; the conversions read no field from it.
VX_RON_INSTANTIATE_VARIANT(vexmora_scene::LightShapeDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::SpotDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::ScreenShaderDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::MapShapeSpec);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::MapFace);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::MapMesh);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::Primitive);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::Blob);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::Mesh);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::Terrain);
// A different type from the `MapMesh` instantiated a few lines up: this one is the node payload,
// the other lies directly in `vexmora_scene`. Both lines are needed.
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::MapMesh);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::Camera);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::PointLight);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::GravityVolume);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::WaterVolume);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::FieldShape);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::Tilemap);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::SpriteBatch);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::Sprite);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::Skybox);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::PostProcess);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::LightProbes);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::NavMesh);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::NavLink);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::NavArea);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::matter_doc::ReflectionProbe);
// Chooses among the payloads listed above. `Empty`, which the conversions treat as having no
// content, has no record line.
VX_RON_INSTANTIATE_VARIANT(vexmora_scene::MatterDoc);
