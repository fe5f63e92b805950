// Draw-list items as UI instances and batches, on the no-op device: batching,
// image fit, nine-slicing, shadow growth, gradients, the record layouts
// against the shader's own, and the instance buffer's growth.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "support/ui_fixture.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace ui_instances_test {

using vexmora_render::UiBatch;
using vexmora_render::UiInstance;
using vexmora_ui::UiDrawItem;
using vexmora_ui::UiDrawList;

// Checks how draw-list items turn into instance records and batches, and how the UI pass uses them
// on the no-op device. Most cases build a short list from the two helpers here and pass it to the
// fixture's build, which resolves image and shader names through the tables a test fills
// beforehand. The returned instances hold final geometry, and each batch names a half-open range
// of them that shares one set of bindings and one blend mode. The record test compares the C++
// structs with the shader's reflection, because the GPU reads the same bytes by offset. The last
// tests drive the renderer directly for buffer growth, pipeline changes and the backdrop texture.
UiDrawItem shape(float x, float y, float w, float h) {
  UiDrawItem i;
  i.rect = {x, y, w, h};
  i.color = {1, 1, 1, 1};
  return i;
}

// An image item is a white shape with a texture name. Fit 0 stretches the image over the box, 1
// contains it and 2 covers the box. The name is resolved only when the list is built, so it may be
// unknown.
UiDrawItem image(const char* name, float w, float h, std::uint8_t fit = 0) {
  UiDrawItem i = shape(0, 0, w, h);
  i.texture = name;
  i.fit = fit;
  return i;
}

// Instance bytes are copied to the GPU as they are, so a field moved on one side only would draw
// garbage without any error. The test compares names and offsets with what the shader compiler
// reports.
TEST(UiRecords, InstanceAndGlobalsMatchTheShaderLayout) {
  auto compiled = vx_wgsl::compile(vexmora_render::ui_shader_text());
  ASSERT_TRUE(compiled) << compiled.error().message;
  const vx_wgsl::BindingInfo* g = compiled->reflection.binding(0, 0);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->type->strct, nullptr);
  EXPECT_EQ(g->type->strct->name, "Globals");
  // The size is checked as well as the offsets, since padding at the end of the struct would not
  // show in any member's offset.
  EXPECT_EQ(g->type->strct->size, sizeof(vexmora_render::UiGlobals));
  const std::pair<const char*, std::size_t> globals[] = {
      {"viewport", offsetof(vexmora_render::UiGlobals, viewport)},
      {"plane_origin", offsetof(vexmora_render::UiGlobals, plane_origin)},
      {"plane_right", offsetof(vexmora_render::UiGlobals, plane_right)},
      {"plane_down", offsetof(vexmora_render::UiGlobals, plane_down)},
      {"view_proj", offsetof(vexmora_render::UiGlobals, view_proj)},
  };
  const auto& members = g->type->strct->members;
  // Stops before the loop, which uses the member index to read the table above.
  ASSERT_EQ(members.size(), std::size(globals));
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].name, globals[i].first);
    EXPECT_EQ(members[i].offset, globals[i].second) << globals[i].first;
  }

  // Vertex attribute k + 1 is the instance lane at offset 16 k.
  const std::pair<const char*, std::size_t> lanes[] = {
      {"rect", offsetof(UiInstance, rect)},         {"color", offsetof(UiInstance, color)},
      {"border_color", offsetof(UiInstance, border_color)}, {"params", offsetof(UiInstance, params)},
      {"uv_rect", offsetof(UiInstance, uv_rect)},   {"clip", offsetof(UiInstance, clip)},
      {"radius", offsetof(UiInstance, radius)},     {"border", offsetof(UiInstance, border)},
      {"grad_to", offsetof(UiInstance, grad_to)},   {"grad_cfg", offsetof(UiInstance, grad_cfg)},
      {"xform", offsetof(UiInstance, xform)},       {"fx", offsetof(UiInstance, fx)},
      {"inset", offsetof(UiInstance, inset)},
  };
  const vx_wgsl::EntryPointInfo* vs = compiled->reflection.entry_point("vs_main");
  ASSERT_NE(vs, nullptr);
  // One more input than there are lanes, because location 0 is the quad's corner and comes from
  // outside the instance record.
  ASSERT_EQ(vs->inputs.size(), std::size(lanes) + 1);
  for (const auto& in : vs->inputs) {
    if (in.location == 0) {
      EXPECT_EQ(in.name, "corner");
      continue;
    }
    // Inputs are looked up by location and not by their order in the list, so the shader may
    // declare them in any order. Location 4, for example, is lane 3, params, at offset 48.
    const auto& lane = lanes[in.location - 1];
    EXPECT_EQ(in.name, lane.first);
    EXPECT_EQ(lane.second, (in.location - 1) * 16u) << lane.first;
  }
  // Thirteen lanes of 16 bytes. With the offsets above this also shows that nothing follows the
  // last lane.
  EXPECT_EQ(sizeof(UiInstance), 208u);
}

