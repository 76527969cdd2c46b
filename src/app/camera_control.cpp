/*
 * Turns cursor movement into rotation in two stages: mouse messages add up MouseDelta while
 * captured, and the control step spends it once per iteration. CaptureHold links them, since the
 * step sets it from MouseButtons and UpdateMouseCapture, called from both sides, makes the capture
 * follow it.
 */
#include "app/camera_control.h"

#include <cmath>

using platform::SPoint;

SPoint CCameraControl::ScreenCentre() {
  const SPoint size = input_.GetScreenSize();
  return SPoint{size.x / 2, size.y / 2};
}

void CCameraControl::OnMouseMessage(uint32_t message, uint64_t wParam) {
  switch (message) {
    case platform::kMsgMouseMove:
    case platform::kMsgLButtonDown:
    case platform::kMsgLButtonUp:
    case platform::kMsgRButtonDown:
    case platform::kMsgRButtonUp:
    case platform::kMsgMButtonDown:
    case platform::kMsgMButtonUp:
      MouseButtons = static_cast<uint32_t>(wParam & 0x1F);
      UpdateMouseCapture();
      break;
    default:
      break;
  }
  if (!Capturing) {
    SavedCursorPos = input_.GetCursorPos();
    return;
  }
  const SPoint p = input_.GetCursorPos();
  MouseDelta.x += p.x - LastCursorPos.x;
  MouseDelta.y += p.y - LastCursorPos.y;
  const SPoint centre = ScreenCentre();
  int32_t offset[2] = {p.x - centre.x, p.y - centre.y};
  bool pulled = false;
  for (int32_t& o : offset) {
    // An offset of 250 becomes 50 and one of 450 becomes 250, a single pull per message.
    // LastCursorPos takes the pulled position, so the jump made by SetCursorPos does not count as
    // rotation.
    if (o < -kCursorPull) {
      o += kCursorPull;
      pulled = true;
    } else if (o > kCursorPull) {
      o -= kCursorPull;
      pulled = true;
    }
  }
  LastCursorPos = SPoint{centre.x + offset[0], centre.y + offset[1]};
  if (pulled) input_.SetCursorPos(LastCursorPos.x, LastCursorPos.y);
}

void CCameraControl::UpdateMouseCapture() {
  const bool want = CaptureHold != 0;
  // Acting only on a change keeps ShowCursor(false) and ShowCursor(true) paired and stops
  // SavedCursorPos from being overwritten during a capture.
  if (want == Capturing) return;
  if (want) {
    Capturing = true;
    SavedCursorPos = input_.GetCursorPos();
    input_.ShowCursor(false);
    input_.SetCapture();
    const SPoint centre = ScreenCentre();
    input_.SetCursorPos(centre.x, centre.y);
    LastCursorPos = centre;
  } else {
    input_.ReleaseCapture();
    input_.SetCursorPos(SavedCursorPos.x, SavedCursorPos.y);
    input_.ShowCursor(true);
    MouseDelta = SPoint{0, 0};
    Capturing = false;
  }
}

void CCameraControl::UpdateCameraControl(CCamera& camera, CCamera& sun, uint32_t backBufferHeight,
                                         float frameTimeSeconds, bool invertMouse) {
  // Taken before UpdateMouseCapture, which zeroes MouseDelta when the capture ends, so the last
  // movement still turns the view.
  const SPoint delta = MouseDelta;
  MouseDelta = SPoint{0, 0};
  CCamera& target = input_.IsKeyDown(platform::kVkControl) ? sun : camera;

  if (MouseButtons & platform::kMkRButton) {
    // After the button is released, the first step lowers this to 1 and keeps the capture; the
    // second reaches 0 and ends it.
    CaptureHold = 2;
  } else if (CaptureHold > 0) {
    --CaptureHold;
  }
  UpdateMouseCapture();

  // Radians per pixel: Fov 0.5 at height 1000 gives 0.001, so 100 pixels turn 0.1. The height must
  // not be zero.
  const float rate = target.Fov * 2.0f / static_cast<float>(backBufferHeight);
  const float yaw = static_cast<float>(delta.x) * rate + target.Yaw;
  float pitch = target.Pitch - static_cast<float>(delta.y) * rate * (invertMouse ? -1.0f : 1.0f);

  // Wraps yaw to one turn by way of its fraction: a quarter turn backwards is -0.25, less its
  // floor of -1 gives 0.75, or three quarters of a turn.
  float u = yaw * 0.15915494f;
  u = u - std::floor(u);
  target.Yaw = u * 6.2831855f;
  // The negated comparison also catches NaN, which becomes -kPitchLimit.
  if (!(pitch > -kPitchLimit)) pitch = -kPitchLimit;
  if (!(pitch < kPitchLimit)) pitch = kPitchLimit;
  target.Pitch = pitch;

  // Uses the yaw and pitch just stored, so movement follows the new view.
  const Vec4 forward = target.Direction();
  const Vec4 left = Vec3Normalize(Vec3Cross(forward, Vec4{0.0f, 1.0f, 0.0f, 0.0f}));
  const float speed = frameTimeSeconds * kMoveSpeed;
  const Vec4 f{forward.x * speed, forward.y * speed, forward.z * speed, 0.0f};
  const Vec4 l{left.x * speed, left.y * speed, left.z * speed, 0.0f};

  Vec4 move{0, 0, 0, 0};
  // A wins over D and W over S when both are down. The two axes are summed without rescaling, so a
  // diagonal goes further than one key alone.
  if (input_.IsKeyDown('A')) {
    move = l;
  } else if (input_.IsKeyDown('D')) {
    move = Vec4{-l.x, -l.y, -l.z, -l.w};
  }
  if (input_.IsKeyDown('W')) {
    move = Vec4{move.x + f.x, move.y + f.y, move.z + f.z, move.w + f.w};
  } else if (input_.IsKeyDown('S')) {
    move = Vec4{move.x - f.x, move.y - f.y, move.z - f.z, move.w - f.w};
  }
  target.Position = Vec4{target.Position.x + move.x, target.Position.y + move.y, target.Position.z + move.z,
                         target.Position.w + move.w};
}
