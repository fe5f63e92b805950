// The gravity field, the cell grid over the static colliders, sleeping
// bodies and the small distance routines shared by the controller and the
// scene queries.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>
#include <unordered_map>

#include <glm/geometric.hpp>

#include "contact_cap.hpp"
#include "geometry.hpp"
#include "vexmora_core/hash.hpp"
#include "vexmora_physics/world.hpp"
#include "layers.hpp"
#include "static_twins.hpp"

namespace vexmora_physics {

namespace {

using geometry::kInf;

// SipHash-1-3 with both keys 0: the fingerprint of the colliders' bounding
// spheres. It only has to change when a sphere changes.
using SipHash13 = vexmora_core::hash::SipHasher13;

struct WorldSphere {
  Vec3 centre{0.0f};
  float radius = kInf;
  bool bounded = false;
};

WorldSphere world_sphere(const StaticCollider& s) {
  WorldSphere w;
  if (auto b = s.shape ? s.shape->bounding_sphere() : std::nullopt) {
    w.centre = b->centre + s.position;
    w.radius = b->radius;
    w.bounded = true;
  }
  return w;
}

using vexmora_core::math::finite;

constexpr float kCellLimit = 1073741824.0f;  // 2^30
std::int32_t to_cell(float v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(v, -kCellLimit, kCellLimit));
}

using detail::layer_hits;

// Sample points of a body and its contact radius.
struct BodySamples {
  Vec3 points[9];
  std::size_t count = 0;
  float rho = 0.0f;
};

BodySamples body_samples(const SimBody& b) {
  BodySamples s;
  if (b.shape_kind == SimBody::kCapsule) {
    s.points[0] = b.position + b.up * b.shape_size.x;
    s.points[1] = b.position - b.up * b.shape_size.x;
    s.count = 2;
    s.rho = b.radius;
  } else if (b.shape_kind == SimBody::kBox) {
    for (float sx : {-1.0f, 1.0f})
      for (float sy : {-1.0f, 1.0f})
        for (float sz : {-1.0f, 1.0f})
          s.points[s.count++] = b.position + Vec3(sx, sy, sz) * b.shape_size;
    s.points[s.count++] = b.position;
    s.rho = 0.0f;
  } else {
    s.points[0] = b.position;
    s.count = 1;
    s.rho = b.radius;
  }
  return s;
}

float sample_reach(const SimBody& b, const BodySamples& s) {
  float reach = 0.0f;
  for (std::size_t i = 0; i < s.count; ++i) {
    const float d = glm::length(s.points[i] - b.position);
    if (!std::isnan(d)) reach = std::max(reach, d);
  }
  return reach;
}

}  // namespace

// ---- gravity ------------------------------------------------------------------

Vec3 gravity_at(const PhysicsWorld& world, Vec3 p) {
  Vec3 g(0.0f);
  const GravitySource* chosen = nullptr;
  float chosen_soi = kInf;
  for (const GravitySource& s : world.gravity_sources) {
    if (s.kind != GravitySource::Kind::Celestial) continue;
    const float soi = s.influence <= 0.0f ? kInf : s.influence;
    if (!(glm::length(p - s.vector) <= soi)) continue;
    if (!chosen || soi < chosen_soi) {
      chosen = &s;
      chosen_soi = soi;
    }
  }
  if (chosen) {
    const Vec3 d = chosen->vector - p;
    const float r = std::sqrt(std::max(glm::dot(d, d), 0.000001f));
    const float big_r = chosen->body_radius;
    const float magnitude =
        big_r > 0.0f && big_r > r ? chosen->mu * r / (big_r * big_r * big_r) : chosen->mu / (r * r);
    g += (d / r) * magnitude;
  }
  for (const GravitySource& s : world.gravity_sources) {
    switch (s.kind) {
      case GravitySource::Kind::Uniform:
        g += s.vector;
        break;
      case GravitySource::Kind::Point: {
        const Vec3 d = s.vector - p;
        const float len = glm::length(d);
        if (s.range > 0.0f && len > s.range) break;
        const float inv = 1.0f / len;
        if (std::isfinite(inv) && inv != 0.0f) g += d * inv * s.strength;
        break;
      }
      case GravitySource::Kind::Surface:
        if (s.collider < world.statics.size()) {
          const StaticCollider& c = world.statics[s.collider];
          g -= c.shape->normal(p - c.position) * s.strength;
        }
        break;
      case GravitySource::Kind::Celestial:
        break;
    }
  }
  return g;
}

