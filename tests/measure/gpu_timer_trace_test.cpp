/*
 * Drives CGPUTimer against a tracing device whose clock the tests move by hand, so the expected
 * durations are known in advance. The usual path is the fixture's Frame: BeginFrame, a scope that
 * takes a query pair, then EndFrame, which also collects the pairs of the frame two ends earlier
 * into their STimingSeries. A first result therefore takes three frames. Other tests leave out
 * BeginFrame, use up the pairs of a frame, report disjoint or failing reads, or feed a series
 * directly to check its formatted line.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "gfx/trace/trace.h"
#include "measure/benchmark.h"
#include "measure/gpu_timer.h"
#include "trace_device_test.h"
#include "ui/text_renderer.h"

namespace {

class GpuTimer : public testsupport::TraceDeviceTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(device);
    timer.Init(device, context);
  }
  void TearDown() override { timer.Release(); }
  // One rendered frame: a scope around `ms` milliseconds of GPU time.
  void Frame(STimingSeries& series, double ms, bool print = false) {
    timer.BeginFrame();
    {
      // The inner block closes the scope before EndFrame, so the pair's second query falls inside
      // the frame it measures.
      CGPUTimerScope scope(series, timer);
      // The trace clock counts a million units per millisecond: 2.0 ms advances it by 2,000,000.
      trace->AdvanceClock(static_cast<uint64_t>(ms * 1e6));
    }
    timer.EndFrame(print, &text);
  }

  CGPUTimer timer;
  CTextRenderer text;  // not initialised: draws nothing, but keeps the line cursor
};

TEST_F(GpuTimer, InitCreatesThreeSlotsOfPairsAndADisjointQuery) {
  // A slot holds 201 queries: two for each of 100 scopes, and one disjoint query, created last at
  // index 200.
  EXPECT_EQ(trace->Count("CreateQuery"), 3u * 201u);
  const auto texts = trace->TextsOf("CreateQuery");
  EXPECT_EQ(texts[0], "CreateQuery({Query=2, MiscFlags=0x0}) -> q#1");
  EXPECT_EQ(texts[200], "CreateQuery({Query=3, MiscFlags=0x0}) -> q#201");
}

TEST_F(GpuTimer, MeasurementsArriveTwoFrameEndsLater) {
  STimingSeries series("Ring(ms)");
  Frame(series, 2.0);
  Frame(series, 2.0);
  EXPECT_EQ(series.Count, 0);
  Frame(series, 2.0);
  ASSERT_EQ(series.Count, 1);
  EXPECT_FLOAT_EQ(series.Samples[0], 2.0f);
}

TEST_F(GpuTimer, TheHundredAndFirstScopeMeasuresNothing) {
  STimingSeries series("Many(ms)");
  timer.BeginFrame();
  std::vector<std::unique_ptr<CGPUTimerScope>> scopes;
  // The scopes stay open together in one frame, so no pair is released before the 101st asks for
  // one.
  for (int i = 0; i < 101; ++i) scopes.push_back(std::make_unique<CGPUTimerScope>(series, timer));
  EXPECT_TRUE(scopes[99]->HasPair());
  EXPECT_FALSE(scopes[100]->HasPair());
  trace->ClearCalls();
  scopes[100]->End();
  EXPECT_EQ(trace->Count("End"), 0u);
  scopes[99]->End();
  EXPECT_EQ(trace->Count("End"), 1u);
}

TEST_F(GpuTimer, WindowsCloseAtThirtyTwoSamplesOrAQuarterSecond) {
  STimingSeries steady("Steady(ms)");
  char line[256];
  // 31 samples of 2 ms add up to only 62 ms, so it is the count that closes this window at the
  // 32nd.
  for (int i = 0; i < 31; ++i) steady.AddSample(2.0f, false);
  EXPECT_FALSE(FormatTimingLine(steady, line, sizeof(line)));
  steady.AddSample(2.0f, false);
  ASSERT_TRUE(FormatTimingLine(steady, line, sizeof(line)));
  EXPECT_STREQ(line, "  2.00ms +0.00ms Steady(ms)");

  STimingSeries heavy("Heavy(ms)");
  heavy.AddSample(100.0f, false);
  heavy.AddSample(100.0f, false);
  EXPECT_FALSE(FormatTimingLine(heavy, line, sizeof(line)));
  // The sum goes from 200 ms to 260 ms and passes 250. The expected 80.00 +20.00 fits the midpoint
  // of 60 and 100 with half their distance; the mean would be 86.67.
  heavy.AddSample(60.0f, false);
  ASSERT_TRUE(FormatTimingLine(heavy, line, sizeof(line)));
  EXPECT_STREQ(line, "  80.00ms +20.00ms Heavy(ms)");
  EXPECT_EQ(heavy.Count, 0);
}

TEST_F(GpuTimer, LineCursorAdvancesPerPairOnlyWhenPrinting) {
  STimingSeries series("Cursor(ms)");
  for (int i = 0; i < 5; ++i) Frame(series, 1.0, true);
  // Five frames collect three pairs, because the first two ends have nothing to read yet; 11 is
  // the height of one line.
  EXPECT_EQ(text.CursorY, 3 * 11) << "a line per collected pair, drawn or not";
  text.CursorY = 0;
  for (int i = 0; i < 3; ++i) Frame(series, 1.0, false);
  EXPECT_EQ(text.CursorY, 0);
  trace->SetDisjoint(true);
  // The first two frames collected here were recorded before SetDisjoint, yet they move the cursor
  // too: what counts is the answer at the time of reading.
  for (int i = 0; i < 3; ++i) Frame(series, 1.0, false);
  EXPECT_EQ(text.CursorY, 3 * 11) << "a disjoint frame moves the cursor even without printing";
}

TEST_F(GpuTimer, DisjointFramesRecordNanDuringABenchmark) {
  STimingSeries series("Disjoint(ms)");
  g_Benchmark.Running = true;
  g_Benchmark.Step = 10;
  g_Benchmark.Samples.clear();
  trace->SetDisjoint(true);
  trace->SetGetDataNotReady(3);  // the reads wait by asking again
  for (int i = 0; i < 3; ++i) Frame(series, 1.0);
  ASSERT_EQ(g_Benchmark.Samples.size(), 1u);
  EXPECT_EQ(g_Benchmark.Samples[0].Name, InternName("Disjoint(ms)"));
  // The sample belongs to the step in which its frame was recorded, two before the current one: 10
  // - 2 = 8.
  EXPECT_EQ(g_Benchmark.Samples[0].Step, 8u);
  EXPECT_TRUE(std::isnan(g_Benchmark.Samples[0].Value));
  // g_Benchmark is global, so its state is put back for the tests that follow.
  g_Benchmark.Running = false;
  g_Benchmark.Step = 0;
  g_Benchmark.Samples.clear();
}

TEST_F(GpuTimer, AFrameThatDoesNotRenderKeepsItsPairsUntilItsSlotBeginsAgain) {
  STimingSeries series("Skipped(ms)");
  // Three ticks with shader errors: scopes run, BeginFrame does not.
  for (int i = 0; i < 3; ++i) {
    CGPUTimerScope scope(series, timer);
    timer.EndFrame(false, &text);
  }
  EXPECT_EQ(timer.Frames[2].Used + timer.Frames[0].Used + timer.Frames[1].Used, 3u);
  for (int i = 0; i < 3; ++i) {
    CGPUTimerScope scope(series, timer);
    timer.EndFrame(false, &text);
  }
  EXPECT_EQ(timer.Frames[0].Used, 2u) << "used grows in a slot that is never begun";
  EXPECT_EQ(series.Count, 0);
  for (int i = 0; i < 3; ++i) Frame(series, 1.0);
  // Two pairs left from the ticks without BeginFrame plus the new one make three, all read at the
  // third end.
  EXPECT_EQ(series.Count, 3) << "a begun slot reads and frees all its pairs";
  EXPECT_EQ(timer.Frames[2].Used, 0u);
}

}  // namespace

namespace {

TEST_F(GpuTimer, AQueryThatFailsIsSkippedInsteadOfAwaited) {
  STimingSeries series("Failing(ms)");
  Frame(series, 1.0);
  Frame(series, 1.0);
  trace->FailCall("GetData", 0, UINT32_MAX);  // every read from now on reports an error
  Frame(series, 1.0);
  EXPECT_EQ(series.Count, 0);
  // Three frames took one pair each; the failed read still frees the first, which leaves two.
  EXPECT_EQ(timer.Frames[0].Used + timer.Frames[1].Used + timer.Frames[2].Used, 2u)
      << "the collected slot's pairs are freed";
  trace->ClearFailures();
}

}  // namespace
