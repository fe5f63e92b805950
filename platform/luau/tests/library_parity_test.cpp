// Library and syntax behaviours where a script sees exactly what Luau gives:
// each snippet's output was checked against Luau's own interpreter.
#include <gtest/gtest.h>

#include "support/run_table.hpp"

namespace {

// Reserved space must never show as length: sixteen slots with one filled measure 1. With only key
// 2 set, both 0 and 2 are valid lengths, so the second row compares a cleared table with a fresh
// one of the same size and fixes no number.
TEST(LuauLibraryParity, TableLengthsMovesAndCreation) {
  // The wide ranges span up to 200000001 positions but hold a few elements, so cost has to follow
  // the elements present. Absent sources still count: moving to 2 turns a[3] from 3 into nil
  // because source key 2 is missing. Within one table, -100..100 shifts by one onto -99..101, so
  // 'l' stays at -100 and is copied once to -99; writing while reading upwards would smear it
  // along. Key 500 and the keys '0' and 0.5 lie outside the destination's whole numbers and
  // survive.
  vx_luau_test::run_table({
      {"table.create without a fill value leaves the array empty",
       "local t = table.create(16); t[1] = true\nprint(#t, #table.create(16), #table.create(3, 'x'))\n", "1\t0\t3\n",
       nullptr},
      {"a cleared table measures as a new one",
       "local c = {}; for i = 1, 16 do c[i] = i end; table.clear(c); c[2] = true\n"
       "local u = table.create(16); u[2] = true\nprint(#c == #u, next(c))\n",
       "true\t2\ttrue\n", nullptr},
      {"a wide move of a few elements",
       "local a = table.move({[1] = 'first', [10000000] = 'last'}, 1, 10000000, 2, {1, 2, 3})\n"
       "print(a[1], a[2], a[3], a[10000001])\n"
       "a = {}; table.move({1, 2}, -100000000, 100000000, 0, a)\nprint(a[100000001], a[100000002])\n",
       "1\tfirst\tnil\tlast\n1\t2\n", nullptr},
      {"a wide move within one table reads every source before writing",
       "local a = {[-100] = 'l', [20] = 'h', [100] = 'r', [500] = 'o'}\n"
       "table.move(a, -100, 100, -99, a)\nprint(a[-100], a[-99], a[20], a[21], a[100], a[101], a[500])\n",
       "l\tl\tnil\th\tnil\tr\to\n", nullptr},
      {"a wide move clears the destination range's whole-number keys only",
       "local a = {['0'] = 'keep', [0] = 'clear', [0.5] = 'half'}\n"
       "table.move({}, -100, 100, -100, a)\nprint(a['0'], a[0], a[0.5])\n",
       "keep\tnil\thalf\n", nullptr},
  });
}

// A comparison with NaN is false, so whichever value is held first stays: min(nan, 2) is NaN and
// min(1, nan) is 1. The script detects the NaN by comparing two equal calls with ~=, since only
// NaN differs from itself.
TEST(LuauLibraryParity, NumbersAndUtf8) {
  // The unused result in the second row does not excuse the bad call, which must still raise. In
  // the utf8 row a nil or negative control value starts at the first character, and one at or past
  // the end returns nothing, hence the blank lines. Patterns are measured by length and not ended
  // at a NUL: '[\0]' finds position 2, and the charpattern counts the NUL and the two-byte
  // character as two matches.
  vx_luau_test::run_table({
      {"math.min and math.max keep a NaN first argument and pass over a later one",
       "local nan = 0 / 0\n"
       "print(math.min(nan, 2) ~= math.min(nan, 2), math.min(1, nan), math.max(nan, 2) ~= math.max(nan, 2),\n"
       "  math.max(1, nan), math.min(3, 1, 2), math.max(3, 5, 4))\n",
       "true\t1\ttrue\t1\t1\t5\n", nullptr},
      {"math.min needs a number", "local m = math.min()\n", "",
       "conf:1: missing argument #1 to 'min' (number expected)"},
      {"the utf8.codes step takes any control value",
       "local f = utf8.codes('abc')\nprint(f('abc', nil))\nprint(f('abc', -5))\nprint(f('', 2))\nprint(f('abc', 3))\n",
       "1\t97\n1\t97\n\n\n", nullptr},
      {"a NUL in a pattern is an ordinary character",
       "print(string.find('a\\0b', '[\\0]'), string.find('x\\0y', '\\0y'), ('\\0x'):match('^[\\0-\\x7F]x$') ~= nil)\n"
       "print(('\\0\\xCE\\xB1'):gsub(utf8.charpattern, '.'))\n",
       "2\t2\ttrue\n..\t2\n", nullptr},
  });
}

// Sizes are checked before use: four blocks of 268435456 make exactly 1073741824 and pass, and one
// byte more is too large. Integers wider than 8 bytes are read only if the extra bytes merely
// extend the value, so nine bytes of 255 are -1 while sixteen bytes of 3 do not fit.
TEST(LuauLibraryParity, FormatPackAndDate) {
  // For 'c' sizes, short text is padded with NULs and long text refused, never cut. Conversions
  // unknown to os.date are refused up front because C leaves their effect undefined, though a lone
  // trailing percent sign is kept. The '!' asks for UTC, so time 0 is 1970-01-01 in any time zone.
  vx_luau_test::run_table({
      {"%q escapes only quotes, backslashes, line ends and NULs",
       "print(string.format('%q', 'a\\0b\\r\\n\"\\\\\\1z') == '\"a\\\\000b\\\\r\\\\\\n\\\\\"\\\\\\\\\\1z\"')\n", "true\n",
       nullptr},
      {"format specifications Luau refuses",
       "print(pcall(string.format, '%##################d', 1))\n"
       "print(pcall(string.format, '%.123d', 1))\nprint(pcall(string.format, '%123d', 1))\n"
       "print(pcall(string.format, '%#*', 'x'))\nprint(string.format('%-5d|%+.2s|%5.1s|', 3, 'abc', 'xyz'))\n",
       "false\tinvalid format (repeated flags)\n"
       "false\tinvalid format (width or precision too long)\n"
       "false\tinvalid format (width or precision too long)\n"
       "false\t'%*' does not take a form\n"
       "3    |ab|    x|\n",
       nullptr},
      {"pack sizes",
       "print(string.pack('c5', 'ab') == 'ab\\0\\0\\0', string.packsize('j J T c3'), (string.unpack('c2c1', 'xyz')))\n"
       "print(string.unpack('<i9', string.rep('\\255', 9)), string.unpack('<I9', '\\1' .. string.rep('\\0', 8)))\n"
       "print(string.packsize(string.rep('c268435456', 4)))\n",
       "true\t15\txy\n-1\t1\t10\n1073741824\n", nullptr},
      {"pack errors",
       "print(pcall(string.pack, 'c', ''))\nprint(pcall(string.unpack, 'i16', string.rep('\\3', 16)))\n"
       "print(pcall(string.packsize, 'c1073741825'))\nprint(pcall(string.pack, 'c2', 'abc'))\n"
       "print(pcall(string.packsize, string.rep('c268435456', 4) .. 'c1'))\n",
       "false\tmissing size for format option 'c'\n"
       "false\t16-byte integer does not fit into Lua Integer\n"
       "false\tsize specifier is too large\n"
       "false\tinvalid argument #2 to 'pack' (string longer than given size)\n"
       "false\tinvalid argument #1 to 'packsize' (format result too large)\n",
       nullptr},
      {"os.date accepts only the conversions every platform knows",
       "print(pcall(os.date, '%Ez'))\nprint(pcall(os.date, '%Q'))\nprint(os.date('!%Y-%m-%d %%', 0), os.date('!%', 0))\n",
       "false\tinvalid argument #1 to 'date' (invalid conversion specifier)\n"
       "false\tinvalid argument #1 to 'date' (invalid conversion specifier)\n"
       "1970-01-01 %\t%\n",
       nullptr},
  });
}

// loadstring returns nil and a message instead of raising, so select(2, ...) picks out the text,
// whose chunk name is the source itself. The final print guards the other side: single semicolons,
// even after return, must still load.
TEST(LuauLibraryParity, EmptyStatementsAreSyntaxErrors) {
  // 'return;;' has its own message because return ends its block: after its one optional semicolon
  // only the end of the chunk may follow, where elsewhere a new statement could.
  vx_luau_test::run_table({
      {"one ';' after each statement",
       "for _, src in {';', 'a = 1;;', 'do ; end', 'local x = 1; ; x = 2', 'return;;'} do\n"
       "  print(select(2, loadstring(src)))\nend\nprint(loadstring('a = 1; b = 2; return a;') ~= nil)\n",
       "[string \";\"]:1: Expected identifier when parsing expression, got ';'\n"
       "[string \"a = 1;;\"]:1: Expected identifier when parsing expression, got ';'\n"
       "[string \"do ; end\"]:1: Expected identifier when parsing expression, got ';'\n"
       "[string \"local x = 1; ; x = 2\"]:1: Expected identifier when parsing expression, got ';'\n"
       "[string \"return;;\"]:1: Expected <eof>, got ';'\n"
       "true\n",
       nullptr},
      {"a chunk that starts with ';'", ";print(1)\n", "", "conf:1: Expected identifier when parsing expression, got ';'"},
  });
}

// Results are exact decimals, so the order of floating-point steps matters. lerp from -sqrt(3) to
// sqrt(2) at 1 must equal sqrt(2) itself, which a plain a + (b - a) * t may miss by a rounding.
TEST(LuauLibraryParity, MathExtras) {
  // NaN and coordinates as large as 1e300 fit no integer grid cell, so noise gives nan for them.
  // map does not clamp: 16 in 0..4 onto 0..2 is 8, and a falling target works too, 2.5 in 1..4
  // onto 2..0 giving 2 + 0.5 * -2 = 1.
  vx_luau_test::run_table({
      {"math.noise",
       "print(math.noise(0.5), math.noise(0.5, 0.5), math.noise(0.5, 0.5, -0.5),\n"
       "  math.noise(455.7204209769105, 340.80410508750134, 121.80087666537628), math.noise(-3.25, 7.5))\n"
       "print(math.noise(0 / 0), math.noise(1e300), math.noise(-1e300, 2^40))\n",
       "0\t-0.25\t0.125\t0.5010709762573242\t0.560302734375\nnan\tnan\tnan\n", nullptr},
      {"math.map, math.lerp and the number tests",
       "print(math.map(2.5, 1, 4, 2, 0), math.map(16, 0, 4, 0, 2), math.lerp(1, 5, 0.5),\n"
       "  math.lerp(-math.sqrt(3), math.sqrt(2), 1) == math.sqrt(2))\n"
       "print(math.isnan(0 / 0), math.isnan(math.huge), math.isinf(-math.huge), math.isfinite(math.huge),\n"
       "  math.isfinite(1), math.isnan(math.nan))\n"
       "print(math.e, math.phi, math.sqrt2, math.tau)\n",
       "1\t8\t3\ttrue\ntrue\tfalse\ttrue\tfalse\ttrue\ttrue\n"
       "2.718281828459045\t1.618033988749895\t1.4142135623730951\t6.283185307179586\n",
       nullptr},
  });
}

// A loaded chunk takes its globals from the thread and not from the function that calls
// loadstring: load_it keeps environment g throughout, yet its chunk gets a once setfenv(0, a) has
// run.
TEST(LuauLibraryParity, ThreadEnvironment) {
  // The thread's environment is put back before the last line, so the chunk's B lands in the
  // script's globals. Arguments are evaluated left to right, so the final B is read after the
  // chunk has set it to 3.
  vx_luau_test::run_table({
      {"the script's thread has the script's globals",
       "local g = getfenv()\nA = 11\nprint(getfenv(0) == g, getfenv(0).A)\n"
       "local function load_it(s) return loadstring(s) end\n"
       "local a = {loadstring = loadstring}\nsetfenv(0, a)\nprint(getfenv(load_it('')) == a)\n"
       "setfenv(0, g)\nprint(getfenv(load_it('')) == g, loadstring('B = 3; return B')(), B)\n",
       "true\t11\ntrue\ntrue\t3\t3\n", nullptr},
  });
}

// Identity may not short-cut equality when __eq exists: e == e is false here, and the count of 2
// shows one handler call for each comparison. Only rawequal skips the handler.
TEST(LuauLibraryParity, MetamethodsAsLuauCallsThem) {
  // Freezing guards the table's own contents: writing the present key x fails, while the absent y
  // goes to the handler and leaves the table unchanged. The frozen row gives both output and an
  // error, since lines printed before the failure still count. __len accepts no numeric string, so
  // '3' fails like nil. Sorting tolerates a comparator that rewrites an existing slot but not one
  // that adds a key.
  vx_luau_test::run_table({
      {"an object compared with itself asks its __eq",
       "local e = setmetatable({}, {__eq = function() return false end})\n"
       "local p = newproxy(true); getmetatable(p).__eq = function() return false end\n"
       "local e2 = e\nprint(e == e, e ~= e, e == e2, p == p, p ~= p, rawequal(e, e))\n"
       "local calls = 0\nlocal q = setmetatable({}, {__eq = function() calls += 1 return true end})\n"
       "local q2 = setmetatable({}, getmetatable(q))\nprint(q == q2, q == q, calls)\n",
       "false\ttrue\tfalse\tfalse\ttrue\ttrue\ntrue\ttrue\t2\n", nullptr},
      {"a frozen table's absent keys go to its __newindex",
       "local log = {}\n"
       "local f = table.freeze(setmetatable({x = 1}, {__newindex = function(_, k, v) table.insert(log, k .. '=' .. v) end}))\n"
       "print(pcall(function() f.x = 2 end))\nf.y = 3\nprint(table.concat(log, ','), rawget(f, 'y'), f.x)\n"
       "local sink = {}\nlocal g = table.freeze(setmetatable({}, {__newindex = sink}))\ng.z = 4\nprint(sink.z)\n"
       "table.freeze({}).w = 1\n",
       "false\tconf:3: attempt to modify a readonly table\ny=3\tnil\t1\n4\n",
       "conf:10: attempt to modify a readonly table"},
      {"__len must give a number",
       "print(pcall(function() return #setmetatable({}, {__len = function() end}) end))\n"
       "print(pcall(function() local s = setmetatable({}, {__len = function() return '3' end}) return #s end))\n"
       "print(pcall(function() return #table.freeze(setmetatable({}, {__len = function() return nil end})) end))\n",
       "false\tconf:1: '__len' must return a number\nfalse\tconf:2: '__len' must return a number\n"
       "false\tconf:3: '__len' must return a number\n",
       nullptr},
      {"a comparator that grows the table being sorted",
       "local t = {3, 1, 2}\nprint(pcall(table.sort, t, function(x, y) t.extra = true return x < y end))\n"
       "local u = {3, 1, 2}\ntable.sort(u, function(x, y) u[1] = u[1] return x < y end)\nprint(u[1], u[2], u[3])\n",
       "false\ttable modified during sorting\n1\t2\t3\n", nullptr},
  });
}

TEST(LuauLibraryParity, DeepCallsAndTheirErrors) {
  // Result counts keep trailing nils: 1, nil, nil after the status makes 4. A script's own 'stack
  // overflow' error at level 0 passes through unaltered. An explicit nil step is an error, unlike
  // an omitted one, while the string '1' converts. In deep, every level adds 4000 values, so many
  // modest unpacks must fail just as one huge one does. Shortened chunk names hold 255 characters,
  // and ':1:' brings the match to 258; '@' names keep their end, '=' names their start.
  vx_luau_test::run_table({
      {"a stack overflow names a script line, the first time and after",
       "local function z() z() end\n"
       "for i = 1, 3 do print(select(2, pcall(z)):match('^conf:[12]: stack overflow$') ~= nil) end\n",
       "true\ntrue\ntrue\n", nullptr},
      {"protected calls give back exactly what the call gave",
       "print(select('#', pcall(function() end)), select('#', pcall(function() return 1, nil, nil end)),\n"
       "  select('#', pcall(error)), select('#', xpcall(function() return nil end, print)))\n"
       "print(pcall(error))\nprint(pcall(error, 'stack overflow', 0))\n",
       "1\t4\t2\t2\nfalse\tnil\nfalse\tstack overflow\n", nullptr},
      {"an error inside a script's error handler ends the call",
       "local n = 0\nlocal function loop() n += 1 assert(pcall(loop)) end\nprint(xpcall(loop, loop))\n",
       "false\terror in error handling\n", nullptr},
      {"library calls back into script code nest 200 deep, their handler a little deeper",
       "local c = setmetatable({}, {__tostring = function(s) return tostring(s) end})\nprint(pcall(tostring, c))\n"
       "print(xpcall(tostring, function(e)\n"
       "  local ok, inner = pcall(tostring, c)\n"
       "  local rok, rerr = coroutine.resume(coroutine.create(function() end))\n"
       "  return e .. ' / ' .. inner .. ' / ' .. tostring(rok) .. ' ' .. rerr\nend, c))\n",
       "false\tC stack overflow\nfalse\tC stack overflow / error in error handling / false C stack overflow\n", nullptr},
      {"a numeric for names the bad value's type",
       "print(pcall(function() for i = 'a', 2 do end end))\nprint(pcall(function() for i = 1, {} do end end))\n"
       "print(pcall(function() for i = 1, 2, nil do end end))\n"
       "print(pcall(function() for i = 1, 2 do for j = 1, 2, 'x' do end end end))\n"
       "for i = '1', 2 do print(i) end\n",
       "false\tconf:1: invalid 'for' initial value (number expected, got string)\n"
       "false\tconf:2: invalid 'for' limit (number expected, got table)\n"
       "false\tconf:3: invalid 'for' step (number expected, got nil)\n"
       "false\tconf:4: invalid 'for' step (number expected, got string)\n1\n2\n",
       nullptr},
      {"arithmetic on two tables never names a variable",
       "print(select(2, pcall(loadstring('aaa = {}; x = (aaa or aaa) + (aaa and aaa)'))))\n",
       "[string \"aaa = {}; x = (aaa or aaa) + (aaa and aaa)\"]:1: attempt to perform arithmetic on table\n", nullptr},
      {"unpack",
       "print(table.unpack({1, 2, 3}, 2))\nprint(unpack({1, nil, 3}, 1, 3))\n"
       "print(select('#', table.unpack({}, 1, 5)), table.unpack(table.freeze({7, 8})))\n"
       "print(pcall(table.unpack, {}, 1, 1e7))\n"
       "local function deep(n, ...) return n <= 1 and select('#', ...) or deep(n - 1, table.unpack(table.create(4000, 1))) end\n"
       "print(pcall(deep, 19000))\n",
       "2\t3\n1\tnil\t3\n5\t7\t8\nfalse\ttoo many results to unpack\nfalse\tconf:5: too many results to unpack\n", nullptr},
      {"long chunk names are shortened as Luau shortens them",
       "local _, e = loadstring('nope', '@' .. string.rep('a', 300) .. 'tail')\nprint(e:sub(1, 6), #e:match('^[^ ]+'))\n"
       "_, e = loadstring('nope', '=' .. string.rep('b', 300))\nprint(#e:match('^[^ ]+'), e:sub(250, 258))\n",
       "...aaa\t258\n258\tbbbbbb:1:\n", nullptr},
  });
}

}  // namespace
