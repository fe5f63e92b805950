#pragma once
// A joined client's own avatar, moved at once from its own input: the ticks
// it simulated are kept with their inputs, each confirmation from the host
// is checked against them, and a mismatch puts the avatar where the host had
// it and simulates the unanswered inputs again. The part of the jump small
// enough to hide is drawn as an offset that glides away.
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "vexmora_core/ecs.hpp"
#include "vexmora_net/session.hpp"
#include "vexmora_net/wire.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::net {

inline constexpr std::size_t kPredictionTicks = 128;
/// A confirmed position this close to the predicted one counts as a match.
inline constexpr double kPredictionMatch = 0.005;
/// Errors up to this size glide away; larger ones are shown as the jump.
inline constexpr double kLargestSmoothed = 3.0;
inline constexpr double kCorrectionDecay = 0.85;
inline constexpr double kCorrectionSnap = 1e-5;

/// The avatar after one tick, in world coordinates.
struct AvatarState {
  std::array<double, 3> position{};
  std::array<float, 4> rotation{0.0f, 0.0f, 0.0f, 1.0f};
  std::array<float, 3> velocity{};
  bool grounded = false;
  bool operator==(const AvatarState&) const = default;
};

/// One simulated tick: the local tick, the input sent for it and the state
/// it led to.
struct PredictedTick {
  std::uint64_t tick = 0;
  vexmora_net::NetInput input;
  AvatarState state;
};

/// The prediction of one avatar: its newest ticks and the visual offset
/// still to glide away.
struct PredictionHistory {
  vexmora_core::ecs::Entity avatar;
  std::deque<PredictedTick> ticks;
  std::array<double, 3> offset{};
  double decay = kCorrectionDecay;
};

/// Appends a tick, dropping the oldest beyond `kPredictionTicks`.
void record_avatar_tick(PredictionHistory& history, PredictedTick tick);

/// Checks the host's position for local tick `tick`: the ticks up to it are
/// forgotten. None when the recorded position lies within `threshold`;
/// otherwise the error joins the offset (or clears it when larger than
/// `kLargestSmoothed`; a tick no longer kept leaves it alone) and the later
/// ticks come back, oldest first, to be simulated again.
std::optional<std::vector<std::pair<std::uint64_t, vexmora_net::NetInput>>> reconcile_avatar(
    PredictionHistory& history, std::uint64_t tick, const std::array<double, 3>& server, double threshold);

/// One tick of the offset's glide: each axis shrinks by the decay and is 0
/// once below `kCorrectionSnap`.
void decay_correction(PredictionHistory& history);

/// The local tick at which the input stamped `input_tick` was sampled: the
/// newest remembered pair's, else the input tick less the clock offset.
std::uint64_t confirmation_local_tick(const vexmora_net::NetSession& session, std::uint64_t input_tick);

/// Chooses the avatar among the predicted nodes: the first in the
/// `Replicated` column's order owned by `peer` (when `want_owner`). Every
/// other node whose transform or physics travels is left to the host's
/// snapshots (its body no longer simulated here), rollback nodes of a
/// running match aside. Starts, keeps or drops the prediction to match, and
/// when `announce` tells the player which node is theirs or that they only
/// watch.
std::optional<vexmora_core::ecs::Entity> assign_predicted_slot(app::Editor& editor, bool want_owner,
                                                               std::uint64_t peer, bool announce);

/// Records the avatar's state after this tick with the input sent for it;
/// nothing without a prediction, a physics world or the avatar's body.
void record_avatar(app::Editor& editor, std::uint64_t tick, const vexmora_net::NetInput& input);

/// Applies one confirmation for the local tick it answers: on a mismatch the
/// avatar is put on the host's state and the unanswered ticks are simulated
/// again with their inputs (the avatar's own fixed hooks, then its character
/// moves). A confirmation for another node is ignored.
void reconcile_confirmation(app::Editor& editor, const vexmora_net::AvatarConfirmation& confirmation,
                            std::uint64_t local_tick);

/// Drops the prediction and gives the avatar's frame hooks back.
void drop_prediction(app::Editor& editor);

/// Where the frame draws the avatar: its offset added to its transform
/// after the interpolated poses were written.
void apply_correction_offset(app::Editor& editor);

/// The predicted node's frame hooks, run in the fixed tick so that they see
/// the tick's input and a replay can run them again the same way.
void run_predicted_hooks(app::Editor& editor, float session_time);

}  // namespace vexmora_editor::net
