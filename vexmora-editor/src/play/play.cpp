#include "play/play.hpp"

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "play/play_audio.hpp"
#include "project/bake_caches.hpp"
#include "project/models.hpp"
#include "project/open_project.hpp"
#include "terrain/streaming.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_script/cloud_api.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/synced.hpp"
#include "vfx/vfx.hpp"
#include "world/paint_mesh.hpp"

namespace vexmora_editor::play {

void toggle_play(app::Editor& e) {
  vexmora_script::reset_frame_state(e.script);
  // Scene changes asked for before Play began are not carried into it.
  e.frame.scene_requests.clear();
  e.script.scene_requests->borrow_mut()->clear();
  e.frame.game_time = 0.0f;
  e.frame.paused = false;
  vexmora_script::reset_host(e.script, {});
  vexmora_script::reset_play_records(e.script);
  // The game plans on the level as baked: obstacles of an earlier run go.
  project::push_navmesh_to_scripts(e);
  // Every animated node starts the game with a fresh animator.
  anim::reset_anim_runtime(e.anim.runtime);
  // A session never outlives Play: its pending commands and status go.
  vexmora_script::reset_script_net_state(e.script);
  // What opening the project logged was echoed already; the game starts
  // with an empty console, which keeps what building its world reports.
  e.app.console.clear();
  // Paint meshes are rebuilt from the geometry Play starts with.
  world::paint_tables(e).paint_mesh_cache.clear();
  // The tick runner, the tick's input and the input runtime start afresh,
  // and the physics world is built.
  frame::start_play(e);
  // The game waits for the ground under the players when it is not in yet:
  // after the tick runner's reset, which would otherwise lift the pause.
  terrain::hold_play_for_streaming(e);
  // Effects start once the physics world exists: `Field` effects ask it.
  vfx::sync_vfx_nodes(e.vfx, e.world.entities);
  start_play_audio(e);
  // The script state runs the project's vector form from the first hook on.
  project::install_vec3_mode(e);
  e.frame.playing = true;
  // The cloud connection scripts read with: none without a game key.
  if (const auto& cloud = e.project.config().cloud)
    vexmora_script::set_cloud_project(e.script, std::pair<std::string, std::string>{cloud->game, cloud->key});
  else
    vexmora_script::set_cloud_project(e.script, std::nullopt);
  // Local and private addresses are the editor's own Play's; an exported
  // game never reaches them.
  e.script.http->borrow_mut()->allow_local = !e.app.exported_build;
  // The first hooks already know whether captures and textures can be made.
  vexmora_script::set_host_draws(e.script, project::editor_draws(e));
  vexmora_script::set_play_active(e.script, true);
}

}  // namespace vexmora_editor::play
