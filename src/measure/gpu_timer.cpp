/*
 * Measures GPU passes with timestamp queries and turns them into timing series. In each frame
 * BeginFrame opens the recording slot, scopes take query pairs from it, and EndFrame closes it and
 * collects an older slot. Collect converts ticks to milliseconds and passes them to
 * STimingSeries::AddSample, which feeds both the display window and a running benchmark. Scopes
 * must end before EndFrame, since timestamps count only inside their disjoint query.
 */
#include "measure/gpu_timer.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

#include "measure/benchmark.h"
#include "ui/text_renderer.h"

CGPUTimer g_GPUTimer;

namespace {

constexpr int32_t kLineAdvance = 11;
constexpr int32_t kLineX = 20;
constexpr uint32_t kWhite = 0xFFFFFFFF;

// Reading a query waits for its result by asking again while it is not ready. A query that
// reports an error (never created, device lost) gives no value instead of waiting forever.
template <class T>
bool ReadQuery(gfx::ID3D11DeviceContext* context, gfx::ID3D11Query* query, T& value) {
  value = T{};
  gfx::HRESULT hr;
  // Flag 0 lets Direct3D 11 flush pending commands, so a query still waiting in the command buffer
  // can complete instead of spinning here.
  while ((hr = context->GetData(query, &value, sizeof(value), 0)) == gfx::S_FALSE) {
  }
  return hr == gfx::S_OK;
}

}  // namespace

STimingSeries::STimingSeries(const char* name_)
    : Name(InternName(name_)), Samples{}, Count(0), Sum(0.0f), Minimum(FLT_MAX), Maximum(-FLT_MAX) {}

void STimingSeries::AddSample(float milliseconds, bool disjoint) {
  float value = milliseconds;
  if (g_Benchmark.Running) {
    if (disjoint) value = NAN;
    // Results are read two frame ends after recording, so they belong to step Step - 2. At steps 0
    // and 1 the result predates the pass and is not recorded.
    const int32_t step = static_cast<int32_t>(g_Benchmark.Step) - 2;
    if (step >= 0) g_Benchmark.AddSample({Name, static_cast<uint32_t>(step), value});
  }
  Sum += value;
  Samples[Count] = value;
  Count += 1;
  // At 16 ms per sample the window closes on the 16th, with a sum of 256; at 5 ms it closes on the
  // 32nd. The count test also keeps the next write inside Samples.
  if (Count >= kWindowSamples || Sum >= kWindowMilliseconds) {
    float lo = Samples[0], hi = Samples[0];
    for (int32_t i = 1; i < Count; ++i) {
      if (Samples[i] < lo) lo = Samples[i];
      if (Samples[i] > hi) hi = Samples[i];
    }
    Minimum = lo;
    Maximum = hi;
    Sum = 0.0f;
    Count = 0;
  }
}

bool FormatTimingLine(const STimingSeries& s, char* out, size_t size) {
  if (s.Minimum == FLT_MAX || s.Maximum == -FLT_MAX) return false;
  // Extremes of 2 ms and 3 ms print as 2.50ms +0.50ms.
  snprintf(out, size, "  %.2fms +%.2fms %s", static_cast<double>((s.Maximum + s.Minimum) * 0.5f),
           static_cast<double>((s.Maximum - s.Minimum) * 0.5f), s.Name);
  return true;
}

void CGPUTimer::Init(gfx::ID3D11Device* device, gfx::ID3D11DeviceContext* context) {
  // Releasing first lets Init run again without leaking the earlier queries.
  Release();
  context_ = context;
  const gfx::QueryDesc timestamp{gfx::D3D11_QUERY_TIMESTAMP, 0};
  const gfx::QueryDesc disjoint{gfx::D3D11_QUERY_TIMESTAMP_DISJOINT, 0};
  for (SGPUTimerFrame& slot : Frames) {
    for (SGPUQueryPair& pair : slot.Pairs) {
      device->CreateQuery(&timestamp, &pair.Begin);
      device->CreateQuery(&timestamp, &pair.End);
    }
    device->CreateQuery(&disjoint, &slot.Disjoint);
  }
}

