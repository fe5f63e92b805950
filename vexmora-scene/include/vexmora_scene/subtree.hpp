#pragma once
// Cutting one node and everything below it out of a node list, as a node
// list of its own that can be spawned like any scene's.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexmora_scene/node_doc.hpp"

namespace vexmora_scene {

/// The subtree of the node at `root`, breadth first: the root first (without
/// a positional `parent` and without a bone attachment), then its children
/// in list order, then theirs. Every other node's positional `parent` points
/// at its parent's new position; ids and parent ids travel unchanged. A node
/// reached twice through a cycle is taken once. `root` beyond the list gives
/// an empty list. The input is only read.
std::vector<NodeDoc> extract_node_subtree(std::span<const NodeDoc> nodes, std::uint64_t root);

/// The first node, in list order, with no parent link at all: no `parent_id`
/// that a node of the list carries and no positional `parent`. None for a
/// list without such a node.
std::optional<std::uint64_t> first_unlinked_node(std::span<const NodeDoc> nodes);

}  // namespace vexmora_scene
