// Helpers shared by the GPU layer's tests.
#pragma once

#include <filesystem>
#include <string>

namespace gputest {

// A fresh directory under the system temporary directory, removed on destruction.
class CTempDir {
 public:
  CTempDir();
  ~CTempDir();
  CTempDir(const CTempDir&) = delete;
  CTempDir& operator=(const CTempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  // Writes text to a file below the directory (creating parent folders) and returns its path.
  std::filesystem::path Write(const std::string& relative, const std::string& text) const;

 private:
  std::filesystem::path path_;
};

// Makes a directory the working directory for the object's lifetime.
class CWorkingDirectory {
 public:
  explicit CWorkingDirectory(const std::filesystem::path& path);
  ~CWorkingDirectory();
  CWorkingDirectory(const CWorkingDirectory&) = delete;
  CWorkingDirectory& operator=(const CWorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// Occurrences of needle in text.
size_t CountOf(const std::string& text, const std::string& needle);

}  // namespace gputest
