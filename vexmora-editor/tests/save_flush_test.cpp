// The play step writes the save slot by itself every 300th fixed tick (5 s of
// play), and only when it changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/editor.hpp"
#include "frame/play_step.hpp"
#include "play/play.hpp"
#include "support/temp_files.hpp"
#include "vexmora_core/script.hpp"
#include "vexmora_script/host.hpp"

namespace save_flush_test {

namespace fs = std::filesystem;
using namespace vexmora_editor;

std::string slot_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SaveFlush, EveryThreeHundredthTickWritesTheChangedSlot) {
  const fs::path dir = test_support::fresh_test_dir("save_flush_");
  {
    // Counts its ticks into the slot until tick 400, then leaves it alone.
    test_support::write_file(
        dir / "scripts" / "counter.lua",
        "local n = 0\n"
        "function fixedUpdate(node, dt) n = n + 1 if n <= 400 then save.set('ticks', n) end end\n");
    app::Editor editor{app::EditorInit{"t", dir}};
    editor.app.console.echo = false;
    auto e = editor.world.entities.spawn();
    editor.world.entities.insert(e, vexmora_core::ecs::Transform{});
    editor.world.entities.insert(
        e, vexmora_core::script::Scripts{{vexmora_core::script::ScriptEntry{"counter"}}});
    play::toggle_play(editor);
    const fs::path slot = dir / "save" / "main.ron";
    // Frames of half a tick each, so no frame runs two ticks.
    auto run_to_tick = [&](std::uint64_t tick) {
      for (int guard = 0; editor.frame.tick_counter < tick && guard < 2000; ++guard)
        frame::play_frame_step(editor, 1.0f / 120.0f);
      ASSERT_EQ(editor.frame.tick_counter, tick);
    };
    run_to_tick(299);
    EXPECT_FALSE(fs::exists(slot));
    run_to_tick(300);
    EXPECT_EQ(slot_text(slot), "{\r\n    \"ticks\": Num(300.0),\r\n}");
    run_to_tick(600);
    EXPECT_EQ(slot_text(slot), "{\r\n    \"ticks\": Num(400.0),\r\n}");
    // Nothing changed since: the next flush leaves the file alone.
    fs::remove(slot);
    run_to_tick(900);
    EXPECT_FALSE(fs::exists(slot));
    EXPECT_TRUE(vexmora_script::drain_console(editor.script).empty());
  }
  fs::remove_all(dir);
}

}  // namespace save_flush_test
