// The gfx layer's cost on the GL backend: one full-screen 1920 x 1080 pass and one 1920 x 1080
// compute dispatch issued through gfx (binding calls as a frame makes them, then finished) next
// to the same shaders and GL work issued directly. Prints "name: ours=… peer=… ratio=…": the
// milliseconds per finished pass and the microseconds the CPU spends issuing it (medians of the
// runs, best round); ratio is peer / ours, above 1 when the layer is faster. Rounds alternate between the two
// so that both see the same machine state.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/gl/peer/gl_peer.h"
#include "gfx/hlsl.h"

namespace {

using namespace gfx;

// A reported figure is the smallest of kRounds medians, each taken over kRuns timed passes. Both
// sizes divide evenly by the 8 x 8 thread group of MaskCS; with a size that doesn't, the
// truncating division in the dispatch would leave a strip of the mask unwritten.
constexpr int kWidth = 1920, kHeight = 1080, kRuns = 40, kRounds = 6;

// The two textures can both sit at t0 because no entry point reads both. FullScreenVS needs no
// vertex buffer: ids 0, 1 and 2 give p = (0,0), (2,0), (0,2) and so the clip positions (-1,1),
// (3,1), (-1,-3), one triangle that covers the whole viewport.
const char* const kShaders = R"(
cbuffer SViewConstants : register(b0) { float4 Tint; float4 Scale; };
Texture2D<float4> g_GBufferA : register(t0);
Texture2D<float> g_textureSceneDepth : register(t0);
SamplerState s1 : register(s1);
RWTexture2D<unorm float4> g_UAVShadowMask : register(u0);

float4 FullScreenVS(uint id : SV_VertexID) : SV_Position {
  const float2 p = float2((id << 1) & 2, id & 2);
  return float4(p * float2(2, -2) + float2(-1, 1), 0, 1);
}
float4 ShadePS(float4 pos : SV_Position) : SV_Target {
  const float2 uv = pos.xy * Scale.xy;
  return g_GBufferA.SampleLevel(s1, uv, 0) * Tint + float4(uv, 0, 0);
}
[numthreads(8, 8, 1)]
void MaskCS(uint3 id : SV_DispatchThreadID) {
  const float d = g_textureSceneDepth.Load(int3(id.xy, 0));
  g_UAVShadowMask[id.xy] = float4(d * Tint.x, frac(id.x * Scale.x), frac(id.y * Scale.y), 1);
}
)";

// Returns a null reference when compilation fails, which main tests before using any of the blobs.
Ref<IBlob> CompileBlob(const char* entry, const char* profile) {
  Ref<IBlob> code, messages;
  D3DCompile(kShaders, std::strlen(kShaders), "bench.hlsl", nullptr, nullptr, entry, profile,
             D3DCOMPILE_ENABLE_STRICTNESS, 0, code.Put(), messages.Put());
  // Messages are printed only when there is no code, so warnings from a successful compile go
  // unseen.
  if (!code && messages) std::fprintf(stderr, "%s\n", BlobText(messages.Get()).c_str());
  return code;
}

// Holds what one measurement needs. LayerFullScreen and LayerDispatch each make their own, so
// devices and resources are set up afresh every round, outside the timed region.
struct CLayer {
  Ref<SwapChain> Swap;
  Ref<gfx::Device> Device;
  Ref<gfx::Context> Context;
  Ref<Query> Done;

  // The swap chain is there because device creation asks for one; nothing is presented, and the
  // passes write to textures from Texture() instead.
  bool Create() {
    SwapChainDesc sd{};
    sd.BufferDesc.Width = kWidth;
    sd.BufferDesc.Height = kHeight;
    sd.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    sd.SampleDesc = {1, 0};
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.BufferCount = 1;
    sd.Windowed = true;
    if (Failed(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                             D3D11_SDK_VERSION, &sd, Swap.Put(), Device.Put(), nullptr,
                                             Context.Put())))
      return false;
    // The timestamp's value is never used. The query serves as a fence: its result becomes
    // available once the GPU has reached it.
    QueryDesc qd{D3D11_QUERY_TIMESTAMP, 0};
    return Succeeded(Device->CreateQuery(&qd, Done.Put()));
  }

  // Waits until the GPU finished everything issued so far.
  void Finish() {
    // A timestamp query takes End without a Begin. The loop below spins rather than sleeps, so no
    // wake-up delay enters the timing, and any result other than S_FALSE ends it, errors included.
    Context->End(Done);
    uint64_t ticks = 0;
    while (Context->GetData(Done, &ticks, sizeof ticks, 0) == S_FALSE) {
    }
  }

  // The texture is created without initial data, so the callers clear the ones their shaders read.
  Ref<Texture2D> Texture(Format format, uint32_t bind) {
    Texture2DDesc d{};
    d.Width = kWidth;
    d.Height = kHeight;
    d.MipLevels = d.ArraySize = 1;
    d.Format = format;
    d.SampleDesc = {1, 0};
    d.BindFlags = bind;
    Ref<Texture2D> t;
    Device->CreateTexture2D(&d, nullptr, t.Put());
    return t;
  }

  Ref<Buffer> Constants() {
    // Laid out as the shaders' cbuffer: the first four floats are Tint, the last four Scale.
    // Scale.xy turns a pixel position into 0..1 coordinates, for example x = 960 into 960 / 1920 =
    // 0.5.
    const float values[8] = {0.5f, 0.75f, 1.0f, 1.0f, 1.0f / kWidth, 1.0f / kHeight, 0.0f, 0.0f};
    BufferDesc d{32, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    SubresourceData init{values, 0, 0};
    Ref<Buffer> b;
    Device->CreateBuffer(&d, &init, b.Put());
    return b;
  }
};

