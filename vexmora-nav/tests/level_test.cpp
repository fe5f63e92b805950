/*
 * Pins the polygon count of one larger fixture level.
 */
#include <gtest/gtest.h>

#include "support/level_f.hpp"

using namespace vexmora_nav;

TEST(LevelF, BuildsItsRectangles) {
  const NavMesh m = test_support::level_f_mesh();
  EXPECT_EQ(m.polys.size(), 483u);
}
