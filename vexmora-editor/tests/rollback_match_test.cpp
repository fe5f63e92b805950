// A rollback match between machines: the host's match start, the referee's
// second simulation, the driver's exchange with the sessions and its reports,
// and the replay the host saves when the match ends.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "net/commands.hpp"
#include "net/hosted_tick.hpp"
#include "net/join.hpp"
#include "net/net.hpp"
#include "net/status.hpp"
#include "play/scene_switch.hpp"
#include "project/asset_refs.hpp"
#include "rollback/match_end.hpp"
#include "rollback/referee.hpp"
#include "rollback/rollback_session.hpp"
#include "support/play_fixture.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_net/transport.hpp"
#include "vexmora_net/wire.hpp"
#include "vexmora_script/net_records.hpp"
#include "vexmora_script/world_requests.hpp"

namespace rollback_match_test {
namespace fs = std::filesystem;
namespace rb = vexmora_editor::rollback;
namespace net = vexmora_editor::net;
using vexmora_editor::app::Editor;

// Two fighters that sway on a counter rollback saves, on a floor.
constexpr const char* kSwayFighter = R"(
local t = 0
function snapshot() return { t = t } end
function restore(s) t = s.t end
function fixedUpdate(node, dt)
  t = t + 1
  node.vx = 3 * math.sin(t * 0.05)
end
)";

// The fighters' scene is "main"; "lobby" has the floor alone.
std::unique_ptr<Editor> open_arena(const std::string& name, bool fighters = true,
                                   const std::string& entry = "main",
                                   const char* fighter_lua = kSwayFighter) {
  const fs::path root = vexmora_editor::test_support::fresh_test_dir("rbmatch_" + name + "_");
  using vexmora_editor::test_support::write_file;
  write_file(root / "project.ron",
             "(title: Some(\"Arena\"), entry_scene: Some(\"scenes/" + entry + ".ron\"))");
  write_file(root / "input.ron", "InputMap(players: 2, actions: [(name: \"Jump\")])");
  std::string nodes =
      "(name: \"Gravity\", matter: GravityVolume(radial: false, strength: 9.81, radius: 80.0)),\n"
      "(name: \"Ground\", transform: (translation: (0.0, -0.5, 0.0), scale: (20.0, 1.0, 20.0)),"
      " matter: Primitive(shape: Cube, color: (0.3, 0.3, 0.3)), collidable: true),\n";
  for (const char* fighter : {"Red", "Blue"})
    nodes += std::string("(name: \"") + fighter + "\", transform: (translation: (" + (fighter[0] == 'R' ? "-2" : "2") +
             ".0, 1.5, 0.0)), matter: Primitive(shape: Capsule, color: (0.8, 0.2, 0.2)), rigidbody: Some((capsule: "
             "true, radius: 0.4, height: 1.8)), net: Some((rollback: " +
             (fighters ? "true" : "false") + ")), scripts: [(kind: \"fighter\")]),\n";
  write_file(root / "scenes/lobby.ron", "SceneDoc(name: \"Lobby\", nodes: [\n" + nodes.substr(0, nodes.find("(name: \"Red")) + "])");
  write_file(root / "scenes/main.ron", "SceneDoc(name: \"Main\", nodes: [\n" + nodes + "])");
  write_file(root / "scripts/fighter.lua", fighter_lua);
  return vexmora_editor::test_support::open_in_play(root, name);
}

std::vector<std::string> console_lines(const Editor& e, std::string_view prefix = {}) {
  std::vector<std::string> out;
  for (const auto& entry : e.app.console.entries())
    if (entry.text.starts_with(prefix)) out.push_back(entry.text);
  return out;
}

// A host session whose clients are only names: what it sends goes nowhere.
struct SilentTransport final : vexmora_net::Transport {
  void send(vexmora_net::PeerId, vexmora_net::DeliveryMode, std::span<const std::uint8_t>) override {}
  std::vector<vexmora_net::TransportEvent> poll_events() override { return {}; }
};

vexmora_net::NetSession& host_with_clients(Editor& e, std::vector<std::uint64_t> clients,
                                           std::vector<std::pair<std::uint64_t, float>> rtts = {}) {
  e.net.server_session.emplace(std::make_unique<SilentTransport>(), false);
  vexmora_net::NetSession& s = *e.net.server_session;
  s.peers = std::move(clients);
  for (const auto& [peer, rtt] : rtts) s.rtt[peer] = rtt;
  return s;
}

// Whole frames of one tick each: the play step also starts the scripts of a
// scene switched to.
void frame(Editor& e) {
  testing::internal::CaptureStderr();
  vexmora_editor::frame::play_frame_step(e, e.frame.tick_length);
  vexmora_editor::project::log_asset_messages(e.app.console, e.script);
  testing::internal::GetCapturedStderr();
}

void tick(Editor& e, int n = 1) {
  testing::internal::CaptureStderr();
  for (int i = 0; i < n; ++i) {
    vexmora_editor::frame::run_fixed_ticks(e, e.frame.tick_length);
    vexmora_editor::project::log_asset_messages(e.app.console, e.script);
  }
  testing::internal::GetCapturedStderr();
}

vexmora_net::NetInput jumping() {
  vexmora_net::NetInput in;
  in.actions = 1;
  return in;
}

