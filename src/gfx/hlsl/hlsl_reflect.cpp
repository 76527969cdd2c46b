// Reflect: the bound-resource list stored in a code blob.
#include <string>
#include <vector>

#include "gfx/hlsl/hlsl_blob.h"
#include "gfx/hlsl.h"

namespace gfx {
namespace {

// Takes over the resource list parsed from the blob and does not change it afterwards, so indexes
// and name pointers handed out stay stable.
class CShaderReflection final : public RefCounted<IShaderReflection> {
 public:
  explicit CShaderReflection(std::vector<gl::Reflected> resources) : resources_(std::move(resources)) {}

  HRESULT GetDesc(ShaderDesc* desc) override {
    if (!desc) return E_INVALIDARG;
    desc->BoundResources = static_cast<uint32_t>(resources_.size());
    return S_OK;
  }

  HRESULT GetResourceBindingDesc(uint32_t index, ShaderInputBindDesc* desc) override {
    if (!desc || index >= resources_.size()) return E_INVALIDARG;
    const gl::Reflected& r = resources_[index];
    // The name is not copied: it points into resources_, so it is valid only while this reflection
    // object is alive.
    desc->Name = r.name.c_str();
    desc->Type = static_cast<ShaderInputType>(r.type);
    desc->BindPoint = r.bindPoint;
    desc->BindCount = r.bindCount;
    return S_OK;
  }

 private:
  std::vector<gl::Reflected> resources_;
};

}  // namespace

HRESULT Reflect(const void* code, size_t codeSize, IShaderReflection** reflection) {
  // Cleared before parsing, so a failed call leaves null behind. A null out-pointer is allowed,
  // and the call then only checks that the code parses.
  if (reflection) *reflection = nullptr;
  gl::ShaderCode parsed;
  if (!gl::ParseShaderCode(code, codeSize, &parsed)) return E_FAIL;
  if (reflection) *reflection = new CShaderReflection(std::move(parsed.reflected));
  return S_OK;
}

}  // namespace gfx
