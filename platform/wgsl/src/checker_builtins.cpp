// Calls of builtin functions, textures included.
#include "checker_class.hpp"

namespace vx_wgsl::detail {

// Checks calls of builtin functions and gives each call its result type, with a constant value
// where folding succeeds. builtin records stage limits on the current function, then picks the
// rule for the family; many numeric families go through unify, which finds one common type, and
// finish, which converts the arguments and folds. Families it does not handle go on to
// texture_builtin, which consumes arguments from left to right through a shared index. entry_point
// later reads the recorded sites to reject calls from the wrong stage.
bool Checker::builtin(Expr* e, const BuiltinFn& b) {
  if (!e->template_args.empty()) return error(e->pos, "builtin '" + std::string(e->name) + "' does not take template arguments");
  auto& args = e->args;
  auto fail = [&]() { return error(e->pos, "no matching call to " + call_text(e)); };
  auto want = [&](size_t n) { return args.size() == n; };
  // Just the first such call in a function is recorded, so a later stage error points at it. The
  // stage is not judged here, because a helper may be reached from several entry points.
  if (b.fragment_only && fn_ && !fn_->uses_derivatives) {
    fn_->uses_derivatives = true;
    derivative_site_[fn_] = {e->pos, std::string(e->name)};
  }
  if (b.compute_only && fn_) compute_site_.emplace(fn_, std::pair{e->pos, e->name});
  // Relies on the order of Fam: Derivative and everything after it needs a current function, while
  // the arithmetic families before it may be used in constants.
  if (!fn_ && b.fam >= Fam::Derivative) return error(e->pos, "builtin '" + std::string(e->name) + "' cannot be used in a const-expression");
  // Unifies arguments [first, first+n) to one scalar-or-vector type.
  auto unify = [&](size_t first, size_t n, bool float_only, bool int_only, bool allow_bool = false) -> const Type* {
    const Type* shape = args[first]->type;
    if (!shape->scalar() || shape->kind == TypeKind::Matrix) return nullptr;
    const Type* s = shape->scalar();
    // Scalars and vectors do not mix and widths must agree: a vec3 of abstract floats with a
    // vec3<f32> gives vec3<f32>, while a vec3 with a plain scalar gives null.
    for (size_t i = first; i < first + n; ++i) {
      const Type* t = args[i]->type;
      bool tv = t->kind == TypeKind::Vector, sv = shape->kind == TypeKind::Vector;
      if (!t->scalar() || t->kind == TypeKind::Matrix || tv != sv || (tv && t->width != shape->width)) return nullptr;
      s = common_scalar(s, t->scalar());
      if (!s) return nullptr;
    }
    if (s == T.bool_() && !allow_bool) return nullptr;
    // Integer literals are accepted where floats are needed: a lone 4 unifies to an abstract float
    // rather than failing.
    if (float_only && s->kind == TypeKind::AbstractInt) s = T.abstract_float();
    if (float_only && !s->is_float_scalar()) return nullptr;
    if (int_only && !s->is_int_scalar()) return nullptr;
    return with_scalar(shape, s);
  };
  // Applies the unified type, then folds or concretizes.
  auto finish = [&](const Type* arg_t, const Type* result, size_t first, size_t n) -> bool {
    for (size_t i = first; i < first + n; ++i)
      if (!materialize(args[i], arg_t)) return false;
    e->type = result;
    // Covers arguments outside the converted range too, such as the condition of select, so one
    // runtime argument prevents folding.
    const bool all_const = std::all_of(args.begin(), args.end(), [](const Expr* a) { return a->value != nullptr; });
    if (all_const) {
      std::vector<ConstValue> vals;
      vals.reserve(args.size());
      for (Expr* a : args) vals.push_back(*a->value);
      auto v = fold_builtin(e->name, vals, result);
      if (v) {
        e->value = m_.keep(std::move(*v));
        return true;
      }
      // An empty error means the call was not folded but is still valid, so checking goes on
      // without a constant value.
      if (!v.error().empty()) return error(e->pos, v.error());
    }
    // An abstract type exists only at compile time. A call that stays unfolded, such as a select
    // between two literals with a runtime condition, therefore gets concrete arguments and a
    // concrete result.
    if (result->is_abstract() || arg_t->is_abstract()) {
      for (Expr* a : args)
        if (!materialize(a, concrete(a->type))) return false;
      e->type = concrete(result);
    }
    return true;
  };
  switch (b.fam) {
    case Fam::FloatUnary:
    case Fam::Derivative: {
      if (!want(1)) return fail();
      const Type* t = unify(0, 1, true, false);
      if (!t) return fail();
      // Derivatives depend on neighbouring fragments and are not folded, so the argument turns
      // concrete at once and no value is set.
      if (b.fam == Fam::Derivative) {
        if (!materialize(args[0], concrete(t))) return false;
        e->type = concrete(t);
        return true;
      }
      return finish(t, t, 0, 1);
    }
    case Fam::Abs:
    case Fam::Sign:
    case Fam::IntUnary: {
      if (!want(1)) return fail();
      const Type* t = unify(0, 1, false, b.fam == Fam::IntUnary);
      // An unsigned value has no sign to take, so u32 scalars and vectors are refused.
      if (!t || (b.fam == Fam::Sign && t->scalar() == T.u32())) return fail();
      // An abstract integer turns concrete before folding, so the constant is computed in the
      // concrete type and not in the abstract one.
      if (b.fam == Fam::IntUnary && t->is_abstract()) t = concrete(t);
      return finish(t, t, 0, 1);
    }
    case Fam::MinMax:
    case Fam::FloatBinary: {
      if (!want(2)) return fail();
      const Type* t = unify(0, 2, b.fam == Fam::FloatBinary, false);
      if (!t) return fail();
      return finish(t, t, 0, 2);
    }
    case Fam::Clamp:
    case Fam::FloatTernary: {
      if (!want(3)) return fail();
      const Type* t = unify(0, 3, b.fam == Fam::FloatTernary, false);
      if (!t) return fail();
      return finish(t, t, 0, 3);
    }
    case Fam::Mix: {
      if (!want(3)) return fail();
      // The first form has three arguments of one shape; the second blends two vectors by a single
      // scalar factor, which unify would reject for its differing shape.
      if (const Type* t = unify(0, 3, true, false)) return finish(t, t, 0, 3);
      const Type* t = unify(0, 2, true, false);
      if (!t || t->kind != TypeKind::Vector || !args[2]->type->is_scalar()) return fail();
      const Type* s = common_scalar(t->elem, args[2]->type);
      if (!s || !s->is_float_scalar()) {
        if (!(s && s->kind == TypeKind::AbstractInt)) return fail();
        s = T.abstract_float();
      }
      // The factor can settle the vectors' type: vectors of abstract floats with an f32 factor
      // become f32 vectors.
      t = with_scalar(t, s);
      if (!materialize(args[2], s)) return false;
      return finish(t, t, 0, 2);
    }
    case Fam::Select: {
      if (!want(3)) return fail();
      const Type* t = unify(0, 2, false, false, true);
      const Type* c = args[2]->type;
      if (!t) {
        // arrays, structures and matrices select as whole values
        if (args[0]->type != args[1]->type || c != T.bool_()) return fail();
        e->type = args[0]->type;
        return true;
      }
      // A vector condition selects per component, so it needs a vector result of the same width; a
      // single bool selects the whole value and fits either shape.
      if (c != T.bool_() && !(c->kind == TypeKind::Vector && c->elem == T.bool_() && t->kind == TypeKind::Vector && c->width == t->width))
        return fail();
      return finish(t, t, 0, 2);
    }
    case Fam::AllAny:
      if (!want(1) || args[0]->type->scalar() != T.bool_() || args[0]->type->kind == TypeKind::Matrix) return fail();
      return finish(args[0]->type, T.bool_(), 0, 1);
    case Fam::Dot: {
      if (!want(2)) return fail();
      const Type* t = unify(0, 2, false, false);
      if (!t || t->kind != TypeKind::Vector) return fail();
      return finish(t, t->elem, 0, 2);
    }
    case Fam::Cross: {
      if (!want(2)) return fail();
      const Type* t = unify(0, 2, true, false);
      if (!t || t->kind != TypeKind::Vector || t->width != 3) return fail();
      return finish(t, t, 0, 2);
    }
    case Fam::Length:
    case Fam::Distance: {
      size_t n = b.fam == Fam::Length ? 1 : 2;
      if (!want(n)) return fail();
      const Type* t = unify(0, n, true, false);
      if (!t) return fail();
      // A scalar argument is allowed, and scalar() gives the result type for both shapes: f32 from
      // f32 or from vec3<f32>.
      return finish(t, t->scalar(), 0, n);
    }
    case Fam::Normalize: {
      if (!want(1)) return fail();
      const Type* t = unify(0, 1, true, false);
      if (!t || t->kind != TypeKind::Vector) return fail();
      return finish(t, t, 0, 1);
    }
    case Fam::Reflect:
    case Fam::FaceForward: {
      size_t n = b.fam == Fam::Reflect ? 2 : 3;
      if (!want(n)) return fail();
      const Type* t = unify(0, n, true, false);
      if (!t || t->kind != TypeKind::Vector) return fail();
      return finish(t, t, 0, n);
    }
    case Fam::Refract: {
      if (!want(3)) return fail();
      const Type* t = unify(0, 2, true, false);
      if (!t || t->kind != TypeKind::Vector || !args[2]->type->is_scalar()) return fail();
      // The vectors turn concrete first so that the scalar third argument has a definite element
      // type to convert to. The call is not folded.
      t = concrete(t);
      if (!materialize(args[0], t) || !materialize(args[1], t)) return false;
      if (!auto_converts(args[2]->type, t->elem)) return fail();
      if (!materialize(args[2], t->elem)) return false;
      e->type = t;
      return true;
    }
    case Fam::Determinant:
    case Fam::Transpose: {
      if (!want(1) || args[0]->type->kind != TypeKind::Matrix) return fail();
      const Type* m = concrete(args[0]->type);
      if (!materialize(args[0], m)) return false;
      if (b.fam == Fam::Determinant) {
        if (m->width != m->rows) return fail();
        e->type = m->elem;
      } else {
        // Swaps the dimensions: width 2 with 3 rows becomes width 3 with 2 rows.
        e->type = T.mat(m->rows, m->width, m->elem);
      }
      return true;
    }
    case Fam::Pack4:
    case Fam::Pack2: {
      const Type* want_t = T.vec(b.fam == Fam::Pack4 ? 4 : 2, T.f32());
      if (!want(1) || !auto_converts(args[0]->type, want_t)) return fail();
      if (!materialize(args[0], want_t)) return false;
      e->type = T.u32();
      return true;
    }
    case Fam::Unpack4:
    case Fam::Unpack2:
      if (!want(1) || !auto_converts(args[0]->type, T.u32())) return fail();
      if (!materialize(args[0], T.u32())) return false;
      e->type = T.vec(b.fam == Fam::Unpack4 ? 4 : 2, T.f32());
      return true;
    case Fam::ExtractBits:
    case Fam::InsertBits: {
      // Counts the values that share the integer type, one to extract from or two to combine; the
      // two arguments after them are converted to u32.
      size_t n = b.fam == Fam::ExtractBits ? 1 : 2;
      if (!want(n + 2)) return fail();
      const Type* t = unify(0, n, false, true);
      if (!t) return fail();
      t = concrete(t);
      for (size_t i = 0; i < n; ++i)
        if (!materialize(args[i], t)) return false;
      for (size_t i = n; i < n + 2; ++i)
        if (!auto_converts(args[i]->type, T.u32()) || !materialize(args[i], T.u32())) return failed_ ? false : fail();
      e->type = t;
      return true;
    }
    case Fam::ArrayLength: {
      if (!want(1)) return fail();
      const Type* p = args[0]->type;
      // A count of 0 marks a runtime-sized array. A fixed-size array is rejected, as is a pointer
      // into any space but storage.
      if (p->kind != TypeKind::Pointer || p->space != AddressSpace::Storage || p->elem->kind != TypeKind::Array || p->elem->count != 0)
        return fail();
      e->type = T.u32();
      return true;
    }
    case Fam::Barrier:
      if (!want(0)) return fail();
      e->type = T.void_();
      return true;
    default: return texture_builtin(e, b);
  }
}

// Number of coordinate components, leaving out the array layer, which callers read as a separate
// integer. Cube textures fall to the default of 3 because they are addressed by a direction.
uint32_t Checker::coord_dims(TextureDim d) {
  switch (d) {
    case TextureDim::D1: return 1;
    case TextureDim::D2:
    case TextureDim::D2Array: return 2;
    default: return 3;
  }
}

// Matches the arguments in order: the helpers check the one at i, convert it where needed and
// advance only on success, and done rejects leftovers. Most cases start with i at 1, just past the
// texture.
bool Checker::texture_builtin(Expr* e, const BuiltinFn& b) {
  auto& args = e->args;
  auto fail = [&]() { return error(e->pos, "no matching call to " + call_text(e)); };
  size_t i = 0;
  auto arg_is = [&](const Type* t) -> bool {
    if (i >= args.size()) return false;
    if (!auto_converts(args[i]->type, t)) return false;
    if (!materialize(args[i], t)) return false;
    ++i;
    return true;
  };
  auto int_arg = [&]() -> bool {  // i32 or u32
    if (i >= args.size()) return false;
    const Type* t = args[i]->type;
    if (t->kind == TypeKind::AbstractInt) {
      if (!materialize(args[i], T.i32())) return false;
      t = T.i32();
    }
    if (t != T.i32() && t != T.u32()) return false;
    ++i;
    return true;
  };
  auto int_vec_arg = [&](uint32_t n) -> bool {
    // One-dimensional textures take a plain integer, as there is no one-component vector.
    if (n == 1) return int_arg();
    if (i >= args.size()) return false;
    const Type* t = args[i]->type;
    if (t->kind != TypeKind::Vector || t->width != n) return false;
    if (t->elem == T.abstract_int()) {
      if (!materialize(args[i], T.vec(n, T.i32()))) return false;
      // materialize changes the argument's type, so it is read again before the element test.
      t = args[i]->type;
    }
    if (t->elem != T.i32() && t->elem != T.u32()) return false;
    ++i;
    return true;
  };
  auto fvec = [&](uint32_t n) { return n == 1 ? T.f32() : T.vec(n, T.f32()); };
  auto const_offset = [&](uint32_t n) -> bool {
    // The offset comes last and is optional, so a missing one counts as success.
    if (i >= args.size()) return true;
    Expr* a = args[i];
    if (!arg_is(T.vec(n, T.i32()))) return false;
    if (!a->value) return error(a->pos, "the offset argument must be a const-expression");
    for (const auto& s : a->value->scalars)
      if (s.i < -8 || s.i > 7) return error(a->pos, "each component of the offset argument must be at least -8 and at most 7");
    return true;
  };
  // Guards the read of args[0] below. The gather families compare the kind with itself and pass,
  // because a gather may begin with a component number; they test for a texture in their own
  // cases.
  if (args.empty() || args[0]->type->kind != (b.fam == Fam::TexGather || b.fam == Fam::TexGatherCompare ? args[0]->type->kind : TypeKind::Texture)) return fail();
  const Type* tex = args[0]->type;
  auto done = [&](const Type* r) {
    if (i != args.size()) return failed_ ? false : fail();
    e->type = r;
    return true;
  };
  switch (b.fam) {
    case Fam::TexSample:
    case Fam::TexSampleBias:
    case Fam::TexSampleLevel:
    case Fam::TexSampleGrad:
    case Fam::TexSampleBaseClampToEdge: {
      i = 1;
      bool depth = tex->tex_kind == TextureKind::Depth;
      if (tex->tex_kind != TextureKind::Sampled && !depth) return fail();
      if (!depth && tex->elem != T.f32()) return fail();
      if (depth && (b.fam == Fam::TexSampleBias || b.fam == Fam::TexSampleGrad)) return fail();
      if (b.fam == Fam::TexSampleBaseClampToEdge && (depth || tex->dim != TextureDim::D2)) return fail();
      // One-dimensional textures accept only plain sampling and sampling at an explicit level.
      if (tex->dim == TextureDim::D1 && b.fam != Fam::TexSample && b.fam != Fam::TexSampleLevel) return fail();
      if (!arg_is(T.sampler(false))) return fail();
      uint32_t n = coord_dims(tex->dim);
      if (!arg_is(fvec(n))) return fail();
      if (arrayed(tex->dim) && !int_arg()) return fail();
      if (b.fam == Fam::TexSampleBias && !arg_is(T.f32())) return fail();
      if (b.fam == Fam::TexSampleLevel) {
        // A depth texture takes an integer level, a colour texture a fractional f32 one.
        if (depth ? !int_arg() : !arg_is(T.f32())) return fail();
      }
      if (b.fam == Fam::TexSampleGrad && (!arg_is(fvec(n)) || !arg_is(fvec(n)))) return fail();
      bool offset_ok = tex->dim == TextureDim::D2 || tex->dim == TextureDim::D2Array || tex->dim == TextureDim::D3;
      // const_offset may have reported an exact message; failed_ keeps the general no-match error
      // from being raised on top of it.
      if (i < args.size() && (!offset_ok || !const_offset(n))) return failed_ ? false : fail();
      // Depth sampling gives a single f32, not a four-component vector.
      return done(depth ? T.f32() : T.vec(4, T.f32()));
    }
    case Fam::TexSampleCompare:
    case Fam::TexSampleCompareLevel: {
      i = 1;
      if (tex->tex_kind != TextureKind::Depth) return fail();
      if (!arg_is(T.sampler(true))) return fail();
      uint32_t n = coord_dims(tex->dim);
      if (!arg_is(fvec(n))) return fail();
      if (arrayed(tex->dim) && !int_arg()) return fail();
      if (!arg_is(T.f32())) return fail();
      bool offset_ok = tex->dim == TextureDim::D2 || tex->dim == TextureDim::D2Array;
      if (i < args.size() && (!offset_ok || !const_offset(n))) return failed_ ? false : fail();
      return done(T.f32());
    }
    case Fam::TexGather: {
      // textureGather([component,] t, s, coords [, array_index] [, offset])
      i = 0;
      const Type* t = args[0]->type;
      // Whether the first argument is a component number decides where the texture sits: index 1
      // with a component, index 0 without. tex is therefore not used in this case.
      bool has_component = t->kind != TypeKind::Texture;
      if (has_component) {
        Expr* c = args[0];
        if (!int_arg()) return fail();
        if (!c->value || c->value->scalars[0].i < 0 || c->value->scalars[0].i > 3)
          return error(c->pos, "the component argument must be a const-expression between 0 and 3");
        if (i >= args.size()) return fail();
        t = args[i]->type;
      }
      if (t->kind != TypeKind::Texture) return fail();
      bool depth = t->tex_kind == TextureKind::Depth;
      // The equality rejects both wrong pairings: a depth texture with a component, and a colour
      // texture without one.
      if (depth == has_component || (t->tex_kind != TextureKind::Sampled && !depth)) return fail();
      if (t->dim == TextureDim::D1 || t->dim == TextureDim::D3) return fail();
      ++i;
      if (!arg_is(T.sampler(false))) return fail();
      uint32_t n = coord_dims(t->dim);
      if (!arg_is(fvec(n))) return fail();
      if (arrayed(t->dim) && !int_arg()) return fail();
      if (i < args.size() && (t->dim == TextureDim::Cube || t->dim == TextureDim::CubeArray || !const_offset(n))) return failed_ ? false : fail();
      // Gathered integer texels keep their type, so a u32 texture yields vec4<u32>.
      return done(T.vec(4, depth ? T.f32() : t->elem));
    }
    case Fam::TexGatherCompare: {
      i = 1;
      if (tex->kind != TypeKind::Texture || tex->tex_kind != TextureKind::Depth) return fail();
      if (!arg_is(T.sampler(true))) return fail();
      uint32_t n = coord_dims(tex->dim);
      if (!arg_is(fvec(n))) return fail();
      if (arrayed(tex->dim) && !int_arg()) return fail();
      if (!arg_is(T.f32())) return fail();
      if (i < args.size() && !const_offset(n)) return failed_ ? false : fail();
      return done(T.vec(4, T.f32()));
    }
    case Fam::TexLoad: {
      i = 1;
      uint32_t n = coord_dims(tex->dim);
      if (tex->dim == TextureDim::Cube || tex->dim == TextureDim::CubeArray) return fail();
      if (!int_vec_arg(n)) return fail();
      if (arrayed(tex->dim) && !int_arg()) return fail();
      // Storage textures have no level argument, so the call ends after the coordinates and any
      // array layer; a further argument makes done fail.
      if (tex->tex_kind == TextureKind::Storage) {
        if (tex->access == Access::Write) return fail();
        return done(T.vec(4, tex->elem));
      }
      if (!int_arg()) return fail();  // level or sample index
      bool depth = tex->tex_kind == TextureKind::Depth || tex->tex_kind == TextureKind::DepthMultisampled;
      return done(depth ? T.f32() : T.vec(4, tex->elem));
    }
    case Fam::TexStore: {
      i = 1;
      if (tex->tex_kind != TextureKind::Storage || tex->access == Access::Read) return fail();
      uint32_t n = coord_dims(tex->dim);
      if (!int_vec_arg(n)) return fail();
      if (arrayed(tex->dim) && !int_arg()) return fail();
      if (!arg_is(T.vec(4, tex->elem))) return fail();
      return done(T.void_());
    }
    case Fam::TexDimensions: {
      i = 1;
      // The level is optional and allowed just for textures that can have a mip chain, not storage
      // or multisampled ones.
      if (args.size() == 2) {
        if (tex->tex_kind == TextureKind::Storage || tex->tex_kind == TextureKind::Multisampled ||
            tex->tex_kind == TextureKind::DepthMultisampled || !int_arg())
          return fail();
      }
      // coord_dims does not fit here: a cube is addressed with 3 components but its size is a
      // width and height.
      uint32_t n = tex->dim == TextureDim::D1 ? 1 : tex->dim == TextureDim::D3 ? 3 : 2;
      return done(n == 1 ? T.u32() : T.vec(n, T.u32()));
    }
    case Fam::TexNumLevels:
      i = 1;
      if (tex->tex_kind != TextureKind::Sampled && tex->tex_kind != TextureKind::Depth) return fail();
      return done(T.u32());
    case Fam::TexNumLayers:
      i = 1;
      if (!arrayed(tex->dim)) return fail();
      return done(T.u32());
    case Fam::TexNumSamples:
      i = 1;
      if (tex->tex_kind != TextureKind::Multisampled && tex->tex_kind != TextureKind::DepthMultisampled) return fail();
      return done(T.u32());
    default: return fail();
  }
}

}  // namespace vx_wgsl::detail
