#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstring>

#include "gfx/trace/trace.h"
#include "platform/platform.h"
#include "raycast/bvh_scene.h"
#include "ui/tweakable.h"

namespace {

struct UInt4 {
  uint32_t x, y, z, w;
};

class BVHSceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu = gfx::trace::CreateTestDevice();
    ASSERT_TRUE(gpu.device);
    device = gpu.device.Get();
    context = gpu.context.Get();
    scene.Init(device, context);
  }
  void TearDown() override {
    scene.Release();
    gpu = {};
    g_BVHStackSize.SetIndex(16);
  }
  template <class T>
  T Element(const CStructuredBuffer& buffer, size_t index) {
    auto bytes = gfx::trace::Contents(buffer.Buffer.Get());
    T value;
    std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
    return value;
  }
  // A mesh of `count` small triangles spread along x, with its BVH built.
  static void MakeMesh(RenderMesh& mesh, uint32_t count) {
    mesh.Reset();
    mesh.VertexStride = 32;
    for (uint32_t t = 0; t < count; ++t) {
      const float x = static_cast<float>(t) * 10.0f;
      for (int k = 0; k < 3; ++k) {
        SRenderVertex v{};
        v.Position = Float3{x + (k == 1 ? 1.0f : 0.0f), k == 2 ? 1.0f : 0.0f, 0.0f};
        mesh.Vertices.push_back(v);
        mesh.Indices.push_back(3 * t + static_cast<uint32_t>(k));
      }
    }
    std::vector<Float3> positions;
    for (const auto& v : mesh.Vertices) positions.push_back(v.Position);
    mesh.BVH.Build(count, positions.data(), mesh.Indices.data(), 1);
  }
  int32_t Add(RenderMesh& mesh) {
    mesh.SceneNodeBase = scene.AddMesh(mesh, mesh.Vertices.data(), 32, mesh.Indices);
    return mesh.SceneNodeBase;
  }

  gfx::trace::TestDevice gpu;
  gfx::Device* device = nullptr;
  gfx::Context* context = nullptr;
  CBVHScene scene;
};

TEST_F(BVHSceneTest, SingleTriangleMeshesAppendWithRebasedLinks) {
  RenderMesh first, second;
  MakeMesh(first, 1);
  MakeMesh(second, 1);
  EXPECT_EQ(Add(first), 0);
  EXPECT_EQ(Add(second), 1);
  EXPECT_EQ(Element<UInt4>(scene.Tree0, 0).w, 0u);
  EXPECT_EQ(Element<uint32_t>(scene.Leafs, 0), 0x80000000u);
  EXPECT_EQ(static_cast<int32_t>(Element<UInt4>(scene.Tree0, 1).w), -1) << "leaf link of the second mesh";
  EXPECT_EQ(Element<uint32_t>(scene.Leafs, 1), 0x80000000u | 3u);
  const UInt4 corner = Element<UInt4>(scene.Triangles, 4);  // second triangle, vertex 1
  EXPECT_EQ(std::bit_cast<float>(corner.x), 1.0f);
  EXPECT_EQ(corner.w, 0u);
  EXPECT_EQ(scene.NodeCount, 2u);
  EXPECT_EQ(scene.TriangleCount, 2u);
}

TEST_F(BVHSceneTest, RebasesChildAndLeafLinksByNodeAndTriangleBase) {
  scene.NodeCount = 3;      // B = 3
  scene.TriangleCount = 2;  // T = 2
  RenderMesh mesh;
  MakeMesh(mesh, 2);
  ASSERT_EQ(mesh.BVH.Nodes[0].Child, 1);
  ASSERT_EQ(mesh.BVH.Nodes[1].Child, 0);
  Add(mesh);
  EXPECT_EQ(static_cast<int32_t>(Element<UInt4>(scene.Tree0, 3).w), 4);
  EXPECT_EQ(static_cast<int32_t>(Element<UInt4>(scene.Tree0, 4).w), -2);
  EXPECT_EQ(Element<UInt4>(scene.Tree1, 3).w, 0u);
  EXPECT_EQ(Element<uint32_t>(scene.Leafs, 2) & 0x7FFFFFFFu, 6u + (mesh.BVH.Leafs[0] & 0x7FFFFFFFu));
}

