// Every device object CRenderer::Init creates, by name, for the backend tests that check
// that Init on a real device left none of them empty (the OpenGL and the Direct3D 11 test).
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "gfx/gfx.h"
#include "renderer/renderer.h"

// The view of an optional registry entry (a pointer of any kind), or null.
template <class TEntryPointer>
const gfx::Object* EntryView(const TEntryPointer& entry) {
  // The pointer is tested before it is dereferenced, so an entry that was not created comes back
  // as null and the calling test can name it, where reading View through it would crash.
  return entry ? entry->View.Get() : nullptr;
}

// Collects the objects as plain pointers that hold no reference, so the list is usable only while
// the renderer still owns them. An empty object stays in the list as a null beside its name, which
// lets a test walk all pairs and report exactly which one is missing. A new device object has to
// be added here by hand, or the tests that use this list will not notice when it is empty.
inline std::vector<std::pair<const char*, const gfx::Object*>> RendererDeviceObjects(const CRenderer& renderer) {
  const SRenderTargets& targets = renderer.GetTargets();
  const SComputeBuffers& buffers = renderer.GetBuffers();
  const SPipelineStates& states = renderer.GetStates();
  const CBVHScene& scene = renderer.GetScene();
  // Two kinds of member meet here. Views and states held directly give their pointer through
  // Get(), which is null when empty, while SRV and UAV entries are themselves pointers that may be
  // null and therefore go through EntryView. Every pointer converts to the common gfx::Object
  // base, so one list can hold views, buffers, states and samplers together.
  return {
      {"back buffer", targets.BackBuffer.RenderTargetView.Get()},
      {"scene depth", targets.SceneDepth.DepthView.Get()},
      {"scene depth SRV", EntryView(targets.SceneDepth.SRVEntry)},
      {"G-buffer A", targets.GBufferA.RenderTargetView.Get()},
      {"G-buffer A SRV", EntryView(targets.GBufferA.SRVEntry)},
      {"shadow map", targets.ShadowMap.DepthView.Get()},
      {"shadow map SRV", EntryView(targets.ShadowMap.SRVEntry)},
      {"shadow mask RTV", targets.ShadowMask.RenderTargetView.Get()},
      {"shadow mask UAV", EntryView(targets.ShadowMask.UAVEntry)},
      {"receiver grid UAV", EntryView(targets.ReceiverGrid.UAVEntry)},
      {"receiver grid SRV", EntryView(targets.ReceiverGrid.SRVEntry)},
      {"node buffer SRV", EntryView(buffers.NodeBuffer.TypedSRV)},
      {"node buffer UAV", EntryView(buffers.NodeBuffer.UAV)},
      {"stack UAV", EntryView(buffers.MainMemoryStack.UAV)},
      {"node counter UAV", EntryView(buffers.NodeCounter.UAV)},
      {"debug buffer UAV", EntryView(buffers.DebugBuffer.UAV)},
      {"view constants", renderer.GetViewConstantBuffer()},
      {"instance constants", renderer.GetInstanceConstantBuffer()},
      {"cull none", states.RasterizerCullNone.Get()},
      {"cull front", states.RasterizerCullFront.Get()},
      {"cull back", states.RasterizerCullBack.Get()},
      {"depth off", states.DepthOff.Get()},
      {"depth less write", states.DepthLessWrite.Get()},
      {"depth equal", states.DepthEqual.Get()},
      {"depth less equal", states.DepthLessEqual.Get()},
      {"blend opaque", states.BlendOpaque.Get()},
      {"blend alpha", states.BlendAlpha.Get()},
      {"blend additive", states.BlendAdditive.Get()},
      {"sampler point", states.SamplerPoint.Get()},
      {"sampler linear", states.SamplerLinear.Get()},
      {"sampler shadow compare", states.SamplerShadowCompare.Get()},
      {"scene tree0", EntryView(scene.Tree0.TypedSRV)},
      {"scene tree1", EntryView(scene.Tree1.TypedSRV)},
      {"scene leafs", EntryView(scene.Leafs.TypedSRV)},
      {"scene triangles", EntryView(scene.Triangles.TypedSRV)},
      {"scene instances", EntryView(scene.InstanceData.TypedSRV)},
      {"scene instance nodes", EntryView(scene.InstanceNodes.TypedSRV)},
      {"quad vertices", renderer.GetProceduralQuad().VertexBuffer.Get()},
      {"box indices", renderer.GetProceduralBox().IndexBuffer.Get()},
  };
}
