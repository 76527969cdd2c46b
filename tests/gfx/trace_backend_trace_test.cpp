// The trace backend: exact call records, kept contents, reference counts, live objects and
// injected failures.
#include "gfx/trace/trace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "backend_contract.h"
#include "gfx/gfx.h"
#include "gfx/hlsl.h"
#include "platform/platform.h"

namespace {

using namespace gfx;

// A device, context and swap chain; checks on exit that nothing it created is still alive.
class TraceTest : public ::testing::Test {
 protected:
  // A failed assertion here makes gtest skip the test body but still run TearDown, so TearDown has
  // to cope with holders that Create left empty.
  void SetUp() override { ASSERT_TRUE(Create()); }
  // Runs after the test body, so the test's own local holders are already gone and the count
  // covers what the fixture holds plus anything leaked. The three holders must be emptied before
  // counting, or they would count as leaks themselves. Options are reset last so that a padding,
  // size or failure set by one test doesn't reach the SetUp of the next.
  void TearDown() override {
    swapChain = nullptr;
    context = nullptr;
    device = nullptr;
    EXPECT_EQ(trace::LiveObjectCount(), 0u) << Leaks();
    trace::ResetOptions();
  }

  // Builds the swap chain description from the arguments and fills all three holders with one
  // call. Options that act at creation, such as the back buffer size, must be set beforehand.
  // Tests that call this again empty the holders first. A failing result or a missing object gives
  // false, which DeviceCreationCanFail relies on.
  bool Create(uint32_t width = 0, uint32_t height = 0, WindowHandle window = nullptr) {
    const SwapChainDesc desc = gfxcontract::SwapChainOf(width, height, window);
    const HRESULT hr =
        CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                 &desc, swapChain.Put(), device.Put(), nullptr, context.Put());
    t = trace::Of(device.Get());
    return Succeeded(hr) && device && context && swapChain && t;
  }

  // Builds the text for a failed count check. It is streamed into the EXPECT macro, so gtest
  // evaluates it just when the check fails, at which point the names are those still alive.
  static std::string Leaks() {
    std::string s = "still alive:";
    for (const std::string& n : trace::LiveObjectNames()) s += " " + n;
    return s;
  }

  // The result code is dropped on purpose: a refused creation shows up as an empty holder, which
  // callers test. MiscFlags and StructureByteStride stay zero, so a structured buffer needs its
  // own description. Without init the data pointer is passed as null, and the call record then
  // reads "null".
  Ref<Buffer> MakeBuffer(uint32_t bytes, Usage usage, uint32_t bind, uint32_t cpu = 0,
                         const void* init = nullptr) {
    BufferDesc d{};
    d.ByteWidth = bytes;
    d.Usage = usage;
    d.BindFlags = bind;
    d.CPUAccessFlags = cpu;
    SubresourceData data{init, 0, 0};
    Ref<Buffer> b;
    device->CreateBuffer(&d, init ? &data : nullptr, b.Put());
    return b;
  }

  // One mip, one slice, one sample and no initial data. As in MakeBuffer, failure is visible to
  // the caller as an empty holder.
  Ref<Texture2D> MakeTexture(uint32_t w, uint32_t h, Format format, uint32_t bind,
                             Usage usage = D3D11_USAGE_DEFAULT, uint32_t cpu = 0) {
    Texture2DDesc d{};
    d.Width = w;
    d.Height = h;
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Format = format;
    d.SampleDesc = {1, 0};
    d.Usage = usage;
    d.BindFlags = bind;
    d.CPUAccessFlags = cpu;
    Ref<Texture2D> tex;
    device->CreateTexture2D(&d, nullptr, tex.Put());
    return tex;
  }

  // Emptied in TearDown rather than left to the destructor, because the live object count has to
  // be taken after they are gone.
  Ref<Device> device;
  Ref<Context> context;
  Ref<SwapChain> swapChain;
  // A plain pointer that owns nothing, fetched anew from the device by each Create.
  // ReleasingTheDeviceFirstLeavesObjectsUsable reads it after device is emptied, while the context
  // is still alive.
  trace::Trace* t = nullptr;
};

