// The style pass: state selection, blocks laid over the element's own
// values, shapes a base block creates, transitions advancing once a frame,
// reduced motion, missing styles and reused entity indices.
#include <gtest/gtest.h>

#include <string>

#include "vexmora_ui/style_pass.hpp"

namespace style_pass_test {

namespace vu = vexmora_ui;
using vu::Color;

constexpr Color kBlue{0, 0, 1, 1};
constexpr Color kRed{1, 0, 0, 1};

// A sheet that cannot be read fails the case with the reader's message, and an empty sheet lets
// the rest run on.
vu::StyleSheet sheet(const std::string& text) {
  auto read = vu::read_ui_style(text);
  EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().message);
  return read ? *read : vu::StyleSheet{};
}

// The grey fill matches no colour in the sheets, so a style that was not applied shows up as grey.
// Without a shape, the element tests whether a style creates one.
vu::UiNode element(std::uint32_t entity, const std::string& style, bool shape = true) {
  vu::UiNode n;
  n.entity = entity;
  n.spec.style = style;
  if (shape) {
    n.spec.shape.emplace();
    n.spec.shape->fill = {0.5f, 0.5f, 0.5f, 1.0f};
  }
  return n;
}

// The fill after one use of the pass on a fresh copy of `node`.
Color styled_fill(const vu::UiNode& node, const vu::StyleSheet& styles, const vu::UiInteraction& in,
                  vu::UiStyleState& state, float dt, const vu::Tokens& tokens = {}) {
  // apply_styles writes into the node, so a second use on the same one would take styled values
  // for the element's own. Only `state` carries over between calls. A fill of -1 stands for no
  // shape.
  vu::UiNode copy = node;
  vu::apply_styles(copy, styles, tokens, in, state, dt);
  return copy.spec.shape ? copy.spec.shape->fill : Color{-1, -1, -1, -1};
}

void expect_color(const Color& got, const Color& want, const char* what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-5) << what << " channel " << i;
}

TEST(StylePass, HoverBlendsOverTheTransitionOnceAFrame) {
  const auto styles = sheet(
      "{\"b\": (base: (fill: (0, 0, 1, 1)), hover: (fill: (1, 0, 0, 1)),"
      " transition: (duration: 0.2, ease: Linear))}");
  const vu::UiNode node = element(7, "b");
  vu::UiStyleState state;
  state.frame = 1;
  // An entity's first look is its target at once, as there is nothing earlier to blend from.
  expect_color(styled_fill(node, styles, {}, state, 0.05f), kBlue, "first look");
  // The three fields are the hovered, pressed and focused entity, in that order.
  const vu::UiInteraction hovered{7, std::nullopt, std::nullopt};
  for (int k = 1; k <= 4; ++k) {
    // A transition advances only when the frame number has changed, which is why the second use
    // below, with the same dt, leaves the blend where it is.
    ++state.frame;
    const Color fill = styled_fill(node, styles, hovered, state, 0.05f);
    // A second tree in the same frame sees the same look.
    expect_color(styled_fill(node, styles, hovered, state, 0.05f), fill, "second use");
    // Each step is 0.05 of 0.2 seconds, a quarter: k = 1 gives (0.25, 0, 0.75, 1) and k = 4 is
    // fully red.
    const float q = 0.25f * k;
    expect_color(fill, {q, 0, 1 - q, 1}, "hovering");
  }
  // Leaving blends back from wherever it stood.
  ++state.frame;
  expect_color(styled_fill(node, styles, {}, state, 0.05f), {0.75f, 0, 0.25f, 1}, "leaving");

  // A whole second of delta time moves it by a quarter of a second.
  vu::UiStyleState slow;
  slow.frame = 1;
  styled_fill(node, styles, {}, slow, 1.0f);
  ++slow.frame;
  styled_fill(node, styles, hovered, slow, 1.0f);
  // Even the limited 0.25 is longer than the 0.2 s transition, so the colour would be red with or
  // without the limit; only the elapsed time tells them apart.
  EXPECT_FLOAT_EQ(slow.transitions.find(7)->elapsed, 0.25f);

  vu::UiStyleState still;
  still.reduced_motion = true;
  styled_fill(node, styles, {}, still, 0.05f);
  ++still.frame;
  expect_color(styled_fill(node, styles, hovered, still, 0.05f), kRed, "reduced motion");
}

