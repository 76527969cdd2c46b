// Temporary files for the geometry tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "test_temp_folder.h"

namespace geometry_test {

// A folder of its own under the system's temporary folder, removed with the fixture.
class CTempFolder {
 public:
  CTempFolder() { folder_ = penumbrix_test::MakeTempFolder("penumbrix_geometry_"); }
  ~CTempFolder() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  CTempFolder(const CTempFolder&) = delete;
  CTempFolder& operator=(const CTempFolder&) = delete;

  // Writes bytes to name inside the folder; returns the full path as a program path.
  std::wstring Write(const std::string& name, const std::string& bytes) const {
    const std::string native = folder_ + "/" + name;
    FILE* file = fopen(native.c_str(), "wb");
    EXPECT_NE(file, nullptr) << native;
    if (file) {
      fwrite(bytes.data(), 1, bytes.size(), file);
      fclose(file);
    }
    return Path(name);
  }
  std::wstring Path(const std::string& name) const {
    const std::string native = folder_ + "/" + name;
    return std::wstring(native.begin(), native.end());
  }
  const std::string& Native() const { return folder_; }

 private:
  std::string folder_;
};

}  // namespace geometry_test
