// The GL backend's draw path on a headless device: the 32-byte vertex, indexed instanced draws,
// cull, depth and blend states, pixel shaders writing UAVs with no render target, clears and
// uploads, and the state getters. Pixels are compared with expected values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "backend_contract.h"
#include "gfx/gfx.h"
#include "gfx/hlsl.h"
#include "readback/readback.h"

namespace {

using namespace gfx;

// The pixel side of the back buffer and the depth texture. At() divides by 32, half this size, and
// the tests write their corners as literal pixels up to 64, so a new size needs those changed with
// it.
constexpr uint32_t kSize = 64;

// One source for all the shaders built through Compile(), which picks one by entry name.
// WorldViewVS takes red and green from the normal, blue from u and alpha from the instance
// constants, so a test sets a pixel's colour through vertex data. FullScreenVS needs no vertex
// buffer: ids 0, 1 and 2 give clip positions (-1, 1), (3, 1) and (-1, -3), a clockwise triangle
// that covers the whole viewport.
const char* const kShaders = R"(
cbuffer SViewConstants : register(b0) { row_major float4x4 WorldViewProj; };
cbuffer SInstanceConstants : register(b1) { float4 Color; float4 Offset; };
struct VSIn { float3 pos : POSITION; float3 nrm : TEXCOORD2; float2 uv : TEXCOORD3; };
struct VSOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; float4 color : COLOR0; };
VSOut WorldViewVS(VSIn i, uint inst : SV_InstanceID) {
  VSOut o;
  o.pos = mul(float4(i.pos + float3(Offset.x * inst, 0, 0), 1), WorldViewProj);
  o.color = float4(i.nrm.xy, i.uv.x, Color.a);
  o.uv = i.uv;
  return o;
}
float4 ColorPS(VSOut i) : SV_Target { return i.color; }

Texture2D<float4> g_texture : register(t0);
SamplerState s0 : register(s0);
float4 TexturePS(VSOut i) : SV_Target { return g_texture.Sample(s0, i.uv); }

RWTexture2D<uint> g_UAVReceiverGrid : register(u0);
float4 FullScreenVS(uint id : SV_VertexID) : SV_Position {
  const float2 p = float2((id << 1) & 2, id & 2);
  return float4(p * float2(2, -2) + float2(-1, 1), 0, 1);
}
void GridPS(float4 pos : SV_Position) {
  InterlockedMin(g_UAVReceiverGrid[uint2(pos.xy)], uint(pos.x) + 1000 * uint(pos.y));
}
)";

// Field order and sizes must match the input layout built in SetUp: position at byte 0, normal at
// 12, texture coordinate at 24.
struct Vertex {  // the 32-byte render-mesh vertex
  float Position[3];
  float Normal[3];
  float Uv[2];
};
// The draws pass sizeof(Vertex) as the stride, so padding or a new field would change how the
// buffer is stepped through.
static_assert(sizeof(Vertex) == 32);

// A vertex at pixel (x, y) of the 64 x 64 target (y down), depth z, colour (r, g) in the normal
// and b in the texture coordinate.
Vertex At(float x, float y, float z, float r, float g, float b) {
  // Pixels become clip coordinates, with y flipped because clip space points up: (16, 24) gives
  // (-0.5, 0.25). The view matrix is the identity and w is 1, so z reaches the depth buffer
  // unchanged.
  return {{x / 32.0f - 1.0f, 1.0f - y / 32.0f, z}, {r, g, 0}, {b, 0}};
}