// ---- static grid ----------------------------------------------------------------

namespace {

using GridBox = StaticGridBoxes::Entry;

std::uint32_t bucket_of(std::int32_t x, std::int32_t y, std::int32_t z, std::uint32_t mask) {
  return (static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u ^
          static_cast<std::uint32_t>(z) * 83492791u) &
         mask;
}

// The cells a box touches: floor of each bound, so a box that ends inside a
// cell does not reach into the next one.
void box_cells(const GridBox& b, float k, std::int32_t lo[3], std::int32_t hi[3]) {
  for (int a = 0; a < 3; ++a) {
    lo[a] = to_cell(std::floor(b.min[a] * k));
    hi[a] = to_cell(std::floor(b.max[a] * k));
  }
}

// Files the box of every collider that went into cells (those not in the
// large list `always`, ascending). Counting first keeps it to two passes and
// one allocation per list.
void file_grid_boxes(StaticGridBoxes& boxes, const std::vector<WorldSphere>& spheres,
                     const std::vector<std::uint32_t>& always, float k) {
  boxes.items.clear();
  boxes.items.reserve(spheres.size() - std::min(spheres.size(), always.size()));
  std::size_t next_always = 0;
  for (std::size_t i = 0; i < spheres.size(); ++i) {
    if (next_always < always.size() && always[next_always] == i) {
      ++next_always;
      continue;
    }
    const WorldSphere& w = spheres[i];
    const Vec3 r(std::max(w.radius, 0.0f));
    boxes.items.push_back(GridBox{w.centre - r, static_cast<std::uint32_t>(i), w.centre + r});
  }
  std::size_t total = 0;
  for (const GridBox& b : boxes.items) {
    std::int32_t lo[3], hi[3];
    box_cells(b, k, lo, hi);
    total += static_cast<std::size_t>(std::int64_t{hi[0]} - lo[0] + 1) *
             static_cast<std::size_t>(std::int64_t{hi[1]} - lo[1] + 1) *
             static_cast<std::size_t>(std::int64_t{hi[2]} - lo[2] + 1);
  }
  std::uint32_t buckets = 16;
  while (buckets < 2 * total && buckets < (1u << 30)) buckets *= 2;
  boxes.bucket_mask = buckets - 1;
  boxes.bucket_start.assign(buckets + 1, 0);
  boxes.entries.resize(total);
  auto each_entry = [&](auto&& fn) {
    for (const GridBox& b : boxes.items) {
      std::int32_t lo[3], hi[3];
      box_cells(b, k, lo, hi);
      for (std::int32_t z = lo[2]; z <= hi[2]; ++z)
        for (std::int32_t y = lo[1]; y <= hi[1]; ++y)
          for (std::int32_t x = lo[0]; x <= hi[0]; ++x) fn(bucket_of(x, y, z, boxes.bucket_mask), b);
    }
  };
  each_entry([&](std::uint32_t bucket, const GridBox&) { ++boxes.bucket_start[bucket + 1]; });
  for (std::uint32_t b = 0; b < buckets; ++b) boxes.bucket_start[b + 1] += boxes.bucket_start[b];
  // bucket_start[b] serves as bucket b's write cursor, then is shifted back.
  each_entry([&](std::uint32_t bucket, const GridBox& b) { boxes.entries[boxes.bucket_start[bucket]++] = b; });
  for (std::uint32_t b = buckets; b > 0; --b) boxes.bucket_start[b] = boxes.bucket_start[b - 1];
  boxes.bucket_start[0] = 0;
}

}  // namespace

