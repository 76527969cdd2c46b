// The real Direct3D 11 objects behind this backend's gfx device and context, for tests that
// make calls gfx does not declare (reading a hidden counter with CopyStructureCount). Include
// <d3d11.h> after this header to use them. No reference is added.
#pragma once

#include "gfx/gfx.h"

struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11UnorderedAccessView;

namespace gfx::d3d11 {

::ID3D11Device* NativeDevice(Device* device);
::ID3D11DeviceContext* NativeContext(Context* context);
::ID3D11UnorderedAccessView* NativeView(UnorderedAccessView* view);

}  // namespace gfx::d3d11
