/*
 * Covers the report written when the program panics: its text, the crash.txt file in the save
 * folder and the notice on standard error. EXPECT_DEATH runs each crash in a child process and
 * matches what that printed, while the report it left on disk is read afterwards by the parent.
 * Setup and cleanup of the folders therefore stay outside the crashing code.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/crash_report.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/panic.hpp"

using namespace vexmora_editor::app;
using vexmora_editor::test_support::fresh_dir;
using vexmora_editor::test_support::slurp;
namespace fs = std::filesystem;

TEST(CrashReport, TextLayout) {
  // The message has a line break of its own, which goes into the report unchanged.
  vexmora_core::PanicInfo info{"bad\nthings", "src/a.cpp", 12, 7};
  EXPECT_EQ(crash_report_text("Space Game", "1.0.0", info, "   0: frame\n"),
            "Space Game\nVexmora 1.0.0\nlinux x86_64\n\npanic: bad\nthings\nat src/a.cpp:12:7\n\n   0: frame\n");
}

TEST(CrashReportDeathTest, FirstPanicWritesCrashTxtIntoANewSaveFolder) {
  const fs::path save = fresh_dir("crash_first") / "deep" / "save";
  fs::create_directories(save.parent_path());
  std::ofstream(save.parent_path() / "marker");  // the save folder itself does not exist yet
  EXPECT_DEATH(
      {
        install_crash_report("Space Game", save);
        vexmora_core::panic("reactor " + std::to_string(7) + " overheated");
      },
      "panicked at .*crash_report_test.cpp:[0-9]+:[0-9]+:\nreactor 7 overheated\n\nSpace Game crashed; the "
      "details are in .*crash.txt");
  std::string report = slurp(save / "crash.txt");
  EXPECT_TRUE(report.starts_with("Space Game\nVexmora 0.111.3\nlinux x86_64\n\npanic: reactor 7 overheated\nat "))
      << report;
  EXPECT_NE(report.find("crash_report_test.cpp:"), std::string::npos);
  EXPECT_TRUE(report.ends_with("\n"));
  EXPECT_NE(report.find("\n\n   0: "), std::string::npos) << report;  // the backtrace follows a blank line
  // Two levels up from deep/save is the folder that fresh_dir named, so the whole tree goes.
  fs::remove_all(save.parent_path().parent_path());
}

TEST(CrashReportDeathTest, OnlyTheFirstPanicIsReportedAndOldReportsAreReplaced) {
  const fs::path save = fresh_dir("crash_twice");
  fs::create_directories(save);
  // Longer than the new report, so text left over from a file that was not truncated would show up
  // in the search for "earlier run".
  std::ofstream(save / "crash.txt") << "an old report from an earlier run, much longer than the new one will be";
  // Two panics, as from two threads: only the first is reported.
  auto two_panics = [&save] {
    // The hook is called directly, with no previous hook set, so both panics meet the same state.
    CrashReportHook hook{"G", save, {}};
    crash_report_hook(hook, vexmora_core::PanicInfo{"first", "f.cpp", 1, 1});
    crash_report_hook(hook, vexmora_core::PanicInfo{"second", "s.cpp", 2, 2});
    // Calling the hook does not end the process, and EXPECT_DEATH needs it to die.
    std::abort();
  };
  // The pattern is anchored at the end: the second panic is still printed, but no second notice
  // may follow it.
  EXPECT_DEATH(two_panics(),
      "first\n\nG crashed; the details are in [^\n]*\npanicked at s.cpp:2:2:\nsecond\n$");
  std::string report = slurp(save / "crash.txt");
  EXPECT_TRUE(report.starts_with("G\nVexmora ")) << report;
  EXPECT_NE(report.find("panic: first\nat f.cpp:1:1\n"), std::string::npos);
  EXPECT_EQ(report.find("earlier run"), std::string::npos);
  fs::remove_all(save);
}

TEST(CrashReportDeathTest, PreviousHookRunsFirstAndUnwritableFolderGivesNoNotice) {
  // A plain file takes the folder's place, so creating "save" below it fails for any user,
  // whatever their permissions.
  const fs::path locked = fresh_dir("crash_locked");
  fs::create_directories(locked.parent_path());
  std::ofstream(locked) << "a file, so no save folder can be made below it";
  EXPECT_DEATH(
      {
        vexmora_core::set_panic_hook([](const vexmora_core::PanicInfo& i) {
          std::fprintf(stderr, "earlier hook: %s\n", i.message.c_str());
        });
        install_crash_report("G", locked / "save");
        vexmora_core::panic("no room");
      },
      "^earlier hook: no room\n$");
  EXPECT_FALSE(fs::exists(locked / "save" / "crash.txt"));
  fs::remove(locked);
}
