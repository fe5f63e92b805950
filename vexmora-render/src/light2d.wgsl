// 2D lighting: a deferred correction of the finished frame for flat surfaces
// (sprites, sprite batches, tilemaps) that stand on a sorting layer.
//
// Fill stage: the lit surfaces alone are drawn into a G-buffer (albedo with
// coverage; a surface target with the sorting rank and the casts flag; depth).
// Resolve stage: a full-screen triangle sums per pixel the light reaching it
// (the ambient, then each light whose rectangle meets the pixel's tile, in
// order) and adds the signed difference between the lit colour and what the
// raster pass already wrote (the surface unlit): delta = C * a * (light - 1). The colour target holds floats, so a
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

// The resolve is built twice: the open one, for the tiles where no light
// needs a shadow walk, carries no walk at all; the walking one draws only
// the tiles some light must walk from.
override with_walk: bool = true;
// Every light's exponent is exactly 2: the falloff is a product and no
// power is worked out.
override squares_only: bool = false;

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
    if (squares_only || e == 2.0) { return x * x; }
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

// The caster field's tile side in pixels, and the farthest a tile looks
// for a caster tile: a tile's reach is the Chebyshev distance, in tiles, to
// the nearest tile holding a casting pixel (0 in such a tile), or one past
// the farthest looked at when none lies that near.
const MASK_TILE: i32 = 16;
const MASK_SHIFT: u32 = 4u;
const REACH_MAX: i32 = 8;
@group(2) @binding(2) var caster_tiles: texture_2d<f32>;
@group(2) @binding(1) var caster_reach: texture_2d<f32>;
@group(2) @binding(3) var light_tiles: texture_2d<f32>;

// The last step of the walk, from step k on, whose sample lies in the box
// lo..hi (pixels, inclusive), or k when the guess misses: a sample's pixel
// moves monotonically with its step on each axis, so when step k's and the
// guess's samples lie in the box, every step between them does too. The
// guess is worked out in floats, for a box a sixteenth of a pixel smaller
// so that rounding leaves it inside; only its sample decides.
fn last_inside(start: vec2<f32>, seg: vec2<f32>, inv_seg: vec2<f32>, k: u32, steps: u32, lo: vec2<i32>,
               hi: vec2<i32>, last: vec2<i32>) -> u32 {
    let edge = select(vec2<f32>(lo) + vec2<f32>(0.0625), vec2<f32>(hi) + vec2<f32>(0.9375), seg > vec2<f32>(0.0));
    let flat = abs(seg) < vec2<f32>(1e-6);
    let t = select((edge - start) * inv_seg, vec2<f32>(1e9), flat);
    let guess = clamp(floor(min(t.x, t.y) * f32(steps + 1u)), f32(k), f32(steps));
    let j = u32(guess);
    let at = clamp(walk_at(start, seg, j, steps), vec2<i32>(0), last);
    return select(k, j, all(at >= lo) && all(at <= hi));
}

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
// The pixel's own surface number, rank and height come from the caller,
// which works them out once for all of its lights.
fn occluded(i: u32, o: vec2<i32>, own: u32, own_rank: u32, height: f32) -> bool {
    let steps = u32(max(lights.count.z, 0.0));
    if (steps < 1u || lights.falloff[i].z < 0.5) { return false; }
    let lc = lights.view_proj * vec4<f32>(lights.pos[i].xyz, 1.0);
    if (lc.w <= 0.0) { return false; }
    let light_px = light_pixel(lc);
    let start = vec2<f32>(o);
    let seg = light_px - start;
    let last = vec2<i32>(textureDimensions(gb_surface)) - vec2<i32>(1);
    // Where a sample's tile lies a reach r > 0 from every caster tile, the
    // tiles within r - 1 of it hold no caster, and the walk goes on from
    // the first step whose sample leaves them; elsewhere every sample is
    // tested. A surface level with the pixel's leaves the walk to compare
    // heights, and the walk goes on past it when it lies beneath.
    // Only a guess is worked out from it.
    let inv_seg = vec2<f32>(1.0) / seg;
    // The light's rank mask, read once rather than at every sample.
    let reached = lights.mask[i];
    var k = 1u;
    loop {
        // 0: the walk ended; 1: a surface above on a higher layer; 2: one
        // on the pixel's layer, to compare.
        var found = 0u;
        var found_at = vec2<i32>(0);
        var found_id = 0u;
        loop {
            if (k > steps) { break; }
            let at = walk_at(start, seg, k, steps);
            let held = clamp(at, vec2<i32>(0), last);
            // Pixels past the clamp are never negative.
            let tile = held >> vec2<u32>(MASK_SHIFT);
            let reach = i32(round(textureLoad(caster_reach, tile, 0).r * 255.0));
            // A sample in a tile with a reach holds no caster, so it is
            // tested like any other (the test fails) and the walk leaps on.
            let s = textureLoad(gb_surface, held, 0);
            let rank = u32(round(s.r * 63.0));
            // Ranks come from a byte over 63: 0 to 63, words 0 and 1.
            let word = select(reached.x, reached.y, rank >= 32u);
            let id = surface_id(s);
            let hit = s.a > 0.5 && ((word >> (rank & 31u)) & 1u) != 0u && rank >= own_rank && id != own;
            if (hit) {
                found = select(2u, 1u, rank > own_rank);
                found_at = at;
                found_id = id;
                k = k + 1u;
                break;
            }
            let lo = (tile - vec2<i32>(reach - 1)) * MASK_TILE;
            let hi = (tile + vec2<i32>(reach)) * MASK_TILE - vec2<i32>(1);
            k = select(k, last_inside(start, seg, inv_seg, k, steps, lo, hi, last), reach > 0) + 1u;
            continuing { break if k > steps; }
        }
        if (found == 0u) { return false; }
        if (found == 1u) { return true; }
        // Taken the way every sample's is, so level surfaces compare equal.
        let h = height_at(found_at);
        if (h > height + LEVEL || (h >= height - LEVEL && found_id > own)) { return true; }
    }
    return false;
}

