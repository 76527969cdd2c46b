/*
 * Turns simple solids and surfaces into polygons and hands them to the OBJ writer, moving points
 * through the current placement as they are emitted, so the placement must be set before a shape
 * is called. Flat shapes end in Face, which gives a polygon one normal and planar texture
 * coordinates. Curved ones build vertex rings with AddRing and join neighbouring rings with
 * Bridge, which keeps a normal for each vertex. Both fix the winding from normals, so corners may
 * run either way round, and both silently drop polygons that have collapsed.
 */
#include "shape_builder.h"

#include <algorithm>
#include <cmath>

namespace scenegen {

namespace {

// Sizes the stack arrays in Face, which ignores larger polygons. A Lathe with more than 64
// segments would therefore lose its flat caps.
constexpr size_t kMaxCorners = 64;

// Newell's method: robust for polygons with collinear corners.
SVec3 PolygonNormal(const SVec3* p, size_t count) {
  // The sum points along the normal given by the winding and is twice the area long, so a
  // collapsed polygon yields nearly zero.
  SVec3 n{0, 0, 0};
  for (size_t i = 0; i < count; ++i) {
    const SVec3& a = p[i];
    const SVec3& b = p[(i + 1) % count];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  return n;
}

bool SamePoint(SVec3 a, SVec3 b) { return Length(a - b) < 1e-9; }

}  // namespace

// The y member of each point holds z. Subtracting the sine makes the corners run counter-clockwise
// seen from above: four sides of radius 1 at phase 0 give (1, 0), (0, -1), (-1, 0), (0, 1).
std::vector<SVec2> RegularPolygon(double cx, double cz, double radius, int sides, double phase) {
  std::vector<SVec2> points;
  for (int i = 0; i < sides; ++i) {
    double a = phase + 2 * kPi * i / sides;
    points.push_back({cx + radius * std::cos(a), cz - radius * std::sin(a)});
  }
  return points;
}

// These corners run the opposite way round from RegularPolygon; Prism takes either, because Loft
// works out the outward side itself.
std::vector<SVec2> RectFootprint(double x0, double z0, double x1, double z1) {
  return {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}};
}

// The outward vector just picks a side, so it needs neither unit length nor the exact normal
// direction. The corners must lie in one plane and go round the polygon in order.
void CShapeBuilder::Face(const SVec3* corners, size_t count, SVec3 outward) {
  if (count < 3 || count > kMaxCorners) return;
  SVec3 world[kMaxCorners];
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    SVec3 p = xform.Point(corners[i]);
    // Merging repeated corners lets callers pass a quad with one collapsed edge and get a
    // triangle.
    if (n > 0 && SamePoint(p, world[n - 1])) continue;
    world[n++] = p;
  }
  if (n > 1 && SamePoint(world[0], world[n - 1])) --n;
  if (n < 3) return;
  SVec3 normal = PolygonNormal(world, n);
  if (Length(normal) < 1e-12) return;
  if (Dot(normal, xform.Direction(outward)) < 0) {
    // Reversing before any vertex is written keeps positions, texture coordinates and normal in
    // step.
    std::reverse(world, world + n);
    normal = -normal;
  }
  normal = Normalize(normal);
  uint32_t normalIndex = obj.AddNormal(normal);
  // Planar texture coordinates across the two axes the face is most nearly aligned with.
  double ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
  SCorner face[kMaxCorners];
  for (size_t i = 0; i < n; ++i) {
    const SVec3& p = world[i];
    // World coordinates are used, so the texture continues across neighbouring faces in one plane.
    // A normal of (0.6, 0.8, 0) is mostly vertical and takes x and z; ties prefer y, then x.
    SVec2 uv = ay >= ax && ay >= az ? SVec2{p.x, p.z} : (ax >= az ? SVec2{p.z, p.y} : SVec2{p.x, p.y});
    face[i].Position = obj.AddPosition(p);
    face[i].TexCoord = obj.AddTexCoord(uv * textureScale);
    face[i].Normal = normalIndex;
  }
  obj.AddFace(face, n);
}

// Expects lo to be below hi on each axis. The outward directions are fixed per face, so swapped
// limits would turn faces inward.
void CShapeBuilder::Box(SVec3 lo, SVec3 hi, uint32_t faces) {
  const double x0 = lo.x, y0 = lo.y, z0 = lo.z, x1 = hi.x, y1 = hi.y, z1 = hi.z;
  if (faces & kBoxNegX) Face({{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}}, {-1, 0, 0});
  if (faces & kBoxPosX) Face({{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}}, {1, 0, 0});
  if (faces & kBoxNegY) Face({{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}}, {0, -1, 0});
  if (faces & kBoxPosY) Face({{x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}}, {0, 1, 0});
  if (faces & kBoxNegZ) Face({{x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}, {x1, y0, z0}}, {0, 0, -1});
  if (faces & kBoxPosZ) Face({{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}}, {0, 0, 1});
}

