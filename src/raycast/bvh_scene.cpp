#include "raycast/bvh_scene.h"

#include <bit>
#include <cstring>
#include <new>
#include <string>

#include "geometry/line_reader.h"
#include "gpu/gpu_buffer.h"
#include "platform/check.h"
#include "platform/platform.h"
#include "ui/tweakable.h"

namespace {

struct SUInt4 {
  uint32_t x, y, z, w;
};
static_assert(sizeof(SUInt4) == 16);

constexpr uint32_t kLazyLoadPeriod = 10;

uint32_t FloatBits(float f) { return std::bit_cast<uint32_t>(f); }

// Uploads bytes [offset, offset + size) of a buffer.
void UploadRange(gfx::Context* context, const CStructuredBuffer& target, uint32_t offset, const void* data,
                 size_t size) {
  if (!context || !target.Buffer || size == 0) return;
  const gfx::Box box{offset, 0, 0, offset + static_cast<uint32_t>(size), 1, 1};
  context->UpdateSubresource(target.Buffer.Get(), 0, &box, data, 0, 0);
}

}  // namespace

CBVHScene::~CBVHScene() { Release(); }

void CBVHScene::Init(gfx::ID3D11Device* device, gfx::ID3D11DeviceContext* context) {
  device_ = device;
  context_ = context;
  tree0.ElementCount = kSceneNodeCapacity;
  tree1.ElementCount = kSceneNodeCapacity;
  leafs.ElementCount = kSceneTriangleCapacity;
  triangles.ElementCount = kSceneTriangleElements;
  instanceData.ElementCount = kSceneInstanceElements;
  if (device) {
    tree0.CreateUInt4(*device, 0);
    tree1.CreateUInt4(*device, 0);
    leafs.CreateUInt(*device, 0);
    triangles.CreateUInt4(*device, 0);
    // The 8-byte instance-node elements have no creator of their own.
    instanceNodes.ElementCount = kSceneInstanceNodeCapacity;
    instanceNodes.Buffer = CreateGPUBuffer(*device, kSceneInstanceNodeCapacity * 8, 0, 8);
    StoreEntry(instanceNodes.TypedSRV, CreateBufferSRV(*device, instanceNodes, gfx::DXGI_FORMAT_R32G32_UINT,
                                                       kSceneInstanceNodeCapacity));
    instanceData.CreateUInt4(*device, 0);
  }
  instances.reserve(kSceneInstanceCapacity);
  nodeCount = triangleCount = instanceNodeCount = 0;
  nodeCapacity = kSceneNodeCapacity;
  triangleCapacity = kSceneTriangleCapacity;
  instanceCapacity = kSceneInstanceCapacity;
}