// Names are numbered per kind in order of appearance, so the order of creation matters here: the
// back buffer is tex#1, which makes the depth texture tex#2. Moving a creation changes the
// expected strings.
TEST_F(TraceTest, RecordsAShortSequenceExactly) {
  Ref<Texture2D> back;
  ASSERT_TRUE(Succeeded(swapChain->GetBuffer(0, back.Put())));
  Ref<RenderTargetView> rtv;
  device->CreateRenderTargetView(back.Get(), nullptr, rtv.Put());
  // The typeless format lets one texture serve both views: the depth view reads it as D32_FLOAT
  // (40 in the record) and the shader view as R32_FLOAT (41). The two bind flags combine as 0x40 |
  // 0x8 = 0x48.
  Ref<Texture2D> depth =
      MakeTexture(64, 32, DXGI_FORMAT_R32_TYPELESS, D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE);
  DepthStencilViewDesc dd{};
  dd.Format = DXGI_FORMAT_D32_FLOAT;
  dd.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
  Ref<DepthStencilView> dsv;
  device->CreateDepthStencilView(depth.Get(), &dd, dsv.Put());
  ShaderResourceViewDesc sd{};
  sd.Format = DXGI_FORMAT_R32_FLOAT;
  sd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  sd.Texture2D.MipLevels = 1;
  Ref<ShaderResourceView> srv;
  device->CreateShaderResourceView(depth.Get(), &sd, srv.Put());
  // 144 is 9 * 16; a constant buffer whose size isn't a multiple of 16 is refused, as
  // InvalidDescriptionsFail checks.
  Ref<Buffer> cb = MakeBuffer(144, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE);
  ASSERT_TRUE(rtv && dsv && srv && cb) << t->Dump();

  // The filter keeps the device's calls, so the swap chain's GetBuffer is not in this list.
  // Enumerations appear as decimal numbers and flag fields as hexadecimal.
  EXPECT_EQ(
      t->Texts(trace::Source::Device),
      (std::vector<std::string>{
          "CreateRenderTargetView(tex#1, null) -> rtv#1",
          "CreateTexture2D({Width=64, Height=32, MipLevels=1, ArraySize=1, Format=39, SampleDesc={1, 0}, "
          "Usage=0, BindFlags=0x48, CPUAccessFlags=0x0, MiscFlags=0x0}, null) -> tex#2",
          "CreateDepthStencilView(tex#2, {Format=40, ViewDimension=3, Flags=0x0, Texture2D={0}}) -> dsv#1",
          "CreateShaderResourceView(tex#2, {Format=41, ViewDimension=4, Texture2D={0, 1}}) -> srv#1",
          "CreateBuffer({ByteWidth=144, Usage=2, BindFlags=0x4, CPUAccessFlags=0x10000, MiscFlags=0x0, "
          "StructureByteStride=0}, null) -> buf#1",
      }));
  // Drops the records but not the object names: the calls below still refer to rtv#1, dsv#1 and
  // buf#1.
  t->ClearCalls();

  RenderTargetView* rtvs[] = {rtv.Get()};
  context->OMSetRenderTargets(1, rtvs, dsv.Get());
  const Viewport vp{0, 0, 1920, 1080, 0, 1};
  context->RSSetViewports(1, &vp);
  const float clear[4] = {0.0f, 0.2f, 0.4f, 1.0f};
  context->ClearRenderTargetView(rtv.Get(), clear);
  context->ClearDepthStencilView(dsv.Get(), D3D11_CLEAR_DEPTH, 1.0f, 0);
  // The null in the middle checks that an empty slot is recorded in place rather than skipped.
  // Starting at slot 2, the three entries land in slots 2, 3 and 4.
  ShaderResourceView* srvs[] = {srv.Get(), nullptr, srv.Get()};
  context->PSSetShaderResources(2, 3, srvs);
  MappedSubresource m{};
  ASSERT_TRUE(Succeeded(context->Map(cb.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m)));
  context->Unmap(cb.Get(), 0);
  context->VSSetConstantBuffers(0, 1, cb.GetAddressOf());
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->DrawIndexedInstanced(6, 10, 0, 0, 0);
  // Null arrays with zero counts must be accepted and recorded as "null", and the call still has
  // to clear the targets bound earlier.
  context->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, nullptr, 0, 0, nullptr, nullptr);
  context->Dispatch(119, 32, 1);
  swapChain->Present(0, 0);

  // Without a source argument the list mixes context and swap chain calls in the order they were
  // made, which is why Present closes it. Map's 4 is D3D11_MAP_WRITE_DISCARD and the 0 after an
  // arrow is S_OK.
  EXPECT_EQ(t->Texts(), (std::vector<std::string>{
                            "OMSetRenderTargets(1, [rtv#1], dsv#1)",
                            "RSSetViewports(1, [{0, 0, 1920, 1080, 0, 1}])",
                            "ClearRenderTargetView(rtv#1, [0, 0.2, 0.4, 1])",
                            "ClearDepthStencilView(dsv#1, 0x1, 1, 0)",
                            "PSSetShaderResources(2, 3, [srv#1, null, srv#1])",
                            "Map(buf#1, 0, 4, 0) -> 0",
                            "Unmap(buf#1, 0)",
                            "VSSetConstantBuffers(0, 1, [buf#1])",
                            "IASetPrimitiveTopology(4)",
                            "DrawIndexedInstanced(6, 10, 0, 0, 0)",
                            "OMSetRenderTargetsAndUnorderedAccessViews(0, null, null, 0, 0, null, null)",
                            "Dispatch(119, 32, 1)",
                            "Present(0, 0) -> 0",
                        }));
  EXPECT_EQ(t->Count("Map"), 1u);
  EXPECT_EQ(t->PresentCount(), 1u);
  // OMSetRenderTargetsAndUnorderedAccessViews with nothing unbinds the targets.
  EXPECT_EQ(trace::State(context.Get())->renderTargets[0], nullptr);
  // Slot 4 is start slot 2 plus index 2, the last entry of srvs.
  EXPECT_EQ(trace::State(context.Get())->ps.shaderResources[4], srv.Get());
}

