/*
 * Gives cameras that name a target their own textures and draws the scene into them. Each frame
 * the cameras are collected from the world, targets that no camera names are released, the rest
 * are sorted by name and planned, and the due ones are drawn. The plan relies on the sort, because
 * a shared name is recognised only between neighbours. Textures, budget holds, last draw times and
 * names already warned about live in the editor's viewport state between frames, keyed by target
 * name.
 */
#include "render/viewports.hpp"

#include <cmath>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "app/editor.hpp"
#include "frame/main_view.hpp"
#include "frame/render_scene.hpp"
#include "project/textures.hpp"
#include "render/gpu_askers.hpp"
#include "vexmora_core/log.hpp"
#include "vexmora_core/matter.hpp"
#include "vexmora_core/project_budget.hpp"
#include "vexmora_render/raster.hpp"

namespace vexmora_editor::render {
namespace m = vexmora_core::matter;

namespace {
constexpr std::uint32_t kSmallestTarget = 8;
// At both limits a target is 4096 x 4096 pixels of 12 bytes, which is 201326592 bytes, so the
// largest size still has to pass the budget check in `draw_camera_targets`.
constexpr std::uint32_t kLargestTarget = 4096;
// A target's colour (four half floats) and depth (one float) per pixel.
constexpr std::uint64_t kTargetBytesPerPixel = 8 + 4;

// A size of 0 becomes 8, so the aspect ratio computed later never divides by zero.
std::uint32_t clamp_target_side(std::uint32_t v) {
  return v < kSmallestTarget ? kSmallestTarget : v > kLargestTarget ? kLargestTarget : v;
}

// The entity index breaks ties, so among cameras sharing a name the one with the lowest index
// comes first and claims it, whatever their column order.
bool target_before(const CameraTarget& a, const CameraTarget& b) {
  if (const int c = a.target.compare(b.target); c != 0) return c < 0;
  return a.entity.index < b.entity.index;
}

// The set holds names, not reasons: a name warned about for one cause stays silent for the others
// too, including the budget refusal in `draw_camera_targets`, which uses the same set.
void warn_target_once(ViewportState& state, const std::string& name, std::string text) {
  if (!state.warned.insert(name).second) return;
  vexmora_core::log::warning(kViewportsLog, text);
}
}  // namespace

std::vector<CameraTarget> render_target_cameras(const vexmora_core::ecs::World& world) {
  std::vector<CameraTarget> out;
  const auto* column = world.column<m::Matter>();
  if (!column) return out;
  for (const auto& entry : column->dense()) {
    const auto* camera = std::get_if<m::Matter::Camera>(&entry.value.kind);
    if (!camera || camera->target.empty()) continue;
    CameraTarget t;
    t.target = camera->target;
    t.entity = entry.entity;
    t.fov_y = camera->fov_y;
    t.cull_mask = camera->cull_mask;
    t.width = clamp_target_side(camera->target_w);
    t.height = clamp_target_side(camera->target_h);
    t.target_hz = camera->target_hz >= 0.0f ? camera->target_hz : 0.0f;  // NaN fails the test too
    t.ortho_height = camera->ortho_height;
    t.ortho = camera->ortho;
    out.push_back(std::move(t));
  }
  return out;
}

void sort_camera_targets(std::vector<CameraTarget>& cameras) {
  // Few cameras carry targets: a stable insertion sort that allocates nothing.
  for (std::size_t i = 1; i < cameras.size(); ++i) {
    // `cameras[i]` stays in place while its slot `j` is sought. With names b, c, a and i = 2, `j`
    // walks down to 0, then b and c shift up one and a lands in front.
    std::size_t j = i;
    while (j > 0 && target_before(cameras[i], cameras[j - 1])) --j;
    if (j == i) continue;
    CameraTarget moving = std::move(cameras[i]);
    for (std::size_t k = i; k > j; --k) cameras[k] = std::move(cameras[k - 1]);
    cameras[j] = std::move(moving);
  }
}

// Expects `sorted` in the order `sort_camera_targets` leaves. `out` is cleared first, so a plan
// can be reused, and its indices hold only while the camera list is unchanged.
void plan_camera_targets(std::span<const CameraTarget> sorted, const std::unordered_map<std::string, float>& last_draw,
                         float clock, TargetPlan& out) {
  out.draws.clear();
  out.past_limit.clear();
  out.claimed_twice.clear();
  std::uint32_t live = 0;
  for (std::uint32_t i = 0; i < sorted.size(); ++i) {
    const CameraTarget& t = sorted[i];
    // Sorted by name, the cameras sharing a name are neighbours and the
    // first of them claims it.
    if (i > 0 && sorted[i - 1].target == t.target) {
      // Only the second camera of a name is recorded. Three cameras named "a" at 0, 1 and 2 give
      // the single entry 1, since at 2 the last recorded name is already "a".
      if (out.claimed_twice.empty() || sorted[out.claimed_twice.back()].target != t.target)
        out.claimed_twice.push_back(i);
      continue;
    }
    if (live >= kMaxLiveTargets) {
      out.past_limit.push_back(i);
      continue;
    }
    // Counted before the rate is looked at, so a name that is waiting for its next draw still
    // occupies one of the live places. Otherwise the names past the limit would change from frame
    // to frame.
    ++live;
    if (t.target_hz > 0.0f) {
      const auto last = last_draw.find(t.target);
      // At 20 draws a second the gap is 0.05 s: with a last draw at 2.00 the name is passed over
      // at 2.03 and drawn at 2.06.
      if (last != last_draw.end() && clock - last->second < 1.0f / t.target_hz) continue;
    }
    out.draws.push_back(i);
  }
}

namespace {

// The texture behind a target leaves the texture table (its id stays, as a
// transparent pixel), so its memory goes with the target.
void release_target_texture(app::Editor& e, const vexmora_render::RenderTarget& target) {
  if (e.window.gpu && e.window.raster)
    vexmora_render::release_texture(*e.window.raster, *e.window.gpu, target.texture_id);
}

// A target no camera names any more (its cameras destroyed, or their scene
// switched away) gives back its memory and its share of the render
// targets' budget, so the next scene's targets have them.
void release_unclaimed_targets(app::Editor& e, std::span<const CameraTarget> cameras) {
  ViewportState& state = e.render.viewports;
  if (state.targets.empty() && state.target_holds.empty()) return;
  // The views point into the strings of `cameras`, which must outlive this set.
  std::unordered_set<std::string_view> named;
  for (const CameraTarget& t : cameras) named.insert(t.target);
  for (auto it = state.targets.begin(); it != state.targets.end();) {
    if (named.contains(it->first)) {
      ++it;
      continue;
    }
    // The texture id and the key are read from the entry, so the release and the `last_draw` erase
    // come before the entry itself goes. Without a draw time, a name that returns later is due at
    // once.
    release_target_texture(e, it->second);
    state.last_draw.erase(it->first);
    it = state.targets.erase(it);
  }
  // Pruned separately from the targets, because a name refused by the budget can have a hold and
  // no target.
  std::erase_if(state.target_holds, [&](const auto& entry) { return !named.contains(entry.first); });
}

}  // namespace

void draw_camera_targets(app::Editor& e) {
  std::vector<CameraTarget> cameras = render_target_cameras(e.world.entities);
  // Must run before the empty check: when the last camera with a target goes, this is the call
  // that frees its texture.
  release_unclaimed_targets(e, cameras);
  if (cameras.empty()) return;
  sort_camera_targets(cameras);
  ViewportState& state = e.render.viewports;
  const float clock = e.frame.clock_seconds;
  TargetPlan plan;
  plan_camera_targets(cameras, state.last_draw, clock, plan);
  for (const std::uint32_t i : plan.past_limit) {
    const std::string& name = cameras[i].target;
    warn_target_once(state, name,
                     "render target \"" + name + "\" is not being drawn: a scene may hold " +
                         std::to_string(kMaxLiveTargets) +
                         " live targets and this one is past the limit. Lower a camera's refresh rate and share one "
                         "target, or clear the `target` on a camera that no longer needs one.");
  }
  for (const std::uint32_t i : plan.claimed_twice) {
    const std::string& name = cameras[i].target;
    warn_target_once(state, name,
                     "render target \"" + name +
                         "\" is claimed by more than one camera \u2014 only the first draws. Two cameras writing one "
                         "texture would flicker between two viewpoints; give each its own target name.");
  }
  window::WindowState& w = e.window;
  for (const std::uint32_t i : plan.draws) {
    const CameraTarget& t = cameras[i];
    auto it = state.targets.find(t.target);
    if (it == state.targets.end() || it->second.width != t.width || it->second.height != t.height) {
      // Leaves the whole loop, so due targets later in the plan are not drawn this frame either.
      if (!w.gpu || !w.raster) break;
      // The colour (four half floats a pixel) and depth (a float) are
      // weighed against the render targets' share before they are made; a
      // target replaced gives its own back first.
      const auto& share = e.project.budget.share(vexmora_core::BudgetShare::RenderTargets);
      auto& held = state.target_holds[t.target];
      // Assigning an empty hold first lets the old size go before the new one is weighed. Growing
      // from 512 x 512 to 1024 x 1024 then asks for 12582912 bytes, without the old 3145728 still
      // counted beside them.
      held = vexmora_core::BudgetHold(share, 0);
      if (!held.grow(std::uint64_t{t.width} * t.height * kTargetBytesPerPixel)) {
        // The target of the old size stays as it was, and keeps its share.
        if (it != state.targets.end()) {
          const std::uint64_t kept = std::uint64_t{it->second.width} * it->second.height * kTargetBytesPerPixel;
          share->take(kept);
          held = vexmora_core::BudgetHold(share, kept);
        }
        if (state.warned.insert(t.target).second) {
          app::console_log(e.app.console, app::Level::Warning,
                           "render target \"" + t.target + "\" of camera " + shown_node(e.world.entities, t.entity.index) +
                               " is not being drawn: " +
                               vexmora_core::share_refusal(vexmora_core::BudgetShare::RenderTargets,
                                                           "its " + std::to_string(t.width) + " x " +
                                                               std::to_string(t.height) + " pixels"));
        }
        // The draw time is not touched, so the name stays due and the budget is asked again next
        // frame, while the warning is not repeated.
        continue;
      }
      const vx_gpu::GpuAsker asker = node_asker(e, "render target \"" + t.target + "\" of camera", t.entity.index);
      vexmora_render::RenderTarget made = vexmora_render::create_render_target(*w.raster, *w.gpu, t.width, t.height);
      // The target of the old size goes, memory and all.
      if (it != state.targets.end()) release_target_texture(e, it->second);
      // The name is pointed at the new texture's id here, before `made` is moved into the table.
      // Registering again after a size change replaces what "rt:" plus the name stood for.
      project::register_texture_name(e.project.textures, "rt:" + t.target, made.texture_id);
      it = state.targets.insert_or_assign(t.target, std::move(made)).first;
    }
    const vexmora_render::RenderTarget& target = it->second;
    // Rebuilt from the values copied at collection; the fields not set here keep their defaults.
    m::Matter::Camera camera;
    camera.fov_y = t.fov_y;
    camera.cull_mask = t.cull_mask;
    camera.ortho = t.ortho;
    camera.ortho_height = t.ortho_height;
    frame::SceneView view;
    view.camera = frame::node_camera(e.world.entities, t.entity.index, camera,
                                     static_cast<float>(t.width) / static_cast<float>(t.height));
    view.color = &target.color_view;
    view.depth = &target.depth_view;
    view.width = t.width;
    view.height = t.height;
    view.time = clock;
    // The target's own texture is named as excluded because a texture can't be sampled while it is
    // being rendered into, and the scene may well show it on a surface.
    view.excluded_texture = target.texture_id;
    frame::render_scene(e, view);
    // Recorded for rate 0 as well, so a rate raised later counts from the real last draw.
    state.last_draw[t.target] = clock;
  }
}

}  // namespace vexmora_editor::render
