// The `physics` table: what `pause` and `step` leave in the host's cells for
// the play loop, what `isPaused` answers, and the failures of installing it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "script_support.hpp"
#include "vexmora_script/pause_api.hpp"

namespace pause_api_test {

using vexmora_script::ScriptHost;
using vexmora_script_test::run_error;
using vexmora_script_test::run_lines;

// Each case gets a fresh host whose step cell is primed with `before`, so counts can't carry over
// between cases. A missing or nil count means one step, a fraction is cut off (2.9 adds 2), and
// 600 caps what one call adds, not the total: two calls of 30 still give 60. The sum stops at the
// top of the range, so kTop - 5 plus 600 gives kTop.
TEST(PhysicsTable, StepAddsCappedCountsThatNeverWrap) {
  struct Case {
    const char* source;
    std::uint32_t before;
    std::uint32_t after;
  };
  constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();
  const Case cases[] = {
      {"physics.step()", 0, 1},          {"physics.step(nil)", 4, 5},
      {"physics.step(0)", 4, 4},         {"physics.step(2.9)", 0, 2},
      {"physics.step(10000)", 0, 600},   {"physics.step(30) physics.step(30)", 0, 60},
      {"physics.step(600)", kTop - 5, kTop}, {"physics.step(1)", kTop, kTop},
  };
  for (const Case& c : cases) {
    ScriptHost host = vexmora_script::install_global_api();
    *host.step_request->borrow_mut() = c.before;
    run_lines(host, c.source);
    EXPECT_EQ(*host.step_request->borrow(), c.after) << c.source;
    // Stepping alone asks for no pause.
    EXPECT_FALSE(host.pause_request->borrow()->has_value()) << c.source;
  }
}

// The cell starts at 3, not 0, so a refused call that reset the count would show up as well as one
// that added to it. 4294967296 is one more than an unsigned 32-bit integer can hold.
TEST(PhysicsTable, AStepCountThatIsNoUnsignedNumberAddsNothing) {
  ScriptHost host = vexmora_script::install_global_api();
  *host.step_request->borrow_mut() = 3;
  for (const char* source : {"physics.step(-1)", "physics.step('x')", "physics.step(4294967296)", "physics.step({})"}) {
    const std::string got = run_error(host, source);
    EXPECT_NE(got.find("to an unsigned 32-bit integer"), std::string::npos) << source << " -> " << got;
  }
  EXPECT_EQ(*host.step_request->borrow(), 3u);
}

TEST(PhysicsTable, PauseLeavesTheLastRequestAndIsPausedTheAppliedState) {
  ScriptHost host = vexmora_script::install_global_api();
  // `pause` only writes a request and `isPaused` reads the separate `paused_view` cell, so the
  // answer stays false right after asking for a pause.
  EXPECT_EQ(run_lines(host, "physics.pause(true) print(physics.isPaused())"), (std::vector<std::string>{"false"}));
  EXPECT_EQ(*host.pause_request->borrow(), std::optional<bool>(true));
  run_lines(host, "physics.pause(true) physics.pause(false)");
  EXPECT_EQ(*host.pause_request->borrow(), std::optional<bool>(false));
  // The argument is read by Lua truthiness: 1 asks for a pause, and a missing argument counts as
  // false and asks to resume.
  run_lines(host, "physics.pause(1)");
  EXPECT_EQ(*host.pause_request->borrow(), std::optional<bool>(true));
  run_lines(host, "physics.pause()");
  EXPECT_EQ(*host.pause_request->borrow(), std::optional<bool>(false));
  *host.paused_view->borrow_mut() = true;
  EXPECT_EQ(run_lines(host, "print(physics.isPaused())"), (std::vector<std::string>{"true"}));
}

TEST(PhysicsTableDeathTest, AFailedFunctionEndsTheProgramNamingIt) {
  for (const char* name : {"physics.pause", "physics.isPaused", "physics.step"}) {
    vexmora_script::InstallOptions options;
    options.fail_name = name;
    // The death test expects the install to end its process, with the function's name appearing
    // twice in the message.
    EXPECT_DEATH((void)vexmora_script::install_global_api(options), std::string(name) + ": " + name);
  }
  vexmora_script::InstallOptions options;
  options.fail_name = "physics";
  EXPECT_DEATH((void)vexmora_script::install_global_api(options), "physics global: physics could not be set");
}

}  // namespace pause_api_test
