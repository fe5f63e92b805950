// Raymarch: the field's matter and the sky, full screen.
const PI: f32 = 3.14159265359;

@group(0) @binding(0) var<uniform> G: Globals;
@group(0) @binding(1) var dist_tex: texture_3d<f32>;
@group(0) @binding(2) var color_tex: texture_3d<f32>;
@group(0) @binding(3) var vol_samp: sampler;
@group(0) @binding(4) var terrain_tex: texture_2d_array<f32>;
@group(0) @binding(5) var terrain_samp: sampler;
@group(0) @binding(6) var sky_tex: texture_2d<f32>;
@group(0) @binding(7) var prime_tex: texture_2d<f32>;
@group(0) @binding(8) var terrain_samp_nearest: sampler;
@group(0) @binding(9) var gi_tex: texture_3d<f32>;
@group(0) @binding(10) var terrain_tex_nearest: texture_2d_array<f32>;

struct Matter {
    d: f32,
    col: vec3<f32>,
}

struct VsOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) ndc: vec2<f32>,
}

struct FsOut {
    @location(0) color: vec4<f32>,
    @builtin(frag_depth) depth: f32,
}

fn sun_map_vis(p: vec3<f32>, n: vec3<f32>) -> f32 {
    return -1.0;
}

fn point_diffuse(p: vec3<f32>, n: vec3<f32>) -> vec3<f32> {
    return vec3<f32>(0.0);
}

@vertex
fn vs(@builtin(vertex_index) vi: u32) -> VsOut {
    let pts = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
    var out: VsOut;
    out.clip = vec4<f32>(pts[vi], 0.0, 1.0);
    out.ndc = pts[vi];
    return out;
}

fn smin_matter(a: Matter, b: Matter, k: f32) -> Matter {
    let h = clamp(0.5 + 0.5 * (b.d - a.d) / k, 0.0, 1.0);
    return Matter(mix(b.d, a.d, h) - k * h * (1.0 - h), mix(b.col, a.col, h));
}

//[vxsl-color-custom-begin]
fn custom_col(p: vec3<f32>) -> Matter {
    return Matter(1e9, vec3<f32>(0.0));
}
fn nearest_shape(p: vec3<f32>) -> i32 {
    return 0;
}
//[vxsl-color-custom-end]

//[vxsl-sky-custom-begin]
fn vxsl_sky(dir: vec3<f32>, t: f32) -> vec3<f32> {
    return vec3<f32>(-1.0, -1.0, -1.0);
}
//[vxsl-sky-custom-end]

fn map(p: vec3<f32>) -> Matter {
    var base = Matter(1e9, vec3<f32>(0.0));
    let nb = min(u32(G.params.y), 16u);
    for (var i = 0u; i < nb; i++) {
        let m = Matter(blob_d(i, p), vec3<f32>(0.35, 0.16, 0.55));
        if (i == 0u) {
            base = m;
        } else {
            base = smin_matter(base, m, 0.3 * max(G.blobs[i].w, 0.05));
        }
    }
    let c = custom_col(p);
    if (c.d < base.d) {
        base = c;
    }
    return base;
}

fn calc_normal(p: vec3<f32>) -> vec3<f32> {
    let h = 0.001 * max(length(p), 1.0);
    let k0 = vec3<f32>(1.0, -1.0, -1.0);
    let k1 = vec3<f32>(-1.0, -1.0, 1.0);
    let k2 = vec3<f32>(-1.0, 1.0, -1.0);
    let k3 = vec3<f32>(1.0, 1.0, 1.0);
    return normalize(k0 * map_d(p + k0 * h) + k1 * map_d(p + k1 * h) + k2 * map_d(p + k2 * h) + k3 * map_d(p + k3 * h));
}

fn sky_color(dir: vec3<f32>) -> vec3<f32> {
    if (G.sky_meta.x > 0.5) {
        return vxsl_sky(normalize(dir), G.params.x);
    }
    let d = normalize(dir);
    let u = atan2(d.z, d.x) / (2.0 * PI) + 0.5;
    let v = acos(clamp(d.y, -1.0, 1.0)) / PI;
    return textureSampleLevel(sky_tex, terrain_samp, vec2<f32>(u, v), 0.0).rgb;
}

fn ray(ndc: vec2<f32>) -> array<vec3<f32>, 2> {
    let o4 = G.inv_view_proj * vec4<f32>(ndc, 0.0, 1.0);
    let o = o4.xyz / o4.w;
    let m4 = G.inv_view_proj * vec4<f32>(ndc, 0.5, 1.0);
    return array<vec3<f32>, 2>(o, normalize(m4.xyz / m4.w - o));
}

@fragment
fn fs(in: VsOut) -> FsOut {
    let r = ray(in.ndc);
    let pix = vec2<u32>(u32(in.clip.x), u32(in.clip.y));
    var out: FsOut;
    var t = 0.0;
    var hit = false;
    for (var step = 0; step < 256; step++) {
        let p = r[0] + r[1] * t;
        let d = map_d(p);
        if (d < 0.0006 * t + 0.002) {
            hit = true;
            break;
        }
        t += max(d, 0.003) * 0.85;
        if (t > 1000.0) {
            break;
        }
    }
    if (!hit) {
        var sky = sky_color(r[1]);
        sky = select(sky, G.bg.rgb, sky != sky);
        out.color = vec4<f32>(max(sky, vec3<f32>(0.0)), 1.0);
        out.depth = 1.0;
        return out;
    }
    let p = r[0] + r[1] * t;
    let m = map(p);
    let n = calc_normal(p);
    let v = -r[1];
    let kl = key_light(p, n, v, 16.0, pix);
    var occ = 1.0;
    if (G.ao_params.x > 0.5) {
        occ = sdf_ao(p, n);
    }
    let shape = clamp(nearest_shape(p), 0, 3);
    let tint = select(vec3<f32>(1.0), G.shape_uniforms[shape * 16].rgb, G.shape_meta.x >= 0.5);
    let colour = m.col * tint * (gi_ambient(p, n, G.bg.rgb) + kl.diffuse) * occ;
    let clip = G.view_proj * vec4<f32>(p, 1.0);
    out.color = vec4<f32>(apply_fog(clamp(colour, vec3<f32>(0.0), vec3<f32>(1.0)), p, pix), 1.0);
    out.depth = clip.z / clip.w;
    return out;
}

@fragment
fn fs_mask(in: VsOut) -> @location(0) vec4<f32> {
    let r = ray(in.ndc);
    var t = 0.0;
    for (var step = 0; step < 160; step++) {
        let d = map_d(r[0] + r[1] * t);
        if (d < 0.0015 * t + 0.0025) {
            return vec4<f32>(1.0, 0.0, 0.0, 1.0);
        }
        t += max(d, 0.003) * 0.8;
    }
    discard;
    return vec4<f32>(0.0);
}

@fragment
fn fs_env(in: VsOut) -> @location(0) vec4<f32> {
    let u = 0.5 * in.ndc.x + 0.5;
    let v = 0.5 - 0.5 * in.ndc.y;
    let phi = (u - 0.5) * 2.0 * PI;
    let theta = v * PI;
    let dir = vec3<f32>(sin(theta) * cos(phi), cos(theta), sin(theta) * sin(phi));
    var c = sky_color(dir);
    c = select(c, G.bg.rgb, c != c);
    return vec4<f32>(max(c, vec3<f32>(0.0)), 1.0);
}
