/*
 * Finds the nearest triangle a ray hits among a list of ids, in one of two builds of the same
 * function. With SSE2, ids are taken in groups of four, their corners turned into one register per
 * coordinate, and a mask of surviving lanes is narrowed test by test until the group is dropped or
 * its hits are merged. Otherwise each id goes through ray_triangle. Both merge through
 * take_nearer_hit into the caller's best_t and best_id, so a search can carry its best hit from
 * one list to the next.
 */
#include "mesh_ray.hpp"

#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include <glm/geometric.hpp>

namespace vexmora_physics {

#if defined(__SSE2__)

void nearest_ray_triangle(std::span<const MeshTriangle> triangles, std::span<const std::uint32_t> ids, Vec3 origin,
                          Vec3 dir, float t_min, float t_max, float& best_t, std::int64_t& best_id) {
  // The loads below treat a triangle as a run of floats: b starts at index 3, c at 6 and flat is
  // index 13. Moving a field would feed them wrong values, so the build stops instead.
  static_assert(offsetof(MeshTriangle, b) == 12 && offsetof(MeshTriangle, c) == 24 &&
                offsetof(MeshTriangle, normal) == 36 && offsetof(MeshTriangle, d) == 48 &&
                offsetof(MeshTriangle, flat) == 52);
  if (ids.empty()) return;
  const __m128 dx = _mm_set1_ps(dir.x), dy = _mm_set1_ps(dir.y), dz = _mm_set1_ps(dir.z);
  const __m128 ox = _mm_set1_ps(origin.x), oy = _mm_set1_ps(origin.y), oz = _mm_set1_ps(origin.z);
  const __m128 zero = _mm_setzero_ps(), sign = _mm_set1_ps(-0.0f);
  const __m128 below = _mm_set1_ps(-0.00011f), slack = _mm_set1_ps(-0.0001f), over = _mm_set1_ps(1.0001f);
  const __m128 lo = _mm_set1_ps(t_min), hi = _mm_set1_ps(t_max);
  const std::size_t n = ids.size();
  for (std::size_t at = 0; at < n; at += 4) {
    // A short last group repeats its last id: a repeated (t, id) changes
    // nothing.
    std::uint32_t k[4];
    // With six ids the second group takes positions 4, 5, 5, 5.
    for (std::size_t l = 0; l < 4; ++l) k[l] = ids[at + l < n ? at + l : n - 1];
    const float* p[4];
    for (std::size_t l = 0; l < 4; ++l) p[l] = &triangles[k[l]].a.x;
    __m128 ax = _mm_loadu_ps(p[0]), ay = _mm_loadu_ps(p[1]), az = _mm_loadu_ps(p[2]), bx = _mm_loadu_ps(p[3]);
    _MM_TRANSPOSE4_PS(ax, ay, az, bx);
    __m128 by = _mm_loadu_ps(p[0] + 4), bz = _mm_loadu_ps(p[1] + 4), cx = _mm_loadu_ps(p[2] + 4),
           cy = _mm_loadu_ps(p[3] + 4);
    _MM_TRANSPOSE4_PS(by, bz, cx, cy);
    const __m128 cz = _mm_setr_ps(p[0][8], p[1][8], p[2][8], p[3][8]);
    const __m128 flat = _mm_setr_ps(p[0][13], p[1][13], p[2][13], p[3][13]);

    const __m128 e1x = _mm_sub_ps(bx, ax), e1y = _mm_sub_ps(by, ay), e1z = _mm_sub_ps(bz, az);
    const __m128 e2x = _mm_sub_ps(cx, ax), e2y = _mm_sub_ps(cy, ay), e2z = _mm_sub_ps(cz, az);
    // h = cross(dir, e2), det = dot(e1, h), in the order the scalar test takes.
    const __m128 hx = _mm_sub_ps(_mm_mul_ps(dy, e2z), _mm_mul_ps(e2y, dz));
    const __m128 hy = _mm_sub_ps(_mm_mul_ps(dz, e2x), _mm_mul_ps(e2z, dx));
    const __m128 hz = _mm_sub_ps(_mm_mul_ps(dx, e2y), _mm_mul_ps(e2x, dy));
    // Summed as (x + y) + z: float addition is not associative, so regrouping could change the
    // last bits.
    const __m128 det =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(e1x, hx), _mm_mul_ps(e1y, hy)), _mm_mul_ps(e1z, hz));
    // A NaN determinant compares false and drops its lane here.
    __m128 keep = _mm_cmpgt_ps(_mm_andnot_ps(sign, det), flat);
    if (_mm_movemask_ps(keep) == 0) continue;

