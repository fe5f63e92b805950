// The animator and effect handles and the node shader controls: what their
// commands queue (and refuse, queuing nothing), and what their queries and
// bone reads answer from the tables the host fills.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

extern "C" {
#include <lua.h>
}

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "script_support.hpp"
#include "vexmora_script/anim_api.hpp"
#include "vexmora_script/euler.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/vfx_api.hpp"

namespace vs = vexmora_script;
using Cmd = vs::AnimCommand;

namespace {

// Drives the script API through one host. Each test gets a new fixture, and so a new host: it runs
// Lua source with `run`, then inspects the queued commands or the printed lines.
class AnimatorHandle : public testing::Test {
 protected:
  // Publishes the node metatable as the global MT, so scripts can build a node handle from a bare
  // id with setmetatable, without a scene.
  void SetUp() override {
    lua_State* L = host.state();
    lua_getfield(L, LUA_REGISTRYINDEX, "vexmora_node_mt");
    lua_setglobal(L, "MT");
  }
  // Runs `source` with `a`, the animator of node 7, and `err(f)`, the error
  // of calling f without its position; the lines printed.
  std::vector<std::string> run(const std::string& source) {
    // err gives 'no error' when f succeeds, so a call that should be refused but is not shows up
    // as a text mismatch. The gsub strips the leading chunk name and line so messages can be
    // compared without them.
    const std::string prelude =
        "local a = setmetatable({__id = 7}, MT):animator()\n"
        "local function err(f) local ok, e = pcall(f) return ok and 'no error' or (tostring(e):gsub('^[^:]*:%d+: ', '')) end\n";
    auto st = vexmora_script_test::run(host, prelude + source);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
    return vexmora_script_test::drain_texts(host);
  }
  // Taking empties the queue, which lets the table-driven tests below reuse one host from case to
  // case.
  std::vector<Cmd> queued() { return vs::take_anim_commands(host); }

