// Ray-cast shadows of the real renderer against an independent reference. Each scene is
// rendered headless on the GL device at its camera preset, at a reduced back-buffer size; the
// scene depth and the shadow mask are read back, and the same shadow rays are cast with Embree
// from the positions the depth gives (see shadow_comparison.h for the reference's rules, the
// bias and the pixels it leaves out). Checked:
//   - the ray-cast mask of every scene agrees with Embree on at least 99 % of the decided pixels,
//     and where it does not, the pass's own ray (same start, cast by Embree) explains all but
//     0.1 % of the compared pixels: the rest would be errors of the grid or the traversal;
//   - the PCF shadow-map mask agrees with the ray-cast mask on at least 95 % of the decided
//     pixels inside the shadow map's light box and away from shadow edges;
//   - all four stack modes under both thread modes give masks identical to each other;
//   - every g_BVHStackSize from 1 to 23 and the smallest and largest g_ShadowScale stay correct.
// Images of every scene with every method go to artifacts/reference/, and the mismatch image of
// a failing comparison next to them.
#include <gtest/gtest.h>

#ifdef PENUMBRIX_REFERENCE_NO_EMBREE

TEST(ShadowReference, NeedsEmbree) { GTEST_SKIP() << "Embree 3 was not found at configure time"; }

#else

#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "reference/embree_reference.h"
#include "reference/headless_scene.h"
#include "reference/shadow_comparison.h"
#include "ui/tweakable.h"

