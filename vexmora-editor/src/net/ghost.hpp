#pragma once
// The ghost client: an in-process client of the session this process hosts
// in-editor, with a world of its own and no scripts, physics or animation.
// It shows what a remote player sees: the play step draws its replicated
// nodes as cyan spheres over the host's view (and a harness server's nodes
// in orange).
#include <vector>

#include "vexmora_script/draw_lists.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::net {

/// The sphere of a replicated node in the ghost client's world, and in a
/// harness server's.
inline constexpr float kGhostSphereRadius = 0.45f;
inline constexpr vexmora_core::math::Vec3 kGhostColour{0.25f, 0.9f, 1.0f};
inline constexpr vexmora_core::math::Vec3 kHarnessColour{1.0f, 0.6f, 0.15f};

/// `net.join("local://")`: hosts in-editor when nothing is hosted, then
/// attaches a ghost client to an in-editor host that has none.
void join_local(app::Editor& editor);

/// One pump step of the ghost client: the host's messages into its world,
/// everything a scripted client would deliver dropped, and a scene the host
/// switched to loaded afresh (or the ghost leaves when it cannot be).
void update_ghost_client(app::Editor& editor);

/// While the ghost view is on, one sphere gizmo per replicated node of the
/// ghost world and of a harness server's world, appended to `out`.
void append_ghost_spheres(const app::Editor& editor, std::vector<vexmora_script::GizmoRecord>& out);

}  // namespace vexmora_editor::net
