// Name resolution, type checking and validation of a parsed module.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "builtins.hpp"
#include "checker.hpp"
#include "consteval.hpp"

namespace vx_wgsl::detail {

namespace {

struct Global {
  enum class Kind : uint8_t { Var, Struct, Alias, Function } kind;
  void* ptr;
  SourcePos pos;
  int state = 0;  // 0 unresolved, 1 resolving, 2 resolved
};

// Behaviours of a statement, for the missing-return check.
enum : uint8_t { kNext = 1, kReturn = 2, kBreak = 4, kContinue = 8 };

const char* decl_word(DeclKind k) {
  switch (k) {
    case DeclKind::Const: return "const";
    case DeclKind::Override: return "override";
    case DeclKind::Var: return "var";
    case DeclKind::Let: return "let";
    case DeclKind::Param: return "parameter";
  }
  return "?";
}

class Checker {
 public:
  explicit Checker(Module& m) : m_(m), T(m.types) {}

  bool run() {
    // Collect module-scope names.
    for (auto& d : m_.decls) {
      std::string_view name;
      Global g{};
      switch (d.kind) {
        case Decl::Kind::Var:
          name = d.var->name;
          g = Global{Global::Kind::Var, d.var, d.var->pos};
          break;
        case Decl::Kind::Struct:
          name = d.strct->name;
          g = Global{Global::Kind::Struct, d.strct, d.strct->pos};
          break;
        case Decl::Kind::Alias:
          name = d.alias->name;
          g = Global{Global::Kind::Alias, d.alias, d.alias->pos};
          break;
        case Decl::Kind::Function:
          name = d.function->name;
          g = Global{Global::Kind::Function, d.function, d.function->pos};
          break;
        case Decl::Kind::ConstAssert: continue;
      }
      auto [it, fresh] = globals_.emplace(name, g);
      if (!fresh)
        return error(g.pos, "redeclaration of '" + std::string(name) + "'");
      if (d.kind == Decl::Kind::Function && find_builtin(name, nullptr))
        return error(g.pos, "'" + std::string(name) + "' is a builtin and cannot be redeclared as a function");
    }
    for (auto& d : m_.decls) {
      switch (d.kind) {
        case Decl::Kind::Var:
          if (!resolve_global(globals_.at(d.var->name))) return false;
          break;
        case Decl::Kind::Struct:
          if (!resolve_global(globals_.at(d.strct->name))) return false;
          break;
        case Decl::Kind::Alias:
          if (!resolve_global(globals_.at(d.alias->name))) return false;
          break;
        case Decl::Kind::Function:
          if (!resolve_global(globals_.at(d.function->name))) return false;
          break;
        case Decl::Kind::ConstAssert:
          if (!const_assert(d.assertion->expr, d.assertion->pos)) return false;
          break;
      }
    }
    for (auto& d : m_.decls)
      if (d.kind == Decl::Kind::Function && !function_body(d.function)) return false;
    if (!check_recursion()) return false;
    for (auto& d : m_.decls)
      if (d.kind == Decl::Kind::Function && d.function->stage != Stage::None && !entry_point(d.function)) return false;
    return true;
  }

  Diagnostic diag;

 private:
  // ---- errors ----
  bool error(SourcePos p, std::string msg) {
    if (!failed_) {
      failed_ = true;
      diag = Diagnostic{p, std::move(msg)};
    }
    return false;
  }

  // ---- scopes ----
  void push_scope() { scope_marks_.push_back(locals_.size()); }
  void pop_scope() {
    locals_.resize(scope_marks_.back());
    scope_marks_.pop_back();
  }
  VarDecl* find_local(std::string_view name) {
    for (size_t i = locals_.size(); i-- > 0;)
      if (locals_[i].first == name) return locals_[i].second;
    return nullptr;
  }
  bool declare_local(VarDecl* v) {
    size_t start = scope_marks_.empty() ? 0 : scope_marks_.back();
    for (size_t i = start; i < locals_.size(); ++i)
      if (locals_[i].first == v->name) return error(v->pos, "redeclaration of '" + v->name + "'");
    locals_.emplace_back(v->name, v);
    return true;
  }

  // ---- module scope ----
  bool resolve_global(Global& g) {
    if (g.state == 2) return true;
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
    g.state = 1;
    // Module-scope declarations resolve outside any function.
    auto saved_locals = std::move(locals_);
    auto saved_marks = std::move(scope_marks_);
    FunctionDecl* saved_fn = fn_;
    int saved_depth = depth_;
    depth_ = 0;
    locals_.clear();
    scope_marks_.clear();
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
      case Global::Kind::Function: ok = function_signature(static_cast<FunctionDecl*>(g.ptr)); break;
    }
    locals_ = std::move(saved_locals);
    scope_marks_ = std::move(saved_marks);
    fn_ = saved_fn;
    depth_ = saved_depth;
    if (ok) g.state = 2;
    return ok;
  }

  Global* find_global(std::string_view name) {
    auto it = globals_.find(name);
    return it == globals_.end() ? nullptr : &it->second;
  }

