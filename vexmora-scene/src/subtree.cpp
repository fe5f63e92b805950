/*
 * Extracts a node with its descendants from a flat list, and finds the first node that has neither
 * a parent index nor a parent id present in the list. Extraction builds child lists from the
 * effective parents, walks them breadth first, then copies the nodes in that order with parents
 * renumbered to their new positions. The search stands apart and compares ids across the whole
 * list.
 */
#include "vexmora_scene/subtree.hpp"

#include <unordered_set>

#include "vexmora_scene/scene_links.hpp"

namespace vexmora_scene {

std::vector<NodeDoc> extract_node_subtree(std::span<const NodeDoc> nodes, std::uint64_t root) {
  const std::uint64_t count = nodes.size();
  if (root >= count) return {};
  const auto parents = effective_parents(nodes);

  // Children of every node in list order, so that the breadth-first walk
  // costs one pass over the list rather than one per taken node.
  std::vector<std::vector<std::uint64_t>> children(count);
  for (std::uint64_t c = 0; c < count; ++c) {
    const auto p = parents[c];
    if (p && *p < count && *p != c) children[*p].push_back(c);
  }

  std::vector<std::uint64_t> order{root};
  std::vector<std::int64_t> new_pos(count, -1);
  new_pos[root] = 0;
  for (std::size_t taken = 0; taken < order.size(); ++taken) {
    for (const std::uint64_t c : children[order[taken]]) {
      // A node already placed is skipped, so a parent cycle through the root still ends.
      if (new_pos[c] >= 0) continue;
      new_pos[c] = static_cast<std::int64_t>(order.size());
      order.push_back(c);
    }
  }

  std::vector<NodeDoc> out;
  out.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    NodeDoc n = nodes[order[k]];
    if (k == 0) {
      n.parent.reset();
      n.attachment.reset();
    } else {
      // Nodes after the root were reached through their parent, so the parent has a position, and
      // it is smaller than k.
      n.parent = static_cast<std::uint64_t>(new_pos[*parents[order[k]]]);
    }
    out.push_back(std::move(n));
  }
  return out;
}

std::optional<std::uint64_t> first_unlinked_node(std::span<const NodeDoc> nodes) {
  std::unordered_set<std::uint32_t> ids;
  for (const NodeDoc& n : nodes) {
    if (n.id) ids.insert(*n.id);
  }
  for (std::uint64_t i = 0; i < nodes.size(); ++i) {
    const NodeDoc& n = nodes[i];
    if (n.parent) continue;
    if (n.parent_id && ids.contains(*n.parent_id)) continue;
    return i;
  }
  return std::nullopt;
}

}  // namespace vexmora_scene
