// Front-end entry points, reflection and override evaluation.
#include "vx_wgsl/wgsl.hpp"

#include "lexer.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "builtins.hpp"
#include "checker.hpp"
#include "consteval.hpp"
#include "uniformity.hpp"

namespace vx_wgsl {

// Takes WGSL source through parse, the checks behind check_module and check_uniformity, and a walk
// over the declarations that condenses them into a Reflection. compile chains these steps and
// hands back module and reflection together, because the reflection keeps pointers to types and
// declarations that belong with the module. evaluate_overrides is a later, separate step: it reads
// the types and folded constants that checking left on the syntax tree and turns caller-supplied
// numbers plus default expressions into one value per override. Failures come back as a Diagnostic
// inside Result. The remaining functions are name tables, lookups by scan and a text dump of the
// reflection.
std::string Diagnostic::to_string() const {
  return std::to_string(pos.line) + ":" + std::to_string(pos.column) + ": error: " + message;
}

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// at an operator added without a spelling. The "?" after it is reached only by a value outside the
// listed cases. The other name tables here follow the same pattern.
const char* binary_op_text(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::Mod: return "%";
    case BinaryOp::And: return "&";
    case BinaryOp::Or: return "|";
    case BinaryOp::Xor: return "^";
    case BinaryOp::Shl: return "<<";
    case BinaryOp::Shr: return ">>";
    case BinaryOp::LogicalAnd: return "&&";
    case BinaryOp::LogicalOr: return "||";
    case BinaryOp::Less: return "<";
    case BinaryOp::LessEqual: return "<=";
    case BinaryOp::Greater: return ">";
    case BinaryOp::GreaterEqual: return ">=";
    case BinaryOp::Equal: return "==";
    case BinaryOp::NotEqual: return "!=";
  }
  return "?";
}

const char* builtin_value_name(BuiltinValue b) {
  switch (b) {
    case BuiltinValue::None: return "none";
    case BuiltinValue::Position: return "position";
    case BuiltinValue::VertexIndex: return "vertex_index";
    case BuiltinValue::InstanceIndex: return "instance_index";
    case BuiltinValue::FrontFacing: return "front_facing";
    case BuiltinValue::FragDepth: return "frag_depth";
    case BuiltinValue::SampleIndex: return "sample_index";
    case BuiltinValue::SampleMask: return "sample_mask";
    case BuiltinValue::LocalInvocationId: return "local_invocation_id";
    case BuiltinValue::LocalInvocationIndex: return "local_invocation_index";
    case BuiltinValue::GlobalInvocationId: return "global_invocation_id";
    case BuiltinValue::WorkgroupId: return "workgroup_id";
    case BuiltinValue::NumWorkgroups: return "num_workgroups";
  }
  return "?";
}

const char* stage_name(Stage s) {
  switch (s) {
    case Stage::None: return "none";
    case Stage::Vertex: return "vertex";
    case Stage::Fragment: return "fragment";
    case Stage::Compute: return "compute";
  }
  return "?";
}

// Scans the declarations in source order and returns the first match, or null when there is none.
// The kind is tested first so that d.function is read only for function declarations; find_global
// and find_struct do the same with their own member.
const FunctionDecl* Module::find_function(std::string_view name) const {
  for (const auto& d : decls)
    if (d.kind == Decl::Kind::Function && d.function->name == name) return d.function;
  return nullptr;
}
// The narrowest filter whose half-open range contains the offset decides, and the module-wide
// setting applies when none does. With filters over [0, 100) and [40, 60), offset 50 takes the
// second and offset 60 the first. The comparison is strict, so of two equally long ranges the one
// earlier in the list stays.
Severity Module::derivative_uniformity_at(uint32_t offset) const {
  const DiagnosticFilter* best = nullptr;
  for (const auto& f : derivative_uniformity_filters)
    if (f.begin <= offset && offset < f.end && (!best || f.end - f.begin < best->end - best->begin)) best = &f;
  return best ? best->severity : derivative_uniformity;
}

const VarDecl* Module::find_global(std::string_view name) const {
  for (const auto& d : decls)
    if (d.kind == Decl::Kind::Var && d.var->name == name) return d.var;
  return nullptr;
}
const StructDecl* Module::find_struct(std::string_view name) const {
  for (const auto& d : decls)
    if (d.kind == Decl::Kind::Struct && d.strct->name == name) return d.strct;
  return nullptr;
}

