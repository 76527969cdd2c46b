#include "geometry/obj_importer.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>  // the address-space limit of the too-large test
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "geometry/line_reader.h"
#include "geometry_test_support.h"
#include "oracles/obj_two_pass.h"
#include "platform/platform.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using geometry_test::CTempFolder;

// --- helpers ---

template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

void ExpectSameMesh(const SimpleIndexedMesh& a, const SimpleIndexedMesh& b, const std::string& what) {
  EXPECT_EQ(a.TriangleCount, b.TriangleCount) << what;
  EXPECT_TRUE(SameBytes(a.Triangles, b.Triangles)) << what;
  EXPECT_TRUE(SameBytes(a.Positions, b.Positions)) << what;
  EXPECT_TRUE(SameBytes(a.Normals, b.Normals)) << what;
  EXPECT_TRUE(SameBytes(a.TexCoords, b.TexCoords)) << what;
  EXPECT_TRUE(SameBytes(a.MaterialRanges, b.MaterialRanges)) << what;
}

void ExpectSameMaterials(const CObjImporter& a, const CObjImporter& b, const std::string& what) {
  ASSERT_EQ(a.Materials.size(), b.Materials.size()) << what;
  for (size_t i = 0; i < a.Materials.size(); ++i) {
    const SObjMaterial& x = a.Materials[i];
    const SObjMaterial& y = b.Materials[i];
    EXPECT_EQ(x.Name, y.Name) << what;
    EXPECT_EQ(memcmp(&x.Diffuse, &y.Diffuse, sizeof(Float3)), 0) << what;
    EXPECT_EQ(memcmp(&x.Specular, &y.Specular, sizeof(Float3)), 0) << what;
    EXPECT_EQ(x.DiffuseMap, y.DiffuseMap) << what;
    EXPECT_EQ(x.SpecularMap, y.SpecularMap) << what;
    EXPECT_EQ(x.BumpMap, y.BumpMap) << what;
    EXPECT_EQ(x.SpecularPower, y.SpecularPower) << what;
  }
  EXPECT_EQ(a.MaterialLibrary, b.MaterialLibrary) << what;
}

struct SImport {
  bool ok = false;
  std::string log;  // debug output of the import
  SimpleIndexedMesh mesh;
  CObjImporter importer;
};

// Imports path with the plain two-pass reader (the oracle), then checks that the importer
// gives the same result, log, materials and (on success) mesh: the chunked reader with one
// chunk and with tiny chunks on several threads, and the reader for any sink (a mesh seen
// only through IIndexedMeshSink).
void ImportAndCompare(const std::wstring& path, int32_t flags, float scale, SImport& out,
                      const std::vector<SObjChunking>& chunkings = {{1, 0}, {3, 5}, {4, 64}}) {
  {
    platform::CDebugCapture capture;
    out.ok = oracles::LoadTwoPass(out.importer, path, out.mesh, flags, scale);
    out.log = capture.Text();
  }
  {
    SimpleIndexedMesh mesh;
    IIndexedMeshSink& sink = mesh;
    CObjImporter importer;
    platform::CDebugCapture capture;
    const bool ok = importer.Load(path, sink, flags, scale);
    EXPECT_EQ(ok, out.ok) << "any sink";
    EXPECT_EQ(capture.Text(), out.log) << "any sink";
    if (ok && out.ok) ExpectSameMesh(out.mesh, mesh, "any sink");
    ExpectSameMaterials(out.importer, importer, "any sink");
  }
  for (const SObjChunking& chunking : chunkings) {
    const std::string what =
        "threads " + std::to_string(chunking.Threads) + " chunk " + std::to_string(chunking.ChunkBytes);
    SimpleIndexedMesh mesh;
    CObjImporter importer;
    platform::CDebugCapture capture;
    const bool ok = importer.LoadChunked(path, mesh, flags, scale, chunking);
    EXPECT_EQ(ok, out.ok) << what;
    EXPECT_EQ(capture.Text(), out.log) << what;
    if (ok && out.ok) ExpectSameMesh(out.mesh, mesh, what);
    ExpectSameMaterials(out.importer, importer, what);
  }
}

SImport ImportText(const std::string& obj, int32_t flags = 0, float scale = 1.0f, const std::string& mtl = "",
                   const std::string& mtlName = "lib.mtl") {
  CTempFolder folder;
  if (!mtl.empty()) folder.Write(mtlName, mtl);
  SImport result;
  ImportAndCompare(folder.Write("mesh.obj", obj), flags, scale, result);
  return result;
}

std::vector<int32_t> Flatten(const SimpleIndexedMesh& mesh) {
  std::vector<int32_t> out;
  for (const SIndexedTriangle& t : mesh.Triangles) {
    for (const SIndexedCorner& c : t.Corner) out.insert(out.end(), {c.Position, c.Normal, c.TexCoord});
    out.push_back(t.Material);
  }
  return out;
}

const char* kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";

// --- faces ---

struct SFaceCase {
  const char* name;
  std::string obj;
  int32_t flags;
  // Per triangle: (position, normal, texture coordinate) x 3, material.
  std::vector<int32_t> triangles;
};

class ObjFaces : public ::testing::TestWithParam<SFaceCase> {};

TEST_P(ObjFaces, GiveTheTriangles) {
  const SFaceCase& c = GetParam();
  SImport r = ImportText(c.obj, c.flags);
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ(r.log, "");
  EXPECT_EQ(Flatten(r.mesh), c.triangles);
  EXPECT_EQ(r.mesh.TriangleCount, static_cast<int32_t>(c.triangles.size() / 10));
}

