// The shader sources under Shaders/: every entry point compiles with the run-time compiler for
// every define text the frame passes generate, without messages, and binds only the names the
// renderer registers, with the expected resource kinds and within the register limits. Then the
// receiver grid pass and the ray-cast compute pass run on the GPU over a small scene of three
// instances and are compared with a CPU reference that casts the same shadow rays against every
// triangle of every instance, for every stack mode and thread mode; the shadow-map pass and both
// shadow-map filters agree with the same reference away from shadow edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bvh/mesh_bvh.h"
#include "gfx/gfx.h"
#include "gfx/hlsl.h"
#include "gpu/d3d_include.h"
#include "math/math.h"

namespace {

using gfx::ShaderInputType;

// Result of compiling one entry point and reflecting its bindings. ok becomes true only when both
// steps succeed, while messages is filled either way, so a caller can see warnings from a compile
// that worked.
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

// Compiles with the define text handed over through the include handler (the macro argument stays
// null), then walks the reflection data to list each bound resource. Every early return leaves ok
// false, with whatever messages the compiler gave.
Compiled CompileEntry(const char* file, const char* entry, const char* profile,
                      const std::string& defineText) {
  Compiled result;
  // The handler receives a pointer to the caller's string, so that string has to stay alive until
  // the compile call returns.
  FD3DInclude include(&defineText);
  // Widens the path one char at a time, which is correct for plain ASCII names such as the shader
  // paths used here.
  std::wstring path(file, file + std::char_traits<char>::length(file));
  gfx::Ref<gfx::IBlob> code;
  gfx::Ref<gfx::IBlob> messages;
  gfx::D3DCompileFromFile(path.c_str(), nullptr, &include, entry, profile, gfx::D3DCOMPILE_ENABLE_STRICTNESS,
                          0, code.Put(), messages.Put());
  // Read before the test on code, because a failed compile returns on the next line and its errors
  // would otherwise be lost.
  result.messages = gfx::BlobText(messages.Get());
  // The returned status of the compile is not looked at; a null code blob is what marks failure.
  if (!code) return result;
  gfx::Ref<gfx::ID3D11ShaderReflection> reflection;
  if (gfx::D3DReflect(code->GetBufferPointer(), code->GetBufferSize(), reflection.Put()) != gfx::S_OK)
    return result;
  gfx::D3D11_SHADER_DESC desc{};
  reflection->GetDesc(&desc);
  for (uint32_t i = 0; i < desc.BoundResources; ++i) {
    gfx::D3D11_SHADER_INPUT_BIND_DESC bind{};
    reflection->GetResourceBindingDesc(i, &bind);
    // bind.Name points into memory owned by the reflection object. Input::name is a std::string,
    // so the text is copied before the reflection is released at the end of the function.
    result.inputs.push_back({bind.Name, static_cast<uint32_t>(bind.Type), bind.BindPoint, bind.BindCount});
  }
  result.ok = true;
  return result;
}

// The registered names and the input types that may bind them.
const std::map<std::string, std::set<uint32_t>>& RegisteredNames() {
  // Built once, on the first call. The value is a set, so a name may be given several permitted
  // input types, although each entry currently has one.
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

// Both conditions are needed: a texture that carries a sampler's name is rejected, and so is a
// sampler with an unlisted name.
bool IsSampler(const std::string& name, uint32_t type) {
  return type == gfx::D3D_SIT_SAMPLER &&
         (name == "g_SamplerPoint" || name == "g_SamplerLinear" || name == "g_SamplerShadowCompare");
}

// Compiles and checks the contract every shader keeps; returns the bound names.
std::set<std::string> CheckContract(const char* file, const char* entry, const char* profile,
                                    const std::string& defineText) {
  // Adds the file, the entry and the define text to each failure below. Hundreds of variants pass
  // through this function, and the expectations alone would not say which one failed.
  SCOPED_TRACE(std::string(file) + " " + entry + " [" + defineText + "]");
  const Compiled c = CompileEntry(file, entry, profile, defineText);
  EXPECT_TRUE(c.ok) << c.messages;
  // Demands empty messages even when the compile succeeded, so a new shader warning fails the test
  // as well.
  EXPECT_EQ(c.messages, "");
  std::set<std::string> names;
  for (const auto& in : c.inputs) {
    names.insert(in.name);
    // A count above one would mean a resource array, which takes several registers under one name.
    EXPECT_EQ(in.bindCount, 1u) << in.name;
    if (in.type == gfx::D3D_SIT_SAMPLER) {
      EXPECT_TRUE(IsSampler(in.name, in.type)) << in.name;
      // s0 point, s1 linear, s2 comparison.
      const uint32_t slot = in.name == "g_SamplerPoint" ? 0 : (in.name == "g_SamplerLinear" ? 1 : 2);
      EXPECT_EQ(in.bindPoint, slot) << in.name;
      // Samplers are not in the registered map, so going on to the lookup would report each of
      // them as unregistered.
      continue;
    }
    const auto it = RegisteredNames().find(in.name);
    if (it == RegisteredNames().end()) {
      ADD_FAILURE() << "unregistered name " << in.name;
      continue;
    }
    EXPECT_TRUE(it->second.count(in.type)) << in.name << " has input type " << in.type;
    // Typed and counter-carrying views share one u-register range, so they are folded together
    // before the range check.
    const bool uav =
        in.type == gfx::D3D_SIT_UAV_RWTYPED || in.type == gfx::D3D_SIT_UAV_RWSTRUCTURED_WITH_COUNTER;
    // The bounds are exclusive: u0 to u7, b0 to b13 and t0 to t31. The first two are the Direct3D
    // 11 limits for shader model 5.0, and the last is tighter than the 128 resource slots Direct3D
    // 11 offers.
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

// One compile case. mustBind is a lower limit: a shader may bind more than these names, provided
// CheckContract finds the extra ones registered.
struct EntryCase {
  const char* file;
  const char* entry;
  const char* profile;
  const char* defineText;
  std::vector<const char*> mustBind;
};

// googletest finds this overload by argument-dependent lookup and uses it to print the parameter;
// without it a failing case would be shown as raw bytes.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.entry << " [" << c.defineText << "]"; }

class ShaderEntryTest : public testing::TestWithParam<EntryCase> {};

// CheckContract rejects what must not be bound, and the loop here catches what is absent. A
// resource that the compiler dropped because the shader no longer uses it shows up in the second
// check.
TEST_P(ShaderEntryTest, CompilesAndBindsRegisteredNames) {
  const EntryCase& c = GetParam();
  const std::set<std::string> names = CheckContract(c.file, c.entry, c.profile, c.defineText);
  for (const char* name : c.mustBind) EXPECT_TRUE(names.count(name)) << c.entry << " does not bind " << name;
}

const char* const kShaders = "Shaders\\Shaders.hlsl";
const char* const kRaytrace = "Shaders\\Raytrace.hlsl";
const char* const kCompute = "Shaders\\ComputeShaders.hlsl";

// An empty mustBind list still gets the full contract check. Entries that depend on a macro appear
// once per value, since each value compiles to a different shader with different bindings.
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
                  "#define FORWARD_SHADOW_METHOD 0\n",
                  {"SViewConstants"}},
        EntryCase{kShaders,
                  "MainForwardShadowsPS",
                  "ps_5_0",
                  "#define FORWARD_SHADOW_METHOD 1\n",
                  {"g_textureShadowmap0", "g_SamplerShadowCompare"}},
        EntryCase{kShaders,
                  "MainForwardShadowsPS",
                  "ps_5_0",
                  "#define FORWARD_SHADOW_METHOD 2\n",
                  {"g_textureShadowmap0", "g_SamplerShadowCompare"}},
        EntryCase{kShaders,
                  "MainForwardShadowsPS",
                  "ps_5_0",
                  "#define FORWARD_SHADOW_METHOD 3\n",
                  {"g_textureReceiverGrid", "g_textureNodeBuffer4", "g_dataBVHTree0", "g_dataBVHTree1",
                   "g_dataBVHLeafs", "g_dataTriangles", "g_dataInstances"}},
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
  // The fixed text is 135 characters and six ints add at most 11 each, about 201 in all, so 512
  // leaves room. snprintf would cut a longer text silently, and a shortened define could still
  // compile.
  char text[512];
  std::snprintf(
      text, sizeof(text),
      "#define COMPUTE_EXTENTX %d\n#define COMPUTE_EXTENTY %d\n#define TILE_EXTENT %d\n#define STACK_MODE "
      "%d\n#define THREAD_MODE %d\n#define BVH_STACK_SIZE %d",
      x, y, tile, stackMode, threadMode, stackSize);
  return text;
}

// Runs the common contract and then the bindings particular to the ray cast. The arguments are in
// the order in which RaycastDefines prints them.
void CheckRaycastVariant(int x, int y, int tile, int stackMode, int threadMode, int stackSize) {
  const std::set<std::string> names = CheckContract(
      kCompute, "RaycastShadowCS", "cs_5_0", RaycastDefines(x, y, tile, stackMode, threadMode, stackSize));
  for (const char* name : {"g_UAVShadowMask", "g_textureSceneDepth", "g_textureReceiverGrid",
                           "g_textureNodeBuffer4", "g_dataBVHTree0", "g_dataBVHTree1", "g_dataBVHLeafs",
                           "g_dataTriangles", "g_dataInstances", "SViewConstants"})
    EXPECT_TRUE(names.count(name)) << "does not bind " << name;
  // The stack buffer has to appear in stack mode 3 and be absent in modes 0 to 2, so the test also
  // fails if another mode starts to use memory outside the shader's own storage.
  EXPECT_EQ(names.count("g_UAVMainMemoryStack"), stackMode == 3 ? 1u : 0u);
}

// 4 stack modes, 2 thread modes and 23 stack sizes give 184 compiles, all with one group extent
// and one tile extent. The next test varies those two.
TEST(RaycastShadowVariants, EveryStackModeThreadModeAndStackSize) {
  for (int stackMode = 0; stackMode < 4; ++stackMode)
    for (int threadMode = 0; threadMode < 2; ++threadMode)
      for (int stackSize = 1; stackSize <= 23; ++stackSize)
        CheckRaycastVariant(8, 16, 32, stackMode, threadMode, stackSize);
}

// 49 extent pairs in three stack modes give 147 compiles, and the tile loop adds 7. Stack mode 2
// is left out of the pair loop and is covered by the tile loop.
TEST(RaycastShadowVariants, EveryGroupExtentPairAndTileExtent) {
  const int extents[] = {2, 4, 8, 16, 32, 64, 128};
  for (int x : extents)
    for (int y : extents)
      for (int stackMode : {0, 1, 3}) CheckRaycastVariant(x, y, 32, stackMode, stackMode == 3 ? 1 : 0, 23);
  for (int tile : extents) CheckRaycastVariant(8, 16, tile, 2, 1, 20);
}

// --- the ray-cast passes on the GPU ---

struct SceneMesh {
  std::vector<float> positions;
  std::vector<uint32_t> indices;
  CMeshBVH bvh;
  // Position of this mesh's node 0 in the node buffers that all meshes share. It is filled in when
  // the grid test joins the trees, and copied from there into the instance records.
  uint32_t root = 0;
};

// Appends 8 corners and 12 triangles. Corner k takes the high x if bit 2 is set, the high y for
// bit 1 and the high z for bit 0, so corner 5 is (hi.x, lo.y, hi.z).
void AddBox(SceneMesh& m, Float3 lo, Float3 hi) {
  // Number of vertices already present. It has to be taken before the pushes below, as it offsets
  // the box-local corner numbers.
  const uint32_t base = static_cast<uint32_t>(m.positions.size() / 3);
  for (int k = 0; k < 8; ++k) {
    m.positions.push_back((k & 4) ? hi.x : lo.x);
    m.positions.push_back((k & 2) ? hi.y : lo.y);
    m.positions.push_back((k & 1) ? hi.z : lo.z);
  }
  // Two triangles per face, all wound alike: the cross product of the edges from the first corner
  // to the second and to the third points into the box on every face. The shadow-map pass culls by
  // facing, so one triangle wound the other way would be treated differently from its neighbours.
  static const uint32_t kFaces[36] = {0, 2, 1, 3, 1, 2, 6, 4, 7, 5, 7, 4, 2, 6, 3, 7, 3, 6,
                                      1, 5, 0, 4, 0, 5, 0, 4, 2, 6, 2, 4, 3, 7, 1, 5, 1, 7};
  for (uint32_t i : kFaces) m.indices.push_back(base + i);
}

// Placement of one mesh. inverse must be the inverse of world, because the CPU trace takes rays
// into mesh space with it and the GPU records carry both. mesh indexes the fixture's mesh list.
struct SceneInstance {
  Mat4 world;
  Mat4 inverse;
  int mesh;
};

// Minimal generator so that the scene does not depend on the C library.
struct Lcg {
  uint32_t state = 2024;
  // Returns a value in [0, 1). The state wraps modulo 2^32, which is defined for unsigned types,
  // and its top 24 bits fit a float exactly, so the largest result is 16777215/16777216 and
  // rounding cannot produce 1.
  float Next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / 16777216.0f;
  }
};

// CPU reference: Moeller-Trumbore with exact edges, recursive walk over the mesh's own hierarchy.
bool CpuRayTriangle(const float* o, const float* d, const float* v0, const float* v1, const float* v2,
                    float tMin, float tMax, float* tHit) {
  const float e1[3] = {v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]};
  const float e2[3] = {v2[0] - v0[0], v2[1] - v0[1], v2[2] - v0[2]};
  const float p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
  const float det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
  // Zero means that the ray is parallel to the triangle or the triangle has no area. The sign of
  // det is not tested, so triangles are hit from both sides.
  if (det == 0.0f) return false;
  const float inv = 1.0f / det;
  const float s[3] = {o[0] - v0[0], o[1] - v0[1], o[2] - v0[2]};
  const float u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
  const float q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
  const float v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) * inv;
  const float t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
  // The edge tests are inclusive, so a ray through a shared edge can hit both triangles and does
  // not slip between them. The range on t is open at both ends and written as negated comparisons,
  // which turns a NaN into a miss. tHit is left untouched on a miss.
  if (u < 0.0f || v < 0.0f || u + v > 1.0f || !(t > tMin) || !(t < tMax)) return false;
  *tHit = t;
  return true;
}

