// The post chain's full-screen passes. Every pass reads its source through
// group 0 (the source target's view, the shared sampler and the pass
// parameters) and draws one triangle over the whole target.
struct P {
  a: vec4<f32>,
  b: vec4<f32>,
  c: vec4<f32>,
  d: vec4<f32>,
  e: vec4<f32>,
  f: vec4<f32>,
  g: vec4<f32>,
};

@group(0) @binding(0) var src: texture_2d<f32>;
@group(0) @binding(1) var samp: sampler;
@group(0) @binding(2) var<uniform> p: P;

struct VsOut {
  @builtin(position) pos: vec4<f32>,
  @location(0) uv: vec2<f32>,
};

@vertex
fn vs(@builtin(vertex_index) i: u32) -> VsOut {
  let c = vec2<f32>(select(-1.0, 3.0, i == 1u), select(-1.0, 3.0, i == 2u));
  var out: VsOut;
  out.pos = vec4<f32>(c, 0.0, 1.0);
  out.uv = vec2<f32>((c.x + 1.0) * 0.5, (1.0 - c.y) * 0.5);
  return out;
}

// The pixel a pass over a target of `size` shades, found from the uv rather
// than from the fragment position. The software rasteriser builds a
// triangle-setup function for each set of fragment inputs it meets and keeps
// none across runs; with every pass of the chain reading the uv alone, they
// share one, where each reading the position as well cost a compile on the
// first frame. At a pixel's centre uv * size lies half a pixel from a whole
// number, far beyond the interpolation's rounding, so the floor is exact.
fn pixel_at(uv: vec2<f32>, size: vec2<u32>) -> vec2<i32> {
  return vec2<i32>(floor(uv * vec2<f32>(size)));
}

@fragment
fn fs_copy(in: VsOut) -> @location(0) vec4<f32> {
  return vec4<f32>(textureSampleLevel(src, samp, in.uv, 0.0).rgb, 1.0);
}

fn luma(c: vec3<f32>) -> f32 {
  return dot(c, vec3<f32>(0.2126, 0.7152, 0.0722));
}

fn tonemap(c: vec3<f32>, mode: f32) -> vec3<f32> {
  let m = round(mode);
  if (m == 1.0) {
    return c / (vec3<f32>(1.0) + c);
  }
  if (m == 2.0) {
    return clamp(c * (2.51 * c + vec3<f32>(0.03)) / (c * (2.43 * c + vec3<f32>(0.59)) + vec3<f32>(0.14)),
                 vec3<f32>(0.0), vec3<f32>(1.0));
  }
  if (m == 3.0) {
    let peak = max(c.r, max(c.g, c.b));
    let spill = clamp(1.0 - 1.0 / max(peak, 1.0), 0.0, 1.0);
    let w = mix(c, vec3<f32>(peak), 0.9 * spill);
    return w / (vec3<f32>(1.0) + w);
  }
  return c;
}

// Colour-vision deficiency: shown (simulate) or corrected, worked in gamma 2.2.
fn vision_filter(c: vec3<f32>, mode: f32, strength: f32, simulate: bool) -> vec3<f32> {
  if (mode < 0.5 || strength <= 0.0) {
    return c;
  }
  let g = pow(max(c, vec3<f32>(0.0)), vec3<f32>(1.0 / 2.2));
  var lms = vec3<f32>(dot(vec3<f32>(17.8824, 43.5161, 4.11935), g),
                      dot(vec3<f32>(3.45565, 27.1554, 3.86714), g),
                      dot(vec3<f32>(0.0299566, 0.184309, 1.46709), g));
  let m = round(mode);
  if (m == 1.0) {
    lms.x = 2.02344 * lms.y - 2.52581 * lms.z;
  } else if (m == 2.0) {
    lms.y = 0.494207 * lms.x + 1.24827 * lms.z;
  } else {
    lms.z = -0.395913 * lms.x + 0.801109 * lms.y;
  }
  let sim = vec3<f32>(dot(vec3<f32>(0.0809444479, -0.130504409, 0.116721066), lms),
                      dot(vec3<f32>(-0.0102485335, 0.0540193266, -0.113614708), lms),
                      dot(vec3<f32>(-0.000365296938, -0.00412161469, 0.693511405), lms));
  var out = sim;
  if (!simulate) {
    let err = g - sim;
    out = g + vec3<f32>(0.0, 0.7 * err.r + err.g, 0.7 * err.r + err.b);
  }
  return pow(clamp(mix(g, out, strength), vec3<f32>(0.0), vec3<f32>(1.0)), vec3<f32>(2.2));
}

