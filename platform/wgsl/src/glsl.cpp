// GLSL 4.50 emission from a validated module.
#include "vx_wgsl/glsl.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

#include "builtins.hpp"
#include "glsl_helpers.hpp"
#include "glsl_layout.hpp"
#include "consteval.hpp"

namespace vx_wgsl {

namespace {

using detail::Fam;
using detail::layout_matches;
using detail::std_layout;
using detail::StdLayout;

// Builds a GLSL identifier byte by byte. Letters and digits pass through, and other bytes become
// "x" and two hex digits, so UTF-8 C3 A9 gives "xc3xa9". An underscore that follows a written
// underscore becomes "u5f": "a__b" gives "a_u5fb". Callers add the prefix (w_, l_, m_, vxt_).
std::string mangle(std::string_view n) {
  std::string s;
  s.reserve(n.size());
  for (size_t i = 0; i < n.size(); ++i) {
    // The cast to unsigned char keeps bytes above 127 positive. A sign-extended value would print
    // as eight hex digits instead of two and would not fit in buf.
    unsigned char c = static_cast<unsigned char>(n[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      s.push_back(char(c));
    } else if (c == '_') {
      // GLSL reserves names holding "__".
      if (!s.empty() && s.back() == '_') s += "u5f";
      else s.push_back('_');
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "x%02x", c);
      s += buf;
    }
  }
  return s;
}

// An empty message means that no error has been recorded. fail() and main_function() both test it,
// so an error must carry some text to count as one.
struct EmitError {
  SourcePos pos;
  std::string message;
};

const char* texture_dim_glsl(TextureDim d) {
  switch (d) {
    case TextureDim::D1: return "1D";
    case TextureDim::D2: return "2D";
    case TextureDim::D2Array: return "2DArray";
    case TextureDim::D3: return "3D";
    case TextureDim::Cube: return "Cube";
    case TextureDim::CubeArray: return "CubeArray";
  }
  return "2D";
}

// Counts the components of a texture coordinate without the array layer: 2 for a 2D array, and 3
// for 3D, cube and cube array textures. texture() adds one more component where arrayed() holds.
uint32_t coord_dims(TextureDim d) {
  switch (d) {
    case TextureDim::D1: return 1;
    case TextureDim::D2:
    case TextureDim::D2Array: return 2;
    default: return 3;
  }
}
bool arrayed(TextureDim d) { return d == TextureDim::D2Array || d == TextureDim::CubeArray; }

// GLSL's image format for a storage texel format; null for one GLSL has no
// name for.
const char* image_format_glsl(std::string_view f) {
  // This table is scanned in order until a WGSL name matches. A format left out of it makes
  // pair_name() report an error on the texture, so support for another storage format starts with
  // a row here.
  static const std::pair<std::string_view, const char*> formats[] = {
      {"rgba8unorm", "rgba8"},     {"rgba8snorm", "rgba8_snorm"}, {"rgba8uint", "rgba8ui"},   {"rgba8sint", "rgba8i"},
      {"rgba16uint", "rgba16ui"},  {"rgba16sint", "rgba16i"},     {"rgba16float", "rgba16f"}, {"r32uint", "r32ui"},
      {"r32sint", "r32i"},         {"r32float", "r32f"},          {"rg32uint", "rg32ui"},     {"rg32sint", "rg32i"},
      {"rg32float", "rg32f"},      {"rgba32uint", "rgba32ui"},    {"rgba32sint", "rgba32i"},  {"rgba32float", "rgba32f"}};
  for (const auto& [w, g] : formats)
    if (f == w) return g;
  return nullptr;
}

// Translates one entry point and whatever it reaches. Walking the entry function's body appends to
// separate text sections (structs_, consts_, resources_, io_, functions_) as names are first met,
// and text() joins them afterwards. The emitter keeps references to the module and the binding
// map, so both must outlive it. One object serves one entry point: run() first, then text() if
// run() succeeded.
class Emitter {
 public:
  Emitter(const Module& m, const FunctionDecl* entry, const vx_gpu::BindingMap& bindings, std::map<std::string, ConstValue, std::less<>> overrides,
          const GlslOptions& opt)
      : m_(m), entry_(entry), B_(bindings), ov_(std::move(overrides)), opt_(opt) {}

  // instance() emits the entry function and, through its calls, the functions below it.
  // main_function() comes second because it needs the emitted name and because it reports errors
  // that were recorded on the way without stopping the walk.
  bool run() {
    std::string fn_name;
    if (!instance(entry_, {}, fn_name)) return false;
    if (!main_function(fn_name)) return false;
    return true;
  }

  // GLSL needs a name declared before its use, and the order of the sections follows from that:
  // structures come before the constants and resources typed with them, and helpers before the
  // functions that call them. functions_ is already in callee-first order, since instance()
  // appends a function after its body is translated.
  std::string text() const {
    std::string s = "#version 450 core\n";
    if (entry_->stage == Stage::Compute)
      s += "layout(local_size_x = " + std::to_string(entry_->workgroup_size[0]) + ", local_size_y = " +
           std::to_string(entry_->workgroup_size[1]) + ", local_size_z = " + std::to_string(entry_->workgroup_size[2]) + ") in;\n";
    s += structs_;
    s += host_fns_text_;
    s += consts_;
    s += resources_;
    s += io_;
    s += helpers_text();
    s += functions_;
    s += main_;
    return s;
  }

  EmitError err;

 private:
  // Keeps the first error and ignores later ones, which may just follow from it. The false result
  // lets callers write "return fail(...)". Callers that return a string record the error here and
  // carry on with placeholder text, which emit_glsl() discards because run() then fails.
  bool fail(SourcePos p, std::string msg) {
    if (err.message.empty()) err = EmitError{p, std::move(msg)};
    return false;
  }

  // ---- types ----
  std::string scalar_glsl(const Type* s) {
    // Abstract numbers take the type WGSL gives them by default: abstract integers become int, and
    // abstract floats reach the default case and become float.
    switch (s->kind) {
      case TypeKind::Bool: return "bool";
      case TypeKind::I32:
      case TypeKind::AbstractInt: return "int";
      case TypeKind::U32: return "uint";
      default: return "float";
    }
  }
  std::string vec_prefix(const Type* s) {
    switch (s->kind) {
      case TypeKind::Bool: return "b";
      case TypeKind::I32:
      case TypeKind::AbstractInt: return "i";
      case TypeKind::U32: return "u";
      default: return "";
    }
  }

  // The GLSL spelling of a type; arrays come out in the T[N] form.
  std::string type(const Type* t) {
    switch (t->kind) {
      case TypeKind::Vector: return vec_prefix(t->elem) + "vec" + std::to_string(t->width);
      case TypeKind::Matrix:
        // Both languages put columns first, so no swap is needed: 2 columns of 3 rows is mat2x3,
        // and a square 4 by 4 matrix is shortened to mat4.
        return t->width == t->rows ? "mat" + std::to_string(t->width) : "mat" + std::to_string(t->width) + "x" + std::to_string(t->rows);
      case TypeKind::Array: {
        // array<array<T, 2>, 4> is T[4][2]: the outer dimension comes first.
        std::string dims;
        while (t->kind == TypeKind::Array) {
          // A count of 0 marks a runtime-sized array and is written as empty brackets.
          dims += "[" + (t->count ? std::to_string(t->count) : std::string()) + "]";
          t = t->elem;
        }
        return type(t) + dims;
      }
      case TypeKind::Struct: return struct_name(t->strct);
      // Atomics and pointers have no GLSL type of their own here. An atomic is spelled as its
      // underlying scalar and a pointer as the type it points to; parameter qualifiers and aliases
      // take over the pointer's role.
      case TypeKind::Atomic: return scalar_glsl(t->elem);
      case TypeKind::Pointer: return type(t->elem);
      case TypeKind::Void: return "void";
      default: return scalar_glsl(t);
    }
  }

  std::string struct_name(const StructDecl* s) {
    // The definition is written on first use, and later calls just return the name. The body is
    // collected in a local string, so a nested structure met through decl() reaches structs_ ahead
    // of this one, as GLSL requires.
    if (!emitted_structs_.count(s)) {
      emitted_structs_.insert(s);
      std::string body;
      for (const auto& mem : s->members) body += "    " + decl(mem.type, "m_" + mangle(mem.name)) + ";\n";  // emits member structs first
      structs_ += "struct w_" + mangle(s->name) + " {\n" + body + "};\n";
    }
    return "w_" + mangle(s->name);
  }

  // ---- constants ----
  std::string scalar_text(const Type* s, const Scalar& v) {
    switch (s->kind) {
      case TypeKind::Bool: return v.i ? "true" : "false";
      case TypeKind::I32:
      case TypeKind::AbstractInt:
        // GLSL reads "-2147483648" as a minus applied to 2147483648, which does not fit in int, so
        // the smallest value is written as a subtraction.
        if (v.i == INT32_MIN) return "(-2147483647 - 1)";
        // Negative numbers are parenthesized because the text is pasted into larger expressions.
        // Negating -1 without the parentheses would give "--1", which GLSL reads as a decrement.
        return v.i < 0 ? "(" + std::to_string(v.i) + ")" : std::to_string(v.i);
      case TypeKind::U32: return std::to_string(uint32_t(v.i)) + "u";
      default: {
        double f = v.f;
        if (!std::isfinite(f)) return std::signbit(f) ? "(-1.0 / 0.0)" : "(1.0 / 0.0)";
        char buf[40];
        // Nine significant digits are enough to restore a 32-bit float exactly. A result such as
        // "1" would be an integer literal in GLSL, so ".0" is added when there is neither a point
        // nor an exponent: 1 gives "1.0", while 1e10 stays "1e+10".
        std::snprintf(buf, sizeof buf, "%.9g", f);
        std::string s(buf);
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        return f < 0 ? "(" + s + ")" : s;
      }
    }
  }

