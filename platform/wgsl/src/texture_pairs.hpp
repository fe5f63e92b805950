#pragma once

#include <memory>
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
//
// What a function reaches with its handle parameters bound to given
// module-scope handles is worked out once and shared by every entry point
// that calls it so: entry points of one module mostly call the same helpers.
class PairWalk;
class TexturePairs {
 public:
  TexturePairs();
  ~TexturePairs();
  TexturePairs(const TexturePairs&) = delete;
  TexturePairs& operator=(const TexturePairs&) = delete;

  std::vector<vx_gpu::TextureSamplerPair> of(const FunctionDecl* entry);

 private:
  std::unique_ptr<PairWalk> walk_;
};

}  // namespace vx_wgsl::detail
