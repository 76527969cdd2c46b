// The benchmark driver: renders a fixed number of frames twice (a warm-up pass whose samples
// are thrown away, then the recorded pass) while the selected benchmark type changes
// tweakables step by step; at the end it writes the CSV files under Stats\ and restores
// every tweakable.
//
// The frame tick drives it: at the end of each frame it calls EndFrame(), which is
// Step += 1, Tick(), then the sweep of types 2 to 4 while still running.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measure/stats.h"

// Benchmark types: the option indices of g_BenchmarkType.
enum EBenchmarkType : int32_t {
  kBenchmarkAlignmentSpike = 0,
  kBenchmarkShadowScale = 1,
  kBenchmarkGroupSizeConfig = 2,
  kBenchmarkBVHStackSize = 3,
  kBenchmarkStackMode = 4,
};

constexpr uint32_t kBenchmarkSampleReserve = 10000;
constexpr uint32_t kBenchmarkFramesDefault = 300;
constexpr uint32_t kBenchmarkFramesGroupSizeConfig = 1000;
// The file numbers 1 ... kBenchmarkMaxFileNumber are tried in turn.
constexpr int kBenchmarkMaxFileNumber = 999;

class CBenchmark {
 public:
  CBenchmark();

  // Saves every tweakable, resets the counters, sets the name (bytes widened) and the frame
  // count, and runs Tick() once. Restarts from the warm-up when already running.
  void Start(const char* optionText, uint32_t frameCount);
  // Types 0 and 1 set their tweakable from Step; after FrameCount + 3 frames the warm-up
  // pass switches to the recorded pass, and the recorded pass finishes.
  void Tick();
  // The per-frame sweep of types 2, 3 and 4 from Step (only while running).
  void Sweep();
  // End of a frame: Step += 1, Tick(), then Sweep() if still running.
  void EndFrame();
  void AddSample(const SStatSample& sample) { Samples.push_back(sample); }
  // Writes the files under the first free number, empties the samples, resets the counters
  // and restores every tweakable. The number is taken by creating its Unfiltered file
  // exclusively, so two runs finishing together never share one. WriteFailed tells whether
  // some file could not be written whole.
  void Finish();

  // Back to the state of a new benchmark: not running, no samples, counters and name cleared.
  // Tweakables are left as they are.
  void Reset();

  // The benchmark type in effect: the selected index of g_BenchmarkType.
  static int32_t Type();

  std::vector<SStatSample> Samples;
  uint32_t Step = 0;
  uint32_t FrameCount = 0;
  uint32_t Pass = 0;
  bool Running = false;
  std::wstring BenchmarkName;
  // The files the last finished run wrote, in the order written (emptied by Start and Reset),
  // so a caller reports its own files and never another run's in the same Stats folder.
  std::vector<std::wstring> WrittenFiles;
  // Set by Finish when a statistics file could not be created or written whole (it was
  // removed; a debug line names it), or no file number was free; cleared by Start.
  bool WriteFailed = false;
};

// The process-wide benchmark.
extern CBenchmark g_Benchmark;

// The column list of the main file of a benchmark type.
const char* BenchmarkColumnList(int32_t type);