// Recursive descent in mesh space. Child above zero names the first of two adjacent children;
// otherwise its negation is the first leaf entry. Child 5 leads to nodes 5 and 6, while Child -12
// starts at leaf entry 12. Zero can only mean leaf entry 0, because node 0 is the root and no
// node's child.
void CpuWalk(const SceneMesh& m, int node, const float* o, const float* d, bool anyHit, float* tBest,
             bool* hit) {
  // Stops the second child's walk once the first has found a hit. In closest-hit mode the walk
  // continues, as a nearer triangle may still turn up.
  if (anyHit && *hit) return;
  const SBVHNode& n = m.bvh.Nodes[static_cast<size_t>(node)];
  // The interval ends at the best hit so far, so boxes that lie wholly behind a known hit are
  // skipped.
  float t0 = 0.0f, t1 = *tBest;
  // Reads the x, y and z of each bound as a three-element array, which relies on them being
  // adjacent floats in the node.
  const float* lo = &n.BoundsMin.x;
  const float* hi = &n.BoundsMax.x;
  for (int a = 0; a < 3; ++a) {
    // A ray parallel to this pair of planes cannot be divided through: an origin lying on a plane
    // would give 0/0. It is inside the slab for its whole length or not at all, so the origin
    // alone decides.
    if (d[a] == 0.0f) {
      if (o[a] < lo[a] || o[a] > hi[a]) return;
      continue;
    }
    float ta = (lo[a] - o[a]) / d[a], tb = (hi[a] - o[a]) / d[a];
    if (ta > tb) std::swap(ta, tb);
    t0 = std::max(t0, ta);
    t1 = std::min(t1, tb);
  }
  // The slack keeps rounding from dropping very thin boxes: with t1 = 100, an entry up to about
  // 100.0101 still passes. Accepting a box too many costs time but not correctness, because the
  // triangle test has the last word.
  if (t0 > t1 * 1.0001f + 1e-4f) return;
  if (n.Child > 0) {
    CpuWalk(m, n.Child, o, d, anyHit, tBest, hit);
    CpuWalk(m, n.Child + 1, o, d, anyHit, tBest, hit);
    return;
  }
  // There is no entry count; the walk runs until the entry that carries the last flag, so each
  // leaf needs exactly one such entry at its end.
  for (uint32_t e = static_cast<uint32_t>(-n.Child);; ++e) {
    const uint32_t value = m.bvh.Leafs[e];
    // The masked value is the position of the triangle's first corner in the index array, not a
    // triangle number, so the three corners are at t, t + 1 and t + 2.
    const uint32_t t = value & kBVHLeafIndexMask;
    float th;
    // Passing *tBest as the upper limit accepts only hits nearer than the current one, so each
    // success can overwrite it without a comparison.
    if (CpuRayTriangle(o, d, &m.positions[3 * m.indices[t]], &m.positions[3 * m.indices[t + 1]],
                       &m.positions[3 * m.indices[t + 2]], 0.0f, *tBest, &th)) {
      *hit = true;
      *tBest = th;
      if (anyHit) return;
    }
    if (value & kBVHLeafLastFlag) return;
  }
}

// Tests the ray against each instance in turn. In closest-hit mode one tBest runs through all
// instances; in any-hit mode the loop ends at the first hit. tOut may be null, and on a miss it
// receives 3.0e38.
bool CpuTrace(const std::vector<SceneMesh>& meshes, const std::vector<SceneInstance>& instances,
              const float* o, const float* d, bool anyHit, float* tOut) {
  float tBest = 3.0e38f;
  bool any = false;
  for (const SceneInstance& in : instances) {
    // The point is transformed with w = 1 and the direction with w = 0, and the direction is not
    // normalised again. The ray parameter t therefore means the same in world and mesh space, even
    // under scaling, which is what allows tBest to be compared between instances.
    const Vec4 om = Vec4Transform({o[0], o[1], o[2], 1.0f}, in.inverse);
    const Vec4 dm = Vec4Transform({d[0], d[1], d[2], 0.0f}, in.inverse);
    const float oo[3] = {om.x, om.y, om.z}, dd[3] = {dm.x, dm.y, dm.z};
    // Kept per instance: in closest-hit mode it reports whether this instance improved tBest, and
    // the result is gathered in any.
    bool hit = false;
    CpuWalk(meshes[static_cast<size_t>(in.mesh)], 0, oo, dd, anyHit, &tBest, &hit);
    any = any || hit;
    if (any && anyHit) break;
  }
  if (tOut) *tOut = tBest;
  return any;
}

// The 928-byte view constants as the renderer lays them out.
struct alignas(16) TestViewConstants {
  // Twelve matrices take 768 bytes, and the fields after them come in groups that fill 16-byte
  // registers: 784 after CameraTarget, 800 after SunDirection, 832 after ScreenSizeInt, 864 after
  // the map and grid sizes, 880 after the planes, and 48 more for BiasMode and its padding make
  // 928.
  Mat4 WorldViewProj, WorldView, ViewProj, InvViewProj, View, InvView, Proj, InvProj, ClipToLightClip,
      LightViewProj, InvLightViewProj, WorldLightViewProj;
  float CameraTarget[3];
  // HLSL does not let a vector cross a 16-byte register, so each three-component vector is
  // completed by a fourth value. The pads keep the C++ offsets equal to those the shader computes.
  float Pad0;
  float SunDirection[3];
  float TimeFraction;
  float ScreenSize[2];
  float InvScreenSize[2];
  uint32_t ScreenSizeInt[2];
  uint32_t Pad1[2];
  float ShadowmapSize[2], InvShadowmapSize[2], ReceiverGridSize[2], InvReceiverGridSize[2];
  float NearPlane, FarPlane;
  float Pad2[2];
  // The fixture does not set this, so it keeps the zero from value initialisation.
  int32_t BiasMode;
  uint32_t Pad3[11];
};
static_assert(sizeof(TestViewConstants) == 928, "view constants are 928 bytes");

// Small enough to trace on the CPU: 23040 pixels. The sizes also decide the tile counts of the
// dispatches in the grid test, for example 48 by 30 groups of 4 by 4 pixels.
constexpr uint32_t kWidth = 192;
constexpr uint32_t kHeight = 120;
// At 16 bytes per element the node buffer takes 32 MiB.
constexpr uint32_t kNodeBufferTestElements = 1u << 21;

