// Bytes become an effect document (tracks, clips, lanes, forces, shapes,
// every number taken from the input, including extremes and not-a-number),
// which is baked and run for 16 steps of byte-chosen time, emitter moves and
// intensity, each followed by all four packers. Checks the storage and batch
// invariants the renderer relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vexmora_vfx/draw.hpp"
#include "vexmora_vfx/sim.hpp"

namespace {

namespace sd = vexmora_scene;
namespace vx = vexmora_vfx;

// Reads the input as a stream of choices. It does not own the bytes, which must outlive it. Past
// the end every read gives zero, so a short input still yields a complete document, and loops
// whose counts come from bytes still end.
struct SimFuzzBytes {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;

  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  // Most significant byte first: 1, 2, 3, 4 gives 0x01020304.
  std::uint32_t u32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
    return v;
  }
  /// Mostly small numbers, sometimes raw bit patterns (huge, tiny, inf, NaN).
  float number() {
    const std::uint8_t kind = byte();
    // 200 of the 256 kinds lead here and give -8 to 7.9375 in steps of 1/16: byte 24 is 1.5, byte
    // 240 is read as -16 and gives -1.
    if (kind < 200) return static_cast<float>(static_cast<std::int8_t>(byte())) / 16.0f;
    const std::uint32_t bits = u32();
    float f;
    // Copying the bytes reinterprets them without breaking the aliasing rules, as a pointer cast
    // would.
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // Braced initialisers are evaluated left to right, so the components take their bytes in a fixed
  // order.
  sd::VfxVec3 vec3() { return {number(), number(), number()}; }
  sd::VfxValueDoc value() {
    switch (byte() % 3) {
      case 0: return sd::VfxValueDoc(number());
      case 1: return sd::VfxValueDoc(vec3());
      default: return sd::VfxValueDoc(std::array<float, 4>{number(), number(), number(), number()});
    }
  }
  // Gives zero to four keys. Their times are neither sorted nor made distinct, and values of one,
  // three and four components can mix in one curve, so baking has to cope with all of that.
  sd::VfxCurveDoc curve() {
    sd::VfxCurveDoc c;
    c.extrapolate = static_cast<sd::VfxExtrapolateDoc>(byte() % 2);
    const int keys = byte() % 5;
    for (int k = 0; k < keys; ++k) {
      sd::VfxKeyDoc key;
      key.t = number();
      key.v = value();
      key.interp = static_cast<sd::VfxInterpDoc>(byte() % 3);
      key.in_tan = number();
      key.out_tan = number();
      c.keys.push_back(key);
    }
    return c;
  }
  sd::VfxPropDoc prop() {
    switch (byte() % 3) {
      case 0: return sd::VfxPropDoc(value());
      case 1: return sd::VfxPropDoc(std::pair{value(), value()});
      default: return sd::VfxPropDoc(curve());
    }
  }
};

// The order of reads is the input format: adding, removing or moving one shifts the meaning of
// every later byte, and saved inputs then describe different effects. Each modulus keeps an enum
// cast or a count below a fixed bound.
sd::VfxTrackDoc sim_fuzz_track(SimFuzzBytes& in) {
  sd::VfxTrackDoc t;
  t.name = "t";
  // One byte value in eight disables the track, zero among them, so tracks read after the input
  // has run out are disabled.
  t.enabled = in.byte() % 8 != 0;
  switch (in.byte() % 3) {
    case 0: t.render = sd::vfx_render_doc::Billboard{}; break;
    case 1: t.render = sd::vfx_render_doc::Mesh{"m"}; break;
    default: t.render = sd::vfx_render_doc::Beam{}; break;
  }
  t.blend = static_cast<sd::VfxBlendDoc>(in.byte() % 5);
  t.orient = static_cast<sd::VfxOrientDoc>(in.byte() % 5);
  t.space = static_cast<sd::VfxSpaceDoc>(in.byte() % 2);
  t.aspect = in.number();
  t.stretch = in.number();
  t.speed_stretch = in.number();
  // The first two values run from 0 to 8, so zero is tried as well.
  if (in.byte() % 2) t.flipbook = sd::VfxFlipbookDoc{in.u32() % 9, in.u32() % 9, static_cast<sd::VfxFlipModeDoc>(in.byte() % 2), in.number()};
  if (in.byte() % 2) t.trail = sd::VfxTrailDoc{in.number(), in.number(), in.byte() % 2 != 0, std::nullopt, in.number(), in.byte() % 2 != 0};
  t.segments = in.byte() % 40;
  t.beam_end = in.vec3();
  t.wave_amplitude = in.number();
  t.wave_frequency = in.number();
  t.scroll = in.number();
  t.soft = in.number();
  // Zero to three clips, so a track with nothing to emit is covered too.
  const int clips = in.byte() % 4;
  for (int c = 0; c < clips; ++c) {
    sd::VfxClipDoc clip{in.number(), in.number(), in.number(), std::nullopt};
    if (in.byte() % 2) {
      clip.emit = sd::VfxEmitDoc(sd::vfx_emit_doc::Rate{in.number() * 8.0f});
    } else {
      sd::vfx_emit_doc::Burst b;
      b.count = in.byte();
      b.count_jitter = in.number();
      b.pulses = in.byte() % 6;
      b.interval = in.number();
      b.interval_jitter = in.number();
      clip.emit = sd::VfxEmitDoc(b);
    }
    t.clips.push_back(clip);
  }
  const int lanes = in.byte() % 4;
  for (int l = 0; l < lanes; ++l) {
    t.automation.push_back(sd::VfxLaneDoc{static_cast<sd::VfxLaneTargetDoc>(in.byte() % 7), in.curve()});
  }
  switch (in.byte() % 6) {
    case 0: t.shape = sd::vfx_shape_doc::Point{}; break;
    case 1: t.shape = sd::vfx_shape_doc::Cone{in.number() * 16.0f, in.number()}; break;
    case 2: t.shape = sd::vfx_shape_doc::Sphere{in.number(), in.byte() % 2 != 0}; break;
    case 3: t.shape = sd::vfx_shape_doc::Edge{in.number()}; break;
    case 4: t.shape = sd::vfx_shape_doc::Ring{in.number()}; break;
    default: t.shape = sd::vfx_shape_doc::Box{in.vec3()}; break;
  }
  // Budgets stay small enough for the sanitizers to keep up; the estimate
  // path is taken often too and caps itself.
  if (in.byte() % 2) t.max_alive = in.u32() % 600;
  t.velocity = in.prop();
  t.size = in.prop();
  t.squash = in.prop();
  t.rotation = in.prop();
  t.angular_velocity = in.prop();
  t.color = in.prop();
  t.gravity = in.number();
  t.drag = in.number();
  t.inherit_velocity = in.number();
  const int forces = in.byte() % 3;
  for (int f = 0; f < forces; ++f) {
    switch (in.byte() % 4) {
      case 0: t.forces.push_back(sd::vfx_force_doc::Directional{in.vec3(), in.number()}); break;
      case 1: t.forces.push_back(sd::vfx_force_doc::Point{in.vec3(), in.number()}); break;
      case 2: t.forces.push_back(sd::vfx_force_doc::Vortex{in.vec3(), in.vec3(), in.number()}); break;
      default: t.forces.push_back(sd::vfx_force_doc::Turbulence{in.number(), in.number()}); break;
    }
  }
  return t;
}

// Aborts instead of using assert, so the checks also run in builds that define NDEBUG, and the
// fuzzer records the input as a crash.
void sim_fuzz_check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// Decodes the document first, then draws the instance seed and the per-step changes from the same
// stream, so one input fixes the whole run. There is always at least one track.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SimFuzzBytes in{data, size};
  sd::VfxEffectDoc doc;
  doc.name = "fuzz";
  doc.lifetime = in.number();
  doc.playback = static_cast<sd::VfxPlaybackDoc>(in.byte() % 2);
  doc.end = static_cast<sd::VfxEndDoc>(in.byte() % 2);
  doc.seed = in.u32();
  const int tracks = 1 + in.byte() % 3;
  for (int t = 0; t < tracks; ++t) doc.tracks.push_back(sim_fuzz_track(in));

