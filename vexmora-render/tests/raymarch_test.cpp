// The raymarch pass: its shader text and the custom-code setters on the no-op
// device, its functions through the shader rig and its draws on Mesa's
// software renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "shader_rig.hpp"
#include "support/render_fixture.hpp"
#include "vexmora_render/camera.hpp"
#include "vexmora_render/raymarch.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace raymarch_test {
using namespace vexmora_render;
using vexmora_core::math::Mat4;
using vexmora_core::math::Vec3;
using vexmora_core::math::Vec4;

// With no custom code and no support text, the builder returns the built-in text plus one newline.
// That newline separates the support text, which goes in last.
TEST(RaymarchShaderText, BuiltInTextCompilesAndTakesCodeBetweenItsMarkers) {
  const std::string plain = build_raymarch_shader(std::nullopt, std::nullopt, "");
  EXPECT_EQ(plain, std::string(raymarch_builtin_text()) + "\n");
  auto compiled = vx_wgsl::compile(plain);
  ASSERT_TRUE(compiled) << compiled.error().message;
  // Group 0 binding 0 holds the globals block. The CPU side copies RaymarchGlobals into it byte
  // for byte, so the size the shader reflects must equal sizeof the C++ struct. A field added on
  // one side only fails here.
  const vx_wgsl::BindingInfo* g = compiled->reflection.binding(0, 0);
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->type->strct, nullptr);
  EXPECT_EQ(g->type->strct->size, sizeof(RaymarchGlobals));

  // These pieces redefine functions that the built-in text already has as stubs. The color piece
  // brings two functions in one string, so a marker pair may enclose more than one definition.
  const ShapeCode shapes{"fn custom_d(p: vec3<f32>) -> f32 { return length(p) - 2.0; }",
                         "fn custom_col(p: vec3<f32>) -> Matter { return Matter(length(p) - 2.0, vec3<f32>(1.0)); }\n"
                         "fn nearest_shape(p: vec3<f32>) -> i32 { return 1; }"};
  const std::string sky = "fn vxsl_sky(dir: vec3<f32>, t: f32) -> vec3<f32> { return dir; }";
  const std::string full = build_raymarch_shader(shapes, sky, "// support");
  EXPECT_NE(full.find(shapes.field + "\n"), std::string::npos);
  EXPECT_NE(full.find(shapes.color + "\n"), std::string::npos);
  EXPECT_NE(full.find(sky + "\n"), std::string::npos);
  // Each string is a fragment of a built-in stub. Finding one would mean the custom code was added
  // beside the stub instead of replacing it, and WGSL rejects two module-scope functions of the
  // same name.
  for (const char* stub : {"fn custom_d(p: vec3<f32>) -> f32 { return 1e9; }", "fn nearest_shape(p: vec3<f32>) -> i32 { return 0; }",
                           "return vec3<f32>(-1.0, -1.0, -1.0);"})
    EXPECT_EQ(full.find(stub), std::string::npos) << stub;
  // Support text can come after the code that uses it, since WGSL lets a function call one
  // declared further down the module.
  EXPECT_TRUE(full.ends_with("\n// support"));
  EXPECT_TRUE(vx_wgsl::compile(full)) << "spliced text";
  EXPECT_EQ(raymarch_source_for_shapes(shapes, "x"), build_raymarch_shader(shapes, std::nullopt, "x"));
}

class RaymarchSetters : public render_test::GpuTest {};

// Both setters write the one support_text, so the last to supply text wins and the order of the
// calls matters. Strings such as "f" are not WGSL; what is checked is the state the setters store.
TEST_F(RaymarchSetters, SupportTextRules) {
  Raymarcher r = create_raymarcher(gpu);
  EXPECT_TRUE(r.support_text.empty());
  set_raymarch_custom_code(r, gpu, CustomShapeCode{"f", "c", "shapes support"});
  EXPECT_EQ(r.support_text, "shapes support");
  set_raymarch_sky_code(r, gpu, CustomSkyCode{"s", ""});  // an empty one keeps the last
  EXPECT_EQ(r.support_text, "shapes support");
  EXPECT_EQ(r.custom_sky, "s");
  set_raymarch_sky_code(r, gpu, CustomSkyCode{"s2", "sky support"});
  EXPECT_EQ(r.support_text, "sky support");
  set_raymarch_custom_code(r, gpu, std::nullopt);  // dropping the shapes keeps the text
  EXPECT_FALSE(r.custom_shapes);
  EXPECT_EQ(r.support_text, "sky support");
  set_raymarch_custom_code(r, gpu, CustomShapeCode{"f", "c", ""});  // an empty one clears it
  EXPECT_EQ(r.support_text, "");
  set_raymarch_sky_code(r, gpu, std::nullopt);
  EXPECT_FALSE(r.custom_sky);
  // After all these swaps, including the return to no custom code, the raymarcher must still hold
  // a pipeline.
  EXPECT_TRUE(r.pipeline);
}

