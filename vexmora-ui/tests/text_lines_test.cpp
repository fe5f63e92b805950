/*
 * Checks how text is split into lines, measured, shortened, matched back to its source and
 * re-cased, against expected values written out by hand. The layout tests use a measure of ten
 * units per character, so each width follows from a character count. The last test takes one size
 * cache through a chain of edits and compares every result with an uncached layout; each step
 * builds on the one before, so their order matters.
 */
#include "vexmora_ui/text_lines.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace text_lines_test {

using vexmora_ui::TextSpec;

// Ten units per character.
float ten_per_char(std::string_view s) { return 10.0f * static_cast<float>(vexmora_ui::char_count(s)); }

// Everything but text and size keeps its default, so wrapping, a line limit or tracking applies
// only where a test sets it.
TextSpec text_of(std::string s) {
  TextSpec t;
  t.text = std::move(s);
  t.size = 20;
  return t;
}

TEST(UiTextLines, BlockHeightCountsLinesWithSpacing) {
  const auto three = vexmora_ui::layout_text_lines(text_of("a\nbb\nc"), 0, 0, ten_per_char, 20);
  EXPECT_EQ(three[0], 20.0f);
  // The first line takes the line size, 20, and each further one 1.15 times that, 23: 20 + 2 * 23
  // = 66. The product is not exact in binary, hence the tolerant comparison.
  EXPECT_FLOAT_EQ(three[1], 66.0f);
  EXPECT_FLOAT_EQ(vexmora_ui::layout_text_lines(text_of("a\n"), 0, 0, ten_per_char, 20)[1], 43.0f);
  // Empty text still takes up one line of height, with no width.
  const auto empty = vexmora_ui::layout_text_lines(text_of(""), 1, 100, ten_per_char, 20);
  EXPECT_EQ(empty[0], 0.0f);
  EXPECT_EQ(empty[1], 20.0f);
  auto limited = text_of("abc\nd\ne");
  limited.max_lines = 1;
  limited.tracking = 1;
  const auto one = vexmora_ui::layout_text_lines(limited, 0, 0, ten_per_char, 20);
  // Tracking is added for every character, the last included: 3 * 10 + 3 * 1 = 33.
  EXPECT_EQ(one[0], 33.0f);
  EXPECT_EQ(one[1], 20.0f);
  auto wrapped = text_of("aa bb");
  wrapped.wrap = true;
  wrapped.line_height = 2;
  // "aa bb" needs 50 units, so at 25 it makes two lines: 20 + 2 * 20 = 60. With 0 as the second
  // argument the spec's wrap flag has no effect and one line remains.
  EXPECT_EQ(vexmora_ui::layout_text_lines(wrapped, 1, 25, ten_per_char, 20)[1], 60.0f);
  EXPECT_EQ(vexmora_ui::layout_text_lines(wrapped, 0, 25, ten_per_char, 20)[1], 20.0f);
}

TEST(UiTextLines, WrapsByWordsAndBreaksOnlyALastLongWord) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(vexmora_ui::wrap_text_lines("aaaaaaaaaa", 35, ten_per_char), (Lines{"aaa", "aaa", "aaa", "a"}));
  // A long word with another word after it stays whole and overflows; only a final one is cut to
  // fit.
  EXPECT_EQ(vexmora_ui::wrap_text_lines("aaaaaaaaaa b", 35, ten_per_char), (Lines{"aaaaaaaaaa", "b"}));
  EXPECT_EQ(vexmora_ui::wrap_text_lines("ab  cd", 35, ten_per_char), (Lines{"ab", "cd"}));
  // Width 0 turns wrapping off instead of breaking everywhere, and a trailing newline opens an
  // empty last line.
  EXPECT_EQ(vexmora_ui::wrap_text_lines("ab cd\n", 0, ten_per_char), (Lines{"ab cd", ""}));
  EXPECT_EQ(vexmora_ui::wrap_text_lines("", 10, ten_per_char), (Lines{""}));
  // Breaks fall between characters, not bytes, so the two-byte character stays in one piece.
  EXPECT_EQ(vexmora_ui::wrap_text_lines("a\xC3\xA9" "b", 15, ten_per_char), (Lines{"a", "\xC3\xA9", "b"}));
}

