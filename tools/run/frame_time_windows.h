// Which frames of the renderer show a real frame time on the HUD.
//
// The frame tick averages its frame times over windows (0.25 s or 1000 frames) and the HUD shows
// the last closed window's average. The very first tick is timed from the counter's zero, so
// the first window's average is absurd (hours); only from the close of the second window on is
// the shown value an average of real frames. The runner ticks until then before the frames it
// measures and photographs.
#pragma once

#include <cstdint>

class CFrameTimeWindows {
 public:
  // After every frame tick, with the renderer's FrameTime.WindowCount: 0 right after a window
  // closed.
  void AfterTick(uint32_t windowCount) {
    if (windowCount == 0) ++closed_;
  }
  // True once the HUD's frame time is a real frame's.
  bool Settled() const { return closed_ >= 2; }
  uint32_t Closed() const { return closed_; }

 private:
  uint32_t closed_ = 0;
};
