/*
 * Clip helpers feed a track, the track feeds an effect document, and the last step bakes that
 * document into a shared, immutable effect.
 */
#pragma once
// Small effect documents the tests bake: one track, built up field by field.
#include <memory>

#include "vexmora_scene/vfx_doc.hpp"
#include "vexmora_vfx/sim.hpp"

namespace vfx_test_support {

namespace sd = vexmora_scene;

// Jitter comes last here so it can default to zero, but it sits third in the clip, ahead of the
// emitter.
inline sd::VfxClipDoc rate_clip(float start, float end, float rate, float jitter = 0.0f) {
  return sd::VfxClipDoc{start, end, jitter, sd::VfxEmitDoc(sd::vfx_emit_doc::Rate{rate})};
}

// Clip jitter is fixed at zero. With the defaults, the burst has one pulse and a zero interval.
inline sd::VfxClipDoc burst_clip(float start, float end, std::uint32_t count, std::uint32_t pulses = 1,
                                 float interval = 0.0f) {
  sd::vfx_emit_doc::Burst b;
  b.count = count;
  b.pulses = pulses;
  b.interval = interval;
  return sd::VfxClipDoc{start, end, 0.0f, sd::VfxEmitDoc(b)};
}

/// A still billboard track (no velocity) with the given clips.
inline sd::VfxTrackDoc still_track(std::vector<sd::VfxClipDoc> clips) {
  sd::VfxTrackDoc t;
  t.name = "t";
  t.clips = std::move(clips);
  t.velocity = sd::VfxValueDoc(sd::VfxVec3{0.0f, 0.0f, 0.0f});
  return t;
}

// Loops with a lifetime of 1 unless told otherwise, so one-shot tests must pass the playback mode.
inline sd::VfxEffectDoc effect_doc(std::vector<sd::VfxTrackDoc> tracks, float lifetime = 1.0f,
                                   sd::VfxPlaybackDoc playback = sd::VfxPlaybackDoc::Looping) {
  sd::VfxEffectDoc e;
  e.name = "fx";
  e.lifetime = lifetime;
  e.playback = playback;
  e.tracks = std::move(tracks);
  return e;
}

// The document is only read, so one document can be baked repeatedly, each call returning a
// separate effect.
inline std::shared_ptr<const vexmora_vfx::VfxEffect> baked(const sd::VfxEffectDoc& doc) {
  return std::make_shared<const vexmora_vfx::VfxEffect>(vexmora_vfx::bake_vfx_effect(doc));
}

}  // namespace vfx_test_support
