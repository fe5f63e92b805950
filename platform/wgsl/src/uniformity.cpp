// Uniform control flow for implicit derivatives. Fragment invocations run in
// quads, and a builtin that takes derivatives (textureSample, dpdx, ...)
// needs every invocation of the quad to reach it: it must not be called
// under a branch, loop or early return that depends on a value that differs
// between invocations.
//
// The analysis here is deliberately lenient where it cannot be exact: only
// the fragment entry point's inputs (and values computed from them) count as
// varying, with private variables and read-write storage buffers, which a
// module may change between invocations; uniform buffers, read-only storage,
// constants and overrides count as uniform. So it refuses the modules a WGSL compiler refuses for the common
// mistakes, and never refuses a module a WGSL compiler accepts on the
// grounds of a value it cannot see.
#include <map>
#include <vector>

#include "builtins.hpp"
#include "uniformity.hpp"

namespace vx_wgsl::detail {

namespace {

struct Summary {
  bool result_varying = false;
  // The first derivative builtin the function reaches in its own uniform
  // control flow: a caller must call it from uniform control flow.
  const char* needs_uniform = nullptr;
};

enum : uint8_t { kNext = 1, kReturn = 2, kBreak = 4, kContinue = 8 };

// The function's parameters and locals that may vary, one bit per local slot:
// copied at every branch and loop, so it must be cheap to copy.
class VarSet {
 public:
  void resize(uint32_t slots) {
    words_ = (slots + 63) / 64;
    inline_[0] = inline_[1] = 0;
    more_.assign(words_ > kInline ? words_ - kInline : 0, 0);
  }
  void insert(const VarDecl* d) {
    grow(d->local_slot);
    word(d->local_slot / 64) |= 1ull << (d->local_slot % 64);
  }
  void erase(const VarDecl* d) {
    if (d->local_slot / 64 < words_) word(d->local_slot / 64) &= ~(1ull << (d->local_slot % 64));
  }
  bool contains(const VarDecl* d) const {
    return d->local_slot / 64 < words_ && (word(d->local_slot / 64) >> (d->local_slot % 64)) & 1;
  }
  void merge(const VarSet& o) {
    if (o.words_ > words_) grow(o.words_ * 64 - 1);
    for (uint32_t i = 0; i < o.words_; ++i) word(i) |= o.word(i);
  }

 private:
  // Most functions have fewer than 128 parameters and locals: their set
  // lives in the object, and copying it allocates nothing.
  static constexpr uint32_t kInline = 2;
  uint64_t& word(uint32_t i) { return i < kInline ? inline_[i] : more_[i - kInline]; }
  uint64_t word(uint32_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }
  void grow(uint32_t slot) {
    if (slot / 64 < words_) return;
    words_ = slot / 64 + 1;
    if (words_ > kInline) more_.resize(words_ - kInline, 0);
  }
  uint64_t inline_[kInline] = {0, 0};
  std::vector<uint64_t> more_;
  uint32_t words_ = 0;
};

class Analysis {
 public:
  explicit Analysis(const Module& m) : m_(m) {}

  bool function(const FunctionDecl* f, uint64_t param_mask, Summary& out) {
    auto key = std::pair{f, param_mask};
    auto it = memo_.find(key);
    if (it != memo_.end()) {
      out = it->second;
      return true;
    }
    Frame saved = frame_;
    frame_ = Frame{};
    frame_.f = f;
    frame_.varying.resize(f->local_slots);
    for (size_t i = 0; i < f->params.size() && i < 64; ++i)
      if (param_mask & (1ull << i)) frame_.varying.insert(f->params[i]);
    // Twice, so values that loops carry from one iteration to the next are
    // seen. Without a loop the second walk would see the same: every local
    // takes its state afresh where it is declared.
    bool ok = true;
    for (int pass = 0; pass < 2 && ok; ++pass) {
      frame_.result_varying = false;
      frame_.needs_uniform = nullptr;
      frame_.has_loop = false;
      uint8_t beh = 0;
      ok = block(f->body->body, false, beh);
      if (!frame_.has_loop) break;
    }
    Summary s{frame_.result_varying, frame_.needs_uniform};
    frame_ = saved;
    if (!ok) return false;
    memo_[key] = s;
    out = s;
    return true;
  }

  Diagnostic diag;

 private:
  struct Frame {
    const FunctionDecl* f = nullptr;
    VarSet varying;
    bool has_loop = false;
    bool result_varying = false;
    const char* needs_uniform = nullptr;
  };

  bool fail(SourcePos p, std::string msg) {
    diag = Diagnostic{p, std::move(msg)};
    return false;
  }