const std::string kFull = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nvn 0 1 0\nvn 1 0 0\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ObjFaces,
    ::testing::Values(
        SFaceCase{"AllThreeNumbers", kFull + "f 1/1/1 2/2/2 3/3/3\n", 0, {0, 0, 0, 1, 1, 1, 2, 2, 2, 0}},
        SFaceCase{"QuadFansAroundFirst",
                  std::string(kTriangle) + "v 1 1 0\nf 1 2 3 4\n",
                  0,
                  {0, 0, 0, 1, 1, 0, 2, 2, 0, 0, 0, 0, 0, 2, 2, 0, 3, 3, 0, 0}},
        SFaceCase{
            "NegativeNumbers", std::string(kTriangle) + "f -3 -2 -1\n", 0, {0, 0, 0, 1, 1, 0, 2, 2, 0, 0}},
        SFaceCase{
            "NegativeAllThree", kFull + "f -3/-3/-1 -2/-2/-2 -1/-1/-3\n", 0, {0, 2, 0, 1, 1, 1, 2, 0, 2, 0}},
        SFaceCase{
            "PositionSlashSlashNormal", kFull + "f 1//2 2//3 3//1\n", 0, {0, 1, 0, 1, 2, 0, 2, 0, 0, 0}},
        SFaceCase{"PositionSlashTexture", kFull + "f 1/3 2/2 3/1\n", 0, {0, 0, 2, 1, 1, 1, 2, 2, 0, 0}},
        SFaceCase{"BlankAfterSlash", kFull + "f 1/ 3 2/ 2 3/ 1\n", 0, {0, 0, 2, 1, 1, 1, 2, 2, 0, 0}},
        // The blanks after a number are skipped too: "1 /3" is one corner, not two.
        SFaceCase{"BlankBeforeSlash", kFull + "f 1 /3 2 /2 3 /1\n", 0, {0, 0, 2, 1, 1, 1, 2, 2, 0, 0}},
        // Texture numbers before any "vt" are read and dropped.
        SFaceCase{"TextureBeforeAnyVt",
                  std::string(kTriangle) + "f 1/7 2/8 3/9\nvt 0 0\n",
                  0,
                  {0, 0, 0, 1, 1, 0, 2, 2, 0, 0}},
        SFaceCase{"IgnoreNormalsZeroesNormalIndex",
                  kFull + "f 1/1/3 2/2/3 3/3/3\n",
                  ImportFlagIgnoreNormals,
                  {0, 0, 0, 1, 0, 1, 2, 0, 2, 0}},
        SFaceCase{"TwoCornersDropped",
                  std::string(kTriangle) + "f 1 2\nf 3 2 1\n",
                  0,
                  {2, 2, 0, 1, 1, 0, 0, 0, 0, 0}},
        // Leading zeros: nine digits in all, and ten.
        SFaceCase{"LeadingZeros",
                  std::string(kTriangle) + "f 000000001 0000000002 3\n",
                  0,
                  {0, 0, 0, 1, 1, 0, 2, 2, 0, 0}},
        // A zero byte ends the line's text, also after a face's last corner.
        SFaceCase{"ZeroByteEndsTheFace",
                  std::string(kTriangle) + std::string("f 1 2 3\0 x\nf 3 2 1 \t\0\n", 22),
                  0,
                  {0, 0, 0, 1, 1, 0, 2, 2, 0, 0, 2, 2, 0, 1, 1, 0, 0, 0, 0, 0}},
        SFaceCase{"KeywordCaseAndBlanks",
                  std::string(kTriangle) + "  \tF\t1 2 3 \r\n",
                  0,
                  {0, 0, 0, 1, 1, 0, 2, 2, 0, 0}},
        // A face may name positions that come later in the file.
        SFaceCase{
            "ForwardReference", "f 1 2 3\n" + std::string(kTriangle), 0, {0, 0, 0, 1, 1, 0, 2, 2, 0, 0}},
        SFaceCase{"OtherStatementsIgnored",
                  "# comment\ng group\no object\ns 1\nvp 1 2\nl 1 2\nvertex 1\n" + std::string(kTriangle) +
                      "f 1 2 3\n",
                  0,
                  {0, 0, 0, 1, 1, 0, 2, 2, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines longer than 255 bytes keep their first 255 bytes; one line per file names the first
// such line and how many there were.
struct SCutCase {
  const char* name;
  std::string obj;
  int32_t triangles;
  const char* message;  // after "<file>:", or empty for no line
};

class ObjCutLines : public ::testing::TestWithParam<SCutCase> {};

std::string LongFace(int corners) {
  std::string face = "f";
  for (int i = 1; i <= corners; ++i) face += " " + std::to_string(1 + i % 3);
  return face + "\n";
}

TEST_P(ObjCutLines, AreNamedOnce) {
  const SCutCase& c = GetParam();
  CTempFolder folder;
  const std::wstring path = folder.Write("long.obj", c.obj);
  SImport r;
  ImportAndCompare(path, 0, 1.0f, r);
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ(r.mesh.TriangleCount, c.triangles);
  EXPECT_EQ(r.log, *c.message ? NarrowText(path) + ":" + c.message + "\n" : std::string()) << r.log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ObjCutLines,
    ::testing::Values(SCutCase{"ExactlyTwoHundredFiftyFive",
                               std::string(kTriangle) + "f 1 2 3" + std::string(248, ' ') + "\n", 1, ""},
                      SCutCase{"TenThousandCornerPolygon", std::string(kTriangle) + LongFace(10000), 30,
                               "4: line longer than 255 bytes cut to 255 (1 line cut in this file)"},
                      SCutCase{"SeveralLongLines",
                               "# " + std::string(300, 'x') + "\n" + std::string(kTriangle) + LongFace(200) +
                                   "f 1 2 3\n" + LongFace(400),
                               61, "1: line longer than 255 bytes cut to 255 (3 lines cut in this file)"},
                      SCutCase{"LongLastLineWithoutLineEnd",
                               std::string(kTriangle) + "#" + std::string(256, 'y'), 0,
                               "4: line longer than 255 bytes cut to 255 (1 line cut in this file)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObjImporter, FaceOfFortyCornersGivesThirtyTriangles) {
  std::string obj;
  std::string face = "f";
  for (int i = 1; i <= 40; ++i) {
    obj += "v " + std::to_string(i) + " 0 0\n";
    face += " " + std::to_string(i);
  }
  SImport r = ImportText(obj + face + "\n");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.mesh.TriangleCount, 30);
  EXPECT_EQ(r.mesh.Triangles[29].Corner[2].Position, 31);
  EXPECT_EQ(r.mesh.MaterialRanges[0].Count, 30);
}

// --- elements, flags and scale ---

// The forms a vertex line's numbers may take, each read as the scanners read a line: the
// numbers of the last "v" of the text, and the texture coordinate of its "vt".
struct SVertexCase {
  const char* name;
  std::string obj;
  Float3 position;
  Float2 texCoord;
};

class ObjVertices : public ::testing::TestWithParam<SVertexCase> {};

TEST_P(ObjVertices, ReadAsTheScannersReadThem) {
  const SVertexCase& c = GetParam();
  SImport r = ImportText(c.obj);
  ASSERT_TRUE(r.ok) << r.log;
  ASSERT_FALSE(r.mesh.Positions.empty());
  const Float3& p = r.mesh.Positions.back();
  EXPECT_EQ(p.x, c.position.x);
  EXPECT_EQ(p.y, c.position.y);
  EXPECT_EQ(p.z, c.position.z);
  ASSERT_EQ(r.mesh.TexCoords.size(), 1u);
  EXPECT_EQ(r.mesh.TexCoords[0].x, c.texCoord.x);
  EXPECT_EQ(r.mesh.TexCoords[0].y, c.texCoord.y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ObjVertices,
    ::testing::Values(
        SVertexCase{"Plain", "v 1 2 3\nvt 0.5 0.25\n", {1, 2, 3}, {0.5f, 0.75f}},
        SVertexCase{
            "BlanksAroundAndUpperCase", "V\t 1  2\t3 \t\r\nVT 0.5\t0.25 \n", {1, 2, 3}, {0.5f, 0.75f}},
        // A number ends where its digits do: "1.5-2" is two numbers, "1.2.5" too.
        SVertexCase{"NumbersNotApartByBlanks", "v 1.5-2 3\nvt 1.2.5\n", {1.5f, -2, 3}, {1.2f, 0.5f}},
        SVertexCase{"ExponentsAndLoneDot", "v 1e3 -.25 .\nvt 1e-1 0\n", {1000, -0.25f, 0}, {0.1f, 1}},
        // More numbers than needed are ignored, a zero byte ends the line's text.
        SVertexCase{"MoreNumbers", "v 1 2 3 4 5 6\nvt 0 0 0\n", {1, 2, 3}, {0, 1}},
        SVertexCase{"ZeroByteAfterTheNumbers", std::string("v 1 2 3\0 x\nvt 0 1\0\n", 19), {1, 2, 3}, {0, 0}},
        SVertexCase{"LastLineWithoutLineEnd", "vt 0 0\nv 4 5 6", {4, 5, 6}, {0, 1}},
        SVertexCase{"VertexAfterCrOnlyAndLfCr", "vt 0 0\rv 1 1 1\n\rv 7 8 9\r", {7, 8, 9}, {0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObjImporter, StoresElementsWithFlagsAndScale) {
  struct SCase {
    int32_t flags;
    float scale;
    Float3 position, normal;
    size_t normals;
  };
  const SCase cases[] = {
      {0, 1.0f, {1, 2, 3}, {4, 5, 6}, 1},
      {ImportFlagSwapYZ, 2.0f, {2, 6, -4}, {4, 6, -5}, 1},
      {ImportFlagIgnoreNormals, 0.5f, {0.5f, 1, 1.5f}, {0, 0, 0}, 0},
  };
  for (const SCase& c : cases) {
    SImport r = ImportText("v 1 2 3 1\nvt 0.25 0.75 9\nvn 4 5 6\n", c.flags, c.scale);
    ASSERT_TRUE(r.ok) << c.flags;
    ASSERT_EQ(r.mesh.Positions.size(), 1u);
    EXPECT_EQ(r.mesh.Positions[0].x, c.position.x);
    EXPECT_EQ(r.mesh.Positions[0].y, c.position.y);
    EXPECT_EQ(r.mesh.Positions[0].z, c.position.z);
    ASSERT_EQ(r.mesh.Normals.size(), c.normals);
    if (c.normals) {
      EXPECT_EQ(r.mesh.Normals[0].y, c.normal.y);
      EXPECT_EQ(r.mesh.Normals[0].z, c.normal.z);
    }
    ASSERT_EQ(r.mesh.TexCoords.size(), 1u);
    EXPECT_EQ(r.mesh.TexCoords[0].x, 0.25f);
    EXPECT_EQ(r.mesh.TexCoords[0].y, 0.25f);
    EXPECT_TRUE(r.importer.Materials.empty());  // no face, no "default"
  }
}

#ifndef _WIN32
// An OBJ file that cannot be held in memory says so, not that it cannot be opened: a sparse
// 16 GiB file under an address-space limit of this process that leaves it no room.
TEST(ObjTooLarge, SaysItIsTooLarge) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit an address-space limit";
#endif
  CTempFolder folder;
  const std::wstring path = folder.Write("huge.obj", "v 0 0 0\n");
  ASSERT_EQ(truncate(platform::NativePath(path).c_str(), off_t{16} << 30), 0);
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  rlimit limit = saved;
  limit.rlim_cur = rlim_t{8} << 30;  // far above what the test process maps, far below the file
  if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < limit.rlim_cur) limit.rlim_cur = saved.rlim_cur;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
  SimpleIndexedMesh mesh;
  CObjImporter importer;
  platform::CDebugCapture capture;
  const bool ok = importer.Load(path, mesh, 0, 1.0f);
  setrlimit(RLIMIT_AS, &saved);
  EXPECT_FALSE(ok);
  EXPECT_EQ(capture.Text(), NarrowText(path) + ": the file is too large to read into memory\n");
}
#endif

// --- failures ---

struct SFailCase {
  const char* name;
  std::string obj;
  int32_t flags;
  const char* message;  // after "<file>:"
};

class ObjFailures : public ::testing::TestWithParam<SFailCase> {};

TEST_P(ObjFailures, FailAtTheLine) {
  const SFailCase& c = GetParam();
  CTempFolder folder;
  const std::wstring path = folder.Write("bad.obj", c.obj);
  SImport r;
  ImportAndCompare(path, c.flags, 1.0f, r);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.log, NarrowText(path) + ":" + c.message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ObjFailures,
    ::testing::Values(
        SFailCase{"TwoNumberPosition", "v 1 2 3\nv 1.0 2.0\n", 0, "2: \"v\" needs three numbers"},
        SFailCase{"OneNumberTexCoord", "vt 1\n", 0, "1: \"vt\" needs two numbers"},
        SFailCase{"BadNormalEvenIgnored", "\n\nvn 1 2 x\n", ImportFlagIgnoreNormals,
                  "3: \"vn\" needs three numbers"},
        SFailCase{"CommentAfterFace", std::string(kTriangle) + "f 1 2 3 # done\n", 0,
                  "4: face corner does not begin with an integer"},
        SFailCase{"LetterCorner", std::string(kTriangle) + "f 1 2 x\n", 0,
                  "4: face corner does not begin with an integer"},
        SFailCase{"PositionZero", std::string(kTriangle) + "f 0 1 2\n", 0,
                  "4: face position 0 (index -1) is outside the 3 positions"},
        SFailCase{"PositionBeyondFile", std::string(kTriangle) + "f 1 2 4\n", 0,
                  "4: face position 4 (index 3) is outside the 3 positions"},
        SFailCase{"NegativeBeforeFirst", "v 0 0 0\nf -1 -2 -1\nv 1 1 1\n", 0,
                  "2: face position -2 (index -1) is outside the 2 positions"},
        // The numbers of a statement end with its line, whatever the next line holds.
        SFailCase{"PositionNumbersOnTheNextLine", "v 1 2\n3 4 5\n", 0, "1: \"v\" needs three numbers"},
        SFailCase{"TexCoordWithoutLineEndAtFileEnd", "vt 0 0\nvt 1", 0, "2: \"vt\" needs two numbers"},
        // A third "/" ends the corner before it; the next corner then begins with "/".
        SFailCase{"ThirdSlashInCorner", std::string(kTriangle) + "f 1/1/1/1 2 3\n", 0,
                  "4: face corner does not begin with an integer"},
        SFailCase{"CrOnlyLineEnds", "v 0 0 0\rv 1 0 0\r\rv 2\r", 0, "4: \"v\" needs three numbers"},
        // Face numbers that do not fit 32 bits would wrap to valid-looking indices.
        SFailCase{"PositionBeyond32Bits", std::string(kTriangle) + "f 1 4294967298 3\n", 0,
                  "4: face number outside the signed 32-bit range"},
        SFailCase{"HugePosition", std::string(kTriangle) + "f 99999999999 2 3\n", 0,
                  "4: face number outside the signed 32-bit range"},
        SFailCase{"FirstPositionAboveInt32", std::string(kTriangle) + "f 1 2 2147483648\n", 0,
                  "4: face number outside the signed 32-bit range"},
        SFailCase{"LargestInt32Position", std::string(kTriangle) + "f 1 2 2147483647\n", 0,
                  "4: face position 2147483647 (index 2147483646) is outside the 3 positions"},
        SFailCase{"TexCoordBeyond32Bits", std::string(kTriangle) + "vt 0 0\nf 1/4294967297 2/1 3/1\n", 0,
                  "5: face number outside the signed 32-bit range"},
        SFailCase{"NormalBelowInt32", std::string(kTriangle) + "vn 0 0 1\nf 1//-2147483649 2//1 3//1\n", 0,
                  "5: face number outside the signed 32-bit range"},
        SFailCase{"LongDigitRun", std::string(kTriangle) + "f 1 2 " + std::string(200, '9') + "\n", 0,
                  "4: face number outside the signed 32-bit range"}),
    [](const auto& info) { return std::string(info.param.name); });

// The 32-bit edges of face numbers, for each of the three numbers of a corner. The corner
// under test is the third of "f 1/1/1 2/1/1 <corner>" after three "v" (and, where the row
// says so, one "vt" and one "vn"). A number inside the signed 32-bit range is taken as
// written (a position that far out then fails as outside the file); one outside it fails
// the import, unless the corner drops it anyway: a texture number before any "vt", a normal
// number while normals are ignored.
struct SNumberEdgeCase {
  const char* name;
  const char* elements;  // two lines between the positions and the face
  const char* corner;
  int32_t flags;
  const char* message;  // after "<file>:6: ", or empty when the import succeeds
  int32_t texCoord;     // on success, the third corner's indices
  int32_t normal;
};

class ObjFaceNumberEdges : public ::testing::TestWithParam<SNumberEdgeCase> {};

TEST_P(ObjFaceNumberEdges, InsideTheRangeAsWrittenOutsideRefused) {
  const SNumberEdgeCase& c = GetParam();
  CTempFolder folder;
  const std::wstring path =
      folder.Write("edge.obj", std::string(kTriangle) + c.elements + "f 1/1/1 2/1/1 " + c.corner + "\n");
  SImport r;
  ImportAndCompare(path, c.flags, 1.0f, r);
  if (*c.message != 0) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.log, NarrowText(path) + ":6: " + c.message + "\n");
    return;
  }
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ(r.log, "");
  ASSERT_EQ(r.mesh.TriangleCount, 1);
  EXPECT_EQ(r.mesh.Triangles[0].Corner[2].Position, 2);
  EXPECT_EQ(r.mesh.Triangles[0].Corner[2].TexCoord, c.texCoord);
  EXPECT_EQ(r.mesh.Triangles[0].Corner[2].Normal, c.normal);
}

const char* kOutside = "face number outside the signed 32-bit range";
const char* kVtVn = "vt 0 0\nvn 0 0 1\n";
const char* kVnOnly = "# no vt\nvn 0 0 1\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, ObjFaceNumberEdges,
    ::testing::Values(
        // Positions.
        SNumberEdgeCase{"PositionMax", kVtVn, "2147483647", 0,
                        "face position 2147483647 (index 2147483646) is outside the 3 positions", 0, 0},
        SNumberEdgeCase{"PositionMinPlusOne", kVtVn, "-2147483647", 0,
                        "face position -2147483647 (index -2147483644) is outside the 3 positions", 0, 0},
        SNumberEdgeCase{"PositionMin", kVtVn, "-2147483648", 0, kOutside, 0, 0},
        SNumberEdgeCase{"PositionMaxPlusOne", kVtVn, "2147483648", 0, kOutside, 0, 0},
        SNumberEdgeCase{"PositionMinMinusOne", kVtVn, "-2147483649", 0, kOutside, 0, 0},
        SNumberEdgeCase{"PositionTwoToThe32", kVtVn, "4294967296", 0, kOutside, 0, 0},
        // Texture coordinates (one "vt": t = 1).
        SNumberEdgeCase{"TexCoordMax", kVtVn, "3/2147483647/1", 0, "", 2147483646, 0},
        SNumberEdgeCase{"TexCoordMinPlusOne", kVtVn, "3/-2147483647/1", 0, "", -2147483646, 0},
        SNumberEdgeCase{"TexCoordMin", kVtVn, "3/-2147483648/1", 0, kOutside, 0, 0},
        SNumberEdgeCase{"TexCoordMaxPlusOne", kVtVn, "3/2147483648/1", 0, kOutside, 0, 0},
        SNumberEdgeCase{"TexCoordMinMinusOne", kVtVn, "3/-2147483649/1", 0, kOutside, 0, 0},
        SNumberEdgeCase{"TexCoordBeyondEvenWithNormalsIgnored", kVtVn, "3/4294967297/1",
                        ImportFlagIgnoreNormals, kOutside, 0, 0},
        // Before any "vt" the texture number is dropped, so its size does not matter.
        SNumberEdgeCase{"TexCoordBeyondBeforeAnyVt", kVnOnly, "3/2147483648/1", 0, "", 0, 0},
        SNumberEdgeCase{"TexCoordFarBeyondBeforeAnyVt", kVnOnly, "3/-99999999999/1", 0, "", 0, 0},
        // Normals (one "vn": n = 1).
        SNumberEdgeCase{"NormalMax", kVtVn, "3/1/2147483647", 0, "", 0, 2147483646},
        SNumberEdgeCase{"NormalMinPlusOne", kVtVn, "3/1/-2147483647", 0, "", 0, -2147483646},
        SNumberEdgeCase{"NormalMin", kVtVn, "3/1/-2147483648", 0, kOutside, 0, 0},
        SNumberEdgeCase{"NormalMaxPlusOne", kVtVn, "3/1/2147483648", 0, kOutside, 0, 0},
        SNumberEdgeCase{"NormalMinMinusOne", kVtVn, "3//-2147483649", 0, kOutside, 0, 0},
        SNumberEdgeCase{"NormalBeyondWithoutVn", "vt 0 0\n# no vn\n", "3/1/2147483648", 0, kOutside, 0, 0},
        // Ignored normals are dropped, so their size does not matter either.
        SNumberEdgeCase{"NormalBeyondIgnored", kVtVn, "3/1/2147483648", ImportFlagIgnoreNormals, "", 0, 0},
        SNumberEdgeCase{"NormalFarBelowIgnored", kVtVn, "3//-99999999999", ImportFlagIgnoreNormals, "", 0,
                        0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ObjImporter, MissingFileFailsAndLeavesTheSinkAlone) {
  CTempFolder folder;
  const std::wstring path = folder.Path("missing.obj");
  SImport r;
  ImportAndCompare(path, 0, 1.0f, r);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.log, NarrowText(path) + ": cannot open the file\n");
  EXPECT_TRUE(r.mesh.Positions.empty());
  EXPECT_TRUE(r.mesh.MaterialRanges.empty());
}

// A path that is not a regular file is refused before anything reads it, with one line: a FIFO
// would block the open for ever (no writer comes), a folder has no lines.
TEST(ObjImporter, NotARegularFileIsRefusedWithOneLine) {
  CTempFolder folder;
  std::vector<std::wstring> paths;
  ASSERT_TRUE(std::filesystem::create_directory(folder.Native() + "/folder.obj"));
  paths.push_back(folder.Path("folder.obj"));
#ifndef _WIN32
  ASSERT_EQ(mkfifo((folder.Native() + "/fifo.obj").c_str(), 0600), 0);
  paths.push_back(folder.Path("fifo.obj"));
#endif
  for (const std::wstring& path : paths) {
    SImport r;
    ImportAndCompare(path, 0, 1.0f, r);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.log, NarrowText(path) + ": not a regular file (a folder, FIFO or device); not read\n");
    EXPECT_TRUE(r.mesh.MaterialRanges.empty());
  }
}

#ifndef _WIN32
// A material library that is a FIFO is skipped like a missing one, but with its line.
TEST(ObjImporter, LibraryThatIsAFifoKeepsDefaultsWithOneLine) {
  CTempFolder folder;
  ASSERT_EQ(mkfifo((folder.Native() + "/lib.mtl").c_str(), 0600), 0);
  SImport r;
  ImportAndCompare(
      folder.Write("mesh.obj", "mtllib lib.mtl\n" + std::string(kTriangle) + "usemtl Red\nf 1 2 3\n"), 0,
      1.0f, r);
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ(r.log, folder.Native() + "/lib.mtl: not a regular file (a folder, FIFO or device); not read\n");
  ASSERT_EQ(r.importer.Materials.size(), 1u);
  EXPECT_EQ(r.importer.Materials[0].Diffuse.y, 1.0f);
}
#endif

// Messages name a program path ("\" separators) with the system's separator.
TEST(ObjImporter, MessagesShowTheSystemSeparator) {
#ifdef _WIN32
  const char* const shown = "Data\\bad.obj";
#else
  const char* const shown = "Data/bad.obj";
#endif
  CTempFolder folder;
  ASSERT_TRUE(std::filesystem::create_directory(folder.Native() + "/Data"));
  folder.Write("Data/bad.obj", std::string(kTriangle) + "f 1 2 4\n");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.Native());
  SImport r;
  ImportAndCompare(L"Data\\bad.obj", 0, 1.0f, r);
  std::filesystem::current_path(previous);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.log, std::string(shown) + ":4: face position 4 (index 3) is outside the 3 positions\n");
}

// Normal and texture coordinate numbers outside their arrays are stored as read; the mesh's
// accessors give such corners no normal and texture coordinate (0, 0).
TEST(ObjImporter, OutOfRangeNormalAndTexCoordAreKept) {
  SImport r = ImportText(std::string(kTriangle) + "v 1 1 1\nvt 0.5 0.5\nvn 0 0 1\nf 1/1/1 2/5/9 4\n");
  ASSERT_TRUE(r.ok) << r.log;
  ASSERT_EQ(r.mesh.TriangleCount, 1);
  const SIndexedCorner* c = r.mesh.Triangles[0].Corner;
  EXPECT_EQ(c[1].TexCoord, 4);
  EXPECT_EQ(c[1].Normal, 8);
  EXPECT_EQ(c[2].Normal, 3);  // no normal number: the position index
  EXPECT_TRUE(r.mesh.HasValidNormal(c[0]));
  EXPECT_FALSE(r.mesh.HasValidNormal(c[1]));
  EXPECT_FALSE(r.mesh.HasValidNormal(c[2]));
  EXPECT_EQ(r.mesh.TexCoordOf(c[0]).x, 0.5f);
  EXPECT_EQ(r.mesh.TexCoordOf(c[1]).x, 0.0f);
  EXPECT_EQ(r.mesh.TexCoordOf(c[1]).y, 0.0f);
}

// --- materials ---

TEST(ObjImporter, MaterialsByFirstMentionAndRangesInMaterialOrder) {
  SImport r = ImportText(std::string(kTriangle) +
                         "usemtl Red\nf 1 2 3\nUSEMTL Blue extra words\nf 1 2 3\nf 3 2 1\n"
                         "usemtl red\nf 2 3 1\nUseMtl Red\nf 1 3 2\n");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.importer.Materials.size(), 3u);
  EXPECT_EQ(r.importer.Materials[0].Name, "Red");
  EXPECT_EQ(r.importer.Materials[1].Name, "Blue");
  EXPECT_EQ(r.importer.Materials[2].Name, "red");
  // Red: faces 1 and 5, Blue: 2 and 3, red: 4.
  const int32_t firstCorner[] = {0, 0, 0, 2, 1};
  const int32_t material[] = {0, 0, 1, 1, 2};
  ASSERT_EQ(r.mesh.TriangleCount, 5);
  for (int t = 0; t < 5; ++t) {
    EXPECT_EQ(r.mesh.Triangles[t].Corner[0].Position, firstCorner[t]) << t;
    EXPECT_EQ(r.mesh.Triangles[t].Material, material[t]) << t;
  }
  EXPECT_EQ(r.mesh.MaterialRanges[2].First, 4);
  EXPECT_EQ(r.mesh.MaterialRanges[2].Count, 1);
}

