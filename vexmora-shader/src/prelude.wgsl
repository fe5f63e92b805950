
// ---- vexmora-shader stdlib support (generated modules only) ----------------
// Floored modulo: the result has the sign of y, unlike WGSL's %, which
// truncates toward zero.
fn vxsl_mod1(x: f32, y: f32) -> f32 { return x - y * floor(x / y); }
fn vxsl_mod2(x: vec2<f32>, y: vec2<f32>) -> vec2<f32> { return x - y * floor(x / y); }
fn vxsl_mod3(x: vec3<f32>, y: vec3<f32>) -> vec3<f32> { return x - y * floor(x / y); }
fn vxsl_mod4(x: vec4<f32>, y: vec4<f32>) -> vec4<f32> { return x - y * floor(x / y); }

fn vxsl_inv_lerp1(a: f32, b: f32, value: f32) -> f32 { return (value - a) / (b - a); }
fn vxsl_inv_lerp2(a: vec2<f32>, b: vec2<f32>, value: vec2<f32>) -> vec2<f32> { return (value - a) / (b - a); }
fn vxsl_inv_lerp3(a: vec3<f32>, b: vec3<f32>, value: vec3<f32>) -> vec3<f32> { return (value - a) / (b - a); }
fn vxsl_inv_lerp4(a: vec4<f32>, b: vec4<f32>, value: vec4<f32>) -> vec4<f32> { return (value - a) / (b - a); }

fn vxsl_remap1(value: f32, in_min: f32, in_max: f32, out_min: f32, out_max: f32) -> f32 {
    return out_min + (value - in_min) * (out_max - out_min) / (in_max - in_min);
}
fn vxsl_remap2(value: vec2<f32>, in_min: vec2<f32>, in_max: vec2<f32>, out_min: vec2<f32>, out_max: vec2<f32>) -> vec2<f32> {
    return out_min + (value - in_min) * (out_max - out_min) / (in_max - in_min);
}
fn vxsl_remap3(value: vec3<f32>, in_min: vec3<f32>, in_max: vec3<f32>, out_min: vec3<f32>, out_max: vec3<f32>) -> vec3<f32> {
    return out_min + (value - in_min) * (out_max - out_min) / (in_max - in_min);
}
fn vxsl_remap4(value: vec4<f32>, in_min: vec4<f32>, in_max: vec4<f32>, out_min: vec4<f32>, out_max: vec4<f32>) -> vec4<f32> {
    return out_min + (value - in_min) * (out_max - out_min) / (in_max - in_min);
}

fn vxsl_rotate2d(p: vec2<f32>, radians: f32) -> vec2<f32> {
    let c = cos(radians);
    let s = sin(radians);
    return vec2<f32>(p.x * c - p.y * s, p.x * s + p.y * c);
}

// Lattice hashes on the bits of rounded coordinates: exact at any distance
// from the origin. Every product is parenthesised before it meets ^.
fn vxsl_hash2(p: vec2<f32>) -> f32 {
    let xi = bitcast<u32>(i32(round(p.x * 8.0)));
    let yi = bitcast<u32>(i32(round(p.y * 8.0)));
    var h = (xi * 0x85EBCA6Bu) ^ (yi * 0xC2B2AE35u);
    h = (h ^ (h >> 16u)) * 0x045D9F3Bu;
    h = h ^ (h >> 16u);
    return f32(h >> 8u) * (1.0 / 16777216.0);
}

fn vxsl_hash3(p: vec3<f32>) -> f32 {
    let xi = bitcast<u32>(i32(round(p.x * 8.0)));
    let yi = bitcast<u32>(i32(round(p.y * 8.0)));
    let zi = bitcast<u32>(i32(round(p.z * 8.0)));
    var h = (xi * 0x85EBCA6Bu) ^ (yi * 0xC2B2AE35u) ^ (zi * 0x27D4EB2Fu);
    h = (h ^ (h >> 16u)) * 0x045D9F3Bu;
    h = h ^ (h >> 16u);
    return f32(h >> 8u) * (1.0 / 16777216.0);
}

fn vxsl_hash22(p: vec2<f32>) -> vec2<f32> {
    return vec2<f32>(vxsl_hash2(p), vxsl_hash2(p + 17.17));
}

fn vxsl_hash33(p: vec3<f32>) -> vec3<f32> {
    return vec3<f32>(vxsl_hash3(p), vxsl_hash3(p + 17.17), vxsl_hash3(p + 31.31));
}

