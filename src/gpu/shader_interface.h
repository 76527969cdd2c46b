// The interface through which the environment's shader list compiles and checks every shader,
// whatever its stage.
#pragma once

// The three operations every shader offers, in this order.
class IShader {
 public:
  // Compiles the source with the stage's profile, creates the GPU objects and rebuilds the slot
  // lists. A failed compile leaves the GPU objects as they were.
  virtual void Compile() = 0;
  // Releases the GPU objects and sets them to null.
  virtual void Release() = 0;
  // True when a GPU object needed to draw is missing.
  virtual bool IsInvalid() const = 0;

 protected:
  // Shaders are destroyed as their concrete type, never through this interface.
  ~IShader() = default;
};
