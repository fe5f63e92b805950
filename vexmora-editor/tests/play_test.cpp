// Entering Play and the scripts' part of the play step: the Play clock, the
// order of update, fixedUpdate and lateUpdate, and the input they read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "play/play.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/script.hpp"
#include "vexmora_script/host.hpp"
#include "vexmora_script/sched_api.hpp"

// Named after the file: its helpers share a compile unit with other tests.
namespace play_test {

using namespace vexmora_editor;
using Lines = std::vector<std::string>;

// As a float this is 0.01666666753590107 once widened to a double and printed, which is the text
// the expected script lines below contain. Another step length would need those strings changed
// too.
constexpr float kTick = 1.0f / 60.0f;

// Builds a project folder of its own holding one script, probe.lua, and an entity with a transform
// that runs it. The folder is removed again when the test ends.
struct Game {
  explicit Game(const std::string& script) : dir(test_support::fresh_test_dir("play_")) {
    test_support::write_file(dir / "scripts" / "probe.lua", script);
    editor.app.console.echo = false;
    auto e = editor.world.entities.spawn();
    editor.world.entities.insert(e, vexmora_core::ecs::Transform{});
    editor.world.entities.insert(e, vexmora_core::script::Scripts{{vexmora_core::script::ScriptEntry{"probe"}}});
  }
  ~Game() { std::filesystem::remove_all(dir); }
  // Runs one play frame and empties the script console, so the result holds just what was logged
  // since the previous drain.
  Lines step(float dt) {
    frame::play_frame_step(editor, dt);
    Lines out;
    for (auto& l : vexmora_script::drain_console(editor.script)) out.push_back(l.text);
    return out;
  }
  // Must stay declared before the editor, whose initializer reads it; members are built in
  // declaration order.
  std::filesystem::path dir;
  app::Editor editor{app::EditorInit{"t", dir}};
};

TEST(Play, StartingEmptiesTheConsoleAndTheScriptHostsGameState) {
  Game g("");
  app::console_log(g.editor.app.console, app::Level::Warning, "logged while the project opened");
  (void)vexmora_script::schedule_timer(*g.editor.script.scheduler, vexmora_script::TimerRecord::Kind::every, 1,
                                       -1 /* no function */);
  // Clock and pause flag start away from their reset values, so the checks below fail if entering
  // Play leaves either untouched.
  g.editor.frame.game_time = 5.0f;
  g.editor.frame.paused = true;
  play::toggle_play(g.editor);
  EXPECT_TRUE(g.editor.app.console.entries().empty());
  EXPECT_TRUE(g.editor.script.scheduler->borrow()->timers.empty());
  EXPECT_EQ(g.editor.frame.game_time, 0.0f);
  EXPECT_FALSE(g.editor.frame.paused);
  EXPECT_TRUE(g.editor.frame.playing);
  EXPECT_TRUE(*g.editor.script.playing->borrow());
}

TEST(Play, ScriptsRunInTheirOrderAndPausedPlayStopsTheClock) {
  Game g(
      "function update(node, dt) log('update ' .. dt .. ' ' .. time) end\n"
      "function fixedUpdate(node, dt) log('fixed ' .. dt) end\n"
      "function lateUpdate(node, dt) log('late ' .. dt .. ' ' .. time) end\n");
  play::toggle_play(g.editor);
  // One frame of exactly one tick gives one fixedUpdate. The clock moves before update runs, so
  // the first frame already logs a time of one tick, not 0.
  Lines lines = g.step(kTick);
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "update 0.01666666753590107 0.01666666753590107");
  EXPECT_EQ(lines[1], "fixed 0.01666666753590107");
  EXPECT_EQ(lines[2], "late 0.01666666753590107 0.01666666753590107");
  EXPECT_EQ(g.editor.frame.game_time, kTick);
  EXPECT_EQ(*g.editor.script.scene_name->borrow(), "untitled");

  // Paused: update and lateUpdate see dt 0 and the same time, no tick runs.
  g.editor.frame.paused = true;
  lines = g.step(kTick);
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "update 0 0.01666666753590107");
  EXPECT_EQ(lines[1], "late 0 0.01666666753590107");
  EXPECT_EQ(g.editor.frame.game_time, kTick);
}

TEST(Play, LateUpdateReadsTheFramesInputAfterTheTicks) {
  Game g("function update() end");
  play::toggle_play(g.editor);
  // The frame and the tick get different keys, so the checks can tell which set was read. They are
  // filled in after Play has started.
  g.editor.input.frame_pressed_key_names = {"a"};
  g.editor.input.tick_pressed_key_names = {"b"};
  g.step(kTick);
  EXPECT_EQ(g.editor.frame.tick_input.pressed_keys, (std::set<std::string>{"b"}));
  // The tick saw "b", yet the scripts' input ends the step holding "a": the frame's keys are put
  // back once the ticks are done, ready for lateUpdate.
  EXPECT_EQ(g.editor.script.input->borrow()->pressed_keys, (std::set<std::string>{"a"}));
  EXPECT_FALSE(g.editor.script.input->borrow()->aim.present) << "no active camera, no aim";
}

}  // namespace
