// A city district on a street grid: blocks of buildings of varied footprint and height, from
// pitched-roof low-rises at the edge through mid-rises with parapets, awnings and water tanks
// to a downtown of setback towers, round towers and cantilevered blocks with spires and
// rooftop plant; parks with trees and pavilions; street trees, lamps and lane markings.
//
// The program imports this file with normals ignored and a scale of 10, so the file has no
// normals or texture coordinates (flat faces keep positions of their own, which keeps their
// edges sharp when normals are rebuilt) and its units are tens of world units: the district
// spans about 530 units (5.3 km once scaled) around the origin, buildings 3 to 85 units high.
#include <algorithm>
#include <cmath>

#include "random.h"
#include "scene_assets.h"
#include "shape_builder.h"

namespace scenegen {

namespace {

// Turns a seed into the geometry of a city. GenerateCity walks the grid and hands each block's
// rectangle to the builder, which paves it, furnishes the sidewalk and then plants a park or cuts
// the rest into lots. A lot's distance from downtown steers its height, and the height picks the
// building type. The types share parts such as walls, parapets and rooftop plant. All parts write
// through one shape builder that remembers the current material, so a part sets its material
// before it draws. One random generator serves the choices in call order, so adding or moving a
// draw changes what is built after it.
enum ECityMaterial {
  kConcrete,
  kGlass,
  kBrick,
  kRoofing,
  kPavement,
  kGrass,
  kFoliage,
  kBark,
  kMetal,
  kMarking,
  kStoneWhite
};

constexpr int kBlocksHalf = 6;  // blocks from -6 to 5 along each axis
// Streets are centred on multiples of kPitch and a block is 44 - 8 = 36 wide, so block 0 runs from
// 4 to 40 with half a street left free on either side.
constexpr double kPitch = 44, kStreet = 8;
constexpr double kCurb = 0.25;  // sidewalk height
// Where the tallest buildings stand; the skyline falls off around it.
constexpr double kDowntownX = 125, kDowntownZ = 35, kDowntownRadius = 80;

// Footprint on the ground, with x0 below x1 and z0 below z1. Inset does not clamp: a rectangle 4
// wide inset by 2.5 gets a width of -1, which is why SetbackTower tests the size after shrinking.
struct SRect {
  double x0, z0, x1, z1;
  double Width() const { return x1 - x0; }
  double Depth() const { return z1 - z0; }
  double Cx() const { return (x0 + x1) * 0.5; }
  double Cz() const { return (z0 + z1) * 0.5; }
  SRect Inset(double d) const { return {x0 + d, z0 + d, x1 - d, z1 - d}; }
};

class CCityBuilder {
 public:
  CCityBuilder(CShapeBuilder& shapeBuilder, CRandom& rng) : shapes(shapeBuilder), random(rng) {}

  // Bell curve over the distance from the downtown centre: 1 at the centre, about 0.61 at 80 units
  // and 0.14 at 160. The 0.5 that Block compares with is reached about 94 units out.
  double Downtown(double x, double z) const {
    double dx = x - kDowntownX, dz = z - kDowntownZ;
    return std::exp(-(dx * dx + dz * dz) / (2 * kDowntownRadius * kDowntownRadius));
  }

  void Block(const SRect& block) {
    shapes.SetMaterial(kPavement);
    shapes.Box({block.x0, 0, block.z0}, {block.x1, kCurb, block.z1}, kBoxNoBottom);
    // Trunks and posts stand 1.1 inside the block edge, on the 2.5 wide strip that the insets
    // below keep free of lots and grass.
    StreetFurniture(block);
    double d = Downtown(block.Cx(), block.Cz());
    if (d < 0.5 && random.Chance(0.09)) {
      Park(block.Inset(2.5));
      return;
    }
    std::vector<SRect> lots;
    // The inset leaves 31 by 31. Downtown allows one cut, so two lots; elsewhere three levels
    // allow up to eight. The 0.6 inset of each lot leaves gaps of 1.2 between neighbours.
    Split(block.Inset(2.5), 0, d > 0.5 ? 1 : 3, lots);
    for (const SRect& lot : lots) Building(lot.Inset(0.6));
  }

