// The GLSL helper functions of the emitted code.
#pragma once

#include <set>
#include <string>

namespace vx_wgsl::detail {

// The definitions of the named helpers ("div_i", "fmod", "idot", ...).
std::string glsl_helpers(const std::set<std::string>& helpers);

}  // namespace vx_wgsl::detail
