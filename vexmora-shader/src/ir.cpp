// The type checker: types every node for the shader's stage, matches calls
// against the vector constructors and the op catalogue, and checks the
// stage's outputs. It reports every error it finds, in a fixed order.
#include <cmath>

#include "vexmora_core/panic.hpp"
#include "vexmora_shader/ir.hpp"

namespace vexmora_shader {
namespace {

// Types a shader in one pass: the lets in list order, then the output expressions, with each
// node's type written to a table that goes out with the lowered calls. vxsl_expr_type drives the
// pass and hands nodes to the infix, swizzle, leaf and call helpers, which call back into it for
// operands and arguments. A helper that finds a mistake reports it and returns kNoType, and
// callers pass that up without a second report, so one bad leaf doesn't set off a chain of
// messages. The result is handed over only when no error was collected.
std::string tick(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.append("`").append(s).append("`");
  return out;
}

std::string_view type_name(uint8_t t) { return value_type_name(static_cast<ValueType>(t)); }

// A type's code is its component count less one: float is 0 and vec4 is 3. Width sums, swizzle
// bounds and swizzle results below all do arithmetic on this, so the order of the value types
// matters.
constexpr uint8_t code(ValueType t) { return static_cast<uint8_t>(t); }
constexpr uint8_t kFloat = code(ValueType::Float);
constexpr uint8_t kVec2 = code(ValueType::Vec2);
constexpr uint8_t kVec3 = code(ValueType::Vec3);
constexpr uint8_t kVec4 = code(ValueType::Vec4);

// Position and colour letters share the same indexes, and nothing here stops a swizzle from mixing
// them: "xg" reads components 0 and 1.
int swizzle_component(char c) {
  switch (c) {
    case 'x': case 'r': return 0;
    case 'y': case 'g': return 1;
    case 'z': case 'b': return 2;
    case 'w': case 'a': return 3;
    default: return -1;
  }
}

class Checker {
 public:
  // Dereferences the stage, so the caller must have made sure there is one. The AST is held by
  // reference and has to outlive the checker.
  explicit Checker(const ShaderAst& ast) : ast_(ast), nodes_(ast.exprs.data()), stage_(*ast.stage) {
    out_.node_types.assign(ast.exprs.size(), kNoType);
    // Points into the vector's own storage, so node_types must not be resized after this.
    types_ = out_.node_types.data();
    size_t calls = 0;
    for (const ExprNode& n : ast.exprs) calls += std::holds_alternative<CallExpr>(n.kind);
    out_.calls.reserve(ast.exprs.size(), calls);
    let_types_.assign(ast.lets.size(), kNoType);
  }

  std::expected<CheckedShader, std::vector<ShaderError>> run() {
    // Each let's type is stored before the next let is typed, since a LetExpr just reads this
    // table. Lets that no output uses are checked too.
    for (size_t i = 0; i < ast_.lets.size(); ++i) let_types_[i] = vxsl_expr_type(ast_.lets[i].value);
    check_outputs();
    if (ast_.blend != BlendMode::Opaque && stage_ != ShaderStage::Fragment)
      report("`blend` only applies to fragment shaders", {});
    // Both exits move a member out, so a Checker is good for one run only.
    if (!errors_.empty()) return std::unexpected(std::move(errors_));
    return std::move(out_);
  }

 private:
  void report(std::string message, SourceSpan span) { errors_.push_back(ShaderError{std::move(message), span}); }
  const ExprNode& node(ExprId id) const { return nodes_[id]; }

