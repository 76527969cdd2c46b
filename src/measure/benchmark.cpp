/*
 * Runs a benchmark as a small state machine advanced once per frame. Start saves the tweakables
 * and begins the warm-up pass, EndFrame advances Step and applies the settings for the coming
 * frame, and Tick moves from the warm-up to the recorded pass and then to Finish. Timing code adds
 * samples in between through AddSample. Finish turns them into CSV files and restores the
 * tweakables, so each completed run ends with the settings Start saved.
 */
#include "measure/benchmark.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "geometry/line_reader.h"
#include "platform/platform.h"
#include "ui/tweakable.h"

CBenchmark g_Benchmark;

// Clearing a vector keeps its capacity, so this one reservation serves later runs as well.
CBenchmark::CBenchmark() { Samples.reserve(kBenchmarkSampleReserve); }

void CBenchmark::Reset() {
  Samples.clear();
  Step = 0;
  FrameCount = 0;
  Pass = 0;
  Running = false;
  BenchmarkName.clear();
  WrittenFiles.clear();
  WriteFailed = false;
}

int32_t CBenchmark::Type() { return g_BenchmarkType.Index; }

// Names must match the sample names byte for byte, since columns are matched by interned text. A
// listed name without samples fills its column with -1.00, and samples of an unlisted name are
// left out of the main file.
const char* BenchmarkColumnList(int32_t type) {
  switch (type) {
    case kBenchmarkAlignmentSpike:
      return "Progress,FrameTime(ms),PauseMode,PauseCS(ms),PausePS(ms),PauseCPU(ms),FrameTimeGPU(ms)";
    case kBenchmarkShadowScale:
      return "Progress,ShadowScale,FrameTime(ms),BuildInstancesGrid(ms),RaycastShadowCS(ms),BVHStackSize";
    case kBenchmarkGroupSizeConfig:
      return "Progress,FrameTime(ms),BuildInstancesGrid(ms),RaycastShadowCS(ms),ComputeExtentX,"
             "ComputeExtentY,"
             "BVHStackSize";
    case kBenchmarkBVHStackSize:
      return "Progress,FrameTime(ms),BuildInstancesGrid(ms),RaycastShadowCS(ms),BufferExceeded,BVHStackSize";
    case kBenchmarkStackMode:
      return "Progress,StackMode,ThreadMode,BVHStackSize,FrameTime(ms),RaycastShadowCS(ms)";
    default:
      return "Progress";
  }
}

void CBenchmark::Start(const char* optionText, uint32_t frameCount) {
  CTweakable::SaveAll();
  Step = 0;
  FrameCount = 0;
  Pass = 0;
  Running = true;
  WrittenFiles.clear();
  WriteFailed = false;
  BenchmarkName = WidenText(optionText ? optionText : "");
  FrameCount = frameCount;
  // Applies the step 0 setting of types 0 and 1 before the first frame. Samples need no clearing
  // here, because Tick empties them when the warm-up ends.
  Tick();
}

void CBenchmark::Tick() {
  if (!Running) return;
  switch (Type()) {
    case kBenchmarkAlignmentSpike:
      g_PauseMode.SetIndex(Step == 10 ? 1 : Step == 20 ? 2 : Step == 30 ? 3 : 0);
      break;
    case kBenchmarkShadowScale:
      // Unsigned 32-bit arithmetic; a zero frame count gives index 0 instead of a trap.
      g_ShadowScale.SetIndex(FrameCount ? static_cast<int32_t>(Step * 40u / FrameCount) : 0);
      break;
    default:
      break;
  }
  // GPU times arrive two frames late and are recorded under Step - 2, so the extra frames let them
  // catch up. With 300 frames the last timed step is 300, whose arrival makes the writer emit the
  // row of step 299.
  if (Step < FrameCount + 3) return;
  if (Pass == 0) {
    Pass = 1;
    Step = 0;
    Samples.clear();
    return;
  }
  Finish();
}

