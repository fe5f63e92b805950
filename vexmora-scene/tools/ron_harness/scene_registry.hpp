#pragma once
// Entries of the scene, node, lighting, project settings and UI records for
// the RON command-line harness.
#include "registry.hpp"

namespace vexmora_scene {

/// Adds `SceneDoc` (read like a scene file, the bare-terrain rewrite
/// included), `NodeDoc`, `ScriptDoc`, `LightDoc`, `ProjectConfigDoc`,
/// `ElementSpec`, `UiLayer` and every record and value an element holds.
void register_scene_documents(ron_harness::Registry& registry);

}  // namespace vexmora_scene
