#pragma once
// Animators in a network session: the server captures the state of the
// animators below every replicated node that shares its animator, a client
// steers its own animators toward a received state (state switches, drift
// beyond a tolerance, weights and speed), and the server's rewind view shows
// a stamped remote call's handler the networked nodes as its sender saw them.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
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

using ReplicaValues = std::vector<std::pair<std::string, vexmora_core::save::SaveValue>>;

/// One node's replicated state at a tick, as the server keeps its history.
struct ReplicaRecord {
  std::uint64_t net_id = 0;
  std::vector<std::pair<std::string, ReplicaValues>> scripts;
  vexmora_core::math::DVec3 position{0.0};
};

/// The nodes a run of recorded ticks numbers alike, by slot: a tick keeps
/// its values in arrays by slot, so recording one is a pass of copies and
/// the net ids are kept once for the whole run.
struct ReplicaNumbering {
  std::vector<std::uint64_t> net_ids;
  std::unordered_map<std::uint64_t, std::uint32_t> slots;

  std::optional<std::uint32_t> slot_of(std::uint64_t net_id) const {
    const auto found = slots.find(net_id);
    if (found == slots.end()) return std::nullopt;
    return found->second;
  }
};

/// One script's synced values on the node in `slot`.
struct ReplicaScript {
  std::uint32_t slot = 0;
  std::string kind;
  ReplicaValues values;
};

/// One recorded tick: the positions of the numbered nodes recorded, by slot,
/// and the synced values of those that had any, in slot order.
struct ReplicaTick {
  std::uint64_t tick = 0;
  std::shared_ptr<const ReplicaNumbering> numbering;
  std::vector<vexmora_core::math::DVec3> positions;
  /// 1 where the slot's node was recorded this tick; empty when every slot
  /// of `positions` was (the usual tick, which then writes no flags).
  std::vector<std::uint8_t> recorded;
  std::vector<ReplicaScript> scripts;

  bool has(std::uint32_t slot) const {
    return slot < positions.size() && (recorded.empty() || recorded[slot] != 0);
  }
  /// The recorded nodes as records, in slot order.
  std::vector<ReplicaRecord> records() const;
};

/// The newest `kSnapshotHistory` recorded ticks, oldest first, and what the
/// host's recorder keeps between ticks.
struct ReplicaHistory {
  std::deque<ReplicaTick> ticks;
  /// Where the recorder finds an entity index's node: its slot and the
  /// generation of the numbered handle.
  struct IndexSlot {
    static constexpr std::uint32_t kNone = 0xffffffffu;
    std::uint32_t slot = kNone;
    std::uint32_t generation = 0;
  };
  /// The recorder's numbering, each entity index's slot in it, and the
  /// session's count and next net id it was made from.
  std::shared_ptr<const ReplicaNumbering> numbering;
  std::vector<IndexSlot> slot_of_index;
  /// The same, by position in the transform column: the runs of numbered
  /// positions whose slots follow one another, as of the column's `layout`
  /// stamp `column_layout`. A tick's pass copies run by run instead of
  /// looking each entry up.
  struct ColumnRun {
    std::uint32_t position = 0;
    std::uint32_t slot = 0;
    std::uint32_t length = 0;
  };
  std::vector<ColumnRun> column_runs;
  std::uint64_t column_layout = 0;
  std::size_t numbered = 0;
  std::uint64_t numbered_next_id = 0;

  void clear() { *this = ReplicaHistory{}; }
};

/// Appends one tick made of `records` (their order gives the slots; the
/// newest tick's numbering is kept when the net ids are the same), dropping
/// the oldest beyond `kSnapshotHistory`.
void push_replica_tick(ReplicaHistory& history, std::uint64_t tick, std::vector<ReplicaRecord> records);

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
