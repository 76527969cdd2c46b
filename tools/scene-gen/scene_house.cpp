// A detailed two-storey clapboard house on a stone plinth: walls with window and door
// openings, casings, sashes, louvred shutters and flower boxes; a gable roof of individual
// shingles with eaves, fascia, gutters and a ridge cap; a brick chimney with pots; and a front
// porch with turned posts, a balustrade, steps and its own roof.
//
// Units: the house is 80 wide (x), 56 deep (z) plus an 18-deep porch on its front (+z), and
// 76 high at the ridge; it stands on y = 0 centred on the origin.
#include <algorithm>
#include <cmath>

#include "random.h"
#include "scene_assets.h"
#include "shape_builder.h"

namespace scenegen {

namespace {

// The order matches the material list passed to CObjWriter in GenerateHouse, siding first and leaf
// last, so a new material goes at the same position in both.
enum EHouseMaterial { kSiding, kTrim, kRoof, kBrick, kStone, kGlass, kDoor, kWood, kFlower, kLeaf };

// Half extents to the outer face of the walls; trim, eaves and porch are measured outward from
// here.
constexpr double kHalfWidth = 40, kHalfDepth = 28;
// The ground storey runs from 4 to 30 and the upper one from 30 to 54.
constexpr double kPlinthTop = 4, kFloorTop = 30, kWallTop = 54;
constexpr double kWallThickness = 2;
// The pitch is 38 degrees in radians, a rise of about 0.781 per unit of depth.
constexpr double kRoofPitch = 38 * kPi / 180;
constexpr double kEave = 5, kGableOverhang = 4;

// Rectangle in wall-local coordinates, filled by position in GenerateHouse, so the order of the
// three flags matters. Within a storey the entries must run left to right without overlapping,
// because Wall and Clapboards sweep along the facade once.
struct SWindow {
  double x0, x1, bottom, top;
  bool Door = false;
  bool Shutters = true;
  bool FlowerBox = false;
};

struct SFacade {
  SXform Place;  // wall-local: x along the facade, z = 0 its outer face, +z outward
  double Length;
  std::vector<SWindow> ground, upper;
};

double RoofRise() { return std::tan(kRoofPitch); }
// The roof line passes through the outer top edge of the wall: 54 + 28 * 0.781 gives about 75.9.
double RidgeHeight() { return kWallTop + kHalfDepth * RoofRise(); }

// Emits the house part by part through one shape builder, whose placement and material persist
// between calls. Facade, Roof, Chimney, Plinth and Porch each set their own placement, while
// Window, Door, Shutter and FlowerBox draw in whichever frame Facade has set. The random stream is
// shared too, so adding or removing a draw changes the parts built after it.
class CHouseBuilder {
 public:
  CHouseBuilder(CShapeBuilder& shapeBuilder, CRandom& rng) : shapes(shapeBuilder), random(rng) {}

  void Facade(const SFacade& f) {
    // Everything below here, down to the shutter slats, is given in this wall-local frame. It is
    // left in place on return.
    shapes.SetPlacement(f.Place);
    Storey(f, f.ground, kPlinthTop, kFloorTop);
    Storey(f, f.upper, kFloorTop, kWallTop);
    // Floor band between the storeys.
    shapes.SetMaterial(kTrim);
    // The back is omitted because it lies against the wall. The band starts at 29.2, above the
    // door's head trim, which ends at 26 + 2.4 = 28.4.
    shapes.Box({-1.2, kFloorTop - 0.8, 0}, {f.Length + 1.2, kFloorTop + 1.0, 1.3}, kBoxAll & ~kBoxNegZ);
    shapes.Box({-1.4, kWallTop - 2.2, 0}, {f.Length + 1.4, kWallTop, 1.1}, kBoxAll & ~kBoxNegZ);
  }

  // Cuts the openings into the wall first, then lays boards around them and fills each one.
  void Storey(const SFacade& f, const std::vector<SWindow>& windows, double y0, double y1) {
    std::vector<SOpening> openings;
    // A door's opening starts at the foot of the storey, so Wall leaves no strip or sill under it.
    // The last value keeps the head straight, which leaves the arc segment count passed to Wall
    // unused.
    for (const SWindow& w : windows) openings.push_back({w.x0, w.x1, w.Door ? y0 : w.bottom, w.top, false});
    shapes.SetMaterial(kSiding);
    shapes.Wall(f.Length, y0, y1, kWallThickness, openings, 1);
    Clapboards(f.Length, y0, y1, windows);
    for (const SWindow& w : windows) Window(w);
  }

