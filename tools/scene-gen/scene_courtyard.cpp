// An arcaded courtyard of three storeys: a ground-floor arcade of columns carrying round
// arches, a first-floor gallery of paired bays behind a balustrade, and a top storey of
// arched windows under a roof balustrade. Drapes hang in front of the gallery on the long
// sides and tall banners at the short ends; a fountain and four planted trees stand in the
// court, and the outer walls have arched doors on both floors.
//
// Units: the court is 3000 long (x) by 1000 wide (z) inside the arcades, the outer walls
// 3720 by 1720, the roof 1860 high; it stands on y = 0 centred on the origin.
#include <cmath>

#include "random.h"
#include "scene_assets.h"
#include "shape_builder.h"

namespace scenegen {

namespace {

// Assembles the courtyard part by part, in five groups. The arcades come from one description used
// four times: GenerateCourtyard gives each side a placement, a length and column positions, and
// the builder stacks three storeys in that side's local frame. Arches, balustrades, windows and
// drapes are all derived from those column positions, so moving a column moves them too. The shape
// builder keeps the current placement and material between calls, so parts laid out in world space
// reset the placement first. Heights are shared constants that have to agree with the column
// profiles.
enum ECourtMaterial {
  kStone,
  kMarble,
  kPaving,
  kRoofTile,
  kDrapeRed,
  kDrapeGreen,
  kDrapeBlue,
  kWood,
  kLeaves,
  kPot,
  kWater
};

constexpr double kCourtX = 1500, kCourtZ = 500;  // arcade lines
constexpr double kOuterX = 1800, kOuterZ = 800;  // inner faces of the outer walls
constexpr double kOuterThickness = 60;
constexpr double kGroundWall = 70, kUpperWall = 50;  // arcade wall thicknesses
// Arches spring from the tops of the column blocks. A cornice is 25 high and a slab fills the rest
// up to the next floor, 625 to 660 below kFloor1. The column profiles are written for these
// values: 380 plus a block of 15 gives 395, and 660 + 328 plus a block of 12 gives 1000.
constexpr double kSpring0 = 395, kCornice0 = 600, kFloor1 = 660;
constexpr double kSpring1 = 1000, kCornice1 = 1200, kFloor2 = 1260;
constexpr double kTop = 1700, kRoofLow = 1740, kRoofHigh = 1830;
constexpr int kArcSegments = 16;

// One side of the arcade. Local frame: x along the side, y up, z = 0 the court face of the
// ground-floor arcade wall and +z toward the court; the arcade line is z = -kGroundWall / 2.
struct SSide {
  SXform Place;
  double Length;
  // In ascending order. Positions may lie outside the wall: the short sides have columns at -35
  // and 965 on a length of 930.
  std::vector<double> Columns;  // ground-floor column positions along x, corners included
  // Adjoining sides list the same corner column, so only one of them may draw it. The long sides
  // do.
  bool Corners;                 // this side draws the corner columns
  bool Drapes;                  // long sides carry drapes, short sides banners
};

// Holds references, so the shape builder and the generator must outlive it. Only the drapes and
// the trees draw random numbers; a change to the draws in Drape therefore alters the trees, which
// come later.
class CCourtyardBuilder {
 public:
  CCourtyardBuilder(CShapeBuilder& shapeBuilder, CRandom& rng) : shapes(shapeBuilder), random(rng) {}

