#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/trace/trace.h"
#include "run/timing_collector.h"
#include "trace_device_test.h"

namespace {

// A GPU timer on a recording device whose clock the test advances inside each scope, so every
// measurement takes exactly the milliseconds the test chooses.
class TimingCollectorTest : public testsupport::TraceDeviceTest {
 protected:
  TimingCollectorTest() {
    trace->SetTimestampFrequency(1000);  // one tick per millisecond: values stay exact
    timer.Init(device.Get(), context.Get());
  }
  ~TimingCollectorTest() override { timer.Release(); }

  // One frame: a measurement of each (series, milliseconds) in order, then the frame end.
  void Frame(std::vector<std::pair<STimingSeries*, float>> measurements) {
    timer.BeginFrame();
    for (auto& [series, ms] : measurements) {
      CGPUTimerScope scope(*series, timer);
      trace->AdvanceClock(static_cast<uint64_t>(ms));
    }
    timer.EndFrame(false, nullptr);
    collector.Observe(timer);
  }
  const std::vector<float>& Values(const STimingSeries& series) {
    for (const auto& entry : collector.Series())
      if (entry.Series == &series) return entry.Values;
    static const std::vector<float> none;
    return none;
  }

  CGPUTimer timer;
  CTimingCollector collector;
};

TEST_F(TimingCollectorTest, EveryValueArrivesTwoFramesLateAcrossWindowEnds) {
  STimingSeries series("CollectorSmall(ms)");
  std::vector<float> expected;
  for (int i = 0; i < 70; ++i) {  // windows close at 32 values
    const float ms = 1.0f + static_cast<float>(i % 7);
    expected.push_back(ms);
    Frame({{&series, ms}});
    EXPECT_EQ(Values(series).size(), static_cast<size_t>(i >= 2 ? i - 1 : 0));
  }
  Frame({});
  Frame({});
  EXPECT_EQ(Values(series), expected);
  EXPECT_EQ(collector.Series().front().LostFrames, 0u);
}

TEST_F(TimingCollectorTest, WindowsClosedByTheirSumAndSeveralMeasurementsPerFrame) {
  STimingSeries slow("CollectorSlow(ms)"), twice("CollectorTwice(ms)"), sometimes("CollectorSometimes(ms)");
  std::vector<float> slowExpected, twiceExpected, sometimesExpected;
  // 300 ms closes a window by itself; 100 + 100 + 100 closes on the third value; the second
  // series is measured twice a frame; the third only every third frame.
  const float slowValues[] = {300.0f, 100.0f, 100.0f, 100.0f, 260.0f, 5.0f, 249.0f, 2.0f, 300.0f};
  for (int i = 0; i < 9; ++i) {
    std::vector<std::pair<STimingSeries*, float>> m = {{&slow, slowValues[i]},
                                                       {&twice, 10.0f + static_cast<float>(i)},
                                                       {&twice, 20.0f + static_cast<float>(i)}};
    slowExpected.push_back(slowValues[i]);
    twiceExpected.push_back(10.0f + static_cast<float>(i));
    twiceExpected.push_back(20.0f + static_cast<float>(i));
    if (i % 3 == 0) {
      m.push_back({&sometimes, 1.0f + static_cast<float>(i)});
      sometimesExpected.push_back(1.0f + static_cast<float>(i));
    }
    Frame(m);
  }
  Frame({});
  Frame({});
  EXPECT_EQ(Values(slow), slowExpected);
  EXPECT_EQ(Values(twice), twiceExpected);
  EXPECT_EQ(Values(sometimes), sometimesExpected);
  for (const auto& entry : collector.Series()) EXPECT_EQ(entry.LostFrames, 0u) << entry.Series->Name;
}

TEST_F(TimingCollectorTest, TableGivesCountMeanMedianAndExtremes) {
  STimingSeries a("CollectorTableA(ms)"), b("CollectorTableB(ms)");
  Frame({{&a, 50.0f}});  // read back in the third frame, then cleared
  Frame({});
  Frame({});
  ASSERT_EQ(Values(a), std::vector<float>{50.0f});
  collector.ClearValues();
  const float values[] = {4.0f, 1.0f, 3.0f, 2.0f};
  for (float ms : values) Frame({{&a, ms}, {&b, 7.0f}});
  Frame({});
  Frame({});
  const std::string table = collector.FormatTable();
  EXPECT_NE(table.find("GPU timing (ms)"), std::string::npos) << table;
  EXPECT_NE(table.find("CollectorTableA(ms)                 4     2.500     2.500     1.000     4.000"),
            std::string::npos)
      << table;
  EXPECT_NE(table.find("CollectorTableB(ms)                 4     7.000     7.000     7.000     7.000"),
            std::string::npos)
      << table;
}

TEST_F(TimingCollectorTest, NothingMeasuredGivesAnEmptyTable) {
  Frame({});
  Frame({});
  Frame({});
  EXPECT_EQ(collector.FormatTable(), "");
}

}  // namespace