TEST_F(TraceTest, UnorderedAccessViewsAndCounters) {
  // Filled in by hand because the counter flag needs a structured buffer, and MakeBuffer sets
  // neither the misc flag nor the stride.
  BufferDesc d{};
  d.ByteWidth = 4;
  d.Usage = D3D11_USAGE_DEFAULT;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
  d.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
  d.StructureByteStride = 4;
  Ref<Buffer> counted;
  ASSERT_TRUE(Succeeded(device->CreateBuffer(&d, nullptr, counted.Put())));
  UnorderedAccessViewDesc ud{};
  ud.Format = DXGI_FORMAT_UNKNOWN;
  ud.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
  // First element 0, one element, with a hidden counter. One element is the whole buffer: 4 bytes
  // at a stride of 4.
  ud.Buffer = {0, 1, D3D11_BUFFER_UAV_FLAG_COUNTER};
  Ref<UnorderedAccessView> uav;
  ASSERT_TRUE(Succeeded(device->CreateUnorderedAccessView(counted.Get(), &ud, uav.Put())));
  t->ClearCalls();

  UnorderedAccessView* views[] = {uav.Get(), nullptr, uav.Get()};
  // Slots 0 and 2 name the same view. Slot 0 sets its counter to 7 and slot 2 asks to keep it, so
  // 7 must survive; treating the keep value as a number would overwrite it. It is recorded as -1.
  const uint32_t counts[] = {7, kKeepUavCounter, kKeepUavCounter};
  context->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, nullptr, 0, 3, views, counts);
  EXPECT_EQ(trace::UavCounter(uav.Get()), 7u);
  const uint32_t keep = kKeepUavCounter;
  // Rebinding with the keep value leaves the counter at 7, while the next call passes a real 0 and
  // does reset it. The pair shows that zero is a value and not a way of saying "leave alone".
  context->CSSetUnorderedAccessViews(1, 1, uav.GetAddressOf(), &keep);
  EXPECT_EQ(trace::UavCounter(uav.Get()), 7u);
  const uint32_t zero = 0;
  context->CSSetUnorderedAccessViews(1, 1, uav.GetAddressOf(), &zero);
  EXPECT_EQ(trace::UavCounter(uav.Get()), 0u);
  const uint32_t all[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  context->ClearUnorderedAccessViewUint(uav.Get(), all);
  EXPECT_EQ(t->Texts(),
            (std::vector<std::string>{
                "OMSetRenderTargetsAndUnorderedAccessViews(0, null, null, 0, 3, [uav#1, null, uav#1], "
                "[7, -1, -1])",
                "CSSetUnorderedAccessViews(1, 1, [uav#1], [-1])",
                "CSSetUnorderedAccessViews(1, 1, [uav#1], [0])",
                "ClearUnorderedAccessViewUint(uav#1, [0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF])",
            }));
  // This pointer follows the live state and is not a snapshot: the checks after OMSetRenderTargets
  // read through it again and see the slots emptied. The compute bindings made above have left the
  // output slots untouched.
  const trace::BoundState* s = trace::State(context.Get());
  EXPECT_EQ(s->omUavs[0], uav.Get());
  EXPECT_EQ(s->omUavs[1], nullptr);
  EXPECT_EQ(s->omUavs[2], uav.Get());
  // OMSetRenderTargets unbinds the pixel-stage unordered-access views.
  context->OMSetRenderTargets(0, nullptr, nullptr);
  EXPECT_EQ(s->omUavs[0], nullptr);
  EXPECT_EQ(s->omUavs[2], nullptr);
}

// --- contents ---

TEST_F(TraceTest, KeepsInitialDataMapWritesAndUpdateBoxes) {
  const uint32_t init[4] = {1, 2, 3, 4};
  Ref<Buffer> vb = MakeBuffer(16, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, init);
  ASSERT_TRUE(vb);
  auto bytes = trace::Contents(vb.Get());
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(std::memcmp(bytes.data(), init, 16), 0);

  // A byte box writes exactly its range.
  const uint32_t patch[2] = {0xAAAAAAAA, 0xBBBBBBBB};
  // The order is left, top, front, right, bottom, back, and the far edges are exclusive. For a
  // buffer left and right are bytes, so 4 to 12 covers 8 bytes: elements 1 and 2 change, 0 and 3
  // stay.
  const Box box{4, 0, 0, 12, 1, 1};
  // Clears the creation record so that the update is Calls()[0].
  t->ClearCalls();
  context->UpdateSubresource(vb.Get(), 0, &box, patch, 0, 0);
  uint32_t now[4];
  std::memcpy(now, trace::Contents(vb.Get()).data(), 16);
  EXPECT_EQ(now[0], 1u);
  EXPECT_EQ(now[1], 0xAAAAAAAAu);
  EXPECT_EQ(now[2], 0xBBBBBBBBu);
  EXPECT_EQ(now[3], 4u);
  ASSERT_EQ(t->Calls().size(), 1u);
  EXPECT_EQ(t->Calls()[0].Text(), "UpdateSubresource(buf#1, 0, {4, 0, 0, 12, 1, 1}, <8 bytes>, 0, 0)");
  // No size is passed to the call, so the recorded length comes from the box: 12 - 4 = 8 bytes.
  EXPECT_EQ(t->Calls()[0].data, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(patch),
                                                     reinterpret_cast<const uint8_t*>(patch) + 8));

  // Each Unmap records the mapped bytes as they stood, so repeated uploads can be told apart.
  Ref<Buffer> cb = MakeBuffer(16, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE);
  // Two uploads to the same buffer with different fills. If a record pointed at the buffer instead
  // of holding a copy, both would show 0x22.
  for (uint8_t fill : {0x11, 0x22}) {
    MappedSubresource m{};
    ASSERT_TRUE(Succeeded(context->Map(cb.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m)));
    std::memset(m.pData, fill, 16);
    context->Unmap(cb.Get(), 0);
  }
  // TextsOf gives the text of the calls without their bytes, so the loop below goes through the
  // records again to reach each data field.
  const auto unmaps = t->TextsOf("Unmap");
  ASSERT_EQ(unmaps.size(), 2u);
  std::vector<const trace::Call*> calls;
  for (const trace::Call& c : t->Calls())
    if (c.name == "Unmap") calls.push_back(&c);
  EXPECT_EQ(calls[0]->data, std::vector<uint8_t>(16, 0x11));
  EXPECT_EQ(calls[1]->data, std::vector<uint8_t>(16, 0x22));
  // The resource itself holds just the latest upload, unlike the records.
  EXPECT_EQ(trace::Contents(cb.Get())[15], 0x22);
}

