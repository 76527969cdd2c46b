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
  while ((hr = context->GetData(query, &value, sizeof(value), 0)) == gfx::S_FALSE) {
  }
  return hr == gfx::S_OK;
}

}  // namespace

STimingSeries::STimingSeries(const char* name_)
    : name(InternName(name_)), samples{}, count(0), sum(0.0f), minimum(FLT_MAX), maximum(-FLT_MAX) {}

void STimingSeries::AddSample(float milliseconds, bool disjoint) {
  float value = milliseconds;
  if (g_Benchmark.Running) {
    if (disjoint) value = NAN;
    const int32_t step = static_cast<int32_t>(g_Benchmark.Step) - 2;
    if (step >= 0) g_Benchmark.AddSample({name, static_cast<uint32_t>(step), value});
  }
  sum += value;
  samples[count] = value;
  count += 1;
  if (count >= kWindowSamples || sum >= kWindowMilliseconds) {
    float lo = samples[0], hi = samples[0];
    for (int32_t i = 1; i < count; ++i) {
      if (samples[i] < lo) lo = samples[i];
      if (samples[i] > hi) hi = samples[i];
    }
    minimum = lo;
    maximum = hi;
    sum = 0.0f;
    count = 0;
  }
}

bool FormatTimingLine(const STimingSeries& s, char* out, size_t size) {
  if (s.minimum == FLT_MAX || s.maximum == -FLT_MAX) return false;
  snprintf(out, size, "  %.2fms +%.2fms %s", static_cast<double>((s.maximum + s.minimum) * 0.5f),
           static_cast<double>((s.maximum - s.minimum) * 0.5f), s.name);
  return true;
}

void CGPUTimer::Init(gfx::ID3D11Device* device, gfx::ID3D11DeviceContext* context) {
  Release();
  context_ = context;
  const gfx::QueryDesc timestamp{gfx::D3D11_QUERY_TIMESTAMP, 0};
  const gfx::QueryDesc disjoint{gfx::D3D11_QUERY_TIMESTAMP_DISJOINT, 0};
  for (SGPUTimerFrame& slot : frames) {
    for (SGPUQueryPair& pair : slot.pairs) {
      device->CreateQuery(&timestamp, &pair.begin);
      device->CreateQuery(&timestamp, &pair.end);
    }
    device->CreateQuery(&disjoint, &slot.disjoint);
  }
}

void CGPUTimer::BeginFrame() {
  SGPUTimerFrame& slot = RecordingSlot();
  if (context_) context_->Begin(slot.disjoint);
  slot.began = true;
}

void CGPUTimer::EndFrame(bool print, CTextRenderer* text) {
  if (context_) context_->End(RecordingSlot().disjoint);
  Collect(frames[frameIndex], print, text);
  frameIndex = (frameIndex + 1) % kSlots;
}

void CGPUTimer::Collect(SGPUTimerFrame& slot, bool print, CTextRenderer* text) {
  if (!slot.began) return;
  slot.began = false;
  if (!context_ || !slot.disjoint) return;  // no queries: nothing was measured

  gfx::QueryDataTimestampDisjoint frame;
  const bool frameRead = ReadQuery(context_, slot.disjoint, frame);
  const bool disjoint = frame.Disjoint != 0;
  if (frameRead && slot.used > 0 && frame.Frequency != 0) {
    const float msPerTick = 1000.0f / static_cast<float>(frame.Frequency);
    for (uint32_t i = 0; i < slot.used; ++i) {
      SGPUQueryPair& pair = slot.pairs[i];
      uint64_t begin = 0, end = 0;
      const bool read = ReadQuery(context_, pair.begin, begin) && ReadQuery(context_, pair.end, end);
      const float ms = static_cast<float>(end - begin) * msPerTick;
      if (pair.series && read) pair.series->AddSample(ms, disjoint);
      if (print && text) {
        char line[256];
        if (pair.series && FormatTimingLine(*pair.series, line, sizeof(line)))
          text->DrawText(kLineX, text->CursorY, line, kWhite);
        text->CursorY += kLineAdvance;
      }
    }
  }
  if (disjoint && text) {
    text->CursorY += kLineAdvance;
    text->DrawText(kLineX, text->CursorY, "DISJOINT !!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!", kWhite);
  }
  for (uint32_t i = 0; i < slot.used; ++i) slot.pairs[i].series = nullptr;
  slot.used = 0;
}

void CGPUTimer::Release() {
  for (SGPUTimerFrame& slot : frames) {
    for (SGPUQueryPair& pair : slot.pairs) {
      if (pair.begin) pair.begin->Release();
      if (pair.end) pair.end->Release();
      pair = SGPUQueryPair{};
    }
    if (slot.disjoint) slot.disjoint->Release();
    slot.disjoint = nullptr;
    slot.used = 0;
    slot.began = false;
  }
  context_ = nullptr;
}

CGPUTimerScope::CGPUTimerScope(STimingSeries& series_, CGPUTimer& timer) : series(&series_) {
  SGPUTimerFrame& slot = timer.RecordingSlot();
  context_ = timer.Context();
  if (slot.used < SGPUTimerFrame::kPairs) {
    pair = &slot.pairs[slot.used];
    slot.used += 1;
    pair->series = series;
    if (context_) context_->End(pair->begin);
  }
}

void CGPUTimerScope::End() {
  if (pair && context_) context_->End(pair->end);
  pair = nullptr;
}
