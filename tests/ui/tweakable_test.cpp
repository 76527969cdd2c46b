/*
 * Checks how a tweakable splits its option text, clamps its index and links itself into the global
 * registry, then checks the program's own tweakables against a table of defaults. Constructing a
 * tweakable puts it at the head of the list, and destroying it takes it out again. Order matters:
 * the table expects g_ShadowScale without options, so it has to be checked before
 * AddShadowScaleOptions runs in the same process.
 */
#include "ui/tweakable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct SOptionCase {
  const char* Text;
  std::vector<std::string> Expected;
};

// There is one more piece than there are slashes, so "/x/" gives three and an empty text gives one
// empty option rather than none.
TEST(CTweakable, AddOptionsKeepsEmptyPieces) {
  const SOptionCase cases[] = {
      {"a//b", {"a", "", "b"}},
      {"", {""}},
      {"/x/", {"", "x", ""}},
      {"one", {"one"}},
  };
  for (const auto& c : cases) {
    CTweakable t("t", nullptr, 0);
    t.AddOptions(c.Text);
    EXPECT_EQ(t.Options, c.Expected) << c.Text;
  }
}

// A start index of 5 with four options becomes 3. Without option text there is no count to clamp
// against, so 10 stays; g_ShadowScale depends on this, as it starts at 10 and gets its options
// later.
TEST(CTweakable, RegistrationClampsOnlyWithOptionText) {
  CTweakable withList("a", "w/x/y/z", 5);
  EXPECT_EQ(withList.Index, 3);
  CTweakable withoutList("b", nullptr, 10);
  EXPECT_EQ(withoutList.Index, 10);
  // The newest registration comes first, ahead of the globals.
  EXPECT_EQ(CTweakable::Head(), &withoutList);
  EXPECT_EQ(withoutList.Next, &withList);
}

struct SSetIndexCase {
  const char* Name;
  const char* Options;  // null: no option list
  int32_t Requested;
  int32_t Stored;
};

class CTweakableSetIndex : public ::testing::TestWithParam<SSetIndexCase> {};

TEST_P(CTweakableSetIndex, ClampsNonEmptyLists) {
  const SSetIndexCase& c = GetParam();
  // Starts at 1, which no case expects as its result, so an index left at 1 would fail.
  CTweakable tweakable("t", c.Options, 1);
  tweakable.SetIndex(c.Requested);
  EXPECT_EQ(tweakable.Index, c.Stored);
}

// Thirty options, as g_ShadowScale has: its benchmark sweep s x 40 / 300 reaches exactly 30.
const char kThirty[] = "0/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/19/20/21/22/23/24/25/26/27/28/29";

// The count itself is the edge to watch: 4 with four options must give 3, and 30 with thirty must
// give 29. With a null option list neither bound applies, so even -4 is stored unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, CTweakableSetIndex,
    ::testing::Values(
        SSetIndexCase{"BelowZero", "a/b/c/d", -4, 0}, SSetIndexCase{"MinusOne", "a/b/c/d", -1, 0},
        SSetIndexCase{"First", "a/b/c/d", 0, 0}, SSetIndexCase{"Last", "a/b/c/d", 3, 3},
        SSetIndexCase{"ExactlyTheCount", "a/b/c/d", 4, 3}, SSetIndexCase{"OnePastTheCount", "a/b/c/d", 5, 3},
        SSetIndexCase{"FarAbove", "a/b/c/d", 40, 3}, SSetIndexCase{"Largest", "a/b/c/d", INT32_MAX, 3},
        SSetIndexCase{"Smallest", "a/b/c/d", INT32_MIN, 0},
        SSetIndexCase{"ShadowScaleSweepEnd", kThirty, 30, 29}, SSetIndexCase{"OneOption", "only", 1, 0},
        SSetIndexCase{"EmptyBelow", nullptr, -4, -4}, SSetIndexCase{"EmptyAbove", nullptr, 40, 40}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(CTweakable, RegistryOrderNamesAndDefaults) {
  // Local tweakables of the other tests are gone; the registry head is the last global.
  struct SExpected {
    const CTweakable* t;
    const char* Name;
    int Count;
    int Index;
  };
  // Listed in registry order, from the last registered back to the first. A new global tweakable
  // needs a row at its place here.
  const SExpected globals[] = {
      {&g_BVHStackSize, "g_BVHStackSize", 24, 16},
      {&g_TileExtent, "g_TileExtent", 7, 4},
      {&g_ComputeExtentY, "g_ComputeExtentY", 7, 3},
      {&g_ComputeExtentX, "g_ComputeExtentX", 7, 2},
      {&g_PauseMode, "g_PauseMode", 4, 0},
      {&g_RenderScene, "g_RenderScene", 5, 0},
      {&g_BenchmarkType, "g_BenchmarkType (press F3 to start)", 5, 3},
      {&g_InvertMouse, "g_InvertMouse", 2, 0},
      {&g_StackMode, "g_StackMode", 4, 0},
      {&g_ThreadMode, "g_ThreadMode", 2, 0},
      {&g_ShadowScale, "g_ShadowScale (affects range, also quality in for non BVH shadows)", 0, 10},
      {&g_SmoothNormals, "g_SmoothNormals", 2, 0},
      {&g_AnimateSun, "g_AnimateSun", 2, 0},
      {&g_EarlyPassMode, "g_EarlyPassMode", 2, 1},
      {&g_Animate, "g_Animate", 2, 0},
      {&g_VisualizeBounds, "g_VisualizeBounds", 2, 0},
      {&g_VisualizePass, "g_VisualizePass", 2, 0},
      {&g_DeferredShadows, "g_DeferredShadows", 2, 1},
      {&g_Bias, "g_Bias", 4, 0},
      {&g_ShadowMethod, "g_ShadowMethod", 4, 3},
  };
  const CTweakable* t = CTweakable::Head();
  for (const auto& e : globals) {
    // Must be an ASSERT: if the list ends early, t is null and the lines below would dereference
    // it.
    ASSERT_EQ(t, e.t) << e.Name;
    EXPECT_EQ(t->Name, e.Name);
    EXPECT_EQ(t->OptionCount(), e.Count) << e.Name;
    EXPECT_EQ(t->Index, e.Index) << e.Name;
    t = t->Next;
  }
  // The list has to end with the table, which also shows that no local tweakable is still linked.
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(g_ShadowMethod.Options[3], "BHV Raycast Shadows (with light space shadow caster grid)");
  EXPECT_EQ(g_StackMode.Options[3], "GlobalMemory(UAV, requires ThreadMode=PersistentThread)");
}

TEST(CTweakable, ShadowScaleOptionsAndSaveRestore) {
  AddShadowScaleOptions();
  ASSERT_EQ(g_ShadowScale.OptionCount(), 30);
  EXPECT_EQ(g_ShadowScale.Options[0], "0.10");
  EXPECT_EQ(g_ShadowScale.Options[29], "3.00");
  // Index 10 was set at registration, before there were options, and now selects the eleventh,
  // 0.10 + 10 x 0.10.
  EXPECT_EQ(g_ShadowScale.SelectedText(), "1.10");

  CTweakable::SaveAll();
  g_ShadowMethod.SetIndex(0);
  g_BVHStackSize.SetIndex(3);
  CTweakable::RestoreAll();
  // The values expected back are the defaults, so this also needs earlier tests to have left both
  // indices alone.
  EXPECT_EQ(g_ShadowMethod.Index, 3);
  EXPECT_EQ(g_BVHStackSize.Index, 16);
}

}  // namespace