class RaymarchGpu : public render_test::GlGpuTest {
 protected:
  // Writes the whole block as given, straight to the uniform buffer. The rig tests use it where
  // the counts and slots they set by hand should reach the shader unchanged.
  void write_globals(const Raymarcher& r, const RaymarchGlobals& g) {
    gpu.queue.write_buffer(r.globals, 0, {reinterpret_cast<const std::uint8_t*>(&g), sizeof g});
  }
  // The pass as drawn (its lean pipeline), then the full pipeline over the
  // same uploaded block: colour and depth bytes of each.
  std::vector<std::vector<std::uint8_t>> drawn_and_full(Raymarcher& r, const RaymarchGlobals& g) {
    // At 8 bytes for a colour texel and 4 for a depth texel, a row takes 64 or 32 bytes. Texture
    // copies need rows aligned to 256 bytes, hence the 256 * 8 buffers below.
    const vx_gpu::Extent3d size{8, 8, 1};
    auto target = [&](const char* label, vx_gpu::TextureFormat format) {
      return gpu.device.create_texture({label, size, 1, 1, vx_gpu::TextureDimension::D2, format,
                                        vx_gpu::TextureUsages::RENDER_ATTACHMENT | vx_gpu::TextureUsages::COPY_SRC, {}});
    };
    std::vector<std::vector<std::uint8_t>> drawn;
    // The order of the two turns matters: draw_raymarch uploads g on the first, and the second
    // only binds r.raymarch_group, so it reads the block the first one left. Each turn makes new
    // targets, so nothing carries over between the images.
    for (int full = 0; full < 2; ++full) {
      vx_gpu::Texture color = target("test-color", gpu.scene_format);
      vx_gpu::Texture depth = target("test-depth", vx_gpu::TextureFormat::Depth32Float);
      if (full == 0) {
        draw_raymarch(r, gpu, color.create_view(), depth.create_view(), g);
      } else {
        auto enc = gpu.device.create_command_encoder("test-full");
        vx_gpu::RenderPassDepthStencilAttachment ds{depth.create_view(), vx_gpu::Operations{}, 1.0f};
        vx_gpu::RenderPass pass =
            enc.begin_render_pass({"test-full", {vx_gpu::RenderPassColorAttachment{color.create_view(), {}, {}}}, ds});
        pass.set_pipeline(r.pipeline);
        pass.set_bind_group(0, r.raymarch_group);
        // Three vertices without a vertex buffer: the vertex shader makes one triangle that covers
        // the target.
        pass.draw(3);
        pass.end();
        gpu.queue.submit(enc.finish());
      }
      auto enc = gpu.device.create_command_encoder("test-read");
      vx_gpu::Buffer color_out = gpu.device.create_buffer(
          {"test-color-out", 256 * 8, vx_gpu::BufferUsages::COPY_DST | vx_gpu::BufferUsages::MAP_READ, false});
      vx_gpu::Buffer depth_out = gpu.device.create_buffer(
          {"test-depth-out", 256 * 8, vx_gpu::BufferUsages::COPY_DST | vx_gpu::BufferUsages::MAP_READ, false});
      enc.copy_texture_to_buffer({color, 0, {}, vx_gpu::TextureAspect::All}, {color_out, {0, 256, 8}}, size);
      enc.copy_texture_to_buffer({depth, 0, {}, vx_gpu::TextureAspect::All}, {depth_out, {0, 256, 8}}, size);
      gpu.queue.submit(enc.finish());
      // Colour comes first, 2048 bytes, then depth. A caller can therefore index a colour pixel as
      // y * 256 + x * 8 from the start, and comparing two results compares colour and depth
      // together.
      std::vector<std::uint8_t> bytes = read_buffer(color_out);
      const std::vector<std::uint8_t> d = read_buffer(depth_out);
      bytes.insert(bytes.end(), d.begin(), d.end());
      drawn.push_back(std::move(bytes));
    }
    return drawn;
  }
};

// The camera at the origin looking down -z.
Mat4 view_matrix() {
  CameraInput camera;
  // This is 60 degrees in radians. The aspect of 1 below matches the square targets the tests draw
  // into.
  camera.vertical_extent = 1.0471976f;
  return camera_view_proj(camera, 1.0f);
}

// op 0 smin_matter, 1 march_bound, 2 march_field, 3 hit_in_view, 4 sky_or_bg, 5 terrain_albedo.
const char* const kRigCases = R"(
@group(3) @binding(0) var<storage, read> cases: array<vec4<f32>>;
fn rig_case(i: u32) -> vec4<f32> {
  let c0 = cases[2u * i];
  let c1 = cases[2u * i + 1u];
  switch u32(c0.x) {
    case 0u: {
      let m = smin_matter(Matter(c0.y, vec3<f32>(1.0, 0.0, 0.0)), Matter(c0.z, vec3<f32>(0.0, 0.0, 1.0)), c0.w);
      return vec4<f32>(m.d, m.col);
    }
    case 1u: { return vec4<f32>(march_bound(), 0.0, 0.0, 0.0); }
    case 2u: {
      let h = march_field(vec3<f32>(c0.yzw), c1.xyz);
      return vec4<f32>(select(0.0, 1.0, h.hit), h.t, 0.0, 0.0);
    }
    case 3u: { return vec4<f32>(select(0.0, 1.0, hit_in_view(c1.xyz)), 0.0, 0.0, 0.0); }
    case 4u: { return vec4<f32>(sky_or_bg(c1.xyz), 0.0); }
    case 5u: { return vec4<f32>(terrain_albedo(c1.xyz, vec3<f32>(1.0, 0.0, 0.0), vec3<f32>(0.5)), 0.0); }
    default: { return vec4<f32>(-1.0); }
  }
}
)";

