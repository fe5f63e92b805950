// Materials whose fragment stage is generated code: their blend and depth
// state, the gap flag, how materials and instances are appended or replaced,
// what an instance binds for each texture slot, and their rebuild when the
// field code changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "support/render_fixture.hpp"
#include "vexmora_render/raster.hpp"

namespace vxsl_material_test {
using namespace vexmora_render;
using namespace vx_gpu;
using vexmora_render::FilterMode;

struct VxslMaterials : render_test::GpuTest {
  void SetUp() override {
    GpuTest::SetUp();
    // A skip in the base SetUp returns from that function alone, so without this check the
    // pipelines would be built for a skipped test too, on a device that may not be there.
    if (IsSkipped()) return;
    raster = create_raster_pipelines(gpu);
  }
  // The fixture object is new for each test, so material and instance indices start from 0 again.
  Raster raster;
};

// Mode 0 is opaque, 1 mixes by alpha, 2 adds, and an unknown number such as 7 falls back to
// opaque. The blended modes test depth but do not write it, so they do not block what is drawn
// behind them later.
TEST(VxslMaterialTarget, BlendModesSetBlendingAndDepth) {
  struct Row {
    std::uint8_t blend;
    std::optional<BlendState> blending;
    bool writes;
    CompareFunction compare;
  };
  const BlendComponent add{BlendFactor::One, BlendFactor::One, BlendOperation::Add};
  const Row rows[] = {
      {0, std::nullopt, true, CompareFunction::LessEqual},
      // Blended surfaces lose against an equal depth: no self-overdraw.
      {1, BlendState::alpha_blending(), false, CompareFunction::Less},
      {2, BlendState{add, add}, false, CompareFunction::Less},
      {7, std::nullopt, true, CompareFunction::LessEqual},
  };
  for (const Row& row : rows) {
    const VxslMaterialTarget t = vxsl_material_target(row.blend);
    EXPECT_EQ(t.blend, row.blending) << int(row.blend);
    EXPECT_EQ(t.depth.depth_write_enabled, row.writes) << int(row.blend);
    EXPECT_EQ(t.depth.depth_compare, row.compare) << int(row.blend);
    EXPECT_EQ(t.depth.format, TextureFormat::Depth32Float);
  }
}

// A mention in a comment counts too, since nothing parses the code. The third text shares the
// start of the name and still does not match.
TEST(VxslMaterialTarget, GapFlagIsAPlainTextSearch) {
  EXPECT_TRUE(vxsl_code_uses_gap("let g = vxsl_surface_gap(in, pos);"));
  EXPECT_TRUE(vxsl_code_uses_gap("// vxsl_surface_gap is not called here\nfn fs_vxsl() {}"));
  EXPECT_FALSE(vxsl_code_uses_gap("fn fs_vxsl() { return vxsl_surface(); }"));
}

// The last two arguments of the build call say whether to replace and at which index; an index not
// below the count appends instead. Material 1 has 2 slots, so its layout has 1 + 2 * 2 = 5
// entries.
TEST_F(VxslMaterials, MaterialsAndInstancesAppendOrReplaceInPlace) {
  EXPECT_EQ(build_vxsl_material_pipeline(raster, gpu, "// a", 0, 0, false, 0), 0u);
  EXPECT_EQ(build_vxsl_material_pipeline(raster, gpu, "// b vxsl_surface_gap", 2, 1, false, 0), 1u);
  const RenderPipeline first = raster.vxsl_materials[0].pipeline;
  EXPECT_EQ(build_vxsl_material_pipeline(raster, gpu, "// c", 1, 2, true, 0), 0u) << "replaced";
  EXPECT_NE(raster.vxsl_materials[0].pipeline.impl, first.impl);
  EXPECT_EQ(raster.vxsl_materials[0].code, "// c");
  EXPECT_FALSE(raster.vxsl_materials[0].opaque);
  EXPECT_TRUE(raster.vxsl_materials[1].uses_gap);
  EXPECT_EQ(build_vxsl_material_pipeline(raster, gpu, "// d", 0, 0, true, 2), 2u) << "index == count appends";
  ASSERT_EQ(raster.vxsl_materials.size(), 3u);
  EXPECT_EQ(raster.vxsl_materials[1].layout.entries().size(), 5u) << "block, then texture and sampler per slot";

  // Parameter blocks shorter than 16 bytes still get a 16-byte buffer.
  const std::vector<std::uint8_t> four(4, 1), twenty(20, 2);
  EXPECT_EQ(create_vxsl_material_instance(raster, gpu, false, 0, 0, {}, {}), 0u);
  EXPECT_EQ(create_vxsl_material_instance(raster, gpu, false, 0, 2, four, {}), 1u);
  // Index 5 lies past the two instances so far, so this replace request appends as number 2. Its
  // 20 bytes stay 20: 16 is a minimum, not a rounding step.
  EXPECT_EQ(create_vxsl_material_instance(raster, gpu, true, 5, 2, twenty, {}), 2u);
  EXPECT_EQ(raster.vxsl_instances[0].params.size(), 16u);
  EXPECT_EQ(raster.vxsl_instances[1].params.size(), 16u);
  EXPECT_EQ(raster.vxsl_instances[2].params.size(), 20u);
  // Index 1 exists, so the instance is swapped in place and moves from material 2 to 0, and the
  // count stays 3.
  EXPECT_EQ(create_vxsl_material_instance(raster, gpu, true, 1, 0, twenty, {}), 1u);
  EXPECT_EQ(raster.vxsl_instances[1].material, 0u);
  EXPECT_EQ(raster.vxsl_instances.size(), 3u);

  // With three materials the highest valid index is 2, so 3 ends the process. The death test runs
  // the call in a child process, which leaves raster here as it was.
  EXPECT_DEATH(create_vxsl_material_instance(raster, gpu, false, 0, 3, {}, {}), "vxsl material");
}

// Slot s takes entry 2s + 1 for its texture and 2s + 2 for its sampler, after the parameter block
// at 0, so three slots make 7 entries. The loaded texture uses Smooth and Clamp, unlike the
// fallback's Pixelated and Repeat, so a sampler mix-up shows.
TEST_F(VxslMaterials, SlotsWithoutALoadedTextureBindWhiteWithTheDefaultSampler) {
  const std::vector<std::uint8_t> texel{255, 0, 0, 255};
  const Rgba8Image red{1, 1, texel};
  raster.textures.push_back(upload_material_texture(raster, gpu, red, FilterMode::Smooth, WrapMode::Clamp));
  build_vxsl_material_pipeline(raster, gpu, "// three slots", 3, 0, false, 0);
  const Buffer params = gpu.device.create_buffer({"p", 16, BufferUsages::UNIFORM, false});
  const std::vector<std::optional<std::uint32_t>> ids{0u, std::nullopt, 9u};
  const auto entries = vxsl_material_entries(raster, gpu, raster.vxsl_materials[0], params, ids);
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_TRUE(entries[0].buffer && entries[0].buffer->buffer == params);
  EXPECT_EQ(entries[1].texture_view, raster.textures[0].color_view);
  EXPECT_EQ(entries[2].sampler, raster_sampler(raster, gpu, FilterMode::Smooth, WrapMode::Clamp));
  const Sampler fallback = raster_sampler(raster, gpu, FilterMode::Pixelated, WrapMode::Repeat);
  for (std::size_t slot : {1u, 2u}) {  // no id, and an id past the table
    EXPECT_EQ(entries[2 * slot + 1].texture_view, raster.white_view) << slot;
    EXPECT_EQ(entries[2 * slot + 2].sampler, fallback) << slot;
  }
  // A shorter list than the material's slots leaves the rest white.
  EXPECT_EQ(vxsl_material_entries(raster, gpu, raster.vxsl_materials[0], params, {}).size(), 7u);
}

// Field code is part of the shader text, so changing it needs new pipelines. Code, slot count and
// blend mode survive the rebuild, and materials keep their index because instances refer to them
// by number.
TEST_F(VxslMaterials, NewFieldCodeRebuildsEveryMaterialAtItsIndex) {
  build_vxsl_material_pipeline(raster, gpu, "// first", 0, 0, false, 0);
  build_vxsl_material_pipeline(raster, gpu, "// second", 1, 1, false, 0);
  create_vxsl_material_instance(raster, gpu, false, 0, 1, {}, {});
  const RenderPipeline before[] = {raster.vxsl_materials[0].pipeline, raster.vxsl_materials[1].pipeline};
  const BindGroup group = raster.vxsl_instances[0].group;

  const FieldCode field{"fn custom_d(p: vec3<f32>) -> f32 { return length(p) - 1.0; }", "// support"};
  set_raster_custom_field(raster, gpu, field);
  ASSERT_EQ(raster.vxsl_materials.size(), 2u);
  EXPECT_NE(raster.vxsl_materials[0].pipeline.impl, before[0].impl);
  EXPECT_NE(raster.vxsl_materials[1].pipeline.impl, before[1].impl);
  EXPECT_EQ(raster.vxsl_materials[1].code, "// second");
  EXPECT_EQ(raster.vxsl_materials[1].texture_slots, 1u);
  EXPECT_EQ(raster.vxsl_materials[1].blend, 1u);
  EXPECT_EQ(raster.vxsl_instances[0].group.impl, group.impl) << "instances keep drawing";

  // The material text carries the field code but not its support text (the
  // fragment code brings its own).
  const std::string text = vxsl_material_text(raster, "// mine");
  EXPECT_NE(text.find(field.code), std::string::npos);
  EXPECT_EQ(text.find(field.support), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n// mine"));
  // Clearing the field takes its code out of the text again, leaving the shared raster text, a
  // newline and the fragment code.
  set_raster_custom_field(raster, gpu, std::nullopt);
  EXPECT_EQ(vxsl_material_text(raster, "x"), std::string(raster_text()) + "\nx");
}

// An item's material number picks an instance, and the instance leads to the material whose
// uses_gap flag decides. A number past the instances counts as not reading the gap.
TEST_F(VxslMaterials, AnItemOfAGapReadingMaterialAsksForThePrepass) {
  build_vxsl_material_pipeline(raster, gpu, "// plain", 0, 0, false, 0);
  build_vxsl_material_pipeline(raster, gpu, "// vxsl_surface_gap", 0, 0, false, 0);
  create_vxsl_material_instance(raster, gpu, false, 0, 0, {}, {});
  create_vxsl_material_instance(raster, gpu, false, 0, 1, {}, {});
  MaterialDrawItem item;
  EXPECT_FALSE(vxsl_materials_read_gap(raster, std::vector<MaterialDrawItem>{item}));
  item.material = 1;
  EXPECT_TRUE(vxsl_materials_read_gap(raster, std::vector<MaterialDrawItem>{item}));
  item.material = 7;  // no such instance
  EXPECT_FALSE(vxsl_materials_read_gap(raster, std::vector<MaterialDrawItem>{item}));
}

}  // namespace vxsl_material_test