  // Overlapping horizontal boards, interrupted by the window casings.
  void Clapboards(double length, double y0, double y1, const std::vector<SWindow>& windows) {
    shapes.SetMaterial(kSiding);
    const double course = 2.6;
    // A course starts only if at least half a unit remains. The upper storey's tenth course starts
    // at 53.4 and is cut to 0.6 high at the wall top.
    for (double yb = y0; yb + 0.5 < y1; yb += course) {
      // Each board reaches 0.4 past the start of the next course, whose thicker lower edge then
      // covers the joint.
      double yt = std::min(yb + course + 0.4, y1);
      std::vector<std::pair<double, double>> blocked;
      for (const SWindow& w : windows) {
        // The margin below a window leaves room for its sill; a door blocks everything from the
        // foot of the storey.
        double bottom = w.Door ? y0 : w.bottom - 2.2;
        // A course that touches a window's height range is interrupted for its whole height. For a
        // window from 12 to 25 that means the courses starting at 9.2 through 24.8, while the one
        // at 27.4 runs across. The side margin of 1.8 leaves 0.2 beyond the 1.6 casing.
        if (yt > bottom && yb < w.top + 2.2) blocked.push_back({w.x0 - 1.8, w.x1 + 1.8});
      }
      // On the front and back the boards stop short of the ends, where the corner boards from
      // Plinth cover them.
      double x = 0.6;
      auto board = [&](double xa, double xb) {
        // Drops slivers and also negative widths. Between windows ending at 17 and starting at 21
        // the gap is 18.8 to 19.2, too narrow for a board.
        if (xb - xa < 0.5) return;
        // The section is a wedge, 0.75 deep at the lower edge and 0.2 at the upper, which gives
        // the lapped profile.
        shapes.Loft({{xa, yb, 0}, {xb, yb, 0}, {xb, yb, 0.75}, {xa, yb, 0.75}},
                    {{xa, yt, 0}, {xb, yt, 0}, {xb, yt, 0.2}, {xa, yt, 0.2}}, true, true);
      };
      for (const auto& [a, b] : blocked) {
        board(x, a);
        // Taking the maximum keeps the sweep from stepping back when two blocked spans overlap.
        x = std::max(x, b);
      }
      board(x, length - 0.6);
    }
  }

  // Windows and doors share the side casings and the two-step head; a door then branches off
  // before the sill, sash and shutters.
  void Window(const SWindow& w) {
    const double x0 = w.x0, x1 = w.x1, b = w.bottom, t = w.top;
    const double c = 1.6;  // casing width
    shapes.SetMaterial(kTrim);
    // A window's casing runs 0.2 into the sill below it, while a door's starts exactly at the
    // threshold.
    shapes.Box({x0 - c, w.Door ? b : b - 0.2, 0}, {x0, t, 1.0}, kBoxAll & ~kBoxNegZ);
    shapes.Box({x1, w.Door ? b : b - 0.2, 0}, {x1 + c, t, 1.0}, kBoxAll & ~kBoxNegZ);
    shapes.Box({x0 - c - 0.6, t, 0}, {x1 + c + 0.6, t + 1.8, 1.2}, kBoxAll & ~kBoxNegZ);
    shapes.Box({x0 - c - 1.0, t + 1.8, 0}, {x1 + c + 1.0, t + 2.4, 1.7}, kBoxAll & ~kBoxNegZ);
    // The sash sits halfway into the wall's thickness, so the reveals made by Wall stay visible
    // around it.
    const double zs = -kWallThickness * 0.5;
    if (w.Door) {
      Door(w);
      return;
    }
    shapes.Box({x0 - c - 0.6, b - 1.0, 0}, {x1 + c + 0.6, b, 2.2}, kBoxAll & ~kBoxNegZ);
    // Sash: glass, frame and glazing bars.
    shapes.SetMaterial(kGlass);
    shapes.Face({{x0, b, zs}, {x1, b, zs}, {x1, t, zs}, {x0, t, zs}}, {0, 0, 1});
    shapes.SetMaterial(kTrim);
    const double f = 0.7, xm = (x0 + x1) * 0.5, ym = (b + t) * 0.5;
    // The frame pieces carry just the front face and the one turned to the glass, since their
    // other sides meet the reveal or a neighbouring piece. The uprights fit between the top and
    // bottom rails.
    shapes.Box({x0, b, zs}, {x1, b + f, zs + 0.5}, kBoxPosY | kBoxPosZ);
    shapes.Box({x0, t - f, zs}, {x1, t, zs + 0.5}, kBoxNegY | kBoxPosZ);
    shapes.Box({x0, b + f, zs}, {x0 + f, t - f, zs + 0.5}, kBoxPosX | kBoxPosZ);
    shapes.Box({x1 - f, b + f, zs}, {x1, t - f, zs + 0.5}, kBoxNegX | kBoxPosZ);
    // This bar is 0.45 deep against 0.5 for the middle rail and 0.35 for the thin bars, so the
    // front faces do not coincide where they cross.
    shapes.Box({xm - 0.3, b + f, zs}, {xm + 0.3, t - f, zs + 0.45}, kBoxAll & ~kBoxNegZ);
    shapes.Box({x0 + f, ym - 0.4, zs}, {x1 - f, ym + 0.4, zs + 0.5}, kBoxAll & ~kBoxNegZ);
    // Bars at a quarter and three quarters of the height join the middle rail to make four rows of
    // two panes.
    for (double yb : {b + (t - b) * 0.25, b + (t - b) * 0.75})
      shapes.Box({x0 + f, yb - 0.2, zs}, {x1 - f, yb + 0.2, zs + 0.35}, kBoxAll & ~kBoxNegZ);
    if (w.Shutters) {
      // Each shutter is half the opening wide, so the pair would just cover it. An opening from 9
      // to 19 gets shutters at 2.2 to 7.2 and 20.8 to 25.8.
      double sw = (x1 - x0) * 0.5;
      Shutter(x0 - c - sw - 0.2, x0 - c - 0.2, b, t);
      Shutter(x1 + c + 0.2, x1 + c + sw + 0.2, b, t);
    }
    // The value passed as the top is the underside of the sill, not the bottom of the opening.
    if (w.FlowerBox) FlowerBox(x0 - 1, x1 + 1, b - 1.0);
  }

