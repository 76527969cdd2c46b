/*
 * Packs the triangle hierarchies of many meshes into shared GPU buffers and keeps the list of
 * placed instances that refer to them. AddMesh appends a mesh and turns its local indices into
 * scene-wide ones; the index it returns is the mesh's root node. SetTransform writes each
 * instance's matrices together with its mesh's SceneNodeBase, and RebuildInstanceNodes cuts the
 * hierarchies into a list of (instance, node) pairs. LazyLoadStep ties these together at run time:
 * it loads one mesh, rewrites the records of its instances, then rebuilds the pair list. Init has
 * to run before any upload can reach the GPU.
 */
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

// One 16-byte buffer element. Floats are stored as their bit patterns, so that integers such as
// node links can share an element with them.
struct SUInt4 {
  uint32_t x, y, z, w;
};
static_assert(sizeof(SUInt4) == 16);

constexpr uint32_t kLazyLoadPeriod = 10;

uint32_t FloatBits(float f) { return std::bit_cast<uint32_t>(f); }

// Uploads bytes [offset, offset + size) of a buffer.
void UploadRange(gfx::Context* context, const CStructuredBuffer& target, uint32_t offset, const void* data,
                 size_t size) {
  // Without a context or a buffer the upload is skipped, while the callers still keep their counts
  // and instance data up to date.
  if (!context || !target.Buffer || size == 0) return;
  // For a buffer the box counts bytes along x, with the right edge exclusive; the other two
  // dimensions are a single unit.
  const gfx::Box box{offset, 0, 0, offset + static_cast<uint32_t>(size), 1, 1};
  context->UpdateSubresource(target.Buffer.Get(), 0, &box, data, 0, 0);
}

}  // namespace

CBVHScene::~CBVHScene() { Release(); }

// The element counts are set first because the create calls take no size. With a null device only
// the counts and capacities are set up.
void CBVHScene::Init(gfx::ID3D11Device* device, gfx::ID3D11DeviceContext* context) {
  device_ = device;
  context_ = context;
  Tree0.ElementCount = kSceneNodeCapacity;
  Tree1.ElementCount = kSceneNodeCapacity;
  Leafs.ElementCount = kSceneTriangleCapacity;
  Triangles.ElementCount = kSceneTriangleElements;
  InstanceData.ElementCount = kSceneInstanceElements;
  if (device) {
    Tree0.CreateUInt4(*device, 0);
    Tree1.CreateUInt4(*device, 0);
    Leafs.CreateUInt(*device, 0);
    Triangles.CreateUInt4(*device, 0);
    // The 8-byte instance-node elements have no creator of their own.
    InstanceNodes.ElementCount = kSceneInstanceNodeCapacity;
    // Two 32-bit values per element, matching the (instance, node) pairs that RebuildInstanceNodes
    // uploads.
    InstanceNodes.Buffer = CreateGPUBuffer(*device, kSceneInstanceNodeCapacity * 8, 0, 8);
    StoreEntry(InstanceNodes.TypedSRV, CreateBufferSRV(*device, InstanceNodes, gfx::DXGI_FORMAT_R32G32_UINT,
                                                       kSceneInstanceNodeCapacity));
    InstanceData.CreateUInt4(*device, 0);
  }
  Instances.reserve(kSceneInstanceCapacity);
  NodeCount = TriangleCount = InstanceNodeCount = 0;
  NodeCapacity = kSceneNodeCapacity;
  TriangleCapacity = kSceneTriangleCapacity;
  InstanceCapacity = kSceneInstanceCapacity;
}