void rebuild_static_grid(PhysicsWorld& world) {
  // The fingerprint pass stores nothing, so an unchanged grid (every
  // substep in the steady state) costs no allocation.
  SipHash13 hash;
  for (const StaticCollider& s : world.statics) {
    const WorldSphere w = world_sphere(s);
    const float v[4] = {w.bounded ? w.centre.x : 0.0f, w.bounded ? w.centre.y : 0.0f, w.bounded ? w.centre.z : 0.0f,
                        w.radius};
    for (float f : v) hash.write_u32(std::bit_cast<std::uint32_t>(f));
  }
  std::uint64_t fingerprint = hash.finish();
  if (fingerprint == 0) fingerprint = 1;
  if (fingerprint == world.grid_fingerprint) {
    // A collider can change without moving its bounding sphere (a box
    // turned in place): a twin no longer alike is let go.
    detail::check_static_twins(world);
    world.grid_current = true;
    return;
  }
  std::vector<WorldSphere> spheres;
  spheres.reserve(world.statics.size());
  for (const StaticCollider& s : world.statics) spheres.push_back(world_sphere(s));
  auto& grid = world.static_grid;
  for (auto& [cell, items] : grid.cells) items.clear();
  grid.always.clear();

  const std::size_t count = spheres.size();
  if (count == 0) {
    grid.cell_size = 1.0f;
  } else {
    double sum = 0.0;
    for (const WorldSphere& w : spheres) sum += w.bounded ? std::fmax(static_cast<double>(w.radius), 0.0) : kInf;
    // NaN radii count as 0 in the mean too (the max above keeps them out).
    const float mean = static_cast<float>(sum / static_cast<double>(count));
    grid.cell_size = std::max(mean * 4.0f, 0.25f);
  }
  world.grid_count = count;

  const float cell = grid.cell_size;
  const float k = 1.0f / std::max(cell, 0.25f);
  // Each cell's list is looked up in the map once a rebuild, on its first
  // touch (so the map fills in the same order as one lookup per entry
  // would), and found again through this open-addressed table of the cells
  // touched so far: the map's nodes stay where they are until erased.
  struct Slot {
    vexmora_core::geometry::CellCoord cell;
    std::vector<std::uint32_t>* items = nullptr;
  };
  std::vector<Slot> slots(std::bit_ceil(std::max<std::size_t>(64, 2 * std::max(grid.cells.size(), count))));
  std::size_t used = 0;
  auto slot_of = [](const vexmora_core::geometry::CellCoord& c, std::size_t mask) {
    return vexmora_core::geometry::CellCoordHash{}(c) & mask;
  };
  auto items_of = [&](const vexmora_core::geometry::CellCoord& c) -> std::vector<std::uint32_t>& {
    std::size_t mask = slots.size() - 1;
    for (std::size_t at = slot_of(c, mask);; at = (at + 1) & mask) {
      Slot& s = slots[at];
      if (!s.items) break;
      if (s.cell == c) return *s.items;
    }
    if (2 * (used + 1) > slots.size()) {
      std::vector<Slot> grown(2 * slots.size());
      mask = grown.size() - 1;
      for (const Slot& s : slots) {
        if (!s.items) continue;
        std::size_t at = slot_of(s.cell, mask);
        while (grown[at].items) at = (at + 1) & mask;
        grown[at] = s;
      }
      slots = std::move(grown);
    }
    std::size_t at = slot_of(c, mask);
    while (slots[at].items) at = (at + 1) & mask;
    slots[at] = {c, &grid.cells[c]};
    ++used;
    return *slots[at].items;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const WorldSphere& w = spheres[i];
    const auto id = static_cast<std::uint32_t>(i);
    if (!w.bounded || !finite(w.centre) || !std::isfinite(w.radius) || w.radius > 8.0f * cell) {
      grid.always.push_back(id);
      continue;
    }
    const float r = std::max(w.radius, 0.0f);
    std::int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = to_cell(std::floor((w.centre[a] - r) * k));
      hi[a] = to_cell(std::ceil((w.centre[a] + r) * k));
    }
    for (std::int32_t z = lo[2]; z <= hi[2]; ++z)
      for (std::int32_t y = lo[1]; y <= hi[1]; ++y)
        for (std::int32_t x = lo[0]; x <= hi[0]; ++x) items_of({x, y, z}).push_back(id);
  }
  if (grid.cells.size() > 4 * count + 64) std::erase_if(grid.cells, [](const auto& kv) { return kv.second.empty(); });
  file_grid_boxes(world.static_grid_boxes, spheres, grid.always, k);
  detail::find_static_twins(world);
  world.grid_fingerprint = fingerprint;
  world.grid_current = true;
  ++world.grid_rebuilds;
}