fn vxsl_vnoise2(p: vec2<f32>) -> f32 {
    let i = floor(p);
    let f = fract(p);
    let u = f * f * (3.0 - 2.0 * f);
    let a = vxsl_hash2(i);
    let b = vxsl_hash2(i + vec2<f32>(1.0, 0.0));
    let c = vxsl_hash2(i + vec2<f32>(0.0, 1.0));
    let d = vxsl_hash2(i + vec2<f32>(1.0, 1.0));
    return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

fn vxsl_vnoise3(p: vec3<f32>) -> f32 {
    let i = floor(p);
    let f = fract(p);
    let u = f * f * (3.0 - 2.0 * f);
    let a = mix(vxsl_hash3(i), vxsl_hash3(i + vec3<f32>(1.0, 0.0, 0.0)), u.x);
    let b = mix(vxsl_hash3(i + vec3<f32>(0.0, 1.0, 0.0)), vxsl_hash3(i + vec3<f32>(1.0, 1.0, 0.0)), u.x);
    let c = mix(vxsl_hash3(i + vec3<f32>(0.0, 0.0, 1.0)), vxsl_hash3(i + vec3<f32>(1.0, 0.0, 1.0)), u.x);
    let d = mix(vxsl_hash3(i + vec3<f32>(0.0, 1.0, 1.0)), vxsl_hash3(i + vec3<f32>(1.0, 1.0, 1.0)), u.x);
    return mix(mix(a, b, u.y), mix(c, d, u.y), u.z);
}

fn vxsl_gnoise2(p: vec2<f32>) -> f32 {
    let m = mat2x2<f32>(vec2<f32>(0.8, 0.6), vec2<f32>(-0.6, 0.8));
    return vxsl_vnoise2(p) + vxsl_vnoise2(m * p * 1.7 + 11.5) - 1.0;
}

fn vxsl_gnoise3(p: vec3<f32>) -> f32 {
    return vxsl_vnoise3(p) + vxsl_vnoise3(p.yzx * 1.7 + 11.5) - 1.0;
}

fn vxsl_worley2(p: vec2<f32>) -> f32 {
    let i = floor(p);
    let f = fract(p);
    var best = 8.0;
    for (var y = -1; y <= 1; y++) {
        for (var x = -1; x <= 1; x++) {
            let g = vec2<f32>(f32(x), f32(y));
            best = min(best, length(g + vxsl_hash22(i + g) - f));
        }
    }
    return best;
}

fn vxsl_worley3(p: vec3<f32>) -> f32 {
    let i = floor(p);
    let f = fract(p);
    var best = 8.0;
    for (var z = -1; z <= 1; z++) {
        for (var y = -1; y <= 1; y++) {
            for (var x = -1; x <= 1; x++) {
                let g = vec3<f32>(f32(x), f32(y), f32(z));
                best = min(best, length(g + vxsl_hash33(i + g) - f));
            }
        }
    }
    return best;
}

fn vxsl_fbm2(p: vec2<f32>, octaves: f32, lacunarity: f32, gain: f32) -> f32 {
    var q = p;
    var amp = 0.5;
    var acc = 0.0;
    let n = clamp(i32(round(octaves)), 1, 8);
    for (var k = 0; k < n; k++) {
        acc += amp * vxsl_gnoise2(q);
        q = q * lacunarity;
        amp = amp * gain;
    }
    return acc;
}

fn vxsl_fbm3(p: vec3<f32>, octaves: f32, lacunarity: f32, gain: f32) -> f32 {
    var q = p;
    var amp = 0.5;
    var acc = 0.0;
    let n = clamp(i32(round(octaves)), 1, 8);
    for (var k = 0; k < n; k++) {
        acc += amp * vxsl_gnoise3(q);
        q = q * lacunarity;
        amp = amp * gain;
    }
    return acc;
}

fn vxsl_warp2(p: vec2<f32>, scale: f32, time: f32, strength: f32) -> vec2<f32> {
    let q = p * scale;
    let dx = vxsl_fbm2(q + vec2<f32>(0.0, 0.35 * time), 4.0, 2.0, 0.5);
    let dy = vxsl_fbm2(q + vec2<f32>(5.2, 1.3 - 0.28 * time), 4.0, 2.0, 0.5);
    return p + vec2<f32>(dx, dy) * strength / max(scale, 1e-4);
}

fn vxsl_warp3(p: vec3<f32>, scale: f32, time: f32, strength: f32) -> vec3<f32> {
    let q = p * scale;
    let dx = vxsl_fbm3(q + vec3<f32>(0.0, 0.35 * time, 0.0), 4.0, 2.0, 0.5);
    let dy = vxsl_fbm3(q + vec3<f32>(5.2, 1.3, -0.28 * time), 4.0, 2.0, 0.5);
    let dz = vxsl_fbm3(q + vec3<f32>(-3.1, 2.7, 0.22 * time), 4.0, 2.0, 0.5);
    return p + vec3<f32>(dx, dy, dz) * strength / max(scale, 1e-4);
}

fn vxsl_luma(c: vec3<f32>) -> f32 {
    return dot(c, vec3<f32>(0.2126, 0.7152, 0.0722));
}

fn vxsl_to_hsv(c: vec3<f32>) -> vec3<f32> {
    let mx = max(c.r, max(c.g, c.b));
    let mn = min(c.r, min(c.g, c.b));
    let d = mx - mn;
    var h = 0.0;
    if (d > 1e-5) {
        if (mx == c.r) {
            h = ((c.g - c.b) / d) / 6.0;
        } else if (mx == c.g) {
            h = (2.0 + (c.b - c.r) / d) / 6.0;
        } else {
            h = (4.0 + (c.r - c.g) / d) / 6.0;
        }
        h = fract(h + 1.0);
    }
    var s = 0.0;
    if (mx > 1e-5) {
        s = d / mx;
    }
    return vec3<f32>(h, s, mx);
}

fn vxsl_from_hsv(c: vec3<f32>) -> vec3<f32> {
    let k = fract(vec3<f32>(0.0, 2.0 / 3.0, 1.0 / 3.0) + c.x) * 6.0;
    let rgb = clamp(abs(k - 3.0) - 1.0, vec3<f32>(0.0), vec3<f32>(1.0));
    return c.z * mix(vec3<f32>(1.0), rgb, c.y);
}

fn vxsl_hue_shift(c: vec3<f32>, shift: f32) -> vec3<f32> {
    var hsv = vxsl_to_hsv(c);
    hsv.x = fract(hsv.x + shift);
    return vxsl_from_hsv(hsv);
}

fn vxsl_posterize(c: vec3<f32>, steps: f32) -> vec3<f32> {
    let n = max(steps, 1.0);
    return floor(c * n) / n;
}

fn vxsl_gamma(c: vec3<f32>, g: f32) -> vec3<f32> {
    return pow(max(c, vec3<f32>(0.0)), vec3<f32>(g));
}

fn vxsl_contrast(c: vec3<f32>, amount: f32) -> vec3<f32> {
    return (c - 0.5) * amount + 0.5;
}

fn vxsl_palette(t: f32, a: vec3<f32>, b: vec3<f32>, c: vec3<f32>, d: vec3<f32>) -> vec3<f32> {
    return a + b * cos(6.2831853 * (c * t + d));
}

fn vxsl_sd_sphere(p: vec3<f32>, r: f32) -> f32 {
    return length(p) - r;
}

fn vxsl_sd_box(p: vec3<f32>, size: vec3<f32>, rounding: f32) -> f32 {
    let q = abs(p) - size + rounding;
    return length(max(q, vec3<f32>(0.0))) + min(max(q.x, max(q.y, q.z)), 0.0) - rounding;
}

fn vxsl_sd_torus(p: vec3<f32>, major: f32, minor: f32) -> f32 {
    return length(vec2<f32>(length(p.xz) - major, p.y)) - minor;
}

fn vxsl_sd_plane(p: vec3<f32>, n: vec3<f32>, offset: f32) -> f32 {
    return dot(p, normalize(n)) + offset;
}

fn vxsl_op_sub(a: f32, b: f32) -> f32 {
    return max(a, -b);
}

fn vxsl_smin(a: f32, b: f32, k: f32) -> f32 {
    let kk = max(k, 1e-4);
    let h = clamp(0.5 + 0.5 * (b - a) / kk, 0.0, 1.0);
    return mix(b, a, h) - kk * h * (1.0 - h);
}

fn vxsl_op_repeat(p: vec3<f32>, cell: vec3<f32>) -> vec3<f32> {
    let reps = step(vec3<f32>(1e-3), cell);
    let c = max(cell, vec3<f32>(1e-3));
    return mix(p, p - c * round(p / c), reps);
}

fn vxsl_op_twist(p: vec3<f32>, amount: f32) -> vec3<f32> {
    let a = amount * p.y;
    let c = cos(a);
    let s = sin(a);
    return vec3<f32>(c * p.x - s * p.z, p.y, s * p.x + c * p.z);
}

fn vxsl_ao(p: vec3<f32>, n: vec3<f32>) -> f32 {
    if (G.ao_params.x > 0.5) {
        return sdf_ao(p, n);
    }
    return 1.0;
}

// The branch depends only on a uniform value, so control flow stays
// uniform and implicit-derivative sampling is legal in both arms.
fn vxsl_tiled_sample(t: texture_2d<f32>, s: sampler, uv: vec2<f32>, ta: vec4<f32>, tb: vec4<f32>) -> vec4<f32> {
    let mode = u32(tb.x + 0.5);
    if (mode == 1u) {
        let c = cos(tb.y);
        let sn = sin(tb.y);
        let m = mat2x2<f32>(vec2<f32>(c, sn), vec2<f32>(-sn, c));
        return textureSample(t, s, m * ((uv - 0.5) * ta.xy) + 0.5 + ta.zw);
    }
    return textureSample(t, s, uv);
}

fn vxsl_triplanar(t: texture_2d<f32>, s: sampler, p: vec3<f32>, n: vec3<f32>, scale: f32, blend: f32) -> vec4<f32> {
    let q = p / max(scale, 1e-4);
    var w = pow(abs(normalize(n)), vec3<f32>(max(blend, 0.5)));
    w = w / (w.x + w.y + w.z);
    let a = textureSample(t, s, q.zy);
    let b = textureSample(t, s, q.xz);
    let c = textureSample(t, s, q.xy);
    return a * w.x + b * w.y + c * w.z;
}
