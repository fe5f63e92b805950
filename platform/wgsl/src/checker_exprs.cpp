// Expressions: identifiers, operators, access, calls and constructors.
#include "checker_class.hpp"

namespace vx_wgsl::detail {

// Checks expressions and fills in the tree nodes in place, bottom up: operands are checked first,
// then the node gets its type, its reference details and, when the operands are constants, a
// folded value. All nodes go through expr(), which limits nesting and dispatches on the node kind.
// Operators, accesses and constructors then use materialize() to turn abstract operands into the
// types they need, so an operand's type must be read again after that step. Identifiers and calls
// also record in fn_ what the current function uses; a null fn_ means module scope. A false result
// stops the checks of the enclosing expression too.
bool Checker::value_expr(Expr* e) {
  if (!expr(e)) return false;
  if (e->type->kind == TypeKind::Void) return error(e->pos, "function '" + std::string(e->name) + "' does not return a value");
  return true;
}

// Checking recurses once per nesting level, so the counter bounds stack use: level 512 is accepted
// and level 513 is an error. Both exits must undo the increment, or later expressions would start
// with less room.
bool Checker::expr(Expr* e) {
  if (++depth_ > 512) {
    --depth_;
    return error(e->pos, "expression is nested too deeply");
  }
  bool ok = expr_inner(e);
  --depth_;
  return ok;
}

bool Checker::expr_inner(Expr* e) {
  switch (e->kind) {
    case ExprKind::Literal: return literal(e);
    case ExprKind::Ident: return ident(e);
    case ExprKind::Unary: return unary(e);
    case ExprKind::Binary: return binary(e);
    case ExprKind::Index: return index(e);
    case ExprKind::Member: return member(e);
    case ExprKind::Call: return call(e);
  }
  return false;
}

// Every literal leaves here with a constant value, which is where folding starts. Without a suffix
// the type stays abstract, so the context can still choose the concrete type later.
bool Checker::literal(Expr* e) {
  ConstValue v;
  switch (e->literal) {
    case LiteralKind::Bool:
      e->type = T.bool_();
      v.scalars.push_back(Scalar{e->int_value, 0});
      break;
    case LiteralKind::Int: {
      e->type = e->suffix == 'i' ? T.i32() : e->suffix == 'u' ? T.u32() : T.abstract_int();
      // The limit follows the suffix: 2147483648i is rejected because it exceeds INT32_MAX, while
      // a plain 2147483648 is kept as an abstract integer.
      int64_t hi = e->suffix == 'i' ? INT32_MAX : e->suffix == 'u' ? int64_t(UINT32_MAX) : INT64_MAX;
      if (e->int_value > hi)
        return error(e->pos, "value " + std::to_string(e->int_value) + " cannot be represented as '" + type_name(e->type) + "'");
      v.scalars.push_back(Scalar{e->int_value, 0});
      break;
    }
    case LiteralKind::Float:
      e->type = e->suffix == 'f' ? T.f32() : T.abstract_float();
      // The bound is the largest finite f32 written as a double. It must be tested before the cast
      // below, which narrows the value.
      if (e->suffix == 'f' && std::fabs(e->float_value) > 3.4028234663852886e38)
        return error(e->pos, "value cannot be represented as 'f32'");
      // A suffixed value is rounded to float and back so that folding sees f32 precision: 0.1f is
      // stored as about 0.100000001. An abstract value keeps the full double.
      v.scalars.push_back(Scalar{0, e->suffix == 'f' ? double(float(e->float_value)) : e->float_value});
      break;
  }
  v.type = e->type;
  e->value = m_.keep(std::move(v));
  return true;
}

// Locals are searched before globals, so an inner declaration hides a module one, and user names
// are searched before predeclared types and builtins. Only const declarations pass on a value;
// whatever is built on another kind of name cannot be folded.
bool Checker::ident(Expr* e) {
  if (!e->template_args.empty()) return error(e->pos, "'" + std::string(e->name) + "' cannot be used as a value");
  if (VarDecl* l = find_local(e->name)) {
    e->decl = l;
    e->type = l->type;
    switch (l->kind) {
      // A var names memory rather than a value, so it is marked as a writable reference.
      // Parameters and let declarations are not marked, which is why their address cannot be
      // taken.
      case DeclKind::Var:
        e->ident_kind = IdentKind::LocalVar;
        e->is_ref = true;
        e->ref_writable = true;
        e->ref_space = AddressSpace::Function;
        break;
      // No value is copied for a let, even if its initializer was constant, so expressions using
      // it count as run-time ones.
      case DeclKind::Let: e->ident_kind = IdentKind::Let; break;
      case DeclKind::Const:
        e->ident_kind = IdentKind::LocalConst;
        e->value = l->value;
        break;
      case DeclKind::Param: e->ident_kind = IdentKind::Param; break;
      default: break;
    }
    return true;
  }
  if (Global* g = find_global(e->name)) {
    if (g->kind == Global::Kind::Var) {
      // The global must be resolved before its type, value or access is read below.
      if (!resolve_global(*g)) return false;
      auto* v = static_cast<VarDecl*>(g->ptr);
      e->decl = v;
      e->type = v->type;
      switch (v->kind) {
        case DeclKind::Const:
          e->ident_kind = IdentKind::Const;
          e->value = v->value;
          break;
        // An override has a type but gets no value here, so expressions using it are not folded.
        // Its use is recorded for the function, unlike that of a const.
        case DeclKind::Override:
          e->ident_kind = IdentKind::Override;
          note_global(v);
          break;
        default:
          e->ident_kind = IdentKind::GlobalVar;
          if (!fn_) return error(e->pos, "var '" + v->name + "' cannot be referenced at module scope");
          // Textures and samplers live in the handle space and are used directly as values, so
          // they do not become references.
          e->is_ref = v->space != AddressSpace::Handle;
          e->ref_space = v->space;
          e->ref_writable = v->access != Access::Read;
          note_global(v);
          break;
      }
      return true;
    }
    if (g->kind == Global::Kind::Function) return error(e->pos, "cannot use function '" + std::string(e->name) + "' as value");
    return error(e->pos, "cannot use type '" + std::string(e->name) + "' as value");
  }
  // Nothing declared by the user matched. The remaining lookups only choose a more precise
  // message, and each path from here is an error.
  if (is_predeclared_type_name(e->name)) return error(e->pos, "cannot use type '" + std::string(e->name) + "' as value");
  if (find_builtin(e->name, nullptr)) return error(e->pos, "cannot use builtin function '" + std::string(e->name) + "' as value");
  return error(e->pos, "unresolved identifier '" + std::string(e->name) + "'");
}

// Adds the variable to the current function's list once, in order of first use. At module scope
// there is no function and nothing is recorded.
void Checker::note_global(VarDecl* v) {
  if (fn_ && std::find(fn_->globals_used.begin(), fn_->globals_used.end(), v) == fn_->globals_used.end())
    fn_->globals_used.push_back(v);
}

std::string Checker::op_error(const char* op, const Type* a, const Type* b) {
  std::string s = std::string("no matching overload for operator ") + op + " (" + type_name(a);
  if (b) s += ", " + type_name(b);
  return s + ")";
}

bool Checker::unary(Expr* e) {
  if (!expr(e->lhs)) return false;
  Expr* a = e->lhs;
  const Type* t = a->type;
  switch (e->unary) {
    case UnaryOp::AddressOf:
      if (!a->is_ref) return error(e->pos, "cannot take the address of a value that is not a reference");
      if (a->ref_space == AddressSpace::Handle) return error(e->pos, "cannot take the address of a texture or sampler");
      // A one-letter swizzle such as v.x keeps the reference of its vector, so it passes the test
      // above and has to be stopped here. Longer swizzles are not made references, and struct
      // members have no swizzle indices.
      if (a->kind == ExprKind::Member && !a->swizzle.empty()) return error(e->pos, "cannot take the address of a vector component");
      // The pointer type carries the address space and access of the operand, so a later
      // dereference can restore both.
      e->type = T.pointer(a->ref_space, t, a->ref_writable ? Access::ReadWrite : Access::Read);
      return true;
    case UnaryOp::Deref:
      if (t->kind != TypeKind::Pointer) return error(e->pos, "cannot dereference expression of type '" + type_name(t) + "'");
      // Dereferencing turns the pointer value back into a reference to its element, writable
      // unless the pointer is read-only.
      e->type = t->elem;
      e->is_ref = true;
      e->ref_space = t->space;
      e->ref_writable = t->access != Access::Read;
      return true;
    case UnaryOp::Neg: {
      const Type* s = t->scalar();
      if (!s || t->kind == TypeKind::Matrix || !s->is_numeric_scalar() || s->kind == TypeKind::U32)
        return error(e->pos, op_error("-", t));
      break;
    }
    case UnaryOp::Not:
      // Types are compared by address here and elsewhere, which relies on T returning one shared
      // object for each type.
      if (t->scalar() != T.bool_()) return error(e->pos, op_error("!", t));
      break;
    case UnaryOp::Complement:
      if (!t->scalar() || !t->scalar()->is_int_scalar() || t->kind == TypeKind::Matrix) return error(e->pos, op_error("~", t));
      break;
  }
  e->type = t;
  if (a->value) {
    auto v = fold_unary(e->unary, *a->value, t);
    // A fold that fails with a message is a real error. One that fails with an empty message only
    // means no constant is available, and the node keeps its type without a value.
    if (!v && !v.error().empty()) return error(e->pos, v.error());
    if (v) e->value = m_.keep(std::move(*v));
  }
  return true;
}

// Both operands are checked before the operator is looked at. Each case then validates the shapes,
// finds a shared scalar type, converts the operands and sets the result type; folding comes last
// because it needs the converted values.
bool Checker::binary(Expr* e) {
  if (!value_expr(e->lhs) || !value_expr(e->rhs)) return false;
  Expr* a = e->lhs;
  Expr* b = e->rhs;
  const Type* L = a->type;
  const Type* R = b->type;
  const char* optext = binary_op_text(e->binary);
  auto fail = [&]() { return error(e->pos, op_error(optext, L, R)); };
  const Type* sl = L->scalar();
  const Type* sr = R->scalar();
  // Types with no scalar component, such as structs, take part in no operator.
  if (!sl || !sr) return fail();
  bool lvec = L->kind == TypeKind::Vector, rvec = R->kind == TypeKind::Vector;
  bool lmat = L->kind == TypeKind::Matrix, rmat = R->kind == TypeKind::Matrix;
  BinaryOp op = e->binary;
  const Type* result = nullptr;
  switch (op) {
    case BinaryOp::LogicalAnd:
    case BinaryOp::LogicalOr:
      if (L != T.bool_() || R != T.bool_()) return fail();
      result = T.bool_();
      break;
    case BinaryOp::Shl:
    case BinaryOp::Shr: {
      if (!sl->is_int_scalar() || lmat || rmat) return fail();
      if (lvec != rvec || (lvec && L->width != R->width)) return fail();
      // The shift amount is converted to u32 on its own and has no influence on the type of the
      // left operand.
      if (!auto_converts(sr, T.u32())) return fail();
      if (!materialize(b, with_scalar(R, T.u32()))) return false;
      // An abstract value shifted by a run-time amount becomes an i32.
      if (L->is_abstract() && !b->value && !materialize(a, concrete(L))) return false;
      // Read from the operand and not from L, because materialize() may have just changed it: in 1
      // << n with a run-time n, the left side is now i32.
      result = a->type;
      break;
    }
    case BinaryOp::And:
    case BinaryOp::Or:
    case BinaryOp::Xor: {
      if (lmat || rmat || lvec != rvec || (lvec && L->width != R->width)) return fail();
      const Type* s = common_scalar(sl, sr);
      // Bool operands are accepted for & and |, but not for ^.
      if (!s || !(s->is_int_scalar() || (s == T.bool_() && op != BinaryOp::Xor))) return fail();
      if (!materialize(a, with_scalar(L, s)) || !materialize(b, with_scalar(R, s))) return false;
      result = a->type;
      break;
    }
    case BinaryOp::Equal:
    case BinaryOp::NotEqual:
    case BinaryOp::Less:
    case BinaryOp::LessEqual:
    case BinaryOp::Greater:
    case BinaryOp::GreaterEqual: {
      if (lmat || rmat || lvec != rvec || (lvec && L->width != R->width)) return fail();
      const Type* s = common_scalar(sl, sr);
      if (!s) return fail();
      bool ordered = op != BinaryOp::Equal && op != BinaryOp::NotEqual;
      if (ordered && s == T.bool_()) return fail();
      if (!materialize(a, with_scalar(L, s)) || !materialize(b, with_scalar(R, s))) return false;
      // Vectors compare component by component, so two vec3 operands give a vec3 of bool, not a
      // single bool.
      result = lvec ? T.vec(L->width, T.bool_()) : T.bool_();
      break;
    }
    default: {  // + - * / %
      const Type* s = common_scalar(sl, sr);
      if (!s || !s->is_numeric_scalar()) return fail();
      if (lmat || rmat) {
        if (!s->is_float_scalar()) return fail();
        // Matrix results are not folded, so an abstract one would have no value to convert later.
        // The element type is therefore fixed to f32 at once.
        const Type* fs = s->kind == TypeKind::AbstractFloat || s->kind == TypeKind::AbstractInt ? T.f32() : s;
        if (op == BinaryOp::Add || op == BinaryOp::Sub) {
          if (!lmat || !rmat || L->width != R->width || L->rows != R->rows) return fail();
          result = T.mat(L->width, L->rows, fs);
        } else if (op == BinaryOp::Mul) {
          if (lmat && rmat) {
            // Width counts columns, and the inner sizes must agree. For mat2x3 * mat4x2, the left
            // width 2 equals the right row count 2, and the result is 4 columns by 3 rows, a
            // mat4x3.
            if (L->width != R->rows) return fail();
            result = T.mat(R->width, L->rows, fs);
          } else if (lmat && rvec) {
            // The vector is a column with one component per matrix column: mat2x3 * vec2 gives a
            // vec3.
            if (L->width != R->width) return fail();
            result = T.vec(L->rows, fs);
          } else if (lvec && rmat) {
            // The vector is a row with one component per matrix row: vec3 * mat2x3 gives a vec2.
            if (L->width != R->rows) return fail();
            result = T.vec(R->width, fs);
          } else {
            // The other operand is a scalar in either order, so the result has the shape of the
            // matrix.
            result = lmat ? T.mat(L->width, L->rows, fs) : T.mat(R->width, R->rows, fs);
          }
        } else {
          return fail();
        }
        if (!materialize(a, with_scalar(L, fs)) || !materialize(b, with_scalar(R, fs))) return false;
        e->type = result;
        return true;  // matrix arithmetic is never folded
      }
      // Widths matter only when both sides are vectors; a scalar may be combined with a vector of
      // any width.
      if (lvec && rvec && L->width != R->width) return fail();
      if (!materialize(a, with_scalar(L, s)) || !materialize(b, with_scalar(R, s))) return false;
      // The vector side decides the result. With two scalars both types are equal after the
      // conversion, so taking the right one is enough.
      result = lvec ? a->type : b->type;
      break;
    }
  }
  e->type = result;
  if (a->value && b->value) {
    auto v = fold_binary(op, *a->value, *b->value, result);
    if (!v && !v.error().empty()) return error(e->pos, v.error());
    if (v) e->value = m_.keep(std::move(*v));
  } else if (e->type->is_abstract()) {
    // An abstract type exists only for constants, so an abstract result without two constant
    // operands has no run-time form and is refused.
    return error(e->pos, op_error(optext, L, R));
  }
  return true;
}

// Lets p.x and p[i] work on a pointer without an explicit dereference: the pointer is seen as a
// reference to its element, with its own space and access. Other types keep the base's reference
// details.
Checker::BaseRef Checker::base_ref(const Expr* base) {
  const Type* t = base->type;
  if (t->kind == TypeKind::Pointer) return {t->elem, true, t->space, t->access != Access::Read};
  return {t, base->is_ref, base->ref_space, base->ref_writable};
}

void Checker::set_ref(Expr* e, const BaseRef& br) {
  e->is_ref = br.ref;
  e->ref_space = br.space;
  e->ref_writable = br.writable;
}

bool Checker::index(Expr* e) {
  if (!expr(e->lhs) || !value_expr(e->rhs)) return false;
  Expr* base = e->lhs;
  const BaseRef br = base_ref(base);
  const Type* bt = br.type;
  const Type* el = nullptr;
  uint32_t count = 0;
  if (bt->kind == TypeKind::Vector) {
    el = bt->elem;
    count = bt->width;
  } else if (bt->kind == TypeKind::Matrix) {
    // Indexing a matrix selects a column: for mat4x3 the element is a vec3 and valid indices are 0
    // to 3.
    el = T.vec(bt->rows, bt->elem);
    count = bt->width;
  } else if (bt->kind == TypeKind::Array) {
    el = bt->elem;
    count = bt->count;
  } else {
    return error(e->pos, "cannot index type '" + type_name(bt) + "'");
  }
  Expr* ix = e->rhs;
  if (!ix->type->is_int_scalar()) return error(ix->pos, "index must be an integer scalar, found '" + type_name(ix->type) + "'");
  if (ix->type->kind == TypeKind::AbstractInt && !materialize(ix, T.i32())) return false;
  // A count of 0 means no upper bound is known for the array, so only the negative test further
  // down applies. For a vec4, constant index 4 reports the range [0..3].
  if (ix->value && count > 0) {
    int64_t i = ix->value->scalars[0].i;
    if (i < 0 || uint64_t(i) >= count)
      return error(ix->pos, "index " + std::to_string(i) + " out of bounds [0.." + std::to_string(count - 1) + "]");
  }
  if (ix->value && ix->value->scalars[0].i < 0) return error(ix->pos, "index " + std::to_string(ix->value->scalars[0].i) + " is negative");
  e->type = el;
  // An element of a reference is itself a reference, so a[i] can be assigned when a is writable.
  set_ref(e, br);
  if (base->value && ix->value) {
    auto v = fold_index(*base->value, ix->value->scalars[0].i, el);
    // Unlike in the operators, a failed fold here is an error in all cases.
    if (!v) return error(ix->pos, v.error());
    e->value = m_.keep(std::move(*v));
  } else if (bt->is_abstract()) {
    // A runtime index into an abstract value selects from its concrete form.
    if (!materialize(base, concrete(bt))) return false;
    // el was taken from the abstract type before the conversion, so it must be made concrete as
    // well: array(1, 2, 3)[i] has type i32.
    e->type = concrete(el);
  }
  return true;
}

// The base is either a struct, where the name is searched among the members, or a vector, where
// the name is read as a swizzle of one to four letters.
bool Checker::member(Expr* e) {
  if (!expr(e->lhs)) return false;
  Expr* base = e->lhs;
  const BaseRef br = base_ref(base);
  const Type* bt = br.type;
  if (bt->kind == TypeKind::Struct) {
    const auto& ms = bt->strct->members;
    for (size_t i = 0; i < ms.size(); ++i) {
      if (ms[i].name == e->member) {
        e->member_index = int(i);
        e->type = ms[i].type;
        set_ref(e, br);
        if (base->value) e->value = m_.keep(fold_member(*base->value, int(i), e->type));
        return true;
      }
    }
    return error(e->pos, "struct member " + std::string(e->member) + " not found");
  }
  if (bt->kind == TypeKind::Vector) {
    const std::string_view s = e->member;
    if (s.empty() || s.size() > 4) return error(e->pos, "invalid vector swizzle size");
    static const char xyzw[] = "xyzw", rgba[] = "rgba";
    int set = -1;
    e->swizzle = {};  // a compound assignment checks its value operand twice
    for (char c : s) {
      const char* px = std::strchr(xyzw, c);
      const char* pr = std::strchr(rgba, c);
      // strchr also matches the terminating zero of the set, so the test on c keeps a zero
      // character from counting as a letter.
      int this_set = px && c ? 0 : pr && c ? 1 : -1;
      if (this_set < 0) return error(e->pos, "invalid vector swizzle character");
      if (set >= 0 && this_set != set) return error(e->pos, "invalid mixing of vector swizzle characters rgba with xyzw");
      set = this_set;
      uint8_t idx = uint8_t(this_set == 0 ? px - xyzw : pr - rgba);
      // The position in the set is the component index: z gives 2, which is valid on a vec3 but
      // not on a vec2.
      if (idx >= bt->width) return error(e->pos, "invalid vector swizzle member");
      e->swizzle.push_back(idx);
    }
    e->type = s.size() == 1 ? bt->elem : T.vec(uint32_t(s.size()), bt->elem);
    // Only a single component stays a reference. A longer swizzle is a new vector value, so it
    // gets no address space or write access.
    if (s.size() == 1) {
      set_ref(e, br);
    }
    if (base->value) e->value = m_.keep(fold_swizzle(*base->value, e->swizzle, e->type));
    return true;
  }
  return error(e->pos, "invalid member accessor expression: type '" + type_name(bt) + "' has no member '" + std::string(e->member) + "'");
}

// Reads the type of each argument, so the arguments must have been checked before this is used for
// a message.
std::string Checker::call_text(Expr* e) {
  std::string s = std::string(e->name) + "(";
  for (size_t i = 0; i < e->args.size(); ++i) {
    if (i) s += ", ";
    s += type_name(e->args[i]->type);
  }
  return s + ")";
}

// Arguments are checked first because builtins, inference and messages need their types. The name
// is then looked up as a local, a global, a builtin and last a predeclared type, so a user
// function hides a builtin of the same name.
bool Checker::call(Expr* e) {
  for (Expr* a : e->args)
    if (!value_expr(a)) return false;
  const std::string_view n = e->name;
  if (VarDecl* l = find_local(n)) return error(e->pos, "cannot call " + std::string(decl_word(l->kind)) + " '" + std::string(n) + "', which is not a function");
  if (Global* g = find_global(n)) {
    switch (g->kind) {
      case Global::Kind::Function: {
        if (!e->template_args.empty()) return error(e->pos, "function '" + std::string(n) + "' does not take template arguments");
        // Resolving the function first makes its parameter and return types available to the
        // checks below.
        if (!resolve_global(*g)) return false;
        auto* f = static_cast<FunctionDecl*>(g->ptr);
        if (f->stage != Stage::None) return error(e->pos, "entry point functions cannot be the target of a function call");
        if (!fn_) return error(e->pos, "functions cannot be called at module scope");
        if (e->args.size() != f->params.size())
          return error(e->pos, std::string(e->args.size() < f->params.size() ? "too few" : "too many") + " arguments in call to '" + std::string(n) + "', expected " + std::to_string(f->params.size()) + ", got " + std::to_string(e->args.size()));
        for (size_t i = 0; i < e->args.size(); ++i) {
          const Type* pt = f->params[i]->type;
          if (!auto_converts(e->args[i]->type, pt))
            return error(e->args[i]->pos, "type mismatch for argument " + std::to_string(i + 1) + " in call to '" + std::string(n) + "', expected '" + type_name(pt) + "', got '" + type_name(e->args[i]->type) + "'");
          if (!materialize(e->args[i], pt)) return false;
        }
        e->call_kind = CallKind::Function;
        e->function = f;
        e->type = f->return_type;
        // The callee list holds each function once, while call_sites_ receives an entry with its
        // position for every call.
        if (std::find(fn_->callees.begin(), fn_->callees.end(), f) == fn_->callees.end()) fn_->callees.push_back(f);
        call_sites_.emplace_back(fn_, f, e->pos);
        return true;
      }
      case Global::Kind::Struct:
      case Global::Kind::Alias: {
        // Calling a struct or alias name constructs a value, so the type behind the name must be
        // resolved first.
        if (!resolve_global(*g)) return false;
        const Type* t = g->kind == Global::Kind::Struct ? static_cast<StructDecl*>(g->ptr)->type : static_cast<AliasDecl*>(g->ptr)->type;
        return construct(e, t);
      }
      case Global::Kind::Var: return error(e->pos, "cannot call " + std::string(decl_word(static_cast<VarDecl*>(g->ptr)->kind)) + " '" + std::string(n) + "', which is not a function");
    }
  }
  int id = -1;
  if (const BuiltinFn* b = find_builtin(n, &id)) {
    e->call_kind = CallKind::Builtin;
    e->builtin_fn = id;
    return builtin(e, *b);
  }
  if (n == "bitcast") return bitcast(e);
  if (is_predeclared_type_name(n)) {
    bool partial = false;
    // The call node itself is read as a type, since it carries the name and template arguments. A
    // name such as vec3 without arguments is only partial, and its element type comes from the
    // call's arguments; null without partial is a failure.
    const Type* t = resolve_type(e, true, &partial);
    if (!t && !partial) return false;
    if (partial) return construct_inferred(e);
    return construct(e, t);
  }
  return error(e->pos, "unresolved function '" + std::string(n) + "'");
}

// Common last step of all constructors: the arguments must already be converted. It limits the
// size, records the type and folds the value when every argument is constant.
bool Checker::finish_construct(Expr* e, const Type* t) {
  if (flat_count(t) > kMaxConstComponents)
    return error(e->pos, "value of type '" + type_name(t) + "' is too large to construct (" + std::to_string(flat_count(t)) + " components)");
  // construct() may already have marked the call as a conversion, and that choice must survive.
  e->call_kind = e->call_kind == CallKind::Unresolved ? CallKind::Construct : e->call_kind;
  e->constructed = t;
  e->type = t;
  // With no arguments the loop does not run and this stays true, so vec3f() is folded to its zero
  // value.
  bool all_const = true;
  std::vector<ConstValue> vals;
  for (Expr* a : e->args) {
    if (!a->value) {
      all_const = false;
      break;
    }
    vals.push_back(*a->value);
  }
  if (all_const) {
    if (e->call_kind == CallKind::Convert) {
      // Only calls with exactly one argument are marked as conversions, so vals[0] exists.
      auto v = convert_value(vals[0], t);
      if (!v) return error(e->pos, v.error());
      e->value = m_.keep(std::move(*v));
    } else {
      auto v = fold_construct(t, vals);
      // A failed fold is no error here; the call simply stays a run-time construction. A failed
      // conversion above is reported.
      if (v) e->value = m_.keep(std::move(*v));
    }
  }
  if (!e->value && t->is_abstract()) return materialize_call(e, concrete(t));
  return true;
}

// Used when an abstract construction got no value: the arguments and then the call itself take
// concrete types, and the call kind stays as it was.
bool Checker::materialize_call(Expr* e, const Type* t) {
  for (Expr* a : e->args)
    if (!materialize(a, concrete(a->type))) return false;
  e->type = t;
  e->constructed = t;
  return true;
}

bool Checker::construct_inferred(Expr* e) {
  const std::string_view n = e->name;
  // vec2(), vec3(), vec4(): zero vectors of the abstract integer type,
  // which converts to whatever the context asks.
  if (e->args.empty() && n.size() == 4 && n[0] == 'v') return construct(e, T.vec(uint32_t(n[3] - '0'), T.abstract_int()));
  if (e->args.empty()) return error(e->pos, "cannot infer the element type of '" + std::string(n) + "' without arguments");
  const Type* s = nullptr;
  for (Expr* a : e->args) {
    // An array needs one type shared by whole elements, while vectors and matrices only need a
    // shared scalar, since their arguments may be vectors.
    const Type* as = n == "array" ? a->type : a->type->scalar();
    if (!as) return error(a->pos, "no matching constructor for " + call_text(e));
    // The common type is built up from left to right: for vec3(1, 2.5, x) with an f32 x it goes
    // from abstract integer to abstract float to f32.
    s = s ? common_scalar(s, as) : as;
    if (!s) return error(a->pos, "no matching constructor for " + call_text(e));
  }
  if (n == "array") {
    for (Expr* a : e->args)
      if (!materialize(a, s)) return false;
    if (!s->is_constructible()) return error(e->pos, "array element type must be constructible");
    // The element count is the number of arguments, and each was converted above, so construct()
    // has nothing left to check.
    return finish_construct(e, T.array(s, uint32_t(e->args.size())));
  }
  if (n[0] == 'v') return construct(e, T.vec(uint32_t(n[3] - '0'), s));
  if (!s->is_float_scalar() && s->kind != TypeKind::AbstractInt) return error(e->pos, "no matching constructor for " + call_text(e));
  // Matrices have no integer elements, so mat2x2(1, 2, 3, 4) is built from abstract floats.
  if (s->kind == TypeKind::AbstractInt) s = T.abstract_float();
  // The sizes are digits of the name: in mat2x3, position 3 holds 2 columns and position 5 holds 3
  // rows.
  return construct(e, T.mat(uint32_t(n[3] - '0'), uint32_t(n[5] - '0'), s));
}

// Matches the arguments to the forms allowed for the type and converts them, then leaves recording
// and folding to finish_construct(). The single-argument conversion forms skip materialize(),
// because they allow changes such as f32 to i32 that are not automatic.
bool Checker::construct(Expr* e, const Type* t) {
  auto fail = [&]() { return error(e->pos, "no matching constructor for " + type_name(t) + call_text(e).substr(e->name.size())); };
  if (!t->is_constructible()) return error(e->pos, "type '" + type_name(t) + "' is not constructible");
  auto& args = e->args;
  if (args.empty()) return finish_construct(e, t);
  switch (t->kind) {
    case TypeKind::Bool:
    case TypeKind::I32:
    case TypeKind::U32:
    case TypeKind::F32:
      if (args.size() != 1 || !args[0]->type->is_scalar()) return fail();
      // An argument that already has the target type stays a plain construction; a different one
      // makes the call a conversion.
      if (args[0]->type != t) e->call_kind = CallKind::Convert;
      if (args[0]->type->is_abstract() && !args[0]->value) return fail();
      return finish_construct(e, t);
    case TypeKind::Vector: {
      if (args.size() == 1 && args[0]->type->kind == TypeKind::Vector) {
        if (args[0]->type->width != t->width) return fail();
        if (args[0]->type != t) e->call_kind = CallKind::Convert;
        return finish_construct(e, t);
      }
      if (args.size() == 1 && args[0]->type->is_scalar()) {
        if (!materialize(args[0], t->elem, nullptr)) return false;  // splat
        return finish_construct(e, t);
      }
      // Scalars and vectors can be mixed as long as their components add up exactly: vec4(v, 1, 2)
      // with a two-component v counts 2 + 1 + 1 = 4.
      uint32_t total = 0;
      for (Expr* a : args) {
        const Type* at = a->type;
        if (at->is_scalar()) {
          if (!auto_converts(at, t->elem)) return fail();
          if (!materialize(a, t->elem)) return false;
          total += 1;
        } else if (at->kind == TypeKind::Vector) {
          // Each vector argument is converted at its own width, so only its element type has to
          // fit the target.
          if (!auto_converts(at, T.vec(at->width, t->elem))) return fail();
          if (!materialize(a, T.vec(at->width, t->elem))) return false;
          total += at->width;
        } else {
          return fail();
        }
      }
      if (total != t->width) return fail();
      return finish_construct(e, t);
    }
    case TypeKind::Matrix: {
      if (args.size() == 1 && args[0]->type->kind == TypeKind::Matrix) {
        if (args[0]->type->width != t->width || args[0]->type->rows != t->rows) return fail();
        if (args[0]->type != t) e->call_kind = CallKind::Convert;
        return finish_construct(e, t);
      }
      const Type* col = T.vec(t->rows, t->elem);
      // A matrix takes all its components or all its columns: mat2x3 accepts six scalars or two
      // vec3 values.
      if (args.size() == t->width * t->rows) {
        // The type tests come before materialize(), so no unsuitable argument is converted. If
        // failed_ is already set, a plain false avoids a second message.
        for (Expr* a : args)
          if (!a->type->is_scalar() || !auto_converts(a->type, t->elem) || !materialize(a, t->elem)) return failed_ ? false : fail();
      } else if (args.size() == t->width) {
        for (Expr* a : args)
          if (!auto_converts(a->type, col) || !materialize(a, col)) return failed_ ? false : fail();
      } else {
        return fail();
      }
      return finish_construct(e, t);
    }
    case TypeKind::Array:
      // The count must match exactly; a partly filled array is not accepted.
      if (args.size() != t->count) return fail();
      for (Expr* a : args)
        if (!auto_converts(a->type, t->elem) || !materialize(a, t->elem)) return failed_ ? false : fail();
      return finish_construct(e, t);
    case TypeKind::Struct: {
      const auto& ms = t->strct->members;
      if (args.size() != ms.size())
        return error(e->pos, std::string(args.size() < ms.size() ? "too few" : "too many") + " initializers for '" + type_name(t) + "'");
      // Arguments match members by position in declaration order, and each is converted to its
      // member's type.
      for (size_t i = 0; i < ms.size(); ++i) {
        if (!auto_converts(args[i]->type, ms[i].type))
          return error(args[i]->pos, "type mismatch for member '" + ms[i].name + "' of '" + type_name(t) + "', expected '" + type_name(ms[i].type) + "', got '" + type_name(args[i]->type) + "'");
        if (!materialize(args[i], ms[i].type)) return false;
      }
      return finish_construct(e, t);
    }
    default: return fail();
  }
}

bool Checker::bitcast(Expr* e) {
  if (e->template_args.size() != 1) return error(e->pos, "bitcast requires a single template argument");
  const Type* t = resolve_type(e->template_args[0]);
  if (!t) return false;
  if (e->args.size() != 1) return error(e->pos, "bitcast expects one argument");
  Expr* a = e->args[0];
  // Bits can only be reinterpreted from a concrete type, so an abstract integer is first turned
  // into an i32.
  if (a->type->is_abstract()) {
    if (!materialize(a, concrete(a->type))) return false;
  }
  // Each accepted scalar has 32 bits, so comparing component counts is enough to compare sizes:
  // vec2<f32> to vec2<u32> passes, while vec2<f32> to u32 does not. Bool and matrices are refused.
  auto ok32 = [&](const Type* x) {
    const Type* s = x->scalar();
    return s && x->kind != TypeKind::Matrix && (s == T.f32() || s == T.i32() || s == T.u32());
  };
  uint32_t wa = a->type->kind == TypeKind::Vector ? a->type->width : 1;
  uint32_t wt = t->kind == TypeKind::Vector ? t->width : 1;
  if (!ok32(a->type) || !ok32(t) || wa != wt)
    return error(e->pos, "cannot bitcast from '" + type_name(a->type) + "' to '" + type_name(t) + "'");
  e->call_kind = CallKind::Bitcast;
  e->constructed = t;
  e->type = t;
  if (a->value) {
    auto v = fold_bitcast(*a->value, t);
    if (!v) return error(e->pos, v.error());
    e->value = m_.keep(std::move(*v));
  }
  return true;
}

}  // namespace vx_wgsl::detail
