// Billboard, trail, beam and mesh packing of one effect instance for one view.
#include <algorithm>
#include <bit>
#include <cmath>

#include "vexmora_vfx/draw.hpp"

namespace vexmora_vfx {

namespace sd = vexmora_scene;

namespace {

// Salts of the per-particle randoms drawn at packing time.
constexpr std::uint32_t kDrawSaltColor = 0x5f816451u, kDrawSaltRotation = 0x881c8fddu,
                        kDrawSaltAngular = 0xc20a23e7u, kDrawSaltSize = 0xad131cb6u, kDrawSaltSquash = 0x2c477c0cu;
constexpr float kDrawPi = 3.1415927f;
constexpr float kDrawTwoPi = 6.2831855f;

// Drops w, which in the particle lists carries the age or the lifetime and must stay out of vector
// arithmetic.
Vec3 vfx_draw_xyz(Vec4 v) { return Vec3(v.x, v.y, v.z); }
float vfx_draw_dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 vfx_draw_cross(Vec3 a, Vec3 b) {
  return Vec3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
float vfx_draw_length(Vec3 v) { return std::sqrt(vfx_draw_dot(v, v)); }

// Reads the matrix by columns, with the translation in the fourth. The bottom row is ignored, so
// this suits affine matrices, not projections.
Vec3 vfx_draw_point(const Mat4& m, Vec3 p) {
  return Vec3(m[0]) * p.x + Vec3(m[1]) * p.y + Vec3(m[2]) * p.z + Vec3(m[3]);
}
// Leaves the translation out, as velocities and axes have no position. The result keeps the
// matrix's scale, so callers that need a unit vector normalise it afterwards.
Vec3 vfx_draw_direction(const Mat4& m, Vec3 v) { return Vec3(m[0]) * v.x + Vec3(m[1]) * v.y + Vec3(m[2]) * v.z; }
// A quad has one scale, so an uneven one is averaged over the three axes: scales of 1, 2 and 3
// give 2.
float vfx_draw_mean_scale(const Mat4& m) {
  return (vfx_draw_length(Vec3(m[0])) + vfx_draw_length(Vec3(m[1])) + vfx_draw_length(Vec3(m[2]))) / 3.0f;
}

// The position in the effect's duration at which lanes and beam properties are read. It stays at 1
// once the time has passed the lifetime, so particles that outlive the effect keep the last lane
// values.
float vfx_draw_effect_fraction(const VfxInstance& inst) {
  const float t = inst.time / inst.effect->lifetime;
  return t >= 0.0f ? (t > 1.0f ? 1.0f : t) : 0.0f;
}

// Gives floats an integer order that holds for not-a-number as well, by flipping the low 31 bits
// of negatives. The depth sort depends on this for a consistent comparison.
std::int32_t vfx_draw_total_order_key(float f) {
  auto bits = std::bit_cast<std::int32_t>(f);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

/// Wraps a value into [0, 1).
float vfx_draw_wrap01(float v) {
  // fmod keeps the sign of its input, so a negative remainder is moved up by one: -0.25 becomes
  // 0.75.
  float r = std::fmod(v, 1.0f);
  if (r < 0.0f) r += 1.0f;
  return r;
}

// Guards the cast to an integer, which is undefined for floats outside the target range. Negative
// values and not-a-number give frame 0, huge ones the largest integer; the caller then reduces the
// result modulo the frame count.
std::uint32_t vfx_draw_frame(float raw) {
  if (!(raw > 0.0f)) return 0;
  if (raw >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(raw);
}

/// Hamilton product a·b of quaternions stored x, y, z, w.
Vec4 vfx_draw_qmul(Vec4 a, Vec4 b) {
  // As a rotation, the product applies b first and a second, which sets the order of the axis
  // turns in the mesh packing.
  return Vec4(a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
              a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z);
}

/// A per-particle property at life fraction l; the particle's random is
/// drawn only for a range, the one kind that reads it.
float vfx_draw_prop(const BakedScalar& v, float l, std::uint32_t hash, std::uint32_t salt) {
  // Mixing the particle's stored hash with a salt per property gives the same draw every frame, so
  // values do not flicker, while colour, size and the others vary independently. Billboards and
  // trails use the same colour salt, so a trail matches its particle.
  return v.kind == BakedKind::Range ? v.at(l, unit_random(hash ^ salt)) : v.at(l);
}
Vec4 vfx_draw_prop(const BakedVec& v, float l, std::uint32_t hash, std::uint32_t salt) {
  return v.kind == BakedKind::Range ? v.at(l, unit_random(hash ^ salt)) : v.at(l);
}

/// One ribbon quad from P0 (bottom edge) to P1 (top edge).
ParticleInstance vfx_draw_ribbon(Vec3 p0, Vec3 p1, float width, Vec4 colour, float v1, float dv, float soft,
                                 const DrawCamera& camera) {
  // Positions are relative to the camera, so the midpoint is also the view ray to the quad. Its
  // cross product with the segment is a side vector perpendicular to both, which turns the
  // ribbon's flat face to the viewer.
  const Vec3 mid = (p0 + p1) * 0.5f;
  const Vec3 seg = p1 - p0;
  Vec3 side = vfx_draw_cross(normalize_or_zero(mid), normalize_or_zero(seg));
  const float len2 = vfx_draw_dot(side, side);
  // Both inputs are unit length, so len2 is the squared sine of the angle between them. When the
  // segment points almost straight at the viewer, or has no length, there is no usable side and
  // the camera's right stands in, which also avoids a division by nearly zero.
  side = len2 < 1e-10f ? camera.right : side / std::sqrt(len2);
  ParticleInstance r;
  r.pos_rot = Vec4(mid, 0.0f);
  // The height is 1 because basis_up already carries the whole segment. The last component is the
  // starting v coordinate, with its extent in basis_up's w; callers pass a negative extent so that
  // v runs back from v1.
  r.size = Vec4(width, 1.0f, 0.0f, v1);
  r.color = colour;
  r.basis_right = Vec4(side, 1.0f);
  r.basis_up = Vec4(seg, dv);
  r.params = Vec4(std::max(soft, 0.0f), 0.0f, 0.0f, 0.0f);
  return r;
}

/// Sorts the records from `first` on by decreasing depth along `forward`,
/// equal depths keeping their order. The depths are computed once and the
/// 96-byte records moved once.
void vfx_draw_sort_back_to_front(std::vector<ParticleInstance>& out, std::size_t first, Vec3 forward) {
  // Records before `first` belong to earlier tracks, whose batches already refer to them by index,
  // so they must not move.
  const std::size_t n = out.size() - first;
  std::vector<std::pair<std::int32_t, std::uint32_t>> keys(n);
  for (std::size_t i = 0; i < n; ++i) {
    keys[i] = {vfx_draw_total_order_key(vfx_draw_dot(vfx_draw_xyz(out[first + i].pos_rot), forward)),
               static_cast<std::uint32_t>(i)};
  }
  // Depths of 2, 5 and 5 yield the order 1, 2, 0: the farthest come first and the two equal ones
  // keep their places, so they do not swap from frame to frame.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<ParticleInstance> sorted(n);
  for (std::size_t i = 0; i < n; ++i) sorted[i] = out[first + keys[i].second];
  std::copy(sorted.begin(), sorted.end(), out.begin() + static_cast<std::ptrdiff_t>(first));
}

}  // namespace

// An unrotated camera looks along -Z with +X to the right and +Y up; the three axes are turned by
// the rotation, which is expected to be a unit quaternion.
DrawCamera DrawCamera::from_rotation(const vexmora_core::math::Quat& rotation) {
  const Vec4 q(rotation.x, rotation.y, rotation.z, rotation.w);
  return DrawCamera{rotate_by(q, Vec3(0.0f, 0.0f, -1.0f)), rotate_by(q, Vec3(1.0f, 0.0f, 0.0f)),
                    rotate_by(q, Vec3(0.0f, 1.0f, 0.0f))};
}

// Subtracts in doubles and narrows just the difference, so detail survives far from the origin:
// 10,000,000.25 minus 10,000,000 gives 0.25, while a float at that size has no room for the
// quarter. Packed positions are thus relative to the camera, which the facing code below relies
// on.
Mat4 vfx_world_matrix(const VfxInstance& instance, DVec3 camera_position) {
  const DVec3 d = instance.reference_translation - camera_position;
  Mat4 m(1.0f);
  m[3] = Vec4(static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z), 1.0f);
  return m;
}

// Appends one quad per live particle and one batch per track that has any. Values shared by a
// whole track are worked out first, then one of two loops writes the records, and the new range is
// sorted if its blend asks for it. Both output lists are only added to, so several instances can
// be packed into the same lists.
void vfx_pack_billboards(const VfxInstance& inst, const Mat4& local, const Mat4& world, const DrawCamera& camera,
                         std::vector<ParticleInstance>& out, std::vector<ParticleBatch>& batches) {
  const VfxEffect& effect = *inst.effect;
  const float te = vfx_draw_effect_fraction(inst);
  for (std::size_t ti = 0; ti < effect.tracks.size() && ti < inst.tracks.size(); ++ti) {
    const VfxTrack& track = effect.tracks[ti];
    const TrackState& s = inst.tracks[ti];
    if (!track.enabled || track.render != RenderKind::Billboard) continue;
    // World-space particles need just the shift to the camera, while the others go through the
    // caller's local matrix.
    const Mat4& m = track.world_space() ? world : local;
    const float scale = vfx_draw_mean_scale(m);
    // The floor of 0.001 keeps a zero or negative aspect from collapsing or mirroring the quad.
    const float aspect_v = std::max(track.lane_aspect.at(te) * track.aspect, 0.001f);
    const float stretch_v = std::max(track.stretch, 0.001f);
    const float speed_v = std::max(track.speed_stretch, 0.0f);
    const float soft_v = std::max(track.soft, 0.0f);
    const Vec4 tint = track.lane_tint.at(te);
    std::uint32_t cols = 1, rows = 1, frames = 1;
    float fps_v = 0.0f;
    if (track.flipbook) {
      cols = std::max<std::uint32_t>(track.flipbook->cols, 1);
      rows = std::max<std::uint32_t>(track.flipbook->rows, 1);
      frames = cols * rows;
      fps_v = std::max(track.flipbook->fps, 0.0f);
    }
    // Leaving here, before the batch is recorded, avoids empty batches.
    if (s.alive == 0) continue;
    const std::size_t first = out.size();
    out.reserve(first + static_cast<std::size_t>(s.alive));
    const auto orient = static_cast<sd::VfxOrientDoc>(track.orient);
    // Velocity and Vertical quads take their direction from motion or from the world's up, so the
    // rotation properties are not read for them.
    const bool spins = orient != sd::VfxOrientDoc::Velocity && orient != sd::VfxOrientDoc::Vertical;
    // Constant properties are the same for every particle: read them once.
    const bool color_const = track.color.kind == BakedKind::Const;
    const bool size_const = track.size.kind == BakedKind::Const;
    const bool squash_const = track.squash.kind == BakedKind::Const;
    const bool rotation_const = track.rotation.kind == BakedKind::Const;
    const bool angular_const = track.angular_velocity.kind == BakedKind::Const;
    // Holds a real colour only if the property is constant; for a range or a table, `a` is not the
    // particle's value. The color_const flag must be checked before use, and the same goes for the
    // other const_ values.
    const Vec4 const_colour = track.color.a * tint;
    const float const_squash = std::max(track.squash.a, 0.001f);
    // What the loop reads of the track, the matrix and the camera is held in
    // locals: the records it writes are floats too, so each of them would
    // otherwise be read again for every particle.
    const float const_size = track.size.a;
    const float const_angle = track.rotation.a.z, const_turn = track.angular_velocity.a.z;
    // A flipbook with a single cell is treated as none, so the full texture is used. This also
    // means the modulo by frames further down runs with at least 2.
    const bool flips = track.flipbook && frames >= 2;
    const bool over_life = flips && track.flipbook->mode == sd::VfxFlipModeDoc::OverLife;
    const float du_v = flips ? 1.0f / static_cast<float>(cols) : 1.0f;
    const float dv_v = flips ? 1.0f / static_cast<float>(rows) : 1.0f;
    const Mat4 mm = m;
    const Vec3 cam_right = camera.right, cam_up = camera.up;
    const Vec4 params(soft_v, 0.0f, 0.0f, 0.0f);
    const Vec4* const positions = s.positions.data();
    const Vec4* const velocities = s.velocities.data();
    const Vec4* const factors = s.factors.data();
    const std::uint32_t* const hashes = s.hashes.data();

    // The usual particle, camera-facing with every property constant, needs
    // neither its life fraction nor its random: a loop without either.
    const bool plain = orient == sd::VfxOrientDoc::FaceCamera && color_const && size_const && squash_const &&
                       rotation_const && angular_const && !flips;
    // Must write the same record as the general loop would for such a particle; a change to size,
    // spin or texture coordinates in one loop belongs in the other too.
    for (std::size_t j = 0; plain && j < s.alive; ++j) {
      const Vec4 pos = positions[j];
      const float size = const_size * factors[j].x;
      out.push_back(ParticleInstance{Vec4(vfx_draw_point(mm, vfx_draw_xyz(pos)), const_angle + const_turn * pos.w),
                                     Vec4(aspect_v * size * scale * const_squash, size * scale / const_squash, 0.0f,
                                          0.0f),
                                     const_colour, Vec4(cam_right, 1.0f), Vec4(cam_up, 1.0f), params});
    }
    for (std::size_t j = 0; !plain && j < s.alive; ++j) {
      const Vec4 pos = positions[j];
      const float age = pos.w;
      // The life fraction, with the age from the position's w and the lifetime from the velocity's
      // w.
      const float l = age / velocities[j].w;
      const std::uint32_t hash = hashes[j];
      const Vec4 colour = color_const ? const_colour : vfx_draw_prop(track.color, l, hash, kDrawSaltColor) * tint;
      const float size = (size_const ? const_size : vfx_draw_prop(track.size, l, hash, kDrawSaltSize)) * factors[j].x;
      // The floor matters because the height is divided by squash.
      const float squash = squash_const ? const_squash
                                        : std::max(vfx_draw_prop(track.squash, l, hash, kDrawSaltSquash), 0.001f);
      const Vec3 p = vfx_draw_point(mm, vfx_draw_xyz(pos));

      Vec3 right = cam_right, up = cam_up;
      float spin = 0.0f;
      if (spins) {
        const float angle = rotation_const ? const_angle : vfx_draw_prop(track.rotation, l, hash, kDrawSaltRotation).z;
        const float turn =
            angular_const ? const_turn : vfx_draw_prop(track.angular_velocity, l, hash, kDrawSaltAngular).z;
        // The turn is worked out from the age instead of being accumulated: an angle of 0.5 with a
        // turn rate of 2 gives 6.5 at age 3.
        spin = angle + turn * age;
      }
      switch (orient) {
        case sd::VfxOrientDoc::FaceCamera: break;
        case sd::VfxOrientDoc::Velocity: {
          Vec3 v = vfx_draw_xyz(velocities[j]);
          // A velocity curve is evaluated here for the current life fraction, turned from the
          // emission frame by the particle's orientation and scaled by its speed factor, so that
          // the quad follows the full motion.
          if (track.velocity_is_curve) {
            v = v + rotate_by(s.orientations[j], vfx_draw_xyz(track.velocity.at(l))) * factors[j].y;
          }
          // With the camera at the origin, the particle's normalised position is the view
          // direction.
          const Vec3 d = normalize_or_zero(p);
          const Vec3 vw = vfx_draw_direction(mm, v);
          const Vec3 vn = normalize_or_zero(vw);
          const Vec3 c = vfx_draw_cross(d, vn);
          const float c2 = vfx_draw_dot(c, c);
          const bool zero_vn = vn.x == 0.0f && vn.y == 0.0f && vn.z == 0.0f;
          const bool zero_d = d.x == 0.0f && d.y == 0.0f && d.z == 0.0f;
          // If the particle stands still, sits at the camera or moves almost straight along the
          // view ray, the cross product gives no usable side. The quad then keeps the
          // camera-facing axes set above.
          if (!zero_vn && !zero_d && !(c2 < 1e-6f)) {
            right = c / std::sqrt(c2);
            // The quad is lengthened through its up axis, leaving the height field alone: speed 4
            // with speed_stretch 0.5 and stretch 1 makes it 3 times as long.
            up = vn * (vfx_draw_length(vw) * speed_v + stretch_v);
          }
          break;
        }
        case sd::VfxOrientDoc::Vertical: {
          const Vec3 d = normalize_or_zero(p);
          // This is the view direction crossed with the world's up, written out. It lies in the
          // horizontal plane, so the quad turns about the vertical axis to face the viewer.
          Vec3 h(-d.z, 0.0f, d.x);
          // Seen from straight above or below, h vanishes. The camera's right, flattened to the
          // ground plane, takes over, and if that is vertical too the X axis does, so the division
          // by the length of h stays defined.
          if (vfx_draw_dot(h, h) < 1e-6f) {
            h = Vec3(cam_right.x, 0.0f, cam_right.z);
            if (cam_right.x * cam_right.x + cam_right.z * cam_right.z < 1e-6f) h = Vec3(1.0f, 0.0f, 0.0f);
          }
          right = h / vfx_draw_length(h);
          up = Vec3(0.0f, 1.0f, 0.0f);
          break;
        }
        case sd::VfxOrientDoc::Horizontal:
          right = Vec3(1.0f, 0.0f, 0.0f);
          up = Vec3(0.0f, 0.0f, 1.0f);
          break;
        case sd::VfxOrientDoc::WorldFixed: {
          // The axes are normalised after the matrix because its scale is already in the width and
          // height and would otherwise count twice.
          const Vec3 r = normalize_or_zero(vfx_draw_direction(mm, rotate_by(s.orientations[j], Vec3(1.0f, 0.0f, 0.0f))));
          const Vec3 u = normalize_or_zero(vfx_draw_direction(mm, rotate_by(s.orientations[j], Vec3(0.0f, 1.0f, 0.0f))));
          const bool zr = r.x == 0.0f && r.y == 0.0f && r.z == 0.0f;
          const bool zu = u.x == 0.0f && u.y == 0.0f && u.z == 0.0f;
          if (!zr && !zu) {
            right = r;
            up = u;
          }
          break;
        }
      }

      // Squash widens the quad by the factor it flattens it by, so the area is kept: 2 makes it
      // twice as wide and half as high.
      const float width = aspect_v * size * scale * squash;
      const float height = size * scale / squash;
      float min_u = 0.0f, min_v = 0.0f;
      if (flips) {
        // Over life, the fraction is spread across all frames; otherwise the frame follows age
        // times the rate and loops. With 8 frames, an age of 1.5 at 12 frames per second gives 18,
        // which wraps to frame 2.
        const float raw = over_life ? (l >= 0.0f ? (l > 1.0f ? 1.0f : l) : 0.0f) * static_cast<float>(frames)
                                    : std::max(age, 0.0f) * fps_v;
        const std::uint32_t frame = vfx_draw_frame(raw) % frames;
        // Frames run along a row before moving to the next. In a sheet of 4 columns and 2 rows,
        // frame 5 is column 1 of row 1 and starts at (0.25, 0.5).
        min_u = static_cast<float>(frame % cols) * du_v;
        min_v = static_cast<float>(frame / cols) * dv_v;
      }
      out.push_back(ParticleInstance{Vec4(p, spin), Vec4(width, height, min_u, min_v), colour, Vec4(right, du_v),
                                     Vec4(up, dv_v), params});
    }

    const auto blend = static_cast<sd::VfxBlendDoc>(track.blend);
    const bool ordered = blend == sd::VfxBlendDoc::Alpha || blend == sd::VfxBlendDoc::Premultiplied ||
                         blend == sd::VfxBlendDoc::Multiply;
    // Sorting stays within this track's records. Tracks are not interleaved by depth; they keep
    // the effect's order through their batches.
    if (ordered && out.size() - first >= 2) vfx_draw_sort_back_to_front(out, first, camera.forward);
    // The range is half open: the second index is one past the track's last record.
    batches.push_back(ParticleBatch{track.texture, static_cast<std::uint32_t>(first),
                                    static_cast<std::uint32_t>(out.size()), track.blend});
  }
}

// Draws each particle's recorded path as a chain of ribbon quads ending at its present position.
// Ribbons of a track share one batch and are left unsorted. The two work buffers live outside the
// loops so their memory is reused from particle to particle.
void vfx_pack_trails(const VfxInstance& inst, const Mat4& local, const Mat4& world, const DrawCamera& camera,
                     std::vector<ParticleInstance>& out, std::vector<ParticleBatch>& batches) {
  const VfxEffect& effect = *inst.effect;
  const float te = vfx_draw_effect_fraction(inst);
  std::vector<Vec3> chain;
  std::vector<float> lengths;
  for (std::size_t ti = 0; ti < effect.tracks.size() && ti < inst.tracks.size(); ++ti) {
    const VfxTrack& track = effect.tracks[ti];
    const TrackState& s = inst.tracks[ti];
    if (!track.enabled || track.render != RenderKind::Billboard || !track.trail || !s.trails) continue;
    const bool world_space = track.world_space();
    const Mat4& head_m = world_space ? world : local;
    // Emitter paths are placed with the world matrix even on a local track, so the points and the
    // head may use different matrices. Both end up relative to the camera and can be joined in one
    // chain.
    const Mat4& point_m = (world_space || track.trail->emitter_path) ? world : local;
    const float width_v = vfx_draw_mean_scale(head_m) * std::max(track.trail->width, 0.0f);
    const Vec4 tint = track.lane_tint.at(te);
    const std::size_t first = out.size();
    for (std::size_t j = 0; j < s.alive; ++j) {
      const Vec4 pos = s.positions[j];
      const float l = pos.w / s.velocities[j].w;
      // One colour serves the whole ribbon, read at the particle's current life fraction; along
      // the ribbon just the opacity changes.
      const Vec4 colour = vfx_draw_prop(track.color, l, s.hashes[j], kDrawSaltColor) * tint;
      chain.clear();
      for (const Vec4& pt : (*s.trails)[j]) chain.push_back(vfx_draw_point(point_m, vfx_draw_xyz(pt)));
      const Vec3 head = vfx_draw_point(head_m, vfx_draw_xyz(pos));
      if (chain.empty()) {
        chain.push_back(head);
      } else {
        const Vec3 d = head - chain.back();
        // The head is added only if it has moved off the newest recorded point, by more than
        // 0.00001 units, which avoids a last segment without direction.
        if (vfx_draw_dot(d, d) > 1e-10f) chain.push_back(head);
      }
      if (chain.size() < 2) continue;
      // lengths[k] is the distance along the path from the oldest point to point k, so it has one
      // entry for each point of the chain.
      lengths.assign(1, 0.0f);
      for (std::size_t k = 1; k < chain.size(); ++k) lengths.push_back(lengths.back() + vfx_draw_length(chain[k] - chain[k - 1]));
      const float total = lengths.back();
      // Guards the divisions by total below; the negated form also skips a length that is not a
      // number.
      if (!(total > 1e-6f)) continue;
      for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
        const float s0 = lengths[k] / total, s1 = lengths[k + 1] / total;
        // The fraction is 0 at the oldest point and 1 at the head, so a fading trail narrows and
        // thins out towards its tail. Each quad has a single width: with three evenly spaced
        // points, the two segments get 0.25 and 0.75.
        const float taper = track.trail->fade ? (s0 + s1) * 0.5f : 1.0f;
        out.push_back(vfx_draw_ribbon(chain[k], chain[k + 1], taper * width_v,
                                      Vec4(colour.x, colour.y, colour.z, colour.w * taper), s1, s0 - s1, track.soft,
                                      camera));
      }
    }
    if (out.size() > first) {
      // A trail without its own texture borrows the track's.
      batches.push_back(ParticleBatch{track.trail->texture ? track.trail->texture : track.texture,
                                      static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(out.size()),
                                      track.blend});
    }
  }
}

// Beams are drawn from the track settings and the effect's time alone, without reading any
// particle state. Each enabled beam track becomes a run of ribbon quads from the emitter's origin
// to the beam's end.
void vfx_pack_beams(const VfxInstance& inst, const Mat4& local, const Mat4& world, const DrawCamera& camera,
                    std::vector<ParticleInstance>& out, std::vector<ParticleBatch>& batches) {
  const VfxEffect& effect = *inst.effect;
  const float big_t = inst.time;
  // A one-shot effect that is destroyed at its end stops drawing beams as soon as its time is up.
  // With another end setting the beam goes on, its size and colour held at their final values.
  if (effect.playback == sd::VfxPlaybackDoc::OneShot && big_t >= effect.lifetime && effect.end == sd::VfxEndDoc::Destroy) {
    return;
  }
  const float te = vfx_draw_effect_fraction(inst);
  for (const VfxTrack& track : effect.tracks) {
    if (!track.enabled || track.render != RenderKind::Beam) continue;
    const Mat4& m = track.world_space() ? world : local;
    const float scale = vfx_draw_mean_scale(m);
    // Size is read at the effect's time fraction, as there is no particle life to go by; a range
    // gives its midpoint.
    const float width = std::max(track.size.at(te), 0.0f) * scale;
    const Vec4 colour = track.color.at(te);
    // Written as negations so that a width or opacity that is not a number is skipped along with
    // zero.
    if (!(width > 0.0f) || !(colour.w > 0.0f)) continue;
    // The override goes through the same matrix as the track's own end, so it must be given in the
    // track's space.
    const Vec3 end = inst.beam_end_override.value_or(track.beam_end);
    const Vec3 p0 = vfx_draw_point(m, Vec3(0.0f));
    const Vec3 p1 = vfx_draw_point(m, end);
    const Vec3 axis = normalize_or_zero(p1 - p0);
    if (axis.x == 0.0f && axis.y == 0.0f && axis.z == 0.0f) continue;
    // The wave is displaced perpendicular to both the beam and the view ray to its middle, which
    // keeps it visible to the viewer. For a beam seen end on, the camera's right is used.
    Vec3 n = vfx_draw_cross(normalize_or_zero((p0 + p1) * 0.5f), axis);
    const float n2 = vfx_draw_dot(n, n);
    n = n2 < 1e-10f ? camera.right : n / std::sqrt(n2);
    const std::uint32_t segments = std::max<std::uint32_t>(track.segments, 1);
    const float nf = static_cast<float>(segments);
    const float amp = track.wave_amplitude * scale;
    // Wrapping keeps the offset small however long the effect runs: a scroll of 0.5 at time 3
    // gives 1.5, which wraps to 0.5.
    const float offset = vfx_draw_wrap01(track.scroll * big_t);
    auto at = [&](float f) {
      Vec3 q = p0 * (1.0f - f) + p1 * f;
      if (amp != 0.0f) {
        // The second sine is an envelope, 1 in the middle and practically 0 at both ends, so the
        // beam stays attached to its end points. The first one moves through a full cycle per
        // second.
        q = q + n * (std::sin(kDrawTwoPi * (track.wave_frequency * f + big_t)) * std::sin(kDrawPi * f) * amp);
      }
      return q;
    };
    const std::size_t first = out.size();
    for (std::uint32_t i = 0; i < segments; ++i) {
      const float f0 = static_cast<float>(i) / nf, f1 = static_cast<float>(i + 1) / nf;
      const float c = vfx_draw_wrap01(f0 - offset);
      // Neighbouring segments evaluate the curve at the same fraction, so their ends meet. With 4
      // segments and an offset of 0.5, the first has c = 0.5 and its v runs from 0.75 back to 0.5.
      out.push_back(vfx_draw_ribbon(at(f0), at(f1), width, colour, c + 1.0f / nf, -1.0f / nf, track.soft, camera));
    }
    batches.push_back(ParticleBatch{track.texture, static_cast<std::uint32_t>(first),
                                    static_cast<std::uint32_t>(out.size()), track.blend});
  }
}

// Writes one instance per live particle and groups them by track, since a track has one mesh
// asset. Instances keep the particle order, without a depth sort.
void vfx_pack_meshes(const VfxInstance& inst, const Mat4& local, const Mat4& world,
                     std::vector<ParticleMeshBatch>& batches) {
  const VfxEffect& effect = *inst.effect;
  const float te = vfx_draw_effect_fraction(inst);
  for (std::size_t ti = 0; ti < effect.tracks.size() && ti < inst.tracks.size(); ++ti) {
    const VfxTrack& track = effect.tracks[ti];
    const TrackState& s = inst.tracks[ti];
    if (!track.enabled || track.render != RenderKind::Mesh) continue;
    const Mat4& m = track.world_space() ? world : local;
    const float scale = vfx_draw_mean_scale(m);
    const Vec4 tint = track.lane_tint.at(te);
    ParticleMeshBatch batch;
    for (std::size_t j = 0; j < s.alive; ++j) {
      const Vec4 pos = s.positions[j];
      const std::uint32_t hash = s.hashes[j];
      const float age = pos.w;
      const float l = age / s.velocities[j].w;
      // Here the random is drawn for every kind of property, but a constant or a table ignores it.
      // The salts match those of the billboards.
      const Vec4 colour = track.color.at(l, unit_random(hash ^ kDrawSaltColor)) * tint;
      // The three components are angles about x, y and z in radians, advanced by the angular
      // velocity times the age.
      const Vec3 r = vfx_draw_xyz(track.rotation.at(l, unit_random(hash ^ kDrawSaltRotation))) +
                     vfx_draw_xyz(track.angular_velocity.at(l, unit_random(hash ^ kDrawSaltAngular))) * age;
      const Vec4 qy(0.0f, std::sin(r.y * 0.5f), 0.0f, std::cos(r.y * 0.5f));
      const Vec4 qx(std::sin(r.x * 0.5f), 0.0f, 0.0f, std::cos(r.x * 0.5f));
      const Vec4 qz(0.0f, 0.0f, std::sin(r.z * 0.5f), std::cos(r.z * 0.5f));
      // The mesh is turned about Z first, then X, then Y. Rotations do not commute, so the order
      // of the factors is part of the result.
      const Vec4 q = vfx_draw_qmul(vfx_draw_qmul(qy, qx), qz);
      // The small minimum keeps the axes from reaching zero length, where the instance would have
      // no orientation left.
      const float size_v = std::max(track.size.at(l, unit_random(hash ^ kDrawSaltSize)) * s.factors[j].x * scale, 0.0001f);
      const float squash = std::max(track.squash.at(l, unit_random(hash ^ kDrawSaltSquash)), 0.001f);
      ParticleMeshInstance mi;
      // Squash spreads the mesh along its own X and Z and flattens it along Y: a value of 2 gives
      // factors of 2, 0.5 and 2.
      mi.axis_x = Vec4(rotate_by(q, Vec3(1.0f, 0.0f, 0.0f)) * (size_v * squash), 0.0f);
      mi.axis_y = Vec4(rotate_by(q, Vec3(0.0f, 1.0f, 0.0f)) * (size_v / squash), 0.0f);
      mi.axis_z = Vec4(rotate_by(q, Vec3(0.0f, 0.0f, 1.0f)) * (size_v * squash), 0.0f);
      mi.position = Vec4(vfx_draw_point(m, vfx_draw_xyz(pos)), 1.0f);
      mi.color = colour;
      batch.instances.push_back(mi);
    }
    // A track with no live particles leaves no batch. The instance list is moved, not copied, so
    // `batch` must not be read after this.
    if (!batch.instances.empty()) {
      batch.asset_path = track.asset_path;
      batches.push_back(std::move(batch));
    }
  }
}

}  // namespace vexmora_vfx
