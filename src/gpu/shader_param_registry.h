// Name registries for shader parameters.
//
// Shaders find their resources by name. A registry maps a parameter name, exactly as the HLSL
// source declares it, to a small index, and each index to the resource currently registered under
// that name. Reflection turns names into indices when a shader compiles; binding looks resources up
// by index, so no string is compared while drawing.
//
// The renderer keeps four registries (see CGpuEnvironment): shader resources (SSRVEntry), constant
// buffers (gfx::Buffer), samplers (names only, never values) and unordered-access views
// (SUAVEntry). Values are not owned by the registry.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// One reflected shader input: its register number and the index of its name in the registry of
// its kind.
struct SShaderSlot {
  uint16_t Slot;            // register number (BindPoint)
  uint16_t ParameterIndex;  // index into the registry of the input's kind
};

template <class T>
class CShaderParamRegistry {
 public:
  // Room reserved at construction; capacity only, not a limit.
  static constexpr size_t kInitialCapacity = 50;

  CShaderParamRegistry() { values_.reserve(kInitialCapacity); }
  CShaderParamRegistry(const CShaderParamRegistry&) = delete;
  CShaderParamRegistry& operator=(const CShaderParamRegistry&) = delete;

  // Index of the name (byte-wise, case-sensitive). A new name gets the next index, in order of
  // first request from 0, with a null value. Indices are never reused or removed; the index is
  // the value count truncated to 16 bits, so at most 65,536 names are distinct.
  uint16_t GetIndex(std::string_view name) {
    auto it = names_.find(name);
    if (it != names_.end()) return static_cast<uint16_t>(it->second);
    const uint16_t index = static_cast<uint16_t>(values_.size());
    names_.emplace(std::string(name), index);
    values_.push_back(nullptr);
    return index;
  }

  // The name that has the index, first in name order, or "unknown" when no name has it.
  const std::string& GetName(uint32_t index) const {
    static const std::string kUnknown = "unknown";
    for (const auto& [name, i] : names_) {
      if (i == index) return name;
    }
    return kUnknown;
  }

  // Registers a resource: stores it at the name's index (adding the name if it is new).
  void Register(std::string_view name, T* value) { values_[GetIndex(name)] = value; }

  // The value registered at the index; null when nothing was registered or the index is unknown.
  T* GetValue(uint32_t index) const { return index < values_.size() ? values_[index] : nullptr; }

  // The value registered under the name; null when the name is unknown or nothing was
  // registered under it. Adds no name.
  T* FindValue(std::string_view name) const {
    auto it = names_.find(name);
    return it != names_.end() ? GetValue(it->second) : nullptr;
  }

  // Number of names (and values) held.
  size_t Count() const { return values_.size(); }

 private:
  std::map<std::string, uint32_t, std::less<>> names_;
  std::vector<T*> values_;
};
