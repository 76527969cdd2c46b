// The Win32 window layer on a real desktop (Wine with an X display here): the class, window,
// menu, icons and accelerators from the program's resources, the message loop's dispatch to
// the window procedure, the close request, destruction and the quit message, and the cursor
// and screen calls.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef PeekMessage

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/window.h"

namespace {

// Plain ASCII, so a test can widen it one char at a time and compare it with the title Windows
// returns.
constexpr char kTitle[] = "Penumbrix (Shadows through Ray casting) by the test";

// Each test gets its own window, whose procedure only records the message and its wParam and
// returns 0. Tests post or send Win32 messages to the raw handle, pump them with Drain and then
// look in the recorded list.
class Win32Window : public ::testing::Test {
 protected:
  void SetUp() override {
    window = platform::CreateMainWindow(kTitle, 1920, 1080);
    ASSERT_NE(window, nullptr);
    hwnd = static_cast<HWND>(window->NativeHandle());
    ASSERT_TRUE(IsWindow(hwnd));
    window->SetWindowProcedure([this](uint32_t message, uint64_t wParam) {
      received.emplace_back(message, wParam);
      return int64_t{0};
    });
    // Messages left over from creating the window are pumped through the recorder first and the
    // list is emptied after that; the other way round they would show up in the test's own
    // results.
    Drain();
    received.clear();
  }
  // The procedure captures the fixture and writes to its list. Members are destroyed in reverse
  // order, the list before the window, so the window is released here while the list still exists.
  void TearDown() override { window.reset(); }

  // Takes every pending message; true when the quit message came, with its wParam in exitCode.
  bool Drain(uint64_t* exitCode = nullptr) {
    platform::SWindowMessage message;
    // The bound keeps a window that goes on receiving messages from hanging the test; reaching it
    // returns false, just as an empty queue does.
    for (int i = 0; i < 1000 && window->PeekMessage(message); ++i) {
      // A quit message belongs to no window, so there is no procedure to dispatch it to. Whatever
      // is queued behind it stays there.
      if (message.message == platform::kMsgQuit) {
        EXPECT_FALSE(message.dispatched);
        if (exitCode) *exitCode = message.wParam;
        return true;
      }
      EXPECT_TRUE(message.dispatched) << message.message;
    }
    return false;
  }
  // Searches everything recorded since the last clear; order and repeats don't matter, but both
  // values must match.
  bool Received(uint32_t message, uint64_t wParam) const {
    for (const auto& [m, w] : received)
      if (m == message && w == wParam) return true;
    return false;
  }

  std::unique_ptr<platform::IWindow> window;
  HWND hwnd = nullptr;
  std::vector<std::pair<uint32_t, uint64_t>> received;
};

TEST_F(Win32Window, ClassWindowAndResources) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  EXPECT_EQ(std::wstring(name), L"Penumbrix");
  wchar_t title[128] = {};
  GetWindowTextW(hwnd, title, 128);
  EXPECT_EQ(std::wstring(title), std::wstring(kTitle, kTitle + sizeof(kTitle) - 1));

  const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
  // WS_CAPTION is itself two bits, so the masked style is compared with the whole mask; a nonzero
  // test would pass with only one of them set.
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0) << "no sizing border, no maximise button";
  EXPECT_EQ(GetClassLongW(hwnd, GCL_STYLE), static_cast<DWORD>(CS_HREDRAW | CS_VREDRAW));
  RECT outer;
  GetWindowRect(hwnd, &outer);
  // The window rectangle includes the frame, caption and menu, so the requested 1920 x 1080 is the
  // outer size and not the client area.
  EXPECT_EQ(outer.right - outer.left, 1920);
  EXPECT_EQ(outer.bottom - outer.top, 1080);
  EXPECT_EQ(outer.top, 0);

  EXPECT_NE(GetClassLongPtrW(hwnd, GCLP_HICON), 0) << "icon 107";
  EXPECT_NE(GetClassLongPtrW(hwnd, GCLP_HICONSM), 0) << "icon 108";
  HINSTANCE instance = GetModuleHandleW(nullptr);
  EXPECT_NE(LoadIconW(instance, MAKEINTRESOURCEW(107)), nullptr);
  EXPECT_NE(LoadIconW(instance, MAKEINTRESOURCEW(108)), nullptr);

  HMENU menu = GetMenu(hwnd);
  ASSERT_NE(menu, nullptr) << "the class menu 109";
  ASSERT_EQ(GetMenuItemCount(menu), 1);
  wchar_t text[32] = {};
  GetMenuStringW(menu, 0, text, 32, MF_BYPOSITION);
  EXPECT_EQ(std::wstring(text), L"&File");
  HMENU file = GetSubMenu(menu, 0);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(GetMenuItemCount(file), 1);
  EXPECT_EQ(GetMenuItemID(file, 0), platform::kCommandFileExit);
  GetMenuStringW(file, 0, text, 32, MF_BYPOSITION);
  EXPECT_EQ(std::wstring(text), L"E&xit");

  // Menu and accelerator table can share the number 109 because resources are looked up by type as
  // well as by number.
  HACCEL table = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(109));
  ASSERT_NE(table, nullptr);
  ACCEL entries[4] = {};
  ASSERT_EQ(CopyAcceleratorTableW(table, entries, 4), 2);
  for (const ACCEL& entry : entries) {
    // Only two of the four zeroed slots are filled; the others keep command 0 and are skipped.
    if (entry.cmd == 0) continue;
    EXPECT_EQ(entry.cmd, 104);
    EXPECT_TRUE(entry.key == '?' || entry.key == '/') << entry.key;
    EXPECT_TRUE(entry.fVirt & FALT);
  }
}

