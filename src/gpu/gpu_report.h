// Debug-output line of the GPU resource and shader layer (internal to src/gpu).
#pragma once

// Formats with the C rules into a 512-byte buffer and writes it to the debug output.
void GpuReport(const char* format, ...) __attribute__((format(printf, 1, 2)));
