/*
 * Compiles HLSL shaders, creates their device objects and binds their parameters by register.
 * SetSource records the file and entry point and registers the shader with the environment;
 * Compile then produces bytecode, creates the GPU object and reflects the bytecode into lists of
 * register and parameter index. BindStage looks those indices up in the environment's registries,
 * so it binds whatever is registered at that moment and a resource can be replaced without
 * recompiling. Stage differences sit in one table of rules. The bind masks live in the
 * environment, shared by the shaders of a stage, and show which slots the previous binding used.
 */
#include "gpu/shader.h"

#include <cstdio>
#include <iterator>
#include <type_traits>
#include <utility>

#include "gpu/d3d_include.h"
#include "gpu/gpu_environment.h"
#include "platform/check.h"
#include "platform/platform.h"

// --- sections ---
//   CBaseShader: source, compile, reflection
//   the input layout of the render-mesh vertex
//   binding rules of the four stages
//   the four stage classes

// --- CBaseShader: source, compile, reflection ---

CBaseShader::CBaseShader(CGpuEnvironment& environment, int32_t compileState)
    : CompileState(compileState), env_(&environment) {}

// Runs even if SetSource was never called, and goes through env_, so the environment must outlive
// its shaders.
CBaseShader::~CBaseShader() { env_->UnregisterShader(*this); }

// Nothing is compiled here; the shader only joins the environment's list, and BeginCompile later
// moves the state on.
void CBaseShader::SetSource(std::wstring file, std::string entry) {
  SourceFile = std::move(file);
  EntryPoint = std::move(entry);
  env_->RegisterShader(*this);
  CompileState = kShaderSourceSet;
}

// The define text reaches the compiler through the include handler; the macro argument stays null.
// Returns null when no bytecode was produced. Messages are printed in either case, since a
// successful compile can still give warnings.
gfx::Ref<gfx::IBlob> CBaseShader::CompileToBytecode(const char* profile, const std::string& defineText) {
  FD3DInclude include(&defineText);
  const double frequency = static_cast<double>(env_->CounterFrequency);
  // Ticks over ticks per second give seconds: at a frequency of 10,000,000, a difference of
  // 5,000,000 ticks prints as 0.50s.
  const double start = static_cast<double>(platform::QueryPerformanceCounter()) / frequency;

  gfx::Ref<gfx::IBlob> code;
  gfx::Ref<gfx::IBlob> messages;
  gfx::D3DCompileFromFile(SourceFile.c_str(), nullptr, &include, EntryPoint.c_str(), profile,
                          gfx::D3DCOMPILE_ENABLE_STRICTNESS, 0, code.Put(), messages.Put());

  const double end = static_cast<double>(platform::QueryPerformanceCounter()) / frequency;
  const float seconds = static_cast<float>(end - start);

  platform::DebugPrint("Compiling Shader %.2fs ", static_cast<double>(seconds));
  platform::DebugOutputW(platform::DisplayPath(SourceFile).c_str());
  platform::DebugPrint(" %s\n", EntryPoint.c_str());

  if (messages) {
    // By the blob's size: the platform compiler's text need not end in a zero byte.
    platform::DebugOutputA("\n");
    platform::DebugOutputA(gfx::BlobText(messages.Get()).c_str());
    platform::DebugOutputA("\n");
  }
  return code;
}

