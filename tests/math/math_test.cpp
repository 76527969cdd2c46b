/*
 * Pins the numeric behaviour of the fast sine and cosine, vector normalization and matrix helpers.
 * Exact comparisons mark results callers may rely on, tolerances mark approximations.
 */
#include "math/math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace {

TEST(FastSinCos, ExactAtZeroAndPi) {
  float s, c;
  FastSinCos(0.0f, &s, &c);
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(c, 1.0f);
  // The float nearest to pi lies about 8.7e-8 above it, so its true sine is not zero; the function
  // must return zero all the same.
  FastSinCos(3.14159274f, &s, &c);
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(c, -1.0f);
}

TEST(FastSinCos, OddSineEvenCosineAndCloseToLibrary) {
  // The inputs lie on both sides of pi/2 and pi and go beyond a full turn, so range reduction is
  // covered too.
  for (float x : {0.1f, 0.7f, 1.5f, 1.6f, 2.9f, 3.3f, 6.0f, 7.5f, 100.0f}) {
    float s, c, sn, cn;
    FastSinCos(x, &s, &c);
    FastSinCos(-x, &sn, &cn);
    EXPECT_EQ(sn, -s) << x;
    EXPECT_EQ(cn, c) << x;
    EXPECT_NEAR(s, std::sin(static_cast<double>(x)), 2e-5) << x;
    EXPECT_NEAR(c, std::cos(static_cast<double>(x)), 2e-5) << x;
  }
}

TEST(Vec3Normalize, SpecialCases) {
  Vec4 z = Vec3Normalize(Vec4{0, 0, 0, 5});
  EXPECT_EQ(z.x, 0.0f);
  EXPECT_EQ(z.w, 0.0f);
  // An infinite length turns the whole vector into NaN. The bits are compared because a NaN never
  // equals itself.
  Vec4 inf = Vec3Normalize(Vec4{INFINITY, 1, 1, 1});
  EXPECT_EQ(std::bit_cast<uint32_t>(inf.x), 0x7FC00000u);
  EXPECT_EQ(std::bit_cast<uint32_t>(inf.w), 0x7FC00000u);
  // The length comes from x, y and z alone: sqrt(9 + 16) = 5, so w becomes 10 / 5 = 2.
  Vec4 n = Vec3Normalize(Vec4{3, 0, 4, 10});
  EXPECT_FLOAT_EQ(n.x, 0.6f);
  EXPECT_FLOAT_EQ(n.z, 0.8f);
  EXPECT_FLOAT_EQ(n.w, 2.0f);  // w is divided too
}

TEST(Mat4, InverseOfAffineProductIsIdentity) {
  const Mat4 m = Mat4Multiply(Mat4Multiply(Mat4Scaling(2, 3, 0.5f), Mat4RotationY(0.8f)),
                              Mat4Translation(10, -4, 7));
  const Mat4 p = Mat4Multiply(m, Mat4Inverse(m));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(p.m[r][c], r == c ? 1.0f : 0.0f, 1e-5f);
}

TEST(Mat4, SingularInverseIsNonFinite) {
  // A zero scale makes the determinant zero. Even the element of an unscaled axis is then
  // non-finite, which is how a caller can detect it.
  const Mat4 inv = Mat4Inverse(Mat4Scaling(1, 0, 1));
  EXPECT_FALSE(std::isfinite(inv.m[0][0]));
}

TEST(Mat4, RotationTurnsZTowardX) {
  const Vec4 p = Vec4Transform(Vec4{0, 0, 1, 1}, Mat4RotationY(1.5707964f));
  EXPECT_NEAR(p.x, 1.0f, 1e-6f);
  EXPECT_NEAR(p.z, 0.0f, 1e-6f);
}

TEST(Mat4, LookToAndPerspective) {
  const Mat4 v = Mat4LookToLH(Vec4{0, 0, 0, 1}, Vec4{0, 0, 1, 0}, Vec4{0, 1, 0, 0});
  EXPECT_EQ(v.m[3][0], 0.0f);
  EXPECT_EQ(v.m[3][1], 0.0f);
  EXPECT_EQ(v.m[3][2], 0.0f);
  EXPECT_EQ(v.m[3][3], 1.0f);
  const Mat4 eye = Mat4LookAtLH(Vec4{1, 2, 3, 1}, Vec4{1, 2, 13, 1}, Vec4{0, 1, 0, 0});
  // The point lies 5 in front of the eye (8 - 3), although the look-at target is 10 away: the view
  // direction is normalized.
  const Vec4 t = Vec4Transform(Vec4{1, 2, 8, 1}, eye);
  EXPECT_NEAR(t.z, 5.0f, 1e-6f);
  const Mat4 proj = Mat4PerspectiveFovLH(1.0f, 2.0f, 1.0f, 100.0f);
  const Vec4 nearPoint = Vec4Transform(Vec4{0, 0, 1, 1}, proj);
  const Vec4 farPoint = Vec4Transform(Vec4{0, 0, 100, 1}, proj);
  EXPECT_NEAR(nearPoint.z / nearPoint.w, 0.0f, 1e-6f);
  EXPECT_NEAR(farPoint.z / farPoint.w, 1.0f, 1e-6f);
  // An aspect ratio of 2 halves the horizontal scale relative to the vertical one.
  EXPECT_FLOAT_EQ(proj.m[0][0] * 2.0f, proj.m[1][1]);
}

}  // namespace
