// The post chain's effects in the player: a grade, bloom past a glowing
// cube's edge, a project screen shader (and a broken one reported once),
// lens distortion, and motion blur that leaves a still camera's picture alone.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace post_effects_test {
namespace fs = std::filesystem;
using player_test::Picture;

// Shoots a fixture with an effect on, and mostly again with its setting turned off, and compares
// chosen pixels or the whole picture. shot_of does the work: it replaces the project folder, makes
// at most one edit, plays three frames and returns the picture. It also keeps the run's outcome in
// `last`, so console text must be read before the next shot overwrites it.
class PostEffects : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(testing::TempDir()) /
           ("post_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted earlier run of the same test may have left behind.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // A copy of the fixture, its scene text edited by `edit` (from, to).
  Picture shot_of(const std::string& name, const std::string& from = {}, const std::string& to = {}) {
    // fs::copy fails on files that already exist, so the copy from the previous shot has to go
    // first.
    fs::remove_all(root / "proj");
    fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / name, root / "proj", fs::copy_options::recursive);
    if (!from.empty()) {
      const fs::path scene = root / "proj" / "scenes" / "main.ron";
      std::string text = player_test::slurp(scene);
      const auto at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      // The EXPECT above records a missing text but goes on, and replace at npos would throw.
      if (at != std::string::npos) text.replace(at, from.size(), to);
      player_test::write(scene, text);
    }
    last = player_test::run({"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"}, root);
    EXPECT_EQ(last.code, 0) << last.err;
    EXPECT_EQ(last.err.find("GPU"), std::string::npos) << last.err;
    EXPECT_EQ(last.err.find("falling back"), std::string::npos) << last.err;
    return player_test::read_png(root / "out.png");
  }
  fs::path root;
  player_test::Outcome last;
};

void expect_near_rgb(std::array<int, 3> got, std::array<int, 3> want, int tolerance, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i;
}

// One stop doubles the linear light. On the sRGB curve 137 is about 0.25 and 188 about 0.50.
TEST_F(PostEffects, ExposureBrightensByOneStop) {
  expect_near_rgb(shot_of("post-grade").at(640, 360), {188, 188, 188}, 2, "graded cube");
  expect_near_rgb(shot_of("post-grade", "exposure: 1.0", "exposure: 0.0").at(640, 360), {137, 137, 137}, 2,
                  "ungraded cube");
}

TEST_F(PostEffects, BloomSpillsPastTheEdgeOnly) {
  const Picture plain = shot_of("post-bloom", "bloom: true", "bloom: false");
  const Picture bloom = shot_of("post-bloom");
  // Column 746 is 106 pixels right of the centre and black without bloom, so it lies outside the
  // cube. With bloom it must gain at least 60 levels, while 44 pixels further out the picture is
  // still exactly black, which bounds the reach of the glow.
  EXPECT_EQ(plain.at(746, 360), (std::array<int, 3>{0, 0, 0}));
  EXPECT_GE(bloom.at(746, 360)[0], plain.at(746, 360)[0] + 60);
  EXPECT_EQ(bloom.at(790, 360), (std::array<int, 3>{0, 0, 0}));
}

TEST_F(PostEffects, ScreenShaderInvertsThePicture) {
  const Picture p = shot_of("post-screen");
  // Each channel becomes 255 minus itself, so the red cube seen below with the shader off turns
  // cyan here.
  expect_near_rgb(p.at(640, 360), {0, 255, 255}, 1, "inverted cube");
  expect_near_rgb(p.at(20, 20), {231, 218, 170}, 2, "inverted sky");

  const std::string entry = "(shader: \"shaders/invert.vxsl\")";
  const Picture off = shot_of("post-screen", entry, "(shader: \"shaders/invert.vxsl\", enabled: false)");
  expect_near_rgb(off.at(640, 360), {255, 0, 0}, 1, "plain cube");

  // A broken file listed but switched off is still compiled, and reported
  // once over the frames; the working one still runs.
  shot_of("post-screen", entry, entry + ", (shader: \"shaders/bad.vxsl\", enabled: false)");
  std::size_t reports = 0;
  const std::string line = "vexmora: error: ◈ shaders/bad.vxsl: 2:3: unexpected character `;`\n";
  for (auto at = last.err.find(line); at != std::string::npos; at = last.err.find(line, at + 1)) ++reports;
  EXPECT_EQ(reports, 1u) << last.err;
  // The picture returned by the last shot_of was dropped, so it is read again from the file that
  // shot left.
  expect_near_rgb(player_test::read_png(root / "out.png").at(640, 360), {0, 255, 255}, 1, "still inverted");
}

TEST_F(PostEffects, LensDistortionBlackensTheCornersOnly) {
  const Picture plain = shot_of("post-lens", "distortion: 0.5", "distortion: 0.0");
  const Picture lens = shot_of("post-lens");
  // These are the first and last pixels of a 1280 by 720 picture. The distortion grows outwards
  // from the centre, so the middle pixel must match exactly.
  EXPECT_EQ(lens.at(0, 0), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(lens.at(1279, 719), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(lens.at(640, 360), plain.at(640, 360));
}

TEST_F(PostEffects, MotionBlurLeavesAStillCameraAlone) {
  const Picture blurred = shot_of("post-still");
  const Picture plain = shot_of("post-still", "motion_blur: 0.5", "motion_blur: 0.0");
  // Stops here if no picture was read, since two empty pictures would compare equal.
  ASSERT_EQ(blurred.width, 1280);
  // EXPECT_TRUE on the comparison keeps gtest from printing both pixel buffers when they differ.
  EXPECT_TRUE(blurred.rgb == plain.rgb) << "pixels differ";
}

}  // namespace post_effects_test
