// The game UI in the frame without drawing: layer scales, world panel
// placement, gathering and text scale, the screen step's draw lists on the
// no-op device, fonts tried once, the script overlay and the captions, and
// the small lookups the layout and the pass are handed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

#include <glm/gtc/quaternion.hpp>

#include "app/editor.hpp"
#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "ui/overlay.hpp"
#include "ui/ui_frame.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_render/ui_text.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_scene/ui_spec.hpp"

namespace ui_frame_test {

namespace ecs = vexmora_core::ecs;
namespace ui = vexmora_editor::ui;
using vexmora_ui::ElementSpec;
using vexmora_ui::UiLayer;
using vexmora_ui::UiScaleMode;

// The defaults matter only to the modes that read them: a MatchHeight case can leave out the
// reference width and the match weight.
UiLayer layer_of(float design_height, UiScaleMode mode, float reference_width = 1280.0f, float match = 0.5f,
                 bool pixel = false) {
  UiLayer l;
  l.design_height = design_height;
  l.scale_mode = mode;
  l.reference_width = reference_width;
  l.match_wh = match;
  l.pixel_scale = pixel;
  return l;
}

TEST(UiFrameScale, ScreenLayerScalesFollowTheirMode) {
  struct Case {
    const char* what;
    UiLayer layer;
    std::uint32_t w, h;
    float want;
  };
  // The two base ratios are 1080/540 = 2 for height and 1280/960 = 1.3333 for width. Expand takes
  // the smaller, Shrink the larger, and Blend at 0.5 their geometric mean, sqrt(2 * 1.3333) =
  // 1.63299. Pixel scale floors 1900/1000 to 1 but keeps 750/1000, as flooring would give 0. A NaN
  // size drops out of Expand and Shrink, leaving the other axis to decide; MatchWidth has no other
  // axis and ends at 0.01.
  const Case cases[] = {
      {"match height", layer_of(540, UiScaleMode::MatchHeight), 1920, 1080, 2.0f},
      {"blend", layer_of(540, UiScaleMode::Blend, 960, 0.5f), 1280, 1080, 1.63299f},
      {"expand", layer_of(540, UiScaleMode::Expand, 960), 1280, 1080, 1.33333f},
      {"shrink", layer_of(540, UiScaleMode::Shrink, 960), 1280, 1080, 2.0f},
      {"match width", layer_of(540, UiScaleMode::MatchWidth, 960), 1280, 1080, 1.33333f},
      {"constant", layer_of(540, UiScaleMode::ConstantPixels), 1280, 1080, 1.0f},
      {"pixel scale floors 1.9", layer_of(1000, UiScaleMode::MatchHeight, 1280, 0.5f, true), 1900, 1900, 1.0f},
      {"pixel scale keeps 0.75", layer_of(1000, UiScaleMode::MatchHeight, 1280, 0.5f, true), 750, 750, 0.75f},
      {"design height 0 counts as 1", layer_of(0, UiScaleMode::MatchHeight), 640, 480, 480.0f},
      {"a broken width falls back", layer_of(540, UiScaleMode::MatchWidth, NAN), 640, 480, 0.01f},
      {"expand passes a broken width over", layer_of(540, UiScaleMode::Expand, NAN), 1280, 1080, 2.0f},
      {"shrink passes a broken width over", layer_of(540, UiScaleMode::Shrink, NAN), 1280, 1080, 2.0f},
      {"expand passes a broken height over", layer_of(NAN, UiScaleMode::Expand, 640), 1280, 1080, 2.0f},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(ui::screen_ui_scale(c.layer, c.w, c.h), c.want, 1e-4f) << c.what;
}

TEST(UiFrameScale, WorldPanelSizeAndAxes) {
  UiLayer l = layer_of(100, UiScaleMode::MatchHeight);
  // The height is the design height and the width follows the aspect: 100 * 16/9 = 177.78. An
  // aspect of 0.01 is raised to 0.1, which gives 10.
  const auto [w, h] = ui::world_panel_size(l, 16.0f / 9.0f);
  EXPECT_NEAR(w, 177.78f, 0.01f);
  EXPECT_FLOAT_EQ(h, 100.0f);
  EXPECT_FLOAT_EQ(ui::world_panel_size(l, 0.01f)[0], 10.0f);  // aspect at least 0.1

  // The axes are world lengths per layer unit, so 177.78 units at 0.01 span 1.7778 in the world.
  // Down points along negative y, hence the minus sign for the height.
  const auto [right, down] = ui::world_panel_axes(vexmora_core::math::Quat{}, 0.01f);
  EXPECT_NEAR(w * right[0], 1.7778f, 1e-4f);
  EXPECT_NEAR(h * -down[1], 1.0f, 1e-6f);

  // A quarter turn about z takes right from +x to +y, and down from -y to +x.
  const auto q = glm::angleAxis(std::numbers::pi_v<float> / 2.0f, glm::vec3(0, 0, 1));
  const auto [r90, d90] = ui::world_panel_axes(q, 0.01f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(r90[i], (std::array<float, 3>{0, 0.01f, 0})[i], 1e-7f) << i;
    EXPECT_NEAR(d90[i], (std::array<float, 3>{0.01f, 0, 0})[i], 1e-7f) << i;
  }
  // A scale below the floor counts as the floor.
  EXPECT_FLOAT_EQ(ui::world_panel_axes(vexmora_core::math::Quat{}, 0.0f).first[0], 0.0001f);
}

// A world of layer nodes and elements under them.
struct UiWorld {
  // A reference, not a copy: the world must outlive this helper, and the fixture tests pass the
  // editor's own world.
  ecs::World& world;
  // Every node gets a Transform, which the gather test relies on when it compares the live map
  // with the Transform column. Without a parent the node is a root.
  ecs::Entity node(std::optional<ecs::Entity> parent) {
    const ecs::Entity e = world.spawn();
    world.insert(e, ecs::Transform{});
    if (parent) world.insert(e, vexmora_core::matter::Parent{*parent});
    return e;
  }
  // The design height is 720 here; tests that need another one change it on the stored component
  // afterwards.
  ecs::Entity layer(std::int32_t z, vexmora_ui::UiSpace space = vexmora_ui::UiSpace::Screen, bool enabled = true) {
    const ecs::Entity e = node(std::nullopt);
    UiLayer l = layer_of(720, UiScaleMode::MatchHeight);
    l.z = z;
    l.space = space;
    l.enabled = enabled;
    world.insert(e, l);
    return e;
  }
  ecs::Entity element(ecs::Entity parent, ElementSpec spec = {}) {
    const ecs::Entity e = node(parent);
    world.insert(e, std::move(spec));
    return e;
  }
};

ElementSpec text_element(float size, bool fit = false) {
  ElementSpec s;
  s.text.emplace();
  s.text->text = "Hello";
  s.text->size = size;
  s.text->fit = fit;
  return s;
}

TEST(UiFrameGather, LayersSortByZAndSkipDisabledOrEmptyOnes) {
  ecs::World world;
  UiWorld w{world};
  // a and c share z 1, so the expected order b, a, c also checks that equal layers keep their
  // spawn order.
  const auto a = w.layer(1), b = w.layer(-1), c = w.layer(1);
  for (auto l : {a, b, c}) w.element(l);
  const auto off = w.layer(-5, vexmora_ui::UiSpace::Screen, false);
  w.element(off);
  // With the lowest z of all, this layer would come first in the result if empty layers were not
  // skipped.
  w.layer(-9);  // no elements
  const auto panel = w.layer(0, vexmora_ui::UiSpace::World);
  w.element(panel);

  vexmora_ui::EntityMap live;
  const auto screen = ui::gather_ui_layers(world, vexmora_ui::UiSpace::Screen, live);
  ASSERT_EQ(screen.size(), 3u);
  EXPECT_EQ(screen[0].layer, b);
  EXPECT_EQ(screen[1].layer, a);
  EXPECT_EQ(screen[2].layer, c);
  // The live map covers every entity with a Transform, including the disabled layer, the empty one
  // and the world panel, and not just the entities of the returned layers.
  EXPECT_EQ(live.size(), world.column<ecs::Transform>()->size());
  const auto worlds = ui::gather_ui_layers(world, vexmora_ui::UiSpace::World, live);
  ASSERT_EQ(worlds.size(), 1u);
  EXPECT_EQ(worlds[0].layer, panel);
  // No space given means both: three screen layers and one world panel. The disabled and the empty
  // layer stay out here too.
  EXPECT_EQ(ui::gather_ui_layers(world, std::nullopt, live).size(), 4u);
}

// An editor on the no-op device with the game-UI pass, for the screen step's lists.
struct UiEditor : testing::Test {
  std::unique_ptr<vexmora_editor::app::Editor> editor;
  std::filesystem::path dir;
  // The order counts: the folder must exist before the editor opens on it, and the UI pipeline is
  // built from the GPU device the editor already holds.
  void SetUp() override {
    dir = vexmora_editor::test_support::fresh_test_dir("ui_frame_");
    std::filesystem::create_directories(dir);
    editor = vexmora_editor::test_support::models_editor(dir, false);
    editor->window.ui = vexmora_render::create_ui_pipeline(*editor->window.gpu);
  }
  // The editor goes before its folder, so nothing it holds can still use files there while they
  // are deleted.
  void TearDown() override {
    editor.reset();
    std::filesystem::remove_all(dir);
  }
  ecs::World& world() { return editor->world.entities; }
};

TEST_F(UiEditor, TextScaleGrowsCopiesButNotFittedTextOrTheWorld) {
  UiWorld w{world()};
  const auto l = w.layer(0);
  const auto plain = w.element(l, text_element(20));
  w.element(l, text_element(20, true));
  // 20 * 1.5 = 30 for the plain text, while the fitted text stays at 20.
  editor->frame.access.text_scale = 1.5f;
  vexmora_ui::EntityMap live;
  const auto layers = ui::collect_ui_layers(*editor, vexmora_ui::UiSpace::Screen, live);
  ASSERT_EQ(layers.size(), 1u);
  ASSERT_EQ(layers[0].roots.size(), 2u);
  EXPECT_FLOAT_EQ(layers[0].roots[0].spec.text->size, 30.0f);
  EXPECT_FLOAT_EQ(layers[0].roots[1].spec.text->size, 20.0f);
  // The stored spec must keep its 20: if scaling wrote back to the world, the size would grow
  // again with each collection.
  EXPECT_FLOAT_EQ(world().get<ElementSpec>(plain.index)->text->size, 20.0f);
}

TEST_F(UiEditor, ScreenListsLayOutAtTheLayerScaleThenOverlayThenCaptions) {
  UiWorld w{world()};
  const auto l = w.layer(0);
  // 1080/540 makes the layer scale 2, a value that shows whether rectangles are kept in layer
  // units or in pixels.
  world().get_mut<UiLayer>(l.index)->design_height = 540;
  ElementSpec whole;
  whole.size = {vexmora_scene::Size::pct(1), vexmora_scene::Size::pct(1)};
  whole.shape.emplace();
  whole.shape->fill = {1, 0, 0, 1};
  w.element(l, whole);
  editor->render.script_drawing.screen_shapes.push_back({1, 2, 3, 4, {1, 1, 1, 1}, 0, 0});
  editor->frame.access.captions.push_back({"Door opens", 2.0f});

  const auto lists = ui::build_screen_ui_lists(*editor, 1920, 1080);
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_FLOAT_EQ(lists[0].scale, 2.0f);
  ASSERT_EQ(lists[0].list.instances.size(), 1u);
  // Layer units, before the scale: 100% of a 1920x1080 screen at scale 2 is 960x540.
  const auto& r = lists[0].list.instances[0].rect;
  EXPECT_FLOAT_EQ(r[2], 960.0f);
  EXPECT_FLOAT_EQ(r[3], 540.0f);
  EXPECT_EQ(lists[1].list.instances.size(), 1u);  // the overlay's rectangle
  EXPECT_EQ(lists[2].list.text_runs.size(), 1u);  // the caption

  // A screen one pixel wide yields no list at all, even though a layer, an overlay shape and a
  // caption are all waiting.
  EXPECT_TRUE(ui::build_screen_ui_lists(*editor, 1, 1080).empty());
  // Captions alone still draw: no layer, no overlay.
  editor->render.script_drawing = {};
  world().get_mut<UiLayer>(l.index)->enabled = false;
  const auto captions = ui::build_screen_ui_lists(*editor, 1280, 720);
  ASSERT_EQ(captions.size(), 1u);
  EXPECT_EQ(captions[0].list.text_runs[0].text, "Door opens");
  editor->frame.access.captions.clear();
  EXPECT_TRUE(ui::build_screen_ui_lists(*editor, 1280, 720).empty());
}

TEST_F(UiEditor, WorldPanelsStandAtTheirNodeTopLeft) {
  UiWorld w{world()};
  const auto l = w.layer(0, vexmora_ui::UiSpace::World);
  // The UiLayer of a world panel takes its place from the Transform on the same node; the position
  // is expected back unchanged as the panel's origin.
  auto* t = world().get_mut<ecs::Transform>(l.index);
  t->position = {1.0, 2.0, 3.0};
  world().get_mut<UiLayer>(l.index)->design_height = 100;
  w.element(l);
  const auto panels = ui::build_world_ui_panels(*editor, 16.0f / 9.0f);
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0].origin, (vexmora_core::math::DVec3{1.0, 2.0, 3.0}));
  EXPECT_NEAR(panels[0].width, 177.78f, 0.01f);
  EXPECT_FLOAT_EQ(panels[0].height, 100.0f);
  // A panel's list stays at scale 1 because its size is already in layer units, 177.78 x 100.
  EXPECT_FLOAT_EQ(panels[0].draw.scale, 1.0f);
}

