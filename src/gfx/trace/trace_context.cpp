// The trace backend's immediate context: records every call, keeps the bound state (with
// references, as the interface promises) and the contents written by Map and
// UpdateSubresource.
#include <algorithm>
#include <cstring>

#include "gfx/trace/trace.h"
#include "gfx/trace/trace_internal.h"

namespace gfx::trace::detail {
namespace {

// Slot counts per stage; constant-buffer and sampler arrays take their sizes from BoundStage.
constexpr uint32_t kMaxSrvs = 128, kMaxVbs = 16, kMaxOm = 8, kMaxCsUavs = 8;
// This is 16 MiB (16 x 1,048,576 = 16,777,216 bytes). Unmap attaches a written subresource's
// contents to its record up to and including this size and leaves the data out for larger ones.
constexpr size_t kMaxRecordedBytes = 16u << 20;

// Replaces a bound object, moving the context's reference.
void Assign(Object*& slot, Object* value) {
  // The new object gains its reference before the old one loses its own, because releasing the old
  // object may destroy it along with the last other reference to the new one. Null is allowed on
  // either side, so assigning null is how a slot is emptied.
  if (slot == value) return;
  if (value) value->AddRef();
  if (slot) slot->Release();
  slot = value;
}

// Hands out a new reference to a bound object.
template <class T>
T* Give(Object* bound) {
  // The caller owns the added reference and has to release it; the slot keeps its own. The cast is
  // unchecked, so T must be the interface that the matching setter stored in that slot.
  if (bound) bound->AddRef();
  return static_cast<T*>(bound);
}

// A plain function rather than a lambda, so that it also serves as the element formatter passed to
// ArrayText.
std::string U(uint32_t v) { return std::to_string(v); }

bool RangeOk(const char* call, uint32_t start, uint32_t n, uint32_t limit) {
  // The sum is taken in 64 bits because it could wrap in 32: start 4294967295 with n 2 would come
  // to 1 and pass. An empty range is accepted as long as start is not above the limit.
  if (uint64_t(start) + n <= limit) return true;
  Complain("%s: slots %u+%u beyond the limit of %u; ignored", call, start, n, limit);
  return false;
}

void SetCounter(UnorderedAccessView* view, uint32_t initialCount) {
  // Find has to recognise the view before the static_cast below, which checks nothing itself. The
  // keep value leaves whatever the counter held before.
  if (!view || initialCount == kKeepUavCounter || !Find(view)) return;
  auto* v = static_cast<TUav*>(view);
  // The dimension is tested first because the buffer fields of the description mean something for
  // buffer views alone. The counter belongs to the view and not to the slot, so it stays with the
  // view when that is bound elsewhere.
  if (v->ViewDesc().ViewDimension == D3D11_UAV_DIMENSION_BUFFER &&
      (v->ViewDesc().Buffer.Flags & D3D11_BUFFER_UAV_FLAG_COUNTER))
    v->counter = initialCount;
}

// Each interface call is recorded first and checked afterwards, so rejected calls show up in the
// trace too. Setters then store into s_ through Assign, getters hand out new references from it,
// and Draw, DrawIndexed and Dispatch compare the bound inputs with the bound outputs. Map, Unmap,
// UpdateSubresource and CopyResource work on the resource's Storage and not on s_.
class TContext final : public RefCounted<Context>, public Tracked {
 public:
  explicit TContext(TracePtr trace) : Tracked(trace, "ctx#" + std::to_string(trace->NextId("ctx"))) {
    Track(this);
  }
  // The slots are raw pointers that each hold a reference, so nothing would release them if the
  // destructor did not unbind.
  ~TContext() override { Unbind(); }

  // This is the live state and not a snapshot: later calls on the context change what the
  // reference shows, and it ends with the context.
  const BoundState& Bound() const { return s_; }

  // The returned reference is the stored record, which lets a method add the result or the data
  // once it knows them.
  Call& Rec(std::string name, std::string args) {
    return GetTrace()->Record(Source::Context, std::move(name), std::move(args));
  }

  // --- input assembler ---
  void IASetInputLayout(InputLayout* layout) override {
    Rec("IASetInputLayout", ObjText(layout));
    Assign(s_.inputLayout, layout);
  }
  void IASetPrimitiveTopology(PrimitiveTopology topology) override {
    Rec("IASetPrimitiveTopology", U(topology));
    s_.topology = topology;
  }
  void IASetVertexBuffers(uint32_t start, uint32_t n, Buffer* const* buffers, const uint32_t* strides,
                          const uint32_t* offsets) override {
    Rec("IASetVertexBuffers", U(start) + ", " + U(n) + ", " + ArrayText(buffers, n, ObjText) + ", " +
                                  ArrayText(strides, n, U) + ", " + ArrayText(offsets, n, U));
    // A range that does not fit leaves every slot as it was; there is no partial binding. The call
    // has already been recorded by then.
    if (!RangeOk("IASetVertexBuffers", start, n, kMaxVbs)) return;
    for (uint32_t i = 0; i < n; ++i) {
      // A null array unbinds the whole range, and missing strides or offsets become 0. With start
      // 2 and n 3, entries 0 to 2 go to slots 2 to 4 and the other slots keep their buffers.
      Assign(s_.vertexBuffers[start + i], buffers ? buffers[i] : nullptr);
      s_.vertexStrides[start + i] = strides ? strides[i] : 0;
      s_.vertexOffsets[start + i] = offsets ? offsets[i] : 0;
    }
  }
  void IASetIndexBuffer(Buffer* buffer, Format format, uint32_t offset) override {
    Rec("IASetIndexBuffer", ObjText(buffer) + ", " + U(format) + ", " + U(offset));
    Assign(s_.indexBuffer, buffer);
    s_.indexFormat = format;
    s_.indexOffset = offset;
  }