const EntryPointInfo* Reflection::entry_point(std::string_view name) const {
  for (const auto& e : entry_points)
    if (e.name == name) return &e;
  return nullptr;
}

// Compares group numbers instead of indexing, since groups holds only the groups in use: with
// groups 0 and 2, groups[1] is group 2. The returned pointer refers into this Reflection and is
// null when the slot is not used.
const BindingInfo* Reflection::binding(uint32_t group, uint32_t binding) const {
  for (const auto& g : groups)
    if (g.group == group)
      for (const auto& b : g.bindings)
        if (b.binding == binding) return &b;
  return nullptr;
}

const char* binding_kind_name(BindingKind k) {
  switch (k) {
    case BindingKind::UniformBuffer: return "uniform buffer";
    case BindingKind::ReadOnlyStorageBuffer: return "read-only storage buffer";
    case BindingKind::StorageBuffer: return "storage buffer";
    case BindingKind::Texture: return "texture";
    case BindingKind::StorageTexture: return "storage texture";
    case BindingKind::Sampler: return "sampler";
    case BindingKind::ComparisonSampler: return "comparison sampler";
  }
  return "?";
}

const char* sample_type_name(TextureSampleType t) {
  switch (t) {
    case TextureSampleType::Float: return "float";
    case TextureSampleType::UnfilterableFloat: return "unfilterable-float";
    case TextureSampleType::Depth: return "depth";
    case TextureSampleType::Sint: return "sint";
    case TextureSampleType::Uint: return "uint";
  }
  return "?";
}

const char* texture_dim_name(TextureDim d) {
  switch (d) {
    case TextureDim::D1: return "1d";
    case TextureDim::D2: return "2d";
    case TextureDim::D2Array: return "2d-array";
    case TextureDim::D3: return "3d";
    case TextureDim::Cube: return "cube";
    case TextureDim::CubeArray: return "cube-array";
  }
  return "?";
}

// Writes one line per binding, then the entry points with their inputs and outputs, then the
// overrides. It keeps the order of the vectors it is given, so for a Reflection from validate the
// bindings come out by group and binding number and the located inputs and outputs by location.
std::string describe(const Reflection& r) {
  std::ostringstream o;
  for (const auto& g : r.groups) {
    for (const auto& b : g.bindings) {
      o << "binding @group(" << g.group << ") @binding(" << b.binding << ") " << b.name << ": " << binding_kind_name(b.kind);
      // The dimension and sample type are filled in by validate for textures only, so they are
      // printed for those two kinds alone; the byte size below is likewise limited to the three
      // buffer kinds.
      if (b.kind == BindingKind::Texture || b.kind == BindingKind::StorageTexture)
        o << " " << texture_dim_name(b.dim) << " " << sample_type_name(b.sample_type) << (b.multisampled ? " multisampled" : "");
      if (b.kind == BindingKind::UniformBuffer || b.kind == BindingKind::ReadOnlyStorageBuffer || b.kind == BindingKind::StorageBuffer)
        o << " (" << b.min_binding_size << " bytes)";
      o << " [";
      bool first = true;
      // Tests one stage bit after another; first puts a space before every name but the first. A
      // binding with vertex and fragment bits prints "[vertex fragment]", one with no bits prints
      // "[]".
      for (auto [bit, name] : {std::pair{kVisibleVertex, "vertex"}, {kVisibleFragment, "fragment"}, {kVisibleCompute, "compute"}})
        if (b.visibility & bit) {
          o << (first ? "" : " ") << name;
          first = false;
        }
      o << "] " << type_name(b.type) << "\n";
    }
  }
  for (const auto& e : r.entry_points) {
    o << "entry " << stage_name(e.stage) << " " << e.name << "\n";
    for (const auto& i : e.inputs) o << "  in @location(" << i.location << ") " << i.name << ": " << type_name(i.type) << "\n";
    for (auto b : e.builtin_inputs) o << "  in @builtin(" << builtin_value_name(b) << ")\n";
    // An output can lack a name, for instance when a function returns a plain value, and then the
    // space before the name is dropped too.
    for (const auto& i : e.outputs) o << "  out @location(" << i.location << ")" << (i.name.empty() ? "" : " " + i.name) << ": " << type_name(i.type) << "\n";
    for (auto b : e.builtin_outputs) o << "  out @builtin(" << builtin_value_name(b) << ")\n";
  }
  for (const auto& ov : r.overrides) {
    o << "override " << ov.name << ": " << type_name(ov.type);
    // The id and the default are optionals, so the tests ask whether they are present: @id(0) and
    // a default of 0 are still printed.
    if (ov.id) o << " @id(" << *ov.id << ")";
    if (ov.default_value) o << " = " << *ov.default_value;
    o << "\n";
  }
  return o.str();
}

