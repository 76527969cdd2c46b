// A fresh folder under the system's temporary folder, for tests that write files.
#pragma once

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

namespace penumbrix_test {

// Creates <temporary folder>/<prefix><8 hex digits>, a name no other run holds, and returns
// its native path; empty when no folder could be made.
inline std::string MakeTempFolder(const char* prefix) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return {};
  std::random_device entropy;
  for (int attempt = 0; attempt < 64; ++attempt) {
    char name[96];
    std::snprintf(name, sizeof(name), "%s%08x", prefix, static_cast<unsigned>(entropy()));
    const std::filesystem::path folder = base / name;
    if (std::filesystem::create_directory(folder, error)) return folder.string();
  }
  return {};
}

}  // namespace penumbrix_test
