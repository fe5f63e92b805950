#pragma once
// The animation state machine of one model: layers of states with
// crossfades, masks, additive motion and events, blended over the rest pose.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "vexmora_anim/sample.hpp"

namespace vexmora_anim {

/// The outgoing side of a running crossfade or fade-out.
struct FadeFromState {
  std::uint32_t state = 0;
  float time = 0.0f;  ///< keeps advancing while the fade runs
};
struct FadeFromPose {
  std::vector<Trs> pose;
  std::vector<std::uint32_t> joints;  ///< sorted joints the pose covers
};
using LayerFade = std::variant<std::monostate, FadeFromState, FadeFromPose>;

enum class LayerPhase : std::uint8_t { Running = 0, Started = 1, NoState = 2 };

struct TransitionKeyHash {
  std::size_t operator()(const std::pair<std::uint32_t, std::uint32_t>& k) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t(k.first) << 32) | k.second);
  }
};

struct AnimLayer {
  std::optional<std::uint32_t> default_state;
  std::string name;
  std::vector<AnimState> states;
  std::vector<std::vector<Trs>> additive_refs;  ///< per state, built on first use
  std::optional<std::vector<bool>> mask;        ///< per joint; absent drives every joint
  LayerFade fade;
  float fade_elapsed = 0.0f;
  float fade_duration = 0.0f;
  std::uint32_t current = 0;  ///< meaningful unless the phase is NoState
  float time = 0.0f;
  bool finished = false;
  LayerPhase phase = LayerPhase::NoState;
  std::unordered_map<std::pair<std::uint32_t, std::uint32_t>, float, TransitionKeyHash> transitions;
  float weight = 1.0f;  ///< at or below 0 the layer advances but is not blended
  float speed = 1.0f;
  bool additive = false;

  AnimLayer() = default;
  AnimLayer(std::string name, std::vector<AnimState> states, std::optional<std::uint32_t> default_state);

  bool has_state() const { return phase != LayerPhase::NoState; }
  bool fading() const { return !std::holds_alternative<std::monostate>(fade); }
  /// Crossfade time into state `to`: its own fade-in, else the transition
  /// from `from` when asked for, else `fallback`.
  float transition_time(bool use_transitions, std::uint32_t from, std::uint32_t to, float fallback) const;
};

/// The clip events one evaluation fires at most: each calls a script
/// function, and a clip of many events at one time (or shorter than a
/// frame) would call hundreds of thousands a frame.
inline constexpr std::size_t kMaxFiredEvents = 256;

struct Animator {
  std::vector<AnimLayer> layers;  ///< layer 0 is the base
  std::vector<Trs> rest_pose;
  std::vector<Trs> output;  ///< the last evaluation, rest pose length
  std::vector<Trs> crossfade_scratch;
  std::vector<Trs> sample_scratch;
  std::vector<std::string> fired_events;  ///< in firing order; the caller takes and clears them
  /// Events past `kMaxFiredEvents` in one evaluation, not fired; the caller
  /// takes and clears them with `fired_events`.
  std::uint64_t events_left_out = 0;
  std::optional<float> sample_fps;
  ParamMap parameters;
  float default_fade = 0.0f;
  float speed = 1.0f;

  Animator(std::vector<Trs> rest_pose, std::vector<AnimLayer> layers, float default_fade);

  /// (layer, state) of the first state of that name, in the first layer of
  /// `layer` name when given.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> find_state(const std::optional<std::string>& layer,
                                                                    const std::string& state) const;
  void play(std::uint32_t layer, std::uint32_t state, std::optional<float> fade, bool restart);
  void stop(std::uint32_t layer, std::optional<float> fade);
  void seek(std::uint32_t layer, float time);
  void set_param(const std::string& name, float value);
  std::vector<PropSample> property_values() const;

  // Used by the evaluation; exposed for the runtime's own captures.
  float snapped(const AnimState& state, float t) const;
  void sample_crossfade(const AnimLayer& layer, std::vector<Trs>& pose) const;
  FadeFromPose capture_fade_pose(const AnimLayer& layer) const;

 private:
  void start_fade(AnimLayer& layer, float duration);
  std::vector<std::uint32_t> union_scratch_;
  mutable std::vector<Trs> incoming_scratch_;  ///< the incoming side of a crossfade
  friend void anim_evaluate_pose(Animator& animator, float dt);
};

/// Advances every layer by `dt` seconds, appends fired events and rewrites
/// the output pose.
void anim_evaluate_pose(Animator& animator, float dt);

}  // namespace vexmora_anim
