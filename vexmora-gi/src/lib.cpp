/*
 * Moves a probe grid between its cache bytes, the texel list and shaded light. The reader and
 * writer share one field order through the small byte helpers, so a change to one needs the same
 * change in the other. `texels` turns probes into four values each, with a validity weight in the
 * first, and `sample` blends the eight probes around a point using those weights. Both take their
 * lengths from `spacing`, so leak distance and normal bias scale with the grid.
 * `cube_face_rotation` stands apart and uses no grid.
 */
#include "vexmora_gi/lib.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vexmora_gi {

namespace {

// Assembles the value lowest byte first, whatever the host's byte order. There is no bounds check:
// the caller must have made sure that four bytes exist at `at`.
std::uint32_t gi_u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

float gi_f32_at(std::span<const std::uint8_t> b, std::size_t at) {
  const std::uint32_t bits = gi_u32_at(b, at);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

Vec3 gi_vec3_at(std::span<const std::uint8_t> b, std::size_t at) {
  return Vec3(gi_f32_at(b, at), gi_f32_at(b, at + 4), gi_f32_at(b, at + 8));
}

void gi_put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void gi_put_f32(std::vector<std::uint8_t>& out, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  gi_put_u32(out, bits);
}

void gi_put_vec3(std::vector<std::uint8_t>& out, Vec3 v) {
  for (int a = 0; a < 3; ++a) gi_put_f32(out, v[a]);
}

}  // namespace

std::optional<BakedGi> read_gi_probe_grid(std::span<const std::uint8_t> bytes) {
  // The size test comes first, so the magic comparison never reads past a short buffer.
  if (bytes.size() < kProbeGridHeaderBytes || std::memcmp(bytes.data(), "VGI1", 4) != 0) return std::nullopt;
  BakedGi g;
  g.stamp = gi_u32_at(bytes, 4);
  g.nx = gi_u32_at(bytes, 8);
  g.ny = gi_u32_at(bytes, 12);
  g.nz = gi_u32_at(bytes, 16);
  // At least 2 probes per axis keeps the n - 1 divisions in the grid formulas above zero, and the
  // upper limit keeps the product below small.
  for (std::uint32_t n : {g.nx, g.ny, g.nz})
    if (n < 2 || n > kMaxProbesPerAxis) return std::nullopt;
  const std::size_t count = static_cast<std::size_t>(g.nx) * g.ny * g.nz;
  // Both limits matter: 64 x 64 x 8 is exactly 32768 and passes, while 64 x 64 x 9 passes per axis
  // but is refused here.
  if (count > kMaxProbes) return std::nullopt;
  // The subtraction cannot wrap because the header size was checked above. A 2x2x2 grid needs 44 +
  // 8 * 56 = 492 bytes; extra bytes at the end are ignored. The probe list is allocated only after
  // this test.
  if (bytes.size() - kProbeGridHeaderBytes < kProbeRecordBytes * count) return std::nullopt;
  g.centre = gi_vec3_at(bytes, 20);
  g.half = gi_vec3_at(bytes, 32);
  g.probes.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kProbeGridHeaderBytes + kProbeRecordBytes * i;
    Probe& p = g.probes[i];
    p.c0 = gi_vec3_at(bytes, at);
    p.c1 = gi_vec3_at(bytes, at + 12);
    p.c2 = gi_vec3_at(bytes, at + 24);
    p.c3 = gi_vec3_at(bytes, at + 36);
    p.clearance = gi_f32_at(bytes, at + 48);
    p.extra = gi_f32_at(bytes, at + 52);
  }
  return g;
}

// Writes as many records as the list holds, not nx * ny * nz, so the dimensions must match the
// list for the reader to restore the same grid.
std::vector<std::uint8_t> write_gi_probe_grid(const BakedGi& g) {
  std::vector<std::uint8_t> out;
  out.reserve(kProbeGridHeaderBytes + kProbeRecordBytes * g.probes.size());
  for (char c : {'V', 'G', 'I', '1'}) out.push_back(static_cast<std::uint8_t>(c));
  gi_put_u32(out, g.stamp);
  gi_put_u32(out, g.nx);
  gi_put_u32(out, g.ny);
  gi_put_u32(out, g.nz);
  gi_put_vec3(out, g.centre);
  gi_put_vec3(out, g.half);
  for (const Probe& p : g.probes) {
    gi_put_vec3(out, p.c0);
    gi_put_vec3(out, p.c1);
    gi_put_vec3(out, p.c2);
    gi_put_vec3(out, p.c3);
    gi_put_f32(out, p.clearance);
    gi_put_f32(out, p.extra);
  }
  return out;
}