  vs::ScriptHost host = vs::install_global_api();
};

// Checks that q holds one command, for node 7, of kind T. The reference points into q, so it must
// not outlive that vector. On a wrong kind the test is marked failed and a default T returned, so
// the caller's checks can run on without a null pointer; on an empty q, at(0) throws.
template <class T>
const T& only(const std::vector<Cmd>& q) {
  EXPECT_EQ(q.size(), 1u);
  EXPECT_EQ(q.at(0).entity, 7u);
  const T* c = std::get_if<T>(&q.at(0).kind);
  if (!c) ADD_FAILURE() << "another command was queued";
  static const T none{};
  return c ? *c : none;
}

template <class T>
const T& only_write(const std::vector<Cmd>& q) {
  const auto& w = only<vs::BoneWrite>(q);
  const T* c = std::get_if<T>(&w);
  if (!c) ADD_FAILURE() << "another bone write was queued";
  static const T none{};
  return c ? *c : none;
}

// Each case is Lua source and a check of the commands it leaves. The calls also pin how arguments
// convert: numbers serve as names, numeric strings as numbers, and options left out stay unset or
// take their default.
TEST_F(AnimatorHandle, CommandsQueueWhatTheArgumentsSay) {
  struct Case {
    const char* call;
    std::function<void(const std::vector<Cmd>&)> check;
  };
  const std::vector<Case> cases = {
      {"a:play('Run')",
       [](auto& q) {
         const auto& p = only<Cmd::Play>(q);
         EXPECT_EQ(p.state, "Run");
         EXPECT_FALSE(p.layer || p.fade || p.restart);
       }},
      {"a:restart(5, '0.5', 'Upper')",
       [](auto& q) {
         // The arguments after the state are fade, then layer.
         const auto& p = only<Cmd::Play>(q);
         EXPECT_EQ(p.state, "5");
         EXPECT_EQ(p.layer, "Upper");
         EXPECT_EQ(p.fade, 0.5f);
         EXPECT_TRUE(p.restart);
       }},
      {"a:crossfade('Run', 0.2, 'Legs')",
       [](auto& q) {
         // crossfade queues the same Play command as play and restart, here with a fade and
         // without the restart flag.
         const auto& p = only<Cmd::Play>(q);
         EXPECT_EQ(p.layer, "Legs");
         EXPECT_EQ(p.fade, 0.2f);
         EXPECT_FALSE(p.restart);
       }},
      {"a:stop(nil, 1)", [](auto& q) { EXPECT_EQ(only<Cmd::Stop>(q).fade, 1.0f); }},
      {"a:setSpeed(2)", [](auto& q) { EXPECT_EQ(only<Cmd::AnimatorSpeed>(q).speed, 2.0f); }},
      {"a:setSpeed(2, 'Legs')", [](auto& q) { EXPECT_EQ(only<Cmd::LayerSpeed>(q).layer, "Legs"); }},
      // Left out is false; 0 is a true condition.
      {"a:setEnabled()", [](auto& q) { EXPECT_FALSE(only<Cmd::Enabled>(q).enabled); }},
      {"a:setEnabled(0)", [](auto& q) { EXPECT_TRUE(only<Cmd::Enabled>(q).enabled); }},
      {"a:setCulling('whenVisible')", [](auto& q) { EXPECT_EQ(only<Cmd::Culling>(q).mode, 1); }},
      {"a:setLayerWeight('Upper', 0.25)", [](auto& q) { EXPECT_EQ(only<Cmd::LayerWeight>(q).weight, 0.25f); }},
      {"a:seek(1.5)",
       [](auto& q) {
         EXPECT_EQ(only<Cmd::Seek>(q).time, 1.5f);
         EXPECT_FALSE(only<Cmd::Seek>(q).layer);
       }},
      {"a:setParam('speed', 3)", [](auto& q) { EXPECT_EQ(only<Cmd::Param>(q).value, 3.0f); }},
      // Weights clamp into [0, 1].
      {"a:setBonePos('Hand', {x = 1, y = 2, z = 3}, 2)",
       [](auto& q) {
         const auto& w = only_write<vs::BoneWriteSet>(q);
         EXPECT_EQ(w.weight, 1.0f);
         EXPECT_EQ(w.position, vexmora_core::math::Vec3(1, 2, 3));
         EXPECT_FALSE(w.add);
       }},
      {"a:addBonePos('Hand', {x = 1, y = 2}, -0.5)",
       [](auto& q) {
         // The weight -0.5 becomes 0 and the write is still queued; a vec3 without z is accepted.
         const auto& w = only_write<vs::BoneWriteSet>(q);
         EXPECT_EQ(w.weight, 0.0f);
         EXPECT_TRUE(w.add);
       }},
      // The angles are queued as given; made into a rotation they turn
      // about +Y.
      {"a:setBoneRot('Head', 0.5, 0, 0)",
       [](auto& q) {
         const auto& w = only_write<vs::BoneWriteSet>(q);
         ASSERT_TRUE(w.rotation);
         EXPECT_EQ(w.bone, "Head");
         EXPECT_EQ(w.rotation->yaw, 0.5f);
         EXPECT_EQ(w.rotation->pitch, 0.0f);
         EXPECT_EQ(w.rotation->roll, 0.0f);
         EXPECT_EQ(w.weight, 1.0f);
         const auto rotation = vs::from_euler(w.rotation->yaw, w.rotation->pitch, w.rotation->roll);
         // Yaw 0.5 carries +Z towards +X, so x is sin(0.5), about 0.479, and y stays 0. The total
         // angle of 0.5 shows that zero pitch and roll add no turn.
         const auto turned = rotation * vexmora_core::math::Vec3(0, 0, 1);
         EXPECT_NEAR(turned.x, std::sin(0.5), 1e-6);
         EXPECT_NEAR(turned.y, 0.0, 1e-6);
         EXPECT_NEAR(glm::angle(rotation), 0.5, 1e-6);
       }},
      // A bone name too long for the string's own storage, a numeric bone
      // name and a weight.
      {"a:addBoneRot('mixamorig:LeftHandIndex1', 0, 0.25, -1, 0.5) a:setBoneRot(3, 1, 2, 3)",
       [](auto& q) {
         ASSERT_EQ(q.size(), 2u);
         const auto& first = std::get<vs::BoneWriteSet>(std::get<vs::BoneWrite>(q[0].kind));
         EXPECT_EQ(first.bone, "mixamorig:LeftHandIndex1");
         // The values after the bone are yaw, pitch, roll and weight: 0, 0.25, -1 and 0.5.
         EXPECT_EQ(first.rotation->pitch, 0.25f);
         EXPECT_EQ(first.rotation->roll, -1.0f);
         EXPECT_EQ(first.weight, 0.5f);
         EXPECT_TRUE(first.add);
         const auto& second = std::get<vs::BoneWriteSet>(std::get<vs::BoneWrite>(q[1].kind));
         EXPECT_EQ(second.bone, "3");
         EXPECT_FALSE(second.add);
       }},
      // A nil weight is the full weight; arguments past the weight count
      // for nothing.
      {"a:setBoneRot('Head', 1, 2, 3, nil) a:setBoneRot('Neck', 1, 2, 3, 0.25, 'extra')",
       [](auto& q) {
         ASSERT_EQ(q.size(), 2u);
         EXPECT_EQ(std::get<vs::BoneWriteSet>(std::get<vs::BoneWrite>(q[0].kind)).weight, 1.0f);
         const auto& second = std::get<vs::BoneWriteSet>(std::get<vs::BoneWrite>(q[1].kind));
         EXPECT_EQ(second.bone, "Neck");
         EXPECT_EQ(second.weight, 0.25f);
         EXPECT_EQ(second.rotation->roll, 3.0f);
         EXPECT_EQ(q[1].entity, q[0].entity);
       }},
      {"a:lookAt('Head', {x = 0, y = 0, z = 0})",
       [](auto& q) {
         const auto& w = only_write<vs::BoneWriteLookAt>(q);
         // A single name becomes a list of one. Without options the limit is 75 and no axis is
         // set.
         EXPECT_EQ(w.bones, std::vector<std::string>{"Head"});
         EXPECT_EQ(w.limit, 75.0f);
         EXPECT_FALSE(w.axis);
       }},
      {"a:lookAt({'Neck', 2}, {x = 0, y = 0}, {limit = 400, axis = {x = 1, y = 0}})",
       [](auto& q) {
         const auto& w = only_write<vs::BoneWriteLookAt>(q);
         EXPECT_EQ(w.bones, (std::vector<std::string>{"Neck", "2"}));
         // 400 is cut to 180, and the next case raises -5 to 0.
         EXPECT_EQ(w.limit, 180.0f);
         EXPECT_EQ(w.axis, vexmora_core::math::Vec3(1, 0, 0));
       }},
      {"a:lookAt('Head', {x = 0, y = 0}, {limit = -5})",
       [](auto& q) { EXPECT_EQ(only_write<vs::BoneWriteLookAt>(q).limit, 0.0f); }},
      {"a:reach('Hand', {x = 1, y = 2, z = 3}, {pole = {x = 0, y = 1}, mid = 'Fore', weight = 0.5})",
       [](auto& q) {
         const auto& w = only_write<vs::BoneWriteReach>(q);
         EXPECT_EQ(w.end_bone, "Hand");
         EXPECT_EQ(w.mid_bone, "Fore");
         EXPECT_FALSE(w.root_bone);
         EXPECT_EQ(w.pole, vexmora_core::math::DVec3(0, 1, 0));
         EXPECT_EQ(w.weight, 0.5f);
       }},
  };
  // The trace names the failing call. run must print nothing, and queued drains the commands so
  // the next case starts from an empty queue.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_TRUE(run(std::string(c.call)).empty());
    c.check(queued());
  }
}