TEST(ObjImporter, DefaultMaterialForFacesBeforeAnyUsemtl) {
  SImport r = ImportText(std::string(kTriangle) + "f 1 2\nusemtl Stone\nf 1 2 3\nusemtl default\nf 3 2 1\n");
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.importer.Materials.size(), 2u);
  EXPECT_EQ(r.importer.Materials[0].Name, "default");  // added by the two-corner face
  EXPECT_EQ(r.mesh.MaterialRanges[0].Count, 1);
  EXPECT_EQ(r.mesh.Triangles[0].Corner[0].Position, 2);
}

const char* kLibrary =
    "Kd 0 0 0\n"  // before any newmtl: ignored
    "newmtl Red\nKd 1 0 0\nKs 0.5 x\nNs 10\nmap_Kd -bm 0.5 red.png\nmap_Ks spec.png more\nbump b\xE9.png\n"
    "newmtl Unused\n\tKD 0.25 0.5 0.75\n\tNS\n";

TEST(ObjImporter, MaterialLibrary) {
  SImport r = ImportText("mtllib first.mtl\nmtllib lib.mtl other.mtl\n" + std::string(kTriangle) +
                             "usemtl Blue\nf 1 2 3\nusemtl Red\nf 1 2 3\n",
                         0, 1.0f, kLibrary);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.importer.MaterialLibrary, L"lib.mtl");
  ASSERT_EQ(r.importer.Materials.size(), 3u);
  const SObjMaterial& blue = r.importer.Materials[0];
  EXPECT_EQ(blue.Diffuse.x, 1.0f);
  EXPECT_EQ(blue.Specular.z, 0.0f);
  EXPECT_EQ(blue.SpecularPower, 64.0f);
  const SObjMaterial& red = r.importer.Materials[1];
  EXPECT_EQ(red.Diffuse.x, 1.0f);
  EXPECT_EQ(red.Diffuse.y, 0.0f);
  EXPECT_EQ(red.Specular.x, 0.5f);  // read up to the bad number
  EXPECT_EQ(red.Specular.y, 1.0f);
  EXPECT_EQ(red.SpecularPower, 10.0f);
  EXPECT_EQ(red.DiffuseMap, L"-bm");  // options are not recognised
  EXPECT_EQ(red.SpecularMap, L"spec.png");
  EXPECT_EQ(red.BumpMap, L"b\u00E9.png");
  const SObjMaterial& unused = r.importer.Materials[2];
  EXPECT_EQ(unused.Name, "Unused");
  EXPECT_EQ(unused.Diffuse.z, 0.75f);
  EXPECT_EQ(unused.SpecularPower, 64.0f);
  ASSERT_EQ(r.mesh.MaterialRanges.size(), 3u);  // the library's new material has an empty range
  EXPECT_EQ(r.mesh.MaterialRanges[2].Count, 0);
  EXPECT_EQ(r.mesh.MaterialRanges[2].First, 2);
}

