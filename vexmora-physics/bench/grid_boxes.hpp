/*
 * Draws boxes and query spheres from a small seeded generator and can load the boxes into a
 * physics world. Boxes and queries use different seeds, so the query centres do not simply retrace
 * the box centres. world_with_boxes only adds the boxes; a caller that wants to query the grid
 * runs rebuild_static_grid first.
 */
#pragma once
// The shared fixture of the static-grid benchmarks: 10,000 static boxes of
// varied sizes scattered over a 400 x 40 x 400 region, and sphere queries
// of radius 1 to 2 over the same region. Deterministic.
#include <cstdint>
#include <vector>

#include "vexmora_physics/world.hpp"

namespace physics_bench {

using vexmora_physics::DVec3;
using vexmora_physics::Vec3;

struct GridBox {
  Vec3 centre;
  Vec3 half;
};

struct GridQuery {
  Vec3 centre;
  float radius;
};

class Lcg {
 public:
  explicit Lcg(std::uint64_t seed) : s_(seed) {}
  float next() {  // [0, 1)
    s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
    // The top 24 bits fit a float exactly, so the largest result is 16777215 / 16777216. Keeping
    // more bits could round up to 1.
    return static_cast<float>(s_ >> 40) / static_cast<float>(1ull << 24);
  }

 private:
  std::uint64_t s_;
};

inline std::vector<GridBox> make_boxes(std::size_t n = 10000) {
  Lcg r(7);
  std::vector<GridBox> out(n);
  for (auto& b : out) {
    b.centre = Vec3(r.next() * 400.0f - 200.0f, r.next() * 40.0f, r.next() * 400.0f - 200.0f);
    b.half = Vec3(0.25f + r.next() * 1.5f, 0.25f + r.next() * 1.5f, 0.25f + r.next() * 1.5f);
  }
  return out;
}

inline std::vector<GridQuery> make_queries(std::size_t n = 100000) {
  Lcg r(11);
  std::vector<GridQuery> out(n);
  for (auto& q : out) {
    q.centre = Vec3(r.next() * 400.0f - 200.0f, r.next() * 40.0f, r.next() * 400.0f - 200.0f);
    q.radius = 1.0f + r.next();
  }
  return out;
}

inline vexmora_physics::PhysicsWorld world_with_boxes(const std::vector<GridBox>& boxes) {
  auto w = vexmora_physics::build_physics_world(vexmora_physics::World{}, {}, {}, DVec3(0),
                                                vexmora_core::layers::default_layer_table());
  // The tag counts up with the list, so a collider's tag is its box's index in boxes.
  std::uint32_t i = 0;
  for (const GridBox& b : boxes)
    vexmora_physics::add_static_box(w, DVec3(b.centre), b.half, vexmora_physics::Quat{},
                                    vexmora_physics::ColliderTag{i++});
  return w;
}

}  // namespace physics_bench