TEST_F(UiEditor, AFontThatFailedIsNotReadAgain) {
  // The file does not exist yet. The failure is still entered under its name with first set to
  // false, and that entry is what stops a second read. The default font stays at index 0.
  editor->project.config().ui_font = "fonts/late.ttf";
  ui::ensure_ui_fonts(*editor);
  const auto& names = editor->window.ui->font_names;
  ASSERT_EQ(names.count("fonts/late.ttf"), 1u);
  EXPECT_FALSE(names.find("fonts/late.ttf")->second.first);
  EXPECT_EQ(editor->window.ui->default_font, 0u);

  // The file turns up later in the run: it is not read again.
  std::filesystem::create_directories(dir / "fonts");
  // These bytes are a font that parses, so only the remembered failure can keep the file from
  // loading on the second call.
  const auto bytes = vexmora_render::builtin_ui_font_bytes();
  std::ofstream(dir / "fonts" / "late.ttf", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ui::ensure_ui_fonts(*editor);
  EXPECT_FALSE(names.find("fonts/late.ttf")->second.first);
  EXPECT_EQ(editor->window.ui->fonts.size(), 1u);
  // Counts over both calls: the first reports the failure once and the second must add nothing.
  std::size_t reports = 0;
  for (const auto& entry : editor->app.console.entries())
    if (entry.text.starts_with("ui font 'fonts/late.ttf' failed to parse: ")) {
      ++reports;
      EXPECT_TRUE(entry.text.ends_with(" — using the fallback")) << entry.text;
      EXPECT_EQ(entry.level, vexmora_core::log::Level::Warning);
    }
  EXPECT_EQ(reports, 1u);

  // A font an element names loads, and so does one a script text names.
  UiWorld w{world()};
  ElementSpec named = text_element(20);
  named.text->font = "fonts/late.ttf";
  w.element(w.layer(0), named);
  editor->render.script_drawing.screen_texts.push_back({"hi", "fonts/other.ttf", 0, 0, {1, 1, 1, 1}, 16, 0});
  ui::ensure_ui_fonts(*editor);
  // No file of this name is written in the test, so the entry shows that the name was picked up
  // from the script text, not that a font was loaded.
  EXPECT_EQ(names.count("fonts/other.ttf"), 1u);
}

TEST_F(UiEditor, RendererFontLinesReachTheConsole) {
  // The waiting lines move to the console in order and the list is emptied, or the next call would
  // report them again. The console may already hold entries, so only the last two are compared.
  editor->window.ui->pending_font_warnings = {"one", "two"};
  ui::ensure_ui_fonts(*editor);
  const auto& entries = editor->app.console.entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[entries.size() - 2].text, "one");
  EXPECT_EQ(entries.back().text, "two");
  EXPECT_TRUE(editor->window.ui->pending_font_warnings.empty());
}

