/*
 * Times a full-screen draw or a compute dispatch made of plain GL calls, using shaders taken from
 * compiled code blobs. Both entry points parse the blobs, look up the bindings they need, and only
 * then open a surfaceless context and build programs, textures, a sampler and a constant buffer.
 * The repeated work is handed as a lambda to Median, which does the timing. The context is a local
 * object that must be current for every GL call and outlives the names made in it. Any failure on
 * the way returns a default STiming, whose times are negative.
 */
#include "gfx/gl/peer/gl_peer.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "gfx/hlsl/hlsl_blob.h"

namespace gfx::gl::peer {
namespace {

// Owns the GL context for one benchmark call. The constructor cannot return an error, so it stops
// at the first failed step and leaves ok() false; callers must check that before any GL call.
class Context {
 public:
  Context() {
    auto getDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getDisplay) return;
    display_ = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr) ||
        !eglBindAPI(EGL_OPENGL_API))
      return;
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                 4,
                                 EGL_CONTEXT_MINOR_VERSION,
                                 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                 EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    context_ = eglCreateContext(display_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context_ != EGL_NO_CONTEXT) ok_ = eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
    // The same clip space as the layer's, so that shaders compiled for the layer need no change
    // here.
    if (ok_) glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  }
  ~Context() {
    // Construction may have stopped before a context existed, and then there is nothing to unbind
    // or destroy.
    if (context_ == EGL_NO_CONTEXT) return;
    glFinish();
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
  }
  bool ok() const { return ok_; }

 private:
  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
  bool ok_ = false;
};

// Builds a separable program, the kind a program pipeline accepts. A compile error also leaves the
// program unlinked, so the link status covers both cases; 0 means failure.
GLuint Program(const ShaderCode& code, GLenum type) {
  const char* source = code.glsl.c_str();
  const GLuint program = glCreateShaderProgramv(type, 1, &source);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  return linked ? program : 0;
}

GLuint Texture(GLenum format, int width, int height) {
  GLuint t = 0;
  glCreateTextures(GL_TEXTURE_2D, 1, &t);
  glTextureStorage2D(t, 1, format, width, height);
  return t;
}

// Eight floats make the 32 bytes the shaders' constant buffer takes. The contents are fixed: the
// 1920 and 1080 in them do not follow the width and height of the run.
GLuint ConstantBlock() {
  const float values[8] = {0.5f, 0.75f, 1.0f, 1.0f, 1.0f / 1920.0f, 1.0f / 1080.0f, 0.0f, 0.0f};
  GLuint b = 0;
  glCreateBuffers(1, &b);
  glNamedBufferStorage(b, sizeof values, values, GL_DYNAMIC_STORAGE_BIT);
  return b;
}

// Each run is timed twice from the same start: once when its calls have returned and once after
// glFinish. The finish also keeps one run's GPU work from spilling into the next. The two lists
// are sorted separately, so the medians may come from different runs. With 5 runs index 2 is the
// middle; with 4 it is the upper of the middle two. Zero or negative runs give the negative
// default.
template <class Run>
STiming Median(int runs, Run run) {
  std::vector<double> total, issue;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    issue.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    glFinish();
    total.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  if (total.empty()) return {};
  std::sort(total.begin(), total.end());
  std::sort(issue.begin(), issue.end());
  return {total[total.size() / 2], issue[issue.size() / 2]};
}

// Returns the first binding of the kind, so a shader with several textures gets only one of them
// bound. The pointer leads into code.bindings and is valid only while that ShaderCode lives
// unchanged.
const Binding* Find(const ShaderCode& code, BindingKind kind) {
  for (const Binding& b : code.bindings) {
    if (b.kind == kind) return &b;
  }
  return nullptr;
}

}  // namespace

