// Textures first named after the opening frames are drawn once they are
// named: a level switched to from a title scene, a prefab spawned later, a
// texture a script sets on a node, and a picture a script preloads.
#include <gtest/gtest.h>

#include <string>

#include "support/run_player.hpp"

namespace late_textures_test {
using player_test::count_of;
using player_test::expect_near;
using player_test::Picture;

class LateTextures : public player_test::PlayerTest {};

TEST_F(LateTextures, ALevelsTexturesAndThoseNamedLaterAreDrawn) {
  const Picture p = shot_of("late-textures", {}, {}, 24);
  ASSERT_EQ(p.width, 1280);
  // 72 pixels a unit: the map's squares from x = -4 to 4 at y = 0 to 2.
  expect_near(p.at(424, 288), {255, 0, 0}, 3, "tile 0 of the level's sheet");
  expect_near(p.at(568, 288), {0, 255, 0}, 3, "tile 1");
  expect_near(p.at(712, 288), {0, 0, 255}, 3, "tile 2");
  expect_near(p.at(496, 504), {255, 255, 0}, 3, "the board's texture set by the script");
  expect_near(p.at(784, 504), {0, 0, 255}, 3, "the spawned badge");
  EXPECT_EQ(count_of(last.err, "[lua] preloaded textures/extra.png\n"), 1u) << last.err;
}

}  // namespace late_textures_test