void CShapeBuilder::Loft(const std::vector<SVec3>& bottom, const std::vector<SVec3>& top, bool capBottom,
                         bool capTop) {
  const size_t n = bottom.size();
  // Corners pair up by index, so outlines of different size produce nothing.
  if (n < 3 || top.size() != n) return;
  SVec3 cb{0, 0, 0}, ct{0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    cb = cb + bottom[i] * (1.0 / n);
    ct = ct + top[i] * (1.0 / n);
  }
  SVec3 centre = (cb + ct) * 0.5;
  for (size_t i = 0; i < n; ++i) {
    size_t j = (i + 1) % n;
    SVec3 mid = (bottom[i] + bottom[j] + top[i] + top[j]) * 0.25;
    // A side's outward direction runs from the body's centre to the middle of the quad. This suits
    // convex sections; on a deeply notched one a side could be turned the wrong way.
    Face({bottom[i], bottom[j], top[j], top[i]}, mid - centre);
  }
  SVec3 axis = ct - cb;
  if (capBottom) Face(bottom.data(), n, -axis);
  if (capTop) Face(top.data(), n, axis);
}

void CShapeBuilder::Prism(const std::vector<SVec2>& footprint, double y0, double y1, bool capBottom) {
  std::vector<SVec3> bottom, top;
  for (const SVec2& p : footprint) {
    bottom.push_back({p.x, y0, p.y});
    top.push_back({p.x, y1, p.y});
  }
  Loft(bottom, top, capBottom, true);
}

CShapeBuilder::SRing CShapeBuilder::AddRing(const std::vector<SVec3>& points,
                                            const std::vector<SVec3>& normals, double v, bool closed) {
  SRing ring;
  const size_t n = points.size();
  for (size_t i = 0; i < n; ++i) {
    SVec3 p = xform.Point(points[i]);
    SVec3 nn = Normalize(xform.Direction(normals[i]));
    ring.World.push_back(p);
    ring.WorldNormal.push_back(nn);
    ring.Position.push_back(obj.AddPosition(p));
    ring.Normal.push_back(obj.AddNormal(nn));
  }
  // A closed ring gets one extra texture coordinate, so its last cell runs up to u = 1 instead of
  // back to 0. Twelve points need thirteen; a single-point pole gets one, at the middle.
  size_t uvCount = n == 1 ? 1 : (closed ? n + 1 : n);
  for (size_t i = 0; i < uvCount; ++i) {
    double u = n == 1 ? 0.5 : static_cast<double>(i) / static_cast<double>(closed ? n : n - 1);
    ring.texCoord.push_back(obj.AddTexCoord({u, v}));
  }
  return ring;
}

// The rings must have the same number of points, unless one of them is a single-point pole.
void CShapeBuilder::Bridge(const SRing& a, const SRing& b, bool closed) {
  const size_t n = std::max(a.Position.size(), b.Position.size());
  const size_t cells = closed ? n : n - 1;
  auto corner = [](const SRing& r, size_t i, size_t n, SCorner& c, SVec3& p, SVec3& nn) {
    // The position index wraps at the seam but the texture index does not, which is how the extra
    // coordinate is reached.
    size_t k = r.Position.size() == 1 ? 0 : i % n;
    size_t t = r.Position.size() == 1 ? 0 : i;
    c = {r.Position[k], r.texCoord[t], r.Normal[k]};
    p = r.World[k];
    nn = r.WorldNormal[k];
  };
  for (size_t i = 0; i < cells; ++i) {
    SCorner c[4];
    SVec3 p[4], nn[4];
    corner(a, i, n, c[0], p[0], nn[0]);
    corner(a, i + 1, n, c[1], p[1], nn[1]);
    corner(b, i + 1, n, c[2], p[2], nn[2]);
    corner(b, i, n, c[3], p[3], nn[3]);
    // Drop the repeated corner where a ring closes in a pole.
    SCorner face[4];
    SVec3 fp[4];
    SVec3 average{0, 0, 0};
    size_t count = 0;
    for (int k = 0; k < 4; ++k) {
      // With a pole on either side two corners share one position, so the quad becomes a triangle.
      if (count > 0 && c[k].Position == face[count - 1].Position) continue;
      if (k == 3 && c[k].Position == face[0].Position) continue;
      face[count] = c[k];
      fp[count++] = p[k];
      average = average + nn[k];
    }
    if (count < 3) continue;
    SVec3 normal = PolygonNormal(fp, count);
    if (Length(normal) < 1e-12) continue;
    // The winding follows the vertex normals. Whole corners are reversed, so each keeps its own
    // texture coordinate and normal.
    if (Dot(normal, average) < 0) std::reverse(face, face + count);
    obj.AddFace(face, count);
  }
}

