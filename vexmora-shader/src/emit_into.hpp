// Emission straight into a text being built, for the wrappers that write a
// whole module: no string of its own per node.
#pragma once

#include <optional>
#include <string>

#include "vexmora_shader/transpile.hpp"

namespace vexmora_shader::detail {

// What vxsl_emit_expr / vxsl_emit_op give, appended to `out`; on an error
// `out` holds a part of it.
std::optional<ShaderError> emit_expr_into(const ShaderEmitter& e, ExprId root, std::string& out);
std::optional<ShaderError> emit_op_into(const ShaderEmitter& e, ExprId id, std::string& out);

// Whether a lowered call's entry is one of the vector constructors (entries
// live in their tables, so their place tells).
inline bool is_vector_constructor(const OpDef& op) {
  const auto ctors = vector_constructors();
  return &op >= ctors.data() && &op < ctors.data() + ctors.size();
}

}  // namespace vexmora_shader::detail
