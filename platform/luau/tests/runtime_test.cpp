// What scripts see of values and libraries, and the host binding.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "support/host.hpp"
#include "support/run_table.hpp"
#include "vx_luau/budget.hpp"
#include "vx_luau/run.hpp"
#include "vx_luau/state.hpp"
#include "vx_luau/values.hpp"

namespace {

using vx_luau_test::capture_prints;
using vx_luau_test::Case;
using vx_luau_test::install_budget;
using vx_luau_test::pcall_budgeted;
using vx_luau_test::run_table;

// The rows stand on both sides of each change of notation: 1e15 is written out in plain digits
// while 1e22 takes an exponent, and 1e-5 is written as 0.00001 while 1e-7 becomes 1e-07, its
// exponent padded to two digits. 0.1 + 0.2 needs 17 significant digits to read back as the same
// double, and negative zero keeps its sign.
TEST(LuauNumbers, FormatNumberTable) {
  struct {
    double v;
    const char* text;
  } cases[] = {{5, "5"},
               {0.1 + 0.2, "0.30000000000000004"},
               {1e15, "1000000000000000"},
               {1e22, "1e+22"},
               {1e-7, "1e-07"},
               {1e-5, "0.00001"},
               {0.0001, "0.0001"},
               {123456789012345, "123456789012345"},
               {9007199254740992.0, "9007199254740992"},
               {-2.5, "-2.5"},
               {1e308 * 10, "inf"},
               {-1e308 * 10, "-inf"},
               {std::nan(""), "nan"},
               {-0.0, "-0"},
               {5e-324, "5e-324"},
               {1.7976931348623157e308, "1.7976931348623157e+308"}};
  // The comparison is between texts, so the NaN row can match although NaN is unequal to itself.
  // The expected text is streamed as the label so that a failing row of the loop can be told from
  // the rest.
  for (const auto& c : cases) EXPECT_EQ(vx_luau::format_number(c.v), c.text) << c.text;
}

// format_number is checked alone above; here the same texts must come out of print, tostring,
// `..`, interpolation, string.format and table.concat, because a script could otherwise get two
// spellings of one number and see `tostring(x) == '' .. x` fail.
TEST(LuauNumbers, EveryPrintingPathUsesLuauText) {
  // A row holds a label, a script, the text it must print and the error it must end with, nullptr
  // where it runs to its end. In the hot loop 19 values and 300 rounds give 5700 turns, each
  // comparing joins of two to five operands with table.concat over tostring. `..` groups to the
  // right: in `1 .. 2 .. t` the metamethod answers 'meta' for `2 .. t` first and then 1 is joined
  // to it, giving "1meta". Modulo follows the divisor's sign, so -5 % 3 is 1.
  run_table({
      {"tostring and print", "print(tostring(10/2), 0.1+0.2, 1e15, 1e22, 1e-7, 0/0, 1/0, -1/0)\n",
       "5\t0.30000000000000004\t1000000000000000\t1e+22\t1e-07\tnan\tinf\t-inf\n", nullptr},
      {"concat, interpolation, format, table.concat",
       "local x = 0.1 + 0.2\n"
       "print('a' .. x, `{x}`, string.format('%s|%*|%d', x, 10/2, 7), table.concat({x, 10/2, 'z'}, ','))\n",
       "a0.30000000000000004\t0.30000000000000004\t0.30000000000000004|5|7\t0.30000000000000004,5,z\n", nullptr},
      // Joined by the virtual machine or by the helper, whichever takes
      // them, and again once the loop is compiled: the same text as the
      // library writes, two to five operands.
      {"concatenation of every kind of number, in a hot loop",
       "local vals = {'a', '', 'x\\0y', 0, -0, 7, -12, 99999999999999, -99999999999999, 1e14, -1e14, 0.5,\n"
       "  0.1 + 0.2, 1e15, 2^53, 1/0, -1/0, 0/0, 1e-7}\n"
       "local bad = 0\n"
       "for r = 1, 300 do\n"
       "  for i = 1, #vals do\n"
       "    local a, b, c, d, e = vals[i], vals[(i + r) % #vals + 1], vals[(i * 3) % #vals + 1], 'q', vals[r % #vals + 1]\n"
       "    local ta, tb, tc, te = tostring(a), tostring(b), tostring(c), tostring(e)\n"
       "    if a .. b ~= table.concat({ta, tb}) then bad += 1 end\n"
       "    if a .. b .. c ~= table.concat({ta, tb, tc}) then bad += 1 end\n"
       "    if a .. b .. c .. d ~= table.concat({ta, tb, tc, d}) then bad += 1 end\n"
       "    if a .. b .. c .. d .. e ~= table.concat({ta, tb, tc, d, te}) then bad += 1 end\n"
       "  end\n"
       "end\n"
       "print(bad, 1 .. -0, 'v' .. 1e14 .. 2^53)\n"
       "local t = setmetatable({}, {__concat = function(x, y) return 'meta' end})\n"
       "print('a' .. t, t .. 5, 1 .. 2 .. t)\n"
       "print(pcall(function() return 'a' .. 'b' .. nil end))\n"
       "print(pcall(function() return 1 .. {} end))\n",
       "0\t1-0\tv1000000000000009007199254740992\nmeta\tmeta\t1meta\n"
       "false\tconf:17: attempt to concatenate string with nil\n"
       "false\tconf:18: attempt to concatenate number with table\n",
       nullptr},
      {"integer division and modulo by zero", "print(5 // 0, -5 // 0, 0 // 0, 5 % 0, 5.5 % 2, -5 % 3)\n",
       "inf\t-inf\tnan\tnan\t1.5\t1\n", nullptr},
  });
}

// Two vectors built apart are one table key, so `t[b]` finds what was stored under `a`. Lanes are
// 32-bit floats: 0.1 reads back as the double 0.10000000149011612, while 2 and -3 are exact. Floor
// division works lane by lane: (1, 2, 3) // 2 gives 0, 1, 1. Since the metatable is shared by
// vectors, a script's write to it must be refused or it would change vectors for other scripts in
// the state.
TEST(LuauVectors, ValueSemantics) {
  run_table({
      {"equal by value, keys, type",
       "local a, b = vector.create(1, 2, 3), vector.create(1, 2, 3)\n"
       "local t = {[a] = 'hit'}\n"
       "print(a == b, t[b], type(a), typeof(a), a ~= vector.create(1, 2, 4))\n",
       "true\thit\tvector\tvector\ttrue\n", nullptr},
      {"float32 lanes and components", "local v = vector.create(0.1, 2, -3)\nprint(v.x, v.Y, v.z, v)\n",
       "0.10000000149011612\t2\t-3\t0.10000000149011612, 2, -3\n", nullptr},
      {"arithmetic",
       "local v = vector.create(1, 2, 3)\n"
       "print(v + v, v - v, v * 2, 2 * v, v / 2, v // 2, -v, vector.dot(v, v), vector.magnitude(vector.create(3, 4, 0)))\n",
       "2, 4, 6\t0, 0, 0\t2, 4, 6\t2, 4, 6\t0.5, 1, 1.5\t0, 1, 1\t-1, -2, -3\t14\t5\n", nullptr},
      {"a vector cannot be assigned into", "local v = vector.create(1, 2, 3)\nv.x = 5\n", "",
       "conf:2: attempt to index vector with 'x'"},
      {"the vector metatable is read-only", "getmetatable(vector.zero).__call = print\n", "",
       "conf:1: attempt to modify a readonly table"},
  });
}

// Nine closures try nine ways to change one frozen table, table.freeze on it a second time
// included, and each must give the same text; the extra parentheses round gsub drop its count. In
// the reads row `s` is 10 + 20 + 30 from ipairs plus 1 for each of the four entries, so 64.
// Freezing is shallow: an instance of the frozen class still takes `self.hp -= n`, 10 - 3 = 7, and
// a clone of a frozen table is not frozen.
TEST(LuauFrozenTables, RefuseWritesAndReadLikeTables) {
  run_table({
      {"writes",
       "local t = table.freeze({1, 2, k = 'v'})\n"
       "for _, f in {function() t.k = 1 end, function() t[1] = 0 end, function() t.new = 1 end,\n"
       "             function() rawset(t, 'k', 1) end, function() table.insert(t, 3) end,\n"
       "             function() table.remove(t) end, function() table.sort(t) end,\n"
       "             function() setmetatable(t, {}) end, function() table.freeze(t) end} do\n"
       "  local ok, err = pcall(f)\n"
       "  print(ok, (string.gsub(err, '^conf:%d+: ', '')))\n"
       "end\n",
       "false\tattempt to modify a readonly table\nfalse\tattempt to modify a readonly table\n"
       "false\tattempt to modify a readonly table\nfalse\tattempt to modify a readonly table\n"
       "false\tattempt to modify a readonly table\nfalse\tattempt to modify a readonly table\n"
       "false\tattempt to modify a readonly table\nfalse\tattempt to modify a readonly table\n"
       "false\tattempt to modify a readonly table\n",
       nullptr},
      {"reads",
       "local t = table.freeze({10, 20, 30, k = 'v'})\n"
       "local n = 0\n"
       "for k in pairs(t) do n += 1 end\n"
       "local s = 0\n"
       "for _, v in ipairs(t) do s += v end\n"
       "for _, v in t do s += 1 end\n"
       "print(#t, n, s, t.k, rawget(t, 2), next(t) ~= nil, table.concat(t, ','), select('#', unpack(t)),\n"
       "      table.find(t, 30), table.isfrozen(t), table.isfrozen(table.clone(t)))\n",
       "3\t4\t64\tv\t20\ttrue\t10,20,30\t3\t3\ttrue\tfalse\n", nullptr},
      {"frozen class table",
       "local Class = {}\n"
       "Class.__index = Class\n"
       "function Class.new(hp) return setmetatable({hp = hp}, Class) end\n"
       "function Class:hurt(n) self.hp -= n return self.hp end\n"
       "table.freeze(Class)\n"
       "local e = Class.new(10)\n"
       "print(e:hurt(3), getmetatable(e) == Class)\n"
       "Class.extra = 1\n",
       "7\ttrue\n", "conf:8: attempt to modify a readonly table"},
      {"frozen table keeps its own metatable",
       "local t = setmetatable({}, {__index = function(_, k) return k .. '!' end, __tostring = function() return 'T' end,\n"
       "                           __len = function() return 9 end})\n"
       "table.freeze(t)\n"
       "print(t.hey, tostring(t), #t)\n",
       "hey!\tT\t9\n", nullptr},
  });
}

// A chunk translated once is loaded again from the kept translation and the
// bytecode compiled of it: the same text under another name still reports
// its own name, lines, function names and tracebacks are those of the first
// load, and a text that failed to translate fails again.
TEST(LuauLoading, TheSameChunkAgainKeepsItsOwnNameAndErrors) {
  const char* traced =
      "local function inner(t)\n"
      "  return debug.traceback('here')\n"
      "end\n"
      "local function outer() local text = inner({}) return text end\n"
      "local ok, err = pcall(function() local hp = nil; return hp.value end)\n"
      "return outer() .. '|' .. err";
  // It lives outside the loop because the text of round 0 has to be compared with that of round 1,
  // after the state that made the first has been closed.
  std::string first_traced;
  // Each round has a state of its own, so the second round shows that what is kept of a chunk
  // outlives the state it was first loaded in and carries nothing of that state into the next.
  for (int round = 0; round < 2; ++round) {
    lua_State* L = vx_luau::open_state();
    // The same text is loaded under two names in a row. A leading '=' tells Lua to use the rest of
    // the name as it stands in messages, which is why the expected text starts from `name + 1`.
    // The script counts x from 1 to 2 and raises on its third line, so "=first" must answer
    // "first:3: at 2" and "=second" the same with its own name.
    for (const char* name : {"=first", "=second"}) {
      ASSERT_TRUE(vx_luau::load(L, "local x = 1\nx += 1\nerror('at ' .. x)", name));
      auto st = vx_luau::pcall(L, 0, 0);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, std::string(name + 1) + ":3: at 2");
    }
    ASSERT_TRUE(vx_luau::load(L, traced, "=traced"));
    ASSERT_TRUE(vx_luau::pcall(L, 0, 1));
    // The text is copied before the pop: the pointer lua_tostring returns is only good while the
    // value is reachable, and the collector may free the string afterwards.
    const std::string text = lua_tostring(L, -1);
    lua_pop(L, 1);
    EXPECT_NE(text.find("traced:5: attempt to index nil with 'value'"), std::string::npos) << text;
    EXPECT_NE(text.find("traced:2"), std::string::npos) << text;
    // In round 0 the text is compared with itself, so the equality below starts to mean something
    // in round 1, where the whole traceback, function names and line numbers included, must be the
    // same.
    if (round == 0) first_traced = text;
    EXPECT_EQ(text, first_traced);
    // This text must fail in both rounds. Had the failure been kept as if it were a result, the
    // second load would succeed or lose its message. The check stops at the name and line, so the
    // wording after them may change without breaking it.
    auto broken = vx_luau::load(L, "local = 1", "=broken");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message.starts_with("broken:1:")) << broken.error().message;
    vx_luau::close_state(L);
  }
}

// Read-only is a flag the host can take off as well as put on, by stack index. The field is first
// stored as 1 and must read 2 at the end, which takes a store that lands after the flag was
// lifted.
TEST(LuauFrozenTables, HostCanUnfreezeAndFreezeAgain) {
  lua_State* L = vx_luau::open_state();
  lua_newtable(L);
  lua_pushnumber(L, 1);
  lua_setfield(L, -2, "a");
  // The table is at the top again here, since lua_setfield took the number off the stack; the -1
  // in this call and the next ones relies on it.
  vx_luau::set_readonly(L, -1, true);
  EXPECT_TRUE(vx_luau::is_readonly(L, -1));
  vx_luau::set_readonly(L, -1, false);
  EXPECT_FALSE(vx_luau::is_readonly(L, -1));
  lua_pushnumber(L, 2);
  lua_setfield(L, -2, "a");
  lua_getfield(L, -1, "a");
  EXPECT_EQ(lua_tonumber(L, -1), 2);
  vx_luau::close_state(L);
}

