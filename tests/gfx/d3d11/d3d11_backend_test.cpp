// The Direct3D 11 backend (Windows build; here under Wine + Xvfb): device and swap chain
// creation headless and on a window, every resource and view kind the renderer creates (its
// whole Init), clears, draws, Present, back-buffer and buffer read-back, hidden-counter initial
// counts read through CopyStructureCount and a buffer copy, timestamp and disjoint queries, the
// creations every backend refuses (the shared table of backend_contract.h), and the d3dcompiler
// path (from memory, from a file with the include handler, reflection).
//
// The shaders compiled here stay inside what Wine's HLSL compiler accepts (cbuffers, mul,
// Texture2D.Load and .Sample, RWTexture2D<uint> stores, SV_VertexID, bit operations; no function
// calls, ?:, discard, SampleLevel, structured buffers or compute semantics, no geometry shader),
// so the same test runs under Wine and on Windows with the real d3dcompiler_47.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../backend_contract.h"
#include "d3d11_native_support.h"
#include "gfx/gfx.h"
#include "gfx/hlsl.h"
#include "gpu/d3d_include.h"
#include "gpu/render_target.h"
#include "gpu/structured_buffer.h"
#include "measure/gpu_timer.h"
#include "platform/platform.h"
#include "renderer/renderer.h"
#include "renderer_device_objects.h"
#include "ui/tweakable.h"

namespace {

using namespace gfx;

// A small target whose sides differ, so that swapped width and height would show in the size
// checks.
constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;

// Headless device and a kWidth x kHeight back buffer with its render target view.
struct SDevice3D {
  // The gfx:: prefix keeps the type apart from the member of the same name. Members are released
  // in reverse order of declaration, so the view and the back buffer go before the swap chain and
  // context, and this device reference goes last.
  Ref<gfx::Device> Device;
  Ref<gfx::Context> Context;
  Ref<SwapChain> Swap;
  Ref<Texture2D> Back;
  Ref<RenderTargetView> Rtv;
  FeatureLevel Level{};

  // Creates the device, context and swap chain in one call, then fetches buffer 0 and makes a view
  // of it. Returns false at the first step that fails, so a test asserts the result before it
  // touches a member. A null window gives the headless form; width and height 0 leave the size to
  // the window.
  bool Create(WindowHandle window = nullptr, uint32_t width = kWidth, uint32_t height = kHeight) {
    SwapChainDesc sd = gfxcontract::SwapChainOf(width, height, window);
    if (Failed(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                             D3D11_SDK_VERSION, &sd, Swap.Put(), Device.Put(), &Level,
                                             Context.Put())))
      return false;
    // The order matters: GetBuffer fills Back, which the next call takes as its resource, and &&
    // stops before a null texture could be passed on.
    return Swap && Device && Context && Succeeded(Swap->GetBuffer(0, Back.Put())) &&
           Succeeded(Device->CreateRenderTargetView(Back, nullptr, Rtv.Put()));
  }
};

// Texels of a 2D texture through a staging copy (4 bytes each), top row first; empty on failure.
std::vector<uint32_t> ReadTexture(Device& device, Context& context, Texture2D* texture) {
  // The staging texture starts from the source's own description because CopyResource needs
  // matching size and format. One mip and one slice are then forced, so this helper suits textures
  // that have exactly those.
  Texture2DDesc desc{};
  texture->GetDesc(&desc);
  desc.MipLevels = desc.ArraySize = 1;
  desc.Usage = D3D11_USAGE_STAGING;
  // A staging texture can't be bound to the pipeline, so the bind and misc flags of the source
  // must be cleared or the creation fails.
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  Ref<Texture2D> staging;
  if (Failed(device.CreateTexture2D(&desc, nullptr, staging.Put()))) return {};
  context.CopyResource(staging, texture);
  MappedSubresource mapped{};
  // Mapping for reading waits until the GPU has finished the copy, so no separate flush or query
  // is needed.
  if (Failed(context.Map(staging, 0, D3D11_MAP_READ, 0, &mapped)) || !mapped.pData) return {};
  std::vector<uint32_t> texels(size_t(desc.Width) * desc.Height);
  // Rows are copied one at a time because the driver may pad them: RowPitch can be larger than
  // Width x 4. The result is tightly packed, so texel (x, y) is at index y x Width + x, which the
  // tests rely on.
  for (uint32_t y = 0; y < desc.Height; ++y)
    std::memcpy(&texels[size_t(y) * desc.Width],
                static_cast<const char*>(mapped.pData) + size_t(y) * mapped.RowPitch, desc.Width * 4);
  context.Unmap(staging, 0);
  return texels;
}

// Bytes of a buffer through a staging copy; empty on failure.
std::vector<uint8_t> ReadBuffer(Device& device, Context& context, Buffer* buffer) {
  // The staging copy takes over just the byte width. CopyResource needs equal sizes, while stride,
  // bind and misc flags have no use in a buffer that is merely read by the CPU.
  BufferDesc desc{};
  buffer->GetDesc(&desc);
  BufferDesc sd{};
  sd.ByteWidth = desc.ByteWidth;
  sd.Usage = D3D11_USAGE_STAGING;
  sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  Ref<Buffer> staging;
  if (Failed(device.CreateBuffer(&sd, nullptr, staging.Put()))) return {};
  context.CopyResource(staging, buffer);
  MappedSubresource mapped{};
  if (Failed(context.Map(staging, 0, D3D11_MAP_READ, 0, &mapped)) || !mapped.pData) return {};
  // A buffer has no rows, so one copy of ByteWidth bytes takes everything and the pitch is
  // ignored.
  std::vector<uint8_t> bytes(desc.ByteWidth);
  std::memcpy(bytes.data(), mapped.pData, bytes.size());
  context.Unmap(staging, 0);
  return bytes;
}

// The RGBA8 texel of a colour, red in the lowest byte.
uint32_t Rgba8(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // The casts come before the shifts so that alpha lands in bit 31 of an unsigned value instead of
  // overflowing an int. Rgba8(255, 0, 51, 255) gives 0xFF3300FF.
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// Counts texels equal to value.
size_t CountOf(const std::vector<uint32_t>& texels, uint32_t value) {
  size_t n = 0;
  // The comparison yields 0 or 1. Tests compare the sum with texels.size() to state that the whole
  // image has one colour, after first asserting the size, since an empty image would match as
  // well.
  for (uint32_t t : texels) n += t == value;
  return n;
}

TEST(D3d11Backend, HeadlessDeviceClearsPresentsAndReadsTheBackBufferBack) {
  SDevice3D d;
  ASSERT_TRUE(d.Create());
  // Feature levels grow numerically with capability, so a plain comparison accepts 11_0 and
  // anything above it.
  EXPECT_GE(uint32_t(d.Level), uint32_t(D3D_FEATURE_LEVEL_11_0));
  Texture2DDesc desc{};
  d.Back->GetDesc(&desc);
  EXPECT_EQ(desc.Width, kWidth);
  EXPECT_EQ(desc.Height, kHeight);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);

  const float colour[4] = {1.0f, 0.0f, 0.2f, 1.0f};  // 0.2 x 255 = 51
  d.Context->ClearRenderTargetView(d.Rtv, colour);
  EXPECT_EQ(d.Swap->Present(0, 0), S_OK);
  const std::vector<uint32_t> texels = ReadTexture(*d.Device, *d.Context, d.Back);
  ASSERT_EQ(texels.size(), size_t(kWidth) * kHeight);
  // The first texel is printed in hex on failure; the size assertion above makes sure that it
  // exists.
  EXPECT_EQ(CountOf(texels, Rgba8(255, 0, 51, 255)), texels.size()) << std::hex << texels[0];
}

// A mesh not loaded yet draws with zero counts and no buffers bound; that must draw nothing
// (Wine's wined3d faults on an empty DrawIndexed without an index buffer unless the backend
// skips it).
TEST(D3d11Backend, RefusedCreationsOfEveryBackendFailAndHandOutNothing) {
  SDevice3D d;
  ASSERT_TRUE(d.Create());
  for (const gfxcontract::SRefusedCreation& c : gfxcontract::RefusedCreations()) {
    const gfxcontract::SOutcome outcome = c.Create(*d.Device);
    // A row that is not ready ends the whole test, while a wrong result or a handed-out object is
    // noted and the remaining rows still run. The name tells which row it was.
    ASSERT_TRUE(outcome.Ready) << c.Name;
    EXPECT_TRUE(Failed(outcome.Result)) << c.Name;
    EXPECT_FALSE(outcome.HandedOut) << c.Name;
  }
}

