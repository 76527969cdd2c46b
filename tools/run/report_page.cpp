/*
 * Turns a list of measured cases into text: a CSV table and a self-contained HTML page with a
 * ranked summary, a sortable table and an image viewer. Both formatters only read the cases and
 * return strings; writing them to disk is left to the caller. The order of kReportTimingSeries
 * runs through everything, from the array of medians in a case to the CSV columns and the tooltip.
 * A time that was not measured is NaN and becomes an empty field, and plain text is escaped at the
 * point where it enters the HTML.
 */
#include "run/report_page.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

// The position here is the index into a case's Milliseconds. The first kReportShadowPassCount
// entries are added up as the shadow cost and the last is taken as the frame time, so a new pass
// belongs among the first. The CSV header repeats the same order.
const char* const kReportTimingSeries[kReportTimingCount] = {"Shadowmaps(ms)", "ShadowMaskPS(ms)",
                                                             "BuildInstancesGrid(ms)", "RaycastShadowCS(ms)",
                                                             "FrameTimeGPU(ms)"};

// These 37 columns must match the order in which FormatReportCsv fills its fields; nothing checks
// that the two agree.
const char* const kReportCsvHeader =
    "Scene,Sun,SunYaw,SunPitch,Method,ShadowScale,Covering,Ranked,InLightBox(%),CoveredPixels,ComparedPixels,"
    "Error(%),FalseShadow(%),FalseLight(%),"
    "InsideCompared,InsideFalseShadow,InsideFalseLight,InsideError(%),"
    "OutsideCompared,OutsideFalseShadow,OutsideFalseLight,OutsideError(%),FalseLightFacingAway,"
    "Shadowmaps(ms),ShadowMaskPS(ms),BuildInstancesGrid(ms),RaycastShadowCS(ms),FrameTimeGPU(ms),"
    "ShadowCost(ms),ShadowCostMin(ms),ShadowCostMax(ms),FrameTimeGPUMin(ms),FrameTimeGPUMax(ms),Runs,"
    "Screenshot,Mask,ErrorImage";

namespace {

// The format must consume exactly one double. Results longer than 63 characters are cut.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), format, value);
  return text;
}

std::string Count(size_t value) { return std::to_string(value); }
// The value is already a percentage and is not multiplied here. Four decimals keep single wrong
// pixels visible: one pixel of 518400 is 0.0002.
std::string Percent(double value) { return Format("%.4f", value); }
// NaN gives an empty string, so a spreadsheet sees a missing value and not the word "nan" or a
// misleading 0.
std::string Milliseconds(double value) {
  return std::isfinite(value) ? Format("%.3f", value) : std::string();
}

// "12.345 (11.200-13.400)": a median and its spread; the median alone without a spread.
std::string WithSpread(double median, double lo, double hi) {
  // The dash is written as an HTML entity, so the result goes into the page as it is; passing it
  // through HtmlEscape would show the entity's code.
  if (!std::isfinite(median)) return std::string();
  if (!std::isfinite(lo) || !std::isfinite(hi)) return Milliseconds(median);
  return Milliseconds(median) + " (" + Milliseconds(lo) + "&#8211;" + Milliseconds(hi) + ")";
}

// The same for a table cell: the spread on a second, smaller line.
std::string CellWithSpread(double median, double lo, double hi) {
  // Returns markup, so it must not be escaped either. The median comes first in the cell, which
  // lets the page's parseFloat sort by it.
  if (!std::isfinite(median)) return std::string();
  if (!std::isfinite(lo) || !std::isfinite(hi)) return Milliseconds(median);
  return Milliseconds(median) + "<br><small>" + Milliseconds(lo) + "&#8211;" + Milliseconds(hi) + "</small>";
}

// Quotes a field only when it needs it, in the usual CSV way. The sun label -1,0.5 gets quotes
// around it, since its comma would otherwise split it into two columns; a quote inside the text is
// doubled.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// A case without a file still gets its cell, so the columns after it stay under their headings.
// The link works without scripts, and the page's script turns it into the zoomed view. The
// alternative text is inserted unescaped, so it must be plain.
std::string Thumbnail(const std::string& file, const char* what) {
  if (file.empty()) return "<td></td>";
  const std::string f = HtmlEscape(file);
  return "<td><a href=\"" + f + "\"><img src=\"" + f + "\" alt=\"" + what + "\" loading=\"lazy\"></a></td>";
}

