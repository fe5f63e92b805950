// generated from shader `frost` — edit the .vxsl, not this
struct VxslUiParams {
    u0: vec4<f32>, // amount
};
@group(2) @binding(0) var<uniform> P: VxslUiParams;
@group(3) @binding(0) var vxsl_backdrop: texture_2d<f32>;
@group(3) @binding(1) var vxsl_backdrop_samp: sampler;

fn vxsl_uv(in: VsOut) -> vec2<f32> {
    return in.local / max(in.half_size, vec2<f32>(0.0001)) * 0.5 + vec2<f32>(0.5);
}
fn vxsl_screen_uv(in: VsOut) -> vec2<f32> {
    return in.px / max(globals.viewport.xy, vec2<f32>(1.0));
}
fn vxsl_ui_surface(in: VsOut) -> vec4<f32> {
    let l0_n: f32 = vxsl_gnoise2((vxsl_uv(in) * 8.0));
    let l1_back: vec4<f32> = textureSample(vxsl_backdrop, vxsl_backdrop_samp, vxsl_screen_uv(in) + (vec2<f32>(l0_n) * P.u0.x));
    let l2_ao: f32 = vxsl_ao(vec3<f32>(0.0, 0.0, 0.0), vec3<f32>(0.0, 1.0, 0.0));
    return vec4<f32>((l1_back.xyz * l2_ao), (0.8 + (sin(globals.viewport.w) * 0.1)));
}

@fragment
fn fs_vxsl_ui(in: VsOut) -> @location(0) vec4<f32> {
    var cmask = 1.0;
    if (in.clip.z > 0.0) {
        let chalf = in.clip.zw * 0.5;
        let ccenter = in.clip.xy + chalf;
        let cr = min(in.params.z, min(chalf.x, chalf.y));
        let cd = sd_round_rect(in.px - ccenter, chalf, cr);
        cmask = clamp(0.5 - cd, 0.0, 1.0);
    }
    let er = corner_radius(in.local, in.half_size, in.radius);
    let ed = sd_round_rect(in.local, in.half_size, er);
    let shapemask = clamp(0.5 - ed, 0.0, 1.0);
    let c = vxsl_ui_surface(in);
    return vec4<f32>(c.rgb, c.a * in.color.a * cmask * shapemask);
}
