#pragma once
// Carrying out the scripts' assembly commands on the physics world: pushes
// and impulses, rebuilds, anchoring, keeping live, collider syncs,
// teleports, merges (the other root's children move under the first) and
// splits (the parts move under a new root, a prefab's or a stage node).
#include <cstdint>
#include <unordered_set>

#include "play/script_world.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::play {

/// Takes the host's whole command queue and carries it out in order. Without
/// a physics world only keep-live commands take effect; a split's callback
/// is released uncalled whenever the split does not happen.
void apply_assembly_commands(app::Editor& editor);
/// The same for `target`'s script host, in its world and physics world.
void apply_assembly_commands(app::Editor& editor, ScriptWorld& target);

/// The roots scripts asked to keep live; emptied when Play starts.
std::unordered_set<std::uint32_t>& assembly_keep_live(app::Editor& editor);

}  // namespace vexmora_editor::play
