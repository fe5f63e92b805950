// The `nav` table on a flat level and without a mesh, the agent and obstacle
// handles, and the host's agent step that walks the nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "nav_level.hpp"
#include "script_support.hpp"
#include "vexmora_script/nav_api.hpp"

namespace nav_api_test {

namespace vs = vexmora_script;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::World;
using vexmora_core::math::DVec3;
using vexmora_script_test::flat_nav_level;

// Each test gets its own host and world. Script globals survive from one `ok` call to the next
// within a test, which is how a handle stored in one chunk is used by later ones.
class NavApi : public testing::Test {
 protected:
  // Runs `source`; fails the test with the error when it raises.
  void ok(const std::string& source) {
    auto st = vexmora_script_test::run(host, source);
    // A failed ASSERT returns from this helper only; the test body goes on with its next
    // statement.
    ASSERT_TRUE(st) << st.error().message;
  }
  // The error `source` raises.
  std::string error_of(const std::string& source) {
    auto st = vexmora_script_test::run(host, source);
    // The placeholder contains none of the expected messages, so a chunk that wrongly succeeds
    // fails the caller's `find` check.
    return st ? std::string("(no error)") : st.error().message;
  }
  Entity add_node(const std::string& name, DVec3 at) {
    Entity e = vexmora_script_test::add_test_node(world, name, at);
    // The host has to notice the new node before a script can name it. Tests then address nodes by
    // order of creation, the first as {__id = 0} and the second as {__id = 1}.
    vs::check_scene_resync(host, world);
    return e;
  }
  // Returns the first filled slot, so it names a particular agent only while one is enrolled. The
  // borrow ends on return, so use the reference before anything adds or removes agents.
  const vexmora_nav::NavAgent& only_agent() {
    auto nav = host.nav_agents->borrow();
    // Slots can be empty, since a destroyed agent gives its slot up.
    for (const auto& slot : nav->agents.slots)
      if (slot) return *slot;
    ADD_FAILURE() << "no agent";
    // ADD_FAILURE does not leave the function, so a reference must still be returned; being
    // static, this object outlives the call.
    static const vexmora_nav::NavAgent none;
    return none;
  }
  // Lets a test plant states that scripts cannot set directly, such as a half-finished link
  // crossing.
  vexmora_nav::NavAgent& only_agent_mut() { return const_cast<vexmora_nav::NavAgent&>(only_agent()); }
  // One simulated frame is 1/60 s, so 120 frames are two seconds. The order matters: the resync
  // takes in added and removed nodes before the agents step, and the sync comes last so that
  // `position_of` sees the result in the world.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      vs::check_scene_resync(host, world);
      vs::step_nav_agents(host, 1.0f / 60.0f);
      vs::sync_script_columns(host, world);
    }
  }
  // The entity must be alive and have a Transform, because the lookup is dereferenced unchecked.
  DVec3 position_of(Entity e) { return world.get<vexmora_core::ecs::Transform>(e.index)->position; }

  vs::ScriptHost host = vs::install_global_api();
  World world;
};

