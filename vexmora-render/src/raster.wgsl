// Forward raster: meshes drawn as instanced, depth-tested triangles. The text
// is followed by the field module, which it shares with the raymarch.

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

// Group 0: set once per frame. Only `g` and `mat_ext` are read by both
// stages; the vertex stage reads nothing of groups 1 and 2.
@group(0) @binding(0) var<uniform> g: RasterGlobals;
@group(0) @binding(1) var<storage, read> vpaint: array<u32>;
@group(0) @binding(2) var<storage, read> tpaint: array<u32>;
@group(0) @binding(3) var terrain_pal: texture_2d_array<f32>;
@group(0) @binding(4) var terrain_pal_samp: sampler;
@group(0) @binding(5) var terrain_pal_samp_nearest: sampler;
@group(0) @binding(6) var<storage, read> skin_joints: array<vec4<u32>>;
@group(0) @binding(7) var<storage, read> skin_weights: array<vec4<f32>>;
@group(0) @binding(8) var<storage, read> skin_palette: array<mat4x4<f32>>;
@group(0) @binding(9) var<storage, read> skin_meta: array<vec4<u32>>;
@group(0) @binding(10) var<storage, read> mat_ext: array<vec4<f32>>;
// The same view as binding 3: a backend that pairs every image with one
// sampler cannot use one image with two samplers.
@group(0) @binding(11) var terrain_pal_nearest: texture_2d_array<f32>;
@group(0) @binding(12) var sun_map_tex: texture_depth_2d;
@group(0) @binding(13) var sun_map_samp: sampler_comparison;

// Group 1: one material's surface maps; a neutral 1 x 1 texture stands in for
// a map the material does not name.
@group(1) @binding(0) var tex: texture_2d<f32>;
@group(1) @binding(1) var samp: sampler;
@group(1) @binding(2) var normal_tex: texture_2d<f32>;
@group(1) @binding(3) var normal_samp: sampler;
@group(1) @binding(4) var rough_tex: texture_2d<f32>;
@group(1) @binding(5) var rough_samp: sampler;
@group(1) @binding(6) var metal_tex: texture_2d<f32>;
@group(1) @binding(7) var metal_samp: sampler;
@group(1) @binding(8) var ao_tex: texture_2d<f32>;
@group(1) @binding(9) var ao_samp: sampler;

// Group 2: the field, shared with the raymarch. A 1 x 1 texture in slots 5,
// 6, 8 or 10 means that input is absent.
@group(2) @binding(0) var<uniform> G: Globals;
@group(2) @binding(1) var dist_tex: texture_3d<f32>;
@group(2) @binding(2) var vol_samp: sampler;
@group(2) @binding(3) var field_color_tex: texture_3d<f32>;
@group(2) @binding(4) var gi_tex: texture_3d<f32>;
@group(2) @binding(5) var prime_tex: texture_2d<f32>;
@group(2) @binding(6) var env_tex: texture_2d<f32>;
@group(2) @binding(7) var env_samp: sampler;
@group(2) @binding(8) var scene_tex: texture_2d<f32>;
@group(2) @binding(9) var scene_samp: sampler;
@group(2) @binding(10) var probe_tex: texture_2d_array<f32>;
@group(2) @binding(11) var probe_samp: sampler;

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

struct VsOut {
    @builtin(position) @invariant clip: vec4<f32>,
    @location(0) uv: vec2<f32>,
    @location(1) normal: vec3<f32>,
    @location(2) color: vec4<f32>,
    @location(3) view_pos: vec3<f32>,
    @location(4) emissive: vec4<f32>,
    @location(5) specular: vec4<f32>,
    @location(6) params: vec4<f32>,
    @location(7) rim: vec4<f32>,
    @location(8) tile: vec4<f32>,
    @location(9) lpos: vec3<f32>,
    @location(10) lnorm: vec3<f32>,
    @location(11) vcolor: vec4<f32>,
    // x = terrain-splat flag, y = surface-extras index: decoded once per
    // vertex, never interpolated.
    @location(12) @interpolate(flat) imeta: vec2<f32>,
    @location(13) @interpolate(linear) uv_affine: vec2<f32>,
    @location(14) vlit: vec3<f32>,
    // The surface-extras entry's three lanes, read once per vertex: a
    // storage read per fragment costs far more on a software rasteriser.
    @location(15) @interpolate(flat) ext_a: vec4<f32>,
    @location(16) @interpolate(flat) ext_b: vec4<f32>,
    @location(17) @interpolate(flat) ext_c: vec4<f32>,
}

// ---- surface extras ------------------------------------------------------------

struct Ext {
    rough: f32,
    metal: f32,
    nstr: f32,
    ostr: f32,
    flags: u32,
    jitter: f32,
    reflect: f32,
    transmit: f32,
    ior: f32,
    thick: f32,
}

// The first lane of entry idx. The store always holds entry 0, so the clamp
// always lands on an entry.
fn ext_lane0(idx: u32) -> u32 {
    let last = arrayLength(&mat_ext) / EXT_LANES - 1u;
    return min(idx, last) * EXT_LANES;
}

fn ext_of(a: vec4<f32>, b: vec4<f32>, c: vec4<f32>) -> Ext {
    return Ext(a.x, a.y, a.z, a.w, u32(b.x + 0.5), b.y, b.z, b.w, c.x, c.y);
}

fn ext_at(idx: u32) -> Ext {
    let i = ext_lane0(idx);
    return ext_of(mat_ext[i], mat_ext[i + 1u], mat_ext[i + 2u]);
}

fn ext_has(e: Ext, bit: u32) -> bool { return (e.flags & bit) != 0u; }

// ---- vertex stage --------------------------------------------------------------

fn point_diffuse(p: vec3<f32>, n: vec3<f32>) -> vec3<f32> {
    var sum = vec3<f32>(0.0);
    let count = min(u32(max(g.point_count.x, 0.0)), 16u);
    for (var i = 0u; i < count; i = i + 1u) {
        let a = area_terms(g.point_shape[i], g.point_rot[i], g.point_cone[i], g.point_pos[i].xyz - p, n, n);
        let x = clamp(1.0 - a.dist / max(g.point_pos[i].w, 0.0001), 0.0, 1.0);
        sum = sum + g.point_color[i].rgb * a.ndl * x * x * a.atten;
    }
    return sum;
}

// Snaps a clip position onto a screen grid of `jitter` steps; vertices at or
// behind the eye plane are left alone.
fn jitter_clip(clip: vec4<f32>, jitter: f32) -> vec4<f32> {
    if (jitter <= 0.0 || abs(clip.w) <= 1e-4) { return clip; }
    let ndc = clip.xy / clip.w;
    return vec4<f32>(round(ndc * jitter) / jitter * clip.w, clip.zw);
}

