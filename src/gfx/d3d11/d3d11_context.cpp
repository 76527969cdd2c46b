// The immediate context on ID3D11DeviceContext. Every call forwards to the real context; the
// wrapper also keeps references to the gfx objects that its getters hand back (shaders, pixel-
// stage views and samplers, input assembler, rasterizer, output merger), so a getter returns the
// same gfx object that was set.
#include <array>
#include <cstring>
#include <vector>

#include "gfx/d3d11/d3d11_internal.h"

namespace gfx::d3d11 {
namespace {

// These limits both size the arrays of kept objects and bound the slot checks in the setters. The
// two uses have to stay tied to the same constant, because Keep writes without a check of its own.
constexpr uint32_t kMaxShaderResources = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;       // 128
constexpr uint32_t kMaxConstantBuffers = D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT;  // 14
constexpr uint32_t kMaxSamplers = D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT;                     // 16
// Lower than the 32 input slots of D3D11, so a call that reaches slot 16 or above is refused here
// even though the real context could take it.
constexpr uint32_t kMaxVertexBuffers = 16;
constexpr uint32_t kMaxRenderTargets = D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT;  // 8
// Shared by the compute stage and the output merger.
constexpr uint32_t kMaxUavs = 8;

// True when [start, start + count) fits limit slots; otherwise reports the call.
bool SlotsFit(const char* call, uint32_t start, uint32_t count, uint32_t limit) {
  // Testing start first keeps limit - start from wrapping below zero, and start + count is not
  // computed because it could overflow. With limit 128 and start 120, a count of 8 passes and 9 is
  // refused. A start equal to the limit passes only with a count of 0.
  if (start <= limit && count <= limit - start) return true;
  Report("%s: slots %u+%u beyond the stage's %u, ignored", call, start, count, limit);
  return false;
}

// Real pointers of count gfx objects (null array: all null).
template <class N, class Base>
std::vector<N*> Natives(Base* const* objects, uint32_t count) {
  // Returned by value: callers that pass .data() of the temporary straight into a native call rely
  // on it living until the end of that statement.
  std::vector<N*> out(count, nullptr);
  if (objects) {
    for (uint32_t i = 0; i < count; ++i) out[i] = Native<N>(objects[i]);
  }
  return out;
}

// Stores count objects into kept[start...] (null array: nulls).
template <class T, size_t N>
void Keep(std::array<Ref<T>, N>& kept, uint32_t start, uint32_t count, T* const* objects) {
  // Does no bounds check, so the caller must have passed SlotsFit for the same range. Slots
  // outside the range keep what they had.
  for (uint32_t i = 0; i < count; ++i) kept[start + i] = Ref<T>(objects ? objects[i] : nullptr);
}

// Hands out a kept object with a new reference.
template <class T>
void GiveOut(const Ref<T>& kept, T** out) {
  if (!out) return;
  *out = kept.Get();
  // The out pointer is raw, so the new reference is the caller's to release; an empty slot gives
  // null and adds none.
  if (*out) (*out)->AddRef();
}

// Setters with slot ranges check the range, store what a getter will need, then forward the native
// pointers. The getters answer from these stored copies alone and do not ask the real context, so
// a setter that changed one side without the other would make them wrong. State without a getter
// here, such as the index buffer, constant buffers and the compute stage, is forwarded without a
// copy.
class D3D11Context final : public Wrapped<Context, ::ID3D11DeviceContext> {
 public:
  D3D11Context(D3D11Device* device, ::ID3D11DeviceContext* context) : Wrapped(context), device_(device) {}
  // The body runs before the members are destroyed, so device_ still holds the device during the
  // call. The downcast is valid because the constructor accepts only a D3D11Device.
  ~D3D11Context() override { static_cast<D3D11Device*>(device_.Get())->ContextGone(); }

