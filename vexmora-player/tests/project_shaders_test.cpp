// The project's shaders in the player: fragment shaders on meshes with their
// uniform values and textures, a broken shader reported once while the mesh
// draws plainly, and a Field Shape in the raymarched field with its shadow.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_player.hpp"

namespace project_shaders_test {
namespace fs = std::filesystem;
using player_test::Picture;
using player_test::count_of;
using player_test::expect_near;

// Plays fixtures whose materials or field shapes name shader files, then checks a few pixels or
// counts messages. Most tests go through shot_of, which can swap one piece of the scene's text
// first, and read messages from `last` before another run replaces it. The tests about where a
// file may lie copy the fixture and start the player themselves, because they need their own
// working folder or extra files beside the project.
class ProjectShaders : public player_test::PlayerTest {};


TEST_F(ProjectShaders, OneFragmentShaderWithEachMaterialsUniformValues) {
  const Picture p = shot_of("vxsl-material");
  ASSERT_EQ(p.width, 1280);
  // The two sample points lie 218 pixels to either side of the centre column, one on each mesh.
  expect_near(p.at(422, 360), {0, 255, 0}, 1, "default tint");
  expect_near(p.at(858, 360), {0, 0, 255}, 1, "the material's tint");
}

TEST_F(ProjectShaders, TextureSlotsTakeTheDefaultTheMaterialsOrWhite) {
  expect_near(shot_of("vxsl-texture").at(640, 360), {255, 0, 0}, 1, "default image");
  // The text stops before the material's closing brackets, so that the texture entry can be added
  // inside them.
  const std::string slot = "material: Some((shader: Some(\"shaders/ramp.vxsl\")";
  expect_near(shot_of("vxsl-texture", slot, slot + ", shader_textures: {\"ramp\": \"textures/blue.png\"}").at(640, 360),
              {0, 0, 255}, 1, "the material's image");
  // Naming an image gives up the shader's default even if the image can't be loaded: the result is
  // white, not the default's red.
  expect_near(shot_of("vxsl-texture", slot, slot + ", shader_textures: {\"ramp\": \"textures/none.png\"}").at(640, 360),
              {255, 255, 255}, 1, "an image that does not load");
}

TEST_F(ProjectShaders, ABrokenShaderIsReportedOnceAndTheMeshDrawsPlainly) {
  const Picture p = shot_of("vxsl-broken");
  EXPECT_EQ(count_of(last.err, "vexmora: error: ◈ shaders/bad.vxsl: 2:3: unexpected character `;`\n"), 1u) << last.err;
  expect_near(p.at(640, 360), {255, 255, 255}, 1, "plain cube");

  // A file of the wrong kind is told once as well, with its own message.
  shot_of("vxsl-broken", "shaders/bad.vxsl", "shaders/ball.vxsl");
  EXPECT_EQ(count_of(last.err, "vexmora: error: ◈ shaders/ball.vxsl: this is an sdf shader — assign it to a Field "
                               "Shape, not a mesh material\n"),
            1u)
      << last.err;
}

TEST_F(ProjectShaders, TheProjectsOwnFilesLoadWhateverFolderThePlayerStartsIn) {
  copy_fixture("cwd-assets");
  // The paths are absolute because the two runs start in different folders, and a relative one
  // would be looked for in each of those.
  const std::vector<std::string> args = {"vexmora-player", (root / "proj").string(), "--frames", "3", "--shot",
                                         (root / "out.png").string()};
  fs::create_directories(root / "empty");
  last = player_test::run(args, root / "empty");
  ASSERT_EQ(last.code, 0) << last.err;
  const Picture from_empty = player_test::read_png(root / "out.png");
  expect_near(from_empty.at(640, 360), {0, 255, 0}, 1, "the shaded model");

  // Beside the project's folder, files of the same names that are not the project's.
  player_test::write(root / "other/models/Cube.gltf", "{}");
  // The shader is left unclosed, so reading this file in place of the project's would not give the
  // same picture.
  player_test::write(root / "other/shaders/flat.vxsl", "shader Other {\n");
  // Without this, a second run that wrote no picture would be compared with the first run's file
  // and pass.
  fs::remove(root / "out.png");
  last = player_test::run(args, root / "other");
  ASSERT_EQ(last.code, 0) << last.err;
  EXPECT_EQ(last.err.find("resolves outside the project"), std::string::npos) << last.err;
  EXPECT_EQ(last.err.find("can't read shader"), std::string::npos) << last.err;
  const Picture from_beside = player_test::read_png(root / "out.png");
  ASSERT_EQ(from_beside.width, from_empty.width);
  EXPECT_TRUE(from_beside.rgb == from_empty.rgb) << "the two pictures differ";
}

TEST_F(ProjectShaders, AShaderOutsideTheProjectReportsTheRefusal) {
  copy_fixture("cwd-assets");
  // The shader lies just outside the project folder and does exist, so the refusal is about its
  // place and not about a missing file.
  player_test::write(root / "flat.vxsl", "shader Flat {\nstage fragment\noutput color = #ff0000\n}\n");
  edit("shaders/flat.vxsl", "../flat.vxsl");
  play(3);
  // The refusal does not end the run; the player still exits normally.
  EXPECT_EQ(last.code, 0) << last.err;
  EXPECT_EQ(count_of(last.err, "vexmora: error: ◈ ../flat.vxsl: can't read shader (it resolves outside the project — "
                               "an asset reference is relative to the project folder and stays inside it)\n"),
            1u)
      << last.err;
}

TEST_F(ProjectShaders, AFieldShapeDrawsInTheFieldAndCastsItsShadow) {
  const Picture p = shot_of("field-shape");
  const auto ball = p.at(640, 360);
  // Lighting changes the exact shade, so the check asks for red to be more than twice green and
  // twice blue.
  EXPECT_GT(ball[0], 2 * ball[1]) << "red ball";
  EXPECT_GT(ball[0], 2 * ball[2]) << "red ball";
  // Both points are on the same row, 312 pixels apart, so they compare ground at a like height in
  // the picture. If the lit one were 200, the shadowed one could be at most 160.
  const auto shadowed = p.at(640, 547), lit = p.at(952, 547);
  EXPECT_LE(shadowed[1], 0.8 * lit[1]) << "shadow " << shadowed[1] << " lit " << lit[1];
}

TEST_F(ProjectShaders, MoreThanFourFieldShapesWarnOnce) {
  std::string extra;
  // Four more shapes on top of the fixture's own ball go past the limit of four. They stand at x
  // 3, 6, 9 and 12, and with a radius of 1.2 they do not touch.
  for (int i = 0; i < 4; ++i)
    extra += "(name: \"Ball" + std::to_string(i) + "\", transform: (translation: (" + std::to_string(i * 3 + 3) +
             ".0, 0.0, -20.0)), matter: FieldShape(radius: 1.2), material: Some((shader: Some(\"shaders/ball.vxsl\")))),\n";
  // The new nodes go in just ahead of Ground; the search text includes its line break and
  // indentation, so it must match the fixture's layout exactly.
  shot_of("field-shape", "        (\n            name: \"Ground\"", extra + "        (\n            name: \"Ground\"");
  EXPECT_EQ(count_of(last.err, "vexmora: warning: scene has more than 4 Field Shapes — extras don't render\n"), 1u)
      << last.err;
}

}  // namespace project_shaders_test
