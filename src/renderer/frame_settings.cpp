#include "renderer/frame_settings.h"

#include "ui/tweakable.h"

SFrameSettings ReadFrameSettings() {
  SFrameSettings s;
  s.ShadowMethod = g_ShadowMethod.index;
  s.DeferredShadows = g_DeferredShadows.index != 0;
  s.EarlyPassMode = g_EarlyPassMode.index != 0;
  s.SmoothNormals = g_SmoothNormals.index;
  s.Bias = g_Bias.index;
  s.ShadowScale = g_ShadowScale.index;
  s.ComputeExtentX = g_ComputeExtentX.index;
  s.ComputeExtentY = g_ComputeExtentY.index;
  s.TileExtent = g_TileExtent.index;
  s.StackMode = g_StackMode.index;
  s.ThreadMode = g_ThreadMode.index;
  s.BVHStackSize = g_BVHStackSize.index;
  s.ComputeExtentXText = g_ComputeExtentX.SelectedText();
  s.ComputeExtentYText = g_ComputeExtentY.SelectedText();
  s.TileExtentText = g_TileExtent.SelectedText();
  s.BVHStackSizeText = g_BVHStackSize.SelectedText();
  s.Animate = g_Animate.index != 0;
  s.AnimateSun = g_AnimateSun.index != 0;
  s.PauseMode = g_PauseMode.index;
  s.VisualizeBounds = g_VisualizeBounds.index != 0;
  s.VisualizePass = g_VisualizePass.index != 0;
  s.RenderScene = g_RenderScene.index;
  s.BenchmarkType = g_BenchmarkType.index;
  s.BenchmarkTypeText = g_BenchmarkType.SelectedText();
  return s;
}
