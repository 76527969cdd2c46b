/*
 * Checks a registry that numbers names by first request and keeps one pointer per number.
 * Requesting and registering share the numbering, so an index can be taken before its value
 * exists. Unknown indices give "unknown" or null instead of failing.
 */
#include "gpu/shader_param_registry.h"

#include <gtest/gtest.h>

namespace {

struct SResource {
  int Id;
};

TEST(CShaderParamRegistry, IndicesInOrderOfFirstRequestAndStable) {
  CShaderParamRegistry<SResource> registry;
  struct SCase {
    const char* Name;
    uint16_t Index;
  };
  // Repeats return the first index; the comparison is byte-wise and case-sensitive.
  const SCase cases[] = {{"g_textureShadowMask", 0},
                         {"g_GBufferA", 1},
                         {"g_textureShadowMask", 0},
                         {"g_gbuffera", 2},
                         {"g_GBufferA ", 3},
                         {"g_GBufferA", 1},
                         {"", 4},
                         {"g_dataBVHTree0", 5}};
  for (const SCase& c : cases) EXPECT_EQ(registry.GetIndex(c.Name), c.Index) << '"' << c.Name << '"';
  // Eight requests with two repeats leave six names.
  EXPECT_EQ(registry.Count(), 6u);
}

TEST(CShaderParamRegistry, GetNameOfKnownAndUnknownIndices) {
  CShaderParamRegistry<SResource> registry;
  registry.GetIndex("b");
  registry.GetIndex("a");
  const struct {
    uint32_t index;
    const char* name;
  } cases[] = {{0, "b"}, {1, "a"}, {2, "unknown"}, {65535, "unknown"}, {0xFFFFFFFFu, "unknown"}};
  for (const auto& c : cases) EXPECT_EQ(registry.GetName(c.index), c.name) << c.index;
}

TEST(CShaderParamRegistry, RegisterStoresValueAtTheNamesIndex) {
  CShaderParamRegistry<SResource> registry;
  SResource a{1}, b{2};
  const uint16_t requested = registry.GetIndex("g_A");  // as reflection does before registration
  // Registered in the reverse order of the indices: g_A already holds 0, so g_B gets 1. Storing by
  // order of registration would swap the two values.
  registry.Register("g_B", &b);
  registry.Register("g_A", &a);
  EXPECT_EQ(registry.GetValue(requested), &a);
  EXPECT_EQ(registry.GetValue(registry.GetIndex("g_B")), &b);
  // The lookup itself adds the name, at index 2 with no value yet, whereas 1000 lies past the end.
  EXPECT_EQ(registry.GetValue(registry.GetIndex("g_Unregistered")), nullptr);
  EXPECT_EQ(registry.GetValue(1000), nullptr);
}

}  // namespace