// Holds the device, the scene and the CPU reference for all tests of the suite. The reference is
// traced once per suite; the tests create their own GPU resources and leave the shared images
// unchanged.
class RaycastPassTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { shared = new Shared(); }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }

  // The constructor fills everything in dependency order: device, meshes, hierarchies, instances,
  // view constants, depth, and last the shadow reference, which reads the depth.
  struct Shared {
    gfx::Ref<gfx::Device> device;
    gfx::Ref<gfx::Context> context;
    gfx::Ref<gfx::SwapChain> swapChain;
    std::vector<SceneMesh> meshes;
    std::vector<SceneInstance> instances;
    TestViewConstants view{};
    // Device depth per pixel, row by row from the top. The value 1 means that nothing is visible
    // there, and such pixels are skipped when the reference is traced.
    std::vector<float> depth;
    std::vector<uint8_t> reference;  // 1 lit, 0 shadowed
    // Pixels with depth below 1. The tolerances in the tests are fractions of this number, so that
    // empty background does not loosen them.
    uint32_t geometryPixels = 0;
    Shared();
  };
  static Shared* shared;

  // With null data the buffer is created without initial contents, as for the buffers that shaders
  // write. bytes is the whole size, not an element count.
  gfx::Ref<gfx::Buffer> MakeBuffer(uint32_t bytes, uint32_t bind, const void* data, uint32_t misc = 0,
                                   uint32_t stride = 0) {
    gfx::BufferDesc desc{bytes, gfx::D3D11_USAGE_DEFAULT, bind, 0, misc, stride};
    gfx::SubresourceData init{data, 0, 0};
    gfx::Ref<gfx::Buffer> buffer;
    shared->device->CreateBuffer(&desc, data ? &init : nullptr, buffer.Put());
    return buffer;
  }
  // n counts elements of format f. A buffer viewed as four 32-bit values per element therefore
  // needs its word count divided by four.
  gfx::Ref<gfx::ShaderResourceView> BufferSrv(gfx::Buffer* b, gfx::Format f, uint32_t n) {
    gfx::ShaderResourceViewDesc desc{};
    desc.Format = f;
    desc.ViewDimension = gfx::D3D11_SRV_DIMENSION_BUFFER;
    desc.Buffer = {0, n};
    gfx::Ref<gfx::ShaderResourceView> view;
    shared->device->CreateShaderResourceView(b, &desc, view.Put());
    return view;
  }
  // flags is used for the hidden counter of a structured buffer. Such a view is made with the
  // unknown format, since the element size comes from the buffer's stride.
  gfx::Ref<gfx::UnorderedAccessView> BufferUav(gfx::Buffer* b, gfx::Format f, uint32_t n,
                                               uint32_t flags = 0) {
    gfx::UnorderedAccessViewDesc desc{};
    desc.Format = f;
    desc.ViewDimension = gfx::D3D11_UAV_DIMENSION_BUFFER;
    desc.Buffer = {0, n, flags};
    gfx::Ref<gfx::UnorderedAccessView> view;
    shared->device->CreateUnorderedAccessView(b, &desc, view.Put());
    return view;
  }
  // Creates one mip level, one slice and one sample. pitch is the byte length of a source row and
  // has a use only when data is given.
  gfx::Ref<gfx::Texture2D> MakeTexture(uint32_t w, uint32_t h, gfx::Format f, uint32_t bind, const void* data,
                                       uint32_t pitch, gfx::Usage usage = gfx::D3D11_USAGE_DEFAULT,
                                       uint32_t cpu = 0) {
    gfx::Texture2DDesc desc{w, h, 1, 1, f, {1, 0}, usage, bind, cpu, 0};
    gfx::SubresourceData init{data, pitch, 0};
    gfx::Ref<gfx::Texture2D> texture;
    shared->device->CreateTexture2D(&desc, data ? &init : nullptr, texture.Put());
    return texture;
  }
  // Returns the bytecode alone, without reflection. A failure is recorded with the compiler's
  // messages and gives a null reference, so callers assert on the result before they use it.
  gfx::Ref<gfx::IBlob> Compile(const char* file, const char* entry, const char* profile,
                               const std::string& defines) {
    FD3DInclude include(&defines);
    std::wstring path(file, file + std::char_traits<char>::length(file));
    gfx::Ref<gfx::IBlob> code, messages;
    gfx::D3DCompileFromFile(path.c_str(), nullptr, &include, entry, profile,
                            gfx::D3DCOMPILE_ENABLE_STRICTNESS, 0, code.Put(), messages.Put());
    EXPECT_TRUE(code) << gfx::BlobText(messages.Get());
    return code;
  }
};

RaycastPassTest::Shared* RaycastPassTest::shared = nullptr;