TEST_F(UiEditor, OverlayShapesAndTextAnchors) {
  // The number after the colour is the outline width. Above 0, the colour moves to the border and
  // the fill turns transparent; at 0 the shape is filled and has no border.
  const auto outline = ui::overlay_shape_item({10, 20, 30, 40, {1, 0, 0, 1}, 2, 0});
  EXPECT_EQ(outline.color, (vexmora_ui::Color{0, 0, 0, 0}));
  EXPECT_EQ(outline.border_color, (vexmora_ui::Color{1, 0, 0, 1}));
  EXPECT_EQ(outline.border, (vexmora_ui::Rect4{2, 2, 2, 2}));
  const auto filled = ui::overlay_shape_item({10, 20, 30, 40, {1, 0, 0, 1}, 0, 0});
  EXPECT_EQ(filled.color, (vexmora_ui::Color{1, 0, 0, 1}));
  EXPECT_EQ(filled.border, (vexmora_ui::Rect4{0, 0, 0, 0}));
  // A circle arrives as its bounding square with the radius on every corner.
  const auto circle = ui::overlay_shape_item({90, 40, 20, 20, {1, 1, 1, 1}, 0, 10});
  EXPECT_EQ(circle.rect, (vexmora_ui::Rect4{90, 40, 20, 20}));
  EXPECT_EQ(circle.radius, (vexmora_ui::Rect4{10, 10, 10, 10}));
  EXPECT_EQ(circle.gradient_kind, 255);

  const vexmora_render::UiRenderer& r = *editor->window.ui;
  const float w = ui::measure_overlay_text(r, "Score", "", 24)[0];
  // With a width of 0 the three alignments below would all expect 200 and prove nothing.
  ASSERT_GT(w, 0.0f);
  // The given x is an anchor, not always the left edge: align 0 starts the text at 200, 1 centres
  // it there and 2 ends it there. The y of 10 is the same for each.
  for (auto [align, want] : {std::pair{0, 200.0f}, {1, 200.0f - w / 2}, {2, 200.0f - w}}) {
    const auto run = ui::overlay_text_run(r, {"Score", "", 200, 10, {1, 1, 1, 1}, 24, std::uint8_t(align)});
    EXPECT_FLOAT_EQ(run.rect[0], want) << "align " << align;
    EXPECT_FLOAT_EQ(run.rect[1], 10.0f);
    EXPECT_EQ(run.edit_state, 2);
    EXPECT_EQ(run.valign, static_cast<std::uint8_t>(vexmora_ui::Align::Center));
  }
}

