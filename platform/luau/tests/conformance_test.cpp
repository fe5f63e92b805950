// Luau snippets with the output or error they must give when run through the
// layer on a fresh state (the same path as the command-line harness).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_table.hpp"
#include "vx_luau/run.hpp"

namespace {

using vx_luau_test::Case;
using vx_luau_test::run_table;

// The words that open type syntax stay usable as names: after four type statements the program
// declares a local called type and prints it. Dropping a type must also stop at the right token.
// After "type T = number" the next line opens with "(", which has to start a new call statement
// that prints 2, not continue the type.
TEST(LuauConformance, TypesAreDropped) {
  // A cast is more than a dropped annotation, because it also cuts its operand to one value: two()
  // returns 1 and 2, but "two() :: number" passes only the 1 to print. In the first row y is 4, so
  // f gets 5 and two extra arguments and returns 5 and the count 2, printed after the nil of t.
  run_table({
      {"annotations and casts",
       "local x: number = 4\n"
       "local function f<T>(a: T, ...: number): (T, number)\n"
       "  return a, select('#', ...)\n"
       "end\n"
       "local y = (x :: any) :: number\n"
       "local t: {[string]: {number}}? = nil\n"
       "print(t, f(y + 1, 1, 2))\n",
       "nil\t5\t2\n", nullptr},
      {"cast keeps one value",
       "local function two() return 1, 2 end\n"
       "print(two() :: number)\n",
       "1\n", nullptr},
      {"type statements",
       "type Point = {x: number, y: number, read z: number?}\n"
       "export type Fn<T, U...> = (T, U...) -> ...T\n"
       "type Union = | 'a' | 'b' | typeof(print)\n"
       "type function noop(t) return t end\n"
       "local type = 'still a name'\n"
       "print(type, typeof(1))\n",
       "still a name\tnumber\n", nullptr},
      {"a statement starting with '(' after a type alias",
       "local f = function(x) print(x) end\nprint(1)\ntype T = number\n(f :: any)(2)\n", "1\n2\n", nullptr},
      {"generic type packs",
       "local function f<T...>(...: T...): T...\n  return ...\nend\n"
       "type Fn<T..., U...> = (T...) -> U...\n"
       "type Queue<T...> = { items: {any}, add: (self: Queue<T...>, T...) -> () }\n"
       "local function g<A, B...>(a: A, ...: B...): (A, B...)\n  return a, ...\nend\n"
       "local q: Queue<number, string>? = nil\n"
       "local h: Fn<(number), ...string> = function(...) return ... end\n"
       "local k: <T...>(T...) -> T... = f\n"
       "print(f(1, 2, 3))\nprint(g('a', 'b', 'c'))\nprint(q, k(h('x')))\n",
       "1\t2\t3\na\tb\tc\nnil\tx\n", nullptr},
      {"attributes", "@native\nlocal function f() return 3 end\n@checked function g() return f() end\nprint(g())\n",
       "3\n", nullptr},
  });
}

TEST(LuauConformance, Continue) {
  // Traced through the repeat row: n = 1 and n = 3 are odd and continue, with done already set to
  // false. n = 2 prints 2 and goes round again, and n = 4 sets done to true, prints 4 and ends the
  // loop. The condition is therefore still tested after a continue, with the value of done from
  // that same turn.
  run_table({
      {"while",
       "local i, out = 0, ''\n"
       "while i < 5 do\n"
       "  i += 1\n"
       "  if i == 3 then continue end\n"
       "  local s = tostring(i)\n"
       "  out ..= s\n"
       "end\n"
       "print(out)\n",
       "1245\n", nullptr},
      {"numeric for",
       "for i = 1, 6 do\n  if i % 2 == 0 then continue end\n  local y = i * 10\n  print(y)\nend\n",
       "10\n30\n50\n", nullptr},
      {"generic for",
       "for _, v in ipairs({1, 2, 3, 4}) do\n  if v < 3 then continue end\n  print(v)\nend\n", "3\n4\n", nullptr},
      {"repeat with a local read by until",
       "local n = 0\n"
       "repeat\n"
       "  n += 1\n"
       "  local done = n >= 4\n"
       "  if n % 2 == 1 then continue end\n"
       "  local later = n\n"
       "  print(later)\n"
       "until done\n",
       "2\n4\n", nullptr},
      {"continue in nested loop binds to the inner loop",
       "for i = 1, 2 do\n  for j = 1, 3 do\n    if j == 2 then continue end\n    print(i, j)\n  end\nend\n",
       "1\t1\n1\t3\n2\t1\n2\t3\n", nullptr},
      {"continue before a return at the end of the body",
       "local function f()\n  for i = 1, 3 do\n    if i < 3 then continue end\n    return i\n  end\nend\nprint(f())\n",
       "3\n", nullptr},
      {"until may not read a local that continue skips",
       "local i = 0\nrepeat\n  i += 1\n  if i < 3 then continue end\n  local stop = true\n  if true then local inner = 1 end\nuntil stop\n",
       "", "conf:7: Local stop used in the repeat..until condition is undefined because continue statement on line 4 jumps over it"},
      {"until may read locals declared before the continue and nested ones are not counted",
       "local i = 0\nrepeat\n  i += 1\n  local stop = i >= 3\n  if i < 2 then local stop2 = 1 continue end\n  print(i)\nuntil stop\n",
       "2\n3\n", nullptr},
      {"continue still a name", "local continue = 5\nprint(continue)\n", "5\n", nullptr},
  });
}

// An if-expression must keep an arm that is false or nil, which the usual "c and x or y" form
// would lose. In the first row v('a') is false, so 'b' is skipped. v('c') is true, the inner
// v('d') gives nil, and v('e') yields false as the final value. The log must read "acde": an 'f'
// in it would mean that the false arm had been taken for a failed condition.
TEST(LuauConformance, Expressions) {
  // The length rows cover values whose metatable arrives late: later has length 1 when declared
  // and 9 once __len is set, so the kind of value seen at its declaration cannot settle how # is
  // done. In the concatenation row, 300 + 3 + 300 characters make 603. The chain 'p' .. v .. 1 ..
  // 'q' joins from the right: 1 .. 'q' gives "1q", the metamethod then makes "V1q", and the result
  // is "pV1q". Floor division rounds down, so -7 // 2 is -4, and division by zero gives an
  // infinity, not an error.
  run_table({
      {"nested if-expressions keep evaluation order",
       "local log = ''\n"
       "local function v(x, r) log ..= x return r end\n"
       "local a = if v('a', false) then v('b', 1) elseif v('c', true) then (if v('d', nil) then 1 else v('e', false)) "
       "else v('f', 3)\n"
       "print(log, a)\n",
       "acde\tfalse\n", nullptr},
      {"if-expression with a nil arm", "local x = if true then nil else 5\nprint(x)\n", "nil\n", nullptr},
      {"interpolation",
       "local mt = {__tostring = function() return 'obj!' end}\n"
       "local o = setmetatable({}, mt)\n"
       "local n, s = 10 / 4, 'str'\n"
       "print(`n={n} s={s} o={o} sum={n + 1} nested={`in{1}`} \\{x}`)\n",
       "n=2.5 s=str o=obj! sum=3.5 nested=in1 {x}\n", nullptr},
      {"floor division", "print(7 // 2, -7 // 2, 7.5 // 2, 1 // 0, -1 // 0)\n", "3\t-4\t3\tinf\t-inf\n", nullptr},
      {"number literals", "print(0b1010, 1_000, 0xFF_FF, 1_0.5e1, 0B1)\n", "10\t1000\t65535\t105\t1\n", nullptr},
      {"length with __len on a table",
       "local t = setmetatable({1, 2}, {__len = function() return 42 end})\nprint(#t, #'abc', #{1, 2, 3})\n",
       "42\t3\t3\n", nullptr},
      {"length of locals and upvalues of every kind",
       "local plain, s, frozen = {1, 2, 3}, 'abcd', table.freeze({1, 2})\n"
       "local sized = setmetatable({}, {__len = function() return 7 end})\n"
       "local later = {1}\n"
       "local function len(x) return #x end\n"
       "local function up() return #plain + #s end\n"
       "print(#plain, #s, #frozen, #sized, len(plain), len(frozen), len(sized), up())\n"
       "setmetatable(later, {__len = function() return 9 end})\n"
       "print(#later, len(later))\n",
       "3\t4\t2\t7\t3\t2\t7\t7\n9\t9\n", nullptr},
      {"length of a userdata without a metatable", "local u = newproxy()\nlocal n = #u\n", "",
       "conf:2: attempt to get length of a userdata value"},
      {"call after a closing bracket on a later line",
       "local f = function(x) return function(y) return x + y end end\nlocal t = {f}\n"
       "print((f\n)(1)(2), t[1\n](3)(4), f(5\n)(6))\n",
       "3\t7\t11\n", nullptr},
      {"concatenation of numbers", "print('x' .. 0.1 + 0.2 .. 'y' .. 10 / 2)\n", "x0.30000000000000004y5\n", nullptr},
      {"concatenation of every kind of operand",
       "local long = string.rep('a', 300)\n"
       "local v = setmetatable({}, {__concat = function(a, b)\n"
       "  return (type(a) == 'table' and 'V' or a) .. (type(b) == 'table' and 'V' or b) end})\n"
       "print(#(long .. long), #(long .. 1.5 .. long), #('x' .. long .. 2), 'p' .. v .. 1 .. 'q', 1 .. v)\n",
       "600\t603\t302\tpV1q\t1V\n", nullptr},
  });
}

// Lua 5.1 expects a function after "in", while Luau also takes a table or an object with __iter
// there. The plain table gives 1*10 + 2*20 + 3*30 = 140. The __iter function is called with the
// object and returns the real iterator, whose fourth call returns nothing and so ends the loop. A
// number is neither, and must be refused with its type named.
TEST(LuauConformance, GeneralizedIteration) {
  run_table({
      {"plain table",
       "local t = {10, 20, 30}\nlocal sum = 0\nfor i, v in t do sum += i * v end\nprint(sum)\n", "140\n", nullptr},
      {"__iter",
       "local obj = setmetatable({}, {__iter = function(self)\n"
       "  local i = 0\n"
       "  return function() i += 1 if i <= 3 then return i, i * i end end\n"
       "end})\n"
       "for k, v in obj do print(k, v) end\n",
       "1\t1\n2\t4\n3\t9\n", nullptr},
      {"iterating a number", "for k in 5 do end\n", "", "conf:1: attempt to iterate over a number value"},
  });
}

// A compound assignment reads and writes one place, so its table and key expressions may run only
// once. f has a side effect that shows it: eight statements must leave calls at 8, and running the
// key twice would also move the write to the next slot.
TEST(LuauConformance, CompoundAssignmentEvaluatesTargetOnce) {
  // The old value is read before the right side runs. In t.x += (...)() the function sets t.x to
  // 100 and returns 1, yet the result is 1 + 1 = 2. A read made after the call would give 101.
  run_table({
      {"every operator on t[f()]",
       "local calls = 0\n"
       "local t = {8, 8, 8, 8, 8, 8, 8, 'a'}\n"
       "local i = 0\n"
       "local function f() calls += 1 i += 1 return i end\n"
       "t[f()] += 2\n"
       "t[f()] -= 2\n"
       "t[f()] *= 2\n"
       "t[f()] /= 2\n"
       "t[f()] //= 3\n"
       "t[f()] %= 3\n"
       "t[f()] ^= 2\n"
       "t[f()] ..= 'b'\n"
       "print(calls, t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8])\n",
       "8\t10\t6\t16\t4\t2\t2\t64\tab\n", nullptr},
      {"object evaluated once",
       "local n = 0\nlocal o = {v = 1}\nlocal function get() n += 1 return o end\nget().v += 5\nprint(n, o.v)\n",
       "1\t6\n", nullptr},
      {"right side evaluated after the target is read",
       "local t = {x = 1}\nt.x += (function() t.x = 100 return 1 end)()\nprint(t.x)\n", "2\n", nullptr},
      {"to a call is refused", "f() += 1\n", "", "conf:1: Assigned expression must be a variable or a field"},
  });
}

TEST(LuauConformance, ErrorsNameChunkAndLine) {
  run_table({
      {"missing end", "local x = 1\nif x then\n  print(x)\n", "",
       "conf:4: Expected 'end' (to close 'if' at line 2), got <eof>"},
      {"incomplete statement", "local a = 1\na\n", "", "conf:2: Incomplete statement: expected assignment or a function call"},
      {"malformed number", "local a = 1\nlocal b = 0b102\n", "", "conf:2: Malformed number"},
      {"unfinished string", "print('a)\n", "", "conf:1: Malformed string; did you forget to finish it?"},
      {"unclosed paren on the same line", "print((1)\n", "", "conf:2: Expected ')' (to close '(' at line 1), got <eof>"},
      {"expression expected", "local x = )\n", "", "conf:1: Expected identifier when parsing expression, got ')'"},
      {"break outside a loop", "break\n", "", "conf:1: break statement must be inside a loop"},
      {"varargs outside a vararg function", "print(...)\nlocal f = function(a)\n  return ...\nend\n", "",
       "conf:3: Cannot use '...' outside of a vararg function"},
  });
}

// What real Luau prints for the same files (its values were taken from it).
TEST(LuauAsRealLuau, NumberTextOnEveryPath) {
  // Numbers are written with the shortest digits that read back as the same value, padded with
  // zeros: 2^63 prints as 9223372036854776000, not as its exact value. The exponent form starts at
  // 1e21 for large numbers and below 1e-6 for small ones, so 1e20 and 1e-6 stay plain. The second
  // row sends the same two values through five ways of making text, because a library function
  // that kept its own number format would disagree with print.
  run_table({
      {"print", "print(1e20, 1e21, 2^53, 2^63, 1e-5, 1e-6, 1e-7, 5e-324, -1e21, 1e15, 123.5e-9)\n",
       "100000000000000000000\t1e+21\t9007199254740992\t9223372036854776000\t0.00001\t0.000001\t1e-07\t5e-324\t"
       "-1e+21\t1000000000000000\t1.235e-07\n",
       nullptr},
      {"tostring, concatenation, interpolation, format and table.concat",
       "local a, b = 2^63, 1e-6\n"
       "print(tostring(a), a .. '|' .. b, `{a} {b}`, string.format('%s %s', a, b), table.concat({a, b}, ' '))\n",
       "9223372036854776000\t9223372036854776000|0.000001\t9223372036854776000 0.000001\t"
       "9223372036854776000 0.000001\t9223372036854776000 0.000001\n",
       nullptr},
  });
}

// Each error raised on line 2, caught by the script's pcall, xpcall and
// coroutine.resume, and by the host.
TEST(LuauAsRealLuau, ErrorsAScriptCatches) {
  // The messages leave out the position, which is added below as it is the same for all. Operand
  // types that differ are both named, in order ("number and nil"), while two of one type are named
  // once, so {} + {} reports only "on table". In ('abc'):sub('x') the string counts as argument
  // #1, which is why the method call and string.sub('abc', 'x') both blame #2.
  struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"local t = nil; local v = t.x", "attempt to index nil with 'x'"},
      {"local t = nil; t.x = 1", "attempt to index nil with 'x'"},
      {"local f; f()", "attempt to call a nil value"},
      {"local n; local a = 1 + n", "attempt to perform arithmetic (add) on number and nil"},
      {"local n; local a = n - 1", "attempt to perform arithmetic (sub) on nil and number"},
      {"local n; local a = 2 * n", "attempt to perform arithmetic (mul) on number and nil"},
      {"local n; local a = 2 / n", "attempt to perform arithmetic (div) on number and nil"},
      {"local n; local a = 2 % n", "attempt to perform arithmetic (mod) on number and nil"},
      {"local n; local a = 2 ^ n", "attempt to perform arithmetic (pow) on number and nil"},
      {"local n = true; local a = -n", "attempt to perform arithmetic (unm) on boolean"},
      {"local a = {} < {}", "attempt to compare table < table"},
      {"local t; local n = #t", "attempt to get length of a nil value"},
      {"local t; return #t", "attempt to get length of a nil value"},
      {"local s = 'abc'; s:bad()", "attempt to call missing method 'bad' of string"},
      {"string.rep()", "missing argument #1 to 'rep' (string expected)"},
      {"local r = string.sub('abc', 'x')", "invalid argument #2 to 'sub' (number expected, got string)"},
      {"local r = ('abc'):sub('x')", "invalid argument #2 to 'sub' (number expected, got string)"},
      {"local a = {} + {}", "attempt to perform arithmetic (add) on table"},
      {"local t = {}; local a = -t", "attempt to perform arithmetic (unm) on table"},
      {"local t = {}; local a = t // t", "attempt to perform arithmetic (idiv) on table"},
      {"local n; local a = n * n", "attempt to perform arithmetic (mul) on nil"},
      {"assert()", "missing argument #1"},
      {"assert(false)", "assertion failed!"},
      {"assert(nil, 'why')", "why"},
      {"local r = math.random(1, 2, 3)", "wrong number of arguments"},
      {"local r = math.random(0)", "invalid argument #1 to 'random' (interval is empty)"},
      {"local r = math.random(3, 2)", "invalid argument #2 to 'random' (interval is empty)"},
      {"local s = string.rep('x', 2e9)", "resulting string too large"},
      {"local n = string.packsize('!3 i4')", "invalid argument #1 to 'packsize' (format asks for alignment not power of 2)"},
      {"local s = tostring()", "missing argument #1"},
      {"table.sort({3, 1, 2, 5, 4}, function(a, b) return true end)", "invalid order function for sorting"},
      {"table.sort({1, 1, 1, 1}, function(a, b) return a <= b end)", "invalid order function for sorting"},
      {"table.sort({1, 'x', 2})", "attempt to compare string < number"},
      {"local n = string.packsize('i1 X')", "invalid argument #1 to 'packsize' (invalid next option for option 'X')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::string want = std::string("conf:2: ") + c.message;
    std::string body = std::string("\n") + c.body + "\n";
    // Each wrapper prints only the second result, the error value, so a body that wrongly succeeds
    // prints nil and fails the comparison. Position and message must already be in that value,
    // because nothing here adds them.
    const std::string wrappers[] = {
        "local ok, e = pcall(function()" + body + "end)\nprint(e)\n",
        "local ok, e = xpcall(function()" + body + "end, function(m) return 'handled ' .. m end)\nprint(e)\n",
        "local ok, e = coroutine.resume(coroutine.create(function()" + body + "end))\nprint(e)\n",
    };
    EXPECT_EQ(vx_luau::run_chunk(wrappers[0], "conf").printed, want + "\n");
    // The added word shows that the handler ran, and the rest that it was given the finished text
    // with its position, not a raw form that is completed later.
    EXPECT_EQ(vx_luau::run_chunk(wrappers[1], "conf").printed, "handled " + want + "\n");
    EXPECT_EQ(vx_luau::run_chunk(wrappers[2], "conf").printed, want + "\n");
    // The same body without a wrapper, so the error leaves the script and must reach the host with
    // the text that a script would have caught.
    vx_luau::RunOutput host = vx_luau::run_chunk(body, "conf");
    // value_or turns a missing error into plain text, so a body that does not fail gives a
    // readable mismatch and an empty optional is not read.
    EXPECT_EQ(host.error.value_or("no error"), want);
  }
}

