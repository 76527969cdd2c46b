/*
 * Checks the camera's starting state, its view direction, and two texts made from it: the call
 * lines Dump sends to the debug output and the command-line arguments built from a camera and a
 * sun. Both texts are compared character by character, so a change in digits or spacing fails
 * here. The argument text is also parsed back, to show that no float loses a bit.
 */
#include "camera/camera.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

TEST(CCamera, StartValuesAndDirection) {
  CCamera c;
  const Vec4 d = c.Direction();
  // The starting yaw is pi rounded to a float, so its sine is only nearly zero and needs a
  // tolerance; at yaw 0 the results are exact.
  EXPECT_NEAR(d.x, 0.0f, 1e-6f);
  EXPECT_NEAR(d.z, -1.0f, 1e-6f);
  c.SetAngles(0.0f, 0.0f);
  const Vec4 ahead = c.Direction();
  EXPECT_EQ(ahead.x, 0.0f);
  EXPECT_EQ(ahead.y, 0.0f);
  EXPECT_EQ(ahead.z, 1.0f);
}

TEST(CCamera, DumpWritesThreeCallLinesAfterABlankLine) {
  CCamera camera, sun;
  sun.SetPos(1.5f, -2.0f, 0.0f);
  sun.SetAngles(0.25f, 0.5f);
  sun.SetFov(1.0f);
  platform::CDebugCapture capture;
  camera.Dump("camera");
  sun.Dump("sun");
  EXPECT_EQ(capture.Text(),
            "\ncamera.SetPos(2.000000f, 20.700001f, 110.000000f);\n"
            "camera.SetAngles(3.141593f, 0.000000f);\n"
            "camera.SetFov(1.256000f);\n"
            "\nsun.SetPos(1.500000f, -2.000000f, 0.000000f);\n"
            "sun.SetAngles(0.250000f, 0.500000f);\n"
            "sun.SetFov(1.000000f);\n");
}

// The runner's arguments for a camera: nine significant digits, which read back as the same float.
TEST(CCamera, RunnerArgumentsReadBackAsTheSameFloats) {
  CCamera camera, sun;
  camera.SetPos(256.841217f, 619.009827f, -350.088776f);
  camera.SetAngles(1.29158199f, -0.492650002f);
  sun.SetAngles(6.23f, 0.31f);
  const std::string text = CameraArguments(camera, sun);
  EXPECT_EQ(
      text,
      "--camera 256.841217,619.009827,-350.088776,1.29158199,-0.492650002 --sun 6.23000002,0.310000002");
  float values[7];
  ASSERT_EQ(std::sscanf(text.c_str(), "--camera %f,%f,%f,%f,%f --sun %f,%f", &values[0], &values[1],
                        &values[2], &values[3], &values[4], &values[5], &values[6]),
            7);
  const float expected[7] = {camera.Position.x, camera.Position.y, camera.Position.z, camera.Yaw,
                             camera.Pitch,      sun.Yaw,           sun.Pitch};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(values[i], expected[i]) << i;
}

}  // namespace