TEST(RollbackMatchStart, TheDelayFollowsTheLargestRoundTripWithinTwoToSix) {
  for (const auto& [rtt, delay] : std::vector<std::pair<float, int>>{
           {0.0f, 2}, {-4.0f, 2}, {60.0f, 3}, {120.0f, 5}, {250.0f, 6}, {1.0e30f, 6}, {std::nanf(""), 2}})
    EXPECT_EQ(rb::automatic_input_delay(rtt), delay) << rtt;
  EXPECT_EQ(rb::match_input_delay(std::nullopt, {}), 2);
  EXPECT_EQ(rb::match_input_delay(std::nullopt, {{5, 20.0f}, {3, 60.0f}}), 3);
  EXPECT_EQ(rb::match_input_delay(std::uint8_t{9}, {{5, 250.0f}}), 6);
  EXPECT_EQ(rb::match_input_delay(std::uint8_t{1}, {{5, 250.0f}}), 1);
}

TEST(RollbackMatchStart, TheSeedIsNanosecondsSince1970) {
  using namespace std::chrono;
  EXPECT_EQ(rb::match_seed(system_clock::time_point(nanoseconds(1234567890123))), 1234567890123ull);
  EXPECT_EQ(rb::match_seed(system_clock::time_point(-seconds(5))), 0x9E3779B97F4A7C15ull);
}

TEST(RollbackMatchStart, TheHostListsItselfThenItsClientsInOrderAndStartsTheReferee) {
  auto e = open_arena("start");
  vexmora_net::NetSession& s = host_with_clients(*e, {5, 3}, {{5, 60.0f}, {3, 20.0f}});
  rb::start_referee(*e);
  EXPECT_EQ(s.rollback_peers, (std::vector<std::uint64_t>{0, 5, 3}));
  EXPECT_TRUE(s.rollback_active);
  const auto started = console_lines(*e, "\u2694 rollback match started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0],
            "\u2694 rollback match started \u2014 2 fighter(s), 3-tick input delay, peers [0, 5, 3] in slot order");
  ASSERT_TRUE(e->rollback.referee);
  EXPECT_EQ(e->rollback.referee->session.peers, (std::vector<std::uint64_t>{0, 5, 3}));
  EXPECT_EQ(e->rollback.referee->session.nodes.size(), 2u);
  EXPECT_EQ(console_lines(*e, "\u2696 referee running").size(), 1u);
  // The host's neutral inputs of ticks 1 to 3 are its first log entries.
  ASSERT_TRUE(s.input_log);
  ASSERT_EQ(s.input_log->entries.size(), 3u);
  EXPECT_EQ(s.input_log->entries.back().tick, 3u);
  EXPECT_EQ(s.input_log->peers, (std::vector<std::uint64_t>{0, 5, 3}));

  // A script's delay wins, lowered to the cap.
  e->net.pending_input_delay = 9;
  rb::start_referee(*e);
  EXPECT_EQ(console_lines(*e, "\u2694 rollback match started").back(),
            "\u2694 rollback match started \u2014 2 fighter(s), 6-tick input delay, peers [0, 5, 3] in slot order");
}

TEST(RollbackMatchStart, TheRefereeTakesTheHostsBindingsButNothingItHeldOrRemembers) {
  auto e = open_arena("bindings");
  host_with_clients(*e, {5});
  {
    auto in = e->script.input_actions->borrow_mut();
    in->map.actions.push_back({"Taunt", {}});
    vexmora_input::system::set_player_count(*in);
    in->tick_frames[0].held = 1;
    in->frame_frames[0].held = 1;
    vexmora_input::history_push(in->history[0], 1, 1, 5, in->map.actions.size());
  }
  rb::start_referee(*e);
  ASSERT_TRUE(e->rollback.referee);
  const auto host_in = e->script.input_actions->borrow();
  const auto ref_in = e->rollback.referee->host.input_actions->borrow();
  EXPECT_EQ(ref_in->map, host_in->map);
  ASSERT_FALSE(ref_in->history.empty());
  EXPECT_EQ(ref_in->history[0].count, 0u);
  EXPECT_EQ(ref_in->tick_frames[0].held, 0u);
  EXPECT_EQ(ref_in->frame_frames[0].held, 0u);
}

TEST(RollbackMatchStart, ASceneWithoutFightersStartsNothingAndSaysNothing) {
  auto e = open_arena("calm", false);
  host_with_clients(*e, {1});
  rb::start_referee(*e);
  EXPECT_FALSE(e->rollback.session);
  EXPECT_FALSE(e->rollback.referee);
  EXPECT_FALSE(e->net.server_session->rollback_active);
  EXPECT_TRUE(console_lines(*e).empty());
}

TEST(RollbackReferee, TheFrontierStopsAtTheFirstTickAPeerHasNotDelivered) {
  vexmora_net::InputLog log;
  for (std::uint64_t t = 1; t <= 60; ++t) vexmora_net::record_input_log_entry(log, 0, t, {});
  for (std::uint64_t t = 1; t <= 60; ++t)
    if (t != 41) vexmora_net::record_input_log_entry(log, 3, t, {});
  EXPECT_EQ(rb::referee_frontier(log, {0, 3}, 0), 40u);
  EXPECT_EQ(rb::referee_frontier(log, {0, 3}, 41), 60u);
  EXPECT_EQ(rb::referee_frontier(log, {0, 3}, 60), 60u);
  EXPECT_EQ(rb::referee_frontier(log, {0, 3, 7}, 0), 0u);
  EXPECT_EQ(rb::referee_frontier(log, {}, 10), 60u);
  EXPECT_EQ(rb::referee_frontier({}, {0}, 5), 5u);
}