// A table constructor sizes its list from the values given, so a nil in the middle does not
// shorten it: {1, 2, 3, nil, 5} has length 5 and the three results of f give 3. A nil at the end
// is not counted, hence 1 for {1, nil}.
TEST(LuauAsRealLuau, LengthsAndLibraryEdges) {
  // The other rows differ from what Lua versions do. Later ones read a third argument of
  // string.rep as a separator, which would give "ab,ab,ab" here. Plain Lua 5.1 refuses a yield
  // inside pcall, while this coroutine must yield 1 and then 2 from within two separate protected
  // calls.
  run_table({
      {"a list with a hole", "local function f(...) return ... end\nprint(#{1, 2, 3, nil, 5}, #{f(1, nil, 3)}, #{1, nil})\n",
       "5\t3\t1\n", nullptr},
      {"string.rep ignores a third argument", "print(string.rep('ab', 3, ','), ('x'):rep(2, '-'))\n", "ababab\txx\n",
       nullptr},
      {"a protected call still lets a coroutine yield",
       "local co = coroutine.wrap(function() for i = 1, 2 do pcall(function() coroutine.yield(i) end) end end)\n"
       "print(co(), co())\n",
       "1\t2\n", nullptr},
  });
}

// Lua 5.1 lets a function capture at most 60 outer variables, so sum, which uses 120, cannot be
// passed on as written. The values here are plain literals. The lines added after it check that
// whatever replaces the captures still follows the rules of locals: later assignment, a second
// declaration of the same name, recursion and shadowing.
TEST(LuauAsRealLuau, AFunctionCapturing120TopLevelLocals) {
  std::string src;
  for (int i = 0; i < 120; ++i) src += "local v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  src += "local function sum()\n  local s = 0\n";
  for (int i = 0; i < 120; ++i) src += "  s += v" + std::to_string(i) + "\n";
  src += "  return s\nend\n";
  // Lines written so far: 120 declarations, the two that open sum, 120 additions, and the two that
  // return and close it, 244 in all.
  int line = 120 + 2 + 120 + 2;
  src +=
      "v3 += 1000\n"                         // assigned after capture: the function sees it
      "local v5 = 'again'\n"                 // a second declaration leaves the first alone
      "local function count(k) if k == 0 then return 0 end return 1 + count(k - 1) end\n"
      "print(sum(), v5, count(3))\n"
      "for v0 = 1, 1 do print(v0) end\n"    // an inner local shadows the hoisted one
      "local t = nil\n"
      "print(t.x)\n";
  line += 7;
  vx_luau::RunOutput out = vx_luau::run_chunk(src, "conf");
  // 0 + 1 + ... + 119 is 7140, and the 1000 added to v3 after the capture makes 8140. The sum
  // still holds the first v5, worth 5, although print now sees the new one, "again". Had sum
  // picked up the new v5, it would have failed on adding text.
  EXPECT_EQ(out.printed, "8140\tagain\t3\n1\n");
  EXPECT_EQ(out.error.value_or("no error"), "conf:" + std::to_string(line) + ": attempt to index nil with 'x'");
}

