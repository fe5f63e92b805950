#pragma once

#include "vx_wgsl/ast.hpp"

namespace vx_wgsl::detail {

// Refuses derivative builtins reached from non-uniform control flow in
// fragment entry points (see uniformity.cpp for how far the analysis goes).
Result<void> check_uniformity(const Module& m);

}  // namespace vx_wgsl::detail
