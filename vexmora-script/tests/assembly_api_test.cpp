// The `assembly` table: the requests each command queues, the order of its
// argument checks and their messages, and the readings of the host's
// snapshot and impact lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "script_support.hpp"
#include "vexmora_script/assembly_api.hpp"

namespace assembly_api_test {

using vexmora_core::math::DVec3;
using vexmora_script::AssemblyRequest;
using vexmora_script::ScriptHost;
using vexmora_script_test::run_error;
using vexmora_script_test::run_lines;
using Kind = AssemblyRequest::Kind;

// One host per test, with helpers that put the two node tables in front of each chunk. The nodes
// are plain tables, since the commands need only their `__id`.
struct Assemblies {
  ScriptHost host = vexmora_script::install_global_api();
  // Each chunk names the root 4 and its part 5.
  static constexpr const char* kNodes = "local root, part = {__id = 4}, {__id = 5} ";
  std::vector<std::string> lines(const std::string& source) { return run_lines(host, kNodes + source); }
  std::string error(const std::string& source) { return run_error(host, kNodes + source); }
  // The queue is moved out and an empty one left behind, so a second call returns only what was
  // queued since the first.
  std::vector<AssemblyRequest> taken() { return std::exchange(*host.assembly_requests->borrow_mut(), {}); }
};

// The requests must come out in the order of the calls, as the checks below go by index.
TEST(AssemblyCommands, EachCallQueuesItsRequest) {
  Assemblies a;
  a.lines(R"(
    assembly.force(root, {x = 1, y = 2})
    assembly.torque(root, vec3(0, 3, 0))
    assembly.forceAt(root, vec3(1, 0, 0), vec3(0, 1, 0))
    assembly.impulseAt(root, vec3(0, 0, 2), vec3(1, 1, 1))
    assembly.merge(root, root)
    assembly.rebuild(root)
    assembly.setAnchored(root)
    assembly.keepLive(root, 0)
    assembly.syncColliders(root)
    assembly.teleport(root, vec3(7, 8, 9))
  )");
  const auto r = a.taken();
  // This has to stop the test on a mismatch, because the lines below index up to 9.
  ASSERT_EQ(r.size(), 10u);
  // `force` and `torque` both become a push. Each fills its own vector and leaves the other at
  // zero, which is how they are told apart below.
  const Kind kinds[] = {Kind::push,    Kind::push,   Kind::push_at,   Kind::impulse_at,     Kind::merge,
                        Kind::rebuild, Kind::anchor, Kind::keep_live, Kind::sync_colliders, Kind::teleport};
  for (std::size_t i = 0; i < r.size(); ++i) {
    EXPECT_EQ(r[i].kind, kinds[i]) << i;
    EXPECT_EQ(r[i].root, 4u) << i;
  }
  // The table gave no z, so it reads as 0.
  EXPECT_EQ(r[0].force, DVec3(1, 2, 0));
  EXPECT_EQ(r[0].torque, DVec3(0.0));
  EXPECT_EQ(r[1].torque, DVec3(0, 3, 0));
  EXPECT_EQ(r[1].force, DVec3(0.0));
  // The second vector is the point of attack and the first the force, for `forceAt` and
  // `impulseAt` alike.
  EXPECT_EQ(r[2].point, DVec3(0, 1, 0));
  EXPECT_EQ(r[3].force, DVec3(0, 0, 2));
  // Merging an assembly with itself is queued like any other merge; the command does not compare
  // the two ids.
  EXPECT_EQ(r[4].other, 4u);
  EXPECT_FALSE(r[6].on);  // no second argument: off
  EXPECT_TRUE(r[7].on);   // 0 is true in a script
  EXPECT_EQ(r[9].point, DVec3(7, 8, 9));
}

TEST(AssemblyCommands, SplitsTakeOneNodeOrAListACallbackAndAPrefab) {
  Assemblies a;
  a.lines(R"(
    assembly.split(root, part)
    assembly.split(root, {part, {__id = 6}}, function() end, "Debris")
    assembly.split(root, {part}, nil, "   ")
  )");
  const auto r = a.taken();
  ASSERT_EQ(r.size(), 3u);
  // A single node becomes a list of one, so whoever handles the request deals with lists only.
  EXPECT_EQ(r[0].parts, std::vector<std::uint32_t>{5});
  EXPECT_FALSE(r[0].callback);
  EXPECT_EQ(r[1].parts, (std::vector<std::uint32_t>{5, 6}));
  EXPECT_EQ(r[1].prefab, "Debris");
  ASSERT_TRUE(r[1].callback);
  // The callback is held as a reference number into the Lua registry. It is pushed here to see
  // that it still leads to a function, then popped to leave the stack as it was.
  lua_rawgeti(a.host.state(), LUA_REGISTRYINDEX, *r[1].callback);
  EXPECT_TRUE(lua_isfunction(a.host.state(), -1));
  lua_pop(a.host.state(), 1);
  EXPECT_FALSE(r[2].prefab);  // white space only
}

TEST(AssemblyCommands, ArgumentErrorsQueueNothing) {
  Assemblies a;
  // The rows also fix the order of the checks, as a call with two wrong arguments reports the one
  // read first. An id of -1 is refused like a value that is no node.
  const std::pair<const char*, const char*> cases[] = {
      {"assembly.force(root)", "assembly.force: force: expected a vec3 (or a table with x, y, z)"},
      {"assembly.force(3, vec3(1, 0, 0))", "assembly.force(node, force): pass the assembly root node"},
      {"assembly.forceAt(root, vec3(1, 0, 0))", "assembly.forceAt: at: expected a vec3"},
      {"assembly.merge(root, {})", "assembly.merge: other: pass the assembly root node"},
      {"assembly.split(root, {})", "assembly.split: no parts given"},
      {"assembly.split(root, {part, 3})", "assembly.split: parts entry: pass the assembly root node"},
      {"assembly.split(root, 'x')", "assembly.split: parts: pass the assembly root node"},
      // The callback is read before the node, which is wrong too here.
      {"assembly.split(nil, {}, 'not a function')", "function expected, got string"},
      {"assembly.split(nil, part)", "assembly.split(node, parts): pass the assembly root node"},
      {"assembly.teleport(root, 'up')", "assembly.teleport: pos: expected a vec3"},
      {"assembly.info({__id = -1})", "assembly.info(node): pass the assembly root node"},
  };
  for (const auto& [source, message] : cases) {
    const std::string got = a.error(source);
    // A part of the message is enough, which leaves room for the position Lua puts in front.
    EXPECT_NE(got.find(message), std::string::npos) << source << " -> " << got;
  }
  // The rows share one host, so this covers them all. It includes `{part, 3}`, where the first
  // entry is valid: a half-read list must not be queued.
  EXPECT_TRUE(a.taken().empty());
}

TEST(AssemblyReadings, InfoAndImpactsComeFromTheLastRefresh) {
  Assemblies a;
  vexmora_script::AssemblyInfo info;
  info.parts = {5, 6};
  info.com = DVec3(1, 2, 3);
  info.origin = DVec3(1, 1, 1);
  info.mass = 2.5f;
  info.velocity = {0, -1, 0};
  info.anchored = true;
  // The snapshot is keyed by the root's id, so only node 4 has an entry.
  a.host.assembly_snapshot->borrow_mut()->emplace(4, info);
  vexmora_physics::AssemblyImpact hit;
  hit.root = 4;
  hit.part = 6;
  hit.impulse = 3;
  // The two speeds must stay distinct: this one is read as `speed`, the relative one as
  // `speedAbs`.
  hit.approach_speed = 1.5f;
  hit.relative_speed = 2;
  hit.point = DVec3(0, 0.5, 0);
  (*a.host.assembly_impacts->borrow_mut())[4].push_back(hit);
  // Node 5 is a part and not a key in either map. `info` then answers nil, but `impacts` gives an
  // empty list, so a script can take its length without a check. The teleport is only queued, so
  // the origin still reads 1 from the snapshot.
  EXPECT_EQ(a.lines(R"(
    local i = assembly.info(root)
    print(i.mass, i.com.x, i.com.z, i.vel.y, i.anchored, i.grounded, #i.parts, i.parts[2])
    local hits = assembly.impacts(root)
    print(#hits, hits[1].part, hits[1].impulse, hits[1].speed, hits[1].speedAbs, hits[1].y)
    print(assembly.info(part), #assembly.impacts(part))
    -- A command does not change what a reading in the same call sees.
    assembly.teleport(root, vec3(9, 9, 9))
    print(assembly.info(root).origin.x)
  )"),
            (std::vector<std::string>{"2.5\t1\t3\t-1\ttrue\tfalse\t2\t6", "1\t6\t3\t1.5\t2\t0.5", "nil\t0", "1"}));
}

}  // namespace assembly_api_test
