// Particles: instanced quads, each spanned by its own in-plane basis (facing
// the camera, upright, flat or stretched: the packer chose it), spun in that
// plane, textured from a flipbook cell, softened where they meet the scene
// and faded with the scene's fog. Every blend mode shares this module; the
// two constants say how a fade reaches the picture under that blend.

struct ParticleGlobals {
  view_proj: mat4x4<f32>,
  cam_right: vec4<f32>,
  cam_up: vec4<f32>,
  fog_color: vec4<f32>,   // rgb, dither strength
  fog_params: vec4<f32>,  // start, end, on, dither mode
  proj_z: vec4<f32>,      // P[2][2], P[3][2], orthographic, 0
};

@group(0) @binding(0) var<uniform> pg: ParticleGlobals;
@group(1) @binding(0) var tex: texture_2d<f32>;
@group(1) @binding(1) var samp: sampler;
@group(2) @binding(0) var scene_depth: texture_2d<f32>;

// The colour a vanishing particle tends to: what leaves the picture as it was.
override fog_identity: f32 = 0.0;
// 1 where the blend itself weights the colour by alpha.
override fades_by_alpha: f32 = 1.0;

struct VsIn {
  @location(0) corner: vec2<f32>,
  @location(1) pos_rot: vec4<f32>,
  @location(2) size: vec4<f32>,
  @location(3) color: vec4<f32>,
  @location(4) basis_right: vec4<f32>,
  @location(5) basis_up: vec4<f32>,
  @location(6) params: vec4<f32>,
};

struct VsOut {
  @builtin(position) pos: vec4<f32>,
  @location(0) color: vec4<f32>,
  @location(1) uv: vec2<f32>,
  @location(2) rel: vec3<f32>,
  @location(3) @interpolate(flat) soft: f32,
};

@vertex
fn vs(v: VsIn) -> VsOut {
  let ca = cos(v.pos_rot.w);
  let sa = sin(v.pos_rot.w);
  let c = vec2<f32>(v.corner.x * ca - v.corner.y * sa, v.corner.x * sa + v.corner.y * ca);
  let world = v.pos_rot.xyz + v.basis_right.xyz * (c.x * v.size.x) + v.basis_up.xyz * (c.y * v.size.y);
  var out: VsOut;
  out.pos = pg.view_proj * vec4<f32>(world, 1.0);
  // The image follows the unspun corner, so it turns with the quad.
  out.uv = vec2<f32>(v.corner.x + 0.5, 0.5 - v.corner.y) * vec2<f32>(v.basis_right.w, v.basis_up.w) + v.size.zw;
  out.color = v.color;
  out.rel = world;
  out.soft = v.params.x;
  return out;
}

// The distance in front of the camera of a depth value.
fn particle_view_distance(z: f32) -> f32 {
  if (pg.proj_z.z > 0.5) {
    return -(z - pg.proj_z.y) / pg.proj_z.x;
  }
  return pg.proj_z.y / (z + pg.proj_z.x);
}

fn particle_bayer4(pix: vec2<u32>) -> f32 {
  var table = array<f32, 16>(0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);
  return (table[(pix.y % 4u) * 4u + pix.x % 4u] + 0.5) / 16.0;
}

fn particle_ign(pix: vec2<u32>) -> f32 {
  let f = vec2<f32>(pix);
  return fract(52.9829189 * fract(dot(f, vec2<f32>(0.06711056, 0.00583715))));
}

// Keeps `keep` of the particle: where the blend weights by alpha, alpha alone
// fades; elsewhere the colour also moves towards the blend's no-op.
fn particle_attenuate(col: vec4<f32>, keep: f32) -> vec4<f32> {
  if (fades_by_alpha > 0.5) {
    return vec4<f32>(col.rgb, col.a * keep);
  }
  return vec4<f32>(mix(vec3<f32>(fog_identity), col.rgb, keep), col.a * keep);
}

@fragment
fn fs(in: VsOut) -> @location(0) vec4<f32> {
  var col = textureSample(tex, samp, in.uv) * in.color;
  // Invisible texels must not fog their neighbours' edges.
  if (col.a <= 0.001) {
    discard;
  }
  let pix = vec2<u32>(in.pos.xy);
  if (in.soft > 0.0) {
    let dims = vec2<i32>(textureDimensions(scene_depth));
    let at = clamp(vec2<i32>(in.pos.xy), vec2<i32>(0), dims - vec2<i32>(1));
    let behind = textureLoad(scene_depth, at, 0).x;
    let gap = particle_view_distance(behind) - particle_view_distance(in.pos.z);
    col = particle_attenuate(col, clamp(gap / in.soft, 0.0, 1.0));
  }
  if (pg.fog_params.z > 0.5) {
    let start = pg.fog_params.x;
    var f = clamp((length(in.rel) - start) / max(pg.fog_params.y - start, 1e-4), 0.0, 1.0);
    let strength = pg.fog_color.w;
    if (strength > 0.0) {
      var d = particle_bayer4(pix);
      if (pg.fog_params.w > 0.5) {
        d = particle_ign(pix);
      }
      f = clamp(f + (d - 0.5) * strength * 0.06, 0.0, 1.0);
    }
    col = particle_attenuate(col, 1.0 - f);
  }
  return col;
}