TEST(ObjImporter, LongMaterialLibraryLinesAreNamedOnce) {
  CTempFolder folder;
  const std::wstring path =
      folder.Write("long.mtl", "newmtl a\n# " + std::string(400, 'x') + "\nKd 0.5 0.5 0.5\nmap_Kd " +
                                   std::string(300, 't') + "\n");
  platform::CDebugCapture capture;
  CObjImporter importer;
  importer.LoadMaterialLibrary(path);
  EXPECT_EQ(capture.Text(),
            NarrowText(path) + ":2: line longer than 255 bytes cut to 255 (2 lines cut in this file)\n");
  ASSERT_EQ(importer.Materials.size(), 1u);
  EXPECT_EQ(importer.Materials[0].Diffuse.x, 0.5f);
  EXPECT_EQ(importer.Materials[0].DiffuseMap.size(), 255u - 7u);
}

TEST(ObjImporter, MissingLibraryKeepsDefaults) {
  SImport r = ImportText("mtllib nowhere.mtl\n" + std::string(kTriangle) + "usemtl Red\nf 1 2 3\n");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.log, "");
  ASSERT_EQ(r.importer.Materials.size(), 1u);
  EXPECT_EQ(r.importer.Materials[0].Diffuse.y, 1.0f);
  EXPECT_EQ(r.importer.Materials[0].Specular.y, 1.0f);
}

