// The (texture, sampler) pairs of an entry point, worked out once when the
// module is checked so that pipelines know their texture units before any
// GLSL is emitted.
#include "texture_pairs.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "builtins.hpp"

namespace vx_wgsl::detail {

class PairWalk {
 public:
  using Env = std::vector<std::pair<const VarDecl*, const VarDecl*>>;  // handle parameter -> global
  using Pairs = std::set<vx_gpu::TextureSamplerPair>;

  // The pairs one function reaches, itself and through its callees, with its
  // handle parameters bound to module-scope handles; each such binding is
  // walked once, as the emitter emits each copy once. The module has no
  // recursion (checked before), so no binding is met again while walked.
  const Pairs& function(const FunctionDecl* f, Env env) {
    static const Pairs none;
    // A function that neither names a texture or sampler nor calls one that
    // does (a handle parameter always comes with a handle argument) adds no pair.
    if (env.empty() && !reaches_handles(f)) return none;
    std::vector<const VarDecl*> key;
    for (const auto& [param, global] : env) key.push_back(global);
    auto [it, fresh] = done_.try_emplace({f, std::move(key)});
    if (!fresh) return it->second;
    Pairs found;
    Pairs* outer = found_;
    found_ = &found;
    std::swap(env_, env);
    if (f->body) stmt(f->body);
    std::swap(env_, env);
    found_ = outer;
    it->second = std::move(found);  // map nodes stay put while others are added
    return it->second;
  }

 private:
  const VarDecl* handle_of(const Expr* e) const {
    if (!e || e->kind != ExprKind::Ident || !e->decl) return nullptr;
    if (e->decl->module_scope) return e->decl;
    for (const auto& [p, g] : env_)
      if (p == e->decl) return g;
    return nullptr;
  }

  static vx_gpu::BindingSlot slot(const VarDecl* v) { return {v->group.value_or(0), v->binding.value_or(0)}; }

  void stmt(const Stmt* s) {
    if (!s) return;
    for (const Stmt* b : s->body) stmt(b);
    if (s->decl) expr(s->decl->init);
    expr(s->lhs);
    expr(s->expr);
    stmt(s->then_block);
    stmt(s->else_stmt);
    stmt(s->init);
    stmt(s->update);
    stmt(s->continuing);
    for (const auto& c : s->cases) {
      for (const Expr* e : c.selectors) expr(e);
      stmt(c.body);
    }
  }

  void expr(const Expr* e) {
    if (!e) return;
    switch (e->kind) {
      case ExprKind::Literal:
      case ExprKind::Ident: return;
      case ExprKind::Unary:
      case ExprKind::Member: expr(e->lhs); return;
      case ExprKind::Binary:
      case ExprKind::Index:
        expr(e->lhs);
        expr(e->rhs);
        return;
      case ExprKind::Call: call(e); return;
    }
  }

  void call(const Expr* e) {
    if (e->call_kind == CallKind::Function && e->function) {
      const FunctionDecl* f = e->function;
      Env env;
      for (size_t i = 0; i < e->args.size() && i < f->params.size(); ++i) {
        if (f->params[i]->type && f->params[i]->type->is_handle()) {
          if (const VarDecl* g = handle_of(e->args[i])) env.emplace_back(f->params[i], g);
          else return;  // the emitter cannot tell which handle this is, and refuses the call
        } else {
          expr(e->args[i]);
        }
      }
      const Pairs& reached = function(f, std::move(env));
      found_->insert(reached.begin(), reached.end());
      return;
    }
    if (e->call_kind == CallKind::Builtin && e->builtin_fn >= 0) {
      Fam fam = builtin_at(e->builtin_fn).fam;
      if (fam >= Fam::TexSample) return texture(e, fam);
    }
    for (const Expr* a : e->args) expr(a);
  }

  // The same reading of a texture builtin's arguments as the emitter's.
  void texture(const Expr* e, Fam fam) {
    size_t first = 0;
    if (fam == Fam::TexGather && !e->args.empty() && e->args[0]->type && e->args[0]->type->kind != TypeKind::Texture)
      first = 1;
    bool sampled = fam != Fam::TexLoad && fam != Fam::TexDimensions && fam != Fam::TexNumLevels &&
                   fam != Fam::TexNumLayers && fam != Fam::TexNumSamples && fam != Fam::TexStore;
    size_t rest = first + (sampled ? 2 : 1);
    if (e->args.size() < rest) return;
    const VarDecl* tex = handle_of(e->args[first]);
    const VarDecl* samp = sampled ? handle_of(e->args[first + 1]) : nullptr;
    if (!tex || (sampled && !samp)) return;
    vx_gpu::TextureSamplerPair p{slot(tex), std::nullopt};
    if (samp) p.sampler = slot(samp);
    found_->insert(p);
    for (size_t i = rest; i < e->args.size(); ++i) expr(e->args[i]);
  }

  bool reaches_handles(const FunctionDecl* f) {
    auto [it, fresh] = reaches_.emplace(f, false);
    if (!fresh) return it->second;
    bool r = false;
    for (const VarDecl* v : f->globals_used)
      if (v->type && v->type->is_handle()) r = true;
    for (const FunctionDecl* c : f->callees)
      if (!r && reaches_handles(c)) r = true;
    reaches_[f] = r;
    return r;
  }

  Env env_;
  Pairs* found_ = nullptr;  // the pairs of the function being walked
  std::map<std::pair<const FunctionDecl*, std::vector<const VarDecl*>>, Pairs> done_;
  std::map<const FunctionDecl*, bool> reaches_;
};

TexturePairs::TexturePairs() : walk_(std::make_unique<PairWalk>()) {}
TexturePairs::~TexturePairs() = default;

std::vector<vx_gpu::TextureSamplerPair> TexturePairs::of(const FunctionDecl* entry) {
  const PairWalk::Pairs& pairs = walk_->function(entry, {});
  return {pairs.begin(), pairs.end()};
}

}  // namespace vx_wgsl::detail
