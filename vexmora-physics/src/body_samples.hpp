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

inline Samples samples_of(const SimBody& b) {
  Samples s;
  if (b.shape_kind == SimBody::kCapsule) {
    s.points[0] = b.position - b.up * b.shape_size.x;
    s.points[1] = b.position + b.up * b.shape_size.x;
    s.count = 2;
    s.radius = b.radius;
  } else if (b.shape_kind == SimBody::kBox) {
    for (float sx : {-1.0f, 1.0f})
      for (float sy : {-1.0f, 1.0f})
        for (float sz : {-1.0f, 1.0f}) s.points[s.count++] = b.position + Vec3(sx, sy, sz) * b.shape_size;
    s.points[s.count++] = b.position;
  } else {
    s.points[0] = b.position;
    s.count = 1;
    s.radius = b.radius;
  }
  return s;
}

}  // namespace vexmora_physics::detail
