// The field module's lighting, probe bounce, atmospheres and fog, run on
// Mesa's software renderer through the shader rig and compared with the
// formulas in C++.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "shader_rig.hpp"
#include "support/gi_reference.hpp"
#include "support/render_fixture.hpp"
#include "vexmora_render/env.hpp"
#include "vexmora_render/raymarch.hpp"

using namespace vexmora_render;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

namespace {

// Every case is three vec4 (c0, c1, c2); the body reads them and returns one
// vec4. c2.w is what the host's sun map answers (negative: no map). Each test
// compiles only the functions it calls: the driver inlines every call, and
// a module holding them all compiles slowly on the software renderer.
std::string case_code(const std::string& body) {
  return "fn rig_case(i: u32) -> vec4<f32> {\n"
         "  let c0 = cases[3u * i];\n  let c1 = cases[3u * i + 1u];\n  let c2 = cases[3u * i + 2u];\n"
         "  rig_sun = c2.w;\n  let pix = vec2<u32>(0u, 0u);\n" +
         body + "\n}\n";
}

struct Case {
  Vec4 c0{0.0f}, c1{0.0f}, c2{0.0f, 0.0f, 0.0f, -1.0f};
};

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

void expect_near3(Vec4 actual, Vec3 expected, float tol, const std::string& what) {
  for (int a = 0; a < 3; ++a)
    EXPECT_NEAR(actual[a], expected[a], tol * std::max(1.0f, std::fabs(expected[a]))) << what << " lane " << a;
}

float smoothstep_ref(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

struct FieldLight : render_test::GlGpuTest {
  void SetUp() override {
    GlGpuTest::SetUp();
    if (IsSkipped()) return;
    raymarcher = create_raymarcher(gpu);
  }
  void TearDown() override { EXPECT_EQ(all_errors(), ""); }

  std::vector<Vec4> run(const RaymarchGlobals& g, const std::string& body, const std::vector<Case>& cases) {
    upload_raymarch_globals(raymarcher, gpu, g);
    std::vector<Vec4> flat;
    for (const auto& c : cases) flat.insert(flat.end(), {c.c0, c.c1, c.c2});
    auto out = render_test::run_rig(gpu, raymarcher, render_test::rig_module(case_code(body)), flat, 3);
    EXPECT_EQ(out.size(), cases.size());
    out.resize(cases.size(), Vec4(-99.0f));
    return out;
  }
  // The same through a pipeline built without the field parts g cannot reach.
  std::vector<Vec4> run_lean(const RaymarchGlobals& g, const std::string& body, const std::vector<Case>& cases) {
    upload_raymarch_globals(raymarcher, gpu, g);
    std::vector<Vec4> flat;
    for (const auto& c : cases) flat.insert(flat.end(), {c.c0, c.c1, c.c2});
    auto out = render_test::run_rig(gpu, raymarcher, render_test::rig_module(case_code(body)), flat, 3, {}, {},
                                    field_part_constants(field_parts(g)));
    EXPECT_EQ(out.size(), cases.size());
    out.resize(cases.size(), Vec4(-99.0f));
    return out;
  }
  // Binds the grid and writes its lanes into g (the camera at the origin).
  void probes(const render_test::GiGridRef& grid, RaymarchGlobals& g) {
    raymarcher.gi_probes =
        upload_gi_probes(gpu, grid.counts, grid.half, grid.texels, grid.center, false, grid.normal_bias);
    rebuild_field_bind_groups(raymarcher, gpu.device);
    copy_gi_probe_lanes(raymarcher.gi_probes, vexmora_core::math::DVec3(0.0), g);
  }

  Raymarcher raymarcher;
};

// ---- key light ----------------------------------------------------------------------

const char* kKeyLight =
    "let k = key_light(c1.xyz, c2.xyz, normalize(vec3<f32>(0.0, 1.0, 1.0)), c0.x, pix);\n"
    "  if (c0.z > 0.5) { return vec4<f32>(vxsl_sun_color(c1.xyz), 0.0); }\n"
    "  if (c0.y > 0.5) { return vec4<f32>(k.spec, 0.0); }\n"
    "  if (c0.y < -0.5) { return vec4<f32>(vxsl_sun_dir(c1.xyz), 0.0); }\n"
    "  return vec4<f32>(k.diffuse, 0.0);";

// diffuse (what 0), highlight (1), vxsl_sun_dir (-1) or vxsl_sun_color (2) at p with normal n.
Case key_at(Vec3 p, Vec3 n, float what = 0.0f, float map = -1.0f) {
  return {Vec4(16.0f, what, what == 2.0f ? 1.0f : 0.0f, 0.0f), Vec4(p, 0.0f), Vec4(n, map)};
}

TEST_F(FieldLight, KeyLightSunPositionalAndStars) {
  RaymarchGlobals g;
  const Vec3 col(0.8f, 0.6f, 0.4f);
  g.light_color = Vec4(col, 0.0f);
  const Vec3 l = glm::normalize(Vec3(0.0f, 1.0f, 0.5f));
  g.light_dir = Vec4(0.0f, 2.0f, 1.0f, 0.0f);
  // Shadows on with a black tint at full strength: the shadow factor is the
  // host map's answer itself.
  g.shadow_params = Vec4(1.0f, 8.0f, 1.0f, 50.0f);
  const Vec3 up(0, 1, 0), v = glm::normalize(Vec3(0.0f, 1.0f, 1.0f));
  const Vec3 tilted = glm::normalize(Vec3(0.3f, 1.0f, -0.2f));
  const auto sun = run(g, kKeyLight,
                       {key_at(Vec3(0.0f), up), key_at(Vec3(0.0f), tilted, 1.0f), key_at(Vec3(0.0f), up, 0.0f, 0.25f),
                        key_at(Vec3(0.0f), up, 1.0f, 0.25f), key_at(Vec3(0.0f), -up), key_at(Vec3(0.0f), -up, 1.0f),
                        key_at(Vec3(0.0f), up, 2.0f)});
  expect_near3(sun[0], col * glm::dot(up, l), 1e-5f, "Blinn-Phong diffuse");
  const float spec = std::pow(std::max(glm::dot(tilted, glm::normalize(l + v)), 0.0f), 16.0f);
  expect_near3(sun[1], col * spec, 1e-4f, "Blinn-Phong highlight");
  expect_near3(sun[2], col * glm::dot(up, l) * 0.25f, 1e-5f, "diffuse in a quarter shadow");
  expect_near3(sun[3], col * std::pow(glm::dot(up, glm::normalize(l + v)), 16.0f) * 0.25f, 1e-4f, "highlight shadowed");
  EXPECT_EQ(sun[4], Vec4(0.0f)) << "facing away";
  EXPECT_EQ(sun[5], Vec4(0.0f)) << "no highlight facing away";
  expect_near3(sun[6], col, 0.0f, "vxsl_sun_color");

  // The bounce-only view: no key light, and generated materials read black.
  RaymarchGlobals bounce = g;
  bounce.gi_meta.y = 1.0f;
  const auto off = run(bounce, kKeyLight, {key_at(Vec3(0.0f), up), key_at(Vec3(0.0f), tilted, 1.0f),
                                           key_at(Vec3(0.0f), up, 2.0f)});
  for (const auto& o : off) EXPECT_EQ(o, Vec4(0.0f));

  // A positional key light shines from its camera-relative position.
  RaymarchGlobals lamp = g;
  lamp.shadow_params = Vec4(0.0f);
  lamp.light_dir = Vec4(4.0f, 3.0f, 0.0f, 1.0f);
  const Vec3 p(4.0f, -1.0f, 3.0f);
  const auto pos = run(lamp, kKeyLight, {key_at(p, up), key_at(p, up, -1.0f), key_at(Vec3(0.0f), up, -1.0f)});
  expect_near3(pos[0], col * 0.8f, 1e-5f, "lit from (4, 3, 0)");
  expect_near3(pos[1], Vec3(0.0f, 0.8f, -0.6f), 1e-5f, "vxsl_sun_dir at p");
  expect_near3(pos[2], Vec3(0.8f, 0.6f, 0.0f), 1e-5f, "vxsl_sun_dir at the camera");

  // Stars: K / d^2, held at 4 x the colour inside a unit distance, summed.
  RaymarchGlobals stars = lamp;
  stars.star_meta = Vec4(2.0f, 0.0f, 0.0f, 0.0f);
  stars.star_pos[0] = Vec4(0.0f, 0.5f, 0.0f, 0.0f);
  stars.star_color[0] = Vec4(0.5f, 0.25f, 1.0f, 10.0f);
  stars.star_pos[1] = Vec4(0.0f, 5.0f, 0.0f, 0.0f);
  stars.star_color[1] = Vec4(1.0f, 1.0f, 1.0f, 10.0f);
  const auto st = run(stars, kKeyLight, {key_at(Vec3(0.0f), up), key_at(Vec3(0.0f), up, 2.0f),
                                         key_at(Vec3(0.0f), up, -1.0f)});
  expect_near3(st[0], 4.0f * Vec3(0.5f, 0.25f, 1.0f) + 0.4f * Vec3(1.0f), 1e-5f, "two stars");
  expect_near3(st[1], 4.0f * Vec3(0.5f, 0.25f, 1.0f), 1e-6f, "vxsl_sun_color is star 0's irradiance");
  expect_near3(st[2], up, 1e-6f, "vxsl_sun_dir is star 0's direction");
}

// ---- area terms -----------------------------------------------------------------------

const char* kArea =
    "let li = u32(c0.x);\n"
    "  let shape = G.point_shape[li];\n"
    "  if (c0.y > 0.5) { return vec4<f32>(wrap_ndl(c1.x, c1.y), 0.0, 0.0, 0.0); }\n"
    "  let a = area_terms(shape, G.point_rot[li], G.point_cone[li], c1.xyz, c2.xyz, c2.xyz);\n"
    "  if (c0.z > 0.5) { return vec4<f32>(a.l, a.spread); }\n"
    "  return vec4<f32>(a.ndl, a.dist, a.atten, a.spread);";

Case area(int light, Vec3 to, Vec3 n, bool direction = false) {
  return {Vec4(float(light), 0.0f, direction ? 1.0f : 0.0f, 0.0f), Vec4(to, 0.0f), Vec4(n, -1.0f)};
}
Case wrap(float x, float s) { return {Vec4(0.0f, 1.0f, 0.0f, 0.0f), Vec4(x, s, 0.0f, 0.0f), Vec4(0, 0, 0, -1)}; }

TEST_F(FieldLight, AreaTermsShapesAndCones) {
  RaymarchGlobals g;
  for (auto& r : g.point_rot) r = Vec4(0.0f, 0.0f, 0.0f, 1.0f);
  for (auto& c : g.point_cone) c = Vec4(-1.0f, 0.0f, 0.0f, 0.0f);
  g.point_shape[1] = Vec4(3.0f, 0.5f, 0.0f, 0.0f);  // one-sided disk facing down its -Z
  g.point_shape[2] = Vec4(3.0f, 0.5f, 0.0f, 1.0f);  // two-sided disk
  g.point_shape[3] = Vec4(2.0f, 1.0f, 1.0f, 0.0f);  // one-sided rect in the xy plane, facing +Z
  g.point_shape[4] = Vec4(2.0f, 1.0f, 1.0f, 1.0f);  // two-sided rect
  g.point_cone[5] = Vec4(0.9f, 0.95f, 0.0f, 0.0f);  // a spot aimed down -Z
  g.point_shape[6] = Vec4(1.0f, 1.0f, 0.0f, 0.0f);  // sphere of radius 1
  g.point_shape[7] = Vec4(4.0f, 2.0f, 0.5f, 0.0f);  // tube along x
  const Vec3 up(0, 1, 0), fwd(0, 0, 1), back(0, 0, -1);
  const auto deg = [](float a) { return a * 3.14159265f / 180.0f; };
  const auto spot = [&](float a) { return area(5, 5.0f * Vec3(std::sin(deg(a)), 0.0f, std::cos(deg(a))), back); };
  const auto out = run(g, kArea,
                       {area(0, Vec3(3, 4, 0), up), area(0, Vec3(3, 4, 0), up, true), area(0, Vec3(0, -2, 0), up),
                        area(1, Vec3(0, 0, 2), fwd), area(1, Vec3(0, 0, -2), back), area(2, Vec3(0, 0, -2), back),
                        area(3, Vec3(1.5f, 0, 0), Vec3(1, 0, 0)), area(4, Vec3(1.5f, 0, 0), Vec3(1, 0, 0)),
                        spot(26.0f), spot(18.0f), spot(22.0f), area(0, Vec3(5, 0, 0), Vec3(1, 0, 0)),
                        wrap(-0.5f, 0.0f), wrap(0.0f, 0.0f), wrap(0.3f, 0.0f), wrap(1.0f, 0.0f), wrap(0.2f, 0.5f),
                        area(6, Vec3(0, 4, 0), up), area(7, Vec3(0, 3, 0), up), area(3, Vec3(0, 0, 3), fwd),
                        area(3, Vec3(0, 0, -3), back)});
  // A point light: exactly the classic terms.
  for (int a = 0; a < 4; ++a) {
    EXPECT_NEAR(out[0][a], Vec4(0.8f, 5.0f, 1.0f, 0.0f)[a], 1e-6f) << "ndl, dist, atten, spread";
    EXPECT_NEAR(out[1][a], Vec4(0.6f, 0.8f, 0.0f, 0.0f)[a], 1e-6f) << "l";
  }
  EXPECT_EQ(out[2].x, 0.0f) << "below the surface";
  // Disks: the front lights, the back only when two-sided.
  EXPECT_NEAR(out[3].x, 1.0f, 1e-6f);
  EXPECT_EQ(out[4].x, 0.0f) << "one-sided disk from behind";
  EXPECT_NEAR(out[5].x, 1.0f, 1e-6f) << "two-sided disk from behind";
  // A rect seen edge-on has no vector irradiance, whichever sides it lights.
  EXPECT_EQ(out[6].x, 0.0f);
  EXPECT_EQ(out[7].x, 0.0f);
  // The cone (outer 0.9, inner 0.95): 0 past 25.8 degrees, 1 within 18.2, t^2 between.
  EXPECT_EQ(out[8].z, 0.0f);
  EXPECT_EQ(out[9].z, 1.0f);
  const float t = (std::cos(deg(22.0f)) - 0.9f) / 0.05f;
  EXPECT_NEAR(out[10].z, t * t, 1e-4f);
  EXPECT_EQ(out[11].z, 1.0f) << "x = -1 is no cone, even at 90 degrees";
  // wrap_ndl(x, 0) is max(x, 0); a spread wraps light past the terminator.
  EXPECT_EQ(out[12].x, 0.0f);
  EXPECT_EQ(out[13].x, 0.0f);
  EXPECT_EQ(out[14].x, 0.3f);
  EXPECT_EQ(out[15].x, 1.0f);
  EXPECT_NEAR(out[16].x, 0.7f / 1.5f, 1e-6f);
  // A sphere and a tube measure to the emitter's surface and spread by size.
  EXPECT_NEAR(out[17].y, 3.0f, 1e-6f);
  EXPECT_NEAR(out[17].w, 0.25f, 1e-6f);
  EXPECT_NEAR(out[18].x, 1.0f, 1e-6f);
  EXPECT_NEAR(out[18].y, 2.5f, 1e-6f);
  EXPECT_NEAR(out[18].w, 0.5f, 1e-6f);
  // A rect emits down its local -Z: lit in front, measured to its face; dark behind.
  EXPECT_NEAR(out[19].x, 1.0f, 1e-5f);
  EXPECT_NEAR(out[19].y, 3.0f, 1e-5f);
  EXPECT_EQ(out[20].x, 0.0f);
}

// ---- baked bounce ------------------------------------------------------------------------

const char* kBounce =
    "if (c0.x > 0.5) { return gi_bounce(c1.xyz, c2.xyz); }\n"
    "  return vec4<f32>(gi_ambient(c1.xyz, c2.xyz, vec3<f32>(0.1, 0.2, 0.3)), 0.0);";

Case bounce_at(Vec3 p, Vec3 n, bool raw) { return {Vec4(raw ? 1.0f : 0.0f, 0, 0, 0), Vec4(p, 0.0f), Vec4(n, -1)}; }

TEST_F(FieldLight, BounceReplacesTheFlatAmbientInsideTheBox) {
  const Vec3 c0(0.5f, 1.0f, 2.0f), flat(0.1f, 0.2f, 0.3f);
  // 2 x 2 x 2 probes of band 0 c0, validity 1; the x = 1 probes are invalid
  // and hold a colour that must never show.
  std::vector<Vec4> texels(4 * 2 * 2 * 2, Vec4(0.0f));
  for (int probe = 0; probe < 8; ++probe) {
    const bool invalid = probe % 2 == 1;
    texels[4 * probe] = invalid ? Vec4(100.0f, 100.0f, 100.0f, 0.0f) : Vec4(c0, 1.0f);
  }
  render_test::GiGridRef grid;
  grid.center = Vec3(1.0f, 0.0f, 0.0f);
  grid.half = Vec3(2.0f);
  grid.texels = texels;
  RaymarchGlobals g;
  probes(grid, g);
  const Vec3 up(0, 1, 0);
  const auto out = run(g, kBounce,
                       {bounce_at(Vec3(1.0f, 0.0f, 0.0f), up, false), bounce_at(Vec3(2.5f, -1.0f, 0.5f), up, false),
                        bounce_at(Vec3(4.5f, 0.0f, 0.0f), up, false), bounce_at(Vec3(2.9f, 0.0f, 0.0f), up, true),
                        bounce_at(Vec3(1.0f, 0.0f, 0.0f), up, true)});
  expect_near3(out[0], 0.28209479f * c0, 1e-5f, "centre");
  expect_near3(out[1], 0.28209479f * c0, 1e-5f, "off centre");
  expect_near3(out[2], flat, 0.0f, "outside the box");
  EXPECT_NEAR(out[3].w, 0.5f, 1e-5f) << "coverage at 0.95 of the half extent";
  EXPECT_EQ(out[4].w, 1.0f);

  // No valid probe at all: nothing, so the flat ambient.
  for (int probe = 0; probe < 8; ++probe) texels[4 * probe].w = 0.0f;
  probes(grid, g);
  const auto none = run(g, kBounce, {bounce_at(Vec3(1.0f, 0.0f, 0.0f), up, false)});
  expect_near3(none[0], flat, 0.0f, "every probe invalid");
}

TEST_F(FieldLight, BounceWeighsProbesAsTheHostReference) {
  // 3 x 2 x 4 probes with band-1 terms and partial validity, a normal bias of
  // half a spacing.
  std::vector<Vec4> texels;
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        const float f = float(x + 3 * y + 6 * z);
        texels.push_back(Vec4(0.2f + 0.05f * f, 0.9f - 0.03f * f, 0.4f + 0.02f * x, 0.25f + 0.25f * float((x + z) % 4)));
        texels.push_back(Vec4(0.1f * float(x) - 0.1f, 0.05f, -0.02f * z, 0.0f));
        texels.push_back(Vec4(0.03f * y, -0.04f * float(x), 0.06f, 0.0f));
        texels.push_back(Vec4(-0.05f, 0.02f * z, 0.01f * f, 0.0f));
      }
  render_test::GiGridRef grid;
  grid.counts = {3, 2, 4};
  grid.center = Vec3(-1.0f, 2.0f, -6.0f);
  grid.half = Vec3(3.0f, 1.5f, 4.5f);
  grid.spacing = gi_min_spacing(grid.counts, grid.half);
  grid.normal_bias = 0.5f;
  grid.texels = texels;
  RaymarchGlobals g;
  probes(grid, g);
  const std::vector<std::pair<Vec3, Vec3>> points{
      {Vec3(-1.0f, 2.0f, -6.0f), Vec3(0, 1, 0)},
      {Vec3(0.3f, 1.2f, -8.1f), glm::normalize(Vec3(1.0f, 0.5f, -0.3f))},
      {Vec3(-3.0f, 3.1f, -3.0f), glm::normalize(Vec3(-0.2f, -1.0f, 0.4f))},
      {Vec3(1.7f, 0.6f, -8.775f), Vec3(0, 0, -1)},  // in the fading rim
      {Vec3(-1.0f, 2.0f, -6.0f), glm::normalize(Vec3(0.0f, -0.3f, 1.0f))},
  };
  std::vector<Case> cases;
  for (const auto& [p, n] : points) cases.push_back(bounce_at(p, n, true));
  const auto out = run(g, kBounce, cases);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec4 want = render_test::gi_bounce_reference(grid, points[i].first, points[i].second);
    for (int a = 0; a < 4; ++a) EXPECT_NEAR(out[i][a], want[a], 1e-4f) << "point " << i << " lane " << a;
  }
  EXPECT_GT(out[1].x, 0.0f);
  EXPECT_GT(out[3].w, 0.0f);
  EXPECT_LT(out[3].w, 1.0f);
}

