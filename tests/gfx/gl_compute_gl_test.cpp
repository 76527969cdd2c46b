// The GL backend's compute path on a headless device: every resource kind the program binds, the
// hidden counter and timestamp queries, checked by reading results back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backend_contract.h"
#include "gfx/gfx.h"
#include "gfx/hlsl.h"
#include "platform/platform.h"
#include "readback/readback.h"

namespace {

using namespace gfx;

// Fixture that gives each test its own device, context and 64 x 64 swap chain, so bindings and
// counters don't carry over from one test to the next. The Make and View helpers turn short
// arguments into full descriptions, and the Read helpers bring results back to the CPU. Helpers
// that return a value can't use ASSERT, so they record a failure with EXPECT and the test goes on
// with whatever reference came back.
class GlCompute : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests may use device_ and context_
  // without checking them.
  void SetUp() override {
    SwapChainDesc sd = gfxcontract::SwapChainOf(64, 64);
    ASSERT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                            D3D11_SDK_VERSION, &sd, swap_.Put(), device_.Put(), nullptr,
                                            context_.Put()),
              S_OK);
  }

  // Judges success by whether a code blob came back and prints the compiler's messages when none
  // did. The returned reference is empty after a failed compile, so tests assert on it before they
  // dispatch.
  Ref<ComputeShader> CompileCs(const std::string& source, const char* entry = "CS") {
    Ref<IBlob> code, messages;
    D3DCompile(source.data(), source.size(), "Shaders\\Test.hlsl", nullptr, nullptr, entry, "cs_5_0",
               D3DCOMPILE_ENABLE_STRICTNESS, 0, code.Put(), messages.Put());
    EXPECT_TRUE(code) << (messages ? static_cast<const char*>(messages->GetBufferPointer()) : "");
    Ref<ComputeShader> cs;
    if (code) {
      EXPECT_EQ(
          device_->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, cs.Put()),
          S_OK);
    }
    return cs;
  }

  // With data null the buffer is created without initial contents; otherwise data must hold at
  // least the given number of bytes. The stride matters for structured buffers, which also need
  // the structured flag in misc.
  Ref<Buffer> MakeBuffer(uint32_t bytes, uint32_t bind, uint32_t misc = 0, uint32_t stride = 0,
                         const void* data = nullptr) {
    BufferDesc d{};
    d.ByteWidth = bytes;
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags = bind;
    d.MiscFlags = misc;
    d.StructureByteStride = stride;
    SubresourceData init{data, 0, 0};
    Ref<Buffer> b;
    EXPECT_EQ(device_->CreateBuffer(&d, data ? &init : nullptr, b.Put()), S_OK);
    return b;
  }

  // The view starts at element 0 and count is in elements of the format, not bytes: 256 elements
  // of a four-component 32-bit format cover 4096 bytes.
  Ref<ShaderResourceView> BufferSrv(Buffer* b, Format f, uint32_t count) {
    ShaderResourceViewDesc d{};
    d.Format = f;
    d.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
    d.Buffer = {0, count};
    Ref<ShaderResourceView> v;
    EXPECT_EQ(device_->CreateShaderResourceView(b, &d, v.Put()), S_OK);
    return v;
  }

  // Structured buffers take DXGI_FORMAT_UNKNOWN, and count is then in strides. A hidden counter
  // exists only on views made with the counter flag.
  Ref<UnorderedAccessView> BufferUav(Buffer* b, Format f, uint32_t count, uint32_t flags = 0) {
    UnorderedAccessViewDesc d{};
    d.Format = f;
    d.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    d.Buffer = {0, count, flags};
    Ref<UnorderedAccessView> v;
    EXPECT_EQ(device_->CreateUnorderedAccessView(b, &d, v.Put()), S_OK);
    return v;
  }

  // Copies the buffer into a staging twin that the CPU may map. CopyResource needs equal sizes, so
  // the twin starts from the source's own description; bind and misc flags are cleared because a
  // staging resource can't be bound to the pipeline. The result has ByteWidth / sizeof(T) items,
  // so 24576 bytes read as uint32_t give 6144.
  template <class T>
  std::vector<T> ReadBuffer(Buffer* b) {
    BufferDesc d{};
    b->GetDesc(&d);
    d.Usage = D3D11_USAGE_STAGING;
    d.BindFlags = 0;
    d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    d.MiscFlags = 0;
    Ref<Buffer> staging;
    EXPECT_EQ(device_->CreateBuffer(&d, nullptr, staging.Put()), S_OK);
    context_->CopyResource(staging, b);
    MappedSubresource m{};
    std::vector<T> out(d.ByteWidth / sizeof(T));
    // Mapping without a do-not-wait flag blocks until the copy and the dispatches before it are
    // done. If Map fails, the vector keeps the zeros it was built with.
    if (context_->Map(staging, 0, D3D11_MAP_READ, 0, &m) == S_OK) {
      std::memcpy(out.data(), m.pData, out.size() * sizeof(T));
      context_->Unmap(staging, 0);
    }
    return out;
  }

  // The texture's texels, tightly packed, through the read-back library.
  std::vector<uint8_t> ReadTexture(Texture2D* t) {
    readback::SImage image;
    EXPECT_TRUE(readback::ReadTexture(*device_, *context_, t, image));
    return std::move(image.Texels);
  }

  Ref<SwapChain> swap_;
  Ref<Device> device_;
  Ref<Context> context_;
};

