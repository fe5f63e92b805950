// Answers that arrive after their call in the real player: the fifth of five
// captures asked for at once is refused, oversized image bytes and an empty
// preload are answered, and no callback runs inside its own call.
#include <gtest/gtest.h>

#include <string>

#include "support/run_player.hpp"

namespace script_async_test {

using player_test::count_of;

class PlayerScriptAsync : public player_test::PlayerTest {};

TEST_F(PlayerScriptAsync, EveryAnswerArrivesOnALaterFrame) {
  copy_fixture("script-async");
  const auto& r = play(10);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string line : {
           "[lua] capture 5: 4 captures are already waiting for the GPU — wait for one to answer\n",
           "[lua] bytes: larger than the 8388608 byte limit\n",
           "[lua] preloaded 0\n",
           "[lua] release false\n",
       })
    EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;
  EXPECT_EQ(count_of(r.err, "inside its call"), 0u) << r.err;
}

}  // namespace script_async_test
