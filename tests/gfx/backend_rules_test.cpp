// The view rules every backend shares, at their edges.
#include "gfx/backend_rules.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace gfx;

// Builds the texture the view tests check against by taking a 16 x 16 back-buffer description and
// replacing its mip count. A full chain for 16 x 16 has five levels (16, 8, 4, 2, 1), so the
// counts used here, 1, 2 and 4, all describe real textures.
Texture2DDesc Texture(Format format, uint32_t mipLevels) {
  Texture2DDesc t = BackBufferDesc(16, 16, format, D3D11_BIND_SHADER_RESOURCE);
  t.MipLevels = mipLevels;
  return t;
}

TEST(BackendRules, ShaderResourceMipRanges) {
  // Four mips have the indices 0 to 3. A range fits when it starts inside them, holds at least one
  // level and ends by index 3: {1, 3} covers 1 to 3, while {1, 4} would need index 4. A count of
  // 0xFFFFFFFF stands for the rest of the chain, so from mip 3 it still names one level and from
  // mip 4 none.
  const Texture2DDesc t = Texture(DXGI_FORMAT_R32_FLOAT, 4);
  const struct {
    uint32_t mostDetailed, levels;
    bool fits;
  } cases[] = {
      {0, 0xFFFFFFFFu, true},  // every level
      {3, 0xFFFFFFFFu, true},  {4, 0xFFFFFFFFu, false}, {0, 4, true}, {1, 3, true},
      {1, 4, false},           {0, 0, false},  // no levels
      {2, 0xFFFFFFFEu, false},                 // a count that wraps 32 bits back into range
  };
  for (const auto& c : cases) {
    ShaderResourceViewDesc v{};
    v.Format = DXGI_FORMAT_R32_FLOAT;
    v.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    v.Texture2D.MostDetailedMip = c.mostDetailed;
    v.Texture2D.MipLevels = c.levels;
    EXPECT_EQ(TextureViewFits(t, v), c.fits) << c.mostDetailed << " " << c.levels;
  }
}

TEST(BackendRules, TextureViewFormatsAndDepthViews) {
  // Rows come in pairs that differ in one column, so each refusal has an accepted neighbour.
  // R32_TYPELESS with D32_FLOAT fits as a depth view and is refused as a shader view; with
  // R32_FLOAT it is the reverse.
  const struct {
    Format texture, view;
    bool depthView, fits;
  } cases[] = {
      {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM, false, true},
      {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_UINT, false, false},  // no reinterpretation
      {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT, false, true},
      {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_D32_FLOAT, true, true},
      {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_D32_FLOAT, false, false},
      {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT, true, false},
      {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_TYPELESS, false, false},
      {DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_D32_FLOAT, true, true},
      {DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_D32_FLOAT, false, false},  // depth storage is read through typeless
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextureViewFormatFits(Texture(c.texture, 1), c.view, c.depthView), c.fits)
        << c.texture << " " << c.view << " " << c.depthView;
}

TEST(BackendRules, DepthViewsTakeNoFlagsAndOnlyExistingMips) {
  const Texture2DDesc t = Texture(DXGI_FORMAT_R32_TYPELESS, 2);
  DepthStencilViewDesc v{};
  v.Format = DXGI_FORMAT_D32_FLOAT;
  v.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
  // Two mips have the indices 0 and 1, so slice 1 is the last that exists and slice 2 the first
  // that does not.
  v.Texture2D.MipSlice = 1;
  EXPECT_TRUE(TextureViewFits(t, v));
  v.Texture2D.MipSlice = 2;
  EXPECT_FALSE(TextureViewFits(t, v));
  // Back to a slice that exists, so that the flag alone can cause the next refusal.
  v.Texture2D.MipSlice = 0;
  v.Flags = 1;
  EXPECT_FALSE(TextureViewFits(t, v));
}

TEST(BackendRules, BufferViewElementsAndCounters) {
  BufferDesc structured{};
  structured.ByteWidth = 64;
  structured.MiscFlags = D3D11_RESOURCE_MISC_BUFFER_STRUCTURED;
  structured.StructureByteStride = 16;
  BufferDesc typed{};
  typed.ByteWidth = 64;
  // A structured buffer takes its element size from its stride, a typed one from the view's
  // format. Zero means that the pair allows no view.
  EXPECT_EQ(BufferViewElementSize(structured, DXGI_FORMAT_UNKNOWN), 16u);
  EXPECT_EQ(BufferViewElementSize(structured, DXGI_FORMAT_R32_UINT), 0u);  // structured views are untyped
  EXPECT_EQ(BufferViewElementSize(typed, DXGI_FORMAT_R32_UINT), 4u);
  EXPECT_EQ(BufferViewElementSize(typed, DXGI_FORMAT_UNKNOWN), 0u);

  // 64 bytes hold four 16-byte elements. Starting at 3, one element ends exactly at byte 64 and
  // two would end at 80.
  EXPECT_TRUE(ElementRangeFits(64, 16, 0, 4));
  EXPECT_TRUE(ElementRangeFits(64, 16, 3, 1));
  EXPECT_FALSE(ElementRangeFits(64, 16, 3, 2));
  EXPECT_FALSE(ElementRangeFits(64, 16, 0, 0));
  EXPECT_FALSE(ElementRangeFits(64, 16, 0xFFFFFFFFu, 1));  // no 32-bit wrap of first + count
  // 0x10000000 x 16 is 2^32, which is 0 in 32 bits and would then seem to fit into 64 bytes.
  EXPECT_FALSE(ElementRangeFits(64, 0x10000000u, 0, 16));  // nor of the byte count

  UnorderedAccessViewDesc counter{};
  counter.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
  counter.Buffer.Flags = D3D11_BUFFER_UAV_FLAG_COUNTER;
  // The view's format is still zero here, DXGI_FORMAT_UNKNOWN, which is what a counter on a
  // structured buffer needs. Setting R32_UINT below makes the same view typed and loses the
  // counter.
  EXPECT_TRUE(CounterFits(structured, counter));
  EXPECT_FALSE(CounterFits(typed, counter));
  counter.Format = DXGI_FORMAT_R32_UINT;
  EXPECT_FALSE(CounterFits(structured, counter));
  counter.Buffer.Flags = 0;
  EXPECT_TRUE(CounterFits(typed, counter));  // no counter asked for
}

}  // namespace
