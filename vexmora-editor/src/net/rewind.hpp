#pragma once
// Lag compensation on a server: the replicated nodes' positions and synced
// values of the newest ticks, and the world as one sender saw it at a past
// tick, which a stamped call's handler reads through `net.rewind`.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "anim/replication.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_net/session.hpp"
#include "vexmora_script/net_records.hpp"
#include "vexmora_script/synced.hpp"

namespace vexmora_editor::net {

/// The world as one sender saw it at one past tick.
using RewindView = vexmora_script::LagCompContext;

/// Pushes this tick's positions and synced values of the session's numbered
/// nodes that have a `Transform` into `history` (the newest 40 ticks kept,
/// the oldest tick's arrays reused once full). The history keeps the
/// session's numbering between ticks and renumbers when it changed. A node
/// that died is left out.
void record_rewind_tick(const vexmora_core::ecs::World& world, const vexmora_net::NetSession& session,
                        const std::vector<vexmora_script::SyncedScriptState>& synced, std::uint64_t tick,
                        anim::ReplicaHistory& history);

/// The view for a call from `sender` that saw tick `seen`: each node at the
/// seen tick less its interpolation delay, no more than 15 ticks back and
/// never past `now`. None for a call without a seen tick or without a
/// session to number the nodes.
std::optional<RewindView> build_rewind_view(const vexmora_core::ecs::World& world,
                                            const vexmora_net::NetSession* session,
                                            const anim::ReplicaHistory& history, std::uint64_t now,
                                            std::uint64_t sender, std::optional<std::uint64_t> seen);

}  // namespace vexmora_editor::net