  void Shutter(double x0, double x1, double b, double t) {
    shapes.SetMaterial(kDoor);
    const double s = 0.8, d = 0.7;
    shapes.Box({x0, b, 0}, {x0 + s, t, d}, kBoxAll & ~kBoxNegZ);
    shapes.Box({x1 - s, b, 0}, {x1, t, d}, kBoxAll & ~kBoxNegZ);
    shapes.Box({x0 + s, b, 0}, {x1 - s, b + s, d}, kBoxAll & ~kBoxNegZ);
    shapes.Box({x0 + s, t - s, 0}, {x1 - s, t, d}, kBoxAll & ~kBoxNegZ);
    shapes.Box({x0 + s, (b + t) * 0.5 - 0.4, 0}, {x1 - s, (b + t) * 0.5 + 0.4, d}, kBoxAll & ~kBoxNegZ);
    // Louvres: slats tilted outward and down.
    for (double y = b + s + 0.7; y < t - s - 0.3; y += 1.05) {
      // Leaves out slats that would run into the middle rail. For a shutter from 12 to 25 the rail
      // is centred on 18.5, so the slats at 17.7 and 18.75 are skipped.
      if (std::fabs(y - (b + t) * 0.5) < 0.9) continue;
      // The outer edge lies 0.25 below the inner one, and the slat ends at depth 0.6, inside the
      // 0.7 deep frame.
      shapes.Loft({{x0 + s, y - 0.35, 0.05},
                   {x1 - s, y - 0.35, 0.05},
                   {x1 - s, y - 0.6, 0.6},
                   {x0 + s, y - 0.6, 0.6}},
                  {{x0 + s, y + 0.35, 0.05},
                   {x1 - s, y + 0.35, 0.05},
                   {x1 - s, y + 0.1, 0.6},
                   {x0 + s, y + 0.1, 0.6}},
                  true, true);
    }
  }

  void FlowerBox(double x0, double x1, double top) {
    shapes.SetMaterial(kWood);
    shapes.Box({x0, top - 3.2, 2.2}, {x1, top - 0.4, 5.2});
    shapes.SetMaterial(kLeaf);
    for (double x = x0 + 1.2; x < x1 - 0.8; x += 1.7) {
      // One radius sets both size and height. A clump's lowest point is 0.6 r below the given top,
      // at least 0.48, so it always sinks below the box rim at 0.4.
      double r = random.Range(0.8, 1.3);
      shapes.Sphere({x, top + r * 0.3, 3.7 + random.Range(-0.4, 0.4)}, {r, r * 0.9, r}, 4, 6);
    }
    shapes.SetMaterial(kFlower);
    for (double x = x0 + 2.0; x < x1 - 1.2; x += 3.4) {
      shapes.Sphere({x, top + 1.5 + random.Range(0, 0.6), 3.9}, {0.6, 0.6, 0.6}, 3, 6);
    }
  }

