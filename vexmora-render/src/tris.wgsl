// Script triangles: coloured world-space triangles drawn over the scene.

struct Globals {
  view_proj: mat4x4<f32>,
};

@group(0) @binding(0) var<uniform> globals: Globals;

struct VsIn {
  @location(0) position: vec3<f32>,
  @location(1) color: vec4<f32>,
};

struct VsOut {
  @builtin(position) pos: vec4<f32>,
  @location(0) color: vec4<f32>,
};

@vertex
fn vs(v: VsIn) -> VsOut {
  var out: VsOut;
  out.pos = globals.view_proj * vec4<f32>(v.position, 1.0);
  out.color = v.color;
  return out;
}

@fragment
fn fs(in: VsOut) -> @location(0) vec4<f32> {
  return in.color;
}
