// The field module's distance and shadow functions run on Mesa's software
// renderer through the shader rig and compared with the formulas in C++.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "shader_rig.hpp"
#include "support/field_volumes.hpp"
#include "support/render_fixture.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vx_wgsl/wgsl.hpp"

#include <glm/gtc/quaternion.hpp>

using namespace vexmora_render;
using render_test::TestVolume;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {

// Every case is three vec4: (op, a, b, c), then two vectors. Each op calls
// one field function; a module holds only the ops a run needs, since the
// driver inlines every call and a shader holding them all takes minutes to
// compile on the software renderer.
const std::map<int, std::string>& op_bodies() {
  static const std::map<int, std::string> ops{
      {0, "let v = volumes_d(c1.xyz); return vec4<f32>(map_d(c1.xyz), analytic_d(c1.xyz), v.x, v.y);"},
      {1, "return vec4<f32>(smin(c0.y, c0.z, c0.w), sd_sphere(c1.xyz, c1.w), 0.0, 0.0);"},
      {2, "return vec4<f32>(safe_inv(c1.xyz), 0.0);"},
      {3, "return vec4<f32>(slab_span(c1.xyz, safe_inv(c2.xyz), vec3<f32>(0.0, 0.0, 5.0), vec3<f32>(1.0)), 0.0, 0.0);"},
      {4, "let s = field_span(c1.xyz, c2.xyz, c0.y); let probe = c1.xyz + c2.xyz * c0.z;\n"
          "      return vec4<f32>(s, f32(containing_volume(probe, 0.0)), select(0.0, 1.0, inside_volume_box_eps(probe, 0.0)));"},
      {5, "return vec4<f32>(volume_d(u32(c0.y), c1.xyz), 0.0, 0.0, 0.0);"},
      {6, "return vec4<f32>(field_vis(c1.xyz, c2.xyz, c0.y, c0.z, 0.0, c0.w, u32(c1.w)), 0.0, 0.0, 0.0);"},
      {7, "return vec4<f32>(point_vis(c1.xyz, c2.xyz, u32(c0.y), vec2<u32>(0u)), 0.0, 0.0, 0.0);"},
      {8, "return vec4<f32>(contact_vis(c1.xyz, vec3<f32>(0.0, 0.0, 1.0), c2.xyz, vec2<u32>(c0.yz)), 0.0, 0.0, 0.0);"},
      {9, "return vec4<f32>(shadow_post(c0.y, vec2<u32>(c0.zw)), 0.0);"},
      {10, "return vec4<f32>(bayer4(vec2<u32>(c0.yz)), ign(vec2<u32>(c0.yz)), 0.0, 0.0);"},
      {11, "return vec4<f32>(sun_shadow(c1.xyz, c2.xyz, vec2<u32>(0u)), 0.0);"},
      {12, "return vec4<f32>(sdf_ao(c1.xyz, c2.xyz), 0.0, 0.0, 0.0);"},
  };
  return ops;
}

std::string cases_code(const std::vector<std::pair<int, std::string>>& bodies, const std::string& extra = {}) {
  std::string code = extra + R"(
fn rig_case(i: u32) -> vec4<f32> {
  let c0 = cases[3u * i];
  let c1 = cases[3u * i + 1u];
  let c2 = cases[3u * i + 2u];
  rig_sun = c2.w;
  switch u32(c0.x) {
)";
  for (const auto& [op, body] : bodies) code += "    case " + std::to_string(op) + "u: { " + body + " }\n";
  code += "    default: { return vec4<f32>(-1.0); }\n  }\n}\n";
  return code;
}
std::string cases_code(std::initializer_list<int> ops) {
  std::vector<std::pair<int, std::string>> bodies;
  for (int op : ops) bodies.emplace_back(op, op_bodies().at(op));
  return cases_code(bodies);
}

struct FieldCase {
  Vec4 head, a, b;
};

// ---- the formulas, in C++ ----
float smin_ref(float a, float b, float k) {
  const float h = std::clamp(0.5f + 0.5f * (b - a) / k, 0.0f, 1.0f);
  return b + (a - b) * h - k * h * (1.0f - h);
}
float sphere_ref(Vec3 p, float r) { return glm::length(p) - r; }
float blob_ref(Vec3 p, Vec3 c, float s) {
  const Vec3 q = (p - c) / s;
  float d = sphere_ref(q - Vec3(0.26f, 0.10f, 0.0f), 0.55f);
  d = smin_ref(d, sphere_ref(q - Vec3(-0.24f, 0.16f, 0.12f), 0.50f), 0.30f);
  d = smin_ref(d, sphere_ref(q - Vec3(0.06f, -0.22f, -0.14f), 0.50f), 0.30f);
  d = smin_ref(d, sphere_ref(q - Vec3(-0.10f, -0.06f, 0.24f), 0.48f), 0.30f);
  return d * s;
}
float analytic_ref(const RaymarchGlobals& g, Vec3 p) {
  const int n = std::min(int(g.params.y), 16);
  if (n == 0) return 1e9f;
  float d = blob_ref(p, Vec3(g.blobs[0]), std::max(g.blobs[0].w, 0.02f));
  for (int i = 1; i < n; ++i)
    d = smin_ref(d, blob_ref(p, Vec3(g.blobs[i]), std::max(g.blobs[i].w, 0.02f)), 0.3f * std::max(g.blobs[i].w, 0.05f));
  return d;
}

// |actual - expected| within tol relative to the larger of 1 and |expected|.
void expect_close(float actual, float expected, float tol, const char* what) {
  EXPECT_LE(std::fabs(actual - expected), tol * std::max(1.0f, std::fabs(expected)))
      << what << ": " << actual << " vs " << expected;
}
constexpr float kArith = 1e-5f, kTrans = 1e-3f;

struct FieldShader : render_test::GlGpuTest {
  void SetUp() override {
    GlGpuTest::SetUp();
    if (IsSkipped()) return;
    raymarcher = create_raymarcher(gpu);
  }
  void TearDown() override { EXPECT_EQ(all_errors(), ""); }

  std::vector<Vec4> run(const RaymarchGlobals& g, std::initializer_list<int> ops,
                        const std::vector<FieldCase>& cases, std::vector<vx_gpu::OverrideConstant> constants = {}) {
    return run_module(g, cases_code(ops), cases, std::move(constants));
  }
  // Cases of ops given here, with test functions of their own.
  std::vector<Vec4> run_with(const RaymarchGlobals& g, const std::vector<std::pair<int, std::string>>& bodies,
                             const std::string& functions, const std::vector<FieldCase>& cases) {
    return run_module(g, cases_code(bodies, functions), cases, {});
  }
  std::vector<Vec4> run_module(const RaymarchGlobals& g, const std::string& code, const std::vector<FieldCase>& cases,
                               std::vector<vx_gpu::OverrideConstant> constants) {
    upload_raymarch_globals(raymarcher, gpu, g);
    const std::string module = render_test::rig_module(code);
    std::vector<Vec4> flat;
    for (const auto& c : cases) flat.insert(flat.end(), {c.head, c.a, c.b});
    auto out = render_test::run_rig(gpu, raymarcher, module, flat, 3, {}, {}, std::move(constants));
    EXPECT_EQ(out.size(), cases.size());
    out.resize(cases.size(), Vec4(-99.0f));
    return out;
  }
  void volumes(const std::vector<const TestVolume*>& list) {
    std::vector<BakedVolumeView> views;
    for (const auto* v : list) views.push_back(v->view());
    ASSERT_EQ(sync_field_volumes(raymarcher, gpu, views), list.size());
  }
  static TestVolume filled(float d, Vec3 half) {
    TestVolume v({2, 2, 2}, half);
    std::fill(v.distances.begin(), v.distances.end(), d);
    return v;
  }

  Raymarcher raymarcher;
};

FieldCase map_at(Vec3 p) { return {Vec4(0.0f), Vec4(p, 0.0f), Vec4(0.0f)}; }
FieldCase volume_at(int slot, Vec3 p) {
  return {Vec4(5.0f, float(slot), 0.0f, 0.0f), Vec4(p, 0.0f), Vec4(0.0f)};
}
// The span from ro along rd, and the drawn box containing ro + probe rd.
FieldCase span_of(Vec3 ro, Vec3 rd, float max_t, float probe) {
  return {Vec4(4.0f, max_t, probe, 0.0f), Vec4(ro, 0.0f), Vec4(rd, 0.0f)};
}
FieldCase vis_of(Vec3 ro, Vec3 l, float max_d, float k, float lift, int steps) {
  return {Vec4(6.0f, max_d, k, lift), Vec4(ro, float(steps)), Vec4(l, 0.0f)};
}

}  // namespace

TEST(FieldModule, HostStubAndModuleValidate) {
  auto compiled = vx_wgsl::compile(render_test::rig_module(cases_code({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})));
  ASSERT_TRUE(compiled.has_value()) << compiled.error().to_string();
  // Exactly one splice region, holding the stub.
  const std::string text(field_wgsl());
  const auto begin = text.find("//[vxsl-field-custom-begin]");
  const auto end = text.find("//[vxsl-field-custom-end]");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(text.find("//[vxsl-field-custom-begin]", begin + 1), std::string::npos);
  EXPECT_NE(text.substr(begin, end - begin).find("return 1e9;"), std::string::npos);
}

TEST_F(FieldShader, BlobsAloneVolumesAloneAndNothing) {
  RaymarchGlobals g;
  g.params = Vec4(0.0f, 2.0f, 0.3f, 0.0f);
  g.blobs[0] = Vec4(0.0f, 0.0f, 3.0f, 1.0f);
  g.blobs[1] = Vec4(1.0f, 0.5f, 3.0f, 0.6f);
  const std::vector<Vec3> points{{0, 0, 0}, {0.4f, 0.1f, 3.0f}, {2, -1, 4}};
  std::vector<FieldCase> cases;
  for (auto p : points) cases.push_back(map_at(p));
  cases.push_back({Vec4(1.0f, 1.0f, 1.0f, 0.5f), Vec4(3.0f, 4.0f, 0.0f, 2.0f), Vec4(0.0f)});
  const auto out = run(g, {0, 1}, cases);
  for (std::size_t i = 0; i < points.size(); ++i) {
    expect_close(out[i].x, analytic_ref(g, points[i]), kTrans, "map_d with blobs only");
    expect_close(out[i].y, out[i].x, kArith, "analytic_d");
    EXPECT_EQ(out[i].w, 0.0f) << "no volume contributed";
  }
  EXPECT_EQ(out[3].x, 0.875f);  // smin(1, 1, 0.5)
  EXPECT_EQ(out[3].y, 3.0f);    // |(3, 4, 0)| - 2

  // Nothing at all: the shape stub's 1e9, exactly.
  const auto none = run(RaymarchGlobals{}, {0}, {map_at({0, 0, 0}), map_at({5, 1, 2})});
  EXPECT_EQ(none[0].x, 1e9f);
  EXPECT_EQ(none[1].x, 1e9f);
}

TEST_F(FieldShader, BrickDistances) {
  const TestVolume three = filled(3.0f, Vec3(1.0f)), inside = filled(-1.0f, Vec3(1.0f));
  volumes({&three, &inside});
  RaymarchGlobals g;
  g.vol_center[0] = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
  g.vol_half[0] = Vec4(1.0f, 1.0f, 1.0f, 1.0f);
  g.vol_center[1] = Vec4(0.0f, 10.0f, 0.0f, 1.0f);
  g.vol_half[1] = Vec4(1.0f, 1.0f, 1.0f, 0.0f);
  const auto out = run(g, {5, 0}, {volume_at(0, {11, 0, 0}), volume_at(0, {3, 0, 0}), volume_at(1, {1.01f, 10, 0}),
                           map_at({0.5f, 0.2f, 0}), map_at({0, 12, 0})});
  EXPECT_EQ(out[0].x, 10.0f);                // beyond 4 + 2k: the box distance, no fetch
  expect_close(out[1].x, 5.0f, kArith, "box distance plus the edge sample");
  expect_close(out[2].x, 0.08f, kArith, "just outside a brick holding -1");
  for (int i : {3, 4}) {
    EXPECT_EQ(out[i].w, 1.0f);
    EXPECT_EQ(out[i].x, out[i].z) << "no blobs: map_d is the volume fold";
  }
}

// One bake serves a model at every rotation: the slot's turn takes the
// sample point into the bake's own frame, for the brick's box as for its
// voxels, and a shadow ray meets the bake where it stands turned.
TEST_F(FieldShader, ATurnedBakeIsSampledInItsOwnFrame) {
  // A bar along its own x, 8 long: each voxel column holds its x index.
  TestVolume ramp({4, 2, 2}, Vec3(2.0f, 0.5f, 0.5f));
  for (std::uint32_t z = 0; z < 2; ++z)
    for (std::uint32_t y = 0; y < 2; ++y)
      for (std::uint32_t x = 0; x < 4; ++x) ramp.set(x, y, z, float(x));
  TestVolume solid({8, 2, 2}, Vec3(4.0f, 0.5f, 0.5f));
  std::fill(solid.distances.begin(), solid.distances.end(), -1.0f);
  volumes({&ramp, &solid});
  RaymarchGlobals g;
  g.vol_center[0] = Vec4(0.0f, 0.0f, 0.0f, 2.0f);
  g.vol_half[0] = Vec4(2.0f, 0.5f, 0.5f, 0.0f);
  g.vol_center[1] = Vec4(20.0f, 0.0f, 0.0f, 2.0f);
  g.vol_half[1] = Vec4(4.0f, 0.5f, 0.5f, 0.0f);
  // Both stand upright: a quarter turn about z takes their x to the world's y.
  const auto upright = glm::angleAxis(1.5707964f, Vec3(0.0f, 0.0f, 1.0f));
  RaymarchGlobals turned = g;
  for (std::uint32_t slot : {0u, 1u}) set_volume_turn(turned, slot, glm::conjugate(upright));
  const std::vector<FieldCase> cases{
      volume_at(0, {0.0f, 0.5f, 0.0f}),        // voxel column 2 when turned
      volume_at(0, {0.0f, -1.5f, 0.0f}),       // column 0 when turned
      volume_at(0, {1.5f, 0.0f, 0.0f}),        // inside the lying bar only
      vis_of({20.0f, 3.0f, -5.0f}, {0.0f, 0.0f, 1.0f}, 20, 8, 0.05f, 64),  // crosses the standing bar only
      vis_of({23.0f, 0.0f, -5.0f}, {0.0f, 0.0f, 1.0f}, 20, 8, 0.05f, 64),  // crosses the lying bar only
  };
  const auto flat = run(g, {5, 6}, cases);
  const auto out = run(turned, {5, 6}, cases);
  expect_close(out[0].x, 2.0f, kTrans, "turned: column 2");
  expect_close(out[1].x, 0.0f, kTrans, "turned: column 0");
  expect_close(out[2].x, 2.5f, kTrans, "turned: 1 beyond the bar's side, plus its edge sample (1.5)");
  EXPECT_EQ(out[3].x, 0.0f) << "the standing bar shadows the ray";
  EXPECT_EQ(out[4].x, 1.0f) << "where it lay, nothing";
  expect_close(flat[0].x, 1.5f, kTrans, "unturned: between columns 1 and 2");
  expect_close(flat[2].x, 3.0f, kTrans, "unturned: inside, column 3");
  EXPECT_EQ(flat[3].x, 1.0f);
  EXPECT_EQ(flat[4].x, 0.0f);

  // No turn at all reads exactly as a slot that never had one.
  RaymarchGlobals unturned = g;
  for (std::uint32_t slot : {0u, 1u}) set_volume_turn(unturned, slot, vexmora_core::math::Quat{});
  EXPECT_EQ(run(unturned, {5, 6}, cases), flat);
}

TEST_F(FieldShader, OverlappingVolumesHaveNoInnerWall) {
  const TestVolume air = filled(0.5f, Vec3(4.0f));
  volumes({&air, &air});
  RaymarchGlobals g;
  g.vol_center[0] = Vec4(-2.0f, 0.0f, 0.0f, 1.0f);
  g.vol_center[1] = Vec4(2.0f, 0.0f, 0.0f, 1.0f);
  g.vol_half[0] = g.vol_half[1] = Vec4(4.0f, 4.0f, 4.0f, 0.2f);
  const float fold = smin_ref(0.5f, 0.5f, 0.2f);
  const auto both = run(g, {0}, {map_at({1.95f, 0, 0}), map_at({0, 0, 0}), map_at({5.5f, 0, 0}), map_at({0, 3.9f, 0})});
  expect_close(both[0].x, fold, kTrans, "at A's face inside B");
  expect_close(both[1].x, fold, kTrans, "deep inside both");
  expect_close(both[2].x, 1.5f, kTrans, "the union's outer side face tapers");
  expect_close(both[3].x, fold, kTrans, "the top face does not");
  g.vol_center[1].w = 0.0f;
  const auto alone = run(g, {0}, {map_at({1.95f, 0, 0})});
  expect_close(alone[0].x, 1.95f, kTrans, "a lone volume's face tapers");
}

TEST_F(FieldShader, ShadowOnlyVolumeIsInTheFieldButNotDrawn) {
  const TestVolume air = filled(0.5f, Vec3(1.0f));
  volumes({&air});
  RaymarchGlobals g;
  g.vol_half[0] = Vec4(1.0f, 1.0f, 1.0f, 0.0f);
  const std::vector<FieldCase> cases{map_at({0, 0, 0}), span_of({0, 0, -5}, {0, 0, 1}, 100.0f, 5.0f)};
  g.vol_center[0] = Vec4(0.0f, 0.0f, 0.0f, 3.0f);
  const auto kind3 = run(g, {0, 4}, cases);
  g.vol_center[0].w = 1.0f;
  const auto kind1 = run(g, {0, 4}, cases);
  // Air of 0.5 inside a lone unit brick: the side taper (2 - edge 1) rules.
  expect_close(kind3[0].x, 1.0f, kTrans, "kind 3 in map_d");
  EXPECT_GT(kind3[1].x, kind3[1].y) << "kind 3 is not in the drawn span";
  EXPECT_EQ(kind3[1].z, -1.0f);
  EXPECT_EQ(kind3[1].w, 0.0f);
  expect_close(kind1[0].x, 1.0f, kTrans, "kind 1 in map_d");
  EXPECT_LE(kind1[1].x, kind1[1].y);
  // The tight box (the whole brick) grown by the pad of 0.5: from z = -1.5.
  expect_close(kind1[1].x, 3.5f, kArith, "span start");
  EXPECT_EQ(kind1[1].z, 0.0f);
  EXPECT_EQ(kind1[1].w, 1.0f);
}

TEST_F(FieldShader, RayBoundsIntersection) {
  const auto out = run(RaymarchGlobals{}, {2, 3}, {{Vec4(2.0f, 0, 0, 0), Vec4(0.0f, 1.0f, -0.0f, 0.0f), Vec4(0.0f)},
                                           {Vec4(3.0f, 0, 0, 0), Vec4(0.0f), Vec4(0.0f, 0.0f, 1.0f, 0.0f)},
                                           {Vec4(3.0f, 0, 0, 0), Vec4(3.0f, 0.0f, 0.0f, 0.0f), Vec4(0, 0, 1, 0)}});
  expect_close(out[0].x, 1e8f, kArith, "safe_inv(0)");
  EXPECT_EQ(out[0].y, 1.0f);
  expect_close(out[0].z, 1e8f, kArith, "safe_inv(-0)");
  EXPECT_EQ(out[1].x, 4.0f);
  EXPECT_EQ(out[1].y, 6.0f);
  EXPECT_GT(out[2].x, out[2].y) << "a ray beside the box misses";
}

TEST_F(FieldShader, MarchedVisibility) {
  RaymarchGlobals g;
  g.params = Vec4(0.0f, 1.0f, 0.3f, 0.0f);
  g.blobs[0] = Vec4(0.0f, 5.0f, 0.0f, 1.0f);
  g.shape_meta = Vec4(1.0f, 0.0f, 0.0f, 0.0f);
  g.shape_pos[0] = Vec4(0.0f, 0.0f, 5.0f, 1.0f);
  g.shape_aux[0] = Vec4(1.0f, 0.0f, 0.0f, 0.0f);
  g.prox_count = Vec4(2.0f, 0.0f, 0.0f, 0.0f);
  g.prox_a[0] = Vec4(10.0f, 0.0f, 0.0f, 1.0f);  // the character, holding the start point
  g.prox_a[1] = Vec4(15.0f, 0.0f, 0.5f, 1.0f);
  g.point_count = Vec4(2.0f, 0.0f, 0.0f, 0.0f);
  g.point_pos[0] = g.point_pos[1] = Vec4(0.0f, 10.0f, 0.0f, 20.0f);
  g.point_shape[1] = Vec4(0.0f, 0.0f, 0.0f, 2.0f);  // casts shadows
  g.point_steps = Vec4(32.0f, 1.0f, 0.0f, 0.0f);
  g.ao_params = Vec4(1.0f, 0.0f, 0.5f, 0.0f);
  g.contact = Vec4(1.0f, 0.5f, 8.0f, 1.0f);  // on, but there is no prepass
  const Vec3 up(0, 1, 0);
  const auto out = run(g, {6}, {
                                   vis_of({0, 0, 0}, {0, 0, -1}, 50, 8, 0.05f, 64),     // nothing relevant
                                   vis_of({0, 0, 0}, up, 50, 8, 0.05f, 1),              // steps run out
                                   vis_of({0, 0, 0}, up, 50, 8, 0.05f, 64),             // into the blob
                                   vis_of({10, 0, 0.5f}, {0, 0, 1}, 50, 8, 0.05f, 64),  // plane and character
                                   vis_of({10, 0, 0.5f}, {1, 0, 0}, 50, 8, 0.05f, 64),  // the other proxy
                                   vis_of({0, 0, 0}, {0, 0, 1}, 50, 8, 0.05f, 64),      // the shape answers 1e9
                               });
  EXPECT_EQ(out[0].x, 1.0f);
  EXPECT_EQ(out[1].x, 0.0f);
  EXPECT_EQ(out[2].x, 0.0f);
  EXPECT_EQ(out[3].x, 1.0f);
  EXPECT_EQ(out[4].x, 0.0f);
  EXPECT_EQ(out[5].x, 1.0f);
  // A lamp behind the blob: without its shadow flag, then with it.
  const auto lamp = run(g, {7}, {{Vec4(7.0f, 0, 0, 0), Vec4(0.0f), Vec4(up, 0.0f)},
                                 {Vec4(7.0f, 1, 0, 0), Vec4(0.0f), Vec4(up, 0.0f)}});
  EXPECT_EQ(lamp[0].x, 1.0f);
  EXPECT_EQ(lamp[1].x, 0.0f);
  // Contact shadows on but no prepass; occlusion at strength 0.
  const auto rest = run(g, {8, 12}, {{Vec4(8.0f, 0, 0, 0), Vec4(0.0f), Vec4(up, 0.0f)},
                                     {Vec4(12.0f, 0, 0, 0), Vec4(0, 2, 0, 0), Vec4(0, -1, 0, 0)}});
  EXPECT_EQ(rest[0].x, 1.0f);
  EXPECT_EQ(rest[1].x, 1.0f);
}

// Built without the kinds of piece the field does not hold, a pipeline reads
// the same field and marches the same shadows, bit for bit.
TEST_F(FieldShader, LeanPipelinesMarchWhatTheFullOneMarches) {
  // Ground at y = -2 and a ball of radius 1.5 in a brick of half extent 4
  // centred 6 units ahead.
  const Vec3 centre(0.0f, 0.0f, -6.0f), ball(0.0f, -1.0f, -6.0f);
  TestVolume v({16, 16, 16}, Vec3(4.0f));
  for (std::uint32_t z = 0; z < 16; ++z)
    for (std::uint32_t y = 0; y < 16; ++y)
      for (std::uint32_t x = 0; x < 16; ++x) {
        const Vec3 p = centre - Vec3(4.0f) + (Vec3(float(x), float(y), float(z)) + 0.5f) * 0.5f;
        v.set(x, y, z, std::min(p.y + 2.0f, glm::length(p - ball) - 1.5f));
      }
  volumes({&v});
  RaymarchGlobals g;
  g.vol_center[0] = Vec4(centre, 1.0f);
  g.vol_half[0] = Vec4(4.0f, 4.0f, 4.0f, 0.3f);
  g.light_dir = Vec4(0.5f, 0.6f, 0.3f, 0.0f);
  g.shadow_params = Vec4(1.0f, 8.0f, 1.0f, 40.0f);
  g.ao_params = Vec4(1.0f, 1.0f, 0.5f, 0.0f);
  const Vec3 up(0, 1, 0), l = glm::normalize(Vec3(0.5f, 0.6f, 0.3f));
  std::vector<FieldCase> cases;
  for (int i = 0; i < 6; ++i) {
    const Vec3 ground(-2.5f + float(i), -1.98f, -7.0f + 0.4f * float(i));
    cases.push_back(map_at(ground + Vec3(0.0f, 0.5f, 0.0f)));
    cases.push_back(vis_of(ground, l, 40, 8, 0.05f, 64));
    cases.push_back({Vec4(11.0f, 0, 0, 0), Vec4(ground, 0.0f), Vec4(up, -1.0f)});
    cases.push_back({Vec4(12.0f, 0, 0, 0), Vec4(ground, 0.0f), Vec4(up, 0.0f)});
  }
  RaymarchGlobals blob = g;
  blob.params = Vec4(0.0f, 1.0f, 0.3f, 0.0f);
  blob.blobs[0] = Vec4(1.0f, 0.5f, -6.0f, 0.8f);
  RaymarchGlobals proxy = g;
  proxy.prox_count = Vec4(1.0f, 0.0f, 0.0f, 0.0f);
  proxy.prox_a[0] = Vec4(-1.0f, 0.0f, -5.0f, 0.7f);
  const std::pair<const char*, const RaymarchGlobals*> views[] = {
      {"a volume alone", &g}, {"and a blob", &blob}, {"and a proxy", &proxy}};
  for (const auto& [what, globals] : views) {
    ASSERT_NE(field_parts(*globals), kFieldAllParts);
    const auto full = run(*globals, {0, 6, 11, 12}, cases);
    const auto lean = run(*globals, {0, 6, 11, 12}, cases, field_part_constants(field_parts(*globals)));
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lean[i], full[i]) << what << ", case " << i;
  }
  // The cases meet the field: some shadow, some light.
  const auto out = run(g, {0, 6, 11, 12}, cases);
  float least = 1.0f, most = 0.0f;
  for (std::size_t i = 1; i < cases.size(); i += 4) least = std::min(least, out[i].x), most = std::max(most, out[i].x);
  EXPECT_LT(least, 0.5f);
  EXPECT_GT(most, 0.5f);
}

