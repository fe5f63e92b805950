// Post seam contract: what every custom screen pass is built on.
struct PostChainParams {
    a: vec4<f32>,
    b: vec4<f32>,
    c: vec4<f32>,
    d: vec4<f32>,
    e: vec4<f32>,
    f: vec4<f32>,
    g: vec4<f32>,
}
struct PostCam {
    inv_proj: mat4x4<f32>,
}
@group(0) @binding(0) var tex: texture_2d<f32>;
@group(0) @binding(1) var samp: sampler;
@group(0) @binding(2) var<uniform> p: PostChainParams;
@group(1) @binding(0) var post_depth_tex: texture_2d<f32>;
@group(1) @binding(1) var<uniform> pc: PostCam;

struct VsOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) uv: vec2<f32>,
}

@vertex
fn vs(@builtin(vertex_index) vi: u32) -> VsOut {
    var corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
    let c = corners[vi];
    var out: VsOut;
    out.clip = vec4<f32>(c, 0.0, 1.0);
    out.uv = vec2<f32>((c.x + 1.0) * 0.5, (1.0 - c.y) * 0.5);
    return out;
}

const VXSL_SKY_DEPTH: f32 = 1.0e6;

fn vxsl_post_texel() -> vec2<f32> {
    return p.a.xy;
}

fn vxsl_post_color(uv: vec2<f32>) -> vec4<f32> {
    return textureSampleLevel(tex, samp, clamp(uv, vec2<f32>(0.0), vec2<f32>(1.0)), 0.0);
}

fn vxsl_post_raw_depth(uv: vec2<f32>) -> f32 {
    let dims = textureDimensions(post_depth_tex);
    let c = clamp(uv, vec2<f32>(0.0), vec2<f32>(1.0)) * vec2<f32>(dims);
    let t = min(vec2<u32>(c), dims - vec2<u32>(1u));
    return textureLoad(post_depth_tex, t, 0).x;
}

fn vxsl_post_view(uv: vec2<f32>) -> vec3<f32> {
    let ndc = vec4<f32>(uv.x * 2.0 - 1.0, (1.0 - uv.y) * 2.0 - 1.0, vxsl_post_raw_depth(uv), 1.0);
    let v = pc.inv_proj * ndc;
    return v.xyz / v.w;
}

fn vxsl_post_depth(uv: vec2<f32>) -> f32 {
    if (vxsl_post_raw_depth(uv) >= 1.0) {
        return VXSL_SKY_DEPTH;
    }
    return max(-vxsl_post_view(uv).z, 0.0);
}

fn vxsl_post_normal(uv: vec2<f32>) -> vec3<f32> {
    if (vxsl_post_raw_depth(uv) >= 1.0) {
        return vec3<f32>(0.0, 0.0, 1.0);
    }
    let t = vxsl_post_texel();
    let c = vxsl_post_view(uv);
    let r = vxsl_post_view(uv + vec2<f32>(t.x, 0.0));
    let l = vxsl_post_view(uv - vec2<f32>(t.x, 0.0));
    let d = vxsl_post_view(uv + vec2<f32>(0.0, t.y));
    let u = vxsl_post_view(uv - vec2<f32>(0.0, t.y));
    var dx = r - c;
    if (abs(l.z - c.z) < abs(r.z - c.z)) {
        dx = c - l;
    }
    var dy = d - c;
    if (abs(u.z - c.z) < abs(d.z - c.z)) {
        dy = c - u;
    }
    var n = cross(dy, dx);
    if (dot(n, n) < 1e-20) {
        return vec3<f32>(0.0, 0.0, 1.0);
    }
    n = normalize(n);
    if (dot(n, -c) < 0.0) {
        n = -n;
    }
    return n;
}
