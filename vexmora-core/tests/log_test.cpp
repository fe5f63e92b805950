/*
 * Pins the numbers of the log levels and follows one shared sink from absent, to installed and
 * fed, to removed. The sink outlives a single test body, so a test that installs one has to take
 * it out again.
 */
#include "vexmora_core/log.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace vexmora_core::log;

TEST(Log, LevelsKeepTheConsoleNumbers) {
  EXPECT_EQ(level_number(Level::Info), 0);
  EXPECT_EQ(level_number(Level::Warning), 1);
  EXPECT_EQ(level_number(Level::Error), 2);
  EXPECT_EQ(level_from_number(0), Level::Info);
  EXPECT_EQ(level_from_number(1), Level::Warning);
  EXPECT_EQ(level_from_number(2), Level::Error);
  EXPECT_EQ(level_from_number(7), Level::Error);  // any other non-zero level is an error
  EXPECT_EQ(level_word(Level::Warning), "warning");
}

TEST(Log, MessagesReachTheInstalledSinkOrAreDropped) {
  ASSERT_EQ(sink(), nullptr);
  warning("vexmora_core::test", "nobody listens");  // dropped, nothing happens

  std::vector<Message> got;
  auto mine = make_sink([&](const Message& m) { got.push_back(m); });
  // `set_sink` returns the sink it replaces: null here, `mine` at the removal below.
  EXPECT_EQ(set_sink(mine), nullptr);
  EXPECT_EQ(sink(), mine);
  warning("vexmora_editor::worker", "could not start the x worker: no");
  write(Message{Level::Error, "", "main.lua:3: boom", Location{"main.lua", 3, 7}});
  // The sink writes to the local `got` by reference, so it must be out before that vector is
  // destroyed.
  EXPECT_EQ(set_sink(nullptr), mine);
  info("vexmora_core::test", "dropped again");

  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0],
            (Message{Level::Warning, "vexmora_editor::worker", "could not start the x worker: no", {}}));
  EXPECT_EQ(got[1].level, Level::Error);
  EXPECT_EQ(got[1].location, (Location{"main.lua", 3, 7}));
}
