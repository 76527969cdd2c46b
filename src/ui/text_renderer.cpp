/*
 * Draws text by turning characters into textured quads in a dynamic vertex buffer and issuing them
 * as one draw call. Init builds the shaders, the font texture and the fixed states. The first
 * DrawText of a batch maps the buffer and later calls append to it; Flush unmaps it, draws over
 * the bound render target and puts the previous pipeline state back. A non-null writePointer_
 * means the buffer is mapped, and vertexCount_ tells how much of it is filled.
 */
#include "ui/text_renderer.h"

#include <cstring>

#include "gfx/hlsl.h"
#include "platform/platform.h"
#include "ui/font_data.h"

// clang-format off
const char CTextRenderer::kShaderSource[] =
    "Texture2D font : register( t0 ); SamplerState fontSampler { Filter = MIN_MIP_MAG_POINT; };"
    "struct VertexIn { float2 pos : POSITIONT; uint2 texCoord : TEXCOORD0; float4 colour : COLOR0; };"
    "struct VertexOut { float4 pos : SV_Position; float2 texCoord : TEXCOORD0; float4 colour : TEXCOORD1; };"
    "VertexOut VSMain( VertexIn input ){ VertexOut output; output.pos = float4( input.pos, 0.0f, 1.0f ); "
    "output.colour = input.colour; output.texCoord = input.texCoord / float2( 256.0f, 256.0f ); "
    "return output; }"
    "float4 PSMain( VertexOut input ) : SV_Target0{ float fontValue = font.SampleLevel( fontSampler, "
    "input.texCoord, 0.0f ).a; if ( fontValue < 1.0f ) discard; return fontValue.xxxx * input.colour ; }";
// clang-format on
static_assert(sizeof(CTextRenderer::kShaderSource) == CTextRenderer::kShaderSourceBytes);

namespace {

// Compiles one entry point of the text shader; compiler messages go to the debug output.
gfx::Ref<gfx::ID3DBlob> CompileTextShader(const char* entry, const char* profile) {
  // Returns null on failure. Messages are printed before the result is tested, so warnings from a
  // successful compile show up too.
  gfx::Ref<gfx::ID3DBlob> code;
  gfx::Ref<gfx::ID3DBlob> errors;
  const gfx::HRESULT hr =
      gfx::Compile(CTextRenderer::kShaderSource, CTextRenderer::kShaderSourceBytes, nullptr, nullptr, nullptr,
                   entry, profile, 0, 0, code.Put(), errors.Put());
  // By the blob's size: the platform compiler's text need not end in a zero byte.
  if (errors) platform::DebugOutputA(gfx::BlobText(errors.Get()).c_str());
  // Drops any blob left by a failed compile, so callers need to test just for null.
  if (gfx::Failed(hr)) code = nullptr;
  return code;
}

}  // namespace