using UiItems = ui_test::UiNoopTest;

// Items keep their drawing order, so only neighbours can share a batch: two shapes with an image
// between them take three batches. Names that cannot be resolved fall back to the plain white quad
// and must not break a run.
TEST_F(UiItems, RunsBreakOnlyWhereTextureShaderOrBlendChange) {
  images["a"] = {3, {8, 8}};
  images["b"] = {4, {8, 8}};
  shaders["glow"] = {0, 5};
  struct Case {
    const char* name;
    std::vector<UiDrawItem> items;
    // Pairs of first and end instance, with the end not included.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  };
  UiDrawItem additive = shape(0, 0, 1, 1);
  additive.blend = 1;
  // Used twice in a row in one case, to show that neighbours with the same custom shader still
  // share a batch.
  UiDrawItem custom = shape(0, 0, 1, 1);
  custom.shader = "glow";
  UiDrawItem unknown_shader = shape(0, 0, 1, 1);
  unknown_shader.shader = "missing";
  const std::vector<Case> cases = {
      {"two shapes", {shape(0, 0, 1, 1), shape(0, 0, 1, 1)}, {{0, 2}}},
      {"shape image shape", {shape(0, 0, 1, 1), image("a", 1, 1), shape(0, 0, 1, 1)}, {{0, 1}, {1, 2}, {2, 3}}},
      {"two images", {image("a", 1, 1), image("b", 1, 1)}, {{0, 1}, {1, 2}}},
      {"unknown image is a shape", {shape(0, 0, 1, 1), image("nope", 1, 1)}, {{0, 2}}},
      {"blend", {shape(0, 0, 1, 1), additive, shape(0, 0, 1, 1)}, {{0, 1}, {1, 2}, {2, 3}}},
      {"custom shader", {shape(0, 0, 1, 1), custom, custom}, {{0, 1}, {1, 3}}},
      {"unresolved shader", {shape(0, 0, 1, 1), unknown_shader}, {{0, 2}}},
  };
  for (const Case& c : cases) {
    UiDrawList list;
    list.instances = c.items;
    const auto built = build(list);
    // A wrong batch count has to stop the test here, because the loop below indexes the batches by
    // the expected runs.
    ASSERT_EQ(built.batches.size(), c.runs.size()) << c.name;
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      EXPECT_EQ(built.batches[i].first, c.runs[i].first) << c.name;
      EXPECT_EQ(built.batches[i].end, c.runs[i].second) << c.name;
    }
  }
  UiDrawList list;
  list.instances = {image("b", 1, 1), custom};
  const auto built = build(list);
  EXPECT_EQ(built.batches[0].texture_kind, vexmora_render::kUiTextureImage);
  // The id registered for "b", not its position in the table or the list.
  EXPECT_EQ(built.batches[0].texture_id, 4u);
  EXPECT_EQ(built.batches[1].flags, 1u);
  // The slot comes from the fixture's "glow" entry, and the flag of 1 marks the batch as one with
  // a custom shader.
  EXPECT_EQ(built.batches[1].param_slot, 5u);
}

