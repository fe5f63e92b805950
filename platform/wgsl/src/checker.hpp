#pragma once

#include <vector>

#include "vx_wgsl/reflection.hpp"

namespace vx_wgsl::detail {

// Resolves and validates; returns the entry points with their IO and the
// bindings they reach.
Result<std::vector<EntryPointInfo>> check_module(Module& m);

}  // namespace vx_wgsl::detail
