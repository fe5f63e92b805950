#include "scene_registry.hpp"

#include "vexmora_scene/project_config.hpp"
#include "vexmora_scene/scene.hpp"

namespace vexmora_scene {

void register_scene_documents(ron_harness::Registry& registry) {
  registry.add("SceneDoc", [](std::string_view text) -> ron::Result<std::string> {
    auto scene = read_scene_text(text);
    if (!scene) return std::unexpected(std::move(scene.error().parse));
    return ron::to_string(*scene);
  });
  registry.add<NodeDoc>("NodeDoc");
  registry.add<ScriptDoc>("ScriptDoc");
  registry.add<LightDoc>("LightDoc");
  registry.add<ProjectConfigDoc>("ProjectConfigDoc");
  registry.add<vexmora_ui::ElementSpec>("ElementSpec");
  registry.add<vexmora_ui::UiLayer>("UiLayer");
}

}  // namespace vexmora_scene
