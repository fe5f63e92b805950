#pragma once
// The input bookkeeping of a rollback match: every player's known inputs by
// tick, predictions for the missing ones, the input each simulated tick
// used, the corrections a late input calls for, and the highest tick up to
// which every input is known. It holds no game state: the rollback driver
// saves, restores and re-simulates. Main thread only.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexmora_net/wire.hpp"

namespace vexmora_net {

/// Inputs further ahead of the last simulated tick than this are dropped
/// on arrival, and inputs further behind the confirmed tick are purged.
inline constexpr std::uint64_t kRollbackInputHorizon = 256;
/// Ticks a machine may simulate past its confirmed tick before it stalls.
inline constexpr std::uint32_t kPredictionWindow = 8;

/// Equal as inputs: the bit sets equal, the lists equally long with equal
/// numbers (0.0 equals -0.0, a NaN equals nothing), the aims both absent or
/// equal.
bool same_net_input(const NetInput& a, const NetInput& b);

/// One player's input for a tick; `confirmed` when it was received (or is
/// the local one), false when predicted.
struct RollbackInputRecord {
  NetInput input;
  std::uint64_t peer = 0;
  bool confirmed = false;
};

/// A simulated tick whose used input turned out wrong, and how many ticks
/// back it reaches (`current_tick` − tick + 1).
struct RollbackCorrection {
  std::uint64_t tick = 0;
  std::uint32_t distance = 0;
  bool operator==(const RollbackCorrection&) const = default;
};

struct RollbackInputKey {
  std::uint64_t peer = 0;
  std::uint64_t tick = 0;
  bool operator==(const RollbackInputKey&) const = default;
};

/// Keys hash with a seed of their own store, so a peer cannot aim its
/// ticks at one bucket.
struct RollbackInputKeyHash {
  std::uint64_t seed = 0;
  std::size_t operator()(const RollbackInputKey& k) const noexcept;
};

using RollbackInputTable = std::unordered_map<RollbackInputKey, NetInput, RollbackInputKeyHash>;

struct RollbackInputStore {
  std::vector<std::uint64_t> players;  ///< match order, the local player included
  RollbackInputTable inputs;           ///< known for certain
  RollbackInputTable used_inputs;      ///< what each simulated tick used
  std::unordered_map<std::uint64_t, std::uint64_t> latest_tick;
  std::uint64_t local_peer = 0;
  std::uint64_t current_tick = 0;    ///< the highest tick simulated
  std::uint64_t confirmed_tick = 0;  ///< every player's input known up to here
  std::uint64_t corrections = 0;
  std::uint64_t predicted_ticks = 0;
  std::uint64_t simulated_ticks = 0;
  std::uint32_t max_lead = kPredictionWindow;
  std::uint32_t last_correction_distance = 0;
  std::uint32_t deepest_correction_distance = 0;
  std::uint8_t input_delay = 0;  ///< 0 to 6
  /// No entry of either table has a tick below this, nor a peer outside
  /// `kept_peers`: a purge removes the ticks between this and its limit by
  /// their keys instead of walking both tables.
  std::uint64_t lowest_kept_tick = 0;
  std::vector<std::uint64_t> kept_peers;
};

/// A store for a match; an input delay above 6 is kept as 6.
RollbackInputStore new_rollback_input_store(std::uint64_t local_peer, std::vector<std::uint64_t> players,
                                            std::uint8_t input_delay);

/// Stores the neutral local input for ticks 1 to the input delay and
/// returns those (tick, input) pairs for the peers.
std::vector<std::pair<std::uint64_t, NetInput>> start_rollback_inputs(RollbackInputStore& store);

/// Records a known input, moves `confirmed_tick` on and purges old ticks.
void store_rollback_input(RollbackInputStore& store, std::uint64_t peer, std::uint64_t tick, NetInput input);

/// Records a peer's input; a correction when a simulated tick used another.
/// An input of a peer outside the match, or more than 256 ticks above
/// `current_tick`, is dropped.
std::optional<RollbackCorrection> receive_remote_input(RollbackInputStore& store, std::uint64_t peer,
                                                       std::uint64_t tick, const NetInput& input);

/// The peer's last known input before `tick` with the edge sets cleared,
/// or neutral.
NetInput predict_rollback_input(const RollbackInputStore& store, std::uint64_t peer, std::uint64_t tick);

/// The inputs for the next new tick, recorded as used; counts the tick.
std::vector<RollbackInputRecord> rollback_input_window(RollbackInputStore& store, std::uint64_t tick);

/// The inputs for an already simulated tick (repeating an earlier
/// prediction where nothing arrived since); records nothing.
std::vector<RollbackInputRecord> rollback_inputs_for_tick(const RollbackInputStore& store, std::uint64_t tick);

/// Records the list as the inputs used for `tick`.
void confirm_rollback_inputs(RollbackInputStore& store, std::uint64_t tick,
                             const std::vector<RollbackInputRecord>& inputs);

}  // namespace vexmora_net
