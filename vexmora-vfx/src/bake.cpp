// Baking effect documents into flat runtime records: every animatable value
// becomes a constant, a range or a 64-entry table, lanes are multiplied
// together per target, clips are sorted and sanitised and each track gets its
// particle budget.
#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>
#include <variant>

#include "vexmora_vfx/sim.hpp"

namespace vexmora_vfx {

namespace sd = vexmora_scene;

namespace {

// Every document value is widened to four components before it is baked, so vector properties
// share one layout whatever width was authored. Scalar properties call widen() themselves and keep
// component 0.
Vec4 vfx_bake_widen(const sd::VfxValueDoc& v) {
  const auto w = v.widen();
  return Vec4(w[0], w[1], w[2], w[3]);
}

/// The sample position of table entry i, computed in 32-bit floats.
float vfx_bake_table_position(std::size_t i) { return static_cast<float>(i) / 63.0f; }

/// A float's rank in the IEEE 754 total order, as a signed integer.
std::int32_t vfx_bake_total_order_key(float f) {
  // The shift spreads the sign bit, so a negative float has its low 31 bits flipped and a positive
  // one is kept. That reverses the order of the negatives: -1 (0xBF800000) becomes 0xC07FFFFF and
  // -2 (0xC0000000) becomes 0xBFFFFFFF, which is smaller as a signed integer. Not-a-number gets a
  // fixed rank too, so a sort on this key has a consistent order for any input.
  auto bits = std::bit_cast<std::int32_t>(f);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

float vfx_bake_at_least(float v, float lo) { return v >= lo ? v : lo; }  // not-a-number gives lo

// The first test is written as a negated >=, so not-a-number fails the comparison and returns 0
// along with the negatives.
float vfx_bake_clamp01(float v) {
  if (!(v >= 0.0f)) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

/// Table entry j multiplied by the lane's value at the same position.
template <class T>
void vfx_bake_multiply_lane(std::vector<T>& table, const std::vector<T>& lane) {
  // Both vectors must already hold kTableSize entries, since the indexing is unchecked.
  for (std::size_t j = 0; j < kTableSize; ++j) {
    const float u = std::min(1.0f, vfx_bake_table_position(j)) * 63.0f;
    // Capping k at 62 keeps k + 1 inside the table. For j = 63, u is 63 and k is 62, so the
    // fraction is 1 and the factor comes out as the last lane entry.
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(u), 62);
    const T factor = lane[k] + (lane[k + 1] - lane[k]) * (u - static_cast<float>(k));
    table[j] = table[j] * factor;
  }
}

// Copies one document clip as it stands; its values stay raw until vfx_bake_sanitise_clip runs on
// them. The track's rate matters only for a clip that has no emission of its own.
VfxClip vfx_bake_clip(const sd::VfxClipDoc& doc, float track_rate) {
  VfxClip clip;
  clip.start = doc.start;
  clip.end = doc.end;
  clip.lifetime_jitter = doc.lifetime_jitter;
  // An upgraded document has an emission on every clip; one without emits at
  // the track's rate, as the upgrade would have made it.
  const sd::VfxEmitDoc emit = doc.emit.value_or(sd::VfxEmitDoc(sd::vfx_emit_doc::Rate{track_rate}));
  if (const auto* rate = std::get_if<sd::vfx_emit_doc::Rate>(&emit)) {
    clip.emit = EmitKind::Rate;
    clip.rate = rate->rate;
  } else {
    // std::get throws if the variant holds anything but a Burst, so a new emission kind needs a
    // branch of its own before this one.
    const auto& burst = std::get<sd::vfx_emit_doc::Burst>(emit);
    clip.emit = EmitKind::Burst;
    clip.count = burst.count;
    clip.count_jitter = burst.count_jitter;
    clip.pulses = burst.pulses;
    clip.interval = burst.interval;
    clip.interval_jitter = burst.interval_jitter;
  }
  return clip;
}

// Makes the clip fit for vfx_bake_estimate, which relies on at least one pulse and on jitters
// within 0 to 1. The start is left alone, so clips sorted by start beforehand stay sorted.
void vfx_bake_sanitise_clip(VfxClip& clip) {
  // A window that is empty or runs backwards is reopened to a millisecond: start 2 and end 1
  // become 2 and 2.001.
  if (clip.start + 0.001f > clip.end) clip.end = clip.start + 0.001f;
  clip.lifetime_jitter = vfx_bake_clamp01(clip.lifetime_jitter);
  if (clip.emit == EmitKind::Rate) {
    clip.rate = vfx_bake_at_least(clip.rate, 0.0f);
  } else {
    clip.count_jitter = vfx_bake_clamp01(clip.count_jitter);
    clip.interval_jitter = vfx_bake_clamp01(clip.interval_jitter);
    clip.pulses = std::max<std::uint32_t>(clip.pulses, 1);
    clip.interval = vfx_bake_at_least(clip.interval, 0.0f);
  }
}

// Guesses a particle budget from the clips when the document gives none. It reads the track's
// sanitised clips and its baked rate and count lanes, so all of these must be set before the call.
std::uint32_t vfx_bake_estimate(const VfxTrack& track, const VfxEffect& effect) {
  const float peak_rate = lane_peak(track.lane_rate);
  const float peak_count = lane_peak(track.lane_count);
  const float duration = effect.lifetime;
  // The exact comparison works because bake_vfx_effect raises short lifetimes to this same
  // literal. At that minimum duration the count of overlapping cycles below would explode, so the
  // burst is counted once, as for a one-shot.
  const bool simple = effect.playback == sd::VfxPlaybackDoc::OneShot || duration == 0.001f;
  float sum = 0.0f;
  for (const VfxClip& clip : track.clips) {
    // The longest a particle of this clip is expected to live: its window stretched by the full
    // jitter. A 2 second window with jitter 0.5 gives 3.
    const float w = (1.0f + clip.lifetime_jitter) * std::max(clip.end - clip.start, 0.001f);
    if (clip.emit == EmitKind::Rate) {
      // Rate times longest life is the steady population, with one more for a fractional emission.
      // A rate of 10 with w = 3 and no lane gives 31.
      sum += clip.rate * peak_rate * w + 1.0f;
    } else {
      // All pulses are counted as alive together, each at its largest jittered count: 4 pulses of
      // 10 with jitter 0.5 give 60.
      float n = static_cast<float>(clip.pulses) * (1.0f + clip.count_jitter) * static_cast<float>(clip.count) *
                peak_count;
      if (!simple) {
        // Outside one-shot playback, particles of earlier cycles may still live when the burst
        // fires again. With w = 1.5, 3 pulses 0.5 apart and a duration of 1, the burst spans 2.5,
        // so floor(2.5) + 1 = 3 cycles are counted. The subtraction cannot wrap because sanitising
        // leaves at least one pulse.
        n *= std::floor((w + static_cast<float>(clip.pulses - 1) * clip.interval) / duration) + 1.0f;
      }
      sum += n;
    }
  }
  const float up = std::ceil(sum);
  std::uint32_t n = 0;
  // The cap is tested in float, before the cast, because converting a float too large for the
  // integer type is undefined. A sum that is not a number fails both tests and ends as a budget of
  // 1.
  if (up >= static_cast<float>(kMaxAliveEstimate)) {
    n = kMaxAliveEstimate;
  } else if (up > 0.0f) {
    n = static_cast<std::uint32_t>(up);
  }
  return std::max<std::uint32_t>(n, 1);
}

// Bakes one track using the effect's lifetime and playback, which the caller must have filled in
// already. The steps inside are ordered too: clips are sanitised and lanes baked before the budget
// is estimated from them.
VfxTrack vfx_bake_track(const sd::VfxTrackDoc& doc, const VfxEffect& effect) {
  VfxTrack t;
  t.name = doc.name;
  t.enabled = doc.enabled;
  std::visit(
      [&](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, sd::vfx_render_doc::Billboard>) {
          t.render = RenderKind::Billboard;
          t.texture = r.texture;
        } else if constexpr (std::is_same_v<R, sd::vfx_render_doc::Mesh>) {
          t.render = RenderKind::Mesh;
          t.asset_path = r.asset_path;
        } else {
          t.render = RenderKind::Beam;
          t.texture = r.texture;
        }
      },
      static_cast<const sd::VfxRenderDoc::variant&>(doc.render));
  // The enums are kept as plain bytes and cast back to their document types when the track is
  // packed, so their values must fit in 8 bits.
  t.blend = static_cast<std::uint8_t>(doc.blend);
  t.orient = static_cast<std::uint8_t>(doc.orient);
  t.space = static_cast<std::uint8_t>(doc.space);
  t.aspect = doc.aspect;
  t.stretch = doc.stretch;
  t.speed_stretch = doc.speed_stretch;
  t.soft = doc.soft;
  t.lit = doc.lit;
  t.cast_shadows = doc.cast_shadows;
  // Flipbook values are copied unclamped; the billboard packing raises columns and rows to 1 and
  // the rate to 0 when it reads them.
  if (doc.flipbook) t.flipbook = VfxFlipbook{doc.flipbook->cols, doc.flipbook->rows, doc.flipbook->fps, doc.flipbook->mode};
  if (doc.trail) {
    const auto& tr = *doc.trail;
    t.trail = VfxTrail{tr.time, tr.width, tr.min_distance, tr.fade, tr.emitter_path, tr.texture};
  }

  for (const auto& c : doc.clips) t.clips.push_back(vfx_bake_clip(c, doc.rate));
  // Sorting by the total order key keeps the comparison valid even if a start is not a number. The
  // stable sort leaves clips with equal starts in document order.
  std::stable_sort(t.clips.begin(), t.clips.end(), [](const VfxClip& a, const VfxClip& b) {
    return vfx_bake_total_order_key(a.start) < vfx_bake_total_order_key(b.start);
  });
  for (auto& c : t.clips) vfx_bake_sanitise_clip(c);

  // Each force fills just the fields its kind uses; the others keep their zero defaults.
  for (const auto& f : doc.forces) {
    VfxForce force;
    if (const auto* d = std::get_if<sd::vfx_force_doc::Directional>(&f)) {
      force.kind = ForceKind::Directional;
      force.dir = Vec3(d->dir[0], d->dir[1], d->dir[2]);
      force.strength = d->strength;
    } else if (const auto* p = std::get_if<sd::vfx_force_doc::Point>(&f)) {
      force.kind = ForceKind::Point;
      force.center = Vec3(p->center[0], p->center[1], p->center[2]);
      force.strength = p->strength;
    } else if (const auto* v = std::get_if<sd::vfx_force_doc::Vortex>(&f)) {
      force.kind = ForceKind::Vortex;
      force.center = Vec3(v->center[0], v->center[1], v->center[2]);
      force.axis = Vec3(v->axis[0], v->axis[1], v->axis[2]);
      force.strength = v->strength;
    } else {
      const auto& tu = std::get<sd::vfx_force_doc::Turbulence>(f);
      force.kind = ForceKind::Turbulence;
      force.frequency = tu.frequency;
      force.strength = tu.strength;
    }
    t.forces.push_back(force);
  }

  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, sd::vfx_shape_doc::Point>) {
          t.shape = VfxShape{ShapeKind::Point, false, 0.0f, 0.0f, 0.0f};
        } else if constexpr (std::is_same_v<S, sd::vfx_shape_doc::Cone>) {
          t.shape = VfxShape{ShapeKind::Cone, false, s.angle, s.radius, 0.0f};
        } else if constexpr (std::is_same_v<S, sd::vfx_shape_doc::Sphere>) {
          t.shape = VfxShape{ShapeKind::Sphere, s.shell, s.radius, 0.0f, 0.0f};
        } else if constexpr (std::is_same_v<S, sd::vfx_shape_doc::Edge>) {
          t.shape = VfxShape{ShapeKind::Edge, false, s.length, 0.0f, 0.0f};
        } else if constexpr (std::is_same_v<S, sd::vfx_shape_doc::Ring>) {
          t.shape = VfxShape{ShapeKind::Ring, false, s.radius, 0.0f, 0.0f};
        } else {
          t.shape = VfxShape{ShapeKind::Box, false, s.size[0], s.size[1], s.size[2]};
        }
      },
      static_cast<const sd::VfxShapeDoc::variant&>(doc.shape));

  // Properties are sampled over 0 to 1 because they are read by a fraction, the particle's life
  // or, for beams, the effect's time. Lanes below are sampled over the duration in seconds and
  // then read by time divided by lifetime.
  t.velocity = bake_vec_prop(doc.velocity, 1.0f);
  t.velocity_is_curve = std::holds_alternative<sd::VfxCurveDoc>(doc.velocity);
  t.size = bake_scalar_prop(doc.size, 1.0f);
  t.squash = bake_scalar_prop(doc.squash, 1.0f);
  t.rotation = bake_vec_prop(doc.rotation, 1.0f);
  t.angular_velocity = bake_vec_prop(doc.angular_velocity, 1.0f);
  t.color = bake_vec_prop(doc.color, 1.0f);

  const float duration = effect.lifetime;
  t.lane_rate = bake_lane(doc.automation, sd::VfxLaneTargetDoc::Rate, duration);
  t.lane_count = bake_lane(doc.automation, sd::VfxLaneTargetDoc::Count, duration);
  t.lane_speed = bake_lane(doc.automation, sd::VfxLaneTargetDoc::Speed, duration);
  t.lane_size = bake_lane(doc.automation, sd::VfxLaneTargetDoc::Size, duration);
  t.lane_shape_scale = bake_lane(doc.automation, sd::VfxLaneTargetDoc::ShapeScale, duration);
  t.lane_aspect = bake_lane(doc.automation, sd::VfxLaneTargetDoc::Aspect, duration);
  t.lane_tint = bake_tint_lanes(doc.automation, duration);

  // A max_alive given in the document wins over the estimate but is raised to 1. The estimate
  // reads t.clips, t.lane_rate and t.lane_count, so this line must stay below them.
  t.max_alive = doc.max_alive ? std::max<std::uint32_t>(*doc.max_alive, 1) : vfx_bake_estimate(t, effect);
  t.gravity = doc.gravity;
  t.drag = vfx_bake_at_least(doc.drag, 0.0f);
  t.inherit_velocity = doc.inherit_velocity;
  t.segments = std::max<std::uint32_t>(doc.segments, 1);
  t.beam_end = Vec3(doc.beam_end[0], doc.beam_end[1], doc.beam_end[2]);
  t.wave_amplitude = doc.wave_amplitude;
  t.wave_frequency = doc.wave_frequency;
  t.scroll = doc.scroll;
  return t;
}

}  // namespace