fn build_vs(pos: vec3<f32>, nrm: vec3<f32>, uv: vec2<f32>, inst: InstanceIn, vi: u32, terrain_base: u32,
            splat: f32) -> VsOut {
    var out: VsOut;
    let model = mat4x4<f32>(inst.m0, inst.m1, inst.m2, inst.m3);
    let view_pos = model * vec4<f32>(pos, 1.0);
    let nw = u32(inst.n1.w);
    let modulate = (nw & 1u) != 0u;
    let ext_index = nw >> 1u;
    let lane = ext_lane0(ext_index);
    out.ext_a = mat_ext[lane];
    out.ext_b = mat_ext[lane + 1u];
    out.ext_c = mat_ext[lane + 2u];
    let ext = ext_of(out.ext_a, out.ext_b, out.ext_c);
    out.imeta = vec2<f32>(splat, f32(ext_index));
    out.clip = jitter_clip(g.view_proj * view_pos, ext.jitter);
    out.uv = uv;
    out.uv_affine = uv;
    let nm = mat3x3<f32>(inst.n0.xyz, inst.n1.xyz, inst.n2.xyz);
    // A skinned vertex under a collapsed bone arrives with a zero normal; it
    // stays zero here instead of normalising into NaN.
    let raw_n = nm * nrm;
    let len2 = dot(raw_n, raw_n);
    var n = vec3<f32>(0.0);
    if (len2 > 1e-24) { n = raw_n * inverseSqrt(len2); }
    out.normal = n;
    out.color = inst.color;
    out.emissive = inst.emissive;
    out.specular = inst.specular;
    out.rim = inst.rim;
    out.tile = inst.tile;
    out.view_pos = view_pos.xyz;
    out.lpos = pos * vec3<f32>(length(inst.m0.xyz), length(inst.m1.xyz), length(inst.m2.xyz));
    out.lnorm = nrm;

    let pz = u32(inst.params.z);
    let unlit = (pz & 1u) != 0u;
    let paint_base = pz >> 1u;
    out.params = vec4<f32>(inst.params.x, inst.params.y, select(0.0, 1.0, unlit), inst.params.w);
    // Clamped even when unpainted, so any vertex index reads in bounds.
    let raw = unpack4x8unorm(vpaint[min(paint_base + vi, arrayLength(&vpaint) - 1u)]);
    var rgb = raw.rgb;
    if (modulate) { rgb = rgb * 2.0; }
    var vc = vec4<f32>(rgb, raw.a);
    if (paint_base == 0u) { vc = vec4<f32>(1.0); }
    if (terrain_base != 0u) {
        vc = unpack4x8unorm(tpaint[min(terrain_base + vi, arrayLength(&tpaint) - 1u)]);
    }
    out.vcolor = vc;

    out.vlit = vec3<f32>(0.0);
    if (ext_has(ext, EXT_VERTEX_LIT)) {
        out.vlit = g.light_color.rgb * max(dot(n, g.light_dir.xyz), 0.0) + point_diffuse(view_pos.xyz, n);
    }
    return out;
}

@vertex
fn vs(v: VsIn, inst: InstanceIn, @builtin(vertex_index) vi: u32) -> VsOut {
    return build_vs(v.pos, v.normal, v.uv, inst, vi, u32(inst.n0.w), inst.n2.w);
}

struct Skinned {
    pos: vec3<f32>,
    normal: vec3<f32>,
}

// Weights are normalised by their own sum; a vertex without weight takes the
// part's own matrix, and a collapsed bone gives a zero normal, never NaN.
fn skin_vertex(pos: vec3<f32>, nrm: vec3<f32>, meta_index: u32, vi: u32) -> Skinned {
    let entry = skin_meta[min(meta_index, arrayLength(&skin_meta) - 1u)];
    let slot = min(entry.x + vi, arrayLength(&skin_joints) - 1u);
    let joints = skin_joints[slot];
    let weights = skin_weights[min(entry.x + vi, arrayLength(&skin_weights) - 1u)];
    let wsum = weights.x + weights.y + weights.z + weights.w;
    let last = arrayLength(&skin_palette) - 1u;
    var m = skin_palette[min(entry.y, last)];
    if (wsum > 1e-4) {
        let w = weights / wsum;
        m = skin_palette[min(entry.y + 1u + joints.x, last)] * w.x
          + skin_palette[min(entry.y + 1u + joints.y, last)] * w.y
          + skin_palette[min(entry.y + 1u + joints.z, last)] * w.z
          + skin_palette[min(entry.y + 1u + joints.w, last)] * w.w;
    }
    let raw = mat3x3<f32>(m[0].xyz, m[1].xyz, m[2].xyz) * nrm;
    let len = length(raw);
    var n = vec3<f32>(0.0);
    if (len > 1e-6) { n = raw / len; }
    return Skinned((m * vec4<f32>(pos, 1.0)).xyz, n);
}

@vertex
fn vs_skin(v: VsIn, inst: InstanceIn, @builtin(vertex_index) vi: u32) -> VsOut {
    let s = skin_vertex(v.pos, v.normal, u32(inst.n0.w), vi);
    return build_vs(s.pos, s.normal, v.uv, inst, vi, 0u, 0.0);
}

// ---- surface sampling ------------------------------------------------------------

fn surface_uv(e: Ext, uv: vec2<f32>, uv_affine: vec2<f32>) -> vec2<f32> {
    return select(uv, uv_affine, ext_has(e, EXT_AFFINE_UV));
}

fn tiling_mode(rim: vec4<f32>) -> u32 { return u32(rim.w + 0.5) & 3u; }

fn tiling_rot(rim: vec4<f32>) -> mat2x2<f32> {
    let rot = f32(u32(rim.w + 0.5) >> 2u) * 0.1 * 3.14159265 / 180.0;
    let c = cos(rot);
    let s = sin(rot);
    return mat2x2<f32>(vec2<f32>(c, s), vec2<f32>(-s, c));
}

// UV tiling (mode 1): rotate and scale about the centre, then offset; any
// other mode keeps the mesh UV (triplanar maps fall back to it).
fn map_uv(uv0: vec2<f32>, rim: vec4<f32>, tile: vec4<f32>) -> vec2<f32> {
    if (tiling_mode(rim) != 1u) { return uv0; }
    return tiling_rot(rim) * ((uv0 - 0.5) * tile.xy) + 0.5 + tile.zw;
}