// The same when the locals are not constants: the function's captures pass
// the virtual machine's limit and the top level's locals move to a table.
TEST(LuauAsRealLuau, AFunctionCapturing120TopLevelLocalsThatVary) {
  // tonumber runs only with the script, so no value built on zero is known while translating. With
  // bare literals this would repeat the test above.
  std::string src = "local zero = tonumber('0')\n";
  for (int i = 0; i < 120; ++i) src += "local v" + std::to_string(i) + " = zero + " + std::to_string(i) + "\n";
  src += "local function sum()\n  local s = 0\n";
  for (int i = 0; i < 120; ++i) src += "  s += v" + std::to_string(i) + "\n";
  src += "  return s\nend\nv3 += 1000\nprint(sum())\nlocal t = nil\nprint(t.x)\n";
  vx_luau::RunOutput out = vx_luau::run_chunk(src, "conf");
  EXPECT_EQ(out.printed, "8140\n");
  EXPECT_EQ(out.error.value_or("no error"), "conf:" + std::to_string(1 + 120 + 2 + 120 + 6) + ": attempt to index nil with 'x'");
}

// The same through a function's own locals: each call has its own set, and a
// recursive call does not disturb its caller's.
TEST(LuauAsRealLuau, AFunctionCapturing120LocalsOfItsEnclosingFunction) {
  // Every local depends on k, so two active calls hold different values under the same names.
  // Storage shared between calls would show up in the sums.
  std::string src = "local function outer(k)\n";
  for (int i = 0; i < 120; ++i) src += "  local v" + std::to_string(i) + " = " + std::to_string(i) + " * k\n";
  src += "  local function sum()\n    local s = 0\n";
  for (int i = 0; i < 120; ++i) src += "    s += v" + std::to_string(i) + "\n";
  src += "    return s\n  end\n";
  // The recursive call comes before the caller's own sum(), and this order is the point of the
  // test: if outer(2) wrote into the locals of outer(1), the first result would come out wrong.
  // The loop variable v2 is worth 1 and must be the one added to v1, not the function's v2, which
  // is 2 * k.
  src +=
      "  v1 += 1\n"
      "  for v2 = 1, 1 do v1 += v2 end\n"  // a loop's own local shadows the function's
      "  local inner = if k < 2 then outer(k + 1) else 0\n"
      "  return sum(), inner\n"
      "end\n"
      "print(outer(1))\n"
      "local t = nil\n"
      "print(t.x)\n";
  int line = 1 + 120 + 2 + 120 + 2 + 4 + 1 + 1 + 1 + 1;
  vx_luau::RunOutput out = vx_luau::run_chunk(src, "conf");
  // The locals add up to 7140 * k, and v1 grows by 1 twice, once directly and once in the loop.
  // outer(1) therefore gives 7142 and outer(2) gives 14280 + 2 = 14282. The second call stops the
  // recursion, as k < 2 is then false, and only its first result is kept in inner.
  EXPECT_EQ(out.printed, "7142\t14282\n");
  EXPECT_EQ(out.error.value_or("no error"), "conf:" + std::to_string(line) + ": attempt to index nil with 'x'");
}

