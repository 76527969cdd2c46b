#include "gpu/shader.h"

#include <cstdio>

#include "gpu/d3d_include.h"
#include "gpu/gpu_environment.h"
#include "gpu/gpu_report.h"
#include "platform/check.h"
#include "platform/platform.h"

// --- sections ---
//   CBaseShader: source, compile, reflection
//   binding rules of the four stages
//   the input layout of the render-mesh vertex
//   the four stage classes

// --- CBaseShader: source, compile, reflection ---

CBaseShader::CBaseShader(CGpuEnvironment& environment, int32_t compileState)
    : CompileState(compileState), Env(&environment) {}

CBaseShader::~CBaseShader() { Env->UnregisterShader(*this); }

void CBaseShader::SetSource(std::wstring file, std::string entry) {
  SourceFile = std::move(file);
  EntryPoint = std::move(entry);
  Env->RegisterShader(*this);
  CompileState = kShaderSourceSet;
}

gfx::Ref<gfx::IBlob> CBaseShader::CompileToBytecode(const char* profile, const std::string& defineText) {
  FD3DInclude include(&defineText);
  const double frequency = static_cast<double>(Env->CounterFrequency);
  const double start = static_cast<double>(platform::QueryPerformanceCounter()) / frequency;

  gfx::Ref<gfx::IBlob> code;
  gfx::Ref<gfx::IBlob> messages;
  gfx::D3DCompileFromFile(SourceFile.c_str(), nullptr, &include, EntryPoint.c_str(), profile,
                          gfx::D3DCOMPILE_ENABLE_STRICTNESS, 0, code.Put(), messages.Put());

  const double end = static_cast<double>(platform::QueryPerformanceCounter()) / frequency;
  const float seconds = static_cast<float>(end - start);

  char text[256];
  std::snprintf(text, sizeof(text), "Compiling Shader %.2fs ", seconds);
  platform::DebugOutputA(text);
  platform::DebugOutputW(platform::DisplayPath(SourceFile).c_str());
  std::snprintf(text, sizeof(text), " %s\n", EntryPoint.c_str());
  platform::DebugOutputA(text);

  if (messages) {
    // By the blob's size: the platform compiler's text need not end in a zero byte.
    platform::DebugOutputA("\n");
    platform::DebugOutputA(gfx::BlobText(messages.Get()).c_str());
    platform::DebugOutputA("\n");
  }
  return code;
}

void CBaseShader::Reflect(gfx::IShaderReflection& reflection) {
  SRVSlots.clear();
  ConstantBufferSlots.clear();
  SamplerSlots.clear();
  UAVSlots.clear();

  gfx::D3D11_SHADER_DESC desc{};
  reflection.GetDesc(&desc);
  for (uint32_t i = 0; i < desc.BoundResources; ++i) {
    gfx::D3D11_SHADER_INPUT_BIND_DESC input{};
    if (gfx::Failed(reflection.GetResourceBindingDesc(i, &input)) || !input.Name) continue;
    const uint16_t slot = static_cast<uint16_t>(input.BindPoint);
    switch (input.Type) {
      case gfx::D3D_SIT_TEXTURE:
      case gfx::D3D_SIT_STRUCTURED:
        SRVSlots.push_back({slot, Env->ShaderResources.GetIndex(input.Name)});
        break;
      case gfx::D3D_SIT_CBUFFER:
        ConstantBufferSlots.push_back({slot, Env->ConstantBuffers.GetIndex(input.Name)});
        break;
      case gfx::D3D_SIT_SAMPLER:
        SamplerSlots.push_back({slot, Env->Samplers.GetIndex(input.Name)});
        break;
      case gfx::D3D_SIT_UAV_RWTYPED:
      case gfx::D3D_SIT_UAV_RWSTRUCTURED:
      case gfx::D3D_SIT_UAV_APPEND_STRUCTURED:
      case gfx::D3D_SIT_UAV_RWSTRUCTURED_WITH_COUNTER:
        UAVSlots.push_back({slot, Env->UnorderedAccess.GetIndex(input.Name)});
        break;
      default:  // texture buffers, byte-address and consume buffers are never bound
        break;
    }
  }
}

gfx::Ref<gfx::IBlob> CBaseShader::BeginCompile(const char* profile) {
  CompileState = kShaderCompiled;
  gfx::Ref<gfx::IBlob> code = CompileToBytecode(profile, DefineText);
  if (code && !Env->Device) {
    GpuReport("Shader '%s': no device to create it on\n", EntryPoint.c_str());
    return nullptr;
  }
  return code;
}

