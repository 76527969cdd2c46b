/*
 * Drives CApplication through a fake window. One group of tests calls the window procedure
 * directly and reads the resulting state from the renderer, the benchmark and the debug output;
 * the other runs the loop on an initialised renderer and counts presents in the trace. The fake's
 * queue carries messages both ways: tests push input into it, and the application's quit message
 * is appended to it.
 */
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "app/application.h"
#include "gfx/trace/trace.h"
#include "measure/benchmark.h"
#include "platform/platform.h"
#include "renderer/renderer.h"
#include "ui/tweakable.h"

namespace {

// Answers the input queries with fixed values and records what the exit tests check: the destroy,
// the present count at that moment, and later activity queries.
class CFakeWindow : public platform::IWindow {
 public:
  bool PeekMessage(platform::SWindowMessage& m) override {
    if (Queue.empty()) return false;
    m = Queue.front();
    Queue.pop_front();
    return true;
  }
  bool IsActive() override {
    UsedAfterDestroy += Destroyed ? 1 : 0;
    return Active;
  }
  void Destroy() override {
    Destroyed = true;
    // The count is taken at the moment of the destroy so that a later present shows up as a
    // difference. The guard covers a destroy while no trace is current, as in a test that never
    // initialises the renderer.
    if (gfx::trace::Current()) PresentsAtDestroy = gfx::trace::Current()->PresentCount();
  }
  void PostQuitMessage(int32_t code) override {
    // The quit message joins the back of the queue, behind whatever is still waiting, and is seen
    // only by a later PeekMessage.
    Queue.push_back({platform::kMsgQuit, static_cast<uint64_t>(code)});
  }
  void* NativeHandle() override { return nullptr; }
  platform::SPoint GetCursorPos() override { return {0, 0}; }
  void SetCursorPos(int32_t, int32_t) override {}
  void ShowCursor(bool) override {}
  void SetCapture() override {}
  void ReleaseCapture() override {}
  platform::SPoint GetScreenSize() override { return {1920, 1080}; }
  bool IsKeyDown(int32_t) override { return false; }

