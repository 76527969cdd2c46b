// What an OpenGL backend needs from a window: a core-profile context bound to it, and the swap.
// The window layer implements it (platform/sdl); the GL backend sees only this header, so no
// window-system header reaches the GPU layer.
//
// The handle IWindow::NativeHandle returns, and that the GL backend takes as its swap chain's
// output window, points to the window's IGlWindow.
#pragma once

#include <memory>
#include <string>

namespace platform {

// One OpenGL context of one window. Destroying it deletes the context.
class IGlContext {
 public:
  virtual ~IGlContext() = default;
  // Makes the context current on the calling thread with the window as its drawable.
  virtual void MakeCurrent() = 0;
  // 0: present at once; 1: wait for the vertical blank.
  virtual void SetSwapInterval(int interval) = 0;
  // The window's drawable size in pixels.
  virtual void GetDrawableSize(int& width, int& height) = 0;
  // Shows the default framebuffer's back buffer.
  virtual void SwapBuffers() = 0;
};

class IGlWindow {
 public:
  // Creates a core-profile context of at least the version given and makes it current. Null,
  // with the reason in error, when the window cannot have one.
  virtual std::unique_ptr<IGlContext> CreateGlContext(int major, int minor, std::string& error) = 0;

 protected:
  ~IGlWindow() = default;
};

}  // namespace platform
