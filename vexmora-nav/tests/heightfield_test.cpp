/*
 * Checks how triangles become columns of height spans and which inputs are refused. Each table row
 * carries triangles, bake settings and a check that runs on the finished heightfield; a loop at
 * the end rasterises the rows one after another. The rows cover grid size, solid and flat spans,
 * the slope limit, merging and degenerate triangles. The second test expects an empty result where
 * no grid can be laid out.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "support/bake_shapes.hpp"
#include "vexmora_nav/heightfield.hpp"

using namespace vexmora_nav;
using test_support::add_box;
using test_support::add_floor;

namespace {

NavBakeSettings cells(float cell_size, float max_slope = 45.0f) {
  NavBakeSettings s;
  s.cell_size = cell_size;
  s.max_slope = max_slope;
  return s;
}

/// A ramp rising along x at `degrees`, over a 1 × 1 footprint.
std::vector<NavTriangle> ramp(double degrees) {
  // The footprint is 1 long, so the rise equals the tangent of the angle: 1 at 45 degrees, about
  // 382 at 89.85.
  const auto rise = static_cast<float>(std::tan(degrees * std::numbers::pi / 180.0));
  std::vector<NavTriangle> t;
  test_support::add_quad(t, {0, 0, 0}, {1, rise, 0}, {1, rise, 1}, {0, 0, 1}, {0, 1, 0});
  return t;
}

// The row owns its triangles and settings, since the loop uses them only after the whole table has
// been built.
struct Case {
  const char* name;
  std::vector<NavTriangle> triangles;
  NavBakeSettings settings;
  std::function<void(const Heightfield&)> check;
};

}  // namespace

TEST(Heightfield, RasterisesTheLevelTable) {
  std::vector<Case> cases;

  std::vector<NavTriangle> square;
  add_floor(square, 0, 0, 1, 1, 2);
  cases.push_back({"square at cell 0.25", square, cells(0.25f), [](const Heightfield& hf) {
                     // Four cells of 0.25 cover the square, and the origin lies one cell before
                     // it. Cells 0 and 5 only touch its edges but are filled as well, which gives
                     // 6 × 6 = 36 columns, while the seventh row and column stay empty.
                     EXPECT_EQ(hf.width, 7u);
                     EXPECT_EQ(hf.depth, 7u);
                     EXPECT_EQ(hf.origin, Vec3(-0.25f, 2.0f, -0.25f));
                     int filled = 0;
                     for (std::uint64_t z = 0; z < 7; ++z) {
                       for (std::uint64_t x = 0; x < 7; ++x) {
                         const auto col = hf.column(x, z);
                         if (x == 6 || z == 6) {
                           EXPECT_TRUE(col.empty()) << x << "," << z;
                           continue;
                         }
                         ASSERT_EQ(col.size(), 1u) << x << "," << z;
                         // Members are top, bottom and walkable, so a flat floor has equal top and
                         // bottom.
                         EXPECT_EQ(col[0], (HeightSpan{2, 2, true}));
                         ++filled;
                       }
                     }
                     EXPECT_EQ(filled, 36);
                   }});

  std::vector<NavTriangle> box;
  add_box(box, {0, 0, 0}, {1, 1, 1});
  cases.push_back({"closed box", box, cells(0.25f), [](const Heightfield& hf) {
                     for (std::uint64_t z = 0; z < 6; ++z) {
                       for (std::uint64_t x = 0; x < 6; ++x) {
                         const auto col = hf.column(x, z);
                         ASSERT_FALSE(col.empty());
                         // Columns 2 and 3 touch no side wall, yet their last span also reaches
                         // from 0 to 1: the inside of a closed box counts as solid.
                         EXPECT_EQ(col.back(), (HeightSpan{1, 0, true})) << x << "," << z;
                       }
                     }
                   }});

  // The winding makes this triangle face down. With no other surface to pair it with, it stays a
  // flat span at 3 and still counts as walkable.
  const std::vector<NavTriangle> ceiling = {{Vec3(0, 3, 0), Vec3(1, 3, 1), Vec3(0, 3, 1)}};
  cases.push_back({"lone ceiling", ceiling, cells(0.25f), [](const Heightfield& hf) {
                     ASSERT_FALSE(hf.spans.empty());
                     for (const HeightSpan& s : hf.spans) EXPECT_EQ(s, (HeightSpan{3, 3, true}));
                   }});

  std::vector<NavTriangle> wall;
  test_support::add_quad(wall, {0, 0, 0.5f}, {1, 0, 0.5f}, {1, 2, 0.5f}, {0, 2, 0.5f}, {0, 0, 1});
  cases.push_back({"wall", wall, cells(0.25f), [](const Heightfield& hf) {
                     ASSERT_FALSE(hf.spans.empty());
                     // A vertical face fills the height from 0 to 2 but is too steep to walk on.
                     for (const HeightSpan& s : hf.spans) EXPECT_EQ(s, (HeightSpan{2, 0, false}));
                   }});

  auto walkable = [](bool expected) {
    // Captures by value, because the returned lambda is called long after the parameter is gone.
    return [expected](const Heightfield& hf) {
      ASSERT_FALSE(hf.spans.empty());
      for (const HeightSpan& s : hf.spans) EXPECT_EQ(s.walkable, expected);
    };
  };
  // The limit is capped at 89.9 degrees, so 89.85 passes and 89.95 in the next row fails although
  // both are below 120.
  cases.push_back({"slope 120 walks 89.85 degrees", ramp(89.85), cells(0.25f, 120), walkable(true)});
  cases.push_back({"slope 120 acts as 89.9", ramp(89.95), cells(0.25f, 120), walkable(false)});
  cases.push_back({"slope 45 walks 44 degrees", ramp(44), cells(0.25f, 45), walkable(true)});
  cases.push_back({"slope 45 refuses 46 degrees", ramp(46), cells(0.25f, 45), walkable(false)});
  // A limit below zero acts as 0, so even a slope of 1 degree is refused.
  cases.push_back({"negative slope walks only flat", ramp(1), cells(0.25f, -5), walkable(false)});
  // Two surfaces a hair off 45 degrees, where the normal's 32-bit rounding
  // decides: the floor falls just short of the limit, the ceiling just makes it.
  const std::vector<NavTriangle> steep_floor = {{Vec3(-0.25f, 0.75f, -2.25f), Vec3(-9.25f, -5.5f, -10), Vec3(-8, -9.5f, 7.25f)}};
  cases.push_back({"45-degree floor by its 32-bit normal", steep_floor, cells(0.25f, 45), walkable(false)});
  const std::vector<NavTriangle> steep_ceiling = {{Vec3(8.75f, 10, -9.5f), Vec3(3.25f, 8, 4), Vec3(-9.75f, -7.25f, -6.75f)}};
  cases.push_back({"45-degree ceiling by its 32-bit normal", steep_ceiling, cells(0.25f, 45), walkable(true)});

  std::vector<NavTriangle> near_tops;
  // The wall ends 0.00005 above the floor at 1, within the merge distance of 1e-4. The merged span
  // takes the higher top from the wall and stays walkable because of the floor.
  test_support::add_quad(near_tops, {0, 0, 0.5f}, {1, 0, 0.5f}, {1, 1.00005f, 0.5f}, {0, 1.00005f, 0.5f}, {0, 0, 1});
  add_floor(near_tops, 0, 0, 1, 1, 1);
  cases.push_back({"tops within 1e-4 merge walkable", near_tops, cells(0.25f), [](const Heightfield& hf) {
                     // Columns the wall crosses hold one merged span.
                     const auto col = hf.column(2, 3);
                     ASSERT_EQ(col.size(), 1u);
                     EXPECT_EQ(col[0], (HeightSpan{1.00005f, 0, true}));
                   }});

  // The three points lie on one line, so there is no area and no plane to read heights from. The
  // height of the first corner, 1, is used throughout.
  const std::vector<NavTriangle> collinear = {{Vec3(0.1f, 1, 0.1f), Vec3(0.9f, 3, 0.9f), Vec3(0.5f, 2, 0.5f)}};
  cases.push_back({"collinear triangle writes A.y", collinear, cells(0.25f), [](const Heightfield& hf) {
                     ASSERT_FALSE(hf.spans.empty());
                     for (const HeightSpan& s : hf.spans) EXPECT_EQ(s, (HeightSpan{1, 1, true}));
                     // With the one-cell margin the grid starts at -0.15, so the line from 0.1 to
                     // 0.9 runs through the diagonal cells 1 to 4. Column (4, 1) lies off the line
                     // and must stay empty.
                     for (std::uint64_t i = 1; i < 5; ++i) EXPECT_EQ(hf.column(i, i).size(), 1u);
                     EXPECT_TRUE(hf.column(4, 1).empty());
                   }});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hf = rasterize_heightfield(c.triangles, c.settings);
    // This ASSERT ends the whole test, whereas one inside a check leaves only that row.
    ASSERT_TRUE(hf.has_value());
    c.check(*hf);
  }
}

TEST(Heightfield, RefusesWhatItCannotLayOut) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  std::vector<NavTriangle> square;
  add_floor(square, 0, 0, 1, 1, 2);
  // Without triangles there are no bounds to place a grid on.
  EXPECT_FALSE(rasterize_heightfield({}, cells(0.25f)));
  // The cell size has to be finite and above zero.
  EXPECT_FALSE(rasterize_heightfield(square, cells(0)));
  EXPECT_FALSE(rasterize_heightfield(square, cells(-1)));
  EXPECT_FALSE(rasterize_heightfield(square, cells(nan)));
  EXPECT_FALSE(rasterize_heightfield(square, cells(inf)));
  // 4097 cells across with the margins: past the 4096² limit only as a grid.
  std::vector<NavTriangle> wide;
  add_floor(wide, 0, 0, 5000, 5000, 0);
  EXPECT_FALSE(rasterize_heightfield(wide, cells(1)));
  std::vector<NavTriangle> strip;
  // By the same margins as the unit square this is about 4003 × 4 cells: long on one side but
  // small in total.
  add_floor(strip, 0, 0, 4000, 1, 0);
  EXPECT_TRUE(rasterize_heightfield(strip, cells(1)));

  // Non-finite triangles are skipped and count for no bound.
  std::vector<NavTriangle> mixed = square;
  mixed.push_back({Vec3(nan, 0, 0), Vec3(1, 0, 0), Vec3(1, 0, 1)});
  // 1e30 is finite, but it shares a triangle with an infinite corner and is skipped along with it.
  // Counted on its own, it would stretch the grid beyond all limits.
  mixed.push_back({Vec3(-inf, 0, 0), Vec3(1e30f, 0, 0), Vec3(1, 0, 1)});
  const auto hf = rasterize_heightfield(mixed, cells(0.25f));
  ASSERT_TRUE(hf);
  // The same 7 cells and 36 spans as for the square alone, so the bad triangles added neither size
  // nor spans.
  EXPECT_EQ(hf->width, 7u);
  EXPECT_EQ(hf->spans.size(), 36u);
  // Once the only triangle is skipped nothing is left, which is refused just like an empty list.
  const std::vector<NavTriangle> only_bad = {{Vec3(nan, nan, nan), Vec3(0, 0, 0), Vec3(1, 0, 1)}};
  EXPECT_FALSE(rasterize_heightfield(only_bad, cells(0.25f)));
}