  // The node's type, recorded in node_types; kNoType when it failed. Chains
  // of left operands and swizzle bases (which the parser builds in a loop,
  // with no nesting limit) are walked without recursion.
  uint8_t vxsl_expr_type(ExprId id) {
    // Operands and arguments re-enter this method while outer nodes still wait on spine_. Each
    // call remembers the height it started from and unwinds only to there. For (a + b) + c the
    // outer and then the inner sum are pushed, a is typed as the leaf, and the sums are finished
    // inner first, each typing its right operand on the way.
    const size_t base = spine_.size();
    ExprId cur = id;
    for (;;) {
      if (types_[cur] != kNoType) break;
      const ExprKind& k = node(cur).kind;
      if (const auto* in = std::get_if<InfixExpr>(&k)) {
        spine_.push_back(cur);
        cur = in->left;
      } else if (const auto* sw = std::get_if<SwizzleExpr>(&k)) {
        spine_.push_back(cur);
        cur = sw->base;
      } else {
        break;
      }
    }
    uint8_t t = types_[cur] != kNoType ? types_[cur] : leaf_type(cur);
    types_[cur] = t;
    while (spine_.size() > base) {
      // The id is copied and popped before the helper runs, because typing the right operand can
      // push onto this same vector.
      ExprId n = spine_.back();
      spine_.pop_back();
      const ExprKind& k = node(n).kind;
      if (const auto* in = std::get_if<InfixExpr>(&k)) t = infix_type(n, *in, t);
      else t = swizzle_type(n, std::get<SwizzleExpr>(k), t);
      types_[n] = t;
    }
    return t;
  }

  uint8_t infix_type(ExprId id, const InfixExpr& in, uint8_t l) {
    // The right side is typed even when the left has failed, so mistakes on both sides are
    // reported.
    uint8_t r = vxsl_expr_type(in.right);
    if (l == kNoType || r == kNoType) return kNoType;
    // Equal types stay as they are, and a float spreads over a vector on either side: vec3 with
    // float gives vec3. Two vectors of different widths, such as vec2 and vec3, are refused.
    if (l == r) return l;
    if (l == kFloat) return r;
    if (r == kFloat) return l;
    const char symbol = infix_symbol(in.op);
    report("can't " + tick(std::string_view(&symbol, 1)) + " a " +
               std::string(type_name(l)) + " and a " + std::string(type_name(r)),
           node(id).span);
    return kNoType;
  }

  uint8_t swizzle_type(ExprId id, const SwizzleExpr& sw, uint8_t base) {
    if (base == kNoType) return kNoType;
    const std::string& letters = sw.letters;
    if (letters.empty() || letters.size() > 4) {
      report("bad swizzle " + tick("." + letters), node(id).span);
      return kNoType;
    }
    for (char c : letters) {
      int comp = swizzle_component(c);
      if (comp < 0) {
        report("bad swizzle component " + tick(std::string_view(&c, 1)), node(id).span);
        return kNoType;
      }
      // base + 1 is the number of components the base has. On a vec2 (code 1) "y" is component 1
      // and passes, while "z" is 2 and is refused. A float has one component, so "xxx" on it is
      // accepted and gives a vec3.
      if (comp >= base + 1) {
        report("swizzle " + tick("." + letters) + " reads component " + tick(std::string_view(&c, 1)) + " of a " +
                   std::string(type_name(base)),
               node(id).span);
        return kNoType;
      }
    }
    return static_cast<uint8_t>(letters.size() - 1);
  }

