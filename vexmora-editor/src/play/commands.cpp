#include "play/commands.hpp"

#include <utility>
#include <vector>

#include "app/editor.hpp"
#include "frame/frame_pace.hpp"
#include "play/bone_attach.hpp"
#include "play/play_app.hpp"
#include "play/play_audio.hpp"
#include "play/scatter_protos.hpp"
#include "play/scatter_stream.hpp"
#include "play/spawn.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/profile.hpp"
#include "vexmora_script/ui_api.hpp"
#include "vfx/vfx.hpp"
#include "world/nav_bake.hpp"

namespace vexmora_editor::play {

int apply_script_commands(app::Editor& e, float dt) {
  // 1. Spawn passes.
  ScriptWorld game = game_script_world(e);
  const int passes = run_spawn_passes(e, game);
  // 2. The scripts' removals, then the nodes the UI trees scripts made gave
  // up (the trees are built only while the game plays); removals happen also
  // while paused.
  std::vector<std::uint32_t> doomed = std::exchange(*e.script.destroy_requests->borrow_mut(), {});
  if (*e.script.playing->borrow()) {
    const std::vector<std::uint32_t> given_up = vexmora_script::apply_script_requests(e.script, e.world.entities);
    doomed.insert(doomed.end(), given_up.begin(), given_up.end());
  } else if (!e.script.ui_make_requests->borrow()->empty()) {
    vexmora_script::discard_ui_make_requests(e.script);
    vexmora_script::push_host_message(*e.script.console, 1,
                                      "ui.make builds only while the game is playing — nothing was created");
  }
  if (!doomed.empty()) destroy_node(e, game, doomed);
  // 3. The boxes of the level scripts asked to have measured again.
  world::apply_nav_rebakes(e);
  // 4. The scatter props' meshes, for references met for the first time.
  update_scatter_prototypes(e);
  update_scatter_placements(e);
  // 5. Nodes attached to bones take up the pose the animators left, before
  // particles and sound read where they are.
  run_bone_attachments(e);
  // 6. Every 2D camera follows, shakes and snaps by the game's step, so a
  // paused game holds it still.
  vexmora_core::ecs::update_cameras_2d(e.world.entities, dt, e.frame.game_time);
  // 7. Particles: the scripts' particle commands and fired effects, then
  // every running effect advanced by the frame's step.
  vfx::run_particle_step(e, dt);
  // 8. Sound.
  namespace prof = vexmora_core::profile;
  const auto start = e.frame.clock->now();
  apply_audio_commands(e);
  update_play_audio(e);
  e.frame.profiler.borrow_mut()->profile_add(prof::ProfileCategory::Audio,
                                             prof::elapsed_ms_between(start, e.frame.clock->now()));
  // 9. Display settings and quitting.
  apply_app_requests(e);
  return passes;
}

}  // namespace vexmora_editor::play