// Leaving out invisible quads saves fill work, but it must not drop one whose blend mode, border,
// gradient or shader can still change a pixel. Each case alters one clear box placed between two
// visible shapes.
TEST_F(UiItems, QuadsThatLeaveEveryPixelAsItWasAreNotDrawn) {
  shaders["glow"] = {0, 5};
  auto clear_box = [] {
    UiDrawItem i = shape(0, 0, 1280, 720);
    // The colour channels are not zero, so only the alpha of 0 can make the box count as clear.
    i.color = {0.2f, 0.3f, 0.4f, 0.0f};
    return i;
  };
  struct Case {
    const char* name;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*change)(UiDrawItem&);
    bool drawn;
  };
  const Case cases[] = {
      {"a clear fill", [](UiDrawItem&) {}, false},
      {"a clear fill added", [](UiDrawItem& i) { i.blend = 1; }, false},
      {"a clear soft shadow", [](UiDrawItem& i) { i.kind = vexmora_ui::UiInstanceKind::SoftEdge, i.feather = 4; }, false},
      {"a border of a clear colour", [](UiDrawItem& i) { i.border = {2, 2, 2, 2}; }, false},
      {"a border that shows", [](UiDrawItem& i) { i.border = {0, 2, 0, 0}, i.border_color = {1, 1, 1, 0.5f}; }, true},
      {"a border colour without width", [](UiDrawItem& i) { i.border_color = {1, 1, 1, 1}; }, false},
      {"a gradient towards a colour", [](UiDrawItem& i) { i.gradient_kind = 0, i.gradient_to = {1, 0, 0, 1}; }, true},
      {"a gradient between clear colours", [](UiDrawItem& i) { i.gradient_kind = 0; }, false},
      {"multiplied", [](UiDrawItem& i) { i.blend = 2; }, true},
      {"screened", [](UiDrawItem& i) { i.blend = 3; }, true},
      {"a custom shader", [](UiDrawItem& i) { i.shader = "glow"; }, true},
      {"a faint fill", [](UiDrawItem& i) { i.color[3] = 0.001f; }, true},
  };
  for (const Case& c : cases) {
    // A new box for each case, so that one change does not carry over into the next.
    UiDrawItem item = clear_box();
    c.change(item);
    UiDrawList list;
    list.instances = {shape(0, 0, 1, 1), item, shape(0, 0, 1, 1)};
    const auto built = build(list);
    // The two outer shapes are always drawn, so the count is 3 when the middle item is kept and 2
    // when it is dropped. The faint fill is kept although 0.001 * 255 is only about a quarter of
    // an 8-bit step: the test is for exactly zero, not for a small alpha.
    EXPECT_EQ(built.instances.size(), c.drawn ? 3u : 2u) << c.name;
  }
}

// A 200 x 100 image goes into a 100 x 100 box in the three fit modes. Cover keeps the box and cuts
// the uv, contain keeps the uv and shrinks the box, and stretch changes neither.
TEST_F(UiItems, CoverCropsTheUvAndContainShrinksTheBox) {
  // Id 0 is a valid image here, so a lookup must not treat zero as "not found".
  images["wide"] = {0, {200, 100}};
  UiDrawList list;
  list.instances = {image("wide", 100, 100, 2), image("wide", 100, 100, 1), image("wide", 100, 100, 0)};
  const auto built = build(list);
  ASSERT_EQ(built.instances.size(), 3u);
  const UiInstance& cover = built.instances[0];
  // At full height the image is 200 wide and the box shows the middle 100, which is a quarter to
  // three quarters of the uv.
  EXPECT_FLOAT_EQ(cover.uv_rect[0], 0.25f);
  EXPECT_FLOAT_EQ(cover.uv_rect[2], 0.75f);
  EXPECT_EQ(cover.rect, (vexmora_render::UiLane{0, 0, 100, 100}));
  const UiInstance& contain = built.instances[1];
  // The width limits the scale to 0.5, so the image becomes 100 x 50 and is centred with (100 -
  // 50) / 2 = 25 above it.
  EXPECT_EQ(contain.rect, (vexmora_render::UiLane{0, 25, 100, 50}));
  EXPECT_EQ(contain.uv_rect, (vexmora_render::UiLane{0, 0, 1, 1}));
  EXPECT_EQ(built.instances[2].rect, (vexmora_render::UiLane{0, 0, 100, 100}));
}