// The finish pipeline is built per set of stages in use: a stage left out is
// compiled out, since a software rasteriser runs both sides of a branch for
// every pixel even when the parameters turn the stage off. The tonemap is
// the mode itself (0 clip); the others are on or off, and when on their
// parameters still decide as before.
override finish_tonemap: f32 = 0.0;
override finish_vision: bool = true;
override finish_vignette: bool = true;
override finish_grain: bool = true;

@fragment
fn fs_finish(in: VsOut) -> @location(0) vec4<f32> {
  var c = tonemap(max(textureSampleLevel(src, samp, in.uv, 0.0).rgb, vec3<f32>(0.0)), finish_tonemap);
  if (finish_vision) {
    c = vision_filter(c, p.a.z, p.a.w, p.a.x > 0.5);
  }
  // Without a vignette the radius is 1 and smoothstep's edges meet, so the
  // strength (0) alone decides.
  if (finish_vignette && p.b.x != 0.0) {
    let d = distance(in.uv, vec2<f32>(0.5, 0.5)) * 1.41421356;
    let v = smoothstep(1.0, p.b.y, d);
    c = c * mix(1.0 - p.b.x, 1.0, v);
  }
  if (finish_grain && p.e.z > 0.0) {
    let cell = floor(in.pos.xy / max(p.g.z, 1.0));
    let noise = fract(sin(dot(cell, vec2<f32>(12.9898, 78.233)) + p.e.w * 37.0) * 43758.5453);
    let l = clamp(luma(c), 0.0, 1.0);
    c = c * (1.0 + (noise - 0.5) * 2.0 * p.e.z * 4.0 * l * (1.0 - l));
  }
  return vec4<f32>(max(c, vec3<f32>(0.0)), 1.0);
}

// ---- the effect passes between the scene and the finish ---------------------

// Bloom's bright pass: only the light above the threshold, by luma.
@fragment
fn fs_bright(in: VsOut) -> @location(0) vec4<f32> {
  let c = textureSampleLevel(src, samp, in.uv, 0.0).rgb;
  let l = luma(c);
  let k = max(l - p.a.z, 0.0) / max(l, 1e-4);
  return vec4<f32>(c * k, 1.0);
}

// Separable 9-tap Gaussian along texel * (b.z, b.w), for bloom.
@fragment
fn fs_blur(in: VsOut) -> @location(0) vec4<f32> {
  let d = p.a.xy * p.b.zw;
  var acc = textureSampleLevel(src, samp, in.uv, 0.0).rgb * 0.227027;
  let w = array<f32, 4>(0.1945946, 0.1216216, 0.054054, 0.016216);
  for (var i = 0; i < 4; i = i + 1) {
    let o = d * f32(i + 1);
    acc = acc + textureSampleLevel(src, samp, in.uv + o, 0.0).rgb * w[i];
    acc = acc + textureSampleLevel(src, samp, in.uv - o, 0.0).rgb * w[i];
  }
  return vec4<f32>(acc, 1.0);
}

// The same blur of the red channel alone, for the 8-bit occlusion, read by
// texel loads: source and target have one size, so each tap of the filtered
// blur lands on a texel centre (whole steps) or halfway between two (half
// steps, at retro size), and a tap halfway is the mean of its two texels.
// The half-step blur is thus five texels with the taps' weights gathered,
// the whole-step one nine; a filtered read costs the software rasteriser
// several loads and its blend. Loads clamp to the edge as the sampler does.
override blur_half_step: bool = false;

fn blur_r_at(px: vec2<i32>, last: vec2<i32>) -> f32 {
  return textureLoad(src, clamp(px, vec2<i32>(0), last), 0).r;
}

