// The in-process peers: the ghost client a `local://` join attaches to an
// in-editor host, drawn as spheres, and the harness server a client of the
// same process plays against, stepped behind the client's ticks.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "net/commands.hpp"
#include "net/ghost.hpp"
#include "net/harness_server.hpp"
#include "net/host.hpp"
#include "net/join.hpp"
#include "net/net.hpp"
#include "support/play_fixture.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/scene.hpp"
#include "vexmora_script/api.hpp"
#include "vexmora_script/terrain_queue.hpp"
#include "vexmora_script/world_requests.hpp"

namespace net_ghost_test {
namespace fs = std::filesystem;
namespace net = vexmora_editor::net;
namespace vs = vexmora_script;
using vexmora_core::ecs::Transform;
using vexmora_core::ecs::World;
using vexmora_editor::app::Editor;

std::string cube(const std::string& name, double x) {
  return "(name: \"" + name + "\", transform: (translation: (" + std::to_string(x) +
         ", 0.5, 0.0)), matter: Primitive(shape: Cube, color: (0.9, 0.1, 0.1)), net: Some(()), "
         "scripts: [(kind: \"pusher\")])";
}

// Only a server moves the cube; the server greets whoever joins.
constexpr const char* kPusher = R"(
function start(node)
  net.on("playerJoined", function(p) print("met " .. p) end)
end
function update(node, dt)
  if net.isServer() then node.x = node.x + 0.05 end
end
)";

// A project whose entry scene `scene` holds one replicated cube, opened and
// in Play; "scenes/other.ron" holds another.
std::unique_ptr<Editor> open_cubes(const std::string& scene = "main") {
  const fs::path root = vexmora_editor::test_support::fresh_test_dir("ghost_") / "proj";
  using vexmora_editor::test_support::write_file;
  write_file(root / "project.ron", "(title: Some(\"Ghosts\"), entry_scene: Some(\"scenes/" + scene + ".ron\"))");
  write_file(root / ("scenes/" + scene + ".ron"), "SceneDoc(name: \"Main\", nodes: [" + cube("Mover", -1.0) + "])");
  write_file(root / "scripts/pusher.lua", kPusher);
  write_file(root / "scenes/other.ron", "SceneDoc(name: \"Other\", nodes: [" + cube("Other", 3.0) + "])");
  return vexmora_editor::test_support::open_in_play(root, "ghosts");
}

// Every message in order, a repeated one as often as it was logged.
std::vector<std::string> lines(const Editor& e) {
  std::vector<std::string> out;
  for (const auto& entry : e.app.console.entries()) out.insert(out.end(), entry.count, entry.text);
  return out;
}

std::size_t count(const Editor& e, const std::string& text) {
  std::size_t n = 0;
  for (const auto& line : lines(e)) n += line == text;
  return n;
}

void command(Editor& e, vs::NetCommand c) {
  e.script.net_commands->borrow_mut()->push_back(std::move(c));
  net::apply_net_commands(e);
}

std::vector<std::string> names(const World& world) {
  std::vector<std::string> out;
  if (const auto* column = world.column<vexmora_core::matter::Name>())
    for (const auto& entry : column->dense()) out.push_back(entry.value.value);
  return out;
}

vexmora_core::ecs::Entity first_replicated(const World& world) {
  return world.column<vexmora_core::net::Replicated>()->dense().front().entity;
}

constexpr const char* kJoined = "\U0001F310 local ghost client joined \u2014 cyan ghosts = what a remote player sees";

