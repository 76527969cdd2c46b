/*
 * Tests the limits on the ray-cast compute shader's thread group: 1024 threads and 32768 bytes of
 * group-shared memory. RaycastGroupFor turns extents, stack mode and stack size into a group,
 * RaycastGroupLimitBroken names the limit that group breaks, and CRaycastGroupCheck turns the
 * answer into a yes or no with a debug line on refusal. The table tests feed the first two with
 * edge values, and a sweep over the tweakables' options ties the limits to what can be selected.
 * The last test depends on call order, because the check remembers what it last refused.
 */
#include "renderer/raycast_group_limits.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "ui/tweakable.h"

namespace {

// Comparing names instead of enum values makes a failed expectation print words rather than a raw
// number.
std::string LimitName(ERaycastGroupLimit limit) {
  switch (limit) {
    case ERaycastGroupLimit::None:
      return "none";
    case ERaycastGroupLimit::ThreadsPerGroup:
      return "threads per group";
    case ERaycastGroupLimit::GroupSharedBytes:
      return "group-shared bytes";
  }
  return "?";
}

// Group is filled in the order threads in x, threads in y, stack entries, group-shared bytes. The
// bytes are given directly here, so they need not match the other three numbers.
struct SLimitCase {
  SRaycastGroup Group;
  ERaycastGroupLimit Expected;
};

TEST(RaycastGroupLimits, EdgesOfBothLimits) {
  const SLimitCase cases[] = {
      {{32, 32, 1, 0}, ERaycastGroupLimit::None},   // exactly 1024 threads
      {{1024, 1, 1, 0}, ERaycastGroupLimit::None},  // all on one side
      {{1, 1024, 1, 0}, ERaycastGroupLimit::None},
      {{33, 31, 1, 0}, ERaycastGroupLimit::None},  // 1023
      {{1025, 1, 1, 0}, ERaycastGroupLimit::ThreadsPerGroup},
      {{1, 1025, 1, 0}, ERaycastGroupLimit::ThreadsPerGroup},
      {{33, 32, 1, 0}, ERaycastGroupLimit::ThreadsPerGroup},
      {{16, 16, 32, 32768}, ERaycastGroupLimit::None},  // exactly 32 KiB
      {{16, 16, 32, 32769}, ERaycastGroupLimit::GroupSharedBytes},
      {{1, 1, 1, 65536}, ERaycastGroupLimit::GroupSharedBytes},
      {{64, 64, 1, 65536}, ERaycastGroupLimit::ThreadsPerGroup},    // threads are named first
      {{65536, 65536, 1, 0}, ERaycastGroupLimit::ThreadsPerGroup},  // the product wraps to 0 in 32 bits
  };
  for (const SLimitCase& c : cases) {
    EXPECT_EQ(LimitName(RaycastGroupLimitBroken(c.Group)), LimitName(c.Expected))
        << c.Group.ThreadsX << " x " << c.Group.ThreadsY << ", " << c.Group.GroupSharedBytes << " bytes";
  }
}

struct SGroupCase {
  uint32_t extentX, extentY;
  int32_t stackMode, stackSize;
  SRaycastGroup Expected;
  ERaycastGroupLimit Limit;
};

// The group shape the shader's defines give, with the limit decision for it.
TEST(RaycastGroupLimits, GroupOfTheShaderDefines) {
  // The bytes are threads x entries x 4 in stack modes 1 and 2, and 0 in modes 0 and 3. The
  // extents are capped at 16 with group-shared memory and at 32 without it. For example, 128 x 128
  // in mode 1 with 23 entries becomes 16 x 16, and 16 * 16 * 23 * 4 = 23552 bytes.
  const SGroupCase cases[] = {
      {8, 16, 0, 16, {8, 16, 16, 0}, ERaycastGroupLimit::None},  // the defaults, local stack
      {128, 128, 0, 23, {32, 32, 23, 0}, ERaycastGroupLimit::None},
      {128, 2, 3, 23, {32, 2, 23, 0}, ERaycastGroupLimit::None},  // global stack: no group-shared words
      {128, 128, 1, 23, {16, 16, 23, 23552}, ERaycastGroupLimit::None},
      {64, 4, 2, 23, {16, 4, 23, 5888}, ERaycastGroupLimit::None},
      {16, 16, 1, 32, {16, 16, 32, 32768}, ERaycastGroupLimit::None},  // the largest stack that fits
      {128, 128, 2, 33, {16, 16, 33, 33792}, ERaycastGroupLimit::GroupSharedBytes},
      {8, 8, 1, 33, {8, 8, 33, 8448}, ERaycastGroupLimit::None},  // a small group fits a deeper stack
      {2, 2, 1, 0, {2, 2, 1, 16}, ERaycastGroupLimit::None},      // stack size 0 gives one entry
      {16, 16, 1, 200, {16, 16, 64, 65536}, ERaycastGroupLimit::GroupSharedBytes},  // at most 64
      {0, 0, 0, 16, {1, 1, 16, 0}, ERaycastGroupLimit::None},
  };
  for (const SGroupCase& c : cases) {
    const SRaycastGroup g = RaycastGroupFor(c.extentX, c.extentY, c.stackMode, c.stackSize);
    SCOPED_TRACE(testing::Message() << c.extentX << " x " << c.extentY << ", stack mode " << c.stackMode
                                    << ", stack size " << c.stackSize);
    EXPECT_EQ(g.ThreadsX, c.Expected.ThreadsX);
    EXPECT_EQ(g.ThreadsY, c.Expected.ThreadsY);
    EXPECT_EQ(g.StackEntries, c.Expected.StackEntries);
    EXPECT_EQ(g.GroupSharedBytes, c.Expected.GroupSharedBytes);
    EXPECT_EQ(LimitName(RaycastGroupLimitBroken(g)), LimitName(c.Limit));
  }
}

// Every permutation the tweakables can select today is within the limits, so none is refused.
TEST(RaycastGroupLimits, EveryTweakableSelectionFits) {
  // Counts the loop bodies, since an empty option list would otherwise let the test pass without
  // checking a group.
  int checked = 0;
  for (int32_t x = 0; x < g_ComputeExtentX.OptionCount(); ++x)
    for (int32_t y = 0; y < g_ComputeExtentY.OptionCount(); ++y)
      for (int32_t mode = 0; mode < g_StackMode.OptionCount(); ++mode)
        for (int32_t size = 0; size < g_BVHStackSize.OptionCount(); ++size) {
          // Extent option i stands for 2 << i, so indices 0 to 6 give 2 to 128. The stack mode and
          // size options are passed as their plain indices.
          const SRaycastGroup g = RaycastGroupFor(2u << x, 2u << y, mode, size);
          EXPECT_EQ(RaycastGroupLimitBroken(g), ERaycastGroupLimit::None)
              << (2u << x) << " x " << (2u << y) << ", stack mode " << mode << ", stack size " << size;
          ++checked;
        }
  EXPECT_EQ(checked, 7 * 7 * 4 * 24);
}

TEST(RaycastGroupCheck, RefusalIsOneLineNamingTheLimitPerRefusedText) {
  platform::CDebugCapture debug;
  CRaycastGroupCheck check;
  const SRaycastGroup fits = RaycastGroupFor(16, 16, 1, 32);
  const SRaycastGroup tooMuchMemory = RaycastGroupFor(16, 16, 1, 33);
  // Built by hand with 64 * 32 = 2048 threads, because RaycastGroupFor caps each side at 32 and so
  // cannot exceed 1024.
  const SRaycastGroup tooManyThreads{64, 32, 16, 0};

  EXPECT_TRUE(check.Allows(fits, "fits"));
  EXPECT_EQ(debug.Text(), "");

  EXPECT_FALSE(check.Allows(tooMuchMemory, "deep stack"));
  EXPECT_EQ(debug.Text(),
            "RaycastShadowCS refused: 16 x 16 threads with 33 stack entries need 33792 bytes of group-shared "
            "memory, over the limit of 32768 bytes\n");
  debug.Clear();
  // Asked again every frame: still refused, no second line.
  EXPECT_FALSE(check.Allows(tooMuchMemory, "deep stack"));
  EXPECT_EQ(debug.Text(), "");

  EXPECT_FALSE(check.Allows(tooManyThreads, "wide group"));
  EXPECT_EQ(debug.Text(),
            "RaycastShadowCS refused: 64 x 32 threads per group, over the limit of 1024 threads "
            "per group\n");
  debug.Clear();

  // After an allowed permutation, the same refused text is reported again.
  EXPECT_TRUE(check.Allows(fits, "fits"));
  EXPECT_FALSE(check.Allows(tooManyThreads, "wide group"));
  EXPECT_NE(debug.Text().find("over the limit of 1024 threads per group"), std::string::npos);
  // The first newline is also the last character, so exactly one line was written.
  EXPECT_EQ(debug.Text().find('\n'), debug.Text().size() - 1);
}

}  // namespace