  // Writes a value as nested constructors. The scalars of a value lie flat in one list, and i is a
  // cursor shared by the recursion: each leaf takes one scalar and moves it on. For a structure of
  // a vec2 and a float, the vector takes scalars 0 and 1 and the float takes scalar 2. The type
  // must therefore be walked in the order in which the scalars are stored.
  std::string const_text(const ConstValue& v, const Type* t, size_t& i) {
    switch (t->kind) {
      case TypeKind::Vector:
      case TypeKind::Matrix: {
        std::string s = type(t) + "(";
        uint32_t n = flat_count(t);
        for (uint32_t k = 0; k < n; ++k) s += (k ? ", " : "") + scalar_text(t->elem, v.scalars[i++]);
        return s + ")";
      }
      case TypeKind::Array: {
        std::string s = type(t) + "(";
        for (uint32_t k = 0; k < t->count; ++k) s += (k ? ", " : "") + const_text(v, t->elem, i);
        return s + ")";
      }
      case TypeKind::Struct: {
        std::string s = struct_name(t->strct) + "(";
        bool first = true;
        for (const auto& mem : t->strct->members) {
          s += (first ? "" : ", ") + const_text(v, mem.type, i);
          first = false;
        }
        return s + ")";
      }
      default: return scalar_text(t, v.scalars[i++]);
    }
  }
  // WGSL zero-initializes variables declared without a value.
  std::string zero_text(const Type* t) {
    // The limit is 65536 scalars, tested before the zero value is built so that a huge array is
    // not expanded in memory first. The text returned here is a placeholder, as the recorded error
    // makes run() fail.
    if (flat_count(t) > (1u << 16)) {
      fail(SourcePos{}, "a variable of type '" + type_name(t) + "' is too large to zero-initialize");
      return type(t) + "(0)";
    }
    return const_text(detail::zero_value(t), t);
  }

  std::string const_text(const ConstValue& v, const Type* t) {
    size_t i = 0;
    if (flat_count(t) > (1u << 16)) {
      fail(SourcePos{}, "a value of type '" + type_name(t) + "' is too large to write out");
      return type(t) + "(0)";
    }
    // The recursive overload reads scalars without a bounds check, so the list must have exactly
    // the length the type calls for before it starts.
    if (v.scalars.size() != flat_count(t)) return type(t) + "(0)";
    return const_text(v, t, i);
  }

  // ---- helpers ----
  void use_helper(const std::string& name) { helpers_.insert(name); }

  std::string helpers_text() const { return detail::glsl_helpers(helpers_); }

  // ---- resources ----
  std::string global_name(const VarDecl* v) {
    // Returns the GLSL name of a module-scope variable and declares it on first use, so the output
    // holds just the globals that the entry point reaches. A missing binding is recorded through
    // fail() and the name is still returned, which means that callers cannot see the failure here.
    std::string name = "w_" + mangle(v->name);
    if (declared_globals_.count(v)) return name;
    declared_globals_.insert(v);
    if (v->kind == DeclKind::Override) {
      auto it = ov_.find(v->name);
      // ov_ holds the evaluated override values by WGSL name. An override without an entry there
      // is written as zero.
      std::string value = it == ov_.end() ? type(v->type) + "(0)" : const_text(it->second, v->type);
      consts_ += "const " + decl(v->type, name) + " = " + value + ";\n";
      return name;
    }
    if (v->kind == DeclKind::Const) {
      consts_ += "const " + decl(v->type, name) + " = " + const_text(*v->value, v->type) + ";\n";
      return name;
    }
    switch (v->space) {
      case AddressSpace::Private: {
        // The initializer is translated before this variable's own line is appended. Globals it
        // mentions are declared during that translation and so end up earlier in the output.
        std::string init = v->init ? expr_or_empty(v->init) : zero_text(v->type);
        resources_ += decl(v->type, name) + " = " + init + ";\n";
        break;
      }
      case AddressSpace::Workgroup: resources_ += "shared " + decl(v->type, name) + ";\n"; break;
      case AddressSpace::Uniform: {
        // The group and binding must be present at this point, since they are dereferenced without
        // a test. The binding map then turns the WGSL pair into the single index that GLSL blocks
        // use.
        vx_gpu::BindingSlot bp{*v->group, *v->binding};
        auto index = B_.uniform_index(bp);
        if (!index) {
          fail(v->pos, "no uniform-buffer binding point for @group(" + std::to_string(bp.group) + ") @binding(" + std::to_string(bp.binding) + ")");
          break;
        }
        std::string head = "layout(std140, binding = " + std::to_string(*index) + ") uniform vx_ub_" + mangle(v->name);
        if (host_var(v)) resources_ += host_block(v, head, name);
        else resources_ += head + " { " + decl(v->type, name) + "; };\n";
        break;
      }
      case AddressSpace::Storage: {
        vx_gpu::BindingSlot bp{*v->group, *v->binding};
        auto index = B_.storage_index(bp);
        if (!index) {
          fail(v->pos, "no storage-buffer binding point for @group(" + std::to_string(bp.group) + ") @binding(" + std::to_string(bp.binding) + ")");
          break;
        }
        std::string q = v->access == Access::Read ? "readonly " : "";
        std::string head = "layout(std430, binding = " + std::to_string(*index) + ") " + q + "buffer vx_sb_" + mangle(v->name);
        const Type* t = v->type;
        if (host_var(v)) {
          // GLSL allows an unsized array as the last member of a buffer block but not inside a
          // structure. The structure's members are therefore written straight into the block, and
          // the variable's name becomes the instance name. An access such as w_buf.m_data reads
          // the same as it would with a real structure.
          resources_ += host_block(v, head, name);
        } else if (t->kind == TypeKind::Struct && t->strct->members.back().type->kind == TypeKind::Array && t->strct->members.back().type->count == 0) {
          std::string body;
          for (const auto& mem : t->strct->members) body += " " + decl(mem.type, "m_" + mangle(mem.name)) + ";";
          resources_ += head + " {" + body + " } " + name + ";\n";
        } else {
          resources_ += head + " { " + decl(t, name) + "; };\n";
        }
        break;
      }
      default: break;
    }
    return name;
  }

  // A declarator: arrays take the name[N] form, valid in every GLSL context.
  std::string decl(const Type* t, const std::string& name) {
    std::string dims;
    // Dimensions are collected from the outside in, so array<array<i32, 2>, 4> named x becomes
    // "int x[4][2]". For other types the loop does not run and dims stays empty.
    while (t->kind == TypeKind::Array) {
      dims += "[" + (t->count ? std::to_string(t->count) : std::string()) + "]";
      t = t->elem;
    }
    return type(t) + " " + name + dims;
  }

  // The combined sampler of a (texture, sampler) pair.
  std::string pair_name(const VarDecl* tex, const VarDecl* samp) {
    // GLSL samplers join a texture with its sampling state, so a texture used with two samplers
    // gets two uniforms, and one read without a sampler gets a "_load" uniform. The pair of
    // binding slots is the key, both for declaring once and for looking up the unit.
    vx_gpu::TextureSamplerPair p{vx_gpu::BindingSlot{*tex->group, *tex->binding}, std::nullopt};
    if (samp) p.sampler = vx_gpu::BindingSlot{*samp->group, *samp->binding};
    // "vxt_" keeps these clear of the other vx_ names (vx_first_instance, helpers).
    std::string name = "vxt_" + mangle(tex->name) + (samp ? "_" + mangle(samp->name) : std::string("_load"));
    if (declared_pairs_.insert(p).second) {
      auto found = B_.texture_unit(p);
      if (!found) {
        fail(tex->pos, "no texture unit for texture @group(" + std::to_string(p.texture.group) + ") @binding(" + std::to_string(p.texture.binding) + ")" +
                           (samp ? " with sampler @group(" + std::to_string(p.sampler->group) + ") @binding(" + std::to_string(p.sampler->binding) + ")" : std::string()));
        return name;
      }
      uint32_t unit = *found;
      const Type* t = tex->type;
      std::string gl;
      if (t->tex_kind == TextureKind::Storage) {
        // Read-write access gets no qualifier, because a GLSL image without one can be both read
        // and written.
        std::string q = t->access == Access::Read ? "readonly " : t->access == Access::Write ? "writeonly " : "";
        const char* format = image_format_glsl(t->texel_format);
        if (!format) {
          fail(tex->pos, "the texel format '" + t->texel_format + "' of storage texture '" + tex->name + "' has no GLSL image format");
          return name;
        }
        gl = "layout(" + std::string(format) + ", binding = " + std::to_string(unit) + ") " + q + "uniform " + vec_prefix(t->elem) + "image" + texture_dim_glsl(t->dim);
      } else {
        std::string base;
        if (t->tex_kind == TextureKind::Multisampled || t->tex_kind == TextureKind::DepthMultisampled) base = "sampler2DMS";
        else base = std::string("sampler") + texture_dim_glsl(t->dim);
        // A comparison sampler changes the GLSL sampler type itself. The same depth texture can
        // thus be declared twice, as sampler2DShadow for comparisons and as sampler2D for plain
        // reads.
        bool shadow = samp && samp->type->comparison;
        std::string prefix = t->tex_kind == TextureKind::Depth || t->tex_kind == TextureKind::DepthMultisampled ? "" : vec_prefix(t->elem);
        // Example: a texture_2d<u32> named t, loaded without a sampler and given unit 3, becomes
        // "layout(binding = 3) uniform usampler2D vxt_t_load;". Depth textures take no prefix,
        // since their samples are floats.
        gl = "layout(binding = " + std::to_string(unit) + ") uniform " + prefix + base + (shadow ? "Shadow" : "");
      }
      resources_ += gl + " " + name + ";\n";
    }
    return name;
  }

