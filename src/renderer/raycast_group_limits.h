// The thread group of a ray-cast permutation (RaycastShadowCS) and the Direct3D 11 compute
// limits it must keep: a permutation whose group breaks one is refused before it is compiled,
// because the device would reject it (or, with compilers that do not check, run it wrongly).
//
// The group follows ComputeShaders.hlsl's group-shape defines, which keep it small by looping
// each thread over several pixels of the tile: COMPUTE_EXTENTX x COMPUTE_EXTENTY threads, each
// side clamped to 1..32, or to 1..16 with a group-shared stack (STACK_MODE 1 or 2), whose
// BVH_STACK_SIZE entries per thread (clamped to 1..64) are one 32-bit word each. A change to those
// defines must be made here too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Direct3D 11 compute limits (cs_5_0).
inline constexpr uint32_t kMaxComputeThreadsPerGroup = 1024;
inline constexpr uint32_t kMaxGroupSharedBytes = 32768;

struct SRaycastGroup {
  uint32_t ThreadsX = 0;
  uint32_t ThreadsY = 0;
  uint32_t StackEntries = 0;      // per thread, after the shader's clamp
  uint32_t GroupSharedBytes = 0;  // 0 without a group-shared stack
};

// The group RaycastShadowCS declares for the values of its defines COMPUTE_EXTENTX,
// COMPUTE_EXTENTY, STACK_MODE and BVH_STACK_SIZE.
SRaycastGroup RaycastGroupFor(uint32_t computeExtentX, uint32_t computeExtentY, int32_t stackMode,
                              int32_t bvhStackSize);

enum class ERaycastGroupLimit { None, ThreadsPerGroup, GroupSharedBytes };

// The first limit the group breaks (threads before memory), or None. Exactly
// kMaxComputeThreadsPerGroup threads and exactly kMaxGroupSharedBytes bytes are within.
ERaycastGroupLimit RaycastGroupLimitBroken(const SRaycastGroup& group);

// Refuses ray-cast permutations over a limit. Allows() is asked before each request of a
// permutation; a refusal writes one debug-output line naming the limit, once for as long as the
// same define text keeps being refused.
class CRaycastGroupCheck {
 public:
  // True when the permutation for defineText, whose group is group, may be compiled and run.
  bool Allows(const SRaycastGroup& group, std::string_view defineText);

 private:
  std::string lastRefused_;
};