TEST(ObjImporter, FindOrAddMaterialIsCaseSensitive) {
  CObjImporter importer;
  EXPECT_EQ(importer.FindOrAddMaterial("a"), 0);
  EXPECT_EQ(importer.FindOrAddMaterial("A"), 1);
  EXPECT_EQ(importer.FindOrAddMaterial("a"), 0);
  SObjMaterial outside;
  outside.Name = "b";
  importer.Materials.push_back(outside);  // added from outside
  EXPECT_EQ(importer.FindOrAddMaterial("b"), 2);
  EXPECT_EQ(importer.Materials.size(), 3u);
}

// Any sink sees the counting calls, one Begin, then the elements in file order.
class CRecordingSink : public IIndexedMeshSink {
 public:
  void CountPolygon(int32_t n, int32_t m) override {
    Log("count " + std::to_string(n) + " " + std::to_string(m));
  }
  void Begin(int32_t np, int32_t nn, int32_t nt, int32_t nm) override {
    Log("begin " + std::to_string(np) + " " + std::to_string(nn) + " " + std::to_string(nt) + " " +
        std::to_string(nm));
  }
  void SetPosition(int32_t i, float x, float, float) override {
    Log("position " + std::to_string(i) + " " + std::to_string(static_cast<int>(x)));
  }
  void SetNormal(int32_t i, float, float, float) override { Log("normal " + std::to_string(i)); }
  void SetTexCoord(int32_t i, float, float v) override {
    Log("texcoord " + std::to_string(i) + " " + std::to_string(v));
  }
  void AddPolygon(const SIndexedCorner* c, uint32_t n, int32_t m) override {
    Log("polygon " + std::to_string(n) + " " + std::to_string(m) + " first " + std::to_string(c[0].Position));
  }
  std::string calls;