  // --- input assembler ---
  void IASetInputLayout(InputLayout* layout) override {
    // A null layout is stored and forwarded like any other, which unbinds it, and the getter then
    // returns null.
    layout_ = Ref<InputLayout>(layout);
    native->IASetInputLayout(Native<::ID3D11InputLayout>(layout));
  }
  void IASetPrimitiveTopology(PrimitiveTopology topology) override {
    topology_ = topology;
    // The value is cast, not translated, so the gfx enumerators must have the numbers of the D3D11
    // ones. The same goes for the formats and map types cast below.
    native->IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(topology));
  }
  void IASetVertexBuffers(uint32_t startSlot, uint32_t numBuffers, Buffer* const* buffers,
                          const uint32_t* strides, const uint32_t* offsets) override {
    // Returning before anything is stored leaves both the kept state and the real bindings as they
    // were. The other setters with slot ranges follow the same order.
    if (!SlotsFit("IASetVertexBuffers", startSlot, numBuffers, kMaxVertexBuffers)) return;
    std::vector<::ID3D11Buffer*> natives = Natives<::ID3D11Buffer>(buffers, numBuffers);
    // Missing stride or offset arrays are replaced by zeros. The real call then always gets arrays
    // of numBuffers entries, and the getter reports the same zeros that were bound.
    std::vector<UINT> s(numBuffers, 0), o(numBuffers, 0);
    for (uint32_t i = 0; i < numBuffers; ++i) {
      if (strides) s[i] = strides[i];
      if (offsets) o[i] = offsets[i];
      vertexStrides_[startSlot + i] = s[i];
      vertexOffsets_[startSlot + i] = o[i];
    }
    Keep(vertexBuffers_, startSlot, numBuffers, buffers);
    native->IASetVertexBuffers(startSlot, numBuffers, natives.data(), s.data(), o.data());
  }
  void IASetIndexBuffer(Buffer* buffer, Format format, uint32_t offset) override {
    // Not kept, since no getter here returns the index buffer.
    native->IASetIndexBuffer(Native<::ID3D11Buffer>(buffer), static_cast<::DXGI_FORMAT>(format), offset);
  }

  // --- shader stages ---
  void VSSetShader(VertexShader* shader, ClassInstance* const*, uint32_t) override {
    // The class instance arguments are ignored in all the shader setters, and the real context
    // gets null and 0. That is why the shader getters report a count of 0.
    vs_ = Ref<VertexShader>(shader);
    native->VSSetShader(Native<::ID3D11VertexShader>(shader), nullptr, 0);
  }
  void GSSetShader(GeometryShader* shader, ClassInstance* const*, uint32_t) override {
    gs_ = Ref<GeometryShader>(shader);
    native->GSSetShader(Native<::ID3D11GeometryShader>(shader), nullptr, 0);
  }
  void PSSetShader(PixelShader* shader, ClassInstance* const*, uint32_t) override {
    ps_ = Ref<PixelShader>(shader);
    native->PSSetShader(Native<::ID3D11PixelShader>(shader), nullptr, 0);
  }
  void CSSetShader(ComputeShader* shader, ClassInstance* const*, uint32_t) override {
    // Only forwarded: this class has no getter for the compute shader.
    native->CSSetShader(Native<::ID3D11ComputeShader>(shader), nullptr, 0);
  }

  void VSSetShaderResources(uint32_t start, uint32_t n, ShaderResourceView* const* views) override {
    if (!SlotsFit("VSSetShaderResources", start, n, kMaxShaderResources)) return;
    // Vertex-stage views are not kept. A getter for them would need its own array, filled here and
    // emptied in ClearState, as psViews_ is for the pixel stage.
    native->VSSetShaderResources(start, n, Natives<::ID3D11ShaderResourceView>(views, n).data());
  }
  void GSSetShaderResources(uint32_t start, uint32_t n, ShaderResourceView* const* views) override {
    if (!SlotsFit("GSSetShaderResources", start, n, kMaxShaderResources)) return;
    native->GSSetShaderResources(start, n, Natives<::ID3D11ShaderResourceView>(views, n).data());
  }
  void PSSetShaderResources(uint32_t start, uint32_t n, ShaderResourceView* const* views) override {
    if (!SlotsFit("PSSetShaderResources", start, n, kMaxShaderResources)) return;
    // Must follow the slot check, which is what keeps these writes inside psViews_.
    Keep(psViews_, start, n, views);
    native->PSSetShaderResources(start, n, Natives<::ID3D11ShaderResourceView>(views, n).data());
  }
  void CSSetShaderResources(uint32_t start, uint32_t n, ShaderResourceView* const* views) override {
    if (!SlotsFit("CSSetShaderResources", start, n, kMaxShaderResources)) return;
    native->CSSetShaderResources(start, n, Natives<::ID3D11ShaderResourceView>(views, n).data());
  }

