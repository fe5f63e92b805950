// The upscale blit: the low-resolution picture scaled up into the window with
// one full-screen triangle. Hard pixels sample nearest and pass through; a
// smooth upscale samples bilinearly and sharpens by local contrast.
@group(0) @binding(0) var tex: texture_2d<f32>;
@group(0) @binding(1) var samp: sampler;
// x: 1 when smooth; y: sharpness; zw: one source texel in u and v.
@group(0) @binding(2) var<uniform> params: vec4<f32>;

struct VsOut {
  @builtin(position) pos: vec4<f32>,
  @location(0) uv: vec2<f32>,
};

@vertex
fn vs(@builtin(vertex_index) i: u32) -> VsOut {
  let c = vec2<f32>(select(-1.0, 3.0, i == 1u), select(-1.0, 3.0, i == 2u));
  var out: VsOut;
  out.pos = vec4<f32>(c, 0.0, 1.0);
  // The texture's origin is its top-left corner.
  out.uv = vec2<f32>((c.x + 1.0) * 0.5, (1.0 - c.y) * 0.5);
  return out;
}

// False in the pipeline for pictures that are not sharpened: the sharpening
// is compiled out, since a software rasteriser would run it for every pixel
// behind the early return.
override sharpen: bool = true;

@fragment
fn fs(in: VsOut) -> @location(0) vec4<f32> {
  let e = textureSampleLevel(tex, samp, in.uv, 0.0);
  if (!sharpen || params.x < 0.5 || params.y <= 0.0) {
    return e;
  }
  let t = params.zw;
  let b = textureSampleLevel(tex, samp, in.uv - vec2<f32>(0.0, t.y), 0.0).rgb;
  let d = textureSampleLevel(tex, samp, in.uv - vec2<f32>(t.x, 0.0), 0.0).rgb;
  let f = textureSampleLevel(tex, samp, in.uv + vec2<f32>(t.x, 0.0), 0.0).rgb;
  let h = textureSampleLevel(tex, samp, in.uv + vec2<f32>(0.0, t.y), 0.0).rgb;
  let mn = min(min(min(b, d), min(f, h)), e.rgb);
  let mx = max(max(max(b, d), max(f, h)), e.rgb);
  // The negative lobe shrinks where the neighbourhood leaves little room, so
  // edges get crisper while flat sky and gradients do not turn to grain.
  let amp = sqrt(clamp(min(mn, vec3<f32>(2.0) - mx) / max(mx, vec3<f32>(0.0001)), vec3<f32>(0.0), vec3<f32>(1.0)));
  let w = amp * (-1.0 / mix(8.0, 5.0, clamp(params.y, 0.0, 1.0)));
  let rgb = (w * b + w * d + w * f + w * h + e.rgb) / (vec3<f32>(1.0) + 4.0 * w);
  return vec4<f32>(clamp(rgb, vec3<f32>(0.0), vec3<f32>(1.0)), e.a);
}
