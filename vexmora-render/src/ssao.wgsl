// Screen-space ambient occlusion: from the scene depth alone, 16 taps in a
// hemisphere around each pixel's view position, written as a factor into an
// 8-bit target that the chain blurs and multiplies into the picture.
struct SsaoParams {
  proj: mat4x4<f32>,
  inv_proj: mat4x4<f32>,
  params: vec4<f32>,  // radius, strength, bias, 0
  fog: vec4<f32>,     // start, end, on, -
};

@group(0) @binding(0) var depth_tex: texture_2d<f32>;
@group(0) @binding(1) var<uniform> sp: SsaoParams;

struct VsOut {
  @builtin(position) pos: vec4<f32>,
  @location(0) uv: vec2<f32>,
};

fn full_screen(i: u32) -> VsOut {
  let c = vec2<f32>(select(-1.0, 3.0, i == 1u), select(-1.0, 3.0, i == 2u));
  var out: VsOut;
  out.pos = vec4<f32>(c, 0.0, 1.0);
  out.uv = vec2<f32>((c.x + 1.0) * 0.5, (1.0 - c.y) * 0.5);
  return out;
}

@vertex
fn vs(@builtin(vertex_index) i: u32) -> VsOut {
  return full_screen(i);
}

// The same triangle on the far plane: against the scene depth attached with
// a Greater test it is drawn exactly where that depth is below 1.0, so sky
// pixels are never shaded.
@vertex
fn vs_far(@builtin(vertex_index) i: u32) -> VsOut {
  var out = full_screen(i);
  out.pos = vec4<f32>(out.pos.xy, 1.0, 1.0);
  return out;
}

fn ssao_depth(uv: vec2<f32>) -> f32 {
  let dims = textureDimensions(depth_tex);
  let px = min(vec2<u32>(max(floor(uv * vec2<f32>(dims)), vec2<f32>(0.0))), dims - vec2<u32>(1u));
  return textureLoad(depth_tex, px, 0).x;
}

fn ssao_view(uv: vec2<f32>, d: f32) -> vec3<f32> {
  let v = sp.inv_proj * vec4<f32>(uv.x * 2.0 - 1.0, 1.0 - 2.0 * uv.y, d, 1.0);
  return v.xyz / v.w;
}

fn ssao_view_at(uv: vec2<f32>) -> vec3<f32> {
  return ssao_view(uv, ssao_depth(uv));
}

// The scene depth at the pixel `fs_ssao` tests first, for a target of
// another size than the scene's: the occlusion pass then tests against it.
@fragment
fn fs_ssao_depth(in: VsOut) -> @builtin(frag_depth) f32 {
  return ssao_depth(in.uv);
}

// One of the 16 taps: the occlusion count so far, with this tap's share
// added where its sample lies behind the depth.
fn ssao_tap(occ: f32, i: u32, c: vec3<f32>, t: vec3<f32>, b: vec3<f32>, n: vec3<f32>, r: f32, bias: f32, ang0: f32,
            rj: f32) -> f32 {
  let ang = ang0 + f32(i) * 2.3999632;
  let ri = r * sqrt((f32(i) + rj) / 16.0);
  let sample_p = c + (t * cos(ang) + b * sin(ang)) * ri + n * 0.4 * ri;
  let clip = sp.proj * vec4<f32>(sample_p, 1.0);
  if (clip.w <= 0.0) {
    return occ;
  }
  let ndc = clip.xy / clip.w;
  let suv = vec2<f32>(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);
  if (any(suv < vec2<f32>(0.0)) || any(suv > vec2<f32>(1.0))) {
    return occ;
  }
  let sd = ssao_depth(suv);
  if (sd >= 1.0) {
    return occ;
  }
  let sv = ssao_view(suv, sd);
  if (sv.z >= sample_p.z + bias) {
    return occ + 1.0 - smoothstep(0.75 * r, 1.5 * r, abs(c.z - sv.z));
  }
  return occ;
}

