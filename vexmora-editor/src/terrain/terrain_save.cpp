/*
 * Saves edited terrain fields to the save slot, either in the background or at once.
 * run_terrain_checkpoints advances one job per call through two stages: the field is encoded a few
 * chunks at a time, then a worker writes the bytes and reports over a channel.
 * flush_terrain_to_save_slot instead writes the edited fields before it returns, after finishing a
 * running job. Both paths share edited_terrains, the set of fields that still need saving, and
 * weigh each file against the game's file allowance before writing and settle it afterwards.
 */
#include "terrain/terrain_save.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "vexmora_script/game_files.hpp"
#include "vexmora_script/host.hpp"
#include "app/editor.hpp"
#include "app/worker.hpp"
#include "frame/frame_pace.hpp"
#include "terrain/terrain_load.hpp"
#include "vexmora_core/matter.hpp"

namespace vexmora_editor::terrain {

namespace m = vexmora_core::matter;

namespace {

constexpr std::string_view kSaveDelta = "\xCE\x94";  // Δ
constexpr std::string_view kSaveDash = "\xE2\x80\x94";

std::optional<std::uint32_t> terrain_id_of(const app::Editor& e, Entity entity) {
  const auto* matter = e.world.entities.get<m::Matter>(entity.index);
  if (!matter) return std::nullopt;
  const auto* terrain = matter->as<m::Matter::Terrain>();
  if (!terrain) return std::nullopt;
  return terrain->id;
}

// Scene "cave" and id 3 give "cave.3.cfield" in the given folder.
std::filesystem::path slot_file(const app::Editor& e, const std::filesystem::path& dir, std::uint32_t id) {
  return dir / (e.project.scene_name + "." + std::to_string(id) + ".cfield");
}

// Decimal megabytes with one digit: 2340000 bytes read "2.3".
std::string megabytes_text(std::uint64_t bytes) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1000000.0);
  return buf;
}

// The outcome of a finished write: nothing more on success; the field is
// edited again on a failure or a worker that ended without a word.
// A terrain's save is one of the game's files: weighed against what the
// game may keep before it is written (absent, and said, when refused), and
// counted once it is.
std::optional<vexmora_script::GameWrite> weigh_terrain_save(app::Editor& e, const std::filesystem::path& file,
                                                            std::uint64_t bytes, const std::string& refused_head) {
  const vexmora_script::DataFolders folders = vexmora_script::data_folders_of(e.script);
  const vexmora_script::ScriptRoots roots(folders);
  auto files = e.script.game_files->borrow_mut();
  vexmora_script::GameWrite weighed = vexmora_script::game_write_of(*files, folders, file);
  // A refusal is logged here and returned as none, so callers only have to skip the write.
  if (auto refused = vexmora_script::game_write_refusal(*files, weighed, bytes, refused_head)) {
    app::console_log(e.app.console, app::Level::Warning, std::move(*refused));
    return std::nullopt;
  }
  return weighed;
}

void settle_terrain_save(app::Editor& e, const vexmora_script::GameWrite& weighed) {
  const vexmora_script::DataFolders folders = vexmora_script::data_folders_of(e.script);
  const vexmora_script::ScriptRoots roots(folders);
  vexmora_script::settle_game_write(*e.script.game_files->borrow_mut(), folders, weighed);
}

// Takes the outcome of a finished write, with none standing for a worker that ended without
// answering. report_success silences only the success line; failures are logged either way.
void apply_checkpoint_outcome(app::Editor& e, const CheckpointJob& job,
                              const std::optional<TerrainSaveResult>& outcome, bool report_success) {
  TerrainState& t = e.terrain;
  // Settled before the outcome is looked at, so failed writes are accounted for too. A job still
  // encoding has nothing weighed to settle.
  if (const auto* writing = std::get_if<CheckpointJob::Writing>(&job.stage)) settle_terrain_save(e, writing->weighed);
  if (outcome) {
    if (const auto* written = std::get_if<TerrainSaveResult::Written>(&outcome->value)) {
      if (report_success) app::console_log(e.app.console, app::Level::Info, checkpoint_done_text(job.name, written->bytes));
      return;
    }
    // The edited mark may have been removed when the bytes went to the worker, so a failure has to
    // put it back or the field would not be saved again.
    t.edited_terrains.insert(job.entity.to_bits());
    app::console_log(e.app.console, app::Level::Error,
                     std::string(kSaveDelta) + " checkpoint of " + job.name + " FAILED: " +
                         std::get<TerrainSaveResult::Failed>(outcome->value).text);
    return;
  }
  t.edited_terrains.insert(job.entity.to_bits());
  app::console_log(e.app.console, app::Level::Error,
                   std::string(kSaveDelta) + " checkpoint writer for " + job.name + " died " +
                       std::string(kSaveDash) + " field kept dirty");
}

