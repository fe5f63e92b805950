/*
 * Supplies the surrounding WGSL that generated shader code needs before it can be validated. The
 * fragment, UI and post stages produce module text that is checked behind a fixed host string,
 * with trivial bodies for functions such as fog and shadows. Sky and field shapes produce bare
 * functions, so raymarch_module builds a whole module around them, with an entry point that calls
 * them. Names, types and bindings here have to agree with what the generator writes, or validation
 * fails on the host's side of the text.
 */
#pragma once
// Stand-ins for the renderer's host WGSL: each declares exactly the names the
// generated code of its stage reads, so generated modules and spliced
// functions can be validated the way the renderer will assemble them.
#include <string>
#include <string_view>

namespace vxsl_hosts {

// The forward raster's side of a fragment module.
inline constexpr std::string_view kFragmentHost = R"(struct VsOut {
    @builtin(position) clip: vec4<f32>,
    @location(0) uv: vec2<f32>,
    @location(1) normal: vec3<f32>,
    @location(2) color: vec4<f32>,
    @location(3) view_pos: vec3<f32>,
    @location(4) lpos: vec3<f32>,
    @location(5) params: vec4<f32>,
    @location(6) specular: vec4<f32>,
    @location(7) rim: vec4<f32>,
    @location(8) tile: vec4<f32>,
    @location(9) lnorm: vec3<f32>,
}
struct RasterGlobals { ambient: vec4<f32>, }
struct FieldGlobals { params: vec4<f32>, ao_params: vec4<f32>, }
struct KeyLight { diffuse: vec3<f32>, spec: vec3<f32>, }
@group(0) @binding(0) var<uniform> g: RasterGlobals;
@group(1) @binding(0) var tex: texture_2d<f32>;
@group(1) @binding(1) var samp: sampler;
@group(2) @binding(0) var<uniform> G: FieldGlobals;
fn facing_normal(n: vec3<f32>, front: bool) -> vec3<f32> { return select(-n, n, front); }
fn key_light(p: vec3<f32>, n: vec3<f32>, v: vec3<f32>, shininess: f32, pix: vec2<u32>) -> KeyLight {
    return KeyLight(vec3<f32>(max(dot(n, v), 0.0)), vec3<f32>(0.0));
}
fn point_diffuse(p: vec3<f32>, n: vec3<f32>) -> vec3<f32> { return vec3<f32>(0.0); }
fn sdf_ao(p: vec3<f32>, n: vec3<f32>) -> f32 { return 1.0; }
fn apply_fog(c: vec3<f32>, p: vec3<f32>, pix: vec2<u32>) -> vec3<f32> { return c; }
fn sun_shadow(p: vec3<f32>, n: vec3<f32>, pix: vec2<u32>) -> vec3<f32> { return vec3<f32>(1.0); }
fn base_texel(uv0: vec2<f32>, rim: vec4<f32>, tile: vec4<f32>, lpos: vec3<f32>, lnorm: vec3<f32>) -> vec4<f32> {
    return textureSample(tex, samp, uv0);
}
fn map_d(p: vec3<f32>) -> f32 { return length(p) - 1.0; }
fn vxsl_sun_dir(p: vec3<f32>) -> vec3<f32> { return vec3<f32>(0.0, 1.0, 0.0); }
fn vxsl_sun_color(p: vec3<f32>) -> vec3<f32> { return vec3<f32>(1.0); }
fn vxsl_surface_gap(p: vec3<f32>) -> f32 { return 1e6; }
)";

// The game-UI pass's side, with its shim of the field globals.
inline constexpr std::string_view kUiHost = R"(struct VsOut {
    @builtin(position) pos: vec4<f32>,
    @location(0) local: vec2<f32>,
    @location(1) half_size: vec2<f32>,
    @location(2) px: vec2<f32>,
    @location(3) clip: vec4<f32>,
    @location(4) params: vec4<f32>,
    @location(5) radius: vec4<f32>,
    @location(6) color: vec4<f32>,
}
struct UiGlobals { viewport: vec4<f32>, }
@group(0) @binding(0) var<uniform> globals: UiGlobals;
@group(1) @binding(0) var tex: texture_2d<f32>;
@group(1) @binding(1) var samp: sampler;
fn corner_radius(local: vec2<f32>, half_size: vec2<f32>, radius: vec4<f32>) -> f32 { return radius.x; }
fn sd_round_rect(p: vec2<f32>, half_size: vec2<f32>, r: f32) -> f32 {
    let q = abs(p) - half_size + r;
    return length(max(q, vec2<f32>(0.0))) + min(max(q.x, q.y), 0.0) - r;
}
struct UiFieldShim { params: vec4<f32>, ao_params: vec4<f32>, }
var<private> G: UiFieldShim;
fn sdf_ao(p: vec3<f32>, n: vec3<f32>) -> f32 { return 1.0; }
)";

