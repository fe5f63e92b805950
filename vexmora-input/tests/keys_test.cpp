#include <gtest/gtest.h>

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
    EXPECT_EQ(key_short_name(c.index), c.short_name) << c.name;
  }
  EXPECT_EQ(key_index_of_name("NumpadEnter"), std::nullopt);
  EXPECT_EQ(key_short_name(98), "");
  EXPECT_EQ(key_short_name(NO_KEY), "");
}

TEST(Keys, BindingSourcesKeepKindInTheLowByte) {
  EXPECT_EQ(BindingSource::key(49).bits, 0x3102);
  EXPECT_EQ(BindingSource::mouse(static_cast<std::uint8_t>(MouseButton::Forward)).bits, 0x0403);
  EXPECT_EQ(BindingSource::key(7).kind(), 2);
  EXPECT_EQ(BindingSource::key(7).index(), 7);
}