// The parser calls itself for nested expressions, so without a depth limit 5000 open brackets
// could use up the native stack and end the process. The limit has to turn that into an ordinary
// error.
TEST(LuauConformance, DeepNestingIsRefusedNotACrash) {
  std::string src = "local x = " + std::string(5000, '(') + "1" + std::string(5000, ')');
  vx_luau::RunOutput out = vx_luau::run_chunk(src, "conf");
  // An ASSERT, because the next line reads the error and must not run when there is none.
  ASSERT_TRUE(out.error.has_value());
  EXPECT_NE(out.error->find("Exceeded allowed recursion depth"), std::string::npos) << *out.error;
}

// A chain of 2001 operands is written without brackets, so its length must not be refused as deep
// nesting is. Each number 1 adds one character to the leading 'a', which gives length 2001 and the
// start "a111".
TEST(LuauConformance, LongConcatenationChains) {
  std::string src = "local x = 'a'";
  for (int i = 0; i < 2000; ++i) src += " .. 1";
  src += "\nprint(#x, x:sub(1, 4))\n";
  vx_luau::RunOutput out = vx_luau::run_chunk(src, "conf");
  // The error text on the right is evaluated only when the check fails, that is, when an error
  // exists, so reading it there is valid.
  EXPECT_FALSE(out.error.has_value()) << *out.error;
  EXPECT_EQ(out.printed, "2001\ta111\n");
}