  // --- shader stages ---
  template <class S>
  void SetShader(const char* name, BoundStage& stage, S* shader, ClassInstance* const* instances,
                 uint32_t n) {
    Rec(name, ObjText(shader) + ", " + (instances ? "instances" : "null") + ", " + U(n));
    // The complaint concerns the instances alone; the shader itself is still bound below, and a
    // null shader unbinds the stage.
    if (n != 0) Complain("%s: class instances are not supported; ignored", name);
    Assign(stage.shader, shader);
  }
  void VSSetShader(VertexShader* s, ClassInstance* const* i, uint32_t n) override {
    SetShader("VSSetShader", s_.vs, s, i, n);
  }
  void GSSetShader(GeometryShader* s, ClassInstance* const* i, uint32_t n) override {
    SetShader("GSSetShader", s_.gs, s, i, n);
  }
  void PSSetShader(PixelShader* s, ClassInstance* const* i, uint32_t n) override {
    SetShader("PSSetShader", s_.ps, s, i, n);
  }
  void CSSetShader(ComputeShader* s, ClassInstance* const* i, uint32_t n) override {
    SetShader("CSSetShader", s_.cs, s, i, n);
  }

  // Shader resources, constant buffers and samplers: the same pattern for every stage.
  template <class T, size_t N>
  void SetSlots(const char* name, Object* (&slots)[N], uint32_t start, uint32_t n, T* const* values) {
    Rec(name, U(start) + ", " + U(n) + ", " + ArrayText(values, n, ObjText));
    // N is deduced from the slot array itself, so the limit follows the array sizes in BoundStage
    // and cannot drift from them.
    if (!RangeOk(name, start, n, N)) return;
    // Slots outside the range keep their bindings, unlike the render-target setters, which replace
    // the whole set. A null values array clears the n slots.
    for (uint32_t i = 0; i < n; ++i) Assign(slots[start + i], values ? values[i] : nullptr);
  }
  void VSSetShaderResources(uint32_t a, uint32_t n, ShaderResourceView* const* v) override {
    SetSlots("VSSetShaderResources", s_.vs.shaderResources, a, n, v);
  }
  void GSSetShaderResources(uint32_t a, uint32_t n, ShaderResourceView* const* v) override {
    SetSlots("GSSetShaderResources", s_.gs.shaderResources, a, n, v);
  }
  void PSSetShaderResources(uint32_t a, uint32_t n, ShaderResourceView* const* v) override {
    SetSlots("PSSetShaderResources", s_.ps.shaderResources, a, n, v);
  }
  void CSSetShaderResources(uint32_t a, uint32_t n, ShaderResourceView* const* v) override {
    SetSlots("CSSetShaderResources", s_.cs.shaderResources, a, n, v);
  }
  void VSSetConstantBuffers(uint32_t a, uint32_t n, Buffer* const* b) override {
    SetSlots("VSSetConstantBuffers", s_.vs.constantBuffers, a, n, b);
  }
  void GSSetConstantBuffers(uint32_t a, uint32_t n, Buffer* const* b) override {
    SetSlots("GSSetConstantBuffers", s_.gs.constantBuffers, a, n, b);
  }
  void PSSetConstantBuffers(uint32_t a, uint32_t n, Buffer* const* b) override {
    SetSlots("PSSetConstantBuffers", s_.ps.constantBuffers, a, n, b);
  }
  void CSSetConstantBuffers(uint32_t a, uint32_t n, Buffer* const* b) override {
    SetSlots("CSSetConstantBuffers", s_.cs.constantBuffers, a, n, b);
  }
  void VSSetSamplers(uint32_t a, uint32_t n, SamplerState* const* v) override {
    SetSlots("VSSetSamplers", s_.vs.samplers, a, n, v);
  }
  void GSSetSamplers(uint32_t a, uint32_t n, SamplerState* const* v) override {
    SetSlots("GSSetSamplers", s_.gs.samplers, a, n, v);
  }
  void PSSetSamplers(uint32_t a, uint32_t n, SamplerState* const* v) override {
    SetSlots("PSSetSamplers", s_.ps.samplers, a, n, v);
  }
  void CSSetSamplers(uint32_t a, uint32_t n, SamplerState* const* v) override {
    SetSlots("CSSetSamplers", s_.cs.samplers, a, n, v);
  }

