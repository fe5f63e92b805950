// Programs whose answers were checked against real Luau: each must print
// exactly what Luau prints.
#include <gtest/gtest.h>

#include "support/run_table.hpp"

namespace {

using vx_luau_test::run_table;

TEST(LuauExact, ProtectedCallOfVarargs) {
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

}  // namespace
