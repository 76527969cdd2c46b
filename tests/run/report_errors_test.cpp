// The report's error classes on a synthetic reference, without a renderer.
#include "run/report_errors.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

#if defined(PENUMBRIX_REFERENCE_NO_EMBREE)
TEST(ReportErrors, NeedsTheReferenceLibrary) { GTEST_SKIP() << "Embree 3 was not found at configure time"; }
#else

// Six pixels: a lit and a shadowed surface inside the light box, the same two beyond it, a
// surface facing away from the sun inside it, and sky (never compared).
SReferenceMask SyntheticReference() {
  SReferenceMask r;
  r.Width = 6;
  r.Height = 1;
  r.Classes = {kPixelLit, kPixelShadowed, kPixelLit, kPixelShadowed, kPixelFacingAway, kPixelSky};
  r.OutsideLightBox = {0, 0, 1, 1, 0, 0};
  r.World.assign(6, Float3{0.0f, 0.0f, 0.0f});
  return r;
}

struct SErrorsCase {
  const char* Name;
  uint8_t MaskValue;  // every pixel of the method's mask
  SReportErrors inside, outside;
};

void PrintTo(const SErrorsCase& c, std::ostream* os) { *os << c.Name; }

class ReportErrorsTest : public ::testing::TestWithParam<SErrorsCase> {};

TEST_P(ReportErrorsTest, FalseShadowAndFalseLightInsideAndOutsideTheBox) {
  const SErrorsCase& c = GetParam();
  SReportCase report;
  SetCaseErrors(report, SyntheticReference(), std::vector<uint8_t>(6, c.MaskValue));
  auto expectEqual = [](const SReportErrors& got, const SReportErrors& want, const char* where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(got.Compared, want.Compared);
    EXPECT_EQ(got.FalseShadow, want.FalseShadow);
    EXPECT_EQ(got.FalseLight, want.FalseLight);
    EXPECT_EQ(got.FalseLightFacingAway, want.FalseLightFacingAway);
  };
  expectEqual(report.Inside, c.inside, "inside");
  expectEqual(report.Outside, c.outside, "outside");
  const SReportErrors total = report.Total();
  EXPECT_EQ(total.Compared, 5u);
  EXPECT_EQ(total.Wrong(), c.inside.Wrong() + c.outside.Wrong());
}

INSTANTIATE_TEST_SUITE_P(Masks, ReportErrorsTest,
                         ::testing::Values(
                             // All lit: the shadowed pixels and the one facing away are false light.
                             SErrorsCase{"AllLit", 255, {3, 0, 2, 1}, {2, 0, 1, 0}},
                             // All dark: the lit pixels are false shadow.
                             SErrorsCase{"AllDark", 0, {3, 1, 0, 0}, {2, 1, 0, 0}},
                             // 128 and above count as lit, 127 as shadowed.
                             SErrorsCase{"HalfCountsAsLit", 128, {3, 0, 2, 1}, {2, 0, 1, 0}},
                             SErrorsCase{"JustBelowHalfIsShadow", 127, {3, 1, 0, 0}, {2, 1, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A mask that gets every pixel right has no error; the shares are of the compared pixels.
TEST(ReportErrors, ExactMaskHasNoErrorAndSharesAreOfTheComparedPixels) {
  SReportCase report;
  SetCaseErrors(report, SyntheticReference(), {255, 0, 255, 0, 0, 17});
  EXPECT_EQ(report.Total().Wrong(), 0u);
  EXPECT_EQ(report.Inside.Compared, 3u);
  EXPECT_EQ(report.Outside.Compared, 2u);
  SetCaseErrors(report, SyntheticReference(), {0, 0, 255, 255, 0, 0});  // one error each side
  EXPECT_EQ(report.Inside.FalseShadow, 1u);
  EXPECT_EQ(report.Outside.FalseLight, 1u);
  EXPECT_DOUBLE_EQ(report.Total().Percent(report.Total().Wrong()), 40.0);
  // A mask of another size compares nothing.
  SetCaseErrors(report, SyntheticReference(), std::vector<uint8_t>(5, 0));
  EXPECT_EQ(report.Total().Compared, 0u);
}

// A light box of extent (index + 1) x 102.4 across for the shadow maps, centred on the origin:
// light clip x, y = world x, y x 2 / extent.
Mat4 LightBoxAt(int32_t index) {
  const float s = 2.0f / ((static_cast<float>(index) + 1.0f) * 0.1f * 1024.0f);
  return Mat4Scaling(s, s, 1.0f);
}

SReferenceMask OnePixelAt(float x, uint8_t pixelClass) {
  SReferenceMask r;
  r.Width = 2;
  r.Height = 1;
  r.Classes = {pixelClass, kPixelLit};
  r.World = {Float3{x, 0.0f, 0.0f}, Float3{0.0f, 0.0f, 0.0f}};
  r.OutsideLightBox = {0, 0};
  return r;
}

TEST(ReportErrors, CoveringShadowScaleIsTheSmallestBoxHoldingEveryComparedPixel) {
  struct SCase {
    float x;  // the farthest compared pixel from the origin
    uint8_t PixelClass;
    int32_t From;  // the frame's scale index
    int32_t Expected;
  };
  const SCase cases[] = {
      {500.0f, kPixelLit, 10, 9},          // 1.00's box (512 to each side) holds it
      {500.0f, kPixelShadowed, 29, 9},     // the same from any frame's scale
      {511.5f, kPixelFacingAway, 10, 10},  // within 1.00's border cell: 1.10
      {10.0f, kPixelLit, 10, 0},           // a small scene: the smallest box
      {1500.0f, kPixelBoxEdge, 10, 29},    // at the border of 3.00's box, kept clear of its cell
      {3000.0f, kPixelLit, 10, 29},        // beyond every box: the largest
      {-700.0f, kPixelLit, 3, 13},         // both sides count
      {9000.0f, kPixelSky, 10, 0},         // pixels not compared do not count
      {9000.0f, kPixelGrazing, 10, 0},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(CoveringShadowScale(OnePixelAt(c.x, c.PixelClass), LightBoxAt(c.From), c.From, 30), c.Expected);
  }
  SReferenceMask none = OnePixelAt(5.0f, kPixelSky);
  none.Classes[1] = kPixelUnmatched;
  EXPECT_EQ(CoveringShadowScale(none, LightBoxAt(10), 10, 30), -1);
}

TEST(ReportErrors, LightBoxOutlineFollowsTheBoxEdge) {
  SReferenceMask r;
  r.Width = 4;
  r.Height = 2;
  r.Classes = {kPixelLit, kPixelLit, kPixelLit, kPixelSky, kPixelBoxEdge, kPixelLit, kPixelLit, kPixelLit};
  r.OutsideLightBox = {0, 0, 1, 1, 0, 0, 0, 1};
  std::vector<uint8_t> rgba(4 * 8, 7);
  DrawLightBoxOutline(r, rgba);
  std::vector<int> outlined;
  for (int i = 0; i < 8; ++i)
    if (rgba[4 * i] == kLightBoxColour[0] && rgba[4 * i + 1] == kLightBoxColour[1]) outlined.push_back(i);
  // Pixel 1 meets 2 across the edge, 2 meets 6 below it, 4 is the border cell, 6 meets 7; the
  // sky (3) is never painted.
  EXPECT_EQ(outlined, (std::vector<int>{1, 2, 4, 6}));
}

#endif

}  // namespace