void grid_query_sphere(const PhysicsWorld& world, Vec3 centre, float radius, std::vector<std::uint32_t>& out) {
  const auto& grid = world.static_grid;
  if (!out.empty() || world.grid_fingerprint == 0 || grid.cells.empty() || !finite(centre) || !std::isfinite(radius)) {
    vexmora_core::geometry::grid_query_sphere(grid, centre, radius, out);
    return;
  }
  // A character asks again for the cells it asked for in its last pass or
  // substep, and neighbours share them: the answer depends only on the cells
  // the query's box touches (reckoned as the grid query reckons them) and on
  // the grid, which its fingerprint names (an equal fingerprint is what lets
  // a rebuild keep the grid as it is).
  struct Memo {
    std::uint64_t fingerprint = 0;
    float cell_size = 0.0f;
    std::array<std::int32_t, 6> cells{};
    std::vector<std::uint32_t> items;
  };
  thread_local Memo memo;
  const float r = std::max(radius, 0.0f);
  const float inv = 1.0f / std::max(grid.cell_size, 0.25f);
  std::array<std::int32_t, 6> cells{};
  for (int a = 0; a < 3; ++a) {
    cells[a] = to_cell(std::floor((centre[a] - r) * inv));
    cells[3 + a] = to_cell(std::ceil((centre[a] + r) * inv));
  }
  if (memo.fingerprint == world.grid_fingerprint && memo.cell_size == grid.cell_size && memo.cells == cells) {
    out.assign(memo.items.begin(), memo.items.end());
    return;
  }
  vexmora_core::geometry::grid_query_sphere(grid, centre, radius, out);
  memo.fingerprint = world.grid_fingerprint;
  memo.cell_size = grid.cell_size;
  memo.cells = cells;
  memo.items.assign(out.begin(), out.end());
}

void grid_query_overlaps(const PhysicsWorld& world, Vec3 centre, float radius, std::vector<std::uint32_t>& out) {
  const auto& grid = world.static_grid;
  const StaticGridBoxes& boxes = world.static_grid_boxes;
  out.insert(out.end(), grid.always.begin(), grid.always.end());
  if (!boxes.items.empty() && finite(centre) && std::isfinite(radius)) {
    const float r = std::max(radius, 0.0f);
    const Vec3 qmin = centre - r, qmax = centre + r;
    auto overlaps = [&](const GridBox& b) {
      return b.min.x <= qmax.x && b.max.x >= qmin.x && b.min.y <= qmax.y && b.max.y >= qmin.y &&
             b.min.z <= qmax.z && b.max.z >= qmin.z;
    };
    const float k = 1.0f / std::max(grid.cell_size, 0.25f);
    std::int32_t lo[3], hi[3];
    box_cells(GridBox{qmin, 0, qmax}, k, lo, hi);
    // Each span can reach 2^31: the product is taken in floating point.
    double cells = 1.0;
    for (int a = 0; a < 3; ++a) cells *= static_cast<double>(std::int64_t{hi[a]} - lo[a] + 1);
    if (cells > static_cast<double>(boxes.items.size())) {
      // A wide query: testing every box is cheaper than visiting its cells.
      for (const GridBox& b : boxes.items)
        if (overlaps(b)) out.push_back(b.id);
    } else {
      for (std::int32_t z = lo[2]; z <= hi[2]; ++z)
        for (std::int32_t y = lo[1]; y <= hi[1]; ++y)
          for (std::int32_t x = lo[0]; x <= hi[0]; ++x) {
            const std::uint32_t bucket = bucket_of(x, y, z, boxes.bucket_mask);
            const std::uint32_t end = boxes.bucket_start[bucket + 1];
            for (std::uint32_t e = boxes.bucket_start[bucket]; e < end; ++e) {
              const GridBox& b = boxes.entries[e];
              if (!overlaps(b)) continue;
              // A box filed in several cells of the range (or under another
              // cell of the same bucket) is taken once: from the first cell
              // of both ranges, which lies in both since the boxes overlap.
              std::int32_t blo[3], bhi[3];
              box_cells(b, k, blo, bhi);
              if (std::max(blo[0], lo[0]) == x && std::max(blo[1], lo[1]) == y && std::max(blo[2], lo[2]) == z)
                out.push_back(b.id);
            }
          }
    }
  }
  if (out.size() >= 2) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
}

// ---- twins ------------------------------------------------------------------------