// The class lb is the legend's colour for the light box: #00e6ff is 0, 230, 255, the same as
// kLightBoxColour in the error images, and the two have to change together. The zoom layer's
// z-index puts it above the sticky table headings.
const char kStyle[] =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;font-size:0.85em}"
    "th,td{border:1px solid #bbb;padding:0.2em 0.35em;text-align:right}"
    "td.t{text-align:left}"
    "th{background:#e8e8e8;cursor:pointer;position:sticky;top:0}"
    "tr:nth-child(even) td{background:#f6f6f6}"
    "th{white-space:normal;max-width:7em;vertical-align:bottom}"
    "img{width:100px;display:block;cursor:zoom-in}"
    "#zoom{display:none;position:fixed;inset:0;background:rgba(0,0,0,0.85);overflow:auto;cursor:zoom-out;"
    "z-index:2}"
    "#zoom img{width:auto;max-width:none;image-rendering:pixelated;margin:1em auto;cursor:zoom-out}"
    "img.chart{width:auto;max-width:min(100%,900px)}"
    ".fl{background:#ffdc00;padding:0 0.4em}.fs{background:#ff00c8;color:#fff;padding:0 0.4em}"
    ".lb{background:#00e6ff;padding:0 0.4em}"
    "#summary ol{margin:0;padding-left:1.4em}#summary td{vertical-align:top}#summary th{text-align:left}"
    ".machine{color:#555;font-size:0.9em}";

// Sorts by the clicked column: numbers where both cells hold one, else text; a second click on
// the same column reverses. A click on a thumbnail shows the image at twice its size, pixel for
// pixel, over the page (so that one-pixel errors show); a click anywhere closes it.
const char kScript[] =
    "var zoom=document.getElementById('zoom');var zoomed=zoom.querySelector('img');"
    "document.querySelectorAll('#report a').forEach(function(a){a.addEventListener('click',function(e){"
    "e.preventDefault();zoomed.src=a.getAttribute('href');zoomed.onload=function(){zoomed.style.width="
    "(2*zoomed.naturalWidth)+'px';};zoom.style.display='block';});});"
    "zoom.addEventListener('click',function(){zoom.style.display='none';});"
    "document.querySelectorAll('#report th').forEach(function(th,col){th.addEventListener('click',"
    "function(){var body=th.closest('table').tBodies[0];var rows=Array.from(body.rows);"
    "var dir=th.dataset.dir==='1'?-1:1;th.dataset.dir=dir===1?'1':'-1';"
    "rows.sort(function(a,b){var x=a.cells[col].textContent,y=b.cells[col].textContent;"
    "var p=parseFloat(x),q=parseFloat(y);if(!isNaN(p)&&!isNaN(q))return dir*(p-q);"
    "return dir*x.localeCompare(y);});rows.forEach(function(r){body.appendChild(r);});});});";

}  // namespace

// With 900 compared pixels inside and 100 outside this is 90. Without compared pixels it is 0,
// which avoids dividing by zero.
double SReportCase::InsideLightBoxPercent() const {
  const size_t compared = Inside.Compared + Outside.Compared;
  return compared ? 100.0 * static_cast<double>(Inside.Compared) / static_cast<double>(compared) : 0.0;
}

// Adds the medians of the passes that ran: 1.2 and 0.8 with the other two missing give 2.0. If no
// pass was measured the result is NaN, not 0, so that a missing cost cannot pass for a free
// method.
double SReportCase::ShadowCost() const {
  double sum = 0.0;
  bool any = false;
  for (int i = 0; i < kReportShadowPassCount; ++i) {
    // A method does not run the other methods' passes, and one NaN in the sum would make the whole
    // cost NaN.
    if (!std::isfinite(Milliseconds[i])) continue;
    sum += Milliseconds[i];
    any = true;
  }
  return any ? sum : std::nan("");
}

