// Forward raster: bindings, vertex stage, surface sampling and shading.
const INV_PI: f32 = 0.31830988618;
const INV_TAU: f32 = 0.15915494309;
const TAU: f32 = 6.28318530718;
const EXT_LANES: u32 = 3u;
const EXT_AFFINE_UV: u32 = 1u;
const EXT_VERTEX_LIT: u32 = 2u;

struct RasterGlobals {
    view_proj: mat4x4<f32>,
    view: mat4x4<f32>,
    light_dir: vec4<f32>,
    light_color: vec4<f32>,
    ambient: vec4<f32>,
    fog: vec4<f32>,
    point_count: vec4<f32>,
    point_pos: array<vec4<f32>, 16>,
    point_color: array<vec4<f32>, 16>,
    point_shape: array<vec4<f32>, 16>,
    point_rot: array<vec4<f32>, 16>,
    point_cone: array<vec4<f32>, 16>,
    terrain_bits: vec4<u32>,
    terrain_mask: vec4<f32>,
}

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
@group(0) @binding(11) var terrain_pal_nearest: texture_2d_array<f32>;
@group(0) @binding(12) var sun_map_tex: texture_depth_2d;
@group(0) @binding(13) var sun_map_samp: sampler_comparison;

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

struct VsIn {
    @location(0) pos: vec3<f32>,
    @location(1) normal: vec3<f32>,
    @location(2) uv: vec2<f32>,
}

struct InstanceIn {
    @location(3) m0: vec4<f32>,
    @location(4) m1: vec4<f32>,
    @location(5) m2: vec4<f32>,
    @location(6) n0: vec4<f32>,
    @location(7) n1: vec4<f32>,
    @location(8) n2: vec4<f32>,
    @location(9) color: vec4<f32>,
    @location(10) emissive: vec4<f32>,
    @location(11) specular: vec4<f32>,
    @location(12) params: vec4<f32>,
    @location(13) rim: vec4<f32>,
    @location(14) tile: vec4<f32>,
    @location(15) extra: vec4<f32>,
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
    @location(12) @interpolate(flat) imeta: vec2<u32>,
    @location(13) @interpolate(linear) uv_affine: vec2<f32>,
    @location(14) vlit: vec3<f32>,
}

struct SurfaceExt {
    rough: f32,
    metal: f32,
    normal_strength: f32,
    occlusion: f32,
    flags: u32,
    jitter: f32,
    reflect: f32,
    transmit: f32,
    ior: f32,
    thickness: f32,
}

fn ext_at(idx: u32) -> SurfaceExt {
    let last = arrayLength(&mat_ext) / EXT_LANES - 1u;
    let i = min(idx, last) * 3u;
    let a = mat_ext[i];
    let b = mat_ext[i + 1u];
    let c = mat_ext[i + 2u];
    return SurfaceExt(a.x, a.y, a.z, a.w, u32(b.x + 0.5), b.y, b.z, b.w, c.x, c.y);
}

fn ext_has(e: SurfaceExt, flag: u32) -> bool {
    return (e.flags & flag) != 0u;
}

fn point_diffuse(pos: vec3<f32>, n: vec3<f32>) -> vec3<f32> {
    var sum = vec3<f32>(0.0);
    let count = min(u32(g.point_count.x), 16u);
    for (var i = 0u; i < count; i = i + 1u) {
        let a = area_terms(g.point_shape[i], g.point_rot[i], g.point_cone[i], g.point_pos[i].xyz - pos, n, n);
        let x = clamp(1.0 - a.dist / max(g.point_pos[i].w, 0.0001), 0.0, 1.0);
        sum += g.point_color[i].rgb * a.ndl * x * x * a.atten;
    }
    return sum;
}

