// The trace backend's bookkeeping: the registry of live objects, the call list, failure
// injection, resource storage and the text form of call arguments.
#include "gfx/trace/trace.h"

#include <charconv>
#include <map>

#include "gfx/trace/trace_internal.h"
#include "platform/platform.h"

namespace gfx::trace {

namespace {

// A function-local static is built at first use, so initialisers in other source files can set
// options before this file's own globals would be ready.
Options& MutableOptions() {
  static Options options;
  return options;
}

// Maps an object's address to its bookkeeping part. The pointers are not owning: Track adds an
// entry and the Tracked destructor removes it, so the map's size is the live object count.
std::map<const Object*, detail::Tracked*>& Registry() {
  static std::map<const Object*, detail::Tracked*> registry;
  return registry;
}

}  // namespace

void SetOptions(const Options& options) { MutableOptions() = options; }
const Options& GetOptions() { return MutableOptions(); }
void ResetOptions() { MutableOptions() = Options{}; }

// --- Trace ---

std::vector<std::string> Trace::Texts(Source sources) const {
  std::vector<std::string> out;
  for (const Call& c : calls_) {
    // Sources are bit flags, so one test serves a single source and All: Device (4) against All
    // (7) gives 4 and is kept, against Context (1) gives 0 and is dropped.
    if (static_cast<uint32_t>(c.source) & static_cast<uint32_t>(sources)) out.push_back(c.Text());
  }
  return out;
}

std::vector<std::string> Trace::TextsOf(std::string_view name) const {
  std::vector<std::string> out;
  for (const Call& c : calls_) {
    if (c.name == name) out.push_back(c.Text());
  }
  return out;
}

size_t Trace::Count(std::string_view name) const {
  size_t n = 0;
  for (const Call& c : calls_) n += c.name == name;
  return n;
}

std::string Trace::Dump(Source sources) const {
  std::string out;
  for (const std::string& t : Texts(sources)) out += t + "\n";
  return out;
}

// Requests are appended, never merged, and their skips run side by side. Two requests for "Map"
// with skip 1 and count 1: the first Map lowers both skips and succeeds, the second fails through
// the first entry, the third through the second entry.
void Trace::FailCall(std::string_view name, uint32_t skip, uint32_t count) {
  failures_.push_back({std::string(name), skip, count});
}

bool Trace::ShouldFail(std::string_view name) {
  for (Failure& f : failures_) {
    // Used-up entries stay in the list with count 0 and are passed over, so that a later request
    // for the same name can take effect.
    if (f.name != name || f.count == 0) continue;
    if (f.skip > 0) {
      --f.skip;
      // Moves on to later entries instead of returning, so one call can use up a skip in several
      // requests, or fail through a later one that has no skips left.
      continue;
    }
    // UINT32_MAX means without end, so it is not counted down.
    if (f.count != UINT32_MAX) --f.count;
    return true;
  }
  return false;
}

// The reference points into the call vector. Fill in the result and data before the next Record or
// ClearCalls, either of which can invalidate it.
Call& Trace::Record(Source source, std::string name, std::string args) {
  Call& c = calls_.emplace_back();
  c.source = source;
  c.name = std::move(name);
  c.args = std::move(args);
  return c;
}

// Each kind has its own counter, which starts at 1 and only goes up, so the number of a destroyed
// object is not given out again by this trace.
uint32_t Trace::NextId(std::string_view kind) {
  for (auto& [k, n] : ids_) {
    if (k == kind) return ++n;
  }
  ids_.emplace_back(std::string(kind), 1);
  return 1;
}

// --- registry ---

namespace detail {

Tracked::~Tracked() {
  // The stored key is needed because the derived object is already gone when this base destructor
  // runs. It is null if Track was never called.
  if (key_) Registry().erase(key_);
}

// Constructors call this with their own this pointer. Only the address is stored, so it does not
// matter that the object is still under construction.
void Tracked::Track(const Object* key) {
  key_ = key;
  Registry()[key] = this;
}

// Compares addresses and never dereferences the argument, so a pointer to a destroyed object, or
// to one from another backend, can be looked up too.
Tracked* Find(const Object* object) {
  if (!object) return nullptr;
  auto it = Registry().find(object);
  return it == Registry().end() ? nullptr : it->second;
}

}  // namespace detail

Trace* Of(const Object* object) {
  detail::Tracked* t = detail::Find(object);
  return t ? t->GetTrace() : nullptr;
}

std::string Name(const Object* object) { return detail::ObjText(object); }

size_t LiveObjectCount() { return Registry().size(); }

std::vector<std::string> LiveObjectNames() {
  std::vector<std::string> names;
  // The map is ordered by address, so the names do not come in creation order. Sort them before
  // comparing with a fixed list.
  for (const auto& [key, tracked] : Registry()) names.push_back(tracked->TrackedName());
  return names;
}

// --- storage ---

namespace detail {

Storage::Sub* Storage::GetSub(uint32_t index) { return index < subs.size() ? &subs[index] : nullptr; }

std::vector<uint8_t>& Storage::Bytes(Sub& sub) {
  // Memory is allocated and zeroed at the first access, so large resources that are never touched
  // cost nothing. Later calls find the sizes equal and keep the contents.
  if (sub.bytes.size() != sub.size) sub.bytes.assign(sub.size, 0);
  return sub.bytes;
}

// The trace pointer is copied into the base, not moved, because the other argument still calls
// NextId through it and the evaluation order of arguments is not fixed.
TBuffer::TBuffer(TracePtr trace, const BufferDesc& desc)
    : Tracked(trace, "buf#" + std::to_string(trace->NextId("buf"))), desc_(desc) {
  Track(this);
  storage.dimension = D3D11_RESOURCE_DIMENSION_BUFFER;
  storage.usage = desc.Usage;
  storage.cpuAccess = desc.CPUAccessFlags;
  // A buffer is a single subresource with one row, so its row pitch equals its byte width.
  Storage::Sub sub;
  sub.width = desc.ByteWidth;
  sub.height = 1;
  sub.rowPitch = desc.ByteWidth;
  sub.size = desc.ByteWidth;
  storage.subs.push_back(std::move(sub));
}

TTexture::TTexture(TracePtr trace, const Texture2DDesc& desc, uint32_t rowPadding)
    : Tracked(trace, "tex#" + std::to_string(trace->NextId("tex"))), desc_(desc) {
  Track(this);
  storage.dimension = D3D11_RESOURCE_DIMENSION_TEXTURE2D;
  storage.usage = desc.Usage;
  storage.cpuAccess = desc.CPUAccessFlags;
  const uint32_t texel = FormatSize(desc.Format);
  // Slices outside and mips inside give the Direct3D 11 numbering, slice * MipLevels + mip: with 3
  // mips, mip 2 of slice 1 is subresource 5. MipLevels must already be the real count, since 0
  // would create no subresources.
  for (uint32_t slice = 0; slice < desc.ArraySize; ++slice) {
    uint32_t w = desc.Width, h = desc.Height;
    for (uint32_t mip = 0; mip < desc.MipLevels; ++mip) {
      Storage::Sub sub;
      sub.width = w;
      sub.height = h;
      // The padding is added in full at every mip level. A width of 5 with 4-byte texels and 16
      // bytes of padding gives a pitch of 36, and 3 such rows take 108 bytes.
      sub.rowPitch = w * texel + rowPadding;
      sub.size = sub.rowPitch * h;
      storage.subs.push_back(std::move(sub));
      // Each side halves, rounding down, and stops at 1, so 8x2 is followed by 4x1, 2x1 and 1x1.
      w = w > 1 ? w / 2 : 1;
      h = h > 1 ? h / 2 : 1;
    }
  }
}

Storage* StorageOf(Resource* resource) {
  // The registry check must come before the casts: dynamic_cast reads the object, which is
  // undefined behaviour on one that has been destroyed.
  if (!Find(resource)) return nullptr;
  if (auto* b = dynamic_cast<TBuffer*>(resource)) return &b->storage;
  if (auto* t = dynamic_cast<TTexture*>(resource)) return &t->storage;
  return nullptr;
}

}  // namespace detail

std::span<uint8_t> Contents(Resource* resource, uint32_t subresource) {
  detail::Storage* s = detail::StorageOf(resource);
  detail::Storage::Sub* sub = s ? s->GetSub(subresource) : nullptr;
  if (!sub) return {};
  // The span refers to the storage itself, so writing through it changes the resource. It must not
  // be used after the resource is gone.
  return s->Bytes(*sub);
}

uint32_t RowPitch(Resource* resource, uint32_t subresource) {
  detail::Storage* s = detail::StorageOf(resource);
  detail::Storage::Sub* sub = s ? s->GetSub(subresource) : nullptr;
  // Reads the stored layout only, so asking for the pitch does not allocate the contents. Row
  // padding is included.
  return sub ? sub->rowPitch : 0;
}

uint32_t UavCounter(UnorderedAccessView* view) {
  // Checked first for the same reason as in StorageOf. A live view of another type fails the cast
  // below and also gives 0.
  if (!detail::Find(view)) return 0;
  auto* v = dynamic_cast<detail::TUav*>(view);
  return v ? v->counter : 0;
}

std::span<const uint8_t> Bytecode(const Object* object) {
  detail::Tracked* t = detail::Find(object);
  if (!t) return {};
  // Every shader kind and the input layout is a separate TCode instantiation, so each is tried in
  // turn. A new kind needs its own line here, or its bytecode reads as empty.
  if (auto* c = dynamic_cast<detail::TCode<VertexShader>*>(t)) return c->Bytes();
  if (auto* c = dynamic_cast<detail::TCode<PixelShader>*>(t)) return c->Bytes();
  if (auto* c = dynamic_cast<detail::TCode<GeometryShader>*>(t)) return c->Bytes();
  if (auto* c = dynamic_cast<detail::TCode<ComputeShader>*>(t)) return c->Bytes();
  if (auto* c = dynamic_cast<detail::TCode<InputLayout>*>(t)) return c->Bytes();
  return {};
}

// --- text helpers ---

namespace detail {

void Complain(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = platform::FormatTextV(format, args);
  va_end(args);
  // The finished text is passed as an argument, not as the format, so percent signs in it are not
  // interpreted a second time.
  platform::DebugPrint("gfx trace: %s\n", text.c_str());
}

std::string ObjText(const Object* object) {
  if (!object) return "null";
  Tracked* t = Find(object);
  return t ? t->TrackedName() : "?";
}

std::string FloatText(float value) {
  char buf[64];
  // Without a precision, to_chars writes the shortest digits that read back to the same float:
  // 0.1f becomes 0.1. It adds no terminator, so the string's end is taken from r.ptr.
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string HexText(uint32_t value) {
  char buf[16];
  // The longest result, 0xFFFFFFFF, takes 11 bytes with its terminator, so 16 are enough.
  std::snprintf(buf, sizeof buf, "0x%X", static_cast<unsigned>(value));
  return buf;
}

std::string CountText(uint32_t value) {
  // All bits set is the Direct3D value for "keep the counter" in UAV initial counts and for
  // "append after the previous element" in input layouts, so it reads better as -1.
  return value == 0xFFFFFFFFu ? std::string("-1") : std::to_string(value);
}

std::string FloatsText(const float* values, uint32_t n) {
  return ArrayText(values, n, [](float f) { return FloatText(f); });
}

namespace {
// Enum fields convert to uint32_t on the way in, so descriptions show their numbers, not their
// names.
std::string U(uint32_t v) { return std::to_string(v); }
std::string B(bool v) { return v ? "1" : "0"; }
}  // namespace

std::string DescText(const BufferDesc& d) {
  return "{ByteWidth=" + U(d.ByteWidth) + ", Usage=" + U(d.Usage) + ", BindFlags=" + HexText(d.BindFlags) +
         ", CPUAccessFlags=" + HexText(d.CPUAccessFlags) + ", MiscFlags=" + HexText(d.MiscFlags) +
         ", StructureByteStride=" + U(d.StructureByteStride) + "}";
}

std::string DescText(const Texture2DDesc& d) {
  return "{Width=" + U(d.Width) + ", Height=" + U(d.Height) + ", MipLevels=" + U(d.MipLevels) +
         ", ArraySize=" + U(d.ArraySize) + ", Format=" + U(d.Format) + ", SampleDesc={" +
         U(d.SampleDesc.Count) + ", " + U(d.SampleDesc.Quality) + "}, Usage=" + U(d.Usage) +
         ", BindFlags=" + HexText(d.BindFlags) + ", CPUAccessFlags=" + HexText(d.CPUAccessFlags) +
         ", MiscFlags=" + HexText(d.MiscFlags) + "}";
}

std::string DescText(const ShaderResourceViewDesc& d) {
  std::string s = "{Format=" + U(d.Format) + ", ViewDimension=" + U(d.ViewDimension);
  // Only the part that ViewDimension selects is printed. Any other dimension leaves just the
  // format and the dimension.
  if (d.ViewDimension == D3D11_SRV_DIMENSION_BUFFER)
    s += ", Buffer={" + U(d.Buffer.FirstElement) + ", " + U(d.Buffer.NumElements) + "}";
  else if (d.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2D)
    s += ", Texture2D={" + U(d.Texture2D.MostDetailedMip) + ", " + U(d.Texture2D.MipLevels) + "}";
  return s + "}";
}

std::string DescText(const RenderTargetViewDesc& d) {
  return "{Format=" + U(d.Format) + ", ViewDimension=" + U(d.ViewDimension) + ", Texture2D={" +
         U(d.Texture2D.MipSlice) + "}}";
}

std::string DescText(const DepthStencilViewDesc& d) {
  return "{Format=" + U(d.Format) + ", ViewDimension=" + U(d.ViewDimension) + ", Flags=" + HexText(d.Flags) +
         ", Texture2D={" + U(d.Texture2D.MipSlice) + "}}";
}

std::string DescText(const UnorderedAccessViewDesc& d) {
  std::string s = "{Format=" + U(d.Format) + ", ViewDimension=" + U(d.ViewDimension);
  if (d.ViewDimension == D3D11_UAV_DIMENSION_BUFFER)
    s += ", Buffer={" + U(d.Buffer.FirstElement) + ", " + U(d.Buffer.NumElements) + ", " +
         HexText(d.Buffer.Flags) + "}";
  else if (d.ViewDimension == D3D11_UAV_DIMENSION_TEXTURE2D)
    s += ", Texture2D={" + U(d.Texture2D.MipSlice) + "}";
  return s + "}";
}

// DepthBias is signed and goes straight to std::to_string: through U, a bias of -1 would print as
// 4294967295.
std::string DescText(const RasterizerDesc& d) {
  return "{FillMode=" + U(d.FillMode) + ", CullMode=" + U(d.CullMode) +
         ", FrontCounterClockwise=" + B(d.FrontCounterClockwise) +
         ", DepthBias=" + std::to_string(d.DepthBias) + ", DepthBiasClamp=" + FloatText(d.DepthBiasClamp) +
         ", SlopeScaledDepthBias=" + FloatText(d.SlopeScaledDepthBias) +
         ", DepthClipEnable=" + B(d.DepthClipEnable) + ", ScissorEnable=" + B(d.ScissorEnable) +
         ", MultisampleEnable=" + B(d.MultisampleEnable) +
         ", AntialiasedLineEnable=" + B(d.AntialiasedLineEnable) + "}";
}

std::string DescText(const BlendDesc& d) {
  std::string s = "{AlphaToCoverageEnable=" + B(d.AlphaToCoverageEnable) +
                  ", IndependentBlendEnable=" + B(d.IndependentBlendEnable) + ", RenderTarget=[";
  // Without independent blending Direct3D applies entry 0 to all targets and ignores the other
  // seven, so only that entry is printed.
  const int n = d.IndependentBlendEnable ? 8 : 1;
  for (int i = 0; i < n; ++i) {
    const RenderTargetBlendDesc& r = d.RenderTarget[i];
    if (i) s += ", ";
    s += "{" + B(r.BlendEnable) + ", " + U(r.SrcBlend) + ", " + U(r.DestBlend) + ", " + U(r.BlendOp) + ", " +
         U(r.SrcBlendAlpha) + ", " + U(r.DestBlendAlpha) + ", " + U(r.BlendOpAlpha) + ", " +
         HexText(r.RenderTargetWriteMask) + "}";
  }
  return s + "]}";
}

namespace {
std::string OpText(const DepthStencilOpDesc& o) {
  return "{" + U(o.StencilFailOp) + ", " + U(o.StencilDepthFailOp) + ", " + U(o.StencilPassOp) + ", " +
         U(o.StencilFunc) + "}";
}
}  // namespace

std::string DescText(const DepthStencilDesc& d) {
  return "{DepthEnable=" + B(d.DepthEnable) + ", DepthWriteMask=" + U(d.DepthWriteMask) +
         ", DepthFunc=" + U(d.DepthFunc) + ", StencilEnable=" + B(d.StencilEnable) +
         ", StencilReadMask=" + HexText(d.StencilReadMask) +
         ", StencilWriteMask=" + HexText(d.StencilWriteMask) + ", FrontFace=" + OpText(d.FrontFace) +
         ", BackFace=" + OpText(d.BackFace) + "}";
}

std::string DescText(const SamplerDesc& d) {
  return "{Filter=" + HexText(d.Filter) + ", AddressU=" + U(d.AddressU) + ", AddressV=" + U(d.AddressV) +
         ", AddressW=" + U(d.AddressW) + ", MipLODBias=" + FloatText(d.MipLODBias) +
         ", MaxAnisotropy=" + U(d.MaxAnisotropy) + ", ComparisonFunc=" + U(d.ComparisonFunc) +
         ", BorderColor=" + FloatsText(d.BorderColor, 4) + ", MinLOD=" + FloatText(d.MinLOD) +
         ", MaxLOD=" + FloatText(d.MaxLOD) + "}";
}

std::string DescText(const QueryDesc& d) {
  return "{Query=" + U(d.Query) + ", MiscFlags=" + HexText(d.MiscFlags) + "}";
}

std::string DescText(const InputElementDesc& d) {
  // Building a std::string from a null pointer is undefined, so a missing semantic name is
  // replaced by the word null.
  return "{" + std::string(d.SemanticName ? d.SemanticName : "null") + ", " + U(d.SemanticIndex) + ", " +
         U(d.Format) + ", " + U(d.InputSlot) + ", " + CountText(d.AlignedByteOffset) + ", " +
         U(d.InputSlotClass) + ", " + U(d.InstanceDataStepRate) + "}";
}

std::string DescText(const Viewport& v) {
  return "{" + FloatText(v.TopLeftX) + ", " + FloatText(v.TopLeftY) + ", " + FloatText(v.Width) + ", " +
         FloatText(v.Height) + ", " + FloatText(v.MinDepth) + ", " + FloatText(v.MaxDepth) + "}";
}

std::string DescText(const Box& b) {
  // Near corner first, then the far corner, whose values are exclusive: left 0 and right 48 cover
  // 48 bytes of a buffer.
  return "{" + U(b.left) + ", " + U(b.top) + ", " + U(b.front) + ", " + U(b.right) + ", " + U(b.bottom) +
         ", " + U(b.back) + "}";
}

}  // namespace detail

TestDevice CreateTestDevice(uint32_t width, uint32_t height) {
  SwapChainDesc desc{};
  desc.BufferDesc.Width = width;
  desc.BufferDesc.Height = height;
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 1;
  desc.Windowed = true;
  TestDevice d;
  // The result is not checked here. Callers detect failure by the null pointers in the returned
  // struct.
  CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &desc,
                           d.swapChain.Put(), d.device.Put(), nullptr, d.context.Put());
  // Of accepts null, so trace is null too when creation failed. It is a plain pointer that keeps
  // nothing alive, so use it only while an object of this device still exists.
  d.trace = Of(d.device.Get());
  return d;
}

}  // namespace gfx::trace