STiming FullScreenPass(const void* vsCode, size_t vsSize, const void* psCode, size_t psSize, int width,
                       int height, int runs) {
  ShaderCode vs, ps;
  if (!ParseShaderCode(vsCode, vsSize, &vs) || !ParseShaderCode(psCode, psSize, &ps)) return {};
  const Binding* texture = Find(ps, BindingKind::Texture);
  const Binding* block = Find(ps, BindingKind::UniformBlock);
  if (!texture || !block) return {};
  Context context;
  if (!context.ok()) return {};
  const GLuint vp = Program(vs, GL_VERTEX_SHADER), fp = Program(ps, GL_FRAGMENT_SHADER);
  if (!vp || !fp) return {};
  GLuint pipeline = 0, vao = 0, fbo = 0, sampler = 0;
  glCreateProgramPipelines(1, &pipeline);
  glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, vp);
  glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, fp);
  // The vertex array stays empty, but a core profile refuses to draw without one bound.
  glCreateVertexArrays(1, &vao);
  const GLuint target = Texture(GL_RGBA8, width, height), source = Texture(GL_RGBA8, width, height);
  const float grey[4] = {0.5f, 0.25f, 0.75f, 1.0f};
  // Gives the source defined contents without an upload or a draw; the floats are converted to
  // RGBA8.
  glClearTexImage(source, 0, GL_RGBA, GL_FLOAT, grey);
  glCreateFramebuffers(1, &fbo);
  glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, target, 0);
  // The sampler the layer makes of a MIN_MAG_LINEAR_MIP_POINT, clamped description.
  glCreateSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
    glSamplerParameteri(sampler, wrap, GL_CLAMP_TO_EDGE);
  glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, 0.0f);
  const GLuint constants = ConstantBlock();
  // All state is bound again inside the timed run, so Issue measures the cost of setting up the
  // pass as well as the draw call.
  const STiming seconds = Median(runs, [&] {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glViewport(0, 0, width, height);
    glBindProgramPipeline(pipeline);
    glBindVertexArray(vao);
    // Texture and sampler share a unit, and its number comes from the blob's GL binding, not from
    // the HLSL register.
    glBindTextureUnit(texture->glBinding, source);
    glBindSampler(texture->glBinding, sampler);
    glBindBufferBase(GL_UNIFORM_BUFFER, block->glBinding, constants);
    glDrawArrays(GL_TRIANGLES, 0, 3);
  });
  glDeleteBuffers(1, &constants);
  glDeleteSamplers(1, &sampler);
  glDeleteFramebuffers(1, &fbo);
  const GLuint textures[2] = {target, source};
  glDeleteTextures(2, textures);
  glDeleteVertexArrays(1, &vao);
  glDeleteProgramPipelines(1, &pipeline);
  glDeleteProgram(vp);
  glDeleteProgram(fp);
  return seconds;
}

STiming ComputeDispatch(const void* csCode, size_t csSize, int width, int height, int runs) {
  ShaderCode cs;
  if (!ParseShaderCode(csCode, csSize, &cs)) return {};
  const Binding* texture = Find(cs, BindingKind::Texture);
  const Binding* block = Find(cs, BindingKind::UniformBlock);
  const Binding* image = Find(cs, BindingKind::Image);
  // The image is required as well, because the dispatch has no other output.
  if (!texture || !block || !image) return {};
  Context context;
  if (!context.ok()) return {};
  const GLuint program = Program(cs, GL_COMPUTE_SHADER);
  if (!program) return {};
  GLuint pipeline = 0, sampler = 0;
  glCreateProgramPipelines(1, &pipeline);
  glUseProgramStages(pipeline, GL_COMPUTE_SHADER_BIT, program);
  const GLuint output = Texture(GL_RGBA8, width, height), depth = Texture(GL_R32F, width, height);
  const float half = 0.5f;
  glClearTexImage(depth, 0, GL_RED, GL_FLOAT, &half);
  // The layer's point sampler for textures read without one.
  glCreateSamplers(1, &sampler);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  const GLuint constants = ConstantBlock();
  const STiming seconds = Median(runs, [&] {
    glBindProgramPipeline(pipeline);
    glBindTextureUnit(texture->glBinding, depth);
    glBindSampler(texture->glBinding, sampler);
    glBindBufferBase(GL_UNIFORM_BUFFER, block->glBinding, constants);
    // The format given here must be compatible with the texture's storage, which was also created
    // as GL_RGBA8; level 0 is the only level it has.
    glBindImageTexture(image->glBinding, output, 0, GL_FALSE, 0, GL_READ_WRITE, GL_RGBA8);
    // Integer division drops any remainder: 1920 x 1080 gives 240 x 135 groups, while a width of
    // 1366 gives 170, the same as 1360. A side below 8 gives zero groups and no work.
    glDispatchCompute(static_cast<GLuint>(width / 8), static_cast<GLuint>(height / 8), 1);
    // Makes the image writes visible to whatever follows, including the next run, which writes the
    // same image. It is part of the issue time.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
  });
  glDeleteBuffers(1, &constants);
  glDeleteSamplers(1, &sampler);
  const GLuint textures[2] = {output, depth};
  glDeleteTextures(2, textures);
  glDeleteProgramPipelines(1, &pipeline);
  glDeleteProgram(program);
  return seconds;
}

}  // namespace gfx::gl::peer
