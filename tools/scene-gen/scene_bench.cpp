// A cast-iron park bench with wooden slats: three iron frames (two ends with armrests and
// scrolls, one middle support), six seat slats and four back slats bolted to them.
//
// About 200 units long, 95 high and 60 deep (x along the bench, the seat faces +z), so that at
// the program's import scale of 0.3 it stands about 28 units high among the houses' scale.
#include <cmath>
#include <functional>

#include "random.h"
#include "scene_assets.h"
#include "shape_builder.h"

namespace scenegen {

namespace {

enum EBenchMaterial { kIron, kWood, kBolt };

// A curve in the side (z, y) plane, sampled at t in [0, 1].
using SideCurve = std::function<SVec2(double)>;

std::vector<SVec3> SamplePath(const SideCurve& curve, double x, int points) {
  std::vector<SVec3> path;
  for (int i = 0; i < points; ++i) {
    SVec2 p = curve(static_cast<double>(i) / (points - 1));
    path.push_back({x, p.y, p.x});
  }
  return path;
}

SVec2 Bezier(SVec2 a, SVec2 b, SVec2 c, double t) {
  double s = 1 - t;
  return a * (s * s) + b * (2 * s * t) + c * (t * t);
}

const SideCurve kFrontLeg = [](double t) {
  return SVec2{20 + 2 * t - 3 * std::sin(kPi * t), 1.4 + 42.6 * t};
};
const SideCurve kRearLeg = [](double t) { return Bezier({-22, 1.4}, {-15, 20}, {-16, 43}, t); };
const SideCurve kBackSupport = [](double t) { return Bezier({-16, 43}, {-19, 72}, {-32, 95}, t); };
const SideCurve kSeatRail = [](double t) { return SVec2{24 - 41 * t, 44 - 2 * t - 2.5 * std::sin(kPi * t)}; };
const SideCurve kArmSupport = [](double t) { return Bezier({21.5, 43}, {25, 54}, {24, 66}, t); };
// Armrest: from the back support forward, then a scroll curling down and inward.
const SideCurve kArmrest = [](double t) {
  const double straight = 0.55;
  if (t <= straight) return SVec2{-25 + 49 * (t / straight), 66 - 1.5 * std::sin(kPi * t / straight)};
  double s = (t - straight) / (1 - straight);
  double angle = kPi * 0.5 - s * 2.6 * kPi;
  double radius = 4.2 - 2.6 * s;
  return SVec2{24 + radius * std::cos(angle), 61.8 + radius * std::sin(angle)};
};

// Point and unit in-plane normal (pointing up/forward) of a side curve.
void CurveFrame(const SideCurve& curve, double t, SVec2& point, SVec2& normal) {
  point = curve(t);
  SVec2 d = curve(std::min(t + 1e-3, 1.0)) - curve(std::max(t - 1e-3, 0.0));
  double l = std::sqrt(d.x * d.x + d.y * d.y);
  normal = {-d.y / l, d.x / l};
  if (normal.y < 0 || (std::fabs(normal.y) < 1e-6 && normal.x < 0)) normal = normal * -1.0;
}

// A slat from x0 to x1: chamfered rectangle section centred at (z, y), width along dir.
void Slat(CShapeBuilder& shapes, double x0, double x1, SVec2 centre, SVec2 dir, double width,
          double thickness) {
  SVec2 up{-dir.y, dir.x};
  const double hw = width * 0.5, ht = thickness * 0.5, c = thickness * 0.3;
  const SVec2 section[8] = {{hw - c, -ht}, {hw, -ht + c}, {hw, ht - c},   {hw - c, ht},
                            {-hw + c, ht}, {-hw, ht - c}, {-hw, -ht + c}, {-hw + c, -ht}};
  std::vector<SVec3> a, b;
  for (const SVec2& s : section) {
    SVec2 p = centre + dir * s.x + up * s.y;
    a.push_back({x0, p.y, p.x});
    b.push_back({x1, p.y, p.x});
  }
  shapes.Loft(a, b, true, true);
}

void Frame(CShapeBuilder& shapes, double x, bool withArm) {
  const SVec3 across{1, 0, 0};
  const double w = 4.5, h = 3.6;
  shapes.Tube(SamplePath(kFrontLeg, x, 14), across, w, h);
  shapes.Tube(SamplePath(kRearLeg, x, 14), across, w, h);
  shapes.Tube(SamplePath(kBackSupport, x, 20), across, w, h);
  shapes.Tube(SamplePath(kSeatRail, x, 16), across, w * 0.9, h);
  // Ornamental ring between the legs and a brace to it.
  shapes.Tube(SamplePath(
                  [](double t) {
                    return SVec2{1 + 9 * std::cos(2 * kPi * t), 24 + 9 * std::sin(2 * kPi * t)};
                  },
                  x, 33),
              across, 2.2, h * 0.8);
  shapes.Tube(SamplePath([](double t) { return SVec2{10 + 9 * t, 24 - 2 * t}; }, x, 2), across, 2.2, h * 0.8);
  shapes.Tube(SamplePath([](double t) { return SVec2{-8 - 8 * t, 24 - 1 * t}; }, x, 2), across, 2.2, h * 0.8);
  if (withArm) {
    shapes.Tube(SamplePath(kArmrest, x, 48), across, 4, h * 1.1);
    shapes.Tube(SamplePath(kArmSupport, x, 10), across, 3.6, h);
  }
  // Feet under the legs.
  for (double z : {kFrontLeg(0).x, kRearLeg(0).x}) shapes.Box({x - 3.2, 0, z - 4}, {x + 3.2, 1.4, z + 4});
}

}  // namespace

SGeneratedScene GenerateBench(uint64_t seed) {
  CRandom random(seed ^ 0xBE7C4ull);
  CObjWriter obj("bench.mtl",
                 {{"iron", {0.08, 0.12, 0.09}, {0.4, 0.4, 0.4}, 48},
                  {"wood", {0.55, 0.35, 0.18}, {0.1, 0.1, 0.1}, 12},
                  {"bolt", {0.45, 0.45, 0.42}, {0.8, 0.8, 0.8}, 96}},
                 {});
  CShapeBuilder shapes(obj);
  shapes.SetTextureScale(0.05);

  const double frames[3] = {-88, 0, 88};
  obj.Group("frames");
  shapes.SetMaterial(kIron);
  for (double x : frames) Frame(shapes, x, x != 0);

  obj.Group("slats");
  shapes.SetMaterial(kWood);
  const double railHalf = 4.5 * 0.45;
  std::vector<SVec2> boltPoints;
  for (int i = 0; i < 6; ++i) {
    SVec2 p, n;
    CurveFrame(kSeatRail, 0.04 + 0.92 * i / 5.0, p, n);
    SVec2 dir{n.y, -n.x};
    // Slight variation of each slat's length, as hand-cut wood has.
    double trim = random.Range(0, 1.5);
    SVec2 centre = p + n * (railHalf + 1.3);
    Slat(shapes, -100 + trim, 100 - trim, centre, dir, 6.4, 2.6);
    boltPoints.push_back(centre + n * 1.3);
  }
  for (int i = 0; i < 4; ++i) {
    SVec2 p, n;
    CurveFrame(kBackSupport, 0.32 + 0.62 * i / 3.0, p, n);
    SVec2 dir{n.y, -n.x};
    Slat(shapes, -99, 99, p + n * (2.25 + 1.3), dir, 8.5, 2.6);
  }

  obj.Group("bolts");
  shapes.SetMaterial(kBolt);
  const std::vector<SVec2> head = {{0, 0}, {1.3, 0}, {1.3, 0.3}, {1.0, 0.75}, {0.5, 1.0}, {0, 1.05}};
  for (const SVec2& b : boltPoints) {
    for (double x : frames) shapes.Lathe({x, b.y - 0.1, b.x}, head, 10);
  }
  return FinishScene(obj);
}

}  // namespace scenegen
