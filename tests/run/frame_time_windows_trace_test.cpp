#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "gfx/trace/trace.h"
#include "platform/platform.h"
#include "renderer/renderer.h"
#include "run/frame_time_windows.h"

namespace {

int64_t g_ticks = 0;
int64_t Clock() { return g_ticks; }

// A renderer on the recording backend whose clock runs at a fixed step per frame, the first
// tick happening an hour after the counter's zero (as a real uptime would).
struct SStepCase {
  const char* Name;
  double StepSeconds;
};

class FrameTimeWindows : public ::testing::TestWithParam<SStepCase> {
 protected:
  void SetUp() override {
    platform::SetPerformanceCounterSource(&Clock);
    g_ticks = 3600ll * 1000000000ll;
    renderer = std::make_unique<CRenderer>();
    ASSERT_TRUE(renderer->Init(nullptr, 64, 64));
  }
  void TearDown() override {
    renderer.reset();
    platform::SetPerformanceCounterSource(nullptr);
  }
  std::unique_ptr<CRenderer> renderer;
  platform::CDebugCapture quiet;
};

// The HUD's average is absurd right after the first tick (the tick is timed from zero, as it
// should be), and is the real frame time once the watch says the windows have settled.
TEST_P(FrameTimeWindows, SettledOnlyOnceTheAverageIsARealFramesTime) {
  const SStepCase& c = GetParam();
  CFrameTimeWindows windows;
  renderer->Tick();
  windows.AfterTick(renderer->GetFrameTime().WindowCount);
  EXPECT_GT(renderer->GetFrameTime().AverageFrameTime, 3000.0f);
  EXPECT_FALSE(windows.Settled());
  uint32_t frames = 1;
  while (!windows.Settled()) {
    // Until then the average shown is the first window's.
    EXPECT_GT(renderer->GetFrameTime().AverageFrameTime, 3000.0f) << "frame " << frames;
    g_ticks += std::llround(c.StepSeconds * 1e9);
    renderer->Tick();
    windows.AfterTick(renderer->GetFrameTime().WindowCount);
    ASSERT_LT(++frames, 2100u);
  }
  EXPECT_NEAR(renderer->GetFrameTime().AverageFrameTime, c.StepSeconds, c.StepSeconds * 1e-3);
  EXPECT_EQ(windows.Closed(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Steps, FrameTimeWindows,
                         ::testing::Values(SStepCase{"Slow", 0.4}, SStepCase{"Llvmpipe", 0.05},
                                           SStepCase{"Fast", 0.001}, SStepCase{"FrameLimit", 0.0001}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
