#pragma once
// Keeps the raymarcher's sky in step with the scene's Skybox nodes: the sky
// image and the sky shader.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "render/render_state.hpp"
#include "vexmora_core/ecs.hpp"
#include "vexmora_core/math.hpp"
#include "vexmora_render/draw_records.hpp"

namespace vexmora_editor::app {
class Editor;
}

namespace vexmora_editor::render {

/// Loads the first Skybox image into the raymarcher when its reference
/// changes; a file that cannot be decoded gives a white sky, silently.
void refresh_skybox_texture(app::Editor& editor);
/// Compiles the first Skybox sky shader when its reference or the file's
/// time changes and splices it into the raymarcher; a failure is logged and
/// the last good sky stays.
void refresh_sky_shaders(app::Editor& editor);

/// A transform component in thousandths, rounded half away from zero and
/// saturated to the i32 range; NaN gives 0.
std::int32_t quantise_thousandths(float value);

/// A static collidable Mesh node that should cast field shadows.
struct OccluderCandidate {
  vexmora_core::ecs::Entity entity;
  OccluderKey key;
};

/// Mesh nodes with a Collidable or MeshCollider, no RigidBody of any mode,
/// and no CastShadow that is false, in column order, each with the key of
/// its world scale (the shape is baked in its model's own frame).
std::vector<OccluderCandidate> occluder_candidates(const vexmora_core::ecs::World& world);

/// Keeps the renderer's field in step with the scene once a frame: bakes
/// each distinct occluder shape once, packs the terrain volumes and the
/// shapes into the atlas when either set changed, uploads an edited terrain
/// box, and replaces the terrain palette when it changed. Without a GPU the
/// occluder maps are still kept current.
void sync_scene_to_renderer(app::Editor& editor);

/// Starts on workers the bakes of shapes that nodes show and no bake holds
/// yet (at most two at once), so the next frame's sync takes them instead of
/// baking on the frame thread: called once the frame's play step has added
/// what it adds.
void bake_occluders_ahead(app::Editor& editor);

/// The occluders that hold an atlas slot, each centred at its node's world
/// position plus its volume's own centre turned by the node, and carrying
/// the node's world rotation, for one view.
std::vector<vexmora_render::OccluderBake> occluder_bakes(const vexmora_core::ecs::World& world,
                                                        const RenderState& state);

/// The probe texture key of the first LightProbes node that is not
/// disabled and is switched on; none without one.
std::optional<GiKey> gi_probe_key(const vexmora_core::ecs::World& world, const RenderState& state);

/// Puts a loaded probe grid (or none) in place; the next refresh uploads it.
void install_baked_gi(RenderState& state, std::optional<vexmora_gi::BakedGi> grid);

/// Rebuilds the raymarcher's GI probe texture when the probe key changed or
/// a new grid was installed: the loaded grid at the probe node, or the
/// 4 x 1 x 1 stand-in without a node or grid. Without a raymarcher nothing
/// is built and the old key stays.
void refresh_gi_texture(app::Editor& editor);

/// Whole seconds since 1970 of the file's last change; 0 when it cannot be
/// read or lies before 1970.
std::uint64_t file_modified_seconds(const std::filesystem::path& path);

}  // namespace vexmora_editor::render
