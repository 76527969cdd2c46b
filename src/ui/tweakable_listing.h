// The tweakable listing of the HUD: one line per tweakable, each stepped by a single key.
//
// DrawTweakable applies the key pressed since the last frame (the text renderer's PressedKey
// and the Shift bit of its Modifiers) to one tweakable and then draws its line: the label key
// in single quotes at x = 20 in opaque green, "name = selected option" at x = 45 in pale
// blue, both at the renderer's CursorY, which then advances by 20 pixels. The listing keeps
// no state of its own; the flush at the end of every frame clears PressedKey, so one key-down
// steps a tweakable once.
#pragma once

#include <cstdint>

#include "ui/tweakable.h"

class CTextRenderer;

inline constexpr uint32_t kListingLabelColour = 0xFF44FF44;  // opaque green
inline constexpr uint32_t kListingTextColour = 0xFFFFCCCC;   // opaque pale blue
inline constexpr int32_t kListingLabelX = 20;
inline constexpr int32_t kListingTextX = 45;
inline constexpr int32_t kListingLineAdvance = 20;
inline constexpr int32_t kListingGroupGap = 11;  // extra pixels between the sixth and seventh line

// The character a Windows virtual-key code gives the listing: a letter key (65..90) its
// lower-case letter, or its upper-case letter while Shift is held (bit 0 of modifiers); a
// digit key of the main keyboard (48..57) its digit with or without Shift; anything else 0.
inline char TweakableKeyCharacter(int32_t virtualKey, uint32_t modifiers) {
  const bool shift = (modifiers & 1u) != 0;
  if (virtualKey >= 65 && virtualKey <= 90) return static_cast<char>(shift ? virtualKey : virtualKey + 32);
  if (virtualKey >= 48 && virtualKey <= 57) return static_cast<char>(virtualKey);
  return 0;
}

// Steps the tweakable for the key character c: forward with wrap-around when c is the
// increment key; backward with wrap-around when the label key differs from the increment key
// (its upper-case letter) and c is the label key. Unsigned arithmetic on index and count, so
// the result is a valid index. A tweakable without options is left alone.
inline void StepTweakable(CTweakable& tweakable, char c, char incrementKey, char labelKey) {
  const uint32_t count = static_cast<uint32_t>(tweakable.Options.size());
  if (count == 0 || c == 0) return;
  uint32_t index = static_cast<uint32_t>(tweakable.Index);
  if (c == incrementKey) index = (index + 1) % count;
  if (labelKey != incrementKey && c == labelKey) index = (index + count - 1) % count;
  tweakable.Index = static_cast<int32_t>(index);
}

// Applies this frame's key to the tweakable, then draws its line and advances CursorY.
// incrementKey: a lower-case letter or a digit; labelKey: the same key, or its upper-case
// letter, which then steps backwards.
void DrawTweakable(CTextRenderer& text, char incrementKey, char labelKey, CTweakable& tweakable);

// The HUD's twelve listed tweakables in order (g_RenderScene, g_AnimateSun, g_Animate,
// g_SmoothNormals, g_VisualizeBounds, g_BenchmarkType, then 11 more pixels, g_ShadowMethod,
// g_ShadowScale, g_ThreadMode, g_StackMode, g_BVHStackSize, g_VisualizePass), followed by the
// stack-size correction: an index below 1 of g_BVHStackSize becomes 1, so option 0 shows for
// one frame only.
void DrawTweakableListing(CTextRenderer& text);
