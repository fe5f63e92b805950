#pragma once
// Immediate drawing for scripts: the `draw` table (world lines, triangles and
// textured quads, screen shapes and text, two persistent switches) and the
// `gizmo` table of debug shapes. Every call only appends records to the
// host's lists; the play step takes them once a frame.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <vexmora_core/math.hpp>

#include "vexmora_script/api.hpp"
#include "vexmora_script/draw_lists.hpp"

struct lua_State;

namespace vexmora_script {

/// Segments of the circle that `draw.ring`, `draw.sphere` and the gizmo
/// spheres share.
inline constexpr int kCircleSegments = 28;

/// Appends the 28 segments of a circle around `centre` in the plane whose
/// normal is `normal` ((0, 1, 0) when it has no usable length), starting at
/// centre + radius·u, each with `color` and the depth-test flag.
void push_circle_lines(std::vector<DrawLine>& lines, const vexmora_core::math::DVec3& centre,
                       const vexmora_core::math::DVec3& normal, double radius, const Rgba& color,
                       bool depth_tested);

/// Appends the segments that draw `gizmos`: a line is one segment, a sphere
/// three circles (normals x, y, z) of its radius, a point a three-axis cross
/// whose arms reach size / 2 from it. Colour (r, g, b, 1), depth flag clear:
/// gizmos are always drawn on top. Segments with a non-finite end are left out.
void push_gizmo_lines(std::vector<DrawLine>& lines, std::span<const GizmoRecord> gizmos);

/// Joins neighbouring points with segments, and the last back to the first
/// when `closed` and there are more than two; fewer than two points append
/// nothing.
void push_polyline_segments(std::vector<DrawLine>& lines, std::span<const vexmora_core::math::DVec3> points,
                            bool closed, const Rgba& color, bool depth_tested);

/// The installation step of the global table `gizmo` (`line`, `ray`,
/// `sphere`, `point`) over the host's gizmo list.
InstallStep gizmo_table_step(const ScriptHost& host);

/// The installation step of the global table `draw` over the host's draw
/// lists and switches.
InstallStep draw_table_step(const ScriptHost& host);

}  // namespace vexmora_script
