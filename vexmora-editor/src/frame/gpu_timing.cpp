/*
 * Brackets a frame's GPU work with timestamps and steers the render scale by the results.
 * `begin_frame_gpu_timing` reads earlier timings, feeds the profiler and `step_auto_scale`, and
 * may set `gpu_timing_open`; scopes and the closing resolve do nothing unless that flag is set.
 * The control's timers and current scale persist in `Presentation` between frames.
 */
#include "frame/gpu_timing.hpp"

#include <algorithm>
#include <cmath>

#include "app/editor.hpp"
#include "vexmora_render/gpu_timer.hpp"

namespace vexmora_editor::frame {

namespace {
constexpr float kScaleStep = 0.05f;
constexpr float kChangeCooldown = 0.25f;
constexpr float kUnderBeforeRaise = 1.5f;
}  // namespace

float auto_scale_budget(const Presentation& p, float frame_cap, float refresh_period) {
  if (p.auto_scale_mode == 1) return p.auto_scale_target_ms;
  // The cap wins over the display: at 60 frames per second the period is 16.667 ms and the budget
  // 15 ms.
  const float period_ms = frame_cap > 0.0f ? 1000.0f / frame_cap : refresh_period * 1000.0f;
  return period_ms > 0.0f ? 0.9f * period_ms : 14.999999f;
}

std::optional<float> step_auto_scale(Presentation& p, float total_ms, float frame_cap, float refresh_period,
                                     float smoothed_ms) {
  if (p.auto_scale_mode == 2 || !std::isfinite(total_ms) || !(total_ms > 0.0f)) return std::nullopt;
  // One long stall counts for at most a quarter of a second towards the cooldown and the time
  // under budget.
  const float dt = std::clamp(smoothed_ms / 1000.0f, 0.0f, 0.25f);
  p.auto_scale_cooldown = std::max(0.0f, p.auto_scale_cooldown - dt);
  const float budget = auto_scale_budget(p, frame_cap, refresh_period);
  const float s = p.auto_scale_current;
  float next = s;
  if (total_ms > budget) {
    p.auto_scale_under_time = 0.0f;
    if (p.auto_scale_cooldown > 0.0f) return std::nullopt;
    // Treats the cost as growing with the square of the scale. At scale 1.0 with 20 ms against a
    // budget of 15, the root of 0.75 is 0.866, which rounds to 0.85. At 15.5 ms rounding would
    // give 1.0 again, so the `fmin` below forces at least one step down.
    next = std::round(s * std::sqrt(budget / total_ms) / kScaleStep) * kScaleStep;
    // fmin and fmax keep the other side when a range end is NaN.
    next = std::fmax(std::fmin(next, s - kScaleStep), p.auto_scale_min);
  } else if (total_ms < 0.7f * budget) {
    // Time under budget also builds up during the cooldown, but a raise needs both conditions met.
    p.auto_scale_under_time += dt;
    if (p.auto_scale_cooldown > 0.0f || p.auto_scale_under_time < kUnderBeforeRaise) return std::nullopt;
    p.auto_scale_under_time = 0.0f;
    next = std::fmin(std::round(s / kScaleStep) * kScaleStep + kScaleStep, p.auto_scale_max);
  } else {
    // Between 70 % and 100 % of the budget the scale holds, and the reset means the 1.5 s before a
    // raise must be unbroken.
    p.auto_scale_under_time = 0.0f;
    return std::nullopt;
  }
  // At an end of the range the scale may not move; leaving here then starts no new cooldown. The
  // negated test also rejects NaN.
  if (!(std::abs(next - s) > 0.0001f)) return std::nullopt;
  p.auto_scale_current = next;
  p.auto_scale_cooldown = kChangeCooldown;
  p.render_scale = next;
  return next;
}

bool gpu_timing_wanted(app::Editor& e) {
  FrameState& f = e.frame;
  return f.profiler.borrow_mut()->enabled || (f.playing && f.presentation.auto_scale_mode != 2) || e.window.gpu_timing;
}

void begin_frame_gpu_timing(app::Editor& e) {
  FrameState& f = e.frame;
  auto& timer = e.window.gpu_timer;
  // An already open frame returns here, so a repeated call neither reads the timers nor steps the
  // control again.
  if (f.gpu_timing_open || !timer || !e.window.gpu || !gpu_timing_wanted(e)) return;
  vexmora_render::read_gpu_timers(*timer, *e.window.gpu);
  const bool timing = vexmora_render::begin_gpu_timer_frame(*timer);
  if (!timer->results.empty()) {
    {
      auto profiler = f.profiler.borrow_mut();
      if (profiler->enabled) profiler->profile_set_gpu(timer->results, timer->total);
    }
    (void)step_auto_scale(f.presentation, timer->total, f.frame_cap, f.refresh_period, f.frame_ms_avg);
  }
  if (timing) f.gpu_timing_open = true;
}

void gpu_timing_scope(app::Editor& e, const char* label) {
  window::WindowState& w = e.window;
  if (e.frame.gpu_timing_open && w.gpu_timer && w.gpu) vexmora_render::gpu_timer_scope(*w.gpu_timer, *w.gpu, label);
}

void end_frame_gpu_timing(app::Editor& e) {
  window::WindowState& w = e.window;
  if (!e.frame.gpu_timing_open || !w.gpu_timer || !w.gpu) return;
  vexmora_render::resolve_gpu_timers(*w.gpu_timer, *w.gpu);
  // Cleared only after the resolve, so later scopes and a second call do nothing until timing is
  // opened again.
  e.frame.gpu_timing_open = false;
}

}  // namespace vexmora_editor::frame