// Where a light lies on the view, in pixels, from its clip position.
fn light_pixel(lc: vec4<f32>) -> vec2<f32> {
    let ndc = lc.xy / lc.w;
    return vec2<f32>((ndc.x * 0.5 + 0.5) * lights.viewport.x, (0.5 - ndc.y * 0.5) * lights.viewport.y);
}

// The pixel of step k of a walk of `steps` from `start` along `seg`.
fn walk_at(start: vec2<f32>, seg: vec2<f32>, k: u32, steps: u32) -> vec2<i32> {
    return vec2<i32>(floor(start + seg * (f32(k) / f32(steps + 1u))));
}

// ---- caster field ---------------------------------------------------------------------

// One texel per MASK_TILE x MASK_TILE tile of the surface target: r 1 where
// a casting pixel lies in the tile, else 0; g and b the surface number of
// the first such pixel, a 1 where another surface casts there too. Built
// once per frame from the G-buffer, before any light is drawn.
@fragment
fn fs_caster_mask(in: FullOut) -> @location(0) vec4<f32> {
    let tile = vec2<i32>(floor(in.clip.xy));
    let size = vec2<i32>(textureDimensions(gb_surface));
    let lo = tile * MASK_TILE;
    let hi = min(lo + vec2<i32>(MASK_TILE), size);
    var seen = false;
    var first = vec2<f32>(0.0);
    for (var y = lo.y; y < hi.y; y = y + 1) {
        for (var x = lo.x; x < hi.x; x = x + 1) {
            let s = textureLoad(gb_surface, vec2<i32>(x, y), 0);
            if (s.a <= 0.5) { continue; }
            if (seen && any(s.gb != first)) { return vec4<f32>(1.0, first, 1.0); }
            seen = true;
            first = s.gb;
        }
    }
    return vec4<f32>(select(0.0, 1.0, seen), first, 0.0);
}

// The whole view's casters in one texel, from the mask, as a tile's: when
// one surface alone casts, the walks of its own pixels can meet nothing.
@fragment
fn fs_caster_sole(in: FullOut) -> @location(0) vec4<f32> {
    let size = vec2<i32>(textureDimensions(caster_tiles));
    var seen = false;
    var first = vec2<f32>(0.0);
    for (var y = 0; y < size.y; y = y + 1) {
        for (var x = 0; x < size.x; x = x + 1) {
            let m = textureLoad(caster_tiles, vec2<i32>(x, y), 0);
            if (m.r < 0.5) { continue; }
            if (m.a > 0.5 || (seen && any(m.gb != first))) { return vec4<f32>(1.0, m.gb, 1.0); }
            seen = true;
            first = m.gb;
        }
    }
    return vec4<f32>(select(0.0, 1.0, seen), first, 0.0);
}

// Each tile's reach (see REACH_MAX), over 255, from the mask.
@fragment
fn fs_caster_reach(in: FullOut) -> @location(0) vec4<f32> {
    let tile = vec2<i32>(floor(in.clip.xy));
    let size = vec2<i32>(textureDimensions(caster_tiles));
    var best = REACH_MAX + 1;
    for (var dy = -REACH_MAX; dy <= REACH_MAX; dy = dy + 1) {
        for (var dx = -REACH_MAX; dx <= REACH_MAX; dx = dx + 1) {
            let t = tile + vec2<i32>(dx, dy);
            let inside = all(t >= vec2<i32>(0)) && all(t < size);
            let d = max(abs(dx), abs(dy));
            if (inside && d < best && textureLoad(caster_tiles, clamp(t, vec2<i32>(0), size - vec2<i32>(1)), 0).r > 0.5) {
                best = d;
            }
        }
    }
    return vec4<f32>(f32(best) / 255.0, 0.0, 0.0, 1.0);
}