 private:
  void Log(const std::string& call) { calls += call + "\n"; }
};

TEST(ObjImporter, AnySinkSeesTheCallOrder) {
  CTempFolder folder;
  const std::wstring path = folder.Write(
      "order.obj", "v 1 0 0\nvt 0 0.25\nusemtl B\nf 1 1 1 1\nv 2 0 0\nvn 0 1 0\nusemtl A\nf -1 1 2\n");
  CRecordingSink sink;
  CObjImporter importer;
  ASSERT_TRUE(importer.Load(path, sink, 0, 3.0f));
  EXPECT_EQ(sink.calls,
            "count 4 0\ncount 3 1\nbegin 2 1 1 2\nposition 0 3\ntexcoord 0 0.750000\npolygon 4 0 first 0\n"
            "position 1 6\nnormal 0\npolygon 3 1 first 1\n");
  CRecordingSink plain;
  CObjImporter plainImporter;
  ASSERT_TRUE(oracles::LoadTwoPass(plainImporter, path, plain, 0, 3.0f));
  EXPECT_EQ(sink.calls, plain.calls);
  CRecordingSink untouched;
  platform::CDebugCapture capture;
  EXPECT_FALSE(importer.Load(folder.Path("missing.obj"), untouched, 0, 1.0f));
  EXPECT_EQ(untouched.calls, "");
}