// The profile lists (radius, height) points and should run up the outside from bottom to top,
// since the outward side is taken from that direction.
void CShapeBuilder::Lathe(SVec3 base, const std::vector<SVec2>& profile, int segments) {
  const size_t m = profile.size();
  if (m < 2 || segments < 3) return;
  // Outward normal of each profile segment in the (radius, height) plane.
  std::vector<SVec2> segNormal(m - 1);
  for (size_t s = 0; s + 1 < m; ++s) {
    SVec2 d = profile[s + 1] - profile[s];
    double l = std::sqrt(d.x * d.x + d.y * d.y);
    // An upward step (0, 1) gives (1, 0), away from the axis; a step out from the axis gives (0,
    // -1), facing down. Repeated points fall back to a sideways normal.
    segNormal[s] = l > 0 ? SVec2{d.y / l, -d.x / l} : SVec2{1, 0};
  }
  auto ring = [&](size_t k, SVec2 normal2) {
    std::vector<SVec3> points, normals;
    double r = profile[k].x;
    // A point on the axis becomes a single pole vertex, whose normal is straight up or down.
    int count = r <= 0 ? 1 : segments;
    for (int i = 0; i < count; ++i) {
      double a = 2 * kPi * i / segments;
      double c = std::cos(a), s = std::sin(a);
      points.push_back(base + SVec3{r * c, profile[k].y, r * s});
      normals.push_back(r <= 0 ? SVec3{0, normal2.y > 0 ? 1.0 : -1.0, 0}
                               : SVec3{normal2.x * c, normal2.y, normal2.x * s});
    }
    return AddRing(points, normals, profile[k].y * textureScale, true);
  };
  // A flat end that closes at the axis becomes one polygon instead of a fan around a pole.
  auto flatCap = [&](size_t rim, size_t axis) {
    return profile[axis].x <= 0 && profile[rim].x > 0 && profile[rim].y == profile[axis].y;
  };
  auto cap = [&](size_t rim, double outward) {
    std::vector<SVec3> points;
    for (int i = 0; i < segments; ++i) {
      double a = 2 * kPi * i / segments;
      points.push_back(base +
                       SVec3{profile[rim].x * std::cos(a), profile[rim].y, profile[rim].x * std::sin(a)});
    }
    Face(points.data(), points.size(), {0, outward, 0});
  };
  size_t first = 0, last = m - 1;
  if (m > 2 && flatCap(1, 0)) {
    cap(1, -1);
    first = 1;
  }
  // The test against first leaves at least one segment for the side. For Cylinder's four points
  // both ends become caps and one strip remains.
  if (last > first + 1 && flatCap(m - 2, m - 1)) {
    cap(m - 2, 1);
    last = m - 2;
  }
  const double kSharpCos = 0.82;  // about 35 degrees
  SRing previous = ring(first, segNormal[first]);
  for (size_t s = first; s < last; ++s) {
    SVec2 n = segNormal[s];
    bool inner = s + 1 < last;
    // A right angle has a dot product of 0 and stays a hard edge, while a 20 degree bend gives
    // about 0.94 and is smoothed.
    bool sharpAfter = inner && n.x * segNormal[s + 1].x + n.y * segNormal[s + 1].y < kSharpCos;
    SVec2 endNormal = n;
    if (inner && !sharpAfter) endNormal = (n + segNormal[s + 1]) * 0.5;
    SRing next = ring(s + 1, endNormal);
    Bridge(previous, next, true);
    // At a hard edge a second ring is made at the same place with the next segment's normal;
    // otherwise the averaged ring is shared by both strips.
    previous = sharpAfter ? ring(s + 1, segNormal[s + 1]) : next;
  }
}

void CShapeBuilder::Cylinder(SVec3 base, double radius, double height, int segments) {
  Lathe(base, {{0, 0}, {radius, 0}, {radius, height}, {0, height}}, segments);
}