namespace {

// Every bit of what a primitive collider's answers depend on, fed to `feed`;
// false for a kind that is not a primitive (meshes and terrain change in
// place and are never twins).
template <class Feed>
bool primitive_bits(const StaticCollider& c, Feed&& feed) {
  if (!c.shape) return false;
  auto v3 = [&](Vec3 v) { feed(v.x), feed(v.y), feed(v.z); };
  auto q4 = [&](Quat q) { feed(q.x), feed(q.y), feed(q.z), feed(q.w); };
  v3(c.position);
  feed(static_cast<float>(c.layer));
  feed(c.trigger ? 1.0f : 0.0f);
  const Shape& s = *c.shape;
  if (typeid(s) == typeid(SphereShape)) {
    const auto& x = static_cast<const SphereShape&>(s);
    feed(1.0f), v3(x.centre), feed(x.radius);
  } else if (typeid(s) == typeid(CapsuleShape)) {
    const auto& x = static_cast<const CapsuleShape&>(s);
    feed(2.0f), v3(x.a), v3(x.b), feed(x.radius);
  } else if (typeid(s) == typeid(BoxShape)) {
    const auto& x = static_cast<const BoxShape&>(s);
    feed(3.0f), q4(x.inverse_rotation), v3(x.centre), v3(x.half_extents);
  } else if (typeid(s) == typeid(PrismShape)) {
    const auto& x = static_cast<const PrismShape&>(s);
    feed(4.0f), q4(x.inverse_rotation), v3(x.centre), feed(x.half_depth), feed(x.bounding_radius);
    feed(static_cast<float>(x.outline.size()));
    for (const Vec2& p : x.outline) feed(p.x), feed(p.y);
  } else {
    return false;
  }
  return true;
}

bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool same_bits(Vec3 a, Vec3 b) { return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z); }
bool same_bits(Quat a, Quat b) {
  return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z) && same_bits(a.w, b.w);
}

}  // namespace

// Called for every candidate of a search in a pile: compares in place.
bool detail::same_primitive(const StaticCollider& a, const StaticCollider& b) {
  if (!a.shape || !b.shape || a.layer != b.layer || a.trigger != b.trigger || !same_bits(a.position, b.position))
    return false;
  const Shape& x = *a.shape;
  const Shape& y = *b.shape;
  if (typeid(x) != typeid(y)) return false;
  if (typeid(x) == typeid(SphereShape)) {
    const auto &p = static_cast<const SphereShape&>(x), &q = static_cast<const SphereShape&>(y);
    return same_bits(p.centre, q.centre) && same_bits(p.radius, q.radius);
  }
  if (typeid(x) == typeid(CapsuleShape)) {
    const auto &p = static_cast<const CapsuleShape&>(x), &q = static_cast<const CapsuleShape&>(y);
    return same_bits(p.a, q.a) && same_bits(p.b, q.b) && same_bits(p.radius, q.radius);
  }
  if (typeid(x) == typeid(BoxShape)) {
    const auto &p = static_cast<const BoxShape&>(x), &q = static_cast<const BoxShape&>(y);
    return same_bits(p.inverse_rotation, q.inverse_rotation) && same_bits(p.centre, q.centre) &&
           same_bits(p.half_extents, q.half_extents);
  }
  if (typeid(x) == typeid(PrismShape)) {
    const auto &p = static_cast<const PrismShape&>(x), &q = static_cast<const PrismShape&>(y);
    if (!same_bits(p.inverse_rotation, q.inverse_rotation) || !same_bits(p.centre, q.centre) ||
        !same_bits(p.half_depth, q.half_depth) || !same_bits(p.bounding_radius, q.bounding_radius) ||
        p.outline.size() != q.outline.size())
      return false;
    for (std::size_t i = 0; i < p.outline.size(); ++i)
      if (!same_bits(p.outline[i].x, q.outline[i].x) || !same_bits(p.outline[i].y, q.outline[i].y)) return false;
    return true;
  }
  return false;
}

