// A menu a script builds with ui.make at start: the same picture as the menu
// written into the scene, with its words legible.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace ui_script_menu_test {
namespace fs = std::filesystem;

// Each test gets a private copy of the fixture project under `root`, so the player's output never
// lands in the source fixtures.
class UiScriptMenu : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at once apart; the removal below clears what an
    // earlier run with the same id left.
    root = fs::path(testing::TempDir()) / ("ui_script_menu_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / "ui-script-menu", root / "proj", fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(root); }

  // Returns an empty string when either tool fails, so a comparison with expected words fails
  // instead of passing unnoticed.
  std::string read_words(const std::string& crop) {
    const fs::path png = root / "crop.png", txt = root / "crop";
    const std::string cut = "convert '" + (root / "out.png").string() + "' -crop " + crop +
                            " +repage -colorspace Gray -scale 200% '" + png.string() + "' >/dev/null 2>&1";
    if (std::system(cut.c_str()) != 0) return {};
    // Page mode 7 treats the crop as one text line; tesseract appends `.txt` to the output base
    // itself.
    const std::string ocr = "tesseract '" + png.string() + "' '" + txt.string() + "' --psm 7 >/dev/null 2>&1";
    if (std::system(ocr.c_str()) != 0) return {};
    std::string words = player_test::slurp(txt.string() + ".txt");
    while (!words.empty() && (words.back() == '\n' || words.back() == ' ' || words.back() == '\f')) words.pop_back();
    return words;
  }

  fs::path root;
};

void expect_close(std::array<int, 3> got, std::array<int, 3> want, const std::string& what) {
  // Allows 2 steps per channel: a wanted 51 accepts 49 to 53.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 2) << what << " channel " << i;
}

TEST_F(UiScriptMenu, StartBuildsTheMenu) {
  const auto run = player_test::run({"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"}, root);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("menu built"), std::string::npos) << run.err;
  const auto p = player_test::read_png(root / "out.png");
  // The sample points and crops below are absolute pixels, so they hold at this size only.
  ASSERT_EQ(p.width, 1280);
  ASSERT_EQ(p.height, 720);
  expect_close(p.at(450, 480), {26, 26, 51}, "panel");
  expect_close(p.at(470, 292), {51, 102, 204}, "button");
  // Both slider samples share row 420, so the fill must end between x 500 and 600.
  expect_close(p.at(500, 420), {230, 153, 26}, "slider fill");
  expect_close(p.at(600, 420), {77, 77, 77}, "slider track");

  // The colour checks have already run by here, so skipping drops only the word checks.
  if (std::system("command -v tesseract >/dev/null 2>&1 && command -v convert >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no OCR tools";
  EXPECT_EQ(read_words("352x48+464+224"), "Main Menu");
  EXPECT_EQ(read_words("352x48+464+288"), "Play");
}

}  // namespace ui_script_menu_test