// GPU objects are created into local references and moved to the members after all of them
// succeeded, so a failure midway leaves the existing ones in place. On a first call that fails,
// device_ stays null, which makes DrawText and Flush return false.
bool CTextRenderer::Init(gfx::ID3D11Device* newDevice, gfx::ID3D11DeviceContext* newContext) {
  context_ = newContext;
  quadCapacity_ = kQuadCapacity;
  if (!newDevice || !newContext) {
    platform::DebugOutputA("CTextRenderer::Init: no device or context\n");
    return false;
  }

  const gfx::Ref<gfx::ID3DBlob> vsCode = CompileTextShader("VSMain", "vs_4_0");
  if (!vsCode) return false;

  // Creation results are gathered with &=, so one failure does not stop the later steps; the
  // combined check near the end decides. Shader compilation is the exception and returns at once,
  // since its bytecode is needed next.
  bool ok = true;
  gfx::Ref<gfx::ID3D11VertexShader> vs;
  ok &= gfx::Succeeded(
      newDevice->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, vs.Put()));
  // Offsets 0, 8 and 12 must match STextVertex: two floats, two 16-bit texel coordinates, then the
  // colour. The colour's lowest byte is red, so 0xFF0000FF has red and alpha at full.
  const gfx::InputElementDesc elements[3] = {
      {"POSITIONT", 0, gfx::DXGI_FORMAT_R32G32_FLOAT, 0, 0, gfx::D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, gfx::DXGI_FORMAT_R16G16_UINT, 0, 8, gfx::D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, gfx::DXGI_FORMAT_R8G8B8A8_UNORM, 0, 12, gfx::D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  gfx::Ref<gfx::ID3D11InputLayout> layout;
  ok &= gfx::Succeeded(newDevice->CreateInputLayout(elements, 3, vsCode->GetBufferPointer(),
                                                    vsCode->GetBufferSize(), layout.Put()));

  // Font texture: the one-bit atlas expanded to 0/255 alpha in the top-left 128 x 128 texels.
  gfx::Texture2DDesc texDesc{};
  // The vertex shader divides texel coordinates by a literal 256, so this size and that number
  // have to change together.
  texDesc.Width = kFontTextureSize;
  texDesc.Height = kFontTextureSize;
  texDesc.MipLevels = 1;
  texDesc.ArraySize = 1;
  texDesc.Format = gfx::DXGI_FORMAT_A8_UNORM;
  texDesc.SampleDesc.Count = 1;
  texDesc.Usage = gfx::D3D11_USAGE_DYNAMIC;
  texDesc.BindFlags = gfx::D3D11_BIND_SHADER_RESOURCE;
  texDesc.CPUAccessFlags = gfx::D3D11_CPU_ACCESS_WRITE;
  gfx::Ref<gfx::ID3D11ShaderResourceView> view;
  {
    gfx::Ref<gfx::ID3D11Texture2D> texture;
    ok &= gfx::Succeeded(newDevice->CreateTexture2D(&texDesc, nullptr, texture.Put()));
    if (texture) {
      gfx::MappedSubresource mapped{};
      newContext->Map(texture, 0, gfx::D3D11_MAP_WRITE_DISCARD, 0, &mapped);
      if (mapped.pData) {
        auto* texels = static_cast<uint8_t*>(mapped.pData);
        for (size_t row = 0; row < kFontAtlasSize; ++row) {
          // Rows are stepped by RowPitch because the driver may pad them beyond the texture width.
          uint8_t* dst = texels + row * mapped.RowPitch;
          for (size_t column = 0; column < kFontAtlasSize; ++column) {
            const uint8_t bits = kFontBitmap[row * (kFontAtlasSize / 8) + column / 8];
            // Atlas bits run from the highest bit down. With a 128-texel atlas a row takes 16
            // bytes, so row 3, column 10 reads byte 3 x 16 + 1 = 49 and shifts it right by 5.
            dst[column] = ((bits >> (7 - column % 8)) & 1) ? 255 : 0;
          }
        }
        newContext->Unmap(texture, 0);
      } else {
        // Without its texels the font would draw nothing; treat it as a failed creation.
        platform::DebugOutputA("CTextRenderer::Init: the font texture could not be mapped\n");
        ok = false;
      }
      gfx::ShaderResourceViewDesc viewDesc{};
      viewDesc.Format = gfx::DXGI_FORMAT_A8_UNORM;
      viewDesc.ViewDimension = gfx::D3D11_SRV_DIMENSION_TEXTURE2D;
      viewDesc.Texture2D.MostDetailedMip = 0;
      viewDesc.Texture2D.MipLevels = 1;
      ok &= gfx::Succeeded(newDevice->CreateShaderResourceView(texture, &viewDesc, view.Put()));
    }
  }

  const gfx::Ref<gfx::ID3DBlob> psCode = CompileTextShader("PSMain", "ps_4_0");
  if (!psCode) return false;
  gfx::Ref<gfx::ID3D11PixelShader> ps;
  ok &= gfx::Succeeded(
      newDevice->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, ps.Put()));

  gfx::BufferDesc bufferDesc{};
  // Must have room for quadCapacity_ x kVerticesPerGlyph vertices, because DrawText checks the
  // quad count and not the byte size.
  bufferDesc.ByteWidth = kVertexBufferBytes;
  bufferDesc.Usage = gfx::D3D11_USAGE_DYNAMIC;
  bufferDesc.BindFlags = gfx::D3D11_BIND_VERTEX_BUFFER;
  bufferDesc.CPUAccessFlags = gfx::D3D11_CPU_ACCESS_WRITE;
  gfx::Ref<gfx::ID3D11Buffer> buffer;
  ok &= gfx::Succeeded(newDevice->CreateBuffer(&bufferDesc, nullptr, buffer.Put()));

  gfx::SamplerDesc samplerDesc{};
  // Point filtering keeps sampled alpha at exactly 0 or 1. The pixel shader discards anything
  // below 1, so a blending filter would eat away the glyph edges. The Filter in the shader text is
  // effect syntax; this object is what sets the filtering.
  samplerDesc.Filter = gfx::D3D11_FILTER_MIN_MAG_MIP_POINT;
  samplerDesc.AddressU = gfx::D3D11_TEXTURE_ADDRESS_WRAP;
  samplerDesc.AddressV = gfx::D3D11_TEXTURE_ADDRESS_WRAP;
  samplerDesc.AddressW = gfx::D3D11_TEXTURE_ADDRESS_WRAP;
  samplerDesc.MipLODBias = 0.0f;
  samplerDesc.MaxAnisotropy = 0;
  samplerDesc.ComparisonFunc = gfx::D3D11_COMPARISON_ALWAYS;
  samplerDesc.MinLOD = 0.0f;
  samplerDesc.MaxLOD = 0.0f;
  gfx::Ref<gfx::ID3D11SamplerState> newSampler;
  ok &= gfx::Succeeded(newDevice->CreateSamplerState(&samplerDesc, newSampler.Put()));

  gfx::DepthStencilDesc depthDesc{};
  // With depth testing and writing off, text covers whatever was drawn before and leaves the depth
  // buffer as it was.
  depthDesc.DepthEnable = false;
  depthDesc.DepthWriteMask = gfx::D3D11_DEPTH_WRITE_MASK_ZERO;
  depthDesc.DepthFunc = gfx::D3D11_COMPARISON_ALWAYS;
  depthDesc.StencilEnable = false;
  depthDesc.StencilReadMask = 0xFF;
  depthDesc.StencilWriteMask = 0xFF;
  const gfx::DepthStencilOpDesc keep = {gfx::D3D11_STENCIL_OP_KEEP, gfx::D3D11_STENCIL_OP_KEEP,
                                        gfx::D3D11_STENCIL_OP_KEEP, gfx::D3D11_COMPARISON_ALWAYS};
  depthDesc.FrontFace = keep;
  depthDesc.BackFace = keep;
  gfx::Ref<gfx::ID3D11DepthStencilState> newDepthState;
  ok &= gfx::Succeeded(newDevice->CreateDepthStencilState(&depthDesc, newDepthState.Put()));

  // The references are tested as well, which also catches a call that reports success but hands
  // back no object.
  ok = ok && vs && layout && view && ps && buffer && newSampler && newDepthState;
  if (!ok) return false;  // the local references release what this call created

  device_ = newDevice;
  vertexShader_ = std::move(vs);
  inputLayout_ = std::move(layout);
  fontView_ = std::move(view);
  pixelShader_ = std::move(ps);
  vertexBuffer_ = std::move(buffer);
  sampler_ = std::move(newSampler);
  depthState_ = std::move(newDepthState);
  // The new buffer is not mapped yet, so the batch starts empty and the next DrawText maps it.
  vertexCount_ = 0;
  writePointer_ = nullptr;
  return true;
}

