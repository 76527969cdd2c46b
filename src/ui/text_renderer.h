// The HUD text renderer: fixed-width 8-pixel glyphs of the built-in font (ui/font_data.h),
// queued as screen-space quads in one dynamic vertex buffer during the frame and drawn with
// one draw call at its end. It needs no file: its shader source and its font live in the
// program. It also carries the keyboard state the tweakable listing reads: the window
// procedure stores the last pressed key in PressedKey and the Shift bit in Modifiers, and
// every Flush clears PressedKey.
//
// Lifecycle: all zero (uninitialised) -> Init -> per frame: the first DrawText maps the
// vertex buffer with discard and starts a batch, later calls append, Flush unmaps and draws
// -> Release. A Flush with no text drawn since the previous one draws the previous batch
// again (the vertex count is reset only when the next batch maps the buffer).
//
// Single-threaded; no allocation after Init.
#pragma once

#include <cstdint>

#include "gfx/gfx.h"

// One text vertex, 16 bytes: clip-space position, texel coordinate in the 256 x 256 font
// texture (u, then v), colour with red in the lowest byte and alpha in the highest.
struct STextVertex {
  float x;
  float y;
  uint16_t u;
  uint16_t v;
  uint32_t colour;
};
static_assert(sizeof(STextVertex) == 16);

class CTextRenderer {
 public:
  static constexpr uint32_t kQuadCapacity = 16384;  // glyphs per frame
  static constexpr uint32_t kVerticesPerGlyph = 6;
  static constexpr uint32_t kVertexBufferBytes = kQuadCapacity * kVerticesPerGlyph * sizeof(STextVertex);
  static constexpr uint32_t kFontTextureSize = 256;    // texels, square; the atlas fills its corner
  static constexpr uint32_t kShiftModifier = 1u << 0;  // bit of Modifiers

  // The shader source, compiled from memory with its terminating zero as the source length.
  static const char kShaderSource[];
  static constexpr uint32_t kShaderSourceBytes = 692;

  CTextRenderer() = default;
  CTextRenderer(const CTextRenderer&) = delete;
  CTextRenderer& operator=(const CTextRenderer&) = delete;

  // Compiles the shaders, creates the input layout, the font texture and its view, the
  // vertex buffer, the sampler and the depth-stencil state. device and context are not
  // owned and must outlive the renderer's use. Compiler messages go to the debug output.
  // On any failure everything created by this call is released and the renderer stays
  // uninitialised (DrawText and Flush then return false). Returns true on success.
  bool Init(gfx::ID3D11Device* device, gfx::ID3D11DeviceContext* context);

  // Queues text (zero-terminated, 8-bit; each byte indexes the glyph table) with its top-left
  // corner at pixel (x, y) of a width x height target; y is the line position to which the
  // glyphs' top offsets are added. Every character advances x by 8 pixels. Returns false
  // when nothing more could be queued: not initialised, the buffer cannot be mapped, or the
  // frame's 16,384 glyphs are used up (the rest of the text is dropped).
  bool DrawText(int32_t x, int32_t y, const char* text, uint32_t colour);

  // Clears PressedKey; then, when initialised and a render target is bound, unmaps the batch,
  // draws it with the text pipeline and restores every piece of context state it changed.
  // Returns true when it drew. With no render target bound the batch stays mapped and
  // continues with the next text.
  bool Flush();

  // Unmaps the vertex buffer if mapped and releases the owned objects; uninitialised again.
  void Release();

  bool IsInitialised() const { return device_ != nullptr; }
  uint32_t VertexCount() const { return vertexCount_; }

  int32_t CursorY = 0;     // pixel row of the next HUD line; callers advance it
  int32_t PressedKey = 0;  // virtual-key code of the last key pressed, 0 when none
  uint32_t Modifiers = 0;  // kShiftModifier while Shift is held
  uint32_t Width = 0;      // render target size in pixels, set every frame
  uint32_t Height = 0;

 private:
  gfx::ID3D11Device* device_ = nullptr;          // not owned; non-null once Init succeeded
  gfx::ID3D11DeviceContext* context_ = nullptr;  // not owned
  gfx::Ref<gfx::ID3D11ShaderResourceView> fontView_;
  gfx::Ref<gfx::ID3D11VertexShader> vertexShader_;
  gfx::Ref<gfx::ID3D11PixelShader> pixelShader_;
  gfx::Ref<gfx::ID3D11InputLayout> inputLayout_;
  gfx::Ref<gfx::ID3D11Buffer> vertexBuffer_;
  gfx::Ref<gfx::ID3D11SamplerState> sampler_;
  gfx::Ref<gfx::ID3D11DepthStencilState> depthState_;
  uint32_t vertexCount_ = 0;             // vertices written in the current batch
  uint32_t quadCapacity_ = 0;            // kQuadCapacity once Init ran
  STextVertex* writePointer_ = nullptr;  // into the mapped vertex buffer; null when not mapped
};