// Rebuilds the slot lists from the inputs the bytecode declares. GetIndex adds names it has not
// seen, so a shader may be compiled before its resources are registered; until then a lookup by
// that index gives null.
void CBaseShader::Reflect(gfx::IShaderReflection& reflection) {
  SRVSlots.clear();
  ConstantBufferSlots.clear();
  SamplerSlots.clear();
  UAVSlots.clear();

  gfx::D3D11_SHADER_DESC desc{};
  reflection.GetDesc(&desc);
  for (uint32_t i = 0; i < desc.BoundResources; ++i) {
    gfx::D3D11_SHADER_INPUT_BIND_DESC input{};
    // An input that cannot be read is skipped without giving up the remaining ones.
    if (gfx::Failed(reflection.GetResourceBindingDesc(i, &input)) || !input.Name) continue;
    const uint16_t slot = static_cast<uint16_t>(input.BindPoint);
    switch (input.Type) {
      case gfx::D3D_SIT_TEXTURE:
      case gfx::D3D_SIT_STRUCTURED:
        SRVSlots.push_back({slot, env_->ShaderResources.GetIndex(input.Name)});
        break;
      case gfx::D3D_SIT_CBUFFER:
        ConstantBufferSlots.push_back({slot, env_->ConstantBuffers.GetIndex(input.Name)});
        break;
      // Sampler slots are recorded here, but BindStage does not read this list.
      case gfx::D3D_SIT_SAMPLER:
        SamplerSlots.push_back({slot, env_->Samplers.GetIndex(input.Name)});
        break;
      case gfx::D3D_SIT_UAV_RWTYPED:
      case gfx::D3D_SIT_UAV_RWSTRUCTURED:
      case gfx::D3D_SIT_UAV_APPEND_STRUCTURED:
      case gfx::D3D_SIT_UAV_RWSTRUCTURED_WITH_COUNTER:
        UAVSlots.push_back({slot, env_->UnorderedAccess.GetIndex(input.Name)});
        break;
      default:  // texture buffers, byte-address and consume buffers are never bound
        break;
    }
  }
}

// The state becomes compiled before the outcome is known, so a failed attempt is marked too. A
// null result tells Compile to stop, which leaves the earlier GPU object and slot lists in place.
// The device is checked after compiling, so compiler messages appear even without one.
gfx::Ref<gfx::IBlob> CBaseShader::BeginCompile(const char* profile) {
  CompileState = kShaderCompiled;
  gfx::Ref<gfx::IBlob> code = CompileToBytecode(profile, DefineText);
  if (code && !env_->Device) {
    platform::DebugPrint("Shader '%s': no device to create it on\n", EntryPoint.c_str());
    return nullptr;
  }
  return code;
}

// Runs whether or not the GPU object could be created, because the slot lists depend on the
// bytecode alone.
void CBaseShader::EndCompile(gfx::IBlob& code) {
  gfx::Ref<gfx::ID3D11ShaderReflection> reflection;
  gfx::D3DReflect(code.GetBufferPointer(), code.GetBufferSize(), reflection.Put());
  if (!reflection) {
    platform::DebugPrint("Shader '%s': reflection failed; no parameters will be bound\n", EntryPoint.c_str());
    // Lists from an earlier compile describe other bytecode, whose registers may differ, so they
    // are emptied rather than kept.
    SRVSlots.clear();
    ConstantBufferSlots.clear();
    SamplerSlots.clear();
    UAVSlots.clear();
    return;
  }
  Reflect(*reflection);
}

void CBaseShader::ReportCreateFailure(const char* what) const {
  platform::DebugPrint("%s failed for '%s' (File='%s')\n", what, EntryPoint.c_str(),
                       platform::NativePath(SourceFile).c_str());
}

// --- the input layout of the render-mesh vertex ---

