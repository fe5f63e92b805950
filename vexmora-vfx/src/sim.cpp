// Effect instances, particle spawning on the emitter shapes, and the
// per-frame step: ageing, moving and killing particles, recording trails, and
// emitting the frame's new particles clip by clip, cycle by cycle.
#include <algorithm>
#include <cmath>
#include <limits>

#include "vexmora_vfx/sim.hpp"

namespace vexmora_vfx {

namespace sd = vexmora_scene;

namespace {

constexpr float kSimTwoPi = 6.2831855f;
constexpr float kSimPi = 3.1415927f;
constexpr float kSimDegToRad = 0.017453292f;
// Beyond this magnitude of d.y the general formula in orientation_from_up is replaced by fixed
// results, because near straight down its quaternion shrinks towards zero length.
constexpr float kSimOrientLimit = 0.99999976f;
// Points kept per particle trail. A full trail gives up its oldest point before it takes a new
// one.
constexpr std::size_t kSimTrailPointLimit = 32;
// Reserving more than this up front would let one document's explicit budget
// exhaust memory before a single particle exists; past it the lists grow.
constexpr std::uint64_t kSimReserveLimit = 256;
// A particle's size factor is (base + per boost · boost) · the size lane, the
// boost being the instance's intensity up to its limit.
constexpr float kSimSizeBase = 0.55f, kSimSizePerBoost = 0.45f, kSimBoostLimit = 2.0f;

// Salts of the spawner's per-particle randoms.
constexpr std::uint32_t kSaltU1 = 0x688990C0u, kSaltU2 = 0xD1132181u, kSaltU3 = 0x53F1E9DDu,
                        kSaltU4 = 0xD97E5ED1u, kSaltU5 = 0xE8B8F967u, kSaltU6 = 0xBAF7E670u;

Vec3 vfx_sim_xyz(Vec4 v) { return Vec3(v.x, v.y, v.z); }

float vfx_sim_dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 vfx_sim_cross(Vec3 a, Vec3 b) {
  return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

Vec4 vfx_sim_quat(const vexmora_core::math::Quat& q) { return Vec4(q.x, q.y, q.z, q.w); }

// Saturates at 0xFFFFFFFF instead of wrapping. The burst loop relies on this: a full track with a
// saturated count can end the remaining pulses early.
void vfx_sim_add_dropped(TrackState& state, std::uint64_t n) {
  const std::uint64_t sum = static_cast<std::uint64_t>(state.dropped) + n;
  state.dropped = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFu));
}

// Depends only on its arguments, so a burst's pulses can be worked out again each frame without
// stored state. The two salts keep the interval draw and the count draw of one pulse apart. The
// track index is not mixed in, so equal clips at the same index in two tracks share their draws.
std::uint32_t vfx_sim_pulse_random(std::uint32_t k, std::uint32_t salt_a, std::uint32_t ci, std::uint32_t key,
                                   std::uint32_t salt_b) {
  return lowbias32(lowbias32(lowbias32(k ^ salt_a) ^ ci) ^ key) ^ salt_b;
}

/// The longest life a particle of the clip can draw. The spawner's own
/// arithmetic, with the jitter factor at its top, rounds no higher (every
/// step of it is monotonic), so a particle at least this old when born is
/// born dead whatever its draw: the same test the spawner makes, for all of
/// them at once.
float vfx_sim_longest_life(const SpawnContext& ctx) {
  // With a span of 2 and a jitter of 0.25 this is 2.5. The absolute value covers negative jitter,
  // whose longest life comes from the other end of the random range.
  return ctx.clip_span * std::max(1.0f + std::fabs(ctx.lifetime_jitter), 0.001f);
}

/// Calls the spawner n times with one set of arguments, except that spawns
/// past a full budget are counted at once and spawns that are certainly born
/// dead only advance the counter, as one call each would have.
void vfx_sim_spawn_many(TrackState& state, const VfxTrack& track, const SpawnContext& ctx, std::uint64_t n) {
  const float age = std::max(ctx.window_end - ctx.time, 0.0f);
  // A full track refuses before it draws: the refusals are counted, the counter stays.
  if (state.alive < track.max_alive && age >= vfx_sim_longest_life(ctx)) {
    // The cast wraps as n single increments would, so later particles keep the numbers, and with
    // them the hashes, they would have had.
    state.spawn_counter += static_cast<std::uint32_t>(n);
    return;
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    // Tested again on each turn, because a spawn may fill the track or may draw a life too short
    // and leave alive unchanged. With room for two and n = 5, if both live, the third turn drops n
    // - i = 3.
    if (state.alive >= track.max_alive) {
      vfx_sim_add_dropped(state, n - i);
      return;
    }
    vfx_spawn(state, track, ctx);
  }
}

// Returns a change of velocity per unit of time, which the caller multiplies by dt. Centres are
// compared with p directly, so on a world-space track they too are relative to the emitter's
// translation.
Vec3 vfx_sim_force(const VfxForce& f, Vec3 p, bool world, const EmitterTransform& transform) {
  switch (f.kind) {
    case ForceKind::Directional: return normalize_or_zero(f.dir) * f.strength;
    case ForceKind::Point: {
      const Vec3 d = f.center - p;
      const float r = std::sqrt(vfx_sim_dot(d, d));
      // At the centre there is no direction to pull in, and the division below would be by zero.
      if (r < 0.0001f) return Vec3(0.0f);
      return d / r * f.strength;
    }
    case ForceKind::Vortex:
      // The cross product is normalized, so the swirl has the same strength at any distance from
      // the axis and vanishes on the axis itself.
      return normalize_or_zero(vfx_sim_cross(normalize_or_zero(f.axis), p - f.center)) * f.strength;
    case ForceKind::Turbulence: {
      Vec3 s = p;
      // World-space particles are stored relative to the emitter. Adding its translation back
      // samples the noise at a fixed place in the world, otherwise the turbulence would travel
      // with the emitter.
      if (world) s = s + Vec3(transform.translation);
      s = s * f.frequency;
      return Vec3(vfx_noise(s, 0x9E3779B1u), vfx_noise(s, 0x85EBCA6Bu), vfx_noise(s, 0xC2B2AE35u)) * f.strength;
    }
  }
  return Vec3(0.0f);
}

// Removes particle j in constant time by moving the last one into its slot, so order is not kept.
// All the per-particle arrays must change together, since one index names the same particle in
// each. Needs j < alive.
void vfx_sim_remove(TrackState& s, std::size_t j) {
  const std::size_t last = static_cast<std::size_t>(s.alive) - 1;
  if (j != last) {
    s.positions[j] = s.positions[last];
    s.velocities[j] = s.velocities[last];
    s.orientations[j] = s.orientations[last];
    s.factors[j] = s.factors[last];
    s.hashes[j] = s.hashes[last];
    if (s.trails) (*s.trails)[j] = std::move((*s.trails)[last]);
  }
  s.positions.pop_back();
  s.velocities.pop_back();
  s.orientations.pop_back();
  s.factors.pop_back();
  s.hashes.pop_back();
  if (s.trails) s.trails->pop_back();
  --s.alive;
}

void vfx_sim_update_track(TrackState& s, const VfxTrack& track, float dt, Vec3 gravity,
                          const EmitterTransform& transform) {
  // Exponential decay makes the damping over a given time the same however it is cut into frames:
  // two steps of dt/2 multiply to the same factor as one of dt.
  const float k = std::exp(-track.drag * dt);
  const Vec3 g = gravity * track.gravity * dt;
  const bool world = track.world_space();
  const bool has_trail = track.trail.has_value() && s.trails.has_value();
  // On such a track the particles stay in emitter space, but trail points are stored with the
  // emitter's rotation and scale applied, so points already recorded do not turn with it later.
  const bool emitter_path = has_trail && !world && track.trail->emitter_path;
  const float min_dist = has_trail ? std::max(track.trail->min_distance, 0.0001f) : 0.0f;
  const float trail_time = has_trail ? std::max(track.trail->time, 0.001f) : 0.0f;
  const Vec4 rot = vfx_sim_quat(transform.rotation);

  std::size_t j = 0;
  // After a removal j stays put, because the slot now holds the former last particle, which has
  // not been stepped yet. The bound is read afresh as alive shrinks.
  while (j < s.alive) {
    // The w lanes carry the timing: age in positions, life in velocities.
    const Vec4 pos = s.positions[j];
    const Vec4 vel = s.velocities[j];
    const float a = pos.w + dt;
    const float life = vel.w;
    if (a >= life) {
      vfx_sim_remove(s, j);
      continue;
    }
    const Vec3 p = vfx_sim_xyz(pos);
    Vec3 v = vfx_sim_xyz(vel) * k + g;
    if (!track.forces.empty()) {
      Vec3 force(0.0f);
      // Forces are taken at the position before this step and summed before they touch the
      // velocity, so their order in the list matters only for rounding.
      for (const VfxForce& f : track.forces) force = force + vfx_sim_force(f, p, world, transform);
      v = v + force * dt;
    }
    Vec3 c(0.0f);
    if (track.velocity_is_curve) {
      // The curve's velocity is added to the movement of this step but never to the stored
      // velocity, so it does not build up and drag does not reduce it. Since a < life, the lookup
      // position stays below 1. factors.y is the speed fixed at birth.
      const Vec4 curve = table_lookup(track.velocity.table, a / life);
      c = rotate_by(s.orientations[j], vfx_sim_xyz(curve)) * s.factors[j].y;
    }
    const Vec3 np = p + (v + c) * dt;
    s.positions[j] = Vec4(np, a);
    s.velocities[j] = Vec4(v, life);

    if (has_trail) {
      const Vec3 q = emitter_path ? rotate_by(rot, transform.scale * np) : np;
      auto& points = (*s.trails)[j];
      bool add = true;
      if (!points.empty()) {
        const Vec3 d = q - vfx_sim_xyz(points.back());
        // Compared as squares to save a root. A particle that has moved less than the minimum
        // distance since its last point adds none.
        add = !(vfx_sim_dot(d, d) < min_dist * min_dist);
      }
      if (add) {
        if (points.size() >= kSimTrailPointLimit) points.erase(points.begin());
        points.push_back(Vec4(q, a));
      }
      const float cutoff = a - trail_time;
      // Points are appended with the particle's growing age in w, so they are sorted and a binary
      // search finds the first to keep. At age 1.5 with a trail time of 0.5, points recorded
      // before age 1.0 go.
      const auto keep = std::partition_point(points.begin(), points.end(),
                                             [cutoff](const Vec4& pt) { return pt.w < cutoff; });
      points.erase(points.begin(), keep);
    }
    ++j;
  }
}

// Emits what one clip owes for the window after prev up to and including window_end. Leaving prev
// out and taking window_end in makes a pulse on the border of two windows fire once. Bursts replay
// their pulse times from the clip's start; rate clips turn the overlap with the window into a
// count and carry the fraction over.
void vfx_sim_emit_clip(VfxInstance& inst, TrackState& s, const VfxTrack& track, std::uint32_t ti, std::uint32_t ci,
                       SpawnContext& ctx, float prev, float window_end, float duration) {
  const VfxClip& clip = track.clips[ci];
  // The span and the jitter must be in ctx before any spawn, as both vfx_spawn and
  // vfx_sim_longest_life read them there.
  ctx.clip_span = std::max(clip.end - clip.start, 0.001f);
  ctx.lifetime_jitter = clip.lifetime_jitter;
  const std::uint32_t key = ctx.emission_key;
  if (clip.emit == EmitKind::Burst) {
    float t = clip.start;
    for (std::uint32_t k = 0; k < clip.pulses; ++k) {
      if (k > 0) {
        const float u = unit_random(vfx_sim_pulse_random(k, 0x51C0u, ci, key, 0x173FFE10u));
        // With an interval of 0.5 and a jitter of 0.2 the gap lies between 0.4 and 0.6. The clamp
        // at 0 stops a large jitter from stepping back in time, which the early break below
        // depends on.
        t = t + std::max(0.0f, clip.interval * (1.0f + clip.interval_jitter * (2.0f * u - 1.0f)));
      }
      // Pulse times never decrease: once past the window none of the rest fires.
      if (!(t <= window_end)) break;
      // Pulses not after prev belong to an earlier window. They are still walked through, because
      // each later time is built on them.
      if (!(prev < t)) {
        // When even the longest interval cannot move the time any more, no
        // later pulse reaches the window either.
        const float longest = std::max(0.0f, clip.interval * (1.0f + clip.interval_jitter));
        if (t + longest == t) break;
        continue;
      }
      // A full track whose drop count is saturated cannot change any more.
      if (s.alive >= track.max_alive && s.dropped == 0xFFFFFFFFu) break;
      const float u2 = unit_random(vfx_sim_pulse_random(k, 0x9E37u, ci, key, 0x6B3BBE51u));
      const float m = track.lane_count.at(t / duration);
      // For a count of 10, a jitter of 0.5 and u2 = 0.75 the factor is 1.25; with a lane value of
      // 1 and an intensity of 2 that gives 25 particles.
      const float want = std::round(std::max(0.0f, 1.0f + clip.count_jitter * (2.0f * u2 - 1.0f)) *
                                    static_cast<float>(clip.count) * m * inst.intensity);
      std::uint64_t n = 0;
      // Converting a float outside the integer's range is undefined, so large values are capped
      // first. A NaN fails both tests and leaves n at 0.
      if (want >= 4294967295.0f) {
        n = 0xFFFFFFFFu;
      } else if (want > 0.0f) {
        n = static_cast<std::uint64_t>(want);
      }
      ctx.time = t;
      vfx_sim_spawn_many(s, track, ctx, n);
    }
    return;
  }

  // When the window crosses the clip's start the leftover fraction is cleared, so a new cycle does
  // not begin with what the last one left.
  if (prev < clip.start && clip.start <= window_end && ci < s.rate_carry.size()) s.rate_carry[ci] = 0.0f;
  // The overlap of the window and the clip. A bound that is NaN is ignored in favour of the other
  // one.
  const float lo = std::isnan(prev) ? clip.start : (std::isnan(clip.start) ? prev : std::max(prev, clip.start));
  const float hi = std::isnan(window_end) ? clip.end : (std::isnan(clip.end) ? window_end : std::min(window_end, clip.end));
  if (!(lo < hi) || !(clip.rate > 0.0f)) return;
  // The rate lane is sampled once, in the middle of the overlap, and taken as constant across it.
  const float m = track.lane_rate.at(((lo + hi) * 0.5f) / duration);
  const float r = clip.rate * m * inst.intensity;
  if (!(r > 0.0f)) return;
  const float c0 = ci < s.rate_carry.size() ? s.rate_carry[ci] : 0.0f;
  // With r = 60, an overlap of 0.025 and a carry of 0.25 this is 1.75: one particle now, and 0.75
  // carried to the next window. Without the carry, low rates at short frames would never emit.
  const float acc = (hi - lo) * r + c0;
  std::uint32_t n = 0;
  if (acc >= 4294967295.0f) {
    n = 0xFFFFFFFFu;
  } else if (acc > 0.0f) {
    n = static_cast<std::uint32_t>(acc);
  }
  if (ci < s.rate_carry.size()) s.rate_carry[ci] = acc - static_cast<float>(n);
  (void)ti;
  // The moment the running total reaches k, which spreads the particles over the window. With c0 =
  // 0.25 and r = 60 the first comes 0.0125 after lo. The clamp takes up rounding at the ends.
  auto spawn_time = [&](std::uint32_t k) {
    const float t = (static_cast<float>(k) - c0) / r + lo;
    return t < lo ? lo : (t > hi ? hi : t);
  };
  // The earliest particles of a long window may be older than any of them
  // can live: each would only count itself and die. They are counted in one
  // go (the spawn times rise with k, so they are a leading run), which keeps
  // the numbering of the ones that live and bounds the work of a huge rate.
  std::uint32_t first = 1;
  // A full track skips this, because its particles count as dropped and must not advance the spawn
  // counter.
  if (s.alive < track.max_alive && n > 0) {
    const float longest_life = vfx_sim_longest_life(ctx);
    auto surely_dead = [&](std::uint32_t k) { return std::max(ctx.window_end - spawn_time(k), 0.0f) >= longest_life; };
    // Held in 64 bits because n + 1 would wrap to 0 at the largest n.
    std::uint64_t a = 1, b = static_cast<std::uint64_t>(n) + 1;  // the first that may live is in [a, b]
    while (a < b) {
      const std::uint64_t mid = a + (b - a) / 2;
      if (surely_dead(static_cast<std::uint32_t>(mid)))
        a = mid + 1;
      else
        b = mid;
    }
    s.spawn_counter += static_cast<std::uint32_t>(a - 1);
    // The whole batch would be born dead, so its numbers are used up and nothing is left to spawn.
    if (a > n) return;
    first = static_cast<std::uint32_t>(a);
  }
  // The test for 0 ends the loop when n is 0xFFFFFFFF: k then wraps after the last particle, and k
  // <= n alone would hold forever.
  for (std::uint32_t k = first; k <= n && k != 0; ++k) {
    if (s.alive >= track.max_alive) {
      // Particle k itself is refused too: for n = 10 and k = 8, three are dropped.
      vfx_sim_add_dropped(s, static_cast<std::uint64_t>(n) - k + 1);
      return;
    }
    ctx.time = spawn_time(k);
    vfx_spawn(s, track, ctx);
  }
}

}  // namespace