// band() of nothing is all ones and bor() of nothing is 0, the values that leave another operand
// unchanged. A shift by 32 empties the number, a negative shift goes the other way (rshift(1, -1)
// is 2), and operands wrap at 2^32, so 2^32 + 5 acts as 5. Writing 300 as one byte keeps 300 - 256
// = 44. In a 16-byte buffer a four-byte read at 13 would touch bytes 13 to 16, one past the end. A
// pcall that is not the last argument hands print its first result alone.
TEST(LuauLibraries, Bit32Buffer) {
  run_table({
      {"bit32 edge cases",
       "print(bit32.bnot(0), bit32.band(), bit32.bor(), bit32.bxor(5, 3, 1), bit32.btest(1, 2))\n"
       "print(bit32.lshift(1, 31), bit32.lshift(1, 32), bit32.rshift(-1, 0), bit32.rshift(1, -1), bit32.arshift(0x80000000, 1))\n"
       "print(bit32.arshift(-1, 40), bit32.lrotate(0x80000001, 1), bit32.rrotate(1, 1), bit32.extract(0xFF00, 8, 8))\n"
       "print(bit32.replace(0, 7, 4, 3), bit32.countlz(0), bit32.countlz(1), bit32.countrz(0), bit32.byteswap(0x11223344))\n"
       "print(bit32.band(2^32 + 5, 0xFF), bit32.bor(-1), pcall(bit32.extract, 1, 30, 4))\n",
       "4294967295\t4294967295\t0\t7\tfalse\n"
       "2147483648\t0\t4294967295\t2\t3221225472\n"
       "4294967295\t3\t2147483648\t255\n"
       "112\t32\t31\t32\t1144201745\n"
       "5\t4294967295\tfalse\ttrying to access non-existent bits\n",
       nullptr},
      {"buffer reads and writes",
       "local b = buffer.create(16)\n"
       "buffer.writei32(b, 0, -2) buffer.writef64(b, 4, 0.1) buffer.writeu8(b, 12, 300) buffer.writestring(b, 13, 'abc')\n"
       "print(buffer.readi32(b, 0), buffer.readu32(b, 0), buffer.readf64(b, 4), buffer.readu8(b, 12), buffer.readstring(b, 13, 3))\n"
       "buffer.writef32(b, 0, 0.1) buffer.writei16(b, 4, -1)\n"
       "print(buffer.readf32(b, 0), buffer.readu16(b, 4), buffer.readi8(b, 4), buffer.len(b), type(b), typeof(b))\n"
       "local c = buffer.fromstring('hello') buffer.copy(c, 1, buffer.fromstring('EL'), 0, 2) buffer.fill(c, 4, 33, 1)\n"
       "print(buffer.tostring(c), pcall(buffer.readu32, b, 13), pcall(buffer.writeu8, b, -1, 0))\n",
       "-2\t4294967294\t0.1\t44\tabc\n"
       "0.10000000149011612\t65535\t-1\t16\tbuffer\tbuffer\n"
       "hELl!\tfalse\tfalse\tbuffer access out of bounds\n",
       nullptr},
  });
}

// Some values to work out by hand: splitting '' gives one empty piece, table.move onto an
// overlapping range copies without clobbering (1,1,2,3), and halves round away from zero. The
// accented letter takes two bytes, so utf8.codes visits positions 1, 2 and 4. The packed record is
// 4 + 2 + 1 + 8 + 3 + 3 + 4 + 1 + 3 = 29 bytes, 23 without the two strings, and unpack ends with
// the next position, 30. A script's own table with __type still answers "table"; a host's userdata
// differs, as TypeofUsesUserdataType shows.
TEST(LuauLibraries, StringTableMathUtf8) {
  run_table({
      {"string.split", "print(#string.split('a,b,,c', ','), table.concat(string.split('a--b', '--'), '|'), #string.split('', ','))\n",
       "4\ta|b\t1\n", nullptr},
      {"table extras",
       "local t = table.create(3, 'x')\n"
       "print(#t, t[3], table.find({5, 6, 7}, 7), table.find({5, 6}, 9), table.pack(1, nil, 3).n)\n"
       "local m = table.move({1, 2, 3}, 1, 3, 2)\n"
       "table.clear(t)\n"
       "print(table.concat(m, ','), next(t))\n",
       "3\tx\t3\tnil\t3\n1,1,2,3\tnil\n", nullptr},
      {"math extras", "print(math.clamp(5, 1, 3), math.clamp(-1, 0, 1), math.sign(-2), math.sign(0), math.round(2.5), math.round(-2.5))\n",
       "3\t0\t-1\t0\t3\t-3\n", nullptr},
      {"math.clamp refuses max below min", "math.clamp(1, 3, 2)\n", "",
       "conf:1: invalid argument #3 to 'clamp' (max must be greater than or equal to min)"},
      {"utf8",
       "print(utf8.len('h\\u{e9}llo'), utf8.char(72, 0xE9), #utf8.char(0x1F600), utf8.codepoint('\\u{e9}'), utf8.len('\\xff'))\n"
       "for p, c in utf8.codes('a\\u{e9}b') do print(p, c) end\n",
       "5\tH\xC3\xA9\t4\t233\tnil\t1\n1\t97\n2\t233\n4\t98\n", nullptr},
      {"typeof and __type on tables", "print(typeof(setmetatable({}, {__type = 'X'})), typeof(1), typeof('s'), typeof(nil))\n",
       "table\tnumber\tstring\tnil\n", nullptr},
      {"string.pack and unpack",
       "local s = string.pack('<i4 I2 b d s1 z f x >I3', -2, 65535, -1, 0.1, 'hi', 'zz', 0.5, 0x010203)\n"
       "print(#s, string.packsize('<i4 I2 b d f x >I3'), string.unpack('<i4 I2 b d s1 z f x >I3', s))\n"
       "print(select(2, pcall(string.pack, 'i2', 40000)), select(2, pcall(string.unpack, 'i4', 'ab')))\n",
       "29\t23\t-2\t65535\t-1\t0.1\thi\tzz\t0.5\t66051\t30\n"
       "invalid argument #2 to 'pack' (integer overflow)\tinvalid argument #2 to 'unpack' (data string too short)\n",
       nullptr},
      {"coroutine.close",
       "local co = coroutine.create(function() coroutine.yield(1) end)\ncoroutine.resume(co)\n"
       "print(coroutine.close(co), coroutine.status(co), coroutine.resume(co))\n"
       "local bad = coroutine.create(function() error('oops', 0) end)\ncoroutine.resume(bad)\nprint(coroutine.close(bad))\n"
       "print(coroutine.resume(coroutine.create(function() coroutine.close(coroutine.running()) end)))\n",
       "true\tdead\tfalse\tcannot resume dead coroutine\nfalse\toops\nfalse\tconf:7: cannot close running coroutine\n",
       nullptr},
      {"debug.info", "local function f() local s, l, n = debug.info(1, 'sln') return s, l, n end\nprint(f())\n",
       "conf\t1\tf\n", nullptr},
  });
}

// A search moves on without trying a match where the pattern's first item
// cannot match; where a match may start with any character or none (an
// item with '*', '?' or '-', a capture, an anchor, a frontier, a balance),
// every position is tried as before. Real Luau answers the same.
TEST(LuauLibraries, PatternSearchesSkipOnlyWhereNoMatchCanStart) {
  // The rows mix patterns where a first item can rule a position out with ones that match nothing
  // at all. `a-` over "aaa" matches the empty text at each position, hence "-a-a-a-", and `b*`
  // matches at 1 with zero length. In "trail  " the `l` is at 5 and two blanks follow, so the
  // position capture is 8. Searching "a.b" from -1 starts at the last character and finds no dot.
  // The long text is 3000 characters with 1000 blanks, which leaves 2000.
  run_table({
      {"first items of every kind",
       "print(string.gsub(\"hello world  foo\", \"%s+\", \"_\"))\n"
       "print(string.gsub(\"x$y$\", \"$\", \"!\"), string.gsub(\"x$y$\", \"%$\", \"!\"))\n"
       "print(string.gsub(\"aaa\", \"a-\", \"-\"), string.gsub(\"[]]a]\", \"[]]\", \"#\"), "
       "string.gsub(\"[]]a]\", \"[^]]\", \"#\"))\n"
       "print(string.find(\"key=val; k2=v2\", \"k%d?=\", 3), string.find(\"abc\", \"b*\"), "
       "string.find(\"abc\", \"x?\"))\n"
       "print(string.match(\"  lead\", \"^%s+\"), string.match(\"trail  \", \"%s+$\"), string.match(\"trail  "
       "\", \"l(%s*)()\"))\n"
       "print(string.gsub(\"one two\", \"%f[%w]%w+\", \"<%0>\"), string.gsub(\"ab\\0cd\", \"%z\", \"0\"), "
       "string.gsub(\"abc\", \"\", \"-\"))\n"
       "local t = {}\n"
       "for k, v in string.gmatch(\"a=1, b=2,c=3\", \"(%a)=(%d)\") do t[#t + 1] = k .. v end\n"
       "print(table.concat(t, \" \"), string.find(\"a.b\", \"%.\", 1), string.find(\"a.b\", \".\", 2), "
       "string.find(\"a.b\", \"[.]\", -1))\n"
       "print(string.gsub(\"hello\", \"l\", {l = \"L\"}), string.gsub(\"hello\", \"[aeiou]\", function(c) "
       "return c:upper() end))\n"
       "print(pcall(string.gsub, \"abc\", \"[a\", \"x\"))\n"
       "print(pcall(string.find, \"abc\", \"%\"))\n"
       "print(#string.gsub(string.rep(\"ab \", 1000), \" \", \"\"), select(2, string.gsub(string.rep(\"ab "
       "\", 1000), \"b\", \"\")), string.gsub(\"abab\", \"b\", \"\", 1))\n",
       "hello_world_foo\t2\n"
       "x$y$!\tx!y!\t2\n"
       "-a-a-a-\t[##a#\t#]]#]\t2\n"
       "10\t1\t1\t0\n"
       "  \t  \t  \t8\n"
       "<one> <two>\tab0cd\t-a-b-c-\t4\n"
       "a1 b2 c3\t2\t2\tnil\n"
       "heLLo\thEllO\t2\n"
       "false\tmalformed pattern (missing ']')\n"
       "false\tmalformed pattern (ends with '%')\n"
       "2000\t1000\taab\t1\n",
       nullptr},
  });
}

// The first sixteen names must read as nil and the last two must still be functions, so the row
// fails both when something comes back and when too much is taken away. Reading `os.execute` also
// needs `os` itself to exist. loadstring reports a refusal in Lua's usual way, nil and a message,
// whereas require without a resolver raises at the script's line.
TEST(LuauLibraries, UnsafePartsAreGone) {
  run_table({
      {"globals",
       "print(io, package, dofile, loadfile, load, module, jit, ffi, string.dump, os.execute, os.exit,\n"
       "      os.getenv, os.remove, debug.getregistry, debug.sethook, debug.setupvalue, type(os.clock), type(debug.traceback))\n",
       "nil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tnil\tfunction\tfunction\n", nullptr},
      {"require without a resolver", "require('x')\n", "", "conf:1: require is not available in this state"},
      {"loadstring takes Luau text, never bytecode",
       "local f = loadstring('local x: number = 2 return x * 21')\n"
       "print(f(), loadstring('\\27LJ\\2 junk'))\n",
       "42\tnil\tloadstring: bytecode is not accepted\n", nullptr},
  });
}

// These rows go the whole way from script to message, with the line number of the chunk in front.
// The table after them calls the rewording step directly, with messages and source lines chosen by
// hand.
TEST(LuauErrors, LuauWording) {
  run_table({
      {"index nil names the key",
       "local enemy = {stats = nil}\n  local v = enemy.stats.hp + 1\n", "", "conf:2: attempt to index nil with 'hp'"},
      {"index a global nil", "print(target.position)\n", "", "conf:1: attempt to index nil with 'position'"},
      {"call nil", "local x = nil\nnothing()\n", "", "conf:2: attempt to call a nil value"},
      {"concatenate nil", "local s = 'a' .. nil\n", "", "conf:1: attempt to concatenate string with nil"},
  });
  // reword_runtime_error is given the virtual machine's message and the text of the source line,
  // and finds the key or the operator in that line. For `enemy.stats.hp + 1` with field 'stats'
  // being nil, the key is what follows `.stats`, so 'hp'. Where the line has two candidates, as
  // `a.hp = b.hp or a.mp` has for 'a', or where there is no line text, the message must come back
  // unchanged rather than name a key that may be the wrong one.
  struct {
    const char* message;
    const char* line;
    const char* out;
  } cases[] = {
      {"k:3: attempt to index field 'stats' (a nil value)", "local v = enemy.stats.hp + 1",
       "k:3: attempt to index nil with 'hp'"},
      {"k:3: attempt to index local 'a' (a number value)", "return a.x", "k:3: attempt to index number with 'x'"},
      {"k:1: attempt to index local 'a' (a nil value)", "a.hp = b.hp or a.mp", "k:1: attempt to index local 'a' (a nil value)"},
      {"k:1: attempt to index local 'a' (a nil value)", "", "k:1: attempt to index local 'a' (a nil value)"},
      {"k:1: attempt to compare number with nil", "if a < b then", "k:1: attempt to compare number < nil"},
  };
  for (const auto& c : cases) EXPECT_EQ(vx_luau::reword_runtime_error(c.message, c.line), c.out);
}

// The userdata stays at the bottom of the stack: lua_setfield takes the string, lua_setmetatable
// takes the table, and what is left on top is the one result the function returns. Its four bytes
// are not written to, as the test only looks at its type.
int make_enemy(lua_State* L) {
  lua_newuserdata(L, 4);
  lua_newtable(L);
  lua_pushliteral(L, "Enemy");
  lua_setfield(L, -2, "__type");
  lua_setmetatable(L, -2);
  return 1;
}

// typeof answers the __type string of a userdata's metatable, while type keeps to the basic kind.
// A host that gives its objects a __type lets scripts tell them apart without changing what
// `type(e) == 'userdata'` says.
TEST(LuauHost, TypeofUsesUserdataType) {
  lua_State* L = vx_luau::open_state();
  lua_register(L, "makeEnemy", make_enemy);
  // capture_prints fills this string through a reference whenever the script prints, so it has to
  // be declared in a scope that lasts until the state has finished running.
  std::string printed;
  capture_prints(L, printed);
  ASSERT_TRUE(vx_luau::load(L, "local e = makeEnemy()\nprint(typeof(e), type(e))\n", "t"));
  ASSERT_TRUE(vx_luau::pcall(L, 0, 0));
  EXPECT_EQ(printed, "Enemy\tuserdata\n");
  vx_luau::close_state(L);
}

// Reports the script position that called it, as "chunk:line", or "none" where call_site has no
// answer. The joined std::string is a temporary that lives to the end of the full statement, which
// is long enough because lua_pushstring makes its own copy.
int where(lua_State* L) {
  auto site = vx_luau::call_site(L);
  lua_pushstring(L, site ? (site->chunk + ":" + std::to_string(site->line)).c_str() : "none");
  return 1;
}

