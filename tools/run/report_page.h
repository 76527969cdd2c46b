// The shadow accuracy report's records and the two text files made of them: report.csv and
// index.html (penumbrix-run --report, see report.h).
//
// A case is one scene, one sun and one shadow method. Its errors count the compared pixels (those
// with geometry where the exact shadow is decided, see reference/shadow_comparison.h) that the
// method's mask gets wrong, false shadow (shadowed in the mask, lit in truth) and false light
// (lit in the mask, in shadow in truth) apart, inside and outside the method's light box. Its
// costs are the medians of the GPU timing series over the measured frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

// The timing series a case records, in the order of its timings.
constexpr int kReportTimingCount = 5;
extern const char* const kReportTimingSeries[kReportTimingCount];
// Of those, the first four are shadow passes: a method's shadow cost is the sum of those it ran.
constexpr int kReportShadowPassCount = 4;

struct SReportErrors {
  size_t Compared = 0;
  size_t FalseShadow = 0;
  size_t FalseLight = 0;
  size_t FalseLightFacingAway = 0;  // of falseLight: surfaces facing away from the sun

  size_t Wrong() const { return FalseShadow + FalseLight; }
  // Percentages of the compared pixels; 0 when none was compared.
  double Percent(size_t count) const {
    return Compared ? 100.0 * static_cast<double>(count) / static_cast<double>(Compared) : 0.0;
  }
  SReportErrors operator+(const SReportErrors& o) const {
    return {Compared + o.Compared, FalseShadow + o.FalseShadow, FalseLight + o.FalseLight,
            FalseLightFacingAway + o.FalseLightFacingAway};
  }
};

struct SReportCase {
  std::string Scene;    // g_RenderScene option text
  std::string Sun;      // "preset", "low", "high" or the angles as given
  float SunYaw = 0.0f;  // radians, as the frame used them
  float SunPitch = 0.0f;
  std::string Method;       // "ShadowmapPCF", "ShadowmapArea", "BHV Raycast"
  std::string ShadowScale;  // the g_ShadowScale option the case ran with
  // The shadow-map case run again at the smallest g_ShadowScale whose light box holds every
  // compared pixel (the preset's box leaves part of the view outside, counted as false light).
  bool Covering = false;
  // The case the per-scene summary ranks: the covering case where there is one, else the case
  // at the preset scale.
  bool Ranked = true;
  size_t CoveredPixels = 0;                      // pixels with geometry
  SReportErrors Inside;                          // within the method's light box
  SReportErrors Outside;                         // beyond it
  double Milliseconds[kReportTimingCount] = {};  // medians; NaN where the series had no value
  // The spread of the shadow cost and of FrameTimeGPU(ms): over the frames of a single run, or
  // over the runs' medians when runs > 1 (--repeat); NaN where nothing was measured.
  double ShadowCostMin = std::numeric_limits<double>::quiet_NaN();
  double ShadowCostMax = std::numeric_limits<double>::quiet_NaN();
  double FrameMin = std::numeric_limits<double>::quiet_NaN();
  double FrameMax = std::numeric_limits<double>::quiet_NaN();
  uint32_t Runs = 1;
  // File names within the report folder.
  std::string Screenshot;
  std::string Mask;
  std::string ErrorImage;

  SReportErrors Total() const { return Inside + Outside; }
  // The share of the compared pixels inside the light box, in percent (0 when none compared).
  double InsideLightBoxPercent() const;
  // The sum of the shadow passes that have a value; NaN when none has.
  double ShadowCost() const;
};

// report.csv: a header line and one line per case, comma separated, LF line ends; fields that
// hold a comma or a quote are quoted. Counts are integers, percentages have four decimals, times
// three (empty where there is no value). The spreads (…Min, …Max, Runs) follow the timings.
std::string FormatReportCsv(const std::vector<SReportCase>& cases);
extern const char* const kReportCsvHeader;

// index.html: a static page: what was measured (description, one paragraph of plain text, escaped
// here; header, lines of plain text such as the machine and the renderer), the per-scene summary
// (for each scene and sun the ranked cases ordered by error and by cost), the chart (chartFile,
// a PNG in the same folder; left out when empty), and a table with one row per case whose
// columns sort on a click (a few lines of inline script; without script the table is plain), the
// three images of each case as thumbnails linking to the full size.
std::string FormatReportHtml(const std::vector<SReportCase>& cases, const std::string& description,
                             const std::string& chartFile, const std::vector<std::string>& header = {});

// Text for HTML text and attribute values: & < > " ' replaced by entities.
std::string HtmlEscape(const std::string& text);
// A file-name fragment: letters and digits kept (lower case), anything else one '-'.
std::string FileSlug(const std::string& text);
