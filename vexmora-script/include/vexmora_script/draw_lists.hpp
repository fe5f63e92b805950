#pragma once
// What scripts queue to draw for one frame (world lines, triangles and
// textured quads, screen shapes and text, debug gizmos) and the record of
// the game view they convert world points and screen pixels with. The
// records stay in world coordinates of 64 bits until the renderer makes
// them camera-relative.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <vexmora_core/math.hpp>

namespace vexmora_script {

/// Red, green, blue, alpha; nominally 0..1, never clamped.
using Rgba = std::array<float, 4>;

/// One world-space segment.
struct DrawLine {
  vexmora_core::math::DVec3 a{};
  vexmora_core::math::DVec3 b{};
  Rgba color{1, 1, 1, 1};
  /// The depth-test switch when the segment was queued.
  bool depth_tested = false;
  bool operator==(const DrawLine&) const = default;
};

/// One filled world-space triangle, corners in the order given.
struct DrawTriangle {
  Rgba color{1, 1, 1, 1};
  vexmora_core::math::DVec3 p0{}, p1{}, p2{};
  bool operator==(const DrawTriangle&) const = default;
};

/// One textured world-space quad: corner 0 carries (u0, v0), corner 2
/// (u1, v1). The texture is the path as the script gave it.
struct DrawQuad {
  std::string texture;
  std::array<vexmora_core::math::DVec3, 4> corners{};
  float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
  Rgba color{1, 1, 1, 1};
  bool operator==(const DrawQuad&) const = default;
};

/// One screen-space rounded rectangle in window pixels; an outline of 0 is
/// filled.
struct ScreenShape {
  float x = 0, y = 0, w = 0, h = 0;
  Rgba color{1, 1, 1, 1};
  float outline = 0;
  float radius = 0;
  bool operator==(const ScreenShape&) const = default;
};

/// One line of screen-space text; an empty font is the default one.
struct ScreenText {
  std::string text;
  std::string font;
  float x = 0, y = 0;
  Rgba color{1, 1, 1, 1};
  float size = 16;
  std::uint8_t align = 0;  ///< 0 left, 1 centre, 2 right edge at the anchor
  bool operator==(const ScreenText&) const = default;
};

/// One debug shape: kind 0 a line from `a` to `b`, 1 a wire sphere at `a`
/// of radius `size`, 2 a three-axis cross at `a` of size `size`.
struct GizmoRecord {
  std::uint32_t kind = 0;
  vexmora_core::math::Vec3 a{};
  vexmora_core::math::Vec3 b{};
  float size = 0;
  vexmora_core::math::Vec3 color{0.35f, 1.0f, 0.45f};
  bool operator==(const GizmoRecord&) const = default;
};

/// Lines the scripts may queue in one frame, over all calls, and bytes of
/// `draw.text` text: a call that would take the frame past either is
/// refused with an error naming it, before anything of it is kept.
inline constexpr std::size_t kDrawLineLimit = std::size_t{1} << 20;
inline constexpr std::size_t kDrawTextByteLimit = std::size_t{1} << 20;
/// Triangles, textured quads and screen shapes the scripts may queue in one
/// frame, each list on its own, refused in the same way.
inline constexpr std::size_t kDrawShapeLimit = std::size_t{1} << 20;

/// Gizmos queued in one frame, at most; later ones are dropped.
inline constexpr std::size_t kMaxGizmos = 4096;

/// The game view as the frame last rendered it. `view_proj` is
/// camera-relative (rotation-only view, depth 0 at the near plane); `rect`
/// is x, y, width, height in the pixels `input.mouse` reports.
struct ScriptViewState {
  vexmora_core::math::Mat4 view_proj{0.0f};
  vexmora_core::math::DVec3 position{};
  std::array<float, 4> rect{0, 0, 0, 0};
  float fov = 1.0471976f;  ///< vertical, radians
  float ortho = 0.0f;      ///< visible height of an orthographic camera, else 0
  bool exists = false;
};

}  // namespace vexmora_script