// Checks that a refused call raises and leaves nothing behind, even when its earlier arguments
// were good, as in the bone list {'Neck', {}}. Argument numbers in the messages count the handle:
// in a:play() the missing state is #2, while in a.play(5, 'Run') the 5 is #1.
TEST_F(AnimatorHandle, RefusedCallsQueueNothing) {
  struct Case {
    const char* call;
    const char* error;  // the start of the message
  };
  // A lone number is refused as a bone for lookAt, although a number inside a list is accepted as
  // a name. Culling modes are compared with case, so 'WhenVisible' fails where 'whenVisible'
  // passes.
  const std::vector<Case> cases = {
      {"a:crossfade('Run')", "invalid argument #3 to 'crossfade' (number expected, got nil)"},
      {"a:play()", "invalid argument #2 to 'play'"},
      {"a.play(5, 'Run')", "invalid argument #1 to 'play'"},
      {"a:setCulling('WhenVisible')",
       "anim:setCulling: 'WhenVisible' is not a culling mode — accepted: always, whenVisible, reduced"},
      {"a:lookAt({}, {x = 0, y = 0})", "anim:lookAt: name at least one bone"},
      {"a:lookAt(true, {x = 0, y = 0})", "anim:lookAt: the bones are a name or a list of names, root-most first"},
      {"a:lookAt(3, {x = 0, y = 0})", "anim:lookAt: the bones are a name or a list of names, root-most first"},
      {"a:lookAt({true}, {x = 0, y = 0})", "error converting Lua boolean to String"},
      {"a:lookAt({'Neck', {}}, {x = 0, y = 0})", "error converting Lua table to String"},
      {"a:lookAt('Head', 5)", "anim:lookAt: the target is a vec3 (world space)"},
      {"a:lookAt('Head', {x = 0, y = 0}, {angle = 3})", "anim:lookAt:"},
      {"a:setParam('speed', math.huge)", "anim:setParam: the value is a finite number"},
      {"a:setParam('speed', 1e300)", "anim:setParam: the value is a finite number"},  // infinite as a float
      {"a:setBonePos('Hand', {x = 0, y = 0}, 0/0)", "anim:setBonePos: the weight is a number from 0 to 1"},
      {"a:setBonePos('Hand', 'up')", "anim:setBonePos: the position is a vec3"},
      {"a:setBoneRot('Head', 0.5, 0)", "invalid argument #5 to 'setBoneRot'"},
      {"a:setBoneRot({}, 0, 0, 0)", "invalid argument #2 to 'setBoneRot' (string expected, got table)"},
      {"a:setBoneRot('Head', 0, 0, 0, 0/0)", "anim:setBoneRot: the weight is a number from 0 to 1"},
      {"a:addBoneRot('Head', 0, 0, 0, 'half')", "invalid argument #6 to 'addBoneRot'"},
      {"a.setBoneRot(5, 'Head', 0, 0, 0)", "invalid argument #1 to 'setBoneRot'"},
      // A handle whose id is no whole number in range.
      {"a.setBoneRot({__id = -1}, 'Head', 0, 0, 0)", "error converting Lua number to an unsigned 32-bit integer"},
      {"a.setBoneRot({__id = 1.5}, 'Head', 0, 0, 0)", "error converting Lua number to an unsigned 32-bit integer"},
      {"a.setBoneRot({__id = '7x'}, 'Head', 0, 0, 0)", "error converting Lua string to an unsigned 32-bit integer"},
      {"a.setBoneRot({}, 'Head', 0, 0, 0)", "error converting Lua nil to an unsigned 32-bit integer"},
      {"a:reach('Hand', {x = 0, y = 0}, {pole = 3})", "anim:reach: `pole` is a vec3 (world space)"},
      {"a:reach('Hand', {x = 0, y = 0}, {weight = math.huge})", "anim:reach: the weight is a number from 0 to 1"},
      {"local _ = a.Play", "animator has no method 'Play' — did you mean 'play'? (animator methods are camelCase)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const auto lines = run(std::string("print(err(function() ") + c.call + " end))");
    ASSERT_EQ(lines.size(), 1u);
    // rfind with start 0 can match just at the beginning, so this is a prefix test and the tail of
    // a message may vary.
    EXPECT_EQ(lines[0].rfind(c.error, 0), 0u) << lines[0];
    EXPECT_TRUE(queued().empty());
  }
  // Other keys read nil, and a handle keeps what is written into it.
  EXPECT_EQ(run("a.note = 3 print(a.jump, a[1], a.note)"), std::vector<std::string>{"nil\tnil\t3"});
}

// Fills the animator table by hand and reads it back through the handle. Node 7 has a finished
// state in its first layer and an empty second layer, node 8 a layer without a state, and node 9
// no entry.
TEST_F(AnimatorHandle, QueriesReadTheAnimatorTableOfTheLastPass) {
  auto events = std::make_shared<vs::StateEventTable>();
  events->push_back({"idle", {}, 4.0f});
  events->push_back({"attack", {{0.35f, "onHit"}}, 1.0f});
  vs::FrameAnimatorTable view;
  view[7].layers = {{"Base", std::string("attack"), 1.0f, true}, {"Upper", std::nullopt, 0.0f, false}};
  view[7].events = events;
  view[8].layers = {{"Base", std::nullopt, 2.5f, false}};
  vs::set_animator_view(host, view);

  // Queries without a layer name read the first layer, Base. Upper has no state and the layer
  // 'Nope' does not exist; both read nil.
  EXPECT_EQ(run("print(a:state(), a:current(), a:time(), a:finished(), a:state('Upper'), a:time('Nope'))"),
            std::vector<std::string>{"attack\tattack\t1\ttrue\tnil\tnil"});
  // A finished state no longer plays by name, but the layer still holds it.
  EXPECT_EQ(run("print(a:isPlaying('attack'), a:isPlaying(), a:isPlaying('idle'))"),
            std::vector<std::string>{"false\ttrue\tfalse"});
  // The event time is stored as a float, so 0.35 comes back slightly off: it is not equal to Lua's
  // double 0.35 but lies within 1e-6. The clip list is a plain table without a metatable, and the
  // unknown state 'run' gives nil.
  EXPECT_EQ(run("local e = a:events('attack') print(table.concat(a:clips(), ','), table.concat(a:layers(), ','),"
                " a:duration('idle'), #e, e[1].t == 0.35, math.abs(e[1].t - 0.35) < 1e-6, e[1].func,"
                " a:events('run'), getmetatable(a:clips()))"),
            std::vector<std::string>{"idle,attack\tBase,Upper\t4\t1\tfalse\ttrue\tonHit\tnil\tnil"});
  // Nothing plays: no state, but the first layer's stored time.
  EXPECT_EQ(run("local b = setmetatable({__id = 8}, MT):animator() print(b:state(), b:time(), b:isPlaying())"),
            std::vector<std::string>{"nil\t2.5\tfalse"});
  // No entry at all.
  EXPECT_EQ(run("local b = setmetatable({__id = 9}, MT):animator()"
                " print(b:state(), b:time(), b:finished(), b:isPlaying(), #b:clips(), #b:layers(), b:duration('x'),"
                " b:events('x'))"),
            std::vector<std::string>{"nil\tnil\tfalse\tfalse\t0\t0\tnil\tnil"});
  // A play shows in the queries only after the next pass.
  EXPECT_EQ(run("a:play('idle') print(a:state())"), std::vector<std::string>{"attack"});
}

}  // namespace

