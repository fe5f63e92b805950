// The shell's network side on two application records joined by the
// in-process link, with the clocks and the service's answers put in by the
// tests: hosting and joining, the status scripts read, the refusals of the
// script commands, join tokens, signing keys and accepted addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "net/client_update.hpp"
#include "net/commands.hpp"
#include "net/host.hpp"
#include "net/join.hpp"
#include "net/net.hpp"
#include "net/status.hpp"
#include "net/tokens.hpp"
#include "play/scene_switch.hpp"
#include "play/spawn.hpp"
#include "project/asset_refs.hpp"
#include "project/open_project.hpp"
#include "support/play_fixture.hpp"
#include "support/temp_files.hpp"
#include "vexmora_account/service.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_net/wire.hpp"
#include "vexmora_scene/project_config.hpp"

namespace net_session_test {
namespace fs = std::filesystem;
namespace net = vexmora_editor::net;
using vexmora_editor::app::Editor;
namespace vs = vexmora_script;

// Two scripts that handle the same call: each gets its own copy of the
// arguments, and the data handler its bytes.
constexpr const char* kListener = R"(
onRpc = { hit = function(args, from) args.n = args.n + 1; log("rpc " .. args.n .. " from " .. from) end }
onData = { blob = function(bytes, from) log("data " .. #bytes .. " from " .. from) end }
)";
// The listener raises args.n from 7 to 8 before it logs. This handler never changes it, so "second
// 7" shows a separate table; a shared one would read "second 8".
constexpr const char* kSecond = R"(
onRpc = { hit = function(args, from) log("second " .. args.n) end }
)";

// A project of one replicated cube, opened and in Play, in folder `name`;
// the cube runs two scripts that log the calls and data they get.
std::unique_ptr<Editor> open_mover(const std::string& name = "proj", const std::string& title = "Movers") {
  // `name` is only the last folder of the path. It still matters where the title is blank, because
  // the cloud test then finds the folder name in the registration link.
  const fs::path root = vexmora_editor::test_support::fresh_test_dir("net_") / name;
  using vexmora_editor::test_support::write_file;
  // The title is pasted into the RON text as it is, so it must not contain a quote or a backslash.
  write_file(root / "project.ron", "(title: Some(\"" + title + "\"), entry_scene: Some(\"scenes/main.ron\"))");
  write_file(root / "input.ron", "InputMap(actions: [(name: \"Jump\")])");
  // The cube starts at x = -1.0, and the follow test's bounds count from there. The `kind` strings
  // are the script file names below without ".lua", so each pair has to be renamed together.
  write_file(root / "scenes/main.ron",
             "SceneDoc(name: \"Main\", nodes: [(name: \"Mover\", transform: (translation: (-1.0, 0.5, 0.0)), "
             "matter: Primitive(shape: Cube, color: (0.9, 0.1, 0.1)), net: Some(()), "
             "scripts: [(kind: \"listener\"), (kind: \"second\")])])");
  write_file(root / "scripts/listener.lua", kListener);
  write_file(root / "scripts/second.lua", kSecond);
  return vexmora_editor::test_support::open_in_play(root, "movers");
}

// Only the text is kept. Level and repeat count are dropped, so a test that cares about either has
// to walk the console entries itself.
std::vector<std::string> lines(const Editor& e) {
  std::vector<std::string> out;
  for (const auto& entry : e.app.console.entries()) out.push_back(entry.text);
  return out;
}

// Matches a whole entry, not a part of it, so expected strings must carry the full wording and
// punctuation.
bool logged(const Editor& e, const std::string& text) {
  for (const auto& line : lines(e))
    if (line == text) return true;
  return false;
}

// Queues the command where scripts put theirs and applies it at once, with no network tick. Local
// effects such as a warning or a new session can be checked on return; whatever has to reach the
// other side still needs update_network on both editors.
void command(Editor& e, vs::NetCommand c) {
  e.script.net_commands->borrow_mut()->push_back(std::move(c));
  net::apply_net_commands(e);
}

// Takes the first entry of the dense Transform storage, so it relies on the cube being there and
// on the storage not being empty. Look it up again after a join: the joiner has switched to the
// host's scene by then, and an entity taken earlier may be stale.
vexmora_core::ecs::Entity mover(Editor& e) {
  return e.world.entities.column<vexmora_core::ecs::Transform>()->dense().front().entity;
}

// A link that keeps what the session sends.
struct RecordingTransport final : vexmora_net::Transport {
  // Borrowed, not owned. The session takes the transport itself, and the test goes on reading the
  // sent messages through its own vector.
  std::vector<std::vector<std::uint8_t>>* sent;
  explicit RecordingTransport(std::vector<std::vector<std::uint8_t>>* out) : sent(out) {}
  void send(vexmora_net::PeerId, vexmora_net::DeliveryMode, std::span<const std::uint8_t> bytes) override {
    // The span only views the caller's buffer, so the bytes are copied to be read after the call.
    sent->emplace_back(bytes.begin(), bytes.end());
  }
  // The session never hears from a server here, so nothing but the step under test can move it
  // along.
  std::vector<vexmora_net::TransportEvent> poll_events() override { return {}; }
};

TEST(NetHash, InputMapNamesHashWithFnv1a) {
  // With no names nothing is mixed in, and the result is the standard 64-bit FNV-1a starting
  // value.
  EXPECT_EQ(net::input_map_hash({}), 0xCBF29CE484222325ull);
  vexmora_input::InputMap jump;
  jump.actions.push_back({"Jump", {}});
  // A literal is compared rather than a second call, so a change in which bytes are hashed, or in
  // their order, fails here even though the function would still agree with itself.
  EXPECT_EQ(net::input_map_hash(jump), 0x26d186080b2b0ad8ull);
  // Only names count, and the kind tag keeps an action apart from an axis.
  vexmora_input::InputMap axis;
  // The axis has the same name as the action, so only the kind can make the two hashes differ.
  axis.axes1.push_back({});
  axis.axes1.back().name = "Jump";
  EXPECT_NE(net::input_map_hash(axis), net::input_map_hash(jump));
}

TEST(NetClient, ConnectLeadIsRoundTripTicksPlusThree) {
  for (const auto& [rtt, lead] : std::vector<std::pair<float, std::int64_t>>{
           {0.0f, 3}, {17.0f, 5}, {16.6f, 4}, {std::nanf(""), 3}, {-5.0f, 3}})
    EXPECT_EQ(net::connect_lead(rtt), lead) << rtt;
}

TEST(NetSession, AJoinerFollowsTheHostAndLeavingOrAKickEndsIt) {
  auto a = open_mover("a");
  auto b = open_mover("b");
  // The status is filled in by the network step, so one step runs before the offline values are
  // read.
  net::update_network(*a, 1);
  EXPECT_EQ(a->script.net_status->borrow()->join_state, "offline");
  EXPECT_EQ(a->script.net_status->borrow()->role, 0);

  command(*a, vs::HostSession{});
  ASSERT_TRUE(a->net.server_session && a->net.link_hub);
  // Hosting has to come first, because the joiner connects through the hub that the host's session
  // opened.
  net::start_joining(*b, vexmora_net::local_hub_connect(a->net.link_hub), "local test");
  ASSERT_TRUE(b->net.client_session);
  EXPECT_TRUE(logged(*b, "\U0001F310 joining local test \u2014 your avatar binds when the server welcomes us"));

  const auto cube_a = mover(*a);
  // The cube moves before the host's step, so that tick carries the new pose, and the host steps
  // before the joiner. The 88 passes add 4.4 to the start of -1.0, which leaves the host's cube at
  // about x = 3.4.
  for (std::uint64_t tick = 2; tick < 90; ++tick) {
    a->world.entities.get_mut<vexmora_core::ecs::Transform>(cube_a.index)->position[0] += 0.05;
    net::update_network(*a, tick);
    net::update_network(*b, tick);
  }
  const vs::NetStatus host = *a->script.net_status->borrow();
  // The role reads 0 with no session, 1 on the host and 2 on a joiner.
  EXPECT_EQ(host.role, 1);
  EXPECT_EQ(host.join_state, "joined");
  EXPECT_EQ(host.peers, std::vector<std::uint64_t>{1});
  const vs::NetStatus client = *b->script.net_status->borrow();
  EXPECT_EQ(client.role, 2);
  EXPECT_EQ(client.join_state, "joined");
  EXPECT_EQ(client.my_peer, std::optional<std::uint64_t>(1));
  // The joiner switched to the host's scene and shows the cube where the
  // host had it a few ticks ago.
  const double host_x = a->world.entities.get<vexmora_core::ecs::Transform>(cube_a.index)->position[0];
  const double seen_x = b->world.entities.get<vexmora_core::ecs::Transform>(mover(*b).index)->position[0];
  // The joiner shows the past, so it may trail the host but never lead it. With the host near 3.4
  // and 0.05 per tick, a bound of 1.5 allows a delay of up to about 38 ticks and still proves that
  // the cube moved from -1.0.
  EXPECT_GT(seen_x, 1.5);
  EXPECT_LE(seen_x, host_x);

  // A joiner leaves scene changes to the host.
  b->frame.scene_requests.push_back(vs::LoadScene{"scenes/main.ron"});
  vexmora_editor::play::apply_scene_requests(*b);
  EXPECT_TRUE(logged(*b, "scene.load(\"scenes/main.ron\"): only the server switches scenes in a session \u2014 send "
                         "it an RPC (net.send) and let ITS script call scene.load"));

  // A call and data from the joiner reach every handler on the host.
  vexmora_core::save::SaveValue args = vexmora_core::save::SaveValue::table(
      {{vexmora_core::save::SaveValue::str("n"), vexmora_core::save::SaveValue::num(7)}});
  command(*b, vs::CallRpc{"hit", args, 5, false});
  // The length is given because the data holds a zero byte. Built from the plain literal, the
  // string would end after "a" and the host would log "data 1" instead of "data 3".
  command(*b, vs::SendData{"blob", std::string("a\0c", 3), std::nullopt});
  a->app.console.clear();
  // Keeps what is printed to stderr in this stretch out of the test output; the captured text is
  // thrown away. GoogleTest permits one stderr capture at a time, so each start needs its matching
  // GetCapturedStderr.
  testing::internal::CaptureStderr();
  // The joiner steps first this time because the messages travel from it to the host. The tick
  // numbers carry on from the loop above instead of starting over.
  for (std::uint64_t tick = 90; tick < 94; ++tick) {
    net::update_network(*b, tick);
    net::update_network(*a, tick);
  }
  // Runs before the checks below, which look for the scripts' log lines in the console.
  vexmora_editor::project::log_asset_messages(a->app.console, a->script);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(logged(*a, "rpc 8 from 1"));
  EXPECT_TRUE(logged(*a, "second 7"));
  EXPECT_TRUE(logged(*a, "data 3 from 1"));

  command(*a, vs::KickPeer{1, "too slow"});
  for (std::uint64_t tick = 94; tick < 99; ++tick) {
    net::update_network(*a, tick);
    net::update_network(*b, tick);
  }
  EXPECT_TRUE(logged(*b, "\U0001F310 removed from the session by the server: too slow")) << lines(*b).size();
  EXPECT_TRUE(a->script.net_status->borrow()->peers.empty());
  // The kick ended the joiner's session as a leave does.
  EXPECT_TRUE(logged(*b, "\U0001F310 session ended (too slow)"));
  // The session object itself is gone, not merely marked as closed, and the status falls back to
  // the same values as before the join.
  EXPECT_FALSE(b->net.client_session);
  EXPECT_EQ(b->script.net_status->borrow()->role, 0);
  EXPECT_EQ(b->script.net_status->borrow()->join_state, "offline");
}

// A joiner's destroy of a node the server replicates is refused, with the
// node and its place left as they were; the host's destroy reaches the joiner.
TEST(NetSession, OnlyTheHostDestroysAReplicatedNode) {
  auto a = open_mover("a");
  auto b = open_mover("b");
  command(*a, vs::HostSession{});
  net::start_joining(*b, vexmora_net::local_hub_connect(a->net.link_hub), "local test");
  // Declared outside the loop so that the second round of steps continues the same count.
  std::uint64_t tick = 1;
  for (; tick < 60; ++tick) {
    net::update_network(*a, tick);
    net::update_network(*b, tick);
  }
  ASSERT_EQ(b->script.net_status->borrow()->join_state, "joined");
  // Taken only after the join has settled, so it is the cube of the host's scene and has a net id.
  // That id is what makes the node the server's, so it is asserted before the destroy is tried.
  const auto seen = mover(*b);
  ASSERT_TRUE(b->net.client_session->entity_net_ids.contains(seen));
  b->app.console.clear();
  vexmora_editor::play::destroy_node(*b, std::vector<std::uint32_t>{seen.index});
  EXPECT_TRUE(b->world.entities.is_alive(seen));
  // The whole console is compared, so the refusal must be a single line with nothing else logged
  // beside it.
  EXPECT_EQ(lines(*b), std::vector<std::string>{"destroy: that node is server-authoritative \u2014 only the server "
                                                "can destroy it"});

  const auto cube = mover(*a);
  vexmora_editor::play::destroy_node(*a, std::vector<std::uint32_t>{cube.index});
  EXPECT_FALSE(a->world.entities.is_alive(cube));
  // The net id is dropped together with the node, before any further network step. The joiner
  // learns of it only in the ten ticks that follow.
  EXPECT_FALSE(a->net.server_session->entity_net_ids.contains(cube));
  for (const std::uint64_t end = tick + 10; tick < end; ++tick) {
    net::update_network(*a, tick);
    net::update_network(*b, tick);
  }
  EXPECT_FALSE(b->world.entities.is_alive(seen));
  EXPECT_TRUE(b->net.client_session->entity_net_ids.empty());
}

// The host's rewind history reuses its oldest tick once full: every kept
// tick still holds that tick's pose, and a node that died is left out of the
// ticks after it while the earlier ones keep it.
TEST(NetHost, TheRewindHistoryKeepsEachTicksPosesAndDropsADeadNode) {
  auto e = open_mover();
  command(*e, vs::HostSession{});
  const auto cube = mover(*e);
  std::map<std::uint64_t, vexmora_core::math::DVec3> seen;
  // Five ticks more than the history holds, so ticks 1 to 5 have been overwritten and 6 onwards
  // are left. The position is noted for each tick under the same number the history uses.
  for (std::uint64_t tick = 1; tick <= vexmora_net::kSnapshotHistory + 5; ++tick) {
    e->world.entities.get_mut<vexmora_core::ecs::Transform>(cube.index)->position[0] += 0.25;
    net::update_network(*e, tick);
    seen[tick] = e->world.entities.get<vexmora_core::ecs::Transform>(cube.index)->position;
  }
  ASSERT_TRUE(e->net.server_session);
  const std::uint64_t net_id = e->net.server_session->entity_net_ids.at(cube);
  // Checks a full history ordered from oldest to newest, in which the last `newest_empty` ticks
  // hold no record and each earlier one holds exactly the cube. `seen.at` throws for a tick that
  // was never noted.
  const auto check_kept = [&](std::size_t newest_empty) {
    const auto& history = e->net.rewind_history.ticks;
    // An ASSERT inside the lambda leaves only the lambda, not the test, but it does keep the loops
    // below from running on a history of the wrong size.
    ASSERT_EQ(history.size(), vexmora_net::kSnapshotHistory);
    for (std::size_t k = 0; k + newest_empty < history.size(); ++k) {
      const std::uint64_t tick = history[k].tick;
      const auto records = history[k].records();
      ASSERT_EQ(records.size(), 1u) << tick;
      EXPECT_EQ(records[0].net_id, net_id);
      EXPECT_EQ(records[0].position, seen.at(tick)) << tick;
    }
    for (std::size_t k = history.size() - newest_empty; k < history.size(); ++k)
      EXPECT_TRUE(history[k].records().empty()) << history[k].tick;
  };
  check_kept(0);
  // Removed straight from the world and not through destroy_node, so the recording step has to
  // notice by itself that the node is dead.
  e->world.entities.despawn(cube);
  for (std::uint64_t tick = vexmora_net::kSnapshotHistory + 6; tick <= vexmora_net::kSnapshotHistory + 7; ++tick)
    net::update_network(*e, tick);
  // Two ticks were recorded after the death, so the two newest are empty. They displaced ticks 6
  // and 7, and tick 8 is now the oldest that still holds the cube's pose.
  check_kept(2);
}

TEST(NetStatus, ARelayHostWithoutItsCodeIsReconnecting) {
  auto e = open_mover();
  command(*e, vs::HostSession{});
  net::update_network(*e, 1);
  EXPECT_EQ(e->script.net_status->borrow()->rtt_ms, 0.0f);
  // The address is set by hand on a session that has no lobby code. That pair alone makes the
  // status read "reconnecting"; no relay is contacted.
  e->net.relay_address = "127.0.0.1:9";
  net::update_network(*e, 2);
  const vs::NetStatus status = *e->script.net_status->borrow();
  EXPECT_EQ(status.join_state, "reconnecting");
  EXPECT_EQ(status.join_reason,
            std::optional<std::string>("the relay at 127.0.0.1:9 is unreachable \u2014 nobody can join until it is back"));
}

// A relay address without a port is joined on the relay's default port.
TEST(NetCommands, ARelayJoinWithoutAPortGoesToTheDefaultRelayPort) {
  auto e = open_mover();
  command(*e, vs::JoinSession{"relay://127.0.0.1/CODE", {}});
  EXPECT_TRUE(logged(*e, "\U0001F310 joining relay://127.0.0.1:7788/CODE \u2014 your avatar binds when the server "
                         "welcomes us"));
  // The session exists as soon as the command is applied, before any relay could have answered.
  EXPECT_TRUE(e->net.client_session);
  command(*e, vs::LeaveSession{});
}

TEST(NetCommands, RefusalsAreOneWarningEach) {
  auto e = open_mover();
  const std::vector<std::pair<vs::NetCommand, std::string>> cases = {
      {vs::JoinSession{"wss://h:7789/AB12", {}},
       "net.join(\"wss://h:7789/AB12\"): the desktop joins a relay over QUIC \u2014 relay://host:port/AB12"},
      {vs::JoinSession{"relay://h:1", {}}, "net.join(\"relay://h:1\"): expected relay://host:port/CODE"},
      // The scheme reads in any case and a trailing slash is not part of the code.
      {vs::JoinSession{"RELAY://h:1", {}}, "net.join(\"RELAY://h:1\"): expected relay://host:port/CODE"},
      {vs::JoinSession{"relay://h:1/", {}}, "net.join(\"relay://h:1/\"): expected relay://host:port/CODE"},
      {vs::JoinSession{"ws://h:1", {}}, "net.join(\"ws://h:1\"): expected ws://host:port/CODE"},
      {vs::KickPeer{7, "x"}, "net.kick(7): no such peer in this session"},
      {vs::SetInputDelay{9},
       "net.setInputDelay(9) clamped to 6 \u2014 the state ring only holds so many ticks, and a delay past it could "
       "not be rolled back to"},
  };
  for (const auto& [c, warning] : cases) {
    // Cleared before each case and not after it, so the lines of the last case, the input delay,
    // are still there for the check below the loop. 9 is cut to 6 ticks, which at 60 per second is
    // 100 ms.
    e->app.console.clear();
    command(*e, c);
    EXPECT_TRUE(logged(*e, warning)) << warning;
  }
  EXPECT_TRUE(logged(*e, "\u2694 input delay set to 6 tick(s) (100 ms) \u2014 takes effect at the next match, not this one"));
  EXPECT_EQ(e->net.pending_input_delay, std::optional<std::uint8_t>(6));

  command(*e, vs::HostSession{});
  vs::HostSession second;
  second.port = 1;
  second.interest = 40.0;
  command(*e, second);
  EXPECT_TRUE(logged(*e, "net.host{ port = 1 }: ignored, this peer is already HOSTING \u2014 something called net.host "
                         "first (a scene that opens straight into a lobby usually has). Call net.leave() to end it."));
  // The refused host still sets the running session's options.
  EXPECT_TRUE(logged(*e, "\U0001F310 interest management ON \u2014 40 m radius, 16 KB/s per client. Clients hear "
                         "about their neighbourhood only; flag global objects \"always relevant\" on their Networked "
                         "component."));
  // The command set only a radius, so this is the default budget: 16 KB is 16 * 1024 = 16384
  // bytes.
  EXPECT_EQ(e->net.server_session->interest_settings.budget, 16384u);
  EXPECT_TRUE(e->net.server_session->interest_settings.enabled);

  vs::HostSession identity;
  identity.require_identity = true;
  e->app.console.clear();
  command(*e, identity);
  EXPECT_TRUE(e->net.server_session->admission_policy.require_identity);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(lines(*e).back().rfind("\U0001F310 a join policy is in force without requireVerified", 0), 0u);
}

TEST(NetCommands, RequireVerifiedOnADirectHostNeedsItsAddress) {
  auto e = open_mover();
  vs::HostSession c;
  c.port = 0;
  c.require_verified = true;
  command(*e, c);
  ASSERT_TRUE(e->net.server_session);
  EXPECT_TRUE(logged(*e, "\U0001F310 requireVerified on a direct host needs address = \"host:port\" (the address "
                         "players join), or no join token can name this server and every player is refused."));
  // The session has to end first, since a second net.host is refused while this one runs. The
  // console is cleared as well, or the first round's warning would fail the last loop.
  net::end_session(*e, "test");
  e->app.console.clear();
  c.address = "quic://quic://127.0.0.1:4000";
  command(*e, c);
  EXPECT_EQ(e->net.direct_address, std::optional<std::string>("127.0.0.1:4000"));
  EXPECT_EQ(net::accepted_join_addresses(*e), std::vector<std::string>{"quic://127.0.0.1:4000"});
  for (const auto& line : lines(*e)) EXPECT_EQ(line.find("requireVerified on a direct host"), std::string::npos);
}

TEST(NetHost, CloudHostingNeedsAKeyAndAnOpenRegion) {
  // The title is blank, so the link is expected to name the game by its folder, "My Game".
  auto e = open_mover("My Game", " ");
  vs::HostSession c;
  c.relay = "cloud";
  command(*e, c);
  const std::string page = "https://" + std::string(vexmora_account::service_domain()) + "/cloud?game=My Game";
  ASSERT_FALSE(lines(*e).empty());
  EXPECT_NE(lines(*e).back().find("Register the game at " + page + ", then paste the key"), std::string::npos)
      << lines(*e).back();

  // With a key in place the command gets past the registration message, and the regions decide the
  // outcome.
  e->project.config().cloud = vexmora_scene::CloudProjectSettings{"", "key-1"};
  e->net.services.regions = [] {
    return std::vector<vexmora_account::Region>{{"eu", U'E', "Europe", "eu.relay:7788", std::nullopt, "down"},
                                                {"us", U'U', "US", "us.relay:7788", std::nullopt, "maintenance"}};
  };
  // Both regions are known but neither is open. An empty region name means the same as plain
  // "cloud", and the extra colon in "cloud::eu" is dropped, so the warning reads "cloud:eu".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"cloud", "net.host{ relay = \"cloud\" }: no Vexmora Cloud region is open yet. Host directly (`net.host{ port = "
                "7777 }`), run your own relay (vexmora-relay), or see the Vexmora Cloud pages."},
      {"cloud:", "net.host{ relay = \"cloud\" }: no Vexmora Cloud region is open yet. Host directly (`net.host{ port = "
                 "7777 }`), run your own relay (vexmora-relay), or see the Vexmora Cloud pages."},
      {"cloud::eu", "net.host{ relay = \"cloud:eu\" }: Europe is not open yet (it reads \"down\"). Pick another "
                    "region, or use `relay = \"cloud\"`."},
      {"cloud:mars", "net.host{ relay = \"cloud:mars\" }: no Vexmora Cloud region called \"mars\". This build knows: "
                     "eu, us. Plain `relay = \"cloud\"` picks one for you."},
  };
  for (const auto& [relay, warning] : cases) {
    c.relay = relay;
    command(*e, c);
    EXPECT_EQ(lines(*e).back(), warning) << relay;
  }
  EXPECT_FALSE(e->net.server_session);
}

