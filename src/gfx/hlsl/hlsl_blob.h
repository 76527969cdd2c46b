// The code blob of the GL backend's HLSL compiler: what CompileFromFile/Compile produce and what
// the GL device's shader creators and Reflect read. Private to src/gfx/gl/.
//
// Layout (little-endian, every count checked against the blob size when read):
//   u32 magic 'PXSH', u32 version, u32 stage,
//   string glsl,
//   u32 n, n x Binding (kind, glBinding, reg, samplerReg, count, glSize, u32 m, m x (src, dst, size)),
//   u32 n, n x Reflected, u32 n, n x VertexInput
// A string is u32 length followed by its bytes (no terminator).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gfx::gl {

enum class ShaderStage : uint32_t { Vertex = 0, Pixel = 1, Geometry = 2, Compute = 3 };

// What a GL binding point receives.
enum class BindingKind : uint32_t {
  UniformBlock = 0,  // cbuffer b<reg> -> uniform block binding
  Texture = 1,       // SRV t<reg> sampled through sampler s<samplerReg> -> texture unit
  Image = 2,         // typed UAV u<reg> -> image unit
  StorageSrv = 3,    // structured SRV t<reg> -> shader storage binding
  StorageUav = 4,    // structured UAV u<reg> -> shader storage binding
  Counter = 5,       // hidden counter of UAV u<reg> -> shader storage binding
};

inline constexpr uint32_t kNoSampler = 0xFFFFFFFFu;

// One run of bytes copied from a constant buffer's own layout into the GL block's layout.
struct RepackRange {
  uint32_t src = 0;
  uint32_t dst = 0;
  uint32_t size = 0;
};

struct Binding {
  BindingKind kind = BindingKind::UniformBlock;
  uint32_t glBinding = 0;
  uint32_t reg = 0;
  uint32_t samplerReg = kNoSampler;  // Texture only; kNoSampler reads with a point sampler
  uint32_t count = 1;                // array elements (consecutive GL bindings and registers)
  // UniformBlock only: when the cbuffer's packing is not GL's, the ranges that move its bytes into
  // a block of glSize bytes; empty when the buffer binds as it is.
  std::vector<RepackRange> repack;
  uint32_t glSize = 0;
};

struct Reflected {
  std::string name;
  uint32_t type = 0;  // gfx::ShaderInputType
  uint32_t bindPoint = 0;
  uint32_t bindCount = 1;
};

struct VertexInput {
  std::string semantic;  // upper case, without the index
  uint32_t semanticIndex = 0;
  uint32_t location = 0;
};

struct ShaderCode {
  ShaderStage stage = ShaderStage::Vertex;
  std::string glsl;
  std::vector<Binding> bindings;
  std::vector<Reflected> reflected;
  std::vector<VertexInput> vertexInputs;
};

std::string SerializeShaderCode(const ShaderCode& code);
// False when the bytes are not a well-formed code blob.
bool ParseShaderCode(const void* data, size_t size, ShaderCode* out);

// First GL binding of each stage per binding namespace, so that the stages of one pipeline never
// share a texture unit, uniform block binding or storage binding. Image units are the UAV
// registers themselves (output-merger slots for the pixel stage).
inline constexpr uint32_t kTextureUnitsPerStage = 24;
inline constexpr uint32_t kUniformBlocksPerStage = 14;
inline constexpr uint32_t kStorageBindingsPerStage = 24;
inline uint32_t StageIndex(ShaderStage s) {
  return s == ShaderStage::Compute ? 0u : static_cast<uint32_t>(s);
}

}  // namespace gfx::gl