TEST(RollbackReferee, ItCatchesUpEightTicksAStepAndRecordsEach30thChecksumOnce) {
  auto e = open_arena("referee");
  vexmora_net::NetSession& s = host_with_clients(*e, {});
  rb::start_referee(*e);
  ASSERT_TRUE(e->rollback.referee);
  rb::Referee& r = *e->rollback.referee;
  const auto deliver = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t t = from; t <= to; ++t) s.new_log_entries.push_back({t, 0, {}});
  };
  deliver(3, 20);
  std::vector<std::uint64_t> reached;
  for (int i = 0; i < 4; ++i) {
    rb::step_referee(*e, r);
    reached.push_back(r.tick);
  }
  EXPECT_EQ(reached, (std::vector<std::uint64_t>{8, 16, 20, 20}));

  deliver(21, 59);
  for (int i = 0; i < 6; ++i) rb::step_referee(*e, r);
  EXPECT_EQ(r.tick, 59u);
  EXPECT_TRUE(s.referee_checksums.contains(30));
  EXPECT_FALSE(s.referee_checksums.contains(60));
  deliver(60, 70);
  rb::step_referee(*e, r);
  EXPECT_EQ(r.tick, 67u);
  ASSERT_TRUE(s.referee_checksums.contains(60));
  EXPECT_EQ(e->rollback.last_referee_hash_tick, 60u);
  // The match itself, on the same (neutral) inputs, reaches the same state.
  tick(*e, 61);
  EXPECT_EQ(rb::ring_checksum(*e->rollback.session, 60), std::optional<std::uint64_t>(s.referee_checksums.at(60)));
  EXPECT_TRUE(console_lines(*e, "\u2696 REFEREE").empty());
  EXPECT_TRUE(console_lines(*e, "\u2694 DESYNC").empty());
}

TEST(RollbackReplay, TheFileIsNamedBySeedAndTheLineCountsInputsAndTicks) {
  EXPECT_EQ(rb::replay_file_name(255), "match-00000000000000ff.vexmorareplay");
  auto e = open_arena("replay");
  vexmora_net::InputLog log;
  log.seed = 255;
  log.peers = {0, 1};
  vexmora_net::record_input_log_entry(log, 0, 1, {});
  vexmora_net::record_input_log_entry(log, 1, 1, jumping());
  vexmora_net::record_input_log_entry(log, 0, 2, {});
  ASSERT_TRUE(rb::save_replay(*e, log));
  const fs::path file = rb::replay_folder(*e) / "match-00000000000000ff.vexmorareplay";
  EXPECT_EQ(vexmora_editor::test_support::slurp(file), vexmora_net::input_log_to_ron(log));
  EXPECT_EQ(console_lines(*e, "\U0001F39E").back(),
            "\U0001F39E replay saved \u2014 " + file.string() +
                " (3 inputs over 2 ticks). Inputs and the seed are the match, so playing it back re-simulates "
                "rather than re-enacts.");
  EXPECT_FALSE(rb::save_replay(*e, vexmora_net::InputLog{}));
}

TEST(RollbackReplay, AnUnwritableFileOrFolderIsAWarningAndTheMatchStillEnds) {
  auto e = open_arena("unwritable");
  vexmora_net::InputLog log;
  log.seed = 1;
  vexmora_net::record_input_log_entry(log, 0, 1, {});
  const fs::path folder = rb::replay_folder(*e);
  // A folder where the file would go.
  fs::create_directories(folder / rb::replay_file_name(1));
  EXPECT_FALSE(rb::save_replay(*e, log));
  const auto warned = console_lines(*e, "replay not saved to ");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_TRUE(warned[0].starts_with("replay not saved to " + (folder / rb::replay_file_name(1)).string() + ": "))
      << warned[0];
  // A file where the folder would go.
  fs::remove_all(folder);
  vexmora_editor::test_support::write_file(folder, "in the way");
  EXPECT_FALSE(rb::save_replay(*e, log));
  EXPECT_EQ(console_lines(*e, "replay not saved: ").size(), 1u);
}

// The warning gives the reason the write failed, not one fixed text.
TEST(RollbackReplay, AnUnwritableFilesWarningSaysWhy) {
  auto e = open_arena("unwritable-why");
  vexmora_net::InputLog log;
  log.seed = 2;
  vexmora_net::record_input_log_entry(log, 0, 1, {});
  const fs::path file = rb::replay_folder(*e) / rb::replay_file_name(2);
  fs::create_directories(file);
  EXPECT_FALSE(rb::save_replay(*e, log));
  EXPECT_EQ(console_lines(*e, "replay not saved to "),
            std::vector<std::string>{"replay not saved to " + file.string() + ": " +
                                     vexmora_core::text::os_error_text(EISDIR)});
}

TEST(RollbackReplay, EndingAHostedMatchSavesItOnceAndLeavesNothingBehind) {
  auto e = open_arena("ending");
  vexmora_net::NetSession& s = host_with_clients(*e, {});
  rb::start_referee(*e);
  tick(*e, 12);
  const std::uint64_t seed = s.rollback_seed;
  rb::end_rollback_match(*e);
  EXPECT_FALSE(e->rollback.session);
  EXPECT_FALSE(e->rollback.referee);
  EXPECT_FALSE(s.input_log);
  EXPECT_TRUE(s.rollback_filter.empty());
  EXPECT_TRUE(fs::exists(rb::replay_folder(*e) / rb::replay_file_name(seed)));
  const std::size_t lines = console_lines(*e).size();
  EXPECT_EQ(console_lines(*e, "\U0001F39E replay saved").size(), 1u);
  rb::end_rollback_match(*e);
  EXPECT_EQ(console_lines(*e).size(), lines);
}