namespace {

// Adds a world with one real node to the animator fixture, since bone reads combine a pose with
// the node's own transform.
class BoneReads : public AnimatorHandle {
 protected:
  // Node 7's pose: Upper at the model origin, Lower 1 up the y axis turned a
  // quarter about +z, Bar with no matrix yet.
  void pose() {
    auto cache = host.pose_cache->borrow_mut();
    // The order matters: the stamp moves on first, the pose is stored under it, and pruning then
    // drops nodes that were not stored since.
    vs::advance_pose_stamp(*cache);
    // Read right to left: the quarter turn applies first, about the bone's own origin, and then
    // the move, so that origin lands at (0, 1, 0) instead of being swung round.
    glm::mat4 lower = glm::translate(glm::mat4(1.0f), glm::vec3(0, 1, 0)) *
                      glm::mat4_cast(glm::angleAxis(1.5707964f, glm::vec3(0, 0, 1)));
    // Three names but two matrices, which leaves Bar known by name and without a matrix.
    vs::store_node_pose(*cache, node.index,
                        std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"Upper", "Lower", "Bar"}),
                        {glm::mat4(1.0f), lower});
    vs::prune_pose_cache(*cache);
  }
  void SetUp() override {
    // Sets the MT global that on_hero's scripts need to build their handles.
    AnimatorHandle::SetUp();
    node = vexmora_script_test::add_test_node(world, "Hero", {10, 0, 0});
    // on_hero writes the id 0 into its handle, so the node must really have index 0.
    ASSERT_EQ(node.index, 0u);
    vs::check_scene_resync(host, world);
  }
  std::vector<std::string> on_hero(const std::string& source) {
    return run("local n = setmetatable({__id = 0}, MT) local h = n:animator()\n" + source);
  }
  vexmora_core::ecs::World world;
  vexmora_core::ecs::Entity node{};
};