TEST_F(TraceTest, UpdateOutsideTheResourceIsRejected) {
  Ref<Buffer> b = MakeBuffer(16, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE);
  // The first byte is 9 and the rest are zero. A copy that started before the box was refused, or
  // one clipped to the buffer, would therefore leave a 9 behind for the check below to find.
  const uint8_t src[32] = {9};
  struct SCase {
    gfx::Box Box;
    const char* What;
  } cases[] = {
      {{8, 0, 0, 20, 1, 1}, "past the end"},
      {{0, 0, 0, 4, 2, 1}, "two rows in a buffer"},
      {{0, 0, 1, 4, 1, 2}, "second slice"},
  };
  for (const SCase& c : cases) {
    // A fresh capture for each case, so that a message from an earlier box can't satisfy the check
    // for a later one.
    platform::CDebugCapture capture;
    context->UpdateSubresource(b.Get(), 0, &c.Box, src, 0, 0);
    EXPECT_NE(capture.Text().find("box outside the subresource"), std::string::npos) << c.What;
    for (uint8_t v : trace::Contents(b.Get())) EXPECT_EQ(v, 0) << c.What;
  }
}

TEST_F(TraceTest, MappedTexturesHonourRowPadding) {
  // The device already exists here, so this also shows that the padding applies to textures
  // created after SetOptions. TearDown removes it again.
  trace::Options o;
  o.textureRowPadding = 16;
  trace::SetOptions(o);
  Ref<Texture2D> font = MakeTexture(8, 4, DXGI_FORMAT_A8_UNORM, D3D11_BIND_SHADER_RESOURCE,
                                    D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE);
  ASSERT_TRUE(font);
  MappedSubresource m{};
  ASSERT_TRUE(Succeeded(context->Map(font.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m)));
  // 8 texels of one byte each plus 16 bytes of padding give 24. Code that assumes tightly packed
  // rows of 8 would write to the wrong place.
  EXPECT_EQ(m.RowPitch, 8u + 16u);
  for (uint32_t y = 0; y < 4; ++y) static_cast<uint8_t*>(m.pData)[y * m.RowPitch] = uint8_t(y + 1);
  context->Unmap(font.Get(), 0);
  // The contents keep the padded layout, so readers must step by RowPitch too: row 3 starts at 3 *
  // 24 = 72 and holds 4.
  auto bytes = trace::Contents(font.Get());
  ASSERT_EQ(trace::RowPitch(font.Get()), 24u);
  for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(bytes[y * 24], y + 1);
}

// --- reference counting and live objects ---

TEST_F(TraceTest, ReferenceCountsFollowOwnership) {
  // The fixture's own objects are alive already, so the checks compare with this count and not
  // with zero.
  const size_t before = trace::LiveObjectCount();
  Ref<Texture2D> tex = MakeTexture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  Ref<ShaderResourceView> srv;
  ASSERT_TRUE(Succeeded(device->CreateShaderResourceView(tex.Get(), nullptr, srv.Put())));
  EXPECT_EQ(trace::LiveObjectCount(), before + 2);

  // AddRef/Release return the new count: one for us, one for the view.
  EXPECT_EQ(tex->AddRef(), 3u);
  EXPECT_EQ(tex->Release(), 2u);

  // The view keeps its texture alive; GetResource hands out a new reference.
  Texture2D* raw = tex.Get();
  tex = nullptr;
  EXPECT_EQ(trace::LiveObjectCount(), before + 2);
  Ref<Resource> viewed;
  srv->GetResource(viewed.Put());
  EXPECT_EQ(static_cast<Resource*>(raw), viewed.Get());
  // Must be let go before the final count, since this reference alone would keep the texture
  // alive.
  viewed = nullptr;

  // The context keeps bound objects alive; getters add a reference; unbinding lets go.
  context->PSSetShaderResources(0, 1, srv.GetAddressOf());
  ShaderResourceView* got = nullptr;
  context->PSGetShaderResources(0, 1, &got);
  EXPECT_EQ(got, srv.Get());
  // Before this call there are three references: srv, the context's binding and the one the getter
  // added. Releasing the getter's brings it to 2; leaving it out would leak the view and its
  // texture.
  EXPECT_EQ(got->Release(), 2u);  // ours and the context's
  // From here the context is the view's last owner, and the view is the texture's. Unbinding the
  // slot below therefore frees both and the count falls by two.
  srv = nullptr;
  EXPECT_EQ(trace::LiveObjectCount(), before + 2);
  context->PSSetShaderResources(0, 1, nullptr);
  EXPECT_EQ(trace::LiveObjectCount(), before) << Leaks();
}