// Interpolates linearly between neighbouring entries. At t = 0.5, u is 31.5 and the result lies
// halfway between entries 31 and 32; at t = 1 the index stays 62 with a fraction of 1, which gives
// entry 63 without reading past the end. The table must hold all 64 entries.
float table_lookup(const std::vector<float>& table, float t) {
  const float u = (t >= 0.0f ? (t > 1.0f ? 1.0f : t) : 0.0f) * 63.0f;  // not-a-number gives 0
  const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(u), 62);
  return table[i] + (table[i + 1] - table[i]) * (u - static_cast<float>(i));
}

Vec4 table_lookup(const std::vector<Vec4>& table, float t) {
  const float u = (t >= 0.0f ? (t > 1.0f ? 1.0f : t) : 0.0f) * 63.0f;
  const std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(u), 62);
  return table[i] + (table[i + 1] - table[i]) * (u - static_cast<float>(i));
}

float BakedScalar::at(float t) const {
  switch (kind) {
    case BakedKind::Const: return a;
    case BakedKind::Range: return a + (b - a) * 0.5f;
    case BakedKind::Table: return table_lookup(table, t);
  }
  return a;
}

// The caller supplies r, so a particle that passes the same r each frame keeps one value out of
// the range for life: a range of 2 to 4 with r = 0.25 stays at 2.5.
float BakedScalar::at(float t, float r) const {
  switch (kind) {
    case BakedKind::Const: return a;
    case BakedKind::Range: return a + (b - a) * r;
    case BakedKind::Table: return table_lookup(table, t);
  }
  return a;
}