TEST(D3d11Backend, EmptyDrawsWithNothingBoundDrawNothing) {
  SDevice3D d;
  ASSERT_TRUE(d.Create());
  const float colour[4] = {0.0f, 0.0f, 1.0f, 1.0f};
  // The clear gives a known colour. Nothing below may change a texel, so the final count compares
  // the whole image with this blue.
  d.Context->ClearRenderTargetView(d.Rtv, colour);
  d.Context->OMSetRenderTargets(1, d.Rtv.GetAddressOf(), nullptr);
  d.Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // No shader, layout, vertex or index buffer is bound from here on. The calls cover the ways to
  // ask for nothing: zero indices, zero indices with one instance, three indices with zero
  // instances, zero vertices, and a dispatch with one zero dimension.
  d.Context->DrawIndexed(0, 0, 0);
  d.Context->DrawIndexedInstanced(0, 1, 0, 0, 0);
  d.Context->DrawIndexedInstanced(3, 0, 0, 0, 0);
  d.Context->Draw(0, 0);
  d.Context->Dispatch(0, 1, 1);
  const std::vector<uint32_t> texels = ReadTexture(*d.Device, *d.Context, d.Back);
  ASSERT_EQ(texels.size(), size_t(kWidth) * kHeight);
  EXPECT_EQ(CountOf(texels, Rgba8(0, 0, 255, 255)), texels.size());
}

TEST(D3d11Backend, WindowSwapChainTakesTheClientSizeAndPresents) {
  uint32_t clientWidth = 0, clientHeight = 0;
  // The client size handed back is what the swap chain is checked against further down, not the
  // 200 x 120 asked for.
  WindowHandle window = CreateTestWindow(200, 120, &clientWidth, &clientHeight);
  ASSERT_NE(window, nullptr);
  {
    // The inner scope releases the swap chain and device before the window is destroyed below it.
    SDevice3D d;
    // Size 0 x 0: from the window, as the renderer asks for it.
    ASSERT_TRUE(d.Create(window, 0, 0));
    SwapChainDesc sd{};
    ASSERT_EQ(d.Swap->GetDesc(&sd), S_OK);
    EXPECT_EQ(sd.OutputWindow, window);
    EXPECT_EQ(sd.SwapEffect, DXGI_SWAP_EFFECT_DISCARD);
    Texture2DDesc desc{};
    d.Back->GetDesc(&desc);
    EXPECT_EQ(desc.Width, clientWidth);
    EXPECT_EQ(desc.Height, clientHeight);

    const float colour[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    d.Context->ClearRenderTargetView(d.Rtv, colour);
    // A discarded back buffer has undefined contents after Present: read it before.
    const std::vector<uint32_t> texels = ReadTexture(*d.Device, *d.Context, d.Back);
    ASSERT_EQ(texels.size(), size_t(desc.Width) * desc.Height);
    EXPECT_EQ(CountOf(texels, Rgba8(0, 255, 0, 255)), texels.size());
    // Several frames in a row show that the same view of buffer 0 can still be cleared after a
    // Present.
    for (int frame = 0; frame < 3; ++frame) {
      d.Context->ClearRenderTargetView(d.Rtv, colour);
      EXPECT_EQ(d.Swap->Present(0, 0), S_OK);
    }
    // The back buffer is the same gfx object on every GetBuffer.
    Ref<Texture2D> again;
    ASSERT_EQ(d.Swap->GetBuffer(0, again.Put()), S_OK);
    EXPECT_EQ(again.Get(), d.Back.Get());
  }
  DestroyTestWindow(window);
}

// Moves into an empty folder of its own for the test's lifetime, so that the renderer finds no
// Shaders\ there (Wine's compiler cannot compile the real ones), and back out afterwards.
class CScopedEmptyFolder {
 public:
  // Remembers the current directory, deletes what an earlier run may have left under this name,
  // then creates the folder and enters it. Removal reports into an error code because a missing
  // folder is no problem. Creating and entering throw on failure, so a test doesn't go on in the
  // wrong directory.
  explicit CScopedEmptyFolder(const char* name) {
    previous_ = std::filesystem::current_path();
    folder_ = std::filesystem::temp_directory_path() / name;
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
  }
  ~CScopedEmptyFolder() {
    // Leaves the folder before deleting it, because Windows refuses to remove the current
    // directory of a process. The removal's error is dropped, which at worst leaves files in the
    // temporary directory.
    std::filesystem::current_path(previous_);
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
  }
  const std::filesystem::path& Path() const { return folder_; }

 private:
  std::filesystem::path previous_, folder_;
};

TEST(D3d11Backend, RendererInitRunsEverySetUpStep) {
  std::vector<std::pair<CTweakable*, int32_t>> saved;
  // The tweakables form one linked list reached through a static head, so a changed index would be
  // seen by later tests in the same process. Their indices are noted before Init and put back at
  // the end.
  for (CTweakable* t = CTweakable::Head(); t; t = t->Next) saved.emplace_back(t, t->Index);
  CScopedEmptyFolder folder("penumbrix_d3d11_init");
  // Declared before the renderer, so it catches what Init writes and is still there when the
  // renderer is destroyed.
  platform::CDebugCapture debug;
  {
    auto renderer = std::make_unique<CRenderer>();
    // A null window makes the renderer headless, so the size has to be given. 320 x 200 returns
    // below as the size of the screen-sized targets.
    ASSERT_TRUE(renderer->Init(nullptr, 320, 200)) << debug.Text();
    const SRenderTargets& targets = renderer->GetTargets();
    const SComputeBuffers& buffers = renderer->GetBuffers();
    EXPECT_EQ(targets.BackBufferWidth, 320u);
    EXPECT_EQ(targets.BackBufferHeight, 200u);
    // No shader file here: every shader fails to compile and says so, and Init still goes on.
    EXPECT_TRUE(renderer->HasShaderErrors());
    // Both texts are expected: with no shader files the compile attempts have to be reported. The
    // backend's own prefix, looked for two lines further down, must be absent, so a resource or
    // view creation that logs there fails the test.
    EXPECT_NE(debug.Text().find("Compiling Shader"), std::string::npos) << debug.Text();
    EXPECT_NE(debug.Text().find("CRenderer::RefreshShaders()"), std::string::npos);
    EXPECT_EQ(debug.Text().find("gfx_d3d11:"), std::string::npos) << debug.Text();

    // The helper yields name and pointer pairs, so a null object is reported by its name.
    for (const auto& [name, object] : RendererDeviceObjects(*renderer)) EXPECT_NE(object, nullptr) << name;
    // The timer is a global that Init sets up. Each of its frames needs its disjoint query and
    // both stamps of each pair, since a missing one would otherwise go unnoticed until a scope
    // used it.
    for (const SGPUTimerFrame& frame : g_GPUTimer.Frames) {
      EXPECT_NE(frame.Disjoint, nullptr);
      for (const SGPUQueryPair& pair : frame.Pairs) {
        EXPECT_NE(pair.Begin, nullptr);
        EXPECT_NE(pair.End, nullptr);
      }
    }

    // The sizes and formats the real runtime accepted.
    struct STextureCase {
      const char* Name;
      Texture2D* Texture;
      uint32_t width, height;
      Format Format;
      uint32_t BindFlags;
    };
    // The depth textures are typeless because they are written through a depth view and read
    // through a float shader view, which one fully typed format can't serve. Scene depth, G-buffer
    // and shadow mask follow the 320 x 200 of Init; the shadow map and receiver grid have sizes of
    // their own.
    const STextureCase textures[] = {
        {"scene depth", targets.SceneDepth.Texture, 320, 200, DXGI_FORMAT_R32_TYPELESS,
         D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE},
        {"G-buffer A", targets.GBufferA.Texture, 320, 200, DXGI_FORMAT_R10G10B10A2_UNORM,
         D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE},
        {"shadow map", targets.ShadowMap.Texture, 2048, 2048, DXGI_FORMAT_R32_TYPELESS,
         D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE},
        {"shadow mask", targets.ShadowMask.Texture, 320, 200, DXGI_FORMAT_R8G8B8A8_UNORM,
         D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS},
        {"receiver grid", targets.ReceiverGrid.Texture, 1024, 1024, DXGI_FORMAT_R32_UINT,
         D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS},
    };
    for (const STextureCase& c : textures) {
      // Asserted because the next lines call through the pointer.
      ASSERT_NE(c.Texture, nullptr) << c.Name;
      Texture2DDesc desc{};
      c.Texture->GetDesc(&desc);
      EXPECT_EQ(desc.Width, c.width) << c.Name;
      EXPECT_EQ(desc.Height, c.height) << c.Name;
      EXPECT_EQ(desc.Format, c.Format) << c.Name;
      EXPECT_EQ(desc.BindFlags, c.BindFlags) << c.Name;
    }
    // The shader's view of scene depth must name a readable format, R32_FLOAT, although the
    // texture itself is typeless.
    ShaderResourceViewDesc depthView{};
    targets.SceneDepth.SRVEntry->View->GetDesc(&depthView);
    EXPECT_EQ(depthView.Format, DXGI_FORMAT_R32_FLOAT);
    // Byte widths of the large buffers: 335544320 is 320 MiB, 83886080 is 80 MiB and 4194304 is 4
    // MiB. The node counter is a single 4-byte element.
    const std::pair<const CStructuredBuffer*, uint32_t> sizes[] = {
        {&buffers.NodeBuffer, 335544320u},
        {&buffers.MainMemoryStack, 83886080u},
        {&buffers.NodeCounter, 4u},
        {&buffers.DebugBuffer, 4194304u},
    };
    for (const auto& [buffer, bytes] : sizes) {
      ASSERT_TRUE(buffer->Buffer);
      BufferDesc desc{};
      buffer->Buffer->GetDesc(&desc);
      EXPECT_EQ(desc.ByteWidth, bytes);
    }
    // The node counter's count lives beside the buffer, not in its bytes, and exists when the view
    // is created with the COUNTER flag. Without that flag the initial count at binding would have
    // no effect.
    UnorderedAccessViewDesc counterView{};
    buffers.NodeCounter.UAV->View->GetDesc(&counterView);
    EXPECT_EQ(counterView.Buffer.Flags, uint32_t(D3D11_BUFFER_UAV_FLAG_COUNTER));
    EXPECT_EQ(buffers.NodeCounter.UAV->InitialCount, 0u);
    // The text renderer compiles its shaders from memory; whether Wine's compiler takes them
    // is reported, not required.
    std::printf("text renderer initialised: %s\n", renderer->GetText().IsInitialised() ? "yes" : "no");
  }
  // Runs after the inner scope, when the renderer is already destroyed.
  for (auto& [t, index] : saved) t->Index = index;
}

// The program's window has a fixed size: after Init, Alt+Enter leaves its swap chain windowed
// (DXGI would otherwise switch it to full screen, as Wine does too).
TEST(D3d11Backend, RendererWindowStaysWindowedOnAltEnter) {
  uint32_t clientWidth = 0, clientHeight = 0;
  WindowHandle window = CreateTestWindow(200, 120, &clientWidth, &clientHeight);
  ASSERT_NE(window, nullptr);
  CScopedEmptyFolder folder("penumbrix_d3d11_alt_enter");
  platform::CDebugCapture debug;
  {
    // As above, the scope ends the renderer and its swap chain before the window goes.
    auto renderer = std::make_unique<CRenderer>();
    // No size is passed, so the swap chain takes the window's client size, which the width check
    // at the end relies on.
    ASSERT_TRUE(renderer->Init(window)) << debug.Text();
    // MakeWindowAssociation is the DXGI call that turns off its own Alt+Enter handling. The test
    // takes its name in the debug text as a sign that the call went wrong.
    EXPECT_EQ(debug.Text().find("MakeWindowAssociation"), std::string::npos) << debug.Text();
    PressAltEnter(window);
    SwapChainDesc sd{};
    ASSERT_EQ(renderer->GetSwapChain()->GetDesc(&sd), S_OK);
    // The description is read from the swap chain after the key press, so it shows the state the
    // press left behind. An unchanged width also rules out a resize.
    EXPECT_TRUE(sd.Windowed) << "Alt+Enter switched the swap chain to full screen";
    EXPECT_EQ(sd.BufferDesc.Width, clientWidth);
  }
  DestroyTestWindow(window);
}

// --- hidden counters ---

TEST(D3d11Backend, HiddenCounterTakesInitialCountsAtEveryBinding) {
  SDevice3D d;
  ASSERT_TRUE(d.Create());
  // The renderer's node counter: one structured 4-byte element with a counter UAV.
  CStructuredBuffer counter;
  // Set before the creation call, which sizes the buffer from it.
  counter.ElementCount = 1;
  counter.CreateUInt(*d.Device, kBufferStructured | kBufferUnorderedAccess);
  ASSERT_TRUE(counter.UAV && counter.UAV->View);

  struct SStep {
    bool PixelStage;  // bound through the output merger instead of the compute stage
    uint32_t InitialCount;
    uint32_t Expected;
  };
  // The rows are one sequence, not independent cases, because the counter keeps its value between
  // them. 7 is set and kept, then 0 and 123456 replace it; the pixel stage keeps 123456 and sets
  // 3, and the compute stage finds that 3 again. Reordering rows changes the expected values of
  // the keep rows.
  const SStep steps[] = {
      {false, 7, 7},
      {false, kKeepUavCounter, 7},
      {false, 0, 0},
      {false, 123456, 123456},
      {true, kKeepUavCounter, 123456},
      {true, 3, 3},
      {false, kKeepUavCounter, 3},
  };
  UnorderedAccessView* view = counter.UAV->View;
  // An array holding one null view is how a slot is emptied; the count stays 1.
  UnorderedAccessView* none = nullptr;
  for (const SStep& s : steps) {
    if (s.PixelStage) {
      // No render target is bound, and the view goes to slot 1. The initial count takes effect at
      // the binding itself, so no draw is needed.
      d.Context->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, nullptr, 1, 1, &view, &s.InitialCount);
      // Setting zero targets ends the output-merger binding, so the view is free for the read-back
      // and for the compute stage of the next row.
      d.Context->OMSetRenderTargets(0, nullptr, nullptr);
    } else {
      d.Context->CSSetUnorderedAccessViews(0, 1, &view, &s.InitialCount);
      d.Context->CSSetUnorderedAccessViews(0, 1, &none, nullptr);
    }
    // Read after each step while the view is unbound. The message names the stage and initial
    // count, with kKeepUavCounter printed as its number.
    EXPECT_EQ(ReadHiddenCounter(*d.Device, *d.Context, view), s.Expected)
        << (s.PixelStage ? "pixel" : "compute") << " stage, initial " << s.InitialCount;
  }
}