  // Types the nodes that end a spine. Negation and calls go back through vxsl_expr_type for what
  // they contain, so those do nest by recursion.
  uint8_t leaf_type(ExprId id) {
    const ExprNode& n = node(id);
    return std::visit(
        [&](const auto& e) -> uint8_t {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, NumberExpr>) {
            return kFloat;
          } else if constexpr (std::is_same_v<E, ColorExpr>) {
            return kVec4;
          } else if constexpr (std::is_same_v<E, BuiltinExpr>) {
            const BuiltinInput& b = kBuiltinInputs[e.index];
            if (!b.allows(stage_)) {
              report(tick(b.name) + " is not available in " + std::string(stage_name(stage_)) + " shaders", n.span);
              return kNoType;
            }
            return code(b.type);
          } else if constexpr (std::is_same_v<E, UniformExpr>) {
            return code(ast_.uniforms[e.index].value_type);
          } else if constexpr (std::is_same_v<E, LetExpr>) {
            return let_types_[e.index];
          } else if constexpr (std::is_same_v<E, NegExpr>) {
            return vxsl_expr_type(e.operand);
          } else if constexpr (std::is_same_v<E, StrExpr>) {
            // Reached only when a string stands where a value is expected; call_type reads the
            // strings meant for string parameters itself and never types them. Texture slots work
            // the same way.
            report("a string is only valid as a named op parameter (e.g. palette(n, \"sunset\"))", n.span);
            return kNoType;
          } else if constexpr (std::is_same_v<E, TextureExpr>) {
            report("a texture slot is only valid as the first argument of sample()", n.span);
            return kNoType;
          } else if constexpr (std::is_same_v<E, CallExpr>) {
            return call_type(id, e);
          } else {
            // Infix and swizzle nodes are typed by vxsl_expr_type itself.
            return vxsl_expr_type(id);
          }
        },
        n.kind);
  }

