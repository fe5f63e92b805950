// The support prelude: the fixed WGSL library that generated code calls for
// everything that is not a WGSL builtin, and the two validation routines that
// check generated code together with it.
#include "vexmora_shader/transpile.hpp"

namespace vexmora_shader {

namespace shaders {
// Always included whole, compiled in from src/prelude.wgsl. Every name starts
// with vxsl_. It reads the host's `G.ao_params` and `sdf_ao`.
extern const std::string_view prelude_wgsl;
}  // namespace shaders

std::string_view vxsl_support_prelude() { return shaders::prelude_wgsl; }

std::optional<ModuleCheckFailure> vxsl_validate_wgsl(std::string_view text) { return vx_wgsl::validate_wgsl(text); }

std::optional<ModuleCheckFailure> vxsl_validate_module(std::string_view host_prefix, std::string_view generated) {
  return vx_wgsl::validate_module(host_prefix, shaders::prelude_wgsl, generated);
}

}  // namespace vexmora_shader