TEST_F(BVHSceneTest, InstanceRecordsCarryTheRootIndexOnceTheMeshIsLoaded) {
  RenderMesh mesh;
  const int32_t i = scene.AddInstance(&mesh);
  const Mat4 world = Mat4Translation(1, 2, 3);
  scene.SetTransform(scene.GetInstance(i), world);
  EXPECT_EQ(Element<UInt4>(scene.InstanceData, 0).w, 0xFFFFFFFFu);
  EXPECT_EQ(Element<UInt4>(scene.InstanceData, 4).w, 0xFFFFFFFFu);
  RenderMesh ground;
  MakeMesh(ground, 1);
  Add(ground);
  MakeMesh(mesh, 4);
  Add(mesh);
  scene.SetTransform(scene.GetInstance(i), world);
  EXPECT_EQ(Element<UInt4>(scene.InstanceData, 0).w, 1u);
  EXPECT_EQ(Element<UInt4>(scene.InstanceData, 4).w, 1u);
  EXPECT_EQ(std::bit_cast<float>(Element<UInt4>(scene.InstanceData, 3).x), 1.0f);   // World row 3
  EXPECT_EQ(std::bit_cast<float>(Element<UInt4>(scene.InstanceData, 7).x), -1.0f);  // inverse row 3
  EXPECT_EQ(scene.GetInstance(1), nullptr);
}

TEST_F(BVHSceneTest, InstanceNodesCutAtTheStackSizeHeight) {
  RenderMesh unloaded, mesh;
  MakeMesh(mesh, 8);
  Add(mesh);
  scene.AddInstance(&unloaded);
  scene.AddInstance(&mesh);
  const int32_t rootHeight = mesh.BVH.Nodes[0].Height;
  size_t leafCount = 0;
  for (const SBVHNode& n : mesh.BVH.Nodes) leafCount += n.Child <= 0;

  struct Case {
    int32_t h;
    uint32_t expected;
  };
  // At H equal to the root's height the root itself is too high: its two children are the cut.
  const Case cases[] = {
      {0, 0}, {1, static_cast<uint32_t>(leafCount)}, {rootHeight, 2}, {rootHeight + 1, 1}, {23, 1}};
  for (const auto& c : cases) {
    g_BVHStackSize.SetIndex(c.h);
    scene.RebuildInstanceNodes();
    EXPECT_EQ(scene.InstanceNodeCount, c.expected) << "H = " << c.h;
    EXPECT_EQ(scene.BuiltStackSize, c.h);
    EXPECT_FALSE(scene.BufferExceeded);
    if (c.expected == 0) continue;
    auto first = Element<SInstanceNode>(scene.InstanceNodes, 0);
    EXPECT_EQ(first.Instance, 1u) << "the unloaded instance still counts";
  }
  // H = 1: every entry is a leaf, in depth-first order left before right.
  g_BVHStackSize.SetIndex(1);
  scene.RebuildInstanceNodes();
  int32_t previousFirstLeaf = -1;
  for (uint32_t e = 0; e < scene.InstanceNodeCount; ++e) {
    const SBVHNode& node = mesh.BVH.Nodes[Element<SInstanceNode>(scene.InstanceNodes, e).Node];
    EXPECT_EQ(node.Height, 0);
    EXPECT_GT(-node.Child, previousFirstLeaf - (e == 0 ? 1 : 0));
    previousFirstLeaf = -node.Child;
  }
}

