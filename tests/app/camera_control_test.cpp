#include "app/camera_control.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using platform::SPoint;

// The desktop as the control logic sees it: a 1920 x 1080 screen, a cursor that the test
// moves, a capture flag, a visible flag and a set of held keys.
class CFakeInput : public platform::IInputServices {
 public:
  SPoint GetCursorPos() override { return Cursor; }
  void SetCursorPos(int32_t x, int32_t y) override {
    Cursor = {x, y};
    ++Warps;
  }
  void ShowCursor(bool show) override { Visible = show; }
  void SetCapture() override { Captured = true; }
  void ReleaseCapture() override { Captured = false; }
  SPoint GetScreenSize() override { return {1920, 1080}; }
  bool IsKeyDown(int32_t key) override { return Keys.count(key) != 0; }

  SPoint Cursor{100, 100};
  bool Visible = true;
  bool Captured = false;
  int Warps = 0;
  std::set<int32_t> Keys;
};

class CameraControl : public ::testing::Test {
 protected:
  void Step(float frameTime = 0.0f, bool invert = false) {
    control.UpdateCameraControl(camera, sun, 1080, frameTime, invert);
  }
  // Moves the cursor by (dx, dy) while captured and delivers the mouse-move message.
  void Move(int32_t dx, int32_t dy, uint64_t buttons = platform::kMkRButton) {
    input.Cursor = {input.Cursor.x + dx, input.Cursor.y + dy};
    control.OnMouseMessage(platform::kMsgMouseMove, buttons);
  }
  void PressRight() {
    control.OnMouseMessage(platform::kMsgRButtonDown, platform::kMkRButton);
    Step();  // the first control step that sees the button starts the capture
  }

  CFakeInput input;
  CCameraControl control{input};
  CCamera camera, sun;
};

TEST_F(CameraControl, YawWrapsIntoOneTurn) {
  // r = Fov * 2 / 1080; pick Fov so that one pixel turns by 0.1 radians.
  struct SCase {
    float Yaw;
    int32_t Pixels;
    float Expected;
  };
  const SCase cases[] = {{6.2f, 2, 0.11681f}, {0.0f, -1, 6.18319f}, {3.0f, 0, 3.0f}};
  for (const auto& c : cases) {
    camera.Yaw = c.Yaw;
    camera.Fov = 0.1f * 1080.0f / 2.0f;
    control.MouseDelta = {c.Pixels, 0};
    Step();
    EXPECT_NEAR(camera.Yaw, c.Expected, 1e-4f) << c.Yaw << " + " << c.Pixels;
    EXPECT_GE(camera.Yaw, 0.0f);
    EXPECT_LT(camera.Yaw, 6.2831855f);
  }
}

TEST_F(CameraControl, PitchClampsAndInverts) {
  camera.Fov = 540.0f;  // one pixel = 1 radian
  control.MouseDelta = {0, -100};
  Step();
  EXPECT_EQ(camera.Pitch, kPitchLimit);
  control.MouseDelta = {0, 100};
  Step();
  EXPECT_EQ(camera.Pitch, -kPitchLimit);
  camera.Fov = 0.54f;  // 0.001 radians per pixel
  camera.Pitch = 0.0f;
  control.MouseDelta = {0, 10};  // mouse down
  Step();
  EXPECT_LT(camera.Pitch, 0.0f);  // looks down
  camera.Pitch = 0.0f;
  control.MouseDelta = {0, 10};
  Step(0.0f, true);
  EXPECT_GT(camera.Pitch, 0.0f);  // inverted: looks up
}

TEST_F(CameraControl, CtrlSteersTheSunAndReleasingSwitchesBack) {
  PressRight();
  ASSERT_TRUE(control.Capturing);
  const float sunYaw = sun.Yaw, cameraYaw = camera.Yaw;
  input.Keys.insert(platform::kVkControl);
  Move(30, 0);
  Step();
  EXPECT_NE(sun.Yaw, sunYaw);
  EXPECT_EQ(camera.Yaw, cameraYaw);
  input.Keys.erase(platform::kVkControl);
  const float sunAfter = sun.Yaw;
  Move(30, 0);
  Step();
  EXPECT_EQ(sun.Yaw, sunAfter);
  EXPECT_NE(camera.Yaw, cameraYaw);
}

TEST_F(CameraControl, ClickAndReleaseCapturesForTwoStepsAndRestoresTheCursor) {
  // The loop handles one message per iteration, each followed by a control step.
  input.Cursor = {300, 400};
  control.OnMouseMessage(platform::kMsgMouseMove, 0);
  control.OnMouseMessage(platform::kMsgRButtonDown, platform::kMkRButton);
  Step();
  EXPECT_TRUE(control.Capturing);
  EXPECT_TRUE(input.Captured);
  EXPECT_FALSE(input.Visible);
  EXPECT_EQ(input.Cursor.x, 960);
  EXPECT_EQ(input.Cursor.y, 540);
  control.OnMouseMessage(platform::kMsgRButtonUp, 0);
  Step();
  EXPECT_TRUE(control.Capturing) << "held over one step after the release";
  Step();
  EXPECT_FALSE(control.Capturing);
  EXPECT_FALSE(input.Captured);
  EXPECT_TRUE(input.Visible);
  EXPECT_EQ(input.Cursor.x, 300);
  EXPECT_EQ(input.Cursor.y, 400);
}

TEST_F(CameraControl, CursorIsPulledTowardTheCentreWithoutCountingThePull) {
  PressRight();
  Move(250, -10);  // 250 px right of the centre: pulled back by 200
  EXPECT_EQ(input.Cursor.x, 960 + 50);
  EXPECT_EQ(input.Cursor.y, 530);
  EXPECT_EQ(control.MouseDelta.x, 250);
  EXPECT_EQ(control.MouseDelta.y, -10);
  Move(10, 0);
  EXPECT_EQ(control.MouseDelta.x, 260);
}

TEST_F(CameraControl, KeysMoveWithPrecedence) {
  camera.SetAngles(0.0f, 0.0f);  // forward +z, left -x
  struct SCase {
    std::set<int32_t> keys;
    float dx, dz;
  };
  const SCase cases[] = {
      {{'W'}, 0, 150},      {{'S'}, 0, -150},      {{'A'}, -150, 0},        {{'D'}, 150, 0},
      {{'W', 'S'}, 0, 150}, {{'A', 'D'}, -150, 0}, {{'A', 'W'}, -150, 150},
  };
  for (const auto& c : cases) {
    camera.SetPos(0, 0, 0);
    input.Keys = c.keys;
    Step(1.0f);
    EXPECT_NEAR(camera.Position.x, c.dx, 1e-3f);
    EXPECT_NEAR(camera.Position.z, c.dz, 1e-3f);
    EXPECT_EQ(camera.Position.w, 0.0f);
  }
}

TEST_F(CameraControl, DeltaAccumulatesUntilTheNextStep) {
  // While the loop skips the control step (benchmark, inactive window) the delta waits.
  PressRight();
  Move(5, 0);
  Move(5, 0);
  EXPECT_EQ(control.MouseDelta.x, 10);
  camera.Fov = 0.54f;
  const float yaw = camera.Yaw;
  Step();
  EXPECT_NEAR(camera.Yaw, yaw + 0.01f, 1e-5f);
  EXPECT_EQ(control.MouseDelta.x, 0);
}

}  // namespace
