// The GL device: formats, resources, views, shaders, input layouts, states and queries.
//
// --- sections ---
//   core and formats
//   resources     buffers (immutable storage, CPU shadows for Map), 2D textures
//   views         texture views, buffer textures, buffer ranges, hidden counters
//   shaders       separable programs from the compiler's GLSL
//   states        rasterizer, blend, depth-stencil, sampler; queries
#include <cstring>
#include <string>

#include "gfx/backend_rules.h"
#include "gfx/gl/gl_internal.h"
#include "platform/platform.h"

namespace gfx::gl {

// --- core and formats ---

namespace {
// A GL context is current per thread, so the cached owner has to be per thread too. Null means
// nothing is known to be current, which forces the next MakeCurrent to do the real switch.
thread_local Core* g_current = nullptr;
}

// Skips the switch when this thread already has this core current. The cache holds only if
// contexts are switched through here; a direct switch elsewhere would leave g_current stale and
// send GL calls to the wrong context.
void Core::MakeCurrent() {
  if (g_current == this) return;
  DoMakeCurrent();
  g_current = this;
}

// Deletes the core's own samplers while the context is still current, then waits for GL to finish
// all issued work. Clearing g_current last makes a later MakeCurrent on this thread bind a context
// again instead of relying on the cache.
void Core::Retire() {
  MakeCurrent();
  if (pointSampler) glDeleteSamplers(1, &pointSampler);
  if (defaultSampler) glDeleteSamplers(1, &defaultSampler);
  // Zeroed names make a second Retire skip the deletes above.
  pointSampler = defaultSampler = 0;
  glFinish();
  g_current = nullptr;
}

// Takes a printf-style format, so text that may hold percent signs must be passed as an argument
// to "%s", as Fail does.
void Report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = platform::FormatTextV(format, args);
  va_end(args);
  platform::DebugPrint("gfx_gl: %s\n", text.c_str());
}

// Linear search through a static table. The returned pointer stays valid for the life of the
// program, so textures, view targets and vertex attributes can keep it. Null means the format is
// unsupported, and callers have to test for that.
const FormatInfo* FindFormat(Format format) {
  // Columns: DXGI format, GL internal format, client pixel format and type, bytes per texel,
  // channel count, integer flag, depth flag. Integer formats need the _INTEGER client formats, or
  // GL rejects the upload. The byte size also decides strides, row lengths and which formats may
  // view each other.
  static const FormatInfo kFormats[] = {
      {DXGI_FORMAT_R32G32B32A32_UINT, GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 16, 4, true, false},
      {DXGI_FORMAT_R32G32B32_FLOAT, GL_RGB32F, GL_RGB, GL_FLOAT, 12, 3, false, false},
      {DXGI_FORMAT_R32G32_FLOAT, GL_RG32F, GL_RG, GL_FLOAT, 8, 2, false, false},
      {DXGI_FORMAT_R32G32_UINT, GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, 8, 2, true, false},
      {DXGI_FORMAT_R10G10B10A2_UNORM, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, 4, false,
       false},
      {DXGI_FORMAT_R8G8B8A8_UNORM, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, 4, false, false},
      {DXGI_FORMAT_R16G16_UINT, GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT, 4, 2, true, false},
      {DXGI_FORMAT_R32_TYPELESS, GL_R32F, GL_RED, GL_FLOAT, 4, 1, false, false},
      {DXGI_FORMAT_D32_FLOAT, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, 1, false, true},
      {DXGI_FORMAT_R32_FLOAT, GL_R32F, GL_RED, GL_FLOAT, 4, 1, false, false},
      {DXGI_FORMAT_R32_UINT, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 4, 1, true, false},
      {DXGI_FORMAT_R32_SINT, GL_R32I, GL_RED_INTEGER, GL_INT, 4, 1, true, false},
      {DXGI_FORMAT_A8_UNORM, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, 1, false, false},
  };
  for (const FormatInfo& f : kFormats) {
    if (f.format == format) return &f;
  }
  return nullptr;
}

namespace {

// R32_TYPELESS appears in the table as a colour format. This entry replaces it when the texture is
// bound as depth, because GL needs a depth internal format for a depth attachment.
const FormatInfo kDepthTypeless = {
    DXGI_FORMAT_R32_TYPELESS, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, 1, false, true};

// Reports the text and returns the code in one step, so a check can end with a single return. The
// default is E_INVALIDARG; the out-of-memory paths pass their own code.
HRESULT Fail(const std::string& what, HRESULT hr = E_INVALIDARG) {
  Report("%s", what.c_str());
  return hr;
}

// Ends a successful creation. The object's first reference moves to the caller without an AddRef.
// When the caller passed no out pointer, that reference is dropped so the object does not leak,
// and the result is still S_OK.
template <class T, class U>
HRESULT Hand(T* object, U** out) {
  if (out) {
    *out = object;
  } else {
    object->Release();
  }
  return S_OK;
}

}  // namespace

// Returns null for a null resource or another dimension, so callers can chain it with AsTexture to
// tell the two apart. The reported dimension is all that backs the static_cast, so r must have
// been created by this backend.
GlBuffer* AsBuffer(Resource* r) {
  if (!r) return nullptr;
  ResourceDimension d = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  r->GetType(&d);
  return d == D3D11_RESOURCE_DIMENSION_BUFFER ? static_cast<GlBuffer*>(r) : nullptr;
}