// Counts are read through the value AddRef returns, so each probe adds a reference that has to be
// given back, adopted or released before the end.
TEST_F(TraceTest, RefHolderCopiesMovesAndAdopts) {
  Ref<Buffer> a = MakeBuffer(16, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER);
  ASSERT_TRUE(a);
  Ref<Buffer> b = a;  // copy: one more reference
  EXPECT_EQ(a->AddRef(), 3u);
  a->Release();
  Ref<Buffer> c = std::move(b);  // move: no change
  EXPECT_FALSE(b);
  EXPECT_EQ(c->AddRef(), 3u);
  // The probe above left three references: a, c and one without an owner. Adopt takes that one
  // over without adding another, so emptying d brings the count back to 2. A plain copy here would
  // leak one.
  Ref<Buffer> d = Ref<Buffer>::Adopt(c.Get());  // adopts the reference just added
  d = nullptr;
  EXPECT_EQ(a->AddRef(), 3u);
  // Detach empties the holder without releasing, so its reference now belongs to raw. With the one
  // added just above the count is 3: a's former reference, c's and the extra. The two releases
  // below leave c alone.
  Buffer* raw = a.Detach();
  EXPECT_FALSE(a);
  EXPECT_EQ(raw->Release(), 2u);
  raw->Release();
  EXPECT_EQ(c->AddRef(), 2u);  // c and the extra one just taken
  c->Release();
}

// Objects may be released in an order other than the reverse of creation. The buffer and context
// must work without the device holder, and the trace must stay readable through t.
TEST_F(TraceTest, ReleasingTheDeviceFirstLeavesObjectsUsable) {
  Ref<Buffer> b = MakeBuffer(16, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE);
  context->VSSetConstantBuffers(0, 1, b.GetAddressOf());
  device = nullptr;
  swapChain = nullptr;
  // The context and the buffer still work and still record.
  MappedSubresource m{};
  EXPECT_TRUE(Succeeded(context->Map(b.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m)));
  context->Unmap(b.Get(), 0);
  EXPECT_EQ(trace::Of(b.Get()), t);
  EXPECT_EQ(t->Count("Unmap"), 1u);
  context = nullptr;  // releases the bound buffer's context reference
  // The one object left is the buffer, held by b. The context's binding no longer counts, and the
  // device released earlier is not listed either.
  EXPECT_EQ(trace::LiveObjectCount(), 1u) << Leaks();
  b = nullptr;
}

// --- swap chain size ---