// The ghost joins, keeps its own copy of the world trailing the host's
// moving cube, and the frame draws one cyan sphere where its copy is.
TEST(NetGhost, ALocalJoinHostsAndTheGhostTrailsTheHostsCube) {
  auto e = open_cubes();
  // An overloaded tick plays in slow motion offline, never in a session.
  EXPECT_FALSE(vexmora_editor::frame::overload_catches_up(*e));
  command(*e, vs::JoinSession{"local://", std::nullopt});
  ASSERT_TRUE(e->net.server_session && e->net.ghost_client && e->net.link_hub);
  EXPECT_TRUE(vexmora_editor::frame::overload_catches_up(*e));
  EXPECT_TRUE(e->net.ghost_view);
  EXPECT_EQ(count(*e, "\U0001F310 hosting an in-editor session (join a local ghost client from the \U0001F310 panel)"), 1u);
  EXPECT_EQ(count(*e, kJoined), 1u);
  // A second local join finds the ghost there and adds nothing.
  command(*e, vs::JoinSession{"localhost", std::nullopt});
  EXPECT_EQ(count(*e, kJoined), 1u);

  const auto host_cube = first_replicated(e->world.entities);
  for (std::uint64_t tick = 1; tick < 80; ++tick) {
    e->world.entities.get_mut<Transform>(host_cube.index)->position[0] += 0.05;
    net::update_network(*e, tick);
  }
  ASSERT_TRUE(e->net.ghost_client);
  EXPECT_EQ(e->net.server_session->peers, std::vector<std::uint64_t>{1});
  const World& ghost = e->net.ghost_client->world;
  const double host_x = e->world.entities.get<Transform>(host_cube.index)->position[0];
  const double ghost_x = ghost.get<Transform>(first_replicated(ghost).index)->position[0];
  EXPECT_GT(ghost_x, 1.0);
  EXPECT_LE(ghost_x, host_x);

  vexmora_editor::frame::hand_over_script_drawing(*e);
  const auto& gizmos = e->render.script_drawing.gizmo_lines;
  ASSERT_EQ(gizmos.size(), 1u);
  EXPECT_EQ(gizmos[0].kind, 1u);
  EXPECT_FLOAT_EQ(gizmos[0].size, 0.45f);
  EXPECT_EQ(gizmos[0].color, vexmora_core::math::Vec3(0.25f, 0.9f, 1.0f));
  EXPECT_FLOAT_EQ(gizmos[0].a.x, static_cast<float>(ghost_x));
  EXPECT_FLOAT_EQ(gizmos[0].a.y, 0.5f);
  // A replicated entity that has lost its transform gets no sphere.
  const auto ghost_cube = first_replicated(e->net.ghost_client->world);
  (void)e->net.ghost_client->world.remove<Transform>(ghost_cube.index, ghost_cube.generation);
  vexmora_editor::frame::hand_over_script_drawing(*e);
  EXPECT_TRUE(e->render.script_drawing.gizmo_lines.empty());

  // The ghost alone keeps the ticks catching up too.
  std::optional<vexmora_net::NetSession> host = std::move(e->net.server_session);
  e->net.server_session.reset();
  EXPECT_TRUE(vexmora_editor::frame::overload_catches_up(*e));
  e->net.server_session = std::move(host);
}

// A ghost follows the host into another scene with nothing of the first
// left in its world.
TEST(NetGhost, AReloadedGhostWorldKeepsNothingOfTheOldScene) {
  auto e = open_cubes();
  command(*e, vs::JoinSession{"local://", std::nullopt});
  for (std::uint64_t tick = 1; tick < 20; ++tick) net::update_network(*e, tick);
  ASSERT_TRUE(e->net.ghost_client);
  const std::vector<std::string> scene_wide{"Lighting", "Skybox", "Post Processing"};
  std::vector<std::string> expected{"Mover"};
  expected.insert(expected.end(), scene_wide.begin(), scene_wide.end());
  EXPECT_EQ(names(e->net.ghost_client->world), expected);
  e->net.server_session->send_scene("scenes/other.ron");
  for (std::uint64_t tick = 20; tick < 40; ++tick) net::update_network(*e, tick);
  ASSERT_TRUE(e->net.ghost_client);
  expected[0] = "Other";
  EXPECT_EQ(names(e->net.ghost_client->world), expected);
}

// A scene the ghost cannot load makes it leave; the host goes on hosting.
TEST(NetGhost, AGhostWhoseSceneIsGoneLeavesAndTheHostGoesOn) {
  auto e = open_cubes("gone");
  fs::remove(e->project.dir / "scenes/gone.ron");
  command(*e, vs::JoinSession{"local://", std::nullopt});
  ASSERT_TRUE(e->net.ghost_client);
  for (std::uint64_t tick = 1; tick < 20; ++tick) net::update_network(*e, tick);
  EXPECT_FALSE(e->net.ghost_client);
  EXPECT_EQ(count(*e, "ghost client left \u2014 it couldn't load \"scenes/gone.ron\""), 1u);
  ASSERT_TRUE(e->net.server_session);
  EXPECT_EQ(e->script.net_status->borrow()->join_state, "joined");
  // With the ghost gone the frame draws no spheres.
  vexmora_editor::frame::hand_over_script_drawing(*e);
  EXPECT_TRUE(e->render.script_drawing.gizmo_lines.empty());
}

TEST(NetGhost, ALocalJoinOutsidePlayHostsNothing) {
  auto e = open_cubes();
  e->frame.playing = false;
  command(*e, vs::JoinSession{"local://", std::nullopt});
  EXPECT_FALSE(e->net.server_session || e->net.ghost_client);
  EXPECT_EQ(count(*e, "net.host: enter Play mode first"), 1u);
}