// `uv_tiling` and `triplanar` false leave a mode out where no surface drawn
// uses it.
fn base_texel_of(uv0: vec2<f32>, rim: vec4<f32>, tile: vec4<f32>, lpos: vec3<f32>, lnorm: vec3<f32>, uv_tiling: bool,
                 triplanar: bool) -> vec4<f32> {
    // Derivatives first, in uniform control flow.
    let base = textureSample(tex, samp, uv0);
    let duvx = dpdx(uv0);
    let duvy = dpdy(uv0);
    let dpx = dpdx(lpos);
    let dpy = dpdy(lpos);
    let mode = tiling_mode(rim);
    if (uv_tiling && mode == 1u) {
        let m = tiling_rot(rim);
        return textureSampleGrad(tex, samp, map_uv(uv0, rim, tile), m * (duvx * tile.xy), m * (duvy * tile.xy));
    }
    if (triplanar && mode == 2u) {
        let s = max(tile.x, 1e-4);
        let sharp = max(tile.y, 0.5);
        let p = lpos / s;
        var w = pow(abs(normalize(lnorm)), vec3<f32>(sharp));
        w = w / max(w.x + w.y + w.z, 1e-6);
        let gx = dpx / s;
        let gy = dpy / s;
        return textureSampleGrad(tex, samp, p.zy, gx.zy, gy.zy) * w.x
             + textureSampleGrad(tex, samp, p.xz, gx.xz, gy.xz) * w.y
             + textureSampleGrad(tex, samp, p.xy, gx.xy, gy.xy) * w.z;
    }
    return base;
}

fn base_texel(uv0: vec2<f32>, rim: vec4<f32>, tile: vec4<f32>, lpos: vec3<f32>, lnorm: vec3<f32>) -> vec4<f32> {
    return base_texel_of(uv0, rim, tile, lpos, lnorm, true, true);
}

// A frame from screen derivatives of the camera-relative position and the
// UV, re-orthogonalised against n. Screen y points down, hence the negated
// y derivatives; without it every normal map reads inside out.
fn tangent_frame(p: vec3<f32>, n: vec3<f32>, uv: vec2<f32>) -> mat3x3<f32> {
    let dp1 = dpdx(p);
    let duv1 = dpdx(uv);
    let dp2 = -dpdy(p);
    let duv2 = -dpdy(uv);
    let dp2perp = cross(dp2, n);
    let dp1perp = cross(n, dp1);
    var t = dp2perp * duv1.x + dp1perp * duv2.x;
    var b = dp2perp * duv1.y + dp1perp * duv2.y;
    let len2 = max(dot(t, t), dot(b, b));
    if (len2 < 1e-20) {
        let up = select(vec3<f32>(0.0, 1.0, 0.0), vec3<f32>(1.0, 0.0, 0.0), abs(n.y) > 0.9);
        t = normalize(cross(up, n));
        b = cross(n, t);
    } else {
        let k = inverseSqrt(len2);
        t = t * k;
        b = b * k;
    }
    return mat3x3<f32>(t, b, n);
}

fn tilt_normal(frame: mat3x3<f32>, sample: vec3<f32>, strength: f32) -> vec3<f32> {
    let s = sample * 2.0 - 1.0;
    // A negative strength flips green for maps of the other handedness.
    let tilt = vec2<f32>(s.x, s.y * sign(strength)) * abs(strength);
    let tn = normalize(vec3<f32>(tilt, max(s.z, 1e-3)));
    return normalize(frame * tn);
}

fn mapped_normal(n: vec3<f32>, view_pos: vec3<f32>, uv: vec2<f32>, strength: f32) -> vec3<f32> {
    let frame = tangent_frame(view_pos, n, uv);
    return tilt_normal(frame, textureSample(normal_tex, normal_samp, uv).xyz, strength);
}

// The primitive's winding decides, not the sign of dot(n, v): a smooth closed
// mesh's normal turns away slightly before its silhouette.
fn facing_normal(n: vec3<f32>, front: bool) -> vec3<f32> { return select(-n, n, front); }

// ---- terrain palette ---------------------------------------------------------------

fn terrain_triplanar(slot: u32, p: vec3<f32>, n: vec3<f32>, dpx: vec3<f32>, dpy: vec3<f32>) -> vec3<f32> {
    let scale = g.terrain_mask.y * terrain_slot_scale(slot);
    var w = abs(normalize(n)) + 0.0001;
    w = w / (w.x + w.y + w.z);
    let q = p * scale;
    let gx = dpx * scale;
    let gy = dpy * scale;
    let layer = i32(slot);
    // A filter no slot uses is left out of the pipeline (see `with_*`
    // below); where only one is used, the test folds to it.
    let nearest = (g.terrain_bits.x & (1u << min(slot, 31u))) != 0u;
    if (with_terrain_nearest && (nearest || !with_terrain_linear)) {
        return textureSampleGrad(terrain_pal_nearest, terrain_pal_samp_nearest, q.zy, layer, gx.zy, gy.zy).rgb * w.x
             + textureSampleGrad(terrain_pal_nearest, terrain_pal_samp_nearest, q.xz, layer, gx.xz, gy.xz).rgb * w.y
             + textureSampleGrad(terrain_pal_nearest, terrain_pal_samp_nearest, q.xy, layer, gx.xy, gy.xy).rgb * w.z;
    }
    return textureSampleGrad(terrain_pal, terrain_pal_samp, q.zy, layer, gx.zy, gy.zy).rgb * w.x
         + textureSampleGrad(terrain_pal, terrain_pal_samp, q.xz, layer, gx.xz, gy.xz).rgb * w.y
         + textureSampleGrad(terrain_pal, terrain_pal_samp, q.xy, layer, gx.xy, gy.xy).rgb * w.z;
}

fn splat_volume(p: vec3<f32>) -> i32 {
    var best = -1;
    var best_d = 1e30;
    let count = min(u32(max(G.params.w, 0.0)), 32u);
    for (var i = 0u; i < count; i = i + 1u) {
        if (!vol_in_field(i)) { continue; }
        let q = abs(vol_local(i, p)) - G.vol_half[i].xyz - 0.5;
        if (max(q.x, max(q.y, q.z)) > 0.0) { continue; }
        let d = volume_d(i, p);
        if (d < best_d) {
            best_d = d;
            best = i32(i);
        }
    }
    return best;
}

fn splat_slot_at(vi: u32, c: vec3<i32>) -> u32 {
    let dims = vec3<i32>(max(G.vol_dims[vi].xyz, vec3<f32>(1.0)));
    let cc = clamp(c, vec3<i32>(0), dims - 1) + vec3<i32>(G.vol_atlas[vi].xyz);
    let slot = u32(round(textureLoad(field_color_tex, cc, 0).a * 255.0));
    return select(slot, 0u, slot == 255u);
}

fn glow_bit(layer: u32) -> f32 { return f32((g.terrain_bits.y >> min(layer, 31u)) & 1u); }