Vec3 normalize_or_zero(Vec3 v) {
  const float inv = 1.0f / std::sqrt(vfx_sim_dot(v, v));
  // A zero vector gives an infinite inverse, and one too long to square gives 0. Both, like NaN,
  // end as the zero vector.
  if (std::isfinite(inv) && inv > 0.0f) return v * inv;
  return Vec3(0.0f);
}

// Rotates v by a quaternion with its scalar in w, using two cross products instead of a matrix.
// The result keeps its length only if q is a unit quaternion.
Vec3 rotate_by(Vec4 q, Vec3 v) {
  const Vec3 u(q.x, q.y, q.z);
  const Vec3 t = vfx_sim_cross(u, v) * 2.0f;
  return v + t * q.w + vfx_sim_cross(u, t);
}

// The shortest turn that takes +Y to d, which must be a unit vector. For d = (1, 0, 0) it gives
// (0, 0, -1, 1) divided by the root of 2, a quarter turn about -Z.
Vec4 orientation_from_up(Vec3 d) {
  const float k = d.y;
  if (k > kSimOrientLimit) return Vec4(0.0f, 0.0f, 0.0f, 1.0f);
  // Straight down leaves the axis open and the formula below near zero length, so a half turn
  // about Z is picked.
  if (k < -kSimOrientLimit) return Vec4(0.0f, 0.0f, -1.0f, -0.00000004371139f);
  const Vec4 q(d.z, 0.0f, -d.x, 1.0f + k);
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return q / len;
}

