// Script values to replicated-value trees and back, with the nesting limits
// and refusals every caller shares.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "online_eval.hpp"
#include "script_support.hpp"
#include "vexmora_script/math_api.hpp"
#include "vexmora_script/repl_value.hpp"

namespace repl_value_test {

using vexmora_core::save::SaveValue;

// Runs `code`, converts what it returns at `limit`: the tree, or "error: ".
std::string convert(vexmora_script::ScriptHost& host, const std::string& code, std::uint32_t limit) {
  // The stack height is noted first so that a failed script and a finished conversion both leave
  // the host's stack as they found it.
  lua_State* L = host.state();
  int top = lua_gettop(L);
  // A failed load and a failed run both leave one message on top of the stack. The "lua error: "
  // prefix keeps a broken test script apart from a refusal by the converter, which reads "error:
  // ".
  if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    std::string e = lua_tostring(L, -1);
    lua_settop(L, top);
    return "lua error: " + e;
  }
  // The returned value counts as level 0. The stack is reset before the result is read, so the
  // tree must own its contents.
  auto v = vexmora_script::lua_to_repl_value(L, -1, 0, limit);
  lua_settop(L, top);
  if (!v) return "error: " + v.error().message;
  return vexmora_core::save::save_value_text(*v);
}

TEST(ReplValue, LimitsAndRefusals) {
  auto host = vexmora_script::install_global_api();
  (void)vexmora_script::install_vec3_methods(host, false);
  struct Case {
    const char* code;
    // Deepest level a value may sit at, keys included. With 4, the 5 in `{{{{5}}}}` is at level 4
    // and passes; in `{{{{{5}}}}}` it is at level 5 and is refused. Five nested tables still pass
    // when the innermost is empty.
    std::uint32_t limit;
    // The whole text is compared because the wording depends on the limit: the same self-holding
    // table gives one message at 4 and another at 16.
    const char* want;
  } cases[] = {
      {"return {{{{5}}}}", 4,
       "Table([(Num(1.0), Table([(Num(1.0), Table([(Num(1.0), Table([(Num(1.0), Num(5.0))]))]))]))])"},
      {"return {{{{{5}}}}}", 4, "error: replicated value nests deeper than 4 levels"},
      {"return {{{{{{}}}}}}", 4, "error: replicated value nests deeper than 4 levels"},
      {"return {{{{{}}}}}", 4,
       "Table([(Num(1.0), Table([(Num(1.0), Table([(Num(1.0), Table([(Num(1.0), Table([]))]))]))]))])"},
      {"local t = {} t.me = t return t", 4, "error: replicated value nests deeper than 4 levels"},
      {"local t = {} t.me = t return t", 16, "error: value nests deeper than 16 levels (or is cyclic)"},
      {"return {[{{{{1}}}}] = 1}", 4, "error: replicated value nests deeper than 4 levels"},
      {"return vec3(1, 2, 3)", 4,
       "error: a vec3 can't replicate as a value — send its x, y, z (or a `{x=, y=, z=}` table)"},
      {"return vec2(1, 2)", 4,
       "error: a vec3 can't replicate as a value — send its x, y, z (or a `{x=, y=, z=}` table)"},
      {"return {p = vec3(1, 2, 3)}", 4,
       "error: a vec3 can't replicate as a value — send its x, y, z (or a `{x=, y=, z=}` table)"},
      {"return {x = 1}", 4, "Table([(Str(\"x\"), Num(1.0))])"},
      {"return print", 4, "error: functions can't replicate"},
      {"return coroutine.create(print)", 4, "error: coroutines can't replicate"},
      {"return newproxy()", 4, "error: userdata can't replicate"},
      {"return {b = buffer.create(1)}", 4, "error: buffer can't replicate"},
      {"return 'a\\255'", 4, "Str(\"a\xEF\xBF\xBD\")"},
      {"return nil", 4, "Nil"},
      {"return true", 4, "Bool(true)"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(host, c.code, c.limit), c.want) << c.code;

  // A table of x, y and z is an ordinary table.
  std::string xyz = convert(host, "return {x = 1, y = 2, z = 3}", 4);
  // Lua promises no order for the three keys, so just the start of the text is fixed.
  EXPECT_TRUE(xyz.starts_with("Table(")) << xyz;
}

TEST(ReplValue, VectorsOfBothFormsAreRefused) {
  for (bool fast : {false, true}) {
    auto host = vexmora_script::install_global_api();
    ASSERT_TRUE(vexmora_script::install_vec3_methods(host, fast));
    EXPECT_EQ(convert(host, "return vec3(1, 2, 3)", 4),
              "error: a vec3 can't replicate as a value — send its x, y, z (or a `{x=, y=, z=}` table)")
        << fast;
  }
}

TEST(ReplValue, TreesComeBack) {
  auto host = vexmora_script::install_global_api();
  lua_State* L = host.state();
  SaveValue tree = SaveValue::table(
      {{SaveValue::str("n"), SaveValue::num(NAN)},
       {SaveValue::num(3), SaveValue::str("three")},
       {SaveValue::str("t"), SaveValue::table({{SaveValue::boolean(true), SaveValue::num(0.5)}})}});
  ASSERT_TRUE(vexmora_script::repl_value_to_lua(L, tree));
  lua_setglobal(L, "got");
  // NaN is unequal to itself, so the first part reads "true"; "three" comes from the number key 3
  // and 0.5 from the boolean key.
  EXPECT_EQ(online_eval::first(host, "return tostring(got.n ~= got.n) .. got[3] .. got.t[true]"),
            "truethree0.5");

  // Converting back gives the same tree (NaN compared apart).
  lua_getglobal(L, "got");
  auto again = vexmora_script::lua_to_repl_value(L, -1, 0, 4);
  lua_pop(L, 1);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::get<SaveValue::Table>(again->value).size(), 3u);

  // A tree can hold pairs whose key is nil or NaN, but a Lua table can't. Both refusals must leave
  // nothing half built on the stack.
  int top = lua_gettop(L);
  EXPECT_EQ(vexmora_script::repl_value_to_lua(L, SaveValue::table({{SaveValue::nil(), SaveValue::num(1)}}))
                .error()
                .message,
            "table index is nil");
  EXPECT_EQ(vexmora_script::repl_value_to_lua(L, SaveValue::table({{SaveValue::num(NAN), SaveValue::num(1)}}))
                .error()
                .message,
            "table index is NaN");
  EXPECT_EQ(lua_gettop(L), top);
}

