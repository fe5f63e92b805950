/*
 * Registers the effect document as a file entry over raw bytes and its inner records as generic
 * text entries.
 */
#include "vfx_registry.hpp"

#include "vexmora_scene/vfx_doc.hpp"

namespace vexmora_scene {

void register_vfx_records(ron_harness::Registry& registry) {
  // A file entry receives no writer configuration, so the effect comes out in the default layout
  // even under `--compact`.
  registry.add_file("VfxEffectDoc", [](std::string_view bytes) -> std::expected<std::string, std::string> {
    auto effect = read_vfx_effect_bytes(bytes);
    if (!effect) return std::unexpected(effect.error().to_string());
    return ron::to_string(*effect);
  });
  registry.add<VfxTrackDoc>("VfxTrackDoc");
  registry.add<VfxClipDoc>("VfxClipDoc");
  registry.add<VfxLaneDoc>("VfxLaneDoc");
  registry.add<VfxBurstDoc>("VfxBurstDoc");
  registry.add<VfxFlipbookDoc>("VfxFlipbookDoc");
  registry.add<VfxTrailDoc>("VfxTrailDoc");
}

}  // namespace vexmora_scene
