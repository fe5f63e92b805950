#pragma once
// The end of a rollback match: the host writes the match's input log as a
// replay (the inputs and the seed are the whole match, so playing the file
// back re-simulates it), and everything the match held in the shell goes, so
// the next match starts clean.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "vexmora_net/replay.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::rollback {

/// The most replays the `replays` folder keeps: saving one more removes the
/// oldest.
inline constexpr std::size_t kKeptReplays = 32;
/// The most bytes of replays the folder keeps, the newest first.
inline constexpr std::uintmax_t kKeptReplayBytes = std::uintmax_t{128} << 20;

/// "match-", the seed as 16 lowercase hexadecimal digits, ".vexmorareplay".
std::string replay_file_name(std::uint64_t seed);

/// The `replays` folder of the game's user-data folder, or of the project
/// folder when the game has none.
std::filesystem::path replay_folder(const app::Editor& editor);

/// Writes `log` as a replay, replacing a file of the same seed, and says so
/// on the console; the oldest replays beyond `kKeptReplays` are removed; a folder or file that cannot be written is a warning and
/// the game goes on. An empty log writes nothing. True when a file was written.
bool save_replay(app::Editor& editor, const vexmora_net::InputLog& log);

/// Ends the running match: the host's replay, the referee, the driver's
/// per-match values, the sessions' rollback filters and the match itself.
/// Without a match it only clears the per-match values and the filters.
void end_rollback_match(app::Editor& editor);

}  // namespace vexmora_editor::rollback