TEST_F(FieldShader, ContactShadowReadsThePrepass) {
  // 2 x 2 prepass: a surface at depth 0.4, nothing drawn, a surface at 0.1.
  const float depths[4] = {0.4f, 1.0f, 0.1f, 1.0f};
  vx_gpu::Texture prime = gpu.device.create_texture(
      {"prime", {2, 2, 1}, 1, 1, vx_gpu::TextureDimension::D2, vx_gpu::TextureFormat::R32Float,
       vx_gpu::TextureUsages::TEXTURE_BINDING | vx_gpu::TextureUsages::COPY_DST, {}});
  gpu.queue.write_texture({prime, 0, {}, vx_gpu::TextureAspect::All},
                          {reinterpret_cast<const std::uint8_t*>(depths), sizeof depths}, {0, 8, 2}, {2, 2, 1});
  set_raymarch_frame_inputs(raymarcher, gpu, prime.create_view(), std::nullopt, raymarcher.history_fallback.sampler);
  RaymarchGlobals g;
  g.view_proj = g.inv_view_proj = vexmora_core::math::Mat4(1.0f);
  g.contact = Vec4(1.0f, 0.2f, 4.0f, 1.0f);
  const Vec4 l(0, 0, 1, 0);
  const auto out = run(g, {8}, {{Vec4(8.0f, 0, 0, 0), Vec4(-0.1f, 0.1f, 0.5f, 0), l},    // 0.115 behind: shadowed
                           {Vec4(8.0f, 0, 0, 0), Vec4(0.1f, 0.1f, 0.5f, 0), l},     // depth 1.0: ignored
                           {Vec4(8.0f, 0, 0, 0), Vec4(-0.1f, -0.1f, 0.5f, 0), l}});  // deeper than thickness
  EXPECT_EQ(out[0].x, 0.0f);
  EXPECT_EQ(out[1].x, 1.0f);
  EXPECT_EQ(out[2].x, 1.0f);
}

