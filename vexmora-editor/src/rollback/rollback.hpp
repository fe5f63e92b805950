#pragma once
// The rollback model of a match: the nodes it simulates, the state ring of
// saved ticks, restoring a saved tick, correcting a mispredicted tick by
// re-simulating up to the present, simulating one tick from every player's
// input, and the checksum and labelled leaves of a saved tick.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_core/transform.hpp"
#include "vexmora_input/system.hpp"
#include "vexmora_net/rollback_inputs.hpp"
#include "vexmora_script/rollback_hooks.hpp"
#include "project/tilesets.hpp"
#include "world/physics_world.hpp"

namespace vexmora_physics {
struct PhysicsWorld;
}

namespace vexmora_editor::rollback {

/// A node the match simulates; `slot` is its place in the list and the
/// index of the match peer whose input drives it.
struct RollbackNode {
  vexmora_core::ecs::Entity entity;
  std::uint32_t index = 0;
  std::uint8_t slot = 0;
};

/// One node's body at the start of a tick; `sleeping` 2 marks a node that
/// had no body. Rotation comes back with the node's transform.
struct SavedBody {
  vexmora_core::math::DVec3 position{0.0};  ///< world position
  vexmora_core::math::Vec3 velocity{0.0f};
  float sleep_timer = 0.0f;
  std::uint8_t grounded = 0;
  std::uint8_t sleeping = 2;
  /// The surfaces the last step left the body against: the next step's
  /// friction reads them, so a restore that left them would re-simulate
  /// on another floor. Not hashed.
  std::optional<vexmora_core::math::Vec3> ground_normal, wall_normal, last_normal;
};

/// The state of every node of the match at the start of `tick`; the lists
/// are indexed like the session's nodes.
struct SavedTick {
  std::vector<SavedBody> bodies;
  std::vector<std::pair<bool, vexmora_core::ecs::Transform>> transforms;
  std::vector<vexmora_script::ScriptSnapshot> snapshots;
  vexmora_input::system::InputSnapshot input_tables;
  std::uint64_t tick = 0;
  /// The cells of the session's tile maps at the start of the tick, indexed
  /// like its `tile_maps`: versions shared with the session, copied only
  /// when a map is edited.
  std::vector<std::shared_ptr<const std::vector<std::uint32_t>>> tile_cells;
  /// Which of the nodes' scripts had had their first turn, folded over the
  /// nodes (`started_scripts_mark`). Scripts begin before the tick they
  /// begin in is saved, but a script a fighter got later in the match (its
  /// instance made after the match began) is missing from the ticks saved
  /// before that.
  std::uint64_t started_scripts = 0;
};

/// A collidable tile map of the match's world and the version of its cells
/// the world holds now. A restore puts back the version the tick saved, so
/// that a tick played again meets the map as it was then.
struct RollbackTileMap {
  std::uint32_t index = 0;
  std::shared_ptr<const std::vector<std::uint32_t>> cells;
};

/// Saved ticks in ascending order, at most `max_lead` + 4 of them.
using StateRing = std::deque<SavedTick>;

/// Keeping the machines of a match level in time. Each measures how many
/// ticks ahead of its own next tick the other machines' inputs arrive
/// (`leads`, smoothed) and hears the same measure of its own inputs from
/// them. A machine whose inputs arrive there earlier than theirs arrive here
/// runs ahead by half the difference, and predicts less than they do: it
/// waits that many ticks, so that both sides predict alike.
/// The leads are the mean of the last this many ticks' samples: inputs
/// come in bursts, a frame's ticks at a time.
constexpr std::size_t kTimeSyncWindow = 60;
/// A machine waits once it runs ahead by this much, so that one wait does
/// not put it as far behind.
constexpr float kTimeSyncThreshold = 0.75f;
/// How long a wait takes to begin to show in the others' report of their
/// measure, at the most: the link both ways and the gap between reports.
/// From then on it shows more with each tick of their window.
constexpr std::uint64_t kTimeSyncReportDelay = 30;
/// At most this many ticks waited in any stretch of `kTimeSyncSettleTicks`,
/// the time a wait takes to show whole in the others' report.
constexpr std::uint32_t kTimeSyncMaxWait = 3;
constexpr std::uint64_t kTimeSyncSettleTicks = kTimeSyncReportDelay + kTimeSyncWindow;

/// One peer's lead samples, of whole ticks: the sum is exact.
struct LeadWindow {
  std::array<float, kTimeSyncWindow> samples{};
  std::size_t count = 0;
  std::size_t next = 0;
  float sum = 0.0f;
  void add(float sample);
  /// Every sample as it would read now, after a tick this machine waited:
  /// the others' inputs arrive a tick earlier against its next tick.
  void shift_by_one_wait();
  float mean() const { return count == 0 ? 0.0f : sum / static_cast<float>(count); }
};

/// Keeping the machines of a match level in time. Each measures how many
/// ticks ahead of its own next tick the other machines' inputs arrive
/// (`leads`) and hears the same measure of its own inputs from them. A
/// machine whose inputs arrive there earlier than theirs arrive here runs
/// ahead by half the difference, and predicts less than they do: it waits
/// that many ticks, so that both sides predict alike.
/// Its own measure takes each wait in at once; theirs shows a wait only
/// after their report's delay and their window, so their report is read as
/// if it already showed the recent waits whole, and less so as it takes them
/// in. The machine does not wait twice for the same lead, yet waits again as
/// soon as a lead its measures had only begun to show (a burst that put one
/// machine behind) proves larger than its first wait, instead of holding off
/// for the settling time.
struct TimeSync {
  std::map<std::uint64_t, LeadWindow> leads;  ///< peer -> how early its inputs arrive here
  std::uint32_t owed = 0;                     ///< ticks still to wait
  std::deque<std::uint64_t> recent_waits;     ///< application ticks of the waits of the last stretch
  std::uint64_t last_wait = 0;                ///< application tick of the last wait
  std::uint64_t waited = 0;                   ///< ticks waited this match
};

struct RollbackSession {
  std::optional<std::uint64_t> pending_correction;
  vexmora_net::RollbackInputStore input_store;
  std::vector<RollbackNode> nodes;
  std::vector<std::uint64_t> peers;  ///< slot order: slot k drives node k
  std::vector<RollbackTileMap> tile_maps;
  StateRing state_ring;
  std::vector<std::string> messages;  ///< console lines queued by the rollback code
  std::uint64_t last_hash_tick = 0;
  std::uint64_t seed = 0;
  std::uint64_t resimulated_ticks = 0;
  bool stalled = false;
  bool desynced = false;
  bool scripts_checked = false;
  /// This tick the machine waits for the others to come level: a pending
  /// correction is applied, no new tick is simulated.
  bool holding = false;
  TimeSync time_sync;