// A join during a match leaves it running, referee and replay log with it:
// the newcomer watches, and the next match (a scene load) has it in.
TEST(RollbackReplay, AJoinDuringAMatchLeavesItRunningAndTheNextMatchHasTheNewcomer) {
  auto e = open_arena("rejoin");
  vexmora_net::NetSession& s = host_with_clients(*e, {});
  rb::start_referee(*e);
  tick(*e, 12);
  ASSERT_TRUE(e->rollback.referee);
  const std::uint64_t first_seed = s.rollback_seed;
  const std::uint64_t at = e->rollback.session->input_store.current_tick;
  // The session has admitted peer 1 during the match.
  s.peers = {1};
  s.events.push_back({vexmora_net::SessionEvent::PlayerJoined{1}});
  testing::internal::CaptureStderr();
  net::update_hosted_session(*e, 13);
  testing::internal::GetCapturedStderr();
  tick(*e, 3);
  EXPECT_TRUE(console_lines(*e, "\U0001F39E replay saved").empty());
  EXPECT_TRUE(e->rollback.referee);
  ASSERT_TRUE(e->rollback.session);
  EXPECT_EQ(e->rollback.session->peers, (std::vector<std::uint64_t>{0}));
  EXPECT_GT(e->rollback.session->input_store.current_tick, at);
  EXPECT_TRUE(s.input_log);
  EXPECT_EQ(s.rollback_seed, first_seed);
  EXPECT_TRUE(e->frame.scene_requests.empty());
  EXPECT_EQ(console_lines(*e, "\u2694 peer 1 joined during the match \u2014 it watches until this match ends and "
                              "plays in the next one")
                .size(),
            1u);

  e->frame.scene_requests.push_back(vexmora_script::LoadScene{
      e->project.scene_ref.empty() ? "scenes/" + e->project.scene_name + ".ron" : e->project.scene_ref});
  testing::internal::CaptureStderr();
  vexmora_editor::play::apply_scene_requests(*e);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(console_lines(*e, "\U0001F39E replay saved").size(), 1u);
  EXPECT_TRUE(fs::exists(rb::replay_folder(*e) / rb::replay_file_name(first_seed)));
  ASSERT_TRUE(e->rollback.session);
  EXPECT_EQ(e->rollback.session->peers, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(e->rollback.session->input_store.current_tick, 0u);
  EXPECT_TRUE(e->rollback.referee);
  ASSERT_TRUE(s.input_log);
  EXPECT_EQ(s.input_log->peers, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_NE(s.rollback_seed, first_seed);
}

// Fighters whose match state is made in `start`, as a game that builds its
// round there does; the leaky one also counts in a local no snapshot holds.
constexpr const char* kStartedFighter = R"(
S = nil
function start(node) S = { tick = 0 } end
function snapshot() return S end
function restore(s) S = s end
function fixedUpdate(node, dt)
  S.tick = S.tick + 1
  node.vx = 3 * math.sin(S.tick * 0.05)
end
)";
constexpr const char* kLeakyStartedFighter = R"(
S = nil
local hidden = 0
function start(node) S = { tick = 0 } end
function snapshot() return S end
function restore(s) S = s end
function fixedUpdate(node, dt)
  S.tick = S.tick + 1
  hidden = hidden + 1
  node.vx = 0.1 * hidden
end
)";

// A match's fighters begin before its first tick is saved, so an audit due
// just then, as after a scene reloaded on a join, replays from what their
// `start` made: nothing is reported of the honest fighter, and the leaky
// one is caught from its first replayed tick on.
TEST(RollbackAudit, AMatchJustStartedOnAReloadIsNotReplayedFromBeforeItsScriptsStarted) {
  struct Case {
    const char* script;
    bool leaks;
  } cases[] = {{kStartedFighter, false}, {kLeakyStartedFighter, true}};
  const char* was = std::getenv("VEXMORA_ROLLBACK_AUDIT");
  const std::string previous = was ? was : "";
  ::setenv("VEXMORA_ROLLBACK_AUDIT", "1", 1);
  for (const Case& c : cases) {
    auto e = open_arena(c.leaks ? "audit_leak" : "audit_reload", true, "main", c.script);
    host_with_clients(*e, {});
    rb::start_referee(*e);
    // The reload comes when the match's fifth tick is an audit tick.
    for (int i = 0; i < 12 || (e->frame.tick_counter + 5) % 30 != 0; ++i) frame(*e);
    e->frame.scene_requests.push_back(vexmora_script::LoadScene{"main"});
    for (int i = 0; i < 5; ++i) frame(*e);
    ASSERT_TRUE(e->rollback.session);
    ASSERT_EQ(e->rollback.session->input_store.current_tick, 5u);
    ASSERT_EQ(e->frame.tick_counter % 30, 0u);
    const auto early = console_lines(*e, "\u2696 replay divergence");
    EXPECT_EQ(!early.empty(), c.leaks);
    for (int i = 0; i < 30; ++i) frame(*e);
    for (const std::string& line : console_lines(*e))
      EXPECT_EQ(line.find("attempt to index nil"), std::string::npos) << line;
    const auto found = console_lines(*e, "\u2696 replay divergence");
    EXPECT_EQ(!found.empty(), c.leaks);
    for (const std::string& line : found)
      EXPECT_TRUE(line.starts_with("\u2696 replay divergence at tick 2")) << line;
  }
  if (was)
    ::setenv("VEXMORA_ROLLBACK_AUDIT", previous.c_str(), 1);
  else
    ::unsetenv("VEXMORA_ROLLBACK_AUDIT");
}