  void Side(const SSide& side) {
    const double line = -kGroundWall * 0.5;
    std::vector<double> upper;  // first-floor columns: the ground ones and the midpoints
    // Ground columns at 35 and 335 add one at 185, so 11 columns below become 21 above with 20
    // bays between them.
    for (size_t i = 0; i < side.Columns.size(); ++i) {
      upper.push_back(side.Columns[i]);
      if (i + 1 < side.Columns.size()) upper.push_back((side.Columns[i] + side.Columns[i + 1]) * 0.5);
    }
    shapes.SetPlacement(side.Place);

    // Ground floor: columns, arcade wall with arches, cornice.
    shapes.SetMaterial(kMarble);
    for (size_t i = 0; i < side.Columns.size(); ++i) {
      bool corner = i == 0 || i + 1 == side.Columns.size();
      if (corner && !side.Corners) continue;
      GroundColumn({side.Columns[i], 0, line});
    }
    // Openings keep 45 from each column centre. On the long sides the first runs from 80 to 290, a
    // round arch of radius 105 that peaks at 500, below the cornice at 600. The wall itself starts
    // at the springing height, so the openings have no upright part.
    std::vector<SOpening> arches;
    for (size_t i = 0; i + 1 < side.Columns.size(); ++i)
      arches.push_back({std::max(side.Columns[i] + 45, 0.0), std::min(side.Columns[i + 1] - 45, side.Length),
                        kSpring0, kSpring0, true});
    shapes.SetMaterial(kStone);
    shapes.Wall(side.Length, kSpring0, kCornice0, kGroundWall, arches, kArcSegments);
    Cornice(side.Length, kCornice0, 0, kGroundWall);
    shapes.Box({0, kCornice0 + 25, -kGroundWall}, {side.Length, kFloor1, 0});

    // First floor: balustrade between paired columns, arcade wall, cornice.
    const double offset = -(kGroundWall - kUpperWall) * 0.5;
    shapes.SetMaterial(kMarble);
    for (size_t i = 0; i < upper.size(); ++i) {
      bool corner = i == 0 || i + 1 == upper.size();
      if (!corner || side.Corners) UpperColumn({upper[i], kFloor1, line});
    }
    for (size_t i = 0; i + 1 < upper.size(); ++i)
      Balustrade(upper[i] + 24, upper[i + 1] - 24, kFloor1, line, 8, 10.0);
    // The clamps take effect on the short sides: with columns at -35 and 90 the first bay would
    // start at -5, outside the wall, and is cut to run from 0 to 60.
    std::vector<SOpening> bays;
    for (size_t i = 0; i + 1 < upper.size(); ++i)
      bays.push_back(
          {std::max(upper[i] + 30, 0.0), std::min(upper[i + 1] - 30, side.Length), kSpring1, kSpring1, true});
    shapes.SetPlacement(side.Place.Then(SXform::Translation({0, 0, offset})));
    shapes.SetMaterial(kStone);
    shapes.Wall(side.Length, kSpring1, kCornice1, kUpperWall, bays, kArcSegments);
    // The calls below take offset as an argument, so leaving the shifted placement on would move
    // them back twice.
    shapes.SetPlacement(side.Place);
    Cornice(side.Length, kCornice1, offset, kUpperWall);
    shapes.Box({0, kCornice1 + 25, -kGroundWall}, {side.Length, kFloor2, offset});

    // Top storey: wall with arched windows between pilasters, cornice, roof balustrade.
    std::vector<SOpening> windows;
    // A window is left out where it would come within 5 of the wall's end. On the short sides the
    // first centre is (-35 + 90) / 2 = 27.5, so both end bays stay blank.
    for (size_t i = 0; i + 1 < upper.size(); ++i) {
      double c = (upper[i] + upper[i + 1]) * 0.5;
      if (c - 40 > 0 && c + 40 < side.Length) windows.push_back({c - 35, c + 35, kFloor2 + 80, 1490, true});
    }
    shapes.SetPlacement(side.Place.Then(SXform::Translation({0, 0, offset})));
    shapes.Wall(side.Length, kFloor2, kTop, kUpperWall, windows, 12);
    shapes.SetPlacement(side.Place);
    for (double x : upper) {
      if (x > 12 && x < side.Length - 12)
        shapes.Box({x - 12, kFloor2, offset}, {x + 12, kTop, offset + 10}, kBoxAll & ~kBoxNegZ);
    }
    Cornice(side.Length, kTop, offset, kUpperWall);
    shapes.SetMaterial(kMarble);
    // Each bay draws the pier at its start and none at its end. The four sides run round the court
    // in one direction, so the last pier of one side is the first of the next and each corner gets
    // exactly one.
    for (size_t i = 0; i + 1 < upper.size(); ++i) {
      double x0 = upper[i], x1 = upper[i + 1];
      shapes.Box({x0 - 14, kTop + 40, offset - 36}, {x0 + 14, kTop + 110, offset - 8});
      Balustrade(x0 + 14, x1 - 14, kTop + 40, offset - 22, 6, 7.0);
    }

    if (side.Drapes) {
      for (size_t i = 0; i + 1 < side.Columns.size(); ++i)
        Drape((side.Columns[i] + side.Columns[i + 1]) * 0.5, static_cast<int>(i));
    } else {
      for (double f : {0.33, 0.67}) Banner(side.Length * f);
    }
  }

