#pragma once
// Skeletons, poses and joint matrices, and the clip records the animation
// runtime samples. Matrices are column-major with column vectors (A × B
// applies B first); quaternions are x, y, z, w in glm's Quat.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vexmora_core/math.hpp"

namespace vexmora_anim {

using vexmora_core::math::Mat4;
using vexmora_core::math::Quat;
using vexmora_core::math::Vec3;

// ---- skeleton and pose -----------------------------------------------------

/// A joint's local transform.
struct Trs {
  Vec3 translation{0.0f};
  Quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
  Vec3 scale{1.0f};

  /// t = 0 gives a, t = 1 gives b; the factor is not clamped.
  static Trs blend(const Trs& a, const Trs& b, float t);
  bool operator==(const Trs&) const = default;
};

/// One transform per joint; a shorter pose leaves the rest at rest, extra
/// entries are ignored.
using Pose = std::vector<Trs>;

struct Joint {
  std::optional<std::uint32_t> parent;  ///< always smaller than the joint's own index
  Trs rest;
  std::string name;
  Vec3 pivot{0.0f};  ///< where posed rotation and scale act, in the unscaled local frame
};

struct Skeleton {
  std::vector<Joint> joints;  ///< parents first
  /// Bone name to joint index; of two joints named alike, the later one.
  std::unordered_map<std::string, std::uint32_t> bone_index;

  Skeleton() = default;
  explicit Skeleton(std::vector<Joint> joints);
  Pose rest_pose() const;
  std::optional<std::uint32_t> find(const std::string& name) const;
};

/// Local matrix of a joint posed at `posed`, turning about `pivot` while the
/// rest transform keeps the pivot where it rests.
Mat4 trs_matrix(const Trs& posed, const Vec3& pivot, const Trs& rest);

/// Clears `out` and fills it with one model-space matrix per joint. A joint
/// whose parent does not come before it panics.
void global_joint_matrices(const Skeleton& skeleton, const std::vector<Trs>& pose, std::vector<Mat4>& out);

/// Decomposes an affine matrix; a negative determinant gives a negative x scale.
Trs matrix_to_trs(const Mat4& m);
/// The unit rotation of an affine matrix.
Quat matrix_rotation(const Mat4& m);
/// Spherical interpolation along the shorter arc.
Quat quat_slerp(const Quat& a, const Quat& b, float t);

// ---- clip records ----------------------------------------------------------

/// Interpolation of one key segment; unknown values interpolate linearly.
enum class KeyMode : std::uint8_t { Hold = 0, Linear = 1, Smooth = 2, EaseIn = 3, EaseOut = 4, EaseInOut = 5 };

struct KeyTrack3 {
  std::vector<float> times;
  std::vector<Vec3> values;
  std::vector<KeyMode> modes;  ///< per segment; may be shorter than the segment count
  KeyMode default_mode = KeyMode::Linear;

  /// No value for an empty track or one whose times and values differ in length.
  std::optional<Vec3> sample(float x) const;
};

struct KeyTrack4 {
  std::vector<float> times;
  std::vector<Quat> values;
  std::vector<KeyMode> modes;
  KeyMode default_mode = KeyMode::Linear;

  std::optional<Quat> sample(float x) const;
};

/// Inner control point of a squad segment at key k of `values`.
Quat squad_control_point(const std::vector<Quat>& values, std::size_t k);

/// A frame reference as the animation documents carry it.
struct FrameRef {
  std::string name;
  std::uint32_t a = 0, b = 0, c = 0;
  bool operator==(const FrameRef&) const = default;
};
using PropValue = std::variant<float, std::string, FrameRef>;

struct PropTrack {
  std::string component;
  std::string property;
  std::vector<float> times;
  std::vector<PropValue> values;
  std::vector<KeyMode> modes;
  KeyMode default_mode = KeyMode::Linear;

  /// Floats interpolate; text and frame values step at their keys.
  std::optional<PropValue> sample(float x) const;
};

struct JointChannel {
  std::vector<PropTrack> props;
  std::optional<KeyTrack3> translation;
  std::optional<KeyTrack4> rotation;
  std::optional<KeyTrack3> scale;
  std::uint32_t joint = 0;
};

struct ClipEvent {
  std::string name;
  float time = 0.0f;
};

struct PropSample {
  PropValue value;
  std::string component;
  std::string property;
  std::uint32_t joint = 0;
};

struct Clip {
  std::string name;
  std::vector<JointChannel> channels;  ///< a later channel of a joint overrides an earlier one
  std::vector<ClipEvent> events;
  /// The events are in the total order of their times (-NaN, -inf, ..., -0,
  /// +0, ..., +inf, NaN), as the clip binding sorts them: a frame then looks
  /// up only the events it passes instead of every event of the clip.
  bool events_sorted = false;
  float duration = 0.0f;  ///< users clamp it below to 1e-6 before dividing or wrapping

  /// Writes the channels' values at `x` into `pose`; channels of joints
  /// beyond the pose and unusable tracks leave it as it was.
  void sample(float x, std::vector<Trs>& pose) const;
  /// The channels' joints, sorted, without duplicates.
  std::vector<std::uint32_t> joint_indices() const;
  /// Appends every property track's value at `x`.
  void property_values(float x, std::vector<PropSample>& out) const;
};

struct BlendPoint {
  Clip clip;
  std::array<float, 2> position{};  ///< a one-parameter space uses only the first
};

struct BlendSpace {
  std::vector<std::string> parameters;  ///< one or two names
  std::vector<BlendPoint> points;

  /// One weight per point for the parameter values (x, y); two names weigh
  /// by inverse squared distance, one name between the neighbouring points.
  void weights(float x, float y, std::vector<float>& out) const;
};

}  // namespace vexmora_anim
