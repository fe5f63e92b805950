#include "frame/play_step.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "anim/update.hpp"
#include "app/console.hpp"
#include "app/editor.hpp"
#include "frame/frame_pace.hpp"
#include "net/ghost.hpp"
#include "net/net.hpp"
#include "net/prediction.hpp"
#include "play/commands.hpp"
#include "play/play_app.hpp"
#include "play/play_audio.hpp"
#include "play/play_assembly.hpp"
#include "play/play_physics.hpp"
#include "play/play_water.hpp"
#include "play/space.hpp"
#include "play/play_step.hpp"
#include "project/textures.hpp"
#include "rollback/rollback_session.hpp"
#include "render/decals.hpp"
#include "terrain/terrain_edit.hpp"
#include "terrain/terrain_queries.hpp"
#include "ui/ui_nav.hpp"
#include "play/scene_switch.hpp"
#include "play/worker_results.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_core/profile.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/save_api.hpp"
#include "vexmora_script/sched_api.hpp"
#include "world/map_edit.hpp"

namespace vexmora_editor::frame {
namespace prof = vexmora_core::profile;

namespace {
void saturating_increment(std::uint32_t& v) {
  if (v != std::numeric_limits<std::uint32_t>::max()) ++v;
}

void clear_tick_edges(vexmora_input::InputState& in) {
  in.tick_pressed_key_names.clear();
  in.tick_released_key_names.clear();
  in.typed_text_tick.clear();
  in.pointer_tick_pressed = {};
  in.pressed_sources.clear();
  in.released_sources.clear();
  in.tick_mouse_motion = {};
  in.tick_wheel_lines = 0.0f;
}

// Runs script code, booking its time under "scripts" while the profiler is
// on, less what it booked under "mirror" itself.
template <class F>
void timed_scripts(FrameState& f, F&& run) {
  auto mirror_total = [&f] {
    auto p = f.profiler.borrow_mut();
    auto it = p->category_frame.find(prof::ProfileCategory::Mirror);
    return it == p->category_frame.end() ? 0.0f : it->second;
  };
  if (!f.profiler.borrow_mut()->enabled) {
    run();
    return;
  }
  const float m0 = mirror_total();
  const auto start = f.clock->now();
  run();
  const float t = prof::elapsed_ms_between(start, f.clock->now());
  const float m1 = mirror_total();
  f.profiler.borrow_mut()->profile_add(prof::ProfileCategory::Scripts, std::max(0.0f, t - (m1 - m0)));
}

// The tick's basic input: the edges since the last tick are taken (so each
// reaches exactly one tick, whichever frame runs it), the held state copied.
void take_tick_input(app::Editor& e, const vexmora_script::CameraAim& aim) {
  vexmora_input::InputState& in = e.input;
  const bool suspended = e.window.mouse_lock_suspended;
  vexmora_script::InputSnapshot t;
  t.pressed_keys = std::exchange(in.tick_pressed_key_names, {});
  t.released_keys = std::exchange(in.tick_released_key_names, {});
  t.typed = std::exchange(in.typed_text_tick, {});
  const auto pressed = std::exchange(in.pointer_tick_pressed, {});
  t.held_keys = in.held_key_names;
  if (in.cursor_position) t.cursor_x = in.cursor_position->x, t.cursor_y = in.cursor_position->y;
  t.touches = play::collect_touches(in);
  if (!suspended) {
    t.buttons_clicked = pressed;
    t.buttons_held = in.pointer_held;
    t.mouse_dx = in.tick_mouse_motion.x;
    t.mouse_dy = in.tick_mouse_motion.y;
    t.scroll = in.tick_wheel_lines;
  }
  t.aim = aim;
  if (!e.window.input_focused) t = play::neutral_input(aim);
  e.frame.tick_input = t;
  *e.script.input->borrow_mut() = std::move(t);
  // The action map's sources, motion and wheel for the tick are taken with
  // it. In a rollback match the driver samples them instead, for a tick
  // ahead, and exchanges and corrects every player's input.
  if (e.rollback.session) {
    rollback::drive_rollback_session(e);
    return;
  }
  const vexmora_input::RawInput raw = take_tick_raw_input(e);
  vexmora_input::system::input_tick(*e.script.input_actions->borrow_mut(), raw, e.frame.tick_length);
}

void run_one_tick(app::Editor& e, const std::optional<vexmora_core::math::DVec3>& focus,
                  const vexmora_script::CameraAim& aim) {
  FrameState& f = e.frame;
  play::update_space(e, f.tick_length);
  ++f.tick_counter;
  // The tick's session time, handed to the timers and the fixed hooks.
  const float session_time = static_cast<float>(f.tick_counter) * f.tick_length;
  take_tick_input(e, aim);
  vexmora_physics::PhysicsWorld* sim = e.world.physics->simulation();
  if (sim) play::publish_physics_state(e, *sim);
  net::hosted_intake(e, f.tick_counter, session_time);
  timed_scripts(f, [&] { net::run_predicted_hooks(e, session_time); });
  play::sync_assembly_bodies(e);
  timed_scripts(f, [&] { vexmora_script::run_scheduler(e.script, e.world.entities, f.tick_length, session_time); });
  if (sim) {
    play::take_back_static_colliders(e, *sim);
    vexmora_physics::sync_bodies_from_ecs(*sim, e.world.entities);
    play::apply_script_body_writes(e, *sim);
  }
  play::apply_assembly_commands(e);
  // Edits queued by the fixed hooks land before this tick's physics step.
  terrain::apply_terrain_edits(e);
  // Every 5 s of ticks the save slot reaches the disk, when it changed.
  if (f.tick_counter % 300 == 0) vexmora_script::flush_save_store(e.script);
  play::take_pause_request(e);
  if (sim) {
    play::sync_collider_enabled_state(e, *sim);
    play::refresh_edited_tilemaps(e.world.entities, *sim, e.project.tilesets, play::physics_views(e).tile_journal,
                                  &e.world.collider_placements);
  }
  // A single step asked for while the physics is paused steps it: that is
  // what a frame stepper asks for.
  if (f.physics_paused && !f.paused) {
    // Paused physics banks no forces for later.
    if (sim) sim->queued_forces.clear();
  } else {
    // A body that the water throws clear within this very step would never
    // be seen in it afterwards; each pair is told once, so looking before
    // the step as well costs no second line.
    if (sim) play::warn_water_density(e, *sim);
    const auto start = f.clock->now();
    e.world.physics->step(f.tick_length, focus);
    auto profiler = f.profiler.borrow_mut();
    if (profiler->enabled)
      profiler->profile_add(prof::ProfileCategory::Physics, prof::elapsed_ms_between(start, f.clock->now()));
  }
  if (sim) {
    play::warn_water_density(e, *sim);
    play::warn_contact_cap(e, *sim);
    play::run_contact_hooks(e, *sim);
    // Velocities the hooks set count from this tick on.
    play::apply_velocity_writes(e, *sim);
  }
  net::update_network(e, f.tick_counter);
}

std::string format_ms(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(v));
  return buf;
}
}  // namespace

