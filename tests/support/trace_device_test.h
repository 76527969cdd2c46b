// Fixture of tests on a recording device: a device, its context and a swap chain created as the
// program creates its own (gfx::trace::CreateTestDevice), optionally with trace options set
// first. When the test and the derived fixture's members are gone, the three are released and
// nothing the GPU layer created may still be alive.
#pragma once

#include <gtest/gtest.h>

#include "gfx/trace/trace.h"

namespace testsupport {

class TraceDeviceTest : public ::testing::Test {
 protected:
  TraceDeviceTest() { Create(); }
  explicit TraceDeviceTest(const gfx::trace::Options& options) {
    gfx::trace::SetOptions(options);
    Create();
  }
  ~TraceDeviceTest() override {
    swapChain = nullptr;
    context = nullptr;
    device = nullptr;
    gfx::trace::ResetOptions();
    EXPECT_EQ(gfx::trace::LiveObjectCount(), 0u) << ::testing::PrintToString(gfx::trace::LiveObjectNames());
  }

  gfx::Ref<gfx::SwapChain> swapChain;
  gfx::Ref<gfx::Device> device;
  gfx::Ref<gfx::Context> context;
  gfx::trace::Trace* trace = nullptr;

 private:
  void Create() {
    gfx::trace::TestDevice gpu = gfx::trace::CreateTestDevice();
    swapChain = gpu.swapChain;
    device = gpu.device;
    context = gpu.context;
    trace = gpu.trace;
  }
};

}  // namespace testsupport
