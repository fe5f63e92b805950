// Type expressions and the conversions between types.
#include "checker_class.hpp"

namespace vx_wgsl::detail {

// A null result only means the name is not a scalar and reports nothing, so resolve_type can go on
// to test other type names. Types are compared by address throughout this code (el != T.f32()),
// which relies on T returning the same object for the same type.
const Type* Checker::scalar_named(std::string_view n) {
  if (n == "f32") return T.f32();
  if (n == "i32") return T.i32();
  if (n == "u32") return T.u32();
  if (n == "bool") return T.bool_();
  return nullptr;
}

// Matches spelling only: f16 is listed although resolve_type rejects it with a message about the
// extension. A new predeclared type needs an entry here as well as a branch in resolve_type. The
// set holds views of string literals, so its entries stay valid for the whole run.
bool Checker::is_predeclared_type_name(std::string_view n) {
  static const std::unordered_set<std::string_view, NameHash> names = {
      "f32", "i32", "u32", "bool", "f16", "vec2", "vec3", "vec4", "mat2x2", "mat2x3", "mat2x4", "mat3x2", "mat3x3",
      "mat3x4", "mat4x2", "mat4x3", "mat4x4", "array", "atomic", "ptr", "sampler", "sampler_comparison",
      "texture_1d", "texture_2d", "texture_2d_array", "texture_3d", "texture_cube", "texture_cube_array",
      "texture_multisampled_2d", "texture_depth_2d", "texture_depth_2d_array", "texture_depth_cube",
      "texture_depth_cube_array", "texture_depth_multisampled_2d", "texture_storage_1d", "texture_storage_2d",
      "texture_storage_2d_array", "texture_storage_3d", "vec2f", "vec3f", "vec4f", "vec2i", "vec3i", "vec4i",
      "vec2u", "vec3u", "vec4u", "mat2x2f", "mat2x3f", "mat2x4f", "mat3x2f", "mat3x3f", "mat3x4f", "mat4x2f",
      "mat4x3f", "mat4x4f"};
  return names.count(n) > 0;
}

// Looks the name up in locals, then globals, then the predeclared types, so a user declaration
// hides a built-in type of the same name. With allow_partial, a bare vec, mat or array name
// returns null and sets *partial instead of reporting an error. The flag is only ever set to true
// here, so the caller must pass a valid pointer, clear it first, and read it before treating null
// as a failure.
const Type* Checker::resolve_type(Expr* e, bool allow_partial, bool* partial) {
  if (!e) return nullptr;
  if (e->kind != ExprKind::Ident && e->kind != ExprKind::Call) {
    error(e->pos, "expected a type");
    return nullptr;
  }
  const std::string_view n = e->name;
  // No local can be a type, so a hit ends the lookup with an error. Falling through would let a
  // local named vec2 be ignored and the built-in type be used in its scope.
  if (VarDecl* l = find_local(n)) {
    error(e->pos, "cannot use " + std::string(decl_word(l->kind)) + " '" + std::string(n) + "' as type");
    return nullptr;
  }
  if (Global* g = find_global(n)) {
    if (!e->template_args.empty()) {
      error(e->pos, "type '" + std::string(n) + "' does not take template arguments");
      return nullptr;
    }
    if (g->kind == Global::Kind::Struct) {
      // The declaration's type is read only after resolve_global has succeeded. When it fails,
      // null is passed on without a second message from here.
      if (!resolve_global(*g)) return nullptr;
      return static_cast<StructDecl*>(g->ptr)->type;
    }
    if (g->kind == Global::Kind::Alias) {
      if (!resolve_global(*g)) return nullptr;
      return static_cast<AliasDecl*>(g->ptr)->type;
    }
    // Whatever is not a struct, alias or function is cast to VarDecl, so a new Global::Kind needs
    // its own branch above this line.
    error(e->pos, std::string("cannot use ") + (g->kind == Global::Kind::Function ? "function" : decl_word(static_cast<VarDecl*>(g->ptr)->kind)) + " '" + std::string(n) + "' as type");
    return nullptr;
  }
  // Both bounds are inclusive, but the message states only the lower one: ptr with a single
  // argument gives "'ptr' requires 2 or more template arguments".
  auto targs = [&](size_t count, size_t max) -> bool {
    if (e->template_args.size() < count || e->template_args.size() > max) {
      error(e->pos, "'" + std::string(n) + "' requires " + std::to_string(count) + (count == max ? "" : " or more") + " template argument" + (count == 1 ? "" : "s"));
      return false;
    }
    return true;
  };
  auto no_targs = [&]() -> bool {
    if (!e->template_args.empty()) {
      error(e->pos, "type '" + std::string(n) + "' does not take template arguments");
      return false;
    }
    return true;
  };
  if (const Type* s = scalar_named(n)) return no_targs() ? s : nullptr;
  if (n == "f16") {
    error(e->pos, "type 'f16' requires the 'f16' extension");
    return nullptr;
  }
  // Shorthand vector and matrix names.
  if ((n.size() == 5 && n.starts_with("vec") && n[3] >= '2' && n[3] <= '4') ||
      (n.size() == 7 && n.starts_with("mat") && n[4] == 'x')) {
    // The last letter picks the element type and the digits give the shape: vec3u is three u32,
    // and mat4x2f has c = 4 and r = 2.
    char suffix = n.back();
    const Type* el = suffix == 'f' ? T.f32() : suffix == 'i' ? T.i32() : suffix == 'u' ? T.u32() : nullptr;
    // Must come before the !el test below: el is null for 'h' too, and the name would then get the
    // general "unresolved type" message.
    if (suffix == 'h') {
      error(e->pos, "type '" + std::string(n) + "' requires the 'f16' extension");
      return nullptr;
    }
    if (el && no_targs()) {
      if (n[0] == 'v') return T.vec(uint32_t(n[3] - '0'), el);
      // Matrices exist only with f32 elements, so mat2x2i passes the name pattern but is refused
      // here.
      if (el != T.f32()) {
        error(e->pos, "unresolved type '" + std::string(n) + "'");
        return nullptr;
      }
      uint32_t c = uint32_t(n[3] - '0'), r = uint32_t(n[5] - '0');
      if (c >= 2 && c <= 4 && r >= 2 && r <= 4) return T.mat(c, r, el);
    }
    if (!el) {
      error(e->pos, "unresolved type '" + std::string(n) + "'");
      return nullptr;
    }
    return nullptr;
  }
  bool is_vec = n == "vec2" || n == "vec3" || n == "vec4";
  // Both digits are checked to be 2 to 4 here, so the subtractions of '0' further down cannot
  // produce a bad width or row count.
  bool is_mat = n.size() == 6 && n.starts_with("mat") && n[4] == 'x' && n[3] >= '2' && n[3] <= '4' && n[5] >= '2' && n[5] <= '4';
  if (is_vec || is_mat) {
    if (e->template_args.empty() && allow_partial) {
      *partial = true;
      return nullptr;
    }
    if (!targs(1, 1)) return nullptr;
    const Type* el = resolve_type(e->template_args[0]);
    if (!el) return nullptr;
    if (is_vec) {
      if (!el->is_scalar() || el->is_abstract()) {
        error(e->template_args[0]->pos, "vector element type must be a scalar, found '" + type_name(el) + "'");
        return nullptr;
      }
      return T.vec(uint32_t(n[3] - '0'), el);
    }
    // Unlike vectors, which take any concrete scalar, matrices accept f32 alone. The test is on
    // the resolved type, so an alias of f32 works as well.
    if (el != T.f32()) {
      error(e->template_args[0]->pos, "matrix element type must be 'f32', found '" + type_name(el) + "'");
      return nullptr;
    }
    return T.mat(uint32_t(n[3] - '0'), uint32_t(n[5] - '0'), el);
  }
  if (n == "array") {
    if (e->template_args.empty() && allow_partial) {
      *partial = true;
      return nullptr;
    }
    if (!targs(1, 2)) return nullptr;
    const Type* el = resolve_type(e->template_args[0]);
    if (!el) return nullptr;
    // A count of 0 marks a runtime-sized array. It may not be nested as an element, since its size
    // is unknown: array<array<f32>, 4> is refused, while array<array<f32, 4>> is accepted.
    if (el->kind == TypeKind::Array && el->count == 0) {
      error(e->template_args[0]->pos, "an array element type cannot contain a runtime-sized array");
      return nullptr;
    }
    // Atomics and sized arrays are let through even when they are not constructible, as in
    // array<atomic<u32>, 4>. The inner array's own element was already checked when it was
    // resolved.
    if (!el->is_constructible() && el->kind != TypeKind::Atomic && !(el->kind == TypeKind::Array)) {
      error(e->template_args[0]->pos, "'" + type_name(el) + "' cannot be used as an element type of an array");
      return nullptr;
    }
    // Stays 0 when no count is written, which is how T.array is told that the array is
    // runtime-sized.
    uint32_t count = 0;
    if (e->template_args.size() == 2) {
      Expr* c = e->template_args[1];
      // The count is checked as a value, not as a type. It must be an integer scalar and must also
      // have a folded value, so an integer expression known only later is refused below.
      if (!value_expr(c)) return nullptr;
      if (!c->type->is_int_scalar()) {
        error(c->pos, "array count must evaluate to a constant integer expression, found '" + type_name(c->type) + "'");
        return nullptr;
      }
      if (!c->value) {
        error(c->pos, "array count must evaluate to a constant integer expression");
        return nullptr;
      }
      int64_t v = c->value->scalars[0].i;
      // Zero has to be refused, not just negatives: passed on as a count it would silently turn
      // the array into a runtime-sized one.
      if (v < 1) {
        error(c->pos, "array count (" + std::to_string(v) + ") must be greater than 0");
        return nullptr;
      }
      // Tested on the 64-bit value before narrowing. Otherwise 4294967297 would wrap to a count of
      // 1. The limit itself, 16777216, is still allowed.
      if (v > (1 << 24)) {
        error(c->pos, "array count (" + std::to_string(v) + ") is too large");
        return nullptr;
      }
      count = uint32_t(v);
    }
    // Sizes are kept in 32 bits; far larger than any buffer a GPU binds.
    if (uint64_t(size_of(el)) * std::max<uint32_t>(count, 1) > (1ull << 30)) {
      // The product is formed in 64 bits, and a runtime-sized array is measured as one element.
      // With a 64-byte element, 16777216 entries give exactly 2^30 bytes and pass; anything larger
      // ends here.
      error(e->pos, "array of " + std::to_string(count) + " '" + type_name(el) + "' is too large");
      return nullptr;
    }
    return T.array(el, count);
  }
  if (n == "atomic") {
    if (!targs(1, 1)) return nullptr;
    const Type* el = resolve_type(e->template_args[0]);
    if (!el) return nullptr;
    if (el != T.i32() && el != T.u32()) {
      error(e->template_args[0]->pos, "atomic element type must be i32 or u32");
      return nullptr;
    }
    return T.atomic(el);
  }
  if (n == "ptr") {
    if (!targs(2, 3)) return nullptr;
    // Address space and access are matched by spelling and never looked up as declarations, so a
    // variable called storage does not interfere with ptr<storage, u32>.
    auto word = [&](size_t i) -> std::string { return e->template_args[i]->kind == ExprKind::Ident ? std::string(e->template_args[i]->name) : ""; };
    std::string sp = word(0);
    AddressSpace space;
    if (sp == "function") space = AddressSpace::Function;
    else if (sp == "private") space = AddressSpace::Private;
    else if (sp == "workgroup") space = AddressSpace::Workgroup;
    else if (sp == "uniform") space = AddressSpace::Uniform;
    else if (sp == "storage") space = AddressSpace::Storage;
    else {
      error(e->template_args[0]->pos, "unresolved address space '" + sp + "'");
      return nullptr;
    }
    const Type* el = resolve_type(e->template_args[1]);
    if (!el) return nullptr;
    // Default when no third argument is given: ptr<storage, u32> is read-only, while ptr<function,
    // u32> can be read and written.
    Access ac = space == AddressSpace::Storage || space == AddressSpace::Uniform ? Access::Read : Access::ReadWrite;
    if (e->template_args.size() == 3) {
      std::string a = word(2);
      if (a == "read") ac = Access::Read;
      else if (a == "write") ac = Access::Write;
      else if (a == "read_write") ac = Access::ReadWrite;
      else {
        error(e->template_args[2]->pos, "unresolved access '" + a + "'");
        return nullptr;
      }
    }
    return T.pointer(space, el, ac);
  }
  if (n == "sampler" || n == "sampler_comparison") return no_targs() ? T.sampler(n == "sampler_comparison") : nullptr;
  if (n.starts_with("texture_")) {
    std::string_view rest = std::string_view(n).substr(8);
    // Writes to out only when it returns true, so callers must test the result before they read
    // the dimension.
    auto dim_of = [](std::string_view d, TextureDim& out) {
      if (d == "1d") out = TextureDim::D1;
      else if (d == "2d") out = TextureDim::D2;
      else if (d == "2d_array") out = TextureDim::D2Array;
      else if (d == "3d") out = TextureDim::D3;
      else if (d == "cube") out = TextureDim::Cube;
      else if (d == "cube_array") out = TextureDim::CubeArray;
      else return false;
      return true;
    };
    TextureDim dim;
    if (rest.starts_with("depth_")) {
      if (!no_targs()) return nullptr;
      std::string_view d = rest.substr(6);
      if (d == "multisampled_2d") return T.texture(TextureKind::DepthMultisampled, TextureDim::D2, T.f32());
      // There are no 1d or 3d depth textures. Those names, like unknown ones, drop out of the
      // chain to the shared error at the end of the function.
      if (dim_of(d, dim) && dim != TextureDim::D1 && dim != TextureDim::D3) return T.texture(TextureKind::Depth, dim, T.f32());
    } else if (rest.starts_with("storage_")) {
      // The order matters: dim has no value until dim_of succeeds, and the short-circuit keeps the
      // cube tests from reading it before then.
      if (!dim_of(rest.substr(8), dim) || dim == TextureDim::Cube || dim == TextureDim::CubeArray) {
        error(e->pos, "unresolved type '" + std::string(n) + "'");
        return nullptr;
      }
      if (!targs(2, 2)) return nullptr;
      std::string fmt = e->template_args[0]->kind == ExprKind::Ident ? std::string(e->template_args[0]->name) : "";
      // The letter is the component type the shader sees, not the stored layout: normalized
      // formats such as rgba8unorm read as f32 and so carry 'f'.
      static const std::pair<const char*, char> formats[] = {
          {"rgba8unorm", 'f'}, {"rgba8snorm", 'f'}, {"rgba8uint", 'u'}, {"rgba8sint", 'i'}, {"rgba16uint", 'u'},
          {"rgba16sint", 'i'}, {"rgba16float", 'f'}, {"r32uint", 'u'}, {"r32sint", 'i'}, {"r32float", 'f'},
          {"rg32uint", 'u'}, {"rg32sint", 'i'}, {"rg32float", 'f'}, {"rgba32uint", 'u'}, {"rgba32sint", 'i'},
          {"rgba32float", 'f'}, {"bgra8unorm", 'f'}};
      char ch = 0;
      for (const auto& [name, c] : formats)
        if (fmt == name) ch = c;
      if (!ch) {
        error(e->template_args[0]->pos, "unresolved texel format '" + fmt + "'");
        return nullptr;
      }
      std::string a = e->template_args[1]->kind == ExprKind::Ident ? std::string(e->template_args[1]->name) : "";
      Access ac;
      if (a == "read") ac = Access::Read;
      else if (a == "write") ac = Access::Write;
      else if (a == "read_write") ac = Access::ReadWrite;
      else {
        error(e->template_args[1]->pos, "unresolved access '" + a + "'");
        return nullptr;
      }
      const Type* st = ch == 'f' ? T.f32() : ch == 'u' ? T.u32() : T.i32();
      return T.texture(TextureKind::Storage, dim, st, fmt, ac);
    } else {
      // multisampled_2d is not a name dim_of knows, so it is recognised first. In that case dim
      // stays unset, and D2 is passed explicitly below.
      bool ms = rest == "multisampled_2d";
      if (ms || dim_of(rest, dim)) {
        if (!targs(1, 1)) return nullptr;
        const Type* st = resolve_type(e->template_args[0]);
        if (!st) return nullptr;
        if (st != T.f32() && st != T.i32() && st != T.u32()) {
          error(e->template_args[0]->pos, "texture sampled type must be f32, i32 or u32, found '" + type_name(st) + "'");
          return nullptr;
        }
        return T.texture(ms ? TextureKind::Multisampled : TextureKind::Sampled, ms ? TextureDim::D2 : dim, st);
      }
    }
  }
  error(e->pos, "unresolved type '" + std::string(n) + "'");
  return nullptr;
}

// Works on the type alone, recursing into elements: an array of three abstract-float vec2 becomes
// an array of three vec2f. Types without an abstract part come back unchanged. Use materialize
// when an expression's folded value has to follow its type.
const Type* Checker::concrete(const Type* t) {
  switch (t->kind) {
    case TypeKind::AbstractInt: return T.i32();
    case TypeKind::AbstractFloat: return T.f32();
    case TypeKind::Vector: return T.vec(t->width, concrete(t->elem));
    case TypeKind::Matrix: return T.mat(t->width, t->rows, concrete(t->elem));
    case TypeKind::Array: return T.array(concrete(t->elem), t->count);
    default: return t;
  }
}

// Keeps the shape of t and swaps its scalar: vec3f with bool gives a vec3 of bool, and f32 with
// bool gives bool. An array or struct would lose its shape, as everything other than a vector or
// matrix returns s.
const Type* Checker::with_scalar(const Type* t, const Type* s) {
  if (t->kind == TypeKind::Vector) return T.vec(t->width, s);
  if (t->kind == TypeKind::Matrix) return T.mat(t->width, t->rows, s);
  return s;
}

// Applies an implicit conversion to this node, changing type and folded value together so they
// never disagree. On failure both are left as they were. A permitted conversion can still fail on
// the value: abstract 3000000000 converts to u32 but not to i32. A context string replaces the
// whole type mismatch message, not the value message. Subexpressions are not touched.
bool Checker::materialize(Expr* e, const Type* to, const char* context) {
  if (e->type == to) return true;
  if (!auto_converts(e->type, to)) {
    std::string msg = context ? std::string(context) : "cannot convert value of type '" + type_name(e->type) + "' to type '" + type_name(to) + "'";
    return error(e->pos, msg);
  }
  if (e->value) {
    auto v = convert_value(*e->value, to);
    if (!v) return error(e->pos, v.error());
    // The converted value is a local, so it is moved into storage held through m_ before the
    // expression refers to it.
    e->value = m_.keep(std::move(*v));
  }
  e->type = to;
  return true;
}

// Finds the operand type that the other can convert to: abstract int with f32 gives f32, and
// abstract int with abstract float gives abstract float. i32 with u32 gives null, since neither
// converts implicitly.
const Type* Checker::common_scalar(const Type* a, const Type* b) {
  if (a == b) return a;
  if (auto_converts(a, b)) return b;
  if (auto_converts(b, a)) return a;
  return nullptr;
}

bool Checker::override_expr_ok(Expr* e) {
  // Const or built from overrides and constants only.
  if (e->value) return true;
  switch (e->kind) {
    // Constants have already been accepted through their value, so an identifier that gets here
    // must name an override. A let, a var or a parameter fails.
    case ExprKind::Ident: return e->ident_kind == IdentKind::Override;
    case ExprKind::Unary: return e->unary != UnaryOp::AddressOf && e->unary != UnaryOp::Deref && override_expr_ok(e->lhs);
    case ExprKind::Binary: return override_expr_ok(e->lhs) && override_expr_ok(e->rhs);
    case ExprKind::Index: return override_expr_ok(e->lhs) && override_expr_ok(e->rhs);
    case ExprKind::Member: return override_expr_ok(e->lhs);
    case ExprKind::Call:
      // User functions are refused even when all their arguments qualify. Calls that are neither
      // user functions nor builtins are judged by their arguments alone.
      if (e->call_kind == CallKind::Function) return false;
      if (e->call_kind == CallKind::Builtin) {
        Fam f = builtin_at(e->builtin_fn).fam;
        // Depends on the declaration order of Fam: Derivative and every family after it are
        // refused. A family added to the enum must be placed on the right side of it.
        if (f >= Fam::Derivative) return false;
      }
      for (Expr* a : e->args)
        if (!override_expr_ok(a)) return false;
      return true;
    default: return false;
  }
}

}  // namespace vx_wgsl::detail
