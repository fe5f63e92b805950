// What the frame draws over the world for scripts and for the player: gizmo
// shapes and the ghost client's spheres, captions, the colour-vision filter
// and the text scale; and the counts `perf.counts` answers for the frame.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "support/run_player.hpp"

namespace overlays_test {

using player_test::count_of;
using player_test::expect_near;
using player_test::Picture;
using Rgb = std::array<int, 3>;

bool near_rgb(const Rgb& got, const Rgb& want, int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(got[i] - want[i]) > tolerance) return false;
  return true;
}

// How many pixels of the 5 x 5 block centred on (x, y) hold the colour.
int block_hits(const Picture& p, int x, int y, const Rgb& want) {
  int n = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) n += near_rgb(p.at(x + dx, y + dy), want, 1) ? 1 : 0;
  return n;
}

bool white(const Rgb& c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; }

class PlayerOverlays : public player_test::PlayerTest {};

TEST_F(PlayerOverlays, GizmosDrawOnTopForTheFrameTheyAreQueued) {
  const Picture p = shot_of("gizmo-lines");
  ASSERT_EQ(p.width, 1280);
  int red = 0;
  for (int y = 170; y <= 176; ++y) red += near_rgb(p.at(500, y), {255, 0, 0}, 1) ? 1 : 0;
  EXPECT_GE(red, 1) << "the line";
  EXPECT_GE(block_hits(p, 550, 270, {0, 0, 255}), 1) << "the z ring at 135 degrees";
  EXPECT_GE(block_hits(p, 825, 468, {0, 255, 0}), 1) << "the point's vertical arm";
  EXPECT_EQ(block_hits(p, 825, 438, {0, 255, 0}), 0) << "past the arm's end";
}

// A NaN sphere, an enormous point and gizmos past the frame's cap are left
// out or drawn without harm; the rest of the frame is drawn.
TEST_F(PlayerOverlays, BadGizmosLeaveTheFrameDrawn) {
  copy_fixture("gizmo-lines");
  edit("gizmo.point(1.5, -1, 0, 0.5, 0, 1, 0)",
       "gizmo.point(1.5, -1, 0, 0.5, 0, 1, 0)\n  gizmo.sphere(0/0, 0, 0)\n  gizmo.point(0, 0, 0, 1e30)\n"
       // Behind the camera up to the cap, then one yellow point too many.
       "  for i = 1, 4091 do gizmo.line(0, 0, 100, 1, 0, 100) end\n"
       "  gizmo.point(-1.5, -1, 0, 0.5, 1, 1, 0)",
       "scripts/gizmos.lua");
  const Picture p = shot();
  EXPECT_EQ(last.err.find("[lua]"), std::string::npos) << last.err;
  EXPECT_GE(block_hits(p, 550, 270, {0, 0, 255}), 1) << "the sphere queued before them";
  EXPECT_EQ(block_hits(p, 453, 468, {255, 255, 0}), 0) << "the gizmo past the cap";
}

TEST_F(PlayerOverlays, CaptionsAndTheColourFilterShowAndTheTextScaleReflows) {
  copy_fixture("access-overlay");
  const Picture p = shot(5);
  ASSERT_EQ(p.width, 1280);
  expect_near(p.at(640, 360), {255, 131, 159}, 3, "red corrected for protanopia");
  EXPECT_LE(p.at(640, 662)[0], 120) << "inside the caption box";
  expect_near(p.at(640, 690), {187, 187, 187}, 3, "below the caption");
  int text_rows = 0;
  for (int y = 630; y <= 659; ++y) {
    bool any = false;
    for (int x = 576; x < 704 && !any; ++x) any = white(p.at(x, y));
    text_rows += any ? 1 : 0;
  }
  EXPECT_GE(text_rows, 8) << "white caption text";

  // The label's white run along its middle row, left to right.
  const auto label_width = [](const Picture& shot) {
    int first = -1, last_x = -1;
    for (int y = 40; y < 110; ++y)
      for (int x = 30; x < 640; ++x)
        if (white(shot.at(x, y))) {
          if (first < 0 || x < first) first = x;
          last_x = std::max(last_x, x);
        }
    return first < 0 ? 0 : last_x - first + 1;
  };
  const int plain = label_width(p);
  ASSERT_GT(plain, 0);

  edit("access.setCaptions(true)", "access.setCaptions(true)\n  access.setTextScale(2)", "scripts/access.lua");
  const Picture big = shot(5);
  EXPECT_GE(label_width(big), 1.8 * plain);
  EXPECT_LE(big.at(640, 605)[0], 120) << "the caption box ends at row 612";
  expect_near(big.at(640, 625), {187, 187, 187}, 3, "under the larger box");
}

TEST_F(PlayerOverlays, PerfCountsAnswerTheFramesViewAndNoteTheLightCap) {
  const std::string note =
      "vexmora: warning: \U0001F4A1 1 point light(s) are past the 16-light cap this frame and are not shading "
      "anything \u2014 the sixteen contributing most at the camera win, the rest cost placement time for nothing "
      "(docs/lua-api.md, node:setPointLight).";
  copy_fixture("perf-counts");
  play(8);
  ASSERT_EQ(last.code, 0) << last.err;
  EXPECT_EQ(count_of(last.err,
                     "nodes 26 culled 2 instances 4 draws 1 lights 16 lightsDropped 1 flat2d 0 shadowProxies 0 "
                     "shadowProxiesDropped 0"),
            1u)
      << last.err;
  EXPECT_EQ(count_of(last.err, note), 1u) << last.err;

  copy_fixture("perf-counts");
  for (int i = 0; i < 6; ++i)
    edit("name: \"Cube" + std::to_string(i) + "\",", "name: \"Cube" + std::to_string(i) + "\", collidable: true,");
  play(8);
  EXPECT_EQ(count_of(last.err, "shadowProxies 6 shadowProxiesDropped 0"), 1u) << last.err;

  copy_fixture("perf-counts");
  edit("perf.enable(true)", "", "scripts/counts.lua");
  play(8);
  EXPECT_EQ(count_of(last.err,
                     "nodes 0 culled 0 instances 0 draws 0 lights 0 lightsDropped 0 flat2d 0 shadowProxies 0 "
                     "shadowProxiesDropped 0"),
            1u)
      << last.err;
}

TEST_F(PlayerOverlays, TheGhostClientsCopyShowsAsACyanSphere) {
  const Picture p = shot_of("ghost-spheres", {}, {}, 60);
  ASSERT_EQ(p.width, 1280);
  // Some pixel near the ring of radius 56 about the cube's centre is cyan.
  int hits = 0;
  for (int k = 0; k < 72; ++k) {
    const double a = k * 2.0 * 3.14159265358979 / 72.0;
    for (double r = 53.0; r <= 59.0; r += 1.0) {
      const int x = static_cast<int>(std::lround(764.7 + r * std::cos(a)));
      const int y = static_cast<int>(std::lround(360.0 + r * std::sin(a)));
      if (near_rgb(p.at(x, y), {137, 243, 255}, 2)) {
        ++hits;
        break;
      }
    }
  }
  EXPECT_GE(hits, 4) << last.err;
}

}  // namespace overlays_test
