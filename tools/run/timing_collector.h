// Per-frame GPU timings of every timing series, gathered from outside the timer.
//
// The GPU timer keeps no list of its series and each series only keeps a short window of
// values. The collector finds the series in the timer's frame slots (a slot names the series
// of every measurement in flight) and, knowing that a slot recorded in frame k is read back
// at the end of frame k + 2 with one value per measurement, replays each series' window
// (index and sum before, values placed one after another, the window closing at 32 values or
// 250 ms) to recover every value that arrived. Call Observe once after every frame tick.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "measure/gpu_timer.h"

class CTimingCollector {
 public:
  struct SSeriesValues {
    const STimingSeries* Series = nullptr;
    std::vector<float> Values;  // milliseconds, in arrival order
    // Frames whose values could not be recovered (the window did not end where the replay
    // said it would); the series is re-synchronised afterwards.
    uint32_t LostFrames = 0;
  };

  // After a frame tick: takes in the values read back during that tick, then notes the
  // measurements the tick recorded.
  void Observe(const CGPUTimer& timer);
  // Forgets the values gathered so far (keeps the series and the measurements in flight).
  void ClearValues();
  // Every series seen so far, in order of first appearance.
  const std::vector<SSeriesValues>& Series() const { return series_; }

  // The table printed by the runner: one row per series with values, giving the count, mean,
  // median, minimum and maximum in milliseconds. Empty text when nothing was measured.
  std::string FormatTable() const;
  // The same table over repeated runs (each run's series as Series() gave them): the count,
  // mean, median, minimum and maximum of all runs' values and, for more than one run, the
  // number of runs and the minimum and maximum of the runs' medians. Series of the same name
  // count as one.
  static std::string FormatRunsTable(const std::vector<std::vector<SSeriesValues>>& runs);

 private:
  struct SWindowState {
    int32_t Count = 0;
    float Sum = 0.0f;
  };
  SSeriesValues& Entry(const STimingSeries* series);
  void Replay(SSeriesValues& entry, uint32_t measurements);

  std::vector<SSeriesValues> series_;
  std::map<const STimingSeries*, size_t> index_;
  std::map<const STimingSeries*, SWindowState> before_;  // window state after the previous tick
  // Measurements per series recorded one and two ticks ago (front: the older).
  std::vector<std::map<const STimingSeries*, uint32_t>> inFlight_;
};