  void CSSetUnorderedAccessViews(uint32_t start, uint32_t n, UnorderedAccessView* const* views,
                                 const uint32_t* counts) override {
    Rec("CSSetUnorderedAccessViews", U(start) + ", " + U(n) + ", " + ArrayText(views, n, ObjText) + ", " +
                                         ArrayText(counts, n, CountText));
    if (!RangeOk("CSSetUnorderedAccessViews", start, n, kMaxCsUavs)) return;
    for (uint32_t i = 0; i < n; ++i) {
      UnorderedAccessView* v = views ? views[i] : nullptr;
      Assign(s_.csUavs[start + i], v);
      // Without a counts array each view keeps its counter. The value is applied when the view is
      // bound, even if the same view already sat in this slot and Assign had nothing to do.
      SetCounter(v, counts ? counts[i] : kKeepUavCounter);
    }
  }

  // --- rasterizer ---
  void RSSetState(RasterizerState* state) override {
    Rec("RSSetState", ObjText(state));
    Assign(s_.rasterizerState, state);
  }
  void RSSetViewports(uint32_t n, const Viewport* viewports) override {
    Rec("RSSetViewports",
        U(n) + ", " + ArrayText(viewports, n, [](const Viewport& v) { return DescText(v); }));
    // The viewport list is bound from index 0, so the range check amounts to a limit on n.
    if (!RangeOk("RSSetViewports", 0, n, 16)) return;
    // The call replaces the whole list, so a shorter list drops the earlier extra viewports. With
    // a null pointer both ends of the range are null and the list becomes empty whatever n says.
    s_.viewports.assign(viewports ? viewports : nullptr, viewports ? viewports + n : nullptr);
  }

  // --- output merger ---
  void SetTargets(uint32_t n, RenderTargetView* const* views, DepthStencilView* depth) {
    // The loop runs over every slot and not just the first n, so targets left from an earlier call
    // are unbound: n 2 sets slots 0 and 1 and clears 2 to 7. Callers must have checked n against
    // kMaxOm, since entries past the last slot would be dropped without notice.
    for (uint32_t i = 0; i < kMaxOm; ++i) Assign(s_.renderTargets[i], views && i < n ? views[i] : nullptr);
    Assign(s_.depthStencil, depth);
  }
  void OMSetRenderTargets(uint32_t n, RenderTargetView* const* views, DepthStencilView* depth) override {
    Rec("OMSetRenderTargets", U(n) + ", " + ArrayText(views, n, ObjText) + ", " + ObjText(depth));
    if (!RangeOk("OMSetRenderTargets", 0, n, kMaxOm)) return;
    SetTargets(n, views, depth);
    // Setting the targets alone also unbinds the output merger's unordered-access views, so they
    // cannot linger and show up as outputs in the hazard check of a later draw.
    for (Object*& u : s_.omUavs) Assign(u, nullptr);
  }
  void OMSetRenderTargetsAndUnorderedAccessViews(uint32_t n, RenderTargetView* const* views,
                                                 DepthStencilView* depth, uint32_t uavStart, uint32_t numUavs,
                                                 UnorderedAccessView* const* uavs,
                                                 const uint32_t* counts) override {
    Rec("OMSetRenderTargetsAndUnorderedAccessViews",
        U(n) + ", " + ArrayText(views, n, ObjText) + ", " + ObjText(depth) + ", " + U(uavStart) + ", " +
            U(numUavs) + ", " + ArrayText(uavs, numUavs, ObjText) + ", " +
            ArrayText(counts, numUavs, CountText));
    // Both ranges are checked before anything is bound, so a refused call leaves targets, depth
    // view and unordered-access views untouched.
    if (!RangeOk("OMSetRenderTargetsAndUnorderedAccessViews", 0, n, kMaxOm) ||
        !RangeOk("OMSetRenderTargetsAndUnorderedAccessViews", uavStart, numUavs, kMaxOm))
      return;
    // Targets take slots 0 to n - 1 and the views share that numbering, so the first view may sit
    // at n at the earliest: with n 2, uavStart 2 is accepted and 1 is refused. With no views the
    // start does not matter.
    if (numUavs > 0 && uavStart < n) {
      Complain(
          "OMSetRenderTargetsAndUnorderedAccessViews: unordered-access slots overlap the render targets; "
          "ignored");
      return;
    }
    SetTargets(n, views, depth);
    for (uint32_t i = 0; i < kMaxOm; ++i) {
      // The sum cannot wrap, because RangeOk has already held it to kMaxOm. With uavStart 2 and
      // numUavs 3, slots 2 to 4 take uavs[0] to uavs[2] and slots 0, 1, 5, 6 and 7 are unbound.
      const bool in = i >= uavStart && i < uavStart + numUavs;
      UnorderedAccessView* v = in && uavs ? uavs[i - uavStart] : nullptr;
      Assign(s_.omUavs[i], v);
      if (in) SetCounter(v, counts ? counts[i - uavStart] : kKeepUavCounter);
    }
  }
  void OMSetBlendState(BlendState* state, const float factor[4], uint32_t mask) override {
    Rec("OMSetBlendState", ObjText(state) + ", " + FloatsText(factor, 4) + ", " + HexText(mask));
    Assign(s_.blendState, state);
    // A null factor stands for 1 in all four channels, as in Direct3D 11.
    for (int i = 0; i < 4; ++i) s_.blendFactor[i] = factor ? factor[i] : 1.0f;
    s_.sampleMask = mask;
  }
  void OMSetDepthStencilState(DepthStencilState* state, uint32_t ref) override {
    Rec("OMSetDepthStencilState", ObjText(state) + ", " + U(ref));
    Assign(s_.depthStencilState, state);
    s_.stencilRef = ref;
  }

