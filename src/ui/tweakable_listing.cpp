/*
 * Draws the HUD's switch lines and applies the pressed key on the way. DrawTweakableListing walks
 * a fixed table, and DrawTweakable steps each index before formatting it, so a line shows its new
 * value in the same frame.
 */
#include "ui/tweakable_listing.h"

#include <cstdio>

#include "ui/text_renderer.h"

void DrawTweakable(CTextRenderer& text, char incrementKey, char labelKey, CTweakable& tweakable) {
  const char c = TweakableKeyCharacter(text.PressedKey, text.Modifiers);
  // PressedKey is not cleared here, so each row sees the same key; the rows' keys differ, so one
  // press steps at most one of them.
  StepTweakable(tweakable, c, incrementKey, labelKey);

  char label[8];
  std::snprintf(label, sizeof(label), "'%c'", labelKey);
  text.DrawText(kListingLabelX, text.CursorY, label, kListingLabelColour);

  char line[1024];
  std::snprintf(line, sizeof(line), "%s = %s", tweakable.Name.c_str(), tweakable.SelectedText().c_str());
  text.DrawText(kListingTextX, text.CursorY, line, kListingTextColour);
  text.CursorY += kListingLineAdvance;
}

void DrawTweakableListing(CTextRenderer& text) {
  struct SEntry {
    CTweakable* Tweakable;
    char IncrementKey;
    char LabelKey;
  };
  const SEntry entries[] = {
      {&g_RenderScene, 'e', 'e'},   {&g_AnimateSun, '6', '6'},      {&g_Animate, '5', '5'},
      {&g_SmoothNormals, '8', '8'}, {&g_VisualizeBounds, '7', '7'}, {&g_BenchmarkType, 'b', 'b'},
      {&g_ShadowMethod, 'm', 'M'},  {&g_ShadowScale, 'r', 'R'},     {&g_ThreadMode, 'p', 'p'},
      {&g_StackMode, 'q', 'q'},     {&g_BVHStackSize, 'z', 'Z'},    {&g_VisualizePass, '4', '4'},
  };
  int line = 0;
  for (const SEntry& e : entries) {
    if (line++ == 6) text.CursorY += kListingGroupGap;
    DrawTweakable(text, e.IncrementKey, e.LabelKey, *e.Tweakable);
  }
  // Stepping back from 1 gives 0, which is drawn and then returned to 1, so 'Z' does not get past
  // 1 to 23.
  if (g_BVHStackSize.Index < 1) g_BVHStackSize.SetIndex(1);
}