@fragment
fn fs_blur_r(in: VsOut) -> @location(0) vec4<f32> {
  let size = textureDimensions(src);
  let last = vec2<i32>(size) - vec2<i32>(1);
  let px = pixel_at(in.uv, size);
  let axis = select(vec2<i32>(0, 1), vec2<i32>(1, 0), p.b.z != 0.0);
  var acc: f32;
  if (blur_half_step) {
    acc = blur_r_at(px, last) * (0.227027 + 0.1945946);
    let w = array<f32, 2>(0.5 * 0.1945946 + 0.1216216 + 0.5 * 0.054054, 0.5 * 0.054054 + 0.016216);
    for (var i = 0; i < 2; i = i + 1) {
      let o = axis * (i + 1);
      acc = acc + (blur_r_at(px + o, last) + blur_r_at(px - o, last)) * w[i];
    }
  } else {
    acc = blur_r_at(px, last) * 0.227027;
    let w = array<f32, 4>(0.1945946, 0.1216216, 0.054054, 0.016216);
    for (var i = 0; i < 4; i = i + 1) {
      let o = axis * (i + 1);
      acc = acc + blur_r_at(px + o, last) * w[i];
      acc = acc + blur_r_at(px - o, last) * w[i];
    }
  }
  return vec4<f32>(acc, 0.0, 0.0, 1.0);
}

// The blurred bloom, scaled; the blend state adds it onto the target.
@fragment
fn fs_composite(in: VsOut) -> @location(0) vec4<f32> {
  return vec4<f32>(textureSampleLevel(src, samp, in.uv, 0.0).rgb * p.a.w, 1.0);
}

@fragment
fn fs_grade(in: VsOut) -> @location(0) vec4<f32> {
  var c = textureSampleLevel(src, samp, in.uv, 0.0).rgb * exp2(p.c.x);
  let t = p.c.w;
  let k = p.d.x;
  c = c * max(vec3<f32>(1.0 + 0.5 * t - 0.1 * k, 1.0 + 0.3 * k, 1.0 - 0.5 * t - 0.1 * k), vec3<f32>(0.0));
  c = max((c - vec3<f32>(0.18)) * p.c.y + vec3<f32>(0.18), vec3<f32>(0.0));
  c = max(mix(vec3<f32>(luma(c)), c, p.c.z), vec3<f32>(0.0));
  c = c * p.d.w + vec3<f32>(p.d.y);
  c = pow(max(c, vec3<f32>(0.0)), vec3<f32>(1.0 / max(p.d.z, 1e-3)));
  return vec4<f32>(c, 1.0);
}

// Barrel (positive) or pincushion distortion with a red/blue split; what
// falls outside the picture is black rather than a smeared border.
@fragment
fn fs_lens(in: VsOut) -> @location(0) vec4<f32> {
  let a = vec2<f32>(max(p.g.y, 1e-3), 1.0);
  var d = (in.uv - vec2<f32>(0.5)) * a;
  d = d * (1.0 + p.e.y * dot(d, d));
  let base = d / a + vec2<f32>(0.5);
  let off = d * p.e.x * 0.02;
  let lo = vec2<f32>(0.0);
  let hi = vec2<f32>(1.0);
  let r = textureSampleLevel(src, samp, clamp((d + off) / a + vec2<f32>(0.5), lo, hi), 0.0).r;
  let g = textureSampleLevel(src, samp, clamp(base, lo, hi), 0.0).g;
  let b = textureSampleLevel(src, samp, clamp((d - off) / a + vec2<f32>(0.5), lo, hi), 0.0).b;
  let inside = all(base >= lo) && all(base <= hi);
  return vec4<f32>(vec3<f32>(r, g, b) * select(0.0, 1.0, inside), 1.0);
}

@fragment
fn fs_sharpen(in: VsOut) -> @location(0) vec4<f32> {
  let t = p.a.xy;
  let c = textureSampleLevel(src, samp, in.uv, 0.0).rgb;
  let n = textureSampleLevel(src, samp, in.uv + vec2<f32>(t.x, 0.0), 0.0).rgb +
          textureSampleLevel(src, samp, in.uv - vec2<f32>(t.x, 0.0), 0.0).rgb +
          textureSampleLevel(src, samp, in.uv + vec2<f32>(0.0, t.y), 0.0).rgb +
          textureSampleLevel(src, samp, in.uv - vec2<f32>(0.0, t.y), 0.0).rgb;
  let blur = (c + n) * 0.2;
  let hi = max(max(c, n * 0.25), vec3<f32>(0.0));
  return vec4<f32>(clamp(c + (c - blur) * p.f.x, vec3<f32>(0.0), max(hi * 1.25, c)), 1.0);
}