// The CPU blob, for rays that pass a chosen distance from its surface.
float sphere_d(Vec3 q, Vec3 c, float r) { return glm::length(q - c) - r; }
// Polynomial smooth minimum, for k above zero. Where a and b differ by k or more, h clamps to 0 or
// 1 and the result is the plain minimum. Where they are equal, the result dips by k / 4: a = b = 1
// with k = 0.5 gives h = 0.5 and 1 - 0.125 = 0.875.
float smin_cpu(float a, float b, float k) {
  const float h = std::clamp(0.5f + 0.5f * (b - a) / k, 0.0f, 1.0f);
  return b + (a - b) * h - k * h * (1.0f - h);
}
// Four spheres joined in a space scaled by s, with the distance scaled back at the end, so s must
// not be zero. The centres, radii and join width must follow the shader's blob, or the hit check
// in the rig test fails. The joining order counts too, since this smooth minimum is not
// associative.
float blob_cpu(Vec3 p, Vec3 c, float s) {
  const Vec3 q = (p - c) / s;
  float d = sphere_d(q, Vec3(0.26f, 0.10f, 0.0f), 0.55f);
  d = smin_cpu(d, sphere_d(q, Vec3(-0.24f, 0.16f, 0.12f), 0.50f), 0.30f);
  d = smin_cpu(d, sphere_d(q, Vec3(0.06f, -0.22f, -0.14f), 0.50f), 0.30f);
  d = smin_cpu(d, sphere_d(q, Vec3(-0.10f, -0.06f, 0.24f), 0.48f), 0.30f);
  return d * s;
}
// The height above the origin of a ray down -z whose closest approach to the
// blob at (0, 0, -6) is `gap`.
float ray_height_for_gap(float gap) {
  // Samples the ray at steps of 0.0005 from the origin to 12 units out, twice the distance to the
  // blob's centre, and keeps the smallest distance seen. A negative result means that the ray
  // enters the blob.
  auto closest = [](float y) {
    float best = 1e9f;
    for (float t = 0.0f; t < 12.0f; t += 0.0005f) best = std::min(best, blob_cpu(Vec3(0, y, -t), Vec3(0, 0, -6), 1.0f));
    return best;
  };
  // Bisection over heights, which needs the closest approach to grow with height across the
  // bracket. At 0 the ray goes through the blob; at 2 it passes well over it, as the highest
  // sphere tops out at 0.16 + 0.50 = 0.66. A mid height that passes too close raises lo, any other
  // lowers hi.
  float lo = 0.0f, hi = 2.0f;
  for (int i = 0; i < 30; ++i) {
    const float mid = 0.5f * (lo + hi);
    (closest(mid) < gap ? lo : hi) = mid;
  }
  return 0.5f * (lo + hi);
}

