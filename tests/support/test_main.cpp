// The main of every test binary: each run gets a fresh temporary working folder in which the
// program's read-only folders (Shaders/, Data/) are reachable through links to the source tree,
// so whatever a test writes (Cache/, Stats/) starts empty, never lands in the source tree, and is
// removed when the run ends. Only artifacts/ (images a test keeps for a look, ignored by git)
// links to the source tree's. PENUMBRIX_KEEP_TEST_FOLDER=1 keeps the folder and prints it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "test_temp_folder.h"

namespace {

std::filesystem::path MakeWorkingFolder() {
  const std::string made = penumbrix_test::MakeTempFolder("penumbrix-test-");
  if (made.empty()) return {};
  const std::filesystem::path folder(made);
  const std::filesystem::path source(PENUMBRIX_SOURCE_DIR);
  for (const char* name : {"Shaders", "Data"}) {
    std::error_code error;
    std::filesystem::create_directory_symlink(source / name, folder / name, error);
    if (!error) continue;
    // No symbolic links (Windows without the privilege, Wine): copies of the shaders and of the
    // one scene folder the tests load, the ground quad's.
    const std::filesystem::path part =
        std::string(name) == "Data" ? std::filesystem::path("Data/OBJ/Quad") : name;
    std::error_code copyError;
    std::filesystem::create_directories((folder / part).parent_path(), copyError);
    std::filesystem::copy(source / part, folder / part, std::filesystem::copy_options::recursive, copyError);
    if (copyError)
      std::fprintf(stderr, "test main: cannot link or copy %s: %s\n", name, copyError.message().c_str());
  }
  std::error_code error;
  std::filesystem::create_directories(source / "artifacts", error);
  std::filesystem::create_directory_symlink(source / "artifacts", folder / "artifacts", error);
  return folder;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const std::filesystem::path folder = MakeWorkingFolder();
  if (folder.empty()) {
    std::perror("test main: no temporary working folder");
    return 1;
  }
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::current_path(previous, ignored);
  const char* keep = std::getenv("PENUMBRIX_KEEP_TEST_FOLDER");
  if (keep && *keep && std::string(keep) != "0")
    std::fprintf(stderr, "test main: working folder kept: %s\n", folder.string().c_str());
  else
    std::filesystem::remove_all(folder, ignored);  // the links go, not what they point at
  return result;
}
