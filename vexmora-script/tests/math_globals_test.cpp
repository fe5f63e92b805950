// The scripts' extra math: the `math` and `table` additions, the direction
// and easing globals, colours, random streams and noise, each against the
// values and messages scripts rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script_support.hpp"
#include "vexmora_script/math_api.hpp"

namespace math_globals_test {

using vexmora_script::ScriptHost;

// What `print(expr)` prints, or the error without its "chunk:line: " prefix.
std::string eval_expr(ScriptHost& host, const std::string& expr) {
  auto st = vexmora_script::run_chunk(host, "print(" + expr + ")", "t");
  // Drained before the status is looked at: the cases of a table share one host, and text printed
  // ahead of an error would otherwise be counted with the next expression.
  auto lines = vexmora_script_test::drain_texts(host);
  if (!st) {
    std::string m = st.error().message;
    // Five characters is the length of "t:1: ". A message without a position, such as the one from
    // `error('inner', 0)`, is kept whole.
    if (m.starts_with("t:1: ")) m.erase(0, 5);
    return "error: " + m;
  }
  // One `print` must give exactly one line. Another count comes back as text such as "(0 lines)",
  // which shows up as a plain mismatch instead of an index past the end.
  return lines.size() == 1 ? lines[0] : "(" + std::to_string(lines.size()) + " lines)";
}

// `want` is the whole printed line with tabs between values, or "error: " followed by the message.
// Both fields point at string literals and own nothing.
struct ExprCase {
  const char* expr;
  const char* want;
};

// The cases run in order on one host, so a global set by one would be seen by the next; keep state
// inside a `(function() local ... end)()` wrapper. `fast` only selects how the vec3 methods are
// installed.
void check_cases(const std::vector<ExprCase>& cases, bool fast = false) {
  ScriptHost host = vexmora_script::install_global_api();
  EXPECT_TRUE(vexmora_script::install_vec3_methods(host, fast));
  // EXPECT rather than ASSERT, so one wrong case does not hide those after it; the expression is
  // printed to tell which row failed.
  for (const ExprCase& c : cases) EXPECT_EQ(eval_expr(host, c.expr), c.want) << c.expr;
}

// Pins what happens outside the ordinary ranges. `clamp` accepts its bounds in either order and a
// NaN bound does not limit: 3 with bounds NaN and 1 gives 1, with two NaN bounds stays 3. `lerp`
// and `remap` run past their ends (15 and 200), while `mix`, `inverseLerp` and `smoothstep` stop
// at them. Equal input bounds give the start of the output range, as in remap(5, 2, 2, 7, 9) = 7.
TEST(ScriptMathAdditions, ValuesAndEdges) {
  // Halves round away from zero, and a step rounds the quotient: 7.4 with step -2 is 3.7 steps, so
  // 4 * 2 = 8, while step 0 leaves the number alone. Angles wrap into the range above -pi up to
  // and including pi, so -pi reads as pi. From 3 to -3 the short way is about 0.283: a step of 0.1
  // gives 3.1, and a step of 1 lands on -3. smoothstep(1, 0, 0.25) has t = 0.75, hence 0.5625 *
  // 1.5 = 0.84375.
  check_cases({
      {"math.clamp(5, 10, 0), math.clamp(-1, 10, 0), math.clamp(12, 10, 0)", "5\t0\t10"},
      {"math.clamp(0/0, 0, 1), math.clamp(3, 0/0, 1), math.clamp(3, 0/0, 0/0)", "NaN\t1\t3"},
      {"math.saturate(-2), math.saturate(0.25), math.saturate('3')", "0\t0.25\t1"},
      {"math.sign(-0), math.sign(0/0), math.sign(-1e-300), math.sign(7)", "0\tNaN\t-1\t1"},
      {"math.round(-0.5), math.round(2.5), math.round(7, 0), math.round(7.4, -2)", "-1\t3\t7\t8"},
      {"math.round(1.1, 0.25), math.round(1.13, 0.25), math.round(3, nil)", "1\t1.25\t3"},
      {"math.lerp(0, 10, 1.5), math.mix(0, 10, 1.5), math.mix(0, 10, -1)", "15\t10\t0"},
      {"math.inverseLerp(1, 1, 5), math.inverseLerp(0, 10, 20), math.inverseLerp(10, 0, 2.5)", "0\t1\t0.75"},
      {"math.remap(20, 0, 10, 0, 100), math.remap(5, 2, 2, 7, 9)", "200\t7"},
      {"math.smoothstep(0, 1, 0.5), math.smoothstep(0, 1, 2), math.smoothstep(1, 0, 0.25)",
       "0.5\t1\t0.84375"},
      {"math.approach(0, 10, -3), math.approach(9, 10, 3), math.approach(5, 0, 2)", "3\t10\t3"},
      {"math.wrapAngle(math.pi) == math.pi, math.wrapAngle(-math.pi) == math.pi", "true\ttrue"},
      {"math.wrapAngle(3 * math.pi) == math.pi, math.wrapAngle(1/0)", "true\tNaN"},
      {"math.deltaAngle(0, math.pi) == math.pi, math.deltaAngle(math.pi, 0) == math.pi", "true\ttrue"},
      {"math.abs(math.deltaAngle(3, -3) - (2 * math.pi - 6)) < 1e-12", "true"},
      {"math.abs(math.approachAngle(3, -3, 0.1) - 3.1) < 1e-12, math.approachAngle(3, -3, 1)", "true\t-3"},
      {"math.approachAngle(0, 4, 10) == 4 - 2 * math.pi", "true"},
      {"math.pingPong(2.5, 2), math.pingPong(-0.5, 2), math.pingPong(5, 0), math.pingPong(1, 0/0)",
       "1.5\t0.5\t0\tNaN"},
      {"math.clamp(1, 2)", "error: invalid argument #3 to 'clamp' (number expected, got nil)"},
      {"math.sign('x')", "error: invalid argument #1 to 'sign' (number expected, got string)"},
      {"math.round(1, {})", "error: invalid argument #2 to 'round' (number expected, got table)"},
      {"math.floor(2.5), math.clamp == math.clamp", "2\ttrue"},
  });
}

// The list functions stop at the first nil, but `count` without a predicate counts the entries
// beyond a gap too: {1, 2, nil, 4} answers 3 without one and 2 with one. A plain proxy with
// `__index` counts as empty, whereas a frozen table is read through. Extending a frozen table by
// nothing returns it; only an actual write raises.
TEST(ScriptTableAdditions, WalksKeysAndWrites) {
  // `find` treats a function as a predicate even when the list holds that very function, and then
  // returns value and index, or two nils; searching for a value returns the index alone. Lua
  // counts 0 as true, so a filter returning 0 keeps both items. `sum` skips strings and booleans
  // in the list but converts a callback's numeric strings. Extending a table by itself appends the
  // original two items and ends. `copy` is shallow and drops the metatable.
  check_cases({
      {"table.concat(table.map({1, 2, 3}, function(v, i) return v * i end), ',')", "1,4,9"},
      {"(function() local t = table.map({1, 2, 3}, function(v, i) if i ~= 2 then return v end end) "
       "return t[1], t[2], t[3] end)()",
       "1\tnil\t3"},
      // The walk ends at the first nil, however long the list's length says
      // it is; a frozen list is walked through its guard.
      {"(function() local t = table.map({1, 2, nil, 4}, function(v) return v * 10 end) "
       "return #t, t[2], t[3], t[4], next(t, 2) end)()",
       "2\t20\tnil\tnil\tnil"},
      {"table.concat(table.map(table.freeze({1, 2}), function(v) return v + 1 end), ',')", "2,3"},
      {"table.concat(table.filter({5, 6, 7, 8}, function(v) return v % 2 == 0 end), ','), "
       "#table.filter({1, 2}, function() return 0 end)",
       "6,8\t2"},
      {"table.find({'a', 'b'}, function(v) return v == 'b' end)", "b\t2"},
      {"table.find({'a'}, function() return false end)", "nil\tnil"},
      {"table.find({5, 6, 5}, 5), table.find({5, 6, 5}, 5, 2), table.find({5, 6}, 9), table.find({}, nil)",
       "1\t3\tnil\tnil"},
      {"(function() local f = function() end return table.find({1, 'x'}, 'x'), table.find({f}, f, 1) end)()",
       "2\tnil\tnil"},
      {"table.find('x', 1)", "error: invalid argument #1 to 'find' (table expected, got string)"},
      {"table.find({1}, 1, 0)", "error: invalid argument #3 to 'find' (index out of range)"},
      {"table.indexOf({10, 20, 10}, 10), table.indexOf({0/0}, 0/0), table.indexOf({{}}, {})", "1\tnil\tnil"},
      {"(function() local t = {1, 2} t[4] = 4 return table.count(t), "
       "table.count(t, function() return true end), table.sum(t) end)()",
       "3\t2\t3"},
      {"table.sum({1, '2', true, 4}), table.sum({1, 2}, function(v) return tostring(v) end)", "5\t3"},
      {"table.concat(table.keys({b = 1, a = 2, [10] = 3, [2] = 4}), ',')", "2,10,a,b"},
      {"table.concat(table.keys({[-1] = 1, [-10] = 2, [0] = 3, [2] = 4, [1.5] = 5}), ',')", "-1,-10,0,2,1.5"},
      {"table.concat(table.keys({[true] = 1, x = 2}), ',')", "x"},
      // Keys that are not UTF-8 sort by their readable form; long ones as they are.
      {"(function() local k = table.keys({['\\255'] = 1, b = 2, [string.rep('a', 2000000)] = 3, [''] = 4}) "
       "return #k[1], #k[2], k[3], #k[4] end)()",
       "0\t2000000\tb\t1"},
      {"(function() local src = setmetatable({n = {}}, {}) local c = table.copy(src) c.n.x = 1 "
       "return getmetatable(c), src.n.x end)()",
       "nil\t1"},
      {"table.concat(table.extend({1, 2}, {3, nil, 5}), ',')", "1,2,3"},
      {"(function() local t = {1, 2} table.extend(t, t) return table.concat(t, ',') end)()", "1,2,1,2"},
      {"table.concat(table.reverse({1, 2, 3}), ','), #table.reverse({})", "3,2,1\t0"},
      {"(function() local p = setmetatable({}, {__index = function(_, i) return i end}) "
       "return table.count(p, function() return true end), #table.map(p, print) end)()",
       "0\t0"},
      {"(function() local t = table.freeze({1, 2}) return table.extend(t, {}) == t, table.count(t), "
       "table.concat(table.reverse(t), ',') end)()",
       "true\t2\t2,1"},
      {"table.extend(table.freeze({1}), {1})", "error: attempt to modify a readonly table"},
      {"table.map({}, nil)", "error: invalid argument #2 to 'map' (function expected, got nil)"},
      {"table.count({}, 5)", "error: invalid argument #2 to 'count' (function expected, got integer)"},
      {"table.keys('x')", "error: invalid argument #1 to 'keys' (table expected, got string)"},
      {"table.sum({1}, function() end)",
       "error: invalid value (at index 1) in 'sum' (number expected, got nil)"},
      {"table.map({1}, function() error('inner', 0) end)", "error: inner"},
      {"table.insert ~= nil", "true"},
  });
}

TEST(ScriptDirectionHelpers, HeadingsEasingAndDamping) {
  // Both ways of installing the vec3 methods must give identical results, so the same table runs
  // twice, each time on a new host.
  for (bool fast : {false, true}) {
    // Yaw 0 faces -Z and grows towards -X; a zero or vertical direction has yaw 0. The -inf row
    // shows that lookRotation's first value is a negative zero, which prints as plain 0. `ease`
    // does not depend on frame splitting: rate 3 over 0.05 twice equals 0.1 once, 10 * (1 -
    // e^-0.3) = 2.5918. Rate 0 jumps to the target, dt 0 stays put. A smoothDamp that would
    // overshoot stops on the target and reports the distance covered over dt, about 0.01 / 0.1.
    check_cases(
        {
            {"dirTo(vec3(0, 0, 0), vec3(0, 0, 5)) == vec3(0, 0, 1), dirTo(vec3(1, 2, 3), vec3(1, 2, 3)) == "
             "vec3()",
             "true\ttrue"},
            {"dirTo({x = 1, y = 2}, {x = 1, y = 3}) == vec3(0, 1, 0)", "true"},
            {"yawOf(vec3(1, 0, 0)) == -math.pi / 2, yawOf(vec3(-1, 0, 0)) == math.pi / 2", "true\ttrue"},
            {"yawOf(vec3(0, 0, 1)) == -math.pi, yawOf(vec3(0, 5, 0))", "true\t0"},
            {"pitchOf(vec3(0, 2, 0)) == math.pi / 2, pitchOf(vec3(1, 0, 1)), pitchOf(vec3())", "true\t0\t0"},
            {"dirFromYaw(0) == vec3(0, 0, -1), dirFromYaw(math.pi / 2).x", "true\t-1"},
            {"lookRotation(vec3(0, 0, -1))", "0\t0\t0"},
            {"1 / select(1, lookRotation(vec3(0, 0, -1))), lookRotation(vec3())", "-inf\t0\t0\t0"},
            {"ease(0, 10, 1, 1), ease(0, 10, 0, 1), ease(0, 10, 1, 0)", "6.321205588285577\t10\t0"},
            {"ease(ease(0, 10, 3, 0.05), 10, 3, 0.05), ease(0, 10, 3, 0.1)",
             "2.5918177931828215\t2.5918177931828215"},
            {"ease(vec3(), vec3(10, 0, 0), 0, 1) == vec3(10, 0, 0)", "true"},
            {"smoothDamp(9.99, 10, 5, 0.1, 0.1)", "10\t0.09999999999999787"},
            {"smoothDamp(5, 5, 0, 1, 0.1)", "5\t0"},
            {"(function() local a, b = smoothDamp(0, 10, 0, 1, 0.1) return math.abs(a - 0.17263) < 1e-5, "
             "math.abs(b - 3.27579) < 1e-5 end)()",
             "true\ttrue"},
            {"smoothDamp(0, 10, 0, 0, 0.1) == smoothDamp(0, 10, 0, 0.0001, 0.1)", "true"},
            {"(function() local v, w = smoothDamp(vec3(), vec3(10, 0, 0), vec3(), 1, 0.1) "
             "local a, b = smoothDamp(0, 10, 0, 1, 0.1) return v == vec3(a, 0, 0), w == vec3(b, 0, 0) end)()",
             "true\ttrue"},
            {"dirTo(5, vec3(1, 0, 0))", "error: dirTo(from, to) takes vectors or nodes (things with x/y/z)"},
            {"yawOf(nil)", "error: yawOf takes a direction"},
            {"pitchOf('x')", "error: pitchOf takes a direction"},
            {"lookRotation(vec3(0, 0, -1), 5)", "error: lookRotation's up is a vector"},
            {"lookRotation(5, 5)", "error: lookRotation takes a direction"},
            {"ease(0, vec3(1, 1, 1), 1, 1)", "error: ease(a, b, rate, dt) takes two numbers or two vectors"},
            {"ease(0, vec3(), 'x', 1)", "error: invalid argument #3 to 'ease' (number expected, got string)"},
            {"smoothDamp(0, 1, vec3(), 1, 1)",
             "error: smoothDamp(cur, target, vel, smoothTime, dt) takes numbers or vectors"},
            {"dirFromYaw()", "error: invalid argument #1 to 'dirFromYaw' (number expected, got nil)"},
        },
        fast);
  }
}

// Components are held in single precision, which is why 0.1 prints as 0.10000000149011612, and
// they are not limited to 0..1. Two arguments mean gray and alpha, or another colour and an alpha;
// an alpha that is not a number leaves the default 1 or the other colour's own.
TEST(ScriptColours, ConstructorsHexAndLerp) {
  // In a table a named field wins over its index, and one that is no number falls back to it: r =
  // 'x' with [1] = '0.5' gives 0.5. Positional strings are refused instead. `hex` trims spaces and
  // repeated '#', and an unreadable pair becomes 0, or 1 for alpha. A number is read by its
  // decimal digits, so 112233 equals '112233'. `color.lerp` holds its factor within 0..1.
  check_cases({
      {"(function() local c = color(1, 0, 0) return c.r, c.g, c.b, c.a, c[1], c[2], c[3], c[4] end)()",
       "1\t0\t0\t1\t1\t0\t0\t1"},
      {"tostring(color(0.1, 0, 0).r), getmetatable(color(1))", "0.10000000149011612\tnil"},
      {"(function() local c = color(0.5, 0.25) return c.g, c.a, color(0.5, 'x').a end)()", "0.5\t0.25\t1"},
      {"(function() local c = color({1, 0, 0}, 0.5) return c.r, c.a, color({}).a, color({}).r end)()",
       "1\t0.5\t1\t0"},
      {"color({r = 1, g = 1, b = 1, a = 0.2}, 'x').a == color(0, 0, 0, 0.2).a, tostring(color({r = 0.2, "
       "0.9}).r)",
       "true\t0.20000000298023224"},
      {"color({r = 'x', '0.5'}).r, color(2, -1, 0).g", "0.5\t-1"},
      {"color()", "error: color(r, g, b [, a]) | color(gray [, a]) | color(other [, a])"},
      {"color(1, 2, 3, 4, 5)", "error: color(r, g, b [, a]) | color(gray [, a]) | color(other [, a])"},
      {"color(1, 2, '3')", "error: color(r, g, b [, a]) takes numbers"},
      {"color('x')", "error: color(gray | color | {r=,g=,b=,a=} [, alpha])"},
      {"(function() local c = color.hex('#ff8800') return string.format('%.4f %.4f %.4f %.4f', c.r, c.g, "
       "c.b, c.a), "
       "c[1] == c.r end)()",
       "1.0000 0.5333 0.0000 1.0000\ttrue"},
      {"color.hex('  ##FF8800 ').g == color.hex('ff8800').g, color.hex('ff880080').a == color(0, 128 / "
       "255).a",
       "true\ttrue"},
      {"color.hex('zz0000').r, color.hex('000000zz').a, color.hex(112233).b == color.hex('112233').b",
       "0\t1\ttrue"},
      {"color.hex('#fff')", "error: color.hex expects 6 or 8 hex digits, got '#fff'"},
      {"color.hex({})", "error: invalid argument #1 to 'color.hex' (string expected, got table)"},
      {"(function() local c = color.lerp({0, 0, 0, 0}, {1, 1, 1, 1}, 0.5) return c.r, c.g, c.b, c.a end)()",
       "0.5\t0.5\t0.5\t0.5"},
      {"color.lerp({0}, {1}, 2).r, color.lerp({0}, {1}, -1).r", "1\t0"},
      {"color.lerp(1, {}, 0)", "error: invalid argument #1 to 'color.lerp' (table expected, got integer)"},
      {"color.lerp({}, {})", "error: invalid argument #3 to 'color.lerp' (number expected, got nil)"},
      {"getmetatable(color).__call(color, 1, 0, 0).a, rawget(color, 'hex') ~= nil", "1\ttrue"},
  });
}

// Seeds are cut to whole numbers and held within 0..4294967295, with NaN taken as 0, so 1.9 and 1
// start the same stream. The exact values 1056 and 4 pin the sequence itself: changing the
// generator would change what scripts draw from a given seed.
TEST(ScriptRandomStreams, SeedsDrawsAndNoise) {
  // `int` and a non-empty `pick` use one draw each, even when only one result is possible; an
  // empty `pick` uses none. Streams therefore stay in step whatever the bounds, and reversed
  // bounds are swapped. Bounds of -1.5 and 1.5 give whole numbers from -1 to 1. A method taken off
  // the handle remains tied to its stream, and writing `seed` afterwards does not reseed it. `fbm`
  // holds its octaves within 1..10, and with one octave equals `noise`.
  check_cases({
      {"rng(1):next() * 16777216, rng(1):int(1, 6), rng(1).seed", "1056\t4\t1"},
      {"rng(0).seed, rng(-5).seed, rng(0/0).seed, rng(1e12).seed", "0\t0\t0\t4294967295"},
      {"rng(0):next() == rng(-5):next(), rng(1.9):next() == rng(1):next()", "true\ttrue"},
      {"(function() local a, b = rng(9), rng(9) for i = 1, 5 do a:next() end for i = 1, 5 do b:int(1, 3) end "
       "return a:next() == b:next() end)()",
       "true"},
      {"(function() local a, b = rng(7), rng(7) return a:int(5, 1) == b:int(1, 5), a:int(3, 3), "
       "a:next() == (function() b:next() return b:next() end)() end)()",
       "true\t3\ttrue"},
      {"(function() local r = rng(1) for i = 1, 50 do local v = r:int(-1.5, 1.5) "
       "if v < -1 or v > 1 or v % 1 ~= 0 then return v end end return 'ok' end)()",
       "ok"},
      {"rng(1):int(-1e19, 1e19) == -2^63 + 270369", "true"},
      {"(function() local r, s = rng(3), rng(3) local p = r:pick({}) return p, r:next() == s:next() end)()",
       "nil\ttrue"},
      {"(function() local r, s = rng(3), rng(3) return r:pick({'a'}), r:next() == (s:next() and s:next()) "
       "end)()",
       "a\ttrue"},
      {"(function() local r = rng(5) local n = r.next r.seed = 99 return n(nil) == rng(5):next() end)()",
       "true"},
      {"rng(2):range(10, 10), rng(2):range(5, 1) <= 5", "10\ttrue"},
      {"rng(1):int(1)", "error: invalid argument #3 to 'int' (number expected, got nil)"},
      {"rng(1):pick(5)", "error: invalid argument #2 to 'pick' (table expected, got integer)"},
      {"rng('x')", "error: invalid argument #1 to 'rng' (number expected, got string)"},
      {"rng().seed ~= nil, rng(nil).seed >= 0", "true\ttrue"},
      {"math.noise(0.3, 1.2, -4) == math.noise(0.3, 1.2, -4, 0), math.noise(1, 2, 3, 1e12) == math.noise(1, "
       "2, 3, "
       "4294967295)",
       "true\ttrue"},
      {"math.fbm(0.3, 1.2, -4) == math.fbm(0.3, 1.2, -4, 4, 0), math.fbm(0.3, 1.2, -4, 99, 3) == "
       "math.fbm(0.3, 1.2, -4, 10, 3)",
       "true\ttrue"},
      {"math.fbm(0.3, 1.2, -4, 0) == math.noise(0.3, 1.2, -4), math.fbm(0.3, 1.2, -4, 1) == math.noise(0.3, "
       "1.2, -4)",
       "true\ttrue"},
      {"math.abs(math.noise(12.5, -3.25, 7)) <= 1, math.noise(1, 2)",
       "error: invalid argument #3 to 'noise' (number expected, got nil)"},
  });
}

}  // namespace math_globals_test
