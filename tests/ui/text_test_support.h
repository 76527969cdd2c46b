// Helpers shared by the text renderer's trace and OpenGL tests: a device on whatever backend
// the test binary links, and the decoding of queued glyph quads back into text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "ui/font_data.h"
#include "ui/text_renderer.h"

namespace text_test {

// A device, its context and a swap chain of width x height with the back buffer bound as the
// only render target.
struct SDeviceSet {
  gfx::Ref<gfx::Device> Device;
  gfx::Ref<gfx::Context> Context;
  gfx::Ref<gfx::SwapChain> SwapChain;
  gfx::Ref<gfx::Texture2D> BackBuffer;
  gfx::Ref<gfx::RenderTargetView> Target;

  bool Create(uint32_t width, uint32_t height) {
    gfx::SwapChainDesc desc{};
    desc.BufferDesc.Width = width;
    desc.BufferDesc.Height = height;
    desc.BufferDesc.Format = gfx::DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = gfx::DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 1;
    desc.Windowed = true;
    if (gfx::Failed(gfx::CreateDeviceAndSwapChain(nullptr, gfx::D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr,
                                                  0, gfx::D3D11_SDK_VERSION, &desc, SwapChain.Put(),
                                                  Device.Put(), nullptr, Context.Put())))
      return false;
    if (gfx::Failed(SwapChain->GetBuffer(0, BackBuffer.Put()))) return false;
    if (gfx::Failed(Device->CreateRenderTargetView(BackBuffer, nullptr, Target.Put()))) return false;
    Context->OMSetRenderTargets(1, Target.GetAddressOf(), nullptr);
    return true;
  }
};

// One decoded glyph: pixel position of its cell (x, line position y) and its character.
struct SGlyphAt {
  int x;
  int y;
  char c;
  uint32_t Colour;
};

// The character whose table entry a quad's texel rectangle came from (the lowest code with
// that entry; printable characters win over the control codes that share the '!' image).
inline char CharacterOf(uint16_t u, uint16_t v, uint16_t height) {
  for (int pass = 0; pass < 2; ++pass) {
    for (unsigned code = pass == 0 ? 32 : 0; code < 256; ++code) {
      const uint8_t* e = kFontGlyphs[code];
      if ((e[2] & 15) != height) continue;
      if (height == 0 || (e[0] == u && e[1] == v)) return static_cast<char>(code);
    }
  }
  return '?';
}

// Decodes quads of six vertices as DrawText writes them on a width x height target.
inline std::vector<SGlyphAt> DecodeGlyphs(const STextVertex* vertices, size_t vertexCount, uint32_t width,
                                          uint32_t height) {
  std::vector<SGlyphAt> glyphs;
  for (size_t q = 0; q + 6 <= vertexCount; q += 6) {
    const STextVertex& topLeft = vertices[q + 1];
    const STextVertex& bottomLeft = vertices[q + 0];
    const char c = CharacterOf(topLeft.u, topLeft.v, static_cast<uint16_t>(bottomLeft.v - topLeft.v));
    const int top = kFontGlyphs[static_cast<unsigned char>(c)][2] >> 4;
    const int x = static_cast<int>(std::lround((topLeft.x + 1.0) * width / 2.0));
    const int y = static_cast<int>(std::lround((1.0 - topLeft.y) * height / 2.0)) - top;
    glyphs.push_back({x, y, c, topLeft.colour});
  }
  return glyphs;
}

// Lines of text by line position: glyphs sorted by x, a blank inserted where two glyphs are
// not 8 pixels apart (between separately drawn texts).
inline std::map<int, std::string> Lines(const std::vector<SGlyphAt>& glyphs) {
  std::map<int, std::vector<SGlyphAt>> byLine;
  for (const SGlyphAt& g : glyphs) byLine[g.y].push_back(g);
  std::map<int, std::string> lines;
  for (auto& [y, line] : byLine) {
    std::stable_sort(line.begin(), line.end(),
                     [](const SGlyphAt& a, const SGlyphAt& b) { return a.x < b.x; });
    std::string s;
    for (size_t i = 0; i < line.size(); ++i) {
      if (i > 0 && line[i].x != line[i - 1].x + 8) s += ' ';
      s += line[i].c;
    }
    lines[y] = s;
  }
  return lines;
}

}  // namespace text_test