  void VSSetConstantBuffers(uint32_t start, uint32_t n, Buffer* const* buffers) override {
    if (!SlotsFit("VSSetConstantBuffers", start, n, kMaxConstantBuffers)) return;
    // The stages have separate slots in D3D11, so binding a constant buffer for one stage does not
    // bind it for another, and each stage needs its own call.
    native->VSSetConstantBuffers(start, n, Natives<::ID3D11Buffer>(buffers, n).data());
  }
  void GSSetConstantBuffers(uint32_t start, uint32_t n, Buffer* const* buffers) override {
    if (!SlotsFit("GSSetConstantBuffers", start, n, kMaxConstantBuffers)) return;
    native->GSSetConstantBuffers(start, n, Natives<::ID3D11Buffer>(buffers, n).data());
  }
  void PSSetConstantBuffers(uint32_t start, uint32_t n, Buffer* const* buffers) override {
    if (!SlotsFit("PSSetConstantBuffers", start, n, kMaxConstantBuffers)) return;
    native->PSSetConstantBuffers(start, n, Natives<::ID3D11Buffer>(buffers, n).data());
  }
  void CSSetConstantBuffers(uint32_t start, uint32_t n, Buffer* const* buffers) override {
    if (!SlotsFit("CSSetConstantBuffers", start, n, kMaxConstantBuffers)) return;
    native->CSSetConstantBuffers(start, n, Natives<::ID3D11Buffer>(buffers, n).data());
  }

  void VSSetSamplers(uint32_t start, uint32_t n, SamplerState* const* samplers) override {
    if (!SlotsFit("VSSetSamplers", start, n, kMaxSamplers)) return;
    native->VSSetSamplers(start, n, Natives<::ID3D11SamplerState>(samplers, n).data());
  }
  void GSSetSamplers(uint32_t start, uint32_t n, SamplerState* const* samplers) override {
    if (!SlotsFit("GSSetSamplers", start, n, kMaxSamplers)) return;
    native->GSSetSamplers(start, n, Natives<::ID3D11SamplerState>(samplers, n).data());
  }
  void PSSetSamplers(uint32_t start, uint32_t n, SamplerState* const* samplers) override {
    if (!SlotsFit("PSSetSamplers", start, n, kMaxSamplers)) return;
    // Kept for PSGetSamplers; the samplers of the other stages are only forwarded.
    Keep(psSamplers_, start, n, samplers);
    native->PSSetSamplers(start, n, Natives<::ID3D11SamplerState>(samplers, n).data());
  }
  void CSSetSamplers(uint32_t start, uint32_t n, SamplerState* const* samplers) override {
    if (!SlotsFit("CSSetSamplers", start, n, kMaxSamplers)) return;
    native->CSSetSamplers(start, n, Natives<::ID3D11SamplerState>(samplers, n).data());
  }

  void CSSetUnorderedAccessViews(uint32_t start, uint32_t n, UnorderedAccessView* const* views,
                                 const uint32_t* initialCounts) override {
    if (!SlotsFit("CSSetUnorderedAccessViews", start, n, kMaxUavs)) return;
    // Without initialCounts every view gets kKeepUavCounter. When counts are given, the caller's
    // array must hold n entries, since the copy replaces the whole vector.
    std::vector<UINT> counts(n, kKeepUavCounter);
    if (initialCounts) std::memcpy(counts.data(), initialCounts, n * sizeof(UINT));
    native->CSSetUnorderedAccessViews(start, n, Natives<::ID3D11UnorderedAccessView>(views, n).data(),
                                      counts.data());
  }

  // --- rasterizer ---
  void RSSetState(RasterizerState* state) override {
    rasterizer_ = Ref<RasterizerState>(state);
    native->RSSetState(Native<::ID3D11RasterizerState>(state));
  }
  void RSSetViewports(uint32_t numViewports, const Viewport* viewports) override {
    // The cast below reads the caller's array as D3D11 structs. The assertion compares sizes only,
    // so the order and types of the fields must be kept equal by hand.
    static_assert(sizeof(Viewport) == sizeof(D3D11_VIEWPORT));
    native->RSSetViewports(numViewports, reinterpret_cast<const D3D11_VIEWPORT*>(viewports));
  }

