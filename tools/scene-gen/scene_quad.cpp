// The ground square under every scene. The file is authored z-up (the program swaps y and z
// on import), so the square lies in the file's xy plane facing +z.
#include "scene_assets.h"
#include "shape_builder.h"

namespace scenegen {

SGeneratedScene GenerateQuad(uint64_t /*seed*/) {
  CObjWriter obj("Quad.mtl", {{"ground", {0.55, 0.56, 0.52}, {0.05, 0.05, 0.05}, 8}}, {});
  CShapeBuilder shapes(obj);
  // Local y-up coordinates mapped onto the file's z-up axes: (x, y, z) -> (x, -z, y).
  SXform zUp;
  zUp.AxisY = {0, 0, 1};
  zUp.AxisZ = {0, -1, 0};
  shapes.SetPlacement(zUp);
  const double h = kGroundHalfSize;
  constexpr int kCells = 8;
  obj.Group("ground");
  shapes.Sheet(
      kCells, kCells,
      [h](double u, double v) {
        return SVec3{-h + 2 * h * u, 0, h - 2 * h * v};
      },
      false);
  return FinishScene(obj);
}

}  // namespace scenegen
