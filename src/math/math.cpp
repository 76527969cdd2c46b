/*
 * Computes the matrices and vectors behind object, view and projection transforms. The view matrix
 * builders rest on Vec3Normalize, Vec3Cross and Vec3Dot, and Mat4LookAtLH only forms a direction
 * for Mat4LookToLH. Rotation and projection take sine and cosine from FastSinCos, so a change to
 * its polynomials shifts both. Mat4Inverse gets its cofactors from Minor.
 */
#include "math/math.h"

#include <bit>
#include <cmath>

namespace {

constexpr float FloatBits(uint32_t bits) { return std::bit_cast<float>(bits); }

// Bit patterns pin each constant to one exact float32. The polynomial coefficients are stored as
// magnitudes, and FastSinCos applies their alternating signs.
constexpr float kInvTwoPi = FloatBits(0x3E22F983);
constexpr float kTwoPi = FloatBits(0x40C90FDB);
constexpr float kHalfPi = FloatBits(0x3FC90FDB);
constexpr float kPi = FloatBits(0x40490FDB);
constexpr float kSin5 = FloatBits(0x32CD365B);
constexpr float kSin4 = FloatBits(0x3638B88E);
constexpr float kSin3 = FloatBits(0x39500BF1);
constexpr float kSin2 = FloatBits(0x3C088886);
constexpr float kSin1 = FloatBits(0x3E2AAAAB);
constexpr float kCos5 = FloatBits(0x348BDD11);
constexpr float kCos4 = FloatBits(0x37CFB4C2);
constexpr float kCos3 = FloatBits(0x3AB609AA);
constexpr float kCos2 = FloatBits(0x3D2AAAA3);

// Determinant of the 3x3 minor of m without row r and column c.
float Minor(const Mat4& m, int r, int c) {
  // The indices that remain, in rising order: leaving out row 1 gives rows {0, 2, 3}.
  int rows[3], cols[3];
  for (int i = 0, n = 0; i < 4; ++i)
    if (i != r) rows[n++] = i;
  for (int i = 0, n = 0; i < 4; ++i)
    if (i != c) cols[n++] = i;
  auto e = [&](int i, int j) { return m.m[rows[i]][cols[j]]; };
  return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
         e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
         e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

}  // namespace

Mat4 Mat4Identity() { return Mat4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

Mat4 Mat4Multiply(const Mat4& a, const Mat4& b) {
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                  a.m[i][3] * b.m[3][j];
  return r;
}

Mat4 Mat4Inverse(const Mat4& m) {
  float cof[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) cof[i][j] = ((i + j) & 1 ? -1.0f : 1.0f) * Minor(m, i, j);
  // Expanding along row 0 reuses cofactors already computed. For a scaling by (2, 4, 1) the
  // determinant is 8 and cof[0][0] is 4, so element [0][0] of the inverse becomes 0.5.
  const float det =
      m.m[0][0] * cof[0][0] + m.m[0][1] * cof[0][1] + m.m[0][2] * cof[0][2] + m.m[0][3] * cof[0][3];
  const float invDet = 1.0f / det;
  Mat4 r;
  // The indices of cof are swapped on purpose: the inverse is the transposed cofactor matrix over
  // the determinant.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[i][j] = cof[j][i] * invDet;
  return r;
}

Mat4 Mat4Scaling(float sx, float sy, float sz) {
  return Mat4{{{sx, 0, 0, 0}, {0, sy, 0, 0}, {0, 0, sz, 0}, {0, 0, 0, 1}}};
}

Mat4 Mat4Translation(float tx, float ty, float tz) {
  return Mat4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {tx, ty, tz, 1}}};
}

Mat4 Mat4RotationY(float angle) {
  float s, c;
  FastSinCos(angle, &s, &c);
  return Mat4{{{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}}};
}

