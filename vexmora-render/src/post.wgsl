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