TEST_F(BVHSceneTest, TooManyInstanceNodesAreCutAtTheBufferSize) {
  RenderMesh mesh;
  MakeMesh(mesh, 200);
  Add(mesh);
  size_t leafCount = 0;
  for (const SBVHNode& n : mesh.BVH.Nodes) leafCount += n.Child <= 0;
  const int instances = static_cast<int>(40000 / leafCount) + 1;
  for (int i = 0; i < instances; ++i) scene.AddInstance(&mesh);
  g_BVHStackSize.SetIndex(1);
  scene.RebuildInstanceNodes();
  EXPECT_EQ(scene.InstanceNodeCount, 32768u);
  EXPECT_TRUE(scene.BufferExceeded);
  g_BVHStackSize.SetIndex(23);
  scene.RebuildInstanceNodes();
  EXPECT_FALSE(scene.BufferExceeded);
  EXPECT_EQ(scene.InstanceNodeCount, static_cast<uint32_t>(instances));
}

// The instance-node buffer filled to exactly its 32,768 entries is not "exceeded"; one leaf per
// instance more is, and is cut at the buffer size.
TEST_F(BVHSceneTest, InstanceNodesFillingTheBufferExactlyAreNotExceeded) {
  struct SFillCase {
    uint32_t triangles;  // one leaf each, so one entry each at H = 1
    uint32_t instances;
    uint32_t expected;
    bool exceeded;
  };
  const SFillCase cases[] = {{32, 1023, 32736, false}, {32, 1024, 32768, false}, {33, 1024, 32768, true}};
  for (const SFillCase& c : cases) {
    RenderMesh mesh;
    MakeMesh(mesh, c.triangles);
    Add(mesh);
    size_t leafCount = 0;
    for (const SBVHNode& n : mesh.BVH.Nodes) leafCount += n.Child <= 0;
    ASSERT_EQ(leafCount, c.triangles);
    for (uint32_t i = 0; i < c.instances; ++i) scene.AddInstance(&mesh);
    g_BVHStackSize.SetIndex(1);
    scene.RebuildInstanceNodes();
    EXPECT_EQ(scene.InstanceNodeCount, c.expected) << c.triangles << " x " << c.instances;
    EXPECT_EQ(scene.BufferExceeded, c.exceeded) << c.triangles << " x " << c.instances;
    scene.Clear();
  }
}

TEST_F(BVHSceneTest, AMeshThatDoesNotFitIsLeftOut) {
  RenderMesh mesh;
  MakeMesh(mesh, 2);
  scene.NodeCount = kSceneNodeCapacity - 1;
  platform::CDebugCapture capture;
  EXPECT_EQ(Add(mesh), -1);
  EXPECT_EQ(scene.NodeCount, kSceneNodeCapacity - 1);
  EXPECT_NE(capture.Text().find(": mesh does not fit the scene buffers; not added"), std::string::npos);
}

// A mesh without triangles (an OBJ that imports to nothing) has one leaf with the empty box;
// it must not reach the instance grid, which would spread that box over the whole light-space
// grid, nor the scene buffers. It is drawn as every instance is (a draw of 0 indices).
TEST_F(BVHSceneTest, AMeshWithoutTrianglesGivesNoInstanceNodesAndPutsNothingIntoTheBuffers) {
  RenderMesh empty, mesh;
  empty.Reset();
  empty.VertexStride = 32;
  {
    platform::CDebugCapture quiet;
    empty.BVH.Build(0, static_cast<const Float3*>(nullptr), nullptr, 1);
  }
  ASSERT_EQ(empty.BVH.Nodes.size(), 1u);
  MakeMesh(mesh, 3);
  gpu.trace->ClearCalls();
  EXPECT_EQ(Add(empty), 0);
  EXPECT_TRUE(gpu.trace->Calls().empty()) << "nothing uploaded for the empty mesh";
  EXPECT_EQ(scene.NodeCount, 0u);
  EXPECT_EQ(scene.TriangleCount, 0u);
  EXPECT_EQ(Add(mesh), 0) << "the next mesh starts where the empty one would have";
  EXPECT_EQ(scene.NodeCount, static_cast<uint32_t>(mesh.BVH.Nodes.size()));
  scene.AddInstance(&empty);
  scene.AddInstance(&mesh);
  scene.AddInstance(&empty);
  for (int32_t h : {0, 1, 2, 16, 23}) {
    g_BVHStackSize.SetIndex(h);
    scene.RebuildInstanceNodes();
    for (uint32_t e = 0; e < scene.InstanceNodeCount; ++e)
      EXPECT_EQ(Element<uint32_t>(scene.InstanceNodes, 2 * e), 1u) << "entry " << e << " at height " << h;
  }
  g_BVHStackSize.SetIndex(23);
  scene.RebuildInstanceNodes();
  EXPECT_EQ(scene.InstanceNodeCount, 1u);

  uint32_t draws = 0;
  mesh.Upload(device, nullptr);
  empty.Upload(device, nullptr);
  EXPECT_EQ(empty.VertexBuffer, nullptr) << "no GPU buffer for an empty mesh";
  EXPECT_EQ(empty.IndexBuffer, nullptr);
  EXPECT_EQ(scene.DrawInstances(SMeshDrawContext{context, nullptr, &draws}), 9u);
  EXPECT_EQ(draws, 3u) << "every instance counts as a draw";
}

