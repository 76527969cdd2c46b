/*
 * Checks generated OBJ and MTL text by parsing it back with a small reader that shares no code
 * with the writer. Scan turns a text into counts, bounds and rule flags, and the scene, winding
 * and writer tests all compare its result with what the generator or writer claims. Scene tests
 * take their input from Generated, which builds each scene once and keeps it for later tests,
 * while the shape tests write small convex solids and test their geometry face by face.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../../tools/scene-gen/obj_writer.h"
#include "../../tools/scene-gen/scene_assets.h"
#include "../../tools/scene-gen/shape_builder.h"

namespace {

using namespace scenegen;

// What an independent reading of an OBJ text finds: counts, bounds and every rule the
// program's importer relies on.
struct SObjScan {
  // Triangles are counted as if each polygon were split into a fan, so a face with n corners adds
  // n - 2.
  uint64_t Positions = 0, texCoords = 0, normals = 0, triangles = 0;
  size_t LongestLine = 0, mostCorners = 0;
  bool IndicesInRange = true;
  bool NumbersPlain = true;  // fixed notation only
  std::set<std::string> statements, materials, libraries;
  // The bounds start inverted, so the first vertex sets both ends. A text without vertices leaves
  // Lo above hi.
  SVec3 Lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  // Points and Faces are filled only when Scan is asked to keep faces; the counts and bounds above
  // are gathered either way.
  std::vector<SVec3> Points;
  struct SFace {
    // Indices stay 1-based as in the file, so users subtract 1. A normal of 0 means the corner
    // named none.
    std::vector<uint64_t> position, normal;
  };
  std::vector<SFace> Faces;
};

// Works in two passes: the first walks the lines, counts statements and collects face corners, the
// second checks the indices against the final counts.
SObjScan Scan(const std::string& text, bool keepFaces = false) {
  SObjScan scan;
  struct SRef {
    // Position, texture coordinate and normal index of one corner. OBJ counts from 1, which leaves
    // 0 free to mean that t or n is absent.
    int64_t p, t, n;
  };
  std::vector<std::vector<SRef>> faces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line break is still read, up to the end of the text.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    scan.LongestLine = std::max(scan.LongestLine, line.size());
    std::string_view keyword = line.substr(0, line.find(' '));
    scan.statements.insert(std::string(keyword));
    // A line without a space is all keyword, so keyword.size() + 1 would lie past its end, where
    // substr throws; the min clamps it and leaves rest empty.
    std::string_view rest = line.substr(std::min(line.size(), keyword.size() + 1));
    if (keyword == "v" || keyword == "vt" || keyword == "vn") {
      // The letter e is not in the list, so exponents such as 1e-05 are caught, and so are nan and
      // inf.
      if (rest.find_first_not_of("0123456789.- ") != std::string_view::npos) scan.NumbersPlain = false;
    }
    if (keyword == "v") {
      ++scan.Positions;
      SVec3 p;
      char* next = nullptr;
      // strtod needs a terminated string, which a view into the text is not, hence the copy. Each
      // call then goes on where the previous one stopped.
      std::string copy(rest);
      p.x = std::strtod(copy.c_str(), &next);
      p.y = std::strtod(next, &next);
      p.z = std::strtod(next, &next);
      scan.Lo = {std::min(scan.Lo.x, p.x), std::min(scan.Lo.y, p.y), std::min(scan.Lo.z, p.z)};
      scan.hi = {std::max(scan.hi.x, p.x), std::max(scan.hi.y, p.y), std::max(scan.hi.z, p.z)};
      if (keepFaces) scan.Points.push_back(p);
    } else if (keyword == "vt") {
      ++scan.texCoords;
    } else if (keyword == "vn") {
      ++scan.normals;
    } else if (keyword == "usemtl") {
      scan.materials.insert(std::string(rest));
    } else if (keyword == "mtllib") {
      scan.libraries.insert(std::string(rest));
    } else if (keyword == "f") {
      std::vector<SRef> corners;
      std::string copy(rest);
      const char* c = copy.c_str();
      while (*c) {
        char* next = nullptr;
        SRef ref{std::strtoll(c, &next, 10), 0, 0};
        // No digits were consumed, so the loop would never advance; the face is marked bad and
        // left.
        if (next == c) {
          scan.IndicesInRange = false;
          break;
        }
        c = next;
        if (*c == '/') {
          ++c;
          // Accepts p, p/t, p//n and p/t/n. For 7//3 the second slash follows at once, so t stays
          // 0 and n becomes 3.
          if (*c != '/') ref.t = std::strtoll(c, &next, 10), c = next;
          if (*c == '/') ++c, ref.n = std::strtoll(c, &next, 10), c = next;
        }
        corners.push_back(ref);
        while (*c == ' ') ++c;
      }
      scan.mostCorners = std::max(scan.mostCorners, corners.size());
      if (corners.size() >= 3) scan.triangles += corners.size() - 2;
      faces.push_back(std::move(corners));
    }
  }
  // Indices refer to the final arrays, so they are checked once all statements are counted.
  for (const auto& face : faces) {
    SObjScan::SFace kept;
    for (const SRef& r : face) {
      // A position is mandatory and must be at least 1, whereas 0 passes for the other two because
      // it marks an absent index.
      if (r.p < 1 || r.p > static_cast<int64_t>(scan.Positions)) scan.IndicesInRange = false;
      if (r.t < 0 || r.t > static_cast<int64_t>(scan.texCoords)) scan.IndicesInRange = false;
      if (r.n < 0 || r.n > static_cast<int64_t>(scan.normals)) scan.IndicesInRange = false;
      kept.position.push_back(static_cast<uint64_t>(r.p));
      kept.normal.push_back(static_cast<uint64_t>(r.n));
    }
    if (keepFaces) scan.Faces.push_back(std::move(kept));
  }
  return scan;
}

// Every scene, generated once with the default seed and shared by the tests.
const SGeneratedScene& Generated(const SSceneAsset& asset) {
  // Entries of a std::map do not move when others are added, so references handed out earlier stay
  // valid.
  static std::map<std::string, SGeneratedScene> cache;
  auto it = cache.find(asset.Name);
  if (it == cache.end()) it = cache.emplace(asset.Name, asset.generate(kDefaultSeed)).first;
  return it->second;
}

class SceneFile : public testing::TestWithParam<SSceneAsset> {};

TEST_P(SceneFile, WithinItsTriangleRangeAndReadableByTheImporter) {
  const SSceneAsset& asset = GetParam();
  const SGeneratedScene& scene = Generated(asset);
  SObjScan scan = Scan(scene.Obj);
  EXPECT_EQ(scan.triangles, scene.Triangles);
  EXPECT_GE(scan.triangles, asset.MinTriangles);
  EXPECT_LE(scan.triangles, asset.MaxTriangles);
  EXPECT_TRUE(scan.IndicesInRange);
  EXPECT_TRUE(scan.NumbersPlain);
  EXPECT_LE(scan.LongestLine, 255u);
  EXPECT_LE(scan.mostCorners, 32u);
  // Only scenes allowed more than 1000 triangles must contain a polygon with five or more corners
  // and, below, at least three materials; small ones need just one material.
  if (asset.MaxTriangles > 1000) {
    EXPECT_GT(scan.mostCorners, 4u) << "polygons larger than quads";
  }
  const std::set<std::string> accepted = {"#", "mtllib", "usemtl", "g", "v", "vt", "vn", "f"};
  // The whole first word must match, so an empty line fails here, as does a comment with no space
  // after its #.
  for (const std::string& s : scan.statements) EXPECT_TRUE(accepted.count(s)) << "statement " << s;
  EXPECT_EQ(scan.libraries, std::set<std::string>{asset.MtlName});
  EXPECT_GE(scan.materials.size(), asset.MaxTriangles > 1000 ? 3u : 1u);
  for (const std::string& m : scan.materials)
    EXPECT_NE(scene.Mtl.find("newmtl " + m + "\n"), std::string::npos) << m;
}

TEST_P(SceneFile, SameSeedGivesTheSameBytes) {
  const SSceneAsset& asset = GetParam();
  // Calls the generator directly, since Generated would return the cached text and compare it with
  // itself.
  SGeneratedScene again = asset.generate(kDefaultSeed);
  EXPECT_TRUE(again.Obj == Generated(asset).Obj);
  EXPECT_TRUE(again.Mtl == Generated(asset).Mtl);
}

INSTANTIATE_TEST_SUITE_P(All, SceneFile, testing::ValuesIn(SceneAssets().begin(), SceneAssets().end()),
                         [](const testing::TestParamInfo<SSceneAsset>& info) {
                           // The name becomes part of the test name, so it must be unique and hold
                           // only letters, digits and underscores.
                           return std::string(info.param.Name);
                         });

TEST(SceneFiles, SeedChangesTheCity) {
  const SSceneAsset* city = FindSceneAsset("city");
  ASSERT_NE(city, nullptr);
  EXPECT_FALSE(city->generate(kDefaultSeed + 1).Obj == Generated(*city).Obj);
}

TEST(SceneFiles, GroundQuadCoversEveryScene) {
  const SSceneAsset* quad = FindSceneAsset("quad");
  ASSERT_NE(quad, nullptr);
  ASSERT_EQ(quad->ImportFlags, 1u);
  SObjScan q = Scan(Generated(*quad).Obj);
  // Authored z-up: file (x, y, z) is world (x, z, -y).
  const double qx0 = q.Lo.x, qx1 = q.hi.x, qz0 = -q.hi.y, qz1 = -q.Lo.y;
  EXPECT_NEAR(q.hi.z - q.Lo.z, 0.0, 1e-9) << "flat";
  // Scenes placed 200 times by the catalogue: uniform scale up to 1.2, any turn about y,
  // positions within x +-3000 and z +-300.
  const std::set<std::string> scattered = {"house", "bench"};
  for (const SSceneAsset& asset : SceneAssets()) {
    if (&asset == quad) continue;
    SObjScan s = Scan(Generated(asset).Obj);
    double k = asset.ImportScale;
    double x0 = s.Lo.x * k, x1 = s.hi.x * k, z0 = s.Lo.z * k, z1 = s.hi.z * k;
    if (scattered.count(asset.Name)) {
      // Under any turn, a point reaches at most the distance of the bounding square's corner,
      // sqrt(2) times the largest extent. With an extent of 10 and the scale of 1.2, r is about
      // 16.97, so x spans about -3016.97 to 3016.97.
      double r =
          1.2 * std::max({std::fabs(x0), std::fabs(x1), std::fabs(z0), std::fabs(z1)}) * std::sqrt(2.0);
      x0 = -3000 - r, x1 = 3000 + r, z0 = -300 - r, z1 = 300 + r;
    }
    EXPECT_LE(qx0, x0) << asset.Name;
    EXPECT_GE(qx1, x1) << asset.Name;
    EXPECT_LE(qz0, z0) << asset.Name;
    EXPECT_GE(qz1, z1) << asset.Name;
    EXPECT_GE(s.Lo.y * k, -1e-6) << asset.Name << " stands on the ground";
  }
}

// Closed convex shapes: every face must face away from the shape's centre, and its normal
// statements must agree with its winding.
struct SShapeCase {
  const char* Name;
  void (*build)(CShapeBuilder&);
  // A point inside the solid after its placement is applied, not in the coordinates passed to the
  // builder.
  SVec3 Centre;
};

const SShapeCase kShapes[] = {
    {"box",
     [](CShapeBuilder& s) {
       s.Box({-1, -2, -3}, {1, 2, 3});
     },
     {0, 0, 0}},
    {"mirrored_box",
     [](CShapeBuilder& s) {
       SXform m;
       // Negating one axis reverses the handedness, so faces would turn inward unless the builder
       // compensates. The box from x = 1 to 3 lands on -3 to -1, hence the centre at x = -2.
       m.AxisX = {-1, 0, 0};
       s.SetPlacement(m);
       s.Box({1, 0, 0}, {3, 1, 1});
     },
     {-2, 0.5, 0.5}},
    {"prism", [](CShapeBuilder& s) { s.Prism(RegularPolygon(0, 0, 2, 7), -1, 1, true); }, {0, 0, 0}},
    {"pyramid",
     [](CShapeBuilder& s) {
       std::vector<SVec3> base, apex;
       for (const SVec2& p : RegularPolygon(0, 0, 2, 5))
         base.push_back({p.x, 0, p.y}), apex.push_back({0, 3, 0});
       // All five apex points coincide, so the upper ring shrinks to a single tip.
       s.Loft(base, apex, true, false);
     },
     {0, 1, 0}},
    {"cylinder",
     [](CShapeBuilder& s) {
       s.Cylinder({0, -1, 0}, 1.5, 2, 12);
     },
     {0, 0, 0}},
    {"sphere",
     [](CShapeBuilder& s) {
       s.Sphere({0, 0, 0}, {1, 2, 1}, 6, 9);
     },
     {0, 0, 0}},
    {"tube",
     [](CShapeBuilder& s) {
       s.Tube({{-3, 0, 0}, {0, 0, 0}, {3, 0, 0}}, {0, 1, 0}, 1, 2);
     },
     {0, 0, 0}},
    {"turned_cylinder",
     [](CShapeBuilder& s) {
       s.SetPlacement(SXform::YawAt({5, 0, 5}, 0.7));
       s.Cylinder({0, 0, 0}, 1, 3, 8);
     },
     {5, 1.5, 5}},
};

class ShapeWinding : public testing::TestWithParam<SShapeCase> {};

TEST_P(ShapeWinding, FacesPointOutward) {
  CObjWriter obj("test.mtl", {{"m"}}, {});
  CShapeBuilder shapes(obj);
  GetParam().build(shapes);
  SObjScan scan = Scan(obj.ObjText(), true);
  ASSERT_FALSE(scan.Faces.empty());
  // The normals written, in order.
  std::vector<SVec3> normals;
  // Normals are collected in file order, so index k in a face refers to normals[k - 1]. The match
  // is four characters long, which puts at + 4 on the first number.
  for (size_t at = obj.ObjText().find("\nvn "); at != std::string::npos;
       at = obj.ObjText().find("\nvn ", at + 1)) {
    char* next = nullptr;
    const char* c = obj.ObjText().c_str() + at + 4;
    SVec3 n;
    n.x = std::strtod(c, &next);
    n.y = std::strtod(next, &next);
    n.z = std::strtod(next, &next);
    normals.push_back(n);
  }
  for (const SObjScan::SFace& f : scan.Faces) {
    SVec3 a = scan.Points[f.position[0] - 1], b = scan.Points[f.position[1] - 1],
          c = scan.Points[f.position[2] - 1];
    SVec3 n = Cross(b - a, c - a);
    SVec3 centroid = (a + b + c) * (1.0 / 3);
    // The centre of a convex solid lies behind the plane of each face, so an outward normal gives
    // a positive product. For the box face at x = 1 the normal points along +x and the centroid
    // has x = 1. A face whose first three corners are collinear or repeated gives 0 and fails too.
    EXPECT_GT(Dot(n, centroid - GetParam().Centre), 0)
        << "face at " << centroid.x << " " << centroid.y << " " << centroid.z;
    for (uint64_t k : f.normal) {
      // This has to stop the test, because a missing normal (0) would make k - 1 wrap around and
      // index out of bounds.
      ASSERT_GE(k, 1u);
      EXPECT_GT(Dot(n, normals[k - 1]), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeWinding, testing::ValuesIn(kShapes),
                         [](const testing::TestParamInfo<SShapeCase>& info) {
                           return std::string(info.param.Name);
                         });

TEST(ObjWriter, FixedNotationNumbers) {
  // Values are rounded to four decimals and trailing zeros dropped: -1234.56789 gives -1234.5679,
  // and -0.00001 rounds to zero and must lose its sign.
  const struct {
    double value;
    const char* text;
  } cases[] = {{0, "0"},
               {-0.00001, "0"},
               {1.5, "1.5"},
               {-12.25, "-12.25"},
               {3, "3"},
               {0.00005, "0.0001"},
               {-1234.56789, "-1234.5679"}};
  for (const auto& c : cases) {
    CObjWriter obj("t.mtl", {}, {});
    obj.AddPosition({c.value, 0, 0});
    std::string text = obj.ObjText();
    std::string last = text.substr(text.rfind("\nv ") + 3);
    EXPECT_EQ(last, std::string(c.text) + " 0 0\n") << c.value;
  }
}

TEST(ObjWriter, PolygonsBeyondTheImporterLimitsBecomeFans) {
  // A corner with seven-digit indices takes 24 bytes: ten fit in 255, eleven do not.
  const struct {
    size_t corners;
    uint32_t firstIndex;
    bool oneStatement;
  } cases[] = {{3, 1, true},   {32, 1, true},       {33, 1, false},
               {40, 1, false}, {10, 1000000, true}, {11, 1000000, false}};
  // One statement must respect both limits, 32 corners and 255 characters. Ten long corners take 1
  // + 10 * 24 = 241 characters, eleven would take 265, so that polygon is split although it has
  // few corners.
  for (const auto& c : cases) {
    CObjWriter obj("t.mtl", {{"m"}}, {});
    std::vector<SCorner> corners;
    for (size_t i = 0; i < c.corners; ++i) {
      uint32_t k = c.firstIndex + static_cast<uint32_t>(i);
      // Cases with a large first index also name texture coordinates and normals, giving the
      // longest corner form; the others pass 0 to leave them out.
      corners.push_back({k, c.firstIndex > 1 ? k : 0, c.firstIndex > 1 ? k : 0});
    }
    obj.AddFace(corners.data(), corners.size());
    // No positions are written here, so the scan's index range flag carries no meaning and is not
    // checked.
    SObjScan scan = Scan(obj.ObjText());
    EXPECT_EQ(obj.TriangleCount(), c.corners - 2) << c.corners;
    EXPECT_EQ(scan.triangles, c.corners - 2) << c.corners;
    EXPECT_LE(scan.LongestLine, 255u) << c.corners;
    // A split polygon becomes separate triangles, so its largest statement has 3 corners.
    EXPECT_EQ(scan.mostCorners, c.oneStatement ? c.corners : 3u) << c.corners;
  }
}

}  // namespace
