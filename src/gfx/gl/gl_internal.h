// The OpenGL 4.5 backend's objects. Private to src/gfx/gl/.
//
// Conventions: glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE) and clockwise front faces give the
// platform's clip space, viewport origin and memory row order with no flip in shaders; the back
// buffer is an ordinary texture that Present flips into the window.
//
// Every object holds the shared GL core (the GL context), makes it current before touching GL,
// and deletes its GL names on destruction.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "gfx/hlsl/hlsl_blob.h"
#include "platform/platform.h"

namespace gfx::gl {

// --- GL context ---

class Core {
 public:
  virtual ~Core() = default;
  // Makes this context current on the calling thread (cheap when it already is).
  void MakeCurrent();
  // True when timer queries cannot be trusted (software rasterisers).
  bool cpuTimestamps = false;
  // Objects every draw may need: the point sampler for textures read without one, the default
  // sampler for a null sampler slot.
  GLuint pointSampler = 0;
  GLuint defaultSampler = 0;
  // Counts deletions of GL objects, so that caches of what is bound (GL reuses names) know when
  // to forget.
  uint64_t deletions = 0;
  // GL_MAX_SHADER_STORAGE_BLOCK_SIZE (128 MiB on llvmpipe).
  GLsizeiptr maxStorageBlock = 134217728;
  // "GL_RENDERER, OpenGL GL_VERSION", read when the context is made.
  std::string adapter;

 protected:
  virtual void DoMakeCurrent() = 0;
  // Deletes the core's own GL objects and forgets the context; called by the destructors of
  // the concrete cores while their context still exists.
  void Retire();
};
using CoreRef = std::shared_ptr<Core>;

// Writes "gfx_gl: <text>\n" to the debug output, the text formatted with the C rules, whole.
void Report(const char* format, ...) PENUMBRIX_PRINTF_FORMAT(1, 2);

// --- formats ---

struct FormatInfo {
  Format format;
  GLenum internal;  // sized internal format
  GLenum pixelFormat;
  GLenum pixelType;
  uint32_t bytes;
  uint32_t components;
  bool integer;
  bool depth;
};
// Null for formats the backend does not support.
const FormatInfo* FindFormat(Format format);
GLenum GlCompare(ComparisonFunc f);

// --- resources ---

class GlBuffer final : public RefCounted<Buffer> {
 public:
  GlBuffer(CoreRef core, const BufferDesc& desc);
  ~GlBuffer() override;
  void GetType(ResourceDimension* d) override { *d = D3D11_RESOURCE_DIMENSION_BUFFER; }
  void GetDesc(BufferDesc* desc) override { *desc = desc_; }

  CoreRef core;
  BufferDesc desc_;
  GLuint name = 0;
  std::vector<uint8_t> shadow;  // Map's memory (dynamic, staging) and the CPU copy of constant buffers
  MapType mappedAs = MapType(0);
  uint64_t version = 0;  // counts content changes made through the CPU, for repacked constant buffers
};

class GlTexture final : public RefCounted<Texture2D> {
 public:
  GlTexture(CoreRef core, const Texture2DDesc& desc);
  ~GlTexture() override;
  void GetType(ResourceDimension* d) override { *d = D3D11_RESOURCE_DIMENSION_TEXTURE2D; }
  void GetDesc(Texture2DDesc* desc) override { *desc = desc_; }

