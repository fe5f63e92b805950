#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "project/asset_refs.hpp"
#include "project/open_project.hpp"
#include "rollback/rollback.hpp"
#include "rollback/rollback_session.hpp"
#include "support/play_fixture.hpp"
#include "support/temp_files.hpp"
#include "vexmora_net/state_checksum.hpp"
#include "vexmora_physics/world.hpp"
#include "world/physics_world.hpp"

namespace rollback_test {
namespace fs = std::filesystem;
namespace rb = vexmora_editor::rollback;
using vexmora_core::save::SaveValue;
using vexmora_editor::app::Editor;

constexpr const char* kCountingFighter = R"(
local t = 0
function snapshot() return { t = t } end
function restore(s) t = s.t end
function update(node, dt) log("update " .. node.name) end
function fixedUpdate(node, dt)
  t = t + 1
  log("fixed " .. node.name .. " " .. t)
  node.vx = 6
end
)";

// Two fighters on a floor, in a project of their own, with a one-peer match
// started once the scripts have loaded. `body` is the fighters' rigid body.
std::unique_ptr<Editor> open_duel(const std::string& fighter_lua, int players,
                                  const std::string& body = "(capsule: true, radius: 0.4, height: 1.8)") {
  const fs::path root = vexmora_editor::test_support::fresh_test_dir("rollback_");
  using vexmora_editor::test_support::write_file;
  write_file(root / "project.ron", "(title: Some(\"Duel\"), entry_scene: Some(\"scenes/main.ron\"))");
  write_file(root / "input.ron", "InputMap(players: " + std::to_string(players) + ")");
  std::string nodes =
      "(name: \"Gravity\", matter: GravityVolume(radial: false, strength: 9.81, radius: 80.0)),\n"
      "(name: \"Ground\", transform: (translation: (0.0, -0.5, 0.0), scale: (20.0, 1.0, 20.0)),"
      " matter: Primitive(shape: Cube, color: (0.3, 0.3, 0.3)), collidable: true),\n";
  for (const char* name : {"Red", "Blue"}) {
    nodes += std::string("(name: \"") + name + "\", transform: (translation: (" + (name[0] == 'R' ? "-2" : "2") +
             ".0, 1.1, 0.0)), matter: Primitive(shape: Capsule, color: (0.8, 0.2, 0.2)), rigidbody: Some(" + body +
             "), net: Some((rollback: true)), scripts: [(kind: \"fighter\")]),\n";
  }
  write_file(root / "scenes/main.ron", "SceneDoc(name: \"Main\", nodes: [\n" + nodes + "])");
  write_file(root / "scripts/fighter.lua", fighter_lua);

  auto e = vexmora_editor::test_support::open_in_play(root, "duel");
  rb::announce_rollback_match(*e, 0, {0}, 2, 7);
  return e;
}

void run_ticks(Editor& e, int n) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < n; ++i) {
    vexmora_editor::frame::run_fixed_ticks(e, e.frame.tick_length);
    vexmora_editor::project::log_asset_messages(e.app.console, e.script);
  }
  testing::internal::GetCapturedStderr();
}

std::vector<std::string> console_lines(const Editor& e, std::string_view prefix = {}) {
  std::vector<std::string> out;
  for (const auto& entry : e.app.console.entries())
    if (entry.text.starts_with(prefix)) out.push_back(entry.text);
  return out;
}

float body_x(Editor& e, const rb::RollbackNode& node) {
  vexmora_physics::PhysicsWorld& w = *e.world.physics->simulation();
  return w.bodies.at(*vexmora_physics::find_body(w, node.index)).position.x;
}

TEST(RollbackMatch, StartWarnsWhenFightersOutnumberPlayerSlots) {
  auto e = open_duel(kCountingFighter, 1);
  ASSERT_TRUE(e->rollback.session);
  EXPECT_EQ(e->rollback.session->nodes.size(), 2u);
  const auto lines = console_lines(*e);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "input.ron declares 1 player slot(s) but the scene has 2 Rollback node(s) — slot 1 and up have nowhere to "
            "read input from and will stand still all match. Raise `players` in the project's input map.");
  EXPECT_EQ(lines[1], "⚔ rollback match started — 2 fighter(s), 2-tick input delay, peers [0] in slot order");
  EXPECT_EQ(e->app.console.entries()[0].level, vexmora_editor::app::Level::Warning);
}

TEST(RollbackMatch, RingKeepsTwelveTicksAndReportsCorrectionsBeyondIt) {
  auto e = open_duel(kCountingFighter, 2);
  run_ticks(*e, 20);
  const rb::RollbackSession& s = *e->rollback.session;
  ASSERT_EQ(s.state_ring.size(), 12u);
  EXPECT_EQ(s.state_ring.front().tick, 9u);
  EXPECT_EQ(s.state_ring.back().tick, 20u);
  e->rollback.session->pending_correction = 5;
  run_ticks(*e, 1);
  EXPECT_EQ(e->rollback.session->input_store.current_tick, 21u);
  EXPECT_EQ(e->rollback.session->resimulated_ticks, 0u);
  const auto lines = console_lines(*e, "rollback: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "rollback: a correction reached back to tick 5 but the state ring only holds 12 tick(s) from Some(9) — the "
            "simulation may have desynced");
}

