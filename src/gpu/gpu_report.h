// Debug-output line of the GPU resource and shader layer (internal to src/gpu).
#pragma once

#if defined(__GNUC__)
#define PENUMBRIX_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define PENUMBRIX_PRINTF_FORMAT(f, a)
#endif

// Formats with the C rules into a 512-byte buffer and writes it to the debug output.
void GpuReport(const char* format, ...) PENUMBRIX_PRINTF_FORMAT(1, 2);
