// Mouse capture and the per-iteration camera and light control step.
//
// The mouse rotates the controlled record while the right button is held (with the cursor
// captured, hidden and pulled back toward the screen centre, so rotation is unbounded);
// W, A, S and D move it; holding Ctrl redirects both to the sun.
#pragma once

#include <cstdint>

#include "camera/camera.h"
#include "platform/input.h"

class CCameraControl {
 public:
  explicit CCameraControl(platform::IInputServices& input) : input_(input) {}

  // Called by the window procedure for every message of the main window.
  void OnMouseMessage(uint32_t message, uint64_t wParam);
  // Starts or ends the capture to match CaptureHold.
  void UpdateMouseCapture();
  // The control step: consumes MouseDelta, rotates and moves the camera, or the sun while
  // Ctrl is held. backBufferHeight in pixels; frameTimeSeconds is the last frame's time.
  void UpdateCameraControl(CCamera& camera, CCamera& sun, uint32_t backBufferHeight, float frameTimeSeconds,
                           bool invertMouse);

  uint32_t MouseButtons = 0;
  platform::SPoint MouseDelta{0, 0};
  int32_t CaptureHold = 0;
  bool Capturing = false;
  platform::SPoint SavedCursorPos{0, 0};
  platform::SPoint LastCursorPos{0, 0};

 private:
  platform::SPoint ScreenCentre();
  platform::IInputServices& input_;
};

// Pitch limit, about 0.00001 below pi/2 so the direction never becomes vertical.
constexpr float kPitchLimit = 1.5707864f;
// World units per second of keyboard movement.
constexpr float kMoveSpeed = 150.0f;
// Cursor offsets beyond this many pixels from the screen centre are pulled back by as much.
constexpr int32_t kCursorPull = 200;
