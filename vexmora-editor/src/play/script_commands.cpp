/*
 * Forwards straight to the particle step, which does all the work.
 */
#include "play/script_commands.hpp"

#include "app/editor.hpp"
#include "vfx/vfx.hpp"

namespace vexmora_editor::play {

void apply_script_commands(app::Editor& e, float dt) { vfx::run_particle_step(e, dt); }

}  // namespace vexmora_editor::play
