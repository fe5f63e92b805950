/*
 * Tests for cutting a node and its descendants out of a flat node list, and for finding the first
 * node without a parent link. A node may name its parent by id or by position;
 * extract_node_subtree follows both and writes new positions for the smaller list. The tables
 * reduce nodes to names and parents, so an expected tree can be read at a glance.
 */
#include "vexmora_scene/subtree.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vexmora_scene/scene_links.hpp"

// Named after the file: its helpers share a compile unit with other tests.
namespace subtree_test {

using namespace vexmora_scene;

// parent_id names another node's id, while parent is a zero-based position in the list. The order
// of the optional arguments is id, parent_id, parent.
NodeDoc node(std::string name, std::optional<std::uint32_t> id = {}, std::optional<std::uint32_t> parent_id = {},
             std::optional<std::uint64_t> parent = {}) {
  NodeDoc n;
  n.name = std::move(name);
  n.id = id;
  n.parent_id = parent_id;
  n.parent = parent;
  return n;
}

// (name, new positional parent) of every node of the result.
using Shape = std::vector<std::pair<std::string, std::optional<std::uint64_t>>>;

Shape shape_of(const std::vector<NodeDoc>& nodes) {
  Shape s;
  for (const NodeDoc& n : nodes) s.emplace_back(n.name, n.parent);
  return s;
}

TEST(ExtractNodeSubtree, Shapes) {
  struct Case {
    const char* what;
    std::vector<NodeDoc> nodes;
    std::uint64_t root;
    Shape expected;
  };
  // In the breadth first row, the grandkid's parent is old position 3, kid1, which becomes
  // position 1 in the result. In the id row, `c` names id 10 and position 1; the id resolves to
  // `p`, so the position is ignored. The last two rows hold cycles, which must neither loop nor
  // list the root twice.
  const std::vector<Case> cases = {
      {"root without children", {node("a"), node("b")}, 1, {{"b", {}}}},
      {"root past the end", {node("a")}, 1, {}},
      {"empty list", {}, 0, {}},
      {"breadth first, siblings in list order, outsiders left out",
       {node("grandkid", {}, {}, 3), node("root"), node("other"), node("kid1", {}, {}, 1), node("kid2", {}, {}, 1),
        node("stray", {}, {}, 99)},
       1,
       {{"root", {}}, {"kid1", 0}, {"kid2", 0}, {"grandkid", 1}}},
      {"resolved id wins over a different position",
       {node("p", 10), node("q"), node("c", {}, 10, 1)},
       0,
       {{"p", {}}, {"c", 0}}},
      {"own parent is only ever the root", {node("self", {}, {}, 0), node("kid", {}, {}, 0)}, 0,
       {{"self", {}}, {"kid", 0}}},
      {"two nodes each other's parent", {node("a", {}, {}, 1), node("b", {}, {}, 0)}, 0, {{"a", {}}, {"b", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Kept to show that the extraction leaves its input as it was.
    const auto before = c.nodes;
    EXPECT_EQ(shape_of(extract_node_subtree(c.nodes, c.root)), c.expected);
    EXPECT_EQ(c.nodes, before);
  }
}

TEST(ExtractNodeSubtree, RootLosesAttachmentChildrenKeepTheirsAndTheirIds) {
  // The hand is linked by id and the sword by position, so one tree mixes both kinds of link.
  std::vector<NodeDoc> nodes = {node("body", 5, {}, {}), node("hand", {}, 5, {}), node("sword", 8, {}, 1)};
  nodes[0].attachment = AttachmentDoc{"Spine", {}};
  nodes[0].parent = 2;  // a cycle back to the root is cut at the root
  nodes[1].attachment = AttachmentDoc{"RightHand", {}};
  nodes[2].extras.edit().tags = {"weapon"};
  const auto out = extract_node_subtree(nodes, 0);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_FALSE(out[0].attachment.has_value());
  EXPECT_FALSE(out[0].parent.has_value());
  // Ids survive the move, which keeps the hand's parent_id of 5 valid, while positions are written
  // afresh.
  EXPECT_EQ(out[0].id, 5u);
  EXPECT_EQ(out[1].attachment->bone, "RightHand");
  EXPECT_EQ(out[1].parent_id, 5u);  // still resolves inside the new list
  EXPECT_EQ(out[1].parent, 0u);
  EXPECT_EQ(out[2].parent, 1u);
  EXPECT_EQ(out[2].extras->tags, (std::vector<std::string>{"weapon"}));
  // The new list is self-contained: its links resolve to the same shape.
  const auto parents = effective_parents(out);
  EXPECT_EQ(parents[1], 0u);
  EXPECT_EQ(parents[2], 1u);
}

TEST(FirstUnlinkedNode, SkipsLinkedNodes) {
  EXPECT_EQ(first_unlinked_node({}), std::nullopt);
  // The first node resolves through id 1 and the second through position 2, both to the root,
  // which is the answer at index 2.
  const std::vector<NodeDoc> nodes = {node("child", {}, 1), node("positional", {}, {}, 2), node("root", 1),
                                      node("dangling", {}, 77)};
  EXPECT_EQ(first_unlinked_node(nodes), 2u);
  // No node has id 77, so this link does not resolve and the node counts as unlinked.
  const std::vector<NodeDoc> only_dangling = {node("dangling", {}, 77), node("kid", {}, {}, 0)};
  EXPECT_EQ(first_unlinked_node(only_dangling), 0u);
  // In a cycle each node has a parent, so even a list that is not empty may have no unlinked node.
  const std::vector<NodeDoc> all_linked = {node("a", {}, {}, 1), node("b", {}, {}, 0)};
  EXPECT_EQ(first_unlinked_node(all_linked), std::nullopt);
}

}  // namespace subtree_test