// One loaded chunk is run twice with a different environment each time. The globals it assigns
// must land in the environment of that run, while names it does not define, such as print, are
// still found in the shared globals.
TEST(LuauHost, EnvironmentsReferencesAndCallSite) {
  lua_State* L = vx_luau::open_state();
  lua_register(L, "where", where);
  ASSERT_TRUE(vx_luau::load(L, "counter = (counter or 0) + 1\n\nsite = where()\nreturn print ~= nil", "enemies/boss"));
  // ref takes the function off the stack and keeps it under a number. The call consumes the
  // function it runs, so push_ref has to bring it back for each of the two runs.
  int fn = vx_luau::ref(L);
  int envs[2];
  for (int& e : envs) {
    vx_luau::push_ref(L, fn);
    vx_luau::new_environment(L);
    // Two holders need the environment: the copy made here goes to ref, which takes it off the
    // stack, and the one beneath is left for set_environment. At that call the function is at -2
    // with the environment on top; afterwards the function must be on top again, or pcall would
    // call the wrong value.
    lua_pushvalue(L, -1);
    e = vx_luau::ref(L);
    vx_luau::set_environment(L, -2);
    ASSERT_TRUE(vx_luau::pcall(L, 0, 1));
    EXPECT_TRUE(lua_toboolean(L, -1));  // globals reachable through the environment
    lua_pop(L, 1);
  }
  // The environments are read only after both runs are over, so an overlap between them would
  // show: had they shared one, `counter` would be 2 here.
  for (int e : envs) {
    vx_luau::push_ref(L, e);
    lua_getfield(L, -1, "counter");
    EXPECT_EQ(lua_tonumber(L, -1), 1);  // each script has its own
    // The index is -2 because the counter just fetched now sits above the environment. Three
    // values, the environment, the counter and the site, are then popped in one go.
    lua_getfield(L, -2, "site");
    EXPECT_STREQ(lua_tostring(L, -1), "enemies/boss:3");
    lua_pop(L, 3);
    vx_luau::unref(L, e);
  }
  // The global table itself must not have gained the name, which would leak one script's variables
  // into the others.
  lua_getglobal(L, "counter");
  EXPECT_TRUE(lua_isnil(L, -1));
  vx_luau::close_state(L);
}

// A host function checks its argument the way the engine's binding does
// (no location, its own short name) or raises a text of its own.
int host_needs_string(lua_State* L) {
  // Fixing the stack at one slot turns a missing argument into a real nil. Without it, a call with
  // no arguments would be reported as "got no value" instead of the "got nil" the expected texts
  // contain.
  lua_settop(L, 1);
  if (!lua_isstring(L, 1)) {
    lua_pushfstring(L, "invalid argument #1 to 'gpuMs' (string expected, got %s)", luaL_typename(L, 1));
    // lua_error leaves the function by a long jump or unwinding, so the return below is reached
    // only when the argument was a string or a number, both of which lua_isstring accepts.
    lua_error(L);
  }
  return 0;
}
int host_refuses(lua_State* L) {
  // This text already says who raised it, so the test marks the function with an empty name: it
  // then gains the script's position and nothing else.
  lua_pushliteral(L, "ui.make: the tree is nested too deeply");
  return lua_error(L);
}
int host_checks_number(lua_State* L) {
  // The check is on the second argument, so `perf.line(1)` fails with one argument given. The
  // library's own wording is turned into "missing argument #2 to 'perf.line' (number expected)",
  // with the full name put in.
  luaL_checknumber(L, 2);
  return 0;
}

// Naming a host function does two things to errors it raises: the position of the calling script
// line goes in front, and the short name in "to 'gpuMs'" is replaced by the full one, here
// 'perf.gpuMs'. The test covers functions with a name, with an empty name and with none, then the
// same errors seen through pcall, xpcall and coroutines.
TEST(LuauHost, NamedHostFunctionsErrAtTheScriptsLine) {
  lua_State* L = vx_luau::open_state();
  lua_newtable(L);
  // "make" and "plain" are the same C function pushed twice, but one of them alone is named and
  // gains a position. The name therefore belongs to the function value on the stack, not to the C
  // function behind it.
  const std::pair<const char*, lua_CFunction> rows[] = {
      {"gpuMs", host_needs_string}, {"make", host_refuses}, {"line", host_checks_number}, {"plain", host_refuses}};
  for (const auto& [name, fn] : rows) {
    lua_pushcfunction(L, fn);
    // "plain" is left out, and "make" gets the empty name. The naming has to come before
    // lua_setfield, which takes the function off the stack.
    if (std::string_view(name) != "plain")
      vx_luau::name_host_function(L, -1, std::string(name) == "make" ? "" : std::string("perf.") + name);
    lua_setfield(L, -2, name);
  }
  lua_setglobal(L, "perf");
  // A library function keeps its own name.
  lua_getglobal(L, "string");
  // The later `string.rep()` row must still read "to 'rep'" and not "to 'string.rep'", which shows
  // that this call left the library's function as it was.
  lua_getfield(L, -1, "rep");
  vx_luau::name_host_function(L, -1, "string.rep");
  lua_pop(L, 2);
  std::string printed;
  capture_prints(L, printed);
  for (const auto& [source, want] : std::vector<std::pair<std::string, std::string>>{
           {"local x = 1\nperf.gpuMs()", "h:2: invalid argument #1 to 'perf.gpuMs' (string expected, got nil)"},
           {"\n\nperf.make()", "h:3: ui.make: the tree is nested too deeply"},
           {"perf.line(1)", "h:1: missing argument #2 to 'perf.line' (number expected)"},
           {"local function f()\n  perf.gpuMs({})\nend\nf()",
            "h:2: invalid argument #1 to 'perf.gpuMs' (string expected, got table)"},
           // a function not named stays as it raised
           {"perf.plain()", "ui.make: the tree is nested too deeply"},
           {"string.rep()", "h:1: missing argument #1 to 'rep' (string expected)"},
           // an error whose text cannot be made keeps its line
           {"local bad = setmetatable({}, {__tostring = function() error('no text') end})\nerror(bad)",
            "h:2: the error's text could not be made: its __tostring failed with h:1: no text"},
       }) {
    // The rows share one state and so one `perf` table. A name is given once and has to hold for
    // each later chunk and after each earlier error.
    ASSERT_TRUE(vx_luau::load(L, source, "h")) << source;
    auto st = vx_luau::pcall(L, 0, 0);
    ASSERT_FALSE(st) << source;
    EXPECT_EQ(st.error().message, want) << source;
  }
  // The script's pcall and xpcall are the library's, though written in Lua:
  // a host naming every global it finds leaves them alone.
  for (const char* name : {"pcall", "xpcall"}) {
    // The name is offered to the function value found in the global, as a host that walks the
    // globals would do. The chunk run next uses both functions and would show a changed text if
    // this had touched them.
    lua_getglobal(L, name);
    vx_luau::name_host_function(L, -1, name);
    lua_pop(L, 1);
  }
  // The script's own pcall words them the same; called by pcall itself, no
  // script line called them, and Luau gives such an error none.
  ASSERT_TRUE(vx_luau::load(L,
                            "print(pcall(function() perf.gpuMs() end))\n"
                            "print(pcall(perf.gpuMs))\n"
                            "print(coroutine.resume(coroutine.create(function()\n  perf.make()\nend)))\n"
                            "print(pcall(coroutine.wrap(function()\n  perf.line(1)\nend)))\n"
                            "print(pcall(function() return coroutine.wrap(function() perf.gpuMs() end)() end))\n"
                            "print(xpcall(coroutine.wrap(function() string.rep({}) end), function(e) return e end))\n"
                            "print(pcall(string.rep, {}))",
                            "h"));
  ASSERT_TRUE(vx_luau::pcall(L, 0, 0));
  EXPECT_EQ(printed,
            "false\th:1: invalid argument #1 to 'perf.gpuMs' (string expected, got nil)\n"
            "false\tinvalid argument #1 to 'perf.gpuMs' (string expected, got nil)\n"
            "false\th:4: ui.make: the tree is nested too deeply\n"
            "false\th:7: missing argument #2 to 'perf.line' (number expected)\n"
            "false\th:9: invalid argument #1 to 'perf.gpuMs' (string expected, got nil)\n"
            "false\th:10: invalid argument #1 to 'rep' (string expected, got table)\n"
            "false\tinvalid argument #1 to 'rep' (string expected, got table)\n");
  vx_luau::close_state(L);
}

// Naming in a row gives what naming one by one gives: the first name stays,
// a library function keeps its own, and the stack is as it was, whatever the
// walk left above the namer's slots.
TEST(LuauHost, NamingInARowNamesAsOneByOne) {
  // The three functions are one C function pushed three times, each of which must end up with a
  // name of its own. They stay on the stack while the namer works, which is why their absolute
  // indexes are noted: relative ones would shift with everything pushed after them.
  lua_State* L = vx_luau::open_state();
  lua_pushcfunction(L, host_needs_string);
  const int fn = lua_gettop(L);
  lua_pushcfunction(L, host_needs_string);
  const int method = lua_gettop(L);
  lua_pushcfunction(L, host_needs_string);
  const int plain = lua_gettop(L);
  {
    // The namer occupies stack slots of its own from here to the end of the block. The block
    // matters: its end runs the destructor, and the stack is measured only after that.
    vx_luau::HostFunctionNamer namer(L, 4);
    // This number is left on the stack on purpose, above the namer's slots. When the namer goes,
    // its slots must be removed from underneath, with the 7 kept and moved down. The next call is
    // also given the 7 as something to name, which has to be ignored because it is no function.
    lua_pushinteger(L, 7);
    namer.name(-1, "not.a.function");
    namer.name(fn, "");  // marked, not yet named
    namer.name(fn, "perf.gpuMs");
    namer.name(fn, "perf.other");  // the first name stays
    // An empty name only marks the function, also in the two-part form, so the name that follows
    // still counts as the first one. 'node:' and 'getPos' must then read 'node:getPos' in the
    // error, and the later 'other' must change nothing.
    namer.name(method, "", "");
    namer.name(method, "node:", "getPos");  // in two parts, put together when an error needs it
    namer.name(method, "node:", "other");
    // An empty first part with a second one is a full name, not a mark: the error below must say
    // 'plain'.
    namer.name(plain, "", "plain");
    lua_getglobal(L, "string");
    lua_getfield(L, -1, "rep");
    namer.name(-1, "string.rep");
    namer.name(-1, "string.", "rep");
    lua_pop(L, 2);
  }
  // One value more than the three functions, and it must be the 7. It is an ASSERT because the
  // lua_setglobal calls below take values from the top by position; with a wrong height they would
  // store the wrong functions under these names.
  ASSERT_EQ(lua_gettop(L), plain + 1);
  EXPECT_EQ(lua_tointeger(L, -1), 7);
  lua_pop(L, 1);
  // lua_setglobal pops, so the globals are set in the reverse of the order in which the functions
  // were pushed: plain, then method, then fn.
  lua_setglobal(L, "plain");
  lua_setglobal(L, "getPos");
  lua_setglobal(L, "gpuMs");
  for (const auto& [source, want] : std::vector<std::pair<std::string, std::string>>{
           {"gpuMs()", "h:1: invalid argument #1 to 'perf.gpuMs' (string expected, got nil)"},
           {"getPos()", "h:1: invalid argument #1 to 'node:getPos' (string expected, got nil)"},
           {"\nplain({})", "h:2: invalid argument #1 to 'plain' (string expected, got table)"},
           {"string.rep()", "h:1: missing argument #1 to 'rep' (string expected)"},
       }) {
    ASSERT_TRUE(vx_luau::load(L, source, "h")) << source;
    auto st = vx_luau::pcall(L, 0, 0);
    ASSERT_FALSE(st) << source;
    EXPECT_EQ(st.error().message, want) << source;
  }
  vx_luau::close_state(L);
}

// memory_in_use must rise by at least the million bytes of the string and fall again once the
// string is collected. The second half checks the ceiling, a limit of the state itself that holds
// without a script budget.
TEST(LuauHost, MemoryCountFollowsAllocations) {
  lua_State* L = vx_luau::open_state();
  size_t before = vx_luau::memory_in_use(L);
  ASSERT_TRUE(vx_luau::load(L, "big = string.rep('x', 1000000)", "m"));
  ASSERT_TRUE(vx_luau::pcall(L, 0, 0));
  EXPECT_GE(vx_luau::memory_in_use(L), before + 1000000);
  // Clearing the global only makes the string unreachable. The full collection after it is what
  // frees it, so the count could not be expected to fall without it.
  lua_pushnil(L);
  lua_setglobal(L, "big");
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_LT(vx_luau::memory_in_use(L), before + 1000000);
  // The ceiling is set relative to what is in use now: 4,000,000 bytes of room against a string of
  // 8,000,000. No budget is installed in this state, so the error is the bare "not enough memory",
  // without the longer text the budget tests expect.
  vx_luau::set_memory_ceiling(L, vx_luau::memory_in_use(L) + 4000000);
  ASSERT_TRUE(vx_luau::load(L, "big = string.rep('x', 8000000)", "m"));
  auto st = vx_luau::pcall(L, 0, 0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "not enough memory");
  vx_luau::close_state(L);
}

// Blocks change hands between the small-block lists and the C library as
// tables grow and shrink: contents survive every move and the count comes
// back once they are gone.
TEST(LuauHost, GrowingAndShrinkingKeepContentsAndCount) {
  lua_State* L = vx_luau::open_state();
  // Opening a state leaves garbage behind. Collecting it first makes `before` a count of live
  // memory, which the final count, also taken after a full collection, can be compared with.
  lua_gc(L, LUA_GCCOLLECT, 0);
  size_t before = vx_luau::memory_in_use(L);
  // The script pushes blocks through many sizes. `t` grows to 5000 slots, is emptied down to two
  // and then takes 40 string keys, which makes it rebuild with far fewer array slots; 1 and 2 must
  // survive that. The strings have each length from 1 to 600 and the last byte of each is checked:
  // for n = 26 it is 65 + 0, an 'A'. Appending 'xy' 300 times must give 600 characters.
  ASSERT_TRUE(vx_luau::load(L,
                            "local ok = true\n"
                            "t = {}\n"
                            "for i = 1, 5000 do t[i] = i end\n"
                            "for i = 5000, 3, -1 do t[i] = nil end\n"
                            "for k = 1, 40 do t['k' .. k] = k end\n"
                            "ok = ok and t[1] == 1 and t[2] == 2 and t[3] == nil and t.k40 == 40\n"
                            "local s = {}\n"
                            "for n = 1, 600 do s[n] = string.rep(string.char(65 + n % 26), n) end\n"
                            "for n = 1, 600 do ok = ok and #s[n] == n and s[n]:byte(n) == 65 + n % 26 end\n"
                            "local b = ''\n"
                            "for n = 1, 300 do b = b .. 'xy' end\n"
                            "return ok and #b == 600",
                            "grow"));
  ASSERT_TRUE(vx_luau::pcall(L, 0, 1));
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_pop(L, 1);
  // The strings in `s` alone add up to 1 + 2 + ... + 600 = 180,300 bytes, of which the collector
  // may already have freed a part. The bound is therefore low and asks only that the count clearly
  // rose.
  EXPECT_GT(vx_luau::memory_in_use(L), before + 40000);
  lua_pushnil(L);
  lua_setglobal(L, "t");
  // `t` was the one global the script made; its locals died with the run. After this collection
  // nothing of the script's data is reachable any more.
  lua_gc(L, LUA_GCCOLLECT, 0);
  // What stays is the chunk's compiled loops (their traces, each with the
  // budget's checks), not the tables and strings it made.
  EXPECT_LT(vx_luau::memory_in_use(L), before + 10000);
  vx_luau::close_state(L);
}