// The shaders write 20971519, the last index, as a literal, so this number and both shader strings
// must change together. At 16 bytes an element the node buffer takes 320 MiB, and the int buffer
// of the same length 80 MiB.
constexpr uint32_t kNodeBufferElements = 20971520;
// The shader has the same 16 written into its thread index and its texture coordinates, so the two
// must agree.
constexpr uint32_t kSide = 16;  // threads per side of the dispatch

// --- every resource kind ---

const char* const kEveryResourceShader = R"(
cbuffer SViewConstants : register(b0) {
  row_major float4x4 WorldViewProj;
  row_major float4x4 Other[10];
  row_major float4x4 InvLightViewProj;   // offset 704
  float3 CameraTarget; float Pad0;
  float3 SunDirection; float TimeFraction;
  float2 ScreenSize; float2 InvScreenSize;
  uint2 ScreenSizeInt; uint2 Pad1;
  float2 ShadowmapSize; float2 InvShadowmapSize;
  float2 ReceiverGridSize; float2 InvReceiverGridSize;
  float NearPlane; float FarPlane; float2 Pad2;
  int BiasMode; float3 Pad3; float4 Pad4; float4 Pad5;
};
Buffer<uint4> g_inputs4 : register(t0);
Buffer<uint> g_inputs : register(t1);
Texture2D<uint> g_texture : register(t2);
Texture2D<float> g_depth : register(t3);
SamplerState s0 : register(s0);
SamplerComparisonState s2 : register(s2);
RWTexture2D<uint> g_grid : register(u0);
RWTexture2D<unorm float4> g_mask : register(u1);
RWBuffer<uint4> g_UAVNodeBuffer4 : register(u2);
RWBuffer<int> g_UAVMainMemoryStack : register(u3);
RWStructuredBuffer<uint> g_list : register(u4);
groupshared uint g_shared[64];

[numthreads(8, 8, 1)]
void CS(uint3 id : SV_DispatchThreadID, uint gi : SV_GroupIndex) {
  const uint t = id.y * 16 + id.x;
  g_shared[gi] = t;
  GroupMemoryBarrierWithGroupSync();
  const uint mirrored = g_shared[63 - gi];
  const float2 uv = (float2(id.xy) + 0.5) / 16.0;
  const float depth = g_depth.SampleLevel(s0, uv, 0);
  const float lit = g_depth.SampleCmpLevelZero(s2, uv, 0.5);
  g_UAVNodeBuffer4[t] = uint4(g_inputs4[t].x + g_inputs[t], g_texture.Load(int3(id.xy, 0)), asuint(depth), (uint)lit);
  g_UAVNodeBuffer4[20971519 - t] = uint4(mirrored, t, 7, 9);
  g_UAVMainMemoryStack[20971519 - t] = -(int)t - 1;
  uint previous;
  InterlockedExchange(g_grid[id.xy], t + 5, previous);
  InterlockedMin(g_grid[id.xy], t);
  InterlockedMin(g_grid[uint2(15, 15)], t + 1000);
  g_UAVNodeBuffer4[1000 + t] = uint4(previous, 0, 0, 0);
  g_mask[id.xy] = float4(id.x / 15.0, id.y / 15.0, lit, 1);
  g_list[g_list.IncrementCounter()] = t;
  if (t == 0) {
    const float4 v = mul(float4(1, 2, 3, 1), WorldViewProj);
    g_UAVNodeBuffer4[300] = asuint(v);
    g_UAVNodeBuffer4[301] = uint4(asuint(InvLightViewProj[3][2]), ScreenSizeInt.y, asuint(FarPlane), (uint)BiasMode);
    g_UAVNodeBuffer4[302] = uint4(asuint(g_depth.SampleLevel(s0, float2(-0.5, 0.5), 0)),
                                  asuint(g_depth.SampleCmpLevelZero(s2, float2(0.5, -0.5), -1.0)),
                                  asuint(SunDirection.y), 0);
  }
}
)";

// Copies chosen elements of the two big buffers into a small one (the node buffer also through
// its typed shader-resource view, as the ray caster reads it).
const char* const kGatherShader = R"(
Buffer<uint4> g_textureNodeBuffer4 : register(t0);
RWBuffer<int> g_UAVMainMemoryStack : register(u3);
RWStructuredBuffer<uint4> g_out : register(u0);
[numthreads(64, 1, 1)]
void CS(uint3 id : SV_DispatchThreadID) {
  const uint i = id.x;
  uint index = i < 256 ? i : i < 512 ? 20971519 - (i - 256) : i < 768 ? 1000 + (i - 512) : 300 + (i - 768);
  g_out[i] = uint4(g_textureNodeBuffer4[index]);
  if (i < 256) g_out[1280 + i] = uint4((uint)g_UAVMainMemoryStack[20971519 - i], 0, 0, 0);
}
)";