RaycastPassTest::Shared::Shared() {
  gfx::SwapChainDesc chain{};
  chain.BufferDesc.Width = kWidth;
  chain.BufferDesc.Height = kHeight;
  chain.BufferDesc.Format = gfx::DXGI_FORMAT_R8G8B8A8_UNORM;
  chain.SampleDesc = {1, 0};
  chain.BufferUsage = gfx::DXGI_USAGE_RENDER_TARGET_OUTPUT;
  chain.BufferCount = 1;
  chain.Windowed = true;
  // The outcome is not tested here. The CPU side of the scene is built regardless, and each test
  // begins by asserting that the device exists.
  gfx::D3D11CreateDeviceAndSwapChain(nullptr, gfx::D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                     gfx::D3D11_SDK_VERSION, &chain, swapChain.Put(), device.Put(), nullptr,
                                     context.Put());
  // Mesh 0: a block of buildings; mesh 1: a stepped tower; mesh 2: a long row of thin slabs,
  // a hierarchy deeper than small stacks.
  meshes.resize(3);
  Lcg rng;
  for (int i = 0; i < 300; ++i) {
    const float x = rng.Next() * 300.0f - 150.0f, z = rng.Next() * 300.0f - 150.0f;
    // The declarators are evaluated from left to right, which fixes which random number becomes
    // width, depth and height. Passing the calls as arguments of one function would leave that
    // order open and could change the scene between compilers.
    const float w = 2.0f + rng.Next() * 10.0f, d = 2.0f + rng.Next() * 10.0f, h = 1.0f + rng.Next() * 40.0f;
    AddBox(meshes[0], {x, 0.0f, z}, {x + w, h, z + d});
  }
  // Forty plates, each 0.5 thick with a gap of 0.5 above it. The half width shrinks from 10 at the
  // bottom to 10 - 39 * 0.2 = 2.2 at the top.
  for (int i = 0; i < 40; ++i) {
    const float s = 10.0f - static_cast<float>(i) * 0.2f;
    AddBox(meshes[1], {-s, static_cast<float>(i), -s}, {s, static_cast<float>(i) + 0.5f, s});
  }
  // The slabs are 0.04 wide and start every 0.05, leaving gaps of 0.01 over a row about 75 units
  // long. At 12 triangles each, this mesh has 18000 triangles.
  for (int i = 0; i < 1500; ++i) {
    const float x = static_cast<float>(i) * 0.05f, y = 5.0f + 3.0f * std::sin(static_cast<float>(i) * 0.01f);
    AddBox(meshes[2], {x, y, 0.0f}, {x + 0.04f, y + 0.3f, 0.3f + static_cast<float>(i % 7) * 0.2f});
  }
  // Runs after the last AddBox for every mesh, because the hierarchy refers to triangles by their
  // place in the index array.
  for (SceneMesh& m : meshes)
    m.bvh.Build(static_cast<uint32_t>(m.indices.size() / 3), m.positions.data(), m.indices.data());
  instances.push_back({Mat4Identity(), Mat4Identity(), 0});
  // Matrices act on row vectors, so the leftmost factor applies first: rotate, scale, then move.
  // The second tower is scaled unevenly, by 2.0 in height and 0.7 across, which exercises rays
  // whose direction changes length in mesh space.
  const Mat4 towers[2] = {Mat4Multiply(Mat4Multiply(Mat4RotationY(0.4f), Mat4Scaling(1.5f, 1.5f, 1.5f)),
                                       Mat4Translation(30, 0, 20)),
                          Mat4Multiply(Mat4Multiply(Mat4RotationY(-0.7f), Mat4Scaling(0.7f, 2.0f, 0.7f)),
                                       Mat4Translation(60, 0, -70))};
  instances.push_back({towers[0], Mat4Inverse(towers[0]), 1});
  const Mat4 slabs = Mat4Multiply(Mat4RotationY(1.1f), Mat4Translation(-60, 10, -40));
  instances.push_back({slabs, Mat4Inverse(slabs), 2});
  instances.push_back({towers[1], Mat4Inverse(towers[1]), 1});

  // Camera, sun and light box as the renderer builds them.
  const Vec4 eye{-150, 120, -220, 0}, target{0, 0, 0, 0}, up{0, 1, 0, 0};
  view.View = Mat4LookAtLH(eye, target, up);
  view.Proj = Mat4PerspectiveFovLH(1.0f, static_cast<float>(kWidth) / kHeight, 1.0f, 10000.0f);
  view.InvView = Mat4Inverse(view.View);
  view.InvProj = Mat4Inverse(view.Proj);
  view.ViewProj = Mat4Multiply(view.View, view.Proj);
  // There is no world transform at view level, so the world variants equal the plain ones. Each
  // instance brings its own matrix in the instance constants.
  view.WorldViewProj = view.ViewProj;
  view.WorldView = view.View;
  view.InvViewProj = Mat4Inverse(view.ViewProj);
  const float pitch = 0.81f, yaw = 7.03f;
  // A unit vector pointing towards the sun, about (0.47, 0.72, 0.51). Shadow rays run along it,
  // and the light view below looks along its negation.
  const float sun[3] = {std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
  std::memcpy(view.SunDirection, sun, sizeof(sun));
  const Mat4 lightView = Mat4LookToLH({0, 0, 0, 0}, {-sun[0], -sun[1], -sun[2], 0}, up);
  // Maps a square 500 units wide to clip space, so 250 units from the centre becomes 1. In the
  // matrix below, depth is z * 0.00025 + 0.5, which takes z from -2000 to 2000 into the range 0 to
  // 1.
  const float s = 2.0f / 500.0f;
  const Mat4 lightProj{{{s, 0, 0, 0}, {0, s, 0, 0}, {0, 0, 0.00025f, 0}, {0, 0, 0.5f, 1}}};
  view.LightViewProj = Mat4Multiply(lightView, lightProj);
  view.WorldLightViewProj = view.LightViewProj;
  view.InvLightViewProj = Mat4Inverse(view.LightViewProj);
  // Goes from camera clip space through view and world space to light clip space, so a shader can
  // get from a depth sample to shadow-map coordinates with one matrix and a divide.
  view.ClipToLightClip = Mat4Multiply(Mat4Multiply(view.InvProj, view.InvView), view.LightViewProj);
  view.ScreenSize[0] = kWidth;
  view.ScreenSize[1] = kHeight;
  view.InvScreenSize[0] = 1.0f / kWidth;
  view.InvScreenSize[1] = 1.0f / kHeight;
  view.ScreenSizeInt[0] = kWidth;
  view.ScreenSizeInt[1] = kHeight;
  // The map and grid sizes here must equal the 2048 and 1024 texture sizes that the tests create.
  view.ShadowmapSize[0] = view.ShadowmapSize[1] = 2048.0f;
  view.InvShadowmapSize[0] = view.InvShadowmapSize[1] = 1.0f / 2048.0f;
  view.ReceiverGridSize[0] = view.ReceiverGridSize[1] = 1024.0f;
  view.InvReceiverGridSize[0] = view.InvReceiverGridSize[1] = 1.0f / 1024.0f;
  view.NearPlane = 1.0f;
  view.FarPlane = 10000.0f;
  view.TimeFraction = 0.25f;

  // Depth of the nearest surface per pixel: the instances and a ground square that only receives.
  const float cam[3] = {view.InvView.m[3][0], view.InvView.m[3][1], view.InvView.m[3][2]};
  // The defaults describe empty background, at the far plane and lit, so pixels without geometry
  // need no further work.
  depth.assign(kWidth * kHeight, 1.0f);
  reference.assign(kWidth * kHeight, 1);
  for (uint32_t py = 0; py < kHeight; ++py) {
    for (uint32_t px = 0; px < kWidth; ++px) {
      // Samples at pixel centres. Column 0 gives 0.5 / 192 * 2 - 1, about -0.9974. Rows count
      // downwards while clip y points up, hence the reversed sign on the next line.
      const float nx = (static_cast<float>(px) + 0.5f) / kWidth * 2.0f - 1.0f;
      const float ny = 1.0f - (static_cast<float>(py) + 0.5f) / kHeight * 2.0f;
      const Vec4 far = Vec4Transform({nx, ny, 1.0f, 1.0f}, view.InvViewProj);
      // The direction reaches from the camera to the far plane and is not normalised, so t is a
      // fraction of that distance and not a length.
      const float dir[3] = {far.x / far.w - cam[0], far.y / far.w - cam[1], far.z / far.w - cam[2]};
      float t = 3.0e38f;
      CpuTrace(meshes, instances, cam, dir, false, &t);
      // The ground is the plane y = 0, cut to a square of half width 200. The camera is above it,
      // so only downward rays can meet it, and then tg is positive. It is not among the traced
      // instances, which is why it casts no shadow in the reference.
      if (dir[1] < 0.0f) {
        const float tg = -cam[1] / dir[1];
        if (std::fabs(cam[0] + tg * dir[0]) < 200.0f && std::fabs(cam[2] + tg * dir[2]) < 200.0f)
          t = std::min(t, tg);
      }
      // Neither an instance nor the ground was met, so the depth stays 1.
      if (t > 1.0e30f) continue;
      const Vec4 clip =
          Vec4Transform({cam[0] + t * dir[0], cam[1] + t * dir[1], cam[2] + t * dir[2], 1.0f}, view.ViewProj);
      // Projecting the hit point and dividing by w gives the depth that a rasteriser would store
      // for that surface.
      depth[py * kWidth + px] = clip.z / clip.w;
    }
  }
  // Reference shadows from the positions the shader reconstructs, with the same ray start.
  for (uint32_t py = 0; py < kHeight; ++py) {
    for (uint32_t px = 0; px < kWidth; ++px) {
      const float d = depth[py * kWidth + px];
      if (d >= 1.0f) continue;
      ++geometryPixels;
      const float nx = (static_cast<float>(px) + 0.5f) * view.InvScreenSize[0] * 2.0f - 1.0f;
      const float ny = (static_cast<float>(py) + 0.5f) * view.InvScreenSize[1] * -2.0f + 1.0f;
      // The receiver position is rebuilt from the stored depth and not taken from the hit found
      // above, so it carries the same rounding error as a position read from a depth buffer.
      const Vec4 w = Vec4Transform({nx, ny, d, 1.0f}, view.InvViewProj);
      const float p[3] = {w.x / w.w, w.y / w.w, w.z / w.w};
      const float toCam[3] = {cam[0] - p[0], cam[1] - p[1], cam[2] - p[2]};
      const float dist = std::sqrt(toCam[0] * toCam[0] + toCam[1] * toCam[1] + toCam[2] * toCam[2]);
      // Distance by which the ray start moves towards the camera so that a surface does not shadow
      // itself. At 300 units it is 0.0108 + 0.03 + 0.002, about 0.043. The squared term follows
      // the depth error, which grows with the square of distance for a near plane at 1. A change
      // here needs the same change in the shader.
      const float pull = dist * dist * 1.2e-7f + dist * 1e-4f + 0.002f;
      // Dividing by dist makes toCam a unit vector, so pull is a length in world units.
      const float o[3] = {p[0] + toCam[0] * (pull / dist), p[1] + toCam[1] * (pull / dist),
                          p[2] + toCam[2] * (pull / dist)};
      // Any hit is enough for a shadow, so the trace stops at the first one and no distance is
      // asked for.
      if (CpuTrace(meshes, instances, o, sun, true, nullptr)) reference[py * kWidth + px] = 0;
    }
  }
}

// Builds the scene buffers and the grid with the real grid shaders, then runs every stack mode
// and thread mode (and a stack too small for the trees) and compares with the reference; then
// renders the forward-mode shading, which traces in the pixel shader.
TEST_F(RaycastPassTest, GridRaycastAndForwardShadowsMatchTheReference) {
  ASSERT_TRUE(shared->device) << "no GL device";
  gfx::Context* ctx = shared->context.Get();
  // Subtrees with a Height of at most 11 go into the grid, and the modes meant to have enough room
  // get a stack of 12 entries.
  const int cutHeight = 12;

  // Scene buffers in the GPU layout.
  std::vector<uint32_t> tree0, tree1, leafs, triangles, instanceData, instanceNodes;
  for (SceneMesh& m : shared->meshes) {
    // b is the number of nodes and t the number of leaf entries already written by earlier meshes.
    // Both must be read before this mesh adds its own.
    const uint32_t b = static_cast<uint32_t>(tree0.size() / 4), t = static_cast<uint32_t>(leafs.size());
    m.root = b;
    for (const SBVHNode& n : m.bvh.Nodes) {
      // Moves the links into the joined buffers without changing their sign. With b = 100 and t =
      // 40, an inner link 5 becomes 105 and a leaf link -3 becomes -43, which still reads as leaf
      // entry 43.
      const int32_t link =
          n.Child > 0 ? n.Child + static_cast<int32_t>(b) : n.Child - static_cast<int32_t>(t);
      uint32_t e[4];
      // Copies the three floats as raw bits. The views are unsigned integer ones, which leaves the
      // fourth component free for a signed link that no float conversion can alter.
      std::memcpy(e, &n.BoundsMin, 12);
      e[3] = static_cast<uint32_t>(link);
      tree0.insert(tree0.end(), e, e + 4);
      std::memcpy(e, &n.BoundsMax, 12);
      e[3] = 0;
      tree1.insert(tree1.end(), e, e + 4);
    }
    // Moves each entry past the corners of earlier meshes while keeping its last flag. The 3 * t
    // offset takes the number of earlier leaf entries as the number of earlier triangles, so it
    // depends on each triangle having one leaf entry. After the 3600 triangles of mesh 0, entry 6
    // becomes 10806.
    for (uint32_t e : m.bvh.Leafs)
      leafs.push_back(((e & kBVHLeafIndexMask) + 3 * t) | (e & kBVHLeafLastFlag));
    // Writes one element per index, repeating shared vertices, so a leaf value addresses three
    // consecutive corners and the GPU needs no index buffer for tracing.
    for (uint32_t k : m.indices) {
      uint32_t e[4] = {0, 0, 0, 0};
      std::memcpy(e, &m.positions[3 * k], 12);
      triangles.insert(triangles.end(), e, e + 4);
    }
  }
  for (size_t i = 0; i < shared->instances.size(); ++i) {
    const SceneInstance& in = shared->instances[i];
    uint32_t block[32];
    std::memcpy(block, &in.world, 64);
    std::memcpy(block + 16, &in.inverse, 64);
    // Words 3 and 19 are the last column of the first row of each matrix. That column is zero
    // there for an affine transform on row vectors, so it can carry the root index; code that
    // reads these matrices must not treat it as part of the transform.
    block[3] = block[19] = shared->meshes[static_cast<size_t>(in.mesh)].root;
    instanceData.insert(instanceData.end(), block, block + 32);
    const CMeshBVH& bvh = shared->meshes[static_cast<size_t>(in.mesh)].bvh;
    // An explicit stack, starting at the mesh's root. Every node taken off it becomes a grid entry
    // or is replaced by its two children.
    std::vector<int32_t> pending = {0};
    while (!pending.empty()) {  // depth-first cut: subtrees below the height threshold
      const int32_t n = pending.back();
      pending.pop_back();
      const SBVHNode& node = bvh.Nodes[static_cast<size_t>(n)];
      if (node.Height < cutHeight) {
        // Each entry is a pair of instance and node number. The node number stays relative to its
        // mesh; the root stored in the instance record is the base for the joined buffers.
        instanceNodes.push_back(static_cast<uint32_t>(i));
        instanceNodes.push_back(static_cast<uint32_t>(n));
      } else if (node.Child > 0) {
        // The second child is pushed first, so the first child comes off the stack next and the
        // entries keep the order of the tree.
        pending.push_back(node.Child + 1);
        pending.push_back(node.Child);
      }
    }
  }
  const uint32_t entryCount = static_cast<uint32_t>(instanceNodes.size() / 2);
  // There are four instances, so fewer than four entries would mean that at least one of them
  // never reaches the grid.
  ASSERT_GT(entryCount, 3u);

  auto tree0Buffer =
      MakeBuffer(static_cast<uint32_t>(tree0.size() * 4), gfx::D3D11_BIND_SHADER_RESOURCE, tree0.data());
  auto tree1Buffer =
      MakeBuffer(static_cast<uint32_t>(tree1.size() * 4), gfx::D3D11_BIND_SHADER_RESOURCE, tree1.data());
  auto leafBuffer =
      MakeBuffer(static_cast<uint32_t>(leafs.size() * 4), gfx::D3D11_BIND_SHADER_RESOURCE, leafs.data());
  auto triangleBuffer = MakeBuffer(static_cast<uint32_t>(triangles.size() * 4),
                                   gfx::D3D11_BIND_SHADER_RESOURCE, triangles.data());
  auto instanceBuffer = MakeBuffer(static_cast<uint32_t>(instanceData.size() * 4),
                                   gfx::D3D11_BIND_SHADER_RESOURCE, instanceData.data());
  auto instanceNodeBuffer = MakeBuffer(static_cast<uint32_t>(instanceNodes.size() * 4),
                                       gfx::D3D11_BIND_SHADER_RESOURCE, instanceNodes.data());
  auto nodeBuffer = MakeBuffer(kNodeBufferTestElements * 16,
                               gfx::D3D11_BIND_SHADER_RESOURCE | gfx::D3D11_BIND_UNORDERED_ACCESS, nullptr);
  // A single 4-byte element; the value of interest is the hidden counter attached to its view, not
  // the contents.
  auto counterBuffer = MakeBuffer(4, gfx::D3D11_BIND_SHADER_RESOURCE | gfx::D3D11_BIND_UNORDERED_ACCESS,
                                  nullptr, gfx::D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 4);
  // 20971520 ints, or 80 MiB. The shader binds this buffer in stack mode 3 alone, but the loop
  // below attaches it for all modes.
  auto stackBuffer =
      MakeBuffer(20971520u * 4u, gfx::D3D11_BIND_SHADER_RESOURCE | gfx::D3D11_BIND_UNORDERED_ACCESS, nullptr);
  // Indexed by register number: srv[t] is bound to slot t throughout this test. Elements 0 to 2
  // stay empty.
  gfx::Ref<gfx::ShaderResourceView> srv[12];
  srv[5] = BufferSrv(nodeBuffer, gfx::DXGI_FORMAT_R32G32B32A32_UINT, kNodeBufferTestElements);
  srv[6] =
      BufferSrv(tree0Buffer, gfx::DXGI_FORMAT_R32G32B32A32_UINT, static_cast<uint32_t>(tree0.size() / 4));
  srv[7] =
      BufferSrv(tree1Buffer, gfx::DXGI_FORMAT_R32G32B32A32_UINT, static_cast<uint32_t>(tree1.size() / 4));
  srv[8] = BufferSrv(leafBuffer, gfx::DXGI_FORMAT_R32_UINT, static_cast<uint32_t>(leafs.size()));
  srv[9] = BufferSrv(triangleBuffer, gfx::DXGI_FORMAT_R32G32B32A32_UINT,
                     static_cast<uint32_t>(triangles.size() / 4));
  srv[10] = BufferSrv(instanceBuffer, gfx::DXGI_FORMAT_R32G32B32A32_UINT,
                      static_cast<uint32_t>(instanceData.size() / 4));
  srv[11] = BufferSrv(instanceNodeBuffer, gfx::DXGI_FORMAT_R32G32_UINT, entryCount);
  auto nodeUav = BufferUav(nodeBuffer, gfx::DXGI_FORMAT_R32G32B32A32_UINT, kNodeBufferTestElements);
  auto counterUav = BufferUav(counterBuffer, gfx::DXGI_FORMAT_UNKNOWN, 1, gfx::D3D11_BUFFER_UAV_FLAG_COUNTER);
  auto stackUav = BufferUav(stackBuffer, gfx::DXGI_FORMAT_R32_SINT, 20971520u);

  auto grid = MakeTexture(1024, 1024, gfx::DXGI_FORMAT_R32_UINT,
                          gfx::D3D11_BIND_SHADER_RESOURCE | gfx::D3D11_BIND_UNORDERED_ACCESS, nullptr, 0);
  gfx::Ref<gfx::ShaderResourceView> gridSrv;
  gfx::Ref<gfx::UnorderedAccessView> gridUav;
  shared->device->CreateShaderResourceView(grid, nullptr, gridSrv.Put());
  shared->device->CreateUnorderedAccessView(grid, nullptr, gridUav.Put());
  srv[4] = gridSrv;
  auto depthTexture = MakeTexture(kWidth, kHeight, gfx::DXGI_FORMAT_R32_FLOAT,
                                  gfx::D3D11_BIND_SHADER_RESOURCE, shared->depth.data(), kWidth * 4);
  gfx::Ref<gfx::ShaderResourceView> depthSrv;
  shared->device->CreateShaderResourceView(depthTexture, nullptr, depthSrv.Put());
  srv[3] = depthSrv;
  auto mask = MakeTexture(kWidth, kHeight, gfx::DXGI_FORMAT_R8G8B8A8_UNORM,
                          gfx::D3D11_BIND_SHADER_RESOURCE | gfx::D3D11_BIND_UNORDERED_ACCESS, nullptr, 0);
  gfx::Ref<gfx::UnorderedAccessView> maskUav;
  shared->device->CreateUnorderedAccessView(mask, nullptr, maskUav.Put());
  // A copy requires equal size and format, so this one texture serves to read back both the mask
  // and, later, the colour target.
  auto staging = MakeTexture(kWidth, kHeight, gfx::DXGI_FORMAT_R8G8B8A8_UNORM, 0, nullptr, 0,
                             gfx::D3D11_USAGE_STAGING, gfx::D3D11_CPU_ACCESS_READ);

  gfx::BufferDesc cbDesc{sizeof(TestViewConstants),
                         gfx::D3D11_USAGE_DYNAMIC,
                         gfx::D3D11_BIND_CONSTANT_BUFFER,
                         gfx::D3D11_CPU_ACCESS_WRITE,
                         0,
                         0};
  gfx::Ref<gfx::Buffer> viewBuffer;
  shared->device->CreateBuffer(&cbDesc, nullptr, viewBuffer.Put());
  gfx::MappedSubresource mapped{};
  ASSERT_EQ(ctx->Map(viewBuffer, 0, gfx::D3D11_MAP_WRITE_DISCARD, 0, &mapped), gfx::S_OK);
  std::memcpy(mapped.pData, &shared->view, sizeof(TestViewConstants));
  ctx->Unmap(viewBuffer, 0);

  // Grid pass: the procedural quad, one instance per entry, UAVs only.
  auto vsCode = Compile(kRaytrace, "ConservativeRasterAABBVS", "vs_5_0", "");
  auto psCode = Compile(kRaytrace, "PopulateInstanceGridPS", "ps_5_0", "");
  ASSERT_TRUE(vsCode && psCode);
  gfx::Ref<gfx::VertexShader> vs;
  gfx::Ref<gfx::PixelShader> ps;
  gfx::Ref<gfx::InputLayout> layout;
  shared->device->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, vs.Put());
  shared->device->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, ps.Put());
  const gfx::InputElementDesc elements[3] = {
      {"POSITION", 0, gfx::DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, gfx::D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 2, gfx::DXGI_FORMAT_R32G32B32_FLOAT, 0, gfx::D3D11_APPEND_ALIGNED_ELEMENT,
       gfx::D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 3, gfx::DXGI_FORMAT_R32G32_FLOAT, 0, gfx::D3D11_APPEND_ALIGNED_ELEMENT,
       gfx::D3D11_INPUT_PER_VERTEX_DATA, 0}};
  // Checked against the grid vertex shader but also used later with WorldViewVS, so both shaders
  // must keep the same inputs. The elements take 12 + 12 + 8 bytes, which is the stride of 32 used
  // for all vertex buffers.
  shared->device->CreateInputLayout(elements, 3, vsCode->GetBufferPointer(), vsCode->GetBufferSize(),
                                    layout.Put());
  ASSERT_TRUE(vs && ps && layout);
  const float quad[4][8] = {{-1, 1, 0, 0, 0, 1, 0, 0},
                            {1, 1, 0, 0, 0, 1, 1, 0},
                            {1, -1, 0, 0, 0, 1, 1, 1},
                            {-1, -1, 0, 0, 0, 1, 0, 1}};
  const uint32_t quadIndices[6] = {0, 1, 2, 2, 3, 0};
  auto vertexBuffer = MakeBuffer(sizeof(quad), gfx::D3D11_BIND_VERTEX_BUFFER, quad, 0, 32);
  auto indexBuffer = MakeBuffer(sizeof(quadIndices), gfx::D3D11_BIND_INDEX_BUFFER, quadIndices, 0, 4);
  const uint32_t allOnes[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  // The grid texture was created without contents, so this gives every cell a defined value before
  // the draw writes to it.
  ctx->ClearUnorderedAccessViewUint(gridUav, allOnes);
  // No render target is bound in this pass, so the viewport alone sets the raster area. It has to
  // match the grid texture for one pixel to stand for one cell.
  const gfx::Viewport gridViewport{0, 0, 1024, 1024, 0, 1};
  ctx->RSSetViewports(1, &gridViewport);
  ctx->RSSetState(nullptr);
  ctx->IASetPrimitiveTopology(gfx::D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  ctx->IASetInputLayout(layout);
  const uint32_t stride = 32, offset = 0;
  ctx->IASetVertexBuffers(0, 1, vertexBuffer.GetAddressOf(), &stride, &offset);
  ctx->IASetIndexBuffer(indexBuffer, gfx::DXGI_FORMAT_R32_UINT, 0);
  ctx->VSSetShader(vs);
  ctx->PSSetShader(ps);
  ctx->VSSetConstantBuffers(0, 1, viewBuffer.GetAddressOf());
  ctx->PSSetConstantBuffers(0, 1, viewBuffer.GetAddressOf());
  for (uint32_t t : {6u, 7u, 10u, 11u}) ctx->VSSetShaderResources(t, 1, srv[t].GetAddressOf());
  // The array starts at u0, which this pass leaves empty: the grid is at u1, the nodes at u2 and
  // the counter at u3.
  gfx::UnorderedAccessView* gridUavs[4] = {nullptr, gridUav, nodeUav, counterUav};
  // Sets the hidden counter of u3 to zero, so nodes are allocated from the start of the buffer;
  // the other slots have no counter to set.
  const uint32_t counts[4] = {gfx::kKeepUavCounter, gfx::kKeepUavCounter, gfx::kKeepUavCounter, 0};
  ctx->OMSetRenderTargetsAndUnorderedAccessViews(0, nullptr, nullptr, 0, 4, gridUavs, counts);
  // One instance of the quad per grid entry. The vertex shader fetches the entry itself from the
  // bound buffers.
  ctx->DrawIndexedInstanced(6, entryCount, 0, 0, 0);
  // Releases the output bindings, because the next pass reads the grid and the node buffer through
  // their shader resource views.
  ctx->OMSetRenderTargets(0, nullptr, nullptr);
  ctx->VSSetShader(nullptr);
  ctx->PSSetShader(nullptr);

  // Ray-cast pass in every mode.
  struct Mode {
    int x, y, tile, stackMode, threadMode, stackSize;
  };
  std::vector<Mode> modes;
  // Eight runs with enough stack for every subtree in the grid.
  for (int stackMode = 0; stackMode < 4; ++stackMode)
    for (int threadMode = 0; threadMode < 2; ++threadMode)
      modes.push_back({8, 16, 4, stackMode, threadMode, cutHeight});
  // Four runs with only 3 stack entries, thread mode alternating with the stack mode. They have to
  // produce the same mask as the runs above.
  for (int stackMode = 0; stackMode < 4; ++stackMode)
    modes.push_back({32, 32, 2, stackMode, stackMode & 1, 3});
  // The extreme case: a single stack entry, in groups 2 wide and 128 high.
  modes.push_back({2, 128, 2, 2, 1, 1});
  // Normal dispatches whose groups are spread over pieces of tiles with a short last piece
  // (48 x 30 tiles in pieces of 64, 12 x 15 tiles in pieces of 8): every tile must still be cast.
  modes.push_back({4, 4, 2, 0, 0, cutHeight});
  // Both runs end in half a piece: 48 * 30 = 1440 tiles are 22 pieces of 64 and 32 left over, and
  // 12 * 15 = 180 tiles are 22 pieces of 8 and 4 left over.
  modes.push_back({16, 8, 2, 1, 0, cutHeight});
  // The mask of the first mode, kept as the standard for the other modes.
  std::vector<uint8_t> first;
  for (const Mode& m : modes) {
    const std::string defines = RaycastDefines(m.x, m.y, m.tile, m.stackMode, m.threadMode, m.stackSize);
    SCOPED_TRACE(defines);
    auto csCode = Compile(kCompute, "RaycastShadowCS", "cs_5_0", defines);
    ASSERT_TRUE(csCode);
    gfx::Ref<gfx::ComputeShader> cs;
    shared->device->CreateComputeShader(csCode->GetBufferPointer(), csCode->GetBufferSize(), nullptr,
                                        cs.Put());
    ASSERT_TRUE(cs);
    ctx->CSSetShader(cs);
    ctx->CSSetConstantBuffers(0, 1, viewBuffer.GetAddressOf());
    for (uint32_t t = 3; t <= 10; ++t) ctx->CSSetShaderResources(t, 1, srv[t].GetAddressOf());
    gfx::UnorderedAccessView* maskView = maskUav;
    gfx::UnorderedAccessView* stackView = stackUav;
    const uint32_t keep = gfx::kKeepUavCounter;
    // The mask is at u0 and the stack buffer at u4. Neither has a counter, so the initial count
    // asks for no change.
    ctx->CSSetUnorderedAccessViews(0, 1, &maskView, &keep);
    ctx->CSSetUnorderedAccessViews(4, 1, &stackView, &keep);
    // In thread mode 0 the group count is rounded up so that the last row and column are covered:
    // extents of 8 by 16 give 24 by 8 groups for 120 rows. In thread mode 1 it is the tile extent
    // squared whatever the screen size, so covering the screen is left to the shader.
    if (m.threadMode == 0)
      ctx->Dispatch((kWidth + m.x - 1) / m.x, (kHeight + m.y - 1) / m.y, 1);
    else
      ctx->Dispatch(static_cast<uint32_t>(m.tile), static_cast<uint32_t>(m.tile), 1);
    ctx->CSSetShader(nullptr);
    ctx->CopyResource(staging, mask);
    gfx::MappedSubresource read{};
    ASSERT_EQ(ctx->Map(staging, 0, gfx::D3D11_MAP_READ, 0, &read), gfx::S_OK);
    std::vector<uint8_t> lit(kWidth * kHeight);
    // Rows in mapped memory are RowPitch bytes apart, which may be more than the width times 4.
    // Only the first channel is read, with 127 as the dividing line between shadowed and lit.
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x)
        lit[y * kWidth + x] =
            static_cast<const uint8_t*>(read.pData)[y * read.RowPitch + 4 * x] > 127 ? 1 : 0;
    ctx->Unmap(staging, 0);
    uint32_t differ = 0, shadowed = 0;
    for (size_t i = 0; i < lit.size(); ++i) {
      differ += lit[i] != shared->reference[i];
      shadowed += lit[i] == 0;
    }
    // Both sides do the same single-precision arithmetic; allow a handful of pixels for
    // rounding in the GPU compiler.
    EXPECT_LE(differ, shared->geometryPixels / 500)
        << differ << " of " << shared->geometryPixels << " pixels differ";
    // This and the next check guard against a mask that is nearly all lit or all shadowed, which
    // would make agreement between the modes meaningless.
    EXPECT_GT(shadowed, shared->geometryPixels / 10);
    EXPECT_LT(shadowed, shared->geometryPixels * 9 / 10);
    if (first.empty()) first = lit;
    // Modes are compared with each other exactly, without the tolerance allowed against the CPU,
    // because they differ in how they walk the tree and not in which triangles they test.
    EXPECT_EQ(lit, first) << "stack and thread modes must give the same mask";
  }

  // Forward mode: MainForwardShadowsPS traces the shadow rays itself while the grid carries this
  // frame's stamp, and must then shade like MainShadowMaskPS over the ray-cast mask; with a stale
  // stamp (another frame's time) it must not read the grid at all and shades everything lit.
  auto worldCode = Compile(kShaders, "WorldViewVS", "vs_5_0", "");
  auto forwardCode = Compile(kShaders, "MainForwardShadowsPS", "ps_5_0", "#define FORWARD_SHADOW_METHOD 3\n");
  auto deferredCode = Compile(kShaders, "MainShadowMaskPS", "ps_5_0", "");
  ASSERT_TRUE(worldCode && forwardCode && deferredCode);
  gfx::Ref<gfx::VertexShader> worldVS;
  gfx::Ref<gfx::PixelShader> forwardPS, deferredPS;
  shared->device->CreateVertexShader(worldCode->GetBufferPointer(), worldCode->GetBufferSize(), nullptr,
                                     worldVS.Put());
  shared->device->CreatePixelShader(forwardCode->GetBufferPointer(), forwardCode->GetBufferSize(), nullptr,
                                    forwardPS.Put());
  shared->device->CreatePixelShader(deferredCode->GetBufferPointer(), deferredCode->GetBufferSize(), nullptr,
                                    deferredPS.Put());
  ASSERT_TRUE(worldVS && forwardPS && deferredPS);
  // Two matrices take 128 bytes, and the remaining 16 are left zero by the code that fills the
  // record.
  gfx::BufferDesc instanceDesc{
      144, gfx::D3D11_USAGE_DYNAMIC, gfx::D3D11_BIND_CONSTANT_BUFFER, gfx::D3D11_CPU_ACCESS_WRITE, 0, 0};
  gfx::Ref<gfx::Buffer> instanceConstants;
  shared->device->CreateBuffer(&instanceDesc, nullptr, instanceConstants.Put());
  auto colour = MakeTexture(kWidth, kHeight, gfx::DXGI_FORMAT_R8G8B8A8_UNORM, gfx::D3D11_BIND_RENDER_TARGET,
                            nullptr, 0);
  auto depthTarget = MakeTexture(kWidth, kHeight, gfx::DXGI_FORMAT_R32_TYPELESS,
                                 gfx::D3D11_BIND_DEPTH_STENCIL | gfx::D3D11_BIND_SHADER_RESOURCE, nullptr, 0);
  gfx::Ref<gfx::RenderTargetView> colourRtv;
  gfx::Ref<gfx::DepthStencilView> depthDsv;
  shared->device->CreateRenderTargetView(colour, nullptr, colourRtv.Put());
  gfx::DepthStencilViewDesc dsvDesc{gfx::DXGI_FORMAT_D32_FLOAT, gfx::D3D11_DSV_DIMENSION_TEXTURE2D, 0, {0}};
  shared->device->CreateDepthStencilView(depthTarget, &dsvDesc, depthDsv.Put());
  // The mask still holds the result of the last ray-cast mode, and the deferred shading below
  // reads it.
  gfx::Ref<gfx::ShaderResourceView> maskSrv;
  shared->device->CreateShaderResourceView(mask, nullptr, maskSrv.Put());
  // A uniform grey surface buffer, so differences in the images come from the shadows and the
  // geometry. The white mask stands for a scene in which every pixel is lit.
  std::vector<uint8_t> grey(kWidth * kHeight * 4, 128), white(kWidth * kHeight * 4, 255);
  auto gbuffer = MakeTexture(kWidth, kHeight, gfx::DXGI_FORMAT_R8G8B8A8_UNORM,
                             gfx::D3D11_BIND_SHADER_RESOURCE, grey.data(), kWidth * 4);
  auto whiteMask = MakeTexture(kWidth, kHeight, gfx::DXGI_FORMAT_R8G8B8A8_UNORM,
                               gfx::D3D11_BIND_SHADER_RESOURCE, white.data(), kWidth * 4);
  gfx::Ref<gfx::ShaderResourceView> gbufferSrv, whiteMaskSrv;
  shared->device->CreateShaderResourceView(gbuffer, nullptr, gbufferSrv.Put());
  shared->device->CreateShaderResourceView(whiteMask, nullptr, whiteMaskSrv.Put());
  gfx::DepthStencilDesc lessWrite{};
  lessWrite.DepthEnable = true;
  lessWrite.DepthWriteMask = gfx::D3D11_DEPTH_WRITE_MASK_ALL;
  lessWrite.DepthFunc = gfx::D3D11_COMPARISON_LESS;
  gfx::Ref<gfx::DepthStencilState> lessState;
  shared->device->CreateDepthStencilState(&lessWrite, lessState.Put());
  gfx::RasterizerDesc cullNone{};
  cullNone.FillMode = gfx::D3D11_FILL_SOLID;
  // Both sides are drawn, so the winding of the boxes and of the ground square does not matter in
  // these renders.
  cullNone.CullMode = gfx::D3D11_CULL_NONE;
  gfx::Ref<gfx::RasterizerState> noneState;
  shared->device->CreateRasterizerState(&cullNone, noneState.Put());

  // The instances plus a ground square that only receives shadows.
  std::vector<gfx::Ref<gfx::Buffer>> vertexBuffers, indexBuffers;
  std::vector<uint32_t> indexCounts;
  std::vector<Mat4> worlds;
  // Expands positions into the 32-byte vertex of the input layout and appends the buffers. The
  // order of the calls decides the mesh number that the draw list uses.
  auto addMesh = [&](const std::vector<float>& positions, const std::vector<uint32_t>& indices) {
    std::vector<float> vertices;
    for (size_t v = 0; v < positions.size() / 3; ++v) {
      vertices.insert(vertices.end(), {positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]});
      vertices.insert(vertices.end(), {0.0f, 0.0f, 0.0f, 0.0f, 0.0f});  // no normal: face normals
    }
    vertexBuffers.push_back(MakeBuffer(static_cast<uint32_t>(vertices.size() * 4),
                                       gfx::D3D11_BIND_VERTEX_BUFFER, vertices.data(), 0, 32));
    indexBuffers.push_back(MakeBuffer(static_cast<uint32_t>(indices.size() * 4), gfx::D3D11_BIND_INDEX_BUFFER,
                                      indices.data(), 0, 4));
    indexCounts.push_back(static_cast<uint32_t>(indices.size()));
  };
  for (const SceneMesh& m : shared->meshes) addMesh(m.positions, m.indices);
  // The same square of half width 200 that the CPU depth uses. It is added after the scene meshes,
  // so its number equals the size of the mesh list.
  addMesh({-200, 0, -200, 200, 0, -200, 200, 0, 200, -200, 0, 200}, {0, 1, 2, 2, 3, 0});
  std::vector<std::pair<size_t, Mat4>> draws;
  for (const SceneInstance& in : shared->instances) draws.push_back({static_cast<size_t>(in.mesh), in.world});
  draws.push_back({shared->meshes.size(), Mat4Identity()});

  // Draws the whole scene with the given pixel shader and returns its pixels. The state is set
  // again on every call, so the calls do not depend on what ran before them.
  auto render = [&](gfx::PixelShader* ps, gfx::ShaderResourceView* shadowMask, float timeFraction) {
    // Works on a copy, so a changed time does not leak into the shared constants or into another
    // test.
    TestViewConstants view = shared->view;
    view.TimeFraction = timeFraction;
    gfx::MappedSubresource m{};
    ctx->Map(viewBuffer, 0, gfx::D3D11_MAP_WRITE_DISCARD, 0, &m);
    std::memcpy(m.pData, &view, sizeof(view));
    ctx->Unmap(viewBuffer, 0);
    const float clearColour[4] = {0, 0, 0, 0};
    gfx::RenderTargetView* target = colourRtv;
    ctx->OMSetRenderTargets(1, &target, depthDsv);
    // Alpha is cleared to zero as well, and countDiffering relies on that to recognise pixels that
    // no triangle covered.
    ctx->ClearRenderTargetView(colourRtv, clearColour);
    ctx->ClearDepthStencilView(depthDsv, gfx::D3D11_CLEAR_DEPTH, 1.0f, 0);
    const gfx::Viewport screen{0, 0, static_cast<float>(kWidth), static_cast<float>(kHeight), 0, 1};
    ctx->RSSetViewports(1, &screen);
    ctx->RSSetState(noneState);
    ctx->OMSetDepthStencilState(lessState, 0);
    ctx->IASetInputLayout(layout);
    ctx->VSSetShader(worldVS);
    ctx->PSSetShader(ps);
    gfx::Buffer* constants[2] = {viewBuffer, instanceConstants};
    ctx->VSSetConstantBuffers(0, 2, constants);
    ctx->PSSetConstantBuffers(0, 2, constants);
    for (uint32_t t = 4; t <= 10; ++t) ctx->PSSetShaderResources(t, 1, srv[t].GetAddressOf());
    // The shadow mask goes to t1 and the surface buffer to t2. The loop above covers t4 to t10,
    // which hold the grid, the nodes and the scene.
    ctx->PSSetShaderResources(1, 1, &shadowMask);
    ctx->PSSetShaderResources(2, 1, gbufferSrv.GetAddressOf());
    for (const auto& [mesh, world] : draws) {
      uint8_t record[144] = {};
      const Mat4 inverse = Mat4Inverse(world);
      std::memcpy(record, &world, 64);
      std::memcpy(record + 64, &inverse, 64);
      // Discarding gives each draw its own version of the buffer, so draws already issued keep the
      // constants they were issued with.
      ctx->Map(instanceConstants, 0, gfx::D3D11_MAP_WRITE_DISCARD, 0, &m);
      std::memcpy(m.pData, record, sizeof(record));
      ctx->Unmap(instanceConstants, 0);
      const uint32_t stride = 32, offset = 0;
      ctx->IASetVertexBuffers(0, 1, vertexBuffers[mesh].GetAddressOf(), &stride, &offset);
      ctx->IASetIndexBuffer(indexBuffers[mesh], gfx::DXGI_FORMAT_R32_UINT, 0);
      ctx->DrawIndexed(indexCounts[mesh], 0, 0);
    }
    ctx->OMSetRenderTargets(0, nullptr, nullptr);
    ctx->CopyResource(staging, colour);
    gfx::MappedSubresource read{};
    // Starts at zero, so a failed Map returns an image that counts as not drawn, and the check on
    // the number of drawn pixels then fails.
    std::vector<uint8_t> pixels(kWidth * kHeight * 4);
    if (ctx->Map(staging, 0, gfx::D3D11_MAP_READ, 0, &read) == gfx::S_OK) {
      for (uint32_t y = 0; y < kHeight; ++y)
        std::memcpy(&pixels[y * kWidth * 4], static_cast<const uint8_t*>(read.pData) + y * read.RowPitch,
                    kWidth * 4);
      ctx->Unmap(staging, 0);
    }
    return pixels;
  };
  // Counts pixels where a colour channel differs by more than 2 of 255, which allows for rounding.
  // Pixels with zero alpha in both images are skipped; one drawn in either image is included.
  // drawn is overwritten on every call.
  auto countDiffering = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t* drawn) {
    uint32_t differ = 0;
    *drawn = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
      if (a[i + 3] == 0 && b[i + 3] == 0) continue;
      ++*drawn;
      bool same = true;
      for (int c = 0; c < 3; ++c) same = same && std::abs(int(a[i + c]) - int(b[i + c])) <= 2;
      differ += same ? 0 : 1;
    }
    return differ;
  };
  // The first, second and fourth renders use the time the grid was built with; the third moves it
  // from 0.25 to 0.375. Both values are exact in binary, so a comparison of the stamp does not
  // depend on rounding.
  const std::vector<uint8_t> forward = render(forwardPS, maskSrv, shared->view.TimeFraction);
  const std::vector<uint8_t> deferred = render(deferredPS, maskSrv, shared->view.TimeFraction);
  const std::vector<uint8_t> stale = render(forwardPS, maskSrv, shared->view.TimeFraction + 0.125f);
  const std::vector<uint8_t> unshadowed = render(deferredPS, whiteMaskSrv, shared->view.TimeFraction);
  uint32_t drawn = 0;
  const uint32_t traced = countDiffering(forward, deferred, &drawn);
  // Checks that the rasterised scene covers about the same pixels as the traced one. Without it,
  // two empty images would agree perfectly.
  EXPECT_GT(drawn, shared->geometryPixels * 9 / 10);
  // Edges differ: the mask was traced from depth-buffer positions, the forward pass from
  // interpolated ones.
  EXPECT_LE(traced, drawn / 50) << traced << " of " << drawn
                                << " forward pixels differ from the deferred ones";
  const uint32_t shadowEffect = countDiffering(deferred, unshadowed, &drawn);
  EXPECT_GT(shadowEffect, drawn / 20) << "the scene must have visible shadows for this to mean anything";
  // No tolerance here: a single shadowed pixel would show that old grid contents were used.
  EXPECT_EQ(countDiffering(stale, unshadowed, &drawn), 0u) << "a stale grid must not be read";
}

