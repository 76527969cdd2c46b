// Shared pieces of the parser fuzz targets: a private scratch folder and quiet, captured
// debug output.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace fuzz {

// A folder of this process's own, made once.
inline const std::string& ScratchFolder() {
  static const std::string folder = [] {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/penumbrix_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern.data());
    if (!made) abort();
    return std::string(made);
  }();
  return folder;
}

inline std::wstring WriteScratch(const char* name, const uint8_t* data, size_t size) {
  const std::string path = ScratchFolder() + "/" + name;
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) abort();
  if (size) fwrite(data, 1, size, file);
  fclose(file);
  return std::wstring(path.begin(), path.end());
}

// Debug output goes to a string instead of stderr.
inline std::string& CapturedOutput() {
  static std::string text;
  static const bool installed = [] {
    platform::SetDebugEcho(false);
    platform::SetDebugSink([](const std::string& t) { text += t; });
    return true;
  }();
  (void)installed;
  return text;
}

}  // namespace fuzz
