// The SDL window layer turns SDL events into window messages: events are pushed into SDL's
// queue and read back through PeekMessage, on the offscreen video driver (no display).
#if defined(PENUMBRIX_TEST_SDL_WINDOW)

#include "platform/sdl/sdl_window.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/gl_window.h"
#include "platform/window.h"

namespace {

// Sets the type and the pressed state together so that they agree, and leaves all other fields
// zero.
SDL_Event MouseButton(bool down, Uint8 button) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  return e;
}

// state is a mask of held buttons such as SDL_BUTTON_RMASK, not a button number such as
// SDL_BUTTON_RIGHT.
SDL_Event MouseMotion(Uint32 state) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.state = state;
  return e;
}

SDL_Event Key(bool down, SDL_Keycode key) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = key;
  return e;
}

struct SMessageCase {
  const char* What;
  std::vector<SDL_Event> Events;  // pushed together, so one pump translates them all
  std::vector<platform::SWindowMessage> Expected;
};

class SdlWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // SDL reads this variable when its video subsystem starts, so it must be set before the window
    // is created. The final 1 replaces a value inherited from the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    window = platform::CreateMainWindow("Penumbrix test", 64, 64);
    // Skipping inside SetUp also keeps the test body from running, so the bodies may use window
    // without a null check.
    if (!window) GTEST_SKIP() << "no SDL offscreen window on this machine";
    platform::SWindowMessage m;
    // Creating a window can queue events of its own; draining them here leaves each case with only
    // the messages it caused.
    while (window->PeekMessage(m)) {
    }
  }
  std::unique_ptr<platform::IWindow> window;
};

// A message must report the buttons as they were at its own event, not as they are when the queue
// is read. In the first case the release is already queued when the press is translated, yet the
// press must still carry kMkRButton.
TEST_F(SdlWindow, MessagesCarryTheStateOfTheirOwnEvent) {
  using platform::kMkRButton;
  // The mask includes the effect of the event itself. Pressing left, pressing right, releasing
  // left and releasing right therefore gives left, left and right, right alone, and 0.
  const SMessageCase cases[] = {
      {"right click and release within one pump",
       {MouseButton(true, SDL_BUTTON_RIGHT), MouseButton(false, SDL_BUTTON_RIGHT)},
       {{platform::kMsgRButtonDown, kMkRButton}, {platform::kMsgRButtonUp, 0}}},
      {"drag: the motion's own button state",
       {MouseMotion(SDL_BUTTON_RMASK), MouseMotion(0)},
       {{platform::kMsgMouseMove, kMkRButton}, {platform::kMsgMouseMove, 0}}},
      {"left press, then right press",
       {MouseButton(true, SDL_BUTTON_LEFT), MouseButton(true, SDL_BUTTON_RIGHT),
        MouseButton(false, SDL_BUTTON_LEFT), MouseButton(false, SDL_BUTTON_RIGHT)},
       {{platform::kMsgLButtonDown, platform::kMkLButton},
        {platform::kMsgRButtonDown, platform::kMkLButton | kMkRButton},
        {platform::kMsgLButtonUp, kMkRButton},
        {platform::kMsgRButtonUp, 0}}},
      {"F10 is a system key",
       {Key(true, SDLK_F10), Key(false, SDLK_F10)},
       {{platform::kMsgSysKeyDown, platform::kVkF10}, {platform::kMsgSysKeyUp, platform::kVkF10}}},
      {"F5 is not",
       {Key(true, SDLK_F5), Key(false, SDLK_F5)},
       {{platform::kMsgKeyDown, platform::kVkF5}, {platform::kMsgKeyUp, platform::kVkF5}}},
  };
  for (const SMessageCase& c : cases) {
    // The loop copies each event because SDL_PushEvent takes a non-const pointer. It returns 1
    // when the event was queued, 0 when it was filtered out and a negative value on error, so only
    // 1 will do.
    for (SDL_Event e : c.Events) ASSERT_EQ(SDL_PushEvent(&e), 1) << c.What;
    std::vector<platform::SWindowMessage> got;
    platform::SWindowMessage m;
    while (window->PeekMessage(m)) got.push_back(m);
    // This has to stop the test on a mismatch, since the loop below indexes Expected by the size
    // of got.
    ASSERT_EQ(got.size(), c.Expected.size()) << c.What;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].message, c.Expected[i].message) << c.What << ", message " << i;
      EXPECT_EQ(got[i].wParam, c.Expected[i].wParam) << c.What << ", message " << i;
    }
  }
}