// Slack, in pixels, for the rounding of a walk's samples and of the light's
// pixel: far more than a float's error at any view size.
const SLACK: f32 = 0.0625;

// Whether no walk from a pixel of `tile` to the light pixel `l` can sample a
// caster tile. Every sample lies in the hull of the tile's pixel corners
// (a 15-pixel square) and `l`, which lies within 7.5 pixels (Chebyshev) of
// the segment from the square's centre to `l`; and on each axis between
// the pixel and `l`. So the tiles met by that band, within that box, hold
// every sample, and are looked at a column (or row) along the segment's
// longer axis at a time. A sample off the G-buffer is held at its edge,
// in the tile the edge's tile holds the unheld one's to, so the tiles are
// held alike.
fn walk_clear(tile: vec2<i32>, l: vec2<f32>) -> bool {
    let lo = vec2<f32>(tile * MASK_TILE);
    let c = lo + vec2<f32>(7.5);
    let d = l - c;
    let h = 7.5 + SLACK;
    let tlo = vec2<i32>(floor(min(lo, l - vec2<f32>(SLACK)) / f32(MASK_TILE)));
    let thi = vec2<i32>(floor(max(lo + vec2<f32>(15.0), l + vec2<f32>(SLACK)) / f32(MASK_TILE)));
    let last = vec2<i32>(textureDimensions(caster_tiles)) - vec2<i32>(1);
    // m: the longer axis, n: the other.
    let along_x = abs(d.x) >= abs(d.y);
    let cm = select(c.y, c.x, along_x);
    let cn = select(c.x, c.y, along_x);
    let dm = select(d.y, d.x, along_x);
    let dn = select(d.x, d.y, along_x);
    let m_hi = select(thi.y, thi.x, along_x);
    let n_lo = select(tlo.x, tlo.y, along_x);
    let n_hi = select(thi.x, thi.y, along_x);
    for (var m = select(tlo.y, tlo.x, along_x); m <= m_hi; m = m + 1) {
        // The stretch of the segment whose band meets this column.
        var t0 = 0.0;
        var t1 = 1.0;
        if (dm != 0.0) {
            let ta = (f32(m * MASK_TILE) - h - cm) / dm;
            let tb = (f32(m * MASK_TILE + MASK_TILE) + h - cm) / dm;
            t0 = max(0.0, min(ta, tb));
            t1 = min(1.0, max(ta, tb));
        }
        if (t0 > t1) { continue; }
        let a = cn + dn * t0;
        let b = cn + dn * t1;
        let first = max(n_lo, i32(floor((min(a, b) - h) / f32(MASK_TILE))));
        let end = min(n_hi, i32(floor((max(a, b) + h) / f32(MASK_TILE))));
        for (var n = first; n <= end; n = n + 1) {
            let at = select(vec2<i32>(n, m), vec2<i32>(m, n), along_x);
            if (textureLoad(caster_tiles, clamp(at, vec2<i32>(0), last), 0).r > 0.5) { return false; }
        }
    }
    return true;
}

// Pixels from a tile beyond which a light is always walked to.
const FAR: f32 = 4096.0;

// Per tile, the bits of its lights that need a shadow walk: a light that
// casters stop, in front of the camera, whose walks from the tile may meet
// a caster tile. The rest are lit or not by their falloff alone, as the
// walk would find: it meets no caster where there is none.
@fragment
fn fs_walks(in: FullOut) -> @location(0) vec4<f32> {
    let tile = vec2<i32>(floor(in.clip.xy));
    let steps = u32(max(lights.count.z, 0.0));
    var left = u32(textureLoad(light_tiles, tile, 0).r);
    if (steps < 1u) { left = 0u; }
    var walks = 0u;
    loop {
        if (left == 0u) { break; }
        let i = countTrailingZeros(left);
        left = left & (left - 1u);
        if (lights.falloff[i].z < 0.5) { continue; }
        // A light behind the camera, far off the view or not finite is left
        // to the walk, which decides on it alike.
        let lc = lights.view_proj * vec4<f32>(lights.pos[i].xyz, 1.0);
        let l = light_pixel(lc);
        let near = all(abs(l - vec2<f32>(tile * MASK_TILE)) < vec2<f32>(FAR));
        if (lc.w <= 0.0 || !near || !walk_clear(tile, l)) { walks = walks | (1u << i); }
    }
    return vec4<f32>(f32(walks), 0.0, 0.0, 0.0);
}