  static RollbackSession make(std::uint64_t local_peer, const std::vector<std::uint64_t>& peers,
                              std::uint8_t input_delay, std::uint64_t seed);
};

/// What a rollback tick works on: the match's own world, physics, scripts
/// and tick length (the application's, or a second simulation's).
struct RollbackContext {
  vexmora_core::ecs::World& world;
  vexmora_physics::PhysicsWorld& physics;
  vexmora_script::ScriptHost& host;
  float tick_length = 1.0f / 60.0f;
  /// Where this world's journal was last read for edited tile maps, and the
  /// placements to record their colliders in; a tick without a reader makes
  /// no map's colliders again.
  vexmora_core::ecs::JournalReader* tile_journal = nullptr;
  const project::TileSets* tile_sets = nullptr;
  world::ColliderPlacements* placements = nullptr;
};

/// Fills `nodes` from the world's Rollback nodes in `Transform` column
/// order, queues the slot warning when the input map has fewer player slots,
/// holds their bodies out of the ordinary physics step and empties the ring.
void collect_rollback_nodes(RollbackSession& session, vexmora_core::ecs::World& world,
                            vexmora_physics::PhysicsWorld* physics, vexmora_script::ScriptHost& host);

/// How many of the nodes play a slot: those with a body. A Rollback node
/// without one (a round's controller) is simulated but drives no fighter.
std::size_t player_node_count(const std::vector<RollbackNode>& nodes, const vexmora_core::ecs::World& world);

SavedTick capture_saved_tick(const std::vector<RollbackNode>& nodes, RollbackContext& context, std::uint64_t tick);

/// Writes a saved tick back; a node that lost its body or transform since
/// keeps the rest.
void restore_saved_tick(RollbackSession& session, RollbackContext& context, const SavedTick& saved);

/// Applies the pending correction (restore and re-simulate), then simulates
/// the next tick; false when stalled or holding instead.
bool advance_rollback(RollbackSession& session, RollbackContext& context);
/// Points `saved` at the versions of the session's tile map cells held now.
void note_tile_cells(const RollbackSession& session, SavedTick& saved);
// How many saved ticks the state ring keeps: a correction reaches back at most this far.
std::size_t state_ring_limit(const RollbackSession& session);

/// One tick of the match's nodes from the players' inputs: every `update`,
/// then every `fixedUpdate`, the scripts' body writes, then each body's
/// character steps.
void simulate_rollback_tick(RollbackSession& session, RollbackContext& context, std::uint64_t tick,
                            const std::vector<vexmora_net::RollbackInputRecord>& inputs);

/// The checksum of the ring's entry for `tick`; none when the ring lacks it.
std::optional<std::uint64_t> ring_checksum(const RollbackSession& session, std::uint64_t tick);

/// One labelled value of a saved tick.
struct StateLeaf {
  std::string label;
  std::uint64_t hash = 0;
  bool operator==(const StateLeaf&) const = default;
};

using NodeNames = std::unordered_map<std::uint32_t, std::string>;

/// The names of the world's named nodes.
NodeNames node_names(const vexmora_core::ecs::World& world);

/// A node's `Name`, or "#" and its entity index.
std::string node_display_name(const NodeNames& names, std::uint32_t index);

std::vector<StateLeaf> dump_state_leaves(const std::vector<RollbackNode>& nodes, const SavedTick& saved,
                                         const NodeNames& names);

}  // namespace vexmora_editor::rollback