  // Halves a block until its lots are small enough; downtown lots stay larger.
  void Split(const SRect& r, int depth, int maxDepth, std::vector<SRect>& lots) {
    // A cut needs a longer side of at least 15 and leaves at least 38 percent of it, so the
    // narrowest lot is 15 * 0.38 = 5.7, or 4.5 after Block's inset. LowRise needs more than 3 to
    // place its chimney. Depth 0 is exempt from the random stop, so a full block is cut at least
    // once.
    bool small = r.Width() < 15 && r.Depth() < 15;
    if (depth >= maxDepth || small || (depth > 0 && random.Chance(0.18))) {
      lots.push_back(r);
      return;
    }
    double t = random.Range(0.38, 0.62);
    if (r.Width() >= r.Depth()) {
      double x = r.x0 + r.Width() * t;
      Split({r.x0, r.z0, x, r.z1}, depth + 1, maxDepth, lots);
      Split({x, r.z0, r.x1, r.z1}, depth + 1, maxDepth, lots);
    } else {
      double z = r.z0 + r.Depth() * t;
      Split({r.x0, r.z0, r.x1, z}, depth + 1, maxDepth, lots);
      Split({r.x0, z, r.x1, r.z1}, depth + 1, maxDepth, lots);
    }
  }

  void Building(const SRect& lot) {
    double d = Downtown(lot.Cx(), lot.Cz());
    // Far from downtown the last term fades and heights stay between 3 and 12; at the centre it
    // adds 26 to 67. Only lots above 32 become towers, and Cantilevered depends on that minimum.
    double height = 3 + random.Range(0, 9) + 58 * d * random.Range(0.45, 1.15);
    if (height > 32) {
      int style = random.Below(3);
      if (style == 0)
        RoundTower(lot, height);
      else if (style == 1)
        Cantilevered(lot, height);
      else
        SetbackTower(lot, height);
    } else if (height > 11) {
      MidRise(lot, height);
    } else {
      LowRise(lot, height);
    }
  }

  // A box with floor ledges every storey; tall blocks also get vertical fins.
  void Mass(const SRect& r, double y0, double y1, int material, bool fins) {
    shapes.SetMaterial(material);
    shapes.Box({r.x0, y0, r.z0}, {r.x1, y1, r.z1}, y0 <= kCurb ? kBoxNoBottom : kBoxAll);
    shapes.SetMaterial(kConcrete);
    const double storey = 3.6;
    for (double y = y0 + storey; y < y1 - 1.0; y += storey)
      shapes.Box({r.x0 - 0.25, y, r.z0 - 0.25}, {r.x1 + 0.25, y + 0.35, r.z1 + 0.25});
    if (!fins) {
      Sills(r, y0, y1);
      return;
    }
    const double spacing = 3.0;
    auto row = [&](double a0, double a1, bool alongX, double fixed, double out) {
      // Fins divide the side evenly and skip both corners: a side of 10 gives count 3 and fins at
      // 3.33 and 6.67. A side shorter than 6 gets none, and a count of 0 never reaches the
      // division.
      int count = static_cast<int>((a1 - a0) / spacing);
      for (int i = 1; i < count; ++i) {
        double a = a0 + (a1 - a0) * i / count;
        if (alongX)
          shapes.Box({a - 0.15, y0 + 0.5, std::min(fixed, fixed + out)},
                     {a + 0.15, y1 - 0.5, std::max(fixed, fixed + out)}, kBoxAll & ~kBoxNegY);
        else
          shapes.Box({std::min(fixed, fixed + out), y0 + 0.5, a - 0.15},
                     {std::max(fixed, fixed + out), y1 - 0.5, a + 0.15}, kBoxAll & ~kBoxNegY);
      }
    };
    row(r.x0, r.x1, true, r.z0, -0.5);
    row(r.x0, r.x1, true, r.z1, 0.5);
    row(r.z0, r.z1, false, r.x0, -0.5);
    row(r.z0, r.z1, false, r.x1, 0.5);
  }