  // ---- function instances ----
  using Env = std::vector<std::pair<const VarDecl*, const VarDecl*>>;  // handle parameter -> global

  // Finds the module-scope texture or sampler behind an expression. A parameter is looked up in
  // env_, where call() has stored globals that are already resolved, so one step is enough however
  // deep the call chain is. Null means that the expression is not a name or has no binding, and
  // callers turn that into an error.
  const VarDecl* handle_of(const Expr* e) {
    if (e->kind != ExprKind::Ident || !e->decl) return nullptr;
    if (e->decl->module_scope) return e->decl;
    for (auto& [p, g] : env_)
      if (p == e->decl) return g;
    return nullptr;
  }

  // Pointer parameters bound to the text of their argument.
  using PtrEnv = std::vector<std::pair<const VarDecl*, std::string>>;

  // A pointer to a runtime-sized array cannot be a GLSL parameter: the
  // function gets a copy per array that reads it through its block.
  static bool by_alias(const VarDecl* p) {
    return p->type->kind == TypeKind::Pointer && p->type->elem->kind == TypeKind::Array && p->type->elem->count == 0;
  }

  // Emits one copy of a function per distinct set of textures, samplers and aliased pointers,
  // because GLSL cannot receive these the way WGSL does. The key joins the function name with the
  // bound globals and pointer texts, such as "shade|albedo|samp". A second call with the same key
  // just gets the stored name back.
  bool instance(const FunctionDecl* f, const Env& env, std::string& name_out, const PtrEnv& ptrs = {}) {
    std::string key = f->name;
    for (auto& [p, g] : env) key += "|" + g->name;
    for (auto& [p, text] : ptrs) key += "|&" + text;
    auto it = instance_names_.find(key);
    if (it != instance_names_.end()) {
      name_out = it->second;
      return true;
    }
    // Copies for (texture, sampler) pairs are w1_name, w2_name, ...: no
    // renamed WGSL name (w_..., l_...) can take that shape.
    std::string name = env.empty() && ptrs.empty() ? "w_" + mangle(f->name) : "w" + std::to_string(++instance_count_[f]) + "_" + mangle(f->name);
    instance_names_[key] = name;
    name_out = name;
    // Emit with a fresh local state.
    auto saved_env = std::move(env_);
    auto saved_names = std::move(local_names_);
    auto saved_alias = std::move(alias_);
    int saved_indent = indent_;
    env_ = env;
    local_names_.clear();
    alias_.clear();
    for (auto& [p, text] : ptrs) alias_[p] = text;
    indent_ = 1;
    std::string sig = type(f->return_type) + " " + name + "(";
    bool first = true;
    for (const VarDecl* p : f->params) {
      // Parameters replaced by a global or by pasted text are left out of the signature. call()
      // leaves the same arguments out of the argument list, and the two conditions must stay in
      // step or the calls will not match.
      if (p->type->is_handle() || std::any_of(ptrs.begin(), ptrs.end(), [&](const auto& b) { return b.first == p; })) continue;
      std::string pn = local_name(p);
      // Data behind a pointer to uniform or read-only storage memory is
      // only read: a copy in.
      const Type* pt = p->type;
      bool read_only = pt->kind == TypeKind::Pointer && (pt->space == AddressSpace::Uniform || pt->access == Access::Read);
      // GLSL has no pointers, so the pointee is passed instead: inout copies it in and back out at
      // the return. Read-only memory cannot be an inout argument, because nothing may be written
      // back to it.
      std::string q = pt->kind == TypeKind::Pointer ? (read_only ? "in " : "inout ") : "";
      sig += (first ? "" : ", ") + q + decl(p->type->kind == TypeKind::Pointer ? p->type->elem : p->type, pn);
      first = false;
    }
    sig += ")";
    std::string body;
    bool ok = block_body(f->body->body, body);
    env_ = std::move(saved_env);
    local_names_ = std::move(saved_names);
    alias_ = std::move(saved_alias);
    indent_ = saved_indent;
    if (!ok) return false;
    // Appending after the body is done puts callees, which were emitted while this body was being
    // translated, earlier in the output. No forward declarations are needed as a result.
    functions_ += sig + " {\n" + body + "}\n";
    return true;
  }

  // Names depend on the order of first use within a function: x gives "l_x_0", and a second x in
  // an inner block gives "l_x_1". The map is keyed by declaration rather than by name, and it just
  // grows while a body is translated, so its size is a fresh number.
  std::string local_name(const VarDecl* v) {
    auto it = local_names_.find(v);
    if (it != local_names_.end()) return it->second;
    // l_ keeps locals apart from the w_ names of module-scope declarations;
    // the number keeps shadowing locals apart from each other.
    std::string n = "l_" + mangle(v->name) + "_" + std::to_string(local_names_.size());
    local_names_[v] = n;
    return n;
  }

  // ---- expressions ----
  std::string expr_or_empty(const Expr* e) {
    std::string s;
    if (!expr(e, s)) return "0";
    return s;
  }

  // Array and structure constants are referred to by name instead of being written out at each
  // use, which also allows them to be indexed at run time. Their declarations come from
  // global_name() at module scope and from the Const case of stmt() inside functions.
  bool is_composite_const_ident(const Expr* e) {
    return e->kind == ExprKind::Ident && e->decl && (e->decl->kind == DeclKind::Const) &&
           (e->type->kind == TypeKind::Array || e->type->kind == TypeKind::Struct);
  }

  // Translates an expression and leaves its text in out. Known values are replaced by literals
  // before anything else, which is why stmt() need not declare scalar and vector constants.
  // References are exempt, since they name memory and not a value. False means that the
  // translation stopped, and out is then of no use.
  bool expr(const Expr* e, std::string& out) {
    if (e->value && !e->is_ref && !is_composite_const_ident(e)) {
      const Type* t = e->type;
      if (t->is_abstract()) t = concrete(t);
      out = const_text(*e->value, t);
      return true;
    }
    if (const VarDecl* root = host_root(e)) return host_value(e, root, out);
    switch (e->kind) {
      case ExprKind::Literal: out = const_text(*e->value, e->type); return true;
      case ExprKind::Ident: return ident(e, out);
      case ExprKind::Unary: return unary(e, out);
      case ExprKind::Binary: return binary(e, out);
      case ExprKind::Index: return index(e, out);
      case ExprKind::Member: {
        std::string base;
        if (!expr(e->lhs, base)) return false;
        // A member index of zero or more means a structure member, spelled with the m_ prefix that
        // struct_name() gave it. Otherwise the name is a swizzle such as "xyz", which GLSL spells
        // alike.
        if (e->member_index >= 0) out = base + ".m_" + mangle(e->member);
        else out = base + "." + std::string(e->member);
        return true;
      }
      case ExprKind::Call: return call(e, out);
    }
    return fail(e->pos, "expression cannot be translated");
  }

  // Replaces abstract number types, at any depth, by the types WGSL falls back to: a vec3 of
  // abstract integers becomes a vec3 of i32. Types without abstract parts at their leaves come
  // back with the same meaning, and structures are returned as they are.
  const Type* concrete(const Type* t) {
    TypeTable& T = const_cast<TypeTable&>(m_.types);
    switch (t->kind) {
      case TypeKind::AbstractInt: return T.i32();
      case TypeKind::AbstractFloat: return T.f32();
      case TypeKind::Vector: return T.vec(t->width, concrete(t->elem));
      case TypeKind::Matrix: return T.mat(t->width, t->rows, concrete(t->elem));
      case TypeKind::Array: return T.array(concrete(t->elem), t->count);
      default: return t;
    }
  }

  bool ident(const Expr* e, std::string& out) {
    const VarDecl* v = e->decl;
    if (!v) return fail(e->pos, "unresolved name '" + std::string(e->name) + "'");
    if (v->module_scope) {
      if (v->type->is_handle()) return fail(e->pos, "a texture or sampler can only be passed to a function or builtin");
      out = global_name(v);
      return true;
    }
    if (v->type && v->type->is_handle()) return fail(e->pos, "a texture or sampler can only be passed to a function or builtin");
    // Aliases come before local names. A pointer that was bound to text, either by a let or by an
    // aliased parameter, has no GLSL variable, so its uses are replaced by the text of what it
    // points to.
    auto a = alias_.find(v);
    if (a != alias_.end()) {
      out = a->second;
      return true;
    }
    out = local_name(v);
    return true;
  }