int32_t CBVHScene::AddMesh(const RenderMesh& mesh, const void* vertices, uint32_t vertexStride,
                           const std::vector<uint32_t>& indices) {
  const uint32_t base = nodeCount;
  const uint32_t firstTriangle = triangleCount;
  const BVHNodeList& nodes = mesh.BVH.Nodes;
  const std::vector<uint32_t>& leafEntries = mesh.BVH.Leafs;
  const uint32_t n = static_cast<uint32_t>(indices.size() / 3);
  const uint32_t nodeTotal = static_cast<uint32_t>(nodes.size());
  // A mesh without triangles puts nothing into the buffers (its one leaf has the empty box).
  // Its root index is where its root would have gone; no instance node ever points at it.
  if (n == 0) return static_cast<int32_t>(base);

  // The buffers are sized for the scenes of the catalogue; a mesh that would run past their
  // end is left out (root -1: its instances cast no ray-cast shadows) rather than written
  // over the end of a buffer.
  const char* refusal = nullptr;
  if (nodes.empty() && n > 0)
    refusal = "triangles without a hierarchy";
  else if (leafEntries.size() != n)
    refusal = "leaf entries and triangles differ in number";
  else if (static_cast<uint64_t>(base) + nodeTotal > kSceneNodeCapacity ||
           static_cast<uint64_t>(firstTriangle) + n > kSceneTriangleCapacity)
    refusal = "mesh does not fit the scene buffers";
  if (refusal) {
    platform::DebugPrint("CBVHScene::AddMesh: %s: %s; not added\n",
                         platform::DisplayPath(NarrowText(mesh.SourcePath)).c_str(), refusal);
    return -1;
  }
  if (const char* fault = mesh.BVH.CheckLinks(n)) {
    platform::DebugPrint("CBVHScene::AddMesh: %s: damaged hierarchy (%s); not added\n",
                         platform::DisplayPath(NarrowText(mesh.SourcePath)).c_str(), fault);
    return -1;
  }

  std::vector<SUInt4> lower(nodeTotal), upper(nodeTotal);
  for (uint32_t i = 0; i < nodeTotal; ++i) {
    const SBVHNode& node = nodes[i];
    const int32_t link = node.Child > 0 ? node.Child + static_cast<int32_t>(base)
                                        : node.Child - static_cast<int32_t>(firstTriangle);
    lower[i] = SUInt4{FloatBits(node.BoundsMin.x), FloatBits(node.BoundsMin.y), FloatBits(node.BoundsMin.z),
                      static_cast<uint32_t>(link)};
    upper[i] =
        SUInt4{FloatBits(node.BoundsMax.x), FloatBits(node.BoundsMax.y), FloatBits(node.BoundsMax.z), 0};
  }
  UploadRange(context_, tree0, 16 * base, lower.data(), lower.size() * sizeof(SUInt4));
  UploadRange(context_, tree1, 16 * base, upper.data(), upper.size() * sizeof(SUInt4));

  std::vector<uint32_t> rebased(n);
  for (uint32_t e = 0; e < n; ++e) {
    const uint32_t entry = leafEntries[e];
    rebased[e] =
        (((entry & kBVHLeafIndexMask) + 3 * firstTriangle) & kBVHLeafIndexMask) | (entry & kBVHLeafLastFlag);
  }
  UploadRange(context_, leafs, 4 * firstTriangle, rebased.data(), rebased.size() * sizeof(uint32_t));

  std::vector<SUInt4> corners(indices.size());
  const uint8_t* bytes = static_cast<const uint8_t*>(vertices);
  for (size_t k = 0; k < indices.size(); ++k) {
    PENUMBRIX_DCHECK(indices[k] < mesh.Vertices.size(), "AddMesh: vertex index beyond the mesh's vertices");
    float position[3];
    std::memcpy(position, bytes + static_cast<size_t>(vertexStride) * indices[k], sizeof(position));
    corners[k] = SUInt4{FloatBits(position[0]), FloatBits(position[1]), FloatBits(position[2]), 0};
  }
  UploadRange(context_, triangles, 48 * firstTriangle, corners.data(), corners.size() * sizeof(SUInt4));

  triangleCount = firstTriangle + n;
  nodeCount = base + nodeTotal;
  return static_cast<int32_t>(base);
}

void CBVHScene::Clear() {
  nodeCount = triangleCount = instanceNodeCount = 0;
  for (SSceneInstance* instance : instances) delete instance;
  instances.clear();
}

int32_t CBVHScene::AddInstance(RenderMesh* mesh) {
  auto* instance = new SSceneInstance;
  instance->scene = this;
  instance->mesh = mesh;
  instance->index = static_cast<int32_t>(instances.size());
  if (instances.size() == kSceneInstanceCapacity)
    platform::DebugOutputA(
        "CBVHScene::AddInstance: more than 1024 instances; the ray-cast shadows leave out the rest\n");
  SetTransform(instance, Mat4Identity());
  instances.push_back(instance);
  return instance->index;
}

void CBVHScene::SetTransform(SSceneInstance* instance, const Mat4& world) {
  instance->world = world;
  instance->inverseWorld = Mat4Inverse(world);
  if (instance->index < 0 || static_cast<uint32_t>(instance->index) * 8 + 8 > kSceneInstanceElements) return;
  Mat4 block[2] = {world, instance->inverseWorld};
  const uint32_t root = static_cast<uint32_t>(instance->mesh ? instance->mesh->SceneNodeBase : -1);
  std::memcpy(&block[0].m[0][3], &root, 4);
  std::memcpy(&block[1].m[0][3], &root, 4);
  UploadRange(context_, instanceData, 128 * static_cast<uint32_t>(instance->index), block, sizeof(block));
}

SSceneInstance* CBVHScene::GetInstance(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= instances.size()) return nullptr;
  return instances[static_cast<size_t>(index)];
}