// The shadow-map methods on the same scene: ShadowVS renders the 2048 x 2048 map (front faces
// culled), ShadowMaskPS filters it; away from shadow edges the mask agrees with the ray-cast
// reference.
TEST_F(RaycastPassTest, ShadowMapMaskAgreesWithTheReferenceAwayFromEdges) {
  ASSERT_TRUE(shared->device) << "no GL device";
  gfx::Context* ctx = shared->context.Get();
  // This test shares the device, the context and the CPU images with the fixture, but sets every
  // pipeline state it needs and does not rely on the grid test having run.
  gfx::Device* dev = shared->device.Get();

  auto vsShadow = Compile(kShaders, "ShadowVS", "vs_5_0", "");
  auto vsQuad = Compile(kShaders, "PassThroughVS", "vs_5_0", "");
  ASSERT_TRUE(vsShadow && vsQuad);
  gfx::Ref<gfx::VertexShader> shadowVS, quadVS;
  gfx::Ref<gfx::InputLayout> layout;
  dev->CreateVertexShader(vsShadow->GetBufferPointer(), vsShadow->GetBufferSize(), nullptr, shadowVS.Put());
  dev->CreateVertexShader(vsQuad->GetBufferPointer(), vsQuad->GetBufferSize(), nullptr, quadVS.Put());
  const gfx::InputElementDesc elements[3] = {
      {"POSITION", 0, gfx::DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, gfx::D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 2, gfx::DXGI_FORMAT_R32G32B32_FLOAT, 0, gfx::D3D11_APPEND_ALIGNED_ELEMENT,
       gfx::D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 3, gfx::DXGI_FORMAT_R32G32_FLOAT, 0, gfx::D3D11_APPEND_ALIGNED_ELEMENT,
       gfx::D3D11_INPUT_PER_VERTEX_DATA, 0}};
  // Built against ShadowVS and used for the full-screen quad too, so PassThroughVS must accept the
  // same three inputs.
  dev->CreateInputLayout(elements, 3, vsShadow->GetBufferPointer(), vsShadow->GetBufferSize(), layout.Put());
  ASSERT_TRUE(shadowVS && quadVS && layout);

  gfx::BufferDesc viewDesc{sizeof(TestViewConstants),
                           gfx::D3D11_USAGE_DYNAMIC,
                           gfx::D3D11_BIND_CONSTANT_BUFFER,
                           gfx::D3D11_CPU_ACCESS_WRITE,
                           0,
                           0};
  gfx::BufferDesc instanceDesc{
      144, gfx::D3D11_USAGE_DYNAMIC, gfx::D3D11_BIND_CONSTANT_BUFFER, gfx::D3D11_CPU_ACCESS_WRITE, 0, 0};
  gfx::Ref<gfx::Buffer> viewBuffer, instanceBuffer;
  dev->CreateBuffer(&viewDesc, nullptr, viewBuffer.Put());
  dev->CreateBuffer(&instanceDesc, nullptr, instanceBuffer.Put());
  // An assertion in a lambda ends the lambda and not the test, so a failed Map is recorded and the
  // test goes on.
  auto upload = [&](gfx::Buffer* b, const void* data, size_t bytes) {
    gfx::MappedSubresource m{};
    ASSERT_EQ(ctx->Map(b, 0, gfx::D3D11_MAP_WRITE_DISCARD, 0, &m), gfx::S_OK);
    std::memcpy(m.pData, data, bytes);
    ctx->Unmap(b, 0);
  };
  upload(viewBuffer, &shared->view, sizeof(TestViewConstants));

  // Shadow map: typeless depth texture with a depth view and a float view.
  auto map = MakeTexture(2048, 2048, gfx::DXGI_FORMAT_R32_TYPELESS,
                         gfx::D3D11_BIND_DEPTH_STENCIL | gfx::D3D11_BIND_SHADER_RESOURCE, nullptr, 0);
  gfx::DepthStencilViewDesc dsvDesc{gfx::DXGI_FORMAT_D32_FLOAT, gfx::D3D11_DSV_DIMENSION_TEXTURE2D, 0, {0}};
  gfx::ShaderResourceViewDesc srvDesc{};
  srvDesc.Format = gfx::DXGI_FORMAT_R32_FLOAT;
  srvDesc.ViewDimension = gfx::D3D11_SRV_DIMENSION_TEXTURE2D;
  srvDesc.Texture2D = {0, 1};
  gfx::Ref<gfx::DepthStencilView> mapDsv;
  gfx::Ref<gfx::ShaderResourceView> mapSrv;
  dev->CreateDepthStencilView(map, &dsvDesc, mapDsv.Put());
  dev->CreateShaderResourceView(map, &srvDesc, mapSrv.Put());
  ASSERT_TRUE(mapDsv && mapSrv);

  // The remaining fields stay zero, which means no depth bias and no depth clipping: geometry
  // beyond the light's depth range would be clamped to it and not cut away.
  gfx::RasterizerDesc cullFront{};
  cullFront.FillMode = gfx::D3D11_FILL_SOLID;
  cullFront.CullMode = gfx::D3D11_CULL_FRONT;
  gfx::RasterizerDesc cullNone = cullFront;
  cullNone.CullMode = gfx::D3D11_CULL_NONE;
  gfx::Ref<gfx::RasterizerState> frontState, noneState;
  dev->CreateRasterizerState(&cullFront, frontState.Put());
  dev->CreateRasterizerState(&cullNone, noneState.Put());
  gfx::DepthStencilDesc lessWrite{};
  lessWrite.DepthEnable = true;
  lessWrite.DepthWriteMask = gfx::D3D11_DEPTH_WRITE_MASK_ALL;
  lessWrite.DepthFunc = gfx::D3D11_COMPARISON_LESS;
  gfx::DepthStencilDesc depthOff{};
  depthOff.DepthFunc = gfx::D3D11_COMPARISON_ALWAYS;
  gfx::Ref<gfx::DepthStencilState> lessState, offState;
  dev->CreateDepthStencilState(&lessWrite, lessState.Put());
  dev->CreateDepthStencilState(&depthOff, offState.Put());
  gfx::SamplerDesc compare{};
  compare.Filter = gfx::D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT;
  compare.AddressU = compare.AddressV = compare.AddressW = gfx::D3D11_TEXTURE_ADDRESS_BORDER;
  compare.ComparisonFunc = gfx::D3D11_COMPARISON_LESS;
  gfx::SamplerDesc point = compare;
  point.Filter = gfx::D3D11_FILTER_MIN_MAG_MIP_POINT;
  point.ComparisonFunc = gfx::D3D11_COMPARISON_NEVER;
  gfx::SamplerDesc linear = point;
  linear.Filter = gfx::D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  // Ordered by register: s0 point, s1 linear and s2 comparison, the same slots that CheckContract
  // demands of the shaders.
  gfx::Ref<gfx::SamplerState> samplers[3];
  dev->CreateSamplerState(&point, samplers[0].Put());
  dev->CreateSamplerState(&linear, samplers[1].Put());
  dev->CreateSamplerState(&compare, samplers[2].Put());
  gfx::SamplerState* samplerList[3] = {samplers[0], samplers[1], samplers[2]};

  // Depth of the scene from the light.
  ctx->IASetPrimitiveTopology(gfx::D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  ctx->IASetInputLayout(layout);
  ctx->RSSetState(frontState);
  ctx->OMSetDepthStencilState(lessState, 0);
  // A depth-only pass: no colour target here and no pixel shader below, so the rasteriser's depth
  // is the only output.
  ctx->OMSetRenderTargets(0, nullptr, mapDsv);
  const gfx::Viewport mapViewport{0, 0, 2048, 2048, 0, 1};
  ctx->RSSetViewports(1, &mapViewport);
  ctx->ClearDepthStencilView(mapDsv, gfx::D3D11_CLEAR_DEPTH, 1.0f, 0);
  ctx->VSSetShader(shadowVS);
  ctx->PSSetShader(nullptr);
  gfx::Buffer* constants[2] = {viewBuffer, instanceBuffer};
  ctx->VSSetConstantBuffers(0, 2, constants);
  std::vector<gfx::Ref<gfx::Buffer>> vertexBuffers, indexBuffers;
  // The ground is left out, as it is in the CPU reference, so it receives shadows without casting
  // any.
  for (const SceneMesh& m : shared->meshes) {
    std::vector<float> vertices;
    for (size_t v = 0; v < m.positions.size() / 3; ++v) {
      vertices.insert(vertices.end(), {m.positions[3 * v], m.positions[3 * v + 1], m.positions[3 * v + 2]});
      vertices.insert(vertices.end(), {0.0f, 1.0f, 0.0f, 0.0f, 0.0f});
    }
    vertexBuffers.push_back(MakeBuffer(static_cast<uint32_t>(vertices.size() * 4),
                                       gfx::D3D11_BIND_VERTEX_BUFFER, vertices.data(), 0, 32));
    indexBuffers.push_back(MakeBuffer(static_cast<uint32_t>(m.indices.size() * 4),
                                      gfx::D3D11_BIND_INDEX_BUFFER, m.indices.data(), 0, 4));
  }
  for (const SceneInstance& in : shared->instances) {
    uint8_t record[144] = {};
    std::memcpy(record, &in.world, 64);
    std::memcpy(record + 64, &in.inverse, 64);
    // Uploaded before each draw, because all instances share this one constant buffer.
    upload(instanceBuffer, record, sizeof(record));
    const size_t m = static_cast<size_t>(in.mesh);
    const uint32_t stride = 32, offset = 0;
    ctx->IASetVertexBuffers(0, 1, vertexBuffers[m].GetAddressOf(), &stride, &offset);
    ctx->IASetIndexBuffer(indexBuffers[m], gfx::DXGI_FORMAT_R32_UINT, 0);
    ctx->DrawIndexed(static_cast<uint32_t>(shared->meshes[m].indices.size()), 0, 0);
  }
  // The map must no longer be bound as a depth target when the mask pass samples it.
  ctx->OMSetRenderTargets(0, nullptr, nullptr);

  // Scene depth for the mask pass, and the mask target.
  auto sceneDepth = MakeTexture(kWidth, kHeight, gfx::DXGI_FORMAT_R32_FLOAT, gfx::D3D11_BIND_SHADER_RESOURCE,
                                shared->depth.data(), kWidth * 4);
  gfx::Ref<gfx::ShaderResourceView> sceneDepthSrv;
  dev->CreateShaderResourceView(sceneDepth, nullptr, sceneDepthSrv.Put());
  auto mask = MakeTexture(kWidth, kHeight, gfx::DXGI_FORMAT_R8G8B8A8_UNORM,
                          gfx::D3D11_BIND_RENDER_TARGET | gfx::D3D11_BIND_SHADER_RESOURCE, nullptr, 0);
  gfx::Ref<gfx::RenderTargetView> maskRtv;
  dev->CreateRenderTargetView(mask, nullptr, maskRtv.Put());
  auto staging = MakeTexture(kWidth, kHeight, gfx::DXGI_FORMAT_R8G8B8A8_UNORM, 0, nullptr, 0,
                             gfx::D3D11_USAGE_STAGING, gfx::D3D11_CPU_ACCESS_READ);
  const float quad[4][8] = {{-1, 1, 0, 0, 0, 1, 0, 0},
                            {1, 1, 0, 0, 0, 1, 1, 0},
                            {1, -1, 0, 0, 0, 1, 1, 1},
                            {-1, -1, 0, 0, 0, 1, 0, 1}};
  const uint32_t quadIndices[6] = {0, 1, 2, 2, 3, 0};
  auto quadVertices = MakeBuffer(sizeof(quad), gfx::D3D11_BIND_VERTEX_BUFFER, quad, 0, 32);
  auto quadIndexBuffer = MakeBuffer(sizeof(quadIndices), gfx::D3D11_BIND_INDEX_BUFFER, quadIndices, 0, 4);

  // Pixels whose 5 x 5 neighbourhood in the reference is all lit or all shadowed.
  std::vector<uint8_t> interior(kWidth * kHeight, 0);
  uint32_t interiorCount = 0;
  // The loops stay two pixels away from each border, so the 5 by 5 neighbourhood never leaves the
  // image.
  for (uint32_t y = 2; y + 2 < kHeight; ++y) {
    for (uint32_t x = 2; x + 2 < kWidth; ++x) {
      const size_t i = y * kWidth + x;
      if (shared->depth[i] >= 1.0f) continue;
      bool uniform = true;
      for (int dy = -2; dy <= 2 && uniform; ++dy)
        for (int dx = -2; dx <= 2 && uniform; ++dx) {
          // A negative offset turns into a large unsigned number, and the sum wraps back to the
          // intended index: for y = 2 and dy = -2 the row is 0. All terms are 32-bit, so the wrap
          // is complete before the result is widened to size_t.
          const size_t j = (y + static_cast<uint32_t>(dy)) * kWidth + x + static_cast<uint32_t>(dx);
          // A background neighbour also disqualifies the pixel, which removes outlines against the
          // sky along with shadow edges.
          uniform = shared->depth[j] < 1.0f && shared->reference[j] == shared->reference[i];
        }
      interior[i] = uniform ? 1 : 0;
      interiorCount += uniform ? 1 : 0;
    }
  }
  // Makes sure that enough pixels remain for the percentage below to mean something.
  ASSERT_GT(interiorCount, shared->geometryPixels / 4);

  // Both filters read the same shadow map, which is rendered once above; only the pixel shader
  // changes.
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    char defines[64];
    std::snprintf(defines, sizeof(defines), "#define SHADOW_MASK_METHOD %d\n", method);
    auto psCode = Compile(kShaders, "ShadowMaskPS", "ps_5_0", defines);
    ASSERT_TRUE(psCode);
    gfx::Ref<gfx::PixelShader> ps;
    dev->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, ps.Put());
    ASSERT_TRUE(ps);
    // The shadow-map pass left front-face culling and the depth test switched on. Either could
    // remove the quad, so both are replaced before it is drawn.
    ctx->RSSetState(noneState);
    ctx->OMSetDepthStencilState(offState, 0);
    gfx::RenderTargetView* target = maskRtv;
    ctx->OMSetRenderTargets(1, &target, nullptr);
    const gfx::Viewport screen{0, 0, static_cast<float>(kWidth), static_cast<float>(kHeight), 0, 1};
    ctx->RSSetViewports(1, &screen);
    ctx->VSSetShader(quadVS);
    ctx->PSSetShader(ps);
    ctx->PSSetConstantBuffers(0, 1, viewBuffer.GetAddressOf());
    ctx->PSSetShaderResources(0, 1, mapSrv.GetAddressOf());
    // The depth comes from the CPU trace and not from a rasterised pass, so the receivers are the
    // same points that the reference was computed for.
    ctx->PSSetShaderResources(3, 1, sceneDepthSrv.GetAddressOf());
    ctx->PSSetSamplers(0, 3, samplerList);
    const uint32_t stride = 32, offset = 0;
    ctx->IASetVertexBuffers(0, 1, quadVertices.GetAddressOf(), &stride, &offset);
    ctx->IASetIndexBuffer(quadIndexBuffer, gfx::DXGI_FORMAT_R32_UINT, 0);
    ctx->DrawIndexed(6, 0, 0);
    ctx->OMSetRenderTargets(0, nullptr, nullptr);
    ctx->CopyResource(staging, mask);
    gfx::MappedSubresource read{};
    ASSERT_EQ(ctx->Map(staging, 0, gfx::D3D11_MAP_READ, 0, &read), gfx::S_OK);
    uint32_t agree = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const size_t i = y * kWidth + x;
        if (!interior[i]) continue;
        // A filtered value may lie between lit and shadowed, so it is rounded to the nearer one
        // before the comparison.
        const uint8_t lit = static_cast<const uint8_t*>(read.pData)[y * read.RowPitch + 4 * x] > 127 ? 1 : 0;
        agree += lit == shared->reference[i];
      }
    ctx->Unmap(staging, 0);
    // Up to 5 percent may disagree, since a map of limited resolution can still differ from exact
    // rays on thin geometry away from the edges seen in the reference.
    EXPECT_GE(agree, interiorCount * 95 / 100)
        << agree << " of " << interiorCount << " interior pixels agree";
  }
}

}  // namespace