  // Vector constructors are looked up first, so they win over an op of the same name. The first
  // mistake ends the check of this call, and a call is lowered only after all its arguments have
  // passed.
  uint8_t call_type(ExprId id, const CallExpr& c) {
    const SourceSpan call_span = node(id).span;
    if (const OpDef* ctor = vxsl_find_vector_constructor(c.callee)) {
      for (const CallArg& a : c.args) {
        if (a.name) {
          report("vector constructors take positional arguments", call_span);
          return kNoType;
        }
      }
      // Constructor arguments are counted by components: a vec2 and two floats give 2 + 1 + 1 = 4,
      // which fits a vec4.
      int width = 0;
      uint8_t only = kNoType;
      for (const CallArg& a : c.args) {
        uint8_t t = vxsl_expr_type(a.value);
        if (t == kNoType) return kNoType;
        width += t + 1;
        only = t;
      }
      const int need = static_cast<int>(ctor->result) + 1;
      // A single float may fill the whole vector, so a vec3 from one float passes with width 1
      // against a need of 3. only holds the last argument's type, hence the test for exactly one
      // argument.
      if (width != need && !(c.args.size() == 1 && only == kFloat)) {
        report(std::string(ctor->name) + "(…) needs " + std::to_string(need) + " components, got " +
                   std::to_string(width),
               call_span);
        return kNoType;
      }
      // Every argument has a component at least, so there are at most four.
      if (LoweredCall* lowered = out_.calls.add(id)) {
        lowered->op = ctor;
        for (const CallArg& a : c.args) lowered->args.emplace_back(ArgValue::Kind::Expr, a.value);
      }
      return static_cast<uint8_t>(ctor->result);
    }

    const OpDef* op = vxsl_find_op(c.callee);
    if (!op) {
      report("unknown op " + tick(c.callee), call_span);
      return kNoType;
    }
    if (!op->allows(stage_)) {
      report(tick(op->name) + " is not available in " + std::string(stage_name(stage_)) + " shaders", call_span);
      return kNoType;
    }

    // Arguments to parameters: positional ones fill the first empty slot.
    const auto params = op->params();
    // slot[p] is the index in c.args of the argument for parameter p, or -1 while it has none.
    // With three parameters, one positional argument and then one naming the third gives 0, -1, 1.
    // An op may not have more than kMaxOpParams parameters, or this array is overrun.
    std::array<int, kMaxOpParams> slot;
    slot.fill(-1);
    bool named_seen = false;
    for (size_t i = 0; i < c.args.size(); ++i) {
      const CallArg& a = c.args[i];
      const SourceSpan arg_span = node(a.value).span;
      if (!a.name) {
        if (named_seen) {
          report("positional arguments can't follow named ones", arg_span);
          return kNoType;
        }
        size_t p = 0;
        while (p < params.size() && slot[p] >= 0) ++p;
        if (p == params.size()) {
          report("too many arguments for " + tick(op->name), arg_span);
          return kNoType;
        }
        slot[p] = static_cast<int>(i);
      } else {
        named_seen = true;
        size_t p = 0;
        while (p < params.size() && params[p].name != *a.name) ++p;
        if (p == params.size()) {
          report(tick(op->name) + " has no parameter " + tick(*a.name), arg_span);
          return kNoType;
        }
        // Also catches a name whose parameter was already filled by position.
        if (slot[p] >= 0) {
          report(tick(params[p].name) + " given twice", arg_span);
          return kNoType;
        }
        slot[p] = static_cast<int>(i);
      }
    }

    // The one type shared by the op's T and V parameters, kNoType until an argument settles it.
    // Parameters left to their defaults have no say in it.
    uint8_t g = kNoType;
    for (size_t p = 0; p < params.size(); ++p) {
      const OpParam& param = params[p];
      if (slot[p] < 0) {
        if (!param.default_value) {
          report(tick(op->name) + " is missing " + tick(param.name), call_span);
          return kNoType;
        }
        continue;
      }
      const ExprId arg = c.args[static_cast<size_t>(slot[p])].value;
      const SourceSpan arg_span = node(arg).span;
      if (param.kind == ParamKind::Slot) {
        const auto* tex = std::get_if<TextureExpr>(&node(arg).kind);
        if (!tex) {
          report(tick(param.name) + " must be a declared texture slot", arg_span);
          return kNoType;
        }
        continue;
      }
      if (param.kind == ParamKind::String) {
        const auto* str = std::get_if<StrExpr>(&node(arg).kind);
        if (!str) {
          report(tick(param.name) + " must be a string literal", arg_span);
          return kNoType;
        }
        continue;
      }
      const uint8_t a = vxsl_expr_type(arg);
      if (a == kNoType) return kNoType;
      bool ok = true;
      switch (param.kind) {
        case ParamKind::Float: case ParamKind::Vec2: case ParamKind::Vec3: case ParamKind::Vec4:
          // Compares the parameter kind with a type code directly, so the first four kinds must
          // keep the same values as the value types. A float is accepted for any vector parameter.
          ok = a == static_cast<uint8_t>(param.kind) || a == kFloat;
          break;
        case ParamKind::T:
          // Floats give way to the first vector seen: float, vec3, float ends as vec3, whereas
          // vec3 followed by vec2 is refused.
          if (g == kNoType) g = a;
          else if (a == kFloat) {}
          else if (g == kFloat) g = a;
          else ok = a == g;
          break;
        case ParamKind::V:
          // Takes a vec2 or vec3 only, with no widening from float, and it must agree with a type
          // already settled.
          ok = (a == kVec2 || a == kVec3) && (g == kNoType || a == g);
          if (ok) g = a;
          break;
        default:
          break;
      }
      if (!ok) {
        report(tick(param.name) + " of " + tick(op->name) + " can't take a " + std::string(type_name(a)), arg_span);
        return kNoType;
      }
    }
    uint8_t result;
    if (op->result == ResultRule::T || op->result == ResultRule::V) {
      // Happens when every parameter that could settle the type was left to its default.
      if (g == kNoType) {
        report("can't infer the type of " + tick(op->name) + " here", call_span);
        return kNoType;
      }
      result = g;
    } else {
      result = static_cast<uint8_t>(op->result);
    }
    // The arguments are lowered in place once the whole call is known good.
    LoweredCall* lowered = out_.calls.add(id);
    if (!lowered) return result;
    lowered->op = op;
    lowered->generic = g;
    // Writes one entry per parameter, in parameter order and not call order, with defaults filled
    // in as constants. The loop above has already refused missing defaults and wrong node kinds,
    // so the dereference and the std::get calls here hold.
    for (size_t p = 0; p < params.size(); ++p) {
      if (slot[p] < 0) {
        lowered->args.emplace_back(ArgValue::Kind::Const, ExprId{0}, *params[p].default_value);
        continue;
      }
      const ExprId arg = c.args[static_cast<size_t>(slot[p])].value;
      if (params[p].kind == ParamKind::Slot)
        lowered->args.emplace_back(ArgValue::Kind::TextureSlot, ExprId{0}, 0.0, std::get<TextureExpr>(node(arg).kind).index);
      else if (params[p].kind == ParamKind::String)
        lowered->args.emplace_back(ArgValue::Kind::Str, ExprId{0}, 0.0, uint32_t{0}, std::get<StrExpr>(node(arg).kind).text);
      else
        lowered->args.emplace_back(ArgValue::Kind::Expr, arg);
    }
    return result;
  }

