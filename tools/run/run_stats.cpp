/*
 * Sorts a copy of the finite timings to get their median, extremes and mean, and formats the
 * result as short text. The float overload widens its values and hands them to the double one, so
 * both follow the same rules.
 */
#include "run/run_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

SSpread Spread(const std::vector<double>& values) {
  std::vector<double> finite;
  for (double v : values)
    if (std::isfinite(v)) finite.push_back(v);
  SSpread s;
  s.Count = finite.size();
  if (finite.empty()) {
    s.Median = s.min = s.max = s.mean = std::nan("");
    return s;
  }
  std::sort(finite.begin(), finite.end());
  const size_t n = finite.size();
  // An even count has no middle value: sorted 1, 2, 4, 9 gives 0.5 * (2 + 4) = 3.
  s.Median = n % 2 ? finite[n / 2] : 0.5 * (finite[n / 2 - 1] + finite[n / 2]);
  s.min = finite.front();
  s.max = finite.back();
  double total = 0.0;
  for (double v : finite) total += v;
  s.mean = total / static_cast<double>(n);
  return s;
}

SSpread Spread(const std::vector<float>& values) {
  return Spread(std::vector<double>(values.begin(), values.end()));
}

std::string FormatSpread(const SSpread& spread) {
  if (spread.Count == 0) return {};
  char text[96];
  std::snprintf(text, sizeof(text), "%.3f (%.3f-%.3f)", spread.Median, spread.min, spread.max);
  return text;
}