  // The parentheses make the result usable inside a larger expression without regard to
  // precedence. Vectors need not(), because GLSL's "!" works on a single bool. Taking an address
  // and dereferencing leave the text as it is: "&x" and "*p" both stand for the variable.
  bool unary(const Expr* e, std::string& out) {
    std::string a;
    if (!expr(e->lhs, a)) return false;
    switch (e->unary) {
      case UnaryOp::Neg: out = "(-" + a + ")"; return true;
      case UnaryOp::Not: out = e->type->kind == TypeKind::Vector ? "not(" + a + ")" : "(!" + a + ")"; return true;
      case UnaryOp::Complement: out = "(~" + a + ")"; return true;
      case UnaryOp::AddressOf:
      case UnaryOp::Deref: out = a; return true;
    }
    return false;
  }

  // Operators with the same meaning in GLSL fall through to the last line and are written in
  // place, fully parenthesized. The cases before it handle operators that GLSL lacks for the
  // operand type or defines differently.
  bool binary(const Expr* e, std::string& out) {
    std::string a, b;
    if (!expr(e->lhs, a) || !expr(e->rhs, b)) return false;
    const Type* lt = e->lhs->type;
    const Type* s = lt->scalar() ? lt->scalar() : lt;
    bool vec = e->lhs->type->kind == TypeKind::Vector || e->rhs->type->kind == TypeKind::Vector;
    bool is_int = s->kind == TypeKind::I32 || s->kind == TypeKind::U32 || s->kind == TypeKind::AbstractInt;
    bool is_float = s->kind == TypeKind::F32 || s->kind == TypeKind::AbstractFloat;
    auto widen = [&](std::string& x, const Type* xt, const Type* other) {
      // vx_div and vx_fmod take two operands of one type: splat a scalar.
      if (xt->kind != TypeKind::Vector && other->kind == TypeKind::Vector) x = type(other) + "(" + x + ")";
    };
    switch (e->binary) {
      case BinaryOp::Div:
      case BinaryOp::Mod:
        if (is_int || is_float) {
          // Float division, including a vector divided by a scalar, works the same way in GLSL, so
          // it leaves the switch for the plain "/" form.
          if (is_float && e->binary == BinaryOp::Div) break;
          // With v an ivec3, "v % 2" becomes "vx_rem(v, ivec3(2))". In the other direction a
          // scalar on the left is widened to the vector on the right; two scalars or two vectors
          // are left alone.
          widen(a, e->lhs->type, e->rhs->type);
          widen(b, e->rhs->type, e->lhs->type);
          if (is_float) {
            use_helper("fmod");
            out = "vx_fmod(" + a + ", " + b + ")";
          } else {
            // GLSL leaves integer division by zero undefined, while WGSL gives it a result, so "/"
            // and "%" on integers go through helpers instead of the GLSL operators. One helper
            // name per signedness is requested for both vx_div and vx_rem.
            use_helper(s->kind == TypeKind::U32 ? "div_u" : "div_i");
            out = std::string(e->binary == BinaryOp::Div ? "vx_div(" : "vx_rem(") + a + ", " + b + ")";
          }
          return true;
        }
        break;
      case BinaryOp::Shl:
      case BinaryOp::Shr: {
        // WGSL shifts by the amount modulo the bit width.
        std::string mask = e->rhs->type->kind == TypeKind::Vector ? type(e->rhs->type) + "(31u)" : "31u";
        out = "(" + a + (e->binary == BinaryOp::Shl ? " << " : " >> ") + "(" + b + " & " + mask + "))";
        return true;
      }
      case BinaryOp::And:
      case BinaryOp::Or:
        if (s->kind == TypeKind::Bool) {
          // Both sides are evaluated, unlike && and ||.
          const char* op = e->binary == BinaryOp::And ? " & " : " | ";
          if (vec) {
            std::string u = "uvec" + std::to_string(e->type->width);
            out = "notEqual(" + u + "(" + a + ")" + op + u + "(" + b + "), " + u + "(0u))";
          } else {
            out = "((uint(" + a + ")" + op + "uint(" + b + ")) != 0u)";
          }
          return true;
        }
        break;
      case BinaryOp::Less:
      case BinaryOp::LessEqual:
      case BinaryOp::Greater:
      case BinaryOp::GreaterEqual:
      case BinaryOp::Equal:
      case BinaryOp::NotEqual:
        if (vec) {
          // WGSL compares vectors component by component. GLSL's "<" rejects vectors and its "=="
          // reduces them to a single bool, so the named functions are used. The table is indexed
          // by distance from BinaryOp::Less: the six comparison operators must stay consecutive in
          // the enum and in this same order.
          static const char* fns[] = {"lessThan", "lessThanEqual", "greaterThan", "greaterThanEqual", "equal", "notEqual"};
          int k = int(e->binary) - int(BinaryOp::Less);
          out = std::string(fns[k]) + "(" + a + ", " + b + ")";
          return true;
        }
        break;
      default: break;
    }
    out = "(" + a + " " + binary_op_text(e->binary) + " " + b + ")";
    return true;
  }

  bool index(const Expr* e, std::string& out) {
    std::string base;
    if (!expr(e->lhs, base)) return false;
    return index_text(e, base, out);
  }

  // base[index] for an index expression e whose base is written `base`.
  bool index_text(const Expr* e, const std::string& base, std::string& out) {
    std::string ix;
    if (!expr(e->rhs, ix)) return false;
    const Type* bt = e->lhs->type;
    if (bt->kind == TypeKind::Pointer) bt = bt->elem;
    // An index whose value is known is written directly. The clamp below is for indices computed
    // at run time.
    if (e->rhs->value) {
      out = base + "[" + ix + "]";
      return true;
    }
    // Out-of-range reads and writes stay inside the object, as WGSL asks.
    uint32_t count = bt->kind == TypeKind::Array ? bt->count : bt->width;  // vector size or matrix columns
    if (count == 0) out = base + "[min(uint(" + ix + "), uint(" + base + ".length()) - 1u)]";
    else out = base + "[min(uint(" + ix + "), " + std::to_string(count - 1) + "u)]";
    return true;
  }

#include "glsl_host.inc"

  bool args(const Expr* e, std::vector<std::string>& out) {
    for (const Expr* a : e->args) {
      std::string s;
      if (!expr(a, s)) return false;
      out.push_back(std::move(s));
    }
    return true;
  }

  static std::string join(const std::vector<std::string>& v, size_t from = 0) {
    std::string s;
    for (size_t i = from; i < v.size(); ++i) s += (i > from ? ", " : "") + v[i];
    return s;
  }

  // Handles user functions, constructors, conversions, bitcasts and builtins. For a user function
  // the arguments are sorted into three groups: textures and samplers go to env, aliased pointers
  // to ptrs, and the rest become GLSL arguments. With a texture, a sampler and a coordinate, the
  // output is a call like "w1_f(uv)".
  bool call(const Expr* e, std::string& out) {
    switch (e->call_kind) {
      case CallKind::Function: {
        Env env;
        PtrEnv ptrs;
        std::vector<std::string> a;
        const FunctionDecl* f = e->function;
        for (size_t i = 0; i < e->args.size(); ++i) {
          const VarDecl* root = host_root(e->args[i]);
          const Type* pt = f->params[i]->type;
          // A pointer into a read-write buffer with padding members reaches
          // the buffer itself, as a runtime-sized array does.
          bool host_ptr = root && pt->kind == TypeKind::Pointer && pt->space == AddressSpace::Storage && pt->access != Access::Read &&
                          host_differs(pt->elem, false);
          if (by_alias(f->params[i]) || host_ptr) {
            std::string s;
            if (!(host_ptr ? target(e->args[i], s) : expr(e->args[i], s))) return false;
            // The text is pasted into the callee's body, where the caller's locals do not exist. A
            // parenthesis is the sign of a computed index, since index_text() writes those as
            // min(uint(...), ...). A constant index such as "[2]" contains none and passes.
            if (s.find('(') != std::string::npos)
              return fail(e->args[i]->pos, "a pointer into a buffer with padding members and a computed index cannot be passed to a function");
            // The root has to be recorded before instance() is called below, because that call
            // translates the callee's body, where the parameter is used.
            alias_root_[f->params[i]] = root;
            ptrs.emplace_back(f->params[i], std::move(s));
            continue;
          }
          if (f->params[i]->type->is_handle()) {
            const VarDecl* g = handle_of(e->args[i]);
            // The callee is specialized for one particular global, so a handle argument that
            // cannot be traced to one ends the translation.
            if (!g) return fail(e->args[i]->pos, "cannot tell which texture or sampler this argument names");
            env.emplace_back(f->params[i], g);
            continue;
          }
          std::string s;
          if (!expr(e->args[i], s)) return false;
          a.push_back(std::move(s));
        }
        std::string name;
        if (!instance(f, env, name, ptrs)) return false;
        out = name + "(" + join(a) + ")";
        return true;
      }
      case CallKind::Construct: {
        std::vector<std::string> a;
        if (!args(e, a)) return false;
        out = type(e->type) + "(" + join(a) + ")";
        return true;
      }
      case CallKind::Convert: {
        std::string a;
        if (!expr(e->args[0], a)) return false;
        const Type* from = e->args[0]->type->scalar();
        const Type* to = e->type->scalar();
        // Out-of-range floats give undefined results in GLSL's int() and uint() constructors, so
        // these conversions use a helper. Other conversions, such as int to float or bool to uint,
        // can use the GLSL constructor of the target type.
        if (from && to && from->is_float_scalar() && (to->kind == TypeKind::I32 || to->kind == TypeKind::U32)) {
          // Float to integer saturates.
          bool u = to->kind == TypeKind::U32;
          use_helper(u ? "f2u" : "f2i");
          out = std::string(u ? "vx_f2u(" : "vx_f2i(") + a + ")";
          return true;
        }
        out = type(e->type) + "(" + a + ")";
        return true;
      }
      case CallKind::Bitcast: {
        std::string a;
        if (!expr(e->args[0], a)) return false;
        const Type* from = e->args[0]->type->scalar();
        const Type* to = e->type->scalar();
        // Types are compared by pointer: with equal scalar types the bits need no change. Between
        // int and uint, in the last branch, the GLSL constructor keeps the bit pattern, while
        // conversions to or from float need the bit-cast functions.
        if (from == to) out = a;
        else if (from->kind == TypeKind::F32) out = std::string(to->kind == TypeKind::U32 ? "floatBitsToUint(" : "floatBitsToInt(") + a + ")";
        else if (to->kind == TypeKind::F32) out = std::string(from->kind == TypeKind::U32 ? "uintBitsToFloat(" : "intBitsToFloat(") + a + ")";
        else out = type(e->type) + "(" + a + ")";
        return true;
      }
      case CallKind::Builtin: return builtin(e, out);
      default: return fail(e->pos, "call cannot be translated");
    }
  }