// --- buffers and UAV clears ---

TEST(D3d11Backend, BufferUploadsAndUavClearsReadBack) {
  SDevice3D d;
  ASSERT_TRUE(d.Create());
  BufferDesc desc{};
  desc.ByteWidth = 64;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  std::vector<uint8_t> initial(64);
  // The values run 1, 4, 7 up to 190 and stay below 256, so all 64 bytes differ and a shifted or
  // repeated byte is noticed.
  for (size_t i = 0; i < initial.size(); ++i) initial[i] = uint8_t(i * 3 + 1);
  // The two pitches are 0 because they have no meaning for a buffer.
  const SubresourceData data{initial.data(), 0, 0};
  Ref<Buffer> buffer;
  ASSERT_EQ(d.Device->CreateBuffer(&desc, &data, buffer.Put()), S_OK);
  // A failed read-back returns an empty vector, which differs from the 64 bytes and so fails here
  // too.
  EXPECT_EQ(ReadBuffer(*d.Device, *d.Context, buffer), initial);

  // A box update replaces bytes [16, 24) only.
  const uint8_t patch[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  // For a buffer the box counts bytes along x, with the right end excluded: 16 to 24 is eight
  // bytes. The other two axes must span 0 to 1, since an empty box copies nothing.
  const Box box{16, 0, 0, 24, 1, 1};
  d.Context->UpdateSubresource(buffer, 0, &box, patch, 0, 0);
  std::vector<uint8_t> expected = initial;
  std::memcpy(&expected[16], patch, sizeof(patch));
  EXPECT_EQ(ReadBuffer(*d.Device, *d.Context, buffer), expected);

  // The node buffer's kind (typed R32G32B32A32_UINT UAV) and the receiver grid's (R32_UINT
  // texture UAV) cleared with ClearUnorderedAccessViewUint.
  CStructuredBuffer nodes;
  // Eight elements of four 32-bit values make the 128 bytes asserted below.
  nodes.ElementCount = 8;
  nodes.CreateUInt4(*d.Device, kBufferUnorderedAccess);
  ASSERT_TRUE(nodes.UAV && nodes.UAV->View && nodes.TypedSRV && nodes.TypedSRV->View);
  // Values with the top bit set show that the clear stores the bits as given, with no conversion
  // through float or a signed range.
  const uint32_t values[4] = {1, 0xFFFFFFFFu, 3, 0x80000000u};
  d.Context->ClearUnorderedAccessViewUint(nodes.UAV->View, values);
  const std::vector<uint8_t> nodeBytes = ReadBuffer(*d.Device, *d.Context, nodes.Buffer);
  ASSERT_EQ(nodeBytes.size(), 8u * 16u);
  // Elements are compared one by one so that a failure names the first place where the pattern
  // breaks.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(std::memcmp(&nodeBytes[i * 16], values, 16), 0) << "element " << i;

  CRenderTarget grid;
  grid.Create(*d.Device, 32, 16, DXGI_FORMAT_R32_UINT, kTargetUnorderedAccess);
  ASSERT_TRUE(grid.UAVEntry && grid.UAVEntry->View);
  // The texture has one channel, so the first value fills the cells and the other three are
  // ignored.
  const uint32_t gridValue[4] = {0xFFFFFFFFu, 0, 0, 0};
  d.Context->ClearUnorderedAccessViewUint(grid.UAVEntry->View, gridValue);
  const std::vector<uint32_t> cells = ReadTexture(*d.Device, *d.Context, grid.Texture);
  ASSERT_EQ(cells.size(), 32u * 16u);
  EXPECT_EQ(CountOf(cells, 0xFFFFFFFFu), cells.size());
}

// --- queries ---

// GetData until the result is there, for at most ten seconds.
HRESULT WaitForData(Context& context, Query* query, void* data, uint32_t size) {
  // A steady clock, so that a change of the system time can't shorten or stretch the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  HRESULT hr = S_FALSE;
  // S_FALSE means not ready yet. Flags of 0 let GetData flush pending commands, without which the
  // loop could wait for work never submitted. A real error ends the loop at once. At the time
  // limit S_FALSE itself is returned, so callers compare with S_OK rather than use Succeeded,
  // which would accept it.
  while ((hr = context.GetData(query, data, size, 0)) == S_FALSE &&
         std::chrono::steady_clock::now() < until) {
  }
  return hr;
}

TEST(D3d11Backend, TimestampAndDisjointQueriesDeliverTicks) {
  SDevice3D d;
  ASSERT_TRUE(d.Create());
  // The disjoint query tells the tick frequency and whether the clock was steady over its span;
  // the two stamps mean something only inside that span.
  const QueryDesc disjointDesc{D3D11_QUERY_TIMESTAMP_DISJOINT, 0};
  const QueryDesc stampDesc{D3D11_QUERY_TIMESTAMP, 0};
  Ref<Query> disjoint, begin, end;
  ASSERT_EQ(d.Device->CreateQuery(&disjointDesc, disjoint.Put()), S_OK);
  ASSERT_EQ(d.Device->CreateQuery(&stampDesc, begin.Put()), S_OK);
  ASSERT_EQ(d.Device->CreateQuery(&stampDesc, end.Put()), S_OK);

  // The disjoint query brackets both stamps, with Begin first and End last. A timestamp query has
  // no Begin: End marks the moment.
  d.Context->Begin(disjoint);
  d.Context->End(begin);
  const float colour[4] = {0.5f, 0.5f, 0.5f, 1.0f};
  // Gives the GPU some work between the two stamps.
  for (int i = 0; i < 20; ++i) d.Context->ClearRenderTargetView(d.Rtv, colour);
  d.Context->End(end);
  d.Context->End(disjoint);
  d.Swap->Present(0, 0);

  QueryDataTimestampDisjoint frame{};
  ASSERT_EQ(WaitForData(*d.Context, disjoint, &frame, sizeof(frame)), S_OK);
  uint64_t t0 = 0, t1 = 0;
  ASSERT_EQ(WaitForData(*d.Context, begin, &t0, sizeof(t0)), S_OK);
  ASSERT_EQ(WaitForData(*d.Context, end, &t1, sizeof(t1)), S_OK);
  EXPECT_GT(frame.Frequency, 0u);
  // Equality is allowed, since the clears may take less than one tick.
  EXPECT_GE(t1, t0);
  // A wrong result size is misuse, not a result.
  uint32_t small = 0;
  // A timestamp is 8 bytes and 4 are offered. The query is already complete here, so the failure
  // comes from the size and not from waiting.
  EXPECT_TRUE(Failed(d.Context->GetData(begin, &small, sizeof(small), 0)));
}

TEST(D3d11Backend, GpuTimerCollectsEachFrameTwoFramesLater) {
  SDevice3D d;
  ASSERT_TRUE(d.Create());
  CGPUTimer timer;
  timer.Init(d.Device, d.Context);
  STimingSeries series("D3d11Clear(ms)");
  const float colour[4] = {0.1f, 0.2f, 0.3f, 1.0f};
  for (int frame = 0; frame < 5; ++frame) {
    // The order per frame is BeginFrame, scopes, EndFrame, Present. The inner block closes the
    // scope before EndFrame, so its second stamp still falls inside the frame.
    timer.BeginFrame();
    {
      CGPUTimerScope scope(series, timer);
      // A scope needs a free pair of queries; without one it would take no sample and the counts
      // below would not hold.
      EXPECT_TRUE(scope.HasPair());
      for (int i = 0; i < 10; ++i) d.Context->ClearRenderTargetView(d.Rtv, colour);
    }
    timer.EndFrame(false, nullptr);
    d.Swap->Present(0, 0);
    // Frames 0 and 1 collect slots that never began; from frame 2 on, one sample per frame.
    EXPECT_EQ(series.Count, frame < 2 ? 0 : frame - 1) << "frame " << frame;
  }
  // The limits are wide on purpose, because speed differs between machines. They still catch
  // negative times and values that were never converted to milliseconds.
  for (int i = 0; i < series.Count; ++i) {
    EXPECT_GE(series.Samples[i], 0.0f);
    EXPECT_LT(series.Samples[i], 10000.0f);
  }
  // Called while d still holds the device and context that the timer was initialised with.
  timer.Release();
}

// --- shaders ---

// Wine's compiler accepts this subset (see the file comment).
const char kShaders[] = R"(
cbuffer SColour : register(b0) { float4 Colour; };
cbuffer SViewConstants : register(b1) { row_major float4x4 WorldViewProj; };
Texture2D<float4> g_texture : register(t3);
struct VSIn { float3 pos : POSITION; float3 nrm : TEXCOORD2; float2 uv : TEXCOORD3; };
struct VSOut { float4 pos : SV_Position; float4 colour : TEXCOORD0; };
float4 FullScreenVS(uint id : SV_VertexID) : SV_Position {
  float2 p = float2((id << 1) & 2, id & 2);
  return float4(p.x * 2 - 1, 1 - p.y * 2, 0, 1);
}
VSOut MeshVS(VSIn i) {
  VSOut o;
  o.pos = mul(float4(i.pos, 1), WorldViewProj);
  o.colour = float4(i.nrm.xy, i.uv.x, 1);
  return o;
}
float4 ColourPS(float4 pos : SV_Position) : SV_Target { return Colour; }
float4 VaryingPS(VSOut i) : SV_Target { return i.colour; }
float4 LoadPS(float4 pos : SV_Position) : SV_Target { return g_texture.Load(int3(pos.xy, 0)); }
Texture2D font : register(t0);
SamplerState fontSampler : register(s0);
struct TextIn { float2 pos : POSITIONT; uint2 texCoord : TEXCOORD0; float4 colour : COLOR0; };
struct TextOut { float4 pos : SV_Position; float2 texCoord : TEXCOORD0; float4 colour : TEXCOORD1; };
TextOut TextVS(TextIn i) {
  TextOut o;
  o.pos = float4(i.pos, 0, 1);
  o.texCoord = i.texCoord / float2(256, 256);
  o.colour = i.colour;
  return o;
}
float4 TextPS(TextOut i) : SV_Target { return font.Sample(fontSampler, i.texCoord).a * i.colour; }
RWTexture2D<uint> g_UAVReceiverGrid : register(u1);
cbuffer SValue : register(b2) { uint Value; };
[numthreads(1, 1, 1)] void FillCS() { g_UAVReceiverGrid[uint2(3, 2)] = Value; }
float4 GridPS(float4 pos : SV_Position) : SV_Target {
  g_UAVReceiverGrid[uint2(pos.xy)] = uint(pos.x) + 100 * uint(pos.y);
  return 0;
}
)";