TEST_F(RaymarchGpu, FunctionsOfThePassThroughTheRig) {
  Raymarcher r = create_raymarcher(gpu);
  // The sky returns NaN in its first lane as z / z with z = t - t. Going through the parameter
  // keeps it a run-time value, because WGSL rejects a constant expression that divides zero by
  // zero. The rig's cases are appended to the pass's own text so that they can call its functions
  // directly.
  const std::string module =
      build_raymarch_shader(std::nullopt,
                            "fn vxsl_sky(dir: vec3<f32>, t: f32) -> vec3<f32> { let z = t - t; "
                            "return vec3<f32>(z / z, 0.5, 0.25); }",
                            "") +
      kRigCases + render_test::rig_entries();
  // The raymarcher's own layout and bind group serve as group 0, so the functions under test read
  // the same globals buffer that write_globals fills.
  render_test::RigLayout layout =
      render_test::create_rig_layout(gpu.device, r, render_test::RigGroup{r.layout, r.raymarch_group});
  vx_gpu::RenderPipeline pipeline = render_test::create_rig_pipeline(gpu.device, layout, module);
  // The globals go up before each draw, so one pipeline serves several scenes. The final 2 is the
  // number of vectors per case and must agree with the 2u * i indexing in rig_case.
  auto draw = [&](const RaymarchGlobals& g, const std::vector<Vec4>& cases) {
    write_globals(r, g);
    return render_test::draw_rig(gpu, layout, pipeline, r.field_group, cases, 2);
  };

  // Smooth union, and a field with nothing in it.
  RaymarchGlobals empty;
  empty.view_proj = view_matrix();
  empty.bg = Vec4(0.1f, 0.2f, 0.3f, 1.0f);
  empty.sky_meta = Vec4(1.0f, 0, 0, 0);
  // Each case is a pair: the op with its scalar arguments, then a direction or point. The twelve
  // vectors make six results, in order: the smooth union of two distances of 1, a march down -z,
  // three view tests, and the sky straight up.
  auto out = draw(empty, {Vec4(0, 1, 1, 0.5f), Vec4(0), Vec4(2, 0, 0, 0), Vec4(0, 0, -1, 0),
                          Vec4(3, 0, 0, 0), Vec4(0, 0, -5, 0), Vec4(3, 0, 0, 0), Vec4(0, 0, 5, 0),
                          Vec4(3, 0, 0, 0), Vec4(0, 0, -1e7f, 0), Vec4(4, 0, 0, 0), Vec4(0, 1, 0, 0)});
  ASSERT_EQ(out.size(), 6u) << all_errors();
  // Equal distances give h = 0.5, so the distance is 1 - 0.5 * 0.5 * 0.5 = 0.875 and the red and
  // blue mix half and half.
  EXPECT_NEAR(out[0].x, 0.875f, 1e-5f);
  EXPECT_NEAR(out[0].y, 0.5f, 1e-5f);
  EXPECT_NEAR(out[0].z, 0.0f, 1e-5f);
  EXPECT_NEAR(out[0].w, 0.5f, 1e-5f);
  EXPECT_EQ(out[1].x, 0.0f) << "an empty field is all sky";
  EXPECT_EQ(out[2].x, 1.0f) << "in front";
  EXPECT_EQ(out[3].x, 0.0f) << "behind the camera";
  EXPECT_EQ(out[4].x, 0.0f) << "past the far plane";
  // The fallback works lane by lane: only the NaN lane takes bg.x, while the other two keep the
  // 0.5 and 0.25 of the spliced sky.
  EXPECT_NEAR(out[5].x, 0.1f, 1e-6f) << "a NaN sky lane reads the background";
  EXPECT_NEAR(out[5].y, 0.5f, 1e-6f);
  EXPECT_NEAR(out[5].z, 0.25f, 1e-6f);

  // The march's reach over a render volume.
  RaymarchGlobals volume = empty;
  // params.w counts the volumes and the w of a vol_center slot gives its kind, 1 being a drawn
  // one. Both are needed for the volume to take part.
  volume.params.w = 1.0f;
  volume.vol_center[0] = Vec4(10, 0, 0, 1);
  volume.vol_half[0] = Vec4(4, 2, 4, 0);
  out = draw(volume, {Vec4(1, 0, 0, 0), Vec4(0)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].x, 350.0f);

  // A blob: a straight hit, a grazing ray that closes the silhouette, a clear miss.
  RaymarchGlobals blob = empty;
  blob.params.y = 1.0f;
  blob.blobs[0] = Vec4(0, 0, -6, 1);
  // The two gaps lie on either side of the march's closing tolerance: a ray passing 0.03 from the
  // surface must count as a hit, one passing 0.2 away must not.
  const float graze = ray_height_for_gap(0.03f), clear = ray_height_for_gap(0.2f);
  out = draw(blob, {Vec4(2, 0, 0, 0), Vec4(0, 0, -1, 0), Vec4(2, 0, graze, 0), Vec4(0, 0, -1, 0),
                    Vec4(2, 0, clear, 0), Vec4(0, 0, -1, 0)});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].x, 1.0f);
  // The ray starts at the origin with unit direction -z, so the returned t puts the hit at (0, 0,
  // -t). The CPU blob must read close to zero there, which checks the march against a separate
  // evaluation of the shape.
  EXPECT_NEAR(blob_cpu(Vec3(0, 0, -out[0].y), Vec3(0, 0, -6), 1.0f), 0.0f, 2e-3f);
  EXPECT_EQ(out[1].x, 1.0f) << "grazing at height " << graze;
  EXPECT_LT(std::abs(out[1].y - 6.0f), 1.0f);
  EXPECT_EQ(out[2].x, 0.0f) << "passing at height " << clear;
  EXPECT_TRUE(errors.empty()) << all_errors();
}

TEST_F(RaymarchGpu, PaletteSlotsFromTheVoxelAlphas) {
  Raymarcher r = create_raymarcher(gpu);
  // Layer 0 red, layer 1 blue.
  const std::vector<std::uint8_t> red = [] {
    std::vector<std::uint8_t> px(256 * 256 * 4, 0);
    for (std::size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 3] = 255;
    return px;
  }();
  std::vector<std::uint8_t> blue(red.size(), 0);
  for (std::size_t i = 0; i < blue.size(); i += 4) blue[i + 2] = blue[i + 3] = 255;
  const Rgba8Image layers[] = {{256, 256, red}, {256, 256, blue}};
  // The bind groups have to be rebuilt after the palette is replaced, since a bind group keeps
  // referring to the textures it was made with.
  r.terrain_palette = create_terrain_palette(gpu, layers);
  r.terrain_palette_made = true;
  rebuild_field_bind_groups(r, gpu.device);

  const std::string module = build_raymarch_shader(std::nullopt, std::nullopt, "") + kRigCases + render_test::rig_entries();
  render_test::RigLayout layout =
      render_test::create_rig_layout(gpu.device, r, render_test::RigGroup{r.layout, r.raymarch_group});
  vx_gpu::RenderPipeline pipeline = render_test::create_rig_pipeline(gpu.device, layout, module);
  RaymarchGlobals g;
  g.params.w = 1.0f;
  g.vol_center[0] = Vec4(0, 0, 0, 1);
  g.vol_half[0] = Vec4(1, 1, 1, 0);
  // A 2 x 2 x 2 volume, all inside, whose voxels at z = 0 and z = 1 carry the
  // two alphas; the five taps lie across z and y.
  auto albedo = [&](std::uint32_t low, std::uint32_t high) {
    const std::vector<float> distances(8, -1.0f);
    std::vector<std::uint32_t> colors(8);
    // The alpha sits in the top byte over a white colour, so an alpha of 1 packs to 0x01FFFFFF.
    // With x running fastest and z slowest, the first four voxels are the z = 0 slice.
    for (std::size_t i = 0; i < 8; ++i) colors[i] = 0x00FFFFFFu | ((i < 4 ? low : high) << 24);
    const BakedVolumeView view{{2, 2, 2}, Vec3(1.0f), distances, colors};
    EXPECT_EQ(sync_field_volumes(r, gpu, {&view, 1}), 1u);
    // The sync comes first, then the upload, and only then is the bind group copied into the
    // layout. A group copied earlier could still point at the atlas from the previous call.
    upload_raymarch_globals(r, gpu, g);
    layout.group0.group = r.raymarch_group;  // the new atlas
    const auto out = render_test::draw_rig(gpu, layout, pipeline, r.field_group,
                                           std::vector<Vec4>{Vec4(5, 0, 0, 0), Vec4(0)}, 2);
    // An empty readback becomes -1 in every lane, which matches no expected colour, so the checks
    // fail instead of reading past the end.
    return out.empty() ? Vec4(-1.0f) : out[0];
  };
  struct Case {
    std::uint32_t low, high;
    Vec3 want;
  };
  // Alpha n selects palette layer n - 1, and 255 means none. With the tint of 0.5 that the rig
  // passes, the red layer gives 1.0 * 0.5 * 1.6 = 0.8.
  const Case cases[] = {
      {255, 255, Vec3(0.5f)},          // no slot: the plain tint
      {1, 1, Vec3(0.8f, 0.0f, 0.0f)},  // slot 0, red, times 1.6
      {2, 2, Vec3(0.0f, 0.0f, 0.8f)},  // slot 1, blue
  };
  for (const Case& c : cases) {
    const Vec4 got = albedo(c.low, c.high);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.want[i], 0.01f) << c.low << "/" << c.high << " lane " << i;
  }
  // Taps of 1 and 2 average to a fraction (1.2 or 1.8: the software
  // renderer filters 8-bit texels to whole steps) and blend the two slots by it.
  const Vec4 mixed = albedo(1, 2);
  // The two slot weights add up to one, so red plus blue stays 0.8 whichever fraction the filter
  // gives. At 1.2 the split is about 0.64 and 0.16, at 1.8 the reverse, and both lanes stay above
  // 0.1.
  EXPECT_NEAR(mixed.x + mixed.z, 0.8f, 0.01f);
  EXPECT_GT(mixed.x, 0.1f);
  EXPECT_GT(mixed.z, 0.1f);
  EXPECT_NEAR(mixed.y, 0.0f, 0.01f);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

