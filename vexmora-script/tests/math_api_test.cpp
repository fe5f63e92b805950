// The script vectors: both vec3 forms, vec2, the constructors, the far
// warning, the value readers and the material maps.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "script_support.hpp"
#include "vexmora_script/math_api.hpp"
#include "vx_luau/state.hpp"
#include "vx_luau/values.hpp"

namespace {

using vexmora_core::math::DVec3;
using vexmora_script::ScriptHost;

// `none` leaves the host as the global install built it; the other two choose the flag passed to
// `install_vec3_methods`.
enum class Mode { none, exact, fast };

// Records a failed install with EXPECT rather than ASSERT, because gtest's fatal assertions return
// without a value and so compile only in functions returning void. The host comes back either way.
ScriptHost host_in(Mode mode) {
  ScriptHost host = vexmora_script::install_global_api();
  if (mode != Mode::none) {
    EXPECT_TRUE(vexmora_script::install_vec3_methods(host, mode == Mode::fast));
  }
  return host;
}

// What `print(expr)` prints, or the error without its "chunk:line: " prefix.
std::string eval(ScriptHost& host, const std::string& expr) {
  // The expression becomes the argument list of `print`, so comma-separated expressions come out
  // as one tab-joined line. Statements do not fit there, which is why cases that need them wrap
  // them in a function called on the spot.
  auto st = vexmora_script::run_chunk(host, "print(" + expr + ")", "t");
  // Drained before the error check, so text printed ahead of a failure cannot leak into the next
  // `eval` on the same host.
  auto lines = vexmora_script_test::drain_texts(host);
  if (!st) {
    std::string m = st.error().message;
    if (m.starts_with("t:1: ")) m.erase(0, 5);
    return "error: " + m;
  }
  // Exactly one line counts as a result. Two lines give "(2 lines)", which matches no expected
  // text, so stray output fails the case instead of being dropped.
  return lines.size() == 1 ? lines[0] : "(" + std::to_string(lines.size()) + " lines)";
}

// Both pointers refer to string literals in the tables, so they stay valid for the whole run.
struct Case {
  const char* expr;
  const char* want;
};

// All cases of a table share one host, so a global set by one would be visible to the next; the
// cases keep their state in locals. EXPECT lets the remaining cases run after a mismatch, and the
// streamed expression names the one that failed.
void check(Mode mode, const std::vector<Case>& cases) {
  ScriptHost host = host_in(mode);
  for (const Case& c : cases) EXPECT_EQ(eval(host, c.expr), c.want) << c.expr;
}

// The trailing digits pin the arithmetic. 3 * (1/5) gives 0.6000000000000001 where 3/5 would print
// 0.6, and 2*0.9 + 6*0.1 gives 2.4000000000000004 where 2 + 4*0.1 would print 2.4. Squaring 1e200
// overflows and squaring 1e-200 underflows, and both normalize to zero. `lerp` does not clamp: at
// 1.5, x is 1*(-0.5) + 5*1.5 = 7. `towards` ignores the sign of its step and stops at the target,
// and a zero step still snaps across a gap of 1e-13.
TEST(ScriptVectors, ExactVec3) {
  // With a vec2 and a vec3 the left operand decides the result type, so vec2 + vec3 drops z while
  // vec3 + vec2 keeps it. Number arguments are converted before the vector is checked: `lerp(5)`
  // complains about missing argument #3, counting the receiver as #1, and not about the 5. Methods
  // coerce numeric strings, as in `lerp(..., '1')`, but the operators refuse them. A zero or
  // vanishingly short axis returns the vector unchanged even when the angle is NaN.
  check(Mode::exact,
        {
            {"typeof(vec3()), type(vec3())", "ExactVec3\tuserdata"},
            {"vec3(3, 4, 0):length(), vec3(3, 4, 0):magnitude(), vec3(3, 4, 0):lengthSquared()", "5\t5\t25"},
            {"vec3(3, 4, 0):normalized()", "vec3(0.6000000000000001, 0.8, 0)"},
            {"vec3(0, 0, 0):normalized(), vec3(1e200, 0, 0):normalized(), vec3(1e-200, 0, 0):normalized()",
             "vec3(0, 0, 0)\tvec3(0, 0, 0)\tvec3(0, 0, 0)"},
            {"vec3(1, 2, 3):dot({x = 4, y = 5}), vec3(1, 2, 3):dot(vec2(4, 5))", "14\t14"},
            {"vec3(1, 0, 0):cross(vec3(0, 1, 0))", "vec3(0, 0, 1)"},
            {"vec3(1, 2, 3):lerp(vec3(5, 6, 7), 0.1)", "vec3(1.4, 2.4000000000000004, 3.4000000000000004)"},
            {"vec3(1, 2, 3):lerp(vec3(5, 6, 7), 1.5), vec3(1, 2, 3):lerp(vec3(5, 6, 7), '1')",
             "vec3(7, 8, 9)\tvec3(5, 6, 7)"},
            {"vec3(3, 4, 0):flatten(), vec3(0, 5, 0):flatten(), vec3(3, 4, 0):flatten(vec3())",
             "vec3(1, 0, 0)\tvec3(0, 0, 0)\tvec3(0.6000000000000001, 0.8, 0)"},
            {"vec3(1, 2, 3):withX('2'), vec3(1, 2, 3):withZ(9)", "vec3(2, 2, 3)\tvec3(1, 2, 9)"},
            {"tostring(vec3(1, 0, 0):rotatedY(math.pi / 2).x), vec3(1, 0, 0):rotatedY(math.pi / 2).z",
             "6.123233995736766e-17\t-1"},
            {"vec3(1, 2, 3):rotatedY(0/0)", "vec3(NaN, 2, NaN)"},
            {"vec3(1, 0, 0):rotatedAround(vec3(), 0/0), vec3(1, 0, 0):rotatedAround(vec3(1e-170, 0, 0), 1)",
             "vec3(1, 0, 0)\tvec3(1, 0, 0)"},
            {"vec3(1, 0, 0):rotatedAround({x = 0, y = 2}, math.pi / 2) == vec3(1, 0, 0):rotatedY(math.pi / 2)",
             "true"},
            {"vec3(1, 0, 0):rotatedAround({x = 0, y = 2}, math.pi / 2).z", "-1"},
            {"vec3():towards(vec3(10, 0, 0), 3), vec3():towards(vec3(10, 0, 0), -3), vec3():towards(vec3(10, 0, 0), "
             "20)",
             "vec3(3, 0, 0)\tvec3(3, 0, 0)\tvec3(10, 0, 0)"},
            {"vec3():towards(vec3(1, 0, 0), 0), vec3():towards(vec3(1e-13, 0, 0), 0)",
             "vec3(0, 0, 0)\tvec3(0.0000000000001, 0, 0)"},
            {"tostring(vec3(1, 0, 0):angleTo(vec3(0, 2, 0))), tostring(vec3(1, 0, 0):angleTo(vec3(-3, 0, 0))), "
             "vec3(1, 0, 0):angleTo(vec3()), vec3(1, 0, 0):angleTo(vec3(5, 0, 0))",
             "1.5707963267948966\t3.141592653589793\t0\t0"},
            {"-vec3(0, 0, 0), -vec3(0, 0, 0) == vec3()", "vec3(-0, -0, -0)\ttrue"},
            {"vec3(0/0, 0, 0) == vec3(0/0, 0, 0), vec3(1, 2, 3) == vec3(1, 2, 3), vec3(1, 2, 3) ~= vec3(1, 2, 4)",
             "false\ttrue\ttrue"},
            {"vec3(1e-7, -0.5, 100), vec3(1e21, 1/0, -1/0)",
             "vec3(0.0000001, -0.5, 100)\tvec3(1000000000000000000000, inf, -inf)"},
            // Fields: shared identity, conversion, unknown keys.
            {"(function() local v = vec3(1, 2, 3) local u = v u.x = 5 v.y = '4.5' return v end)()",
             "vec3(5, 4.5, 3)"},
            {"(function() local v = vec3(1, 2, 3) local w = v:normalized() w.x = 9 return v end)()",
             "vec3(1, 2, 3)"},
            {"(function() local v = vec3(1, 2, 3) pcall(function() v.y = true end) return v.y end)()", "2"},
            {"type(vec3().length), vec3(1, 2, 3).x", "function\t1"},
            {"vec3().w", "error: attempt to get an unknown field 'w'"},
            {"(function() vec3().length = 1 end)()", "error: attempt to set an unknown field 'length'"},
            // Operators, with every kind of operand on either side.
            {"vec3(1, 2, 3) + {x = 1, y = 2}, vec3(1, 2, 3) + vec2(3, 4), {x = 1, y = 1, z = 1} + vec3(1, 2, 3)",
             "vec3(2, 4, 3)\tvec3(4, 6, 3)\tvec3(2, 3, 4)"},
            {"vec3(1, 2, 3) + vector.create(0.5, 0, 0), vec3(1, 2, 3) - vec3(1, 1, 1)",
             "vec3(1.5, 2, 3)\tvec3(0, 1, 2)"},
            {"vec3(1, 2, 3) * 2, 2 * vec3(1, 2, 3), vec3(1, 2, 3) * vec3(2, 3, 4)",
             "vec3(2, 4, 6)\tvec3(2, 4, 6)\tvec3(2, 6, 12)"},
            {"vec3(2, 4, 6) / 2, vec3(1, -1, 0) / 0", "vec3(1, 2, 3)\tvec3(inf, -inf, NaN)"},
            {"vec3() + 1", "error: vec3 + vec3 only"},
            {"vec3() - 'a'", "error: vec3 - vec3 only"},
            {"vec3() * '2'", "error: vec3 * number or vec3 * vec3"},
            {"2 / vec3(1, 1, 1)", "error: vec3 / number only"},
            {"vec3() / vec3()", "error: vec3 / number only"},
            {"typeof(vec2(10, 20) + vec3(1, 2, 3)), vec2(10, 20) + vec3(1, 2, 3), vec3(1, 2, 3) + vec2(10, 20)",
             "LuaVec2\tvec2(11, 22)\tvec3(11, 22, 3)"},
            // The argument messages, and the order of the checks.
            {"vec3(1, 2, 3):dot('4')", "error: dot takes a vector"},
            {"vec3():dot({x = 1})", "error: dot takes a vector"},
            {"vec3():cross()", "error: cross takes a vector"},
            {"vec3():distance(true)", "error: distance takes a vector"},
            {"vec3():flatten(5)", "error: flatten takes a vector"},
            {"vec3():rotatedAround(5, 1)", "error: rotatedAround takes a vector"},
            {"vec3():towards(nil, 1)", "error: towards takes a vector"},
            {"vec3():angleTo(1)", "error: angleTo takes a vector"},
            {"vec3():lerp(5)",
             "error: invalid argument #3 to 'ExactVec3.lerp' (expected number or string coercible to number, got "
             "nothing)"},
            {"vec3():rotatedAround(vec3(0, 1, 0))",
             "error: invalid argument #3 to 'ExactVec3.rotatedAround' (expected number or string coercible to "
             "number, got nothing)"},
            {"vec3().length()", "error: invalid argument #1 to 'ExactVec3.length' (ExactVec3 expected, got nil)"},
            {"vec3(1, 2, 3):length(1, 2)", "3.7416573867739413"},
        });
}

// The fast form is Luau's built-in vector with 32-bit components, so 0.1 reads back as
// 0.10000000149011612. The methods belong to that type as a whole, which is why `vector.create`
// results have them too.
TEST(ScriptVectors, FastVec3) {
  // Assigning to a real component gets the long explanation, while `w`, `X` and `1` get the short
  // one: names are case sensitive and there is no numeric indexing. `flatten(nil)` behaves like
  // `flatten()`, but `dot(nil)` is an error. Argument errors name the bare method here, `lerp` and
  // not `ExactVec3.lerp`.
  check(Mode::fast,
        {
            {"vec3(3, 4, 0):length(), typeof(vec3()), type(vec3())", "5\tvector\tvector"},
            {"vec3(0.1, 0, 0), vec3(0.1, 0, 0).x", "vec3(0.10000000149011612, 0, 0)\t0.10000000149011612"},
            {"vec3(3, 4, 0):normalized()", "vec3(0.6000000238418579, 0.800000011920929, 0)"},
            {"vector.create(3, 4, 0):magnitude(), vector.create(3, 4, 0):lengthSquared()", "5\t25"},
            {"vector.create(1, 5, 0):flatten(), vector.create(0, 3, 0):flatten(nil)",
             "vec3(1, 0, 0)\tvec3(0, 0, 0)"},
            {"vector.create(0, 0, 0):angleTo(vec3(1, 0, 0)), vec3(1, 2, 0):lerp(vec3(3, 4, 0), 2)",
             "0\tvec3(5, 6, 0)"},
            {"vec3(1, 2, 3):dot({x = 1, y = 2}), vec3(1, 2, 3):withY(7)", "5\tvec3(1, 7, 3)"},
            {"vec3(1, 2, 3):rotatedAround(vec3(), 1), vec3():towards(vec3(10, 0, 0), 1000)",
             "vec3(1, 2, 3)\tvec3(10, 0, 0)"},
            {"tostring(vector.create(0.1, 1, -2))", "vec3(0.10000000149011612, 1, -2)"},
            {"vec3(1, 2, 3) == vec3(1, 2, 3), vec3().length == vec3().magnitude", "true\ttrue"},
            {"vec3(1, 2, 3):cross(vector.create(0, 0, 1)) + vec3(1, 1, 1)", "vec3(3, 0, 1)"},
            {"(function() local v = vec3() v.y = 3 end)()",
             "error: this project's vec3 is `fast`, and a fast vector cannot be changed in place. Write `v = "
             "v:withY(n)` instead of `v.y = n` \xE2\x80\x94 it answers a new vector and leaves the old one alone. "
             "(Project Settings -> Scripting picks the vec3; `exact` still allows the assignment.)"},
            {"(function() local v = vec3() v.w = 1 end)()", "error: a vec3 has no field `w` to set"},
            {"(function() local v = vec3() v.X = 1 end)()", "error: a vec3 has no field `X` to set"},
            {"(function() local v = vec3() v[1] = 0 end)()", "error: a vec3 has no field `1` to set"},
            {"vec3(1, 2, 3).foo", "error: attempt to index vector with 'foo'"},
            {"vec3():dot(5)", "error: dot takes a vector"},
            {"vec3():dot(nil)", "error: dot takes a vector"},
            {"vec3():lerp(5)",
             "error: invalid argument #3 to 'lerp' (expected number or string coercible to number, got nothing)"},
            {"vec3().length(5)", "error: invalid argument #1 to 'length' (vector expected, got integer)"},
        });
}

TEST(ScriptVectors, AFailedConstructorStopsTheGroupWithOneLine) {
  vexmora_script::InstallOptions options;
  std::vector<std::string> reports;
  // The callback gets a view, so the text is copied into a string that can outlive the call.
  options.report = [&](std::string_view l) { reports.emplace_back(l); };
  // Makes the install fail at this one global.
  options.fail_name = "vec2";
  ScriptHost host = vexmora_script::install_global_api(options);
  // Comparing whole vectors also proves that nothing else was reported.
  EXPECT_EQ(reports, std::vector<std::string>{"[lua] failed to install the vector math API: vec2 could not be set"});
  // What was set before the failure stays and what comes after is never reached: `vec3` exists,
  // `vec2` and `distance` are nil.
  EXPECT_EQ(eval(host, "type(vec3), type(vec2), type(distance)"), "function\tnil\tnil");
}

TEST(ScriptVectors, ModeSwitchesChangeWhatIsMadeNotWhatWasMade) {
  ScriptHost host = host_in(Mode::none);
  // Without `local` the vector is a global, so it survives this chunk and can be looked at after
  // the mode has changed.
  ASSERT_TRUE(vexmora_script::run_chunk(host, "keep = vec3(1, 2, 3)", "t"));
  // Zero means exact, and it is already the answer before any call to `install_vec3_methods`.
  EXPECT_EQ(vexmora_script::vec3_mode(host.state()), 0);
  ASSERT_TRUE(vexmora_script::install_vec3_methods(host, true));
  EXPECT_NE(vexmora_script::vec3_mode(host.state()), 0);
  // The old value keeps its type, but whatever is computed from it is made in the current mode.
  // `keep + keep` is therefore a fast vector although both operands are exact.
  EXPECT_EQ(eval(host, "typeof(keep), typeof(keep + keep), typeof(keep:cross(keep)), typeof(vec3())"),
            "ExactVec3\tvector\tvector\tvector");
  EXPECT_EQ(eval(host, "keep"), "vec3(1, 2, 3)");
  ASSERT_TRUE(vexmora_script::install_vec3_methods(host, true));  // a second time is harmless
  ASSERT_TRUE(vexmora_script::install_vec3_methods(host, false));
  // Going back to exact changes what `vec3()` makes, yet the built-in vector keeps its methods:
  // `vector.create(3, 4, 0):length()` still answers 5.
  EXPECT_EQ(eval(host, "typeof(vec3()), vector.create(3, 4, 0):length()"), "ExactVec3\t5");
}

// A vec2 always holds doubles, so one table must pass in both modes. A third component is ignored:
// `dot` of (1, 2) with (3, 4, 99) is 3 + 8 = 11. Normalizing a vector with NaN in it gives zero,
// as overflow does, although `length()` itself reports inf for 1e200. A table operand needs both x
// and y, so `{x = 3}` is refused. Setting a field coerces '2.5', but multiplying by '2' is an
// error.
TEST(ScriptVectors, Vec2) {
  // Each pass gets a fresh host from `check`, so the exact run leaves nothing behind for the fast
  // one.
  for (Mode mode : {Mode::exact, Mode::fast})
    check(mode,
          {
              {"typeof(vec2()), type(vec2())", "LuaVec2\tuserdata"},
              {"vec2(3, 4):length(), vec2(3, 4):magnitude(), vec2(3, 4):lengthSquared()", "5\t5\t25"},
              {"vec2(3, 4):normalized(), vec2():normalized(), vec2(1e200, 0):normalized(), vec2(0/0, 1):normalized()",
               "vec2(0.6000000000000001, 0.8)\tvec2(0, 0)\tvec2(0, 0)\tvec2(0, 0)"},
              {"vec2(1e200, 0):length()", "inf"},
              {"vec2(1, 2):dot({x = 3, y = 4}), vec2(1, 2):dot(vec3(3, 4, 99)), vec2(1, 2):distance(vec2(4, 6))",
               "11\t11\t5"},
              {"vec2(1, 2):lerp(vec2(5, 6), 1.5), vec2(1, 2):lerp(vec2(5, 6), '0.5')", "vec2(7, 8)\tvec2(3, 4)"},
              {"vec2(1, 2) + vec2(3, 4), vec2(1, 2) + {x = 3, y = 4}, {x = 3, y = 4} + vec2(1, 2)",
               "vec2(4, 6)\tvec2(4, 6)\tvec2(4, 6)"},
              {"{x = 3, y = 4} - vec2(1, 2), vec2(2, 3) * 2, 2 * vec2(2, 3), vec2(2, 3) * vec2(4, 5)",
               "vec2(2, 2)\tvec2(4, 6)\tvec2(4, 6)\tvec2(8, 15)"},
              {"vec2(1, -1) / 0, vec2(0, 1) / 0", "vec2(inf, -inf)\tvec2(NaN, inf)"},
              {"-vec2(), -vec2() == vec2(), vec2(1, 2) == vec2(1, 2), vec2(0/0, 0) == vec2(0/0, 0)",
               "vec2(-0, -0)\ttrue\ttrue\tfalse"},
              {"vec2(1e-7, -0.5), vec2(100, 1/3)", "vec2(0.0000001, -0.5)\tvec2(100, 0.3333333333333333)"},
              {"(function() local v = vec2(1, 2) local w = v w.x = '2.5' return v end)()", "vec2(2.5, 2)"},
              {"vec2(1, 2) + 1", "error: vec2 + vec2 only"},
              {"vec2(1, 2) + {x = 3}", "error: vec2 + vec2 only"},
              {"vec2(1, 2) - 1", "error: vec2 - vec2 only"},
              {"vec2(2, 3) * '2'", "error: vec2 * number or vec2 * vec2"},
              {"2 / vec2(1, 1)", "error: vec2 / number only"},
              {"vec2(1, 1) / vec2(1, 1)", "error: vec2 / number only"},
              {"vec2(1, 2):dot(5)", "error: dot takes a vector"},
              {"vec2(1, 2):lerp(5)",
               "error: invalid argument #3 to 'LuaVec2.lerp' (expected number or string coercible to number, got "
               "nothing)"},
              {"vec2().z", "error: attempt to get an unknown field 'z'"},
              {"vec2().cross", "error: attempt to get an unknown field 'cross'"},
              {"(function() vec2().length = 1 end)()", "error: attempt to set an unknown field 'length'"},
              {"(function() vec2().x = {} end)()",
               "error: invalid argument #2 to 'LuaVec2.x' (expected number or string coercible to number, got "
               "table)"},
          });
}

// The number of arguments picks the form before their types are looked at, so `vec3()` is zero
// while `vec3(nil)` is a one-argument call with a bad value. Strings are refused as direct
// arguments but coerced inside a table: `vec3('5')` fails and `{x = '1', y = '2'}` works. In a
// table x and y are required, and a missing or unreadable z counts as 0.
TEST(ScriptVectors, ConstructorsAndDistance) {
  check(Mode::exact,
        {
            {"vec3(), vec3(2), vec3({x = 1, y = 2}), vec3(vec2(1, 2)), vec2(vec3(1, 2, 3)), vec2(), vec2(5)",
             "vec3(0, 0, 0)\tvec3(2, 2, 2)\tvec3(1, 2, 0)\tvec3(1, 2, 0)\tvec2(1, 2)\tvec2(0, 0)\tvec2(5, 5)"},
            {"vec3(vector.create(1, 2, 3)), vec3({x = '1', y = '2', z = 'up'})", "vec3(1, 2, 3)\tvec3(1, 2, 0)"},
            {"distance(vec3(0, 0, 0), {x = 3, y = 4}), distance(0, 0, 0, 3, 4, 0), distance(vec2(3, 4), vec3())",
             "5\t5\t5"},
            {"vec3(1, 2)", "error: vec3 takes 0, 1 (splat/copy) or 3 (x, y, z) arguments"},
            {"vec3(1, 2, 3, 4)", "error: vec3 takes 0, 1 (splat/copy) or 3 (x, y, z) arguments"},
            {"vec3(nil)", "error: vec3(number | vector | {x=,y=,z=})"},
            {"vec3('5')", "error: vec3(number | vector | {x=,y=,z=})"},
            {"vec3({x = 1})", "error: vec3(number | vector | {x=,y=,z=})"},
            {"vec3('1', 2, 3)", "error: vec3(x, y, z) takes numbers"},
            {"vec2(nil)", "error: vec2(number | vector | {x=,y=})"},
            {"vec2(1, '2')", "error: vec2(x, y) takes numbers"},
            {"vec2(1, 2, 3)", "error: vec2 takes 0, 1 (splat/copy) or 2 (x, y) arguments"},
            {"distance(vec3(), nil)", "error: distance(a, b) takes vectors or nodes (things with x/y/z)"},
            {"distance(1, 2, 3, 4, 5, '6')", "error: distance(x1,y1,z1, x2,y2,z2) takes numbers"},
            {"distance(1, 2, 3)", "error: distance takes (a, b) or (x1,y1,z1, x2,y2,z2)"},
            {"distance()", "error: distance takes (a, b) or (x1,y1,z1, x2,y2,z2)"},
        });
}

TEST(ScriptVectors, FarFastVectorsWarnOncePerScriptAndPerRecording) {
  ScriptHost host = host_in(Mode::fast);
  // Runs one chunk and returns only what that chunk wrote, since draining empties the console.
  // `kind` is the chunk name, under which warnings are remembered.
  auto lines_of = [&](const std::string& source, const std::string& kind) {
    EXPECT_TRUE(vexmora_script::run_chunk(host, source, kind));
    return vexmora_script::drain_console(host);
  };
  // The limit applies to each component's size and not to the length: this vector is about 185364
  // long and still silent. Exactly 131072 is inside the limit, and NaN does not trigger the
  // warning.
  EXPECT_TRUE(lines_of("local a = vec3(131072, -131072, 0) local b = vec3(0/0, 0, 0)", "near").empty());
  auto lines = lines_of("\nlocal v = vec3(131072.01, 0, 0)\nprint(v.x)\nlocal w = vec3(-300000.4, 10, 3)", "ship");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 1);
  EXPECT_EQ(lines[0].location, (vexmora_script::SourceLocation{"ship", 2}));
  EXPECT_EQ(lines[0].text,
            "ship.lua built a vec3 at 131072 units from the origin, and this project's script_vec3 is `fast` "
            "\xE2\x80\x94 32-bit components, which past 131072 cannot resolve a centimetre. Expect positions to jitter "
            "and small movements to be swallowed. Either keep play inside that radius (a floating origin), or set "
            "script_vec3 to `exact` in Project Settings. Said once per script.");
  // Floats just above 131072 are 1/64 apart, so 131072.01 is stored as 131072 + 0.015625.
  EXPECT_EQ(lines[1].text, "131072.015625");
  // A method result is checked like a constructed vector. The leading `@` of the chunk name does
  // not appear in the message.
  auto other = lines_of("local v = vec3(1, 2, 3):withZ(3000000.4)\nprint(v.z)", "@scripts/other");
  ASSERT_EQ(other.size(), 2u);
  // At this size floats are 0.25 apart, so .4 rounds to .5.
  EXPECT_EQ(other[1].text, "3000000.5");
  EXPECT_TRUE(other[0].text.starts_with("scripts/other.lua built a vec3 at 3000000 units")) << other[0].text;
  // A later chunk with the same name counts as the same script and stays silent.
  EXPECT_TRUE(lines_of("local v = vec3(200000, 0, 0)", "ship").empty());
  // A vector made by a tail call, from a function a C function called, is the script's own.
  auto tail = lines_of("local function far() return vec3(400000, 0, 0) end\nlocal ok = pcall(far)", "tail");
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_TRUE(tail[0].text.starts_with("tail.lua built a vec3 at 400000 units")) << tail[0].text;
  EXPECT_EQ(tail[0].location, (vexmora_script::SourceLocation{"tail", 2}));
  // A new recording of the fast form forgets who was warned; exact never warns.
  ASSERT_TRUE(vexmora_script::install_vec3_methods(host, true));
  // `ship` was warned above and is warned again after the reinstall.
  EXPECT_EQ(lines_of("local v = vec3(200000, 0, 0)", "ship").size(), 1u);
  ASSERT_TRUE(vexmora_script::install_vec3_methods(host, false));
  EXPECT_TRUE(lines_of("local v = vec3(1e30, 0, 0)", "far").empty());
}