TEST(RollbackMatch, EveryUpdateRunsBeforeAnyFixedUpdate) {
  auto e = open_duel(kCountingFighter, 2);
  run_ticks(*e, 1);
  std::vector<std::string> hooks;
  for (const std::string& line : console_lines(*e))
    if (line.starts_with("update ") || line.starts_with("fixed ")) hooks.push_back(line);
  EXPECT_EQ(hooks, (std::vector<std::string>{"update Red", "update Blue", "fixed Red 1", "fixed Blue 1"}));
}

TEST(RollbackMatch, CorrectionsReplayTheSameTicksAndDropWhatTheyQueue) {
  // Pushbox bodies move by velocity × step alone: two steps of 1/120 s at
  // 6 units/s are 0.1 a tick, live or re-simulated.
  auto e = open_duel(kCountingFighter, 2, "(capsule: true, radius: 0.4, height: 1.8, gravity: false, pushbox_only: true)");
  run_ticks(*e, 6);
  const rb::RollbackNode red = e->rollback.session->nodes.at(0);
  const float before = body_x(*e, red);
  run_ticks(*e, 1);
  EXPECT_NEAR(body_x(*e, red) - before, 0.1f, 1e-5f);
  const float live = body_x(*e, red);
  e->rollback.session->pending_correction = 4;
  run_ticks(*e, 1);
  EXPECT_EQ(e->rollback.session->resimulated_ticks, 4u);
  EXPECT_NEAR(body_x(*e, red) - live, 0.1f, 1e-5f);
  // The replayed ticks' log lines are gone: each count is said once.
  std::vector<std::string> fixed = console_lines(*e, "fixed Red ");
  std::vector<std::string> expected;
  for (int t = 1; t <= 8; ++t) expected.push_back("fixed Red " + std::to_string(t));
  EXPECT_EQ(fixed, expected);
  EXPECT_FALSE(*e->script.replaying->borrow());
}

TEST(RollbackMatch, LocalInputGoesAheadByTheDelay) {
  auto e = open_duel(kCountingFighter, 2);
  run_ticks(*e, 100);
  const auto& store = e->rollback.session->input_store;
  ASSERT_EQ(store.current_tick, 100u);
  EXPECT_EQ(store.latest_tick.at(0), 102u);
  run_ticks(*e, 1);
  EXPECT_EQ(store.latest_tick.at(0), 103u);
  EXPECT_EQ(store.confirmed_tick, 103u);
}

TEST(RollbackMatch, AFighterWithoutSnapshotHooksIsWarnedAboutOnce) {
  auto e = open_duel("function fixedUpdate(node, dt) node.vx = 1 end", 2);
  run_ticks(*e, 5);
  const auto lines = console_lines(*e, "\"Red\" is a Rollback node but none of its scripts");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("it will NOT be rolled back."), std::string::npos);
  for (const auto& entry : e->app.console.entries()) EXPECT_EQ(entry.count, 1u) << entry.text;
}

TEST(RollbackMatch, TheAuditFindsStateOutsideTheSnapshotsAndLeavesTheMatchAlone) {
  struct Case {
    const char* script;
    bool diverges;
  } cases[] = {
      {kCountingFighter, false},
      {"local t = 0\nfunction fixedUpdate(node, dt) t = t + 1; node.vx = t end", true},
  };
  for (const Case& c : cases) {
    auto e = open_duel(c.script, 2);
    run_ticks(*e, 10);
    rb::RollbackSession& s = *e->rollback.session;
    const rb::RollbackNode red = s.nodes.at(0);
    const float x = body_x(*e, red);
    const std::uint64_t ring_before = *rb::ring_checksum(s, 10);
    rb::RollbackContext context{e->world.entities, *e->world.physics->simulation(), e->script, e->frame.tick_length};
    testing::internal::CaptureStderr();
    const auto found = rb::audit_rollback(s, context, rb::node_names(e->world.entities));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(!found.empty(), c.diverges);
    if (c.diverges) {
      EXPECT_EQ(found[0].label, "Red/body");
      EXPECT_EQ(found[0].tick, 7u);  // the first replayed tick is as recorded
    }
    EXPECT_EQ(body_x(*e, red), x);
    EXPECT_EQ(*rb::ring_checksum(s, 10), ring_before);
    EXPECT_EQ(s.input_store.current_tick, 10u);
  }
}

// ---- checksums and leaves of one saved tick ----

rb::RollbackSession checksum_session(rb::SavedTick saved) {
  rb::RollbackSession s = rb::RollbackSession::make(0, {0}, 2, 1);
  s.nodes = {rb::RollbackNode{{7, 0}, 7, 0}};
  s.state_ring.push_back(std::move(saved));
  return s;
}