// x and y are pixels from the top-left corner of a Width x Height screen, which the caller sets
// beforehand. There is no line breaking: each byte up to the terminating zero becomes one glyph.
// False means not initialised, not mappable or full; glyphs queued before the buffer filled up
// stay queued.
bool CTextRenderer::DrawText(int32_t x, int32_t y, const char* text, uint32_t colour) {
  if (!device_ || !vertexBuffer_) return false;
  // The mapping stays open across calls until Flush. Discarding hands out fresh memory, so the GPU
  // can still be reading the previous batch.
  if (!writePointer_) {
    vertexCount_ = 0;
    gfx::MappedSubresource mapped{};
    context_->Map(vertexBuffer_, 0, gfx::D3D11_MAP_WRITE_DISCARD, 0, &mapped);
    writePointer_ = static_cast<STextVertex*>(mapped.pData);
    if (!writePointer_) return false;
  }
  // Null text counts as success and adds no glyphs.
  if (!text) return true;

  const float invWidth = 1.0f / static_cast<float>(Width);
  const float invHeight = 1.0f / static_cast<float>(Height);
  // Pen and edges in 64-bit integers: no overflow however far right the text runs.
  int64_t penX = x;
  for (const char* c = text; *c; ++c) {
    // Checked before every glyph, so a string that does not fit is cut at a whole character and
    // nothing is written past the end.
    if (vertexCount_ / kVerticesPerGlyph == quadCapacity_) return false;
    // The cast keeps characters above 127 from becoming negative indices where char is signed.
    const uint8_t* glyph = kFontGlyphs[static_cast<unsigned char>(*c)];
    const uint16_t gx = glyph[0];
    const uint16_t gy = glyph[1];
    // The third byte packs two values: the high four bits are the gap above the glyph, the low
    // four its height. 0x2A means 2 pixels down and 10 tall.
    const int64_t top = glyph[2] >> 4;
    const uint16_t glyphHeight = glyph[2] & 15;

    // Pixels to clip space: at Width 1280, pen position 320 gives 640 / 1280 - 1 = -0.5.
    // Vertically the sign flips because clip y points up: at Height 720, pixel row 180 gives 1 -
    // 360 / 720 = 0.5.
    const float left = static_cast<float>(2 * penX) * invWidth - 1.0f;
    const float right = static_cast<float>(2 * (penX + kFontGlyphWidth)) * invWidth - 1.0f;
    const float topEdge = 1.0f - static_cast<float>(2 * (y + top)) * invHeight;
    const float bottomEdge = 1.0f - static_cast<float>(2 * (y + top + glyphHeight)) * invHeight;
    const uint16_t u0 = gx;
    // Texel coordinates span the same number of texels as the quad has pixels, so glyphs appear
    // unscaled when the viewport matches Width and Height.
    const uint16_t u1 = static_cast<uint16_t>(gx + kFontGlyphWidth);
    const uint16_t v0 = gy;
    const uint16_t v1 = static_cast<uint16_t>(gy + glyphHeight);

    // Two clockwise triangles.
    writePointer_[0] = {left, bottomEdge, u0, v1, colour};
    writePointer_[1] = {left, topEdge, u0, v0, colour};
    writePointer_[2] = {right, bottomEdge, u1, v1, colour};
    writePointer_[3] = {right, topEdge, u1, v0, colour};
    writePointer_[4] = {right, bottomEdge, u1, v1, colour};
    writePointer_[5] = {left, topEdge, u0, v0, colour};
    writePointer_ += kVerticesPerGlyph;
    vertexCount_ += kVerticesPerGlyph;
    // The pen advances by exactly one quad width whatever the character, so columns line up across
    // lines.
    penX += kFontGlyphWidth;
  }
  return true;
}

