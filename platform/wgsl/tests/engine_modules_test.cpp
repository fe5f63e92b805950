// The engine's shader shapes validate: the host texts, the support prelude
// and generated modules as the stage wrappers assemble them.
#include <gtest/gtest.h>

#include <string>

#include "vx_wgsl/module_check.hpp"
#include "vx_wgsl/wgsl.hpp"
#include "vx_wgsl_test/test_data.hpp"

namespace {

using vx_wgsl_test::data;
using vx_wgsl_test::post_host;
using vx_wgsl_test::raster_text;
using vx_wgsl_test::raymarch_text;
using vx_wgsl_test::splice;
using vx_wgsl_test::support_prelude;
using vx_wgsl_test::ui_host;

// A helper that returns a value cannot use ASSERT, so a failure is recorded and an empty
// CompiledModule comes back. Callers test m.module and leave before they read the reflection.
vx_wgsl::CompiledModule must_compile(const std::string& text) {
  auto r = vx_wgsl::compile(text);
  EXPECT_TRUE(r) << r.error().to_string();
  if (!r) return {};
  return std::move(*r);
}

TEST(EngineModules, SupportPreludeValidatesBehindEachHost) {
  struct Case {
    const char* name;
    std::string host;
  } cases[] = {
      {"raster", raster_text()},
      {"ui", ui_host()},
      {"post", post_host()},
  };
  // The prelude is built once and put behind each host in turn, so a name clash with one host
  // shows up under that host's label.
  std::string prelude = support_prelude();
  for (const auto& c : cases) {
    // The generated part is empty here, so host and prelude have to validate on their own. An
    // empty result means success, and failure->message is evaluated only when the expectation
    // fails, because gtest streams in the failing branch.
    auto failure = vx_wgsl::validate_module(c.host, prelude, "");
    EXPECT_FALSE(failure) << c.name << ": " << failure->message;
  }
}

TEST(EngineModules, FragmentMaterialModule) {
  // The order is host, prelude, generated text, the same as in the UI and post cases below.
  auto text = vx_wgsl::assemble_module(raster_text(), support_prelude(), data("generated_fragment.wgsl"));
  auto m = must_compile(text);
  if (!m.module) return;
  const auto& r = m.reflection;
  // The generated uniform block: 2 uniforms and 2 slots of tiling rows.
  const auto* p = r.binding(3, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->kind, vx_wgsl::BindingKind::UniformBuffer);
  // Every uniform takes one 16-byte row and every texture slot two tiling rows: 2 + 2 * 2 = 6
  // rows, or 96 bytes.
  EXPECT_EQ(p->min_binding_size, 16u * (2 + 2 * 2));
  for (uint32_t k = 0; k < 2; ++k) {
    // Binding 0 is the uniform block, and the texture and sampler of slot k follow it in pairs:
    // slot 0 uses bindings 1 and 2, slot 1 uses 3 and 4.
    const auto* t = r.binding(3, 2 * k + 1);
    const auto* s = r.binding(3, 2 * k + 2);
    ASSERT_TRUE(t && s);
    EXPECT_EQ(t->name, "vxsl_tex" + std::to_string(k));
    EXPECT_EQ(t->kind, vx_wgsl::BindingKind::Texture);
    EXPECT_EQ(t->sample_type, vx_wgsl::TextureSampleType::Float);
    EXPECT_EQ(s->kind, vx_wgsl::BindingKind::Sampler);
    // This compares the whole visibility mask, so a texture also visible to another stage would
    // fail.
    EXPECT_EQ(t->visibility, vx_wgsl::kVisibleFragment);
  }
  const auto* fs = r.entry_point("fs_vxsl");
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->stage, vx_wgsl::Stage::Fragment);
  ASSERT_EQ(fs->outputs.size(), 1u);
  EXPECT_EQ(fs->inputs.size(), 18u);  // every located member of VsOut
  // The raster's own bindings reach the generated entry through the host's helpers.
  EXPECT_TRUE(std::find(fs->bindings.begin(), fs->bindings.end(), vx_gpu::BindingSlot{0, 13}) != fs->bindings.end());
}

TEST(EngineModules, RasterReflection) {
  auto m = must_compile(raster_text());
  if (!m.module) return;
  const auto& r = m.reflection;
  const auto* vs = r.entry_point("vs");
  ASSERT_TRUE(vs);
  ASSERT_EQ(vs->inputs.size(), 16u);  // 3 vertex attributes, 13 instance lanes
  // The inputs must come sorted by location, with no gap from 0 to 15. The size was asserted
  // above, so the indexing stays in range.
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(vs->inputs[i].location, i);
  // Location 2 is the last of the three vertex attributes; the instance lanes start at location 3.
  EXPECT_EQ(vx_wgsl::type_name(vs->inputs[2].type), "vec2<f32>");
  // Seven read-only storage buffers, all visible to the vertex stage.
  int storage = 0;
  for (const auto& b : r.groups.at(0).bindings)
    if (b.kind == vx_wgsl::BindingKind::ReadOnlyStorageBuffer) {
      ++storage;
      // Visibility is a bit mask. Testing one bit lets a buffer be visible to the fragment stage
      // as well.
      EXPECT_TRUE(b.visibility & vx_wgsl::kVisibleVertex) << b.name;
    }
  EXPECT_EQ(storage, 7);
  const auto* sun = r.binding(0, 12);
  ASSERT_TRUE(sun);
  EXPECT_EQ(sun->sample_type, vx_wgsl::TextureSampleType::Depth);
  EXPECT_EQ(r.binding(0, 13)->kind, vx_wgsl::BindingKind::ComparisonSampler);
  EXPECT_EQ(r.binding(0, 3)->dim, vx_wgsl::TextureDim::D2Array);
  EXPECT_EQ(r.binding(2, 1)->dim, vx_wgsl::TextureDim::D3);
  // Uniform records are laid out as the host writes them: two matrices, eight
  // single lanes and five arrays of 16 lanes, the host record's 1536 bytes.
  EXPECT_EQ(r.binding(0, 0)->min_binding_size, 2 * 64 + 8 * 16 + 5 * 16 * 16u);
  const auto* fs = r.entry_point("fs");
  ASSERT_TRUE(fs);
  EXPECT_EQ(fs->builtin_inputs.size(), 2u);  // position and front_facing
}