// Three levels of 70 entries reach 70 * 70 * 70 = 343000 numbers, past the 262144 bound, although
// the script holds few tables and stays well inside the 16 levels.
TEST(ReplValue, ATableHeldManyTimesOverStops) {
  auto host = vexmora_script::install_global_api();
  std::string got =
      convert(host,
              "local v = {} for i = 1, 70 do v[i] = i end local w = {} for i = 1, 70 do w[i] = v end "
              "local x = {} for i = 1, 70 do x[i] = w end return x",
              16);
  EXPECT_EQ(got, "error: value holds more than 262144 values — does one table appear in it many times over?");
  // Twelve doublings refer to one 1 MiB string 4096 times. That is few enough values and levels to
  // pass the other bounds, so the text bound is the one that stops it.
  got = convert(host, "local v = string.rep('x', 1048576) for i = 1, 12 do v = {v, v} end return v", 16);
  EXPECT_EQ(
      got,
      "error: value holds more than 134217728 bytes of text — does one table appear in it many times over?");
  // The copy is the host's: under the text bound, it is still weighed
  // against the scripts' memory before it is made.
  host.budget->memory_cap = 64u << 20;
  // Six doublings give 64 copies of 1 MiB: 64 MiB of text, under the 128 MiB text bound, but with
  // what the scripts already hold it passes the 64 MiB cap set above.
  got = convert(host, "local v = string.rep('x', 1048576) for i = 1, 6 do v = {v, v} end return v", 16);
  EXPECT_TRUE(got.starts_with("error: not enough memory \u2014 a value of ")) << got;
  EXPECT_TRUE(got.ends_with(" MB would take the scripts past the 64 MB they may hold between them")) << got;
}

}  // namespace repl_value_test