// Every tenth call loads the first instance mesh without a BVH, refreshes the records of its
// instances with the mesh's root index and rebuilds the instance-node list; a mesh whose files
// are missing stays unloaded and is tried again ten calls later.
TEST_F(BVHSceneTest, LazyLoadStepLoadsOneMeshEveryTenthCall) {
  if (!platform::PathExists(L"Data\\OBJ\\Quad\\Quad.obj"))
    GTEST_SKIP() << "Data/OBJ/Quad/Quad.obj is missing";
  {
    RenderMesh ground, quad, missing;
    MakeMesh(ground, 1);
    Add(ground);  // the quad's nodes start after this mesh's one node
    quad.SetSource(L"Data\\OBJ\\Quad\\Quad.obj", 1, 1.0f);
    missing.SetSource(L"Data\\OBJ\\Missing\\none.obj", 0, 1.0f);
    scene.AddInstance(&quad);
    scene.SetTransform(scene.GetInstance(scene.AddInstance(&quad)), Mat4Translation(5, 0, 0));
    scene.AddInstance(&missing);
    g_BVHStackSize.SetIndex(16);
    scene.RebuildInstanceNodes();
    EXPECT_EQ(scene.InstanceNodeCount, 0u);
    for (int call = 1; call < 10; ++call) scene.LazyLoadStep();
    EXPECT_FALSE(quad.HasBVH()) << "nothing before the tenth call";
    scene.LazyLoadStep();
    ASSERT_TRUE(quad.HasBVH());
    EXPECT_EQ(quad.SceneNodeBase, 1);
    EXPECT_FALSE(missing.HasBVH());
    for (uint32_t i : {0u, 1u}) {
      EXPECT_EQ(Element<UInt4>(scene.InstanceData, 8 * i).w, 1u) << "instance " << i;
      EXPECT_EQ(Element<UInt4>(scene.InstanceData, 8 * i + 4).w, 1u) << "instance " << i;
    }
    EXPECT_EQ(std::bit_cast<float>(Element<UInt4>(scene.InstanceData, 8 + 3).x), 5.0f) << "world kept";
    EXPECT_EQ(scene.InstanceNodeCount, 2u) << "one entry per loaded instance";
    EXPECT_EQ(scene.PendingMesh(), &missing);
    platform::CDebugCapture capture;
    for (int call = 0; call < 10; ++call) scene.LazyLoadStep();
    EXPECT_FALSE(missing.HasBVH());
    EXPECT_TRUE(missing.LoadFailed);
    EXPECT_EQ(scene.PendingMesh(), nullptr) << "a mesh that failed to load is not being built";
    EXPECT_EQ(scene.FailedMesh(), &missing);
    EXPECT_EQ(scene.InstanceNodeCount, 2u);
    scene.Clear();
  }
}