uint32_t CBVHScene::DrawInstances() {
  uint32_t indices = 0;
  for (SSceneInstance* instance : instances) {
    // A mesh without triangles (not loaded yet, or failed) is drawn all the same: the draw
    // of 0 indices counts as one, and the backend has nothing to do for it.
    if (!instance || !instance->mesh) continue;
    SInstanceDrawRecord record;
    record.World = instance->world;
    record.InvWorld = instance->inverseWorld;
    record.Param = 0;
    record.InstanceCount = 1;
    indices += instance->mesh->Draw(record);
  }
  return indices;
}

void CBVHScene::RebuildInstanceNodes() {
  const int32_t h = g_BVHStackSize.Index;
  std::vector<SInstanceNode> entries;
  entries.reserve(kSceneInstanceNodeCapacity);
  for (size_t i = 0; i < instances.size(); ++i) {
    const SSceneInstance* instance = instances[i];
    if (!instance || !instance->mesh || instance->mesh->BVH.Nodes.empty()) continue;
    if (instance->mesh->SceneNodeBase < 0) continue;  // built, but not in the scene buffers
    // A mesh without triangles has a single leaf with the empty box, which the instance grid
    // would spread over the whole light-space grid.
    if (instance->mesh->IndexCount() == 0) continue;
    if (i >= kSceneInstanceCapacity) break;  // no record in g_dataInstances to point at
    const BVHNodeList& nodes = instance->mesh->BVH.Nodes;
    const uint32_t index = static_cast<uint32_t>(i);
    // Cut at height h: every entry roots a subtree lower than h, depth first, left before right.
    auto cut = [&](int32_t n) {
      std::vector<int32_t> pending{n};
      while (!pending.empty()) {
        int32_t node = pending.back();
        pending.pop_back();
        while (nodes[static_cast<size_t>(node)].Height >= h) {
          const int32_t child = nodes[static_cast<size_t>(node)].Child;
          if (child <= 0) {  // a leaf too high for the threshold (h = 0): no entry
            node = -1;
            break;
          }
          pending.push_back(child + 1);  // the right child comes after the whole left side
          node = child;
        }
        if (node >= 0) entries.push_back(SInstanceNode{index, static_cast<uint32_t>(node)});
      }
    };
    const SBVHNode& root = nodes[0];
    if (root.Height < h) {
      entries.push_back(SInstanceNode{index, 0});
    } else if (root.Child > 0) {
      cut(root.Child);
      cut(root.Child + 1);
    }
  }
  instanceNodeCount = static_cast<uint32_t>(entries.size());
  bufferExceeded = false;
  if (instanceNodeCount > kSceneInstanceNodeCapacity) {
    instanceNodeCount = kSceneInstanceNodeCapacity;
    bufferExceeded = true;
  }
  if (instanceNodeCount > 0)
    UploadRange(context_, instanceNodes, 0, entries.data(), static_cast<size_t>(instanceNodeCount) * 8);
  builtStackSize = h;
}

RenderMesh* CBVHScene::PendingMesh() const {
  for (SSceneInstance* instance : instances)
    if (instance && instance->mesh && instance->mesh->BVH.Nodes.empty() && !instance->mesh->LoadFailed)
      return instance->mesh;
  return nullptr;
}

RenderMesh* CBVHScene::FailedMesh() const {
  for (SSceneInstance* instance : instances)
    if (instance && instance->mesh && instance->mesh->BVH.Nodes.empty() && instance->mesh->LoadFailed)
      return instance->mesh;
  return nullptr;
}

void CBVHScene::LazyLoadStep() {
  if (++lazyLoadCounter < kLazyLoadPeriod) return;
  lazyLoadCounter = 0;
  RenderMesh* mesh = PendingMesh();
  if (!mesh) mesh = FailedMesh();
  if (!mesh) return;
  mesh->Load();
  for (SSceneInstance* instance : instances)
    if (instance && instance->mesh == mesh) SetTransform(instance, instance->world);
  RebuildInstanceNodes();
}

void CBVHScene::Release() {
  Clear();
  for (CStructuredBuffer* buffer : {&tree0, &tree1, &leafs, &triangles, &instanceNodes, &instanceData}) {
    buffer->UAV.reset();
    buffer->TypedSRV.reset();
    buffer->StructuredSRV.reset();
    buffer->Buffer = nullptr;
  }
}