// Luau makes no tail calls: an error raised by a function called in a
// `return` names the line of that return, whatever calls it.
TEST(LuauAsRealLuau, ReturnedCallsKeepTheirLine) {
  // In Lua a returned call replaces its caller's frame, and the line of the return goes with it,
  // so such calls must keep the frame. Doing that must not change how many values come back: w()
  // still passes on 1, nil and 3 with a count of 3, a function that returns nothing still counts
  // as 0, and s:byte(1, 2) still gives both 97 and 98. Wrapping the call in brackets would keep
  // the line but cut the results to one.
  run_table({
      {"library function, caught by the script",
       "local function f(s)\n  return s:sub({})\nend\nprint(pcall(f, 'x'))\n",
       "false\tconf:2: invalid argument #2 to 'sub' (number expected, got table)\n", nullptr},
      {"error(), string.format and a method on an object",
       "local function g()\n  return error('boom')\nend\nlocal function h()\n  return string.format('%d', 'x')\nend\n"
       "local o = {}\nfunction o:m() return 1, 2 end\nlocal function k() return o:m() end\n"
       "print(pcall(g))\nprint(pcall(h))\nprint(k())\n",
       "false\tconf:2: boom\nfalse\tconf:5: invalid argument #2 to 'format' (number expected, got string)\n1\t2\n",
       nullptr},
      {"every value comes back",
       "local function m() return 1, nil, 3 end\nlocal function w() return m() end\n"
       "local function none() return end\nlocal function pass() return none() end\n"
       "local function ins(t) return table.insert(t, 1) end\nlocal function two(s) return s:byte(1, 2) end\n"
       "print(select('#', w()), w())\nprint(select('#', pass()), select('#', ins({})), two('ab'))\n",
       "3\t1\tnil\t3\n0\t0\t97\t98\n", nullptr},
      {"host sees the line too", "local function f()\n  return math.random(1, 2, 3)\nend\nf()\n", "",
       "conf:2: wrong number of arguments"},
  });
}