vexmora_input::RawInput raw_input_snapshot(const app::Editor& e) {
  vexmora_input::RawInput raw = e.input.raw;
  raw.pressed_edges = e.input.pressed_sources;
  raw.released_edges = e.input.released_sources;
  if (e.window.mouse_lock_suspended) {
    auto mouse_button = [](const vexmora_input::Source& s) { return s.kind == vexmora_input::SourceKind::Mouse; };
    std::erase_if(raw.pressed_edges, mouse_button);
    std::erase_if(raw.released_edges, mouse_button);
  }
  return raw;
}

vexmora_input::RawInput take_tick_raw_input(app::Editor& e) {
  vexmora_input::InputState& in = e.input;
  vexmora_input::RawInput raw = raw_input_snapshot(e);
  // A released cursor moves and scrolls nothing.
  if (!e.window.mouse_lock_suspended)
    raw.mouse_axes = {in.tick_mouse_motion.x, in.tick_mouse_motion.y, 0.0f, in.tick_wheel_lines};
  else
    raw.mouse_axes = {};
  in.pressed_sources.clear();
  in.released_sources.clear();
  in.tick_mouse_motion = {};
  in.tick_wheel_lines = 0.0f;
  // A window without input focus gives the tick nothing, its actions
  // included, as it gives the tick's basic input.
  if (!e.window.input_focused) return {};
  return raw;
}

