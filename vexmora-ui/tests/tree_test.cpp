/*
 * Checks how entities linked by parent components become a tree of interface nodes: sibling order,
 * which entities are left out, limits on cycles and depth, and text scaling. Each test fills a
 * small world, computes the children map once the parents are in place, then collects nodes from a
 * layer or a single element and inspects them.
 */
#include "vexmora_ui/tree.hpp"

#include <gtest/gtest.h>

#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"

namespace tree_test {

namespace ecs = vexmora_core::ecs;
using vexmora_ui::ElementSpec;

struct TreeWorld {
  ecs::World world;
  // Without a spec the entity is not an interface element; the tests use such entities as layers
  // and as gaps in the hierarchy. Without a parent it is the top of its own hierarchy.
  ecs::Entity add(std::optional<ecs::Entity> parent, std::optional<ElementSpec> spec) {
    const ecs::Entity e = world.spawn();
    world.insert(e, ecs::Transform{});
    if (parent) world.insert(e, vexmora_core::matter::Parent{*parent});
    if (spec) world.insert(e, *spec);
    return e;
  }
  static ElementSpec ordered(std::int32_t order) {
    ElementSpec s;
    s.order = order;
    return s;
  }
};

TEST(UiTree, SortsSiblingsByOrderKeepingWorldOrderForTies) {
  TreeWorld w;
  const auto layer = w.add(std::nullopt, std::nullopt);
  const auto a = w.add(layer, TreeWorld::ordered(2));
  const auto b = w.add(layer, TreeWorld::ordered(1));
  const auto c = w.add(layer, TreeWorld::ordered(2));
  std::vector<ecs::Entity> same;
  // Ties are numerous on purpose: common std::sort implementations use insertion sort on short
  // ranges, which could keep the order of a few equal items by luck.
  for (int i = 0; i < 25; ++i) same.push_back(w.add(c, TreeWorld::ordered(7)));
  const auto children = vexmora_ui::build_children_map(w.world);
  const auto roots = vexmora_ui::ui_layer_roots(w.world, children, layer.index);
  ASSERT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots[0].entity, b.index);
  EXPECT_EQ(roots[1].entity, a.index);
  EXPECT_EQ(roots[2].entity, c.index);
  ASSERT_EQ(roots[2].children.size(), 25u);
  for (std::size_t i = 0; i < same.size(); ++i) EXPECT_EQ(roots[2].children[i].entity, same[i].index);
}

TEST(UiTree, LeavesOutSubtreesBelowANonElementAndKeepsInvisibleOnes) {
  TreeWorld w;
  const auto layer = w.add(std::nullopt, std::nullopt);
  const auto root = w.add(layer, ElementSpec{});
  const auto plain = w.add(root, std::nullopt);
  w.add(plain, ElementSpec{});  // below a node without a spec: not in the tree
  ElementSpec hidden;
  hidden.visible = false;
  const auto invisible = w.add(root, hidden);
  w.add(invisible, ElementSpec{});
  const auto children = vexmora_ui::build_children_map(w.world);
  const auto roots = vexmora_ui::ui_layer_roots(w.world, children, layer.index);
  ASSERT_EQ(roots.size(), 1u);
  // Only the invisible child remains: the plain one is dropped together with the element below it.
  ASSERT_EQ(roots[0].children.size(), 1u);
  EXPECT_EQ(roots[0].children[0].entity, invisible.index);
  EXPECT_EQ(roots[0].children[0].children.size(), 1u);
  EXPECT_FALSE(vexmora_ui::ui_collect_elements(w.world, children, plain.index).has_value());
}

TEST(UiTree, ParentCycleAndRunawayDepthStayBounded) {
  TreeWorld w;
  const auto a = w.add(std::nullopt, ElementSpec{});
  const auto b = w.add(a, ElementSpec{});
  w.world.insert(a, vexmora_core::matter::Parent{b});  // a and b are each other's parent
  auto children = vexmora_ui::build_children_map(w.world);
  const auto node = vexmora_ui::ui_collect_elements(w.world, children, a.index);
  ASSERT_TRUE(node.has_value());
  ASSERT_EQ(node->children.size(), 1u);
  // The walk goes from a to b and stops there, because a is already on the path.
  EXPECT_TRUE(node->children[0].children.empty());

  TreeWorld deep;
  auto top = deep.add(std::nullopt, ElementSpec{});
  auto at = top;
  for (int i = 0; i < 1000; ++i) at = deep.add(at, ElementSpec{});
  // Entity indices belong to one world, so the map of the first world cannot serve this one.
  children = vexmora_ui::build_children_map(deep.world);
  auto chain = vexmora_ui::ui_collect_elements(deep.world, children, top.index);
  ASSERT_TRUE(chain.has_value());
  std::uint32_t depth = 1;
  for (const vexmora_ui::UiNode* n = &*chain; !n->children.empty(); n = &n->children[0]) ++depth;
  // The chain holds 1001 elements. Collecting cuts it at the limit, with the top counted as depth
  // 1, and still returns the upper part.
  EXPECT_EQ(depth, vexmora_ui::kMaxUiDepth);
}

TEST(UiTree, TextScaleChangesTheTreeOnlyAndSparesFittedText) {
  TreeWorld w;
  const auto layer = w.add(std::nullopt, std::nullopt);
  ElementSpec label;
  label.text = vexmora_ui::TextSpec{};
  label.text->size = 16;
  const auto plain = w.add(layer, label);
  // The first label is already stored with fit off, so this affects only the child added next.
  label.text->fit = true;
  w.add(plain, label);
  const auto children = vexmora_ui::build_children_map(w.world);
  auto roots = vexmora_ui::ui_layer_roots(w.world, children, layer.index);
  vexmora_ui::apply_text_scale(roots[0], 2.0f);
  EXPECT_EQ(roots[0].spec.text->size, 32.0f);
  EXPECT_EQ(roots[0].children[0].spec.text->size, 16.0f);
  // The tree holds its own copy of each spec, so scaling it leaves the component at 16 and a later
  // rebuild starts from the unscaled size.
  EXPECT_EQ(w.world.get<ElementSpec>(plain.index)->text->size, 16.0f);
  // Not-a-number compares false with both bounds, so it needs its own answer, 1.
  EXPECT_EQ(vexmora_ui::clamp_text_scale(std::numeric_limits<float>::quiet_NaN()), 1.0f);
  EXPECT_EQ(vexmora_ui::clamp_text_scale(9.0f), 3.0f);
}

}  // namespace tree_test
