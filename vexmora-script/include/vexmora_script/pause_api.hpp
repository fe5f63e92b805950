#pragma once
// The `physics` table: `pause(on)` asks the play loop to freeze or release
// the physics step, `isPaused()` answers the state the loop last applied, and
// `step(n)` asks for `n` single gameplay ticks.
#include <cstdint>

namespace vexmora_script {

class ScriptHost;
struct InstallOptions;

/// The most single ticks one `physics.step` call asks for.
inline constexpr std::uint32_t kMaxStepsPerCall = 600;

/// `pending` plus `n` capped at `kMaxStepsPerCall`, stopping at the largest
/// unsigned 32-bit value instead of wrapping.
std::uint32_t add_physics_steps(std::uint32_t pending, std::uint32_t n);

/// Sets the global `physics`; any failure ends the program with the failed
/// action's name before the error.
void install_physics_table(ScriptHost& host, const InstallOptions& options);

}  // namespace vexmora_script