GlTexture* AsTexture(Resource* r) {
  if (!r) return nullptr;
  ResourceDimension d = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  r->GetType(&d);
  return d == D3D11_RESOURCE_DIMENSION_TEXTURE2D ? static_cast<GlTexture*>(r) : nullptr;
}

// --- resources ---

GlBuffer::GlBuffer(CoreRef c, const BufferDesc& d) : core(std::move(c)), desc_(d) {
  // The constructor does not make the context current; CreateBuffer does that before calling it.
  glCreateBuffers(1, &name);
  // Immutable storage fixes the size for good. GL_DYNAMIC_STORAGE_BIT is what allows
  // glNamedBufferSubData to write later, and no map bits are requested, so GL itself cannot map
  // this buffer.
  glNamedBufferStorage(name, desc_.ByteWidth, nullptr, GL_DYNAMIC_STORAGE_BIT);
  // Dynamic and staging buffers and constant buffers of any usage keep a CPU copy of the full
  // size. For others the shadow stays empty, which is how CreateBuffer tells whether to fill it.
  if (desc_.Usage == D3D11_USAGE_DYNAMIC || desc_.Usage == D3D11_USAGE_STAGING ||
      (desc_.BindFlags & D3D11_BIND_CONSTANT_BUFFER))
    shadow.resize(desc_.ByteWidth);
}

GlBuffer::~GlBuffer() {
  core->MakeCurrent();
  ++core->deletions;
  glDeleteBuffers(1, &name);
}

