/*
 * Checks PENUMBRIX_DCHECK with a condition that counts its own evaluations; NDEBUG decides which
 * tests are compiled.
 */
#include "platform/check.h"

#include <gtest/gtest.h>

namespace {

int g_evaluations = 0;
bool CountedFalse() {
  ++g_evaluations;
  return false;
}

#ifdef NDEBUG
TEST(Check, ReleaseBuildsDoNotEvaluateTheCondition) {
  PENUMBRIX_DCHECK(CountedFalse(), "never evaluated");
  EXPECT_EQ(g_evaluations, 0);
}
#else
TEST(CheckDeathTest, FailedCheckNamesConditionAndPlaceAndAborts) {
  // The statement runs in a child process, so its increment does not reach this process's
  // g_evaluations.
  EXPECT_DEATH(PENUMBRIX_DCHECK(CountedFalse(), "the reason"),
               "check_test\\.cpp:[0-9]+: check failed: CountedFalse\\(\\) \\(the reason\\)");
}

TEST(Check, PassingCheckEvaluatesOnceAndGoesOn) {
  // The counter is shared by the whole process, so the exact count below needs a fresh start.
  g_evaluations = 0;
  PENUMBRIX_DCHECK(!CountedFalse(), "holds");
  EXPECT_EQ(g_evaluations, 1);
}
#endif

}  // namespace
