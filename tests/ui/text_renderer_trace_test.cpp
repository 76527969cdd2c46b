/*
 * Checks the text renderer against a recording graphics backend: the tests read the log of calls,
 * the bytes written into mapped resources and the state left bound. The fixture creates a device
 * set, counts the live objects and empties the log, so a test's log starts at its own Init. Text
 * then passes through DrawText, which queues six vertices per glyph in a mapped vertex buffer, and
 * Flush, which unmaps and draws them. Object names are looked up in the same log, so clearing it
 * mid-test loses them. At the end the renderer is released and the object count must be back at
 * its starting value.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/hlsl.h"
#include "gfx/trace/trace.h"
#include "platform/platform.h"
#include "text_test_support.h"
#include "ui/font_data.h"
#include "ui/text_renderer.h"

namespace {

using gfx::trace::Call;
using gfx::trace::Source;
using gfx::trace::Trace;

// Several tests spell out 1920 and 1080 in their expected coordinates, so a change of size here
// has to be carried over to those numbers.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// Size of the code the compiler gives for one entry point of the text shader.
size_t CompiledSize(const char* entry, const char* profile) {
  gfx::Ref<gfx::IBlob> code;
  gfx::Compile(CTextRenderer::kShaderSource, CTextRenderer::kShaderSourceBytes, nullptr, nullptr, nullptr,
               entry, profile, 0, 0, code.Put(), nullptr);
  // No blob counts as 0 bytes, which the ASSERT_GT checks in the Init test report as a shader that
  // does not compile.
  return code ? code->GetBufferSize() : 0;
}

class TextRendererTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    // The options belong to the backend, not to a device, so they are reset before the device is
    // created.
    gfx::trace::ResetOptions();
    ASSERT_TRUE(set.Create(kWidth, kHeight));
    // Counted after Create, so the device set itself is part of the baseline and whatever a test
    // leaves alive on top of it shows as a leak.
    baselineObjects = gfx::trace::LiveObjectCount();
    T().ClearCalls();
  }
  void TearDown() override {
    // Released by hand because the fixture's members are destroyed only after TearDown, too late
    // for the count below. Some tests get here with `text` never initialised or already released,
    // so Release has to accept both.
    text.Release();
    EXPECT_EQ(gfx::trace::LiveObjectCount(), baselineObjects)
        << ::testing::PrintToString(gfx::trace::LiveObjectNames());
    // Keeps a setting such as the row padding of the font texture test from reaching the next
    // test.
    gfx::trace::ResetOptions();
  }

  bool Init() {
    const bool ok = text.Init(set.Device, set.Context);
    // DrawText turns pixels into clip coordinates with this size, so it has to be set before any
    // text is queued.
    text.Width = kWidth;
    text.Height = kHeight;
    return ok;
  }
  Trace& T() { return *gfx::trace::Of(set.Device.Get()); }

  // "Name(args)" of every call from the given sources, without results.
  std::vector<std::string> CallsWithoutResults(Source sources) {
    std::vector<std::string> out;
    for (const Call& c : T().Calls()) {
      // Source values work as bit flags: a call is kept when it shares at least one bit with the
      // requested mask.
      if (static_cast<uint32_t>(c.source) & static_cast<uint32_t>(sources))
        out.push_back(c.name + "(" + c.args + ")");
    }
    return out;
  }
  // The result of the first call named `name` whose arguments start with `argsPrefix`.
  std::string CreatedName(std::string_view name, std::string_view argsPrefix) {
    for (const Call& c : T().Calls()) {
      // The result of a create call is the name by which later calls print that object. The first
      // match wins, so objects a test creates after Init do not hide the renderer's own; without a
      // match the name is empty.
      if (c.name == name && c.args.starts_with(argsPrefix)) return c.result;
    }
    return "";
  }
  // The size identifies the buffer: 16,384 glyphs of 6 vertices at 16 bytes each make 1,572,864
  // bytes. A change of glyph capacity or vertex layout has to be repeated here.
  std::string VertexBufferName() { return CreatedName("CreateBuffer", "{ByteWidth=1572864"); }
  // The vertices of the last unmapped batch, as many as the last Draw call drew.
  std::vector<STextVertex> LastBatch() {
    const std::string unmapArgs = VertexBufferName() + ", 0";
    const Call* unmap = nullptr;
    const Call* draw = nullptr;
    for (const Call& c : T().Calls()) {
      // Both pointers end on the latest match. The font texture's Unmap has another name in its
      // arguments and is passed over.
      if (c.name == "Unmap" && c.args == unmapArgs) unmap = &c;
      if (c.name == "Draw") draw = &c;
    }
    if (!unmap || !draw) return {};
    // stoul stops at the first character that is not a digit, so the arguments "6, 0" give 6
    // vertices.
    const size_t count = std::stoul(draw->args);
    std::vector<STextVertex> v(count);
    // Too little recorded data gives an empty batch, so the callers' size checks fail instead of
    // memcpy reading past the end.
    if (unmap->data.size() < count * sizeof(STextVertex)) return {};
    std::memcpy(v.data(), unmap->data.data(), count * sizeof(STextVertex));
    return v;
  }

  text_test::SDeviceSet set;
  CTextRenderer text;
  size_t baselineObjects = 0;
};

TEST_F(TextRendererTrace, InitCreatesThePipelineFromTheBuiltInShaderAndFont) {
  // The sizes come from compiling both entry points separately, so the expected calls follow the
  // shader source and need no fixed byte counts.
  const size_t vsBytes = CompiledSize("VSMain", "vs_4_0");
  const size_t psBytes = CompiledSize("PSMain", "ps_4_0");
  ASSERT_GT(vsBytes, 0u) << "the text shader does not compile";
  ASSERT_GT(psBytes, 0u);
  ASSERT_TRUE(Init());
  EXPECT_TRUE(text.IsInitialised());

  const std::string texture = CreatedName("CreateTexture2D", "{Width=256");
  // The whole log of Init in order: a call added, dropped or moved breaks the comparison. The
  // input layout puts position at byte 0, texel coordinates at 8 and colour at 12, which gives the
  // 16-byte vertex.
  const std::vector<std::string> expected = {
      "CreateVertexShader(<" + std::to_string(vsBytes) + " bytes>, null)",
      "CreateInputLayout([{POSITIONT, 0, 16, 0, 0, 0, 0}, {TEXCOORD, 0, 36, 0, 8, 0, 0}, "
      "{COLOR, 0, 28, 0, 12, 0, 0}], 3, <" +
          std::to_string(vsBytes) + " bytes>)",
      "CreateTexture2D({Width=256, Height=256, MipLevels=1, ArraySize=1, Format=65, SampleDesc={1, 0}, "
      "Usage=2, "
      "BindFlags=0x8, CPUAccessFlags=0x10000, MiscFlags=0x0}, null)",
      "Map(" + texture + ", 0, 4, 0)",
      "Unmap(" + texture + ", 0)",
      "CreateShaderResourceView(" + texture + ", {Format=65, ViewDimension=4, Texture2D={0, 1}})",
      "CreatePixelShader(<" + std::to_string(psBytes) + " bytes>, null)",
      "CreateBuffer({ByteWidth=1572864, Usage=2, BindFlags=0x1, CPUAccessFlags=0x10000, MiscFlags=0x0, "
      "StructureByteStride=0}, null)",
      "CreateSamplerState({Filter=0x0, AddressU=1, AddressV=1, AddressW=1, MipLODBias=0, MaxAnisotropy=0, "
      "ComparisonFunc=8, BorderColor=[0, 0, 0, 0], MinLOD=0, MaxLOD=0})",
      "CreateDepthStencilState({DepthEnable=0, DepthWriteMask=0, DepthFunc=8, StencilEnable=0, "
      "StencilReadMask=0xFF, StencilWriteMask=0xFF, FrontFace={1, 1, 1, 8}, BackFace={1, 1, 1, 8}})",
  };
  EXPECT_EQ(CallsWithoutResults(Source::All), expected) << T().Dump();
}

// The font texture holds the atlas expanded to 0/255 texels row by row at the mapped row pitch,
// here padded so that a row-pitch mistake shows.
TEST_F(TextRendererTrace, FontTextureExpandsTheBitmapHonouringTheRowPitch) {
  gfx::trace::Options options;
  options.textureRowPadding = 12;
  // Has to come before Init, because Init is where the font texture is mapped and filled.
  gfx::trace::SetOptions(options);
  ASSERT_TRUE(Init());
  const std::string texture = CreatedName("CreateTexture2D", "{Width=256");
  const Call* unmap = nullptr;
  for (const Call& c : T().Calls()) {
    if (c.name == "Unmap" && c.args == texture + ", 0") unmap = &c;
  }
  ASSERT_NE(unmap, nullptr);
  const size_t pitch = 256 + 12;
  ASSERT_EQ(unmap->data.size(), pitch * 256);
  size_t ink = 0;
  for (size_t y = 0; y < kFontAtlasSize; ++y) {
    for (size_t x = 0; x < kFontAtlasSize; ++x) {
      // A bitmap row takes 16 bytes and the leftmost texel is the highest bit: x = 10 reads byte 1
      // of the row, shifted right by 5.
      const bool bit = (kFontBitmap[y * 16 + x / 8] >> (7 - x % 8)) & 1;
      ASSERT_EQ(unmap->data[y * pitch + x], bit ? 255 : 0) << x << "," << y;
      ink += bit;
    }
  }
  // Guards against an empty bitmap, for which the loop above would pass with nothing but zeros.
  EXPECT_GT(ink, 1000u);
}

TEST_F(TextRendererTrace, LetterAAtTheOriginOfA1080pTarget) {
  ASSERT_TRUE(Init());
  ASSERT_TRUE(text.DrawText(0, 0, "A", 0xFF44FF44));
  ASSERT_TRUE(text.Flush());
  const std::vector<STextVertex> v = LastBatch();
  ASSERT_EQ(v.size(), 6u) << T().Dump();

  const float invW = 1.0f / 1920.0f;
  const float invH = 1.0f / 1080.0f;
  const float left = -1.0f;
  // Clip x is 2 * pixel / width - 1, so the right edge of the 8-pixel cell gives 16. Clip y is 1 -
  // 2 * pixel / height: the ink starts at pixel 2 and ends at 2 + 9 = 11, giving 4 and 22.
  const float right = 16.0f * invW - 1.0f;
  const float top = 1.0f - 4.0f * invH;
  const float bottom = 1.0f - 22.0f * invH;
  EXPECT_FLOAT_EQ(right, -0.9916667f);
  EXPECT_FLOAT_EQ(top, 1.0f - 4.0f / 1080.0f);
  EXPECT_FLOAT_EQ(bottom, 1.0f - 22.0f / 1080.0f);

  const uint8_t* a = kFontGlyphs['A'];
  const uint16_t u0 = a[0], v0 = a[1], u1 = a[0] + 8, v1 = a[1] + 9;
  ASSERT_EQ(a[2], 0x29);  // top 2, height 9
  // Two triangles without an index buffer: bottom left, top left, bottom right, then top right,
  // bottom right, top left. Other helpers rely on vertex 0 being the bottom left and vertex 1 the
  // top left corner.
  const STextVertex expected[6] = {
      {left, bottom, u0, v1, 0xFF44FF44},  {left, top, u0, v0, 0xFF44FF44},
      {right, bottom, u1, v1, 0xFF44FF44}, {right, top, u1, v0, 0xFF44FF44},
      {right, bottom, u1, v1, 0xFF44FF44}, {left, top, u0, v0, 0xFF44FF44},
  };
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(v[i].x, expected[i].x) << i;  // bit-exact: the arithmetic is fixed
    EXPECT_EQ(v[i].y, expected[i].y) << i;
    EXPECT_EQ(v[i].u, expected[i].u) << i;
    EXPECT_EQ(v[i].v, expected[i].v) << i;
    EXPECT_EQ(v[i].colour, expected[i].colour) << i;
  }
  EXPECT_EQ(T().TextsOf("Draw"), std::vector<std::string>{"Draw(6, 0)"});
}

TEST_F(TextRendererTrace, SpaceAdvancesWithAnEmptyQuadAndHighCodesUseTheirOwnEntries) {
  ASSERT_TRUE(Init());
  // Where char is signed, 0xC4 is negative, so this also checks that the glyph table is indexed
  // with the unsigned code. Quads start at vertices 0, 6 and 12.
  ASSERT_TRUE(text.DrawText(100, 50, " \xC4!", 0xFFFFFFFF));
  ASSERT_TRUE(text.Flush());
  const std::vector<STextVertex> v = LastBatch();
  ASSERT_EQ(v.size(), 18u);
  const float invW = 1.0f / 1920.0f;
  const float invH = 1.0f / 1080.0f;
  // The space: height 0 at top offset 13, so top and bottom edges coincide.
  EXPECT_EQ(v[1].y, 1.0f - 126.0f * invH);
  EXPECT_EQ(v[0].y, v[1].y);
  EXPECT_EQ(v[0].v, v[1].v);
  EXPECT_EQ(v[0].x, 200.0f * invW - 1.0f);
  // The next glyph starts 8 pixels to the right with the entry of code 0xC4 (top 0, height 11).
  EXPECT_EQ(v[7].x, 216.0f * invW - 1.0f);
  const uint8_t* c4 = kFontGlyphs[0xC4];
  EXPECT_EQ(v[7].u, c4[0]);
  EXPECT_EQ(v[7].v, c4[1]);
  EXPECT_EQ(v[6].v, c4[1] + 11);
  EXPECT_EQ(v[7].y, 1.0f - 100.0f * invH);
  // If both entries were equal, the checks above could not tell the glyph of 0xC4 from the '!'
  // image that some codes share.
  EXPECT_NE(std::memcmp(c4, kFontGlyphs['!'], 3), 0);
  EXPECT_EQ(v[13].u, kFontGlyphs['!'][0]);
  // The third glyph stands at 100 + 2 * 8 = 116 pixels, hence 232: the empty space and 0xC4 each
  // advanced the pen by 8.
  EXPECT_EQ(v[13].x, 232.0f * invW - 1.0f);
}

// 16,384 glyphs fit into one frame; the 16,385th, in the same text or a later one, is dropped.
TEST_F(TextRendererTrace, GlyphLimitDropsThe16385thGlyph) {
  ASSERT_TRUE(Init());
  struct SCase {
    std::vector<std::string> Texts;
    std::vector<bool> Results;
    int LastGlyphX;  // pen position of the last glyph queued
  };
  // One glyph short of the limit, so a following "B" takes the last place and a "C" after it is
  // the first to be dropped.
  const std::string full(CTextRenderer::kQuadCapacity - 1, 'A');
  const SCase cases[] = {
      {{full + "BC"}, {false}, 8 * 16383},
      {{full + "B", "C"}, {true, false}, 8 * 16383},
      {{full, "BC", "D"}, {true, false, false}, 0},
  };
  for (const SCase& c : cases) {
    for (size_t i = 0; i < c.Texts.size(); ++i) {
      // False means that at least one glyph was dropped, not that nothing was queued: "BC" in the
      // third case returns false, yet its B is in the batch.
      EXPECT_EQ(text.DrawText(0, 0, c.Texts[i].c_str(), 0xFFFFFFFF), c.Results[i]) << i;
    }
    ASSERT_TRUE(text.Flush());
    const std::vector<STextVertex> v = LastBatch();
    ASSERT_EQ(v.size(), CTextRenderer::kQuadCapacity * 6u);
    // The last quad starts 6 vertices before the end and its top left corner is vertex 1, hence
    // size - 5.
    const STextVertex& last = v[v.size() - 5];  // top-left corner of the last quad
    EXPECT_EQ(last.u, kFontGlyphs['B'][0]);
    EXPECT_EQ(last.v, kFontGlyphs['B'][1]);
    // In the first two cases the pen reaches 8 * 16383 = 131064 pixels, far beyond the target:
    // glyphs off the screen are queued and use up capacity like visible ones.
    EXPECT_EQ(last.x, static_cast<float>(2 * c.LastGlyphX) * (1.0f / 1920.0f) - 1.0f);
  }
}

// Flush resets PressedKey on its failing paths as well as after a draw, so a key press lasts for
// one frame at most; Modifiers stays as it was set.
TEST_F(TextRendererTrace, EveryFlushClearsPressedKey) {
  struct SCase {
    const char* what;
    bool init;
    const char* failingCall;  // injected into Init
    bool bindTarget;
    bool drew;
  };
  const SCase cases[] = {
      {"initialised, target bound", true, nullptr, true, true},
      {"initialised, no target", true, nullptr, false, false},
      {"never initialised", false, nullptr, true, false},
      {"initialisation failed", true, "CreateBuffer", true, false},
  };
  for (const SCase& c : cases) {
    CTextRenderer r;
    // Injected before Init. CreateBuffer comes late in Init, so by then shaders and the font
    // texture already exist.
    if (c.failingCall) T().FailCall(c.failingCall);
    if (c.init) {
      EXPECT_EQ(r.Init(set.Device, set.Context), c.failingCall == nullptr) << c.what;
    }
    r.Width = kWidth;
    r.Height = kHeight;
    set.Context->OMSetRenderTargets(c.bindTarget ? 1 : 0, set.Target.GetAddressOf(), nullptr);
    // The result is ignored because two of the cases have a renderer that refuses text.
    r.DrawText(0, 0, "x", 0xFFFFFFFF);
    // The second round has no new text: the drawing case repeats its batch, and the others must
    // fail again and still clear the key.
    for (int frame = 0; frame < 2; ++frame) {
      r.PressedKey = 'M';
      r.Modifiers = 1;
      EXPECT_EQ(r.Flush(), c.drew) << c.what;
      EXPECT_EQ(r.PressedKey, 0) << c.what;
      EXPECT_EQ(r.Modifiers, 1u) << c.what;
    }
    r.Release();
    T().ClearFailures();
  }
  set.Context->OMSetRenderTargets(1, set.Target.GetAddressOf(), nullptr);
}

// Flush binds the text pipeline, draws, and gives every piece of state it touched back.
TEST_F(TextRendererTrace, FlushSavesAndRestoresTheStateItChanges) {
  ASSERT_TRUE(Init());
  // Stand-in state of a frame: arbitrary code bytes are fine for the recording backend.
  const uint8_t code[4] = {1, 2, 3, 4};
  gfx::Ref<gfx::VertexShader> vs;
  gfx::Ref<gfx::PixelShader> ps;
  gfx::Ref<gfx::GeometryShader> gs;
  set.Device->CreateVertexShader(code, 4, nullptr, vs.Put());
  set.Device->CreatePixelShader(code, 4, nullptr, ps.Put());
  set.Device->CreateGeometryShader(code, 4, nullptr, gs.Put());
  gfx::BufferDesc bd{};
  bd.ByteWidth = 64;
  bd.BindFlags = gfx::D3D11_BIND_VERTEX_BUFFER;
  gfx::Ref<gfx::Buffer> vb;
  set.Device->CreateBuffer(&bd, nullptr, vb.Put());
  gfx::RasterizerDesc rd{};
  rd.FillMode = gfx::D3D11_FILL_SOLID;
  rd.CullMode = gfx::D3D11_CULL_NONE;
  gfx::Ref<gfx::RasterizerState> rs;
  set.Device->CreateRasterizerState(&rd, rs.Put());
  gfx::BlendDesc bld{};
  bld.RenderTarget[0].RenderTargetWriteMask = gfx::D3D11_COLOR_WRITE_ENABLE_ALL;
  bld.RenderTarget[0].SrcBlend = gfx::D3D11_BLEND_ONE;
  bld.RenderTarget[0].DestBlend = gfx::D3D11_BLEND_ZERO;
  bld.RenderTarget[0].BlendOp = gfx::D3D11_BLEND_OP_ADD;
  bld.RenderTarget[0].SrcBlendAlpha = gfx::D3D11_BLEND_ONE;
  bld.RenderTarget[0].DestBlendAlpha = gfx::D3D11_BLEND_ZERO;
  bld.RenderTarget[0].BlendOpAlpha = gfx::D3D11_BLEND_OP_ADD;
  gfx::Ref<gfx::BlendState> bs;
  set.Device->CreateBlendState(&bld, bs.Put());
  gfx::DepthStencilDesc dd{};
  dd.DepthEnable = true;
  dd.DepthWriteMask = gfx::D3D11_DEPTH_WRITE_MASK_ALL;
  dd.DepthFunc = gfx::D3D11_COMPARISON_LESS;
  gfx::Ref<gfx::DepthStencilState> ds;
  set.Device->CreateDepthStencilState(&dd, ds.Put());
  gfx::SamplerDesc sd{};
  sd.Filter = gfx::D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  sd.AddressU = sd.AddressV = sd.AddressW = gfx::D3D11_TEXTURE_ADDRESS_CLAMP;
  sd.ComparisonFunc = gfx::D3D11_COMPARISON_NEVER;
  sd.MaxLOD = 1000.0f;
  gfx::Ref<gfx::SamplerState> ss;
  set.Device->CreateSamplerState(&sd, ss.Put());
  ASSERT_TRUE(vs && ps && gs && vb && rs && bs && ds && ss);

  // These values, like the blend factor, sample mask and stencil reference below, differ from what
  // the text pipeline binds, for example stride 16 and offset 0, so a skipped restore shows.
  const uint32_t stride = 32, offset = 4;
  const float factor[4] = {0.5f, 0.25f, 1.0f, 0.0f};
  set.Context->VSSetShader(vs);
  set.Context->GSSetShader(gs);
  set.Context->PSSetShader(ps);
  set.Context->PSSetSamplers(0, 1, ss.GetAddressOf());
  set.Context->IASetVertexBuffers(0, 1, vb.GetAddressOf(), &stride, &offset);
  set.Context->IASetPrimitiveTopology(gfx::D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED);
  set.Context->OMSetBlendState(bs, factor, 0x0F0F0F0Fu);
  set.Context->OMSetDepthStencilState(ds, 7);
  set.Context->RSSetState(rs);
  // A copy, since State refers to the live state that Flush is about to change; `after` below can
  // be a reference.
  const gfx::trace::BoundState before = *gfx::trace::State(set.Context);

  ASSERT_TRUE(text.DrawText(10, 10, "state", 0xFFFFFFFF));
  // The names have to be fetched before ClearCalls, which removes the create calls they come from.
  // The log then holds the calls of Flush alone.
  const std::string vb0 = VertexBufferName();
  const std::string fontView =
      CreatedName("CreateShaderResourceView", CreatedName("CreateTexture2D", "{Width=256"));
  const std::string pointSampler = CreatedName("CreateSamplerState", "{Filter=0x0,");
  const std::string textDepth = CreatedName("CreateDepthStencilState", "{DepthEnable=0");
  ASSERT_FALSE(vb0.empty() || fontView.empty() || pointSampler.empty() || textDepth.empty());
  T().ClearCalls();
  ASSERT_TRUE(text.Flush());

  const gfx::trace::BoundState& after = *gfx::trace::State(set.Context);
  EXPECT_EQ(after.vs.shader, before.vs.shader);
  EXPECT_EQ(after.gs.shader, before.gs.shader);
  EXPECT_EQ(after.ps.shader, before.ps.shader);
  // The test binds no shader resource and no input layout of its own, so these comparisons check
  // that Flush also puts back what was there before when nothing was set.
  EXPECT_EQ(after.ps.shaderResources[0], before.ps.shaderResources[0]);
  EXPECT_EQ(after.ps.samplers[0], before.ps.samplers[0]);
  EXPECT_EQ(after.inputLayout, before.inputLayout);
  EXPECT_EQ(after.vertexBuffers[0], before.vertexBuffers[0]);
  EXPECT_EQ(after.vertexStrides[0], 32u);
  EXPECT_EQ(after.vertexOffsets[0], 4u);
  EXPECT_EQ(after.topology, gfx::D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED);
  EXPECT_EQ(after.blendState, before.blendState);
  EXPECT_EQ(std::memcmp(after.blendFactor, factor, sizeof factor), 0);
  EXPECT_EQ(after.sampleMask, 0x0F0F0F0Fu);
  EXPECT_EQ(after.depthStencilState, before.depthStencilState);
  EXPECT_EQ(after.stencilRef, 7u);
  EXPECT_EQ(after.rasterizerState, before.rasterizerState);

  // The text pipeline is bound for the one draw of the five glyphs' thirty vertices.
  std::vector<std::string> names;
  for (const Call& c : T().Calls()) names.push_back(c.name);
  // The target query comes first because without a target Flush gives up before the Unmap. The
  // reads of the old state must precede the first set call, or the text pipeline itself would be
  // saved and restored.
  const std::vector<std::string> expectedNames = {
      "OMGetRenderTargets", "Unmap", "GSGetShader", "VSGetShader", "PSGetShader", "PSGetShaderResources",
      "PSGetSamplers", "IAGetInputLayout", "IAGetVertexBuffers", "IAGetPrimitiveTopology", "OMGetBlendState",
      "OMGetDepthStencilState", "RSGetState",
      // the text pipeline
      "VSSetShader", "GSSetShader", "PSSetShader", "PSSetShaderResources", "PSSetSamplers",
      "IASetInputLayout", "IASetVertexBuffers", "IASetPrimitiveTopology", "OMSetDepthStencilState",
      "OMSetBlendState", "RSSetState", "Draw",
      // the restore
      "GSSetShader", "VSSetShader", "PSSetShader", "PSSetShaderResources", "PSSetSamplers",
      "IASetInputLayout", "IASetVertexBuffers", "IASetPrimitiveTopology", "OMSetBlendState",
      "OMSetDepthStencilState", "RSSetState"};
  EXPECT_EQ(names, expectedNames) << T().Dump();
  const std::vector<std::string> texts = T().Texts(Source::Context);
  // Skips the 13 calls of query, Unmap and saving, and takes the 12 of the text pipeline, so
  // bound[11] is the Draw. A call added to Flush shifts these numbers and the indices below.
  const std::vector<std::string> bound(texts.begin() + 13, texts.begin() + 25);
  auto contains = [&](size_t i, const std::string& part) {
    EXPECT_NE(bound[i].find(part), std::string::npos) << bound[i] << " lacks " << part;
  };
  contains(1, "GSSetShader(null");
  contains(3, "PSSetShaderResources(0, 1, [" + fontView + "])");
  contains(4, "PSSetSamplers(0, 1, [" + pointSampler + "])");
  contains(6, "IASetVertexBuffers(0, 1, [" + vb0 + "], [16], [0])");
  contains(7, "IASetPrimitiveTopology(4)");
  contains(8, "OMSetDepthStencilState(" + textDepth + ", 0)");
  contains(9, "OMSetBlendState(null");
  contains(10, "RSSetState(null)");
  EXPECT_EQ(bound[11], "Draw(30, 0)");
  set.Context->ClearState();  // the context's references keep the stand-in objects alive
}

// The vertex count is reset only by the next batch, so an empty frame draws the last batch again.
TEST_F(TextRendererTrace, FlushWithoutNewTextRedrawsThePreviousBatch) {
  ASSERT_TRUE(Init());
  ASSERT_TRUE(text.DrawText(0, 0, "AB", 0xFFFFFFFF));
  ASSERT_TRUE(text.Flush());
  // Nothing is mapped at this point, yet Flush still succeeds and draws the same 12 vertices.
  ASSERT_TRUE(text.Flush());
  ASSERT_TRUE(text.DrawText(0, 20, "C", 0xFFFFFFFF));
  ASSERT_TRUE(text.Flush());
  EXPECT_EQ(T().TextsOf("Draw"), (std::vector<std::string>{"Draw(12, 0)", "Draw(12, 0)", "Draw(6, 0)"}));
  EXPECT_EQ(T().Count("Map"), 3u);  // the font texture's map, then one per batch
}

TEST_F(TextRendererTrace, WithoutARenderTargetTheBatchStaysMappedAndGrows) {
  ASSERT_TRUE(Init());
  set.Context->OMSetRenderTargets(0, nullptr, nullptr);
  ASSERT_TRUE(text.DrawText(0, 0, "AB", 0xFFFFFFFF));
  // Fails before the Unmap, so the two glyphs stay in the mapped buffer and the next DrawText
  // appends to them: 3 glyphs, 18 vertices in one draw.
  EXPECT_FALSE(text.Flush());
  EXPECT_EQ(T().Count("Draw"), 0u);
  ASSERT_TRUE(text.DrawText(0, 20, "C", 0xFFFFFFFF));
  set.Context->OMSetRenderTargets(1, set.Target.GetAddressOf(), nullptr);
  EXPECT_TRUE(text.Flush());
  EXPECT_EQ(T().TextsOf("Draw"), std::vector<std::string>{"Draw(18, 0)"});
  // Decoding looks up each quad's texel rectangle in the glyph table and takes the glyph's top
  // offset off again, so the keys are the y values passed to DrawText.
  const auto lines = text_test::Lines(text_test::DecodeGlyphs(LastBatch().data(), 18, kWidth, kHeight));
  EXPECT_EQ(lines, (std::map<int, std::string>{{0, "AB"}, {20, "C"}}));
}

TEST_F(TextRendererTrace, FailedCreationsLeaveNothingBehind) {
  // Listed in the order Init makes these calls, so each entry fails with more objects already
  // created than the one before. Map here is the one that fills the font texture.
  const char* calls[] = {
      "CreateVertexShader",       "CreateInputLayout", "CreateTexture2D", "Map",
      "CreateShaderResourceView", "CreatePixelShader", "CreateBuffer",    "CreateSamplerState",
      "CreateDepthStencilState"};
  for (const char* call : calls) {
    CTextRenderer r;
    T().FailCall(call);
    platform::CDebugCapture capture;
    EXPECT_FALSE(r.Init(set.Device, set.Context)) << call;
    EXPECT_FALSE(r.IsInitialised()) << call;
    // Counted while `r` still exists, so Init itself has to clean up after a failure and cannot
    // leave that to Release or the destructor.
    EXPECT_EQ(gfx::trace::LiveObjectCount(), baselineObjects) << call;
    r.Width = kWidth;
    r.Height = kHeight;
    EXPECT_FALSE(r.DrawText(0, 0, "A", 0xFFFFFFFF)) << call;
    EXPECT_FALSE(r.Flush()) << call;
    // An injected failure must not carry over into the next round, where Init is expected to get
    // as far as the next call in the list.
    T().ClearFailures();
  }
}

TEST_F(TextRendererTrace, ReleaseUnmapsAPendingBatch) {
  ASSERT_TRUE(Init());
  ASSERT_TRUE(text.DrawText(0, 0, "A", 0xFFFFFFFF));
  // The batch is still mapped because no Flush followed DrawText. TearDown calls Release a second
  // time on the same object.
  text.Release();
  EXPECT_FALSE(text.IsInitialised());
  // The last Unmap must name the vertex buffer; without the one from Release it would be the font
  // texture's from Init.
  EXPECT_EQ(T().TextsOf("Unmap").back(), "Unmap(" + VertexBufferName() + ", 0)");
  EXPECT_EQ(gfx::trace::LiveObjectCount(), baselineObjects);
  EXPECT_FALSE(text.DrawText(0, 0, "A", 0xFFFFFFFF));
}

}  // namespace