// ---- the harness server ----

// A harness server over its own in-process link, built from the project's
// scene, and the editor joined to it as its client.
void attach_harness(Editor& e) {
  auto hub = vexmora_net::local_hub_new();
  World world;
  auto doc = vexmora_scene::parse_scene(e.project.dir / "scenes/main.ron");
  ASSERT_TRUE(doc);
  vexmora_scene::instantiate_scene(*doc, world);
  vexmora_net::NetSession session = vexmora_net::new_session(std::make_unique<vexmora_net::LocalTransport>(hub, 0), false);
  session.scene = "scenes/main.ron";
  session.input_map_hash = net::current_input_map_hash(e);
  session.register_scene_replicated(world);
  e.net.harness_server.emplace(net::HarnessServer{std::move(session), vs::install_global_api(), std::move(world),
                                                  vexmora_physics::PhysicsWorld{}, {}, {}, 1, 0});
  e.net.link_hub = hub;
  net::start_joining(e, vexmora_net::local_hub_connect(hub), "harness");
}

TEST(NetHarness, ItRunsBehindTheClientByTheLatencyAndCatchesUpFourTicksAStep) {
  auto e = open_cubes();
  attach_harness(*e);
  net::HarnessServer& h = *e->net.harness_server;
  const auto ran = [&] {
    std::vector<std::uint64_t> ticks;
    for (const auto& t : h.rewind_history.ticks) ticks.push_back(t.tick);
    h.rewind_history.clear();
    return ticks;
  };
  e->net.sim_latency = 2;
  net::step_harness_server(*e, 100);
  EXPECT_EQ(ran(), std::vector<std::uint64_t>{97});
  net::step_harness_server(*e, 101);
  EXPECT_EQ(ran(), std::vector<std::uint64_t>{98});
  // Ten ticks behind: 4, 4 and then the last 2.
  h.next_server_tick = 89;
  for (const std::size_t n : {4u, 4u, 2u, 0u}) {
    net::step_harness_server(*e, 101);
    EXPECT_EQ(ran().size(), n);
  }
  EXPECT_EQ(h.next_server_tick, 99u);

  // With no latency the first tick waits until the target reaches 1.
  h.next_server_tick = 0;
  e->net.sim_latency = 0;
  net::step_harness_server(*e, 1);
  EXPECT_TRUE(ran().empty());
  net::step_harness_server(*e, 2);
  EXPECT_EQ(ran(), std::vector<std::uint64_t>{1});
}

// Through the pump the client joins the harness, the server's scripts run
// on its own world, its status lists the client, its script's greeting
// reaches the one console, and the client's cube follows the one the
// server's script moves.
TEST(NetHarness, AClientFollowsTheHarnessWorldItsScriptsMove) {
  auto e = open_cubes();
  attach_harness(*e);
  for (std::uint64_t tick = 1; tick < 90; ++tick) net::update_network(*e, tick);
  ASSERT_TRUE(e->net.client_session && e->net.harness_server);
  const vs::NetStatus server = *e->net.harness_server->script.net_status->borrow();
  EXPECT_EQ(server.role, 1);
  EXPECT_EQ(server.peers, std::vector<std::uint64_t>{1});
  EXPECT_EQ(server.join_state, "joined");
  EXPECT_EQ(e->script.net_status->borrow()->join_state, "joined");
  const double seen_x = e->world.entities.get<Transform>(first_replicated(e->world.entities).index)->position[0];
  const World& server_world = e->net.harness_server->world;
  EXPECT_GT(seen_x, 1.0);
  EXPECT_LE(seen_x, server_world.get<Transform>(first_replicated(server_world).index)->position[0]);
  EXPECT_EQ(count(*e, "[server] met 1"), 1u) << testing::PrintToString(lines(*e));

  // The harness's world is drawn in orange while the ghost view is on.
  e->net.ghost_view = true;
  vexmora_editor::frame::hand_over_script_drawing(*e);
  ASSERT_EQ(e->render.script_drawing.gizmo_lines.size(), 1u);
  EXPECT_EQ(e->render.script_drawing.gizmo_lines[0].color, vexmora_core::math::Vec3(1.0f, 0.6f, 0.15f));
}