TEST_F(UiEditor, CaptionsStackFromTheBottomNewestLowest) {
  const vexmora_render::UiRenderer& r = *editor->window.ui;
  auto& access = editor->frame.access;
  access.captions = {{"Door opens", 2.0f}};
  const auto list = ui::build_caption_draw_list(access, r, 1280, 720);
  ASSERT_EQ(list.text_runs.size(), 1u);
  // The built-in font's line box is 2146 + 555 units of 2048 per em.
  const float line = 22.0f * 2701.0f / 2048.0f;
  const auto& text = list.text_runs[0].rect;
  EXPECT_NEAR(text[2], 112.51f, 0.01f);
  EXPECT_NEAR(text[3], line, 0.01f);
  // Centred across the screen: (1280 - 112.51) / 2 = 583.74. The box begins 8 further left and is
  // 16 wider than the text.
  EXPECT_NEAR(text[0], 583.74f, 0.01f);
  EXPECT_NEAR(text[1], 720.0f - 40.0f - 6.0f - (line + 16.0f), 0.01f);
  const auto& box = list.instances[0].rect;
  EXPECT_NEAR(box[0], 575.74f, 0.01f);
  EXPECT_NEAR(box[1], text[1] - 8.0f, 0.01f);
  EXPECT_NEAR(box[2], 128.51f, 0.01f);
  EXPECT_NEAR(box[3], line + 16.0f, 0.01f);
  EXPECT_NEAR(box[1] + box[3], 666.0f, 0.01f);
  EXPECT_EQ(list.instances[0].color, (vexmora_ui::Color{0, 0, 0, 0.72f}));
  EXPECT_FLOAT_EQ(list.instances[0].radius[0], 4.0f);

  // Text scale enlarges the whole caption and not just its letters: size 22 becomes 44, the corner
  // radius 4 becomes 8, the padding 8 becomes 16 and the distance from the bottom 54 becomes 108.
  access.text_scale = 2.0f;
  const auto twice = ui::build_caption_draw_list(access, r, 1280, 720);
  EXPECT_FLOAT_EQ(twice.text_runs[0].size, 44.0f);
  EXPECT_FLOAT_EQ(twice.instances[0].radius[0], 8.0f);
  const auto& t2 = twice.text_runs[0].rect;
  const auto& b2 = twice.instances[0].rect;
  EXPECT_NEAR(t2[0] - b2[0], 16.0f, 1e-3f);                 // pad
  EXPECT_NEAR(720.0f - (b2[1] + b2[3]), 108.0f, 1e-3f);      // 54 Q above the bottom

  access.text_scale = 1.0f;
  // The access record lists the older caption first, but the draw list is built from the newest
  // up, so index 0 is the lowest box. The gap of 6 runs from the older box's bottom to the newer
  // one's top.
  access.captions = {{"Older", 1.0f}, {"Newer", 2.0f}};
  const auto stacked = ui::build_caption_draw_list(access, r, 1280, 720);
  ASSERT_EQ(stacked.text_runs.size(), 2u);
  EXPECT_EQ(stacked.text_runs[0].text, "Newer");
  const auto& newer = stacked.instances[0].rect;
  const auto& older = stacked.instances[1].rect;
  EXPECT_NEAR(newer[1] - (older[1] + older[3]), 6.0f, 1e-3f);
}

