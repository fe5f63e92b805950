// 2D lighting: a deferred correction of the finished frame for flat surfaces
// (sprites, sprite batches, tilemaps) that stand on a sorting layer.
//
// Fill stage: the lit surfaces alone are drawn into a G-buffer (albedo with
// coverage; a surface target with the sorting rank and the casts flag; depth).
// Light stage: the light reaching each pixel is summed in a target of its
// own, cleared to the ambient; each light is drawn alone, only over the
// rectangle its range can reach, and adds its share through an additive
// blend, light after light in order.
// Resolve stage: a full-screen triangle adds per pixel the signed difference
// between the lit colour and what the raster pass already wrote (the surface
// unlit): delta = C * a * (light - 1). The colour target holds floats, so a
// signed source through an additive blend darkens and brightens in one
// draw: a warm light can darken blue while it brightens red. Where no light
// reaches, light = 1 and nothing changes.

// ---- fill stage ------------------------------------------------------------------

struct Fill {
    view_proj: mat4x4<f32>,
}

@group(0) @binding(0) var<uniform> fill: Fill;
@group(1) @binding(0) var surface_tex: texture_2d<f32>;
@group(1) @binding(1) var surface_samp: sampler;

struct FillVertex {
    @location(0) pos: vec3<f32>,
    @location(1) normal: vec3<f32>,
    @location(2) uv: vec2<f32>,
}

// The 112-byte fill instance: model matrix, tint, info, tile.
struct FillInstance {
    @location(3) m0: vec4<f32>,
    @location(4) m1: vec4<f32>,
    @location(5) m2: vec4<f32>,
    @location(6) m3: vec4<f32>,
    @location(7) tint: vec4<f32>,
    @location(8) info: vec4<f32>,
    @location(9) tile: vec4<f32>,
}

struct FillOut {
    // Exactly as the raster computes it: the composite depth-tests this
    // stage's depth against the raster's depth for the same triangles, so
    // any difference in the last place would make surfaces blink.
    @builtin(position) @invariant clip: vec4<f32>,
    @location(0) uv: vec2<f32>,
    @location(1) tint: vec4<f32>,
    @location(2) info: vec4<f32>,
}

const DEG_TO_RAD: f32 = 0.017453292519943295;

// The UV window the raster samples through, so a sheet cell is written as
// the cell. It is affine, so applying it per vertex interpolates exactly.
fn uv_window(uv: vec2<f32>, info: vec4<f32>, tile: vec4<f32>) -> vec2<f32> {
    let flags = u32(info.z + 0.5);
    if ((flags & 3u) != 1u) { return uv; }
    let rot = f32(flags >> 2u) * 0.1 * DEG_TO_RAD;
    let c = cos(rot);
    let s = sin(rot);
    let r = mat2x2<f32>(vec2<f32>(c, s), vec2<f32>(-s, c));
    return r * ((uv - vec2<f32>(0.5)) * tile.xy) + vec2<f32>(0.5) + tile.zw;
}

@vertex
fn vs_fill(v: FillVertex, inst: FillInstance) -> FillOut {
    var out: FillOut;
    let model = mat4x4<f32>(inst.m0, inst.m1, inst.m2, inst.m3);
    let view_pos = model * vec4<f32>(v.pos, 1.0);
    out.clip = fill.view_proj * view_pos;
    out.uv = uv_window(v.uv, inst.info, inst.tile);
    out.tint = inst.tint;
    out.info = inst.info;
    return out;
}

struct FillTargets {
    @location(0) albedo: vec4<f32>,
    @location(1) surface: vec4<f32>,
}

@fragment
fn fs_fill(in: FillOut) -> FillTargets {
    let c = textureSample(surface_tex, surface_samp, in.uv) * in.tint;
    // Holes (a tilemap's empty cells) stay out of colour and depth, so they
    // never block light.
    if (c.a < 0.004) { discard; }
    var out: FillTargets;
    out.albedo = c;
    // g and b carry which surface this is (16 bits), so the shadow march
    // can tell a surface's own pixels from another caster's.
    let id = u32(clamp(in.info.w, 0.0, 65535.0) + 0.5);
    out.surface = vec4<f32>(clamp(in.info.x, 0.0, 63.0) / 63.0, f32(id >> 8u) / 255.0, f32(id & 255u) / 255.0,
                            in.info.y);
    return out;
}

// ---- light and resolve stages ------------------------------------------------------

const MAX_LIGHTS: u32 = 16u;

struct Lights {
    // x lights in use, y pass on (not read here), z shadow-march steps.
    count: vec4<f32>,
    ambient: vec4<f32>,
    inv_view_proj: mat4x4<f32>,
    view_proj: mat4x4<f32>,
    // xy the view's size in pixels.
    viewport: vec4<f32>,
    // xyz camera-relative position, w range.
    pos: array<vec4<f32>, 16>,
    color: array<vec4<f32>, 16>,
    // x inner radius, y exponent, z casters stop the light.
    falloff: array<vec4<f32>, 16>,
    // Bit r of word r / 32: the light reaches sorting rank r.
    mask: array<vec4<u32>, 16>,
}