// Needs a bound render target and a viewport chosen by the caller; neither is set here. PressedKey
// is cleared ahead of the early returns, so that happens even when nothing can be drawn.
bool CTextRenderer::Flush() {
  PressedKey = 0;
  if (!device_) return false;

  {
    // Leaving here, before the unmap, keeps the buffer mapped and its text queued: later DrawText
    // calls append to it and a later Flush with a target can draw it.
    gfx::Ref<gfx::ID3D11RenderTargetView> target;
    context_->OMGetRenderTargets(1, target.Put(), nullptr);
    if (!target) return false;
  }

  // Direct3D 11 does not allow drawing from a mapped buffer, so the unmap has to come before the
  // draw. Clearing the pointer makes the next DrawText start a new batch.
  if (writePointer_) {
    writePointer_ = nullptr;
    context_->Unmap(vertexBuffer_, 0);
  }

  // Save what the text pass changes.
  gfx::Ref<gfx::ID3D11GeometryShader> savedGS;
  gfx::Ref<gfx::ID3D11VertexShader> savedVS;
  gfx::Ref<gfx::ID3D11PixelShader> savedPS;
  gfx::Ref<gfx::ID3D11ShaderResourceView> savedView;
  gfx::Ref<gfx::ID3D11SamplerState> savedSampler;
  gfx::Ref<gfx::ID3D11InputLayout> savedLayout;
  gfx::Ref<gfx::ID3D11Buffer> savedBuffer;
  uint32_t savedStride = 0;
  uint32_t savedOffset = 0;
  gfx::PrimitiveTopology savedTopology = gfx::D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  gfx::Ref<gfx::ID3D11BlendState> savedBlend;
  float savedBlendFactor[4] = {};
  uint32_t savedSampleMask = 0;
  gfx::Ref<gfx::ID3D11DepthStencilState> savedDepth;
  uint32_t savedStencilRef = 0;
  gfx::Ref<gfx::ID3D11RasterizerState> savedRasterizer;
  // Resource, sampler and vertex buffer are saved for slot 0 alone, the one slot the text pass
  // overwrites. Binding further slots below would need matching saves here.
  context_->GSGetShader(savedGS.Put(), nullptr, nullptr);
  context_->VSGetShader(savedVS.Put(), nullptr, nullptr);
  context_->PSGetShader(savedPS.Put(), nullptr, nullptr);
  context_->PSGetShaderResources(0, 1, savedView.Put());
  context_->PSGetSamplers(0, 1, savedSampler.Put());
  context_->IAGetInputLayout(savedLayout.Put());
  context_->IAGetVertexBuffers(0, 1, savedBuffer.Put(), &savedStride, &savedOffset);
  context_->IAGetPrimitiveTopology(&savedTopology);
  context_->OMGetBlendState(savedBlend.Put(), savedBlendFactor, &savedSampleMask);
  context_->OMGetDepthStencilState(savedDepth.Put(), &savedStencilRef);
  context_->RSGetState(savedRasterizer.Put());

  const uint32_t stride = sizeof(STextVertex);
  const uint32_t offset = 0;
  context_->VSSetShader(vertexShader_, nullptr, 0);
  // A geometry shader left bound by the caller would otherwise process the text triangles.
  context_->GSSetShader(nullptr, nullptr, 0);
  context_->PSSetShader(pixelShader_, nullptr, 0);
  context_->PSSetShaderResources(0, 1, fontView_.GetAddressOf());
  context_->PSSetSamplers(0, 1, sampler_.GetAddressOf());
  context_->IASetInputLayout(inputLayout_);
  context_->IASetVertexBuffers(0, 1, vertexBuffer_.GetAddressOf(), &stride, &offset);
  context_->IASetPrimitiveTopology(gfx::D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context_->OMSetDepthStencilState(depthState_, 0);
  // A null blend state turns blending off; the glyph shapes come from the discard in the pixel
  // shader.
  context_->OMSetBlendState(nullptr, nullptr, gfx::kFullSampleMask);
  // The default rasterizer state culls counter-clockwise triangles, which is why DrawText must
  // emit its corners clockwise.
  context_->RSSetState(nullptr);

  context_->Draw(vertexCount_, 0);

  // Restore; the saved references are released when they go out of scope.
  context_->GSSetShader(savedGS, nullptr, 0);
  // A stage or slot that held nothing was saved as null, and setting null unbinds the text pass's
  // object again.
  context_->VSSetShader(savedVS, nullptr, 0);
  context_->PSSetShader(savedPS, nullptr, 0);
  context_->PSSetShaderResources(0, 1, savedView.GetAddressOf());
  context_->PSSetSamplers(0, 1, savedSampler.GetAddressOf());
  context_->IASetInputLayout(savedLayout);
  context_->IASetVertexBuffers(0, 1, savedBuffer.GetAddressOf(), &savedStride, &savedOffset);
  context_->IASetPrimitiveTopology(savedTopology);
  context_->OMSetBlendState(savedBlend, savedBlendFactor, savedSampleMask);
  context_->OMSetDepthStencilState(savedDepth, savedStencilRef);
  context_->RSSetState(savedRasterizer);
  return true;
}

void CTextRenderer::Release() {
  // Unmapping comes first, while context and buffer are still referenced; text queued but not
  // flushed is dropped.
  if (writePointer_ && context_ && vertexBuffer_) context_->Unmap(vertexBuffer_, 0);
  writePointer_ = nullptr;
  depthState_ = nullptr;
  sampler_ = nullptr;
  vertexBuffer_ = nullptr;
  inputLayout_ = nullptr;
  pixelShader_ = nullptr;
  vertexShader_ = nullptr;
  fontView_ = nullptr;
  // A null device_ makes DrawText and Flush return false until Init succeeds again.
  device_ = nullptr;
  context_ = nullptr;
  vertexCount_ = 0;
}