namespace {

constexpr uint32_t kWidth = 480;
constexpr uint32_t kHeight = 270;
constexpr uint32_t kLoadFrameLimit = 400;
constexpr double kRaycastAgreement = 0.99;
constexpr double kShadowmapAgreement = 0.95;
// Of the pixels where mask and reference disagree, those that the pass's own ray (cast by Embree)
// does not explain are traversal errors; they may be at most this share of the compared pixels
// (the two triangle tests may differ on rays through an edge).
constexpr double kMaxTraversalShare = 0.001;
// A decided comparison needs most of the picture: at most this share of the pixels with
// geometry may be left out, and at least this share of all pixels compared.
constexpr double kMaxExcludedShare = 0.10;
constexpr double kMinComparedShare = 0.20;
constexpr int kShadowmapEdgeRadius = 2;
constexpr float kShadowmapBoxMargin = 0.02f;

constexpr int32_t kMethodOff = 0;
constexpr int32_t kMethodPcf = 1;
constexpr int32_t kMethodArea = 2;
constexpr int32_t kMethodRaycast = 3;
const char* const kMethodNames[] = {"off", "pcf", "area", "raycast"};

struct SSceneCase {
  int32_t Index;
  const char* Name;
};
const SSceneCase kScenes[] = {
    {0, "City"}, {1, "ManyHouses"}, {2, "SingleHouse"}, {3, "ManyBenches"}, {4, "Sponza"}};

const std::string kArtifacts = "artifacts/reference/";

// PENUMBRIX_REFERENCE_IMAGES=all also writes the mismatch images of comparisons that pass.
bool AllMismatchImages() {
  const char* value = std::getenv("PENUMBRIX_REFERENCE_IMAGES");
  return value && std::string(value) == "all";
}

void PrintTo(const SSceneCase& scene, std::ostream* out) { *out << scene.Name; }

// One renderer per process: the GPU timer and the render-mesh environment are process-wide.
CHeadlessScene* SharedScene(std::string& error) {
  static std::string initError;
  static CHeadlessScene* scene = [] {
    auto* s = new CHeadlessScene;
    if (!s->Init(kWidth, kHeight, initError)) {
      delete s;
      return static_cast<CHeadlessScene*>(nullptr);
    }
    return s;
  }();
  error = initError;
  return scene;
}

// Every tweakable back to the index it had when the first test started.
void RestoreDefaultTweakables() {
  static const std::map<CTweakable*, int32_t> defaults = [] {
    std::map<CTweakable*, int32_t> d;
    for (CTweakable* t = CTweakable::Head(); t; t = t->Next) d[t] = t->Index;
    return d;
  }();
  for (const auto& [tweakable, index] : defaults) tweakable->SetIndex(index);
}

class ShadowReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    scene_ = SharedScene(error);
    ASSERT_NE(scene_, nullptr) << error;
    RestoreDefaultTweakables();
  }

  void Load(const SSceneCase& scene) {
    std::string error;
    ASSERT_TRUE(scene_->LoadScene(scene.Index, kLoadFrameLimit, error)) << scene.Name << ": " << error;
    ASSERT_FALSE(scene_->Renderer().GetScene().BufferExceeded) << scene.Name;
  }

  // Ticks one frame with the current tweakables and reads it back.
  void Render(SShadowFrame& frame) {
    ASSERT_TRUE(scene_->Tick()) << "a shader variant does not compile";
    std::string error;
    ASSERT_TRUE(scene_->Capture(frame, error)) << error;
  }

  // The reference for the frame just rendered, the instances as that frame placed them.
  void Reference(const SShadowFrame& frame, SReferenceMask& reference) {
    CRenderer& renderer = scene_->Renderer();
    ASSERT_TRUE(embree_.Build(renderer.GetScene(), &renderer.GetQuadMesh()));
    ASSERT_GT(embree_.CasterTriangles(), 0u) << "no caster in the scene";
    reference = ComputeReferenceMask(embree_, frame);
    // A reference that decides little, or sees no shadow at all, proves nothing.
    const double geometry = static_cast<double>(reference.Geometry());
    const size_t excluded = reference.Geometry() - reference.Compared();
    EXPECT_LE(static_cast<double>(excluded), kMaxExcludedShare * geometry) << reference.Describe();
    EXPECT_GE(static_cast<double>(reference.Compared()),
              kMinComparedShare * static_cast<double>(reference.Pixels()))
        << reference.Describe();
    EXPECT_GT(reference.Counts[kPixelShadowed], reference.Compared() / 100) << reference.Describe();
    EXPECT_GT(reference.Counts[kPixelLit], reference.Compared() / 100) << reference.Describe();
  }

  // The mask against the reference; writes the mismatch image when it agrees too little.
  void ExpectAgreement(const SShadowFrame& frame, const SReferenceMask& reference, const std::string& label) {
    const SAgreement agreement = CompareWithReference(reference, frame.Mask);
    const SMismatchCauses causes = ExplainMismatches(embree_, reference, frame);
    // For the record: the same over the sun-facing pixels alone.
    SReferenceMask sunFacing = reference;
    for (uint8_t& k : sunFacing.Classes)
      if (k == kPixelFacingAway) k = kPixelNotCompared;
    const SAgreement facing = CompareWithReference(sunFacing, frame.Mask);
    std::printf("[ reference ] %s: %s (%s); sun-facing %.3f %%; %s\n", label.c_str(),
                agreement.Describe().c_str(), causes.Describe().c_str(), 100.0 * facing.Fraction(),
                reference.Describe().c_str());
    EXPECT_GE(agreement.Fraction(), kRaycastAgreement) << label << ": " << agreement.Describe();
    EXPECT_LE(static_cast<double>(causes.ByTraversal),
              kMaxTraversalShare * static_cast<double>(agreement.Compared))
        << label << ": " << causes.Describe();
    if (agreement.Fraction() < kRaycastAgreement ||
        static_cast<double>(causes.ByTraversal) >
            kMaxTraversalShare * static_cast<double>(agreement.Compared) ||
        AllMismatchImages()) {
      const std::string path = kArtifacts + label + "_mismatch.png";
      if (EnsureParentFolders(path) &&
          WriteRgbaPng(path, frame.Width, frame.Height, MismatchImage(reference, frame.Mask)))
        std::printf("[ reference ] mismatch image: %s\n", path.c_str());
    }
  }

  void WriteImages(const SShadowFrame& frame, const std::string& label) {
    const std::string base = kArtifacts + label;
    EXPECT_TRUE(EnsureParentFolders(base));
    EXPECT_TRUE(scene_->WriteBackBuffer(base + ".png")) << base;
    EXPECT_TRUE(WriteGreyPng(base + "_mask.png", frame.Width, frame.Height, frame.Mask)) << base;
  }

  CHeadlessScene* scene_ = nullptr;
  CEmbreeShadowReference embree_;
};

class SceneReferenceTest : public ShadowReferenceTest, public ::testing::WithParamInterface<SSceneCase> {};

// The ray-cast mask against Embree, with an image of every shadow method of the scene.
TEST_P(SceneReferenceTest, RaycastMaskAgreesWithEmbree) {
  const SSceneCase& scene = GetParam();
  ASSERT_NO_FATAL_FAILURE(Load(scene));
  const std::string name = scene.Name;
  for (int32_t method : {kMethodOff, kMethodPcf, kMethodArea, kMethodRaycast}) {
    g_ShadowMethod.SetIndex(method);
    SShadowFrame frame;
    ASSERT_NO_FATAL_FAILURE(Render(frame));
    WriteImages(frame, name + "_" + kMethodNames[method]);
    if (method != kMethodRaycast) continue;
    SReferenceMask reference;
    ASSERT_NO_FATAL_FAILURE(Reference(frame, reference));
    ExpectAgreement(frame, reference, name + "_raycast");
  }
}

