/*
 * Smoke test: compiles one tiny fragment shader and reports the error text on failure.
 */
#include <gtest/gtest.h>

#include "vx_wgsl/wgsl.hpp"

namespace {

using vx_wgsl::compile;

TEST(WgslParse, MinimalModuleValidates) {
  auto r = compile("@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0); }");
  ASSERT_TRUE(r) << r.error().to_string();
}

}  // namespace
