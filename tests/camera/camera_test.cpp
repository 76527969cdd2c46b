#include "camera/camera.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(CCamera, StartValuesAndDirection) {
  CCamera c;
  const Vec4 d = c.Direction();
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

}  // namespace
