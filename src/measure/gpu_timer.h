// GPU timers: named passes are measured with timestamp query pairs recorded into one of
// three frame slots and read back two frame ends later, so the CPU rarely waits for the GPU.
// Each measurement feeds its timing series, whose closed windows the HUD prints as a centre
// value and a half range, and, while a benchmark runs, the statistics samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gfx/gfx.h"
#include "measure/stats.h"

class CTextRenderer;

// One measured pass. Create each series once (a function-local static is typical) and keep
// it for the whole process; the timer holds pointers to the series it is measuring.
struct STimingSeries {
  static constexpr int32_t kWindowSamples = 32;
  static constexpr float kWindowMilliseconds = 250.0f;

  explicit STimingSeries(const char* name);
  // Adds one measurement; while a benchmark runs it is also recorded as a sample of step
  // Step - 2 (NaN when the frame was disjoint). A window closes at 32 samples or once its
  // sum reaches 250 ms, and its extremes become minimum and maximum.
  void AddSample(float milliseconds, bool disjoint);

  StatName Name;
  float Samples[kWindowSamples];
  int32_t Count;
  float Sum;
  float Minimum;  // FLT_MAX until the first window closes
  float Maximum;  // -FLT_MAX until the first window closes
};

// The HUD line of a series, "  <centre>ms +<half range>ms <name>", from its last closed
// window. False (nothing written) before the first window closes.
bool FormatTimingLine(const STimingSeries& series, char* out, size_t size);

struct SGPUQueryPair {
  STimingSeries* Series = nullptr;  // owner of the measurement in flight; null when free
  gfx::ID3D11Query* Begin = nullptr;
  gfx::ID3D11Query* End = nullptr;
};

struct SGPUTimerFrame {
  static constexpr uint32_t kPairs = 100;
  uint32_t Used = 0;
  SGPUQueryPair Pairs[kPairs];
  gfx::ID3D11Query* Disjoint = nullptr;
  bool Began = false;
};

class CGPUTimer {
 public:
  static constexpr int kSlots = 3;

  CGPUTimer() = default;
  ~CGPUTimer() { Release(); }
  CGPUTimer(const CGPUTimer&) = delete;
  CGPUTimer& operator=(const CGPUTimer&) = delete;

  // Creates 100 timestamp pairs (begin, then end) and one disjoint query per slot. The
  // context is not owned and is used by every later call.
  void Init(gfx::ID3D11Device* device, gfx::ID3D11DeviceContext* context);
  // Begins the disjoint query of the recording slot.
  void BeginFrame();
  // Ends the recording slot's disjoint query, collects the slot recorded two frame ends
  // ago (printing each series' line through text when print is set), and moves on.
  void EndFrame(bool print, CTextRenderer* text);
  // Releases every query.
  void Release();

  // The slot scopes record into: (frame index + 2) mod 3.
  SGPUTimerFrame& RecordingSlot() { return Frames[(FrameIndex + 2) % kSlots]; }
  gfx::ID3D11DeviceContext* Context() const { return context_; }

  uint32_t FrameIndex = 0;
  SGPUTimerFrame Frames[kSlots];

 private:
  void Collect(SGPUTimerFrame& slot, bool print, CTextRenderer* text);
  gfx::ID3D11DeviceContext* context_ = nullptr;
};

// The process-wide GPU timer.
extern CGPUTimer g_GPUTimer;

// Measures the GPU time between its construction and its destruction (or End) into series.
// The 101st scope of a frame, and any scope while the timer has no queries, measures nothing.
class CGPUTimerScope {
 public:
  explicit CGPUTimerScope(STimingSeries& series, CGPUTimer& timer = g_GPUTimer);
  ~CGPUTimerScope() { End(); }
  CGPUTimerScope(const CGPUTimerScope&) = delete;
  CGPUTimerScope& operator=(const CGPUTimerScope&) = delete;

  // Ends the measurement early; later calls do nothing.
  void End();
  bool HasPair() const { return Pair != nullptr; }

  SGPUQueryPair* Pair = nullptr;
  STimingSeries* Series = nullptr;

 private:
  gfx::ID3D11DeviceContext* context_ = nullptr;
};
