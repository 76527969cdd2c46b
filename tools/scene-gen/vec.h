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
  SVec3 Origin{0, 0, 0};
  SVec3 AxisX{1, 0, 0};
  SVec3 AxisY{0, 1, 0};
  SVec3 AxisZ{0, 0, 1};

  SVec3 Point(SVec3 p) const { return Origin + AxisX * p.x + AxisY * p.y + AxisZ * p.z; }
  SVec3 Direction(SVec3 d) const { return AxisX * d.x + AxisY * d.y + AxisZ * d.z; }
  bool Mirrors() const { return Dot(Cross(AxisX, AxisY), AxisZ) < 0; }

  static SXform Translation(SVec3 t) {
    SXform x;
    x.Origin = t;
    return x;
  }
  // Turns +z toward +x by angle radians about the y axis, then moves to t.
  static SXform YawAt(SVec3 t, double angle) {
    SXform x;
    double s = std::sin(angle), c = std::cos(angle);
    x.Origin = t;
    x.AxisX = {c, 0, -s};
    x.AxisZ = {s, 0, c};
    return x;
  }
  // This placement applied after local (local first, then this).
  SXform Then(const SXform& local) const {
    SXform r;
    r.Origin = Point(local.Origin);
    r.AxisX = Direction(local.AxisX);
    r.AxisY = Direction(local.AxisY);
    r.AxisZ = Direction(local.AxisZ);
    return r;
  }
};

}  // namespace scenegen