@group(0) @binding(0) var<uniform> lights: Lights;
@group(1) @binding(0) var gb_albedo: texture_2d<f32>;
@group(1) @binding(1) var gb_surface: texture_2d<f32>;
@group(1) @binding(2) var gb_depth: texture_2d<f32>;

struct FullOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) uv: vec2<f32>,
}

fn full_triangle(vi: u32) -> FullOut {
    let x = f32((vi << 1u) & 2u) * 2.0 - 1.0;
    let y = f32(vi & 2u) * 2.0 - 1.0;
    var out: FullOut;
    out.clip = vec4<f32>(x, -y, 0.0, 1.0);
    out.uv = vec2<f32>((x + 1.0) * 0.5, (y + 1.0) * 0.5);
    return out;
}

@vertex
fn vs_full(@builtin(vertex_index) vi: u32) -> FullOut {
    return full_triangle(vi);
}

fn reaches(i: u32, rank: u32) -> bool {
    let word = lights.mask[i][min(rank >> 5u, 3u)];
    return ((word >> (rank & 31u)) & 1u) != 0u;
}

// Full brightness inside the inner radius, exactly zero at the range. The
// exponent-2 case is a product so lights made before the exponent existed
// keep their exact values.
fn falloff_at(i: u32, d: f32) -> f32 {
    let range = max(lights.pos[i].w, 1e-4);
    let inner = clamp(lights.falloff[i].x, 0.0, range * 0.999);
    let x = clamp((range - d) / (range - inner), 0.0, 1.0);
    let e = max(lights.falloff[i].y, 0.01);
    if (e == 2.0) { return x * x; }
    return pow(x, e);
}

fn load_surface(p: vec2<i32>) -> vec4<f32> {
    let size = vec2<i32>(textureDimensions(gb_surface));
    return textureLoad(gb_surface, clamp(p, vec2<i32>(0), size - vec2<i32>(1)), 0);
}

fn surface_id(s: vec4<f32>) -> u32 {
    return u32(round(s.g * 255.0)) * 256u + u32(round(s.b * 255.0));
}

// The height of the surface at a pixel of the view: its world z, which the
// 2D order raises layer by layer and order by order.
fn height_at(p: vec2<i32>) -> f32 {
    let size = vec2<i32>(textureDimensions(gb_depth));
    let q = clamp(p, vec2<i32>(0), size - vec2<i32>(1));
    let depth = textureLoad(gb_depth, q, 0).r;
    let uv = (vec2<f32>(q) + vec2<f32>(0.5)) / max(lights.viewport.xy, vec2<f32>(1.0));
    let w = lights.inv_view_proj * vec4<f32>(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
    return w.z / w.w;
}

// Half the step between two orders of one layer: surfaces closer than this
// in height lie level.
const LEVEL: f32 = 1.0 / 8192.0;

// The caster mask's tile side in pixels, and the steps of the shadow walk
// tested against it at once: a piece's first and last samples lie two
// steps apart, within a tile of each other for walks under about 230
// pixels; a longer walk's pieces mostly still are, and the rest are walked
// step by step.
const MASK_TILE: i32 = 16;
const MASK_PIECE: u32 = 3u;
@group(2) @binding(1) var caster_mask: texture_2d<f32>;

// Walks the screen from the pixel towards the light's pixel and reports the
// first casting surface on a layer the light reaches that lies above the
// pixel's own. The surface the pixel lies on never hides the light from
// itself, wherever the walk meets it, so a caster never shadows its own lit
// face. A surface beneath the pixel's hides nothing from it: one on a lower
// sorting layer, one lower on the same layer (a collidable floor under the
// walls and sprites standing on it), or one level with it and drawn before
// it; so the things on a floor shadow the floor and the floor shadows none
// of them. The walk stops short of the light, so casters beyond it never
// count.
fn occluded(i: u32, o: vec2<i32>, origin: vec4<f32>) -> bool {
    let steps = u32(max(lights.count.z, 0.0));
    if (steps < 1u || lights.falloff[i].z < 0.5) { return false; }
    let lc = lights.view_proj * vec4<f32>(lights.pos[i].xyz, 1.0);
    if (lc.w <= 0.0) { return false; }
    let ndc = lc.xy / lc.w;
    let light_px = vec2<f32>((ndc.x * 0.5 + 0.5) * lights.viewport.x, (0.5 - ndc.y * 0.5) * lights.viewport.y);
    let start = vec2<f32>(o);
    let seg = light_px - start;
    let own = surface_id(origin);
    let own_rank = u32(round(origin.r * 63.0));
    // Taken the way every sample's is, so level surfaces compare equal.
    let height = height_at(o);
    let last = vec2<i32>(textureDimensions(gb_surface)) - vec2<i32>(1);
    // The walk goes piece by piece. A sample's pixel moves monotonically
    // with its step, so a piece's samples lie in the box of its first and
    // last; when that box spans at most one tile either way from the first
    // sample's tile, the caster mask there tells whether any sample of the
    // piece can meet a caster at all.
    for (var k0 = 1u; k0 <= steps; k0 = k0 + MASK_PIECE) {
        let k1 = min(k0 + MASK_PIECE - 1u, steps);
        let ta = clamp(walk_at(start, seg, k0, steps), vec2<i32>(0), last) / MASK_TILE;
        let tb = clamp(walk_at(start, seg, k1, steps), vec2<i32>(0), last) / MASK_TILE;
        let near = abs(tb - ta);
        if (near.x <= 1 && near.y <= 1 && textureLoad(caster_mask, ta, 0).r < 0.5) { continue; }
        for (var k = k0; k <= k1; k = k + 1u) {
            let at = walk_at(start, seg, k, steps);
            let s = load_surface(at);
            let rank = u32(round(s.r * 63.0));
            if (s.a <= 0.5 || !reaches(i, rank) || rank < own_rank) { continue; }
            let id = surface_id(s);
            if (id == own) { continue; }
            if (rank > own_rank) { return true; }
            let h = height_at(at);
            if (h > height + LEVEL || (h >= height - LEVEL && id > own)) { return true; }
        }
    }
    return false;
}

// The pixel of step k of a walk of `steps` from `start` along `seg`.
fn walk_at(start: vec2<f32>, seg: vec2<f32>, k: u32, steps: u32) -> vec2<i32> {
    return vec2<i32>(floor(start + seg * (f32(k) / f32(steps + 1u))));
}

// ---- caster mask ---------------------------------------------------------------------

// One texel per MASK_TILE x MASK_TILE tile of the surface target: 1 where a
// casting pixel lies in the tile or one of its eight neighbours, else 0.
// Built once per frame from the G-buffer, before any light is drawn.
@fragment
fn fs_caster_mask(in: FullOut) -> @location(0) vec4<f32> {
    let tile = vec2<i32>(floor(in.clip.xy));
    let size = vec2<i32>(textureDimensions(gb_surface));
    let lo = max((tile - vec2<i32>(1)) * MASK_TILE, vec2<i32>(0));
    let hi = min((tile + vec2<i32>(2)) * MASK_TILE, size);
    for (var y = lo.y; y < hi.y; y = y + 1) {
        for (var x = lo.x; x < hi.x; x = x + 1) {
            if (textureLoad(gb_surface, vec2<i32>(x, y), 0).a > 0.5) { return vec4<f32>(1.0); }
        }
    }
    return vec4<f32>(0.0);
}

// The world position of the surface a pixel shows.
fn world_at(uv: vec2<f32>, depth: f32) -> vec3<f32> {
    let ndc = vec4<f32>(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
    let p = lights.inv_view_proj * ndc;
    return p.xyz / p.w;
}

struct LightOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) uv: vec2<f32>,
    @location(1) @interpolate(flat) light: u32,
}

