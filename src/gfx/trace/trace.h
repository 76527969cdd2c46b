// The trace backend of gfx: implements the interface of gfx/gfx.h without a GPU, for tests.
//
// gfx::CreateDeviceAndSwapChain (linked from penumbrix::gfx_trace) creates a recording device:
// - objects get the sizes and descriptions they were created with (GetDesc gives them back);
// - buffer and texture contents are kept, filled by initial data, Map/Unmap and
//   UpdateSubresource, so tests read back what the code uploaded (Contents);
// - every context call, swap-chain Present and device Create call is appended, with its
//   arguments, to the device's call list (Trace::Calls) in the order it was made;
// - every trace object is counted while alive (LiveObjectCount), so tests check for leaks;
// - creation of the device, or any call that returns an HRESULT, can be made to fail.
// Shader code blobs are stored as opaque bytes; the backend never looks inside them.
//
// Text form of a recorded call: `Name(arg, arg, ...)`, with
//   objects      kind#n, numbered per kind and device from 1 in creation order:
//                buf tex srv rtv dsv uav vs ps gs cs il rs bs dss ss q; null for none
//   arrays       [a, b, c] with as many elements as the call's count; null for a null pointer
//   integers     decimal; flag fields of descriptions in hex (0x48); 0xFFFFFFFF initial UAV
//                counts as -1
//   floats       shortest text that reads back to the same float (0.2, 1, 2048)
//   descriptions {Field=value, ...}
//   results      calls returning an HRESULT end in " -> hr" (0 success, 1 not ready, negative
//                failure); creators end in " -> buf#3" or " -> failed"; getters end in
//                " -> " and what they returned.
// Examples:
//   PSSetShaderResources(2, 3, [srv#4, null, srv#7])
//   CSSetUnorderedAccessViews(0, 1, [uav#2], [0])
//   Map(buf#1, 0, 4, 0) -> 0
//   UpdateSubresource(buf#5, 0, {0, 0, 0, 48, 1, 1}, <48 bytes>, 0, 0)
//   CreateQuery({Query=2, MiscFlags=0x0}) -> q#1
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/gfx.h"

namespace gfx::trace {

// Where a recorded call was made.
enum class Source : uint32_t {
  Context = 1,    // the immediate context
  SwapChain = 2,  // Present, MakeWindowAssociation
  Device = 4,     // Create* calls
  All = 7,
};

struct Call {
  Source source = Source::Context;
  std::string name;    // "PSSetShaderResources"
  std::string args;    // "2, 3, [srv#4, null, srv#7]"
  std::string result;  // "0", "buf#3", "failed", "[rtv#1], null"; empty for calls without one
  // Bytes the call carried: UpdateSubresource: the bytes written into the box (tightly packed
  // rows); Unmap: the whole mapped subresource as it stands after the unmap; Create* with
  // initial data: the first subresource's bytes. Empty otherwise.
  std::vector<uint8_t> data;

  // "name(args)" or "name(args) -> result".
  std::string Text() const { return name + "(" + args + ")" + (result.empty() ? "" : " -> " + result); }
};

// Options read when a device and swap chain are created (process-wide).
struct Options {
  // Back-buffer size used when the swap chain description asks for 0 (the "window" size).
  uint32_t backBufferWidth = kDefaultBackBufferWidth;
  uint32_t backBufferHeight = kDefaultBackBufferHeight;
  // CreateDeviceAndSwapChain fails (E_FAIL, all out-parameters null).
  bool failDeviceCreation = false;
  // Largest buffer CreateBuffer makes, in bytes; a larger one fails with E_OUTOFMEMORY, as on
  // a device whose limit for one resource is lower than the program's buffers. 0: no limit.
  uint32_t maxBufferBytes = 0;
  // Extra bytes at the end of every texture row (RowPitch = width x texel size + this), so
  // tests can tell whether code honours the row pitch.
  uint32_t textureRowPadding = 0;
};
void SetOptions(const Options& options);
const Options& GetOptions();
void ResetOptions();

// The recording state of one device. Shared by the device, its context, swap chain and every
// object it created; it lives as long as any of them.
class Trace {
 public:
  // --- the call list ---
  const std::vector<Call>& Calls() const { return calls_; }
  // Text forms of the calls from the given sources, in order.
  std::vector<std::string> Texts(Source sources = Source::All) const;
  // Text forms of the calls with this name, in order.
  std::vector<std::string> TextsOf(std::string_view name) const;
  size_t Count(std::string_view name) const;
  // All texts joined with newlines (for failure messages).
  std::string Dump(Source sources = Source::All) const;
  void ClearCalls() { calls_.clear(); }

  // --- failure injection ---
  // The next `count` calls named `name` (after `skip` more that succeed) fail with E_FAIL.
  // Any call returning an HRESULT can be named: "CreateBuffer", "CreateTexture2D", "Map",
  // "GetBuffer", "Present", "GetData", ... count UINT32_MAX: every later call fails.
  void FailCall(std::string_view name, uint32_t skip = 0, uint32_t count = 1);
  void ClearFailures() { failures_.clear(); }