  // A sill under every window of every storey.
  void Sills(const SRect& r, double y0, double y1) {
    shapes.SetMaterial(kStoneWhite);
    const double storey = 3.6, spacing = 2.8, half = 0.6, out = 0.3;
    auto row = [&](double a0, double a1, double y, bool alongX, double fixed, double sign) {
      int count = static_cast<int>((a1 - a0) / spacing);
      for (int i = 0; i < count; ++i) {
        double a = a0 + (a1 - a0) * (i + 0.5) / count;
        double f0 = std::min(fixed, fixed + sign * out), f1 = std::max(fixed, fixed + sign * out);
        // Both faces across the wall are masked out and only the outer one is put back, since the
        // inner one lies against the wall.
        if (alongX)
          shapes.Box({a - half, y, f0}, {a + half, y + 0.18, f1},
                     (kBoxAll & ~kBoxNegZ & ~kBoxPosZ) | (sign > 0 ? kBoxPosZ : kBoxNegZ));
        else
          shapes.Box({f0, y, a - half}, {f1, y + 0.18, a + half},
                     (kBoxAll & ~kBoxNegX & ~kBoxPosX) | (sign > 0 ? kBoxPosX : kBoxNegX));
      }
    };
    // Sills begin 1.0 above each storey line and so fall between the ledges of Mass, which repeats
    // the same 3.6; change both together. A storey with 2.0 or less above its sill line gets none.
    for (double y = y0 + 1.0; y + 2.0 < y1; y += storey) {
      row(r.x0, r.x1, y, true, r.z0, -1);
      row(r.x0, r.x1, y, true, r.z1, 1);
      row(r.z0, r.z1, y, false, r.x0, -1);
      row(r.z0, r.z1, y, false, r.x1, 1);
    }
  }

  // Stands just inside the edge of r. The walls along x run the full length and the other two stop
  // t short at both ends, so the corners do not overlap. Callers that add rooftop plant inset it
  // by 0.4 or 0.5 to clear the 0.3 thickness.
  void Parapet(const SRect& r, double y) {
    shapes.SetMaterial(kConcrete);
    const double t = 0.3, h = 1.0;
    shapes.Box({r.x0, y, r.z0}, {r.x1, y + h, r.z0 + t}, kBoxAll & ~kBoxNegY);
    shapes.Box({r.x0, y, r.z1 - t}, {r.x1, y + h, r.z1}, kBoxAll & ~kBoxNegY);
    shapes.Box({r.x0, y, r.z0 + t}, {r.x0 + t, y + h, r.z1 - t}, kBoxAll & ~kBoxNegY);
    shapes.Box({r.x1 - t, y, r.z0 + t}, {r.x1, y + h, r.z1 - t}, kBoxAll & ~kBoxNegY);
  }