GlTexture::GlTexture(CoreRef c, const Texture2DDesc& d) : core(std::move(c)), desc_(d) {
  // CreateTexture2D has already rejected formats without a table entry, so storage is not null
  // when it is dereferenced below. It has also turned a MipLevels of 0 into a real count.
  storage = FindFormat(desc_.Format);
  if (desc_.Format == DXGI_FORMAT_R32_TYPELESS && (desc_.BindFlags & D3D11_BIND_DEPTH_STENCIL))
    storage = &kDepthTypeless;
  glCreateTextures(GL_TEXTURE_2D, 1, &name);
  // Immutable storage is a precondition for glTextureView, which TextureTarget uses for views in
  // another format or of some of the levels.
  glTextureStorage2D(name, static_cast<GLsizei>(desc_.MipLevels), storage->internal,
                     static_cast<GLsizei>(desc_.Width), static_cast<GLsizei>(desc_.Height));
  // The parameter is the index of the last level, not a count: 9 levels give 8.
  glTextureParameteri(name, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(desc_.MipLevels) - 1);
  // GL core has no alpha-only format, so the single channel is stored as red. The swizzle makes
  // sampling return (0, 0, 0, a), as a shader written for A8 expects.
  if (desc_.Format == DXGI_FORMAT_A8_UNORM) {
    const GLint swizzle[4] = {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED};
    glTextureParameteriv(name, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  }
}

GlTexture::~GlTexture() {
  core->MakeCurrent();
  ++core->deletions;
  glDeleteTextures(1, &name);
}

// Attach takes over the reference that NewContext returns, without adding another.
GlDevice::GlDevice(CoreRef c) : core(std::move(c)) { context.Attach(NewContext(core)); }

GlDevice::~GlDevice() = default;

// The caller receives its own reference and must release it. A null out is ignored.
void GlDevice::GetImmediateContext(Context** out) {
  if (!out) return;
  *out = context.Get();
  if (*out) (*out)->AddRef();
}

HRESULT GlDevice::CreateBuffer(const BufferDesc* desc, const SubresourceData* initialData, Buffer** out) {
  if (out) *out = nullptr;
  if (!desc || desc->ByteWidth == 0) return Fail("CreateBuffer: no description or zero size");
  // A view without a format takes its element size from this stride, so zero would leave its
  // offsets and sizes meaningless.
  if ((desc->MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) && desc->StructureByteStride == 0)
    return Fail("CreateBuffer: structured buffer without a stride");
  // Constant buffers are laid out in 16-byte registers: 32 bytes pass, 20 are refused.
  if ((desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER) && desc->ByteWidth % 16 != 0)
    return Fail("CreateBuffer: constant buffer size is not a multiple of 16");
  core->MakeCurrent();
  auto* buffer = new GlBuffer(core, *desc);
  // Storage allocation is the step expected to run out of memory. Release then runs the
  // destructor, which deletes the GL name generated for the failed buffer.
  if (glGetError() == GL_OUT_OF_MEMORY) {
    buffer->Release();
    return Fail(platform::FormatText("CreateBuffer: out of memory (%u bytes)", desc->ByteWidth),
                E_OUTOFMEMORY);
  }
  if (initialData && initialData->pSysMem) {
    glNamedBufferSubData(buffer->name, 0, desc->ByteWidth, initialData->pSysMem);
    // Keeps the shadow equal to the GL contents from the start. Otherwise a read of the shadow, or
    // an upload of it after a partial change, would lose the initial data.
    if (!buffer->shadow.empty()) std::memcpy(buffer->shadow.data(), initialData->pSysMem, desc->ByteWidth);
  }
  return Hand(buffer, out);
}

HRESULT GlDevice::CreateTexture2D(const Texture2DDesc* desc, const SubresourceData* initialData,
                                  Texture2D** out) {
  if (out) *out = nullptr;
  if (!desc || desc->Width == 0 || desc->Height == 0)
    return Fail("CreateTexture2D: no description or zero size");
  if (!FindFormat(desc->Format))
    return Fail(platform::FormatText("CreateTexture2D: unsupported format %u", desc->Format));
  // Counts of 0 and 1 both pass, and either way a plain 2D texture is made.
  if (desc->ArraySize > 1 || desc->SampleDesc.Count > 1)
    return Fail("CreateTexture2D: arrays and multisampling are not supported");
  if ((desc->BindFlags & D3D11_BIND_DEPTH_STENCIL) && desc->Format != DXGI_FORMAT_D32_FLOAT &&
      desc->Format != DXGI_FORMAT_R32_TYPELESS)
    return Fail("CreateTexture2D: depth binding needs D32_FLOAT or R32_TYPELESS");
  // GL image units accept no depth formats, so this combination could not be bound for shader
  // writes.
  if ((desc->BindFlags & D3D11_BIND_DEPTH_STENCIL) && (desc->BindFlags & D3D11_BIND_UNORDERED_ACCESS))
    return Fail("CreateTexture2D: a depth texture cannot have unordered access");
  Texture2DDesc d = *desc;
  // Zero asks for the full chain. The larger side is halved until it reaches 1: 256x64 runs
  // through 256, 128 and so on down to 2, adding 8 to the first level, which gives 9. An odd size
  // rounds down, so 5x5 gives 3 levels.
  if (d.MipLevels == 0) {
    d.MipLevels = 1;
    for (uint32_t size = std::max(d.Width, d.Height); size > 1; size /= 2) ++d.MipLevels;
  }
  d.ArraySize = 1;
  core->MakeCurrent();
  auto* texture = new GlTexture(core, d);
  if (glGetError() == GL_OUT_OF_MEMORY) {
    texture->Release();
    return Fail("CreateTexture2D: out of memory", E_OUTOFMEMORY);
  }
  // The array must hold one entry per level of the resolved count, also when the caller passed
  // MipLevels 0 and the count was computed above. An entry without memory leaves that level
  // undefined.
  if (initialData) {
    const FormatInfo* f = texture->storage;
    for (uint32_t mip = 0; mip < d.MipLevels; ++mip) {
      const SubresourceData& data = initialData[mip];
      if (!data.pSysMem) continue;
      // Each level halves the size but never goes below 1: level 7 of a 256x64 texture is 2x1.
      const uint32_t w = std::max(1u, d.Width >> mip), h = std::max(1u, d.Height >> mip);
      // GL pads rows to 4 bytes by default. A tightly packed A8 image 5 texels wide would then be
      // read with a step of 8 bytes instead of 5.
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      // GL counts the row length in texels while the pitch is in bytes: a pitch of 1040 with
      // 4-byte texels gives 260. The division truncates, so the pitch must be a multiple of the
      // texel size. Zero means rows are as wide as the level.
      glPixelStorei(GL_UNPACK_ROW_LENGTH,
                    data.SysMemPitch ? static_cast<GLint>(data.SysMemPitch / f->bytes) : 0);
      glTextureSubImage2D(texture->name, static_cast<GLint>(mip), 0, 0, static_cast<GLsizei>(w),
                          static_cast<GLsizei>(h), f->pixelFormat, f->pixelType, data.pSysMem);
      // The row length is context state, so it goes back to the default before another upload can
      // inherit it.
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
  }
  return Hand(texture, out);
}

// --- views ---

namespace {

// A view of the texture in the given format: the texture itself when the storage serves it,
// otherwise a GL texture view of a compatible format.
bool TextureTarget(GlTexture* texture, Format format, uint32_t mip, uint32_t levels, ViewTarget* out,
                   const char* what) {
  const FormatInfo* f = FindFormat(format);
  // R32_TYPELESS is in the table for storage only and does not say how a shader should read the
  // bits. A null view description copies the texture's format, so a typeless texture needs an
  // explicit one.
  if (!f || format == DXGI_FORMAT_R32_TYPELESS) {
    Report("%s: unsupported view format %u", what, format);
    return false;
  }
  if (!MipSliceFits(texture->desc_, mip)) {
    Report("%s: mip level out of range", what);
    return false;
  }
  // The reference keeps the texture, and with it the GL name, alive as long as the view.
  out->resource = Ref<Resource>(texture);
  out->target = GL_TEXTURE_2D;
  out->format = f;
  out->mip = mip;
  const bool depthStorage = texture->storage->depth;
  // Render-target and unordered-access views ask for one level, so they count as whole only on a
  // texture with a single level.
  const bool whole = mip == 0 && levels >= texture->desc_.MipLevels;
  // Compares GL internal formats, not DXGI ones, so an R32_FLOAT view of an R32_TYPELESS colour
  // texture still uses the texture directly.
  if (texture->storage->internal == f->internal && whole) {
    out->texture = texture->name;
    return true;
  }
  // A depth texture serves its R32_FLOAT views and its depth views directly.
  if (depthStorage && (format == DXGI_FORMAT_R32_FLOAT || format == DXGI_FORMAT_D32_FLOAT)) {
    out->texture = texture->name;
    out->format = format == DXGI_FORMAT_D32_FLOAT ? f : FindFormat(DXGI_FORMAT_R32_FLOAT);
    return true;
  }
  // GL lets a view change the format only within a class of equal texel size. R8G8B8A8_UNORM can
  // be seen as R32_UINT, 4 bytes each, but not as R32G32_FLOAT with 8. Depth storage cannot be
  // reinterpreted as another colour format at all.
  if (depthStorage || f->bytes != texture->storage->bytes) {
    Report("%s: view format %u does not fit texture format %u", what, format, texture->desc_.Format);
    return false;
  }
  // glTextureView wants a name that has no target yet, so this must be glGenTextures;
  // glCreateTextures would already fix the target.
  glGenTextures(1, &out->texture);
  // Level 0 of the new name is level mip of the texture, and the final arguments select the single
  // layer.
  glTextureView(out->texture, GL_TEXTURE_2D, texture->name, f->internal, mip, std::max(1u, levels), 0, 1);
  out->ownsTexture = true;
  return true;
}

// Turns an element range into a byte range. Without a format the element is the structure stride
// and out->format stays unset; with one it is the texel size. Elements 16 to 79 of a 12-byte
// structure become offset 192 and size 768. With typedTexture set, a formatted range also gets a
// buffer texture, through which GLSL reads typed data.
bool BufferTarget(GlBuffer* buffer, Format format, uint32_t first, uint32_t count, bool typedTexture,
                  ViewTarget* out, const char* what) {
  const bool structured = (buffer->desc_.MiscFlags & D3D11_RESOURCE_MISC_BUFFER_STRUCTURED) != 0;
  uint32_t stride = 0;
  if (format == DXGI_FORMAT_UNKNOWN) {
    if (!structured) {
      Report("%s: a view without format needs a structured buffer", what);
      return false;
    }
    stride = buffer->desc_.StructureByteStride;
  } else {
    out->format = FindFormat(format);
    if (!out->format || out->format->depth || format == DXGI_FORMAT_R32_TYPELESS) {
      Report("%s: unsupported buffer view format %u", what, format);
      return false;
    }
    stride = out->format->bytes;
  }
  // Widened to 64 bits because the 32-bit product can wrap: element 0x40000000 with stride 16
  // would come out as 0. The values are stored only after the range check.
  const uint64_t begin = uint64_t(first) * stride, bytes = uint64_t(count) * stride;
  if (!ElementRangeFits(buffer->desc_.ByteWidth, stride, first, count)) {
    Report("%s: elements outside the buffer", what);
    return false;
  }
  out->resource = Ref<Resource>(buffer);
  out->buffer = buffer->name;
  out->offset = static_cast<GLintptr>(begin);
  out->size = static_cast<GLsizeiptr>(bytes);
  // A structured view has no format and so no buffer texture; it leaves just the buffer name,
  // offset and size for binding.
  if (typedTexture && out->format) {
    glCreateTextures(GL_TEXTURE_BUFFER, 1, &out->texture);
    glTextureBufferRange(out->texture, out->format->internal, buffer->name, out->offset, out->size);
    out->target = GL_TEXTURE_BUFFER;
    out->ownsTexture = true;
  }
  return true;
}

// The core must be current. Clearing the name makes a repeated call do nothing.
void ReleaseTarget(ViewTarget& v) {
  if (v.ownsTexture && v.texture) glDeleteTextures(1, &v.texture);
  v.texture = 0;
}

}  // namespace

// As in the other GetResource methods, the caller gets its own reference and has to release it.
// Here r must not be null, as it is written without a check.
void GlSrv::GetResource(Resource** r) {
  *r = view.resource.Get();
  if (*r) (*r)->AddRef();
}
void GlRtv::GetResource(Resource** r) {
  *r = view.resource.Get();
  if (*r) (*r)->AddRef();
}
void GlDsv::GetResource(Resource** r) {
  *r = view.resource.Get();
  if (*r) (*r)->AddRef();
}
void GlUav::GetResource(Resource** r) {
  *r = view.resource.Get();
  if (*r) (*r)->AddRef();
}

GlSrv::GlSrv(CoreRef c, const ShaderResourceViewDesc& d, ViewTarget t)
    : core(std::move(c)), desc_(d), view(std::move(t)) {}
// The body runs before the members are destroyed, so the view's GL name goes first and the
// reference to the resource is dropped afterwards.
GlSrv::~GlSrv() {
  core->MakeCurrent();
  ++core->deletions;
  ReleaseTarget(view);
}
GlUav::GlUav(CoreRef c, const UnorderedAccessViewDesc& d, ViewTarget t)
    : core(std::move(c)), desc_(d), view(std::move(t)) {}
GlUav::~GlUav() {
  core->MakeCurrent();
  ++core->deletions;
  ReleaseTarget(view);
  if (counter) glDeleteBuffers(1, &counter);
}

HRESULT GlDevice::CreateShaderResourceView(Resource* resource, const ShaderResourceViewDesc* desc,
                                           ShaderResourceView** out) {
  if (out) *out = nullptr;
  core->MakeCurrent();
  ViewTarget target;
  ShaderResourceViewDesc d{};
  if (GlTexture* texture = AsTexture(resource)) {
    if (!(texture->desc_.BindFlags & D3D11_BIND_SHADER_RESOURCE))
      return Fail("CreateShaderResourceView: texture lacks the shader-resource binding");
    if (desc && desc->ViewDimension != D3D11_SRV_DIMENSION_TEXTURE2D)
      return Fail("CreateShaderResourceView: texture view must be 2D");
    // Without a description the view covers all levels in the texture's own format.
    d = desc ? *desc
             : ShaderResourceViewDesc{texture->desc_.Format, D3D11_SRV_DIMENSION_TEXTURE2D, {}, {0, ~0u}};
    // Both ~0 and 0 mean all levels from the first one on: 9 levels starting at 2 leave 7. The min
    // stops the unsigned subtraction from wrapping when the first level is too high; TextureTarget
    // then refuses that level.
    if (d.Texture2D.MipLevels == ~0u || d.Texture2D.MipLevels == 0)
      d.Texture2D.MipLevels =
          texture->desc_.MipLevels - std::min(d.Texture2D.MostDetailedMip, texture->desc_.MipLevels);
    if (!TextureTarget(texture, d.Format, d.Texture2D.MostDetailedMip, d.Texture2D.MipLevels, &target,
                       "CreateShaderResourceView"))
      return E_INVALIDARG;
  } else if (GlBuffer* buffer = AsBuffer(resource)) {
    // This test has to fail for a null desc, because the description is dereferenced right after
    // it.
    if (!IsBufferViewDesc(desc))
      return Fail("CreateShaderResourceView: a buffer view needs a buffer description");
    if (!(buffer->desc_.BindFlags & D3D11_BIND_SHADER_RESOURCE))
      return Fail("CreateShaderResourceView: buffer lacks the shader-resource binding");
    d = *desc;
    if (!BufferTarget(buffer, d.Format, d.Buffer.FirstElement, d.Buffer.NumElements, true, &target,
                      "CreateShaderResourceView"))
      return E_INVALIDARG;
  } else {
    return Fail("CreateShaderResourceView: no resource");
  }
  return Hand(new GlSrv(core, d, std::move(target)), out);
}

HRESULT GlDevice::CreateRenderTargetView(Resource* resource, const RenderTargetViewDesc* desc,
                                         RenderTargetView** out) {
  if (out) *out = nullptr;
  core->MakeCurrent();
  GlTexture* texture = AsTexture(resource);
  if (!texture || !(texture->desc_.BindFlags & D3D11_BIND_RENDER_TARGET))
    return Fail("CreateRenderTargetView: needs a texture with the render-target binding");
  // The default is level 0 in the texture's own format, which TextureTarget refuses if that format
  // is typeless.
  RenderTargetViewDesc d =
      desc ? *desc : RenderTargetViewDesc{texture->desc_.Format, D3D11_RTV_DIMENSION_TEXTURE2D, {0}};
  ViewTarget target;
  if (!TextureTarget(texture, d.Format, d.Texture2D.MipSlice, 1, &target, "CreateRenderTargetView"))
    return E_INVALIDARG;
  if (target.ownsTexture) {
    // Attach the texture itself: render targets in another format of the same size are not needed.
    ReleaseTarget(target);
    target.texture = texture->name;
  }
  return Hand(new GlRtv(d, std::move(target)), out);
}

// Issues no GL call, so the context is not made current. The view borrows the texture's own name,
// and the reference in the target keeps it alive.
HRESULT GlDevice::CreateDepthStencilView(Resource* resource, const DepthStencilViewDesc* desc,
                                         DepthStencilView** out) {
  if (out) *out = nullptr;
  GlTexture* texture = AsTexture(resource);
  if (!texture || !(texture->desc_.BindFlags & D3D11_BIND_DEPTH_STENCIL) || !texture->storage->depth)
    return Fail("CreateDepthStencilView: needs a depth texture with the depth-stencil binding");
  // The default names D32_FLOAT instead of copying the texture's format, since a depth texture may
  // have been created as R32_TYPELESS.
  DepthStencilViewDesc d =
      desc ? *desc : DepthStencilViewDesc{DXGI_FORMAT_D32_FLOAT, D3D11_DSV_DIMENSION_TEXTURE2D, 0, {0}};
  if (d.Format != DXGI_FORMAT_D32_FLOAT) return Fail("CreateDepthStencilView: format must be D32_FLOAT");
  ViewTarget target;
  target.resource = Ref<Resource>(texture);
  target.texture = texture->name;
  target.target = GL_TEXTURE_2D;
  target.format = FindFormat(DXGI_FORMAT_D32_FLOAT);
  target.mip = d.Texture2D.MipSlice;
  return Hand(new GlDsv(d, std::move(target)), out);
}

HRESULT GlDevice::CreateUnorderedAccessView(Resource* resource, const UnorderedAccessViewDesc* desc,
                                            UnorderedAccessView** out) {
  if (out) *out = nullptr;
  core->MakeCurrent();
  ViewTarget target;
  UnorderedAccessViewDesc d{};
  bool counter = false;
  if (GlTexture* texture = AsTexture(resource)) {
    if (!(texture->desc_.BindFlags & D3D11_BIND_UNORDERED_ACCESS))
      return Fail("CreateUnorderedAccessView: texture lacks the unordered-access binding");
    d = desc ? *desc : UnorderedAccessViewDesc{texture->desc_.Format, D3D11_UAV_DIMENSION_TEXTURE2D, {}, {0}};
    if (d.ViewDimension != D3D11_UAV_DIMENSION_TEXTURE2D)
      return Fail("CreateUnorderedAccessView: texture view must be 2D");
    if (!TextureTarget(texture, d.Format, d.Texture2D.MipSlice, 1, &target, "CreateUnorderedAccessView"))
      return E_INVALIDARG;
    if (target.ownsTexture) {
      // Image units reinterpret formats of one size themselves.
      ReleaseTarget(target);
      target.texture = texture->name;
    }
  } else if (GlBuffer* buffer = AsBuffer(resource)) {
    if (!IsBufferViewDesc(desc))
      return Fail("CreateUnorderedAccessView: a buffer view needs a buffer description");
    if (!(buffer->desc_.BindFlags & D3D11_BIND_UNORDERED_ACCESS))
      return Fail("CreateUnorderedAccessView: buffer lacks the unordered-access binding");
    d = *desc;
    counter = (d.Buffer.Flags & D3D11_BUFFER_UAV_FLAG_COUNTER) != 0;
    // Checked before BufferTarget makes any GL object, so this refusal has nothing to clean up.
    if (!CounterFits(buffer->desc_, d))
      return Fail("CreateUnorderedAccessView: a hidden counter needs a structured view");
    if (!BufferTarget(buffer, d.Format, d.Buffer.FirstElement, d.Buffer.NumElements, true, &target,
                      "CreateUnorderedAccessView"))
      return E_INVALIDARG;
  } else {
    return Fail("CreateUnorderedAccessView: no resource");
  }
  auto* view = new GlUav(core, d, std::move(target));
  // GL storage buffers have no hidden counter, so the view gets its own 4-byte buffer holding one
  // 32-bit count that starts at 0. It is created after the view object so that the name has an
  // owner, whose destructor deletes it. The dynamic bit lets the count be overwritten from the CPU
  // later.
  if (counter) {
    const uint32_t zero = 0;
    glCreateBuffers(1, &view->counter);
    glNamedBufferStorage(view->counter, 4, &zero, GL_DYNAMIC_STORAGE_BIT);
  }
  return Hand(view, out);
}

// --- shaders ---

GlShader::~GlShader() {
  core->MakeCurrent();
  ++core->deletions;
  glDeleteProgram(program);
  for (const Repacked& r : repacked) {
    if (r.buffer) glDeleteBuffers(1, &r.buffer);
  }
}

// Parses the bytecode and builds a separable program from its GLSL. Returns null after reporting
// the reason, which HandShader turns into E_INVALIDARG. The parse and stage checks come before any
// GL work.
std::unique_ptr<GlShader> GlDevice::MakeShader(const void* bytecode, size_t length, ShaderStage stage,
                                               const char* what) {
  ShaderCode code;
  if (!ParseShaderCode(bytecode, length, &code)) {
    Report("%s: the bytes are not compiled shader code", what);
    return nullptr;
  }
  if (code.stage != stage) {
    Report("%s: the code is of another stage", what);
    return nullptr;
  }
  // Indexed by the numeric value of ShaderStage, so the order must stay vertex, pixel, geometry,
  // compute, in step with the enum.
  static const GLenum kTypes[] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER, GL_GEOMETRY_SHADER,
                                  GL_COMPUTE_SHADER};
  core->MakeCurrent();
  // Points into code.glsl, so code may be moved only after GL has read the source.
  const char* source = code.glsl.c_str();
  const GLuint program = glCreateShaderProgramv(kTypes[static_cast<uint32_t>(stage)], 1, &source);
  GLint linked = 0;
  // glCreateShaderProgramv can fail in two ways: it returns 0, or it returns a program that did
  // not link. With 0 there is nothing to query and linked keeps its 0, so one test covers both.
  // Compile errors also end up in the program's log.
  if (program) glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    std::string log(4096, '\0');
    GLsizei got = 0;
    if (program) glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), &got, log.data());
    // Cuts the buffer to the length GL wrote, which excludes the terminator. Without a program,
    // got is still 0 and the log is empty.
    log.resize(static_cast<size_t>(got));
    Report("%s: GL rejected the translated shader: %s", what, log.c_str());
    if (program) glDeleteProgram(program);
    return nullptr;
  }
  return std::make_unique<GlShader>(core, std::move(code), program);
}