// (albedo, glow weight) of a meshed terrain chunk whose vertex alpha holds a
// 1-based palette slot (0 untextured, 255 the no-slot sentinel).
fn terrain_splat(vcolor: vec4<f32>, view_pos: vec3<f32>, lpos: vec3<f32>, n: vec3<f32>, dpx: vec3<f32>,
                 dpy: vec3<f32>) -> vec4<f32> {
    let tint = vcolor.rgb;
    let av = vcolor.a * 255.0;
    if (av < 0.5 || av > 254.5) { return vec4<f32>(tint, 0.0); }
    let vol = splat_volume(view_pos);
    if (vol < 0) {
        // Outside every resident volume: cross-fade the adjacent layers.
        let lo = i32(floor(av)) - 1;
        let hi = i32(ceil(av)) - 1;
        let f = av - floor(av);
        let a = terrain_triplanar(u32(max(lo, 0)), lpos, n, dpx, dpy) * tint * 1.6;
        let b = terrain_triplanar(u32(max(hi, 0)), lpos, n, dpx, dpy) * tint * 1.6;
        let glow = mix(glow_bit(u32(max(lo, 0))), glow_bit(u32(max(hi, 0))), f);
        return vec4<f32>(mix(a, b, f), glow);
    }
    let vi = u32(vol);
    let dims = max(G.vol_dims[vi].xyz, vec3<f32>(1.0));
    let half = max(G.vol_half[vi].xyz, vec3<f32>(1e-6));
    let frac = clamp(vol_local(vi, view_pos) / (2.0 * half) + 0.5, vec3<f32>(0.0), vec3<f32>(1.0));
    let c = clamp(frac * dims - 0.5, vec3<f32>(0.0), dims - 1.0);
    let base = floor(c);
    let fw = c - base;
    var slots: array<u32, 8>;
    var weights: array<f32, 8>;
    var count = 0u;
    for (var k = 0u; k < 8u; k = k + 1u) {
        let o = vec3<f32>(f32(k & 1u), f32((k >> 1u) & 1u), f32((k >> 2u) & 1u));
        let wv = mix(1.0 - fw, fw, o);
        let w = wv.x * wv.y * wv.z;
        if (w < 1e-4) { continue; }
        let slot = splat_slot_at(vi, vec3<i32>(base + o));
        var found = false;
        for (var j = 0u; j < count; j = j + 1u) {
            if (slots[j] == slot) {
                weights[j] = weights[j] + w;
                found = true;
            }
        }
        if (!found) {
            slots[count] = slot;
            weights[count] = w;
            count = count + 1u;
        }
    }
    var albedo = vec3<f32>(0.0);
    var glow = 0.0;
    var sum = 0.0;
    for (var j = 0u; j < count; j = j + 1u) {
        let w = weights[j];
        sum = sum + w;
        if (slots[j] == 0u) {
            albedo = albedo + tint * w;
        } else {
            albedo = albedo + terrain_triplanar(slots[j] - 1u, lpos, n, dpx, dpy) * tint * 1.6 * w;
            glow = glow + glow_bit(slots[j] - 1u) * w;
        }
    }
    if (sum < 1e-4) { return vec4<f32>(tint, 0.0); }
    return vec4<f32>(albedo / sum, glow / sum);
}

// ---- small fragment entries ------------------------------------------------------

// Depth only for texels that are certainly opaque.
@fragment
fn fs_depth(in: VsOut) {
    let ext = ext_at(u32(in.imeta.y));
    let texel = base_texel(surface_uv(ext, in.uv, in.uv_affine), in.rim, in.tile, in.lpos, in.lnorm);
    if (in.imeta.x > 0.5) {
        if (in.color.a < 0.999 && ign(vec2<u32>(in.clip.xy)) > in.color.a) { discard; }
        return;
    }
    if (texel.a * in.color.a * in.vcolor.a < 0.99) { discard; }
}

@fragment
fn fs_mask(in: VsOut) -> @location(0) vec4<f32> { return vec4<f32>(1.0, 0.0, 0.0, 1.0); }

// ---- fragment shading --------------------------------------------------------------

// Parts of `fs` a colour pipeline may leave out. Each is on unless the host
// knows that no fragment its passes draw can take that part: off, the branch
// folds away when the pipeline compiles, so a driver that runs both sides of
// every branch neither compiles nor runs it. Off must never change a pixel.
override with_terrain: bool = true;         // terrain splat, dissolve and glow
override with_dither: bool = true;          // screen-door transparency
override with_vertex_lit: bool = true;      // the per-vertex lit path
override with_normal_map: bool = true;      // mapped normals (all but vertex-lit)
override with_classic: bool = true;         // Blinn-Phong
override with_physical: bool = true;        // metal-rough
override with_reflection: bool = true;      // sky, probe and screen reflections
override with_screen_reflection: bool = true;
override with_probes: bool = true;          // reflection probes
override with_refraction: bool = true;      // what glass shows through
override with_points: bool = true;          // point lights
override with_area_lights: bool = true;     // lamps with a shape
override with_point_shadows: bool = true;
override with_sun_map: bool = true;
override with_ao: bool = true;              // signed-distance ambient occlusion
override with_gi: bool = true;              // baked bounce in the ambient
override with_fog: bool = true;             // fog and atmospheres
override with_terrain_nearest: bool = true; // palette slots sampled without filtering
override with_terrain_linear: bool = true;  // palette slots sampled with filtering
override with_uv_tiling: bool = true;       // tiling mode 1 of the base map
override with_triplanar: bool = true;       // tiling mode 2 of the base map
override with_spots: bool = true;           // point lights with a cone

const SSR_ROUGH_FADE: f32 = 0.35;
const SSR_ROUGH_MAX: f32 = 0.6;

fn d_ggx(ndh: f32, a: f32) -> f32 {
    let a2 = a * a;
    let d = ndh * ndh * (a2 - 1.0) + 1.0;
    return a2 / max(3.14159265 * d * d, 1e-7);
}

// Height-correlated, already divided by 4 ndv ndl.
fn v_smith(ndv: f32, ndl: f32, a: f32) -> f32 {
    let a2 = a * a;
    let gv = ndl * sqrt(ndv * ndv * (1.0 - a2) + a2);
    let gl = ndv * sqrt(ndl * ndl * (1.0 - a2) + a2);
    return 0.5 / max(gv + gl, 1e-7);
}

fn f_schlick(f0: vec3<f32>, vdh: f32) -> vec3<f32> {
    return f0 + (1.0 - f0) * pow(clamp(1.0 - vdh, 0.0, 1.0), 5.0);
}

fn max3(v: vec3<f32>) -> f32 { return max(v.x, max(v.y, v.z)); }

