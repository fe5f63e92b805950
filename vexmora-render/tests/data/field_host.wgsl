// The smallest host of the field module, for the shader rig: the field's
// group-2 bindings, the rig's cases at group 3, and a sun map that answers
// whatever the case puts in `rig_sun` (negative = no map).
@group(2) @binding(0) var<uniform> G: Globals;
@group(2) @binding(1) var dist_tex: texture_3d<f32>;
@group(2) @binding(2) var vol_samp: sampler;
@group(2) @binding(4) var gi_tex: texture_3d<f32>;
@group(2) @binding(5) var prime_tex: texture_2d<f32>;
@group(3) @binding(0) var<storage, read> cases: array<vec4<f32>>;

var<private> rig_sun: f32 = -1.0;

fn sun_map_vis(p: vec3<f32>, n: vec3<f32>) -> f32 { return rig_sun; }