// Compiles one entry point of kShaders and returns its code, or an empty reference on failure,
// which callers test instead of the HRESULT. Messages are copied out only when asked for; without
// an error blob the text is empty.
Ref<IBlob> CompileMemory(const char* entry, const char* profile, std::string* messages = nullptr) {
  Ref<IBlob> code, errors;
  // The size leaves out the literal's closing zero byte. The file name merely labels messages, so
  // no such file has to exist, and no include handler is passed because the source includes
  // nothing.
  D3DCompile(kShaders, sizeof(kShaders) - 1, "Shaders\\Test.hlsl", nullptr, nullptr, entry, profile,
             D3DCOMPILE_ENABLE_STRICTNESS, 0, code.Put(), errors.Put());
  if (messages) *messages = BlobText(errors.Get());
  return code;
}

struct SBound {
  // The name is a copy, so an entry outlives the reflection it was read from. The defaulted
  // comparison covers all four fields and lets whole vectors be compared, where order counts too.
  std::string Name;
  ShaderInputType Type;
  uint32_t bindPoint, bindCount;
  bool operator==(const SBound&) const = default;
};
// Lists the resources bound by compiled code in the order reflection reports them. A resource
// whose description can't be read is left out, so the list comes out shorter than expected and the
// comparison fails.
std::vector<SBound> Reflected(IBlob* code) {
  Ref<IShaderReflection> reflection;
  if (Failed(D3DReflect(code->GetBufferPointer(), code->GetBufferSize(), reflection.Put()))) return {};
  ShaderDesc desc{};
  reflection->GetDesc(&desc);
  std::vector<SBound> out;
  for (uint32_t i = 0; i < desc.BoundResources; ++i) {
    ShaderInputBindDesc b{};
    if (Succeeded(reflection->GetResourceBindingDesc(i, &b)))
      out.push_back({b.Name, b.Type, b.BindPoint, b.BindCount});
  }
  ShaderInputBindDesc past{};
  // One past the last index must be refused. The check sits in the helper, so it runs for each
  // shader that can be reflected.
  EXPECT_EQ(reflection->GetResourceBindingDesc(desc.BoundResources, &past), E_INVALIDARG);
  return out;
}