fn build_vs(v: VsIn, inst: InstanceIn, pos: vec3<f32>, normal: vec3<f32>, vid: u32, terrain_base: u32, splat: f32) -> VsOut {
    var out: VsOut;
    let model = mat4x4<f32>(inst.m0, inst.m1, inst.m2, vec4<f32>(0.0, 0.0, 0.0, 1.0));
    let vp = transpose(model) * vec4<f32>(pos, 1.0);
    out.view_pos = vp.xyz;
    out.clip = g.view_proj * vec4<f32>(vp.xyz, 1.0);
    let nw = u32(inst.n1.w);
    let modulate = (nw & 1u) != 0u;
    let ext_index = nw >> 1u;
    let ext = ext_at(ext_index);
    out.imeta = vec2<u32>(u32(splat), ext_index);
    if (ext.jitter > 0.0 && abs(out.clip.w) > 1e-4) {
        let ndc = out.clip.xy / out.clip.w;
        out.clip = vec4<f32>(round(ndc * ext.jitter) / ext.jitter * out.clip.w, out.clip.zw);
    }
    out.uv = v.uv;
    out.uv_affine = v.uv;
    let nm = mat3x3<f32>(inst.n0.xyz, inst.n1.xyz, inst.n2.xyz);
    out.normal = normalize(nm * normal);
    out.color = inst.color;
    out.emissive = inst.emissive;
    out.specular = inst.specular;
    out.rim = inst.rim;
    out.tile = inst.tile;
    out.lpos = pos * vec3<f32>(length(inst.m0.xyz), length(inst.m1.xyz), length(inst.m2.xyz));
    out.lnorm = normal;
    let pz = u32(inst.params.z);
    let unlit = (pz & 1u) != 0u;
    let base = pz >> 1u;
    out.params = vec4<f32>(inst.params.x, inst.params.y, select(0.0, 1.0, unlit), inst.params.w);
    let raw = unpack4x8unorm(vpaint[min(base + vid, arrayLength(&vpaint) - 1u)]);
    var rgb = raw.rgb;
    if (modulate) {
        rgb = rgb * 2.0;
    }
    var vc = vec4<f32>(1.0);
    if (base != 0u) {
        vc = vec4<f32>(rgb, raw.a);
    }
    if (terrain_base != 0u) {
        vc = unpack4x8unorm(tpaint[min(terrain_base + vid, arrayLength(&tpaint) - 1u)]);
    }
    out.vcolor = vc;
    out.vlit = vec3<f32>(0.0);
    if (ext_has(ext, EXT_VERTEX_LIT)) {
        out.vlit = g.light_color.rgb * max(dot(out.normal, g.light_dir.xyz), 0.0) + point_diffuse(out.view_pos, out.normal);
    }
    return out;
}

@vertex
fn vs(v: VsIn, inst: InstanceIn, @builtin(vertex_index) vid: u32) -> VsOut {
    return build_vs(v, inst, v.pos, v.normal, vid, u32(inst.n0.w), inst.n2.w);
}

@vertex
fn vs_skin(v: VsIn, inst: InstanceIn, @builtin(vertex_index) vid: u32) -> VsOut {
    let entry = skin_meta[min(u32(inst.n0.w), arrayLength(&skin_meta) - 1u)];
    let joints = skin_joints[min(entry.x + vid, arrayLength(&skin_joints) - 1u)];
    let weights = skin_weights[min(entry.x + vid, arrayLength(&skin_weights) - 1u)];
    let wsum = weights.x + weights.y + weights.z + weights.w;
    let last = arrayLength(&skin_palette) - 1u;
    var m = skin_palette[min(entry.y, last)];
    if (wsum > 1e-4) {
        m = skin_palette[min(entry.y + 1u + joints.x, last)] * (weights.x / wsum)
          + skin_palette[min(entry.y + 1u + joints.y, last)] * (weights.y / wsum)
          + skin_palette[min(entry.y + 1u + joints.z, last)] * (weights.z / wsum)
          + skin_palette[min(entry.y + 1u + joints.w, last)] * (weights.w / wsum);
    }
    let p = (m * vec4<f32>(v.pos, 1.0)).xyz;
    let raw = mat3x3<f32>(m[0].xyz, m[1].xyz, m[2].xyz) * v.normal;
    let len = length(raw);
    var n = vec3<f32>(0.0);
    if (len > 1e-6) {
        n = raw / len;
    }
    return build_vs(v, inst, p, n, vid, 0u, 0.0);
}

fn surface_uv(in: VsOut) -> vec2<f32> {
    let ext = ext_at(in.imeta.y);
    if (ext_has(ext, EXT_AFFINE_UV)) {
        return in.uv_affine;
    }
    return in.uv;
}

fn map_uv(in: VsOut, uv0: vec2<f32>) -> vec2<f32> {
    let flags = u32(in.rim.w + 0.5);
    if ((flags & 3u) == 1u) {
        let rot = f32(flags >> 2u) * 0.1 * 3.14159265 / 180.0;
        let c = cos(rot);
        let s = sin(rot);
        let m = mat2x2<f32>(vec2<f32>(c, s), vec2<f32>(-s, c));
        return m * ((uv0 - 0.5) * in.tile.xy) + 0.5 + in.tile.zw;
    }
    return uv0;
}