// (specular rgb, diffuse weight).
fn ggx_light(n: vec3<f32>, v: vec3<f32>, l: vec3<f32>, f0: vec3<f32>, rough: f32) -> vec4<f32> {
    let ndl = max(dot(n, l), 0.0);
    if (ndl <= 0.0) { return vec4<f32>(0.0); }
    let h = normalize(l + v);
    let ndv = max(dot(n, v), 1e-4);
    let a = max(rough * rough, 1e-3);
    let f = f_schlick(f0, max(dot(v, h), 0.0));
    let spec = f * d_ggx(max(dot(n, h), 0.0), a) * v_smith(ndv, ndl, a) * ndl;
    return vec4<f32>(spec, (1.0 - max3(f)) * ndl * 0.3183098862);
}

// The field's key light with the GGX response: the same shadows as
// Blinn-Phong, traced only where the BRDF term is non-zero.
fn key_light_ggx(p: vec3<f32>, n: vec3<f32>, v: vec3<f32>, f0: vec3<f32>, rough: f32, pix: vec2<u32>) -> KeyLight {
    var k = KeyLight(vec3<f32>(0.0), vec3<f32>(0.0));
    if (bounce_only()) { return k; }
    let stars = star_count();
    if (stars == 0u) {
        let col = G.light_color.rgb;
        if (dot(col, col) <= 1e-8) { return k; }
        let r = ggx_light(n, v, sun_dir_at(p), f0, rough);
        var sh = vec3<f32>(1.0);
        if (any(r != vec4<f32>(0.0))) { sh = sun_shadow(p, n, pix); }
        k.diffuse = col * r.w * sh;
        k.spec = col * r.xyz * sh;
        return k;
    }
    for (var i = 0u; i < stars; i = i + 1u) {
        let col = star_col_at(i, p);
        let r = ggx_light(n, v, star_dir_at(i, p), f0, rough);
        if (all(r == vec4<f32>(0.0))) { continue; }
        let sh = star_shadow(i, p, n, pix);
        k.diffuse = k.diffuse + col * r.w * sh;
        k.spec = k.spec + col * r.xyz * sh;
    }
    return k;
}

// A lamp's terms as `area_terms` gives them; where every lamp is a point,
// the part it takes for a point alone.
fn lamp_terms(i: u32, p: vec3<f32>, n: vec3<f32>, v: vec3<f32>) -> AreaTerms {
    let to = g.point_pos[i].xyz - p;
    if (with_area_lights) { return area_terms(g.point_shape[i], g.point_rot[i], g.point_cone[i], to, n, v); }
    var a: AreaTerms;
    a.atten = 1.0;
    if (with_spots) { a.atten = spot_atten(g.point_cone[i], g.point_rot[i], to); }
    let d0 = max(length(to), 1e-4);
    a.l = to / d0;
    a.dist = d0;
    a.spread = 0.0;
    a.ndl = max(dot(n, a.l), 0.0);
    return a;
}

// One bit for each of the first `count` lamps that may reach p. A point
// lamp farther than its range adds nothing in the loops below, which skip
// it by their own test; left out here, the loops run only as often as the
// most lamps any pixel of a group is near, and each still adds its lamps in
// order. The test keeps a margin over the loops' own, and keeps a lamp it
// cannot rule out (a shaped lamp's distance is to its surface, a value not
// a number may read as anything).
fn lamps_in_reach(p: vec3<f32>, count: u32) -> u32 {
    let all = (1u << count) - 1u;
    if (with_area_lights) { return all; }
    var near = 0u;
    var i = 0u;
    loop {
        if (i >= count) { break; }
        let range = max(g.point_pos[i].w, 0.0001);
        let d = length(g.point_pos[i].xyz - p);
        if (!(d >= range * 1.001 + 1e-4)) { near = near | (1u << i); }
        continuing {
            i = i + 1u;
            break if i >= count;
        }
    }
    return near;
}

fn point_ggx(p: vec3<f32>, n: vec3<f32>, v: vec3<f32>, f0: vec3<f32>, rough: f32, pix: vec2<u32>) -> KeyLight {
    var k = KeyLight(vec3<f32>(0.0), vec3<f32>(0.0));
    if (!with_points || bounce_only()) { return k; }
    let count = min(u32(max(g.point_count.x, 0.0)), 16u);
    let kd = 1.0 - max3(f_schlick(f0, max(dot(n, v), 1e-4)));
    var left = lamps_in_reach(p, count);
    loop {
        if (left == 0u) { break; }
        let i = firstTrailingBit(left);
        left = left & (left - 1u);
        let a = lamp_terms(i, p, n, v);
        let x = clamp(1.0 - a.dist / max(g.point_pos[i].w, 0.0001), 0.0, 1.0);
        let atten = x * x * a.atten;
        // A branch rather than `continue`: lanes leave this loop at
        // different turns, and a software rasteriser's lane masks keep
        // the two apart less reliably than one branch.
        if (!(atten <= 0.0)) {
            let wide = clamp(rough + a.spread * 0.5, 0.0, 1.0);
            let norm = (rough * rough + 1e-4) / (wide * wide + 1e-4);
            let r = ggx_light(n, v, a.l, f0, wide);
            let col = g.point_color[i].rgb * atten;
            // A lamp whose diffuse and highlight both read zero here adds
            // nothing whatever its shadow, so its march and trace are left to
            // the pixels that face it: a lane masked off for a whole group
            // leaves the group's loops after one pass.
            var sh = 1.0;
            if (with_point_shadows && (!(a.ndl <= 0.0) || any(r.xyz != vec3<f32>(0.0)))) {
                sh = point_vis(p, n, i, pix);
            }
            k.diffuse = k.diffuse + col * kd * a.ndl * 0.3183098862 * sh;
            k.spec = k.spec + col * r.xyz * min(norm, 1.0) * sh;
        }
        // Tested again at the end: a CPU rasteriser runs the body for all of
        // its pixels at once until each has left, so a test at the top alone
        // costs a last pass, march and trace included, with none left.
        continuing { break if left == 0u; }
    }
    return k;
}

fn point_diffuse_lit(p: vec3<f32>, n: vec3<f32>, pix: vec2<u32>) -> vec3<f32> {
    var sum = vec3<f32>(0.0);
    if (!with_points) { return sum; }
    let count = min(u32(max(g.point_count.x, 0.0)), 16u);
    var left = lamps_in_reach(p, count);
    loop {
        if (left == 0u) { break; }
        let i = firstTrailingBit(left);
        left = left & (left - 1u);
        let a = lamp_terms(i, p, n, n);
        let x = clamp(1.0 - a.dist / max(g.point_pos[i].w, 0.0001), 0.0, 1.0);
        // A branch rather than `continue`, as in `point_ggx`; the shadow only
        // where the lamp's light can reach the surface, as there.
        if (!(x <= 0.0 || a.atten <= 0.0)) {
            var sh = 1.0;
            if (with_point_shadows && !(a.ndl <= 0.0)) { sh = point_vis(p, n, i, pix); }
            sum = sum + g.point_color[i].rgb * a.ndl * x * x * a.atten * sh;
        }
        continuing { break if left == 0u; }
    }
    return sum;
}

