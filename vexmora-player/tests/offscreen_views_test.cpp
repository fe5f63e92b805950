// Pictures drawn away from the window: a camera's render target shown on a
// plane, a mirror sphere lit by a reflection probe, a cube lit by a baked
// probe grid, and a script's PNG taken through a camera.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "support/run_player.hpp"

namespace offscreen_views_test {
namespace fs = std::filesystem;
using player_test::expect_near;
using player_test::Picture;

class OffscreenViews : public player_test::PlayerTest {};

TEST_F(OffscreenViews, PlaneShowsTheCameraTarget) {
  // Every frame, then at ten draws a second: the same picture on frame 3.
  for (const std::string hz : {"", ", target_hz: 10.0"}) {
    const Picture p = shot_of("rt-mini", "target_h: 64", "target_h: 64" + hz);
    ASSERT_EQ(p.width, 1280) << hz;
    expect_near(p.at(640, 360), {255, 0, 0}, 2, "the red cube, through Mini" + hz);
    expect_near(p.at(515, 360), {187, 187, 191}, 2, "Mini's sky" + hz);
  }
}

TEST_F(OffscreenViews, ProbeReflectsTheRoomBehindTheCamera) {
  const Picture lit = shot_of("probe-room", "", "", 6);
  const auto with = lit.at(640, 360);
  EXPECT_GT(with[0], 2 * with[2]) << with[0] << " " << with[1] << " " << with[2];
  const Picture plain = shot_of("probe-room", "matter: ReflectionProbe(half_extents: (5.0, 5.0, 5.0))",
                                "matter: Empty", 6);
  const auto without = plain.at(640, 360);
  EXPECT_LT(without[0], without[2] + 10) << without[0] << " " << without[1] << " " << without[2];
}

TEST_F(OffscreenViews, TheBakedProbeGridLightsWhatStandsInItsBox) {
  const Picture lit = shot_of("probe-grid", "", "", 4);
  const auto red = lit.at(640, 360);
  EXPECT_GE(red[0], red[1] + 60) << red[0] << " " << red[1] << " " << red[2];

  // Without a grid that reads the cube stays grey, and nothing is said.
  const fs::path vgi = root / "proj" / "scenes" / "main.vgi";
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"no file", [&] { fs::remove(vgi); }},
      {"a header without probes", [&] { fs::resize_file(vgi, 44); }},
      {"a folder", [&] { fs::remove(vgi), fs::create_directories(vgi); }},
      {"a FIFO", [&] { fs::remove(vgi); ASSERT_EQ(::mkfifo(vgi.c_str(), 0600), 0); }},
  };
  for (const auto& [what, make] : cases) {
    copy_fixture("probe-grid");
    make();
    const Picture grey = shot(4);
    const auto c = grey.at(640, 360);
    EXPECT_LE(std::abs(c[0] - c[1]), 6) << what << ": " << c[0] << " " << c[1] << " " << c[2];
    EXPECT_EQ(last.err.find("vgi"), std::string::npos) << what << ": " << last.err;
  }
}

TEST_F(OffscreenViews, ScriptCaptureAnswersWithPngBytesOrTheError) {
  copy_fixture("capture-png");
  play(10);
  EXPECT_EQ(last.code, 0) << last.err;
  EXPECT_EQ(last.err.find("GPU"), std::string::npos) << last.err;
  EXPECT_NE(last.err.find("[lua] PNG 64 32\n"), std::string::npos) << last.err;
  edit("camera.capture(\"Mini\"", "camera.capture(\"Nope\"", "scripts/photo.lua");
  play(10);
  EXPECT_EQ(last.code, 0) << last.err;
  EXPECT_NE(last.err.find("[lua] there is no camera called \"Nope\"\n"), std::string::npos) << last.err;
}

}  // namespace offscreen_views_test