// The shader counterpart of Hand: the new object takes ownership of the GlShader. A null shader
// was already reported by MakeShader, so nothing is reported here.
template <class Object, class Out>
static HRESULT HandShader(std::unique_ptr<GlShader> shader, Out** out) {
  if (!shader) return E_INVALIDARG;
  auto* object = new Object(std::move(shader));
  if (out) {
    *out = object;
  } else {
    object->Release();
  }
  return S_OK;
}

// The class linkage is accepted and ignored, as in the other shader methods.
HRESULT GlDevice::CreateVertexShader(const void* bytecode, size_t length, ClassLinkage*, VertexShader** out) {
  if (out) *out = nullptr;
  return HandShader<GlVertexShader>(MakeShader(bytecode, length, ShaderStage::Vertex, "CreateVertexShader"),
                                    out);
}
HRESULT GlDevice::CreatePixelShader(const void* bytecode, size_t length, ClassLinkage*, PixelShader** out) {
  if (out) *out = nullptr;
  return HandShader<GlPixelShader>(MakeShader(bytecode, length, ShaderStage::Pixel, "CreatePixelShader"),
                                   out);
}
HRESULT GlDevice::CreateGeometryShader(const void* bytecode, size_t length, ClassLinkage*,
                                       GeometryShader** out) {
  if (out) *out = nullptr;
  return HandShader<GlGeometryShader>(
      MakeShader(bytecode, length, ShaderStage::Geometry, "CreateGeometryShader"), out);
}
HRESULT GlDevice::CreateComputeShader(const void* bytecode, size_t length, ClassLinkage*,
                                      ComputeShader** out) {
  if (out) *out = nullptr;
  return HandShader<GlComputeShader>(
      MakeShader(bytecode, length, ShaderStage::Compute, "CreateComputeShader"), out);
}

