// The palette pass: `fs_quantize` posterizes the frame into the scratch,
// `fs_copy` writes the scratch back into the frame. Both read pixels by their
// integer position, so frame and scratch agree pixel for pixel whatever size
// the scratch has grown to.
struct P {
  // Band count, dither on, brightness-only mode, spare.
  q: vec4<f32>,
  // The frame's width and height in pixels, then two spare lanes.
  frame: vec4<f32>,
};

@group(0) @binding(0) var src: texture_2d<f32>;
@group(0) @binding(1) var<uniform> p: P;

@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  let c = vec2<f32>(select(-1.0, 3.0, i == 1u), select(-1.0, 3.0, i == 2u));
  return vec4<f32>(c, 0.0, 1.0);
}

// Ordered dither threshold of a pixel, in (0, 1).
fn bayer4(px: vec2<u32>) -> f32 {
  var m = array<f32, 16>(0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);
  return (m[(px.y % 4u) * 4u + (px.x % 4u)] + 0.5) / 16.0;
}

// Levels are spaced evenly in an approximate gamma space, so the steps look
// even; the result is linear again.
fn quantize(c: vec3<f32>, px: vec2<u32>) -> vec3<f32> {
  let scale = p.q.x - 1.0;
  let g = pow(max(c, vec3<f32>(0.0)), vec3<f32>(1.0 / 2.2));
  var t = 0.5;
  if (p.q.y > 0.5) {
    t = bayer4(px);
  }
  if (p.q.z > 0.5) {
    // Only brightness steps: a tinted pixel keeps its hue instead of walking
    // through hues nobody chose, and a neutral pixel stays neutral.
    let y = dot(g, vec3<f32>(0.2126, 0.7152, 0.0722));
    let yq = clamp(floor(y * scale + t) / scale, 0.0, 1.0);
    if (max(g.r, max(g.g, g.b)) - min(g.r, min(g.g, g.b)) < 0.000001) {
      return pow(vec3<f32>(yq), vec3<f32>(2.2));
    }
    let gq = clamp(g * (yq / max(y, 0.00001)), vec3<f32>(0.0), vec3<f32>(1.0));
    return pow(gq, vec3<f32>(2.2));
  }
  let gq = clamp(floor(g * scale + vec3<f32>(t)) / scale, vec3<f32>(0.0), vec3<f32>(1.0));
  return pow(gq, vec3<f32>(2.2));
}

@fragment
fn fs_quantize(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  let px = vec2<u32>(pos.xy);
  let c = textureLoad(src, vec2<i32>(px), 0);
  return vec4<f32>(quantize(c.rgb, px), c.a);
}

// The copy covers the whole frame attachment; pixels outside the quantized
// corner keep what the frame already held.
@fragment
fn fs_copy(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {
  if (pos.x >= p.frame.x || pos.y >= p.frame.y) {
    discard;
  }
  return textureLoad(src, vec2<i32>(pos.xy), 0);
}
