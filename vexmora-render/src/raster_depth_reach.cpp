#include <cmath>
#include <limits>

#include "vexmora_render/raster.hpp"

namespace vexmora_render {

using vexmora_core::math::Mat4;

std::optional<float> nearest_view_distance(const Raster& raster, const Mat4& view, std::span<const MeshDrawItem> items) {
  double nearest = std::numeric_limits<double>::infinity();
  const glm::dmat4 v(view);
  for (const MeshDrawItem& item : items) {
    if (item.mesh >= raster.meshes.size()) return std::nullopt;
    const MeshEntry& entry = raster.meshes[item.mesh];
    if (!entry.bounds) return std::nullopt;
    const auto& [lo, hi] = *entry.bounds;
    const RasterInstance& in = item.instance;
    const glm::dmat4 m = v * glm::dmat4(Mat4(in.m0, in.m1, in.m2, in.m3));
    // The view looks along -z: a corner's distance is its -z, and every
    // fragment's depth lies between its vertices', inside the box.
    for (int k = 0; k < 8; ++k) {
      const glm::dvec4 corner((k & 1) ? hi.x : lo.x, (k & 2) ? hi.y : lo.y, (k & 4) ? hi.z : lo.z, 1.0);
      const double distance = -(m * corner).z;
      if (!std::isfinite(distance)) return std::nullopt;
      nearest = std::min(nearest, distance);
    }
  }
  // Rounded towards the camera, so the bound still holds as a float.
  float out = static_cast<float>(nearest);
  if (static_cast<double>(out) > nearest) out = std::nextafter(out, -std::numeric_limits<float>::infinity());
  return out;
}

}  // namespace vexmora_render