// Value noise: each corner of the unit cell around p gets a hashed value between -1 and 1, and the
// eight are blended along x, then y, then z. The same point and seed give the same result.
float vfx_noise(Vec3 p, std::uint32_t seed) {
  std::int32_t ip[3];
  float w[3];
  for (int axis = 0; axis < 3; ++axis) {
    const float f = std::floor(p[axis]);
    std::int32_t i = 0;
    // The conversion to an integer is undefined for NaN and out-of-range values, so those are
    // handled first.
    if (std::isnan(f)) {
      i = 0;
    } else if (f >= 2147483647.0f) {
      i = std::numeric_limits<std::int32_t>::max();
    } else if (f <= -2147483648.0f) {
      i = std::numeric_limits<std::int32_t>::min();
    } else {
      i = static_cast<std::int32_t>(f);
    }
    const float t = p[axis] - f;
    ip[axis] = i;
    // Smooth weight with zero slope at both ends, which hides the cell borders: 0.25 becomes
    // 0.15625 and 0.5 stays 0.5.
    w[axis] = (3.0f - 2.0f * t) * (t * t);
  }
  auto value = [&](std::uint32_t dx, std::uint32_t dy, std::uint32_t dz) {
    // Added as unsigned, so the far corner of the highest cell wraps instead of overflowing a
    // signed integer.
    const std::uint32_t a = static_cast<std::uint32_t>(ip[0]) + dx;
    const std::uint32_t b = static_cast<std::uint32_t>(ip[1]) + dy;
    const std::uint32_t c = static_cast<std::uint32_t>(ip[2]) + dz;
    return 2.0f * unit_random(lowbias32(lowbias32(lowbias32(c) ^ b) ^ a) ^ seed) - 1.0f;
  };
  auto lerp = [](float m, float n, float t) { return (n - m) * t + m; };
  float e[2];
  for (std::uint32_t z = 0; z < 2; ++z) {
    e[z] = lerp(lerp(value(0, 0, z), value(1, 0, z), w[0]), lerp(value(0, 1, z), value(1, 1, z), w[0]), w[1]);
  }
  return lerp(e[0], e[1], w[2]);
}

