#pragma once
// A table of Luau snippets with the output or error each must give when run
// through the layer on a fresh state (the same path as the harness).
#include <gtest/gtest.h>

#include <vector>

#include "vx_luau/run.hpp"

namespace vx_luau_test {

struct Case {
  const char* name;
  const char* source;
  const char* printed;  // expected print output
  const char* error;    // expected error, or nullptr
};

inline void run_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx_luau::RunOutput out = vx_luau::run_chunk(c.source, "conf");
    EXPECT_EQ(out.printed, c.printed);
    if (c.error) {
      ASSERT_TRUE(out.error.has_value());
      EXPECT_EQ(*out.error, c.error);
    } else {
      EXPECT_FALSE(out.error.has_value()) << *out.error;
    }
  }
}

}  // namespace vx_luau_test
