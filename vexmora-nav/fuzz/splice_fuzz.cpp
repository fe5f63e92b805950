// Any bytes read as a small level mesh and a small region mesh on the same
// grid, a few obstacles, then region splices over boxes: every result must
// be a sound mesh whose portals join polygons that touch.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_field.hpp"
#include "vexmora_nav/carve.hpp"
#include "vexmora_nav/splice.hpp"

using namespace vexmora_nav;

namespace {

// Reads never fail: once the input is used up each byte comes back as 0, so a mesh or operation
// that has begun decoding still completes, with -12.8 for every number left.
class SpliceBytes {
 public:
  SpliceBytes(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  bool empty() const { return n_ == 0; }
  std::uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  /// A number in -12.8..12.7 in steps of 0.1.
  float number() { return (static_cast<float>(byte()) - 128.0f) / 10.0f; }
  // The named locals fix the order of the reads, x then y then z, which constructor arguments
  // would not. Dividing y by 4 keeps heights within about -3.2 to 3.2, near the low floors that
  // the cells stand at.
  Vec3 point() {
    const float x = number(), y = number() / 4, z = number();
    return Vec3(x, y, z);
  }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
};

/// A mesh of up to 10 × 10 cells of `cell` at `origin`, cells at a few heights.
NavMesh small_mesh(SpliceBytes& in, float cell, Vec3 origin) {
  WalkableField f;
  f.width = 1 + in.byte() % 10;
  f.depth = 1 + in.byte() % 10;
  f.cell_size = cell;
  f.origin = origin;
  f.step_height = 0.25f;
  fuzz::fill_fuzz_cells(f, in);
  NavBakeSettings s;
  s.step_height = 0.25f;
  s.agent_height = 2.0f;
  s.cell_size = cell;
  auto built = build_nav_polys(f, s);
  // A field whose every cell was left out builds nothing. An empty mesh then takes its place and
  // still gets the grid and settings below, so splices with an empty level or region are tried
  // too.
  NavMesh m = built ? std::move(*built) : NavMesh{};
  m.settings = s;
  m.cell_size = cell;
  m.origin = origin;
  m.areas = default_nav_areas();
  return m;
}

void check_splice_result(const NavMesh& m) {
  if (auto damage = navmesh_damage(m)) {
    std::fprintf(stderr, "spliced mesh is damaged: %s\n", damage->c_str());
    std::abort();
  }
  // Must follow the damage test above: that one turns down ids out of range, which lets the loop
  // index polys by p and by neighbour.
  for (std::size_t p = 0; p < m.portals.size(); ++p) {
    for (const NavPortal& q : m.portals[p]) {
      const NavPoly &a = m.polys[p], &b = m.polys[q.neighbour];
      constexpr float t = 0.001f;
      // A gap above 0.001 on either axis fails: with a.max_x at 1.0, b.min_x at 1.002 aborts and
      // 1.0005 passes. Overlaps and corner contact pass, and heights are not compared.
      if (b.min_x > a.max_x + t || a.min_x > b.max_x + t || b.min_z > a.max_z + t || a.min_z > b.max_z + t) {
        std::fprintf(stderr, "portal %zu -> %llu joins polygons that do not touch\n", p,
                     static_cast<unsigned long long>(q.neighbour));
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SpliceBytes in(data, size);
  const float cell = 0.25f * static_cast<float>(1 + in.byte() % 4);
  const Vec3 origin((static_cast<float>(in.byte() % 16) - 8) * cell, 0, (static_cast<float>(in.byte() % 16) - 8) * cell);
  NavMesh level = small_mesh(in, cell, origin);
  for (int op = 0; op < 16 && !in.empty(); ++op) {
    switch (in.byte() % 3) {
      case 0: {
        const Vec3 c = in.point();
        level.add_obstacle(c, in.point());
        break;
      }
      case 1:
        // The empty test also guards the remainder against a zero divisor.
        if (!level.obstacles.empty()) level.remove_obstacle(level.obstacles[in.byte() % level.obstacles.size()].id);
        break;
      default: {
        // Whole-cell shifts keep the region on the level's grid: a byte of 11 with 0.5 cells moves
        // it 1.5. Every cell size is a multiple of 0.25, so these sums are exact in floats.
        const Vec3 shift((static_cast<float>(in.byte() % 16) - 8) * cell, 0,
                         (static_cast<float>(in.byte() % 16) - 8) * cell);
        const NavMesh region = small_mesh(in, cell, origin + shift);
        const Vec3 c = in.point();
        const auto r = splice_nav_region(level, c, in.point(), region);
        // A returned count must equal the level's polygons after the splice. The mesh is checked
        // even when nothing is returned, so that outcome must leave it sound as well.
        if (r && *r != level.polys.size()) std::abort();
        check_splice_result(level);
        break;
      }
    }
  }
  return 0;
}