std::uint64_t vfx_effect_particles(const VfxEffect& effect) {
  std::uint64_t sum = 0;
  for (const VfxTrack& track : effect.tracks) sum += track.max_alive;
  return sum;
}

std::uint64_t vfx_effect_beam_segments(const VfxEffect& effect) {
  std::uint64_t sum = 0;
  for (const VfxTrack& track : effect.tracks)
    if (track.render == RenderKind::Beam) sum += std::max<std::uint32_t>(track.segments, 1);
  return sum;
}

std::uint64_t vfx_effect_particle_load(const VfxEffect& effect) {
  std::uint64_t sum = 0;
  for (const VfxTrack& track : effect.tracks)
    sum += track.render == RenderKind::Beam ? std::max<std::uint32_t>(track.segments, 1) : track.max_alive;
  return sum;
}

// Counts emission events, not particles: a burst clip weighs as many as its pulses, any other clip
// one.
std::uint64_t vfx_effect_emissions(const VfxEffect& effect) {
  std::uint64_t sum = 0;
  for (const VfxTrack& track : effect.tracks)
    for (const VfxClip& clip : track.clips) sum += clip.emit == EmitKind::Burst ? clip.pulses : 1;
  return sum;
}

namespace {

// The largest magnitude a baked number takes; values that are not numbers
// draw nothing and are passed over.
double largest_magnitude(const BakedScalar& v) {
  double most = 0.0;
  const auto weigh = [&](float x) {
    if (!std::isnan(x)) most = std::max(most, static_cast<double>(std::fabs(x)));
  };
  switch (v.kind) {
    case BakedKind::Const: weigh(v.a); break;
    case BakedKind::Range: weigh(v.a), weigh(v.b); break;
    case BakedKind::Table:
      for (const float x : v.table) weigh(x);
      break;
  }
  return most;
}

// The largest quad one particle of a billboard track may become: width
// times height is aspect · size² (the squash cancels).
double largest_quad(const VfxTrack& track) {
  // The boost is taken at its limit of 2, which makes the factor 1.45, so this bounds the size at
  // any intensity above that as well.
  const double side = largest_magnitude(track.size) * largest_magnitude(track.lane_size) *
                      (kSimSizeBase + kSimSizePerBoost * kSimBoostLimit);
  const double aspect = std::max(largest_magnitude(track.lane_aspect) * std::fabs(static_cast<double>(track.aspect)), 0.001);
  double area = aspect * side * side;
  if (track.orient == static_cast<std::uint8_t>(sd::VfxOrientDoc::Velocity))
    area *= std::max(static_cast<double>(track.stretch), 0.001);
  // An infinite size times a zero one is NaN; it counts as no area so that it cannot spoil the sum
  // over the tracks.
  return std::isnan(area) ? 0.0 : area;
}

bool counts_for_fill(const VfxTrack& track) { return track.enabled && track.render == RenderKind::Billboard; }

}  // namespace

