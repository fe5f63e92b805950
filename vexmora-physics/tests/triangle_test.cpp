#include "vexmora_physics/triangle.hpp"

#include <gtest/gtest.h>

namespace {

using vexmora_physics::basis_coordinates;
using vexmora_physics::closest_point_on_triangle;
using vexmora_physics::Vec3;

TEST(ClosestPointOnTriangle, Regions) {
  const Vec3 a(0, 0, 0), b(4, 0, 0), c(0, 4, 0);
  struct Case {
    Vec3 p, expected;
  };
  const Case cases[] = {
      {{1, 1, 5}, {1, 1, 0}},     // above the face: its projection
      {{7, -1, 2}, b},            // beyond b: b exactly
      {{-2, -3, 1}, a},           // beyond a
      {{-1, 9, 0}, c},            // beyond c
      {{2, -5, 0}, {2, 0, 0}},    // beside edge ab
      {{-5, 2, 0}, {0, 2, 0}},    // beside edge ac
      {{4, 4, 0}, {2, 2, 0}},     // beside edge bc
  };
  for (const Case& k : cases) {
    const Vec3 q = closest_point_on_triangle(k.p, a, b, c);
    EXPECT_EQ(q, k.expected) << k.p.x << "," << k.p.y << "," << k.p.z;
  }
  const Vec3 same(3, -2, 7);
  EXPECT_EQ(closest_point_on_triangle(Vec3(9, 9, 9), same, same, same), same);
  // Collinear corners answer a point of the segment, never NaN.
  const Vec3 q = closest_point_on_triangle(Vec3(1, 1, 0), a, b, Vec3(2, 0, 0));
  EXPECT_EQ(q, Vec3(1, 0, 0));
}

TEST(BasisCoordinates, SolvesOrGivesZero) {
  const Vec3 p(1.5f, -2.0f, 3.25f);
  EXPECT_EQ(basis_coordinates(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), p), p);
  EXPECT_EQ(basis_coordinates(Vec3(2, 0, 0), Vec3(0, 4, 0), Vec3(0, 0, 0.5f), Vec3(2, 4, 1)), Vec3(1, 1, 2));
  EXPECT_EQ(basis_coordinates(Vec3(1, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, 1), p), Vec3(0));
  EXPECT_EQ(basis_coordinates(Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1), Vec3(NAN, 0, 0)), Vec3(0));
}

}  // namespace
