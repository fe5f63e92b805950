/*
 * Checks how edited terrain fields reach the save slot, either in the background or at once. A
 * flush request makes run_terrain_checkpoints queue the edited fields, and later calls begin a
 * checkpoint, hand its bytes to a writer thread and pick up the result, so a test has to call it
 * once per simulated frame. A field leaves edited_terrains when its write succeeded and no edit
 * came in meanwhile. The tests move the scene's clock by hand, but the writer is a real thread and
 * takes real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/worker.hpp"
#include "support/terrain_fixture.hpp"
#include "terrain/terrain_load.hpp"
#include "terrain/terrain_save.hpp"

namespace terrain_save_test {

using namespace vexmora_editor;
using namespace std::chrono_literals;
using test_support::TerrainScene;
using vexmora_core::ecs::Entity;

// A scene with one edited resident terrain "Ground" (id 1) and, unless told
// otherwise, a save slot.
struct EditedScene : TerrainScene {
  // The field is marked as edited but gets no edit stamp, so a checkpoint may begin in the same
  // call that queues it, unless dig_now is called first.
  explicit EditedScene(bool with_slot = true) {
    ground = terrain_node("Ground", 1);
    editor.terrain.resident_terrains.emplace(ground.to_bits(),
                                             terrain::build_terrain_volume(test_support::solid_chunk_field()));
    editor.terrain.edited_terrains.insert(ground.to_bits());
    if (with_slot) editor.script.terrain->borrow_mut()->save_dir = dir / "slot";
  }
  // Acts as an edit at the current clock time. The count tells a running checkpoint that the field
  // has changed since it began, and the time restarts the quiet period.
  void dig_now() {
    auto& stamp = editor.terrain.terrain_edit_stamps[ground.to_bits()];
    stamp = {stamp.count + 1, clock->t};
  }
  void flush() { editor.script.terrain->borrow_mut()->flush_requested = true; }
  // Frames until the checkpoint in flight is gone (the real worker writes).
  void frames_until_done() {
    for (int i = 0; i < 500 && editor.terrain.terrain_checkpoint; ++i) {
      terrain::run_terrain_checkpoints(editor);
      std::this_thread::sleep_for(2ms);
    }
  }
  std::filesystem::path slot_file() const { return dir / "slot" / "first.1.cfield"; }
  Entity ground;
};

// Without a save slot the request is answered with a message and nothing is queued. With one, a
// second flush while the field is still waiting neither queues it again nor prints a second line.
TEST(TerrainCheckpoints, FlushQueuesEditedFieldsOnceAndNeedsASlot) {
  {
    EditedScene s(false);
    s.flush();
    terrain::run_terrain_checkpoints(s.editor);
    EXPECT_EQ(s.console_texts(), std::vector<std::string>{"terrain.flush(): no save slot set (terrain.saveDir) "
                                                          "\xE2\x80\x94 nothing written"});
    EXPECT_TRUE(s.editor.terrain.checkpoint_queue.empty());
  }
  EditedScene s;
  // The fresh edit keeps the field waiting in the queue; without it the checkpoint would begin in
  // the first call.
  s.dig_now();
  s.flush();
  terrain::run_terrain_checkpoints(s.editor);
  s.flush();
  terrain::run_terrain_checkpoints(s.editor);
  EXPECT_EQ(s.console_texts(), std::vector<std::string>{"\xCE\x94 checkpoint: 1 field(s) queued \xE2\x80\x94 saving "
                                                        "in the background"});
  EXPECT_EQ(s.editor.terrain.checkpoint_queue.size(), 1u);
}

// Two limits, both inclusive: 1.5 s since the last edit, or 20 s since the field was queued. The
// second one makes sure that a player who never stops digging still gets a save.
TEST(TerrainCheckpoints, ABusyFieldWaitsForQuietOrTwentySeconds) {
  {
    EditedScene s;
    s.dig_now();
    s.flush();
    terrain::run_terrain_checkpoints(s.editor);
    s.clock->t += 1400ms;
    terrain::run_terrain_checkpoints(s.editor);
    EXPECT_FALSE(s.editor.terrain.terrain_checkpoint);
    s.clock->t += 100ms;
    terrain::run_terrain_checkpoints(s.editor);
    EXPECT_TRUE(s.editor.terrain.terrain_checkpoint) << "quiet for 1.5 s";
  }
  EditedScene s;
  s.dig_now();
  s.flush();
  terrain::run_terrain_checkpoints(s.editor);
  // 199 steps of 100 ms make 19.9 s, each with a new edit so that the quiet period never passes.
  // The step after the loop reaches 20 s.
  for (int i = 0; i < 199; ++i) {
    s.clock->t += 100ms;
    s.dig_now();
    terrain::run_terrain_checkpoints(s.editor);
    ASSERT_FALSE(s.editor.terrain.terrain_checkpoint) << i;
  }
  s.clock->t += 100ms;
  s.dig_now();
  terrain::run_terrain_checkpoints(s.editor);
  EXPECT_TRUE(s.editor.terrain.terrain_checkpoint) << "20 s after it was queued";
}

TEST(TerrainCheckpoints, AFinishedCheckpointIsWrittenAndReported) {
  EditedScene s;
  s.flush();
  terrain::run_terrain_checkpoints(s.editor);  // queued and begun: nothing was ever stamped
  ASSERT_TRUE(s.editor.terrain.terrain_checkpoint);
  // Beginning a checkpoint must not clear the mark, since the write can still fail.
  EXPECT_TRUE(s.editor.terrain.edited_terrains.contains(s.ground.to_bits()));
  s.frames_until_done();
  ASSERT_FALSE(s.editor.terrain.terrain_checkpoint);
  const std::string bytes = test_support::slurp(s.slot_file());
  ASSERT_FALSE(bytes.empty());
  const auto back = vexmora_field::read_field_chunk_file(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(back);
  // Comparing snapshots shows that the file holds the same field, not just that it can be read.
  EXPECT_EQ(back->snapshot(), test_support::solid_chunk_field().snapshot());
  EXPECT_EQ(s.console_texts().back(), terrain::checkpoint_done_text("Ground", bytes.size()));
  EXPECT_FALSE(s.editor.terrain.edited_terrains.contains(s.ground.to_bits()));
  // A megabyte is a million bytes here: 3.46 rounds to 3.5, while units of 1048576 would give 3.3.
  EXPECT_EQ(terrain::checkpoint_done_text("Ground", 3460000), "\xCE\x94 checkpointed Ground \xE2\x86\x92 save slot (3.5 MB)");
}

// The file is written, but it holds the field as it was before the edit. The mark has to stay, or
// the later change would never be saved.
TEST(TerrainCheckpoints, AnEditDuringTheJobKeepsTheFieldEdited) {
  EditedScene s;
  s.flush();
  terrain::run_terrain_checkpoints(s.editor);
  s.dig_now();  // while encoding
  s.frames_until_done();
  EXPECT_TRUE(s.editor.terrain.edited_terrains.contains(s.ground.to_bits()));
  EXPECT_TRUE(std::filesystem::exists(s.slot_file()));
}

TEST(TerrainCheckpoints, FailedWritesAndLostWritersLeaveTheFieldEdited) {
  {
    // A file where the slot folder should be.
    EditedScene s;
    // A plain file at this path makes creating the folder fail. The end of the message comes from
    // the system, so just its beginning is compared.
    test_support::write_file(s.dir / "slot", "in the way");
    s.flush();
    terrain::run_terrain_checkpoints(s.editor);
    s.frames_until_done();
    ASSERT_FALSE(s.console_texts().empty());
    EXPECT_TRUE(s.console_texts().back().starts_with("\xCE\x94 checkpoint of Ground FAILED: create " +
                                                     (s.dir / "slot").string() + ": "))
        << s.console_texts().back();
    EXPECT_TRUE(s.editor.terrain.edited_terrains.contains(s.ground.to_bits()));
  }
  {
    // A folder where the file should be.
    EditedScene s;
    // Creates a folder with the name of the target file, so the slot folder is fine and the write
    // itself fails.
    std::filesystem::create_directories(s.slot_file());
    s.flush();
    terrain::run_terrain_checkpoints(s.editor);
    s.frames_until_done();
    EXPECT_EQ(s.console_texts().back(), "\xCE\x94 checkpoint of Ground FAILED: write " + s.slot_file().string() +
                                            ": Is a directory (os error 21)");
    EXPECT_TRUE(s.editor.terrain.edited_terrains.contains(s.ground.to_bits()));
  }
  EditedScene s;
  // Replaces the function that starts threads with one that always fails, and keeps the old one to
  // put back.
  auto real = app::set_thread_starter([](std::string_view, std::size_t, std::function<void()>) -> vexmora_core::Status {
    return vexmora_core::fail("Resource temporarily unavailable (os error 11)");
  });
  s.flush();
  terrain::run_terrain_checkpoints(s.editor);
  terrain::run_terrain_checkpoints(s.editor);  // encoded: the writer cannot start
  // Has to be put back, as the starter is shared and later tests need real threads. The call after
  // it notices the lost writer and reports it.
  app::set_thread_starter(std::move(real));
  terrain::run_terrain_checkpoints(s.editor);
  EXPECT_EQ(s.console_texts().back(), "\xCE\x94 checkpoint writer for Ground died \xE2\x80\x94 field kept dirty");
  EXPECT_TRUE(s.editor.terrain.edited_terrains.contains(s.ground.to_bits()));
}

// What finishing does depends on the stage. After one call the job is still encoding and is
// dropped, with no file and the field still edited. After two calls the writer has it, so
// finishing waits, and the file and the cleared mark can be checked right away.
TEST(TerrainCheckpoints, FinishingWaitsForTheWriteOrDropsAnEncodingJob) {
  {
    EditedScene s;
    s.flush();
    terrain::run_terrain_checkpoints(s.editor);
    ASSERT_TRUE(s.editor.terrain.terrain_checkpoint);
    terrain::finish_terrain_checkpoint(s.editor);
    EXPECT_FALSE(s.editor.terrain.terrain_checkpoint);
    EXPECT_TRUE(s.editor.terrain.edited_terrains.contains(s.ground.to_bits()));
    EXPECT_FALSE(std::filesystem::exists(s.slot_file()));
  }
  EditedScene s;
  s.flush();
  terrain::run_terrain_checkpoints(s.editor);
  terrain::run_terrain_checkpoints(s.editor);  // handed to the writer
  terrain::finish_terrain_checkpoint(s.editor);
  EXPECT_FALSE(s.editor.terrain.terrain_checkpoint);
  EXPECT_TRUE(std::filesystem::exists(s.slot_file()));
  EXPECT_FALSE(s.editor.terrain.edited_terrains.contains(s.ground.to_bits()));
}

// The direct flush writes before it returns. Without a slot it prints nothing and leaves the
// request standing for later.
TEST(TerrainFlush, WritesEveryEditedTerrainThatStillIsOne) {
  {
    EditedScene s(false);
    s.flush();
    terrain::flush_terrain_to_save_slot(s.editor);
    EXPECT_TRUE(s.console_texts().empty());
    EXPECT_TRUE(s.editor.script.terrain->borrow()->flush_requested) << "no slot: the request stays";
  }
  EditedScene s;
  const Entity broken = s.terrain_node("Broken", 2);
  const Entity gone = s.terrain_node("Gone", 3);
  for (const Entity e : {broken, gone}) {
    s.editor.terrain.resident_terrains.emplace(e.to_bits(), terrain::build_terrain_volume(vexmora_field::Field(1.0f)));
    s.editor.terrain.edited_terrains.insert(e.to_bits());
  }
  // The node is no longer a terrain, so its field is skipped, although it is still resident and
  // marked as edited.
  s.w().insert(gone, vexmora_core::matter::Matter{vexmora_core::matter::Matter::Empty{}});
  // A folder in place of the file makes the write for Broken fail.
  std::filesystem::create_directories(s.dir / "slot" / "first.2.cfield");
  s.flush();
  terrain::flush_terrain_to_save_slot(s.editor);
  EXPECT_EQ(s.console_texts(), std::vector<std::string>{"\xCE\x94 flushed 1 terrain field(s) to the save slot"});
  EXPECT_TRUE(std::filesystem::exists(s.slot_file()));
  EXPECT_FALSE(std::filesystem::exists(s.dir / "slot" / "first.3.cfield"));
  // Ground alone was written and loses its mark. The failed and the skipped field keep theirs, yet
  // the request is cleared.
  EXPECT_EQ(s.editor.terrain.edited_terrains, (std::set<std::uint64_t>{broken.to_bits(), gone.to_bits()}));
  EXPECT_FALSE(s.editor.script.terrain->borrow()->flush_requested);
}

}  // namespace terrain_save_test