// PCF against the ray-cast mask of the same view, where the shadow map covers the scene and away
// from shadow edges (the filter softens them and its depth bias moves them).
TEST_P(SceneReferenceTest, PcfMaskAgreesWithRaycastInsideLightBox) {
  const SSceneCase& scene = GetParam();
  ASSERT_NO_FATAL_FAILURE(Load(scene));
  g_ShadowMethod.SetIndex(kMethodRaycast);
  SShadowFrame raycast, pcf;
  ASSERT_NO_FATAL_FAILURE(Render(raycast));
  SReferenceMask reference;
  ASSERT_NO_FATAL_FAILURE(Reference(raycast, reference));
  g_ShadowMethod.SetIndex(kMethodPcf);
  ASSERT_NO_FATAL_FAILURE(Render(pcf));
  ASSERT_EQ(pcf.Depth, raycast.Depth) << "the view changed between the two frames";

  const SReferenceMask held = ShadowmapReference(reference, raycast.Mask, pcf.Constants.LightViewProj,
                                                 kShadowmapBoxMargin, kShadowmapEdgeRadius);
  const SAgreement agreement = CompareWithReference(held, pcf.Mask);
  std::printf("[ reference ] %s pcf vs raycast: %s\n", scene.Name, agreement.Describe().c_str());
  // The light box of the shadow map must hold enough of the view to say something.
  const bool enough = agreement.Compared >= reference.Pixels() / 50;
  EXPECT_TRUE(enough) << scene.Name << ": " << agreement.Describe();
  EXPECT_GE(agreement.Fraction(), kShadowmapAgreement) << scene.Name << ": " << agreement.Describe();
  if (!enough || agreement.Fraction() < kShadowmapAgreement || AllMismatchImages()) {
    const std::string path = kArtifacts + scene.Name + "_pcf_vs_raycast_mismatch.png";
    if (EnsureParentFolders(path)) WriteRgbaPng(path, pcf.Width, pcf.Height, MismatchImage(held, pcf.Mask));
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneReferenceTest, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<SSceneCase>& info) { return info.param.Name; });

// Where the traversal stack lives and how threads are laid out is a matter of speed only.
TEST_F(ShadowReferenceTest, EveryStackAndThreadModeGivesTheSameMask) {
  const SSceneCase& scene = kScenes[1];  // ManyHouses: long cell lists over 200 instances
  ASSERT_NO_FATAL_FAILURE(Load(scene));
  g_ShadowMethod.SetIndex(kMethodRaycast);
  SShadowFrame first;
  ASSERT_NO_FATAL_FAILURE(Render(first));
  SReferenceMask reference;
  ASSERT_NO_FATAL_FAILURE(Reference(first, reference));
  ExpectAgreement(first, reference, std::string(scene.Name) + "_stack0_thread0");
  for (int32_t threadMode = 0; threadMode < 2; ++threadMode) {
    for (int32_t stackMode = 0; stackMode < 4; ++stackMode) {
      if (threadMode == 0 && stackMode == 0) continue;
      g_ThreadMode.SetIndex(threadMode);
      g_StackMode.SetIndex(stackMode);
      SShadowFrame frame;
      ASSERT_NO_FATAL_FAILURE(Render(frame));
      size_t differing = 0;
      for (size_t i = 0; i < frame.Mask.size(); ++i) differing += frame.Mask[i] != first.Mask[i];
      const std::string label = std::string(scene.Name) + "_stack" + std::to_string(stackMode) + "_thread" +
                                std::to_string(threadMode);
      EXPECT_EQ(differing, 0u) << label << ": pixels differing from stack mode 0, thread mode 0";
      if (differing) {
        WriteImages(frame, label);
        ExpectAgreement(frame, reference, label);  // how far off, and its mismatch image
      }
    }
  }
}

// The stack size is also the height at which instance hierarchies are cut into grid entries:
// small sizes give many small subtrees, large ones few deep subtrees. Sizes whose entries do not
// fit the instance-node buffer drop entries by design (the HUD says so) and are not compared.
struct SStackSizeCase {
  SSceneCase Scene;
  int32_t MinimumCompared;  // sizes that must fit the instance-node buffer
};

class StackSizeReferenceTest : public ShadowReferenceTest,
                               public ::testing::WithParamInterface<SStackSizeCase> {};

