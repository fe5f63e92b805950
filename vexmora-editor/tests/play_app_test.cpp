// The player's side of the options menu: the settings scripts are shown,
// what their requests change, and the accessibility settings and captions
// handed to the shell.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "play/play_app.hpp"
#include "support/temp_files.hpp"
#include "vexmora_scene/project_config.hpp"
#include "vexmora_script/app_api.hpp"
#include "vexmora_script/budget.hpp"
#include "vexmora_script/host.hpp"
#include "window/window.hpp"

namespace play_app_test {

namespace fs = std::filesystem;
using namespace vexmora_editor;

// Counts the fullscreen switches and remembers the last.
class FullscreenWindow final : public window::Window {
 public:
  // Holds the argument of each set_fullscreen call in order, so one comparison with a vector
  // checks both how many calls came and what they asked.
  std::vector<bool> switches;
  void* native_handle() const override { return nullptr; }
  std::uint32_t id() const override { return 1; }
  std::string title() const override { return "t"; }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return {64, 64}; }
  std::pair<std::uint32_t, std::uint32_t> logical_size() const override { return {64, 64}; }
  vexmora_core::Status set_cursor_grab(window::CursorGrab) override { return {}; }
  void set_cursor_visible(bool) override {}
  vexmora_core::Status set_cursor_position(std::uint32_t, std::uint32_t) override { return {}; }
  void set_fullscreen(bool on) override { switches.push_back(on); }
};

// Replaces the whole record, so a field left unset in `r` also overwrites what an earlier request
// put there. The borrow ends with the statement, before the record is applied.
void request(app::Editor& e, const vexmora_script::AppRequests& r) { *e.script.app_requests->borrow_mut() = r; }

TEST(AppRequests, AreAppliedOnceAndTheRecordIsEmptied) {
  app::Editor editor{app::EditorInit{"t", "/nowhere"}};
  auto window = std::make_shared<FullscreenWindow>();
  // A reference into the editor, so the checks after each apply read the current values.
  frame::Presentation& p = editor.frame.presentation;

  // A negative cap is no cap; the target with a range clamps the scale.
  vexmora_script::AppRequests r;
  r.frame_cap = -5.0f;
  r.dynamic_mode = vexmora_script::kDynResOwnTarget;
  r.dynamic_target_ms = 12.0f;
  r.dynamic_min = 0.5f;
  // The scale is expected to land on 0.8, the top of the 0.5 to 0.8 range, in both render_scale
  // and auto_scale_current.
  r.dynamic_max = 0.8f;
  r.vsync = vexmora_script::VsyncMode::Off;
  r.retro_height = 90;
  r.render_sharpness = 0.7f;
  r.fullscreen = true;  // no window yet: dropped
  request(editor, r);
  play::apply_app_requests(editor);
  EXPECT_EQ(editor.frame.frame_cap, 0.0f);
  EXPECT_EQ(p.render_scale, 0.8f);
  EXPECT_EQ(p.auto_scale_current, 0.8f);
  EXPECT_EQ(p.auto_scale_mode, 1);
  EXPECT_EQ(p.auto_scale_target_ms, 12.0f);
  EXPECT_EQ(editor.frame.vsync, 2);
  EXPECT_EQ(p.retro_height, 90u);
  EXPECT_EQ(p.render_sharpness, 0.7f);
  EXPECT_FALSE(editor.window.fullscreen);
  // Equal to a fresh record: a second apply would find nothing left to do.
  EXPECT_EQ(*editor.script.app_requests->borrow(), vexmora_script::AppRequests{});

  // Off keeps the scale; with a window only the last fullscreen value of the
  // frame reaches it.
  editor.window.handle = window;
  // Cleared first, or the cap, range and vsync of the first request would be sent again along with
  // the new mode.
  r = {};
  r.dynamic_mode = vexmora_script::kDynResOff;
  r.fullscreen = true;
  // The field holds one value and is no queue: this overwrites the `true` before the request is
  // handed over.
  r.fullscreen = false;
  request(editor, r);
  play::apply_app_requests(editor);
  EXPECT_EQ(p.render_scale, 0.8f);
  EXPECT_EQ(p.auto_scale_mode, 2);
  // A single entry also shows that the `true` dropped earlier, when there was no window, was not
  // kept for later.
  EXPECT_EQ(window->switches, std::vector<bool>{false});
  editor.window.handle.reset();
}

TEST(AppRequests, QuitWritesTheSaveSlotAndEndsTheRun) {
  const fs::path dir = test_support::fresh_test_dir("play_app_quit_");
  {
    // The inner block destroys the editor before remove_all deletes the folder it was given.
    app::Editor editor{app::EditorInit{"t", dir}};
    editor.app.console.echo = false;
    *editor.script.project_folder->borrow_mut() = dir;
    ASSERT_TRUE(vexmora_script::run_chunk(editor.script, "save.set('level', 3)", "menu"));
    vexmora_script::AppRequests r;
    r.quit = true;
    request(editor, r);
    play::apply_app_requests(editor);
    // Quitting only raises a flag here, so the editor is still there to be examined after the
    // call.
    EXPECT_TRUE(editor.app.quit_requested);
    EXPECT_TRUE(fs::exists(dir / "save" / "main.ron"));
    EXPECT_EQ(editor.app.exit_code, 0);
  }
  fs::remove_all(dir);
}

