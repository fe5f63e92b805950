/*
 * Registers the scene-side documents, and the UI records they use, for lookup by name. Two entries
 * carry their own lambdas because they go through dedicated scene and node-list readers; the rest
 * use the generic round trip. Lambdas here must stay free of captures, since the registry stores
 * plain function pointers.
 */
#include "scene_registry.hpp"

#include "vexmora_scene/nodes_text.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_scene/scene.hpp"
#include "vexmora_scene/tex_setting.hpp"
#include "vexmora_scene/ui_layer.hpp"
#include "vexmora_scene/ui_spec.hpp"

namespace vexmora_scene {

void register_scene_documents(ron_harness::Registry& registry) {
  registry.add("SceneDoc", [](std::string_view text, const ron::WriterConfig& config) -> ron::Result<std::string> {
    auto scene = read_scene_text(text);
    // The scene reader's error wraps the parse error, and only that inner part fits the entry's
    // result type, so it is moved out here.
    if (!scene) return std::unexpected(std::move(scene.error().parse));
    return ron::to_string(*scene, config);
  });
  // A node list as a peer reads it and a host writes it: always the compact
  // one-line form, whatever the layout asked for.
  registry.add("NodeList", [](std::string_view text, const ron::WriterConfig&) -> ron::Result<std::string> {
    auto nodes = read_node_list_text(text);
    if (!nodes) return std::unexpected(std::move(nodes.error()));
    auto written = write_node_list(*nodes);
    // The node-list writer has an error type of its own. Its message is carried over under the
    // recursion-limit kind with a default position, so the harness prints it like a reading error
    // and exits with 1.
    if (!written)
      return std::unexpected(ron::Error{ron::ErrorKind::ExceededRecursionLimit, written.error().message, {}});
    return std::move(*written);
  });
  registry.add<NodeDoc>("NodeDoc");
  registry.add<ScriptDoc>("ScriptDoc");
  registry.add<LightDoc>("LightDoc");
  registry.add<ProjectConfigDoc>("ProjectConfigDoc");
  // One entry of a project's texture settings map.
  registry.add<TexSetting>("TexSetting");
  // UI types are registered without their namespace, so these names share one flat list with the
  // scene records. On a duplicate the earlier registration wins.
  registry.add<vexmora_ui::ElementSpec>("ElementSpec");
  registry.add<vexmora_ui::UiLayer>("UiLayer");
  registry.add<vexmora_ui::Place>("Place");
  registry.add<vexmora_ui::StackCfg>("StackCfg");
  registry.add<vexmora_ui::TextSpec>("TextSpec");
  registry.add<vexmora_ui::TextSpan>("TextSpan");
  registry.add<vexmora_ui::ImageSpec>("ImageSpec");
  registry.add<vexmora_ui::FieldSpec>("FieldSpec");
  registry.add<vexmora_ui::MaskSpec>("MaskSpec");
  registry.add<vexmora_ui::ScrollBar>("ScrollBar");
  registry.add<vexmora_ui::SliderSpec>("SliderSpec");
  registry.add<vexmora_ui::SliderPart>("SliderPart");
  registry.add<vexmora_ui::ScrollSpec>("ScrollSpec");
  registry.add<vexmora_ui::Nav>("Nav");
  registry.add<vexmora_ui::RepeatSpec>("RepeatSpec");
  registry.add<ShapeSpec>("ShapeSpec");
  registry.add<FrameSpec>("FrameSpec");
  registry.add<Gradient>("Gradient");
  registry.add<ShadowSpec>("ShadowSpec");
  registry.add<GlowSpec>("GlowSpec");
  registry.add<GrainSpec>("GrainSpec");
  registry.add<TextStroke>("TextStroke");
  registry.add<TextShadow>("TextShadow");
}

}  // namespace vexmora_scene
