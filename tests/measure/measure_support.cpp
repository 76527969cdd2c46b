/*
 * Gives the measurement tests a temporary directory that is deleted with its object, a working
 * directory that is restored with its object, and a byte-exact file reader.
 */
#include "measure_support.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_temp_folder.h"

CTempDirectory::CTempDirectory() { root_ = penumbrix_test::MakeTempFolder("penumbrix-measure-"); }

CTempDirectory::~CTempDirectory() {
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
}

std::string CTempDirectory::Path(const std::string& name) const {
  std::string native = name;
  for (char& c : native)
    if (c == '\\') c = '/';
  return root_ + "/" + native;
}

std::wstring CTempDirectory::Wide(const std::string& name) const {
  std::wstring wide;
  for (char c : root_ + "/" + name) wide += static_cast<wchar_t>(c == '/' ? '\\' : c);
  return wide;
}

CScopedWorkingDirectory::CScopedWorkingDirectory(const std::string& path) {
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path);
}

CScopedWorkingDirectory::~CScopedWorkingDirectory() { std::filesystem::current_path(previous_); }

std::string ReadFileBytes(const std::string& path) {
  // Binary mode keeps "\r\n" visible to the comparisons; a file that cannot be opened reads as an
  // empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
