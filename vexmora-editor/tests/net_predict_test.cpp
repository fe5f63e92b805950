// A joiner's own avatar: the history of its simulated ticks, each host
// confirmation checked and the error glided away or snapped, the slot a
// client predicts, the replay of unanswered ticks, a spawned avatar followed
// end to end between two application records, layers the host loads, and
// the world a stamped call is judged against.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "net/commands.hpp"
#include "net/join.hpp"
#include "net/net.hpp"
#include "net/prediction.hpp"
#include "net/rewind.hpp"
#include "play/scene_switch.hpp"
#include "project/asset_refs.hpp"
#include "support/play_fixture.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/net.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_physics/world.hpp"

namespace net_predict_test {
namespace fs = std::filesystem;
namespace net = vexmora_editor::net;
using vexmora_core::ecs::Entity;
using vexmora_core::net::Replicated;
using vexmora_editor::app::Editor;
using vexmora_editor::test_support::write_file;
namespace vs = vexmora_script;

// Ticks 10..14 recorded at x = tick.
net::PredictionHistory five_ticks() {
  net::PredictionHistory h;
  for (std::uint64_t t = 10; t < 15; ++t) {
    net::PredictedTick tick;
    tick.tick = t;
    tick.input.actions = t;
    tick.state.position = {static_cast<double>(t), 0.0, 0.0};
    net::record_avatar_tick(h, tick);
  }
  return h;
}

std::vector<std::uint64_t> ticks_of(const net::PredictionHistory& h) {
  std::vector<std::uint64_t> out;
  for (const auto& t : h.ticks) out.push_back(t.tick);
  return out;
}

TEST(NetPrediction, AConfirmationMatchesGlidesSnapsOrReplaysWhatRemains) {
  using Ticks = std::vector<std::uint64_t>;
  struct Case {
    const char* what;
    std::uint64_t tick;
    double host_x;
    double offset_before;
    bool replays;
    double offset_after;
    Ticks left;
  };
  for (const Case& c : {
           Case{"within the match distance", 12, 12.004, 0.5, false, 0.5, {13, 14}},
           Case{"an error of 2 glides", 12, 10.0, 0.5, true, 2.5, {13, 14}},
           Case{"an error of 5 snaps", 12, 7.0, 0.5, true, 0.0, {13, 14}},
           Case{"a tick no longer kept", 9, 100.0, 0.5, true, 0.5, {10, 11, 12, 13, 14}},
           Case{"the newest tick", 14, 20.0, 0.0, true, 0.0, {}},
       }) {
    net::PredictionHistory h = five_ticks();
    h.offset = {c.offset_before, 0.0, 0.0};
    const auto replay = net::reconcile_avatar(h, c.tick, {c.host_x, 0.0, 0.0}, net::kPredictionMatch);
    EXPECT_EQ(replay.has_value(), c.replays) << c.what;
    EXPECT_NEAR(h.offset[0], c.offset_after, 1e-12) << c.what;
    EXPECT_EQ(ticks_of(h), c.left) << c.what;
    if (replay) {
      Ticks replayed;
      for (const auto& [tick, input] : *replay) {
        replayed.push_back(tick);
        EXPECT_EQ(input.actions, tick) << c.what;
      }
      EXPECT_EQ(replayed, c.left) << c.what;
    }
  }
}

TEST(NetPrediction, TheHistoryKeeps128TicksAndTheOffsetDecaysToZero) {
  net::PredictionHistory h;
  for (std::uint64_t t = 1; t <= 129; ++t) net::record_avatar_tick(h, net::PredictedTick{t, {}, {}});
  ASSERT_EQ(h.ticks.size(), 128u);
  EXPECT_EQ(h.ticks.front().tick, 2u);
  EXPECT_EQ(h.ticks.back().tick, 129u);

  h.offset = {2.0, -2.0, 0.0};
  for (int k = 0; k < 4; ++k) net::decay_correction(h);
  EXPECT_NEAR(h.offset[0], 1.0440125, 1e-7);
  EXPECT_NEAR(h.offset[1], -1.0440125, 1e-7);
  int more = 0;
  while (h.offset[0] != 0.0 && more < 1000) {
    const double before = h.offset[0];
    net::decay_correction(h);
    ++more;
    if (h.offset[0] == 0.0) {
      EXPECT_LT(before * 0.85, 1e-5);
    }
  }
  EXPECT_LT(more, 1000);
  EXPECT_EQ(h.offset[1], 0.0);
}

// Two Predicted capsules, a third Predicted node without an owner and a
// plain replicated crate; the avatar script drives its body at 1 m/s.
constexpr const char* kSlotsScene =
    "SceneDoc(name: \"Slots\", nodes: ["
    "(name: \"First\", transform: (translation: (0.0, 5.0, 0.0)), net: Some((predicted: true)), "
    "rigidbody: Some((capsule: true, gravity: false)), scripts: [(kind: \"walker\")]),"
    "(name: \"Second\", transform: (translation: (3.0, 5.0, 0.0)), net: Some((predicted: true)), "
    "rigidbody: Some((capsule: true, gravity: false))),"
    "(name: \"Free\", transform: (translation: (6.0, 5.0, 0.0)), net: Some((predicted: true)), "
    "rigidbody: Some((capsule: true, gravity: false))),"
    "(name: \"Crate\", transform: (translation: (9.0, 5.0, 0.0)), net: Some(()), "
    "rigidbody: Some((boxed: true, gravity: false)))])";

std::unique_ptr<Editor> open_slots() {
  const fs::path root = vexmora_editor::test_support::fresh_test_dir("predict_") / "proj";
  write_file(root / "project.ron", "(title: Some(\"Slots\"), entry_scene: Some(\"scenes/main.ron\"))");
  write_file(root / "scenes/main.ron", kSlotsScene);
  write_file(root / "scripts/walker.lua", "function fixedUpdate(node, dt) node.vx = 1 end\n");
  return vexmora_editor::test_support::open_in_play(root, "slots");
}

Entity named(Editor& e, const std::string& name) {
  for (const auto& entry : e.world.entities.column<vexmora_core::matter::Name>()->dense())
    if (entry.value.value == name) return entry.entity;
  ADD_FAILURE() << name;
  return {};
}

const vexmora_physics::SimBody& body(Editor& e, Entity node) {
  auto* sim = e.world.physics->simulation();
  return sim->bodies[*vexmora_physics::find_body(*sim, node.index)];
}

std::vector<std::string> said(Editor& e) {
  std::vector<std::string> out;
  for (const auto& entry : e.app.console.entries()) out.push_back(entry.text);
  e.app.console.clear();
  return out;
}

TEST(NetPrediction, TheFirstOwnedSlotIsPredictedAndTheRestFollowTheHost) {
  auto e = open_slots();
  const Entity first = named(*e, "First"), second = named(*e, "Second"), crate = named(*e, "Crate");
  for (const Entity n : {first, second}) e->world.entities.get_mut<Replicated>(n.index)->owner = 2;

  const auto chosen = net::assign_predicted_slot(*e, true, 2, true);
  ASSERT_EQ(chosen, std::optional<Entity>(first));
  ASSERT_TRUE(e->net.prediction);
  EXPECT_EQ(e->net.prediction->avatar, first);
  EXPECT_TRUE(e->world.entities.get<Replicated>(first.index)->physics);
  EXPECT_TRUE(body(*e, first).simulated);
  EXPECT_FALSE(body(*e, second).simulated);
  EXPECT_FALSE(body(*e, crate).simulated);
  EXPECT_EQ(said(*e), std::vector<std::string>{"\U0001F3AE you are peer 2 \u2014 predicting \"First\" locally"});

  // The same choice again keeps the running prediction.
  e->net.prediction->offset = {1.0, 0.0, 0.0};
  net::assign_predicted_slot(*e, true, 2, false);
  EXPECT_EQ(e->net.prediction->offset[0], 1.0);

  // A peer that owns nothing spectates, told once when announcing.
  EXPECT_FALSE(net::assign_predicted_slot(*e, true, 3, true));
  EXPECT_FALSE(e->net.prediction);
  EXPECT_FALSE(net::assign_predicted_slot(*e, true, 3, false));
  EXPECT_EQ(said(*e),
            std::vector<std::string>{"no Predicted node is yours \u2014 spectating. The scene's Predicted slots are "
                                     "taken (node #1 = host, #2+ = joiners in arrival order): add a slot per player, "
                                     "or spawn an avatar per joiner (net.spawn in a playerJoined handler)"});
  // Without a known peer no node is chosen, not even one without an owner.
  EXPECT_FALSE(net::assign_predicted_slot(*e, false, 0, false));
}

// From the join on, the host's world is the one that counts: until the
// welcome names this machine's peer, no node is its own to simulate, the
// offline player's slot included, so nothing drifts from where the host
// has it while the join waits.
TEST(NetPrediction, AJoinLeavesEveryReplicatedBodyToTheHostUntilTheWelcome) {
  auto e = open_slots();
  const Entity first = named(*e, "First"), crate = named(*e, "Crate");
  ASSERT_TRUE(body(*e, first).simulated);
  ASSERT_TRUE(body(*e, crate).simulated);
  e->net.prediction = net::PredictionHistory{};
  e->net.prediction->avatar = first;

  net::start_joining(*e, vexmora_net::local_hub_connect(vexmora_net::local_hub_new()), "local test");
  ASSERT_TRUE(e->net.client_session);
  EXPECT_FALSE(body(*e, first).simulated);
  EXPECT_FALSE(body(*e, crate).simulated);
  EXPECT_FALSE(e->net.prediction);
}

// A mismatch puts the avatar on the host's place and simulates the later
// ticks again: its fixed hook sets 1 m/s, and each 1/60 s tick moves the
// character twice by 1/120 s, so three replayed ticks end 3/60 m further.
TEST(NetPrediction, AMismatchSnapsTheAvatarAndReplaysEachTickWithTwoMoves) {
  auto e = open_slots();
  const Entity first = named(*e, "First");
  e->world.entities.get_mut<Replicated>(first.index)->owner = 1;
  ASSERT_TRUE(net::assign_predicted_slot(*e, true, 1, false));
  auto* sim = e->world.physics->simulation();
  const double base = sim->origin.x;
  for (std::uint64_t t = 1; t <= 4; ++t) {
    net::PredictedTick tick;
    tick.tick = t;
    tick.state.position = {20.0 + static_cast<double>(t), 5.0, 0.0};
    net::record_avatar_tick(*e->net.prediction, tick);
  }
  vexmora_net::AvatarConfirmation confirmation;
  confirmation.entity = first;
  confirmation.position = {19.0, 5.0, 0.0};  // 2 behind the recorded 21
  net::reconcile_confirmation(*e, confirmation, 1);
  ASSERT_TRUE(e->net.prediction);
  const auto& h = *e->net.prediction;
  EXPECT_NEAR(h.offset[0], 2.0, 1e-12);
  ASSERT_EQ(ticks_of(h), (std::vector<std::uint64_t>{2, 3, 4}));
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_NEAR(h.ticks[k].state.position[0], 19.0 + static_cast<double>(k + 1) / 60.0, 1e-4) << k;
  EXPECT_NEAR(static_cast<double>(body(*e, first).position.x) + base, 19.0 + 3.0 / 60.0, 1e-4);
  // The frame draws the avatar offset by what is still to glide.
  e->world.entities.get_mut<vexmora_core::ecs::Transform>(first.index)->position.x = 19.05;
  net::apply_correction_offset(*e);
  EXPECT_NEAR(e->world.entities.get<vexmora_core::ecs::Transform>(first.index)->position.x, 21.05, 1e-9);

  // A confirmation for another node changes nothing.
  confirmation.entity = named(*e, "Second");
  net::reconcile_confirmation(*e, confirmation, 2);
  EXPECT_EQ(e->net.prediction->ticks.size(), 3u);
}

// A replay whose hook reads its own body each tick and writes back a faster
// velocity and a taller capsule: every replayed tick starts from the one
// before it, so a stale body entry or a write lost between ticks shows in
// the recorded states. A crate shares the world.
TEST(NetPrediction, EachReplayedTickReadsTheBodyTheTickBeforeLeft) {
  const fs::path root = vexmora_editor::test_support::fresh_test_dir("predict_speeder_") / "proj";
  write_file(root / "project.ron", "(title: Some(\"Speeder\"), entry_scene: Some(\"scenes/main.ron\"))");
  write_file(root / "scenes/main.ron",
             "SceneDoc(name: \"Speeder\", nodes: ["
             "(name: \"Avatar\", transform: (translation: (0.0, 5.0, 0.0)), net: Some((predicted: true)), "
             "rigidbody: Some((capsule: true, gravity: false)), scripts: [(kind: \"speeder\")]),"
             "(name: \"Crate\", transform: (translation: (0.0, 5.0, 9.0)), net: Some(()), "
             "rigidbody: Some((boxed: true, gravity: false)))])");
  write_file(root / "scripts/speeder.lua",
             "function fixedUpdate(node, dt) node.vx = node.vx + 1; node.height = 2 + node.vx / 4 end\n");
  auto e = vexmora_editor::test_support::open_in_play(root, "speeder");
  const Entity avatar = named(*e, "Avatar");
  e->world.entities.get_mut<Replicated>(avatar.index)->owner = 1;
  ASSERT_TRUE(net::assign_predicted_slot(*e, true, 1, false));
  auto* sim = e->world.physics->simulation();
  const double base = sim->origin.x;
  // Two rounds on the same avatar, the second with fewer input axes than
  // the first had.
  for (const int round : {0, 1}) {
    for (std::uint64_t t = 1; t <= 5; ++t) {
      net::PredictedTick tick;
      tick.tick = t;
      tick.input.axes1.assign(round == 0 ? 3 : 1, 0.5f);
      tick.state.position = {100.0, 5.0, 0.0};
      net::record_avatar_tick(*e->net.prediction, tick);
    }
    vexmora_net::AvatarConfirmation confirmation;
    confirmation.entity = avatar;
    confirmation.position = {0.0, 5.0, 0.0};
    confirmation.velocity = {0.5f, 0.0f, 0.0f};
    net::reconcile_confirmation(*e, confirmation, 1);
    ASSERT_TRUE(e->net.prediction);
    const auto& h = *e->net.prediction;
    ASSERT_EQ(ticks_of(h), (std::vector<std::uint64_t>{2, 3, 4, 5})) << round;
    // Each tick adds 1 m/s and moves 1/60 s; the capsule's height changes
    // about its foot, moving its centre by half the change.
    const std::array<double, 4> x{0x1.99999cp-6, 0x1.111112p-4, 0x1p-3, 0x1.999998p-3};
    const std::array<double, 4> y = round == 0 ? std::array<double, 4>{5.1875, 5.3125, 5.4375, 5.5625}
                                               : std::array<double, 4>{4.625, 4.75, 4.875, 5.0};
    for (std::size_t k = 0; k < 4; ++k) {
      const net::AvatarState& state = h.ticks[k].state;
      EXPECT_EQ(state.velocity, (std::array<float, 3>{1.5f + static_cast<float>(k), 0.0f, 0.0f})) << round << k;
      EXPECT_EQ(state.position, (std::array<double, 3>{x[k], y[k], 0.0})) << round << k;
    }
    const auto& b = body(*e, avatar);
    EXPECT_FLOAT_EQ(2.0f * (b.shape_size.x + b.radius), 2.0f + 4.5f / 4.0f) << round;
    EXPECT_EQ(static_cast<double>(b.position.x) + base, x[3]) << round;
    e->net.prediction->ticks.clear();
    e->net.prediction->offset = {};
  }
}

// A project whose host spawns a walking avatar per joiner, with a layer it
// can add: each copy opened in Play in its own folder.
std::unique_ptr<Editor> open_avatars(const std::string& name) {
  const fs::path root = vexmora_editor::test_support::fresh_test_dir("avatars_" + name + "_") / "proj";
  write_file(root / "project.ron", "(title: Some(\"Avatars\"), entry_scene: Some(\"scenes/main.ron\"))");
  write_file(root / "scenes/main.ron", "SceneDoc(name: \"Main\", nodes: [(name: \"Lobby\")])");
  write_file(root / "scenes/level2.ron",
             "SceneDoc(name: \"Level2\", nodes: [(name: \"Plain\"), (name: \"Crate2\", net: Some(()))])");
  write_file(root / "scenes/level3.ron", "SceneDoc(name: \"Level3\", nodes: [(name: \"Crate3\", net: Some(()))])");
  write_file(root / "prefabs/avatar.prefab.ron",
             "[(name: \"Avatar\", transform: (translation: (0.0, 1.0, 0.0)), net: Some((predicted: true)), "
             "rigidbody: Some((capsule: true, gravity: false)), scripts: [(kind: \"walker\")])]");
  write_file(root / "scripts/walker.lua", "function fixedUpdate(node, dt) node.vx = 1 end\n");
  return vexmora_editor::test_support::open_in_play(root, name);
}

void play_both(Editor& a, Editor& b, int frames) {
  testing::internal::CaptureStderr();
  for (int k = 0; k < frames; ++k) {
    vexmora_editor::frame::play_frame_step(a, 1.0f / 60.0f);
    vexmora_editor::frame::play_frame_step(b, 1.0f / 60.0f);
  }
  testing::internal::GetCapturedStderr();
}

std::optional<Entity> find_named(Editor& e, const std::string& name) {
  if (const auto* names = e.world.entities.column<vexmora_core::matter::Name>())
    for (const auto& entry : names->dense())
      if (entry.value.value == name) return entry.entity;
  return std::nullopt;
}

bool has_line(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(NetPrediction, AJoinerPredictsItsSpawnedAvatarAndFollowsTheHostsLayers) {
  auto a = open_avatars("a");
  auto b = open_avatars("b");
  a->script.net_commands->borrow_mut()->push_back(vs::HostSession{});
  net::apply_net_commands(*a);
  ASSERT_TRUE(a->net.server_session && a->net.link_hub);
  net::start_joining(*b, vexmora_net::local_hub_connect(a->net.link_hub), "local test");
  play_both(*a, *b, 20);
  ASSERT_EQ(b->net.client_session->own_peer, std::optional<std::uint64_t>(1));
  const auto connected = said(*b);
  // Nothing in the scene is predicted, so the joiner waits for a spawn.
  EXPECT_TRUE(has_line(connected, "no Predicted node is yours yet \u2014 spectating until the game spawns one "
                                  "(net.spawn with owner = peer in a playerJoined handler)"));

  a->script.net_commands->borrow_mut()->push_back(vs::SpawnNode{"prefabs/avatar.prefab.ron", std::nullopt, 1});
  net::apply_net_commands(*a);
  play_both(*a, *b, 30);
  ASSERT_EQ(a->net.owned_slots.size(), 1u) << testing::PrintToString(said(*a));
  EXPECT_EQ(a->net.owned_slots.front().second, 1u);
  EXPECT_TRUE(has_line(said(*b), "\U0001F3AE your avatar spawned \u2014 predicting \"Avatar\""));
  ASSERT_TRUE(b->net.prediction);
  const auto avatar = find_named(*b, "Avatar");
  ASSERT_TRUE(avatar);
  EXPECT_EQ(b->net.prediction->avatar, *avatar);
  EXPECT_FALSE(b->net.prediction->ticks.empty());
  const double x0 = b->world.entities.get<vexmora_core::ecs::Transform>(avatar->index)->position.x;
  play_both(*a, *b, 60);
  const double x1 = b->world.entities.get<vexmora_core::ecs::Transform>(avatar->index)->position.x;
  // Moved by its own input at once, about 1 m in the second of ticks.
  EXPECT_GT(x1 - x0, 0.8);
  EXPECT_LT(x1 - x0, 1.2);
  // The host, simulating it on the joiner's input, agrees within a tick.
  const auto hosted = find_named(*a, "Avatar");
  ASSERT_TRUE(hosted);
  EXPECT_NEAR(a->world.entities.get<vexmora_core::ecs::Transform>(hosted->index)->position.x, x1, 0.3);

  // Two layers the host adds in one go reach the joiner with the same
  // numbering; both sides take them away again.
  a->frame.scene_requests.push_back(vs::LoadLayer{std::nullopt, "level2", false, true});
  a->frame.scene_requests.push_back(vs::LoadLayer{std::nullopt, "level3", false, true});
  vexmora_editor::play::apply_scene_requests(*a);
  play_both(*a, *b, 10);
  for (const char* crate : {"Crate2", "Crate3"}) {
    const auto host_crate = find_named(*a, crate);
    const auto seen_crate = find_named(*b, crate);
    ASSERT_TRUE(host_crate && seen_crate) << crate;
    EXPECT_EQ(a->net.server_session->entity_net_ids.at(*host_crate),
              b->net.client_session->entity_net_ids.at(*seen_crate))
        << crate;
  }
  EXPECT_TRUE(b->net.prediction);
  a->frame.scene_requests.push_back(vs::UnloadLayer{"level2"});
  a->frame.scene_requests.push_back(vs::UnloadLayer{"level3"});
  vexmora_editor::play::apply_scene_requests(*a);
  play_both(*a, *b, 10);
  for (const char* gone : {"Crate2", "Crate3", "Plain"}) {
    EXPECT_FALSE(find_named(*a, gone)) << gone;
    EXPECT_FALSE(find_named(*b, gone)) << gone;
  }
}

// A stamped call is judged at the tick its sender saw less the node's
// delay, never more than 15 ticks back; an unstamped one gets no view.
TEST(NetRewind, AStampedCallSeesTheWorldAtItsRewoundTick) {
  vexmora_core::ecs::World world;
  const Entity node = world.spawn();
  Replicated settings;
  settings.interp_delay = 2;
  world.insert(node, settings);
  vexmora_net::NetSession session(nullptr, false);
  session.net_entities = {{1, node}};
  vexmora_editor::anim::ReplicaHistory history;
  for (std::uint64_t t = 990; t <= 1010; ++t) {
    vexmora_editor::anim::ReplicaRecord record;
    record.net_id = 1;
    record.position = vexmora_core::math::DVec3(static_cast<double>(t), 0.0, 0.0);
    vexmora_editor::anim::push_replica_tick(history, t, {record});
  }
  for (const auto& [seen, judged] : std::vector<std::pair<std::uint64_t, double>>{{1000, 998}, {900, 995}, {1020, 1010}}) {
    const auto view = net::build_rewind_view(world, &session, history, 1010, 4, seen);
    ASSERT_TRUE(view) << seen;
    ASSERT_EQ(view->bodies.size(), 1u) << seen;
    EXPECT_EQ(view->bodies[0].position.x, judged) << seen;
    EXPECT_EQ(view->sender, 4u);
  }
  EXPECT_FALSE(net::build_rewind_view(world, &session, history, 1010, 4, std::nullopt));
}

// The history numbers the session's nodes once and follows the session when
// it renumbers: a node that gains a transform later is recorded from then
// on, a dead node's index given to another node records nothing under the
// dead node's id, and a view reaches across two numberings.
TEST(NetRewind, TheHistoryFollowsTheSessionsNumbering) {
  using vexmora_core::ecs::Transform;
  using vexmora_core::math::DVec3;
  vexmora_core::ecs::World world;
  const Entity a = world.spawn(), b = world.spawn();
  world.insert(a, Transform{{}, DVec3(1, 0, 0), {1, 1, 1}});
  Replicated undelayed;
  undelayed.interp_delay = 0;
  for (const Entity e : {a, b}) world.insert(e, undelayed);
  vexmora_net::NetSession session(nullptr, false);
  session.net_entities = {{1, a}, {2, b}};
  session.entity_net_ids = {{a, 1}, {b, 2}};
  session.next_net_id = 3;
  vexmora_editor::anim::ReplicaHistory history;
  const auto recorded = [&] {
    std::vector<std::pair<std::uint64_t, double>> out;
    for (const auto& r : history.ticks.back().records()) out.emplace_back(r.net_id, r.position.x);
    std::sort(out.begin(), out.end());
    return out;
  };
  using Rows = std::vector<std::pair<std::uint64_t, double>>;
  net::record_rewind_tick(world, session, {}, 1, history);
  EXPECT_EQ(recorded(), (Rows{{1, 1.0}}));

  world.insert(b, Transform{{}, DVec3(2, 0, 0), {1, 1, 1}});
  const std::vector<vs::SyncedScriptState> synced = {{"mover", b.index, {{"hp", vexmora_core::save::SaveValue{}}}}};
  net::record_rewind_tick(world, session, synced, 2, history);
  EXPECT_EQ(recorded(), (Rows{{1, 1.0}, {2, 2.0}}));
  const auto with_values = history.ticks.back().records();
  for (const auto& r : with_values) EXPECT_EQ(r.scripts.size(), r.net_id == 2 ? 1u : 0u) << r.net_id;

  world.despawn(a);
  const Entity c = world.spawn();
  ASSERT_EQ(c.index, a.index);
  world.insert(c, Transform{{}, DVec3(3, 0, 0), {1, 1, 1}});
  world.insert(c, undelayed);
  net::record_rewind_tick(world, session, {}, 3, history);
  EXPECT_EQ(recorded(), (Rows{{2, 2.0}}));

  session.net_entities = {{2, b}, {3, c}};
  session.entity_net_ids = {{b, 2}, {c, 3}};
  session.next_net_id = 4;
  net::record_rewind_tick(world, session, {}, 4, history);
  EXPECT_EQ(recorded(), (Rows{{2, 2.0}, {3, 3.0}}));

  // Seen at 2 (no delay): b as it was then, with its values; c is in no
  // entry up to the one after tick 2, so it is not in the view. Seen at 4,
  // both from the newest numbering.
  const auto positions = [&](std::uint64_t seen) {
    const auto view = net::build_rewind_view(world, &session, history, 4, 9, seen);
    std::map<std::uint32_t, double> bodies;
    if (view)
      for (const auto& body : view->bodies) bodies[body.entity] = body.position.x;
    return std::pair{bodies, view ? view->synced.size() : 0};
  };
  EXPECT_EQ(positions(2), (std::pair{std::map<std::uint32_t, double>{{b.index, 2.0}}, std::size_t{1}}));
  EXPECT_EQ(positions(4), (std::pair{std::map<std::uint32_t, double>{{b.index, 2.0}, {c.index, 3.0}}, std::size_t{0}}));
}

// Between renumberings the column may reorder under the recorder (a node
// that is not networked losing its transform moves the last entry into its
// place) and a networked node may lose its transform: every tick still
// records each node under its own id, and only the nodes it can.
TEST(NetRewind, ARecordFollowsTheColumnWhenItsOrderChanges) {
  using vexmora_core::ecs::Transform;
  using vexmora_core::math::DVec3;
  vexmora_core::ecs::World world;
  const Entity a = world.spawn(), scenery = world.spawn(), b = world.spawn(), c = world.spawn();
  for (const auto& [e, x] : {std::pair{a, 1.0}, {scenery, 9.0}, {b, 2.0}, {c, 3.0}})
    world.insert(e, Transform{{}, DVec3(x, 0, 0), {1, 1, 1}});
  for (const Entity e : {a, b, c}) world.insert(e, Replicated{});
  vexmora_net::NetSession session(nullptr, false);
  session.net_entities = {{1, a}, {2, b}, {3, c}};
  session.entity_net_ids = {{a, 1}, {b, 2}, {c, 3}};
  session.next_net_id = 4;
  vexmora_editor::anim::ReplicaHistory history;
  using Rows = std::vector<std::pair<std::uint64_t, double>>;
  const auto record = [&](std::uint64_t tick) {
    net::record_rewind_tick(world, session, {}, tick, history);
    Rows out;
    for (const auto& r : history.ticks.back().records()) out.emplace_back(r.net_id, r.position.x);
    std::sort(out.begin(), out.end());
    return out;
  };
  const auto move = [&](Entity e, double x) { world.get_mut<Transform>(e.index)->position.x = x; };
  EXPECT_EQ(record(1), (Rows{{1, 1.0}, {2, 2.0}, {3, 3.0}}));
  move(a, 1.5);
  EXPECT_EQ(record(2), (Rows{{1, 1.5}, {2, 2.0}, {3, 3.0}}));

  world.remove<Transform>(scenery.index, scenery.generation);
  move(c, 3.5);
  EXPECT_EQ(record(3), (Rows{{1, 1.5}, {2, 2.0}, {3, 3.5}}));
  move(b, 2.5);
  EXPECT_EQ(record(4), (Rows{{1, 1.5}, {2, 2.5}, {3, 3.5}}));

  world.remove<Transform>(a.index, a.generation);
  EXPECT_EQ(record(5), (Rows{{2, 2.5}, {3, 3.5}}));
  EXPECT_FALSE(history.ticks.back().has(*history.ticks.back().numbering->slot_of(1)));
  world.insert(a, Transform{{}, DVec3(4, 0, 0), {1, 1, 1}});
  EXPECT_EQ(record(6), (Rows{{1, 4.0}, {2, 2.5}, {3, 3.5}}));
  EXPECT_EQ(record(7), (Rows{{1, 4.0}, {2, 2.5}, {3, 3.5}}));
}

}  // namespace net_predict_test