// Reads go through three stages: no pose yet, a pose stored, and a frame in which the node was not
// posed. A missing pose or matrix gives nil, while an unknown bone name on a posed model raises.
TEST_F(BoneReads, BonesSitUnderTheNodesWorldTransform) {
  // Before the first pose nothing is posed: nil, three nils, no values.
  EXPECT_EQ(on_hero("print(n:bonePos('Upper'), select('#', n:boneRot('Upper')), n:boneRot('Upper'),"
                    " select('#', h:boneWorld('Upper')), n:bones())"),
            std::vector<std::string>{"nil\t3\tnil\t0\tnil"});
  pose();
  // Lower is at (0, 1, 0) in the model and the node at x = 10, hence (10, 1, 0). The roll of about
  // 1.5708 is scaled by 1000 and rounded to 1571. boneWorld returns the position and then the
  // angles. Bar is listed by bones() but has no position.
  EXPECT_EQ(on_hero("local p = n:bonePos('Lower') local _, _, roll = n:boneRot('Lower')\n"
                    "local q, yaw = h:boneWorld('Lower')\n"
                    "print(p.x, p.y, p.z, math.floor(roll * 1000 + 0.5), q.y, yaw, table.concat(n:bones(), ','),"
                    " n:bonePos('Bar'))"),
            std::vector<std::string>{"10\t1\t0\t1571\t1\t0\tUpper,Lower,Bar\tnil"});
  EXPECT_EQ(on_hero("print(err(function() n:bonePos('Hed') end)) print(err(function() n:boneRot('upper') end))"
                    " print(err(function() h:boneWorld('x') end))"),
            (std::vector<std::string>{
                "node:bonePos: no bone \"Hed\" on this model — node:bones() lists them (it reads: Upper, Lower, Bar)",
                "node:boneRot: no bone \"upper\" on this model — node:bones() lists them (did you mean `Upper`?)",
                "node:boneWorld: no bone \"x\" on this model — node:bones() lists them (it reads: Upper, Lower, Bar)"}));
  // A node not posed in a frame leaves the cache in that frame.
  {
    // Moves to a new stamp with nothing stored under it, so pruning removes the node. The braces
    // end the borrow before scripts read the cache again.
    auto cache = host.pose_cache->borrow_mut();
    vs::advance_pose_stamp(*cache);
    vs::prune_pose_cache(*cache);
  }
  EXPECT_EQ(on_hero("print(n:bones(), n:bonePos('Upper'))"), std::vector<std::string>{"nil\tnil"});
}

}  // namespace

