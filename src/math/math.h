// Single-precision vector and matrix math shared by the whole program.
//
// Conventions: row vectors, p' = p x M; matrices stored row after row (element [r][c] at
// index 4r + c); the translation of an affine matrix in row 3; products read left to right
// (A x B applies A first). World and view space are left-handed with y up, the camera looks
// along +z, clip depth runs from 0 (near) to 1 (far). Matrices go into constant buffers
// exactly as stored.
//
// Every operation is a pure function; none allocates or fails. Results follow the written
// formulas in float32 (the build forbids contraction into fused multiply-adds).
#pragma once

#include <cstdint>

struct Float2 {
  float x, y;
};

struct Float3 {
  float x, y, z;
};

struct alignas(16) Vec4 {
  float x, y, z, w;
};

struct alignas(16) Mat4 {
  float m[4][4];
};

static_assert(sizeof(Float2) == 8 && sizeof(Float3) == 12, "packed float records");
static_assert(sizeof(Vec4) == 16 && sizeof(Mat4) == 64, "GPU layouts");

Mat4 Mat4Identity();
// A x B: row i of the result is sum over k of A[i][k] x row k of B.
Mat4 Mat4Multiply(const Mat4& a, const Mat4& b);
// General inverse by cofactors; 1 / det is formed unchecked, so a singular matrix gives
// non-finite elements.
Mat4 Mat4Inverse(const Mat4& m);
Mat4 Mat4Scaling(float sx, float sy, float sz);
Mat4 Mat4Translation(float tx, float ty, float tz);
// Rotation about y through FastSinCos; a positive angle turns +z toward +x.
Mat4 Mat4RotationY(float angle);
Mat4 Mat4LookToLH(const Vec4& eye, const Vec4& direction, const Vec4& up);
Mat4 Mat4LookAtLH(const Vec4& eye, const Vec4& target, const Vec4& up);
// Depth 0 to 1; the cotangent of fovY / 2 comes from FastSinCos.
Mat4 Mat4PerspectiveFovLH(float fovY, float aspect, float nearZ, float farZ);

float Vec3Dot(const Vec4& a, const Vec4& b);
// w of the result is 0.
Vec4 Vec3Cross(const Vec4& a, const Vec4& b);
// Divides all four components by the length of (x, y, z); a zero vector gives (0, 0, 0, 0)
// and an infinite squared length gives four quiet NaNs (0x7FC00000).
Vec4 Vec3Normalize(const Vec4& v);

// Polynomial sine and cosine after range reduction to [-pi, pi] in float32; |x| must stay
// below about 1.3e10 so that x / 2pi fits a 32-bit integer.
void FastSinCos(float x, float* sinOut, float* cosOut);

// v x M with all four components (w taken as given).
Vec4 Vec4Transform(const Vec4& v, const Mat4& m);
