/*
 * Evaluates keyframed animation at a given time. A track's times are searched for the surrounding
 * keys, and the mode of that segment decides how the two values are combined. Clip::sample writes
 * the results over an incoming pose and leaves whatever it has no usable track for.
 * AnimState::sample runs one clip, or mixes several by BlendSpace weights, and mirrors the
 * finished pose last. The state's joint list is built up alongside, so with_blend belongs before
 * with_mirror: partners are looked up only for joints already listed.
 */
#include "vexmora_anim/sample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/gtc/quaternion.hpp>

namespace vexmora_anim {

namespace {

/// Where x falls among the keys: the number of keys at or before it (0 for
/// NaN), with the segment's fraction when it lies between two keys.
struct KeySpot {
  // 0 means before the first key and the key count means at or past the last; otherwise the
  // segment runs from key before - 1 to key before.
  std::size_t before = 0;
  float u = 0.0f;
};

// Needs at least one key, in ascending order. For times 0, 1, 2 and x = 1.5, lo moves to 1 and
// stays there, so before is 2 and u is 0.5. At a repeated time the last of the equal keys is
// chosen, which makes the value jump there.
KeySpot find_key(const float* t, std::size_t n, float x) {
  std::size_t lo = 0, size = n;
  while (size > 1) {
    const std::size_t half = size / 2;
    lo = t[lo + half] <= x ? lo + half : lo;  // branch-free: the keys' order is unpredictable to the CPU
    size -= half;
  }
  KeySpot spot;
  // The loop may end at lo = 0 without having compared the first key, so this test tells "before
  // the first" from "at or after it".
  spot.before = lo + (t[lo] <= x ? 1 : 0);
  if (spot.before == 0 || spot.before == n) return spot;
  const std::size_t i = spot.before - 1;
  const float t0 = t[i], t1 = t[i + 1];
  spot.u = t0 < t1 ? std::clamp((x - t0) / (t1 - t0), 0.0f, 1.0f) : 0.0f;
  return spot;
}

/// The key search of one sampling time over many tracks. The tracks of a
/// clip mostly carry the same key times (exporters bake every channel at the
/// same frames), so a track whose times equal the last searched ones bit for
/// bit takes that search's answer: the same comparisons give the same spot.
class KeySearch {
 public:
  explicit KeySearch(float x) : x_(x) {}

  /// `times` is not empty.
  const KeySpot& spot(const std::vector<float>& times) {
    const std::size_t n = times.size();
    const float* t = times.data();
    // The count starts at 0 and times is not empty, so the first call always searches and the null
    // pointer is not compared. The same array skips the byte comparison.
    if (n != n_ || (t != times_ && std::memcmp(t, times_, n * sizeof(float)) != 0)) {
      spot_ = find_key(t, n, x_);
      times_ = t;
      n_ = n;
    }
    // The reference is to a member that the next search overwrites.
    return spot_;
  }

