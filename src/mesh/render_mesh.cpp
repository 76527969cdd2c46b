#include "mesh/render_mesh.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>

#include "geometry/indexed_mesh.h"
#include "mesh/tangent_frames.h"
#include "mesh/vertex_cache.h"
#include "platform/check.h"
#include "platform/parallel_for.h"
#include "platform/platform.h"

namespace {

constexpr Float3 kBoundsMinStart{3.40282347e38f, 3.40282347e38f, 3.40282347e38f};
constexpr Float3 kBoundsMaxStart{-3.40282347e38f, -3.40282347e38f, -3.40282347e38f};

// Below this many corners the weld and the renumbering run on the calling thread.
constexpr size_t kParallelMinCorners = size_t{1} << 15;
// Marks, during the parallel weld, the corner that made a vertex.
constexpr uint32_t kCreatorBit = 0x80000000u;

// Equal contiguous blocks of [0, Count); the split depends only on Count and BlockCount.
struct SBlocks {
  size_t Count;
  size_t BlockCount;
  size_t Begin(size_t b) const { return b * Count / BlockCount; }
  size_t End(size_t b) const { return (b + 1) * Count / BlockCount; }
};

SBlocks SplitBlocks(size_t count, unsigned threads) {
  const size_t blocks = std::max<size_t>(1, std::min<size_t>(size_t{4} * threads, count / 4096));
  return SBlocks{count, blocks};
}

// Exclusive prefix sum in place; returns the total.
size_t ExclusiveScan(std::vector<size_t>& values) {
  size_t running = 0;
  for (size_t& v : values) {
    const size_t n = v;
    v = running;
    running += n;
  }
  return running;
}

SRenderVertex MakeVertex(const SimpleIndexedMesh& mesh, const CTangentFrames& frames,
                         const SIndexedCorner& corner, int32_t frame) {
  SRenderVertex vertex;
  vertex.Position = mesh.PositionOf(corner);
  vertex.Normal =
      mesh.HasValidNormal(corner) ? mesh.NormalOf(corner) : frames.Frames[static_cast<size_t>(frame)].Normal;
  vertex.TexCoord = mesh.TexCoordOf(corner);
  return vertex;
}

// One vertex per (frame, texture coordinate index) in corner order.
struct SWeldEntry {
  int32_t TexCoord;
  uint32_t Vertex;
  int32_t Next;
};

// Weld on (position, frame, texture coordinate) into empty arrays, on `threads` threads. A
// frame belongs to exactly one position, so the frame index stands for the pair: each frame
// keeps a chain of the vertices made from it, one per texture coordinate index, in order of
// first use. Frames are split into shards of consecutive indices; every shard walks the
// corners of its own frames in corner order, so each frame's chain meets its corners in
// corner order whatever the shards, and the first corner of a key is the first in corner
// order. Vertices are then numbered by their first corner, in corner order: the result is
// that of one walk over the corners appending every new key's vertex, for every thread
// count. Fewer than 2^31 corners (kCreatorBit).
void Weld(const SimpleIndexedMesh& mesh, const CTangentFrames& frames, unsigned threads,
          std::vector<SRenderVertex>& vertices, std::vector<uint32_t>& indices) {
  const size_t cornerCount = 3 * mesh.Triangles.size();
  if (cornerCount == 0) return;
  const size_t frameCount = frames.Frames.size();
  const std::vector<SIndexedTriangle>& triangles = mesh.Triangles;
  const auto corner = [&](size_t c) -> const SIndexedCorner& { return triangles[c / 3].Corner[c % 3]; };
  const int32_t* cornerFrames = &frames.CornerFrames[0].Corner[0];
  static_assert(sizeof(CTangentFrames::SCornerFrames) == 3 * sizeof(int32_t), "corner frames are contiguous");

  const size_t wantedShards = std::max<size_t>(1, std::min<size_t>(size_t{2} * threads, frameCount));
  const size_t framesPerShard = (frameCount + wantedShards - 1) / wantedShards;
  const size_t shards = (frameCount + framesPerShard - 1) / framesPerShard;
  const SBlocks blocks = SplitBlocks(cornerCount, threads);

  // Corners per (block, shard), then each (block, shard)'s first place in the shard-major
  // corner list. Task 0 sizes the index list meanwhile (a serial fill with zeros).
  std::vector<size_t> place(blocks.BlockCount * shards, 0);
  platform::ParallelFor(blocks.BlockCount + 1, threads, [&](size_t task) {
    if (task == 0) {
      indices.resize(cornerCount);
      return;
    }
    const size_t b = task - 1;
    size_t* row = &place[b * shards];
    for (size_t c = blocks.Begin(b); c < blocks.End(b); ++c)
      ++row[static_cast<size_t>(cornerFrames[c]) / framesPerShard];
  });
  std::vector<size_t> shardBegin(shards + 1, 0);
  size_t running = 0;
  for (size_t s = 0; s < shards; ++s) {
    shardBegin[s] = running;
    for (size_t b = 0; b < blocks.BlockCount; ++b) {
      const size_t n = place[b * shards + s];
      place[b * shards + s] = running;
      running += n;
    }
  }
  shardBegin[shards] = running;

  std::unique_ptr<uint32_t[]> shardCorners(new uint32_t[cornerCount]);
  platform::ParallelFor(blocks.BlockCount, threads, [&](size_t b) {
    size_t* row = &place[b * shards];
    for (size_t c = blocks.Begin(b); c < blocks.End(b); ++c)
      shardCorners[row[static_cast<size_t>(cornerFrames[c]) / framesPerShard]++] = static_cast<uint32_t>(c);
  });

  // A shard's entries are taken in order from the start of its part of the list (which has
  // room for all its corners; the pages past the last entry are never touched). Every
  // corner notes the entry of its vertex, with kCreatorBit on the one that made it.
  std::unique_ptr<SWeldEntry[]> weld(new SWeldEntry[cornerCount]);
  std::unique_ptr<int32_t[]> weldHead(new int32_t[frameCount]);
  std::vector<size_t> shardVertices(shards, 0);
  uint32_t* cornerEntry = indices.data();
  platform::ParallelFor(shards, threads, [&](size_t s) {
    const size_t frameBegin = s * framesPerShard;
    const size_t frameEnd = std::min(frameCount, frameBegin + framesPerShard);
    std::fill(weldHead.get() + frameBegin, weldHead.get() + frameEnd, -1);
    size_t nextEntry = shardBegin[s];
    for (size_t j = shardBegin[s]; j < shardBegin[s + 1]; ++j) {
      const uint32_t c = shardCorners[j];
      const int32_t texCoord = corner(c).TexCoord;
      int32_t* link = &weldHead[static_cast<size_t>(cornerFrames[c])];
      int32_t found = -1;
      while (*link >= 0) {
        if (weld[static_cast<size_t>(*link)].TexCoord == texCoord) {
          found = *link;
          break;
        }
        link = &weld[static_cast<size_t>(*link)].Next;
      }
      if (found < 0) {
        weld[nextEntry] = SWeldEntry{texCoord, 0, -1};
        *link = static_cast<int32_t>(nextEntry);
        cornerEntry[c] = static_cast<uint32_t>(nextEntry) | kCreatorBit;
        ++nextEntry;
      } else {
        cornerEntry[c] = static_cast<uint32_t>(found);
      }
    }
    shardVertices[s] = nextEntry - shardBegin[s];
  });
  shardCorners.reset();
  weldHead.reset();

  // Vertices per block of corners; task 0 sizes the vertex list meanwhile.
  size_t vertexCount = 0;
  for (size_t n : shardVertices) vertexCount += n;
  std::vector<size_t> blockVertices(blocks.BlockCount, 0);
  platform::ParallelFor(blocks.BlockCount + 1, threads, [&](size_t task) {
    if (task == 0) {
      vertices.resize(vertexCount);
      return;
    }
    const size_t b = task - 1;
    size_t n = 0;
    for (size_t c = blocks.Begin(b); c < blocks.End(b); ++c) n += (cornerEntry[c] & kCreatorBit) != 0;
    blockVertices[b] = n;
  });
  ExclusiveScan(blockVertices);
  platform::ParallelFor(blocks.BlockCount, threads, [&](size_t b) {
    uint32_t vertex = static_cast<uint32_t>(blockVertices[b]);
    for (size_t c = blocks.Begin(b); c < blocks.End(b); ++c) {
      if ((cornerEntry[c] & kCreatorBit) == 0) continue;
      weld[cornerEntry[c] & ~kCreatorBit].Vertex = vertex;
      vertices[vertex] = MakeVertex(mesh, frames, corner(c), cornerFrames[c]);
      ++vertex;
    }
  });
  platform::ParallelFor(blocks.BlockCount, threads, [&](size_t b) {
    for (size_t c = blocks.Begin(b); c < blocks.End(b); ++c)
      cornerEntry[c] = weld[cornerEntry[c] & ~kCreatorBit].Vertex;
  });
}

// Orders the triangles for the vertex cache and numbers the vertices in order of first use
// in that order (dropping unused ones), replacing vertices and indices; false (both
// unchanged) when the optimiser gives no order. With two threads the numbering follows the
// walk as it writes the order, on a thread of its own, so that only the walk's last stretch
// is left to number when it ends; with one it runs after the walk. It is the one walk over
// the new order either way. spent: the tangent frames, no longer needed, freed by the
// numbering's thread while the walk starts.
bool OrderForVertexCache(unsigned threads, CTangentFrames& spent, std::vector<SRenderVertex>& vertices,
                         std::vector<uint32_t>& indices) {
  const uint32_t triangles = static_cast<uint32_t>(indices.size() / 3);
  const uint32_t vertexCount = static_cast<uint32_t>(vertices.size());
  std::unique_ptr<uint32_t[]> order(new uint32_t[indices.size()]);
  std::atomic<uint32_t> progress{0};
  bool ordered = false;
  std::vector<SRenderVertex> renumbered;
  uint32_t used = 0;
  platform::ParallelFor(2, threads > 1 ? 2 : 1, [&](size_t task) {
    if (task == 0) {
      ordered = OptimizeVertexCache(indices.data(), triangles, vertexCount, order.get(), progress);
      return;
    }
    { const CTangentFrames freed = std::move(spent); }
    // Numbers the corners the walk has finished, and waits for more until it is done.
    constexpr uint32_t kUnused = UINT32_MAX;
    std::unique_ptr<uint32_t[]> remap(new uint32_t[vertexCount]);
    std::fill(remap.get(), remap.get() + vertexCount, kUnused);
    renumbered.resize(vertexCount);
    size_t done = 0;
    for (;;) {
      const uint32_t finished = progress.load(std::memory_order_acquire);
      if (finished == kVertexCacheFailed) return;
      const size_t end = 3 * size_t(finished);
      for (; done < end; ++done) {
        uint32_t& slot = remap[order[done]];
        if (slot == kUnused) {
          slot = used;
          renumbered[used++] = vertices[order[done]];
        }
        order[done] = slot;
      }
      if (finished == triangles) break;
      std::this_thread::yield();
    }
  });
  if (!ordered) return false;
  renumbered.resize(used);
  vertices.swap(renumbered);
  platform::ParallelRanges(indices.size(), threads, size_t{1} << 18, [&](size_t begin, size_t end) {
    std::copy(order.get() + begin, order.get() + end, indices.begin() + static_cast<std::ptrdiff_t>(begin));
  });
  return true;
}

}  // namespace