// ---- atmospheres --------------------------------------------------------------------------

const char* kAtmo = "return vec4<f32>(atmo_composite(c1.xyz, c2.xyz, c1.w, c0.x > 0.5), 0.0);";

Case atmo_ray(Vec3 base, Vec3 rd, float tmax, bool sky = false) {
  return {Vec4(sky ? 1.0f : 0.0f, 0, 0, 0), Vec4(base, tmax), Vec4(rd, -1.0f)};
}

TEST_F(FieldLight, AtmosphereShellCloudDeckAndFallbacks) {
  const Vec3 base(0.2f, 0.3f, 0.4f), up(0, 1, 0);
  RaymarchGlobals none;
  const auto plain = run(none, kAtmo, {atmo_ray(base, up, 1e6f, true), atmo_ray(base, Vec3(1, 0, 0), 10.0f)});
  EXPECT_EQ(plain[0], Vec4(base, 0.0f));
  EXPECT_EQ(plain[1], Vec4(base, 0.0f));

  // A planet of radius 1000 with a 100-unit shell, the camera 10 units up:
  // inside the cloud deck (at 35), which is then met on its far side.
  const float R = 1000.0f, H = 100.0f, density = 0.9f, alt = 10.0f;
  const Vec3 tint(0.3f, 0.5f, 0.9f);
  RaymarchGlobals g;
  g.light_dir = Vec4(0.0f, 1.0f, 0.0f, 0.0f);
  g.atmo_meta = Vec4(1.0f, 0.0f, 0.0f, 0.0f);
  g.atmo_color[0] = Vec4(tint, density);
  g.atmo_body[0] = Vec4(0.0f, -(R + alt), 0.0f, R);
  g.atmo_params[0] = Vec4(H, 2.0f, 0.0f, 0.0f);  // coverage past 1: the deck is solid
  const auto clouded = run(g, kAtmo, {atmo_ray(base, up, 1e6f)});
  // Straight up: the shell from 0 to H - alt, the deck crossed at 0.35 H - alt.
  const float t1 = H - alt, mid_alt = alt + 0.5f * t1;
  const float densf = std::clamp(1.0f - mid_alt / H, 0.05f, 1.0f);
  const float a = (1.0f - std::exp(-t1 / (6.0f * H) * densf)) * density;
  const Vec3 shell = glm::mix(base, tint, a);
  const Vec3 cloud = glm::mix(tint, Vec3(0.95f), 0.75f);
  const Vec3 want = glm::mix(shell, cloud, 0.85f * std::clamp(density + 0.25f, 0.0f, 1.0f) * smoothstep_ref(0.02f, 0.2f, a));
  expect_near3(clouded[0], want, 1e-4f, "inside the deck");
  EXPECT_GT(glm::length(want - shell), 0.05f) << "the deck shows";

  // A colour that makes the composite NaN leaves the base as it was.
  g.atmo_color[0] = Vec4(kNan, kNan, kNan, density);
  const auto broken = run(g, kAtmo, {atmo_ray(base, up, 1e6f), atmo_ray(base, up, 1e6f, true)});
  EXPECT_EQ(broken[0], Vec4(base, 0.0f));
  EXPECT_EQ(broken[1], Vec4(base, 0.0f));
}

