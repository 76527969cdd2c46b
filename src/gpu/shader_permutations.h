// Variants of one entry point, one per define text, compiled on first use and kept for the
// environment's life.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "gpu/shader.h"

class CGpuEnvironment;

// TShader: CPixelShader or CComputeShader (any stage class).
template <class TShader>
class CShaderPermutations {
 public:
  explicit CShaderPermutations(CGpuEnvironment& environment) : env_(&environment) {}
  CShaderPermutations(const CShaderPermutations&) = delete;
  CShaderPermutations& operator=(const CShaderPermutations&) = delete;

  std::wstring SourceFile;  // for every variant
  std::string EntryPoint;
  // Define text (compared as bytes) to variant. Nodes are never removed, so a variant's address
  // stays valid for the set's life.
  std::map<std::string, TShader, std::less<>> Variants;

  // The set's file and entry point; variants created later use them.
  void SetSource(std::wstring file, std::string entry) {
    SourceFile = std::move(file);
    EntryPoint = std::move(entry);
  }

  // The variant for the define text. A new one is created (state 0), joins the environment's
  // shader list through SetSource and is compiled; an existing one is compiled only if it never
  // was, so a failed variant is not retried here (RefreshShaders recompiles it).
  TShader& Get(std::string_view defineText) {
    auto it = Variants.find(defineText);
    if (it == Variants.end()) {
      it = Variants.try_emplace(std::string(defineText), *env_, kShaderConstructed).first;
      it->second.SetSource(SourceFile, EntryPoint);
    }
    TShader& variant = it->second;
    if (variant.CompileState != kShaderCompiled) {
      variant.DefineText = std::string(defineText);
      variant.Compile();
    }
    return variant;
  }

 private:
  CGpuEnvironment* env_;
};
