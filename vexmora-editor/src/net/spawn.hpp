#pragma once
// Replicated spawning: the node list a spawn path stands for (a prefab found
// by name, a prefab file or a scene file), cut down to its first root and
// what hangs below it, and the host's `net.spawn` that numbers those nodes
// and tells every peer.
#include <optional>
#include <string_view>
#include <vector>

#include "vexmora_core/math.hpp"
#include "vexmora_scene/node_doc.hpp"
#include "vexmora_script/net_records.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::net {

/// The nodes a spawn of `path` makes: a prefab when the path ends in
/// ".prefab.ron" or names a prefab the project has, else the scene file at
/// the project folder joined with the path. Only the first root (a node with
/// no parent among the file's nodes) and its subtree are kept, root first;
/// `position`, when given, places the root. A file that does not read, or
/// one without a root, logs a warning naming the path and gives nothing.
std::optional<std::vector<vexmora_scene::NodeDoc>> load_spawn_nodes(
    app::Editor& editor, std::string_view path, const std::optional<vexmora_core::math::DVec3>& position);

/// The host's `net.spawn`: the nodes join the world under fresh net ids with
/// the command's owner, every peer is told, the new nodes get their bodies
/// and colliders, and a predicted node with an owner becomes that owner's
/// slot. Without a hosted session the command is dropped.
void net_spawn(app::Editor& editor, const vexmora_script::SpawnNode& command);

}  // namespace vexmora_editor::net