// One retrieved message per call, handed to the window procedure by DispatchMessageW.
TEST_F(Win32Window, KeysAndMouseReachTheProcedureOnePerCall) {
  PostMessageW(hwnd, WM_KEYDOWN, 'M', 0);
  PostMessageW(hwnd, WM_KEYUP, 'M', 0);
  PostMessageW(hwnd, WM_RBUTTONDOWN, MK_RBUTTON | MK_CONTROL, MAKELPARAM(10, 20));
  platform::SWindowMessage message;
  ASSERT_TRUE(window->PeekMessage(message));
  EXPECT_EQ(message.message, platform::kMsgKeyDown);
  EXPECT_EQ(message.wParam, uint64_t{'M'});
  EXPECT_TRUE(message.dispatched);
  EXPECT_TRUE(Received(platform::kMsgKeyDown, 'M'));
  EXPECT_FALSE(Received(platform::kMsgKeyUp, 'M')) << "the next message waits for the next call";
  Drain();
  EXPECT_TRUE(Received(platform::kMsgKeyUp, 'M'));
  EXPECT_TRUE(Received(platform::kMsgRButtonDown, platform::kMkRButton | platform::kMkControl));
}

TEST_F(Win32Window, CloseRequestDoesNotDestroyTheWindow) {
  // SendMessageW runs the procedure before it returns, so the request is already recorded without
  // pumping. The default handling of WM_CLOSE would destroy the window.
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  EXPECT_TRUE(Received(platform::kMsgClose, 0));
  Drain();
  EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(Win32Window, FileExitDestroysAndTheQuitMessageEndsTheLoop) {
  PostMessageW(hwnd, WM_COMMAND, platform::kCommandFileExit, 0);
  Drain();
  ASSERT_TRUE(Received(platform::kMsgCommand, platform::kCommandFileExit));
  EXPECT_TRUE(IsWindow(hwnd)) << "the layer leaves the command to the procedure";
  // What the application does with it: destroy, then its destroy handling posts the quit.
  received.clear();
  window->Destroy();
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(Received(platform::kMsgDestroy, 0)) << "the caller delivers the destruction itself";
  EXPECT_EQ(window->NativeHandle(), nullptr);
  EXPECT_FALSE(window->IsActive());
  window->PostQuitMessage(0);
  // Starts at a value other than the expected 0, so that a 0 afterwards shows that Drain stored
  // the quit message's wParam.
  uint64_t exitCode = 99;
  EXPECT_TRUE(Drain(&exitCode));
  EXPECT_EQ(exitCode, 0u);
}

TEST_F(Win32Window, CursorAndScreen) {
  const platform::SPoint screen = window->GetScreenSize();
  EXPECT_EQ(screen.x, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(screen.y, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_GT(screen.x, 0);
  // Other test programs on the same display may move the pointer in between: a few tries.
  platform::SPoint at{0, 0};
  // The start position (0, 0) differs from the target, so at least one move is made.
  for (int attempt = 0; attempt < 5 && (at.x != 100 || at.y != 200); ++attempt) {
    window->SetCursorPos(100, 200);
    at = window->GetCursorPos();
  }
  EXPECT_EQ(at.x, 100);
  EXPECT_EQ(at.y, 200);
  window->SetCapture();
  EXPECT_EQ(GetCapture(), hwnd);
  window->ReleaseCapture();
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_FALSE(window->IsKeyDown('W')) << "no key is held";
}

}  // namespace
