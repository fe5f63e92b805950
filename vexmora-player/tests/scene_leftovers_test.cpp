// A full scene switch in the real player leaves nothing of the first scene
// alive in the second, whose nodes take the entity indices the first one's
// nodes left free: bindings, decals, replies, terrain edits, the UI focus,
// the terrain's level-of-detail anchor, timers and scene-loaded callbacks of
// the first scene neither fire, draw, count nor answer there, while what a
// persistent node registered carries on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/run_player.hpp"

namespace scene_leftovers_test {

using player_test::count_of;
using player_test::Outcome;

// A loopback port nobody listens on: a request to it is refused at once,
// and nothing leaves the machine.
int closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 9;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 9;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// The text between `key` and the next space or line end, of the first line
// that starts with `prefix`.
std::string field_of(const std::string& err, const std::string& prefix, const std::string& key) {
  const auto line = err.find(prefix);
  if (line == std::string::npos) return "(no line)";
  const auto end = err.find('\n', line);
  const std::string text = err.substr(line, end - line);
  const auto at = text.find(key);
  if (at == std::string::npos) return "(no " + key + ")";
  const auto from = at + key.size();
  return text.substr(from, text.find(' ', from) - from);
}

class PlayerSceneLeftovers : public player_test::PlayerTest {};

TEST_F(PlayerSceneLeftovers, NothingOfTheFirstSceneFiresDrawsCountsOrAnswersInTheSecond) {
  copy_fixture("scene-leftovers");
  const std::string base = "VEXMORA_ACCOUNT_BASE=http://127.0.0.1:" + std::to_string(closed_loopback_port());
  const Outcome r = player_test::played_to_quit(
      player_test::run_exe(VEXMORA_PLAYER_EXE, {"vexmora-player", "proj", "--frames", "90", "--shot", "out.png"}, root,
                           {base, "VEXMORA_DATA_DIR=" + (root / "data").string()}));
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_EQ(count_of(r.err, "[lua] b decals max"), 1u) << "the second scene did not report to its end\n"
                                                       << r.err;

  // The fixture holds what it is for: the second scene's label and button
  // reuse the first scene's indices, the first scene focused its button,
  // laid its decals and asked for its reply.
  EXPECT_EQ(field_of(r.err, "[lua] a ids", "label "), field_of(r.err, "[lua] b ids", "label ")) << r.err;
  EXPECT_EQ(field_of(r.err, "[lua] a ids", "button "), field_of(r.err, "[lua] b ids", "button ")) << r.err;
  EXPECT_EQ(field_of(r.err, "[lua] a focused", "focused "), field_of(r.err, "[lua] a ids", "button "))
      << r.err;
  EXPECT_EQ(field_of(r.err, "[lua] a focused", "decals "), "2") << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] a account asked true\n"), 1u) << r.err;
  EXPECT_EQ(count_of(r.err, "[lua] a onDestroy\n"), 1u) << r.err;

  struct Row {
    const char* what;
    std::string line;
    std::size_t count;
  };
  const Row rows[] = {
      {"the level of detail follows no anchor of the first scene", "[lua] b anchor nil\n", 1},
      {"the decal store keeps only its maximum", "[lua] b decals max 5000\n", 1},
      {"a reply asked for before the switch runs no callback", "STALE account reply", 0},
      {"the first scene's timers are gone", "STALE timer in b", 0},
      {"the first scene's repeating timer is gone", "STALE every in b", 0},
      {"a scene-loaded callback of a node that went does not run", "STALE onLoaded", 0},
      {"the new button gets no focus it did not ask for", "[lua] b focusEnter", 0},
      {"what a persistent node registered carries on", "[lua] kept loaded b\n", 1},
  };
  for (const Row& row : rows) EXPECT_EQ(count_of(r.err, row.line), row.count) << row.what << "\n" << r.err;

  // Frame by frame: the reused label keeps its own text, nothing is
  // focused, the 200 queued raises and onDestroy's 20 leave the terrain
  // flat, and no decal of the first scene counts, in the store or the
  // performance counters.
  for (int frame = 1; frame <= 8; ++frame) {
    const std::string line =
        "[lua] b frame " + std::to_string(frame) + " label fresh3 focused nil ground flat decals 0 perf 0\n";
    EXPECT_EQ(count_of(r.err, line), 1u) << line << r.err;
  }
}

}  // namespace scene_leftovers_test
