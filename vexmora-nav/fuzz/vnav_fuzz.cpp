// Any bytes read as a .vnav file; when they decode, the mesh's caches are
// built and queries run between points near the origin and non-finite ones.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "vexmora_nav/index.hpp"
#include "vexmora_nav/path.hpp"

using namespace vexmora_nav;

namespace {

// Maps byte 0 to -100, 128 to 0 and 255 to about 99.2. Both arguments are references, so
// successive calls move through the bytes; with none left the result is -100.
float take(const std::uint8_t*& p, std::size_t& n) {
  std::uint8_t b = 0;
  if (n > 0) {
    b = *p++;
    --n;
  }
  return (static_cast<float>(b) - 128.0f) / 128.0f * 100.0f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto mesh = decode_navmesh(bytes, "fuzz.vnav");
  if (!mesh) return 0;
  const NavMesh& m = *mesh;
  (void)m.component_labels();
  (void)m.coverage();
  (void)m.link_adjacency();
  (void)m.poly_index();

  // Query points from the file's last bytes, within 100 of the origin.
  const std::uint8_t* p = data + (size > 24 ? size - 24 : 0);
  // Matches the start chosen for p, so reads stay inside the input. The three finite points use
  // nine of these bytes; a shorter file fills the remaining coordinates with -100.
  std::size_t n = size > 24 ? 24 : size;
  const float nan = std::nanf(""), inf = INFINITY;
  const Vec3 points[] = {
      Vec3(take(p, n), take(p, n), take(p, n)), Vec3(take(p, n), take(p, n), take(p, n)),
      Vec3(take(p, n), take(p, n), take(p, n)), Vec3(nan, 0, 0), Vec3(0, inf, 0), Vec3(-inf, 0, inf),
  };
  NavQueryFilter odd;
  odd.costs[0] = -1.0f;
  odd.costs[1] = nan;
  // Clears bits 1 and 3 of the mask; the link kinds below keep bits 0 and 2, so placed links and
  // jumps stay while drops are shut out.
  odd.include_mask = 0xFFFFFFF5u;
  odd.link_kinds = 5;
  // A height of zero or below still gives a search distance of 0.1.
  const float distance = std::max(m.settings.agent_height, 0.1f);
  for (const NavQueryFilter& f : {NavQueryFilter{}, odd}) {
    for (const Vec3& a : points) {
      (void)nearest_poly(m, a, distance, f);
      (void)nearest_poly(m, a, inf, f);
      (void)nav_region_of(m, a, distance);
      // Pairs every point with every point, itself included: 36 searches per filter, with
      // non-finite starts, ends or both among them.
      for (const Vec3& b : points) (void)find_nav_path(m, a, b, distance, f);
      (void)nav_reachable(m, a, points[0], distance, f);
    }
    (void)nav_raycast(m, points[0], points[1], distance, f);
    (void)nav_raycast(m, points[2], points[3], distance, f);
    (void)random_nav_point(m, std::nullopt, 0.3f, 0.7f, f);
    (void)random_nav_point(m, NavSquare{points[0], 10.0f}, 0.9f, 0.1f, f);
  }
  return 0;
}
