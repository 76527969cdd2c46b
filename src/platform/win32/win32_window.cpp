// The main window on Win32: the registered class with its icons and menu, the accelerator
// table, the message loop's PeekMessageW / TranslateAcceleratorW / DispatchMessageW, the
// window procedure, and the cursor and key-state calls.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// window.h and input.h name members after the Win32 calls they stand for; the Win32 header's
// macros of those names would rename them; so would the one of platform.h's CreateDirectory.
#undef PeekMessage
#undef CreateDirectory

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/window.h"

namespace platform {
namespace {

constexpr wchar_t kClassName[] = L"Penumbrix";
constexpr int kIconLarge = 107;
constexpr int kIconSmall = 108;
constexpr int kMenuAndAccelerators = 109;

std::wstring Widen(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring out(static_cast<size_t>(n - 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
  return out;
}

class CWin32Window;
CWin32Window* g_mainWindow = nullptr;  // the one main window, for the window procedure

LRESULT CALLBACK MainWindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

class CWin32Window final : public IWindow {
 public:
  CWin32Window(HWND hwnd, HACCEL accelerators) : hwnd_(hwnd), accelerators_(accelerators) {}
  ~CWin32Window() override {
    procedure_ = nullptr;
    Destroy();
    if (g_mainWindow == this) g_mainWindow = nullptr;
  }

  // One message per call: WM_QUIT is returned for the loop to end; any other message goes
  // through the accelerators or TranslateMessage and DispatchMessageW to the window procedure.
  bool PeekMessage(SWindowMessage& message) override {
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    message.message = msg.message == WM_QUIT ? kMsgQuit : msg.message;
    message.wParam = static_cast<uint64_t>(msg.wParam);
    message.dispatched = msg.message != WM_QUIT;
    if (msg.message == WM_QUIT) return true;
    if (!TranslateAcceleratorW(msg.hwnd, accelerators_, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    return true;
  }

  void SetWindowProcedure(WindowProcedure procedure) override { procedure_ = std::move(procedure); }

  bool IsActive() override { return hwnd_ && GetActiveWindow() == hwnd_; }

  // The caller delivers kMsgDestroy to the window procedure itself once the window is gone, so
  // the WM_DESTROY that DestroyWindow sends is not passed on a second time.
  void Destroy() override {
    if (!hwnd_) return;
    destroying_ = true;
    DestroyWindow(hwnd_);
    destroying_ = false;
    hwnd_ = nullptr;
  }

  void PostQuitMessage(int32_t exitCode) override { ::PostQuitMessage(exitCode); }

  void* NativeHandle() override { return hwnd_; }

  SPoint GetCursorPos() override {
    POINT p{0, 0};
    ::GetCursorPos(&p);
    return {static_cast<int32_t>(p.x), static_cast<int32_t>(p.y)};
  }
  void SetCursorPos(int32_t x, int32_t y) override { ::SetCursorPos(x, y); }
  void ShowCursor(bool show) override { ::ShowCursor(show ? TRUE : FALSE); }
  void SetCapture() override { ::SetCapture(hwnd_); }
  void ReleaseCapture() override { ::ReleaseCapture(); }
  SPoint GetScreenSize() override { return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}; }
  bool IsKeyDown(int32_t virtualKey) override { return GetAsyncKeyState(virtualKey) != 0; }

  // The window procedure: every message of the main window goes to the application's
  // procedure; the destruction, the close request, key down and key up and the File, Exit
  // command end there with 0, everything else gets the default processing as well.
  LRESULT Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd != hwnd_ || !procedure_) return DefWindowProcW(hwnd, message, wParam, lParam);
    if (message == WM_DESTROY && destroying_) return 0;
    procedure_(message, static_cast<uint64_t>(wParam));
    switch (message) {
      case WM_DESTROY:
      case WM_CLOSE:
      case WM_KEYDOWN:
      case WM_KEYUP:
        return 0;
      case WM_COMMAND:
        if (LOWORD(wParam) == kCommandFileExit) return 0;
        break;
      default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }

 private:
  HWND hwnd_;
  HACCEL accelerators_;
  WindowProcedure procedure_;
  bool destroying_ = false;
};

LRESULT CALLBACK MainWindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Until the window object exists (during creation) and for other windows: the default.
  if (!g_mainWindow) {
    // The close request is never a destruction here, not even before the loop runs.
    if (message == WM_CLOSE) return 0;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return g_mainWindow->Procedure(hwnd, message, wParam, lParam);
}

// True when what the process writes to the standard stream reaches someone: the process has a
// console, or the stream is a file, a pipe or a character device. A GUI program started from the
// desktop has none of these (no handle, or one of no known type).
bool StreamIsSeen(DWORD stream) {
  if (GetConsoleWindow()) return true;
  HANDLE handle = GetStdHandle(stream);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// The show command the process was started with (what a GUI entry point receives).
int StartupShowCommand() {
  STARTUPINFOW startup;
  startup.cb = sizeof(startup);
  GetStartupInfoW(&startup);
  return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
}

}  // namespace

void ShowStartupMessage(EStartupMessage kind, const std::string& text) {
  const bool help = kind == EStartupMessage::Help;
  if (help) {
    fputs(text.c_str(), stdout);
    fflush(stdout);
  } else {
    DebugOutputA(text.c_str());
  }
  if (StreamIsSeen(help ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE)) return;
  std::string shown = text;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  MessageBoxW(nullptr, Widen(shown).c_str(), kClassName,
              MB_OK | MB_SETFOREGROUND | (help ? MB_ICONINFORMATION : MB_ICONERROR));
}

std::unique_ptr<IWindow> CreateMainWindow(const std::string& title, int32_t width, int32_t height,
                                          std::string* reason) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = MainWindowProcedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconLarge));
  windowClass.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(kIconSmall));
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszMenuName = MAKEINTRESOURCEW(kMenuAndAccelerators);
  windowClass.lpszClassName = kClassName;
  RegisterClassExW(&windowClass);

  // The size is the outer size: caption and menu bar included; no sizing border, no maximise.
  HWND hwnd = CreateWindowExW(0, kClassName, Widen(title).c_str(), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                              CW_USEDEFAULT, 0, width, height, nullptr, nullptr, instance, nullptr);
  if (!hwnd) {
    const std::string line = FormatText("Penumbrix: cannot create the window (error %lu)\n", GetLastError());
    if (reason) {
      *reason = line;
    } else {
      fputs(line.c_str(), stderr);
    }
    return nullptr;
  }
  ShowWindow(hwnd, StartupShowCommand());
  UpdateWindow(hwnd);
  auto window = std::make_unique<CWin32Window>(
      hwnd, LoadAcceleratorsW(instance, MAKEINTRESOURCEW(kMenuAndAccelerators)));
  g_mainWindow = window.get();
  return window;
}

}  // namespace platform