TEST(NetJoin, ACloudCodeNamesItsRegionByItsFirstLetter) {
  auto e = open_mover();
  e->net.services.regions = [] {
    return std::vector<vexmora_account::Region>{{"eu", U'E', "Europe", "eu.relay:7788", std::nullopt, "up"}};
  };
  // The region's letter is a capital E and the code starts with a small one, so the match ignores
  // case.
  EXPECT_EQ(net::relay_for_cloud_code(*e, "eb12cd"), vexmora_core::Result<std::string>("eu.relay:7788"));
  EXPECT_EQ(net::relay_for_cloud_code(*e, "").error().message,
            "net.join(\"cloud://\u2026\"): that is not a lobby code \u2014 it is empty");
  EXPECT_EQ(net::relay_for_cloud_code(*e, "XB12CD").error().message,
            "net.join(\"cloud://XB12CD\"): no Vexmora Cloud region uses codes starting \"X\". Check the code \u2014 a "
            "managed code is six characters and the first one names the region.");
}

// A client session whose Hello waits for a join token.
struct TokenWait {
  std::unique_ptr<Editor> e = open_mover();
  std::vector<std::vector<std::uint8_t>> sent;
  vexmora_core::channel::Sender<vexmora_core::Result<std::string>> sender;
  net::NetClock::time_point start = net::NetClock::now();
  net::NetClock::time_point clock = start;
  TokenWait() {
    // The lambda holds `this`, so a TokenWait must stay where it was built. Moving `clock` is how
    // a test lets time pass without sleeping.
    e->net.services.now = [this] { return clock; };
    e->net.client_session = vexmora_net::new_session(std::make_unique<RecordingTransport>(&sent), true);
    e->net.client_session->hello_pending = true;
    auto [tx, rx] = vexmora_core::channel::make_channel<vexmora_core::Result<std::string>>();
    sender = std::move(tx);
    // The receiving end goes into the pending Hello while the test keeps the sender and plays the
    // service. The wait is measured from `start`.
    e->net.pending_hello =
        net::PendingHello{std::move(rx), vexmora_net::AccountClaim{"sub-1", "Ann", "free", std::nullopt}, start};
  }
  std::optional<vexmora_net::AccountClaim> hello_claim() {
    // EXPECT is used because ASSERT works only in functions that return void; the early return
    // below is what guards the read of the first message.
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return std::nullopt;
    auto message = vexmora_net::decode_wire_message(sent.front());
    EXPECT_TRUE(message);
    return std::get<vexmora_net::wire::Hello>(message->kind).claim;
  }
};

