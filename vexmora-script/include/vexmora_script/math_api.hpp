#pragma once
// The vectors scripts compute with: the vec3 in its two forms (the runtime's
// native vector of three 32-bit floats, or the mutable `ExactVec3` of three
// 64-bit floats), the `LuaVec2`, the `vec3`, `vec2` and `distance` globals,
// and the material maps scripts read material fields through.
#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <vexmora_core/material.hpp>
#include <vexmora_core/result.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/host.hpp"

struct lua_State;

namespace vexmora_script {

/// A fast component farther than this from the origin cannot resolve a
/// centimetre (the 32-bit spacing there is 2^-6).
inline constexpr double kFarVec3Limit = 131072.0;

/// Pushes the vec3 (x, y, z) in the form the state's vec3 mode selects: a
/// native vector (rounded to 32 bits; a component past the far limit warns
/// once per script) or a new `ExactVec3`. Raises the state's memory error
/// when the userdata cannot be made.
void make_vec3(lua_State* L, double x, double y, double z);

/// Pushes a new `LuaVec2`.
void push_vec2(lua_State* L, double x, double y);

/// The far warning: one Console line per calling script and per recording
/// of the fast form. Never fails.
void warn_far_vec3(lua_State* L, double x, double y, double z);

/// Records the vec3 mode of the host's state. Fast also gives the state a
/// fresh far-warning record and, once per state, puts the vec3 methods,
/// text form and assignment guard on the native vector's metatable.
vexmora_core::Status install_vec3_methods(ScriptHost& host, bool fast);

/// The installation steps of `vec3`, `vec2` and `distance`, in order.
std::vector<InstallStep> vector_constructor_steps();

/// The installation steps of the rest of the vector math group, in order:
/// the additions to `math` and `table`, the direction and easing globals,
/// `color`, `math.noise` and `math.fbm`, and `rng`.
std::vector<InstallStep> math_global_steps();

/// One channel of a colour table: the named field (`r`, `g`, `b` or `a`)
/// when it holds a number or a numeric string, else the element at
/// `position` (1 to 4) on the same terms, else 0 (1 for alpha). Reads raw
/// (a frozen table's contents included) and never raises.
double colour_channel(lua_State* L, int table, const char* name, int position);

/// Pushes a new plain colour table: `r`, `g`, `b`, `a`, then 1 to 4 holding
/// the same values, widened from 32 bits. Raises the state's memory error.
void color_to_table(lua_State* L, float r, float g, float b, float a);

/// The 33 numeric material properties scripts see, by name.
std::unordered_map<std::string, double> material_property_pairs(const vexmora_core::material::Material& material,
                                                                 std::uint32_t cell);
/// The four colours (red, green, blue, alpha) of a material, by name.
std::unordered_map<std::string, std::array<float, 4>> material_to_table(
    const vexmora_core::material::Material& material);

}  // namespace vexmora_script