// Matches the application's vertex elements to the inputs the shader declares and stores the
// result as attributes by location. It needs the vertex shader's bytecode for those inputs but
// makes no GL object, so no context is needed.
HRESULT GlDevice::CreateInputLayout(const InputElementDesc* elements, uint32_t numElements,
                                    const void* bytecode, size_t length, InputLayout** out) {
  if (out) *out = nullptr;
  ShaderCode code;
  if (!ParseShaderCode(bytecode, length, &code) || code.stage != ShaderStage::Vertex)
    return Fail("CreateInputLayout: the bytes are not vertex shader code");
  if (numElements && !elements) return Fail("CreateInputLayout: no elements");
  auto* layout = new GlInputLayout();
  // Next free byte in each input slot, used for appended elements. The slot check below keeps the
  // index under 16.
  uint32_t next[16] = {};
  for (uint32_t i = 0; i < numElements; ++i) {
    const InputElementDesc& e = elements[i];
    const FormatInfo* f = FindFormat(e.Format);
    if (!f || f->depth || e.InputSlot >= 16 || !e.SemanticName) {
      layout->Release();
      return Fail(platform::FormatText("CreateInputLayout: element %u has an unsupported format or slot", i));
    }
    // Appended elements follow the previous one in the same slot: an R32G32B32_FLOAT at 0 puts the
    // next element at 12, and if that is R32G32_FLOAT, the one after at 20. An explicit offset
    // also moves the running position.
    const uint32_t offset =
        e.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT ? next[e.InputSlot] : e.AlignedByteOffset;
    // Advanced before matching, because an element the shader does not use still takes up room in
    // the vertex.
    next[e.InputSlot] = offset + f->bytes;
    // Semantic names compare without regard to case, as in HLSL. The loop does not stop at a
    // match, so one element can feed several inputs; an element that matches none is dropped.
    for (const VertexInput& in : code.vertexInputs) {
      if (strcasecmp(in.semantic.c_str(), e.SemanticName) == 0 && in.semanticIndex == e.SemanticIndex) {
        layout->attributes.push_back({in.location, e.InputSlot, offset, f,
                                      e.InputSlotClass == D3D11_INPUT_PER_INSTANCE_DATA,
                                      e.InstanceDataStepRate});
      }
    }
  }
  // The reverse check: an input without an attribute would read whatever value GL has current for
  // it, so the layout is refused and the message names the input, for example TEXCOORD1.
  for (const VertexInput& in : code.vertexInputs) {
    bool fed = false;
    for (const GlAttribute& a : layout->attributes) fed |= a.location == in.location;
    if (!fed) {
      layout->Release();
      return Fail(platform::FormatText("CreateInputLayout: no element feeds the shader input %s%u",
                                       in.semantic.c_str(), in.semanticIndex));
    }
  }
  return Hand(layout, out);
}