// A closed state's memory serves the states opened after it: nothing the
// first made reaches the next, which starts as a state opened afresh does,
// over as many rounds as a host is rebuilt.
TEST(LuauHost, AStateOpenedAfterAnotherClosedSeesNothingOfIt) {
  // This chunk soils as much memory as it can before the state closes: a global, an extra field in
  // the string library, 3000 strings, and 200 buffers of 130 to 6100 bytes filled with 255. The
  // buffers alone hold 20,000 + 30 * 20,100 = 623,000 bytes.
  const char* leave =
      "secret = 'left behind'\n"
      "string.extra = function() return 1 end\n"
      "kept = {}\n"
      "for i = 1, 3000 do kept[i] = string.rep('s', 40) .. i end\n"
      "for i = 1, 200 do local b = buffer.create(100 + i * 30) buffer.fill(b, 0, 255) kept[#kept + 1] = b end\n";
  // It asks for buffers of the very sizes the other chunk filled and reads each byte. A new buffer
  // has to start as zeros, so a block handed on from the closed state without being cleared would
  // show up here as 255.
  const char* look =
      "if secret ~= nil or kept ~= nil or string.extra ~= nil then return false end\n"
      "for i = 1, 200 do\n"
      "  local n = 100 + i * 30\n"
      "  local b = buffer.create(n)\n"
      "  for k = 0, n - 1 do if buffer.readu8(b, k) ~= 0 then return false end end\n"
      "end\n"
      "return true";
  // A fresh state's size moves by a few hundred bytes from one to the next
  // (the string table's layout follows its random hash seed, and the first
  // state of a process sizes a names table the later ones make at once);
  // what the first left behind would be hundreds of kilobytes.
  vx_luau::close_state(vx_luau::open_state());
  lua_State* fresh = vx_luau::open_state();
  // The reference size comes from a state in which no script has run. It is compared with the size
  // of later states before they run anything either.
  const std::size_t opened_at = vx_luau::memory_in_use(fresh);
  vx_luau::close_state(fresh);
  // Within a round `look` comes before `leave`. Round 0 thus sees a process where only empty
  // states were closed, and rounds 1 and 2 open on what the round before them left.
  for (int round = 0; round < 3; ++round) {
    lua_State* L = vx_luau::open_state();
    const std::size_t now = vx_luau::memory_in_use(L);
    // Both sizes are unsigned, so the smaller is subtracted from the larger. A plain `now -
    // opened_at` would wrap to a huge number whenever the new state happened to be the smaller
    // one.
    EXPECT_LT(now > opened_at ? now - opened_at : opened_at - now, 2048u) << round << ": " << now << " against " << opened_at;
    ASSERT_TRUE(vx_luau::load(L, look, "look"));
    ASSERT_TRUE(vx_luau::pcall(L, 0, 1));
    EXPECT_TRUE(lua_toboolean(L, -1)) << round;
    lua_pop(L, 1);
    ASSERT_TRUE(vx_luau::load(L, leave, "leave"));
    ASSERT_TRUE(vx_luau::pcall(L, 0, 0));
    vx_luau::close_state(L);
  }
}

// Checks the two texts a stopped script's user reads, first with the default budget of 2 s and 512
// MB, then with amounts below and above one second.
TEST(LuauBudget, Texts) {
  vx_luau::ScriptBudget b;
  EXPECT_EQ(vx_luau::time_budget_text(b),
            "ran for more than 2 s without returning \u2014 a loop without an exit? The script is stopped until it is "
            "edited.");
  // Amounts under a second are given in whole milliseconds and cut off, not rounded: 999,999,999
  // ns reads "999 ms", where rounding would give 1000. From one second on the unit is seconds,
  // with a fraction only where there is one: "1.5 s" but "1 s".
  struct {
    uint64_t s;
    uint32_t ns;
    const char* amount;
  } cases[] = {{0, 500000000, "500 ms"}, {1, 500000000, "1.5 s"}, {1, 0, "1 s"}, {0, 999999999, "999 ms"}};
  for (const auto& c : cases) {
    b.budget_secs = c.s;
    b.budget_nanos = c.ns;
    // "ran for more than " is 18 characters long, so this cuts the text right after the amount and
    // leaves the rest of the sentence, checked above, out of the comparison.
    EXPECT_EQ(vx_luau::time_budget_text(b).substr(0, 18 + std::string(c.amount).size()),
              std::string("ran for more than ") + c.amount);
  }
  EXPECT_EQ(vx_luau::memory_budget_text(vx_luau::ScriptBudget{}),
            "not enough memory \u2014 the scripts hold more than 512 MB between them. Something is kept forever: a "
            "table that only grows, a string built every frame and never let go.");
}

// Drives the budget by hand, without a state: arm_deadline sets the deadline and hands back the
// one before, script_interrupt_check counts its calls and looks at the limits on each 1024th, and
// restore_deadline puts the earlier deadline back.
TEST(LuauBudget, CheckRunsOnEvery1024thCallTimeFirst) {
  vx_luau::ScriptBudget b;
  // With a budget of nothing the deadline has passed as soon as it is armed. The first real look
  // at the clock must therefore find it exceeded, and the test needs no waiting.
  b.budget_secs = 0;
  b.budget_nanos = 0;
  auto saved = vx_luau::arm_deadline(b);  // already passed
  EXPECT_EQ(saved.nanos, vx_luau::ScriptBudget::kUnarmed);
  EXPECT_NE(b.deadline_nanos, vx_luau::ScriptBudget::kUnarmed);
  // Arming again while a deadline is set returns that same deadline and leaves it in place. A
  // script that is entered from another script's call thus cannot gain time.
  EXPECT_EQ(vx_luau::arm_deadline(b).nanos, b.deadline_nanos);  // nested entry keeps it
  // Time is already over and 1u << 31 is four times the default cap of 0x20000000, yet the first
  // 1023 calls must answer Continue: neither limit is looked at between the counted calls.
  for (int i = 1; i < 1024; ++i) ASSERT_EQ(vx_luau::script_interrupt_check(b, 1u << 31), vx_luau::Interrupt::Continue);
  // On the 1024th call both limits are broken, and the time is the one reported.
  EXPECT_EQ(vx_luau::script_interrupt_check(b, 1u << 31), vx_luau::Interrupt::TimeExceeded);
  // This puts back the unarmed value, so from here on time cannot be exceeded and the remaining
  // checks are about memory alone.
  vx_luau::restore_deadline(b, saved);
  for (int i = 1; i < 1024; ++i) vx_luau::script_interrupt_check(b, 0);
  // The cap is inclusive. Exactly 0x20000000 bytes, which is 512 * 1,048,576, is still allowed,
  // and the next look, with one byte more, is the one that reports it.
  EXPECT_EQ(vx_luau::script_interrupt_check(b, 0x20000000), vx_luau::Interrupt::Continue);
  for (int i = 1; i < 1024; ++i) vx_luau::script_interrupt_check(b, 0);
  EXPECT_EQ(vx_luau::script_interrupt_check(b, 0x20000001), vx_luau::Interrupt::MemoryExceeded);
}

// Runs `src` under a fresh budget of `ms` milliseconds and returns the error.
std::string run_budgeted(const char* src, uint32_t ms, size_t cap = 0x20000000) {
  lua_State* L = vx_luau::open_state();
  // The milliseconds are widened to 64 bits before the multiplication. The 5000 ms many callers
  // pass are 5,000,000,000 ns, more than 32 bits can hold, and would wrap into a much shorter
  // budget.
  auto budget = install_budget(L, std::uint64_t{ms} * 1000000u, cap);
  std::string err = "no error";
  // A chunk that does not load gives its own message as the result, so a mistake in a test's
  // script shows up in the comparison instead of passing for "no error".
  if (auto st = vx_luau::load(L, src, "loop"); !st) return st.error().message;
  // Entering through pcall_budgeted is what arms the deadline for this run; the plain pcall
  // further down runs the follow-up chunk without one.
  if (auto st = pcall_budgeted(L, *budget, 0, 0); !st) err = st.error().message;
  // As the host does after a memory error: collect, then go on.
  if (err.find("not enough memory") != std::string::npos) lua_gc(L, LUA_GCCOLLECT, 0);
  // With the deadline restored the state runs normally again.
  EXPECT_TRUE(vx_luau::load(L, "local n = 0 for i = 1, 100000 do n += i end", "after"));
  EXPECT_TRUE(vx_luau::pcall(L, 0, 0));
  vx_luau::close_state(L);
  return err;
}

// A loop around one long library call is stopped soon after the deadline:
// the stop reaches the script at its next instruction or inside the call,
// not after a count of further calls.
TEST(LuauBudget, ALoopAroundALongLibraryCallIsStoppedSoonAfterTheDeadline) {
  // `line` is the line of the script where the stop must be reported, which in these rows is the
  // line of the endless loop and not that of the setup before it.
  struct Case {
    const char* name;
    const char* src;
    int line;
  };
  // Each row keeps a different library function busy on a large input, so nearly all the time
  // passes inside the library and few script instructions run. A check made only on counted
  // instructions would come round late; the function has to notice the deadline itself or hand
  // control back to the script soon.
  const Case cases[] = {
      {"sort", "local t = {}\nfor i = 1, 2 ^ 17 do t[i] = (i * 7919) % 1000003 end\nwhile true do table.sort(t) end", 3},
      {"concat", "local p = table.create(4096, string.rep('x', 256))\nwhile true do local s = table.concat(p) end", 2},
      {"format", "local big = string.rep('y', 4 * 1048576)\nwhile true do local s = string.format('%s%s', big, big) end",
       2},
      {"rep", "while true do local s = string.rep('ab', 4 * 1048576) end", 1},
      {"fill", "local b = buffer.create(16 * 1048576)\nwhile true do buffer.fill(b, 0, 7) end", 2},
      {"copy", "local a, b = buffer.create(16 * 1048576), buffer.create(16 * 1048576)\nwhile true do buffer.copy(a, 0, b) end",
       2},
      {"pack", "local f = string.rep('x', 1048576)\nwhile true do local s = string.pack(f) end", 2},
      {"create", "while true do local t = table.create(1048576, 1) end", 1},
      {"clone", "local t = table.create(262144, 1)\nwhile true do local c = table.clone(t) end", 2},
      {"gsub", "local s = string.rep('a', 1048576)\nwhile true do local r = s:gsub('a', 'b') end", 2},
      // Compiled code calls a library function without the interpreter's
      // hook: the loop turns hot on a short text first, then meets the long.
      {"plain find",
       "local long, s, n = string.rep('ab', 4 * 1048576), 'ab', 0\n"
       "while true do n += 1 if n == 300 then s = long end local i = s:find('zz', 1, true) end",
       2},
      {"split",
       "local long, s, n = string.rep('ab', 4 * 1048576), 'ab', 0\n"
       "while true do n += 1 if n == 300 then s = long end local t = s:split('zz') end",
       2},
  };
  const std::string text =
      "ran for more than 300 ms without returning \u2014 a loop without an exit? The script is stopped until it is "
      "edited.";
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    // The stop leads with "loop:" and the row's line, so the message must point at the script's
    // loop even when the time ran out inside the library function.
    EXPECT_EQ(run_budgeted(c.src, 300), "loop:" + std::to_string(c.line) + ": " + text) << c.name;
    // The 1500 ms cover the entire run_budgeted call: opening the state, the script's setup, its
    // 300 ms, the follow-up chunk and closing.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500)) << c.name;
  }
}

// About a millisecond of a host's work that never asks the budget itself.
int unpolled_work(lua_State* L) {
  std::size_t n = 0;
  // The length comes with the pointer, so the loop reads the string to its full size. For the
  // 65,536 characters the tests pass, the four passes take 262,144 steps.
  const char* s = luaL_checklstring(L, 1, &n);
  unsigned sum = 0;
  for (int pass = 0; pass < 4; ++pass)
    for (std::size_t i = 0; i < n; ++i) sum = sum * 31u + static_cast<unsigned char>(s[i]);
  // The sum is handed back so that the loops have a visible result; work whose result nobody uses
  // could be dropped by an optimizing compiler. The arithmetic is unsigned, where overflow simply
  // wraps.
  lua_pushnumber(L, sum);
  return 1;
}

// Compiled code asks for the stop on every turn of a loop and on every call
// of a function, not on every 1024th: a loop around a short host call that
// never polls, or a tail call's loop around one, stops within a few calls of
// its deadline (a count of 1024 calls would take a second past it).
TEST(LuauBudget, ALoopAroundAShortUnpolledCallStopsWithinAFewCallsOfTheDeadline) {
  // A `line` of 0 stands for a stop that may be reported on one of several lines, which the check
  // below spells out.
  struct Case {
    const char* name;
    const char* src;
    int line;
  };
  const Case cases[] = {
      {"while", "local s = string.rep('x', 65536)\nwhile true do local n = work(s) end", 2},
      {"for", "local s = string.rep('x', 65536)\nfor i = 1, 1e9 do local n = work(s) end", 2},
      // Stopped on a line of the function: where its body asks (compiled),
      // or the instruction after the call (interpreted).
      {"tail call", "local s = string.rep('x', 65536)\nlocal function f(k)\n  work(s)\n  return f(k + 1)\nend\nf(0)",
       0},
  };
  for (const Case& c : cases) {
    lua_State* L = vx_luau::open_state();
    lua_register(L, "work", unpolled_work);
    vx_luau::seal_shared_tables(L);
    // 300,000,000 ns are the 300 ms named in the expected texts. The clock is started only after
    // the chunk has loaded, so `took` covers the script's run alone.
    auto budget = install_budget(L, 300000000u);
    ASSERT_TRUE(vx_luau::load(L, c.src, "loop")) << c.name;
    const auto start = std::chrono::steady_clock::now();
    auto st = pcall_budgeted(L, *budget, 0, 0);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(st) << c.name;
    // The message is cut before " without", leaving the position and the amount. Should that word
    // be absent, find gives npos and the whole message is kept, which then fails the comparison
    // and is shown.
    const std::string said = st.error().message.substr(0, st.error().message.find(" without"));
    if (c.line != 0)
      EXPECT_EQ(said, "loop:" + std::to_string(c.line) + ": ran for more than 300 ms") << c.name;
    else
      EXPECT_TRUE(said == "loop:2: ran for more than 300 ms" || said == "loop:3: ran for more than 300 ms" ||
                  said == "loop:4: ran for more than 300 ms")
          << c.name << ": " << said;
    // The allowance past the deadline is 400 ms. It leaves room for a slow machine but is well
    // below what 1024 calls of about a millisecond each would take.
    EXPECT_LT(took, std::chrono::milliseconds(300 + 400)) << c.name;
    vx_luau::close_state(L);
  }
}