TEST_F(TraceTest, BackBufferSize) {
  struct SCase {
    // A zero in the description takes the size from the options; a non-zero one wins, so the last
    // case yields 640 by 480 in spite of the 1920 by 1080 option.
    uint32_t optionW, optionH, descW, descH, wantW, wantH;
  } cases[] = {
      {1920, 1080, 0, 0, 1920, 1080},
      {1904, 1000, 0, 0, 1904, 1000},
      {1920, 1080, 640, 480, 640, 480},
  };
  for (const SCase& c : cases) {
    // The size is settled when the swap chain is created, so each case needs a new one. The old
    // objects go first, then the options are set, then Create runs.
    swapChain = nullptr;
    context = nullptr;
    device = nullptr;
    trace::Options o;
    o.backBufferWidth = c.optionW;
    o.backBufferHeight = c.optionH;
    trace::SetOptions(o);
    ASSERT_TRUE(Create(c.descW, c.descH));
    Ref<Texture2D> back;
    ASSERT_TRUE(Succeeded(swapChain->GetBuffer(0, back.Put())));
    Texture2DDesc d{};
    back->GetDesc(&d);
    EXPECT_EQ(d.Width, c.wantW);
    EXPECT_EQ(d.Height, c.wantH);
    EXPECT_EQ(d.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(d.BindFlags, uint32_t(D3D11_BIND_RENDER_TARGET));
    // There is one back buffer, at index 0. The holder still has it going in, and the failed call
    // must leave the holder empty rather than pointing at the old texture.
    EXPECT_TRUE(Failed(swapChain->GetBuffer(1, back.Put())));
    EXPECT_FALSE(back);
  }
}

// --- failure injection ---

TEST_F(TraceTest, DeviceCreationCanFail) {
  // Emptying the fixture first means that the final count of zero speaks for the failed creation
  // alone: nothing half-built may stay alive.
  swapChain = nullptr;
  context = nullptr;
  device = nullptr;
  trace::Options o;
  o.failDeviceCreation = true;
  trace::SetOptions(o);
  platform::CDebugCapture capture;
  EXPECT_FALSE(Create());
  EXPECT_FALSE(device);
  EXPECT_FALSE(context);
  EXPECT_FALSE(swapChain);
  EXPECT_NE(capture.Text().find("CreateDeviceAndSwapChain failed"), std::string::npos);
  EXPECT_EQ(trace::LiveObjectCount(), 0u);
}

TEST_F(TraceTest, InjectedFailuresHitTheNamedCall) {
  // The second argument is the number of matching calls let through before the failure.
  t->FailCall("CreateBuffer", 1);  // the second CreateBuffer fails, the others succeed
  platform::CDebugCapture capture;
  Ref<Buffer> first = MakeBuffer(16, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER);
  Ref<Buffer> second = MakeBuffer(16, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER);
  Ref<Buffer> third = MakeBuffer(16, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER);
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_TRUE(third);
  EXPECT_NE(capture.Text().find("CreateBuffer failed"), std::string::npos);
  // A failed call is still recorded, with "failed" where the new object's name would stand, so it
  // keeps its place at index 1.
  EXPECT_EQ(t->TextsOf("CreateBuffer")[1],
            "CreateBuffer({ByteWidth=16, Usage=0, BindFlags=0x1, CPUAccessFlags=0x0, MiscFlags=0x0, "
            "StructureByteStride=0}, null) -> failed");

  Ref<Buffer> cb = MakeBuffer(16, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE);
  // With no further arguments just the next Map fails. The second Map succeeds, which also shows
  // that the failed one didn't leave the buffer mapped.
  t->FailCall("Map");
  MappedSubresource m{};
  // Set to something non-null so that the check below proves the failing Map cleared it, and not
  // merely that it was null from the start.
  m.pData = &m;
  EXPECT_TRUE(Failed(context->Map(cb.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m)));
  EXPECT_EQ(m.pData, nullptr);
  EXPECT_TRUE(Succeeded(context->Map(cb.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m)));
  context->Unmap(cb.Get(), 0);

  // The third argument is how many calls fail in a row. The maximum makes the failure outlast the
  // loop, unlike the single failure of Map above.
  t->FailCall("CreateSamplerState", 0, UINT32_MAX);
  SamplerDesc sd{};
  for (int i = 0; i < 3; ++i) {
    Ref<SamplerState> s;
    EXPECT_TRUE(Failed(device->CreateSamplerState(&sd, s.Put())));
    EXPECT_FALSE(s);
  }
}

// Descriptions the device refuses, each with a failing result, a null object and a message.
TEST_F(TraceTest, InvalidDescriptionsFail) {
  struct SCase {
    const char* what;
    BufferDesc desc;
  } cases[] = {
      {"empty", {0, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0}},
      {"constant buffer not a multiple of 16",
       {100, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0}},
      {"dynamic without CPU write", {16, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0}},
      {"dynamic unordered access",
       {16, D3D11_USAGE_DYNAMIC, D3D11_BIND_UNORDERED_ACCESS, D3D11_CPU_ACCESS_WRITE, 0, 0}},
      {"staging with bind flags",
       {16, D3D11_USAGE_STAGING, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_READ, 0, 0}},
      {"structured without stride",
       {16, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 0}},
  };
  for (const SCase& c : cases) {
    platform::CDebugCapture capture;
    Ref<Buffer> b;
    EXPECT_TRUE(Failed(device->CreateBuffer(&c.desc, nullptr, b.Put()))) << c.what;
    EXPECT_FALSE(b) << c.what;
    EXPECT_NE(capture.Text().find("CreateBuffer failed"), std::string::npos) << c.what;
  }

  // Views must fit their resource's bindings and formats.
  Ref<Texture2D> color = MakeTexture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  Ref<Texture2D> depth =
      MakeTexture(4, 4, DXGI_FORMAT_R32_TYPELESS, D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE);
  platform::CDebugCapture capture;
  Ref<RenderTargetView> rtv;
  // The colour texture was made for shader reading alone, so neither this view nor the depth view
  // below may be created on it.
  EXPECT_TRUE(Failed(device->CreateRenderTargetView(color.Get(), nullptr, rtv.Put())));
  Ref<ShaderResourceView> srv;
  // A null description takes the texture's own format, and a typeless one can't be read. The same
  // kind of texture works in RecordsAShortSequenceExactly, where the description names R32_FLOAT.
  EXPECT_TRUE(Failed(device->CreateShaderResourceView(depth.Get(), nullptr, srv.Put())));  // typeless
  Ref<DepthStencilView> dsv;
  EXPECT_TRUE(Failed(device->CreateDepthStencilView(color.Get(), nullptr, dsv.Put())));
  EXPECT_FALSE(rtv || srv || dsv);
}

// Runs the list of refusals from the backend contract against this device. The message check looks
// just for the word "failed", so it isn't tied to one creation call.
TEST_F(TraceTest, RefusedCreationsOfEveryBackendFailAndHandOutNothing) {
  for (const gfxcontract::SRefusedCreation& c : gfxcontract::RefusedCreations()) {
    platform::CDebugCapture capture;
    const gfxcontract::SOutcome outcome = c.Create(*device);
    ASSERT_TRUE(outcome.Ready) << c.Name;
    EXPECT_TRUE(Failed(outcome.Result)) << c.Name;
    EXPECT_FALSE(outcome.HandedOut) << c.Name;
    EXPECT_NE(capture.Text().find("failed"), std::string::npos) << c.Name << ": " << capture.Text();
  }
}

// --- queries ---

TEST_F(TraceTest, TimestampQueriesReadTheTraceClock) {
  QueryDesc dj{D3D11_QUERY_TIMESTAMP_DISJOINT, 0};
  QueryDesc ts{D3D11_QUERY_TIMESTAMP, 0};
  Ref<Query> disjoint, begin, end;
  ASSERT_TRUE(Succeeded(device->CreateQuery(&dj, disjoint.Put())));
  ASSERT_TRUE(Succeeded(device->CreateQuery(&ts, begin.Put())));
  ASSERT_TRUE(Succeeded(device->CreateQuery(&ts, end.Put())));
  // Draws and dispatches move the clock, while Begin and End don't: the first timestamp reads
  // 1000, Dispatch and Draw add 250 each, and the second reads 1500.
  t->SetClock(1000);
  t->SetClockStep(250);
  t->SetTimestampFrequency(1000000);

  // The disjoint query brackets the timestamps and needs both Begin and End. A timestamp query
  // marks a single point, so it gets End alone.
  context->Begin(disjoint.Get());
  context->End(begin.Get());
  context->Dispatch(1, 1, 1);
  context->Draw(3, 0);
  context->End(end.Get());
  context->End(disjoint.Get());

  // The next two GetData calls answer S_FALSE, recorded as 1, and the third succeeds. The polling
  // loop uses them up, so the timestamp reads after it succeed at once; its limit of 10 stops a
  // test that would otherwise spin.
  t->SetGetDataNotReady(2);
  QueryDataTimestampDisjoint dd{};
  int polls = 0;
  while (context->GetData(disjoint.Get(), &dd, sizeof dd, 0) != S_OK) ASSERT_LT(++polls, 10);
  EXPECT_EQ(polls, 2);
  EXPECT_EQ(dd.Frequency, 1000000u);
  EXPECT_EQ(dd.Disjoint, 0);
  uint64_t a = 0, b = 0;
  ASSERT_EQ(context->GetData(begin.Get(), &a, sizeof a, 0), S_OK);
  ASSERT_EQ(context->GetData(end.Get(), &b, sizeof b, 0), S_OK);
  EXPECT_EQ(a, 1000u);
  EXPECT_EQ(b - a, 500u);  // two units of work
  EXPECT_EQ(t->TextsOf("GetData")[0], "GetData(q#1, out, 16, 0) -> 1");

  // A query that was never ended fails instead of never becoming ready.
  Ref<Query> idle;
  device->CreateQuery(&ts, idle.Put());
  platform::CDebugCapture capture;
  // The result must be a real failure and not S_FALSE, because a caller polling until S_OK would
  // wait forever.
  EXPECT_TRUE(Failed(context->GetData(idle.Get(), &a, sizeof a, 0)));
}

// --- state getters, as the text renderer saves and restores them ---

TEST_F(TraceTest, GettersReturnWhatWasBound) {
  BlendDesc bd{};
  bd.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  Ref<BlendState> blend;
  ASSERT_TRUE(Succeeded(device->CreateBlendState(&bd, blend.Put())));
  DepthStencilDesc dd{};
  Ref<DepthStencilState> depth;
  ASSERT_TRUE(Succeeded(device->CreateDepthStencilState(&dd, depth.Put())));
  Ref<Buffer> vb = MakeBuffer(64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER);
  const float factor[4] = {0.5f, 0.25f, 1, 0};
  context->OMSetBlendState(blend.Get(), factor, 0xFF);
  context->OMSetDepthStencilState(depth.Get(), 3);
  const uint32_t stride = 16, offset = 32;
  context->IASetVertexBuffers(0, 1, vb.GetAddressOf(), &stride, &offset);
  // Drops the creations and setters so that the list at the end holds the four getters alone.
  t->ClearCalls();

  Ref<BlendState> gotBlend;
  float gotFactor[4] = {};
  uint32_t gotMask = 0;
  // Each getter adds a reference for its caller. Receiving it in a holder gives it back at the end
  // of the test; otherwise TearDown would count the object as alive.
  context->OMGetBlendState(gotBlend.Put(), gotFactor, &gotMask);
  EXPECT_EQ(gotBlend.Get(), blend.Get());
  EXPECT_EQ(std::memcmp(gotFactor, factor, sizeof factor), 0);
  EXPECT_EQ(gotMask, 0xFFu);
  Ref<DepthStencilState> gotDepth;
  uint32_t ref = 0;
  context->OMGetDepthStencilState(gotDepth.Put(), &ref);
  EXPECT_EQ(gotDepth.Get(), depth.Get());
  EXPECT_EQ(ref, 3u);
  Ref<Buffer> gotVb;
  uint32_t gotStride = 0, gotOffset = 0;
  context->IAGetVertexBuffers(0, 1, gotVb.Put(), &gotStride, &gotOffset);
  EXPECT_EQ(gotVb.Get(), vb.Get());
  EXPECT_EQ(gotStride, 16u);
  EXPECT_EQ(gotOffset, 32u);
  Ref<RenderTargetView> rtv;
  // Nothing was bound, so the getter hands out null. The depth view isn't asked for, and that null
  // argument is recorded as "null" where the wanted array appears as "out".
  context->OMGetRenderTargets(1, rtv.Put(), nullptr);
  EXPECT_FALSE(rtv);
  EXPECT_EQ(t->Texts(), (std::vector<std::string>{
                            "OMGetBlendState() -> bs#1, [0.5, 0.25, 1, 0], 0xFF",
                            "OMGetDepthStencilState() -> dss#1, 3",
                            "IAGetVertexBuffers(0, 1) -> [buf#1], [16], [32]",
                            "OMGetRenderTargets(1, out, null) -> [null]",
                        }));
}

}  // namespace

