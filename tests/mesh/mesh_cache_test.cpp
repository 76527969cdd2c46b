#include "mesh/mesh_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "geometry/line_reader.h"
#include "mesh/render_mesh.h"
#include "mesh_test_support.h"
#include "platform/platform.h"
#include "test_file_size_limit.h"

namespace {

using mesh_test::CFakeScene;
using mesh_test::CWorkingFolder;
using mesh_test::FixturePath;
using mesh_test::ReadBytes;
using mesh_test::WriteBytes;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Modification times at the system's full precision (std::filesystem may set them in whole
// seconds on Windows).
int64_t ModificationTime(const std::wstring& path) {
  int64_t time = 0;
  EXPECT_TRUE(platform::FileModificationTime(path, time)) << NarrowText(path);
  return time;
}
void CopyModificationTime(const std::wstring& from, const std::wstring& to) {
  EXPECT_TRUE(platform::SetFileModificationTime(to, ModificationTime(from))) << NarrowText(to);
}

// --- names ---

struct SNameCase {
  const wchar_t* path;
  int32_t flags;
  float scale;
  const wchar_t* name;
};

class CacheFileNameTest : public ::testing::TestWithParam<SNameCase> {};

TEST_P(CacheFileNameTest, Name) {
  RenderMesh mesh;
  mesh.SetSource(GetParam().path, GetParam().flags, GetParam().scale);
  EXPECT_EQ(mesh.GetCacheFileName(), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CacheFileNameTest,
    ::testing::Values(SNameCase{L"Data\\OBJ\\Quad\\Quad.obj", 1, 1.0f,
                                L"Cache\\Data#OBJ#Quad#Quad.obj_1_1.000000.mesh"},
                      SNameCase{L"mesh.obj", 0, 1.0f, L"Cache\\mesh.obj_0_1.000000.mesh"},
                      SNameCase{L"Data\\OBJ\\Bench\\bench.obj", 0, 0.01f,
                                L"Cache\\Data#OBJ#Bench#bench.obj_0_0.010000.mesh"},
                      SNameCase{L"Data/OBJ\\a.obj", 6, 10.0f, L"Cache\\Data/OBJ#a.obj_6_10.000000.mesh"},
                      SNameCase{L"\\lead.obj", -1, 0.3f, L"Cache\\#lead.obj_-1_0.300000.mesh"},
                      SNameCase{L"Z:\\assets\\a.obj", 0, 1.0f, L"Cache\\Z##assets#a.obj_0_1.000000.mesh"}));

// --- the byte layout ---

// The triangle the fixtures hold.
void FixtureTriangle(RenderMesh& mesh, bool withBVH) {
  mesh.Reset();
  mesh.VertexStride = 32;
  mesh.BoundsMin = Float3{0, 0, 0};
  mesh.BoundsMax = Float3{1, 1, 0};
  mesh.Vertices = {
      {{0, 0, 0}, {0, 0, 1}, {0, 0}}, {{1, 0, 0}, {0, 0, 1}, {1, 0}}, {{0, 1, 0}, {0, 0, 1}, {0, 1}}};
  mesh.Indices = {0, 1, 2};
  if (withBVH) {
    const Float3 positions[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.BVH.Build(1, positions, mesh.Indices.data(), 1);
    mesh.SceneNodeBase = 0;
  }
}

std::vector<uint8_t> Written(RenderMesh& mesh) {
  CMeshArchive archive;
  mesh.Serialize(archive);
  return std::vector<uint8_t>(archive.Buffer.begin(), archive.Buffer.end());
}

// Byte comparison that accepts the null data pointer of an empty array.
bool SameBytes(const void* a, const void* b, size_t size) {
  return size == 0 || std::memcmp(a, b, size) == 0;
}

void ExpectSameMesh(const RenderMesh& a, const RenderMesh& b) {
  EXPECT_EQ(a.VertexStride, b.VertexStride);
  EXPECT_EQ(0, std::memcmp(&a.BoundsMin, &b.BoundsMin, sizeof(Float3)));
  EXPECT_EQ(0, std::memcmp(&a.BoundsMax, &b.BoundsMax, sizeof(Float3)));
  EXPECT_EQ(a.SceneNodeBase, b.SceneNodeBase);
  ASSERT_EQ(a.Vertices.size(), b.Vertices.size());
  EXPECT_TRUE(SameBytes(a.Vertices.data(), b.Vertices.data(), a.Vertices.size() * sizeof(SRenderVertex)));
  EXPECT_EQ(a.Indices, b.Indices);
  ASSERT_EQ(a.BVH.Nodes.size(), b.BVH.Nodes.size());
  EXPECT_TRUE(SameBytes(a.BVH.Nodes.data(), b.BVH.Nodes.data(), a.BVH.Nodes.size() * sizeof(SBVHNode)));
  EXPECT_EQ(a.BVH.Leafs, b.BVH.Leafs);
}

TEST(MeshCacheTest, WriterProducesTheFixtures) {
  RenderMesh empty;
  EXPECT_EQ(Written(empty), ReadBytes(FixturePath("empty.mesh")));
  RenderMesh triangle;
  FixtureTriangle(triangle, true);
  EXPECT_EQ(Written(triangle), ReadBytes(FixturePath("one_triangle.mesh")));
}

struct SFixtureCase {
  const char* file;
  int kind;  // 0 empty, 1 triangle with BVH, 2 triangle without the section
};

class MeshCacheFixtureTest : public ::testing::TestWithParam<SFixtureCase> {};

TEST_P(MeshCacheFixtureTest, ReaderGivesTheMesh) {
  RenderMesh expected;
  // A file without the BVH section gets the hierarchy an import would give; it has no scene
  // node base.
  if (GetParam().kind > 0) FixtureTriangle(expected, true);
  if (GetParam().kind == 2) expected.SceneNodeBase = -1;
  platform::CDebugCapture capture;
  RenderMesh read;
  read.SceneNodeBase = 99;  // must be replaced
  read.Reset();
  ASSERT_EQ(read.ReadCacheFile(Wide(FixturePath(GetParam().file))), RenderMesh::ECacheRead::Read);
  ExpectSameMesh(read, expected);
  EXPECT_EQ(capture.Text(), "");
}

INSTANTIATE_TEST_SUITE_P(Files, MeshCacheFixtureTest,
                         ::testing::Values(SFixtureCase{"empty.mesh", 0},
                                           SFixtureCase{"one_triangle.mesh", 1},
                                           SFixtureCase{"no_bvh_section.mesh", 2}),
                         [](const auto& info) { return std::to_string(info.param.kind); });

TEST(MeshCacheTest, RoundTripOfABuiltMesh) {
  platform::CDebugCapture capture;
  RenderMesh built;
  built.VertexStride = 32;
  built.Build(mesh_test::MakeGrid(9, 7));
  built.SceneNodeBase = 3;
  CMeshArchive out;
  built.Serialize(out);

  CMeshArchive in;
  in.Reading = true;
  in.Buffer = out.Buffer;
  RenderMesh read;
  read.Serialize(in);
  EXPECT_FALSE(in.Damaged);
  EXPECT_EQ(in.ReadOffset, in.Buffer.size());
  ExpectSameMesh(read, built);
}

TEST(MeshCacheTest, EndTagMismatchOnlyMovesTheOffsetBack) {
  std::vector<uint8_t> bytes = ReadBytes(FixturePath("one_triangle.mesh"));
  ASSERT_EQ(bytes.size(), 204u);
  bytes[203] ^= 0xFF;
  CMeshArchive in;
  in.Reading = true;
  in.Buffer.assign(bytes.begin(), bytes.end());
  RenderMesh read, expected;
  read.Serialize(in);
  FixtureTriangle(expected, true);
  EXPECT_FALSE(in.Damaged);
  EXPECT_EQ(in.ReadOffset, 200u);
  ExpectSameMesh(read, expected);
}

TEST(MeshCacheTest, OpenReadOfAMissingFileFails) {
  CWorkingFolder folder;
  ASSERT_TRUE(folder.Ok());
  CMeshArchive archive;
  EXPECT_FALSE(archive.OpenRead(L"Cache\\nothing.mesh"));
  EXPECT_FALSE(archive.Reading);
}

// --- the loader ---

const char kTriangleObj[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

class MeshLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.Ok());
    WriteBytes("tri.obj", std::vector<uint8_t>(kTriangleObj, kTriangleObj + sizeof(kTriangleObj) - 1));
  }
  CWorkingFolder folder;
  CFakeScene scene;
};

TEST_F(MeshLoadTest, ImportWritesItsLinesAndTheCacheAndASecondLoadReadsIt) {
  platform::CDebugCapture capture;
  RenderMesh first;
  first.SetSource(L"tri.obj", 0, 1.0f);
  scene.root = 5;
  first.Load(nullptr, &scene);
  EXPECT_EQ(capture.Text(),
            "SetOBJ('tri.obj')\n{\n"
            "   SimpleIndexedMesh: 1 Triangles, 3 Pos, 0 Normal, 0 UVs\n"
            "   RenderMesh: 1 Triangles, 3 Vertices, 3.00 Vert/Tri\n"
            "}\n\n");
  EXPECT_EQ(first.SceneNodeBase, 5);
  EXPECT_EQ(scene.calls, 1);
  const std::vector<uint8_t> file = ReadBytes("Cache/tri.obj_0_1.000000.mesh");
  EXPECT_EQ(file.size(), 204u);

  capture.Clear();
  scene.root = 11;
  RenderMesh second;
  second.SetSource(L"tri.obj", 0, 1.0f);
  second.Load(nullptr, &scene);
  EXPECT_EQ(capture.Text(), "");  // read from the cache: no import, no build
  EXPECT_EQ(scene.calls, 2);
  EXPECT_EQ(scene.lastMesh, &second);
  EXPECT_EQ(second.SceneNodeBase, 11);  // the upload replaces the stored value
  second.SceneNodeBase = first.SceneNodeBase;
  ExpectSameMesh(second, first);
}

TEST_F(MeshLoadTest, MissingObjGivesTheEmptyFileWhichLaterLoadsRead) {
  platform::CDebugCapture capture;
  RenderMesh mesh;
  mesh.SetSource(L"Data\\missing.obj", 0, 1.0f);
  mesh.Load(nullptr, &scene);
  EXPECT_EQ(capture.Text().find("SetOBJ"), std::string::npos);
  EXPECT_EQ(scene.calls, 0);  // no upload
  EXPECT_TRUE(mesh.Vertices.empty());
  EXPECT_FALSE(mesh.HasBVH());
  EXPECT_EQ(mesh.VertexStride, 0u);
  EXPECT_EQ(ReadBytes("Cache/Data#missing.obj_0_1.000000.mesh"), ReadBytes(FixturePath("empty.mesh")));

  capture.Clear();
  RenderMesh again;
  again.SetSource(L"Data\\missing.obj", 0, 1.0f);
  again.Load(nullptr, &scene);
  EXPECT_EQ(capture.Text(), "");  // the importer is not asked again
  EXPECT_EQ(scene.calls, 1);      // the empty mesh is uploaded and added
  EXPECT_TRUE(again.Vertices.empty());
}

// A cache file belongs to its OBJ as the OBJ is now: it carries the OBJ's modification time,
// and a cache file with another time (older or newer) is made again. A cache file whose OBJ
// is gone is still read.
struct SAgeCase {
  const char* name;
  int cacheAgeSeconds;  // cache file's modification time minus the OBJ's
  bool imported;
  bool objRemoved = false;
};

class MeshCacheAgeTest : public MeshLoadTest, public ::testing::WithParamInterface<SAgeCase> {};

TEST_P(MeshCacheAgeTest, CacheOfAnotherTimeIsImportedAgain) {
  const SAgeCase& c = GetParam();
  const std::string path = "Cache/tri.obj_0_1.000000.mesh";
  {
    platform::CDebugCapture quiet;
    RenderMesh mesh;
    mesh.SetSource(L"tri.obj", 0, 1.0f);
    mesh.Load(nullptr, &scene);
  }
  EXPECT_EQ(ModificationTime(L"Cache\\tri.obj_0_1.000000.mesh"), ModificationTime(L"tri.obj"));
  // The OBJ changes (a fourth vertex, a second face) without the cache knowing.
  const char quad[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n";
  WriteBytes("tri.obj", std::vector<uint8_t>(quad, quad + sizeof(quad) - 1));
  const auto objTime = std::filesystem::last_write_time("tri.obj");
  if (c.cacheAgeSeconds == 0)
    CopyModificationTime(L"tri.obj", L"Cache\\tri.obj_0_1.000000.mesh");
  else
    std::filesystem::last_write_time(path, objTime + std::chrono::seconds(c.cacheAgeSeconds));
  if (c.objRemoved) std::filesystem::remove("tri.obj");

  platform::CDebugCapture capture;
  RenderMesh mesh;
  mesh.SetSource(L"tri.obj", 0, 1.0f);
  mesh.Load(nullptr, &scene);
  const std::string& text = capture.Text();
  if (c.imported) {
    EXPECT_EQ(
        text.rfind(
            "RenderMesh::Load: cache file " +
                platform::DisplayPath(std::string("Cache\\tri.obj_0_1.000000.mesh")) +
                " was not made from tri.obj as it is now (their modification times differ); importing it "
                "again\nSetOBJ('tri.obj')\n",
            0),
        0u)
        << text;
    EXPECT_EQ(mesh.Vertices.size(), 4u);
    EXPECT_EQ(ReadBytes(path).size(), 204u + 32u + 12u + 4u);  // overwritten: one more vertex, three indices,
                                                               // one more leaf entry
    EXPECT_EQ(ModificationTime(L"Cache\\tri.obj_0_1.000000.mesh"), ModificationTime(L"tri.obj"));
  } else {
    EXPECT_EQ(text, "");
    EXPECT_EQ(mesh.Vertices.size(), 3u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MeshCacheAgeTest,
                         ::testing::Values(SAgeCase{"Older", -10, true}, SAgeCase{"SameTime", 0, false},
                                           SAgeCase{"Newer", 10, true},
                                           SAgeCase{"ObjGone", -10, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An OBJ with a modification time in the future is imported once: its cache file gets that
// time and is read by the loads after.
TEST_F(MeshLoadTest, ObjFromTheFutureIsImportedOnce) {
  std::filesystem::last_write_time("tri.obj",
                                   std::filesystem::file_time_type::clock::now() + std::chrono::hours(48));
  for (int load = 0; load < 3; ++load) {
    platform::CDebugCapture capture;
    RenderMesh mesh;
    mesh.SetSource(L"tri.obj", 0, 1.0f);
    mesh.Load(nullptr, &scene);
    EXPECT_EQ(capture.Text().find("SetOBJ") != std::string::npos, load == 0)
        << load << ": " << capture.Text();
    EXPECT_EQ(mesh.Vertices.size(), 3u);
  }
}

// The empty cache file of a missing OBJ stops counting once the OBJ appears, also when the
// OBJ comes back with its old modification time (restored from a copy or an archive), which
// is older than the cache file.
TEST_F(MeshLoadTest, EmptyCacheOfAMissingObjIsReplacedWhenTheObjAppears) {
  const std::string path = "Cache/late.obj_0_1.000000.mesh";
  {
    platform::CDebugCapture quiet;
    RenderMesh missing;
    missing.SetSource(L"late.obj", 0, 1.0f);
    missing.Load(nullptr, &scene);
  }
  ASSERT_EQ(ReadBytes(path), ReadBytes(FixturePath("empty.mesh")));
  WriteBytes("late.obj", std::vector<uint8_t>(kTriangleObj, kTriangleObj + sizeof(kTriangleObj) - 1));
  std::filesystem::last_write_time("late.obj",
                                   std::filesystem::last_write_time(path) - std::chrono::hours(24 * 365));
  platform::CDebugCapture capture;
  RenderMesh mesh;
  mesh.SetSource(L"late.obj", 0, 1.0f);
  mesh.Load(nullptr, &scene);
  EXPECT_NE(capture.Text().find("was not made from late.obj as it is now"), std::string::npos)
      << capture.Text();
  EXPECT_EQ(mesh.Vertices.size(), 3u);
  EXPECT_FALSE(mesh.LoadFailed);
  EXPECT_EQ(ReadBytes(path).size(), 204u);
}

// Cache files are written under a temporary name and renamed: no other file is left behind,
// and an existing cache file is replaced whole.
TEST_F(MeshLoadTest, CacheFileIsWrittenThroughATemporaryName) {
  platform::CDebugCapture quiet;
  RenderMesh mesh;
  mesh.SetSource(L"tri.obj", 0, 1.0f);
  mesh.Load(nullptr, &scene);
  WriteBytes("Cache/tri.obj_0_1.000000.mesh", std::vector<uint8_t>(4096, 0xEE));
  {
    CMeshArchive archive;
    ASSERT_TRUE(archive.OpenWrite(L"Cache\\tri.obj_0_1.000000.mesh"));
    mesh.Serialize(archive);
    // Until the archive is done the old file is what a reader sees.
    EXPECT_EQ(ReadBytes("Cache/tri.obj_0_1.000000.mesh").size(), 4096u);
  }
  EXPECT_EQ(ReadBytes("Cache/tri.obj_0_1.000000.mesh").size(), 204u);
  // Written into the file as it is serialised: the same bytes as serialising into the buffer.
  EXPECT_EQ(ReadBytes("Cache/tri.obj_0_1.000000.mesh"), Written(mesh));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("Cache"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"tri.obj_0_1.000000.mesh"});
}

// Every test run starts in a working folder of its own: the Quad that the scenes load is
// imported and its cache file written, not read from an earlier run's Cache/.
TEST(MeshLoadWorkingFolderTest, QuadIsImportedInAFreshWorkingFolder) {
  const std::filesystem::path here = std::filesystem::current_path();
  const std::filesystem::path source = std::filesystem::canonical(PENUMBRIX_SOURCE_DIR);
  EXPECT_NE(here, source);
  EXPECT_NE(std::filesystem::canonical(here).string().rfind(source.string() + "/", 0), 0u) << here;
  ASSERT_TRUE(std::filesystem::exists("Shaders/Shaders.hlsl"));
  ASSERT_TRUE(std::filesystem::exists("Data/OBJ/Quad/Quad.obj"));
  EXPECT_FALSE(std::filesystem::exists("Cache"));
  EXPECT_FALSE(std::filesystem::exists("Stats"));

  CFakeScene scene;
  platform::CDebugCapture capture;
  RenderMesh quad;
  quad.SetSource(L"Data\\OBJ\\Quad\\Quad.obj", 1, 1.0f);
  quad.Load(nullptr, &scene);
  EXPECT_EQ(capture.Text().rfind(
                "SetOBJ('" + platform::DisplayPath(std::string("Data\\OBJ\\Quad\\Quad.obj")) + "')\n", 0),
            0u)
      << capture.Text();
  EXPECT_FALSE(quad.Vertices.empty());
  EXPECT_TRUE(std::filesystem::exists("Cache/Data#OBJ#Quad#Quad.obj_1_1.000000.mesh"));
  std::error_code ignored;
  std::filesystem::remove_all("Cache", ignored);
}

// Two triangles far apart: a root and two leaves, one triangle each.
const char kTwoTrianglesObj[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 10 0 0\nv 11 0 0\nv 10 1 0\nf 1 2 3\nf 4 5 6\n";

// Damage applied to a valid cache file: the 204-byte file of the triangle, or the 380-byte
// file of the two triangles (two = true).
struct SDamageCase {
  const char* name;
  int truncateTo;       // -1: keep the length
  size_t patchOffset;   // with patchValue
  uint32_t patchValue;  // written as uint32 when patchOffset is not 0
  bool damaged;
  size_t appendBytes = 0;  // zero bytes added at the end
  bool two = false;
  size_t eraseOffset = 0;  // eraseBytes bytes removed from there (after the patch)
  size_t eraseBytes = 0;
  const char* reason = "";  // part of the damage line's reason
};

class MeshCacheDamageTest : public MeshLoadTest, public ::testing::WithParamInterface<SDamageCase> {};

TEST_P(MeshCacheDamageTest, DamagedFileIsTreatedAsMissing) {
  const SDamageCase& c = GetParam();
  const std::string path = "Cache/tri.obj_0_1.000000.mesh";
  if (c.two)
    WriteBytes("tri.obj",
               std::vector<uint8_t>(kTwoTrianglesObj, kTwoTrianglesObj + sizeof(kTwoTrianglesObj) - 1));
  {
    platform::CDebugCapture quiet;
    RenderMesh mesh;
    mesh.SetSource(L"tri.obj", 0, 1.0f);
    mesh.Load(nullptr, &scene);
  }
  const std::vector<uint8_t> valid = ReadBytes(path);
  ASSERT_EQ(valid.size(), c.two ? 380u : 204u);
  std::vector<uint8_t> bytes = valid;
  if (c.truncateTo >= 0) bytes.resize(static_cast<size_t>(c.truncateTo));
  if (c.patchOffset) std::memcpy(bytes.data() + c.patchOffset, &c.patchValue, 4);
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(c.eraseOffset),
              bytes.begin() + static_cast<std::ptrdiff_t>(c.eraseOffset + c.eraseBytes));
  bytes.resize(bytes.size() + c.appendBytes, 0);
  WriteBytes(path, bytes);
  // Still the cache file of the OBJ as it is: only the damage counts.
  CopyModificationTime(L"tri.obj", L"Cache\\tri.obj_0_1.000000.mesh");

  platform::CDebugCapture capture;
  RenderMesh mesh;
  mesh.SetSource(L"tri.obj", 0, 1.0f);
  mesh.Load(nullptr, &scene);
  const std::string& text = capture.Text();
  const size_t first = text.find("damaged cache file");
  if (c.damaged) {
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("damaged cache file", first + 1), std::string::npos);
    EXPECT_NE(text.find("damaged cache file " +
                        platform::DisplayPath(std::string("Cache\\tri.obj_0_1.000000.mesh")) + " ("),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(c.reason, first), std::string::npos) << text;
    EXPECT_NE(text.find("SetOBJ('tri.obj')"), std::string::npos);  // imported again
    EXPECT_EQ(ReadBytes(path), valid);                             // and overwritten
  } else {
    EXPECT_EQ(text, "");
  }
  EXPECT_FALSE(mesh.LoadFailed);
  EXPECT_EQ(scene.lastMesh, &mesh);  // added to the scene
  EXPECT_EQ(mesh.Vertices.size(), c.two ? 6u : 3u);
  EXPECT_EQ(mesh.BVH.Nodes.size(), c.two ? 3u : 1u);
  if (!c.two) {
    EXPECT_EQ(mesh.Indices, (std::vector<uint32_t>{0, 1, 2}));
  }
}

// Offsets in the triangle's file: 4 stride, 32 tag, 36 SceneNodeBase, 40 node count,
// 44 node 0 (child, box, height at 72), 76 leaf count, 80 leaf entry, 84 vertex count,
// 88 vertices, 184 index count, 188 indices, 200 end tag.
// In the two triangles' file: 40 node count 3, 44 root (child 1, box 48-71, height 1 at 72),
// 76 left leaf (height at 104), 108 right leaf (child at 108, height at 136), 140 leaf count,
// 144 leaf entries, 152 vertex count, 156 vertices, 348 index count, 352 indices, 376 end tag.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeshCacheDamageTest,
    ::testing::Values(
        SDamageCase{"EmptyFile", 0, 0, 0, true}, SDamageCase{"InsideHeader", 20, 0, 0, true},
        SDamageCase{"BeforeTag", 32, 0, 0, true}, SDamageCase{"InsideNodes", 60, 0, 0, true},
        SDamageCase{"InsideVertices", 120, 0, 0, true}, SDamageCase{"InsideIndices", 192, 0, 0, true},
        SDamageCase{"AbsurdNodeCount", -1, 40, 0xFFFFFFFFu, true},
        SDamageCase{"AbsurdLeafCount", -1, 76, 0x40000000u, true},
        SDamageCase{"AbsurdVertexCount", -1, 84, 0x7FFFFFFFu, true},
        SDamageCase{"AbsurdIndexCount", -1, 184, 0xFFFFFFFFu, true},
        SDamageCase{"IndexBeyondVertices", -1, 188, 3u, true}, SDamageCase{"WrongStride", -1, 4, 64u, true},
        SDamageCase{"NoEndTag", 200, 0, 0, false}, SDamageCase{"WrongEndTag", -1, 200, 0x12345678u, false},
        // The hierarchy checks the scene makes, applied when
        // the file is read.
        SDamageCase{"ChildOutsideNodes", -1, 44, 1u, true},
        SDamageCase{"ChildFarOutsideNodes", -1, 44, 0x7FFFFFF0u, true},
        SDamageCase{"LeafStartOutsideLeafs", -1, 44, 0xFFFFFFFFu, true},
        SDamageCase{"LeafEntryBeyondTriangles", -1, 80, 0x80000003u, true},
        SDamageCase{"LeafEntryNotEndingALeaf", -1, 80, 0u, true},
        // Sections that do not add up to the length.
        SDamageCase{"BVHTagZero", -1, 32, 0u, true}, SDamageCase{"TrailingBytes", -1, 0, 0, true, 8},
        SDamageCase{"NoEndTagButTrailingBytes", 200, 0, 0, true, 12},
        SDamageCase{"IndexCountNotTriangles", -1, 184, 2u, true},
        // Lengths one to three bytes off: cut inside the end tag or the last index, or grown.
        SDamageCase{"CutOneIntoTheEndTag", 201, 0, 0, true, 0, false, 0, 0,
                    "its length is not the one its counts give"},
        SDamageCase{"CutTwoIntoTheEndTag", 202, 0, 0, true, 0, false, 0, 0,
                    "its length is not the one its counts give"},
        SDamageCase{"CutThreeIntoTheEndTag", 203, 0, 0, true, 0, false, 0, 0,
                    "its length is not the one its counts give"},
        SDamageCase{"OneByteShortOfTheIndices", 199, 0, 0, true, 0, false, 0, 0,
                    "its length is not the one its counts give"},
        SDamageCase{"OneByteAppended", -1, 0, 0, true, 1, false, 0, 0,
                    "its length is not the one its counts give"},
        SDamageCase{"TwoBytesAppended", -1, 0, 0, true, 2, false, 0, 0,
                    "its length is not the one its counts give"},
        SDamageCase{"ThreeBytesAppended", -1, 0, 0, true, 3, false, 0, 0,
                    "its length is not the one its counts give"},
        // No leaf entries for the one triangle, the length consistent with that.
        SDamageCase{"NoLeafEntries", -1, 76, 0u, true, 0, false, 80, 4, "leaf entries and triangles differ"},
        // A position that is not a number.
        SDamageCase{"PositionNaN", -1, 88, 0x7FC00000u, true, 0, false, 0, 0, "not a number"},
        // The two triangles: both children of the root are checked, and a root whose right
        // child is the last node is whole.
        SDamageCase{"TwoUntouched", -1, 0, 0, false, 0, true},
        SDamageCase{"TwoLeftChildAsHighAsTheRoot", -1, 104, 1u, true, 0, true, 0, 0, "not lower"},
        SDamageCase{"TwoRightChildAsHighAsTheRoot", -1, 136, 1u, true, 0, true, 0, 0, "not lower"},
        SDamageCase{"TwoRightChildLinksBackToItsSibling", -1, 108, 1u, true, 0, true, 0, 0, "not lower"},
        SDamageCase{"TwoChildIsTheLastNode", -1, 44, 2u, true, 0, true, 0, 0, "outside the node list"},
        // Boxes and leaf runs that the links do not show.
        SDamageCase{"TwoRootIsALeaf", -1, 44, 0u, true, 0, true, 0, 0, "same leaf entry"},
        SDamageCase{"TwoRootBoxTooSmall", -1, 60, 0u, true, 0, true, 0, 0, "enclose its children"},
        SDamageCase{"TwoLeafBoxMissesItsTriangle", -1, 92, 0xC2C80000u, true, 0, true, 0, 0,
                    "enclose its triangles"},
        SDamageCase{"TwoFirstLeafNotEnded", -1, 144, 0u, true, 0, true, 0, 0, "starts inside another leaf"},
        SDamageCase{"TwoPositionNaN", -1, 160, 0xFFC00000u, true, 0, true, 0, 0, "not a number"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file far longer than its counts say (here a 256 MiB file, sparse where the system allows,
// that starts as a whole cache file) is refused from its counts, before anything is read into
// memory.
TEST_F(MeshLoadTest, LengthThatDisagreesWithTheCountsIsRefusedBeforeReading) {
  std::filesystem::create_directories("Cache");
  std::filesystem::copy_file(FixturePath("one_triangle.mesh"), "Cache/big.mesh");
  std::filesystem::resize_file("Cache/big.mesh", uintmax_t{256} << 20);
  CMeshArchive archive;
  ASSERT_TRUE(archive.OpenRead(L"Cache\\big.mesh"));
  EXPECT_TRUE(archive.Damaged);
  EXPECT_TRUE(archive.LengthMismatch);
  EXPECT_EQ(archive.Buffer.capacity(), 0u);
  RenderMesh mesh;
  mesh.Serialize(archive);
  EXPECT_STREQ(mesh.CheckCacheRead(archive), "its length is not the one its counts give");
}

// A file of the older layout (no BVH section) is read, gets its hierarchy built as after an
// import, and joins the scene: it is no failed load.
TEST_F(MeshLoadTest, CacheFileWithoutTheBVHSectionIsReadAndAdded) {
  std::filesystem::create_directories("Cache");
  std::filesystem::copy_file(FixturePath("no_bvh_section.mesh"), "Cache/tri.obj_0_1.000000.mesh");
  CopyModificationTime(L"tri.obj", L"Cache\\tri.obj_0_1.000000.mesh");
  platform::CDebugCapture capture;
  RenderMesh mesh;
  mesh.SetSource(L"tri.obj", 0, 1.0f);
  scene.root = 9;
  mesh.Load(nullptr, &scene);
  EXPECT_EQ(capture.Text(), "");  // read, not imported
  EXPECT_FALSE(mesh.LoadFailed);
  EXPECT_EQ(scene.calls, 1);
  EXPECT_EQ(mesh.SceneNodeBase, 9);
  RenderMesh expected;
  FixtureTriangle(expected, true);
  expected.SceneNodeBase = 9;
  ExpectSameMesh(mesh, expected);
}

// Stale temporary files of a killed write are removed by the next write of the same cache
// file; a temporary file of another cache file, and another file, stay.
TEST_F(MeshLoadTest, StaleTemporaryFilesOfTheSameNameAreRemoved) {
  std::filesystem::create_directories("Cache");
  for (const char* name : {"Cache/tri.obj_0_1.000000.mesh.tmp123", "Cache/tri.obj_0_1.000000.mesh.tmp9",
                           "Cache/other.obj_0_1.000000.mesh.tmp123", "Cache/tri.obj_0_1.000000.mesh.tmpx"})
    WriteBytes(name, std::vector<uint8_t>(7, 1));
  platform::CDebugCapture quiet;
  RenderMesh mesh;
  mesh.SetSource(L"tri.obj", 0, 1.0f);
  mesh.Load(nullptr, &scene);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("Cache"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"other.obj_0_1.000000.mesh.tmp123", "tri.obj_0_1.000000.mesh",
                                             "tri.obj_0_1.000000.mesh.tmpx"}));
}

// A temporary file that a running write still holds open is not removed.
TEST_F(MeshLoadTest, TemporaryFileInUseIsKept) {
  std::filesystem::create_directories("Cache");
  FILE* writing = platform::OpenFile(L"Cache\\tri.obj_0_1.000000.mesh.tmp55", "wb");
  ASSERT_NE(writing, nullptr);
  CMeshArchive::RemoveStaleTemporaries(L"Cache\\tri.obj_0_1.000000.mesh");
  EXPECT_TRUE(std::filesystem::exists("Cache/tri.obj_0_1.000000.mesh.tmp55"));
  std::fclose(writing);
  CMeshArchive::RemoveStaleTemporaries(L"Cache\\tri.obj_0_1.000000.mesh");
  EXPECT_FALSE(std::filesystem::exists("Cache/tri.obj_0_1.000000.mesh.tmp55"));
}

// A Cache that cannot be written (here a file of that name) is said once per run, with its
// reason, not once per mesh; the meshes still load.
TEST_F(MeshLoadTest, UnwritableCacheIsReportedOncePerRun) {
  WriteBytes("Cache", std::vector<uint8_t>(3, 0));
  RenderMesh::CacheWriteFailureReported = false;
  platform::CDebugCapture capture;
  for (int i = 0; i < 2; ++i) {
    RenderMesh mesh;
    mesh.SetSource(L"tri.obj", 0, 1.0f);
    mesh.Load(nullptr, &scene);
    EXPECT_FALSE(mesh.LoadFailed);
  }
  const std::string& text = capture.Text();
  const size_t at = text.find("RenderMesh::Load: cannot write the cache file: cannot create " +
                              platform::DisplayPath(std::string("Cache\\tri.obj")));
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("RenderMesh::Load: cannot write", at + 1), std::string::npos) << text;
  EXPECT_NE(text.find("(Cache is a file, not a folder)", at), std::string::npos) << text;
  RenderMesh::CacheWriteFailureReported = false;
}

// An OBJ vertex beyond single precision is named in one line; the mesh still loads.
TEST_F(MeshLoadTest, FirstNonFiniteVertexIsNamed) {
  const char obj[] = "v 0 0 0\nv 1 1e39 0\nv 0 1 -1e39\nf 1 2 3\n";
  WriteBytes("big.obj", std::vector<uint8_t>(obj, obj + sizeof(obj) - 1));
  platform::CDebugCapture capture;
  RenderMesh mesh;
  mesh.SetSource(L"big.obj", 0, 1.0f);
  mesh.Load(nullptr, &scene);
  const std::string& text = capture.Text();
  EXPECT_EQ(text.rfind("big.obj: vertex 2 is not finite (1 inf 0)\nSetOBJ('big.obj')\n", 0), 0u) << text;
  EXPECT_EQ(text.find("not finite", text.find("not finite") + 1), std::string::npos) << text;
  EXPECT_FALSE(mesh.LoadFailed);
  // Its cache file is read back as it was written, not taken for damage.
  capture.Clear();
  RenderMesh again;
  again.SetSource(L"big.obj", 0, 1.0f);
  again.Load(nullptr, &scene);
  EXPECT_EQ(capture.Text(), "");
  EXPECT_FALSE(again.LoadFailed);
}

#ifndef _WIN32  // a full disk is made with a POSIX file-size limit
// A cache write that does not fit the disk, over a good cache file: the write fails with its
// reason, the old file keeps its bytes and no temporary file is left.
struct SCacheFullDiskCase {
  const char* label;
  rlim_t freeBytes;
};

class MeshCacheOnAFullDisk : public MeshLoadTest, public ::testing::WithParamInterface<SCacheFullDiskCase> {};

TEST_P(MeshCacheOnAFullDisk, KeepsTheOldFileAndSaysWhy) {
  WriteBytes("quad.obj",
             std::vector<uint8_t>(kTwoTrianglesObj, kTwoTrianglesObj + sizeof(kTwoTrianglesObj) - 1));
  platform::CDebugCapture quiet;
  RenderMesh mesh;
  mesh.SetSource(L"quad.obj", 0, 1.0f);
  mesh.Load(nullptr, &scene);
  const std::vector<uint8_t> old(300, 0xAB);
  WriteBytes("Cache/quad.obj_0_1.000000.mesh", old);
  std::wstring error;
  bool written = true;
  {
    penumbrix_test::CFileSizeLimit limit(GetParam().freeBytes);
    ASSERT_TRUE(limit.Ok());
    written = mesh.WriteCacheFile(L"Cache\\quad.obj_0_1.000000.mesh", &error);
  }
  EXPECT_FALSE(written);
  EXPECT_NE(NarrowText(error).find("could not write Cache\\quad.obj_0_1.000000.mesh.tmp"), std::string::npos)
      << NarrowText(error);
  EXPECT_NE(NarrowText(error).find("File too large"), std::string::npos) << NarrowText(error);
  EXPECT_EQ(ReadBytes("Cache/quad.obj_0_1.000000.mesh"), old);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("Cache"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"quad.obj_0_1.000000.mesh"});
}

INSTANTIATE_TEST_SUITE_P(Cases, MeshCacheOnAFullDisk,
                         ::testing::Values(SCacheFullDiskCase{"NothingFree", 0},
                                           SCacheFullDiskCase{"HalfTheFileFree", 190}),
                         [](const auto& info) { return std::string(info.param.label); });
#endif

}  // namespace
