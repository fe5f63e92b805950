// Mapping an error line of an assembled module back into the generated text.
#include <gtest/gtest.h>

#include <string>

#include "vx_wgsl/module_check.hpp"

namespace {

TEST(ModuleCheck, CountLines) {
  EXPECT_EQ(vx_wgsl::count_lines(""), 0u);
  EXPECT_EQ(vx_wgsl::count_lines("a"), 1u);
  EXPECT_EQ(vx_wgsl::count_lines("a\n"), 1u);
  EXPECT_EQ(vx_wgsl::count_lines("a\nb"), 2u);
  EXPECT_EQ(vx_wgsl::count_lines("\n\n"), 2u);
}

TEST(ModuleCheck, LineArithmetic) {
  // assembled line - (prefix + prelude + 3); negative gives nothing.
  EXPECT_EQ(vx_wgsl::generated_line_index(10 + 332 + 3, 10, 332), 0u);
  EXPECT_EQ(vx_wgsl::generated_line_index(10 + 332 + 5, 10, 332), 2u);
  EXPECT_FALSE(vx_wgsl::generated_line_index(10 + 332 + 2, 10, 332));
  EXPECT_FALSE(vx_wgsl::generated_line_index(1, 10, 332));
}

const char* kHost = "struct H {\n    ao_params: vec4<f32>,\n}\nvar<private> G: H;\nfn sdf_ao(p: vec3<f32>, n: vec3<f32>) -> f32 { return 1.0; }\n";
// A prelude shaped like the real one: a leading empty line, a header, a line break at the end.
const char* kPrelude = "\n// ---- support ----\nfn vxsl_one() -> f32 {\n    return 1.0;\n}\n";

TEST(ModuleCheck, ErrorOnThirdGeneratedLineMapsToIndexTwo) {
  std::string generated = "fn a() -> f32 {\n    let x = vxsl_one();\n    return x + oops;\n}\n";
  auto f = vx_wgsl::validate_module(kHost, kPrelude, generated);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->message, "unresolved identifier 'oops'");
  ASSERT_TRUE(f->line);
  EXPECT_EQ(*f->line, 2u);
  // The assembled text puts that line where the arithmetic says.
  std::string all = vx_wgsl::assemble_module(kHost, kPrelude, generated);
  auto whole = vx_wgsl::validate_wgsl(all);
  ASSERT_TRUE(whole && whole->line);
  EXPECT_EQ(*whole->line, vx_wgsl::count_lines(kHost) + vx_wgsl::count_lines(kPrelude) + 3 + 2);
}

TEST(ModuleCheck, ErrorInPrefixOrPreludeHasNoLine) {
  auto f = vx_wgsl::validate_module(std::string(kHost) + "const bad = nothing;\n", kPrelude, "fn a() {}\n");
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->line);
  f = vx_wgsl::validate_module(kHost, std::string(kPrelude) + "fn broken( {\n", "fn a() {}\n");
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->line);
}

TEST(ModuleCheck, ValidModulePasses) {
  EXPECT_FALSE(vx_wgsl::validate_module(kHost, kPrelude, "fn a() -> f32 { return vxsl_one() * 2.0; }\n"));
}

}  // namespace
