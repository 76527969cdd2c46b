// The HLSL compiler interface (gfx/hlsl.h) on d3dcompiler_47: D3DCompileFromFile, D3DCompile and
// D3DReflect. Code blobs are DXBC as the real compiler writes it; the device's shader creators
// take the bytes as they are.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gfx/d3d11/d3d11_internal.h"
#include "platform/platform.h"
// After the gfx headers (see d3d11_internal.h).
#include <d3dcompiler.h>

namespace gfx::d3d11 {
namespace {

// A failure line of this library's own: it links without the device library, whose Report it
// would otherwise need (programs and tests on the trace backend use this compiler too).
void ReportFailure(const char* what, long hr) {
  platform::DebugPrint("gfx_d3d11: %s failed (0x%08lX)\n", what, static_cast<unsigned long>(hr));
}

// A gfx blob over the compiler's ID3DBlob.
class CompilerBlob final : public Wrapped<IBlob, ::ID3DBlob> {
 public:
  using Wrapped::Wrapped;
  void* GetBufferPointer() override { return native->GetBufferPointer(); }
  size_t GetBufferSize() override { return native->GetBufferSize(); }
};

// Deepest #include nesting accepted, as in the Linux compiler: an include cycle above its
// include guard would otherwise nest without end.
constexpr size_t kMaxIncludeDepth = 32;
// Most #include lines one compile follows, as in the Linux compiler: files that include each
// other more than once stay within the depth limit but branch at every level.
constexpr size_t kMaxIncludes = 256;

// Our include handler seen through the compiler's ID3DInclude. The compiler names the including
// file by the data that Open returned for it (null for the main source), so each open include's
// chain is known; one nested deeper than kMaxIncludeDepth is refused and the refusal, naming
// the chain, is added to the compiler's messages.
class IncludeBridge final : public ::ID3DInclude {
 public:
  IncludeBridge(IInclude* handler, std::string sourceName)
      : handler_(handler), source_(std::move(sourceName)) {}

  ::HRESULT STDMETHODCALLTYPE Open(::D3D_INCLUDE_TYPE type, LPCSTR fileName, LPCVOID parentData,
                                   LPCVOID* data, UINT* bytes) override {
    *data = nullptr;
    *bytes = 0;
    if (!handler_) return E_FAIL;
    std::vector<std::string> chain;
    const auto parent = open_.find(parentData);
    if (parent != open_.end()) chain = parent->second;
    chain.push_back(fileName ? fileName : "");
    if (chain.size() > kMaxIncludeDepth) {
      std::string text = "#include nested deeper than " + std::to_string(kMaxIncludeDepth) +
                         " files (an include cycle?): " + source_;
      for (const std::string& file : chain) text += " -> " + file;
      refusals_ += text + "\n";
      return E_FAIL;
    }
    if (++followed_ > kMaxIncludes) {
      refusals_ +=
          "more than " + std::to_string(kMaxIncludes) +
          " #include lines followed in one compile (files that include each other?): " + chain.back() + "\n";
      return E_FAIL;
    }
    uint32_t size = 0;
    const ::HRESULT hr = handler_->Open(static_cast<IncludeType>(type), fileName, parentData, data, &size);
    if (SUCCEEDED(hr) && *data) open_[*data] = std::move(chain);
    *bytes = size;
    return hr;
  }
  ::HRESULT STDMETHODCALLTYPE Close(LPCVOID data) override {
    open_.erase(data);
    return handler_->Close(data);
  }

  // The refusal lines, empty when every include was within the limit.
  const std::string& Refusals() const { return refusals_; }

 private:
  IInclude* handler_;
  std::string source_;
  std::map<const void*, std::vector<std::string>> open_;  // data of an open include -> its chain
  size_t followed_ = 0;                                   // includes followed in this compile
  std::string refusals_;
};

const ::D3D_SHADER_MACRO* ToNative(const ShaderMacro* defines) {
  static_assert(sizeof(ShaderMacro) == sizeof(::D3D_SHADER_MACRO));
  return reinterpret_cast<const ::D3D_SHADER_MACRO*>(defines);
}

void Hand(::ID3DBlob* blob, IBlob** out);

// The file name for messages (code units above 127 become '?').
std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) out += *text < 128 ? char(*text) : '?';
  return out;
}