bool overload_catches_up(const app::Editor& e) {
  // Slow motion would stretch a match's ticks on this machine alone.
  // So would it a session's, a ghost client's included.
  return e.rollback.session.has_value() || e.net.server_session || e.net.ghost_client ||
         e.project.tick_overload_catches_up();
}

void start_play(app::Editor& e) {
  FrameState& f = e.frame;
  f.playing = true;
  f.paused = false;
  f.physics_paused = false;
  f.step_frozen = false;
  *e.script.pause_request->borrow_mut() = std::nullopt;
  *e.script.paused_view->borrow_mut() = false;
  *e.script.step_request->borrow_mut() = 0;
  f.tick_accumulator = 0.0f;
  f.tick_counter = 0;
  f.scene_tick = 0;
  play::reset_space(e);
  // The maps that loaded layers brought in go with them.
  {
    std::vector<std::string> layers;
    for (const auto& [name, ids] : world::map_tables(e).map_layers) layers.push_back(name);
    for (const std::string& name : layers) world::drop_map_layer(e, name);
  }
  f.overload = {};
  f.profiler.borrow_mut()->overloaded = false;
  f.mirror_warned = false;
  e.terrain.terrain_collider_warned = false;
  // Play may move terrains and occluders: the atlas is packed afresh.
  e.render.field_volumes_dirty = true;
  clear_tick_edges(e.input);
  vexmora_input::system::reset_input_state(*e.script.input_actions->borrow_mut());
  e.world.too_large_to_collide.clear();
  e.world.physics = world::simulated_physics_world(play::build_play_physics(e));
  play::assembly_keep_live(e).clear();
  f.frame_cap = 0.0f;
  // Dynamic resolution is the running game's to ask for.
  f.presentation.auto_scale_mode = 2;
  clear_script_drawing(e);
  // A run starts with no decals: a fresh store (same limit) and its meshes gone.
  {
    auto store = e.script.decals->borrow_mut();
    *store = vexmora_script::fresh_decal_store(store->max_decals);
  }
  render::update_decals(e);
}

