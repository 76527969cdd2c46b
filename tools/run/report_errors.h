// The error classes of a report case: the method's shadow mask held against the exact shadows,
// inside and outside the light box (reference/shadow_comparison.h). False shadow: shadowed in
// the mask, lit in truth; false light: lit in the mask, in shadow in truth (of which facing
// away: on surfaces whose back is toward the sun).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "reference/shadow_comparison.h"
#include "run/report_page.h"

inline SReportErrors ReportErrors(const SAgreement& a) {
  return {a.Compared, a.ExtraShadow, a.ExtraLight, a.ExtraLightFacingAway};
}

// Sets c.inside and c.outside from the exact reference and the method's mask (255 lit).
inline void SetCaseErrors(SReportCase& c, const SReferenceMask& exact, const std::vector<uint8_t>& mask) {
  c.Inside = ReportErrors(CompareWithReference(exact, mask, ELightBoxRegion::kInside));
  c.Outside = ReportErrors(CompareWithReference(exact, mask, ELightBoxRegion::kOutside));
}

// The share of the compared pixels that lie inside the light box, in percent (0 without any).
inline double InsideLightBoxPercent(const SReportCase& c) {
  const size_t compared = c.Inside.Compared + c.Outside.Compared;
  return compared ? 100.0 * static_cast<double>(c.Inside.Compared) / static_cast<double>(compared) : 0.0;
}

// The smallest g_ShadowScale index (0 ... optionCount - 1, extents (index + 1) x 0.1 x 1024 for
// the shadow maps) whose light box holds every pixel the exact reference compares or keeps at
// the box's border (Lit, Shadowed, FacingAway, BoxEdge) clear of its border cell, given the
// frame's lightViewProj at the scale index currentIndex. The last index when none does; -1 when
// the reference compares no pixel.
inline int32_t CoveringShadowScale(const SReferenceMask& exact, const Mat4& lightViewProj,
                                   int32_t currentIndex, int32_t optionCount) {
  const double cellMargin = 2.0 / 1024.0;  // as the reference's border cell
  double border = -1.0;
  for (size_t i = 0; i < exact.Pixels() && i < exact.World.size(); ++i) {
    const uint8_t k = exact.Classes[i];
    if (k != kPixelLit && k != kPixelShadowed && k != kPixelFacingAway && k != kPixelBoxEdge) continue;
    const Vec4 light =
        Vec4Transform(Vec4{exact.World[i].x, exact.World[i].y, exact.World[i].z, 1.0f}, lightViewProj);
    if (!(light.w != 0.0f)) continue;
    border = std::max({border, std::fabs(static_cast<double>(light.x / light.w)),
                       std::fabs(static_cast<double>(light.y / light.w))});
  }
  if (border < 0.0) return -1;
  // The box's extent grows with index + 1; the pixels' border measure shrinks in proportion.
  const double needed = border * static_cast<double>(currentIndex + 1) / (1.0 - cellMargin);
  const int32_t index = static_cast<int32_t>(std::ceil(needed - 1e-9)) - 1;
  return std::clamp(index, 0, optionCount - 1);
}

// The error image's light box: the reference's border-cell pixels, and the edge between pixels
// inside and outside the box, painted kLightBoxColour into rgba (RGBA8, the reference's size).
constexpr uint8_t kLightBoxColour[3] = {0, 230, 255};
inline void DrawLightBoxOutline(const SReferenceMask& exact, std::vector<uint8_t>& rgba) {
  const size_t w = exact.Width, h = exact.Height;
  if (rgba.size() != 4 * w * h || exact.OutsideLightBox.size() != w * h) return;
  auto geometry = [&](size_t i) { return exact.Classes[i] != kPixelSky; };
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const size_t i = y * w + x;
      if (!geometry(i)) continue;
      bool edge = exact.Classes[i] == kPixelBoxEdge;
      if (x + 1 < w && geometry(i + 1) && exact.OutsideLightBox[i + 1] != exact.OutsideLightBox[i])
        edge = true;
      if (y + 1 < h && geometry(i + w) && exact.OutsideLightBox[i + w] != exact.OutsideLightBox[i])
        edge = true;
      if (!edge) continue;
      for (int c = 0; c < 3; ++c) rgba[4 * i + c] = kLightBoxColour[c];
    }
  }
}
