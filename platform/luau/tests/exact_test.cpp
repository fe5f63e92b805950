// Programs whose answers were checked against real Luau: each must print
// exactly what Luau prints.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/run_table.hpp"
#include "vx_luau/run.hpp"

namespace {

using vx_luau_test::run_table;

// A row holds a title, a program, the text it must print and the error it must end with, or
// nullptr for none. Messages in the expected text carry the line within the row's own program, as
// in "conf:3:", so adding or joining lines in a program means changing those numbers too. Programs
// print with tabs between values and a newline after each print.
TEST(LuauExact, ProtectedCallOfVarargs) {
  // Here f returns how many arguments it got and then the arguments, so a lost or extra value
  // shows in the count. pcall(f, 'x', 'y') gives true, 2, x, y, and g sends that through a direct
  // print, through locals and through a return. In the second row args() hands over f, 1 and 2;
  // pcall(f, args()) therefore calls f with three arguments, f returns four values, and the
  // leading true makes five.
  run_table({
      {"pcall(...) passes every value",
       "local function f(...) return select('#', ...), ... end\n"
       "local function g(...)\n"
       "  print(pcall(...))\n"
       "  local ok, n, a, b = pcall(...)\n"
       "  print(ok, n, a, b)\n"
       "  return pcall(...)\n"
       "end\n"
       "print(g(f, 'x', 'y'))\n",
       "true\t2\tx\ty\ntrue\t2\tx\ty\ntrue\t2\tx\ty\n", nullptr},
      {"pcall of a call's values",
       "local function f(...) return select('#', ...), ... end\n"
       "local function args() return f, 1, 2 end\n"
       "local o = {m = function(self) return f, 'a' end}\n"
       "print(pcall(args()))\nprint(pcall(o:m()))\nprint(select('#', pcall(f, args())))\n",
       "true\t2\t1\t2\ntrue\t1\ta\n5\n", nullptr},
  });
}

// How many values a call gives depends on where it stands. Inside `..` it gives one, so 'z' ..
// two() .. 'w' is "zaw". At the end of a constructor's list it gives all of them, so {k = two(),
// two()} has k = 'm' and the list 'm', 'n'. In print(vk(1, nil), vk(nil, nil, 3, nil), vk()) the
// first two calls are cut to t.n, 2 and 4, and only the last also shows #t.
TEST(LuauExact, ConstructorsConcatenationAndCalls) {
  // With nils in a list the length depends on how the table was built, so these rows fix exact
  // answers: #{nil, 'a', nil} is 2 but #{nil, nil, 3} is 3. The nil key row is the one here that
  // ends in an uncaught error, so it expects no printed text and a message in the last field. The
  // recursion row relies on Luau having no tail calls: `return f()` still takes a frame, and the
  // overflow comes back through pcall as an ordinary error.
  run_table({
      {"a call or ... ending a concatenation joins one value",
       "local function two() return 'a', 'b' end\n"
       "local function v(...) return 'y' .. ... end\n"
       "print('x' .. two(), v('p', 'q'), 'z' .. two() .. 'w')\n",
       "xa\typ\tzaw\n", nullptr},
      {"borders of lists with nils",
       "print(#{nil, 'a', nil}, #{1, nil}, #{nil}, #{nil, nil, 3}, #{1, 2, 3, nil, 5})\n"
       "local function pk(...) return #{...} end\n"
       "print(pk(1, nil), pk(1, 2, nil), pk(nil, nil, 3, nil), pk())\n"
       "local function vk(...) local t = {n = select('#', ...), ...} return t.n, #t end\n"
       "print(vk(1, nil), vk(nil, nil, 3, nil), vk())\n"
       "local u = {x = 1, nil, 'q', y = 2, nil}\n"
       "print(#u, u.x, u.y, u[2])\n",
       "2\t1\t0\t3\t5\n1\t2\t3\t0\n2\t4\t0\t0\n2\t1\t2\tq\n", nullptr},
      {"a key given twice keeps its last value",
       "local function side() return 2 end\n"
       "local function two() return 'm', 'n' end\n"
       "local t = {a = 1, a = side(), a = 3, ['b'] = 1, b = side()}\n"
       "local w = {k = two(), two()}\n"
       "print(t.a, t.b, w.k, w[1], w[2], #w)\n",
       "3\t2\tm\tm\tn\t2\n", nullptr},
      {"a nil key in a constructor with keys", "local t = {[nil] = 1, nil}\n", "", "conf:1: table index is nil"},
      {"explicit type arguments of a method call",
       "local t = {m = function(self, x) return x * 2 end}\nprint(t:m<<number>>(2))\n", "4\n", nullptr},
      {"endless recursion through return overflows",
       "function f() return f() end\nlocal ok, e = pcall(f)\nprint(ok, e)\n", "false\tconf:1: stack overflow\n",
       nullptr},
  });
}

TEST(LuauExact, LibraryAnswers) {
  // In the bits row, writing 0xA5 as 8 bits at bit 30 puts its low two bits, 01, at the top of the
  // first 32, making 0x52345678 or 1379161720, and the other six, 41, in byte 4. Reading 10 bits
  // from bit 29 then gives 0xA5 shifted left once, 330. In the number row, out still holds 15
  // texts when the 11 of fr are written over its start, so the last concat stops at #fr to leave
  // the old ones out.
  run_table({
      {"format rounds halves to even and truncates whole numbers as 64 bits",
       "print(string.format('%.0f %.0f %.0f %.0f|%5.1f', 0.5, 1.5, 2.5, -0.5, 2.25))\n"
       "print(string.format('%x %X %o %c', -1, 255, 8, 65), pcall(string.format, '%a', 1))\n",
       "0 2 2 -0|  2.2\nffffffffffffffff FF 10 A\tfalse\tinvalid option '%a' to 'format'\n", nullptr},
      {"__tostring may give a number",
       "print(tostring(setmetatable({}, {__tostring = function() return 42 end})))\n", "42\n", nullptr},
      {"find and match from past the end",
       "print(string.find('abc', '', 5), string.find('abc', '', 4), string.match('abc', '()', 5), "
       "string.match('abc', '()', 4))\n",
       "nil\t4\tnil\t4\n", nullptr},
      {"insert at zero moves nothing", "local a = {1, 2, 3}\ntable.insert(a, 0, 'z')\nprint(a[0], #a, a[1])\n",
       "z\t3\t1\n", nullptr},
      {"insert outside the list stores in place",
       "local a = {1, 2, 3}\ntable.insert(a, -5, 'n')\ntable.insert(a, 10, 't')\ntable.insert(a, 0 / 0, 'q')\n"
       "print(table.concat(a, ','), a[-5], a[10], a[-2 ^ 31], table.maxn(a))\n",
       "1,2,3\tn\tt\tq\t10\n", nullptr},
      {"concat of strings and of the lists it hands on",
       "print(table.concat({'a', 'b'}, ', '), table.concat({}), table.concat({1, 2.5, 'z'}, '-'), "
       "table.concat(table.freeze({'p', 'q'}), '+'), "
       "table.concat(setmetatable({'u', 'v'}, {__index = function() return 'w' end})), table.concat({'a', 'b', 'c'}, ',', 2))\n"
       "print(pcall(table.concat, {'a', {}, 'c'}))\nprint(pcall(table.concat, {'a'}, {}))\n",
       "a, b\t\t1-2.5-z\tp+q\tuv\tb,c\nfalse\tinvalid value (table) at index 2 in table for 'concat'\n"
       "false\tinvalid argument #2 to 'concat' (string expected, got table)\n",
       nullptr},
      {"concat writes numbers as Luau does, whole or not, near 1e14 or past it",
       "local vals = {0, -0, -7, 2^31, 99999999999999, -99999999999999, 1e14, -1e14, 123456789012345, 2^53, 0.5, 1/3, "
       "1e100, 0/0, math.huge}\n"
       "local out = {}\n"
       "for r = 1, 100 do\n"
       "  for i, v in vals do out[i] = table.concat({v, 'a', v}, ' ') end\n"
       "end\n"
       "print(table.concat(out, ','))\n"
       // halves below 1e13, fractions whole in 1024ths below 1e4, and the
       // nearest past each bound
       "local fr = {2.5, -0.75, 0.0009765625, -9999.9990234375, 9999.99951171875, 99999.9990234375, 10000.5, "
       "0.00048828125, 1234.56, 9999999999999.5, -10000000000000.5}\n"
       "for r = 1, 100 do\n"
       "  for i, v in fr do out[i] = table.concat({'x', v, v}, ' ') end\n"
       "end\n"
       "print(table.concat(out, ',', 1, #fr))\n",
       "0 a 0,-0 a -0,-7 a -7,2147483648 a 2147483648,99999999999999 a 99999999999999,"
       "-99999999999999 a -99999999999999,100000000000000 a 100000000000000,-100000000000000 a -100000000000000,"
       "123456789012345 a 123456789012345,9007199254740992 a 9007199254740992,0.5 a 0.5,"
       "0.3333333333333333 a 0.3333333333333333,1e+100 a 1e+100,nan a nan,inf a inf\n"
       "x 2.5 2.5,x -0.75 -0.75,x 0.0009765625 0.0009765625,x -9999.9990234375 -9999.9990234375,"
       "x 9999.99951171875 9999.99951171875,x 99999.9990234375 99999.9990234375,x 10000.5 10000.5,"
       "x 0.00048828125 0.00048828125,x 1234.56 1234.56,x 9999999999999.5 9999999999999.5,"
       "x -10000000000000.5 -10000000000000.5\n",
       nullptr},
      {"numbers of a few decimal places written as their shortest text, and their neighbours in full",
       "local vals = {0.1, 0.1 + 2^-56, 0.30000000000000004, 3.14, -12.5, 1234.5678, 0.0001, 0.00005, "
       "500131711587.3125, 549755813887.9999, 549755813888.5, 123456.789e-3}\n"
       "local out = {}\n"
       "for i, v in vals do out[i] = tostring(v) end\n"
       "print(table.concat(out, ' '))\nprint(table.concat(vals, ' '))\n",
       "0.1 0.10000000000000002 0.30000000000000004 3.14 -12.5 1234.5678 0.0001 0.00005 500131711587.3125 "
       "549755813887.9999 549755813888.5 123.456789\n"
       "0.1 0.10000000000000002 0.30000000000000004 3.14 -12.5 1234.5678 0.0001 0.00005 500131711587.3125 "
       "549755813887.9999 549755813888.5 123.456789\n",
       nullptr},
      {"concat of lists of every short length with a number or a bad value at each place",
       "local wrong = {}\n"
       "for round = 1, 3 do\n"
       "  for len = 1, 20 do\n"
       "    for at = 1, len do\n"
       "      local t, want = {}, ''\n"
       "      for k = 1, len do\n"
       "        t[k] = if k == at then 1 / 3 else 's' .. k\n"
       "        want ..= (if k > 1 then ',' else '') .. t[k]\n"
       "      end\n"
       "      if table.concat(t, ',') ~= want then table.insert(wrong, `{len}@{at}`) end\n"
       "      t[at] = true\n"
       "      local ok, e = pcall(table.concat, t)\n"
       "      if ok or e ~= `invalid value (boolean) at index {at} in table for 'concat'` then\n"
       "        table.insert(wrong, `{len}!{at}`)\n"
       "      end\n"
       "    end\n"
       "  end\n"
       "end\n"
       "print(#wrong, table.concat(wrong, ' '))\n",
       "0\t\n", nullptr},
      {"debug.info of another coroutine's stack",
       "local function bar() coroutine.yield() end\n"
       "local co = coroutine.create(function(x) bar() end)\ncoroutine.resume(co, 1)\n"
       "print(debug.info(co, 0, 's'), debug.info(co, 1, 'sl'), debug.info(co, 2, 'l'), debug.info(co, 3, 'l'))\n"
       "print(debug.info(co, 1, 'f') == bar, debug.info(co, 2, 'a'))\n"
       "print(pcall(debug.info), pcall(debug.info, co), pcall(debug.info, co, 1))\n"
       "print(pcall(debug.info, co, print, 'n'))\n",
       "[C]\tconf\t2\ntrue\t1\tfalse\nfalse\tfalse\tfalse\tmissing argument #3 to 'info' (string expected)\n"
       "false\tinvalid argument #2 to 'info' (function or level expected)\n",
       nullptr},
      {"bits of a buffer",
       "local b = buffer.create(8)\nbuffer.writeu32(b, 0, 0x12345678)\n"
       "print(buffer.readbits(b, 0, 8), buffer.readbits(b, 4, 16), buffer.readbits(b, 0, 32), buffer.readbits(b, 64, 0))\n"
       "buffer.writebits(b, 30, 8, 2 ^ 32 + 0xA5)\nbuffer.writebits(b, 3, 0, 1)\n"
       "print(buffer.readu32(b, 0), buffer.readu8(b, 4), buffer.readbits(b, 29, 10))\n"
       "for _, c in {{-1, 0}, {64, 1}, {63, 2}, {0, 33}, {0 / 0, 1}} do print(pcall(buffer.readbits, b, c[1], c[2])) end\n"
       "print(pcall(buffer.writebits, b, 57, 8, 1))\n",
       "120\t17767\t305419896\t0\n1379161720\t41\t330\n"
       "false\tbuffer access out of bounds\nfalse\tbuffer access out of bounds\n"
       "false\tbuffer access out of bounds\nfalse\tbit count is out of range of [0; 32]\n"
       "false\tbuffer access out of bounds\nfalse\tbuffer access out of bounds\n",
       nullptr},
      {"buffer string sizes and counts",
       "local b = buffer.create(16)\n"
       "print(pcall(buffer.readstring, b, -1, -8))\nprint(pcall(buffer.writestring, b, 0, 'abcd', -5))\n"
       "print(pcall(buffer.writestring, b, 0, 'abcd', 50))\nprint(pcall(buffer.readstring, b, 0, -0.5))\n",
       "false\tinvalid argument #3 to 'readstring' (size)\nfalse\tinvalid argument #4 to 'writestring' (count)\n"
       "false\tstring length overflow\ntrue\t\n",
       nullptr},
      {"find compares with __eq",
       "local mt = {__eq = function() return true end}\n"
       "print(table.find({setmetatable({}, mt)}, setmetatable({}, mt)))\n",
       "1\n", nullptr},
      {"freeze and clone refuse a protected metatable",
       "local t = setmetatable({}, {__metatable = 'locked'})\n"
       "print(pcall(table.freeze, t))\nprint(pcall(table.clone, t))\n"
       "print(#table.clone(table.freeze({'x'})))\n",
       "false\tinvalid argument #1 to 'freeze' (table has a protected metatable)\n"
       "false\tinvalid argument #1 to 'clone' (table has a protected metatable)\n1\n",
       nullptr},
      {"clear of a frozen table", "print(pcall(table.clear, table.freeze({1})))\n",
       "false\tattempt to modify a readonly table\n", nullptr},
      {"a step of zero",
       "local n = 0\nfor i = 1, 10, 0 do n += 1 if n > 5 then break end end\n"
       "local m = 0\nlocal z = 0\nfor i = 10, 1, z do m += 1 if m > 5 then break end end\nprint(n, m)\n",
       "0\t6\n", nullptr},
      {"a coroutine's error is handed out by its first close only",
       "local co = coroutine.create(function() error('x') end)\ncoroutine.resume(co)\n"
       "print(coroutine.close(co))\nprint(coroutine.close(co))\n",
       "false\tconf:1: x\ntrue\n", nullptr},
      {"resuming a dead wrapped coroutine names its caller's line",
       "local f = coroutine.wrap(function() end)\nf()\n"
       "print(pcall(function() local x = f() return x end))\nprint(pcall(f))\n"
       "print(pcall(function() for _ in f do end end))\n"
       "local co\nco = coroutine.wrap(function() local x = co() return x end)\nprint(pcall(co))\n",
       "false\tconf:3: cannot resume dead coroutine\nfalse\tcannot resume dead coroutine\n"
       "false\tconf:5: cannot resume dead coroutine\nfalse\tconf:7: cannot resume running coroutine\n",
       nullptr},
      {"typeof does not believe a proxy's __type",
       "local p = newproxy(true)\ngetmetatable(p).__type = 'Fake'\nprint(typeof(p), type(p))\n", "userdata\tuserdata\n",
       nullptr},
      {"a vector times a numeric string", "print(vector.create(1, 2, 3) * '2', '2' * vector.create(1, 2, 3))\n",
       "2, 4, 6\t2, 4, 6\n", nullptr},
      {"debug.info of parameters and library names",
       "print(debug.info(print, 'a'))\nprint(debug.info(function(a, b, ...) end, 'a'))\n"
       "print(debug.info(string.format, 'n'), debug.info(math.floor, 'n'))\n",
       "0\ttrue\n2\ttrue\nformat\tfloor\n", nullptr},
      {"messages of patterns, replacements and concat",
       "print(pcall(string.find, 'abc', '%b'))\nprint(pcall(string.find, 'abc', '(%1)'))\n"
       "print(pcall(string.gsub, 'abc', 'a', '%x'))\nprint(pcall(string.gsub, 'abc', 'a', true))\n"
       "print(pcall(table.concat, {1, {}, 3}))\nprint(pcall(function() return pcall() end))\n",
       "false\tmalformed pattern (missing arguments to '%b')\nfalse\tinvalid capture index %1\n"
       "false\tinvalid use of '%' in replacement string\n"
       "false\tinvalid argument #3 to 'gsub' (string/function/table expected, got boolean)\n"
       "false\tinvalid value (table) at index 2 in table for 'concat'\nfalse\tconf:6: missing argument #1\n",
       nullptr},
      {"powers of a local as Luau computes them",
       "local x, n = 1e15, -math.huge\nlocal c = x ^ 3\nx ^= 3\nprint(c, x, n ^ 0.5)\n",
       "1.0000000000000001e+45\t1.0000000000000001e+45\tnan\n", nullptr},
      {"tonumber as Luau reads a text",
       "print(tonumber('1e29007199254740992'), tonumber('0b101'), tonumber('10\\0'), tonumber(' 0x10 '), "
       "tonumber('-7', 8))\n",
       "inf\tnil\t10\t16\t18446744073709552000\n", nullptr},
  });
}

// Files run as Luau's conformance runner runs them: in a thread that stands
// for the main one, which they may yield from, ending with "OK".
// Luau squares, roots and cubes a base raised to a constant 2, 0.5 or 3
// (pow differs in the sign of a zero or a NaN and in the last bit of some
// cubes) and folds a constant base (a literal or a local never assigned)
// with pow; any base, read once. A NaN keeps its sign through `//` of any
// operands.
TEST(LuauExact, PowersAndFloorDivision) {
  // sqrt keeps the sign of -0 and pow does not, which shows the path taken. In the third row z is
  // never assigned, so z ^ 0.5 folds to 0, while `q = q` makes q a variable and q ^ 0.5 gives -0.
  // `#t ^ 3` means #(t ^ 3), hence the error about a table; (#t) ^ 3 is 0. print writes a NaN
  // without its sign, so the last row uses string.format, with one '%.0f ' per value and a
  // trailing space in the expected text: 0 // t.n gives -nan and 0 // (-t.n) gives nan.
  run_table({
      {"a base that is not a local",
       "local box = {z = -0, n = -math.huge}\n"
       "print(math.floor(-0) ^ 0.5, ((- -1e15) * (1.5 / -math.huge)) ^ 0.5, box.z ^ 0.5, box.n ^ 0.5, box.n ^ (1 / 2))\n"
       "print(string.format('%g', math.sqrt(-math.huge) ^ 3), -1 / ((-math.huge // 123456789) ^ (0.5 % 10)))\n"
       "print((-0) ^ 0.5, (-1 / 0) ^ 0.5, (1e15 + 0.3) ^ 3, (2 ^ 0.5) ^ 2, (-2 ^ 53 // 7) ^ 3)\n"
       "box.z ^= 0.5\nbox.n ^= 3\nprint(box.z, box.n)\n",
       "-0\t-0\t-0\tnan\tnan\n-nan\tnan\n0\tinf\t1.0000000000000007e+45\t2.0000000000000004\t-2.130468859082951e+45\n"
       "-0\t-inf\n", nullptr},
      {"strings, metamethods and errors",
       "local t, o = {}, setmetatable({}, {__pow = function(a, b) return b end})\n"
       "local box = {m = o}\n"
       "print(box.m ^ 2, box.m ^ 0.5, ('4') ^ 0.5, ('-0') ^ 0.5, (#t) ^ 3)\n"
       "print(pcall(function() return t.x ^ 2 end))\n"
       "print(pcall(function() return (t.x or true) ^ 0.5 end))\n"
       "print(pcall(function() return #t ^ 3 end))\n",
       "2\t0.5\t2\t0\t0\nfalse\tconf:4: attempt to perform arithmetic (pow) on nil and number\n"
       "false\tconf:5: attempt to perform arithmetic (pow) on boolean and number\n"
       "false\tconf:6: attempt to perform arithmetic (pow) on table and number\n",
       nullptr},
      {"local constants as base or exponent",
       "local z, i, n, k = -0, -1 / 0, 0 / 0, 0.5\n"
       "local q = -0\n"
       "q = q\n"
       "print(z ^ 0.5, i ^ 0.5, n ^ 2, (z) ^ k, (z * 2) ^ 0.5, q ^ k, (q) ^ 0.5, (z + 1) ^ (k * 4), 1 / z)\n"
       "local box = {z = q}\n"
       "print(box.z ^ k, box.z ^ (k + 0))\n",
       "0\tinf\tnan\t0\t0\t-0\t-0\t1\t-inf\n-0\t-0\n", nullptr},
      {"a NaN's sign through a floor division and a power",
       "local t = {n = math.sqrt(-math.huge)}\n"
       "local function f(...) return string.format(('%.0f '):rep(select('#', ...)), ...) end\n"
       "print(f(0 // t.n, 0 // (-t.n), 0 // (t.n ^ 7), (-t.n) // 1, 0 // (math.sqrt(-math.huge) ^ 123456789),\n"
       "  (t.n * 1) ^ 2, (-t.n) ^ 3, t.n // t.n))\n"
       "print(pcall(function() return t.x // 2 end))\n",
       "-nan nan nan nan nan -nan nan -nan \nfalse\tconf:5: attempt to perform arithmetic (idiv) on nil and number\n",
       nullptr},
  });
}

// These programs go through run_as_luau_runner instead of run_table, because they use globals such
// as makelud, int64 and cxxthrow and are held to the runner's ending rule. The first form yields
// at top level and must still print "again", so the thread has to be resumed after the yield.
// coroutine.running() gives nil there although isyieldable() is true.
TEST(LuauExact, TheRunnersThread) {
  // What a form printed is compared even when it ends in an error, so text written before the
  // failure belongs in printed.
  struct Form {
    const char* source;
    const char* printed;
    const char* error;  // nullptr: none
  };
  // int64 division comes in two roundings: -5 / 2 truncates to -2 and -5 // 2 floors to -3, and a
  // + 7 mixes an int64 with a plain number. Two calls of makelud(1) must give equal keys, or the
  // lookup would miss. The vector (1, 2, 2) has magnitude 3, the root of 1 + 4 + 4, and its dot
  // product with (1, 0, 1) is 1 + 2. v:Dot() reports argument #2 because v itself is the first.
  // The last form prints normally but lacks the final return 'OK', and that alone makes it an
  // error.
  const Form forms[] = {
      {"print(coroutine.running(), coroutine.isyieldable(), _G == getfenv(0))\n"
       "local co = coroutine.create(function() return coroutine.running() end)\n"
       "local ok, c = coroutine.resume(co)\nprint(c == co)\ncoroutine.yield()\nprint('again')\nreturn 'OK'\n",
       "nil\ttrue\ttrue\ntrue\nagain\n", nullptr},
      {"local s = 0\nfor v in cYieldingIterator, 3, 0 do s += v end\nprint(s, is_native_if_supported())\n"
       "local t = {[makelud(1)] = 1, [makelud(2)] = 2}\nprint(t[makelud(1)], pcall(cxxthrow))\nreturn 'OK'\n",
       "6\ttrue\n1\tfalse\toops\n", nullptr},
      {"local co = coroutine.wrap(function() return multipleYields(10) end)\n"
       "print(co(), co(), co(), co(), pcallThenCall(function() error('x') end, function() return 3 end))\n"
       "local a, b = int64(-5), int64(2)\n"
       "print(tostring(a / b), tostring(a // b), a + 7 == int64(2), a < b, (-a).value, pcall(function() return a % 0 end))\n"
       "return 'OK'\n",
       "11\t12\t13\t14\t-3\n-2\t-3\ttrue\ttrue\t5\tfalse\trunner.luau:4: division by zero\n", nullptr},
      {"local v = vector.create(1, 2, 2)\n"
       "print(v.Magnitude, v:Dot(vector.create(1, 0, 1)), vector.create(2, 0, 0).Unit == vector.create(1, 0, 0))\n"
       "print(vector.create(1, 0, 0):Cross(vector.create(0, 1, 0)), v.x, v.Z)\n"
       "print(pcall(function() return v:Dot() end))\nprint(pcall(function() return v:Dot('a') end))\n"
       "print(pcall(function() return v.Length end))\nreturn 'OK'\n",
       "3\t3\ttrue\n0, 0, 1\t1\t2\nfalse\trunner.luau:4: missing argument #2 (vector expected)\n"
       "false\trunner.luau:5: invalid argument #2 (vector expected, got string)\nfalse\trunner.luau:6: attempt to index vector with 'Length'\n",
       nullptr},
      {"print(1)\n", "1\n", "the file returned nil, not OK"},
  };
  for (const Form& f : forms) {
    vx_luau::RunOutput out = vx_luau::run_as_luau_runner(f.source, "runner.luau");
    // Forms have no titles, so the program text is streamed to tell which one failed.
    EXPECT_EQ(out.printed, f.printed) << f.source;
    if (f.error) {
      // The next check dereferences the optional, so an absent error has to end the test here;
      // forms after it are then not run.
      ASSERT_TRUE(out.error.has_value()) << f.source;
      EXPECT_EQ(*out.error, f.error);
    } else {
      // The streamed text is evaluated only when the check fails, which is just when the optional
      // holds a message.
      EXPECT_FALSE(out.error.has_value()) << *out.error;
    }
  }
}

// A vector holding NaN is no table key, as a NaN number is none: every way a
// script stores one is refused, with the store's line; reads only miss.
TEST(LuauExact, ANaNVectorIsNoTableKey) {
  // The stores cover plain and multiple assignment, constructors with and without a list part, and
  // rawset; storing nil is refused as well. rawset called straight from pcall has no script line,
  // so its message has no "conf:" prefix. In the last store a numeric loop's variable is replaced
  // by a vector, and i * 2 still holds a NaN. The second row keeps valid keys working: a new
  // vector equal to v finds 'v', and '2' stays apart from 2, so #t is 3. makeKey is not defined in
  // the program, so that key falls back to 'x'.
  run_table({
      {"stores",
       "local nv = vector.create(1, 0/0, 3)\nlocal t = {}\n"
       "print(pcall(function() t[nv] = 1 end))\n"
       "print(pcall(function() local a; a, t[vector.create(0/0, 0, 0)] = 1, 2 end))\n"
       "print(pcall(function() return {[nv] = 1} end))\n"
       "print(pcall(function() return {[nv] = 1, nil} end))\n"
       "print(pcall(rawset, t, nv, 1))\n"
       "print(pcall(function() t[nv] = nil end))\n"
       "print(t[nv], next(t))\n"
       "print(pcall(function() for i = 1, 1 do i = nv; t[i * 2] = 1 end end))\n",
       "false\tconf:3: table index contains NaN\nfalse\tconf:4: table index contains NaN\n"
       "false\tconf:5: table index contains NaN\nfalse\tconf:6: table index contains NaN\n"
       "false\ttable index contains NaN\nfalse\tconf:8: table index contains NaN\nnil\tnil\n"
       "false\tconf:10: table index contains NaN\n",
       nullptr},
      {"other keys, in a loop and out",
       "local t, v = {}, vector.create(1, 2, 3)\nt[v] = 'v'\nfor i = 1, 3 do t[i] = i end\n"
       "for i = 1, 3 do local k = i; t[k .. ''] = i; i = 0 end\nt[makeKey or 'x'] = 1\n"
       "print(t[vector.create(1, 2, 3)], #t, t['2'], t.x)\n",
       "v\t3\t2\t1\n", nullptr},
  });
}

// A proxy whose metatable has a `__namecall` (a function or a callable
// table) answers method calls with it.
TEST(LuauExact, AProxysNamecallAnswersItsMethodCalls) {
  // The handler gets the proxy and then the call's arguments, without the method name: obj:Bar(1,
  // 2) prints true, 1, 2. Through a callable table, __call gets that table first, hence the
  // ignored `_`, then the proxy and 10, and 42 + 10 gives 52. Neither Bar nor Foo is defined on
  // its proxy.
  run_table({
      {"function and callable table",
       "local obj = newproxy(true)\n"
       "getmetatable(obj).__namecall = function(self, a, b) return self == obj, a, b end\n"
       "print(obj:Bar(1, 2))\n"
       "local other = newproxy(true)\n"
       "getmetatable(other).__namecall = setmetatable({}, {__call = function(_, self, arg) return 42 + arg end})\n"
       "print(other:Foo(10))\n",
       "true\t1\t2\n52\n", nullptr},
  });
}

// A proxy's `__gc` is kept and read back, never run, and a `__gc` that
// refers to its own proxy does not keep the proxy alive.
TEST(LuauExact, AProxysGcGoesWithIt) {
  // Each u is held by its own __gc closure, which sits in u's metatable, so the references form a
  // ring. The table seen has weak keys and plain true values and adds no strong reference; once
  // the loop ends, nothing outside the ring holds a proxy and next(seen) must be nil. The second
  // half reads __gc back both by a normal index and by rawget, so it has to be really stored in
  // the metatable.
  run_table({
      {"collected, and read back",
       "local seen = setmetatable({}, {__mode = 'k'})\n"
       "for i = 1, 3 do\n  local u = newproxy(true)\n  getmetatable(u).__gc = function() return u end\n"
       "  seen[u] = true\nend\ncollectgarbage()\ncollectgarbage()\nprint(next(seen) == nil)\n"
       "local v = newproxy(true)\ngetmetatable(v).__gc = print\n"
       "print(getmetatable(v).__gc == print, rawget(getmetatable(v), '__gc') == print)\n",
       "true\ntrue\ttrue\n", nullptr},
  });
}

// A table filled with string keys, walked with pairs: the order it prints.
std::string pairs_order() {
  // The table gets 58 string keys: 8 words, item01 to item40, and w3 to w30 in steps of three.
  // They are added one at a time, so the table grows along the way. All names come out on one line
  // of a few hundred characters, ended by print's newline.
  vx_luau::RunOutput out = vx_luau::run_chunk(
      "local t = {}\n"
      "for _, k in {'alpha', 'beta', 'gamma', 'delta', 'hp', 'speed', 'name', 'x'} do t[k] = true end\n"
      "for i = 1, 40 do t[string.format('item%02d', i)] = i end\n"
      "for i = 1, 10 do t['w' .. i * 3] = i end\n"
      "local keys = {}\nfor k in pairs(t) do table.insert(keys, k) end\nprint(table.concat(keys, ' '))\n",
      "order");
  // This must be an EXPECT: googletest's ASSERT macros return without a value and do not compile
  // in a function that returns a string.
  EXPECT_FALSE(out.error.has_value()) << *out.error;
  return out.printed;
}

// Two peers of a match walking the same table must take the same path: the
// order is the same in every process, and in a state opened after others.
TEST(LuauExact, PairsOrderIsTheSameInEveryProcess) {
  // The test runs its own program again, and the variable marks that second run. This branch must
  // come before popen, or each child would start children of its own without end. Only the
  // variable's presence counts, not its value.
  if (std::getenv("VX_LUAU_PAIRS_CHILD")) {
    std::printf("pairs order: %s", pairs_order().c_str());
    return;
  }
  // On Linux this link names the running executable, so the children are the same build wherever
  // the test is started from.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto child = [&self] {
    std::string text;
    // The assignment in front of the command sets the variable for the child alone and leaves this
    // process unmarked. The filter has to match this test's suite and name exactly: after a rename
    // it would select nothing, the child would print no order, and the check for an empty first
    // result would fail.
    const std::string command =
        "VX_LUAU_PAIRS_CHILD=1 '" + self + "' --gtest_filter=LuauExact.PairsOrderIsTheSameInEveryProcess";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return text;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
      std::string line(buf);
      // The child's output also has googletest's own lines, so only the marked one is kept. The
      // prefix is 13 characters long. The newline stays in the text, as it does in what
      // pairs_order() returns, so the two can be compared directly.
      if (line.starts_with("pairs order: ")) text = line.substr(13);
    }
    // This waits for the child to end, so the two runs follow one another.
    pclose(p);
    return text;
  };
  const std::string first = child(), second = child();
  // Two children that printed nothing would compare equal, so an empty result is ruled out first.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  // The children agree with each other by now; this holds the parent process to the same order.
  EXPECT_EQ(pairs_order(), first);
}

}  // namespace