float DepthAt(uint32_t x, uint32_t) { return (static_cast<float>(x) + 0.5f) / 16.0f; }

// Runs two dispatches. The first reads each bound input and spreads its results over the textures
// and the two big buffers, including their far ends; the second gathers the interesting elements
// into a small buffer. The CPU then reads back 24 KB instead of 400 MiB and compares each value
// with one worked out from the thread index.
TEST_F(GlCompute, EveryResourceKindReadsAndWritesAsBound) {
  Ref<ComputeShader> cs = CompileCs(kEveryResourceShader);
  Ref<ComputeShader> gather = CompileCs(kGatherShader);
  ASSERT_TRUE(cs && gather);
  const uint32_t threads = kSide * kSide;

  // Shader-resource inputs.
  std::vector<uint32_t> in4(threads * 4), in1(threads);
  // Only the x component of the four is filled. The two inputs have different ranges, so their sum
  // shows that both were read: thread 5 expects 15 + 100005 = 100020.
  for (uint32_t t = 0; t < threads; ++t) {
    in4[t * 4] = t * 3;
    in1[t] = 100000 + t;
  }
  Ref<Buffer> b4 = MakeBuffer(threads * 16, D3D11_BIND_SHADER_RESOURCE, 0, 16, in4.data());
  Ref<Buffer> b1 = MakeBuffer(threads * 4, D3D11_BIND_SHADER_RESOURCE, 0, 4, in1.data());
  Ref<ShaderResourceView> srv4 = BufferSrv(b4, DXGI_FORMAT_R32G32B32A32_UINT, threads);
  Ref<ShaderResourceView> srv1 = BufferSrv(b1, DXGI_FORMAT_R32_UINT, threads);

  // This description is reused for all four textures below; each later one changes just the format
  // and bind flags and inherits the 16 x 16 size, single mip and single slice.
  Texture2DDesc td{};
  td.Width = td.Height = kSide;
  td.MipLevels = td.ArraySize = 1;
  td.SampleDesc = {1, 0};
  td.Format = DXGI_FORMAT_R32_UINT;
  td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  std::vector<uint32_t> texels(threads);
  // Column plus 100 times row, so swapped axes show up: texel (3, 2) holds 203, while (2, 3) holds
  // 302.
  for (uint32_t i = 0; i < threads; ++i) texels[i] = (i % kSide) + 100 * (i / kSide);
  SubresourceData texInit{texels.data(), kSide * 4, 0};
  Ref<Texture2D> tex;
  ASSERT_EQ(device_->CreateTexture2D(&td, &texInit, tex.Put()), S_OK);
  Ref<ShaderResourceView> texSrv;
  ASSERT_EQ(device_->CreateShaderResourceView(tex, nullptr, texSrv.Put()), S_OK);

  // Depth texture: typeless storage, a depth view and a float view.
  td.Format = DXGI_FORMAT_R32_TYPELESS;
  td.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_DEPTH_STENCIL;
  Ref<Texture2D> depth;
  ASSERT_EQ(device_->CreateTexture2D(&td, nullptr, depth.Put()), S_OK);
  DepthStencilViewDesc dsvDesc{DXGI_FORMAT_D32_FLOAT, D3D11_DSV_DIMENSION_TEXTURE2D, 0, {0}};
  Ref<DepthStencilView> dsv;
  ASSERT_EQ(device_->CreateDepthStencilView(depth, &dsvDesc, dsv.Put()), S_OK);
  // The upload that follows replaces every texel of this clear. If the upload were lost, the
  // shader would read 1.0 everywhere and the depth checks would fail.
  context_->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH, 1.0f, 0);
  std::vector<float> depths(threads);
  for (uint32_t i = 0; i < threads; ++i) depths[i] = DepthAt(i % kSide, i / kSide);
  context_->UpdateSubresource(depth, 0, nullptr, depths.data(), kSide * 4, 0);
  ShaderResourceViewDesc depthSrvDesc{DXGI_FORMAT_R32_FLOAT, D3D11_SRV_DIMENSION_TEXTURE2D, {}, {0, 1}};
  Ref<ShaderResourceView> depthSrv;
  ASSERT_EQ(device_->CreateShaderResourceView(depth, &depthSrvDesc, depthSrv.Put()), S_OK);

  // The zeroed description also sets the border colour to 0, which is what samples outside the
  // texture must return; thread 0 takes two such samples for node element 302.
  SamplerDesc sd{};
  sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_BORDER;
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  Ref<SamplerState> point, compare;
  ASSERT_EQ(device_->CreateSamplerState(&sd, point.Put()), S_OK);
  // The shader samples at texel centres, where linear filtering gives one texel the full weight,
  // so the comparison yields exactly 0 or 1. LESS passes when the reference is below the stored
  // depth: 0.5 < 0.53125 gives 1 at column 8, and column 7 gives 0.
  sd.Filter = D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT;
  sd.ComparisonFunc = D3D11_COMPARISON_LESS;
  ASSERT_EQ(device_->CreateSamplerState(&sd, compare.Put()), S_OK);

  // Unordered-access outputs.
  td.Format = DXGI_FORMAT_R32_UINT;
  td.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS;
  Ref<Texture2D> grid;
  ASSERT_EQ(device_->CreateTexture2D(&td, nullptr, grid.Put()), S_OK);
  td.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  td.BindFlags |= D3D11_BIND_RENDER_TARGET;
  Ref<Texture2D> mask;
  ASSERT_EQ(device_->CreateTexture2D(&td, nullptr, mask.Put()), S_OK);
  Ref<UnorderedAccessView> gridUav, maskUav;
  ASSERT_EQ(device_->CreateUnorderedAccessView(grid, nullptr, gridUav.Put()), S_OK);
  ASSERT_EQ(device_->CreateUnorderedAccessView(mask, nullptr, maskUav.Put()), S_OK);
  // A known starting value for the grid, which InterlockedExchange must hand back as the previous
  // contents. It is also above any value the threads store, so a texel that was never written
  // can't pass for a result.
  const uint32_t ones[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  context_->ClearUnorderedAccessViewUint(gridUav, ones);

  Ref<Buffer> nodes =
      MakeBuffer(kNodeBufferElements * 16, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, 0, 16);
  Ref<Buffer> stack =
      MakeBuffer(kNodeBufferElements * 4, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, 0, 4);
  // One slot per thread. Counting starts at 0 and each of the 256 threads increments once, so the
  // indices run from 0 to 255 and stay in bounds.
  Ref<Buffer> list = MakeBuffer(threads * 4, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS,
                                D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 4);
  Ref<UnorderedAccessView> nodesUav = BufferUav(nodes, DXGI_FORMAT_R32G32B32A32_UINT, kNodeBufferElements);
  Ref<UnorderedAccessView> stackUav = BufferUav(stack, DXGI_FORMAT_R32_SINT, kNodeBufferElements);
  Ref<UnorderedAccessView> listUav =
      BufferUav(list, DXGI_FORMAT_UNKNOWN, threads, D3D11_BUFFER_UAV_FLAG_COUNTER);
  Ref<ShaderResourceView> nodesSrv = BufferSrv(nodes, DXGI_FORMAT_R32G32B32A32_UINT, kNodeBufferElements);

  // The view constants: 928 bytes, row-major matrices.
  std::vector<uint8_t> constants(928, 0);
  // Multiplying the row vector (1, 2, 3, 1) gives 1 + 10 = 11, 4 + 20 = 24, 9 + 30 = 39 and 1. A
  // backend that read the matrix transposed would give 1, 4, 9 and 141 instead.
  float wvp[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 10, 20, 30, 1};
  std::memcpy(&constants[0], wvp, 64);
  const float invLight32 = 0.25f, sunY = -0.75f, farPlane = 10000.0f;
  // The shader reads row 3, column 2, which is float 14 of the matrix, at byte 704 + 56 = 760.
  std::memcpy(&constants[704 + (3 * 4 + 2) * 4], &invLight32, 4);
  std::memcpy(&constants[784 + 4], &sunY, 4);
  const uint32_t height = 1080;
  // The matrices end at 768; CameraTarget, SunDirection and the two float2 sizes take 16 bytes
  // each, which puts ScreenSizeInt at 816 and its y four bytes later.
  std::memcpy(&constants[816 + 4], &height, 4);
  std::memcpy(&constants[868], &farPlane, 4);
  const int32_t biasMode = 2;
  // FarPlane at 868 is followed by the eight bytes of Pad2, which start at 872 and end at 880.
  std::memcpy(&constants[880], &biasMode, 4);
  // A constant buffer's size must be a multiple of 16; 928 is 58 x 16.
  BufferDesc cbDesc{928, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  Ref<Buffer> cb;
  ASSERT_EQ(device_->CreateBuffer(&cbDesc, nullptr, cb.Put()), S_OK);
  MappedSubresource mapped{};
  ASSERT_EQ(context_->Map(cb, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
  // Discarding leaves the old contents undefined, so the whole block is written, padding included.
  std::memcpy(mapped.pData, constants.data(), constants.size());
  context_->Unmap(cb, 0);

  ShaderResourceView* srvs[4] = {srv4, srv1, texSrv, depthSrv};
  context_->CSSetShaderResources(0, 4, srvs);
  // The shader declares s0 and s2 but no s1, so the middle slot stays empty.
  SamplerState* samplers[3] = {point, nullptr, compare};
  context_->CSSetSamplers(0, 3, samplers);
  context_->CSSetConstantBuffers(0, 1, cb.GetAddressOf());
  UnorderedAccessView* uavs[5] = {gridUav, maskUav, nodesUav, stackUav, listUav};
  // Only the last view has a hidden counter, and it must start at 0 for the list to be filled from
  // its first slot. The other entries ask for no change.
  const uint32_t counts[5] = {kKeepUavCounter, kKeepUavCounter, kKeepUavCounter, kKeepUavCounter, 0};
  context_->CSSetUnorderedAccessViews(0, 5, uavs, counts);
  context_->CSSetShader(cs);
  // Two by two groups of 8 x 8 threads: 256 threads, one per texel.
  context_->Dispatch(kSide / 8, kSide / 8, 1);

  // Gather from the big buffers.
  Ref<Buffer> out =
      MakeBuffer(1536 * 16, D3D11_BIND_UNORDERED_ACCESS, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 16);
  Ref<UnorderedAccessView> outUav = BufferUav(out, DXGI_FORMAT_UNKNOWN, 1536);
  UnorderedAccessView* none[5] = {};
  // In D3D11 a resource can't be a shader input while it is still bound for output. The node
  // buffer was u2 in the first pass, so the outputs are cleared before its shader-resource view
  // goes to t0.
  context_->CSSetUnorderedAccessViews(0, 5, none, nullptr);
  ShaderResourceView* gatherSrvs[4] = {nodesSrv, nullptr, nullptr, nullptr};
  context_->CSSetShaderResources(0, 4, gatherSrvs);
  // Positions follow the gather shader's registers: its output is u0 and the int buffer u3.
  UnorderedAccessView* gatherUavs[4] = {outUav, nullptr, nullptr, stackUav};
  context_->CSSetUnorderedAccessViews(0, 4, gatherUavs, nullptr);
  context_->CSSetShader(gather);
  // Twenty groups of 64 threads fill elements 0 to 1279, and the first 256 threads also write 1280
  // to 1535, which makes up the 1536 elements of the output.
  context_->Dispatch(1280 / 64, 1, 1);

  const std::vector<uint32_t> got = ReadBuffer<uint32_t>(out);
  ASSERT_EQ(got.size(), 1536u * 4);
  // Element ranges of the gathered output: 0 holds node elements from 0 up, 256 those from the
  // last one down, 512 those from 1000 up, 768 those from 300 up, and 1280 the int buffer from its
  // end down.
  auto at = [&](uint32_t element, uint32_t c) { return got[element * 4 + c]; };
  // Reinterprets the bits that the shader stored with asuint; a plain cast would convert the
  // number instead.
  auto asFloat = [](uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  };
  for (uint32_t t = 0; t < threads; ++t) {
    const uint32_t x = t % kSide, y = t / kSide;
    SCOPED_TRACE("thread " + std::to_string(t));
    EXPECT_EQ(at(t, 0), t * 3 + 100000 + t);              // Buffer<uint4> + Buffer<uint>
    EXPECT_EQ(at(t, 1), x + 100 * y);                     // Texture2D<uint>.Load
    EXPECT_FLOAT_EQ(asFloat(at(t, 2)), DepthAt(x, y));    // SampleLevel through s0
    EXPECT_EQ(at(t, 3), DepthAt(x, y) > 0.5f ? 1u : 0u);  // SampleCmpLevelZero through s2
    // Each thread reads what the thread at 63 - gi of its own 8 x 8 group stored, so the group's
    // corner is added back to the mirrored position. Thread 0 mirrors to (7, 7), index 7 * 16 + 7
    // = 119; thread 255 mirrors to (8, 8), index 136.
    const uint32_t gi = (y % 8) * 8 + (x % 8), mirror = 63 - gi;
    const uint32_t mirroredT = (y / 8 * 8 + mirror / 8) * kSide + (x / 8 * 8 + mirror % 8);
    EXPECT_EQ(at(256 + t, 0), mirroredT);  // groupshared memory
    EXPECT_EQ(at(256 + t, 1), t);          // last elements of the node buffer
    // InterlockedExchange's previous value: the cleared texel (the corner races with the others' min).
    if (t != threads - 1) {
      EXPECT_EQ(at(512 + t, 0), 0xFFFFFFFFu);
    } else {
      // Any of the other 255 threads may have lowered the corner to its own t + 1000 before the
      // exchange ran, so both the cleared value and 1000 or more are right.
      EXPECT_TRUE(at(512 + t, 0) == 0xFFFFFFFFu || at(512 + t, 0) >= 1000u);
    }
    // Thread t stored -t - 1, so thread 0 gives -1 and thread 255 gives -256. None of these is
    // zero, so an element left at zero can't pass.
    EXPECT_EQ(static_cast<int32_t>(got[(1280 + t) * 4]), -static_cast<int32_t>(t) - 1);  // RWBuffer<int>
  }
  // Row-major matrix: (1, 2, 3, 1) x M.
  EXPECT_FLOAT_EQ(asFloat(at(768, 0)), 11.0f);
  EXPECT_FLOAT_EQ(asFloat(at(768, 1)), 24.0f);
  EXPECT_FLOAT_EQ(asFloat(at(768, 2)), 39.0f);
  EXPECT_FLOAT_EQ(asFloat(at(768, 3)), 1.0f);
  // Elements 769 and 770 are node elements 301 and 302, which thread 0 alone writes.
  EXPECT_FLOAT_EQ(asFloat(at(769, 0)), invLight32);
  EXPECT_EQ(at(769, 1), height);
  EXPECT_FLOAT_EQ(asFloat(at(769, 2)), farPlane);
  EXPECT_EQ(at(769, 3), 2u);
  EXPECT_EQ(asFloat(at(770, 0)), 0.0f);  // border colour through s0
  EXPECT_EQ(asFloat(at(770, 1)), 1.0f);  // border depth 0: the reference -1 is LESS, so lit
  EXPECT_FLOAT_EQ(asFloat(at(770, 2)), sunY);

  // InterlockedMin left each thread's own index, and the shared corner the smallest of all.
  const std::vector<uint32_t> gridTexels = [&] {
    std::vector<uint8_t> bytes = ReadTexture(grid);
    std::vector<uint32_t> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), bytes.size());
    return v;
  }();
  ASSERT_EQ(gridTexels.size(), threads);
  // Thread 3 exchanges in 8 and then takes the minimum with 3. At the corner, thread 255 ends at
  // 255, and the others' values from 1000 up can't lower that, whatever the order.
  for (uint32_t t = 0; t < threads; ++t) EXPECT_EQ(gridTexels[t], t) << t;

  // RWTexture2D<unorm float4> stores converted to 8 bits.
  const std::vector<uint8_t> maskBytes = ReadTexture(mask);
  ASSERT_EQ(maskBytes.size(), threads * 4);
  for (uint32_t t = 0; t < threads; ++t) {
    const uint32_t x = t % kSide, y = t / kSide;
    // The exact value is 17 times the coordinate, but the shader's division and the conversion to
    // 8 bits may round either way, so a difference of one is allowed. Blue and alpha are exactly 0
    // or 1 and get no tolerance.
    EXPECT_NEAR(maskBytes[t * 4 + 0], std::lround(x / 15.0 * 255), 1) << t;
    EXPECT_NEAR(maskBytes[t * 4 + 1], std::lround(y / 15.0 * 255), 1) << t;
    EXPECT_EQ(maskBytes[t * 4 + 2], DepthAt(x, y) > 0.5f ? 255 : 0) << t;
    EXPECT_EQ(maskBytes[t * 4 + 3], 255) << t;
  }

  // The counter handed out every slot exactly once.
  std::vector<uint32_t> listed = ReadBuffer<uint32_t>(list);
  // Threads reach the counter in no fixed order, so only the set of values is fixed. If two
  // threads got the same slot, one value would be overwritten and the sorted list would have a
  // gap.
  std::sort(listed.begin(), listed.end());
  for (uint32_t t = 0; t < threads; ++t) EXPECT_EQ(listed[t], t);
}

// --- the hidden counter ---

TEST_F(GlCompute, HiddenCounterStartsAtTheInitialCountAndKeepsItWithMinusOne) {
  // IncrementCounter returns the count from before the increment. Each dispatch runs one thread
  // and stores that value at index Step, so the output ends up as a log of the counter over all
  // steps.
  Ref<ComputeShader> cs = CompileCs(R"(
RWStructuredBuffer<uint> g_nodeCountUAV : register(u0);
RWStructuredBuffer<uint> g_out : register(u1);
cbuffer SStep : register(b0) { uint Step; uint3 Pad; };
[numthreads(1, 1, 1)] void CS() { g_out[Step] = g_nodeCountUAV.IncrementCounter(); }
)");
  ASSERT_TRUE(cs);
  Ref<Buffer> counted = MakeBuffer(4, D3D11_BIND_UNORDERED_ACCESS, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 4);
  Ref<Buffer> out = MakeBuffer(16 * 4, D3D11_BIND_UNORDERED_ACCESS, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 4);
  // Only this view's counter is used; the single element behind it is neither read nor written by
  // the shader.
  Ref<UnorderedAccessView> counter =
      BufferUav(counted, DXGI_FORMAT_UNKNOWN, 1, D3D11_BUFFER_UAV_FLAG_COUNTER);
  Ref<UnorderedAccessView> outUav = BufferUav(out, DXGI_FORMAT_UNKNOWN, 16);
  BufferDesc cbDesc{16, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  Ref<Buffer> cb;
  ASSERT_EQ(device_->CreateBuffer(&cbDesc, nullptr, cb.Put()), S_OK);
  context_->CSSetShader(cs);
  context_->CSSetConstantBuffers(0, 1, cb.GetAddressOf());

  // Initial count at each binding, and the value each dispatch's one increment returns.
  const struct {
    // Traced through the table: 7 is set, returned and becomes 8; keeping returns 8 and leaves 9;
    // the step without a new binding returns 9, its initial 0 being unused. Then 0 restarts the
    // count, keeping returns 1, and 41 replaces the 2 that was left.
    uint32_t initial;
    bool rebind;
    uint32_t expected;
  } steps[] = {
      {7, true, 7}, {kKeepUavCounter, true, 8}, {0, false, 9},
      {0, true, 0}, {kKeepUavCounter, true, 1}, {41, true, 41},
  };
  uint32_t step = 0;
  for (const auto& s : steps) {
    // Discarding on every step lets a dispatch that is still pending keep the Step value it was
    // issued with, so the steps need no wait between them.
    MappedSubresource m{};
    ASSERT_EQ(context_->Map(cb, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    const uint32_t words[4] = {step, 0, 0, 0};
    std::memcpy(m.pData, words, 16);
    context_->Unmap(cb, 0);
    if (s.rebind) {
      UnorderedAccessView* views[2] = {counter, outUav};
      // The output view has no hidden counter, so its entry is the value that changes nothing.
      const uint32_t initial[2] = {s.initial, kKeepUavCounter};
      context_->CSSetUnorderedAccessViews(0, 2, views, initial);
    }
    context_->Dispatch(1, 1, 1);
    ++step;
  }
  const std::vector<uint32_t> got = ReadBuffer<uint32_t>(out);
  // One read after all the dispatches is enough, because each step wrote to its own slot; the
  // table uses six of the sixteen.
  for (uint32_t i = 0; i < std::size(steps); ++i) EXPECT_EQ(got[i], steps[i].expected) << "step " << i;
}

// --- empty slots ---

TEST_F(GlCompute, EmptySlotsReadZeroAndDropWrites) {
  // The test binds nothing to t0, t1, t2 or b0, so each read from them must give 0. The added 100
  // tells a thread that ran and read zeros from an output that was never written.
  Ref<ComputeShader> cs = CompileCs(R"(
Buffer<uint4> g_missingTyped : register(t0);
StructuredBuffer<uint> g_missingStructured : register(t1);
Texture2D<uint> g_missingTexture : register(t2);
cbuffer SMissing : register(b0) { uint4 Missing; };
RWTexture2D<uint> g_missingGrid : register(u0);
RWStructuredBuffer<uint> g_missingCounted : register(u1);
RWStructuredBuffer<uint> g_out : register(u2);
[numthreads(4, 1, 1)] void CS(uint3 id : SV_DispatchThreadID) {
  g_missingGrid[id.xy] = 5;
  g_missingCounted[g_missingCounted.IncrementCounter()] = 6;
  g_out[id.x] = g_missingTyped[id.x].x + g_missingStructured[id.x] + g_missingTexture.Load(int3(id.xy, 0)) +
                Missing.x + 100;
}
)");
  ASSERT_TRUE(cs);
  Ref<Buffer> out = MakeBuffer(16, D3D11_BIND_UNORDERED_ACCESS, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 4);
  Ref<UnorderedAccessView> outUav = BufferUav(out, DXGI_FORMAT_UNKNOWN, 4);
  // The empty u0 and u1 take a texel write, a counter increment and an indexed write. All must be
  // dropped without disturbing the output at u2.
  UnorderedAccessView* uavs[3] = {nullptr, nullptr, outUav};
  context_->CSSetUnorderedAccessViews(0, 3, uavs, nullptr);
  context_->CSSetShader(cs);
  context_->Dispatch(1, 1, 1);
  EXPECT_EQ(ReadBuffer<uint32_t>(out), (std::vector<uint32_t>{100, 100, 100, 100}));
}

// --- bad descriptions ---

TEST_F(GlCompute, InvalidCreationsFailWithOneDebugLineAndNoObject) {
  Ref<ComputeShader> cs = CompileCs("[numthreads(1, 1, 1)] void CS() {}");
  ASSERT_TRUE(cs);
  const char* const pixel = "float4 PS() : SV_Target { return 1; }";
  Ref<IBlob> pixelCode;
  D3DCompile(pixel, std::strlen(pixel), nullptr, nullptr, nullptr, "PS", "ps_5_0", 0, 0, pixelCode.Put(),
             nullptr);
  // This has to be valid pixel shader code; otherwise the last case would be refused as junk and
  // not for its shader stage.
  ASSERT_TRUE(pixelCode);

  // Each create function returns the call's result, but reports S_OK if an object came back all
  // the same. An error code together with a live object therefore fails the one check in the loop.
  struct SCase {
    const char* Name;
    std::function<HRESULT()> create;
  };
  const SCase cases[] = {
      {"texture in an unsupported format",
       [&] {
         Texture2DDesc d{
             8, 8, 1, 1, static_cast<Format>(2), {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
             0, 0};
         Ref<Texture2D> t;
         const HRESULT hr = device_->CreateTexture2D(&d, nullptr, t.Put());
         return t ? S_OK : hr;
       }},
      {"depth texture with unordered access",
       [&] {
         // The typeless format with a depth binding is accepted in the first test; D3D11 doesn't
         // allow unordered access on top of a depth binding.
         Texture2DDesc d{8,
                         8,
                         1,
                         1,
                         DXGI_FORMAT_R32_TYPELESS,
                         {1, 0},
                         D3D11_USAGE_DEFAULT,
                         D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_UNORDERED_ACCESS,
                         0,
                         0};
         Ref<Texture2D> t;
         const HRESULT hr = device_->CreateTexture2D(&d, nullptr, t.Put());
         return t ? S_OK : hr;
       }},
      {"bytes that are no code",
       [&] {
         // Fifteen characters and the terminator fill the array, so sizeof passes 16 bytes.
         const char junk[16] = "not shader code";
         Ref<ComputeShader> s;
         const HRESULT hr = device_->CreateComputeShader(junk, sizeof junk, nullptr, s.Put());
         return s ? S_OK : hr;
       }},
      {"pixel code given to the compute creator",
       [&] {
         Ref<ComputeShader> s;
         const HRESULT hr = device_->CreateComputeShader(pixelCode->GetBufferPointer(),
                                                         pixelCode->GetBufferSize(), nullptr, s.Put());
         return s ? S_OK : hr;
       }},
  };
  // Exactly one newline means one message: a second line fails the check, and so does a message
  // without a line end.
  const auto expectOneLine = [](const char* name, const std::string& text) {
    EXPECT_NE(text.find("gfx_gl: "), std::string::npos) << name;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << name << ": " << text;
  };
  for (const SCase& c : cases) {
    // Made anew for each case and before the creation runs, so the line count covers this case
    // alone.
    platform::CDebugCapture capture;
    EXPECT_TRUE(Failed(c.create())) << c.Name;
    expectOneLine(c.Name, capture.Text());
  }
  // The creations every backend refuses.
  for (const gfxcontract::SRefusedCreation& c : gfxcontract::RefusedCreations()) {
    platform::CDebugCapture capture;
    const gfxcontract::SOutcome outcome = c.Create(*device_);
    ASSERT_TRUE(outcome.Ready) << c.Name;
    EXPECT_TRUE(Failed(outcome.Result)) << c.Name;
    // The shared cases report a handed-out object separately, so it is checked here and not folded
    // into the result as in the cases above.
    EXPECT_FALSE(outcome.HandedOut) << c.Name;
    expectOneLine(c.Name, capture.Text());
  }
}

// --- timestamps ---

TEST_F(GlCompute, TimestampsMeasureADispatchPlausibly) {
  // Each pass of the loop depends on the one before and the result is stored, so the work can't be
  // dropped and the dispatch takes measurable time.
  Ref<ComputeShader> cs = CompileCs(R"(
RWBuffer<uint> g_out : register(u0);
[numthreads(64, 1, 1)] void CS(uint3 id : SV_DispatchThreadID) {
  uint v = id.x;
  for (uint i = 0; i < 2000; ++i) v = v * 1664525u + 1013904223u;
  g_out[id.x] = v;
}
)");
  ASSERT_TRUE(cs);
  // 256 groups of 64 threads, one element each: 16384 elements and about 33 million loop passes.
  const uint32_t n = 64 * 256;
  Ref<Buffer> b = MakeBuffer(n * 4, D3D11_BIND_UNORDERED_ACCESS);
  Ref<UnorderedAccessView> uav = BufferUav(b, DXGI_FORMAT_R32_UINT, n);
  // The disjoint query supplies the tick frequency and tells whether the timestamps between its
  // Begin and End can be compared.
  QueryDesc qd{D3D11_QUERY_TIMESTAMP_DISJOINT, 0};
  Ref<Query> disjoint, begin, end;
  ASSERT_EQ(device_->CreateQuery(&qd, disjoint.Put()), S_OK);
  qd.Query = D3D11_QUERY_TIMESTAMP;
  ASSERT_EQ(device_->CreateQuery(&qd, begin.Put()), S_OK);
  ASSERT_EQ(device_->CreateQuery(&qd, end.Put()), S_OK);
  // Null data with size 0 asks only for the status.
  EXPECT_EQ(context_->GetData(begin, nullptr, 0, 0), S_FALSE);  // not issued yet

  context_->CSSetShader(cs);
  context_->CSSetUnorderedAccessViews(0, 1, uav.GetAddressOf(), nullptr);
  // Started before the first timestamp is issued and read after the last result arrives, so this
  // span must contain the GPU's.
  const auto wallStart = std::chrono::steady_clock::now();
  // Both timestamps must fall inside the disjoint pair for its frequency to apply to them. A
  // timestamp query has no Begin; its End records the moment when the earlier commands are done.
  context_->Begin(disjoint);
  context_->End(begin);
  context_->Dispatch(256, 1, 1);
  context_->End(end);
  context_->End(disjoint);
  QueryDataTimestampDisjoint dj{};
  // Passing 0 as the flags lets GetData submit pending commands, so the wait can finish. An error
  // also ends the loop, since only S_FALSE repeats it.
  while (context_->GetData(disjoint, &dj, sizeof dj, 0) == S_FALSE) {
  }
  uint64_t t0 = 0, t1 = 0;
  while (context_->GetData(begin, &t0, sizeof t0, 0) == S_FALSE) {
  }
  while (context_->GetData(end, &t1, sizeof t1, 0) == S_FALSE) {
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  EXPECT_EQ(dj.Disjoint, 0);
  ASSERT_GT(dj.Frequency, 0u);
  // Stops here if the order is wrong, because the unsigned difference below would wrap to a huge
  // number; the check before it rules out a division by zero.
  ASSERT_GT(t1, t0);
  // Ticks divided by ticks per second: 500000 ticks at a frequency of 1000000000 would be 0.0005
  // seconds.
  const double seconds = static_cast<double>(t1 - t0) / static_cast<double>(dj.Frequency);
  EXPECT_GT(seconds, 0.0);
  // The GPU and the CPU use different clocks, so one millisecond of slack is allowed.
  EXPECT_LE(seconds, wall + 0.001);
  // A timestamp result is eight bytes, so asking for four must be refused even though the result
  // is ready.
  EXPECT_EQ(context_->GetData(end, &t1, 4, 0), E_INVALIDARG);  // wrong result size
}

}  // namespace
