/*
 * Checks the skeleton layer: building global matrices from local transforms, finding joints by
 * name, splitting a matrix back into a transform, and interpolating. Matrices are built parent
 * first, so a joint must come after its parent in the list. Poses may be shorter than the
 * skeleton, in which case the rest transform fills in. Rotations are compared without regard to
 * the quaternion's sign, except where the sign itself is under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/quaternion.hpp>

#include "vexmora_anim/lib.hpp"

namespace vexmora_anim {
namespace {
using vexmora_core::math::quat_xyzw;

// glm indexes a matrix by column first, then row.
void expect_mat_near(const Mat4& a, const Mat4& b, float eps = 1e-5f) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(a[c][r], b[c][r], eps) << "column " << c << " row " << r;
}

Joint joint(std::optional<std::uint32_t> parent, Trs rest, std::string name, Vec3 pivot = Vec3(0.0f)) {
  return Joint{parent, rest, std::move(name), pivot};
}

TEST(Skeleton, EmptyAndShortPoses) {
  const Skeleton empty(std::vector<Joint>{});
  // Starts with a stale matrix so that an empty skeleton must be seen to clear the output.
  std::vector<Mat4> out{Mat4(2.0f)};
  global_joint_matrices(empty, {}, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(empty.rest_pose().empty());

  Trs root;
  root.translation = Vec3(1, 0, 0);
  Trs child;
  child.translation = Vec3(0, 2, 0);
  child.scale = Vec3(2.0f);
  const Skeleton s({joint(std::nullopt, root, "root"), joint(0, child, "child")});
  std::vector<Mat4> rest, from_empty;
  global_joint_matrices(s, s.rest_pose(), rest);
  global_joint_matrices(s, {}, from_empty);  // missing joints read as their rest
  ASSERT_EQ(rest.size(), 2u);
  expect_mat_near(rest[1], from_empty[1]);
  // The child sits at the root's (1, 0, 0) plus its own (0, 2, 0), and column 0 carries its scale
  // of 2.
  EXPECT_NEAR(rest[1][3].x, 1.0f, 1e-6f);
  EXPECT_NEAR(rest[1][3].y, 2.0f, 1e-6f);
  EXPECT_NEAR(rest[1][0].x, 2.0f, 1e-6f);
}

TEST(Skeleton, LaterNameWinsInTheBoneIndex) {
  const Skeleton s({joint(std::nullopt, {}, "Hip"), joint(0, {}, "Hip"), joint(0, {}, "Leg")});
  EXPECT_EQ(s.find("Hip"), 1u);
  EXPECT_EQ(s.find("Leg"), 2u);
  EXPECT_FALSE(s.find("Arm"));
}

TEST(Skeleton, PivotKeepsItsPointWhileRotating) {
  Trs rest;
  rest.translation = Vec3(0, 1, 0);
  const Vec3 pivot(1, 0, 0);
  const Skeleton plain({joint(std::nullopt, rest, "a")});
  const Skeleton pivoted({joint(std::nullopt, rest, "a", pivot)});
  std::vector<Mat4> a, b;
  global_joint_matrices(plain, plain.rest_pose(), a);
  global_joint_matrices(pivoted, pivoted.rest_pose(), b);
  expect_mat_near(a[0], b[0]);  // no effect at rest

  Trs turned = rest;
  // Without a pivot this turn would take the point (1, 0, 0) to (0, 2, 0): rotated to (0, 1, 0),
  // then raised by the rest translation.
  turned.rotation = glm::angleAxis(glm::radians(90.0f), Vec3(0, 0, 1));
  global_joint_matrices(pivoted, {turned}, b);
  const glm::vec4 moved = b[0] * glm::vec4(pivot, 1.0f);
  EXPECT_NEAR(moved.x, 1.0f, 1e-5f);  // the pivot stays where the rest puts it: (1, 1, 0)
  EXPECT_NEAR(moved.y, 1.0f, 1e-5f);
  EXPECT_NEAR(moved.z, 0.0f, 1e-5f);
}

TEST(Skeleton, ParentAfterChildPanics) {
  // Joint 0 names joint 1 as its parent, whose matrix is not built yet when joint 0 needs it.
  const Skeleton s({joint(1, {}, "a"), joint(std::nullopt, {}, "b")});
  std::vector<Mat4> out;
  EXPECT_DEATH(global_joint_matrices(s, {}, out), "index out of range");
}

TEST(Skeleton, MatrixToTrsRoundTrips) {
  // At 3.1 rad, close to a half turn, w is only about 0.02, so a conversion that divides by w
  // would lose precision. One such turn about each axis makes x, y and z the largest part in turn.
  const Quat rotations[] = {Quat(1, 0, 0, 0), glm::angleAxis(2.5f, glm::normalize(Vec3(1, 2, 3))),
                            glm::angleAxis(3.1f, Vec3(1, 0, 0)), glm::angleAxis(3.1f, Vec3(0, 1, 0)),
                            glm::angleAxis(3.1f, Vec3(0, 0, 1)), glm::angleAxis(0.3f, Vec3(0, 0, 1))};
  for (const Quat& r : rotations) {
    for (const Vec3& scale : {Vec3(1, 2, 3), Vec3(-2, 1, 0.5f)}) {
      Trs p;
      p.translation = Vec3(4, -5, 6);
      p.rotation = r;
      p.scale = scale;
      const Mat4 m = trs_matrix(p, Vec3(0.0f), p);
      const Trs back = matrix_to_trs(m);
      // A negative scale comes back on x, with the rotation that rebuilds the matrix.
      expect_mat_near(trs_matrix(back, Vec3(0.0f), back), m, 1e-4f);
      EXPECT_EQ(std::signbit(back.scale.x), std::signbit(scale.x));
      if (scale.x > 0) {
        EXPECT_NEAR(std::fabs(glm::dot(back.rotation, r)), 1.0f, 1e-5f);
        EXPECT_NEAR(back.scale.y, scale.y, 1e-5f);
      }
      // The rotation-only shortcut must agree with the full split, for negative scale too.
      EXPECT_NEAR(std::fabs(glm::dot(matrix_rotation(m), back.rotation)), 1.0f, 1e-5f);
    }
  }
}

TEST(Skeleton, SlerpAndBlend) {
  const Quat q = glm::angleAxis(1.0f, glm::normalize(Vec3(1, 1, 0)));
  for (float t : {0.0f, 0.3f, 1.0f}) {
    const Quat r = quat_slerp(q, -q, t);
    // No absolute value here: the result must keep the sign of the first argument, so -q has to be
    // flipped before blending.
    EXPECT_NEAR(glm::dot(r, q), 1.0f, 1e-6f) << t;
  }
  // A dot product of 0.99999994 takes the normalised linear path.
  const Quat a = quat_xyzw(0, 0, 0, 1);
  // The spherical formula divides by the sine of the angle, which is close to zero for rotations
  // this near to each other.
  const Quat b = glm::normalize(quat_xyzw(0.000345f, 0, 0, 1));
  const Quat mid = quat_slerp(a, b, 0.5f);
  EXPECT_TRUE(std::isfinite(mid.x));
  EXPECT_NEAR(glm::length(mid), 1.0f, 1e-6f);
  const Quat quarter = quat_slerp(a, glm::angleAxis(1.0f, Vec3(0, 0, 1)), 0.25f);
  EXPECT_NEAR(glm::angle(quarter), 0.25f, 1e-5f);

  Trs x, y;
  y.translation = Vec3(2, 0, 0);
  y.scale = Vec3(3.0f);
  // At 1.5 the blend runs past `y`: 0 + 1.5 * 2 = 3 for x, and 1 + 1.5 * (3 - 1) = 4 for the
  // scale.
  const Trs over = Trs::blend(x, y, 1.5f);  // not clamped
  EXPECT_FLOAT_EQ(over.translation.x, 3.0f);
  EXPECT_FLOAT_EQ(over.scale.y, 4.0f);
}

}  // namespace
}  // namespace vexmora_anim
