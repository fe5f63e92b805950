// Re-simulated ticks leave no requests or chatter behind; scripts hand their
// state to the rollback driver and get it back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

extern "C" {
#include <lua.h>
}

#include <vexmora_core/ecs.hpp>
#include <vexmora_core/script.hpp>
#include <vx_luau/state.hpp>

#include "script_support.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/rollback_hooks.hpp"
#include "vexmora_core_testing/test_roots.hpp"

namespace rollback_hooks_test {

namespace fs = std::filesystem;
namespace vs = vexmora_script;
using vexmora_core::save::SaveValue;
using vexmora_script_test::drain_texts;
using Lines = std::vector<std::string>;

// Gives each test its own world, script host and script folder. Scripts are written as real files,
// loaded onto a node and then called by name, so the tests go through the same loading call as a
// frame would.
class RollbackScripts : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(testing::TempDir()) /
           ("vx_rollback_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was cut short may have left scripts here, and the folder name is the same on the
    // next run.
    fs::remove_all(root);
    fs::create_directories(root);
    vexmora_core::testing_support::hold_root_for_case(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // One node with the given (kind, text) scripts, loaded.
  vexmora_core::ecs::Entity node_with(const std::vector<std::pair<std::string, std::string>>& scripts) {
    auto e = world.spawn();
    world.insert(e, vexmora_core::ecs::Transform{});
    vexmora_core::script::Scripts s;
    for (const auto& [kind, text] : scripts) {
      fs::path p = root / (kind + ".lua");
      // A kind may contain a slash: "a/x" becomes a/x.lua and needs its folder made first.
      fs::create_directories(p.parent_path());
      // The unnamed stream closes at the end of the statement, so the text is on disk before the
      // scripts are loaded below.
      std::ofstream(p, std::ios::binary) << text;
      s.entries.push_back(vexmora_core::script::ScriptEntry{kind});
    }
    world.insert(e, std::move(s));
    vs::load_frame_scripts(host, world, root);
    return e;
  }
  void call(vexmora_core::ecs::Entity e, const std::string& kind, const char* name) {
    lua_State* L = host.state();
    // Looks the instance up by node index and kind; `at` throws if the script did not load.
    vx_luau::push_ref(L, host.instances.at({e.index, kind}).environment);
    lua_getfield(L, -1, name);
    // Takes the environment out from under the function, leaving the function alone on top for a
    // call with no arguments and no results.
    lua_remove(L, -2);
    // A script error becomes a console line instead of failing the test, which lets a test look
    // for it among the drained lines.
    if (auto st = vs::call_script(host, 0, 0); !st) vs::report_script_error(host, kind, kind + ": ", st.error().message);
  }

  fs::path root;
  vexmora_core::ecs::World world;
  vs::ScriptHost host = vs::install_global_api();
};

TEST_F(RollbackScripts, ReplayedTicksLeaveNoRequestsOrLogLines) {
  auto e = node_with({{"k",
                       "function fixedUpdate() net.leave() spawnEffect('sparks', 0, 0, 0) "
                       "log('tick ' .. tostring(net.replaying())) end\n"
                            "function oops() error('bad', 0) end\n"}});
  // A live tick before the marks: its one net command, one effect and one log line must outlast
  // the replay.
  call(e, "k", "fixedUpdate");
  vs::begin_replay_tick(host);
  for (int tick = 0; tick < 5; ++tick) {
    call(e, "k", "fixedUpdate");
    if (tick == 2) {
      vs::begin_replay_tick(host);  // keeps the first marks
      // An error raised during a replayed tick, to show that errors are kept where plain log lines
      // are dropped.
      call(e, "k", "oops");
    }
  }
  EXPECT_TRUE(*host.replaying->borrow());
  vs::end_replay_tick(host);
  EXPECT_FALSE(*host.replaying->borrow());
  // One, not six: the five replayed ticks asked again, and the end cut the queues back to the
  // marks.
  EXPECT_EQ(host.net_commands->borrow()->size(), 1u);
  EXPECT_EQ(host.effect_requests->borrow()->size(), 1u);
  const auto lines = drain_texts(host);
  // The live "tick false" and the error remain; the five "tick true" lines are gone.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "tick false");
  EXPECT_NE(lines[1].find("k: bad"), std::string::npos);

  // Without marks the end changes nothing.
  call(e, "k", "fixedUpdate");
  vs::end_replay_tick(host);
  // The queues were never drained, so the earlier command and this one make two.
  EXPECT_EQ(host.net_commands->borrow()->size(), 2u);
  EXPECT_EQ(drain_texts(host), Lines{"tick false"});

  vs::begin_replay_tick(host);
  call(e, "k", "fixedUpdate");
  // Lines from a replayed tick do reach the console, and stay there until the replay ends.
  EXPECT_EQ(host.console->borrow()->back().text, "tick true");
  vs::end_replay_tick(host);
}

TEST_F(RollbackScripts, SnapshotAndRestoreEachScript) {
  auto e = node_with({
      {"b", "function snapshot() end\nfunction restore(s, c) print('b got', s, c) end\n"},
      {"a/x", "hp = 3\nfunction snapshot() return {hp = hp}, {glow = 1} end\n"
              "function restore(s, c) print('a/x got', s.hp, c.glow) end\n"},
      {"fn", "function snapshot() return {f = print}, 'shine' end\nfunction restore() print('fn called') end\n"},
      {"deep", "function snapshot() local t = {} local c = t for i = 1, 17 do c.n = {} c = c.n end return t end\n"
               "restore = 5\n"},
  });
  EXPECT_TRUE(vs::node_has_rollback_hooks(host, e.index));
  auto snap = vs::snapshot_scripts(host, e.index);
  // Entries come in order of kind, not of attachment: "b" was attached first. "fn" and "deep" have
  // none because their state was refused.
  ASSERT_EQ(snap.state.size(), 2u);
  EXPECT_EQ(snap.state[0].first, "a/x");
  // A snapshot() that returns nothing still gives a state entry, holding nil, so restore() is
  // called for it later.
  EXPECT_EQ(snap.state[1], (std::pair<std::string, SaveValue>{"b", SaveValue::nil()}));
  ASSERT_EQ(snap.cosmetic.size(), 2u);
  EXPECT_EQ(snap.cosmetic[0].first, "a/x");
  // The second result stands on its own: "fn" keeps its cosmetic value though its state was
  // refused, and "b", which returned no second value, has no entry.
  EXPECT_EQ(snap.cosmetic[1], (std::pair<std::string, SaveValue>{"fn", SaveValue::str("shine")}));
  const auto lines = drain_texts(host);
  ASSERT_EQ(lines.size(), 2u);
  // Finding the text at position 0 tests the start of the line. The 17 nested tables put the
  // innermost at level 17, one past the limit.
  EXPECT_EQ(lines[0].rfind("deep: snapshot() returned something that can't be rolled back \u2014 value nests deeper "
                           "than 16 levels (or is cyclic).",
                           0),
            0u)
      << lines[0];
  EXPECT_EQ(lines[1].rfind("fn: snapshot() returned something that can't be rolled back \u2014 functions can't "
                           "replicate. Rollback state holds numbers, strings, booleans and nested tables; a node "
                           "handle or a function can't be restored.",
                           0),
            0u)
      << lines[1];

  vs::restore_scripts(host, e.index, snap);
  // "fn" is not called even though it has a cosmetic value, since it has no state entry. "deep"
  // adds no line either, although its `restore` is a number.
  EXPECT_EQ(drain_texts(host), (Lines{"a/x got\t3\t1", "b got\tnil\tnil"}));
  EXPECT_TRUE(vs::synced_scripts_of_node(host, e.index).empty());
}

}  // namespace rollback_hooks_test
