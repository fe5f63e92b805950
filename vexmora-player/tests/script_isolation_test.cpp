// Two scripts share one virtual machine in the real player: one tries every
// way of changing what the engine hands the other (handle metatables and
// methods, library tables, function environments); each try is refused, and
// the other script's calls answer as they did before.
#include <gtest/gtest.h>

#include <string>

#include "support/run_player.hpp"

namespace script_isolation_test {

using player_test::count_of;

class PlayerScriptIsolation : public player_test::PlayerTest {
 protected:
  void SetUp() override {
    PlayerTest::SetUp();
    copy_fixture("script-isolation");
  }
};

// The keeper's line at `frame`, without its frame number.
std::string answers_at(const std::string& err, int frame) {
  const std::string head = "[lua] keeper " + std::to_string(frame) + ": ";
  const auto at = err.find(head);
  if (at == std::string::npos) return "(none)";
  const auto end = err.find('\n', at);
  return err.substr(at + head.size(), end - at - head.size());
}

TEST_F(PlayerScriptIsolation, OneScriptCannotChangeWhatAnotherScriptsCallsAnswer) {
  const auto& r = play(6);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(count_of(r.err, "ACCEPTED"), 0u) << r.err;
  const std::string readonly = "attempt to modify a readonly table\n";
  const std::string no_fenv = "'setfenv' cannot change environment of given object\n";
  int line = 19;
  for (const auto& [what, error] : std::vector<std::pair<std::string, std::string>>{
           {"the node metatable's __index", readonly},
           {"a raw write to the node metatable", readonly},
           {"setmetatable on a node handle", readonly},
           {"the component metatable", readonly},
           {"the sound methods", readonly},
           {"the animator methods", readonly},
           {"the effect methods", readonly},
           {"the cloud rank metatable", readonly},
           {"the cloud rank methods", readonly},
           {"setmetatable on a cloud rank", readonly},
           {"the color metatable", readonly},
           {"the vector metatable", readonly},
           {"the vec2 metatable", readonly},
           {"setfenv on print", no_fenv},
           {"setfenv on table.insert", no_fenv},
           {"setfenv on node:find", no_fenv},
           {"setfenv on table.map", no_fenv},
           {"a library table", readonly},
           {"a library table below the string metatable", readonly},
           {"a library table below the globals", readonly},
       }) {
    const std::string want = "[lua] meddler refused " + what + ": meddler:" + std::to_string(line++) + ": " + error;
    EXPECT_EQ(count_of(r.err, want), 1u) << want << r.err;
  }
  EXPECT_EQ(count_of(r.err, "[lua] meddler's own tostring: meddled\n"), 1u) << r.err;
  // The keeper's calls answer at frame 5 as they did at frame 1.
  const std::string before = answers_at(r.err, 1);
  EXPECT_EQ(before,
            "Hand | true | false | false | false | laps | this project is not connected to Vexmora Cloud, so it has "
            "no game to name. Connect it in \u2699 Settings \u25b8 Networked | 0.5 | 1 | 5 | vec2(2, 3) | abab | 2,4")
      << r.err;
  EXPECT_EQ(answers_at(r.err, 5), before) << r.err;
}

}  // namespace script_isolation_test