TEST(D3d11Backend, CompilesFromMemoryAndReflectsTheBoundResources) {
  struct SCase {
    const char* Entry;
    const char* Profile;
    std::vector<SBound> Bound;
  };
  // The source declares more resources than any one entry point uses, and the lists hold just the
  // used ones with their register numbers: g_texture at t3 gives bind point 3. In TextPS the
  // sampler and the texture share bind point 0 and are told apart by type.
  const SCase cases[] = {
      {"FullScreenVS", "vs_5_0", {}},
      {"MeshVS", "vs_4_0", {{"SViewConstants", D3D_SIT_CBUFFER, 1, 1}}},
      {"ColourPS", "ps_5_0", {{"SColour", D3D_SIT_CBUFFER, 0, 1}}},
      {"LoadPS", "ps_4_0", {{"g_texture", D3D_SIT_TEXTURE, 3, 1}}},
      {"TextPS", "ps_4_0", {{"fontSampler", D3D_SIT_SAMPLER, 0, 1}, {"font", D3D_SIT_TEXTURE, 0, 1}}},
      {"FillCS",
       "cs_5_0",
       {{"g_UAVReceiverGrid", D3D_SIT_UAV_RWTYPED, 1, 1}, {"SValue", D3D_SIT_CBUFFER, 2, 1}}},
  };
  for (const SCase& c : cases) {
    std::string messages;
    Ref<IBlob> code = CompileMemory(c.Entry, c.Profile, &messages);
    ASSERT_TRUE(code) << c.Entry << ": " << messages;
    EXPECT_EQ(Reflected(code), c.Bound) << c.Entry;
  }
  std::string messages;
  // An unknown entry point must give both no code and a message, since the message is what a user
  // gets to see.
  EXPECT_FALSE(CompileMemory("NoSuchEntry", "ps_5_0", &messages));
  EXPECT_FALSE(messages.empty());
}

TEST(D3d11Backend, CompilesFromAFileWithTheIncludeHandler) {
  CScopedEmptyFolder folder("penumbrix_d3d11_include");
  std::filesystem::create_directories("Shaders");
  {
    // The inner scope closes both files, so their text is on disk before the compiler opens them.
    // The paths are relative to the temporary folder that the test has entered.
    std::ofstream file("Shaders/Include.hlsl", std::ios::binary);
    file << "#include \"AutoGenerated\"\n#include \"Shaders\\Colour.hlsl\"\n"
            "float4 IncludedPS(float4 pos : SV_Position) : SV_Target { return COLOUR * SCALE; }\n"
            "float4 MissingPS(float4 pos : SV_Position) : SV_Target { return 0; }\n";
    std::ofstream colour("Shaders/Colour.hlsl", std::ios::binary);
    colour << "#define COLOUR float4(0, 1, 0, 1)\n";
  }
  const std::string defines = "#define SCALE 0.4\n";
  // The handler gets the address of the string, which therefore stays in scope through both
  // compiles that use it.
  FD3DInclude include(&defines);
  Ref<IBlob> code, errors;
  D3DCompileFromFile(L"Shaders\\Include.hlsl", nullptr, &include, "IncludedPS", "ps_5_0",
                     D3DCOMPILE_ENABLE_STRICTNESS, 0, code.Put(), errors.Put());
  ASSERT_TRUE(code) << BlobText(errors.Get());

  // The compiled shader writes 0.4 x green: 102 of 255.
  SDevice3D d;
  ASSERT_TRUE(d.Create());
  Ref<IBlob> vsCode = CompileMemory("FullScreenVS", "vs_5_0");
  ASSERT_TRUE(vsCode);
  Ref<VertexShader> vs;
  Ref<PixelShader> ps;
  ASSERT_EQ(
      d.Device->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, vs.Put()),
      S_OK);
  ASSERT_EQ(d.Device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, ps.Put()),
            S_OK);
  // There is no default viewport; without one the triangle would cover nothing.
  const Viewport vp{0, 0, float(kWidth), float(kHeight), 0, 1};
  d.Context->RSSetViewports(1, &vp);
  d.Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  d.Context->VSSetShader(vs);
  d.Context->PSSetShader(ps);
  d.Context->OMSetRenderTargets(1, d.Rtv.GetAddressOf(), nullptr);
  // No vertex buffer is needed, as the vertex shader builds positions from the vertex number: 0, 1
  // and 2 become (-1, 1), (3, 1) and (-1, -3). This one triangle reaches beyond the target and so
  // covers all of it.
  d.Context->Draw(3, 0);
  const std::vector<uint32_t> texels = ReadTexture(*d.Device, *d.Context, d.Back);
  ASSERT_FALSE(texels.empty());
  // Alpha is scaled along with the colour, 0.4 x 1, so it is 102 too and not 255.
  EXPECT_EQ(CountOf(texels, Rgba8(0, 102, 0, 102)), texels.size()) << std::hex << texels[0];

  // A missing include: the handler fails, the compiler reports it, no code.
  {
    std::ofstream file("Shaders/Broken.hlsl", std::ios::binary);
    file << "#include \"Shaders\\Missing.hlsl\"\nfloat4 MissingPS() : SV_Target { return 0; }\n";
  }
  Ref<IBlob> broken, brokenErrors;
  D3DCompileFromFile(L"Shaders\\Broken.hlsl", nullptr, &include, "MissingPS", "ps_5_0", 0, 0, broken.Put(),
                     brokenErrors.Put());
  EXPECT_FALSE(broken);
  // The error blob has to exist as well, so that a failed include can be explained to the user.
  EXPECT_TRUE(brokenErrors);
}

// Writes Shaders\Chain0.hlsl including Chain1.hlsl ... including Chain<depth>.hlsl, which defines
// the entry point: depth includes nested.
void WriteIncludeChain(int depth) {
  // Writes depth + 1 files; for depth 2, Chain0 includes Chain1, Chain1 includes Chain2, and
  // Chain2 holds the entry point. Opening a file for writing empties it, so a longer chain can be
  // written over a shorter one: Chain31 ends the first chain and becomes a link in the second.
  for (int i = 0; i <= depth; ++i) {
    std::ofstream file("Shaders/Chain" + std::to_string(i) + ".hlsl", std::ios::binary);
    if (i < depth)
      file << "#include \"Shaders\\Chain" << i + 1 << ".hlsl\"\n";
    else
      file << "float4 ChainPS(float4 pos : SV_Position) : SV_Target { return 1; }\n";
  }
}

// Compiles one file with a handler of its own, so include counts and nesting start afresh on each
// call. Whether code came out goes into compiled, and the messages are returned for success as
// well as failure.
std::string CompileFileMessages(const wchar_t* file, const char* entry, bool* compiled) {
  const std::string defines;
  FD3DInclude include(&defines);
  Ref<IBlob> code, errors;
  D3DCompileFromFile(file, nullptr, &include, entry, "ps_5_0", 0, 0, code.Put(), errors.Put());
  *compiled = bool(code);
  return BlobText(errors.Get());
}

