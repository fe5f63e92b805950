/*
 * Pins down three pieces of geometry code: turning a sprite-sheet cell into a UV tiling, splitting
 * a 4x4 matrix into position, rotation and scale, and gathering item ids from a sparse cell grid
 * around a sphere. The sprite tests build a material with one helper and unwrap the optional
 * variant result with another. The matrix tests compose a matrix from known parts and compare the
 * parts that come back. The grid tests fill cells by hand and compare whole output lists, so order
 * and duplicates count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>

#include "vexmora_core/geometry.hpp"

using namespace vexmora_core::geometry;

namespace {

using vexmora_core::material::Material;
using vexmora_core::material::Tiling;
using vexmora_core::material::TriplanarTiling;
using vexmora_core::material::UvTiling;

Material sheet(std::uint32_t cols, std::uint32_t rows, std::uint32_t cell, std::optional<Tiling> own = std::nullopt) {
  Material m;
  m.sheet_cols = cols;
  m.sheet_rows = rows;
  m.cell = cell;
  m.tiling = own;
  return m;
}

// EXPECT_TRUE records a failure but does not stop the test, so the default value is returned on a
// mismatch instead of letting std::get throw.
UvTiling uv_of(const std::optional<Tiling>& t) {
  EXPECT_TRUE(t && std::holds_alternative<UvTiling>(*t));
  return t && std::holds_alternative<UvTiling>(*t) ? std::get<UvTiling>(*t) : UvTiling{};
}

}  // namespace

TEST(SpriteFrame, SingleCellSheetsKeepTheirOwnTiling) {
  const std::optional<Tiling> owns[] = {std::nullopt, Tiling{UvTiling{{2, 3}, {0.1f, 0.2f}, 30.0f}},
                                        Tiling{TriplanarTiling{2.0f, 4.0f}}};
  // With a count of 0 or 1 on both axes there is nothing to cut out, so cell 3 and the texel size
  // have no effect and even an absent tiling comes back absent.
  for (const auto& own : owns)
    for (auto [cols, rows] : {std::pair{0u, 0u}, {1u, 1u}, {0u, 1u}})
      EXPECT_EQ(sprite_frame_uv(sheet(cols, rows, 3, own), {0.01f, 0.01f}), own);
}

TEST(SpriteFrame, CellRectangles) {
  struct Case {
    const char* what;
    std::uint32_t cols, rows, cell;
    glm::vec2 texel;
    glm::vec2 count, offset;
  };
  // Offsets are the cell's centre minus 0.5. Cell 5 of a 4 x 2 sheet is column 1, row 1: 1.5 / 4 -
  // 0.5 = -0.125 and 1.5 / 2 - 0.5 = 0.25. An inset shrinks the count from both sides, so the
  // centre and with it the offset stay put.
  const Case cases[] = {
      {"4 x 2, cell 5, no inset", 4, 2, 5, {0, 0}, {0.25f, 0.5f}, {-0.125f, 0.25f}},
      {"beyond the last cell draws the last", 4, 2, 99, {0, 0}, {0.25f, 0.5f}, {0.375f, 0.25f}},
      {"half-texel inset", 4, 2, 0, {1.0f / 64, 1.0f / 32}, {0.25f - 1.0f / 64, 0.5f - 1.0f / 32}, {-0.375f, -0.25f}},
      {"a huge texel is capped at a quarter cell", 2, 2, 3, {10.0f, 10.0f}, {0.25f, 0.25f}, {0.25f, 0.25f}},
      {"no rows given: one row", 3, 0, 1, {0, 0}, {1.0f / 3, 1.0f}, {0.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    // The material's own tiling is triplanar here, so uv_of also proves that a real sheet replaces
    // it with a UV tiling.
    UvTiling uv = uv_of(sprite_frame_uv(sheet(c.cols, c.rows, c.cell, Tiling{TriplanarTiling{}}), c.texel));
    EXPECT_EQ(uv.rotation, 0.0f) << c.what;
    EXPECT_NEAR(uv.count.x, c.count.x, 1e-6f) << c.what;
    EXPECT_NEAR(uv.count.y, c.count.y, 1e-6f) << c.what;
    EXPECT_NEAR(uv.offset.x, c.offset.x, 1e-6f) << c.what;
    EXPECT_NEAR(uv.offset.y, c.offset.y, 1e-6f) << c.what;
  }
}

TEST(SpriteFrame, NotANumberTexelLeavesTheCapInPlace) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  UvTiling uv = uv_of(sprite_frame_uv(sheet(2, 2, 0), {nan, 0.0f}));
  // A 2 x 2 cell is 0.5 wide and the cap is 0.125 a side, leaving 0.5 - 2 * 0.125 = 0.25.
  EXPECT_EQ(uv.count.x, 0.25f);  // inset = the quarter-cell cap
  EXPECT_EQ(uv.count.y, 0.5f);
}

namespace {

using vexmora_core::ecs::Quat;
using vexmora_core::ecs::Transform;

// |dot| of two unit quaternions: 1 when they are the same rotation (q or -q).
float same_rotation(const Quat& a, const glm::dquat& b) {
  return static_cast<float>(std::abs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w));
}

}  // namespace

TEST(MatrixDecompose, IdentityAndTranslation) {
  Transform t = transform_from_matrix(glm::dmat4(1.0));
  EXPECT_EQ(t.rotation, Quat());  // the identity
  EXPECT_EQ(t.scale, (vexmora_core::ecs::Vec3{1, 1, 1}));
  EXPECT_EQ(t.position, (vexmora_core::ecs::DVec3{0, 0, 0}));
  glm::dmat4 m(1.0);
  // Near 1e9 adjacent floats are 64 apart, so the 0.25 survives only if the position stays in
  // double throughout.
  m[3] = glm::dvec4(1e9 + 0.25, -2.5, 3.0, 1.0);
  EXPECT_EQ(transform_from_matrix(m).position, (vexmora_core::ecs::DVec3{1e9 + 0.25, -2.5, 3.0}));
}

TEST(MatrixDecompose, RecoversRotationAndScale) {
  // Each rotation lands in a different branch of the quaternion conversion.
  const glm::dquat rotations[] = {
      glm::angleAxis(0.3, glm::normalize(glm::dvec3(1, 2, 3))),
      glm::angleAxis(3.0, glm::dvec3(1, 0, 0)),
      glm::angleAxis(2.8, glm::normalize(glm::dvec3(0.1, 1, 0.2))),
      glm::angleAxis(3.1, glm::normalize(glm::dvec3(0.1, 0.2, 1))),
  };
  for (const auto& q : rotations) {
    // Scale is applied first, so the lengths of the first three columns are 2, 0.5 and 3, and the
    // translation column stays exactly (4, 5, 6).
    glm::dmat4 m = glm::translate(glm::dmat4(1.0), glm::dvec3(4, 5, 6)) * glm::mat4_cast(q) *
                   glm::scale(glm::dmat4(1.0), glm::dvec3(2, 0.5, 3));
    Transform t = transform_from_matrix(m);
    EXPECT_NEAR(same_rotation(t.rotation, q), 1.0f, 1e-6f);
    EXPECT_NEAR(t.scale.x, 2.0f, 1e-6f);
    EXPECT_NEAR(t.scale.y, 0.5f, 1e-6f);
    EXPECT_NEAR(t.scale.z, 3.0f, 1e-6f);
    EXPECT_EQ(t.position, (vexmora_core::ecs::DVec3{4, 5, 6}));
    // And back through the transform's own matrix.
    Transform again = transform_from_matrix(vexmora_core::ecs::transform_to_matrix(t));
    // The absolute value accepts q and -q, which are the same rotation.
    EXPECT_NEAR(std::abs(again.rotation.x * t.rotation.x + again.rotation.y * t.rotation.y +
                         again.rotation.z * t.rotation.z + again.rotation.w * t.rotation.w),
                1.0f, 1e-6f);
    EXPECT_NEAR(again.scale.z, t.scale.z, 1e-6f);
  }
}

TEST(MatrixDecompose, MirrorGivesNegativeXScaleAndProperRotation) {
  glm::dquat q = glm::angleAxis(0.7, glm::normalize(glm::dvec3(0, 1, 1)));
  // A unit quaternion cannot hold a reflection, so the sign has to go into the scale. Mirroring x
  // lets q itself come back; a mirror on y would come back as negative x with a further half turn
  // about z.
  glm::dmat4 m = glm::mat4_cast(q) * glm::scale(glm::dmat4(1.0), glm::dvec3(-1.5, 1, 1));
  Transform t = transform_from_matrix(m);
  EXPECT_NEAR(t.scale.x, -1.5f, 1e-6f);
  EXPECT_NEAR(t.scale.y, 1.0f, 1e-6f);
  const Quat& r = t.rotation;
  EXPECT_NEAR(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w, 1.0f, 1e-6f);
  EXPECT_NEAR(same_rotation(r, q), 1.0f, 1e-6f);
}

TEST(CellGridQuery, NonFiniteQueriesReturnExactlyTheAlwaysList) {
  CellGrid g;
  g.always = {9, 2, 9};
  g.cells[{0, 0, 0}] = {1};
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (auto [c, r] : {std::pair{glm::vec3(0), nan}, {glm::vec3(0), inf}, {glm::vec3(nan, 0, 0), 1.0f}}) {
    std::vector<std::uint32_t> out;
    grid_query_sphere(g, c, r, out);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{9, 2, 9}));  // unsorted, duplicates kept
  }
  // A finite query over a grid with no cells also leaves the list in its stored order, 5 before 1.
  CellGrid empty;
  empty.always = {5, 1};
  std::vector<std::uint32_t> out;
  grid_query_sphere(empty, glm::vec3(0), 1.0f, out);
  EXPECT_EQ(out, (std::vector<std::uint32_t>{5, 1}));
}

TEST(CellGridQuery, ListsEachItemOnceWhicheverWalkIsTaken) {
  CellGrid g;
  g.cell_size = 2.0f;
  g.always = {100};
  g.cells[{0, 0, 0}] = {7, 3};
  g.cells[{1, 0, 0}] = {3, 8};    // item 3 spans two cells
  g.cells[{-1, -1, 0}] = {4};
  g.cells[{5, 5, 5}] = {50};      // out of range
  // Ranges of 8 and 64 cells against 4 occupied ones: the occupied cells are
  // walked.
  std::vector<std::uint32_t> small;
  grid_query_sphere(g, {1.0f, 0.5f, 0.5f}, 0.4f, small);
  EXPECT_EQ(small, (std::vector<std::uint32_t>{3, 7, 8, 100}));
  std::vector<std::uint32_t> wide;
  // Four cells per axis now reach {-1, -1, 0} and add item 4, while {5, 5, 5} stays outside.
  grid_query_sphere(g, {1.0f, 0.5f, 0.5f}, 2.5f, wide);
  EXPECT_EQ(wide, (std::vector<std::uint32_t>{3, 4, 7, 8, 100}));
  // With more occupied cells than the 64 in range, the range is visited cell
  // by cell instead; the answer is the same.
  CellGrid big = g;
  // The extra cells start at x = 100, far out of range, so they change the choice of walk but not
  // the result.
  for (int i = 0; i < 200; ++i) big.cells[{100 + i, 0, 0}] = {1000u + i};
  std::vector<std::uint32_t> visit;
  grid_query_sphere(big, {1.0f, 0.5f, 0.5f}, 2.5f, visit);
  EXPECT_EQ(visit, wide);
  // Huge queries are clamped, not overflowed.
  std::vector<std::uint32_t> huge;
  grid_query_sphere(g, {0, 0, 0}, 1e30f, huge);
  // Item 50 appears only here, as the clamped range still has to cover {5, 5, 5}.
  EXPECT_EQ(huge, (std::vector<std::uint32_t>{3, 4, 7, 8, 50, 100}));
}