  void Door(const SWindow& w) {
    const double x0 = w.x0, x1 = w.x1, b = w.bottom, t = w.top;
    // The door leaf is set a little deeper than a window sash, at 0.6 of the wall thickness.
    const double zd = -kWallThickness * 0.6;
    shapes.SetMaterial(kDoor);
    shapes.Box({x0, b, zd - 0.6}, {x1, t, zd}, kBoxPosZ);
    // Raised panels and a knob.
    double xm = (x0 + x1) * 0.5;
    // Two rows of two panels. With the door from 4 to 26 they span 5.5 to 13.9 and 15.7 to 24.1,
    // leaving a plain rail between them.
    for (double ya : {b + 1.5, b + (t - b) * 0.5 + 0.7}) {
      double yb = ya + (t - b) * 0.5 - 2.6;
      shapes.Box({x0 + 0.9, ya, zd}, {xm - 0.4, yb, zd + 0.4}, kBoxAll & ~kBoxNegZ);
      shapes.Box({xm + 0.4, ya, zd}, {x1 - 0.9, yb, zd + 0.4}, kBoxAll & ~kBoxNegZ);
    }
    shapes.SetMaterial(kTrim);
    shapes.Sphere({x1 - 1.3, b + (t - b) * 0.47, zd + 0.8}, {0.45, 0.45, 0.45}, 4, 8);
  }

  // Roof of shingle rows over a slab. place: x along the ridge, z down the slope, y the slope's
  // normal; the slab's top surface is y = 0 from z = 0 (the eave) up to z = -slope.
  void Shingles(const SXform& place, double x0, double x1, double slope) {
    // This frame stays set on return, so the caller must restore its own before drawing anything
    // else.
    shapes.SetPlacement(place);
    shapes.SetMaterial(kRoof);
    // Tiles are longer than the row step, so successive rows overlap by 1.1.
    const double rowStep = 2.7, tileLength = 3.8, tileWidth = 3.6, gap = 0.25;
    int row = 0;
    // The first row starts 0.4 beyond the eave, and no row starts in the last half unit below the
    // top.
    for (double s = -0.4; s < slope - 0.5; s += rowStep, ++row) {
      // The upper end is cut at the top of the slope so that the last row does not cross the
      // ridge.
      double zb = -s, za = std::max(-(s + tileLength), -slope);
      // Odd rows shift by half a tile, 1.8, so that joints do not line up from row to row.
      double offset = (row % 2) * tileWidth * 0.5;
      for (double x = x0 - offset; x < x1; x += tileWidth + gap) {
        // Shifted rows begin left of the roof edge, so the end tiles are clipped to the roof's
        // width.
        double xa = std::max(x, x0), xb = std::min(x + tileWidth, x1);
        // This skip comes before the random draw, so changing the limit also changes the lift of
        // later tiles.
        if (xb - xa < 0.6) continue;
        double lift = random.Range(0, 0.12);
        // The lower end is raised and thicker, so each row rides over the upper ends of the row
        // below it. The face against the slab is left out.
        shapes.Loft({{xa, 0, za}, {xb, 0, za}, {xb, 0.35 + lift, zb}, {xa, 0.35 + lift, zb}},
                    {{xa, 0.3, za}, {xb, 0.3, za}, {xb, 0.85 + lift, zb}, {xa, 0.85 + lift, zb}}, false,
                    true);
      }
    }
  }

