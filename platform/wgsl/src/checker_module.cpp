// Errors, scopes and module-scope declarations: globals, attributes, structures
// and function signatures.
#include "checker_class.hpp"

namespace vx_wgsl::detail {

// Keeps the first diagnostic and drops later ones, so an error that follows from an earlier one
// cannot hide it. It returns false whether or not the message was stored, which lets a check
// report and fail in one step with return error(...).
bool Checker::error(SourcePos p, std::string msg) {
  if (!failed_) {
    failed_ = true;
    diag = Diagnostic{p, std::move(msg)};
  }
  return false;
}

// Drops the locals added since the matching push_scope(), so scope_marks_ must not be empty. The
// index is updated first, because the names to remove are read from locals_ before it is cut back.
void Checker::pop_scope() {
  if (indexed_)
    for (size_t i = locals_.size(); i-- > scope_marks_.back();) {
      // Walking from the newest local down means the last position in a name's list is the one
      // being removed. With x at 2 shadowed by x at 5, the list [2, 5] loses 5 and find_local()
      // sees the outer x again.
      auto it = local_index_.find(locals_[i].first);
      it->second.pop_back();
      // A name with no positions left must leave the map, as find_local() calls back() on the list
      // it finds.
      if (it->second.empty()) local_index_.erase(it);
    }
  locals_.resize(scope_marks_.back());
  scope_marks_.pop_back();
  // Once the last local is gone, go back to plain scans so the next small function does not pay
  // for the index.
  if (indexed_ && locals_.empty()) {
    local_index_.clear();
    indexed_ = false;
  }
}

// A function's few locals are found by a scan from the innermost; past
// kScanLimit names are looked up through an index instead, so a function
// with many locals or parameters stays linear.
VarDecl* Checker::find_local(std::string_view name) {
  if (!indexed_) {
    // Length and first letter rule out most names before a compare.
    const size_t size = name.size();
    const char first = size ? name[0] : '\0';
    for (size_t i = locals_.size(); i-- > 0;) {
      const std::string_view l = locals_[i].first;
      if (l.size() == size && (size == 0 || (l[0] == first && std::memcmp(l.data(), name.data(), size) == 0)))
        return locals_[i].second;
    }
    return nullptr;
  }
  auto it = local_index_.find(name);
  return it == local_index_.end() ? nullptr : locals_[it->second.back()].second;
}

// Adds a local to the innermost scope. The redeclaration test stops at that scope's start, so an
// outer local of the same name is shadowed and not reported. With marks [0, 3] and five locals,
// positions 4 and 3 are compared and 2 to 0 are not.
bool Checker::declare_local(VarDecl* v) {
  const size_t start = scope_marks_.empty() ? 0 : scope_marks_.back();
  // Slots count up over the whole function and pop_scope() does not give them back, so locals in
  // sibling blocks get different slots.
  if (fn_) v->local_slot = fn_->local_slots++;
  // Crossing the limit indexes the locals already present, in rising order so that each list ends
  // with the innermost one. After that every new local must go into both locals_ and local_index_.
  if (!indexed_ && locals_.size() >= kScanLimit) {
    for (size_t i = 0; i < locals_.size(); ++i) local_index_[locals_[i].first].push_back(i);
    indexed_ = true;
  }
  if (!indexed_) {
    for (size_t i = locals_.size(); i-- > start;)
      if (locals_[i].first == v->name) return error(v->pos, "redeclaration of '" + v->name + "'");
    locals_.emplace_back(v->name, v);
    return true;
  }
  auto& slots = local_index_[v->name];
  if (!slots.empty() && slots.back() >= start) return error(v->pos, "redeclaration of '" + v->name + "'");
  slots.push_back(locals_.size());
  locals_.emplace_back(v->name, v);
  return true;
}

// Resolves a module-scope declaration on demand. The state is 1 while work is under way and 2
// after success, when later calls return at once. A failed declaration stays at 1; coming back to
// it cannot replace the first message, since error() keeps that one.
bool Checker::resolve_global(Global& g) {
  if (g.state == 2) return true;
  // A declaration still at 1 has led back to itself. If a needs b and b needs a, the second visit
  // to a finds 1 and stops here instead of recursing forever. The pointer in g is untyped, so kind
  // selects the cast.
  if (g.state == 1) {
    std::string name = g.kind == Global::Kind::Var ? static_cast<VarDecl*>(g.ptr)->name
                       : g.kind == Global::Kind::Struct ? static_cast<StructDecl*>(g.ptr)->name
                       : g.kind == Global::Kind::Alias ? static_cast<AliasDecl*>(g.ptr)->name
                                                       : static_cast<FunctionDecl*>(g.ptr)->name;
    return error(g.pos, "cyclic dependency found involving '" + name + "'");
  }
  // Declarations that lean on each other in long chains would otherwise
  // recurse without bound.
  if (resolve_depth_ >= 256) return error(g.pos, "declarations depend on each other too deeply");
  struct DepthCount {
    int& d;
    explicit DepthCount(int& x) : d(++x) {}
    ~DepthCount() { --d; }
  } depth_count(resolve_depth_);
  // Has to be set before the switch below, since the recursion that may return to this declaration
  // starts there.
  g.state = 1;
  // Module-scope declarations resolve outside any function.
  auto saved_locals = std::move(locals_);
  auto saved_marks = std::move(scope_marks_);
  auto saved_index = std::move(local_index_);
  FunctionDecl* saved_fn = fn_;
  int saved_depth = depth_;
  depth_ = 0;
  locals_.clear();
  scope_marks_.clear();
  local_index_.clear();
  fn_ = nullptr;
  bool ok = false;
  switch (g.kind) {
    case Global::Kind::Var: ok = global_var(static_cast<VarDecl*>(g.ptr)); break;
    case Global::Kind::Struct: ok = struct_decl(static_cast<StructDecl*>(g.ptr)); break;
    case Global::Kind::Alias: {
      auto* a = static_cast<AliasDecl*>(g.ptr);
      a->type = resolve_type(a->type_expr);
      ok = a->type != nullptr;
      break;
    }
    // Function bodies are not checked here, so two functions that call each other do not count as
    // a cycle at this point; check_recursion() finds those.
    case Global::Kind::Function: ok = function_signature(static_cast<FunctionDecl*>(g.ptr)); break;
  }
  // Put back on failure as well as success, so a caller halfway through a function body gets its
  // function, scopes and locals back as they were.
  locals_ = std::move(saved_locals);
  scope_marks_ = std::move(saved_marks);
  local_index_ = std::move(saved_index);
  fn_ = saved_fn;
  depth_ = saved_depth;
  if (ok) g.state = 2;
  return ok;
}

Global* Checker::find_global(std::string_view name) {
  return globals_.find(name);
}

// Evaluates argument i of an attribute as a constant from 0 to INT32_MAX. An empty optional means
// failure, which callers must keep apart from a valid 0.
std::optional<uint32_t> Checker::attr_u32(const Attribute& a, size_t i) {
  if (a.args.size() <= i) {
    error(a.pos, "@" + a.name + " requires an argument");
    return std::nullopt;
  }
  Expr* e = a.args[i];
  if (!value_expr(e)) return std::nullopt;
  if (!e->value || !e->type->is_int_scalar() || e->type->kind == TypeKind::Bool) {
    error(e->pos, "@" + a.name + " must be a constant integer expression");
    return std::nullopt;
  }
  // The sign is checked while the number is still wide, because converting first would turn -1
  // into 4294967295.
  if (e->value->scalars[0].i < 0) {
    error(e->pos, "@" + a.name + " value must be non-negative");
    return std::nullopt;
  }
  if (e->value->scalars[0].i > INT32_MAX) {
    error(e->pos, "@" + a.name + " value is too large");
    return std::nullopt;
  }
  return uint32_t(e->value->scalars[0].i);
}

// Reads argument i as a bare word without resolving it as an expression, so words such as flat or
// position need no declaration. An identifier with template arguments is refused.
std::optional<std::string> Checker::attr_word(const Attribute& a, size_t i) {
  if (a.args.size() <= i || a.args[i]->kind != ExprKind::Ident || !a.args[i]->template_args.empty()) {
    error(a.args.size() > i ? a.args[i]->pos : a.pos, "expected an identifier in @" + a.name);
    return std::nullopt;
  }
  return std::string(a.args[i]->name);
}

// Checks a module-scope const, override or var and fills in its type, plus the value or the
// address space and access where the kind has them. Attributes are read first because the var case
// tests whether group and binding are set.
bool Checker::global_var(VarDecl* v) {
  for (const auto& a : v->attributes) {
    if (a.name == "group" || a.name == "binding") {
      if (v->kind != DeclKind::Var) return error(a.pos, "@" + a.name + " is not valid for " + decl_word(v->kind) + " declarations");
      auto n = attr_u32(a);
      if (!n) return false;
      (a.name == "group" ? v->group : v->binding) = *n;
    } else if (a.name == "id") {
      if (v->kind != DeclKind::Override) return error(a.pos, "@id is only valid for override declarations");
      auto n = attr_u32(a);
      if (!n) return false;
      if (*n > 65535) return error(a.args[0]->pos, "@id value must be between 0 and 65535");
      v->override_id = *n;
    } else {
      return error(a.pos, "@" + a.name + " is not valid for module-scope declarations");
    }
  }
  const Type* declared = nullptr;
  if (v->type_expr) {
    declared = resolve_type(v->type_expr);
    if (!declared) return false;
  }
  switch (v->kind) {
    case DeclKind::Const: {
      if (!v->init) return error(v->pos, "'const' declaration requires an initializer");
      if (!value_expr(v->init)) return false;
      if (!v->init->value) return error(v->init->pos, "'const' initializer must be a const-expression");
      // Without a declared type the initializer's type is kept as it is, not passed through
      // concrete(). So const a = 1 stays an abstract integer that can still become u32 or f32
      // where it is used.
      const Type* t = declared ? declared : v->init->type;
      if (declared && !materialize(v->init, declared)) return false;
      if (!t->is_constructible()) return error(v->pos, "type '" + type_name(t) + "' cannot be used in a 'const' declaration");
      v->type = t;
      v->value = v->init->value;
      return true;
    }
    case DeclKind::Override: {
      const Type* t = declared;
      if (v->init) {
        if (!value_expr(v->init)) return false;
        if (!override_expr_ok(v->init)) return error(v->init->pos, "'override' initializer must be an override-expression");
        if (!t) t = concrete(v->init->type);
        if (!materialize(v->init, t)) return false;
      }
      if (!t) return error(v->pos, "'override' declaration requires a type or initializer");
      if (!t->is_scalar() || t->is_abstract()) return error(v->pos, "'override' type must be a concrete scalar, found '" + type_name(t) + "'");
      v->type = t;
      return true;
    }
    case DeclKind::Var: {
      const Type* t = declared;
      if (v->init) {
        if (!value_expr(v->init)) return false;
        if (!t) t = concrete(v->init->type);
        if (!materialize(v->init, t)) return false;
      }
      if (!t) return error(v->pos, "'var' declaration requires a type or initializer");
      v->type = t;
      // Textures and samplers get their address space from the type, so writing one is an error.
      // For other types, leaving it out is the error.
      bool handle = t->is_handle();
      if (handle) {
        if (v->declared_space) return error(v->pos, "variables of type '" + type_name(t) + "' must not specify an address space");
        v->space = AddressSpace::Handle;
      } else if (!v->declared_space) {
        return error(v->pos, "module-scope 'var' declarations that are not of texture or sampler types must provide an address space");
      } else {
        v->space = *v->declared_space;
      }
      if (v->space == AddressSpace::Function) return error(v->pos, "module-scope 'var' must not use address space 'function'");
      if (v->declared_access && v->space != AddressSpace::Storage)
        return error(v->pos, "only variables in the 'storage' address space may specify an access mode");
      // Storage takes the written mode or falls back to read, uniform and handle are read, and the
      // remaining spaces are read_write. A plain var<storage> is therefore read-only.
      v->access = v->space == AddressSpace::Storage ? v->declared_access.value_or(Access::Read)
                  : v->space == AddressSpace::Uniform || v->space == AddressSpace::Handle ? Access::Read
                                                                                          : Access::ReadWrite;
      if (v->space == AddressSpace::Storage && v->access == Access::Write)
        return error(v->pos, "access mode 'write' is not valid for the 'storage' address space");
      bool resource = v->space == AddressSpace::Uniform || v->space == AddressSpace::Storage || handle;
      if (resource) {
        if (!v->group || !v->binding) return error(v->pos, "resource variables require @group and @binding attributes");
        if (v->init) return error(v->init->pos, "variables in the '" + std::string(address_space_name(v->space)) + "' address space must not have an initializer");
      } else if (v->group || v->binding) {
        return error(v->pos, "non-resource variables must not have @group or @binding attributes");
      }
      if (v->space == AddressSpace::Workgroup && v->init)
        return error(v->init->pos, "variables in the 'workgroup' address space must not have an initializer");
      if (v->space == AddressSpace::Private && v->init && !override_expr_ok(v->init))
        return error(v->init->pos, "module-scope 'var' initializer must be a const-expression or override-expression");
      if (v->space == AddressSpace::Uniform || v->space == AddressSpace::Storage) {
        if (!t->is_host_shareable())
          return error(v->type_expr ? v->type_expr->pos : v->pos, "type '" + type_name(t) + "' cannot be used in address space '" + address_space_name(v->space) + "' as it is not host-shareable");
        // This keeps runtime-sized arrays and atomics out of uniform buffers, as neither is
        // constructible, while storage accepts both.
        if (v->space == AddressSpace::Uniform && !t->is_constructible())
          return error(v->type_expr ? v->type_expr->pos : v->pos, "type '" + type_name(t) + "' cannot be used in address space 'uniform' as it is not constructible");
        if (v->space == AddressSpace::Uniform && !uniform_layout(t, v->type_expr ? v->type_expr->pos : v->pos)) return false;
      } else if (!handle && !t->is_constructible() && t->kind != TypeKind::Atomic) {
        return error(v->pos, "type '" + type_name(t) + "' cannot be used in address space '" + address_space_name(v->space) + "'");
      }
      return true;
    }
    default: return false;
  }
}

// Checks the additional layout rules of uniform buffers by descending through array elements and
// struct members. Errors are reported at p, which becomes the member's own position inside a
// struct.
bool Checker::uniform_layout(const Type* t, SourcePos p) {
  if (t->kind == TypeKind::Array) {
    // The max() avoids dividing by a count of 0. An array<vec3f, 4> takes 64 bytes, so its stride
    // is 16 and passes; an array<f32, 4> takes 16 bytes and its stride of 4 is refused.
    uint32_t stride = size_of(t) / std::max<uint32_t>(t->count, 1);
    if (stride % 16 != 0)
      return error(p, "uniform storage requires that array elements are aligned to 16 bytes, but array element of type '" + type_name(t->elem) + "' has a stride of " + std::to_string(stride) + " bytes");
    return uniform_layout(t->elem, p);
  }
  if (t->kind == TypeKind::Struct) {
    const auto& ms = t->strct->members;
    for (size_t i = 0; i < ms.size(); ++i) {
      const auto& m = ms[i];
      if (m.offset % uniform_align_of(m.type) != 0)
        return error(m.pos, "the offset of a struct member of type '" + type_name(m.type) + "' in address space 'uniform' must be a multiple of " + std::to_string(uniform_align_of(m.type)) + " bytes, but '" + m.name + "' is currently at offset " + std::to_string(m.offset));
      // The distance runs from start to start and so includes padding. A struct holding one f32 at
      // offset 0, followed by an f32 at 4, gives 4 and fails; moving the second member to 16 with
      // @align(16) makes it pass.
      if (i > 0 && ms[i - 1].type->kind == TypeKind::Struct && (m.offset - ms[i - 1].offset) % 16 != 0)
        return error(m.pos, "uniform storage requires that the number of bytes between the start of the previous member of type struct and the current member be a multiple of 16 bytes, but there are currently " + std::to_string(m.offset - ms[i - 1].offset) + " bytes between '" + ms[i - 1].name + "' and '" + m.name + "'");
      if (!uniform_layout(m.type, m.pos)) return false;
    }
  }
  return true;
}

// Shared by struct members, parameters and return values. With allow_layout false, align and size
// may be null. With it true, both must point to values the caller has preset, which stay as they
// are when no @align or @size is given.
bool Checker::io_attributes(const std::vector<Attribute>& attrs, IoAttributes& io, bool allow_layout, uint32_t* align, uint32_t* size) {
  for (const auto& a : attrs) {
    if (a.name == "location") {
      auto n = attr_u32(a);
      if (!n) return false;
      io.location = *n;
    } else if (a.name == "builtin") {
      auto w = attr_word(a, 0);
      if (!w) return false;
      static const std::pair<const char*, BuiltinValue> names[] = {
          {"position", BuiltinValue::Position}, {"vertex_index", BuiltinValue::VertexIndex},
          {"instance_index", BuiltinValue::InstanceIndex}, {"front_facing", BuiltinValue::FrontFacing},
          {"frag_depth", BuiltinValue::FragDepth}, {"sample_index", BuiltinValue::SampleIndex},
          {"sample_mask", BuiltinValue::SampleMask}, {"local_invocation_id", BuiltinValue::LocalInvocationId},
          {"local_invocation_index", BuiltinValue::LocalInvocationIndex},
          {"global_invocation_id", BuiltinValue::GlobalInvocationId}, {"workgroup_id", BuiltinValue::WorkgroupId},
          {"num_workgroups", BuiltinValue::NumWorkgroups}};
      io.builtin = BuiltinValue::None;
      for (const auto& [n, b] : names)
        if (*w == n) io.builtin = b;
      if (io.builtin == BuiltinValue::None) return error(a.args[0]->pos, "unresolved builtin value '" + *w + "'");
    } else if (a.name == "interpolate") {
      auto w = attr_word(a, 0);
      if (!w) return false;
      if (*w == "perspective") io.interpolation = Interpolation::Perspective;
      else if (*w == "linear") io.interpolation = Interpolation::Linear;
      else if (*w == "flat") io.interpolation = Interpolation::Flat;
      else return error(a.args[0]->pos, "unresolved interpolation type '" + *w + "'");
      if (a.args.size() > 1) {
        auto s = attr_word(a, 1);
        if (!s) return false;
        if (*s == "center") io.sampling = Sampling::Center;
        else if (*s == "centroid") io.sampling = Sampling::Centroid;
        else if (*s == "sample") io.sampling = Sampling::Sample;
        else if (*s == "first" || *s == "either") io.sampling = Sampling::Default;
        else return error(a.args[1]->pos, "unresolved interpolation sampling '" + *s + "'");
        if (io.interpolation == Interpolation::Flat && (io.sampling != Sampling::Default))
          return error(a.args[1]->pos, "flat interpolation must not specify a sampling parameter other than 'first' or 'either'");
      }
    } else if (a.name == "invariant") {
      io.invariant = true;
    } else if (allow_layout && (a.name == "align" || a.name == "size")) {
      auto n = attr_u32(a);
      if (!n) return false;
      if (a.name == "align") {
        // A power of two has a single bit set, so 16 & 15 gives 0, while 12 & 11 gives 8 and is
        // refused. Zero would pass that test and then be a divisor in struct_decl(), so it is
        // tested on its own.
        if (*n == 0 || (*n & (*n - 1)) != 0) return error(a.args[0]->pos, "@align value must be a positive, power-of-two integer");
        *align = *n;
      } else {
        *size = *n;
      }
    } else {
      return error(a.pos, "@" + a.name + " is not valid here");
    }
  }
  if (io.location && io.builtin != BuiltinValue::None)
    return error(attrs.front().pos, "@location and @builtin cannot both be applied");
  return true;
}

namespace {
// Levels of structs and arrays in a type; a struct's own count is kept on it,
// so chains of structs are measured without walking them again.
uint32_t composite_nesting(const Type* t) {
  uint32_t n = 0;
  for (; t; t = t->elem) {
    // A struct ends the walk by adding its stored count, so an array of a struct with nesting 1
    // gives 2. That struct must be resolved already, or its count would be too low.
    if (t->kind == TypeKind::Struct) return n + t->strct->nesting;
    if (t->kind != TypeKind::Array) return n;
    ++n;
  }
  return n;
}
constexpr uint32_t kMaxTypeNesting = 255;
}  // namespace

// Lays the struct out in member order in a single pass, so each offset depends on the sizes and
// alignments of the members before it. Any failure leaves the struct's own size and align unset.
bool Checker::struct_decl(StructDecl* s) {
  s->type = T.struct_(s);
  uint32_t offset = 0, align = 1;
  SeenNames names;
  for (size_t i = 0; i < s->members.size(); ++i) {
    auto& m = s->members[i];
    if (!names.insert(m.name)) return error(m.pos, "redefinition of member '" + m.name + "'");
    m.type = resolve_type(m.type_expr);
    if (!m.type) return false;
    // A struct of scalars has nesting 1. One with a member array<S>, where S has nesting 1, gets 1
    // for the array, 1 for S and 1 for itself, which makes 3.
    s->nesting = std::max(s->nesting, composite_nesting(m.type) + 1);
    if (s->nesting > kMaxTypeNesting)
      return error(m.type_expr->pos, "struct '" + s->name + "' nests types too deeply (more than " +
                                         std::to_string(kMaxTypeNesting) + " levels)");
    if (m.type->kind == TypeKind::Array && m.type->count == 0 && i + 1 != s->members.size())
      return error(m.type_expr->pos, "runtime arrays may only appear as the last member of a struct");
    // Arrays pass whether or not they are constructible, so array<atomic<u32>, 4> and a trailing
    // runtime-sized array are valid members.
    if (!m.type->is_constructible() && !(m.type->kind == TypeKind::Array && m.type->count == 0) &&
        m.type->kind != TypeKind::Atomic && !(m.type->kind == TypeKind::Array))
      return error(m.type_expr->pos, "type '" + type_name(m.type) + "' cannot be used as a struct member");
    if (m.type->kind == TypeKind::Struct && m.type->strct->members.back().type->kind == TypeKind::Array &&
        m.type->strct->members.back().type->count == 0)
      return error(m.type_expr->pos, "a struct containing a runtime array cannot be nested inside another struct");
    uint32_t malign = align_of(m.type), msize = size_of(m.type);
    if (!io_attributes(m.attributes, m.io, true, &malign, &msize)) return false;
    if (msize < size_of(m.type)) return error(m.pos, "@size must be at least as big as the type's size (" + std::to_string(size_of(m.type)) + ")");
    // Rounds up to the next multiple of the alignment. For a: f32, b: vec3f, c: f32 the offsets
    // are 0, then (4 + 15) / 16 * 16 = 16, then 16 + 12 = 28.
    offset = (offset + malign - 1) / malign * malign;
    m.offset = offset;
    m.size = msize;
    m.align = malign;
    offset += msize;
    align = std::max(align, malign);
  }
  s->align = align;
  // Rounding the end up to the largest member alignment keeps the elements of an array of this
  // struct aligned. An end at 28 with alignment 16 gives a size of 32.
  s->size = (offset + align - 1) / align * align;
  return true;
}

// Checks the attributes, parameters and return type, and leaves the body to function_body(). It
// counts on resolve_global() not repeating it after success: a second run would find the stage
// already set and report a duplicate.
bool Checker::function_signature(FunctionDecl* f) {
  for (const auto& a : f->attributes) {
    if (a.name == "vertex" || a.name == "fragment" || a.name == "compute") {
      if (f->stage != Stage::None) return error(a.pos, "a function can only have one pipeline stage attribute");
      f->stage = a.name == "vertex" ? Stage::Vertex : a.name == "fragment" ? Stage::Fragment : Stage::Compute;
    } else if (a.name == "workgroup_size") {
      if (a.args.empty() || a.args.size() > 3) return error(a.pos, "@workgroup_size expects one to three arguments");
      for (size_t i = 0; i < a.args.size(); ++i) {
        Expr* e = a.args[i];
        if (!value_expr(e)) return false;
        if (!e->type->is_int_scalar()) return error(e->pos, "@workgroup_size arguments must be of type i32 or u32");
        // A constant is checked and stored. An override-expression is accepted without storing a
        // size, as its value is not known yet. Values below 1 are refused before the cast to
        // unsigned, and values above UINT32_MAX are clamped to it.
        if (e->value) {
          if (e->value->scalars[0].i < 1) return error(e->pos, "@workgroup_size arguments must be at least 1");
          f->workgroup_size[i] = uint32_t(std::min<int64_t>(e->value->scalars[0].i, UINT32_MAX));
        } else if (!override_expr_ok(e)) {
          return error(e->pos, "@workgroup_size arguments must be const-expressions or override-expressions");
        }
      }
      has_workgroup_size_.insert(f);
    } else if (a.name == "must_use" || a.name == "diagnostic") {
      // Neither changes what the function means here.
    } else {
      return error(a.pos, "@" + a.name + " is not valid for functions");
    }
  }
  // Both tests wait until the whole list is read, so @compute and @workgroup_size may come in
  // either order.
  if (has_workgroup_size_.count(f) && f->stage != Stage::Compute)
    return error(f->pos, "@workgroup_size is only valid for compute shaders");
  if (f->stage == Stage::Compute && !has_workgroup_size_.count(f))
    return error(f->pos, "a compute shader must include 'workgroup_size' in its attributes");
  SeenNames names;
  for (VarDecl* p : f->params) {
    if (!names.insert(p->name)) return error(p->pos, "redeclaration of '" + p->name + "'");
    p->type = resolve_type(p->type_expr);
    if (!p->type) return false;
    if (!p->type->is_constructible() && !p->type->is_handle() && p->type->kind != TypeKind::Pointer)
      return error(p->type_expr->pos, "type of function parameter must be constructible, a texture, a sampler or a pointer");
    if (!io_attributes(p->attributes, p->io, false, nullptr, nullptr)) return false;
    if (f->stage == Stage::None && (p->io.location || p->io.builtin != BuiltinValue::None))
      return error(p->pos, "entry point IO attributes are only valid on entry point parameters");
  }
  if (f->return_type_expr) {
    f->return_type = resolve_type(f->return_type_expr);
    if (!f->return_type) return false;
    if (!f->return_type->is_constructible())
      return error(f->return_type_expr->pos, "function return type must be a constructible type");
    if (!io_attributes(f->return_attributes, f->return_io, false, nullptr, nullptr)) return false;
    if (f->stage == Stage::None && (f->return_io.location || f->return_io.builtin != BuiltinValue::None))
      return error(f->return_type_expr->pos, "entry point IO attributes are only valid on entry point return types");
  } else {
    // function_body() and the return statement compare with T.void_(), so a null type here would
    // make a function without a result look as if it owed one.
    f->return_type = T.void_();
  }
  return true;
}

}  // namespace vx_wgsl::detail
