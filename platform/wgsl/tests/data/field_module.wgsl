// ---- shared distance field ----
struct Globals {
    inv_view_proj: mat4x4<f32>,
    view_proj: mat4x4<f32>,
    params: vec4<f32>,
    ao_params: vec4<f32>,
    sun_dir: vec4<f32>,
    sun_color: vec4<f32>,
    fog_color: vec4<f32>,
    fog_params: vec4<f32>,
    bg: vec4<f32>,
    vol_center: array<vec4<f32>, 32>,
    vol_half: array<vec4<f32>, 32>,
    vol_dims: array<vec4<f32>, 32>,
    vol_atlas: array<vec4<f32>, 32>,
    blobs: array<vec4<f32>, 16>,
    shape_meta: vec4<f32>,
    shape_pos: array<vec4<f32>, 4>,
    shape_rot: array<vec4<f32>, 4>,
    shape_aux: array<vec4<f32>, 4>,
    shape_uniforms: array<vec4<f32>, 64>,
    sky_meta: vec4<f32>,
    sky_uniforms: array<vec4<f32>, 16>,
    terrain_scale: array<vec4<f32>, 8>,
}

struct KeyLight {
    diffuse: vec3<f32>,
    spec: vec3<f32>,
}

struct AreaTerms {
    dist: f32,
    ndl: f32,
    atten: f32,
}

fn bayer4(p: vec2<u32>) -> f32 {
    let m = array<f32, 16>(0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);
    return (m[(p.y & 3u) * 4u + (p.x & 3u)] + 0.5) / 16.0;
}

fn ign(p: vec2<u32>) -> f32 {
    let f = vec2<f32>(p);
    return fract(52.9829189 * fract(dot(f, vec2<f32>(0.06711056, 0.00583715))));
}

fn quat_rotate(q: vec4<f32>, v: vec3<f32>) -> vec3<f32> {
    let t = 2.0 * cross(q.xyz, v);
    return v + q.w * t + cross(q.xyz, t);
}

fn area_terms(shape: vec4<f32>, rot: vec4<f32>, cone: vec4<f32>, to_light: vec3<f32>, n: vec3<f32>, geo_n: vec3<f32>) -> AreaTerms {
    var t: AreaTerms;
    let local = quat_rotate(rot, to_light);
    let closest = clamp(local, -shape.xyz, shape.xyz);
    t.dist = length(local - closest);
    let l = normalize(to_light);
    t.ndl = max(dot(n, l), 0.0) * step(0.0, dot(geo_n, l));
    let cos_angle = dot(-l, normalize(cone.xyz + vec3<f32>(0.0, 0.0, 1e-6)));
    t.atten = select(1.0, smoothstep(cone.w, cone.w + 0.05, cos_angle), cone.w > -1.0);
    return t;
}

fn shape_local(i: u32, p: vec3<f32>) -> vec3<f32> {
    let k = min(i, 3u);
    let rel = p - G.shape_pos[k].xyz;
    return quat_rotate(G.shape_rot[k], rel) / max(G.shape_pos[k].w, 1e-6);
}

fn box_d(p: vec3<f32>, c: vec3<f32>, h: vec3<f32>) -> f32 {
    let q = abs(p - c) - h;
    return length(max(q, vec3<f32>(0.0))) + min(max(q.x, max(q.y, q.z)), 0.0);
}

fn atlas_uvw(i: u32, p: vec3<f32>) -> vec3<f32> {
    let dims = G.vol_dims[i].xyz;
    let frac = clamp((p - G.vol_center[i].xyz) / (2.0 * G.vol_half[i].xyz) + 0.5, vec3<f32>(0.0), vec3<f32>(1.0));
    let c = frac * (dims - 1.0) + 0.5 + G.vol_atlas[i].xyz;
    return c / vec3<f32>(textureDimensions(dist_tex));
}