namespace {

// Follows particle commands and effect requests to their queues, then checks that refused calls
// add nothing, and at last reads the particle view.
TEST_F(AnimatorHandle, EffectHandleQueuesAndReadsTheParticleView) {
  EXPECT_TRUE(run("local e = setmetatable({__id = 7}, MT):particles()\n"
                  "e:play() e:stop() e:restart() e:setIntensity('10') e:setBeamEnd(1, 2, 3)\n"
                  "spawnEffect('vfx/x', 1, 2, 3) spawnEffect(5, 1, 2, 3, 4, nil, 6)")
                  .empty());
  using Kind = vs::ParticleCommand::Kind;
  // exchange leaves the queue empty, which the checks after the refused calls rely on.
  const auto commands = std::exchange(*host.particle_commands->borrow_mut(), {});
  ASSERT_EQ(commands.size(), 5u);
  EXPECT_EQ(commands[0].kind, Kind::Play);
  EXPECT_EQ(commands[2].kind, Kind::Restart);
  EXPECT_EQ(commands[3].intensity, 10.0f);  // the host clamps, not the call
  EXPECT_EQ(commands[4].point, vexmora_core::math::DVec3(1, 2, 3));
  const auto effects = std::exchange(*host.effect_requests->borrow_mut(), {});
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[0].velocity, vexmora_core::math::DVec3(0, 0, 0));
  EXPECT_EQ(effects[1].key, "5");
  // A velocity part left out counts as 0: 4, nil, 6 gives (4, 0, 6), and leaving out all three
  // gives zero.
  EXPECT_EQ(effects[1].velocity, vexmora_core::math::DVec3(4, 0, 6));