// The state is picked first and its block looked up afterwards. If the chosen state has no block,
// the base look stands and the next state in rank is not tried: a disabled, hovered "h" stays blue
// although it has a hover block.
TEST(StylePass, OneStateIsChosenWithoutFallback) {
  const auto styles = sheet(
      "{\"s\": (base: (fill: (0, 0, 1, 1)), hover: (fill: (1, 0, 0, 1)), disabled: (fill: (0, 1, 0, 1)),"
      " focus: (fill: (1, 1, 0, 1)), selected: (fill: (0, 1, 1, 1)), transition: (duration: 0, ease: Linear)),"
      " \"h\": (base: (fill: (0, 0, 1, 1)), hover: (fill: (1, 0, 0, 1)))}");
  const struct {
    const char* style;
    bool disabled, selected;
    vu::UiInteraction in;
    Color want;
    const char* what;
  } cases[] = {
      {"s", true, false, {1, 1, std::nullopt}, {0, 1, 0, 1}, "disabled beats pressed and hovered"},
      {"s", false, false, {1, std::nullopt, 1}, kRed, "hovered beats focused"},
      {"s", false, true, {std::nullopt, std::nullopt, std::nullopt}, {0, 1, 1, 1}, "selected"},
      {"s", false, false, {std::nullopt, 1, std::nullopt}, kBlue, "pressed without a pressed block: base"},
      {"h", true, false, {1, std::nullopt, std::nullopt}, kBlue, "disabled without a disabled block: base"},
  };
  for (const auto& c : cases) {
    vu::UiNode node = element(1, c.style);
    node.spec.disabled = c.disabled;
    node.spec.selected = c.selected;
    // A fresh state makes each case a first look, so no blend from the case before gets in.
    vu::UiStyleState state;
    expect_color(styled_fill(node, styles, c.in, state, 0.016f), c.want, c.what);
  }
}

