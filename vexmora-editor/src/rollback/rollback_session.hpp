#pragma once
// A rollback match on this machine: its start, the driver that runs once per
// fixed tick (local input, corrections, the new tick, reports), the audit
// that re-simulates confirmed ticks to find state that escapes the
// snapshots, and what the application keeps about the match between ticks.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "rollback/referee.hpp"
#include "rollback/rollback.hpp"
#include "vexmora_net/state_checksum.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::rollback {

/// The application's rollback state: the match, when one runs, and what the
/// driver remembers across ticks and matches.
struct RollbackState {
  std::optional<RollbackSession> session;
  /// The host's second simulation of the match, while one runs.
  std::optional<Referee> referee;
  std::unordered_set<std::uint32_t> warned_guard_nodes;
  /// Leaf labels the audit already reported; kept for the program's life.
  std::unordered_set<std::string> reported_divergences;
  std::vector<std::uint64_t> pending_desync_ticks;
  std::uint64_t last_referee_hash_tick = 0;
  /// The tick counter at the last stall report; 0 while not stalled.
  std::uint64_t stall_report_tick = 0;
  /// The stall has lasted long enough to be reported; what `net.stalled`
  /// answers.
  bool stall_reported = false;
  bool coverage_checked = false;
  /// The host's own leaves and the referee's, of the ticks each checksummed
  /// lately: a verdict names the first value they differ in.
  std::map<std::uint64_t, std::vector<StateLeaf>> hashed_leaves;
  std::map<std::uint64_t, std::vector<StateLeaf>> referee_leaves;
  /// The tick counter at the last referee verdict written, and the verdicts
  /// left unwritten since: a lasting disagreement is told once a second.
  std::optional<std::uint64_t> verdict_report_tick;
  std::uint64_t verdicts_held = 0;
  /// "entity index/value" of the writes outside the ticks warned about this
  /// match.
  std::unordered_set<std::string> outside_writes_warned;
  /// A client's Rollback nodes whose scene arrived before the host's match
  /// start: the global passes leave them alone until the match runs them.
  std::vector<std::uint32_t> awaited_fighters;
  /// Called around the driver's advance; the sync test forces its
  /// corrections and checks their result through these.
  std::function<void(RollbackSession&)> before_advance;
  std::function<void(RollbackSession&)> after_advance;
};

/// One divergence the audit found: the leaf, the tick, the recorded hash
/// and the re-simulated one (0 when the leaf was missing).
struct Divergence {
  std::string label;
  std::uint64_t tick = 0;
  std::uint64_t recorded = 0;
  std::uint64_t resimulated = 0;
};

/// Starts (or restarts) this machine's match: the session, its nodes, the
/// neutral local inputs of the first ticks and the console lines.
void announce_rollback_match(app::Editor& editor, std::uint64_t local_peer, const std::vector<std::uint64_t>& peers,
                             std::uint8_t input_delay, std::uint64_t seed);

/// On a client that has just loaded the host's scene: its Rollback nodes
/// run no `update` or `fixedUpdate` in the global passes until the match
/// starts, as on the host, where the match starts with the scene. A frame
/// played between the scene and the host's match start would otherwise
/// have them begin the match some ticks ahead of everyone else.
void await_rollback_match(app::Editor& editor);

/// A peer list as the console writes it: "[0, 1]".
std::string peer_list_text(const std::vector<std::uint64_t>& peers);

/// Lets the global passes run the nodes `await_rollback_match` held.
void release_awaited_fighters(app::Editor& editor);

/// The match's part of one fixed tick; nothing without a match.
void drive_rollback_session(app::Editor& editor);

/// The stall warning: `host` names this machine's role; `frontiers` are
/// (peer, confirmed tick) pairs, peer 0 written "host" on a host.
std::string stall_report_text(bool host, std::uint64_t current_tick, std::uint64_t confirmed_tick,
                              const std::vector<std::pair<std::uint64_t, std::uint64_t>>& frontiers);

/// The console errors of one desync tick's details: a line for each of the
/// first six differing values, then how many more there were.
std::vector<std::string> desync_detail_lines(std::uint64_t tick,
                                             const std::vector<vexmora_net::StateDivergence>& differing);

/// The first value in which the referee's leaves of a tick and the host's
/// own differ, as a detail line ("⚖ tick T — LABEL differs (referee: H,
/// peer 0: H)"); nothing when they agree or either is missing.
std::optional<std::string> referee_detail_line(std::uint64_t tick, const std::vector<StateLeaf>* referee,
                                               const std::vector<StateLeaf>* own);

/// Keeps `leaves` as the leaves of `tick`, with those of the few ticks
/// checksummed before it.
void keep_hashed_leaves(std::map<std::uint64_t, std::vector<StateLeaf>>& kept, std::uint64_t tick,
                        std::vector<StateLeaf> leaves);

/// A script wrote `value` of the body of `entity` outside the match's ticks
/// (a node the match does not simulate, a `lateUpdate`, a contact hook):
/// when the entity is one of the match's nodes, warns once per node and
/// value in the match, naming both. Such a write is not re-simulated by a
/// correction and never reaches the referee.
void note_write_outside_tick(app::Editor& editor, std::uint32_t entity, std::string_view value);

/// Whether the world holds a node replicated in rollback mode.
bool has_rollback_nodes(const vexmora_core::ecs::World& world);

/// Whether the audit runs, from `VEXMORA_ROLLBACK_AUDIT`'s value (null when
/// unset): "1", "on" and "true" turn it on, anything else off; unset it is
/// off in an exported game.
bool rollback_audit_enabled(const char* value, bool exported_game);

/// Replays the last five ticks when all their inputs are confirmed and
/// returns where the re-simulated leaves differ from the recorded ones; the
/// match's state is left as it was.
std::vector<Divergence> audit_rollback(RollbackSession& session, RollbackContext& context, const NodeNames& names);

/// The audit's console error for one divergence, once per label; true when
/// it was logged.
bool report_divergence(app::Editor& editor, const Divergence& divergence);

}  // namespace vexmora_editor::rollback
