#include "mesh/tangent_frames.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "geometry/indexed_mesh.h"
#include "platform/parallel_for.h"
#include "platform/uninitialized_allocator.h"

namespace {

// Below this length a vector is left as it is instead of being divided by its length.
constexpr float kNormaliseEpsilon = 1e-5f;
// Floor of the product of the edge lengths in the corner angle.
constexpr float kAngleFloor = 1e-4f;

Float3 Add(const Float3& a, const Float3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Float3 Sub(const Float3& a, const Float3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Float3 Scale(const Float3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(const Float3& a, const Float3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Float3 Cross(const Float3& a, const Float3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Length(const Float3& a) { return std::sqrt(Dot(a, a)); }

Float3 Normalise(const Float3& a) {
  const float length = Length(a);
  if (length >= kNormaliseEpsilon) return {a.x / length, a.y / length, a.z / length};
  return a;
}

// Angle at corner k of the triangle (p[0], p[1], p[2]), in radians.
float CornerAngle(const Float3 p[3], int k) {
  const Float3 a = Sub(p[(k + 1) % 3], p[k]);
  const Float3 b = Sub(p[(k + 2) % 3], p[k]);
  float d = Length(a) * Length(b);
  if (d < kAngleFloor) d = kAngleFloor;
  float c = Dot(a, b) / d;
  if (c < -1.0f) c = -1.0f;
  if (c > 1.0f) c = 1.0f;
  return std::acos(c);
}

bool IsZero(const Float3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// True when a frame with this tangent-plus-bitangent sum (and a tangent that is not zero)
// can never be chosen: its projection onto any incoming face is zero or not a number, so the
// direction test fails for every corner.
bool NeverMatches(const Float3& q) {
  return IsZero(q) || std::isnan(q.x) || std::isnan(q.y) || std::isnan(q.z);
}

// The list of its key a frame belongs in (see SKey): 0 without a tangent, 1 left-handed,
// 2 right-handed, -1 in none (it can never be chosen).
constexpr int kNoTangentList = 0;
int ListOf(const STangentFrame& frame) {
  if (IsZero(frame.Tangent)) return kNoTangentList;
  if (NeverMatches(Add(frame.Tangent, frame.Bitangent))) return -1;
  return Dot(frame.Normal, Cross(frame.Tangent, frame.Bitangent)) > 0.0f ? 2 : 1;
}

// Bucket of a key in a table of mask + 1 buckets.
size_t KeyBucket(uint32_t position, uint32_t normal, size_t mask) {
  uint32_t h = position * 0x9E3779B1u + normal * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h & mask;
}

// Working arrays whose elements are all written before they are read.
template <class T>
using CornerArray = std::vector<T, SUninitializedAllocator<T>>;

// Each thread of a pass gets at least this many items; below it the calling thread works alone.
constexpr size_t kItemsPerThread = 16384;

}  // namespace

int32_t CTangentFrames::FindOrAddKey(uint32_t position, uint32_t normal) {
  const size_t bucket = KeyBucket(position, normal, bucketHead_.size() - 1);
  int32_t last = -1;
  for (int32_t k = bucketHead_[bucket]; k >= 0; k = keys_[static_cast<size_t>(k)].NextKey) {
    const SKey& key = keys_[static_cast<size_t>(k)];
    if (key.Position == position && key.Normal == normal) return k;
    last = k;
  }
  // A new key starts with one frame of zeros: its primary frame.
  const int32_t frame = static_cast<int32_t>(Frames.size());
  Frames.push_back(STangentFrame{});
  nextFrame_.push_back(-1);
  const int32_t index = static_cast<int32_t>(keys_.size());
  keys_.push_back(SKey{position, normal, -1, frame, {frame, -1, -1}, {frame, -1, -1}});
  if (last < 0)
    bucketHead_[bucket] = index;
  else
    keys_[static_cast<size_t>(last)].NextKey = index;
  return index;
}

void CTangentFrames::AccumulateNormal(int32_t key, const Float3& weightedNormal) {
  STangentFrame& frame = Frames[static_cast<size_t>(keys_[static_cast<size_t>(key)].FirstFrame)];
  frame.Normal = Add(frame.Normal, weightedNormal);
}

int32_t CTangentFrames::AssignFrame(int32_t key, const Float3& tangent, const Float3& bitangent,
                                    const Float3& faceNormal) {
  const bool handedness = Dot(faceNormal, Cross(tangent, bitangent)) > 0.0f;
  const int list = handedness ? 2 : 1;
  SKey& entry = keys_[static_cast<size_t>(key)];
  // The first frame without a tangent takes any corner: only frames before it can come first.
  const int32_t noTangent = entry.First[kNoTangentList];
  // An incoming diagonal that is exactly zero (a corner of angle 0) or not a number passes no
  // direction test: only a frame without a tangent can take that corner.
  const Float3 diagonal = Add(tangent, bitangent);
  const int32_t walkFirst = NeverMatches(diagonal) ? -1 : entry.First[list];
  int32_t chosen = -1, chosenList = -1, previous = -1;
  for (int32_t f = walkFirst, before = -1; f >= 0 && (noTangent < 0 || f < noTangent);
       before = f, f = nextFrame_[static_cast<size_t>(f)]) {
    // The frame's tangent-plane diagonal, projected onto the incoming face, must point the
    // same way as the incoming one (the handedness agrees in this list).
    const STangentFrame& frame = Frames[static_cast<size_t>(f)];
    const Float3 q = Add(frame.Tangent, frame.Bitangent);
    const Float3 p = Sub(q, Scale(faceNormal, Dot(faceNormal, q)));
    if (Dot(diagonal, p) > 0.0f) {
      chosen = f;
      chosenList = list;
      previous = before;
      break;
    }
  }
  if (chosen < 0 && noTangent >= 0) {
    chosen = noTangent;
    chosenList = kNoTangentList;
  }
  if (chosen < 0) {
    // Mirrored or turned mapping: a frame of its own carrying the key's smoothed normal.
    chosen = static_cast<int32_t>(Frames.size());
    STangentFrame added{};
    added.Normal = Frames[static_cast<size_t>(entry.FirstFrame)].Normal;
    Frames.push_back(added);
    nextFrame_.push_back(-1);
  }
  STangentFrame& frame = Frames[static_cast<size_t>(chosen)];
  frame.Tangent = Add(frame.Tangent, tangent);
  frame.Bitangent = Add(frame.Bitangent, bitangent);

  // Move the frame to the list it now belongs in, keeping every list in insertion order.
  const int now = ListOf(frame);
  if (now == chosenList) return chosen;
  if (chosenList >= 0) {
    const int32_t next = nextFrame_[static_cast<size_t>(chosen)];
    if (previous < 0)
      entry.First[chosenList] = next;
    else
      nextFrame_[static_cast<size_t>(previous)] = next;
    if (entry.Last[chosenList] == chosen) entry.Last[chosenList] = previous;
  }
  if (now < 0) return chosen;      // never chosen again
  if (entry.Last[now] < chosen) {  // the common case: the newest frame of that list
    nextFrame_[static_cast<size_t>(chosen)] = -1;
    if (entry.Last[now] < 0)
      entry.First[now] = chosen;
    else
      nextFrame_[static_cast<size_t>(entry.Last[now])] = chosen;
    entry.Last[now] = chosen;
    return chosen;
  }
  int32_t before = -1, after = entry.First[now];
  while (after >= 0 && after < chosen) {
    before = after;
    after = nextFrame_[static_cast<size_t>(after)];
  }
  nextFrame_[static_cast<size_t>(chosen)] = after;
  if (before < 0)
    entry.First[now] = chosen;
  else
    nextFrame_[static_cast<size_t>(before)] = chosen;
  return chosen;
}

// Passes 2 and 3 split by key: each shard takes the corners whose position index lies in
// its block, in corner order, so every key sees its corners in the same order as one
// walk would, and no key is touched by two shards. Each shard numbers its own frames; a
// frame's place in Frames is fixed by the corner that created it: first the primary frames
// in the order of their first corners, then the others in the order of the corners that
// split them off, exactly the order one walk appends them in.
template <class FaceArray, class AngleArray>
void CTangentFrames::AssignFramesSharded(const SimpleIndexedMesh& mesh, FaceArray& faces, AngleArray& angles,
                                         uint32_t shards) {
  const size_t triangleCount = mesh.Triangles.size();
  const uint32_t corners = static_cast<uint32_t>(3 * triangleCount);
  // Shards own contiguous blocks of position indices (the last one also every index beyond
  // the array), so that a shard's corners tend to lie close together in the mesh.
  const uint32_t block =
      static_cast<uint32_t>(std::max<size_t>(1, (mesh.Positions.size() + shards - 1) / shards));
  auto shardOfPosition = [&](uint32_t position) { return std::min(shards - 1, position / block); };
  auto shardOf = [&](uint32_t c) {
    return shardOfPosition(static_cast<uint32_t>(mesh.Triangles[c / 3].Corner[c % 3].Position));
  };

  // Each shard's corners in ascending order: counted and placed per range of corners.
  const uint32_t ranges = shards;
  auto rangeBegin = [&](uint32_t r) { return static_cast<uint32_t>(uint64_t(corners) * r / ranges); };
  std::vector<uint32_t> counts(size_t(ranges) * shards, 0);
  // Counters live on each thread's stack while they run: neighbouring ranges share cache lines.
  platform::ParallelFor(ranges, shards, [&](size_t r) {
    std::vector<uint32_t> count(shards, 0);
    const uint32_t end = rangeBegin(uint32_t(r) + 1);
    for (uint32_t c = rangeBegin(uint32_t(r)); c < end; ++c) ++count[shardOf(c)];
    std::copy(count.begin(), count.end(), counts.begin() + std::ptrdiff_t(r * shards));
  });
  std::vector<uint32_t> shardBegin(size_t(shards) + 1, 0), slot(counts.size());
  uint32_t at = 0;
  for (uint32_t sh = 0; sh < shards; ++sh) {
    shardBegin[sh] = at;
    for (uint32_t r = 0; r < ranges; ++r) {
      slot[size_t(r) * shards + sh] = at;
      at += counts[size_t(r) * shards + sh];
    }
  }
  shardBegin[shards] = at;
  CornerArray<uint32_t> order(corners);
  platform::ParallelFor(ranges, shards, [&](size_t r) {
    std::vector<uint32_t> next(slot.begin() + std::ptrdiff_t(r * shards),
                               slot.begin() + std::ptrdiff_t((r + 1) * shards));
    const uint32_t end = rangeBegin(uint32_t(r) + 1);
    for (uint32_t c = rangeBegin(uint32_t(r)); c < end; ++c) order[next[shardOf(c)]++] = c;
  });

  // Per corner: 1 when it created its key's primary frame, 2 when it split off a frame.
  CornerArray<uint8_t> created(corners);  // every corner is written by pass 2
  std::vector<CTangentFrames> parts(shards);
  std::vector<std::vector<uint32_t>> createdAt(shards);  // per shard frame: its corner
  cornerKeys_.resize(corners);
  CornerFrames.resize(triangleCount);
  // A power of two of about one bucket per position or per triangle of a shard, as below.
  size_t buckets = 16;
  while (buckets < block || buckets < triangleCount / shards) buckets *= 2;
  // Room for the most a shard can need (a key and a frame per corner), taken here on the
  // calling thread: the arrays never grow, and what is freed later is the calling thread's
  // to reuse (pages never touched take no memory).
  for (uint32_t sh = 0; sh < shards; ++sh) {
    const size_t most = shardBegin[sh + 1] - shardBegin[sh];
    parts[sh].keys_.reserve(most);
    parts[sh].Frames.reserve(most);
    parts[sh].nextFrame_.reserve(most);
    parts[sh].bucketHead_.assign(buckets, -1);
    createdAt[sh].reserve(most);
  }
  platform::ParallelFor(shards, shards, [&](size_t sh) {
    CTangentFrames& part = parts[sh];
    std::vector<uint32_t>& origin = createdAt[sh];
    const uint32_t* first = order.data() + shardBegin[sh];
    const uint32_t* last = order.data() + shardBegin[sh + 1];
    // Pass 2 for this shard's keys (keyed by the position index within the shard's block).
    for (const uint32_t* c = first; c < last; ++c) {
      const size_t t = *c / 3;
      const SIndexedCorner& corner = mesh.Triangles[t].Corner[*c % 3];
      float angle = angles[*c];
      if (angle <= 0.0f) angle = kAngleFloor;
      const size_t before = part.Frames.size();
      const int32_t key = part.FindOrAddKey(static_cast<uint32_t>(corner.Position) - uint32_t(sh) * block,
                                            static_cast<uint32_t>(mesh.NormalKeyOf(corner)));
      created[*c] = part.Frames.size() != before;
      if (created[*c]) origin.push_back(*c);
      cornerKeys_[*c] = key;
      part.AccumulateNormal(key, Scale(faces[t].Normal, angle));
    }
    // Pass 3, with this shard's frame indices for now.
    for (const uint32_t* c = first; c < last; ++c) {
      const size_t t = *c / 3;
      const STangentFrame& face = faces[t];
      const float angle = angles[*c];
      const size_t before = part.Frames.size();
      const int32_t frame = part.AssignFrame(cornerKeys_[*c], Scale(face.Tangent, angle),
                                             Scale(face.Bitangent, angle), Normalise(face.Normal));
      if (part.Frames.size() != before) {
        created[*c] = 2;  // never the corner that created the key: it takes the empty primary
        origin.push_back(*c);
      }
      CornerFrames[t].Corner[*c % 3] = frame;
    }
    // Only the frames and where they came from are needed from here on.
    std::vector<SKey>().swap(part.keys_);
    std::vector<int32_t>().swap(part.nextFrame_);
    std::vector<int32_t>().swap(part.bucketHead_);
  });
  FaceArray().swap(faces);
  AngleArray().swap(angles);

  // Where each created frame goes: primaries by rank of their corner, then the others.
  std::vector<uint32_t> primaries(ranges, 0), others(ranges, 0);
  platform::ParallelFor(ranges, shards, [&](size_t r) {
    uint32_t p = 0, o = 0;
    const uint32_t end = rangeBegin(uint32_t(r) + 1);
    for (uint32_t c = rangeBegin(uint32_t(r)); c < end; ++c) {
      p += created[c] == 1;
      o += created[c] == 2;
    }
    primaries[r] = p;
    others[r] = o;
  });
  uint32_t primaryTotal = 0, otherTotal = 0;
  for (uint32_t r = 0; r < ranges; ++r) primaryTotal += primaries[r];
  std::vector<uint32_t> primaryBase(ranges), otherBase(ranges);
  for (uint32_t r = 0, p = 0, o = primaryTotal; r < ranges; ++r) {
    primaryBase[r] = p;
    otherBase[r] = o;
    p += primaries[r];
    o += others[r];
    otherTotal += others[r];
  }
  // The key index per corner is no longer needed: it now holds the frame a corner created.
  platform::ParallelFor(ranges, shards, [&](size_t r) {
    uint32_t p = primaryBase[r], o = otherBase[r];
    const uint32_t end = rangeBegin(uint32_t(r) + 1);
    for (uint32_t c = rangeBegin(uint32_t(r)); c < end; ++c) {
      if (created[c] == 1) cornerKeys_[c] = static_cast<int32_t>(p++);
      if (created[c] == 2) cornerKeys_[c] = static_cast<int32_t>(o++);
    }
  });

  CornerArray<uint8_t>().swap(created);
  Frames.resize(size_t(primaryTotal) + otherTotal);
  platform::ParallelFor(shards, shards, [&](size_t sh) {
    const CTangentFrames& part = parts[sh];
    std::vector<int32_t> global(part.Frames.size());
    for (size_t f = 0; f < part.Frames.size(); ++f) {
      global[f] = cornerKeys_[createdAt[sh][f]];
      Frames[static_cast<size_t>(global[f])] = part.Frames[f];
    }
    for (const uint32_t* c = order.data() + shardBegin[sh]; c < order.data() + shardBegin[sh + 1]; ++c) {
      int32_t& frame = CornerFrames[*c / 3].Corner[*c % 3];
      frame = global[static_cast<size_t>(frame)];
    }
  });
}

void CTangentFrames::Compute(const SimpleIndexedMesh& mesh) { Compute(mesh, 0); }

void CTangentFrames::Compute(const SimpleIndexedMesh& mesh, unsigned threadCount) {
  CornerFrames.clear();
  Frames.clear();
  keys_.clear();
  nextFrame_.clear();
  cornerKeys_.clear();
  const size_t triangleCount = mesh.Triangles.size();

  // Pass 1: the frame of every triangle: tangent and bitangent weighted by the texture-space
  // area term, and the unit face normal; and the angle at each of its corners.
  // Left uninitialised: pass 1 writes every element, on the worker threads.
  CornerArray<STangentFrame> faces(triangleCount);
  CornerArray<float> angles(3 * triangleCount);
  // Each triangle is computed on its own, so the split does not change the result.
  platform::ParallelRanges(triangleCount, threadCount, kItemsPerThread, [&](size_t first, size_t last) {
    for (size_t t = first; t < last; ++t) {
      const SIndexedTriangle& tri = mesh.Triangles[t];
      const Float3 p[3] = {mesh.PositionOf(tri.Corner[0]), mesh.PositionOf(tri.Corner[1]),
                           mesh.PositionOf(tri.Corner[2])};
      const Float3 e1 = Sub(p[1], p[0]);
      const Float3 e2 = Sub(p[2], p[0]);
      const Float2 uv0 = mesh.TexCoordOf(tri.Corner[0]);
      const Float2 uv1 = mesh.TexCoordOf(tri.Corner[1]);
      const Float2 uv2 = mesh.TexCoordOf(tri.Corner[2]);
      const float ds1 = uv1.x - uv0.x, dt1 = uv1.y - uv0.y;
      const float ds2 = uv2.x - uv0.x, dt2 = uv2.y - uv0.y;
      float det = ds1 * dt2 - dt1 * ds2;
      if (std::isnan(det)) det = 0.0f;

      STangentFrame& face = faces[t];
      face.Normal = Normalise(Cross(e1, e2));
      if (det == 0.0f) {
        face.Tangent = Float3{1.0f, 0.0f, 0.0f};
        face.Bitangent = Float3{0.0f, 1.0f, 0.0f};
      } else {
        const float r = 1.0f / det;
        const float weight = std::fabs(det);
        face.Tangent = Scale(Normalise(Scale(Sub(Scale(e1, dt2), Scale(e2, dt1)), r)), weight);
        face.Bitangent = Scale(Normalise(Scale(Sub(Scale(e2, ds1), Scale(e1, ds2)), r)), weight);
      }
      for (int k = 0; k < 3; ++k) angles[3 * t + static_cast<size_t>(k)] = CornerAngle(p, k);
    }
  });

  const size_t shards =
      std::min<size_t>(platform::ResolveThreadCount(threadCount), triangleCount / kItemsPerThread);
  if (shards >= 2 && triangleCount <= UINT32_MAX / 3) {
    AssignFramesSharded(mesh, faces, angles, static_cast<uint32_t>(shards));
  } else {
    // A power of two of about one bucket per position (or per triangle, when many corners
    // share few positions with different normal keys).
    size_t buckets = 16;
    while (buckets < mesh.Positions.size() || buckets < triangleCount) buckets *= 2;
    bucketHead_.assign(buckets, -1);
    // Pass 2: angle-weighted normals, summed per key into the key's primary frame.
    cornerKeys_.resize(3 * triangleCount);
    for (size_t t = 0; t < triangleCount; ++t) {
      const SIndexedTriangle& tri = mesh.Triangles[t];
      for (int k = 0; k < 3; ++k) {
        float angle = angles[3 * t + static_cast<size_t>(k)];
        if (angle <= 0.0f) angle = kAngleFloor;
        const SIndexedCorner& corner = tri.Corner[k];
        const int32_t key = FindOrAddKey(static_cast<uint32_t>(corner.Position),
                                         static_cast<uint32_t>(mesh.NormalKeyOf(corner)));
        cornerKeys_[3 * t + static_cast<size_t>(k)] = key;
        AccumulateNormal(key, Scale(faces[t].Normal, angle));
      }
    }

    // Pass 3: every corner joins a frame of its key that agrees with its tangent space.
    CornerFrames.resize(triangleCount);
    for (size_t t = 0; t < triangleCount; ++t) {
      const STangentFrame& face = faces[t];
      const Float3 faceNormal = Normalise(face.Normal);
      for (int k = 0; k < 3; ++k) {
        const float angle = angles[3 * t + static_cast<size_t>(k)];
        CornerFrames[t].Corner[k] =
            AssignFrame(cornerKeys_[3 * t + static_cast<size_t>(k)], Scale(face.Tangent, angle),
                        Scale(face.Bitangent, angle), faceNormal);
      }
    }
  }

  // Pass 4: unit normals; tangent and bitangent each made orthogonal to the normal.
  platform::ParallelRanges(Frames.size(), threadCount, kItemsPerThread, [&](size_t first, size_t last) {
    for (size_t f = first; f < last; ++f) {
      STangentFrame& frame = Frames[f];
      const Float3 n = Normalise(frame.Normal);
      frame.Tangent = Normalise(Sub(frame.Tangent, Scale(n, Dot(frame.Tangent, n))));
      frame.Bitangent = Normalise(Sub(frame.Bitangent, Scale(n, Dot(frame.Bitangent, n))));
      frame.Normal = n;
    }
  });

  keys_.clear();
  keys_.shrink_to_fit();
  nextFrame_.clear();
  nextFrame_.shrink_to_fit();
  cornerKeys_.clear();
  cornerKeys_.shrink_to_fit();
  bucketHead_.clear();
  bucketHead_.shrink_to_fit();
}