  void Roof() {
    const double rise = RoofRise(), ridge = RidgeHeight();
    // The eave drops along the same slope as the roof: 5 units out puts it about 3.9 below the
    // wall top, at 50.1.
    const double run = kHalfDepth + kEave, eaveY = kWallTop - kEave * rise;
    const double xr = kHalfWidth + kGableOverhang, slab = 1.4;
    // Length along the slope rather than across the ground: 33 / cos 38 degrees is about 41.9.
    const double slope = run / std::cos(kRoofPitch);
    shapes.SetPlacement({});
    shapes.SetMaterial(kRoof);
    for (double side : {1.0, -1.0}) {
      // Slab thickness is measured vertically, so the lower and upper faces differ just in height.
      shapes.Loft({{-xr, ridge, 0}, {xr, ridge, 0}, {xr, eaveY, side * run}, {-xr, eaveY, side * run}},
                  {{-xr, ridge + slab, 0},
                   {xr, ridge + slab, 0},
                   {xr, eaveY + slab, side * run},
                   {-xr, eaveY + slab, side * run}},
                  true, true);
      // Fascia and gutter along the eave, barge boards along the gables.
      shapes.SetMaterial(kTrim);
      // Box needs its low corner first, so the z limits swap with the side: 32.9 to 33.8 in front,
      // -33.8 to -32.9 behind.
      shapes.Box({-xr - 0.3, eaveY - 1.6, side > 0 ? run - 0.1 : -run - 0.8},
                 {xr + 0.3, eaveY + slab + 0.2, side > 0 ? run + 0.8 : -run + 0.1});
      shapes.Tube({{-xr, eaveY - 1.0, side * (run + 1.7)}, {xr, eaveY - 1.0, side * (run + 1.7)}}, {0, 1, 0},
                  1.6, 1.4);
      // Downpipes down the corners, with a bend out to the gutter.
      for (double xp : {kHalfWidth - 3.0, -kHalfWidth + 3.0}) {
        double zw = side * (kHalfDepth + 1.4), drop = eaveY - 4.0;
        shapes.Cylinder({xp, 0, zw}, 0.6, drop, 8);
        // The bend starts 0.3 inside the pipe's top and ends at the gutter's centre line. The path
        // lies in the yz plane and finishes vertically, so the up vector is x; a y vector would be
        // parallel to the last stretch and leave Tube no sideways direction.
        shapes.Tube({{xp, drop - 0.3, zw},
                     {xp, drop + 1.2, side * (run + 1.7)},
                     {xp, eaveY - 1.0, side * (run + 1.7)}},
                    {1, 0, 0}, 1.2, 1.2);
      }
      for (double xe : {-xr - 0.9, xr}) {
        shapes.Loft({{xe, ridge - 1.2, 0},
                     {xe + 0.9, ridge - 1.2, 0},
                     {xe + 0.9, eaveY - 1.2, side * run},
                     {xe, eaveY - 1.2, side * run}},
                    {{xe, ridge + slab + 0.3, 0},
                     {xe + 0.9, ridge + slab + 0.3, 0},
                     {xe + 0.9, eaveY + slab + 0.3, side * run},
                     {xe, eaveY + slab + 0.3, side * run}},
                    true, true);
      }
      // Back to the roof material for the shingles and for the slab of the next side, which is
      // drawn before any other material call.
      shapes.SetMaterial(kRoof);
      // The slope's own frame: x along the ridge (turned for the far side), z down the slope.
      double c = std::cos(kRoofPitch), s = std::sin(kRoofPitch);
      SXform place;
      // The origin is the outer edge of the slab's top surface, where Shingles expects z = 0.
      place.Origin = {0, eaveY + slab, side * run};
      // Turning x along with z keeps the frame a rotation instead of a mirror image. The shingles'
      // x range is symmetric, so the turned axis still covers the same roof.
      place.AxisX = {side, 0, 0};
      place.AxisY = {0, c, side * s};
      place.AxisZ = {0, -s, side * c};
      Shingles(place, -xr, xr, slope);
      // The other slab and its trim are given in house coordinates again.
      shapes.SetPlacement({});
    }
    // Ridge cap.
    shapes.SetMaterial(kRoof);
    // The two outlines are the end triangles, so this loft runs along the ridge instead of upward.
    shapes.Loft({{-xr - 0.5, ridge + slab - 0.2, -2.6},
                 {-xr - 0.5, ridge + slab - 0.2, 2.6},
                 {-xr - 0.5, ridge + slab + 1.6, 0}},
                {{xr + 0.5, ridge + slab - 0.2, -2.6},
                 {xr + 0.5, ridge + slab - 0.2, 2.6},
                 {xr + 0.5, ridge + slab + 1.6, 0}},
                true, true);
    // Gable end walls above the upper storey.
    shapes.SetMaterial(kSiding);
    for (double x : {kHalfWidth, -kHalfWidth}) {
      double xi = x - (x > 0 ? kWallThickness : -kWallThickness);
      double zt = kHalfDepth;
      // The triangle is extruded from the inner to the outer face; its inner face is not drawn.
      shapes.Loft({{xi, kWallTop, -zt}, {xi, kWallTop, zt}, {xi, ridge, 0}},
                  {{x, kWallTop, -zt}, {x, kWallTop, zt}, {x, ridge, 0}}, false, true);
      // Horizontal boards across the gable, shortening toward the apex.
      double xo = x + (x > 0 ? 0.6 : -0.6);
      for (double y = kWallTop + 0.3; y < ridge - 3; y += 2.6) {
        // Uses the gable's half width at the top of the board's course, so its upper corners stay
        // under the slope. The first board at 54.3 gives (75.9 - 56.9) / 0.781, about 24.3.
        double half = (ridge - y - 2.6) / rise;
        if (half < 1) break;
        shapes.Box({std::min(x, xo), y, -half}, {std::max(x, xo), y + 2.4, half});
      }
      // A round attic vent.
      shapes.SetMaterial(kTrim);
      SXform vent = SXform::YawAt({xo, kWallTop + 9, 0}, x > 0 ? kPi * 0.5 : -kPi * 0.5);
      SXform turned;
      turned.AxisY = {0, 0, -1};
      turned.AxisZ = {0, 1, 0};
      shapes.SetPlacement(vent.Then(turned));
      shapes.Lathe({0, 0, 0}, {{0, 0.3}, {3.2, 0.3}, {3.2, 1.0}, {2.4, 1.3}, {0, 1.3}}, 20);
      shapes.SetPlacement({});
      shapes.SetMaterial(kSiding);
    }
  }

