// UI fonts, text measurement, the text layout into glyph instances and the
// glyph atlas's growth and forgetting, on the no-op device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/ui_fixture.hpp"

namespace ui_text_test {

using vexmora_render::UiInstance;
using vexmora_ui::UiDrawList;

std::vector<std::uint8_t> read_font_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

bool is_glyph(const UiInstance& i) { return i.params[1] == 1.0f; }
std::size_t count_glyphs(const std::vector<UiInstance>& v) {
  return static_cast<std::size_t>(std::count_if(v.begin(), v.end(), is_glyph));
}

using UiFonts = ui_test::UiNoopTest;

TEST_F(UiFonts, BuiltInAndProjectFontsMeasureWithTheirLineBoxes) {
  auto m = vexmora_render::measure_text_width(ui->fonts, 0, "Play", 20.0f);
  EXPECT_NEAR(m.width, 37.8223f, 1e-3f);
  EXPECT_NEAR(m.line_box, 26.376953f, 1e-4f);
  m = vexmora_render::measure_text_width(ui->fonts, 0, "", 20.0f);
  EXPECT_EQ(m.width, 0.0f);
  EXPECT_NEAR(m.line_box, 26.376953f, 1e-4f);
  EXPECT_EQ(vexmora_render::measure_text_width(ui->fonts, 0, "Play", 0.0f).width, 0.0f);

  const auto bytes = read_font_file(kDejaVu);
  ASSERT_FALSE(bytes.empty()) << kDejaVu;
  vexmora_render::register_ui_font(*ui, "dejavu", bytes);
  const std::size_t dv = vexmora_render::ui_font_index(*ui, "dejavu");
  EXPECT_EQ(dv, 1u);
  m = vexmora_render::measure_text_width(ui->fonts, dv, "Play", 20.0f);
  EXPECT_NEAR(m.width, 41.709f, 1e-3f);
  EXPECT_NEAR(m.line_box, 23.2812f, 1e-3f);
  // Through the layout's closure: the width, and 0 beside it.
  const auto closure = vexmora_render::measure_text_closure(*ui, "dejavu", 20.0f);
  EXPECT_NEAR(closure("Play").first, 41.709f, 1e-3f);
  EXPECT_EQ(closure("Play").second, 0.0f);
}

// A face whose em is 16 units against outlines of thousands would draw each
// glyph as a picture of millions of pixels: such a glyph keeps its advance
// and draws nothing, while the same face with its own em draws as before.
// The face with its em in the `head` table set to 16 units.
std::vector<std::uint8_t> with_small_em(const std::vector<std::uint8_t>& bytes) {
  const auto u16 = [&](std::size_t at) { return std::size_t(bytes[at]) << 8 | bytes[at + 1]; };
  const auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
  std::vector<std::uint8_t> small_em = bytes;
  for (std::size_t i = 0; i < u16(4); ++i)
    if (std::memcmp(bytes.data() + 12 + 16 * i, "head", 4) == 0) {
      const std::size_t head = u32(12 + 16 * i + 8);
      small_em[head + 18] = 0;
      small_em[head + 19] = 16;
    }
  return small_em;
}

TEST_F(UiFonts, GlyphsFarLargerThanTheirEmAreNotDrawn) {
  std::vector<std::uint8_t> bytes = read_font_file(kDejaVu);
  ASSERT_GT(bytes.size(), 12u);
  const std::vector<std::uint8_t> small_em = with_small_em(bytes);
  for (const auto& [label, font_bytes, drawn] :
       {std::tuple{"its own em", &std::as_const(bytes), true}, std::tuple{"an em of 16", &small_em, false}}) {
    SCOPED_TRACE(label);
    auto font = vexmora_render::parse_ui_font(*font_bytes, true);
    ASSERT_TRUE(font);
    vexmora_render::UiGlyphBitmap glyph;
    ASSERT_TRUE(font->rasterise(font->glyph_index(U'W'), 32.0f, glyph));
    EXPECT_GT(glyph.advance, 0.0f);
    if (drawn) {
      EXPECT_GT(glyph.width, 0u);
      EXPECT_LE(glyph.width, 64u);
    } else {
      EXPECT_EQ(glyph.width, 0u) << glyph.width << "x" << glyph.height;
      EXPECT_TRUE(glyph.coverage.empty());
    }
  }
}

TEST_F(UiFonts, FailedAndUnknownNamesResolveToTheDefaultAndWarnOnce) {
  render_test::LogCapture log;
  const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
  vexmora_render::register_ui_font(*ui, "Broken.ttf", junk);
  ASSERT_EQ(log.texts().size(), 1u);
  const std::string warning = log.texts()[0];
  EXPECT_EQ(warning.rfind("ui font 'Broken.ttf' failed to parse: ", 0), 0u) << warning;
  EXPECT_NE(warning.find(" — using the fallback"), std::string::npos) << warning;
  EXPECT_EQ((*log.messages)[0].target, "vexmora_render::ui");

  // Valid bytes under the failed name are not looked at.
  vexmora_render::register_ui_font(*ui, "Broken.ttf", read_font_file(kDejaVu));
  EXPECT_EQ(ui->fonts.size(), 1u);
  EXPECT_EQ(log.texts().size(), 1u);

  vexmora_render::register_ui_font(*ui, "dv", read_font_file(kDejaVu));
  vexmora_render::set_default_ui_font(*ui, "dv");
  for (const char* name : {"Broken.ttf", "", "never registered"})
    EXPECT_EQ(vexmora_render::ui_font_index(*ui, name), 1u) << name;
  vexmora_render::set_default_ui_font(*ui, "Broken.ttf");
  EXPECT_EQ(vexmora_render::ui_font_index(*ui, "Broken.ttf"), 0u);

  // Text in the failed font draws in the built-in font.
  UiDrawList list;
  list.text_runs.push_back(ui_test::text_run("Hi", 20));
  list.text_runs.back().font = "Broken.ttf";
  EXPECT_EQ(count_glyphs(build(list).instances), 2u);
}

TEST_F(UiFonts, FallbackStaysInTheRequestedFontForSpacesAndControls) {
  vexmora_render::register_ui_font(*ui, "dv", read_font_file(kDejaVu));
  // U+E000 is a private-use code point neither font maps.
  EXPECT_EQ(vexmora_render::ui_font_for_char(ui->fonts, 1, U'A'), 1u);
  EXPECT_EQ(vexmora_render::ui_font_for_char(ui->fonts, 1, U'\uE000'), 1u);
  for (char32_t c : {U' ', U'\t', U'\n', U'\u0085'}) EXPECT_EQ(vexmora_render::ui_font_for_char(ui->fonts, 1, c), 1u);
  EXPECT_EQ(vexmora_render::ui_font_for_char(ui->fonts, 0, U'A'), 0u);
}

TEST_F(UiFonts, TrackingAndPrefixWidthsAddSpacingPerCharacter) {
  const auto plain = vexmora_render::measure_text_width(ui->fonts, 0, "Pl\xC3\xA9", 20.0f).width;
  const auto run = vexmora_render::run_text_measure(ui->fonts, 0, false, 20.0f, 20.0f, 1.0f, 2.0f);
  // Three characters (one of two bytes) with tracking 2: 6 wider.
  EXPECT_NEAR(run("Pl\xC3\xA9"), plain + 6.0f, 1e-4f);
  EXPECT_EQ(run(""), 0.0f);
  EXPECT_NEAR(vexmora_render::text_prefix_width(ui->fonts, 0, "Play", 2, 20.0f, 1.0f, 2.0f), 21.48047f, 1e-4f);
  EXPECT_EQ(vexmora_render::text_prefix_width(ui->fonts, 0, "Play", 0, 20.0f, 1.0f, 2.0f), 0.0f);
  EXPECT_NEAR(vexmora_render::text_prefix_width(ui->fonts, 0, "Pl", 99, 20.0f, 1.0f, 2.0f), 21.48047f, 1e-4f);
}

using UiTextLayout = ui_test::UiNoopTest;

TEST_F(UiTextLayout, SnapStepRoundsPixelSizes) {
  struct Case {
    float size, scale, snap;
    std::uint32_t px;
  };
  for (const Case& c : {Case{13, 1, 4, 12}, Case{15, 1, 4, 16}, Case{1, 1, 4, 4}, Case{13, 1, 0, 13},
                        Case{13.4f, 1, 0.5f, 13}, Case{0.2f, 1, 0, 1}, Case{10, 1.5f, 0, 15}, Case{12.5f, 1, 0, 13}})
    EXPECT_EQ(vexmora_render::ui_text_pixel_size(c.size, c.scale, c.snap), c.px) << c.size << " " << c.snap;
}

TEST_F(UiTextLayout, StrokeAndShadowLayersKeepTheirOwnColours) {
  auto run = ui_test::text_run("AB", 20);
  run.color = {1, 1, 1, 1};
  run.spans = {{1, std::array<float, 4>{1, 0, 0, 1}}};
  run.shadow_on = 1;
  run.shadow_color = {0, 0, 0, 0.5f};
  run.shadow_offset = {2, 2};
  run.stroke_on = 1;
  run.stroke_color = {0, 0, 1, 1};
  run.stroke_width = 1;
  UiDrawList list;
  list.text_runs = {run};
  auto built = build(list);
  ASSERT_EQ(built.instances.size(), 20u);  // ten layers of two glyphs
  EXPECT_EQ(built.instances[0].color, (vexmora_render::UiLane{0, 0, 0, 0.5f}));
  for (std::size_t i = 2; i < 18; ++i) EXPECT_EQ(built.instances[i].color, (vexmora_render::UiLane{0, 0, 1, 1})) << i;
  EXPECT_EQ(built.instances[18].color, (vexmora_render::UiLane{1, 0, 0, 1}));  // the span
  EXPECT_EQ(built.instances[19].color, (vexmora_render::UiLane{1, 1, 1, 1}));
  // The shadow lies 2 px right and down of the fill.
  EXPECT_FLOAT_EQ(built.instances[0].rect[0] - built.instances[18].rect[0], 2.0f);
  EXPECT_FLOAT_EQ(built.instances[0].rect[1] - built.instances[18].rect[1], 2.0f);
  ASSERT_EQ(built.batches.size(), 1u);
  EXPECT_EQ(built.batches[0].texture_kind, vexmora_render::kUiTextureAtlas);

  list.text_runs[0].stroke_width = 0;
  EXPECT_EQ(build(list).instances.size(), 4u);
}

TEST_F(UiTextLayout, LinesAlignAndEllipsisCutsOnlyWhatIsTooWide) {
  // Without wrap: one line per line feed, a trailing one counting.
  auto run = ui_test::text_run("A\nB\n", 20, {0, 0, 400, 200});
  run.valign = 1;
  UiDrawList list;
  list.text_runs = {run};
  auto built = build(list);
  ASSERT_EQ(built.instances.size(), 2u);
  const float box = 26.376953f, L = 1.15f * box;
  const float block = 2 * L + box;
  const float top = (200 - block) * 0.5f;
  const float first_baseline = top + 2146.0f * 20 / 2048;
  const float a_top = built.instances[0].rect[1];
  const float b_top = built.instances[1].rect[1];
  EXPECT_NEAR(b_top - a_top, L, 1e-3f);
  EXPECT_LT(a_top, first_baseline);
  EXPECT_GT(a_top, first_baseline - 20.0f);

  // Ellipsis without wrap cuts every line that is too wide; one that fits
  // keeps every character.
  run = ui_test::text_run("Hello world\nHi", 20, {0, 0, 60, 100});
  run.overflow = 2;
  list.text_runs = {run};
  built = build(list);
  const std::size_t two_lines = count_glyphs(built.instances);
  EXPECT_LT(two_lines, 13u);  // "Hello world" lost characters to "…"
  EXPECT_GE(two_lines, 4u);

  // A line limit: the dropped lines vanish; Show leaves the rest whole.
  run = ui_test::text_run("one\ntwo\nthree", 20);
  run.max_lines = 2;
  list.text_runs = {run};
  EXPECT_EQ(count_glyphs(build(list).instances), 6u);

  // Centred: the line's glyphs start half the leftover width in.
  run = ui_test::text_run("Play", 20, {0, 0, 100, 40});
  run.align = 1;
  list.text_runs = {run};
  built = build(list);
  const float width = 37.8223f;
  EXPECT_NEAR(built.instances[0].rect[0], (100 - width) * 0.5f, 2.0f);
}

TEST_F(UiTextLayout, TheEllipsisTakesNeitherSpanColourNorGlyphOffset) {
  auto run = ui_test::text_run("Hello world", 20, {0, 0, 60, 100});
  run.overflow = 2;
  run.spans = {{11, std::array<float, 4>{1, 0, 0, 1}}};
  run.glyph_offsets.assign(11, {0, 5});
  UiDrawList list;
  list.text_runs = {run};
  const auto built = build(list);
  ASSERT_GE(built.instances.size(), 2u);
  const UiInstance& first = built.instances.front();
  const UiInstance& dots = built.instances.back();
  EXPECT_EQ(first.color, (vexmora_render::UiLane{1, 0, 0, 1}));
  EXPECT_EQ(dots.color, (vexmora_render::UiLane{1, 1, 1, 1}));
  // The offset moved the letters 5 px down; the "…" sits on the baseline.
  EXPECT_LT(dots.rect[1] + dots.rect[3], first.rect[1] + first.rect[3]);

  // A line that fits keeps the colour and offset of its last character.
  run.text = "Hi";
  run.glyph_offsets.assign(2, {0, 5});
  list.text_runs = {run};
  const auto whole = build(list);
  ASSERT_EQ(whole.instances.size(), 2u);
  EXPECT_EQ(whole.instances[1].color, (vexmora_render::UiLane{1, 0, 0, 1}));
}

TEST_F(UiTextLayout, FitScalesTheSizeToTheBoxAndEmptyTextKeepsIt) {
  auto run = ui_test::text_run("Play", 20, {0, 0, 100, 100});
  run.fit = true;
  UiDrawList list;
  list.text_runs = {run};
  build(list);
  // Width-bound: 100 / 37.82 x 20 = 52.9 px, drawn at 53.
  EXPECT_EQ(ui->glyphs.count({0, U'P', 53}), 1u);
  run.text.clear();
  run.edit_state = 1;
  list.text_runs = {run};
  const auto built = build(list);
  ASSERT_EQ(built.instances.size(), 1u);  // the caret, one line box high at 20 px
  EXPECT_NEAR(built.instances[0].rect[3], 26.376953f, 1e-3f);
}

TEST_F(UiTextLayout, SelectionBeforeGlyphsCaretAfterAndAtLeastOnePixel) {
  auto run = ui_test::text_run("Play", 20, {10, 0, 200, 30});
  run.edit_state = 1;
  run.caret = 2;
  run.anchor = 0;
  run.caret_width = 0.25f;
  run.caret_color = {1, 0, 0, 1};
  run.selection_color = {0, 0, 1, 0.5f};
  UiDrawList list;
  list.text_runs = {run};
  auto built = build(list);
  ASSERT_EQ(built.instances.size(), 6u);
  const UiInstance& sel = built.instances.front();
  const UiInstance& caret = built.instances.back();
  EXPECT_EQ(sel.params[1], 0.0f);
  EXPECT_NEAR(sel.rect[0], 10.0f, 1e-4f);
  EXPECT_NEAR(sel.rect[2], 17.48047f, 1e-3f);
  EXPECT_NEAR(sel.rect[3], 26.376953f, 1e-3f);
  EXPECT_NEAR(caret.rect[0], 10.0f + 17.48047f, 1e-3f);
  EXPECT_EQ(caret.rect[2], 1.0f);
  EXPECT_EQ(caret.color, (vexmora_render::UiLane{1, 0, 0, 1}));
  ASSERT_EQ(built.batches.size(), 3u);  // white, atlas, white

  // No selection when caret equals anchor or the colour is clear; an empty
  // field still shows its caret at the line start.
  run.anchor = 2;
  list.text_runs = {run};
  EXPECT_EQ(build(list).instances.size(), 5u);
  run.anchor = 0;
  run.selection_color[3] = 0;
  list.text_runs = {run};
  EXPECT_EQ(build(list).instances.size(), 5u);
  run.text.clear();
  run.caret = 0;
  list.text_runs = {run};
  built = build(list);
  ASSERT_EQ(built.instances.size(), 1u);
  EXPECT_FLOAT_EQ(built.instances[0].rect[0], 10.0f);
}

TEST_F(UiTextLayout, MissingProjectGlyphsAreReportedOncePerFontAndCharacter) {
  vexmora_render::register_ui_font(*ui, "dv", read_font_file(kDejaVu));
  // U+E000 (private use) is in neither font.
  auto run = ui_test::text_run("a\xEE\x80\x80\xEE\x80\x80", 20);
  run.font = "dv";
  UiDrawList list;
  list.text_runs = {run};
  build(list);
  build(list);
  ASSERT_EQ(ui->pending_font_warnings.size(), 1u);
  EXPECT_EQ(ui->pending_font_warnings[0],
            "font dv has no '\xEE\x80\x80' (U+E000), used in \"a\xEE\x80\x80\xEE\x80\x80\" — and neither has the "
            "built-in font, so it draws as an empty box");

  // U+0526 is in the built-in font only: drawn from it, and said so.
  run.text = "\xD4\xA6";
  list.text_runs = {run};
  EXPECT_EQ(count_glyphs(build(list).instances), 1u);
  ASSERT_EQ(ui->pending_font_warnings.size(), 2u);
  EXPECT_EQ(ui->pending_font_warnings[1],
            "font dv has no '\xD4\xA6' (U+0526), used in \"\xD4\xA6\" — drawn from the built-in font instead");
}

// A damaged face draws its glyphs as empty space, and says so once for the
// font, naming the first glyph that showed it; a sound face says nothing.
TEST_F(UiTextLayout, ADamagedFontIsReportedOnce) {
  const std::vector<std::uint8_t> bytes = read_font_file(kDejaVu);
  ASSERT_GT(bytes.size(), 12u);
  vexmora_render::register_ui_font(*ui, "tiny", with_small_em(bytes));
  vexmora_render::register_ui_font(*ui, "dv", bytes);
  auto run = ui_test::text_run("WAW", 20);
  UiDrawList list;
  for (const char* font : {"dv", "tiny", "tiny"}) {
    run.font = font;
    list.text_runs = {run};
    build(list);
  }
  ASSERT_EQ(ui->pending_font_warnings.size(), 1u);
  EXPECT_EQ(ui->pending_font_warnings[0],
            "font tiny: its 'W' (U+0057) is far larger than the font's em of 16 units, so the font looks damaged "
            "\u2014 such glyphs are left undrawn; use a sound copy of the font");
}

using UiAtlas = ui_test::UiNoopTest;

// Large glyphs of many characters: enough of them fill a 1024 atlas.
UiDrawList big_letters(float size) {
  UiDrawList list;
  std::string text;
  for (char c = 'A'; c <= 'Z'; ++c) text += c;
  for (char c = 'a'; c <= 'z'; ++c) text += c;
  list.text_runs.push_back(ui_test::text_run(text, size, {0, 0, 100000, 1000}));
  return list;
}

TEST_F(UiAtlas, AFullAtlasDoublesOnceAndLogsIt) {
  render_test::LogCapture log;
  vexmora_render::begin_ui_frame(*ui);
  build(big_letters(300));
  EXPECT_TRUE(ui->atlas_full);
  const auto warnings = log.texts();
  ASSERT_EQ(warnings.size(), 1u);  // one size, one warning
  EXPECT_EQ(warnings[0].rfind("ui glyph atlas (1024×1024) is full — '", 0), 0u) << warnings[0];

  vexmora_render::begin_ui_frame(*ui);
  build({});
  EXPECT_EQ(ui->atlas_side, 2048u);
  EXPECT_EQ(ui->atlas.width(), 2048u);
  ASSERT_EQ(log.texts().size(), 2u);
  EXPECT_EQ(log.texts()[1], "ui glyph atlas grew to 2048×2048");
  // A second build in the same frame does no upkeep.
  build({});
  EXPECT_EQ(log.texts().size(), 2u);
}

TEST_F(UiAtlas, AtTheLargestSideAFullAtlasDrawsBoxesAndWarnsOncePerSize) {
  ui->atlas_max_side = 1024;
  render_test::LogCapture log;
  vexmora_render::begin_ui_frame(*ui);
  auto built = build(big_letters(300));
  const std::size_t warned = log.texts().size();
  EXPECT_EQ(warned, 1u);
  // Box glyphs use the reserved tile.
  const auto box = std::find_if(built.instances.begin(), built.instances.end(), [](const UiInstance& i) {
    return i.uv_rect == vexmora_render::UiLane{0, 0, 16.0f / 1024, 16.0f / 1024};
  });
  ASSERT_NE(box, built.instances.end());
  EXPECT_FLOAT_EQ(box->rect[3], 0.62f * 300);
  // Another size fails too: one more warning.
  build(big_letters(290));
  EXPECT_EQ(log.texts().size(), warned + 1);
}

TEST_F(UiAtlas, GlyphsUnusedFor600FramesAreForgotten) {
  ui->atlas_max_side = 1024;
  UiDrawList old_text;
  old_text.text_runs.push_back(ui_test::text_run("old", 20));
  UiDrawList new_text;
  new_text.text_runs.push_back(ui_test::text_run("N", 20));
  vexmora_render::begin_ui_frame(*ui);
  build(old_text);
  EXPECT_EQ(ui->glyphs.size(), 3u);
  for (int i = 0; i < 600; ++i) vexmora_render::begin_ui_frame(*ui);
  build(new_text);  // frame 601: "old" is 600 frames behind
  EXPECT_EQ(ui->glyphs.size(), 1u);
  EXPECT_EQ(ui->glyphs.count({0, U'N', 20}), 1u);
  EXPECT_EQ(ui->last_rebuild_frame, 601u);
}

TEST_F(UiTextLayout, GlyphsOutsideTheVisibleAreaOrTheClipGetNoInstance) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "ab\n";
  UiDrawList list;
  list.text_runs.push_back(ui_test::text_run(text, 20, {0, 0, 400, 10000}));
  auto glyphs_of = [&](const UiDrawList& l, std::optional<std::array<float, 4>> visible) {
    std::vector<UiInstance> instances;
    std::vector<vexmora_render::UiBatch> batches;
    vexmora_render::layout_ui_text_runs(*ui, gpu, l, {0, 0}, 1.0f, instances, batches, visible);
    std::vector<UiInstance> out;
    std::copy_if(instances.begin(), instances.end(), std::back_inserter(out), is_glyph);
    return out;
  };
  auto inside = [](const UiInstance& g, std::array<float, 4> r) {
    return g.rect[0] < r[0] + r[2] && g.rect[0] + g.rect[2] > r[0] && g.rect[1] < r[1] + r[3] &&
           g.rect[1] + g.rect[3] > r[1];
  };
  const std::vector<UiInstance> all = glyphs_of(list, std::nullopt);
  ASSERT_EQ(all.size(), 600u);
  // What shows is drawn exactly as before, and nothing else is.
  const std::array<float, 4> screen{0, 0, 400, 300};
  std::vector<UiInstance> expected;
  std::copy_if(all.begin(), all.end(), std::back_inserter(expected), [&](const UiInstance& g) { return inside(g, screen); });
  ASSERT_GT(expected.size(), 10u);
  ASSERT_LT(expected.size(), 60u);
  const std::vector<UiInstance> shown = glyphs_of(list, screen);
  ASSERT_EQ(shown.size(), expected.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].rect, expected[i].rect);
    EXPECT_EQ(shown[i].uv_rect, expected[i].uv_rect);
    EXPECT_EQ(shown[i].fx, expected[i].fx);
  }
  // The run's own clip culls too, with or without a visible area.
  UiDrawList clipped = list;
  clipped.text_runs[0].clipped = 1;
  clipped.text_runs[0].clip_rect = {0, 100, 400, 100};
  EXPECT_EQ(glyphs_of(clipped, std::nullopt).size(), glyphs_of(clipped, screen).size());
  EXPECT_LT(glyphs_of(clipped, std::nullopt).size(), expected.size());
  // A rotated run keeps every glyph: its quads turn about the pivot.
  UiDrawList rotated = list;
  rotated.text_runs[0].rotation = 10.0f;
  EXPECT_EQ(glyphs_of(rotated, screen).size(), all.size());
}