  // Works through the differences between WGSL and GLSL builtins by name. Whatever is not caught
  // by a branch ends at the last line and is written under its WGSL name with its arguments
  // unchanged, so a builtin that GLSL names or orders differently needs a branch of its own.
  bool builtin(const Expr* e, std::string& out) {
    const auto& b = detail::builtin_at(e->builtin_fn);
    std::string_view n = b.name;
    // This comparison relies on the order of the Fam enum: the texture families must come at
    // TexSample or after it, and the other families before it.
    if (b.fam >= Fam::TexSample) return texture(e, b.fam, out);
    std::vector<std::string> a;
    if (b.fam == Fam::ArrayLength) {
      std::string arr;
      if (!expr(e->args[0], arr)) return false;
      // length() returns an int in GLSL, while the WGSL result is u32.
      out = "uint(" + arr + ".length())";
      return true;
    }
    if (!args(e, a)) return false;
    auto simple = [&](const std::string& fn) {
      out = fn + "(" + join(a) + ")";
      return true;
    };
    bool vec = !e->args.empty() && e->args[0]->type->kind == TypeKind::Vector;
    if (n == "dot" && e->args[0]->type->scalar()->is_int_scalar()) {
      // GLSL's dot takes floats only: a helper sums the products.
      use_helper("idot");
      return simple("vx_dot");
    }
    // GLSL has no abs() for unsigned operands, and an unsigned value is its own absolute value.
    if (n == "abs" && e->args[0]->type->scalar()->kind == TypeKind::U32) {
      out = a[0];
      return true;
    }
    if (n == "atan2") return simple("atan");
    if (n == "inverseSqrt") return simple("inversesqrt");
    // WGSL rounds halves to the even neighbour, so 2.5 gives 2. GLSL's round() leaves that choice
    // to the implementation, but roundEven() does not.
    if (n == "round") return simple("roundEven");
    if (n == "saturate") {
      std::string t = type(e->type);
      out = "clamp(" + a[0] + ", " + t + "(0.0), " + t + "(1.0))";
      return true;
    }
    if (n == "select") {
      // The arguments are the false value, the true value and the condition. GLSL's mix() with a
      // bool vector has the same order and picks per component, so they go in unchanged. The
      // scalar form below has to reverse them for "?:".
      if (e->args[2]->type->kind == TypeKind::Vector) return simple("mix");
      out = "(" + a[2] + " ? " + a[1] + " : " + a[0] + ")";
      return true;
    }
    if (n == "all" || n == "any") {
      if (!vec) {
        out = a[0];
        return true;
      }
      return simple(std::string(n));
    }
    if (n == "faceForward") return simple("faceforward");
    if (n == "countOneBits") {
      // bitCount(), findMSB() and findLSB() return signed integers even for unsigned input, hence
      // the conversion to the WGSL result type. It also carries the "no bit set" result across: -1
      // becomes 4294967295 for u32, which is what WGSL returns for zero.
      out = type(e->type) + "(bitCount(" + a[0] + "))";
      return true;
    }
    if (n == "reverseBits") return simple("bitfieldReverse");
    if (n == "firstLeadingBit" || n == "firstTrailingBit") {
      out = type(e->type) + "(" + std::string(n == "firstLeadingBit" ? "findMSB(" : "findLSB(") + a[0] + "))";
      return true;
    }
    if (n == "countLeadingZeros" || n == "countTrailingZeros") {
      use_helper("clz");
      out = std::string(n == "countLeadingZeros" ? "vx_clz(" : "vx_ctz(") + a[0] + ")";
      return true;
    }
    if (n == "extractBits") {
      // GLSL leaves the result undefined when offset plus count exceeds 32, so both are clamped as
      // WGSL specifies. With offset 28 and count 10, the offset stays 28 and the count becomes
      // min(10, 32 - 28) = 4. insertBits below does the same with its third and fourth arguments.
      out = "bitfieldExtract(" + a[0] + ", int(min(" + a[1] + ", 32u)), int(min(" + a[2] + ", 32u - min(" + a[1] + ", 32u))))";
      return true;
    }
    if (n == "insertBits") {
      out = "bitfieldInsert(" + a[0] + ", " + a[1] + ", int(min(" + a[2] + ", 32u)), int(min(" + a[3] + ", 32u - min(" + a[2] + ", 32u))))";
      return true;
    }
    if (n == "quantizeToF16") {
      use_helper("quantize");
      return simple("vx_quantize");
    }
    if (b.fam == Fam::Derivative) {
      static const std::pair<std::string_view, const char*> names[] = {
          {"dpdx", "dFdx"}, {"dpdxCoarse", "dFdxCoarse"}, {"dpdxFine", "dFdxFine"}, {"dpdy", "dFdy"},
          {"dpdyCoarse", "dFdyCoarse"}, {"dpdyFine", "dFdyFine"}, {"fwidth", "fwidth"}, {"fwidthCoarse", "fwidthCoarse"},
          {"fwidthFine", "fwidthFine"}};
      for (auto& [w, g] : names)
        if (n == w) return simple(g);
    }
    static const std::pair<std::string_view, const char*> packs[] = {
        {"pack4x8snorm", "packSnorm4x8"}, {"pack4x8unorm", "packUnorm4x8"}, {"unpack4x8snorm", "unpackSnorm4x8"},
        {"unpack4x8unorm", "unpackUnorm4x8"}, {"pack2x16snorm", "packSnorm2x16"}, {"pack2x16unorm", "packUnorm2x16"},
        {"pack2x16float", "packHalf2x16"}, {"unpack2x16snorm", "unpackSnorm2x16"}, {"unpack2x16unorm", "unpackUnorm2x16"},
        {"unpack2x16float", "unpackHalf2x16"}};
    for (auto& [w, g] : packs)
      if (n == w) return simple(g);
    if (n == "workgroupBarrier") {
      out = "barrier()";
      return true;
    }
    if (n == "textureBarrier") {
      use_helper("texture_barrier");
      out = "vx_texture_barrier()";
      return true;
    }
    if (n == "storageBarrier") {
      out = "memoryBarrierBuffer()";
      return true;
    }
    // Same name and meaning in GLSL.
    return simple(std::string(n));
  }

