#include "vexmora_map/triangulate.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vexmora_map {

using vexmora_core::math::Vec2;
using vexmora_core::math::Vec3;

namespace {
bool usable_inverse(float length) {
  const float inv = 1.0f / length;
  return std::isfinite(inv) && inv > 0.0f;
}

float cross2(Vec2 u, Vec2 v) { return u.x * v.y - u.y * v.x; }

// One triangle appended; three single stores, not a list built on the stack
// and copied (its narrow stores read back wide stall the copy).
inline void push_triangle(std::vector<std::uint32_t>& out, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  out.push_back(a);
  out.push_back(b);
  out.push_back(c);
}

void fan(std::size_t m, std::uint32_t base, std::vector<std::uint32_t>& out) {
  for (std::uint32_t i = 1; i + 1 < m; ++i) push_triangle(out, base, base + i, base + i + 1);
}

// Room for the ear clipping of one face: on the stack for the usual few
// corners, else buffers kept from face to face, so that a mesh of many
// faces does not allocate per face. The walk works on plain arrays (flags as
// bool, which no other store can alias), so their contents stay in
// registers across the stores around them.
inline constexpr std::size_t kStackCorners = 16;
struct Scratch {
  std::vector<Vec2> pts;
  std::vector<std::uint32_t> work;
  std::unique_ptr<bool[]> reflex;
  std::size_t reflex_room = 0;
};

// Whether the corner at `k` of the remaining cycle `work` (of `w` corners)
// turns the wrong way or not at all.
inline bool is_reflex(const Vec2* pts, const std::uint32_t* work, std::size_t w, std::size_t k) {
  const Vec2 prev = pts[work[k == 0 ? w - 1 : k - 1]], cur = pts[work[k]], next = pts[work[k + 1 == w ? 0 : k + 1]];
  return cross2(cur - prev, next - prev) <= 0.0f;
}

// Ear clipping in the face's plane, appending base + corner to `out`; false
// when no ear can be found (what it appended is then to be dropped). `pts`,
// `work` and `reflex` have room for the face's corners.
bool clip_ears(std::span<const Vec3> corners, Vec3 n, std::uint32_t base, Vec2* pts, std::uint32_t* work,
               bool* reflex, std::vector<std::uint32_t>& out) {
  const std::size_t m = corners.size();
  const Vec3 aux = std::fabs(n.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
  Vec3 t = glm::cross(aux, n);
  const float tl = glm::length(t);
  t = usable_inverse(tl) ? t / tl : Vec3{1, 0, 0};
  const Vec3 b = glm::cross(n, t);
  for (std::size_t i = 0; i < m; ++i) {
    const Vec3 d = corners[i] - corners[0];
    pts[i] = {glm::dot(t, d), glm::dot(b, d)};
  }

  std::size_t w = m;
  for (std::uint32_t i = 0; i < m; ++i) work[i] = i;
  // A corner's turn depends only on its two neighbours, so after a clip only
  // the two corners beside the ear are looked at again.
  bool any_reflex = false;
  for (std::size_t k = 0; k < m; ++k) any_reflex |= reflex[k] = is_reflex(pts, work, w, k);
  if (!any_reflex) {
    // With no corner turning the wrong way, nothing can block an ear: the
    // only flags a clip changes are those of the last corner (always the
    // ear's left side) and of the corner after the ear (the next ear), and
    // neither is ever tested against an ear. So while each first corner is
    // an ear, the walk clips corners 0, 1, ... in turn against the last
    // corner; the clips it would make are the triangles written here. (A
    // turn that is not a number marks no corner, yet is no ear either.)
    const Vec2 last = pts[m - 1];
    bool fan_of_last = true;
    for (std::size_t k = 0; k + 3 < m && fan_of_last; ++k)
      fan_of_last = cross2(pts[k] - last, pts[k + 1] - last) > 0.0f;
    if (fan_of_last) {
      const auto tail = static_cast<std::uint32_t>(m - 1);
      for (std::uint32_t k = 0; k + 3 < m; ++k) push_triangle(out, base + tail, base + k, base + k + 1);
      push_triangle(out, base + tail - 2, base + tail - 1, base + tail);
      return true;
    }
  }
  const std::size_t pass_limit = m * m;
  std::size_t passes = 0;
  while (w >= 4) {
    if (++passes > pass_limit) return false;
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
      push_triangle(out, base + work[ia], base + work[l], base + work[ic]);
      for (std::size_t k = l; k + 1 < w; ++k) {
        work[k] = work[k + 1];
        reflex[k] = reflex[k + 1];
      }
      --w;
      // The ear's neighbours now meet: the one before it sits at l - 1, the
      // one after it at l (both taken round the cycle).
      const std::size_t left = l == 0 ? w - 1 : l - 1, right = l == w ? 0 : l;
      reflex[left] = is_reflex(pts, work, w, left);
      reflex[right] = is_reflex(pts, work, w, right);
      clipped = true;
    }
    if (!clipped) return false;
  }
  push_triangle(out, base + work[0], base + work[1], base + work[2]);
  return true;
}

// clip_ears with room for the face's corners, on the stack when they fit.
bool clip_ears(std::span<const Vec3> corners, Vec3 n, std::uint32_t base, Scratch& s,
               std::vector<std::uint32_t>& out) {
  const std::size_t m = corners.size();
  if (m <= kStackCorners) {
    Vec2 pts[kStackCorners];
    std::uint32_t work[kStackCorners];
    bool reflex[kStackCorners];
    return clip_ears(corners, n, base, pts, work, reflex, out);
  }
  if (s.pts.size() < m) s.pts.resize(m);
  if (s.work.size() < m) s.work.resize(m);
  if (s.reflex_room < m) {
    s.reflex = std::make_unique<bool[]>(m);
    s.reflex_room = m;
  }
  return clip_ears(corners, n, base, s.pts.data(), s.work.data(), s.reflex.get(), out);
}

// The triangles of one face whose corners are numbered from `base`,
// appended to `out`: always m - 2 of them.
void triangulate_append(std::span<const Vec3> corners, Vec3 n, std::uint32_t base, Scratch& s,
                        std::vector<std::uint32_t>& out) {
  const std::size_t m = corners.size();
  if (m < 3) return;
  if (m == 3) {
    push_triangle(out, base, base + 1, base + 2);
  } else if (m == 4) {
    const Vec3 d02 = corners[2] - corners[0], d13 = corners[3] - corners[1];
    if (glm::dot(d13, d13) >= glm::dot(d02, d02)) {
      push_triangle(out, base, base + 1, base + 2);
      push_triangle(out, base, base + 2, base + 3);
    } else {
      push_triangle(out, base + 1, base + 2, base + 3);
      push_triangle(out, base + 1, base + 3, base);
    }
  } else {
    const std::size_t start = out.size();
    if (m > kMaxEarClipCorners || !clip_ears(corners, n, base, s, out)) {
      out.resize(start);
      fan(m, base, out);
    }
  }
}

// The Newell normal of the m corners `corner(0) .. corner(m - 1)`.
template <class Corner>
Vec3 newell_normal_of(std::size_t m, Corner corner) {
  Vec3 sum{0.0f};
  for (std::size_t i = 0; i < m; ++i) {
    const Vec3 a = corner(i), b = corner(i + 1 == m ? 0 : i + 1);
    sum.x += (a.y - b.y) * (a.z + b.z);
    sum.y += (a.z - b.z) * (a.x + b.x);
    sum.z += (a.x - b.x) * (a.y + b.y);
  }
  const float length = glm::length(sum);
  if (!usable_inverse(length)) return {0.0f, 1.0f, 0.0f};
  return sum / length;
}

Vec3 newell_normal(std::span<const Vec3> corners) {
  return newell_normal_of(corners.size(), [&](std::size_t i) { return corners[i]; });
}
}  // namespace