TEST(D3d11Backend, IncludesNestDeeperThan32FilesAreRefusedWithTheChain) {
  CScopedEmptyFolder folder("penumbrix_d3d11_depth");
  std::filesystem::create_directories("Shaders");
  struct SCase {
    int depth;
    bool compiles;
  };
  // The limit is tested from both sides. The starting file Chain0 is not counted, so depth 32
  // means 32 nested includes and still compiles, and 33 is the first to be refused.
  for (const SCase c : {SCase{31, true}, SCase{32, true}, SCase{33, false}}) {
    WriteIncludeChain(c.depth);
    bool compiled = false;
    const std::string messages = CompileFileMessages(L"Shaders\\Chain0.hlsl", "ChainPS", &compiled);
    EXPECT_EQ(compiled, c.compiles) << c.depth << ": " << messages;
    // The two sides must agree: the nesting message appears exactly when the compile is expected
    // to fail. This keeps a failure for some other reason from passing as the limit.
    EXPECT_EQ(messages.find("nested deeper than 32 files") != std::string::npos, !c.compiles) << messages;
  }
  // A cycle with no include guard: refused at the limit, the chain names both files.
  {
    std::ofstream a("Shaders/CycleA.hlsl", std::ios::binary);
    a << "#include \"Shaders\\CycleB.hlsl\"\nfloat4 CyclePS(float4 p : SV_Position) : SV_Target { return 0; "
         "}\n";
    std::ofstream b("Shaders/CycleB.hlsl", std::ios::binary);
    b << "#include \"Shaders\\CycleA.hlsl\"\n";
  }
  // Starts as true, so the false expected below has to come from the compile.
  bool compiled = true;
  const std::string messages = CompileFileMessages(L"Shaders\\CycleA.hlsl", "CyclePS", &compiled);
  EXPECT_FALSE(compiled);
  // The expected text holds the start of the chain, enough to see both files and the return to the
  // first. The rest of the chain is not compared.
  EXPECT_NE(messages.find("#include nested deeper than 32 files (an include cycle?): Shaders\\CycleA.hlsl -> "
                          "Shaders\\CycleB.hlsl -> Shaders\\CycleA.hlsl -> "),
            std::string::npos)
      << messages;
}

// Two files that include each other twice stay within the depth limit but branch at every level:
// the compile ends at the include count limit.
TEST(D3d11Backend, FilesIncludingEachOtherTwiceEndAtTheIncludeLimit) {
  CScopedEmptyFolder folder("penumbrix_d3d11_branching");
  std::filesystem::create_directories("Shaders");
  {
    // Each include line leads to two more, so the lines double with each level: eight levels hold
    // 2 + 4 + ... + 256 = 510. A nesting limit of 32 alone would let the work grow far beyond use,
    // hence the second limit on the total.
    std::ofstream a("Shaders/TwiceA.hlsl", std::ios::binary);
    a << "#include \"Shaders\\TwiceB.hlsl\"\n#include \"Shaders\\TwiceB.hlsl\"\n"
         "float4 TwicePS(float4 p : SV_Position) : SV_Target { return 0; }\n";
    std::ofstream b("Shaders/TwiceB.hlsl", std::ios::binary);
    b << "#include \"Shaders\\TwiceA.hlsl\"\n#include \"Shaders\\TwiceA.hlsl\"\n";
  }
  bool compiled = true;
  const std::string messages = CompileFileMessages(L"Shaders\\TwiceA.hlsl", "TwicePS", &compiled);
  EXPECT_FALSE(compiled);
  EXPECT_NE(messages.find("more than 256 #include lines followed in one compile"), std::string::npos)
      << messages;
}

// The include count limit at its edge: 256 #include lines one after another compile, the 257th
// is refused.
TEST(D3d11Backend, TwoHundredFiftySixSequentialIncludesCompileAndOneMoreDoesNot) {
  CScopedEmptyFolder folder("penumbrix_d3d11_sequential");
  std::filesystem::create_directories("Shaders");
  {
    std::ofstream guarded("Shaders/Guarded.hlsl", std::ios::binary);
    // The guard keeps g from being defined twice. The repeated include lines still count towards
    // the limit, although their text is skipped after the first.
    guarded << "#ifndef GUARDED_HLSL\n#define GUARDED_HLSL\nstatic const float g = 1;\n#endif\n";
  }
  struct SCase {
    int includes;
    bool compiles;
  };
  for (const SCase c : {SCase{256, true}, SCase{257, false}}) {
    {
      // Opened anew for each case, which empties the file, and closed by the block before the
      // compile reads it.
      std::ofstream main("Shaders/Sequential.hlsl", std::ios::binary);
      for (int i = 0; i < c.includes; ++i) main << "#include \"Shaders\\Guarded.hlsl\"\n";
      main << "float4 SequentialPS(float4 p : SV_Position) : SV_Target { return g; }\n";
    }
    // Starts as the opposite of the expected result, so a flag left unset would fail the test.
    bool compiled = !c.compiles;
    const std::string messages = CompileFileMessages(L"Shaders\\Sequential.hlsl", "SequentialPS", &compiled);
    EXPECT_EQ(compiled, c.compiles) << c.includes << ": " << messages;
    // As with the nesting limit, the message must be there for 257 includes and absent for 256.
    EXPECT_EQ(messages.find("more than 256 #include lines followed in one compile") != std::string::npos,
              !c.compiles)
        << c.includes << ": " << messages;
  }
}

