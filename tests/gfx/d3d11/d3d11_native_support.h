// What the D3D11 backend test needs from Win32 and from the real Direct3D 11 beyond gfx: a
// window, and reading a UAV's hidden counter. Kept apart so the test itself sees no Windows
// header (their macros clash with gfx's names).
#pragma once

#include <cstdint>

#include "gfx/gfx.h"

// A visible, inactive overlapped window whose client area is about width x height; the actual
// client size goes to *clientWidth and *clientHeight. Null on failure.
gfx::WindowHandle CreateTestWindow(uint32_t width, uint32_t height, uint32_t* clientWidth,
                                   uint32_t* clientHeight);
void DestroyTestWindow(gfx::WindowHandle window);
// Sends the window the key message Alt+Enter gives (WM_SYSKEYDOWN of VK_RETURN with Alt held)
// and handles the messages that follow from it.
void PressAltEnter(gfx::WindowHandle window);

// The hidden counter of a structured UAV with D3D11_BUFFER_UAV_FLAG_COUNTER, copied by
// CopyStructureCount into a staging buffer and read back; 0xDEADDEAD when that fails.
uint32_t ReadHiddenCounter(gfx::Device& device, gfx::Context& context, gfx::UnorderedAccessView* view);
