/*
 * Tests the helpers that turn an OBJ file into a runnable scene, and those that condense a
 * benchmark's timings. The scene tests cover the path and name given to the program, the camera
 * that frames the bounds, and the ground quad placed beneath them. The later tests go from the
 * spread of a list of values to a summary table that groups benchmark steps by their swept value.
 * The expected tables are compared as text, so number formats, trailing commas and line ends are
 * part of what is checked.
 */
#include "run/obj_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "run/benchmark_summary.h"
#include "run/run_options.h"
#include "run/run_stats.h"

namespace {

TEST(ObjScene, ProgramPathIsRelativeToTheRuntimeFolderWithBackslashes) {
  struct SCase {
    const char* Given;
    const char* Start;
    const char* Runtime;
    const wchar_t* Path;
  };
  // Given is resolved against Start, its dot segments are folded, and the Runtime prefix is
  // removed if the result lies inside that folder. For the teapot, /w/penumbrix/build plus
  // ../assets becomes /w/penumbrix/assets, which leaves assets\teapot.obj. A file outside keeps
  // its full path.
  const SCase cases[] = {
      {"Data/OBJ/House/HouseRemodel2.obj", "/w/penumbrix", "/w/penumbrix",
       L"Data\\OBJ\\House\\HouseRemodel2.obj"},
      {"model.obj", "/home/u/models", "/w/penumbrix", L"\\home\\u\\models\\model.obj"},
      {"../assets/teapot.obj", "/w/penumbrix/build", "/w/penumbrix", L"assets\\teapot.obj"},
      {"../penumbrix/./Data/x.obj", "/w/other", "/w/penumbrix", L"Data\\x.obj"},
      {"/w/penumbrix2/x.obj", "/", "/w/penumbrix", L"\\w\\penumbrix2\\x.obj"},  // a sibling, not inside
      {"/tmp/a.obj", "/w", "/w/penumbrix", L"\\tmp\\a.obj"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.Given);
    EXPECT_EQ(ObjProgramPath(c.Given, c.Start, c.Runtime), c.Path);
  }
}

TEST(ObjScene, SceneNameIsTheFirstFilesStem) {
  EXPECT_EQ(ObjSceneName("models/teapot.obj"), "teapot");
  // Just the last extension is dropped.
  EXPECT_EQ(ObjSceneName("/a/b/city.v2.obj"), "city.v2");
  EXPECT_EQ(ObjSceneName("plain"), "plain");
  // A leading dot does not start an extension, so the whole name stays; a path with no file name
  // falls back to "obj".
  EXPECT_EQ(ObjSceneName(".obj"), ".obj");
  EXPECT_EQ(ObjSceneName("dir/"), "obj");
}

// Every corner of the bounds lies inside the view the framing camera sees.
TEST(ObjScene, FramedBoundsAreInsideTheView) {
  const float fov = 1.256f;
  struct SCase {
    Float3 min, max;
    float aspect;
  };
  const SCase cases[] = {
      {{-20, 0, -20}, {20, 120, 20}, 16.0f / 9.0f},           // a tower
      {{-500, 0, -30}, {500, 10, 30}, 16.0f / 9.0f},          // a long wall
      {{100, 5, 100}, {101, 6, 101}, 1.0f},                   // tiny and off the origin
      {{-1000, -50, -1000}, {1000, 50, 1000}, 9.0f / 16.0f},  // a portrait view of a plain
  };
  for (const SCase& c : cases) {
    SSceneBounds b;
    b.Add(c.min, c.max);
    // Holds the eye's x, y and z, then yaw and pitch.
    float camera[5];
    FrameBounds(b, fov, c.aspect, 1.0f, kObjCameraYaw, kObjCameraPitch, camera);
    EXPECT_EQ(camera[3], kObjCameraYaw);
    EXPECT_EQ(camera[4], kObjCameraPitch);
    const Vec4 eye{camera[0], camera[1], camera[2], 1.0f};
    // Yaw 0 with pitch 0 looks along +z, and a positive pitch looks up. The zero w marks a
    // direction, not a point.
    const Vec4 dir{std::sin(camera[3]) * std::cos(camera[4]), std::sin(camera[4]),
                   std::cos(camera[3]) * std::cos(camera[4]), 0.0f};
    const Mat4 view = Mat4LookToLH(eye, dir, Vec4{0, 1, 0, 0});
    const Mat4 proj = Mat4PerspectiveFovLH(fov, c.aspect, 1.0f, 10000.0f);
    const Mat4 viewProj = Mat4Multiply(view, proj);
    // Bits 0, 1 and 2 of the index choose max over min for x, y and z; corner 5 is max x, min y,
    // max z.
    for (int corner = 0; corner < 8; ++corner) {
      const Vec4 p{corner & 1 ? c.max.x : c.min.x, corner & 2 ? c.max.y : c.min.y,
                   corner & 4 ? c.max.z : c.min.z, 1.0f};
      const Vec4 clip = Vec4Transform(p, viewProj);
      SCOPED_TRACE(corner);
      // With this projection w is the distance along the view direction. The assertion stops the
      // test before the divisions below, where a corner behind the eye could still land within the
      // -1 to 1 range.
      ASSERT_GT(clip.w, 1.0f);  // in front of the near plane
      EXPECT_LE(std::fabs(clip.x / clip.w), 1.0f);
      EXPECT_LE(std::fabs(clip.y / clip.w), 1.0f);
    }
  }
}

TEST(ObjScene, GroundQuadLiesUnderTheBoundsAndCoversThem) {
  SSceneBounds quad;
  quad.Add({-4500, 0, -4500}, {4500, 0, 4500});
  struct SCase {
    Float3 min, max;
    float scale;  // the quad's expected scale in x and z
  };
  // The expected half width is the largest of 1.5 times the wider half extent, 3.5 times the
  // height, and 1 unit, divided by the quad's own 4500. The tower has 30 against 444.5, so its
  // height decides; the flat box has 225 against 70, so its extent does.
  const SCase cases[] = {
      {{-20, -7, -20}, {20, 120, 20}, 3.5f * 127.0f / 4500.0f},  // a tower: room for its shadow
      {{100, 10, 50}, {400, 30, 90}, 1.5f * 150.0f / 4500.0f},   // flat and off the origin
      {{-9000, 0, -100}, {9000, 5, 100}, 3.0f},                  // wider than the quad
      {{0, 0, 0}, {0.01f, 0.01f, 0.01f}, 1.0f / 4500.0f},        // tiny: at least 1 unit each way
  };
  for (const SCase& c : cases) {
    SSceneBounds b;
    b.Add(c.min, c.max);
    const Mat4 world = GroundQuadWorld(b, quad);
    // Two opposite corners are enough to give the quad's centre, size and height, as the transform
    // only scales and moves it.
    const Vec4 a = Vec4Transform(Vec4{-4500, 0, -4500, 1}, world);
    const Vec4 z = Vec4Transform(Vec4{4500, 0, 4500, 1}, world);
    // The quad sits 0.1% of the height below the lowest point, so it does not coincide with faces
    // at the model's base. The tower's quad lies at -7.127.
    const float below = 0.001f * (c.max.y - c.min.y);
    EXPECT_FLOAT_EQ(a.y, c.min.y - below);
    EXPECT_FLOAT_EQ(z.y, c.min.y - below);
    EXPECT_NEAR(0.5f * (a.x + z.x), 0.5f * (c.min.x + c.max.x), 1e-3f);
    EXPECT_NEAR(0.5f * (a.z + z.z), 0.5f * (c.min.z + c.max.z), 1e-3f);
    EXPECT_NEAR(z.x - a.x, 9000.0f * c.scale, 1e-4f * 9000.0f * c.scale);
    // One side per axis is enough, because the centre was checked above and the opposite side
    // follows by symmetry.
    EXPECT_LE(a.x, c.min.x);
    EXPECT_GE(z.z, c.max.z);
  }
  const Mat4 unmoved = GroundQuadWorld(SSceneBounds{}, quad);
  const Mat4 identity = Mat4Identity();
  EXPECT_EQ(std::memcmp(&unmoved, &identity, sizeof(Mat4)), 0)
      << "an empty scene leaves the quad where it is";
}

TEST(RunStats, SpreadOfTheFiniteValues) {
  // NaN and infinity are left out, which leaves 1, 2, 3 and 5. An even count takes the mean of the
  // middle two, (2 + 3) / 2 = 2.5.
  const SSpread s = Spread(std::vector<float>{5.0f, NAN, 1.0f, 3.0f, INFINITY, 2.0f});
  EXPECT_EQ(s.Count, 4u);
  EXPECT_DOUBLE_EQ(s.Median, 2.5);
  EXPECT_DOUBLE_EQ(s.min, 1.0);
  EXPECT_DOUBLE_EQ(s.max, 5.0);
  EXPECT_DOUBLE_EQ(s.mean, 2.75);
  EXPECT_EQ(FormatSpread(s), "2.500 (1.000-5.000)");
  EXPECT_DOUBLE_EQ(Spread(std::vector<double>{46.7, 38.9, 40.0}).Median, 40.0);
  // With no finite value the median is NaN and the text is empty, so callers should look at Count
  // first.
  const SSpread none = Spread(std::vector<float>{NAN});
  EXPECT_EQ(none.Count, 0u);
  EXPECT_TRUE(std::isnan(none.Median));
  EXPECT_EQ(FormatSpread(none), "");
}

}  // namespace

