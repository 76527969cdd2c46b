// The spread of a timing: median, minimum and maximum (and mean) of the finite values, for one
// run's frames and for the medians of repeated runs (--repeat).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct SSpread {
  size_t Count = 0;                                       // finite values
  double Median = 0.0, min = 0.0, max = 0.0, mean = 0.0;  // NaN when count is 0
};

// Of the finite values (NaN and infinities left out).
SSpread Spread(const std::vector<float>& values);
SSpread Spread(const std::vector<double>& values);

// "12.345 (11.200-13.400)": the median with the minimum and maximum, three decimals; empty text
// when nothing was measured.
std::string FormatSpread(const SSpread& spread);
