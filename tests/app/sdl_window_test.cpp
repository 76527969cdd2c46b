// The SDL window layer turns SDL events into window messages: events are pushed into SDL's
// queue and read back through PeekMessage, on the offscreen video driver (no display).
#if defined(PENUMBRIX_TEST_SDL_WINDOW)

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/window.h"

namespace {

SDL_Event MouseButton(bool down, Uint8 button) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  return e;
}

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
  const char* what;
  std::vector<SDL_Event> events;  // pushed together, so one pump translates them all
  std::vector<platform::SWindowMessage> expected;
};

class SdlWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    window = platform::CreateMainWindow("Penumbrix test", 64, 64);
    if (!window) GTEST_SKIP() << "no SDL offscreen window on this machine";
    platform::SWindowMessage m;
    while (window->PeekMessage(m)) {
    }
  }
  std::unique_ptr<platform::IWindow> window;
};

TEST_F(SdlWindow, MessagesCarryTheStateOfTheirOwnEvent) {
  using platform::kMkRButton;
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
    for (SDL_Event e : c.events) ASSERT_EQ(SDL_PushEvent(&e), 1) << c.what;
    std::vector<platform::SWindowMessage> got;
    platform::SWindowMessage m;
    while (window->PeekMessage(m)) got.push_back(m);
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].message, c.expected[i].message) << c.what << ", message " << i;
      EXPECT_EQ(got[i].wParam, c.expected[i].wParam) << c.what << ", message " << i;
    }
  }
}

}  // namespace

#endif
