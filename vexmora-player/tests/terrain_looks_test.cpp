// How a terrain looks beyond its shape: the field's ambient occlusion in a
// dug hole, shot against the same scene without it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/run_player.hpp"

namespace terrain_looks_test {
using player_test::count_of;
using player_test::Picture;

class TerrainLooks : public player_test::PlayerTest {
 protected:
  // The fixture shot once its dig has landed, the palette line given.
  Picture looks(const std::string& ao, const std::string& palette) {
    copy_fixture("terrain-looks");
    edit("ao: Off", "ao: " + ao);
    player_test::write(root / "proj" / "terrain.palette", palette + "\n");
    const Picture p = shot(90);
    EXPECT_EQ(count_of(last.err, "[lua] shaped\n"), 1u) << last.err;
    return p;
  }
  // The summed channel differences of two shots along a row of pixels.
  static long difference(const Picture& a, const Picture& b, int x0, int x1, int y) {
    long sum = 0;
    for (int x = x0; x < x1; x += 2)
      for (int c = 0; c < 3; ++c) sum += std::abs(a.at(x, y)[c] - b.at(x, y)[c]);
    return sum;
  }
  static long brightness(const Picture& p, int x0, int x1, int y) {
    long sum = 0;
    for (int x = x0; x < x1; x += 2)
      for (int c = 0; c < 3; ++c) sum += p.at(x, y)[c];
    return sum;
  }
};

TEST_F(TerrainLooks, FieldOcclusionDarkensTheHole) {
  const Picture plain = looks("Off", "textures/checker.png");
  const Picture occluded = looks("Sdf", "textures/checker.png");
  // The hole at the origin, in the middle of the view, darkens far more
  // than the open ground does.
  const long hole = brightness(plain, 600, 680, 360) - brightness(occluded, 600, 680, 360);
  EXPECT_GT(hole, 60) << "the field's occlusion darkens the hole";
  EXPECT_GT(hole, 2 * difference(plain, occluded, 100, 180, 100)) << "more than the open ground";
}

}  // namespace terrain_looks_test