void detail::find_static_twins(PhysicsWorld& world) {
  const std::size_t count = world.statics.size();
  world.static_twins.resize(count);
  std::unordered_map<std::uint64_t, std::uint32_t> first;
  for (std::size_t i = 0; i < count; ++i) {
    const auto id = static_cast<std::uint32_t>(i);
    world.static_twins[i] = id;
    SipHash13 hash;
    if (!primitive_bits(world.statics[i], [&](float f) { hash.write_u32(std::bit_cast<std::uint32_t>(f)); })) continue;
    const auto [at, added] = first.try_emplace(hash.finish(), id);
    if (!added && detail::same_primitive(world.statics[at->second], world.statics[i]))
      world.static_twins[i] = at->second;
  }
}

void detail::check_static_twins(PhysicsWorld& world) {
  if (world.static_twins.size() != world.statics.size()) return find_static_twins(world);
  for (std::size_t i = 0; i < world.static_twins.size(); ++i) {
    std::uint32_t& t = world.static_twins[i];
    if (t != i && !(t < i && detail::same_primitive(world.statics[t], world.statics[i])))
      t = static_cast<std::uint32_t>(i);
  }
}

std::uint32_t detail::static_twin(const PhysicsWorld& world, std::uint32_t i) {
  if (i >= world.static_twins.size()) return i;
  const std::uint32_t t = world.static_twins[i];
  return t < i ? t : i;
}

// ---- sleeping ---------------------------------------------------------------------

std::vector<CachedContact> refresh_contact_cache(PhysicsWorld& world, std::size_t n) {
  std::vector<CachedContact> out;
  if (n >= world.bodies.size()) return out;
  const SimBody& b = world.bodies[n];
  const BodySamples s = body_samples(b);
  const float reach = sample_reach(b, s);
  std::vector<std::uint32_t> near;
  // A collider whose bounding box misses the query box lies farther than
  // rho + 0.01 from every sample point, so it cannot give a contact.
  grid_query_overlaps(world, b.position, s.rho + reach + 0.01f, near);
  // A cache holds the colliders a body's contacts may hold and no more: in
  // a pile of coincident colliders the rest are left out.
  std::size_t held = 0;
  for (std::uint32_t i : near) {
    if (i >= world.statics.size()) continue;
    const StaticCollider& c = world.statics[i];
    if (!layer_hits(world, b.layer, c.layer) || c.trigger) continue;
    const std::size_t before = out.size();
    for (std::size_t k = 0; k < s.count; ++k) {
      const Vec3 local = s.points[k] - c.position;
      const float d = c.shape->distance(local);
      if (s.rho - d > -0.01f) {
        const Vec3 normal = c.shape->normal(local);
        out.push_back(CachedContact{i, s.points[k] - normal * s.rho, normal});
      }
    }
    if (out.size() == before) continue;
    if (held == kTouchesPerBody) {
      out.resize(before);
      detail::note_contact_cap(world, 0, n, true, kTouchesPerBody);
      break;
    }
    ++held;
  }
  return out;
}

void set_body_asleep(PhysicsWorld& world, std::size_t n, bool asleep) {
  if (n >= world.bodies.size() || world.bodies[n].asleep == asleep) return;
  if (asleep) {
    rebuild_static_grid(world);
    SimBody& b = world.bodies[n];
    b.asleep = true;
    b.velocity = Vec3(0.0f);
    if (world.contact_caches.size() < world.bodies.size()) world.contact_caches.resize(world.bodies.size());
    world.contact_caches[n] = refresh_contact_cache(world, n);
  } else {
    world.bodies[n].asleep = false;
  }
  world.bodies[n].rest_timer = 0.0f;
}

void update_sleeping_bodies(PhysicsWorld& world) {
  const bool any = std::any_of(world.bodies.begin(), world.bodies.end(),
                               [](const SimBody& b) { return b.asleep && !b.held; });
  if (!any) return;
  rebuild_static_grid(world);
  if (world.contact_caches.size() < world.bodies.size()) world.contact_caches.resize(world.bodies.size());
  for (std::size_t n = 0; n < world.bodies.size(); ++n) {
    if (!world.bodies[n].asleep || world.bodies[n].held) continue;
    auto cache = refresh_contact_cache(world, n);
    if (!cache.empty()) {
      world.contact_caches[n] = std::move(cache);
    } else {
      world.bodies[n].asleep = false;
      world.bodies[n].rest_timer = 0.0f;
    }
  }
}

