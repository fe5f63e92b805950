// Game-UI pass: one batched pipeline for rounded rectangles, images and glyphs.
struct UiGlobals {
    viewport: vec4<f32>,
    canvas_plane: vec4<f32>,
    view_proj: mat4x4<f32>,
}
@group(0) @binding(0) var<uniform> globals: UiGlobals;
@group(1) @binding(0) var tex: texture_2d<f32>;
@group(1) @binding(1) var samp: sampler;

struct InstanceIn {
    @location(0) rect: vec4<f32>,
    @location(1) color: vec4<f32>,
    @location(2) border_color: vec4<f32>,
    @location(3) params: vec4<f32>,
    @location(4) uv_rect: vec4<f32>,
    @location(5) clip: vec4<f32>,
    @location(6) radius: vec4<f32>,
    @location(7) border: vec4<f32>,
    @location(8) gradient: vec4<f32>,
    @location(9) effects: vec4<f32>,
    @location(10) inset: vec4<f32>,
}

struct VsOut {
    @builtin(position) pos: vec4<f32>,
    @location(0) color: vec4<f32>,
    @location(1) border_color: vec4<f32>,
    @location(2) params: vec4<f32>,
    @location(3) uv: vec2<f32>,
    @location(4) local: vec2<f32>,
    @location(5) half_size: vec2<f32>,
    @location(6) px: vec2<f32>,
    @location(7) clip: vec4<f32>,
    @location(8) radius: vec4<f32>,
    @location(9) border: vec4<f32>,
    @location(10) gradient: vec4<f32>,
    @location(11) effects: vec4<f32>,
    @location(12) inset: vec4<f32>,
}

fn srgb_to_linear(c: vec3<f32>) -> vec3<f32> {
    let lo = c / 12.92;
    let hi = pow((c + 0.055) / 1.055, vec3<f32>(2.4));
    return select(hi, lo, c <= vec3<f32>(0.04045));
}

fn sd_round_rect(p: vec2<f32>, half_size: vec2<f32>, r: f32) -> f32 {
    let q = abs(p) - half_size + r;
    return length(max(q, vec2<f32>(0.0))) + min(max(q.x, q.y), 0.0) - r;
}

fn corner_radius(local: vec2<f32>, half_size: vec2<f32>, radius: vec4<f32>) -> f32 {
    var r = select(radius.xw, radius.yz, local.x > 0.0);
    let v = select(r.x, r.y, local.y > 0.0);
    return min(v, min(half_size.x, half_size.y));
}

@vertex
fn vs_main(@builtin(vertex_index) vi: u32, inst: InstanceIn) -> VsOut {
    var out: VsOut;
    let corner = vec2<f32>(f32(vi & 1u), f32((vi >> 1u) & 1u));
    let half_size = inst.rect.zw * 0.5;
    let center = inst.rect.xy + half_size;
    let px = inst.rect.xy + corner * inst.rect.zw;
    let ndc = px / max(globals.viewport.xy, vec2<f32>(1.0)) * vec2<f32>(2.0, -2.0) + vec2<f32>(-1.0, 1.0);
    if (globals.viewport.z > 0.5) {
        out.pos = globals.view_proj * vec4<f32>(px * globals.canvas_plane.w, 0.0, 1.0);
    } else {
        out.pos = vec4<f32>(ndc, 0.0, 1.0);
    }
    out.color = inst.color;
    out.border_color = inst.border_color;
    out.params = inst.params;
    out.uv = mix(inst.uv_rect.xy, inst.uv_rect.zw, corner);
    out.local = px - center;
    out.half_size = half_size;
    out.px = px;
    out.clip = inst.clip;
    out.radius = inst.radius;
    out.border = inst.border;
    out.gradient = inst.gradient;
    out.effects = inst.effects;
    out.inset = inst.inset;
    return out;
}

@fragment
fn fs_main(in: VsOut) -> @location(0) vec4<f32> {
    let texel = textureSample(tex, samp, in.uv);
    let r = corner_radius(in.local, in.half_size, in.radius);
    let d = sd_round_rect(in.local, in.half_size, r);
    let mask = clamp(0.5 - d, 0.0, 1.0);
    var c = in.color * texel;
    if (in.border.x > 0.0) {
        let inner = sd_round_rect(in.local, in.half_size - in.border.x, max(r - in.border.x, 0.0));
        c = mix(c, in.border_color, clamp(inner + 0.5, 0.0, 1.0));
    }
    return vec4<f32>(srgb_to_linear(c.rgb), c.a * mask);
}