  // Rooftop plant: boxes, a water tank on legs, an antenna.
  void RoofClutter(const SRect& r, double y) {
    shapes.SetMaterial(kMetal);
    int boxes = 1 + random.Below(3);
    for (int i = 0; i < boxes; ++i) {
      // The std::max calls keep each range in order on narrow roofs: at width 5 the upper limit
      // would be 5 * 0.3 = 1.5, equal to the lower one, so 1.6 is used. The position limits below
      // work the same way.
      double w = random.Range(1.5, std::max(1.6, r.Width() * 0.3)),
             d = random.Range(1.5, std::max(1.6, r.Depth() * 0.3));
      double x = random.Range(r.x0 + 1, std::max(r.x0 + 1.01, r.x1 - 1 - w));
      double z = random.Range(r.z0 + 1, std::max(r.z0 + 1.01, r.z1 - 1 - d));
      shapes.Box({x, y, z}, {x + w, y + random.Range(1, 2.5), z + d}, kBoxNoBottom);
    }
    if (random.Chance(0.5) && r.Width() > 6 && r.Depth() > 6) {
      // The tank's centre is 2.5 in from the corner, so its radius of 1.5 leaves 1 to the roof
      // edge. The legs end at y + 2.0, where the tank begins.
      double x = r.x1 - 2.5, z = r.z1 - 2.5;
      for (double dx : {-1.0, 1.0}) {
        for (double dz : {-1.0, 1.0})
          shapes.Box({x + dx - 0.1, y, z + dz - 0.1}, {x + dx + 0.1, y + 2.0, z + dz + 0.1}, kBoxNoBottom);
      }
      shapes.SetMaterial(kBark);
      shapes.Lathe({x, y + 2.0, z}, {{0, 0}, {1.5, 0}, {1.5, 2.6}, {0.8, 3.4}, {0, 3.5}}, 10);
    }
    if (random.Chance(0.3)) {
      shapes.SetMaterial(kMetal);
      shapes.Cylinder({r.Cx(), y, r.Cz()}, 0.12, random.Range(3, 7), 4);
    }
  }

  void LowRise(const SRect& lot, double height) {
    int material = random.Chance(0.6) ? kBrick : kConcrete;
    Mass(lot, kCurb, height, material, false);
    if (random.Chance(0.55)) {
      // Hipped or gabled roof overhanging the walls.
      const double o = 0.7, rise = std::min(lot.Width(), lot.Depth()) * random.Range(0.25, 0.4);
      SRect e{lot.x0 - o, lot.z0 - o, lot.x1 + o, lot.z1 + o};
      bool alongX = lot.Width() >= lot.Depth();
      // Half the shorter side gives a hipped roof, 0 a gabled one with upright ends. The ridge is
      // as long as the longer side plus 1.4 minus twice hip, so even a square lot keeps 1.4 and
      // the ends never cross.
      double hip = random.Chance(0.5) ? std::min(lot.Width(), lot.Depth()) * 0.5 : 0;
      std::vector<SVec3> eave = {
          {e.x0, height, e.z0}, {e.x1, height, e.z0}, {e.x1, height, e.z1}, {e.x0, height, e.z1}};
      // The ridge is a line, but the loft pairs its points with the four eave corners, so each end
      // is listed twice, in the order of the corners.
      std::vector<SVec3> ridge;
      if (alongX) {
        double zc = lot.Cz(), a = e.x0 + hip, b = e.x1 - hip;
        ridge = {
            {a, height + rise, zc}, {b, height + rise, zc}, {b, height + rise, zc}, {a, height + rise, zc}};
      } else {
        double xc = lot.Cx(), a = e.z0 + hip, b = e.z1 - hip;
        ridge = {
            {xc, height + rise, a}, {xc, height + rise, a}, {xc, height + rise, b}, {xc, height + rise, b}};
      }
      shapes.SetMaterial(kRoofing);
      shapes.Loft(eave, ridge, true, false);
      if (random.Chance(0.6)) {
        shapes.SetMaterial(kBrick);
        // The range keeps the 0.9 wide chimney at least 1 inside the walls. It rises from the
        // eaves to 1.2 above the ridge, so it pierces the roof wherever it lands.
        double x = random.Range(lot.x0 + 1, lot.x1 - 2), z = random.Range(lot.z0 + 1, lot.z1 - 2);
        shapes.Box({x, height, z}, {x + 0.9, height + rise + 1.2, z + 0.9}, kBoxNoBottom);
      }
    } else {
      Parapet(lot, height);
      RoofClutter(lot.Inset(0.4), height);
    }
    Awning(lot, 3.2);
  }