Vec4 BakedVec::at(float t) const {
  switch (kind) {
    case BakedKind::Const: return a;
    case BakedKind::Range: return a + (b - a) * 0.5f;
    case BakedKind::Table: return table_lookup(table, t);
  }
  return a;
}

Vec4 BakedVec::at(float t, float r) const {
  switch (kind) {
    case BakedKind::Const: return a;
    case BakedKind::Range: return a + (b - a) * r;
    case BakedKind::Table: return table_lookup(table, t);
  }
  return a;
}

// Picks the baked kind from what the document holds: a single value becomes a constant, a pair a
// range and a curve a table. Just the first component is kept.
BakedScalar bake_scalar_prop(const sd::VfxPropDoc& prop, float span) {
  if (const auto* v = std::get_if<sd::VfxValueDoc>(&prop)) return BakedScalar::constant(v->widen()[0]);
  if (const auto* r = std::get_if<std::pair<sd::VfxValueDoc, sd::VfxValueDoc>>(&prop)) {
    return BakedScalar{BakedKind::Range, r->first.widen()[0], r->second.widen()[0], {}};
  }
  const auto& curve = std::get<sd::VfxCurveDoc>(prop);
  BakedScalar out{BakedKind::Table, 0.0f, 0.0f, std::vector<float>(kTableSize)};
  for (std::size_t i = 0; i < kTableSize; ++i) out.table[i] = curve.evaluate(vfx_bake_table_position(i) * span)[0];
  return out;
}