float half_to_float(std::uint16_t h) {
  // A half has 1 sign bit, 5 exponent bits and 10 mantissa bits. Exponent 0 marks zero and the
  // subnormals, counted in steps of 2^-24; otherwise the implicit leading bit is added. For
  // example 0x3800 has exponent 14 and mantissa 0, giving 1024 * 2^-11 = 0.5.
  const std::uint32_t sign = (h >> 15) & 1u, exponent = (h >> 10) & 0x1Fu, mantissa = h & 0x3FFu;
  float v = exponent == 0 ? std::ldexp(float(mantissa), -24) : std::ldexp(float(mantissa | 0x400u), int(exponent) - 25);
  return sign ? -v : v;
}

TEST_F(RaymarchGpu, SkyPixelsPassTheDepthTestAndTheMaskStaysEmpty) {
  Raymarcher r = create_raymarcher(gpu);
  const vx_gpu::Extent3d size{4, 4, 1};
  auto target = [&](const char* label, vx_gpu::TextureFormat format) {
    return gpu.device.create_texture({label, size, 1, 1, vx_gpu::TextureDimension::D2, format,
                                      vx_gpu::TextureUsages::RENDER_ATTACHMENT | vx_gpu::TextureUsages::COPY_SRC, {}});
  };
  vx_gpu::Texture color = target("test-color", gpu.scene_format);
  vx_gpu::Texture depth = target("test-depth", vx_gpu::TextureFormat::Depth32Float);
  vx_gpu::Texture mask = target("test-mask", vx_gpu::TextureFormat::R8Unorm);
  RaymarchGlobals g;
  g.view_proj = view_matrix();
  // The inverse is computed from view_proj itself, so the two matrices cannot disagree.
  g.inv_view_proj = glm::inverse(g.view_proj);
  g.bg = Vec4(1, 0, 0, 1);  // the clear colour: it must never show
  g.sky_params = Vec4(1, 0, 0, 0);  // the white skybox, tinted
  g.sky_tint = Vec4(0.25f, 0.5f, 0.75f, 1);
  // The three rows form the identity, leaving the sky unrotated.
  g.sky_rot0 = Vec4(1, 0, 0, 0);
  g.sky_rot1 = Vec4(0, 1, 0, 0);
  g.sky_rot2 = Vec4(0, 0, 1, 0);
  // This also uploads g, which the mask pass below relies on when it binds the same group. If the
  // sky's pixels failed the depth test, the red background would remain in the target.
  draw_raymarch(r, gpu, color.create_view(), depth.create_view(), g);

  auto enc = gpu.device.create_command_encoder("test-mask");
  {
    // No end() is called, so the pass ends when it leaves this block. That must happen before the
    // copies are recorded on the same encoder.
    vx_gpu::RenderPass pass = enc.begin_render_pass(
        {"test-mask", {vx_gpu::RenderPassColorAttachment{mask.create_view(), {}, vx_gpu::Color{0, 0, 0, 0}}}, {}});
    pass.set_pipeline(r.mask_pipeline);
    pass.set_bind_group(0, r.raymarch_group);
    pass.draw(3);
  }
  vx_gpu::Buffer color_out = gpu.device.create_buffer(
      {"test-color-out", 256 * 4, vx_gpu::BufferUsages::COPY_DST | vx_gpu::BufferUsages::MAP_READ, false});
  vx_gpu::Buffer mask_out = gpu.device.create_buffer(
      {"test-mask-out", 256 * 4, vx_gpu::BufferUsages::COPY_DST | vx_gpu::BufferUsages::MAP_READ, false});
  enc.copy_texture_to_buffer({color, 0, {}, vx_gpu::TextureAspect::All}, {color_out, {0, 256, 4}}, size);
  enc.copy_texture_to_buffer({mask, 0, {}, vx_gpu::TextureAspect::All}, {mask_out, {0, 256, 4}}, size);
  gpu.queue.submit(enc.finish());

  const auto pixels = read_buffer(color_out);
  const auto masked = read_buffer(mask_out);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) {
      // A colour pixel is four half floats, 8 bytes, while a mask pixel is one byte, so the two
      // buffers share the 256-byte row stride but not the step in x.
      std::uint16_t h[4];
      std::memcpy(h, &pixels[y * 256 + x * 8], 8);
      EXPECT_NEAR(half_to_float(h[0]), 0.25f, 1e-3f) << x << "," << y;
      EXPECT_NEAR(half_to_float(h[1]), 0.5f, 1e-3f);
      EXPECT_NEAR(half_to_float(h[2]), 0.75f, 1e-3f);
      EXPECT_EQ(masked[y * 256 + x], 0) << "mask " << x << "," << y;
    }
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// The answer decides whether the march may be skipped, so doubt has to count as a meeting: a NaN
// count or kind gives true. Counts truncate as integers do, so 0.9 blobs are none, and a volume
// matters only if it is within the count and its kind is nearest to 1.
TEST(RaymarchSky, TheMarchIsLeftOutOnlyWhereNoCameraRayCanMeetTheField) {
  struct Case {
    const char* what;
    void (*set)(RaymarchGlobals&);
    bool meets;
  };
  const Case cases[] = {
      {"empty", [](RaymarchGlobals&) {}, false},
      {"a blob", [](RaymarchGlobals& g) { g.params.y = 1.0f; }, true},
      {"a blob count truncating to none", [](RaymarchGlobals& g) { g.params.y = 0.9f; }, false},
      {"a shape", [](RaymarchGlobals& g) { g.shape_meta.x = 1.0f; }, true},
      {"a drawn volume", [](RaymarchGlobals& g) { g.params.w = 2.0f; g.vol_center[1].w = 1.0f; }, true},
      {"a drawn kind within half", [](RaymarchGlobals& g) { g.params.w = 1.0f; g.vol_center[0].w = 1.4f; }, true},
      {"a drawn volume past the count", [](RaymarchGlobals& g) { g.params.w = 1.0f; g.vol_center[1].w = 1.0f; }, false},
      {"shadow, occluder and absent volumes",
       [](RaymarchGlobals& g) { g.params.w = 3.0f; g.vol_center[0].w = 3.0f; g.vol_center[1].w = 2.0f; }, false},
      {"a kind that is not a number", [](RaymarchGlobals& g) { g.params.w = 1.0f; g.vol_center[0].w = std::numeric_limits<float>::quiet_NaN(); }, true},
      {"a blob count that is not a number", [](RaymarchGlobals& g) { g.params.y = std::numeric_limits<float>::quiet_NaN(); }, true},
  };
  for (const Case& c : cases) {
    // Every case starts from default globals, so only the fields its lambda sets can cause the
    // result.
    RaymarchGlobals g;
    c.set(g);
    EXPECT_EQ(field_meets_camera_rays(g), c.meets) << c.what;
  }
}

