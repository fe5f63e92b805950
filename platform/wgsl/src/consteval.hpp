// Evaluation of constant and override expressions over ConstValue.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "vx_wgsl/ast.hpp"

namespace vx_wgsl::detail {

using Folded = std::expected<ConstValue, std::string>;

// Converts a value to another type of the same shape (abstract to concrete,
// or a value conversion such as f32(i)). Fails when a value does not fit.
Folded convert_value(const ConstValue& v, const Type* to);
// True when a value of type `from` converts automatically to `to`.
bool auto_converts(const Type* from, const Type* to);

ConstValue zero_value(const Type* t);
Folded fold_unary(UnaryOp op, const ConstValue& a, const Type* result);
// Operands already converted to their common element type; a scalar operand
// of a vector operation is broadcast.
Folded fold_binary(BinaryOp op, const ConstValue& a, const ConstValue& b, const Type* result);
// Vector, matrix, array and structure construction from already converted
// arguments (scalars or vectors for vectors and matrices).
Folded fold_construct(const Type* t, const std::vector<ConstValue>& args);
Folded fold_bitcast(const ConstValue& a, const Type* to);
Folded fold_index(const ConstValue& a, int64_t index, const Type* result);
ConstValue fold_swizzle(const ConstValue& a, const Swizzle& sw, const Type* result);
ConstValue fold_member(const ConstValue& a, int member, const Type* result);
// Builtin function by name; an unexpected value means the builtin cannot be
// evaluated at shader-creation time (the caller then treats the call as
// a runtime one) unless the message is not empty.
Folded fold_builtin(std::string_view name, const std::vector<ConstValue>& args, const Type* result);

std::string value_text(const ConstValue& v);  // scalars: the number as written in messages

}  // namespace vx_wgsl::detail