  // --- output merger ---
  void OMSetRenderTargets(uint32_t numViews, RenderTargetView* const* views,
                          DepthStencilView* depthView) override {
    if (!SlotsFit("OMSetRenderTargets", 0, numViews, kMaxRenderTargets)) return;
    // Replaces the whole set of kept targets, not just the first numViews, to match the real call.
    KeepTargets(numViews, views, depthView);
    native->OMSetRenderTargets(numViews, Natives<::ID3D11RenderTargetView>(views, numViews).data(),
                               Native<::ID3D11DepthStencilView>(depthView));
  }
  // kKeepRenderTargets / kKeepUnorderedAccessViews keep what is bound, as the real call's
  // D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL / D3D11_KEEP_UNORDERED_ACCESS_VIEWS (same values).
  void OMSetRenderTargetsAndUnorderedAccessViews(uint32_t numViews, RenderTargetView* const* views,
                                                 DepthStencilView* depthView, uint32_t uavStartSlot,
                                                 uint32_t numUavs, UnorderedAccessView* const* uavs,
                                                 const uint32_t* initialCounts) override {
    // numViews and numUavs are passed to the real call unchanged, marker values included, so the
    // gfx constants have to equal the D3D11 ones.
    static_assert(kKeepRenderTargets == D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL);
    static_assert(kKeepUnorderedAccessViews == D3D11_KEEP_UNORDERED_ACCESS_VIEWS);
    const bool keepTargets = numViews == kKeepRenderTargets;
    const bool keepUavs = numUavs == kKeepUnorderedAccessViews;
    const char* call = "OMSetRenderTargetsAndUnorderedAccessViews";
    // The markers are not counts and would fail the slot check, so they bypass it. Both checks
    // come before anything is stored: a call refused for its UAV slots must not already have
    // replaced the kept targets.
    if (!keepTargets && !SlotsFit(call, 0, numViews, kMaxRenderTargets)) return;
    if (!keepUavs && !SlotsFit(call, uavStartSlot, numUavs, kMaxUavs)) return;
    std::vector<::ID3D11RenderTargetView*> targets;
    // With the targets kept, depthView is ignored along with views, and null goes to the real call
    // for both. The stored targets and depth view stay as they are.
    if (!keepTargets) {
      KeepTargets(numViews, views, depthView);
      targets = Natives<::ID3D11RenderTargetView>(views, numViews);
    }
    std::vector<::ID3D11UnorderedAccessView*> nativeUavs;
    std::vector<UINT> counts;
    // The UAVs are not stored, as no getter here returns them. With the keep marker both vectors
    // stay empty and the real call gets null for each array.
    if (!keepUavs) {
      nativeUavs = Natives<::ID3D11UnorderedAccessView>(uavs, numUavs);
      counts.assign(numUavs, kKeepUavCounter);
      if (initialCounts) std::memcpy(counts.data(), initialCounts, numUavs * sizeof(UINT));
    }
    native->OMSetRenderTargetsAndUnorderedAccessViews(
        numViews, keepTargets ? nullptr : targets.data(),
        keepTargets ? nullptr : Native<::ID3D11DepthStencilView>(depthView), uavStartSlot, numUavs,
        keepUavs ? nullptr : nativeUavs.data(), keepUavs ? nullptr : counts.data());
  }
  void OMSetBlendState(BlendState* state, const float blendFactor[4], uint32_t sampleMask) override {
    blend_ = Ref<BlendState>(state);
    const float ones[4] = {1, 1, 1, 1};
    // D3D11 takes a null blend factor as all ones. The copy stores those ones so that
    // OMGetBlendState can return real numbers, while the real call still receives the caller's
    // null.
    std::memcpy(blendFactor_, blendFactor ? blendFactor : ones, sizeof(blendFactor_));
    sampleMask_ = sampleMask;
    native->OMSetBlendState(Native<::ID3D11BlendState>(state), blendFactor, sampleMask);
  }
  void OMSetDepthStencilState(DepthStencilState* state, uint32_t stencilRef) override {
    depth_ = Ref<DepthStencilState>(state);
    stencilRef_ = stencilRef;
    native->OMSetDepthStencilState(Native<::ID3D11DepthStencilState>(state), stencilRef);
  }

