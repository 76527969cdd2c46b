/*
 * Copies a GPU texture into a tightly packed SImage, turns that into grey or RGB bytes and writes
 * them as a PNG. ReadBackBuffer fetches the texture and hands it to ReadTexture; the colour,
 * channel and depth writers convert the image and all end in WritePng. Failures pass through Fail,
 * which logs one line and returns false, while the two grey converters signal a rejected image
 * with an empty vector that their writers check.
 */
#include "readback/readback.h"

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/platform.h"

namespace readback {

namespace {

// Writes "readback: <text>\n" to the debug output and gives false.
bool Fail(const char* format, ...) PENUMBRIX_PRINTF_FORMAT(1, 2);
bool Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = platform::FormatTextV(format, args);
  va_end(args);
  platform::DebugPrint("readback: %s\n", text.c_str());
  return false;
}

// The typeless format counts as float because its four bytes are simply reinterpreted as one.
bool IsFloatFormat(gfx::Format format) {
  return format == gfx::DXGI_FORMAT_R32_FLOAT || format == gfx::DXGI_FORMAT_R32_TYPELESS ||
         format == gfx::DXGI_FORMAT_D32_FLOAT;
}

// The stb encoder may hand over its output in several pieces, so each piece is appended to the
// string passed as context.
void AppendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

// Encodes the PNG in memory, then writes it checking the write and the close: a file that could
// not be written whole (a full disk) is removed, and the line says why.
bool WritePng(const std::string& path, uint32_t width, uint32_t height, int channels, const uint8_t* texels,
              uint32_t rowBytes) {
  std::string png;
  if (!stbi_write_png_to_func(AppendBytes, &png, static_cast<int>(width), static_cast<int>(height), channels,
                              texels, static_cast<int>(rowBytes)))
    return Fail("could not encode %s", path.c_str());
  // Binary mode keeps Windows from expanding newline bytes inside the PNG data.
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return Fail("could not write %s: %s", path.c_str(), std::strerror(errno));
  int error = 0;
  // fwrite may only fill the C library's buffer, so the flush brings out disk errors here. errno
  // is saved before fclose can overwrite it.
  if (std::fwrite(png.data(), 1, png.size(), file) != png.size() || std::fflush(file) != 0) error = errno;
  // The file is closed even after a failed write, and an earlier error is kept over one from the
  // close.
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (error == 0) return true;
  // Only the regular file this call made goes (never a device such as /dev/full).
  std::error_code ignored;
  // The error_code overloads do not throw, so a failed removal still ends in the message below.
  if (std::filesystem::is_regular_file(path, ignored)) std::filesystem::remove(path, ignored);
  return Fail("could not write %s whole (%s); the partial file was removed", path.c_str(),
              std::strerror(error));
}

bool WriteGrey(const std::vector<uint8_t>& grey, uint32_t width, uint32_t height, const std::string& path) {
  return WritePng(path, width, height, 1, grey.data(), width);
}

}  // namespace

float SImage::Float(uint32_t x, uint32_t y) const {
  float value;
  // Copies the bytes instead of casting the pointer, which avoids breaking the aliasing rules.
  // Neither the coordinates nor the format are checked: x and y must lie inside the image, with at
  // least four bytes per texel.
  std::memcpy(&value, Texel(x, y), sizeof(value));
  return value;
}

bool ReadTexture(gfx::Device& device, gfx::Context& context, gfx::Texture2D* texture, SImage& image) {
  // Resetting first means that each early return below leaves the caller an empty image, not the
  // previous one.
  image = SImage{};
  if (!texture) return Fail("no texture to read");
  gfx::Texture2DDesc desc{};
  texture->GetDesc(&desc);
  const uint32_t texelBytes = gfx::FormatSize(desc.Format);
  if (texelBytes == 0) return Fail("unknown texel size of format %u", desc.Format);
  if (desc.Width == 0 || desc.Height == 0) return Fail("empty texture");
  if (desc.SampleDesc.Count > 1) return Fail("multisampled textures are not read back");

  // CopyResource needs matching size, format, mip and array counts, so the description is copied
  // and only the usage fields change. A staging texture may not have bind flags.
  gfx::Texture2DDesc stagingDesc = desc;
  stagingDesc.Usage = gfx::D3D11_USAGE_STAGING;
  stagingDesc.BindFlags = 0;
  stagingDesc.CPUAccessFlags = gfx::D3D11_CPU_ACCESS_READ;
  stagingDesc.MiscFlags = 0;
  gfx::Ref<gfx::Texture2D> staging;
  device.CreateTexture2D(&stagingDesc, nullptr, staging.Put());
  if (!staging) return Fail("could not create the staging texture");
  context.CopyResource(staging.Get(), texture);

  gfx::MappedSubresource mapped{};
  // Subresource 0 is the first mip level. Mapping for reading without flags waits until the GPU
  // has finished the copy.
  if (context.Map(staging.Get(), 0, gfx::D3D11_MAP_READ, 0, &mapped) != gfx::S_OK || !mapped.pData)
    return Fail("could not map the staging texture");
  const size_t rowBytes = static_cast<size_t>(desc.Width) * texelBytes;
  // The image is filled only after this check, and the texture must be unmapped before leaving.
  if (mapped.RowPitch < rowBytes) {
    context.Unmap(staging.Get(), 0);
    return Fail("row pitch %u below the row size", mapped.RowPitch);
  }
  image.Width = desc.Width;
  image.Height = desc.Height;
  image.Format = desc.Format;
  image.BytesPerTexel = texelBytes;
  image.Texels.resize(rowBytes * desc.Height);
  const auto* source = static_cast<const uint8_t*>(mapped.pData);
  // Rows are copied one by one because the driver may pad them. With 100 RGBA8 texels a row has
  // 400 bytes; at a pitch of 512, row 2 is read from byte 1024 and written to byte 800.
  for (uint32_t y = 0; y < desc.Height; ++y)
    std::memcpy(image.Texels.data() + y * rowBytes, source + static_cast<size_t>(y) * mapped.RowPitch,
                rowBytes);
  context.Unmap(staging.Get(), 0);
  return true;
}