// Several rows rest on worked numbers. With "!4" the i4 after an i1 is moved to offset 4, so the
// size is 1 + 3 + 4 = 8; without "!" nothing is padded and "i1 Xi4" stays at 1. "!2" limits the
// padding to one byte, giving 1 + 1 + 8 = 10. X pads without storing a value, so "!8 i1 Xi8 i1"
// takes 8 bytes and then 1. The 9 that unpack returns last is the position after the 8 bytes it
// read.
TEST(LuauAsRealLuau, SyntaxAndLibraryEdges) {
  // In the sort row, i * 7919 % 113 passes through all values from 0 to 112 several times over 500
  // entries, so the sorted ends must be 0 and 112, and there are many equal keys to order. The
  // random row draws 200 times from 3 to 5 and expects both ends to turn up. A draw misses a given
  // end two times in three, so 200 misses in a row are not a practical risk. getfenv must find env
  // on the inner function because a new function takes the environment of the one that creates it.
  run_table({
      {"the largest exact integer prints whole", "print(tostring(9007199254740991), 2^53 - 1 .. '')\n",
       "9007199254740991\t9007199254740991\n", nullptr},
      {"a lone semicolon is not a statement", "print(loadstring(';') ~= nil, loadstring(';;local x = 1;') ~= nil);\n",
       "false\tfalse\n", nullptr},
      {"explicit type instantiation is dropped",
       "local function id(x) return x end\nlocal t = {f = id}\nprint(id<<number>>(1), t.f<<string, {number}>>('a'))\n",
       "1\ta\n", nullptr},
      {"a backslash before a space in a backtick string", "print(`a\\ b{1}\\ c`)\n", "a b1 c\n", nullptr},
      {"an escaped character without a meaning stands for itself",
       "local source = 'x = 1'\nprint(`--[\\[\\n{source}\\n]\\]`)\nprint('a\\[b\\]c', \"\\q\\%\")\n",
       "--[[\nx = 1\n]]\na[b]c\tq%\n", nullptr},
      {"os.date before the epoch in local time", "print(os.date('', -1), os.date('%Y', -1), os.date('!%Y', 0))\n",
       "nil\tnil\t1970\n", nullptr},
      {"math.random keeps to its interval",
       "local lo, hi = 9, 0\nfor _ = 1, 200 do local r = math.random(3, 5) lo = math.min(lo, r) hi = math.max(hi, r) end\n"
       "print(lo, hi, math.random(1, 1), math.random(1))\n",
       "3\t5\t1\t1\n", nullptr},
      {"string.pack alignment",
       "print(string.packsize('!4 i1 i4'), string.packsize('i1 Xi4'), string.packsize('!i1 Xi8'), "
       "string.packsize('!2 i1 i8'))\n"
       "local s = string.pack('!4 i1 i4', 1, 2)\nprint(#s, s:byte(2), string.unpack('!4 i1 i4', s))\n"
       "print(#string.pack('!8 i1 Xi8 i1', 1, 2))\n",
       "8\t1\t8\t10\n8\t0\t1\t2\t9\n9\n", nullptr},
      {"utf8 positions far out of range",
       "print(utf8.len('abc', 1, 2^53), select('#', utf8.codepoint('abc', 1, 2^53)), utf8.offset('abc', 2^53))\n"
       "print(pcall(function() local n = utf8.len('abc', -2^53) return n end))\n",
       "0\t0\tnil\nfalse\tconf:2: invalid argument #2 to 'len' (initial position out of string)\n", nullptr},
      {"clearing then refilling a table",
       "local t = {}\nfor i = 1, 40 do t[i] = i end\nt.k = 1\ntable.clear(t)\nfor i = 1, 16 do t[i] = i end\n"
       "print(#t, next(t) ~= nil)\n",
       "16\ttrue\n", nullptr},
      {"table.sort orders, with and without a comparator",
       "local t, u, w = {}, {}, {'b', 'c', 'a'}\n"
       "for i = 1, 500 do t[i] = (i * 7919) % 113 u[i] = t[i] end\n"
       "table.sort(t)\ntable.sort(u, function(a, b) return a > b end)\ntable.sort(w)\n"
       "local ok = true\nfor i = 2, 500 do ok = ok and t[i - 1] <= t[i] and u[i - 1] >= u[i] end\n"
       "local V = {__lt = function(a, b) return a.v < b.v end}\n"
       "local o = {setmetatable({v = 2}, V), setmetatable({v = 1}, V)}\ntable.sort(o)\n"
       "print(ok, t[1], t[500], table.concat(w), o[1].v)\n",
       "true\t0\t112\tabc\t1\n", nullptr},
      {"getfenv of a function made by a function",
       "local env = setmetatable({}, {__index = getfenv(1)})\n"
       "local function maker() return function() end end\nsetfenv(maker, env)\n"
       "print(getfenv(maker()) == env, getfenv(maker) == env)\n",
       "true\ttrue\n", nullptr},
  });
}