fn volume_d(i: u32, p: vec3<f32>) -> f32 {
    let b = box_d(p, G.vol_center[i].xyz, G.vol_half[i].xyz);
    if (b > 0.0) {
        return b + max(textureSampleLevel(dist_tex, vol_samp, atlas_uvw(i, p), 0.0).x, 0.0);
    }
    return textureSampleLevel(dist_tex, vol_samp, atlas_uvw(i, p), 0.0).x;
}

fn blob_d(i: u32, p: vec3<f32>) -> f32 {
    let b = G.blobs[i];
    return length(p - b.xyz) - max(b.w, 0.02);
}

//[vxsl-field-custom-begin]
fn custom_d(p: vec3<f32>) -> f32 {
    return 1e9;
}
//[vxsl-field-custom-end]

fn map_d(p: vec3<f32>) -> f32 {
    var d = 1e9;
    let nb = min(u32(G.params.y), 16u);
    for (var i = 0u; i < nb; i++) {
        d = min(d, blob_d(i, p));
    }
    let nv = min(u32(G.params.w), 32u);
    for (var i = 0u; i < nv; i++) {
        d = min(d, volume_d(i, p));
    }
    if (G.shape_meta.x >= 0.5) {
        d = min(d, custom_d(p));
    }
    return d;
}

fn sdf_ao(p: vec3<f32>, n: vec3<f32>) -> f32 {
    var occ = 0.0;
    var w = 1.0;
    for (var k = 1; k <= 5; k++) {
        let h = 0.05 + 0.12 * f32(k);
        occ += (h - map_d(p + n * h)) * w;
        w *= 0.7;
    }
    return clamp(1.0 - 1.5 * occ, 0.0, 1.0);
}

fn sun_shadow(p: vec3<f32>, n: vec3<f32>, pix: vec2<u32>) -> vec3<f32> {
    let m = sun_map_vis(p, n);
    if (m >= 0.0) {
        return vec3<f32>(m);
    }
    var t = 0.05 + 0.02 * ign(pix);
    var res = 1.0;
    let l = normalize(G.sun_dir.xyz);
    loop {
        if (t > 50.0) {
            break;
        }
        let h = map_d(p + n * 0.01 + l * t);
        res = min(res, 8.0 * h / t);
        if (res < 0.001) {
            break;
        }
        t += clamp(h, 0.02, 1.0);
        continuing {
            res = max(res, 0.0);
        }
    }
    return vec3<f32>(clamp(res, 0.0, 1.0));
}

fn key_light(p: vec3<f32>, n: vec3<f32>, v: vec3<f32>, shininess: f32, pix: vec2<u32>) -> KeyLight {
    var k: KeyLight;
    let l = normalize(G.sun_dir.xyz);
    let sh = sun_shadow(p, n, pix);
    k.diffuse = G.sun_color.rgb * max(dot(n, l), 0.0) * sh;
    let h = normalize(l + v);
    k.spec = G.sun_color.rgb * pow(max(dot(n, h), 0.0), shininess) * sh;
    return k;
}

fn gi_ambient(p: vec3<f32>, n: vec3<f32>, base: vec3<f32>) -> vec3<f32> {
    let dims = textureDimensions(gi_tex);
    if (dims.x <= 1u) {
        return base;
    }
    let c = vec3<i32>(clamp(p, vec3<f32>(0.0), vec3<f32>(dims - 1u)));
    return base + textureLoad(gi_tex, c, 0).rgb * (0.5 * n.y + 0.5);
}

fn apply_fog(c: vec3<f32>, p: vec3<f32>, pix: vec2<u32>) -> vec3<f32> {
    let d = length(p);
    let f = 1.0 - exp(-max(d - G.fog_params.x, 0.0) * G.fog_params.y);
    return mix(c, G.fog_color.rgb, clamp(f, 0.0, 1.0) * G.fog_color.a + bayer4(pix) * 0.0);
}
