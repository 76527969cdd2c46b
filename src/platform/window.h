// The main window: one fixed-size desktop window whose events arrive as the window procedure
// expects them (message number, wParam), plus the desktop's cursor and key-state services.
//
// Events: key down and key up with Windows virtual-key codes (kMsgSysKeyDown while Alt is
// held), mouse moves and button changes with the key-state bits in wParam, kMsgClose for the
// close button, kMsgCommand with kCommandFileExit for File, Exit (Ctrl+Q on Linux, where
// windows have no menu), and kMsgQuit after PostQuitMessage.
//
// Two ways of delivery. The SDL layer queues every message and the loop hands each one it
// takes to the window procedure. The Win32 layer dispatches each message it takes to the
// window procedure itself (and Win32 sends some messages, such as the close request and the
// destruction, straight to it); it then returns the message marked as dispatched, so that the
// loop only notes its wParam.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/input.h"

namespace platform {

constexpr uint32_t kMsgQuit = 0x0012;

struct SWindowMessage {
  uint32_t message = 0;
  uint64_t wParam = 0;
  // The window layer has already given the message to the window procedure.
  bool dispatched = false;
};

// The window procedure as the window layer calls it: message number and wParam in, the
// message result out (0 when handled).
using WindowProcedure = std::function<int64_t(uint32_t message, uint64_t wParam)>;

class IWindow : public IInputServices {
 public:
  // Takes the next pending message off the queue; false when there is none (never waits).
  virtual bool PeekMessage(SWindowMessage& message) = 0;
  // Sets (or, with null, removes) the procedure the layer delivers dispatched and sent messages
  // to. Layers that only queue have none to call.
  virtual void SetWindowProcedure(WindowProcedure procedure) { (void)procedure; }
  // True while the window has the keyboard focus.
  virtual bool IsActive() = 0;
  // Closes the window for good; messages already queued stay.
  virtual void Destroy() = 0;
  // Queues kMsgQuit with the exit code as wParam.
  virtual void PostQuitMessage(int32_t exitCode) = 0;
  // The handle the GPU layer's swap chain presents into (for the GL backend, the window's
  // platform::IGlWindow).
  virtual void* NativeHandle() = 0;
};

// Creates and shows the window with the given title and size in pixels. Null when there is
// no display or the window cannot be created; the reason (one line, ending in a line end) goes
// into *reason when it is given, else to stderr.
std::unique_ptr<IWindow> CreateMainWindow(const std::string& title, int32_t width, int32_t height,
                                          std::string* reason = nullptr);

// --- start-up messages ---

// What the program says before its window runs: its help text, or a fatal start-up error.
enum class EStartupMessage { Help, Error };

// Writes the text (whole lines) where the user sees it: the help to stdout, an error to the
// debug output (stderr and the debugger channel). Where those streams reach nobody (Windows: a
// GUI program without a console whose stream goes nowhere, as when it is started from the
// desktop) the same text is also shown in one message box, and the call returns when it is
// closed. Linux has no such case: the streams are all there is.
void ShowStartupMessage(EStartupMessage kind, const std::string& text);

}  // namespace platform
