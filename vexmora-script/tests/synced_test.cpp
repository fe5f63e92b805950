// Synced values of loaded scripts: the CLIENT warning, what the host
// collects for a session, what it writes back, the `net.on` events and the
// session reset.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "vexmora_script/synced.hpp"
#include "vexmora_core_testing/test_roots.hpp"

namespace synced_test {

namespace fs = std::filesystem;
namespace vs = vexmora_script;
using vexmora_core::save::SaveValue;
using vexmora_script_test::drain_texts;
using Lines = std::vector<std::string>;

// Gives each test its own folder, world and host. with_script puts a script on a new entity and
// loads it, call then runs one of its functions, and what the script printed or was warned about
// is read back with drain_texts.
class SyncedScripts : public testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(testing::TempDir()) /
           ("vx_synced_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what a run that ended before TearDown may have left under the same test name.
    fs::remove_all(root);
    fs::create_directories(root);
    vexmora_core::testing_support::hold_root_for_case(root);
  }
  void TearDown() override { fs::remove_all(root); }

  vexmora_core::ecs::Entity with_script(const std::string& kind, const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before load_frame_scripts reads the folder.
    std::ofstream(root / (kind + ".lua"), std::ios::binary) << text;
    auto e = world.spawn();
    world.insert(e, vexmora_core::ecs::Transform{});
    vexmora_core::script::Scripts s;
    s.entries.push_back(vexmora_core::script::ScriptEntry{kind});
    world.insert(e, std::move(s));
    vs::load_frame_scripts(host, world, root);
    return e;
  }
  // Runs the instance's function `name`; "" or the error.
  std::string call(vexmora_core::ecs::Entity e, const std::string& kind, const char* name) {
    lua_State* L = host.state();
    // The instance is found by entity index and kind together; `at` throws when the script did not
    // load, which fails the test. Once the environment is removed, only the function to run is
    // left above the earlier stack.
    vx_luau::push_ref(L, host.instances.at({e.index, kind}).environment);
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
    auto st = vs::call_script(host, 0, 0);
    return st ? std::string() : st.error().message;
  }

  fs::path root;
  vexmora_core::ecs::World world;
  vs::ScriptHost host = vs::install_global_api();
};

// The same function runs once before the role is 2 and twice after. The write takes effect each
// time, giving 99, 98 and 97, and the warning comes before the printed line because the write
// does. `#synced` is 0 and `next(synced)` is nil although hp can be read, so scripts cannot list
// the values this way.
TEST_F(SyncedScripts, ClientWritesWarnEveryTime) {
  auto e = with_script("warden", "replicated = { hp = 100 }\n"
                                 "function w() synced.hp = synced.hp - 1 print(synced.hp, #synced, next(synced)) end\n");
  EXPECT_EQ(call(e, "warden", "w"), "");
  host.net_status->borrow_mut()->role = 2;
  EXPECT_EQ(call(e, "warden", "w"), "");
  EXPECT_EQ(call(e, "warden", "w"), "");
  const std::string warning =
      "warden: synced.hp written on a CLIENT \u2014 the server owns synced vars; this write will be overwritten";
  EXPECT_EQ(drain_texts(host), (Lines{"99\t0\tnil", warning, "98\t0\tnil", warning, "97\t0\tnil"}));

  // The doubled backslash reaches Lua as '\255', a single byte that is not valid UTF-8.
  auto probe = with_script("probe", "function r() return synced.hp end\nfunction b() synced['\\255'] = 1 end\n");
  EXPECT_EQ(call(probe, "probe", "r"),
            "probe: synced.hp \u2014 this script declares no `replicated` table, so it has no synced vars. Add "
            "`replicated = { hp = <initial value> }` at the top of probe (scripting.md \u00a716). A Networked node "
            "replicates its transform without one; synced vars are the other half.");
  // A key that is not UTF-8 is named with the replacement character, as in the CLIENT warning.
  EXPECT_EQ(call(probe, "probe", "b").rfind("probe: synced.\uFFFD \u2014 this script declares no", 0), 0u);
}