  CoreRef core;
  Texture2DDesc desc_;
  const FormatInfo* storage = nullptr;  // the format the GL texture was created with
  GLuint name = 0;
  std::vector<uint8_t> shadow;
  MapType mappedAs = MapType(0);
  uint32_t mappedSubresource = 0;
};

GlBuffer* AsBuffer(Resource* r);
GlTexture* AsTexture(Resource* r);

// --- views ---

// What a view binds: a texture (2D, a texture view or a buffer texture) or a buffer range.
struct ViewTarget {
  Ref<Resource> resource;
  GLuint texture = 0;        // GL texture name (for buffers: the buffer texture)
  GLenum target = 0;         // GL_TEXTURE_2D or GL_TEXTURE_BUFFER; 0 for a buffer range
  bool ownsTexture = false;  // texture views and buffer textures are the view's own
  GLuint buffer = 0;         // buffer range views
  GLintptr offset = 0;
  GLsizeiptr size = 0;
  const FormatInfo* format = nullptr;  // view format (null for structured)
  uint32_t mip = 0;
};

class GlSrv final : public RefCounted<ShaderResourceView> {
 public:
  GlSrv(CoreRef core, const ShaderResourceViewDesc& desc, ViewTarget target);
  ~GlSrv() override;
  void GetResource(Resource** r) override;
  void GetDesc(ShaderResourceViewDesc* desc) override { *desc = desc_; }
  CoreRef core;
  ShaderResourceViewDesc desc_;
  ViewTarget view;
};

class GlRtv final : public RefCounted<RenderTargetView> {
 public:
  GlRtv(const RenderTargetViewDesc& desc, ViewTarget target) : desc_(desc), view(std::move(target)) {}
  void GetResource(Resource** r) override;
  void GetDesc(RenderTargetViewDesc* desc) override { *desc = desc_; }
  RenderTargetViewDesc desc_;
  ViewTarget view;
};

class GlDsv final : public RefCounted<DepthStencilView> {
 public:
  GlDsv(const DepthStencilViewDesc& desc, ViewTarget target) : desc_(desc), view(std::move(target)) {}
  void GetResource(Resource** r) override;
  void GetDesc(DepthStencilViewDesc* desc) override { *desc = desc_; }
  DepthStencilViewDesc desc_;
  ViewTarget view;
};

class GlUav final : public RefCounted<UnorderedAccessView> {
 public:
  GlUav(CoreRef core, const UnorderedAccessViewDesc& desc, ViewTarget target);
  ~GlUav() override;
  void GetResource(Resource** r) override;
  void GetDesc(UnorderedAccessViewDesc* desc) override { *desc = desc_; }
  CoreRef core;
  UnorderedAccessViewDesc desc_;
  ViewTarget view;
  GLuint counter = 0;  // the hidden counter (4 bytes), structured buffers with the counter flag
};

// --- shaders and input layouts ---

class GlShader {
 public:
  GlShader(CoreRef core, ShaderCode code, GLuint program)
      : core(std::move(core)),
        code(std::move(code)),
        program(program),
        repacked(this->code.bindings.size()) {}
  ~GlShader();
  CoreRef core;
  ShaderCode code;
  GLuint program = 0;
  // Per binding with a repack plan: the GL block holding the constant buffer in GL's layout, and
  // which buffer contents it was built from.
  struct Repacked {
    GLuint buffer = 0;
    const GlBuffer* source = nullptr;
    uint64_t version = ~0ull;
  };
  std::vector<Repacked> repacked;
};

template <class Base>
class GlShaderObject final : public RefCounted<Base> {
 public:
  explicit GlShaderObject(std::unique_ptr<GlShader> s) : shader(std::move(s)) {}
  std::unique_ptr<GlShader> shader;
};
using GlVertexShader = GlShaderObject<VertexShader>;
using GlPixelShader = GlShaderObject<PixelShader>;
using GlGeometryShader = GlShaderObject<GeometryShader>;
using GlComputeShader = GlShaderObject<ComputeShader>;

struct GlAttribute {
  GLuint location;
  uint32_t slot;
  uint32_t offset;
  const FormatInfo* format;
  bool perInstance;
  uint32_t stepRate;
};

class GlInputLayout final : public RefCounted<InputLayout> {
 public:
  std::vector<GlAttribute> attributes;
};

// --- states ---

class GlRasterizerState final : public RefCounted<RasterizerState> {
 public:
  explicit GlRasterizerState(const RasterizerDesc& d) : desc(d) {}
  void GetDesc(RasterizerDesc* d) override { *d = desc; }
  RasterizerDesc desc;
};
class GlBlendState final : public RefCounted<BlendState> {
 public:
  explicit GlBlendState(const BlendDesc& d) : desc(d) {}
  void GetDesc(BlendDesc* d) override { *d = desc; }
  BlendDesc desc;
};
class GlDepthStencilState final : public RefCounted<DepthStencilState> {
 public:
  explicit GlDepthStencilState(const DepthStencilDesc& d) : desc(d) {}
  void GetDesc(DepthStencilDesc* d) override { *d = desc; }
  DepthStencilDesc desc;
};
class GlSamplerState final : public RefCounted<SamplerState> {
 public:
  GlSamplerState(CoreRef core, const SamplerDesc& d, GLuint sampler)
      : core(std::move(core)), desc(d), name(sampler) {}
  ~GlSamplerState() override;
  void GetDesc(SamplerDesc* d) override { *d = desc; }
  CoreRef core;
  SamplerDesc desc;
  GLuint name;
};
// A GL sampler object for the description (caller deletes it).
GLuint CreateGlSampler(const SamplerDesc& desc);

class GlQuery final : public RefCounted<Query> {
 public:
  GlQuery(CoreRef core, const QueryDesc& d);
  ~GlQuery() override;
  void GetDesc(QueryDesc* d) override { *d = desc; }
  CoreRef core;
  QueryDesc desc;
  GLuint name = 0;        // GL timestamp query (real timestamps only)
  bool issued = false;    // End was called
  uint64_t cpuTicks = 0;  // CPU clock timestamps, nanoseconds
};

// --- device, context, swap chain ---

class GlDevice final : public RefCounted<Device> {
 public:
  explicit GlDevice(CoreRef core);
  ~GlDevice() override;
  HRESULT CreateBuffer(const BufferDesc* desc, const SubresourceData* initialData, Buffer** buffer) override;
  HRESULT CreateTexture2D(const Texture2DDesc* desc, const SubresourceData* initialData,
                          Texture2D** texture) override;
  HRESULT CreateShaderResourceView(Resource* resource, const ShaderResourceViewDesc* desc,
                                   ShaderResourceView** view) override;
  HRESULT CreateRenderTargetView(Resource* resource, const RenderTargetViewDesc* desc,
                                 RenderTargetView** view) override;
  HRESULT CreateDepthStencilView(Resource* resource, const DepthStencilViewDesc* desc,
                                 DepthStencilView** view) override;
  HRESULT CreateUnorderedAccessView(Resource* resource, const UnorderedAccessViewDesc* desc,
                                    UnorderedAccessView** view) override;
  HRESULT CreateVertexShader(const void* bytecode, size_t length, ClassLinkage* linkage,
                             VertexShader** shader) override;
  HRESULT CreatePixelShader(const void* bytecode, size_t length, ClassLinkage* linkage,
                            PixelShader** shader) override;
  HRESULT CreateGeometryShader(const void* bytecode, size_t length, ClassLinkage* linkage,
                               GeometryShader** shader) override;
  HRESULT CreateComputeShader(const void* bytecode, size_t length, ClassLinkage* linkage,
                              ComputeShader** shader) override;
  HRESULT CreateInputLayout(const InputElementDesc* elements, uint32_t numElements, const void* bytecode,
                            size_t length, InputLayout** layout) override;
  HRESULT CreateRasterizerState(const RasterizerDesc* desc, RasterizerState** state) override;
  HRESULT CreateBlendState(const BlendDesc* desc, BlendState** state) override;
  HRESULT CreateDepthStencilState(const DepthStencilDesc* desc, DepthStencilState** state) override;
  HRESULT CreateSamplerState(const SamplerDesc* desc, SamplerState** state) override;
  HRESULT CreateQuery(const QueryDesc* desc, Query** query) override;
  std::string AdapterDescription() const override { return core->adapter; }
  void GetImmediateContext(Context** context) override;

  CoreRef core;
  Ref<Context> context;

 private:
  std::unique_ptr<GlShader> MakeShader(const void* bytecode, size_t length, ShaderStage stage,
                                       const char* what);
};

// The immediate context; defined in gl_context.cpp.
Context* NewContext(CoreRef core);

}  // namespace gfx::gl
