#pragma once
// Saving edited terrain fields into the scripts' save slot: the frame's
// background checkpoints (one field at a time, encoded a few chunks per
// frame, written by a `terrain-save` worker), the blocking flush when Play
// stops or a script switches scenes, and the completion of a checkpoint in
// flight before the terrain state is replaced.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "terrain/terrain_state.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::terrain {

/// Chunks encoded per frame by a checkpoint.
inline constexpr std::uint64_t kCheckpointChunksPerFrame = 48;

/// The frame's checkpoint step: takes the scripts' flush request (queueing
/// the edited fields), polls the write in flight, encodes the next slice of
/// the job in progress, and starts the next queued field that has been
/// quiet for 1.5 s (or waited 20 s).
void run_terrain_checkpoints(app::Editor& editor);

/// Waits for the checkpoint write in flight and applies its outcome; a job
/// still encoding is dropped (its field stays edited).
void finish_terrain_checkpoint(app::Editor& editor);

/// Writes every edited resident terrain into the save slot at once; does
/// nothing when the scripts set no slot.
void flush_terrain_to_save_slot(app::Editor& editor);

/// The slot `terrain.saveDir` chose, or none.
std::optional<std::filesystem::path> terrain_save_dir(const app::Editor& editor);

/// "Δ checkpointed <name> → save slot (<megabytes, one decimal> MB)".
std::string checkpoint_done_text(std::string_view name, std::uint64_t bytes);

/// The monotonic clock the terrain bookkeeping reads (the frame clock).
Instant terrain_now(app::Editor& editor);

}  // namespace vexmora_editor::terrain