SaveValue two_keys(bool a_first) {
  const vexmora_core::save::SavePair a{SaveValue::str("a"), SaveValue::num(1)};
  const vexmora_core::save::SavePair b{SaveValue::str("b"), SaveValue::num(2)};
  return SaveValue::table(a_first ? SaveValue::Table{a, b} : SaveValue::Table{b, a});
}

rb::SavedTick hero_tick() {
  rb::SavedTick t;
  t.tick = 30;
  rb::SavedBody body;
  body.position = {1.5, 2.0, -3.25};
  body.velocity = {0.5f, 0.0f, 0.0f};
  body.grounded = 1;
  body.sleeping = 0;
  t.bodies = {body};
  t.transforms = {{true, vexmora_core::ecs::Transform{}}};
  t.snapshots = {vexmora_script::ScriptSnapshot{{{"hp", two_keys(true)}}, {}}};
  return t;
}

TEST(RollbackChecksum, HashesPositionsVelocitiesAndScriptsOnly) {
  const std::uint64_t base = *rb::ring_checksum(checksum_session(hero_tick()), 30);
  EXPECT_FALSE(rb::ring_checksum(checksum_session(hero_tick()), 31));
  struct Case {
    const char* what;
    void (*change)(rb::SavedTick&);
    bool same;
  } cases[] = {
      {"turned", [](rb::SavedTick& t) { t.transforms[0].second.rotation = {0.0f, 0.7071068f, 0.0f, 0.7071068f}; }, true},
      {"asleep", [](rb::SavedTick& t) { t.bodies[0].sleeping = 1, t.bodies[0].sleep_timer = 2.0f; }, true},
      {"keys stored the other way", [](rb::SavedTick& t) { t.snapshots[0].state[0].second = two_keys(false); }, true},
      {"cosmetic", [](rb::SavedTick& t) { t.snapshots[0].cosmetic = {{"hp", SaveValue::num(9)}}; }, true},
      {"no body", [](rb::SavedTick& t) { t.bodies[0].sleeping = 2; }, false},
      {"one bit of velocity",
       [](rb::SavedTick& t) {
         std::uint32_t bits;
         std::memcpy(&bits, &t.bodies[0].velocity.x, 4);
         bits ^= 1;
         std::memcpy(&t.bodies[0].velocity.x, &bits, 4);
       },
       false},
      {"a script value", [](rb::SavedTick& t) { t.snapshots[0].state[0].second = SaveValue::num(3); }, false},
  };
  for (const Case& c : cases) {
    rb::SavedTick t = hero_tick();
    c.change(t);
    EXPECT_EQ(*rb::ring_checksum(checksum_session(std::move(t)), 30) == base, c.same) << c.what;
  }
}

TEST(RollbackChecksum, LeavesNameNodesAndTableKeys) {
  const rb::SavedTick t = hero_tick();
  const std::vector<rb::RollbackNode> nodes = {rb::RollbackNode{{7, 0}, 7, 0}};
  const auto named = rb::dump_state_leaves(nodes, t, {{7, "Hero"}});
  ASSERT_EQ(named.size(), 3u);
  EXPECT_EQ(named[0].label, "Hero/body");
  const bool a_first = vexmora_net::net_value_hash(SaveValue::str("a")) < vexmora_net::net_value_hash(SaveValue::str("b"));
  EXPECT_EQ(named[1].label, a_first ? "Hero/hp/a" : "Hero/hp/b");
  EXPECT_EQ(named[2].label, a_first ? "Hero/hp/b" : "Hero/hp/a");
  EXPECT_EQ(named[a_first ? 1 : 2].hash, vexmora_net::net_value_hash(SaveValue::num(1)));
  const auto unnamed = rb::dump_state_leaves(nodes, t, {});
  EXPECT_EQ(unnamed[1].label, a_first ? "#7/hp/a" : "#7/hp/b");
  // A number key is written in its debug form.
  rb::SavedTick numbered = hero_tick();
  numbered.snapshots[0].state[0].second = SaveValue::table({{SaveValue::num(3), SaveValue::boolean(true)}});
  EXPECT_EQ(rb::dump_state_leaves(nodes, numbered, {{7, "Hero"}})[1].label, "Hero/hp/Num(3.0)");
}

TEST(RollbackAudit, EnvironmentSwitch) {
  struct Case {
    const char* value;
    bool exported;
    bool on;
  } cases[] = {{"1", true, true},   {"on", true, true},    {"true", true, true}, {"yes", false, false},
               {"TRUE", true, false}, {nullptr, true, false}, {nullptr, false, true}};
  for (const Case& c : cases)
    EXPECT_EQ(rb::rollback_audit_enabled(c.value, c.exported), c.on) << (c.value ? c.value : "unset") << c.exported;
}

}  // namespace rollback_test