// The camera axes form the columns, which inverts the rotation, and row 3 moves the eye to the
// origin: an eye at (0, 0, -5) looking along +z gives the world origin a view z of 5. An up vector
// parallel to direction makes the cross product zero, so r0 and r1 become zero and the matrix is
// singular.
Mat4 Mat4LookToLH(const Vec4& eye, const Vec4& direction, const Vec4& up) {
  const Vec4 r2 = Vec3Normalize(direction);
  const Vec4 r0 = Vec3Normalize(Vec3Cross(up, r2));
  // Already of unit length, because r2 and r0 are perpendicular unit vectors.
  const Vec4 r1 = Vec3Cross(r2, r0);
  return Mat4{{{r0.x, r1.x, r2.x, 0},
               {r0.y, r1.y, r2.y, 0},
               {r0.z, r1.z, r2.z, 0},
               {-Vec3Dot(r0, eye), -Vec3Dot(r1, eye), -Vec3Dot(r2, eye), 1}}};
}

Mat4 Mat4LookAtLH(const Vec4& eye, const Vec4& target, const Vec4& up) {
  const Vec4 direction{target.x - eye.x, target.y - eye.y, target.z - eye.z, target.w - eye.w};
  return Mat4LookToLH(eye, direction, up);
}

Mat4 Mat4PerspectiveFovLH(float fovY, float aspect, float nearZ, float farZ) {
  float s, c;
  FastSinCos(fovY * 0.5f, &s, &c);
  const float yScale = c / s;
  const float xScale = yScale / aspect;
  // With near 1 and far 11, q is 1.1: z = 1 gives 1.1 - 1.1 = 0, and z = 11 gives 11, which the
  // divide by w = z turns into 1. Equal near and far distances would divide by zero.
  const float q = farZ / (farZ - nearZ);
  return Mat4{{{xScale, 0, 0, 0}, {0, yScale, 0, 0}, {0, 0, q, 1}, {0, 0, -q * nearZ, 0}}};
}

float Vec3Dot(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vec4 Vec3Cross(const Vec4& a, const Vec4& b) {
  return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

Vec4 Vec3Normalize(const Vec4& v) {
  const float len2 = v.x * v.x + v.y * v.y + v.z * v.z;
  // Components near 1e20 overflow the squared sum. Without this case, dividing by infinity would
  // turn them into a plausible zero vector.
  if (len2 == INFINITY) {
    const float nan = FloatBits(0x7FC00000);
    return Vec4{nan, nan, nan, nan};
  }
  const float len = std::sqrt(len2);
  if (len == 0.0f) return Vec4{0, 0, 0, 0};
  return Vec4{v.x / len, v.y / len, v.z / len, v.w / len};
}

void FastSinCos(float x, float* sinOut, float* cosOut) {
  // Reduce to [-pi, pi]: round x / 2pi half away from zero.
  float q = x * kInvTwoPi;
  // The integer cast truncates toward zero, so the added half turns it into rounding. For x = 10,
  // q goes from about 1.59 to 2.09 and then 2, leaving y at about -2.566.
  q = x >= 0.0f ? q + 0.5f : q - 0.5f;
  q = static_cast<float>(static_cast<int32_t>(q));
  float y = x - q * kTwoPi;

  // Fold to [-pi/2, pi/2]; the cosine changes sign there.
  float sign;
  // Mirroring about a quarter turn keeps the sine and negates the cosine. The y of -2.566 becomes
  // about -0.575, giving sine -0.544 and cosine -0.839, the values for x = 10.
  if (y > kHalfPi) {
    y = kPi - y;
    sign = -1.0f;
  } else if (y < -kHalfPi) {
    y = -kPi - y;
    sign = -1.0f;
  } else {
    sign = 1.0f;
  }
  const float y2 = y * y;
  *sinOut = (((((-kSin5 * y2 + kSin4) * y2 - kSin3) * y2 + kSin2) * y2 - kSin1) * y2 + 1.0f) * y;
  *cosOut = sign * (((((-kCos5 * y2 + kCos4) * y2 - kCos3) * y2 + kCos2) * y2 - 0.5f) * y2 + 1.0f);
}

// Each result component is v against one column of m. A w of 1 adds the translation in row 3, and
// a w of 0 leaves it out, as directions need.
Vec4 Vec4Transform(const Vec4& v, const Mat4& m) {
  Vec4 r;
  r.x = v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + v.w * m.m[3][0];
  r.y = v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + v.w * m.m[3][1];
  r.z = v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + v.w * m.m[3][2];
  r.w = v.x * m.m[0][3] + v.y * m.m[1][3] + v.z * m.m[2][3] + v.w * m.m[3][3];
  return r;
}