namespace {

// A BVHStackSize run: stack sizes 1 (overflowing, no ray-cast time at one step) and 2, with the
// FrameTime of the last step missing; an unknown column is ignored.
const char kUnfiltered[] =
    "Progress,BVHStackSize,BufferExceeded,Triangles(M),RaycastShadowCS(ms),FrameTime(ms),\r\n"
    "0.00,1.00,1.00,0.50,4.00,10.00,\r\n"
    "1.00,1.00,0.00,0.50,-1.00,12.00,\r\n"
    "2.00,1.00,1.00,0.50,2.00,11.00,\r\n"
    "3.00,2.00,0.00,0.50,8.00,20.00,\r\n"
    "4.00,2.00,0.00,0.50,6.00,-1.00,\r\n";

TEST(BenchmarkSummary, OneRowPerSweptValueWithTheSpreadOfEachTiming) {
  std::string summary, error;
  ASSERT_TRUE(SummariseBenchmark(kUnfiltered, 3, summary, error)) << error;
  // BufferExceeded is yes if any step of the group overflowed, as steps 0 and 2 did. A time of -1
  // counts as missing: stack size 1 has 4 and 2 left, giving a median of 3, and size 2 keeps a
  // single frame time of 20.
  EXPECT_EQ(summary,
            "FirstStep,LastStep,Steps,BVHStackSize,BufferExceeded,RaycastShadowCS(ms) median,"
            "RaycastShadowCS(ms) min,RaycastShadowCS(ms) max,FrameTime(ms) median,FrameTime(ms) min,"
            "FrameTime(ms) max,\r\n"
            "0.00,2.00,3,1,yes,3.00,2.00,4.00,11.00,10.00,12.00,\r\n"
            "3.00,4.00,2,2,no,7.00,6.00,8.00,20.00,20.00,20.00,\r\n");
}

TEST(BenchmarkSummary, SweptValuesAreOptionTextsAndBadFilesAreRefused) {
  // The option list is global, so it is filled only if nothing else in the process has done so.
  if (g_ShadowScale.OptionCount() == 0) AddShadowScaleOptions();
  std::string summary, error;
  ASSERT_TRUE(
      SummariseBenchmark("Progress,ShadowScale,\r\n0.00,0.00,\r\n1.00,29.00,\r\n", 1, summary, error));
  // The table holds option indices and the summary shows their texts: 0 becomes 0.10 and 29
  // becomes 3.00. The empty cell is BufferExceeded, a column this input lacks.
  EXPECT_NE(summary.find("\r\n0.00,0.00,1,0.10,,\r\n1.00,1.00,1,3.00,,\r\n"), std::string::npos) << summary;
  ASSERT_TRUE(SummariseBenchmark("Progress,StackMode,ThreadMode,BVHStackSize,\r\n0.00,3.00,1.00,12.00,\r\n",
                                 4, summary, error));
  // The option's text contains a comma, so it is quoted to remain one cell.
  EXPECT_NE(summary.find(",\"GlobalMemory(UAV, requires ThreadMode=PersistentThread)\",PersistentThread,12,"),
            std::string::npos)
      << summary;
  EXPECT_FALSE(SummariseBenchmark("", 3, summary, error));
  EXPECT_FALSE(SummariseBenchmark("BVHStackSize,\r\n1.00,\r\n", 3, summary, error));
  EXPECT_NE(error.find("no Progress column"), std::string::npos);
  // Progress is present here, but the swept column BVHStackSize is not.
  EXPECT_FALSE(SummariseBenchmark("Progress,PauseMode,\r\n0.00,0.00,\r\n", 3, summary, error));
  EXPECT_EQ(SummaryPath("/w/Stats/Benchmark  1 BVHStackSize Unfiltered.csv"),
            "/w/Stats/Benchmark  1 BVHStackSize Summary.csv");
  // A name that does not end in Unfiltered yields an empty path, which callers must check before
  // writing.
  EXPECT_EQ(SummaryPath("/w/Stats/Benchmark  1 BVHStackSize.csv"), "");
}

}  // namespace
