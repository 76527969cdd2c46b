#include "run/progress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// What a terminal shows for the bytes: "\r" returns to the line's start and later characters
// overwrite, "\n" ends the line. Trailing blanks are dropped.
std::vector<std::string> Screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t column = 0;
  for (char c : bytes) {
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else {
      std::string& line = lines.back();
      if (column < line.size())
        line[column] = c;
      else
        line.push_back(c);
      ++column;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

// The bytes a CProgress writes for the steps, on a terminal or not.
std::string Output(bool terminal, const std::function<void(CProgress&)>& steps) {
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  {
    CProgress progress(out, terminal);
    steps(progress);
  }
  fclose(out);
  std::string bytes(data, size);
  free(data);
  return bytes;
}

const std::string kCompile = "Compiling Shader 0.01s Shaders\\ComputeShaders.hlsl RaycastShadowCS\n";

struct SScreenCase {
  const char* name;
  bool terminal;
  std::function<void(CProgress&)> steps;
  std::vector<std::string> screen;
};

class ProgressScreen : public ::testing::TestWithParam<SScreenCase> {};

TEST_P(ProgressScreen, DebugLinesNeverShareTheBarsLine) {
  const SScreenCase& c = GetParam();
  EXPECT_EQ(Screen(Output(c.terminal, c.steps)), c.screen);
}

const char kBarHalf[] = "[###############...............]  50% benchmark";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressScreen,
    ::testing::Values(
        // Each warm-up step compiles a variant while the bar is up.
        SScreenCase{"CompilesUnderTheBar",
                    true,
                    [](CProgress& p) {
                      for (int i = 0; i < 3; ++i) {
                        p.Show("benchmark", 0.5);
                        p.Debug(kCompile);
                      }
                    },
                    {kCompile.substr(0, kCompile.size() - 1), kCompile.substr(0, kCompile.size() - 1),
                     kCompile.substr(0, kCompile.size() - 1)}},
        // A line that arrives in pieces is written once whole.
        SScreenCase{"LineInPieces",
                    true,
                    [](CProgress& p) {
                      p.Show("benchmark", 0.5);
                      p.Debug("SetOBJ('");
                      p.Debug("Data\\OBJ\\a.obj");
                      p.Debug("')\n{\n");
                      p.Show("benchmark", 0.5);
                    },
                    {"SetOBJ('Data\\OBJ\\a.obj')", "{"}},
        SScreenCase{"BarStaysUntilCleared",
                    true,
                    [](CProgress& p) {
                      p.Debug("before\n");
                      p.Show("benchmark", 0.5);
                      p.Debug("during\n");
                    },
                    {"before", "during"}},
        // No terminal: a line per tenth, debug text as it comes.
        SScreenCase{"LinesPerTenth",
                    false,
                    [](CProgress& p) {
                      for (int i = 0; i <= 40; ++i) p.Show("rendering", i / 40.0);
                      p.Debug("done\n");
                    },
                    {"rendering: 0%", "rendering: 10%", "rendering: 20%", "rendering: 30%", "rendering: 40%",
                     "rendering: 50%", "rendering: 60%", "rendering: 70%", "rendering: 80%", "rendering: 90%",
                     "rendering: 100%", "done"}},
        SScreenCase{"NewLabelStartsAgain",
                    false,
                    [](CProgress& p) {
                      p.Show("pass 1/2", 0.05);
                      p.Show("pass 1/2", 0.25);
                      p.Show("pass 2/2", 0.5);
                      p.Show("pass 2/2", 0.55);
                    },
                    {"pass 1/2: 0%", "pass 1/2: 20%", "pass 2/2: 50%"}}),
    [](const auto& info) { return std::string(info.param.name); });

// While the bar is up, the last line on the screen is the bar itself.
TEST(Progress, BarIsRedrawnAfterADebugLine) {
  const std::string bytes = Output(true, [](CProgress& p) {
    p.Show("benchmark", 0.5);
    p.Debug(kCompile);
    p.Debug("");  // keeps the object alive past the line; the destructor clears the bar
  });
  const size_t line = bytes.find(kCompile);
  ASSERT_NE(line, std::string::npos);
  EXPECT_NE(bytes.find(kBarHalf, line), std::string::npos) << "no bar after the line";
}

// Installed, the platform's debug output arrives here instead of stderr.
TEST(Progress, InstallRoutesTheDebugOutput) {
  const std::string bytes = Output(false, [](CProgress& p) {
    p.Install();
    platform::DebugOutputA("through the sink\n");
    p.Uninstall();
  });
  EXPECT_EQ(bytes, "through the sink\n");
}

}  // namespace