TEST_F(UiEditor, TextMeasuresUseTheNamedFontOrTheDefault) {
  const vexmora_render::UiRenderer& r = *editor->window.ui;
  vexmora_ui::TextSpec spec;
  spec.text = "Hello there";
  spec.size = 20;
  const auto plain = ui::measure_ui_spec(r, spec, false, 0);
  EXPECT_GT(plain[0], 0.0f);
  // An unwrapped text is exactly one line box high, whatever letters it holds.
  EXPECT_FLOAT_EQ(plain[1], ui::ui_line_box(r.fonts[0], 20));
  // A font that is not loaded measures as the built-in one.
  spec.font = "fonts/absent.ttf";
  EXPECT_EQ(ui::measure_ui_spec(r, spec, false, 0), plain);
  // Wrapped at a narrow width: two lines, each no wider than the one.
  const auto wrapped = ui::measure_ui_spec(r, [&] {
    auto s = spec;
    s.wrap = true;
    return s;
  }(), true, plain[0] * 0.6f);
  EXPECT_LT(wrapped[0], plain[0]);
  EXPECT_GT(wrapped[1], plain[1]);
  // The caret's measure takes the string into its scratch text record.
  vexmora_ui::TextSpec scratch = spec;
  EXPECT_FLOAT_EQ(ui::measure_ui_text(r, scratch, "Hello there"), plain[0]);
  EXPECT_EQ(scratch.text, "Hello there");
  EXPECT_EQ(ui::measure_ui_text(r, scratch, ""), 0.0f);
}