  // Profile points are radius and height, and begin and end on the axis to close the solid. The
  // block on top uses absolute heights from 380 to kSpring0, so base.y has to be 0.
  void GroundColumn(SVec3 base) {
    const std::vector<SVec2> profile = {{0, 0},    {46, 0},     {46, 16},    {40, 20},  {42, 26},  {34, 32},
                                        {31, 40},  {29.5, 140}, {27.5, 250}, {25, 335}, {28, 340}, {28, 346},
                                        {26, 350}, {32, 358},   {42, 372},   {44, 380}, {0, 380}};
    shapes.Lathe(base, profile, 24);
    shapes.Box({base.x - 46, 380, base.z - 46}, {base.x + 46, kSpring0, base.z + 46});
  }

  void UpperColumn(SVec3 base) {
    const std::vector<SVec2> profile = {{0, 0},      {26, 0},   {26, 12},  {22, 15},    {23, 19},
                                        {18, 24},    {16, 30},  {15, 170}, {13.5, 300}, {15.5, 304},
                                        {15.5, 308}, {18, 314}, {25, 322}, {27, 328},   {0, 328}};
    shapes.Lathe(base, profile, 20);
    shapes.Box({base.x - 29, base.y + 328, base.z - 29}, {base.x + 29, kSpring1, base.z + 29});
  }

  // Mouldings on the court face: a deep band and a drip.
  void Cornice(double length, double y, double front, double thickness) {
    shapes.SetMaterial(kStone);
    shapes.Box({-4, y, front - thickness - 6}, {length + 4, y + 14, front + 12});
    shapes.Box({-8, y + 14, front - thickness - 10}, {length + 8, y + 25, front + 20});
  }

  // Gaps under 30 get nothing. Balusters stand at the centres of equal cells: the gallery's gap of
  // 102 with spacing 10 gives 102 / 22, so 4. Their height of 66 on the base of 12 meets the rail
  // at 78.
  void Balustrade(double x0, double x1, double y, double z, int segments, double spacing) {
    if (x1 - x0 < 30) return;
    shapes.SetMaterial(kMarble);
    shapes.Box({x0, y, z - 16}, {x1, y + 12, z + 16});
    shapes.Box({x0, y + 78, z - 18}, {x1, y + 90, z + 18});
    shapes.Box({x0 - 2, y + 90, z - 14}, {x1 + 2, y + 96, z + 14});
    const std::vector<SVec2> baluster = {{0, 0},  {8, 0},    {8, 6},  {5, 10}, {6, 22}, {9.5, 34},
                                         {6, 50}, {4.5, 58}, {7, 61}, {7, 66}, {0, 66}};
    int count = static_cast<int>((x1 - x0) / (spacing * 2.2));
    for (int i = 0; i < count; ++i) {
      double x = x0 + (x1 - x0) * (i + 0.5) / count;
      shapes.Lathe({x, y + 12, z}, baluster, segments);
    }
  }

  // A drape hanging from a rod in front of the gallery, folded and swelling toward the court.
  void Drape(double x, int index) {
    // At z = 32 the cloth hangs clear of the cornices, which reach 20 toward the court. The hem
    // ends between 645 and 705, above the ground-floor cornice.
    const double width = 220, topY = 985, drop = 300 + random.Range(-20, 40), z = 32;
    const int folds = 6;
    double phase = random.Range(0, kPi);
    shapes.SetMaterial(kWood);
    shapes.Tube({{x - width * 0.55, topY + 6, z}, {x + width * 0.55, topY + 6, z}}, {0, 1, 0}, 7, 7);
    shapes.SetMaterial(index % 3 == 0 ? kDrapeRed : (index % 3 == 1 ? kDrapeGreen : kDrapeBlue));
    // u runs across and v down. Folds deepen from 6 at the rod to 16 at the hem; the swell is 0 at
    // the rod, largest near the middle and 10 at the hem. gather leaves both edges in place and
    // draws the cloth between them inward, by up to 12 percent at the hem.
    shapes.Sheet(
        36, 16,
        [=](double u, double v) {
          double fold = std::sin(u * folds * 2 * kPi + phase) * (6 + 10 * v);
          double swell = std::sin(v * kPi) * 26 + v * v * 10;
          double gather = 1 - 0.12 * v * std::sin(u * kPi);
          double px = x + (u - 0.5) * width * gather;
          return SVec3{px, topY - v * drop, z + fold + swell};
        },
        true);
  }