// With no input delay the first tick has no agreed inputs, so a peer's late
// input can send a correction back to it. The state restored there must be
// one the fighters can be played from: what their `start` made, since
// `start` does not run again.
TEST(RollbackDriver, ACorrectionBackToTheFirstTickKeepsWhatTheFightersStartMade) {
  auto e = open_arena("first_tick", true, "main", kStartedFighter);
  vexmora_net::NetSession& s = host_with_clients(*e, {1});
  e->net.pending_input_delay = 0;
  rb::start_referee(*e);
  // The scene loaded again: the fighters' scripts are new, not yet begun.
  e->frame.scene_requests.push_back(vexmora_script::LoadScene{"main"});
  for (int i = 0; i < 60 && !(e->rollback.session && e->rollback.session->input_store.current_tick == 4); ++i)
    frame(*e);
  ASSERT_TRUE(e->rollback.session);
  ASSERT_EQ(e->rollback.session->input_store.input_delay, 0u);
  ASSERT_EQ(e->rollback.session->input_store.current_tick, 4u);
  std::optional<std::uint64_t> seen;
  e->rollback.before_advance = [&](rb::RollbackSession& session) {
    if (!seen) seen = session.pending_correction;
  };
  // Peer 1 was predicted idle at tick 1; it jumped.
  s.record_peer_input(1, {1, jumping()});
  for (std::uint64_t t = 2; t <= 12; ++t) s.record_peer_input(1, {t, {}});
  for (int i = 0; i < 8; ++i) frame(*e);
  EXPECT_EQ(seen, std::optional<std::uint64_t>(1));
  EXPECT_GE(e->rollback.session->resimulated_ticks, 4u);
  for (const std::string& line : console_lines(*e))
    EXPECT_EQ(line.find("attempt to index nil"), std::string::npos) << line;
  // The fighters count on from what `start` made: one per simulated tick.
  const auto& ring = e->rollback.session->state_ring;
  ASSERT_FALSE(ring.empty());
  const auto& snapshot = ring.back().snapshots.at(0);
  ASSERT_EQ(snapshot.state.size(), 1u);
  const std::string text = vexmora_core::save::save_value_text(snapshot.state[0].second);
  EXPECT_NE(text.find(std::to_string(ring.back().tick - 1)), std::string::npos) << text;
}

// The replays folder keeps the newest ones; other files stay.
TEST(RollbackReplay, TheReplaysFolderKeepsTheNewestOnes) {
  auto e = open_arena("kept");
  const fs::path folder = rb::replay_folder(*e);
  vexmora_editor::test_support::write_file(folder / "notes.txt", "mine");
  vexmora_net::InputLog log;
  vexmora_net::record_input_log_entry(log, 0, 1, {});
  const std::size_t saved = rb::kKeptReplays + 5;
  for (std::uint64_t seed = 1; seed <= saved; ++seed) {
    log.seed = seed;
    ASSERT_TRUE(rb::save_replay(*e, log));
    // Written a moment apart, so that their times order them.
    fs::last_write_time(folder / rb::replay_file_name(seed),
                        fs::file_time_type::clock::now() - std::chrono::seconds(saved - seed));
  }
  std::size_t replays = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".vexmorareplay") ++replays;
  EXPECT_EQ(replays, rb::kKeptReplays);
  EXPECT_FALSE(fs::exists(folder / rb::replay_file_name(5)));
  EXPECT_TRUE(fs::exists(folder / rb::replay_file_name(6)));
  EXPECT_TRUE(fs::exists(folder / rb::replay_file_name(saved)));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
}

TEST(RollbackDriver, NetStalledAnswersWithTheWarningAndALeaveLetsTheMatchGoOn) {
  auto e = open_arena("leave");
  vexmora_net::NetSession& s = host_with_clients(*e, {1});
  rb::start_referee(*e);
  for (std::uint64_t t = 1; t <= 20; ++t) s.record_peer_input(1, {t, {}});
  const auto stalled = [&] { return e->script.rollback_view->borrow()->stalled; };
  // Peer 1 sends nothing past tick 20: the match stalls at 28, and scripts
  // hear of it when the console does, a second later.
  int ticks = 0;
  while (console_lines(*e, "\u2694 rollback STALLED").empty() && ticks < 200) {
    EXPECT_FALSE(stalled()) << ticks;
    tick(*e);
    ++ticks;
  }
  ASSERT_FALSE(console_lines(*e, "\u2694 rollback STALLED").empty());
  EXPECT_TRUE(stalled());
  EXPECT_EQ(e->rollback.session->input_store.current_tick, 28u);
  tick(*e, 30);
  EXPECT_TRUE(stalled());

  // Peer 1 leaves. The match is not started again: it goes on from tick 28
  // with the neutral input in peer 1's slot, and the referee with it.
  const std::size_t started = console_lines(*e, "\u2694 rollback match started").size();
  s.drop_peer(1, std::nullopt);
  tick(*e, 3);
  EXPECT_FALSE(stalled());
  ASSERT_TRUE(e->rollback.session);
  EXPECT_GT(e->rollback.session->input_store.current_tick, 28u);
  EXPECT_EQ(e->rollback.session->peers, (std::vector<std::uint64_t>{0, 1}));
  tick(*e, 60);
  EXPECT_GE(e->rollback.session->input_store.confirmed_tick, 60u);
  EXPECT_EQ(console_lines(*e, "\u2694 rollback match started").size(), started);
  EXPECT_TRUE(e->rollback.referee);
  EXPECT_TRUE(console_lines(*e, "\U0001F39E replay saved").empty());
  EXPECT_GE(e->rollback.referee->tick, 50u);
}