// One header line, then one line per case in the order given; an empty list yields the header
// alone. Ranked and unranked cases are both included.
std::string FormatReportCsv(const std::vector<SReportCase>& cases) {
  std::string csv = std::string(kReportCsvHeader) + "\n";
  for (const SReportCase& c : cases) {
    const SReportErrors total = c.Total();
    // The first 23 columns of the header, in its order. Text goes through CsvField because labels
    // may hold commas, while the numbers are formatted without any.
    std::vector<std::string> fields = {CsvField(c.Scene),
                                       CsvField(c.Sun),
                                       Format("%.6g", c.SunYaw),
                                       Format("%.6g", c.SunPitch),
                                       CsvField(c.Method),
                                       CsvField(c.ShadowScale),
                                       c.Covering ? "1" : "0",
                                       c.Ranked ? "1" : "0",
                                       Percent(c.InsideLightBoxPercent()),
                                       Count(c.CoveredPixels),
                                       Count(total.Compared),
                                       Percent(total.Percent(total.Wrong())),
                                       Percent(total.Percent(total.FalseShadow)),
                                       Percent(total.Percent(total.FalseLight)),
                                       Count(c.Inside.Compared),
                                       Count(c.Inside.FalseShadow),
                                       Count(c.Inside.FalseLight),
                                       Percent(c.Inside.Percent(c.Inside.Wrong())),
                                       Count(c.Outside.Compared),
                                       Count(c.Outside.FalseShadow),
                                       Count(c.Outside.FalseLight),
                                       Percent(c.Outside.Percent(c.Outside.Wrong())),
                                       Count(total.FalseLightFacingAway)};
    // Appends the medians in the order of kReportTimingSeries, which is also the order of the
    // header's next columns.
    for (double ms : c.Milliseconds) fields.push_back(Milliseconds(ms));
    fields.push_back(Milliseconds(c.ShadowCost()));
    for (double ms : {c.ShadowCostMin, c.ShadowCostMax, c.FrameMin, c.FrameMax})
      fields.push_back(Milliseconds(ms));
    fields.push_back(Count(c.Runs));
    fields.push_back(CsvField(c.Screenshot));
    fields.push_back(CsvField(c.Mask));
    fields.push_back(CsvField(c.ErrorImage));
    std::string line;
    // The comma goes before each field except the first, so a line has no trailing comma and empty
    // fields still hold their place.
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
    csv += line + "\n";
  }
  return csv;
}

namespace {

// A second run at another scale names that scale, since the ranking would otherwise hide that the
// method did not run at the preset.
std::string MethodLabel(const SReportCase& c) {
  return c.Method + (c.Covering ? " at g_ShadowScale " + c.ShadowScale : std::string());
}

// For each scene and sun, in the order of the cases: the ranked cases by error and by cost.
std::string Summary(const std::vector<SReportCase>& cases) {
  // A vector searched from the front keeps scenes and suns in the order they were measured, where
  // a map would sort them by name. A scene and sun without a ranked case get no row.
  std::vector<std::pair<std::string, std::string>> groups;
  for (const SReportCase& c : cases)
    if (c.Ranked && std::find(groups.begin(), groups.end(), std::make_pair(c.Scene, c.Sun)) == groups.end())
      groups.emplace_back(c.Scene, c.Sun);
  // Without ranked cases the heading and its explanation are left out too.
  if (groups.empty()) return {};
  std::string html =
      "<h2>Summary</h2>\n<p>Each method at a fair setting: the shadow maps at the smallest g_ShadowScale "
      "whose "
      "light box holds every compared pixel (where the preset's box leaves pixels outside, they count as "
      "false "
      "light), the ray cast as it is.</p>\n<table id=\"summary\">\n<thead><tr><th>Scene</th><th>Sun</th>"
      "<th>By error (lowest first)</th><th>By shadow cost (lowest first)</th></tr></thead>\n<tbody>\n";
  for (const auto& [scene, sun] : groups) {
    // Points into the caller's vector, which stays unchanged while the page is built, so no case
    // is copied for sorting.
    std::vector<const SReportCase*> ranked;
    for (const SReportCase& c : cases)
      if (c.Ranked && c.Scene == scene && c.Sun == sun) ranked.push_back(&c);
    auto error = [](const SReportCase* c) {
      const SReportErrors t = c->Total();
      return t.Percent(t.Wrong());
    };
    // Builds one ranked list from a comparison and a text for each case. It sorts its own copy, so
    // the two rankings do not affect each other, and the stable sort leaves ties in the order of
    // measuring.
    auto list = [&](auto less, auto value) {
      std::vector<const SReportCase*> order = ranked;
      std::stable_sort(order.begin(), order.end(), less);
      std::string text = "<ol>";
      for (const SReportCase* c : order)
        text += "<li>" + HtmlEscape(MethodLabel(*c)) + ": " + value(c) + "</li>";
      return text + "</ol>";
    };
    const std::string byError =
        list([&](const SReportCase* a, const SReportCase* b) { return error(a) < error(b); },
             [&](const SReportCase* c) { return Format("%.3f %%", error(c)); });
    auto cost = [](const SReportCase* c) {
      const double v = c->ShadowCost();
      return std::isfinite(v) ? v : 1e300;
    };
    const std::string byCost =
        list([&](const SReportCase* a, const SReportCase* b) { return cost(a) < cost(b); },
             [&](const SReportCase* c) {
               return WithSpread(c->ShadowCost(), c->ShadowCostMin, c->ShadowCostMax) + " ms";
             });
    html += "<tr class=\"summary\"><td class=\"t\">" + HtmlEscape(scene) + "</td><td class=\"t\">" +
            HtmlEscape(sun) + "</td><td class=\"t\">" + byError + "</td><td class=\"t\">" + byCost +
            "</td></tr>\n";
  }
  return html + "</tbody>\n</table>\n";
}

}  // namespace