TEST_F(NavApi, QueriesAnswerOnTheFlatLevelAndSeeObstacles) {
  vs::set_navmesh(host, flat_nav_level());
  // The level is a 20 by 20 square. The 2 by 2 hole leaves 400 - 4 = 396 and splits the floor into
  // four areas of 11 numbers each, hence 44. The ray from x = -5 stops at the hole's face, x = -1.
  // The detour passes two corners: sqrt(16 + 1) twice plus 2 along the side is 10.2462. Removing
  // the hole restores the straight 10.
  ok(R"(
    assert(nav.AREA_STRIDE == 11 and nav.LINK_STRIDE == 8)
    assert(nav.ready())
    local p = nav.nearest(vec3(1, 0, 2))
    assert(p.x == 1 and p.y == 0 and p.z == 2, tostring(p))
    assert(nav.nearest(vec3(10.01, 0, 0), 0) == nil)
    assert(nav.nearest("x") == nil and nav.onMesh(vec3(3, 0, 3)))
    assert(nav.regionOf(vec3(1, 0, 2)) == 0 and nav.regionOf(vec3(30, 0, 0)) == nil)
    assert(nav.regionOf(vec3(1, 0, 2), -1) == nil and nav.regionOf("x") == nil)
    local c, whole = nav.path(vec3(1, 0, 1), vec3(1, 0, 1))
    assert(#c == 2 and whole == true)
    assert(nav.distance(vec3(1, 0, 1), vec3(1, 0, 1)) == 0)
    local list, n = nav.areas()
    assert(#list == 11 and n == 1 and list[11] >= 1, #list)
    assert(nav.settings().area == 400 and nav.settings().areaCount == 1)
    local a, b = nav.random(0.5, 0.5), nav.random(0.5, 0.5)
    assert(a.x == b.x and a.z == b.z)
    assert(nav.raycast(vec3(-5, 0, 0), vec3(5, 0, 0)) == nil)
    assert(nav.ground()[1].name == "walkable" and #nav.offLinks() == 0)

    local hole = nav.obstacle(vec3(0, 0, 0), vec3(2, 2, 2))
    local stop = nav.raycast(vec3(-5, 0, 0), vec3(5, 0, 0))
    assert(math.abs(stop.x + 1) < 1e-6 and stop.z == 0, tostring(stop))
    list, n = nav.areas()
    assert(#list == 44 and n == 4, #list)
    for k = 0, n - 1 do assert(list[11 * k + 11] >= 1) end
    assert(nav.settings().area == 396)
    local d = nav.distance(vec3(-5, 0, 0), vec3(5, 0, 0))
    assert(math.abs(d - 10.2462) < 1e-4, d)
    assert(select(2, nav.links()) > 0)
    assert(hole:remove() and nav.distance(vec3(-5, 0, 0), vec3(5, 0, 0)) == 10)
  )");
}

// Two areas side by side: where `random` picks with u at either end and a
// zero-radius near square, and the walk of `raycast` from off the mesh.
TEST_F(NavApi, RandomPicksByAreaAndRaycastStartsWhereItSnaps) {
  auto level = flat_nav_level();
  // The original area becomes the western half, x from -10 to 0; its copy covers 0 to 10, and its
  // centre has to be moved by hand.
  level.polys[0].max_x = 0.0f;
  auto east = level.polys[0];
  east.min_x = 0.0f;
  east.max_x = 10.0f;
  east.center = {5.0f, 0.0f, 0.0f};
  level.polys.push_back(east);
  // One portal list per area, both empty: the halves touch along x = 0 without a passage between
  // them.
  level.portals = {{}, {}};
  vs::set_navmesh(host, level);
  // The point (0, 0, 3) lies on the shared edge, so both footprints hold it and the sampler counts
  // 2. Picks outside 0..1 act like the nearest end. A centre that is no point is ignored, so the
  // whole mesh is sampled and v = 0.5 gives z = 0. A ray starting off the mesh stops where it
  // starts, and a ray of no length hits nothing.
  ok(R"(
    local first, last = nav.random(0, 0), nav.random(1, 1)
    assert(first.x == -10 and first.z == -10, tostring(first))
    assert(last.x == 10 and last.z == 10, tostring(last))
    assert(nav.random(-3, -3).x == first.x and nav.random(7, 7).x == last.x)
    -- A square of no size keeps the areas whose footprint holds the point,
    -- each at the least weight; none when no footprint does.
    local s = nav.sampler(vec3(0, 0, 3), 0)
    assert(s.count == 2, s.count)
    local p = s:point(0.25, 0.5)
    assert(p.x == 0 and p.z == 3, tostring(p))
    assert(nav.random(0.5, 0.5, vec3(30, 0, 0), 0) == nil)
    assert(nav.random(0.5, 0.5, "not a point", 0).z == 0)
    local far = nav.raycast(vec3(40, 5, 1), vec3(0, 0, 0))
    assert(far.x == 40 and far.y == 5 and far.z == 1, tostring(far))
    assert(nav.raycast(vec3(1, 0, 1), vec3(1, 0, 1)) == nil)
  )");
}

TEST_F(NavApi, WithoutAMeshQueriesAnswerEmptyAndOnlyArgumentsRaise) {
  // A budget of 0 is raised to 1, while negative and fractional budgets are refused further down.
  ok(R"(
    assert(nav.ready() == false and nav.onMesh(vec3(0, 0, 0)) == false)
    assert(nav.reachable(vec3(0, 0, 0), vec3(1, 0, 0)) == false)
    local c, whole = nav.path(vec3(0, 0, 0), vec3(1, 0, 0))
    assert(c == nil and whole == nil)
    local list, n = nav.areas()
    assert(list == nil and n == 0)
    assert(nav.random(0.5, 0.5) == nil and nav.sampler() == nil and nav.settings() == nil)
    assert(nav.obstacle(vec3(0, 0, 0), vec3(1, 1, 1)) == nil)
    assert(nav.obstacles() == 0 and nav.clearObstacles() == 0 and nav.link("x", false) == nil)
    assert(nav.budget() == 8 and nav.budget(0) == 1 and nav.budget(12) == 12 and nav.agents() == 0)
    nav.rebake(vec3(0, 0, 0), vec3(4, 4, 4))
  )");
  // A rebake request is queued even though no mesh exists yet.
  EXPECT_EQ(host.rebake_requests->borrow()->size(), 1u);
  // Arguments are checked before the mesh is looked for, so a wrong call raises here too instead
  // of answering nil.
  EXPECT_NE(error_of("nav.random()").find("invalid argument #1 to 'nav.random'"), std::string::npos);
  EXPECT_NE(error_of("nav.nearest(vec3(0,0,0), 'far')").find("invalid argument #2"), std::string::npos);
  for (const char* bad : {"nav.budget(-1)", "nav.budget(2.5)"})
    EXPECT_NE(error_of(bad).find("invalid argument #1 to 'nav.budget'"), std::string::npos) << bad;
}

// The method names the description lists are what the handles answer.
TEST_F(NavApi, TheListedHandleMethodsAreTheHandlesOwn) {
  // The mesh is needed for the second handle, since `nav.obstacle` answers nil without one.
  vs::set_navmesh(host, flat_nav_level());
  add_node("Walker", {});
  ok("node = {__id = 0}; agent = nav.agent(node); hole = nav.obstacle(vec3(0, 0, 0), vec3(1, 1, 1))");
  const auto listed = vs::nav_handle_method_names();
  // Adding or removing a handle method means changing this count along with the list.
  EXPECT_EQ(listed.size(), 7u);
  for (const vs::InstalledName& m : listed) {
    // Listed names have the form "table:method". The prefix picks the global handle to ask,
    // anything but the agent's going to the obstacle, and the text after the first colon is the
    // method.
    const std::string handle = m.name.starts_with("vexmora_nav_agent_mt:") ? "agent" : "hole";
    const std::string method = m.name.substr(m.name.find(':') + 1);
    ok("assert(type(" + handle + "." + method + ") == 'function', '" + m.name + "')");
  }
  // These are read as plain fields, so they do not belong in the method list.
  ok("assert(agent.pos ~= nil and type(agent.alive) == 'boolean' and type(hole.id) == 'number')");
}

TEST_F(NavApi, CallsWithWrongArgumentsRaiseTheirOwnMessages) {
  add_node("Walker", {});
  ok("node = {__id = 0}; agent = nav.agent(node)");
  // `message` is a fragment searched for anywhere in the error, so position prefixes do not
  // matter. The rows run in order on the same agent, and the speed checked at the end comes from
  // the `agent:set` row.
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"nav.agent(5)",
       "nav.agent(node[, opts]) takes a node \xE2\x80\x94 pass the `node` your script was given"},
      {"nav.agent()", "nav.agent(node[, opts]) takes a node"},
      {"nav.agent({})", "nav.agent(node[, opts]): that is not a node handle"},
      {"nav.agent(node, {sped = 1})", "nav.agent: no option called `sped` (did you mean `speed`?)"},
      {"agent:set{speed = 5, filter = {avoids = {}}}",
       "agent:set: no option called `avoids` (did you mean `avoid`?)"},
      {"agent:moveTo(5)", "agent:moveTo takes a vec3 (or anything with x/y/z)"},
      {"agent:teleport('x')", "agent:teleport takes a vec3"},
      {"nav.rebake(vec3(0,0,0), 5)",
       "nav.rebake(centre, size) takes two vec3s \xE2\x80\x94 the middle of the box to re-measure and how "
       "big it is"},
      {"nav.obstacle(1, 2)",
       "nav.obstacle(centre, size) takes two vec3s \xE2\x80\x94 the middle of the box and how "
       "big it is"},
      {"agent.moveTo()", "LuaAgent.moveTo"},
  };
  for (const auto& c : cases) EXPECT_NE(error_of(c.source).find(c.message), std::string::npos) << c.source;
  // The refused filter leaves the speed of the same call in place, and
  // nothing was enrolled by the failed calls.
  EXPECT_EQ(only_agent().params.speed, 5.0f);
  EXPECT_EQ(host.nav_agents->borrow()->bindings.size(), 1u);
}

TEST_F(NavApi, AgentOptionsAreBoundedAndTheRadiusFollowsTheMesh) {
  add_node("Walker", {});
  // Out-of-range values are brought to the nearest limit (speed -2 to 0, separation 9 to 4), a
  // negative priority is allowed, and a value that is no number leaves accel at 12.
  ok("a = nav.agent({__id = 0}, {speed = -2, separation = 9, priority = -1, accel = 'fast'})");
  {
    const auto& p = only_agent().params;
    EXPECT_EQ(p.speed, 0.0f);
    EXPECT_EQ(p.separation, 4.0f);
    EXPECT_EQ(p.priority, -1.0f);
    EXPECT_EQ(p.accel, 12.0f);
    EXPECT_EQ(p.radius, 0.5f);  // no mesh
  }
  // The first agent must go before the next is made, as `only_agent` returns the first filled
  // slot.
  ok("a:destroy()");
  auto thin = flat_nav_level();
  // A mesh radius of 0.02 is below the smallest an agent takes, so the agent gets 0.05.
  thin.settings.agent_radius = 0.02f;
  vs::set_navmesh(host, thin);
  ok("a = nav.agent({__id = 0})");
  EXPECT_EQ(only_agent().params.radius, 0.05f);

  // Drive words are matched without regard to case, and several words lead to the same mode.
  const std::pair<const char*, vs::DriveMode> words[] = {
      {"PHYSICS", vs::DriveMode::Body},   {"walk", vs::DriveMode::Auto}, {"auto", vs::DriveMode::Auto},
      {"Move", vs::DriveMode::Transform}, {"steer", vs::DriveMode::Off}, {"velocity", vs::DriveMode::Body}};
  for (const auto& [word, mode] : words) EXPECT_EQ(vs::parse_drive_mode(word), mode) << word;
}

TEST_F(NavApi, AGoneAgentAnswersNeutrallyAndIgnoresOrders) {
  add_node("Walker", {1, 0, 1});
  // A handle outlives its agent: numbers and points read as zero, `target` and `link` as nil, and
  // orders do nothing rather than raise, so a script need not check `alive` before each call.
  ok(R"(
    a = nav.agent({__id = 0})
    assert(a.alive and a.state == "idle" and a.pos.x == 1)
    a:destroy()
    assert(a.state == "gone" and a.alive == false and a.moving == false and a.arrived == false)
    assert(a.pos.x == 0 and a.pos.y == 0 and a.pos.z == 0 and a.target == nil)
    assert(a.remaining == 0 and a.speed == 0 and a.link == nil and #a:corners() == 0)
    a:moveTo(vec3(1, 2, 3)); a:stop(); a:teleport(vec3(1, 2, 3)); a:destroy(); a:set{}
    assert(nav.agents() == 0)
  )");
  // Option names are still checked on a gone agent, so a misspelt one raises although there is
  // nothing left to set.
  EXPECT_NE(error_of("a:set{bogus = 1}").find("agent:set: no option called `bogus`"), std::string::npos);
}

TEST_F(NavApi, HandleReadsFollowTheSlot) {
  add_node("Walker", {});
  // No frame runs in this test. The order is stored at once and readable through `target`, but the
  // state remains idle until a step takes it.
  ok("a = nav.agent({__id = 0}); a:moveTo({x = 1, y = 2, z = 3})");
  ok("assert(a.target.x == 1 and a.target.z == 3 and a.state == 'idle')");
  {
    auto& s = only_agent_mut();
    // The speed read is the horizontal length only: sqrt(9 + 16) = 5, with the vertical 12 left
    // out.
    s.vel = {3.0f, 12.0f, 4.0f};
    // From the agent at the origin the first corner is 5 away and the second 6 further, which
    // gives the remaining 11.
    s.corners = {{3.0f, 0.0f, 4.0f}, {3.0f, 0.0f, 10.0f}};
    // During a crossing `stop` clears the target but lets the crossing go on; `teleport` breaks it
    // off and empties the corners.
    s.state = vexmora_nav::NavAgentState::Crossing;
    s.traversal.direction = 1;
    s.traversal.kind = 2;
    s.traversal.progress = 0.25f;
  }
  ok(R"(
    assert(a.speed == 5 and a.velocity.y == 12)
    assert(a.remaining == 11, a.remaining)
    assert(#a:corners() == 2 and a:corners()[2].z == 10)
    assert(a.moving and a.linkKind == "jump" and a.linkProgress == 0.25 and a.link == nil)
    a:stop()
    assert(a.state == "crossing" and a.target == nil)
    a:teleport(vec3(4, 0, 5))
    assert(a.state == "idle" and a.pos.x == 4 and a.pos.z == 5 and a.target == nil and #a:corners() == 0)
  )");
}

TEST_F(NavApi, ObstacleHandlesReadTheBoxActuallyCut) {
  auto coarse = flat_nav_level();
  // Boxes grow outwards to whole cells in x and z, while the height stays as given. With cells of
  // 1, a box from -0.2 to 0.8 becomes -1 to 1: size 2, centre 0. One from 3.35 to 3.65 becomes 3
  // to 4.
  coarse.cell_size = 1.0f;
  vs::set_navmesh(host, coarse);
  ok(R"(
    h = nav.obstacle(vec3(0.3, 1, 0.3), vec3(1, 2, 1))
    local s, p = h.size, h.position
    assert(s.x == 2 and s.y == 2 and s.z == 2, tostring(s))
    assert(p.x == 0 and p.y == 1 and p.z == 0, tostring(p))
    assert(h.id == 1 and h.active)
    assert(h:remove() == true and h:remove() == false)
    assert(h.active == false and h.size == nil and h.position == nil and h.id == 1)
    nav.obstacle(vec3(-5, 0, -5), vec3(1, 1, 1)); nav.obstacle(vec3(5, 0, 5), vec3(1, 1, 1))
    assert(nav.clearObstacles() == 2 and nav.clearObstacles() == 0 and nav.obstacles() == 0)
    kept = nav.obstacle(vec3(0, 0, 0), vec3(1, 1, 1))
    assert(kept.active)
    -- A box of no width on a cell boundary stays without width; a small
    -- one inside a cell takes the whole cell.
    local flat = nav.obstacle(vec3(2, 1, 2), vec3(0, 2, 0)).size
    assert(flat.x == 0 and flat.y == 2 and flat.z == 0, tostring(flat))
    local small = nav.obstacle(vec3(3.5, 1, 3.5), vec3(0.3, 2, 0.3)).size
    assert(small.x == 1 and small.z == 1, tostring(small))
    assert(nav.clearObstacles() == 3)
    kept = nav.obstacle(vec3(0, 0, 0), vec3(1, 1, 1))
  )");
  EXPECT_NE(error_of("h.remove()").find("LuaObstacle.remove"), std::string::npos);
  // Handing over a mesh, even an equal one, raises the revision by one and drops the obstacles
  // scripts had placed, so the handle `kept` goes inactive.
  const auto revision = host.nav_agents->borrow()->agents.revision;
  vs::set_navmesh(host, coarse);
  EXPECT_EQ(host.nav_agents->borrow()->agents.revision, revision + 1);
  ok("assert(kept.active == false and nav.obstacles() == 0 and kept:remove() == false)");
}

TEST_F(NavApi, AvoidedAreasAreMatchedByNameOnEveryHandOver) {
  add_node("Walker", {});
  // An area's position in this list is its bit in the mask: mud is 1, so avoiding it clears the
  // value 2. 'MUD' matches without regard to case, and the unknown 'lava' changes nothing.
  vs::set_navmesh(host, flat_nav_level({{"walkable", 1.0f}, {"mud", 1.0f}}));
  ok("a = nav.agent({__id = 0}); a:set{filter = {avoid = {'MUD', 'lava'}, cost = {walkable = 3}, canJump = "
     "false}}");
  // Fetches the agent's filter anew and copies it, so each check sees the state after the latest
  // hand-over.
  auto filter = [&] { return only_agent().params.filter; };
  EXPECT_EQ(filter().include_mask, ~std::uint32_t{2});
  EXPECT_EQ(filter().costs[0], 3.0f);
  // Jump is link kind 2, so `canJump = false` clears 1 << 2 = 4.
  EXPECT_EQ(filter().link_kinds, 0xFF & ~4);
  // A mesh that keeps "mud" elsewhere moves the avoided bit with it; one
  // without it leaves every area allowed.
  vs::set_navmesh(host, flat_nav_level({{"mud", 1.0f}, {"walkable", 1.0f}}));
  EXPECT_EQ(filter().include_mask, ~std::uint32_t{1});
  vs::set_navmesh(host, std::nullopt);
  EXPECT_EQ(filter().include_mask, ~std::uint32_t{0});
  // Link kinds do not depend on area names, so this restriction survives losing the mesh.
  EXPECT_EQ(filter().link_kinds, 0xFF & ~4);
}

TEST_F(NavApi, LinksAreFoundByNameOrIdAndSwitchedOnce) {
  auto level = flat_nav_level();
  vexmora_nav::OffMeshLink door;
  door.id = 3;
  door.name = "door";
  door.from = {-2, 0, 0};
  door.to = {2, 0, 0};
  door.from_poly = door.to_poly = 0;
  vexmora_nav::OffMeshLink drop = door;
  // The copy also keeps the name "door". A lookup by name takes the first match, so switching
  // "door" leaves this link, id 0, on.
  drop.id = 0;
  drop.kind = vexmora_nav::OffMeshLinkKind::Drop;
  level.links = {door, drop};
  vs::set_navmesh(host, level);
  const auto revision = [&] { return host.nav_agents->borrow()->agents.revision; };
  // Taken after the mesh is set, since that raises the revision as well.
  const auto before = revision();
  // Link names must match exactly, unlike area names. A fractional id is cut, 3.9 to 3.
  ok(R"(
    assert(nav.link("door") == true and nav.link("DOOR") == nil and nav.link(-3) == nil)
    assert(nav.link(3.9, false) == false and nav.link("door", false) == false)
    -- Past the script integers a number is brought into the id range.
    assert(nav.link(-3e9) == true and nav.link(0) == true and nav.link(5e9) == nil)
    local l = nav.offLinks()
    assert(#l == 2 and l[1].kind == "placed" and l[1].generated == false and l[1].enabled == false)
    assert(l[2].kind == "drop" and l[2].generated == true and l[1].from.x == -2)
  )");
  // The link is switched off twice, first by id and then by name; the second call changes nothing
  // and must not raise the revision again.
  EXPECT_EQ(revision(), before + 1);
  EXPECT_NE(error_of("nav.link('do\\255or')").find("invalid utf-8"), std::string::npos);
}

TEST_F(NavApi, AnAvoidedAreaIsWalkedAround) {
  // The hole's north side is mud: the plain walker goes that way, the one
  // that avoids mud goes south.
  auto level = flat_nav_level({{"walkable", 1.0f}, {"mud", 1.0f}});
  // The hole is cut into the level itself before it is handed over, so its pieces can be
  // relabelled below.
  level.add_obstacle({0, 0, 0}, {2, 2, 2});
  for (auto& p : level.polys)
    if (p.min_z >= 1.0f && p.min_x >= -1.0f && p.max_x <= 1.0f) p.area = 1;
  vs::set_navmesh(host, level);
  // Both start at z = 0.5, closer to the mud side: the corner at z = 1 is about 4.03 away, the one
  // at z = -1 about 4.27. Mud costs the same as the rest, so only the filter can turn the second
  // walker south.
  add_node("Plain", {-5, 0, 0.5});
  add_node("Careful", {-5, 0, 0.5});
  ok(R"(
    plain = nav.agent({__id = 0}); plain:moveTo(vec3(5, 0, 0.5))
    careful = nav.agent({__id = 1}, {filter = {avoid = {"MUD"}}}); careful:moveTo(vec3(5, 0, 0.5))
  )");
  frames(1);
  // The z of the first corner tells which side of the hole the route takes.
  ok(R"(
    local function side(a)
      local c = a:corners()
      assert(#c >= 2, #c)
      return c[1].z
    end
    assert(side(plain) > 0, side(plain))
    assert(side(careful) < 0, side(careful))
  )");
}

TEST_F(NavApi, TheAgentStepWalksNodesAndTakesOrders) {
  const Entity walker = add_node("Walker", {-2, 0, 0});
  vs::set_navmesh(host, flat_nav_level());
  ok("a = nav.agent({__id = 0}, {speed = 8, accel = 40}); a:moveTo(vec3(2, 0, 1))");
  frames(1);
  ok("assert(a.state == 'moving', a.state)");
  // Two seconds are ample for a path of about 4.1 at speed 8, and the tolerance below allows for
  // stopping a little short.
  frames(120);
  ok("assert(a.arrived, a.state)");
  EXPECT_NEAR(position_of(walker).x, 2.0, 0.5);
  EXPECT_NEAR(position_of(walker).z, 1.0, 0.5);

  // A teleport moves the node at once, unless the agent drives nothing.
  ok("a:teleport(vec3(-4, 0, -4))");
  frames(1);
  EXPECT_EQ(position_of(walker).x, -4.0);
  // A destination given with the teleport is taken in the same frame: the
  // node lands at the point and has already set off from it.
  ok("a:teleport(vec3(-3, 0, -3)); a:moveTo(vec3(3, 0, 3))");
  frames(1);
  EXPECT_GT(position_of(walker).x, -3.0);
  EXPECT_LT(position_of(walker).x, -2.5);
  ok("assert(a.state == 'moving' and a.target ~= nil, a.state)");
  // Puts the node back at a known place for the check with the drive off.
  ok("a:teleport(vec3(-4, 0, -4))");
  frames(1);
  // The agent's own position changes at once, but with the drive off the node stays at -4, and the
  // following frame brings the agent back to it.
  ok("a:set{drive = 'off'}; a:teleport(vec3(6, 0, 6)); assert(a.pos.x == 6)");
  frames(1);
  EXPECT_EQ(position_of(walker).x, -4.0);
  frames(1);
  ok("assert(a.pos.x == -4, a.pos.x)");

  // A body drive writes the velocity with the body's own vertical part.
  host.body_table->borrow_mut()->insert({walker.index, vs::BodyState{{0.0f, -3.0f, 0.0f}}});
  ok("a:set{drive = 'body'}; a:moveTo(vec3(4, 0, -4))");
  frames(2);
  {
    // The borrow is kept inside this block so that it is released before the host is stepped
    // again.
    auto writes = host.velocity_writes->borrow();
    ASSERT_TRUE(writes->contains(walker.index));
    EXPECT_EQ(writes->at(walker.index).y, -3.0f);
    EXPECT_GT(writes->at(walker.index).x, 0.0f);
  }

  // The node's removal takes the agent with it.
  world.despawn(walker);
  frames(1);
  ok("assert(a.state == 'gone' and nav.agents() == 0)");
}

TEST_F(NavApi, WithoutAMeshAgentsFollowTheirNodesAndResetEmptiesTheCrowd) {
  const Entity walker = add_node("Walker", {3, 0, 4});
  ok("a = nav.agent({__id = 0}); a:moveTo(vec3(9, 0, 9))");
  // The node is moved from outside the agent. With no mesh to walk on, the agent takes over the
  // node's position, though its order keeps it in the moving state.
  world.get_mut<vexmora_core::ecs::Transform>(walker.index)->position = {5, 0, 6};
  frames(2);
  ok("assert(a.state == 'moving' and a.pos.x == 5 and a.pos.z == 6)");
  EXPECT_EQ(position_of(walker).x, 5.0);
  // Repeating the order asks for no new route; another point does.
  only_agent_mut().best_remaining = -1.0f;
  only_agent_mut().needs_path = false;
  ok("a:moveTo(vec3(9, 0, 9))");
  frames(1);
  EXPECT_EQ(only_agent().best_remaining, -1.0f);
  EXPECT_FALSE(only_agent().needs_path);
  ok("a:moveTo(vec3(9, 0, 9.5))");
  frames(1);
  // Without a mesh no route can be found, so the request is still open after the frame.
  EXPECT_TRUE(only_agent().needs_path);
  // The script global `a` survives the reset, but its agent does not.
  vs::reset_host(host, {});
  ok("assert(a.state == 'gone' and nav.agents() == 0)");
}

}  // namespace nav_api_test
