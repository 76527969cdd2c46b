// GL contexts (EGL surfaceless for headless use, the window layer's context for a window), the
// swap chain and the factory call.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstring>
#include <string>

#include "gfx/backend_rules.h"
#include "gfx/gl/gl_internal.h"
#include "platform/gl_window.h"

namespace gfx::gl {
namespace {

// Only messages typed as errors reach the debug output; performance, portability and other notices
// are dropped, as is an error of notification severity. GL forbids GL calls from inside a debug
// callback, so this must stay limited to reporting.
void GLAPIENTRY OnGlMessage(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                            const void*) {
  if (type == GL_DEBUG_TYPE_ERROR && severity != GL_DEBUG_SEVERITY_NOTIFICATION)
    Report("GL error: %s", message);
}

class EglCore final : public Core {
 public:
  // The GL objects go first, while the context can still delete them. The context is then unbound
  // before it is destroyed, because EGL only marks a context for deletion while it is current on a
  // thread.
  ~EglCore() override {
    Retire();
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
  }

  // Opens a display that needs no window system and leaves the new context current, which the
  // factory relies on for its first GL queries. Each failed step reports its reason and returns
  // false; the destructor then cleans up whatever was reached.
  bool Create() {
    auto getDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getDisplay) return Fail("EGL has no eglGetPlatformDisplayEXT");
    display_ = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, &major, &minor))
      return Fail("cannot open the surfaceless EGL display");
    // EGL starts out with OpenGL ES as the current API, so this must come before eglCreateContext
    // for the attributes to describe a desktop core context.
    if (!eglBindAPI(EGL_OPENGL_API)) return Fail("EGL cannot bind the OpenGL API");
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 4,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    // No config is needed because the context is never paired with an EGL surface; rendering goes
    // to framebuffer objects.
    context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context_ == EGL_NO_CONTEXT) return Fail("cannot create an OpenGL 4.5 core context on EGL");
    MakeCurrent();
    return true;
  }

 protected:
  void DoMakeCurrent() override { eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_); }

 private:
  static bool Fail(const char* what) {
    Report("%s", what);
    return false;
  }
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
};

class WindowCore final : public Core {
 public:
  // Retire runs here and not in ~Core because by then the context member would be gone and a
  // virtual call would no longer reach this class's DoMakeCurrent.
  ~WindowCore() override {
    Retire();
    context.reset();
  }

  bool Create(platform::IGlWindow& window) {
    std::string error;
    context = window.CreateGlContext(4, 5, error);
    if (!context) {
      Report("cannot create an OpenGL 4.5 context for the window: %s", error.c_str());
      return false;
    }
    MakeCurrent();
    return true;
  }

  std::unique_ptr<platform::IGlContext> context;

 protected:
  void DoMakeCurrent() override { context->MakeCurrent(); }
};

class GlSwapChain final : public RefCounted<SwapChain> {
 public:
  // Wraps the back buffer in a framebuffer that serves as the source of Present's blit. The
  // context must be current here, and the back buffer must be a GlTexture, since the cast is
  // unchecked. Holding the core keeps the raw window pointer valid for the life of the chain.
  GlSwapChain(CoreRef c, const SwapChainDesc& d, Ref<Texture2D> back, platform::IGlContext* window)
      : core(std::move(c)), desc_(d), back_(std::move(back)), window_(window) {
    glCreateFramebuffers(1, &readFbo_);
    glNamedFramebufferTexture(readFbo_, GL_COLOR_ATTACHMENT0, static_cast<GlTexture*>(back_.Get())->name, 0);
    glNamedFramebufferReadBuffer(readFbo_, GL_COLOR_ATTACHMENT0);
  }
  ~GlSwapChain() override {
    core->MakeCurrent();
    glDeleteFramebuffers(1, &readFbo_);
  }

  HRESULT GetBuffer(uint32_t index, Texture2D** buffer) override {
    return GetOnlyBackBuffer(back_.Get(), index, buffer);
  }

  HRESULT Present(uint32_t syncInterval, uint32_t) override {
    core->MakeCurrent();
    // An offscreen chain has nothing to show, so the queued commands are only submitted; glFlush
    // does not wait for them to finish.
    if (!window_) {
      glFlush();
      return S_OK;
    }
    // The interval starts at -1, so a first Present with 0 or 1 reaches the window. Intervals
    // above 1 are passed on as 1: a request for 2 still waits for one refresh.
    if (static_cast<int>(syncInterval) != interval_) {
      interval_ = static_cast<int>(syncInterval);
      window_->SetSwapInterval(interval_ ? 1 : 0);
    }
    int w = 0, h = 0;
    // The window's size is read on every Present, so after a resize the blit stretches the
    // fixed-size back buffer over the new area, with nearest filtering.
    window_->GetDrawableSize(w, h);
    const GLint bw = static_cast<GLint>(desc_.BufferDesc.Width),
                bh = static_cast<GLint>(desc_.BufferDesc.Height);
    // Shader image writes to the back buffer are not ordered against framebuffer reads by
    // themselves; without the barrier the blit could read old texels.
    glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT);
    // The back buffer's first row is the top of the image; the window's is the bottom.
    glBlitNamedFramebuffer(readFbo_, 0, 0, 0, bw, bh, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    window_->SwapBuffers();
    return S_OK;
  }