// ---- noise and fog -------------------------------------------------------------------------

TEST_F(FieldLight, FogPhaseAndNoiseLevelsOfDetail) {
  const std::string body =
      "if (c0.x > 0.5) { return vec4<f32>(fog_phase(c1.x, c1.y), fog_phase(c1.z, c1.w), 0.0, 0.0); }\n"
      "  let p = c1.xyz;\n"
      "  let q = 2.13 * p + vec3<f32>(11.7, 5.1, 7.3);\n"
      "  if (c0.y > 0.5) { return vec4<f32>(cloud_fbm_lod(p, 0.4), vnoise(p), vnoise(q), cloud_fbm_lod(p, 0.5)); }\n"
      "  return vec4<f32>(cloud_fbm_lod(p, 1.0), vnoise(p), cloud_fbm_lod(p, 0.1), cloud_fbm(p));";
  const std::vector<Vec3> points{{0.3f, 1.7f, -2.2f}, {13.1f, -4.6f, 0.9f}, {2.0f, 3.0f, 4.0f}};
  std::vector<Case> cases{{Vec4(1, 0, 0, 0), Vec4(0.3f, 0.0f, 1.0f, 0.5f)},
                          {Vec4(1, 0, 0, 0), Vec4(-0.7f, 0.0f, 1.0f, 2.0f)}};
  for (auto p : points) {
    cases.push_back({Vec4(0.0f), Vec4(p, 0.0f)});
    cases.push_back({Vec4(0, 1, 0, 0), Vec4(p, 0.0f)});
  }
  const auto out = run(RaymarchGlobals{}, body, cases);
  EXPECT_NEAR(out[0].x, 1.0f, 1e-6f) << "g = 0 is isotropic";
  EXPECT_NEAR(out[1].x, 1.0f, 1e-6f);
  EXPECT_NEAR(out[0].y, 6.0f, 1e-4f) << "forward, g = 0.5";
  const float held = (1.0f - 0.95f * 0.95f) / std::pow(1.0f + 0.95f * 0.95f - 2.0f * 0.95f, 1.5f);
  EXPECT_NEAR(out[1].y, held, 1e-3f * held) << "g held at 0.95";
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Vec4 a = out[2 + 2 * i], b = out[3 + 2 * i];
    // Step 1: one octave and the means of the two skipped (0.275 and 0.1375, each halved).
    EXPECT_NEAR(a.x, 0.55f * a.y + 0.20625f, 1e-5f);
    EXPECT_NEAR(a.z, a.w, 1e-6f) << "step 0.1 samples all three octaves";
    EXPECT_NEAR(b.x, 0.55f * b.y + 0.275f * b.z + 0.06875f, 1e-5f) << "step 0.4: two octaves";
    EXPECT_NEAR(b.w, 0.55f * b.y + 0.20625f, 1e-5f) << "step 0.5: one octave";
    EXPECT_GE(a.y, 0.0f);
    EXPECT_LT(a.y, 1.0f);
  }
  // On the lattice the noise is the corner hash.
  const auto lattice = run(RaymarchGlobals{}, "return vec4<f32>(vnoise(c1.xyz), hash31(c1.xyz), 0.0, 0.0);",
                           {{Vec4(0.0f), Vec4(3.0f, -2.0f, 7.0f, 0.0f)}});
  EXPECT_NEAR(lattice[0].x, lattice[0].y, 1e-6f);
}

