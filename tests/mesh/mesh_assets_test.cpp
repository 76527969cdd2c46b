// The mesh loader on real models: import, build and cache, then the cached second load.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>

#include "mesh/render_mesh.h"
#include "mesh_test_support.h"
#include "platform/platform.h"

namespace {

using mesh_test::CFakeScene;
using mesh_test::CWorkingFolder;

// The program's form of an absolute native path: "\" separators.
std::wstring ProgramPath(const std::string& native) {
  std::wstring path;
  // Going through unsigned char keeps bytes above 127 from turning into negative or huge wide
  // characters. Each byte becomes one character; UTF-8 is not decoded.
  for (char c : native) path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return path;
}

class MeshAssetsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(MeshAssetsTest, BuildsConsistentlyAndReloadsFromTheCache) {
  // Absolute before the working folder changes: on Windows a path without a drive would then
  // name a folder on the working folder's drive.
  const std::string file =
      std::filesystem::absolute(std::string(PENUMBRIX_SHARED_ASSETS) + "/" + GetParam()).string();
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "shared asset missing: " << file;
  CWorkingFolder folder;
  ASSERT_TRUE(folder.Ok());
  CFakeScene scene;
  platform::CDebugCapture capture;

  RenderMesh first;
  first.SetSource(ProgramPath(file), 0, 1.0f);
  first.Load(nullptr, &scene);
  // The working folder is new and has no cache file, so the first load has to import, which this
  // line in the output shows.
  ASSERT_NE(capture.Text().find("SetOBJ('"), std::string::npos) << capture.Text();
  const size_t triangles = first.Indices.size() / 3;
  ASSERT_GT(triangles, 0u);
  // Triangles can share vertices, so three per triangle is the upper bound, not the expected
  // number.
  EXPECT_LE(first.Vertices.size(), 3 * triangles);
  EXPECT_EQ(first.BVH.Leafs.size(), triangles);
  // ASSERT stops at the first bad index; a large model could otherwise print thousands of
  // failures.
  for (uint32_t i : first.Indices) ASSERT_LT(i, first.Vertices.size());
  for (const SRenderVertex& v : first.Vertices) {
    ASSERT_TRUE(v.Position.x >= first.BoundsMin.x && v.Position.x <= first.BoundsMax.x);
    ASSERT_TRUE(v.Position.y >= first.BoundsMin.y && v.Position.y <= first.BoundsMax.y);
    ASSERT_TRUE(v.Position.z >= first.BoundsMin.z && v.Position.z <= first.BoundsMax.z);
    ASSERT_TRUE(std::isfinite(v.Normal.x) && std::isfinite(v.Normal.y) && std::isfinite(v.Normal.z));
  }

  capture.Clear();
  RenderMesh second;
  second.SetSource(ProgramPath(file), 0, 1.0f);
  second.Load(nullptr, &scene);
  // An import would print its SetOBJ line, so silence means that the cache file was read. The
  // scene is still called once per load, hence two calls.
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(scene.calls, 2);
  // The sizes must match before memcmp, which would otherwise read past the shorter array.
  // Comparing bytes also catches differences that float equality hides, such as 0 and -0.
  ASSERT_EQ(second.Vertices.size(), first.Vertices.size());
  EXPECT_EQ(0, std::memcmp(second.Vertices.data(), first.Vertices.data(),
                           first.Vertices.size() * sizeof(SRenderVertex)));
  EXPECT_EQ(second.Indices, first.Indices);
  EXPECT_EQ(second.BVH.Leafs, first.BVH.Leafs);
  ASSERT_EQ(second.BVH.Nodes.size(), first.BVH.Nodes.size());
  EXPECT_EQ(0, std::memcmp(second.BVH.Nodes.data(), first.BVH.Nodes.data(),
                           first.BVH.Nodes.size() * sizeof(SBVHNode)));
}

INSTANTIATE_TEST_SUITE_P(Models, MeshAssetsTest,
                         ::testing::Values("bench/bench.obj", "city/city.obj", "models/spot.obj",
                                           "sponza/sponza.obj"),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the folder stands for the model: "city/city.obj" becomes
                           // "city". Folder names in the list must therefore be unique.
                           std::string name = info.param;
                           return name.substr(0, name.find('/'));
                         });

}  // namespace