float BakedGi::spacing() const {
  float s = 0.0f;
  bool first = true;
  const std::uint32_t dims[3] = {nx, ny, nz};
  for (int a = 0; a < 3; ++a) {
    // Treating fewer than 2 probes as 2 avoids dividing by zero on an empty grid. With half 4 and
    // 5 probes the step is 8 / 4 = 2.
    const float step = 2.0f * half[a] / static_cast<float>(std::max<std::uint32_t>(dims[a], 2) - 1);
    if (first || step < s) s = step;
    first = false;
  }
  return s > 0.0001f ? s : 0.0001f;
}

ProbeTexels BakedGi::texels(float leak, float intensity) const {
  const std::size_t count = static_cast<std::size_t>(nx) * ny * nz;
  ProbeTexels out(4 * count, Vec4(0.0f));
  const float s = spacing();
  const float lo = 0.2f * leak * s;
  const float range = std::max(0.65f * leak * s - lo, 1e-6f);
  // Probes missing from a short list leave zero texels, whose zero validity makes `sample` skip
  // them.
  for (std::size_t at = 0; at < count && at < probes.size(); ++at) {
    const Probe& p = probes[at];
    float validity = 1.0f;
    // A leak of zero or less switches the test off and makes each probe fully valid. Otherwise
    // validity rises smoothly: with leak and spacing 1 it is 0 up to a clearance of 0.2, 0.5 at
    // 0.425 and 1 from 0.65.
    if (!(leak <= 0.0f)) {
      const float x = std::clamp((p.clearance - lo) / range, 0.0f, 1.0f);
      validity = x * x * (3.0f - 2.0f * x);
    }
    // The list index is i + nx * (j + ny * k), and texel (4i + t, j, k) sits
    // at 4 * i + t + 4 * nx * (j + ny * k): four times the list index plus t.
    out[4 * at + 0] = Vec4(p.c0 * intensity, validity);
    out[4 * at + 1] = Vec4(p.c1 * intensity, p.clearance);
    out[4 * at + 2] = Vec4(p.c2 * intensity, p.extra);
    out[4 * at + 3] = Vec4(p.c3 * intensity, 0.0f);
  }
  return out;
}

Vec4 BakedGi::sample(std::span<const Vec4> texels, Vec3 p, Vec3 n, float normal_bias, bool on) const {
  if (!on) return Vec4(0.0f);
  const float s = spacing();
  const Vec3 q = p + n * normal_bias * s;
  // A box flat along an axis gets a tiny extent, so the division below stays finite.
  const Vec3 h = glm::max(half, Vec3(0.0001f));
  const Vec3 local = (q - centre) / h;
  const float m = std::max({std::fabs(local.x), std::fabs(local.y), std::fabs(local.z)});
  // Full coverage reaches 0.9 of the way to the faces, then fades to zero at the box: m = 0.95
  // gives 0.5.
  const float coverage = 1.0f - std::clamp((m - 0.9f) / 0.1f, 0.0f, 1.0f);
  // Written as a negation so that a NaN coverage also returns here, before positions are turned
  // into indices.
  if (!(coverage > 0.0f)) return Vec4(0.0f);
  const Vec3 dims(static_cast<float>(std::max<std::uint32_t>(nx, 2)), static_cast<float>(std::max<std::uint32_t>(ny, 2)),
                  static_cast<float>(std::max<std::uint32_t>(nz, 2)));
  // Maps the box to lattice units: with 5 probes, local 0.25 becomes 0.625 * 4 = 2.5, halfway
  // between probes 2 and 3.
  const Vec3 t = glm::clamp(local * 0.5f + 0.5f, Vec3(0.0f), Vec3(1.0f)) * (dims - 1.0f);
  const Vec3 base = glm::floor(t);
  const Vec3 f = t - base;
  const std::size_t row = std::size_t{4} * nx;
  auto texel = [&](Vec3 index, int c) {
    const std::size_t at = (static_cast<std::size_t>(index.z) * ny + static_cast<std::size_t>(index.y)) * row +
                           4 * static_cast<std::size_t>(index.x) + static_cast<std::size_t>(c);
    // An index past a short texel list reads as zero, which counts as an invalid probe.
    return at < texels.size() ? texels[at] : Vec4(0.0f);
  };
  Vec3 c0(0.0f), c1(0.0f), c2(0.0f), c3(0.0f);
  float sum = 0.0f;
  for (int corner = 0; corner < 8; ++corner) {
    const Vec3 off(static_cast<float>(corner & 1), static_cast<float>((corner >> 1) & 1),
                   static_cast<float>((corner >> 2) & 1));
    // On the far face base + off would step past the last probe; the clamp keeps it in range, and
    // the interpolation weight there is 0.
    const Vec3 index = glm::min(base + off, dims - 1.0f);
    float weight = 1.0f;
    for (int a = 0; a < 3; ++a) weight *= off[a] > 0.5f ? f[a] : 1.0f - f[a];
    const Vec3 probe = centre - h + index / (dims - 1.0f) * 2.0f * h;
    const Vec3 to = probe - q;
    const float len2 = glm::dot(to, to);
    // Directly on a probe there is no direction, so the normal stands in and the probe counts as
    // fully facing.
    const Vec3 dir = len2 <= 1e-12f ? n : to / std::sqrt(len2);
    const float facing = std::max(glm::dot(n, dir) * 0.5f + 0.5f, 0.0f);
    const Vec4 t0 = texel(index, 0);
    // Probes behind the surface are weakened but not dropped: the facing factor is 1.05 straight
    // ahead, 0.3 sideways and 0.05 behind. Validity multiplies it all, so an invalid probe adds
    // nothing.
    const float w = weight * (facing * facing + 0.05f) * t0.w;
    if (w > 0.0f) {
      c0 += w * Vec3(t0);
      c1 += w * Vec3(texel(index, 1));
      c2 += w * Vec3(texel(index, 2));
      c3 += w * Vec3(texel(index, 3));
      sum += w;
    }
  }
  if (!(sum > 1e-6f)) return Vec4(0.0f);
  // Dividing by the summed weights keeps skipped probes from darkening the result. The constants
  // are the spherical-harmonic basis factors of bands 0 and 1, and 2/3 is band 1's share after a
  // cosine-weighted integral.
  const Vec3 e = 0.28209479f * c0 / sum + (0.48860251f * 2.0f / 3.0f) * (n.x * c1 + n.y * c2 + n.z * c3) / sum;
  // The directional term can pull a channel below zero on the side away from the light, so it is
  // clamped.
  return Vec4(glm::max(e, Vec3(0.0f)), coverage);
}

