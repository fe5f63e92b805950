/*
 * Pins the fixed numbering of keys and the comparison rules of `Source`, so that equality, hash
 * and set order agree on which pad ids are the same.
 */
#include <gtest/gtest.h>

#include <set>

#include "vexmora_input/keys.hpp"

using namespace vexmora_input;

TEST(Keys, IndicesAndShortNamesFollowTheKeyNameOrder) {
  struct Case {
    std::string_view name;
    std::uint8_t index;
    std::string_view short_name;
  } cases[] = {
      {"KeyA", 0, "a"},        {"KeyZ", 25, "z"},          {"Digit0", 26, "0"},         {"F1", 36, "f1"},
      {"F12", 47, "f12"},      {"Space", 48, "space"},     {"PageDown", 58, "pagedown"}, {"ShiftLeft", 59, "shift"},
      {"ShiftRight", 60, "shift"}, {"ControlRight", 62, "ctrl"}, {"AltLeft", 63, "alt"}, {"SuperRight", 66, "super"},
      {"ArrowDown", 71, "down"}, {"Backslash", 80, "\\"},  {"Equal", 82, "="},          {"Numpad0", 83, "num0"},
      {"NumpadAdd", 93, "num+"}, {"NumpadDecimal", 97, "num."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_index_of_name(c.name), c.index) << c.name;
    // Short names are not unique: indices 59 and 60 both give "shift", so a short name cannot be
    // turned back into one index.
    EXPECT_EQ(key_short_name(c.index), c.short_name) << c.name;
  }
  EXPECT_EQ(key_index_of_name("NumpadEnter"), std::nullopt);
  // Index 98 is one past NumpadDecimal at 97; an index without a key gives an empty name instead
  // of failing.
  EXPECT_EQ(key_short_name(98), "");
  EXPECT_EQ(key_short_name(NO_KEY), "");
}

TEST(Keys, PadSourcesCompareTheSlotOnlyForSlotIds) {
  // The slot 3 stored beside `Any` must not count, which is why the three sources at the end
  // collapse to two set entries.
  const Source any_a = Source::pad_button(PadId{PadId::Kind::Any, 3}, PadButton::South);
  const Source any_b = Source::pad_button(PadId::any(), PadButton::South);
  const Source slot0 = Source::pad_button(PadId::of_slot(0), PadButton::South);
  EXPECT_EQ(any_a, any_b);
  EXPECT_EQ(std::hash<Source>{}(any_a), std::hash<Source>{}(any_b));
  EXPECT_NE(any_b, slot0);
  EXPECT_NE(slot0, Source::pad_button(PadId::of_slot(1), PadButton::South));
  EXPECT_NE(slot0, Source::pad_axis(PadId::of_slot(0), PadAxis::LeftStickX));
  EXPECT_NE(Source::key(0), Source::mouse(MouseButton::Left));
  EXPECT_EQ(std::set<Source>({any_a, any_b, slot0}).size(), 2u);
}
