// The HLSL compiler interface: compiling shader sources at run time, from a file or from memory,
// and reflecting the resources a compiled shader binds.
//
// Shaped like the platform's compiler library so that callers read the same: CompileFromFile and
// Compile return a code blob (null when compilation failed) and a message blob (errors and
// warnings, "file(line): error: text" per line; present whenever the compiler said anything,
// also on success). Reflect turns a code blob into the list of bound resources with their input
// types, register numbers and counts.
//
// What a code blob holds is the backend's business; callers pass its bytes on to the device's
// shader creators and to Reflect unchanged. On Linux the blob carries GLSL 4.50 text, the map
// from HLSL registers to GL bindings, the stage and the vertex inputs' semantics. In the Windows
// build these calls are d3dcompiler_47's D3DCompileFromFile, D3DCompile and D3DReflect, and the
// blob is DXBC.
//
// Supported profiles: "vs_4_0", "vs_5_0", "ps_4_0", "ps_5_0", "cs_5_0", "gs_4_0", "gs_5_0".
// On Linux compile flags are accepted and have no effect (the strictness flag included); on
// Windows they go to the compiler.
//
// Rules for shader sources beyond plain HLSL (for the GL path):
// - give every resource an explicit register; registers are per class (t, s, u, b) as usual;
//   unordered-access registers are u0 to u7, constant buffers b0 to b13;
// - vertex outputs and pixel inputs are matched by semantic; their types must agree exactly;
// - cbuffers keep the platform's packing on the CPU side; where GL's std140 cannot express it (a
//   float3 right after a float, a scalar packed behind an array or a float3x3), the GL backend
//   moves the bytes at binding time, so nothing is needed in the source;
// - a RWTexture2D of unorm float4 that is also read needs [[spv::format_rgba8]]; when it is only
//   written it works with any view format;
// - sampler states written in the source ({ Filter = ...; }) are ignored with a warning; bind
//   sampler objects instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gfx/gfx.h"

namespace gfx {

// Compile flags (first flags word). Any other bits are accepted and ignored.
inline constexpr uint32_t D3DCOMPILE_DEBUG = 1u << 0;
inline constexpr uint32_t D3DCOMPILE_SKIP_OPTIMIZATION = 1u << 2;
inline constexpr uint32_t D3DCOMPILE_ENABLE_STRICTNESS = 1u << 11;

enum class IncludeType : uint32_t { Local = 0, System = 1 };

// Supplies the text of #include files. Open returns S_OK with a buffer of *bytes bytes (the
// handler owns it until Close is called with the same pointer), or any other value when the name
// cannot be opened, which the compiler reports as an error at the #include line.
class IInclude {
 public:
  virtual HRESULT Open(IncludeType type, const char* fileName, const void* parentData, const void** data,
                       uint32_t* bytes) = 0;
  virtual HRESULT Close(const void* data) = 0;