// 3 x 3 bilateral: neighbours that differ much from the centre weigh little.
@fragment
fn fs_denoise(in: VsOut) -> @location(0) vec4<f32> {
  let amount = clamp(p.f.y, 0.0, 1.0);
  let sigma = mix(0.02, 0.25, amount);
  let c0 = textureSampleLevel(src, samp, in.uv, 0.0).rgb;
  var sum = c0;
  var wsum = 1.0;
  for (var y = -1; y <= 1; y = y + 1) {
    for (var x = -1; x <= 1; x = x + 1) {
      if (x == 0 && y == 0) {
        continue;
      }
      let c = textureSampleLevel(src, samp, in.uv + vec2<f32>(f32(x), f32(y)) * p.a.xy, 0.0).rgb;
      let s = select(0.7071, 1.0, x == 0 || y == 0);
      let dc = c - c0;
      let w = s * exp(-dot(dc, dc) / (2.0 * sigma * sigma));
      sum = sum + c * w;
      wsum = wsum + w;
    }
  }
  return vec4<f32>(mix(c0, sum / wsum, amount), 1.0);
}

// Occlusion apply: the picture times the (smoothly upsampled) factor.
@group(1) @binding(0) var ao_tex: texture_2d<f32>;
@group(1) @binding(1) var ao_samp: sampler;

@fragment
fn fs_ssao_apply(in: VsOut) -> @location(0) vec4<f32> {
  let c = textureSampleLevel(src, samp, in.uv, 0.0).rgb;
  return vec4<f32>(c * textureSampleLevel(ao_tex, ao_samp, in.uv, 0.0).r, 1.0);
}

// At full size the occlusion has the picture's pixels, and the apply does
// the occlusion's vertical blur itself, from the horizontally blurred factor
// (group 1), as `fs_blur_r` at half steps would, rounded to the 8 bits the
// blurred target would have kept: one pass and one target less.
fn ao_at(px: vec2<i32>, last: vec2<i32>) -> f32 {
  return textureLoad(ao_tex, clamp(px, vec2<i32>(0), last), 0).r;
}

@fragment
fn fs_ssao_apply_blur(in: VsOut) -> @location(0) vec4<f32> {
  let c = textureSampleLevel(src, samp, in.uv, 0.0).rgb;
  let size = textureDimensions(ao_tex);
  let last = vec2<i32>(size) - vec2<i32>(1);
  let px = pixel_at(in.uv, size);
  var acc = ao_at(px, last) * (0.227027 + 0.1945946);
  let w = array<f32, 2>(0.5 * 0.1945946 + 0.1216216 + 0.5 * 0.054054, 0.5 * 0.054054 + 0.016216);
  for (var i = 0; i < 2; i = i + 1) {
    let o = vec2<i32>(0, i + 1);
    acc = acc + (ao_at(px + o, last) + ao_at(px - o, last)) * w[i];
  }
  let factor = round(clamp(acc, 0.0, 1.0) * 255.0) / 255.0;
  return vec4<f32>(c * factor, 1.0);
}

// Depth of field and motion blur read the scene depth by texel load and the
// camera's matrices.
struct DofCam {
  inv_proj: mat4x4<f32>,
  inv_view_proj: mat4x4<f32>,
  prev_view_proj: mat4x4<f32>,
  motion: vec4<f32>,
};
@group(1) @binding(0) var cam_depth: texture_2d<f32>;
@group(1) @binding(1) var<uniform> dc: DofCam;

fn cam_depth_at(uv: vec2<f32>) -> f32 {
  let dims = textureDimensions(cam_depth);
  let px = min(vec2<u32>(clamp(uv, vec2<f32>(0.0), vec2<f32>(1.0)) * vec2<f32>(dims)), dims - vec2<u32>(1u));
  return textureLoad(cam_depth, px, 0).x;
}

// Signed circle of confusion in -1..1: negative in front of the focus.
fn dof_signed(uv: vec2<f32>) -> f32 {
  let ndc = vec4<f32>(uv.x * 2.0 - 1.0, 1.0 - 2.0 * uv.y, cam_depth_at(uv), 1.0);
  let v = dc.inv_proj * ndc;
  let z = -v.z / max(v.w, 1e-6);
  let focus = p.f.z;
  if (z <= focus) {
    return clamp((z - focus) / p.f.w, -1.0, 1.0);
  }
  return clamp((z - focus) / p.b.x, -1.0, 1.0);
}