  // A canopy over the sidewalk on the street side of a lot.
  void Awning(const SRect& lot, double y) {
    if (!random.Chance(0.4)) return;
    shapes.SetMaterial(random.Chance(0.5) ? kMarking : kMetal);
    int side = random.Below(4);
    double depth = 1.6, t = 0.2;
    switch (side) {
      case 0:
        shapes.Box({lot.x0 + 0.5, y, lot.z0 - depth}, {lot.x1 - 0.5, y + t, lot.z0});
        break;
      case 1:
        shapes.Box({lot.x0 + 0.5, y, lot.z1}, {lot.x1 - 0.5, y + t, lot.z1 + depth});
        break;
      case 2:
        shapes.Box({lot.x0 - depth, y, lot.z0 + 0.5}, {lot.x0, y + t, lot.z1 - 0.5});
        break;
      default:
        shapes.Box({lot.x1, y, lot.z0 + 0.5}, {lot.x1 + depth, y + t, lot.z1 - 0.5});
        break;
    }
  }

  void MidRise(const SRect& lot, double height) {
    int material = random.Below(3) == 0 ? kBrick : kConcrete;
    bool fins = random.Chance(0.6);
    // The chance is drawn before the size is tested, so small lots use up a random number too.
    // More than 10 a side leaves over 4 for the upper part after an inset of at most 3.
    if (random.Chance(0.4) && lot.Width() > 10 && lot.Depth() > 10) {
      double lower = height * random.Range(0.55, 0.75);
      Mass(lot, kCurb, lower, material, fins);
      Parapet(lot, lower);
      SRect upper = lot.Inset(random.Range(1.5, 3));
      Mass(upper, lower, height, material, fins);
      Parapet(upper, height);
      RoofClutter(upper.Inset(0.4), height);
    } else {
      Mass(lot, kCurb, height, material, fins);
      Parapet(lot, height);
      RoofClutter(lot.Inset(0.4), height);
    }
    Awning(lot, 3.6);
  }

  // Podium and two to four tiers, each set back from the one below.
  void SetbackTower(const SRect& lot, double height) {
    double podium = random.Range(5, 10);
    Mass(lot, kCurb, podium, kConcrete, false);
    Parapet(lot, podium);
    SRect r = lot.Inset(random.Range(1, 2.5));
    int tiers = 2 + random.Below(3);
    double y = podium;
    // Each tier but the last takes 45 to 70 percent of the remaining height. With height 60,
    // podium 8 and a share of 0.5, the first tier ends at 8 + 26 = 34 and the next starts on its
    // slab at 34.6. If the insets shrink r to 4 or less, the loop stops early and the tower stays
    // lower.
    for (int i = 0; i < tiers && r.Width() > 4 && r.Depth() > 4; ++i) {
      double top = i + 1 == tiers ? height : y + (height - y) * random.Range(0.45, 0.7);
      Mass(r, y, top, i % 2 == 0 ? kGlass : kConcrete, true);
      shapes.SetMaterial(kConcrete);
      shapes.Box({r.x0 - 0.4, top, r.z0 - 0.4}, {r.x1 + 0.4, top + 0.6, r.z1 + 0.4});
      y = top + 0.6;
      r = r.Inset(random.Range(1.0, 2.2));
    }
    if (r.Width() > 3 && r.Depth() > 3) {
      if (random.Chance(0.5)) {
        Spire(r, y, height * random.Range(0.12, 0.25));
      } else {
        RoofClutter(r, y);
      }
    }
  }

  void Spire(const SRect& r, double y, double tall) {
    shapes.SetMaterial(kMetal);
    double radius = std::min(r.Width(), r.Depth()) * 0.45;
    std::vector<SVec2> ring = RegularPolygon(r.Cx(), r.Cz(), radius, 8, kPi / 8);
    shapes.Prism(ring, y, y + 2.5, false);
    // Each ring point gets its own copy of the same tip, so the sides close to a point. The ring's
    // points carry z in their y member.
    std::vector<SVec3> base, apex;
    for (const SVec2& p : ring) {
      base.push_back({p.x, y + 2.5, p.y});
      apex.push_back({r.Cx(), y + 2.5 + tall, r.Cz()});
    }
    shapes.Loft(base, apex, false, false);
  }