namespace {

uint64_t buffer_size(const Type* t) {
  if (t->kind == TypeKind::Array && t->count == 0) return size_of(t);  // one element
  return size_of(t);
}

}  // namespace

// Checks the module and builds its Reflection. The module is changed: validated is set, but only
// once both checks have passed, so a failed call never sets it. The returned types and override
// declarations are pointers, so the module has to outlive the Reflection.
Result<Reflection> validate(Module& module) {
  auto eps = detail::check_module(module);
  if (!eps) return std::unexpected(eps.error());
  if (auto u = detail::check_uniformity(module); !u) return std::unexpected(u.error());
  module.validated = true;
  Reflection r;
  r.entry_points = std::move(*eps);
  // Keyed by (group, binding) so that iteration is already in the order the grouping step below
  // needs. emplace leaves an existing entry alone, so when two variables use the same slot the one
  // declared first is reported.
  std::map<std::pair<uint32_t, uint32_t>, BindingInfo> bindings;
  for (const auto& d : module.decls) {
    if (d.kind != Decl::Kind::Var) continue;
    const VarDecl* v = d.var;
    if (v->kind == DeclKind::Override) {
      OverrideInfo o;
      o.name = v->name;
      o.id = v->override_id;
      o.type = v->type;
      o.decl = v;
      // A default is reported only if checking has already folded it to a constant. One that
      // depends on another override has no value yet and stays empty here until evaluate_overrides
      // computes it.
      if (v->init && v->init->value) {
        const Scalar& s = v->init->value->scalars[0];
        // Types are compared by pointer against the module's own type table. A Scalar carries its
        // number in f for floats and in i otherwise, so a bool default is reported as 0 or 1.
        o.default_value = v->type == module.types.f32() ? s.f : double(s.i);
      }
      r.overrides.push_back(std::move(o));
      continue;
    }
    // Skips constants as well as variables that are not resources, such as private ones. The
    // binding number is then read without a test of its own, so a variable with a group must also
    // have a binding.
    if (v->kind != DeclKind::Var || !v->group) continue;
    BindingInfo b;
    b.group = *v->group;
    b.binding = *v->binding;
    b.name = v->name;
    b.type = v->type;
    const Type* t = v->type;
    if (v->space == AddressSpace::Uniform) {
      b.kind = BindingKind::UniformBuffer;
      b.min_binding_size = buffer_size(t);
    } else if (v->space == AddressSpace::Storage) {
      b.kind = v->access == Access::Read ? BindingKind::ReadOnlyStorageBuffer : BindingKind::StorageBuffer;
      b.min_binding_size = buffer_size(t);
    } else if (t->kind == TypeKind::Sampler) {
      b.kind = t->comparison ? BindingKind::ComparisonSampler : BindingKind::Sampler;
    } else {
      b.kind = t->tex_kind == TextureKind::Storage ? BindingKind::StorageTexture : BindingKind::Texture;
      b.dim = t->dim;
      b.multisampled = t->tex_kind == TextureKind::Multisampled || t->tex_kind == TextureKind::DepthMultisampled;
      // Depth is settled by the texture kind before the element type is looked at. Otherwise a
      // depth texture would fall through to Float.
      if (t->tex_kind == TextureKind::Depth || t->tex_kind == TextureKind::DepthMultisampled) b.sample_type = TextureSampleType::Depth;
      else if (t->elem == module.types.i32()) b.sample_type = TextureSampleType::Sint;
      else if (t->elem == module.types.u32()) b.sample_type = TextureSampleType::Uint;
      else b.sample_type = TextureSampleType::Float;
    }
    // An entry point that lists this slot adds its stage bit, so a buffer used by a vertex and a
    // fragment function ends up with both. This needs r.entry_points to be filled beforehand,
    // which is why it is moved in above.
    for (const auto& e : r.entry_points)
      if (std::find(e.bindings.begin(), e.bindings.end(), vx_gpu::BindingSlot{b.group, b.binding}) != e.bindings.end())
        b.visibility |= e.stage == Stage::Vertex ? kVisibleVertex : e.stage == Stage::Fragment ? kVisibleFragment : kVisibleCompute;
    bindings.emplace(std::pair{b.group, b.binding}, std::move(b));
  }
  for (auto& [key, b] : bindings) {
    // Comparing with the last group is enough because the map yields equal group numbers next to
    // each other. Keys (0,0), (0,3), (2,1) give two groups: number 0 with two bindings and number
    // 2 with one.
    if (r.groups.empty() || r.groups.back().group != key.first) r.groups.push_back(BindGroupInfo{key.first, {}});
    r.groups.back().bindings.push_back(std::move(b));
  }
  for (auto& e : r.entry_points) {
    std::sort(e.inputs.begin(), e.inputs.end(), [](const StageIo& a, const StageIo& b) { return a.location < b.location; });
    std::sort(e.outputs.begin(), e.outputs.end(), [](const StageIo& a, const StageIo& b) { return a.location < b.location; });
  }
  return r;
}