  // Translates the texture builtins. The handles are resolved to globals first and turned into one
  // combined uniform by pair_name(). The remaining arguments go into a, and each case takes them
  // from the front by advancing k, so the order in which a case reads them must follow the WGSL
  // parameter order.
  bool texture(const Expr* e, Fam fam, std::string& out) {
    size_t first = 0;
    // textureGather on a color texture has a leading component number, so the texture is then the
    // second argument. On a depth texture there is no such number and the texture comes first.
    if (fam == Fam::TexGather && e->args[0]->type->kind != TypeKind::Texture) first = 1;
    const VarDecl* tex = handle_of(e->args[first]);
    if (!tex) return fail(e->args[first]->pos, "cannot tell which texture this argument names");
    const VarDecl* samp = nullptr;
    // These builtins take no sampler, so samp stays null and pair_name() gives them the "_load"
    // uniform.
    bool sampled = fam != Fam::TexLoad && fam != Fam::TexDimensions && fam != Fam::TexNumLevels && fam != Fam::TexNumLayers &&
                   fam != Fam::TexNumSamples && fam != Fam::TexStore;
    if (sampled) {
      samp = handle_of(e->args[first + 1]);
      if (!samp) return fail(e->args[first + 1]->pos, "cannot tell which sampler this argument names");
    }
    std::string s = pair_name(tex, samp);
    std::vector<std::string> a;
    for (size_t i = first + (sampled ? 2 : 1); i < e->args.size(); ++i) {
      std::string x;
      if (!expr(e->args[i], x)) return false;
      a.push_back(std::move(x));
    }
    const Type* t = tex->type;
    bool depth = t->tex_kind == TextureKind::Depth || t->tex_kind == TextureKind::DepthMultisampled;
    bool storage = t->tex_kind == TextureKind::Storage;
    uint32_t nd = coord_dims(t->dim);
    std::string cvec = nd == 1 ? "float" : "vec" + std::to_string(nd);
    // Coordinates, with the array layer appended for arrayed textures.
    size_t k = 0;
    auto coords = [&](const char* extra = nullptr) {
      std::string c = a[k++];
      if (arrayed(t->dim)) {
        // The layer is an integer in WGSL and a float component in GLSL: a 2D array coordinate uv
        // with layer i becomes "vec3(uv, float(i))". Taking it here moves k past it, so a case
        // must call coords() before it reads its later arguments.
        std::string layer = a[k++];
        c = "vec" + std::to_string(nd + 1 + (extra ? 1 : 0)) + "(" + c + ", float(" + layer + ")" + (extra ? std::string(", ") + extra : "") + ")";
      } else if (extra) {
        c = "vec" + std::to_string(nd + 1) + "(" + c + ", " + extra + ")";
      }
      return c;
    };
    // A depth texture read through an ordinary GLSL sampler returns four components, while WGSL
    // returns one float, so ".x" is appended. Shadow samplers already return a single float and
    // get no suffix.
    std::string suffix = depth && !(samp && samp->type->comparison) ? ".x" : "";
    switch (fam) {
      case Fam::TexSample:
      case Fam::TexSampleBaseClampToEdge: {
        std::string c = coords();
        // An argument left over after the coordinates is the optional constant offset, which needs
        // the Offset form of the GLSL function. The sampling cases below use the same test.
        if (k < a.size()) out = "textureOffset(" + s + ", " + c + ", " + a[k] + ")" + suffix;
        else out = "texture(" + s + ", " + c + ")" + suffix;
        return true;
      }
      case Fam::TexSampleBias: {
        std::string c = coords();
        std::string bias = a[k++];
        // GLSL puts the offset before the bias, the reverse of WGSL, so the bias is taken out of
        // the list first and written last.
        if (k < a.size()) out = "textureOffset(" + s + ", " + c + ", " + a[k] + ", " + bias + ")";
        else out = "texture(" + s + ", " + c + ", " + bias + ")";
        return true;
      }
      case Fam::TexSampleLevel: {
        std::string c = coords();
        // The level for a depth texture is an integer in WGSL, but textureLod() expects a float.
        std::string level = depth ? "float(" + a[k++] + ")" : a[k++];
        if (k < a.size()) out = "textureLodOffset(" + s + ", " + c + ", " + level + ", " + a[k] + ")" + suffix;
        else out = "textureLod(" + s + ", " + c + ", " + level + ")" + suffix;
        return true;
      }
      case Fam::TexSampleGrad: {
        std::string c = coords();
        std::string dx = a[k++], dy = a[k++];
        if (k < a.size()) out = "textureGradOffset(" + s + ", " + c + ", " + dx + ", " + dy + ", " + a[k] + ")";
        else out = "textureGrad(" + s + ", " + c + ", " + dx + ", " + dy + ")";
        return true;
      }
      case Fam::TexSampleCompare:
      case Fam::TexSampleCompareLevel: {
        // GLSL shadow lookups carry the reference value inside the coordinate, as its last
        // component: 2D gives "vec3(uv, ref)", a cube "vec4(dir, ref)" and a 2D array "vec4(uv,
        // float(layer), ref)". The pieces are therefore read one by one here instead of through
        // coords().
        std::string uv = a[k++];
        std::string layer = arrayed(t->dim) ? a[k++] : "";
        std::string ref = a[k++];
        std::string c;
        if (t->dim == TextureDim::CubeArray) {
          // samplerCubeArrayShadow takes the reference separately.
          c = "vec4(" + uv + ", float(" + layer + ")), " + ref;
        } else if (arrayed(t->dim)) {
          c = "vec4(" + uv + ", float(" + layer + "), " + ref + ")";
        } else {
          c = "vec" + std::to_string(std::max<uint32_t>(nd + 1, 3)) + "(" + uv + (nd == 1 ? ", 0.0" : "") + ", " + ref + ")";
        }
        std::string off = k < a.size() ? a[k] : "";
        if (fam == Fam::TexSampleCompare) {
          out = off.empty() ? "texture(" + s + ", " + c + ")" : "textureOffset(" + s + ", " + c + ", " + off + ")";
        } else {
          // Level 0 through explicit zero gradients: defined for every shadow sampler kind.
          std::string z = nd == 3 ? "vec3(0.0)" : "vec2(0.0)";
          if (t->dim == TextureDim::CubeArray) out = "texture(" + s + ", " + c + ")";
          else out = off.empty() ? "textureGrad(" + s + ", " + c + ", " + z + ", " + z + ")"
                                 : "textureGradOffset(" + s + ", " + c + ", " + z + ", " + z + ", " + off + ")";
        }
        return true;
      }
      case Fam::TexGather:
      case Fam::TexGatherCompare: {
        // Component 0 is used where WGSL has no component argument, as with depth textures, whose
        // value is in the first channel. A gather returns one value from each of four texels, so
        // the ".x" suffix does not apply.
        std::string comp = first == 1 ? expr_or_empty(e->args[0]) : "0";
        std::string c = coords();
        if (fam == Fam::TexGatherCompare) {
          std::string ref = a[k++];
          out = "textureGather(" + s + ", " + c + ", " + ref + ")";
        } else if (k < a.size()) {
          out = "textureGatherOffset(" + s + ", " + c + ", " + a[k] + ", int(" + comp + "))";
        } else {
          out = "textureGather(" + s + ", " + c + ", int(" + comp + "))";
        }
        return true;
      }
      case Fam::TexLoad: {
        std::string c = a[k++];
        // WGSL allows signed or unsigned texel coordinates, while texelFetch() and imageLoad()
        // want signed ones, so the constructor converts. For arrayed textures it also takes in the
        // layer: a 2D array gives "ivec3(c, int(layer))".
        std::string ivec = nd == 1 ? "int" : "ivec" + std::to_string(nd + (arrayed(t->dim) ? 1 : 0));
        if (arrayed(t->dim)) c = ivec + "(" + c + ", int(" + a[k++] + "))";
        else c = ivec + "(" + c + ")";
        if (storage) {
          out = "imageLoad(" + s + ", " + c + ")";
          return true;
        }
        // The next argument is the mip level or, for a multisampled texture, the sample index.
        // texelFetch() takes either one in the same position. Storage textures have neither and
        // have returned above.
        std::string lod = "int(" + a[k++] + ")";
        out = "texelFetch(" + s + ", " + c + ", " + lod + ")" + (depth ? ".x" : "");
        return true;
      }
      case Fam::TexStore: {
        std::string c = a[k++];
        std::string ivec = nd == 1 ? "int" : "ivec" + std::to_string(nd + (arrayed(t->dim) ? 1 : 0));
        if (arrayed(t->dim)) c = ivec + "(" + c + ", int(" + a[k++] + "))";
        else c = ivec + "(" + c + ")";
        out = "imageStore(" + s + ", " + c + ", " + a[k] + ")";
        return true;
      }
      case Fam::TexDimensions: {
        bool ms = t->tex_kind == TextureKind::Multisampled || t->tex_kind == TextureKind::DepthMultisampled;
        // Images and multisampled textures have a single level, so their size functions take no
        // level argument. For other textures a missing level means level 0.
        std::string size = storage ? "imageSize(" + s + ")" : ms ? "textureSize(" + s + ")" : "textureSize(" + s + ", " + (a.empty() ? "0" : "int(" + a[0] + ")") + ")";
        uint32_t n = t->dim == TextureDim::D1 ? 1 : t->dim == TextureDim::D3 ? 3 : 2;
        bool has_layers = arrayed(t->dim);
        if (n == 1) out = "uint(" + size + ")";
        else out = "uvec" + std::to_string(n) + "(" + size + (has_layers ? (n == 2 ? ".xy" : ".xyz") : "") + ")";
        return true;
      }
      case Fam::TexNumLevels: out = "uint(textureQueryLevels(" + s + "))"; return true;
      case Fam::TexNumLayers:
        // The layer count is the third component of the size, and it is the same at each mip
        // level, so level 0 will do.
        out = storage ? "uint(imageSize(" + s + ").z)" : "uint(textureSize(" + s + ", 0).z)";
        return true;
      case Fam::TexNumSamples: out = "uint(textureSamples(" + s + "))"; return true;
      default: return fail(e->pos, "texture builtin cannot be translated");
    }
  }

  // ---- statements ----
  std::string pad() const { return std::string(size_t(indent_) * 4, ' '); }

  // Appends the statements to out without writing braces or changing the indentation; the caller
  // does both. On failure out may hold part of the block, which is harmless because the recorded
  // error discards the output.
  bool block_body(const std::vector<Stmt*>& list, std::string& out) {
    for (const Stmt* s : list)
      if (!stmt(s, out)) return false;
    return true;
  }

  bool flush_pending_consts(std::string&) { return true; }

