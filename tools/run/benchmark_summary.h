// The runner's summary of a benchmark run, beside the statistics files the program writes (which
// stay as they are): one row per configuration the benchmark swept through (a run of steps with
// the same swept values), the swept values as their option texts, whether the instance-node
// buffer overflowed (BufferExceeded) in any of its steps, and the median, minimum and maximum
// of each timing series ("...(ms)") over its steps.
//
//   FirstStep,LastStep,Steps,BVHStackSize,BufferExceeded,FrameTime(ms) median,FrameTime(ms) min,...
//
// The swept tweakables by benchmark type (g_BenchmarkType index): 0 PauseMode, 1 ShadowScale,
// 2 ComputeExtentX and ComputeExtentY, 3 BVHStackSize, 4 StackMode, ThreadMode and BVHStackSize.
// The file is written like the statistics files: fields each followed by ",", lines ended by
// "\r\n", numbers with "%.2f"; "yes"/"no" for BufferExceeded; an option text that holds a comma
// or a quote is quoted as CSV quotes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The names of the tweakables the benchmark type sweeps, as the statistics files name them.
std::vector<std::string> SweptColumns(int32_t benchmarkType);

// The summary of an Unfiltered statistics file's text (a header line of names, one line per
// step, "-1.00" for a missing value); false with error set when the text has no header, no
// Progress column or no swept column of the type. A swept value is written as the text of the
// option of g_<name> with that index when the tweakable and the option exist, else as the number.
bool SummariseBenchmark(const std::string& unfilteredText, int32_t benchmarkType, std::string& summary,
                        std::string& error);

// " Summary.csv" in place of " Unfiltered.csv" at the end of path; empty when it does not end so.
std::string SummaryPath(const std::string& unfilteredPath);