// What the harness cannot serve: terrain edits (64 taken a tick, told once
// in the program's life), scene switches (told every tick) and the session
// commands only a real host has (dropped without a word); the server's
// console lines keep their levels behind "[server] ".
TEST(NetHarness, RefusedRequestsAndTheServersConsole) {
  auto e = open_cubes();
  attach_harness(*e);
  net::HarnessServer& h = *e->net.harness_server;
  e->app.console.clear();
  for (int k = 0; k < 100; ++k) vs::queue_terrain_edit(*h.script.terrain->borrow_mut(), vs::TerrainEdit{});
  h.script.scene_requests->borrow_mut()->push_back(vs::LoadScene{"scenes/other.ron"});
  for (vs::NetCommand c : std::vector<vs::NetCommand>{vs::HostSession{}, vs::JoinSession{"local://", std::nullopt},
                                                      vs::LeaveSession{}, vs::SetInputDelay{9},
                                                      vs::SetNodeRelevance{0, 1, false}, vs::KickPeer{1, "x"},
                                                      vs::DespawnNode{9999}, vs::SetNodeOwner{9999, 1}})
    h.script.net_commands->borrow_mut()->push_back(std::move(c));
  net::update_server_session(*e, 1);
  EXPECT_EQ(h.script.terrain->borrow()->edits.size(), 36u);
  net::update_server_session(*e, 2);
  EXPECT_TRUE(h.script.terrain->borrow()->edits.empty());
  h.script.scene_requests->borrow_mut()->push_back(vs::LoadScene{"scenes/other.ron"});
  vs::queue_terrain_edit(*h.script.terrain->borrow_mut(), vs::TerrainEdit{});
  net::update_server_session(*e, 3);
  const std::string terrain =
      "[server] terrain.* edits aren't supported in the local test harness yet (they apply normally offline and in "
      "real sessions)";
  const std::string scene =
      "[server] scene.load isn't supported in the in-editor remote-player harness yet \u2014 host a real (LAN) "
      "session to test scene switching";
  std::vector<std::string> refusals = lines(*e);
  std::erase(refusals, "[server] met 1");
  EXPECT_EQ(refusals, (std::vector<std::string>{terrain, scene, scene}));
  EXPECT_FALSE(e->net.server_session);
  ASSERT_TRUE(e->net.client_session && e->net.harness_server);

  e->app.console.clear();
  for (const std::uint8_t level : {0, 1, 2})
    h.script.console->borrow_mut()->push_back(vs::ConsoleLine{"line " + std::to_string(level), std::nullopt, level});
  net::update_server_session(*e, 4);
  const auto& entries = e->app.console.entries();
  ASSERT_EQ(entries.size(), 3u);
  const vexmora_editor::app::Level levels[] = {vexmora_editor::app::Level::Info, vexmora_editor::app::Level::Warning,
                                                vexmora_editor::app::Level::Error};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(entries[k].text, "[server] line " + std::to_string(k));
    EXPECT_EQ(entries[k].level, levels[k]);
  }
}

}  // namespace net_ghost_test

namespace net_ghost_test {

// A server script's spawns are made at the end of its tick, each through
// the harness session; one that does not load is told and skipped while
// the next one still spawns.
TEST(NetHarness, SpawnsJoinTheHarnessWorldAndABadOneIsSkipped) {
  auto e = open_cubes();
  attach_harness(*e);
  net::HarnessServer& h = *e->net.harness_server;
  e->app.console.clear();
  h.script.net_commands->borrow_mut()->push_back(vs::SpawnNode{"scenes/missing.ron", std::nullopt, std::nullopt});
  h.script.net_commands->borrow_mut()->push_back(
      vs::SpawnNode{"scenes/other.ron", vexmora_core::math::DVec3(5.0, 0.0, 0.0), 1});
  net::update_server_session(*e, 1);
  const auto warned = [&] {
    for (const auto& line : lines(*e))
      if (line.starts_with("net.spawn(\"scenes/missing.ron\"): ")) return true;
    return false;
  };
  EXPECT_TRUE(warned()) << testing::PrintToString(lines(*e));
  const auto* replicated = h.world.column<vexmora_core::net::Replicated>();
  ASSERT_EQ(replicated->dense().size(), 2u);
  const auto spawned = replicated->dense().back();
  EXPECT_EQ(h.world.get<vexmora_core::matter::Name>(spawned.entity.index)->value, "Other");
  EXPECT_EQ(h.world.get<Transform>(spawned.entity.index)->position[0], 5.0);
  EXPECT_EQ(spawned.value.owner, std::optional<std::uint64_t>(1));
  EXPECT_TRUE(h.session.entity_net_ids.contains(spawned.entity));
}

}  // namespace net_ghost_test
