// Helpers for the measurement tests: a temporary directory and file reading.
#pragma once

#include <string>

class CTempDirectory {
 public:
  CTempDirectory();
  ~CTempDirectory();
  // Native path of a file inside the directory ("/" separators).
  std::string Path(const std::string& name) const;
  // The same as a program path with "\" separators.
  std::wstring Wide(const std::string& name) const;
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

// Makes the directory the working directory for the object's lifetime.
class CScopedWorkingDirectory {
 public:
  explicit CScopedWorkingDirectory(const std::string& path);
  ~CScopedWorkingDirectory();

 private:
  std::string previous_;
};

std::string ReadFileBytes(const std::string& path);