fn base_texel(in: VsOut) -> vec4<f32> {
    let uv0 = surface_uv(in);
    let base = textureSample(tex, samp, uv0);
    let dx = dpdx(uv0);
    let dy = dpdy(uv0);
    let lx = dpdx(in.lpos);
    let ly = dpdy(in.lpos);
    let mode = u32(in.rim.w + 0.5) & 3u;
    if (mode == 1u) {
        let uv = map_uv(in, uv0);
        return textureSampleGrad(tex, samp, uv, dx * in.tile.xy, dy * in.tile.xy);
    }
    if (mode == 2u) {
        let s = max(in.tile.x, 1e-4);
        let sharp = max(in.tile.y, 0.5);
        let p = in.lpos / s;
        var w = pow(abs(normalize(in.lnorm)), vec3<f32>(sharp));
        w = w / (w.x + w.y + w.z);
        let a = textureSampleGrad(tex, samp, p.zy, lx.zy / s, ly.zy / s);
        let b = textureSampleGrad(tex, samp, p.xz, lx.xz / s, ly.xz / s);
        let c = textureSampleGrad(tex, samp, p.xy, lx.xy / s, ly.xy / s);
        return a * w.x + b * w.y + c * w.z;
    }
    return base;
}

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
        var up = vec3<f32>(0.0, 1.0, 0.0);
        if (abs(n.y) > 0.9) {
            up = vec3<f32>(1.0, 0.0, 0.0);
        }
        t = normalize(cross(up, n));
        b = cross(n, t);
    } else {
        let inv = inverseSqrt(len2);
        t = t * inv;
        b = b * inv;
    }
    return mat3x3<f32>(t, b, n);
}

fn mapped_normal(in: VsOut, n: vec3<f32>, uv: vec2<f32>, strength: f32) -> vec3<f32> {
    let s = textureSample(normal_tex, normal_samp, uv).xyz * 2.0 - 1.0;
    let tilt = vec2<f32>(s.x, s.y * sign(strength)) * abs(strength);
    let tn = normalize(vec3<f32>(tilt, max(s.z, 1e-3)));
    return normalize(tangent_frame(in.view_pos, n, uv) * tn);
}

fn terrain_slot_scale(slot: u32) -> f32 {
    let s = min(slot, 31u);
    let v = G.terrain_scale[s >> 2u][s & 3u];
    return select(v, 1.0, v <= 0.0);
}

fn terrain_triplanar(slot: u32, p: vec3<f32>, n: vec3<f32>, dpx: vec3<f32>, dpy: vec3<f32>) -> vec3<f32> {
    let scale = g.terrain_mask.y * terrain_slot_scale(slot);
    var w = abs(normalize(n)) + 0.0001;
    w = w / (w.x + w.y + w.z);
    let q = p * scale;
    let layer = i32(slot);
    if (((g.terrain_bits.x >> slot) & 1u) != 0u) {
        let a = textureSampleGrad(terrain_pal_nearest, terrain_pal_samp_nearest, q.zy, layer, dpx.zy * scale, dpy.zy * scale);
        let b = textureSampleGrad(terrain_pal_nearest, terrain_pal_samp_nearest, q.xz, layer, dpx.xz * scale, dpy.xz * scale);
        let c = textureSampleGrad(terrain_pal_nearest, terrain_pal_samp_nearest, q.xy, layer, dpx.xy * scale, dpy.xy * scale);
        return (a * w.x + b * w.y + c * w.z).rgb;
    }
    let a = textureSampleGrad(terrain_pal, terrain_pal_samp, q.zy, layer, dpx.zy * scale, dpy.zy * scale);
    let b = textureSampleGrad(terrain_pal, terrain_pal_samp, q.xz, layer, dpx.xz * scale, dpy.xz * scale);
    let c = textureSampleGrad(terrain_pal, terrain_pal_samp, q.xy, layer, dpx.xy * scale, dpy.xy * scale);
    return (a * w.x + b * w.y + c * w.z).rgb;
}

