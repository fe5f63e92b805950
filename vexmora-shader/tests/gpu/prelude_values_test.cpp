// The support prelude's functions run by Mesa's software renderer through the
// GPU layer, one value per pixel, against the same arithmetic on the CPU.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vexmora_shader/transpile.hpp"
#include "vx_gpu_test/gl_fixture.hpp"
#include "vx_wgsl/gpu_translator.hpp"

namespace {

constexpr const char* kShim = R"(struct Shim { params: vec4<f32>, ao_params: vec4<f32>, }
var<private> G: Shim;
fn sdf_ao(p: vec3<f32>, n: vec3<f32>) -> f32 { return 1.0; }
)";

constexpr const char* kProbe = R"(
@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let p = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
    return vec4<f32>(p[i], 0.0, 1.0);
}

@fragment fn fs(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
    let q = vec2<f32>(0.37, 1.91);
    switch u32(pos.x) {
        case 0u: { return vec4<f32>(vxsl_mod1(-1.0, 3.0), -1.0 % 3.0, vxsl_mod1(1.0, -3.0), 0.0); }
        case 1u: {
            return vec4<f32>(vxsl_fbm2(q, 0.4, 2.0, 0.5) - vxsl_fbm2(q, 1.0, 2.0, 0.5),
                             vxsl_fbm2(q, 20.0, 2.0, 0.5) - vxsl_fbm2(q, 8.0, 2.0, 0.5),
                             vxsl_fbm2(q, 2.5, 2.0, 0.5) - vxsl_fbm2(q, 2.0, 2.0, 0.5),
                             vxsl_fbm2(q, 3.0, 2.0, 0.5) - vxsl_fbm2(q, 2.0, 2.0, 0.5));
        }
        case 2u: { return vec4<f32>(vxsl_op_repeat(vec3<f32>(3.3, 5.7, -2.9), vec3<f32>(2.0, 0.0, 2.0)), 0.0); }
        case 3u: { return vec4<f32>(vxsl_smin(1.0, 1.00005, 0.0), vxsl_smin(1.0, 1.00005, 1e-4), vxsl_smin(1.0, 2.0, 0.0), 0.0); }
        case 4u: { return vec4<f32>(vxsl_to_hsv(vec3<f32>(0.0)), 0.0); }
        case 5u: { return vec4<f32>(vxsl_to_hsv(vec3<f32>(0.5)), 0.0); }
        case 6u: { return vec4<f32>(vxsl_hash2(vec2<f32>(1e6, -1e6)), vxsl_hash2(vec2<f32>(0.375, -2.5)), 0.0, 0.0); }
        default: { return vec4<f32>(-7.0); }
    }
}
)";

// The lattice hash in 32-bit wrapping arithmetic.
float cpu_hash2(float x, float y) {
  auto lattice = [](float v) { return static_cast<uint32_t>(static_cast<int32_t>(std::nearbyint(v * 8.0f))); };
  uint32_t h = (lattice(x) * 0x85EBCA6Bu) ^ (lattice(y) * 0xC2B2AE35u);
  h = (h ^ (h >> 16)) * 0x045D9F3Bu;
  h = h ^ (h >> 16);
  return float(h >> 8) * (1.0f / 16777216.0f);
}

class PreludeValues : public vx_gpu_test::GlTest {
 protected:
  std::shared_ptr<const vx_gpu::ShaderTranslator> translator() const override { return vx_wgsl::gpu_translator(); }
};

TEST_F(PreludeValues, MatchTheCpu) {
  const std::string wgsl = std::string(kShim) + std::string(vexmora_shader::vxsl_support_prelude()) + kProbe;
  ASSERT_FALSE(vexmora_shader::vxsl_validate_wgsl(wgsl));
  auto module = device.create_shader_module({"prelude", wgsl});
  vx_gpu::RenderPipelineDescriptor d;
  d.label = "prelude";
  d.layout = device.create_pipeline_layout({"prelude", {}});
  d.vertex = {module, "vs", {}, {}};
  d.fragment = vx_gpu::FragmentState{
      module, "fs", {}, {vx_gpu::ColorTargetState{vx_gpu::TextureFormat::Rgba32Float, {}, vx_gpu::ColorWrites::ALL}}};
  auto pipeline = device.create_render_pipeline(d);
  ASSERT_TRUE(errors.empty()) << all_errors();

  using U = vx_gpu::TextureUsages;
  auto rt = device.create_texture({"target", {8, 1, 1}, 1, 1, vx_gpu::TextureDimension::D2, vx_gpu::TextureFormat::Rgba32Float,
                                   U::RENDER_ATTACHMENT | U::COPY_SRC, {}});
  auto enc = device.create_command_encoder();
  {
    auto pass = enc.begin_render_pass({"prelude", {vx_gpu::RenderPassColorAttachment{rt.create_view(), {}, {0, 0, 0, 0}}}, {}});
    pass.set_pipeline(pipeline);
    pass.draw(3);
  }
  queue.submit(enc.finish());
  auto bytes = read_texture(rt, 0, {}, {8, 1, 1});
  ASSERT_EQ(bytes.size(), 128u);
  std::vector<float> px(32);
  std::memcpy(px.data(), bytes.data(), 128);
  ASSERT_TRUE(errors.empty()) << all_errors();
  auto at = [&](int col, int c) { return px[size_t(col * 4 + c)]; };

  // Floored modulo takes the divisor's sign; WGSL's % the dividend's.
  EXPECT_FLOAT_EQ(at(0, 0), 2.0f);
  EXPECT_FLOAT_EQ(at(0, 1), -1.0f);
  EXPECT_FLOAT_EQ(at(0, 2), -2.0f);
  // Octaves: 0.4 runs one, 20 runs eight, 2.5 runs two (halves to even).
  EXPECT_EQ(at(1, 0), 0.0f);
  EXPECT_EQ(at(1, 1), 0.0f);
  EXPECT_EQ(at(1, 2), 0.0f);
  EXPECT_NE(at(1, 3), 0.0f);
  // A zero cell leaves its axis alone.
  EXPECT_NEAR(at(2, 0), 3.3f - 4.0f, 1e-5);
  EXPECT_FLOAT_EQ(at(2, 1), 5.7f);
  EXPECT_NEAR(at(2, 2), -2.9f + 2.0f, 1e-5);
  // k = 0 blends as k = 1e-4; far apart it is the plain minimum.
  EXPECT_EQ(at(3, 0), at(3, 1));
  EXPECT_FLOAT_EQ(at(3, 2), 1.0f);
  // Black and grey have no hue and no saturation.
  EXPECT_EQ(at(4, 0), 0.0f);
  EXPECT_EQ(at(4, 1), 0.0f);
  EXPECT_EQ(at(4, 2), 0.0f);
  EXPECT_EQ(at(5, 0), 0.0f);
  EXPECT_EQ(at(5, 1), 0.0f);
  EXPECT_FLOAT_EQ(at(5, 2), 0.5f);
  // The hash works on lattice bits, exact far from the origin.
  EXPECT_EQ(at(6, 0), cpu_hash2(1e6f, -1e6f));
  EXPECT_EQ(at(6, 1), cpu_hash2(0.375f, -2.5f));
}

}  // namespace