// The first failing step ends the run and its diagnostic is returned as it is. The module moves
// into the result beside the reflection that points to it, which keeps the two alive together.
Result<CompiledModule> compile(std::string_view source) {
  auto m = parse(source);
  if (!m) return std::unexpected(m.error());
  auto r = validate(**m);
  if (!r) return std::unexpected(r.error());
  return CompiledModule{std::move(*m), std::move(*r)};
}

namespace {

// Evaluates an override's default expression by walking its tree and handing the arithmetic to the
// fold functions. It does not resolve dependencies itself: a reference to an override not yet in
// env fails, and evaluate_overrides tries that default again later.
class OverrideEval {
 public:
  OverrideEval(const Module& m, std::map<std::string, ConstValue, std::less<>>& env) : m_(m), env_(env) {}

  Result<ConstValue> eval(const Expr* e) {
    // Subtrees that were constant at check time carry their value, so the walk descends only where
    // an override is involved.
    if (e->value) return *e->value;
    auto fail = [&](std::string msg) { return std::unexpected(Diagnostic{e->pos, std::move(msg)}); };
    switch (e->kind) {
      case ExprKind::Ident: {
        if (e->ident_kind != IdentKind::Override) break;
        auto it = env_.find(e->name);
        if (it == env_.end()) return fail("override '" + std::string(e->name) + "' has no value");
        return it->second;
      }
      case ExprKind::Unary: {
        auto a = eval(e->lhs);
        if (!a) return a;
        auto v = detail::fold_unary(e->unary, *a, e->type);
        // A fold may fail without text; the general message then stands in, so that the diagnostic
        // is never blank.
        if (!v) return fail(v.error().empty() ? "cannot evaluate expression" : v.error());
        return *v;
      }
      case ExprKind::Binary: {
        auto a = eval(e->lhs);
        if (!a) return a;
        auto b = eval(e->rhs);
        if (!b) return b;
        auto v = detail::fold_binary(e->binary, *a, *b, e->type);
        if (!v) return fail(v.error().empty() ? "cannot evaluate expression" : v.error());
        return *v;
      }
      case ExprKind::Call: {
        std::vector<ConstValue> args;
        for (const Expr* x : e->args) {
          auto a = eval(x);
          if (!a) return a;
          args.push_back(std::move(*a));
        }
        detail::Folded v;
        // The call kind selects the fold. Other calls, such as those to functions declared in the
        // module, cannot be evaluated here.
        if (e->call_kind == CallKind::Convert) v = detail::convert_value(args.at(0), e->type);
        else if (e->call_kind == CallKind::Construct) v = detail::fold_construct(e->type, args);
        else if (e->call_kind == CallKind::Bitcast) v = detail::fold_bitcast(args.at(0), e->type);
        else if (e->call_kind == CallKind::Builtin) v = detail::fold_builtin(e->name, args, e->type);
        else return fail("cannot evaluate expression");
        if (!v) return fail(v.error().empty() ? "cannot evaluate expression" : v.error());
        return *v;
      }
      default: break;
    }
    return fail("cannot evaluate expression");
  }

 private:
  const Module& m_;
  // The caller's map, held by reference, so values entered between two calls of eval are visible
  // to the next one.
  std::map<std::string, ConstValue, std::less<>>& env_;
};

}  // namespace

