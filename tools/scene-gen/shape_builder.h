// Builds shapes out of OBJ faces: boxes, lofts and prisms, lathes (columns, balusters,
// posts), spheres, swept tubes, free-form sheets and walls with rectangular or round-arched
// openings.
//
// Shapes are given in local coordinates and placed by the current placement. Faces face
// outward: their corners run counter-clockwise seen from outside, so the right-hand cross
// product of the first two edges points away from the solid. Flat faces get positions of
// their own (so that any smoothing by shared positions keeps their edges sharp); curved
// surfaces share positions and carry smooth normals.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "obj_writer.h"
#include "vec.h"

namespace scenegen {

enum : uint32_t {
  kBoxNegX = 1,
  kBoxPosX = 2,
  kBoxNegY = 4,
  kBoxPosY = 8,
  kBoxNegZ = 16,
  kBoxPosZ = 32,
  kBoxAll = 63,
  kBoxNoBottom = kBoxAll & ~kBoxNegY,
};

// An opening in a wall, in the wall's local coordinates (x along the wall, y up). A round-arched
// opening has a semicircle of radius (x1 - x0) / 2 above top, so its crown is at top + radius.
struct SOpening {
  double x0 = 0, x1 = 0;
  double Bottom = 0, top = 0;
  bool Arched = false;
};

class CShapeBuilder {
 public:
  explicit CShapeBuilder(CObjWriter& writer) : obj(writer) {}

  void SetPlacement(const SXform& placement) { xform = placement; }
  const SXform& Placement() const { return xform; }
  // Texture coordinates per unit of length on flat faces.
  void SetTextureScale(double perUnit) { textureScale = perUnit; }
  void SetMaterial(int index) { obj.UseMaterial(index); }
  CObjWriter& Writer() { return obj; }

  // A flat convex polygon; the corner order is reversed when it does not face along outward.
  void Face(const SVec3* corners, size_t count, SVec3 outward);
  void Face(std::initializer_list<SVec3> corners, SVec3 outward) {
    Face(corners.begin(), corners.size(), outward);
  }
  // Axis-aligned box between lo and hi; faces selects which of its six sides are written.
  void Box(SVec3 lo, SVec3 hi, uint32_t faces = kBoxAll);
  // Flat side faces between two closed convex rings with the same corner count (bottom ring,
  // then top ring, the same turning direction). Top corners may coincide (ridges and apexes):
  // such a side becomes a triangle. Caps close the rings.
  void Loft(const std::vector<SVec3>& bottom, const std::vector<SVec3>& top, bool capBottom, bool capTop);
  // Vertical prism over a convex footprint given as (x, z) pairs.
  void Prism(const std::vector<SVec2>& footprint, double y0, double y1, bool capBottom);
  // Surface of revolution about the vertical axis through base. profile holds (radius, height)
  // pairs from bottom to top; a radius of 0 closes the surface there. A bend of more than about
  // 35 degrees between profile segments gives a sharp edge, smaller bends shade smoothly.
  void Lathe(SVec3 base, const std::vector<SVec2>& profile, int segments);
  // Closed cylinder standing on base.
  void Cylinder(SVec3 base, double radius, double height, int segments);
  // Ellipsoid with the given radii, rings from pole to pole.
  void Sphere(SVec3 center, SVec3 radii, int rings, int segments);
  // Rectangular section of width x height swept along a polyline; the section's height runs
  // along up (projected to be perpendicular to the path). Ends are capped.
  void Tube(const std::vector<SVec3>& path, SVec3 up, double width, double height);
  // A free-form sheet: surface(u, v) for u, v in [0, 1] on a grid of cellsU x cellsV quads; the
  // front faces along the cross product of the u and v directions. twoSided adds the back.
  void Sheet(int cellsU, int cellsV, const std::function<SVec3(double, double)>& surface, bool twoSided);
  // A wall from x = 0 to length, y = bottom to top, front face at z = 0 facing +z and back face
  // at z = -thickness. Openings must lie inside the wall, sorted by x and not overlapping, with
  // arch crowns below top; they get reveals (sill, jambs, head or arch soffit).
  void Wall(double length, double bottom, double top, double thickness, const std::vector<SOpening>& openings,
            int arcSegments);

 private:
  struct SRing {
    std::vector<uint32_t> Position;
    std::vector<uint32_t> Normal;
    std::vector<uint32_t> texCoord;  // one more than positions when closed (the seam)
    std::vector<SVec3> World;
    std::vector<SVec3> WorldNormal;
  };
  // Local points and normals of one ring of a smooth surface; one point makes a pole.
  SRing AddRing(const std::vector<SVec3>& points, const std::vector<SVec3>& normals, double v, bool closed);
  void Bridge(const SRing& a, const SRing& b, bool closed);

  CObjWriter& obj;
  SXform xform;
  double textureScale = 0.1;
};

// Regular polygon in the xz plane around (cx, cz), counter-clockwise seen from above.
std::vector<SVec2> RegularPolygon(double cx, double cz, double radius, int sides, double phase = 0);
// Rectangle footprint [x0, x1] x [z0, z1].
std::vector<SVec2> RectFootprint(double x0, double z0, double x1, double z1);

}  // namespace scenegen
