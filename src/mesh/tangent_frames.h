// Tangent frames and smoothed vertex normals of an indexed mesh, ahead of the render mesh
// weld.
//
// Every triangle corner gets a frame (tangent, bitangent, normal). Corners that share a key
// (position index, normal key) share one angle-weighted smoothed normal; their tangents and
// bitangents are accumulated into as few frames as possible. A corner whose texture mapping
// runs the other way (mirrored, or turned by more than a right angle within the surface) gets
// a frame of its own, so the frame index of a corner tells the weld where a vertex must be
// split.
//
// The normal key of a corner is SimpleIndexedMesh::NormalKeyOf: the stored normal index, also
// one outside the normal array. Positions and texture coordinates are
// read through PositionOf and TexCoordOf, so indices outside the arrays read as zero. The
// mesh's Normals themselves are never read.
//
// Arithmetic is float32 throughout; the result depends on nothing but the mesh (the order
// in which keys are visited internally plays no part).
#pragma once

#include <cstdint>
#include <vector>

#include "math/math.h"
#include "platform/uninitialized_allocator.h"

class SimpleIndexedMesh;

struct STangentFrame {
  Float3 Tangent;
  Float3 Bitangent;
  Float3 Normal;
};

class CTangentFrames {
 public:
  // Frame indices of the three corners of one triangle.
  struct SCornerFrames {
    int32_t Corner[3];
  };

  // Clears and fills CornerFrames (one entry per triangle of mesh.Triangles) and Frames.
  // Afterwards every frame has a unit (or zero) Normal and Tangent and Bitangent made
  // orthogonal to it (not to each other).
  void Compute(const SimpleIndexedMesh& mesh);
  // The same with a given number of worker threads (0: one per CPU the process may run on); the result
  // is identical for every value.
  void Compute(const SimpleIndexedMesh& mesh, unsigned threadCount);

  // Their allocator leaves new elements uninitialised: Compute sizes them and then writes
  // every element on its worker threads, which touch the pages in parallel.
  using CornerFrameList = std::vector<SCornerFrames, SUninitializedAllocator<SCornerFrames>>;
  using FrameList = std::vector<STangentFrame, SUninitializedAllocator<STangentFrame>>;
  CornerFrameList CornerFrames;
  FrameList Frames;

 private:
  // One (position, normal key) pair and its frames. A corner joins the first frame of its
  // key, in insertion order, that takes it: a frame with no tangent yet takes any corner,
  // any other only a corner of its own handedness (normal . tangent x bitangent > 0) whose
  // direction agrees. So the frames are kept in three lists, each in insertion order: those
  // without a tangent, the left-handed and the right-handed ones; a corner walks only the
  // list of its handedness (and looks at the first frame without a tangent). A frame whose
  // tangent plus bitangent is exactly zero or not a number (with a tangent that is not zero)
  // fails every incoming corner and never changes again: it is in no list. Corners that can
  // never join (zero-area triangles around one vertex: their zero face normal makes them
  // left-handed, while the frames they start can be right-handed by the key's normal) then cost
  // no walk over all earlier frames of their key. A frame changes lists only when a corner
  // joins it.
  struct SKey {
    uint32_t Position;
    uint32_t Normal;
    int32_t NextKey;     // next key of the same bucket, -1 at the end
    int32_t FirstFrame;  // the key's primary frame
    int32_t First[3];    // per list (no tangent, left-, right-handed): first frame, -1 when empty
    int32_t Last[3];     // and last frame
  };

  // Index of the key, created (with a zero primary frame) when it is new.
  int32_t FindOrAddKey(uint32_t position, uint32_t normal);
  // Adds a weighted normal to the primary frame of the key.
  void AccumulateNormal(int32_t key, const Float3& weightedNormal);
  // Picks (or appends) the frame of the key the incoming tangent and bitangent belong to,
  // adds them to it and returns its index.
  int32_t AssignFrame(int32_t key, const Float3& tangent, const Float3& bitangent, const Float3& faceNormal);

  // Passes 2 and 3 on several threads, split by position index (the same result). faces: the
  // frame of every triangle; angles: the angle at every corner; both are emptied once read.
  template <class FaceArray, class AngleArray>
  void AssignFramesSharded(const SimpleIndexedMesh& mesh, FaceArray& faces, AngleArray& angles,
                           uint32_t shards);

  std::vector<SKey> keys_;
  std::vector<int32_t> bucketHead_;  // per hash bucket of (position, normal): first key, -1 for none
  std::vector<int32_t> nextFrame_;   // per frame: next frame of the same key and list, -1 at the end
  // Per corner (3 per triangle): its key; every element is written before it is read.
  std::vector<int32_t, SUninitializedAllocator<int32_t>> cornerKeys_;
};