// Waits for 1.5 seconds without a new stamp, but no longer than 20 seconds after queueing. A field
// stamped every second would otherwise never be saved; here it becomes ready at 20 seconds. A
// field without a stamp is ready at once.
bool checkpoint_ready(const TerrainState& t, const CheckpointEntry& entry, Instant now) {
  if (t.terrain_edit_stamps.empty()) return true;
  const auto stamp = t.terrain_edit_stamps.find(entry.entity.to_bits());
  if (stamp == t.terrain_edit_stamps.end()) return true;
  using std::chrono::milliseconds;
  return now - stamp->second.at >= milliseconds(1500) || now - entry.queued >= milliseconds(20000);
}

// Starts the first entry that is ready, so a field still being edited does not hold up those
// queued behind it.
void begin_next_checkpoint(app::Editor& e) {
  TerrainState& t = e.terrain;
  if (t.terrain_checkpoint || t.checkpoint_queue.empty()) return;
  const Instant now = terrain_now(e);
  auto it = t.checkpoint_queue.begin();
  while (it != t.checkpoint_queue.end() && !checkpoint_ready(t, *it, now)) ++it;
  if (it == t.checkpoint_queue.end()) return;
  const CheckpointEntry entry = *it;
  // The entry leaves the queue before the checks below, so one that is no longer edited, alive or
  // resident is dropped. So is one without a save folder or terrain id.
  t.checkpoint_queue.erase(it);
  const std::uint64_t key = entry.entity.to_bits();
  const auto resident = t.resident_terrains.find(key);
  if (!t.edited_terrains.contains(key) || !e.world.entities.is_alive(entry.entity) ||
      resident == t.resident_terrains.end())
    return;
  const auto dir = terrain_save_dir(e);
  if (!dir) return;
  const auto id = terrain_id_of(e, entry.entity);
  if (!id) return;
  // The edit count at the start is kept in the job and compared once encoding ends, since edits
  // can arrive while the field is encoded over several frames.
  const auto stamp = t.terrain_edit_stamps.find(key);
  t.terrain_checkpoint = CheckpointJob{
      terrain_display_name(e, entry.entity, *id, "terrain "), slot_file(e, *dir, *id),
      CheckpointJob::Encoding{vexmora_field::FieldWriter::begin(resident->second.field)}, entry.entity,
      stamp == t.terrain_edit_stamps.end() ? 0 : stamp->second.count};
}

}  // namespace

std::string checkpoint_done_text(std::string_view name, std::uint64_t bytes) {
  return std::string(kSaveDelta) + " checkpointed " + std::string(name) + " \xE2\x86\x92 save slot (" +
         megabytes_text(bytes) + " MB)";
}

Instant terrain_now(app::Editor& e) {
  return e.frame.clock ? e.frame.clock->now() : std::chrono::steady_clock::now();
}

std::optional<std::filesystem::path> terrain_save_dir(const app::Editor& e) {
  return e.script.terrain->borrow()->save_dir;
}