Vec3 face_normal(const std::vector<Vec3>& corners) { return newell_normal(corners); }

std::vector<std::uint32_t> triangulate_face(const std::vector<Vec3>& corners, Vec3 n) {
  Scratch scratch;
  std::vector<std::uint32_t> out;
  triangulate_append(corners, n, 0, scratch, out);
  return out;
}

namespace {
constexpr std::uint32_t kSkipped = 0xFFFFFFFFu;

// The slot a face draws in, or kSkipped for a face that draws nothing.
std::uint32_t drawn_slot(const vexmora_scene::MapFace& face, std::size_t vert_count, std::size_t slot_limit) {
  if (face.verts.size() < 3) return kSkipped;
  bool inside = true;
  for (std::uint32_t v : face.verts) inside &= v < vert_count;
  if (!inside) return kSkipped;
  return face.slot < slot_limit ? face.slot : 0;
}

#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
// Whether the page at `at` is backed by memory yet.
bool page_present(std::uintptr_t at) {
  unsigned char present = 0;
  return mincore(reinterpret_cast<void*>(at), 1, &present) == 0 && (present & 1) != 0;
}
#endif

// Asks the system for the pages of a list's room in one call. The room of a
// large mesh is megabytes the allocator has often just taken from the system
// (or handed back to it when the last mesh was freed); touched page by page,
// each first store traps into the kernel, which costs more than the
// triangulation itself. Room the allocator had kept is backed already, and
// walking its pages would only cost time: when its first and last pages are
// there, it is left alone. Only advice: where it is refused, the stores fault
// the pages in as before. (Asking for large pages as well was faster on the
// whole, but now and then the first mesh waited for the system to gather
// them.)
template <class T>
void populate_room(const std::vector<T>& list) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::size_t kWorthIt = 256 << 10;
  const std::size_t bytes = list.capacity() * sizeof(T);
  if (bytes < kWorthIt) return;
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(list.data());
  const std::uintptr_t start = (from + page - 1) & ~(page - 1), end = (from + bytes) & ~(page - 1);
  if (end <= start || (page_present(start) && page_present(end - page))) return;
  (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)list;
#endif
}

