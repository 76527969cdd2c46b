/*
 * Checks, field by field and without a device, the descriptors built for general GPU buffers and
 * for constant buffers. General buffers use a table pairing flag combinations with the usage,
 * bind, CPU access and misc values they must give; constant buffers are tried at two sizes. A
 * failing table row prints its flag value, which identifies the row.
 */
#include <gtest/gtest.h>

#include "gpu/gpu_buffer.h"

namespace {

// Combined flags show the order at work. Staging empties the bind mask, so adding unordered access
// to it leaves UAV alone, while dynamic keeps SRV and ends as SRV | UAV. In both cases the CPU
// access bits go back to 0.
TEST(GPUBufferDesc, FlagsApplyInOrder) {
  constexpr uint32_t SRV = gfx::D3D11_BIND_SHADER_RESOURCE, UAV = gfx::D3D11_BIND_UNORDERED_ACCESS;
  constexpr uint32_t R = gfx::D3D11_CPU_ACCESS_READ, W = gfx::D3D11_CPU_ACCESS_WRITE;
  const struct {
    uint32_t flags;
    gfx::Usage usage;
    uint32_t bind;
    uint32_t cpu;
    uint32_t misc;
  } cases[] = {
      {0, gfx::D3D11_USAGE_DEFAULT, SRV, 0, 0},
      {kBufferUnorderedAccess, gfx::D3D11_USAGE_DEFAULT, SRV | UAV, 0, 0},
      {kBufferStructured, gfx::D3D11_USAGE_DEFAULT, SRV, 0, 0x40},
      {kBufferUnorderedAccess | kBufferStructured, gfx::D3D11_USAGE_DEFAULT, SRV | UAV, 0, 0x40},
      {kBufferStaging, gfx::D3D11_USAGE_STAGING, 0, R, 0},
      {kBufferStaging | kBufferDynamic, gfx::D3D11_USAGE_STAGING, 0, R | W, 0},
      {kBufferDynamic, gfx::D3D11_USAGE_DYNAMIC, SRV, W, 0},
      // Unordered access comes after staging and dynamic and wins over them.
      {kBufferDynamic | kBufferUnorderedAccess, gfx::D3D11_USAGE_DEFAULT, SRV | UAV, 0, 0},
      {kBufferStaging | kBufferUnorderedAccess, gfx::D3D11_USAGE_DEFAULT, UAV, 0, 0},
  };
  for (const auto& c : cases) {
    // Size and stride are the same for all rows because no flag may alter them; the stride stays
    // 16 even without the structured flag.
    const gfx::BufferDesc d = GPUBufferDesc(4096, c.flags, 16);
    EXPECT_EQ(d.ByteWidth, 4096u) << c.flags;
    EXPECT_EQ(d.Usage, c.usage) << c.flags;
    EXPECT_EQ(d.BindFlags, c.bind) << c.flags;
    EXPECT_EQ(d.CPUAccessFlags, c.cpu) << c.flags;
    EXPECT_EQ(d.MiscFlags, c.misc) << c.flags;
    EXPECT_EQ(d.StructureByteStride, 16u) << c.flags;
  }
}

TEST(ConstantBufferDesc, DynamicConstantBufferWithCpuWrite) {
  for (uint32_t bytes : {928u, 144u}) {
    const gfx::BufferDesc d = ConstantBufferDesc(bytes);
    EXPECT_EQ(d.ByteWidth, bytes);
    EXPECT_EQ(d.Usage, gfx::D3D11_USAGE_DYNAMIC);
    EXPECT_EQ(d.BindFlags, 4u);
    EXPECT_EQ(d.CPUAccessFlags, 0x10000u);
    EXPECT_EQ(d.MiscFlags, 0u);
    EXPECT_EQ(d.StructureByteStride, 0u);
  }
}

}  // namespace
