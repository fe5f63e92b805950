// generated from shader `lava` — edit the .vxsl, not this
struct VxslParams {
    u0: vec4<f32>, // speed
    u1: vec4<f32>, // tint
    t0a: vec4<f32>, // albedo tiling: count.xy, offset.xy
    t0b: vec4<f32>, // albedo tiling: mode, rot, scale, blend
    t1a: vec4<f32>, // detail tiling: count.xy, offset.xy
    t1b: vec4<f32>, // detail tiling: mode, rot, scale, blend
};
@group(3) @binding(0) var<uniform> P: VxslParams;
@group(3) @binding(1) var vxsl_tex0: texture_2d<f32>; // albedo
@group(3) @binding(2) var vxsl_samp0: sampler;
@group(3) @binding(3) var vxsl_tex1: texture_2d<f32>; // detail
@group(3) @binding(4) var vxsl_samp1: sampler;

fn vxsl_lit(in: VsOut, front: bool, albedo: vec3<f32>) -> vec3<f32> {
    return vxsl_lit_n(in, front, albedo, in.normal);
}
fn vxsl_lit_n(in: VsOut, front: bool, albedo: vec3<f32>, normal: vec3<f32>) -> vec3<f32> {
    let n = facing_normal(normalize(normal), front);
    let v = normalize(-in.view_pos);
    let pix = vec2<u32>(u32(in.clip.x), u32(in.clip.y));
    var occ = 1.0;
    if (G.ao_params.x > 0.5) {
        occ = sdf_ao(in.view_pos, n);
    }
    let ambient = g.ambient.rgb * in.params.w;
    let shininess = max(in.params.x, 1.0);
    let kl = key_light(in.view_pos, n, v, shininess, pix);
    var lit = albedo * (ambient + kl.diffuse) + albedo * point_diffuse(in.view_pos, n);
    lit = lit + in.specular.rgb * kl.spec * in.specular.a;
    let rim = 1.0 - max(dot(n, v), 0.0);
    lit = lit + in.rim.rgb * rim * rim * in.params.y;
    return lit * occ;
}

fn vxsl_surface(in: VsOut, front: bool) -> vec4<f32> {
    let l0_wave: f32 = (sin(((in.lpos.x * 4.0) + (G.params.x * P.u0.x))) * 0.5);
    let l1_flow: vec2<f32> = vxsl_warp2(in.uv, 1.0, G.params.x, 1.0);
    let l2_base: vec4<f32> = vxsl_tiled_sample(vxsl_tex0, vxsl_samp0, l1_flow, P.t0a, P.t0b);
    let l3_detail: vec4<f32> = vxsl_triplanar(vxsl_tex1, vxsl_samp1, in.lpos, in.normal, P.t1b.z, P.t1b.w);
    let l4_glow: vec3<f32> = vxsl_palette(l0_wave, vec3<f32>(0.550000011920929, 0.25, 0.10000000149011612), vec3<f32>(0.44999998807907104, 0.30000001192092896, 0.15000000596046448), vec3<f32>(1.0, 1.0, 1.0), vec3<f32>(0.0, 0.10000000149011612, 0.20000000298023224));
    let l5_gap: f32 = clamp(vxsl_surface_gap(in.view_pos), 0.0, 1.0);
    let l6_col: vec3<f32> = mix(vxsl_lit(in, front, (l2_base.xyz * l3_detail.xyz)), (l4_glow * P.u1.xyz), vec3<f32>(l5_gap));
    return vec4<f32>(apply_fog(l6_col, in.view_pos, vec2<u32>(u32(in.clip.x), u32(in.clip.y))), 1.0);
}

@fragment
fn fs_vxsl(in: VsOut, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {
    let c = vxsl_surface(in, front);
    let pix = vec2<u32>(u32(in.clip.x), u32(in.clip.y));
    return vec4<f32>(apply_fog(c.rgb, in.view_pos, pix), c.a * in.color.a);
}
