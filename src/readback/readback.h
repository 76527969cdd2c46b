// Reading GPU textures back to the CPU and writing them as PNG files (penumbrix::readback).
//
// ReadTexture copies a 2D texture into a new staging texture of the same size and format,
// maps it for reading and copies the rows out, honouring the mapped RowPitch, so the result
// is tightly packed. Row 0 is the top row of the image (the GPU layer keeps Direct3D's row
// order), which is also the first row of a PNG file.
//
// Used by the headless runner (back buffer, shadow mask) and by image tests that compare a
// rendered target with a reference (depth, shadow mask).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/gfx.h"

namespace readback {

// A texture's first mip level on the CPU: width x height texels of bytesPerTexel bytes each,
// row after row without padding.
struct SImage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  gfx::Format Format = gfx::DXGI_FORMAT_UNKNOWN;
  uint32_t BytesPerTexel = 0;
  std::vector<uint8_t> Texels;

  bool Empty() const { return Width == 0 || Height == 0 || Texels.empty(); }
  const uint8_t* Texel(uint32_t x, uint32_t y) const {
    return Texels.data() + (static_cast<size_t>(y) * Width + x) * BytesPerTexel;
  }
  // The texel as a 32-bit float; for the 4-byte float formats (R32_FLOAT, R32_TYPELESS,
  // D32_FLOAT).
  float Float(uint32_t x, uint32_t y) const;
};

// Reads mip level 0 of a 2D texture (not multisampled) into image. False, with one debug-output
// line saying why, when the texture is null, its format has no known texel size, the staging
// texture cannot be created or the map fails; image is then empty.
bool ReadTexture(gfx::Device& device, gfx::Context& context, gfx::Texture2D* texture, SImage& image);
// Reads buffer 0 of the swap chain (the back buffer, RGBA8).
bool ReadBackBuffer(gfx::Device& device, gfx::Context& context, gfx::SwapChain& swapChain, SImage& image);

// The PNG writers return false, with a debug-output line, when the image has the wrong format
// or the file cannot be written. The folders on the path must exist.

// An R8G8B8A8_UNORM image as an opaque RGB PNG (alpha dropped: the back buffer's alpha is not
// meaningful for viewing).
bool WriteColourPng(const SImage& image, const std::string& path);
// One byte channel (0 red ... 3 alpha) of an R8G8B8A8_UNORM image as a grey PNG; the shadow
// mask keeps its visibility in every colour channel.
bool WriteChannelPng(const SImage& image, uint32_t channel, const std::string& path);
// A 4-byte float image (depth) as a grey PNG: values in [near, far] map linearly to 255 ... 0,
// where near and far are the smallest and largest finite values below clearValue (so the
// cleared background is black). A constant image is mid grey where below clearValue.
bool WriteDepthPng(const SImage& image, const std::string& path, float clearValue = 1.0f);

// The grey values WriteChannelPng writes (width x height bytes).
std::vector<uint8_t> ExtractChannel(const SImage& image, uint32_t channel);
// The grey values WriteDepthPng writes.
std::vector<uint8_t> DepthToGrey(const SImage& image, float clearValue = 1.0f);

}  // namespace readback