TEST(LuauBudget, EndlessLoopIsStoppedEvenWhenCaught) {
  const std::string text =
      "ran for more than 100 ms without returning \u2014 a loop without an exit? The script is stopped until it is "
      "edited.";
  auto start = std::chrono::steady_clock::now();
  // The line where the script was stopped leads the text: the loop's own,
  // and, once caught, wherever the script next runs.
  EXPECT_EQ(run_budgeted("local n = 0\nwhile true do n += 1 end", 100), "loop:2: " + text);
  // The inner pcall catches the stop of its own endless loop and the script carries on in the
  // outer loop. The stop must come again there and end the run; otherwise a script could outlive
  // its budget by wrapping its work in pcall.
  const std::string caught = run_budgeted("local caught = 0\n"
                                          "while true do\n"
                                          "  local ok, err = pcall(function() while true do end end)\n"
                                          "  caught += 1\n"
                                          "end\n",
                                          100);
  // Which line the script was on when it was finally stopped depends on timing. The start and the
  // end of the message are therefore checked apart and the number between them is left open.
  EXPECT_TRUE(caught.starts_with("loop:")) << caught;
  EXPECT_TRUE(caught.ends_with(": " + text)) << caught;
  EXPECT_EQ(run_budgeted("for i = 1, 10 do end", 100), "no error");
  // One limit covers the three runs together, 100 ms of budget each at most, so a stop that came
  // but came very late would still fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(LuauBudget, GrowingScriptIsStoppedWithTheMemoryText) {
  // Five seconds of time against 16 MB of memory: the script gains about a thousand bytes a turn
  // and so reaches the cap after some 16,000 turns, long before the time is up. The strings stay
  // in `t`, so collecting cannot bring the count back down.
  std::string err = run_budgeted("local t = {}\nwhile true do t[#t + 1] = string.rep('x', 1000) .. #t end", 5000,
                                 16 * 1024 * 1024);
  EXPECT_EQ(err,
            "loop:2: not enough memory \u2014 the scripts hold more than 16 MB between them. Something is kept forever: a "
            "table that only grows, a string built every frame and never let go.");
}

// One allocation larger than the whole cap is refused before it is made, and
// the error names its size and the cap.
TEST(LuauBudget, AnAllocationLargerThanTheCapIsRefusedAtOnce) {
  // Past the cap but short of the ceiling, which alone would let it through.
  EXPECT_EQ(run_budgeted("local t = table.create(2500000, 1)", 5000, 16 * 1024 * 1024),
            "not enough memory \u2014 one allocation of 20 MB is more than the 16 MB the scripts may hold between "
            "them");
}

// A text under the cap whose making would take the scripts past it (the VM
// holds it twice while building it) is refused before anything is made, at
// the script's line, and the script can go on.
TEST(LuauBudget, ATextThatWouldCrossTheCapIsRefusedBeforeItIsBuilt) {
  EXPECT_EQ(run_budgeted("local keep = string.rep('k', 4000000)\n"
                         "local s = string.rep(string.rep('x', 1000), 10000)",
                         5000, 16 * 1024 * 1024),
            "loop:2: not enough memory \u2014 a text of 10 MB would take the scripts past the 16 MB they may hold "
            "between them");
  // Twice 10,000,000 is over the cap even in an otherwise empty state, and the refusal is an
  // ordinary error that pcall catches. Afterwards 5,000,000, held twice, still fits, so the
  // refused text must not have been counted as memory in use.
  EXPECT_EQ(run_budgeted("local ok, err = pcall(string.rep, 'x', 10000000)\n"
                         "assert(not ok and err:find('a text of 10 MB', 1, true))\n"
                         "local s = string.rep('x', 5000000)",
                         5000, 16 * 1024 * 1024),
            "no error");
  // A quoted text is made outside the state before it is copied in.
  EXPECT_EQ(run_budgeted("local s = string.rep('\"', 3000000)\nlocal q = string.format('%q', s)", 5000,
                         16 * 1024 * 1024),
            "loop:2: not enough memory \u2014 a text of 6 MB would take the scripts past the 16 MB they may hold "
            "between them");
  // %q writes each newline as a backslash and a newline. The 2,000,000 characters hold 1,000,000
  // newlines, so the result is 3,000,000 plus the two quotes, 3,000,002, small enough to be made.
  EXPECT_EQ(run_budgeted("local q = string.format('%q', string.rep('a\\n', 1000000))\nassert(#q == 3000002)", 5000,
                         16 * 1024 * 1024),
            "no error");
}

// A chunk past the source bound is refused before any of it is translated,
// whether a file the host loads or a text a script hands to loadstring.
TEST(LuauBudget, AChunkPastTheSourceBoundIsRefusedBeforeTranslation) {
  lua_State* L = vx_luau::open_state();
  // The text is valid Luau followed by blanks, so its length is the one thing there is to object
  // to. The first line is 12 bytes, which puts it 12 past the limit.
  const std::string big = "local x = 1\n" + std::string(vx_luau::kChunkSourceLimit, ' ');
  auto st = vx_luau::load(L, big, "=big");
  ASSERT_FALSE(st);
  // The size in the message is that of the whole text. As with other errors, the '=' in front of
  // the chunk's name is left out.
  EXPECT_EQ(st.error().message, "big: the chunk is " + std::to_string(big.size()) +
                                    " bytes, more than the 2097152 a chunk may hold");
  // In a script the refusal arrives as loadstring's second result, with nil before it, and does
  // not raise. The third line makes sure that loadstring still takes an ordinary text after
  // turning one down.
  EXPECT_EQ(run_budgeted("local f, err = loadstring(string.rep(' ', 3000000), 'huge')\n"
                         "assert(f == nil and err == 'huge: the chunk is 3000000 bytes, more than the 2097152 a chunk "
                         "may hold', err)\n"
                         "assert(loadstring('return 1')() == 1)",
                         5000),
            "no error");
  vx_luau::close_state(L);
}

// A record of string.pack is held to the cap the same way, before its
// fixed-size fields are filled.
TEST(LuauBudget, ARecordThatWouldCrossTheCapIsRefusedBeforeItIsBuilt) {
  // A `c` field has a fixed width and is padded, so two empty strings ask for a record of 2 GB.
  // The message speaks of 1024 MB, the size of one of the two fields, so the refusal does not wait
  // for the whole format to be added up.
  EXPECT_EQ(run_budgeted("local r = string.pack('c1073741824c1073741824', '', '')", 5000, 16 * 1024 * 1024),
            "loop:1: not enough memory \u2014 a record of 1024 MB would take the scripts past the 16 MB they may "
            "hold between them");
  // The refused record can be caught like the refused text above. A record of 3,000,000 bytes is
  // then made, its single 'x' padded to the full width.
  EXPECT_EQ(run_budgeted("local ok, err = pcall(string.pack, 'c10000000', '')\n"
                         "assert(not ok and err:find('a record of 10 MB', 1, true))\n"
                         "assert(#string.pack('c3000000', 'x') == 3000000)",
                         5000, 16 * 1024 * 1024),
            "no error");
}

// Garbage is not something kept: a script that drops everything it makes,
// in small pieces or in pieces near the cap, runs to its end.
TEST(LuauBudget, AScriptThatOnlyMakesGarbageIsNotStopped) {
  // Each loop makes more than the cap in total while keeping nothing: 20,000 strings of over 1000
  // characters are over 20 MB, and 40 strings of 6,000,000 are 240 MB. They can pass only if
  // garbage is collected before the cap is held against the script.
  for (const char* src : {"for i = 1, 20000 do local s = string.rep('x', 1000) .. i end",
                          "for i = 1, 40 do local s = string.rep('x', 6000000) .. i end",
                          "for i = 1, 40 do local t = table.create(800000, i) end"})
    EXPECT_EQ(run_budgeted(src, 20000, 16 * 1024 * 1024), "no error") << src;
}

// The collector works in small steps but keeps up: a loop that makes 2,000
// small tables with a string each a turn and keeps the last 8 turns' never
// holds more than a few times what stays alive (a pace that falls behind
// the allocation lets the heap grow past five times it).
TEST(LuauHost, TheCollectorKeepsUpWithAnAllocatingLoop) {
  // `kept` has eight slots reused in turn, so about 16,000 small tables stay alive. The first 30
  // turns are not measured, as the heap is still filling and finding its pace. The last line
  // compares the highest count seen with what is left after a full collection, which is the live
  // data, so the bound is a ratio and does not depend on how large a table is.
  run_table({{"allocating loop",
              "local kept, peak = {}, 0\n"
              "for turn = 1, 150 do\n"
              "  local list = table.create(2000)\n"
              "  for i = 1, 2000 do list[i] = {id = i, name = 'n' .. (turn * 2000 + i)} end\n"
              "  kept[turn % 8 + 1] = list\n"
              "  if turn > 30 then peak = math.max(peak, collectgarbage('count')) end\n"
              "end\n"
              "collectgarbage('collect')\n"
              "print(peak < 4.5 * collectgarbage('count'))\n",
              "true\n", nullptr}});
}

// A collector the host stopped stays stopped while scripts run: the polls
// that pace it start no cycle of their own.
TEST(LuauHost, AStoppedCollectorIsNotStartedByTheScriptsItRuns) {
  lua_State* L = vx_luau::open_state();
  // With the collector off, the loop below makes 100,000 tables of which at most 1000 stay
  // reachable. That is garbage enough to start a cycle in a state whose collector is running.
  lua_gc(L, LUA_GCSTOP, 0);
  ASSERT_TRUE(vx_luau::load(L, "local t = {} for i = 1, 100000 do t[i % 1000 + 1] = {i} end", "loop"));
  ASSERT_TRUE(vx_luau::pcall(L, 0, 0));
  // The question is asked before the restart below, so the answer reflects what the script's run
  // did to the setting.
  EXPECT_EQ(lua_gc(L, LUA_GCISRUNNING, 0), 0);
  lua_gc(L, LUA_GCRESTART, 0);
  vx_luau::close_state(L);
}

}  // namespace