  // A statement that can stand in a for-loop header.
  bool simple(const Stmt* s, std::string& out) {
    // The result has no indentation and no semicolon, so stmt() can turn it into a line and the
    // For case can put it in a loop header.
    std::string l, r;
    switch (s->kind) {
      case StmtKind::Let:
      case StmtKind::Var: {
        const VarDecl* v = s->decl;
        // GLSL leaves an uninitialized local undefined, so a variable without an initializer gets
        // an explicit zero value of its full type.
        std::string init = v->init ? "" : zero_text(v->type);
        if (v->init && !expr(v->init, init)) return false;
        // In "let x = x + 1" inside a block, the right-hand x is the outer declaration. Since
        // names follow declarations, this gives "int l_x_1 = (l_x_0 + 1)", which does not refer to
        // itself.
        out = decl(v->type, local_name(v)) + " = " + init;
        return true;
      }
      case StmtKind::Assign:
        if (!target(s->lhs, l) || !expr(s->expr, r)) return false;
        if (const VarDecl* root = host_root(s->lhs)) r = host_store(r, value_type(s->lhs->type), host_std140(root));
        out = l + " = " + r;
        return true;
      case StmtKind::CompoundAssign: {
        if (!target(s->lhs, l)) return false;
        // A compound assignment is written out as a plain one, with a temporary binary node
        // standing for the right-hand side. This way "i /= 2" goes through the same helpers as "i
        // / 2" and becomes "l_i_0 = vx_div(l_i_0, 2)". binary() is called directly, as the node
        // carries no folded value.
        Expr tmp;
        tmp.kind = ExprKind::Binary;
        tmp.binary = s->op;
        tmp.lhs = s->lhs;
        tmp.rhs = s->expr;
        tmp.type = s->lhs->type;
        tmp.pos = s->pos;
        if (!binary(&tmp, r)) return false;
        out = l + " = " + r;
        return true;
      }
      case StmtKind::Increment:
      case StmtKind::Decrement:
        if (!target(s->lhs, l)) return false;
        out = l + (s->kind == StmtKind::Increment ? "++" : "--");
        return true;
      case StmtKind::Call:
        return expr(s->expr, out);
      default: return fail(s->pos, "statement cannot be translated");
    }
  }

  // Appends one statement, with its indentation, to out. Some statements write nothing: scalar
  // constants, pointer lets and const assertions have their effect in the translation itself. A
  // failure can leave indent_ off balance, and instance() puts it back.
  bool stmt(const Stmt* s, std::string& out) {
    std::string line;
    switch (s->kind) {
      case StmtKind::Block: {
        out += pad() + "{\n";
        ++indent_;
        bool ok = block_body(s->body, out);
        --indent_;
        out += pad() + "}\n";
        return ok;
      }
      case StmtKind::Const:
        // Scalar and vector uses are folded; arrays and structures may be
        // indexed at run time and so are declared.
        if (s->decl->type->kind == TypeKind::Array || s->decl->type->kind == TypeKind::Struct)
          out += pad() + "const " + decl(s->decl->type, local_name(s->decl)) + " = " + const_text(*s->decl->value, s->decl->type) + ";\n";
        return true;
      case StmtKind::Let:
        if (s->decl->type->kind == TypeKind::Pointer) {
          std::string target;
          if (!expr(s->decl->init, target)) return false;
          // A let that holds a pointer writes no GLSL. With "let p = &x", ident() later answers
          // "l_x_0" for p.
          alias_[s->decl] = target;
          return true;
        }
        [[fallthrough]];
      case StmtKind::Var:
      case StmtKind::Assign:
      case StmtKind::CompoundAssign:
      case StmtKind::Increment:
      case StmtKind::Decrement:
      case StmtKind::Call: {
        if (!simple(s, line)) return false;
        flush_pending_consts(out);
        out += pad() + line + ";\n";
        return true;
      }
      case StmtKind::Phony:
        if (s->expr->kind == ExprKind::Call && s->expr->call_kind == CallKind::Function) {
          if (!expr(s->expr, line)) return false;
          flush_pending_consts(out);
          out += pad() + line + ";\n";
        }
        return true;
      case StmtKind::Return:
        if (!s->expr) {
          out += pad() + "return;\n";
          return true;
        }
        if (!expr(s->expr, line)) return false;
        flush_pending_consts(out);
        out += pad() + "return " + line + ";\n";
        return true;
      case StmtKind::Discard: out += pad() + "discard;\n"; return true;
      case StmtKind::Break: out += pad() + "break;\n"; return true;
      case StmtKind::Continue:
        // GLSL's continue would jump over the continuing code that the Loop case places at the end
        // of the body, so a copy of that code is written before the jump. It stands in its own
        // braces, which keep its declarations apart from those around it. A null top entry means
        // there is nothing to copy.
        if (!continuing_.empty() && continuing_.back()) {
          // A loop's continuing block runs before the next iteration.
          out += pad() + "{\n";
          ++indent_;
          bool ok = continuing(continuing_.back(), out);
          --indent_;
          out += pad() + "}\n";
          if (!ok) return false;
        }
        out += pad() + "continue;\n";
        return true;
      case StmtKind::BreakIf: {
        if (!expr(s->expr, line)) return false;
        out += pad() + "if (" + line + ") { break; }\n";
        return true;
      }
      case StmtKind::If: {
        if (!expr(s->expr, line)) return false;
        flush_pending_consts(out);
        out += pad() + "if (" + line + ") {\n";
        ++indent_;
        if (!block_body(s->then_block->body, out)) return false;
        --indent_;
        if (s->else_stmt) {
          out += pad() + "} else {\n";
          ++indent_;
          // An "else if" becomes an if statement nested in the else block, one level deeper. Going
          // through stmt() handles a chain of any length by recursion.
          if (s->else_stmt->kind == StmtKind::If) {
            if (!stmt(s->else_stmt, out)) return false;
          } else if (!block_body(s->else_stmt->body, out)) {
            return false;
          }
          --indent_;
        }
        out += pad() + "}\n";
        return true;
      }
      case StmtKind::While: {
        // The condition is re-evaluated at the top of every iteration.
        out += pad() + "while (true) {\n";
        ++indent_;
        if (!expr(s->expr, line)) return false;
        flush_pending_consts(out);
        out += pad() + "if (!(" + line + ")) { break; }\n";
        // The null entry hides the continuing block of an outer loop, so a continue in this body
        // does not copy code that belongs to that loop.
        continuing_.push_back(nullptr);
        bool ok = block_body(s->then_block->body, out);
        continuing_.pop_back();
        --indent_;
        out += pad() + "}\n";
        return ok;
      }
      case StmtKind::For: {
        std::string init, cond = "", update;
        out += pad() + "{\n";
        ++indent_;
        // The parts of the header are translated in source order, and a missing condition is left
        // empty, which in GLSL as in WGSL loops until something breaks out. A typical header is
        // "for (int l_i_0 = 0; (l_i_0 < 4); l_i_0++)".
        if (s->init && !simple(s->init, init)) return false;
        if (s->expr && !expr(s->expr, cond)) return false;
        if (s->update && !simple(s->update, update)) return false;
        flush_pending_consts(out);
        out += pad() + "for (" + init + "; " + cond + "; " + update + ") {\n";
        ++indent_;
        // No continuing code is needed, since a GLSL continue runs the update expression of a for
        // loop just as WGSL does.
        continuing_.push_back(nullptr);
        bool ok = block_body(s->then_block->body, out);
        continuing_.pop_back();
        --indent_;
        out += pad() + "}\n";
        --indent_;
        out += pad() + "}\n";
        return ok;
      }
      case StmtKind::Loop: {
        out += pad() + "while (true) {\n";
        ++indent_;
        continuing_.push_back(s->continuing);
        bool ok = block_body(s->then_block->body, out);
        // The continuing block is written inside the same braces as the body, because WGSL lets it
        // use names that the body declared. It must come before the pop so that the stack stays
        // balanced on both outcomes.
        if (ok && s->continuing) ok = continuing(s->continuing, out);
        continuing_.pop_back();
        --indent_;
        out += pad() + "}\n";
        return ok;
      }
      case StmtKind::Switch: {
        if (!expr(s->expr, line)) return false;
        flush_pending_consts(out);
        out += pad() + "switch (" + line + ") {\n";
        for (const auto& c : s->cases) {
          for (const Expr* sel : c.selectors) {
            std::string v;
            if (!expr(sel, v)) return false;
            out += pad() + "case " + v + ":\n";
          }
          if (c.has_default) out += pad() + "default:\n";
          out += pad() + "{\n";
          ++indent_;
          // A continue inside a case belongs to the loop around the switch, so that loop's entry
          // is repeated rather than hidden by null.
          continuing_.push_back(continuing_.empty() ? nullptr : continuing_.back());
          bool ok = block_body(c.body->body, out);
          continuing_.pop_back();
          // GLSL cases fall through to the next one and WGSL cases do not, so a break closes each
          // case. A clause with several selectors becomes several labels in front of one block,
          // and "default" can be one of them.
          out += pad() + "break;\n";
          --indent_;
          out += pad() + "}\n";
          if (!ok) return false;
        }
        out += pad() + "}\n";
        return true;
      }
      case StmtKind::ConstAssert: return true;
    }
    return fail(s->pos, "statement cannot be translated");
  }

  bool continuing(const Stmt* c, std::string& out) {
    // While the continuing code itself is being written, the null entry keeps it from being copied
    // into itself.
    continuing_.push_back(nullptr);
    bool ok = block_body(c->body, out);
    continuing_.pop_back();
    return ok;
  }

