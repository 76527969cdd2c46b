/*
 * Works out the thread group a ray-cast permutation would declare and decides whether it may be
 * compiled. RaycastGroupFor turns the define values into a clamped group, RaycastGroupLimitBroken
 * compares that group with the two limits, and Allows turns the result into yes or no and reports
 * a refusal.
 */
#include "renderer/raycast_group_limits.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"

SRaycastGroup RaycastGroupFor(uint32_t computeExtentX, uint32_t computeExtentY, int32_t stackMode,
                              int32_t bvhStackSize) {
  const bool groupSharedStack = stackMode == 1 || stackMode == 2;
  // Without a shared stack the largest group is 32 x 32 = 1024 threads, exactly the limit.
  const uint32_t sideLimit = groupSharedStack ? 16u : 32u;
  SRaycastGroup group;
  group.ThreadsX = std::clamp(computeExtentX, 1u, sideLimit);
  group.ThreadsY = std::clamp(computeExtentY, 1u, sideLimit);
  group.StackEntries = static_cast<uint32_t>(std::clamp(bvhStackSize, 1, 64));
  // 16 x 16 threads with 32 entries need 32768 bytes and just fit; 64 entries need 65536 and are
  // refused.
  if (groupSharedStack) group.GroupSharedBytes = group.ThreadsX * group.ThreadsY * group.StackEntries * 4u;
  return group;
}

ERaycastGroupLimit RaycastGroupLimitBroken(const SRaycastGroup& group) {
  // In 64 bits, so that no pair of sides can wrap around into the limit.
  if (uint64_t{group.ThreadsX} * group.ThreadsY > kMaxComputeThreadsPerGroup)
    return ERaycastGroupLimit::ThreadsPerGroup;
  if (group.GroupSharedBytes > kMaxGroupSharedBytes) return ERaycastGroupLimit::GroupSharedBytes;
  return ERaycastGroupLimit::None;
}

bool CRaycastGroupCheck::Allows(const SRaycastGroup& group, std::string_view defineText) {
  const ERaycastGroupLimit limit = RaycastGroupLimitBroken(group);
  if (limit == ERaycastGroupLimit::None) {
    // Forgetting the text lets the same permutation be reported again if it is refused after an
    // allowed one.
    lastRefused_.clear();
    return true;
  }
  if (defineText == lastRefused_) return false;
  lastRefused_ = std::string(defineText);
  if (limit == ERaycastGroupLimit::ThreadsPerGroup) {
    platform::DebugPrint(
        "RaycastShadowCS refused: %u x %u threads per group, over the limit of %u threads per group\n",
        group.ThreadsX, group.ThreadsY, kMaxComputeThreadsPerGroup);
  } else {
    platform::DebugPrint(
        "RaycastShadowCS refused: %u x %u threads with %u stack entries need %u bytes of group-shared "
        "memory, "
        "over the limit of %u bytes\n",
        group.ThreadsX, group.ThreadsY, group.StackEntries, group.GroupSharedBytes, kMaxGroupSharedBytes);
  }
  return false;
}