// Assembles the page from top to bottom: machine lines, description and legend, summary, chart,
// full table, script. Description, header and chart name are expected as plain text and are
// escaped here; passing markup would show it literally.
std::string FormatReportHtml(const std::vector<SReportCase>& cases, const std::string& description,
                             const std::string& chartFile, const std::vector<std::string>& header) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Penumbrix shadow accuracy</title>\n<style>" +
      std::string(kStyle) + "</style>\n</head>\n<body>\n<h1>Penumbrix shadow accuracy</h1>\n";
  // Each header line goes on its own row, with the break placed before all but the first.
  if (!header.empty()) {
    html += "<p class=\"machine\">";
    for (size_t i = 0; i < header.size(); ++i) html += (i ? "<br>" : "") + HtmlEscape(header[i]);
    html += "</p>\n";
  }
  html += "<p>" + HtmlEscape(description) +
          "</p>\n<p>Error images: <span class=\"fl\">lit, should be in shadow</span> "
          "<span class=\"fs\">in shadow, should be lit</span> <span class=\"lb\">the light box's edge</span> "
          "over "
          "the dimmed screenshot. Click a column heading to sort, a thumbnail for the full image. The same "
          "numbers: <a href=\"report.csv\">report.csv</a>.</p>\n";
  html += Summary(cases);
  // An empty name means that no chart was drawn, and leaving the image out avoids a broken picture
  // on the page.
  if (!chartFile.empty()) {
    const std::string f = HtmlEscape(chartFile);
    html += "<p><a href=\"" + f + "\"><img class=\"chart\" src=\"" + f +
            "\" alt=\"error against cost per scene\"></a></p>\n";
  }
  // Errors, the method's cost and the images; the single timing series are the cost's tooltip.
  html +=
      "<table id=\"report\">\n<thead><tr><th>Scene</th><th title=\"the sun's name, its yaw and pitch in "
      "radians\">Sun</th><th>Method</th>"
      "<th>Shadow scale</th><th title=\"share of the compared pixels inside the method's light box\">In "
      "light box %</th><th>Error %</th><th>False shadow %</th><th>False light %</th>"
      "<th title=\"false light on surfaces whose back is toward the sun\">Facing away %</th>"
      "<th>Inside box %</th><th>Outside box %</th>"
      "<th title=\"median (min-max) over the frames, or over the runs with --repeat\">Shadow passes ms</th>"
      "<th title=\"FrameTimeGPU(ms): median (min-max) over the frames, or over the runs with "
      "--repeat\">Frame GPU ms</th>"
      "<th>Screenshot</th><th>Mask</th><th>Error</th><th>Compared pixels</th></tr></thead>\n<tbody>\n";
  for (const SReportCase& c : cases) {
    // The table lists the unranked cases too, so the preset result stays visible beside the one
    // that replaced it in the summary.
    const SReportErrors total = c.Total();
    char angles[64];
    std::snprintf(angles, sizeof(angles), "%.2f, %.2f", static_cast<double>(c.SunYaw),
                  static_cast<double>(c.SunPitch));
    // The note under the scale appears on second runs only. If no compared pixel was left outside,
    // the scale is the smallest that fits; otherwise the search stopped at the largest option and
    // the view still reaches beyond the box.
    html += "<tr><td class=\"t\">" + HtmlEscape(c.Scene) + "</td><td class=\"t\">" + HtmlEscape(c.Sun) +
            "<br><small>" + angles + "</small></td><td class=\"t\">" + HtmlEscape(c.Method) + "</td><td>" +
            HtmlEscape(c.ShadowScale) +
            (!c.Covering               ? ""
             : c.Outside.Compared == 0 ? "<br><small>smallest holding the view</small>"
                                       : "<br><small>largest; the view does not fit</small>") +
            "</td>";
    // Nine cells in the order of the headings from the light box share to the frame time. The
    // inside and outside errors stay blank when no pixel was compared there, because a 0 would
    // read as a perfect result.
    const std::string numbers[] = {
        Format("%.1f", c.InsideLightBoxPercent()),
        Format("%.3f", total.Percent(total.Wrong())),
        Format("%.3f", total.Percent(total.FalseShadow)),
        Format("%.3f", total.Percent(total.FalseLight)),
        Format("%.3f", total.Percent(total.FalseLightFacingAway)),
        c.Inside.Compared ? Format("%.3f", c.Inside.Percent(c.Inside.Wrong())) : std::string(),
        c.Outside.Compared ? Format("%.3f", c.Outside.Percent(c.Outside.Wrong())) : std::string(),
        CellWithSpread(c.ShadowCost(), c.ShadowCostMin, c.ShadowCostMax),
        CellWithSpread(c.Milliseconds[kReportTimingCount - 1], c.FrameMin, c.FrameMax),
    };
    // The shadow passes' own medians as the cost cell's tooltip (report.csv has them as columns).
    std::string passes;
    // Lists only the passes that were measured, so a shadow-map case does not mention the ray
    // cast. The comma depends on whether text is already there, since the first measured pass need
    // not be the first in the list.
    for (int i = 0; i < kReportShadowPassCount; ++i)
      if (std::isfinite(c.Milliseconds[i]))
        passes += std::string(passes.empty() ? "" : ", ") + kReportTimingSeries[i] + " " +
                  Milliseconds(c.Milliseconds[i]);
    // The position of the shadow cost in numbers, counted from 0. It has to follow when a cell is
    // added or removed before it, or the tooltip lands on the wrong column.
    constexpr size_t kCostCell = 7;
    // The cells are inserted unescaped because the two with a spread contain markup; the others
    // hold digits only. The tooltip sits inside an attribute and is escaped.
    for (size_t i = 0; i < std::size(numbers); ++i)
      html += (i == kCostCell && !passes.empty() ? "<td title=\"" + HtmlEscape(passes) + "\">"
                                                 : std::string("<td>")) +
              numbers[i] + "</td>";
    // Completes the row: with these four cells it has 17, one for each heading. The sort script
    // finds cells by column number, so the counts must stay equal.
    html += Thumbnail(c.Screenshot, "screenshot") + Thumbnail(c.Mask, "shadow mask") +
            Thumbnail(c.ErrorImage, "error image") + "<td>" + Count(total.Compared) + "</td></tr>\n";
  }
  // The script comes last because it looks up the table and the zoom layer as soon as it runs;
  // placed higher on the page it would not find them.
  html += "</tbody>\n</table>\n<div id=\"zoom\"><img alt=\"full size\"></div>\n<script>" +
          std::string(kScript) + "</script>\n</body>\n</html>\n";
  return html;
}

// Replaces the characters that are special in HTML text and in attributes quoted either way, so
// the result fits both places. Each input character is handled once, so a & already in the text
// becomes &amp; and shows as typed. Escaping a string twice would show the codes.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  // A lower bound: the result has at least the input's length and grows when something is
  // replaced.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Makes a lower-case file name part of letters, digits and single dashes: "BHV Raycast" becomes
// "bhv-raycast". Different texts can give the same result, so callers that need unique names must
// tell them apart themselves.
std::string FileSlug(const std::string& text) {
  std::string slug;
  for (char c : text) {
    // isalnum and tolower are undefined for negative values, which a plain char can have for bytes
    // above 127.
    const unsigned char u = static_cast<unsigned char>(c);
    // Other characters become a dash only after a letter or digit, so there is none at the start
    // and a run of them gives one. A dash left at the end is removed after the loop.
    if (std::isalnum(u))
      slug += static_cast<char>(std::tolower(u));
    else if (!slug.empty() && slug.back() != '-')
      slug += '-';
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  // A text without a letter or digit still yields a usable part, so file names never get an empty
  // piece between two dashes.
  return slug.empty() ? "x" : slug;
}
