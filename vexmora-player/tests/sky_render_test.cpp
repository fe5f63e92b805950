// The field pass in the player: image skies turned with their node, sky
// shaders with their uniforms and their failures, blobs that meshes sort
// against per pixel, and a mirror that reflects the captured sky.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace sky_render_test {
namespace fs = std::filesystem;
using player_test::Picture;
using player_test::count_of;
using player_test::expect_near;

// Plays small fixture projects, takes a picture of each and compares chosen pixels with expected
// colours. The usual path is shot_of, which takes a fixture, optionally with one piece of scene
// text swapped for another, and gives back the picture; what the run printed is then read from
// last.err. Where files must also be written, a test calls copy_fixture, edit and shot itself, in
// that order. Several tests take a second picture after a single change, so that the difference
// can be put down to that change.
class SkyRender : public player_test::PlayerTest {};


TEST_F(SkyRender, ImageSkyShowsAboveAndBelowTheHorizon) {
  const Picture p = shot_of("sky-image");
  // The sample points below are absolute pixels, so the width is settled first: y 100 and y 620
  // lie on either side of the middle row, 360.
  ASSERT_EQ(p.width, 1280);
  expect_near(p.at(640, 100), {0, 0, 255}, 2, "above");
  expect_near(p.at(640, 620), {128, 64, 0}, 2, "below");
}

TEST_F(SkyRender, ImageSkyTurnsWithItsNode) {
  const Picture p = shot_of("sky-turned");
  for (int x : {20, 640, 1260}) expect_near(p.at(x, 360), {255, 0, 0}, 2, "unturned x " + std::to_string(x));
  // A quaternion with a zero scalar part is a half turn, so the points that were red must now show
  // the opposite side of the image, which is green.
  const Picture q = shot_of("sky-turned", "(name: \"Sky\", matter:",
                            "(name: \"Sky\", transform: (rotation: (0.0, 1.0, 0.0, 0.0)), matter:");
  for (int x : {20, 640, 1260}) expect_near(q.at(x, 360), {0, 255, 0}, 2, "turned x " + std::to_string(x));
}

TEST_F(SkyRender, MissingSkyImageIsWhiteAndSilent) {
  const Picture p = shot_of("sky-image", "textures/sky.png", "textures/none.png");
  expect_near(p.at(640, 100), {255, 255, 255}, 2, "sky");
  EXPECT_EQ(last.err.find("error"), std::string::npos) << last.err;
}

TEST_F(SkyRender, BlobHidesWhatIsBehindItAndMeetsMeshesPerPixel) {
  const Picture p = shot_of("blob-depth");
  expect_near(p.at(850, 360), {255, 0, 0}, 1, "red cube beside the blob");
  int magenta = 0;
  // The box is 150 by 150 pixels around the centre. The thresholds catch shaded or blended magenta
  // too, so even one pixel of the hidden cube showing through fails the test.
  for (int y = 360 - 75; y < 360 + 75; ++y)
    for (int x = 640 - 75; x < 640 + 75; ++x) {
      const auto c = p.at(x, y);
      if (c[0] > 200 && c[1] < 60 && c[2] > 200) ++magenta;
    }
  EXPECT_EQ(magenta, 0);
  // Without the blob the centre is magenta. This proves that the cube is in view there and that
  // the zero count above comes from the blob hiding it.
  const Picture q = shot_of("blob-depth", "(name: \"Blob\", transform: (translation: (0.0, 0.0, -6.0)), matter: Blob(scale: 1.0)),", "");
  expect_near(q.at(640, 360), {255, 0, 255}, 1, "magenta cube without the blob");
}

TEST_F(SkyRender, SkyShaderPaintsTheSkyWithItsUniforms) {
  const Picture p = shot_of("sky-shader");
  expect_near(p.at(20, 20), {0, 255, 0}, 1, "corner");
  expect_near(p.at(1260, 700), {0, 255, 0}, 1, "other corner");
  // The shader file stays the same and only the parameter is added, so a change from green to
  // magenta must come from the uniform.
  const Picture q = shot_of("sky-shader", "shader: Some(\"shaders/flat.vxsl\")",
                            "shader: Some(\"shaders/flat.vxsl\"), shader_params: {\"top\": (1.0, 0.0, 1.0, 1.0)}");
  expect_near(q.at(20, 20), {255, 0, 255}, 1, "overridden");
}

TEST_F(SkyRender, BrokenSkyShadersAreReportedAndTheSkyStays) {
  const std::string sky = "(name: \"Sky\", matter: Skybox(shader: Some(\"shaders/flat.vxsl\")))";
  copy_fixture("sky-shader");
  // The node also gets a plain colour, which is what remains when the shader fails. Linear 0.2,
  // 0.3 and 0.6 encode in sRGB to about 124, 149 and 203, the values checked below.
  edit(sky, "(name: \"Sky\", matter: Skybox(color: (0.2, 0.3, 0.6), shader: Some(\"shaders/bad.vxsl\")))");
  player_test::write(root / "proj" / "shaders" / "bad.vxsl", "shader Bad {\n  ;\n}\n");
  Picture p = shot();
  EXPECT_EQ(count_of(last.err, "vexmora: error: ◈ sky shader shaders/bad.vxsl: 2:3: unexpected character `;`"), 1u)
      << last.err;
  expect_near(p.at(20, 20), {124, 149, 203}, 2, "corner");

  // A fresh copy brings back the shader path that the first edit replaced; without it the next
  // edit would have nothing to find.
  copy_fixture("sky-shader");
  edit("shaders/flat.vxsl", "shaders/none.vxsl");
  shot();
  EXPECT_NE(last.err.find("vexmora: error: ◈ sky shader shaders/none.vxsl — can't read file"), std::string::npos)
      << last.err;

  copy_fixture("sky-shader");
  // Here the scene is left alone and the file it names is overwritten with a shader for another
  // stage, so the message concerns the stage and not a missing file.
  player_test::write(root / "proj" / "shaders" / "flat.vxsl",
                     "shader Flat {\nstage fragment\noutput color = #00ff00\n}\n");
  shot();
  EXPECT_NE(last.err.find("not a sky shader — add `stage sky` and `output color = …`"), std::string::npos) << last.err;
}

TEST_F(SkyRender, MirrorReflectsTheSkyAboveAndBelow) {
  const Picture p = shot_of("sky-mirror");
  // The two points lie 110 pixels above and below the middle row. Only red and blue are compared
  // within each, so the mirror's exact brightness does not matter.
  const auto top = p.at(640, 250), bottom = p.at(640, 470);
  EXPECT_GT(top[2], top[0]);
  EXPECT_GT(bottom[0], bottom[2]);
}

}  // namespace sky_render_test
