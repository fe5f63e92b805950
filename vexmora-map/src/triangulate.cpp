#include "vexmora_map/triangulate.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <span>

namespace vexmora_map {

using vexmora_core::math::Vec2;
using vexmora_core::math::Vec3;

namespace {
bool usable_inverse(float length) {
  const float inv = 1.0f / length;
  return std::isfinite(inv) && inv > 0.0f;
}

float cross2(Vec2 u, Vec2 v) { return u.x * v.y - u.y * v.x; }

Vec2 planar_uv(Vec3 p, Vec3 n) {
  const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  if (ax >= az && ax >= ay) return {n.x < 0.0f ? p.z : -p.z, -p.y};
  if (ay >= az) return {p.x, n.y < 0.0f ? -p.z : p.z};
  return {n.z < 0.0f ? -p.x : p.x, -p.y};
}

void fan(std::size_t m, std::vector<std::uint32_t>& out) {
  out.clear();
  for (std::uint32_t i = 1; i + 1 < m; ++i) out.insert(out.end(), {0u, i, i + 1});
}

// Buffers reused from face to face, so that a mesh of many small faces does
// not allocate per face.
struct Scratch {
  std::vector<Vec2> pts;
  std::vector<std::uint32_t> work;
  std::vector<char> reflex;
  std::vector<std::uint32_t> local;
};

// Ear clipping in the face's plane, appending to `out`; false when no ear can
// be found.
bool clip_ears(std::span<const Vec3> corners, Vec3 n, Scratch& s, std::vector<std::uint32_t>& out) {
  const std::size_t m = corners.size();
  const Vec3 aux = std::fabs(n.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  Vec3 t = glm::cross(aux, n);
  const float tl = glm::length(t);
  t = usable_inverse(tl) ? t / tl : Vec3{1, 0, 0};
  const Vec3 b = glm::cross(n, t);
  std::vector<Vec2>& pts = s.pts;
  pts.resize(m);
  for (std::size_t i = 0; i < m; ++i) {
    const Vec3 d = corners[i] - corners[0];
    pts[i] = {glm::dot(t, d), glm::dot(b, d)};
  }

  std::vector<std::uint32_t>& work = s.work;
  work.resize(m);
  for (std::uint32_t i = 0; i < m; ++i) work[i] = i;
  std::vector<char>& reflex = s.reflex;
  reflex.resize(m);
  const std::size_t pass_limit = m * m;
  std::size_t passes = 0;
  while (work.size() >= 4) {
    if (++passes > pass_limit) return false;
    const std::size_t w = work.size();
    for (std::size_t k = 0; k < w; ++k) {
      const Vec2 prev = pts[work[k == 0 ? w - 1 : k - 1]], cur = pts[work[k]], next = pts[work[k + 1 == w ? 0 : k + 1]];
      reflex[k] = cross2(cur - prev, next - prev) <= 0.0f;
    }
    bool clipped = false;
    for (std::size_t l = 0; l < w && !clipped; ++l) {
      const std::size_t ia = l == 0 ? w - 1 : l - 1, ic = l + 1 == w ? 0 : l + 1;
      const Vec2 a = pts[work[ia]], bb = pts[work[l]], c = pts[work[ic]];
      if (!(cross2(bb - a, c - a) > 0.0f)) continue;
      bool blocked = false;
      for (std::size_t q = 0; q < w && !blocked; ++q) {
        if (!reflex[q] || q == ia || q == l || q == ic) continue;
        const Vec2 p = pts[work[q]];
        blocked = cross2(bb - a, p - a) >= 0.0f && cross2(c - bb, p - bb) >= 0.0f && cross2(a - c, p - c) >= 0.0f;
      }
      if (blocked) continue;
      out.insert(out.end(), {work[ia], work[l], work[ic]});
      work.erase(work.begin() + static_cast<std::ptrdiff_t>(l));
      clipped = true;
    }
    if (!clipped) return false;
  }
  out.insert(out.end(), {work[0], work[1], work[2]});
  return true;
}

// The local triples of one face, replacing `out`.
void triangulate_into(std::span<const Vec3> corners, Vec3 n, Scratch& s, std::vector<std::uint32_t>& out) {
  const std::size_t m = corners.size();
  out.clear();
  if (m < 3) return;
  if (m == 3) {
    out.insert(out.end(), {0u, 1u, 2u});
  } else if (m == 4) {
    const Vec3 d02 = corners[2] - corners[0], d13 = corners[3] - corners[1];
    if (glm::dot(d13, d13) >= glm::dot(d02, d02))
      out.insert(out.end(), {0u, 1u, 2u, 0u, 2u, 3u});
    else
      out.insert(out.end(), {1u, 2u, 3u, 1u, 3u, 0u});
  } else if (m > kMaxEarClipCorners || !clip_ears(corners, n, s, out)) {
    fan(m, out);
  }
}

Vec3 newell_normal(std::span<const Vec3> corners) {
  Vec3 sum{0.0f};
  const std::size_t m = corners.size();
  for (std::size_t i = 0; i < m; ++i) {
    const Vec3 a = corners[i], b = corners[i + 1 == m ? 0 : i + 1];
    sum.x += (a.y - b.y) * (a.z + b.z);
    sum.y += (a.z - b.z) * (a.x + b.x);
    sum.z += (a.x - b.x) * (a.y + b.y);
  }
  const float length = glm::length(sum);
  if (!usable_inverse(length)) return {0.0f, 1.0f, 0.0f};
  return sum / length;
}
}  // namespace

Vec3 face_normal(const std::vector<Vec3>& corners) { return newell_normal(corners); }

std::vector<std::uint32_t> triangulate_face(const std::vector<Vec3>& corners, Vec3 n) {
  Scratch scratch;
  std::vector<std::uint32_t> out;
  triangulate_into(corners, n, scratch, out);
  return out;
}

std::vector<MapMeshPart> triangulate_polygon(const vexmora_scene::MapMesh& mesh) {
  const std::size_t slot_limit = mesh.slots.empty() ? 1 : mesh.slots.size();
  const std::size_t vert_count = mesh.verts.size();
  std::map<std::uint16_t, std::vector<std::uint32_t>> groups;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const auto& face = mesh.faces[f];
    if (face.verts.size() < 3) continue;
    bool inside = true;
    for (std::uint32_t v : face.verts) inside = inside && v < vert_count;
    if (!inside) continue;
    const std::uint16_t slot = face.slot < slot_limit ? face.slot : 0;
    groups[slot].push_back(static_cast<std::uint32_t>(f));
  }

