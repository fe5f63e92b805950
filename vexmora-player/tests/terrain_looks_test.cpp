// How a terrain looks beyond its shape: the field's ambient occlusion in a
// dug hole, and the palette's glowing and rescaled slots on the painted
// patch, each shot against the same scene without it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/run_player.hpp"

namespace terrain_looks_test {
using player_test::count_of;
using player_test::Picture;

class TerrainLooks : public player_test::PlayerTest {
 protected:
  // The terrain's shader lights and textures every pixel of the view on the
  // software renderer: its frames cost more than compiling it optimised
  // (the same picture, byte for byte).
  void SetUp() override {
    PlayerTest::SetUp();
    optimised_shaders = true;
  }
  // The fixture shot once its dig has landed, the palette lines given. The
  // dig and the paint land in the first frame's step, and from frame 2 on
  // the picture is the same byte for byte (frames 2, 3, 6, 12 and 30 of
  // each look); frame 6 leaves a margin. A frame of it costs about a second
  // of processor time on the software renderer.
  Picture looks(const std::string& ao, const std::string& palette) {
    copy_fixture("terrain-looks");
    edit("ao: Off", "ao: " + ao);
    player_test::write(root / "proj" / "terrain.palette", palette + "\n");
    const Picture p = shot(6);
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
  // How often the painted patch's checker turns from red to blue or back
  // along a row: a finer tiling turns more often.
  static int turns(const Picture& p, int x0, int x1, int y) {
    int n = 0, last = 0;
    for (int x = x0; x < x1; ++x) {
      const auto c = p.at(x, y);
      const int side = c[0] > c[2] + 40 ? 1 : c[2] > c[0] + 40 ? -1 : 0;
      if (side != 0 && last != 0 && side != last) ++n;
      if (side != 0) last = side;
    }
    return n;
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

// Slot 1 is painted right of the hole, about x 700 to 1000; slot 2 left of
// it, about x 300 to 520. The palette is the project's own, which serves
// every scene without a palette of its own.
TEST_F(TerrainLooks, GlowAndScaleChangeTheirSlotsOnly) {
  const Picture plain = looks("Off", "textures/checker.png\ntextures/checker.png");
  const Picture changed = looks("Off", "textures/checker.png|scale=3\ntextures/checker.png|glow");
  const long lit = brightness(plain, 370, 450, 360);
  EXPECT_GT(brightness(changed, 370, 450, 360), lit + lit / 10) << "the glowing slot outshines its lit self";
  EXPECT_GE(turns(changed, 700, 1000, 360), 2 * turns(plain, 700, 1000, 360) + 1) << "scale 3 tiles finer";
  EXPECT_EQ(difference(plain, changed, 100, 1180, 100), 0) << "the unpainted ground stays as it was";
}

}  // namespace terrain_looks_test