  HRESULT GetDesc(SwapChainDesc* desc) override { return GetKeptDesc(desc_, desc); }

  CoreRef core;

 private:
  SwapChainDesc desc_;
  Ref<Texture2D> back_;
  platform::IGlContext* window_;  // owned by the core; null for an offscreen chain
  GLuint readFbo_ = 0;
  int interval_ = -1;
};

bool IsSoftware(const char* renderer) {
  // With no renderer string the driver is unknown, and the answer falls on the side of CPU
  // timestamps.
  if (!renderer) return true;
  for (const char* name : {"llvmpipe", "softpipe", "SWR", "Software"}) {
    if (std::strstr(renderer, name)) return true;
  }
  return false;
}

}  // namespace
}  // namespace gfx::gl

namespace gfx {

HRESULT CreateDeviceAndSwapChain(Adapter*, DriverType, void*, uint32_t, const FeatureLevel*, uint32_t,
                                 uint32_t, const SwapChainDesc* swapChainDesc, SwapChain** swapChain,
                                 Device** device, FeatureLevel* achievedLevel, Context** context) {
  using namespace gl;
  // The interface outputs are cleared before anything can fail, so a caller that gets E_FAIL finds
  // null in them. achievedLevel is written only on success.
  if (swapChain) *swapChain = nullptr;
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  auto* window = swapChainDesc ? static_cast<platform::IGlWindow*>(swapChainDesc->OutputWindow) : nullptr;

  std::shared_ptr<Core> core;
  platform::IGlContext* windowContext = nullptr;
  if (window) {
    auto windowCore = std::make_shared<WindowCore>();
    if (!windowCore->Create(*window)) return E_FAIL;
    windowContext = windowCore->context.get();
    core = windowCore;
  } else {
    auto egl = std::make_shared<EglCore>();
    if (!egl->Create()) return E_FAIL;
    core = egl;
  }
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Folds the version into one number: 4.5 gives 45 and 4.6 gives 46, which pass, while 3.3 gives
  // 33 and is refused.
  if (major * 10 + minor < 45) {
    Report("OpenGL 4.5 is needed, the driver offers %d.%d", major, minor);
    return E_FAIL;
  }
  const auto glText = [](GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string("unknown");
  };
  core->cpuTimestamps = IsSoftware(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  core->adapter = glText(GL_RENDERER) + ", OpenGL " + glText(GL_VERSION);
  GLint64 maxStorage = 0;
  glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &maxStorage);
  // If the query yields nothing, the default set in Core stays.
  if (maxStorage > 0) core->maxStorageBlock = static_cast<GLsizeiptr>(maxStorage);
  glEnable(GL_DEBUG_OUTPUT);
  glDebugMessageCallback(OnGlMessage, nullptr);
  SamplerDesc point{};
  point.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  point.AddressU = point.AddressV = point.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  // The zeroed description would have a MaxLOD of 0 and pin sampling to the top mip; 1000 lies
  // beyond any real mip chain. The linear sampler below copies this and changes only the filter.
  point.MaxLOD = 1000.0f;
  core->pointSampler = CreateGlSampler(point);
  SamplerDesc linear = point;
  linear.Filter = static_cast<Filter>(0x15);  // MIN_MAG_MIP_LINEAR, the platform's default sampler
  core->defaultSampler = CreateGlSampler(linear);

  Ref<GlDevice> dev = Ref<GlDevice>::Adopt(new GlDevice(core));
  Ref<SwapChain> chain;
  if (swapChainDesc) {
    SwapChainDesc desc = *swapChainDesc;
    // For a window, one missing dimension replaces both: 1280 x 0 on a 1920 x 1080 window becomes
    // 1920 x 1080. If the window itself reports 0, the defaults below apply to each dimension
    // separately.
    if (windowContext && (desc.BufferDesc.Width == 0 || desc.BufferDesc.Height == 0)) {
      int w = 0, h = 0;
      windowContext->GetDrawableSize(w, h);
      desc.BufferDesc.Width = static_cast<uint32_t>(w);
      desc.BufferDesc.Height = static_cast<uint32_t>(h);
    }
    if (desc.BufferDesc.Width == 0) desc.BufferDesc.Width = kDefaultBackBufferWidth;
    if (desc.BufferDesc.Height == 0) desc.BufferDesc.Height = kDefaultBackBufferHeight;
    // The requested format is overridden, and since the chain keeps this adjusted copy, GetDesc
    // reports the real size and format.
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    if (desc.BufferCount == 0) desc.BufferCount = 1;
    const Texture2DDesc back =
        BackBufferDesc(desc.BufferDesc.Width, desc.BufferDesc.Height, DXGI_FORMAT_R8G8B8A8_UNORM,
                       D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    Ref<Texture2D> texture;
    if (Failed(dev->CreateTexture2D(&back, nullptr, texture.Put()))) return E_FAIL;
    chain.Attach(new GlSwapChain(core, desc, std::move(texture), windowContext));
  }
  if (achievedLevel) *achievedLevel = D3D_FEATURE_LEVEL_11_0;
  // The context must be fetched before dev.Detach() gives the device reference away and leaves dev
  // empty. A chain the caller did not ask for is released when this function returns.
  if (context) dev->GetImmediateContext(context);
  if (swapChain) *swapChain = chain.Detach();
  if (device) *device = dev.Detach();
  return S_OK;
}

}  // namespace gfx
