// Process entry: the window, the renderer's set-up and the message loop.
#include <cstdio>
#include <string>

#include "app/application.h"
#include "app/runtime_folders.h"
#include "gfx/hlsl.h"
#include "platform/window.h"
#include "renderer/renderer.h"

// The one renderer of the program, alive for the whole process.
CRenderer g_Renderer;

namespace {

const char kHelp[] =
    "penumbrix: real-time ray-cast sun shadows in a 1920 x 1080 window, with shadow maps to compare.\n"
    "Keys: right-drag turn the camera, W A S D move it, Ctrl with either steers the sun, the keys on the HUD "
    "step the tweakables (Shift: back), F3 benchmark, F4 dump the camera, F5 reload shaders, Ctrl+Q quit.\n"
    "Runs from a folder holding Shaders/ and Data/OBJ/ and writes Cache/ and Stats/ there.\n"
    "Without a display, render with penumbrix-run (penumbrix-run --help); README.md tells more.\n";

}  // namespace

int main(int argc, char** argv) {
  // The program takes no options; --help (or anything else) only prints what it is.
  if (argc > 1) {
    const std::string option = argv[1];
    const bool help = option == "--help" || option == "-h";
    std::fputs(kHelp, help ? stdout : stderr);
    if (!help) std::fprintf(stderr, "penumbrix: unknown option %s\n", argv[1]);
    return help ? 0 : 2;
  }
  if (!FindRuntimeFolders()) return 1;
  gfx::StartCompiler();  // while the program is small: see the function
  std::unique_ptr<platform::IWindow> window =
      platform::CreateMainWindow(kWindowTitle, kWindowWidth, kWindowHeight);
  if (!window) return 1;  // no display, or no window: said on stderr
  if (!g_Renderer.Init(window->NativeHandle())) {
    fprintf(stderr, "Penumbrix: the GPU device could not be set up (see the messages above).\n");
    return 1;
  }
  CApplication application(*window, g_Renderer);
  return application.Run();
}