// Times issue() alone and issue() plus finish() from the same start, so the total includes the
// issue time. Finishing inside every run keeps work from piling up into the next one. runs must be
// at least 1.
template <class Issue, class Finish>
gl::peer::STiming Median(int runs, Issue issue, Finish finish) {
  std::vector<double> total, issued;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    issue();
    issued.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    finish();
    total.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // The two lists are sorted independently, so the two medians may come from different runs. With
  // 40 runs, index 20 is the upper of the two middle values.
  std::sort(total.begin(), total.end());
  std::sort(issued.begin(), issued.end());
  return {total[total.size() / 2], issued[issued.size() / 2]};
}

gl::peer::STiming LayerFullScreen(IBlob* vsCode, IBlob* psCode) {
  CLayer l;
  if (!l.Create()) return {};
  Ref<VertexShader> vs;
  Ref<PixelShader> ps;
  l.Device->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, vs.Put());
  l.Device->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, ps.Put());
  Ref<Texture2D> target =
      l.Texture(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
  Ref<Texture2D> source =
      l.Texture(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
  Ref<RenderTargetView> rtv, sourceRtv;
  Ref<ShaderResourceView> srv;
  l.Device->CreateRenderTargetView(target, nullptr, rtv.Put());
  l.Device->CreateRenderTargetView(source, nullptr, sourceRtv.Put());
  l.Device->CreateShaderResourceView(source, nullptr, srv.Put());
  const float grey[4] = {0.5f, 0.25f, 0.75f, 1.0f};
  // Fills the texture the pixel shader samples, which is why the source also needs the render
  // target binding.
  l.Context->ClearRenderTargetView(sourceRtv, grey);
  SamplerDesc sd{};
  sd.Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  Ref<SamplerState> linear;
  l.Device->CreateSamplerState(&sd, linear.Put());
  Ref<Buffer> constants = l.Constants();
  RasterizerDesc rd{};
  rd.FillMode = D3D11_FILL_SOLID;
  rd.CullMode = D3D11_CULL_NONE;
  rd.DepthClipEnable = true;  // GL's default, as the peer runs
  Ref<RasterizerState> rs;
  l.Device->CreateRasterizerState(&rd, rs.Put());
  // DepthEnable stays false from the zero initialisation, in keeping with the null depth view
  // bound below.
  DepthStencilDesc dd{};
  dd.DepthFunc = D3D11_COMPARISON_ALWAYS;
  Ref<DepthStencilState> depthOff;
  l.Device->CreateDepthStencilState(&dd, depthOff.Put());
  const Viewport vp{0, 0, float(kWidth), float(kHeight), 0, 1};
  // Drains the setup and the clear so that the first timed run doesn't pay for them.
  l.Finish();
  return Median(
      kRuns,
      [&] {
        // The full state is bound again in every run, since the cost of these calls is part of
        // what is measured.
        l.Context->RSSetViewports(1, &vp);
        l.Context->RSSetState(rs);
        l.Context->OMSetDepthStencilState(depthOff, 0);
        l.Context->OMSetRenderTargets(1, rtv.GetAddressOf(), nullptr);
        l.Context->IASetInputLayout(nullptr);
        l.Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        l.Context->VSSetShader(vs);
        l.Context->PSSetShader(ps);
        l.Context->PSSetShaderResources(0, 1, srv.GetAddressOf());
        // The shader samples through s1, so the sampler goes in the second slot and slot 0 stays
        // null.
        SamplerState* samplers[2] = {nullptr, linear};
        l.Context->PSSetSamplers(0, 2, samplers);
        l.Context->PSSetConstantBuffers(0, 1, constants.GetAddressOf());
        l.Context->Draw(3, 0);
      },
      [&] { l.Finish(); });
}

gl::peer::STiming LayerDispatch(IBlob* csCode) {
  CLayer l;
  if (!l.Create()) return {};
  Ref<ComputeShader> cs;
  l.Device->CreateComputeShader(csCode->GetBufferPointer(), csCode->GetBufferSize(), nullptr, cs.Put());
  Ref<Texture2D> mask =
      l.Texture(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_SHADER_RESOURCE);
  Ref<Texture2D> depth =
      l.Texture(DXGI_FORMAT_R32_FLOAT, D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_SHADER_RESOURCE);
  Ref<UnorderedAccessView> maskUav, depthUav;
  Ref<ShaderResourceView> depthSrv;
  l.Device->CreateUnorderedAccessView(mask, nullptr, maskUav.Put());
  l.Device->CreateUnorderedAccessView(depth, nullptr, depthUav.Put());
  l.Device->CreateShaderResourceView(depth, nullptr, depthSrv.Put());
  const float half = 0.5f;
  // The Uint clear writes raw bits into the R32_FLOAT texture, so the float's bit pattern is
  // copied over; passing an integer value would store a different number. Only the first component
  // matters for a one-channel format.
  uint32_t bits[4] = {};
  std::memcpy(bits, &half, 4);
  l.Context->ClearUnorderedAccessViewUint(depthUav, bits);
  Ref<Buffer> constants = l.Constants();
  l.Finish();
  return Median(
      kRuns,
      [&] {
        l.Context->CSSetShader(cs);
        l.Context->CSSetShaderResources(0, 1, depthSrv.GetAddressOf());
        l.Context->CSSetConstantBuffers(0, 1, constants.GetAddressOf());
        l.Context->CSSetUnorderedAccessViews(0, 1, maskUav.GetAddressOf(), nullptr);
        // 1920 / 8 = 240 by 1080 / 8 = 135 groups, one thread per pixel.
        l.Context->Dispatch(kWidth / 8, kHeight / 8, 1);
      },
      [&] { l.Finish(); });
}

// Times come in seconds and unit scales them for display only: 0.002 against 0.003 with unit 1e3
// prints ours=2.000 peer=3.000 ratio=1.500. A time of zero or less on either side gives n/a
// instead of a division.
void Print(const char* name, double ours, double peer, double unit) {
  if (ours <= 0 || peer <= 0) {
    std::printf("%s: ours=%.3f peer=%.3f ratio=n/a\n", name, ours * unit, peer * unit);
    return;
  }
  std::printf("%s: ours=%.3f peer=%.3f ratio=%.3f\n", name, ours * unit, peer * unit, peer / ours);
}

}  // namespace

