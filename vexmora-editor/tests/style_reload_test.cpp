// The project's style sheets and token files while the game runs: later
// files win, a broken file keeps the last set that loaded (styles, or
// tokens holding colours), and the watch scans at most twice a second.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/models_harness.hpp"
#include "support/temp_files.hpp"
#include "ui/style_reload.hpp"
#include "ui/ui_frame.hpp"

namespace style_reload_test {
namespace fs = std::filesystem;
using vexmora_editor::app::Console;
using vexmora_editor::ui::UiState;

struct StyleProject {
  fs::path dir = vexmora_editor::test_support::fresh_test_dir("style_reload");
  UiState ui;
  Console console;
  StyleProject() { console.echo = false; }

  void write(const std::string& name, const std::string& text, long long seconds = 1000) {
    vexmora_editor::test_support::write_file(dir / name, text);
    const auto sys = std::chrono::sys_seconds(std::chrono::seconds(seconds));
    fs::last_write_time(dir / name, std::chrono::file_clock::from_sys(sys));
  }
  void reload() { vexmora_editor::ui::reload_ui_styles(ui, dir, console); }
  std::vector<std::string> log() {
    std::vector<std::string> out;
    for (const auto& entry : console.entries()) out.push_back(entry.text);
    console.clear();
    return out;
  }
};

TEST(StyleReload, LaterFilesWinAndOnlyStyleFilesAreRead) {
  StyleProject p;
  p.write("ui/a.uistyle.ron", "{\"Button\": (base: (fill: (1, 0, 0, 1))), \"Card\": ()}");
  p.write("ui/b.uistyle.ron", "{\"Button\": (base: (fill: (0, 1, 0, 1)))}");
  p.write("ui/menu.uistyle.ron.bak", "not a sheet");
  p.write("a.tokens.ron", "(colors: {\"accent\": (1, 0, 0, 1)}, spacing: {\"gap\": 4})");
  p.write("ui/z.tokens.ron", "(colors: {\"accent\": (0, 0, 1, 1)})");
  p.reload();
  EXPECT_EQ(p.log(), (std::vector<std::string>{
                         "ui style \"Button\" is defined in more than one sheet — the last one wins"}));
  ASSERT_EQ(p.ui.styles.size(), 2u);
  EXPECT_EQ(p.ui.styles.at("Button").base.fill->rgba, (vexmora_ui::Color{0, 1, 0, 1}));
  EXPECT_EQ(p.ui.tokens.colors.at("accent"), (vexmora_ui::Color{0, 0, 1, 1}));
  EXPECT_EQ(p.ui.tokens.spacing.at("gap"), 4.0f);
  EXPECT_EQ(p.ui.style_files.size(), 4u);
}

// A sheet past the size bound is left out with an error naming it, and the
// styles that loaded before stay; a linked folder outside is never read.
TEST(StyleReload, ASheetPastTheSizeBoundIsLeftOut) {
  StyleProject p;
  p.write("a.uistyle.ron", "{\"A\": ()}");
  p.reload();
  ASSERT_EQ(p.ui.styles.size(), 1u);
  const fs::path outside = vexmora_editor::test_support::fresh_test_dir("style_reload_outside");
  vexmora_editor::test_support::write_file(outside / "far.uistyle.ron", "{\"Far\": ()}");
  fs::create_directory_symlink(outside, p.dir / "linked");
  p.write("big.uistyle.ron", "{\"B\": ()}" + std::string(vexmora_ui::kStyleFileByteLimit, ' '), 2000);
  p.reload();
  const auto log = p.log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "ui styles big.uistyle.ron: the file is more than the 2 MiB a style file may hold \u2014 it is left out");
  EXPECT_EQ(p.ui.styles.size(), 1u);
  EXPECT_TRUE(p.ui.styles.contains("A"));
}