// The post chain's side, with its shim of the field globals.
inline constexpr std::string_view kPostHost = R"(struct VsOut {
    @builtin(position) pos: vec4<f32>,
    @location(0) uv: vec2<f32>,
}
struct PostUniform { e: vec4<f32>, }
@group(0) @binding(0) var<uniform> p: PostUniform;
@group(0) @binding(1) var frame_tex: texture_2d<f32>;
@group(0) @binding(2) var frame_samp: sampler;
fn vxsl_post_color(uv: vec2<f32>) -> vec4<f32> { return textureSampleLevel(frame_tex, frame_samp, uv, 0.0); }
fn vxsl_post_depth(uv: vec2<f32>) -> f32 { return 1.0; }
fn vxsl_post_normal(uv: vec2<f32>) -> vec3<f32> { return vec3<f32>(0.0, 0.0, 1.0); }
fn vxsl_post_texel() -> vec2<f32> { return vec2<f32>(1.0 / 640.0, 1.0 / 360.0); }
struct PostFieldShim { params: vec4<f32>, ao_params: vec4<f32>, }
var<private> G: PostFieldShim;
fn sdf_ao(p: vec3<f32>, n: vec3<f32>) -> f32 { return 1.0; }
)";

// The raymarch shader with a sky function and one field shape spliced in
// between its markers; the shape's functions are vxsl_shape{index}_d/_col.
inline std::string raymarch_module(std::string_view prelude, std::string_view sky, std::string_view shape_d,
                                   std::string_view shape_col, unsigned shape_index) {
  // The array sizes set the bounds for what is spliced in: 8 shapes, 16 sky uniforms, and 128
  // shape uniforms, which is 16 for each shape. Shape 3 therefore starts at entry 3 * 16 = 48, the
  // index its generated code reads. shape_local only subtracts the shape's position, enough to
  // give the call its types.
  std::string s = R"(struct FieldGlobals {
    params: vec4<f32>,
    ao_params: vec4<f32>,
    sky_uniforms: array<vec4<f32>, 16>,
    shape_pos: array<vec4<f32>, 8>,
    shape_aux: array<vec4<f32>, 8>,
    shape_uniforms: array<vec4<f32>, 128>,
}
@group(0) @binding(0) var<uniform> G: FieldGlobals;
fn sdf_ao(p: vec3<f32>, n: vec3<f32>) -> f32 { return 1.0; }
fn shape_local(i: u32, p: vec3<f32>) -> vec3<f32> { return p - G.shape_pos[i].xyz; }
)";
  // The prelude goes in once, ahead of both the sky and the shape, which share its functions.
  s += prelude;
  // The markers are WGSL line comments, so the validator ignores them. A piece is expected to end
  // with its own line feed, as kSkyStub does, which keeps the closing marker on a line of its own.
  s += "//[vxsl-sky-custom-begin]\n";
  s += sky;
  s += "//[vxsl-sky-custom-end]\n//[vxsl-field-custom-begin]\n";
  // Distance and colour arrive as separate texts because they sit between different pairs of
  // markers.
  s += shape_d;
  s += "//[vxsl-field-custom-end]\n//[vxsl-color-custom-begin]\n";
  s += shape_col;
  s += "//[vxsl-color-custom-end]\n";
  // This has to be the index the shape was wrapped with: for 3 the entry point calls vxsl_shape3_d
  // and vxsl_shape3_col, and any other number leaves those calls without a function.
  const std::string i = std::to_string(shape_index);
  // The entry point uses the spliced functions so that their signatures are checked along with
  // their bodies: the distance must be a float, the colour and the sky a vec3, and the sky must
  // take a direction and a time.
  s += "@fragment fn fs_raymarch(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {\n"
       "    let d = vxsl_shape" + i + "_d(pos.xyz);\n"
       "    return vec4<f32>(vxsl_sky(normalize(pos.xyz), G.params.x) + vxsl_shape" + i + "_col(pos.xyz) * d, 1.0);\n}\n";
  // The text is complete and goes to vxsl_validate_wgsl directly, without a host in front.
  return s;
}

// Default pieces for a raymarch module that checks only one side.
inline constexpr std::string_view kSkyStub = "fn vxsl_sky(dir: vec3<f32>, t: f32) -> vec3<f32> { return dir; }\n";

}  // namespace vxsl_hosts