  void Chimney() {
    shapes.SetPlacement({});
    // The stack rises behind the ridge, from the ground through the house. Its rear side meets the
    // roof at about 68, so the courses starting at 66 begin just below the roof surface.
    const double x0 = -33, x1 = -25, z0 = -12, z1 = -4;
    shapes.SetMaterial(kBrick);
    shapes.Box({x0, 0, z0}, {x1, 84, z1});
    // Brick courses and a corbelled top.
    for (double y = 66; y < 80; y += 2.0) shapes.Box({x0 - 0.2, y, z0 - 0.2}, {x1 + 0.2, y + 0.7, z1 + 0.2});
    shapes.Box({x0 - 0.8, 80, z0 - 0.8}, {x1 + 0.8, 81.5, z1 + 0.8});
    shapes.Box({x0 - 1.3, 81.5, z0 - 1.3}, {x1 + 1.3, 82.5, z1 + 1.3});
    shapes.SetMaterial(kStone);
    shapes.Box({x0 - 0.9, 84, z0 - 0.9}, {x1 + 0.9, 85.2, z1 + 0.9});
    shapes.SetMaterial(kBrick);
    // The profile climbs the outside, crosses the rim and comes back down to a floor at 2.0, which
    // makes the pot hollow from above. Both ends lie on the axis and become flat caps in Lathe.
    const std::vector<SVec2> pot = {{0, 0},     {1.6, 0},   {1.7, 1.0}, {1.3, 1.6}, {1.3, 4.5},
                                    {1.7, 5.0}, {1.7, 5.8}, {1.2, 5.8}, {1.2, 2.0}, {0, 2.0}};
    // The pots stand on the capstone's top at 85.2. With centres 4 apart and rims of radius 1.7
    // they clear each other by 0.6.
    shapes.Lathe({(x0 + x1) * 0.5 - 2, 85.2, (z0 + z1) * 0.5}, pot, 14);
    shapes.Lathe({(x0 + x1) * 0.5 + 2, 85.2, (z0 + z1) * 0.5}, pot, 14);
  }

  void Plinth() {
    shapes.SetPlacement({});
    shapes.SetMaterial(kStone);
    shapes.Box({-kHalfWidth - 1.2, 0, -kHalfDepth - 1.2}, {kHalfWidth + 1.2, kPlinthTop, kHalfDepth + 1.2},
               kBoxNoBottom);
    shapes.Box({-kHalfWidth - 1.6, kPlinthTop - 0.8, -kHalfDepth - 1.6},
               {kHalfWidth + 1.6, kPlinthTop, kHalfDepth + 1.6}, kBoxNoBottom);
    // Corner boards.
    shapes.SetMaterial(kTrim);
    for (double sx : {-1.0, 1.0}) {
      for (double sz : {-1.0, 1.0}) {
        double x = sx * kHalfWidth, z = sz * kHalfDepth;
        shapes.Box({std::min(x, x - sx * 2.4), kPlinthTop, std::min(z, z + sz * 1.0)},
                   {std::max(x + sx * 1.0, x - sx * 2.4), kWallTop, std::max(z, z + sz * 1.0)});
      }
    }
  }