namespace {

// The resolver turns a name into source text and a chunk name; require loads that text, runs it
// and keeps the one value it returns. The second require of a module must give the same table
// without asking the resolver again.
TEST(LuauHost, RequireRunsEachModuleOnceThroughTheResolver) {
  lua_State* L = vx_luau::open_state();
  int resolved = 0;
  // The lambda holds references to locals of the test, so those must outlive the state's last
  // require. The module text carries a type annotation, which shows that it goes through the same
  // translation as a chunk loaded by the host.
  vx_luau::set_require_resolver(L, [&](std::string_view name) -> vexmora_core::Result<vx_luau::ModuleSource> {
    // Counted before the name is looked at, so a name that is not found counts as well.
    ++resolved;
    if (name == "util") return vx_luau::ModuleSource{"local M = {}\nfunction M.twice(x: number) return x * 2 end\nreturn M", "util"};
    if (name == "cycle") return vx_luau::ModuleSource{"return require('cycle')", "cycle"};
    if (name == "two") return vx_luau::ModuleSource{"return 1, 2", "two"};
    return vexmora_core::fail("module '" + std::string(name) + "' not found");
  });
  std::string printed;
  capture_prints(L, printed);
  // The extra parentheses keep select's results to one, the error message. 'cycle' requires itself
  // while it is still loading and must get an error instead of running without end, and 'two'
  // returns two values where one is allowed.
  ASSERT_TRUE(vx_luau::load(L,
                            "local a = require('util')\nlocal b = require('util')\n"
                            "print(a == b, a.twice(21))\n"
                            "for _, m in {'missing', 'cycle', 'two'} do print((select(2, pcall(require, m)))) end\n",
                            "main"));
  auto st = vx_luau::pcall(L, 0, 0);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(printed,
            "true\t42\nmodule 'missing' not found\ncycle:1: loop or previous error loading module 'cycle'\n"
            "module must return a single value\n");
  // One call each for 'util', 'missing', 'cycle' and 'two'. The second require of 'util' and the
  // inner one of 'cycle' must have been answered without the resolver.
  EXPECT_EQ(resolved, 4);
  vx_luau::close_state(L);
}

// A sealed state reads a chunk's library names once a run; whatever a script
// can change them by is still seen where it changes them.
TEST(LuauImports, ChangesTheScriptCanMakeAreSeen) {
  run_table({
      {"the chunk's own assignment", "local a = tostring(1)\ntostring = function() return 'mine' end\nprint(a, tostring(2))\n",
       "1\tmine\n", nullptr},
      {"the chunk's own function statement", "local a = type(1)\nfunction type() return 'x' end\nprint(a, type(2))\n",
       "number\tx\n", nullptr},
      {"a chunk naming getfenv", "local a = math.floor(1.5)\ngetfenv().math = {floor = function() return 'f' end}\nprint(a, math.floor(1.5))\n",
       "1\tf\n", nullptr},
      {"a loadstring chunk in the same globals",
       "local a = math.floor(1.5)\nloadstring('math = {floor = function() return 2 end}')()\nprint(a, math.floor(1.5))\n",
       "1\t2\n", nullptr},
      {"a missing field still errs by its name", "local x = 1\nmath.nope(1)\n", "",
       "conf:2: attempt to call a nil value"},
  });
}

// A library function called where it is named reads a local named after it:
// the script sees the plain name's behaviour in every way it can look.
TEST(LuauImports, CallsThroughTheirOwnLocalsReadAsThePlainNames) {
  // The rows look for ways a hidden local could show: a script's own `floor` beside math.floor,
  // string.len beside utf8.len (2 + 3 = 5), and functions moved by setfenv after they were made.
  // With `{math = {}}` the field is nil and the call fails; with `{}` the library itself is nil
  // and indexing it fails. select('#') counts 4 because pcall puts true before the three results,
  // nil included. The overflow is provoked twice, as the first must leave the stack usable for the
  // second.
  run_table({
      {"the name is also the script's local", "local floor = 3\nprint(math.floor(1.5), floor)\n", "1\t3\n", nullptr},
      {"the name is also a global the script calls",
       "function floor() return 'g' end\nprint(math.floor(1.5), floor())\n", "1\tg\n", nullptr},
      {"a root name also read as a value", "local t = tostring\nprint(tostring(1), t == tostring)\n", "1\ttrue\n",
       nullptr},
      {"two libraries' functions of one name", "print(string.len('ab') + utf8.len('abc'))\n", "5\n", nullptr},
      {"a returned call errs at its own line",
       "local function g(x)\n  return math.floor(x)\nend\nprint(pcall(g, 'a'))\n",
       "false\tconf:2: invalid argument #1 to 'floor' (number expected, got string)\n", nullptr},
      {"an environment without the function",
       "local function f()\n  return math.floor(1)\nend\nsetfenv(f, {math = {}})\nprint(pcall(f))\n"
       "setfenv(f, {})\nprint(pcall(f))\n",
       "false\tconf:2: attempt to call a nil value\nfalse\tconf:2: attempt to index nil with 'floor'\n", nullptr},
      {"an environment with a stand-in",
       "local function f(x) return tostring(x) end\nsetfenv(f, {tostring = function() return 's' end})\n"
       "print(f(1), tostring(1))\n",
       "s\t1\n", nullptr},
      {"pcall called with a string", "print(pcall 'x')\n", "false\tattempt to call a string value\n", nullptr},
      {"pcall passes every result, and errors reworded",
       "print(select('#', pcall(function() return 1, nil, 3 end)))\n"
       "print(pcall(function() local t = nil; return t.x end))\n",
       "4\nfalse\tconf:2: attempt to index nil with 'x'\n", nullptr},
      {"pcall in an environment of the script's making",
       "local function p(f) return pcall(f) end\nsetfenv(p, {pcall = function() return 'mine' end})\n"
       "local function q(f) return pcall(f) end\nsetfenv(q, {pcall = pcall, error = error})\n"
       "print(p(print), q(function() error('y', 0) end))\n",
       "mine\tfalse\ty\n", nullptr},
      {"a stack overflow under pcall, twice",
       "local function deep(n) return deep(n + 1) + 1 end\nprint(pcall(deep, 1))\nprint(pcall(deep, 1))\n",
       "false\tconf:1: stack overflow\nfalse\tconf:1: stack overflow\n", nullptr},
      {"a traceback names the library function",
       "table.sort({2, 1}, function(a, b)\n  print((debug.traceback():find(\"in function 'sort'\", 1, true)) ~= nil)\n"
       "  return a < b\nend)\n",
       "true\n", nullptr},
  });
}

// The shortcuts the translator takes for `//` between plain operands and
// for loops over `next` answer what the general paths answer.
TEST(LuauShortcuts, FloorDivisionAndLoopsAnswerAsTheHelpers) {
  // Some results traced: `first(2^48 + 5 * 2^24 + 7)` leaves 5 * 2^24 + 7, floored to 5; `g(7, 3)`
  // is (14 - 3) // 2 = 5; -7 // 2 rounds down to -4. The first loop row adds 35 + 35 + 3 + 3 + 3 +
  // 300 = 379. The field loops reach 140 + 1 + 60 + 3 + 11 = 215, and 6 more from one call of
  // `get` make 221. `table.insert(t, two())` passes two values and so inserts 'c' at position 1.
  run_table({
      {"floor division of numbers",
       "local a, b, z = -7, 2, 0\nprint(a // b, 7 // 2, a // 2, 1 // z, -1 // z, (0 // z) ~= (0 // z), a // 0.5)\n",
       "-4\t3\t-4\tinf\t-inf\ttrue\t-14\n", nullptr},
      {"floor division of other values",
       "local s, w = '9', setmetatable({}, {__idiv = function(x, y) return 'w' end})\nlocal k = 2\n"
       "print(s // k, w // k, k // w)\n",
       "4\tw\tw\n", nullptr},
      {"floor division of nil", "local n\nlocal x = n // 2\n", "",
       "conf:2: attempt to perform arithmetic (idiv) on nil and number"},
      {"floor division of arithmetic: numbers, text, metatables, infinities, -0, past 2^53, errors",
       "local OFF, M = 2^48, 2^24\nlocal function first(e) return (e - OFF) // M end\n"
       "local function g(a, b) return (a * 2 + -b) // (b - 1) end\n"
       "local w = setmetatable({}, {__sub = function(a, b) return a end, __idiv = function(a, b) return 'w' end})\n"
       "print(first(2^48 + 5 * 2^24 + 7), first('281474976710656'), first(w), g(7, 3), g(1/0, 2), g(-1/0, 2), "
       "g(0/0, 2))\n"
       "print(1 / ((-0 * 1) // 5), (2^53 + 2) // (1 + 0), -(7) // 2, (7 % 3 ^ 2) // -2)\n"
       "local s = {}\nfor i = 1, 3 do s[#s + 1] = (i - 1) // 2 end\n"
       "for i = 1, 1 do i = '9'; s[#s + 1] = (i + 1) // 3 end\n"
       "print(table.concat(s, ','), (3\n  + 4) // 2)\nprint(pcall(first, nil))\nprint(pcall(g, {}, 1))\n",
       "5\t0\tw\t5\tinf\t-inf\tnan\n-inf\t9007199254740994\t-4\t-4\n0,0,1,3\t3\n"
       "false\tconf:2: attempt to perform arithmetic (sub) on nil and number\n"
       "false\tconf:3: attempt to perform arithmetic (mul) on table and number\n",
       nullptr},
      {"bit32 of fractions, negatives, values past 2^32, 2^53 and 2^63, infinities and NaN",
       "local out = {}\nfor _, a in {0, -0, -1, 1.5, -1.5, 2^32 + 1, -2^32 - 1, 2^52 + 0.5, 2^62, -2^63, 2^64, 1e300, "
       "1/0, 0/0, -4294967295.9} do\n"
       "  out[#out + 1] = `{bit32.band(a)} {bit32.bor(a, 3)} {bit32.bnot(a)} {bit32.btest(a, 0xFFFF)}`\nend\n"
       "print(table.concat(out, ','))\n",
       "0 3 4294967295 false,0 3 4294967295 false,4294967295 4294967295 0 true,1 3 4294967294 true,"
       "4294967295 4294967295 0 true,1 3 4294967294 true,4294967295 4294967295 0 true,0 3 4294967295 false,"
       "0 3 4294967295 false,0 3 4294967295 false,0 3 4294967295 false,0 3 4294967295 false,0 3 4294967295 false,"
       "0 3 4294967295 false,1 3 4294967294 true\n",
       nullptr},
      {"interpolations ending in a value",
       "local x = setmetatable({}, {__tostring = function() return 'T' end})\nlocal n = 5\n"
       "print(`a{n}`, `{n}`, `{x}{n}`, `{n}b`, `{x}`, `{nil}`, `{1/0}`, `{n * 0.5}{''}`)\n"
       "print(pcall(function()\n  local bad = setmetatable({}, {__tostring = function() error('boom') end})\n"
       "  return `v {\n    bad}`\nend))\n",
       "a5\t5\tT5\t5b\tT\tnil\tinf\t2.5\nfalse\tconf:5: boom\n", nullptr},
      {"equal names: numbers, text, tables with and without __eq, vectors",
       "local eq = {__eq = function() return false end}\nlocal a, b = setmetatable({}, eq), {}\n"
       "local n, m, s, u, v = 1, 1, 'x', 'x', vector.create(1, 2, 3)\nlocal z = vector.create(1, 2, 3)\n"
       "print(a == a, a ~= a, b == b, n == m, n ~= m, s == u, v == z, n == s)\n",
       "false\ttrue\ttrue\ttrue\tfalse\ttrue\ttrue\tfalse\n", nullptr},
      {"loops over tables, frozen tables, functions and __iter",
       "local t, s = {10, 20, x = 5}, 0\nfor k, v in t do s += v end\nfor k, v in pairs(t) do s += v end\n"
       "for k, v in table.freeze({1, 2}) do s += v end\nfor i, v in ipairs(t) do s += i end\n"
       "for k in next, t do s += 1 end\n"
       "for v in setmetatable({}, {__iter = function() return function(_, c) c = (c or 0) + 1 "
       "if c <= 3 then return c end end end}) do s += 100 end\nprint(s)\n",
       "379\n", nullptr},
      {"loops over a field, an index or a parenthesised call: tables, frozen, __iter, errors, one read",
       "local o = {list = {10, 20, 30}, map = {a = 1}}\nlocal s = 0\nfor i, v in o.list do s += i * v end\n"
       "for k, v in o['map'] do s += v end\nfor k, v in (o.list) do s += v end\n"
       "local fr = {inner = table.freeze({1, 2})}\nfor k, v in fr.inner do s += v end\n"
       "local it = {obj = setmetatable({}, {__iter = function() return next, {5, 6} end})}\n"
       "for k, v in it.obj do s += v end\nprint(s)\n"
       "print(pcall(function() for k in o.missing do end end))\n"
       "print(pcall(function() for k in o.list[1] do end end))\n"
       "local calls = 0\nlocal src = {get = function() calls += 1 return {1, 2, 3} end}\n"
       "for k, v in (src.get()) do s += v end\nprint(s, calls)\n",
       "215\nfalse\tconf:11: attempt to iterate over a nil value\n"
       "false\tconf:12: attempt to iterate over a number value\n221\t1\n", nullptr},
      {"a loop naming next keeps the script's next",
       "local next = function() return nil end\nlocal n = 0\nfor k in {1, 2} do n += 1 if next() then n = -1 end end\n"
       "for k in {3} do local function next() return k end n += next() end\nprint(n)\n",
       "3\n", nullptr},
      {"break and continue inside, a loop inside a loop",
       "local n = 0\nfor k, v in {1, 2, 3, 4} do if v == 2 then continue end if v == 4 then break end "
       "for _, w in {v, v} do n += w end end\nprint(n)\n",
       "8\n", nullptr},
      {"table.insert of a value: plain, raw past __newindex, frozen, several values, not a table",
       "local t, n = {}, 0\ntable.insert(t, 'a')\ntable.insert(t, nil)\ntable.insert(t, 1, 'b')\n"
       "local m = setmetatable({}, {__newindex = function() n += 1 end})\ntable.insert(m, 'x')\n"
       "local function two() return 1, 'c' end\ntable.insert(t, two())\n"
       "local f = table.freeze({})\nlocal ok, e = pcall(function() table.insert(f, 1) end)\n"
       "local s = 'str'\nlocal ok2, e2 = pcall(function() table.insert(s, 1) end)\n"
       "print(table.concat(t, ','), m[1], n, (e:gsub('^conf:%d+: ', '')), e2)\n",
       "c,b,a\tx\t0\tattempt to modify a readonly table\t"
       "conf:12: invalid argument #1 to 'insert' (table expected, got string)\n",
       nullptr},
      {"table.insert reads its value before the table's length",
       "local t = {1}\nlocal function grow() t[#t + 1] = 'g' return 'v' end\ntable.insert(t, grow())\n"
       "print(table.concat(t, ','))\n",
       "1,g,v\n", nullptr},
      {"interpolation of numbers, strings and the rest",
       "local long = string.rep('x', 300)\nprint(`{1.5}|{'s'}|{nil}|{true}|{#`{long}{long}`}|{1e300}`)\n",
       "1.5|s|nil|true|600|1e+300\n", nullptr},
  });
}

// An append tries the slot after its own last append first: where other
// code moved the table's end, swapped the table, or gave it a metatable,
// the append lands where the length says, and the value is still read after
// the key.
TEST(LuauShortcuts, AppendsLandAtTheTablesEnd) {
  // In the first row each even value is appended and removed again, leaving 1,3,5; a remembered
  // slot would leave a hole. With r = 2 the local holds a table of three, so two appends end at 5.
  // A table whose __len answers 10 gets its value at 11, and `late`, given a __len of 5 after one
  // append, gets the next at 6. In `t[#t + 1] = grow()` the key 2 is fixed first, so 'v'
  // overwrites the 'g' that grow stored there.
  run_table({
      {"the end moved by other code, by nil appends and by a constructor",
       "local t, u = {}, {}\nfor i = 1, 6 do\n  t[#t + 1] = i\n  table.insert(u, i)\n"
       "  if i % 2 == 0 then t[#t] = nil; u[#u] = nil end\nend\n"
       "local c = {7, 8}\nfor i = 1, 2 do c[#c + 1] = i; table.insert(c, -i) end\n"
       "local z = {}\nz[#z + 1] = nil\nz[#z + 1] = 'a'\ntable.insert(z, nil)\ntable.insert(z, 'b')\n"
       "print(table.concat(t, ','), table.concat(u, ','), table.concat(c, ','), table.concat(z, ','))\n",
       "1,3,5\t1,3,5\t7,8,1,-1,2,-2\ta,b\n", nullptr},
      {"another table in the same local, and one statement for two tables",
       "local out = {}\nfor r = 1, 3 do\n  local t = r == 2 and {1, 2, 3} or {}\n  for i = 1, r do t[#t + 1] = 'x' end\n"
       "  out[#out + 1] = #t\nend\nlocal function add(t, v) t[#t + 1] = v end\nlocal a, b = {}, {9}\n"
       "for i = 1, 3 do add(a, i); add(b, i) end\nprint(table.concat(out, ','), table.concat(a, ','), table.concat(b, ','))\n",
       "1,5,3\t1,2,3\t9,1,2,3\n", nullptr},
      {"metatables: __len is asked, __index and __newindex as the plain store",
       "local reads = 0\nlocal m = setmetatable({}, {__index = function() reads += 1 end})\n"
       "for i = 1, 3 do m[#m + 1] = i end\nlocal l = setmetatable({}, {__len = function() return 10 end})\n"
       "l[#l + 1] = 'a'\nlocal seen = {}\nlocal w = setmetatable({}, {__newindex = function(t, k, v) seen[#seen + 1] = k; "
       "rawset(t, k, v) end})\nfor i = 1, 2 do w[#w + 1] = i end\nlocal late = {}\nlate[#late + 1] = 1\n"
       "setmetatable(late, {__len = function() return 5 end})\nlate[#late + 1] = 2\n"
       "print(#m, reads, rawget(l, 11), rawget(l, 1), table.concat(seen, ','), rawget(late, 6))\n",
       "3\t0\ta\tnil\t1,2\t2\n", nullptr},
      {"table.insert into a field or a call's table, read once and in order, past a metatable and into nil",
       "local order, o = {}, {list = {}}\nlocal function tab() order[#order + 1] = 't' return o.list end\n"
       "local function val() order[#order + 1] = 'v' return 'x' end\ntable.insert(tab(), val())\n"
       "table.insert(o.list, 'y')\nlocal m = {log = setmetatable({}, {__len = function() return 4 end})}\n"
       "table.insert(m.log, 'z')\n"
       "print(table.concat(order, ','), table.concat(o.list, ','), rawget(m.log, 1), pcall(function() table.insert(o.none, 1) end))\n",
       "t,v\tx,y\tz\tfalse\tconf:8: invalid argument #1 to 'insert' (table expected, got nil)\n", nullptr},
      {"the key is taken before the value is read",
       "local t = {1}\nlocal function grow() t[#t + 1] = 'g' return 'v' end\nt[#t + 1] = grow()\n"
       "print(table.concat(t, ','))\n",
       "1,v\n", nullptr},
      {"not a table", "local n\nn[#n + 1] = 1\n", "", "conf:2: attempt to get length of a nil value"},
  });
}

// A table a function makes and hands to nobody is appended to and measured
// without asking for a metatable, its length counted as it grows; handed
// to other code, shadowed, or given to a table.insert that is not the
// library's, it answers as any table does (the answers are real Luau's).
TEST(LuauShortcuts, TablesAFunctionKeepsToItselfAnswerAsAnyTable) {
  // In the first row nil appends must not be counted: three turns of two real values make 6. In
  // the second, each turn appends `i` four times before the body sets it to nil, so 3 * 4 plus the
  // 4 of the last loop is 16. In the last row the replaced insert writes 'b' over slot 1 and gives
  // the table a __len of 10, so the append after it must land at 11, and a count kept from before
  // would put it elsewhere.
  run_table({
      {"counted: both appends, nil values, a field, the length and the table returned",
       "local function build(n)\n  local t = {}\n  for i = 1, n do\n    table.insert(t, i)\n"
       "    table.insert(t, nil)\n    t[#t + 1] = i * 10\n    t[#t + 1] = nil\n  end\n  t.name = 'x'\n"
       "  return t, #t\nend\nlocal t, n = build(3)\nprint(table.concat(t, ','), n, #t, t.name)\n",
       "1,10,2,20,3,30\t6\t6\tx\n", nullptr},
      {"counted: a loop's control variable appended, and made nil by the body before a later append",
       "local function f()\n  local t = {}\n  for i = 1, 3 do\n    t[#t + 1] = i\n    table.insert(t, i)\n"
       "    local n = 0\n    while n < 2 do n += 1; t[#t + 1] = i; table.insert(t, i); i = nil end\n  end\n"
       "  for i = 1, 2 do t[#t + 1] = 5; table.insert(t, 6) end\n  return #t, t\nend\n"
       "local n, t = f()\nprint(n, table.concat(t, ','))\n",
       "16\t1,1,1,1,2,2,2,2,3,3,3,3,5,6,5,6\n", nullptr},
      {"a new table in the local, and stores under other keys",
       "local function restart()\n  local t = {}\n"
       "  for r = 1, 3 do t = {} for i = 1, r do t[#t + 1] = r end end\n  local u = {}\n  u[1] = 'a'\n"
       "  u[#u + 1] = 'b'\n  u[#u] = nil\n  u[#u + 1] = 'c'\n  return table.concat(t, ','), #u, u[1], u[2]\n"
       "end\nprint(restart())\n",
       "3,3,3\t2\ta\tc\n", nullptr},
      {"handed to a function, to a closure, through another local",
       "local function handed()\n  local a = {}\n  setmetatable(a, {__len = function() return 5 end})\n"
       "  a[#a + 1] = 'x'\n  local b = {}\n"
       "  local function g() setmetatable(b, {__index = function() error('read') end, __len = function() return 2 end}) end\n"
       "  g()\n  table.insert(b, 'y')\n  local c = {}\n  local d = c\n"
       "  setmetatable(d, {__newindex = function(t, k, v) rawset(t, k, v .. '!') end})\n  c[#c + 1] = 'z'\n"
       "  return rawget(a, 6), #a, rawget(b, 1), #b, c[1]\nend\nprint(handed())\n",
       "x\t5\ty\t2\tz!\n", nullptr},
      {"a local of the same name in a block, a loop and the same block",
       "local function shadowed()\n  local t = {}\n  t[#t + 1] = 1\n  do\n"
       "    local t = setmetatable({}, {__len = function() return 7 end})\n    t[#t + 1] = 2\n"
       "    print(rawget(t, 8), #t)\n  end\n  t[#t + 1] = 3\n"
       "  for _, t in {setmetatable({}, {__len = function() return 1 end})} do t[#t + 1] = 4; print(rawget(t, 2)) end\n"
       "  print(#t, t[1], t[2])\n  local t = {}\n  t[#t + 1] = 5\n  return #t\nend\nprint(shadowed())\n",
       "2\t7\n4\n2\t1\t3\n1\n", nullptr},
      {"a text local's length, and the same local once assigned a table",
       "local function f()\n  local out = {}\n  local s = `a{1}`\n  local n = 0\n  while n < 2 do\n    n += 1\n"
       "    out[#out + 1] = #s\n    s = setmetatable({}, {__len = function() return 9 end})\n  end\n"
       "  local k = 'abc'\n  local g = function() return #k end\n  return out[1], out[2], g(), #`x{k}`\nend\nprint(f())\n",
       "2\t9\t3\t4\n", nullptr},
      {"a table.insert of the script's making, reached through the environment, stops the count",
       "local function build(poke)\n  local t = {}\n  table.insert(t, 'a')\n"
       "  if poke then loadstring(\"table = {insert = function(t, v) setmetatable(t, {__len = function() return 10 end}) "
       "rawset(t, 1, v) end}\")() end\n  table.insert(t, 'b')\n  t[#t + 1] = 'c'\n  return t, #t\nend\n"
       "local t, n = build(false)\nprint(table.concat(t, ','), n)\nlocal t2, n2 = build(true)\n"
       "print(rawget(t2, 1), rawget(t2, 2), rawget(t2, 11), n2)\n",
       "a,b,c\t3\nb\tnil\tc\t10\n", nullptr},
  });
}

// An if-expression reads its condition once and one branch, whatever
// either branch holds, and an error in a branch names that branch's line.
TEST(LuauShortcuts, IfExpressionsReadOneBranch) {
  run_table({
      {"falsy and truthy branches, chains",
       "local reads = 0\nlocal function r(v) reads += 1 return v end\n"
       "local function pick(c, d)\n  local a = if r(c) then nil else {}\n"
       "  local b = if c then false elseif d then 1 else nil\n  local e = if c then r(d) else 's'\n"
       "  local g = if c then 1 elseif d then 2 else 3\n  local h = if c then d elseif d then c else d\n"
       "  return type(a), b, e, g, h\nend\nprint(pick(true, false))\nprint(pick(false, true))\n"
       "print(pick(false, false))\nprint(reads)\n",
       "nil\tfalse\tfalse\t1\tfalse\ntable\t1\ts\t2\tfalse\ntable\tnil\ts\t3\tfalse\n4\n", nullptr},
      {"a branch's error on its own line",
       "local t = nil\nlocal ok, e = pcall(function()\n  return if #'x' == 1\n    then t.x\n    else {}\nend)\nprint(e)\n",
       "conf:4: attempt to index nil with 'x'\n", nullptr},
  });
}

// A loop's control variable is a number on every step unless its body
// assigns it or names it again; `//` of one floors without a type check.
TEST(LuauShortcuts, FloorDivisionOfLoopVariables) {
  // Flooring goes towards minus infinity: -3 // 2 is -2, and -1e-20 // 1 is -1 although the
  // quotient is all but zero. 0 // -2 is negative zero, seen as "-0" and as 1 / that = -inf. 2^53
  // // 3 gives 3002399751580330 exactly. In the third row the control variable becomes a string,
  // changes through a closure or is shadowed; then the ordinary checks must be back, so '7' // 2
  // is 3 and nil raises an error.
  run_table({
      {"signs, infinities and zero divisors",
       "local s = {}\nfor i = -3, 3 do s[#s + 1] = i // 2 end\nfor i = math.huge, math.huge do s[#s + 1] = i // 1; break end\n"
       "for i = 1, 2 do for j = 0, 1 do s[#s + 1] = i // j end end\nprint(table.concat(s, ','))\n",
       "-2,-1,-1,0,0,1,1,inf,inf,1,inf,2\n", nullptr},
      {"loops from literals: fractions, a quotient just below zero, negative zero, past 2^53",
       "local r = {}\nfor i = 0.5, 3.5 do r[#r + 1] = i // 1 end\nfor i = -1e-20, 0 do r[#r + 1] = i // 1 end\n"
       "for i = 1, 3 do r[#r + 1] = i // 0.5 end\nfor i = -5, 5, 5 do r[#r + 1] = i // -2 end\n"
       "for i = 0, 0 do r[#r + 1] = 1 / (i // -3) end\n"
       "for i = 9007199254740992, 9007199254740992, 2 do r[#r + 1] = i // 3 end\n"
       "for i = -7, -1, 3 do r[#r + 1] = i // 7 end\nprint(table.concat(r, ','))\n",
       "0,1,2,3,-1,2,4,6,2,-0,-3,-inf,3002399751580330,-1,-1,-1\n", nullptr},
      {"assigned in the body, in a closure, or shadowed",
       "local s = {}\nfor i = 1, 1 do i = '7'; s[#s + 1] = i // 2 end\n"
       "for i = 1, 1 do local f = function() i = 9 end; f(); s[#s + 1] = i // 2 end\n"
       "for i = 1, 1 do local i = '5'; s[#s + 1] = i // 2 end\n"
       "for i = 1, 1 do for i, v in {'3'} do s[#s + 1] = v // i end; s[#s + 1] = i // 1 end\n"
       "print(table.concat(s, ','))\nfor i = 1, 1 do i = nil; print(pcall(function() return i // 2 end)) end\n",
       "3,4,2,3,1\nfalse\tconf:7: attempt to perform arithmetic (idiv) on nil and number\n", nullptr},
  });
}

// A local that holds one number for its whole life is read as that number;
// one that anything may change keeps its name.
TEST(LuauShortcuts, LocalsHoldingOneNumberAnswerAsTheirNames) {
  // The first row works out as MASK = 2^24, GEN = 65536 + 3, REST = 256 + 15 = 271 and NEG = -85 %
  // 7 = 6; `id` splits its argument into 9 and 2^24 + 5. In the second row `B` stays 2 after `A`
  // becomes 5, because it took its value when it was declared, while `C` is computed on each turn
  // and goes from 11 to 15. A script's own `bit32` must be called, not worked out in advance,
  // hence the 7 and the 8.
  run_table({
      {"literals, arithmetic, other such locals and bit32's shifts and masks",
       "local MASK = bit32.lshift(1, 24)\nlocal GEN = bit32.bor(bit32.lshift(1, 16), 3)\nlocal OFFSET = 2^48\n"
       "local HI = 256\nlocal REST = HI + 15\nlocal NEG = -(HI // 3) % 7\nlocal THIRD = 1 / 3\n"
       "local function id(e) return e % MASK, e // MASK end\nlocal t = {[REST] = 'rest'}\n"
       "print(MASK, GEN, OFFSET, REST, NEG, THIRD, id(OFFSET + 5 * MASK + 9))\n"
       "print(t[REST], `{REST}:{MASK // 2}`, REST == 271, -REST, 2 ^ -HI > 0, MASK .. '')\n",
       "16777216\t65539\t281474976710656\t271\t6\t0.3333333333333333\t9\t16777221\n"
       "rest\t271:8388608\ttrue\t-271\ttrue\t16777216\n",
       nullptr},
      {"assigned later in a loop, by a closure, compound, as a function, redeclared, shadowed, swapped",
       "local A = 1\nlocal B = A + 1\nlocal n = 0\nwhile n < 2 do\n  n += 1\n  local C = A + 10\n  print(A, B, C)\n"
       "  A = 5\nend\nlocal D = 3\nlocal function bump() D += 1 end\nbump()\nlocal E = 4\nfunction E() end\n"
       "local F = 6\nlocal F = F + 1\ndo local F = 'inner' print(F) end\nlocal G = 8\nfor i = 1, 2 do G = G * 2 end\n"
       "local H = 9\nH, n = n, H\nprint(D, type(E), F, G, H, n)\n",
       "1\t2\t11\n5\t2\t15\ninner\n4\tfunction\t7\t32\t2\t9\n", nullptr},
      {"a script's own bit32, local or global",
       "do local bit32 = {lshift = function() return 7 end}\nlocal M = bit32.lshift(1, 2)\nprint(M) end\n"
       "bit32 = {bor = function() return 8 end}\nlocal N = bit32.bor(1, 2)\nprint(N)\n",
       "7\n8\n", nullptr},
      {"indexed or concatenated, the error names its line",
       "local K = 5\nlocal L = 7\nprint(select(2, pcall(function() local v = L .. {} end)))\nlocal v = K.x\n",
       "conf:3: attempt to concatenate number with table\n", "conf:4: attempt to index number with 'x'"},
  });
}

// debug.traceback takes Luau's arguments: a nil message gives the stack text
// alone, a message of another type is refused rather than handed back.
TEST(LuauDebug, TracebackTakesLuausArguments) {
  run_table({
      {"a nil message and a level",
       "local function f() return debug.traceback(nil, 1) end\nlocal s = f()\n"
       "print(type(s), s:find('conf:1:', 1, true) ~= nil, s:find('^stack traceback:') ~= nil)\n",
       "string\ttrue\ttrue\n", nullptr},
      {"a message goes first, numbers as text",
       "print(debug.traceback('boom'):find('^boom\\n') ~= nil, debug.traceback(5, 1):sub(1, 2) == '5\\n')\n",
       "true\ttrue\n", nullptr},
      {"no argument, and another thread's stack",
       "local co = coroutine.create(function() coroutine.yield() end)\ncoroutine.resume(co)\n"
       "print(type(debug.traceback()), type(debug.traceback(co)), type(debug.traceback(co, nil, 0)))\n",
       "string\tstring\tstring\n", nullptr},
      {"a table message", "print(pcall(debug.traceback, {}))\n",
       "false\tinvalid argument #1 to 'traceback' (string expected, got table)\n", nullptr},
      {"a negative level", "print(pcall(debug.traceback, 'm', -1))\n",
       "false\tinvalid argument #2 to 'traceback' (level can't be negative)\n", nullptr},
  });
}

// A script's function is named by its declaration, as Luau names it, not by
// the name a caller reached it through; a coroutine's traceback names the
// function it stopped in. Two functions spanning the same lines cannot be
// told apart, and neither is named.
TEST(LuauDebug, FunctionsAreNamedByTheirDeclaration) {
  // The first row asks twelve functions for their names. The unnamed ones give an empty text:
  // `anon`, the function `two()` returns, and `one`, whose only line also holds the function it
  // returns, so that both span the same lines. `two` spreads over three lines and can be told
  // apart. In the second row the call goes through `alias`, yet the answer is 'caller', the
  // declared name.
  run_table({
      {"by function",
       "function g1() end\nlocal function l1() end\nlocal t = {k = function() end}\n"
       "function t.f1() end\nfunction t:m1() end\nlocal anon = function() end\n"
       "local function two()\n  return function() end\nend\n"
       "local function one() return function() end end\n"
       "local names = {}\n"
       "for _, f in {g1, l1, t.k, t.f1, t.m1, anon, two, two(), one, print, string.rep, pcall} do\n"
       "  table.insert(names, debug.info(f, 'n'))\nend\n"
       "print(table.concat(names, ','))\n",
       "g1,l1,k,f1,m1,,two,,,print,rep,pcall\n", nullptr},
      {"by level, and a coroutine's stack",
       "local function caller(...) return debug.info(...) end\nlocal alias = caller\n"
       "print(alias(1, 'n'), caller(2, 'n') == '')\n"
       "function waiter() coroutine.yield() end\nlocal co = coroutine.create(waiter)\ncoroutine.resume(co)\n"
       "print(debug.info(co, 1, 'n'), (debug.traceback(co):find(\"in function 'waiter'\", 1, true)) ~= nil)\n",
       "caller\ttrue\nwaiter\ttrue\n", nullptr},
      {"a level is checked before the options, and an option given twice is refused",
       "print(pcall(debug.info, -1))\nprint(pcall(debug.info, 1, 'nn'))\n",
       "false\tinvalid argument #1 to 'info' (level can't be negative)\n"
       "false\tinvalid argument #2 to 'info' (duplicate option)\n", nullptr},
  });
}

// A coroutine that died of an error the virtual machine raised in its code
// still answers the line it stood on.
TEST(LuauDebug, ACoroutineDeadByAnErrorKeepsItsLine) {
  run_table({
      {"a NaN key",
       "local function halp(key, value)\n  local t = {}\n  t[key] = value\n  return t\nend\n"
       "local co = coroutine.create(halp)\nprint(coroutine.resume(co, 0 / 0, 42))\n"
       "print(debug.info(co, 0, 'l'), debug.info(co, 0, 'f') == halp, debug.info(co, 0, 'n'))\n",
       "false\tconf:3: table index is NaN\n3\ttrue\thalp\n", nullptr},
  });
}

// The cache is one more local of the chunk and one more upvalue of each
// function reading it: at the virtual machine's limits the chunk runs
// without it.
TEST(LuauImports, ChunksAtTheLimitsStillRun) {
  // Builds chunks too long to write out, each sitting at a limit the virtual machine sets on a
  // function: 200 locals or 60 upvalues. What is checked is that they load and give the right
  // answer, since one hidden local or upvalue too many would keep the chunk from loading at all.
  std::string locals, upvalues, sum;
  for (int i = 0; i < 199; ++i) locals += "local v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  // Sixty locals of the chunk, each set to 1, and an expression that adds them up. A function that
  // evaluates it captures each of them, so its upvalues are used up before it reads a library
  // function.
  for (int i = 0; i < 60; ++i) {
    upvalues += "local u" + std::to_string(i) + " = 1\n";
    sum += (i ? " + u" : "u") + std::to_string(i);
  }
  // 199 locals are declared and the script then calls tostring on the last, so the output 198
  // shows both that the call works and that the locals kept their values.
  const std::string many_locals = locals + "print(tostring(v198))\n";
  // math.floor(0.5) adds 0, so the expected 60 is the sum of the captured ones; the call is there
  // to make the full function read a library name as well.
  const std::string many_upvalues = upvalues + "local function f() return " + sum + " + math.floor(0.5) end\nprint(f())\n";
  // appends take a local of their function for their hint
  std::string body;
  // Two fewer than the limit, which leaves room for the table and, in the chunk itself, for the
  // function `f` as the 200th local. The same text is used inside `f`, so appends are tried at the
  // edge both at the top level and in a function.
  for (int i = 0; i < 198; ++i) body += "local w" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  const std::string appends = body + "local t = {}\nt[#t + 1] = 5\ntable.insert(t, 6)\nlocal function f()\n" + body +
                              "local u = {}\nu[#u + 1] = 1\ntable.insert(u, 2)\nreturn #u\nend\nprint(#t, f())\n";
  // 52 upvalues and the imports as locals are too many: the imports stay in
  // their table, and table.insert reads it once, before its arguments
  std::string captured, total;
  // The values differ this time: 0 + 1 + ... + 51 = 1326, so a captured local that was mixed up
  // with a neighbour or lost would change the sum.
  for (int i = 0; i < 52; ++i) {
    captured += "local c" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    total += (i ? " + c" : "c") + std::to_string(i);
  }
  // `t` receives 1326, then 2 from math.floor(2.5), then a nil that adds nothing, then 'x', which
  // gives "1326,2,x". `order` must hold a single 'v': val ran once, and the insert into `m` stored
  // past __newindex, which would have added an 'n'.
  const std::string inserts =
      captured + "local function many()\n  local t, order = {}, {}\n  table.insert(t, " + total +
      ")\n  table.insert(t, math.floor(2.5))\n  local function val() order[#order + 1] = 'v' return 'x' end\n"
      "  table.insert(t, nil)\n  table.insert(t, val())\n"
      "  local m = setmetatable({}, {__newindex = function() order[#order + 1] = 'n' end})\n  table.insert(m, 'raw')\n"
      "  local r = {}\n  for i = 1, 3 do table.insert(r, i) end\n"
      "  return table.concat(t, ','), table.concat(order, ','), rawget(m, 1), #r, tostring(string.len('abc'))\nend\n"
      "print(many())\n";
  // The rows are given pointers into the strings built above, so those have to stay alive and
  // unchanged until run_table returns.
  run_table({
      {"table.insert with the imports in their table", inserts.c_str(), "1326,2,x\tv\traw\t3\t3\n", nullptr},
      {"199 top-level locals", many_locals.c_str(), "198\n", nullptr},
      {"appends among 199 locals", appends.c_str(), "2\t2\n", nullptr},
      {"a function with 60 upvalues", many_upvalues.c_str(), "60\n", nullptr},
  });
}

// The environment is changed here by code in other chunks. Nothing in the main chunk's own text
// says that `math` may change, so this cannot be found out by reading the chunk that is affected.
TEST(LuauImports, AnotherChunkReachingTheEnvironmentIsSeen) {
  lua_State* L = vx_luau::open_state();
  // Two modules are served. The one for 'poke' returns a function that uses level 2 of getfenv,
  // its caller's environment, so calling it from the main chunk replaces `math` there. The other
  // returns a function that gives a function passed to it a new environment.
  vx_luau::set_require_resolver(L, [](std::string_view name) -> vexmora_core::Result<vx_luau::ModuleSource> {
    if (name == "poke")
      return vx_luau::ModuleSource{"return function() getfenv(2).math = {floor = function() return 'stub' end} end",
                                   "poke"};
    return vx_luau::ModuleSource{"return function(f, t) setfenv(f, t) end", "move"};
  });
  vx_luau::seal_shared_tables(L);
  std::string printed;
  capture_prints(L, printed);
  // `g` is run once before anything changes, so its import has been read by then. After `move` the
  // same function must answer from its new environment, and after `poke` a direct call in the
  // chunk must find the replacement.
  ASSERT_TRUE(vx_luau::load(L,
                            "local poke, move = require('poke'), require('move')\n"
                            "local function g() return math.floor(1.5) end\n"
                            "local before = g()\n"
                            "move(g, {math = {floor = function() return 'moved' end}})\n"
                            "local moved = g()\n"
                            "poke()\n"
                            "print(before, moved, math.floor(1.5))\n",
                            "main"));
  // The chunk gets an environment of its own, so the `math` that poke assigns becomes a field of
  // that table and the libraries shared with other scripts are left alone.
  vx_luau::new_environment(L);
  vx_luau::set_environment(L, -2);
  auto st = vx_luau::pcall(L, 0, 0);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(printed, "1\tmoved\tstub\n");
  vx_luau::close_state(L);
}

// A function the script hands out keeps reading its imports after the run
// has ended and the collector has run: a later reach of the environment, by
// another chunk in it, is still seen by it.
TEST(LuauImports, AReachAfterTheRunIsSeenByFunctionsThatOutliveIt) {
  // Here the chunk that reads the import has already finished when a second chunk, run in the same
  // environment, replaces the library. The function returned by the first must notice.
  lua_State* L = vx_luau::open_state();
  vx_luau::seal_shared_tables(L);
  ASSERT_TRUE(vx_luau::load(L, "return function() return math.floor(1.5) end\n", "keep"));
  vx_luau::new_environment(L);
  // The copy goes into the registry so that the second chunk can be given the same environment
  // later; the original on the stack is used up by set_environment.
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, "test_env");
  vx_luau::set_environment(L, -2);
  auto st = vx_luau::pcall(L, 0, 1);
  ASSERT_TRUE(st) << st.error().message;
  // The registry is now what keeps the returned function alive, and the stack is empty again for
  // the loads that follow.
  lua_setfield(L, LUA_REGISTRYINDEX, "test_kept");
  lua_gc(L, LUA_GCCOLLECT, 0);
  // A second full cycle frees what could only be reached from objects finalized in the first, so
  // whatever the kept function still relies on has to be held by the function itself.
  lua_gc(L, LUA_GCCOLLECT, 0);
  ASSERT_TRUE(vx_luau::load(L,
                            "local kept = ...\nlocal before = kept()\n"
                            "getfenv().math = {floor = function() return 'stub' end}\nreturn before, kept()\n",
                            "poke"));
  // The chunk is below the environment at this point, hence the -2 in the next call. The kept
  // function is pushed only afterwards, since arguments have to lie directly above the function
  // that is called.
  lua_getfield(L, LUA_REGISTRYINDEX, "test_env");
  vx_luau::set_environment(L, -2);
  lua_getfield(L, LUA_REGISTRYINDEX, "test_kept");
  st = vx_luau::pcall(L, 1, 2);
  ASSERT_TRUE(st) << st.error().message;
  // Results are in order, so -2 is the answer from before the change. It must be 1, or the later
  // 'stub' would prove nothing about the change being noticed.
  EXPECT_EQ(lua_tonumber(L, -2), 1);
  // An import that was not refreshed would give the number 1, and lua_tostring would turn that
  // into text without complaint; checking the type first makes the failure plain.
  ASSERT_EQ(lua_type(L, -1), LUA_TSTRING);
  EXPECT_STREQ(lua_tostring(L, -1), "stub");
  vx_luau::close_state(L);
}