BakedVec bake_vec_prop(const sd::VfxPropDoc& prop, float span) {
  if (const auto* v = std::get_if<sd::VfxValueDoc>(&prop)) return BakedVec::constant(vfx_bake_widen(*v));
  if (const auto* r = std::get_if<std::pair<sd::VfxValueDoc, sd::VfxValueDoc>>(&prop)) {
    return BakedVec{BakedKind::Range, vfx_bake_widen(r->first), vfx_bake_widen(r->second), {}};
  }
  const auto& curve = std::get<sd::VfxCurveDoc>(prop);
  BakedVec out{BakedKind::Table, Vec4(0.0f), Vec4(0.0f), std::vector<Vec4>(kTableSize)};
  for (std::size_t i = 0; i < kTableSize; ++i) {
    const auto v = curve.evaluate(vfx_bake_table_position(i) * span);
    out.table[i] = Vec4(v[0], v[1], v[2], v[3]);
  }
  return out;
}

// Starts from a table of ones and multiplies in each lane aimed at the target, so the order of
// lanes makes no real difference: lanes held at 2 and 0.5 cancel to 1.
BakedScalar bake_lane(const std::vector<sd::VfxLaneDoc>& lanes, sd::VfxLaneTargetDoc target, float duration) {
  bool any = false;
  BakedScalar out{BakedKind::Table, 0.0f, 0.0f, std::vector<float>(kTableSize, 1.0f)};
  std::vector<float> lane(kTableSize);
  for (const auto& l : lanes) {
    if (l.target != target) continue;
    any = true;
    for (std::size_t i = 0; i < kTableSize; ++i) lane[i] = l.curve.evaluate(vfx_bake_table_position(i) * duration)[0];
    vfx_bake_multiply_lane(out.table, lane);
  }
  // Without a matching lane the result is the constant 1, which spares readers the table lookup.
  return any ? out : BakedScalar::constant(1.0f);
}

