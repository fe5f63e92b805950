/*
 * Advances a stack of animation layers and blends them into one pose per call of
 * anim_evaluate_pose. Each call resets the output to the rest pose, then takes the layers in
 * order: the clock moves and fires events, fades progress, finished states hand over, and the
 * sampled joints are blended over what lower layers left. play, stop and seek only edit a layer's
 * state, time and fade, so their effect shows at the next evaluation. The scratch poses belong to
 * the animator and are written even by const methods, so two threads must not evaluate one
 * animator at once.
 */
#include "vexmora_anim/animator.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <glm/gtc/quaternion.hpp>

#include "vexmora_core/panic.hpp"

namespace vexmora_anim {

namespace {

/// Every division or wrap by a duration uses at least a microsecond (NaN too).
float clamped_duration(float d) { return d > 0.000001f ? d : 0.000001f; }

// NaN compares false and becomes 0 as well, which std::max would not ensure for either argument
// order.
float non_negative(float v) { return v > 0.0f ? v : 0.0f; }

// Smoothstep of the elapsed share: 0 is all source, 1 is all target, with zero slope at both ends.
// A quarter of the way through, r = 0.25 gives 2.5 * 0.0625 = 0.156.
float fade_weight(const AnimLayer& layer) {
  const float r = std::clamp(layer.fade_elapsed / clamped_duration(layer.fade_duration), 0.0f, 1.0f);
  return (3.0f - 2.0f * r) * r * r;
}

// Null means the layer plays nothing or its index no longer fits the state list; callers use this
// as their test for "playing".
const AnimState* current_state(const AnimLayer& layer) {
  if (!layer.has_state() || layer.current >= layer.states.size()) return nullptr;
  return &layer.states[layer.current];
}

// Null when there is no fade, when the fade starts from a frozen pose, or when the recorded index
// is out of range.
const AnimState* source_state(const AnimLayer& layer) {
  const auto* src = std::get_if<FadeFromState>(&layer.fade);
  if (!src || src->state >= layer.states.size()) return nullptr;
  return &layer.states[src->state];
}

// The pointer reaches into the layer's states or its fade, so it must not be kept once the fade is
// replaced.
const std::vector<std::uint32_t>* source_joints(const AnimLayer& layer) {
  if (const AnimState* s = source_state(layer)) return &s->joints;
  if (const auto* f = std::get_if<FadeFromPose>(&layer.fade)) return &f->joints;
  return nullptr;
}

// Both inputs must be sorted for set_union, and `out` must be neither of them because it is
// cleared first.
void sorted_union(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>* b,
                  std::vector<std::uint32_t>& out) {
  out.clear();
  if (!b) {
    out = a;
    return;
  }
  std::set_union(a.begin(), a.end(), b->begin(), b->end(), std::back_inserter(out));
}

/// Blends sample `t` into joint j by weight w; with a reference the layer
/// adds its motion relative to that reference instead of overriding.
void blend_joint(std::vector<Trs>& out, std::size_t j, const Trs& t, float w, const Trs* ref) {
  if (j >= out.size()) return;
  Trs& o = out[j];
  if (!ref && w == 1.0f) {
    o = t;  // what the full blend gives, without the arc
    return;
  }
  if (!ref) {
    o = Trs::blend(o, t, w);
    return;
  }
  // The turn that leads from the reference to the sample, expressed in the reference's own frame;
  // multiplying it on the right of the output below replays it in the joint's frame.
  Quat d = glm::conjugate(ref->rotation) * t.rotation;
  if (d.w < 0.0f) d = -d;
  const Quat e = quat_slerp(Quat(1.0f, 0.0f, 0.0f, 0.0f), d, w);
  o.rotation = glm::normalize(o.rotation * e);
  o.translation += (t.translation - ref->translation) * w;
  // Scale adds as a ratio: reference 2, sample 3 and w = 0.5 give ratio 1.5 and a factor of 1.25.
  // The floor avoids a division by zero.
  const Vec3 ratio = t.scale / glm::max(ref->scale, Vec3(0.000001f));
  o.scale *= Vec3(1.0f - w) + ratio * w;
}

}  // namespace

AnimLayer::AnimLayer(std::string layer_name, std::vector<AnimState> layer_states,
                     std::optional<std::uint32_t> default_index)
    : default_state(default_index), name(std::move(layer_name)), states(std::move(layer_states)) {}

// The target state's own fade_in wins over the table entry for the pair, and the fallback applies
// last. Only fade_in is clamped here; callers treat a result that is not above 0 as an immediate
// switch.
float AnimLayer::transition_time(bool use_transitions, std::uint32_t from, std::uint32_t to, float fallback) const {
  if (to < states.size() && states[to].fade_in) return non_negative(*states[to].fade_in);
  if (use_transitions) {
    auto it = transitions.find({from, to});
    if (it != transitions.end()) return it->second;
  }
  return fallback;
}

Animator::Animator(std::vector<Trs> rest, std::vector<AnimLayer> layer_list, float fade)
    : layers(std::move(layer_list)), rest_pose(std::move(rest)), default_fade(fade) {
  // `rest` has been moved from by now, so the member is copied. All three buffers need the rest
  // pose's size, or anim_evaluate_pose panics.
  output = rest_pose;
  crossfade_scratch = rest_pose;
  sample_scratch = rest_pose;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> Animator::find_state(const std::optional<std::string>& layer,
                                                                            const std::string& state) const {
  auto in_layer = [&](std::size_t li) -> std::optional<std::pair<std::uint32_t, std::uint32_t>> {
    const auto& states = layers[li].states;
    for (std::size_t si = 0; si < states.size(); ++si)
      if (states[si].name == state) return std::pair{std::uint32_t(li), std::uint32_t(si)};
    return std::nullopt;
  };
  for (std::size_t li = 0; li < layers.size(); ++li) {
    if (layer) {
      // The first layer of that name decides: if it lacks the state, later layers of the same name
      // are not searched.
      if (layers[li].name == *layer) return in_layer(li);
      continue;
    }
    if (auto found = in_layer(li)) return found;
  }
  return std::nullopt;
}

float Animator::snapped(const AnimState& state, float t) const {
  // A state's own rate replaces the animator's even when it is 0, which switches snapping off for
  // that state. At a rate of 10, t = 0.37 samples at 0.3; the layer's clock itself is not rounded.
  const std::optional<float> rate = state.fps ? state.fps : sample_fps;
  if (!rate || !(*rate > 0.0f)) return t;
  return std::floor(t * *rate) / *rate;
}

// `pose` must hold the rest pose on entry, since the source state is sampled on top of it. Without
// a current state it stays untouched.
void Animator::sample_crossfade(const AnimLayer& layer, std::vector<Trs>& pose) const {
  const AnimState* cur = current_state(layer);
  if (!cur) return;
  const float s = fade_weight(layer);
  // Reusing a member saves an allocation per fade and frame, so `pose` must never be this same
  // buffer.
  std::vector<Trs>& incoming = incoming_scratch_;
  incoming = rest_pose;
  cur->sample(snapped(*cur, layer.time), parameters, incoming);
  if (const AnimState* src = source_state(layer)) {
    src->sample(snapped(*src, std::get<FadeFromState>(layer.fade).time), parameters, pose);
    const std::size_t n = std::min(pose.size(), incoming.size());
    for (std::size_t j = 0; j < n; ++j) pose[j] = Trs::blend(pose[j], incoming[j], s);
  } else if (const auto* frozen = std::get_if<FadeFromPose>(&layer.fade)) {
    const std::size_t n = std::min({pose.size(), incoming.size(), frozen->pose.size()});
    for (std::size_t j = 0; j < n; ++j) pose[j] = Trs::blend(frozen->pose[j], incoming[j], s);
  } else {
    // Reached without a fade, or when the source state's index is no longer valid: the current
    // state then shows alone.
    pose = incoming;
  }
}

// Flattens whatever the layer shows now into one pose, so that a fade interrupted by another
// continues from the visible blend and fades never nest. The joints are recorded too, because a
// frozen pose has no state to ask for them.
FadeFromPose Animator::capture_fade_pose(const AnimLayer& layer) const {
  FadeFromPose out{rest_pose, {}};
  if (const AnimState* cur = current_state(layer)) {
    sample_crossfade(layer, out.pose);
    sorted_union(cur->joints, source_joints(layer), out.joints);
    return out;
  }
  // A fade-out: the rest pose towards the outgoing motion by its current weight.
  const float keep = 1.0f - fade_weight(layer);
  // Stays at rest if the fade has no usable source, which makes the captured pose the rest pose.
  std::vector<Trs> source = rest_pose;
  if (const AnimState* src = source_state(layer)) {
    src->sample(snapped(*src, std::get<FadeFromState>(layer.fade).time), parameters, source);
  } else if (const auto* frozen = std::get_if<FadeFromPose>(&layer.fade)) {
    source = frozen->pose;
  }
  const std::size_t n = std::min(out.pose.size(), source.size());
  for (std::size_t j = 0; j < n; ++j) out.pose[j] = Trs::blend(rest_pose[j], source[j], keep);
  if (const auto* joints = source_joints(layer)) out.joints = *joints;
  return out;
}

// Call this before changing the layer's current state, time or phase: it records them as the
// fade's source. The captured pose is complete before it replaces the fade it was read from.
void Animator::start_fade(AnimLayer& layer, float duration) {
  if (layer.fading())
    layer.fade = capture_fade_pose(layer);
  else
    layer.fade = FadeFromState{layer.current, layer.time};
  layer.fade_elapsed = 0.0f;
  layer.fade_duration = duration;
}

void Animator::play(std::uint32_t li, std::uint32_t si, std::optional<float> fade, bool restart) {
  if (li >= layers.size() || si >= layers[li].states.size()) return;
  AnimLayer& layer = layers[li];
  const bool playing = current_state(layer) != nullptr;
  // Asking for the state that already runs leaves its clock and fade alone, so play can be called
  // every frame. A finished state starts over even without `restart`.
  if (playing && !restart && layer.current == si && !layer.finished) return;
  // The length comes from the target's fade_in, then the caller's value, then the transition table
  // if a state is being left, then the default.
  float g;
  if (layer.states[si].fade_in)
    g = non_negative(*layer.states[si].fade_in);
  else if (fade)
    g = *fade;
  else if (playing)
    g = layer.transition_time(true, layer.current, si, default_fade);
  else
    g = default_fade;
  // A fade needs something to start from: a playing state or a fade-out still under way. Otherwise
  // the new state appears at full strength at once.
  if (g > 0.0f && (playing || layer.fading()))
    start_fade(layer, g);
  else
    layer.fade = std::monostate{};
  layer.current = si;
  layer.time = 0.0f;
  layer.finished = false;
  // Started lets the next step also fire events lying exactly at the start time.
  layer.phase = LayerPhase::Started;
}

// A layer with a valid default state returns to it instead of falling silent; if the default
// already plays, nothing changes, finished or not.
void Animator::stop(std::uint32_t li, std::optional<float> fade) {
  if (li >= layers.size()) return;
  AnimLayer& layer = layers[li];
  if (layer.default_state && *layer.default_state < layer.states.size()) {
    const std::uint32_t d = *layer.default_state;
    if (current_state(layer) && layer.current == d) return;
    play(li, d, fade, false);
    return;
  }
  if (!current_state(layer)) {
    layer.phase = LayerPhase::NoState;
    return;
  }
  const float g = fade ? *fade : default_fade;
  // The phase is cleared only after start_fade, which must still see the outgoing state when it
  // captures a running crossfade.
  if (g > 0.0f)
    start_fade(layer, g);
  else
    layer.fade = std::monostate{};
  layer.phase = LayerPhase::NoState;
}

// Jumps within [0, duration] and drops any fade. Events between the old and the new time do not
// fire, and the phase is kept.
void Animator::seek(std::uint32_t li, float t) {
  if (li >= layers.size()) return;
  AnimLayer& layer = layers[li];
  const AnimState* cur = current_state(layer);
  if (!cur) return;
  layer.time = std::min(non_negative(t), clamped_duration(cur->clip->duration));
  layer.finished = false;
  layer.fade = std::monostate{};
}

void Animator::set_param(const std::string& name, float value) { parameters.insert_or_assign(name, value); }

std::vector<PropSample> Animator::property_values() const {
  std::vector<PropSample> out;
  for (const AnimLayer& layer : layers) {
    // Written this way round, a NaN weight skips the layer as well.
    if (!(layer.weight > 0.0f)) continue;
    const AnimState* cur = current_state(layer);
    if (!cur) continue;
    const bool any = std::any_of(cur->clip->channels.begin(), cur->clip->channels.end(),
                                 [](const JointChannel& c) { return !c.props.empty(); });
    if (any) cur->clip->property_values(layer.time, out);
  }
  return out;
}

namespace {

/// How many times an event at w is crossed going from h to f on a cycle of
/// c; counted in double and capped before it becomes an integer, so huge or
/// non-finite steps stay bounded.
int looped_crossings(double h, double f, double w, double c) {
  // Counts the turns that put w at or before f, less those at or before h, so the step is the
  // half-open (h, f]. On a cycle of 1, going from 0.9 to 1.2 past w = 0.1 gives 2 - 1 = 1.
  const double a = f >= w ? std::floor((f - w) / c) + 1.0 : 0.0;
  const double b = h >= w ? std::floor((h - w) / c) + 1.0 : 0.0;
  const double n = a - b;
  if (!(n > 0.0)) return 0;
  return n >= 2.0 ? 2 : int(n);
}

/// An event time's place in the total order sorted events keep.
std::int32_t event_time_order(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  // Negative floats grow in magnitude as their bits grow, so flipping the lower 31 bits reverses
  // them into numeric order. -0 becomes -1, just below +0 at 0.
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

/// The index ranges of the events that can fire on a step: for each window
/// of times [lo, hi], the sorted events inside it, the ranges merged and in
/// order. Each candidate is then checked exactly as a scan of every event
/// would check it, so the windows need only hold every event that fires;
/// they are widened a little for rounding.
class EventWindows {
 public:
  explicit EventWindows(const std::vector<ClipEvent>& events) : events_(events) {}

  // Both searches rely on the events being sorted by event_time_order; on an unsorted list they
  // would miss events.
  void add(float lo, float hi) {
    const auto key_lo = event_time_order(lo), key_hi = event_time_order(hi);
    const auto first = std::partition_point(events_.begin(), events_.end(), [&](const ClipEvent& e) {
      return event_time_order(e.time) < key_lo;
    });
    const auto last = std::partition_point(first, events_.end(), [&](const ClipEvent& e) {
      return event_time_order(e.time) <= key_hi;
    });
    if (first < last) ranges_.emplace_back(first - events_.begin(), last - events_.begin());
  }

  template <class Visit>
  void each(Visit visit) {
    std::sort(ranges_.begin(), ranges_.end());
    // In order of their starts, each index once: the events fire in the
    // order a scan of all of them would fire them.
    std::size_t next = 0;
    // Ranges [2, 5) and [4, 7) visit 2 to 6 once each. A second visit would fire an event twice,
    // because the visitor already counts all crossings of the step.
    for (auto [first, last] : ranges_) {
      for (std::size_t i = std::max(first, next); i < last; ++i) visit(events_[i]);
      next = std::max(next, last);
    }
  }

 private:
  const std::vector<ClipEvent>& events_;
  std::vector<std::pair<std::size_t, std::size_t>> ranges_;
};

/// The slack of a window around `x`: more than float rounding of the
/// comparisons that decide whether an event fires.
float window_slack(float x, float c) { return 0.00001f + (std::abs(x) + c) * 0.00001f; }

// Names past the limit are only counted, so a list that is not emptied stops growing.
void fire_event(Animator& an, const std::string& name) {
  if (an.fired_events.size() < kMaxFiredEvents) an.fired_events.push_back(name);
  else ++an.events_left_out;
}

void advance_state(Animator& an, AnimLayer& layer, const AnimState& st, float v) {
  const float c = clamped_duration(st.clip->duration);
  const float h = layer.time;
  const float g = st.speed * layer.speed * v;
  float f = h + g;
  // Read before the phase moves on, so the extra check for events at the start time applies to the
  // first step alone.
  const bool started = layer.phase == LayerPhase::Started;
  layer.phase = LayerPhase::Running;
  const std::vector<ClipEvent>& events = st.clip->events;
  if (st.looped) {
    // Only forward steps fire events; playing backwards or standing still passes them silently.
    if (g > 0.0f) {
      auto fire = [&](const ClipEvent& ev) {
        const float w = ev.time;
        if (!(w >= 0.0f && w <= c)) return;
        int n = looped_crossings(h, f, w, c);
        // The interval (h, f] leaves out an event at h itself, so one at time 0 would be missed on
        // the first turn without this.
        if (started && std::abs(w - h) < 0.000001f) ++n;
        for (int k = 0; k < std::min(n, 2); ++k) fire_event(an, ev.name);
      };
      // An event fires when some turn k >= 0 puts it at w + k c in (h, f].
      // A step of less than one turn meets a few turns; otherwise (or with
      // times too large to split into turns) every event is looked at.
      const double k_first = std::max(0.0, std::floor(double(h) / c) - 1.0), k_last = std::floor(double(f) / c) + 1.0;
      const bool windowed = st.clip->events_sorted && std::isfinite(h) && std::isfinite(f) && std::isfinite(c) && f - h < c &&
                            k_last - k_first <= 4.0 && std::abs(h) / c < 1.0e6f;
      if (!windowed) {
        for (const ClipEvent& ev : events) fire(ev);
      } else {
        EventWindows windows(events);
        const float slack = window_slack(std::max(std::abs(h), std::abs(f)), c);
        // Shifts the step back by k cycles into clip time. With c = 1 and a step from 0.9 to 1.2,
        // k = 0 covers about 0.9 to 1, k = 1 covers 0 to 0.2, and k = 2 comes out empty.
        for (double k = k_first; k <= k_last; k += 1.0) {
          const float lo = std::max(float(double(h) - k * c) - slack, -slack);
          const float hi = std::min(float(double(f) - k * c) + slack, c + slack);
          if (lo <= hi) windows.add(lo, hi);
        }
        if (started) windows.add(h - slack, h + slack);
        windows.each(fire);
      }
    }
    // fmod keeps the sign of f, so playing backwards past the start needs the extra turn: -0.2 on
    // a cycle of 1 becomes 0.8.
    float t = std::fmod(f, c);
    if (t < 0.0f) t += c;
    layer.time = t;
    return;
  }
  if (g > 0.0f) {
    auto fire = [&](const ClipEvent& ev) {
      const float w = ev.time;
      if ((h < w && w <= std::min(f, c)) || (started && std::abs(w - h) < 0.000001f))
        fire_event(an, ev.name);
    };
    if (!st.clip->events_sorted || !std::isfinite(h) || !std::isfinite(f) || !std::isfinite(c)) {
      for (const ClipEvent& ev : events) fire(ev);
    } else {
      // Only the events between where the step began and where it ended.
      EventWindows windows(events);
      const float slack = window_slack(h, c);
      // The upper end is at least h + slack so that the window still holds a start event when the
      // step is tiny.
      windows.add(h - slack, std::max(std::min(f, c), h + slack));
      windows.each(fire);
    }
  }
  // Later steps begin at c, where h < w no longer holds for an event at the end, so that event
  // does not repeat while the state is held.
  if (f >= c) {
    layer.finished = true;
    f = c;
  }
  layer.time = non_negative(f);
}

}  // namespace

// Runs one frame. The order within a layer matters: the clock and fade advance first, then a
// finished state is replaced, and only then is the pose sampled, so a handover is visible in the
// same frame.
void anim_evaluate_pose(Animator& an, float dt) {
  const std::size_t n = an.rest_pose.size();
  if (an.output.size() != n || an.crossfade_scratch.size() != n || an.sample_scratch.size() != n)
    vexmora_core::panic("animator poses of " + std::to_string(an.output.size()) + ", " +
                        std::to_string(an.crossfade_scratch.size()) + " and " +
                        std::to_string(an.sample_scratch.size()) + " joints over a rest pose of " +
                        std::to_string(n));
  std::copy(an.rest_pose.begin(), an.rest_pose.end(), an.output.begin());
  // The animator's speed scales fades along with clips; at speed 0 both stand still.
  const float v = dt * an.speed;
  for (std::size_t li = 0; li < an.layers.size(); ++li) {
    AnimLayer& layer = an.layers[li];

    // The references are rebuilt only when their count differs from the states'. Code that swaps a
    // state for another must clear the list, or the old reference stays in use.
    if (layer.additive && layer.additive_refs.size() != layer.states.size()) {
      layer.additive_refs.clear();
      for (const AnimState& st : layer.states) {
        std::vector<Trs> ref = an.rest_pose;
        // A blend space uses its first point, so the reference does not depend on the parameters
        // of the frame that happens to build it.
        if (st.blend && !st.blend->points.empty())
          st.blend->points.front().clip.sample(0.0f, ref);
        else
          st.sample(0.0f, an.parameters, ref);
        layer.additive_refs.push_back(std::move(ref));
      }
    }

    const bool has_default = layer.default_state && *layer.default_state < layer.states.size();
    if (!layer.has_state() && !layer.fading() && has_default) {
      layer.current = *layer.default_state;
      layer.time = 0.0f;
      layer.finished = false;
      layer.phase = LayerPhase::Started;
    }

    if (const AnimState* cur = current_state(layer)) advance_state(an, layer, *cur, v);

    if (layer.fading()) {
      layer.fade_elapsed += v;
      // The outgoing state keeps moving while it fades, but its events no longer fire.
      if (auto* src = std::get_if<FadeFromState>(&layer.fade); src && src->state < layer.states.size()) {
        const AnimState& st = layer.states[src->state];
        const float c = clamped_duration(st.clip->duration);
        src->time += st.speed * layer.speed * v;
        src->time = st.looped ? std::fmod(src->time, c) : std::min(src->time, c);
      }
      if (layer.fade_elapsed >= layer.fade_duration) layer.fade = std::monostate{};
    }

    if (current_state(layer) && layer.finished) {
      // A finished default state matches neither branch and holds its last frame, as does the
      // bottom layer when it has no default.
      if (has_default && *layer.default_state != layer.current) {
        const std::uint32_t d = *layer.default_state;
        const float g = layer.transition_time(true, layer.current, d, an.default_fade);
        if (g > 0.0f)
          an.start_fade(layer, g);
        else
          layer.fade = std::monostate{};
        layer.current = d;
        layer.time = 0.0f;
        layer.finished = false;
        layer.phase = LayerPhase::Started;
      } else if (!has_default && li != 0 && !layer.fading()) {
        layer.phase = LayerPhase::NoState;
        if (an.default_fade > 0.0f) {
          layer.fade = FadeFromState{layer.current, layer.time};
          layer.fade_elapsed = 0.0f;
          layer.fade_duration = an.default_fade;
        }
      }
    }

    float w = layer.weight;
    // Checked after the clock and the handover, so a layer at zero weight still advances and fires
    // events.
    if (!(w > 0.0f)) continue;
    auto eligible = [&](std::uint32_t j) { return !layer.mask || (j < layer.mask->size() && (*layer.mask)[j]); };
    // A null reference makes blend_joint override instead of add, which is how ordinary layers
    // pass through the same call.
    auto reference = [&](std::uint32_t state, std::uint32_t j) -> const Trs* {
      if (!layer.additive || state >= layer.additive_refs.size() || j >= layer.additive_refs[state].size())
        return nullptr;
      return &layer.additive_refs[state][j];
    };
    const AnimState* cur = current_state(layer);
    if (!layer.fading()) {
      if (!cur) continue;
      std::copy(an.rest_pose.begin(), an.rest_pose.end(), an.sample_scratch.begin());
      cur->sample(an.snapped(*cur, layer.time), an.parameters, an.sample_scratch);
      // Only joints the state animates are written; the others keep what lower layers produced.
      for (std::uint32_t j : cur->joints)
        if (j < n && eligible(j)) blend_joint(an.output, j, an.sample_scratch[j], w, reference(layer.current, j));
    } else if (!cur) {
      // Fading out lowers the layer's weight instead of blending towards rest: weight 0.8 halfway
      // through leaves 0.4.
      w *= 1.0f - fade_weight(layer);
      if (const AnimState* src = source_state(layer)) {
        const auto& from = std::get<FadeFromState>(layer.fade);
        std::copy(an.rest_pose.begin(), an.rest_pose.end(), an.sample_scratch.begin());
        src->sample(an.snapped(*src, from.time), an.parameters, an.sample_scratch);
        for (std::uint32_t j : src->joints)
          if (j < n && eligible(j)) blend_joint(an.output, j, an.sample_scratch[j], w, reference(from.state, j));
      } else if (const auto* frozen = std::get_if<FadeFromPose>(&layer.fade)) {
        // A frozen pose may mix several states, so an additive layer measures it against the rest
        // pose rather than one state's reference.
        for (std::uint32_t j : frozen->joints)
          if (j < frozen->pose.size() && eligible(j))
            blend_joint(an.output, j, frozen->pose[j], w, layer.additive && j < n ? &an.rest_pose[j] : nullptr);
      }
    } else {
      std::copy(an.rest_pose.begin(), an.rest_pose.end(), an.crossfade_scratch.begin());
      an.sample_crossfade(layer, an.crossfade_scratch);
      // A joint animated by only one of the two states takes its rest value from the other, so the
      // union must be blended or it would jump when the fade ends.
      sorted_union(cur->joints, source_joints(layer), an.union_scratch_);
      for (std::uint32_t j : an.union_scratch_)
        if (j < n && eligible(j)) blend_joint(an.output, j, an.crossfade_scratch[j], w, reference(layer.current, j));
    }
  }
}

}  // namespace vexmora_anim
