// Script lines: coloured segments drawn into the scene (over everything, or
// depth-tested with a pull toward the camera so a line lying on a surface
// shows) or over a finished picture, optionally tested against the depth
// the scene was drawn with.

struct Globals {
  view_proj: mat4x4<f32>,
  // The overlay target's width and height in pixels; zero inside the scene.
  size: vec4<f32>,
};

@group(0) @binding(0) var<uniform> globals: Globals;
@group(1) @binding(0) var scene_depth: texture_2d<f32>;

// The share of its distance a depth-tested line is pulled toward the camera.
const DEPTH_SLOP: f32 = 0.001;

struct VsIn {
  @location(0) position: vec3<f32>,
  @location(1) color: vec4<f32>,
};

struct VsOut {
  @builtin(position) pos: vec4<f32>,
  @location(0) color: vec4<f32>,
};

fn line_clip(v: VsIn) -> VsOut {
  var out: VsOut;
  out.pos = globals.view_proj * vec4<f32>(v.position, 1.0);
  out.color = v.color;
  return out;
}

@vertex
fn vs(v: VsIn) -> VsOut {
  return line_clip(v);
}

@vertex
fn vs_depth(v: VsIn) -> VsOut {
  var out = line_clip(v);
  out.pos.z = out.pos.z - DEPTH_SLOP * (out.pos.w - out.pos.z);
  return out;
}

@fragment
fn fs(in: VsOut) -> @location(0) vec4<f32> {
  return in.color;
}

// The scene depth may be smaller than the target (a scaled or retro render):
// the fragment looks up the texel under it by the ratio of the two sizes.
@fragment
fn fs_depth(in: VsOut) -> @location(0) vec4<f32> {
  let dims = vec2<f32>(textureDimensions(scene_depth));
  let at = clamp(in.pos.xy * dims / max(globals.size.xy, vec2<f32>(1.0)), vec2<f32>(0.0), dims - vec2<f32>(1.0));
  let d = textureLoad(scene_depth, vec2<i32>(at), 0).x;
  if (in.pos.z - DEPTH_SLOP * (1.0 - in.pos.z) > d) {
    discard;
  }
  return in.color;
}