void CShapeBuilder::Sphere(SVec3 center, SVec3 radii, int rings, int segments) {
  SRing previous;
  for (int k = 0; k <= rings; ++k) {
    double theta = kPi * k / rings;
    double sy = -std::cos(theta), sr = std::sin(theta);
    std::vector<SVec3> points, normals;
    // Poles are chosen by index because the sine of pi is not exactly zero in floating point. Four
    // rings thus give three full circles and two poles.
    int count = (k == 0 || k == rings) ? 1 : segments;
    for (int i = 0; i < count; ++i) {
      double a = 2 * kPi * i / segments;
      SVec3 unit{sr * std::cos(a), sy, sr * std::sin(a)};
      points.push_back(center + SVec3{unit.x * radii.x, unit.y * radii.y, unit.z * radii.z});
      // Dividing by the radii gives the true normal of a stretched sphere, so no radius may be
      // zero.
      normals.push_back(Normalize({unit.x / radii.x, unit.y / radii.y, unit.z / radii.z}));
    }
    SRing ring = AddRing(points, normals, static_cast<double>(k) / rings, true);
    if (k > 0) Bridge(previous, ring, true);
    previous = std::move(ring);
  }
}

// The up vector must not be parallel to the path at any point, or the cross product below
// vanishes. Neighbouring path points must differ.
void CShapeBuilder::Tube(const std::vector<SVec3>& path, SVec3 up, double width, double height) {
  const size_t n = path.size();
  if (n < 2) return;
  // Section frame at every path point, from the averaged direction of its two segments.
  std::vector<SVec3> side(n), lift(n);
  for (size_t i = 0; i < n; ++i) {
    SVec3 d = Normalize(path[std::min(i + 1, n - 1)] - path[i > 0 ? i - 1 : 0]);
    side[i] = Normalize(Cross(d, up));
    // Recomputed from side and direction, so the section stays square to the path even when up is
    // tilted against it.
    lift[i] = Normalize(Cross(side[i], d));
  }
  const double hw = width * 0.5, hh = height * 0.5;
  // The four sides, each a strip that is smooth along the path.
  const double sx[4] = {1, -1, -1, 1}, sy[4] = {1, 1, -1, -1};
  for (int f = 0; f < 4; ++f) {
    int g = (f + 1) % 4;
    SRing previous;
    for (size_t i = 0; i < n; ++i) {
      SVec3 a = path[i] + side[i] * (sx[f] * hw) + lift[i] * (sy[f] * hh);
      SVec3 b = path[i] + side[i] * (sx[g] * hw) + lift[i] * (sy[g] * hh);
      // Even sides are the top and bottom, odd ones the flanks. Each side has its own rings, so
      // the edges between them stay hard.
      SVec3 normal = f % 2 == 0 ? lift[i] * sy[f] : side[i] * sx[g];
      SRing ring = AddRing({a, b}, {normal, normal}, static_cast<double>(i) / (n - 1), false);
      if (i > 0) Bridge(previous, ring, false);
      previous = std::move(ring);
    }
  }
  for (size_t e : {size_t{0}, n - 1}) {
    SVec3 out = e == 0 ? path[0] - path[1] : path[n - 1] - path[n - 2];
    SVec3 c[4];
    for (int f = 0; f < 4; ++f) c[f] = path[e] + side[e] * (sx[f] * hw) + lift[e] * (sy[f] * hh);
    Face(c, 4, out);
  }
}

// The surface is evaluated over u and v from 0 to 1. Both directions must have some length and not
// be parallel at each grid point, or there is no normal.
void CShapeBuilder::Sheet(int cellsU, int cellsV, const std::function<SVec3(double, double)>& surface,
                          bool twoSided) {
  if (cellsU < 1 || cellsV < 1) return;
  const double eps = 1e-4;
  for (int sideIndex = 0; sideIndex < (twoSided ? 2 : 1); ++sideIndex) {
    double flip = sideIndex == 0 ? 1.0 : -1.0;
    SRing previous;
    for (int j = 0; j <= cellsV; ++j) {
      double v = static_cast<double>(j) / cellsV;
      std::vector<SVec3> points, normals;
      for (int i = 0; i <= cellsU; ++i) {
        double u = static_cast<double>(i) / cellsU;
        SVec3 p = surface(u, v);
        // Clamping makes the difference one-sided at the borders, so the surface is not asked for
        // values outside its range.
        SVec3 du = surface(std::min(u + eps, 1.0), v) - surface(std::max(u - eps, 0.0), v);
        SVec3 dv = surface(u, std::min(v + eps, 1.0)) - surface(u, std::max(v - eps, 0.0));
        points.push_back(p);
        // The order of u and v chooses the visible side: u along +x and v along -z give a normal
        // of +y. The second pass flips it, and Bridge turns the winding to match.
        normals.push_back(Normalize(Cross(du, dv)) * flip);
      }
      SRing ring = AddRing(points, normals, v, false);
      if (j > 0) Bridge(previous, ring, false);
      previous = std::move(ring);
    }
  }
}