void run_terrain_checkpoints(app::Editor& e) {
  TerrainState& t = e.terrain;
  // The request is consumed even when no save slot is set, so the warning below appears once per
  // request.
  const bool requested = std::exchange(e.script.terrain->borrow_mut()->flush_requested, false);
  if (requested) {
    if (!terrain_save_dir(e)) {
      app::console_log(e.app.console, app::Level::Warning,
                       "terrain.flush(): no save slot set (terrain.saveDir) " + std::string(kSaveDash) +
                           " nothing written");
    } else {
      const Instant now = terrain_now(e);
      std::size_t queued = 0;
      for (const auto& [key, resident] : t.resident_terrains) {
        if (!t.edited_terrains.contains(key)) continue;
        // A field being saved or already waiting is not queued again, which also leaves the
        // waiting entry's queue time, and so its 20 second limit, unchanged.
        if (t.terrain_checkpoint && t.terrain_checkpoint->entity.to_bits() == key) continue;
        bool waiting = false;
        for (const CheckpointEntry& entry : t.checkpoint_queue) waiting = waiting || entry.entity.to_bits() == key;
        if (waiting) continue;
        t.checkpoint_queue.push_back({Entity::from_bits(key), now});
        ++queued;
      }
      if (queued > 0)
        app::console_log(e.app.console, app::Level::Info,
                         std::string(kSaveDelta) + " checkpoint: " + std::to_string(queued) +
                             " field(s) queued " + std::string(kSaveDash) + " saving in the background");
    }
  }

  if (t.terrain_checkpoint) {
    CheckpointJob& job = *t.terrain_checkpoint;
    if (auto* writing = std::get_if<CheckpointJob::Writing>(&job.stage)) {
      std::optional<TerrainSaveResult> message;
      // Nothing received yet means trying again on the next call without blocking the frame. A
      // closed channel ends the job too, with no message to pass on.
      switch (writing->receiver.try_recv(message)) {
        case app::RecvStatus::Empty:
          return;
        case app::RecvStatus::Message:
        case app::RecvStatus::Disconnected:
          break;
      }
      // job refers into terrain_checkpoint, so it is moved out before the reset destroys it.
      const CheckpointJob done = std::move(job);
      t.terrain_checkpoint.reset();
      apply_checkpoint_outcome(e, done, message, true);
    } else {
      auto& encoding = std::get<CheckpointJob::Encoding>(job.stage);
      const auto resident = t.resident_terrains.find(job.entity.to_bits());
      // The field left residency while it was being encoded. The unfinished bytes are dropped and
      // no file is touched.
      if (resident == t.resident_terrains.end()) {
        t.terrain_checkpoint.reset();
        return;
      }
      if (!encoding.writer.write_chunks(resident->second.field, kCheckpointChunksPerFrame)) return;
      std::vector<std::uint8_t> bytes = std::move(encoding.writer).finish();
      std::optional<vexmora_script::GameWrite> weighed =
          weigh_terrain_save(e, job.path, bytes.size(), "terrain checkpoint: " + job.name + " was not saved: ");
      if (!weighed) {
        // Left edited: a later save tries again once the game's files make room.
        t.terrain_checkpoint.reset();
        return;
      }
      // Equal counts mean the bytes hold the latest edits, so the mark goes now, before the write
      // is known to succeed. A job started at count 7 that finds 9 leaves the field edited.
      const auto stamp = t.terrain_edit_stamps.find(job.entity.to_bits());
      const std::uint64_t count = stamp == t.terrain_edit_stamps.end() ? 0 : stamp->second.count;
      // An edit made while the job ran leaves the field edited.
      if (count == job.edit_count) t.edited_terrains.erase(job.entity.to_bits());
      auto [sender, receiver] = app::make_channel<TerrainSaveResult>();
      app::spawn_worker(app::kTerrainSaveThread, app::TerrainSaveJob{job.path, std::move(bytes)}, std::move(sender),
                        app::terrain_save_worker);
      job.stage = CheckpointJob::Writing{std::move(receiver), std::move(*weighed)};
      return;
    }
  }
  // Reached only with no job running; a write that has just finished lets the next one start in
  // the same call.
  begin_next_checkpoint(e);
}

// Blocks until the worker answers or its channel closes. A job still encoding is simply dropped.
void finish_terrain_checkpoint(app::Editor& e) {
  TerrainState& t = e.terrain;
  if (!t.terrain_checkpoint) return;
  CheckpointJob job = std::move(*t.terrain_checkpoint);
  t.terrain_checkpoint.reset();
  auto* writing = std::get_if<CheckpointJob::Writing>(&job.stage);
  if (!writing) return;  // still encoding: nothing was written, the field stays edited
  const std::optional<TerrainSaveResult> outcome = writing->receiver.recv();
  apply_checkpoint_outcome(e, job, outcome, false);
}

void flush_terrain_to_save_slot(app::Editor& e) {
  const auto dir = terrain_save_dir(e);
  if (!dir) return;
  TerrainState& t = e.terrain;
  // Runs first so that no worker is still writing a slot file that the loop may write again, and
  // so that a failed background write is marked edited in time for the loop to retry it.
  finish_terrain_checkpoint(e);
  // The loop below covers every resident edited field, so waiting entries and a pending flush
  // request have nothing left to do.
  t.checkpoint_queue.clear();
  e.script.terrain->borrow_mut()->flush_requested = false;
  std::size_t flushed = 0;
  for (const auto& [key, resident] : t.resident_terrains) {
    if (!t.edited_terrains.contains(key)) continue;
    const auto id = terrain_id_of(e, Entity::from_bits(key));
    if (!id) continue;
    const std::vector<std::uint8_t> bytes = resident.field.snapshot();
    const std::filesystem::path file = slot_file(e, *dir, *id);
    const std::optional<vexmora_script::GameWrite> weighed = weigh_terrain_save(
        e, file, bytes.size(),
        "terrain.flush(): " + terrain_display_name(e, Entity::from_bits(key), *id, "terrain ") + " was not saved: ");
    // A refused field stays edited and the loop goes on with the others.
    if (!weighed) continue;
    const TerrainSaveResult result = app::write_terrain_save(file, bytes);
    settle_terrain_save(e, *weighed);
    // Only a confirmed write clears the edited mark; otherwise a later save takes the field up
    // again.
    if (!std::holds_alternative<TerrainSaveResult::Written>(result.value)) continue;
    t.edited_terrains.erase(key);
    ++flushed;
  }
  if (flushed > 0)
    app::console_log(e.app.console, app::Level::Info,
                     std::string(kSaveDelta) + " flushed " + std::to_string(flushed) +
                         " terrain field(s) to the save slot");
}

}  // namespace vexmora_editor::terrain