@fragment
fn fs_ssao(in: VsOut) -> @location(0) vec4<f32> {
  let d = ssao_depth(in.uv);
  if (d >= 1.0) {
    return vec4<f32>(1.0, 0.0, 0.0, 1.0);
  }
  let c = ssao_view(in.uv, d);
  let r = max(sp.params.x, 1e-3);
  let strength = sp.params.y;
  let bias = sp.params.z;
  let dims = vec2<f32>(textureDimensions(depth_tex));
  // Taps closer than a few pixels only find noise: fade them out.
  let r_px = r * sp.proj[1][1] * 0.5 * dims.y / max(-c.z, 1e-3);
  var keep = smoothstep(2.0, 6.0, r_px);
  if (sp.fog.z > 0.5) {
    keep = keep * (1.0 - clamp((length(c) - sp.fog.x) / max(sp.fog.y - sp.fog.x, 1e-4), 0.0, 1.0));
  }
  if (keep <= 0.0) {
    return vec4<f32>(1.0, 0.0, 0.0, 1.0);
  }
  let texel = 1.0 / dims;
  let right = ssao_view_at(in.uv + vec2<f32>(texel.x, 0.0));
  let left = ssao_view_at(in.uv - vec2<f32>(texel.x, 0.0));
  let down = ssao_view_at(in.uv + vec2<f32>(0.0, texel.y));
  let up = ssao_view_at(in.uv - vec2<f32>(0.0, texel.y));
  var ddx = right - c;
  if (abs(left.z - c.z) < abs(right.z - c.z)) {
    ddx = c - left;
  }
  var ddy = down - c;
  if (abs(up.z - c.z) < abs(down.z - c.z)) {
    ddy = c - up;
  }
  var n = normalize(cross(ddy, ddx));
  if (dot(n, -c) < 0.0) {
    n = -n;
  }
  var up_axis = vec3<f32>(0.0, 1.0, 0.0);
  if (abs(n.y) > 0.9) {
    up_axis = vec3<f32>(1.0, 0.0, 0.0);
  }
  let t = normalize(cross(up_axis, n));
  let b = cross(n, t);
  // White noise per pixel, without time, so the pattern stands still.
  var h = fract(in.pos.xyx * 0.1031);
  h = h + dot(h, h.yzx + 33.33);
  let ang0 = fract((h.x + h.y) * h.z) * 6.2831853;
  let rj = fract(ang0 * 1.6180339);
  // The taps written out rather than looped: the loop body is too large for
  // the shader compiler to unroll, and a software rasteriser runs a rolled
  // loop of this size at about a third more cost.
  var occ = 0.0;
  occ = ssao_tap(occ, 0u, c, t, b, n, r, bias, ang0, rj);
  occ = ssao_tap(occ, 1u, c, t, b, n, r, bias, ang0, rj);
  occ = ssao_tap(occ, 2u, c, t, b, n, r, bias, ang0, rj);
  occ = ssao_tap(occ, 3u, c, t, b, n, r, bias, ang0, rj);
  occ = ssao_tap(occ, 4u, c, t, b, n, r, bias, ang0, rj);
  occ = ssao_tap(occ, 5u, c, t, b, n, r, bias, ang0, rj);
  occ = ssao_tap(occ, 6u, c, t, b, n, r, bias, ang0, rj);
  occ = ssao_tap(occ, 7u, c, t, b, n, r, bias, ang0, rj);
  occ = ssao_tap(occ, 8u, c, t, b, n, r, bias, ang0, rj);
  occ = ssao_tap(occ, 9u, c, t, b, n, r, bias, ang0, rj);
  occ = ssao_tap(occ, 10u, c, t, b, n, r, bias, ang0, rj);
  occ = ssao_tap(occ, 11u, c, t, b, n, r, bias, ang0, rj);
  occ = ssao_tap(occ, 12u, c, t, b, n, r, bias, ang0, rj);
  occ = ssao_tap(occ, 13u, c, t, b, n, r, bias, ang0, rj);
  occ = ssao_tap(occ, 14u, c, t, b, n, r, bias, ang0, rj);
  occ = ssao_tap(occ, 15u, c, t, b, n, r, bias, ang0, rj);
  let factor = clamp(1.0 - strength * keep * (occ / 16.0) * 1.6, 0.0, 1.0);
  return vec4<f32>(factor, 0.0, 0.0, 1.0);
}
