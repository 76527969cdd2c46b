// Everything the shader and resource layer works against, in one object the renderer owns: the
// device and its immediate context, the output-merger state, the four parameter registries, the
// per-stage bind masks and the list of every shader.
//
// Ownership and order: the renderer declares its CGpuEnvironment before every shader, target and
// buffer, so the environment is destroyed last. Shaders, permutation sets and empty stage objects
// are constructed with a reference to it (`CPixelShader BBoxColorPS{Gpu};`); render targets and
// buffers are created on its Device. Nothing here is process-wide: two environments (as in tests)
// are independent.
//
// Named resources: the renderer stores each view entry or buffer under its parameter name with
// Register, after the fixed shaders have been compiled:
//   Gpu.ShaderResources.Register("g_textureShadowMask", ShadowMask.SRVEntry.get());
//   Gpu.UnorderedAccess.Register("g_UAVShadowMask", ShadowMask.UAVEntry.get());
//   Gpu.ConstantBuffers.Register("SViewConstants", ViewConstantBuffer);
// The sampler registry only receives names; samplers are bound by slot by the passes.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/gfx.h"
#include "gpu/render_target_state.h"
#include "gpu/resource_entries.h"
#include "gpu/shader_interface.h"
#include "gpu/shader_param_registry.h"

// Shader-resource slots bound by the last binding of each stage (bit s: slot s modulo 32), and
// the compute stage's unordered-access slots. Kept for the environment's life; a reload does
// not reset them.
struct SStageBindMasks {
  uint32_t VertexSRV = 0;
  uint32_t GeometrySRV = 0;
  uint32_t PixelSRV = 0;
  uint32_t ComputeSRV = 0;
  uint32_t ComputeUAV = 0;
};

class CGpuEnvironment {
 public:
  // Queries the performance counter frequency once, for the compile times.
  CGpuEnvironment();
  // Empties the shader list; the device and context are released last.
  ~CGpuEnvironment();
  CGpuEnvironment(const CGpuEnvironment&) = delete;
  CGpuEnvironment& operator=(const CGpuEnvironment&) = delete;

  gfx::Ref<gfx::Device> Device;    // owned; set by the renderer's device creation
  gfx::Ref<gfx::Context> Context;  // the immediate context, owned
  CRenderTargetState RenderTargetState;
  CShaderParamRegistry<SSRVEntry> ShaderResources;
  CShaderParamRegistry<gfx::Buffer> ConstantBuffers;
  CShaderParamRegistry<gfx::SamplerState> Samplers;  // names only
  CShaderParamRegistry<SUAVEntry> UnorderedAccess;
  SStageBindMasks BindMasks;
  // Every fixed shader and every permutation ever created, in registration order; not owned.
  // A shader leaves the list when it is destroyed.
  std::vector<IShader*> Shaders;
  int64_t CounterFrequency = 1;  // performance counter ticks per second

  // Appends to the shader list (no duplicate check). CBaseShader::SetSource calls it.
  void RegisterShader(IShader& shader);
  // Removes every occurrence of the shader from the list.
  void UnregisterShader(const IShader& shader);

  // Recompiles every registered shader in list order (Release, then Compile).
  void RefreshShaders();
  // True when a shader of the list is invalid (tested in list order, stopping at the first).
  bool HasShaderErrors() const;

  // One viewport: top-left (0, 0), the size in pixels, depth 0 to 1.
  void SetViewport(uint32_t width, uint32_t height);
};
