// Script quads: textured, tinted triangles in the world, seen from both
// sides. Group 1 is a texture-table entry's surface group, bound as it is.

struct Globals {
  view_proj: mat4x4<f32>,
};

@group(0) @binding(0) var<uniform> globals: Globals;
@group(1) @binding(0) var tex: texture_2d<f32>;
@group(1) @binding(1) var samp: sampler;

struct VsIn {
  @location(0) position: vec3<f32>,
  @location(1) color: vec4<f32>,
  @location(2) uv: vec2<f32>,
};

struct VsOut {
  @builtin(position) pos: vec4<f32>,
  @location(0) color: vec4<f32>,
  @location(1) uv: vec2<f32>,
};

@vertex
fn vs(v: VsIn) -> VsOut {
  var out: VsOut;
  out.pos = globals.view_proj * vec4<f32>(v.position, 1.0);
  out.color = v.color;
  out.uv = v.uv;
  return out;
}

// Fully transparent texels leave no trace, not even in the blend.
@fragment
fn fs(in: VsOut) -> @location(0) vec4<f32> {
  let c = in.color * textureSample(tex, samp, in.uv);
  if (c.a <= 0.002) {
    discard;
  }
  return c;
}