  // A tall banner hanging straight from the first-floor cornice in front of the arcade.
  void Banner(double x) {
    const double width = 170, topY = kCornice1 - 6, bottomY = 330, z = 45;
    shapes.SetMaterial(kWood);
    shapes.Tube({{x - width * 0.55, topY, z}, {x + width * 0.55, topY, z}}, {0, 1, 0}, 8, 8);
    shapes.SetMaterial(kDrapeRed);
    // The last 4 percent of the length shapes the hem: at v = 1 the corners hang 0.5 * 40 = 20
    // below the middle, at 310 against 330. The term starts from 0 at v = 0.96, so the cloth has
    // no step there.
    shapes.Sheet(
        20, 30,
        [=](double u, double v) {
          double fold = std::sin(u * 4 * 2 * kPi) * 5 * (0.3 + v);
          double px = x + (u - 0.5) * width;
          double py =
              topY - v * (topY - bottomY) - (v > 0.96 ? std::fabs(u - 0.5) * 40 * (v - 0.96) / 0.04 : 0);
          return SVec3{px, py, z + fold + v * 20};
        },
        true);
  }

  // z = 0 of the given frame is the inner face. The band from 600 to 620 stands 8 out from it,
  // above the ground-floor doors and below the ones that start at 660, so no door cuts it.
  void OuterWall(const SXform& place, double length, const std::vector<SOpening>& openings) {
    shapes.SetPlacement(place);
    shapes.SetMaterial(kStone);
    shapes.Wall(length, 0, kRoofHigh + 30, kOuterThickness, openings, kArcSegments);
    shapes.Box({0, kFloor1 - 60, 0}, {length, kFloor1 - 40, 8}, kBoxAll & ~kBoxNegZ);
  }

  void Floors() {
    // The shape builder still holds the frame of the last outer wall, and the floor would be laid
    // out in that without the reset.
    shapes.SetPlacement({});
    shapes.SetMaterial(kPaving);
    const double ix = kCourtX - kGroundWall * 0.5, iz = kCourtZ - kGroundWall * 0.5;
    shapes.Box({-ix, 0, -iz}, {ix, 3, iz}, kBoxNoBottom);
    // Raised paving slabs in a grid with a border.
    const int nx = 12, nz = 4;
    // Inside a border of 40 the cells are 2850 / 12 = 237.5 by 850 / 4 = 212.5. Taking 6 off each
    // side leaves joints 12 wide between slabs that rise 2 above the floor.
    for (int i = 0; i < nx; ++i) {
      for (int k = 0; k < nz; ++k) {
        double x0 = -ix + 40 + (2 * ix - 80) * i / nx, x1 = -ix + 40 + (2 * ix - 80) * (i + 1) / nx;
        double z0 = -iz + 40 + (2 * iz - 80) * k / nz, z1 = -iz + 40 + (2 * iz - 80) * (k + 1) / nz;
        shapes.Box({x0 + 6, 3, z0 + 6}, {x1 - 6, 5, z1 - 6}, kBoxNoBottom);
      }
    }
    // Gallery floors and the two upper floors behind the arcades.
    for (double s : {1.0, -1.0}) {
      double zi = s * (kCourtZ + kGroundWall * 0.5), zo = s * kOuterZ;
      shapes.Box({-kOuterX, 0, std::min(zi, zo)}, {kOuterX, 3, std::max(zi, zo)}, kBoxNoBottom);
      double xi = s * (kCourtX + kGroundWall * 0.5), xo = s * kOuterX;
      shapes.Box({std::min(xi, xo), 0, -kCourtZ - kGroundWall * 0.5},
                 {std::max(xi, xo), 3, kCourtZ + kGroundWall * 0.5}, kBoxNoBottom);
      for (double y : {kCornice0 + 25, kCornice1 + 25}) {
        double top = y == kCornice0 + 25 ? kFloor1 : kFloor2;
        shapes.Box({-kOuterX, y, std::min(zi, zo)}, {kOuterX, top, std::max(zi, zo)});
        shapes.Box({std::min(xi, xo), y, -kCourtZ - kGroundWall * 0.5},
                   {std::max(xi, xo), top, kCourtZ + kGroundWall * 0.5});
      }
    }
  }