TEST_F(UiTextLayout, ALongRunDrawsItsCharactersAsAShortOneDoes) {
  // Long runs keep their ASCII characters' entries at hand: each glyph must
  // still come out as the same text's shorter run draws it.
  std::string long_text;
  while (long_text.size() < 600) long_text += "Wave \xc3\xa9 go! ";
  const std::string short_text = long_text.substr(0, 200);  // ends on a whole character
  auto glyphs_of = [&](const std::string& text) {
    UiDrawList list;
    list.text_runs.push_back(ui_test::text_run(text, 18, {0, 0, 100000, 100}));
    std::vector<UiInstance> instances;
    std::vector<vexmora_render::UiBatch> batches;
    vexmora_render::layout_ui_text_runs(*ui, gpu, list, {0, 0}, 1.0f, instances, batches);
    std::vector<UiInstance> out;
    std::copy_if(instances.begin(), instances.end(), std::back_inserter(out), is_glyph);
    return out;
  };
  const std::vector<UiInstance> short_glyphs = glyphs_of(short_text), long_glyphs = glyphs_of(long_text);
  ASSERT_GT(short_glyphs.size(), 100u);
  ASSERT_GT(long_glyphs.size(), short_glyphs.size());
  for (std::size_t i = 0; i < short_glyphs.size(); ++i) {
    EXPECT_EQ(long_glyphs[i].rect, short_glyphs[i].rect) << i;
    EXPECT_EQ(long_glyphs[i].uv_rect, short_glyphs[i].uv_rect) << i;
  }
}