// A FIFO in a sheet's or a token file's place is never waited on or read,
// and says so; the other sheets load as before.
TEST(StyleReload, AFifoInASheetsPlaceIsNamedAndLeftOut) {
  StyleProject p;
  p.write("a.uistyle.ron", "{\"A\": ()}");
  ASSERT_EQ(::mkfifo((p.dir / "pipe.uistyle.ron").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((p.dir / "pipe.tokens.ron").c_str(), 0600), 0);
  p.reload();
  EXPECT_EQ(p.log(), (std::vector<std::string>{"ui tokens pipe.tokens.ron: not a regular file \u2014 it is left out",
                                               "ui styles pipe.uistyle.ron: not a regular file \u2014 it is left out"}));
  EXPECT_EQ(p.ui.styles.size(), 1u);
  EXPECT_TRUE(p.ui.styles.contains("A"));
}

TEST(StyleReload, ABrokenFileKeepsTheLastSetThatLoaded) {
  StyleProject p;
  p.write("a.uistyle.ron", "{\"A\": ()}");
  p.write("b.uistyle.ron", "{\"B\": ()}");
  p.write("t.tokens.ron", "(colors: {\"ink\": (0, 0, 0, 1)})");
  p.reload();
  ASSERT_TRUE(p.log().empty());
  p.ui.style_state.transitions.try_emplace(3);

  p.write("a.uistyle.ron", "{\"A\": (), \"New\": ()}", 2000);
  p.write("b.uistyle.ron", "{\"B\": (base: (fill: red))}", 2000);
  p.write("t.tokens.ron", "(colors: {\"ink\": [0, 0, 0, 1]})", 2000);
  p.reload();
  const auto log = p.log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].rfind("ui styles b.uistyle.ron: 1:", 0), 0u) << log[0];
  EXPECT_NE(log[0].find("Expected a colour (four numbers: red, green, blue, alpha) or a colour token's name in quotes"), std::string::npos);
  EXPECT_EQ(log[1].rfind("ui tokens t.tokens.ron: 1:", 0), 0u) << log[1];
  EXPECT_EQ(log[2], "keeping the last style sheet that loaded (2 styles) — the game is NOT wearing the file above");
  EXPECT_EQ(log[3], "keeping the last tokens that loaded (1 colours) — the game is NOT wearing the file above");
  EXPECT_FALSE(p.ui.styles.contains("New"));
  EXPECT_EQ(p.ui.tokens.colors.size(), 1u);
  EXPECT_TRUE(p.ui.style_state.transitions.empty());

  // Tokens without colours are not kept: what parsed replaces them.
  StyleProject q;
  q.write("a.tokens.ron", "(spacing: {\"gap\": 4})");
  q.reload();
  q.write("a.tokens.ron", "(spacing: {\"gap\": 4}", 2000);
  q.write("b.tokens.ron", "(radii: {\"round\": 16})", 2000);
  q.reload();
  const auto qlog = q.log();
  ASSERT_EQ(qlog.size(), 1u);
  EXPECT_EQ(qlog[0].rfind("ui tokens a.tokens.ron: ", 0), 0u) << qlog[0];
  EXPECT_TRUE(q.ui.tokens.spacing.empty());
  EXPECT_EQ(q.ui.tokens.radii.at("round"), 16.0f);

  // With nothing loaded before, the sheets that parsed are worn.
  StyleProject fresh;
  fresh.write("a.uistyle.ron", "{\"A\": ()}");
  fresh.write("b.uistyle.ron", "{");
  fresh.reload();
  EXPECT_EQ(fresh.log().size(), 1u);
  EXPECT_TRUE(fresh.ui.styles.contains("A"));
}