// A part with room for its faces: every face of m corners gives m corners
// and m - 2 triangles, whichever way it is cut, so the lists are sized once.
// They are then written by appending: filling them first would write every
// byte twice.
MapMeshPart empty_part(std::uint16_t slot, std::size_t faces, std::size_t corners) {
  MapMeshPart part;
  part.slot = slot;
  const std::size_t triangles = corners - 2 * faces;
  part.positions.reserve(corners);
  part.normals.reserve(corners);
  part.uvs.reserve(corners);
  part.vertex_sources.reserve(corners);
  part.indices.reserve(3 * triangles);
  part.triangle_faces.reserve(triangles);
  populate_room(part.positions);
  populate_room(part.normals);
  populate_room(part.uvs);
  populate_room(part.vertex_sources);
  populate_room(part.indices);
  populate_room(part.triangle_faces);
  return part;
}

// The Newell normal of face `f`, read from the mesh's corners themselves
// (the same values as the copies a part holds, so the same normal).
Vec3 face_normal_of(const vexmora_scene::MapMesh& mesh, std::uint32_t f) {
  const std::uint32_t* ids = mesh.faces[f].verts.data();
  const Vec3* verts = mesh.verts.data();
  return newell_normal_of(mesh.faces[f].verts.size(), [&](std::size_t i) { return verts[ids[i]]; });
}

// Appends face `f`'s corners and triangles to `part`, `n` being its normal.
void append_face(const vexmora_scene::MapMesh& mesh, std::uint32_t f, Vec3 n, Scratch& scratch, MapMeshPart& part) {
  const auto& face = mesh.faces[f];
  const std::size_t m = face.verts.size();
  // Plain pointers into the input: the lists' own pointers, stored after
  // every append, would otherwise have to be read again after each store.
  const std::uint32_t* ids = face.verts.data();
  const Vec3* verts = mesh.verts.data();
  const auto base = static_cast<std::uint32_t>(part.positions.size());
  for (std::size_t i = 0; i < m; ++i) part.positions.push_back(verts[ids[i]]);
  // Within the room reserved, so the corners stay where they are.
  const std::span<const Vec3> corners(part.positions.data() + base, m);
  part.normals.insert(part.normals.end(), m, n);
  // The projection axis is the same for every corner of the face, so it is
  // chosen once rather than per corner.
  const float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  if (ax >= az && ax >= ay) {
    if (n.x < 0.0f)
      for (const Vec3& p : corners) part.uvs.push_back({p.z, -p.y});
    else
      for (const Vec3& p : corners) part.uvs.push_back({-p.z, -p.y});
  } else if (ay >= az) {
    if (n.y < 0.0f)
      for (const Vec3& p : corners) part.uvs.push_back({p.x, -p.z});
    else
      for (const Vec3& p : corners) part.uvs.push_back({p.x, p.z});
  } else {
    if (n.z < 0.0f)
      for (const Vec3& p : corners) part.uvs.push_back({-p.x, -p.y});
    else
      for (const Vec3& p : corners) part.uvs.push_back({p.x, -p.y});
  }
  for (std::size_t i = 0; i < m; ++i) part.vertex_sources.emplace_back(f, ids[i]);
  triangulate_append(corners, n, base, scratch, part.indices);
  part.triangle_faces.insert(part.triangle_faces.end(), m - 2, f);
}