TEST(D3d11Backend, DrawsTheRenderMeshVertexWithStatesAndRestoresThemThroughTheGetters) {
  SDevice3D d;
  ASSERT_TRUE(d.Create());
  Ref<IBlob> vsCode = CompileMemory("MeshVS", "vs_5_0");
  Ref<IBlob> psCode = CompileMemory("VaryingPS", "ps_5_0");
  ASSERT_TRUE(vsCode && psCode);
  Ref<VertexShader> vs;
  Ref<PixelShader> ps;
  Ref<InputLayout> layout;
  ASSERT_EQ(
      d.Device->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, vs.Put()),
      S_OK);
  ASSERT_EQ(
      d.Device->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, ps.Put()),
      S_OK);
  // The renderer's shared three-element layout of the 32-byte vertex.
  const InputElementDesc elements[3] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 2, DXGI_FORMAT_R32G32B32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT,
       D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 3, DXGI_FORMAT_R32G32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA,
       0},
  };
  // The vertex shader's code is passed because the layout is checked against its input signature.
  ASSERT_EQ(d.Device->CreateInputLayout(elements, 3, vsCode->GetBufferPointer(), vsCode->GetBufferSize(),
                                        layout.Put()),
            S_OK);
  // A quad over the left half of the target, clockwise (front faces with cull back), colour
  // (1, 0, 0) from the normal and texture coordinate.
  const float v[4][8] = {{-1, 1, 0.5f, 1, 0, 0, 0, 0},
                         {0, 1, 0.5f, 1, 0, 0, 0, 0},
                         {0, -1, 0.5f, 1, 0, 0, 0, 0},
                         {-1, -1, 0.5f, 1, 0, 0, 0, 0}};
  // Both triangles run clockwise around the quad and share the diagonal from corner 0 to corner 2.
  // With the other winding, culling would remove them and the left half would stay black.
  const uint32_t indices[6] = {0, 1, 2, 0, 2, 3};
  BufferDesc vbDesc{sizeof(v), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  BufferDesc ibDesc{sizeof(indices), D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
  const SubresourceData vbData{v, 0, 0}, ibData{indices, 0, 0};
  Ref<Buffer> vb, ib, cb;
  ASSERT_EQ(d.Device->CreateBuffer(&vbDesc, &vbData, vb.Put()), S_OK);
  ASSERT_EQ(d.Device->CreateBuffer(&ibDesc, &ibData, ib.Put()), S_OK);
  // A dynamic constant buffer written with Map(WRITE_DISCARD), like the view constants.
  BufferDesc cbDesc{64, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  ASSERT_EQ(d.Device->CreateBuffer(&cbDesc, nullptr, cb.Put()), S_OK);
  MappedSubresource mapped{};
  // WRITE_DISCARD gives memory with undefined contents, so the whole matrix is written, not a part
  // of it.
  ASSERT_EQ(d.Context->Map(cb, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(mapped.pData, identity, sizeof(identity));
  d.Context->Unmap(cb, 0);

  RasterizerDesc rd{};
  rd.FillMode = D3D11_FILL_SOLID;
  rd.CullMode = D3D11_CULL_BACK;
  DepthStencilDesc dd{};
  // Depth testing stays off in the zeroed description. The comparison is still named, as the valid
  // values start at 1 and a zero names none.
  dd.DepthFunc = D3D11_COMPARISON_ALWAYS;
  BlendDesc bd{};
  // Needed because the description starts zeroed, and a write mask of 0 would let no channel reach
  // the target.
  bd.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  Ref<RasterizerState> rs;
  Ref<DepthStencilState> ds;
  Ref<BlendState> bs;
  ASSERT_EQ(d.Device->CreateRasterizerState(&rd, rs.Put()), S_OK);
  ASSERT_EQ(d.Device->CreateDepthStencilState(&dd, ds.Put()), S_OK);
  ASSERT_EQ(d.Device->CreateBlendState(&bd, bs.Put()), S_OK);

  const float black[4] = {0, 0, 0, 1};
  d.Context->ClearRenderTargetView(d.Rtv, black);
  const Viewport vp{0, 0, float(kWidth), float(kHeight), 0, 1};
  d.Context->RSSetViewports(1, &vp);
  d.Context->RSSetState(rs);
  d.Context->OMSetDepthStencilState(ds, 0);
  // A null blend factor means 1 in all four channels, which the getter is checked for at the end.
  d.Context->OMSetBlendState(bs, nullptr, 0xFFFFFFFFu);
  d.Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  d.Context->IASetInputLayout(layout);
  // The stride must be the size of one row of v, eight floats. It is read back through the getter
  // below.
  const uint32_t stride = 32, offset = 0;
  d.Context->IASetVertexBuffers(0, 1, vb.GetAddressOf(), &stride, &offset);
  d.Context->IASetIndexBuffer(ib, DXGI_FORMAT_R32_UINT, 0);
  d.Context->VSSetShader(vs);
  // Slot 1 is where the shader declares SViewConstants, register b1.
  d.Context->VSSetConstantBuffers(1, 1, cb.GetAddressOf());
  d.Context->PSSetShader(ps);
  d.Context->OMSetRenderTargets(1, d.Rtv.GetAddressOf(), nullptr);
  d.Context->DrawIndexed(6, 0, 0);
  const std::vector<uint32_t> texels = ReadTexture(*d.Device, *d.Context, d.Back);
  ASSERT_EQ(texels.size(), size_t(kWidth) * kHeight);
  // Samples seven rows, 0 to 42. The quad's edge is at column 32, so column 5 lies well inside it
  // and column 59 well outside, clear of any rounding at the edge.
  for (uint32_t y = 0; y < kHeight; y += 7) {
    EXPECT_EQ(texels[y * kWidth + 5], Rgba8(255, 0, 0, 255)) << "left half, row " << y;
    EXPECT_EQ(texels[y * kWidth + kWidth - 5], Rgba8(0, 0, 0, 255)) << "right half, row " << y;
  }

  // The getters hand back the very objects that were set, with a reference each.
  Ref<RenderTargetView> target;
  Ref<DepthStencilView> depth;
  d.Context->OMGetRenderTargets(1, target.Put(), depth.Put());
  EXPECT_EQ(target.Get(), d.Rtv.Get());
  // No depth view was bound, so the getter must give null.
  EXPECT_EQ(depth.Get(), nullptr);
  Ref<VertexShader> gotVs;
  Ref<PixelShader> gotPs;
  Ref<InputLayout> gotLayout;
  Ref<Buffer> gotVb;
  // The receiving variables start with values other than the expected ones: stride 0 for 32,
  // offset 1 for 0, and below them mask 0 and stencil reference 9. A getter that writes nothing is
  // thereby noticed.
  uint32_t gotStride = 0, gotOffset = 1;
  Ref<RasterizerState> gotRs;
  Ref<BlendState> gotBs;
  Ref<DepthStencilState> gotDs;
  float factor[4] = {};
  uint32_t mask = 0, stencilRef = 9;
  // The two null arguments stand for class instances, which no shader here uses.
  d.Context->VSGetShader(gotVs.Put(), nullptr, nullptr);
  d.Context->PSGetShader(gotPs.Put(), nullptr, nullptr);
  d.Context->IAGetInputLayout(gotLayout.Put());
  d.Context->IAGetVertexBuffers(0, 1, gotVb.Put(), &gotStride, &gotOffset);
  d.Context->RSGetState(gotRs.Put());
  d.Context->OMGetBlendState(gotBs.Put(), factor, &mask);
  d.Context->OMGetDepthStencilState(gotDs.Put(), &stencilRef);
  EXPECT_EQ(gotVs.Get(), vs.Get());
  EXPECT_EQ(gotPs.Get(), ps.Get());
  EXPECT_EQ(gotLayout.Get(), layout.Get());
  EXPECT_EQ(gotVb.Get(), vb.Get());
  EXPECT_EQ(gotStride, 32u);
  EXPECT_EQ(gotOffset, 0u);
  EXPECT_EQ(gotRs.Get(), rs.Get());
  EXPECT_EQ(gotBs.Get(), bs.Get());
  EXPECT_EQ(factor[0], 1.0f);
  EXPECT_EQ(mask, 0xFFFFFFFFu);
  EXPECT_EQ(gotDs.Get(), ds.Get());
  EXPECT_EQ(stencilRef, 0u);
}

TEST(D3d11Backend, DrawsWithTheTextRenderersResourceKinds) {
  SDevice3D d;
  ASSERT_TRUE(d.Create());
  Ref<IBlob> vsCode = CompileMemory("TextVS", "vs_4_0");
  Ref<IBlob> psCode = CompileMemory("TextPS", "ps_4_0");
  ASSERT_TRUE(vsCode && psCode);
  Ref<VertexShader> vs;
  Ref<PixelShader> ps;
  Ref<InputLayout> layout;
  ASSERT_EQ(
      d.Device->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, vs.Put()),
      S_OK);
  ASSERT_EQ(
      d.Device->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, ps.Put()),
      S_OK);
  // The text vertex: position, 16-bit texel coordinates, RGBA8 colour.
  const InputElementDesc elements[3] = {
      {"POSITIONT", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R16G16_UINT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  ASSERT_EQ(d.Device->CreateInputLayout(elements, 3, vsCode->GetBufferPointer(), vsCode->GetBufferSize(),
                                        layout.Put()),
            S_OK);

  // The font's kind of texture: dynamic A8_UNORM, written through Map(WRITE_DISCARD) row by
  // row at the returned pitch. Left half 255, right half 0.
  Texture2DDesc td{};
  // The side must be 256, the number TextVS divides by to turn texel coordinates into 0 to 1.
  td.Width = td.Height = 256;
  td.MipLevels = td.ArraySize = 1;
  td.Format = DXGI_FORMAT_A8_UNORM;
  td.SampleDesc = {1, 0};
  td.Usage = D3D11_USAGE_DYNAMIC;
  td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  td.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  Ref<Texture2D> font;
  ASSERT_EQ(d.Device->CreateTexture2D(&td, nullptr, font.Put()), S_OK);
  MappedSubresource mapped{};
  ASSERT_EQ(d.Context->Map(font, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
  // Each row below gets 256 bytes, so a smaller pitch would make rows overwrite one another.
  ASSERT_GE(mapped.RowPitch, 256u);
  for (uint32_t y = 0; y < 256; ++y) {
    uint8_t* row = static_cast<uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch;
    std::memset(row, 255, 128);
    std::memset(row + 128, 0, 128);
  }
  d.Context->Unmap(font, 0);
  ShaderResourceViewDesc vd{};
  vd.Format = DXGI_FORMAT_A8_UNORM;
  vd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  // Starts at mip 0 and takes one level, the only one the texture has.
  vd.Texture2D = {0, 1};
  Ref<ShaderResourceView> fontView;
  ASSERT_EQ(d.Device->CreateShaderResourceView(font, &vd, fontView.Put()), S_OK);
  SamplerDesc sd{};
  // Point filtering keeps the border between the 255 and the 0 half sharp, so the sampled alpha is
  // either 1 or 0.
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
  sd.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
  Ref<SamplerState> sampler;
  ASSERT_EQ(d.Device->CreateSamplerState(&sd, sampler.Put()), S_OK);

  // One full-screen quad in a dynamic vertex buffer; texel x runs 0..256 across the target.
  struct STextVertex {
    float Pos[2];
    uint16_t Uv[2];
    uint32_t Colour;
  };
  // The size serves as the vertex stride, so padding in the struct would shift the attributes away
  // from the offsets of the layout.
  static_assert(sizeof(STextVertex) == 16);
  const uint32_t blue = Rgba8(0, 0, 255, 255);
  // Coordinates reach 256, the far edge of the last texel, which needs the 16-bit fields; a byte
  // would stop at 255.
  const STextVertex quad[6] = {{{-1, 1}, {0, 0}, blue},     {{1, 1}, {256, 0}, blue},
                               {{1, -1}, {256, 256}, blue}, {{-1, 1}, {0, 0}, blue},
                               {{1, -1}, {256, 256}, blue}, {{-1, -1}, {0, 256}, blue}};
  // The buffer has room for four quads, one of which is written and drawn, so the draw must take
  // its count from the text and not from the buffer size.
  BufferDesc bd{
      sizeof(quad) * 4, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  Ref<Buffer> vb;
  ASSERT_EQ(d.Device->CreateBuffer(&bd, nullptr, vb.Put()), S_OK);
  ASSERT_EQ(d.Context->Map(vb, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
  std::memcpy(mapped.pData, quad, sizeof(quad));
  d.Context->Unmap(vb, 0);

  const float black[4] = {0, 0, 0, 1};
  d.Context->ClearRenderTargetView(d.Rtv, black);
  const Viewport vp{0, 0, float(kWidth), float(kHeight), 0, 1};
  d.Context->RSSetViewports(1, &vp);
  d.Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  d.Context->IASetInputLayout(layout);
  const uint32_t stride = sizeof(STextVertex), offset = 0;
  d.Context->IASetVertexBuffers(0, 1, vb.GetAddressOf(), &stride, &offset);
  d.Context->VSSetShader(vs);
  d.Context->PSSetShader(ps);
  // Slot 0 of each kind matches font at t0 and fontSampler at s0.
  d.Context->PSSetShaderResources(0, 1, fontView.GetAddressOf());
  d.Context->PSSetSamplers(0, 1, sampler.GetAddressOf());
  d.Context->OMSetRenderTargets(1, d.Rtv.GetAddressOf(), nullptr);
  d.Context->Draw(6, 0);
  const std::vector<uint32_t> texels = ReadTexture(*d.Device, *d.Context, d.Back);
  ASSERT_EQ(texels.size(), size_t(kWidth) * kHeight);
  for (uint32_t y = 0; y < kHeight; y += 5) {
    // Column 3 samples texel 3.5 / 64 x 256 = 14, in the filled half, where alpha 1 leaves the
    // blue as it is. Column 61 samples texel 246, where alpha 0 turns the whole colour to zero.
    // The clear left alpha 255, so a zero alpha there also proves that the quad was drawn over the
    // right half.
    EXPECT_EQ(texels[y * kWidth + 3], blue) << "row " << y;
    EXPECT_EQ(texels[y * kWidth + kWidth - 3], Rgba8(0, 0, 0, 0)) << "row " << y;
  }
  Ref<ShaderResourceView> gotView;
  Ref<SamplerState> gotSampler;
  d.Context->PSGetShaderResources(0, 1, gotView.Put());
  d.Context->PSGetSamplers(0, 1, gotSampler.Put());
  EXPECT_EQ(gotView.Get(), fontView.Get());
  EXPECT_EQ(gotSampler.Get(), sampler.Get());
}

// The receiver grid's two writers: a compute dispatch, and a pixel shader writing the UAV with
// no render target bound (the draw covers the viewport).
TEST(D3d11Backend, ComputeAndPixelStagesWriteUnorderedAccessViews) {
  SDevice3D d;
  ASSERT_TRUE(d.Create());
  CRenderTarget grid;
  grid.Create(*d.Device, 32, 16, DXGI_FORMAT_R32_UINT, kTargetUnorderedAccess);
  ASSERT_TRUE(grid.UAVEntry && grid.UAVEntry->View);
  const uint32_t zero[4] = {0, 0, 0, 0};
  // A known start: a cell that no shader reaches stays 0, which differs from the expected x + 100
  // y everywhere but in cell (0, 0).
  d.Context->ClearUnorderedAccessViewUint(grid.UAVEntry->View, zero);

  Ref<IBlob> csCode = CompileMemory("FillCS", "cs_5_0");
  Ref<IBlob> vsCode = CompileMemory("FullScreenVS", "vs_5_0");
  Ref<IBlob> psCode = CompileMemory("GridPS", "ps_5_0");
  ASSERT_TRUE(csCode && vsCode && psCode);
  Ref<ComputeShader> cs;
  Ref<VertexShader> vs;
  Ref<PixelShader> ps;
  ASSERT_EQ(
      d.Device->CreateComputeShader(csCode->GetBufferPointer(), csCode->GetBufferSize(), nullptr, cs.Put()),
      S_OK);
  ASSERT_EQ(
      d.Device->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, vs.Put()),
      S_OK);
  ASSERT_EQ(
      d.Device->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, ps.Put()),
      S_OK);
  // Constant buffers come in multiples of 16 bytes, so the one value is padded with three zeros.
  // It is placed first, where SValue has its single member.
  const uint32_t value[4] = {0xC0FFEEu, 0, 0, 0};
  BufferDesc cbDesc{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  const SubresourceData cbData{value, 0, 0};
  Ref<Buffer> cb;
  ASSERT_EQ(d.Device->CreateBuffer(&cbDesc, &cbData, cb.Put()), S_OK);

  // Pixel stage first: every cell gets x + 100 y.
  const Viewport vp{0, 0, 32, 16, 0, 1};
  // With no render target bound, the viewport alone decides which pixels the shader runs for, so
  // it has the size of the grid.
  d.Context->RSSetViewports(1, &vp);
  d.Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  d.Context->VSSetShader(vs);
  d.Context->PSSetShader(ps);
  UnorderedAccessView* view = grid.UAVEntry->View;
  // Slot 1 matches register u1 in GridPS. The zero that GridPS returns as its colour goes nowhere,
  // as no target is bound.
  d.Context->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, nullptr, 1, 1, &view, nullptr);
  d.Context->Draw(3, 0);
  // The view must leave the output merger before the compute stage takes it, since a resource
  // can't be bound for writing in both places at once.
  d.Context->OMSetRenderTargets(0, nullptr, nullptr);

  // Then one compute thread overwrites cell (3, 2) with the constant.
  d.Context->CSSetShader(cs);
  // Slot 2 is register b2, where FillCS reads Value.
  d.Context->CSSetConstantBuffers(2, 1, cb.GetAddressOf());
  d.Context->CSSetUnorderedAccessViews(1, 1, &view, nullptr);
  // One group of one thread, so exactly one cell is written.
  d.Context->Dispatch(1, 1, 1);
  UnorderedAccessView* none = nullptr;
  d.Context->CSSetUnorderedAccessViews(1, 1, &none, nullptr);

  const std::vector<uint32_t> cells = ReadTexture(*d.Device, *d.Context, grid.Texture);
  ASSERT_EQ(cells.size(), 32u * 16u);
  size_t wrong = 0;
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 32; ++x) {
      // The pixel stage left 3 + 100 x 2 = 203 in cell (3, 2), so finding the constant there shows
      // that the dispatch ran after the draw. The other cells show that it touched nothing else.
      const uint32_t expected = (x == 3 && y == 2) ? 0xC0FFEEu : x + 100 * y;
      wrong += cells[y * 32 + x] != expected;
    }
  EXPECT_EQ(wrong, 0u) << "cell (0,0) " << cells[0] << ", (3,2) " << std::hex << cells[2 * 32 + 3];
}

// kKeepRenderTargets as the render-target count keeps the bound targets while the UAVs change.
TEST(D3d11Backend, UavBindingCanKeepTheBoundRenderTargets) {
  SDevice3D d;
  ASSERT_TRUE(d.Create());
  CRenderTarget grid;
  // As large as the back buffer, so each pixel of the draw has a cell of its own.
  grid.Create(*d.Device, kWidth, kHeight, DXGI_FORMAT_R32_UINT, kTargetUnorderedAccess);
  ASSERT_TRUE(grid.UAVEntry && grid.UAVEntry->View);
  Ref<IBlob> vsCode = CompileMemory("FullScreenVS", "vs_5_0");
  Ref<IBlob> psCode = CompileMemory("GridPS", "ps_5_0");
  ASSERT_TRUE(vsCode && psCode);
  Ref<VertexShader> vs;
  Ref<PixelShader> ps;
  ASSERT_EQ(
      d.Device->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, vs.Put()),
      S_OK);
  ASSERT_EQ(
      d.Device->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, ps.Put()),
      S_OK);
  const float blue[4] = {0, 0, 1, 1};
  // Blue is the sign of a lost target: if the UAV call unbound the back buffer, its texels would
  // keep this colour instead of becoming 0.
  d.Context->ClearRenderTargetView(d.Rtv, blue);
  const Viewport vp{0, 0, float(kWidth), float(kHeight), 0, 1};
  d.Context->RSSetViewports(1, &vp);
  d.Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  d.Context->VSSetShader(vs);
  d.Context->PSSetShader(ps);
  // The target has to be bound first, because the next call keeps what is there. It fills slot 0,
  // so the view goes to slot 1.
  d.Context->OMSetRenderTargets(1, d.Rtv.GetAddressOf(), nullptr);
  UnorderedAccessView* view = grid.UAVEntry->View;
  d.Context->OMSetRenderTargetsAndUnorderedAccessViews(kKeepRenderTargets, nullptr, nullptr, 1, 1, &view,
                                                       nullptr);
  d.Context->Draw(3, 0);
  d.Context->OMSetRenderTargets(0, nullptr, nullptr);

  // The pixel shader returned 0 into the kept back buffer and wrote the grid.
  const std::vector<uint32_t> back = ReadTexture(*d.Device, *d.Context, d.Back);
  ASSERT_EQ(back.size(), size_t(kWidth) * kHeight);
  // GridPS returns 0 in all four channels, so alpha is 0 as well and differs from the clear's 255.
  EXPECT_EQ(CountOf(back, 0u), back.size());
  const std::vector<uint32_t> cells = ReadTexture(*d.Device, *d.Context, grid.Texture);
  ASSERT_EQ(cells.size(), size_t(kWidth) * kHeight);
  // Cell (7, 5) holds 7 + 100 x 5. One cell is enough here, as the test above checks the whole
  // pattern.
  EXPECT_EQ(cells[5 * kWidth + 7], 507u);
}

}  // namespace
