// The SDL side of the main window: which SDL video drivers it may open.
#pragma once

#include <string>

namespace platform {

// The SDL video driver list for the main window: the forced driver (SDL_VIDEODRIVER) when set,
// else "x11" when an X display is named, "wayland" when a Wayland one is, both separated by a
// comma; empty when there is no display to open. SDL's offscreen and dummy drivers are never
// chosen here: a windowed program without a display ends instead of running unseen.
std::string DisplayDrivers(const char* forced, const char* x11Display, const char* waylandDisplay);

}  // namespace platform