TEST(NetTokens, ATokenWithinFourSecondsIsUsedAndNoneAfterThemJoinsUnverified) {
  {
    TokenWait w;
    // At 3.9 s the wait is still on and nothing may be sent. The token then arrives at the same
    // clock reading and goes out with the Hello, without any console line.
    w.clock = w.start + std::chrono::milliseconds(3900);
    net::complete_pending_hello(*w.e);
    EXPECT_TRUE(w.sent.empty());
    w.sender.send(std::string("token-1"));
    net::complete_pending_hello(*w.e);
    EXPECT_EQ(w.hello_claim()->join_token, std::optional<std::string>("token-1"));
    EXPECT_FALSE(w.e->net.pending_hello);
    EXPECT_TRUE(lines(*w.e).empty());
  }
  {
    TokenWait w;
    // Exactly four seconds already counts as too late. The Hello still carries the account claim,
    // only without a token.
    w.clock = w.start + std::chrono::seconds(4);
    net::complete_pending_hello(*w.e);
    const auto claim = w.hello_claim();
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->id, "sub-1");
    EXPECT_FALSE(claim->join_token);
    EXPECT_TRUE(logged(*w.e, "\U0001F310 joining without a join token, so the server sees your account as "
                             "unverified: Vexmora Cloud did not answer in time"));
  }
  {
    TokenWait w;
    w.sender.send(vexmora_core::fail("not signed in"));
    // The session goes away while an answer is waiting. The pending Hello must be dropped and
    // nothing sent.
    w.e->net.client_session.reset();
    net::complete_pending_hello(*w.e);
    EXPECT_TRUE(w.sent.empty());
    EXPECT_FALSE(w.e->net.pending_hello);
  }
}