  // Both missing z values are argument #4: setBeamEnd counts the handle first, spawnEffect its
  // key. Unlike on the animator handle, a wrongly cased e:Play gets no suggestion and fails as a
  // call on nil.
  EXPECT_EQ(run("local e = setmetatable({__id = 7}, MT):particles()\n"
                "print(err(function() e:setBeamEnd(1, 2) end))\n"
                "print(err(function() spawnEffect('vfx/x', 1, 2) end))\n"
                "print(err(function() e:Play() end):match('attempt to call') ~= nil, e.alive2)"),
            (std::vector<std::string>{"invalid argument #4 to 'setBeamEnd' (number expected, got nil)",
                                      "invalid argument #4 to 'spawnEffect' (number expected, got nil)", "true\tnil"}));
  EXPECT_TRUE(host.particle_commands->borrow()->empty());
  EXPECT_TRUE(host.effect_requests->borrow()->empty());

  // Node 7's entry holds the asset, the live count and the playing flag. Node 8 has none, so its
  // reads fall back to false, 0 and nil.
  vs::set_particle_view(host, {{7, {"vfx/spark", 5, true}}});
  EXPECT_EQ(run("local e = setmetatable({__id = 7}, MT):particles()\n"
                "local f = setmetatable({__id = 8}, MT):particles()\n"
                "print(e:isPlaying(), e:alive(), e:asset(), f:isPlaying(), f:alive(), f:asset())"),
            std::vector<std::string>{"true\t5\tvfx/spark\tfalse\t0\tnil"});
}

// The accepted and the refused calls run in one script and the queues are compared whole, so an
// entry left by a refused call would show.
TEST_F(AnimatorHandle, ShaderControlsQueueTheirWrites) {
  EXPECT_EQ(run("local n = setmetatable({__id = 7}, MT)\n"
                "n:setShaderParam('glow', 2) n:setShaderTexture(' ramp', 'rt:Cam') n:setScreenShader('Blur')\n"
                "print(err(function() n:setShaderTexture('   ', 'a.png') end))\n"
                "print(err(function() n:setScreenShader() end))"),
            (std::vector<std::string>{
                "node:setShaderTexture(slot, ref) — slot is the name the shader declares, e.g. \"ramp\" for `texture ramp`",
                "invalid argument #2 to 'node:setScreenShader' (string expected, got nil)"}));
  // A single number fills the first of the four components and the rest are 0.
  EXPECT_EQ(*host.shader_param_requests->borrow(),
            (std::vector<vs::ShaderParamRequest>{{7, std::nullopt, "glow", {2, 0, 0, 0}}}));
  // The leading space in ' ramp' is kept, whereas a slot of spaces alone is refused above.
  EXPECT_EQ(*host.shader_texture_requests->borrow(),
            (std::vector<vs::ShaderTextureRequest>{{7, std::nullopt, " ramp", "rt:Cam"}}));
  EXPECT_EQ(*host.screen_shader_requests->borrow(), (std::vector<vs::ScreenShaderRequest>{{7, "Blur", false}}));
}

}  // namespace