TEST(RaymarchFog, EachFogPartIsKeptWhereTheShaderCanReachIt) {
  // The lambdas in the table must capture nothing to convert to plain function pointers. A
  // constexpr nan can be read without a capture, and volumetric is static so that it can be called
  // without one.
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  static constexpr auto volumetric = [](RaymarchGlobals& g) {
    g.fog_params.z = 1.0f;
    g.vol_fog_b.w = 1.0f;
  };
  // A part is kept if the shader could reach its code, and parts depend on one another. Shafts
  // need the fog switch, the layer switch, a nonzero injection in vol_fog_c.x, their own switch in
  // vol_fog_c.w and shadows on; without injection only the volumetric bit is left. NaN keeps a
  // part, as it cannot be ruled out.
  struct Case {
    const char* what;
    void (*set)(RaymarchGlobals&);
    std::uint32_t parts;
  };
  const Case cases[] = {
      {"nothing", [](RaymarchGlobals&) {}, 0},
      {"an atmosphere", [](RaymarchGlobals& g) { g.atmo_meta.x = 1.0f; }, FIELD_ATMOSPHERES},
      {"an atmosphere count truncating to none", [](RaymarchGlobals& g) { g.atmo_meta.x = 0.9f; }, 0},
      {"an atmosphere count not a number", [](RaymarchGlobals& g) { g.atmo_meta.x = nan; }, FIELD_ATMOSPHERES},
      {"flat fog", [](RaymarchGlobals& g) { g.fog_params.z = 1.0f; }, 0},
      {"flat fog, dithered", [](RaymarchGlobals& g) { g.fog_params.z = 1.0f; g.fog_color.w = 0.5f; }, FIELD_FOG_DITHER},
      {"a dither with the fog off", [](RaymarchGlobals& g) { g.fog_color.w = 0.5f; }, 0},
      {"a dither not a number", [](RaymarchGlobals& g) { g.fog_params.z = 1.0f; g.fog_color.w = nan; }, FIELD_FOG_DITHER},
      {"the layer switched on with the fog off", [](RaymarchGlobals& g) { g.vol_fog_b.w = 1.0f; }, 0},
      {"volumetric fog", [](RaymarchGlobals& g) { volumetric(g); }, FIELD_VOLUMETRIC_FOG},
      // fog_sky marches unless the switch reads below a half; apply_fog only above.
      {"the layer switch at a half", [](RaymarchGlobals& g) { g.fog_params.z = 1.0f; g.vol_fog_b.w = 0.5f; }, FIELD_VOLUMETRIC_FOG},
      {"the fog switch not a number", [](RaymarchGlobals& g) { g.fog_params.z = nan; g.vol_fog_b.w = nan; }, FIELD_VOLUMETRIC_FOG},
      {"injection", [](RaymarchGlobals& g) { volumetric(g); g.vol_fog_c.x = 0.5f; },
       FIELD_VOLUMETRIC_FOG | FIELD_FOG_INJECTION},
      {"injection in the bounce-only view", [](RaymarchGlobals& g) { volumetric(g); g.vol_fog_c.x = 0.5f; g.gi_meta.y = 1.0f; },
       FIELD_VOLUMETRIC_FOG},
      {"injection not a number", [](RaymarchGlobals& g) { volumetric(g); g.vol_fog_c.x = nan; },
       FIELD_VOLUMETRIC_FOG | FIELD_FOG_INJECTION},
      {"shafts without shadows", [](RaymarchGlobals& g) { volumetric(g); g.vol_fog_c.x = 1.0f; g.vol_fog_c.w = 1.0f; },
       FIELD_VOLUMETRIC_FOG | FIELD_FOG_INJECTION},
      {"shafts without injection", [](RaymarchGlobals& g) { volumetric(g); g.vol_fog_c.w = 1.0f; g.shadow_params.x = 1.0f; },
       FIELD_VOLUMETRIC_FOG},
      {"shafts", [](RaymarchGlobals& g) { volumetric(g); g.vol_fog_c = Vec4(1, 0, 16, 1); g.shadow_params.x = 1.0f; },
       FIELD_VOLUMETRIC_FOG | FIELD_FOG_INJECTION | FIELD_FOG_SHAFTS},
      {"a noisy layer", [](RaymarchGlobals& g) { volumetric(g); g.vol_fog_a.w = 0.5f; }, FIELD_VOLUMETRIC_FOG | FIELD_FOG_NOISE},
      {"noise with flat fog", [](RaymarchGlobals& g) { g.fog_params.z = 1.0f; g.vol_fog_a.w = 0.5f; }, 0},
      {"a blob", [](RaymarchGlobals& g) { g.params.y = 1.0f; }, FIELD_BLOBS},
      {"a blob count truncating to none", [](RaymarchGlobals& g) { g.params.y = 0.9f; }, 0},
      {"a proxy count not a number", [](RaymarchGlobals& g) { g.prox_count.x = nan; }, FIELD_PROXIES},
      {"a shape", [](RaymarchGlobals& g) { g.shape_meta.x = 4.0f; }, FIELD_SHAPES},
      {"a star", [](RaymarchGlobals& g) { g.star_meta.x = 1.0f; }, FIELD_STARS},
      {"a star count truncating to none", [](RaymarchGlobals& g) { g.star_meta.x = 0.7f; }, 0},
      {"a lamp", [](RaymarchGlobals& g) { g.point_count.x = 2.0f; }, FIELD_LAMPS},
      // Volumes count by their slots: the count is completed later.
      {"an occluder volume in the last slot", [](RaymarchGlobals& g) { g.vol_center[31].w = 2.0f; }, FIELD_VOLUMES},
      {"a volume kind not a number", [](RaymarchGlobals& g) { g.vol_center[3].w = std::nanf(""); }, FIELD_VOLUMES},
      {"a count with every slot empty", [](RaymarchGlobals& g) { g.params.w = 2.0f; }, 0},
  };
  for (const Case& c : cases) {
    RaymarchGlobals g;
    c.set(g);
    EXPECT_EQ(field_parts(g), c.parts) << c.what;
  }
  // Only missing parts get a constant, each set to 0, so the full set yields an empty list. The
  // names come in a fixed order, with volumetric fog ahead of the proxies.
  EXPECT_TRUE(field_part_constants(kFieldAllParts).empty());
  const auto lean = field_part_constants(kFieldAllParts & ~(FIELD_VOLUMETRIC_FOG | FIELD_PROXIES));
  ASSERT_EQ(lean.size(), 2u);
  EXPECT_EQ(lean[0].name, "with_volumetric_fog");
  EXPECT_EQ(lean[1].name, "with_proxies");
  EXPECT_EQ(lean[1].value, 0.0);
}