void CGPUTimer::BeginFrame() {
  SGPUTimerFrame& slot = RecordingSlot();
  if (context_) context_->Begin(slot.Disjoint);
  slot.Began = true;
}

void CGPUTimer::EndFrame(bool print, CTextRenderer* text) {
  // The disjoint query must end before FrameIndex moves, because RecordingSlot depends on it. At
  // index 0 the recording slot is 2 and slot 0 is collected; slot 2 has its turn once the index
  // reaches 2.
  if (context_) context_->End(RecordingSlot().Disjoint);
  Collect(Frames[FrameIndex], print, text);
  FrameIndex = (FrameIndex + 1) % kSlots;
}

void CGPUTimer::Collect(SGPUTimerFrame& slot, bool print, CTextRenderer* text) {
  // The first two frame ends meet slots 0 and 1 before they have recorded a frame, and waiting on
  // their queries would be pointless.
  if (!slot.Began) return;
  slot.Began = false;
  if (!context_ || !slot.Disjoint) return;  // no queries: nothing was measured

  gfx::QueryDataTimestampDisjoint frame;
  const bool frameRead = ReadQuery(context_, slot.Disjoint, frame);
  const bool disjoint = frame.Disjoint != 0;
  if (frameRead && slot.Used > 0 && frame.Frequency != 0) {
    // Frequency is in ticks per second: at 10000000, a tick is 0.0001 ms and 25000 ticks make 2.5
    // ms.
    const float msPerTick = 1000.0f / static_cast<float>(frame.Frequency);
    for (uint32_t i = 0; i < slot.Used; ++i) {
      SGPUQueryPair& pair = slot.Pairs[i];
      uint64_t begin = 0, end = 0;
      const bool read = ReadQuery(context_, pair.Begin, begin) && ReadQuery(context_, pair.End, end);
      const float ms = static_cast<float>(end - begin) * msPerTick;
      if (pair.Series && read) pair.Series->AddSample(ms, disjoint);
      if (print && text) {
        char line[256];
        if (pair.Series && FormatTimingLine(*pair.Series, line, sizeof(line)))
          text->DrawText(kLineX, text->CursorY, line, kWhite);
        // The cursor moves even when no line was drawn, so a pass keeps its place before its first
        // window closes.
        text->CursorY += kLineAdvance;
      }
    }
  }
  if (disjoint && text) {
    text->CursorY += kLineAdvance;
    text->DrawText(kLineX, text->CursorY, "DISJOINT !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!", kWhite);
  }
  for (uint32_t i = 0; i < slot.Used; ++i) slot.Pairs[i].Series = nullptr;
  slot.Used = 0;
}

void CGPUTimer::Release() {
  for (SGPUTimerFrame& slot : Frames) {
    for (SGPUQueryPair& pair : slot.Pairs) {
      if (pair.Begin) pair.Begin->Release();
      if (pair.End) pair.End->Release();
      pair = SGPUQueryPair{};
    }
    if (slot.Disjoint) slot.Disjoint->Release();
    slot.Disjoint = nullptr;
    slot.Used = 0;
    slot.Began = false;
  }
  context_ = nullptr;
}

// Pairs are taken in order of construction, so an enclosing scope is listed before the scopes
// nested in it. When the slot is full, Pair stays null and End does nothing.
CGPUTimerScope::CGPUTimerScope(STimingSeries& series_, CGPUTimer& timer) : Series(&series_) {
  SGPUTimerFrame& slot = timer.RecordingSlot();
  context_ = timer.Context();
  if (slot.Used < SGPUTimerFrame::kPairs) {
    Pair = &slot.Pairs[slot.Used];
    slot.Used += 1;
    Pair->Series = Series;
    // Direct3D 11 timestamp queries have no Begin; End issues the timestamp at both edges of the
    // pass.
    if (context_) context_->End(Pair->Begin);
  }
}

void CGPUTimerScope::End() {
  if (Pair && context_) context_->End(Pair->End);
  Pair = nullptr;
}