TEST(LuauHost, VectorMetatableTakesHostMethods) {
  // The host adds methods behind the shared vector metatable's __index;
  // scripts only see a read-only view of that metatable.
  lua_State* L = vx_luau::open_state();
  // This pushes the metatable itself, which the host can still write to, whereas getmetatable in a
  // script gives the read-only view that the second chunk examines.
  vx_luau::push_vector_metatable(L);
  // The new __index looks in `methods` first and falls back to the function that was there before.
  // Dropping that fallback would lose `v.x`, `v.y` and `v.z`, which `length` itself reads.
  ASSERT_TRUE(vx_luau::load(L,
                            "local mt = ...\nlocal old = mt.__index\n"
                            "local methods = {length = function(v) return math.sqrt(v.x * v.x + v.y * v.y + v.z * v.z) end}\n"
                            "mt.__index = function(v, k) local m = methods[k] if m then return m end return old(v, k) end\n"
                            "mt.__tostring = function(v) return `vec3({v.x}, {v.y}, {v.z})` end\n",
                            "install"));
  // The stack holds the metatable with the chunk on top, so -2 copies the metatable above the
  // chunk as its argument. The original stays beneath and is popped after the call.
  lua_pushvalue(L, -2);
  ASSERT_TRUE(vx_luau::pcall(L, 1, 0));
  lua_pop(L, 1);
  std::string printed;
  capture_prints(L, printed);
  ASSERT_TRUE(vx_luau::load(L,
                            "local v = vector.create(3, 4, 0)\nprint(v:length(), v, v.x, pcall(function() v.x = 1 end))\n"
                            "local mt = getmetatable(v)\n"
                            "print(table.isfrozen(mt), mt.__tostring ~= nil, pcall(function() mt.__add = print end))\n",
                            "use"));
  ASSERT_TRUE(vx_luau::pcall(L, 0, 0));
  // The length of (3, 4, 0) is 5, and `v.x` still answers through the old __index. The host's
  // __tostring is visible through the view, yet a script's write to a vector and to the metatable
  // are both refused, each with the line it stands on.
  EXPECT_EQ(printed,
            "5\tvec3(3, 4, 0)\t3\tfalse\tuse:2: attempt to index vector with 'x'\n"
            "true\ttrue\tfalse\tuse:4: attempt to modify a readonly table\n");
  vx_luau::close_state(L);
}