// Runs the verifier step until the key fetch thread has answered.
void settle_key_fetch(Editor& e) {
  // The first step starts a fetch if one is due; otherwise key_fetch stays empty and the loop is
  // skipped. The wait is bounded at 500 * 5 ms, about 2.5 s, so a stuck fetch cannot hang the
  // test.
  net::verifier_upkeep(e);
  for (int k = 0; k < 500 && e.net.key_fetch; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    net::verifier_upkeep(e);
  }
}

TEST(NetTokens, AFailingKeyFetchIsToldOnceOrEveryMinuteUnderRequireVerified) {
  for (const bool strict : {false, true}) {
    auto e = open_mover();
    auto clock = net::NetClock::now();
    e->net.services.now = [&clock] { return clock; };
    int fetches = 0;
    e->net.services.fetch_keys = [&fetches](const std::string&) -> vexmora_core::Result<std::string> {
      ++fetches;
      return vexmora_core::fail("the key service is down");
    };
    net::start_hosting(*e, vexmora_net::local_hub_connect(vexmora_net::local_hub_new()), "for the test");
    e->net.require_verified = strict;
    e->app.console.clear();
    settle_key_fetch(*e);
    // One second short of the retry time, so the count stays at 1; the further second makes it
    // exactly 60 and the second fetch starts.
    clock += std::chrono::seconds(59);
    settle_key_fetch(*e);
    EXPECT_EQ(fetches, 1);
    clock += std::chrono::seconds(1);
    settle_key_fetch(*e);
    EXPECT_EQ(fetches, 2);
    const std::string told =
        "\U0001F310 the key service is down. Players join unverified until the keys load; retrying in 60 s";
    std::size_t count = 0;
    for (const auto& entry : e->app.console.entries())
      if (entry.text == told) {
        // The console can fold equal lines into one entry, so the repeat counts are added up
        // instead of counting entries.
        count += entry.count;
        EXPECT_EQ(entry.level, strict ? vexmora_core::log::Level::Warning : vexmora_core::log::Level::Info);
      }
    EXPECT_EQ(count, strict ? 2u : 1u);
  }
}