  // --- clears ---
  void ClearRenderTargetView(RenderTargetView* view, const float color[4]) override {
    Rec("ClearRenderTargetView", ObjText(view) + ", " + FloatsText(color, 4));
    // The clears do not touch any stored contents; reading the resource back afterwards gives what
    // it held before.
    GetTrace()->Work();
  }
  void ClearDepthStencilView(DepthStencilView* view, uint32_t flags, float depth, uint8_t stencil) override {
    Rec("ClearDepthStencilView",
        ObjText(view) + ", " + HexText(flags) + ", " + FloatText(depth) + ", " + U(stencil));
    GetTrace()->Work();
  }
  void ClearUnorderedAccessViewUint(UnorderedAccessView* view, const uint32_t values[4]) override {
    Rec("ClearUnorderedAccessViewUint", ObjText(view) + ", " + ArrayText(values, 4, HexText));
    GetTrace()->Work();
  }

  // --- draw and dispatch ---
  void Draw(uint32_t count, uint32_t start) override {
    // The record is passed on so that a hazard report can quote the call that caused it. A hazard
    // is reported, but it does not stop the draw.
    CheckDrawHazards(Rec("Draw", U(count) + ", " + U(start)));
    GetTrace()->Work();
  }
  void DrawIndexed(uint32_t count, uint32_t start, int32_t base) override {
    CheckDrawHazards(Rec("DrawIndexed", U(count) + ", " + U(start) + ", " + std::to_string(base)));
    GetTrace()->Work();
  }
  void DrawIndexedInstanced(uint32_t count, uint32_t instances, uint32_t start, int32_t base,
                            uint32_t startInstance) override {
    Rec("DrawIndexedInstanced", U(count) + ", " + U(instances) + ", " + U(start) + ", " +
                                    std::to_string(base) + ", " + U(startInstance));
    GetTrace()->Work();
  }
  void Dispatch(uint32_t x, uint32_t y, uint32_t z) override {
    const Call& c = Rec("Dispatch", U(x) + ", " + U(y) + ", " + U(z));
    // A dispatch sets the compute stage against the compute unordered-access views; render targets
    // and the graphics stages do not enter into it.
    CheckHazards(c, {{"CS", &s_.cs}}, s_.csUavs, kMaxCsUavs);
    GetTrace()->Work();
  }