// Hands the compiler's messages out, with the include refusals (if any) in front.
void HandMessages(::ID3DBlob* blob, const std::string& refusals, IBlob** out) {
  if (refusals.empty() || !out) return Hand(blob, out);
  std::string text = refusals;
  if (blob) {
    text.append(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
    blob->Release();
  }
  *out = nullptr;
  if (Succeeded(CreateBlob(text.size(), out)))
    std::memcpy((*out)->GetBufferPointer(), text.data(), text.size());
}

void Hand(::ID3DBlob* blob, IBlob** out) {
  if (out) {
    *out = blob ? new CompilerBlob(blob) : nullptr;
  } else if (blob) {
    blob->Release();
  }
}

// The reflection of one code blob; names point into the reflection object's own copy.
class Reflection final : public Wrapped<IShaderReflection, ::ID3D11ShaderReflection> {
 public:
  using Wrapped::Wrapped;
  HRESULT GetDesc(ShaderDesc* desc) override {
    if (!desc) return E_INVALIDARG;
    ::D3D11_SHADER_DESC n{};
    const ::HRESULT hr = native->GetDesc(&n);
    desc->BoundResources = SUCCEEDED(hr) ? n.BoundResources : 0;
    return hr;
  }
  HRESULT GetResourceBindingDesc(uint32_t index, ShaderInputBindDesc* desc) override {
    if (!desc) return E_INVALIDARG;
    ::D3D11_SHADER_DESC shader{};
    if (FAILED(native->GetDesc(&shader)) || index >= shader.BoundResources) return E_INVALIDARG;
    ::D3D11_SHADER_INPUT_BIND_DESC n{};
    const ::HRESULT hr = native->GetResourceBindingDesc(index, &n);
    if (FAILED(hr)) return hr;
    desc->Name = n.Name;
    desc->Type = static_cast<ShaderInputType>(n.Type);
    desc->BindPoint = n.BindPoint;
    desc->BindCount = n.BindCount;
    return S_OK;
  }
};

}  // namespace
}  // namespace gfx::d3d11

namespace gfx {

HRESULT CompileFromFile(const wchar_t* fileName, const ShaderMacro* defines, IInclude* include,
                        const char* entryPoint, const char* target, uint32_t flags1, uint32_t flags2,
                        IBlob** code, IBlob** errorMessages) {
  if (code) *code = nullptr;
  if (errorMessages) *errorMessages = nullptr;
  d3d11::IncludeBridge bridge(include, d3d11::Narrow(fileName));
  ::ID3DBlob* nativeCode = nullptr;
  ::ID3DBlob* messages = nullptr;
  const ::HRESULT hr = ::D3DCompileFromFile(fileName, d3d11::ToNative(defines), &bridge, entryPoint, target,
                                            flags1, flags2, &nativeCode, &messages);
  d3d11::Hand(nativeCode, code);
  d3d11::HandMessages(messages, bridge.Refusals(), errorMessages);
  return hr;
}

HRESULT Compile(const void* srcData, size_t srcDataSize, const char* sourceName, const ShaderMacro* defines,
                IInclude* include, const char* entryPoint, const char* target, uint32_t flags1,
                uint32_t flags2, IBlob** code, IBlob** errorMessages) {
  if (code) *code = nullptr;
  if (errorMessages) *errorMessages = nullptr;
  d3d11::IncludeBridge bridge(include, sourceName ? sourceName : "");
  ::ID3DBlob* nativeCode = nullptr;
  ::ID3DBlob* messages = nullptr;
  const ::HRESULT hr = ::D3DCompile(srcData, srcDataSize, sourceName, d3d11::ToNative(defines), &bridge,
                                    entryPoint, target, flags1, flags2, &nativeCode, &messages);
  d3d11::Hand(nativeCode, code);
  d3d11::HandMessages(messages, bridge.Refusals(), errorMessages);
  return hr;
}

void StartCompiler() {}

HRESULT Reflect(const void* code, size_t codeSize, IShaderReflection** reflection) {
  if (!reflection) return E_INVALIDARG;
  *reflection = nullptr;
  if (!code || codeSize == 0) return E_FAIL;
  ::ID3D11ShaderReflection* native = nullptr;
  const ::HRESULT hr =
      ::D3DReflect(code, codeSize, IID_ID3D11ShaderReflection, reinterpret_cast<void**>(&native));
  if (FAILED(hr) || !native) {
    d3d11::ReportFailure("D3DReflect", hr);
    return FAILED(hr) ? hr : E_FAIL;
  }
  *reflection = new d3d11::Reflection(native);
  return S_OK;
}

}  // namespace gfx
