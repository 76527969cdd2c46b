/*
 * Checks what render targets, structured buffers and constant buffers create on the device, and
 * how they behave when a creation or a map fails. Tables run the creators over formats and flags
 * and read the resulting descriptors back from the textures, buffers and views. Failures are
 * injected by naming the device or context call that should fail, after which the tests look at
 * the remaining objects and at the debug text. The last tests cover re-creation, constant buffer
 * updates and the viewport.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu_buffer.h"
#include "gpu/render_target.h"
#include "gpu/structured_buffer.h"
#include "gpu_test_support.h"
#include "trace_fixture.h"

namespace {

using ResourcesTest = gputest::TraceTest;

constexpr uint32_t kSRV = gfx::D3D11_BIND_SHADER_RESOURCE, kDSV = gfx::D3D11_BIND_DEPTH_STENCIL,
                   kRTV = gfx::D3D11_BIND_RENDER_TARGET, kUAV = gfx::D3D11_BIND_UNORDERED_ACCESS;
constexpr gfx::Format kNone = gfx::DXGI_FORMAT_UNKNOWN;  // "no such view" in the tables below

// Calls through the view, so v must not be null.
gfx::Format FormatOf(gfx::ShaderResourceView* v) {
  gfx::ShaderResourceViewDesc d{};
  v->GetDesc(&d);
  return d.Format;
}
gfx::UnorderedAccessViewDesc DescOf(gfx::UnorderedAccessView* v) {
  gfx::UnorderedAccessViewDesc d{};
  v->GetDesc(&d);
  return d;
}

// A depth target needs two readings of the same texels: D32_FLOAT for depth testing and R32_FLOAT
// for shaders. The texture is therefore created typeless, and each view picks its own format. The
// other rows use one format for the texture and all its views, and every row expects a shader
// resource view.
TEST_F(ResourcesTest, RenderTargetTextureAndViewsFollowFormatAndFlags) {
  const struct {
    gfx::Format format;
    uint32_t flags;
    gfx::Format textureFormat;
    uint32_t bindFlags;
    gfx::Format depthView, srv, uav;
    bool renderTargetView;
  } cases[] = {
      {gfx::DXGI_FORMAT_D32_FLOAT, kTargetDepth, gfx::DXGI_FORMAT_R32_TYPELESS, kSRV | kDSV,
       gfx::DXGI_FORMAT_D32_FLOAT, gfx::DXGI_FORMAT_R32_FLOAT, kNone, false},
      {gfx::DXGI_FORMAT_R10G10B10A2_UNORM, kTargetColour, gfx::DXGI_FORMAT_R10G10B10A2_UNORM, kSRV | kRTV,
       kNone, gfx::DXGI_FORMAT_R10G10B10A2_UNORM, kNone, true},
      {gfx::DXGI_FORMAT_R8G8B8A8_UNORM, kTargetColour | kTargetUnorderedAccess,
       gfx::DXGI_FORMAT_R8G8B8A8_UNORM, kSRV | kRTV | kUAV, kNone, gfx::DXGI_FORMAT_R8G8B8A8_UNORM,
       gfx::DXGI_FORMAT_R8G8B8A8_UNORM, true},
      {gfx::DXGI_FORMAT_R32_UINT, kTargetUnorderedAccess, gfx::DXGI_FORMAT_R32_UINT, kSRV | kUAV, kNone,
       gfx::DXGI_FORMAT_R32_UINT, gfx::DXGI_FORMAT_R32_UINT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << ", flags " << c.flags);
    CRenderTarget target;
    target.Create(*Gpu.Device, 320, 200, c.format, c.flags);
    EXPECT_EQ(target.Width, 320u);
    EXPECT_EQ(target.Height, 200u);
    EXPECT_EQ(target.Format, c.format);
    gfx::Texture2DDesc t{};
    target.Texture->GetDesc(&t);
    EXPECT_EQ(t.Format, c.textureFormat);
    EXPECT_EQ(t.BindFlags, c.bindFlags);
    // The product of these unsigned values is 1 only if there is one mip, one slice and one
    // sample.
    EXPECT_EQ(t.MipLevels * t.ArraySize * t.SampleDesc.Count, 1u);
    EXPECT_EQ(t.Usage, gfx::D3D11_USAGE_DEFAULT);

    // Presence is asserted, not just expected, because a mismatch would make the rest of the row
    // meaningless.
    ASSERT_EQ(target.DepthView != nullptr, c.depthView != kNone);
    if (target.DepthView) {
      gfx::DepthStencilViewDesc d{};
      target.DepthView->GetDesc(&d);
      EXPECT_EQ(d.Format, c.depthView);
    }
    EXPECT_EQ(target.RenderTargetView != nullptr, c.renderTargetView);
    ASSERT_TRUE(target.SRVEntry && target.SRVEntry->View);
    EXPECT_EQ(FormatOf(target.SRVEntry->View), c.srv);
    // The entry points back at the object that made it.
    EXPECT_EQ(target.SRVEntry->Owner, &target);
    ASSERT_EQ(target.UAVEntry != nullptr, c.uav != kNone);
    if (target.UAVEntry) {
      EXPECT_EQ(DescOf(target.UAVEntry->View).Format, c.uav);
      EXPECT_EQ(target.UAVEntry->InitialCount, gfx::kKeepUavCounter);
      EXPECT_EQ(target.UAVEntry->Owner, &target);
    }
  }
}

// Widths follow from ten elements: 16 bytes each give 160 for UInt4, and 4 bytes each give 40 for
// UInt and Int. Staging buffers get no views at all, as their bind mask is 0.
TEST_F(ResourcesTest, StructuredBufferCreatorsMakeTheirViews) {
  enum class ECreator { UInt4, UInt, Int };
  const struct {
    ECreator creator;
    uint32_t flags;
    uint32_t byteWidth, stride, bindFlags, miscFlags;
    gfx::Format typedSRV, uav;
    bool structuredSRV, counter;
  } cases[] = {
      {ECreator::UInt4, kBufferUnorderedAccess, 160, 16, kSRV | kUAV, 0, gfx::DXGI_FORMAT_R32G32B32A32_UINT,
       gfx::DXGI_FORMAT_R32G32B32A32_UINT, false, false},
      {ECreator::UInt4, 0, 160, 16, kSRV, 0, gfx::DXGI_FORMAT_R32G32B32A32_UINT, kNone, false, false},
      // Unordered access and structured: a structured SRV, a UAV with a hidden counter, no typed SRV.
      {ECreator::UInt, kBufferUnorderedAccess | kBufferStructured, 40, 4, kSRV | kUAV, 0x40, kNone,
       gfx::DXGI_FORMAT_UNKNOWN, true, true},
      {ECreator::UInt, 0, 40, 4, kSRV, 0, gfx::DXGI_FORMAT_R32_UINT, kNone, false, false},
      {ECreator::UInt, kBufferStaging, 40, 4, 0, 0, kNone, kNone, false, false},
      {ECreator::Int, 0, 40, 4, kSRV | kUAV, 0, gfx::DXGI_FORMAT_R32_SINT, gfx::DXGI_FORMAT_R32_SINT, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "creator " << static_cast<int>(c.creator) << ", flags " << c.flags);
    CStructuredBuffer b;
    // The creators take the element count from this field, so it has to be set before the call.
    b.ElementCount = 10;
    switch (c.creator) {
      case ECreator::UInt4:
        b.CreateUInt4(*Gpu.Device, c.flags);
        break;
      case ECreator::UInt:
        b.CreateUInt(*Gpu.Device, c.flags);
        break;
      case ECreator::Int:
        // This creator takes no flags; its row expects a UAV all the same.
        b.CreateInt(*Gpu.Device);
        break;
    }
    ASSERT_TRUE(b.Buffer);
    gfx::BufferDesc d{};
    b.Buffer->GetDesc(&d);
    EXPECT_EQ(d.ByteWidth, c.byteWidth);
    EXPECT_EQ(d.StructureByteStride, c.stride);
    EXPECT_EQ(d.BindFlags, c.bindFlags);
    EXPECT_EQ(d.MiscFlags, c.miscFlags);
    ASSERT_EQ(b.TypedSRV != nullptr, c.typedSRV != kNone);
    if (b.TypedSRV) {
      EXPECT_EQ(FormatOf(b.TypedSRV->View), c.typedSRV);
    }
    ASSERT_EQ(b.StructuredSRV != nullptr, c.structuredSRV);
    if (b.StructuredSRV) {
      EXPECT_EQ(FormatOf(b.StructuredSRV->View), gfx::DXGI_FORMAT_UNKNOWN);
    }
    // The bind flags decide here, not c.uav: a structured UAV has format UNKNOWN, the same value
    // as kNone, so the format column cannot tell such a view from a missing one.
    ASSERT_EQ(b.UAV != nullptr, c.bindFlags & kUAV ? true : false);
    if (b.UAV) {
      const gfx::UnorderedAccessViewDesc u = DescOf(b.UAV->View);
      EXPECT_EQ(u.Format, c.uav);
      EXPECT_EQ(u.Buffer.NumElements, 10u);
      // Only the structured UAV carries the hidden counter; the typed ones must have no flags.
      EXPECT_EQ(u.Buffer.Flags, c.counter ? gfx::D3D11_BUFFER_UAV_FLAG_COUNTER : 0u);
      EXPECT_EQ(b.UAV->Owner, &b);
    }
  }
}

// Render targets and buffers fail differently: a target keeps its entries with null views inside,
// while a buffer that could not be created has no entries at all.
TEST_F(ResourcesTest, FailedCreationsLeaveNullViewsAndSayWhat) {
  trace->FailCall("CreateTexture2D");
  CRenderTarget target;
  target.Create(*Gpu.Device, 64, 64, gfx::DXGI_FORMAT_R32_UINT, kTargetUnorderedAccess);
  EXPECT_FALSE(target.Texture);
  ASSERT_TRUE(target.SRVEntry && target.UAVEntry);  // the entries exist and bind empty slots
  EXPECT_FALSE(target.SRVEntry->View);
  EXPECT_FALSE(target.UAVEntry->View);
  // 42 is the numeric value of DXGI_FORMAT_R32_UINT. The texture failure must be reported exactly
  // once, even though two views depend on it.
  EXPECT_EQ(gputest::CountOf(debug.Text(), "CRenderTarget::Create: texture 64 x 64 in format 42"), 1u)
      << debug.Text();

  trace->FailCall("CreateUnorderedAccessView");
  CRenderTarget noUAV;
  noUAV.Create(*Gpu.Device, 8, 8, gfx::DXGI_FORMAT_R32_UINT, kTargetUnorderedAccess);
  // The texture and its shader resource view are created normally here, so one failed view does
  // not take the others with it.
  EXPECT_TRUE(noUAV.SRVEntry->View);
  EXPECT_FALSE(noUAV.UAVEntry->View);
  EXPECT_NE(debug.Text().find("unordered-access view of the 8 x 8 texture"), std::string::npos);

  trace->FailCall("CreateBuffer");
  CStructuredBuffer buffer;
  buffer.ElementCount = 4;
  buffer.CreateUInt(*Gpu.Device, kBufferUnorderedAccess);
  EXPECT_FALSE(buffer.Buffer);
  EXPECT_FALSE(buffer.TypedSRV);
  EXPECT_FALSE(buffer.UAV);
  // Four elements of 4 bytes make the 16 bytes named in the message.
  EXPECT_NE(debug.Text().find("CreateGPUBuffer: buffer of 16 bytes"), std::string::npos);

  // A byte width that does not fit 32 bits is refused rather than wrapped.
  CStructuredBuffer huge;
  // 0x10000000 elements of 16 bytes are exactly 2^32 bytes, which would wrap to 0 in 32 bits.
  huge.ElementCount = 0x10000000;
  huge.CreateUInt4(*Gpu.Device, 0);
  EXPECT_FALSE(huge.Buffer);
  EXPECT_NE(debug.Text().find("exceed 4 GiB"), std::string::npos);
}

// UAV entries are registered by raw pointer, so creating the buffer again must reuse the entry
// object and only swap the view inside it. An initial count set by the owner has to survive too,
// or the counter would stop restarting at each binding.
TEST_F(ResourcesTest, RecreationKeepsTheRegisteredEntries) {
  CStructuredBuffer counter;
  counter.ElementCount = 1;
  counter.CreateUInt(*Gpu.Device, kBufferUnorderedAccess | kBufferStructured);
  const SUAVEntry* registered = counter.UAV.get();
  counter.UAV->InitialCount = 0;
  gfx::UnorderedAccessView* oldView = counter.UAV->View;
  counter.CreateUInt(*Gpu.Device, kBufferUnorderedAccess | kBufferStructured);
  EXPECT_EQ(counter.UAV.get(), registered);
  EXPECT_NE(counter.UAV->View.Get(), oldView);
  EXPECT_EQ(counter.UAV->InitialCount, 0u);
}

TEST_F(ResourcesTest, ConstantBufferIsReplacedWholeThroughWriteDiscard) {
  gfx::Ref<gfx::Buffer> cb = CreateConstantBuffer(*Gpu.Device, 16);
  ASSERT_TRUE(cb);
  // Discards the creation call, so that the two calls counted below are the map and the unmap.
  Take();
  const uint8_t bytes[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  EXPECT_TRUE(UpdateConstantBuffer(*Gpu.Context, cb, bytes, sizeof(bytes)));  // clipped to 16 bytes
  const std::vector<std::string> calls = Take();
  ASSERT_EQ(calls.size(), 2u);
  // Map type 4 is D3D11_MAP_WRITE_DISCARD, which gives up the old contents, so an update has to
  // write the whole buffer. The trailing 0 is the successful result.
  EXPECT_EQ(calls[0], "Map(" + Name(cb) + ", 0, 4, 0) -> 0");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(calls[1].rfind("Unmap(" + Name(cb), 0), 0u);
  const auto contents = gfx::trace::Contents(cb);
  ASSERT_EQ(contents.size(), 16u);
  EXPECT_EQ(std::memcmp(contents.data(), bytes, 16), 0);

  trace->FailCall("Map");
  EXPECT_FALSE(UpdateConstantBuffer(*Gpu.Context, cb, bytes, 16));
  // A null buffer is refused with false, just like the failed map before it.
  EXPECT_FALSE(UpdateConstantBuffer(*Gpu.Context, nullptr, bytes, 16));
  EXPECT_EQ(gputest::CountOf(debug.Text(), "UpdateConstantBuffer: "), 2u);
}

TEST_F(ResourcesTest, ViewportCoversTheSizeWithFullDepth) {
  Gpu.SetViewport(1920, 1080);
  // Reads the viewport from the state the context holds rather than from recorded call text, so
  // the floats are compared directly.
  const auto* bound = gfx::trace::State(Gpu.Context);
  ASSERT_EQ(bound->viewports.size(), 1u);
  const gfx::Viewport& v = bound->viewports[0];
  EXPECT_EQ(v.TopLeftX, 0.0f);
  EXPECT_EQ(v.TopLeftY, 0.0f);
  EXPECT_EQ(v.Width, 1920.0f);
  EXPECT_EQ(v.Height, 1080.0f);
  EXPECT_EQ(v.MinDepth, 0.0f);
  EXPECT_EQ(v.MaxDepth, 1.0f);
}

}  // namespace
