// The main window over SDL2: events become window messages with Windows virtual-key codes.
#include "platform/sdl/sdl_window.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include "platform/gl_window.h"
#include "platform/platform.h"
#include "platform/window.h"

namespace platform {
namespace {

// Windows virtual-key code of an SDL key, 0 for keys the program has no use for.
int32_t VirtualKey(SDL_Keycode key) {
  if (key >= SDLK_a && key <= SDLK_z) return 'A' + (key - SDLK_a);
  if (key >= SDLK_0 && key <= SDLK_9) return '0' + (key - SDLK_0);
  if (key >= SDLK_F1 && key <= SDLK_F12) return kVkF1 + (key - SDLK_F1);
  if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return kVkNumpad0 + 1 + (key - SDLK_KP_1);
  switch (key) {
    case SDLK_KP_0:
      return kVkNumpad0;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return kVkShift;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return kVkControl;
    case SDLK_LALT:
    case SDLK_RALT:
      return kVkMenu;
    case SDLK_ESCAPE:
      return kVkEscape;
    case SDLK_SPACE:
      return kVkSpace;
    case SDLK_SLASH:
      return 0xBF;
    case SDLK_PLUS:
    case SDLK_EQUALS:
      return kVkOemPlus;
    case SDLK_MINUS:
      return kVkOemMinus;
    case SDLK_RETURN:
      return 0x0D;
    case SDLK_TAB:
      return 0x09;
    case SDLK_BACKSPACE:
      return 0x08;
    default:
      return 0;
  }
}

// A small icon of our own: a sun disc over a dark ground with a long shadow.
SDL_Surface* MakeIcon() {
  const int size = 32;
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormat(0, size, size, 32, SDL_PIXELFORMAT_RGBA32);
  if (!icon) return nullptr;
  auto* pixels = static_cast<uint32_t*>(icon->pixels);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int dx = x - 22, dy = y - 9;
      uint32_t rgba = y > 20 ? 0xFF3A5A2Au : 0xFFC08A40u;                     // ground / sky, ABGR in memory
      if (y > 20 && x < 18 && y - 20 < (18 - x) / 3 + 2) rgba = 0xFF1A2A12u;  // shadow
      if (dx * dx + dy * dy < 30) rgba = 0xFF40E0FFu;                         // sun
      pixels[y * (icon->pitch / 4) + x] = rgba;
    }
  }
  return icon;
}

// The window as its users hold it: null once the window is destroyed. A use after that is a
// fault of the caller; it is refused and said once per operation on stderr.
using SharedWindow = std::shared_ptr<SDL_Window*>;

SDL_Window* LiveWindow(const SharedWindow& window, const char* operation) {
  if (*window) return *window;
  static std::set<std::string> said;
  if (said.insert(operation).second)
    fprintf(stderr, "Penumbrix: %s on the window after it was destroyed (ignored)\n", operation);
  return nullptr;
}

// The window's OpenGL context, for the GL backend.
class CSdlGlContext final : public IGlContext {
 public:
  CSdlGlContext(SharedWindow window, SDL_GLContext context) : window_(std::move(window)), context_(context) {}
  ~CSdlGlContext() override { SDL_GL_DeleteContext(context_); }

  void MakeCurrent() override {
    if (SDL_Window* window = LiveWindow(window_, "MakeCurrent")) SDL_GL_MakeCurrent(window, context_);
  }
  void SetSwapInterval(int interval) override { SDL_GL_SetSwapInterval(interval); }
  void GetDrawableSize(int& width, int& height) override {
    width = height = 0;
    if (SDL_Window* window = LiveWindow(window_, "GetDrawableSize"))
      SDL_GL_GetDrawableSize(window, &width, &height);
  }
  void SwapBuffers() override {
    if (SDL_Window* window = LiveWindow(window_, "SwapBuffers")) SDL_GL_SwapWindow(window);
  }

 private:
  SharedWindow window_;
  SDL_GLContext context_;
};

class CSdlWindow final : public IWindow, public IGlWindow {
 public:
  explicit CSdlWindow(SDL_Window* window) : shared_(std::make_shared<SDL_Window*>(window)), window_(window) {}
  ~CSdlWindow() override {
    Destroy();
    SDL_Quit();
  }

  bool PeekMessage(SWindowMessage& message) override {
    Pump();
    if (queue_.empty()) return false;
    message = queue_.front();
    queue_.pop_front();
    return true;
  }

  bool IsActive() override { return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0; }

  void Destroy() override {
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
    *shared_ = nullptr;
  }

  void PostQuitMessage(int32_t exitCode) override {
    queue_.push_back({kMsgQuit, static_cast<uint64_t>(static_cast<uint32_t>(exitCode))});
  }

  void* NativeHandle() override { return static_cast<IGlWindow*>(this); }

  std::unique_ptr<IGlContext> CreateGlContext(int major, int minor, std::string& error) override {
    if (!window_) {
      error = "the window is closed";
      return nullptr;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GLContext context = SDL_GL_CreateContext(window_);
    if (!context) {
      error = SDL_GetError();
      return nullptr;
    }
    SDL_GL_MakeCurrent(window_, context);
    return std::make_unique<CSdlGlContext>(shared_, context);
  }

  SPoint GetCursorPos() override {
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    return {x, y};
  }
  void SetCursorPos(int32_t x, int32_t y) override { SDL_WarpMouseGlobal(x, y); }
  void ShowCursor(bool show) override { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); }
  void SetCapture() override { SDL_CaptureMouse(SDL_TRUE); }
  void ReleaseCapture() override { SDL_CaptureMouse(SDL_FALSE); }
  SPoint GetScreenSize() override {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return {1920, 1080};
    return {mode.w, mode.h};
  }
  bool IsKeyDown(int32_t virtualKey) override {
    SDL_PumpEvents();
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    switch (virtualKey) {
      case kVkControl:
        return keys[SDL_SCANCODE_LCTRL] || keys[SDL_SCANCODE_RCTRL];
      case kVkShift:
        return keys[SDL_SCANCODE_LSHIFT] || keys[SDL_SCANCODE_RSHIFT];
      default:
        if (virtualKey >= 'A' && virtualKey <= 'Z') return keys[SDL_SCANCODE_A + (virtualKey - 'A')] != 0;
        return false;
    }
  }