// A mesh that failed to load holds up no other mesh, and the lazy load keeps trying it: once
// its OBJ is back (and its cache file gone, as a cache older than its OBJ is) it loads.
TEST_F(BVHSceneTest, AFailedMeshIsRetriedAfterTheOthersAndPickedUpWhenItsFileReturns) {
  const char* obj = "bvh_scene_retry_test.obj";
  const char* cache = "Cache/bvh_scene_retry_test.obj_0_1.000000.mesh";
  std::remove(obj);
  std::remove(cache);
  {
    RenderMesh failing, other;
    failing.SetSource(L"bvh_scene_retry_test.obj", 0, 1.0f);
    other.SetSource(L"bvh_scene_retry_test_other.obj", 0, 1.0f);
    scene.AddInstance(&failing);
    scene.AddInstance(&other);
    platform::CDebugCapture quiet;
    for (int call = 0; call < 10; ++call) scene.LazyLoadStep();
    EXPECT_TRUE(failing.LoadFailed);
    EXPECT_EQ(scene.PendingMesh(), &other) << "the next untried mesh comes first";
    for (int call = 0; call < 10; ++call) scene.LazyLoadStep();
    EXPECT_TRUE(other.LoadFailed) << "tried although the first mesh failed";
    EXPECT_EQ(scene.FailedMesh(), &failing);

    FILE* file = std::fopen(obj, "wb");
    ASSERT_TRUE(file);
    std::fputs("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", file);
    std::fclose(file);
    std::remove(cache);
    for (int call = 0; call < 10; ++call) scene.LazyLoadStep();
    EXPECT_TRUE(failing.HasBVH());
    EXPECT_FALSE(failing.LoadFailed);
    EXPECT_EQ(scene.FailedMesh(), &other);
    EXPECT_EQ(scene.InstanceNodeCount, 1u);
    scene.Clear();
  }
  std::remove(obj);
  std::remove(cache);
  std::remove("Cache/bvh_scene_retry_test_other.obj_0_1.000000.mesh");
}

// The lazy load puts a mesh into the scene that loads it, with that scene's device: of two
// scenes on two devices, only the one whose instance waits for the mesh gets its nodes and
// its GPU buffers.
TEST_F(BVHSceneTest, LazyLoadAddsTheMeshToTheSceneThatLoadsIt) {
  if (!platform::PathExists(L"Data\\OBJ\\Quad\\Quad.obj"))
    GTEST_SKIP() << "Data/OBJ/Quad/Quad.obj is missing";
  gfx::trace::TestDevice otherGpu = gfx::trace::CreateTestDevice();
  ASSERT_TRUE(otherGpu.device);
  {
    CBVHScene other;
    other.Init(otherGpu.device.Get(), otherGpu.context.Get());
    RenderMesh ground, quad;
    MakeMesh(ground, 3);
    Add(ground);  // this scene's buffers start with another mesh; the other scene's are empty
    quad.SetSource(L"Data\\OBJ\\Quad\\Quad.obj", 1, 1.0f);
    other.AddInstance(&quad);
    const uint32_t nodes = scene.NodeCount;
    const size_t creates = gpu.trace->Count("CreateBuffer");
    const size_t otherCreates = otherGpu.trace->Count("CreateBuffer");
    for (int call = 0; call < 10; ++call) {
      scene.LazyLoadStep();
      other.LazyLoadStep();
    }
    ASSERT_TRUE(quad.HasBVH());
    EXPECT_EQ(quad.SceneNodeBase, 0) << "the root at the start of the other scene's buffers";
    EXPECT_EQ(other.NodeCount, static_cast<uint32_t>(quad.BVH.Nodes.size()));
    EXPECT_EQ(Element<UInt4>(other.InstanceData, 0).w, 0u) << "the instance record carries the root";
    EXPECT_EQ(scene.NodeCount, nodes);
    EXPECT_EQ(gpu.trace->Count("CreateBuffer"), creates);
    EXPECT_EQ(otherGpu.trace->Count("CreateBuffer"), otherCreates + 2) << "vertex and index buffer";
    other.Release();
  }
}