// --- states ---

HRESULT GlDevice::CreateRasterizerState(const RasterizerDesc* desc, RasterizerState** out) {
  if (out) *out = nullptr;
  if (!desc || (desc->FillMode != D3D11_FILL_SOLID && desc->FillMode != D3D11_FILL_WIREFRAME) ||
      desc->CullMode < D3D11_CULL_NONE || desc->CullMode > D3D11_CULL_BACK)
    return Fail("CreateRasterizerState: invalid fill or cull mode");
  // The context was not made current here, nor is it for blend and depth-stencil states, so these
  // state constructors must not call GL.
  return Hand(new GlRasterizerState(*desc), out);
}

HRESULT GlDevice::CreateBlendState(const BlendDesc* desc, BlendState** out) {
  if (out) *out = nullptr;
  if (!desc) return Fail("CreateBlendState: no description");
  return Hand(new GlBlendState(*desc), out);
}

HRESULT GlDevice::CreateDepthStencilState(const DepthStencilDesc* desc, DepthStencilState** out) {
  if (out) *out = nullptr;
  // The comparison is checked only with depth testing on, so a zeroed description with depth off
  // is accepted.
  if (!desc || (desc->DepthEnable &&
                (desc->DepthFunc < D3D11_COMPARISON_NEVER || desc->DepthFunc > D3D11_COMPARISON_ALWAYS)))
    return Fail("CreateDepthStencilState: invalid depth function");
  return Hand(new GlDepthStencilState(*desc), out);
}