// Builds an orthonormal basis and converts it to a quaternion. `up` need not be perpendicular to
// `direction`, but must not be parallel to it, or the cross product has no length to normalise.
Quat cube_face_rotation(Vec3 direction, Vec3 up) {
  const Vec3 f = glm::normalize(direction);
  const Vec3 r = glm::normalize(glm::cross(f, up));
  const Vec3 u = glm::cross(r, f);
  // Columns R, U, -F: m[column][row].
  const float m00 = r.x, m01 = r.y, m02 = r.z;
  const float m10 = u.x, m11 = u.y, m12 = u.z;
  const float m20 = -f.x, m21 = -f.y, m22 = -f.z;
  float x, y, z, w;
  // The four branches pick a component that is large enough to divide by: t is four times its
  // square and at least 1 in each branch. Direction -Z with up +Y takes the last one, with t = 4,
  // s = 0.25 and w = 1, the identity.
  if (m22 <= 0.0f) {
    const float diff = m11 - m00;
    if (diff <= 0.0f) {
      const float t = 1.0f + m00 - m11 - m22;
      const float s = 0.5f / std::sqrt(t);
      x = t * s;
      y = (m01 + m10) * s;
      z = (m02 + m20) * s;
      w = (m12 - m21) * s;
    } else {
      // Direction +Z with up +Y lands here: t = 4 gives y = 1 and w = 0, a half turn about Y.
      const float t = 1.0f - m00 + m11 - m22;
      const float s = 0.5f / std::sqrt(t);
      x = (m01 + m10) * s;
      y = t * s;
      z = (m12 + m21) * s;
      w = (m20 - m02) * s;
    }
  } else {
    const float sum = m11 + m00;
    if (sum <= 0.0f) {
      const float t = 1.0f - m00 - m11 + m22;
      const float s = 0.5f / std::sqrt(t);
      x = (m02 + m20) * s;
      y = (m12 + m21) * s;
      z = t * s;
      w = (m01 - m10) * s;
    } else {
      const float t = 1.0f + m00 + m11 + m22;
      const float s = 0.5f / std::sqrt(t);
      x = (m12 - m21) * s;
      y = (m20 - m02) * s;
      z = (m01 - m10) * s;
      w = t * s;
    }
  }
  // Setting components by name avoids depending on the constructor's argument order.
  Quat q;
  q.x = x;
  q.y = y;
  q.z = z;
  q.w = w;
  return q;
}

}  // namespace vexmora_gi
