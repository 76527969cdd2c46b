/*
 * Connects the window to the renderer: Run repeats Step, which takes one message, lets the camera
 * control act on the input gathered so far, then draws. WindowProc can be reached both from Step
 * and from the callback given to the window, and it talks to the loop through CloseRequested and
 * WindowDestroyed. A close request is seen by Run alone, so the iteration that receives it still
 * finishes its frame.
 */
#include "app/application.h"

#include "measure/benchmark.h"
#include "platform/platform.h"
#include "renderer/renderer.h"
#include "ui/tweakable.h"

const char kWindowTitle[] =
    "Penumbrix (Shadows through Ray casting) by the Penumbrix developers (penumbrix.invalid)";

CApplication::CApplication(platform::IWindow& window, CRenderer& renderer)
    : Control(window), window_(window), renderer_(renderer) {
  window_.SetWindowProcedure(
      [this](uint32_t message, uint64_t wParam) { return WindowProc(message, wParam); });
}

// The installed callback captures this, and the window is only borrowed, so it has to be detached
// before this object goes away.
CApplication::~CApplication() { window_.SetWindowProcedure(nullptr); }

int CApplication::Run() {
  while (!CloseRequested) {
    if (!Step()) break;
  }
  return static_cast<int>(LastWParam);
}

bool CApplication::Step() {
  platform::SWindowMessage message;
  if (window_.PeekMessage(message)) {
    // Stored ahead of the quit test so that a quit message's own wParam becomes the exit code.
    // After a close request, the code is the wParam of the last message taken.
    LastWParam = message.wParam;
    if (message.message == platform::kMsgQuit) return false;
    if (!message.dispatched) WindowProc(message.message, message.wParam);
  }
  // A destroyed window is never touched again: no control, no frame; the quit message that
  // its destruction posted ends the loop.
  if (WindowDestroyed) return true;
  if (window_.IsActive() && !g_Benchmark.Running)
    Control.UpdateCameraControl(renderer_.GetCamera(), renderer_.GetSunCamera(),
                                renderer_.GetTargets().BackBufferHeight,
                                renderer_.GetFrameTime().LastFrameTime, g_InvertMouse.Index != 0);
  renderer_.Tick();
  return true;
}

int64_t CApplication::WindowProc(uint32_t message, uint64_t wParam) {
  Control.OnMouseMessage(message, wParam);
  CTextRenderer& text = renderer_.GetText();
  switch (message) {
    case platform::kMsgDestroy:
      WindowDestroyed = true;
      window_.PostQuitMessage(0);
      return 0;
    case platform::kMsgClose:
      CloseRequested = true;
      return 0;
    case platform::kMsgKeyDown:
      switch (static_cast<int32_t>(wParam)) {
        case platform::kVkShift:
          text.Modifiers |= CTextRenderer::kShiftModifier;
          break;
        case platform::kVkF3:
          g_Benchmark.Start(g_BenchmarkType.SelectedText().c_str(),
                            g_BenchmarkType.Index == kBenchmarkGroupSizeConfig
                                ? kBenchmarkFramesGroupSizeConfig
                                : kBenchmarkFramesDefault);
          break;
        case platform::kVkF4:
          renderer_.GetCamera().Dump("camera");
          renderer_.GetSunCamera().Dump("sun");
          // The same camera and sun for the headless runner, ready to paste.
          platform::DebugPrint("penumbrix-run %s\n",
                               CameraArguments(renderer_.GetCamera(), renderer_.GetSunCamera()).c_str());
          break;
        case platform::kVkF5:
          renderer_.RefreshShaders();
          break;
        default:
          // Holds one key at a time: a second key pressed replaces the first. Shift, F3, F4 and F5
          // never get here.
          text.PressedKey = static_cast<int32_t>(wParam);
          break;
      }
      return 0;
    case platform::kMsgKeyUp:
      if (static_cast<int32_t>(wParam) == platform::kVkShift) {
        text.Modifiers &= ~CTextRenderer::kShiftModifier;
      } else {
        // Releasing any key but Shift clears PressedKey, even if it is not the key stored there.
        text.PressedKey = 0;
      }
      return 0;
    case platform::kMsgCommand:
      // Only the low 16 bits are compared as the command, so a wParam of 0x10005 counts as 5.
      if ((wParam & 0xFFFF) == platform::kCommandFileExit) {
        // Destroying the window delivers its destroy message at once, which posts the quit.
        window_.Destroy();
        // Sets WindowDestroyed before this command returns, so the Step that delivered it leaves
        // without touching the camera control or the renderer.
        WindowProc(platform::kMsgDestroy, 0);
      }
      return 0;
    default:
      return 0;  // default processing: nothing to do here
  }
}