namespace {

using namespace gfx;

// Uses no fixture, since it needs to start with no device alive: the first check expects no
// current trace.
TEST(TraceDevice, CurrentIsTheNewestLiveDevice) {
  EXPECT_EQ(trace::Current(), nullptr);
  Ref<Device> a, b;
  // Asks for the device alone. The swap chain description and the other outputs are null, and
  // creation must accept that.
  ASSERT_TRUE(
      Succeeded(CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                         D3D11_SDK_VERSION, nullptr, nullptr, a.Put(), nullptr, nullptr)));
  EXPECT_EQ(trace::Current(), trace::Of(a.Get()));
  ASSERT_TRUE(
      Succeeded(CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                         D3D11_SDK_VERSION, nullptr, nullptr, b.Put(), nullptr, nullptr)));
  EXPECT_NE(trace::Of(a.Get()), trace::Of(b.Get()));
  EXPECT_EQ(trace::Current(), trace::Of(b.Get()));
  EXPECT_EQ(trace::Name(a.Get()), "dev#1");
  b = nullptr;
  // Releasing the newest device leaves no current trace even though a is still alive; there is no
  // step back to the older device. Code that holds several devices should use trace::Of.
  EXPECT_EQ(trace::Current(), nullptr);
  a = nullptr;
  EXPECT_EQ(trace::LiveObjectCount(), 0u);
}