// ---- value readers ----

// Runs `expr` and reads the result with `read`.
template <class Read>
auto read_value(ScriptHost& host, const std::string& expr, Read read) {
  lua_State* L = host.state();
  // With `return` in front and one result requested, the value sits at index -1 for `read`, even
  // when it is nil.
  EXPECT_TRUE(vx_luau::load(L, "return " + expr, "t"));
  EXPECT_TRUE(vx_luau::pcall(L, 0, 1));
  auto out = read(L);
  // Clears the stack for the next read, including an error message if the call failed. `read` must
  // return data of its own, because a pointer into the Lua value could dangle once the value is
  // popped.
  lua_settop(L, 0);
  return out;
}

// The reader needs x and y and treats z as optional. It honours `__index`, and an `__index` that
// raises an error while z is looked up counts as a missing z. Unlike the constructor it does not
// splat: a plain 5 is refused.
TEST(ScriptVectors, Vec3FromLuaShapes) {
  ScriptHost host = host_in(Mode::exact);
  using Opt = std::optional<DVec3>;
  const std::vector<std::pair<std::string, Opt>> cases = {
      {"vector.create(1, 2, 3)", DVec3{1, 2, 3}},
      {"vector.create(0.1, 0, 0)", DVec3{static_cast<double>(0.1f), 0, 0}},
      {"vec3(1, 2, 3)", DVec3{1, 2, 3}},
      {"vec2(4, 5)", DVec3{4, 5, 0}},
      {"{x = 1, y = 2}", DVec3{1, 2, 0}},
      {"{x = '1', y = '2', z = '3'}", DVec3{1, 2, 3}},
      {"{x = 1, y = 2, z = 'up'}", DVec3{1, 2, 0}},
      {"setmetatable({}, {__index = function(_, k) return k == 'x' and 7 or 8 end})", DVec3{7, 8, 8}},
      {"setmetatable({x = 1, y = 2}, {__index = function() error('no') end})", DVec3{1, 2, 0}},
      {"{x = 1, z = 3}", std::nullopt},
      {"{1, 2, 3}", std::nullopt},
      {"5", std::nullopt},
      {"'1'", std::nullopt},
      {"nil", std::nullopt},
      {"buffer.create(24)", std::nullopt},
  };
  for (const auto& [expr, want] : cases)
    EXPECT_EQ(read_value(host, expr, [](lua_State* L) { return vexmora_script::vec3_from_lua(L, -1); }), want)
        << expr;
  // The caller's name is put into the message, which gives the same text the script methods raise.
  EXPECT_EQ(read_value(host, "5",
                       [](lua_State* L) { return vexmora_script::vec_arg(L, "dot", -1).error().message; }),
            "dot takes a vector");
}