// Once the window is destroyed, its GL context no longer reaches it: presenting, sizing and
// making current are refused and said once each on stderr.
TEST_F(SdlWindow, GlContextDoesNotTouchTheDestroyedWindow) {
  // NativeHandle returns void*, so the cast is unchecked and relies on the SDL window handing out
  // an IGlWindow pointer.
  auto* gl = static_cast<platform::IGlWindow*>(window->NativeHandle());
  std::string error;
  std::unique_ptr<platform::IGlContext> context = gl->CreateGlContext(4, 5, error);
  if (!context) GTEST_SKIP() << "no GL context on the offscreen driver: " << error;
  // The context is deliberately still alive here: the calls below go through it to a window that
  // is gone.
  window->Destroy();
  ::testing::internal::CaptureStderr();
  // Starting from -1 shows that GetDrawableSize really writes 0 to both, rather than leaving them
  // as they were.
  int width = -1, height = -1;
  // Two rounds make six calls, but the expected text has three lines, so the second round must be
  // silent.
  for (int frame = 0; frame < 2; ++frame) {
    context->MakeCurrent();
    context->GetDrawableSize(width, height);
    context->SwapBuffers();
  }
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(text,
            "Penumbrix: MakeCurrent on the window after it was destroyed (ignored)\n"
            "Penumbrix: GetDrawableSize on the window after it was destroyed (ignored)\n"
            "Penumbrix: SwapBuffers on the window after it was destroyed (ignored)\n");
}

// --- no display ---

struct SDriverCase {
  const char* Name;
  const char* Forced;
  const char* X11;
  const char* Wayland;
  const char* Drivers;
};

class SdlDisplayDrivers : public ::testing::TestWithParam<SDriverCase> {};

// The table fixes the order of choice. A non-empty forced name is returned as it stands, even
// beside a display of ":0". Otherwise x11 and wayland are each listed when their own name is
// non-empty, x11 first and separated by a comma. Empty strings count the same as null.
TEST_P(SdlDisplayDrivers, OnlyRealDisplaysUnlessForced) {
  const SDriverCase& c = GetParam();
  EXPECT_EQ(platform::DisplayDrivers(c.Forced, c.X11, c.Wayland), c.Drivers);
}

INSTANTIATE_TEST_SUITE_P(Cases, SdlDisplayDrivers,
                         ::testing::Values(SDriverCase{"None", nullptr, nullptr, nullptr, ""},
                                           SDriverCase{"EmptyNames", "", "", "", ""},
                                           SDriverCase{"X11", nullptr, ":0", nullptr, "x11"},
                                           SDriverCase{"Wayland", nullptr, nullptr, "wayland-0", "wayland"},
                                           SDriverCase{"Both", nullptr, ":1", "wayland-0", "x11,wayland"},
                                           SDriverCase{"Forced", "offscreen", ":0", nullptr, "offscreen"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Without a reachable display the window is not created (no offscreen fallback) and one line
// says why and what to use instead.
struct SNoDisplayCase {
  const char* Name;
  const char* Display;  // null: unset
};

class SdlNoDisplay : public ::testing::TestWithParam<SNoDisplayCase> {};

// The environment belongs to the whole process, so the variables are put back before the first
// expectation, and no assertion that could return early stands in between.
TEST_P(SdlNoDisplay, NoWindowAndOneLine) {
  const SNoDisplayCase& c = GetParam();
  std::map<std::string, std::string> saved;
  for (const char* name : {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}) {
    // Only variables that exist are saved, so an unset one has no entry and can be told apart from
    // one that is set but empty.
    if (const char* value = std::getenv(name)) saved[name] = value;
    // SDL_VIDEODRIVER has to go as well: the SdlWindow fixture leaves it at "offscreen" in this
    // process, which would force a driver that needs no display.
    unsetenv(name);
  }
  if (c.Display) setenv("DISPLAY", c.Display, 1);
  ::testing::internal::CaptureStderr();
  std::unique_ptr<platform::IWindow> window = platform::CreateMainWindow("Penumbrix test", 64, 64);
  const std::string text = ::testing::internal::GetCapturedStderr();
  // Clearing all three first removes the DISPLAY set by this case; a variable that was absent
  // before then stays absent.
  for (const char* name : {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(name);
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  EXPECT_EQ(window, nullptr);
  // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
  // check.
  EXPECT_EQ(text.rfind("Penumbrix: no display: ", 0), 0u) << text;
  EXPECT_NE(text.find("; use penumbrix-run for headless rendering\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// The second case needs display 9753 to have no server behind it; it covers a name that is set but
// cannot be opened.
INSTANTIATE_TEST_SUITE_P(Cases, SdlNoDisplay,
                         ::testing::Values(SNoDisplayCase{"Unset", nullptr},
                                           SNoDisplayCase{"Unreachable", ":9753"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace

#endif