// Analytic split-sum approximation.
fn env_brdf(f0: vec3<f32>, rough: f32, ndv: f32) -> vec3<f32> {
    let c0 = vec4<f32>(-1.0, -0.0275, -0.572, 0.022);
    let c1 = vec4<f32>(1.0, 0.0425, 1.04, -0.04);
    let r = rough * c0 + c1;
    let a004 = min(r.x * r.x, exp2(-9.28 * ndv)) * r.x + r.y;
    let ab = vec2<f32>(-1.04, 1.04) * a004 + r.zw;
    return f0 * ab.x + ab.y;
}

// Box-filtered chains blur by one texel x 2^level.
fn lobe_alpha(rough: f32) -> f32 {
    let r = clamp(rough, 0.0, 1.0);
    return max(r * r, 1e-5);
}

fn equirect_mip(rough: f32, levels: f32, width: f32) -> f32 {
    return clamp(log2(lobe_alpha(rough) / (TAU / max(width, 1.0))), 0.0, levels);
}

fn screen_cone_mip(rough: f32, origin: vec3<f32>, at: vec3<f32>, axis: vec3<f32>, levels: f32, height: f32) -> f32 {
    let radius = lobe_alpha(rough) * length(at - origin);
    var side = cross(axis, vec3<f32>(0.0, 1.0, 0.0));
    if (dot(side, side) < 1e-8) { side = cross(axis, vec3<f32>(1.0, 0.0, 0.0)); }
    let c0 = G.view_proj * vec4<f32>(at, 1.0);
    let c1 = G.view_proj * vec4<f32>(at + normalize(side) * radius, 1.0);
    if (c0.w <= 1e-4 || c1.w <= 1e-4) { return 0.0; }
    let uv0 = c0.xy / c0.w * vec2<f32>(0.5, -0.5);
    let uv1 = c1.xy / c1.w * vec2<f32>(0.5, -0.5);
    let pixels = length(uv1 - uv0) * max(height, 1.0);
    return clamp(log2(max(pixels, 1.0)), 0.0, levels);
}

fn equirect_uv(r: vec3<f32>) -> vec2<f32> {
    return vec2<f32>(atan2(r.z, r.x) * INV_TAU + 0.5, acos(clamp(r.y, -1.0, 1.0)) * INV_PI);
}

fn env_radiance(r: vec3<f32>, rough: f32) -> vec3<f32> {
    let size = textureDimensions(env_tex);
    if (size.x <= 1u && size.y <= 1u) { return vec3<f32>(0.0); }
    let level = equirect_mip(rough, f32(textureNumLevels(env_tex) - 1u), f32(size.x));
    return textureSampleLevel(env_tex, env_samp, equirect_uv(r), level).rgb;
}

fn probe_weight(i: u32, p: vec3<f32>) -> f32 {
    let outside = max3(abs(p - G.probe_pos[i].xyz) - G.probe_half[i].xyz);
    let fade = max(G.probe_half[i].w, 1e-3);
    return clamp((fade - outside) / fade, 0.0, 1.0);
}

fn probe_radiance(i: u32, p: vec3<f32>, r: vec3<f32>, rough: f32) -> vec3<f32> {
    let c = G.probe_pos[i].xyz;
    let h = max(G.probe_half[i].xyz, vec3<f32>(1e-3));
    let rr = select(r, vec3<f32>(1e-8), abs(r) < vec3<f32>(1e-8));
    let t1 = (c - h - p) / rr;
    let t2 = (c + h - p) / rr;
    let tf = min(max(t1.x, t2.x), min(max(t1.y, t2.y), max(t1.z, t2.z)));
    var dir = r;
    if (tf > 1e-4) { dir = normalize(p + r * tf - c); }
    let size = textureDimensions(probe_tex);
    let level = equirect_mip(rough, f32(textureNumLevels(probe_tex) - 1u), f32(size.x));
    return textureSampleLevel(probe_tex, probe_samp, equirect_uv(dir), i32(i), level).rgb * max(G.probe_pos[i].w, 0.0);
}

fn env_radiance_probed(p: vec3<f32>, r: vec3<f32>, rough: f32) -> vec3<f32> {
    let sky = env_radiance(r, rough);
    if (!with_probes) { return sky; }
    let count = min(u32(max(G.probe_meta.x, 0.0)), 4u);
    let size = textureDimensions(probe_tex);
    if (count == 0u || (size.x <= 1u && size.y <= 1u)) { return sky; }
    var acc = vec3<f32>(0.0);
    var wsum = 0.0;
    for (var i = 0u; i < count; i = i + 1u) {
        let w = probe_weight(i, p);
        if (w <= 0.0) { continue; }
        acc = acc + probe_radiance(i, p, r, rough) * w;
        wsum = wsum + w;
    }
    if (wsum <= 0.0) { return sky; }
    return mix(sky, acc / wsum, min(wsum, 1.0));
}

fn is_stub(size: vec2<u32>) -> bool { return size.x <= 1u && size.y <= 1u; }

// The camera-relative position of the prepass surface under uv; w = 0 where
// the prepass holds sky.
fn prepass_at(uv: vec2<f32>) -> vec4<f32> {
    let size = vec2<f32>(textureDimensions(prime_tex));
    let texel = clamp(uv * size, vec2<f32>(0.0), size - 1.0);
    let depth = textureLoad(prime_tex, vec2<i32>(texel), 0).x;
    if (depth >= 1.0) { return vec4<f32>(0.0); }
    let ndc = vec2<f32>(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0);
    let s = G.inv_view_proj * vec4<f32>(ndc, depth, 1.0);
    return vec4<f32>(s.xyz / s.w, 1.0);
}

fn clip_uv(c: vec4<f32>) -> vec2<f32> { return vec2<f32>(c.x / c.w * 0.5 + 0.5, 0.5 - c.y / c.w * 0.5); }

fn in_frame(uv: vec2<f32>) -> bool { return all(uv >= vec2<f32>(0.0)) && all(uv <= vec2<f32>(1.0)); }

struct SsrHit {
    color: vec3<f32>,
    hit: f32,
}

