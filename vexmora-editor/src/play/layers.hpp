#pragma once
// Scenes added to the running one as layers and taken away again: every
// node a layer brings carries the layer's reference as its `SceneTag`; a
// layer may take the scene's sky, post-processing and lighting over and give
// them back when it goes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_core/matter.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::world {

/// The environment a layer took over: the nodes it disabled and the
/// lighting to give back.
struct LayerEnvironment {
  std::string reference;
  std::vector<vexmora_core::ecs::Entity> disabled;
  vexmora_core::matter::Light lighting;
};

struct LayerState {
  /// At most one layer holds the environment at a time.
  std::optional<LayerEnvironment> environment;
};

}  // namespace vexmora_editor::world

namespace vexmora_editor::play {

/// The editor's layer state, made on first use.
world::LayerState& layer_state(app::Editor& editor);

/// Adds the referenced scene as a layer; `offset` moves its root nodes. The
/// spawned entities, or none after a console message.
std::vector<vexmora_core::ecs::Entity> load_scene_layer(
    app::Editor& editor, std::string_view reference, bool environment,
    const std::optional<vexmora_core::math::DVec3>& offset);

/// Takes away every node tagged with exactly `reference` (and what hangs
/// below them), giving back an environment the layer took over.
void unload_scene_layer(app::Editor& editor, std::string_view reference);

}  // namespace vexmora_editor::play