  // ---- entry point interface ----
  static std::string interpolation(const IoAttributes& io, const Type* t) {
    std::string q;
    const Type* s = t->scalar();
    if (io.interpolation == Interpolation::Flat || (s && s->is_int_scalar())) q = "flat ";
    else if (io.interpolation == Interpolation::Linear) q = "noperspective ";
    if (io.sampling == Sampling::Centroid) q += "centroid ";
    else if (io.sampling == Sampling::Sample) q += "sample ";
    return q;
  }

  // Returns the GLSL expression for a builtin input. The conversions to uint are there because
  // GLSL declares those variables as int, whereas the compute-stage IDs are unsigned already.
  std::string builtin_in(BuiltinValue b) {
    switch (b) {
      case BuiltinValue::Position: return "gl_FragCoord";
      case BuiltinValue::VertexIndex: return "uint(gl_VertexID)";
      case BuiltinValue::InstanceIndex:
        if (opt_.first_instance_uniform) {
          // gl_InstanceID counts from 0 whatever the draw's first instance is, but WGSL's
          // instance_index includes it. The uniform makes up the difference, and its value must be
          // set from outside the shader. The flag keeps it to one declaration if the builtin is
          // read twice.
          if (!first_instance_declared_) {
            io_ += "uniform int vx_first_instance;\n";
            first_instance_declared_ = true;
          }
          return "uint(gl_InstanceID + vx_first_instance)";
        }
        return "uint(gl_InstanceID)";
      case BuiltinValue::FrontFacing: return "gl_FrontFacing";
      case BuiltinValue::SampleIndex: return "uint(gl_SampleID)";
      case BuiltinValue::SampleMask: return "uint(gl_SampleMaskIn[0])";
      case BuiltinValue::LocalInvocationId: return "gl_LocalInvocationID";
      case BuiltinValue::LocalInvocationIndex: return "gl_LocalInvocationIndex";
      case BuiltinValue::GlobalInvocationId: return "gl_GlobalInvocationID";
      case BuiltinValue::WorkgroupId: return "gl_WorkGroupID";
      case BuiltinValue::NumWorkgroups: return "gl_NumWorkGroups";
      default: return "0";
    }
  }

  // Returns the expression to pass for one input and declares a variable for it if it has a
  // location. An input without a builtin must have a location, which is read here without a test.
  // Interpolation qualifiers apply to fragment inputs; vertex attributes take none.
  std::string input(const IoAttributes& io, const Type* t) {
    if (io.builtin != BuiltinValue::None) return builtin_in(io.builtin);
    std::string name = "vx_in" + std::to_string(*io.location);
    std::string q = entry_->stage == Stage::Fragment ? interpolation(io, t) : "";
    io_ += "layout(location = " + std::to_string(*io.location) + ") " + q + "in " + decl(t, name) + ";\n";
    return name;
  }

  // Appends the assignment of one output to main's body. The declared names differ between stages
  // (vx_out0, vx_in0), so a vertex output meets its fragment input through the location number.
  void output(const IoAttributes& io, const Type* t, const std::string& value, std::string& body) {
    switch (io.builtin) {
      case BuiltinValue::Position:
        if (io.invariant) io_ += "invariant gl_Position;\n";
        body += "    gl_Position = " + value + ";\n";
        return;
      case BuiltinValue::FragDepth: body += "    gl_FragDepth = " + value + ";\n"; return;
      case BuiltinValue::SampleMask: body += "    gl_SampleMask[0] = int(" + value + ");\n"; return;
      default: break;
    }
    std::string name = "vx_out" + std::to_string(*io.location);
    std::string q = entry_->stage == Stage::Vertex ? interpolation(io, t) : "";
    io_ += "layout(location = " + std::to_string(*io.location) + ") " + q + "out " + decl(t, name) + ";\n";
    body += "    " + name + " = " + value + ";\n";
  }

  // Writes main() as a thin wrapper. WGSL passes stage inputs as parameters and outputs as the
  // return value, so main builds the arguments, calls the translated entry function and spreads
  // the result over GLSL's output variables. A return in the entry function thus needs no special
  // treatment, because the outputs are written after the call.
  bool main_function(const std::string& fn) {
    std::string body;
    std::vector<std::string> args;
    for (const VarDecl* p : entry_->params) {
      if (p->type->kind == TypeKind::Struct) {
        // A structure parameter is built with its constructor from one input per member.
        // Constructor arguments are positional, so the members must be visited in declaration
        // order, the same order that struct_name() uses.
        std::string a = struct_name(p->type->strct) + "(";
        bool first = true;
        for (const auto& mem : p->type->strct->members) {
          a += (first ? "" : ", ") + input(mem.io, mem.type);
          first = false;
        }
        args.push_back(a + ")");
      } else {
        args.push_back(input(p->io, p->type));
      }
    }
    std::string call = fn + "(" + join(args) + ")";
    const Type* rt = entry_->return_type;
    if (rt->kind == TypeKind::Void) {
      body += "    " + call + ";\n";
    } else if (rt->kind == TypeKind::Struct) {
      body += "    " + type(rt) + " r = " + call + ";\n";
      for (const auto& mem : rt->strct->members) output(mem.io, mem.type, "r.m_" + mangle(mem.name), body);
    } else {
      body += "    " + type(rt) + " r = " + call + ";\n";
      output(entry_->return_io, rt, "r", body);
    }
    main_ = "void main() {\n" + body + "}\n";
    // This is where errors recorded by functions that return a string, such as global_name(),
    // pair_name() and zero_text(), finally turn into a failure.
    return err.message.empty();
  }

  const Module& m_;
  const FunctionDecl* entry_;
  const vx_gpu::BindingMap& B_;
  std::set<vx_gpu::TextureSamplerPair> declared_pairs_;
  std::map<std::string, ConstValue, std::less<>> ov_;
  GlslOptions opt_;

  std::string structs_, consts_, resources_, io_, functions_, main_;
  std::set<const StructDecl*> emitted_structs_;
  std::set<const VarDecl*> declared_globals_;
  std::set<std::string> helpers_;
  // Key of bound globals and pointer texts to emitted name, together with a counter per function
  // for the w1_, w2_ numbering. Both last for the whole emission, unlike the four members after
  // them, which instance() replaces for each body.
  std::map<std::string, std::string> instance_names_;
  std::map<const FunctionDecl*, int> instance_count_;
  Env env_;
  std::unordered_map<const VarDecl*, std::string> local_names_;
  std::unordered_map<const VarDecl*, std::string> alias_;
  // Runtime-sized array parameters bound to a variable of host types.
  std::unordered_map<const VarDecl*, const VarDecl*> alias_root_;
  // The innermost enclosing loop is at the back. An entry is the loop's continuing block, or null
  // where a continue needs no extra code. Each push is paired with a pop, also when the body
  // fails.
  std::vector<const Stmt*> continuing_;
  int indent_ = 1;
  bool first_instance_declared_ = false;
};

// The validation check comes first because the emitter relies on what a validated module provides,
// such as resolved types and the bindings of resources, and dereferences them without testing. A
// function with stage None is an ordinary function and is reported like a missing one.
Result<const FunctionDecl*> find_entry(const Module& m, std::string_view name) {
  if (!m.validated) return std::unexpected(Diagnostic{SourcePos{}, "the module has not been validated"});
  const FunctionDecl* f = m.find_function(name);
  if (!f || f->stage == Stage::None)
    return std::unexpected(Diagnostic{SourcePos{}, "no entry point named '" + std::string(name) + "'"});
  return f;
}

}  // namespace

// Gathers the resources of the named entry points into one numbering, so the stages of a pipeline
// can share a single map. A slot used by two entry points is in the list twice when it reaches
// number_bindings(). One unknown name makes the whole call fail.
Result<vx_gpu::BindingMap> default_bindings(const Reflection& reflection, const std::vector<std::string>& entry_points) {
  std::vector<vx_gpu::BindingSlot> uniform_buffers, storage_buffers;
  std::vector<vx_gpu::TextureSamplerPair> pairs;
  for (const auto& name : entry_points) {
    const EntryPointInfo* e = reflection.entry_point(name);
    if (!e) return std::unexpected(Diagnostic{SourcePos{}, "no entry point named '" + name + "'"});
    uniform_buffers.insert(uniform_buffers.end(), e->uniform_buffers.begin(), e->uniform_buffers.end());
    storage_buffers.insert(storage_buffers.end(), e->storage_buffers.begin(), e->storage_buffers.end());
    pairs.insert(pairs.end(), e->texture_pairs.begin(), e->texture_pairs.end());
  }
  return vx_gpu::number_bindings(std::move(uniform_buffers), std::move(storage_buffers), std::move(pairs));
}

// The steps depend on each other: the entry point must exist, then the overrides are evaluated
// because their values are written into the shader as constants, and then the walk runs. The text
// is assembled after run() has succeeded, so a caller gets a complete shader or a diagnostic, not
// a partial result.
Result<std::string> emit_glsl(const Module& module, std::string_view entry_point, const vx_gpu::BindingMap& bindings,
                              const OverrideValues& overrides, const GlslOptions& options) {
  auto f = find_entry(module, entry_point);
  if (!f) return std::unexpected(f.error());
  auto ov = evaluate_overrides(module, overrides);
  if (!ov) return std::unexpected(ov.error());
  Emitter e(module, *f, bindings, std::move(*ov), options);
  if (!e.run()) return std::unexpected(Diagnostic{e.err.pos, e.err.message});
  return e.text();
}

}  // namespace vx_wgsl
