/*
 * Reads effect documents from bytes or from a file and brings their tracks to one form before the
 * caller sees them. Both readers parse first and upgrade only on success, so a read error passes
 * through unchanged. For each track the upgrade turns single-number rotations into vectors, then
 * moves track-level emission and bursts into clips.
 */
#include "vexmora_scene/vfx_doc.hpp"

#include "vexmora_scene/doc_file_ron.hpp"

namespace vexmora_scene {

namespace {

// A number in a rotation is a spin about the view axis.
void rotation_to_vectors(VfxValueDoc& v) {
  // A rotation of 90 becomes (0, 0, 90). A value that already holds a vector is left alone, so a
  // second pass changes nothing.
  if (const float* x = std::get_if<float>(&v)) v = VfxValueDoc(VfxVec3{0.0f, 0.0f, *x});
}

void upgrade_rotation(VfxPropDoc& rotation) {
  if (auto* value = std::get_if<VfxValueDoc>(&rotation)) {
    rotation_to_vectors(*value);
  } else if (auto* range = std::get_if<std::pair<VfxValueDoc, VfxValueDoc>>(&rotation)) {
    rotation_to_vectors(range->first);
    rotation_to_vectors(range->second);
  } else {
    // The remaining alternative must be the curve, since std::get throws on any other.
    for (VfxKeyDoc& key : std::get<VfxCurveDoc>(rotation).keys) rotation_to_vectors(key.v);
  }
}

void upgrade_emission(VfxTrackDoc& track) {
  bool legacy = !track.bursts.empty();
  // One clip without its own emission is enough to convert the track. With no bursts and emission
  // on every clip, the track keeps its rate and lifetime fields as read.
  for (const VfxClipDoc& clip : track.clips) legacy = legacy || !clip.emit;
  if (!legacy) return;

  // Not-a-number fails the comparison and takes the minimum too.
  const float span = track.particle_lifetime >= 0.001f ? track.particle_lifetime : 0.001f;
  const float jitter = track.lifetime_jitter;
  for (VfxClipDoc& clip : track.clips) {
    // A clip with its own emission also keeps its own lifetime jitter.
    if (clip.emit) continue;
    clip.emit = VfxEmitDoc(vfx_emit_doc::Rate{track.rate});
    clip.lifetime_jitter = jitter;
  }
  for (const VfxBurstDoc& burst : track.bursts) {
    VfxClipDoc clip;
    clip.start = burst.t;
    // A burst at 2.0 with a particle lifetime of 1.5 becomes a clip from 2.0 to 3.5.
    clip.end = burst.t + span;
    clip.lifetime_jitter = jitter;
    vfx_emit_doc::Burst emit;
    emit.count = burst.count;
    clip.emit = VfxEmitDoc(emit);
    track.clips.push_back(std::move(clip));
  }
  // Left in place, the bursts would mark the track for conversion again and a second pass would
  // append their clips twice.
  track.bursts.clear();
  // These resets come last because the loops above still take the rate from the track.
  track.rate = 10.0f;
  track.particle_lifetime = 1.0f;
  track.lifetime_jitter = 0.0f;
}

}  // namespace

void upgrade_vfx_tracks(VfxEffectDoc& effect) {
  for (VfxTrackDoc& track : effect.tracks) {
    upgrade_rotation(track.rotation);
    upgrade_emission(track);
  }
}

std::expected<VfxEffectDoc, DocReadError> read_vfx_effect_bytes(std::string_view bytes) {
  auto effect = parse_doc_bytes<VfxEffectDoc>(bytes);
  if (effect) upgrade_vfx_tracks(*effect);
  return effect;
}

std::expected<VfxEffectDoc, DocReadError> read_vfx_effect(const std::filesystem::path& path) {
  auto effect = read_doc_file<VfxEffectDoc>(path);
  if (effect) upgrade_vfx_tracks(*effect);
  return effect;
}

}  // namespace vexmora_scene

// The one copy of the readers and writers of the records declared in vfx_doc.hpp.
VX_RON_INSTANTIATE_RECORD(vexmora_scene::vfx_emit_doc::Rate);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::vfx_emit_doc::Burst);
VX_RON_INSTANTIATE_VARIANT(vexmora_scene::VfxEmitDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::VfxFlipbookDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::VfxTrailDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::VfxClipDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::VfxLaneDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::VfxBurstDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::vfx_force_doc::Directional);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::vfx_force_doc::Point);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::vfx_force_doc::Vortex);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::vfx_force_doc::Turbulence);
VX_RON_INSTANTIATE_VARIANT(vexmora_scene::VfxForceDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::vfx_render_doc::Billboard);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::vfx_render_doc::Mesh);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::vfx_render_doc::Beam);
VX_RON_INSTANTIATE_VARIANT(vexmora_scene::VfxRenderDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::vfx_shape_doc::Cone);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::vfx_shape_doc::Sphere);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::vfx_shape_doc::Edge);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::vfx_shape_doc::Ring);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::vfx_shape_doc::Box);
VX_RON_INSTANTIATE_VARIANT(vexmora_scene::VfxShapeDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::VfxTrackDoc);
VX_RON_INSTANTIATE_RECORD(vexmora_scene::VfxEffectDoc);