// The full-screen triangle, cut down to the light's rectangle by the
// scissor; the draw's first instance names the light.
@vertex
fn vs_light(@builtin(vertex_index) vi: u32, @builtin(instance_index) light: u32) -> LightOut {
    let full = full_triangle(vi);
    var out: LightOut;
    out.clip = full.clip;
    out.uv = full.uv;
    out.light = light;
    return out;
}

// One light's share of the light reaching a pixel: colour times falloff,
// or nothing where the light misses the pixel's rank, falls short or is
// stopped by a caster.
@fragment
fn fs_light(in: LightOut) -> @location(0) vec4<f32> {
    let px = vec2<i32>(floor(in.clip.xy));
    let albedo = textureLoad(gb_albedo, px, 0);
    if (albedo.a < 0.004) { discard; }
    let surface = textureLoad(gb_surface, px, 0);
    let rank = u32(round(surface.r * 63.0));
    let i = in.light;
    if (!reaches(i, rank)) { discard; }
    let depth = textureLoad(gb_depth, px, 0).r;
    let d = distance(lights.pos[i].xyz, world_at(in.uv, depth));
    let x = falloff_at(i, d);
    // Only pixels inside a light's range ever march.
    if (x <= 0.0) { discard; }
    if (occluded(i, px, surface)) { discard; }
    return vec4<f32>(lights.color[i].rgb * x, 0.0);
}

@group(2) @binding(0) var gb_light: texture_2d<f32>;

struct Composite {
    @location(0) color: vec4<f32>,
    @builtin(frag_depth) depth: f32,
}

// delta = C * a * (light - 1), depth-tested with the surface's own depth so
// a 3D object in front keeps its colour. Darkening never takes the
// destination below zero: it holds at least C * a and the factor (1 - light)
// is at most 1.
@fragment
fn fs_resolve(in: FullOut) -> Composite {
    let px = vec2<i32>(floor(in.clip.xy));
    let albedo = textureLoad(gb_albedo, px, 0);
    if (albedo.a < 0.004) { return Composite(vec4<f32>(0.0), 1.0); }
    let depth = textureLoad(gb_depth, px, 0).r;
    let acc = textureLoad(gb_light, px, 0).rgb;
    return Composite(vec4<f32>(albedo.rgb * albedo.a * (acc - vec3<f32>(1.0)), 0.0), depth);
}
