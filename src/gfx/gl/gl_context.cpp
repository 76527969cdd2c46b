// The GL immediate context: the platform's binding model kept as state, applied to GL at each
// draw and dispatch.
//
// --- sections ---
//   state           slots of every stage, output merger, fixed-function states
//   apply           framebuffer, rasterizer, blend, depth, input assembly, stage resources
//   set calls       IA/VS/PS/GS/CS/RS/OM
//   clears          render target, depth, unordered access
//   draw/dispatch   with the barriers that make UAV writes visible to what follows
//   resource access Map/Unmap, UpdateSubresource, CopyResource
//   queries         timestamps (GL timer queries, or finish + CPU clock), disjoint
//   getters         the state the text renderer saves and restores
#include <algorithm>
#include <chrono>
#include <cstring>

#include "gfx/gl/gl_internal.h"

namespace gfx::gl {
namespace {

// These sizes are the bounds for the slot checks in the setters and in BindResources. kVbSlots
// must match the 0xFFFF mask that ClearState puts in vbDirty_ (16 slots, 16 bits) and must stay
// within that field's 32 bits. kRtvSlots also serves as the index of the depth attachment in
// attached_.
constexpr uint32_t kSrvSlots = 128, kCbSlots = 14, kSamplerSlots = 16, kVbSlots = 16, kRtvSlots = 8,
                   kUavSlots = 8;

// One stage's bindings by register number. The setters only store here and raise no dirty flag,
// because BindResources walks the shader's binding list at every draw or dispatch and the binding
// cache drops the repeats.
struct StageSlots {
  Ref<ShaderResourceView> srv[kSrvSlots];
  Ref<Buffer> cb[kCbSlots];
  Ref<SamplerState> sampler[kSamplerSlots];
};

// The GL value of each enumeration value gfx.h declares; anything else (the program uses only
// these) takes the fallback: ONE, ADD, a triangle list.
template <class E>
struct SGlEnumEntry {
  E value;
  GLenum gl;
};

constexpr SGlEnumEntry<Blend> kGlBlends[] = {
    {D3D11_BLEND_ZERO, GL_ZERO},
    {D3D11_BLEND_ONE, GL_ONE},
    {D3D11_BLEND_SRC_ALPHA, GL_SRC_ALPHA},
    {D3D11_BLEND_INV_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
};
constexpr SGlEnumEntry<BlendOp> kGlBlendOps[] = {
    {D3D11_BLEND_OP_ADD, GL_FUNC_ADD},
};
constexpr SGlEnumEntry<PrimitiveTopology> kGlTopologies[] = {
    {D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, GL_TRIANGLES},
};

// A linear search, which suits tables of a few entries. A value without an entry does not fail:
// D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED, which ClearState leaves in topology_, comes out of
// GlTopology as GL_TRIANGLES.
template <class E, size_t N>
GLenum GlEnum(const SGlEnumEntry<E> (&table)[N], E value, GLenum fallback) {
  for (const SGlEnumEntry<E>& entry : table)
    if (entry.value == value) return entry.gl;
  return fallback;
}

GLenum GlBlend(Blend b) { return GlEnum(kGlBlends, b, GL_ONE); }
GLenum GlBlendOp(BlendOp op) { return GlEnum(kGlBlendOps, op, GL_FUNC_ADD); }
GLenum GlTopology(PrimitiveTopology t) { return GlEnum(kGlTopologies, t, GL_TRIANGLES); }

// The ShaderOf overloads turn a platform shader into the GL one, with null passing through as
// "nothing bound". The static_cast is unchecked, so a shader given to this context must have been
// created by this backend.
GlShader* ShaderOf(VertexShader* s) { return s ? static_cast<GlVertexShader*>(s)->shader.get() : nullptr; }
GlShader* ShaderOf(PixelShader* s) { return s ? static_cast<GlPixelShader*>(s)->shader.get() : nullptr; }
GlShader* ShaderOf(GeometryShader* s) {
  return s ? static_cast<GlGeometryShader*>(s)->shader.get() : nullptr;
}
GlShader* ShaderOf(ComputeShader* s) { return s ? static_cast<GlComputeShader*>(s)->shader.get() : nullptr; }

// Hands a held object to a getter's caller with an extra reference, which the caller must release.
// An empty slot writes null and adds no reference; a null out pointer means the caller does not
// want the value.
template <class T>
void Give(const Ref<T>& held, T** out) {
  if (!out) return;
  *out = held.Get();
  if (*out) (*out)->AddRef();
}

// steady_clock does not jump when the system time is set, so the difference of two results is an
// elapsed time. The unit has to stay nanoseconds, because GetData reports a frequency of
// 1,000,000,000 for CPU and GL timestamps alike.
uint64_t CpuNanoseconds() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Pixel data for clearing an element of format f with the bits of values (no conversion).
struct ClearPixel {
  // The defaults describe one unsigned 32-bit integer per element. UintClearPixel relies on them
  // for structured views, and its R16G16_UINT and default cases keep the type while replacing the
  // format.
  GLenum format = GL_RED_INTEGER, type = GL_UNSIGNED_INT;
  uint32_t words[4] = {};
};

// Chooses a GL format and type pair under which GL takes the caller's integers as raw element
// bits, then packs words to match that pair. The three must change together, since the clear calls
// read words exactly as format and type describe.
ClearPixel UintClearPixel(const FormatInfo* f, const uint32_t values[4]) {
  ClearPixel p;
  if (!f) {  // structured: every 32-bit word
    p.words[0] = values[0];
    return p;
  }
  // Formats are picked one by one because the packing differs: some need several components
  // squeezed into one word, others one word per component.
  switch (f->format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM: {
      // Each component keeps its low 8 bits, so 0x1FF is stored as 0xFF. Going through a byte
      // array puts red at the lowest address, which is the order GL_RGBA with GL_UNSIGNED_BYTE
      // reads.
      uint8_t bytes[4] = {uint8_t(values[0]), uint8_t(values[1]), uint8_t(values[2]), uint8_t(values[3])};
      std::memcpy(p.words, bytes, 4);
      p.format = GL_RGBA;
      p.type = GL_UNSIGNED_BYTE;
      break;
    }
    case DXGI_FORMAT_A8_UNORM: {
      const uint8_t byte = uint8_t(values[0]);
      std::memcpy(p.words, &byte, 1);
      p.format = GL_RED;
      p.type = GL_UNSIGNED_BYTE;
      break;
    }
    case DXGI_FORMAT_R10G10B10A2_UNORM:
      // The _REV type puts the first component in the lowest bits: red at 0, green at 10, blue at
      // 20, alpha at 30. For example {1023, 0, 0, 3} packs to 0xC00003FF. The masks stop an
      // oversized component from spilling into its neighbour.
      p.words[0] = (values[0] & 1023u) | ((values[1] & 1023u) << 10) | ((values[2] & 1023u) << 20) |
                   ((values[3] & 3u) << 30);
      p.format = GL_RGBA;
      p.type = GL_UNSIGNED_INT_2_10_10_10_REV;
      break;
    case DXGI_FORMAT_R32G32B32_FLOAT:
    case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_R32_TYPELESS:
      // The words are passed on as float bits, so 0x3F800000 clears to 1.0. All four are copied
      // whatever the format; GL reads only as many as pixelFormat has components.
      std::memcpy(p.words, values, 16);
      p.format = f->pixelFormat;
      p.type = GL_FLOAT;
      break;
    case DXGI_FORMAT_R16G16_UINT:
      // The type stays GL_UNSIGNED_INT, so each component occupies a full word here although the
      // element stores 16 bits. The mask keeps the low half: 0x12345 becomes 0x2345.
      p.words[0] = values[0] & 0xFFFFu;
      p.words[1] = values[1] & 0xFFFFu;
      p.format = f->pixelFormat;
      break;
    case DXGI_FORMAT_R32_SINT:
      p.words[0] = values[0];
      p.format = GL_RED_INTEGER;
      // GL_INT makes GL read the word as signed, so 0xFFFFFFFF clears to -1 and not to a large
      // positive number.
      p.type = GL_INT;
      break;
    default:
      std::memcpy(p.words, values, 16);
      p.format = f->pixelFormat;
      break;
  }
  return p;
}

class GlContext final : public RefCounted<Context> {
 public:
  // The GL objects must exist before ClearState runs, because ClearState calls IASetIndexBuffer,
  // which writes into vao_ at once. The vertex array and framebuffer are bound here and stay
  // bound; later changes reach them by name, so no draw has to bind them again.
  explicit GlContext(CoreRef c) : core(std::move(c)) {
    core->MakeCurrent();
    glCreateVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glCreateFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo_);
    glCreateProgramPipelines(1, &graphicsPipeline_);
    glCreateProgramPipelines(1, &computePipeline_);
    // Matches GL to the platform's conventions: window origin at the top left and clip-space depth
    // from 0 to 1 instead of -1 to 1. Viewports and depth ranges can then be passed on without
    // conversion.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    // Rows are packed with no padding. Map and Unmap use a pitch of width times texel size, so for
    // a 5-texel row of 1-byte texels both sides agree on 5 bytes, while GL's default alignment of
    // 4 would make it 8.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    ClearState();
  }

  // ClearState comes first: it drops the held references with the GL context current, and it still
  // needs vao_ to detach the index buffer. The pipelines, framebuffer and vertex array can go only
  // after that.
  ~GlContext() override {
    core->MakeCurrent();
    ClearState();
    glDeleteProgramPipelines(1, &graphicsPipeline_);
    glDeleteProgramPipelines(1, &computePipeline_);
    glDeleteFramebuffers(1, &fbo_);
    glDeleteVertexArrays(1, &vao_);
  }

  // --- input assembler ---

  void IASetInputLayout(InputLayout* layout) override {
    layout_ = Ref<InputLayout>(layout);
    layoutDirty_ = true;
  }
  void IASetPrimitiveTopology(PrimitiveTopology topology) override { topology_ = topology; }
  void IASetVertexBuffers(uint32_t start, uint32_t n, Buffer* const* buffers, const uint32_t* strides,
                          const uint32_t* offsets) override {
    // Slots are stored one at a time, so a range that runs over the end keeps its valid part. With
    // start 14 and n 3, slots 14 and 15 are set and the third only reports. GL sees the change at
    // the next draw, through the slot's bit in vbDirty_.
    for (uint32_t i = 0; i < n; ++i) {
      if (start + i >= kVbSlots) return Limit("IASetVertexBuffers");
      vb_[start + i] = Ref<Buffer>(buffers ? buffers[i] : nullptr);
      vbStride_[start + i] = strides ? strides[i] : 0;
      vbOffset_[start + i] = offsets ? offsets[i] : 0;
      vbDirty_ |= 1u << (start + i);
    }
  }
  void IASetIndexBuffer(Buffer* buffer, Format format, uint32_t offset) override {
    ib_ = Ref<Buffer>(buffer);
    ibFormat_ = format;
    ibOffset_ = offset;
    // Unlike the vertex buffers, the index buffer goes into the vertex array at once, so there is
    // no dirty flag for it. The format and offset are not part of that GL state;
    // DrawIndexedInstanced applies them per draw.
    core->MakeCurrent();
    glVertexArrayElementBuffer(vao_, buffer ? static_cast<GlBuffer*>(buffer)->name : 0);
  }

  // --- shader stages ---

  void VSSetShader(VertexShader* s, ClassInstance* const*, uint32_t) override {
    vs_ = Ref<VertexShader>(s);
    pipelineDirty_ = true;
  }
  void GSSetShader(GeometryShader* s, ClassInstance* const*, uint32_t) override {
    gs_ = Ref<GeometryShader>(s);
    pipelineDirty_ = true;
  }
  void PSSetShader(PixelShader* s, ClassInstance* const*, uint32_t) override {
    ps_ = Ref<PixelShader>(s);
    pipelineDirty_ = true;
  }
  void CSSetShader(ComputeShader* s, ClassInstance* const*, uint32_t) override {
    // No dirty flag here: Dispatch compares the shader's program with boundCompute_ itself.
    // pipelineDirty_ covers only the graphics stages.
    cs_ = Ref<ComputeShader>(s);
  }

  void VSSetShaderResources(uint32_t s, uint32_t n, ShaderResourceView* const* v) override {
    SetSrv(kVs, s, n, v);
  }
  void GSSetShaderResources(uint32_t s, uint32_t n, ShaderResourceView* const* v) override {
    SetSrv(kGs, s, n, v);
  }
  void PSSetShaderResources(uint32_t s, uint32_t n, ShaderResourceView* const* v) override {
    SetSrv(kPs, s, n, v);
  }
  void CSSetShaderResources(uint32_t s, uint32_t n, ShaderResourceView* const* v) override {
    SetSrv(kCs, s, n, v);
  }
  void VSSetConstantBuffers(uint32_t s, uint32_t n, Buffer* const* b) override { SetCb(kVs, s, n, b); }
  void GSSetConstantBuffers(uint32_t s, uint32_t n, Buffer* const* b) override { SetCb(kGs, s, n, b); }
  void PSSetConstantBuffers(uint32_t s, uint32_t n, Buffer* const* b) override { SetCb(kPs, s, n, b); }
  void CSSetConstantBuffers(uint32_t s, uint32_t n, Buffer* const* b) override { SetCb(kCs, s, n, b); }
  void VSSetSamplers(uint32_t s, uint32_t n, SamplerState* const* x) override { SetSampler(kVs, s, n, x); }
  void GSSetSamplers(uint32_t s, uint32_t n, SamplerState* const* x) override { SetSampler(kGs, s, n, x); }
  void PSSetSamplers(uint32_t s, uint32_t n, SamplerState* const* x) override { SetSampler(kPs, s, n, x); }
  void CSSetSamplers(uint32_t s, uint32_t n, SamplerState* const* x) override { SetSampler(kCs, s, n, x); }

  void CSSetUnorderedAccessViews(uint32_t start, uint32_t n, UnorderedAccessView* const* views,
                                 const uint32_t* initialCounts) override {
    for (uint32_t i = 0; i < n; ++i) {
      if (start + i >= kUavSlots) return Limit("CSSetUnorderedAccessViews");
      csUav_[start + i] = Ref<UnorderedAccessView>(views ? views[i] : nullptr);
      // The counter is written at bind time, not at dispatch, so binding the same view again with
      // a real initial count resets it. A missing initialCounts array means every counter keeps
      // its value.
      SetCounter(views ? views[i] : nullptr, initialCounts ? initialCounts[i] : kKeepUavCounter);
    }
  }

  // --- rasterizer ---

  void RSSetState(RasterizerState* state) override {
    if (state == rs_.Get()) return;
    rs_ = Ref<RasterizerState>(state);
    rsDirty_ = true;
  }
  void RSSetViewports(uint32_t n, const Viewport* viewports) override {
    if (n == 0 || !viewports) return;
    // hasViewport_ is needed because viewport_ starts zeroed: without it, a first viewport of all
    // zeros would look unchanged. Only the first viewport of the array is used.
    if (hasViewport_ && std::memcmp(&viewport_, &viewports[0], sizeof viewport_) == 0) return;
    viewport_ = viewports[0];
    hasViewport_ = true;
    viewportDirty_ = true;
    fbDirty_ = true;  // a framebuffer with no attachment takes the viewport's size
  }

  // --- output merger ---

  void OMSetRenderTargets(uint32_t n, RenderTargetView* const* views, DepthStencilView* depth) override {
    SetTargets(n, views, depth);
    // Setting targets through this call also unbinds every output-merger UAV. Callers that want to
    // keep them use the combined call below with kKeepUnorderedAccessViews.
    for (auto& u : omUav_) u = nullptr;
  }

  void OMSetRenderTargetsAndUnorderedAccessViews(uint32_t n, RenderTargetView* const* views,
                                                 DepthStencilView* depth, uint32_t uavStart, uint32_t numUavs,
                                                 UnorderedAccessView* const* uavs,
                                                 const uint32_t* initialCounts) override {
    // Both halves can be left alone independently. kKeepRenderTargets has to be tested before
    // SetTargets, which would otherwise take the marker for a count beyond kRtvSlots and clamp it.
    if (n != kKeepRenderTargets) SetTargets(n, views, depth);
    if (numUavs == kKeepUnorderedAccessViews) return;
    for (auto& u : omUav_) u = nullptr;
    // Render targets and UAVs share one slot range, so UAVs must start at or after n: with two
    // targets, uavStart 1 is reported and uavStart 2 is accepted. The report does not stop the
    // binding. With kept targets n is only a marker, so the comparison is skipped.
    if (n != kKeepRenderTargets && uavStart < n)
      Report("OMSetRenderTargetsAndUnorderedAccessViews: UAV slots overlap render targets");
    for (uint32_t i = 0; i < numUavs; ++i) {
      if (uavStart + i >= kUavSlots) return Limit("OMSetRenderTargetsAndUnorderedAccessViews");
      omUav_[uavStart + i] = Ref<UnorderedAccessView>(uavs ? uavs[i] : nullptr);
      SetCounter(uavs ? uavs[i] : nullptr, initialCounts ? initialCounts[i] : kKeepUavCounter);
    }
  }

  void OMSetBlendState(BlendState* state, const float factor[4], uint32_t sampleMask) override {
    float f[4];
    for (int i = 0; i < 4; ++i) f[i] = factor ? factor[i] : 1.0f;
    // A null factor has already become four ones, so passing null and passing {1, 1, 1, 1} count
    // as the same state. All three parts must match to skip, since the getter returns each of
    // them.
    if (state == blend_.Get() && std::memcmp(f, blendFactor_, sizeof f) == 0 && sampleMask == sampleMask_)
      return;
    blend_ = Ref<BlendState>(state);
    std::memcpy(blendFactor_, f, sizeof f);
    sampleMask_ = sampleMask;
    blendDirty_ = true;
  }
  void OMSetDepthStencilState(DepthStencilState* state, uint32_t stencilRef) override {
    // Stored before the early return, so a call that changes only the reference value is still
    // seen by OMGetDepthStencilState.
    stencilRef_ = stencilRef;
    if (state == dss_.Get()) return;
    dss_ = Ref<DepthStencilState>(state);
    dssDirty_ = true;
  }

  // --- clears ---

  void ClearRenderTargetView(RenderTargetView* view, const float color[4]) override {
    if (!view || !color) return;
    core->MakeCurrent();
    // Shader writes to the same texture must land before the clear, or they could overwrite it.
    // The clear addresses the texture directly, so the bound framebuffer, colour mask and viewport
    // have no influence on it, and no dirty flag is needed.
    Barrier();
    const ViewTarget& v = static_cast<GlRtv*>(view)->view;
    GlTexture* t = AsTexture(v.resource.Get());
    // The size of a mip level, never below 1: for a width of 5, mip 1 gives 2 and mip 3 gives 0,
    // raised to 1. The other mip computations in this class follow the same rule.
    const uint32_t w = std::max(1u, t->desc_.Width >> v.mip), h = std::max(1u, t->desc_.Height >> v.mip);
    // GL rejects float pixel data for an integer texture, so the colour is converted to whole
    // numbers first, dropping fractions: 2.9 clears to 2.
    if (v.format->integer) {
      const uint32_t u[4] = {uint32_t(color[0]), uint32_t(color[1]), uint32_t(color[2]), uint32_t(color[3])};
      glClearTexSubImage(v.texture, static_cast<GLint>(v.mip), 0, 0, 0, static_cast<GLsizei>(w),
                         static_cast<GLsizei>(h), 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, u);
    } else {
      glClearTexSubImage(v.texture, static_cast<GLint>(v.mip), 0, 0, 0, static_cast<GLsizei>(w),
                         static_cast<GLsizei>(h), 1, GL_RGBA, GL_FLOAT, color);
    }
  }

  void ClearDepthStencilView(DepthStencilView* view, uint32_t flags, float depth, uint8_t) override {
    if (!view || !(flags & D3D11_CLEAR_DEPTH)) return;
    core->MakeCurrent();
    Barrier();
    const ViewTarget& v = static_cast<GlDsv*>(view)->view;
    GlTexture* t = AsTexture(v.resource.Get());
    const uint32_t w = std::max(1u, t->desc_.Width >> v.mip), h = std::max(1u, t->desc_.Height >> v.mip);
    glClearTexSubImage(v.texture, static_cast<GLint>(v.mip), 0, 0, 0, static_cast<GLsizei>(w),
                       static_cast<GLsizei>(h), 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
  }

  void ClearUnorderedAccessViewUint(UnorderedAccessView* view, const uint32_t values[4]) override {
    if (!view || !values) return;
    core->MakeCurrent();
    Barrier();
    const ViewTarget& v = static_cast<GlUav*>(view)->view;
    const ClearPixel p = UintClearPixel(v.format, values);
    // Textures clear one whole mip level; anything else is treated as a buffer and clears the byte
    // range of the view.
    if (GlTexture* t = AsTexture(v.resource.Get())) {
      const uint32_t w = std::max(1u, t->desc_.Width >> v.mip), h = std::max(1u, t->desc_.Height >> v.mip);
      glClearTexSubImage(t->name, static_cast<GLint>(v.mip), 0, 0, 0, static_cast<GLsizei>(w),
                         static_cast<GLsizei>(h), 1, p.format, p.type, p.words);
    } else {
      // A structured view has no format, so its range is filled as consecutive 32-bit words, each
      // set to values[0]. GL requires offset and size to be multiples of the element size, here 4.
      const GLenum internal = v.format ? v.format->internal : GL_R32UI;
      glClearNamedBufferSubData(v.buffer, internal, v.offset, v.size, p.format, p.type, p.words);
    }
  }

  // --- draw and dispatch ---

  void Draw(uint32_t count, uint32_t start) override {
    // The count is tested first, so an empty draw neither applies state nor reports a missing
    // shader. PrepareDraw must come directly before the GL call, since it brings GL in line with
    // the stored state.
    if (count == 0 || !PrepareDraw()) return;
    glDrawArrays(GlTopology(topology_), static_cast<GLint>(start), static_cast<GLsizei>(count));
  }

  void DrawIndexed(uint32_t count, uint32_t startIndex, int32_t baseVertex) override {
    DrawIndexedInstanced(count, 1, startIndex, baseVertex, 0);
  }

  void DrawIndexedInstanced(uint32_t count, uint32_t instances, uint32_t startIndex, int32_t baseVertex,
                            uint32_t startInstance) override {
    if (count == 0 || instances == 0) return;  // nothing to draw, with or without buffers
    if (!ib_)
      return ReportOnce(kNoIndexBuffer, "DrawIndexed: no index buffer bound; draws without one do nothing");
    if (!PrepareDraw()) return;
    const bool shortIndices = ibFormat_ == static_cast<Format>(57);  // R16_UINT
    // GL wants a byte offset into the index buffer. With ibOffset_ 100 and startIndex 6, 16-bit
    // indices give 112 and 32-bit ones 124. Widening startIndex before the multiplication keeps a
    // large index from wrapping at 32 bits on a 64-bit build.
    const uintptr_t offset = ibOffset_ + uintptr_t(startIndex) * (shortIndices ? 2 : 4);
    glDrawElementsInstancedBaseVertexBaseInstance(GlTopology(topology_), static_cast<GLsizei>(count),
                                                  shortIndices ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                                                  reinterpret_cast<const void*>(offset),
                                                  static_cast<GLsizei>(instances), baseVertex, startInstance);
  }

  void Dispatch(uint32_t x, uint32_t y, uint32_t z) override {
    GlShader* cs = ShaderOf(cs_.Get());
    if (!cs)
      return ReportOnce(kNoComputeShader,
                        "Dispatch: no compute shader bound; dispatches without one do nothing");
    core->MakeCurrent();
    // Makes the output of an earlier dispatch or draw visible to this one. It has to run before
    // pendingBarrier_ is set again below, which belongs to this dispatch's own writes.
    Barrier();
    if (boundCompute_ != cs->program) {
      glUseProgramStages(computePipeline_, GL_COMPUTE_SHADER_BIT, cs->program);
      boundCompute_ = cs->program;
    }
    // Binding the compute pipeline replaces the graphics one in GL, so graphicsBound_ is cleared
    // and the next PrepareDraw binds the graphics pipeline again. Without that, a draw after a
    // dispatch would run with the wrong programs.
    glBindProgramPipeline(computePipeline_);
    graphicsBound_ = false;
    BindResources(*cs, stages_[kCs], csUav_);
    glDispatchCompute(x, y, z);
    // Set for every dispatch without looking at the shader's bindings. The barrier itself is put
    // off to the next operation that calls Barrier, so one with no such follower costs nothing.
    pendingBarrier_ = true;
  }

  // --- resource access ---

  HRESULT Map(Resource* resource, uint32_t sub, MapType type, uint32_t flags,
              MappedSubresource* mapped) override {
    // The result is zeroed before any check, so a caller that ignores a failure code finds a null
    // pointer and not a stale one.
    if (mapped) *mapped = MappedSubresource{};
    if (!resource || !mapped || flags != 0) return E_INVALIDARG;
    core->MakeCurrent();
    if (GlBuffer* b = AsBuffer(resource)) {
      const bool dynamic = b->desc_.Usage == D3D11_USAGE_DYNAMIC,
                 staging = b->desc_.Usage == D3D11_USAGE_STAGING;
      // Dynamic buffers accept only WRITE_DISCARD, and staging buffers accept everything except
      // it; other usages cannot be mapped. The texture path below applies the same rule.
      if (!(dynamic && type == D3D11_MAP_WRITE_DISCARD) && !(staging && type != D3D11_MAP_WRITE_DISCARD)) {
        Report("Map: the buffer's usage does not allow this map type");
        return E_INVALIDARG;
      }
      // The caller gets the CPU-side shadow, not GL memory, so read maps must first fetch the
      // current contents; this waits for the GPU. Written data reaches GL only in Unmap.
      if (type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE) {
        Barrier();
        glGetNamedBufferSubData(b->name, 0, b->desc_.ByteWidth, b->shadow.data());
      }
      // mappedAs tells Unmap what to do; MapType(0) stands for "not mapped".
      b->mappedAs = type;
      mapped->pData = b->shadow.data();
      mapped->RowPitch = b->desc_.ByteWidth;
      mapped->DepthPitch = b->desc_.ByteWidth;
      return S_OK;
    }
    GlTexture* t = AsTexture(resource);
    if (!t || sub >= t->desc_.MipLevels) return E_INVALIDARG;
    const bool dynamic = t->desc_.Usage == D3D11_USAGE_DYNAMIC,
               staging = t->desc_.Usage == D3D11_USAGE_STAGING;
    if (!(dynamic && type == D3D11_MAP_WRITE_DISCARD) && !(staging && type != D3D11_MAP_WRITE_DISCARD)) {
      Report("Map: the texture's usage does not allow this map type");
      return E_INVALIDARG;
    }
    const uint32_t w = std::max(1u, t->desc_.Width >> sub), h = std::max(1u, t->desc_.Height >> sub);
    // Rows are tightly packed, so a 5 by 3 level with 4-byte texels has a pitch of 20 and a shadow
    // of 60 bytes. Callers must step by RowPitch. The shadow is resized for the level being
    // mapped, as one vector serves all levels.
    const uint32_t pitch = w * t->storage->bytes;
    t->shadow.resize(size_t(pitch) * h);
    if (type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE) {
      Barrier();
      glGetTextureImage(t->name, static_cast<GLint>(sub), t->storage->pixelFormat, t->storage->pixelType,
                        static_cast<GLsizei>(t->shadow.size()), t->shadow.data());
    }
    t->mappedAs = type;
    // A texture has one shadow and one mapped level at a time. Unmap ignores a call that names
    // another level, so Map and Unmap must use the same sub.
    t->mappedSubresource = sub;
    mapped->pData = t->shadow.data();
    mapped->RowPitch = pitch;
    mapped->DepthPitch = pitch * h;
    return S_OK;
  }

  void Unmap(Resource* resource, uint32_t sub) override {
    core->MakeCurrent();
    if (GlBuffer* b = AsBuffer(resource)) {
      // Only a buffer mapped for writing is uploaded, and always as a whole. A second Unmap finds
      // MapType(0) and does nothing.
      if (b->mappedAs != D3D11_MAP_READ && b->mappedAs != MapType(0)) {
        glNamedBufferSubData(b->name, 0, b->desc_.ByteWidth, b->shadow.data());
        // The version number tells Repack that its converted copy of this buffer is out of date.
        // Any new code that changes a shadow must raise it too, or shaders with repacked blocks
        // keep reading old constants.
        ++b->version;
      }
      b->mappedAs = MapType(0);
      return;
    }
    GlTexture* t = AsTexture(resource);
    if (!t || t->mappedAs == MapType(0) || sub != t->mappedSubresource) return;
    if (t->mappedAs != D3D11_MAP_READ) {
      const uint32_t w = std::max(1u, t->desc_.Width >> sub), h = std::max(1u, t->desc_.Height >> sub);
      glTextureSubImage2D(t->name, static_cast<GLint>(sub), 0, 0, static_cast<GLsizei>(w),
                          static_cast<GLsizei>(h), t->storage->pixelFormat, t->storage->pixelType,
                          t->shadow.data());
    }
    t->mappedAs = MapType(0);
  }

  void UpdateSubresource(Resource* dst, uint32_t sub, const Box* box, const void* src, uint32_t rowPitch,
                         uint32_t) override {
    if (!dst || !src) return;
    core->MakeCurrent();
    Barrier();
    if (GlBuffer* b = AsBuffer(dst)) {
      // For a buffer, left and right of the box are byte positions and the other edges are
      // ignored. No box means the whole buffer. An empty or reversed range is reported and nothing
      // is written.
      const uint32_t left = box ? box->left : 0, right = box ? box->right : b->desc_.ByteWidth;
      if (left >= right || right > b->desc_.ByteWidth)
        return Report("UpdateSubresource: box outside the buffer");
      glNamedBufferSubData(b->name, left, right - left, src);
      // The shadow must follow the GL buffer, because Repack reads constants from the shadow and
      // not from GL. Buffers without a shadow skip this.
      if (!b->shadow.empty()) std::memcpy(b->shadow.data() + left, src, right - left);
      ++b->version;
      return;
    }
    GlTexture* t = AsTexture(dst);
    if (!t || sub >= t->desc_.MipLevels) return;
    const uint32_t w = std::max(1u, t->desc_.Width >> sub), h = std::max(1u, t->desc_.Height >> sub);
    const uint32_t left = box ? box->left : 0, top = box ? box->top : 0;
    const uint32_t right = box ? box->right : w, bottom = box ? box->bottom : h;
    if (left >= right || top >= bottom || right > w || bottom > h)
      return Report("UpdateSubresource: box outside the texture");
    // GL counts row length in texels while the caller gives bytes: a pitch of 1024 with 4-byte
    // texels becomes 256. The division truncates, so the pitch has to be a multiple of the texel
    // size. Zero tells GL that rows are as wide as the region.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowPitch ? static_cast<GLint>(rowPitch / t->storage->bytes) : 0);
    glTextureSubImage2D(t->name, static_cast<GLint>(sub), static_cast<GLint>(left), static_cast<GLint>(top),
                        static_cast<GLsizei>(right - left), static_cast<GLsizei>(bottom - top),
                        t->storage->pixelFormat, t->storage->pixelType, src);
    // Unpack row length is global GL state. Unmap and the copy through memory in CopyResource
    // upload tight rows and would read at the wrong stride if this value were left behind.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }

  void CopyResource(Resource* dst, Resource* src) override {
    if (!dst || !src) return;
    core->MakeCurrent();
    Barrier();
    GlBuffer *bd = AsBuffer(dst), *bs = AsBuffer(src);
    if (bd && bs) {
      if (bd->desc_.ByteWidth != bs->desc_.ByteWidth) return Report("CopyResource: buffer sizes differ");
      glCopyNamedBufferSubData(bs->name, bd->name, 0, 0, bs->desc_.ByteWidth);
      // The copy happens on the GPU, so a destination with a shadow reads it back to keep both
      // equal, and the version is raised for Repack. This readback waits for the GPU; buffers
      // without a shadow avoid it.
      if (!bd->shadow.empty()) {
        glGetNamedBufferSubData(bd->name, 0, bd->desc_.ByteWidth, bd->shadow.data());
        ++bd->version;
      }
      return;
    }
    GlTexture *td = AsTexture(dst), *ts = AsTexture(src);
    // Texel size is compared rather than format, so textures of different formats but equal bytes
    // per texel get past this check. Every mip level is copied, which is why the level counts must
    // match as well.
    if (!td || !ts || td->desc_.Width != ts->desc_.Width || td->desc_.Height != ts->desc_.Height ||
        td->desc_.MipLevels != ts->desc_.MipLevels || td->storage->bytes != ts->storage->bytes)
      return Report("CopyResource: resources differ in kind, size or format");
    for (uint32_t mip = 0; mip < ts->desc_.MipLevels; ++mip) {
      const GLsizei w = static_cast<GLsizei>(std::max(1u, ts->desc_.Width >> mip));
      const GLsizei h = static_cast<GLsizei>(std::max(1u, ts->desc_.Height >> mip));
      // glCopyImageSubData cannot copy between a depth and a colour format, so it is used only
      // when both sides are of the same sort.
      if (td->storage->depth == ts->storage->depth) {
        glCopyImageSubData(ts->name, GL_TEXTURE_2D, static_cast<GLint>(mip), 0, 0, 0, td->name, GL_TEXTURE_2D,
                           static_cast<GLint>(mip), 0, 0, 0, w, h, 1);
      } else {
        // Depth to colour (a staging copy of a depth buffer): through memory.
        std::vector<uint8_t> bytes(size_t(w) * h * ts->storage->bytes);
        glGetTextureImage(ts->name, static_cast<GLint>(mip), ts->storage->pixelFormat, ts->storage->pixelType,
                          static_cast<GLsizei>(bytes.size()), bytes.data());
        // The upload format follows the destination: a depth source implies a colour destination,
        // written as GL_RED, and the reverse writes GL_DEPTH_COMPONENT. GL_FLOAT reads one 32-bit
        // value per texel from the bytes just fetched.
        glTextureSubImage2D(td->name, static_cast<GLint>(mip), 0, 0, w, h,
                            ts->storage->depth ? GL_RED : GL_DEPTH_COMPONENT, GL_FLOAT, bytes.data());
      }
    }
  }

  // --- queries ---

  void Begin(Query* query) override {
    if (query && static_cast<GlQuery*>(query)->desc.Query != D3D11_QUERY_TIMESTAMP_DISJOINT)
      Report("Begin: only disjoint queries have a beginning");
  }

  void End(Query* query) override {
    if (!query) return;
    auto* q = static_cast<GlQuery*>(query);
    // A disjoint query is complete as soon as it is marked issued, since GetData answers it with
    // constants. Timestamps go on to take a clock value.
    q->issued = true;
    if (q->desc.Query != D3D11_QUERY_TIMESTAMP) return;
    core->MakeCurrent();
    if (core->cpuTimestamps) {
      // The CPU clock says nothing about queued GPU work, so everything issued before must finish
      // first for the time to cover it. The GL path instead queues the query and does not wait.
      glFinish();
      q->cpuTicks = CpuNanoseconds();
    } else {
      glQueryCounter(q->name, GL_TIMESTAMP);
    }
  }

  HRESULT GetData(Query* query, void* data, uint32_t size, uint32_t) override {
    if (!query) return E_INVALIDARG;
    auto* q = static_cast<GlQuery*>(query);
    // A timestamp is one 64-bit number; the disjoint result is a 64-bit frequency and a 32-bit
    // flag, padded to 16 bytes. Passing null data skips the size check and only asks whether the
    // result is ready.
    const uint32_t need = q->desc.Query == D3D11_QUERY_TIMESTAMP ? 8u : 16u;
    if (data && size != need) return E_INVALIDARG;
    if (!q->issued) return S_FALSE;
    if (q->desc.Query == D3D11_QUERY_TIMESTAMP_DISJOINT) {
      if (data) {
        // Both timestamp sources count nanoseconds, hence 1,000,000,000 ticks per second, and the
        // flag reports the interval as not disjoint.
        QueryDataTimestampDisjoint r{1000000000ull, 0};
        std::memcpy(data, &r, sizeof r);
      }
      return S_OK;
    }
    uint64_t ticks = q->cpuTicks;
    if (!core->cpuTimestamps) {
      core->MakeCurrent();
      GLint available = 0;
      glGetQueryObjectiv(q->name, GL_QUERY_RESULT_AVAILABLE, &available);
      // S_FALSE means "ask again later" and is not an error. Checking availability first matters
      // because fetching GL_QUERY_RESULT too early would block until the GPU gets there.
      if (!available) return S_FALSE;
      glGetQueryObjectui64v(q->name, GL_QUERY_RESULT, &ticks);
    }
    if (data) std::memcpy(data, &ticks, 8);
    return S_OK;
  }

  // --- getters ---

  void IAGetInputLayout(InputLayout** l) override { Give(layout_, l); }
  void IAGetPrimitiveTopology(PrimitiveTopology* t) override {
    if (t) *t = topology_;
  }
  void IAGetVertexBuffers(uint32_t start, uint32_t n, Buffer** buffers, uint32_t* strides,
                          uint32_t* offsets) override {
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t s = start + i;
      // Nulled before the range check, so a caller asking for slots past the end gets null buffers
      // it can handle normally. Strides and offsets for those slots are left untouched.
      if (buffers) buffers[i] = nullptr;
      if (s >= kVbSlots) continue;
      if (buffers) Give(vb_[s], &buffers[i]);
      if (strides) strides[i] = vbStride_[s];
      if (offsets) offsets[i] = vbOffset_[s];
    }
  }
  void VSGetShader(VertexShader** s, ClassInstance**, uint32_t* n) override {
    Give(vs_, s);
    if (n) *n = 0;
  }
  void GSGetShader(GeometryShader** s, ClassInstance**, uint32_t* n) override {
    Give(gs_, s);
    if (n) *n = 0;
  }
  void PSGetShader(PixelShader** s, ClassInstance**, uint32_t* n) override {
    Give(ps_, s);
    if (n) *n = 0;
  }
  void PSGetShaderResources(uint32_t start, uint32_t n, ShaderResourceView** views) override {
    for (uint32_t i = 0; views && i < n; ++i) {
      // Slots past the end give null, and each non-null view carries a reference the caller must
      // release.
      views[i] = nullptr;
      if (start + i < kSrvSlots) Give(stages_[kPs].srv[start + i], &views[i]);
    }
  }
  void PSGetSamplers(uint32_t start, uint32_t n, SamplerState** samplers) override {
    for (uint32_t i = 0; samplers && i < n; ++i) {
      samplers[i] = nullptr;
      if (start + i < kSamplerSlots) Give(stages_[kPs].sampler[start + i], &samplers[i]);
    }
  }
  void RSGetState(RasterizerState** s) override { Give(rs_, s); }
  void OMGetBlendState(BlendState** s, float factor[4], uint32_t* mask) override {
    Give(blend_, s);
    if (factor) std::memcpy(factor, blendFactor_, sizeof blendFactor_);
    if (mask) *mask = sampleMask_;
  }
  void OMGetDepthStencilState(DepthStencilState** s, uint32_t* ref) override {
    Give(dss_, s);
    if (ref) *ref = stencilRef_;
  }
  void OMGetRenderTargets(uint32_t n, RenderTargetView** views, DepthStencilView** depth) override {
    for (uint32_t i = 0; views && i < n; ++i) {
      views[i] = nullptr;
      if (i < kRtvSlots) Give(rtv_[i], &views[i]);
    }
    Give(dsv_, depth);
  }

  void ClearState() override {
    layout_ = nullptr;
    topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    for (uint32_t i = 0; i < kVbSlots; ++i) {
      vb_[i] = nullptr;
      vbStride_[i] = vbOffset_[i] = 0;
    }
    // One bit for each of the 16 vertex buffer slots, so the next draw writes all of them to the
    // vertex array, empty ones included.
    vbDirty_ = 0xFFFF;
    layoutDirty_ = true;
    IASetIndexBuffer(nullptr, DXGI_FORMAT_UNKNOWN, 0);
    vs_ = nullptr;
    ps_ = nullptr;
    gs_ = nullptr;
    cs_ = nullptr;
    for (StageSlots& st : stages_) {
      for (auto& s : st.srv) s = nullptr;
      for (auto& b : st.cb) b = nullptr;
      for (auto& s : st.sampler) s = nullptr;
    }
    for (auto& u : csUav_) u = nullptr;
    for (auto& u : omUav_) u = nullptr;
    for (auto& r : rtv_) r = nullptr;
    dsv_ = nullptr;
    rs_ = nullptr;
    blend_ = nullptr;
    dss_ = nullptr;
    for (float& f : blendFactor_) f = 1.0f;
    sampleMask_ = kFullSampleMask;
    stencilRef_ = 0;
    viewport_ = Viewport{};
    hasViewport_ = false;
    // This only resets the stored state; GL catches up at the next draw through these flags. The
    // binding cache, attached_, graphicsBound_ and boundCompute_ are left alone on purpose, as
    // they record what GL has bound and that has not changed.
    fbDirty_ = rsDirty_ = blendDirty_ = dssDirty_ = viewportDirty_ = pipelineDirty_ = true;
  }

  // Declared before the other members and therefore destroyed after them, so the GL core outlives
  // whatever they still hold.
  CoreRef core;

 private:
  // These values index stages_, so its size must grow with them.
  enum { kVs = 0, kPs = 1, kGs = 2, kCs = 3 };

  // Draws and dispatches with nothing to run are skipped; saying so once is enough.
  enum Once { kNoIndexBuffer, kNoComputeShader, kNoVertexShader, kOnceCount };
  void ReportOnce(Once which, const char* text) {
    // The flags last for the life of the context and ClearState does not reset them, so each kind
    // of skipped call is reported once, not once per frame.
    if (reported_[which]) return;
    reported_[which] = true;
    Report("%s", text);
  }

  void Limit(const char* what) { Report("%s: slot beyond what the stage supports", what); }

  void SetSrv(int stage, uint32_t start, uint32_t n, ShaderResourceView* const* views) {
    for (uint32_t i = 0; i < n; ++i) {
      // Stops at the first slot out of range and keeps what was stored before it: start 126 with n
      // 4 sets 126 and 127, then reports. SetCb and SetSampler do the same. A null array unbinds
      // the whole range.
      if (start + i >= kSrvSlots) return Limit("SetShaderResources");
      stages_[stage].srv[start + i] = Ref<ShaderResourceView>(views ? views[i] : nullptr);
    }
  }
  void SetCb(int stage, uint32_t start, uint32_t n, Buffer* const* buffers) {
    for (uint32_t i = 0; i < n; ++i) {
      if (start + i >= kCbSlots) return Limit("SetConstantBuffers");
      stages_[stage].cb[start + i] = Ref<Buffer>(buffers ? buffers[i] : nullptr);
    }
  }
  void SetSampler(int stage, uint32_t start, uint32_t n, SamplerState* const* samplers) {
    for (uint32_t i = 0; i < n; ++i) {
      if (start + i >= kSamplerSlots) return Limit("SetSamplers");
      stages_[stage].sampler[start + i] = Ref<SamplerState>(samplers ? samplers[i] : nullptr);
    }
  }

  // The hidden counter takes its initial value when the view is bound; kKeepUavCounter keeps it.
  void SetCounter(UnorderedAccessView* view, uint32_t initial) {
    if (!view || initial == kKeepUavCounter) return;
    auto* u = static_cast<GlUav*>(view);
    if (!u->counter) return;
    core->MakeCurrent();
    // Counter increments by earlier shaders must be complete before the CPU writes the new value,
    // or they could be applied on top of it.
    Barrier();
    glNamedBufferSubData(u->counter, 0, 4, &initial);
  }

  void SetTargets(uint32_t n, RenderTargetView* const* views, DepthStencilView* depth) {
    // Too many targets are reported and cut to eight, and the first eight still take effect.
    if (n > kRtvSlots) {
      Limit("OMSetRenderTargets");
      n = kRtvSlots;
    }
    for (uint32_t i = 0; i < kRtvSlots; ++i) {
      // Slots from n upward become null, so a call always replaces the full set of targets.
      // Unchanged slots are skipped, so setting the same targets again leaves fbDirty_ alone and
      // costs no framebuffer work.
      RenderTargetView* v = i < n && views ? views[i] : nullptr;
      if (v == rtv_[i].Get()) continue;
      rtv_[i] = Ref<RenderTargetView>(v);
      fbDirty_ = true;
    }
    if (depth != dsv_.Get()) {
      dsv_ = Ref<DepthStencilView>(depth);
      fbDirty_ = true;
    }
  }

  // Makes image and shader-storage writes of earlier work visible to whatever comes next.
  void Barrier() {
    if (!pendingBarrier_) return;
    // The barrier covers every kind of later access, since this point does not know whether the
    // data will be sampled, fetched or copied. The flag keeps it to one barrier per batch of
    // shader writes.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    pendingBarrier_ = false;
  }

  // --- apply ---

  void Attach(GLenum attachment, uint32_t index, GLuint texture, GLint mip) {
    // attached_ mirrors the framebuffer object. Its initial zeros match a new framebuffer, which
    // has nothing attached, so empty slots cause no GL calls on the first draw.
    if (attached_[index].texture == texture && attached_[index].mip == mip) return;
    glNamedFramebufferTexture(fbo_, attachment, texture, mip);
    attached_[index] = {texture, mip};
  }

  void ApplyFramebuffer() {
    if (!fbDirty_) return;
    fbDirty_ = false;
    GLenum drawBuffers[kRtvSlots];
    bool any = false;
    for (uint32_t i = 0; i < kRtvSlots; ++i) {
      const GlRtv* r = static_cast<GlRtv*>(rtv_[i].Get());
      // All eight slots are visited, so a target that was unbound is detached and does not linger
      // from an earlier draw. Slot i always feeds attachment i, with GL_NONE in drawBuffers for
      // the gaps.
      Attach(GL_COLOR_ATTACHMENT0 + i, i, r ? r->view.texture : 0, r ? static_cast<GLint>(r->view.mip) : 0);
      drawBuffers[i] = r ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
      any |= r != nullptr;
    }
    if (std::memcmp(drawBuffers, drawBuffers_, sizeof drawBuffers) != 0) {
      glNamedFramebufferDrawBuffers(fbo_, kRtvSlots, drawBuffers);
      std::memcpy(drawBuffers_, drawBuffers, sizeof drawBuffers);
    }
    const GlDsv* d = static_cast<GlDsv*>(dsv_.Get());
    Attach(GL_DEPTH_ATTACHMENT, kRtvSlots, d ? d->view.texture : 0, d ? static_cast<GLint>(d->view.mip) : 0);
    any |= d != nullptr;
    if (!any) {
      // No attachment: rasterise over the viewport's size (pixel shaders writing UAVs only).
      const GLint w = std::max<GLint>(1, static_cast<GLint>(viewport_.TopLeftX + viewport_.Width));
      const GLint h = std::max<GLint>(1, static_cast<GLint>(viewport_.TopLeftY + viewport_.Height));
      glNamedFramebufferParameteri(fbo_, GL_FRAMEBUFFER_DEFAULT_WIDTH, w);
      glNamedFramebufferParameteri(fbo_, GL_FRAMEBUFFER_DEFAULT_HEIGHT, h);
    }
  }

  void ApplyFixedFunction() {
    if (rsDirty_) {
      rsDirty_ = false;
      // What applies when no state object is bound: solid fill, back faces culled, clockwise front
      // faces, no bias, depth clipping on. GetDesc overwrites it when there is one.
      RasterizerDesc r{D3D11_FILL_SOLID, D3D11_CULL_BACK, false, 0, 0.0f, 0.0f, true, false, false, false};
      if (rs_) static_cast<GlRasterizerState*>(rs_.Get())->GetDesc(&r);
      if (r.CullMode == D3D11_CULL_NONE) {
        glDisable(GL_CULL_FACE);
      } else {
        glEnable(GL_CULL_FACE);
        glCullFace(r.CullMode == D3D11_CULL_FRONT ? GL_FRONT : GL_BACK);
      }
      glFrontFace(r.FrontCounterClockwise ? GL_CCW : GL_CW);
      glPolygonMode(GL_FRONT_AND_BACK, r.FillMode == D3D11_FILL_WIREFRAME ? GL_LINE : GL_FILL);
      // The logic is inverted: GL_DEPTH_CLAMP switches off clipping at the near and far planes, so
      // it is enabled exactly when the platform state turns depth clipping off.
      if (r.DepthClipEnable) {
        glDisable(GL_DEPTH_CLAMP);
      } else {
        glEnable(GL_DEPTH_CLAMP);
      }
      if (r.DepthBias != 0 || r.SlopeScaledDepthBias != 0.0f) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(r.SlopeScaledDepthBias, static_cast<float>(r.DepthBias));
      } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
      }
    }
    if (blendDirty_) {
      blendDirty_ = false;
      BlendDesc b{};
      if (blend_) {
        static_cast<GlBlendState*>(blend_.Get())->GetDesc(&b);
      } else {
        // A zeroed description would mask out every colour channel, so without a blend state the
        // write masks must be set to "all". Blending itself stays off.
        for (auto& rt : b.RenderTarget) rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
      }
      for (GLuint i = 0; i < kRtvSlots; ++i) {
        // Unless blending is independent per target, entry 0 governs all eight, and the other
        // entries may hold anything.
        const RenderTargetBlendDesc& rt = b.IndependentBlendEnable ? b.RenderTarget[i] : b.RenderTarget[0];
        if (rt.BlendEnable) {
          glEnablei(GL_BLEND, i);
          glBlendFuncSeparatei(i, GlBlend(rt.SrcBlend), GlBlend(rt.DestBlend), GlBlend(rt.SrcBlendAlpha),
                               GlBlend(rt.DestBlendAlpha));
          glBlendEquationSeparatei(i, GlBlendOp(rt.BlendOp), GlBlendOp(rt.BlendOpAlpha));
        } else {
          glDisablei(GL_BLEND, i);
        }
        // Without a pixel shader nothing reaches the colour targets.
        const uint8_t m = colorWrites_ ? rt.RenderTargetWriteMask : 0;
        // The mask has one bit per channel, red lowest: a mask of 7 writes red, green and blue and
        // leaves alpha untouched.
        glColorMaski(i, m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1);
      }
      glBlendColor(blendFactor_[0], blendFactor_[1], blendFactor_[2], blendFactor_[3]);
      if (b.AlphaToCoverageEnable) {
        glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
      } else {
        glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
      }
    }
    if (dssDirty_) {
      dssDirty_ = false;
      // The default without a state object: depth test on, depth writes on, and a fragment passes
      // when its depth is less than the stored one.
      DepthStencilDesc d{true, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS, false, 0, 0, {}, {}};
      if (dss_) static_cast<GlDepthStencilState*>(dss_.Get())->GetDesc(&d);
      if (d.DepthEnable) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GlCompare(d.DepthFunc));
      } else {
        glDisable(GL_DEPTH_TEST);
      }
      glDepthMask(d.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL ? GL_TRUE : GL_FALSE);
    }
    if (viewportDirty_) {
      viewportDirty_ = false;
      glViewportIndexedf(0, viewport_.TopLeftX, viewport_.TopLeftY, viewport_.Width, viewport_.Height);
      glDepthRangeIndexed(0, viewport_.MinDepth, viewport_.MaxDepth);
    }
  }

  void ApplyInputAssembly() {
    if (layoutDirty_) {
      layoutDirty_ = false;
      // Attributes of the previous layout are switched off first. One that the new layout lacks
      // would otherwise stay enabled and keep reading from its old slot.
      for (GLuint loc : enabledAttributes_) glDisableVertexArrayAttrib(vao_, loc);
      enabledAttributes_.clear();
      if (layout_) {
        for (const GlAttribute& a : static_cast<GlInputLayout*>(layout_.Get())->attributes) {
          glEnableVertexArrayAttrib(vao_, a.location);
          enabledAttributes_.push_back(a.location);
          const FormatInfo* f = a.format;
          if (f->integer) {
            glVertexArrayAttribIFormat(vao_, a.location, static_cast<GLint>(f->components), f->pixelType,
                                       a.offset);
          } else if (f->pixelType == GL_UNSIGNED_BYTE) {
            // GL_TRUE asks for normalisation, so a byte of 255 reaches the shader as 1.0 and not
            // as 255.0.
            glVertexArrayAttribFormat(vao_, a.location, static_cast<GLint>(f->components), GL_UNSIGNED_BYTE,
                                      GL_TRUE, a.offset);
          } else {
            glVertexArrayAttribFormat(vao_, a.location, static_cast<GLint>(f->components), GL_FLOAT, GL_FALSE,
                                      a.offset);
          }
          glVertexArrayAttribBinding(vao_, a.location, a.slot);
          // A GL divisor of 0 means "advance per vertex", so per-instance data with a step rate of
          // 0 is raised to 1. The divisor belongs to the slot and not to the attribute, so all
          // attributes of one slot should agree; the last one set wins.
          glVertexArrayBindingDivisor(vao_, a.slot, a.perInstance ? std::max(1u, a.stepRate) : 0);
        }
      }
    }
    for (uint32_t s = 0; vbDirty_ && s < kVbSlots; ++s) {
      if (!(vbDirty_ & (1u << s))) continue;
      const GlBuffer* b = static_cast<GlBuffer*>(vb_[s].Get());
      // GL stores offset and stride with the buffer, so a change of any of them rewrites the slot.
      // A slot without a buffer gets name 0, which unbinds it.
      glVertexArrayVertexBuffer(vao_, s, b ? b->name : 0, vbOffset_[s], static_cast<GLsizei>(vbStride_[s]));
    }
    vbDirty_ = 0;
  }

  // --- GL binding cache: skips calls that would bind what is already bound ---

  static constexpr uint32_t kCached = 256;
  // No real object is expected to have this name, so a cache entry holding it never matches and
  // the next bind goes through. Zero would not do, since it means "nothing bound" and is a valid
  // state to cache.
  static constexpr GLuint kUnknown = 0xFFFFFFFFu;
  struct BoundBuffer {
    GLuint name = kUnknown;
    GLintptr offset = 0;
    GLsizeiptr size = 0;
  };
  struct BoundImage {
    GLuint name = kUnknown;
    GLint mip = 0;
    GLenum format = 0;
  };

  void ForgetBindingsIfObjectsDied() {
    // GL may give a deleted object's name to a new one, and deletion also undoes bindings. A
    // cached name could then match while GL has something else bound, so any deletion since the
    // last look empties the whole cache.
    if (core->deletions == seenDeletions_) return;
    seenDeletions_ = core->deletions;
    std::fill(std::begin(boundTexture_), std::end(boundTexture_), kUnknown);
    std::fill(std::begin(boundSampler_), std::end(boundSampler_), kUnknown);
    std::fill(std::begin(boundUniform_), std::end(boundUniform_), BoundBuffer{});
    std::fill(std::begin(boundStorage_), std::end(boundStorage_), BoundBuffer{});
    std::fill(std::begin(boundImage_), std::end(boundImage_), BoundImage{});
  }

  void BindTexture(GLuint unit, GLuint texture) {
    // Units at or beyond kCached have no cache entry and are bound on every call. The other Bind
    // helpers treat them the same way.
    if (unit < kCached && boundTexture_[unit] == texture) return;
    glBindTextureUnit(unit, texture);
    if (unit < kCached) boundTexture_[unit] = texture;
  }
  void BindSampler(GLuint unit, GLuint sampler) {
    if (unit < kCached && boundSampler_[unit] == sampler) return;
    glBindSampler(unit, sampler);
    if (unit < kCached) boundSampler_[unit] = sampler;
  }
  // size 0: the whole buffer.
  void BindBuffer(GLenum target, GLuint binding, GLuint buffer, GLintptr offset, GLsizeiptr size) {
    BoundBuffer* cache =
        binding < kCached ? &(target == GL_UNIFORM_BUFFER ? boundUniform_ : boundStorage_)[binding] : nullptr;
    if (cache && cache->name == buffer && cache->offset == offset && cache->size == size) return;
    // GL refuses a range of size 0, so that case means the whole buffer. Unbinding, with buffer 0,
    // takes this route too.
    if (size == 0 || buffer == 0) {
      glBindBufferBase(target, binding, buffer);
    } else {
      glBindBufferRange(target, binding, buffer, offset, size);
    }
    if (cache) *cache = {buffer, offset, size};
  }
  void BindImage(GLuint unit, GLuint texture, GLint mip, GLenum format) {
    BoundImage* cache = unit < kCached ? &boundImage_[unit] : nullptr;
    if (cache && cache->name == texture && cache->mip == mip && cache->format == format) return;
    glBindImageTexture(unit, texture, mip, GL_FALSE, 0, GL_READ_WRITE, format);
    if (cache) *cache = {texture, mip, format};
  }

  // A constant buffer whose packing GL cannot express binds through a block in GL's layout,
  // rebuilt whenever the buffer's contents changed.
  GLuint Repack(GlShader& shader, size_t index, const GlBuffer* buf) {
    const Binding& b = shader.code.bindings[index];
    GlShader::Repacked& r = shader.repacked[index];
    // The converted buffer is created on first use and kept with the shader, one per binding.
    // GL_DYNAMIC_STORAGE_BIT is required because storage made this way could not be changed by
    // glNamedBufferSubData without it.
    if (!r.buffer) {
      glCreateBuffers(1, &r.buffer);
      glNamedBufferStorage(r.buffer, b.glSize, nullptr, GL_DYNAMIC_STORAGE_BIT);
    }
    // Rebuilt only if another source buffer is bound or its contents changed, so repeated draws
    // with the same constants cost two comparisons.
    if (r.source != buf || r.version != buf->version) {
      repackBytes_.assign(b.glSize, 0);
      for (const RepackRange& range : b.repack) {
        // Each range moves bytes from the platform's offset to GL's and is cut to whichever side
        // ends first: 16 bytes from offset 56 of a 64-byte shadow copy only 8. Ranges that start
        // past either end are dropped, and bytes no range fills stay zero.
        if (range.src >= buf->shadow.size() || range.dst >= b.glSize) continue;
        const size_t n = std::min<size_t>({range.size, buf->shadow.size() - range.src, b.glSize - range.dst});
        std::memcpy(repackBytes_.data() + range.dst, buf->shadow.data() + range.src, n);
      }
      glNamedBufferSubData(r.buffer, 0, b.glSize, repackBytes_.data());
      r.source = buf;
      r.version = buf->version;
    }
    return r.buffer;
  }

  void BindResources(GlShader& shader, StageSlots& slots, Ref<UnorderedAccessView>* uavs) {
    // Must precede the first Bind call, since those trust the cache.
    ForgetBindingsIfObjectsDied();
    // Driven by what the shader declares, not by what is bound, so slots the shader does not use
    // cost nothing. A declared slot that is empty or out of range gets an explicit unbind, so that
    // nothing from an earlier shader shows through.
    for (size_t index = 0; index < shader.code.bindings.size(); ++index) {
      const Binding& b = shader.code.bindings[index];
      for (uint32_t k = 0; k < b.count; ++k) {
        // An array binding covers consecutive registers and GL bindings: reg 3, glBinding 10 and
        // count 2 map register 3 to 10 and register 4 to 11.
        const uint32_t reg = b.reg + k, gb = b.glBinding + k;
        switch (b.kind) {
          case BindingKind::UniformBlock: {
            const GlBuffer* buf = reg < kCbSlots ? static_cast<GlBuffer*>(slots.cb[reg].Get()) : nullptr;
            if (buf && !b.repack.empty()) {
              BindBuffer(GL_UNIFORM_BUFFER, gb, Repack(shader, index, buf), 0, 0);
            } else {
              BindBuffer(GL_UNIFORM_BUFFER, gb, buf ? buf->name : 0, 0, 0);
            }
            break;
          }
          case BindingKind::Texture: {
            const GlSrv* srv = reg < kSrvSlots ? static_cast<GlSrv*>(slots.srv[reg].Get()) : nullptr;
            BindTexture(gb, srv ? srv->view.texture : 0);
            // GL attaches a sampler to each texture unit, so one is always chosen. The
            // application's sampler is used only for a non-integer 2D texture whose binding names
            // a sampler register; integer textures count as incomplete under linear filtering. If
            // that register is empty, defaultSampler stands in.
            GLuint sampler = core->pointSampler;
            if (srv && srv->view.target == GL_TEXTURE_2D && b.samplerReg != kNoSampler &&
                !srv->view.format->integer) {
              const uint32_t s = b.samplerReg + k;
              const GlSamplerState* st =
                  s < kSamplerSlots ? static_cast<GlSamplerState*>(slots.sampler[s].Get()) : nullptr;
              sampler = st ? st->name : core->defaultSampler;
            }
            BindSampler(gb, sampler);
            break;
          }
          case BindingKind::StorageSrv: {
            const GlSrv* srv = reg < kSrvSlots ? static_cast<GlSrv*>(slots.srv[reg].Get()) : nullptr;
            BindStorage(gb, srv ? &srv->view : nullptr);
            break;
          }
          case BindingKind::StorageUav: {
            const GlUav* uav = reg < kUavSlots ? static_cast<GlUav*>(uavs[reg].Get()) : nullptr;
            BindStorage(gb, uav ? &uav->view : nullptr);
            break;
          }
          case BindingKind::Counter: {
            const GlUav* uav = reg < kUavSlots ? static_cast<GlUav*>(uavs[reg].Get()) : nullptr;
            BindBuffer(GL_SHADER_STORAGE_BUFFER, gb, uav ? uav->counter : 0, 0, 0);
            break;
          }
          case BindingKind::Image: {
            const GlUav* uav = reg < kUavSlots ? static_cast<GlUav*>(uavs[reg].Get()) : nullptr;
            if (uav && uav->view.texture && uav->view.format) {
              BindImage(gb, uav->view.texture, static_cast<GLint>(uav->view.mip), uav->view.format->internal);
            } else {
              // Even an unbind must name a valid image format, so GL_R32UI serves as a harmless
              // choice. Views without a texture or format end up here.
              BindImage(gb, 0, 0, GL_R32UI);
            }
            break;
          }
        }
      }
    }
  }

  void BindStorage(GLuint binding, const ViewTarget* v) {
    if (!v || !v->buffer) {
      BindBuffer(GL_SHADER_STORAGE_BUFFER, binding, 0, 0, 0);
      return;
    }
    GLsizeiptr size = v->size;
    // GL limits how much of a buffer one storage block may expose, so a larger view is cut to that
    // limit. The warning appears once per context, while the cut is made on every bind.
    if (size > core->maxStorageBlock) {
      if (!storageWarned_)
        Report(
            "a structured view larger than the driver's largest storage block is bound only in its first "
            "%lld bytes",
            static_cast<long long>(core->maxStorageBlock));
      storageWarned_ = true;
      size = core->maxStorageBlock;
    }
    BindBuffer(GL_SHADER_STORAGE_BUFFER, binding, v->buffer, v->offset, size);
  }

  static bool WritesUavs(const GlShader* s) {
    if (!s) return false;
    for (const Binding& b : s->code.bindings) {
      // Judged by the kind of binding the shader declares, not by whether it really writes. That
      // can cause an unneeded barrier but does not miss a declared writer.
      if (b.kind == BindingKind::Image || b.kind == BindingKind::StorageUav || b.kind == BindingKind::Counter)
        return true;
    }
    return false;
  }

  bool PrepareDraw() {
    GlShader* vs = ShaderOf(vs_.Get());
    // Returns before anything is applied, so the dirty flags survive and take effect at the next
    // draw that has a vertex shader.
    if (!vs) {
      ReportOnce(kNoVertexShader, "Draw: no vertex shader bound; draws without one do nothing");
      return false;
    }
    GlShader* ps = ShaderOf(ps_.Get());
    GlShader* gs = ShaderOf(gs_.Get());
    core->MakeCurrent();
    Barrier();
    if (pipelineDirty_) {
      pipelineDirty_ = false;
      // A change between having a pixel shader and having none alters the colour masks, which are
      // set along with blending. This therefore has to come before ApplyFixedFunction, which reads
      // colorWrites_ when blendDirty_ is set.
      if (colorWrites_ != (ps != nullptr)) {
        colorWrites_ = ps != nullptr;
        blendDirty_ = true;
      }
      glUseProgramStages(graphicsPipeline_, GL_VERTEX_SHADER_BIT, vs->program);
      glUseProgramStages(graphicsPipeline_, GL_FRAGMENT_SHADER_BIT, ps ? ps->program : 0);
      glUseProgramStages(graphicsPipeline_, GL_GEOMETRY_SHADER_BIT, gs ? gs->program : 0);
    }
    if (!graphicsBound_) {
      glBindProgramPipeline(graphicsPipeline_);
      graphicsBound_ = true;
    }
    ApplyFramebuffer();
    ApplyFixedFunction();
    ApplyInputAssembly();
    BindResources(*vs, stages_[kVs], omUav_);
    if (gs) BindResources(*gs, stages_[kGs], omUav_);
    if (ps) BindResources(*ps, stages_[kPs], omUav_);
    // Plain assignment loses nothing, because Barrier above has already settled earlier writes. It
    // records the writes of the draw the caller issues next, so from here on nothing may call
    // Barrier before that draw.
    pendingBarrier_ = WritesUavs(ps) || WritesUavs(gs);
    return true;
  }

  GLuint boundTexture_[kCached], boundSampler_[kCached];
  BoundBuffer boundUniform_[kCached], boundStorage_[kCached];
  BoundImage boundImage_[kCached];
  // The caches above are not initialised where they are declared. This starting value differs from
  // any realistic deletion count, so the first BindResources fills them with kUnknown before they
  // are read.
  uint64_t seenDeletions_ = ~0ull;
  struct Attached {
    GLuint texture = 0;
    GLint mip = 0;
  };
  // One entry per colour slot plus a last one, at index kRtvSlots, for depth.
  Attached attached_[kRtvSlots + 1];
  GLenum drawBuffers_[kRtvSlots] = {};
  std::vector<uint8_t> repackBytes_;
  GLuint vao_ = 0, fbo_ = 0, graphicsPipeline_ = 0, computePipeline_ = 0, boundCompute_ = 0;
  bool graphicsBound_ = false;
  bool colorWrites_ = true;
  bool reported_[kOnceCount] = {};
  std::vector<GLuint> enabledAttributes_;

  Ref<InputLayout> layout_;
  PrimitiveTopology topology_ = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
  Ref<Buffer> vb_[kVbSlots];
  uint32_t vbStride_[kVbSlots] = {}, vbOffset_[kVbSlots] = {};
  // Bit s is set when slot s changed since the last draw; for slots 0 and 2 the value is 5.
  uint32_t vbDirty_ = 0;
  Ref<Buffer> ib_;
  Format ibFormat_ = DXGI_FORMAT_UNKNOWN;
  uint32_t ibOffset_ = 0;

  Ref<VertexShader> vs_;
  Ref<PixelShader> ps_;
  Ref<GeometryShader> gs_;
  Ref<ComputeShader> cs_;
  StageSlots stages_[4];
  Ref<UnorderedAccessView> csUav_[kUavSlots];
  Ref<UnorderedAccessView> omUav_[kUavSlots];

  Ref<RasterizerState> rs_;
  Viewport viewport_{};
  bool hasViewport_ = false;
  Ref<RenderTargetView> rtv_[kRtvSlots];
  Ref<DepthStencilView> dsv_;
  Ref<BlendState> blend_;
  float blendFactor_[4] = {1, 1, 1, 1};
  uint32_t sampleMask_ = kFullSampleMask;
  Ref<DepthStencilState> dss_;
  uint32_t stencilRef_ = 0;

  bool fbDirty_ = true, rsDirty_ = true, blendDirty_ = true, dssDirty_ = true, viewportDirty_ = true;
  bool pipelineDirty_ = true, layoutDirty_ = true, pendingBarrier_ = false, storageWarned_ = false;
};

}  // namespace

// Construction makes GL calls straight away, so core must already be able to make its GL context
// current.
Context* NewContext(CoreRef core) { return new GlContext(std::move(core)); }

}  // namespace gfx::gl
