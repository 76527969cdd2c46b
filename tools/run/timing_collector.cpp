/*
 * Recovers single GPU timings from the short windows of the timing series and tabulates them.
 * Observe drives the work: it replays the measurements noted two calls earlier, notes those of the
 * current tick, then saves each series' window position as the starting point of the next replay.
 * The table functions read just the gathered values and can pool several runs.
 */
#include "run/timing_collector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "run/run_stats.h"

// A new series starts from its present window position, so values already in the window are not
// collected. The reference points into series_ and may dangle once another series is added.
CTimingCollector::SSeriesValues& CTimingCollector::Entry(const STimingSeries* series) {
  auto found = index_.find(series);
  if (found != index_.end()) return series_[found->second];
  index_[series] = series_.size();
  series_.push_back(SSeriesValues{series, {}, 0});
  before_[series] = SWindowState{series->Count, series->Sum};
  return series_.back();
}

// Walks the window on from its state before the tick. With Count 30, a small Sum and 3
// measurements it reads samples 30 and 31, closes the window at 32, reads sample 0 and ends at
// Count 1, which must match the series.
void CTimingCollector::Replay(SSeriesValues& entry, uint32_t measurements) {
  const STimingSeries& s = *entry.Series;
  SWindowState state = before_[entry.Series];
  std::vector<float> arrived;
  for (uint32_t i = 0; i < measurements; ++i) {
    // Stopping here leaves arrived short, so the frame counts as lost.
    if (state.Count < 0 || state.Count >= STimingSeries::kWindowSamples) break;
    const float value = s.Samples[state.Count];
    arrived.push_back(value);
    state.Sum += value;
    state.Count += 1;
    if (state.Count >= STimingSeries::kWindowSamples || state.Sum >= STimingSeries::kWindowMilliseconds) {
      state.Sum = 0.0f;
      state.Count = 0;
    }
  }
  // All or nothing: a wrong end position means that none of the values read can be relied on.
  if (arrived.size() == measurements && state.Count == s.Count) {
    entry.Values.insert(entry.Values.end(), arrived.begin(), arrived.end());
  } else {
    entry.LostFrames += 1;
  }
}

void CTimingCollector::Observe(const CGPUTimer& timer) {
  // The values of the measurements recorded two ticks ago arrived during this tick.
  if (inFlight_.size() == 2) {
    // Has to run before before_ is refreshed below, since the replay starts from the previous
    // tick's state.
    for (const auto& [series, measurements] : inFlight_.front()) Replay(Entry(series), measurements);
    inFlight_.erase(inFlight_.begin());
  }
  // This tick recorded into the slot after the one the timer reads next.
  const SGPUTimerFrame& recorded = timer.Frames[(timer.FrameIndex + 1) % CGPUTimer::kSlots];
  std::map<const STimingSeries*, uint32_t> counts;
  for (uint32_t i = 0; i < recorded.Used && i < SGPUTimerFrame::kPairs; ++i)
    if (recorded.Pairs[i].Series) counts[recorded.Pairs[i].Series] += 1;
  // Registers a new series before its first values return, so that before_ has a start for their
  // replay.
  for (const auto& [series, measurements] : counts) Entry(series);
  inFlight_.push_back(std::move(counts));
  // Taken from the series itself and not from the replay, so a lost frame does not shift the
  // following ones.
  for (const SSeriesValues& entry : series_)
    before_[entry.Series] = SWindowState{entry.Series->Count, entry.Series->Sum};
}

void CTimingCollector::ClearValues() {
  for (SSeriesValues& entry : series_) {
    entry.Values.clear();
    entry.LostFrames = 0;
  }
}

std::string CTimingCollector::FormatTable() const { return FormatRunsTable({series_}); }

std::string CTimingCollector::FormatRunsTable(const std::vector<std::vector<SSeriesValues>>& runs) {
  // Series by name in order of first appearance; two series may share a name (the two
  // ClearShadowMask(ms) scopes), their values then pool as the name's.
  std::vector<std::string> names;
  for (const auto& run : runs)
    for (const SSeriesValues& entry : run)
      if (std::find(names.begin(), names.end(), entry.Series->Name) == names.end())
        names.push_back(entry.Series->Name);
  const bool repeated = runs.size() > 1;
  std::string table;
  char line[320];
  for (const std::string& name : names) {
    std::vector<float> all;
    std::vector<double> medians;
    for (const auto& run : runs) {
      std::vector<float> values;
      for (const SSeriesValues& entry : run)
        if (name == entry.Series->Name) values.insert(values.end(), entry.Values.begin(), entry.Values.end());
      const SSpread spread = Spread(values);
      // A run without finite values for this name adds no median, so the "runs" column can be
      // lower than the number of runs passed in.
      if (spread.Count) medians.push_back(spread.Median);
      all.insert(all.end(), values.begin(), values.end());
    }
    const SSpread s = Spread(all);
    if (s.Count == 0) continue;
    // The heading waits for the first row with values, which keeps the text empty when there is
    // none.
    if (table.empty()) {
      snprintf(line, sizeof(line), "%-30s %6s %9s %9s %9s %9s", "GPU timing (ms)", "frames", "mean", "median",
               "min", "max");
      table += line;
      if (repeated) {
        snprintf(line, sizeof(line), " %5s %11s %11s", "runs", "run median", "run median");
        table += line;
        table += "\n";
        // Second heading line: the blank fields keep the column widths, placing "min" and "max"
        // under the two "run median" headings.
        snprintf(line, sizeof(line), "%-30s %6s %9s %9s %9s %9s %5s %11s %11s", "", "", "", "", "", "", "",
                 "min", "max");
        table += line;
      }
      table += "\n";
    }
    snprintf(line, sizeof(line), "%-30s %6zu %9.3f %9.3f %9.3f %9.3f", name.c_str(), s.Count, s.mean,
             s.Median, s.min, s.max);
    table += line;
    if (repeated) {
      const SSpread r = Spread(medians);
      snprintf(line, sizeof(line), " %5zu %11.3f %11.3f", r.Count, r.min, r.max);
      table += line;
    }
    table += "\n";
  }
  return table;
}
