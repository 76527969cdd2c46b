// The error classes of a report case: the method's shadow mask held against the exact shadows,
// inside and outside the light box (reference/shadow_comparison.h). False shadow: shadowed in
// the mask, lit in truth; false light: lit in the mask, in shadow in truth (of which facing
// away: on surfaces whose back is toward the sun).
#pragma once

#include <cstdint>
#include <vector>

#include "reference/shadow_comparison.h"
#include "run/report_page.h"

inline SReportErrors ReportErrors(const SAgreement& a) {
  return {a.compared, a.extraShadow, a.extraLight, a.extraLightFacingAway};
}

// Sets c.inside and c.outside from the exact reference and the method's mask (255 lit).
inline void SetCaseErrors(SReportCase& c, const SReferenceMask& exact, const std::vector<uint8_t>& mask) {
  c.inside = ReportErrors(CompareWithReference(exact, mask, ELightBoxRegion::kInside));
  c.outside = ReportErrors(CompareWithReference(exact, mask, ELightBoxRegion::kOutside));
}