  // --- clears ---
  void ClearRenderTargetView(RenderTargetView* view, const float color[4]) override {
    // A null view makes the clear a no-op instead of reaching the real context. The other clears
    // do the same.
    if (view) native->ClearRenderTargetView(Native<::ID3D11RenderTargetView>(view), color);
  }
  void ClearDepthStencilView(DepthStencilView* view, uint32_t clearFlags, float depth,
                             uint8_t stencil) override {
    if (view)
      native->ClearDepthStencilView(Native<::ID3D11DepthStencilView>(view), clearFlags, depth, stencil);
  }
  void ClearUnorderedAccessViewUint(UnorderedAccessView* view, const uint32_t values[4]) override {
    if (view) {
      const UINT v[4] = {values[0], values[1], values[2], values[3]};
      native->ClearUnorderedAccessViewUint(Native<::ID3D11UnorderedAccessView>(view), v);
    }
  }

  // --- draw and dispatch ---
  // Empty draws (a mesh not loaded yet) are skipped here: D3D11 draws nothing for them, while
  // Wine 8.0's wined3d dereferences the unbound index buffer of an empty DrawIndexed.
  void Draw(uint32_t vertexCount, uint32_t startVertex) override {
    if (vertexCount) native->Draw(vertexCount, startVertex);
  }
  void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) override {
    if (indexCount) native->DrawIndexed(indexCount, startIndex, baseVertex);
  }
  void DrawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndex,
                            int32_t baseVertex, uint32_t startInstance) override {
    // Either count being zero makes the draw empty: 36 indices for 0 instances draw nothing, and
    // the call is skipped.
    if (indexCountPerInstance && instanceCount)
      native->DrawIndexedInstanced(indexCountPerInstance, instanceCount, startIndex, baseVertex,
                                   startInstance);
  }
  void Dispatch(uint32_t x, uint32_t y, uint32_t z) override {
    // The number of thread groups is the product of the three, so 8 x 8 x 0 is no work at all.
    if (x && y && z) native->Dispatch(x, y, z);
  }

  // --- resource access ---
  HRESULT Map(Resource* resource, uint32_t subresource, MapType mapType, uint32_t flags,
              MappedSubresource* mapped) override {
    static_assert(sizeof(MappedSubresource) == sizeof(D3D11_MAPPED_SUBRESOURCE));
    if (!mapped) return E_INVALIDARG;
    // Cleared before the remaining checks, so a caller that overlooks a failed result finds a null
    // pointer and not a stale one. The pitches are written only on success.
    mapped->pData = nullptr;
    if (!resource) return E_INVALIDARG;
    D3D11_MAPPED_SUBRESOURCE m{};
    const long hr =
        native->Map(NativeResource(resource), subresource, static_cast<D3D11_MAP>(mapType), flags, &m);
    // Each failure code is reported and returned unchanged. This includes the one D3D11 gives when
    // a do-not-wait map finds the resource still in use by the GPU, so polling that way produces a
    // report for each busy attempt.
    if (FAILED(hr)) {
      ReportResult(hr, "Map failed");
      return hr;
    }
    mapped->pData = m.pData;
    mapped->RowPitch = m.RowPitch;
    mapped->DepthPitch = m.DepthPitch;
    return hr;
  }
  void Unmap(Resource* resource, uint32_t subresource) override {
    // There is no result to return, so a null resource is ignored silently, unlike in Map.
    if (resource) native->Unmap(NativeResource(resource), subresource);
  }
  void UpdateSubresource(Resource* dst, uint32_t dstSubresource, const Box* dstBox, const void* srcData,
                         uint32_t srcRowPitch, uint32_t srcDepthPitch) override {
    static_assert(sizeof(Box) == sizeof(D3D11_BOX));
    // Without a destination or source data the update is dropped. A null dstBox is valid and means
    // the whole subresource, so it is passed on.
    if (!dst || !srcData) return;
    native->UpdateSubresource(NativeResource(dst), dstSubresource, reinterpret_cast<const D3D11_BOX*>(dstBox),
                              srcData, srcRowPitch, srcDepthPitch);
  }
  void CopyResource(Resource* dst, Resource* src) override {
    // Needs both resources; if either is null, nothing is copied.
    if (dst && src) native->CopyResource(NativeResource(dst), NativeResource(src));
  }

  // --- queries ---
  void Begin(Query* query) override {
    if (query) native->Begin(Native<::ID3D11Query>(query));
  }
  void End(Query* query) override {
    if (query) native->End(Native<::ID3D11Query>(query));
  }
  HRESULT GetData(Query* query, void* data, uint32_t dataSize, uint32_t flags) override {
    // The real context writes the result straight into the caller's memory, so the gfx struct must
    // have the D3D11 layout. Only its size is checked here.
    static_assert(sizeof(QueryDataTimestampDisjoint) == sizeof(D3D11_QUERY_DATA_TIMESTAMP_DISJOINT));
    if (!query) return E_INVALIDARG;
    // The result is passed through as it is. D3D11 answers S_FALSE while the data is not ready,
    // and that counts as success for SUCCEEDED, so callers must compare with S_OK before reading
    // data.
    return native->GetData(Native<::ID3D11Query>(query), data, dataSize, flags);
  }

  // --- state getters ---
  void IAGetInputLayout(InputLayout** layout) override { GiveOut(layout_, layout); }
  void IAGetPrimitiveTopology(PrimitiveTopology* topology) override {
    if (topology) *topology = topology_;
  }
  void IAGetVertexBuffers(uint32_t startSlot, uint32_t numBuffers, Buffer** buffers, uint32_t* strides,
                          uint32_t* offsets) override {
    // Unlike the setter, the getter does not refuse a range that runs past the limit. With
    // startSlot 14 and 4 buffers, slots 14 and 15 are answered from the kept state, and 16 and 17
    // give null with stride and offset 0. Each output array may be null by itself.
    for (uint32_t i = 0; i < numBuffers; ++i) {
      const uint32_t slot = startSlot + i;
      const bool inRange = slot < kMaxVertexBuffers;
      if (buffers) {
        // The old pointer is overwritten without a release, so the array must not hold references
        // the caller still owns.
        buffers[i] = nullptr;
        if (inRange) GiveOut(vertexBuffers_[slot], &buffers[i]);
      }
      if (strides) strides[i] = inRange ? vertexStrides_[slot] : 0;
      if (offsets) offsets[i] = inRange ? vertexOffsets_[slot] : 0;
    }
  }
  void VSGetShader(VertexShader** shader, ClassInstance**, uint32_t* numClassInstances) override {
    GiveOut(vs_, shader);
    // The setter passes on no class instances, so there are none to report, and the instance array
    // is left untouched.
    if (numClassInstances) *numClassInstances = 0;
  }
  void GSGetShader(GeometryShader** shader, ClassInstance**, uint32_t* numClassInstances) override {
    GiveOut(gs_, shader);
    if (numClassInstances) *numClassInstances = 0;
  }
  void PSGetShader(PixelShader** shader, ClassInstance**, uint32_t* numClassInstances) override {
    GiveOut(ps_, shader);
    if (numClassInstances) *numClassInstances = 0;
  }
  void PSGetShaderResources(uint32_t startSlot, uint32_t numViews, ShaderResourceView** views) override {
    // A null array skips the loop altogether. Slots past the limit give null, so each requested
    // entry is written.
    for (uint32_t i = 0; views && i < numViews; ++i) {
      views[i] = nullptr;
      if (startSlot + i < kMaxShaderResources) GiveOut(psViews_[startSlot + i], &views[i]);
    }
  }
  void PSGetSamplers(uint32_t startSlot, uint32_t numSamplers, SamplerState** samplers) override {
    for (uint32_t i = 0; samplers && i < numSamplers; ++i) {
      samplers[i] = nullptr;
      if (startSlot + i < kMaxSamplers) GiveOut(psSamplers_[startSlot + i], &samplers[i]);
    }
  }
  void RSGetState(RasterizerState** state) override { GiveOut(rasterizer_, state); }
  void OMGetBlendState(BlendState** state, float blendFactor[4], uint32_t* sampleMask) override {
    GiveOut(blend_, state);
    // The size is taken from the member because the parameter is really a pointer, whose sizeof
    // would not cover the four floats.
    if (blendFactor) std::memcpy(blendFactor, blendFactor_, sizeof(blendFactor_));
    if (sampleMask) *sampleMask = sampleMask_;
  }
  void OMGetDepthStencilState(DepthStencilState** state, uint32_t* stencilRef) override {
    GiveOut(depth_, state);
    if (stencilRef) *stencilRef = stencilRef_;
  }
  void OMGetRenderTargets(uint32_t numViews, RenderTargetView** views,
                          DepthStencilView** depthView) override {
    for (uint32_t i = 0; views && i < numViews; ++i) {
      views[i] = nullptr;
      // Entries beyond the 8 target slots stay null, so a longer array is still filled completely.
      if (i < kMaxRenderTargets) GiveOut(targets_[i], &views[i]);
    }
    GiveOut(depthTarget_, depthView);
  }

  // Resets the real context and the kept copies together, the latter to the D3D11 defaults. Any
  // field added for a new getter has to be reset here too, or the getter would go on returning an
  // object that is no longer bound. device_ is not pipeline state and stays.
  void ClearState() override {
    native->ClearState();
    layout_ = nullptr;
    topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    vertexBuffers_ = {};
    vertexStrides_ = {};
    vertexOffsets_ = {};
    vs_ = nullptr;
    gs_ = nullptr;
    ps_ = nullptr;
    psViews_ = {};
    psSamplers_ = {};
    rasterizer_ = nullptr;
    blend_ = nullptr;
    for (float& f : blendFactor_) f = 1.0f;
    // All bits set lets every sample through, the default in D3D11.
    sampleMask_ = 0xFFFFFFFFu;
    depth_ = nullptr;
    stencilRef_ = 0;
    targets_ = {};
    depthTarget_ = nullptr;
  }

 private:
  void KeepTargets(uint32_t numViews, RenderTargetView* const* views, DepthStencilView* depthView) {
    // Emptied first because setting render targets replaces all the slots in D3D11. After binding
    // three targets and then one, slots 1 and 2 must read as null, which Keep alone would not do,
    // as it touches only the given range.
    targets_ = {};
    Keep(targets_, 0, numViews, views);
    depthTarget_ = Ref<DepthStencilView>(depthView);
  }

  // Keeps the device referenced for as long as the context exists, which the destructor depends
  // on.
  Ref<Device> device_;
  Ref<InputLayout> layout_;
  PrimitiveTopology topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  // The three vertex buffer arrays are indexed by the same slot and are written together.
  std::array<Ref<Buffer>, kMaxVertexBuffers> vertexBuffers_;
  std::array<uint32_t, kMaxVertexBuffers> vertexStrides_{};
  std::array<uint32_t, kMaxVertexBuffers> vertexOffsets_{};
  Ref<VertexShader> vs_;
  Ref<GeometryShader> gs_;
  Ref<PixelShader> ps_;
  std::array<Ref<ShaderResourceView>, kMaxShaderResources> psViews_;
  std::array<Ref<SamplerState>, kMaxSamplers> psSamplers_;
  Ref<RasterizerState> rasterizer_;
  Ref<BlendState> blend_;
  // The initial values here and below equal those that ClearState restores, so the getters of a
  // new context report the defaults before anything is set.
  float blendFactor_[4] = {1, 1, 1, 1};
  uint32_t sampleMask_ = 0xFFFFFFFFu;
  Ref<DepthStencilState> depth_;
  uint32_t stencilRef_ = 0;
  std::array<Ref<RenderTargetView>, kMaxRenderTargets> targets_;
  Ref<DepthStencilView> depthTarget_;
};

}  // namespace

Context* CreateContext(D3D11Device* device) {
  ::ID3D11DeviceContext* context = nullptr;
  // GetImmediateContext adds a reference to the context it returns. The pointer goes to the
  // wrapper as it is, with no further AddRef or Release here.
  device->native->GetImmediateContext(&context);
  // Callers must be ready for a null result.
  if (!context) return nullptr;
  return new D3D11Context(device, context);
}

::ID3D11DeviceContext* NativeContext(Context* context) { return Native<::ID3D11DeviceContext>(context); }
::ID3D11UnorderedAccessView* NativeView(UnorderedAccessView* view) {
  return Native<::ID3D11UnorderedAccessView>(view);
}

}  // namespace gfx::d3d11