BakedVec bake_tint_lanes(const std::vector<sd::VfxLaneDoc>& lanes, float duration) {
  bool any = false;
  BakedVec out{BakedKind::Table, Vec4(0.0f), Vec4(0.0f), std::vector<Vec4>(kTableSize, Vec4(1.0f))};
  std::vector<Vec4> lane(kTableSize);
  for (const auto& l : lanes) {
    if (l.target != sd::VfxLaneTargetDoc::Tint) continue;
    any = true;
    for (std::size_t i = 0; i < kTableSize; ++i) {
      const auto v = l.curve.evaluate(vfx_bake_table_position(i) * duration);
      lane[i] = Vec4(v[0], v[1], v[2], v[3]);
    }
    vfx_bake_multiply_lane(out.table, lane);
  }
  return any ? out : BakedVec::constant(Vec4(1.0f));
}

// Holding the peak to at least 1 means a lane that only lowers emission does not shrink the
// estimated budget. The largest table entry is enough, since interpolation between two entries
// does not rise above the larger one.
float lane_peak(const BakedScalar& lane) {
  switch (lane.kind) {
    case BakedKind::Const: return std::max(lane.a, 1.0f);
    case BakedKind::Range: return std::max({lane.a, lane.b, 1.0f});
    case BakedKind::Table: {
      float m = 1.0f;
      for (float v : lane.table) m = std::max(m, v);
      return m;
    }
  }
  return 1.0f;
}

// Fills the effect's own fields first, because each track is baked against the lifetime and
// playback set here. The lifetime minimum also keeps later divisions by it away from zero.
VfxEffect bake_vfx_effect(const sd::VfxEffectDoc& doc) {
  VfxEffect effect;
  effect.name = doc.name;
  effect.lifetime = vfx_bake_at_least(doc.lifetime, 0.001f);
  effect.seed = doc.seed;
  effect.playback = doc.playback;
  effect.end = doc.end;
  effect.gravity_mode = doc.gravity_mode;
  effect.tracks.reserve(doc.tracks.size());
  for (const auto& t : doc.tracks) effect.tracks.push_back(vfx_bake_track(t, effect));
  return effect;
}

}  // namespace vexmora_vfx
