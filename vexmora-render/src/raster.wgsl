// Forward raster: meshes drawn as instanced, depth-tested triangles.

const INV_PI: f32 = 0.31830988618;
const INV_TAU: f32 = 0.15915494309;
const TAU: f32 = 6.28318530718;

// Surface-extras flag bits, the same list as the host's.
const EXT_PHYSICAL: u32 = 1u;
const EXT_AFFINE_UV: u32 = 2u;
const EXT_VERTEX_LIT: u32 = 4u;
const EXT_DITHER_ALPHA: u32 = 8u;
// Set = exempt from the scene's fog, so all-zero flags mean fogged.
const EXT_NO_FOG: u32 = 16u;
// vec4 lanes per surface-extras entry.
const EXT_LANES: u32 = 3u;

// The per-pass block, byte for byte the host's `Globals`. Lanes are only ever
// appended at the end.
struct RasterGlobals {
    view_proj: mat4x4<f32>,
    light_dir: vec4<f32>,
    light_color: vec4<f32>,
    ambient: vec4<f32>,
    point_count: vec4<f32>,
    point_pos: array<vec4<f32>, 16>,
    point_color: array<vec4<f32>, 16>,
    point_shape: array<vec4<f32>, 16>,
    point_rot: array<vec4<f32>, 16>,
    terrain_mask: vec4<f32>,
    terrain_bits: vec4<u32>,
    point_cone: array<vec4<f32>, 16>,
    sun_vp: mat4x4<f32>,
    sun_map: vec4<f32>,
    sun_extra: vec4<f32>,
}

@group(0) @binding(0) var<uniform> g: RasterGlobals;
@group(0) @binding(10) var<storage, read> mat_ext: array<vec4<f32>>;

// Vertex stream 0: the 32-byte mesh vertex.
struct VsIn {
    @location(0) pos: vec3<f32>,
    @location(1) normal: vec3<f32>,
    @location(2) uv: vec2<f32>,
}

// Vertex stream 1: the 208-byte `RasterInstance`.
struct InstanceIn {
    @location(3) m0: vec4<f32>,
    @location(4) m1: vec4<f32>,
    @location(5) m2: vec4<f32>,
    @location(6) m3: vec4<f32>,
    @location(7) n0: vec4<f32>,
    @location(8) n1: vec4<f32>,
    @location(9) n2: vec4<f32>,
    @location(10) color: vec4<f32>,
    @location(11) emissive: vec4<f32>,
    @location(12) specular: vec4<f32>,
    @location(13) params: vec4<f32>,
    @location(14) rim: vec4<f32>,
    @location(15) tile: vec4<f32>,
}