void CBaseShader::EndCompile(gfx::IBlob& code) {
  gfx::Ref<gfx::ID3D11ShaderReflection> reflection;
  gfx::D3DReflect(code.GetBufferPointer(), code.GetBufferSize(), reflection.Put());
  if (!reflection) {
    GpuReport("Shader '%s': reflection failed; no parameters will be bound\n", EntryPoint.c_str());
    SRVSlots.clear();
    ConstantBufferSlots.clear();
    SamplerSlots.clear();
    UAVSlots.clear();
    return;
  }
  Reflect(*reflection);
}

void CBaseShader::ReportCreateFailure(const char* what) const {
  GpuReport("%s failed for '%s' (File='%s')\n", what, EntryPoint.c_str(),
            platform::NativePath(SourceFile).c_str());
}

// --- binding rules of the four stages ---

namespace {

using SetViews = void (gfx::Context::*)(uint32_t, uint32_t, gfx::ShaderResourceView* const*);
using SetBuffers = void (gfx::Context::*)(uint32_t, uint32_t, gfx::Buffer* const*);

// The bit of a register in the 32-bit slot masks; registers above 31 are not supported.
inline uint32_t SlotBit(uint32_t slot) {
  PENUMBRIX_DCHECK(slot < 32, "shader register beyond the 32 slots the bind masks hold");
  return 1u << (slot & 31u);
}

}  // namespace

void CBaseShader::BindStage(EStage stage) {
  gfx::Context* context = Env->Context;
  if (!context) {
    GpuReport("Shader '%s': no device context to bind it on\n", EntryPoint.c_str());
    return;
  }

  SetViews setViews = nullptr;
  SetBuffers setBuffers = nullptr;
  uint32_t* previousMask = nullptr;
  switch (stage) {
    case EStage::Vertex:
      setViews = &gfx::Context::VSSetShaderResources;
      setBuffers = &gfx::Context::VSSetConstantBuffers;
      previousMask = &Env->BindMasks.VertexSRV;
      break;
    case EStage::Geometry:
      setViews = &gfx::Context::GSSetShaderResources;
      setBuffers = &gfx::Context::GSSetConstantBuffers;
      previousMask = &Env->BindMasks.GeometrySRV;
      break;
    case EStage::Pixel:
      setViews = &gfx::Context::PSSetShaderResources;
      setBuffers = &gfx::Context::PSSetConstantBuffers;
      previousMask = &Env->BindMasks.PixelSRV;
      break;
    case EStage::Compute:
      setViews = &gfx::Context::CSSetShaderResources;
      setBuffers = &gfx::Context::CSSetConstantBuffers;
      previousMask = &Env->BindMasks.ComputeSRV;
      break;
  }

  // Unordered-access inputs of these stages go through the output-merger state.
  if (stage != EStage::Vertex) Env->RenderTargetState.SetShaderUAVs(UAVSlots, Env->UnorderedAccess);

  uint32_t srvMask = 0;
  for (const SShaderSlot& s : SRVSlots) {
    const SSRVEntry* entry = Env->ShaderResources.GetValue(s.ParameterIndex);
    if (entry) {
      gfx::ShaderResourceView* const view = entry->View;
      (context->*setViews)(s.Slot, 1, &view);
      srvMask |= SlotBit(s.Slot);
      continue;
    }
    if (stage == EStage::Pixel || stage == EStage::Compute) {
      platform::DebugOutputA("\n######## Error: Parameter '");
      platform::DebugOutputA(Env->ShaderResources.GetName(s.ParameterIndex).c_str());
      platform::DebugOutputA("' not bound (File='");
      platform::DebugOutputW(platform::DisplayPath(SourceFile).c_str());
      platform::DebugOutputA("', Function='");
      platform::DebugOutputA(EntryPoint.c_str());
      platform::DebugOutputA("'\n\n");
    }
    // The compute stage unbinds the slot below; the others keep whatever it holds.
    if (stage != EStage::Compute) srvMask |= SlotBit(s.Slot);
  }

  for (const SShaderSlot& s : ConstantBufferSlots) {
    gfx::Buffer* const buffer = Env->ConstantBuffers.GetValue(s.ParameterIndex);
    (context->*setBuffers)(s.Slot, 1, &buffer);
  }

  if (stage == EStage::Compute) {
    uint32_t uavMask = 0;
    for (const SShaderSlot& s : UAVSlots) {
      const SUAVEntry* entry = Env->UnorderedAccess.GetValue(s.ParameterIndex);
      if (!entry) continue;
      gfx::UnorderedAccessView* const view = entry->View;
      const uint32_t initialCount = entry->InitialCount;
      context->CSSetUnorderedAccessViews(s.Slot, 1, &view, &initialCount);
      uavMask |= SlotBit(s.Slot);
    }
    const uint32_t staleUAVs = Env->BindMasks.ComputeUAV & ~uavMask;
    for (uint32_t s = 0; s < 32; ++s) {
      if (!(staleUAVs & (1u << s))) continue;
      gfx::UnorderedAccessView* const none = nullptr;
      const uint32_t keep = gfx::kKeepUavCounter;
      context->CSSetUnorderedAccessViews(s, 1, &none, &keep);
    }
    Env->BindMasks.ComputeUAV = uavMask;
  }

  const uint32_t staleSRVs = *previousMask & ~srvMask;
  for (uint32_t s = 0; s < 32; ++s) {
    if (!(staleSRVs & (1u << s))) continue;
    gfx::ShaderResourceView* const none = nullptr;
    (context->*setViews)(s, 1, &none);
  }
  *previousMask = srvMask;
}

