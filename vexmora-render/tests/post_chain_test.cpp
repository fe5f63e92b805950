// The post chain's order of passes, their targets and parameters, and the
// screen-shader set's entries, checked without drawing.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "support/render_fixture.hpp"
#include "vexmora_render/post.hpp"

namespace post_chain_test {
using namespace vexmora_render;
using K = PostPassKind;
using Step = std::tuple<K, int, int>;
// The targets in the lists below are numbers: 0 holds the scene, 1 and 2 take turns holding the
// picture, 3 and 4 serve bloom, 5 and 6 the occlusion.
constexpr int O = kPostOutput;

// Switches the node on first and applies the change afterwards, so a case states only what differs
// from the defaults.
PostSettings post_with(auto&& change) {
  PostSettings s;
  s.on = true;
  change(s);
  return s;
}

// Keeps only kind, source and target; load flags and parameters are checked separately.
std::vector<Step> steps_of(const std::vector<PostPass>& passes) {
  std::vector<Step> out;
  for (const PostPass& p : passes) out.emplace_back(p.kind, p.source, p.target);
  return out;
}

struct ChainCase {
  const char* name;
  PostSettings settings;
  bool camera = true;
  // Pipeline slots of the screen-shader entries, in drawing order.
  std::vector<std::uint32_t> slots;
  std::vector<Step> expected;
};

// An occlusion known to be all ones gives way to one copy, the picture its
// apply would have made, whatever follows it.
TEST(PostChainPlan, OcclusionOfOnesIsOneCopy) {
  const PostSettings ao = post_with([](auto& s) { s.ao = true; });
  const PostSettings ao_bloom = post_with([](auto& s) { s.ao = true, s.values.bloom = true; });
  EXPECT_EQ(steps_of(plan_post_chain(ao, true, false, 64, 32, {}, 0, true)),
            (std::vector<Step>{{K::Copy, 0, 1}, {K::Finish, 1, O}}));
  // The copy moves the picture to target 1, so bloom reads from there. The later copy from 1 to 2
  // lays the picture down for the composite, which blends over it.
  EXPECT_EQ(steps_of(plan_post_chain(ao_bloom, true, true, 64, 32, {}, 0, true)),
            (std::vector<Step>{{K::Copy, 0, 1}, {K::Bright, 1, 3}, {K::Blur, 3, 4}, {K::Blur, 4, 3}, {K::Copy, 1, 2},
                               {K::Composite, 3, 2}, {K::Finish, 2, O}}));
  // Without a camera block, or with the node's occlusion off, nothing is planned for it.
  EXPECT_EQ(steps_of(plan_post_chain(ao, false, false, 64, 32, {}, 0, true)), (std::vector<Step>{{K::Finish, 0, O}}));
  EXPECT_EQ(steps_of(plan_post_chain(post_with([](auto&) {}), true, false, 64, 32, {}, 0, true)),
            (std::vector<Step>{{K::Finish, 0, O}}));
}

TEST(PostChainPlan, PassOrderAndTargets) {
  const std::vector<ChainCase> cases = {
      {"no post node", PostSettings{}, true, {}, {{K::Finish, 0, O}}},
      {"grade at identity", post_with([](auto& s) {
         // These are the neutral values, so no grade pass is planned; the next case moves the gain
         // by just 0.01 and gets one.
         s.values.exposure = 0.0f, s.values.contrast = 1.0f, s.values.saturation = 1.0f;
       }), true, {}, {{K::Finish, 0, O}}},
      {"gain 1.01", post_with([](auto& s) { s.values.gain = 1.01f; }), true, {},
       {{K::Grade, 0, 1}, {K::Finish, 1, O}}},
      {"bloom", post_with([](auto& s) { s.values.bloom = true; }), true, {},
       {{K::Bright, 0, 3}, {K::Blur, 3, 4}, {K::Blur, 4, 3}, {K::Copy, 0, 1}, {K::Composite, 3, 1}, {K::Finish, 1, O}}},
      {"occlusion and bloom", post_with([](auto& s) { s.ao = true, s.values.bloom = true; }), true, {},
       {{K::Occlusion, kPostDepthSource, 5}, {K::OcclusionBlur, 5, 6}, {K::OcclusionBlur, 6, 5},
        {K::OcclusionApply, 0, 1}, {K::Bright, 1, 3}, {K::Blur, 3, 4}, {K::Blur, 4, 3}, {K::Copy, 1, 2},
        {K::Composite, 3, 2}, {K::Finish, 2, O}}},
      {"every effect", post_with([](auto& s) {
         // With everything on, each full-picture effect reads the target the previous one wrote
         // and writes the other of 1 and 2. A new effect therefore swaps the source and target of
         // every one after it, the finish's source included.
         auto& v = s.values;
         s.ao = true, v.bloom = true, v.dof_focus = 4.0f, v.dof_max_blur = 8.0f, v.motion_blur = 0.5f;
         v.denoise = 0.3f, v.exposure = 1.0f, v.distortion = 0.2f, v.sharpen = 0.5f;
       }), true, {0, 1},
       {{K::Occlusion, kPostDepthSource, 5}, {K::OcclusionBlur, 5, 6}, {K::OcclusionBlur, 6, 5},
        {K::OcclusionApply, 0, 1}, {K::Bright, 1, 3}, {K::Blur, 3, 4}, {K::Blur, 4, 3}, {K::Copy, 1, 2},
        {K::Composite, 3, 2}, {K::DepthOfField, 2, 1}, {K::Motion, 1, 2}, {K::Denoise, 2, 1}, {K::Screen, 1, 2},
        {K::Screen, 2, 1}, {K::Grade, 1, 2}, {K::Lens, 2, 1}, {K::Sharpen, 1, 2}, {K::Finish, 2, O}}},
      {"no camera block: occlusion, focus and motion skipped, screen shaders run", post_with([](auto& s) {
         // These three effects need the camera's depth or matrices, so without a camera block they
         // drop out, and the screen shader reads the scene directly.
         s.ao = true, s.values.dof_focus = 4.0f, s.values.dof_max_blur = 8.0f, s.values.motion_blur = 0.5f;
       }), false, {0}, {{K::Screen, 0, 1}, {K::Finish, 1, O}}},
      {"no camera block and nothing else", post_with([](auto& s) { s.ao = true; }), false, {}, {{K::Finish, 0, O}}},
      {"stale slot skipped, the next entry reads the unchanged picture", post_with([](auto&) {}), true, {7, 0, 1},
       {{K::Screen, 0, 1}, {K::Screen, 1, 2}, {K::Finish, 2, O}}},
      {"node switched off", [] {
         // The on flag is left unset, so bloom and sharpen are requested but must not be planned.
         PostSettings s;
         s.values.bloom = true, s.values.sharpen = 1.0f, s.ao = false;
         return s;
       }(), true, {}, {{K::Finish, 0, O}}},
      {"motion blur without a streak cap", post_with([](auto& s) {
         // A cap of zero allows no streak at all, so the pass is dropped instead of copying the
         // picture.
         s.values.motion_blur = 0.5f, s.motion_max_streak = 0.0f;
       }), true, {}, {{K::Finish, 0, O}}},
  };
  for (const ChainCase& c : cases) {
    // The last argument says that two pipelines exist, so slots 0 and 1 are usable and slot 7 is
    // stale.
    const auto passes = plan_post_chain(c.settings, c.camera, false, 64, 32, c.slots, 2);
    EXPECT_EQ(steps_of(passes), c.expected) << c.name;
    // Only the bloom composite loads what is under it.
    for (const PostPass& p : passes) EXPECT_EQ(p.load, p.kind == K::Composite) << c.name;
  }
}

TEST(PostChainPlan, ShortcutFinishHasNoTexelAndUnitAspect) {
  const auto shortcut = plan_post_chain(PostSettings{}, true, false, 64, 32, {}, 0);
  // When the finish is the only pass, its texel height stays 0 and its aspect 1. With a grade
  // before it, they are 1 / 32 and 64 / 32 = 2 for this 64 x 32 picture.
  EXPECT_EQ(shortcut.back().params.lanes[0].y, 0.0f);
  EXPECT_EQ(shortcut.back().params.lanes[6].y, 1.0f);
  const auto graded = plan_post_chain(post_with([](auto& s) { s.values.gain = 2.0f; }), true, false, 64, 32, {}, 0);
  EXPECT_EQ(graded.back().params.lanes[0].y, 1.0f / 32.0f);
  EXPECT_EQ(graded.back().params.lanes[6].y, 2.0f);
}

TEST(PostChainPlan, OcclusionSizeAndStepFollowRetro) {
  const PostSettings s = post_with([](auto& v) { v.ao = true; });
  for (const bool retro : {false, true}) {
    const auto passes = plan_post_chain(s, true, retro, 64, 32, {}, 0);
    // The checks below pick passes by position, so a change in the plan has to stop the test here.
    ASSERT_EQ(passes[1].kind, K::OcclusionBlur);
    const auto& l = passes[1].params.lanes;
    const float step = retro ? 0.5f : 1.0f;
    // These are texel sizes of the occlusion target: 64 x 32 in retro mode, otherwise half that,
    // 32 x 16.
    EXPECT_EQ(l[0].x, retro ? 1.0f / 64.0f : 1.0f / 32.0f) << retro;
    EXPECT_EQ(l[0].y, retro ? 1.0f / 32.0f : 1.0f / 16.0f) << retro;
    // The first blur steps only across, in z, and the second only down, in w; together they make
    // the two-way blur.
    EXPECT_EQ(passes[1].params.lanes[1], vexmora_core::math::Vec4(0.0f, 0.0f, step, 0.0f)) << retro;
    EXPECT_EQ(passes[2].params.lanes[1], vexmora_core::math::Vec4(0.0f, 0.0f, 0.0f, step)) << retro;
  }
}

TEST(PostChainPlan, TapCountsAndFocusRanges) {
  // A quality of 0 stands for 16 taps; other values are held to 4..64, so 1 and 2 give 4 and 100
  // gives 64.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> dof = {{0, 16}, {1, 4}, {2, 4}, {10, 10}, {100, 64}};
  for (auto [quality, taps] : dof) {
    EXPECT_EQ(dof_taps(quality), taps) << quality;
    // Depth of field is the only effect asked for, so it is pass 0, and its tap count travels as a
    // float in a parameter lane.
    const auto passes = plan_post_chain(post_with([&](auto& s) {
                                          s.values.dof_focus = 3.0f, s.values.dof_max_blur = 6.0f;
                                          s.values.dof_quality = quality;
                                        }),
                                        true, false, 16, 16, {}, 0);
    EXPECT_EQ(passes[0].params.lanes[2].x, static_cast<float>(taps)) << quality;
  }
  // Motion blur follows the same rule with its own numbers: 0 means 12, and the range is 4..32.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> motion = {{0, 12}, {3, 4}, {20, 20}, {40, 32}};
  for (auto [samples, taps] : motion) {
    PostSettings s = post_with([&](auto& v) { v.values.motion_blur = 0.5f, v.values.motion_samples = samples; });
    EXPECT_EQ(dof_cam_of(K::Motion, s, PostCameraInput{}).motion.y, static_cast<float>(taps)) << samples;
  }
  // Near range 0 takes half the far range; the far range has a floor.
  auto focus_lanes = [](float range, float near) {
    return plan_post_chain(post_with([&](auto& s) {
                             s.values.dof_focus = 3.0f, s.values.dof_max_blur = 6.0f;
                             s.values.dof_range = range, s.values.dof_near_range = near;
                           }),
                           true, false, 16, 16, {}, 0)[0]
        .params.lanes;
  };
  EXPECT_EQ(focus_lanes(5.0f, 0.0f)[5].w, 2.5f);
  EXPECT_EQ(focus_lanes(5.0f, 1.5f)[5].w, 1.5f);
  // A far range of 0 is raised to 0.001. The near range gets the same floor, since half of 0.001
  // would be 0.0005.
  EXPECT_EQ(focus_lanes(0.0f, 0.0f)[1].x, 0.001f);
  EXPECT_EQ(focus_lanes(0.0f, 0.0f)[5].w, 0.001f);
}

TEST(PostChainPlan, CameraRecords) {
  PostCameraInput camera;
  // Each matrix gets a different diagonal, so one put in the wrong field shows up as a mismatch.
  camera.proj = vexmora_core::math::Mat4(2.0f);
  camera.inv_proj = vexmora_core::math::Mat4(0.5f);
  camera.fog = {10.0f, 50.0f, 1.0f, 0.0f};
  PostSettings s = post_with([](auto& v) {
    v.values.ao_radius = 0.5f, v.values.ao_strength = 0.7f, v.values.motion_blur = 0.25f;
    v.motion_max_streak = 36.0f;
    v.inv_view_proj = vexmora_core::math::Mat4(3.0f);
    v.prev_view_proj = vexmora_core::math::Mat4(4.0f);
  });
  // The bias follows the radius: 2.0 gives 0.06 below, which is 0.03 per unit. At 0.5 that would
  // be 0.015, so the floor of 0.02 applies.
  const SsaoParams ao = ssao_params_of(s, camera);
  EXPECT_EQ(ao.params, vexmora_core::math::Vec4(0.5f, 0.7f, 0.02f, 0.0f)) << "bias floor";
  EXPECT_EQ(ao.fog, camera.fog);
  s.values.ao_radius = 2.0f;
  EXPECT_FLOAT_EQ(ssao_params_of(s, camera).params.z, 0.06f);
  // Depth of field and the screen shaders fill only the inverse projection.
  for (K kind : {K::DepthOfField, K::Screen}) {
    // The settings hold motion matrices and a blur amount at this point, so zeros here show that
    // the other kinds ignore them.
    const DofCam d = dof_cam_of(kind, s, camera);
    EXPECT_EQ(d.inv_proj, camera.inv_proj);
    EXPECT_EQ(d.prev_view_proj, vexmora_core::math::Mat4(0.0f));
    EXPECT_EQ(d.motion, vexmora_core::math::Vec4(0.0f));
  }
  const DofCam m = dof_cam_of(K::Motion, s, camera);
  EXPECT_EQ(m.inv_view_proj, vexmora_core::math::Mat4(3.0f));
  EXPECT_EQ(m.prev_view_proj, vexmora_core::math::Mat4(4.0f));
  // The lanes are blur amount, tap count and longest streak; 12 is the count when the sample
  // setting is left alone.
  EXPECT_EQ(m.motion, vexmora_core::math::Vec4(0.25f, 12.0f, 36.0f, 0.0f));
}

// ---- the screen-shader set ---------------------------------------------------

struct PostShaderSetTest : render_test::GpuTest {
  using Passes = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;
  // Appends a fragment entry point to the shared host text, which supplies VsOut and
  // vxsl_post_color, to make the smallest complete module.
  static std::string module_text() {
    return post_host_text() + "\n@fragment\nfn fs_vxsl_post(in: VsOut) -> @location(0) vec4<f32> {\n"
                              "    return vec4<f32>(vxsl_post_color(in.uv).rgb, 1.0);\n}\n";
  }
};

TEST_F(PostShaderSetTest, PipelineSlotsAndEntries) {
  PostShaderSet set = create_post_shader_set(gpu);
  EXPECT_EQ(build_post_shader_pipeline(set, gpu, module_text()), 0u);
  EXPECT_EQ(build_post_shader_pipeline(set, gpu, module_text()), 1u);
  // Rebuilding keeps the slot, so entries still point at it; a slot past the
  // end appends.
  EXPECT_EQ(build_post_shader_pipeline(set, gpu, module_text(), 0u), 0u);
  EXPECT_EQ(build_post_shader_pipeline(set, gpu, module_text(), 9u), 2u);
  // Asking for slot 9 added one pipeline at the end and did not pad the list up to ten.
  EXPECT_EQ(set.pipelines.size(), 3u);

  const std::vector<std::uint8_t> one(16, 1), two(32, 2);
  // Each pair is a pipeline slot and that entry's uniform bytes.
  update_post_shader_params(set, gpu, Passes{{0, {}}, {1, one}, {2, two}});
  ASSERT_EQ(set.entries.size(), 3u);
  EXPECT_EQ(set.entries[0].size, 16u) << "no uniforms still get a 16-byte buffer";
  EXPECT_EQ(set.entries[0].buffer.size(), 16u);
  EXPECT_EQ(set.entries[2].size, 32u);
  const vx_gpu::Buffer first = set.entries[1].buffer;

  // New values of the same size keep the buffer; a new size makes a new one.
  const vx_gpu::Buffer third = set.entries[2].buffer;
  const vx_gpu::Buffer empty = set.entries[0].buffer;
  // Buffers belong to the position in the list, not to the pipeline slot. Entries 1 and 2 swap
  // slots but keep their sizes of 16 and 32 bytes, and so their buffers; entry 0 grows from 16 to
  // 32 and gets a new one.
  update_post_shader_params(set, gpu, Passes{{0, two}, {2, std::vector<std::uint8_t>(16, 7)}, {1, two}});
  EXPECT_EQ(set.entries[1].buffer, first);
  EXPECT_EQ(set.entries[1].slot, 2u);
  EXPECT_EQ(set.entries[2].buffer, third);
  EXPECT_NE(set.entries[0].buffer, empty);
  EXPECT_EQ(set.entries[0].size, 32u);

  // Three to one drops the others; back to three makes them anew.
  update_post_shader_params(set, gpu, Passes{{0, two}});
  EXPECT_EQ(set.entries.size(), 1u);
  update_post_shader_params(set, gpu, Passes{{0, two}, {2, one}, {1, two}});
  ASSERT_EQ(set.entries.size(), 3u);
  // Entry 2 is again 32 bytes, just as before the cut, yet its buffer differs, so a dropped entry
  // is not kept for reuse.
  EXPECT_NE(set.entries[2].buffer, third);
  EXPECT_NE(set.entries[1].buffer, first);

  update_post_shader_params(set, gpu, Passes{});
  EXPECT_TRUE(set.entries.empty());
  // Puts an entry back, so that the clear below has both entries and pipelines to drop.
  update_post_shader_params(set, gpu, Passes{{1, one}});
  clear_post_shaders(set);
  EXPECT_TRUE(set.pipelines.empty());
  EXPECT_TRUE(set.entries.empty());
  EXPECT_TRUE(set.layout) << "the layouts stay";
  EXPECT_EQ(all_errors(), "");
}

}  // namespace post_chain_test
