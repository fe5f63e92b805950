/*
 * Checks the text that numbers and Lua values become when printed. The number cases call
 * `plain_decimal` and `print_number` directly, while the others run a script and compare what its
 * `print` wrote. Most of the scripts go through `printed`, which needs only the source; the
 * userdata test sets up its own host because its values must be made in C and stored as globals
 * before the script runs.
 */
#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "script_support.hpp"
#include "vexmora_script/number_text.hpp"

using vexmora_script_test::printed;

// The two functions differ on negative zero and on very small values: `print_number` gives "0" for
// -0.0 and for 1e-20, where `plain_decimal` keeps the sign and all the digits. 1e-7 is still
// written out by both. Neither uses an exponent, and 0.1f shows the digits it gains when widened
// to double.
TEST(NumberText, PlainDecimalAndPrintRule) {
  struct Case {
    double v;
    const char* plain;
    const char* print;
  };
  const Case cases[] = {
      {3.0, "3", "3"},
      {-0.0, "-0", "0"},
      {0.1, "0.1", "0.1"},
      {1e-20, "0.00000000000000000001", "0"},
      {1e-7, "0.0000001", "0.0000001"},
      {1e21, "1000000000000000000000", "1000000000000000000000"},
      {1e300, ("1" + std::string(300, '0')).c_str(), nullptr},
      {1099511627776.0, "1099511627776", "1099511627776"},
      {-2147483648.0, "-2147483648", "-2147483648"},
      {2147483648.5, "2147483648.5", "2147483648.5"},
      {-12.25, "-12.25", "-12.25"},
      {static_cast<double>(0.1f), "0.10000000149011612", "0.10000000149011612"},
      {1.0 / 0.0, "inf", "inf"},
      {-1.0 / 0.0, "-inf", "-inf"},
      {0.0 / 0.0, "NaN", "NaN"},
  };
  for (const auto& c : cases) {
    if (c.v == 1e300) {
      EXPECT_EQ(vexmora_script::plain_decimal(c.v), "1" + std::string(300, '0'));
      continue;
    }
    EXPECT_EQ(vexmora_script::plain_decimal(c.v), c.plain) << c.plain;
    EXPECT_EQ(vexmora_script::print_number(c.v), c.print) << c.plain;
  }
}

TEST(Print, ValuesAsText) {
  struct Case {
    const char* script;
    std::string want;
  };
  // Strings are bare at the top level and quoted inside tables. Records sort keys by their written
  // form, so `["1a"]` comes before `_a1` because "[" sorts before "_". A hole, as in `{1, nil,
  // 3}`, turns a list into a record. The fifth nested table is cut to an ellipsis even when empty.
  // A table counts as a node only if `__id` fits an unsigned 32-bit integer: '12' and 3.7 do, -1
  // and 4294967296 print as plain records. Errors raised by `__index` are swallowed, and a plain
  // table's `__tostring` is not used.
  const Case cases[] = {
      {"print()", ""},
      {"print(nil)", "nil"},
      {"print('a', 1, true)", "a\t1\ttrue"},
      {"print('x', 'line1\\nline2')", "x\nline1\nline2"},
      {"print(3, 3.0, -0, 0.1, 1e-20, 2^40, 1/0, 0/0)", "3\t3\t0\t0.1\t0\t1099511627776\tinf\tNaN"},
      {"print({1, 2, 3}, 2^40, 0/0)", "{1, 2, 3}\t1099511627776\tNaN"},
      {"print({})", "{}"},
      {"print({'a'})", "{\"a\"}"},
      {"print('\\255ok')", "\xEF\xBF\xBDok"},
      {"print({x = 1, y = 2})", "{\n  x = 1,\n  y = 2,\n}"},
      {"print({['end-time'] = 1, [2.5] = 2, [true] = 3, [''] = 4})",
       "{\n  [\"\"] = 4,\n  [\"end-time\"] = 1,\n  [2.5] = 2,\n  [true] = 3,\n}"},
      {"print({['été'] = 1, _a1 = 2, ['1a'] = 3})", "{\n  [\"1a\"] = 3,\n  _a1 = 2,\n  été = 1,\n}"},
      {"local t = {} t.self = t print(t)", "{\n  self = <cycle>,\n}"},
      {"print({{{{{}}}}})", "{{{{{\u2026}}}}}"},
      {"print({{{{{1}}}}})", "{{{{{\u2026}}}}}"},
      {"print(print, coroutine.create(function() end))", "<function>\t<thread>"},
      {"print(vector.create(0.1, 1, -2))", "vec3(0.10000000149011612, 1, -2)"},
      {"print(buffer.create(4))", "<value>"},
      {"print({a = {1, 'b'}})", "{\n  a = {1, \"b\"},\n}"},
      {"print({k = {x = 1}})", "{\n  k = {\n    x = 1,\n  },\n}"},
      {"print({1, nil, 3})", "{\n  [1] = 1,\n  [3] = 3,\n}"},
      // Node-like tables.
      {"print({__id = 7})", "node #7 (not in the scene)"},
      {"print({__id = '12', name = 'Door'})", "node \"Door\" (#12)"},
      {"print({__id = 3.7, __comp = 'Light'})", "component \"Light\" (node #3)"},
      {"print({__id = 3, __script = 'enemy'})", "script \"enemy\" (node #3)"},
      {"print({__id = 4, name = 'A', pos = vector.create(1, 2, 3)})", "node \"A\" (#4) at 1, 2, 3"},
      {"print(setmetatable({__id = 5}, {__index = function(_, k) if k == 'name' then return 'M' end error('no') end}))",
       "node \"M\" (#5)"},
      {"print(setmetatable({__id = 5}, {__index = function() error('gone') end}))", "node #5 (not in the scene)"},
      {"print({__id = -1})", "{\n  __id = -1,\n}"},
      {"print({__id = 4294967296})", "{\n  __id = 4294967296,\n}"},
      {"print(setmetatable({}, {__tostring = function() return 'T' end}))", "{}"},
      {"print(table.freeze({1, 2}))", "{1, 2}"},
  };
  for (const auto& c : cases) EXPECT_EQ(printed(c.script), c.want) << c.script;
}

