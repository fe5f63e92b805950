// Entry points: their inputs and outputs, and what each reaches.
#include "checker_class.hpp"
#include "texture_pairs.hpp"

namespace vx_wgsl::detail {

// Checks each entry point's inputs and outputs and gathers what it and its callees use into an
// EntryPointInfo. entry_point passes parameters and the return value to io_value, which opens
// structures one level deep; io_item then applies io_type_ok and rejects duplicates through an
// IoSet. After that, entry_point walks the call graph to enforce stage limits and collect
// overrides and bindings. The walk needs the function bodies checked already, since the derivative
// and compute sites are recorded then.
bool Checker::io_type_ok(const IoAttributes& io, const Type* t, SourcePos p, bool input, Stage stage) {
  if (io.location) {
    const Type* s = t->scalar();
    if (!s || t->kind == TypeKind::Matrix || s == T.bool_() || s->is_abstract())
      return error(p, "cannot apply @location to declaration of type '" + type_name(t) + "'");
    bool interstage = (stage == Stage::Vertex && !input) || (stage == Stage::Fragment && input);
    // Integers cannot be interpolated, so they must be flat between the vertex and fragment
    // stages. Vertex inputs and fragment outputs are exempt because no interpolation happens
    // there.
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
    // One row per allowed use: stage and direction are part of the match, so SampleMask has a row
    // for fragment input and another for fragment output.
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
        // The type must match exactly and nothing converts, so vec3<i32> is refused where
        // vec3<u32> is listed.
        if (t != r.type)
          return error(p, std::string("store type of @builtin(") + builtin_value_name(io.builtin) + ") must be '" + type_name(r.type) + "'");
        if (io.invariant && io.builtin != BuiltinValue::Position) return error(p, "@invariant must be applied to a position builtin");
        if (io.interpolation != Interpolation::Default) return error(p, "@interpolate can only be used with @location");
        return true;
      }
    }
    // Reached when no row fits the builtin in this stage and direction, such as FragDepth used as
    // an input.
    return error(p, std::string("@builtin(") + builtin_value_name(io.builtin) + ") cannot be used for " + (input ? "input" : "output") + " of " + stage_name(stage) + " pipeline stage");
  }
  return error(p, std::string("missing entry point IO attribute") + (input ? " on parameter" : " on return type"));
}

bool Checker::io_item(const IoAttributes& io, const Type* t, SourcePos p, bool input, Stage stage, IoSet& set, const std::string& name, EntryPointInfo& info) {
  if (!io_type_ok(io, t, p, input, stage)) return false;
  if (io.location) {
    // The set belongs to one direction of one entry point, so members of different structures
    // clash, while an input and an output may share a location.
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

// A structure carries its attributes on the members, each checked as an item of its own; any other
// type is checked directly with the attributes given.
bool Checker::io_value(const IoAttributes& io, bool has_attrs, const Type* t, SourcePos p, bool input, Stage stage, IoSet& set, const std::string& name, EntryPointInfo& info) {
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

// Builds the record in info and publishes it only at the end, so a failed check adds no entry.
bool Checker::entry_point(FunctionDecl* f) {
  EntryPointInfo info;
  info.name = f->name;
  info.stage = f->stage;
  info.function = f;
  std::copy(std::begin(f->workgroup_size), std::end(f->workgroup_size), info.workgroup_size);
  IoSet in, out;
  for (VarDecl* p : f->params)
    if (!io_value(p->io, has_io(p->io) || p->io.invariant || p->io.interpolation != Interpolation::Default, p->type, p->pos, true, f->stage, in, p->name, info)) return false;
  // A vertex function without a return value skips this and then fails the position test below.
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
  // order grows during the loop and serves as the queue, so it is indexed rather than iterated.
  // seen admits each function once, which keeps shared callees from being visited twice.
  for (size_t k = 0; k < order.size(); ++k)
    for (FunctionDecl* c : order[k]->callees)
      if (seen.insert(c).second) order.push_back(c);
  // Keyed by group, then binding, so the slots come out sorted in that order.
  std::map<std::pair<uint32_t, uint32_t>, VarDecl*> bindings;
  for (FunctionDecl* g : order) {
    if (f->stage != Stage::Fragment) {
      if (g->uses_derivatives) {
        // The entry exists because builtin stores the site when it sets uses_derivatives.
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
        // Several functions may use the same override; its name is listed once, in order of first
        // use.
        if (std::find(info.overrides.begin(), info.overrides.end(), v->name) == info.overrides.end()) info.overrides.push_back(v->name);
        continue;
      }
      if (v->space == AddressSpace::Workgroup && f->stage != Stage::Compute)
        return error(v->pos, "workgroup memory cannot be used by " + std::string(stage_name(f->stage)) + " pipeline stage");
      if (v->space == AddressSpace::Storage && v->access == Access::ReadWrite && f->stage == Stage::Vertex)
        return error(v->pos, "storage buffers with 'read_write' access cannot be used by vertex pipeline stage");
      // Variables without a group are not bound resources. The key below relies on group and
      // binding being set together.
      if (!v->group) continue;
      auto key = std::pair{*v->group, *v->binding};
      auto [it, fresh] = bindings.emplace(key, v);
      // The same variable reached through two functions is no conflict; two variables at group 0,
      // binding 1 are, but only when one entry point reaches both.
      if (!fresh && it->second != v)
        return error(v->pos, "entry point '" + f->name + "' references multiple variables that use the same resource binding @group(" + std::to_string(key.first) + "), @binding(" + std::to_string(key.second) + ")");
    }
  }
  for (auto& [k, v] : bindings) {
    vx_gpu::BindingSlot slot{k.first, k.second};
    info.bindings.push_back(slot);
    // Resources in other address spaces, such as textures and samplers, appear in bindings alone.
    if (v->space == AddressSpace::Uniform) info.uniform_buffers.push_back(slot);
    if (v->space == AddressSpace::Storage) info.storage_buffers.push_back(slot);
  }
  info.texture_pairs = texture_pairs_.of(f);
  entry_points.push_back(std::move(info));
  return true;
}

}  // namespace vx_wgsl::detail
