/*
 * Keeps plain pointers to shaders that register and unregister themselves, recompiles or checks
 * them as a group, and sets the viewport on the shared context.
 */
#include "gpu/gpu_environment.h"

#include <algorithm>

#include "platform/platform.h"

CGpuEnvironment::CGpuEnvironment() {
  const int64_t frequency = platform::QueryPerformanceFrequency();
  CounterFrequency = frequency > 0 ? frequency : 1;
}

CGpuEnvironment::~CGpuEnvironment() { Shaders.clear(); }

void CGpuEnvironment::RegisterShader(IShader& shader) { Shaders.push_back(&shader); }

void CGpuEnvironment::UnregisterShader(const IShader& shader) { std::erase(Shaders, &shader); }

void CGpuEnvironment::RefreshShaders() {
  // Release and Compile must not register or unregister shaders, since changing the vector would
  // invalidate this loop's iterators.
  for (IShader* shader : Shaders) {
    shader->Release();
    shader->Compile();
  }
}

bool CGpuEnvironment::HasShaderErrors() const {
  return std::any_of(Shaders.begin(), Shaders.end(),
                     [](const IShader* shader) { return shader->IsInvalid(); });
}

void CGpuEnvironment::SetViewport(uint32_t width, uint32_t height) {
  // Does nothing until the renderer has set Context.
  if (!Context) return;
  gfx::Viewport viewport{};
  viewport.TopLeftX = 0;
  viewport.TopLeftY = 0;
  viewport.Width = static_cast<float>(width);
  viewport.Height = static_cast<float>(height);
  viewport.MinDepth = 0;
  viewport.MaxDepth = 1;
  Context->RSSetViewports(1, &viewport);
}