TEST_F(FieldShader, StylingAndDithers) {
  RaymarchGlobals g;
  g.shadow_params = Vec4(1.0f, 8.0f, 1.0f, 50.0f);
  g.shadow_tint = Vec4(0.0f, 0.0f, 0.0f, 2.0f);
  g.light_dir = Vec4(0.0f, 1.0f, 0.0f, 0.0f);
  std::vector<FieldCase> cases{{Vec4(9.0f, 0.4f, 0, 0), Vec4(0.0f), Vec4(0.0f)},
                               {Vec4(9.0f, 0.6f, 0, 0), Vec4(0.0f), Vec4(0.0f)},
                               {Vec4(10.0f, 1, 0, 0), Vec4(0.0f), Vec4(0, 1, 0, 0)},
                               {Vec4(10.0f, 0, 1, 0), Vec4(0.0f), Vec4(0, 1, 0, 0)},
                               // the sun map answers: no march, and its value is styled
                               {Vec4(11.0f, 0, 0, 0), Vec4(0.0f), Vec4(0, 1, 0, 0.3f)},
                               {Vec4(11.0f, 0, 0, 0), Vec4(0.0f), Vec4(0, 1, 0, 0.7f)}};
  // Every cell of the ordered dither, one tile along.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) cases.push_back({Vec4(10.0f, float(x + 4), float(y + 4), 0), Vec4(0.0f), Vec4(0.0f)});
  const auto out = run(g, {9, 10, 11}, cases);
  constexpr int kBayer[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(out[6 + c].x, (float(kBayer[c]) + 0.5f) / 16.0f) << "cell " << c;
  EXPECT_EQ(out[0], Vec4(0.0f));
  EXPECT_EQ(out[1], Vec4(1.0f, 1.0f, 1.0f, 0.0f));
  EXPECT_EQ(out[2].x, 0.53125f);
  EXPECT_EQ(out[3].x, 0.78125f);
  expect_close(out[2].y, 0.5557f, 1e-3f, "ign(1, 0)");
  expect_close(out[2].y, std::fmod(52.9829189f * 0.06711056f, 1.0f), kTrans, "ign formula");
  EXPECT_EQ(out[4], Vec4(0.0f));
  EXPECT_EQ(out[5], Vec4(1.0f, 1.0f, 1.0f, 0.0f));
}

// The march as it reads with every proxy of the ray's set marched at every
// step, the way the module marched before it set the far ones apart.
constexpr const char* kPlainProxyMarch = R"(
fn plain_proxy_vis(ro: vec3<f32>, l: vec3<f32>, max_d: f32, k: f32, pen_t0: f32, lift: f32, steps: u32) -> f32 {
  let pen_k = max(k, 1.0);
  var pmask = 0u;
  var t_end = 0.0;
  for (var i = 0u; i < prox_total(); i = i + 1u) {
    let b = prox_bound(i);
    let pen = max(dot(b.xyz - ro, l), 0.0) / pen_k;
    let s = sphere_span(ro, l, b.xyz, b.w + pen);
    if (s.x <= s.y && s.y > 0.0 && s.x < max_d) {
      pmask = pmask | (1u << i);
      t_end = max(t_end, min(s.y, max_d));
    }
  }
  var m = pmask;
  while (m != 0u) {
    let i = firstTrailingBit(m);
    m = m & (m - 1u);
    if (prox_d(i, ro) < lift) { pmask = pmask & ~(1u << i); }
  }
  if (pmask == 0u) { return 1.0; }
  var t = lift;
  var vis = 1.0;
  for (var n_step = 0u; n_step < steps; n_step = n_step + 1u) {
    var d = 1e9;
    var pm = pmask;
    while (pm != 0u) {
      let i = firstTrailingBit(pm);
      pm = pm & (pm - 1u);
      d = min(d, prox_d(i, ro + l * t));
    }
    if (d < 0.001) { return 0.0; }
    if (t > pen_t0) { vis = min(vis, clamp(k * d / t, 0.0, 1.0)); }
    t = t + clamp(d, 0.02, max(4.0, 0.12 * t));
    if (vis < 0.01) { return 0.0; }
    if (t > t_end) { return clamp(vis, 0.0, 1.0); }
  }
  return 0.0;
}
)";