const SInputLayoutDesc& RenderMeshInputLayout() {
  // Appended elements follow without gaps: three floats at byte 0, three at 12 and two at 24, 32
  // bytes in all from one vertex buffer. Static storage keeps the returned reference and its
  // element pointer valid after the call.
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

// --- binding rules of the four stages ---

namespace {

using SetViews = void (gfx::Context::*)(uint32_t, uint32_t, gfx::ShaderResourceView* const*);
using SetBuffers = void (gfx::Context::*)(uint32_t, uint32_t, gfx::Buffer* const*);

// What a stage does with a shader resource whose name the registry does not hold.
enum class EMissingResource {
  KeepSlot,             // silently: whatever the slot holds stays bound
  ReportAndKeepSlot,    // an error line, and the slot keeps what it holds
  ReportAndUnbindSlot,  // an error line, and the slot is unbound if the last binding used it
};

// Holds what differs between stages so that BindStage needs one body. The member pointers choose
// the context call and the mask field to work on.
struct SStageRules {
  EShaderStage Stage;  // the row's own stage, checked against its place in the table
  const char* Profile;
  SetViews SetShaderResources;
  SetBuffers SetConstantBuffers;
  uint32_t SStageBindMasks::*SRVMask;  // shader-resource slots of the last binding of the stage
  bool UAVsThroughOutputMerger;        // unordered-access inputs enter the output-merger state
  EMissingResource MissingResource;
  bool BindsUAVs;  // unordered-access views bound to the stage itself, with a mask of their own
};

// One row per stage, in EShaderStage order.
constexpr SStageRules kStageRules[] = {
    {EShaderStage::Vertex, CVertexShader::kProfile, &gfx::Context::VSSetShaderResources,
     &gfx::Context::VSSetConstantBuffers, &SStageBindMasks::VertexSRV, false, EMissingResource::KeepSlot,
     false},
    {EShaderStage::Geometry, CGeometryShader::kProfile, &gfx::Context::GSSetShaderResources,
     &gfx::Context::GSSetConstantBuffers, &SStageBindMasks::GeometrySRV, true, EMissingResource::KeepSlot,
     false},
    {EShaderStage::Pixel, CPixelShader::kProfile, &gfx::Context::PSSetShaderResources,
     &gfx::Context::PSSetConstantBuffers, &SStageBindMasks::PixelSRV, true,
     EMissingResource::ReportAndKeepSlot, false},
    {EShaderStage::Compute, CComputeShader::kProfile, &gfx::Context::CSSetShaderResources,
     &gfx::Context::CSSetConstantBuffers, &SStageBindMasks::ComputeSRV, true,
     EMissingResource::ReportAndUnbindSlot, true},
};

// RulesOf indexes the table by the enum's value, so a row out of place would give a stage another
// stage's calls. This check turns such a mistake into a build error.
constexpr bool RowsInStageOrder() {
  for (size_t i = 0; i < std::size(kStageRules); ++i) {
    if (static_cast<size_t>(kStageRules[i].Stage) != i) return false;
  }
  return std::size(kStageRules) == 4;
}
static_assert(RowsInStageOrder(), "one row of binding rules per stage, in EShaderStage order");

const SStageRules& RulesOf(EShaderStage stage) { return kStageRules[static_cast<size_t>(stage)]; }

// The bit of a register in the 32-bit slot masks; registers above 31 are not supported.
inline uint32_t SlotBit(uint32_t slot) {
  PENUMBRIX_DCHECK(slot < 32, "shader register beyond the 32 slots the bind masks hold");
  // The & 31 keeps the shift within the width of the type; register 33 would share bit 1 with
  // register 1.
  return 1u << (slot & 31u);
}

}  // namespace

// Binds the inputs of one stage but does not set the shader object itself. Slots used by the
// previous binding of the stage and not wanted now are unbound through the masks, so all
// shader-resource binding for a stage has to keep its mask up to date.
void CBaseShader::BindStage(EShaderStage stage) {
  gfx::Context* context = env_->Context;
  if (!context) {
    platform::DebugPrint("Shader '%s': no device context to bind it on\n", EntryPoint.c_str());
    return;
  }
  const SStageRules& rules = RulesOf(stage);

  // Called even with an empty list, because that is what clears the slots the previous shader
  // entered. The device sees the change at the next Flush.
  if (rules.UAVsThroughOutputMerger) env_->RenderTargetState.SetShaderUAVs(UAVSlots, env_->UnorderedAccess);

  uint32_t srvMask = 0;
  for (const SShaderSlot& s : SRVSlots) {
    const SSRVEntry* entry = env_->ShaderResources.GetValue(s.ParameterIndex);
    if (entry) {
      // An entry whose view is null, as after a failed creation, binds null and gives no error
      // line; the report below is for names with no entry at all.
      gfx::ShaderResourceView* const view = entry->View;
      (context->*rules.SetShaderResources)(s.Slot, 1, &view);
      srvMask |= SlotBit(s.Slot);
      continue;
    }
    if (rules.MissingResource != EMissingResource::KeepSlot) {
      platform::DebugOutputA("\n######## Error: Parameter '");
      platform::DebugOutputA(env_->ShaderResources.GetName(s.ParameterIndex).c_str());
      platform::DebugOutputA("' not bound (File='");
      platform::DebugOutputW(platform::DisplayPath(SourceFile).c_str());
      platform::DebugOutputA("', Function='");
      platform::DebugOutputA(EntryPoint.c_str());
      platform::DebugOutputA("'\n\n");
    }
    // A slot left out of the mask is unbound below if the last binding used it.
    if (rules.MissingResource != EMissingResource::ReportAndUnbindSlot) srvMask |= SlotBit(s.Slot);
  }

  for (const SShaderSlot& s : ConstantBufferSlots) {
    // Unlike a missing shader resource, a missing buffer binds null. Constant buffers have no
    // mask, so registers this shader does not list keep their earlier buffer.
    gfx::Buffer* const buffer = env_->ConstantBuffers.GetValue(s.ParameterIndex);
    (context->*rules.SetConstantBuffers)(s.Slot, 1, &buffer);
  }

  if (rules.BindsUAVs) {
    uint32_t uavMask = 0;
    for (const SShaderSlot& s : UAVSlots) {
      const SUAVEntry* entry = env_->UnorderedAccess.GetValue(s.ParameterIndex);
      // Leaves the bit unset, so the sweep below unbinds the slot if the last compute binding used
      // it.
      if (!entry) continue;
      gfx::UnorderedAccessView* const view = entry->View;
      const uint32_t initialCount = entry->InitialCount;
      context->CSSetUnorderedAccessViews(s.Slot, 1, &view, &initialCount);
      uavMask |= SlotBit(s.Slot);
    }
    // With u0 to u2 bound last time (0b0111) and u0 and u1 now (0b0011), 0b0100 remains and u2
    // alone is unbound.
    const uint32_t staleUAVs = env_->BindMasks.ComputeUAV & ~uavMask;
    for (uint32_t s = 0; s < 32; ++s) {
      if (!(staleUAVs & (1u << s))) continue;
      gfx::UnorderedAccessView* const none = nullptr;
      const uint32_t keep = gfx::kKeepUavCounter;
      context->CSSetUnorderedAccessViews(s, 1, &none, &keep);
    }
    env_->BindMasks.ComputeUAV = uavMask;
  }

  // A reference, so the assignment at the end updates the environment's mask for the next shader
  // of this stage. It must come after the sweep, which needs the old value: 0b1001 before and
  // 0b0011 now leave 0b1000, and t3 is cleared.
  uint32_t& previousMask = env_->BindMasks.*rules.SRVMask;
  const uint32_t staleSRVs = previousMask & ~srvMask;
  for (uint32_t s = 0; s < 32; ++s) {
    if (!(staleSRVs & (1u << s))) continue;
    gfx::ShaderResourceView* const none = nullptr;
    (context->*rules.SetShaderResources)(s, 1, &none);
  }
  previousMask = srvMask;
}

// --- the four stage classes ---

namespace {

// The device call that creates a stage's object, and its name for the failure line.
template <class TObject>
constexpr auto CreateCall() {
  using Call = std::pair<gfx::HRESULT (gfx::Device::*)(const void*, size_t, gfx::ClassLinkage*, TObject**),
                         const char*>;
  // The branches must be if constexpr: for another object type the member pointer would not
  // convert to Call, and discarded branches are not instantiated.
  if constexpr (std::is_same_v<TObject, gfx::VertexShader>)
    return Call{&gfx::Device::CreateVertexShader, "CreateVertexShader"};
  if constexpr (std::is_same_v<TObject, gfx::PixelShader>)
    return Call{&gfx::Device::CreatePixelShader, "CreatePixelShader"};
  if constexpr (std::is_same_v<TObject, gfx::ComputeShader>)
    return Call{&gfx::Device::CreateComputeShader, "CreateComputeShader"};
  if constexpr (std::is_same_v<TObject, gfx::GeometryShader>)
    return Call{&gfx::Device::CreateGeometryShader, "CreateGeometryShader"};
}

}  // namespace

// Drops the old object first, so a failed creation leaves Shader null instead of an object that no
// longer matches the source. Needs a device, which BeginCompile has checked before returning
// bytecode.
template <class TObject, EShaderStage Stage>
void CStageShader<TObject, Stage>::CreateObject(gfx::IBlob& code) {
  Shader = nullptr;
  constexpr auto call = CreateCall<TObject>();
  gfx::Device& device = *Environment().Device;
  (device.*call.first)(code.GetBufferPointer(), code.GetBufferSize(), nullptr, Shader.Put());
  if (!Shader) ReportCreateFailure(call.second);
}

// The plain sequence for a stage with one GPU object; CVertexShader has its own, which adds the
// input layout.
template <class TObject, EShaderStage Stage>
void CStageShader<TObject, Stage>::Compile() {
  gfx::Ref<gfx::IBlob> code = BeginCompile(RulesOf(Stage).Profile);
  if (!code) return;
  CreateObject(*code);
  EndCompile(*code);
}

// The member bodies are in this source file, so other files link against these instantiations. A
// further stage needs a line here, a row in kStageRules and a branch in CreateCall.
template class CStageShader<gfx::VertexShader, EShaderStage::Vertex>;
template class CStageShader<gfx::PixelShader, EShaderStage::Pixel>;
template class CStageShader<gfx::ComputeShader, EShaderStage::Compute>;
template class CStageShader<gfx::GeometryShader, EShaderStage::Geometry>;

// The layout is created while the bytecode is at hand, because D3D11 checks the elements against
// the input signature stored in it. The old layout is dropped once compiling has succeeded, so it
// cannot be paired with the new shader.
void CVertexShader::Compile() {
  gfx::Ref<gfx::IBlob> code = BeginCompile(kProfile);
  if (!code) return;
  InputLayout = nullptr;
  CreateObject(*code);
  if (!InputLayoutDesc) {
    platform::DebugPrint("Vertex shader '%s' has no input layout description; no input layout created\n",
                         EntryPoint.c_str());
  } else {
    Environment().Device->CreateInputLayout(InputLayoutDesc->Elements, InputLayoutDesc->Count,
                                            code->GetBufferPointer(), code->GetBufferSize(),
                                            InputLayout.Put());
    if (!InputLayout) ReportCreateFailure("CreateInputLayout");
  }
  EndCompile(*code);
}

void CVertexShader::Release() {
  InputLayout = nullptr;
  Shader = nullptr;
}

// A vertex shader compiled without InputLayoutDesc has no layout, so it counts as invalid even
// when its shader object exists.
bool CVertexShader::IsInvalid() const { return !InputLayout || !Shader; }

// The context comes from the vertex shader's environment, so both shaders should share one.
// Without a context it returns silently. A null shader object is passed on as it is, which in
// D3D11 disables that stage.
void SetVertexAndGeometryShader(CVertexShader& vertexShader, CGeometryShader& geometryShader) {
  gfx::Context* context = vertexShader.Environment().Context;
  if (!context) return;
  context->VSSetShader(vertexShader.Shader, nullptr, 0);
  vertexShader.BindParameters();
  context->GSSetShader(geometryShader.Shader, nullptr, 0);
  geometryShader.BindParameters();
}
