// generated from shader `outline` — edit the .vxsl, not this
struct VxslPostParams {
    _pad: vec4<f32>,
};
@group(2) @binding(0) var<uniform> P: VxslPostParams;

fn vxsl_post_surface(in: VsOut) -> vec4<f32> {
    let l0_d: f32 = vxsl_post_depth(in.uv);
    let l1_e: f32 = abs((vxsl_post_depth((in.uv + vxsl_post_texel())) - l0_d));
    let l2_n: vec3<f32> = vxsl_post_normal(in.uv);
    return vec4<f32>(mix(vxsl_post_color(in.uv).xyz, vec3<f32>(0.0, 0.0, 0.0), vec3<f32>(step(0.5, l1_e))) * (0.5 + (0.5 * l2_n.z)) + vec3<f32>(sin(p.e.w) * 0.0), 1.0);
}

@fragment
fn fs_vxsl_post(in: VsOut) -> @location(0) vec4<f32> {
    let c = vxsl_post_surface(in);
    return vec4<f32>(c.rgb, 1.0);
}
