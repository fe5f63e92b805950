// The element and layer records: a scene whose layer holds every UI record,
// the element's defaults, refusals and written form.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>

#include "vexmora_core/ecs.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/scene.hpp"
#include "vexmora_scene/ui_layer.hpp"
#include "vexmora_scene/ui_spec.hpp"

namespace {

using namespace vexmora_ui;
using vexmora_scene::Size;
namespace ron = vx_ron;

// Opened in binary so the bytes arrive unchanged, line ends included. A file that cannot be opened
// gives an empty string, and the failure then shows in the checks of the calling test.
std::string read_file(const std::string& name) {
  std::ifstream in(std::string(VEXMORA_TEST_DATA_DIR) + "/ron_harness/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class T>
std::string spec_compact(const T& v) {
  return ron::to_string(v, ron::WriterConfig{.pretty = false});
}

// The error keeps its line and column in front; "read" stands for a text that was accepted and
// matches none of the expected messages.
template <class T>
std::string spec_error_of(std::string_view text) {
  auto r = ron::from_str<T>(text);
  return r ? "read" : r.error().to_string();
}

// Takes one scene through the whole path: text to nodes, nodes to components in a world, and nodes
// back to text.
TEST(UiSpec, SceneWithEveryRecordReadsInstantiatesAndWritesBack) {
  auto scene = vexmora_scene::read_scene_text(read_file("ui_scene.ron"));
  ASSERT_TRUE(scene) << scene.error().parse.to_string();
  const auto& nodes = scene->nodes;
  // Must stop the test on a mismatch, since the code below indexes the nodes directly, up to 11.
  // The order of nodes in the scene file matters for the same reason.
  ASSERT_EQ(nodes.size(), 12u);

  ASSERT_TRUE(nodes[0].ui_layer);
  EXPECT_EQ(nodes[0].ui_layer->scale_mode, UiScaleMode::Blend);
  EXPECT_TRUE(nodes[0].ui_layer->nav_wrap);
  EXPECT_EQ(nodes[0].ui_layer->reference_width, 1280.0f);

  const ElementSpec& panel = *nodes[1].ui;
  EXPECT_EQ(panel.place, Place(PlaceStretch{{0, 0}, {1, 1}, {10, 20, 10, 20}}));
  EXPECT_EQ(panel.size, std::pair(Size::pct(0.5f), Size::fixed(40.0f)));
  EXPECT_EQ(panel.stack, (StackCfg{Dir::Column, 4, 8, Align::Center, Justify::SpaceBetween}));
  EXPECT_EQ(panel.shape->glow->spread, 0.0f);
  EXPECT_EQ(panel.shader_params.size(), 2u);
  EXPECT_EQ(panel.nav, (Nav{"title", "name", "", ""}));
  EXPECT_EQ(panel.order, -3);

  const ElementSpec& title = *nodes[2].ui;
  EXPECT_EQ(title.place, Place(PlacePin{Anchor::BottomRight, {-8, -8}}));
  const TextSpec& text = *title.text;
  EXPECT_EQ(text.valign, Align::Center);
  EXPECT_EQ(text.stroke->width, 2.0f);
  EXPECT_EQ(text.shadow->offset, (Pair{1, 2}));
  EXPECT_EQ(text.text_case, vexmora_ui::Case::Title);
  EXPECT_EQ(text.overflow, Overflow::Ellipsis);
  ASSERT_EQ(text.spans.size(), 2u);
  // The second span sets no color of its own, so the option stays empty.
  EXPECT_FALSE(text.spans[1].color);
  EXPECT_EQ(text.glyph_offsets[0], (Pair{0, -3}));

  EXPECT_EQ(texture_window(*nodes[3].ui->image), (std::array<float, 4>{0.25f, 0.5f, 0.5f, 1.0f}));
  EXPECT_EQ(nodes[4].ui->field->mask_char, U'*');
  EXPECT_EQ(nodes[5].ui->mask->targets, std::vector<std::string>{"list"});
  EXPECT_EQ(nodes[6].ui->scroll, (ScrollSpec{30, 0, 24, true}));
  EXPECT_EQ(nodes[6].ui->repeater, (RepeatSpec{"row", 12}));
  EXPECT_EQ(nodes[7].ui->scrollbar, (ScrollBar{"list", Dir::Column}));
  EXPECT_EQ(nodes[8].ui->part, SliderPart::Handle);
  EXPECT_EQ(nodes[9].ui->slider, (SliderSpec{0, 100, 65, Dir::Row, false, true}));
  const ElementSpec& knob = *nodes[11].ui;
  EXPECT_FALSE(knob.visible);
  EXPECT_TRUE(knob.tooltip_box && knob.drop_target && knob.draggable && knob.toggle && knob.disabled);

  vexmora_core::ecs::World world;
  vexmora_scene::instantiate_scene(*scene, world);
  const auto& elements = world.column<ElementSpec>();
  ASSERT_NE(elements, nullptr);
  // Eleven of the twelve nodes carry an element, so the column must not hold a row for the
  // remaining one.
  EXPECT_EQ(elements->dense().size(), 11u);
  // The order of rows in the column is not relied on: each row only has to equal the element of
  // some node.
  for (const auto& row : elements->dense()) {
    bool matched = false;
    for (const auto& n : nodes) matched = matched || (n.ui && *n.ui == row.value);
    EXPECT_TRUE(matched);
  }
  ASSERT_NE(world.column<UiLayer>(), nullptr);
  EXPECT_EQ(world.column<UiLayer>()->dense().front().value, *nodes[0].ui_layer);

  // Writes the scene in the default layout and reads it again; comparing all nodes catches a field
  // that the writer drops although it is not at its default.
  const std::string written = ron::to_string(*scene);
  auto again = vexmora_scene::read_scene_text(written);
  ASSERT_TRUE(again) << again.error().parse.to_string() << "\n" << written;
  EXPECT_EQ(again->nodes, scene->nodes);
}

TEST(UiSpec, MissingTextAlignStopsTheScene) {
  auto scene = vexmora_scene::read_scene_text(read_file("ui_no_align.ron"));
  ASSERT_FALSE(scene);
  EXPECT_EQ(scene.error().parse.message, "Unexpected missing field `align` in `TextSpec`");
  // The line is counted in the scene file, not from the start of the text record, so adding or
  // removing lines above that place in ui_no_align.ron changes this number.
  EXPECT_EQ(scene.error().parse.position.line, 29u);
}

// An element has no required fields, so an empty record is valid with or without its name.
TEST(UiSpec, EmptyElementTakesEveryDefault) {
  for (const char* text : {"()", "ElementSpec()"}) {
    auto e = ron::from_str<ElementSpec>(text);
    ASSERT_TRUE(e) << text;
    EXPECT_EQ(*e, ElementSpec{});
  }
  // The comparison above would pass whatever the defaults are, so their actual values are checked
  // one by one here.
  const ElementSpec d;
  EXPECT_EQ(d.place, Place(PlaceFree{{0, 0}}));
  EXPECT_EQ(d.size, std::pair(Size::fit(), Size::fit()));
  EXPECT_TRUE(d.visible);
  EXPECT_EQ(d.opacity, 1.0f);
  EXPECT_EQ(d.tint, (Color{1, 1, 1, 1}));
  EXPECT_EQ(d.pivot, (Pair{0.5f, 0.5f}));
  EXPECT_EQ(d.scale, (Pair{1, 1}));

  // Order limits, a map key given twice, an unknown key and the optional-record forms.
  EXPECT_EQ(ron::from_str<ElementSpec>("(order: 2147483647)")->order, 2147483647);
  EXPECT_EQ(ron::from_str<ElementSpec>("(order: -2147483648)")->order, -2147483648LL);
  // A map key given twice is not an error, unlike a record field given twice: the later value
  // wins, so "t" ends as 5, 6, 7, 8. The unknown field is skipped.
  auto params = ron::from_str<ElementSpec>(R"((shader_params: {"t": (1, 2, 3, 4), "t": (5, 6, 7, 8)}, later: [1, 2]))");
  ASSERT_TRUE(params);
  EXPECT_EQ(params->shader_params.at("t"), (Color{5, 6, 7, 8}));
  // The attribute allows the stack without Some; the same stack without the attribute is refused
  // in ElementRefusals.
  auto implicit = ron::from_str<ElementSpec>(
      "#![enable(implicit_some)]\n(stack: (dir: Row, gap: 1, pad: 2, align: Stretch, justify: End))");
  ASSERT_TRUE(implicit) << implicit.error().to_string();
  EXPECT_EQ(implicit->stack->justify, Justify::End);
}

// Errors inside a placement name the variant, Pin or Free, not the element. Column 27 in the first
// case is the parenthesis that closes Pin, where the missing offset is noticed; for a number that
// is too large, column 9 is where it starts. A size must be a pair in parentheses: one entry is
// reported by count, a third as a missing parenthesis.
TEST(UiSpec, ElementRefusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"(place: Pin(anchor: Center))", "1:27: Unexpected missing field `offset` in `Pin`"},
      {"(place: Free(pos: (1, 2), pos: (1, 2)))", "Unexpected duplicate field `pos` in `Free`"},
      {"(place: Pin(anchor: Middle, offset: (0, 0)))", "Unexpected variant named `Middle` in enum `Anchor`"},
      {"(place: Float(pos: (0, 0)))", "Unexpected variant named `Float` in enum `Place`"},
      {"(size: (Fit))", "Expected a tuple of size 2 but found one element instead"},
      {"(size: (Fit, Fit, Fit))", "Expected closing `)`"},
      {"(size: [Fit, Fit])", "Expected opening `(`"},
      {"(size: (Auto, Fit))", "Unexpected variant named `Auto` in enum `Size`"},
      {"(visible: true, visible: true)", "Unexpected duplicate field `visible` in `ElementSpec`"},
      {"(order: 2147483648)", "1:9: Integer is out of bounds"},
      {"(tint: [1, 1, 1, 1])", "Expected opening `(`"},
      {"(shader_params: {\"a\": (1, 2)})", "Expected an array of length 4 but found 2 elements instead"},
      {"(stack: (dir: Row, gap: 1, pad: 2, align: Stretch, justify: End))", "1:9: Expected option"},
      {"(text: Some((text: \"a\", size: 1, color: (1, 1, 1, 1), align: center)))",
       "Unexpected variant named `center` in enum `Align`"},
      {"(part: Some(Knob))", "Unexpected variant named `Knob` in enum `SliderPart`"},
      {"Element()", "Expected struct `ElementSpec` but found `Element`"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_NE(spec_error_of<ElementSpec>(text).find(want), std::string::npos) << text << " -> " << spec_error_of<ElementSpec>(text);
}

// Fixes the exact text, so the order of fields and the choice of which defaults are written cannot
// change unnoticed. Place, size, visible and opacity are written even when they are at their
// defaults.
TEST(UiSpec, WrittenForm) {
  EXPECT_EQ(spec_compact(ElementSpec{}), "(place:Free(pos:(0.0,0.0)),size:(Fit,Fit),visible:true,opacity:1.0)");
  ElementSpec e;
  e.rotation = -0.0f;  // equal to the default: left out
  e.min_size = {0, 10};
  e.tint = {1, 1, 1, 0.5f};
  e.order = -3;
  // Given with zeta first but written with alpha first: keys come out sorted, so the same
  // parameters give the same text.
  e.shader_params = {{"zeta", {1, 0, 0, 0}}, {"alpha", {0, 0, 0, 1}}};
  e.place = PlacePin{Anchor::Center, {1, 2}};
  e.size = {Size::grow(2), Size::fit()};
  EXPECT_EQ(spec_compact(e),
            "(place:Pin(anchor:Center,offset:(1.0,2.0)),size:(Grow(2.0),Fit),min_size:(0.0,10.0),"
            "shader_params:{\"alpha\":(0.0,0.0,0.0,1.0),\"zeta\":(1.0,0.0,0.0,0.0)},visible:true,opacity:1.0,"
            "tint:(1.0,1.0,1.0,0.5),order:-3)");
  // Starts again from the defaults, so only the rotation differs. NaN is unequal to the default,
  // so it has to be written, unlike the -0 above.
  e = ElementSpec{};
  e.rotation = std::nanf("");
  EXPECT_NE(spec_compact(e).find("rotation:NaN"), std::string::npos) << spec_compact(e);

  UiLayer layer;
  layer.design_height = 720;
  // Most layer fields are written at their defaults too, but pixel_scale, text_snap, nav_delay and
  // nav_wrap are left out.
  EXPECT_EQ(spec_compact(layer),
            "(design_height:720.0,reference_width:1280.0,scale_mode:MatchHeight,match_wh:0.5,z:0,enabled:true,"
            "space:Screen,canvas_scale:0.01)");
  // Negative zero equals the default, so text_snap stays out of the text below while the other
  // changed fields appear in it.
  layer.text_snap = -0.0f;
  layer.nav_wrap = layer.pixel_scale = true;
  layer.nav_delay = 0.5f;
  layer.space = UiSpace::World;
  EXPECT_EQ(spec_compact(layer),
            "(design_height:720.0,reference_width:1280.0,scale_mode:MatchHeight,match_wh:0.5,z:0,enabled:true,"
            "pixel_scale:true,space:World,canvas_scale:0.01,nav_delay:0.5,nav_wrap:true)");
}

}  // namespace