TEST(StylePass, BlocksLayOverTheElementsOwnValues) {
  const auto styles = sheet(
      "{\"label\": (base: (text_color: \"ink\", pad: \"wide\", gap: \"none\", font: \"Body\", case: Upper,"
      "   shadow: (color: \"nope\"))),"
      " \"sized\": (base: (text_size: 20)),"
      " \"filled\": (base: (fill: \"accent\", radius: \"round\")),"
      " \"hoverfill\": (hover: (fill: (1, 0, 0, 1))),"
      " \"fade\": (base: (fill: (1, 1, 1, 1), gradient: (kind: Radial)))}");
  // The names nope, none and Body have no entry here, so the label also runs through the fallbacks
  // for missing tokens.
  vu::Tokens tokens;
  tokens.colors["accent"] = {0.8f, 0.2f, 0.2f, 1};
  tokens.colors["ink"] = {0.1f, 0.1f, 0.1f, 1};
  tokens.radii["round"] = 16;
  tokens.spacing["wide"] = 12;

  // Text scaled before styling keeps its scaled size unless the style sets one.
  vu::UiNode label = element(1, "label", false);
  label.spec.text.emplace();
  label.spec.text->size = 16;
  label.spec.text->color = {1, 1, 1, 1};
  label.spec.stack.emplace();
  label.spec.stack->pad = 3;
  label.spec.stack->gap = 5;
  vu::UiNode sized = label;
  sized.entity = 2;
  sized.spec.style = "sized";
  vu::UiNode root = label;
  root.children = {sized};
  // Scaling comes first: the label's 16 becomes 32 and stays, as its style sets no size, while the
  // child's style sets 20, which is not doubled. In the other order the child would end at 40.
  vu::apply_text_scale(root, 2.0f);
  vu::UiStyleState state;
  // One state serves all elements of this case; each has its own entity number, so none blends
  // from another's look.
  vu::apply_styles(root, styles, tokens, {}, state, 0.016f);
  EXPECT_EQ(root.spec.text->size, 32.0f);
  EXPECT_EQ(root.children[0].spec.text->size, 20.0f);
  expect_color(root.spec.text->color, tokens.colors["ink"], "text colour token");
  EXPECT_EQ(root.spec.stack->pad, 12.0f);
  // The missing token replaces the element's own gap of 5 instead of leaving it alone.
  EXPECT_EQ(root.spec.stack->gap, 0.0f);  // a missing spacing token
  EXPECT_EQ(root.spec.text->font, "");
  EXPECT_EQ(root.spec.text->text_case, vu::Case::Upper);
  // A shadow creates a shape; its missing colour token shows magenta.
  ASSERT_TRUE(root.spec.shape);
  expect_color(root.spec.shape->shadow->color, vu::kMissingTokenColor, "missing colour token");
  // A text colour alone creates no shape.
  EXPECT_FALSE(root.children[0].spec.shape);

  vu::UiNode bare = element(3, "filled", false);
  vu::apply_styles(bare, styles, tokens, {}, state, 0.016f);
  ASSERT_TRUE(bare.spec.shape);
  expect_color(bare.spec.shape->fill, tokens.colors["accent"], "base fill creates a shape");
  EXPECT_EQ(bare.spec.shape->radius.values, (std::array<float, 4>{16, 16, 16, 16}));

  vu::UiNode hover_only = element(4, "hoverfill", false);
  vu::apply_styles(hover_only, styles, tokens, {4, std::nullopt, std::nullopt}, state, 0.016f);
  // The element is hovered, so the hover block is the one in use, yet its fill does not create a
  // shape as a base fill does.
  EXPECT_FALSE(hover_only.spec.shape);

  vu::UiNode fade = element(5, "fade");
  vu::apply_styles(fade, styles, tokens, {}, state, 0.016f);
  ASSERT_TRUE(fade.spec.shape->gradient);
  EXPECT_EQ(fade.spec.shape->gradient->kind, vexmora_scene::GradientKind::Radial);
  // The end colour has the fill's red, green and blue with alpha 0, so the gradient fades the fill
  // out.
  expect_color(fade.spec.shape->gradient->to, {1, 1, 1, 0}, "gradient without `to`");
}

TEST(StylePass, OwnValueChangesBlendButMissingStylesAreOnlyReported) {
  const auto styles = sheet("{\"b\": (base: (fill: (0, 0, 1, 1)), transition: (duration: 0.2, ease: Linear))}");
  vu::UiNode node = element(1, "b");
  vu::UiStyleState state;
  vu::apply_styles(node, styles, {}, {}, state, 0.05f);
  EXPECT_EQ(node.spec.opacity, 1.0f);
  ++state.frame;
  vu::UiNode faded = element(1, "b");
  faded.spec.opacity = 0.0f;
  vu::apply_styles(faded, styles, {}, {}, state, 0.05f);
  // The style sets no opacity, so the element's own value is the target: a quarter of the way from
  // 1 to 0 is 0.75.
  EXPECT_FLOAT_EQ(faded.spec.opacity, 0.75f);

  vu::UiNode root = element(2, "button");
  root.children = {element(3, "button"), element(4, "ghost"), element(5, "")};
  const vu::UiNode before = root;
  vu::apply_styles(root, styles, {}, {}, state, 0.05f);
  EXPECT_EQ(root.spec, before.spec);
  // Two elements use "button", but the name is listed once. Taking the list also empties it, so
  // the next call finds nothing.
  EXPECT_EQ(vu::take_missing_styles(state), (std::vector<std::string>{"button", "ghost"}));
  EXPECT_TRUE(vu::take_missing_styles(state).empty());
}

