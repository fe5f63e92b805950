// The game UI in the player's picture: a menu layer over the sky with its
// panel, button, field and slider at their colours and their words legible,
// the same menu as a panel in the scene, a project font that does not load,
// the project's styles and tokens, and an element drawn by its own shader.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace ui_render_test {
namespace fs = std::filesystem;
using player_test::Picture;

class UiRender : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(testing::TempDir()) /
           ("ui_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / "ui-menu", root / "proj", fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(root); }

  Picture shot() {
    last = player_test::run({"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"}, root);
    EXPECT_EQ(last.code, 0) << last.err;
    EXPECT_EQ(last.err.find("GPU error"), std::string::npos) << last.err;
    return player_test::read_png(root / "out.png");
  }

  // What the OCR engine reads in a crop of the shot, trimmed; empty when
  // the tools are missing.
  std::string read_words(const std::string& crop) {
    const fs::path png = root / "crop.png", txt = root / "crop";
    const std::string cut = "convert '" + (root / "out.png").string() + "' -crop " + crop + " +repage -colorspace Gray -scale 200% '" +
                            png.string() + "' >/dev/null 2>&1";
    if (std::system(cut.c_str()) != 0) return {};
    const std::string ocr = "tesseract '" + png.string() + "' '" + txt.string() + "' --psm 7 >/dev/null 2>&1";
    if (std::system(ocr.c_str()) != 0) return {};
    std::string words = player_test::slurp(txt.string() + ".txt");
    while (!words.empty() && (words.back() == '\n' || words.back() == ' ' || words.back() == '\f')) words.pop_back();
    return words;
  }

  fs::path root;
  player_test::Outcome last;
};

void expect_near(std::array<int, 3> got, std::array<int, 3> want, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 2) << what << " channel " << i;
}

TEST_F(UiRender, MenuLayerDrawsOverTheFrame) {
  const Picture p = shot();
  ASSERT_EQ(p.width, 1280);
  ASSERT_EQ(p.height, 720);
  expect_near(p.at(450, 480), {26, 26, 51}, "panel");
  expect_near(p.at(470, 292), {204, 51, 51}, "button in the accent token's colour");
  expect_near(p.at(500, 420), {230, 153, 26}, "slider fill");
  expect_near(p.at(600, 420), {77, 77, 77}, "slider track");
  expect_near(p.at(700, 372), {242, 242, 242}, "field");
  // The panel's rounded corner shows the sky behind it.
  const auto corner = p.at(441, 201);
  EXPECT_GT(corner[2], 100) << "sky at the rounded corner";
  EXPECT_NE(corner, (std::array<int, 3>{26, 26, 51}));

  if (std::system("command -v tesseract >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no OCR tools";
  EXPECT_EQ(read_words("352x48+464+224"), "Main Menu");
  EXPECT_EQ(read_words("352x48+464+288"), "Play");
  EXPECT_EQ(read_words("352x40+464+352"), "Your name");
}

TEST_F(UiRender, WorldLayerIsAPanelInTheScene) {
  // The same menu as a panel 5.12 x 2.88 world units wide, centred 6 units
  // in front of the camera: smaller on screen, still at its colours.
  const fs::path scene = root / "proj" / "scenes" / "main.ron";
  std::string text = player_test::slurp(scene);
  const std::string from = "(name: \"Menu\", id: Some(1), ui_layer: Some((design_height: 720, z: 0))),";
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, from.size(),
               "(name: \"Menu\", id: Some(1), transform: (translation: (-2.56, 3.44, 0.0)), "
               "ui_layer: Some((design_height: 720, z: 0, space: World, canvas_scale: 0.004))),");
  player_test::write(scene, text);
  const Picture p = shot();
  expect_near(p.at(640, 410), {26, 26, 51}, "panel");
  expect_near(p.at(600, 340), {204, 51, 51}, "button");
  expect_near(p.at(580, 385), {230, 153, 26}, "slider fill");
  expect_near(p.at(640, 365), {242, 242, 242}, "field");
  // Around it the sky, where the screen layer's panel would have been.
  EXPECT_NE(p.at(450, 480), (std::array<int, 3>{26, 26, 51}));
}

TEST_F(UiRender, MissingProjectFontIsReportedOnceAndTheBuiltInDraws) {
  const fs::path project = root / "proj" / "project.ron";
  std::string text = player_test::slurp(project);
  const auto at = text.rfind(')');
  text.insert(at, "    ui_font: \"fonts/nope.ttf\",\n");
  player_test::write(project, text);
  const Picture p = shot();
  const std::string line = "ui font 'fonts/nope.ttf' failed to parse: ";
  const auto first = last.err.find(line);
  ASSERT_NE(first, std::string::npos) << last.err;
  EXPECT_NE(last.err.find(" — using the fallback", first), std::string::npos) << last.err;
  EXPECT_EQ(last.err.find(line, first + 1), std::string::npos) << last.err;
  expect_near(p.at(470, 292), {204, 51, 51}, "button");
}

// Replaces `from` with `to` in a file of the copied project.
void edit_project_file(const fs::path& file, const std::string& from, const std::string& to) {
  std::string text = player_test::slurp(file);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  player_test::write(file, text);
}

TEST_F(UiRender, MissingStylesAndTokensAreReportedAndShow) {
  edit_project_file(root / "proj" / "scenes" / "main.ron", "order: 0,", "order: 0, style: \"ghost\",");
  edit_project_file(root / "proj" / "ui" / "theme.uistyle.ron", "fill: \"accent\"", "fill: \"nope\"");
  const Picture p = shot();
  EXPECT_EQ(player_test::count_of(last.err, "vexmora: warning: ui style \"ghost\" is not in any .uistyle.ron — "
                                            "the elements asking for it draw unstyled\n"),
            1u)
      << last.err;
  expect_near(p.at(470, 292), {255, 0, 255}, "a fill token missing from the colours");
}

TEST_F(UiRender, AnElementDrawsWithItsOwnShader) {
  const fs::path shaders = root / "proj" / "shaders";
  fs::create_directories(shaders);
  player_test::write(shaders / "flat.vxsl", "shader Flat {\n  stage ui\n  output color = vec3(0.0, 1.0, 0.0)\n}\n");
  player_test::write(shaders / "bad.vxsl", "shader Bad {\n  stage ui\n  output color = nope\n}\n");
  const fs::path scene = root / "proj" / "scenes" / "main.ron";
  edit_project_file(scene, "order: 2,", "order: 2, shader: \"shaders/flat.vxsl\",");
  edit_project_file(scene, "slider: Some(", "shader: \"shaders/bad.vxsl\", slider: Some(");
  const Picture p = shot();
  expect_near(p.at(700, 372), {0, 255, 0}, "field drawn by its shader");
  // Without a compiled shader its quad draws as a plain surface in the tint.
  expect_near(p.at(600, 420), {255, 255, 255}, "slider drawn unshaded");
  EXPECT_EQ(player_test::count_of(last.err, "vexmora: error: ◈ shaders/bad.vxsl: 3:"), 1u) << last.err;
}

}  // namespace ui_render_test
