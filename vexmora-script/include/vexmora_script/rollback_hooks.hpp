#pragma once
// The host's side of rollback: re-simulated ticks leave no requests or
// console chatter behind, and a node's scripts hand their state to the
// driver through their `snapshot` and `restore` hooks.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <vexmora_core/save_value.hpp>

#include "vexmora_script/host.hpp"

namespace vexmora_script {

/// Marks the request queues and sets the replaying flag; a second call
/// before the end keeps the first marks.
void begin_replay_tick(ScriptHost& host);

/// Cuts every marked queue back to its mark (releasing callback references)
/// and drops the console lines queued since, errors apart; clears the flag.
/// Nothing without marks.
void end_replay_tick(ScriptHost& host);

/// Whether the node's scripts run in no phase here.
bool is_always_skipped(const ScriptHost& host, std::uint32_t entity);

/// What one node's scripts returned from `snapshot()`, by kind in byte order.
struct ScriptSnapshot {
  std::vector<std::pair<std::string, vexmora_core::save::SaveValue>> state;
  std::vector<std::pair<std::string, vexmora_core::save::SaveValue>> cosmetic;
  bool operator==(const ScriptSnapshot&) const = default;
};

/// (kind, environment reference) of the node's loaded scripts, by kind.
std::vector<std::pair<std::string, int>> scripts_of_node(ScriptHost& host, std::uint32_t entity);

/// Calls each script's `snapshot()`; a script that fails is reported and left
/// out.
ScriptSnapshot snapshot_scripts(ScriptHost& host, std::uint32_t entity);

/// Calls each script's `restore(state, cosmetic)` with its stored state.
void restore_scripts(ScriptHost& host, std::uint32_t entity, const ScriptSnapshot& snapshot);

/// The kinds of the node's scripts that have had their first turn (`start`
/// ran then), folded into one value; equal values mean the same scripts had
/// begun. No restore takes a script back to before that turn, so state saved
/// while this differed from now cannot be played again faithfully.
std::uint64_t started_scripts_mark(ScriptHost& host, std::uint32_t entity);

/// Whether some loaded script of the node has not had its first turn yet.
bool scripts_waiting_to_start(ScriptHost& host, std::uint32_t entity);

/// Whether any script of the node has a `snapshot` or `restore` function.
bool node_has_rollback_hooks(ScriptHost& host, std::uint32_t entity);

/// Kinds of the node's scripts whose synced table holds a value.
std::vector<std::string> synced_scripts_of_node(ScriptHost& host, std::uint32_t entity);

}  // namespace vexmora_script
