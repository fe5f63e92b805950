/*
 * Moves presentation and accessibility settings between the scripts and the shell. One step
 * publishes a snapshot of the settings in force, one takes in accessibility values and captions,
 * and one applies the changes scripts asked for. Queues are swapped for empty ones as they are
 * read, so a request acts once. A change applied here reaches scripts when the snapshot is next
 * published.
 */
#include "play/play_app.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/editor.hpp"
#include "app/version.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_script/app_api.hpp"
#include "vexmora_script/save_api.hpp"
#include "vexmora_ui/tree.hpp"
#include "window/window_loop.hpp"

namespace vexmora_editor::play {

namespace {

// An empty string is blank too. Comparing characters directly keeps UTF-8 bytes above 127 from
// ever counting as white space.
bool title_is_blank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

std::string game_title_of(const app::Editor& e) {
  // An exported game's title is its manifest's, the one its window shows. A
  // project played from its folder holds only the folder's name, which gives
  // way to the project's own title setting.
  if (e.app.data_dir && !e.app.game_title.empty()) return e.app.game_title;
  const auto& title = e.project.config().title;
  if (title && !title_is_blank(*title)) return *title;
  if (!e.app.game_title.empty()) return e.app.game_title;
  return e.project.dir.filename().string();
}

void publish_app_info(app::Editor& e) {
  const frame::FrameState& f = e.frame;
  const frame::Presentation& p = f.presentation;
  vexmora_script::AppState info;
  info.title = game_title_of(e);
  info.version = std::string(app::kBuiltinEngineVersion);
  // A period of 1/60 second reads as 60. A period of zero would divide by zero, so the snapshot
  // then keeps its default rate.
  if (f.refresh_period > 0.0f) info.refresh_rate = 1.0f / f.refresh_period;
  info.retro_height = p.retro_height;
  info.render_scale = p.render_scale;
  info.render_sharpness = p.render_sharpness.value_or(0.4f);
  info.frame_cap = f.frame_cap;
  info.retro = p.retro;
  info.retro_integer_scale = p.retro_integer_scale;
  info.fullscreen = e.window.handle && e.window.fullscreen;
  info.dynamic_resolution = p.auto_scale_mode != vexmora_script::kDynResOff;
  info.touch = e.input.touch_seen;
  info.vsync = f.vsync;
  *e.script.app_state->borrow_mut() = std::move(info);
}

void take_access_and_captions(app::Editor& e, float dt) {
  frame::ShellAccess& a = e.frame.access;
  const vexmora_script::AccessSettings s = *e.script.access->borrow();
  a.text_scale = vexmora_ui::clamp_text_scale(s.text_scale);
  // The finite test comes first because `std::clamp` hands NaN straight back; such a value means
  // full strength here.
  a.filter_strength = std::isfinite(s.filter_strength) ? std::clamp(s.filter_strength, 0.0f, 1.0f) : 1.0f;
  a.color_filter = s.color_filter;
  a.reduced_motion = s.reduced_motion ? 1 : 0;
  a.captions_enabled = s.captions ? 1 : 0;

  // Ageing comes before the new lines are added, so a fresh caption keeps its full time this
  // frame.
  for (auto& c : a.captions) c.seconds_left -= dt;
  std::erase_if(a.captions, [](const frame::ShellCaption& c) { return !(c.seconds_left > 0.0f); });
  std::vector<vexmora_script::CaptionLine> queued = std::exchange(*e.script.caption_queue->borrow_mut(), {});
  for (auto& line : queued) {
    // The oldest caption sits at the front and gives way. Six lines queued onto an empty list
    // leave lines three to six.
    if (a.captions.size() >= 4) a.captions.erase(a.captions.begin());
    a.captions.push_back({std::move(line.text), static_cast<float>(line.seconds)});
  }
}

void apply_app_requests(app::Editor& e) {
  const vexmora_script::AppRequests r = std::exchange(*e.script.app_requests->borrow_mut(), {});
  if (r == vexmora_script::AppRequests{}) return;
  frame::FrameState& f = e.frame;
  frame::Presentation& p = f.presentation;
  if (r.vsync) f.vsync = static_cast<std::uint8_t>(*r.vsync);
  if (r.retro) p.retro = *r.retro;
  if (r.retro_height) p.retro_height = *r.retro_height;
  if (r.retro_integer_scale) p.retro_integer_scale = *r.retro_integer_scale;
  if (r.render_scale) p.render_scale = *r.render_scale;
  if (r.render_sharpness) p.render_sharpness = *r.render_sharpness;
  // Without a window the request is dropped, not kept for later: the record has already been
  // emptied.
  if (r.fullscreen && e.window.handle) {
    e.window.fullscreen = *r.fullscreen;
    window::set_window_fullscreen(*e.window.handle, *r.fullscreen);
  }
  // A negative cap (only possible from outside the setter) means no cap.
  if (r.frame_cap) f.frame_cap = std::max(*r.frame_cap, 0.0f);
  // `kDynResNone` means that nothing was asked, while `kDynResOff` is a request that leaves the
  // current scale as it is. Other modes pull the scale into their range, after any scale set
  // above: 1.0 with a range of 0.5 to 0.8 becomes 0.8.
  if (r.dynamic_mode != vexmora_script::kDynResNone) {
    if (r.dynamic_mode != vexmora_script::kDynResOff) {
      p.render_scale = std::clamp(p.render_scale, r.dynamic_min, r.dynamic_max);
      p.auto_scale_current = p.render_scale;
    }
    p.auto_scale_mode = static_cast<std::uint8_t>(r.dynamic_mode);
    p.auto_scale_target_ms = r.dynamic_target_ms;
    p.auto_scale_min = r.dynamic_min;
    p.auto_scale_max = r.dynamic_max;
    p.auto_scale_under_time = 0.0f;
    p.auto_scale_cooldown = 0.0f;
  }
  // Once quitting is under way, a repeated request doesn't write the save again.
  if (r.quit && !e.app.quit_requested) {
    // The player's progress reaches the disk before the game closes.
    vexmora_script::flush_save_store(e.script);
    e.app.quit_requested = true;
  }
}

}  // namespace vexmora_editor::play