// --- the two readers agree ---

// Random files mixing every statement, malformed lines, long lines and all four line ends;
// the chunked reader must agree with the two-pass reader on every split.
TEST(ObjImporter, ChunkedReaderAgreesOnRandomFiles) {
  std::mt19937 random(12345);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* ends[] = {"\n", "\r\n", "\r", "\n\r", "\n\n", "\r\r"};
  const char* names[] = {"A", "B", "c", "default"};
  CTempFolder folder;
  folder.Write("lib.mtl", kLibrary);
  int succeeded = 0;
  for (int file = 0; file < 200; ++file) {
    std::string obj = kTriangle;
    int positions = 3;
    const int lines = 5 + pick(60);
    for (int l = 0; l < lines; ++l) {
      switch (pick(12)) {
        case 0:
          obj += std::string("usemtl ") + names[pick(4)];
          break;
        case 1:
          obj += "mtllib lib.mtl";
          break;
        case 2:
        case 3:
          obj += "v " + std::to_string(pick(100) - 50) + "." + std::to_string(pick(1000)) + " 1e-2 -.5";
          ++positions;
          break;
        case 4:
          obj += "vt 0." + std::to_string(pick(99)) + " 0.5";
          break;
        case 5:
          obj += "vn 0 1 0";
          break;
        case 6:
          obj += "# f 1 2 3";
          break;
        case 7:
          obj += std::string(pick(400), 'x');
          break;
        case 8:
          obj += pick(8) == 0 ? "v 1 2" : "s off";
          break;
        default: {
          obj += pick(2) ? "f" : "F";
          const int corners = 1 + pick(36);
          for (int k = 0; k < corners; ++k) {
            const int p = 1 + pick(pick(40) == 0 ? positions + 2 : positions);
            obj += " " + std::to_string(pick(6) == 0 ? -p : p);
            const bool texture = pick(2);
            if (texture) obj += "/" + std::to_string(1 + pick(5));
            if (pick(2)) obj += (texture ? "/" : "//") + std::to_string(pick(5) - 2);
          }
          if (pick(60) == 0) obj += " #";
        }
      }
      obj += ends[pick(6)];
    }
    SImport r;
    ImportAndCompare(
        folder.Write("random.obj", obj), pick(4), 1.5f, r,
        {{1, 0}, {2, static_cast<size_t>(1 + pick(9))}, {5, static_cast<size_t>(1 + pick(200))}});
    succeeded += r.ok;
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "file " << file << ":\n" << obj;
      break;
    }
  }
  // Both outcomes are exercised.
  EXPECT_GT(succeeded, 20);
  EXPECT_LT(succeeded, 180);
}