// A cave of proxies: a floor slab, walls, a turned ridge, pillars and small
// figures. Rays leave the floor (just above its top, where the floor is the
// fragment's own caster only for some of them), the walls and the open air
// toward two lamps, with hard and soft penumbrae and short and long step
// budgets. Setting far proxies apart changes no visibility, bit for bit.
TEST_F(FieldShader, FarProxiesMarchAsEveryProxyDoes) {
  RaymarchGlobals g;
  int n = 0;
  auto box = [&](Vec3 c, Vec3 half, float yaw) {
    g.prox_a[n] = Vec4(c, 0.0f);
    g.prox_b[n] = Vec4(half, 2.0f);
    g.prox_rot[n++] = Vec4(0.0f, std::sin(0.5f * yaw), 0.0f, std::cos(0.5f * yaw));
  };
  auto capsule = [&](Vec3 a, Vec3 b, float r) {
    g.prox_a[n] = Vec4(a, r);
    g.prox_b[n++] = Vec4(b, 1.0f);
  };
  box({0, -0.5f, 0}, {20, 0.5f, 20}, 0.0f);
  box({0, 3, -20.5f}, {21, 3, 0.5f}, 0.0f);
  box({-20.5f, 3, 0}, {0.5f, 3, 20}, 0.0f);
  box({0, 1, -6}, {9, 1, 1.5f}, 0.1f);
  box({10.5f, 0.75f, -2.5f}, {1.5f, 0.75f, 4}, -0.4f);
  for (Vec3 c : {Vec3(-5, 0, 2), Vec3(5, 0, 2), Vec3(-12, 0, 8)}) capsule(c + Vec3(0, 0.6f, 0), c + Vec3(0, 4.4f, 0), 0.6f);
  for (Vec3 c : {Vec3(-3, 0, 0.5f), Vec3(4, 0, -1.5f)}) capsule(c + Vec3(0, 0.35f, 0), c + Vec3(0, 1.45f, 0), 0.35f);
  g.prox_a[n] = Vec4(2.0f, 1.0f, 6.0f, 0.4f);  // a ball
  g.prox_b[n++] = Vec4(0.0f);
  g.prox_count = Vec4(float(n), 0.0f, 0.0f, 0.0f);

  const Vec3 lamps[] = {{-6, 3, 5}, {7, 3.5f, -2.5f}};
  std::uint32_t seed = 12345u;
  auto unit = [&] {
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / 16777216.0f;
  };
  std::vector<FieldCase> cases;
  for (int i = 0; i < 360; ++i) {
    const Vec3 lamp = lamps[i % 2];
    Vec3 p(lamp.x + (unit() * 2.0f - 1.0f) * 12.0f, 0.0f, lamp.z + (unit() * 2.0f - 1.0f) * 12.0f);
    Vec3 n_surface(0, 1, 0);
    if (i % 5 == 3) p.y = 0.2f + unit() * 4.0f, n_surface = Vec3(0, 0, 0);  // in the air
    if (i % 7 == 5) p = Vec3(-19.999f, 0.3f + unit() * 5.0f, p.z), n_surface = Vec3(1, 0, 0);  // on a wall
    const float lift = (i % 3 == 0) ? 0.03f : 0.03f + 0.09f * unit();
    const Vec3 ro = p + n_surface * lift;
    const Vec3 to = lamp - p;
    const float k = (i % 4 == 0) ? 2.0f + 6.0f * unit() : 128.0f;
    const int steps = (i % 6 == 1) ? 8 : (i % 6 == 4 ? 64 : 32);
    const float max_d = 0.95f * std::min(glm::length(to), 12.0f);
    for (int op : {13, 14})
      cases.push_back({Vec4(float(op), max_d, k, lift), Vec4(ro, float(steps)), Vec4(glm::normalize(to), 0.0f)});
  }
  const auto out = run_with(g, {{13, "return vec4<f32>(field_vis(c1.xyz, c2.xyz, c0.y, c0.z, 1.5 * c0.w, c0.w, u32(c1.w)), 0.0, 0.0, 0.0);"},
                                 {14, "return vec4<f32>(plain_proxy_vis(c1.xyz, c2.xyz, c0.y, c0.z, 1.5 * c0.w, c0.w, u32(c1.w)), 0.0, 0.0, 0.0);"}},
                            kPlainProxyMarch, cases);
  // Built without volumes, blobs and shapes, which the field does not hold,
  // the pipeline marches the same.
  ASSERT_EQ(field_parts(g) & (FIELD_VOLUMES | FIELD_BLOBS | FIELD_SHAPES), 0u);
  std::vector<FieldCase> own;
  for (std::size_t i = 0; i < cases.size(); i += 2) own.push_back(cases[i]);
  const auto lean = run_module(g, cases_code({{13, "return vec4<f32>(field_vis(c1.xyz, c2.xyz, c0.y, c0.z, 1.5 * c0.w, c0.w, u32(c1.w)), 0.0, 0.0, 0.0);"}}),
                               own, field_part_constants(field_parts(g)));
  int shadowed = 0, lit = 0, soft = 0;
  for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
    EXPECT_EQ(out[i].x, out[i + 1].x) << "ray " << i / 2;
    EXPECT_EQ(lean[i / 2].x, out[i].x) << "ray " << i / 2 << ", lean";
    shadowed += out[i + 1].x == 0.0f;
    lit += out[i + 1].x == 1.0f;
    soft += out[i + 1].x > 0.0f && out[i + 1].x < 1.0f;
  }
  // The rays meet shadow, light and penumbra.
  EXPECT_GT(shadowed, 10);
  EXPECT_GT(lit, 10);
  EXPECT_GT(soft, 3);
}
