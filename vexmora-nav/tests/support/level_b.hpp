#pragma once
// Level B: a rolling terrain of 257 × 257 vertices over [0, 100]², heights
// h(x, z) = 2 sin 0.15x · cos 0.11z + 0.25 sin(0.9x + 0.7z), with level F's
// 200 boxes standing on it, each from h(centre) − 1 to h(centre) + 2.5:
// 133,472 triangles.
#include <cmath>
#include <vector>

#include "bake_shapes.hpp"
#include "level_f.hpp"

namespace vexmora_nav::test_support {

inline double level_b_height(double x, double z) {
  return 2 * std::sin(0.15 * x) * std::cos(0.11 * z) + 0.25 * std::sin(0.9 * x + 0.7 * z);
}

inline std::vector<NavTriangle> level_b_triangles() {
  constexpr int n = 256;
  std::vector<Vec3> v;
  v.reserve((n + 1) * (n + 1));
  for (int j = 0; j <= n; ++j) {
    for (int i = 0; i <= n; ++i) {
      const double x = 100.0 * i / n, z = 100.0 * j / n;
      v.emplace_back(static_cast<float>(x), static_cast<float>(level_b_height(x, z)), static_cast<float>(z));
    }
  }
  auto at = [&](int i, int j) { return v[static_cast<std::size_t>(i + j * (n + 1))]; };
  std::vector<NavTriangle> tris;
  tris.reserve(2 * n * n + 200 * 12);
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      // Split along (i, j)–(i + 1, j + 1), both halves facing up.
      tris.push_back({at(i, j), at(i, j + 1), at(i + 1, j + 1)});
      tris.push_back({at(i, j), at(i + 1, j + 1), at(i + 1, j)});
    }
  }
  for (const LevelBox& b : level_f_boxes()) {
    const double h = level_b_height(b.cx, b.cz);
    add_box(tris, Vec3(static_cast<float>(b.cx - b.hx), static_cast<float>(h - 1), static_cast<float>(b.cz - b.hz)),
            Vec3(static_cast<float>(b.cx + b.hx), static_cast<float>(h + 2.5), static_cast<float>(b.cz + b.hz)));
  }
  return tris;
}

inline NavBakeSettings level_b_settings() {
  NavBakeSettings s;
  s.cell_size = 0.3f;
  s.agent_radius = 0.4f;
  s.agent_height = 2.0f;
  s.step_height = 0.4f;
  s.max_slope = 45.0f;
  s.max_drop = 1.5f;
  s.max_jump = 2.0f;
  s.min_region_area = 1.0f;
  return s;
}

}  // namespace vexmora_nav::test_support