// A file large enough to be read in pieces on several threads (above twice 4 MiB); its CR LF
// pairs make some piece and chunk boundaries fall between the two bytes of a line end.
TEST(ObjImporter, LargeFileReadInPiecesAgrees) {
  std::string obj;
  obj.reserve(size_t{10} << 20);
  char line[96];
  int positions = 0;
  while (obj.size() < (size_t{9} << 20)) {
    const int n = snprintf(line, sizeof(line), "v %d.%03d -%d.5 0.%04d\r\n", positions % 97, positions % 1000,
                           positions % 13, positions % 10000);
    obj.append(line, static_cast<size_t>(n));
    ++positions;
    if (positions % 4 == 0) {
      const int m = snprintf(line, sizeof(line), "f %d -2 -3 %d\n", positions, positions - 3);
      obj.append(line, static_cast<size_t>(m));
    }
    if (positions % 50000 == 0) obj += "usemtl m" + std::to_string(positions % 3) + "\n";
  }
  CTempFolder folder;
  SImport r;
  ImportAndCompare(folder.Write("large.obj", obj), 0, 1.0f, r, {{4, 0}, {15, 1 << 16}});
  ASSERT_TRUE(r.ok) << r.log;
  EXPECT_EQ(r.mesh.Positions.size(), static_cast<size_t>(positions));
  EXPECT_EQ(r.mesh.TriangleCount, positions / 4 * 2);
}

// The models of the shared asset folder, including one above the 4 MiB read buffer.
TEST(ObjImporter, SharedModelsAgree) {
  struct SModel {
    const char* path;
    int32_t triangles, positions, texCoords, normals;
    size_t materials;
  };
  const SModel models[] = {
      {"sponza/sponza.obj", 66450, 60848, 60896, 0, 20}, {"city/city.obj", 23128, 20205, 30015, 4869, 1},
      {"bench/bench.obj", 2516, 1440, 420, 0, 3},        {"models/suzanne.obj", 968, 507, 0, 507, 1},
      {"models/spot.obj", 5856, 2930, 3225, 0, 1},
  };
  const std::string root = PENUMBRIX_SHARED_ASSETS;
  if (!platform::IsDirectory(WidenText(root))) GTEST_SKIP() << "no shared assets at " << root;
  for (const SModel& m : models) {
    SImport r;
    ImportAndCompare(WidenText(root + "/" + m.path), 0, 1.0f, r, {{0, 0}, {7, 4096}});
    ASSERT_TRUE(r.ok) << m.path << r.log;
    EXPECT_EQ(r.mesh.TriangleCount, m.triangles) << m.path;
    EXPECT_EQ(r.mesh.Positions.size(), static_cast<size_t>(m.positions)) << m.path;
    EXPECT_EQ(r.mesh.TexCoords.size(), static_cast<size_t>(m.texCoords)) << m.path;
    EXPECT_EQ(r.mesh.Normals.size(), static_cast<size_t>(m.normals)) << m.path;
    EXPECT_EQ(r.importer.Materials.size(), m.materials) << m.path;
    int32_t ranges = 0;
    for (const SMaterialRange& range : r.mesh.MaterialRanges) ranges += range.Count;
    EXPECT_EQ(ranges, m.triangles) << m.path;
  }
}

}  // namespace