// Returns the scene index of the mesh's root node, or -1 when the mesh is refused. Every refusal
// comes before the first upload and before the counters move, so a refused mesh leaves the scene
// as it was.
int32_t CBVHScene::AddMesh(const RenderMesh& mesh, const void* vertices, uint32_t vertexStride,
                           const std::vector<uint32_t>& indices) {
  const uint32_t base = NodeCount;
  const uint32_t firstTriangle = TriangleCount;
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
  // Checked on the mesh's own links, before they are shifted: a bad link would otherwise lead into
  // the nodes or triangles of another mesh.
  if (const char* fault = mesh.BVH.CheckLinks(n)) {
    platform::DebugPrint("CBVHScene::AddMesh: %s: damaged hierarchy (%s); not added\n",
                         platform::DisplayPath(NarrowText(mesh.SourcePath)).c_str(), fault);
    return -1;
  }

  std::vector<SUInt4> lower(nodeTotal), upper(nodeTotal);
  for (uint32_t i = 0; i < nodeTotal; ++i) {
    const SBVHNode& node = nodes[i];
    // A positive link is a node index and moves by the nodes already present; zero or less is a
    // negated position in the leaf list and moves down by the triangles already present. With base
    // 40 and firstTriangle 100, link 3 becomes 43 and link -5 becomes -105. Zero can mean leaf
    // entry 0 because the root, node 0, is nobody's child.
    const int32_t link = node.Child > 0 ? node.Child + static_cast<int32_t>(base)
                                        : node.Child - static_cast<int32_t>(firstTriangle);
    lower[i] = SUInt4{FloatBits(node.BoundsMin.x), FloatBits(node.BoundsMin.y), FloatBits(node.BoundsMin.z),
                      static_cast<uint32_t>(link)};
    upper[i] =
        SUInt4{FloatBits(node.BoundsMax.x), FloatBits(node.BoundsMax.y), FloatBits(node.BoundsMax.z), 0};
  }
  UploadRange(context_, Tree0, 16 * base, lower.data(), lower.size() * sizeof(SUInt4));
  UploadRange(context_, Tree1, 16 * base, upper.data(), upper.size() * sizeof(SUInt4));

  std::vector<uint32_t> rebased(n);
  for (uint32_t e = 0; e < n; ++e) {
    const uint32_t entry = leafEntries[e];
    // An entry holds the index of a triangle's first corner, hence three per earlier triangle:
    // with firstTriangle 100, entry 6 becomes 306. The flag is masked off for the sum and put back
    // afterwards.
    rebased[e] =
        (((entry & kBVHLeafIndexMask) + 3 * firstTriangle) & kBVHLeafIndexMask) | (entry & kBVHLeafLastFlag);
  }
  UploadRange(context_, Leafs, 4 * firstTriangle, rebased.data(), rebased.size() * sizeof(uint32_t));

  // Corners are written out in index order, three elements of 16 bytes per triangle, which is
  // where the factor 48 in the upload offset comes from.
  std::vector<SUInt4> corners(indices.size());
  const uint8_t* bytes = static_cast<const uint8_t*>(vertices);
  for (size_t k = 0; k < indices.size(); ++k) {
    PENUMBRIX_DCHECK(indices[k] < mesh.Vertices.size(), "AddMesh: vertex index beyond the mesh's vertices");
    float position[3];
    // The position has to be the first three floats of a vertex, whatever else the stride covers.
    std::memcpy(position, bytes + static_cast<size_t>(vertexStride) * indices[k], sizeof(position));
    corners[k] = SUInt4{FloatBits(position[0]), FloatBits(position[1]), FloatBits(position[2]), 0};
  }
  UploadRange(context_, Triangles, 48 * firstTriangle, corners.data(), corners.size() * sizeof(SUInt4));

  TriangleCount = firstTriangle + n;
  NodeCount = base + nodeTotal;
  return static_cast<int32_t>(base);
}

// Deletes the instances, so pointers obtained from GetInstance end here. The buffers keep their
// contents; with the counters at zero the next AddMesh writes over them from the start.
void CBVHScene::Clear() {
  NodeCount = TriangleCount = InstanceNodeCount = 0;
  for (SSceneInstance* instance : Instances) delete instance;
  Instances.clear();
}

// The scene owns the new instance but not the mesh. The returned index is its position in
// Instances and also selects its record in InstanceData.
int32_t CBVHScene::AddInstance(RenderMesh* mesh) {
  auto* instance = new SSceneInstance;
  instance->Scene = this;
  instance->Mesh = mesh;
  instance->Index = static_cast<int32_t>(Instances.size());
  // Equality rather than "at least" gives the message once, on crossing the limit. The instance is
  // still added and drawn.
  if (Instances.size() == kSceneInstanceCapacity)
    platform::DebugOutputA(
        "CBVHScene::AddInstance: more than 1024 instances; the ray-cast shadows leave out the rest\n");
  SetTransform(instance, Mat4Identity());
  Instances.push_back(instance);
  return instance->Index;
}

// Must be called again whenever the mesh's SceneNodeBase changes, since the GPU record holds a
// copy of it.
void CBVHScene::SetTransform(SSceneInstance* instance, const Mat4& world) {
  instance->World = world;
  instance->InverseWorld = Mat4Inverse(world);
  // A record is two matrices, 8 elements or 128 bytes; instance 3 starts at byte 384. Instances
  // past the end of the buffer keep their matrices on the CPU side only.
  if (instance->Index < 0 || static_cast<uint32_t>(instance->Index) * 8 + 8 > kSceneInstanceElements) return;
  Mat4 block[2] = {world, instance->InverseWorld};
  const uint32_t root = static_cast<uint32_t>(instance->Mesh ? instance->Mesh->SceneNodeBase : -1);
  // The root index goes in as raw bits, not as a converted float, and only into the local copies,
  // so the instance's own matrices stay intact. No mesh gives 0xFFFFFFFF.
  std::memcpy(&block[0].m[0][3], &root, 4);
  std::memcpy(&block[1].m[0][3], &root, 4);
  UploadRange(context_, InstanceData, 128 * static_cast<uint32_t>(instance->Index), block, sizeof(block));
}

SSceneInstance* CBVHScene::GetInstance(int32_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= Instances.size()) return nullptr;
  return Instances[static_cast<size_t>(index)];
}