TEST(ScriptVectors, ColoursPositionsHeadingsAndWeights) {
  ScriptHost host = host_in(Mode::exact);
  using Rgb = std::optional<std::array<double, 3>>;
  // Named x, y, z win over r, g, b when both are complete. An incomplete r, g falls through to the
  // array part, so `{r = 1, g = 1, 7, 8, 9}` reads as 7, 8, 9. All three channels are required
  // here; none defaults to 0.
  const std::vector<std::pair<std::string, Rgb>> colours = {
      {"{1, 2, 3}", std::array<double, 3>{1, 2, 3}},
      {"{x = 0.2, y = 0.4, z = 0.6, r = 1, g = 1, b = 1}", std::array<double, 3>{0.2, 0.4, 0.6}},
      {"{r = 0.5, g = 0.25, b = 1}", std::array<double, 3>{0.5, 0.25, 1}},
      {"{r = 1, g = 1, 7, 8, 9}", std::array<double, 3>{7, 8, 9}},
      {"{r = 1, g = 1}", std::nullopt},
      {"{1, 2}", std::nullopt},
      {"'red'", std::nullopt},
  };
  for (const auto& [expr, want] : colours)
    EXPECT_EQ(read_value(host, expr, [](lua_State* L) { return vexmora_script::opt_rgb(L, -1); }), want) << expr;

  vexmora_script::NodeSnapshot snap;
  // Node 7 is the only one in the snapshot, so id 9 below stands for an unknown node.
  snap.node_transforms[7].position = {4, 5, 6};
  auto at = [&](const std::string& expr) {
    return read_value(host, expr, [&](lua_State* L) { return vexmora_script::vec3_or_node_arg(L, snap, -1); });
  };
  EXPECT_EQ(at("{__id = 7}"), (DVec3{4, 5, 6}));
  // An unknown node id gives the origin, not an empty result, so a caller cannot tell it from a
  // node placed at zero.
  EXPECT_EQ(at("{__id = 9}"), (DVec3{0, 0, 0}));
  EXPECT_EQ(at("{x = 1, y = 2, z = 3}"), (DVec3{1, 2, 3}));
  // An id that is not a number is ignored and the table is read as a plain vector.
  EXPECT_EQ(at("{__id = 'door', x = 1, y = 2}"), (DVec3{1, 2, 0}));
  EXPECT_EQ(at("5"), std::nullopt);

  using vexmora_script::yaw_pitch_from_dir;
  const double pi = std::numbers::pi;
  // Angles are in radians. Yaw 0 looks along -Z and grows towards -X, and positive pitch looks up.
  // A zero direction, or an up vector parallel to the direction, leaves no angle to measure and
  // must give 0.
  struct Heading {
    DVec3 dir;
    std::optional<DVec3> up;
    double yaw, pitch, roll;
  };
  for (const Heading& h : std::vector<Heading>{{{0, 0, -1}, std::nullopt, 0, 0, 0},
                                               {{-1, 0, 0}, std::nullopt, pi / 2, 0, 0},
                                               {{0, 1, 0}, std::nullopt, 0, pi / 2, 0},
                                               {{0, 0, 0}, DVec3{0, 1, 0}, 0, 0, 0},
                                               {{0, 0, -1}, DVec3{1, 0, 0}, 0, 0, -pi / 2},
                                               {{0, 0, -1}, DVec3{0, 0, -1}, 0, 0, 0}}) {
    auto r = yaw_pitch_from_dir(h.dir, h.up);
    // A NaN result fails EXPECT_NEAR too, so these checks also prove that the degenerate headings
    // stay finite.
    EXPECT_NEAR(r.yaw, h.yaw, 1e-12);
    EXPECT_NEAR(r.pitch, h.pitch, 1e-12);
    EXPECT_NEAR(r.roll, h.roll, 1e-12);
  }

  using vexmora_script::ik_weight_arg;
  // No weight means full weight. Finite values are clamped to 0..1, so 1.5 becomes 1 and -0.2
  // becomes 0.
  EXPECT_EQ(*ik_weight_arg(std::nullopt, "reach"), 1.0f);
  EXPECT_EQ(*ik_weight_arg(1.5, "reach"), 1.0f);
  EXPECT_EQ(*ik_weight_arg(-0.2, "reach"), 0.0f);
  EXPECT_EQ(*ik_weight_arg(0.25, "reach"), 0.25f);
  // NaN is refused instead of clamped, and the message carries the name that was passed in.
  EXPECT_EQ(ik_weight_arg(std::nan(""), "lookAt").error().message, "anim:lookAt: the weight is a number from 0 to 1");
  // Infinity is an error as well, although the finite 1.5 is accepted and clamped.
  EXPECT_FALSE(ik_weight_arg(INFINITY, "reach"));
}

