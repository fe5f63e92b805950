// A player's input crossing between the input runtime and the wire.
#include <gtest/gtest.h>

#include "net/input_frames.hpp"

namespace input_frames_test {

TEST(InputFrames, RecordAndCloneRoundTrip) {
  vexmora_net::NetInput in;
  // Bits 0, 1 and 3 are held; bit 1 is also newly pressed, and bit 2, just released, is no longer
  // held. Three different masks make a mix-up between them show.
  in.actions = 0b1011;
  in.just_pressed = 0b0010;
  in.just_released = 0b0100;
  in.axes1 = {0.5f, -1.0f};
  in.axes2 = {std::array<float, 2>{0.25f, 0.75f}};
  in.aim = std::array<float, 2>{1.0f, 2.0f};

  const auto frame = vexmora_editor::net::input_frame_record(in, 8);
  // The 8 passed above sets this length, and every hold time starts at zero.
  EXPECT_EQ(frame.held_secs, std::vector<float>(8, 0.0f));
  EXPECT_EQ(frame.axis1, (std::vector<float>{0.5f, -1.0f}));
  EXPECT_EQ(frame.axis2, (std::vector<std::array<float, 2>>{{0.25f, 0.75f}}));
  EXPECT_EQ(frame.held, in.actions);
  EXPECT_EQ(frame.pressed, in.just_pressed);
  EXPECT_EQ(frame.released, in.just_released);

  // The aim travels beside the frame as its own argument.
  EXPECT_EQ(vexmora_editor::net::clone_input_frame(frame, in.aim), in);
}

}  // namespace input_frames_test
