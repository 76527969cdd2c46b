/*
 * Gives tests a scratch directory, a scoped change of working directory and a substring counter.
 * Both classes act in the constructor and undo it in the destructor, so a working-directory object
 * pointing into a scratch directory should be declared after it and thus be destroyed first.
 */
#include "gpu_test_support.h"

#include <fstream>
#include <random>

namespace gputest {

CTempDir::CTempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  // create_directory returns false if the name already exists, so a collision just draws another
  // number; real errors throw.
  do {
    path_ = base / ("penumbrix_gpu_" + std::to_string(random()));
  } while (!std::filesystem::create_directory(path_));
}

CTempDir::~CTempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path CTempDir::Write(const std::string& relative, const std::string& text) const {
  const auto file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

CWorkingDirectory::CWorkingDirectory(const std::filesystem::path& path)
    : previous_(std::filesystem::current_path()) {
  std::filesystem::current_path(path);
}

CWorkingDirectory::~CWorkingDirectory() { std::filesystem::current_path(previous_); }

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  // The search resumes past each match, so overlaps count once: "aa" occurs once in "aaa". The
  // needle must not be empty, or the position would not advance.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

}  // namespace gputest
