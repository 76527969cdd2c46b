/*
 * Draws the tweakable listing through a real CTextRenderer on the recording trace device, then
 * decodes the glyph vertices it uploaded back into lines of text. The fixture sets a key, draws
 * and flushes one frame, and returns the lines keyed by their vertical position, so a test can
 * compare both the text on screen and the indices left behind. The tweakables are globals shared
 * by the whole process, which is why their indices are saved before and restored after each test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "gfx/trace/trace.h"
#include "text_test_support.h"
#include "ui/text_renderer.h"
#include "ui/tweakable.h"
#include "ui/tweakable_listing.h"

namespace {

using gfx::trace::Call;

// The tests, the renderer and the glyph decoder share this one size, so the positions expected
// below are pixels of a single target.
constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;

// Virtual-key codes.
constexpr int32_t kKeyE = 'E', kKeyM = 'M', kKeyZ = 'Z', kKeyR = 'R', kKeyX = 'X';
// Keypad digits have codes of their own: keypad 4 is 100, while the main keyboard's '4' is 52. The
// cases below check that they step nothing.
constexpr int32_t kNumpad4 = 100, kNumpad5 = 101, kNumpad6 = 102, kNumpad8 = 104;

// The tweakables the listing shows. ListingKeys compares the indices of this whole set, so a key
// that also moves a neighbour is caught.
CTweakable* const kListed[] = {&g_RenderScene,     &g_AnimateSun,    &g_Animate,      &g_SmoothNormals,
                               &g_VisualizeBounds, &g_BenchmarkType, &g_ShadowMethod, &g_ShadowScale,
                               &g_ThreadMode,      &g_StackMode,     &g_BVHStackSize, &g_VisualizePass};

// Runs frames of the listing on the trace backend and reads back what they drew.
class ListingTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    // The options sit in a global and outlast a single test, so later tests find them already
    // there.
    if (g_ShadowScale.Options.empty()) AddShadowScaleOptions();
    // Saves the whole registry, not just the listed ones, and does so before the first ASSERT:
    // gtest still runs TearDown after a fatal failure in SetUp, and the list must be complete by
    // then.
    for (CTweakable* t = CTweakable::Head(); t; t = t->Next) saved.emplace_back(t, t->Index);
    ASSERT_TRUE(set.Create(kWidth, kHeight));
    ASSERT_TRUE(text.Init(set.Device, set.Context));
    text.Width = kWidth;
    text.Height = kHeight;
  }
  void TearDown() override {
    text.Release();
    // Assigns Index directly, so the saved number comes back exactly, without the clamping of
    // SetIndex.
    for (auto [t, index] : saved) t->Index = index;
  }

  // One frame: the key, the listing, the flush. Returns the lines drawn, by line position.
  std::map<int, std::string> Frame(int32_t key, uint32_t modifiers) {
    text.PressedKey = key;
    text.Modifiers = modifiers;
    return FrameWithCurrentKey();
  }
  // A frame that leaves the key fields as the previous frame left them.
  std::map<int, std::string> FrameWithCurrentKey() {
    // Drawing moves CursorY down and the flush leaves it there, so without this reset a second
    // frame's lines would start at 251 instead of 0 and the expected positions would not match.
    text.CursorY = 0;
    DrawTweakableListing(text);
    EXPECT_TRUE(text.Flush());
    // The flush must consume the key; checking it here covers each frame the tests run.
    EXPECT_EQ(text.PressedKey, 0);
    return LastLines();
  }
  // The trace keeps the calls of earlier frames too, so the loop runs to the end and the last
  // match wins. An Unmap counts only when its data has the size of the text vertex buffer, which
  // passes over uploads of other sizes.
  std::map<int, std::string> LastLines() {
    gfx::trace::Trace& trace = *gfx::trace::Of(set.Device.Get());
    const Call* unmap = nullptr;
    const Call* draw = nullptr;
    for (const Call& c : trace.Calls()) {
      if (c.name == "Unmap" && c.data.size() == CTextRenderer::kVertexBufferBytes) unmap = &c;
      if (c.name == "Draw") draw = &c;
    }
    if (!unmap || !draw) return {};
    // The Draw arguments begin with the vertex count, and stoul stops at the first character after
    // it. The upload is the whole buffer, so this count bounds what belongs to the frame.
    const size_t count = std::stoul(draw->args);
    glyphs = text_test::DecodeGlyphs(reinterpret_cast<const STextVertex*>(unmap->data.data()), count, kWidth,
                                     kHeight);
    return text_test::Lines(glyphs);
  }

  // Declared before text so that it is destroyed after it; the renderer was initialised with this
  // device and context.
  text_test::SDeviceSet set;
  CTextRenderer text;
  std::vector<std::pair<CTweakable*, int32_t>> saved;
  // Filled by LastLines, for tests that need colours and positions as well as text. It keeps its
  // old content when no draw was found.
  std::vector<text_test::SGlyphAt> glyphs;
};

// Relies on the default indices. Lines are 20 apart except after the benchmark line, where 100 is
// followed by 131, and the cursor ends one line below the last: 231 + 20 = 251.
TEST_F(ListingTrace, ListsTheTwelveTweakablesWithLabelsAndColours) {
  const std::map<int, std::string> lines = Frame(0, 0);
  const std::map<int, std::string> expected = {
      {0, "'e' g_RenderScene = City"},
      {20, "'6' g_AnimateSun = no"},
      {40, "'5' g_Animate = off"},
      {60, "'8' g_SmoothNormals = no"},
      {80, "'7' g_VisualizeBounds = on"},
      {100, "'b' g_BenchmarkType (press F3 to start) = BVHStackSize"},
      {131, "'M' g_ShadowMethod = BHV Raycast Shadows (with light space shadow caster grid)"},
      {151, "'R' g_ShadowScale (affects range, also quality in for non BVH shadows) = 1.10"},
      {171, "'p' g_ThreadMode = NormalDispatch"},
      {191, "'q' g_StackMode = Local"},
      {211, "'Z' g_BVHStackSize = 16"},
      {231, "'4' g_VisualizePass = off"},
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(text.CursorY, 251);
  for (const text_test::SGlyphAt& g : glyphs) {
    // The x position tells a label glyph from a text glyph, since each part has its own colour.
    if (g.x < kListingTextX) {
      EXPECT_GE(g.x, kListingLabelX);
      EXPECT_EQ(g.Colour, 0xFF44FF44u);
    } else {
      EXPECT_EQ(g.Colour, 0xFFFFCCCCu);
    }
  }
}

// Key, Shift, the tweakable's index before, the option its line shows, its index after the
// frame. Every other listed tweakable must keep its index.
struct SKeyCase {
  const char* What;
  CTweakable* Tweakable;
  int32_t Start;
  int32_t Key;
  uint32_t Modifiers;
  const char* Shown;
  int32_t After;
};

class ListingKeys : public ListingTrace, public ::testing::WithParamInterface<SKeyCase> {};

TEST_P(ListingKeys, StepsOnlyTheTweakableOfTheKey) {
  const SKeyCase& c = GetParam();
  c.Tweakable->Index = c.Start;
  std::vector<int32_t> others;
  // Taken after Start is set and before the frame, so any difference afterwards comes from the
  // key.
  for (CTweakable* t : kListed) others.push_back(t->Index);
  const std::map<int, std::string> lines = Frame(c.Key, c.Modifiers);
  EXPECT_EQ(c.Tweakable->Index, c.After);
  bool found = false;
  for (const auto& [y, line] : lines) {
    const std::string suffix = c.Tweakable->Name + " = " + c.Shown;
    // Skips the four characters of the label, such as 'Z' with its quotes and the space, then
    // compares through to the end of the line, so an expected 1 does not match a shown 15. The
    // size test comes first because compare throws when the position is beyond the string.
    if (line.size() > 4 && line.compare(4, std::string::npos, suffix) == 0) found = true;
  }
  EXPECT_TRUE(found) << "no line shows " << c.Tweakable->Name << " = " << c.Shown;
  for (size_t i = 0; i < std::size(kListed); ++i) {
    if (kListed[i] != c.Tweakable) {
      EXPECT_EQ(kListed[i]->Index, others[i]) << kListed[i]->Name;
    }
  }
}

// The step is taken before the line is drawn, so Shown is normally the option at After.
// g_BVHStackSize differs at zero: from 23, the last of 24 options, it wraps to 0, the line shows
// 0, and the index then moves on to 1. Stepping back from 1 also passes through 0 and ends at 1
// again.
const SKeyCase kKeyCases[] = {
    {"E wraps Sponza to City", &g_RenderScene, 4, kKeyE, 0, "City", 0},
    {"E steps forward", &g_RenderScene, 1, kKeyE, 0, "SingleHouse", 2},
    {"Shift+E does nothing", &g_RenderScene, 4, kKeyE, 1, "Sponza", 4},
    {"M steps forward", &g_ShadowMethod, 1, kKeyM, 0, "ShadowmapArea(not meant to be a comparison)", 2},
    {"M wraps forward", &g_ShadowMethod, 3, kKeyM, 0, "Off", 0},
    {"Shift+M steps back", &g_ShadowMethod, 2, kKeyM, 1, "ShadowmapPCF(not meant to be a comparison)", 1},
    {"Shift+M wraps back", &g_ShadowMethod, 0, kKeyM, 1,
     "BHV Raycast Shadows (with light space shadow caster grid)", 3},
    {"6 steps", &g_AnimateSun, 0, '6', 0, "yes", 1},
    {"Shift+6 steps the same way", &g_AnimateSun, 1, '6', 1, "no", 0},
    {"keypad 6 does nothing", &g_AnimateSun, 0, kNumpad6, 0, "no", 0},
    {"keypad 5 does nothing", &g_Animate, 0, kNumpad5, 0, "off", 0},
    {"keypad 8 does nothing", &g_SmoothNormals, 0, kNumpad8, 1, "no", 0},
    {"keypad 4 does nothing", &g_VisualizePass, 1, kNumpad4, 0, "on", 1},
    {"5 steps", &g_Animate, 1, '5', 0, "off", 0},
    {"7 steps", &g_VisualizeBounds, 0, '7', 0, "off", 1},
    {"8 steps", &g_SmoothNormals, 0, '8', 0, "yes", 1},
    {"4 steps", &g_VisualizePass, 0, '4', 0, "on", 1},
    {"B steps", &g_BenchmarkType, 4, 'B', 0, "Alignment Spike to test Stats", 0},
    {"R wraps forward", &g_ShadowScale, 29, kKeyR, 0, "0.10", 0},
    {"Shift+R wraps back", &g_ShadowScale, 0, kKeyR, 1, "3.00", 29},
    {"P steps", &g_ThreadMode, 0, 'P', 0, "PersistentThread", 1},
    {"Q wraps", &g_StackMode, 3, 'Q', 0, "Local", 0},
    {"Z at 23 shows 0, then 1", &g_BVHStackSize, 23, kKeyZ, 0, "0", 1},
    {"Shift+Z at 1 shows 0, then 1", &g_BVHStackSize, 1, kKeyZ, 1, "0", 1},
    {"Shift+Z at 16 steps back", &g_BVHStackSize, 16, kKeyZ, 1, "15", 15},
    {"an unused letter does nothing", &g_RenderScene, 2, kKeyX, 0, "SingleHouse", 2},
    {"no key does nothing", &g_ShadowMethod, 3, 0, 0,
     "BHV Raycast Shadows (with light space shadow caster grid)", 3},
};

INSTANTIATE_TEST_SUITE_P(Keys, ListingKeys, ::testing::ValuesIn(kKeyCases),
                         [](const ::testing::TestParamInfo<SKeyCase>& info) {
                           std::string name;
                           for (const char* p = info.param.What; *p; ++p) {
                             // gtest accepts only letters, digits and underscores here, so
                             // "Shift+E does nothing" becomes Shift_E_does_nothing. Descriptions
                             // must still differ after this replacement. The cast matters because
                             // isalnum is undefined for negative char values.
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST_F(ListingTrace, StackSizeZeroShowsForOneFrameOnly) {
  g_BVHStackSize.Index = 23;
  EXPECT_EQ(Frame(kKeyZ, 0).at(211), "'Z' g_BVHStackSize = 0");
  EXPECT_EQ(g_BVHStackSize.Index, 1);
  // No key is pressed in this frame, so the 1 it shows was stored during the frame before.
  EXPECT_EQ(Frame(0, 0).at(211), "'Z' g_BVHStackSize = 1");
  EXPECT_EQ(g_BVHStackSize.Index, 1);
}

// The flush clears the key, so one key-down steps once however many frames follow.
TEST_F(ListingTrace, OneKeyDownStepsOnce) {
  g_ShadowMethod.Index = 0;
  text.PressedKey = kKeyM;
  text.Modifiers = 0;
  // Uses the variant that does not set the key again; Frame would press it anew each time and the
  // index would reach 3.
  FrameWithCurrentKey();
  FrameWithCurrentKey();
  FrameWithCurrentKey();
  EXPECT_EQ(g_ShadowMethod.Index, 1);
}

}  // namespace
