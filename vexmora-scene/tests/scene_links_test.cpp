/*
 * Checks the messages produced for broken parent links and for UI elements that can never be
 * drawn. Nodes form a flat list in which `parent` is a position in that list and `parent_id`
 * refers to another node's `id`, so the order of nodes in each case matters. `check_scene_links`
 * and `check_ui_visibility` each return sentences, and `scene_link_reports` turns both sets into
 * levelled log reports. Expected lists are compared whole, so wording, count and order are all
 * fixed. Two large inputs also bound the running time.
 */
#include "vexmora_scene/scene_links.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace vexmora_scene;

// The arguments after the name are id, parent id and parent position. `node("b", 2, 1)` has id 2
// and the parent with id 1, while `node("c", {}, {}, 1)` hangs from the second node in the list.
NodeDoc node(std::string name, std::optional<std::uint32_t> id = {}, std::optional<std::uint32_t> parent_id = {},
             std::optional<std::uint64_t> parent = {}) {
  NodeDoc n;
  n.name = std::move(name);
  n.id = id;
  n.parent_id = parent_id;
  n.parent = parent;
  return n;
}

struct SceneLinkCase {
  const char* what;
  std::vector<NodeDoc> nodes;
  std::vector<std::string> expected;
};

// One cycle through 10,000 nodes is found in one walk and told in five
// lines: four nodes by name, the rest folded.
TEST(CheckSceneLinks, ALongCycleIsFoundOnceAndFolded) {
  std::vector<NodeDoc> nodes;
  // Each node points to the next, and the remainder sends node 9999 back to 0, which closes the
  // ring.
  for (std::uint64_t i = 0; i < 10000; ++i) nodes.push_back(node("n" + std::to_string(i), {}, {}, (i + 1) % 10000));
  // It hangs from the ring without being part of it, so it must not be counted: four named nodes,
  // `n4` and 9995 others make exactly 10,000.
  nodes.push_back(node("hanger", {}, {}, 0));
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> told = check_scene_links(nodes);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(told, (std::vector<std::string>{
                      "\"n0\" is in a parent CYCLE — the scene cannot lay out",
                      "\"n1\" is in a parent CYCLE — the scene cannot lay out",
                      "\"n2\" is in a parent CYCLE — the scene cannot lay out",
                      "\"n3\" is in a parent CYCLE — the scene cannot lay out",
                      "\"n4\" and 9995 other nodes are in the same parent CYCLE — the scene cannot lay out",
                  }));
}