// ALWAYS shares the default with values outside the enum. That matters for samplers, whose
// comparison function is not validated, so 0 becomes GL_ALWAYS.
GLenum GlCompare(ComparisonFunc f) {
  switch (f) {
    case D3D11_COMPARISON_NEVER:
      return GL_NEVER;
    case D3D11_COMPARISON_LESS:
      return GL_LESS;
    case D3D11_COMPARISON_EQUAL:
      return GL_EQUAL;
    case D3D11_COMPARISON_LESS_EQUAL:
      return GL_LEQUAL;
    case D3D11_COMPARISON_GREATER:
      return GL_GREATER;
    case D3D11_COMPARISON_NOT_EQUAL:
      return GL_NOTEQUAL;
    case D3D11_COMPARISON_GREATER_EQUAL:
      return GL_GEQUAL;
    default:
      return GL_ALWAYS;
  }
}

namespace {
// Wrap has no case of its own: it and any mode not listed become GL_REPEAT.
GLenum GlAddress(TextureAddressMode m) {
  switch (m) {
    case D3D11_TEXTURE_ADDRESS_MIRROR:
      return GL_MIRRORED_REPEAT;
    case D3D11_TEXTURE_ADDRESS_CLAMP:
      return GL_CLAMP_TO_EDGE;
    case D3D11_TEXTURE_ADDRESS_BORDER:
      return GL_CLAMP_TO_BORDER;
    default:
      return GL_REPEAT;
  }
}
}  // namespace

