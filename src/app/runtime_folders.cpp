#include "app/runtime_folders.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

bool HasFolders(const std::string& root, bool report) {
  const std::string shaders = root + "/Shaders/Shaders.hlsl";
  const std::string data = root + "/Data/OBJ";
  const bool hasShaders = access(shaders.c_str(), R_OK) == 0;
  const bool hasData = access(data.c_str(), R_OK) == 0;
  if (report) {
    if (!hasShaders) fprintf(stderr, "Penumbrix: missing %s\n", shaders.c_str());
    if (!hasData) fprintf(stderr, "Penumbrix: missing %s (the build generates the scenes)\n", data.c_str());
  }
  return hasShaders && hasData;
}

}  // namespace

bool FindRuntimeFolders() {
  if (HasFolders(".", false)) return true;
  const std::string exe = platform::ExecutableDirectory();
  for (const std::string& candidate : {exe, exe + "/..", exe + "/../.."}) {
    if (!exe.empty() && HasFolders(candidate, false)) {
      if (chdir(candidate.c_str()) == 0) return true;
    }
  }
  fprintf(stderr, "Penumbrix: run it from the repository root, or build it there first.\n");
  HasFolders(".", true);
  return false;
}