// gtest builds a new fixture for each test, so each starts with its own device and the pipeline
// state set in SetUp. Tests can therefore change bindings without restoring them.
class GlDraw : public testing::Test {
 protected:
  void SetUp() override {
    SwapChainDesc sd = gfxcontract::SwapChainOf(kSize, kSize);
    // A fatal failure in SetUp makes gtest skip the test body, which is why the tests use the
    // members without checking them again.
    ASSERT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                            D3D11_SDK_VERSION, &sd, swap_.Put(), device_.Put(), nullptr,
                                            context_.Put()),
              S_OK);
    ASSERT_EQ(swap_->GetBuffer(0, back_.Put()), S_OK);
    ASSERT_EQ(device_->CreateRenderTargetView(back_, nullptr, rtv_.Put()), S_OK);

    Texture2DDesc td{};
    td.Width = td.Height = kSize;
    td.MipLevels = td.ArraySize = 1;
    td.SampleDesc = {1, 0};
    // Typeless storage lets the depth view name its own format, D32_FLOAT, over the same 32 bits.
    // DepthAt() and the depth test later copy each texel's four bytes straight into a float.
    td.Format = DXGI_FORMAT_R32_TYPELESS;
    td.BindFlags = D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE;
    ASSERT_EQ(device_->CreateTexture2D(&td, nullptr, depth_.Put()), S_OK);
    DepthStencilViewDesc dd{DXGI_FORMAT_D32_FLOAT, D3D11_DSV_DIMENSION_TEXTURE2D, 0, {0}};
    ASSERT_EQ(device_->CreateDepthStencilView(depth_, &dd, dsv_.Put()), S_OK);

    // The bytecode is kept because CreateInputLayout matches the layout against the vertex
    // shader's input signature.
    vs_ = Compile<VertexShader>("WorldViewVS", "vs_5_0", &vsCode_);
    ps_ = Compile<PixelShader>("ColorPS", "ps_5_0");
    // The semantic indices 2 and 3 pair with TEXCOORD2 and TEXCOORD3 in VSIn. The appended
    // elements land at offsets 12 and 24, directly after the element before them.
    const InputElementDesc layout[3] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 2, DXGI_FORMAT_R32G32B32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT,
         D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 3, DXGI_FORMAT_R32G32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT,
         D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    // Compile() reports a failure without ending SetUp, so this stops before a null blob is
    // dereferenced.
    ASSERT_TRUE(vsCode_);
    ASSERT_EQ(device_->CreateInputLayout(layout, 3, vsCode_->GetBufferPointer(), vsCode_->GetBufferSize(),
                                         layout_.Put()),
              S_OK);
    // With the identity matrix, the clip coordinates computed by At() pass through WorldViewVS
    // unchanged.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    view_ = ConstantBuffer(identity, 64);
    // This first call creates instance_, so it has to come before the constant buffer array below
    // is filled. Later calls rewrite the same buffer, and the binding made here stays valid.
    SetInstance(1.0f, 0.0f);

    const Viewport vp{0, 0, float(kSize), float(kSize), 0, 1};
    context_->RSSetViewports(1, &vp);
    context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    context_->IASetInputLayout(layout_);
    // No rasterizer state is set here, so the default applies and counter-clockwise triangles are
    // culled. Tests that rely on this list their corners clockwise on screen.
    context_->VSSetShader(vs_);
    context_->PSSetShader(ps_);
    // The array order gives the registers: view_ goes to b0 and instance_ to b1. They are bound to
    // the vertex stage alone, as the pixel shaders here read no constants.
    Buffer* cbs[2] = {view_, instance_};
    context_->VSSetConstantBuffers(0, 2, cbs);
    context_->OMSetRenderTargets(1, rtv_.GetAddressOf(), dsv_);
  }

  // Returns a null shader if compilation fails. Any T other than VertexShader takes the pixel
  // shader branch, so another stage needs a branch of its own. The checks are EXPECT because
  // gtest's ASSERT macros cannot be used in a function that returns a value.
  template <class T>
  Ref<T> Compile(const char* entry, const char* profile, Ref<IBlob>* keep = nullptr) {
    Ref<IBlob> code, messages;
    D3DCompile(kShaders, std::strlen(kShaders), "Shaders\\Draw.hlsl", nullptr, nullptr, entry, profile,
               D3DCOMPILE_ENABLE_STRICTNESS, 0, code.Put(), messages.Put());
    // The compiler's messages, when there are some, become the failure text, so a shader error
    // shows up in the test log.
    EXPECT_TRUE(code) << (messages ? static_cast<const char*>(messages->GetBufferPointer()) : "");
    Ref<T> shader;
    if (!code) return shader;
    if constexpr (std::is_same_v<T, VertexShader>) {
      EXPECT_EQ(
          device_->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, shader.Put()),
          S_OK);
    } else {
      EXPECT_EQ(
          device_->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, shader.Put()),
          S_OK);
    }
    if (keep) *keep = code;
    return shader;
  }

  // D3D11 wants constant buffer sizes in multiples of 16, so the size is rounded up: 20 bytes
  // become 32, while 64 stays 64. Only the caller's bytes are copied, which leaves the contents of
  // a rounded-up tail unspecified.
  Ref<Buffer> ConstantBuffer(const void* data, uint32_t bytes) {
    BufferDesc d{
        (bytes + 15u) & ~15u, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    Ref<Buffer> b;
    EXPECT_EQ(device_->CreateBuffer(&d, nullptr, b.Put()), S_OK);
    MappedSubresource m{};
    // The buffer is created without initial data, so it is filled here. A discarding map gives up
    // the old contents, which means the whole block has to be written each time.
    EXPECT_EQ(context_->Map(b, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    std::memcpy(m.pData, data, bytes);
    context_->Unmap(b, 0);
    return b;
  }

  // Fills SInstanceConstants: Color in the first four floats, Offset in the next four. Alpha
  // becomes the drawn pixel's alpha, and offsetX is in clip units, multiplied by the instance
  // number in the shader.
  void SetInstance(float alpha, float offsetX) {
    const float values[8] = {1, 1, 1, alpha, offsetX, 0, 0, 0};
    // The first call creates the buffer and later ones overwrite it in place, so the constant
    // buffer slots need no rebinding.
    if (!instance_) {
      instance_ = ConstantBuffer(values, 32);
      return;
    }
    MappedSubresource m{};
    ASSERT_EQ(context_->Map(instance_, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    std::memcpy(m.pData, values, 32);
    context_->Unmap(instance_, 0);
  }

  // For contents fixed at creation: default usage with no CPU access. The two pitches are zero
  // because they have no meaning for a buffer.
  Ref<Buffer> MakeBuffer(const void* data, uint32_t bytes, uint32_t bind) {
    BufferDesc d{bytes, D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
    SubresourceData init{data, 0, 0};
    Ref<Buffer> b;
    EXPECT_EQ(device_->CreateBuffer(&d, &init, b.Put()), S_OK);
    return b;
  }

  // Draws the triangle list indexed and instanced (one instance), as meshes are drawn.
  void DrawTriangles(const std::vector<Vertex>& vertices) {
    Ref<Buffer> vb = MakeBuffer(vertices.data(), static_cast<uint32_t>(vertices.size() * sizeof(Vertex)),
                                D3D11_BIND_VERTEX_BUFFER);
    std::vector<uint32_t> indices(vertices.size());
    // Index i names vertex i, so each group of three vertices forms one triangle and corners
    // shared by two triangles must be listed twice.
    for (uint32_t i = 0; i < indices.size(); ++i) indices[i] = i;
    Ref<Buffer> ib =
        MakeBuffer(indices.data(), static_cast<uint32_t>(indices.size() * 4), D3D11_BIND_INDEX_BUFFER);
    const uint32_t stride = sizeof(Vertex), offset = 0;
    context_->IASetVertexBuffers(0, 1, vb.GetAddressOf(), &stride, &offset);
    context_->IASetIndexBuffer(ib, DXGI_FORMAT_R32_UINT, 0);
    context_->DrawIndexedInstanced(static_cast<uint32_t>(indices.size()), 1, 0, 0, 0);
  }

  // The texture's texels, tightly packed, through the read-back library.
  std::vector<uint8_t> Read(Texture2D* t) {
    readback::SImage image;
    EXPECT_TRUE(readback::ReadTexture(*device_, *context_, t, image));
    // The explicit move is needed because returning a member of a local object would otherwise
    // copy the texels.
    return std::move(image.Texels);
  }

  // RGBA bytes of the back buffer at pixel (x, y), row 0 at the top.
  std::vector<uint8_t> Pixel(const std::vector<uint8_t>& image, uint32_t x, uint32_t y) {
    // Assumes a tightly packed image kSize pixels wide with four bytes per pixel: pixel (10, 10)
    // starts at byte (10 * 64 + 10) * 4 = 2600.
    const size_t i = (size_t(y) * kSize + x) * 4;
    return {image[i], image[i + 1], image[i + 2], image[i + 3]};
  }

  // Reads back the whole depth texture for one texel, so checks over many pixels should call
  // Read() once, as the depth state test does.
  float DepthAt(uint32_t x, uint32_t y) {
    const std::vector<uint8_t> bytes = Read(depth_);
    float f = 0;
    std::memcpy(&f, &bytes[(size_t(y) * kSize + x) * 4], 4);
    return f;
  }

  void Clear(float r, float g, float b, float a, float depth) {
    const float color[4] = {r, g, b, a};
    context_->ClearRenderTargetView(rtv_, color);
    // The stencil flag is left out because D32_FLOAT has no stencil bits.
    context_->ClearDepthStencilView(dsv_, D3D11_CLEAR_DEPTH, depth, 0);
  }

  Ref<SwapChain> swap_;
  Ref<Device> device_;
  Ref<Context> context_;
  Ref<Texture2D> back_, depth_;
  Ref<RenderTargetView> rtv_;
  Ref<DepthStencilView> dsv_;
  Ref<IBlob> vsCode_;
  Ref<VertexShader> vs_;
  Ref<PixelShader> ps_;
  Ref<InputLayout> layout_;
  Ref<Buffer> view_, instance_;
};

void ExpectNear(const std::vector<uint8_t>& got, const std::vector<int>& want, int tolerance,
                const std::string& what) {
  // Checked first so that the loop cannot index past the end of want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t c = 0; c < got.size(); ++c) EXPECT_NEAR(got[c], want[c], tolerance) << what << " channel " << c;
}

// Where a pixel centre lies relative to the triangle (pixel coordinates, y down): 1 inside, -1
// outside, 0 within one pixel of an edge (where coverage rules decide; such pixels are skipped).
int Coverage(const float (&t)[6], uint32_t px, uint32_t py) {
  // Rasterization samples at pixel centres, hence the half-pixel offset.
  const float x = px + 0.5f, y = py + 0.5f;
  bool inside = true, near = false;
  // Twice the signed area. With y down it is positive for a clockwise triangle: (4, 4), (28, 4),
  // (4, 28) gives 24 * 24 = 576, and the mirrored winding gives a negative value.
  const float area = (t[2] - t[0]) * (t[5] - t[1]) - (t[3] - t[1]) * (t[4] - t[0]);
  for (int e = 0; e < 3; ++e) {
    // The modulo wraps the third edge back to the first corner: for e = 2 the indices 6 and 7
    // become 0 and 1.
    const float ax = t[e * 2], ay = t[e * 2 + 1], bx = t[(e * 2 + 2) % 6], by = t[(e * 2 + 3) % 6];
    const float length = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
    // The cross product over the edge length is the distance to the edge's line in pixels.
    // Multiplying by the sign of the area makes the inside positive for either winding. For the
    // edge (4, 4) to (28, 4), pixel (10, 10) has its centre at y 10.5 and gets 6.5.
    const float distance = ((bx - ax) * (y - ay) - (by - ay) * (x - ax)) / length * (area > 0 ? 1.0f : -1.0f);
    // The distance is to the infinite line, not to the segment, so pixels near an edge's extension
    // count as undecided too. A horizontal edge at y = 4 rules out rows 3 and 4 across the whole
    // image.
    if (std::fabs(distance) < 1.0f) near = true;
    if (distance < 0) inside = false;
  }
  return near ? 0 : inside ? 1 : -1;
}

// Compares every pixel whose expected value is known; returns how many differ by more than
// tolerance in any channel, reporting the first few.
template <class Expect>
uint32_t WrongPixels(const std::vector<uint8_t>& image, Expect expect, int tolerance) {
  uint32_t wrong = 0;
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      int want[4];
      if (!expect(x, y, want)) continue;
      const uint8_t* got = &image[(size_t(y) * kSize + x) * 4];
      bool bad = false;
      for (int c = 0; c < 4; ++c) bad |= std::abs(int(got[c]) - want[c]) > tolerance;
      // The short circuit counts bad pixels alone. The first three are printed, and the rest still
      // add to the result without flooding the log.
      if (bad && ++wrong <= 3) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << int(got[0]) << " " << int(got[1]) << " "
                      << int(got[2]) << " " << int(got[3]) << ", expected " << want[0] << " " << want[1]
                      << " " << want[2] << " " << want[3];
      }
    }
  }
  return wrong;
}

void Set(int (&out)[4], int r, int g, int b, int a) {
  out[0] = r;
  out[1] = g;
  out[2] = b;
  out[3] = a;
}

// --- cull modes ---

struct SCullCase {
  // D3D11's cull modes start at 1, so 0 is free to stand for the null state.
  int cull;  // 0: null state (the default, cull back)
  bool clockwiseDrawn, counterClockwiseDrawn;
};

class GlDrawCull : public GlDraw, public testing::WithParamInterface<SCullCase> {};

TEST_P(GlDrawCull, ClockwiseIsFront) {
  Ref<RasterizerState> rs;
  // For case 0 rs stays null, and setting a null state selects the default rasterizer state.
  if (GetParam().cull) {
    // The zeroed descriptor leaves FrontCounterClockwise false, which is what makes clockwise
    // triangles the front faces.
    RasterizerDesc d{};
    d.FillMode = D3D11_FILL_SOLID;
    d.CullMode = static_cast<CullMode>(GetParam().cull);
    ASSERT_EQ(device_->CreateRasterizerState(&d, rs.Put()), S_OK);
  }
  context_->RSSetState(rs);
  Clear(0, 0, 0, 0, 1);
  // Left: clockwise on screen (top-left, top-right, bottom-left); right: counter-clockwise.
  DrawTriangles({At(4, 4, 0.5f, 1, 0, 0), At(28, 4, 0.5f, 1, 0, 0), At(4, 28, 0.5f, 1, 0, 0),
                 At(36, 4, 0.5f, 0, 1, 0), At(36, 28, 0.5f, 0, 1, 0), At(60, 4, 0.5f, 0, 1, 0)});
  // The same corners as the vertices above, in pixels. Coverage() corrects for winding, so both
  // triangles can be handed over in the order they are drawn.
  const float clockwise[6] = {4, 4, 28, 4, 4, 28}, counterClockwise[6] = {36, 4, 36, 28, 60, 4};
  const uint32_t wrong = WrongPixels(
      Read(back_),
      [&](uint32_t x, uint32_t y, int(&want)[4]) {
        const int a = Coverage(clockwise, x, y), b = Coverage(counterClockwise, x, y);
        // A pixel is compared only when its place relative to both triangles is certain.
        if (a == 0 || b == 0) return false;
        if (a > 0 && GetParam().clockwiseDrawn) {
          Set(want, 255, 0, 0, 255);
        } else if (b > 0 && GetParam().counterClockwiseDrawn) {
          Set(want, 0, 255, 0, 255);
        } else {
          // Reached by pixels outside both triangles and by those inside a culled one. Both must
          // still hold the cleared value.
          Set(want, 0, 0, 0, 0);
        }
        return true;
      },
      0);
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(States, GlDrawCull,
                         testing::Values(SCullCase{D3D11_CULL_NONE, true, true},
                                         SCullCase{D3D11_CULL_FRONT, false, true},
                                         SCullCase{D3D11_CULL_BACK, true, false}, SCullCase{0, true, false}));

// --- depth states ---

struct SDepthCase {
  bool Enable;
  DepthWriteMask Write;
  ComparisonFunc Func;
  // The target is cleared to depth 0.5, so each case compares z with 0.5.
  float z;
  bool Drawn;
  float DepthAfter;
};

class GlDrawDepth : public GlDraw, public testing::WithParamInterface<SDepthCase> {};

TEST_P(GlDrawDepth, TestsAndWritesAsDescribed) {
  // Zeroing the descriptor leaves the stencil test disabled, so the depth fields alone decide the
  // outcome.
  DepthStencilDesc d{};
  d.DepthEnable = GetParam().Enable;
  d.DepthWriteMask = GetParam().Write;
  d.DepthFunc = GetParam().Func;
  Ref<DepthStencilState> state;
  ASSERT_EQ(device_->CreateDepthStencilState(&d, state.Put()), S_OK);
  context_->OMSetDepthStencilState(state, 0);
  Clear(0, 0, 0, 0, 0.5f);
  const float z = GetParam().z;
  // Two clockwise triangles fill the whole target, so all pixels can be checked with none skipped
  // at edges. Colour and alpha are all 1, so a drawn pixel is 255 in all four channels and a
  // rejected one stays 0.
  DrawTriangles({At(0, 0, z, 1, 1, 1), At(64, 0, z, 1, 1, 1), At(0, 64, z, 1, 1, 1), At(64, 0, z, 1, 1, 1),
                 At(64, 64, z, 1, 1, 1), At(0, 64, z, 1, 1, 1)});
  const int c = GetParam().Drawn ? 255 : 0;
  EXPECT_EQ(WrongPixels(
                Read(back_),
                [&](uint32_t, uint32_t, int(&want)[4]) {
                  Set(want, c, c, c, c);
                  return true;
                },
                0),
            0u);
  const std::vector<uint8_t> depth = Read(depth_);
  uint32_t wrongDepth = 0;
  for (size_t i = 0; i < size_t(kSize) * kSize; ++i) {
    float f = 0;
    std::memcpy(&f, &depth[i * 4], 4);
    // Exact comparison works because the expected depths, 0.25 and 0.5, are exact in binary
    // floating point and z is constant over the quad. The 0.7 case writes no depth.
    wrongDepth += f != GetParam().DepthAfter;
  }
  EXPECT_EQ(wrongDepth, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    States, GlDrawDepth,
    testing::Values(
        SDepthCase{false, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_ALWAYS, 0.7f, true,
                   0.5f},                                                                         // DepthOff
        SDepthCase{true, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS, 0.25f, true, 0.25f},  // LessWrite
        SDepthCase{true, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS, 0.5f, false, 0.5f},
        SDepthCase{true, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_EQUAL, 0.5f, true, 0.5f},  // Equal
        SDepthCase{true, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_EQUAL, 0.25f, false, 0.5f},
        SDepthCase{true, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_LESS_EQUAL, 0.5f, true, 0.5f},
        SDepthCase{true, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_LESS_EQUAL, 0.75f, false, 0.5f}));

// --- blend states ---

struct SBlendCase {
  const char* Name;
  bool Enable;
  // Used for colour and alpha alike, so a new case needs factors that D3D11 also accepts for
  // alpha; the colour factors, such as source colour, are not. Both are ignored when Enable is
  // false.
  Blend src, dst;
  std::vector<int> expected;  // RGBA bytes over a (0.2, 0.4, 0.6, 1.0) target, source (1, 0, 0.5, 0.5)
};

class GlDrawBlend : public GlDraw, public testing::WithParamInterface<SBlendCase> {};

TEST_P(GlDrawBlend, CombinesSourceAndTarget) {
  BlendDesc d{};
  RenderTargetBlendDesc& rt = d.RenderTarget[0];
  rt.BlendEnable = GetParam().Enable;
  if (rt.BlendEnable) {
    rt.SrcBlend = rt.SrcBlendAlpha = GetParam().src;
    rt.DestBlend = rt.DestBlendAlpha = GetParam().dst;
    rt.BlendOp = rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  }
  // Must be set even for the opaque case, since a zero write mask would keep the draw from
  // changing the target.
  rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  Ref<BlendState> state;
  ASSERT_EQ(device_->CreateBlendState(&d, state.Put()), S_OK);
  context_->OMSetBlendState(state, nullptr, 0xFFFFFFFFu);
  // Supplies the source alpha of 0.5, as the vertices carry just red, green and blue.
  SetInstance(0.5f, 0.0f);
  Clear(0.2f, 0.4f, 0.6f, 1.0f, 1.0f);
  // Covers the upper-left half, so the other half shows that the clear colour survives outside the
  // triangle.
  DrawTriangles({At(0, 0, 0.5f, 1, 0, 0.5f), At(64, 0, 0.5f, 1, 0, 0.5f), At(0, 64, 0.5f, 1, 0, 0.5f)});
  const float covered[6] = {0, 0, 64, 0, 0, 64};
  const std::vector<int>& blended = GetParam().expected;
  EXPECT_EQ(WrongPixels(
                Read(back_),
                [&](uint32_t x, uint32_t y, int(&want)[4]) {
                  const int inside = Coverage(covered, x, y);
                  if (inside == 0) return false;
                  if (inside > 0) {
                    Set(want, blended[0], blended[1], blended[2], blended[3]);
                  } else {
                    // The clear colour in bytes: 0.2 * 255 = 51, 0.4 * 255 = 102, 0.6 * 255 = 153.
                    Set(want, 51, 102, 153, 255);  // the cleared target
                  }
                  return true;
                },
                2),
            0u)
      << GetParam().Name;
}

// Alpha case, red: 1 * 0.5 + 0.2 * 0.5 = 0.6, or 153; alpha: 0.5 * 0.5 + 1 * 0.5 = 0.75, or 191.
// In the additive case red (1.2), blue (1.1) and alpha (1.5) clamp to 255, while green stays at
// 0.4, or 102.
INSTANTIATE_TEST_SUITE_P(
    States, GlDrawBlend,
    testing::Values(SBlendCase{"opaque", false, Blend(0), Blend(0), {255, 0, 128, 128}},
                    SBlendCase{
                        "alpha", true, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, {153, 51, 140, 191}},
                    SBlendCase{"additive", true, D3D11_BLEND_ONE, D3D11_BLEND_ONE, {255, 102, 255, 255}}));

// --- depth only ---

TEST_F(GlDraw, WithoutPixelShaderOnlyDepthIsWritten) {
  // The vertices are white over a black clear, so a colour write would be visible.
  context_->PSSetShader(nullptr);
  Clear(0, 0, 0, 0, 1.0f);
  DrawTriangles({At(0, 0, 0.25f, 1, 1, 1), At(64, 0, 0.25f, 1, 1, 1), At(0, 64, 0.25f, 1, 1, 1)});
  ExpectNear(Pixel(Read(back_), 10, 10), {0, 0, 0, 0}, 0, "colour");
  EXPECT_FLOAT_EQ(DepthAt(10, 10), 0.25f);
}

// --- indexed, instanced ---

TEST_F(GlDraw, IndexedInstancedHonoursStartIndexBaseVertexAndInstances) {
  // Three unused vertices and indices first, then a 16 x 16 pixel quad; the second instance is
  // moved 32 pixels to the right by the instance offset.
  std::vector<Vertex> vertices = {At(0, 0, 0, 0, 0, 0),
                                  At(0, 0, 0, 0, 0, 0),
                                  At(0, 0, 0, 0, 0, 0),
                                  At(0, 24, 0.5f, 1, 0.5f, 0.25f),
                                  At(16, 24, 0.5f, 1, 0.5f, 0.25f),
                                  At(16, 40, 0.5f, 1, 0.5f, 0.25f),
                                  At(0, 40, 0.5f, 1, 0.5f, 0.25f)};
  // The draw starts at index 3 and adds 3 to each index, so 0, 1, 2, 0, 2, 3 select vertices 3, 4,
  // 5 and 3, 5, 6: the two halves of the quad, both clockwise.
  const uint32_t indices[9] = {2, 1, 0, 0, 1, 2, 0, 2, 3};
  Ref<Buffer> vb = MakeBuffer(vertices.data(), static_cast<uint32_t>(vertices.size() * sizeof(Vertex)),
                              D3D11_BIND_VERTEX_BUFFER);
  Ref<Buffer> ib = MakeBuffer(indices, sizeof indices, D3D11_BIND_INDEX_BUFFER);
  const uint32_t stride = sizeof(Vertex), offset = 0;
  context_->IASetVertexBuffers(0, 1, vb.GetAddressOf(), &stride, &offset);
  context_->IASetIndexBuffer(ib, DXGI_FORMAT_R32_UINT, 0);
  SetInstance(1.0f, 1.0f);  // one clip unit: 32 pixels
  Clear(0, 0, 0, 0, 1);
  // Six indices, two instances, start index 3, base vertex 3, first instance 0. The instances
  // cover x from 0 to 16 and from 32 to 48.
  context_->DrawIndexedInstanced(6, 2, 3, 3, 0);
  const std::vector<uint8_t> image = Read(back_);
  // Columns 8 and 40 are the middles of the two quads, and 24 and 56 lie in the empty space beside
  // them. The tolerance of 1 allows for rounding 0.5 and 0.25 to bytes (127.5 and 63.75).
  for (uint32_t x : {8u, 40u})
    ExpectNear(Pixel(image, x, 32), {255, 128, 64, 255}, 1, "x " + std::to_string(x));
  for (uint32_t x : {24u, 56u}) ExpectNear(Pixel(image, x, 32), {0, 0, 0, 0}, 0, "x " + std::to_string(x));
  ExpectNear(Pixel(image, 8, 20), {0, 0, 0, 0}, 0, "above");
}

// --- pixel shader UAV with no render target ---

TEST_F(GlDraw, PixelShaderWritesUavWithNoRenderTargetOverTheViewport) {
  Ref<VertexShader> fullScreen = Compile<VertexShader>("FullScreenVS", "vs_5_0");
  Ref<PixelShader> grid = Compile<PixelShader>("GridPS", "ps_5_0");
  ASSERT_TRUE(fullScreen && grid);
  Texture2DDesc td{};
  td.Width = td.Height = kSize;
  td.MipLevels = td.ArraySize = 1;
  td.SampleDesc = {1, 0};
  td.Format = DXGI_FORMAT_R32_UINT;
  td.BindFlags = D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_SHADER_RESOURCE;
  Ref<Texture2D> texture;
  ASSERT_EQ(device_->CreateTexture2D(&td, nullptr, texture.Put()), S_OK);
  Ref<UnorderedAccessView> uav;
  ASSERT_EQ(device_->CreateUnorderedAccessView(texture, nullptr, uav.Put()), S_OK);
  // All ones is the largest uint, so the shader's InterlockedMin replaces it with the first value
  // written, and texels no pixel reached can still be recognised.
  const uint32_t ones[4] = {~0u, ~0u, ~0u, ~0u};
  context_->ClearUnorderedAccessViewUint(uav, ones);

  // Smaller than the texture, and with unequal sides so that swapped extents would show.
  const uint32_t w = 32, h = 24;
  const Viewport vp{0, 0, float(w), float(h), 0, 1};
  context_->RSSetViewports(1, &vp);
  // FullScreenVS works from the vertex id alone, so it needs no input layout or vertex buffer.
  context_->IASetInputLayout(nullptr);
  context_->VSSetShader(fullScreen);
  context_->PSSetShader(grid);
  const uint32_t keep = kKeepUavCounter;
  // Binds no colour or depth target and one UAV at slot 0, matching register u0. With no target
  // attached, the viewport sets the area that is shaded.
  context_->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, nullptr, 0, 1, uav.GetAddressOf(), &keep);
  context_->Draw(3, 0);

  const std::vector<uint8_t> bytes = Read(texture);
  ASSERT_EQ(bytes.size(), size_t(kSize) * kSize * 4);
  uint32_t wrong = 0;
  for (uint32_t y = 0; y < kSize; ++y) {
    for (uint32_t x = 0; x < kSize; ++x) {
      uint32_t v = 0;
      std::memcpy(&v, &bytes[(size_t(y) * kSize + x) * 4], 4);
      // Pixel (5, 2) holds 2005. As x stays below 1000, each value identifies one pixel, so a
      // shifted or flipped result is caught.
      const uint32_t expected = (x < w && y < h) ? x + 1000 * y : ~0u;
      wrong += v != expected;
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// --- formats, uploads and views ---

TEST_F(GlDraw, DynamicAlphaTextureIsSampledAsAlphaOnly) {
  Texture2DDesc td{};
  td.Width = 4;
  td.Height = 2;
  td.MipLevels = td.ArraySize = 1;
  td.SampleDesc = {1, 0};
  td.Format = DXGI_FORMAT_A8_UNORM;
  td.Usage = D3D11_USAGE_DYNAMIC;
  td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  td.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  Ref<Texture2D> font;
  ASSERT_EQ(device_->CreateTexture2D(&td, nullptr, font.Put()), S_OK);
  MappedSubresource m{};
  ASSERT_EQ(context_->Map(font, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
  ASSERT_GE(m.RowPitch, 4u);
  // Rows are stepped by RowPitch, which may be larger than the four bytes used. Row 0 is filled
  // with 200 and row 1 with 64, so sampling the wrong row gives a different alpha.
  for (uint32_t y = 0; y < 2; ++y)
    std::memset(static_cast<uint8_t*>(m.pData) + y * m.RowPitch, y ? 64 : 200, 4);
  context_->Unmap(font, 0);
  Ref<ShaderResourceView> srv;
  ASSERT_EQ(device_->CreateShaderResourceView(font, nullptr, srv.Put()), S_OK);
  SamplerDesc sd{};
  // Point filtering returns a single texel unblended, which allows the comparison below a
  // tolerance of 0.
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  Ref<SamplerState> point;
  ASSERT_EQ(device_->CreateSamplerState(&sd, point.Put()), S_OK);
  Ref<PixelShader> textured = Compile<PixelShader>("TexturePS", "ps_5_0");
  context_->PSSetShader(textured);
  context_->PSSetShaderResources(0, 1, srv.GetAddressOf());
  context_->PSSetSamplers(0, 1, point.GetAddressOf());
  // Grey, so that the zero colour channels in the result must come from the draw and not from the
  // clear.
  Clear(0.5f, 0.5f, 0.5f, 0.5f, 1);
  // Texture coordinate u from the vertex's third colour value, v = 0: the first row (200).
  DrawTriangles({At(0, 0, 0.5f, 0, 0, 0.5f), At(64, 0, 0.5f, 0, 0, 0.5f), At(0, 64, 0.5f, 0, 0, 0.5f)});
  ExpectNear(Pixel(Read(back_), 10, 10), {0, 0, 0, 200}, 0, "A8 sample");
}

TEST_F(GlDraw, ClearsAndByteBoxUploadsLandWhereAsked) {
  // A 10-10-10-2 target cleared and read back.
  Texture2DDesc td{};
  td.Width = td.Height = 8;
  td.MipLevels = td.ArraySize = 1;
  td.SampleDesc = {1, 0};
  td.Format = DXGI_FORMAT_R10G10B10A2_UNORM;
  td.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  Ref<Texture2D> gbuffer;
  ASSERT_EQ(device_->CreateTexture2D(&td, nullptr, gbuffer.Put()), S_OK);
  Ref<RenderTargetView> rtv;
  ASSERT_EQ(device_->CreateRenderTargetView(gbuffer, nullptr, rtv.Put()), S_OK);
  const float color[4] = {1.0f, 0.0f, 0.5f, 1.0f};
  context_->ClearRenderTargetView(rtv, color);
  const std::vector<uint8_t> texels = Read(gbuffer);
  // The format packs red into the low 10 bits, then green, blue, and alpha in the top 2. Comparing
  // the first texel is enough to check the channel order.
  uint32_t packed = 0;
  std::memcpy(&packed, texels.data(), 4);
  EXPECT_EQ(packed & 1023u, 1023u);
  EXPECT_EQ((packed >> 10) & 1023u, 0u);
  // Half of 1023 is 511.5, so both 511 and 512 are accepted.
  EXPECT_NEAR(double((packed >> 20) & 1023u), 511.5, 0.5);
  EXPECT_EQ(packed >> 30, 3u);

  // UpdateSubresource with a byte box writes bytes [8, 20) of a buffer and nothing else.
  std::vector<uint8_t> zeros(32, 0);
  BufferDesc bd{32, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0, 0};
  SubresourceData init{zeros.data(), 0, 0};
  Ref<Buffer> buffer;
  ASSERT_EQ(device_->CreateBuffer(&bd, &init, buffer.Put()), S_OK);
  const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // In the order left, top, front, right, bottom, back. For a buffer, left and right are byte
  // offsets with right excluded, so 8 to 20 takes the 12 source bytes.
  const Box box{8, 0, 0, 20, 1, 1};
  context_->UpdateSubresource(buffer, 0, &box, bytes, 0, 0);
  // The descriptor is reused so that the staging buffer keeps the same 32 bytes, as CopyResource
  // needs matching sizes. A staging resource can have no bind flags.
  bd.Usage = D3D11_USAGE_STAGING;
  bd.BindFlags = 0;
  bd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  Ref<Buffer> staging;
  ASSERT_EQ(device_->CreateBuffer(&bd, nullptr, staging.Put()), S_OK);
  context_->CopyResource(staging, buffer);
  MappedSubresource m{};
  ASSERT_EQ(context_->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
  const uint8_t* got = static_cast<const uint8_t*>(m.pData);
  // Bytes 8 to 19 must hold the source and the others their initial zeros, which catches an upload
  // that is shifted or too long.
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(got[i], (i >= 8 && i < 20) ? bytes[i - 8] : 0) << i;
  context_->Unmap(staging, 0);
}

// --- geometry stage ---

TEST_F(GlDraw, GeometryShaderPassesTrianglesThrough) {
  // GSVertex repeats the semantics of VSOut so that the stage fits between WorldViewVS and
  // ColorPS. It sets blue to 1, a mark that shows the geometry shader really ran.
  const char* source = R"(
struct GSVertex { float4 pos : SV_Position; float2 uv : TEXCOORD0; float4 color : COLOR0; };
[maxvertexcount(3)]
void PassGS(triangle GSVertex input[3], inout TriangleStream<GSVertex> output) {
  for (int i = 0; i < 3; ++i) { GSVertex v = input[i]; v.color.b = 1; output.Append(v); }
}
)";
  Ref<IBlob> code, messages;
  D3DCompile(source, std::strlen(source), "Shaders\\Geometry.hlsl", nullptr, nullptr, "PassGS", "gs_5_0", 0,
             0, code.Put(), messages.Put());
  ASSERT_TRUE(code) << (messages ? static_cast<const char*>(messages->GetBufferPointer()) : "");
  Ref<GeometryShader> gs;
  ASSERT_EQ(device_->CreateGeometryShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, gs.Put()),
            S_OK);
  context_->GSSetShader(gs);
  Clear(0, 0, 0, 0, 1);
  DrawTriangles({At(0, 0, 0.5f, 1, 0, 0), At(64, 0, 0.5f, 1, 0, 0), At(0, 64, 0.5f, 1, 0, 0)});
  ExpectNear(Pixel(Read(back_), 10, 10), {255, 0, 255, 255}, 1, "through the geometry stage");
  // The vertices carry blue 0, so the second draw must come out pure red once the stage is
  // unbound. Blue at 255 would mean the shader was still active.
  context_->GSSetShader(nullptr);
  Clear(0, 0, 0, 0, 1);
  DrawTriangles({At(0, 0, 0.5f, 1, 0, 0), At(64, 0, 0.5f, 1, 0, 0), At(0, 64, 0.5f, 1, 0, 0)});
  ExpectNear(Pixel(Read(back_), 10, 10), {255, 0, 0, 255}, 1, "geometry stage off again");
}

// --- getters ---

TEST_F(GlDraw, GettersHandOutWhatWasBoundWithAReference) {
  const float factor[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  BlendDesc bd{};
  bd.RenderTarget[0].RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  Ref<BlendState> blend;
  ASSERT_EQ(device_->CreateBlendState(&bd, blend.Put()), S_OK);
  // The factor and mask differ from the defaults, so a getter that returned default state would
  // fail the checks below.
  context_->OMSetBlendState(blend, factor, 0x0000FFFFu);

  Ref<BlendState> gotBlend;
  float gotFactor[4] = {};
  uint32_t gotMask = 0;
  context_->OMGetBlendState(gotBlend.Put(), gotFactor, &gotMask);
  EXPECT_EQ(gotBlend.Get(), blend.Get());
  EXPECT_EQ(gotMask, 0x0000FFFFu);
  EXPECT_EQ(std::memcmp(gotFactor, factor, sizeof factor), 0);

  Ref<RenderTargetView> gotRtv[2];
  Ref<DepthStencilView> gotDsv;
  // The getter fills a plain array of pointers. Attach() then hands each reference to a Ref, which
  // releases it later. Two slots are requested though one target is bound, so the second must come
  // back null.
  RenderTargetView* raw[2] = {};
  context_->OMGetRenderTargets(2, raw, gotDsv.Put());
  gotRtv[0].Attach(raw[0]);
  gotRtv[1].Attach(raw[1]);
  EXPECT_EQ(gotRtv[0].Get(), rtv_.Get());
  EXPECT_EQ(gotRtv[1].Get(), nullptr);
  EXPECT_EQ(gotDsv.Get(), dsv_.Get());
  // The getter's reference is the caller's: one more than ours.
  const uint32_t before = rtv_->AddRef();
  rtv_->Release();
  gotRtv[0] = nullptr;
  const uint32_t after = rtv_->AddRef();
  rtv_->Release();
  EXPECT_EQ(after + 1, before);

  Ref<VertexShader> gotVs;
  // Starts at a nonzero value so that the 0 checked below has to be written by the getter.
  uint32_t instances = 7;
  context_->VSGetShader(gotVs.Put(), nullptr, &instances);
  EXPECT_EQ(gotVs.Get(), vs_.Get());
  EXPECT_EQ(instances, 0u);
  Ref<InputLayout> gotLayout;
  context_->IAGetInputLayout(gotLayout.Put());
  EXPECT_EQ(gotLayout.Get(), layout_.Get());
  PrimitiveTopology topology{};
  context_->IAGetPrimitiveTopology(&topology);
  EXPECT_EQ(topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);

  // After the reset the getter must overwrite the earlier results: a null blend state, and the
  // default sample mask with all bits set in place of 0x0000FFFF.
  context_->ClearState();
  context_->OMGetBlendState(gotBlend.Put(), gotFactor, &gotMask);
  EXPECT_EQ(gotBlend.Get(), nullptr);
  EXPECT_EQ(gotMask, 0xFFFFFFFFu);
}

}  // namespace