  // A cylindrical tower on a podium, with ledges and a crown.
  void RoundTower(const SRect& lot, double height) {
    double podium = random.Range(4, 8);
    Mass(lot, kCurb, podium, kStoneWhite, false);
    Parapet(lot, podium);
    // At least 1 stays free around the shaft, so the ledges (0.35) and the crown (0.6) keep within
    // the lot. A lot 14 wide gives a radius of 4.5 to 6. Below 2 only the podium and its parapet
    // are built.
    double radius = std::min(lot.Width(), lot.Depth()) * 0.5 - random.Range(1, 2.5);
    if (radius < 2) return;
    const int sides = 24;
    shapes.SetMaterial(kGlass);
    shapes.Prism(RegularPolygon(lot.Cx(), lot.Cz(), radius, sides), podium, height, false);
    shapes.SetMaterial(kStoneWhite);
    for (double y = podium + 3.6; y < height - 1; y += 3.6)
      shapes.Prism(RegularPolygon(lot.Cx(), lot.Cz(), radius + 0.35, sides), y, y + 0.4, true);
    double inner = radius * random.Range(0.55, 0.75);
    shapes.Prism(RegularPolygon(lot.Cx(), lot.Cz(), radius + 0.6, sides), height, height + 1.0, true);
    shapes.SetMaterial(kGlass);
    shapes.Prism(RegularPolygon(lot.Cx(), lot.Cz(), inner, sides), height + 1.0, height + 5.0, false);
    if (random.Chance(0.6)) {
      shapes.SetMaterial(kMetal);
      shapes.Cylinder({lot.Cx(), height + 5.0, lot.Cz()}, 0.3, height * 0.15, 6);
    }
  }

  // A lower block with an upper block that overhangs it on one side, held by columns.
  void Cantilevered(const SRect& lot, double height) {
    bool alongX = lot.Width() >= lot.Depth();
    SRect base = lot, top = lot;
    // On a lot 20 by 15 a share of 0.3 cuts 6: the glass part keeps 0 to 14 and rises to full
    // height, while the concrete block hangs on its side from 14 to 21.5, which is 1.5 past the
    // lot.
    double cut = (alongX ? lot.Width() : lot.Depth()) * random.Range(0.25, 0.4);
    if (alongX)
      base.x1 -= cut;
    else
      base.z1 -= cut;
    // The hanging block starts at no more than half the height and is at most 14 high. With height
    // above 32 its top stays below the main roof, as in 33 * 0.5 + 14 = 30.5.
    double lower = height * random.Range(0.3, 0.5);
    Mass(base, kCurb, height, kGlass, true);
    top = alongX ? SRect{base.x1, lot.z0 + 1, lot.x1 + 1.5, lot.z1 - 1}
                 : SRect{lot.x0 + 1, base.z1, lot.x1 - 1, lot.z1 + 1.5};
    Mass(top, lower, lower + random.Range(8, 14), kConcrete, false);
    shapes.SetMaterial(kConcrete);
    // The columns are centred on the lot's edge, 1.5 back from the outer face of the overhang.
    // They start at kCurb, so a height of lower - kCurb ends them at its underside.
    SVec3 c0 = alongX ? SVec3{top.x1 - 1.5, kCurb, top.z0 + 1} : SVec3{top.x0 + 1, kCurb, top.z1 - 1.5};
    SVec3 c1 = alongX ? SVec3{top.x1 - 1.5, kCurb, top.z1 - 1} : SVec3{top.x1 - 1, kCurb, top.z1 - 1.5};
    shapes.Cylinder(c0, 0.45, lower - kCurb, 8);
    shapes.Cylinder(c1, 0.45, lower - kCurb, 8);
    Parapet(base, height);
    RoofClutter(base.Inset(0.5), height);
  }