  // --- resource access ---
  HRESULT Map(Resource* resource, uint32_t sub, MapType type, uint32_t flags,
              MappedSubresource* mapped) override {
    Call& c = Rec("Map", ObjText(resource) + ", " + U(sub) + ", " + U(type) + ", " + U(flags));
    // Every failure takes this path: the code goes into the record, the reason into the debug
    // output, and the caller's structure is cleared so that no pointer from an earlier Map
    // survives in it.
    auto fail = [&](HRESULT hr, const std::string& why) {
      c.result = std::to_string(hr);
      Complain("Map(%s) failed: %s", c.args.c_str(), why.c_str());
      if (mapped) *mapped = MappedSubresource{};
      return hr;
    };
    Storage* st = StorageOf(resource);
    Storage::Sub* s = st ? st->GetSub(sub) : nullptr;
    if (!s) return fail(E_INVALIDARG, "no such resource or subresource");
    if (!mapped) return fail(E_INVALIDARG, "no output");
    if (flags != 0) return fail(E_INVALIDARG, "flags must be 0");
    // A subresource can be mapped once at a time. The flag is per subresource, so others of the
    // same resource may be mapped meanwhile.
    if (s->mapped) return fail(E_FAIL, "already mapped");
    bool ok = false;
    // Discarding needs a dynamic resource and the other three types a staging one, each with the
    // matching CPU access; reading and writing needs both access bits. A type without a case
    // leaves ok false and is refused.
    switch (type) {
      case D3D11_MAP_WRITE_DISCARD:
        ok = st->usage == D3D11_USAGE_DYNAMIC && (st->cpuAccess & D3D11_CPU_ACCESS_WRITE);
        break;
      case D3D11_MAP_READ:
        ok = st->usage == D3D11_USAGE_STAGING && (st->cpuAccess & D3D11_CPU_ACCESS_READ);
        break;
      case D3D11_MAP_WRITE:
        ok = st->usage == D3D11_USAGE_STAGING && (st->cpuAccess & D3D11_CPU_ACCESS_WRITE);
        break;
      case D3D11_MAP_READ_WRITE:
        ok = st->usage == D3D11_USAGE_STAGING && (st->cpuAccess & D3D11_CPU_ACCESS_READ) &&
             (st->cpuAccess & D3D11_CPU_ACCESS_WRITE);
        break;
    }
    if (!ok) return fail(E_INVALIDARG, "map type does not fit the resource's usage and CPU access");
    // The injected failure is asked for after the argument checks, so it strikes a call that would
    // otherwise have succeeded, and before any state changes, so there is nothing to undo.
    if (GetTrace()->ShouldFail("Map")) return fail(E_FAIL, "failure injected by the test");
    auto& bytes = st->Bytes(*s);
    // Set once nothing can fail any more, so a failed Map needs no Unmap. The type is kept because
    // Unmap decides by it whether there are contents to record.
    s->mapped = true;
    s->mapType = type;
    // The caller gets a pointer straight into the stored bytes, so its writes land without a copy
    // and the buffer must not be reallocated before Unmap. Rows lie RowPitch apart, which can be
    // more than the bytes of one row.
    mapped->pData = bytes.data();
    mapped->RowPitch = s->rowPitch;
    mapped->DepthPitch = s->size;
    c.result = "0";
    return S_OK;
  }
  void Unmap(Resource* resource, uint32_t sub) override {
    Call& c = Rec("Unmap", ObjText(resource) + ", " + U(sub));
    Storage* st = StorageOf(resource);
    Storage::Sub* s = st ? st->GetSub(sub) : nullptr;
    if (!s || !s->mapped) {
      Complain("Unmap(%s): not mapped; ignored", c.args.c_str());
      return;
    }
    s->mapped = false;
    // The caller writes through the pointer between the two calls, so this is the first moment at
    // which the contents are complete. The copy holds the whole subresource in its stored layout,
    // and a mapping for reading adds nothing.
    if (s->mapType != D3D11_MAP_READ && s->size <= kMaxRecordedBytes) c.data = st->Bytes(*s);
  }
  void UpdateSubresource(Resource* dst, uint32_t sub, const Box* box, const void* src, uint32_t rowPitch,
                         uint32_t depthPitch) override {
    // The argument text is left open here and finished further down, because the byte count
    // depends on the box and the texel size.
    Call& c = Rec("UpdateSubresource",
                  ObjText(dst) + ", " + U(sub) + ", " + (box ? DescText(*box) : "null") + ", ");
    auto reject = [&](const std::string& why) {
      Complain("UpdateSubresource(%s): %s; ignored", c.args.c_str(), why.c_str());
    };
    Storage* st = StorageOf(dst);
    Storage::Sub* s = st ? st->GetSub(sub) : nullptr;
    // Without a box the whole subresource is updated. Right, bottom and back are exclusive ends,
    // so back 1 means a single depth layer.
    Box b = s ? Box{0, 0, 0, s->width, s->height, 1} : Box{};
    if (box) b = *box;
    const bool isBuffer = st && st->dimension == D3D11_RESOURCE_DIMENSION_BUFFER;
    // Buffer boxes count bytes, hence a size of 1. A known storage that is not a buffer belongs to
    // a TTexture, which is what the static_cast relies on.
    const uint32_t texelSize = !st || isBuffer ? 1 : FormatSize(static_cast<TTexture*>(dst)->Desc().Format);
    // An inverted or empty box yields 0 instead of wrapping around. For example, left 4 and right
    // 12 with 4-byte texels give 8 x 4 = 32 bytes in a row.
    const uint64_t rowBytes = b.right > b.left ? uint64_t(b.right - b.left) * texelSize : 0;
    const uint32_t rows = b.bottom > b.top ? b.bottom - b.top : 0;
    // The text is completed ahead of the checks, so a rejected call is recorded, and named in the
    // complaint, with its full arguments.
    c.args += src ? "<" + std::to_string(rowBytes * rows) + " bytes>" : "null";
    c.args += ", " + U(rowPitch) + ", " + U(depthPitch);
    if (!s) return reject("no such resource or subresource");
    if (st->usage == D3D11_USAGE_DYNAMIC || st->usage == D3D11_USAGE_IMMUTABLE)
      return reject("dynamic and immutable resources are not updated this way");
    if (s->mapped) return reject("the subresource is mapped");
    if (!src) return reject("no source data");
    // An empty box is no error, so it returns without a complaint. As this comes before the bounds
    // check, an empty box lying outside the subresource is let through as well.
    if (b.right <= b.left || b.bottom <= b.top || b.back <= b.front) return;  // empty box: nothing to do
    if (b.right > s->width || b.bottom > s->height || b.front != 0 || b.back != 1)
      return reject("box outside the subresource");
    // The pitch matters from the second row on, so a single row or a buffer may come with any
    // value, 0 included.
    if (!isBuffer && rows > 1 && rowPitch < rowBytes) return reject("source row pitch below the row size");
    auto& bytes = st->Bytes(*s);
    // The recorded copy is packed: it has neither the caller's row pitch nor that of the storage.
    // Two rows of 32 bytes are recorded as 64 bytes.
    c.data.resize(size_t(rowBytes) * rows);
    for (uint32_t y = 0; y < rows; ++y) {
      const uint8_t* from = static_cast<const uint8_t*>(src) + size_t(y) * rowPitch;
      // Source rows are rowPitch apart and stored rows s->rowPitch apart. With a stored pitch of
      // 256, top 1, left 4 and 4-byte texels, the first row goes to offset 256 + 16 = 272.
      std::memcpy(bytes.data() + size_t(b.top + y) * s->rowPitch + size_t(b.left) * texelSize, from,
                  rowBytes);
      std::memcpy(c.data.data() + size_t(y) * rowBytes, from, rowBytes);
    }
  }
  void CopyResource(Resource* dst, Resource* src) override {
    Rec("CopyResource", ObjText(dst) + ", " + ObjText(src));
    Storage* d = StorageOf(dst);
    Storage* s = StorageOf(src);
    // Copying a resource onto itself is refused too. The comparison covers kind, number of
    // subresources, and each one's width, height and byte size; the format is not compared.
    bool same = d && s && d != s && d->dimension == s->dimension && d->subs.size() == s->subs.size();
    for (size_t i = 0; same && i < d->subs.size(); ++i)
      same = d->subs[i].width == s->subs[i].width && d->subs[i].height == s->subs[i].height &&
             d->subs[i].size == s->subs[i].size;
    // If either storage is missing, same is false and the test stops before it reads d->usage.
    if (!same || d->usage == D3D11_USAGE_IMMUTABLE) {
      Complain("CopyResource: resources differ in kind or size, or the destination is immutable; ignored");
      return;
    }
    for (size_t i = 0; i < d->subs.size(); ++i) d->Bytes(d->subs[i]) = s->Bytes(s->subs[i]);
    GetTrace()->Work();
  }