// Insets are fractions of the image and keep their size in texels on screen. A quarter of 64 is
// 16, which leaves 100 - 32 = 68 by 40 - 32 = 8 for the middle cell.
TEST_F(UiItems, NineSliceCutsWhenTheInsetsFitAndFallsBackWhenNot) {
  images["frame"] = {0, {64, 64}};
  UiDrawItem fits = image("frame", 100, 40);
  fits.slice = {0.25f, 0.25f, 0.25f, 0.25f};
  fits.radius = {4, 4, 4, 4};
  UiDrawList list;
  list.instances = {fits};
  auto built = build(list);
  ASSERT_EQ(built.instances.size(), 9u);
  const float widths[] = {16, 68, 16}, heights[] = {16, 8, 16};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Cells are listed row by row from the top left, so index 4 is the middle.
      const UiInstance& cell = built.instances[static_cast<std::size_t>(r * 3 + c)];
      EXPECT_FLOAT_EQ(cell.rect[2], widths[c]) << r << c;
      EXPECT_FLOAT_EQ(cell.rect[3], heights[r]) << r << c;
      // The item's corner radius is dropped, since rounding each cell would cut notches along the
      // inner seams.
      EXPECT_EQ(cell.radius, (vexmora_render::UiLane{}));
    }
  // The middle cell: uv 0.25..0.75 and the item's pivot (its centre).
  const UiInstance& mid = built.instances[4];
  EXPECT_EQ(mid.uv_rect, (vexmora_render::UiLane{0.25f, 0.25f, 0.75f, 0.75f}));
  // The pivot is given as a fraction of the cell itself. The item's centre is at x = 50 and the
  // cell starts at 16 and is 68 wide, which gives 34 / 68 = 0.5.
  EXPECT_FLOAT_EQ(mid.fx[2], (50.0f - 16.0f) / 68.0f);
  EXPECT_FLOAT_EQ(mid.fx[3], 0.5f);
  // All nine cells use the same image and blend mode, so slicing adds no batches.
  ASSERT_EQ(built.batches.size(), 1u);

  // Both cases fall back to a single stretched quad. In the first, insets of 16 + 16 = 32 exceed
  // the height of 30; in the second, two insets of half the image leave no middle part to stretch.
  for (const auto& [box, slice] : {std::pair{std::array<float, 2>{100, 30}, std::array<float, 4>{0.25f, 0.25f, 0.25f, 0.25f}},
                                   std::pair{std::array<float, 2>{100, 40}, std::array<float, 4>{0.5f, 0, 0.5f, 0}}}) {
    UiDrawItem item = image("frame", box[0], box[1]);
    item.slice = slice;
    list.instances = {item};
    built = build(list);
    ASSERT_EQ(built.instances.size(), 1u);
    EXPECT_EQ(built.instances[0].rect, (vexmora_render::UiLane{0, 0, box[0], box[1]}));
  }
}

// Positions are scaled and then moved by the origin, while lengths are only scaled. With scale 2
// and origin (5, 7), x = 10 becomes 25 and y = 10 becomes 27.
TEST_F(UiItems, LengthsScaleShadowsGrowAndGradientsConvert) {
  UiDrawItem shadow = shape(10, 10, 50, 20);
  shadow.kind = vexmora_ui::UiInstanceKind::SoftEdge;
  shadow.feather = 6;
  UiDrawItem grad = shape(0, 0, 10, 10);
  grad.gradient_kind = 0;
  grad.gradient_angle = 90;
  grad.gradient_mid = 0;
  grad.gradient_to = {1, 0, 0, 1};
  grad.border = {3, 1, 1, 1};
  grad.clipped = 1;
  grad.clip_rect = {1, 2, 0, 4};
  grad.clip_radius = 3;
  UiDrawList list;
  list.instances = {shadow, grad};
  const auto built = build(list, 2.0f, {5, 7});
  const UiInstance& s = built.instances[0];
  // The feather of 6 scales to 12, and the quad grows by that much on every side so the soft edge
  // is not cut off at the box.
  EXPECT_EQ(s.rect, (vexmora_render::UiLane{25 - 12, 27 - 12, 100 + 24, 40 + 24}));
  // For a shadow this lane holds how far the quad grew; for the bordered item further down it
  // holds the left border width.
  EXPECT_FLOAT_EQ(s.inset[2], 12.0f);
  EXPECT_FLOAT_EQ(s.params[0], 12.0f);
  EXPECT_FLOAT_EQ(s.params[1], 2.0f);
  const UiInstance& g = built.instances[1];
  // The angle goes in as 90 degrees and comes out in radians.
  EXPECT_NEAR(g.grad_cfg[1], 1.5708f, 1e-4f);
  // Gradient kind 0 is stored as 1, because an all-zero lane means no gradient, as the shadow
  // shows at the end.
  EXPECT_FLOAT_EQ(g.grad_cfg[0], 1.0f);
  // A midpoint of 0 is raised to a small positive value.
  EXPECT_FLOAT_EQ(g.grad_cfg[2], 0.001f);
  EXPECT_FLOAT_EQ(g.inset[2], 6.0f);  // the left border width, scaled
  // A clip of width 0 stays width 0: the shader reads it as no mask.
  EXPECT_EQ(g.clip, (vexmora_render::UiLane{7, 11, 0, 8}));
  EXPECT_FLOAT_EQ(g.params[2], 6.0f);
  EXPECT_EQ(built.instances[0].grad_cfg, (vexmora_render::UiLane{}));
}