TEST_P(StackSizeReferenceTest, EveryBVHStackSizeStaysCorrect) {
  const SSceneCase& scene = GetParam().Scene;
  ASSERT_NO_FATAL_FAILURE(Load(scene));
  g_ShadowMethod.SetIndex(kMethodRaycast);
  int32_t compared = 0;
  for (int32_t size = 1; size <= 23; ++size) {
    g_BVHStackSize.SetIndex(size);
    ASSERT_EQ(g_BVHStackSize.SelectedText(), std::to_string(size));
    SShadowFrame frame;
    ASSERT_NO_FATAL_FAILURE(Render(frame));
    ASSERT_EQ(scene_->Renderer().GetScene().BuiltStackSize, size);
    if (scene_->Renderer().GetScene().BufferExceeded) {
      std::printf("[ reference ] %s stack size %d: instance-node buffer full, not compared\n", scene.Name,
                  size);
      continue;
    }
    ++compared;
    SReferenceMask reference;
    ASSERT_NO_FATAL_FAILURE(Reference(frame, reference));
    ExpectAgreement(frame, reference, std::string(scene.Name) + "_stacksize" + std::to_string(size));
  }
  EXPECT_GE(compared, GetParam().MinimumCompared);
}

void PrintTo(const SStackSizeCase& c, std::ostream* out) { *out << c.Scene.Name; }

// SingleHouse: one small hierarchy, every cut fits; City: one deep hierarchy.
const SStackSizeCase kStackSizeCases[] = {{kScenes[2], 23}, {kScenes[0], 18}};
INSTANTIATE_TEST_SUITE_P(Scenes, StackSizeReferenceTest, ::testing::ValuesIn(kStackSizeCases),
                         [](const ::testing::TestParamInfo<SStackSizeCase>& info) {
                           return info.param.Scene.Name;
                         });

// The smallest light box leaves much of the view outside it (lit), the largest puts many casters
// into every cell.
TEST_F(ShadowReferenceTest, SmallestAndLargestShadowScaleStayCorrect) {
  const SSceneCase& scene = kScenes[1];  // ManyHouses: spread far beyond the smallest box
  ASSERT_NO_FATAL_FAILURE(Load(scene));
  g_ShadowMethod.SetIndex(kMethodRaycast);
  ASSERT_EQ(g_ShadowScale.OptionCount(), 30);
  for (int32_t scale : {0, g_ShadowScale.OptionCount() - 1}) {
    g_ShadowScale.SetIndex(scale);
    SShadowFrame frame;
    ASSERT_NO_FATAL_FAILURE(Render(frame));
    SReferenceMask reference;
    ASSERT_NO_FATAL_FAILURE(Reference(frame, reference));
    const std::string label = std::string(scene.Name) + "_scale" + g_ShadowScale.SelectedText();
    WriteImages(frame, label);
    ExpectAgreement(frame, reference, label);
  }
}

// Forward mode (g_DeferredShadows off) shadows what deferred mode shadows, with every method,
// also at the shadow scales whose light box is a multiple of seven steps wide (0.70, 1.40, 2.10,
// 2.80), where the forward pass once could not tell a shadow map from ray casting, and at the
// default 1.10, where it once filtered the area method like PCF. Compared on the lit image
// without the HUD (whose timing lines differ between the modes), over all pixels and over the
// shadowed ones.
struct SForwardCase {
  int32_t Method;
  const char* Scale;
};

void PrintTo(const SForwardCase& c, std::ostream* out) { *out << kMethodNames[c.Method] << "_" << c.Scale; }

class ForwardShadowTest : public ShadowReferenceTest, public ::testing::WithParamInterface<SForwardCase> {
 protected:
  // One frame ticked with the HUD text left out, read back from the back buffer.
  void RenderImage(int32_t method, bool deferred, readback::SImage& image) {
    g_ShadowMethod.SetIndex(method);
    g_DeferredShadows.SetIndex(deferred ? 1 : 0);
    CRenderer& renderer = scene_->Renderer();
    ASSERT_TRUE(scene_->Tick()) << "a shader variant does not compile";  // variants compiled, grid built
    ASSERT_TRUE(scene_->Tick());
    ASSERT_TRUE(readback::ReadBackBuffer(*renderer.GetGpu().Device, *renderer.GetGpu().Context,
                                         *renderer.GetSwapChain(), image));
    ASSERT_EQ(image.BytesPerTexel, 4u);
  }
};