  // --- queries ---
  void Begin(Query* query) override {
    Rec("Begin", ObjText(query));
    auto* q = Find(query) ? static_cast<TQuery*>(query) : nullptr;
    if (!q || q->StateDesc().Query != D3D11_QUERY_TIMESTAMP_DISJOINT) {
      Complain("Begin: only a disjoint query can be begun; ignored");
      return;
    }
    // Beginning again withdraws an earlier result: until the next End, GetData fails as for a
    // query that has not been ended.
    q->begun = true;
    q->ended = false;
  }
  void End(Query* query) override {
    Rec("End", ObjText(query));
    auto* q = Find(query) ? static_cast<TQuery*>(query) : nullptr;
    if (!q) return Complain("End: no query; ignored");
    // Disjoint queries need a Begin before each End, since End clears the flag again. Timestamp
    // queries have no Begin and come straight here.
    if (q->StateDesc().Query == D3D11_QUERY_TIMESTAMP_DISJOINT && !q->begun)
      return Complain("End: disjoint query was not begun; ignored");
    q->begun = false;
    q->ended = true;
    q->timestamp = GetTrace()->Clock();
  }
  HRESULT GetData(Query* query, void* data, uint32_t size, uint32_t flags) override {
    Call& c =
        Rec("GetData", ObjText(query) + ", " + (data ? "out" : "null") + ", " + U(size) + ", " + U(flags));
    auto result = [&](HRESULT hr) {
      c.result = std::to_string(hr);
      return hr;
    };
    auto* q = Find(query) ? static_cast<TQuery*>(query) : nullptr;
    // Complain returns nothing, so the comma operator joins the message and the returned code in
    // one statement.
    if (!q) return Complain("GetData: no query"), result(E_INVALIDARG);
    const bool disjoint = q->StateDesc().Query == D3D11_QUERY_TIMESTAMP_DISJOINT;
    const uint32_t need = disjoint ? sizeof(QueryDataTimestampDisjoint) : sizeof(uint64_t);
    // Calling with null data just asks whether the result is ready, so the size is not checked
    // then.
    if (data && size != need)
      return Complain("GetData: result size %u, expected %u", size, need), result(E_INVALIDARG);
    if (!q->ended) return Complain("GetData: the query has not been ended"), result(E_FAIL);
    if (GetTrace()->ShouldFail("GetData"))
      return Complain("GetData: failure injected by the test"), result(E_FAIL);
    // Not being ready is no failure: the query stays ended, nothing is written to data, and the
    // caller can ask again. It comes after the argument checks, so wrong use is reported at once
    // and not put off.
    if (GetTrace()->TakeNotReady()) return result(S_FALSE);
    if (data && disjoint) {
      QueryDataTimestampDisjoint d{GetTrace()->TimestampFrequency(), GetTrace()->Disjoint() ? 1 : 0};
      std::memcpy(data, &d, sizeof d);
    } else if (data) {
      std::memcpy(data, &q->timestamp, sizeof(uint64_t));
    }
    return result(S_OK);
  }

