
struct PostFieldShim {
    params: vec4<f32>,
    ao_params: vec4<f32>,
}
var<private> G: PostFieldShim;
fn sdf_ao(p: vec3<f32>, n: vec3<f32>) -> f32 { return 1.0; }
