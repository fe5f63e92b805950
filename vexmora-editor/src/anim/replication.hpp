#pragma once
// Animators in a network session: the server captures the state of the
// animators below every replicated node that shares its animator, a client
// steers its own animators toward a received state (state switches, drift
// beyond a tolerance, weights and speed), and the server's rewind view shows
// a stamped remote call's handler the networked nodes as its sender saw them.
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "anim/runtime.hpp"
#include "vexmora_core/save_value.hpp"
#include "vexmora_net/session.hpp"
#include "vexmora_script/net_records.hpp"

namespace vexmora_editor::anim {

/// The most animated entities below one replicated node that are sent.
inline constexpr std::size_t kReplicatedAnimatorSlots = 256;
/// How far a client's layer time may drift from the server's before it seeks.
inline constexpr float kReplicationTolerance = 0.25f;
/// How many ticks back a rewind view reaches at most.
inline constexpr std::uint64_t kRewindTicks = 15;

/// The animator states of the animated entities below every replicated
/// node whose `animator` flag is set, in the `Replicated` column's order;
/// each names the node and the entity's place in its subtree.
std::vector<vexmora_net::NodeAnimatorState> snapshot_animators(const World& world, const RigMap& rigs,
                                                               const AnimRuntime& runtime);

/// Steers the animator toward the received state: speed and weights copied,
/// a playing remote state switched to (crossfading as a local play would)
/// or sought to when the local time drifted more than `tolerance`, a
/// stopped remote layer stopped. Layers only one side has are left alone.
void apply_replicated(vexmora_anim::Animator& animator, const vexmora_net::NodeAnimatorState& state, float tolerance);

/// One node's replicated state at a tick, as the server keeps its history.
struct ReplicaRecord {
  std::uint64_t net_id = 0;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, vexmora_core::save::SaveValue>>>> scripts;
  vexmora_core::math::DVec3 position{0.0};
};
using ReplicaHistory = vexmora_net::SnapshotHistory<ReplicaRecord>;

/// The tick a node is rewound to for a sender that saw tick `seen`: its
/// interpolation delay before that, kept within the last `kRewindTicks`.
std::uint64_t rewind_tick(std::uint64_t now, std::uint64_t seen, std::uint8_t interp_delay);

/// The networked nodes as the sender saw them: for every node of the map
/// with a `Replicated`, its record at the rewound tick (the newest at or
/// before it, else the first entry after it when that holds the node), its
/// position when its transform is replicated and its scripts' values.
vexmora_script::LagCompContext rewind_view(const World& world,
                                           const std::unordered_map<std::uint64_t, Entity>& net_entities,
                                           const ReplicaHistory& history, std::uint64_t now, std::uint64_t sender,
                                           std::uint64_t seen);

}  // namespace vexmora_editor::anim