// A march of the depth prepass in screen space against last frame's picture.
fn ssr_trace(p: vec3<f32>, n: vec3<f32>, r: vec3<f32>, rough: f32, pix: vec2<u32>) -> SsrHit {
    let miss = SsrHit(vec3<f32>(0.0), 0.0);
    if (G.ssr.x < 0.5 || is_stub(textureDimensions(scene_tex)) || is_stub(textureDimensions(prime_tex))) {
        return miss;
    }
    let sharp = 1.0 - smoothstep(SSR_ROUGH_FADE, SSR_ROUGH_MAX, rough);
    if (sharp <= 0.0) { return miss; }
    let reach = max(G.ssr.y, 0.001);
    let steps = i32(clamp(G.ssr.z * mix(0.35, 1.0, sharp), 8.0, 64.0));
    let thickness = max(G.ssr.w, 0.001);
    let bias = max(length(p) * 0.002, 0.005);
    let p0 = p + n * bias;
    let p1 = p0 + r * reach;
    let c0 = G.view_proj * vec4<f32>(p0, 1.0);
    let c1 = G.view_proj * vec4<f32>(p1, 1.0);
    if (c0.w <= 1e-4 || c1.w <= 1e-4) { return miss; }
    let uv0 = clip_uv(c0);
    let uv1 = clip_uv(c1);
    let iw0 = 1.0 / c0.w;
    let iw1 = 1.0 / c1.w;
    let pw0 = p0 * iw0;
    let pw1 = p1 * iw1;
    let jitter = bayer4(pix);
    var prev_f = 0.0;
    var found = false;
    var hit_f = 0.0;
    for (var i = 0; i < steps; i = i + 1) {
        let f = (f32(i) + jitter) / f32(steps);
        let uv = mix(uv0, uv1, f);
        let iw = mix(iw0, iw1, f);
        if (!in_frame(uv) || iw <= 1e-9) { return miss; }
        let sp = mix(pw0, pw1, f) / iw;
        let surf = prepass_at(uv);
        if (surf.w < 0.5) {
            prev_f = f;
            continue;
        }
        let dz = length(sp) - length(surf.xyz);
        if (dz > 0.0) {
            if (dz > thickness + reach / f32(steps)) {
                prev_f = f;
                continue;
            }
            var lo = prev_f;
            var hi = f;
            for (var b = 0; b < 5; b = b + 1) {
                let mid = 0.5 * (lo + hi);
                let m_iw = mix(iw0, iw1, mid);
                let m_sp = mix(pw0, pw1, mid) / m_iw;
                let m_surf = prepass_at(mix(uv0, uv1, mid));
                if (m_surf.w > 0.5 && length(m_sp) - length(m_surf.xyz) > 0.0) { hi = mid; } else { lo = mid; }
            }
            hit_f = hi;
            found = true;
            break;
        }
        prev_f = f;
    }
    if (!found) { return miss; }
    let hit = mix(pw0, pw1, hit_f) / mix(iw0, iw1, hit_f);
    let old = G.ssr_prev_vp * vec4<f32>(hit, 1.0);
    if (old.w <= 1e-4) { return miss; }
    let ouv = clip_uv(old);
    if (!in_frame(ouv)) { return miss; }
    let edge = min(min(ouv.x, 1.0 - ouv.x), min(ouv.y, 1.0 - ouv.y));
    let conf = clamp(smoothstep(0.0, 0.08, edge) * (1.0 - smoothstep(0.25, 0.75, dot(r, -normalize(p))))
                     * (1.0 - smoothstep(0.7, 1.0, hit_f)) * sharp, 0.0, 1.0);
    let size = textureDimensions(scene_tex);
    let level = screen_cone_mip(rough, p, hit, r, f32(textureNumLevels(scene_tex) - 1u), f32(size.y));
    var col = textureSampleLevel(scene_tex, scene_samp, ouv, level).rgb;
    let cap = G.probe_meta.y;
    if (cap > 0.0) { col = col * cap / max(max3(col), cap); }
    return SsrHit(col, conf);
}

fn env_specular(p: vec3<f32>, n: vec3<f32>, v: vec3<f32>, f0: vec3<f32>, rough: f32, pix: vec2<u32>) -> vec3<f32> {
    let r = reflect(-v, n);
    let sky = env_radiance_probed(p, r, rough);
    var s = SsrHit(vec3<f32>(0.0), 0.0);
    if (with_screen_reflection) { s = ssr_trace(p, n, r, rough, pix); }
    // Mixed before the BRDF, so a partial screen hit is never brighter than a mirror.
    return mix(sky, s.color, s.hit) * env_brdf(f0, rough, max(dot(n, v), 1e-4));
}

// What lies behind glass, bent by it; the history bound during the glass
// pass holds this frame's scene without the glass.
fn refracted(p: vec3<f32>, n: vec3<f32>, v: vec3<f32>, rough: f32, ior: f32, thick: f32) -> vec3<f32> {
    let size = textureDimensions(scene_tex);
    if (is_stub(size)) { return vec3<f32>(0.0); }
    let t = refract(-v, n, 1.0 / max(ior, 1.0));
    if (dot(t, t) < 1e-8) { return vec3<f32>(0.0); }
    var travel = max(thick, 0.0);
    let straight = G.view_proj * vec4<f32>(p, 1.0);
    if (straight.w > 1e-4 && in_frame(clip_uv(straight)) && !is_stub(textureDimensions(prime_tex))) {
        let surf = prepass_at(clip_uv(straight));
        if (surf.w > 0.5) { travel = travel + max(length(surf.xyz) - length(p), 0.0); }
    }
    let exit = p + t * travel;
    let ce = G.view_proj * vec4<f32>(exit, 1.0);
    if (ce.w <= 1e-4) { return vec3<f32>(0.0); }
    var uv = clip_uv(ce);
    if (!in_frame(uv)) {
        if (straight.w <= 1e-4) { return vec3<f32>(0.0); }
        uv = clamp(clip_uv(straight), vec2<f32>(0.0), vec2<f32>(1.0));
    }
    let level = screen_cone_mip(rough, p, exit, t, f32(textureNumLevels(scene_tex) - 1u), f32(size.y));
    return textureSampleLevel(scene_tex, scene_samp, uv, level).rgb;
}

