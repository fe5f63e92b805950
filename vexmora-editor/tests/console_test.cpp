/*
 * Checks how the editor's console stores messages and echoes them to standard error. A message
 * equal in level and text to the newest entry raises that entry's count and is not echoed again;
 * anything else becomes a new entry, and warnings and errors are echoed as one line. The tests
 * read the entries for what was stored and the captured stream for what was echoed.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/console.hpp"

using namespace vexmora_editor::app;

TEST(Console, RepeatRaisesCountAndEchoesOnce) {
  Console console;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) console_log(console, Level::Warning, "missing texture rock.png");
  // Reading the captured text also ends the capture, so it is done before an ASSERT that could
  // leave the test.
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(console.entries().size(), 1u);
  EXPECT_EQ(console.entries()[0].count, 3u);
  EXPECT_EQ(err, "vexmora: warning: missing texture rock.png\n");
}

TEST(Console, FoldingComparesLevelAndTextOfTheLastEntryOnly) {
  Console console;
  testing::internal::CaptureStderr();
  console_log(console, Level::Warning, "same");
  console_log(console, Level::Error, "same");
  console_log(console, Level::Info, "A");
  console_log(console, Level::Info, "B");
  console_log(console, Level::Info, "A");
  console_log(console, Level::Info, "A", ConsoleLocation{"scripts/other.lua", 9});
  std::string err = testing::internal::GetCapturedStderr();
  // Six messages make five entries. The second "A" stays apart from the first because "B" lies
  // between them, and the third joins the second although it has a location.
  ASSERT_EQ(console.entries().size(), 5u);
  EXPECT_EQ(err, "vexmora: warning: same\nvexmora: error: same\n");  // level 0 is never echoed
  EXPECT_EQ(console.entries()[4].count, 2u);
  EXPECT_FALSE(console.entries()[4].location);  // a repeat keeps the first location
}

TEST(Console, EchoLineForms) {
  EXPECT_EQ(console_echo_line(Level::Error, "boom", ConsoleLocation{"scripts/a.lua", 12}),
            "vexmora: error: scripts/a.lua:12: boom\n");
  EXPECT_EQ(console_echo_line(Level::Warning, "x", ConsoleLocation{"p", 0}), "vexmora: warning: p:0: x\n");
  // A raw level number above 1 (as scripts may pass) is an error.
  EXPECT_EQ(console_echo_line(vexmora_core::log::level_from_number(7), "odd level", std::nullopt),
            "vexmora: error: odd level\n");
}

TEST(Console, TakesLogMessagesAsASink) {
  Console console;
  testing::internal::CaptureStderr();
  vexmora_core::log::Sink& sink = console;
  sink.write({Level::Warning, "vexmora_scene", "link broken", ConsoleLocation{"scenes/a.ron", 3, 7}});
  // The echo leaves out the message's source name and the location's third number, 7.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vexmora: warning: scenes/a.ron:3: link broken\n");
  ASSERT_EQ(console.entries().size(), 1u);
  EXPECT_EQ(console.entries()[0].level, Level::Warning);
  EXPECT_EQ(console.entries()[0].location->line, 3u);
}

TEST(Console, KeepsTheNewest2000) {
  Console console;
  for (int i = 0; i < 2001; ++i) console_log(console, Level::Info, "message " + std::to_string(i));
  // 2001 messages are one too many, so "message 0" is dropped from the front.
  ASSERT_EQ(console.entries().size(), 2000u);
  EXPECT_EQ(console.entries().front().text, "message 1");
  EXPECT_EQ(console.entries().back().text, "message 2000");
  console.clear();
  EXPECT_TRUE(console.entries().empty());
  // Clearing removes the entries but leaves the echo setting alone.
  EXPECT_TRUE(console.echo);
}

TEST(Console, ClosedStandardErrorStillStores) {
  Console console;
  std::FILE* saved = stderr;
  std::FILE* closed = std::fopen("/dev/null", "r");  // writes to a read-only stream fail
  ASSERT_NE(closed, nullptr);
  stderr = closed;
  console_log(console, Level::Error, "nobody hears this");
  // Put back before the checks, so that their own output does not go to the broken stream.
  stderr = saved;
  std::fclose(closed);
  ASSERT_EQ(console.entries().size(), 1u);
  EXPECT_EQ(console.entries()[0].text, "nobody hears this");
}