TEST(LuauBudget, OneHugeAllocationIsRefusedAtOnce) {
  // 64 MB is more than the cap by itself, so this is refused as a single allocation. The message
  // differs from the one for a text that merely would not fit beside what is held: it names no
  // script line and speaks of "one allocation".
  std::string err = run_budgeted("local s = string.rep('x', 64 * 1024 * 1024)", 5000, 16 * 1024 * 1024);
  EXPECT_EQ(err,
            "not enough memory \u2014 one allocation of 64 MB is more than the 16 MB the scripts may hold between "
            "them");
}

// %d takes a float that is a whole number, such as 3.0, and refuses 3.5 rather than cutting it
// off. -0.0 loses its sign as an integer, and the string '12' is converted. The formatted text
// contains a zero byte, which gsub turns into a visible '0' and counts, hence the 1 in the output.
// A format asking for more values than were passed reports the missing one by position.
TEST(LuauLibraries, FormatChecksIntegerConversions) {
  run_table({
      {"%d with a fraction", "print(string.format('%d', 3.5))\n", "",
       "conf:1: invalid argument #2 to 'format' (number has no integer representation)"},
      {"%d with a whole float and %x", "print(string.format('%d %x %5.1f %s', 3.0, 255, 2, nil))\n", "3 ff   2.0 nil\n", nullptr},
      {"plain %d, %i, %s and %% of numbers, strings and past 2^53, and a long result",
       "local s = string.format('%d|%i|%s|%s|%s|%%|%d|%d', -7, -0.0, 'a\\0b', 1e300, 0.1, 2^53, -2^63)\n"
       "print(s:gsub('%z', '0'))\nprint(#string.format('%s%s', string.rep('x', 200), string.rep('y', 100)))\n"
       "print(string.format('%d', '12'), pcall(string.format, '%d %s', 1))\n",
       "-7|0|a0b|1e+300|0.1|%|9007199254740992|-9223372036854775808\t1\n300\n"
       "12\tfalse\tmissing argument #3\n",
       nullptr},
  });
}

// Flags and widths of %d, %i and %s are written in one pass: the same text
// and errors as the general path gives them.
TEST(LuauLibraries, FormatFlagsAndWidthsReadAsTheGeneralPath) {
  // The sign counts towards the width, so -7 in %04d is "-007", and '-' wins over '0', so %0-5d
  // pads 12 on the right with blanks. A width never cuts a longer value: "hello" in %1s and 2^40
  // in %10d come out whole. Zero padding does not apply to %s, which gives "    a" for %05s. The
  // last line collects the four refusals.
  run_table({
      {"flags, widths, negative zero, numbers as %s, and what goes the general way",
       R"(local f = string.format
print(f("%04d|%4d|%-4d|%+d|% d|%+05d|%-+6d|%0-5d|%02i", -7, 42, -42, 7, 7, -3, 3, 12, 5))
print(f("%04d|%+d|%10d|%1d|%3d%%", -0.0, -0.0, 2^40, -12345, 9))
print(f("%5s|%-5s|%1s|%12s|%s_%04d", "abc", 5, "hello", -0.5, "alpha", 7))
print(f("%05s|%+s|%5.2d|%-5x|%5d|%-10s|", "a", "b", 3, 255, "12", "x"))
local function e(...) return select(2, pcall(f, ...)) end
print(e("%5d", 1.5), e("%------d", 1), e("%123d", 1), e("%5d"))
)",
       R"(-007|  42|-42 |+7| 7|-0003|+3    |12   |05
0000|+0|1099511627776|-12345|  9%
  abc|5    |hello|        -0.5|alpha_0007
    a|b|   03|ff   |   12|x         |
invalid argument #2 to 'format' (number has no integer representation)	invalid format (repeated flags)	invalid format (width or precision too long)	missing argument #2 to 'format' (number expected)
)",
       nullptr},
  });
}

}  // namespace

namespace {

TEST(LuauBudget, TwoStatesKeepSeparateBudgets) {
  lua_State* a = vx_luau::open_state();
  lua_State* b = vx_luau::open_state();
  // Both budgets are 50 ms, given in nanoseconds, and each belongs to one state.
  auto ba = install_budget(a, 50'000'000);
  auto bb = install_budget(b, 50'000'000);
  // a overruns; b's deadline is never armed, so b runs as long as it needs.
  ASSERT_TRUE(vx_luau::load(a, "while true do end", "a"));
  auto st = pcall_budgeted(a, *ba, 0, 0);
  ASSERT_FALSE(st);
  // rfind with a start of 0 can match at the beginning only, so a result of 0 means that the
  // message starts with this text.
  EXPECT_EQ(st.error().message.rfind("a:1: ran for more than 50 ms", 0), 0u) << st.error().message;
  ASSERT_TRUE(vx_luau::load(b, "local n = 0 for i = 1, 3000000 do n += i end return n", "b"));
  // This is the plain pcall and not pcall_budgeted, which is what leaves b's deadline unarmed. It
  // runs after a has been stopped, so a deadline shared between the two would end this loop as
  // well.
  ASSERT_TRUE(vx_luau::pcall(b, 0, 1));
  // 3,000,000 * 3,000,001 / 2 = 4,500,001,500,000, small enough for a double to hold exactly, so
  // the loop must have run through to its last turn.
  EXPECT_EQ(lua_tonumber(b, -1), 4500001500000.0);
  vx_luau::close_state(a);
  vx_luau::close_state(b);
}

}  // namespace