TEST_F(RaymarchSetters, OnePipelinePerPartSetAndMarch) {
  Raymarcher r = create_raymarcher(gpu);
  // The pipelines are told apart by address. The reference is held while further calls add
  // entries, so the container behind raymarch_pipeline_for must not move the ones it already has.
  const PipelineOnUse& flat = raymarch_pipeline_for(r, FIELD_BLOBS, true);
  EXPECT_NE(&flat, &r.pipeline);
  EXPECT_EQ(&raymarch_pipeline_for(r, FIELD_BLOBS, true), &flat) << "asked again";
  EXPECT_NE(&raymarch_pipeline_for(r, FIELD_BLOBS, false), &flat) << "the sky alone";
  EXPECT_NE(&raymarch_pipeline_for(r, FIELD_BLOBS | FIELD_FOG_DITHER, true), &flat);
  // The full set is not cached separately: it resolves to the raymarcher's own pipeline, or to its
  // sky pipeline when there is no march.
  EXPECT_EQ(&raymarch_pipeline_for(r, kFieldAllParts, true), &r.pipeline) << "every part";
  EXPECT_EQ(&raymarch_pipeline_for(r, kFieldAllParts, false), &r.sky_pipeline);
  EXPECT_FALSE(flat.built()) << "built on first use only";
  // Rebuilding the module starts the parts over.
  r.field_parts_reached = FIELD_BLOBS;
  rebuild_raymarch_pipelines(r, gpu);
  EXPECT_EQ(r.field_parts_reached, 0u);
}

