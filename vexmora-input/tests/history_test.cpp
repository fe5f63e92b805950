/*
 * Checks the input history: finding and consuming buffered presses, and matching motions within a
 * window. Age is counted in pushes, not in seconds.
 */
#include <gtest/gtest.h>

#include "vexmora_input/history.hpp"

namespace {
using namespace vexmora_input;

void push_dirs(InputHistory& h, std::initializer_list<int> dirs) {
  for (int d : dirs) history_push(h, 0, 0, static_cast<std::uint8_t>(d), 1);
}

TEST(InputHistory, BufferedPresses) {
  InputHistory h;
  push_dirs(h, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5});
  history_push(h, 1, 1, 5, 1);  // push 10
  // The press is the newest push, so a window of 1 covers it and 0 covers nothing. One more push
  // makes it need 2.
  EXPECT_TRUE(history_buffered(h, 0, 1));
  EXPECT_FALSE(history_buffered(h, 0, 0));
  push_dirs(h, {5});
  EXPECT_FALSE(history_buffered(h, 0, 1));
  EXPECT_TRUE(history_buffered(h, 0, 2));
  EXPECT_TRUE(consume_buffered(h, 0, 3));
  EXPECT_FALSE(consume_buffered(h, 0, 3));
  history_push(h, 1, 1, 5, 1);
  EXPECT_TRUE(consume_buffered(h, 0, 3));
  for (int i = 0; i < 200; ++i) push_dirs(h, {5});
  history_push(h, 0, 0, 5, 1);
  // Clears the consumed mark, so that only age, 201 pushes by now, can make the next check false.
  h.consumed[0].reset();
  EXPECT_FALSE(history_buffered(h, 0, 100000));
}

TEST(InputHistory, Motions) {
  const Motion qcf{"qcf", {2, 3, 6}, 12, 0};
  InputHistory h;
  push_dirs(h, {2, 5, 3, 3, 6, 5});
  // The opening 2 is the sixth push from the end: a window of 6 reaches it, 4 does not.
  EXPECT_TRUE(match_motion(h, qcf, 6));
  EXPECT_FALSE(match_motion(h, qcf, 4));
  EXPECT_TRUE(match_motion(h, qcf));  // fewer pushes than the window

  InputHistory ff;
  push_dirs(ff, {5, 6, 6});
  EXPECT_TRUE(match_motion(ff, {"66", {6, 6}, 10, 0}));

  const Motion charge{"chargeF", {4, 6}, 10, 40};
  for (int held : {39, 40}) {
    InputHistory c;
    push_dirs(c, {5});
    for (int i = 0; i < held; ++i) push_dirs(c, {4});
    push_dirs(c, {6});
    EXPECT_EQ(match_motion(c, charge), held == 40) << held;
  }
  EXPECT_EQ(history_dir(InputHistory{}), 5);
  EXPECT_EQ(history_dir_held_ticks(ff, 6), 2u);
}

}  // namespace
