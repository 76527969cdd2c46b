// Process entry: the window, the renderer's set-up and the message loop.
#include <string>

#include "app/application.h"
#include "app/program_help.h"
#include "app/runtime_folders.h"
#include "gfx/hlsl.h"
#include "platform/window.h"
#include "renderer/renderer.h"

// The one renderer of the program, alive for the whole process.
CRenderer g_Renderer;

namespace {

// Says a fatal start-up error where the user sees it (a message box when nothing else would);
// the program then ends with exit code 1.
int StartupFailure(const std::string& text) {
  platform::ShowStartupMessage(platform::EStartupMessage::Error, text);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The program takes no options; --help (or anything else) only says what it is.
  if (argc > 1) {
    const std::string option = argv[1];
    if (option == "--help" || option == "-h") {
      platform::ShowStartupMessage(platform::EStartupMessage::Help, kProgramHelp);
      return 0;
    }
    platform::ShowStartupMessage(platform::EStartupMessage::Error,
                                 std::string(kProgramHelp) + "penumbrix: unknown option " + option + "\n");
    return 2;
  }
  std::string problem;
  if (!FindRuntimeFolders(&problem)) return StartupFailure(problem);
  gfx::StartCompiler();  // while the program is small: see the function
  std::unique_ptr<platform::IWindow> window =
      platform::CreateMainWindow(kWindowTitle, kWindowWidth, kWindowHeight, &problem);
  if (!window) return StartupFailure(problem);  // no display, or no window
  if (!g_Renderer.Init(window->NativeHandle())) {
    std::string text = "Penumbrix: the GPU device could not be set up:\n";
    for (const std::string& failure : g_Renderer.InitFailures()) text += "  " + failure + "\n";
    return StartupFailure(text);
  }
  CApplication application(*window, g_Renderer);
  return application.Run();
}
