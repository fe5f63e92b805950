// Expression and op emission: one checked node as a WGSL expression. Every
// compound form is fully parenthesised, so no precedence is left to WGSL.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "emit_into.hpp"
#include "fmt.hpp"
#include "vexmora_shader/transpile.hpp"

namespace vexmora_shader {
namespace {

// The xyzw position of a swizzle letter the checker accepted (rgba or xyzw).
int xyzw_index(char c) {
  // `x` and `r` take the default, position 0.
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
  // An empty result makes emit_expr_into fail with an internal error instead of writing a hole
  // into the text. `time` is the one input with a text for all five targets; fragment, sdf and sky
  // share its last form.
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

// Uniforms are read from four-component slots, so a narrower one takes the leading components: a
// vec2 at index 3 of a fragment reads `P.u3.xy`. A colour keeps the whole slot whatever its
// value_type says, which is why is_color is tested first.
std::string_view uniform_swizzle(const UniformDecl& u) {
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
  // Both names must match: `amount` stays scalar for `twist` and `contrast`, while an `amount` of
  // another op would still be widened. A name that changes in the catalogue has to change here
  // too, or its argument is splatted again without any error.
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

// never_splatted for a catalogue op's parameter by position, from a mask per
// op worked out once: it is asked for every argument written.
bool never_splatted_param(const OpDef& op, size_t param) {
  // Built on the first call, with one mask per catalogue position and bit i standing for parameter
  // i. Eight bits are enough because an op has at most kMaxOpParams (5) parameters.
  static const std::vector<uint8_t> masks = [] {
    std::vector<uint8_t> m;
    for (const OpDef& d : op_catalogue()) {
      uint8_t bits = 0;
      for (size_t i = 0; i < d.params().size(); ++i)
        if (never_splatted(d.name, d.params()[i].name)) bits |= uint8_t(1u << i);
      m.push_back(bits);
    }
    return m;
  }();
  const auto ops = op_catalogue();
  // The entry's address gives its position, which works for references into the catalogue itself.
  // An OpDef stored elsewhere, such as a copy, is looked up by name instead.
  if (&op >= ops.data() && &op < ops.data() + ops.size()) return (masks[size_t(&op - ops.data())] >> param) & 1u;
  return never_splatted(op.name, op.params()[param].name);
}


// The rows of `k` are the coefficients a, b, c and d, and emit_special_into passes them to
// `vxsl_palette` in this order.
struct NamedPalette {
  std::string_view name;
  PaletteCoefficients k;
};
// The table order is also the order in which vxsl_unknown_palette lists the names to try.
constexpr std::array<NamedPalette, 6> kPalettes{{
    {"sunset", {{{0.5f, 0.36f, 0.35f}, {0.5f, 0.4f, 0.35f}, {1, 1, 1}, {0, 0.15f, 0.3f}}}},
    {"bruise", {{{0.45f, 0.3f, 0.5f}, {0.45f, 0.35f, 0.4f}, {1, 1, 1}, {0.3f, 0.6f, 0.75f}}}},
    {"neon", {{{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, {0, 0.33f, 0.67f}}}},
    {"ocean", {{{0.2f, 0.45f, 0.55f}, {0.3f, 0.35f, 0.4f}, {1, 1, 1}, {0.55f, 0.65f, 0.75f}}}},
    {"ember", {{{0.55f, 0.25f, 0.1f}, {0.45f, 0.3f, 0.15f}, {1, 1, 1}, {0, 0.1f, 0.2f}}}},
    {"mono", {{{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, {0, 0, 0}}}},
}};

// Null when the node has no entry. The pointer leads into the call table's own storage, so it
// holds as long as nothing is added to that table.
const LoweredCall* lowered(const ShaderEmitter& e, ExprId id) {
  auto it = e.checked->calls.find(id);
  return it == e.checked->calls.end() ? nullptr : &it->second;
}

// The pixel position cut to whole numbers, the last argument of both `apply_fog` and `sun_shadow`.
constexpr std::string_view kPix = "vec2<u32>(u32(in.clip.x), u32(in.clip.y))";

// The largest 64-bit value has 20 digits, so the buffer can't run out and the result needs no
// check.
void append_index(std::string& out, size_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// A value of up to six decimal places below a billion, as its shortest
// round-trip digits, when it is one: false otherwise. At six places or fewer
// the decimals are far coarser than the double's own spacing, so at most one
// of them reads back as the value, and the first place count with one is the
// shortest form.
bool append_short_fraction(std::string& out, double x) {
  // Indexed by the number of decimal places, from 1 to 6 in the loop.
  static constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
  const double a = std::fabs(x);
  // Written as a negated range so that NaN, which fails both comparisons, is turned away as well.
  // The upper bound keeps a * 1e6 below 1e15, where a double still holds whole numbers exactly.
  if (!(a >= 1e-4 && a < 1e9)) return false;
  for (int places = 1; places <= 6; ++places) {
    // Tries the nearest decimal at this many places. For 0.25, one place gives 2 / 10 = 0.2, which
    // is not the value; two places give 25 / 100 = 0.25, which is.
    const double m = std::nearbyint(a * kPow10[places]);
    if (m / kPow10[places] != a) continue;
    // If a neighbouring decimal reads back as the same double, this one may not be the digits
    // std::to_chars would choose, so the caller's slower path decides.
    if ((m - 1) / kPow10[places] == a || (m + 1) / kPow10[places] == a) return false;
    const auto digits = static_cast<uint64_t>(m);
    const auto scale = static_cast<uint64_t>(kPow10[places]);
    if (x < 0) out += '-';
    append_index(out, static_cast<size_t>(digits / scale));
    out += '.';
    // Filled from the last digit backwards over a fixed count of places, which keeps leading
    // zeros: 1.05 has digits 105 and scale 100, so the rest 5 becomes `05`. Six places at most fit
    // the eight bytes.
    char frac[8];
    uint64_t rest = digits % scale;
    for (int k = places - 1; k >= 0; --k) {
      frac[k] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    out.append(frac, static_cast<size_t>(places));
    return true;
  }
  return false;
}

// What vxsl_format_number gives, appended; the common plain form without a
// string of its own.
void append_number(std::string& out, double x) {
  // Three ways, from cheapest to most general: whole numbers, short fractions, then std::to_chars.
  // Zero is kept out of the whole-number path because its sign can't be seen with x < 0;
  // std::to_chars does write the sign of a negative zero.
  const double a = std::fabs(x);
  // Whole numbers, the most common constants, print as integers do.
  if (x != 0 && a < 1e15 && x == std::floor(x)) {
    if (x < 0) out += '-';
    append_index(out, static_cast<size_t>(a));
    out += ".0";
    return;
  }
  if (append_short_fraction(out, x)) return;
  // Takes zero, fractions that need more than six places and large values below 1e16. The bounds
  // must stay those of vxsl_format_number, or the two would print the same number differently.
  if (std::isfinite(x) && (x == 0 || (a >= 1e-4 && a < 1e16))) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    const std::string_view digits(buf, static_cast<size_t>(r.ptr - buf));
    out += digits;
    // Without a point the digits would be an integer literal in WGSL, and `(1 / 2)` would divide
    // as integers and give 0.
    if (digits.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  // What is left is too small, too large or not finite.
  out += vxsl_format_number(x);
}

std::optional<ShaderError> emit_arg_into(const ShaderEmitter& e, const ArgValue& arg, std::optional<ValueType> width,
                                         SourceSpan at, std::string& out);

// The custom forms, by op name.
std::optional<ShaderError> emit_special_into(const ShaderEmitter& e, const LoweredCall& call, SourceSpan at,
                                             std::string& out) {
  // `out` may already hold part of the call when an error comes back, so a caller must drop the
  // text on failure. The branches read arguments by position, which ties them to the parameter
  // order of the catalogue.
  const std::string_view name = call.op->name;
  auto arg = [&](size_t i) -> const ArgValue* { return i < call.args.size() ? &call.args[i] : nullptr; };
  // Renders argument i at width w straight into `out`. A missing argument becomes an internal
  // error here, so the branches below can call this without testing for it.
  auto render = [&](size_t i, std::optional<ValueType> w) -> std::optional<ShaderError> {
    if (!arg(i)) return vxsl_error_at(fmt("internal: special op `{}`", name), at);
    return emit_arg_into(e, *arg(i), w, at, out);
  };
  // A left-out parameter normally arrives as a Const holding its default, not as a shorter list,
  // so both cases count as omitted. An optional argument has to be tested with this before it is
  // rendered.
  auto omitted = [&](size_t i) { return !arg(i) || arg(i)->kind == ArgValue::Kind::Const; };

  if (name == "sample" || name == "sampleTriplanar") {
    // The slot number becomes part of the WGSL names, so it must be known here and can't be an
    // expression.
    if (!arg(0) || arg(0)->kind != ArgValue::Kind::TextureSlot) return vxsl_error_at("internal: sample slot", at);
    const uint32_t k = arg(0)->slot;
    const auto slot_pair = [&] {
      out += "vxsl_tex";
      append_index(out, k);
      out += ", vxsl_samp";
      append_index(out, k);
      out += ", ";
    };
    if (name == "sample") {
      // For slot 2 this gives `vxsl_tiled_sample(vxsl_tex2, vxsl_samp2, <uv>, P.t2a, P.t2b)`, with
      // both tiling vectors of the slot.
      out += "vxsl_tiled_sample(";
      slot_pair();
      if (auto err = render(1, ValueType::Vec2)) return err;
      out += ", P.t";
      append_index(out, k);
      out += "a, P.t";
      append_index(out, k);
      out += "b)";
      return std::nullopt;
    }
    // Takes two vec3 arguments and, of the slot's tiling, just the z and w of its second vector.
    out += "vxsl_triplanar(";
    slot_pair();
    if (auto err = render(1, ValueType::Vec3)) return err;
    out += ", ";
    if (auto err = render(2, ValueType::Vec3)) return err;
    out += ", P.t";
    append_index(out, k);
    out += "b.z, P.t";
    append_index(out, k);
    out += "b.w)";
    return std::nullopt;
  }
  if (name == "palette") {
    // The palette is resolved while emitting: its four rows go into the call as constants. The
    // name must therefore be a string literal, and an unknown one is reported to the shader's
    // author at the call's span.
    if (!arg(1) || arg(1)->kind != ArgValue::Kind::Str) return vxsl_error_at("internal: palette name", at);
    auto k = vxsl_palette_lookup(arg(1)->text);
    if (!k) return vxsl_unknown_palette(arg(1)->text, at);
    out += "vxsl_palette(";
    if (auto err = render(0, ValueType::Float)) return err;
    for (const auto& c : *k) {
      out += ", ";
      out += vxsl_vec3_text(c[0], c[1], c[2]);
    }
    out += ")";
    return std::nullopt;
  }
  if (name == "baseTexture") {
    // The raster host reads the base texture through the material's tiling,
    // which travels in the vertex outputs beside the uv.
    if (omitted(0)) {
      out += e.target == EmitTarget::Ui ? "textureSample(tex, samp, vxsl_uv(in))"
                                        : "base_texel(in.uv, in.rim, in.tile, in.lpos, in.lnorm)";
      return std::nullopt;
    }
    // With an explicit uv the texture is read directly, past the material's tiling, and in the
    // same form for each target.
    out += "textureSample(tex, samp, ";
    if (auto err = render(0, ValueType::Vec2)) return err;
    out += ")";
    return std::nullopt;
  }
  if (name == "backdrop") {
    if (omitted(0)) {
      out += "textureSample(vxsl_backdrop, vxsl_backdrop_samp, vxsl_screen_uv(in))";
      return std::nullopt;
    }
    // The argument is an offset added to the fragment's own screen position, not a position that
    // replaces it.
    out += "textureSample(vxsl_backdrop, vxsl_backdrop_samp, vxsl_screen_uv(in) + ";
    if (auto err = render(0, ValueType::Vec2)) return err;
    out += ")";
    return std::nullopt;
  }
  if (name == "applyFog" || name == "sunShadow") {
    out += name == "applyFog" ? "apply_fog(" : "sun_shadow(";
    if (auto err = render(0, ValueType::Vec3)) return err;
    out += ", ";
    if (auto err = render(1, ValueType::Vec3)) return err;
    out += ", ";
    out += kPix;
    out += ")";
    return std::nullopt;
  }
  if (name == "litSurface") {
    // Tests for a written expression, so a normal that is absent or stands at its default selects
    // `vxsl_lit`, which takes none.
    const bool with_normal = arg(1) && arg(1)->kind == ArgValue::Kind::Expr;
    out += with_normal ? "vxsl_lit_n(in, front, " : "vxsl_lit(in, front, ";
    if (auto err = render(0, ValueType::Vec3)) return err;
    if (with_normal) {
      out += ", ";
      if (auto err = render(1, ValueType::Vec3)) return err;
    }
    out += ")";
    return std::nullopt;
  }
  if (name == "sceneColor" || name == "sceneDepth" || name == "sceneNormal") {
    // The three ops differ in the helper they call; without an argument they read at the pixel's
    // own uv.
    out += name == "sceneColor" ? "vxsl_post_color(" : name == "sceneDepth" ? "vxsl_post_depth(" : "vxsl_post_normal(";
    if (omitted(0)) {
      out += "in.uv)";
      return std::nullopt;
    }
    if (auto err = render(0, ValueType::Vec2)) return err;
    out += ")";
    return std::nullopt;
  }
  // A catalogue op marked Custom needs a branch above, or its calls end here.
  return vxsl_error_at(fmt("internal: special op `{}`", name), at);
}

// The width an op's argument is written at (none: as it is).
std::optional<ValueType> arg_width(const LoweredCall& call, size_t index) {
  // The index must be below the op's param_count. Slot and String parameters get no width, and
  // neither does a T or V that the checker left unresolved.
  const OpParam& param = call.op->params()[index];
  std::optional<ValueType> w;
  switch (param.kind) {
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
  // Takes the width back for parameters that must stay scalar. In a `mix` resolved to vec3, a
  // float given for a blended value is widened, but `t` is written as it is.
  if (w && never_splatted_param(*call.op, index)) w.reset();
  return w;
}

std::optional<ShaderError> emit_args_into(const ShaderEmitter& e, const LoweredCall& call, SourceSpan at,
                                          std::string& out) {
  const auto params = call.op->params();
  // The shorter of the two lists bounds the loop, so arg_width is not asked about a parameter the
  // op doesn't have.
  const size_t n = std::min(call.args.size(), params.size());
  for (size_t i = 0; i < n; ++i) {
    if (i) out.append(", ", 2);
    if (auto err = emit_arg_into(e, call.args[i], arg_width(call, i), at, out)) return err;
  }
  return std::nullopt;
}

}  // namespace

namespace detail {

std::optional<ShaderError> emit_op_into(const ShaderEmitter& e, ExprId id, std::string& out) {
  const SourceSpan at = e.shader->exprs[id].span;
  const LoweredCall* call = lowered(e, id);
  if (!call || !call->op) return vxsl_error_at("internal: call without its lowered form", at);
  const OpDef& op = *call->op;
  // Constructor arguments stand in written order, not one per parameter, so arg_width doesn't
  // apply. They keep their own widths because WGSL accepts mixed ones, as in `vec3<f32>(v.xy,
  // 1.0)`, and widening a float would add components.
  if (detail::is_vector_constructor(op)) {
    out += op.name;
    out += "<f32>(";
    for (size_t i = 0; i < call->args.size(); ++i) {
      if (i) out.append(", ", 2);
      if (auto err = emit_arg_into(e, call->args[i], std::nullopt, at, out)) return err;
    }
    out += ')';
    return std::nullopt;
  }
  if (op.emission == Emission::Custom) return emit_special_into(e, *call, at, out);
  // WGSL's dot, normalize and reflect take vectors only; on floats the
  // checker lets them through, so they are written out as scalar arithmetic.
  if (call->generic == uint8_t(ValueType::Float) && std::min(call->args.size(), op.params().size()) >= 1 &&
      (op.name == "dot" || op.name == "normalize" || op.name == "reflect")) {
    // Rendered to separate strings, because `reflect` needs its arguments more than once and in
    // another order.
    auto args = vxsl_emit_args(e, *call, at);
    if (!args) return args.error();
    const auto& a = *args;
    if (op.name == "dot" && a.size() == 2) {
      out += fmt("({} * {})", a[0], a[1]);
      return std::nullopt;
    }
    // For a float, x / |x| is its sign: -3 gives -1. At 0 the result is 0, with no division by
    // zero.
    if (op.name == "normalize") {
      out += fmt("sign({})", a[0]);
      return std::nullopt;
    }
    // The usual i - 2 * dot(n, i) * n with the dot as a product: i = 3 and n = 1 give 3 - 2 * 3 *
    // 1 = -3.
    if (op.name == "reflect" && a.size() == 2) {
      out += fmt("({0} - 2.0 * ({1} * {0}) * {1})", a[0], a[1]);
      return std::nullopt;
    }
    // Reached when `dot` or `reflect` has an argument count other than two. The suffix is 1
    // because the width is known to be float here.
    out += op.wgsl_name;
    if (op.emission == Emission::Helper) out += '1';
    out += '(';
    for (size_t i = 0; i < a.size(); ++i) {
      if (i) out.append(", ", 2);
      out += a[i];
    }
    out += ')';
    return std::nullopt;
  }
  out += op.wgsl_name;
  // The helper's variant is named by its component count, one more than the type code: vec3 has
  // code 2 and gives the suffix `3`. kNoType is 255 and must be caught before the addition; such
  // calls use variant 1.
  if (op.emission == Emission::Helper) out += static_cast<char>('0' + (call->generic == kNoType ? 1 : int(call->generic) + 1));
  out += '(';
  if (auto err = emit_args_into(e, *call, at, out)) return err;
  out += ')';
  return std::nullopt;
}

// Long chains of infix operators, negations and swizzles nest without limit,
// so they are walked with an explicit stack; only calls recurse, and their
// nesting is bounded by the parser. The stack is shared by the nested walks
// of one thread: each leaves it as it found it.
std::optional<ShaderError> emit_expr_into(const ShaderEmitter& e, ExprId root, std::string& out) {
  // Either fixed text to write or a node still to expand. The text is a view, so it has to point
  // at something that outlives the walk; the steps below use literals and static tables.
  struct Step {
    bool literal;
    ExprId id;
    std::string_view text;
  };
  thread_local std::vector<Step> todo;
  // Steps under this mark belong to outer walks on the same thread. The loop stops at the mark, so
  // a nested call can't consume what its caller has yet to write.
  const size_t base = todo.size();
  struct Restore {
    std::vector<Step>& todo;
    size_t base;
    // Runs on the error returns too. Without it the leftover steps of a failed walk would be
    // written into the next expression.
    ~Restore() { todo.resize(base); }
  } restore{todo, base};
  todo.push_back({false, root, {}});
  static constexpr std::string_view kOps[] = {" + ", " - ", " * ", " / "};
  while (todo.size() > base) {
    // Copied, not referenced: the pushes below may move the vector's storage.
    Step s = todo.back();
    todo.pop_back();
    if (s.literal) {
      out += s.text;
      continue;
    }
    if (s.id >= e.shader->exprs.size()) return vxsl_error_at("internal: node out of range", {});
    const ExprNode& node = e.shader->exprs[s.id];
    // The case numbers are positions in the ExprKind variant, so adding or moving an alternative
    // there means renumbering here. Strings (2) and textures (5) have no value form and take the
    // default.
    switch (node.kind.index()) {
      case 0:  // number
        append_number(out, std::get<NumberExpr>(node.kind).value);
        break;
      case 1: {  // colour
        const auto& c = std::get<ColorExpr>(node.kind);
        out += "vec4<f32>(";
        for (int k = 0; k < 4; ++k) {
          if (k) out += ", ";
          // The float is widened to double before printing, so 0.5 stays `0.5` but 0.1 is written
          // as `0.10000000149011612`, the exact float and not the digits in the source.
          append_number(out, c.rgba[k]);
        }
        out += ')';
        break;
      }
      case 3: {  // built-in input
        const auto* b = &std::get<BuiltinExpr>(node.kind);
        // An index past the table gets the name `?`, which has no text for any target and so ends
        // in the error below.
        std::string_view name = b->index < kBuiltinInputs.size() ? kBuiltinInputs[b->index].name : "?";
        std::string_view t = builtin_text(e.target, name);
        if (t.empty()) return vxsl_error_at(fmt("internal: builtin `{}` outside its stages", name), node.span);
        out += t;
        break;
      }
      case 4: {  // uniform
        const auto* u = &std::get<UniformExpr>(node.kind);
        if (u->index >= e.shader->uniforms.size()) return vxsl_error_at("internal: unknown uniform", node.span);
        const std::string_view sw = uniform_swizzle(e.shader->uniforms[u->index]);
        switch (e.target) {
          case EmitTarget::Sdf:
            out += "G.shape_uniforms[";
            // The shapes share one array in runs of 16, the same number as kMaxShaderUniforms:
            // uniform 3 of shape 2 is entry 3 + 16 * 2 = 35. A larger limit without a wider run
            // would make shapes read each other's values.
            append_index(out, u->index + 16 * e.shape_index);
            out += "u]";
            break;
          case EmitTarget::Sky:
            out += "G.sky_uniforms[";
            append_index(out, u->index);
            out += "u]";
            break;
          default:
            out += "P.u";
            append_index(out, u->index);
            break;
        }
        out += sw;
        break;
      }
      case 6: {  // let
        const auto* l = &std::get<LetExpr>(node.kind);
        if (l->index >= e.shader->lets.size()) return vxsl_error_at("internal: unknown let", node.span);
        // Writes a reference, not the bound expression: let 4 named `glow` is `l4_glow`. The
        // prefix keeps the name clear of WGSL's reserved words, and the index keeps two lets
        // apart. The statement that declares the let must spell it the same way.
        out += 'l';
        append_index(out, l->index);
        out += '_';
        out += e.shader->lets[l->index].name;
        break;
      }
      case 7:  // call
        // The nested walk starts above the steps still waiting here and removes its own before it
        // returns.
        if (auto err = emit_op_into(e, s.id, out)) return err;
        break;
      case 8: {  // infix
        const auto* in = &std::get<InfixExpr>(node.kind);
        // Pushed last part first, since the stack gives back the newest step: `a + b` comes out as
        // `(`, a, ` + `, b, `)`.
        todo.push_back({true, 0, ")"});
        todo.push_back({false, in->right, {}});
        // The mask keeps the index within the four entries of kOps.
        todo.push_back({true, 0, kOps[static_cast<int>(in->op) & 3]});
        todo.push_back({false, in->left, {}});
        todo.push_back({true, 0, "("});
        break;
      }
      case 9: {  // negation
        const auto* ng = &std::get<NegExpr>(node.kind);
        todo.push_back({true, 0, ")"});
        todo.push_back({false, ng->operand, {}});
        // The parentheses keep two negations in a row apart: they give `(-(-x))`, where a bare
        // `--` is a token of its own in WGSL.
        todo.push_back({true, 0, "(-"});
        break;
      }
      case 10: {  // swizzle
        const auto* sw = &std::get<SwizzleExpr>(node.kind);
        // A float takes x and r to spread itself (`t.xx`), but WGSL has no
        // swizzles of a scalar: one letter is the float itself, more are the
        // vector made of it.
        if (vxsl_node_type(*e.checked, sw->base) == ValueType::Float) {
          static constexpr std::string_view kSplats[] = {"", "vec2<f32>(", "vec3<f32>(", "vec4<f32>("};
          // The cap keeps width - 1 inside kSplats. Its first entry stays empty because a single
          // letter needs no wrapper.
          const std::size_t width = std::min<std::size_t>(sw->letters.size(), 4);
          if (width > 1) todo.push_back({true, 0, ")"});
          // The base is written once however many letters there are: `t.xxx` becomes
          // `vec3<f32>(t)`, so a costly base is not evaluated again per component.
          todo.push_back({false, sw->base, {}});
          if (width > 1) todo.push_back({true, 0, kSplats[width - 1]});
          break;
        }
        // The language lets one swizzle mix the xyzw and rgba names (`.zgb`);
        // WGSL does not, so every swizzle is written with the xyzw names.
        // The stack writes last in first out, so the letters go on reversed.
        static constexpr std::string_view kNames = "xyzw";
        // For `.zgb` the letters map to positions 2, 1 and 2, and the output reads `.zyz`.
        for (auto c = sw->letters.rbegin(); c != sw->letters.rend(); ++c)
          todo.push_back({true, 0, kNames.substr(static_cast<std::size_t>(xyzw_index(*c)), 1)});
        todo.push_back({true, 0, "."});
        // Pushed last, so it is written first. An infix or negated base brings its own
        // parentheses, so the point applies to the whole of it.
        todo.push_back({false, sw->base, {}});
        break;
      }
      default:
        return vxsl_error_at("internal: bare texture/string", node.span);
    }
  }
  return std::nullopt;
}

}  // namespace detail

namespace {

std::optional<ShaderError> emit_arg_into(const ShaderEmitter& e, const ArgValue& arg, std::optional<ValueType> width,
                                         SourceSpan at, std::string& out) {
  switch (arg.kind) {
    case ArgValue::Kind::Expr: {
      // Remembers where the argument begins, so that a wrapper can still be put in front of it
      // once it is written.
      const size_t start = out.size();
      if (auto err = detail::emit_expr_into(e, arg.expr, out)) return err;
      // Splats a float that stands where a vector is expected. A vector argument is left as it is,
      // even when its width differs; matching widths is the checker's job.
      if (width && *width != ValueType::Float && vxsl_node_type(*e.checked, arg.expr) == ValueType::Float) {
        const std::string_view type = vec_type(*width);
        // Makes room for the type name and its parenthesis in one shift. For vec3, ten `(` go in
        // and the nine characters of `vec3<f32>` overwrite the first nine, which leaves the tenth
        // as the opening parenthesis.
        out.insert(start, type.size() + 1, '(');
        out.replace(start, type.size(), type);
        out += ')';
      }
      return std::nullopt;
    }
    case ArgValue::Kind::Const: append_number(out, arg.constant); return std::nullopt;
    // Texture slots and strings make sense just to the custom forms, which read them from the
    // argument without rendering it.
    default: return vxsl_error_at("internal: const param as value", at);
  }
}

}  // namespace

void vxsl_push_line(ShaderEmitter& e, std::string line, std::optional<SourceSpan> span) {
  // Recorded before the counter moves on, so the entry carries this line's own 0-based number.
  // `line` must hold no newline of its own, or the later entries would point too early.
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

// The match is exact, including case. The coefficients are returned as a copy.
std::optional<PaletteCoefficients> vxsl_palette_lookup(std::string_view name) {
  for (const auto& p : kPalettes)
    if (p.name == name) return p.k;
  return std::nullopt;
}

std::string vxsl_format_number(double x) {
  // NaN and infinity are handled first because the digit handling below expects a finite number.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  const double a = std::fabs(x);
  // Plain decimals inside this range: 3 gives `3`, to which `.0` is added.
  if (x == 0 || (a >= 1e-4 && a < 1e16)) {
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  }
  // Scientific: drop the exponent's plus sign and leading zeros.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  // std::to_chars writes at least two exponent digits and a sign: `1e-05` becomes `1e-5`, and
  // `2.5e+20` becomes `2.5e20`. The exponent already marks the literal as a float, so no `.0` is
  // needed.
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
  std::string out;
  // On an error the partly written string is dropped and the caller gets the error alone.
  if (auto err = emit_arg_into(e, arg, width, at, out)) return std::unexpected(std::move(*err));
  return out;
}

// Gives the arguments as separate texts at the widths emit_args_into would use, for callers that
// place them in a form of their own. The first failing argument ends the list.
std::expected<std::vector<std::string>, ShaderError> vxsl_emit_args(const ShaderEmitter& e, const LoweredCall& call,
                                                                    SourceSpan at) {
  std::vector<std::string> out;
  const auto params = call.op->params();
  const size_t n = std::min(call.args.size(), params.size());
  for (size_t i = 0; i < n; ++i) {
    std::string s;
    if (auto err = emit_arg_into(e, call.args[i], arg_width(call, i), at, s)) return std::unexpected(std::move(*err));
    out.push_back(std::move(s));
  }
  return out;
}

Emitted vxsl_emit_op(const ShaderEmitter& e, ExprId id) {
  std::string out;
  if (auto err = detail::emit_op_into(e, id, out)) return std::unexpected(std::move(*err));
  return out;
}

// Starts with an empty string, so a caller never sees the half-written text of a failed walk.
Emitted vxsl_emit_expr(const ShaderEmitter& e, ExprId root) {
  std::string out;
  if (auto err = detail::emit_expr_into(e, root, out)) return std::unexpected(std::move(*err));
  return out;
}

}  // namespace vexmora_shader