void hand_over_script_drawing(app::Editor& e) {
  vexmora_script::ScriptHost& h = e.script;
  render::ScriptDrawing& out = e.render.script_drawing;
  out.draw_lines = std::exchange(*h.draw_lines->borrow_mut(), {});
  out.draw_triangles = std::exchange(*h.draw_triangles->borrow_mut(), {});
  std::vector<vexmora_script::DrawQuad> quads = std::exchange(*h.draw_quads->borrow_mut(), {});
  out.draw_quads.clear();
  out.draw_quads.reserve(quads.size());
  for (auto& quad : quads)
    if (auto id = project::load_texture(e, quad.texture)) out.draw_quads.emplace_back(*id, std::move(quad));
  std::stable_sort(out.draw_quads.begin(), out.draw_quads.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.screen_shapes = std::exchange(*h.screen_shapes->borrow_mut(), {});
  out.screen_texts = std::exchange(*h.screen_texts->borrow_mut(), {});
  out.gizmo_lines = std::exchange(*h.gizmos->borrow_mut(), {});
  net::append_ghost_spheres(e, out.gizmo_lines);
}

void clear_script_draw_queues(vexmora_script::ScriptHost& h) {
  h.draw_lines->borrow_mut()->clear();
  h.draw_triangles->borrow_mut()->clear();
  h.draw_quads->borrow_mut()->clear();
  h.screen_shapes->borrow_mut()->clear();
  h.screen_texts->borrow_mut()->clear();
  h.gizmos->borrow_mut()->clear();
}

void clear_script_drawing(app::Editor& e) {
  clear_script_draw_queues(e.script);
  e.render.script_drawing = {};
}

void play_frame_step(app::Editor& e, float dt) {
  if (!e.frame.playing) {
    ui::dispatch_ui_events(e);  // stopping play leaves no hover, focus or drag behind
    return;
  }
  FrameState& f = e.frame;
  // The settings in force, as the `app` getters answer them this frame.
  play::publish_app_info(e);
  // The scene changes scripts asked for last frame, before any script runs.
  play::apply_scene_requests(e);
  // The game delta (0 while the tick is frozen) and the Play clock.
  play::ScriptFrameSetup setup = play::sync_script_components(e, dt);
  play::publish_audio_status(e);
  play::sync_assembly_bodies(e);
  play::publish_water_volumes(e);
  // The scripts query the colliders the last pass lent them; the first pass
  // of a run, or one after a rebuild, has them lent here.
  if (vexmora_physics::PhysicsWorld* world = e.world.physics ? e.world.physics->simulation() : nullptr;
      world && !play::physics_views(e).lent)
    play::publish_physics_state(e, *world);
  // The terrain queries read the terrains resident now.
  terrain::publish_terrain_volumes(e);
  timed_scripts(f, [&] {
    vexmora_script::run_scene_scripts(e.script, e.world.entities, setup.scripts_folder, setup.dt, f.game_time);
  });
  timed_scripts(f, [&] { ui::run_ui_listener_step(e); });
  play::take_scene_requests(e);
  play::apply_pointer_lock_request(e);
  play::take_access_and_captions(e, setup.dt);
  // Water the scripts froze or thawed in `update` holds or lets go of its
  // bodies from this frame's ticks on.
  play::apply_water_freezes(e);
  // Models and textures the workers finished, and what the water pass asked
  // of them, before the animators and the physics upkeep use them.
  play::poll_worker_results(e);
  // Ticks asked for in `update` and the UI listeners freeze the tick now:
  // the animators advance by those ticks and this frame's ticks run them.
  // While the tick is frozen no tick takes the pause request, so the frame
  // does: `physics.pause(false)` lets go of a single-step freeze.
  if (e.frame.paused) play::take_pause_request(e);
  play::take_step_request(e);
  // Animators advance after the scripts' update and before the ticks, so
  // clip events reach the scripts within the same frame.
  anim::run_animators(e, setup.dt);
  vexmora_physics::PhysicsWorld* sim = e.world.physics ? e.world.physics->simulation() : nullptr;
  if (sim) {
    play::refit_moving_colliders(e, *sim);
    play::refresh_gravity_and_water(e, *sim);
    play::take_back_static_colliders(e, *sim);
    // A map `update` edited collides as edited for the frame's rays, even in
    // a frame that runs no tick.
    play::refresh_edited_tilemaps(e.world.entities, *sim, e.project.tilesets, play::physics_views(e).tile_journal,
                                  &e.world.collider_placements);
    vexmora_physics::sync_bodies_from_ecs(*sim, e.world.entities);
    play::apply_script_body_writes(e, *sim);
  }
  play::apply_assembly_commands(e);
  terrain::apply_terrain_edits(e);
  run_fixed_ticks(e, setup.dt, setup.aim);
  render::update_decals(e);
  // The ticks left their own input in the host; `lateUpdate` and the next
  // `update` read the frame's.
  *e.script.input->borrow_mut() = std::move(setup.input);
  sim = e.world.physics ? e.world.physics->simulation() : nullptr;
  if (sim) play::publish_physics_state(e, *sim);
  timed_scripts(f, [&] { vexmora_script::run_late_hooks(e.script, e.world.entities, setup.dt, f.game_time); });
  // Velocities set in `lateUpdate` count from the next tick on.
  if (sim) {
    play::take_back_static_colliders(e, *sim);
    play::apply_velocity_writes(e, *sim);
  }
  hand_over_script_drawing(e);
  // Last, what the scripts queued for the host (spawns, removals, sound).
  play::apply_script_commands(e, setup.dt);
}

void run_fixed_ticks(app::Editor& e, float dt, const vexmora_script::CameraAim& aim) {
  FrameState& f = e.frame;
  f.ticks_last_frame = 0;
  std::optional<vexmora_core::math::DVec3> focus;
  if (auto camera = vexmora_core::ecs::active_camera(e.world.entities))
    focus = vexmora_core::ecs::world_transform(e.world.entities, camera->index).position;
  if (!e.world.physics) return;

  const float banked = static_cast<float>(f.max_ticks_banked) * f.tick_length;
  f.tick_accumulator += dt;
  if (f.tick_accumulator > banked) f.tick_accumulator = banked;
  if (f.paused)
    f.tick_accumulator = 0.0f;
  else
    f.queued_steps = 0;
  const bool catch_up = overload_catches_up(e);
  const bool slow_motion = f.overload.active && !catch_up;
  const auto start = f.clock->now();

  std::uint32_t n = 0;
  bool monitor = true;
  for (;;) {
    if (!f.paused) {
      if (slow_motion && n > 0) {
        // One tick per frame: the whole ticks are dropped, the fraction stays.
        if (f.tick_accumulator >= f.tick_length) f.tick_accumulator = std::fmod(f.tick_accumulator, f.tick_length);
        break;
      }
      if (f.tick_accumulator < f.tick_length) break;
      f.tick_accumulator -= f.tick_length;
    } else {
      if (f.queued_steps == 0) {
        monitor = false;
        break;
      }
      --f.queued_steps;
    }
    run_one_tick(e, focus, aim);
    ++n;
  }
  f.ticks_last_frame = n;

  if (!f.paused && monitor)
    feed_overload_monitor(f, e.app.console, n, prof::elapsed_ms_between(start, f.clock->now()), catch_up);
  // With the physics step skipped the bodies hold their last stepped pose:
  // blending towards the pose before it would shake every body in place.
  const float alpha = f.paused ? 0.0f : f.physics_paused ? 1.0f : f.tick_accumulator / f.tick_length;
  e.world.physics->write_interpolated_poses(e.world.entities, alpha);
  net::apply_correction_offset(e);
}

void feed_overload_monitor(FrameState& f, app::Console& console, std::uint32_t ticks, float ms, bool catch_up) {
  OverloadMonitor& m = f.overload;
  const float budget = f.tick_length * 1000.0f;
  bool entered = false;
  if (ticks > 0) {
    const float per_tick = ms / static_cast<float>(ticks);
    saturating_increment(m.samples);
    m.ema_ms = m.samples == 1 ? per_tick : m.ema_ms + (per_tick - m.ema_ms) * 0.2f;
    if (per_tick > budget)
      saturating_increment(m.over_frames);
    else
      m.over_frames = 0;
    if (m.active) {
      if (budget * 0.8f > m.ema_ms) m.active = false;
    } else if (m.samples >= 5 && m.over_frames >= 6 && m.ema_ms > budget) {
      m.active = true;
      entered = true;
    }
  }
  auto profiler = f.profiler.borrow_mut();
  profiler->overloaded = m.active;

  // A profiling window of 60 frames finds where the time goes before the
  // warning names it; an overload gone by then is not reported.
  bool close = false;
  if (entered && !m.warned) {
    if (profiler->enabled && profiler->frames > 0) {
      close = true;
    } else {
      profiler->profile_enable(true);
      m.profile_armed = true;
      m.profile_frames = 59;
    }
  } else if (m.profile_armed) {
    if (m.profile_frames == 0)
      close = true;
    else
      --m.profile_frames;
  }
  if (!close) return;
  m.profile_armed = false;
  if (!m.active || m.warned) return;
  m.warned = true;
  const char* policy = catch_up ? "It keeps catching up, so the frame rate will fall as far as it has to"
                                : "It now runs one tick per frame, so it plays in slow motion instead of dropping to a "
                                  "few frames a second";
  app::console_log(console, app::Level::Warning,
                   "The fixed tick costs " + format_ms(m.ema_ms) + " ms, more than its " + format_ms(budget) +
                       " ms slice: this machine can't run the game in real time. " + policy +
                       ". Top costs per frame: " + profiler->profile_report(3) +
                       ". perf.overloaded() tells a script; the ⏱ panel has the whole breakdown.");
}

}  // namespace vexmora_editor::frame
