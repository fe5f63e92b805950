// Host-shareable layout: the uniform records of the engine (vec4, mat4,
// arrays of vec4) lay out exactly as std140 does.
#include <gtest/gtest.h>

#include "vx_wgsl/wgsl.hpp"

namespace {

// Works purely on the result of compile: nothing is drawn, and the expected numbers are worked out
// by hand from the WGSL alignment rules.
TEST(Layout, EngineRecordsMatchStd140) {
  auto r = vx_wgsl::compile(
      "struct Rec {\n"
      "  view_proj: mat4x4<f32>,\n"
      "  params: vec4<f32>,\n"
      "  lights: array<vec4<f32>, 16>,\n"
      "  counts: vec4<u32>,\n"
      "}\n"
      "struct Mixed {\n"
      "  a: vec3<f32>,\n"
      "  b: f32,\n"
      "  c: vec2<f32>,\n"
      "  @size(32) d: f32,\n"
      "  @align(16) e: f32,\n"
      "  m3: mat3x3<f32>,\n"
      "}\n"
      "@group(0) @binding(0) var<uniform> rec: Rec;\n"
      "@group(0) @binding(1) var<storage, read> mixed: Mixed;\n");
  // Stops here on a compile failure, since everything below reads through r.
  ASSERT_TRUE(r) << r.error().to_string();
  const auto* rec = r->module->find_struct("Rec");
  ASSERT_TRUE(rec);
  // The matrix takes 64 bytes, params 16, and the sixteen lights 256, so counts starts at 80 + 256
  // = 336 and the record ends at 352.
  uint32_t offsets[] = {0, 64, 80, 336};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(rec->members[i].offset, offsets[i]) << rec->members[i].name;
  EXPECT_EQ(rec->size, 352u);
  EXPECT_EQ(r->reflection.binding(0, 0)->min_binding_size, 352u);
  const auto* mixed = r->module->find_struct("Mixed");
  // b fills the last 4 bytes of a's 16-byte slot. d starts at 24 and its size attribute stretches
  // it to 56; e is then aligned up to 64 and ends at 68, and m3 rounds up to 80.
  uint32_t moffsets[] = {0, 12, 16, 24, 64, 80};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(mixed->members[i].offset, moffsets[i]) << mixed->members[i].name;
  // Three vec3 columns, each padded to 16 bytes.
  EXPECT_EQ(mixed->members[5].size, 48u);
  EXPECT_EQ(mixed->size, 128u);
  EXPECT_EQ(mixed->align, 16u);
}

TEST(Layout, UniformAndStorageRules) {
  struct Case {
    const char* src;
    const char* message;  // empty: valid
  } cases[] = {
      {"struct S { a: array<f32, 4>, }\n@group(0) @binding(0) var<uniform> u: S;", "array elements are aligned to 16 bytes"},
      {"struct S { a: array<vec2<f32>, 4>, }\n@group(0) @binding(0) var<storage, read> s: S;", ""},
      {"struct I { x: f32, }\nstruct S { a: I, b: f32, }\n@group(0) @binding(0) var<uniform> u: S;",
       "the number of bytes between the start of the previous member of type struct and the current member be a multiple of 16"},
      {"struct S { a: array<f32>, b: f32, }", "runtime arrays may only appear as the last member of a struct"},
      {"@group(0) @binding(0) var<uniform> u: array<vec4<f32>>;", "is not constructible"},
      {"@group(0) @binding(0) var<storage, read> s: array<vec4<f32>>;", ""},
      {"@group(0) @binding(0) var<uniform> u: bool;", "is not host-shareable"},
      {"@group(0) @binding(0) var<storage, read_write> s: array<u32>;\n@vertex fn vs() -> @builtin(position) vec4<f32> { s[0] = 1u; return vec4<f32>(0.0); }",
       "storage buffers with 'read_write' access cannot be used by vertex pipeline stage"},
      {"var<private> t: texture_2d<f32>;", "must not specify an address space"},
      {"var g: f32;", "must provide an address space"},
  };
  for (const auto& c : cases) {
    auto r = vx_wgsl::compile(c.src);
    // An empty message marks a text that must compile.
    if (!*c.message) {
      EXPECT_TRUE(r) << c.src << " -> " << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r) << c.src;
    // Matches a fragment, so the rest of the message may change freely.
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.src << " -> " << r.error().to_string();
  }
}

}  // namespace
