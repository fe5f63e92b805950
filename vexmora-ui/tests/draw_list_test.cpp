/*
 * Builds small element trees by hand, passes them with rects, mask pairs and an edit state to
 * ui_update, and checks the draw list that comes back. Layout is not run: the rects are written
 * out in pre-order, each with the entity number of its node. The first two tests read the quads in
 * the list, the last one its text runs. Each test builds its own nodes, so their order does not
 * matter.
 */
#include "vexmora_ui/draw_list.hpp"

#include <gtest/gtest.h>

namespace draw_list_test {

using vexmora_ui::UiDrawItem;
using vexmora_ui::UiInstanceKind;
using vexmora_ui::UiNode;
using vexmora_ui::UiRect;

UiNode draw_node(std::uint32_t entity) {
  UiNode n;
  n.entity = entity;
  return n;
}

// The radius of 6 comes back later as the clip radius of a mask and as the corner radius of a
// glow.
vexmora_scene::ShapeSpec plain_shape() {
  vexmora_scene::ShapeSpec s;
  s.fill = {1, 1, 1, 1};
  s.radius.values = {6, 6, 6, 6};
  return s;
}

const vexmora_ui::TextEditState kNoEdit{};

TEST(UiDrawList, ScrollAreasClipTheirContentOuterFirstAndBeatMasks) {
  UiNode outer = draw_node(1);
  outer.spec.scroll = vexmora_ui::ScrollSpec{};
  UiNode inner = draw_node(2);
  inner.spec.scroll = vexmora_ui::ScrollSpec{};
  UiNode leaf = draw_node(3);
  leaf.spec.shape = plain_shape();
  inner.children.push_back(leaf);
  outer.children.push_back(inner);
  UiNode mask = draw_node(4);
  mask.spec.shape = plain_shape();
  UiNode masked = draw_node(5);
  masked.spec.shape = plain_shape();
  const std::vector<UiNode> roots{outer, mask, masked};
  const std::vector<UiRect> rects{{0, 0, 100, 100, 1}, {10, 10, 50, 50, 2}, {10, 10, 20, 20, 3},
                                  {200, 0, 30, 30, 4}, {200, 0, 10, 10, 5}};
  // Each pair names the mask first and the masked entity second. Leaf 3 is named here although it
  // also sits in two scroll areas, so the test shows which clip wins.
  const std::vector<vexmora_ui::EntityPair> masks{{4, 3}, {4, 5}};
  const auto list = vexmora_ui::ui_update(roots, rects, masks, kNoEdit);
  // The two scroll areas have no shape and add no quad; the three instances are leaf, mask and
  // masked.
  ASSERT_EQ(list.instances.size(), 3u);
  EXPECT_EQ(list.instances[0].clipped, 1u);
  // The leaf gets the rect of outer, not the 50 by 50 of inner nor the mask's at x 200.
  EXPECT_EQ(list.instances[0].clip_rect, (vexmora_ui::Rect4{0, 0, 100, 100}));
  EXPECT_EQ(list.instances[1].clipped, 0u);
  EXPECT_EQ(list.instances[2].clip_rect, (vexmora_ui::Rect4{200, 0, 30, 30}));
  EXPECT_EQ(list.instances[2].clip_radius, 6.0f);
}

TEST(UiDrawList, ElementQuadsInPainterOrder) {
  UiNode parent = draw_node(1);
  parent.spec.opacity = 0.5f;
  UiNode el = draw_node(2);
  // Opacity above 1 counts as 1: the glow alpha below is 0.5 from the parent times 1, not times 2.
  el.spec.opacity = 2.0f;
  el.spec.rotation = 90;
  auto shape = plain_shape();
  shape.glow = vexmora_scene::GlowSpec{{1, 1, 0, 1}, 3, -4};
  shape.shadow = vexmora_scene::ShadowSpec{{0, 0, 0, 0}, {2, 2}, 1, 0, false};  // alpha 0: no quad
  el.spec.shape = shape;
  el.spec.image = vexmora_ui::ImageSpec{};
  el.spec.image->texture = "sheet.png";
  el.spec.image->tint = {1, 1, 1, 1};
  el.spec.image->cols = 4;
  el.spec.image->rows = 2;
  // A cell past the end falls back to the last one. With 4 columns and 2 rows that is cell 7,
  // column 3 of row 1, so uv starts at 3/4 and 1/2. The last two uv numbers are the far edges, not
  // a width and height.
  el.spec.image->cell = 99;
  parent.children.push_back(el);
  const std::vector<UiNode> roots{parent};
  const std::vector<UiRect> rects{{0, 0, 500, 500, 1}, {10, 10, 100, 50, 2}};
  const auto list = vexmora_ui::ui_update(roots, rects, {}, kNoEdit);
  ASSERT_EQ(list.instances.size(), 3u);
  const UiDrawItem& glow = list.instances[0];
  EXPECT_EQ(glow.kind, UiInstanceKind::SoftEdge);
  // A spread of -4 pulls in every side of {10, 10, 100, 50}: the origin moves by 4 and each extent
  // loses 8.
  EXPECT_EQ(glow.rect, (vexmora_ui::Rect4{14, 14, 92, 42}));
  EXPECT_EQ(glow.radius, (vexmora_ui::Rect4{6, 6, 6, 6}));
  EXPECT_EQ(glow.feather, 3.0f);
  EXPECT_EQ(glow.color[3], 0.5f);
  EXPECT_NEAR(glow.rotation, 1.5707963f, 1e-6);
  EXPECT_EQ(list.instances[1].kind, UiInstanceKind::Surface);
  EXPECT_EQ(list.instances[1].texture, "");
  const UiDrawItem& image = list.instances[2];
  EXPECT_EQ(image.texture, "sheet.png");
  EXPECT_EQ(image.uv, (vexmora_ui::Rect4{0.75f, 0.5f, 1, 1}));

  // With a custom shader the image travels on the shader quad alone.
  UiNode shaded = roots[0].children[0];
  shaded.spec.shader = "wave";
  const auto with_shader = vexmora_ui::ui_update(std::vector<UiNode>{shaded}, std::vector<UiRect>{rects[1]}, {}, kNoEdit);
  ASSERT_EQ(with_shader.instances.size(), 3u);
  EXPECT_EQ(with_shader.instances[2].shader, "wave");
  EXPECT_EQ(with_shader.instances[2].texture, "sheet.png");
  EXPECT_EQ(with_shader.instances[2].uv, (vexmora_ui::Rect4{0.75f, 0.5f, 1, 1}));
}

TEST(UiDrawList, TextRunsOfFieldsAndCases) {
  UiNode secret = draw_node(1);
  secret.spec.text = vexmora_ui::TextSpec{};
  secret.spec.text->text = "abc";
  secret.spec.text->color = {1, 1, 1, 1};
  secret.spec.field = vexmora_ui::FieldSpec{};
  secret.spec.field->mask = true;
  secret.spec.field->placeholder = "Password";
  UiNode shout = draw_node(2);
  shout.spec.text = vexmora_ui::TextSpec{};
  // The literal is split because a hex escape would otherwise take the following b as another
  // digit.
  shout.spec.text->text = "a\xC3\x9F" "b";
  shout.spec.text->text_case = vexmora_ui::Case::Upper;
  // Span lengths count characters, not bytes, and follow the case change. The first covers "a" and
  // the sharp s, which become "ASS", length 3; the second asks for 5 but has one character left.
  shout.spec.text->spans = {{2, std::nullopt}, {5, std::nullopt}};
  const std::vector<UiRect> rects{{0, 0, 100, 20, 1}, {0, 30, 100, 20, 2}};
  // Position 7 lies past the end of "abc"; the run reports 3, counted in characters although the
  // three bullets take nine bytes.
  const vexmora_ui::TextEditState editing{7, 0, 1, 1};
  const auto list = vexmora_ui::ui_update(std::vector<UiNode>{secret, shout}, rects, {}, editing);
  ASSERT_EQ(list.text_runs.size(), 2u);
  const auto& masked = list.text_runs[0];
  EXPECT_EQ(masked.text, "\u2022\u2022\u2022");
  EXPECT_EQ(masked.caret, 3u);
  EXPECT_EQ(masked.edit_state, 1u);
  EXPECT_EQ(masked.clipped, 1u);
  EXPECT_EQ(masked.selection_color[3], 0.3f);
  const auto& upper = list.text_runs[1];
  EXPECT_EQ(upper.text, "ASSB");
  ASSERT_EQ(upper.spans.size(), 2u);
  EXPECT_EQ(upper.spans[0].len, 3u);
  EXPECT_EQ(upper.spans[1].len, 1u);
  EXPECT_EQ(upper.edit_state, 2u);

  // An empty field: placeholder without focus, no run while it is edited.
  secret.spec.text->text.clear();
  // The placeholder is shown unmasked, with the text alpha of 1 reduced to 0.45.
  const auto idle = vexmora_ui::ui_update(std::vector<UiNode>{secret}, rects, {}, kNoEdit);
  ASSERT_EQ(idle.text_runs.size(), 1u);
  EXPECT_EQ(idle.text_runs[0].text, "Password");
  EXPECT_FLOAT_EQ(idle.text_runs[0].color[3], 0.45f);
  EXPECT_TRUE(vexmora_ui::ui_update(std::vector<UiNode>{secret}, rects, {}, editing).text_runs.empty());
}

}  // namespace draw_list_test
