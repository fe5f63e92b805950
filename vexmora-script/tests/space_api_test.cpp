// The `space` table: the two-body propagator, the warp request and its
// range, and the readouts of a snapshot (bodies, the dominant body by the
// tightest sphere of influence, gravity and the conic of a craft).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "script_support.hpp"
#include "vexmora_script/space_api.hpp"

namespace space_api_test {

using vexmora_script::ScriptHost;
using vexmora_script::SpaceBody;
using vexmora_script_test::drain_texts;
using vexmora_script_test::run;

// A script error fails the test but doesn't end it: the lines logged before the error are still
// returned, and the comparison in the caller shows how far the script came.
std::vector<std::string> lines_of(ScriptHost& host, const std::string& source) {
  auto st = run(host, source);
  EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
  return drain_texts(host);
}

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SpaceApi, PropagateFollowsTheConicOrGivesTheInputBack) {
  ScriptHost host = vexmora_script::install_global_api();
  const auto lines = lines_of(host, R"(
    local function f(...)
      local t = {...}
      for i, v in ipairs(t) do t[i] = string.format("%.6f", v) end
      return table.concat(t, " ")
    end
    print(f(space.propagate(100, 0, 0, 0, 0, math.sqrt(10), 1000, math.pi * math.sqrt(1000) / 2)))
    print(f(space.propagate(1, 2, 3, 4, 5, 6, 0, 10)))
    print(f(space.propagate(1, 2, 1/0, 4, 5, 6, 1000, 10)))
    print(f(space.propagate(100, 0, 0, 0, 0, 6, 1000, 0)))
  )");
  // A circular orbit at r = 100 with mu = 1000 has speed sqrt(1000 / 100) = sqrt(10) and period 2
  // pi sqrt(1000). A quarter of it turns +x into +z and the velocity to -x. The other calls give
  // their input back: mu of 0, an infinite coordinate, and a time of 0.
  EXPECT_EQ(lines, (std::vector<std::string>{"0.000000 0.000000 100.000000 -3.162278 0.000000 0.000000",
                                             "1.000000 2.000000 3.000000 4.000000 5.000000 6.000000",
                                             "1.000000 2.000000 inf 4.000000 5.000000 6.000000",
                                             "100.000000 0.000000 0.000000 0.000000 0.000000 6.000000"}));
}

TEST(SpaceApi, WarpRequestsWithinRangeAndRefusesTheRest) {
  ScriptHost host = vexmora_script::install_global_api();
  // The snapshot's 4 is what space.warp() reads. A request of 100000 returns its own value and
  // goes to warp_request, so the two reads after it still print 4.
  host.space->borrow_mut()->warp = 4;
  const auto lines = lines_of(host, R"(
    for _, m in ipairs({0.5, 100001, 1/0, 0/0}) do print(select(2, pcall(space.warp, m))) end
    print(space.warp(100000), space.warp(), space.warp(nil), space.time())
  )");
  EXPECT_EQ(lines, (std::vector<std::string>{"space.warp: multiplier 0.5 out of range (1 .. 100000)",
                                             "space.warp: multiplier 100001 out of range (1 .. 100000)",
                                             "space.warp: multiplier inf out of range (1 .. 100000)",
                                             "space.warp: multiplier NaN out of range (1 .. 100000)",
                                             "100000\t4\t4\t0"}));
  EXPECT_EQ(*host.warp_request->borrow(), 100000.0);
}

TEST(SpaceApi, ReadoutsUseTheTightestSphereOfInfluence) {
  ScriptHost host = vexmora_script::install_global_api();
  EXPECT_EQ(lines_of(host, "print(#space.bodies(), space.dominant(0, 0, 0), space.elements(0, 0, 0, 1, 0, 0), "
                           "space.gravity(0, 0, 0))"),
            std::vector<std::string>{"0\tnil\tnil\t0\t0\t0"});
  {
    // The inner block ends the mutable borrow before any Lua reads the bodies. Moon and Twin share
    // place and sphere, which makes a tie.
    auto snap = host.space->borrow_mut();
    snap->time = 12;
    snap->bodies = {SpaceBody{"Sun", 0, 0, 0, 0, 0, 0, 1000, 10, kInf},
                    SpaceBody{"Moon", 50, 0, 0, 0, 0, 0, 1, 1, 5},
                    SpaceBody{"Twin", 50, 0, 0, 0, 0, 0, 2, 1, 5},
                    SpaceBody{"Odd", -50, 0, 0, 0, 0, 0, 1, 1, std::numeric_limits<double>::quiet_NaN()}};
  }
  // At x = 55 the Moon is exactly 5 away and still dominates, ahead of its equal Twin, which is
  // listed later; at 56 the Sun takes over. A NaN sphere holds nothing, so the Sun also wins at
  // -50.
  const auto lines = lines_of(host, R"(
    local b = space.bodies()
    print(#b, b[1].name, b[1].soi, b[2].soi, b[4].soi, b[1].mu, space.body("sun"), space.body("Moon").x)
    print(space.dominant(55, 0, 0), space.dominant(56, 0, 0), space.dominant(-50, 0, 0))
    local e = space.elements(100, 0, 0, 0, 0, 3.5)
    print(e.body, string.format("%.6f %.6f %.6f %.6f %.6f", e.a, e.e, e.period, e.apoapsis, e.periapsis))
    e = space.elements(100, 0, 0, 0, 0, 6)
    local keys = {}
    for k in pairs(e) do keys[#keys + 1] = k end
    table.sort(keys)
    print(table.concat(keys, ","), e.a, string.format("%.6f %.6f", e.e, e.periapsis))
    local ax, ay, az = space.gravity(10, 0, 0)
    print(ax, ay, az)
    ax, ay, az = space.gravity(0, 0, 0)
    print(ax == ax and ax ~= 1/0 and ay == ay and az == az)
  )");
  // An infinite or NaN soi prints as -1, and "sun" finds nothing because names match by case. With
  // v = 3.5, a = 1000 / (20 - 12.25) = 129.03 and e = 12.25 / 10 - 1 = 0.225. With v = 6 the orbit
  // is open: a is negative, and period and apoapsis are left out. Gravity at r = 10 is 1000 / 100,
  // from the Sun alone.
  EXPECT_EQ(lines, (std::vector<std::string>{"4\tSun\t-1\t5\t-1\t1000\tnil\t50", "Moon\tSun\tSun",
                                             "Sun\t129.032258 0.225000 291.224102 158.064516 100.000000",
                                             "a,body,e,periapsis\t-62.5\t2.600000 100.000000", "-10\t0\t0", "true"}));
}

}  // namespace space_api_test