bool ReadBackBuffer(gfx::Device& device, gfx::Context& context, gfx::SwapChain& swapChain, SImage& image) {
  gfx::Ref<gfx::Texture2D> backBuffer;
  swapChain.GetBuffer(0, backBuffer.Put());
  if (!backBuffer) {
    // ReadTexture, which normally clears the image, is not reached on this path.
    image = SImage{};
    return Fail("the swap chain has no back buffer");
  }
  return ReadTexture(device, context, backBuffer.Get(), image);
}

std::vector<uint8_t> ExtractChannel(const SImage& image, uint32_t channel) {
  std::vector<uint8_t> grey;
  if (image.Empty() || image.Format != gfx::DXGI_FORMAT_R8G8B8A8_UNORM || channel > 3) return grey;
  grey.resize(static_cast<size_t>(image.Width) * image.Height);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = image.Texels[i * 4 + channel];
  return grey;
}

std::vector<uint8_t> DepthToGrey(const SImage& image, float clearValue) {
  std::vector<uint8_t> grey;
  if (image.Empty() || !IsFloatFormat(image.Format)) return grey;
  const size_t count = static_cast<size_t>(image.Width) * image.Height;
  std::vector<float> values(count);
  std::memcpy(values.data(), image.Texels.data(), count * sizeof(float));
  // The inverted start values let the first accepted depth set both ends. If none is accepted, the
  // second loop skips each texel too and the result stays black.
  float lo = INFINITY, hi = -INFINITY;
  for (float v : values) {
    if (std::isfinite(v) && v < clearValue) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  grey.assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    // Applies the same test as the range search, so t stays within 0 ... 1 and skipped texels keep
    // the 0 assigned above.
    const float v = values[i];
    if (!std::isfinite(v) || !(v < clearValue)) continue;
    if (hi > lo) {
      const float t = (v - lo) / (hi - lo);
      // Nearer is brighter: with lo 0.2 and hi 0.6, a depth of 0.3 gives t = 0.25 and 255 - 63.75
      // = 191.25, stored as 191.
      grey[i] = static_cast<uint8_t>(std::lround(255.0f - t * 255.0f));
    } else {
      // With a single distinct depth hi - lo is 0, so the division is avoided.
      grey[i] = 128;
    }
  }
  return grey;
}

bool WriteColourPng(const SImage& image, const std::string& path) {
  if (image.Empty() || image.Format != gfx::DXGI_FORMAT_R8G8B8A8_UNORM)
    return Fail("a colour PNG needs an RGBA8 image: %s", path.c_str());
  std::vector<uint8_t> rgb(static_cast<size_t>(image.Width) * image.Height * 3);
  // Takes the first three of every four bytes: texel 2 moves from bytes 8 ... 10 to bytes 6 ... 8.
  for (size_t i = 0, n = static_cast<size_t>(image.Width) * image.Height; i < n; ++i)
    std::memcpy(&rgb[i * 3], &image.Texels[i * 4], 3);
  return WritePng(path, image.Width, image.Height, 3, rgb.data(), image.Width * 3);
}

bool WriteChannelPng(const SImage& image, uint32_t channel, const std::string& path) {
  const std::vector<uint8_t> grey = ExtractChannel(image, channel);
  if (grey.empty()) return Fail("a channel PNG needs an RGBA8 image and a channel 0 ... 3: %s", path.c_str());
  return WriteGrey(grey, image.Width, image.Height, path);
}

bool WriteDepthPng(const SImage& image, const std::string& path, float clearValue) {
  const std::vector<uint8_t> grey = DepthToGrey(image, clearValue);
  if (grey.empty()) return Fail("a depth PNG needs a 32-bit float image: %s", path.c_str());
  return WriteGrey(grey, image.Width, image.Height, path);
}

}  // namespace readback