  // --- getters ---
  void IAGetInputLayout(InputLayout** layout) override {
    Call& c = Rec("IAGetInputLayout", "");
    if (layout) *layout = Give<InputLayout>(s_.inputLayout);
    // Getters write what is bound into the record even when the caller passes no output pointer.
    c.result = ObjText(s_.inputLayout);
  }
  void IAGetPrimitiveTopology(PrimitiveTopology* topology) override {
    Call& c = Rec("IAGetPrimitiveTopology", "");
    if (topology) *topology = s_.topology;
    c.result = U(s_.topology);
  }
  void IAGetVertexBuffers(uint32_t start, uint32_t n, Buffer** buffers, uint32_t* strides,
                          uint32_t* offsets) override {
    Call& c = Rec("IAGetVertexBuffers", U(start) + ", " + U(n));
    if (!RangeOk("IAGetVertexBuffers", start, n, kMaxVbs)) return;
    for (uint32_t i = 0; i < n; ++i) {
      if (buffers) buffers[i] = Give<Buffer>(s_.vertexBuffers[start + i]);
      if (strides) strides[i] = s_.vertexStrides[start + i];
      if (offsets) offsets[i] = s_.vertexOffsets[start + i];
    }
    c.result = ArrayText(s_.vertexBuffers + start, n, ObjText) + ", " +
               ArrayText(s_.vertexStrides + start, n, U) + ", " + ArrayText(s_.vertexOffsets + start, n, U);
  }
  template <class S>
  void GetShader(const char* name, const BoundStage& stage, S** shader, ClassInstance** instances,
                 uint32_t* n) {
    Call& c = Rec(name, "");
    if (shader) *shader = Give<S>(stage.shader);
    // The caller's capacity in *n has to be read before the next line overwrites it. As no
    // instances are ever stored, the reported count is 0 and the first entry is cleared if there
    // is room for one.
    if (instances && n && *n > 0) instances[0] = nullptr;
    if (n) *n = 0;
    c.result = ObjText(stage.shader);
  }
  void VSGetShader(VertexShader** s, ClassInstance** i, uint32_t* n) override {
    GetShader("VSGetShader", s_.vs, s, i, n);
  }
  void GSGetShader(GeometryShader** s, ClassInstance** i, uint32_t* n) override {
    GetShader("GSGetShader", s_.gs, s, i, n);
  }
  void PSGetShader(PixelShader** s, ClassInstance** i, uint32_t* n) override {
    GetShader("PSGetShader", s_.ps, s, i, n);
  }
  template <class T, size_t N>
  void GetSlots(const char* name, Object* const (&slots)[N], uint32_t start, uint32_t n, T** out) {
    Call& c = Rec(name, U(start) + ", " + U(n));
    // On a bad range the output array is left unwritten and the record has no result.
    if (!RangeOk(name, start, n, N)) return;
    for (uint32_t i = 0; i < n; ++i)
      if (out) out[i] = Give<T>(slots[start + i]);
    c.result = ArrayText(slots + start, n, ObjText);
  }
  void PSGetShaderResources(uint32_t start, uint32_t n, ShaderResourceView** views) override {
    GetSlots("PSGetShaderResources", s_.ps.shaderResources, start, n, views);
  }
  void PSGetSamplers(uint32_t start, uint32_t n, SamplerState** samplers) override {
    GetSlots("PSGetSamplers", s_.ps.samplers, start, n, samplers);
  }
  void RSGetState(RasterizerState** state) override {
    Call& c = Rec("RSGetState", "");
    if (state) *state = Give<RasterizerState>(s_.rasterizerState);
    c.result = ObjText(s_.rasterizerState);
  }
  void OMGetBlendState(BlendState** state, float factor[4], uint32_t* mask) override {
    Call& c = Rec("OMGetBlendState", "");
    if (state) *state = Give<BlendState>(s_.blendState);
    if (factor) std::copy(s_.blendFactor, s_.blendFactor + 4, factor);
    if (mask) *mask = s_.sampleMask;
    c.result = ObjText(s_.blendState) + ", " + FloatsText(s_.blendFactor, 4) + ", " + HexText(s_.sampleMask);
  }
  void OMGetDepthStencilState(DepthStencilState** state, uint32_t* ref) override {
    Call& c = Rec("OMGetDepthStencilState", "");
    if (state) *state = Give<DepthStencilState>(s_.depthStencilState);
    if (ref) *ref = s_.stencilRef;
    c.result = ObjText(s_.depthStencilState) + ", " + U(s_.stencilRef);
  }
  void OMGetRenderTargets(uint32_t n, RenderTargetView** views, DepthStencilView** depth) override {
    Call& c =
        Rec("OMGetRenderTargets", U(n) + ", " + (views ? "out" : "null") + ", " + (depth ? "out" : "null"));
    if (!RangeOk("OMGetRenderTargets", 0, n, kMaxOm)) return;
    if (views) {
      for (uint32_t i = 0; i < n; ++i) views[i] = Give<RenderTargetView>(s_.renderTargets[i]);
      c.result = ArrayText(s_.renderTargets, n, ObjText);
    }
    if (depth) {
      *depth = Give<DepthStencilView>(s_.depthStencil);
      // The recorded result lists just what was asked for, with a separator if the targets come
      // first.
      c.result += (views ? ", " : "") + ObjText(s_.depthStencil);
    }
  }

  void ClearState() override {
    Rec("ClearState", "");
    Unbind();
  }

