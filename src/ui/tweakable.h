// Tweakable variables: every run-time switch of the program is a named list of option texts
// with one selected index. The index is the value; option texts are never parsed back.
//
// The twenty tweakables are globals registered during static initialisation in a fixed
// order; the registry is a singly linked list whose head is the most recently registered
// one, so a walk from CTweakable::Head() lists g_BVHStackSize first and g_ShadowMethod last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CTweakable {
 public:
  // Registers the tweakable: copies the name, sets Index = defaultIndex and SavedIndex = 0,
  // adds the options when optionText is not null, links it in at the head of the registry
  // and finally clamps the index when the option list is non-empty.
  CTweakable(const char* name, const char* optionText, int32_t defaultIndex);
  // Unlinks the tweakable from the registry (globals at process end, test locals earlier).
  ~CTweakable();
  CTweakable(const CTweakable&) = delete;
  CTweakable& operator=(const CTweakable&) = delete;

  // Splits text at every "/" and appends each piece, empty pieces included. Leaves the index.
  void AddOptions(const char* text);
  // index = i, clamped to [0, count - 1] only when the option list is non-empty.
  void SetIndex(int32_t i);

  // savedIndex = index for every registered tweakable (a benchmark starts).
  static void SaveAll();
  // index = savedIndex for every registered tweakable, unclamped (a benchmark ends).
  static void RestoreAll();
  // The most recently registered tweakable; follow next to walk the registry.
  static CTweakable* Head();

  CTweakable* Next = nullptr;
  std::vector<std::string> Options;
  std::string Name;
  int32_t Index = 0;
  int32_t SavedIndex = 0;

  int32_t OptionCount() const { return static_cast<int32_t>(Options.size()); }
  // The selected option text; empty when the index is outside the list.
  const std::string& SelectedText() const;
};

// The twenty tweakables, in registration order.
extern CTweakable g_ShadowMethod;
extern CTweakable g_Bias;
extern CTweakable g_DeferredShadows;
extern CTweakable g_VisualizePass;
extern CTweakable g_VisualizeBounds;
extern CTweakable g_Animate;
extern CTweakable g_EarlyPassMode;
extern CTweakable g_AnimateSun;
extern CTweakable g_SmoothNormals;
extern CTweakable g_ShadowScale;
extern CTweakable g_ThreadMode;
extern CTweakable g_StackMode;
extern CTweakable g_InvertMouse;
extern CTweakable g_BenchmarkType;
extern CTweakable g_RenderScene;
extern CTweakable g_PauseMode;
extern CTweakable g_ComputeExtentX;
extern CTweakable g_ComputeExtentY;
extern CTweakable g_TileExtent;
extern CTweakable g_BVHStackSize;

// Adds the thirty options "0.10" ... "3.00" of g_ShadowScale: for i = 1 to 30 the float32
// product i x 0.1 formatted with "%.2f". The renderer calls it first thing in its Init.
void AddShadowScaleOptions();