  // base is the foot of the trunk. At size 1 the trunk ends at 2.2 and the crown spans 1.7 to 4.3,
  // so the two overlap by 0.5.
  void Tree(SVec3 base, double size) {
    shapes.SetMaterial(kBark);
    shapes.Cylinder(base, 0.18 * size, 2.2 * size, 5);
    shapes.SetMaterial(kFoliage);
    shapes.Sphere(base + SVec3{0, 3.0 * size, 0}, {1.4 * size, 1.3 * size, 1.4 * size}, 6, 9);
  }

  void Park(const SRect& r) {
    shapes.SetMaterial(kGrass);
    shapes.Box({r.x0, kCurb, r.z0}, {r.x1, kCurb + 0.15, r.z1});
    shapes.SetMaterial(kPavement);
    // Paths end 0.05 above the grass, so the two surfaces do not coincide.
    shapes.Box({r.Cx() - 1.2, kCurb, r.z0}, {r.Cx() + 1.2, kCurb + 0.2, r.z1}, kBoxNoBottom);
    shapes.Box({r.x0, kCurb, r.Cz() - 1.2}, {r.x1, kCurb + 0.2, r.Cz() + 1.2}, kBoxNoBottom);
    // A round pavilion at the crossing of the paths.
    shapes.SetMaterial(kStoneWhite);
    shapes.Prism(RegularPolygon(r.Cx(), r.Cz(), 3.5, 12), kCurb, kCurb + 0.5, false);
    for (int i = 0; i < 6; ++i) {
      double a = 2 * kPi * i / 6;
      shapes.Cylinder({r.Cx() + 2.8 * std::cos(a), kCurb + 0.5, r.Cz() + 2.8 * std::sin(a)}, 0.2, 3.0, 6);
    }
    std::vector<SVec3> ring, apex;
    for (const SVec2& p : RegularPolygon(r.Cx(), r.Cz(), 4.0, 12)) {
      ring.push_back({p.x, kCurb + 3.5, p.y});
      apex.push_back({r.Cx(), kCurb + 5.5, r.Cz()});
    }
    shapes.SetMaterial(kRoofing);
    shapes.Loft(ring, apex, true, false);
    for (int i = 0; i < 26; ++i) {
      double x = random.Range(r.x0 + 1.5, r.x1 - 1.5), z = random.Range(r.z0 + 1.5, r.z1 - 1.5);
      // Places near a path are dropped and not drawn again, so 26 is an upper limit. A kept trunk
      // is 2.5 or more off on both axes, at least 3.53 from the centre and so outside the
      // pavilion's base of 3.5.
      if (std::fabs(x - r.Cx()) < 2.5 || std::fabs(z - r.Cz()) < 2.5) continue;
      Tree({x, kCurb + 0.15, z}, random.Range(0.8, 1.5));
    }
  }

  // Trees and lamps along the sidewalks of a block.
  void StreetFurniture(const SRect& block) {
    const double inset = 1.1, step = 7.5;
    auto edge = [&](SVec3 a, SVec3 b) {
      SVec3 d = b - a;
      // A block edge is 36 - 2.2 = 33.8 long, so count is 4: places for trees at 8.45 and 16.9,
      // then a lamp at 25.35. Leaving out both ends keeps the corners, where two edges meet,
      // empty.
      int count = static_cast<int>(Length(d) / step);
      for (int i = 1; i < count; ++i) {
        SVec3 p = a + d * (static_cast<double>(i) / count);
        if (i % 3 == 0) {
          Lamp(p);
        } else if (random.Chance(0.7)) {
          Tree(p, random.Range(0.7, 1.0));
        }
      }
    };
    SRect r = block.Inset(inset);
    edge({r.x0, kCurb, r.z0}, {r.x1, kCurb, r.z0});
    edge({r.x1, kCurb, r.z0}, {r.x1, kCurb, r.z1});
    edge({r.x1, kCurb, r.z1}, {r.x0, kCurb, r.z1});
    edge({r.x0, kCurb, r.z1}, {r.x0, kCurb, r.z0});
  }

