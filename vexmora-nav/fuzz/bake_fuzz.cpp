// Any bytes read as bake input: settings, area volumes, placed links and
// triangles, with now and then a non-finite, negative or huge value among
// them. The bake must answer or give nothing, and a mesh it gives must stand
// up to its own caches and a query.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "vexmora_nav/index.hpp"
#include "vexmora_nav/mesh.hpp"

using namespace vexmora_nav;

namespace {

struct Reader {
  const std::uint8_t* p;
  std::size_t n;

  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  /// A value in [lo, hi] from one byte; the four highest bytes give NaN,
  /// infinity, a negative value and a huge one.
  float value(float lo, float hi) {
    const std::uint8_t b = byte();
    switch (b) {
      case 255: return std::numeric_limits<float>::quiet_NaN();
      case 254: return std::numeric_limits<float>::infinity();
      case 253: return -1.0f;
      case 252: return 1e30f;
      default: return lo + (hi - lo) * static_cast<float>(b) / 251.0f;
    }
  }
  Vec3 point() { return Vec3(value(-8, 8), value(-8, 8), value(-8, 8)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  NavBakeSettings s;
  s.agent_radius = r.value(0, 1);
  s.agent_height = r.value(0, 3);
  s.max_slope = r.value(-10, 100);
  s.step_height = r.value(0, 1);
  // Cells of at least 0.1 over a level at most 16 across keep the grid small.
  s.cell_size = r.value(0.1f, 1);
  s.max_drop = r.value(0, 4);
  s.max_jump = r.value(0, 4);
  s.min_region_area = r.value(0, 4);

  std::vector<NavAreaVolume> volumes(r.byte() % 4);
  for (NavAreaVolume& v : volumes) {
    v.to_unit_box = vexmora_core::math::Mat4(1.0f);
    v.to_unit_box[0][0] = r.value(-2, 2);
    v.to_unit_box[1][1] = r.value(-2, 2);
    v.to_unit_box[2][2] = r.value(-2, 2);
    v.to_unit_box[3] = vexmora_core::math::Vec4(r.point(), 1);
    v.area = r.byte();
    v.blocks = r.byte() & 1;
  }
  std::vector<OffMeshLink> links(r.byte() % 4);
  for (OffMeshLink& l : links) {
    const std::uint8_t id = r.byte();
    l.id = id >= 250 ? 0xFFFFFFFFu - (255u - id) : id;
    const std::size_t length = 1 + r.byte() % 3;
    const char letter = static_cast<char>('A' + r.byte() % 4);
    l.name = std::string(length, letter) + (r.byte() & 1 ? " 1" : "");
    l.from = r.point();
    l.to = r.point();
    l.bidirectional = r.byte() & 1;
  }
  std::vector<NavTriangle> triangles;
  while (r.n >= 9 && triangles.size() < 256) triangles.push_back({r.point(), r.point(), r.point()});

  auto baked = bake_navmesh(triangles, s, volumes, std::move(links));
  if (!baked) return 0;
  const NavMesh& m = baked->mesh;
  if (auto why = navmesh_damage(m)) {
    std::fprintf(stderr, "the baked mesh is damaged: %s\n", why->c_str());
    __builtin_trap();
  }
  (void)m.coverage();
  (void)m.link_adjacency();
  (void)nearest_poly(m, Vec3(0, 0, 0), 2.0f, NavQueryFilter{});
  return 0;
}