// The world position of the surface a pixel shows.
fn world_at(uv: vec2<f32>, depth: f32) -> vec3<f32> {
    let ndc = vec4<f32>(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
    let p = lights.inv_view_proj * ndc;
    return p.xyz / p.w;
}

@group(2) @binding(4) var caster_sole: texture_2d<f32>;
// Per tile, the lights that need a walk there (`fs_walks`).
@group(2) @binding(5) var light_walks: texture_2d<f32>;

// The resolve's tiles: two triangles over each tile of this resolve (the
// open one's: no light walks from it; the walking one's: some light does),
// none over the rest. A tile's lights come flat, the same for all of its
// pixels, so the loops over them run alike for every pixel of a tile.
struct TileOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) @interpolate(flat) lights_here: u32,
    @location(1) @interpolate(flat) walks_here: u32,
}

@vertex
fn vs_tiles(@builtin(vertex_index) vi: u32) -> TileOut {
    let cols = textureDimensions(light_tiles).x;
    let t = vi / 6u;
    let tile = vec2<u32>(t % cols, t / cols);
    var out: TileOut;
    out.lights_here = u32(textureLoad(light_tiles, vec2<i32>(tile), 0).r);
    out.walks_here = u32(textureLoad(light_walks, vec2<i32>(tile), 0).r);
    out.clip = vec4<f32>(-2.0, -2.0, 0.0, 1.0);
    if ((out.walks_here != 0u) != with_walk) { return out; }
    let k = vi % 6u;
    let corner = vec2<u32>(select(0u, 1u, k == 1u || k == 4u || k == 5u), select(0u, 1u, k == 2u || k == 3u || k == 5u));
    let p = vec2<f32>((tile + corner) * u32(MASK_TILE)) / max(lights.viewport.xy, vec2<f32>(1.0));
    out.clip = vec4<f32>(p.x * 2.0 - 1.0, 1.0 - p.y * 2.0, 0.0, 1.0);
    return out;
}

struct Composite {
    @location(0) color: vec4<f32>,
    @builtin(frag_depth) depth: f32,
}

// The light reaching a pixel is the ambient plus, light after light in
// order, each light's colour times its falloff, or nothing where it misses
// the pixel's rank, falls short or is stopped by a caster. Only the lights
// whose rectangle meets the pixel's tile are looked at: the tile's texel
// holds their bits.
//
// delta = C * a * (light - 1), depth-tested with the surface's own depth so
// a 3D object in front keeps its colour. Darkening never takes the
// destination below zero: it holds at least C * a and the factor (1 - light)
// is at most 1.
@fragment
fn fs_resolve(in: TileOut) -> Composite {
    let px = vec2<i32>(floor(in.clip.xy));
    let albedo = textureLoad(gb_albedo, px, 0);
    if (albedo.a < 0.004) { return Composite(vec4<f32>(0.0), 1.0); }
    let surface = textureLoad(gb_surface, px, 0);
    let rank = u32(round(surface.r * 63.0));
    let depth = textureLoad(gb_depth, px, 0).r;
    let world = world_at(in.clip.xy / max(lights.viewport.xy, vec2<f32>(1.0)), depth);
    var acc = lights.ambient.rgb;
    // The lights a caster stops here, found first so that the sum below
    // keeps the lights' order.
    var shadowed = 0u;
    if (with_walk) {
        // No caster, or only the pixel's own surface: no walk can meet one.
        let sole = textureLoad(caster_sole, vec2<i32>(0), 0);
        let own = surface_id(surface);
        let open = sole.r < 0.5 || (sole.a < 0.5 && surface_id(sole) == own);
        // Taken the way every sample's is, so level surfaces compare equal.
        let height = height_at(px);
        var walks = in.walks_here;
        if (open) { walks = 0u; }
        loop {
            if (walks == 0u) { break; }
            let i = countTrailingZeros(walks);
            walks = walks & (walks - 1u);
            if (!reaches(i, rank)) { continue; }
            // Only pixels inside a light's range ever march.
            if (falloff_at(i, distance(lights.pos[i].xyz, world)) <= 0.0) { continue; }
            if (occluded(i, px, own, rank, height)) { shadowed = shadowed | (1u << i); }
            // The exit tested again at the end: a CPU rasteriser runs a
            // loop's body for all of its pixels at once until each has left,
            // so a test at the top alone costs a last pass with none left.
            continuing { break if walks == 0u; }
        }
    }
    var left = in.lights_here;
    loop {
        if (left == 0u) { break; }
        let i = countTrailingZeros(left);
        left = left & (left - 1u);
        if (!reaches(i, rank)) { continue; }
        let x = falloff_at(i, distance(lights.pos[i].xyz, world));
        if (x <= 0.0 || ((shadowed >> i) & 1u) != 0u) { continue; }
        acc = acc + lights.color[i].rgb * x;
        continuing { break if left == 0u; }
    }
    return Composite(vec4<f32>(albedo.rgb * albedo.a * (acc - vec3<f32>(1.0)), 0.0), depth);
}