// The sun shadow map, for the field's sun shadow: -1 = no map, the march
// decides. The last 4% of the map fade to lit.
fn sun_map_vis(p: vec3<f32>, n: vec3<f32>) -> f32 {
    if (!with_sun_map || g.sun_map.x < 0.5) { return -1.0; }
    let clip = g.sun_vp * vec4<f32>(p + n * g.sun_map.z, 1.0);
    let uv = vec2<f32>(clip.x * 0.5 + 0.5, 0.5 - clip.y * 0.5);
    let edge = min(min(uv.x, 1.0 - uv.x), min(uv.y, 1.0 - uv.y));
    if (edge <= 0.0 || clip.z >= 1.0) { return 1.0; }
    let depth = clip.z - g.sun_extra.x;
    let r = g.sun_map.y * g.sun_map.w;
    var taps = array<vec2<f32>, 12>(
        vec2<f32>(-0.326, -0.406), vec2<f32>(-0.840, -0.074), vec2<f32>(-0.696, 0.457), vec2<f32>(-0.203, 0.621),
        vec2<f32>(0.962, -0.195), vec2<f32>(0.473, -0.480), vec2<f32>(0.519, 0.767), vec2<f32>(0.185, -0.893),
        vec2<f32>(0.507, 0.064), vec2<f32>(0.896, 0.412), vec2<f32>(-0.322, -0.933), vec2<f32>(-0.792, -0.598));
    var sum = 0.0;
    for (var i = 0u; i < 12u; i = i + 1u) {
        sum = sum + textureSampleCompareLevel(sun_map_tex, sun_map_samp, uv + taps[i] * r, depth);
    }
    return mix(1.0, sum / 12.0, clamp(edge / 0.04, 0.0, 1.0));
}

// A planet's aerial perspective still applies to a surface exempt from fog.
fn surface_fog(e: Ext, colour: vec3<f32>, pos: vec3<f32>, pix: vec2<u32>) -> vec3<f32> {
    if (!with_fog) { return colour; }
    if (ext_has(e, EXT_NO_FOG)) { return atmo_composite(colour, pos, length(pos), false); }
    return apply_fog(colour, pos, pix);
}

@fragment
fn fs(in: VsOut, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
    // Everything that needs implicit derivatives runs first, in uniform
    // control flow.
    let ext = ext_of(in.ext_a, in.ext_b, in.ext_c);
    let uv0 = surface_uv(ext, in.uv, in.uv_affine);
    var muv = uv0;
    if (with_uv_tiling) { muv = map_uv(uv0, in.rim, in.tile); }
    let geo_n = facing_normal(normalize(in.normal), front);
    let vertex_lit = with_vertex_lit && ext_has(ext, EXT_VERTEX_LIT);
    var n = geo_n;
    if (with_normal_map) { n = select(mapped_normal(geo_n, in.view_pos, muv, ext.nstr), geo_n, vertex_lit); }
    let rough_s = textureSample(rough_tex, rough_samp, muv).g;
    let metal_s = textureSample(metal_tex, metal_samp, muv).b;
    let ao_s = textureSample(ao_tex, ao_samp, muv).r;
    let v = normalize(-in.view_pos);
    let texel = base_texel_of(uv0, in.rim, in.tile, in.lpos, in.lnorm, with_uv_tiling, with_triplanar);
    let terrain = with_terrain && in.imeta.x > 0.5;
    let dpx = dpdx(in.lpos);
    let dpy = dpdy(in.lpos);
    var splat = vec4<f32>(0.0);
    if (terrain) { splat = terrain_splat(in.vcolor, in.view_pos, in.lpos, in.lnorm, dpx, dpy); }

    var albedo = texel.rgb * in.color.rgb * in.vcolor.rgb;
    var alpha = in.color.a * texel.a * in.vcolor.a;
    if (terrain) {
        albedo = splat.rgb * in.color.rgb;
        alpha = 1.0;
    }
    let emissive = in.emissive.rgb * in.emissive.a;
    // An opaque material's transparent texels become holes, as in the prepass.
    if (!terrain && in.color.a >= 0.999 && alpha < 0.5) { discard; }
    let pix = vec2<u32>(in.clip.xy);
    // A fresh terrain chunk fades in by its opacity ramp.
    if (terrain && in.color.a < 0.999 && ign(pix) > in.color.a) { discard; }
    let dither = with_dither && ext_has(ext, EXT_DITHER_ALPHA);
    if (dither && alpha < 0.999 && bayer4(pix) >= alpha) { discard; }
    let out_a = select(alpha, 1.0, dither);

    if (in.params.z > 0.5) { return vec4<f32>(surface_fog(ext, albedo + emissive, in.view_pos, pix), out_a); }

    var occ = 1.0;
    if (with_ao && G.ao_params.x > 0.5) { occ = sdf_ao(in.view_pos, n); }
    var flat_or_baked = g.ambient.rgb;
    if (with_gi) { flat_or_baked = gi_ambient(in.view_pos, n, g.ambient.rgb); }
    let ambient = flat_or_baked * in.params.w * mix(1.0, ao_s, clamp(ext.ostr, 0.0, 1.0));
    let gate = select(1.0, 0.0, G.gi_meta.y > 0.5);
    if (vertex_lit) {
        let c = albedo * (ambient + max(in.vlit, vec3<f32>(0.0)) * gate) + emissive;
        return vec4<f32>(surface_fog(ext, c, in.view_pos, pix), out_a);
    }

    var lit = vec3<f32>(0.0);
    if (with_physical && ext_has(ext, EXT_PHYSICAL)) {
        let rough = clamp(ext.rough * rough_s, 0.045, 1.0);
        let metal = clamp(ext.metal * metal_s, 0.0, 1.0);
        let f0 = mix(vec3<f32>(0.04), albedo, metal);
        let trans = clamp(ext.transmit, 0.0, 1.0);
        let diffuse_albedo = albedo * (1.0 - metal) * (1.0 - trans);
        let kl = key_light_ggx(in.view_pos, n, v, f0, rough, pix);
        lit = diffuse_albedo * (ambient + kl.diffuse) + kl.spec;
        let pl = point_ggx(in.view_pos, n, v, f0, rough, pix);
        lit = lit + diffuse_albedo * pl.diffuse + pl.spec;
        // Tested before the call: the reflection holds the screen-space march.
        let refl = ext.reflect * gate;
        if (with_reflection && refl > 0.0) { lit = lit + env_specular(in.view_pos, n, v, f0, rough, pix) * refl; }
        if (with_refraction && trans > 0.0) {
            // Face-on mostly window, edge-on mostly mirror.
            let fr = f_schlick(f0, max(dot(n, v), 1e-4));
            let kt = (1.0 - max3(fr)) * trans;
            lit = lit + refracted(in.view_pos, n, v, rough, ext.ior, ext.thick) * albedo * kt;
        }
    } else if (with_classic) {
        let shininess = max(in.params.x, 1.0);
        let kl = key_light(in.view_pos, n, v, shininess, pix);
        lit = albedo * (ambient + kl.diffuse) + albedo * point_diffuse_lit(in.view_pos, n, pix) * gate
            + in.specular.rgb * kl.spec * in.specular.a;
    }
    let rim = 1.0 - max(dot(n, v), 0.0);
    lit = lit + in.rim.rgb * rim * rim * in.params.y;
    var glow = vec3<f32>(0.0);
    if (terrain) { glow = albedo * splat.w * 0.9; }
    return vec4<f32>(surface_fog(ext, lit * occ + emissive + glow, in.view_pos, pix), out_a);
}