// Every fog entry inlines the whole march (with the key light's shadow march
// inside it): a run that needs only one compiles only that one.
const char* kFog =
    "if (c0.x > 1.5) { return fog_march(c1.xyz, c1.w, pix); }\n"
    "  if (c0.x > 0.5) { return vec4<f32>(fog_sky(c2.xyz, c1.xyz, pix), 0.0); }\n"
    "  return vec4<f32>(apply_fog(c2.xyz, c1.xyz, pix), 0.0);";
const char* kFogSurface = "return vec4<f32>(apply_fog(c2.xyz, c1.xyz, pix), 0.0);";
const char* kFogSky = "return vec4<f32>(fog_sky(c2.xyz, c1.xyz, pix), 0.0);";
const char* kFogMarch = "return fog_march(c1.xyz, c1.w, pix);";

Case fog_surface(Vec3 colour, Vec3 pos) { return {Vec4(0.0f), Vec4(pos, 0.0f), Vec4(colour, -1.0f)}; }
Case fog_sky_ray(Vec3 colour, Vec3 rd) { return {Vec4(1.0f, 0, 0, 0), Vec4(rd, 0.0f), Vec4(colour, -1.0f)}; }
Case fog_march_ray(Vec3 rd, float t_max) { return {Vec4(2.0f, 0, 0, 0), Vec4(rd, t_max), Vec4(0, 0, 0, -1)}; }

