#include <gtest/gtest.h>

#include <string>

#include "app/console.hpp"

using namespace vexmora_editor::app;

TEST(Console, RepeatRaisesCountAndEchoesOnce) {
  Console console;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) console_log(console, 1, "missing texture rock.png");
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(console.entries().size(), 1u);
  EXPECT_EQ(console.entries()[0].count, 3u);
  EXPECT_EQ(err, "vexmora: warning: missing texture rock.png\n");
}

TEST(Console, FoldingComparesLevelAndTextOfTheLastEntryOnly) {
  Console console;
  testing::internal::CaptureStderr();
  console_log(console, 1, "same");
  console_log(console, 2, "same");
  console_log(console, 0, "A");
  console_log(console, 0, "B");
  console_log(console, 0, "A");
  console_log(console, 0, "A", ConsoleLocation{"scripts/other.lua", 9});
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(console.entries().size(), 5u);
  EXPECT_EQ(err, "vexmora: warning: same\nvexmora: error: same\n");  // level 0 is never echoed
  EXPECT_EQ(console.entries()[4].count, 2u);
  EXPECT_FALSE(console.entries()[4].location);  // a repeat keeps the first location
}

TEST(Console, EchoLineForms) {
  EXPECT_EQ(console_echo_line(2, "boom", ConsoleLocation{"scripts/a.lua", 12}),
            "vexmora: error: scripts/a.lua:12: boom\n");
  EXPECT_EQ(console_echo_line(1, "x", ConsoleLocation{"p", 0}), "vexmora: warning: p:0: x\n");
  EXPECT_EQ(console_echo_line(7, "odd level", std::nullopt), "vexmora: error: odd level\n");
  Console console;
  testing::internal::CaptureStderr();
  console_log(console, 3, "odd level");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(console.entries().back().level, 3);
}

TEST(Console, KeepsTheNewest2000) {
  Console console;
  for (int i = 0; i < 2001; ++i) console_log(console, 0, "message " + std::to_string(i));
  ASSERT_EQ(console.entries().size(), 2000u);
  EXPECT_EQ(console.entries().front().text, "message 1");
  EXPECT_EQ(console.entries().back().text, "message 2000");
  console.clear();
  EXPECT_TRUE(console.entries().empty());
  EXPECT_TRUE(console.echo);
}

TEST(Console, ClosedStandardErrorStillStores) {
  Console console;
  std::FILE* saved = stderr;
  std::FILE* closed = std::fopen("/dev/null", "r");  // writes to a read-only stream fail
  ASSERT_NE(closed, nullptr);
  stderr = closed;
  console_log(console, 2, "nobody hears this");
  stderr = saved;
  std::fclose(closed);
  ASSERT_EQ(console.entries().size(), 1u);
  EXPECT_EQ(console.entries()[0].text, "nobody hears this");
}