// The front face lies at z = 0 and the back at -thickness. Openings must be sorted by x and must
// not overlap, because the solid parts are built in one sweep from left to right.
void CShapeBuilder::Wall(double length, double bottom, double top, double thickness,
                         const std::vector<SOpening>& openings, int arcSegments) {
  const double zf = 0, zb = -thickness;
  // A solid span of the wall face over [xa, xb], its lower and upper edges straight lines.
  auto span = [&](double xa, double xb, double loA, double loB, double hiA, double hiB) {
    if (xb - xa < 1e-9) return;
    Face({{xa, loA, zf}, {xb, loB, zf}, {xb, hiB, zf}, {xa, hiA, zf}}, {0, 0, 1});
    Face({{xa, loA, zb}, {xb, loB, zb}, {xb, hiB, zb}, {xa, hiA, zb}}, {0, 0, -1});
  };
  double x = 0;
  for (const SOpening& o : openings) {
    span(x, o.x0, bottom, bottom, top, top);
    const double ob = std::max(o.Bottom, bottom);
    // An opening that reaches the foot of the wall gets neither a strip below it nor a sill face.
    if (ob > bottom) {
      span(o.x0, o.x1, bottom, bottom, ob, ob);
      Face({{o.x0, ob, zf}, {o.x1, ob, zf}, {o.x1, ob, zb}, {o.x0, ob, zb}}, {0, 1, 0});
    }
    Face({{o.x0, ob, zf}, {o.x0, o.top, zf}, {o.x0, o.top, zb}, {o.x0, ob, zb}}, {1, 0, 0});
    Face({{o.x1, ob, zf}, {o.x1, o.top, zf}, {o.x1, o.top, zb}, {o.x1, ob, zb}}, {-1, 0, 0});
    if (!o.Arched) {
      span(o.x0, o.x1, o.top, o.top, top, top);
      Face({{o.x0, o.top, zf}, {o.x1, o.top, zf}, {o.x1, o.top, zb}, {o.x0, o.top, zb}}, {0, -1, 0});
    } else {
      // For an arch, the opening's top is where the curve begins, and it rises by half the width
      // above that. An opening 4 wide with its top at 10 peaks at 12, so the wall must be higher
      // than that.
      const double r = (o.x1 - o.x0) * 0.5, xc = o.x0 + r;
      for (int i = 0; i < arcSegments; ++i) {
        double a0 = kPi * i / arcSegments, a1 = kPi * (i + 1) / arcSegments;
        double xa = xc - r * std::cos(a0), ya = o.top + r * std::sin(a0);
        double xb = xc - r * std::cos(a1), yb = o.top + r * std::sin(a1);
        span(xa, xb, ya, yb, top, top);
        SVec3 mid{(xa + xb) * 0.5, (ya + yb) * 0.5, 0};
        // Points from the arc towards its centre, so the underside of the arch faces into the
        // opening.
        SVec3 inward{xc - mid.x, o.top - mid.y, 0};
        Face({{xa, ya, zf}, {xb, yb, zf}, {xb, yb, zb}, {xa, ya, zb}}, inward);
      }
    }
    x = o.x1;
  }
  // Closes the stretch right of the last opening, or the whole wall when there are none.
  span(x, length, bottom, bottom, top, top);
  // Foot of the wall wherever no opening reaches down to it.
  double footStart = 0;
  for (const SOpening& o : openings) {
    // Windows above the foot do not interrupt it. A door from 35 to 45 in a wall of 80 leaves foot
    // faces from 0 to 35 and 45 to 80.
    if (o.Bottom > bottom) continue;
    if (o.x0 > footStart)
      Face({{footStart, bottom, zf}, {o.x0, bottom, zf}, {o.x0, bottom, zb}, {footStart, bottom, zb}},
           {0, -1, 0});
    footStart = o.x1;
  }
  if (length > footStart)
    Face({{footStart, bottom, zf}, {length, bottom, zf}, {length, bottom, zb}, {footStart, bottom, zb}},
         {0, -1, 0});
  Face({{0, top, zf}, {length, top, zf}, {length, top, zb}, {0, top, zb}}, {0, 1, 0});
  Face({{0, bottom, zf}, {0, top, zf}, {0, top, zb}, {0, bottom, zb}}, {-1, 0, 0});
  Face({{length, bottom, zf}, {length, top, zf}, {length, top, zb}, {length, bottom, zb}}, {1, 0, 0});
}

}  // namespace scenegen