  void Roofs() {
    shapes.SetPlacement({});
    shapes.SetMaterial(kRoofTile);
    // The roof rises outward, from 1740 at the court to 1830 at the outer edge, and is 20 thick.
    // The long slopes span the full length; the short ones stop at li and fill the space between
    // them.
    const double li = kCourtZ + kGroundWall * 0.5, lo = kOuterZ + kOuterThickness;
    for (double s : {1.0, -1.0}) {
      shapes.Loft({{-kOuterX - kOuterThickness, kRoofLow, s * li},
                   {kOuterX + kOuterThickness, kRoofLow, s * li},
                   {kOuterX + kOuterThickness, kRoofHigh, s * lo},
                   {-kOuterX - kOuterThickness, kRoofHigh, s * lo}},
                  {{-kOuterX - kOuterThickness, kRoofLow + 20, s * li},
                   {kOuterX + kOuterThickness, kRoofLow + 20, s * li},
                   {kOuterX + kOuterThickness, kRoofHigh + 20, s * lo},
                   {-kOuterX - kOuterThickness, kRoofHigh + 20, s * lo}},
                  true, true);
      double xi = kCourtX + kGroundWall * 0.5, xo = kOuterX + kOuterThickness;
      shapes.Loft({{s * xi, kRoofLow, -li},
                   {s * xi, kRoofLow, li},
                   {s * xo, kRoofHigh, li},
                   {s * xo, kRoofHigh, -li}},
                  {{s * xi, kRoofLow + 20, -li},
                   {s * xi, kRoofLow + 20, li},
                   {s * xo, kRoofHigh + 20, li},
                   {s * xo, kRoofHigh + 20, -li}},
                  true, true);
    }
  }

  void Fountain() {
    shapes.SetPlacement({});
    shapes.SetMaterial(kMarble);
    // The profile climbs the outside, crosses the rim at 50 and drops to a basin floor at 14. From
    // y = 3 that floor lies at 17, where the centrepiece and the water start. The water ends at
    // 43, 10 below the rim, and its radius of 176 matches the inner wall.
    shapes.Lathe({0, 3, 0},
                 {{0, 0}, {200, 0}, {200, 42}, {188, 46}, {186, 50}, {176, 50}, {176, 14}, {0, 14}}, 40);
    shapes.Lathe({0, 17, 0},
                 {{0, 0},
                  {40, 0},
                  {34, 12},
                  {26, 30},
                  {22, 100},
                  {30, 112},
                  {95, 124},
                  {104, 134},
                  {100, 140},
                  {85, 136},
                  {26, 140},
                  {18, 170},
                  {24, 190},
                  {8, 205},
                  {0, 214}},
                 28);
    shapes.SetMaterial(kWater);
    shapes.Cylinder({0, 17, 0}, 176, 26, 40);
    for (double sx : {-1.0, 1.0}) {
      for (double sz : {-1.0, 1.0}) Tree({sx * 750, 3, sz * 270});
    }
  }

  void Tree(SVec3 base) {
    shapes.SetMaterial(kPot);
    shapes.Lathe(base, {{0, 0}, {55, 0}, {62, 50}, {70, 56}, {70, 64}, {58, 64}, {0, 60}}, 20);
    shapes.SetMaterial(kWood);
    shapes.Lathe(base + SVec3{0, 60, 0}, {{0, 0}, {10, 0}, {7, 90}, {6, 180}, {0, 180}}, 10);
    shapes.SetMaterial(kLeaves);
    // The flattened spheres gather round the trunk's top at 240: their centres lie 20 to 60 off
    // the axis and 210 to 290 up, with half heights of 44 to 64.
    for (int i = 0; i < 6; ++i) {
      double a = random.Range(0, 2 * kPi), r = random.Range(20, 60);
      SVec3 c = base + SVec3{r * std::cos(a), random.Range(210, 290), r * std::sin(a)};
      double size = random.Range(55, 80);
      shapes.Sphere(c, {size, size * 0.8, size}, 8, 14);
    }
  }