TEST_F(SyncedScripts, CollectKeepsWhatCanTravel) {
  auto e = with_script("k", "replicated = { name = 'a', hp = 10, [1] = true }\n"
                            "function bad() synced.f = print end\n"
                            "function big() synced.s = string.rep('x', 1022) end\n"
                            "function fits() synced.s = string.rep('x', 1021) end\n");
  // Empties the output so that the list compared further down holds nothing but the collection
  // warnings.
  drain_texts(host);
  auto got = vs::collect_synced(host);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, "k");
  EXPECT_EQ(got[0].node, e.index);
  // The values are expected in key order, "1", "hp", "name", whatever order the script's table is
  // walked in.
  ASSERT_EQ(got[0].values.size(), 3u);
  EXPECT_EQ(got[0].values[0].first, "1");  // the number key arrives as a key scripts can read
  EXPECT_EQ(got[0].values[1], (std::pair<std::string, SaveValue>{"hp", SaveValue::num(10)}));
  EXPECT_EQ(got[0].values[2].first, "name");

  // Storing a value that cannot travel is no error for the script. It is refused when collected,
  // so both calls succeed and the count stays at 3.
  EXPECT_EQ(call(e, "k", "bad"), "");
  EXPECT_EQ(call(e, "k", "big"), "");
  EXPECT_EQ(vs::collect_synced(host)[0].values.size(), 3u);
  // A second collection over the same two bad values. The list below still has one line for each,
  // so a warning is given once per session.
  vs::collect_synced(host);
  auto warned = drain_texts(host);
  std::sort(warned.begin(), warned.end());  // the table's traversal order is not fixed
  EXPECT_EQ(warned,
            (Lines{"k: synced.f: functions can't replicate \u2014 not replicated",
                   "k: synced.s: replicated value encodes to 1025 bytes (limit 1024) \u2014 writes this large are "
                   "dropped, not truncated \u2014 not replicated"}));
  vs::reset_script_net_state(host);
  vs::collect_synced(host);
  EXPECT_EQ(drain_texts(host).size(), 2u);  // a new session warns again

  // The string costs 3 bytes beyond its text: 1022 characters gave 1025, and 1021 give exactly
  // 1024, which is still allowed. It replaces the oversized `s`, making four values, while `f` is
  // still left out.
  EXPECT_EQ(call(e, "k", "fits"), "");
  EXPECT_EQ(vs::collect_synced(host)[0].values.size(), 4u);
}

TEST_F(SyncedScripts, ReceivedValuesAreWrittenWithoutWarning) {
  auto e = with_script("k", "replicated = { hp = 1 }\nfunction r() print(synced.hp, synced.pos.x) end\n");
  // With this role a write by the script itself would warn. The single line expected at the end
  // shows that values written by the host do not.
  host.net_status->borrow_mut()->role = 2;
  vs::apply_synced_values(
      host, vs::SyncedScriptState{"k", e.index,
                                  {{"hp", SaveValue::num(7)},
                                   {"pos", SaveValue::table({{SaveValue::str("x"), SaveValue::num(3)}})}}});
  // No instance has this kind and index. The call must pass without effect, as values can name a
  // script that is not loaded here.
  vs::apply_synced_values(host, vs::SyncedScriptState{"gone", 99, {{"hp", SaveValue::num(1)}}});
  EXPECT_EQ(call(e, "k", "r"), "");
  EXPECT_EQ(drain_texts(host), Lines{"7\t3"});
}

TEST_F(SyncedScripts, EventsReachTheirHandlers) {
  with_script("k", "net.on('playerJoined', function(p) print('joined', p) end)\n"
                   "net.on('connected', function(...) print('connected', select('#', ...)) end)\n"
                   "net.on('disconnected', function(r) print('gone', r) end)\n"
                   "net.on('kicked', function() error('no', 0) end)\n"
                   "net.on('kicked', function(r) print('kicked', r) end)\n");
  ASSERT_EQ(host.net_handlers->borrow()->size(), 5u);
  EXPECT_EQ(host.net_handlers->borrow()->back().event, "kicked");  // loading keeps the handlers whole
  // The flag tells whether the number is passed on: true hands 12 to the handler, while false with
  // no text gives the "connected" handler no arguments at all, counted with select('#').
  vs::dispatch_net_events(host, world, "playerJoined", true, 12, std::nullopt);
  vs::dispatch_net_events(host, world, "connected", false, 0, std::nullopt);
  vs::dispatch_net_events(host, world, "disconnected", false, 0, std::string("timeout"));
  // Two handlers share this event. The first raises, which is reported under the script's name,
  // and the second still runs and prints "bye". Error level 0 leaves out the source position, so
  // the text is just "no".
  vs::dispatch_net_events(host, world, "kicked", false, 0, std::string("bye"));
  vs::dispatch_net_events(host, world, "replayDiverged", false, 0, std::nullopt);
  EXPECT_EQ(drain_texts(host), (Lines{"joined\t12", "connected\t0", "gone\ttimeout", "k: net.on(\"kicked\"): no",
                                      "kicked\tbye"}));
  // No script may be left marked as current after a dispatch, even one in which a handler failed.
  EXPECT_FALSE(host.current_script->borrow()->kind);

  // The reset keeps handlers and synced tables, drops pending commands.
  host.net_status->borrow_mut()->role = 1;
  host.net_commands->borrow_mut()->push_back(vs::LeaveSession{});
  vs::reset_script_net_state(host);
  EXPECT_EQ(host.net_status->borrow()->role, 0);
  EXPECT_TRUE(host.net_commands->borrow()->empty());
  EXPECT_EQ(host.net_handlers->borrow()->size(), 5u);
}

}  // namespace synced_test
