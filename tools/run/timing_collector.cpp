#include "run/timing_collector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

CTimingCollector::SSeriesValues& CTimingCollector::Entry(const STimingSeries* series) {
  auto found = index_.find(series);
  if (found != index_.end()) return series_[found->second];
  index_[series] = series_.size();
  series_.push_back(SSeriesValues{series, {}, 0});
  before_[series] = SWindowState{series->count, series->sum};
  return series_.back();
}

void CTimingCollector::Replay(SSeriesValues& entry, uint32_t measurements) {
  const STimingSeries& s = *entry.series;
  SWindowState state = before_[entry.series];
  std::vector<float> arrived;
  for (uint32_t i = 0; i < measurements; ++i) {
    if (state.count < 0 || state.count >= STimingSeries::kWindowSamples) break;
    const float value = s.samples[state.count];
    arrived.push_back(value);
    state.sum += value;
    state.count += 1;
    if (state.count >= STimingSeries::kWindowSamples || state.sum >= STimingSeries::kWindowMilliseconds) {
      state.sum = 0.0f;
      state.count = 0;
    }
  }
  if (arrived.size() == measurements && state.count == s.count) {
    entry.values.insert(entry.values.end(), arrived.begin(), arrived.end());
  } else {
    entry.lostFrames += 1;
  }
}

void CTimingCollector::Observe(const CGPUTimer& timer) {
  // The values of the measurements recorded two ticks ago arrived during this tick.
  if (inFlight_.size() == 2) {
    for (const auto& [series, measurements] : inFlight_.front()) Replay(Entry(series), measurements);
    inFlight_.erase(inFlight_.begin());
  }
  // This tick recorded into the slot after the one the timer reads next.
  const SGPUTimerFrame& recorded = timer.frames[(timer.frameIndex + 1) % CGPUTimer::kSlots];
  std::map<const STimingSeries*, uint32_t> counts;
  for (uint32_t i = 0; i < recorded.used && i < SGPUTimerFrame::kPairs; ++i)
    if (recorded.pairs[i].series) counts[recorded.pairs[i].series] += 1;
  for (const auto& [series, measurements] : counts) Entry(series);
  inFlight_.push_back(std::move(counts));
  for (const SSeriesValues& entry : series_)
    before_[entry.series] = SWindowState{entry.series->count, entry.series->sum};
}

void CTimingCollector::ClearValues() {
  for (SSeriesValues& entry : series_) {
    entry.values.clear();
    entry.lostFrames = 0;
  }
}

std::string CTimingCollector::FormatTable() const {
  std::string table;
  char line[256];
  for (const SSeriesValues& entry : series_) {
    std::vector<float> sorted;
    for (float v : entry.values)
      if (std::isfinite(v)) sorted.push_back(v);
    if (sorted.empty()) continue;
    std::sort(sorted.begin(), sorted.end());
    double total = 0.0;
    for (float v : sorted) total += static_cast<double>(v);
    const size_t n = sorted.size();
    const double median =
        n % 2 ? static_cast<double>(sorted[n / 2])
              : 0.5 * (static_cast<double>(sorted[n / 2 - 1]) + static_cast<double>(sorted[n / 2]));
    if (table.empty()) {
      snprintf(line, sizeof(line), "%-30s %6s %9s %9s %9s %9s\n", "GPU timing (ms)", "frames", "mean",
               "median", "min", "max");
      table += line;
    }
    snprintf(line, sizeof(line), "%-30s %6zu %9.3f %9.3f %9.3f %9.3f\n", entry.series->name, n,
             total / static_cast<double>(n), median, static_cast<double>(sorted.front()),
             static_cast<double>(sorted.back()));
    table += line;
  }
  return table;
}