TEST(AppInfo, ShowsTheSettingsInForce) {
  app::Editor editor{app::EditorInit{"shell title", "/games/demo"}};
  // The rate is the reciprocal of this period: 1/50 s is shown as 50, give or take float rounding.
  editor.frame.refresh_period = 1.0f / 50.0f;
  editor.frame.frame_cap = 30.0f;
  editor.frame.presentation.auto_scale_mode = 0;
  play::publish_app_info(editor);
  // A copy, so publishing again further down does not change what is checked here.
  vexmora_script::AppState s = *editor.script.app_state->borrow();
  EXPECT_EQ(s.title, "shell title");
  EXPECT_EQ(s.version, "0.111.3");
  EXPECT_NEAR(*s.refresh_rate, 50.0f, 1e-3f);
  // This height and the sharpness below are not set by the test: they are the editor's starting
  // values, and changing those means changing these lines.
  EXPECT_EQ(s.retro_height, 240u);
  EXPECT_EQ(s.render_sharpness, 0.4f);
  EXPECT_EQ(s.frame_cap, 30.0f);
  EXPECT_TRUE(s.retro);
  EXPECT_TRUE(s.dynamic_resolution);
  EXPECT_FALSE(s.fullscreen);

  // The project's title wins over the shell's unless it is blank.
  editor.project.config().title = "  ";
  EXPECT_EQ(play::game_title_of(editor), "shell title");
  editor.project.config().title = "App Controls";
  EXPECT_EQ(play::game_title_of(editor), "App Controls");
  // An exported game (it has a data folder) answers with its manifest's title.
  editor.app.data_dir = "/games/demo-data";
  // The project's title is still "App Controls" at this point, so the data folder alone turns the
  // answer back to the shell's title.
  EXPECT_EQ(play::game_title_of(editor), "shell title");
  editor.app.data_dir.reset();
  // A period of 0 has no usable reciprocal, so the rate is expected to be absent, not infinite or
  // 0.
  editor.frame.refresh_period = 0.0f;
  play::publish_app_info(editor);
  EXPECT_FALSE(editor.script.app_state->borrow()->refresh_rate);
}

TEST(ShellAccess, SettingsAreClampedAndCaptionsAgeOut) {
  app::Editor editor{app::EditorInit{"t", "/nowhere"}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float scale, strength;
    float want_scale, want_strength;
  };
  // Scale 10 comes down to 3 and strength -1 up to 0; NaN, which no comparison can put in a range,
  // becomes 1 for both; values in range pass unchanged.
  for (const Case& c : {Case{10.0f, -1.0f, 3.0f, 0.0f}, Case{nan, nan, 1.0f, 1.0f}, Case{0.75f, 0.25f, 0.75f, 0.25f}}) {
    {
      // The borrow is held in a block of its own so that it has ended when the call below reads
      // the same settings.
      auto a = editor.script.access->borrow_mut();
      a->text_scale = c.scale;
      a->filter_strength = c.strength;
      a->color_filter = 2;
      a->captions = true;
    }
    play::take_access_and_captions(editor, 0.0f);
    EXPECT_EQ(editor.frame.access.text_scale, c.want_scale);
    EXPECT_EQ(editor.frame.access.filter_strength, c.want_strength);
    EXPECT_EQ(editor.frame.access.color_filter, 2);
    EXPECT_EQ(editor.frame.access.captions_enabled, 1);
  }

  auto queue = [&](std::vector<vexmora_script::CaptionLine> lines) {
    *editor.script.caption_queue->borrow_mut() = std::move(lines);
  };
  auto texts = [&] {
    std::vector<std::string> out;
    for (const auto& c : editor.frame.access.captions) out.push_back(c.text);
    return out;
  };
  // Five lines are queued and the last four stay. "a" goes for being the oldest, not the shortest:
  // "b" has less time and is kept.
  queue({{"a", 1.0}, {"b", 0.0}, {"c", 5.0}, {"d", 5.0}, {"e", 5.0}});
  play::take_access_and_captions(editor, 0.0f);
  EXPECT_EQ(texts(), (std::vector<std::string>{"b", "c", "d", "e"}));
  // The queue must be emptied by the call, or the next frame would add the same captions again.
  EXPECT_TRUE(editor.script.caption_queue->borrow()->empty());
  // The 0-second caption goes on the next frame; the others lose the frame's time.
  play::take_access_and_captions(editor, 0.5f);
  EXPECT_EQ(texts(), (std::vector<std::string>{"c", "d", "e"}));
  // 5.0 less the frame's 0.5; both are exact in binary, so plain equality holds.
  EXPECT_EQ(editor.frame.access.captions[0].seconds_left, 4.5f);
}

}  // namespace play_app_test
