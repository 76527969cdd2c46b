// Statistics samples and the CSV files a benchmark writes.
//
// A sample is (name, step, value): the interned name of a statistic, the benchmark step the
// value belongs to and the value. The writers produce one row per step (or per cluster of
// steps with equal keys), every field followed by ",", lines ended by CR LF, numbers as
// "%.2f". They sort the sample list in place (stable, by step as unsigned).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A process-wide copy of a statistic's name; equal texts share one handle, so handles are
// compared by identity. Never freed.
using StatName = const char*;

// Returns the handle of text, copying it into the table on first use (exact byte compare).
StatName InternName(const char* text);

struct SStatSample {
  StatName Name;
  uint32_t Step;
  float Value;
};

// The columns a comma-separated column text names, in order; a "*" ends the text and adds
// every other name of samples in sample order. Empty tokens give the empty name.
std::vector<StatName> ParseColumnList(const std::vector<SStatSample>& samples, const char* columnText);

// One row per step below stepLimit with the named columns; -1.00 where a column has no
// sample. The file is created (with its directories) or truncated; a file that cannot be
// opened is skipped silently. Every write and the close are checked: a file that could not
// be written whole (a full disk) is removed and one debug line names it. True when the file
// was written whole.
bool WriteStatsFile(std::vector<SStatSample>& samples, uint32_t stepLimit, const std::wstring& fileName,
                    const char* columnText);

// One row per run of consecutive steps with equal StackMode, ThreadMode and BVHStackSize
// values: the keys, then the mean FrameTime(ms) and RaycastShadowCS(ms) over the run. Opening,
// checking and the result as for WriteStatsFile.
bool WriteClusteredStatsFile(std::vector<SStatSample>& samples, uint32_t stepLimit,
                             const std::wstring& fileName);

// Writes the keys, then sums[i] / counts[i] (or the largest float when counts[i] is 0),
// each as "%.2f,", then CR LF. False when a write failed.
bool WriteClusterRow(FILE* file, const std::vector<float>& keys, const std::vector<float>& sums,
                     const std::vector<float>& counts);
