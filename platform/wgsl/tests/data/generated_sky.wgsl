fn vxsl_sky(dir: vec3<f32>, t: f32) -> vec3<f32> {
    let l0_h: f32 = saturate(((dir.y * 0.5) + 0.5));
    let l1_c: vec3<f32> = mix(vec3<f32>(0.10000000149011612, 0.20000000298023224, 0.4000000059604645), vec3<f32>(G.sky_uniforms[0u].xyz), vec3<f32>(l0_h));
    return (vec4<f32>((l1_c + (vxsl_fbm3((dir * 4.0), 4.0, 2.0, 0.5) * 0.05)), 1.0)).rgb;
}