 private:
  CShapeBuilder& shapes;
  CRandom& random;
};

}  // namespace

SGeneratedScene GenerateCourtyard(uint64_t seed) {
  CRandom random(seed ^ 0xC0D47ull);
  // The list follows the order of ECourtMaterial; keep the two in step.
  CObjWriter obj("Sponza.mtl",
                 {{"stone", {0.72, 0.64, 0.52}, {0.05, 0.05, 0.05}, 8},
                  {"marble", {0.86, 0.83, 0.76}, {0.2, 0.2, 0.2}, 32},
                  {"paving", {0.5, 0.46, 0.4}, {0.03, 0.03, 0.03}, 6},
                  {"roof_tile", {0.58, 0.3, 0.2}, {0.03, 0.03, 0.03}, 6},
                  {"drape_red", {0.62, 0.1, 0.08}, {0.05, 0.05, 0.05}, 4},
                  {"drape_green", {0.16, 0.42, 0.2}, {0.05, 0.05, 0.05}, 4},
                  {"drape_blue", {0.14, 0.22, 0.55}, {0.05, 0.05, 0.05}, 4},
                  {"wood", {0.42, 0.28, 0.16}, {0.05, 0.05, 0.05}, 10},
                  {"leaves", {0.22, 0.42, 0.16}, {0.03, 0.03, 0.03}, 6},
                  {"pot", {0.62, 0.34, 0.22}, {0.05, 0.05, 0.05}, 8},
                  {"water", {0.2, 0.35, 0.45}, {0.9, 0.9, 0.9}, 128}},
                 {});
  CShapeBuilder shapes(obj);
  shapes.SetTextureScale(0.005);
  CCourtyardBuilder court(shapes, random);

  const double half = kGroundWall * 0.5;
  std::vector<double> longColumns, shortColumns;
  // Long sides run through the corners, 3070 in all, so their end columns lie 35 inside. Short
  // sides fit between the long walls' court faces, 930, so theirs lie 35 outside. Both give the
  // same corner: -1535 + 3035 = 1500 along x.
  for (int i = 0; i <= 10; ++i) longColumns.push_back(half + 300.0 * i);
  for (int j = 0; j <= 4; ++j) shortColumns.push_back(-half + 250.0 * j);
  const double longLength = 2 * kCourtX + kGroundWall, shortLength = 2 * kCourtZ - kGroundWall;
  const SSide sides[4] = {
      {SXform::YawAt({-kCourtX - half, 0, -kCourtZ + half}, 0), longLength, longColumns, true, true},
      {SXform::YawAt({kCourtX + half, 0, kCourtZ - half}, kPi), longLength, longColumns, true, true},
      {SXform::YawAt({kCourtX - half, 0, -kCourtZ + half}, -kPi * 0.5), shortLength, shortColumns, false,
       false},
      {SXform::YawAt({-kCourtX + half, 0, kCourtZ - half}, kPi * 0.5), shortLength, shortColumns, false,
       false},
  };
  obj.Group("arcades");
  for (const SSide& side : sides) court.Side(side);

  obj.Group("outer_walls");
  const double outerLong = 2 * (kOuterX + kOuterThickness), outerShort = 2 * kOuterZ;
  std::vector<SOpening> longDoors, shortDoors;
  for (int i = 0; i < 12; ++i) {
    // Centres run from 210 to 3510, leaving 210 at either end of the 3720 long wall. Both long
    // walls share the list, and the half turn of one sets its ground-floor doors opposite the
    // other's first-floor doors.
    double c = kOuterThickness + 300.0 * i + 150;
    if (i % 2 == 0)
      longDoors.push_back({c - 55, c + 55, 0, 230, true});
    else
      longDoors.push_back({c - 45, c + 45, kFloor1, 880, true});
  }
  // The short walls are 1600 long: the gate is centred on 800, and the upper doors lie 300 from
  // either end.
  shortDoors = {{300, 390, kFloor1, 880, true}, {700, 900, 0, 340, true}, {1210, 1300, kFloor1, 880, true}};
  court.OuterWall(SXform::YawAt({kOuterX + kOuterThickness, 0, kOuterZ}, kPi), outerLong, longDoors);
  court.OuterWall(SXform::YawAt({-kOuterX - kOuterThickness, 0, -kOuterZ}, 0), outerLong, longDoors);
  court.OuterWall(SXform::YawAt({kOuterX, 0, -kOuterZ}, -kPi * 0.5), outerShort, shortDoors);
  court.OuterWall(SXform::YawAt({-kOuterX, 0, kOuterZ}, kPi * 0.5), outerShort, shortDoors);

  obj.Group("floors");
  court.Floors();
  obj.Group("roofs");
  court.Roofs();
  obj.Group("fountain");
  court.Fountain();
  return FinishScene(obj);
}

}  // namespace scenegen
