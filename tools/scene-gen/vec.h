// Small double-precision vector and placement types for building scene geometry.
//
// Geometry is built in double precision and rounded only when written, so the files do not
// depend on the order in which floating-point steps happen to round.
#pragma once

#include <cmath>

namespace scenegen {

constexpr double kPi = 3.14159265358979323846;

struct SVec2 {
  double x = 0, y = 0;
};

struct SVec3 {
  double x = 0, y = 0, z = 0;
};

inline SVec2 operator+(SVec2 a, SVec2 b) { return {a.x + b.x, a.y + b.y}; }
inline SVec2 operator-(SVec2 a, SVec2 b) { return {a.x - b.x, a.y - b.y}; }
inline SVec2 operator*(SVec2 a, double s) { return {a.x * s, a.y * s}; }

inline SVec3 operator+(SVec3 a, SVec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline SVec3 operator-(SVec3 a, SVec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline SVec3 operator-(SVec3 a) { return {-a.x, -a.y, -a.z}; }
inline SVec3 operator*(SVec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(SVec3 a, SVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline SVec3 Cross(SVec3 a, SVec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(SVec3 a) { return std::sqrt(Dot(a, a)); }
// Unit vector along a; a zero vector stays zero.
inline SVec3 Normalize(SVec3 a) {
  double l = Length(a);
  return l > 0 ? a * (1.0 / l) : a;
}
inline SVec3 Lerp(SVec3 a, SVec3 b, double t) { return a + (b - a) * t; }

// A rigid placement with optional uniform scale: p' = origin + axisX p.x + axisY p.y + axisZ p.z.
// The axes are orthogonal and of equal length; a mirroring placement (negative determinant) is
// allowed and the shape builder then reverses face windings.
struct SXform {
  SVec3 origin{0, 0, 0};
  SVec3 axisX{1, 0, 0};
  SVec3 axisY{0, 1, 0};
  SVec3 axisZ{0, 0, 1};

  SVec3 Point(SVec3 p) const { return origin + axisX * p.x + axisY * p.y + axisZ * p.z; }
  SVec3 Direction(SVec3 d) const { return axisX * d.x + axisY * d.y + axisZ * d.z; }
  bool Mirrors() const { return Dot(Cross(axisX, axisY), axisZ) < 0; }

  static SXform Translation(SVec3 t) {
    SXform x;
    x.origin = t;
    return x;
  }
  // Turns +z toward +x by angle radians about the y axis, then moves to t.
  static SXform YawAt(SVec3 t, double angle) {
    SXform x;
    double s = std::sin(angle), c = std::cos(angle);
    x.origin = t;
    x.axisX = {c, 0, -s};
    x.axisZ = {s, 0, c};
    return x;
  }
  // This placement applied after local (local first, then this).
  SXform Then(const SXform& local) const {
    SXform r;
    r.origin = Point(local.origin);
    r.axisX = Direction(local.axisX);
    r.axisY = Direction(local.axisY);
    r.axisZ = Direction(local.axisZ);
    return r;
  }
};

}  // namespace scenegen
