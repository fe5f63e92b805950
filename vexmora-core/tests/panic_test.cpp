/*
 * Checks both ways of reporting failure: a panic ends the process, a `Result` returns to its
 * caller.
 */
#include <gtest/gtest.h>

#include "vexmora_core/panic.hpp"
#include "vexmora_core/result.hpp"

using namespace vexmora_core;

TEST(PanicDeathTest, HookRunsThenProcessEnds) {
  // Set inside the death statement, the hook exists only in the child process.
  EXPECT_DEATH(
      {
        set_panic_hook([](const PanicInfo& info) { std::fprintf(stderr, "hooked: %s\n", info.message.c_str()); });
        panic("column type matches TypeId key");
      },
      "hooked: column type matches TypeId key");
}

TEST(Result, CarriesValueOrMessage) {
  auto half = [](int v) -> Result<int> {
    if (v % 2) return fail("odd number " + std::to_string(v));
    return v / 2;
  };
  EXPECT_EQ(half(4).value(), 2);
  ASSERT_FALSE(half(3).has_value());
  EXPECT_EQ(half(3).error().message, "odd number 3");
}