TEST(UiFrameLookups, LineBoxTextureSizeAndLiveEntities) {
  vexmora_render::UiFont font;
  // The descent is negative and is subtracted: (800 + 200) / 1000 * 20 = 20. Without line metrics
  // the box is simply the text size, so 17 stays 17.
  font.has_line_metrics = true;
  font.ascent = 800;
  font.descent = -200;
  font.units_per_em = 1000;
  EXPECT_FLOAT_EQ(ui::ui_line_box(font, 20), 20.0f);
  font.has_line_metrics = false;
  EXPECT_FLOAT_EQ(ui::ui_line_box(font, 17), 17.0f);

  // Two entries make index 1 the last valid one; index 2 lies past the end and must give an empty
  // result instead of a read.
  std::vector<vexmora_render::TextureEntry> textures(2);
  textures[1].width = 64;
  textures[1].height = 32;
  EXPECT_EQ(ui::ui_texture_size(textures, 1), (std::array<float, 2>{64, 32}));
  EXPECT_FALSE(ui::ui_texture_size(textures, 2));

  ecs::World world;
  const ecs::Entity a = world.spawn();
  const ecs::Entity b = world.spawn();
  // The lookup starts from a bare index and returns the full entity only while it lives. A
  // despawned index and one never spawned, 99, both give nothing.
  world.despawn(a);
  EXPECT_FALSE(ui::entity_if_alive(world, a.index));
  EXPECT_EQ(ui::entity_if_alive(world, b.index), b);
  EXPECT_FALSE(ui::entity_if_alive(world, 99));

  // A slot pair needs both halves: the shader by name and the parameters by key. Key 8 lacks the
  // second and "dial" the first, and either gap empties the whole result.
  ui::UiState state;
  state.shader_slots["gauge"] = 3;
  state.param_slots[7] = 5;
  EXPECT_EQ(ui::ui_module_slot(state, "gauge", 7), (std::pair<std::uint32_t, std::uint32_t>{3, 5}));
  EXPECT_FALSE(ui::ui_module_slot(state, "gauge", 8));
  EXPECT_FALSE(ui::ui_module_slot(state, "dial", 7));
}

}  // namespace ui_frame_test
