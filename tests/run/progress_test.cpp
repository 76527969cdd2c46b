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

// The bytes a CProgress writes for the steps, on a terminal or not; quiet drops the chatter.
std::string Output(bool terminal, const std::function<void(CProgress&)>& steps, bool quiet = false,
                   int columns = 0) {
  // A binary temporary file rather than a memory stream, which not every C library has.
  FILE* out = std::tmpfile();
  EXPECT_NE(out, nullptr);
  if (!out) return {};
  {
    // Results into the same file, as when stdout and stderr go to one terminal or log.
    CProgress progress(out, terminal, out, columns);
    progress.SetQuiet(quiet);
    steps(progress);
  }
  std::fflush(out);
  std::rewind(out);
  std::string bytes;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), out)) > 0;) bytes.append(buffer, n);
  std::fclose(out);
  return bytes;
}

const std::string kCompile = "Compiling Shader 0.01s Shaders\\ComputeShaders.hlsl RaycastShadowCS\n";

struct SScreenCase {
  const char* Name;
  bool Terminal;
  std::function<void(CProgress&)> steps;
  std::vector<std::string> Screen;
};

class ProgressScreen : public ::testing::TestWithParam<SScreenCase> {};

TEST_P(ProgressScreen, DebugLinesNeverShareTheBarsLine) {
  const SScreenCase& c = GetParam();
  EXPECT_EQ(Screen(Output(c.Terminal, c.steps)), c.Screen);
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
    [](const auto& info) { return std::string(info.param.Name); });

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

// Results and debug lines arriving while the bar is up, or a debug line in pieces around a
// result, never share a line with each other or with the bar.
TEST(Progress, ResultsAndDebugLinesKeepTheirOwnLines) {
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    const std::vector<std::string> screen = Screen(Output(terminal, [](CProgress& p) {
      p.Show("rendering", 0.5);
      p.Debug("warning: half a ");
      p.Print("frames: %d", 3);
      p.Debug("line\n");
      p.Error("could not write %s", "a.png");
      p.Write("table\n");
    }));
    std::vector<std::string> expected = {"frames: 3", "warning: half a line",
                                         "penumbrix-run: could not write a.png", "table"};
    if (!terminal) expected.insert(expected.begin(), "rendering: 50%");
    EXPECT_EQ(screen, expected);
  }
}

TEST(Progress, QuietDropsTheChatterOnly) {
  const std::string chatter = kCompile + "CRenderer::RefreshShaders() -----------------------\n" +
                              "SetOBJ('Data\\OBJ\\a.obj')\n{\n   SimpleIndexedMesh: 2 Triangles, 4 Pos\n" +
                              "   RenderMesh: 2 Triangles, 4 Vertices, 2.00 Vert/Tri\n}\n\n";
  const std::string error = "Data\\OBJ\\a.obj:5: face number outside the signed 32-bit range\n";
  auto steps = [&](CProgress& p) {
    p.Show("building", 0.5);
    p.Debug(chatter + error);
    p.Print("scene a: loaded");
  };
  EXPECT_EQ(
      Screen(Output(false, steps, true)),
      (std::vector<std::string>{"building: 50%", error.substr(0, error.size() - 1), "scene a: loaded"}));
  // Verbose (not quiet) passes every line on.
  const std::vector<std::string> verbose = Screen(Output(false, steps, false));
  EXPECT_EQ(verbose.size(), 11u);  // the chatter, the error, the progress line and the result
  // Quiet or not, the lines are kept for the runner's own messages.
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    CProgress progress(out, false, out);
    progress.SetQuiet(true);
    progress.Debug(chatter + error);
    const std::vector<std::string> recent = progress.RecentDebugLines();
    ASSERT_FALSE(recent.empty());
    EXPECT_EQ(recent.back() + "\n", error);
    EXPECT_EQ(recent.front(), kCompile.substr(0, kCompile.size() - 1));
  }
  std::fclose(out);
}

// The bar never reaches the terminal's last column, so it never wraps onto a second line.
TEST(Progress, BarFitsTheTerminalWidth) {
  const std::string label(200, 'x');
  for (int columns : {12, 20, 50, 80, 132, 300}) {
    SCOPED_TRACE(columns);
    for (const std::string& l : {label, std::string("rendering")}) {
      const std::string line = CProgress::BarLine(l, 0.5, columns);
      EXPECT_LT(static_cast<int>(line.size()), columns) << line;
      EXPECT_EQ(line.front(), '[');
    }
    const std::vector<std::string> screen = Screen(Output(
        true,
        [&](CProgress& p) {
          p.Show(label, 0.25);
          p.Show("short", 0.5);
          p.Debug("");
        },
        false, columns));
    for (const std::string& line : screen) EXPECT_LT(static_cast<int>(line.size()), columns) << line;
  }
  EXPECT_EQ(CProgress::BarLine("benchmark", 0.5, 80), kBarHalf);
  EXPECT_NE(CProgress::BarLine(label, 1.0, 50).find("100% ..."), std::string::npos);
}

}  // namespace