  // A missing output, or one whose type is not among the allowed ones.
  void vxsl_check_output(std::string_view name, std::initializer_list<uint8_t> allowed) {
    auto it = ast_.outputs.find(std::string(name));
    if (it == ast_.outputs.end()) {
      report("missing " + tick("output " + std::string(name) + " = …"), {});
      return;
    }
    // A kNoType result is dropped without a message about the output, as the type to complain
    // about is unknown.
    uint8_t t = vxsl_expr_type(it->second);
    if (t == kNoType) return;
    for (uint8_t a : allowed)
      if (a == t) return;
    std::string names;
    for (uint8_t a : allowed) {
      if (!names.empty()) names += " or ";
      names += type_name(a);
    }
    report(tick("output " + std::string(name)) + " must be " + names + ", got " + std::string(type_name(t)),
           node(it->second).span);
  }

  // An sdf shader must have a float sdf output and may add a vec3 color; the other stages must
  // have a color of vec3 or vec4. Outputs under other names are reported by name alone, without
  // typing their expressions.
  void check_outputs() {
    const std::string_view stage = stage_name(stage_);
    if (stage_ == ShaderStage::Sdf) {
      vxsl_check_output("sdf", {kFloat});
      if (ast_.outputs.contains("color")) vxsl_check_output("color", {kVec3});
    } else {
      vxsl_check_output("color", {kVec3, kVec4});
    }
    for (const auto& [name, expr] : ast_.outputs) {
      if (name == "color" || (stage_ == ShaderStage::Sdf && name == "sdf")) continue;
      if (stage_ == ShaderStage::Sdf)
        report("sdf shaders output `sdf` (and optionally `color`), got " + tick(name), node(expr).span);
      else
        report(std::string(stage) + " shaders output `color` only (got " + tick(name) + ")", node(expr).span);
    }
  }

  const ShaderAst& ast_;
  const ExprNode* const nodes_;
  const ShaderStage stage_;
  CheckedShader out_;
  uint8_t* types_ = nullptr;  // out_.node_types, sized once
  // Indexed like ast_.lets; a let that failed keeps kNoType, and expressions using it then fail
  // quietly.
  std::vector<uint8_t> let_types_;
  std::vector<ShaderError> errors_;
  // Infix and swizzle nodes waiting for their left operand or base, shared by all nested
  // vxsl_expr_type calls.
  std::vector<ExprId> spine_;
};

}  // namespace

// Without a stage nothing else is checked, and the caller gets this single error with an empty
// span.
std::expected<CheckedShader, std::vector<ShaderError>> vxsl_check_shader(const ShaderAst& ast) {
  if (!ast.stage) return std::unexpected(std::vector<ShaderError>{{"shader is missing a `stage` declaration", {}}});
  return Checker(ast).run();
}

// Panics for an id out of range and for a node that was never given a type, which includes strings
// and texture slots passed as op arguments. Ask only about nodes that stand for values.
ValueType vxsl_node_type(const CheckedShader& checked, ExprId id) {
  if (id >= checked.node_types.size() || checked.node_types[id] == kNoType) vexmora_core::panic("checked expr has a type");
  return static_cast<ValueType>(checked.node_types[id]);
}

}  // namespace vexmora_shader