TEST(RollbackDriver, ItsOwnRelayedInputIsIgnoredAndTheEarliestContradictionIsPending) {
  auto e = open_arena("driver");
  vexmora_net::NetSession& s = host_with_clients(*e, {1});
  rb::start_referee(*e);
  for (std::uint64_t t = 1; t <= 50; ++t) s.record_peer_input(1, {t, {}});
  tick(*e, 58);
  ASSERT_EQ(e->rollback.session->input_store.current_tick, 58u);
  std::optional<std::uint64_t> seen;
  e->rollback.before_advance = [&](rb::RollbackSession& session) { seen = session.pending_correction; };
  // Peer 0's own input for a simulated tick, coming back.
  s.pending_inputs.push_back({0, 10, jumping()});
  tick(*e);
  EXPECT_EQ(seen, std::nullopt);
  s.record_peer_input(1, {57, jumping()});
  s.record_peer_input(1, {52, jumping()});
  tick(*e);
  EXPECT_EQ(seen, std::optional<std::uint64_t>(52));
}

// Time sync on the host, against a client whose clock stands `behind` ticks
// behind the host's (negative: ahead) and which keeps its pace: each host
// tick the client plays one tick, sends its input for the tick its delay
// puts it at and reports how early the host's inputs reach it. The host
// waits out its lead once, a tick at a time, and not again once level; it
// never waits for a client that runs ahead, nor for one that reports
// nothing.
TEST(RollbackDriver, TheHostWaitsOutItsLeadOnAClientOnceAndOnlyWhenTheClientSaysSoToo) {
  struct Case {
    const char* what;
    int behind;
    bool reports;
    std::uint64_t waited;
  };
  for (const Case c : {Case{"three behind", 3, true, 3}, Case{"one behind", 1, true, 1}, Case{"level", 0, true, 0},
                       Case{"two ahead", -2, true, 0}, Case{"three behind, silent", 3, false, 0}}) {
    SCOPED_TRACE(c.what);
    auto e = open_arena("level");
    vexmora_net::NetSession& s = host_with_clients(*e, {1});
    rb::start_referee(*e);
    ASSERT_TRUE(e->rollback.session);
    const std::uint64_t delay = e->rollback.session->input_store.input_delay;
    const auto d = static_cast<std::int64_t>(delay);
    std::int64_t client = -c.behind;  // the client's last simulated tick
    for (std::int64_t t = 1; t <= client + d; ++t) s.record_peer_input(1, {static_cast<std::uint64_t>(t), {}});
    std::vector<std::uint64_t> sent_at;  // the host tick each wait was taken at
    for (int i = 0; i < 400; ++i, ++client) {
      if (client + d >= 1) s.record_peer_input(1, {static_cast<std::uint64_t>(client + d), {}});
      const std::uint64_t host_tick = e->rollback.session->input_store.current_tick;
      if (c.reports)
        s.reported_leads[1] =
            static_cast<std::int32_t>(static_cast<std::int64_t>(host_tick + delay) - (client + 1));
      const std::uint64_t before = e->rollback.session->time_sync.waited;
      tick(*e);
      if (e->rollback.session->time_sync.waited != before) sent_at.push_back(e->frame.tick_counter);
      EXPECT_FALSE(e->rollback.session->stalled) << i;
    }
    EXPECT_EQ(sent_at.size(), c.waited);
    // One wait, its ticks a tick apart, and then none for the rest.
    for (std::size_t k = 1; k < sent_at.size(); ++k) EXPECT_EQ(sent_at[k] - sent_at[k - 1], 2u);
    const auto gap = static_cast<std::int64_t>(e->rollback.session->input_store.current_tick) - client;
    if (c.reports && c.behind > 0) {
      EXPECT_EQ(gap, 0);
    }
    // What it measured of the client's inputs goes back to it.
    ASSERT_TRUE(s.input_lead.contains(1));
    EXPECT_NEAR(s.input_lead.at(1), static_cast<float>(static_cast<std::int64_t>(delay) - 1 - gap), 0.5f);
  }
}

TEST(RollbackDriver, TheChecksumGoesOutAtEach30thConfirmedTickOnce) {
  auto e = open_arena("hashes");
  vexmora_net::NetSession& s = host_with_clients(*e, {1});
  rb::start_referee(*e);
  e->rollback.referee.reset();  // the peers alone judge here
  // Peer 1's inputs up to `last`, and the match simulated past it.
  const auto confirm_to = [&](std::uint64_t last) {
    for (std::uint64_t t = 1; t <= last; ++t) s.record_peer_input(1, {t, {}});
    while (e->rollback.session->input_store.current_tick <= last) tick(*e);
    ASSERT_EQ(e->rollback.session->input_store.confirmed_tick, last);
  };
  confirm_to(29);
  EXPECT_TRUE(s.state_hashes.empty());
  confirm_to(30);
  ASSERT_TRUE(s.state_hashes.contains(30));
  EXPECT_EQ(s.state_hashes.at(30).size(), 1u);
  confirm_to(59);
  EXPECT_EQ(s.state_hashes.size(), 1u);
  confirm_to(60);
  EXPECT_TRUE(s.state_hashes.contains(60));
  EXPECT_EQ(e->rollback.session->last_hash_tick, 60u);
}

