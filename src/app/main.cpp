// Process entry: the window, the renderer's set-up and the message loop.
#include <cstdio>
#include <string>

#include "app/application.h"
#include "app/runtime_folders.h"
#include "platform/window.h"
#include "renderer/renderer.h"

// The one renderer of the program, alive for the whole process.
CRenderer g_Renderer;

int main() {
  if (!FindRuntimeFolders()) return 1;
  std::unique_ptr<platform::IWindow> window =
      platform::CreateMainWindow(kWindowTitle, kWindowWidth, kWindowHeight);
  if (!window) return 0;
  if (!g_Renderer.Init(window->NativeHandle())) {
    fprintf(stderr, "Penumbrix: the GPU device could not be set up (see the messages above).\n");
    return 1;
  }
  CApplication application(*window, g_Renderer);
  return application.Run();
}