// A long text keeps its lines from frame to frame and draws only what
// shows: every frame must give the instances that laying the same run out
// whole on a renderer that never saw it gives, less the glyphs outside the
// visible area.
class UiLongText : public ui_test::UiNoopTest {
 protected:
  static constexpr std::array<float, 4> kScreen{0, 0, 800, 600};
  // Every character the cases draw, placed first so that every renderer's
  // atlas holds each glyph in the same place.
  void warm(vexmora_render::UiRenderer& r) {
    UiDrawList list;
    list.text_runs.push_back(ui_test::text_run("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789:.,!?\xc3\xa9\xe2\x80\xa6", 16));
    std::vector<UiInstance> instances;
    std::vector<vexmora_render::UiBatch> batches;
    vexmora_render::layout_ui_text_runs(r, gpu, list, {0, 0}, 1.0f, instances, batches);
  }
  std::vector<UiInstance> draw(vexmora_render::UiRenderer& r, const vexmora_ui::UiTextRun& run,
                               std::optional<std::array<float, 4>> visible) {
    UiDrawList list;
    list.text_runs = {run};
    std::vector<UiInstance> instances;
    std::vector<vexmora_render::UiBatch> batches;
    vexmora_render::layout_ui_text_runs(r, gpu, list, {0, 0}, 1.0f, instances, batches, visible);
    return instances;
  }
  // The whole run laid out by a renderer that never saw it, cut to the screen.
  std::vector<UiInstance> expected(const vexmora_ui::UiTextRun& run) {
    vexmora_render::UiRenderer fresh = vexmora_render::create_ui_pipeline(gpu);
    warm(fresh);
    std::vector<UiInstance> out;
    for (const UiInstance& i : draw(fresh, run, std::nullopt)) {
      const auto& g = i.rect;
      const bool inside = g[0] < kScreen[0] + kScreen[2] && g[0] + g[2] > kScreen[0] &&
                          g[1] < kScreen[1] + kScreen[3] && g[1] + g[3] > kScreen[1];
      if (!is_glyph(i) || inside) out.push_back(i);
    }
    return out;
  }
  static void expect_same(const std::vector<UiInstance>& got, const std::vector<UiInstance>& want,
                          const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
      if (std::memcmp(&got[i], &want[i], sizeof(UiInstance)) != 0) {
        ADD_FAILURE() << what << ", instance " << i << " rect " << got[i].rect[0] << "," << got[i].rect[1] << " vs "
                      << want[i].rect[0] << "," << want[i].rect[1] << " uv " << got[i].uv_rect[0] << ","
                      << got[i].uv_rect[1] << " vs " << want[i].uv_rect[0] << "," << want[i].uv_rect[1];
        return;
      }
  }
};