  void Porch() {
    shapes.SetPlacement({});
    // The deck body stands 0.6 above the plinth, at 4.6, and starts at the front wall's outer
    // face.
    const double x0 = -28, x1 = 28, z0 = kHalfDepth, z1 = kHalfDepth + 18, deck = kPlinthTop + 0.6;
    shapes.SetMaterial(kWood);
    shapes.Box({x0, 0, z0}, {x1, deck, z1}, kBoxNoBottom);
    // Deck boards.
    for (double x = x0 + 0.2; x + 2.3 < x1; x += 2.6)
      shapes.Box({x, deck, z0 + 0.2}, {x + 2.3, deck + 0.3, z1 - 0.2}, kBoxNoBottom);
    shapes.SetMaterial(kStone);
    for (int i = 0; i < 3; ++i) {
      // The deck itself is the fourth rise, so all rises equal 4.6 / 4 = 1.15 and the treads lie
      // at 3.45, 2.3 and 1.15.
      double h = deck * (3 - i) / 4.0;
      shapes.Box({-9, 0, z1 + i * 3.0}, {9, h, z1 + (i + 1) * 3.0}, kBoxNoBottom);
    }
    // Turned posts.
    shapes.SetMaterial(kTrim);
    const double postTop = 36;
    std::vector<SVec2> post = {{0, 0},
                               {2.0, 0},
                               {2.0, 3.0},
                               {1.5, 3.6},
                               {1.2, 5.0},
                               {1.5, 7.0},
                               {1.2, 9.0},
                               {1.1, 22.0},
                               {1.5, 24.0},
                               {1.1, 25.5},
                               {1.4, 27.0},
                               {2.0, 29.0},
                               {2.0, postTop - deck},
                               {0, postTop - deck}};
    // The inner pair stands just outside the steps, which reach from -9 to 9.
    const double postX[] = {x0 + 2, -10, 10, x1 - 2};
    // The posts start on the deck boards, 0.3 above the deck body, so their tops end 0.3 inside
    // the beam that begins at 36.
    for (double x : postX) shapes.Lathe({x, deck + 0.3, z1 - 2}, post, 16);
    for (double x : {x0 + 2, x1 - 2}) shapes.Lathe({x, deck + 0.3, z0 + 1.5}, post, 14);
    // Balustrade runs: front on both sides of the steps, and the two ends.
    Balustrade({x0 + 2, deck, z1 - 2}, {-10, deck, z1 - 2});
    Balustrade({10, deck, z1 - 2}, {x1 - 2, deck, z1 - 2});
    Balustrade({x0 + 2, deck, z0 + 1.5}, {x0 + 2, deck, z1 - 2});
    Balustrade({x1 - 2, deck, z0 + 1.5}, {x1 - 2, deck, z1 - 2});
    // Beam and shed roof.
    shapes.Box({x0, postTop, z1 - 3.2}, {x1, postTop + 2.2, z1 - 0.8});
    shapes.Box({x0 + 0.8, postTop, z0}, {x0 + 3.2, postTop + 2.2, z1 - 0.8});
    shapes.Box({x1 - 3.2, postTop, z0}, {x1 - 0.8, postTop + 2.2, z1 - 0.8});
    const double zr0 = z0 - 0.5, zr1 = z1 + 2.5, yr0 = 42.5, yr1 = postTop + 2.2;
    shapes.SetMaterial(kRoof);
    shapes.Loft({{x0 - 1.5, yr0, zr0}, {x1 + 1.5, yr0, zr0}, {x1 + 1.5, yr1, zr1}, {x0 - 1.5, yr1, zr1}},
                {{x0 - 1.5, yr0 + 1, zr0},
                 {x1 + 1.5, yr0 + 1, zr0},
                 {x1 + 1.5, yr1 + 1, zr1},
                 {x0 - 1.5, yr1 + 1, zr1}},
                true, true);
    // The angle comes from the slab's own ends, a fall of 4.3 over 21 or about 11.6 degrees, so
    // the shingles follow if either end moves.
    double angle = std::atan2(yr0 - yr1, zr1 - zr0);
    double c = std::cos(angle), s = std::sin(angle);
    SXform place;
    place.Origin = {0, yr1 + 1, zr1};
    place.AxisY = {0, c, s};
    place.AxisZ = {0, -s, c};
    Shingles(place, x0 - 1.5, x1 + 1.5, (zr1 - zr0) / c);
    shapes.SetPlacement({});
  }

  // The ends are post centres at deck height. They must differ, since the direction is divided by
  // their distance, and lie more than 4 apart for the inset rails to have length.
  void Balustrade(SVec3 a, SVec3 b) {
    shapes.SetMaterial(kTrim);
    SVec3 d = b - a;
    double length = Length(d);
    SVec3 u = d * (1.0 / length);
    SVec3 side{-u.z, 0, u.x};
    auto rail = [&](double y0, double y1, double w) {
      // The inset equals the posts' largest radius, so rails meet the posts' faces rather than
      // their centres.
      SVec3 p0 = a + u * 2.0, p1 = b - u * 2.0;
      SVec3 lo0 = p0 - side * w + SVec3{0, y0, 0}, lo1 = p1 - side * w + SVec3{0, y0, 0};
      SVec3 hi0 = p0 + side * w + SVec3{0, y0, 0}, hi1 = p1 + side * w + SVec3{0, y0, 0};
      SVec3 up{0, y1 - y0, 0};
      shapes.Loft({lo0, lo1, hi1, hi0}, {lo0 + up, lo1 + up, hi1 + up, hi0 + up}, true, true);
    };
    rail(1.5, 2.7, 0.9);
    rail(13.0, 14.4, 1.2);
    // The height of 10.3 exactly fills the space between the rails, from 2.7 to 13.0; change them
    // together.
    const std::vector<SVec2> baluster = {{0, 0},      {0.75, 0},   {0.75, 1.0}, {0.5, 1.6},
                                         {0.45, 3.0}, {0.85, 5.5}, {0.45, 8.0}, {0.4, 9.2},
                                         {0.7, 9.6},  {0.7, 10.3}, {0, 10.3}};
    // Rounding down keeps the spacing at 2.4 or more. An end run of 14.5 gives 10.5 / 2.4, so 4
    // gaps and 3 balusters, 2.625 apart; the loop skips the positions at the posts.
    int count = static_cast<int>((length - 4.0) / 2.4);
    for (int i = 1; i < count; ++i) {
      SVec3 p = a + u * (2.0 + (length - 4.0) * i / count) + SVec3{0, 2.7, 0};
      shapes.Lathe(p, baluster, 10);
    }
  }