double vfx_effect_fill(const VfxEffect& effect) {
  double sum = 0.0;
  for (const VfxTrack& track : effect.tracks)
    if (counts_for_fill(track)) sum += static_cast<double>(track.max_alive) * largest_quad(track);
  return sum;
}

// Shrinks the particle budgets of visible billboard tracks by one common share when their
// worst-case area is over the limit, and returns whether it did. At twice the limit the share is
// 0.5, and a budget of 300 becomes 150. The lower bound of one particle per track can leave the
// total above the limit.
bool bound_vfx_fill(VfxEffect& effect) {
  const double fill = vfx_effect_fill(effect);
  if (!(fill > kEffectFillBudget)) return false;
  const double share = kEffectFillBudget / fill;  // 0 for a quad of infinite size
  for (VfxTrack& track : effect.tracks) {
    // A track whose quads cover nothing takes no part.
    if (!counts_for_fill(track) || !(largest_quad(track) > 0.0)) continue;
    const double kept = std::floor(static_cast<double>(track.max_alive) * share);
    track.max_alive = static_cast<std::uint32_t>(std::clamp(kept, 1.0, static_cast<double>(track.max_alive)));
  }
  return true;
}

// Builds one TrackState for each effect track at the same index, a pairing the simulation depends
// on. The effect must not be null.
VfxInstance VfxInstance::make(std::shared_ptr<const VfxEffect> effect, std::uint32_t seed) {
  VfxInstance inst;
  inst.seed = seed;
  inst.tracks.resize(effect->tracks.size());
  for (std::size_t i = 0; i < effect->tracks.size(); ++i) {
    const VfxTrack& track = effect->tracks[i];
    TrackState& s = inst.tracks[i];
    // Storage grows with the particles really spawned: a track's budget is
    // what it may reach, and most effects never come near it.
    const auto reserve = static_cast<std::size_t>(std::min<std::uint64_t>(track.max_alive, kSimReserveLimit));
    s.positions.reserve(reserve);
    s.velocities.reserve(reserve);
    s.orientations.reserve(reserve);
    s.factors.reserve(reserve);
    s.hashes.reserve(reserve);
    if (track.trail) {
      s.trails.emplace();
      s.trails->reserve(reserve);
    }
    // One carried fraction per clip, indexed like track.clips.
    s.rate_carry.assign(track.clips.size(), 0.0f);
  }
  // Moved last, because the loop above still reads through effect.
  inst.effect = std::move(effect);
  return inst;
}