 private:
  // Mouse key-state bits as a mouse message carries them: the buttons as of that event (a
  // pump may hold a press and its release; the desktop's state is already past both).
  uint64_t MouseKeyState() const {
    const SDL_Keymod mods = SDL_GetModState();
    uint64_t bits = 0;
    if (buttons_ & SDL_BUTTON(SDL_BUTTON_LEFT)) bits |= kMkLButton;
    if (buttons_ & SDL_BUTTON(SDL_BUTTON_RIGHT)) bits |= kMkRButton;
    if (buttons_ & SDL_BUTTON(SDL_BUTTON_MIDDLE)) bits |= kMkMButton;
    if (mods & KMOD_SHIFT) bits |= kMkShift;
    if (mods & KMOD_CTRL) bits |= kMkControl;
    return bits;
  }

  void Pump() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) Translate(event);
  }

  void Translate(const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        queue_.push_back({kMsgClose, 0});
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) queue_.push_back({kMsgClose, 0});
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP: {
        const bool down = event.type == SDL_KEYDOWN;
        const SDL_Keycode key = event.key.keysym.sym;
        const Uint16 mods = event.key.keysym.mod;
        if (down && key == SDLK_q && (mods & KMOD_CTRL)) {
          queue_.push_back({kMsgCommand, kCommandFileExit});
          break;
        }
        const int32_t vk = VirtualKey(key);
        if (vk == 0) break;
        // Alt combinations and F10 are system keys.
        const bool alt = (mods & KMOD_ALT) != 0 || vk == kVkMenu || vk == kVkF10;
        const uint32_t message =
            down ? (alt ? kMsgSysKeyDown : kMsgKeyDown) : (alt ? kMsgSysKeyUp : kMsgKeyUp);
        queue_.push_back({message, static_cast<uint64_t>(vk)});
        break;
      }
      case SDL_MOUSEMOTION:
        buttons_ = event.motion.state;
        queue_.push_back({kMsgMouseMove, MouseKeyState()});
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        const bool down = event.type == SDL_MOUSEBUTTONDOWN;
        if (down) {
          buttons_ |= SDL_BUTTON(event.button.button);
        } else {
          buttons_ &= ~SDL_BUTTON(event.button.button);
        }
        uint32_t message = 0;
        if (event.button.button == SDL_BUTTON_LEFT) message = down ? kMsgLButtonDown : kMsgLButtonUp;
        if (event.button.button == SDL_BUTTON_RIGHT) message = down ? kMsgRButtonDown : kMsgRButtonUp;
        if (event.button.button == SDL_BUTTON_MIDDLE) message = down ? kMsgMButtonDown : kMsgMButtonUp;
        if (message) queue_.push_back({message, MouseKeyState()});
        break;
      }
      default:
        break;
    }
  }

  SharedWindow shared_;  // what the GL context holds
  SDL_Window* window_;
  std::deque<SWindowMessage> queue_;
  Uint32 buttons_ = 0;  // SDL button mask after the last translated mouse event
};

}  // namespace

std::string DisplayDrivers(const char* forced, const char* x11Display, const char* waylandDisplay) {
  if (forced && *forced) return forced;
  std::string drivers;
  if (x11Display && *x11Display) drivers = "x11";
  if (waylandDisplay && *waylandDisplay) drivers += drivers.empty() ? "wayland" : ",wayland";
  return drivers;
}

namespace {

// The one line a window that could not be made leaves: in *reason, or on stderr.
void ReportNoWindow(const std::string& line, std::string* reason) {
  if (reason) {
    *reason = line;
  } else {
    fputs(line.c_str(), stderr);
  }
}

// The one line a windowed program without a display prints before it ends.
void ReportNoDisplay(const std::string& why, std::string* reason) {
  ReportNoWindow("Penumbrix: no display: " + why + "; use penumbrix-run for headless rendering\n", reason);
}

}  // namespace

void ShowStartupMessage(EStartupMessage kind, const std::string& text) {
  if (kind == EStartupMessage::Help) {
    fputs(text.c_str(), stdout);
    fflush(stdout);
  } else {
    DebugOutputA(text.c_str());
  }
}

std::unique_ptr<IWindow> CreateMainWindow(const std::string& title, int32_t width, int32_t height,
                                          std::string* reason) {
  // Only a real display will do: left to itself SDL falls back to its offscreen driver, and the
  // program would run invisibly. SDL_VIDEODRIVER, when set, is the user's (or a test's) choice.
  const std::string drivers =
      DisplayDrivers(std::getenv("SDL_VIDEODRIVER"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
  if (drivers.empty()) {
    ReportNoDisplay("neither DISPLAY nor WAYLAND_DISPLAY is set", reason);
    return nullptr;
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    ReportNoDisplay(SDL_GetError(), reason);
    SDL_Quit();
    return nullptr;
  }
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, 0, width, height,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (!window) {
    ReportNoWindow(std::string("Penumbrix: cannot create the window: ") + SDL_GetError() + "\n", reason);
    SDL_Quit();
    return nullptr;
  }
  if (SDL_Surface* icon = MakeIcon()) {
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
  }
  return std::make_unique<CSdlWindow>(window);
}

}  // namespace platform
