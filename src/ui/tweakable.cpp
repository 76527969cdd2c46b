/*
 * Keeps the program's switches in an intrusive linked list threaded through the objects
 * themselves, and defines the global ones. Constructors push at the head and destructors unlink,
 * so a walk from the head meets just the live objects. SaveAll and RestoreAll use that walk to
 * copy each index out and back. g_ShadowScale starts without options and gets them from
 * AddShadowScaleOptions.
 */
#include "ui/tweakable.h"

#include <cstdio>

namespace {
// Constant-initialised, so it is null before any tweakable's constructor runs.
CTweakable* g_tweakableHead = nullptr;
}  // namespace

CTweakable::CTweakable(const char* name_, const char* optionText, int32_t defaultIndex)
    : Name(name_), Index(defaultIndex), SavedIndex(0) {
  // A null text leaves the list empty, and the clamp below is then skipped. That lets
  // g_ShadowScale keep its default of 10 until its texts are added, when it selects "1.10".
  if (optionText) AddOptions(optionText);
  Next = g_tweakableHead;
  g_tweakableHead = this;
  if (!Options.empty()) {
    if (Index < 0) Index = 0;
    if (Index >= OptionCount()) Index = OptionCount() - 1;
  }
}

CTweakable::~CTweakable() {
  // link is the address of the pointer that leads to the current node, so the head and an inner
  // node are removed by the same assignment.
  for (CTweakable** link = &g_tweakableHead; *link; link = &(*link)->Next) {
    if (*link == this) {
      *link = Next;
      break;
    }
  }
}

void CTweakable::AddOptions(const char* text) {
  const char* start = text;
  for (const char* p = text;; ++p) {
    // The terminating zero closes a piece just as a slash does: "a/" gives "a" and an empty
    // option, and an empty text gives one empty option.
    if (*p == '/' || *p == 0) {
      Options.emplace_back(start, p);
      if (*p == 0) break;
      start = p + 1;
    }
  }
}

void CTweakable::SetIndex(int32_t i) {
  Index = i;
  if (Options.empty()) return;
  if (Index < 0) Index = 0;
  if (Index >= OptionCount()) Index = OptionCount() - 1;
}

void CTweakable::SaveAll() {
  for (CTweakable* t = g_tweakableHead; t; t = t->Next) t->SavedIndex = t->Index;
}

void CTweakable::RestoreAll() {
  // SavedIndex starts at 0, so a tweakable that no SaveAll has covered goes to index 0 here.
  for (CTweakable* t = g_tweakableHead; t; t = t->Next) t->Index = t->SavedIndex;
}

CTweakable* CTweakable::Head() { return g_tweakableHead; }

const std::string& CTweakable::SelectedText() const {
  // Returning a reference needs an object that outlives the call, hence the static.
  static const std::string empty;
  if (Index < 0 || Index >= OptionCount()) return empty;
  return Options[static_cast<size_t>(Index)];
}

// Defined in one translation unit, so they are constructed in this order.
CTweakable g_ShadowMethod("g_ShadowMethod",
                          "Off/ShadowmapPCF(not meant to be a comparison)/ShadowmapArea(not meant to be a "
                          "comparison)/BHV Raycast Shadows (with light space shadow caster grid)",
                          3);
CTweakable g_Bias("g_Bias", "None/Small/Medium/Large", 0);
CTweakable g_DeferredShadows("g_DeferredShadows", "on/off", 1);
CTweakable g_VisualizePass("g_VisualizePass", "off/on", 0);
CTweakable g_VisualizeBounds("g_VisualizeBounds", "on/off", 0);
CTweakable g_Animate("g_Animate", "off/on", 0);
CTweakable g_EarlyPassMode("g_EarlyPassMode", "off/on", 1);
CTweakable g_AnimateSun("g_AnimateSun", "no/yes", 0);
CTweakable g_SmoothNormals("g_SmoothNormals", "no/yes", 0);
CTweakable g_ShadowScale("g_ShadowScale (affects range, also quality in for non BVH shadows)", nullptr, 10);
CTweakable g_ThreadMode("g_ThreadMode", "NormalDispatch/PersistentThread", 0);
CTweakable g_StackMode("g_StackMode",
                       "Local/GroupSharedA(broken with ThreadMode=PersistentThread why?)/GroupSharedB(broken "
                       "with ThreadMode=PersistentThread why?)/GlobalMemory(UAV, requires "
                       "ThreadMode=PersistentThread)",
                       0);
CTweakable g_InvertMouse("g_InvertMouse", "normal/inverted", 0);
// Index 3 is "BVHStackSize", counted from 0 at the alignment entry.
CTweakable g_BenchmarkType("g_BenchmarkType (press F3 to start)",
                           "Alignment Spike to test Stats/g_ShadowScale/GroupSizeConfig/BVHStackSize/StackMode", 3);
CTweakable g_RenderScene("g_RenderScene", "City/ManyHouses/SingleHouse/ManyBenches/Sponza", 0);
CTweakable g_PauseMode("g_PauseMode", "off/ComputeShader/PixelShader/CPU", 0);
// Index i selects the text 2^(i+1), so the defaults of the three extents, 2, 3 and 4, show 8, 16
// and 32.
CTweakable g_ComputeExtentX("g_ComputeExtentX", "2/4/8/16/32/64/128", 2);
CTweakable g_ComputeExtentY("g_ComputeExtentY", "2/4/8/16/32/64/128", 3);
CTweakable g_TileExtent("g_TileExtent", "2/4/8/16/32/64/128", 4);
CTweakable g_BVHStackSize("g_BVHStackSize", "0/1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17/18/19/20/21/22/23", 16);

// Appends on each call, so it must run once: a second call would leave sixty options.
void AddShadowScaleOptions() {
  for (int i = 1; i <= 30; ++i) {
    char text[32];
    const float value = static_cast<float>(i) * 0.1f;
    snprintf(text, sizeof(text), "%.2f", static_cast<double>(value));
    g_ShadowScale.AddOptions(text);
  }
}