// A hierarchy whose links leave its own lists (as a damaged cache file gives) is not added:
// nothing is written, one line says why, and its instances contribute no instance nodes.
TEST_F(BVHSceneTest, ADamagedHierarchyIsLeftOut) {
  struct Case {
    const char* label;
    void (*damage)(CMeshBVH&);
    const char* line;
  };
  const Case cases[] = {
      {"child beyond the nodes", [](CMeshBVH& b) { b.Nodes[0].Child = static_cast<int32_t>(b.Nodes.size()); },
       "a child link points outside the node list"},
      {"child as high as its parent",
       [](CMeshBVH& b) { b.Nodes[b.Nodes[0].Child].Height = b.Nodes[0].Height; },
       "a child is not lower than its parent"},
      {"leaf start beyond the entries",
       [](CMeshBVH& b) {
         for (SBVHNode& n : b.Nodes)
           if (n.Child <= 0) n.Child = -static_cast<int32_t>(b.Leafs.size());
       },
       "a leaf starts outside the leaf list"},
      {"entry beyond the triangles",
       [](CMeshBVH& b) { b.Leafs[0] = (b.Leafs[0] & kBVHLeafLastFlag) | 3 * 8; },
       "a leaf entry names no triangle of the mesh"},
      {"entry not on a triangle", [](CMeshBVH& b) { b.Leafs[0] = (b.Leafs[0] & kBVHLeafLastFlag) | 1; },
       "a leaf entry names no triangle of the mesh"},
      {"open last leaf", [](CMeshBVH& b) { b.Leafs.back() &= kBVHLeafIndexMask; },
       "the last leaf entry does not end a leaf"},
      // Each refusal says its own reason.
      {"no hierarchy", [](CMeshBVH& b) { b.Clear(); }, ": triangles without a hierarchy; not added"},
      {"one leaf entry missing", [](CMeshBVH& b) { b.Leafs.pop_back(); },
       ": leaf entries and triangles differ in number; not added"},
  };
  for (const Case& c : cases) {
    RenderMesh mesh;
    MakeMesh(mesh, 8);
    ASSERT_GT(mesh.BVH.Nodes.size(), 2u);
    c.damage(mesh.BVH);
    platform::CDebugCapture capture;
    const uint32_t nodesBefore = scene.NodeCount;
    EXPECT_EQ(Add(mesh), -1) << c.label;
    EXPECT_EQ(scene.NodeCount, nodesBefore) << c.label;
    EXPECT_NE(capture.Text().find(c.line), std::string::npos) << c.label << ": " << capture.Text();
    scene.AddInstance(&mesh);
    g_BVHStackSize.SetIndex(1);
    scene.RebuildInstanceNodes();
    EXPECT_EQ(scene.InstanceNodeCount, 0u) << c.label;
    scene.Clear();
  }
  // The same mesh undamaged goes in.
  RenderMesh mesh;
  MakeMesh(mesh, 8);
  EXPECT_EQ(Add(mesh), 0);
}

// Instances beyond the 1,024 records of g_dataInstances get no record and no instance node, so
// no entry names a record outside the buffer.
TEST_F(BVHSceneTest, InstancesBeyondTheRecordCapacityGetNoInstanceNodes) {
  RenderMesh mesh;
  MakeMesh(mesh, 2);
  Add(mesh);
  platform::CDebugCapture capture;
  for (uint32_t i = 0; i < kSceneInstanceCapacity + 2; ++i) scene.AddInstance(&mesh);
  EXPECT_NE(capture.Text().find("more than 1024 instances"), std::string::npos);
  g_BVHStackSize.SetIndex(23);
  scene.RebuildInstanceNodes();
  EXPECT_EQ(scene.InstanceNodeCount, kSceneInstanceCapacity) << "one entry per instance with a record";
  EXPECT_EQ(Element<SInstanceNode>(scene.InstanceNodes, kSceneInstanceCapacity - 1).Instance,
            kSceneInstanceCapacity - 1);
  EXPECT_EQ(gfx::trace::Contents(scene.InstanceData.Buffer.Get()).size(), 128u * kSceneInstanceCapacity);
  scene.Clear();
}

}  // namespace