fn dof_blade(angle: f32) -> f32 {
  let blades = p.b.y;
  if (blades < 2.5) {
    return 1.0;
  }
  let seg = 6.2831853 / blades;
  let t = angle + p.b.z;
  let a = t - seg * floor(t / seg);
  return cos(seg * 0.5) / max(cos(a - seg * 0.5), 1e-3);
}

fn dof_weight(c: vec3<f32>) -> f32 {
  return 1.0 + p.b.w * max(max(c.r, max(c.g, c.b)) - 1.0, 0.0);
}

@fragment
fn fs_dof(in: VsOut) -> @location(0) vec4<f32> {
  let c0 = textureSampleLevel(src, samp, in.uv, 0.0).rgb;
  let signed = dof_signed(in.uv);
  let coc = abs(signed) * p.g.x;
  if (p.c.y > 0.5) {
    let tint = select(vec3<f32>(1.0, 0.45, 0.25), vec3<f32>(0.25, 0.6, 1.0), signed < 0.0);
    return vec4<f32>(mix(c0, tint * (0.25 + luma(c0)), abs(signed) * 0.85), 1.0);
  }
  if (coc < 0.75) {
    return vec4<f32>(c0, 1.0);
  }
  let n = max(p.c.x, 4.0);
  let count = u32(n);
  let w0 = dof_weight(c0);
  var sum = c0 * w0;
  var wsum = w0;
  for (var i = 0u; i < count; i = i + 1u) {
    let fi = f32(i) + 0.5;
    let angle = fi * 2.39996323;
    let radius = sqrt(fi / n) * coc * dof_blade(angle);
    let uv = clamp(in.uv + vec2<f32>(cos(angle), sin(angle)) * radius * p.a.xy, vec2<f32>(0.0), vec2<f32>(1.0));
    let tap_coc = abs(dof_signed(uv)) * p.g.x;
    if (tap_coc >= radius - 0.5) {
      let c = textureSampleLevel(src, samp, uv, 0.0).rgb;
      let w = dof_weight(c);
      sum = sum + c * w;
      wsum = wsum + w;
    }
  }
  return vec4<f32>(sum / wsum, 1.0);
}

// Camera motion blur: each pixel's world point seen by last frame's camera
// gives its velocity; taps spread both ways along it.
@fragment
fn fs_motion(in: VsOut) -> @location(0) vec4<f32> {
  let c0 = textureSampleLevel(src, samp, in.uv, 0.0).rgb;
  let world = dc.inv_view_proj * vec4<f32>(in.uv.x * 2.0 - 1.0, 1.0 - 2.0 * in.uv.y, cam_depth_at(in.uv), 1.0);
  if (abs(world.w) < 1e-9) {
    return vec4<f32>(c0, 1.0);
  }
  let prev = dc.prev_view_proj * vec4<f32>(world.xyz / world.w, 1.0);
  if (prev.w <= 1e-6) {
    return vec4<f32>(c0, 1.0);
  }
  let pn = prev.xy / prev.w;
  let prev_uv = vec2<f32>(pn.x * 0.5 + 0.5, 1.0 - (pn.y * 0.5 + 0.5));
  var v = (in.uv - prev_uv) * dc.motion.x;
  let cap = dc.motion.z;
  let len = length(v / p.a.xy);
  if (len < 0.5 || cap <= 0.0) {
    return vec4<f32>(c0, 1.0);
  }
  if (len > cap) {
    v = v * (cap / len);
  }
  let taps = u32(clamp(dc.motion.y, 4.0, 32.0));
  var sum = c0;
  var wsum = 0.0;
  for (var i = 1u; i <= taps; i = i + 1u) {
    let t = f32(i) / f32(taps) * 0.5;
    for (var s = 0; s < 2; s = s + 1) {
      let uv = in.uv + v * t * select(-1.0, 1.0, s == 0);
      let inside = all(uv >= vec2<f32>(0.0)) && all(uv <= vec2<f32>(1.0));
      let w = select(0.0, 1.0, inside);
      sum = sum + textureSampleLevel(src, samp, clamp(uv, vec2<f32>(0.0), vec2<f32>(1.0)), 0.0).rgb * w;
      wsum = wsum + w;
    }
  }
  return vec4<f32>(sum / max(1.0 + wsum, 1.0), 1.0);
}
