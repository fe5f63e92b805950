#include "vexmora_scene/node_records.hpp"

// The one copy of the readers and writers of the records declared in node_records.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_scene::TransformDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::AttachmentDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::Camera2DDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::RigidBodyDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::ReplicatedDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::CelestialBodyDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::ParticleSystemDoc);