// --- the input layout of the render-mesh vertex ---

const SInputLayoutDesc& RenderMeshInputLayout() {
  static const gfx::InputElementDesc elements[] = {
      {"POSITION", 0, gfx::DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, gfx::D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 2, gfx::DXGI_FORMAT_R32G32B32_FLOAT, 0, gfx::D3D11_APPEND_ALIGNED_ELEMENT,
       gfx::D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 3, gfx::DXGI_FORMAT_R32G32_FLOAT, 0, gfx::D3D11_APPEND_ALIGNED_ELEMENT,
       gfx::D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  static const SInputLayoutDesc layout{elements, 3};
  return layout;
}

// --- the four stage classes ---

CVertexShader::CVertexShader(CGpuEnvironment& environment, int32_t compileState)
    : CBaseShader(environment, compileState) {}

void CVertexShader::Compile() {
  gfx::Ref<gfx::IBlob> code = BeginCompile(kProfile);
  if (!code) return;
  InputLayout = nullptr;
  Shader = nullptr;
  gfx::Device& device = *Environment().Device;
  device.CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, Shader.Put());
  if (!Shader) ReportCreateFailure("CreateVertexShader");
  if (!InputLayoutDesc) {
    GpuReport("Vertex shader '%s' has no input layout description; no input layout created\n",
              EntryPoint.c_str());
  } else {
    device.CreateInputLayout(InputLayoutDesc->Elements, InputLayoutDesc->Count, code->GetBufferPointer(),
                             code->GetBufferSize(), InputLayout.Put());
    if (!InputLayout) ReportCreateFailure("CreateInputLayout");
  }
  EndCompile(*code);
}

void CVertexShader::Release() {
  InputLayout = nullptr;
  Shader = nullptr;
}

bool CVertexShader::IsInvalid() const { return !InputLayout || !Shader; }

void CVertexShader::BindParameters() { BindStage(EStage::Vertex); }

CPixelShader::CPixelShader(CGpuEnvironment& environment, int32_t compileState)
    : CBaseShader(environment, compileState) {}

void CPixelShader::Compile() {
  gfx::Ref<gfx::IBlob> code = BeginCompile(kProfile);
  if (!code) return;
  Shader = nullptr;
  Environment().Device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                          Shader.Put());
  if (!Shader) ReportCreateFailure("CreatePixelShader");
  EndCompile(*code);
}

void CPixelShader::Release() { Shader = nullptr; }

bool CPixelShader::IsInvalid() const { return !Shader; }

void CPixelShader::BindParameters() { BindStage(EStage::Pixel); }

CComputeShader::CComputeShader(CGpuEnvironment& environment, int32_t compileState)
    : CBaseShader(environment, compileState) {}

void CComputeShader::Compile() {
  gfx::Ref<gfx::IBlob> code = BeginCompile(kProfile);
  if (!code) return;
  Shader = nullptr;
  Environment().Device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                            Shader.Put());
  if (!Shader) ReportCreateFailure("CreateComputeShader");
  EndCompile(*code);
}

void CComputeShader::Release() { Shader = nullptr; }

bool CComputeShader::IsInvalid() const { return !Shader; }

void CComputeShader::BindParameters() { BindStage(EStage::Compute); }

CGeometryShader::CGeometryShader(CGpuEnvironment& environment, int32_t compileState)
    : CBaseShader(environment, compileState) {}

void CGeometryShader::Compile() {
  gfx::Ref<gfx::IBlob> code = BeginCompile(kProfile);
  if (!code) return;
  Shader = nullptr;
  Environment().Device->CreateGeometryShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr,
                                             Shader.Put());
  if (!Shader) ReportCreateFailure("CreateGeometryShader");
  EndCompile(*code);
}

void CGeometryShader::Release() { Shader = nullptr; }

bool CGeometryShader::IsInvalid() const { return !Shader; }

void CGeometryShader::BindParameters() { BindStage(EStage::Geometry); }
