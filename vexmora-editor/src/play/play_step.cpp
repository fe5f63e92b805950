#include "play/play_step.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "app/editor.hpp"
#include "frame/frame_pace.hpp"
#include "window/window_loop.hpp"
#include "vexmora_core/hierarchy.hpp"
#include "vexmora_input/system.hpp"
#include "vexmora_script/host.hpp"
#include "play/spawn.hpp"
#include "ui/ui_nav.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/profile.hpp"
#include "vexmora_core/project_budget.hpp"
#include "vexmora_scene/ui_spec.hpp"

namespace vexmora_editor::play {

vexmora_script::CameraAim camera_aim(const vexmora_core::ecs::World& world) {
  vexmora_script::CameraAim aim;
  const auto camera = vexmora_core::ecs::active_camera(world);
  if (!camera) return aim;
  const auto q = vexmora_core::ecs::world_transform(world, camera->index).rotation;
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  // Rotation = Ry(yaw) · Rx(pitch) · Rz(roll); the roll is dropped.
  const double m13 = 2.0 * (x * z + w * y);
  const double m23 = 2.0 * (y * z - w * x);
  const double m33 = 1.0 - 2.0 * (x * x + y * y);
  const double m31 = 2.0 * (x * z - w * y);
  const double m11 = 1.0 - 2.0 * (y * y + z * z);
  const double pitch = std::asin(std::clamp(-m23, -1.0, 1.0));
  const double yaw = std::abs(m23) < 0.9999999 ? std::atan2(m13, m33) : std::atan2(-m31, m11);
  aim.present = true;
  aim.yaw = static_cast<float>(yaw);
  aim.pitch = static_cast<float>(pitch);
  return aim;
}

std::vector<vexmora_script::TouchRecord> collect_touches(const vexmora_input::InputState& input) {
  using Phase = vexmora_script::TouchRecord::Phase;
  std::vector<vexmora_script::TouchRecord> out;
  out.reserve(input.touches.size());
  for (const auto& [id, t] : input.touches) {
    vexmora_script::TouchRecord r;
    r.id = id;
    r.x = t.position.x;
    r.y = t.position.y;
    r.dx = t.moved_by.x;
    r.dy = t.moved_by.y;
    r.began = t.began;
    r.ui = t.drives_pointer;
    if (t.ended_as) {
      // A lifted or cancelled touch presses on nothing any more.
      r.phase = *t.ended_as == "cancelled" ? Phase::cancelled : Phase::ended;
      r.pressure = 0.0f;
    } else {
      r.phase = t.began ? Phase::began : t.moved ? Phase::moved : Phase::held;
      r.pressure = t.pressure;
    }
    out.push_back(r);
  }
  return out;
}

vexmora_script::InputSnapshot neutral_input(const vexmora_script::CameraAim& aim) {
  vexmora_script::InputSnapshot s;
  s.aim = aim;
  return s;
}

void apply_pointer_lock_request(app::Editor& e) {
  using Request = vexmora_script::MouseLockRequest;
  const Request request = std::exchange(*e.script.mouse_lock_request->borrow_mut(), Request::none);
  window::WindowState& w = e.window;
  if (request == Request::lock) {
    if (w.mouse_lock_wanted) return;
    w.mouse_lock_wanted = true;
    // While the player holds the mouse (Escape), the lock waits for the
    // click that gives it back.
    if (window::mouse_lock_in_force(w) && w.handle) w.cursor_recentre = window::apply_mouse_lock(*w.handle, true);
  } else if (request == Request::unlock) {
    w.mouse_lock_suspended = false;
    if (!w.mouse_lock_wanted) return;
    w.mouse_lock_wanted = false;
    if (w.handle) (void)window::apply_mouse_lock(*w.handle, false);
    w.cursor_recentre = false;
  }
}

vexmora_input::RawInput frame_raw_input(const app::Editor& e) {
  // The key and button edges since the last frame join the pads' edges; a
  // released cursor moves, scrolls and clicks nothing.
  const vexmora_input::InputState& in = e.input;
  vexmora_input::RawInput raw = in.raw;
  raw.pressed_edges.insert(in.frame_pressed_sources.begin(), in.frame_pressed_sources.end());
  raw.released_edges.insert(in.frame_released_sources.begin(), in.frame_released_sources.end());
  if (e.window.mouse_lock_suspended) {
    raw.mouse_axes = {};
    raw.mouse_held = {};
    auto mouse = [](const vexmora_input::Source& src) { return src.kind == vexmora_input::SourceKind::Mouse; };
    std::erase_if(raw.pressed_edges, mouse);
    std::erase_if(raw.released_edges, mouse);
  }
  return raw;
}

ScriptFrameSetup sync_script_components(app::Editor& e, float dt) {
  ScriptFrameSetup setup;
  // The Play clock stands still while Play is paused.
  setup.dt = e.frame.paused ? 0.0f : dt;
  e.frame.game_time += setup.dt;
  setup.scripts_folder = e.project.dir / "scripts";
  setup.aim = camera_aim(e.world.entities);

  // The frame's raw input; a released cursor moves, scrolls and clicks nothing.
  const vexmora_input::InputState& in = e.input;
  vexmora_script::InputSnapshot& s = setup.input;
  s.typed = in.typed_text_frame;
  s.touches = collect_touches(in);
  s.held_keys = in.held_key_names;
  s.pressed_keys = in.frame_pressed_key_names;
  s.released_keys = in.frame_released_key_names;
  if (in.cursor_position) s.cursor_x = in.cursor_position->x, s.cursor_y = in.cursor_position->y;
  if (!e.window.mouse_lock_suspended) {
    s.mouse_dx = in.raw_mouse_motion.x;
    s.mouse_dy = in.raw_mouse_motion.y;
    s.scroll = in.wheel_lines;
    s.buttons_held = in.pointer_held;
    s.buttons_clicked = in.pointer_frame_pressed;
  }
  s.aim = setup.aim;
  if (!e.window.input_focused) s = neutral_input(setup.aim);
  *e.script.input->borrow_mut() = s;

  // The action map for the frame, with the game's delta time. A window
  // without input focus gives the game nothing, its actions included:
  // nothing held, no pads, no motion.
  vexmora_input::system::input_frame_update(*e.script.input_actions->borrow_mut(),
                                            e.window.input_focused ? frame_raw_input(e) : vexmora_input::RawInput{},
                                            setup.dt);

  *e.script.project_folder->borrow_mut() = e.project.dir;
  *e.script.data_folder->borrow_mut() = e.app.data_dir;
  vexmora_script::set_scene_name(e.script, e.project.scene_name.empty() ? "untitled" : e.project.scene_name);
  // The project's materials by name, for `node.material = path`: taken
  // afresh each frame, so a material file edited during Play is the one set.
  {
    auto library = e.script.material_library->borrow_mut();
    library->clear();
    for (const auto& [name, material] : e.project.material_library) library->insert_or_assign(name, material);
  }

  // Repeaters are brought up to date before the UI routes its events and
  // before any script of the frame runs.
  namespace prof = vexmora_core::profile;
  const auto start = e.frame.clock->now();
  upkeep_ui_repeaters(e);
  ui::dispatch_ui_events(e);
  // What the UI took (typed text for a field, the wheel for a scroll area)
  // does not reach the scripts this frame.
  if (e.input.typed_text_frame.empty()) s.typed.clear();
  if (e.input.wheel_lines == 0.0f) s.scroll = 0.0f;
  // A touch the UI claimed this frame reads as the UI's from this frame on.
  s.touches = collect_touches(e.input);
  if (!e.window.input_focused) s.touches.clear();
  {
    auto shown = e.script.input->borrow_mut();
    shown->typed = s.typed;
    shown->scroll = s.scroll;
    shown->touches = s.touches;
  }
  e.frame.profiler.borrow_mut()->profile_add(prof::ProfileCategory::Ui,
                                             prof::elapsed_ms_between(start, e.frame.clock->now()));
  return setup;
}

namespace {

std::string repeater_name_of(const vexmora_core::ecs::World& world, std::uint32_t index) {
  if (const auto* name = world.get<vexmora_core::matter::Name>(index); name && !name->value.empty()) return name->value;
  return "node " + std::to_string(index);
}

// An ancestor of `index` that repeats `name` too: the element is part of a
// copy of its own template, which would make another copy of it every frame.
bool inside_own_template(const vexmora_core::ecs::World& world, std::uint32_t index, const std::string& name) {
  namespace m = vexmora_core::matter;
  std::uint32_t at = index;
  for (std::size_t depth = 0; depth < 4096; ++depth) {
    const auto* parent = world.get<m::Parent>(at);
    if (parent == nullptr) return false;
    at = parent->entity.index;
    if (const auto* spec = world.get<vexmora_ui::ElementSpec>(at);
        spec && spec->repeater && spec->repeater->template_name == name)
      return true;
  }
  return true;  // deeper than any scene builds by hand: a chain of copies
}

}  // namespace

RepeaterPlan plan_ui_repeaters(const vexmora_core::ecs::World& world,
                               const std::shared_ptr<vexmora_core::MemoryBudget>& share) {
  namespace m = vexmora_core::matter;
  RepeaterPlan plan;
  plan.held = vexmora_core::BudgetHold(share, 0);
  const auto* specs = world.column<vexmora_ui::ElementSpec>();
  if (specs == nullptr) return plan;
  std::unordered_map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> groups;
  if (const auto* numbers = world.column<m::RepeatIndex>()) {
    for (const auto& entry : numbers->dense()) {
      if (const auto* parent = world.get<m::Parent>(entry.entity.index)) {
        groups[parent->entity.index].emplace_back(entry.value.value, entry.entity.index);
      }
    }
  }
  struct Job {
    std::uint32_t element;
    const vexmora_ui::RepeatSpec* repeater;
    std::size_t kept;
  };
  std::vector<Job> jobs;
  for (const auto& entry : specs->dense()) {
    const auto& repeater = entry.value.repeater;
    if (!repeater || repeater->template_name.empty()) continue;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> children;
    if (auto it = groups.find(entry.entity.index); it != groups.end()) children = std::move(it->second);
    std::stable_sort(children.begin(), children.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = repeater->count; i < children.size(); ++i) plan.destroy.push_back(children[i].second);
    const std::size_t kept = std::min<std::size_t>(children.size(), repeater->count);
    // The copies kept are weighed first, so that a later count cannot take
    // the room of copies already made.
    if (share) (void)plan.held.grow(kept * kRepeatedElementBytes);
    jobs.push_back({entry.entity.index, &*repeater, kept});
  }
  for (const Job& job : jobs) {
    const std::size_t missing = job.repeater->count - job.kept;
    if (missing == 0) continue;
    const std::string& name = job.repeater->template_name;
    if (inside_own_template(world, job.element, name)) {
      plan.refused.emplace_back(name + "@cycle",
                                "UI repeater " + repeater_name_of(world, job.element) + " repeats prefab " + name +
                                    " inside a copy of itself; its copies are not made");
      continue;
    }
    std::size_t fits = missing;
    if (share) {
      const std::uint64_t room = share->limit() - std::min(share->limit(), share->held());
      fits = static_cast<std::size_t>(std::min<std::uint64_t>(missing, room / kRepeatedElementBytes));
      (void)plan.held.grow(fits * kRepeatedElementBytes);
    }
    if (fits < missing) {
      plan.refused.emplace_back(
          name + "@" + std::to_string(job.element),
          "UI repeater " + repeater_name_of(world, job.element) + " of " + name + ": " +
              vexmora_core::share_refusal(vexmora_core::BudgetShare::UiElements,
                                          "a count of " + std::to_string(job.repeater->count)) +
              "; " + std::to_string(job.kept + fits) + " copies are made");
    }
    for (std::size_t i = 0; i < fits; ++i) plan.spawn.emplace_back(name, job.element);
  }
  return plan;
}

void number_repeated_children(vexmora_core::ecs::World& world) {
  namespace m = vexmora_core::matter;
  const auto* specs = world.column<vexmora_ui::ElementSpec>();
  const auto* parents = world.column<m::Parent>();
  if (specs == nullptr || parents == nullptr) return;
  std::vector<vexmora_core::ecs::Entity> elements;
  for (const auto& entry : specs->dense()) {
    if (entry.value.repeater) elements.push_back(entry.entity);
  }
  for (const auto element : elements) {
    std::vector<vexmora_core::ecs::Entity> children;
    for (const auto& entry : world.column<m::Parent>()->dense()) {
      if (entry.value.entity == element) children.push_back(entry.entity);
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (!world.is_alive(children[i])) continue;
      world.insert(children[i], m::RepeatIndex{static_cast<std::uint32_t>(i)});
    }
  }
}

void upkeep_ui_repeaters(app::Editor& e) {
  if (!e.frame.playing) return;
  e.ui.repeated.reset();
  RepeaterPlan plan =
      plan_ui_repeaters(e.world.entities, e.project.budget.share(vexmora_core::BudgetShare::UiElements));
  e.ui.repeated = std::move(plan.held);
  for (auto& [key, text] : plan.refused)
    if (e.ui.refused_repeaters.insert(std::move(key)).second)
      app::console_log(e.app.console, app::Level::Warning, text);
  if (!plan.destroy.empty()) destroy_node(e, plan.destroy);
  if (!plan.spawn.empty()) {
    std::vector<vexmora_script::SpawnRequest> spawns;
    for (auto& [prefab, parent] : plan.spawn) {
      vexmora_script::SpawnRequest request;
      request.prefab = std::move(prefab);
      request.parent = parent;
      spawns.push_back(std::move(request));
    }
    spawn_for_script(e, std::move(spawns), {});
  }
  number_repeated_children(e.world.entities);
}

}  // namespace vexmora_editor::play
