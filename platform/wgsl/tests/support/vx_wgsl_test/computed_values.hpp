#pragma once
// A fragment stage that writes one computed value per pixel of a 16 x 1
// Rgba32Float target, the data it reads and the CPU's answers: shared by the
// check on the bare GL driver and the one through the GPU layer.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vx_wgsl_test {

// Bindings: (0,0) the u32 data, (0,1) a 1 x 1 depth texture holding 0.25,
// (0,2) a 4 x 4 texture with 3 mips whose level 0 is (0.25, 0.5, 0.75, 1),
// (0,3) a linear sampler. The override `k` is set to 2.5.
inline const char* kComputedValues = R"(
@group(0) @binding(0) var<storage, read> data: array<u32>;
@group(0) @binding(1) var depth_tex: texture_depth_2d;
@group(0) @binding(2) var color_tex: texture_2d<f32>;
@group(0) @binding(3) var samp: sampler;
override k: f32 = 1.0;
struct Pair { x: f32, y: f32, }
fn make_pair(v: f32) -> Pair { return Pair(v, v * 2.0); }
fn tap(t: texture_2d<f32>, s: sampler, uv: vec2<f32>) -> vec4<f32> { return textureSampleLevel(t, s, uv, 0.0); }
fn hash(x: u32) -> u32 {
    var h = x * 0x85EBCA6Bu;
    h = (h ^ (h >> 16u)) * 0x045D9F3Bu;
    return h ^ (h >> 16u);
}
fn f(i: u32) -> f32 { return bitcast<f32>(data[i]); }
fn s(i: u32) -> i32 { return bitcast<i32>(data[i]); }

@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
    let p = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
    return vec4<f32>(p[i], 0.0, 1.0);
}

@fragment fn fs(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
    // Derivatives first: the switch below branches on a varying value.
    let ddx = dpdx(pos.x);
    let ddy = dpdy(pos.y);
    let which = u32(pos.x);
    switch which {
        case 0u: { let h = hash(data[7]); return vec4<f32>(f32(h >> 16u), f32(h & 0xFFFFu), 0.0, 0.0); }
        case 1u: { return vec4<f32>(round(f(0)), round(-f(1)), round(f(2)), round(f(3))); }
        case 2u: { return vec4<f32>(f(4) % f(5), -f(4) % f(5), f(4) % -f(5), 0.0); }
        case 3u: { return vec4<f32>(f32(u32(-f(5))), f32(i32(f(6))), f32(u32(f(6))), 0.0); }
        case 4u: { return vec4<f32>(textureLoad(depth_tex, vec2<i32>(0, 0), 0)); }
        case 5u: { return vec4<f32>(f32(textureNumLevels(color_tex)), vec2<f32>(textureDimensions(color_tex, 1)), 0.0); }
        case 6u: { return vec4<f32>(ddx, ddy, pos.y, 0.0); }
        case 7u: { return vec4<f32>(f32(arrayLength(&data)), 0.0, 0.0, 0.0); }
        case 8u: { return vec4<f32>(k, 0.0, 0.0, 0.0); }
        case 9u: { let q = make_pair(f(2) * 6.0); return vec4<f32>(q.x, q.y, 0.0, 0.0); }
        case 10u: { return tap(color_tex, samp, vec2<f32>(0.5)); }
        case 11u: { let a = s(8); return vec4<f32>(f32(a / 2), f32(a % 2), f32(a / 0), f32((a * 0) % 0)); }
        default: { return vec4<f32>(-1.0); }
    }
}
)";

inline std::array<uint32_t, 9> computed_values_data() {
  auto bits = [](float x) { uint32_t u; std::memcpy(&u, &x, 4); return u; };
  return {bits(2.5f), bits(1.5f), bits(0.5f), bits(3.5f), bits(7.5f), bits(2.0f), bits(5e9f), 12345u, uint32_t(-7)};
}

inline void expect_computed_values(const std::vector<float>& px) {
  ASSERT_GE(px.size(), 13u * 4);
  auto at = [&](int col, int c) { return px[size_t(col * 4 + c)]; };
  // The hash in 32-bit wrapping arithmetic, on the CPU.
  uint32_t h = 12345u * 0x85EBCA6Bu;
  h = (h ^ (h >> 16)) * 0x045D9F3Bu;
  h = h ^ (h >> 16);
  EXPECT_EQ(at(0, 0), float(h >> 16));
  EXPECT_EQ(at(0, 1), float(h & 0xFFFF));
  // round: halves to even.
  EXPECT_EQ(at(1, 0), 2.0f);
  EXPECT_EQ(at(1, 1), -2.0f);
  EXPECT_EQ(at(1, 2), 0.0f);
  EXPECT_EQ(at(1, 3), 4.0f);
  // float %: truncating, the sign of the dividend.
  EXPECT_FLOAT_EQ(at(2, 0), 1.5f);
  EXPECT_FLOAT_EQ(at(2, 1), -1.5f);
  EXPECT_FLOAT_EQ(at(2, 2), 1.5f);
  // Float to integer saturates.
  EXPECT_EQ(at(3, 0), 0.0f);
  EXPECT_EQ(at(3, 1), 2147483520.0f);
  EXPECT_EQ(at(3, 2), 4294967040.0f);
  // Depth read as a float through a texel fetch.
  EXPECT_EQ(at(4, 0), 0.25f);
  // Mip levels and the size of level 1.
  EXPECT_EQ(at(5, 0), 3.0f);
  EXPECT_EQ(at(5, 1), 2.0f);
  // Framebuffer y grows downwards, derivatives follow.
  EXPECT_EQ(at(6, 0), 1.0f);
  EXPECT_EQ(at(6, 1), 1.0f);
  EXPECT_EQ(at(6, 2), 0.5f);
  EXPECT_EQ(at(7, 0), 9.0f);
  EXPECT_EQ(at(8, 0), 2.5f);
  EXPECT_EQ(at(9, 0), 3.0f);
  EXPECT_EQ(at(9, 1), 6.0f);
  EXPECT_FLOAT_EQ(at(10, 0), 0.25f);
  EXPECT_FLOAT_EQ(at(10, 2), 0.75f);
  // Integer division truncates; by zero gives the dividend, remainder 0.
  EXPECT_EQ(at(11, 0), -3.0f);
  EXPECT_EQ(at(11, 1), -1.0f);
  EXPECT_EQ(at(11, 2), -7.0f);
  EXPECT_EQ(at(11, 3), 0.0f);
  EXPECT_EQ(at(12, 0), -1.0f);

}

}  // namespace vx_wgsl_test
