// Window and input services in the shape the application shell expects: window message
// numbers, Windows virtual-key codes and mouse key-state bits, and the cursor and key-state
// calls. The SDL2 layer (platform/sdl) implements IInputServices; tests use a fake.
#pragma once

#include <cstdint>

namespace platform {

// Window messages delivered to the window procedure.
enum EWindowMessage : uint32_t {
  kMsgDestroy = 0x0002,
  kMsgClose = 0x0010,
  kMsgKeyDown = 0x0100,
  kMsgKeyUp = 0x0101,
  kMsgSysKeyDown = 0x0104,
  kMsgSysKeyUp = 0x0105,
  kMsgCommand = 0x0111,
  kMsgMouseMove = 0x0200,
  kMsgLButtonDown = 0x0201,
  kMsgLButtonUp = 0x0202,
  kMsgLButtonDblClk = 0x0203,
  kMsgRButtonDown = 0x0204,
  kMsgRButtonUp = 0x0205,
  kMsgRButtonDblClk = 0x0206,
  kMsgMButtonDown = 0x0207,
  kMsgMButtonUp = 0x0208,
};

// Mouse key-state bits of a mouse message's wParam.
enum EMouseKeyState : uint32_t {
  kMkLButton = 0x01,
  kMkRButton = 0x02,
  kMkShift = 0x04,
  kMkControl = 0x08,
  kMkMButton = 0x10,
};

// Windows virtual-key codes of the keys the program reads. Letters and digits are their
// upper-case ASCII codes ('A', '0').
enum EVirtualKey : int32_t {
  kVkShift = 0x10,
  kVkControl = 0x11,
  kVkMenu = 0x12,  // Alt
  kVkEscape = 0x1B,
  kVkSpace = 0x20,
  kVkNumpad0 = 0x60,
  kVkNumpad9 = 0x69,
  kVkF1 = 0x70,
  kVkF3 = 0x72,
  kVkF4 = 0x73,
  kVkF5 = 0x74,
  kVkF10 = 0x79,
  kVkOemPlus = 0xBB,
  kVkOemMinus = 0xBD,
};

// The command id of the File, Exit menu item (Ctrl+Q on Linux, where windows have no menu).
constexpr uint32_t kCommandFileExit = 105;

struct SPoint {
  int32_t x;
  int32_t y;
};

// Cursor, capture, screen and key-state services of the desktop.
class IInputServices {
 public:
  virtual ~IInputServices() = default;
  // Cursor position in screen pixels.
  virtual SPoint GetCursorPos() = 0;
  virtual void SetCursorPos(int32_t x, int32_t y) = 0;
  virtual void ShowCursor(bool show) = 0;
  // Routes all mouse input to the main window until ReleaseCapture.
  virtual void SetCapture() = 0;
  virtual void ReleaseCapture() = 0;
  // Size of the primary screen in pixels.
  virtual SPoint GetScreenSize() = 0;
  // True while the key is held (asynchronous key state).
  virtual bool IsKeyDown(int32_t virtualKey) = 0;
};

}  // namespace platform