uint32_t CBVHScene::DrawInstances(const SMeshDrawContext& draw) {
  uint32_t indices = 0;
  for (SSceneInstance* instance : Instances) {
    // A mesh without triangles (not loaded yet, or failed) is drawn all the same: the draw
    // of 0 indices counts as one, and the backend has nothing to do for it.
    if (!instance || !instance->Mesh) continue;
    SInstanceDrawRecord record;
    record.World = instance->World;
    record.InvWorld = instance->InverseWorld;
    record.Param = 0;
    record.InstanceCount = 1;
    indices += instance->Mesh->Draw(draw, record);
  }
  return indices;
}

// Lists the subtrees that ray casting starts from, each lower than the chosen stack size. Node
// numbers stay relative to the mesh here, unlike the links AddMesh uploads.
void CBVHScene::RebuildInstanceNodes() {
  const int32_t h = g_BVHStackSize.Index;
  std::vector<SInstanceNode> entries;
  entries.reserve(kSceneInstanceNodeCapacity);
  for (size_t i = 0; i < Instances.size(); ++i) {
    const SSceneInstance* instance = Instances[i];
    if (!instance || !instance->Mesh || instance->Mesh->BVH.Nodes.empty()) continue;
    if (instance->Mesh->SceneNodeBase < 0) continue;  // built, but not in the scene buffers
    // A mesh without triangles has a single leaf with the empty box, which the instance grid
    // would spread over the whole light-space grid.
    if (instance->Mesh->IndexCount() == 0) continue;
    if (i >= kSceneInstanceCapacity) break;  // no record in g_dataInstances to point at
    const BVHNodeList& nodes = instance->Mesh->BVH.Nodes;
    const uint32_t index = static_cast<uint32_t>(i);
    // Cut at height h: every entry roots a subtree lower than h, depth first, left before right.
    auto cut = [&](int32_t n) {
      std::vector<int32_t> pending{n};
      while (!pending.empty()) {
        int32_t node = pending.back();
        pending.pop_back();
        // Goes down the left side until the subtree is low enough, leaving right children on the
        // stack. For h = 3, a node of height 3 with children of heights 2 and 1 yields those two
        // children, left first.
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
    // A root that is already low enough stands for the whole mesh; a root that is a leaf with
    // height h or more gives no entry.
    if (root.Height < h) {
      entries.push_back(SInstanceNode{index, 0});
    } else if (root.Child > 0) {
      cut(root.Child);
      cut(root.Child + 1);
    }
  }
  InstanceNodeCount = static_cast<uint32_t>(entries.size());
  BufferExceeded = false;
  if (InstanceNodeCount > kSceneInstanceNodeCapacity) {
    // Pairs beyond the capacity are dropped from the end of the list, so the instances added last
    // lose theirs first.
    InstanceNodeCount = kSceneInstanceNodeCapacity;
    BufferExceeded = true;
  }
  if (InstanceNodeCount > 0)
    UploadRange(context_, InstanceNodes, 0, entries.data(), static_cast<size_t>(InstanceNodeCount) * 8);
  BuiltStackSize = h;
}

RenderMesh* CBVHScene::PendingMesh() const {
  for (SSceneInstance* instance : Instances)
    if (instance && instance->Mesh && instance->Mesh->BVH.Nodes.empty() && !instance->Mesh->LoadFailed)
      return instance->Mesh;
  return nullptr;
}

RenderMesh* CBVHScene::FailedMesh() const {
  for (SSceneInstance* instance : Instances)
    if (instance && instance->Mesh && instance->Mesh->BVH.Nodes.empty() && instance->Mesh->LoadFailed)
      return instance->Mesh;
  return nullptr;
}

// Does its work on every tenth call and loads at most one mesh then. Failed meshes are retried
// only when no untried one is left, so a file that keeps failing does not hold up the others.
void CBVHScene::LazyLoadStep() {
  if (++LazyLoadCounter < kLazyLoadPeriod) return;
  LazyLoadCounter = 0;
  RenderMesh* mesh = PendingMesh();
  if (!mesh) mesh = FailedMesh();
  if (!mesh) return;
  mesh->Load(device_, this);
  // The transforms are unchanged, but loading may have given the mesh a new SceneNodeBase, which
  // the records of all its instances must carry before the pair list refers to them.
  for (SSceneInstance* instance : Instances)
    if (instance && instance->Mesh == mesh) SetTransform(instance, instance->World);
  RebuildInstanceNodes();
}

// Can be called repeatedly, as the destructor does after an explicit call: the second time finds
// no instances and only empty views and buffers.
void CBVHScene::Release() {
  Clear();
  for (CStructuredBuffer* buffer : {&Tree0, &Tree1, &Leafs, &Triangles, &InstanceNodes, &InstanceData}) {
    buffer->UAV.reset();
    buffer->TypedSRV.reset();
    buffer->StructuredSRV.reset();
    buffer->Buffer = nullptr;
  }
}
