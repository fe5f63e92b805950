fn vxsl_shape0_d(p: vec3<f32>) -> f32 {
    let bound = length(p - G.shape_pos[0].xyz) - G.shape_aux[0].x;
    if (bound > 0.5) { return bound; }
    let q = shape_local(0u, p);
    let l0_r: f32 = (G.shape_uniforms[0u].x + (sin((G.params.x + q.y)) * 0.1));
    return (vxsl_smin(vxsl_sd_sphere(q, l0_r), vxsl_sd_box(vxsl_op_twist(q, 0.5), vec3<f32>(0.5, 0.5, 0.5), 0.1), 0.3)) * max(G.shape_pos[0].w, 1e-6);
}
fn vxsl_shape1_d(p: vec3<f32>) -> f32 {
    let bound = length(p - G.shape_pos[1].xyz) - G.shape_aux[1].x;
    if (bound > 0.5) { return bound; }
    let q = shape_local(1u, p);
    return (vxsl_sd_torus(vxsl_op_repeat(q, vec3<f32>(2.0, 0.0, 2.0)), 1.0, 0.25)) * max(G.shape_pos[1].w, 1e-6);
}
fn custom_d(p: vec3<f32>) -> f32 {
    var d = 1e9;
    d = min(d, vxsl_shape0_d(p));
    d = min(d, vxsl_shape1_d(p));
    return d;
}
