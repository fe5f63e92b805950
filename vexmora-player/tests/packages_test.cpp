// A project's packages in the real player: the problems of its package list
// on the console in order, and a node's script found in a package.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace packages_test {

namespace fs = std::filesystem;
using player_test::count_of;
using player_test::Outcome;

// Plays the packages fixture for ten frames and reads what the player wrote to standard error.
// SetUp lays down the copy after the base class's own SetUp, so a test is free to change its
// files, as the second one does.
class PlayerPackages : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("packages");
  }

};

TEST_F(PlayerPackages, ProblemsAreReportedAndAPackageScriptRuns) {
  const Outcome r = player_test::run({"vexmora-player", "proj", "--frames", "10", "--shot", "out.png"}, root);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(root / "out.png"));
  const std::string listed =
      "vexmora: warning: 📦 com.acme.spin is listed as 1.0.0 but is really 1.2.0 — the package's own version wins\n";
  const std::string broken =
      "vexmora: error: 📦 com.acme.broken: 1:59: `1.2.3.4` is not a version: it has more than three number parts\n";
  const std::string script = "[lua] spin from a package\n";
  // The three offsets give the order. They are checked against npos first because npos is the
  // largest size_t, so a missing script line would otherwise pass as coming last.
  const auto a = r.err.find(listed), b = r.err.find(broken), c = r.err.find(script);
  ASSERT_NE(a, std::string::npos) << r.err;
  ASSERT_NE(b, std::string::npos) << r.err;
  ASSERT_NE(c, std::string::npos) << r.err;
  EXPECT_TRUE(a < b && b < c) << r.err;
  // find stops at the first match; the count shows that the script did not print again in a later
  // frame.
  EXPECT_EQ(count_of(r.err, script), 1u) << r.err;
}

TEST_F(PlayerPackages, WithoutAPackageListThereAreNoPackages) {
  // Just the list goes; the rest of the copied fixture stays in place.
  fs::remove(root / "proj" / "packages.ron");
  const Outcome r = player_test::run({"vexmora-player", "proj", "--frames", "10", "--shot", "out.png"}, root);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("📦"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("spin from a package"), std::string::npos) << r.err;
}

}  // namespace packages_test