TEST(NetTokens, AcceptedAddressesNameTheRelayLobbyTheCloudCodeAndTheDirectAddress) {
  auto e = open_mover();
  e->net.services.regions = [] {
    return std::vector<vexmora_account::Region>{{"a", U'A', "A", "Relay.Example:7788", std::nullopt, "up"}};
  };
  EXPECT_TRUE(net::accepted_join_addresses(*e).empty());
  const std::string service_relay = "eu.relay." + std::string(vexmora_account::service_domain()) + ":7788";
  // "ZZ99" gets a cloud form though no listed region uses Z, because that relay lies under the
  // service's own domain. "relay.example:7788" matches the listed "Relay.Example:7788" regardless
  // of case. Port 778 is only the beginning of 7788 and must not match, so it gets the relay form
  // alone.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {service_relay, {"relay://" + service_relay + "/ZZ99", "cloud://ZZ99"}},
      {"relay.example:7788", {"relay://relay.example:7788/AB12", "cloud://AB12"}},
      {"relay.example:778", {"relay://relay.example:778/AB12"}},
  };
  for (const auto& [relay, want] : cases) {
    e->net.relay_address = relay;
    e->net.relay_lobby_code = relay == service_relay ? "ZZ99" : "AB12";
    EXPECT_EQ(net::accepted_join_addresses(*e), want) << relay;
  }
}

}  // namespace net_session_test