 private:
  // Pairs a stage's bindings with the short name used in hazard reports. It owns nothing and
  // points into s_, so it is meant to live for one check.
  struct StageRef {
    const char* name;
    const BoundStage* stage;
  };
  static Resource* ViewedBy(Object* view) {
    // The bound pointer is looked up before its type is examined. The casts then try each kind of
    // view, and an object that is no view yields null, which the hazard check takes as nothing to
    // compare.
    Tracked* t = Find(view);
    if (!t) return nullptr;
    if (auto* v = dynamic_cast<TSrv*>(t)) return v->ViewedResource();
    if (auto* v = dynamic_cast<TRtv*>(t)) return v->ViewedResource();
    if (auto* v = dynamic_cast<TDsv*>(t)) return v->ViewedResource();
    if (auto* v = dynamic_cast<TUav*>(t)) return v->ViewedResource();
    return nullptr;
  }
  void CheckDrawHazards(const Call& c) {
    // Entries 0 to 7 are the render targets, 8 to 15 the output merger's unordered-access views
    // and 16 the depth view: 2 x 8 + 1 = 17.
    Object* outputs[2 * kMaxOm + 1];
    std::copy(s_.renderTargets, s_.renderTargets + kMaxOm, outputs);
    std::copy(s_.omUavs, s_.omUavs + kMaxOm, outputs + kMaxOm);
    outputs[2 * kMaxOm] = s_.depthStencil;
    CheckHazards(c, {{"VS", &s_.vs}, {"GS", &s_.gs}, {"PS", &s_.ps}}, outputs, 2 * kMaxOm + 1);
  }
  // Reports every shader resource of the stages whose resource is also bound as an output.
  void CheckHazards(const Call& c, std::initializer_list<StageRef> stages, Object* const* outputs,
                    uint32_t numOutputs) {
    // Sized for the largest caller, the 17 outputs of a draw; a caller with more outputs has to
    // enlarge it.
    Resource* written[2 * kMaxOm + 1] = {};
    bool any = false;
    // The loop does not stop at the first hit, because the comparison below needs every entry
    // filled. With no output bound, the return that follows saves a walk over 128 slots per stage.
    for (uint32_t i = 0; i < numOutputs; ++i) any |= (written[i] = ViewedBy(outputs[i])) != nullptr;
    if (!any) return;
    for (const StageRef& st : stages) {
      for (uint32_t slot = 0; slot < kMaxSrvs; ++slot) {
        Object* srv = st.stage->shaderResources[slot];
        Resource* read = srv ? ViewedBy(srv) : nullptr;
        if (!read) continue;
        for (uint32_t i = 0; i < numOutputs; ++i) {
          // The comparison is by whole resource, so reading one mip level while writing another
          // counts as a hazard. A resource bound as two outputs is reported once for each.
          if (written[i] != read) continue;
          std::string h = c.Text() + ": " + st.name + " slot " + U(slot) + " " + ObjText(srv) + " reads " +
                          ObjText(read) + ", bound as " + ObjText(outputs[i]);
          Complain("hazard: %s", h.c_str());
          // The text is moved away here, so the complaint that prints it has to come first.
          GetTrace()->AddHazard(std::move(h));
        }
      }
    }
  }

  void Unbind() {
    auto drop = [](Object*& o) { Assign(o, nullptr); };
    for (BoundStage* st : {&s_.vs, &s_.gs, &s_.ps, &s_.cs}) {
      drop(st->shader);
      for (Object*& o : st->shaderResources) drop(o);
      for (Object*& o : st->constantBuffers) drop(o);
      for (Object*& o : st->samplers) drop(o);
    }
    for (Object*& o : s_.csUavs) drop(o);
    for (Object*& o : s_.vertexBuffers) drop(o);
    for (Object*& o : s_.renderTargets) drop(o);
    for (Object*& o : s_.omUavs) drop(o);
    drop(s_.inputLayout);
    drop(s_.indexBuffer);
    drop(s_.rasterizerState);
    drop(s_.depthStencil);
    drop(s_.blendState);
    drop(s_.depthStencilState);
    // Assigning a fresh state overwrites the raw pointers without releasing them, so every slot
    // must have been dropped before. It resets the plain values: topology, strides, offsets,
    // viewports, blend factor and the like. An object slot added to BoundState needs a drop above.
    s_ = BoundState{};
  }

  // Each non-null object pointer in here holds one reference, so slots are to be changed through
  // Assign; a direct write would leak a reference or lose one.
  BoundState s_;
};

}  // namespace

// The new context comes with one reference that belongs to the caller; TDevice adopts it without
// adding another.
Context* NewContext(TracePtr trace) { return new TContext(std::move(trace)); }

}  // namespace gfx::trace::detail

namespace gfx::trace {

const BoundState* State(Context* context) {
  // The lookup comes first because dynamic_cast reads the object it is given. The result points at
  // the live state inside the context, so it must not be used once the context is gone.
  if (!detail::Find(context)) return nullptr;
  auto* c = dynamic_cast<detail::TContext*>(context);
  return c ? &c->Bound() : nullptr;
}

}  // namespace gfx::trace
