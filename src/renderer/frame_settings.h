// The tweakables a frame reads, taken once at the start of the tick and passed down to the
// passes and the HUD, so one frame sees one value of every switch. The tweakable listing (which
// steps them by key after the passes) and the benchmark (which sets them after the present)
// change the tweakables themselves; the next tick reads the new values.
#pragma once

#include <cstdint>
#include <string>

struct SFrameSettings {
  int32_t ShadowMethod = 0;      // g_ShadowMethod: 0 off, 1 PCF, 2 area filter, 3 ray casting
  bool DeferredShadows = false;  // g_DeferredShadows' index nonzero: early pass and shadow mask
  bool EarlyPassMode = false;    // g_EarlyPassMode's index nonzero: the early pass writes G-buffer A
  int32_t SmoothNormals = 0;     // g_SmoothNormals' index
  int32_t Bias = 0;              // g_Bias' index
  int32_t ShadowScale = 0;       // g_ShadowScale's index (not the scale)
  int32_t ComputeExtentX = 0;    // g_ComputeExtentX's index: 2 << index threads
  int32_t ComputeExtentY = 0;    // g_ComputeExtentY's index
  int32_t TileExtent = 0;        // g_TileExtent's index
  int32_t StackMode = 0;         // g_StackMode's index
  int32_t ThreadMode = 0;        // g_ThreadMode's index: 0 NormalDispatch, 1 PersistentThread
  int32_t BVHStackSize = 0;      // g_BVHStackSize's index
  // The selected option texts of the four tweakables the ray-cast define text quotes (empty
  // when an index is outside its list).
  std::string ComputeExtentXText, ComputeExtentYText, TileExtentText, BVHStackSizeText;
  bool Animate = false;          // g_Animate's index nonzero
  bool AnimateSun = false;       // g_AnimateSun's index nonzero
  int32_t PauseMode = 0;         // g_PauseMode: 0 off, 1 compute shader, 2 pixel shader, 3 CPU
  bool VisualizeBounds = false;  // g_VisualizeBounds' index nonzero
  bool VisualizePass = false;    // g_VisualizePass' index nonzero
  int32_t RenderScene = 0;       // g_RenderScene's index
  int32_t BenchmarkType = 0;     // g_BenchmarkType's index and its option text (the HUD)
  std::string BenchmarkTypeText;
};

// The current values of the tweakables.
SFrameSettings ReadFrameSettings();