void CBenchmark::Sweep() {
  if (!Running) return;
  const int32_t s = static_cast<int32_t>(Step);
  switch (Type()) {
    case kBenchmarkGroupSizeConfig: {
      // Nine extent pairs of 100 steps each: step 500 gives k = 5, so X index 3 and Y index 4.
      // From step 900 on the last pair stays in effect.
      const int32_t k = s / 100;
      if (k <= 8) {
        g_ComputeExtentX.SetIndex(2 + k / 3);
        g_ComputeExtentY.SetIndex(2 + k % 3);
      }
      break;
    }
    case kBenchmarkBVHStackSize:
      // The divisor is a fixed 300, not FrameCount: step 0 gives index 1, step 150 gives 12 and
      // step 300 gives 23.
      g_BVHStackSize.SetIndex(s * 22 / 300 + 1);
      break;
    case kBenchmarkStackMode: {
      float p = FrameCount ? static_cast<float>(Step) / static_cast<float>(FrameCount) : 1.0f;
      p = p < 0.0f ? 0.0f : p > 1.0f ? 1.0f : p;
      // A factor just below 15 keeps n within 0 to 14 even at p = 1. Halfway, n is 7, so m = 2 and
      // q = 1: stack mode 2, thread mode 0 and stack size index 16.
      const int32_t n = static_cast<int32_t>(std::floor(p * 14.9999f));
      const int32_t m = n % 5;
      const int32_t q = n / 5;
      g_StackMode.SetIndex(m & 3);
      g_ThreadMode.SetIndex(m >= 3 ? 1 : 0);
      g_BVHStackSize.SetIndex(4 * q + 12);
      break;
    }
    default:
      break;
  }
}

void CBenchmark::EndFrame() {
  Step += 1;
  Tick();
  // Tick may have run Finish, and a sweep after that would overwrite the restored tweakables.
  if (Running) Sweep();
}

void CBenchmark::Finish() {
  const wchar_t* name = BenchmarkName.c_str();
  int number = 0;
  std::wstring unfiltered, plain, clustered;
  for (int a = 1; a <= kBenchmarkMaxFileNumber; ++a) {
    unfiltered = FormatWide(L"Stats\\Benchmark%3d %ls Unfiltered.csv", a, name);
    plain = FormatWide(L"Stats\\Benchmark%3d %ls.csv", a, name);
    clustered = FormatWide(L"Stats\\Benchmark%3d %ls Clustered.csv", a, name);
    // One existing file of the three is enough to skip the number, so files of different runs
    // never share it.
    if (platform::PathExists(unfiltered) || platform::PathExists(plain) || platform::PathExists(clustered))
      continue;
    // Claim the number by creating its first file exclusively: another run that finished at
    // the same moment and created it first keeps the number, and this one tries the next.
    EnsurePathDirectories(unfiltered);
    errno = 0;
    if (FILE* claim = platform::CreateNewFile(unfiltered)) {
      std::fclose(claim);
    } else if (errno == EEXIST || platform::PathExists(unfiltered)) {
      continue;
    }
    number = a;  // a file that cannot be created at all is reported by the writer
    break;
  }
  if (number == 0) {
    WriteFailed = true;
    platform::DebugPrintW("Benchmark: every file number 1 to %d is taken for '%s'; no statistics written\n",
                          kBenchmarkMaxFileNumber, platform::Utf8Text(BenchmarkName).c_str());
  } else {
    const uint32_t stepLimit = FrameCount + 1;
    bool written = WriteStatsFile(Samples, stepLimit, unfiltered, "Progress,*");
    // The writer stands left of && so that each file is attempted even after an earlier one
    // failed.
    written = WriteStatsFile(Samples, stepLimit, plain, BenchmarkColumnList(Type())) && written;
    if (Type() == kBenchmarkStackMode)
      written = WriteClusteredStatsFile(Samples, stepLimit, clustered) && written;
    WriteFailed = !written;
    // A file that could not be created or written whole is missing here.
    for (const std::wstring* file : {&unfiltered, &plain, &clustered})
      if ((file != &clustered || Type() == kBenchmarkStackMode) && platform::PathExists(*file))
        WrittenFiles.push_back(*file);
  }
  Samples.clear();
  Running = false;
  Step = 0;
  FrameCount = 0;
  Pass = 0;
  CTweakable::RestoreAll();
}
