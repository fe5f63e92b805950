/*
 * Closes a rollback match: the host's input log becomes a replay file, and the shell's per-match
 * state is put back to its starting values. `end_rollback_match` takes the log out of the server
 * session and hands it to `save_replay`, which writes it and only then prunes the folder. The
 * referee, the counters and the session filters are cleared whether or not a match is running; the
 * script view, tick-only marks and physics marks are touched only when there was one.
 */
#include "rollback/match_end.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/console.hpp"
#include "app/editor.hpp"
#include "app/startup_io.hpp"
#include "rollback/rollback_session.hpp"
#include "vexmora_physics/world.hpp"
#include "world/physics_world.hpp"
#include "vexmora_core/door.hpp"

namespace vexmora_editor::rollback {

namespace fs = std::filesystem;

std::string replay_file_name(std::uint64_t seed) {
  // Sixteen digits and the terminating zero. The padding keeps the names equally long: seed 255
  // gives `match-00000000000000ff.vexmorareplay`.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(seed));
  return std::string("match-") + hex + ".vexmorareplay";
}

fs::path replay_folder(const app::Editor& e) { return e.app.data_dir.value_or(e.project.dir) / "replays"; }

namespace {
// Keeps the newest replays of the folder (by their last write, the name
// breaking ties), at most `kKeptReplays` of them and `kKeptReplayBytes` in
// all; the one just written, `kept`, always stays. What else the folder
// holds is left alone.
void drop_oldest_replays(const fs::path& folder, const std::string& kept) {
  // A folder that can't be listed is left as it is; pruning is skipped without a message and the
  // saved replay still counts as saved.
  auto listed = vexmora_core::door::list_folder(folder);
  if (!listed) return;
  struct Replay {
    fs::file_time_type written;
    std::string name;
    std::uintmax_t bytes = 0;
  };
  std::vector<Replay> replays;
  for (const auto& entry : *listed) {
    if (entry.kind != vexmora_core::door::Kind::File || entry.link) continue;
    if (!entry.name.starts_with("match-") || !entry.name.ends_with(".vexmorareplay")) continue;
    // A file whose time can't be read sorts as the oldest and so goes first; one whose size can't
    // be read adds nothing to the total.
    replays.push_back({vexmora_core::door::modified_time(folder / entry.name).value_or(fs::file_time_type::min()),
                       entry.name, vexmora_core::door::file_size(folder / entry.name).value_or(0)});
  }
  // Oldest first, so the loop below removes from the front, and `kept` is last.
  std::sort(replays.begin(), replays.end(), [&](const Replay& a, const Replay& b) {
    // The one just written counts as the newest, whatever its time says.
    if ((a.name == kept) != (b.name == kept)) return b.name == kept;
    return std::tie(a.written, a.name) < std::tie(b.written, b.name);
  });
  std::uintmax_t total = 0;
  for (const Replay& r : replays) total += r.bytes;
  std::size_t left = replays.size();
  for (const Replay& r : replays) {
    // Both limits must hold before it stops. With 33 small replays one is removed; with 10 replays
    // of 20 MiB each, four go, leaving 120 MiB under the 128 MiB bound.
    if (r.name == kept || (left <= kKeptReplays && total <= kKeptReplayBytes)) break;
    // A file that can't be removed still counts towards both limits, so the next newer one is
    // tried in its place.
    if (!vexmora_core::door::remove_file(folder / r.name)) continue;
    --left;
    total -= r.bytes;
  }
}
}  // namespace

bool save_replay(app::Editor& e, const vexmora_net::InputLog& log) {
  if (log.entries.empty()) return false;
  const fs::path folder = replay_folder(e);
  if (auto made = vexmora_core::door::make_folders(folder); !made) {
    app::console_log(e.app.console, app::Level::Warning, "replay not saved: " + made.error().message);
    return false;
  }
  const fs::path path = folder / replay_file_name(log.seed);
  const std::string text = vexmora_net::input_log_to_ron(log);
  // Through the file door, written whole and renamed into place.
  vexmora_core::door::Failure why;
  if (!vexmora_core::door::write_file(path, text, true, &why)) {
    app::console_log(e.app.console, app::Level::Warning,
                     "replay not saved to " + path.string() + ": " + vexmora_core::door::failure_text(why));
    return false;
  }
  // Pruning waits until the write has succeeded, so a failed save costs no older replay.
  drop_oldest_replays(folder, replay_file_name(log.seed));
  const std::string cut = log.cut_at ? ", cut at tick " + std::to_string(*log.cut_at) + " where it reached its bound" : "";
  app::console_log(e.app.console, app::Level::Info,
                   "\U0001F39E replay saved \u2014 " + path.string() + " (" + std::to_string(log.entries.size()) +
                       " inputs over " + std::to_string(log.entries.back().tick) + " ticks" + cut +
                       "). Inputs and the seed are the match, so playing it back re-simulates rather than "
                       "re-enacts.");
  return true;
}

namespace {
// Covers the four places a session can live; an empty filter replaces the one the match set.
void clear_rollback_filters(app::Editor& e) {
  net::NetState& n = e.net;
  for (vexmora_net::NetSession* s :
       {n.server_session ? &*n.server_session : nullptr, n.client_session ? &*n.client_session : nullptr,
        n.ghost_client ? &n.ghost_client->session : nullptr, n.harness_server ? &n.harness_server->session : nullptr})
    if (s) s->set_rollback_filter({});
}
}  // namespace

void end_rollback_match(app::Editor& e) {
  if (e.net.server_session && e.net.server_session->input_log) {
    // The exchange leaves the session without a log, so ending the match a second time can't write
    // the replay again.
    const vexmora_net::InputLog log = *std::exchange(e.net.server_session->input_log, std::nullopt);
    save_replay(e, log);
  }
  RollbackState& r = e.rollback;
  r.referee.reset();
  r.coverage_checked = false;
  r.last_referee_hash_tick = 0;
  r.hashed_leaves.clear();
  r.outside_writes_warned.clear();
  r.verdict_report_tick.reset();
  r.verdicts_held = 0;
  r.referee_leaves.clear();
  r.stall_report_tick = 0;
  if (r.stall_reported) {
    r.stall_reported = false;
    // Written only if a stall was reported, because without a match the function returns before
    // the whole view is reset.
    e.script.rollback_view->borrow_mut()->stalled = false;
  }
  r.warned_guard_nodes.clear();
  release_awaited_fighters(e);
  clear_rollback_filters(e);
  // The session is emptied before the rest is undone, while the local copy still supplies the node
  // list needed below.
  std::optional<RollbackSession> match = std::exchange(r.session, std::nullopt);
  if (!match) return;
  // The figures scripts read belong to the match that ended.
  *e.script.rollback_view->borrow_mut() = vexmora_script::RollbackView{};
  // Hands the match's nodes back to the ordinary script passes, which leave the `update` and
  // `fixedUpdate` of nodes in this set to the match's ticks.
  for (const RollbackNode& node : match->nodes) e.script.tick_only.erase(node.index);
  if (vexmora_physics::PhysicsWorld* sim = e.world.physics ? e.world.physics->simulation() : nullptr)
    vexmora_physics::mark_bodies_in_set(*sim, {});
}

}  // namespace vexmora_editor::rollback
