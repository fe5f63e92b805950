// Implicit derivatives need uniform control flow in fragment shaders.
#include <gtest/gtest.h>

#include <string>

#include "vx_wgsl/wgsl.hpp"

namespace {

// Both tests compile this text followed by a fragment entry point fs wrapped around each case's
// body. It is six lines long and the fs header is the seventh, so adding or removing a line here
// shifts the positions the first test expects. tap samples unconditionally, while tap_if samples
// under a branch on its argument, so whether a call to it is accepted depends on what the caller
// passes.
const char* kHead =
    "@group(0) @binding(0) var t: texture_2d<f32>;\n"
    "@group(0) @binding(1) var s: sampler;\n"
    "struct U { mode: vec4<f32>, }\n"
    "@group(0) @binding(2) var<uniform> u: U;\n"
    "fn tap(uv: vec2<f32>) -> vec4<f32> { return textureSample(t, s, uv); }\n"
    "fn tap_if(uv: vec2<f32>, c: f32) -> vec4<f32> { if (c > 0.5) { return textureSample(t, s, uv); } return vec4<f32>(0.0); }\n";

TEST(Uniformity, DerivativesUnderVaryingControlFlowAreRefused) {
  struct Case {
    const char* body;
    // 0 leaves the position unchecked, as for tap_if, where the message names the textureSample
    // call inside the helper.
    uint32_t line;  // within the body, from 1
    const char* message;
  } cases[] = {
      {"  if (uv.x > 0.5) {\n    return textureSample(t, s, uv);\n  }\n  return vec4<f32>(0.0);", 2,
       "'textureSample' must only be called from uniform control flow"},
      {"  if (uv.y < 0.0) { return vec4<f32>(1.0); }\n  return vec4<f32>(dpdx(uv.x));", 2,
       "'dpdx' must only be called from uniform control flow"},
      {"  var c = vec4<f32>(0.0);\n  if (uv.x > 0.5) {\n    c = tap(uv);\n  }\n  return c;", 3,
       "'tap' calls 'textureSample', so it must only be called from uniform control flow"},
      {"  return tap_if(uv, uv.x);", 0, "'textureSample' must only be called from uniform control flow"},
      {"  let k = uv.x * 2.0;\n  var acc = vec4<f32>(0.0);\n  for (var i = 0; f32(i) < k; i++) {\n    acc += textureSample(t, s, uv);\n  }\n  return acc;", 4,
       "must only be called from uniform control flow"},
  };
  for (const auto& c : cases) {
    std::string src = std::string(kHead) + "@fragment fn fs(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n" + c.body + "\n}\n";
    auto r = vx_wgsl::compile(src);
    // The assertion ends the test on an unexpected success, because the lines below read
    // r.error().
    ASSERT_FALSE(r) << c.body;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.body << " -> " << r.error().to_string();
    if (c.line) {
      EXPECT_EQ(r.error().pos.line, 7 + c.line) << c.body << " -> " << r.error().to_string();
    }
  }
}

// The tap_if body here differs from the refused one only in its argument: u.mode.y is the same for
// all fragments, uv.x is not.
TEST(Uniformity, UniformBranchesAndExplicitLevelsAreAccepted) {
  const char* bodies[] = {
      // A branch on a uniform buffer value.
      "  if (u.mode.x > 0.5) { return textureSample(t, s, uv); }\n  return tap(uv);",
      // A helper branching on a uniform argument.
      "  return tap_if(uv, u.mode.y);",
      // Explicit level: no derivatives.
      "  if (uv.x > 0.5) { return textureSampleLevel(t, s, uv, 0.0); }\n  return vec4<f32>(0.0);",
      // Discard demotes the invocation; the quad stays whole.
      "  if (uv.x > 0.5) { discard; }\n  return tap(uv);",
      // Sampling first, branching after.
      "  let c = tap(uv);\n  if (c.a < 0.5) { return vec4<f32>(0.0); }\n  return c;",
  };
  for (const char* body : bodies) {
    std::string src = std::string(kHead) + "@fragment fn fs(@location(0) uv: vec2<f32>) -> @location(0) vec4<f32> {\n" + body + "\n}\n";
    auto r = vx_wgsl::compile(src);
    // The streamed text is evaluated only when the expectation fails, so r.error() is not touched
    // on success.
    EXPECT_TRUE(r) << body << " -> " << r.error().to_string();
  }
}

}  // namespace