  void Lamp(SVec3 p) {
    shapes.SetMaterial(kMetal);
    shapes.Cylinder(p, 0.1, 4.5, 5);
    shapes.Box({p.x - 0.3, p.y + 4.3, p.z - 0.3}, {p.x + 0.3, p.y + 4.6, p.z + 0.3});
  }

  void LaneMarkings() {
    shapes.SetMaterial(kMarking);
    const double extent = kBlocksHalf * kPitch, dash = 2.5, gap = 3.5;
    for (int i = -kBlocksHalf; i <= kBlocksHalf; ++i) {
      double c = i * kPitch;
      for (double a = -extent; a + dash < extent; a += dash + gap) {
        // Leave the crossings clear.
        double m = std::fmod(a + extent + 1000 * kPitch, kPitch);
        // m is the dash's offset from the crossing before it, and a dash must fit between 4.5 and
        // 39.5. Offsets run 0, 6 and on to 36, 42, then 4, 10: here 0, 42 and 4 are skipped. The
        // whole pitches added to a leave the remainder unchanged.
        if (m < kStreet * 0.5 + 0.5 || m + dash > kPitch - kStreet * 0.5 - 0.5) continue;
        shapes.Box({c - 0.12, 0, a}, {c + 0.12, 0.03, a + dash}, kBoxNoBottom);
        shapes.Box({a, 0, c - 0.12}, {a + dash, 0.03, c + 0.12}, kBoxNoBottom);
      }
    }
  }

 private:
  CShapeBuilder& shapes;
  CRandom& random;
};

}  // namespace

SGeneratedScene GenerateCity(uint64_t seed) {
  CRandom random(seed ^ 0xC17Aull);
  SObjOptions options;
  options.Decimals = 3;
  options.Normals = false;
  options.TexCoords = false;
  // The values of ECityMaterial follow the order of this list, so a new material has to go in at
  // the same place in both.
  CObjWriter obj("VeltmoorReexport.mtl",
                 {{"concrete", {0.7, 0.69, 0.66}, {0.05, 0.05, 0.05}, 8},
                  {"glass", {0.32, 0.42, 0.5}, {0.8, 0.8, 0.8}, 96},
                  {"brick", {0.56, 0.3, 0.22}, {0.03, 0.03, 0.03}, 6},
                  {"roofing", {0.3, 0.28, 0.27}, {0.03, 0.03, 0.03}, 6},
                  {"pavement", {0.6, 0.59, 0.57}, {0.02, 0.02, 0.02}, 4},
                  {"grass", {0.3, 0.5, 0.22}, {0.02, 0.02, 0.02}, 4},
                  {"foliage", {0.2, 0.4, 0.16}, {0.02, 0.02, 0.02}, 4},
                  {"bark", {0.35, 0.25, 0.18}, {0.02, 0.02, 0.02}, 4},
                  {"metal", {0.4, 0.42, 0.45}, {0.6, 0.6, 0.6}, 64},
                  {"marking", {0.9, 0.88, 0.8}, {0.05, 0.05, 0.05}, 8},
                  {"stone_white", {0.85, 0.84, 0.8}, {0.1, 0.1, 0.1}, 16}},
                 options);
  CShapeBuilder shapes(obj);
  CCityBuilder city(shapes, random);
  for (int i = -kBlocksHalf; i < kBlocksHalf; ++i) {
    for (int k = -kBlocksHalf; k < kBlocksHalf; ++k) {
      double x0 = i * kPitch + kStreet * 0.5, z0 = k * kPitch + kStreet * 0.5;
      char name[32];
      std::snprintf(name, sizeof(name), "block_%d_%d", i, k);
      obj.Group(name);
      city.Block({x0, z0, x0 + kPitch - kStreet, z0 + kPitch - kStreet});
    }
  }
  obj.Group("streets");
  city.LaneMarkings();
  return FinishScene(obj);
}

}  // namespace scenegen
