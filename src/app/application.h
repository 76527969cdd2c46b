// The application shell: the window procedure and the message loop around the renderer.
//
// Each loop iteration handles at most one window message, runs the camera and light control
// while the window is active and no benchmark runs, and ticks the renderer once. The window
// procedure passes every message to the mouse handling first, then turns F3, F4 and F5 into
// calls and every other key into the text renderer's PressedKey for the tweakable listing.
#pragma once

#include <cstdint>

#include "app/camera_control.h"
#include "platform/window.h"

class CRenderer;

class CApplication {
 public:
  CApplication(platform::IWindow& window, CRenderer& renderer);
  ~CApplication();
  CApplication(const CApplication&) = delete;
  CApplication& operator=(const CApplication&) = delete;

  // Runs until the window is closed or a quit message arrives; returns the exit code
  // (the wParam of the last message retrieved).
  int Run();
  // One loop iteration; false when the loop is to end.
  bool Step();
  // The window procedure. Returns the message result (0 when handled).
  int64_t WindowProc(uint32_t message, uint64_t wParam);

  bool CloseRequested = false;
  // Set by the destroy message: from then on an iteration only takes messages off the queue.
  bool WindowDestroyed = false;
  uint64_t LastWParam = 0;
  CCameraControl Control;

 private:
  platform::IWindow& window_;
  CRenderer& renderer_;
};

// "Penumbrix (Shadows through Ray casting) by ..."
extern const char kWindowTitle[];
constexpr int32_t kWindowWidth = 1920;
constexpr int32_t kWindowHeight = 1080;
