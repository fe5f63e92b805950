fn vxsl_shape0_col(p: vec3<f32>) -> vec3<f32> {
    let q = shape_local(0u, p);
    let l0_r: f32 = (G.shape_uniforms[0u].x + (sin((G.params.x + q.y)) * 0.1));
    return vxsl_palette(l0_r, vec3<f32>(0.5, 0.5, 0.5), vec3<f32>(0.5, 0.5, 0.5), vec3<f32>(1.0, 1.0, 1.0), vec3<f32>(0.0, 0.33000001311302185, 0.6700000166893005));
}
fn vxsl_shape1_col(p: vec3<f32>) -> vec3<f32> {
    let q = shape_local(1u, p);
    return vec3<f32>(0.85, 0.85, 0.85);
}
fn custom_col(p: vec3<f32>) -> Matter {
    var m = Matter(1e9, vec3<f32>(0.0));
    let d0 = vxsl_shape0_d(p);
    if (d0 < m.d) { m = Matter(d0, vxsl_shape0_col(p)); }
    let d1 = vxsl_shape1_d(p);
    if (d1 < m.d) { m = Matter(d1, vxsl_shape1_col(p)); }
    return m;
}
fn nearest_shape(p: vec3<f32>) -> i32 {
    var bi = 0;
    var bd = 1e9;
    let s0 = vxsl_shape0_d(p);
    if (s0 < bd) { bd = s0; bi = 0; }
    let s1 = vxsl_shape1_d(p);
    if (s1 < bd) { bd = s1; bi = 1; }
    return bi;
}