TEST(CheckSceneLinks, Sentences) {
  // An id link is tried first and the position is only a fallback, which is why `node("b", {}, 5,
  // 99)` is silent once id 5 is found. When several nodes claim an id, the last one wins: `kid`
  // resolves id 1 to `late` at position 1, and `late` points to position 2, which is `kid`. That
  // closes a cycle which leaves `early` out. A missing id whose fallback is also out of range
  // gives one sentence, not two.
  const std::vector<SceneLinkCase> cases = {
      {"no nodes", {}, {}},
      {"plain roots", {node("a"), node("b")}, {}},
      {"sound tree", {node("a", 1), node("b", 2, 1), node("c", {}, {}, 1)}, {}},
      {"two-node cycle, and a third node hanging from it",
       {node("A", {}, {}, 1), node("B", {}, {}, 0), node("C", {}, {}, 0)},
       {"\"A\" is in a parent CYCLE — the scene cannot lay out",
        "\"B\" is in a parent CYCLE — the scene cannot lay out"}},
      {"broken id link with positional fallback",
       {node("root", 1), node("child", {}, 9, 0)},
       {"\"child\" names parent id 9, which no node in this scene carries — falling back to the positional link (0)"}},
      {"broken id link, no ids at all, loads as a root",
       {node("lonely", {}, 4)},
       {"\"lonely\" names parent id 4, which no node in this scene carries — it will load as a root"}},
      {"broken id link whose fallback is out of range: only the id sentence",
       {node("x", {}, 3, 10)},
       {"\"x\" names parent id 3, which no node in this scene carries — falling back to the positional link (10)"}},
      {"positional link out of range",
       {node("a"), node("b", {}, {}, 2)},
       {"\"b\" has parent index 2, but this scene has 2 node(s) — it will load as a root"}},
      {"resolved id wins over a broken position", {node("a", 5), node("b", {}, 5, 99)}, {}},
      {"ambiguous id: three claimants pair up with the one before",
       {node("first", 7), node("second", 7), node("third", 7), node("child", {}, 7)},
       {"\"second\" and \"first\" both claim node id 7 — links to it are ambiguous",
        "\"third\" and \"second\" both claim node id 7 — links to it are ambiguous"}},
      {"own position: own-parent and cycle",
       {node("self", {}, {}, 0)},
       {"\"self\" is its own parent — the link is ignored", "\"self\" is in a parent CYCLE — the scene cannot lay out"}},
      {"own id",
       {node("me", 3, 3)},
       {"\"me\" is its own parent — the link is ignored", "\"me\" is in a parent CYCLE — the scene cannot lay out"}},
      {"duplicated id resolves to the later node, closing a cycle",
       {node("early", 1), node("late", 1, {}, 2), node("kid", {}, 1)},
       {"\"late\" and \"early\" both claim node id 1 — links to it are ambiguous",
        "\"late\" is in a parent CYCLE — the scene cannot lay out",
        "\"kid\" is in a parent CYCLE — the scene cannot lay out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check_scene_links(c.nodes), c.expected);
    // None of these nodes carries a UI element, so the visibility check has to stay silent, even
    // on cycles.
    EXPECT_TRUE(check_ui_visibility(c.nodes).empty());
  }
}

TEST(CheckSceneLinks, LongChainStaysBounded) {
  std::vector<NodeDoc> nodes;
  // The last node gets position 2000, one past the end, until the next line redirects it to 0.
  for (std::uint64_t i = 0; i < 2000; ++i) nodes.push_back(node("n" + std::to_string(i), {}, {}, i + 1));
  nodes.back().parent = 0;  // one big cycle: four named, the rest folded
  const auto out = check_scene_links(nodes);
  EXPECT_EQ(out.size(), 5u);
}

// There are two separate switches, one on the node and one on its UI element, and either being off
// hides what lies below. The parent has no default, so a root element is written with `{}`.
NodeDoc ui_node(std::string name, std::optional<std::uint64_t> parent, bool visible = true, bool ui_visible = true) {
  NodeDoc n = node(std::move(name), {}, {}, parent);
  n.visible = visible;
  // The element has to exist before its own `visible` can be set.
  n.ui = vexmora_ui::ElementSpec{};
  n.ui->visible = ui_visible;
  return n;
}

// A chain of 99,990 elements under one layer: each element is looked at
// once (walking up from every one of them would take seconds), and the element
// at which the tree is cut for its depth is named, once.
TEST(CheckUiVisibility, AChainOfElementsIsLookedAtOnceAndNamedWhereItIsCut) {
  NodeDoc layer = node("HUD");
  layer.ui_layer = vexmora_ui::UiLayer{};
  std::vector<NodeDoc> nodes{layer};
  // The layer takes position 0, so element `e0` is at position 1 and each `e` number is one less
  // than its position. Parent `i` is thus the element before, or the layer for `e0`.
  for (std::uint64_t i = 0; i < 99990; ++i) nodes.push_back(ui_node("e" + std::to_string(i), i));
  // Position 5 is `e4`. Everything from `e5` down is under it, but `e4` itself has only visible
  // ancestors and is not reported.
  nodes[5].visible = false;
  // Processor time, so that a busy machine does not fail it; walking up
  // from every element would take some twenty seconds.
  const std::clock_t start = std::clock();
  const std::vector<std::string> told = check_ui_visibility(nodes);
  EXPECT_LT(double(std::clock() - start) / CLOCKS_PER_SEC, 5.0);
  // 99990 elements minus `e0` to `e4` gives 99985 visibility sentences, plus one for the depth
  // cut. The test stops here on a mismatch because the lines below index into the list.
  ASSERT_EQ(told.size(), 99990u - 5u + 1u);
  EXPECT_EQ(told.front(),
            "UI element \"e5\" sits under \"e4\", which is not visible — nothing in this subtree will ever be drawn");
  EXPECT_EQ(told[told.size() - 2],
            "UI element \"e99989\" sits under \"e4\", which is not visible — nothing in this subtree will ever be "
            "drawn");
  // `e0` to `e255` are the 256 elements above it, so the layer does not count towards the depth.
  // This sentence comes after all visibility sentences, although `e256` is near the top of the
  // chain.
  EXPECT_EQ(told.back(),
            "UI element \"e256\" lies under 256 nested elements, as deep as a UI tree may go \u2014 it and "
            "everything under it are left out");
}

TEST(CheckUiVisibility, Sentences) {
  NodeDoc hidden_plain = node("hud root");
  hidden_plain.visible = false;
  // Only ancestors are blamed: `btn` in the first case is hidden by its own switches and gives no
  // sentence. The nearest hidden ancestor is named, so `label` blames `inner` and not `outer`. In
  // a ring the walk has to end, and an element that is its own parent is not reported as hiding
  // itself.
  const std::vector<SceneLinkCase> cases = {
      {"hidden element with visible ancestors", {ui_node("panel", {}), ui_node("btn", 0, false, false)}, {}},
      {"under a hidden plain node", {hidden_plain, ui_node("btn", 0)},
       {"UI element \"btn\" sits under \"hud root\", which is not visible — nothing in this subtree will ever be drawn"}},
      {"two hidden ancestors: the nearest is named once",
       {ui_node("outer", {}, true, false), ui_node("inner", 0, false), ui_node("label", 1)},
       {"UI element \"inner\" sits under \"outer\", which is not visible — nothing in this subtree will ever be drawn",
        "UI element \"label\" sits under \"inner\", which is not visible — nothing in this subtree will ever be drawn"}},
      {"cycle of hidden elements ends", {ui_node("a", 1, false), ui_node("b", 0, false)},
       {"UI element \"a\" sits under \"b\", which is not visible — nothing in this subtree will ever be drawn",
        "UI element \"b\" sits under \"a\", which is not visible — nothing in this subtree will ever be drawn"}},
      {"a hidden element naming itself", {ui_node("self", 0, false, false)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check_ui_visibility(c.nodes), c.expected);
  }
}

TEST(SceneLinkReports, ErrorsThenWarnings) {
  using vexmora_core::log::Level;
  NodeDoc hidden = node("hud");
  hidden.visible = false;
  // `btn` comes before `self` in the list, yet its warning is expected last, so reports are
  // grouped by level and not by node. `self` is at position 2 and names itself, which yields two
  // errors from one link.
  const std::vector<NodeDoc> nodes = {hidden, ui_node("btn", 0), node("self", {}, {}, 2)};
  EXPECT_EQ(scene_link_reports(nodes),
            (std::vector<SceneReport>{
                {Level::Error, "vexmora_scene", "🔗 \"self\" is its own parent — the link is ignored"},
                {Level::Error, "vexmora_scene", "🔗 \"self\" is in a parent CYCLE — the scene cannot lay out"},
                {Level::Warning, "vexmora_scene",
                 "👁 UI element \"btn\" sits under \"hud\", which is not visible — nothing in this subtree "
                 "will ever "
                 "be drawn"}}));
  EXPECT_TRUE(scene_link_reports({}).empty());
}

}  // namespace