TEST_F(FieldLight, FlatFogRampAndSky) {
  const Vec3 colour(0.0f, 0.4f, 1.0f), fog(1.0f, 0.5f, 0.0f);
  RaymarchGlobals g;
  g.fog_color = Vec4(fog, 0.0f);
  g.fog_params = Vec4(10.0f, 30.0f, 1.0f, 0.0f);
  g.fog_extra = Vec4(0.7f, 0.0f, 0.0f, 0.0f);
  const Vec3 diag = glm::normalize(Vec3(1.0f, 1.0f, 0.0f));
  const auto out = run(g, kFog,
                       {fog_surface(colour, Vec3(0, 0, -20)), fog_surface(colour, Vec3(0, 5, 0)),
                        fog_surface(colour, Vec3(0, 0, -40)), fog_sky_ray(colour, Vec3(0, 1, 0)),
                        fog_sky_ray(colour, Vec3(1, 0, 0)), fog_sky_ray(colour, diag)});
  expect_near3(out[0], glm::mix(colour, fog, 0.5f), 1e-6f, "halfway between start and end");
  expect_near3(out[1], colour, 0.0f, "before the start");
  expect_near3(out[2], fog, 0.0f, "past the end");
  expect_near3(out[3], colour, 0.0f, "the zenith keeps the sky");
  expect_near3(out[4], glm::mix(colour, fog, 0.7f), 1e-6f, "the horizon takes the whole share");
  const float f = 0.7f * (1.0f - diag.y) * (1.0f - diag.y);
  expect_near3(out[5], glm::mix(colour, fog, f), 1e-5f, "in between");

  // Fog off: untouched.
  RaymarchGlobals off = g;
  off.fog_params.z = 0.0f;
  EXPECT_EQ(run(off, kFogSurface, {fog_surface(colour, Vec3(0, 0, -40))})[0], Vec4(colour, 0.0f));
}