TEST_F(RaymarchGpu, TheSkyPipelineDrawsWhatTheFullPassDrawsWhereNothingCanBeMet) {
  Raymarcher r = create_raymarcher(gpu);
  RaymarchGlobals g;
  g.view_proj = view_matrix();
  g.inv_view_proj = glm::inverse(g.view_proj);
  g.bg = Vec4(0.1f, 0.2f, 0.3f, 1);
  g.sky_params = Vec4(1, 0, 0, 0);
  g.sky_tint = Vec4(0.25f, 0.5f, 0.75f, 1);
  g.sky_rot0 = Vec4(1, 0, 0, 0);
  g.sky_rot1 = Vec4(0, 1, 0, 0);
  g.sky_rot2 = Vec4(0, 0, 1, 0);
  // Checked first because the comparison only tests the sky pipeline if the draw is allowed to
  // leave out the march.
  ASSERT_FALSE(field_meets_camera_rays(g));
  const auto drawn = drawn_and_full(r, g);
  // Without fog or atmospheres the pass draws the sky pipeline lean of them too.
  EXPECT_EQ(r.field_parts_reached, 0u);
  // Pipelines are built on first use, so one that is already built shows that draw_raymarch drew
  // with exactly this set of parts.
  EXPECT_TRUE(raymarch_pipeline_for(r, 0, false).built());
  EXPECT_EQ(drawn[0], drawn[1]);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

// A blob in dithered flat fog: the march draws with a pipeline holding only
// the blobs and the flat fog's dither, and draws what the full one draws.
TEST_F(RaymarchGpu, TheLeanMarchDrawsWhatTheFullPassDraws) {
  Raymarcher r = create_raymarcher(gpu);
  RaymarchGlobals g;
  g.view_proj = view_matrix();
  g.inv_view_proj = glm::inverse(g.view_proj);
  g.bg = Vec4(0.1f, 0.2f, 0.3f, 1);
  g.light_dir = Vec4(0.3f, 0.8f, 0.5f, 0);
  g.light_color = Vec4(1.0f, 0.9f, 0.8f, 0);
  g.ambient = Vec4(0.2f, 0.2f, 0.25f, 0);
  g.params = Vec4(0.0f, 1.0f, 0.3f, 0.0f);
  // At distance 6 the view reaches about 3.5 units each way and the scaled blob about 2, so it
  // fills the middle of the image and leaves sky around it.
  g.blobs[0] = Vec4(0.0f, 0.0f, -6.0f, 2.5f);
  g.shadow_params = Vec4(1.0f, 8.0f, 1.0f, 40.0f);
  // The w of 1 turns the dither on and fog_params.z turns the fog on, while vol_fog_b.w stays 0
  // and keeps the fog flat. Together with one blob this gives exactly the two parts expected
  // below. The shadows switched on above add none, as they matter to the parts only through the
  // shafts.
  g.fog_color = Vec4(0.6f, 0.7f, 0.8f, 1.0f);
  g.fog_params = Vec4(2.0f, 12.0f, 1.0f, 0.0f);
  g.fog_extra = Vec4(0.5f, 0.0f, 0.0f, 0.0f);
  ASSERT_TRUE(field_meets_camera_rays(g));
  const auto drawn = drawn_and_full(r, g);
  EXPECT_EQ(r.field_parts_reached, FIELD_BLOBS | FIELD_FOG_DITHER);
  EXPECT_TRUE(raymarch_pipeline_for(r, FIELD_BLOBS | FIELD_FOG_DITHER, true).built());
  EXPECT_EQ(drawn[0], drawn[1]);
  // The blob is drawn: the pixels are not all one colour.
  std::set<std::vector<std::uint8_t>> colours;
  // Equal images alone would also pass if both were blank. Whole 8-byte pixels are collected from
  // the colour half of the buffer, and the row padding is left out.
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t x = 0; x < 8; ++x) {
      const auto at = drawn[0].begin() + static_cast<std::ptrdiff_t>(y * 256 + x * 8);
      colours.emplace(at, at + 8);
    }
  EXPECT_GT(colours.size(), 2u);
  EXPECT_TRUE(errors.empty()) << all_errors();
}

}  // namespace raymarch_test