 private:
  CShapeBuilder& shapes;
  CRandom& random;
};

}  // namespace

// The seed affects the geometry through flower boxes and shingles alone; all other dimensions are
// fixed.
SGeneratedScene GenerateHouse(uint64_t seed) {
  CRandom random(seed ^ 0x40C5Eull);
  CObjWriter obj("HouseRemodel2.mtl",
                 {{"siding", {0.78, 0.82, 0.86}, {0.05, 0.05, 0.05}, 8},
                  {"trim", {0.95, 0.94, 0.9}, {0.1, 0.1, 0.1}, 16},
                  {"roof", {0.25, 0.26, 0.3}, {0.05, 0.05, 0.05}, 8},
                  {"brick", {0.55, 0.24, 0.17}, {0.03, 0.03, 0.03}, 6},
                  {"stone", {0.55, 0.53, 0.5}, {0.03, 0.03, 0.03}, 6},
                  {"glass", {0.12, 0.18, 0.25}, {0.9, 0.9, 0.9}, 128},
                  {"door", {0.35, 0.1, 0.08}, {0.2, 0.2, 0.2}, 32},
                  {"wood", {0.5, 0.36, 0.22}, {0.05, 0.05, 0.05}, 10},
                  {"flower", {0.85, 0.2, 0.3}, {0.1, 0.1, 0.1}, 10},
                  {"leaf", {0.2, 0.45, 0.15}, {0.05, 0.05, 0.05}, 8}},
                 {});
  CShapeBuilder shapes(obj);
  shapes.SetTextureScale(0.08);
  CHouseBuilder house(shapes, random);

  const double gb = 12, gt = 25, ub = 36, ut = 49;
  std::vector<SFacade> facades(4);
  facades[0] = {SXform::Translation({-kHalfWidth, 0, kHalfDepth}),
                2 * kHalfWidth,
                {{7, 17, gb, gt, false, true, true},
                 {21, 31, gb, gt, false, true, true},
                 {35, 45, kPlinthTop, 26, true},
                 {49, 59, gb, gt, false, true, true},
                 {63, 73, gb, gt, false, true, true}},
                {{7, 17, ub, ut},
                 {21, 31, ub, ut},
                 {36, 44, ub, ut, false, false},
                 {49, 59, ub, ut},
                 {63, 73, ub, ut}}};
  // The side walls fit between the front and back ones, so each is two wall thicknesses shorter
  // and the corners are not built twice. Local x runs from the front towards the back here.
  facades[1] = {SXform::YawAt({kHalfWidth, 0, kHalfDepth - kWallThickness}, kPi * 0.5),
                2 * (kHalfDepth - kWallThickness),
                {{9, 19, gb, gt}, {33, 43, gb, gt}},
                {{9, 19, ub, ut}, {33, 43, ub, ut}}};
  // Turned by half a circle, so local x runs from +40 to -40 and window positions count from the
  // right as seen from the front.
  facades[2] = {
      SXform::YawAt({kHalfWidth, 0, -kHalfDepth}, kPi),
      2 * kHalfWidth,
      {{8, 18, gb, gt}, {24, 34, gb, gt, false, false}, {46, 54, kPlinthTop, 26, true}, {62, 72, gb, gt}},
      {{8, 18, ub, ut}, {24, 34, ub, ut}, {46, 56, ub, ut}, {62, 72, ub, ut}}};
  facades[3] = {SXform::YawAt({-kHalfWidth, 0, -kHalfDepth + kWallThickness}, -kPi * 0.5),
                2 * (kHalfDepth - kWallThickness),
                {{9, 19, gb, gt}, {33, 43, gb, gt}},
                {{9, 19, ub, ut}, {33, 43, ub, ut}}};

  obj.Group("walls");
  for (const SFacade& f : facades) house.Facade(f);
  obj.Group("plinth");
  house.Plinth();
  obj.Group("roof");
  house.Roof();
  obj.Group("chimney");
  house.Chimney();
  obj.Group("porch");
  house.Porch();
  return FinishScene(obj);
}

}  // namespace scenegen