int main() {
  Ref<IBlob> vs = CompileBlob("FullScreenVS", "vs_5_0");
  Ref<IBlob> ps = CompileBlob("ShadePS", "ps_5_0");
  Ref<IBlob> cs = CompileBlob("MaskCS", "cs_5_0");
  if (!vs || !ps || !cs) return 1;
  std::vector<gl::peer::STiming> oursPass, peerPass, oursDispatch, peerDispatch;
  for (int round = 0; round < kRounds; ++round) {
    peerPass.push_back(gl::peer::FullScreenPass(vs->GetBufferPointer(), vs->GetBufferSize(),
                                                ps->GetBufferPointer(), ps->GetBufferSize(), kWidth, kHeight,
                                                kRuns));
    oursPass.push_back(LayerFullScreen(vs, ps));
    peerDispatch.push_back(
        gl::peer::ComputeDispatch(cs->GetBufferPointer(), cs->GetBufferSize(), kWidth, kHeight, kRuns));
    oursDispatch.push_back(LayerDispatch(cs));
  }
  // The best round of each: the one least disturbed by other work on the machine.
  auto best = [](const std::vector<gl::peer::STiming>& v, bool issue) {
    // Starts above any real time. A zero from a single round would win the minimum and turn the
    // printed ratio into n/a.
    double b = 1e30;
    for (const gl::peer::STiming& t : v) b = std::min(b, issue ? t.Issue : t.Total);
    return b;
  };
  Print("gfx_fullscreen_pass_1080p_ms", best(oursPass, false), best(peerPass, false), 1e3);
  Print("gfx_compute_dispatch_1080p_ms", best(oursDispatch, false), best(peerDispatch, false), 1e3);
  // llvmpipe runs a dispatch inside the call, so only the draw has an issue time of its own.
  Print("gfx_fullscreen_pass_issue_us", best(oursPass, true), best(peerPass, true), 1e6);
  return 0;
}