 private:
  float x_;
  // Borrowed from the last searched track, whose times must stay alive and unchanged while this
  // object is in use.
  const float* times_ = nullptr;
  std::size_t n_ = 0;
  KeySpot spot_;
};

// A segment takes the mode of the key it starts at; the list may be shorter than the keys.
KeyMode segment_mode(const std::vector<KeyMode>& modes, KeyMode default_mode, std::size_t i) {
  return i < modes.size() ? modes[i] : default_mode;
}

float eased(KeyMode mode, float u) {
  switch (mode) {
    case KeyMode::EaseIn:
      return u * u * u;
    case KeyMode::EaseOut: {
      const float v = 1.0f - u;
      return 1.0f - v * v * v;
    }
    case KeyMode::EaseInOut: {
      // The two halves meet at u = 0.5: the first gives 4 * 0.125 = 0.5, and the second has v = 1
      // and gives 1 - 0.5.
      if (u < 0.5f) return 4.0f * u * u * u;
      const float v = 2.0f - 2.0f * u;
      return 1.0f - v * v * v / 2.0f;
    }
    default:
      return u;
  }
}

/// Cubic Hermite through keys i and i + 1 with tangents scaled for uneven spacing.
template <typename T, typename Get>
T hermite(const std::vector<float>& times, std::size_t i, float u, Get value) {
  const std::size_t n = times.size();
  // At either end of the track the missing neighbour is replaced by the segment's own key, so the
  // tangent there is just the difference of the two values.
  const std::size_t p = i > 0 ? i - 1 : 0;
  const std::size_t q = std::min(i + 2, n - 1);
  const float span = times[i + 1] - times[i];
  const T vi = value(i), vj = value(i + 1);
  // The slope across the neighbours is rescaled to this segment's length. With keys 0, 1, 3 at
  // times 0, 1, 3, the segment from 1 to 3 gets 3 * (2 / 3) = 2, its own rise, so a straight line
  // stays straight. The floor prevents division by zero when times coincide.
  const T ti = (vj - value(p)) * (span / std::max(times[i + 1] - times[p], 0.000001f));
  const T tj = (value(q) - vi) * (span / std::max(times[q] - times[i], 0.000001f));
  const float u2 = u * u, u3 = u2 * u;
  return vi * (2 * u3 - 3 * u2 + 1) + ti * (u3 - 2 * u2 + u) + vj * (3 * u2 - 2 * u3) + tj * (u3 - u2);
}

// Gives the rotation axis times half the angle for a unit quaternion: a quarter turn about x
// yields (pi/4, 0, 0). Without a measurable vector part there is no axis to divide out, so the
// result is zero.
Vec3 quat_log(const Quat& q) {
  const Vec3 v(q.x, q.y, q.z);
  const float len = glm::length(v);
  if (len < 0.000001f) return Vec3(0.0f);
  return v * (std::atan2(len, q.w) / len);
}

// Inverse of quat_log. A tiny length returns the identity instead of dividing by it.
Quat quat_exp(const Vec3& m) {
  const float len = glm::length(m);
  if (len < 0.000001f) return Quat(1.0f, 0.0f, 0.0f, 0.0f);
  const Vec3 v = m * (std::sin(len) / len);
  return vexmora_core::math::quat_xyzw(v.x, v.y, v.z, std::cos(len));
}

}  // namespace

namespace {

/// The value of a usable track (keys present, one value per time) at a spot
/// its times gave.
Vec3 track_value(const KeyTrack3& track, const KeySpot& k) {
  const std::vector<Vec3>& values = track.values;
  // Times outside the keys hold the end values; both ends are handled here so that i + 1 is a
  // valid index below.
  if (k.before == 0) return values.front();
  if (k.before == values.size()) return values.back();
  const std::size_t i = k.before - 1;
  const KeyMode mode = segment_mode(track.modes, track.default_mode, i);
  if (mode == KeyMode::Hold) return values[i];
  if (mode == KeyMode::Smooth) return hermite<Vec3>(track.times, i, k.u, [&](std::size_t j) { return values[j]; });
  const float e = mode == KeyMode::Linear ? k.u : eased(mode, k.u);
  return values[i] * (1.0f - e) + values[i + 1] * e;
}

}  // namespace

// An empty track, or one with unequal counts of times and values, gives nothing.
std::optional<Vec3> KeyTrack3::sample(float x) const {
  if (times.empty() || times.size() != values.size()) return std::nullopt;
  return track_value(*this, find_key(times.data(), times.size(), x));
}

// Inner control point for the Smooth mode, from the logs of the steps to both neighbours. Equal
// steps about one axis cancel, leaving the key itself. At an end the key stands in for its missing
// neighbour and adds a zero log. The values must be unit quaternions, since the conjugate serves
// as the inverse.
Quat squad_control_point(const std::vector<Quat>& values, std::size_t k) {
  const std::size_t n = values.size();
  const Quat c = values[k];
  const Quat p = values[k > 0 ? k - 1 : 0];
  const Quat q = values[std::min(k + 1, n - 1)];
  const Quat cc = glm::conjugate(c);
  const Vec3 m = -(quat_log(cc * q) + quat_log(cc * p)) / 4.0f;
  return glm::normalize(c * quat_exp(m));
}

namespace {

Quat track_value(const KeyTrack4& track, const KeySpot& k) {
  const std::vector<Quat>& values = track.values;
  if (k.before == 0) return values.front();
  if (k.before == values.size()) return values.back();
  const std::size_t i = k.before - 1;
  const KeyMode mode = segment_mode(track.modes, track.default_mode, i);
  if (mode == KeyMode::Hold) return values[i];
  if (mode == KeyMode::Smooth) {
    const Quat si = squad_control_point(values, i), sj = squad_control_point(values, i + 1);
    const Quat a = quat_slerp(values[i], values[i + 1], k.u);
    const Quat b = quat_slerp(si, sj, k.u);
    // The weight 2u(1 - u) is 0 at both ends and peaks at 0.5 in the middle, so the curve passes
    // through the keys and only bends towards the control points between them.
    return glm::normalize(quat_slerp(a, b, 2.0f * k.u * (1.0f - k.u)));
  }
  return glm::normalize(quat_slerp(values[i], values[i + 1], mode == KeyMode::Linear ? k.u : eased(mode, k.u)));
}

// track_value reads the values unchecked, so Clip::sample must pass this test before calling it.
template <typename Track>
bool usable(const std::optional<Track>& track) {
  return track && !track->times.empty() && track->times.size() == track->values.size();
}

}  // namespace

std::optional<Quat> KeyTrack4::sample(float x) const {
  if (times.empty() || times.size() != values.size()) return std::nullopt;
  return track_value(*this, find_key(times.data(), times.size(), x));
}

std::optional<PropValue> PropTrack::sample(float x) const {
  if (times.empty() || times.size() != values.size()) return std::nullopt;
  const KeySpot k = find_key(times.data(), times.size(), x);
  if (k.before == 0) return values.front();
  if (k.before == times.size()) return values.back();
  const std::size_t i = k.before - 1;
  const KeyMode mode = segment_mode(modes, default_mode, i);
  if (mode == KeyMode::Hold) return values[i];
  const float* a = std::get_if<float>(&values[i]);
  const float* b = std::get_if<float>(&values[i + 1]);
  if (!a || !b) return values[i];  // text and frame values step at their keys
  if (mode == KeyMode::Smooth)
    return hermite<float>(times, i, k.u, [&](std::size_t j) {
      // A neighbour outside the segment may hold a non-number; the segment's start value then
      // takes its place in the tangent.
      const float* v = std::get_if<float>(&values[j]);
      return v ? *v : *a;
    });
  const float e = eased(mode, k.u);
  return *a * (1.0f - e) + *b * e;
}

// The caller fills pose first, since undriven parts keep their incoming values. One search is
// shared by the channels, which run in order, so a later channel for the same joint overwrites an
// earlier one.
void Clip::sample(float x, std::vector<Trs>& pose) const {
  KeySearch search(x);
  for (const JointChannel& ch : channels) {
    if (ch.joint >= pose.size()) continue;
    Trs& t = pose[ch.joint];
    if (usable(ch.translation)) t.translation = track_value(*ch.translation, search.spot(ch.translation->times));
    if (usable(ch.rotation)) t.rotation = track_value(*ch.rotation, search.spot(ch.rotation->times));
    if (usable(ch.scale)) t.scale = track_value(*ch.scale, search.spot(ch.scale->times));
  }
}

std::vector<std::uint32_t> Clip::joint_indices() const {
  std::vector<std::uint32_t> out;
  out.reserve(channels.size());
  for (const JointChannel& ch : channels) out.push_back(ch.joint);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Appends to out without clearing it, so results of several clips can be gathered in one list.
void Clip::property_values(float x, std::vector<PropSample>& out) const {
  for (const JointChannel& ch : channels)
    for (const PropTrack& track : ch.props)
      if (auto v = track.sample(x)) out.push_back(PropSample{std::move(*v), track.component, track.property, ch.joint});
}

// With two or more parameters, points are weighted by inverse squared distance: distances 1 and 2
// give 1 and 0.25, normalized to 0.8 and 0.2. Otherwise x is placed between its two nearest points
// on one axis. No points give an empty list.
void BlendSpace::weights(float x, float y, std::vector<float>& out) const {
  const std::size_t k = points.size();
  out.assign(k, 0.0f);
  if (parameters.size() >= 2) {
    float total = 0.0f;
    for (std::size_t j = 0; j < k; ++j) {
      const float dx = points[j].position[0] - x, dy = points[j].position[1] - y;
      const float d2 = dx * dx + dy * dy;
      // Practically on a point, the inverse would blow up, so that point takes the full weight and
      // those already written are cleared.
      if (d2 < 1e-10f) {
        std::fill(out.begin(), out.end(), 0.0f);
        out[j] = 1.0f;
        return;
      }
      out[j] = 1.0f / d2;
      total += out[j];
    }
    for (float& w : out) w /= total;
    return;
  }
  // lo becomes the highest point at or below x, hi the lowest at or above it; equal positions keep
  // the first. Both are the same when x is exactly on a point. A NaN x finds neither, and the
  // weights stay 0.
  std::optional<std::size_t> lo, hi;
  for (std::size_t j = 0; j < k; ++j) {
    const float a = points[j].position[0];
    if (a <= x && (!lo || a > points[*lo].position[0])) lo = j;
    if (a >= x && (!hi || a < points[*hi].position[0])) hi = j;
  }
  if (!lo) {
    if (hi) out[*hi] = 1.0f;
  } else if (hi && *hi != *lo) {
    const float a_lo = points[*lo].position[0], a_hi = points[*hi].position[0];
    // Points at 0 and 2 with x = 0.5 give f = 0.25, so weights 0.75 and 0.25.
    const float f = std::clamp((x - a_lo) / std::max(a_hi - a_lo, 1e-9f), 0.0f, 1.0f);
    out[*lo] = 1.0f - f;
    out[*hi] = f;
  } else {
    out[*lo] = 1.0f;
  }
}

namespace {
// Keeps the list sorted and free of duplicates.
void merge_joints(std::vector<std::uint32_t>& joints, const std::vector<std::uint32_t>& more) {
  joints.insert(joints.end(), more.begin(), more.end());
  std::sort(joints.begin(), joints.end());
  joints.erase(std::unique(joints.begin(), joints.end()), joints.end());
}
}  // namespace

AnimState::AnimState(std::string state_name, Clip state_clip, float state_speed, bool state_looped)
    : AnimState(std::move(state_name), std::make_shared<const Clip>(std::move(state_clip)), state_speed,
                state_looped) {}

AnimState::AnimState(std::string state_name, std::shared_ptr<const Clip> state_clip, float state_speed,
                     bool state_looped)
    : name(std::move(state_name)), speed(state_speed), looped(state_looped) {
  // A null argument keeps the member's default clip, and the next line dereferences clip in either
  // case.
  if (state_clip) clip = std::move(state_clip);
  joints = clip->joint_indices();
}

AnimState AnimState::with_blend(AnimState state, BlendSpace space) {
  // The joints are collected before space is moved into the state.
  for (const BlendPoint& p : space.points) merge_joints(state.joints, p.clip.joint_indices());
  state.blend = std::move(space);
  return state;
}

AnimState AnimState::with_mirror(AnimState state, std::shared_ptr<const MirrorRig> rig) {
  std::vector<std::uint32_t> partners;
  partners.reserve(state.joints.size());
  // Partners go into a separate list because merging changes state.joints. A joint beyond the
  // rig's table counts as its own partner. The rig must not be null.
  for (std::uint32_t j : state.joints) partners.push_back(j < rig->mirror.size() ? rig->mirror[j] : j);
  merge_joints(state.joints, partners);
  state.mirror = std::move(rig);
  return state;
}

void AnimState::sample(float x, const ParamMap& params, std::vector<Trs>& pose) const {
  if (!blend) {
    clip->sample(x, pose);
  } else {
    auto param = [&](std::size_t i) {
      // Parameters that are not declared or not set count as 0.
      if (i >= blend->parameters.size()) return 0.0f;
      auto it = params.find(blend->parameters[i]);
      return it == params.end() ? 0.0f : it->second;
    };
    std::vector<float> weights;
    blend->weights(param(0), param(1), weights);
    // The blended clips are sampled at the same fraction of their own lengths, which keeps their
    // cycles in step: 0.5 s into a 2 s main clip reads a 4 s clip at 1 s.
    const float r = x / std::max(clip->duration, 0.000001f);
    // Each clip starts from the incoming pose, so joints it does not drive don't pick up values
    // from the clip sampled before it.
    const std::vector<Trs> base = pose;
    std::vector<Trs> sample;
    float total = 0.0f;
    const std::size_t count = std::min(weights.size(), blend->points.size());
    for (std::size_t j = 0; j < count; ++j) {
      const float w = weights[j];
      // Written this way round so that a NaN weight is skipped along with zero and negative ones.
      if (!(w > 0.0f)) continue;
      const Clip& c = blend->points[j].clip;
      sample = base;
      c.sample(r * c.duration, sample);
      if (total == 0.0f) {
        pose.swap(sample);
      } else {
        // Running average: weights 0.5, 0.25, 0.25 give f = 1/3 and then 1/4, which leaves the
        // clips with shares of 0.5, 0.25 and 0.25. If no weight is positive, the pose stays as it
        // came in.
        const float f = w / (total + w);
        for (std::size_t i = 0; i < pose.size(); ++i) pose[i] = Trs::blend(pose[i], sample[i], f);
      }
      total += w;
    }
  }
  if (mirror) mirror->mirror_pose(pose);
}

}  // namespace vexmora_anim