TEST(ScriptVectors, MaterialMapsNameEveryField) {
  vexmora_core::material::Material m;
  float next = 1.0f;
  // Adds before returning, so the first value is 2 and no field gets 0 or 1, the values the two
  // flags map to. Each field gets its own number, which exposes swapped fields. Braced lists are
  // evaluated left to right, so `color` is surely 2, 3, 4. A new `take()` in the middle shifts
  // every expected value after it.
  auto take = [&] { return next += 1.0f; };
  m.color = {take(), take(), take()};
  m.alpha = take();
  m.ambient = take();
  m.emissive = {take(), take(), take()};
  m.emissive_strength = take();
  m.specular = {take(), take(), take()};
  m.specular_strength = take();
  m.shininess = take();
  m.rim = {take(), take(), take()};
  m.rim_strength = take();
  // The two flags are set to opposite values so that mixing them up would show as 1 and 0
  // exchanged.
  m.unlit = true;
  m.fog = false;
  m.normal_strength = take();
  m.roughness = take();
  m.metallic = take();
  m.occlusion_strength = take();
  m.reflectivity = take();
  m.transmission = take();
  m.ior = take();
  m.thickness = take();
  // 100 to 102 lie above the last value from `take()`, which is 28, so the sheet numbers cannot be
  // mistaken for another field.
  m.sheet_cols = 100;
  m.sheet_rows = 101;
  m.retro.jitter = take();
  // The cell is not part of the material and is passed in separately.
  const auto pairs = vexmora_script::material_property_pairs(m, 102);
  const std::vector<std::pair<const char*, double>> want = {
      {"cell", 102},         {"sheetCols", 100},         {"sheetRows", 101},      {"alpha", 5},
      {"opacity", 5},        {"r", 2},                   {"g", 3},                {"b", 4},
      {"ambient", 6},        {"emissiveR", 7},           {"emissiveG", 8},        {"emissiveB", 9},
      {"emissiveStrength", 10}, {"specularR", 11},       {"specularG", 12},       {"specularB", 13},
      {"specularStrength", 14}, {"shininess", 15},       {"rimR", 16},            {"rimG", 17},
      {"rimB", 18},          {"rimStrength", 19},        {"unlit", 1},            {"fog", 0},
      {"normalStrength", 20}, {"roughness", 21},         {"metallic", 22},        {"occlusionStrength", 23},
      {"reflectivity", 24},  {"transmission", 25},       {"ior", 26},             {"thickness", 27},
      {"jitter", 28}};
  // `want` has 33 distinct names, so this size together with the lookups below rules out an
  // unexpected extra key. Alpha appears twice, as `alpha` and `opacity`.
  ASSERT_EQ(pairs.size(), 33u);
  for (const auto& [name, value] : want) {
    // Stops the test at a missing name, because `at` would throw on it.
    ASSERT_TRUE(pairs.contains(name)) << name;
    EXPECT_EQ(pairs.at(name), value) << name;
  }
  const auto colours = vexmora_script::material_to_table(m);
  ASSERT_EQ(colours.size(), 4u);
  // The fourth number is the material's alpha. The other three colours have none and are filled
  // with 1, and their strengths are not included here.
  EXPECT_EQ(colours.at("color"), (std::array<float, 4>{2, 3, 4, 5}));
  EXPECT_EQ(colours.at("emissive"), (std::array<float, 4>{7, 8, 9, 1}));
  EXPECT_EQ(colours.at("specular"), (std::array<float, 4>{11, 12, 13, 1}));
  EXPECT_EQ(colours.at("rim"), (std::array<float, 4>{16, 17, 18, 1}));
}

}  // namespace