TEST_F(UiLongText, KeptAndVisibleOnlyLinesDrawAsTheWholeRunDoes) {
  std::string lines;
  for (int i = 0; i < 3000; ++i) lines += "row " + std::to_string(i) + ": a \xc3\xa9 b\n";
  std::string words;
  for (int i = 0; i < 400; ++i) words += "lorem ipsum dolor sit amet, consectetur " + std::to_string(i) + " elit\n";
  std::string one_line;
  for (int i = 0; i < 20000; ++i) one_line += i % 7 == 0 ? 'W' : 'x';

  struct Case {
    const char* name;
    vexmora_ui::UiTextRun run;
  };
  std::vector<Case> cases;
  cases.push_back({"unwrapped", ui_test::text_run(lines, 16, {10, 0, 600, 100000})});
  {
    auto r = ui_test::text_run(lines, 16, {10, -20000, 600, 100000});  // scrolled far down
    r.shadow_on = 1;
    r.shadow_color = {0, 0, 0, 1};
    r.shadow_offset = {1, 3};
    r.spans = {{25000, std::nullopt}, {40, std::array<float, 4>{1, 0, 0, 1}}};
    r.glyph_offsets.assign(25030, {0, 0});
    r.glyph_offsets[25010] = {0, 40};
    cases.push_back({"scrolled, with shadow, spans and offsets", r});
  }
  {
    auto r = ui_test::text_run(words, 16, {0, 0, 250, 100000});
    r.wrap = 1;
    cases.push_back({"wrapped", r});
  }
  {
    auto r = ui_test::text_run(lines, 16, {0, 0, 90, 100000});
    r.overflow = 2;
    r.max_lines = 2500;
    cases.push_back({"shortened", r});
  }
  {
    auto r = ui_test::text_run(one_line, 16, {0, 20, 780, 24});
    r.edit_state = 1;
    r.caret = 15000;
    r.anchor = 14990;
    r.caret_color = {1, 1, 1, 1};
    r.selection_color = {0, 0, 1, 0.5f};
    r.caret_width = 1;
    cases.push_back({"one long line with a caret", r});
  }
  {
    auto r = ui_test::text_run(one_line, 16, {0, 20, 780, 24});
    r.align = 1;
    r.tracking = -9;  // the pen runs back
    cases.push_back({"one long centred line", r});
  }

  for (const Case& c : cases) {
    const std::vector<UiInstance> want = expected(c.run);
    ASSERT_FALSE(want.empty()) << c.name;
    vexmora_render::UiRenderer r = vexmora_render::create_ui_pipeline(gpu);
    warm(r);
    expect_same(draw(r, c.run, kScreen), want, std::string(c.name) + ", first frame");
    expect_same(draw(r, c.run, kScreen), want, std::string(c.name) + ", second frame");

    // Edited between frames, to a text of the same length, and then laid
    // out in a box of another width and at another size.
    vexmora_ui::UiTextRun edited = c.run;
    std::size_t mid = edited.text.size() / 2;
    while (!std::isalpha(static_cast<unsigned char>(edited.text[mid]))) ++mid;  // no new glyph for the atlas
    edited.text[mid] = edited.text[mid] == 'W' ? 'x' : 'W';
    edited.text[0] = 'Q';
    expect_same(draw(r, edited, kScreen), expected(edited), std::string(c.name) + ", edited");
    edited.rect[2] -= 40;
    expect_same(draw(r, edited, kScreen), expected(edited), std::string(c.name) + ", narrower");
    edited.size = 18;
    expect_same(draw(r, edited, kScreen), expected(edited), std::string(c.name) + ", larger");
  }
}

}  // namespace ui_text_test