  // Whether a value may differ between invocations; checks calls on the way.
  bool expr(const Expr* e, bool cf_varying, bool& varying) {
    varying = false;
    if (!e || e->value) return true;
    bool a = false, b = false;
    switch (e->kind) {
      case ExprKind::Literal: return true;
      case ExprKind::Ident:
        varying = e->decl && (e->decl->module_scope ? varying_global(e->decl) : frame_.varying.contains(e->decl));
        return true;
      case ExprKind::Unary:
      case ExprKind::Member:
        if (!expr(e->lhs, cf_varying, a)) return false;
        varying = a;
        return true;
      case ExprKind::Binary:
      case ExprKind::Index:
        if (!expr(e->lhs, cf_varying, a) || !expr(e->rhs, cf_varying, b)) return false;
        varying = a || b;
        return true;
      case ExprKind::Call: {
        uint64_t mask = 0;
        bool any = false;
        for (size_t i = 0; i < e->args.size(); ++i) {
          bool v = false;
          if (!expr(e->args[i], cf_varying, v)) return false;
          if (v) {
            any = true;
            if (i < 64) mask |= 1ull << i;
          }
        }
        varying = any;
        if (e->call_kind == CallKind::Builtin) {
          const BuiltinFn& b = builtin_at(e->builtin_fn);
          // A diagnostic filter other than error silences the requirement
          // (nothing below error is reported).
          if (b.fragment_only && m_.derivative_uniformity_at(uint32_t(e->pos.offset)) == Severity::Error) {
            if (cf_varying)
              return fail(e->pos, "'" + std::string(b.name) + "' must only be called from uniform control flow");
            if (!frame_.needs_uniform) frame_.needs_uniform = b.name.data();
          }
          return true;
        }
        if (e->call_kind == CallKind::Function && e->function) {
          Summary s;
          if (!function(e->function, mask, s)) return false;
          varying = s.result_varying;
          if (s.needs_uniform) {
            if (cf_varying)
              return fail(e->pos, "'" + e->function->name + "' calls '" + s.needs_uniform +
                                      "', so it must only be called from uniform control flow");
            if (!frame_.needs_uniform) frame_.needs_uniform = s.needs_uniform;
          }
        }
        return true;
      }
    }
    return true;
  }

  // The variable an assignment writes, if it is a local one.
  static const VarDecl* root_local(const Expr* e) {
    while (e && (e->kind == ExprKind::Index || e->kind == ExprKind::Member || (e->kind == ExprKind::Unary && e->unary == UnaryOp::Deref)))
      e = e->lhs;
    if (e && e->kind == ExprKind::Ident && e->decl && !e->decl->module_scope) return e->decl;
    return nullptr;
  }

  bool block(const std::vector<Stmt*>& list, bool cf, uint8_t& beh) {
    beh = kNext;
    for (const Stmt* s : list) {
      uint8_t b = 0;
      bool cf_after = cf;
      if (!stmt(s, cf, b, cf_after)) return false;
      cf = cf_after;
      beh = uint8_t((beh & ~kNext) | b);
      if (!(b & kNext)) break;
    }
    return true;
  }

  bool stmt(const Stmt* s, bool cf, uint8_t& beh, bool& cf_after) {
    beh = kNext;
    bool v = false;
    switch (s->kind) {
      case StmtKind::Block: return block(s->body, cf, beh);
      case StmtKind::Let:
      case StmtKind::Var:
        if (s->decl->init && !expr(s->decl->init, cf, v)) return false;
        if (v || (s->kind == StmtKind::Var && cf && s->decl->init)) frame_.varying.insert(s->decl);
        else frame_.varying.erase(s->decl);
        return true;
      case StmtKind::Const: return true;
      case StmtKind::Assign:
      case StmtKind::CompoundAssign: {
        bool l = false;
        if (!expr(s->expr, cf, v) || !expr(s->lhs, cf, l)) return false;
        const VarDecl* d = root_local(s->lhs);
        if (d && (v || cf)) frame_.varying.insert(d);
        // A whole variable given a uniform value in uniform control flow is
        // uniform from here on.
        else if (d && s->kind == StmtKind::Assign && s->lhs->kind == ExprKind::Ident) frame_.varying.erase(d);
        return true;
      }
      case StmtKind::Increment:
      case StmtKind::Decrement:
        if (const VarDecl* d = root_local(s->lhs); d && cf) frame_.varying.insert(d);
        return true;
      case StmtKind::Phony:
      case StmtKind::Call: return expr(s->expr, cf, v);
      case StmtKind::Return:
        if (s->expr && !expr(s->expr, cf, v)) return false;
        if (v || cf) frame_.result_varying = true;
        beh = kReturn;
        return true;
      case StmtKind::Discard: return true;  // demotes to a helper: the quad stays whole
      case StmtKind::Break: beh = kBreak; return true;
      case StmtKind::Continue: beh = kContinue; return true;
      case StmtKind::BreakIf:
        if (!expr(s->expr, cf, v)) return false;
        beh = kBreak | kNext;
        return true;
      case StmtKind::ConstAssert: return true;
      case StmtKind::If: {
        if (!expr(s->expr, cf, v)) return false;
        bool inner = cf || v;
        uint8_t a = 0, b = kNext;
        // Each branch starts from what held before it; afterwards a variable
        // varies when it does after either branch.
        auto before = frame_.varying;
        if (!block(s->then_block->body, inner, a)) return false;
        auto after_then = std::move(frame_.varying);
        frame_.varying = std::move(before);
        if (s->else_stmt) {
          bool dummy = inner;
          if (!stmt(s->else_stmt, inner, b, dummy)) return false;
        }
        frame_.varying.merge(after_then);
        beh = a | b;
        // Leaving early on a varying condition splits the invocations for
        // everything after the statement.
        if (v && ((a | b) & (kReturn | kBreak | kContinue))) cf_after = true;
        return true;
      }
      case StmtKind::Switch: {
        if (!expr(s->expr, cf, v)) return false;
        bool inner = cf || v;
        uint8_t all = 0;
        auto before = frame_.varying;
        VarSet after = before;
        for (const auto& c : s->cases) {
          uint8_t b = 0;
          frame_.varying = before;
          if (!block(c.body->body, inner, b)) return false;
          all |= b;
          after.merge(frame_.varying);
        }
        frame_.varying = std::move(after);
        beh = uint8_t((all & ~kBreak) | kNext);
        if (v && (all & (kReturn | kContinue))) cf_after = true;
        return true;
      }
      case StmtKind::For:
      case StmtKind::While:
      case StmtKind::Loop: {
        frame_.has_loop = true;
        uint8_t ib = 0;
        bool dummy = cf;
        if (s->init && !stmt(s->init, cf, ib, dummy)) return false;
        bool inner = cf;
        if (s->expr) {
          if (!expr(s->expr, cf, v)) return false;
          inner = inner || v;
        }
        uint8_t b = 0;
        // A varying break or continue anywhere in the body splits the
        // iterations: the whole body then runs in varying control flow.
        // Decided before the body is walked, so each loop is walked once.
        if (!inner && loop_exits_vary(s->then_block->body)) inner = true;
        // The body may run no time or many: what varied before still may.
        auto before = frame_.varying;
        if (!block(s->then_block->body, inner, b)) return false;
        if (s->continuing && !block(s->continuing->body, inner, b)) return false;
        if (s->update) {
          uint8_t ub = 0;
          if (!stmt(s->update, inner, ub, dummy)) return false;
        }
        frame_.varying.merge(before);
        beh = uint8_t((b & kReturn) | kNext);
        if ((b & kReturn) && inner && !cf) cf_after = true;
        return true;
      }
    }
    return true;
  }

