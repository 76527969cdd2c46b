// Benchmark peer: the GL work of one pass issued directly, without the gfx layer, in a GL
// context of its own. The shaders are the compiler's code blobs (their GLSL and bindings), so
// the peer runs exactly the GPU work the layer runs. Only for benchmarks; never in the program.
//
// A peer run must not overlap a live gfx device: create and destroy devices around it.
#pragma once

#include <cstddef>

namespace gfx::gl::peer {

// Median seconds of a run: from its first call to the finished GPU work, and to its last call
// returned (what issuing costs the CPU). Negative when the run fails.
struct STiming {
  double Total = -1.0;
  double Issue = -1.0;
};

// One full-screen triangle (vertex shader without inputs) into an RGBA8 target
// of width x height, reading one RGBA8 texture of that size at t0 through a linear sampler at s1
// and a 32-byte constant buffer at b0, finished with glFinish.
STiming FullScreenPass(const void* vsCode, size_t vsSize, const void* psCode, size_t psSize, int width,
                       int height, int runs);

// One dispatch of (width / 8) x (height / 8) groups reading an R32_FLOAT
// texture at t0 and a 32-byte constant buffer at b0 and writing an RGBA8 image at u0, finished
// with glFinish.
STiming ComputeDispatch(const void* csCode, size_t csSize, int width, int height, int runs);

}  // namespace gfx::gl::peer
