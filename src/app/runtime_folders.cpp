/*
 * Looks for a folder with both runtime paths readable, first the current one and then those around
 * the executable, and makes it the process's working directory so that relative paths resolve
 * there.
 */
#include "app/runtime_folders.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

namespace {

// True when root has both folders; otherwise, with a report, adds a line per missing one.
bool HasFolders(const std::string& root, std::string* report) {
  const std::string shaders = root + "/Shaders/Shaders.hlsl";
  const std::string data = root + "/Data/OBJ";
  const bool hasShaders = access(shaders.c_str(), R_OK) == 0;
  const bool hasData = access(data.c_str(), R_OK) == 0;
  if (report) {
    if (!hasShaders) *report += "Penumbrix: missing " + shaders + "\n";
    if (!hasData) *report += "Penumbrix: missing " + data + " (the build generates the scenes)\n";
  }
  return hasShaders && hasData;
}

}  // namespace

bool FindRuntimeFolders(std::string* problem) {
  if (HasFolders(".", nullptr)) return true;
  const std::string exe = platform::ExecutableDirectory();
  for (const std::string& candidate : {exe, exe + "/..", exe + "/../.."}) {
    // With exe empty, the candidates would be "", "/.." and "/../..", all probing the filesystem
    // root.
    if (!exe.empty() && HasFolders(candidate, nullptr)) {
      // A failed chdir moves on to the next candidate.
      if (chdir(candidate.c_str()) == 0) return true;
    }
  }
  *problem = "Penumbrix: run it from the repository root, or build it there first.\n";
  // No chdir has succeeded here, so "." is still the starting folder.
  HasFolders(".", problem);
  return false;
}

bool FindRuntimeFolders() {
  std::string problem;
  if (FindRuntimeFolders(&problem)) return true;
  fputs(problem.c_str(), stderr);
  return false;
}
