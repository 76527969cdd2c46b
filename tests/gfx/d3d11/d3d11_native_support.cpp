/*
 * Gives the backend test a real window, a made-up Alt+Enter and the value of a view's hidden
 * counter. The window functions share the handle from CreateTestWindow, which goes to
 * PressAltEnter and finally to DestroyTestWindow. Posted messages are taken from the calling
 * thread's queue, so PressAltEnter must run on the thread that created the window.
 * ReadHiddenCounter needs no window.
 */
#include "d3d11_native_support.h"

#include <cstring>

#include "gfx/d3d11/d3d11_native.h"
// The Windows headers after the gfx ones (they define S_OK and friends as macros).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first.
#include <d3d11.h>

namespace {

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

gfx::WindowHandle CreateTestWindow(uint32_t width, uint32_t height, uint32_t* clientWidth,
                                   uint32_t* clientHeight) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = TestWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"PenumbrixD3d11Test";
  RegisterClassExW(&wc);  // fails harmlessly when already registered
  // AdjustWindowRect adds the frame and caption around this client area and moves left and top
  // below zero, hence the differences taken for the outer size.
  RECT rect{0, 0, LONG(width), LONG(height)};
  AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = CreateWindowExW(0, wc.lpszClassName, L"Penumbrix D3D11 test", WS_OVERLAPPEDWINDOW, 0, 0,
                                rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                                wc.hInstance, nullptr);
  if (!window) return nullptr;
  ShowWindow(window, SW_SHOWNOACTIVATE);
  RECT client{};
  GetClientRect(window, &client);
  *clientWidth = uint32_t(client.right - client.left);
  *clientHeight = uint32_t(client.bottom - client.top);
  return window;
}

void DestroyTestWindow(gfx::WindowHandle window) { DestroyWindow(static_cast<HWND>(window)); }

void PressAltEnter(gfx::WindowHandle window) {
  HWND hwnd = static_cast<HWND>(window);
  // Bit 29 of a key message's lParam says Alt is down; the low 1 is the repeat count.
  constexpr LPARAM kAltHeld = LPARAM(1) << 29;
  PostMessageW(hwnd, WM_SYSKEYDOWN, VK_RETURN, kAltHeld | 1);
  // A key release also sets bit 30 (the key was down before) and bit 31 (it is going up).
  PostMessageW(hwnd, WM_SYSKEYUP, VK_RETURN, kAltHeld | (LPARAM(1) << 30) | (LPARAM(1) << 31) | 1);
  MSG msg;
  // Fifty rounds of 10 ms pump for at least about half a second, so messages posted in answer to
  // earlier ones are handled too.
  for (int round = 0; round < 50; ++round) {
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
}

uint32_t ReadHiddenCounter(gfx::Device& device, gfx::Context& context, gfx::UnorderedAccessView* view) {
  ID3D11Device* nativeDevice = gfx::d3d11::NativeDevice(&device);
  ID3D11DeviceContext* native = gfx::d3d11::NativeContext(&context);
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = 16;
  desc.Usage = D3D11_USAGE_STAGING;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ID3D11Buffer* staging = nullptr;
  if (FAILED(nativeDevice->CreateBuffer(&desc, nullptr, &staging))) return 0xDEADDEADu;
  // The count lands at byte 4 of the 16, which is why the read below skips four bytes.
  native->CopyStructureCount(staging, 4, gfx::d3d11::NativeView(view));
  D3D11_MAPPED_SUBRESOURCE mapped{};
  uint32_t value = 0xDEADDEADu;
  if (SUCCEEDED(native->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
    std::memcpy(&value, static_cast<const char*>(mapped.pData) + 4, 4);
    native->Unmap(staging, 0);
  }
  staging->Release();
  return value;
}
