// The shader sources under Shaders/ compile with the run-time compiler for every define text the
// frame passes generate, without messages, and bind only the names the renderer registers, with
// the expected resource kinds and within the register limits.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gfx/hlsl.h"
#include "gpu/d3d_include.h"

namespace {

using gfx::ShaderInputType;

struct Compiled {
  bool ok = false;
  std::string messages;
  struct Input {
    std::string name;
    uint32_t type;
    uint32_t bindPoint;
    uint32_t bindCount;
  };
  std::vector<Input> inputs;
};

Compiled CompileEntry(const char* file, const char* entry, const char* profile,
                      const std::string& defineText) {
  Compiled result;
  FD3DInclude include(&defineText);
  std::wstring path(file, file + std::char_traits<char>::length(file));
  gfx::Ref<gfx::IBlob> code;
  gfx::Ref<gfx::IBlob> messages;
  gfx::D3DCompileFromFile(path.c_str(), nullptr, &include, entry, profile, gfx::D3DCOMPILE_ENABLE_STRICTNESS,
                          0, code.Put(), messages.Put());
  if (messages) result.messages = static_cast<const char*>(messages->GetBufferPointer());
  if (!code) return result;
  gfx::Ref<gfx::ID3D11ShaderReflection> reflection;
  if (gfx::D3DReflect(code->GetBufferPointer(), code->GetBufferSize(), reflection.Put()) != gfx::S_OK)
    return result;
  gfx::D3D11_SHADER_DESC desc{};
  reflection->GetDesc(&desc);
  for (uint32_t i = 0; i < desc.BoundResources; ++i) {
    gfx::D3D11_SHADER_INPUT_BIND_DESC bind{};
    reflection->GetResourceBindingDesc(i, &bind);
    result.inputs.push_back({bind.Name, static_cast<uint32_t>(bind.Type), bind.BindPoint, bind.BindCount});
  }
  result.ok = true;
  return result;
}

// The registered names and the input types that may bind them.
const std::map<std::string, std::set<uint32_t>>& RegisteredNames() {
  static const std::map<std::string, std::set<uint32_t>> names = {
      {"g_textureShadowmap0", {gfx::D3D_SIT_TEXTURE}},
      {"g_textureShadowMask", {gfx::D3D_SIT_TEXTURE}},
      {"g_GBufferA", {gfx::D3D_SIT_TEXTURE}},
      {"g_textureSceneDepth", {gfx::D3D_SIT_TEXTURE}},
      {"g_textureReceiverGrid", {gfx::D3D_SIT_TEXTURE}},
      {"g_textureNodeBuffer4", {gfx::D3D_SIT_TEXTURE}},
      {"g_dataBVHTree0", {gfx::D3D_SIT_TEXTURE}},
      {"g_dataBVHTree1", {gfx::D3D_SIT_TEXTURE}},
      {"g_dataBVHLeafs", {gfx::D3D_SIT_TEXTURE}},
      {"g_dataTriangles", {gfx::D3D_SIT_TEXTURE}},
      {"g_dataInstances", {gfx::D3D_SIT_TEXTURE}},
      {"g_dataInstanceNodes", {gfx::D3D_SIT_TEXTURE}},
      {"g_UAVReceiverGrid", {gfx::D3D_SIT_UAV_RWTYPED}},
      {"g_UAVNodeBuffer4", {gfx::D3D_SIT_UAV_RWTYPED}},
      {"g_UAVShadowMask", {gfx::D3D_SIT_UAV_RWTYPED}},
      {"g_UAVMainMemoryStack", {gfx::D3D_SIT_UAV_RWTYPED}},
      {"g_nodeCountUAV", {gfx::D3D_SIT_UAV_RWSTRUCTURED_WITH_COUNTER}},
      {"g_OutputDebugBufferUAV", {gfx::D3D_SIT_UAV_RWTYPED}},
      {"SViewConstants", {gfx::D3D_SIT_CBUFFER}},
      {"SInstanceConstants", {gfx::D3D_SIT_CBUFFER}},
  };
  return names;
}

bool IsSampler(const std::string& name, uint32_t type) {
  return type == gfx::D3D_SIT_SAMPLER &&
         (name == "g_SamplerPoint" || name == "g_SamplerLinear" || name == "g_SamplerShadowCompare");
}

// Compiles and checks the contract every shader keeps; returns the bound names.
std::set<std::string> CheckContract(const char* file, const char* entry, const char* profile,
                                    const std::string& defineText) {
  SCOPED_TRACE(std::string(file) + " " + entry + " [" + defineText + "]");
  const Compiled c = CompileEntry(file, entry, profile, defineText);
  EXPECT_TRUE(c.ok) << c.messages;
  EXPECT_EQ(c.messages, "");
  std::set<std::string> names;
  for (const auto& in : c.inputs) {
    names.insert(in.name);
    EXPECT_EQ(in.bindCount, 1u) << in.name;
    if (in.type == gfx::D3D_SIT_SAMPLER) {
      EXPECT_TRUE(IsSampler(in.name, in.type)) << in.name;
      // s0 point, s1 linear, s2 comparison.
      const uint32_t slot = in.name == "g_SamplerPoint" ? 0 : (in.name == "g_SamplerLinear" ? 1 : 2);
      EXPECT_EQ(in.bindPoint, slot) << in.name;
      continue;
    }
    const auto it = RegisteredNames().find(in.name);
    if (it == RegisteredNames().end()) {
      ADD_FAILURE() << "unregistered name " << in.name;
      continue;
    }
    EXPECT_TRUE(it->second.count(in.type)) << in.name << " has input type " << in.type;
    const bool uav =
        in.type == gfx::D3D_SIT_UAV_RWTYPED || in.type == gfx::D3D_SIT_UAV_RWSTRUCTURED_WITH_COUNTER;
    if (uav) {
      EXPECT_LT(in.bindPoint, 8u) << in.name;
    } else if (in.type == gfx::D3D_SIT_CBUFFER) {
      EXPECT_LT(in.bindPoint, 14u) << in.name;
    } else {
      EXPECT_LT(in.bindPoint, 32u) << in.name;
    }
  }
  return names;
}

struct EntryCase {
  const char* file;
  const char* entry;
  const char* profile;
  const char* defineText;
  std::vector<const char*> mustBind;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.entry << " [" << c.defineText << "]"; }

class ShaderEntryTest : public testing::TestWithParam<EntryCase> {};

TEST_P(ShaderEntryTest, CompilesAndBindsRegisteredNames) {
  const EntryCase& c = GetParam();
  const std::set<std::string> names = CheckContract(c.file, c.entry, c.profile, c.defineText);
  for (const char* name : c.mustBind) EXPECT_TRUE(names.count(name)) << c.entry << " does not bind " << name;
}

const char* const kShaders = "Shaders\\Shaders.hlsl";
const char* const kRaytrace = "Shaders\\Raytrace.hlsl";
const char* const kCompute = "Shaders\\ComputeShaders.hlsl";

INSTANTIATE_TEST_SUITE_P(
    AllEntries, ShaderEntryTest,
    testing::Values(
        EntryCase{kShaders, "WorldViewVS", "vs_5_0", "", {"SViewConstants", "SInstanceConstants"}},
        EntryCase{kShaders, "ShadowVS", "vs_5_0", "", {"SViewConstants", "SInstanceConstants"}},
        EntryCase{kShaders, "PassThroughVS", "vs_5_0", "", {}},
        EntryCase{kShaders,
                  "MainShadowMaskPS",
                  "ps_5_0",
                  "",
                  {"g_textureShadowMask", "g_GBufferA", "SViewConstants"}},
        EntryCase{kShaders,
                  "MainForwardShadowsPS",
                  "ps_5_0",
                  "",
                  {"g_textureReceiverGrid", "g_textureNodeBuffer4", "g_dataBVHTree0", "g_dataBVHTree1",
                   "g_dataBVHLeafs", "g_dataTriangles", "g_dataInstances", "g_textureShadowmap0",
                   "g_SamplerShadowCompare"}},
        EntryCase{kShaders, "BBoxColorPS", "ps_5_0", "", {}},
        EntryCase{kShaders, "SingleColorPS", "ps_5_0", "", {}},
        EntryCase{kShaders, "VisualizeGeneralPS", "ps_5_0", "", {"g_textureShadowMask", "g_GBufferA"}},
        EntryCase{kShaders, "PausePS", "ps_5_0", "", {}},
        EntryCase{kShaders, "EarlyZPassPS", "ps_5_0", "#define VERTEX_INTERPOLATED_NORMAL 0\n", {}},
        EntryCase{kShaders, "EarlyZPassPS", "ps_5_0", "#define VERTEX_INTERPOLATED_NORMAL 1\n", {}},
        EntryCase{kShaders,
                  "ShadowMaskPS",
                  "ps_5_0",
                  "#define SHADOW_MASK_METHOD 1\n",
                  {"g_textureSceneDepth", "g_textureShadowmap0", "g_SamplerShadowCompare"}},
        EntryCase{kShaders,
                  "ShadowMaskPS",
                  "ps_5_0",
                  "#define SHADOW_MASK_METHOD 2\n",
                  {"g_textureSceneDepth", "g_textureShadowmap0", "g_SamplerShadowCompare"}},
        EntryCase{kRaytrace,
                  "VisualizeRaytracePS",
                  "ps_5_0",
                  "",
                  {"g_textureSceneDepth", "g_textureReceiverGrid", "g_textureNodeBuffer4"}},
        EntryCase{kRaytrace,
                  "PopulateInstanceGridPS",
                  "ps_5_0",
                  "",
                  {"g_UAVReceiverGrid", "g_UAVNodeBuffer4", "g_nodeCountUAV"}},
        EntryCase{
            kRaytrace,
            "ConservativeRasterAABBVS",
            "vs_5_0",
            "",
            {"g_dataInstanceNodes", "g_dataInstances", "g_dataBVHTree0", "g_dataBVHTree1", "SViewConstants"}},
        EntryCase{kCompute, "PauseCS", "cs_5_0", "", {"g_OutputDebugBufferUAV"}}));

// The ray-cast variants, with define texts formatted as the frame passes format them.
std::string RaycastDefines(int x, int y, int tile, int stackMode, int threadMode, int stackSize) {
  char text[512];
  std::snprintf(
      text, sizeof(text),
      "#define COMPUTE_EXTENTX %d\n#define COMPUTE_EXTENTY %d\n#define TILE_EXTENT %d\n#define STACK_MODE "
      "%d\n#define THREAD_MODE %d\n#define BVH_STACK_SIZE %d",
      x, y, tile, stackMode, threadMode, stackSize);
  return text;
}

void CheckRaycastVariant(int x, int y, int tile, int stackMode, int threadMode, int stackSize) {
  const std::set<std::string> names = CheckContract(
      kCompute, "RaycastShadowCS", "cs_5_0", RaycastDefines(x, y, tile, stackMode, threadMode, stackSize));
  for (const char* name : {"g_UAVShadowMask", "g_textureSceneDepth", "g_textureReceiverGrid",
                           "g_textureNodeBuffer4", "g_dataBVHTree0", "g_dataBVHTree1", "g_dataBVHLeafs",
                           "g_dataTriangles", "g_dataInstances", "SViewConstants"})
    EXPECT_TRUE(names.count(name)) << "does not bind " << name;
  EXPECT_EQ(names.count("g_UAVMainMemoryStack"), stackMode == 3 ? 1u : 0u);
}

TEST(RaycastShadowVariants, EveryStackModeThreadModeAndStackSize) {
  for (int stackMode = 0; stackMode < 4; ++stackMode)
    for (int threadMode = 0; threadMode < 2; ++threadMode)
      for (int stackSize = 1; stackSize <= 23; ++stackSize)
        CheckRaycastVariant(8, 16, 32, stackMode, threadMode, stackSize);
}

TEST(RaycastShadowVariants, EveryGroupExtentPairAndTileExtent) {
  const int extents[] = {2, 4, 8, 16, 32, 64, 128};
  for (int x : extents)
    for (int y : extents)
      for (int stackMode : {0, 1, 3}) CheckRaycastVariant(x, y, 32, stackMode, stackMode == 3 ? 1 : 0, 23);
  for (int tile : extents) CheckRaycastVariant(8, 16, tile, 2, 1, 20);
}

}  // namespace
