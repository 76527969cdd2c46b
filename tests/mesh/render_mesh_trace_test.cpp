/*
 * Runs render meshes against a tracing device and checks what reaches the GPU: the recorded call
 * texts, the bytes held by the buffers and the number of live objects. The shared fixture creates
 * the device, context, constant buffer and draw context, then empties the call record so that each
 * test counts from zero. Tests build or load a mesh, which uploads its buffers, and some then draw
 * it and compare the trace with literal expectations. A fake scene notes what an upload hands to
 * it, and a debug capture shows whether a load parsed its source.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "gfx/trace/trace.h"
#include "gpu/gpu_buffer.h"
#include "mesh/render_mesh.h"
#include "mesh_test_support.h"
#include "platform/platform.h"

namespace {

using mesh_test::CFakeScene;
using mesh_test::CWorkingFolder;

std::vector<uint8_t> Bytes(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(p, p + size);
}

// Copies the bytes out because std::span has no equality operator, while vectors compare by value
// in EXPECT_EQ.
std::vector<uint8_t> Contents(gfx::Buffer* buffer) {
  std::span<uint8_t> c = gfx::trace::Contents(buffer);
  return std::vector<uint8_t>(c.begin(), c.end());
}

class RenderMeshTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gpu = gfx::trace::CreateTestDevice();
    ASSERT_TRUE(gpu.device);
    device = gpu.device.Get();
    context = gpu.context.Get();
    constants = CreateConstantBuffer(*device, sizeof(SInstanceConstants));
    draw = SMeshDrawContext{context, constants.Get(), &drawCount};
    trace = gfx::trace::Of(device);
    ASSERT_NE(trace, nullptr);
    // Creating the constant buffer above is a device call too; without this, the CreateBuffer
    // counts in the tests would include it.
    trace->ClearCalls();
  }
  // Lets go of the constant buffer before the device that made it. The raw device, context and
  // trace pointers are not cleared, so nothing may use them after this.
  void TearDown() override {
    constants = nullptr;
    gpu = {};
  }

  gfx::trace::TestDevice gpu;
  gfx::Device* device = nullptr;
  gfx::Context* context = nullptr;
  gfx::Ref<gfx::Buffer> constants;
  gfx::trace::Trace* trace = nullptr;
  CFakeScene scene;
  // The draw context holds the address of this counter, and Draw increments it there.
  uint32_t drawCount = 0;
  SMeshDrawContext draw;
  platform::CDebugCapture capture;
};

TEST_F(RenderMeshTraceTest, UploadCreatesBothBuffersWithTheirDescriptionsAndData) {
  RenderMesh mesh;
  mesh.BuildTriangle(device);  // uploads without a scene
  const std::vector<std::string> creates = trace->TextsOf("CreateBuffer");
  ASSERT_EQ(creates.size(), 2u);
  // The vertex buffer is created first: 3 vertices of 32 bytes give 96. The index buffer follows
  // with 3 indices of 4 bytes, 12 in all.
  EXPECT_NE(creates[0].find("{ByteWidth=96, Usage=0, BindFlags=0x1, CPUAccessFlags=0x0, MiscFlags=0x0, "
                            "StructureByteStride=32}"),
            std::string::npos)
      << creates[0];
  EXPECT_NE(creates[1].find("{ByteWidth=12, Usage=0, BindFlags=0x2, CPUAccessFlags=0x0, MiscFlags=0x0, "
                            "StructureByteStride=4}"),
            std::string::npos)
      << creates[1];
  ASSERT_NE(mesh.VertexBuffer, nullptr);
  ASSERT_NE(mesh.IndexBuffer, nullptr);
  EXPECT_EQ(Contents(mesh.VertexBuffer), Bytes(mesh.Vertices.data(), 96));
  EXPECT_EQ(Contents(mesh.IndexBuffer), Bytes(mesh.Indices.data(), 12));
  EXPECT_EQ(mesh.SceneNodeBase, -1);
  EXPECT_EQ(scene.calls, 0);
  EXPECT_EQ(trace->Count("Map") + trace->Count("DrawIndexed"), 0u);  // upload draws nothing
}

TEST_F(RenderMeshTraceTest, UploadWithASceneAddsTheMesh) {
  RenderMesh mesh;
  // Building already uploads once, without a scene, so the explicit upload below is the only one
  // the scene sees and its call count is 1.
  mesh.BuildBox(device);
  scene.root = 42;
  mesh.Upload(device, &scene);
  EXPECT_EQ(mesh.SceneNodeBase, 42);
  EXPECT_EQ(scene.calls, 1);
  EXPECT_EQ(scene.lastMesh, &mesh);
  EXPECT_EQ(scene.lastVertices, mesh.Vertices.data());
  EXPECT_EQ(scene.lastStride, 32u);
  // 6 faces of 2 triangles with 3 indices each.
  EXPECT_EQ(scene.lastIndexCount, 36u);
}

TEST_F(RenderMeshTraceTest, ResetAndDestructionReleaseTheBuffers) {
  // The fixture's own objects are alive already, so the checks compare against this baseline
  // instead of zero.
  const size_t before = gfx::trace::LiveObjectCount();
  {
    RenderMesh mesh;
    mesh.BuildQuad(device, Float3{1, 0, 0}, Float3{0, 1, 0});
    EXPECT_EQ(gfx::trace::LiveObjectCount(), before + 2);
    mesh.Upload(device, nullptr);  // re-creation releases the old buffers
    EXPECT_EQ(gfx::trace::LiveObjectCount(), before + 2);
    mesh.Reset();
    EXPECT_EQ(mesh.VertexBuffer, nullptr);
    EXPECT_EQ(mesh.IndexBuffer, nullptr);
    EXPECT_EQ(gfx::trace::LiveObjectCount(), before);
    // Creates buffers again after the reset, so that the destructor at the end of the scope has
    // something to release.
    mesh.BuildTriangle(device);
  }
  EXPECT_EQ(gfx::trace::LiveObjectCount(), before);
}

// Counts 0 and 1 both expect the plain indexed draw; from 2 upwards the instanced call is
// expected, carrying the count.
struct SDrawCase {
  uint32_t instanceCount;
  const char* drawCall;
};

// Adds only the parameter interface, because the fixture already derives from testing::Test and
// TestWithParam would bring in a second copy of that base.
class RenderMeshDrawTest : public RenderMeshTraceTest, public ::testing::WithParamInterface<SDrawCase> {};

TEST_P(RenderMeshDrawTest, DrawUploadsTheConstantsBindsAndDraws) {
  RenderMesh mesh;
  mesh.BuildQuad(device, Float3{1, 0, 0}, Float3{0, 1, 0});
  trace->ClearCalls();

  SInstanceDrawRecord record;
  // This matrix is not its own inverse and its inverse is not the identity, which the last check
  // of the test depends on.
  record.World = Mat4Multiply(Mat4Scaling(2, 3, 4), Mat4Translation(5, -6, 7));
  record.InvWorld = Mat4Identity();  // ignored by the draw
  record.Param = 0x12345678;
  record.InstanceCount = GetParam().instanceCount;
  // The result is the index count of one instance, 2 triangles times 3, even when 300 instances
  // are drawn; the draw counter likewise rises by one per call.
  EXPECT_EQ(mesh.Draw(draw, record), 6u);
  EXPECT_EQ(drawCount, 1u);

  const std::string cb = gfx::trace::Name(constants.Get());
  const std::string ib = gfx::trace::Name(mesh.IndexBuffer), vb = gfx::trace::Name(mesh.VertexBuffer);
  // Comparing the whole list fixes the order of the context calls and fails on any extra one.
  EXPECT_EQ(
      trace->Texts(gfx::trace::Source::Context),
      (std::vector<std::string>{"Map(" + cb + ", 0, 4, 0) -> 0", "Unmap(" + cb + ", 0)",
                                "IASetIndexBuffer(" + ib + ", 42, 0)",
                                "IASetVertexBuffers(0, 1, [" + vb + "], [32], [0])", GetParam().drawCall}));

  // Zeroed first, since the whole struct is compared byte by byte, including whatever the
  // assignments below leave untouched.
  SInstanceConstants expected{};
  expected.World = record.World;
  expected.InvWorld = Mat4Inverse(record.World);
  expected.Param = 0x12345678;
  const std::vector<uint8_t> bytes = Bytes(&expected, sizeof(expected));
  ASSERT_EQ(bytes.size(), 144u);
  const gfx::trace::Call* unmap = nullptr;
  for (const gfx::trace::Call& call : trace->Calls())
    if (call.name == "Unmap") unmap = &call;
  ASSERT_NE(unmap, nullptr);
  EXPECT_EQ(unmap->data, bytes);
  EXPECT_EQ(Contents(constants.Get()), bytes);
  // Guards the test itself: the record's inverse differs from the expected one, so the matches
  // above show that Draw computed the inverse from World.
  EXPECT_NE(std::memcmp(&expected.InvWorld, &record.InvWorld, sizeof(Mat4)), 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, RenderMeshDrawTest,
                         ::testing::Values(SDrawCase{0, "DrawIndexed(6, 0, 0)"},
                                           SDrawCase{1, "DrawIndexed(6, 0, 0)"},
                                           SDrawCase{2, "DrawIndexedInstanced(6, 2, 0, 0, 0)"},
                                           SDrawCase{300, "DrawIndexedInstanced(6, 300, 0, 0, 0)"}),
                         [](const auto& info) { return std::to_string(info.param.instanceCount); });

TEST_F(RenderMeshTraceTest, FailedMapStillBindsAndDraws) {
  RenderMesh mesh;
  mesh.BuildTriangle(device);
  trace->ClearCalls();
  // Set after the build and the clearing, so the failure hits the Map inside Draw. Unmap must then
  // be skipped, while the mesh is still drawn and its 3 indices returned.
  trace->FailCall("Map");
  SInstanceDrawRecord record;
  record.World = Mat4Identity();
  EXPECT_EQ(mesh.Draw(draw, record), 3u);
  EXPECT_EQ(trace->Count("Unmap"), 0u);
  EXPECT_EQ(trace->Count("DrawIndexed"), 1u);
}

TEST_F(RenderMeshTraceTest, SecondLoadReadsTheCacheAndUploadsTheSameData) {
  CWorkingFolder folder;
  ASSERT_TRUE(folder.Ok());
  const char obj[] =
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nf 1/1 2/2 3/3 4/4\n";
  // The size less one leaves the string's terminating zero out of the file.
  mesh_test::WriteBytes("quad.obj", std::vector<uint8_t>(obj, obj + sizeof(obj) - 1));

  RenderMesh first, second;
  first.SetSource(L"quad.obj", 1, 2.0f);
  first.Load(device, &scene);
  EXPECT_EQ(trace->Count("CreateBuffer"), 2u);
  ASSERT_NE(capture.Text().find("SetOBJ('quad.obj')"), std::string::npos);
  // Emptied so that the silence checked after the second load proves the OBJ was not parsed again.
  capture.Clear();

  second.SetSource(L"quad.obj", 1, 2.0f);
  second.Load(device, &scene);
  EXPECT_EQ(capture.Text(), "");
  // The count is cumulative: two buffers from each load.
  EXPECT_EQ(trace->Count("CreateBuffer"), 4u);
  EXPECT_EQ(scene.calls, 2);
  EXPECT_EQ(Contents(second.VertexBuffer), Contents(first.VertexBuffer));
  EXPECT_EQ(Contents(second.IndexBuffer), Contents(first.IndexBuffer));
  // The quad becomes two triangles with 6 corners, but the two shared corners are stored once,
  // leaving 4 vertices.
  EXPECT_EQ(Contents(first.VertexBuffer).size(), 4u * 32u);
  EXPECT_EQ(second.BVH.Leafs, first.BVH.Leafs);
  // Must stop the test on a mismatch, as the memcmp below reads the first mesh's byte count from
  // both arrays.
  ASSERT_EQ(second.BVH.Nodes.size(), first.BVH.Nodes.size());
  EXPECT_EQ(0, std::memcmp(second.BVH.Nodes.data(), first.BVH.Nodes.data(),
                           first.BVH.Nodes.size() * sizeof(SBVHNode)));
  EXPECT_EQ(0, std::memcmp(&second.BoundsMax, &first.BoundsMax, sizeof(Float3)));
}

TEST_F(RenderMeshTraceTest, MissingObjWritesTheEmptyFileAndUploadsNothing) {
  CWorkingFolder folder;
  ASSERT_TRUE(folder.Ok());
  RenderMesh mesh;
  mesh.SetSource(L"Data\\OBJ\\gone.obj", 2, 1.0f);
  mesh.Load(device, &scene);
  EXPECT_EQ(trace->Count("CreateBuffer"), 0u);
  EXPECT_EQ(scene.calls, 0);
  // The cache name is built from the source settings: backslashes become '#', then the 2 and the
  // 1.0 passed to SetSource follow as _2 and _1.000000.
  EXPECT_EQ(mesh_test::ReadBytes("Cache/Data#OBJ#gone.obj_2_1.000000.mesh"),
            mesh_test::ReadBytes(mesh_test::FixturePath("empty.mesh")));
  // Drawing the empty mesh binds null buffers and draws no indices.
  SInstanceDrawRecord record;
  record.World = Mat4Identity();
  EXPECT_EQ(mesh.Draw(draw, record), 0u);
  EXPECT_EQ(trace->TextsOf("DrawIndexed"), (std::vector<std::string>{"DrawIndexed(0, 0, 0)"}));
}

}  // namespace
