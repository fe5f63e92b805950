// Statements and function bodies, and the call graph (no recursion).
#include "checker_class.hpp"

namespace vx_wgsl::detail {

// Two failures are kept apart: a condition that is not a constant bool is reported at the
// expression, and one that is constant but false is reported at p.
bool Checker::const_assert(Expr* e, SourcePos p) {
  if (!value_expr(e)) return false;
  if (e->type != T.bool_() || !e->value) return error(e->pos, "const assertion condition must be a bool const-expression");
  if (!e->value->scalars[0].i) return error(p, "const assertion failed");
  return true;
}

// Needs a resolved signature, since it uses the parameter and return types. The current function
// is set before the parameters are declared so that declare_local() numbers their slots from 0:
// with two parameters, the body's first local gets slot 2.
bool Checker::function_body(FunctionDecl* f) {
  fn_ = f;
  f->local_slots = 0;
  // Parameters share one scope with the body's own declarations.
  push_scope();
  for (VarDecl* p : f->params)
    if (!declare_local(p)) return false;
  uint8_t beh = 0;
  // Calling block() here would open a second scope and let a local redeclare a parameter.
  bool ok = stmts(f->body->body, beh);
  pop_scope();
  fn_ = nullptr;
  if (!ok) return false;
  // A kNext bit means some path runs off the end. A body of if (c) { return 1; } gives kReturn |
  // kNext and is refused; an else that also returns leaves kReturn and passes.
  if (f->return_type != T.void_() && (beh & kNext)) return error(f->body->end_pos, "missing return at end of function");
  return true;
}

// Combines the behaviours of a list into beh, a set of bits for the ways control can leave it: to
// the next statement, or by return, break or continue. An empty list gives kNext.
bool Checker::stmts(const std::vector<Stmt*>& list, uint8_t& beh) {
  beh = kNext;
  for (Stmt* s : list) {
    uint8_t b = 0;
    if (!stmt(s, b)) return false;
    // While the end is still reachable, the new statement's bits replace kNext. After if (c) {
    // return; } the set is kReturn | kNext, and a return following it makes the set kReturn.
    if (beh & kNext) beh = uint8_t((beh & ~kNext) | b);
    // Statements after a return still have to be valid; their behaviour
    // does not reach the end.
  }
  return true;
}

bool Checker::block(Stmt* s, uint8_t& beh) {
  push_scope();
  bool ok = stmts(s->body, beh);
  pop_scope();
  return ok;
}

bool Checker::condition(Expr* e, const char* what) {
  if (!value_expr(e)) return false;
  if (e->type != T.bool_()) return error(e->pos, std::string(what) + " condition must be bool, got " + type_name(e->type));
  return true;
}

// Checks a let, const or var inside a function. The initializer is checked before the name is
// declared at the end, so let x = x + 1 in an inner block reads the outer x.
bool Checker::local_decl(Stmt* s) {
  VarDecl* v = s->decl;
  if (!v->attributes.empty()) return error(v->attributes[0].pos, "attributes are not valid on local declarations");
  const Type* declared = nullptr;
  if (v->type_expr) {
    declared = resolve_type(v->type_expr);
    if (!declared) return false;
  }
  if (v->init && !value_expr(v->init)) return false;
  auto mismatch = [&](const Type* t) {
    return error(v->init->pos, "cannot initialize " + std::string(decl_word(v->kind)) + " of type '" + type_name(t) + "' with value of type '" + type_name(v->init->type) + "'");
  };
  switch (v->kind) {
    case DeclKind::Let: {
      if (!v->init) return error(v->pos, "'let' declaration must have an initializer");
      // A let needs a concrete type, so let a = 1 becomes i32, whereas the const case below keeps
      // the abstract type for later uses to convert.
      const Type* t = declared ? declared : concrete(v->init->type);
      if (!auto_converts(v->init->type, t)) return mismatch(t);
      if (!materialize(v->init, t)) return false;
      if (!t->is_constructible() && t->kind != TypeKind::Pointer)
        return error(v->pos, "type '" + type_name(t) + "' cannot be used in a 'let' declaration");
      v->type = t;
      break;
    }
    case DeclKind::Const: {
      if (!v->init) return error(v->pos, "'const' declaration must have an initializer");
      if (!v->init->value) return error(v->init->pos, "'const' initializer must be a const-expression");
      const Type* t = declared ? declared : v->init->type;
      if (!auto_converts(v->init->type, t)) return mismatch(t);
      if (!materialize(v->init, t)) return false;
      v->type = t;
      v->value = v->init->value;
      break;
    }
    case DeclKind::Var: {
      if (v->declared_space && *v->declared_space != AddressSpace::Function)
        return error(v->pos, "function-scope 'var' declaration must use 'function' address space");
      const Type* t = declared;
      if (v->init) {
        if (!t) t = concrete(v->init->type);
        if (!auto_converts(v->init->type, t)) return mismatch(t);
        if (!materialize(v->init, t)) return false;
      }
      if (!t) return error(v->pos, "'var' declaration requires a type or initializer");
      if (!t->is_constructible()) return error(v->pos, "function-scope 'var' must have a constructible type, found '" + type_name(t) + "'");
      v->type = t;
      v->space = AddressSpace::Function;
      v->access = Access::ReadWrite;
      break;
    }
    default: return false;
  }
  return declare_local(v);
}

// Accepts an expression as the target of a store when it is a writable reference. The branch for
// other expressions fails on every path; its work is to choose the message that best names the
// cause.
bool Checker::assignable(Expr* lhs) {
  if (!expr(lhs)) return false;
  if (!lhs->is_ref) {
    if (lhs->kind == ExprKind::Ident && lhs->decl) {
      const char* what = lhs->decl->kind == DeclKind::Let ? "let" : lhs->decl->kind == DeclKind::Param ? "parameter" : decl_word(lhs->decl->kind);
      return error(lhs->pos, "cannot assign to " + std::string(what) + " '" + std::string(lhs->name) + "'");
    }
    // Steps back through indexing and member access to the name at the base, so a.b[2] = 1 with a
    // declared by let is reported as assigning to a part of let 'a'.
    const Expr* root = lhs;
    while (root->kind == ExprKind::Index || root->kind == ExprKind::Member) root = root->lhs;
    if (root != lhs && root->kind == ExprKind::Ident && root->decl && root->decl->kind != DeclKind::Var)
      return error(lhs->pos, std::string("cannot assign to a part of ") +
                                 (root->decl->kind == DeclKind::Let ? "let" : decl_word(root->decl->kind)) + " '" + std::string(root->name) + "'");
    return error(lhs->pos, "cannot assign to value of type '" + type_name(lhs->type) + "'");
  }
  // Being a reference is not enough, since one into a uniform buffer, for example, can be read but
  // not stored to.
  if (!lhs->ref_writable)
    return error(lhs->pos, "cannot store into a read-only value in address space '" + std::string(address_space_name(lhs->ref_space)) + "'");
  return true;
}

// Checks one statement and sets beh to the ways control can leave it. The kNext default serves the
// cases that do not divert control. Loops and switches change the depth counters and flags that
// break and continue test, and restore them after the body before acting on its failure.
bool Checker::stmt(Stmt* s, uint8_t& beh) {
  beh = kNext;
  switch (s->kind) {
    case StmtKind::Block: return block(s, beh);
    case StmtKind::Let:
    case StmtKind::Var:
    case StmtKind::Const: return local_decl(s);
    case StmtKind::Assign: {
      if (!assignable(s->lhs) || !value_expr(s->expr)) return false;
      const Type* t = s->lhs->type;
      if (!t->is_constructible()) return error(s->pos, "cannot assign to a value of type '" + type_name(t) + "'");
      if (!auto_converts(s->expr->type, t))
        return error(s->expr->pos, "cannot assign '" + type_name(s->expr->type) + "' to '" + type_name(t) + "'");
      return materialize(s->expr, t);
    }
    case StmtKind::CompoundAssign: {
      if (!assignable(s->lhs)) return false;
      // Type the operation as lhs op rhs.
      Expr tmp;
      tmp.kind = ExprKind::Binary;
      tmp.binary = s->op;
      tmp.lhs = s->lhs;
      tmp.rhs = s->expr;
      tmp.pos = s->pos;
      if (!value_expr(s->expr)) return false;
      const Type* lt = s->lhs->type;
      Expr lcopy = *s->lhs;  // typing must not change the reference itself
      tmp.lhs = &lcopy;
      if (!binary_typed(&tmp)) return false;
      // The result is stored back into the left side, so it must have exactly that type. With v a
      // vec3f and f an f32, v *= f yields vec3f and passes, while f *= v also yields vec3f and
      // fails.
      if (tmp.type != lt)
        return error(s->pos, "compound assignment result type '" + type_name(tmp.type) + "' does not match '" + type_name(lt) + "'");
      return true;
    }
    case StmtKind::Increment:
    case StmtKind::Decrement:
      if (!assignable(s->lhs)) return false;
      if (s->lhs->type != T.i32() && s->lhs->type != T.u32())
        return error(s->pos, std::string(s->kind == StmtKind::Increment ? "increment" : "decrement") + " statement can only be applied to an integer scalar");
      return true;
    case StmtKind::Phony:
      if (!expr(s->expr)) return false;
      if (s->expr->type->kind == TypeKind::Void) return error(s->expr->pos, "function '" + std::string(s->expr->name) + "' does not return a value");
      return true;
    case StmtKind::Call:
      if (!expr(s->expr)) return false;
      if (s->expr->call_kind == CallKind::Builtin && s->expr->type->kind != TypeKind::Void)
        return error(s->expr->pos, "ignoring return value of builtin '" + std::string(s->expr->name) + "'");
      if (s->expr->call_kind == CallKind::Construct || s->expr->call_kind == CallKind::Convert || s->expr->call_kind == CallKind::Bitcast)
        return error(s->expr->pos, "value constructor evaluated but not used");
      return true;
    case StmtKind::Return: {
      const Type* rt = fn_->return_type;
      if (!s->expr) {
        if (rt != T.void_()) return error(s->pos, "missing return value, expected '" + type_name(rt) + "'");
      } else {
        if (!value_expr(s->expr)) return false;
        if (rt == T.void_()) return error(s->expr->pos, "unexpected return value in a function with no return type");
        if (!auto_converts(s->expr->type, rt))
          return error(s->expr->pos, "return statement type must match its function return type, returned '" + type_name(s->expr->type) + "', expected '" + type_name(rt) + "'");
        if (!materialize(s->expr, rt)) return false;
      }
      beh = kReturn;
      return true;
    }
    case StmtKind::Discard:
      fn_->uses_discard = true;
      if (!discard_site_.count(fn_)) discard_site_[fn_] = s->pos;
      // The invocation becomes a helper and carries on: discard does not
      // end the function, so a value-returning function still needs its
      // return after it.
      beh = kNext;
      return true;
    case StmtKind::Break:
      if (loop_depth_ == 0 && switch_depth_ == 0) return error(s->pos, "break statement must be in a loop or switch case");
      if (in_continuing_ && switch_depth_ == continuing_switch_depth_) return error(s->pos, "`break` must not be used to exit from a continuing block. Use `break if` instead.");
      beh = kBreak;
      return true;
    // The Loop case handles a break-if at the top level of a continuing block itself, without
    // calling stmt(), so one that arrives here is misplaced, for example inside an if.
    case StmtKind::BreakIf:
      return error(s->pos, "break-if must be the last statement in a continuing block");
    case StmtKind::Continue:
      if (loop_depth_ == 0) return error(s->pos, "continue statement must be in a loop");
      if (in_continuing_) return error(s->pos, "continuing blocks must not contain a continue statement");
      beh = kContinue;
      return true;
    case StmtKind::If: {
      if (!condition(s->expr, "if statement")) return false;
      // The kNext in b stands for a missing else: when the condition is false, control goes on. So
      // if (c) { return; } gives kReturn | kNext.
      uint8_t a = 0, b = kNext;
      if (!block(s->then_block, a)) return false;
      if (s->else_stmt && !stmt(s->else_stmt, b)) return false;
      beh = a | b;
      return true;
    }
    case StmtKind::While: {
      if (!condition(s->expr, "while statement")) return false;
      uint8_t b = 0;
      ++loop_depth_;
      int saved_switch = switch_depth_;
      switch_depth_ = 0;
      // A loop inside a continuing block has breaks and continues of its own.
      bool saved_inc = in_continuing_;
      in_continuing_ = false;
      bool ok = block(s->then_block, b);
      in_continuing_ = saved_inc;
      switch_depth_ = saved_switch;
      --loop_depth_;
      if (!ok) return false;
      // Break and continue end at this loop, so of the body's bits just kReturn passes outward.
      // The kNext is added even for while (true), because the condition's value is not looked at.
      beh = uint8_t((b & kReturn) | kNext);
      return true;
    }
    case StmtKind::For: {
      // This scope holds the variable from the init part for the condition, body and update. The
      // body's block opens another one inside it, so the body may shadow that variable.
      push_scope();
      uint8_t ib = 0;
      if (s->init && !stmt(s->init, ib)) return false;
      if (s->expr && !condition(s->expr, "for-loop")) return false;
      uint8_t b = 0, ub = 0;
      ++loop_depth_;
      int saved_switch = switch_depth_;
      switch_depth_ = 0;
      bool saved_inc = in_continuing_;
      in_continuing_ = false;
      bool ok = block(s->then_block, b);
      if (ok && s->update) ok = stmt(s->update, ub);
      in_continuing_ = saved_inc;
      switch_depth_ = saved_switch;
      --loop_depth_;
      pop_scope();
      if (!ok) return false;
      // Without a condition, control gets past the loop by a break. So for (;;) { return 1; }
      // gives kReturn and the function needs no return after it, while a break in the body adds
      // kNext.
      if (s->expr || (b & kBreak)) beh = uint8_t((b & kReturn) | kNext);
      else beh = uint8_t(b & kReturn);
      return true;
    }
    case StmtKind::Loop: {
      uint8_t b = 0;
      ++loop_depth_;
      int saved_switch = switch_depth_;
      switch_depth_ = 0;
      bool saved_inc = in_continuing_;
      in_continuing_ = false;
      push_scope();
      // Using stmts() in place of block() keeps the body's scope open for the continuing block,
      // which can then use the body's locals. The scope pushed below gives the continuing block
      // names of its own.
      bool ok = stmts(s->then_block->body, b);
      if (ok && s->continuing) {
        bool saved = in_continuing_;
        int saved_csd = continuing_switch_depth_;
        in_continuing_ = true;
        continuing_switch_depth_ = 0;
        push_scope();
        auto& cb = s->continuing->body;
        for (size_t k = 0; ok && k < cb.size(); ++k) {
          uint8_t x = 0;
          // A break-if is a way out like break, so it adds kBreak to the loop's bits. Without
          // that, loop { continuing { break if c; } } would look as if nothing after it could be
          // reached.
          if (cb[k]->kind == StmtKind::BreakIf) {
            if (k + 1 != cb.size()) ok = error(cb[k]->pos, "break-if must be the last statement in a continuing block");
            else if (!condition(cb[k]->expr, "break-if")) ok = false;
            else b |= kBreak;
          } else {
            ok = stmt(cb[k], x);
            // The bits in x also carry returns up from nested statements, so if (c) { return; } is
            // caught although the return is not at the top of the block.
            if (x & kReturn) ok = error(cb[k]->pos, "continuing blocks must not contain a return statement");
          }
        }
        pop_scope();
        in_continuing_ = saved;
        continuing_switch_depth_ = saved_csd;
      }
      pop_scope();
      in_continuing_ = saved_inc;
      switch_depth_ = saved_switch;
      --loop_depth_;
      if (!ok) return false;
      // A kNext from the body means another round, not a way out, so it is dropped. In loop { if
      // (c) { break; } return 1; } the bits are kBreak | kReturn, which become kReturn | kNext.
      beh = (b & kBreak) ? uint8_t((b & kReturn) | kNext) : uint8_t(b & kReturn);
      return true;
    }
    case StmtKind::Switch: {
      if (!value_expr(s->expr)) return false;
      const Type* st = s->expr->type;
      if (!st->is_int_scalar()) return error(s->expr->pos, "switch statement selector expression must be of a scalar integer type");
      bool has_default = false;
      std::vector<int64_t> seen;
      // Every selector is typed before the common type is worked out, and none is converted until
      // all have been taken into account.
      for (auto& c : s->cases) {
        for (Expr* sel : c.selectors)
          if (!value_expr(sel)) return false;
      }
      // Selector and case values share one concrete type.
      const Type* common = st;
      for (auto& c : s->cases)
        for (Expr* sel : c.selectors) {
          // Combines the types one by one. An i32 selector with case 1 stays i32, and a literal
          // selector with case 2u ends as u32, but an i32 selector with case 2u has no common type
          // and fails.
          common = common_scalar(common, sel->type);
          if (!common || !common->is_int_scalar())
            return error(sel->pos, "the case selector values must have the same type as the selector expression");
        }
      common = concrete(common);
      if (!materialize(s->expr, common)) return false;
      uint8_t all = 0;
      for (auto& c : s->cases) {
        if (c.has_default) {
          if (has_default) return error(c.pos, "switch statement must have exactly one default clause");
          has_default = true;
        }
        for (Expr* sel : c.selectors) {
          if (!sel->value) return error(sel->pos, "case selector must be a const-expression");
          if (!materialize(sel, common)) return false;
          int64_t v = sel->value->scalars[0].i;
          // Values are compared after conversion to the common type, so with a u32 selector the
          // cases 1 and 1u are duplicates.
          if (std::find(seen.begin(), seen.end(), v) != seen.end()) return error(sel->pos, "duplicate switch case '" + std::to_string(v) + "'");
          seen.push_back(v);
        }
        uint8_t b = 0;
        ++switch_depth_;
        ++continuing_switch_depth_;
        bool ok = block(c.body, b);
        --continuing_switch_depth_;
        --switch_depth_;
        if (!ok) return false;
        // A break ends the switch and not a loop around it, so it turns into kNext. Return and
        // continue pass outward: if every case returns, the result is kReturn and no return is
        // needed after the switch.
        if (b & kBreak) b = uint8_t((b & ~kBreak) | kNext);
        all |= b;
      }
      if (!has_default) return error(s->pos, "switch statement must have a default clause");
      beh = all;
      return true;
    }
    case StmtKind::ConstAssert: return const_assert(s->expr, s->pos);
  }
  return false;
}

bool Checker::binary_typed(Expr* e) {
  // binary() re-checks operands; they are simple references here.
  return binary(e);
}

// Walks the calls depth first. The state is 0 for unvisited, 1 while a function is on the current
// path and 2 when finished. Meeting a 1 therefore means a cycle, while a 2 is a callee shared with
// another caller and is skipped. The callees and call_sites_ must be filled in beforehand.
bool Checker::check_recursion() {
  std::unordered_map<const FunctionDecl*, int> state;
  std::vector<FunctionDecl*> finished;
  int depth = 0;
  std::function<bool(FunctionDecl*)> visit = [&](FunctionDecl* f) -> bool {
    // Translation walks call chains recursively; real shaders stay far below this.
    if (depth >= 256) return error(f->pos, "function calls nest too deeply (more than 256 levels)");
    ++depth;
    struct Leave {
      int& d;
      ~Leave() { --d; }
    } leave{depth};
    state[f] = 1;
    for (FunctionDecl* c : f->callees) {
      if (state[c] == 1) {
        // Looks up the recorded call so the error can point at it; if none matches, the callee's
        // own position is used below.
        for (auto& [caller, callee, pos] : call_sites_)
          if (caller == f && callee == c) return error(pos, "recursion is not permitted: '" + f->name + "' calls '" + c->name + "'");
        return error(c->pos, "recursion is not permitted");
      }
      if (state[c] == 0 && !visit(c)) return false;
    }
    state[f] = 2;
    // Added after its callees, which gives the order the chain lengths below depend on.
    finished.push_back(f);
    return true;
  };
  for (auto& d : m_.decls)
    if (d.kind == Decl::Kind::Function && state[d.function] == 0 && !visit(d.function)) return false;
  // The walk above is shallow when functions come in call order, so the
  // longest chain is measured on its own: callees finish before callers.
  std::unordered_map<const FunctionDecl*, int> chain;
  for (FunctionDecl* f : finished) {
    int longest = 0;
    // If main calls a and a calls b, finished holds b, a, main, and the lengths come out as 1, 2
    // and 3. In another order chain[c] could still be 0 and the result too short.
    for (FunctionDecl* c : f->callees) longest = std::max(longest, chain[c]);
    chain[f] = longest + 1;
    if (longest + 1 > 256) return error(f->pos, "function calls nest too deeply (more than 256 levels)");
  }
  return true;
}

}  // namespace vx_wgsl::detail
