// A shipped game's script cannot reach the player's own machine or network,
// open a dangerous address or read the cloud without a game key: every
// refusal reaches the script, which logs it, and the game goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_player.hpp"

namespace http_guards_test {

namespace fs = std::filesystem;
using player_test::count_of;
using player_test::Outcome;

// Gives each test a fresh copy of the http-guards project in a folder of its own, so nothing a run
// writes ends up in the fixture.
class PlayerHttpGuards : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folders.
    root = fs::path(testing::TempDir()) / ("http_guards_" + std::to_string(::getpid()));
    fs::remove_all(root);
    // fs::copy makes the folder "proj" but not its parents, so the root must exist first.
    fs::create_directories(root);
    fs::copy(fs::path(VEXMORA_PLAYER_FIXTURES) / "http-guards", root / "proj", fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path root;
};

TEST_F(PlayerHttpGuards, EveryRefusalReachesTheScriptAndTheGameRunsOn) {
  const Outcome r = player_test::run({"vexmora-player", "proj", "--frames", "3", "--shot", "out.png"}, root);
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string ending =
      ". A game reaches public addresses only; local and private ones are allowed in the editor's Play and nowhere "
      "else.\n";
  // Each line must appear exactly once, from its "[lua] " prefix to its newline. Some addresses
  // are disguised, such as a private IPv4 one inside IPv6 or a local name in capitals with a
  // trailing dot, so a check on plain spelling would miss them. The literals are wrapped in
  // std::string because a braced list in a range-for needs one element type.
  for (const std::string& line : {
           "http: refused — 127.0.0.1 is a loopback address" + ending,
           "http: refused — [::ffff:10.0.0.1] is a private-network address" + ending,
           "http: refused — LOCALHOST. names a local service" + ending,
           "http: refused — 169.254.1.1 is a link-local address" + ending,
           std::string("http.get: the URL must start with http:// or https:// (got 'HTTP://example.com/')\n"),
           std::string("openUrl: the address contains whitespace or a control character\n"),
           std::string("openUrl: only http:// and https:// addresses open\n"),
           std::string("this project is not connected to Vexmora Cloud, so it has no game key to read with. "
                       "Connect it in ⚙ Settings ▸ Networked\n"),
           std::string("cloud.avatar: size is 64, 128 or 256\n"),
           std::string("in flight: 0\n"),
           std::string("still running\n"),
       })
    EXPECT_EQ(count_of(r.err, "[lua] " + line), 1u) << line << r.err;
  EXPECT_EQ(count_of(r.err, "no refusal"), 0u) << r.err;
}

}  // namespace http_guards_test