// The effect's seed is hashed before the two are combined, so equal seeds do not cancel to 0.
std::uint32_t VfxInstance::emission_key() const { return lowbias32(seed ^ lowbias32(effect->seed)); }

std::uint64_t VfxInstance::alive() const {
  std::uint64_t n = 0;
  for (const auto& t : tracks) n += t.alive;
  return n;
}

// A one-shot effect is done only when its time has run out and its last particle has died. Other
// playback modes never finish.
bool VfxInstance::finished() const {
  return effect->playback == sd::VfxPlaybackDoc::OneShot && time >= effect->lifetime && alive() == 0;
}

void vfx_spawn(TrackState& s, const VfxTrack& track, const SpawnContext& ctx) {
  if (s.alive >= track.max_alive) {
    vfx_sim_add_dropped(s, 1);
    return;
  }
  // The number is taken before the life is drawn, so particles born dead use one up too. Every
  // random below comes from this hash, so the same counter, track index and key give the same
  // draws.
  const std::uint32_t c = s.spawn_counter++;
  const std::uint32_t hash = lowbias32(lowbias32(lowbias32(c) ^ ctx.track_index) ^ ctx.emission_key);
  const float tn = ctx.time / ctx.duration;
  const float scale = track.lane_shape_scale.at(tn);
  const float u1 = unit_random(hash ^ kSaltU1), u2 = unit_random(hash ^ kSaltU2), u3 = unit_random(hash ^ kSaltU3);

  const VfxShape& sh = track.shape;
  Vec3 o(0.0f), d(0.0f, 1.0f, 0.0f);
  switch (sh.kind) {
    case ShapeKind::Point: break;
    case ShapeKind::Cone: {
      const float alpha = kSimTwoPi * u1;
      // The root spreads points evenly over the disc, as area grows with the square of the radius:
      // u2 = 0.25 lands at half the radius.
      const float r = std::sqrt(u2) * scale * sh.b;
      o = Vec3(std::cos(alpha) * r, 0.0f, std::sin(alpha) * r);
      float theta = sh.a * kSimDegToRad;
      theta = theta >= 0.0f ? (theta > kSimPi ? kSimPi : theta) : 0.0f;
      // Drawing the height evenly between cos(theta) and 1 spreads directions evenly over the
      // cone's cap. Drawing the angle evenly would crowd them around the axis.
      const float y = 1.0f - u3 * (1.0f - std::cos(theta));
      const float sv = std::sqrt(std::max(1.0f - y * y, 0.0f));
      const float beta = kSimTwoPi * unit_random(hash ^ kSaltU4);
      const Vec3 dir(std::cos(beta) * sv, y, std::sin(beta) * sv);
      d = dir / std::sqrt(vfx_sim_dot(dir, dir));
      break;
    }
    case ShapeKind::Sphere: {
      const float y = 2.0f * u1 - 1.0f;
      const float alpha = kSimTwoPi * u2;
      const float sv = std::sqrt(std::max(1.0f - y * y, 0.0f));
      d = Vec3(std::cos(alpha) * sv, y, std::sin(alpha) * sv);
      float radius = scale * sh.a;
      // The cube root fills the volume evenly: u3 = 0.125 lands at half the radius. A shell keeps
      // each point on the surface.
      if (!sh.shell) radius = radius * std::cbrt(u3);
      o = d * radius;
      break;
    }
    case ShapeKind::Edge:
      o = Vec3((u1 - 0.5f) * sh.a * scale, 0.0f, 0.0f);
      d = Vec3(0.0f, 0.0f, 1.0f);
      break;
    case ShapeKind::Ring: {
      const float alpha = kSimTwoPi * u1;
      o = Vec3(std::cos(alpha) * sh.a * scale, 0.0f, std::sin(alpha) * sh.a * scale);
      d = Vec3(std::cos(alpha), 0.0f, std::sin(alpha));
      break;
    }
    case ShapeKind::Box:
      o = Vec3((u1 - 0.5f) * sh.a * scale, (u2 - 0.5f) * sh.b * scale, (u3 - 0.5f) * sh.c * scale);
      break;
  }
  const bool world = track.world_space();
  const Vec4 rot = vfx_sim_quat(ctx.transform->rotation);
  // A world-space particle takes the emitter's rotation and scale once, at birth. The translation
  // stays out because positions are kept relative to it. Scale is not applied to d, which must
  // remain a unit vector for orientation_from_up.
  if (world) {
    o = rotate_by(rot, o * ctx.transform->scale);
    d = rotate_by(rot, d);
  }
  const Vec4 q = orientation_from_up(d);

  const float u5 = unit_random(hash ^ kSaltU5);
  const float life = ctx.clip_span * std::max(1.0f + ctx.lifetime_jitter * (2.0f * u5 - 1.0f), 0.001f);
  // Time from the birth to the end of the window. The particle is stored as it stands there,
  // already aged and moved, so births within a long frame do not bunch up.
  const float age = std::max(ctx.window_end - ctx.time, 0.0f);
  if (age >= life) return;

  const float speed = track.lane_speed.at(tn);
  const float size_lane = track.lane_size.at(tn);
  const float boost = std::isnan(ctx.intensity) ? kSimBoostLimit : std::min(ctx.intensity, kSimBoostLimit);
  const float size_factor = (kSimSizeBase + kSimSizePerBoost * boost) * size_lane;

  Vec3 w(0.0f);
  switch (track.velocity.kind) {
    case BakedKind::Table: w = vfx_sim_xyz(track.velocity.table[0]); break;
    case BakedKind::Range:
      // One random for all the components picks a point on the line from a to b, not in the box
      // between them.
      w = vfx_sim_xyz(track.velocity.a + (track.velocity.b - track.velocity.a) * unit_random(hash ^ kSaltU6));
      break;
    case BakedKind::Const: w = vfx_sim_xyz(track.velocity.a); break;
  }
  const Vec3 v0 = rotate_by(q, w) * speed;
  const Vec3 h = (world && track.inherit_velocity != 0.0f) ? ctx.emitter_velocity * track.inherit_velocity : Vec3(0.0f);
  // With a velocity curve v0 is left out of the stored velocity, since the update adds the curve
  // anew on each step and would count it twice.
  const Vec3 stored = (track.velocity_is_curve ? Vec3(0.0f) : v0) + ctx.gravity * track.gravity * age + h;
  const Vec3 p = o + (v0 + h) * age;

  s.positions.push_back(Vec4(p, age));
  s.velocities.push_back(Vec4(stored, life));
  s.orientations.push_back(q);
  s.factors.push_back(Vec4(size_factor, speed, 0.0f, 0.0f));
  s.hashes.push_back(hash);
  if (s.trails) {
    // Uses the same mapping as the update, so the first point lies in the same space as those
    // added later.
    const bool emitter_path = !world && track.trail && track.trail->emitter_path;
    const Vec3 pt = emitter_path ? rotate_by(rot, ctx.transform->scale * p) : p;
    std::vector<Vec4> points;
    points.reserve(1);
    points.push_back(Vec4(pt, age));
    s.trails->push_back(std::move(points));
  }
  ++s.alive;
}