TEST(EngineModules, UiAndPostModules) {
  auto ui = must_compile(vx_wgsl::assemble_module(ui_host(), support_prelude(), data("generated_ui.wgsl")));
  // An if block is used in place of an early return, so the post module is still checked when the
  // UI module fails.
  if (ui.module) {
    // The minimum size of 16 bytes is a single row of four 32-bit lanes.
    EXPECT_EQ(ui.reflection.binding(2, 0)->min_binding_size, 16u);
    EXPECT_EQ(ui.reflection.binding(3, 0)->name, "vxsl_backdrop");
    EXPECT_TRUE(ui.reflection.entry_point("fs_vxsl_ui"));
    EXPECT_TRUE(ui.reflection.entry_point("fs_main"));
  }
  auto post =
      must_compile(vx_wgsl::assemble_module(post_host(), support_prelude(), data("generated_post.wgsl")));
  if (post.module) {
    EXPECT_EQ(post.reflection.binding(1, 0)->sample_type, vx_wgsl::TextureSampleType::Float);
    EXPECT_EQ(post.reflection.binding(2, 0)->name, "P");
    const auto* vs = post.reflection.entry_point("vs");
    ASSERT_TRUE(vs);
    // The first builtin input of the vertex entry point is the vertex index; at() throws if the
    // list is empty.
    EXPECT_EQ(vs->builtin_inputs.at(0), vx_wgsl::BuiltinValue::VertexIndex);
  }
}

TEST(EngineModules, RaymarchWithSplicedShapesAndSky) {
  std::string text = raymarch_text();
  // The stubs alone validate.
  EXPECT_FALSE(vx_wgsl::validate_wgsl(text + "\n" + support_prelude()));
  // Each splice works on the result of the one before, so the field, color and sky code end up in
  // one text. The markers must be spelled as they are in the host text.
  text = splice(text, "//[vxsl-field-custom-begin]", "//[vxsl-field-custom-end]", data("generated_field.wgsl"));
  text = splice(text, "//[vxsl-color-custom-begin]", "//[vxsl-color-custom-end]", data("generated_color.wgsl"));
  text = splice(text, "//[vxsl-sky-custom-begin]", "//[vxsl-sky-custom-end]", data("generated_sky.wgsl"));
  auto m = must_compile(text + "\n" + support_prelude());
  if (!m.module) return;
  const auto* fs = m.reflection.entry_point("fs");
  ASSERT_TRUE(fs);
  // The entry point must be reported as writing depth, a property of its outputs that the bindings
  // do not show.
  EXPECT_TRUE(fs->writes_depth);
  EXPECT_EQ(m.reflection.binding(0, 9)->dim, vx_wgsl::TextureDim::D3);
  // The raster text takes the same field code.
  std::string raster = splice(raster_text(), "//[vxsl-field-custom-begin]", "//[vxsl-field-custom-end]", data("generated_field.wgsl"));
  EXPECT_FALSE(vx_wgsl::validate_wgsl(raster + "\n" + support_prelude()));
}

TEST(EngineModules, HashWithUnparenthesisedProductIsRefused) {
  // The support hashes parenthesise every product before it meets ^.
  std::string prelude = support_prelude();
  // This must match the prelude character for character. If the hash there is rewritten, the
  // ASSERT on find stops the test, so it cannot pass without having changed anything.
  const std::string good = "(xi * 0x85EBCA6Bu) ^ (yi * 0xC2B2AE35u)";
  auto at = prelude.find(good);
  ASSERT_NE(at, std::string::npos);
  std::string bad = prelude;
  // Only the parentheses around the first product go. The second product keeps its own, so the mix
  // of '*' and '^' on the left is the one thing wrong.
  bad.replace(at, good.size(), "xi * 0x85EBCA6Bu ^ (yi * 0xC2B2AE35u)");
  auto failure = vx_wgsl::validate_wgsl(data("ui_field_shim.wgsl") + bad);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->message.find("mixing '*' and '^' requires parentheses"), std::string::npos);
  uint32_t line = 1;
  // The text before at is the same in both strings, and the replaced piece holds no line break, so
  // counting in bad gives the line of the hash within the prelude.
  for (size_t i = 0; i < at; ++i) line += bad[i] == '\n';
  EXPECT_EQ(failure->line, line + vx_wgsl::count_lines(data("ui_field_shim.wgsl")));
}

}  // namespace