TEST(StyleReload, TheWatchScansTwiceASecondAndReloadsOnAnyChange) {
  StyleProject p;
  p.write("a.uistyle.ron", "{\"A\": ()}");
  using vexmora_editor::ui::poll_ui_style_files;
  poll_ui_style_files(p.ui, p.dir, 0.0f, p.console);  // the first poll scans at once
  EXPECT_TRUE(p.ui.styles.contains("A"));
  EXPECT_GT(p.ui.style_scan_at, 0.0f);

  // Saved again with the same text: a new time is a change.
  p.ui.styles.clear();
  p.write("a.uistyle.ron", "{\"A\": ()}", 2000);
  poll_ui_style_files(p.ui, p.dir, 0.3f, p.console);
  EXPECT_TRUE(p.ui.styles.empty());
  poll_ui_style_files(p.ui, p.dir, 0.55f, p.console);
  EXPECT_TRUE(p.ui.styles.contains("A"));

  // An unchanged folder never reloads; a removed file is a change.
  p.ui.styles.clear();
  poll_ui_style_files(p.ui, p.dir, 1.1f, p.console);
  EXPECT_TRUE(p.ui.styles.empty());
  p.write("b.uistyle.ron", "{\"B\": ()}", 3000);
  fs::remove(p.dir / "a.uistyle.ron");
  poll_ui_style_files(p.ui, p.dir, 1.7f, p.console);
  EXPECT_EQ(p.ui.styles.size(), 1u);
  EXPECT_TRUE(p.ui.styles.contains("B"));
}

TEST(StyleReload, TheWatchSeesNewFoldersAndSkipsTheWalkWhenNothingHappened) {
  StyleProject p;
  p.write("a.uistyle.ron", "{\"A\": ()}");
  using vexmora_editor::ui::poll_ui_style_files;
  poll_ui_style_files(p.ui, p.dir, 0.0f, p.console);
  ASSERT_TRUE(p.ui.style_watch.active());
  EXPECT_FALSE(p.ui.style_watch.changed());

  // Other files coming and going are no change.
  vexmora_editor::test_support::write_file(p.dir / "notes.txt", "x");
  EXPECT_FALSE(p.ui.style_watch.changed());

  // A folder made after the scan is watched from the next check on.
  fs::create_directories(p.dir / "ui" / "menus");
  poll_ui_style_files(p.ui, p.dir, 0.6f, p.console);
  EXPECT_EQ(p.ui.styles.size(), 1u);
  p.write("ui/menus/m.uistyle.ron", "{\"M\": ()}");
  poll_ui_style_files(p.ui, p.dir, 1.2f, p.console);
  EXPECT_TRUE(p.ui.styles.contains("M"));

  // A folder removed with its sheet.
  fs::remove_all(p.dir / "ui");
  poll_ui_style_files(p.ui, p.dir, 1.8f, p.console);
  EXPECT_FALSE(p.ui.styles.contains("M"));
  EXPECT_TRUE(p.ui.styles.contains("A"));
}

TEST(StyleReload, TreesWearTheLoadedStylesAndReportMissingOnes) {
  StyleProject p;
  auto e = vexmora_editor::test_support::models_editor(p.dir, true);
  e->app.console.echo = false;
  auto tree = [] {
    std::vector<vexmora_ui::UiNode> roots(2);
    roots[0].entity = 1;
    roots[0].spec.style = "primary";
    roots[1].entity = 2;
    roots[1].spec.style = "ghost";
    return roots;
  };
  // Nothing loaded: nothing styled, nothing reported.
  auto roots = tree();
  vexmora_editor::ui::prepare_ui_trees(*e, roots);
  EXPECT_FALSE(roots[0].spec.shape);
  EXPECT_TRUE(e->app.console.entries().empty());

  vexmora_editor::test_support::write_file(p.dir / "ui" / "theme.uistyle.ron", "{\"primary\": (base: (fill: \"accent\"))}");
  vexmora_editor::ui::open_ui_styles(*e);
  for (int use = 0; use < 2; ++use) {
    roots = tree();
    vexmora_editor::ui::prepare_ui_trees(*e, roots);
  }
  ASSERT_TRUE(roots[0].spec.shape);
  EXPECT_EQ(roots[0].spec.shape->fill, vexmora_ui::kMissingTokenColor);
  EXPECT_FALSE(roots[1].spec.shape);
  // Every use reports it again; the console folds the repeat.
  ASSERT_EQ(e->app.console.entries().size(), 1u);
  EXPECT_EQ(e->app.console.entries()[0].text,
            "ui style \"ghost\" is not in any .uistyle.ron — the elements asking for it draw unstyled");
  EXPECT_EQ(e->app.console.entries()[0].count, 2u);
}

}  // namespace style_reload_test