TEST(RollbackDriver, ADesyncIsLoggedAndFilesThisMachinesDetailsWhileThePeersAreAwaited) {
  auto e = open_arena("desync");
  vexmora_net::NetSession& s = host_with_clients(*e, {1});
  rb::start_referee(*e);
  tick(*e, 3);
  s.desync_ticks.push_back(2);
  tick(*e);
  EXPECT_EQ(console_lines(*e, "\u2694 DESYNC at tick 2 \u2014").size(), 1u);
  EXPECT_TRUE(e->rollback.session->desynced);
  // Only the host's own details are filed: the tick waits for the peer's.
  EXPECT_EQ(e->rollback.pending_desync_ticks, std::vector<std::uint64_t>{2});
  ASSERT_TRUE(s.state_details.contains(2));
  EXPECT_EQ(s.state_details.at(2).size(), 1u);
  // The peer's list names one value otherwise: both are printed once.
  std::vector<vexmora_net::NodeChecksum> other = s.state_details.at(2).front().second;
  ASSERT_FALSE(other.empty());
  other.front().checksum ^= 1;
  s.record_state_detail(1, 2, other);
  tick(*e);
  const auto differs = console_lines(*e, "\u2696 tick 2 \u2014 ");
  ASSERT_EQ(differs.size(), 1u);
  EXPECT_NE(differs[0].find(other.front().node + " differs (peer 0: "), std::string::npos) << differs[0];
  EXPECT_TRUE(e->rollback.pending_desync_ticks.empty());
}

TEST(RollbackDriver, TheStallAndDesyncDetailLinesNameEveryone) {
  EXPECT_EQ(rb::stall_report_text(true, 48, 40, {{0, 40}, {1, 38}}),
            "\u2694 rollback STALLED \u2014 this machine (host) has simulated to tick 48 but only tick 40 is "
            "confirmed, so it is waiting rather than guessing further. Frontiers: host at 40, peer 1 at 38. The "
            "peer whose frontier has stopped moving is the one not receiving.");
  EXPECT_NE(rb::stall_report_text(false, 48, 40, {}).find("(client)"), std::string::npos);
  EXPECT_NE(rb::stall_report_text(false, 48, 40, {}).find("Frontiers: no peer frontiers reported."),
            std::string::npos);

  std::vector<vexmora_net::StateDivergence> seven;
  for (int i = 0; i < 7; ++i) seven.push_back({"Red/v" + std::to_string(i), {{0, 0xab}, {1, 0xcd}}});
  const auto lines = rb::desync_detail_lines(60, seven);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "\u2696 tick 60 \u2014 Red/v0 differs (peer 0: 00000000000000ab, peer 1: 00000000000000cd)");
  EXPECT_TRUE(lines[5].starts_with("\u2696 tick 60 \u2014 Red/v5 differs")) << lines[5];
  EXPECT_EQ(lines[6], "\u2696 \u2026and 1 more value(s) at tick 60");
  EXPECT_EQ(rb::desync_detail_lines(60, {}).size(), 0u);

  // A referee's verdict names the first value in which its leaves and the
  // host's differ, or one that only one of them has.
  const std::vector<rb::StateLeaf> own = {{"Red/body", 1}, {"Red/round/score", 2}};
  EXPECT_EQ(rb::referee_detail_line(90, &own, &own), std::nullopt);
  const std::vector<rb::StateLeaf> scored = {{"Red/body", 1}, {"Red/round/score", 3}};
  EXPECT_EQ(rb::referee_detail_line(90, &scored, &own),
            "\u2696 tick 90 \u2014 Red/round/score differs (referee: 0000000000000003, peer 0: 0000000000000002)");
  const std::vector<rb::StateLeaf> bare = {{"Red/body", 1}};
  EXPECT_EQ(rb::referee_detail_line(90, &bare, &own),
            "\u2696 tick 90 \u2014 Red/round/score differs (peer 0: 0000000000000002, the referee has none)");
  EXPECT_EQ(rb::referee_detail_line(90, &own, &bare),
            "\u2696 tick 90 \u2014 Red/round/score differs (referee: 0000000000000002, peer 0 has none)");
  EXPECT_EQ(rb::referee_detail_line(90, nullptr, &own), std::nullopt);
}