    // Multiplying by a negative det flips the inequality, hence the two cases. For det 2 the limit
    // is -0.00022: a numerator of -0.0003 goes now, while -0.00021 (u = -0.000105) waits for the
    // exact test.
    const __m128 positive = _mm_cmpgt_ps(det, zero), limit = _mm_mul_ps(below, det);
    auto clearly_below = [&](__m128 num) {
      return _mm_or_ps(_mm_and_ps(positive, _mm_cmplt_ps(num, limit)),
                       _mm_andnot_ps(positive, _mm_cmpgt_ps(num, limit)));
    };
    const __m128 sx = _mm_sub_ps(ox, ax), sy = _mm_sub_ps(oy, ay), sz = _mm_sub_ps(oz, az);
    const __m128 u_num =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, hx), _mm_mul_ps(sy, hy)), _mm_mul_ps(sz, hz));
    keep = _mm_andnot_ps(clearly_below(u_num), keep);
    if (_mm_movemask_ps(keep) == 0) continue;
    // q = cross(s, e1)
    const __m128 qx = _mm_sub_ps(_mm_mul_ps(sy, e1z), _mm_mul_ps(e1y, sz));
    const __m128 qy = _mm_sub_ps(_mm_mul_ps(sz, e1x), _mm_mul_ps(e1z, sx));
    const __m128 qz = _mm_sub_ps(_mm_mul_ps(sx, e1y), _mm_mul_ps(e1x, sy));
    const __m128 v_num =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, qx), _mm_mul_ps(dy, qy)), _mm_mul_ps(dz, qz));
    keep = _mm_andnot_ps(clearly_below(v_num), keep);
    if (_mm_movemask_ps(keep) == 0) continue;
    // Rejected lanes are divided too, perhaps by zero; their results do not matter, since keep
    // only ever loses lanes.
    const __m128 u = _mm_div_ps(u_num, det), v = _mm_div_ps(v_num, det);
    keep = _mm_andnot_ps(_mm_cmplt_ps(u, slack), keep);
    keep = _mm_andnot_ps(_mm_or_ps(_mm_cmplt_ps(v, slack), _mm_cmpgt_ps(_mm_add_ps(u, v), over)), keep);
    const __m128 t = _mm_div_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(e2x, qx), _mm_mul_ps(e2y, qy)), _mm_mul_ps(e2z, qz)), det);
    // Both comparisons are false for a NaN t, so it never counts as a hit.
    keep = _mm_and_ps(keep, _mm_and_ps(_mm_cmpge_ps(t, lo), _mm_cmple_ps(t, hi)));
    int mask = _mm_movemask_ps(keep);
    if (mask == 0) continue;
    alignas(16) float ts[4];
    _mm_store_ps(ts, t);
    for (int l = 0; l < 4; ++l)
      if (mask & (1 << l)) take_nearer_hit(ts[l], k[l], best_t, best_id);
  }
}

#else

void nearest_ray_triangle(std::span<const MeshTriangle> triangles, std::span<const std::uint32_t> ids, Vec3 origin,
                          Vec3 dir, float t_min, float t_max, float& best_t, std::int64_t& best_id) {
  for (std::uint32_t k : ids) ray_triangle(triangles[k], k, origin, dir, t_min, t_max, best_t, best_id);
}

#endif

}  // namespace vexmora_physics