// Capacity is counted in instances of 208 bytes. Exactly 1024 still fits the first buffer, one
// more doubles it, and a later small frame keeps the larger buffer, so capacity does not go back
// and forth between frames.
TEST_F(UiItems, InstanceBufferGrowsToPowersOfTwoAndNeverShrinks) {
  EXPECT_EQ(ui->instances.size(), 1024u * 208u);
  vexmora_render::ensure_ui_instance_capacity(*ui, gpu, 1024);
  EXPECT_EQ(ui->instance_capacity, 1024u);
  vexmora_render::ensure_ui_instance_capacity(*ui, gpu, 1025);
  EXPECT_EQ(ui->instance_capacity, 2048u);
  // 2048 * 208 bytes.
  EXPECT_EQ(ui->instances.size(), 425984u);
  vexmora_render::ensure_ui_instance_capacity(*ui, gpu, 10);
  EXPECT_EQ(ui->instances.size(), 425984u);
}

// Setting a pipeline is skipped while the blend mode stays the same. The modes 0, 0, 1, 0 need
// three settings: the first, the change to 1 and the change back.
TEST_F(UiItems, PipelinesAreSetOnlyWhereTheBlendModeChanges) {
  const std::vector<UiInstance> inst(4);
  std::vector<UiBatch> batches;
  const std::uint8_t modes[] = {0, 0, 1, 0};
  for (std::uint32_t i = 0; i < 4; ++i)
    batches.push_back(UiBatch{0, 0, 0, vexmora_render::kUiTextureWhite, 0, i, i + 1, modes[i]});
  // An empty run and a custom run whose slot is past the list draw as
  // standard ones (the empty one not at all).
  batches.push_back(UiBatch{0, 0, 0, vexmora_render::kUiTextureWhite, 0, 3, 3, 2});
  // With no custom shaders passed below, slot 0 is already past the end. The run falls back to the
  // standard pipeline of mode 0, which is still set, so it adds nothing to the count.
  batches.push_back(UiBatch{1, 0, 0, vexmora_render::kUiTextureWhite, 0, 3, 4, 0});
  const vx_gpu::TextureView target;
  vexmora_render::draw_ui_pass(*ui, gpu, target, 64, 64, inst, batches, {});
  // Had the empty run set its mode 2, the run after it would have had to set mode 0 again, and the
  // count would be 5.
  EXPECT_EQ(ui->last_pipeline_sets, 3u);
}

// The backdrop texture is kept from one capture to the next and made again only for a new size, so
// a steady window does not allocate every frame.
TEST_F(UiItems, BackdropTargetIsRemadeOnlyWhenTheSizeChanges) {
  const vx_gpu::CommandEncoder encoder = gpu.device.create_command_encoder("ui-backdrop");
  const vx_gpu::TextureView source;
  // No capture has happened yet, so the backdrop must not be read.
  EXPECT_FALSE(ui->backdrop_valid);
  vexmora_render::capture_ui_backdrop(*ui, gpu, encoder, source, 1920, 1080);
  const vx_gpu::Texture first = ui->backdrop_target;
  vexmora_render::capture_ui_backdrop(*ui, gpu, encoder, source, 1920, 1080);
  EXPECT_TRUE(ui->backdrop_target == first);
  vexmora_render::capture_ui_backdrop(*ui, gpu, encoder, source, 1280, 720);
  EXPECT_FALSE(ui->backdrop_target == first);
  EXPECT_EQ(ui->backdrop_width, 1280u);
  vexmora_render::capture_ui_backdrop(*ui, gpu, encoder, source, 0, 0);
  // A size of zero, as a minimised window may report, is raised to 1 x 1, and the capture still
  // counts as valid.
  EXPECT_EQ(ui->backdrop_width, 1u);
  EXPECT_EQ(ui->backdrop_height, 1u);
  EXPECT_TRUE(ui->backdrop_valid);
}

}  // namespace ui_instances_test
