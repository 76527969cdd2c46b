// Fixture of the trace tests: an environment on a recording device, debug output captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/trace/trace.h"
#include "gpu/gpu_environment.h"
#include "platform/platform.h"

namespace gputest {

class TraceTest : public ::testing::Test {
 protected:
  TraceTest() {
    gfx::D3D11CreateDeviceAndSwapChain(nullptr, gfx::D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                       gfx::D3D11_SDK_VERSION, nullptr, nullptr, Gpu.Device.Put(), nullptr,
                                       Gpu.Context.Put());
    trace = gfx::trace::Of(Gpu.Device);
  }
  // Runs after the derived fixture's members are gone: with the device and context released,
  // nothing the layer created may still be alive.
  ~TraceTest() override {
    Gpu.Context = nullptr;
    Gpu.Device = nullptr;
    EXPECT_EQ(gfx::trace::LiveObjectCount(), 0u) << ::testing::PrintToString(gfx::trace::LiveObjectNames());
  }

  // Context calls recorded since the last call of Take, as text.
  std::vector<std::string> Take() {
    std::vector<std::string> calls = trace->Texts(gfx::trace::Source::Context);
    trace->ClearCalls();
    return calls;
  }
  static std::string Name(const gfx::Object* object) { return gfx::trace::Name(object); }

  platform::CDebugCapture debug;
  CGpuEnvironment Gpu;
  gfx::trace::Trace* trace = nullptr;
};

}  // namespace gputest
