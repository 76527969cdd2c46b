/*
 * Copies the selected option of each tweakable listed here into one plain record: the index, a
 * bool where only on or off matters, and the option text where that is needed too.
 */
#include "renderer/frame_settings.h"

#include "ui/tweakable.h"

SFrameSettings ReadFrameSettings() {
  SFrameSettings s;
  s.ShadowMethod = g_ShadowMethod.Index;
  s.DeferredShadows = g_DeferredShadows.Index != 0;
  s.EarlyPassMode = g_EarlyPassMode.Index != 0;
  s.SmoothNormals = g_SmoothNormals.Index;
  s.Bias = g_Bias.Index;
  s.ShadowScale = g_ShadowScale.Index;
  s.ComputeExtentX = g_ComputeExtentX.Index;
  s.ComputeExtentY = g_ComputeExtentY.Index;
  s.TileExtent = g_TileExtent.Index;
  s.StackMode = g_StackMode.Index;
  s.ThreadMode = g_ThreadMode.Index;
  s.BVHStackSize = g_BVHStackSize.Index;
  // Each text is read in the same call as its index above, so the two describe the same selection
  // as long as nothing steps a tweakable in between.
  s.ComputeExtentXText = g_ComputeExtentX.SelectedText();
  s.ComputeExtentYText = g_ComputeExtentY.SelectedText();
  s.TileExtentText = g_TileExtent.SelectedText();
  s.BVHStackSizeText = g_BVHStackSize.SelectedText();
  s.Animate = g_Animate.Index != 0;
  s.AnimateSun = g_AnimateSun.Index != 0;
  s.PauseMode = g_PauseMode.Index;
  s.VisualizeBounds = g_VisualizeBounds.Index != 0;
  s.VisualizePass = g_VisualizePass.Index != 0;
  s.RenderScene = g_RenderScene.Index;
  s.BenchmarkType = g_BenchmarkType.Index;
  s.BenchmarkTypeText = g_BenchmarkType.SelectedText();
  return s;
}
