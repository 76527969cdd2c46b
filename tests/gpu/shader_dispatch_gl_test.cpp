// Named resources reach a real compute dispatch on OpenGL: a shader compiled through the layer,
// bound by name, its output and its hidden counter read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/gfx.h"
#include "gpu/gpu_buffer.h"
#include "gpu/gpu_environment.h"
#include "gpu/shader.h"
#include "gpu/structured_buffer.h"
#include "gpu_test_support.h"
#include "platform/platform.h"

namespace {

// Must equal the numthreads count in kSource: one Dispatch(1, 1, 1) then writes each element of
// the output and slot buffers exactly once.
constexpr uint32_t kThreads = 64;

// The registers follow neither the order of declaration nor that of registration below, so binding
// by position instead of by name would mix the buffers up. IncrementCounter returns the value
// before the increment, so a counter restarted at 0 hands out 0 to 63.
const char* const kSource = R"(Buffer<uint> g_textureInput : register(t3);
RWBuffer<uint> g_OutputDebugBufferUAV : register(u1);
RWStructuredBuffer<uint> g_nodeCountUAV : register(u2);
RWBuffer<uint> g_UAVSlots : register(u0);
[numthreads(64, 1, 1)] void CountCS(uint3 id : SV_DispatchThreadID) {
  g_OutputDebugBufferUAV[id.x] = g_textureInput[id.x] * 2u + 1u;
  g_UAVSlots[id.x] = g_nodeCountUAV.IncrementCounter();
}
)";

class ShaderDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx::SwapChainDesc desc{};
    desc.BufferDesc.Width = 64;
    desc.BufferDesc.Height = 64;
    desc.BufferDesc.Format = gfx::DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc = {1, 0};
    desc.BufferUsage = gfx::DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 1;
    desc.Windowed = true;
    gfx::D3D11CreateDeviceAndSwapChain(nullptr, gfx::D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                       gfx::D3D11_SDK_VERSION, &desc, swapChain.Put(), Gpu.Device.Put(),
                                       nullptr, Gpu.Context.Put());
    // Skipping in SetUp keeps the test body from running, so tests may use the device without
    // checking it.
    if (!Gpu.Device) GTEST_SKIP() << "no OpenGL 4.5 device here";
  }

  // The buffer's contents as 32-bit words, through a staging copy.
  std::vector<uint32_t> Read(const CStructuredBuffer& buffer) {
    gfx::Ref<gfx::Buffer> staging = CreateGPUBuffer(*Gpu.Device, buffer.ElementCount * 4, kBufferStaging, 4);
    Gpu.Context->CopyResource(staging, buffer.Buffer);
    gfx::MappedSubresource mapped{};
    // The words start as zeros and stay so if the map fails; the callers' comparisons then fail
    // instead of reading stale data.
    std::vector<uint32_t> words(buffer.ElementCount);
    if (gfx::Succeeded(Gpu.Context->Map(staging, 0, gfx::D3D11_MAP_READ, 0, &mapped)) && mapped.pData) {
      std::memcpy(words.data(), mapped.pData, words.size() * 4);
      Gpu.Context->Unmap(staging, 0);
    }
    return words;
  }

  // Declared before Gpu and so destroyed after it: the environment lets go of its device and
  // context first.
  gfx::Ref<gfx::SwapChain> swapChain;
  CGpuEnvironment Gpu;
};

TEST_F(ShaderDispatchTest, NamedBuffersAndTheCounterEntryReachTheDispatch) {
  gputest::CTempDir dir;
  dir.Write("Shaders/Count.hlsl", kSource);
  // The shader path below is relative, so this directory has to be current before RefreshShaders
  // compiles.
  gputest::CWorkingDirectory cwd(dir.Path());

  CStructuredBuffer input, output, slots, counter;
  input.ElementCount = output.ElementCount = slots.ElementCount = kThreads;
  // One element is enough, as the shader uses only the hidden counter and never the data.
  counter.ElementCount = 1;
  input.CreateUInt(*Gpu.Device, 0);
  output.CreateUInt(*Gpu.Device, kBufferUnorderedAccess);
  slots.CreateUInt(*Gpu.Device, kBufferUnorderedAccess);
  counter.CreateUInt(*Gpu.Device, kBufferUnorderedAccess | kBufferStructured);
  std::vector<uint32_t> values(kThreads);
  for (uint32_t i = 0; i < kThreads; ++i) values[i] = 1000 + i;
  Gpu.Context->UpdateSubresource(input.Buffer, 0, nullptr, values.data(), 0, 0);

  CComputeShader cs(Gpu);
  cs.SetSource(L"Shaders\\Count.hlsl", "CountCS");
  Gpu.RefreshShaders();
  ASSERT_FALSE(Gpu.HasShaderErrors());
  // Registering after the compile works because a name keeps one index whether it is requested or
  // registered first; BindParameters finds the value through that index.
  Gpu.ShaderResources.Register("g_textureInput", input.TypedSRV.get());
  Gpu.UnorderedAccess.Register("g_OutputDebugBufferUAV", output.UAV.get());
  Gpu.UnorderedAccess.Register("g_UAVSlots", slots.UAV.get());
  Gpu.UnorderedAccess.Register("g_nodeCountUAV", counter.UAV.get());

  // Initial count 0 restarts the hidden counter at every binding; -1 keeps counting on.
  const struct {
    uint32_t initialCount;
    // The lowest counter value the run hands out. The second run repeats 0 to show the restart;
    // the third goes on from there and takes 64 to 127.
    uint32_t firstSlot;
  } runs[] = {{0, 0}, {0, 0}, {gfx::kKeepUavCounter, kThreads}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run.initialCount);
    counter.UAV->InitialCount = run.initialCount;
    // BindParameters sets resources only, so the shader itself has to be set separately.
    Gpu.Context->CSSetShader(cs.Shader);
    cs.BindParameters();
    Gpu.Context->Dispatch(1, 1, 1);

    const std::vector<uint32_t> out = Read(output);
    // For example, element 5 holds 1005 and must come back as 2011.
    for (uint32_t i = 0; i < kThreads; ++i) ASSERT_EQ(out[i], values[i] * 2 + 1) << i;
    std::vector<uint32_t> taken = Read(slots);
    // Threads reach the counter in no fixed order. Once sorted, the values must be consecutive,
    // which shows that none was handed out twice or left out.
    std::sort(taken.begin(), taken.end());
    for (uint32_t i = 0; i < kThreads; ++i) ASSERT_EQ(taken[i], run.firstSlot + i) << i;
  }
}

}  // namespace
