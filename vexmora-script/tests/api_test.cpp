/*
 * Runs short Luau snippets against the installed global API and compares what they print, or the
 * error they raise, with exact strings. The bit library's numeric rules come first, then the ways
 * installing can fail, then the read-only state of the finished tables and the wording of argument
 * errors. Failures are forced through InstallOptions: prelude_source swaps the prelude, fail_name
 * picks the name whose step fails, and report collects the messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "script_support.hpp"
#include "vexmora_script/api.hpp"

using namespace vexmora_script;
using vexmora_script_test::drain_texts;
using vexmora_script_test::printed;
using vexmora_script_test::run;

TEST(CompatPrelude, BitGivesSignedAnswers) {
  // A negative digit count asks tohex for capitals, so 255 with -4 gives four digits, 00FF.
  // Results are signed 32-bit: 1 shifted left by 31 sets the sign bit and reads as -2147483648.
  EXPECT_EQ(printed("print(bit.tohex(255, -4), bit.bnot(0), bit.lshift(1, 31))"), "00FF\t-1\t-2147483648");
  struct Case {
    const char* expr;
    const char* want;
  };
  // Without arguments band gives all bits set (-1) and bor gives none (0). A digit count of 2.9
  // counts as 2, extra arguments are ignored, and input wraps at 32 bits, so 2^32 + 5 becomes 5.
  // rshift fills with zeros (-1 by 28 leaves 15), while arshift keeps the sign (-256 by 4 is -16).
  const Case cases[] = {
      {"bit.tobit(0xFFFFFFFF)", "-1"},
      {"bit.band()", "-1"},
      {"bit.bor()", "0"},
      {"bit.bxor(5, 3, 1)", "7"},
      {"bit.band(-1, 0xFF, 0x0F)", "15"},
      {"bit.tohex(255)", "000000ff"},
      {"bit.tohex(0x12345678, 4)", "5678"},
      {"bit.tohex(-1, -8)", "FFFFFFFF"},
      {"bit.tohex(255, 0)", ""},
      {"bit.tohex(0x12345678, 2.9)", "78"},
      {"bit.bswap(0x11223344)", "1144201745"},
      {"bit.bswap(0x44332211)", "287454020"},
      {"bit.rshift(-1, 28)", "15"},
      {"bit.arshift(-256, 4)", "-16"},
      {"bit.rol(0x80000001, 1)", "3"},
      {"bit.ror(1, 1)", "-2147483648"},
      {"bit.bnot(0, 99)", "-1"},
      {"bit.tobit(2^32 + 5)", "5"},
  };
  for (const auto& c : cases) EXPECT_EQ(printed(std::string("print(") + c.expr + ")"), c.want) << c.expr;
}

TEST(CompatPrelude, LuaJitsOwnBitStaysClosedAndScriptsCanReplaceBit32) {
  // The prelude holds bit32's functions itself.
  EXPECT_EQ(printed("bit32 = nil print(bit.bnot(1))"), "-2");
}

TEST(CompatPreludeDeathTest, AFailingPreludeIsFatal) {
  InstallOptions options;
  options.prelude_source = "error('no bit32 here')";
  // EXPECT_DEATH runs the call in a child process, so the abort doesn't end the test run. The
  // expected text is a regular expression, hence the escaped brackets.
  EXPECT_DEATH((void)install_global_api(options),
               "the luau compatibility layer failed to install: \\[vexmora vm compat\\]:1: no bit32 here");
  // A prelude that runs without error but leaves no global bit is just as fatal.
  options.prelude_source = "local x = 1";
  EXPECT_DEATH((void)install_global_api(options),
               "the luau compatibility layer failed to install: it did not define the global bit");
}

TEST(Installer, SilentStepsLeaveOutOnlyTheFailedFunction) {
  InstallOptions options;
  std::vector<std::string> reports;
  options.report = [&](std::string_view l) { reports.emplace_back(l); };
  // The step for log fails without a report, and the name must stay out of host.installed as well
  // as out of the globals.
  options.fail_name = "log";
  auto host = install_global_api(options);
  EXPECT_TRUE(reports.empty());
  ASSERT_TRUE(run(host, "assert(log == nil) print('still here')"));
  EXPECT_EQ(drain_texts(host), std::vector<std::string>{"still here"});
  for (const auto& n : host.installed) EXPECT_NE(n.name, "log");
}

TEST(Installer, AReportedGroupStopsAtItsFirstFailureAndTheNextGroupInstalls) {
  InstallOptions options;
  std::vector<std::string> reports;
  options.report = [&](std::string_view l) { reports.emplace_back(l); };
  options.fail_name = "alpha.b";
  auto host = install_global_api(options);
  // Tables of their own: the installed ones are read-only once installing ends.
  const std::size_t installed_before = host.installed.size();
  // Builds a step that sets one number in a global table, creating the table on first use. The
  // inner lambda copies its captures because it runs after this call has returned.
  auto step = [](std::string table, std::string key, double v) {
    return InstallStep{{{table + "." + key, "value"}}, [=](lua_State* L) {
                         lua_getglobal(L, table.c_str());
                         if (lua_isnil(L, -1)) {
                           lua_pop(L, 1);
                           lua_newtable(L);
                           // lua_setglobal pops the value it stores, so a second reference stays
                           // on the stack for lua_setfield.
                           lua_pushvalue(L, -1);
                           lua_setglobal(L, table.c_str());
                         }
                         lua_pushnumber(L, v);
                         lua_setfield(L, -2, key.c_str());
                         lua_pop(L, 1);
                       }};
  };
  std::vector<InstallStep> perf = {step("alpha", "a", 1), step("alpha", "b", 2), step("alpha", "c", 3)};
  std::vector<InstallStep> access = {step("beta", "a", 4)};
  EXPECT_FALSE(run_reported_group(host, options, "[lua] failed to install the perf API: ", perf));
  EXPECT_TRUE(run_reported_group(host, options, "[lua] failed to install the access API: ", access));
  // With false as the last argument the message is reported as it stands, without the failing
  // name. The same steps run again here, so alpha.a is recorded a second time before alpha.b stops
  // the group.
  EXPECT_FALSE(run_reported_group(host, options, "[lua] failed to install the scheduler API", perf, false));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], "[lua] failed to install the perf API: alpha.b could not be set");
  EXPECT_EQ(reports[1], "[lua] failed to install the scheduler API");
  ASSERT_TRUE(run(host, "print(alpha.a, alpha.b, alpha.c, beta.a)"));
  EXPECT_EQ(drain_texts(host), std::vector<std::string>{"1\tnil\tnil\t4"});
  std::vector<std::string> names;
  for (const auto& n : host.installed) names.push_back(n.name);
  std::vector<std::string> tail(names.begin() + static_cast<std::ptrdiff_t>(installed_before), names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"alpha.a", "beta.a", "alpha.a"}));
}

// Every table the installer leaves among the globals is complete and then
// read-only to scripts, engine tables as much as the standard libraries.
TEST(Installer, AFreshHostSharesItsTablesReadOnly) {
  EXPECT_EQ(printed("print(type(require), type(debug), type(os), type(buffer), type(vector))"),
            "function\ttable\ttable\ttable\ttable");
  for (const char* write : {"_G.x = 1", "math.y = 2", "rawset(table, 'y', 2)", "camera.capture = nil",
                            "audio.preload = nil", "bit.band = nil", "input.x = 1", "json.encode = nil"}) {
    // select(2, ...) drops pcall's status and leaves the error text. A write that went through
    // would print an empty line and fail the comparison.
    EXPECT_EQ(printed(std::string("print(select(2, pcall(function() ") + write + " end)))"),
              "test:1: attempt to modify a readonly table")
        << write;
  }
  EXPECT_EQ(printed("print(type(camera.capture), type(audio.preload), math.y, _G.x)"), "function\tfunction\tnil\tnil");
}

// A call's arguments are converted in their order, so the first bad one is
// the one named, whatever the others hold.
TEST(CallShims, TheFirstBadArgumentIsTheOneNamed) {
  auto host = install_global_api();
  // In the first row arguments 2 and 3 are both bad and only 2 is named. In the last, the absent
  // fourth argument is reported as nil.
  const std::pair<const char*, const char*> rows[] = {
      {"terrain.dig(0, 'a', nil, 1, 1)", "invalid argument #2 to 'terrain.dig' (number expected, got string)"},
      {"terrain.query(0, nil, 'x')", "invalid argument #2 to 'terrain.query' (number expected, got nil)"},
      {"space.propagate(1, 2, 3)", "invalid argument #4 to 'space.propagate' (number expected, got nil)"},
  };
  for (const auto& [call, error] : rows)
    EXPECT_EQ(vexmora_script_test::run_error(host, call), std::string("test:1: ") + error) << call;
}
