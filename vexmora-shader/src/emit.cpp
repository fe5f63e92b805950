// Expression and op emission: one checked node as a WGSL expression. Every
// compound form is fully parenthesised, so no precedence is left to WGSL.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "fmt.hpp"
#include "vexmora_shader/transpile.hpp"

namespace vexmora_shader {
namespace {

// The xyzw position of a swizzle letter the checker accepted (rgba or xyzw).
int xyzw_index(char c) {
  switch (c) {
    case 'y': case 'g': return 1;
    case 'z': case 'b': return 2;
    case 'w': case 'a': return 3;
    default: return 0;
  }
}

using detail::fmt;

std::string_view vec_type(ValueType t) {
  switch (t) {
    case ValueType::Float: return "f32";
    case ValueType::Vec2: return "vec2<f32>";
    case ValueType::Vec3: return "vec3<f32>";
    case ValueType::Vec4: return "vec4<f32>";
  }
  return "f32";
}

// The per-target text of a built-in input; empty where the checker refuses it.
std::string_view builtin_text(EmitTarget t, std::string_view name) {
  const bool frag = t == EmitTarget::Fragment, sdf = t == EmitTarget::Sdf, sky = t == EmitTarget::Sky,
             ui = t == EmitTarget::Ui, post = t == EmitTarget::Post;
  if (name == "uv") return frag || post ? "in.uv" : ui ? "vxsl_uv(in)" : "";
  if (name == "normal") return frag ? "facing_normal(normalize(in.normal), front)" : "";
  if (name == "worldPos") return frag ? "in.view_pos" : sdf ? "q" : "";
  if (name == "objectPos") return frag ? "in.lpos" : "";
  if (name == "viewDir") return frag ? "normalize(-in.view_pos)" : "";
  if (name == "time") return ui ? "globals.viewport.w" : post ? "p.e.w" : "G.params.x";
  if (name == "instanceColor") return frag || ui ? "in.color" : "";
  if (name == "lightDir") return frag ? "vxsl_sun_dir(in.view_pos)" : "";
  if (name == "lightColor") return frag ? "vxsl_sun_color(in.view_pos)" : "";
  if (name == "skyDir") return sky ? "dir" : "";
  return "";
}

std::string uniform_swizzle(const UniformDecl& u) {
  if (u.is_color) return "";
  switch (u.value_type) {
    case ValueType::Float: return ".x";
    case ValueType::Vec2: return ".xy";
    case ValueType::Vec3: return ".xyz";
    case ValueType::Vec4: return "";
  }
  return "";
}

// Parameters that stay scalar whatever their kind: WGSL's `mix` and the
// support functions take them as scalars.
bool never_splatted(std::string_view op, std::string_view param) {
  struct P {
    std::string_view op, param;
  };
  static constexpr P kList[] = {{"mix", "t"},         {"fbm", "octaves"},      {"fbm", "lacunarity"},
                                {"fbm", "gain"},      {"box", "rounding"},     {"torus", "major"},
                                {"torus", "minor"},   {"plane", "offset"},     {"twist", "amount"},
                                {"contrast", "amount"}, {"gamma", "g"},        {"sphere", "radius"},
                                {"hueShift", "shift"}, {"smoothMin", "k"},     {"posterize", "steps"},
                                {"domainWarp", "scale"}, {"domainWarp", "time"}, {"domainWarp", "strength"}};
  for (const P& p : kList)
    if (p.op == op && p.param == param) return true;
  return false;
}

struct NamedPalette {
  std::string_view name;
  PaletteCoefficients k;
};
constexpr std::array<NamedPalette, 6> kPalettes{{
    {"sunset", {{{0.5f, 0.36f, 0.35f}, {0.5f, 0.4f, 0.35f}, {1, 1, 1}, {0, 0.15f, 0.3f}}}},
    {"bruise", {{{0.45f, 0.3f, 0.5f}, {0.45f, 0.35f, 0.4f}, {1, 1, 1}, {0.3f, 0.6f, 0.75f}}}},
    {"neon", {{{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, {0, 0.33f, 0.67f}}}},
    {"ocean", {{{0.2f, 0.45f, 0.55f}, {0.3f, 0.35f, 0.4f}, {1, 1, 1}, {0.55f, 0.65f, 0.75f}}}},
    {"ember", {{{0.55f, 0.25f, 0.1f}, {0.45f, 0.3f, 0.15f}, {1, 1, 1}, {0, 0.1f, 0.2f}}}},
    {"mono", {{{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, {0, 0, 0}}}},
}};

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ", ";
    out += parts[i];
  }
  return out;
}

const LoweredCall* lowered(const ShaderEmitter& e, ExprId id) {
  auto it = e.checked->calls.find(id);
  return it == e.checked->calls.end() ? nullptr : &it->second;
}

const std::string kPix = "vec2<u32>(u32(in.clip.x), u32(in.clip.y))";

// The custom forms, by op name.
Emitted emit_special(const ShaderEmitter& e, const LoweredCall& call, SourceSpan at) {
  const std::string_view name = call.op->name;
  auto arg = [&](size_t i) -> const ArgValue* { return i < call.args.size() ? &call.args[i] : nullptr; };
  auto render = [&](size_t i, std::optional<ValueType> w) -> Emitted {
    if (!arg(i)) return std::unexpected(vxsl_error_at(fmt("internal: special op `{}`", name), at));
    return vxsl_emit_arg(e, *arg(i), w, at);
  };
  auto omitted = [&](size_t i) { return !arg(i) || arg(i)->kind == ArgValue::Kind::Const; };

  if (name == "sample" || name == "sampleTriplanar") {
    if (!arg(0) || arg(0)->kind != ArgValue::Kind::TextureSlot)
      return std::unexpected(vxsl_error_at("internal: sample slot", at));
    const uint32_t k = arg(0)->slot;
    if (name == "sample") {
      auto uv = render(1, ValueType::Vec2);
      if (!uv) return uv;
      return fmt("vxsl_tiled_sample(vxsl_tex{0}, vxsl_samp{0}, {1}, P.t{0}a, P.t{0}b)", k, *uv);
    }
    auto p = render(1, ValueType::Vec3);
    if (!p) return p;
    auto n = render(2, ValueType::Vec3);
    if (!n) return n;
    return fmt("vxsl_triplanar(vxsl_tex{0}, vxsl_samp{0}, {1}, {2}, P.t{0}b.z, P.t{0}b.w)", k, *p, *n);
  }
  if (name == "palette") {
    if (!arg(1) || arg(1)->kind != ArgValue::Kind::Str) return std::unexpected(vxsl_error_at("internal: palette name", at));
    auto k = vxsl_palette_lookup(arg(1)->text);
    if (!k) return std::unexpected(vxsl_unknown_palette(arg(1)->text, at));
    auto t = render(0, ValueType::Float);
    if (!t) return t;
    auto v = [](const std::array<float, 3>& c) { return vxsl_vec3_text(c[0], c[1], c[2]); };
    return fmt("vxsl_palette({}, {}, {}, {}, {})", *t, v((*k)[0]), v((*k)[1]), v((*k)[2]), v((*k)[3]));
  }
  if (name == "baseTexture") {
    // The raster host reads the base texture through the material's tiling,
    // which travels in the vertex outputs beside the uv.
    if (omitted(0))
      return e.target == EmitTarget::Ui ? "textureSample(tex, samp, vxsl_uv(in))"
                                        : "base_texel(in.uv, in.rim, in.tile, in.lpos, in.lnorm)";
    auto uv = render(0, ValueType::Vec2);
    if (!uv) return uv;
    return fmt("textureSample(tex, samp, {})", *uv);
  }
  if (name == "backdrop") {
    if (omitted(0)) return "textureSample(vxsl_backdrop, vxsl_backdrop_samp, vxsl_screen_uv(in))";
    auto uv = render(0, ValueType::Vec2);
    if (!uv) return uv;
    return fmt("textureSample(vxsl_backdrop, vxsl_backdrop_samp, vxsl_screen_uv(in) + {})", *uv);
  }
  if (name == "applyFog" || name == "sunShadow") {
    auto a = render(0, ValueType::Vec3);
    if (!a) return a;
    auto b = render(1, ValueType::Vec3);
    if (!b) return b;
    return fmt("{}({}, {}, {})", name == "applyFog" ? "apply_fog" : "sun_shadow", *a, *b, kPix);
  }
  if (name == "litSurface") {
    auto albedo = render(0, ValueType::Vec3);
    if (!albedo) return albedo;
    if (arg(1) && arg(1)->kind == ArgValue::Kind::Expr) {
      auto n = render(1, ValueType::Vec3);
      if (!n) return n;
      return fmt("vxsl_lit_n(in, front, {}, {})", *albedo, *n);
    }
    return fmt("vxsl_lit(in, front, {})", *albedo);
  }
  if (name == "sceneColor" || name == "sceneDepth" || name == "sceneNormal") {
    std::string_view fn = name == "sceneColor" ? "vxsl_post_color" : name == "sceneDepth" ? "vxsl_post_depth" : "vxsl_post_normal";
    if (omitted(0)) return fmt("{}(in.uv)", fn);
    auto uv = render(0, ValueType::Vec2);
    if (!uv) return uv;
    return fmt("{}({})", fn, *uv);
  }
  return std::unexpected(vxsl_error_at(fmt("internal: special op `{}`", name), at));
}

}  // namespace

void vxsl_push_line(ShaderEmitter& e, std::string line, std::optional<SourceSpan> span) {
  if (span) e.line_map.push_back({e.line_counter, *span});
  e.text += line;
  e.text += '\n';
  ++e.line_counter;
}

ShaderError vxsl_error_at(std::string message, SourceSpan span) { return {std::move(message), span}; }

ShaderError vxsl_unknown_palette(std::string_view name, SourceSpan span) {
  std::string names;
  for (const auto& p : kPalettes) names += (names.empty() ? "" : ", ") + std::string(p.name);
  return vxsl_error_at(fmt("unknown palette \"{}\" (try {})", name, names), span);
}

std::optional<PaletteCoefficients> vxsl_palette_lookup(std::string_view name) {
  for (const auto& p : kPalettes)
    if (p.name == name) return p.k;
  return std::nullopt;
}

std::string vxsl_format_number(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  const double a = std::fabs(x);
  if (x == 0 || (a >= 1e-4 && a < 1e16)) {
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  // Scientific: drop the exponent's plus sign and leading zeros.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  const size_t epos = s.find('e');
  std::string mant = s.substr(0, epos);
  std::string exp = s.substr(epos + 1);
  bool neg = false;
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) {
    neg = exp[0] == '-';
    exp.erase(0, 1);
  }
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return mant + "e" + (neg ? "-" : "") + exp;
}

std::string vxsl_vec3_text(float x, float y, float z) {
  return fmt("vec3<f32>({}, {}, {})", vxsl_format_number(double(x)), vxsl_format_number(double(y)),
             vxsl_format_number(double(z)));
}

Emitted vxsl_emit_arg(const ShaderEmitter& e, const ArgValue& arg, std::optional<ValueType> width, SourceSpan at) {
  switch (arg.kind) {
    case ArgValue::Kind::Expr: {
      auto s = vxsl_emit_expr(e, arg.expr);
      if (!s) return s;
      if (width && *width != ValueType::Float && vxsl_node_type(*e.checked, arg.expr) == ValueType::Float)
        return fmt("{}({})", vec_type(*width), *s);
      return s;
    }
    case ArgValue::Kind::Const: return vxsl_format_number(arg.constant);
    default: return std::unexpected(vxsl_error_at("internal: const param as value", at));
  }
}

std::expected<std::vector<std::string>, ShaderError> vxsl_emit_args(const ShaderEmitter& e, const LoweredCall& call,
                                                                    SourceSpan at) {
  std::vector<std::string> out;
  const auto params = call.op->params();
  const size_t n = std::min(call.args.size(), params.size());
  for (size_t i = 0; i < n; ++i) {
    std::optional<ValueType> w;
    switch (params[i].kind) {
      case ParamKind::Float: w = ValueType::Float; break;
      case ParamKind::Vec2: w = ValueType::Vec2; break;
      case ParamKind::Vec3: w = ValueType::Vec3; break;
      case ParamKind::Vec4: w = ValueType::Vec4; break;
      case ParamKind::T:
      case ParamKind::V:
        if (call.generic != kNoType) w = static_cast<ValueType>(call.generic);
        break;
      default: break;
    }
    if (never_splatted(call.op->name, params[i].name)) w.reset();
    auto s = vxsl_emit_arg(e, call.args[i], w, at);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Emitted vxsl_emit_op(const ShaderEmitter& e, ExprId id) {
  const SourceSpan at = e.shader->exprs[id].span;
  const LoweredCall* call = lowered(e, id);
  if (!call || !call->op) return std::unexpected(vxsl_error_at("internal: call without its lowered form", at));
  const OpDef& op = *call->op;
  if (vxsl_find_vector_constructor(op.name) == &op) {
    std::vector<std::string> parts;
    for (const ArgValue& a : call->args) {
      auto s = vxsl_emit_arg(e, a, std::nullopt, at);
      if (!s) return s;
      parts.push_back(std::move(*s));
    }
    return fmt("{}<f32>({})", op.name, join(parts));
  }
  if (op.emission == Emission::Custom) return emit_special(e, *call, at);
  auto args = vxsl_emit_args(e, *call, at);
  if (!args) return std::unexpected(args.error());
  // WGSL's dot, normalize and reflect take vectors only; on floats the
  // checker lets them through, so they are written out as scalar arithmetic.
  if (call->generic == uint8_t(ValueType::Float) && args->size() >= 1) {
    const auto& a = *args;
    if (op.name == "dot" && a.size() == 2) return fmt("({} * {})", a[0], a[1]);
    if (op.name == "normalize") return fmt("sign({})", a[0]);
    if (op.name == "reflect" && a.size() == 2) return fmt("({0} - 2.0 * ({1} * {0}) * {1})", a[0], a[1]);
  }
  if (op.emission == Emission::Helper) {
    const int digit = call->generic == kNoType ? 1 : int(call->generic) + 1;
    return fmt("{}{}({})", op.wgsl_name, digit, join(*args));
  }
  return fmt("{}({})", op.wgsl_name, join(*args));
}

// Long chains of infix operators, negations and swizzles nest without limit,
// so they are walked with an explicit stack; only calls recurse, and their
// nesting is bounded by the parser.
Emitted vxsl_emit_expr(const ShaderEmitter& e, ExprId root) {
  struct Step {
    bool literal;
    ExprId id;
    std::string_view text;
  };
  std::string out;
  std::vector<Step> todo{{false, root, {}}};
  static constexpr std::string_view kOps[] = {" + ", " - ", " * ", " / "};
  while (!todo.empty()) {
    Step s = todo.back();
    todo.pop_back();
    if (s.literal) {
      out += s.text;
      continue;
    }
    if (s.id >= e.shader->exprs.size()) return std::unexpected(vxsl_error_at("internal: node out of range", {}));
    const ExprNode& node = e.shader->exprs[s.id];
    if (auto* n = std::get_if<NumberExpr>(&node.kind)) {
      out += vxsl_format_number(n->value);
    } else if (auto* c = std::get_if<ColorExpr>(&node.kind)) {
      out += fmt("vec4<f32>({}, {}, {}, {})", vxsl_format_number(c->rgba[0]), vxsl_format_number(c->rgba[1]),
                 vxsl_format_number(c->rgba[2]), vxsl_format_number(c->rgba[3]));
    } else if (auto* b = std::get_if<BuiltinExpr>(&node.kind)) {
      std::string_view name = b->index < kBuiltinInputs.size() ? kBuiltinInputs[b->index].name : "?";
      std::string_view t = builtin_text(e.target, name);
      if (t.empty()) return std::unexpected(vxsl_error_at(fmt("internal: builtin `{}` outside its stages", name), node.span));
      out += t;
    } else if (auto* u = std::get_if<UniformExpr>(&node.kind)) {
      if (u->index >= e.shader->uniforms.size()) return std::unexpected(vxsl_error_at("internal: unknown uniform", node.span));
      const std::string sw = uniform_swizzle(e.shader->uniforms[u->index]);
      switch (e.target) {
        case EmitTarget::Sdf: out += fmt("G.shape_uniforms[{}u]{}", u->index + 16 * e.shape_index, sw); break;
        case EmitTarget::Sky: out += fmt("G.sky_uniforms[{}u]{}", u->index, sw); break;
        default: out += fmt("P.u{}{}", u->index, sw); break;
      }
    } else if (auto* l = std::get_if<LetExpr>(&node.kind)) {
      if (l->index >= e.shader->lets.size()) return std::unexpected(vxsl_error_at("internal: unknown let", node.span));
      out += fmt("l{}_{}", l->index, e.shader->lets[l->index].name);
    } else if (std::holds_alternative<CallExpr>(node.kind)) {
      auto r = vxsl_emit_op(e, s.id);
      if (!r) return r;
      out += *r;
    } else if (auto* in = std::get_if<InfixExpr>(&node.kind)) {
      todo.push_back({true, 0, ")"});
      todo.push_back({false, in->right, {}});
      todo.push_back({true, 0, kOps[static_cast<int>(in->op) & 3]});
      todo.push_back({false, in->left, {}});
      todo.push_back({true, 0, "("});
    } else if (auto* ng = std::get_if<NegExpr>(&node.kind)) {
      todo.push_back({true, 0, ")"});
      todo.push_back({false, ng->operand, {}});
      todo.push_back({true, 0, "(-"});
    } else if (auto* sw = std::get_if<SwizzleExpr>(&node.kind)) {
      // A float takes x and r to spread itself (`t.xx`), but WGSL has no
      // swizzles of a scalar: one letter is the float itself, more are the
      // vector made of it.
      if (vxsl_node_type(*e.checked, sw->base) == ValueType::Float) {
        static constexpr std::string_view kSplats[] = {"", "vec2<f32>(", "vec3<f32>(", "vec4<f32>("};
        const std::size_t width = std::min<std::size_t>(sw->letters.size(), 4);
        if (width > 1) todo.push_back({true, 0, ")"});
        todo.push_back({false, sw->base, {}});
        if (width > 1) todo.push_back({true, 0, kSplats[width - 1]});
        continue;
      }
      // The language lets one swizzle mix the xyzw and rgba names (`.zgb`);
      // WGSL does not, so every swizzle is written with the xyzw names.
      // The stack writes last in first out, so the letters go on reversed.
      static constexpr std::string_view kNames = "xyzw";
      for (auto c = sw->letters.rbegin(); c != sw->letters.rend(); ++c)
        todo.push_back({true, 0, kNames.substr(static_cast<std::size_t>(xyzw_index(*c)), 1)});
      todo.push_back({true, 0, "."});
      todo.push_back({false, sw->base, {}});
    } else {
      return std::unexpected(vxsl_error_at("internal: bare texture/string", node.span));
    }
  }
  return out;
}

}  // namespace vexmora_shader