  // --- queries ---
  // GPU clock read by End on a timestamp query, in ticks of TimestampFrequency.
  void SetClock(uint64_t ticks) { clock_ = ticks; }
  void AdvanceClock(uint64_t ticks) { clock_ += ticks; }
  uint64_t Clock() const { return clock_; }
  // Every draw, dispatch and clear advances the clock by this many ticks (default 0), so a
  // timed scope measures step x the GPU work issued inside it.
  void SetClockStep(uint64_t ticks) { clockStep_ = ticks; }
  void Work() { clock_ += clockStep_; }
  // Defaults: 1,000,000,000 ticks per second, not disjoint.
  void SetTimestampFrequency(uint64_t ticksPerSecond) { frequency_ = ticksPerSecond; }
  void SetDisjoint(bool disjoint) { disjoint_ = disjoint; }
  // The next n GetData calls on ended queries return S_FALSE before the result is given.
  void SetGetDataNotReady(uint32_t n) { notReady_ = n; }

  // --- presents ---
  uint32_t PresentCount() const { return presents_; }

  // --- read/write hazards ---
  // At every draw the shader resources bound to the vertex, geometry and pixel stages are
  // compared with the bound render targets, depth view and pixel-stage unordered-access views;
  // at every dispatch the compute stage's shader resources with its unordered-access views. A
  // resource bound for reading and writing at once is listed here (and written to the debug
  // output), e.g. "Draw(6, 0): PS slot 3 srv#2 reads tex#4, bound as rtv#1".
  const std::vector<std::string>& Hazards() const { return hazards_; }
  void ClearHazards() { hazards_.clear(); }
  void AddHazard(std::string text) { hazards_.push_back(std::move(text)); }

  // Internal: used by the backend's objects.
  struct Failure {
    std::string name;
    uint32_t skip;
    uint32_t count;
  };
  bool ShouldFail(std::string_view name);
  // Appends a call and returns it, so the caller can add its result and data.
  Call& Record(Source source, std::string name, std::string args);
  uint32_t NextId(std::string_view kind);
  uint64_t TimestampFrequency() const { return frequency_; }
  bool Disjoint() const { return disjoint_; }
  bool TakeNotReady() { return notReady_ > 0 ? (--notReady_, true) : false; }
  void CountPresent() { ++presents_; }

 private:
  std::vector<Call> calls_;
  std::vector<Failure> failures_;
  std::vector<std::pair<std::string, uint32_t>> ids_;
  uint64_t clock_ = 0;
  uint64_t clockStep_ = 0;
  uint64_t frequency_ = 1000000000;
  bool disjoint_ = false;
  uint32_t notReady_ = 0;
  uint32_t presents_ = 0;
  std::vector<std::string> hazards_;
};

// The trace of a trace object (device, context, swap chain, resource, view, ...); null for
// null and for objects of another backend.
Trace* Of(const Object* object);
// The trace of the most recently created device that is still alive (for code that creates
// its device internally); null when there is none.
Trace* Current();

// "buf#3", "null" for null, "?" for an object that is not a live trace object.
std::string Name(const Object* object);

// --- live objects ---
// Trace objects alive in this process: devices, contexts, swap chains, resources, views,
// shaders, layouts, states, queries (not blobs, which belong to the common library).
size_t LiveObjectCount();
// Their names ("dev#1", "ctx#1", "sc#1", "buf#2", ...), for failure messages.
std::vector<std::string> LiveObjectNames();

// --- resource contents ---
// Bytes of one subresource of a trace buffer or texture (all zero until written). Textures
// are stored row by row with RowPitch bytes per row. Empty span for anything else or an
// out-of-range subresource.
std::span<uint8_t> Contents(Resource* resource, uint32_t subresource = 0);
uint32_t RowPitch(Resource* resource, uint32_t subresource = 0);
// Current hidden counter of a trace unordered-access view (0 when it has none).
uint32_t UavCounter(UnorderedAccessView* view);
// The code bytes a trace shader or input layout was created from.
std::span<const uint8_t> Bytecode(const Object* shaderOrLayout);

// --- bound state of a trace context (what the getters would return, without references) ---
struct BoundStage {
  Object* shader = nullptr;
  Object* shaderResources[128] = {};
  Object* constantBuffers[14] = {};
  Object* samplers[16] = {};
};
struct BoundState {
  BoundStage vs, gs, ps, cs;
  Object* csUavs[8] = {};
  Object* inputLayout = nullptr;
  PrimitiveTopology topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  Object* vertexBuffers[16] = {};
  uint32_t vertexStrides[16] = {};
  uint32_t vertexOffsets[16] = {};
  Object* indexBuffer = nullptr;
  Format indexFormat = DXGI_FORMAT_UNKNOWN;
  uint32_t indexOffset = 0;
  Object* rasterizerState = nullptr;
  std::vector<Viewport> viewports;
  Object* renderTargets[8] = {};
  Object* depthStencil = nullptr;
  Object* omUavs[8] = {};
  Object* blendState = nullptr;
  float blendFactor[4] = {1, 1, 1, 1};
  uint32_t sampleMask = kFullSampleMask;
  Object* depthStencilState = nullptr;
  uint32_t stencilRef = 0;
};
// Null for anything but a trace context.
const BoundState* State(Context* context);

// --- tests ---
// A recording device, its context and a swap chain of width x height (0: the options' size),
// created as the program creates its own; all three null when creation fails.
struct TestDevice {
  Ref<SwapChain> swapChain;
  Ref<Device> device;
  Ref<Context> context;
  Trace* trace = nullptr;
};
TestDevice CreateTestDevice(uint32_t width = 0, uint32_t height = 0);

}  // namespace gfx::trace