void RenderMesh::Reset() {
  BoundsMin = kBoundsMinStart;
  BoundsMax = kBoundsMaxStart;
  SceneNodeBase = -1;
  LoadFailed = false;
  VertexBuffer = nullptr;
  IndexBuffer = nullptr;
  VertexStride = 0;
  BVH.Clear();
  Vertices.clear();
  Indices.clear();
}

void RenderMesh::SetSource(const std::wstring& path, int32_t flags, float scale) {
  Reset();
  SourcePath = path;
  ImportFlags = flags;
  ImportScale = scale;
}

void RenderMesh::Build(const SimpleIndexedMesh& mesh) { Build(mesh, 0); }

void RenderMesh::Build(const SimpleIndexedMesh& mesh, unsigned threadCount) {
  platform::DebugPrint("   SimpleIndexedMesh: %d Triangles, %d Pos, %d Normal, %d UVs\n",
                       static_cast<int>(mesh.Triangles.size()), static_cast<int>(mesh.Positions.size()),
                       static_cast<int>(mesh.Normals.size()), static_cast<int>(mesh.TexCoords.size()));

  CTangentFrames frames;
  frames.Compute(mesh, threadCount);

  const size_t cornerCount = 3 * mesh.Triangles.size();
  PENUMBRIX_DCHECK(cornerCount < kCreatorBit, "RenderMesh::Build takes fewer than 2^31 corners");
  const unsigned threads = cornerCount >= kParallelMinCorners ? platform::ResolveThreadCount(threadCount) : 1;
  if (Vertices.empty() && Indices.empty()) {
    Weld(mesh, frames, threads, Vertices, Indices);
  } else {
    // A mesh that is not empty keeps its arrays; the new vertices and triangles follow them.
    std::vector<SRenderVertex> vertices;
    std::vector<uint32_t> indices;
    Weld(mesh, frames, threads, vertices, indices);
    const uint32_t base = static_cast<uint32_t>(Vertices.size());
    for (uint32_t& i : indices) i += base;
    Vertices.insert(Vertices.end(), vertices.begin(), vertices.end());
    Indices.insert(Indices.end(), indices.begin(), indices.end());
  }
  const bool cacheOrder = (ImportFlags & kRenderMeshKeepOrderFlag) == 0;
  if (!cacheOrder) frames = CTangentFrames{};  // else freed beside the vertex cache walk

  BoundsMin = kBoundsMinStart;
  BoundsMax = kBoundsMaxStart;
  for (const SRenderVertex& v : Vertices) {
    BoundsMin.x = v.Position.x < BoundsMin.x ? v.Position.x : BoundsMin.x;
    BoundsMin.y = v.Position.y < BoundsMin.y ? v.Position.y : BoundsMin.y;
    BoundsMin.z = v.Position.z < BoundsMin.z ? v.Position.z : BoundsMin.z;
    BoundsMax.x = v.Position.x > BoundsMax.x ? v.Position.x : BoundsMax.x;
    BoundsMax.y = v.Position.y > BoundsMax.y ? v.Position.y : BoundsMax.y;
    BoundsMax.z = v.Position.z > BoundsMax.z ? v.Position.z : BoundsMax.z;
  }

  const uint32_t triangles = static_cast<uint32_t>(Indices.size() / 3);
  const uint32_t vertexCount = static_cast<uint32_t>(Vertices.size());
  platform::DebugPrint("   RenderMesh: %d Triangles, %d Vertices, %.2f Vert/Tri\n",
                       static_cast<int>(triangles), static_cast<int>(vertexCount),
                       static_cast<double>(static_cast<float>(vertexCount) / static_cast<float>(triangles)));

  // Without a result (a vertex used by too many corners) the weld order stays.
  if (cacheOrder) OrderForVertexCache(threads, frames, Vertices, Indices);

  PENUMBRIX_DCHECK(
      std::all_of(Indices.begin(), Indices.end(), [&](uint32_t i) { return i < Vertices.size(); }),
      "BVH build: vertex index beyond the positions");
  // The positions are read in place, the first 12 bytes of every vertex; an empty mesh has no
  // first vertex to point at.
  const float* positions = Vertices.empty() ? nullptr : &Vertices[0].Position.x;
  BVH.BuildStrided(triangles, positions, sizeof(SRenderVertex), Indices.data(), threadCount);
}
