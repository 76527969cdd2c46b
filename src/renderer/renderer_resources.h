// The renderer's device objects, grouped by the step of CRenderer::Init that creates them.
// Each group is a plain record with its own create step; Init calls the steps in this order:
//
//   SRenderTargets   the back buffer's view and size, the scene depth target, G-buffer A, the
//                    shadow map, the shadow mask and the receiver grid
//   SComputeBuffers  the ray-cast compute buffers: the node buffer and the main memory stack;
//                    after the procedural shapes, the node counter and the debug output buffer
//   SRendererShaders every shader object and permutation set; its step sets their sources,
//                    which fixes the shader list, and the renderer then compiles the list
//   SConstantBuffers the view constants (CPU copy and buffer) and the instance constant buffer
//   SPipelineStates  the rasterizer, blend, depth-stencil and sampler states
//
// A group owns what it creates and releases it on destruction; a failed creation leaves a null
// object (bound later as an empty slot) unless the create step says otherwise.
#pragma once

#include <cstdint>

#include "gfx/gfx.h"
#include "gpu/gpu_environment.h"
#include "gpu/render_target.h"
#include "gpu/shader.h"
#include "gpu/shader_permutations.h"
#include "gpu/structured_buffer.h"
#include "renderer/view_constants.h"

// The targets: the swap chain's colour target, then the screen-size and fixed-size targets.
struct SRenderTargets {
  uint32_t BackBufferWidth = 0;   // pixels, read from the swap chain's buffer
  uint32_t BackBufferHeight = 0;  // pixels
  CRenderTarget BackBuffer;       // only its render target view is set
  CRenderTarget SceneDepth;       // back-buffer size, depth; "g_textureSceneDepth"
  CRenderTarget GBufferA;         // back-buffer size, R10G10B10A2_UNORM; "g_GBufferA"
  CRenderTarget ShadowMap;        // kShadowmapSize square, depth; "g_textureShadowmap0"
  CRenderTarget ShadowMask;       // back-buffer size, R8G8B8A8_UNORM, colour and unordered access
  CRenderTarget ReceiverGrid;     // kReceiverGridSize square, R32_UINT, unordered access

  // Reads buffer 0 of the swap chain (its size becomes the back-buffer size, a render target
  // view on it the back buffer), then creates the scene depth target and the four render
  // targets in the order above. Null when everything was created; otherwise what could not
  // be ("the shadow mask"), the first in that order. The targets after a missing back buffer
  // are not created.
  const char* Create(gfx::Device& device, gfx::SwapChain& swapChain);
};

constexpr uint32_t kNodeBufferElements = 20971520;
constexpr uint32_t kMainMemoryStackElements = 20971520;
constexpr uint32_t kDebugBufferElements = 1048576;

// The compute buffers of the ray-cast shadows. A buffer the device cannot create (it may
// allow less for one resource than these sizes) stays without a buffer and views; the
// renderer names it and the passes bind an empty slot for it.
struct SComputeBuffers {
  CStructuredBuffer NodeBuffer;       // kNodeBufferElements 16-byte elements, typed views
  CStructuredBuffer MainMemoryStack;  // kMainMemoryStackElements 4-byte signed elements
  CStructuredBuffer NodeCounter;      // one structured element, UAV with a hidden counter
  CStructuredBuffer DebugBuffer;      // kDebugBufferElements 4-byte elements

  // The two large buffers, node buffer first.
  void CreateNodeBufferAndStack(gfx::Device& device);
  // The node counter, whose UAV entry's initial count is 0 so its hidden counter restarts at
  // every binding, then the debug output buffer. Init creates them after the procedural shapes.
  void CreateCounterAndDebugBuffer(gfx::Device& device);
};

// The shaders, each constructed on the renderer's GPU environment (which must outlive them).
// The permutation sets make a variant per define text on first use.
struct SRendererShaders {
  explicit SRendererShaders(CGpuEnvironment& gpu) : Gpu(gpu) {}
  SRendererShaders(const SRendererShaders&) = delete;
  SRendererShaders& operator=(const SRendererShaders&) = delete;

  CGpuEnvironment& Gpu;
  CVertexShader WorldViewVS{Gpu}, ShadowVS{Gpu}, PassThroughVS{Gpu}, ConservativeRasterAABBVS{Gpu};
  CPixelShader BBoxColorPS{Gpu}, SingleColorPS{Gpu};
  CShaderPermutations<CPixelShader> ShadowMaskPS{Gpu};
  // Forward-mode base pass, one variant per shadow method ("#define FORWARD_SHADOW_METHOD %d\n").
  CShaderPermutations<CPixelShader> MainForwardShadowsPS{Gpu};
  CPixelShader PopulateInstanceGridPS{Gpu}, MainShadowMaskPS{Gpu}, VisualizeGeneralPS{Gpu},
      VisualizeRaytracePS{Gpu};
  CShaderPermutations<CPixelShader> EarlyZPassPS{Gpu};
  CComputeShader PauseCS{Gpu};
  CPixelShader PausePS{Gpu};
  CShaderPermutations<CComputeShader> RaycastShadowCS{Gpu};

  // Sets the source file and entry point of every shader and permutation set. The order is
  // the shader list's: "WorldViewVS", "EarlyZPassPS", "ShadowVS", "PassThroughVS",
  // "MainShadowMaskPS", "MainForwardShadowsPS", "ShadowMaskPS", "BBoxColorPS", "SingleColorPS",
  // "VisualizeGeneralPS", "VisualizeRaytracePS", "PopulateInstanceGridPS",
  // "ConservativeRasterAABBVS", "PauseCS", "PausePS", "RaycastShadowCS". Nothing is compiled.
  void SetSources();
};

constexpr uint32_t kViewConstantBytes = 928;
constexpr uint32_t kInstanceConstantBytes = 144;

// The constant buffers every shader and every mesh draw use, both dynamic with CPU write access.
struct SConstantBuffers {
  SViewConstants ViewConstants;                  // the CPU copy, uploaded whole into ViewConstantBuffer
  gfx::Ref<gfx::Buffer> ViewConstantBuffer;      // "SViewConstants", kViewConstantBytes
  gfx::Ref<gfx::Buffer> InstanceConstantBuffer;  // "SInstanceConstants", kInstanceConstantBytes

  // Creates the view constant buffer, then the instance constant buffer; a buffer held before
  // is released first.
  void Create(gfx::Device& device);
};

// The fixed pipeline states, each from a description that is all zero but for what its name
// says: solid fill and the cull mode; blending on render target 0 with all channels written;
// depth test, write and function (stencil off); samplers with border addressing (border 0),
// the top mip level only and the filter and comparison named. The passes bind the samplers
// in this order to slots 0, 1 and 2.
struct SPipelineStates {
  gfx::Ref<gfx::RasterizerState> RasterizerCullNone, RasterizerCullFront, RasterizerCullBack;
  gfx::Ref<gfx::DepthStencilState> DepthOff, DepthLessWrite, DepthEqual, DepthLessEqual;
  gfx::Ref<gfx::BlendState> BlendOpaque, BlendAlpha, BlendAdditive;
  gfx::Ref<gfx::SamplerState> SamplerPoint, SamplerLinear, SamplerShadowCompare;

  // Creates the rasterizer states, the blend states (then sets BlendOpaque on the context with
  // a null blend factor and every sample), the depth-stencil states and the samplers, in that
  // order and each set in the order of its declaration.
  void Create(gfx::Device& device, gfx::Context& context);
};
