#include "play/scene_switch.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "anim/runtime.hpp"
#include "app/console.hpp"
#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "play/play_audio.hpp"
#include "play/layers.hpp"
#include "play/play_physics.hpp"
#include "play/scatter_stream.hpp"
#include "project/asset_refs.hpp"
#include "project/models.hpp"
#include "project/open_project.hpp"
#include "rollback/match_end.hpp"
#include "rollback/rollback_session.hpp"
#include "vexmora_core/door.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/text.hpp"
#include "vexmora_scene/instantiate.hpp"
#include "vexmora_scene/scene.hpp"
#include "vexmora_scene/snapshot.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/scatter_api.hpp"
#include "vexmora_script/scene_api.hpp"
#include "terrain/terrain_load.hpp"
#include "terrain/terrain_save.hpp"
#include "ui/ui_nav.hpp"
#include "vexmora_script/spawn_api.hpp"
#include "vfx/vfx.hpp"
#include "world/map_edit.hpp"
#include "world/paint_io.hpp"
#include "world/paint_tex_io.hpp"

namespace vexmora_editor::play {

namespace {

namespace fs = std::filesystem;
namespace m = vexmora_core::matter;
using vexmora_core::ecs::Entity;
using vexmora_core::ecs::Transform;
using vexmora_core::ecs::World;

constexpr std::string_view kUserScheme = "user://";

std::string scene_file_name(std::string rest) {
  if (!rest.ends_with(".ron")) rest += ".ron";
  return rest;
}

// A relative path that cannot leave the folder it is joined to.
bool scene_rest_is_contained(std::string_view rest) {
  return rest.find("..") == std::string_view::npos && !rest.starts_with('/') &&
         rest.find(':') == std::string_view::npos && rest.find('\0') == std::string_view::npos;
}

// Asked of the door beneath the root that holds the candidate, never of its
// name: a file, or a name that leads out of its folder, which is the scene
// named and whose read says, in the door's words, why it is refused.
bool is_scene_file(const fs::path& p) {
  const vexmora_core::door::Kind kind = vexmora_core::door::kind_of(p);
  return kind == vexmora_core::door::Kind::File || kind == vexmora_core::door::Kind::Outside;
}


std::string quoted_call(std::string_view reference) {
  return "scene.load(\"" + std::string(reference) + "\"): ";
}

// Removes, among the entities of one scene-wide kind, those that came along
// with kept nodes when the new scene brought its own.
template <class Pred>
void drop_kept_duplicates(World& world, const std::unordered_set<std::uint32_t>& kept, Pred qualifies) {
  std::vector<Entity> found;
  if (const auto* column = world.column<m::Matter>())
    for (const auto& entry : column->dense())
      if (qualifies(entry.entity)) found.push_back(entry.entity);
  if (found.size() < 2) return;
  for (const Entity e : found)
    if (kept.contains(e.index)) world.despawn(e);
}

}  // namespace

std::string scene_doc_error(const vexmora_scene::DocFileError& e) {
  using Kind = vexmora_scene::DocFileError::Kind;
  if (e.kind != Kind::Parse) return e.message;
  if (e.parse.position.line == 0 && e.parse.position.column == 0) return e.parse.message;
  return e.parse.to_string();
}

std::string missing_scene_message(std::string_view name) {
  if (vexmora_core::text::trim_white_space(name).starts_with(kUserScheme))
    return "no such scene in this player's files. A user:// scene exists only on the machine that saved it: "
           "in a "
           "session, send it to each player first (net.send) and have them write it to the same user:// path "
           "before "
           "the server loads it";
  return "no such scene (looked in scenes/)";
}

namespace {

// The files a reference may name, in the order they are looked for; none for
// a reference that could leave its folder.
std::vector<fs::path> scene_candidates(const fs::path& project, const fs::path& user_root,
                                       std::string_view reference) {
  if (reference.empty()) return {};
  std::string copy(reference);
  std::replace(copy.begin(), copy.end(), '\\', '/');
  if (copy.size() >= kUserScheme.size() && copy.starts_with(kUserScheme)) {
    std::string rest = copy.substr(kUserScheme.size());
    if (rest.empty() || !scene_rest_is_contained(rest)) return {};
    return {user_root / fs::path(scene_file_name(std::move(rest)))};
  }
  if (!scene_rest_is_contained(copy)) return {};
  const std::string name = scene_file_name(std::move(copy));
  return {project / fs::path(name), project / "scenes" / fs::path(name)};
}

}  // namespace

std::optional<fs::path> resolve_scene_file(const fs::path& project, const fs::path& user_root,
                                           std::string_view reference) {
  for (const fs::path& candidate : scene_candidates(project, user_root, reference))
    if (is_scene_file(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> special_scene_file(const fs::path& project, const fs::path& user_root,
                                           std::string_view reference) {
  for (const fs::path& candidate : scene_candidates(project, user_root, reference)) {
    const vexmora_core::door::Kind kind = vexmora_core::door::kind_of(candidate);
    if (kind == vexmora_core::door::Kind::File || kind == vexmora_core::door::Kind::Outside)
      return std::nullopt;
    if (kind == vexmora_core::door::Kind::Other) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> resolve_scene_file(const app::Editor& editor, std::string_view reference) {
  return resolve_scene_file(editor.project.dir,
                            project::user_path_root(editor.project.dir, editor.app.data_dir), reference);
}

std::optional<std::string> switch_scene(app::Editor& e, std::string_view reference) {
  // 1-2. Nothing changes until the new scene has been read.
  const auto path = resolve_scene_file(e, reference);
  if (!path) {
    // A FIFO or a device in the scene's place is named for what it is.
    const fs::path user = project::user_path_root(e.project.dir, e.app.data_dir);
    const auto special = special_scene_file(e.project.dir, user, reference);
    app::console_log(e.app.console, app::Level::Error,
                     quoted_call(reference) + (special ? special->string() + " is not a regular file"
                                                       : missing_scene_message(reference)));
    return std::nullopt;
  }
  std::vector<vx_ron::UnknownKey> unknown;
  auto doc = vexmora_scene::parse_scene(*path, &unknown);
  if (!doc) {
    app::console_log(e.app.console, app::Level::Error, quoted_call(reference) + scene_doc_error(doc.error()));
    return std::nullopt;
  }
  app::warn_unknown_keys(e.app.console, project::project_file_name(*path, e.project.dir), std::move(unknown));
  app::warn_unknown_words(e.app.console, project::project_file_name(*path, e.project.dir), *doc, *path);

  // The replies the old scene's scripts still wait for are forgotten before
  // anything of it goes; a rollback match keeps its own.
  if (!e.rollback.session) vexmora_script::clear_async_requests(e.script);

  World& world = e.world.entities;
  // 3. The nodes that carry on, in column order.
  std::vector<Entity> kept_order;
  std::unordered_set<std::uint32_t> kept;
  if (const auto* column = world.column<m::Matter>())
    for (const auto& entry : column->dense())
      if (vexmora_core::ecs::is_persistent(world, entry.entity.index)) {
        kept_order.push_back(entry.entity);
        kept.insert(entry.entity.index);
      }

  // 4. The old scene's per-run state; scripts of the nodes that go say
  // goodbye while their world is still whole.
  anim::reset_anim_runtime(e.anim.runtime);
  e.vfx.node_effects.clear();
  e.vfx.spawned.clear();
  // The scatter sources the old scene's scripts declared go with them, with
  // their placed props, and an environment a layer took over is forgotten
  // without being restored.
  e.script.scatter->borrow_mut()->sources.clear();
  clear_scatter_placements(e);
  layer_state(e).environment.reset();
  vexmora_script::reset_frame_state(e.script);
  vexmora_script::destroy_unkept_scripts(e.script, world, kept);
  vexmora_script::reset_host(e.script, kept);
  // The router's focus, press, hover and text editing name old elements.
  ui::reset_ui_routing(e);
  frame::clear_script_drawing(e);
  reset_play_audio(e);

  // 5-6. Everything else goes; a kept node whose parent went keeps its place
  // in the world.
  std::unordered_map<std::uint32_t, Transform> kept_world;
  for (const Entity k : kept_order)
    kept_world.emplace(k.index, vexmora_core::ecs::world_transform(world, k.index));
  std::vector<Entity> doomed;
  if (const auto* transforms = world.column<Transform>())
    for (const auto& entry : transforms->dense())
      if (!kept.contains(entry.entity.index)) doomed.push_back(entry.entity);
  for (const Entity d : doomed) world.despawn(d);
  for (const Entity k : kept_order) {
    const m::Parent* parent = world.get<m::Parent>(k.index);
    if (!parent || world.is_alive(parent->entity)) continue;
    world.remove<m::Parent>(k.index, k.generation);
    world.insert(k, kept_world.at(k.index));
  }

  // 7-8. The new scene; its lighting, sky and post-processing win over those
  // that came along with kept nodes.
  vexmora_scene::instantiate_scene(*doc, world);
  if (!kept.empty()) {
    // Light holders need not be nodes: they are looked up in their own column.
    if (const auto* lights = world.column<m::Light>()) {
      std::vector<Entity> holders;
      for (const auto& entry : lights->dense()) holders.push_back(entry.entity);
      if (holders.size() >= 2)
        for (const Entity h : holders)
          if (kept.contains(h.index)) world.despawn(h);
    }
    drop_kept_duplicates(world, kept, [&](Entity x) {
      return world.get<m::Matter>(x.index)->as<m::Matter::Skybox>() != nullptr;
    });
    drop_kept_duplicates(world, kept, [&](Entity x) {
      return world.get<m::Matter>(x.index)->as<m::Matter::PostProcess>() != nullptr;
    });
  }

  // 10. The new current scene; scripts read its name from now on.
  project::set_current_scene(e, *path);
  vexmora_script::set_scene_name(e.script, e.project.scene_name.empty() ? "untitled" : e.project.scene_name);
  terrain::load_terrain_field(e);
  world::load_map_assets(e);
  world::adopt_paint(e);
  world::adopt_tex_paint(e);
  project::load_bake_caches(e);
  // 11. Paint meshes built for the old scene's nodes go.
  world::paint_tables(e).paint_mesh_cache.clear();
  // 12-14. Models, a fresh physics world (kept bodies start again from their
  // components) and the scene's sound.
  project::preload_scene_models(e);
  // The old scene's too-large verdicts go with it.
  e.world.too_large_to_collide.clear();
  e.world.physics = world::simulated_physics_world(build_play_physics(e));
  // A freeze `physics.step` left in the old scene does not hold the new one.
  lift_step_freeze(e);
  vfx::sync_vfx_nodes(e.vfx, e.world.entities);
  start_play_audio(e);
  e.frame.scene_tick = e.frame.tick_counter;
  app::console_log(e.app.console, app::Level::Info, "\u23F5 scene \u2192 " + e.project.scene_name);
  if (e.project.scene_ref.empty()) return "scenes/" + e.project.scene_name + ".ron";
  return e.project.scene_ref;
}

void apply_scene_requests(app::Editor& e) {
  std::vector<vexmora_script::SceneRequest> requests = std::exchange(e.frame.scene_requests, {});
  for (const auto& request : requests) {
    if (const auto* load = std::get_if<vexmora_script::LoadScene>(&request)) {
      // Terrain edited during play reaches the scripts' terrain save folder
      // before the world goes. A host flushes too: the terrain load that
      // follows forgets which fields were edited, so skipping the flush would
      // lose every edit since the last checkpoint. A joiner never gets here:
      // it follows the host's switch, which is not its own to save.
      if (e.net.client_session) {
        app::console_log(e.app.console, app::Level::Warning,
                         "scene.load(\"" + load->name +
                             "\"): only the server switches scenes in a session \u2014 send it an RPC (net.send) and "
                             "let ITS script call scene.load");
        continue;
      }
      terrain::flush_terrain_to_save_slot(e);
      const auto switched = switch_scene(e, load->name);
      if (!switched) continue;
      if (e.net.server_session) {
        // The peers follow to the new scene, whose nodes are numbered afresh.
        e.net.server_session->send_scene(*switched);
        e.net.server_session->reset_replication(e.world.entities);
        net::reset_voice_playback(e);
        // The old match's replay is saved before the new match starts.
        rollback::end_rollback_match(e);
        if (rollback::has_rollback_nodes(e.world.entities))
          rollback::start_referee(e);
        else if (vexmora_net::NetSession& hosted = *e.net.server_session; hosted.rollback_active)
          hosted.start_rollback_match(false, hosted.input_delay, hosted.rollback_seed);
        e.net.net_base = vexmora_scene::snapshot_world_docs(e.world.entities);
      }
      if (e.window.mouse_lock_wanted) e.window.mouse_lock_wanted = false;
      e.window.mouse_lock_suspended = false;
      vexmora_script::dispatch_scene_loaded(e.script, e.world.entities, e.project.scene_name, false);
    }
    if (const auto* layer = std::get_if<vexmora_script::LoadLayer>(&request)) {
      const std::vector<Entity> nodes = load_scene_layer(e, layer->name, layer->environment, layer->offset);
      // The peers load the same layer, numbering its nodes as the host did.
      if (layer->replicate && !nodes.empty() && e.net.server_session) {
        const std::string name(vexmora_core::text::trim_white_space(layer->name));
        const vexmora_core::math::DVec3 at = layer->offset.value_or(vexmora_core::math::DVec3(0.0));
        e.net.server_session->send_layer_load(e.world.entities, name, name, {at.x, at.y, at.z}, layer->environment,
                                              nodes);
      }
    }
    if (const auto* unload = std::get_if<vexmora_script::UnloadLayer>(&request)) {
      if (e.net.server_session)
        e.net.server_session->send_layer_unload(vexmora_core::text::trim_white_space(unload->name));
      unload_scene_layer(e, unload->name);
    }
  }
}

void take_scene_requests(app::Editor& e) {
  std::vector<vexmora_script::SceneRequest> fresh;
  fresh.swap(*e.script.scene_requests->borrow_mut());
  if (fresh.empty()) return;
  e.frame.scene_requests.insert(e.frame.scene_requests.end(), std::make_move_iterator(fresh.begin()),
                                std::make_move_iterator(fresh.end()));
}

}  // namespace vexmora_editor::play
