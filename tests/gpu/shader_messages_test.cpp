// The compiler's messages as a shader compile writes them to the debug output: the message
// blob's text taken by its size, between two line ends. Here with the platform's own compiler
// (glslang on Linux; d3dcompiler_47 in the Windows build, whose blobs under Wine do not end in a
// zero byte); tests/gfx/blob_test.cpp covers a blob without one on every platform.
#include <gtest/gtest.h>

#include <string>

#include "gpu/d3d_include.h"
#include "gpu/gpu_environment.h"
#include "gpu/shader.h"
#include "gpu_test_support.h"
#include "platform/platform.h"

namespace {

// Two errors (a compiler that goes on after the first says more than one line).
const char kBrokenSource[] =
    "float4 BrokenPS(float4 p : SV_Position) : SV_Target { return undefinedColour + p; }\n"
    "float4 AlsoBrokenPS() : SV_Target { return anotherUndefinedName; }\n";

TEST(ShaderMessages, AreTheBlobsTextBetweenTwoLineEnds) {
  gputest::CTempDir dir;
  dir.Write("Shaders/Broken.hlsl", kBrokenSource);
  gputest::CWorkingDirectory cwd(dir.Path());

  // What the compiler itself says, by the blob's size.
  const std::string noDefines;
  FD3DInclude include(&noDefines);
  gfx::Ref<gfx::IBlob> code, messages;
  gfx::D3DCompileFromFile(L"Shaders\\Broken.hlsl", nullptr, &include, "BrokenPS", "ps_5_0",
                          gfx::D3DCOMPILE_ENABLE_STRICTNESS, 0, code.Put(), messages.Put());
  ASSERT_FALSE(code);
  ASSERT_TRUE(messages);
  const std::string said = gfx::BlobText(messages.Get());
  ASSERT_FALSE(said.empty());

  platform::CDebugCapture debug;
  CGpuEnvironment gpu;
  CPixelShader shader(gpu);
  shader.SetSource(L"Shaders\\Broken.hlsl", "BrokenPS");
  shader.Compile();
  EXPECT_TRUE(shader.IsInvalid());
  const std::string& text = debug.Text();
  const size_t headerEnd = text.find(" BrokenPS\n");
  ASSERT_EQ(text.rfind("Compiling Shader ", 0), 0u) << text;
  ASSERT_NE(headerEnd, std::string::npos) << text;
  // Nothing but the message follows, not a byte beyond the blob.
  EXPECT_EQ(text.substr(headerEnd + 10), "\n" + said + "\n");
}

}  // namespace