TEST(Print, ListsAndRecordsBreakAtTheirLimits) {
  // Ten 10-character strings are 120 bytes with quotes and separators: one
  // element per line.
  std::string ten = printed("local t = {} for i = 1, 10 do t[i] = string.rep('s', 10) end print(t)");
  std::string want = "{";
  for (int i = 0; i < 10; ++i) want += "\n  \"ssssssssss\",";
  EXPECT_EQ(ten, want + "\n}");

  // 41 elements: record form with the first 40 keys sorted as text, byte by
  // byte ("]" sorts after the digits).
  std::string many = printed("local t = {} for i = 1, 41 do t[i] = i end print(t)");
  // The first 27 bytes cover the opening brace and two entries. "[9]" sorts last of the 41 keys,
  // so it is the one counted in "+1 more".
  EXPECT_EQ(many.substr(0, 27), "{\n  [10] = 10,\n  [11] = 11,");
  EXPECT_NE(many.find("\n  [19] = 19,\n  [1] = 1,\n  [20] = 20,"), std::string::npos) << many;
  EXPECT_NE(many.find("\n  \u2026 (+1 more)\n}"), std::string::npos) << many;

  // Four tables deep is still within the nesting limit, so the innermost empty table prints as
  // `{}` and not as an ellipsis.
  std::string nested = printed("print({1, {2, {3, {}}}}, 'x')");
  EXPECT_EQ(nested, "{1, {2, {3, {}}}}\tx");
}

namespace {

// Leaves the new userdata on top of the stack for the caller to store. Each call makes its own
// metatable, so the `__tostring` of one value doesn't affect another.
void push_userdata_with_text(lua_State* L, lua_CFunction to_string) {
  lua_newuserdata(L, 1);
  lua_newtable(L);
  lua_pushcfunction(L, to_string);
  lua_setfield(L, -2, "__tostring");
  lua_setmetatable(L, -2);
}

}  // namespace

// A `__tostring` that raises must not fail the whole `print`: the value falls back to "<userdata>"
// and the rest of the line is kept. Inside a table the userdata's text is used without quotes,
// unlike a string.
TEST(Print, UserdataTextAndItsErrors) {
  auto host = vexmora_script::install_global_api();
  lua_State* L = host.state();
  push_userdata_with_text(L, [](lua_State* S) -> int {
    lua_pushstring(S, "<ud ok>");
    return 1;
  });
  lua_setglobal(L, "good");
  push_userdata_with_text(L, [](lua_State* S) -> int { return luaL_error(S, "no text"); });
  lua_setglobal(L, "bad");
  ASSERT_TRUE(vexmora_script_test::run(host, "print(good, bad, {good})"));
  EXPECT_EQ(vexmora_script_test::drain_texts(host), std::vector<std::string>{"<ud ok>\t<userdata>\t{<ud ok>}"});
}