TEST(RollbackMatchNet, TwoMachinesOverALossyLinkAgreeAndASilentClientStallsTheHost) {
  auto a = open_arena("host", true, "lobby");
  auto b = open_arena("client", true, "lobby");
  a->script.net_commands->borrow_mut()->push_back(vexmora_script::HostSession{});
  net::apply_net_commands(*a);
  ASSERT_TRUE(a->net.server_session && a->net.link_hub);
  EXPECT_FALSE(a->rollback.session);  // the lobby has no fighters
  a->net.sim_latency = 3;
  a->net.sim_loss = 0.2f;
  net::start_joining(*b, vexmora_net::local_hub_connect(a->net.link_hub), "local test");
  for (int i = 0; i < 300 && !(b->net.client_session && b->net.client_session->welcomed); ++i) {
    tick(*a);
    tick(*b);
  }
  ASSERT_TRUE(b->net.client_session && b->net.client_session->welcomed);
  // The host takes everyone to the fighters' scene, where the match starts.
  a->frame.scene_requests.push_back(vexmora_script::LoadScene{"main"});
  testing::internal::CaptureStderr();
  vexmora_editor::play::apply_scene_requests(*a);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a->rollback.session && a->rollback.referee) << testing::PrintToString(console_lines(*a));
  for (int i = 0; i < 600; ++i) {
    frame(*a);
    frame(*b);
  }
  ASSERT_TRUE(a->rollback.session && b->rollback.session);
  EXPECT_EQ(b->rollback.session->peers, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(b->rollback.session->input_store.local_peer, 1u);
  // Both machines hashed well into the match and the referee judged them.
  EXPECT_GE(a->rollback.session->last_hash_tick, 300u);
  EXPECT_GE(b->rollback.session->last_hash_tick, 300u);
  ASSERT_TRUE(a->rollback.referee);
  EXPECT_GE(a->rollback.referee->tick, 300u);
  EXPECT_GE(a->rollback.last_referee_hash_tick, 300u);
  for (const Editor* e : {a.get(), b.get()}) {
    for (const std::string& line : console_lines(*e)) {
      EXPECT_EQ(line.find("DESYNC"), std::string::npos) << line;
      EXPECT_EQ(line.find("REFEREE"), std::string::npos) << line;
      EXPECT_EQ(line.find("STALLED"), std::string::npos) << line;
    }
  }
  // The client goes silent: within two seconds the host names the stall.
  for (int i = 0; i < 120; ++i) frame(*a);
  const auto stalled = console_lines(*a, "\u2694 rollback STALLED \u2014 this machine (host)");
  ASSERT_FALSE(stalled.empty());
  EXPECT_NE(stalled[0].find("Frontiers: host at "), std::string::npos) << stalled[0];
  EXPECT_NE(stalled[0].find(", peer 1 at "), std::string::npos) << stalled[0];
}


// The client's link, which hands the host's match start over one poll after
// the rest of what arrived with it: the scene it belongs to loads first.
struct LateStartTransport final : vexmora_net::Transport {
  explicit LateStartTransport(std::unique_ptr<vexmora_net::Transport> link) : inner(std::move(link)) {}
  void send(vexmora_net::PeerId to, vexmora_net::DeliveryMode mode, std::span<const std::uint8_t> bytes) override {
    inner->send(to, mode, bytes);
  }
  std::vector<vexmora_net::TransportEvent> poll_events() override {
    std::vector<vexmora_net::TransportEvent> out = std::exchange(held, {});
    for (vexmora_net::TransportEvent& event : inner->poll_events()) {
      const auto* message = std::get_if<vexmora_net::TransportEvent::Message>(&event.kind);
      const auto decoded = message ? vexmora_net::decode_wire_message(message->bytes)
                                   : std::expected<vexmora_net::WireMessage, vexmora_net::WireError>{};
      if (message && decoded && std::holds_alternative<vexmora_net::wire::RollbackStart>(decoded->kind)) {
        held.push_back(std::move(event));
        ++starts_held;
      } else {
        out.push_back(std::move(event));
      }
    }
    return out;
  }
  vexmora_net::LinkStats rtt(vexmora_net::PeerId peer) override { return inner->rtt(peer); }
  std::unique_ptr<vexmora_net::Transport> inner;
  std::vector<vexmora_net::TransportEvent> held;
  int starts_held = 0;
};

TEST(RollbackMatchNet, AMatchStartArrivingAfterItsSceneFindsTheClientsFightersUntouched) {
  auto a = open_arena("late_host", true, "lobby");
  auto b = open_arena("late_client", true, "lobby");
  a->script.net_commands->borrow_mut()->push_back(vexmora_script::HostSession{});
  net::apply_net_commands(*a);
  ASSERT_TRUE(a->net.server_session && a->net.link_hub);
  net::start_joining(*b, vexmora_net::local_hub_connect(a->net.link_hub), "local test");
  for (int i = 0; i < 300 && !(b->net.client_session && b->net.client_session->welcomed); ++i) {
    tick(*a);
    tick(*b);
  }
  ASSERT_TRUE(b->net.client_session && b->net.client_session->welcomed);
  auto late = std::make_unique<LateStartTransport>(std::move(b->net.client_session->transport));
  LateStartTransport& link = *late;
  b->net.client_session->transport = std::move(late);
  a->frame.scene_requests.push_back(vexmora_script::LoadScene{"main"});
  testing::internal::CaptureStderr();
  vexmora_editor::play::apply_scene_requests(*a);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a->rollback.session);
  // The client loads the fighters' scene and plays a frame, its scripts
  // started, before it learns that the match has begun.
  for (int i = 0; i < 240; ++i) {
    frame(*a);
    frame(*b);
  }
  EXPECT_GE(link.starts_held, 1);
  ASSERT_TRUE(a->rollback.session && b->rollback.session);
  EXPECT_GE(a->rollback.session->last_hash_tick, 180u);
  EXPECT_GE(b->rollback.session->last_hash_tick, 180u);
  for (const Editor* e : {a.get(), b.get()})
    for (const std::string& line : console_lines(*e)) {
      EXPECT_EQ(line.find("DESYNC"), std::string::npos) << line << "\n"
                                                       << testing::PrintToString(console_lines(*e, "\u2696 tick"));
      EXPECT_EQ(line.find("REFEREE"), std::string::npos) << line;
    }
}

}  // namespace rollback_match_test