  std::vector<MapMeshPart> parts;
  Scratch scratch;
  for (const auto& [slot, faces] : groups) {
    MapMeshPart part;
    part.slot = slot;
    // Every face of m corners gives m corners and m - 2 triangles, whichever
    // way it is cut, so the lists are sized once and written in place.
    std::size_t corner_total = 0;
    for (std::uint32_t f : faces) corner_total += mesh.faces[f].verts.size();
    const std::size_t triangle_total = corner_total - 2 * faces.size();
    part.positions.resize(corner_total);
    part.normals.resize(corner_total);
    part.uvs.resize(corner_total);
    part.vertex_sources.resize(corner_total);
    part.indices.resize(3 * triangle_total);
    part.triangle_faces.resize(triangle_total);
    Vec3* positions = part.positions.data();
    Vec3* normals = part.normals.data();
    Vec2* uvs = part.uvs.data();
    auto* sources = part.vertex_sources.data();
    std::uint32_t* indices = part.indices.data();
    std::uint32_t* triangle_faces = part.triangle_faces.data();
    std::uint32_t base = 0;
    for (std::uint32_t f : faces) {
      const auto& face = mesh.faces[f];
      const std::size_t m = face.verts.size();
      for (std::size_t i = 0; i < m; ++i) positions[base + i] = mesh.verts[face.verts[i]];
      const std::span<const Vec3> corners(positions + base, m);
      const Vec3 n = newell_normal(corners);
      for (std::size_t i = 0; i < m; ++i) {
        normals[base + i] = n;
        uvs[base + i] = planar_uv(corners[i], n);
        sources[base + i] = {f, face.verts[i]};
      }
      std::vector<std::uint32_t>& local = scratch.local;
      triangulate_into(corners, n, scratch, local);
      for (std::uint32_t i : local) *indices++ = base + i;
      triangle_faces = std::fill_n(triangle_faces, local.size() / 3, f);
      base += static_cast<std::uint32_t>(m);
    }
    if (!part.indices.empty()) parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace vexmora_map