TEST_F(FieldLight, VolumetricFogMarch) {
  const Vec3 colour(0.0f, 0.4f, 1.0f), fog(0.6f, 0.7f, 0.8f);
  RaymarchGlobals g;
  g.fog_color = Vec4(fog, 0.0f);
  g.fog_params = Vec4(0.0f, 60.0f, 1.0f, 0.0f);
  g.vol_fog_a = Vec4(0.08f, 4.0f, 3.0f, 0.6f);  // density, top, falloff, noise
  g.vol_fog_b = Vec4(5.0f, 2.0f, 1.0f, 1.0f);   // noise scale, time, camera y, on
  g.vol_fog_c = Vec4(0.0f, 0.6f, 16.0f, 0.0f);  // injection 0
  const Vec3 far(0.0f, -2.0f, -40.0f), side = glm::normalize(Vec3(1.0f, 0.1f, -0.5f));
  const std::vector<Case> cases{fog_surface(colour, far), fog_march_ray(glm::normalize(far), glm::length(far)),
                                fog_sky_ray(colour, side), fog_march_ray(side, 0.0f), fog_march_ray(side, -3.0f),
                                fog_sky_ray(colour, Vec3(0, 1, 0))};
  // Lights that injection would add; at injection 0 they change nothing.
  RaymarchGlobals lit = g;
  lit.light_color = Vec4(3.0f, 3.0f, 2.0f, 0.0f);
  lit.light_dir = Vec4(0.2f, 1.0f, 0.1f, 0.0f);
  lit.point_count = Vec4(1.0f, 0.0f, 0.0f, 0.0f);
  lit.point_pos[0] = Vec4(0.0f, 0.0f, -10.0f, 30.0f);
  lit.point_color[0] = Vec4(5.0f, 1.0f, 1.0f, 0.0f);
  lit.shadow_params = Vec4(1.0f, 8.0f, 1.0f, 50.0f);
  lit.vol_fog_c.w = 1.0f;
  const auto plain = run(g, kFog, cases);
  const auto with_lights = run(lit, kFog, cases);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(plain[i], with_lights[i]) << "case " << i;
  // The flat-colour march: scattered = fog colour x (1 - T).
  const Vec4 m = plain[1];
  EXPECT_GT(m.w, 0.0f);
  EXPECT_LT(m.w, 0.95f);
  expect_near3(m, fog * (1.0f - m.w), 1e-5f, "scattered light of the plain fog colour");
  expect_near3(plain[0], colour * m.w + Vec3(m), 1e-5f, "the surface behind it");
  // Nothing to march: nothing scattered, everything passes.
  EXPECT_EQ(plain[3], Vec4(0.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_EQ(plain[4], Vec4(0.0f, 0.0f, 0.0f, 1.0f));
  // Straight up from above the layer's top (camera y 8 > 4 + 3): sky untouched.
  RaymarchGlobals high = g;
  high.vol_fog_b.z = 8.0f;
  EXPECT_EQ(run(high, kFogSky, {fog_sky_ray(colour, Vec3(0, 1, 0))})[0], Vec4(colour, 0.0f));

  // Injection lights the medium: brighter than the plain fog colour.
  lit.vol_fog_c.x = 1.0f;
  lit.vol_fog_c.w = 0.0f;
  const auto injected = run(lit, kFogMarch, {fog_march_ray(glm::normalize(far), glm::length(far))});
  EXPECT_NEAR(injected[0].w, m.w, 1e-6f) << "the same medium";
  EXPECT_GT(injected[0].x, m.x);
}

// A rising ray stops marching where it leaves the layer's top, and a ray
// falling from above the layer starts where it reaches it; what they return
// is what marching every step returns. The reference is the march with every
// step taken, written out here.
TEST_F(FieldLight, MarchesSkipOnlyStepsOutsideTheLayer) {
  const std::string reference = R"(
fn march_every_step(rd: vec3<f32>, t_max: f32, pix: vec2<u32>) -> vec4<f32> {
  let steps = u32(clamp(G.vol_fog_c.z, 2.0, 64.0));
  let dt = t_max / f32(steps);
  let jitter = ign(pix);
  let stride = fog_noise_stride(dt);
  var noise = 1.0;
  var tr = 1.0;
  var scattered = vec3<f32>(0.0);
  for (var i = 0u; i < steps; i = i + 1u) {
    let p = rd * ((f32(i) + jitter) * dt);
    let layer = vol_fog_layer(p);
    if (layer <= 1e-5) { continue; }
    if (i % stride == 0u) { noise = vol_fog_noise(p, dt * f32(stride)); }
    let sigma = layer * noise;
    if (sigma <= 1e-5) { continue; }
    let a = 1.0 - exp(-sigma * dt);
    scattered = scattered + tr * a * G.fog_color.rgb;
    tr = tr * (1.0 - a);
    if (tr < 0.003) {
      tr = 0.0;
      break;
    }
  }
  return vec4<f32>(scattered, tr);
}
)";
  RaymarchGlobals g;
  g.fog_color = Vec4(0.6f, 0.7f, 0.8f, 0.0f);
  g.fog_params = Vec4(0.0f, 80.0f, 1.0f, 0.0f);
  g.vol_fog_a = Vec4(0.08f, 1.0f, 2.0f, 0.6f);   // top 1, falloff 2: empty above y = 3
  g.vol_fog_b = Vec4(2.0f, 0.5f, 1.5f, 1.0f);    // the camera at y 1.5, inside it
  g.vol_fog_c = Vec4(0.0f, 0.0f, 32.0f, 0.0f);
  std::vector<Case> cases;
  for (float up : {0.02f, 0.1f, 0.3f, 0.8f, 0.0f, -0.2f})
    for (float t : {6.0f, 25.0f, 70.0f}) cases.push_back(fog_march_ray(glm::normalize(Vec3(1.0f, up, -0.4f)), t));
  std::vector<Vec4> flat;
  for (const auto& c : cases) flat.insert(flat.end(), {c.c0, c.c1, c.c2});
  upload_raymarch_globals(raymarcher, gpu, g);
  const auto marched = [&](const char* march) {
    const std::string code = reference + case_code(std::string("return ") + march + "(c1.xyz, c1.w, vec2<u32>(i, 0u));");
    return render_test::run_rig(gpu, raymarcher, render_test::rig_module(code), flat, 3);
  };
  const auto stopped = marched("fog_march");
  const auto every = marched("march_every_step");
  ASSERT_EQ(stopped.size(), cases.size());
  ASSERT_EQ(every.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(stopped[i], every[i]) << "rising, case " << i;
  EXPECT_LT(every[1].w, 1.0f) << "the fog is there";

  // The camera at y 9, above the layer's reach of 3, looking down into it.
  g.vol_fog_b.z = 9.0f;
  cases.clear();
  for (float down : {-0.05f, -0.2f, -0.6f, -2.0f})
    for (float t : {5.0f, 30.0f, 90.0f}) cases.push_back(fog_march_ray(glm::normalize(Vec3(1.0f, down, -0.4f)), t));
  flat.clear();
  for (const auto& c : cases) flat.insert(flat.end(), {c.c0, c.c1, c.c2});
  upload_raymarch_globals(raymarcher, gpu, g);
  const auto started = marched("fog_march");
  const auto all_steps = marched("march_every_step");
  ASSERT_EQ(started.size(), cases.size());
  ASSERT_EQ(all_steps.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(started[i], all_steps[i]) << "falling, case " << i;
  EXPECT_LT(all_steps[5].w, 1.0f) << "a falling ray reaches the fog";
}

// A pipeline built without the fog parts a view's lanes cannot reach draws
// what the full one draws, bit for bit, in every fog mode. The dither needs a
// pixel of its own: case i is drawn at pixel (i, 0).
TEST_F(FieldLight, LeanFogPipelinesDrawWhatTheFullOneDraws) {
  std::string body = kFog;
  for (std::size_t at = 0; (at = body.find("pix)", at)) != std::string::npos;) body.replace(at, 3, "vec2<u32>(i, 0u)");
  const Vec3 colour(0.0f, 0.4f, 1.0f);
  const Vec3 far(3.0f, -2.0f, -40.0f), near(0.5f, -1.0f, -12.0f), side = glm::normalize(Vec3(1.0f, 0.1f, -0.5f));
  std::vector<Case> cases{fog_surface(colour, far), fog_surface(colour, near), fog_sky_ray(colour, side),
                          fog_sky_ray(colour, Vec3(0, 1, 0)), fog_march_ray(glm::normalize(far), glm::length(far))};
  for (int i = 0; i < 3; ++i) cases.push_back(fog_surface(colour, near + Vec3(0.0f, 0.0f, -4.0f * float(i))));

  RaymarchGlobals flat;
  flat.light_color = Vec4(1.0f, 0.9f, 0.8f, 0.0f);
  flat.light_dir = Vec4(0.3f, 0.8f, 0.2f, 0.0f);
  flat.ambient = Vec4(0.1f, 0.1f, 0.15f, 0.0f);
  flat.fog_color = Vec4(0.6f, 0.7f, 0.8f, 0.0f);
  flat.fog_params = Vec4(5.0f, 50.0f, 1.0f, 0.0f);
  flat.fog_extra = Vec4(0.6f, 0.0f, 0.0f, 0.0f);
  RaymarchGlobals ordered = flat;
  ordered.fog_color.w = 1.0f;  // a Bayer dither
  RaymarchGlobals noisy = ordered;
  noisy.fog_params.w = 1.0f;  // interleaved gradient noise
  RaymarchGlobals planet = flat;
  planet.atmo_meta.x = 1.0f;
  planet.atmo_color[0] = Vec4(0.3f, 0.5f, 0.9f, 0.8f);
  planet.atmo_body[0] = Vec4(0.0f, -1000.0f, 0.0f, 990.0f);
  planet.atmo_params[0] = Vec4(40.0f, 0.5f, 0.0f, 0.0f);
  RaymarchGlobals layer = flat;
  layer.vol_fog_a = Vec4(0.08f, 4.0f, 3.0f, 0.6f);
  layer.vol_fog_b = Vec4(5.0f, 2.0f, 1.0f, 1.0f);
  layer.vol_fog_c = Vec4(0.0f, 0.6f, 16.0f, 0.0f);
  RaymarchGlobals smooth = layer;
  smooth.vol_fog_a.w = 0.0f;  // no noise
  RaymarchGlobals lit = layer;
  lit.vol_fog_c.x = 0.8f;
  lit.fog_color.w = 1.0f;
  lit.point_count = Vec4(1.0f, 0.0f, 0.0f, 0.0f);
  lit.point_pos[0] = Vec4(0.0f, 0.0f, -10.0f, 30.0f);
  lit.point_color[0] = Vec4(5.0f, 1.0f, 1.0f, 0.0f);
  const std::pair<const char*, const RaymarchGlobals*> views[] = {
      {"flat", &flat}, {"ordered dither", &ordered}, {"noise dither", &noisy}, {"atmosphere", &planet},
      {"volumetric", &layer}, {"volumetric without noise", &smooth}, {"injected and dithered", &lit}};
  for (const auto& [what, g] : views) {
    constexpr std::uint32_t kFogParts = FIELD_ATMOSPHERES | FIELD_VOLUMETRIC_FOG | FIELD_FOG_INJECTION |
                                        FIELD_FOG_SHAFTS | FIELD_FOG_DITHER | FIELD_FOG_NOISE;
    ASSERT_NE(field_parts(*g) & kFogParts, kFogParts) << what << ": some part of the fog is left out";
    const auto full = run(*g, body, cases);
    const auto lean = run_lean(*g, body, cases);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lean[i], full[i]) << what << ", case " << i;
  }
}

}  // namespace