// Appends the faces `order(0) .. order(count - 1)` to `part`. Each face's
// normal is worked out one face ahead, so that its square root and
// divisions overlap the previous face's stores instead of holding them up.
template <class Order>
void append_faces(const vexmora_scene::MapMesh& mesh, std::size_t count, Order order, Scratch& scratch,
                  MapMeshPart& part) {
  if (count == 0) return;
  std::uint32_t f = order(0);
  Vec3 n = face_normal_of(mesh, f);
  for (std::size_t at = 1; at < count; ++at) {
    const std::uint32_t next = order(at);
    const Vec3 next_n = face_normal_of(mesh, next);
    append_face(mesh, f, n, scratch, part);
    f = next;
    n = next_n;
  }
  append_face(mesh, f, n, scratch, part);
}
}  // namespace

std::vector<MapMeshPart> triangulate_polygon(const vexmora_scene::MapMesh& mesh) {
  const std::size_t slot_limit = mesh.slots.empty() ? 1 : mesh.slots.size();
  const std::size_t vert_count = mesh.verts.size();
  const auto face_count = static_cast<std::uint32_t>(mesh.faces.size());
  // The faces and corners each slot gets; only the first 65536 slots can be
  // named by a face.
  const std::size_t slot_span = std::min<std::size_t>(slot_limit, 65536);
  std::vector<std::uint32_t> faces_in(slot_span, 0);
  std::vector<std::size_t> corners_in(slot_span, 0);
  std::size_t slots_used = 0;
  std::uint32_t only_slot = 0;
  for (std::uint32_t f = 0; f < face_count; ++f) {
    const std::uint32_t slot = drawn_slot(mesh.faces[f], vert_count, slot_limit);
    if (slot == kSkipped) continue;
    if (faces_in[slot]++ == 0) {
      ++slots_used;
      only_slot = slot;
    }
    corners_in[slot] += mesh.faces[f].verts.size();
  }

  std::vector<MapMeshPart> parts;
  Scratch scratch;
  if (slots_used == 1) {
    // The usual mesh of one material: its faces in their own order.
    MapMeshPart part = empty_part(static_cast<std::uint16_t>(only_slot), faces_in[only_slot], corners_in[only_slot]);
    // When every face draws, none needs its corners checked again.
    if (faces_in[only_slot] == face_count) {
      append_faces(mesh, face_count, [](std::size_t at) { return static_cast<std::uint32_t>(at); }, scratch, part);
    } else {
      std::vector<std::uint32_t> drawn;
      drawn.reserve(faces_in[only_slot]);
      for (std::uint32_t f = 0; f < face_count; ++f)
        if (drawn_slot(mesh.faces[f], vert_count, slot_limit) != kSkipped) drawn.push_back(f);
      append_faces(mesh, drawn.size(), [&](std::size_t at) { return drawn[at]; }, scratch, part);
    }
    parts.push_back(std::move(part));
    return parts;
  }
  // The faces put in slot order by counting, each slot's in their own order.
  std::vector<std::uint32_t> first_in(slot_span + 1, 0);
  for (std::size_t slot = 0; slot < slot_span; ++slot) first_in[slot + 1] = first_in[slot] + faces_in[slot];
  std::vector<std::uint32_t> ordered(first_in.back());
  {
    std::vector<std::uint32_t> next(first_in.begin(), first_in.end() - 1);
    for (std::uint32_t f = 0; f < face_count; ++f) {
      const std::uint32_t slot = drawn_slot(mesh.faces[f], vert_count, slot_limit);
      if (slot != kSkipped) ordered[next[slot]++] = f;
    }
  }
  for (std::size_t slot = 0; slot < slot_span; ++slot) {
    if (faces_in[slot] == 0) continue;
    MapMeshPart part = empty_part(static_cast<std::uint16_t>(slot), faces_in[slot], corners_in[slot]);
    const std::uint32_t* in_slot = ordered.data() + first_in[slot];
    append_faces(mesh, faces_in[slot], [&](std::size_t at) { return in_slot[at]; }, scratch, part);
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace vexmora_map