#if defined(PENUMBRIX_TRACE_WITH_HLSL)
// Shader code from the real compiler passes through the trace device unchanged.
TEST(TraceDevice, KeepsCompiledShaderCodeVerbatim) {
  const char source[] =
      "RWBuffer<uint> g_Out : register(u0);\n"
      "[numthreads(8, 1, 1)] void MainCS(uint3 id : SV_DispatchThreadID) { g_Out[id.x] = id.x; }\n";
  Ref<IBlob> code, messages;
  // The length leaves out the string's closing zero. The result code isn't looked at: an empty
  // code holder signals failure, and the compiler's messages are then printed by the assertion
  // below.
  Compile(source, sizeof source - 1, "Test.hlsl", nullptr, nullptr, "MainCS", "cs_5_0", 0, 0, code.Put(),
          messages.Put());
  ASSERT_TRUE(code) << (messages ? static_cast<const char*>(messages->GetBufferPointer()) : "");
  Ref<Device> device;
  ASSERT_TRUE(Succeeded(CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                                 D3D11_SDK_VERSION, nullptr, nullptr, device.Put(), nullptr,
                                                 nullptr)));
  Ref<ComputeShader> cs;
  ASSERT_TRUE(Succeeded(
      device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, cs.Put())));
  const auto kept = trace::Bytecode(cs.Get());
  // An assertion rather than an expectation, because the comparison below reads kept.size() bytes
  // from both sides and must not run past the shorter one.
  ASSERT_EQ(kept.size(), code->GetBufferSize());
  EXPECT_EQ(std::memcmp(kept.data(), code->GetBufferPointer(), kept.size()), 0);
  EXPECT_EQ(trace::Of(device.Get())->TextsOf("CreateComputeShader")[0],
            "CreateComputeShader(<" + std::to_string(kept.size()) + " bytes>, null) -> cs#1");
}
#endif

}  // namespace

namespace {

using namespace gfx;

// A texture read by a shader stage while it is bound as an output is reported at the draw or
// dispatch, once per conflicting binding.
TEST(TraceHazards, ReadWhileWrittenIsReported) {
  Ref<Device> device;
  Ref<Context> context;
  ASSERT_TRUE(Succeeded(CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                                 D3D11_SDK_VERSION, nullptr, nullptr, device.Put(), nullptr,
                                                 context.Put())));
  trace::Trace* t = trace::Of(device.Get());
  Texture2DDesc d{};
  d.Width = d.Height = 4;
  d.MipLevels = d.ArraySize = 1;
  d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  d.SampleDesc = {1, 0};
  // All three bind flags, so that one texture can be read as a shader resource and written as a
  // render target or through an unordered access view.
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS;
  Ref<Texture2D> mask, other;
  device->CreateTexture2D(&d, nullptr, mask.Put());
  device->CreateTexture2D(&d, nullptr, other.Put());
  Ref<ShaderResourceView> maskSrv, otherSrv;
  Ref<RenderTargetView> maskRtv;
  Ref<UnorderedAccessView> maskUav;
  device->CreateShaderResourceView(mask.Get(), nullptr, maskSrv.Put());
  device->CreateShaderResourceView(other.Get(), nullptr, otherSrv.Put());
  device->CreateRenderTargetView(mask.Get(), nullptr, maskRtv.Put());
  device->CreateUnorderedAccessView(mask.Get(), nullptr, maskUav.Put());
  ASSERT_TRUE(maskSrv && otherSrv && maskRtv && maskUav);

  // Has to be alive before the draws, since each hazard is written to the debug output when it is
  // found.
  platform::CDebugCapture capture;
  // The harmless case first: the shader reads one texture while another is the target, so the draw
  // reports nothing.
  context->PSSetShaderResources(3, 1, otherSrv.GetAddressOf());
  context->OMSetRenderTargets(1, maskRtv.GetAddressOf(), nullptr);
  context->Draw(6, 0);
  EXPECT_TRUE(t->Hazards().empty());
  // Swaps the target's own texture into the same slot while the target stays bound. Nothing is
  // reported until the draw.
  context->PSSetShaderResources(3, 1, maskSrv.GetAddressOf());
  context->Draw(6, 0);
  context->CSSetShaderResources(0, 1, maskSrv.GetAddressOf());
  // The render target binding from before is still in place, yet the dispatch is reported against
  // uav#1 alone: a dispatch is checked against compute outputs, a draw against the output targets.
  context->CSSetUnorderedAccessViews(0, 1, maskUav.GetAddressOf(), nullptr);
  context->Dispatch(1, 1, 1);
  // Hazards pile up across calls, so the draw's entry is still there after the dispatch. The names
  // follow creation order: mask was made first, hence tex#1, and maskSrv before otherSrv, hence
  // srv#1.
  EXPECT_EQ(t->Hazards(), (std::vector<std::string>{
                              "Draw(6, 0): PS slot 3 srv#1 reads tex#1, bound as rtv#1",
                              "Dispatch(1, 1, 1): CS slot 0 srv#1 reads tex#1, bound as uav#1",
                          }));
  EXPECT_NE(capture.Text().find("hazard: Draw(6, 0)"), std::string::npos);
}

}  // namespace
