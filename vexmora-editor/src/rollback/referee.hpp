#pragma once
// The referee of a hosted rollback match: a second, private simulation of the
// match that reads only inputs every peer has delivered, never predicts and so
// never corrects itself. Its checksums are the ones the peers' are judged
// against. Also the host's start of a match: the input delay and the seed.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "rollback/rollback.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_net/replay.hpp"
#include "vexmora_net/session.hpp"
#include "vexmora_physics/world.hpp"
#include "vexmora_scene/map_table.hpp"
#include "vexmora_script/host.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::rollback {

struct Referee {
  vexmora_script::ScriptHost host;
  RollbackSession session;
  vexmora_core::ecs::World world;
  vexmora_physics::PhysicsWorld physics;
  /// The match's inputs as far as the host has them.
  vexmora_net::InputLog log;
  /// (peer, tick) of the log entries already handed to the session.
  std::set<std::pair<std::uint64_t, std::uint64_t>> fed;
  std::uint64_t tick = 0;  ///< the last tick simulated
  /// Where the referee's world was last read for edited tile maps.
  vexmora_core::ecs::JournalReader tile_journal;
  /// The map meshes its scripts' spawns brought, and the assembly roots
  /// they keep awake: the referee's own, as its world is.
  vexmora_scene::MapTable map_meshes;
  std::set<std::uint32_t> map_dirty;
  std::unordered_set<std::uint32_t> keep_live;
};

/// The most ticks one referee step simulates, so a referee that fell behind
/// catches up over a few ticks instead of stalling one frame.
inline constexpr std::uint64_t kRefereeTicksPerStep = 8;

/// The input delay of a match from the largest round trip (ms): half of it in
/// ticks, rounded up, plus one, within [2, 6].
std::uint8_t automatic_input_delay(float max_rtt_ms);

/// The delay a script asked for (at most 6), else the automatic one from the
/// peers' round trips.
std::uint8_t match_input_delay(std::optional<std::uint8_t> asked,
                               const std::vector<std::pair<std::uint64_t, float>>& rtts);

/// Nanoseconds since 1970 (UTC); a clock before 1970 gives a fixed seed.
std::uint64_t match_seed(std::chrono::system_clock::time_point now);

/// The highest tick up to which `log` holds an input of every one of `peers`
/// for every tick after `from`; `from` when the next tick is incomplete, the
/// log's last tick when there are no peers.
std::uint64_t referee_frontier(const vexmora_net::InputLog& log, const std::vector<std::uint64_t>& peers,
                               std::uint64_t from);

/// The host's match start (delay, seed, the session's announcement and this
/// machine's match) followed by the referee, when the world has Rollback
/// nodes. Replaces an earlier referee.
void start_referee(app::Editor& editor);

/// Ends the running match, which saves its replay, and loads the current
/// scene again at the next frame, with `why` on the console: the peers follow
/// and the match starts there afresh, for every peer and the referee alike.
void restart_match_from_scene(app::Editor& editor, std::string_view why);

/// The match of a host that begins hosting: at once while its scene has not
/// ticked yet, else from the scene's beginning again.
void begin_hosted_match(app::Editor& editor);

/// What the referee's scripts read of the machine they run on, made the
/// host's as it is now: the network status (role, peers, join state and the
/// rest), the node owners (from the referee's own world), the voice flag,
/// the scene's name and that the game plays. The referee re-runs the host's
/// simulation, so every query answers as it does there.
void share_host_view(app::Editor& editor, Referee& referee);

/// What the referee's scripts queued during a tick: spawns, creations,
/// removals and assembly commands are carried out in the referee's world,
/// by the same code that carries out the game's in the game's world; what
/// reaches past the simulation (sound, particles, drawing, the UI, scene
/// switches, network commands, the app, lines for the console) is the
/// host's own to do, so the referee's copy is dropped.
void apply_referee_requests(app::Editor& editor, Referee& referee);

/// One step of the referee: the host's newly logged inputs, at most eight
/// ticks towards the frontier every peer has delivered, and the checksum of
/// every 30th tick recorded once on the host session.
void step_referee(app::Editor& editor, Referee& referee);

}  // namespace vexmora_editor::rollback
