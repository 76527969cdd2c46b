#include "run/report_page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

SReportCase MakeCase(const std::string& sun, const std::string& method) {
  SReportCase c;
  c.Scene = "City";
  c.Sun = sun;
  c.SunYaw = 6.23f;
  c.SunPitch = 0.31f;
  c.Method = method;
  c.ShadowScale = "1.10";
  c.CoveredPixels = 1000;
  c.Inside = {800, 6, 2, 1};
  c.Outside = {100, 0, 2, 0};
  for (double& ms : c.Milliseconds) ms = std::nan("");
  c.Screenshot = "city-preset-pcf.png";
  c.Mask = "city-preset-pcf-mask.png";
  c.ErrorImage = "city-preset-pcf-error.png";
  return c;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One line per case with as many fields as the header; the counts and the shares of compared
// pixels in all, inside and outside; missing timings empty; a sun given as angles quoted.
TEST(ReportPage, CsvHasOneRowPerCaseWithTheHeadersFields) {
  SReportCase pcf = MakeCase("preset", "ShadowmapPCF");
  pcf.Milliseconds[0] = 2.5;   // Shadowmaps
  pcf.Milliseconds[1] = 1.25;  // ShadowMaskPS
  pcf.Milliseconds[4] = 40.0;  // FrameTimeGPU
  pcf.ShadowCostMin = 3.5;
  pcf.ShadowCostMax = 4.25;
  pcf.FrameMin = 39.0;
  pcf.FrameMax = 41.5;
  pcf.Runs = 3;
  SReportCase custom = MakeCase("1.5,0.25", "BHV Raycast");
  custom.Covering = true;
  custom.Ranked = false;
  const std::vector<std::string> lines = Lines(FormatReportCsv({pcf, custom}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], kReportCsvHeader);
  EXPECT_EQ(
      lines[1],
      "City,preset,6.23,0.31,ShadowmapPCF,1.10,0,1,88.8889,1000,900,1.1111,0.6667,0.4444,800,6,2,1.0000,100,"
      "0,2,2.0000,1,"
      "2.500,1.250,,,40.000,3.750,3.500,4.250,39.000,41.500,3,city-preset-pcf.png,city-preset-pcf-mask.png,"
      "city-preset-pcf-error.png");
  EXPECT_EQ(lines[2].rfind("City,\"1.5,0.25\",6.23,0.31,BHV Raycast,1.10,1,0,", 0), 0u) << lines[2];
  // No timing at all: no shadow cost and no spread either; one run.
  EXPECT_NE(lines[2].find(",1,,,,,,,,,,,1,city-"), std::string::npos) << lines[2];
}

TEST(ReportPage, ShadowCostSumsTheShadowPassesThatRan) {
  SReportCase c = MakeCase("preset", "BHV Raycast");
  EXPECT_TRUE(std::isnan(c.ShadowCost()));
  c.Milliseconds[2] = 1.0;   // BuildInstancesGrid
  c.Milliseconds[3] = 20.0;  // RaycastShadowCS
  c.Milliseconds[4] = 99.0;  // FrameTimeGPU is not a shadow pass
  EXPECT_DOUBLE_EQ(c.ShadowCost(), 21.0);
  EXPECT_EQ(SReportErrors{}.Percent(0), 0.0);  // nothing compared
}

// Names from the command line reach the page escaped; each case is a row with its thumbnails.
TEST(ReportPage, HtmlEscapesTextAndLinksEveryImage) {
  SReportCase c = MakeCase("<low>", "ShadowmapPCF");
  c.Screenshot = "a&b.png";
  const std::string html = FormatReportHtml({c, MakeCase("high", "BHV Raycast")}, "5 cases & \"more\"", "");
  EXPECT_NE(html.find("<td class=\"t\">&lt;low&gt;<br>"), std::string::npos);
  EXPECT_NE(html.find("<a href=\"a&amp;b.png\"><img src=\"a&amp;b.png\""), std::string::npos);
  EXPECT_NE(html.find("5 cases &amp; &quot;more&quot;"), std::string::npos);
  EXPECT_EQ(html.find("<img class=\"chart\""), std::string::npos);  // no chart given
  size_t rows = 0;
  for (size_t at = html.find("<tr><td"); at != std::string::npos; at = html.find("<tr><td", at + 1)) ++rows;
  EXPECT_EQ(rows, 2u);
  EXPECT_NE(FormatReportHtml({c}, "", "chart.png").find("<img class=\"chart\" src=\"chart.png\""),
            std::string::npos);
  EXPECT_EQ(HtmlEscape("'x'"), "&#39;x&#39;");
}

// The summary ranks, per scene and sun, the cases at the fair setting: the covering shadow-map
// case instead of the preset one, by error and by cost.
TEST(ReportPage, SummaryRanksTheFairCasesByErrorAndByCost) {
  SReportCase preset = MakeCase("preset", "ShadowmapPCF");  // 1.1 % error, most of it outside the box
  preset.Ranked = false;
  preset.Milliseconds[0] = 3.0;
  SReportCase covering = MakeCase("preset", "ShadowmapPCF");
  covering.Covering = true;
  covering.ShadowScale = "3.00";
  covering.Inside = {900, 3, 0, 0};  // 0.333 %
  covering.Outside = {};
  covering.Milliseconds[0] = 4.0;
  SReportCase raycast = MakeCase("preset", "BHV Raycast");
  raycast.Inside = {900, 0, 0, 0};
  raycast.Outside = {};
  raycast.Milliseconds[3] = 9.0;
  SReportCase other = MakeCase("low", "BHV Raycast");
  other.Milliseconds[3] = 1.0;
  const std::string html = FormatReportHtml({preset, covering, raycast, other}, "", "");
  const size_t summary = html.find("<table id=\"summary\">");
  const size_t table = html.find("<table id=\"report\">");
  ASSERT_NE(summary, std::string::npos);
  ASSERT_LT(summary, table);
  const std::string part = html.substr(summary, table - summary);
  // One row per scene and sun.
  size_t rows = 0;
  for (size_t at = part.find("<tr class=\"summary\">"); at != std::string::npos;
       at = part.find("<tr class=\"summary\">", at + 1))
    ++rows;
  EXPECT_EQ(rows, 2u);
  const std::string byError =
      "<ol><li>BHV Raycast: 0.000 %</li><li>ShadowmapPCF at g_ShadowScale 3.00: 0.333 %</li></ol>";
  const std::string byCost =
      "<ol><li>ShadowmapPCF at g_ShadowScale 3.00: 4.000 ms</li><li>BHV Raycast: 9.000 ms</li></ol>";
  EXPECT_NE(part.find(byError), std::string::npos) << part;
  EXPECT_NE(part.find(byCost), std::string::npos) << part;
  EXPECT_EQ(part.find("ShadowmapPCF: "), std::string::npos) << "the preset case is not ranked";
  EXPECT_NE(part.find("<li>BHV Raycast: 1.111 %</li>"), std::string::npos) << "the low sun's row";
  // The table keeps every case, the covering one named with its scale.
  EXPECT_NE(html.find("3.00<br><small>smallest holding the view</small>"), std::string::npos);
  EXPECT_NE(html.find("<td>88.9</td>"), std::string::npos) << "the preset's share inside the box";
}

TEST(ReportPage, FileSlugs) {
  EXPECT_EQ(FileSlug("ManyHouses"), "manyhouses");
  EXPECT_EQ(FileSlug("1.5,0.25"), "1-5-0-25");
  EXPECT_EQ(FileSlug("-6.23,-0.5"), "6-23-0-5");
  EXPECT_EQ(FileSlug("../.."), "x");
}

}  // namespace