void vfx_simulate(VfxInstance& inst, float dt, Vec3 gravity, const EmitterTransform& transform) {
  // Written as a negation so that a NaN dt is turned away as well.
  if (!(dt > 0.0f) || !inst.playing) return;
  const VfxEffect& effect = *inst.effect;

  // World-space particles are kept relative to the emitter's last translation
  // so they stay precise however far the emitter travels.
  if (inst.reference_valid) {
    // Subtracted in double precision and only then narrowed, so a small move far from the origin
    // is not lost.
    const DVec3 dd = transform.translation - inst.reference_translation;
    const Vec3 delta(static_cast<float>(dd.x), static_cast<float>(dd.y), static_cast<float>(dd.z));
    if (delta.x != 0.0f || delta.y != 0.0f || delta.z != 0.0f) {
      for (std::size_t ti = 0; ti < inst.tracks.size(); ++ti) {
        const VfxTrack& track = effect.tracks[ti];
        TrackState& s = inst.tracks[ti];
        const bool world = track.world_space();
        if (world) {
          // Undoes the emitter's move: if it went 3 along x, a particle at 1 is now at -2 and
          // keeps its place in the world.
          for (auto& p : s.positions) p = Vec4(vfx_sim_xyz(p) - delta, p.w);
        }
        if (s.trails && (world || (track.trail && track.trail->emitter_path))) {
          for (auto& points : *s.trails) {
            for (auto& p : points) p = Vec4(vfx_sim_xyz(p) - delta, p.w);
          }
        }
      }
    }
  }
  inst.reference_translation = transform.translation;
  inst.reference_valid = true;

  // Existing particles are stepped before any are emitted. New ones are already aged to the end of
  // their window, and stepping them here would age them twice.
  for (std::size_t ti = 0; ti < inst.tracks.size(); ++ti) {
    vfx_sim_update_track(inst.tracks[ti], effect.tracks[ti], dt, gravity, transform);
  }

  const float duration = effect.lifetime;
  const Vec3 emitter_velocity = inst.emitter_velocity;
  // Used up by this step, so whoever drives the instance must set it again before each step in
  // which particles should inherit motion.
  inst.emitter_velocity = Vec3(0.0f);
  SpawnContext ctx;
  ctx.emission_key = inst.emission_key();
  ctx.duration = duration;
  ctx.gravity = gravity;
  ctx.transform = &transform;
  ctx.emitter_velocity = emitter_velocity;
  ctx.intensity = inst.intensity;

  float remaining = dt;
  // Splits dt at the cycle ends. With a duration of 2, a time of 1.9 and a dt of 0.3, a looping
  // effect runs 0.1 to the end and then 0.2 from 0.
  while (remaining > 0.0f) {
    const float t0 = inst.time;
    // Kept apart from time because windows leave out prev: if both were 0 at the start of a cycle,
    // a pulse at exactly 0 would not fire.
    const float prev = inst.previous_time;
    const float t1 = std::min(t0 + remaining, duration);
    const float step = std::min(remaining, duration - t0);
    ctx.window_end = t1;
    for (std::size_t ti = 0; ti < inst.tracks.size(); ++ti) {
      const VfxTrack& track = effect.tracks[ti];
      // Skips emission only; particles such a track already holds were stepped above.
      if (!track.enabled || track.render == RenderKind::Beam) continue;
      ctx.track_index = static_cast<std::uint32_t>(ti);
      for (std::size_t ci = 0; ci < track.clips.size(); ++ci) {
        vfx_sim_emit_clip(inst, inst.tracks[ti], track, static_cast<std::uint32_t>(ti),
                          static_cast<std::uint32_t>(ci), ctx, prev, t1, duration);
      }
    }
    inst.time = t1;
    inst.previous_time = t1;
    // The clamp stops a time beyond the duration from adding to what remains. A one-shot effect
    // resting at its end has a step of 0 and leaves at the test below.
    const float left = remaining - std::max(step, 0.0f);
    // A step so long that a cycle no longer shortens it would never end.
    if (left == remaining) return;
    remaining = left;
    if (t1 < duration) continue;
    // Leaves time at the duration, which is what finished() checks.
    if (effect.playback == sd::VfxPlaybackDoc::OneShot) return;
    inst.time = 0.0f;
    inst.previous_time = kCycleStartPrevious;
    if (!(step > 0.0f)) return;
  }
}

}  // namespace vexmora_vfx