// Works in three steps: reject unknown keys, convert the given values, then evaluate the remaining
// defaults. The result is keyed by override name even where the caller used an id.
Result<std::map<std::string, ConstValue, std::less<>>> evaluate_overrides(const Module& module, const OverrideValues& values) {
  std::map<std::string, ConstValue, std::less<>> env;
  std::vector<const VarDecl*> pending;
  for (const auto& d : module.decls)
    if (d.kind == Decl::Kind::Var && d.var->kind == DeclKind::Override) pending.push_back(d.var);
  // A key is accepted if it is an override's name or its id in decimal, so "7" matches @id(7). An
  // unmatched key is an error, which makes a misspelled name show up instead of leaving the
  // default in force unnoticed.
  for (const auto& [key, _] : values) {
    bool known = false;
    for (const VarDecl* v : pending)
      if (v->name == key || (v->override_id && std::to_string(*v->override_id) == key)) known = true;
    if (!known) return std::unexpected(Diagnostic{SourcePos{}, "no override named '" + key + "'"});
  }
  // Given values first.
  std::vector<const VarDecl*> rest;
  for (const VarDecl* v : pending) {
    auto it = values.find(v->name);
    // The id is looked up only if the name is absent, so the name wins when the caller gives both.
    if (it == values.end() && v->override_id) it = values.find(std::to_string(*v->override_id));
    if (it == values.end()) {
      rest.push_back(v);
      continue;
    }
    ConstValue c;
    c.type = module.types.abstract_float();
    c.scalars.push_back(Scalar{0, it->second});
    // Integer overrides take whole numbers only: 3.0 becomes the abstract integer 3, while 2.5 is
    // refused. isfinite is tested separately because trunc of infinity equals infinity.
    if (v->type->kind != TypeKind::F32 && v->type->kind != TypeKind::Bool) {
      double x = it->second;
      if (!std::isfinite(x) || std::trunc(x) != x)
        return std::unexpected(Diagnostic{v->pos, "value for override '" + v->name + "' must be an integer"});
      c.type = module.types.abstract_int();
      // Must come before the cast below: int64_t ends near 9.22e18, and converting a double
      // outside its range is undefined behaviour.
      if (std::fabs(x) > 9.2e18) return std::unexpected(Diagnostic{v->pos, "value for override '" + v->name + "' is out of range"});
      c.scalars[0] = Scalar{int64_t(x), 0};
    } else if (v->type->kind == TypeKind::Bool) {
      c.type = module.types.bool_();
      c.scalars[0] = Scalar{it->second != 0.0, 0};
    }
    auto conv = detail::convert_value(c, v->type);
    if (!conv) return std::unexpected(Diagnostic{v->pos, "value for override '" + v->name + "': " + conv.error()});
    env[v->name] = std::move(*conv);
  }
  // Defaults may refer to other overrides; evaluate until none is left.
  OverrideEval ev(module, env);
  // Each round evaluates what it can and carries the failures over. For a = b + 1, b = c * 2, c =
  // 3 in that order, the first round yields c = 3, the second b = 6, the third a = 7.
  while (!rest.empty()) {
    std::vector<const VarDecl*> next;
    bool progress = false;
    Diagnostic last;
    for (const VarDecl* v : rest) {
      if (!v->init) return std::unexpected(Diagnostic{v->pos, "override '" + v->name + "' has no default and no value was given"});
      auto r = ev.eval(v->init);
      if (!r) {
        last = r.error();
        next.push_back(v);
        continue;
      }
      // Stored at once, so an override later in the same round can already use it.
      env[v->name] = std::move(*r);
      progress = true;
    }
    // A round that settles nothing would repeat forever, as with two defaults that refer to each
    // other. The error of the last failing default is returned, which also brings out real
    // evaluation errors that were carried along.
    if (!progress) return std::unexpected(last);
    rest = std::move(next);
  }
  return env;
}

SourcePos position_of(std::string_view text, uint32_t offset) {
  SourcePos p;
  p.offset = offset;
  const size_t end = std::min<size_t>(offset, text.size());
  for (size_t i = 0; i < end;) {
    auto [c, n] = detail::decode_utf8(text.substr(i));
    if (n == 0) n = 1;  // a stray byte counts as one column
    // In a "\r\n" pair the '\r' moves neither line nor column and the '\n' ends the line: in
    // "ab\r\nc", offset 4 lies at column 1 of the next line. The look-ahead uses the whole text,
    // so an offset between the two characters still belongs to the old line.
    if (detail::is_line_break(c) && !(c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      ++p.line;
      p.column = 1;
    } else if (c != '\r') {
      ++p.column;
    }
    i += n;
  }
  return p;
}

}  // namespace vx_wgsl
