#pragma once

#include <vector>

#include "vx_gpu/binding_map.hpp"
#include "vx_wgsl/ast.hpp"

namespace vx_wgsl::detail {

// The (texture, sampler) pairs an entry point of a checked module uses,
// sorted: every texture builtin it reaches, its texture and sampler
// arguments followed through the handle parameters of the functions in
// between, as the GLSL emitter makes one copy of a function per pair.
// Arguments that name no module-scope texture or sampler are left out (the
// emitter refuses them).
std::vector<vx_gpu::TextureSamplerPair> texture_pairs_of(const FunctionDecl* entry);

}  // namespace vx_wgsl::detail