bool ClosePixels(const readback::SImage& a, const readback::SImage& b, size_t i, int tolerance) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(int(a.Texels[4 * i + k]) - int(b.Texels[4 * i + k])) > tolerance) return false;
  return true;
}

// Share of pixels whose colour channels all lie within tolerance of each other.
double ImageAgreement(const readback::SImage& a, const readback::SImage& b, int tolerance) {
  size_t same = 0;
  const size_t pixels = static_cast<size_t>(a.Width) * a.Height;
  for (size_t i = 0; i < pixels; ++i) same += ClosePixels(a, b, i, tolerance) ? 1 : 0;
  return static_cast<double>(same) / static_cast<double>(pixels);
}

// The same over the pixels that either a or b shows darker or lighter than the unshadowed
// image: the shadows and their filtered edges. 1 when there are none.
double ShadowAgreement(const readback::SImage& a, const readback::SImage& b, const readback::SImage& off,
                       int tolerance) {
  size_t region = 0, same = 0;
  const size_t pixels = static_cast<size_t>(a.Width) * a.Height;
  for (size_t i = 0; i < pixels; ++i) {
    if (ClosePixels(a, off, i, tolerance) && ClosePixels(b, off, i, tolerance)) continue;
    ++region;
    same += ClosePixels(a, b, i, tolerance) ? 1 : 0;
  }
  return region ? static_cast<double>(same) / static_cast<double>(region) : 1.0;
}

TEST_P(ForwardShadowTest, ForwardModeShadowsWhatDeferredModeShadows) {
  const SForwardCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Load(kScenes[2]));  // SingleHouse
  int32_t scale = -1;
  for (int32_t i = 0; i < g_ShadowScale.OptionCount(); ++i)
    if (g_ShadowScale.Options[static_cast<size_t>(i)] == c.Scale) scale = i;
  ASSERT_GE(scale, 0) << c.Scale;
  g_ShadowScale.SetIndex(scale);
  g_EarlyPassMode.SetIndex(0);  // both modes shade with the interpolated normal
  CRenderer& renderer = scene_->Renderer();
  renderer.GetText().Release();  // no HUD
  readback::SImage off, deferred, forward;
  ASSERT_NO_FATAL_FAILURE(RenderImage(kMethodOff, true, off));
  ASSERT_NO_FATAL_FAILURE(RenderImage(c.Method, true, deferred));
  ASSERT_NO_FATAL_FAILURE(RenderImage(c.Method, false, forward));
  EXPECT_TRUE(renderer.GetText().Init(renderer.GetGpu().Device.Get(), renderer.GetGpu().Context.Get()));

  const double agreement = ImageAgreement(forward, deferred, 8);
  const double inShadow = ShadowAgreement(forward, deferred, off, 8);
  const double shadowedShare = 1.0 - ImageAgreement(deferred, off, 8);
  std::printf(
      "[ forward ] %s at %s: forward agrees with deferred on %.3f %% of the pixels, %.3f %% of "
      "the shadowed ones; deferred differs from off on %.3f %%\n",
      kMethodNames[c.Method], c.Scale, 100.0 * agreement, 100.0 * inShadow, 100.0 * shadowedShare);
  EXPECT_GE(agreement, kRaycastAgreement);
  if (c.Method != kMethodOff) {
    EXPECT_GE(shadowedShare, 0.01) << "no shadow to compare";
    // The filter too: PCF and area shadows differ mostly at their edges.
    EXPECT_GE(inShadow, kRaycastAgreement);
  }
  if (agreement < kRaycastAgreement || inShadow < kRaycastAgreement) {
    const std::string base = kArtifacts + "forward_" + kMethodNames[c.Method] + "_" + c.Scale;
    EXPECT_TRUE(EnsureParentFolders(base));
    readback::WriteColourPng(forward, base + "_forward.png");
    readback::WriteColourPng(deferred, base + "_deferred.png");
  }
}

std::vector<SForwardCase> ForwardCases() {
  std::vector<SForwardCase> cases;
  for (int32_t method : {kMethodOff, kMethodPcf, kMethodArea, kMethodRaycast})
    for (const char* scale : {"0.70", "1.10", "1.40", "2.10", "2.80"}) cases.push_back({method, scale});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(MethodsAndScales, ForwardShadowTest, ::testing::ValuesIn(ForwardCases()),
                         [](const ::testing::TestParamInfo<SForwardCase>& info) {
                           return std::string(kMethodNames[info.param.Method]) + "_" +
                                  std::string(info.param.Scale).replace(1, 1, "");
                         });

}  // namespace

#endif  // PENUMBRIX_REFERENCE_NO_EMBREE