// Returns a new sampler name that the caller owns and must delete; the core must be current.
GLuint CreateGlSampler(const SamplerDesc& d) {
  GLuint s = 0;
  glCreateSamplers(1, &s);
  // Filter bits: mip linear 0x1, mag linear 0x4, min linear 0x10, comparison 0x80.
  const uint32_t f = d.Filter;
  // GL folds the min and mip choices into one enum, while mag stands alone. Filter 0x14 has linear
  // min and mag with point mip, giving GL_LINEAR_MIPMAP_NEAREST and GL_LINEAR; 0x15 adds the mip
  // bit and gives GL_LINEAR_MIPMAP_LINEAR.
  const bool minLinear = f & 0x10, magLinear = f & 0x4, mipLinear = f & 0x1;
  const GLenum minFilter = minLinear ? (mipLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST)
                                     : (mipLinear ? GL_NEAREST_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST);
  glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
  glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
  glSamplerParameteri(s, GL_TEXTURE_WRAP_S, static_cast<GLint>(GlAddress(d.AddressU)));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_T, static_cast<GLint>(GlAddress(d.AddressV)));
  glSamplerParameteri(s, GL_TEXTURE_WRAP_R, static_cast<GLint>(GlAddress(d.AddressW)));
  glSamplerParameterfv(s, GL_TEXTURE_BORDER_COLOR, d.BorderColor);
  glSamplerParameterf(s, GL_TEXTURE_LOD_BIAS, d.MipLODBias);
  glSamplerParameterf(s, GL_TEXTURE_MIN_LOD, d.MinLOD);
  glSamplerParameterf(s, GL_TEXTURE_MAX_LOD, d.MaxLOD);
  // Shadow samplers in GLSL need the compare mode; with it off, which is the default, their result
  // is undefined. Filter 0x95 is the comparison form of 0x15.
  if (f & 0x80) {
    glSamplerParameteri(s, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glSamplerParameteri(s, GL_TEXTURE_COMPARE_FUNC, static_cast<GLint>(GlCompare(d.ComparisonFunc)));
  }
  return s;
}

GlSamplerState::~GlSamplerState() {
  core->MakeCurrent();
  ++core->deletions;
  glDeleteSamplers(1, &name);
}

HRESULT GlDevice::CreateSamplerState(const SamplerDesc* desc, SamplerState** out) {
  if (out) *out = nullptr;
  if (!desc) return Fail("CreateSamplerState: no description");
  core->MakeCurrent();
  return Hand(new GlSamplerState(core, *desc, CreateGlSampler(*desc)), out);
}

// A GL query object is needed only for a timestamp taken by the GPU. Disjoint queries, and
// timestamps when the core uses CPU time, generate no name, which is why the destructor tests for
// one.
GlQuery::GlQuery(CoreRef c, const QueryDesc& d) : core(std::move(c)), desc(d) {
  if (desc.Query == D3D11_QUERY_TIMESTAMP && !core->cpuTimestamps) glGenQueries(1, &name);
}

GlQuery::~GlQuery() {
  core->MakeCurrent();
  if (name) glDeleteQueries(1, &name);
}

HRESULT GlDevice::CreateQuery(const QueryDesc* desc, Query** out) {
  if (out) *out = nullptr;
  if (!desc || (desc->Query != D3D11_QUERY_TIMESTAMP && desc->Query != D3D11_QUERY_TIMESTAMP_DISJOINT))
    return Fail("CreateQuery: only timestamp and timestamp-disjoint queries are supported");
  core->MakeCurrent();
  return Hand(new GlQuery(core, *desc), out);
}

}  // namespace gfx::gl