  auto effect = std::make_shared<const vx::VfxEffect>(vx::bake_vfx_effect(doc));
  auto inst = vx::VfxInstance::make(effect, in.u32());
  vx::EmitterTransform transform;
  for (int step = 0; step < 16; ++step) {
    // Frame times up to 4 s, sometimes zero or negative.
    const float dt = static_cast<float>(static_cast<std::int8_t>(in.byte())) / 32.0f;
    // Moves add up over the steps, so an infinity or not-a-number stays in the translation. Once
    // the input has ended, these conditions all hold and their values are zero: the scale and
    // intensity drop to 0 for the remaining steps.
    if (in.byte() % 4 == 0) transform.translation += vexmora_core::math::DVec3(in.number(), in.number(), in.number()) * 100.0;
    if (in.byte() % 4 == 0) transform.scale = vx::Vec3(in.number(), in.number(), in.number());
    if (in.byte() % 4 == 0) inst.intensity = in.number();
    if (in.byte() % 8 == 0) inst.beam_end_override = vx::Vec3(in.number(), in.number(), in.number());
    inst.emitter_velocity = vx::Vec3(in.number(), in.number(), in.number());
    vx::vfx_simulate(inst, dt, vx::Vec3(0.0f, -10.0f, 0.0f), transform);

    for (std::size_t ti = 0; ti < inst.tracks.size(); ++ti) {
      const auto& s = inst.tracks[ti];
      // Compared with the baked budget, not the document's, since the document may leave it unset.
      sim_fuzz_check(s.alive <= effect->tracks[ti].max_alive);
      // The arrays are parallel: index j is the same particle in each, so a removal that missed
      // one would pair a particle with another's data. Trails are optional but, when present, hold
      // one entry per particle.
      sim_fuzz_check(s.positions.size() == s.alive && s.velocities.size() == s.alive &&
                     s.orientations.size() == s.alive && s.factors.size() == s.alive && s.hashes.size() == s.alive);
      sim_fuzz_check(!s.trails || s.trails->size() == s.alive);
    }

    vx::Mat4 local(1.0f);
    // Column 3 is the translation; this puts the local origin five units ahead of the default
    // camera, which looks along -Z.
    local[3] = vx::Vec4(0.0f, 0.0f, -5.0f, 1.0f);
    const vx::Mat4 world = vx::vfx_world_matrix(inst, vexmora_core::math::DVec3(0.0));
    std::vector<vx::ParticleInstance> quads;
    std::vector<vx::ParticleBatch> batches;
    std::vector<vx::ParticleMeshBatch> meshes;
    const vx::DrawCamera camera;
    // Three packers share one quad list and one batch list, so every batch range must index the
    // combined list. Both are created anew in each step.
    vx::vfx_pack_billboards(inst, local, world, camera, quads, batches);
    vx::vfx_pack_trails(inst, local, world, camera, quads, batches);
    vx::vfx_pack_beams(inst, local, world, camera, quads, batches);
    vx::vfx_pack_meshes(inst, local, world, meshes);
    for (const auto& b : batches) {
      // The range is half-open: an empty batch passes, and the end may equal the number of quads.
      sim_fuzz_check(b.instance_start <= b.instance_end && b.instance_end <= quads.size());
    }
  }
  return 0;
}