// The emitted code must keep each statement on its source line even where a construct spans
// several lines or is rewritten, since the runtime reports the line of the emitted text. Long
// strings, a backslash at a line end, dropped type blocks and if-expressions over three lines are
// where lines could be gained or lost.
TEST(LuauConformance, RuntimeErrorLinesMatchTheSource) {
  // Each snippet raises its error on its last line, after constructs that the
  // emitter rewrites.
  const char* cases[] = {
      "local s = [[\nline\nline]]\nerror('boom')\n",
      "local a = `x{1}y`\nlocal b = 1\nerror('boom')\n",
      "local t = {}\nt.x = 1\nt.x += 1\nt.y += 1\n",
      "for i = 1, 2 do\n  if i == 1 then continue end\n  error('boom') end\n",
      "local v = if true\n  then 1\n  else 2\nlocal w = nil\nprint(w.hp)\n",
      "type T = {\n  a: number,\n  b: string,\n}\nlocal x: T = nil :: any\nprint(x.a)\n",
      "local s = 'a\\\nb'\nlocal n = nil\nlocal z = n .. 'x'\n",
      "local t = setmetatable({}, {__index = function(_, k)\n  error('no ' .. k)\nend})\nprint(t.q)\n",
  };
  for (const char* src : cases) {
    SCOPED_TRACE(src);
    std::string s = src;
    int last_line = 0;
    for (char c : s) last_line += c == '\n';
    vx_luau::RunOutput out = vx_luau::run_chunk(s, "conf");
    ASSERT_TRUE(out.error.has_value());
    std::string prefix = "conf:" + std::to_string(last_line) + ":";
    if (std::string(src).find("error('no '") != std::string::npos) prefix = "conf:2:";
    EXPECT_EQ(out.error->rfind(prefix, 0), 0u) << *out.error;
  }
}

}  // namespace