TEST(StylePass, AChangeInAnyAnimatedValueStartsABlend) {
  // One value per group of the look, the last two included: after a steady
  // frame, changing only that value of the element blends it a quarter of
  // the way in the next 0.05 s frame of a 0.2 s transition.
  const auto styles = sheet("{\"b\": (base: (fill: (0, 0, 1, 1)), transition: (duration: 0.2, ease: Linear))}");
  struct Case {
    const char* name;
    // Points at one float inside the node, so a single loop can read and write any of the values.
    // The shape or text it reaches into must exist before the call.
    float* (*value)(vu::UiNode&);
  };
  const Case cases[] = {
      {"border colour", [](vu::UiNode& n) { return &n.spec.shape->border_color[0]; }},
      {"text colour", [](vu::UiNode& n) { return &n.spec.text->color[1]; }},
      {"tint", [](vu::UiNode& n) { return &n.spec.tint[2]; }},
      {"radius", [](vu::UiNode& n) { return &n.spec.shape->radius.values[0]; }},
      {"border", [](vu::UiNode& n) { return &n.spec.shape->border.values[3]; }},
      {"scale", [](vu::UiNode& n) { return &n.spec.scale[1]; }},
      {"rotation", [](vu::UiNode& n) { return &n.spec.rotation; }},
      {"text size", [](vu::UiNode& n) { return &n.spec.text->size; }},
      {"tracking", [](vu::UiNode& n) { return &n.spec.text->tracking; }},
  };
  for (const Case& c : cases) {
    vu::UiNode node = element(1, "b");
    // element() gives a shape but no text, and three of the cases point into the text.
    node.spec.text.emplace();
    vu::UiStyleState state;
    vu::UiNode first = node;
    vu::apply_styles(first, styles, {}, {}, state, 0.05f);
    // The style touches only the fill, so the styled copy still shows the element's own starting
    // value. The target is 4 higher, and a quarter of the way adds 1.
    const float before = *c.value(first);
    *c.value(node) = before + 4.0f;
    ++state.frame;
    vu::apply_styles(node, styles, {}, {}, state, 0.05f);
    EXPECT_FLOAT_EQ(*c.value(node), before + 1.0f) << c.name;
  }
}

TEST(StylePass, AReusedEntityIndexStartsInItsTargetLook) {
  const auto styles = sheet(
      "{\"b\": (base: (fill: (0, 0, 1, 1)), hover: (fill: (1, 0, 0, 1)), transition: (duration: 1, ease: Linear))}");
  vexmora_core::ecs::World world;
  const auto first = world.spawn();
  vu::UiStyleState state;
  const vu::UiInteraction hovered{first.index, std::nullopt, std::nullopt};
  vu::retain_transitions(state, world);
  styled_fill(element(first.index, "b"), styles, hovered, state, 0.1f);
  // apply_styles knows an entity only by its index. The transition gets its identity from the
  // world here, and that later tells a new entity from the old one.
  vu::retain_transitions(state, world);
  ASSERT_TRUE(state.transitions.find(first.index) && state.transitions.find(first.index)->identity);
  ++state.frame;
  styled_fill(element(first.index, "b"), styles, {}, state, 0.1f);  // blending back to blue

  world.despawn(first);
  const auto second = world.spawn();
  // The rest means nothing unless the index is reused, so the case stops if it is not.
  ASSERT_EQ(second.index, first.index);
  vu::retain_transitions(state, world);
  // The recorded identity is the first entity's, so its unfinished blend is dropped although the
  // index is alive again.
  EXPECT_TRUE(state.transitions.empty());
  ++state.frame;
  // Had the entry stayed, the fill would blend up from 0.9 red and reach only about 0.91 in this
  // frame.
  expect_color(styled_fill(element(second.index, "b"), styles, hovered, state, 0.1f), kRed, "no blend");

  world.despawn(second);
  vu::retain_transitions(state, world);
  // This entry was made after the last retain_transitions, so it had no identity yet; with its
  // entity gone it must go too.
  EXPECT_TRUE(state.transitions.empty());
}

}  // namespace style_pass_test