TEST(UiTextLines, EllipsisAndCharacterMap) {
  // The ellipsis counts towards the width: two letters and the mark take 30, three would take 40.
  EXPECT_EQ(vexmora_ui::ellipsize_line("abcdef", 35, ten_per_char), "ab\u2026");
  // The mark is returned even where it is itself too wide.
  EXPECT_EQ(vexmora_ui::ellipsize_line("abcdef", 5, ten_per_char), "\u2026");
  EXPECT_EQ(vexmora_ui::ellipsize_line("abc", 30, ten_per_char), "abc");
  const std::vector<std::string> lines{"Hello", "world"};
  const auto maps = vexmora_ui::map_line_chars("Hello world", lines);
  ASSERT_EQ(maps.size(), 2u);
  // The 'w' is character 6 of the source, as the space dropped at the break still counts. Below, a
  // changed case finds no match and gives false and 0.
  EXPECT_EQ(maps[1][0], (vexmora_ui::CharMap{true, 6}));
  const auto shouted = vexmora_ui::map_line_chars("ab", std::vector<std::string>{"AB"});
  EXPECT_EQ(shouted[0][0], (vexmora_ui::CharMap{false, 0}));
}

TEST(UiTextLines, CaseMappingIsFullUnicode) {
  using vexmora_ui::Case;
  EXPECT_EQ(vexmora_ui::apply_text_case("stra\xC3\x9F" "e \xC2\xB5", Case::Upper), "STRASSE \xCE\x9C");
  EXPECT_EQ(vexmora_ui::apply_text_case("\xC3\x89T\xC3\x89", Case::Lower), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(vexmora_ui::apply_text_case(" hELLO  wORLD", Case::Title), " Hello  World");
  EXPECT_EQ(vexmora_ui::apply_text_case("MiXed", Case::AsIs), "MiXed");
}

TEST(UiTextLines, KeptBlockSizesFollowEveryChangeOfTextOrSettings) {
  // Each step changes one thing (or nothing) and must give what a fresh
  // layout gives; `measures` counts the calls that reached the measure.
  int measures = 0;
  auto counted = [&measures](std::string_view s) {
    ++measures;
    return ten_per_char(s);
  };
  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += i % 3 == 0 ? "some words here\n" : "ab cd\n";
  TextSpec spec = text_of(long_text);
  vexmora_ui::TextBlockSizes kept;
  struct Step {
    const char* what;
    std::function<void(TextSpec&, float&, std::uint64_t&, float&)> change;
    bool measured;  // a new entry: the measure runs
  };
  // The measured flag tells a reused size from a recomputed one. Index 2000 falls on a letter, so
  // that edit leaves both length and line count alone and only the content differs.
  const std::vector<Step> steps = {
      {"first", [](TextSpec&, float&, std::uint64_t&, float&) {}, true},
      {"unchanged", [](TextSpec&, float&, std::uint64_t&, float&) {}, false},
      {"one character, same length", [](TextSpec& t, float&, std::uint64_t&, float&) { t.text[2000] = 'Z'; }, true},
      {"width, not wrapping", [](TextSpec&, float& w, std::uint64_t&, float&) { w = 60; }, false},
      {"wrapping", [](TextSpec& t, float&, std::uint64_t&, float&) { t.wrap = true; }, true},
      {"width, wrapping", [](TextSpec&, float& w, std::uint64_t&, float&) { w = 90; }, true},
      {"another measure", [](TextSpec&, float&, std::uint64_t& id, float&) { id = 2; }, true},
      {"line size", [](TextSpec&, float&, std::uint64_t&, float& l) { l = 30; }, true},
      {"case", [](TextSpec& t, float&, std::uint64_t&, float&) { t.text_case = vexmora_ui::Case::Upper; }, true},
      {"line count", [](TextSpec& t, float&, std::uint64_t&, float&) { t.max_lines = 10; }, true},
      {"tracking", [](TextSpec& t, float&, std::uint64_t&, float&) { t.tracking = 2; }, true},
      {"line height", [](TextSpec& t, float&, std::uint64_t&, float&) { t.line_height = 2; }, true},
      {"back to the first width", [](TextSpec&, float& w, std::uint64_t&, float&) { w = 60; }, true},
      {"and again", [](TextSpec&, float&, std::uint64_t&, float&) {}, false},
  };
  float width = 100, line = 20;
  std::uint64_t id = 1;
  for (const Step& step : steps) {
    step.change(spec, width, id, line);
    measures = 0;
    const auto got = kept.layout(spec, 1, width, counted, line, id);
    EXPECT_EQ(got, vexmora_ui::layout_text_lines(spec, 1, width, ten_per_char, line)) << step.what;
    EXPECT_EQ(measures > 0, step.measured) << step.what;
  }
  // A short text is measured every time.
  measures = 0;
  const TextSpec short_text = text_of("ab\ncd");
  kept.layout(short_text, 1, 100, counted, 20, 1);
  kept.layout(short_text, 1, 100, counted, 20, 1);
  // Two lines in each of two calls; a kept result would have left the count at 2.
  EXPECT_EQ(measures, 4);
}

}  // namespace text_lines_test
