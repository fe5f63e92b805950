// Moving nodes to world positions on the scripts' behalf: the new local
// position lands in the snapshot at once and reaches the World with the next
// write-back.
#include <utility>
#include <vector>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_script {

void apply_world_positions(ScriptHost& host, std::vector<NodeMove> moves) {
  std::vector<std::pair<std::uint32_t, vexmora_core::math::DVec3>> bodies_moved;
  {
    auto snap = host.snapshot->borrow_mut();
    auto bodies = host.body_table->borrow();
    for (const NodeMove& move : moves) {
      auto it = snap->node_transforms.find(move.node);
      if (it == snap->node_transforms.end()) continue;
      auto parent = snap->parents.find(move.node);
      const Transform frame =
          parent == snap->parents.end() ? Transform::identity() : entity_world_transform(*snap, parent->second);
      Transform world = it->second;
      world.position = move.position;
      // Only the position changes: the rotation and scale stay as they were.
      it->second.position = vexmora_core::ecs::relative_transform(frame, world).position;
      snap->dirty_transforms.insert(move.node);
      if (bodies->contains(move.node)) bodies_moved.emplace_back(move.node, it->second.position);
    }
  }
  for (const auto& [node, position] : bodies_moved) teleport_body(host, node, position);
}

}  // namespace vexmora_script