  // True when some break or continue of the loop body sits under a varying
  // condition.
  bool loop_exits_vary(const std::vector<Stmt*>& list) {
    for (const Stmt* s : list) {
      bool v = false;
      switch (s->kind) {
        case StmtKind::If: {
          v = taint(s->expr);
          if (v && has_exit(s)) return true;
          if (loop_exits_vary(s->then_block->body)) return true;
          if (s->else_stmt && loop_exits_vary(std::vector<Stmt*>{s->else_stmt})) return true;
          break;
        }
        case StmtKind::Block:
          if (loop_exits_vary(s->body)) return true;
          break;
        default: break;
      }
    }
    return false;
  }

  // Whether a value may vary, from what is known so far, without checking
  // calls (a call's result varies when an argument does).
  bool taint(const Expr* e) const {
    if (!e || e->value) return false;
    switch (e->kind) {
      case ExprKind::Ident:
        return e->decl && (e->decl->module_scope ? varying_global(e->decl) : frame_.varying.contains(e->decl));
      case ExprKind::Unary:
      case ExprKind::Member: return taint(e->lhs);
      case ExprKind::Binary:
      case ExprKind::Index: return taint(e->lhs) || taint(e->rhs);
      case ExprKind::Call:
        for (const Expr* a : e->args)
          if (taint(a)) return true;
        return false;
      default: return false;
    }
  }

  static bool has_exit(const Stmt* s) {
    if (!s) return false;
    switch (s->kind) {
      case StmtKind::Break:
      case StmtKind::Continue: return true;
      case StmtKind::Block:
        for (const Stmt* x : s->body)
          if (has_exit(x)) return true;
        return false;
      case StmtKind::If: return has_exit(s->then_block) || has_exit(s->else_stmt);
      default: return false;  // exits of inner loops leave only those loops
    }
  }

  // Module variables every invocation may see differently.
  static bool varying_global(const VarDecl* v) {
    return v->kind == DeclKind::Var &&
           (v->space == AddressSpace::Private || v->space == AddressSpace::Workgroup ||
            (v->space == AddressSpace::Storage && v->access == Access::ReadWrite));
  }

  const Module& m_;
  Frame frame_;
  std::map<std::pair<const FunctionDecl*, uint64_t>, Summary> memo_;
};

}  // namespace

Result<void> check_uniformity(const Module& m) {
  Analysis a(m);
  for (const auto& d : m.decls) {
    if (d.kind != Decl::Kind::Function || d.function->stage != Stage::Fragment) continue;
    // Every input of a fragment entry point may differ between invocations.
    uint64_t mask = d.function->params.size() >= 64 ? ~0ull : (1ull << d.function->params.size()) - 1;
    Summary s;
    if (!a.function(d.function, mask, s)) return std::unexpected(a.diag);
  }
  return {};
}

}  // namespace vx_wgsl::detail
