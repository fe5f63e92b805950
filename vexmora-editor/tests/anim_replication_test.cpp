// Animators across the network: the server's capture of replicated nodes'
// animators, a client's steering toward a received state, and the rewind
// view of a stamped call's sender.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "anim/library.hpp"
#include "anim/replication.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/net.hpp"

namespace anim_replication_test {

using namespace vexmora_editor::anim;
namespace m = vexmora_core::matter;
using vexmora_core::math::DVec3;

// The clip takes its copy of the name before the name is moved into the state; the other way round
// the clip would be left without it.
vexmora_anim::AnimState state(std::string name, float duration, bool looped) {
  vexmora_anim::Clip clip;
  clip.name = name;
  clip.duration = duration;
  return vexmora_anim::AnimState(std::move(name), std::move(clip), 1.0f, looped);
}

// Layers of six states S0 .. S5 (durations 1 s; S1 lasts 2 s), looped or not,
// each playing state `current` at `time`.
vexmora_anim::Animator animator(std::size_t layers, bool looped, std::uint32_t current, float time) {
  // Builds an animator that looks as if it had been running for a while, so that a test can start
  // from any state and time without stepping frames.
  std::vector<vexmora_anim::AnimLayer> list;
  for (std::size_t l = 0; l < layers; ++l) {
    std::vector<vexmora_anim::AnimState> states;
    for (int s = 0; s < 6; ++s) states.push_back(state("S" + std::to_string(s), s == 1 ? 2.0f : 1.0f, looped));
    list.emplace_back("L" + std::to_string(l), std::move(states), 0u);
  }
  vexmora_anim::Animator a({}, std::move(list), 0.0f);
  for (std::size_t l = 0; l < layers; ++l) {
    a.play(static_cast<std::uint32_t>(l), current, std::nullopt, true);
    a.seek(static_cast<std::uint32_t>(l), time);
    // No update runs in these tests, so the phase is set by hand. The tests then expect a received
    // state to leave it at Running.
    a.layers[l].phase = vexmora_anim::LayerPhase::Running;
  }
  return a;
}

vexmora_net::NodeAnimatorState remote(std::vector<vexmora_net::LayerState> layers, float speed = 1.0f) {
  vexmora_net::NodeAnimatorState r;
  r.speed = speed;
  r.layers = std::move(layers);
  return r;
}
// The clip field carries the index of a state within its layer. A layer state made without this
// helper has no clip and stands for a stopped layer.
vexmora_net::LayerState playing(std::uint16_t state, float time, float weight = 1.0f) {
  vexmora_net::LayerState l;
  l.has_clip = true;
  l.clip = state;
  l.time = time;
  l.weight = weight;
  return l;
}

// Steers one layer per case and checks that its time is touched only when the state changes or the
// two sides have drifted too far apart.
TEST(AnimReplication, AppliedStatesSeekOnlyBeyondTheTolerance) {
  struct Case {
    const char* what;
    bool looped;
    std::uint32_t local_state;
    float local_time;
    std::uint16_t remote_state;
    float remote_time;
    float time;  // the layer's time afterwards
    bool finished;
  };
  // In the first case 0.95 and 0.05 lie 0.1 s apart around the loop of a 1 s clip, not 0.9 s, so
  // the time stays. In the second the gap is 0.4 s and the layer seeks. After a switch the
  // received time is taken and held to the clip's length, 7.0 becoming 1.0. A layer 0.00005 s
  // short of its end counts as finished, one 0.0002 s short does not.
  const std::vector<Case> cases = {
      {"across the loop point", true, 0, 0.95f, 0, 0.05f, 0.95f, false},
      {"drifted too far", false, 1, 0.5f, 1, 0.9f, 0.9f, false},
      {"switched", false, 2, 0.7f, 5, 0.3f, 0.3f, false},
      {"switched to its end", false, 2, 0.1f, 5, 0.99995f, 0.99995f, true},
      {"switched short of its end", false, 2, 0.1f, 5, 0.9998f, 0.9998f, false},
      {"past the clip", false, 2, 0.1f, 5, 7.0f, 1.0f, true},
      {"a state the client lacks", false, 2, 0.4f, 9, 0.1f, 0.4f, false},
  };
  for (const Case& c : cases) {
    vexmora_anim::Animator a = animator(1, c.looped, c.local_state, c.local_time);
    // The weight of 1.7 is out of range and has to end up as 1.0. The speed of 0.5 is taken over
    // in every case, even when the state is unknown.
    apply_replicated(a, remote({playing(c.remote_state, c.remote_time, 1.7f)}, 0.5f), kReplicationTolerance);
    const auto& layer = a.layers[0];
    // The states are numbered 0 to 5, so the received index 9 has no counterpart and the layer
    // stays in the state it was playing.
    EXPECT_EQ(layer.current, c.remote_state < 6 ? c.remote_state : c.local_state) << c.what;
    EXPECT_NEAR(layer.time, c.time, 1e-6) << c.what;
    EXPECT_EQ(layer.finished, c.finished) << c.what;
    EXPECT_EQ(layer.phase, vexmora_anim::LayerPhase::Running) << c.what;
    EXPECT_EQ(layer.weight, 1.0f) << c.what;
    EXPECT_EQ(a.speed, 0.5f) << c.what;
  }
}

TEST(AnimReplication, StoppedRemoteLayersStopAndExtraLayersAreLeftAlone) {
  vexmora_anim::Animator a = animator(2, true, 3, 0.2f);
  vexmora_net::LayerState stopped;
  stopped.weight = 0.25f;
  // Three layers are received for an animator with two. They are matched by position, the third is
  // ignored, and no layer is added for it.
  apply_replicated(a, remote({stopped, playing(4, 0.5f), playing(1, 0.5f)}), kReplicationTolerance);
  EXPECT_EQ(a.layers[0].current, 0u);  // back to its default state
  EXPECT_EQ(a.layers[0].weight, 0.25f);
  EXPECT_EQ(a.layers[1].current, 4u);
  EXPECT_EQ(a.layers.size(), 2u);
}

// The animators below a replicated node are sent under that node, each with a slot number that the
// snapshot stops giving out after 255.
TEST(AnimReplication, SnapshotsNumberTheFirst256AnimatorsOfASubtree) {
  ShellAnim anim;
  vexmora_scene::AnimControllerDoc ctl;
  vexmora_scene::AnimLayerDoc layer;
  layer.name = "Base";
  ctl.layers.push_back(layer);
  anim.library->controllers = {{"ctl", ctl}};
  World world;
  RigMap rigs;
  const Entity root = world.spawn();
  world.insert(root, vexmora_core::net::Replicated{});
  std::vector<Entity> animated;
  for (int i = 0; i < 300; ++i) {
    const Entity e = world.spawn();
    // The children are not replicated themselves; they are reached through their parent, which has
    // no animator of its own.
    world.insert(e, m::Parent{root});
    world.insert(e, m::AnimController{"ctl"});
    if (auto built = build_animator_instance(anim, world, rigs, e)) anim.runtime.instances.emplace(e, std::move(*built));
    animated.push_back(e);
  }
  // A replicated node that keeps its animators to itself sends nothing.
  const Entity quiet = world.spawn();
  vexmora_core::net::Replicated off;
  off.animator = false;
  world.insert(quiet, off);
  world.insert(quiet, m::AnimController{"ctl"});
  if (auto built = build_animator_instance(anim, world, rigs, quiet)) anim.runtime.instances.emplace(quiet, std::move(*built));

  const auto states = snapshot_animators(world, rigs, anim.runtime);
  // Of the 300 animators the first 256 are sent, in slots 0 to 255, and the other 44 are left out.
  // The node marked with animator = false adds nothing.
  ASSERT_EQ(states.size(), 256u);
  // The entity of a state is the replicated node, not the child that is animated; the slot tells
  // which child is meant.
  EXPECT_EQ(states.front().entity, root);
  EXPECT_EQ(states.back().slot, 255u);
  ASSERT_EQ(states.front().layers.size(), 1u);
  // The controller's layer has no states, so it is sent as a layer without a clip and with a rate
  // of 0, but it is still sent and the layer count stays right.
  EXPECT_FALSE(states.front().layers[0].has_clip);
  EXPECT_EQ(states.front().layers[0].rate, 0.0f);
}

TEST(AnimReplication, RewindTicks) {
  struct Case {
    std::uint64_t now, seen;
    std::uint8_t delay;
    std::uint64_t tick;
  };
  // The tick is seen minus delay, held between now - 15 and now and not below 0. So 95 - 6 gives
  // 89, 50 - 6 = 44 is raised to 85, 130 - 6 = 124 is lowered to 100, and 3 - 6 ends at 0 instead
  // of wrapping around.
  for (const Case& c : {Case{10, 3, 6, 0}, Case{100, 95, 6, 89}, Case{100, 50, 6, 85}, Case{100, 130, 6, 100}})
    EXPECT_EQ(rewind_tick(c.now, c.seen, c.delay), c.tick) << c.now << " " << c.seen;
}

TEST(AnimReplication, RewindViewPicksTheRecordAroundTheTick) {
  World world;
  // Each entity stands for one case: recorded before the tick, recorded too late, replicated
  // without its position, and not replicated at all.
  const Entity moving = world.spawn(), late = world.spawn(), still = world.spawn(), plain = world.spawn();
  for (const Entity e : {moving, late}) world.insert(e, vexmora_core::net::Replicated{});
  vexmora_core::net::Replicated values_only;
  values_only.transform = false;
  world.insert(still, values_only);
  const std::unordered_map<std::uint64_t, Entity> nodes = {{1, moving}, {2, late}, {3, still}, {4, plain}};
  // The position repeats the tick of the record, so the result shows which entry was picked and
  // that nothing was blended: a blend for tick 86 would not give 80.
  const auto record = [](std::uint64_t id, double x) {
    ReplicaRecord r;
    r.net_id = id;
    r.position = DVec3(x, 0, 0);
    r.scripts = {{"mover", {{"hp", vexmora_core::save::SaveValue{}}}}};
    return r;
  };
  ReplicaHistory history;
  // The entries are pushed in rising tick order. The plain node is in the first one, yet it must
  // not show up in the view because it is no longer marked as replicated.
  push_replica_tick(history, 80, {record(1, 80), record(4, 80)});
  push_replica_tick(history, 90, {record(1, 90), record(3, 90)});
  push_replica_tick(history, 95, {record(2, 95)});
  push_replica_tick(history, 100, {record(2, 100)});
  // seen 92 with the delay of 6: u = 86.
  const auto view = rewind_view(world, nodes, history, 100, 7, 92);
  EXPECT_EQ(view.sender, 7u);
  std::map<std::uint32_t, double> bodies;
  for (const auto& b : view.bodies) bodies[b.entity] = b.position.x;
  // moving: the newest at or before 86; still: only at 90, the first entry
  // after 86, but without its position; late: not in the entry after 86.
  EXPECT_EQ(bodies, (std::map<std::uint32_t, double>{{moving.index, 80.0}}));
  // The synced values are gathered apart from the bodies, so the node that keeps its position to
  // itself still appears here. The script field holds the entity's index, and the list is sorted
  // because its order is not part of the check.
  std::vector<std::uint32_t> with_values;
  for (const auto& s : view.synced) with_values.push_back(s.script);
  std::sort(with_values.begin(), with_values.end());
  EXPECT_EQ(with_values, (std::vector<std::uint32_t>{moving.index, still.index}));
}

}  // namespace anim_replication_test
