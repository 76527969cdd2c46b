/*
 * Condenses the per-step statistics text of a benchmark run into one CSV row per run of
 * neighbouring steps with the same swept values. SummariseBenchmark finds its columns by header
 * name, then reads the steps once, collecting them in a single open group that is written out when
 * the swept values change and once more at the end. Unreadable or missing numbers travel as NaN
 * and come out as empty fields, so the columns stay aligned.
 */
#include "run/benchmark_summary.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "run/run_options.h"
#include "run/run_stats.h"

namespace {

// Splits at each comma without regard to quotes. The comma that ends a line adds no extra field,
// while empty fields in between are kept: "a,,b," gives a, an empty text and b. Dropping '\r'
// matters because getline removes only the '\n'.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  for (char c : line) {
    if (c == '\r') continue;
    if (c == ',') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (!field.empty()) fields.push_back(field);
  return fields;
}

// The size test comes first, since the unsigned subtraction would wrap for a text shorter than the
// tail.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A value of the file; NaN for a missing one (-1.00) or one that is no number.
double Value(const std::string& text, bool missingIsMinusOne) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // Only a text with no leading number is refused; characters after the number are ignored.
  if (end == text.c_str() || !std::isfinite(v)) return std::nan("");
  if (missingIsMinusOne && v == -1.0) return std::nan("");
  return v;
}

std::string Number(double v) {
  if (!std::isfinite(v)) return "";
  char text[64];
  std::snprintf(text, sizeof(text), "%.2f", v);
  return text;
}

// A field quoted when it holds a comma or a quote (option texts such as "GlobalMemory(UAV, ...)").
std::string Quoted(const std::string& text) {
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The value must be exactly a whole index to become an option text: 16 in BVHStackSize gives
// option 16, while 2.5 rounds to 3, fails the comparison and is written as 2.50. The test for a
// negative index has to precede the cast to size_t.
std::string OptionText(const std::string& column, double value) {
  if (!std::isfinite(value)) return "";
  const CTweakable* tweakable = FindTweakable("g_" + column);
  const long index = std::lround(value);
  if (tweakable && index >= 0 && static_cast<size_t>(index) < tweakable->Options.size() &&
      static_cast<double>(index) == value)
    return Quoted(tweakable->Options[static_cast<size_t>(index)]);
  return Number(value);
}

}  // namespace

// The order here is also the order of the group key and of the summary's columns. An unknown type
// gives an empty list, which SummariseBenchmark reports as an error.
std::vector<std::string> SweptColumns(int32_t benchmarkType) {
  switch (benchmarkType) {
    case 0:
      return {"PauseMode"};
    case 1:
      return {"ShadowScale"};
    case 2:
      return {"ComputeExtentX", "ComputeExtentY"};
    case 3:
      return {"BVHStackSize"};
    case 4:
      return {"StackMode", "ThreadMode", "BVHStackSize"};
    default:
      return {};
  }
}

bool SummariseBenchmark(const std::string& unfilteredText, int32_t benchmarkType, std::string& summary,
                        std::string& error) {
  std::istringstream in(unfilteredText);
  std::string line;
  if (!std::getline(in, line)) {
    error = "the statistics file is empty";
    return false;
  }
  const std::vector<std::string> names = Fields(line);
  // Gives the first column of that name, or -1, which at() below turns into an empty text.
  auto column = [&](const std::string& name) -> int {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<int>(i);
    return -1;
  };
  const int progress = column("Progress");
  if (progress < 0) {
    error = "the statistics file has no Progress column";
    return false;
  }
  std::vector<int> swept;
  std::vector<std::string> sweptNames;
  // A swept column the file lacks is left out; it is an error only when none of them is there.
  for (const std::string& name : SweptColumns(benchmarkType))
    if (column(name) >= 0) {
      swept.push_back(column(name));
      sweptNames.push_back(name);
    }
  if (swept.empty()) {
    error = "the statistics file has none of the columns the benchmark sweeps";
    return false;
  }
  const int exceeded = column("BufferExceeded");
  std::vector<int> timings;
  for (size_t i = 0; i < names.size(); ++i)
    if (EndsWith(names[i], "(ms)")) timings.push_back(static_cast<int>(i));

  std::string header = "FirstStep,LastStep,Steps,";
  for (const std::string& name : sweptNames) header += name + ",";
  header += "BufferExceeded,";
  for (int t : timings)
    for (const char* what : {" median", " min", " max"}) header += names[static_cast<size_t>(t)] + what + ",";
  summary = header + "\r\n";

  // Key runs parallel to swept, and Values holds one list per entry of timings, in the same order.
  struct SGroup {
    std::vector<double> Key;
    double First = 0, last = 0;
    size_t Steps = 0;
    bool Exceeded = false;
    std::vector<std::vector<double>> Values;
  };
  SGroup group;
  auto flush = [&]() {
    // Nothing has been collected before the first step or in a file with only a header, so no row
    // is written.
    if (group.Steps == 0) return;
    std::string row =
        Number(group.First) + "," + Number(group.last) + "," + std::to_string(group.Steps) + ",";
    for (size_t k = 0; k < sweptNames.size(); ++k) row += OptionText(sweptNames[k], group.Key[k]) + ",";
    row += exceeded < 0 ? std::string(",") : std::string(group.Exceeded ? "yes," : "no,");
    for (const std::vector<double>& v : group.Values) {
      const SSpread s = Spread(v);
      row += Number(s.Median) + "," + Number(s.min) + "," + Number(s.max) + ",";
    }
    summary += row + "\r\n";
  };
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = Fields(line);
    if (fields.empty()) continue;
    auto at = [&](int i) {
      return i >= 0 && static_cast<size_t>(i) < fields.size() ? fields[i] : std::string();
    };
    std::vector<double> key;
    for (int c : swept) key.push_back(Value(at(c), false));
    const double step = Value(at(progress), false);
    // NaN keys never equal: compare their texts instead.
    bool same = group.Steps > 0;
    // Two NaN values in the same place count as equal; otherwise each step with an unreadable
    // swept value would start a group of its own.
    for (size_t k = 0; same && k < key.size(); ++k)
      same = key[k] == group.Key[k] || (std::isnan(key[k]) && std::isnan(group.Key[k]));
    // Only the group still open is compared, so values of 1, 1, 2, 1 give three rows, not two.
    if (!same) {
      flush();
      group = SGroup{};
      group.Key = key;
      group.First = step;
      group.Values.assign(timings.size(), {});
    }
    group.last = step;
    ++group.Steps;
    // One step above zero marks the whole group. Without the column the value is NaN, the
    // comparison is false and the row's field stays empty.
    if (Value(at(exceeded), false) > 0.0) group.Exceeded = true;
    for (size_t t = 0; t < timings.size(); ++t) {
      // A timing of -1.00 is left out of the spread: 2.00, -1.00, 4.00 contributes two values,
      // though Steps still counts three.
      const double v = Value(at(timings[t]), true);
      if (std::isfinite(v)) group.Values[t].push_back(v);
    }
  }
  // No change of values follows the last group, so it has to be written here.
  flush();
  return true;
}

std::string SummaryPath(const std::string& unfilteredPath) {
  // The leading space belongs to the match: "Run Unfiltered.csv" becomes "Run Summary.csv", and
  // the runner skips files for which the result is empty.
  const std::string tail = " Unfiltered.csv";
  if (!EndsWith(unfilteredPath, tail)) return {};
  return unfilteredPath.substr(0, unfilteredPath.size() - tail.size()) + " Summary.csv";
}