  // An attribute argument that must be a non-negative constant integer.
  std::optional<uint32_t> attr_u32(const Attribute& a, size_t i = 0) {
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

  std::optional<std::string> attr_word(const Attribute& a, size_t i) {
    if (a.args.size() <= i || a.args[i]->kind != ExprKind::Ident || !a.args[i]->template_args.empty()) {
      error(a.args.size() > i ? a.args[i]->pos : a.pos, "expected an identifier in @" + a.name);
      return std::nullopt;
    }
    return a.args[i]->name;
  }

  bool global_var(VarDecl* v) {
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

  // Extra layout rules of the uniform address space: array elements and
  // structure members that are structures start at multiples of 16.
  bool uniform_layout(const Type* t, SourcePos p) {
    if (t->kind == TypeKind::Array) {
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
        if (i > 0 && ms[i - 1].type->kind == TypeKind::Struct && (m.offset - ms[i - 1].offset) % 16 != 0)
          return error(m.pos, "uniform storage requires that the number of bytes between the start of the previous member of type struct and the current member be a multiple of 16 bytes, but there are currently " + std::to_string(m.offset - ms[i - 1].offset) + " bytes between '" + ms[i - 1].name + "' and '" + m.name + "'");
        if (!uniform_layout(m.type, m.pos)) return false;
      }
    }
    return true;
  }

  bool io_attributes(const std::vector<Attribute>& attrs, IoAttributes& io, bool allow_layout, uint32_t* align, uint32_t* size) {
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

  bool struct_decl(StructDecl* s) {
    s->type = T.struct_(s);
    uint32_t offset = 0, align = 1;
    std::unordered_set<std::string_view> names;
    for (size_t i = 0; i < s->members.size(); ++i) {
      auto& m = s->members[i];
      if (!names.insert(m.name).second) return error(m.pos, "redefinition of member '" + m.name + "'");
      m.type = resolve_type(m.type_expr);
      if (!m.type) return false;
      if (m.type->kind == TypeKind::Array && m.type->count == 0 && i + 1 != s->members.size())
        return error(m.type_expr->pos, "runtime arrays may only appear as the last member of a struct");
      if (!m.type->is_constructible() && !(m.type->kind == TypeKind::Array && m.type->count == 0) &&
          m.type->kind != TypeKind::Atomic && !(m.type->kind == TypeKind::Array))
        return error(m.type_expr->pos, "type '" + type_name(m.type) + "' cannot be used as a struct member");
      if (m.type->kind == TypeKind::Struct && m.type->strct->members.back().type->kind == TypeKind::Array &&
          m.type->strct->members.back().type->count == 0)
        return error(m.type_expr->pos, "a struct containing a runtime array cannot be nested inside another struct");
      uint32_t malign = align_of(m.type), msize = size_of(m.type);
      if (!io_attributes(m.attributes, m.io, true, &malign, &msize)) return false;
      if (msize < size_of(m.type)) return error(m.pos, "@size must be at least as big as the type's size (" + std::to_string(size_of(m.type)) + ")");
      offset = (offset + malign - 1) / malign * malign;
      m.offset = offset;
      m.size = msize;
      m.align = malign;
      offset += msize;
      align = std::max(align, malign);
    }
    s->align = align;
    s->size = (offset + align - 1) / align * align;
    return true;
  }

  bool function_signature(FunctionDecl* f) {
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
    if (has_workgroup_size_.count(f) && f->stage != Stage::Compute)
      return error(f->pos, "@workgroup_size is only valid for compute shaders");
    if (f->stage == Stage::Compute && !has_workgroup_size_.count(f))
      return error(f->pos, "a compute shader must include 'workgroup_size' in its attributes");
    std::unordered_set<std::string_view> names;
    for (VarDecl* p : f->params) {
      if (!names.insert(p->name).second) return error(p->pos, "redeclaration of '" + p->name + "'");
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
      f->return_type = T.void_();
    }
    return true;
  }

  // ---- types ----
  const Type* scalar_named(std::string_view n) {
    if (n == "f32") return T.f32();
    if (n == "i32") return T.i32();
    if (n == "u32") return T.u32();
    if (n == "bool") return T.bool_();
    return nullptr;
  }

  bool is_predeclared_type_name(std::string_view n) {
    static const std::unordered_set<std::string_view> names = {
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

  // Resolves a type expression. With `allow_partial`, vecN and matCxR
  // without template arguments are accepted (value constructors infer them)
  // and come back as null with `partial` set.
  const Type* resolve_type(Expr* e, bool allow_partial = false, bool* partial = nullptr) {
    if (!e) return nullptr;
    if (e->kind != ExprKind::Ident && e->kind != ExprKind::Call) {
      error(e->pos, "expected a type");
      return nullptr;
    }
    const std::string& n = e->name;
    if (VarDecl* l = find_local(n)) {
      error(e->pos, "cannot use " + std::string(decl_word(l->kind)) + " '" + n + "' as type");
      return nullptr;
    }
    if (Global* g = find_global(n)) {
      if (!e->template_args.empty()) {
        error(e->pos, "type '" + n + "' does not take template arguments");
        return nullptr;
      }
      if (g->kind == Global::Kind::Struct) {
        if (!resolve_global(*g)) return nullptr;
        return static_cast<StructDecl*>(g->ptr)->type;
      }
      if (g->kind == Global::Kind::Alias) {
        if (!resolve_global(*g)) return nullptr;
        return static_cast<AliasDecl*>(g->ptr)->type;
      }
      error(e->pos, std::string("cannot use ") + (g->kind == Global::Kind::Function ? "function" : decl_word(static_cast<VarDecl*>(g->ptr)->kind)) + " '" + n + "' as type");
      return nullptr;
    }
    auto targs = [&](size_t count, size_t max) -> bool {
      if (e->template_args.size() < count || e->template_args.size() > max) {
        error(e->pos, "'" + n + "' requires " + std::to_string(count) + (count == max ? "" : " or more") + " template argument" + (count == 1 ? "" : "s"));
        return false;
      }
      return true;
    };
    auto no_targs = [&]() -> bool {
      if (!e->template_args.empty()) {
        error(e->pos, "type '" + n + "' does not take template arguments");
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
      char suffix = n.back();
      const Type* el = suffix == 'f' ? T.f32() : suffix == 'i' ? T.i32() : suffix == 'u' ? T.u32() : nullptr;
      if (suffix == 'h') {
        error(e->pos, "type '" + n + "' requires the 'f16' extension");
        return nullptr;
      }
      if (el && no_targs()) {
        if (n[0] == 'v') return T.vec(uint32_t(n[3] - '0'), el);
        if (el != T.f32()) {
          error(e->pos, "unresolved type '" + n + "'");
          return nullptr;
        }
        uint32_t c = uint32_t(n[3] - '0'), r = uint32_t(n[5] - '0');
        if (c >= 2 && c <= 4 && r >= 2 && r <= 4) return T.mat(c, r, el);
      }
      if (!el) {
        error(e->pos, "unresolved type '" + n + "'");
        return nullptr;
      }
      return nullptr;
    }
    bool is_vec = n == "vec2" || n == "vec3" || n == "vec4";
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
      if (el->kind == TypeKind::Array && el->count == 0) {
        error(e->template_args[0]->pos, "an array element type cannot contain a runtime-sized array");
        return nullptr;
      }
      if (!el->is_constructible() && el->kind != TypeKind::Atomic && !(el->kind == TypeKind::Array)) {
        error(e->template_args[0]->pos, "'" + type_name(el) + "' cannot be used as an element type of an array");
        return nullptr;
      }
      uint32_t count = 0;
      if (e->template_args.size() == 2) {
        Expr* c = e->template_args[1];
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
        if (v < 1) {
          error(c->pos, "array count (" + std::to_string(v) + ") must be greater than 0");
          return nullptr;
        }
        if (v > (1 << 24)) {
          error(c->pos, "array count (" + std::to_string(v) + ") is too large");
          return nullptr;
        }
        count = uint32_t(v);
      }
      // Sizes are kept in 32 bits; far larger than any buffer a GPU binds.
      if (uint64_t(size_of(el)) * std::max<uint32_t>(count, 1) > (1ull << 30)) {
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
      auto word = [&](size_t i) -> std::string { return e->template_args[i]->kind == ExprKind::Ident ? e->template_args[i]->name : ""; };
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
        if (dim_of(d, dim) && dim != TextureDim::D1 && dim != TextureDim::D3) return T.texture(TextureKind::Depth, dim, T.f32());
      } else if (rest.starts_with("storage_")) {
        if (!dim_of(rest.substr(8), dim) || dim == TextureDim::Cube || dim == TextureDim::CubeArray) {
          error(e->pos, "unresolved type '" + n + "'");
          return nullptr;
        }
        if (!targs(2, 2)) return nullptr;
        std::string fmt = e->template_args[0]->kind == ExprKind::Ident ? e->template_args[0]->name : "";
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
        std::string a = e->template_args[1]->kind == ExprKind::Ident ? e->template_args[1]->name : "";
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
    error(e->pos, "unresolved type '" + n + "'");
    return nullptr;
  }

  // ---- conversions ----
  const Type* concrete(const Type* t) {
    switch (t->kind) {
      case TypeKind::AbstractInt: return T.i32();
      case TypeKind::AbstractFloat: return T.f32();
      case TypeKind::Vector: return T.vec(t->width, concrete(t->elem));
      case TypeKind::Matrix: return T.mat(t->width, t->rows, concrete(t->elem));
      case TypeKind::Array: return T.array(concrete(t->elem), t->count);
      default: return t;
    }
  }

  // Same shape as t with another scalar.
  const Type* with_scalar(const Type* t, const Type* s) {
    if (t->kind == TypeKind::Vector) return T.vec(t->width, s);
    if (t->kind == TypeKind::Matrix) return T.mat(t->width, t->rows, s);
    return s;
  }

  // Converts an expression's type (and constant value) to `to`, reporting a
  // mismatch.
  bool materialize(Expr* e, const Type* to, const char* context = nullptr) {
    if (e->type == to) return true;
    if (!auto_converts(e->type, to)) {
      std::string msg = context ? std::string(context) : "cannot convert value of type '" + type_name(e->type) + "' to type '" + type_name(to) + "'";
      return error(e->pos, msg);
    }
    if (e->value) {
      auto v = convert_value(*e->value, to);
      if (!v) return error(e->pos, v.error());
      e->value = std::move(*v);
    }
    e->type = to;
    return true;
  }

  // The common scalar two scalars convert to.
  const Type* common_scalar(const Type* a, const Type* b) {
    if (a == b) return a;
    if (auto_converts(a, b)) return b;
    if (auto_converts(b, a)) return a;
    return nullptr;
  }

  bool override_expr_ok(Expr* e) {
    // Const or built from overrides and constants only.
    if (e->value) return true;
    switch (e->kind) {
      case ExprKind::Ident: return e->ident_kind == IdentKind::Override;
      case ExprKind::Unary: return e->unary != UnaryOp::AddressOf && e->unary != UnaryOp::Deref && override_expr_ok(e->lhs);
      case ExprKind::Binary: return override_expr_ok(e->lhs) && override_expr_ok(e->rhs);
      case ExprKind::Index: return override_expr_ok(e->lhs) && override_expr_ok(e->rhs);
      case ExprKind::Member: return override_expr_ok(e->lhs);
      case ExprKind::Call:
        if (e->call_kind == CallKind::Function) return false;
        if (e->call_kind == CallKind::Builtin) {
          Fam f = builtin_at(e->builtin_fn).fam;
          if (f >= Fam::Derivative) return false;
        }
        for (Expr* a : e->args)
          if (!override_expr_ok(a)) return false;
        return true;
      default: return false;
    }
  }

  // ---- expressions ----
  // Checks an expression used as a value.
  bool value_expr(Expr* e) {
    if (!expr(e)) return false;
    if (e->type->kind == TypeKind::Void) return error(e->pos, "function '" + e->name + "' does not return a value");
    return true;
  }

  bool expr(Expr* e) {
    if (++depth_ > 512) {
      --depth_;
      return error(e->pos, "expression is nested too deeply");
    }
    bool ok = expr_inner(e);
    --depth_;
    return ok;
  }

  bool expr_inner(Expr* e) {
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

  bool literal(Expr* e) {
    ConstValue v;
    switch (e->literal) {
      case LiteralKind::Bool:
        e->type = T.bool_();
        v.scalars.push_back(Scalar{e->int_value, 0});
        break;
      case LiteralKind::Int: {
        e->type = e->suffix == 'i' ? T.i32() : e->suffix == 'u' ? T.u32() : T.abstract_int();
        int64_t hi = e->suffix == 'i' ? INT32_MAX : e->suffix == 'u' ? int64_t(UINT32_MAX) : INT64_MAX;
        if (e->int_value > hi)
          return error(e->pos, "value " + std::to_string(e->int_value) + " cannot be represented as '" + type_name(e->type) + "'");
        v.scalars.push_back(Scalar{e->int_value, 0});
        break;
      }
      case LiteralKind::Float:
        e->type = e->suffix == 'f' ? T.f32() : T.abstract_float();
        if (e->suffix == 'f' && std::fabs(e->float_value) > 3.4028234663852886e38)
          return error(e->pos, "value cannot be represented as 'f32'");
        v.scalars.push_back(Scalar{0, e->suffix == 'f' ? double(float(e->float_value)) : e->float_value});
        break;
    }
    v.type = e->type;
    e->value = std::move(v);
    return true;
  }

  bool ident(Expr* e) {
    if (!e->template_args.empty()) return error(e->pos, "'" + e->name + "' cannot be used as a value");
    if (VarDecl* l = find_local(e->name)) {
      e->decl = l;
      e->type = l->type;
      switch (l->kind) {
        case DeclKind::Var:
          e->ident_kind = IdentKind::LocalVar;
          e->is_ref = true;
          e->ref_writable = true;
          e->ref_space = AddressSpace::Function;
          break;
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
        if (!resolve_global(*g)) return false;
        auto* v = static_cast<VarDecl*>(g->ptr);
        e->decl = v;
        e->type = v->type;
        switch (v->kind) {
          case DeclKind::Const:
            e->ident_kind = IdentKind::Const;
            e->value = v->value;
            break;
          case DeclKind::Override:
            e->ident_kind = IdentKind::Override;
            note_global(v);
            break;
          default:
            e->ident_kind = IdentKind::GlobalVar;
            if (!fn_) return error(e->pos, "var '" + v->name + "' cannot be referenced at module scope");
            e->is_ref = v->space != AddressSpace::Handle;
            e->ref_space = v->space;
            e->ref_writable = v->access != Access::Read;
            note_global(v);
            break;
        }
        return true;
      }
      if (g->kind == Global::Kind::Function) return error(e->pos, "cannot use function '" + e->name + "' as value");
      return error(e->pos, "cannot use type '" + e->name + "' as value");
    }
    if (is_predeclared_type_name(e->name)) return error(e->pos, "cannot use type '" + e->name + "' as value");
    if (find_builtin(e->name, nullptr)) return error(e->pos, "cannot use builtin function '" + e->name + "' as value");
    return error(e->pos, "unresolved identifier '" + e->name + "'");
  }

  void note_global(VarDecl* v) {
    if (fn_ && std::find(fn_->globals_used.begin(), fn_->globals_used.end(), v) == fn_->globals_used.end())
      fn_->globals_used.push_back(v);
  }

  std::string op_error(const char* op, const Type* a, const Type* b = nullptr) {
    std::string s = std::string("no matching overload for operator ") + op + " (" + type_name(a);
    if (b) s += ", " + type_name(b);
    return s + ")";
  }

  bool unary(Expr* e) {
    if (!expr(e->lhs)) return false;
    Expr* a = e->lhs;
    const Type* t = a->type;
    switch (e->unary) {
      case UnaryOp::AddressOf:
        if (!a->is_ref) return error(e->pos, "cannot take the address of a value that is not a reference");
        if (a->ref_space == AddressSpace::Handle) return error(e->pos, "cannot take the address of a texture or sampler");
        if (a->kind == ExprKind::Member && !a->swizzle.empty()) return error(e->pos, "cannot take the address of a vector component");
        e->type = T.pointer(a->ref_space, t, a->ref_writable ? Access::ReadWrite : Access::Read);
        return true;
      case UnaryOp::Deref:
        if (t->kind != TypeKind::Pointer) return error(e->pos, "cannot dereference expression of type '" + type_name(t) + "'");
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
        if (t->scalar() != T.bool_()) return error(e->pos, op_error("!", t));
        break;
      case UnaryOp::Complement:
        if (!t->scalar() || !t->scalar()->is_int_scalar() || t->kind == TypeKind::Matrix) return error(e->pos, op_error("~", t));
        break;
    }
    e->type = t;
    if (a->value) {
      auto v = fold_unary(e->unary, *a->value, t);
      if (!v && !v.error().empty()) return error(e->pos, v.error());
      if (v) e->value = std::move(*v);
    }
    return true;
  }

  bool binary(Expr* e) {
    if (!value_expr(e->lhs) || !value_expr(e->rhs)) return false;
    Expr* a = e->lhs;
    Expr* b = e->rhs;
    const Type* L = a->type;
    const Type* R = b->type;
    const char* optext = binary_op_text(e->binary);
    auto fail = [&]() { return error(e->pos, op_error(optext, L, R)); };
    const Type* sl = L->scalar();
    const Type* sr = R->scalar();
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
        if (!auto_converts(sr, T.u32())) return fail();
        if (!materialize(b, with_scalar(R, T.u32()))) return false;
        // An abstract value shifted by a run-time amount becomes an i32.
        if (L->is_abstract() && !b->value && !materialize(a, concrete(L))) return false;
        result = a->type;
        break;
      }
      case BinaryOp::And:
      case BinaryOp::Or:
      case BinaryOp::Xor: {
        if (lmat || rmat || lvec != rvec || (lvec && L->width != R->width)) return fail();
        const Type* s = common_scalar(sl, sr);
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
        result = lvec ? T.vec(L->width, T.bool_()) : T.bool_();
        break;
      }
      default: {  // + - * / %
        const Type* s = common_scalar(sl, sr);
        if (!s || !s->is_numeric_scalar()) return fail();
        if (lmat || rmat) {
          if (!s->is_float_scalar()) return fail();
          const Type* fs = s->kind == TypeKind::AbstractFloat || s->kind == TypeKind::AbstractInt ? T.f32() : s;
          if (op == BinaryOp::Add || op == BinaryOp::Sub) {
            if (!lmat || !rmat || L->width != R->width || L->rows != R->rows) return fail();
            result = T.mat(L->width, L->rows, fs);
          } else if (op == BinaryOp::Mul) {
            if (lmat && rmat) {
              if (L->width != R->rows) return fail();
              result = T.mat(R->width, L->rows, fs);
            } else if (lmat && rvec) {
              if (L->width != R->width) return fail();
              result = T.vec(L->rows, fs);
            } else if (lvec && rmat) {
              if (L->width != R->rows) return fail();
              result = T.vec(R->width, fs);
            } else {
              result = lmat ? T.mat(L->width, L->rows, fs) : T.mat(R->width, R->rows, fs);
            }
          } else {
            return fail();
          }
          if (!materialize(a, with_scalar(L, fs)) || !materialize(b, with_scalar(R, fs))) return false;
          e->type = result;
          return true;  // matrix arithmetic is never folded
        }
        if (lvec && rvec && L->width != R->width) return fail();
        if (!materialize(a, with_scalar(L, s)) || !materialize(b, with_scalar(R, s))) return false;
        result = lvec ? a->type : b->type;
        break;
      }
    }
    e->type = result;
    if (a->value && b->value) {
      auto v = fold_binary(op, *a->value, *b->value, result);
      if (!v && !v.error().empty()) return error(e->pos, v.error());
      if (v) e->value = std::move(*v);
    } else if (e->type->is_abstract()) {
      return error(e->pos, op_error(optext, L, R));
    }
    return true;
  }

  // What an index or member access sees of its base: the value type behind
  // any pointer, and whether the result is a reference into memory.
  struct BaseRef {
    const Type* type;
    bool ref;
    AddressSpace space;
    bool writable;
  };

  static BaseRef base_ref(const Expr* base) {
    const Type* t = base->type;
    if (t->kind == TypeKind::Pointer) return {t->elem, true, t->space, t->access != Access::Read};
    return {t, base->is_ref, base->ref_space, base->ref_writable};
  }

  static void set_ref(Expr* e, const BaseRef& br) {
    e->is_ref = br.ref;
    e->ref_space = br.space;
    e->ref_writable = br.writable;
  }

  bool index(Expr* e) {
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
    if (ix->value && count > 0) {
      int64_t i = ix->value->scalars[0].i;
      if (i < 0 || uint64_t(i) >= count)
        return error(ix->pos, "index " + std::to_string(i) + " out of bounds [0.." + std::to_string(count - 1) + "]");
    }
    if (ix->value && ix->value->scalars[0].i < 0) return error(ix->pos, "index " + std::to_string(ix->value->scalars[0].i) + " is negative");
    e->type = el;
    set_ref(e, br);
    if (base->value && ix->value) {
      auto v = fold_index(*base->value, ix->value->scalars[0].i, el);
      if (!v) return error(ix->pos, v.error());
      e->value = std::move(*v);
    } else if (bt->is_abstract()) {
      // A runtime index into an abstract value selects from its concrete form.
      if (!materialize(base, concrete(bt))) return false;
      e->type = concrete(el);
    }
    return true;
  }

  bool member(Expr* e) {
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
          if (base->value) e->value = fold_member(*base->value, int(i), e->type);
          return true;
        }
      }
      return error(e->pos, "struct member " + e->member + " not found");
    }
    if (bt->kind == TypeKind::Vector) {
      const std::string& s = e->member;
      if (s.empty() || s.size() > 4) return error(e->pos, "invalid vector swizzle size");
      static const char xyzw[] = "xyzw", rgba[] = "rgba";
      int set = -1;
      for (char c : s) {
        const char* px = std::strchr(xyzw, c);
        const char* pr = std::strchr(rgba, c);
        int this_set = px && c ? 0 : pr && c ? 1 : -1;
        if (this_set < 0) return error(e->pos, "invalid vector swizzle character");
        if (set >= 0 && this_set != set) return error(e->pos, "invalid mixing of vector swizzle characters rgba with xyzw");
        set = this_set;
        uint8_t idx = uint8_t(this_set == 0 ? px - xyzw : pr - rgba);
        if (idx >= bt->width) return error(e->pos, "invalid vector swizzle member");
        e->swizzle.push_back(idx);
      }
      e->type = s.size() == 1 ? bt->elem : T.vec(uint32_t(s.size()), bt->elem);
      if (s.size() == 1) {
        set_ref(e, br);
      }
      if (base->value) e->value = fold_swizzle(*base->value, e->swizzle, e->type);
      return true;
    }
    return error(e->pos, "invalid member accessor expression: type '" + type_name(bt) + "' has no member '" + e->member + "'");
  }

  std::string call_text(Expr* e) {
    std::string s = e->name + "(";
    for (size_t i = 0; i < e->args.size(); ++i) {
      if (i) s += ", ";
      s += type_name(e->args[i]->type);
    }
    return s + ")";
  }

  bool call(Expr* e) {
    for (Expr* a : e->args)
      if (!value_expr(a)) return false;
    const std::string& n = e->name;
    if (VarDecl* l = find_local(n)) return error(e->pos, "cannot call " + std::string(decl_word(l->kind)) + " '" + n + "', which is not a function");
    if (Global* g = find_global(n)) {
      switch (g->kind) {
        case Global::Kind::Function: {
          if (!e->template_args.empty()) return error(e->pos, "function '" + n + "' does not take template arguments");
          if (!resolve_global(*g)) return false;
          auto* f = static_cast<FunctionDecl*>(g->ptr);
          if (f->stage != Stage::None) return error(e->pos, "entry point functions cannot be the target of a function call");
          if (!fn_) return error(e->pos, "functions cannot be called at module scope");
          if (e->args.size() != f->params.size())
            return error(e->pos, std::string(e->args.size() < f->params.size() ? "too few" : "too many") + " arguments in call to '" + n + "', expected " + std::to_string(f->params.size()) + ", got " + std::to_string(e->args.size()));
          for (size_t i = 0; i < e->args.size(); ++i) {
            const Type* pt = f->params[i]->type;
            if (!auto_converts(e->args[i]->type, pt))
              return error(e->args[i]->pos, "type mismatch for argument " + std::to_string(i + 1) + " in call to '" + n + "', expected '" + type_name(pt) + "', got '" + type_name(e->args[i]->type) + "'");
            if (!materialize(e->args[i], pt)) return false;
          }
          e->call_kind = CallKind::Function;
          e->function = f;
          e->type = f->return_type;
          if (std::find(fn_->callees.begin(), fn_->callees.end(), f) == fn_->callees.end()) fn_->callees.push_back(f);
          call_sites_.emplace_back(fn_, f, e->pos);
          return true;
        }
        case Global::Kind::Struct:
        case Global::Kind::Alias: {
          if (!resolve_global(*g)) return false;
          const Type* t = g->kind == Global::Kind::Struct ? static_cast<StructDecl*>(g->ptr)->type : static_cast<AliasDecl*>(g->ptr)->type;
          return construct(e, t);
        }
        case Global::Kind::Var: return error(e->pos, "cannot call " + std::string(decl_word(static_cast<VarDecl*>(g->ptr)->kind)) + " '" + n + "', which is not a function");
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
      const Type* t = resolve_type(e, true, &partial);
      if (!t && !partial) return false;
      if (partial) return construct_inferred(e);
      return construct(e, t);
    }
    return error(e->pos, "unresolved function '" + n + "'");
  }

  // Constant values are held component by component; past this size a
  // value is refused rather than expanded.
  static constexpr uint32_t kMaxConstComponents = 1u << 16;

  bool finish_construct(Expr* e, const Type* t) {
    if (flat_count(t) > kMaxConstComponents)
      return error(e->pos, "value of type '" + type_name(t) + "' is too large to construct (" + std::to_string(flat_count(t)) + " components)");
    e->call_kind = e->call_kind == CallKind::Unresolved ? CallKind::Construct : e->call_kind;
    e->constructed = t;
    e->type = t;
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
        auto v = convert_value(vals[0], t);
        if (!v) return error(e->pos, v.error());
        e->value = std::move(*v);
      } else {
        auto v = fold_construct(t, vals);
        if (v) e->value = std::move(*v);
      }
    }
    if (!e->value && t->is_abstract()) return materialize_call(e, concrete(t));
    return true;
  }

  bool materialize_call(Expr* e, const Type* t) {
    for (Expr* a : e->args)
      if (!materialize(a, concrete(a->type))) return false;
    e->type = t;
    e->constructed = t;
    return true;
  }

  // Constructors whose element type or size is inferred: vecN(...), matCxR(...), array(...).
  bool construct_inferred(Expr* e) {
    const std::string& n = e->name;
    if (e->args.empty()) return error(e->pos, "cannot infer the element type of '" + n + "' without arguments");
    const Type* s = nullptr;
    for (Expr* a : e->args) {
      const Type* as = n == "array" ? a->type : a->type->scalar();
      if (!as) return error(a->pos, "no matching constructor for " + call_text(e));
      s = s ? common_scalar(s, as) : as;
      if (!s) return error(a->pos, "no matching constructor for " + call_text(e));
    }
    if (n == "array") {
      for (Expr* a : e->args)
        if (!materialize(a, s)) return false;
      if (!s->is_constructible()) return error(e->pos, "array element type must be constructible");
      return finish_construct(e, T.array(s, uint32_t(e->args.size())));
    }
    if (n[0] == 'v') return construct(e, T.vec(uint32_t(n[3] - '0'), s));
    if (!s->is_float_scalar() && s->kind != TypeKind::AbstractInt) return error(e->pos, "no matching constructor for " + call_text(e));
    if (s->kind == TypeKind::AbstractInt) s = T.abstract_float();
    return construct(e, T.mat(uint32_t(n[3] - '0'), uint32_t(n[5] - '0'), s));
  }

  bool construct(Expr* e, const Type* t) {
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
        uint32_t total = 0;
        for (Expr* a : args) {
          const Type* at = a->type;
          if (at->is_scalar()) {
            if (!auto_converts(at, t->elem)) return fail();
            if (!materialize(a, t->elem)) return false;
            total += 1;
          } else if (at->kind == TypeKind::Vector) {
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
        if (args.size() == t->width * t->rows) {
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
        if (args.size() != t->count) return fail();
        for (Expr* a : args)
          if (!auto_converts(a->type, t->elem) || !materialize(a, t->elem)) return failed_ ? false : fail();
        return finish_construct(e, t);
      case TypeKind::Struct: {
        const auto& ms = t->strct->members;
        if (args.size() != ms.size())
          return error(e->pos, std::string(args.size() < ms.size() ? "too few" : "too many") + " initializers for '" + type_name(t) + "'");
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

  bool bitcast(Expr* e) {
    if (e->template_args.size() != 1) return error(e->pos, "bitcast requires a single template argument");
    const Type* t = resolve_type(e->template_args[0]);
    if (!t) return false;
    if (e->args.size() != 1) return error(e->pos, "bitcast expects one argument");
    Expr* a = e->args[0];
    if (a->type->is_abstract()) {
      if (!materialize(a, concrete(a->type))) return false;
    }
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
      e->value = std::move(*v);
    }
    return true;
  }

  // ---- builtin functions ----
  bool builtin(Expr* e, const BuiltinFn& b) {
    if (!e->template_args.empty()) return error(e->pos, "builtin '" + e->name + "' does not take template arguments");
    auto& args = e->args;
    auto fail = [&]() { return error(e->pos, "no matching call to " + call_text(e)); };
    auto want = [&](size_t n) { return args.size() == n; };
    if (b.fragment_only && fn_ && !fn_->uses_derivatives) {
      fn_->uses_derivatives = true;
      derivative_site_[fn_] = {e->pos, e->name};
    }
    if (b.compute_only && fn_) compute_site_.emplace(fn_, std::pair{e->pos, e->name});
    if (!fn_ && b.fam >= Fam::Derivative) return error(e->pos, "builtin '" + e->name + "' cannot be used in a const-expression");
    // Unifies arguments [first, first+n) to one scalar-or-vector type.
    auto unify = [&](size_t first, size_t n, bool float_only, bool int_only, bool allow_bool = false) -> const Type* {
      const Type* shape = args[first]->type;
      if (!shape->scalar() || shape->kind == TypeKind::Matrix) return nullptr;
      const Type* s = shape->scalar();
      for (size_t i = first; i < first + n; ++i) {
        const Type* t = args[i]->type;
        bool tv = t->kind == TypeKind::Vector, sv = shape->kind == TypeKind::Vector;
        if (!t->scalar() || t->kind == TypeKind::Matrix || tv != sv || (tv && t->width != shape->width)) return nullptr;
        s = common_scalar(s, t->scalar());
        if (!s) return nullptr;
      }
      if (s == T.bool_() && !allow_bool) return nullptr;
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
      bool all_const = fn_ == nullptr || true;
      std::vector<ConstValue> vals;
      for (Expr* a : args) {
        if (!a->value) {
          all_const = false;
          break;
        }
        vals.push_back(*a->value);
      }
      if (all_const) {
        auto v = fold_builtin(e->name, vals, result);
        if (v) {
          e->value = std::move(*v);
          return true;
        }
        if (!v.error().empty()) return error(e->pos, v.error());
      }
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
        if (!t || (b.fam == Fam::Sign && t->scalar() == T.u32())) return fail();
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
        if (const Type* t = unify(0, 3, true, false)) return finish(t, t, 0, 3);
        const Type* t = unify(0, 2, true, false);
        if (!t || t->kind != TypeKind::Vector || !args[2]->type->is_scalar()) return fail();
        const Type* s = common_scalar(t->elem, args[2]->type);
        if (!s || !s->is_float_scalar()) {
          if (!(s && s->kind == TypeKind::AbstractInt)) return fail();
          s = T.abstract_float();
        }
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

  static uint32_t coord_dims(TextureDim d) {
    switch (d) {
      case TextureDim::D1: return 1;
      case TextureDim::D2:
      case TextureDim::D2Array: return 2;
      default: return 3;
    }
  }
  static bool arrayed(TextureDim d) { return d == TextureDim::D2Array || d == TextureDim::CubeArray; }

  bool texture_builtin(Expr* e, const BuiltinFn& b) {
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
      if (n == 1) return int_arg();
      if (i >= args.size()) return false;
      const Type* t = args[i]->type;
      if (t->kind != TypeKind::Vector || t->width != n) return false;
      if (t->elem == T.abstract_int()) {
        if (!materialize(args[i], T.vec(n, T.i32()))) return false;
        t = args[i]->type;
      }
      if (t->elem != T.i32() && t->elem != T.u32()) return false;
      ++i;
      return true;
    };
    auto fvec = [&](uint32_t n) { return n == 1 ? T.f32() : T.vec(n, T.f32()); };
    auto const_offset = [&](uint32_t n) -> bool {
      if (i >= args.size()) return true;
      Expr* a = args[i];
      if (!arg_is(T.vec(n, T.i32()))) return false;
      if (!a->value) return error(a->pos, "the offset argument must be a const-expression");
      for (const auto& s : a->value->scalars)
        if (s.i < -8 || s.i > 7) return error(a->pos, "each component of the offset argument must be at least -8 and at most 7");
      return true;
    };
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
        if (tex->dim == TextureDim::D1 && b.fam != Fam::TexSample) return fail();
        if (!arg_is(T.sampler(false))) return fail();
        uint32_t n = coord_dims(tex->dim);
        if (!arg_is(fvec(n))) return fail();
        if (arrayed(tex->dim) && !int_arg()) return fail();
        if (b.fam == Fam::TexSampleBias && !arg_is(T.f32())) return fail();
        if (b.fam == Fam::TexSampleLevel) {
          if (depth ? !int_arg() : !arg_is(T.f32())) return fail();
        }
        if (b.fam == Fam::TexSampleGrad && (!arg_is(fvec(n)) || !arg_is(fvec(n)))) return fail();
        bool offset_ok = tex->dim == TextureDim::D2 || tex->dim == TextureDim::D2Array || tex->dim == TextureDim::D3;
        if (i < args.size() && (!offset_ok || !const_offset(n))) return failed_ ? false : fail();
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
        if (depth == has_component || (t->tex_kind != TextureKind::Sampled && !depth)) return fail();
        if (t->dim == TextureDim::D1 || t->dim == TextureDim::D3) return fail();
        ++i;
        if (!arg_is(T.sampler(false))) return fail();
        uint32_t n = coord_dims(t->dim);
        if (!arg_is(fvec(n))) return fail();
        if (arrayed(t->dim) && !int_arg()) return fail();
        if (i < args.size() && (t->dim == TextureDim::Cube || t->dim == TextureDim::CubeArray || !const_offset(n))) return failed_ ? false : fail();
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
        if (args.size() == 2) {
          if (tex->tex_kind == TextureKind::Storage || tex->tex_kind == TextureKind::Multisampled ||
              tex->tex_kind == TextureKind::DepthMultisampled || !int_arg())
            return fail();
        }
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

  // ---- statements ----
  bool const_assert(Expr* e, SourcePos p) {
    if (!value_expr(e)) return false;
    if (e->type != T.bool_() || !e->value) return error(e->pos, "const assertion condition must be a bool const-expression");
    if (!e->value->scalars[0].i) return error(p, "const assertion failed");
    return true;
  }

  bool function_body(FunctionDecl* f) {
    fn_ = f;
    // Parameters share one scope with the body's own declarations.
    push_scope();
    for (VarDecl* p : f->params)
      if (!declare_local(p)) return false;
    uint8_t beh = 0;
    bool ok = stmts(f->body->body, beh);
    pop_scope();
    fn_ = nullptr;
    if (!ok) return false;
    if (f->return_type != T.void_() && (beh & kNext)) return error(f->body->end_pos, "missing return at end of function");
    return true;
  }

  bool stmts(const std::vector<Stmt*>& list, uint8_t& beh) {
    beh = kNext;
    for (Stmt* s : list) {
      uint8_t b = 0;
      if (!stmt(s, b)) return false;
      if (beh & kNext) beh = uint8_t((beh & ~kNext) | b);
      // Statements after a return still have to be valid; their behaviour
      // does not reach the end.
    }
    return true;
  }

  bool block(Stmt* s, uint8_t& beh) {
    push_scope();
    bool ok = stmts(s->body, beh);
    pop_scope();
    return ok;
  }

  bool condition(Expr* e, const char* what) {
    if (!value_expr(e)) return false;
    if (e->type != T.bool_()) return error(e->pos, std::string(what) + " condition must be bool, got " + type_name(e->type));
    return true;
  }

  bool local_decl(Stmt* s) {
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

  bool assignable(Expr* lhs) {
    if (!expr(lhs)) return false;
    if (!lhs->is_ref) {
      if (lhs->kind == ExprKind::Ident && lhs->decl) {
        const char* what = lhs->decl->kind == DeclKind::Let ? "let" : lhs->decl->kind == DeclKind::Param ? "parameter" : decl_word(lhs->decl->kind);
        return error(lhs->pos, "cannot assign to " + std::string(what) + " '" + lhs->name + "'");
      }
      const Expr* root = lhs;
      while (root->kind == ExprKind::Index || root->kind == ExprKind::Member) root = root->lhs;
      if (root != lhs && root->kind == ExprKind::Ident && root->decl && root->decl->kind != DeclKind::Var)
        return error(lhs->pos, std::string("cannot assign to a part of ") +
                                   (root->decl->kind == DeclKind::Let ? "let" : decl_word(root->decl->kind)) + " '" + root->name + "'");
      return error(lhs->pos, "cannot assign to value of type '" + type_name(lhs->type) + "'");
    }
    if (!lhs->ref_writable)
      return error(lhs->pos, "cannot store into a read-only value in address space '" + std::string(address_space_name(lhs->ref_space)) + "'");
    return true;
  }

  bool stmt(Stmt* s, uint8_t& beh) {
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
        if (s->expr->type->kind == TypeKind::Void) return error(s->expr->pos, "function '" + s->expr->name + "' does not return a value");
        return true;
      case StmtKind::Call:
        if (!expr(s->expr)) return false;
        if (s->expr->call_kind == CallKind::Builtin && s->expr->type->kind != TypeKind::Void)
          return error(s->expr->pos, "ignoring return value of builtin '" + s->expr->name + "'");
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
      case StmtKind::BreakIf:
        return error(s->pos, "break-if must be the last statement in a continuing block");
      case StmtKind::Continue:
        if (loop_depth_ == 0) return error(s->pos, "continue statement must be in a loop");
        if (in_continuing_) return error(s->pos, "continuing blocks must not contain a continue statement");
        beh = kContinue;
        return true;
      case StmtKind::If: {
        if (!condition(s->expr, "if statement")) return false;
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
        bool ok = block(s->then_block, b);
        switch_depth_ = saved_switch;
        --loop_depth_;
        if (!ok) return false;
        beh = uint8_t((b & kReturn) | kNext);
        return true;
      }
      case StmtKind::For: {
        push_scope();
        uint8_t ib = 0;
        if (s->init && !stmt(s->init, ib)) return false;
        if (s->expr && !condition(s->expr, "for-loop")) return false;
        uint8_t b = 0, ub = 0;
        ++loop_depth_;
        int saved_switch = switch_depth_;
        switch_depth_ = 0;
        bool ok = block(s->then_block, b);
        if (ok && s->update) ok = stmt(s->update, ub);
        switch_depth_ = saved_switch;
        --loop_depth_;
        pop_scope();
        if (!ok) return false;
        if (s->expr || (b & kBreak)) beh = uint8_t((b & kReturn) | kNext);
        else beh = uint8_t(b & kReturn);
        return true;
      }
      case StmtKind::Loop: {
        uint8_t b = 0;
        ++loop_depth_;
        int saved_switch = switch_depth_;
        switch_depth_ = 0;
        push_scope();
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
            if (cb[k]->kind == StmtKind::BreakIf) {
              if (k + 1 != cb.size()) ok = error(cb[k]->pos, "break-if must be the last statement in a continuing block");
              else if (!condition(cb[k]->expr, "break-if")) ok = false;
              else b |= kBreak;
            } else {
              ok = stmt(cb[k], x);
              if (x & kReturn) ok = error(cb[k]->pos, "continuing blocks must not contain a return statement");
            }
          }
          pop_scope();
          in_continuing_ = saved;
          continuing_switch_depth_ = saved_csd;
        }
        pop_scope();
        switch_depth_ = saved_switch;
        --loop_depth_;
        if (!ok) return false;
        beh = (b & kBreak) ? uint8_t((b & kReturn) | kNext) : uint8_t(b & kReturn);
        return true;
      }
      case StmtKind::Switch: {
        if (!value_expr(s->expr)) return false;
        const Type* st = s->expr->type;
        if (!st->is_int_scalar()) return error(s->expr->pos, "switch statement selector expression must be of a scalar integer type");
        bool has_default = false;
        std::vector<int64_t> seen;
        for (auto& c : s->cases) {
          for (Expr* sel : c.selectors)
            if (!value_expr(sel)) return false;
        }
        // Selector and case values share one concrete type.
        const Type* common = st;
        for (auto& c : s->cases)
          for (Expr* sel : c.selectors) {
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

  // Types a binary expression whose operands are already checked.
  bool binary_typed(Expr* e) {
    // binary() re-checks operands; they are simple references here.
    return binary(e);
  }

  // ---- call graph ----
  bool check_recursion() {
    std::unordered_map<const FunctionDecl*, int> state;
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
          for (auto& [caller, callee, pos] : call_sites_)
            if (caller == f && callee == c) return error(pos, "recursion is not permitted: '" + f->name + "' calls '" + c->name + "'");
          return error(c->pos, "recursion is not permitted");
        }
        if (state[c] == 0 && !visit(c)) return false;
      }
      state[f] = 2;
      return true;
    };
    for (auto& d : m_.decls)
      if (d.kind == Decl::Kind::Function && state[d.function] == 0 && !visit(d.function)) return false;
    return true;
  }

  // ---- entry points ----
  bool io_type_ok(const IoAttributes& io, const Type* t, SourcePos p, bool input, Stage stage) {
    if (io.location) {
      const Type* s = t->scalar();
      if (!s || t->kind == TypeKind::Matrix || s == T.bool_() || s->is_abstract())
        return error(p, "cannot apply @location to declaration of type '" + type_name(t) + "'");
      bool interstage = (stage == Stage::Vertex && !input) || (stage == Stage::Fragment && input);
      if (interstage && s->is_int_scalar() && io.interpolation != Interpolation::Flat)
        return error(p, "integral user-defined " + std::string(stage == Stage::Vertex ? "vertex outputs" : "fragment inputs") + " must have a flat interpolation attribute");
      if (stage == Stage::Compute) return error(p, "@location is not valid for compute shader inputs");
      if (io.invariant) return error(p, "@invariant must be applied to a position builtin");
      return true;
    }
    if (io.builtin != BuiltinValue::None) {
      struct Rule {
        BuiltinValue b;
        Stage stage;
        bool input;
        const Type* type;
      };
      const Type* v3u = T.vec(3, T.u32());
      const Type* v4f = T.vec(4, T.f32());
      const Rule rules[] = {
          {BuiltinValue::Position, Stage::Vertex, false, v4f}, {BuiltinValue::Position, Stage::Fragment, true, v4f},
          {BuiltinValue::VertexIndex, Stage::Vertex, true, T.u32()}, {BuiltinValue::InstanceIndex, Stage::Vertex, true, T.u32()},
          {BuiltinValue::FrontFacing, Stage::Fragment, true, T.bool_()}, {BuiltinValue::FragDepth, Stage::Fragment, false, T.f32()},
          {BuiltinValue::SampleIndex, Stage::Fragment, true, T.u32()}, {BuiltinValue::SampleMask, Stage::Fragment, true, T.u32()},
          {BuiltinValue::SampleMask, Stage::Fragment, false, T.u32()},
          {BuiltinValue::LocalInvocationId, Stage::Compute, true, v3u}, {BuiltinValue::LocalInvocationIndex, Stage::Compute, true, T.u32()},
          {BuiltinValue::GlobalInvocationId, Stage::Compute, true, v3u}, {BuiltinValue::WorkgroupId, Stage::Compute, true, v3u},
          {BuiltinValue::NumWorkgroups, Stage::Compute, true, v3u}};
      for (const auto& r : rules) {
        if (r.b == io.builtin && r.stage == stage && r.input == input) {
          if (t != r.type)
            return error(p, std::string("store type of @builtin(") + builtin_value_name(io.builtin) + ") must be '" + type_name(r.type) + "'");
          if (io.invariant && io.builtin != BuiltinValue::Position) return error(p, "@invariant must be applied to a position builtin");
          if (io.interpolation != Interpolation::Default) return error(p, "@interpolate can only be used with @location");
          return true;
        }
      }
      return error(p, std::string("@builtin(") + builtin_value_name(io.builtin) + ") cannot be used for " + (input ? "input" : "output") + " of " + stage_name(stage) + " pipeline stage");
    }
    return error(p, std::string("missing entry point IO attribute") + (input ? " on parameter" : " on return type"));
  }

  struct IoSet {
    std::set<uint32_t> locations;
    std::set<BuiltinValue> builtins;
  };

  bool io_item(const IoAttributes& io, const Type* t, SourcePos p, bool input, Stage stage, IoSet& set,
               const std::string& name, EntryPointInfo& info) {
    if (!io_type_ok(io, t, p, input, stage)) return false;
    if (io.location) {
      if (!set.locations.insert(*io.location).second)
        return error(p, "@location(" + std::to_string(*io.location) + ") appears multiple times");
      StageIo s{name, *io.location, t, io.interpolation, io.sampling};
      (input ? info.inputs : info.outputs).push_back(s);
    } else {
      if (!set.builtins.insert(io.builtin).second)
        return error(p, std::string("@builtin(") + builtin_value_name(io.builtin) + ") appears multiple times");
      (input ? info.builtin_inputs : info.builtin_outputs).push_back(io.builtin);
      if (io.builtin == BuiltinValue::FragDepth) info.writes_depth = true;
    }
    return true;
  }

  bool io_value(const IoAttributes& io, bool has_attrs, const Type* t, SourcePos p, bool input, Stage stage, IoSet& set,
                const std::string& name, EntryPointInfo& info) {
    if (t->kind == TypeKind::Struct) {
      if (has_attrs) return error(p, "entry point IO attributes must not be used on a structure");
      for (const auto& m : t->strct->members) {
        if (m.type->kind == TypeKind::Struct) return error(m.pos, "nested structures cannot be used for entry point IO");
        if (!io_item(m.io, m.type, m.pos, input, stage, set, m.name, info)) return false;
      }
      return true;
    }
    return io_item(io, t, p, input, stage, set, name, info);
  }

  static bool has_io(const IoAttributes& io) { return io.location || io.builtin != BuiltinValue::None; }

  bool entry_point(FunctionDecl* f) {
    EntryPointInfo info;
    info.name = f->name;
    info.stage = f->stage;
    info.function = f;
    std::copy(std::begin(f->workgroup_size), std::end(f->workgroup_size), info.workgroup_size);
    IoSet in, out;
    for (VarDecl* p : f->params)
      if (!io_value(p->io, has_io(p->io) || p->io.invariant || p->io.interpolation != Interpolation::Default, p->type, p->pos, true, f->stage, in, p->name, info)) return false;
    if (f->return_type != T.void_()) {
      if (f->stage == Stage::Compute) return error(f->return_type_expr->pos, "compute entry point functions must not return a value");
      SourcePos rp = f->return_type_expr->pos;
      if (!io_value(f->return_io, has_io(f->return_io), f->return_type, rp, false, f->stage, out, "", info)) return false;
    }
    if (f->stage == Stage::Vertex && !out.builtins.count(BuiltinValue::Position))
      return error(f->pos, "a vertex shader must include the 'position' builtin in its return type");
    // Everything reachable from the entry point.
    std::vector<FunctionDecl*> order{f};
    std::unordered_set<FunctionDecl*> seen{f};
    for (size_t k = 0; k < order.size(); ++k)
      for (FunctionDecl* c : order[k]->callees)
        if (seen.insert(c).second) order.push_back(c);
    std::map<std::pair<uint32_t, uint32_t>, VarDecl*> bindings;
    for (FunctionDecl* g : order) {
      if (f->stage != Stage::Fragment) {
        if (g->uses_derivatives) {
          auto& [pos, name] = derivative_site_[g];
          return error(pos, "built-in '" + name + "' cannot be used by " + std::string(stage_name(f->stage)) + " pipeline stage");
        }
        if (g->uses_discard) return error(discard_site_[g], "discard statement cannot be used in " + std::string(stage_name(f->stage)) + " pipeline stage");
      }
      if (f->stage != Stage::Compute) {
        auto it = compute_site_.find(g);
        if (it != compute_site_.end())
          return error(it->second.first, "built-in '" + it->second.second + "' cannot be used by " + std::string(stage_name(f->stage)) + " pipeline stage");
      }
      for (VarDecl* v : g->globals_used) {
        if (v->kind == DeclKind::Override) {
          if (std::find(info.overrides.begin(), info.overrides.end(), v->name) == info.overrides.end()) info.overrides.push_back(v->name);
          continue;
        }
        if (v->space == AddressSpace::Workgroup && f->stage != Stage::Compute)
          return error(v->pos, "workgroup memory cannot be used by " + std::string(stage_name(f->stage)) + " pipeline stage");
        if (v->space == AddressSpace::Storage && v->access == Access::ReadWrite && f->stage == Stage::Vertex)
          return error(v->pos, "storage buffers with 'read_write' access cannot be used by vertex pipeline stage");
        if (!v->group) continue;
        auto key = std::pair{*v->group, *v->binding};
        auto [it, fresh] = bindings.emplace(key, v);
        if (!fresh && it->second != v)
          return error(v->pos, "entry point '" + f->name + "' references multiple variables that use the same resource binding @group(" + std::to_string(key.first) + "), @binding(" + std::to_string(key.second) + ")");
      }
    }
    for (auto& [k, v] : bindings) info.bindings.push_back(k);
    entry_points.push_back(std::move(info));
    return true;
  }

 public:
  std::vector<EntryPointInfo> entry_points;

 private:
  Module& m_;
  TypeTable& T;
  std::unordered_map<std::string_view, Global> globals_;
  std::vector<std::pair<std::string_view, VarDecl*>> locals_;
  std::vector<size_t> scope_marks_;
  FunctionDecl* fn_ = nullptr;
  bool failed_ = false;
  int depth_ = 0;
  int loop_depth_ = 0, switch_depth_ = 0, continuing_switch_depth_ = 0;
  bool in_continuing_ = false;
  int resolve_depth_ = 0;
  std::unordered_set<const FunctionDecl*> has_workgroup_size_;
  std::unordered_map<const FunctionDecl*, std::pair<SourcePos, std::string>> derivative_site_;
  std::unordered_map<const FunctionDecl*, std::pair<SourcePos, std::string>> compute_site_;
  std::unordered_map<const FunctionDecl*, SourcePos> discard_site_;
  std::vector<std::tuple<FunctionDecl*, FunctionDecl*, SourcePos>> call_sites_;
};

}  // namespace

Result<std::vector<EntryPointInfo>> check_module(Module& m) {
  Checker c(m);
  if (!c.run()) return std::unexpected(c.diag);
  return std::move(c.entry_points);
}

}  // namespace vx_wgsl::detail