 protected:
  ~IInclude() = default;
};

// One preprocessor definition; an array of them ends with a {nullptr, nullptr} element.
struct ShaderMacro {
  const char* Name;
  const char* Definition;
};

// Compiles the file at fileName (a program path: "\" separators, relative to the working
// directory). defines may be null; include may be null (then every #include fails). code and
// errorMessages receive new references or null; either pointer may itself be null when the caller
// does not want that blob. flags2 (effect flags) is ignored.
HRESULT CompileFromFile(const wchar_t* fileName, const ShaderMacro* defines, IInclude* include,
                        const char* entryPoint, const char* target, uint32_t flags1, uint32_t flags2,
                        IBlob** code, IBlob** errorMessages);

// Compiles source text held in memory (srcDataSize bytes, no terminator needed). sourceName is
// used in messages and may be null.
HRESULT Compile(const void* srcData, size_t srcDataSize, const char* sourceName, const ShaderMacro* defines,
                IInclude* include, const char* entryPoint, const char* target, uint32_t flags1,
                uint32_t flags2, IBlob** code, IBlob** errorMessages);

// Starts the compiler ahead of the first compile. On Linux compiles run in a process of their
// own, a copy of the program as it is when that process starts; a program calls this first thing
// in main, while it is small, because every page the copy shares costs the program a page copy
// when it writes to it later. Without the call the first compile starts the process. Nothing on
// Windows.
void StartCompiler();

// Input types of bound resources; the numbers are the platform's.
enum ShaderInputType : uint32_t {
  D3D_SIT_CBUFFER = 0,
  D3D_SIT_TBUFFER = 1,
  D3D_SIT_TEXTURE = 2,
  D3D_SIT_SAMPLER = 3,
  D3D_SIT_UAV_RWTYPED = 4,
  D3D_SIT_STRUCTURED = 5,
  D3D_SIT_UAV_RWSTRUCTURED = 6,
  D3D_SIT_BYTEADDRESS = 7,
  D3D_SIT_UAV_RWBYTEADDRESS = 8,
  D3D_SIT_UAV_APPEND_STRUCTURED = 9,
  D3D_SIT_UAV_CONSUME_STRUCTURED = 10,
  D3D_SIT_UAV_RWSTRUCTURED_WITH_COUNTER = 11,
};

struct ShaderInputBindDesc {
  const char* Name;  // valid while the reflection object lives
  ShaderInputType Type;
  uint32_t BindPoint;  // register number
  uint32_t BindCount;  // array size, 1 for a single resource
};

struct ShaderDesc {
  uint32_t BoundResources;
};

// The resources a shader uses (only those its entry point reaches), in the platform's order:
// samplers, then shader resources (textures and read-only buffers), then unordered-access
// views, then constant buffers, each group by register. A structured UAV whose hidden counter is
// used appears once, as D3D_SIT_UAV_RWSTRUCTURED_WITH_COUNTER.
class IShaderReflection : public Object {
 public:
  virtual HRESULT GetDesc(ShaderDesc* desc) = 0;
  // E_INVALIDARG when index is not below BoundResources.
  virtual HRESULT GetResourceBindingDesc(uint32_t index, ShaderInputBindDesc* desc) = 0;
};

// Reads the code blob bytes of CompileFromFile/Compile. *reflection receives a new reference, or
// null (with E_FAIL) when the bytes are not a code blob.
HRESULT Reflect(const void* code, size_t codeSize, IShaderReflection** reflection);

// --- the program's documented names ---

using ID3DInclude = IInclude;
using D3D_INCLUDE_TYPE = IncludeType;
inline constexpr IncludeType D3D_INCLUDE_LOCAL = IncludeType::Local;
inline constexpr IncludeType D3D_INCLUDE_SYSTEM = IncludeType::System;
using D3D_SHADER_MACRO = ShaderMacro;
using D3D_SHADER_INPUT_TYPE = ShaderInputType;
using D3D11_SHADER_INPUT_BIND_DESC = ShaderInputBindDesc;
using D3D11_SHADER_DESC = ShaderDesc;
using ID3D11ShaderReflection = IShaderReflection;

inline HRESULT D3DCompileFromFile(const wchar_t* fileName, const ShaderMacro* defines, IInclude* include,
                                  const char* entryPoint, const char* target, uint32_t flags1,
                                  uint32_t flags2, IBlob** code, IBlob** errorMessages) {
  return CompileFromFile(fileName, defines, include, entryPoint, target, flags1, flags2, code, errorMessages);
}
inline HRESULT D3DCompile(const void* srcData, size_t srcDataSize, const char* sourceName,
                          const ShaderMacro* defines, IInclude* include, const char* entryPoint,
                          const char* target, uint32_t flags1, uint32_t flags2, IBlob** code,
                          IBlob** errorMessages) {
  return Compile(srcData, srcDataSize, sourceName, defines, include, entryPoint, target, flags1, flags2, code,
                 errorMessages);
}
inline HRESULT D3DReflect(const void* code, size_t codeSize, ID3D11ShaderReflection** reflection) {
  return Reflect(code, codeSize, reflection);
}

}  // namespace gfx
