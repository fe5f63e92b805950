#pragma once
// The points a body is tested against the world with, shared by the substep
// and the tick's trigger and contact checks.
#include <cstddef>

#include "vexmora_physics/world.hpp"

namespace vexmora_physics::detail {

// Sample points of a body: sphere its centre; capsule the bottom then the
// top cap centre; box the eight corners (x outermost, each sign - then +)
// then the centre.
struct Samples {
  Vec3 points[9];
  std::size_t count = 0;
  float radius = 0.0f;
};

// The sample points relative to the body's position. A body only
// translates, so a point measured after the body moved is its position plus
// this offset.
inline Samples sample_offsets(const SimBody& b) {
  Samples s;
  if (b.shape_kind == SimBody::kCapsule) {
    s.points[0] = -(b.up * b.shape_size.x);
    s.points[1] = b.up * b.shape_size.x;
    s.count = 2;
    s.radius = b.radius;
  } else if (b.shape_kind == SimBody::kBox) {
    for (float sx : {-1.0f, 1.0f})
      for (float sy : {-1.0f, 1.0f})
        for (float sz : {-1.0f, 1.0f}) s.points[s.count++] = Vec3(sx, sy, sz) * b.shape_size;
    s.points[s.count++] = Vec3(0.0f);
  } else {
    s.points[0] = Vec3(0.0f);
    s.count = 1;
    s.radius = b.radius;
  }
  return s;
}

inline Samples samples_of(const SimBody& b) {
  Samples s = sample_offsets(b);
  for (std::size_t i = 0; i < s.count; ++i) s.points[i] = b.position + s.points[i];
  return s;
}

}  // namespace vexmora_physics::detail