fn splat_slot_at(vi: i32, c: vec3<i32>) -> u32 {
    let dims = vec3<i32>(G.vol_dims[vi].xyz);
    let cc = clamp(c, vec3<i32>(0), dims - 1) + vec3<i32>(G.vol_atlas[vi].xyz);
    let slot = u32(round(textureLoad(field_color_tex, cc, 0).a * 255.0));
    return select(slot, 0u, slot == 255u);
}

fn facing_normal(n: vec3<f32>, front: bool) -> vec3<f32> {
    return select(-n, n, front);
}

fn sun_map_vis(p: vec3<f32>, n: vec3<f32>) -> f32 {
    let dims = textureDimensions(sun_map_tex);
    if (dims.x <= 1u) {
        return -1.0;
    }
    let lp = g.view * vec4<f32>(p + n * 0.02, 1.0);
    let uv = lp.xy * vec2<f32>(0.5, -0.5) + 0.5;
    return textureSampleCompareLevel(sun_map_tex, sun_map_samp, uv, lp.z);
}

fn vxsl_sun_dir(p: vec3<f32>) -> vec3<f32> {
    return normalize(g.light_dir.xyz);
}

fn vxsl_sun_color(p: vec3<f32>) -> vec3<f32> {
    return g.light_color.rgb;
}

fn vxsl_surface_gap(p: vec3<f32>) -> f32 {
    let dims = textureDimensions(prime_tex);
    if (dims.x <= 1u) {
        return 1e6;
    }
    let clip = g.view_proj * vec4<f32>(p, 1.0);
    let ndc = clip.xyz / clip.w;
    let px = vec2<i32>((ndc.xy * vec2<f32>(0.5, -0.5) + 0.5) * vec2<f32>(dims));
    let d = textureLoad(prime_tex, clamp(px, vec2<i32>(0), vec2<i32>(dims) - 1), 0).x;
    return max(d - ndc.z, 0.0) * 100.0;
}

@fragment
fn fs_depth(in: VsOut) -> @location(0) vec4<f32> {
    let t = base_texel(in);
    if (in.imeta.x > 0u) {
        if (in.color.a < 0.999 && ign(vec2<u32>(u32(in.clip.x), u32(in.clip.y))) > in.color.a) {
            discard;
        }
        return vec4<f32>(0.0);
    }
    let a = t.a * in.color.a * in.vcolor.a;
    if (a < 0.99) {
        discard;
    }
    return vec4<f32>(0.0);
}

@fragment
fn fs_mask(in: VsOut) -> @location(0) vec4<f32> {
    return vec4<f32>(1.0, 0.0, 0.0, 1.0);
}

@fragment
fn fs(in: VsOut, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
    let texel = base_texel(in);
    let uv = map_uv(in, surface_uv(in));
    let ext = ext_at(in.imeta.y);
    let n0 = facing_normal(normalize(in.normal), front);
    let n = mapped_normal(in, n0, uv, ext.normal_strength);
    let pix = vec2<u32>(u32(in.clip.x), u32(in.clip.y));
    // Every implicit-derivative sample comes before the first branch.
    let rough = textureSample(rough_tex, rough_samp, uv).g * ext.rough;
    let metal = textureSample(metal_tex, metal_samp, uv).b * ext.metal;
    let ao = mix(1.0, textureSample(ao_tex, ao_samp, uv).r, ext.occlusion);
    var albedo = texel.rgb * in.color.rgb * in.vcolor.rgb;
    let alpha = texel.a * in.color.a * in.vcolor.a;
    if (alpha < 0.01) {
        discard;
    }
    if (in.params.z > 0.5) {
        return vec4<f32>(albedo + in.emissive.rgb, alpha);
    }
    let v = normalize(-in.view_pos);
    let kl = key_light(in.view_pos, n, v, max(in.params.x, 1.0), pix);
    var occ = 1.0;
    if (G.ao_params.x > 0.5) {
        occ = sdf_ao(in.view_pos, n);
    }
    let ambient = g.ambient.rgb * in.params.w * ao;
    var c = albedo * (ambient + kl.diffuse) + albedo * point_diffuse(in.view_pos, n) + in.specular.rgb * kl.spec * in.specular.a * (1.0 - rough) * (1.0 + metal);
    let rim = pow(1.0 - max(dot(n, v), 0.0), 2.0) * in.params.y;
    c = (c + in.rim.rgb * rim) * occ + in.emissive.rgb * in.emissive.a;
    return vec4<f32>(apply_fog(c, in.view_pos, pix), alpha);
}