void classify_body_contact(PhysicsWorld& world, std::size_t n, Vec3 normal) {
  if (n >= world.bodies.size()) return;
  world.bodies[n].last_normal = normal;
  const Vec3 g = gravity_at(world, world.bodies[n].position);
  const float g2 = glm::dot(g, g);
  if (!(g2 > 0.000001f)) return;
  SimBody& b = world.bodies[n];
  const Vec3 up = -g / std::sqrt(g2);
  const float h = glm::dot(up, normal);
  const float c = std::cos(std::clamp(b.slope_limit, 0.0f, 1.5707964f));
  if (h > c) {
    b.grounded = true;
    if (!b.ground_normal || h > glm::dot(up, *b.ground_normal)) b.ground_normal = normal;
  } else if (!b.wall_normal || h < glm::dot(up, *b.wall_normal)) {
    b.wall_normal = normal;
  }
}

void replay_cached_contacts(PhysicsWorld& world, std::size_t n) {
  if (n >= world.bodies.size()) return;
  SimBody& b = world.bodies[n];
  b.last_normal.reset();
  b.ground_normal.reset();
  b.wall_normal.reset();
  b.grounded = false;
  if (n >= world.contact_caches.size()) return;
  std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  for (const CachedContact& c : world.contact_caches[n]) {
    // A cache can outlive a removed collider: such entries are skipped.
    if (c.collider >= world.statics.size()) continue;
    classify_body_contact(world, n, c.normal);
    // A collider's entries follow each other; its first stands for it in
    // the step's events, which take a pair's first contact.
    if (c.collider != last) detail::record_static_contact(world, BodyContact{n, c.collider, c.point, c.normal});
    last = c.collider;
  }
}

// ---- nearest surfaces and proxies ------------------------------------------------

NearestSurface nearest_surface(std::span<const std::uint32_t> candidates, const PhysicsWorld& world,
                               std::uint32_t mask, Vec3 p) {
  NearestSurface out;
  float best = kInf;
  for (std::uint32_t i : candidates) {
    if (i >= world.statics.size()) continue;
    const StaticCollider& c = world.statics[i];
    if (!((mask >> (c.layer % 32)) & 1u) || c.trigger) continue;
    const float d = c.shape->distance(p - c.position);
    if (d < best) {
      best = d;
      out.static_hit = true;
      out.index = i;
    }
  }
  for (std::size_t i = 0; i < world.kinematic_colliders.size(); ++i) {
    const ColliderRecord& k = world.kinematic_colliders[i];
    if (!((mask >> (k.layer % 32)) & 1u)) continue;
    const float d = proxy_distance(k, p);
    if (d < best) {
      best = d;
      out.static_hit = false;
      out.body_hit = true;
      out.index = i;
    }
  }
  out.distance = best;
  return out;
}

float proxy_distance(const ColliderRecord& proxy, Vec3 p) {
  const Vec3 q = p - proxy.position;
  if (proxy.shape_kind == SimBody::kCapsule) {
    const float h = proxy.shape_size.x;
    const float t = std::clamp(glm::dot(q, proxy.up), -h, h);
    return glm::length(q - t * proxy.up) - proxy.radius;
  }
  if (proxy.shape_kind == SimBody::kBox) {
    const Vec3 e = glm::abs(q) - proxy.shape_size;
    return glm::length(glm::max(e, Vec3(0.0f))) + std::min(std::max(e.x, std::max(e.y, e.z)), 0.0f);
  }
  return glm::length(q) - proxy.radius;
}

Vec3 proxy_normal(const ColliderRecord& proxy, Vec3 p) {
  constexpr float h = 0.001f;
  const Vec3 d(proxy_distance(proxy, p + Vec3(h, 0, 0)) - proxy_distance(proxy, p - Vec3(h, 0, 0)),
               proxy_distance(proxy, p + Vec3(0, h, 0)) - proxy_distance(proxy, p - Vec3(0, h, 0)),
               proxy_distance(proxy, p + Vec3(0, 0, h)) - proxy_distance(proxy, p - Vec3(0, 0, h)));
  const float len2 = glm::dot(d, d);
  if (len2 > 1e-12f) return d / std::sqrt(len2);
  return Vec3(0.0f, 1.0f, 0.0f);
}

SphereBound body_bounds(const SimBody& b) {
  const BodySamples s = body_samples(b);
  return SphereBound{b.position, s.rho + sample_reach(b, s)};
}

}  // namespace vexmora_physics
