#include "ui/tweakable.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct OptionCase {
  const char* text;
  std::vector<std::string> expected;
};

TEST(CTweakable, AddOptionsKeepsEmptyPieces) {
  const OptionCase cases[] = {
      {"a//b", {"a", "", "b"}},
      {"", {""}},
      {"/x/", {"", "x", ""}},
      {"one", {"one"}},
  };
  for (const auto& c : cases) {
    CTweakable t("t", nullptr, 0);
    t.AddOptions(c.text);
    EXPECT_EQ(t.options, c.expected) << c.text;
  }
}

TEST(CTweakable, RegistrationClampsOnlyWithOptionText) {
  CTweakable withList("a", "w/x/y/z", 5);
  EXPECT_EQ(withList.index, 3);
  CTweakable withoutList("b", nullptr, 10);
  EXPECT_EQ(withoutList.index, 10);
  EXPECT_EQ(CTweakable::Head(), &withoutList);
  EXPECT_EQ(withoutList.next, &withList);
}

TEST(CTweakable, SetIndexClampsNonEmptyLists) {
  CTweakable four("four", "a/b/c/d", 0);
  four.SetIndex(-4);
  EXPECT_EQ(four.index, 0);
  four.SetIndex(40);
  EXPECT_EQ(four.index, 3);
  CTweakable empty("empty", nullptr, 0);
  empty.SetIndex(-4);
  EXPECT_EQ(empty.index, -4);
  empty.SetIndex(40);
  EXPECT_EQ(empty.index, 40);
}

TEST(CTweakable, RegistryOrderNamesAndDefaults) {
  // Local tweakables of the other tests are gone; the registry head is the last global.
  struct Expected {
    const CTweakable* t;
    const char* name;
    int count;
    int index;
  };
  const Expected globals[] = {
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
    ASSERT_EQ(t, e.t) << e.name;
    EXPECT_EQ(t->name, e.name);
    EXPECT_EQ(t->OptionCount(), e.count) << e.name;
    EXPECT_EQ(t->index, e.index) << e.name;
    t = t->next;
  }
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(g_ShadowMethod.options[3], "BHV Raycast Shadows (with light space shadow caster grid)");
  EXPECT_EQ(g_StackMode.options[3], "GlobalMemory(UAV, requires ThreadMode=PersistentThread)");
}

TEST(CTweakable, ShadowScaleOptionsAndSaveRestore) {
  AddShadowScaleOptions();
  ASSERT_EQ(g_ShadowScale.OptionCount(), 30);
  EXPECT_EQ(g_ShadowScale.options[0], "0.10");
  EXPECT_EQ(g_ShadowScale.options[29], "3.00");
  EXPECT_EQ(g_ShadowScale.SelectedText(), "1.10");

  CTweakable::SaveAll();
  g_ShadowMethod.SetIndex(0);
  g_BVHStackSize.SetIndex(3);
  CTweakable::RestoreAll();
  EXPECT_EQ(g_ShadowMethod.index, 3);
  EXPECT_EQ(g_BVHStackSize.index, 16);
}

}  // namespace
