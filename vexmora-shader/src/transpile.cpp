// The stage wrappers (a checked shader as a fragment module or as spliced
// functions), the uniform-block packing that matches them, and the compile
// entries that run parse, check and wrap.
#include "vexmora_shader/transpile.hpp"

#include <cstring>
#include <set>

#include "emit_into.hpp"
#include "fmt.hpp"
#include "vexmora_core/panic.hpp"
#include "vx_wgsl/ast.hpp"
#include "vx_wgsl/wgsl.hpp"

namespace vexmora_shader {
namespace {

// Spells a value type the way generated WGSL writes it. The views point at string literals, so
// they stay valid for the whole run. The switch names the types without a default; a value outside
// the four falls through to `f32`.
std::string_view wgsl_type(ValueType t) {
  switch (t) {
    case ValueType::Float: return "f32";
    case ValueType::Vec2: return "vec2<f32>";
    case ValueType::Vec3: return "vec3<f32>";
    case ValueType::Vec4: return "vec4<f32>";
  }
  return "f32";
}

// Stage, slot and uniform limits, checked before anything is emitted.
std::optional<ShaderError> start_checks(const ShaderAst& s, ShaderStage own) {
  auto err = [](std::string m) { return ShaderError{std::move(m), {}}; };
  if (s.stage != own) {
    switch (own) {
      case ShaderStage::Fragment: return err("not a fragment shader");
      case ShaderStage::Ui: return err("not a ui shader");
      case ShaderStage::Post: return err("not a post shader");
      case ShaderStage::Sky: return err("not a sky shader");
      case ShaderStage::Sdf: return err("not an sdf shader");
    }
  }
  if (!s.texture_slots.empty()) {
    switch (own) {
      case ShaderStage::Fragment:
        // The limit is inclusive: exactly `kMaxTextureSlots` slots pass and one more is refused.
        // The other stages refuse even a single slot.
        if (s.texture_slots.size() > kMaxTextureSlots)
          return err(detail::fmt("a shader can declare at most {} texture slots", kMaxTextureSlots));
        break;
      case ShaderStage::Ui: return err("ui shaders can't declare texture slots yet (procedural only)");
      case ShaderStage::Post:
        return err("post shaders can't declare texture slots yet — the frame, its depth and its normals are already bound");
      case ShaderStage::Sky: return err("sky shaders can't declare texture slots yet (procedural only)");
      case ShaderStage::Sdf: return err("sdf shaders can't declare texture slots (distance is pure math)");
    }
  }
  if (s.uniforms.size() > kMaxShaderUniforms)
    return err(detail::fmt("a shader can expose at most {} uniforms", kMaxShaderUniforms));
  return std::nullopt;
}

// The emitter keeps plain pointers to both arguments and owns neither, so the shader and its
// checked form must outlive it.
ShaderEmitter emitter_for(const ShaderAst& s, const CheckedShader& c, EmitTarget t, uint32_t shape = 0) {
  ShaderEmitter e;
  e.target = t;
  e.shape_index = shape;
  e.shader = &s;
  e.checked = &c;
  return e;
}

// Each let's line is written in place: the expression first, then its head
// put before it once its type is known.
std::optional<ShaderError> push_lets(ShaderEmitter& e) {
  // Declared outside the loop so that its storage is reused from one let to the next.
  std::string head;
  for (size_t i = 0; i < e.shader->lets.size(); ++i) {
    const LetBinding& l = e.shader->lets[i];
    const size_t start = e.text.size();
    if (auto err = detail::emit_expr_into(e, l.value, e.text)) {
      e.text.resize(start);
      return err;
    }
    head = "    let l";
    // The index keeps two lets apart whatever their names are. For example, the third let, named
    // `glow` and of type Vec3, becomes `    let l2_glow: vec3<f32> = …;`.
    head += std::to_string(i);
    head += '_';
    head += l.name;
    head += ": ";
    head += wgsl_type(vxsl_node_type(*e.checked, l.value));
    head += " = ";
    // `start` still marks where the expression begins, as nothing before it has changed. The
    // insert shifts the expression right, which saves building it in a string of its own.
    e.text.insert(start, head);
    e.text += ";\n";
    // Recorded before the counter moves on, so the entry names the line just written. This counts
    // one line per let and so relies on the emitted expression holding no line break.
    e.line_map.push_back({e.line_counter, e.shader->exprs[l.value].span});
    ++e.line_counter;
  }
  return std::nullopt;
}

// Looks up an output that checking must already have guaranteed. Its absence is a broken
// precondition and not a mistake by the shader's writer, hence a panic in place of a
// `ShaderError`.
ExprId output_of(const ShaderAst& s, const char* name) {
  auto it = s.outputs.find(name);
  if (it == s.outputs.end()) vexmora_core::panic("checked shader has its required output");
  return it->second;
}

// The `color` output's return line: a vec3 gets alpha 1.0.
std::optional<ShaderError> push_color_return(ShaderEmitter& e) {
  const ExprId id = output_of(*e.shader, "color");
  auto v = vxsl_emit_expr(e, id);
  if (!v) return v.error();
  const bool vec4 = vxsl_node_type(*e.checked, id) == ValueType::Vec4;
  vxsl_push_line(e, vec4 ? detail::fmt("    return {};", *v) : detail::fmt("    return vec4<f32>({}, 1.0);", *v),
                 e.shader->exprs[id].span);
  return std::nullopt;
}

void push_header(ShaderEmitter& e) {
  vxsl_push_line(e, detail::fmt("// generated from shader `{}` — edit the .vxsl, not this", e.shader->name));
}

// Every uniform takes a full vec4 row whatever its declared type. Field `u{i}` therefore starts at
// byte 16 * i, which is where `pack_uniform_rows` writes it. The uniform's own name appears only
// in the trailing comment, so it can't clash with a WGSL word.
void push_uniform_fields(ShaderEmitter& e) {
  for (size_t i = 0; i < e.shader->uniforms.size(); ++i)
    vxsl_push_line(e, detail::fmt("    u{}: vec4<f32>, // {}", i, e.shader->uniforms[i].name));
}

// A block of fixed lines appended whole; the counter advances by its lines.
void push_block(ShaderEmitter& e, std::string_view block) {
  e.text += block;
  for (char c : block)
    if (c == '\n') ++e.line_counter;
}

// Lighting functions placed in every fragment module. They use `VsOut`, `G`, `g`, `facing_normal`,
// `sdf_ao`, `key_light` and `point_diffuse` without declaring them, so the module has to be joined
// with WGSL that does. `vxsl_lit` is `vxsl_lit_n` with the interpolated normal. Occlusion stays
// 1.0 unless `G.ao_params.x` exceeds 0.5, and it scales the whole sum, specular and rim included.
constexpr std::string_view kLightingHelpers =
    "fn vxsl_lit(in: VsOut, front: bool, albedo: vec3<f32>) -> vec3<f32> {\n"
    "    return vxsl_lit_n(in, front, albedo, in.normal);\n"
    "}\n"
    "fn vxsl_lit_n(in: VsOut, front: bool, albedo: vec3<f32>, normal: vec3<f32>) -> vec3<f32> {\n"
    "    let n = facing_normal(normalize(normal), front);\n"
    "    let v = normalize(-in.view_pos);\n"
    "    let pix = vec2<u32>(u32(in.clip.x), u32(in.clip.y));\n"
    "    var occ = 1.0;\n"
    "    if (G.ao_params.x > 0.5) {\n"
    "        occ = sdf_ao(in.view_pos, n);\n"
    "    }\n"
    "    let ambient = g.ambient.rgb * in.params.w;\n"
    "    let shininess = max(in.params.x, 1.0);\n"
    "    let kl = key_light(in.view_pos, n, v, shininess, pix);\n"
    "    let rim = 1.0 - max(dot(n, v), 0.0);\n"
    "    let lit = albedo * (ambient + kl.diffuse) + albedo * point_diffuse(in.view_pos, n)\n"
    "        + in.specular.rgb * kl.spec * in.specular.a\n"
    "        + in.rim.rgb * (rim * rim) * in.params.y;\n"
    "    return lit * occ;\n"
    "}\n"
    "\n";

// `offset` is in bytes and `n` in floats. There is no bounds check: `out` must already reach
// offset + 4 * n bytes.
void put_floats(std::vector<uint8_t>& out, size_t offset, const float* v, size_t n) {
  std::memcpy(out.data() + offset, v, n * sizeof(float));  // little-endian hosts only
}

// Writes one 16-byte row per uniform in declaration order, so the third uniform fills bytes 32 to
// 47. The declared default stands when there is no lookup or when the lookup has no value for the
// name.
void pack_uniform_rows(std::vector<uint8_t>& out, const std::vector<UniformDecl>& uniforms, const UniformLookup& lookup) {
  for (size_t i = 0; i < uniforms.size(); ++i) {
    std::array<float, 4> v = uniforms[i].default_value;
    if (lookup)
      if (auto o = lookup(uniforms[i].name)) v = *o;
    put_floats(out, 16 * i, v.data(), 4);
  }
}

}  // namespace

// Builds a complete fragment module: parameter block, texture bindings, lighting helpers, the
// shader's own body as `vxsl_surface`, then the entry point that calls it. Members and bindings
// are written in a fixed order that the packing code and the pipeline's bind groups have to match.
std::expected<GeneratedFragment, ShaderError> vxsl_wrap_fragment(const ShaderAst& s, const CheckedShader& c) {
  if (auto err = start_checks(s, ShaderStage::Fragment)) return std::unexpected(*err);
  ShaderEmitter e = emitter_for(s, c, EmitTarget::Fragment);
  push_header(e);
  vxsl_push_line(e, "struct VxslParams {");
  // WGSL doesn't allow a struct without members, so a shader with neither uniforms nor slots gets
  // one padding row. `fragment_params_size` likewise never goes below 16 bytes.
  if (s.uniforms.empty() && s.texture_slots.empty()) vxsl_push_line(e, "    _pad: vec4<f32>,");
  push_uniform_fields(e);
  // Two rows per slot, after all the uniforms. `fill_fragment_params` writes the eight tiling
  // floats in this same order, so a change to the rows here needs the same change there.
  for (size_t k = 0; k < s.texture_slots.size(); ++k) {
    vxsl_push_line(e, detail::fmt("    t{}a: vec4<f32>, // {} tiling: count.xy, offset.xy", k, s.texture_slots[k]));
    vxsl_push_line(e, detail::fmt("    t{}b: vec4<f32>, // {} tiling: mode, rot, scale, blend", k, s.texture_slots[k]));
  }
  vxsl_push_line(e, "};");
  vxsl_push_line(e, "@group(3) @binding(0) var<uniform> P: VxslParams;");
  // Binding 0 is the parameter block, so slot k takes 2k + 1 for its texture and 2k + 2 for its
  // sampler: slot 0 has 1 and 2, slot 1 has 3 and 4.
  for (size_t k = 0; k < s.texture_slots.size(); ++k) {
    vxsl_push_line(e, detail::fmt("@group(3) @binding({}) var vxsl_tex{}: texture_2d<f32>; // {}", 2 * k + 1, k,
                                  s.texture_slots[k]));
    vxsl_push_line(e, detail::fmt("@group(3) @binding({}) var vxsl_samp{}: sampler;", 2 * k + 2, k));
  }
  vxsl_push_line(e, "");
  push_block(e, kLightingHelpers);
  vxsl_push_line(e, "fn vxsl_surface(in: VsOut, front: bool) -> vec4<f32> {");
  if (auto err = push_lets(e)) return std::unexpected(*err);
  if (auto err = push_color_return(e)) return std::unexpected(*err);
  vxsl_push_line(e, "}");
  vxsl_push_line(e, "");
  vxsl_push_line(e, "@fragment");
  vxsl_push_line(e, "fn fs_vxsl(in: VsOut, @builtin(front_facing) front: bool) -> @location(0) vec4<f32> {");
  vxsl_push_line(e, "    let c = vxsl_surface(in, front);");
  vxsl_push_line(e, "    let pix = vec2<u32>(u32(in.clip.x), u32(in.clip.y));");
  // Fog changes the colour but not the alpha; the shader's alpha is then scaled by the alpha of
  // the interpolated colour.
  vxsl_push_line(e, "    return vec4<f32>(apply_fog(c.rgb, in.view_pos, pix), c.a * in.color.a);");
  vxsl_push_line(e, "}");
  // The text and line map are moved out of the emitter, so it must not be used after this. The
  // names, uniforms and slots are copied, as the shader is const.
  return GeneratedFragment{s.name,          std::move(e.text), std::move(e.line_map),
                           s.uniforms,      s.texture_slots,   vxsl_texture_defaults(s.texture_slots, s.texture_defaults),
                           s.blend};
}

// Builds the module for a UI element. The parameter block sits in group 2 here, and group 3 holds
// the backdrop texture and its sampler, unlike the fragment module, which keeps its parameters in
// group 3.
std::expected<GeneratedUi, ShaderError> vxsl_wrap_ui(const ShaderAst& s, const CheckedShader& c) {
  if (auto err = start_checks(s, ShaderStage::Ui)) return std::unexpected(*err);
  ShaderEmitter e = emitter_for(s, c, EmitTarget::Ui);
  push_header(e);
  vxsl_push_line(e, "struct VxslUiParams {");
  if (s.uniforms.empty()) vxsl_push_line(e, "    _pad: vec4<f32>,");
  push_uniform_fields(e);
  vxsl_push_line(e, "};");
  vxsl_push_line(e, "@group(2) @binding(0) var<uniform> P: VxslUiParams;");
  vxsl_push_line(e, "@group(3) @binding(0) var vxsl_backdrop: texture_2d<f32>;");
  vxsl_push_line(e, "@group(3) @binding(1) var vxsl_backdrop_samp: sampler;");
  vxsl_push_line(e, "");
  vxsl_push_line(e, "fn vxsl_uv(in: VsOut) -> vec2<f32> {");
  // Maps a position measured from the element's centre to 0..1. With a half size of 50, local -50
  // gives 0, local 0 gives 0.5 and local 50 gives 1. The lower bound on the half size avoids
  // dividing by zero for an empty element.
  vxsl_push_line(e, "    return in.local / max(in.half_size, vec2<f32>(0.0001)) * 0.5 + vec2<f32>(0.5);");
  vxsl_push_line(e, "}");
  vxsl_push_line(e, "fn vxsl_screen_uv(in: VsOut) -> vec2<f32> {");
  vxsl_push_line(e, "    return in.px / max(globals.viewport.xy, vec2<f32>(1.0));");
  vxsl_push_line(e, "}");
  vxsl_push_line(e, "fn vxsl_ui_surface(in: VsOut) -> vec4<f32> {");
  if (auto err = push_lets(e)) return std::unexpected(*err);
  if (auto err = push_color_return(e)) return std::unexpected(*err);
  vxsl_push_line(e, "}");
  vxsl_push_line(e, "");
  vxsl_push_line(e, "@fragment");
  vxsl_push_line(e, "fn fs_vxsl_ui(in: VsOut) -> @location(0) vec4<f32> {");
  vxsl_push_line(e, "    var cmask = 1.0;");
  // The clip rectangle is held as corner in `xy` and size in `zw`; a width of zero or less means
  // no clipping and leaves the mask at 1. The corner radius is capped at half the shorter side, so
  // it can't exceed what the rectangle holds.
  vxsl_push_line(e, "    if (in.clip.z > 0.0) {");
  vxsl_push_line(e, "        let chalf = in.clip.zw * 0.5;");
  vxsl_push_line(e, "        let ccenter = in.clip.xy + chalf;");
  vxsl_push_line(e, "        let cr = min(in.params.z, min(chalf.x, chalf.y));");
  vxsl_push_line(e, "        let cd = sd_round_rect(in.px - ccenter, chalf, cr);");
  vxsl_push_line(e, "        cmask = clamp(0.5 - cd, 0.0, 1.0);");
  vxsl_push_line(e, "    }");
  vxsl_push_line(e, "    let er = corner_radius(in.local, in.half_size, in.radius);");
  vxsl_push_line(e, "    let ed = sd_round_rect(in.local, in.half_size, er);");
  // Turns a signed distance into soft coverage one unit wide: a distance of -0.5 or less gives 1,
  // 0 gives 0.5, and 0.5 or more gives 0. The clip mask uses the same formula.
  vxsl_push_line(e, "    let shapemask = clamp(0.5 - ed, 0.0, 1.0);");
  vxsl_push_line(e, "    let c = vxsl_ui_surface(in);");
  // Both masks go into the alpha alone and the colour is left unscaled, so the result is not
  // premultiplied by them.
  vxsl_push_line(e, "    return vec4<f32>(c.rgb, c.a * in.color.a * cmask * shapemask);");
  vxsl_push_line(e, "}");
  return GeneratedUi{s.name, std::move(e.text), s.uniforms, std::move(e.line_map)};
}

// Builds a full-screen pass with its parameters in group 2. No texture bindings are declared here.
std::expected<GeneratedPost, ShaderError> vxsl_wrap_post(const ShaderAst& s, const CheckedShader& c) {
  if (auto err = start_checks(s, ShaderStage::Post)) return std::unexpected(*err);
  ShaderEmitter e = emitter_for(s, c, EmitTarget::Post);
  push_header(e);
  vxsl_push_line(e, "struct VxslPostParams {");
  if (s.uniforms.empty()) vxsl_push_line(e, "    _pad: vec4<f32>,");
  push_uniform_fields(e);
  vxsl_push_line(e, "};");
  vxsl_push_line(e, "@group(2) @binding(0) var<uniform> P: VxslPostParams;");
  vxsl_push_line(e, "");
  vxsl_push_line(e, "fn vxsl_post_surface(in: VsOut) -> vec4<f32> {");
  if (auto err = push_lets(e)) return std::unexpected(*err);
  if (auto err = push_color_return(e)) return std::unexpected(*err);
  vxsl_push_line(e, "}");
  vxsl_push_line(e, "");
  vxsl_push_line(e, "@fragment");
  vxsl_push_line(e, "fn fs_vxsl_post(in: VsOut) -> @location(0) vec4<f32> {");
  vxsl_push_line(e, "    let c = vxsl_post_surface(in);");
  // The pass writes an opaque pixel: whatever alpha the shader's `color` carries is replaced by
  // 1.0.
  vxsl_push_line(e, "    return vec4<f32>(c.rgb, 1.0);");
  vxsl_push_line(e, "}");
  return GeneratedPost{s.name, std::move(e.text), s.uniforms, std::move(e.line_map)};
}

// Produces a single function, `vxsl_sky`, and no entry point, header or uniform block, because it
// is spliced into another module. Line map entries gathered on the way are not returned.
std::expected<GeneratedSky, ShaderError> vxsl_wrap_sky(const ShaderAst& s, const CheckedShader& c) {
  if (auto err = start_checks(s, ShaderStage::Sky)) return std::unexpected(*err);
  ShaderEmitter e = emitter_for(s, c, EmitTarget::Sky);
  vxsl_push_line(e, "fn vxsl_sky(dir: vec3<f32>, t: f32) -> vec3<f32> {");
  if (auto err = push_lets(e)) return std::unexpected(*err);
  const ExprId id = output_of(s, "color");
  auto v = vxsl_emit_expr(e, id);
  if (!v) return std::unexpected(v.error());
  // The reverse of `push_color_return`: here a vec3 passes unchanged and a vec4 loses its alpha.
  // The brackets make `.rgb` apply to the whole expression and not just to its last operand.
  const bool vec4 = vxsl_node_type(c, id) == ValueType::Vec4;
  vxsl_push_line(e, vec4 ? detail::fmt("    return ({}).rgb;", *v) : detail::fmt("    return {};", *v), s.exprs[id].span);
  vxsl_push_line(e, "}");
  return GeneratedSky{s.name, std::move(e.text), s.uniforms};
}

// Emits two functions for one shape, a distance and a colour, returned as separate texts. The
// index `i` is written into the function names and the `G` array lookups, so the same shader used
// for two shapes must be wrapped once for each.
std::expected<GeneratedSdfShape, ShaderError> vxsl_wrap_sdf(const ShaderAst& s, const CheckedShader& c, uint32_t i) {
  if (auto err = start_checks(s, ShaderStage::Sdf)) return std::unexpected(*err);
  ShaderEmitter e = emitter_for(s, c, EmitTarget::Sdf, i);
  vxsl_push_line(e, detail::fmt("fn vxsl_shape{}_d(p: vec3<f32>) -> f32 {{", i));
  // A cheap early exit: the distance to a sphere centred at `shape_pos.xyz` with radius
  // `shape_aux.x`. More than 0.5 outside it, that distance is returned and the shader's own body
  // is not run. The sphere has to enclose the shape, or this would overstate the distance.
  vxsl_push_line(e, detail::fmt("    let bound = length(p - G.shape_pos[{0}].xyz) - G.shape_aux[{0}].x;", i));
  vxsl_push_line(e, "    if (bound > 0.5) { return bound; }");
  vxsl_push_line(e, detail::fmt("    let q = shape_local({}u, p);", i));
  if (auto err = push_lets(e)) return std::unexpected(*err);
  const ExprId d = output_of(s, "sdf");
  auto dv = vxsl_emit_expr(e, d);
  if (!dv) return std::unexpected(dv.error());
  // The shader's distance is measured at the local point `q`, so it is multiplied by `shape_pos.w`
  // to bring it back to the scale of `p`. The floor of 1e-6 keeps a zero factor from turning every
  // distance into 0.
  vxsl_push_line(e, detail::fmt("    return ({}) * max(G.shape_pos[{}].w, 1e-6);", *dv, i), s.exprs[d].span);
  vxsl_push_line(e, "}");
  std::string distance = std::move(e.text);
  // A moved-from string has unspecified contents, so it is cleared before the colour function is
  // written into it.
  e.text.clear();
  vxsl_push_line(e, detail::fmt("fn vxsl_shape{}_col(p: vec3<f32>) -> vec3<f32> {{", i));
  vxsl_push_line(e, detail::fmt("    let q = shape_local({}u, p);", i));
  // The lets are written a second time because those of the distance function are local to it.
  if (auto err = push_lets(e)) return std::unexpected(*err);
  // Unlike `sdf`, the colour is optional here; a shape without one is given a plain light grey.
  if (auto it = s.outputs.find("color"); it != s.outputs.end()) {
    auto cv = vxsl_emit_expr(e, it->second);
    if (!cv) return std::unexpected(cv.error());
    vxsl_push_line(e, detail::fmt("    return {};", *cv), s.exprs[it->second].span);
  } else {
    vxsl_push_line(e, "    return vec3<f32>(0.85, 0.85, 0.85);");
  }
  vxsl_push_line(e, "}");
  return GeneratedSdfShape{s.name, std::move(distance), std::move(e.text), s.uniforms};
}

// Packs the block for shaders without texture slots, to the layout of `push_uniform_fields`. Three
// uniforms give 48 bytes; none gives 16 zero bytes, matching the `_pad` row.
std::vector<uint8_t> vxsl_pack_uniforms(const std::vector<UniformDecl>& uniforms, const UniformLookup& lookup) {
  std::vector<uint8_t> out(16 * std::max<size_t>(uniforms.size(), 1), 0);
  pack_uniform_rows(out, uniforms, lookup);
  return out;
}

namespace {

// The rows of a zeroed `VxslParams` block of the right size; inlined into
// both packers, as the one that returns a block is as quick as it was.
[[gnu::always_inline]] inline void fill_fragment_params(std::vector<uint8_t>& out, const std::vector<UniformDecl>& uniforms,
                          const std::vector<std::string>& slots, const UniformLookup& uniform_lookup,
                          const TilingLookup& tiling_lookup) {
  const size_t n = uniforms.size();
  pack_uniform_rows(out, uniforms, uniform_lookup);
  for (size_t k = 0; k < slots.size(); ++k) {
    // A slot without tiling values, or a call without a tiling lookup, gets eight zeros.
    std::array<float, 8> t{};
    if (tiling_lookup)
      if (auto o = tiling_lookup(slots[k])) t = *o;
    // Each slot covers two rows, 32 bytes. With 3 uniforms and 2 slots, slot 1 starts at 16 * (3 +
    // 2) = 80 and ends at 112, the full size of the block.
    put_floats(out, 16 * (n + 2 * k), t.data(), 8);
  }
}

size_t fragment_params_size(const std::vector<UniformDecl>& uniforms, const std::vector<std::string>& slots) {
  return 16 * std::max<size_t>(uniforms.size() + 2 * slots.size(), 1);
}

}  // namespace

// Replaces the contents of `out` and does not append. `assign` zeroes every byte, so nothing from
// an earlier, larger block remains, and a buffer kept between calls can reuse its storage.
void vxsl_pack_fragment_params_into(std::vector<uint8_t>& out, const std::vector<UniformDecl>& uniforms,
                                    const std::vector<std::string>& slots, const UniformLookup& uniform_lookup,
                                    const TilingLookup& tiling_lookup) {
  out.assign(fragment_params_size(uniforms, slots), 0);
  fill_fragment_params(out, uniforms, slots, uniform_lookup, tiling_lookup);
}

// The result runs parallel to `slots`: entry k belongs to slot k and is empty when that slot has
// no default. Defaults under a name that is not a slot are left out.
std::vector<std::optional<std::string>> vxsl_texture_defaults(const std::vector<std::string>& slots,
                                                              const std::map<std::string, std::string>& defaults) {
  std::vector<std::optional<std::string>> out;
  for (const auto& slot : slots) {
    auto it = defaults.find(slot);
    out.push_back(it == defaults.end() ? std::nullopt : std::optional<std::string>(it->second));
  }
  return out;
}

// ---- compile entries ----

std::string vxsl_error_text(std::string_view source, const ShaderError& error) {
  const vx_wgsl::SourcePos p = vx_wgsl::position_of(source, error.span.start);
  return detail::fmt("{}:{}: {}", p.line, p.column, error.message);
}

namespace {

// The set is built on the first call and kept. It holds views and not copies, so the names it was
// built from must stay in place for the whole run.
bool wgsl_builtin(std::string_view name) {
  static const std::set<std::string_view> names(vx_wgsl::builtin_function_names().begin(),
                                               vx_wgsl::builtin_function_names().end());
  return names.contains(name);
}

// wgsl_builtin of a catalogue op's WGSL name, worked out once per op.
bool op_is_wgsl_builtin(const OpDef& op) {
  static const std::vector<uint8_t> known = [] {
    std::vector<uint8_t> k;
    for (const OpDef& d : op_catalogue()) k.push_back(wgsl_builtin(d.wgsl_name));
    return k;
  }();
  const auto ops = op_catalogue();
  if (&op >= ops.data() && &op < ops.data() + ops.size()) return known[size_t(&op - ops.data())];
  return wgsl_builtin(op.wgsl_name);
}

// The value operands of a node, each smaller than the node itself.
std::vector<ExprId> operands(const ShaderAst& s, const CheckedShader& c, ExprId id) {
  std::vector<ExprId> out;
  const ExprKind& k = s.exprs[id].kind;
  if (auto* in = std::get_if<InfixExpr>(&k)) {
    out = {in->left, in->right};
  } else if (auto* ng = std::get_if<NegExpr>(&k)) {
    out = {ng->operand};
  } else if (auto* sw = std::get_if<SwizzleExpr>(&k)) {
    out = {sw->base};
  } else if (auto it = c.calls.find(id); it != c.calls.end()) {
    for (const ArgValue& a : it->second.args)
      if (a.kind == ArgValue::Kind::Expr) out.push_back(a.expr);
  }
  // Dropping ids that are not smaller makes each step down the tree strictly decrease, so the
  // narrowing loop in `constant_trouble` must end.
  std::erase_if(out, [&](ExprId op) { return op >= id; });
  return out;
}

// WGSL works out arithmetic on literals while it compiles and refuses a
// result that is infinite or not a number (`1.0 / 0.0`, `sqrt(-1.0)`), where
// the same sum on values known only at run time would simply carry on. Each
// largest literal-only piece that does any arithmetic is checked on its own,
// so the maker hears of it at its place in the source instead of from the
// GPU compiler later.
std::optional<ShaderError> constant_trouble(const ShaderAst& s, const CheckedShader& c) {
  const size_t n = s.exprs.size();
  // Operands have smaller ids than their node, so one forward pass settles
  // both what is literal-only and what does arithmetic on literals.
  std::vector<uint8_t> constant(n, 0), works(n, 0), inside(n, 0);
  auto child = [&](ExprId id, size_t parent) { return id < parent && constant[id]; };
  for (size_t i = 0; i < n; ++i) {
    const ExprKind& k = s.exprs[i].kind;
    if (std::holds_alternative<NumberExpr>(k) || std::holds_alternative<ColorExpr>(k)) {
      constant[i] = 1;
    } else if (auto* in = std::get_if<InfixExpr>(&k)) {
      constant[i] = child(in->left, i) && child(in->right, i);
      // Set even when an operand is not constant. That does no harm: the checking loop tests
      // `constant` first, and the operands of a constant node are constant themselves.
      works[i] = 1;
    } else if (auto* ng = std::get_if<NegExpr>(&k)) {
      constant[i] = child(ng->operand, i);
      // A sign alone is not counted as arithmetic: `-1.0` is skipped, while `-(1.0 / 0.0)` takes
      // the mark over from its operand.
      works[i] = constant[i] && works[ng->operand];
    } else if (auto* sw = std::get_if<SwizzleExpr>(&k)) {
      constant[i] = child(sw->base, i);
      works[i] = constant[i] && works[sw->base];
    } else if (std::holds_alternative<CallExpr>(k)) {
      // Only ops written as WGSL's own functions can be worked out early;
      // the support prelude's and the host's functions never are.
      auto it = c.calls.find(ExprId(i));
      if (it == c.calls.end() || !it->second.op) continue;
      const OpDef& op = *it->second.op;
      const bool ctor = detail::is_vector_constructor(op);
      if (!ctor && (op.emission != Emission::Direct || !op_is_wgsl_builtin(op))) continue;
      // A vector constructor does no arithmetic of its own, so it counts only if an argument does.
      // Any other op that gets this far is a WGSL built-in and counts by itself, as in
      // `sqrt(-1.0)`.
      bool all = true, any_work = !ctor;
      for (const ArgValue& a : it->second.args) {
        if (a.kind == ArgValue::Kind::Const) continue;
        if (a.kind != ArgValue::Kind::Expr || !child(a.expr, i)) {
          all = false;
          break;
        }
        any_work = any_work || works[a.expr];
      }
      constant[i] = all;
      works[i] = all && any_work;
    }
  }
  // A piece inside a larger literal-only one is checked with it.
  for (size_t i = 0; i < n; ++i)
    if (constant[i])
      for (ExprId op : operands(s, c, ExprId(i))) inside[op] = 1;
  ShaderEmitter e;
  e.shader = &s;
  e.checked = &c;
  // The result has two layers: an unexpected value means the piece could not be emitted, while an
  // expected one holds the checker's complaint, or nothing when WGSL accepts the piece.
  auto refused = [&](ExprId id) -> std::expected<std::optional<ModuleCheckFailure>, ShaderError> {
    auto text = vxsl_emit_expr(e, id);
    if (!text) return std::unexpected(text.error());
    // Typed as the shader types it: a piece that only fits an abstract
    // number is refused where the generated text would turn it into f32.
    const std::string_view type = wgsl_type(vxsl_node_type(c, id));
    return vx_wgsl::validate_wgsl("fn vxsl_constant() {\n  let c: " + std::string(type) + " = " + *text + ";\n}\n");
  };
  for (size_t i = 0; i < n; ++i) {
    // Roots are tried in id order and the first refused one ends the search, so at most one such
    // error is reported per compile.
    if (!constant[i] || !works[i] || inside[i]) continue;
    auto f = refused(ExprId(i));
    if (!f) return f.error();
    if (!*f) continue;
    // Narrow the place down to the smallest refused piece.
    ExprId at = ExprId(i);
    // Moves to the first refused operand and repeats until no operand is refused. For `sqrt(1.0 -
    // 2.0)` the subtraction is accepted by itself, so the error stays on `sqrt`; for `2.0 * (1.0 /
    // 0.0)` it moves to the division.
    for (bool deeper = true; deeper;) {
      deeper = false;
      for (ExprId op : operands(s, c, at)) {
        if (!works[op]) continue;
        auto g = refused(op);
        if (!g) return g.error();
        if (*g) {
          at = op;
          // The message is replaced along with the place, so that the two describe the same piece.
          f = std::move(g);
          deeper = true;
          break;
        }
      }
    }
    return vxsl_error_at(
        detail::fmt("this arithmetic on constants has no finite result ({}); WGSL refuses it", (*f)->message),
        s.exprs[at].span);
  }
  return std::nullopt;
}

// The pair belongs together: the checked data is keyed by expression ids that have meaning only
// for this shader.
struct Front {
  ShaderAst shader;
  CheckedShader checked;
};

// Parse, check for the declared stage, compare with the entry's stage, then
// look for constant arithmetic WGSL would refuse.
std::expected<Front, std::string> front(std::string_view source, ShaderStage entry) {
  auto ast = vxsl_parse(source);
  if (!ast) return std::unexpected(vxsl_error_text(source, ast.error()));
  auto checked = vxsl_check_shader(*ast);
  if (!checked) {
    std::string text;
    for (const ShaderError& e : checked.error()) {
      if (!text.empty()) text += '\n';
      text += vxsl_error_text(source, e);
    }
    return std::unexpected(std::move(text));
  }
  // Read without testing that a stage is set, so this must come after the check has succeeded.
  const ShaderStage declared = *ast->stage;
  if (declared != entry) {
    switch (entry) {
      case ShaderStage::Fragment:
        switch (declared) {
          case ShaderStage::Sdf: return std::unexpected("this is an sdf shader — assign it to a Field Shape, not a mesh material");
          case ShaderStage::Sky: return std::unexpected("this is a sky shader — assign it to the Skybox, not a mesh material");
          case ShaderStage::Ui: return std::unexpected("this is a ui shader — assign it to a UI element, not a mesh material");
          // Post is what remains here: fragment equals the entry and the other three stages have
          // their own cases.
          default:
            return std::unexpected(
                "this is a post shader — add it to the PostProcess node's screen shaders, not a mesh material");
        }
      case ShaderStage::Ui: return std::unexpected("not a ui shader — add `stage ui` and `output color = …`");
      case ShaderStage::Post: return std::unexpected("not a post shader — add `stage post` and `output color = …`");
      case ShaderStage::Sky: return std::unexpected("not a sky shader — add `stage sky` and `output color = …`");
      case ShaderStage::Sdf:
        return std::unexpected("this is a fragment shader — assign it on a mesh Material, not a Field Shape");
    }
  }
  // Comes last because it needs the checked types and runs the WGSL validator, and because a
  // shader of the wrong stage should hear about that first.
  if (auto bad = constant_trouble(*ast, *checked)) return std::unexpected(vxsl_error_text(source, *bad));
  return Front{std::move(*ast), std::move(*checked)};
}

template <class Out, class Wrap>
std::expected<Out, std::string> compile(std::string_view source, ShaderStage stage, Wrap wrap) {
  auto f = front(source, stage);
  if (!f) return std::unexpected(std::move(f.error()));
  auto r = wrap(f->shader, f->checked);
  if (!r) return std::unexpected(vxsl_error_text(source, r.error()));
  return std::move(*r);
}

}  // namespace

std::expected<GeneratedFragment, std::string> vxsl_compile_fragment(std::string_view source) {
  return compile<GeneratedFragment>(source, ShaderStage::Fragment, vxsl_wrap_fragment);
}
std::expected<GeneratedUi, std::string> vxsl_compile_ui(std::string_view source) {
  return compile<GeneratedUi>(source, ShaderStage::Ui, vxsl_wrap_ui);
}
std::expected<GeneratedPost, std::string> vxsl_compile_post(std::string_view source) {
  return compile<GeneratedPost>(source, ShaderStage::Post, vxsl_wrap_post);
}
std::expected<GeneratedSky, std::string> vxsl_compile_sky(std::string_view source) {
  return compile<GeneratedSky>(source, ShaderStage::Sky, vxsl_wrap_sky);
}
// Stops after the checks and returns the shader itself, because `vxsl_wrap_sdf` needs a shape
// index that is not known here. The slot and uniform limits are therefore tested at wrapping and
// not by this call.
std::expected<CompiledSdf, std::string> vxsl_compile_sdf(std::string_view source) {
  auto f = front(source, ShaderStage::Sdf);
  if (!f) return std::unexpected(std::move(f.error()));
  return CompiledSdf{std::move(f->shader), std::move(f->checked)};
}

}  // namespace vexmora_shader