  std::deque<platform::SWindowMessage> Queue;
  bool Active = true;
  bool Destroyed = false;
  uint32_t PresentsAtDestroy = 0;
  int UsedAfterDestroy = 0;
};

// The window procedure needs no device: the renderer is never initialised here.
class WindowProcedure : public ::testing::Test {
 protected:
  void Key(uint32_t message, int32_t vk) { app.WindowProc(message, static_cast<uint64_t>(vk)); }
  CFakeWindow window;
  CRenderer renderer;
  // Members are initialised in declaration order, so window and renderer must stay above app,
  // which is built from them.
  CApplication app{window, renderer};
};

// The steps build on each other: the Shift bit set by one key-down has to last through the 'Z'
// press until Shift's own key-up.
TEST_F(WindowProcedure, OtherKeysReachTheListingAndKeyUpClearsThem) {
  Key(platform::kMsgKeyDown, 'M');
  EXPECT_EQ(renderer.GetText().PressedKey, 'M');
  Key(platform::kMsgKeyUp, 'E');  // another key's release clears it too
  EXPECT_EQ(renderer.GetText().PressedKey, 0);
  // Shift goes into Modifiers and not into PressedKey, which keeps the field free for the letter
  // it modifies.
  Key(platform::kMsgKeyDown, platform::kVkShift);
  EXPECT_EQ(renderer.GetText().PressedKey, 0);
  EXPECT_EQ(renderer.GetText().Modifiers & CTextRenderer::kShiftModifier, CTextRenderer::kShiftModifier);
  Key(platform::kMsgKeyDown, 'Z');
  Key(platform::kMsgKeyUp, platform::kVkShift);
  EXPECT_EQ(renderer.GetText().Modifiers & CTextRenderer::kShiftModifier, 0u);
  EXPECT_EQ(renderer.GetText().PressedKey, 'Z') << "releasing Shift keeps the key";
  Key(platform::kMsgSysKeyDown, 'X');  // Alt held: default processing only
  EXPECT_EQ(renderer.GetText().PressedKey, 'Z');
}

TEST_F(WindowProcedure, FunctionKeysNeverReachTheListing) {
  platform::CDebugCapture capture;
  for (int repeat = 0; repeat < 3; ++repeat) Key(platform::kMsgKeyDown, platform::kVkF5);  // held F5
  size_t banners = 0;
  // Each search resumes one character past the last match, so every banner is counted once; three
  // key-downs without a release must give three.
  for (size_t at = capture.Text().find("RefreshShaders()"); at != std::string::npos;
       at = capture.Text().find("RefreshShaders()", at + 1))
    ++banners;
  EXPECT_EQ(banners, 3u);
  // Without this the F5 banners would come before the camera dump, and the check for position 0
  // below would fail.
  capture.Clear();
  Key(platform::kMsgKeyDown, platform::kVkF4);
  EXPECT_EQ(capture.Text().find("\ncamera.SetPos("), 0u);
  EXPECT_NE(capture.Text().find("\nsun.SetPos("), std::string::npos);
  // The dumps stay as they are; one more line gives the same camera as runner arguments.
  const std::string runner = "sun.SetFov(" + std::string("1.256000f);\npenumbrix-run ") +
                             CameraArguments(renderer.GetCamera(), renderer.GetSunCamera()) + "\n";
  // The last match must start exactly runner.size() characters before the end, which means the
  // output ends with the runner line.
  EXPECT_EQ(capture.Text().rfind(runner), capture.Text().size() - runner.size()) << capture.Text();
  EXPECT_EQ(renderer.GetText().PressedKey, 0);
}

TEST_F(WindowProcedure, F3StartsTheSelectedBenchmark) {
  struct SCase {
    int32_t Type;
    uint32_t Frames;
    const wchar_t* Name;
  };
  const SCase cases[] = {{kBenchmarkGroupSizeConfig, 1000, L"GroupSizeConfig"},
                         {kBenchmarkBVHStackSize, 300, L"BVHStackSize"}};
  for (const auto& c : cases) {
    g_BenchmarkType.SetIndex(c.Type);
    Key(platform::kMsgKeyDown, platform::kVkF3);
    EXPECT_TRUE(g_Benchmark.Running);
    EXPECT_EQ(g_Benchmark.FrameCount, c.Frames);
    EXPECT_EQ(g_Benchmark.BenchmarkName, c.Name);
    // No frame is stepped in this test, so it ends the run itself before the next case starts
    // another.
    g_Benchmark.Running = false;
    CTweakable::RestoreAll();
  }
  // g_Benchmark is a global that outlives the fixture; resetting it keeps this run's name and
  // frame count out of later tests.
  g_Benchmark = CBenchmark{};
}

// The close request only sets a flag, while File, Exit destroys the window and posts quit with
// code 0. The single queued message at the end also shows that the close request posted nothing.
TEST_F(WindowProcedure, CloseAndFileExit) {
  app.WindowProc(platform::kMsgClose, 0);
  EXPECT_TRUE(app.CloseRequested);
  EXPECT_FALSE(window.Destroyed);
  app.WindowProc(platform::kMsgCommand, platform::kCommandFileExit);
  EXPECT_TRUE(window.Destroyed);
  ASSERT_EQ(window.Queue.size(), 1u);
  EXPECT_EQ(window.Queue.front().message, platform::kMsgQuit);
  EXPECT_EQ(window.Queue.front().wParam, 0u);
}

// The loop on an initialised renderer (recording backend): how each way out ends it.
struct SExitCase {
  const char* Name;
  platform::SWindowMessage Message;
  uint32_t FramesAfter;  // frames presented after the message was handled
  bool Destroys;
};

class ApplicationExit : public ::testing::TestWithParam<SExitCase> {};

// Runs three ordinary frames, hands the loop one message and checks how many more frames are
// presented before Run returns.
TEST_P(ApplicationExit, EndsTheLoopAndNeverUsesADestroyedWindow) {
  const SExitCase& c = GetParam();
  platform::CDebugCapture quiet;
  CFakeWindow window;
  CRenderer renderer;
  renderer.Init(nullptr);
  gfx::trace::Trace* trace = gfx::trace::Current();
  ASSERT_NE(trace, nullptr);
  CApplication app{window, renderer};
  // One present per idle step gives a baseline of 3, so the later difference counts only frames
  // presented inside Run.
  for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(app.Step());
  const uint32_t before = trace->PresentCount();
  EXPECT_EQ(before, 3u);
  window.Queue.push_back(c.Message);
  // That Run returns at all is part of the check: after this message the queue receives only what
  // the application posts itself.
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(window.Destroyed, c.Destroys);
  EXPECT_EQ(trace->PresentCount() - before, c.FramesAfter);
  if (c.Destroys) {
    EXPECT_EQ(window.PresentsAtDestroy, trace->PresentCount()) << "a frame was presented after the destroy";
    EXPECT_EQ(window.UsedAfterDestroy, 0);
  }
  // For FileExit this also proves that the loop consumed the quit message posted by the destroy,
  // not just the command.
  EXPECT_TRUE(window.Queue.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplicationExit,
    ::testing::Values(
        // File, Exit: the window goes at once, the quit message ends the loop one iteration later.
        SExitCase{"FileExit", {platform::kMsgCommand, platform::kCommandFileExit}, 0, true},
        // The close request: that iteration still ticks, then the loop ends.
        SExitCase{"CloseRequest", {platform::kMsgClose, 0}, 1, false},
        SExitCase{"Quit", {platform::kMsgQuit, 0}, 0, false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
