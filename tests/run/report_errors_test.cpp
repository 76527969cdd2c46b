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
  r.width = 6;
  r.height = 1;
  r.classes = {kPixelLit, kPixelShadowed, kPixelLit, kPixelShadowed, kPixelFacingAway, kPixelSky};
  r.outsideLightBox = {0, 0, 1, 1, 0, 0};
  r.world.assign(6, Float3{0.0f, 0.0f, 0.0f});
  return r;
}

struct SErrorsCase {
  const char* name;
  uint8_t maskValue;  // every pixel of the method's mask
  SReportErrors inside, outside;
};

void PrintTo(const SErrorsCase& c, std::ostream* os) { *os << c.name; }

class ReportErrorsTest : public ::testing::TestWithParam<SErrorsCase> {};

TEST_P(ReportErrorsTest, FalseShadowAndFalseLightInsideAndOutsideTheBox) {
  const SErrorsCase& c = GetParam();
  SReportCase report;
  SetCaseErrors(report, SyntheticReference(), std::vector<uint8_t>(6, c.maskValue));
  auto expectEqual = [](const SReportErrors& got, const SReportErrors& want, const char* where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(got.compared, want.compared);
    EXPECT_EQ(got.falseShadow, want.falseShadow);
    EXPECT_EQ(got.falseLight, want.falseLight);
    EXPECT_EQ(got.falseLightFacingAway, want.falseLightFacingAway);
  };
  expectEqual(report.inside, c.inside, "inside");
  expectEqual(report.outside, c.outside, "outside");
  const SReportErrors total = report.Total();
  EXPECT_EQ(total.compared, 5u);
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
                         [](const auto& info) { return std::string(info.param.name); });

// A mask that gets every pixel right has no error; the shares are of the compared pixels.
TEST(ReportErrors, ExactMaskHasNoErrorAndSharesAreOfTheComparedPixels) {
  SReportCase report;
  SetCaseErrors(report, SyntheticReference(), {255, 0, 255, 0, 0, 17});
  EXPECT_EQ(report.Total().Wrong(), 0u);
  EXPECT_EQ(report.inside.compared, 3u);
  EXPECT_EQ(report.outside.compared, 2u);
  SetCaseErrors(report, SyntheticReference(), {0, 0, 255, 255, 0, 0});  // one error each side
  EXPECT_EQ(report.inside.falseShadow, 1u);
  EXPECT_EQ(report.outside.falseLight, 1u);
  EXPECT_DOUBLE_EQ(report.Total().Percent(report.Total().Wrong()), 40.0);
  // A mask of another size compares nothing.
  SetCaseErrors(report, SyntheticReference(), std::vector<uint8_t>(5, 0));
  EXPECT_EQ(report.Total().compared, 0u);
}

#endif

}  // namespace
