/*
 * Covers both sides of loading the meshes. CheckObjFiles vets the files on disk and ObjMeshSources
 * describes them to the renderer; once the meshes are loaded, CheckObjMeshes looks for one without
 * faces and PlaceObjScene sets the ground quad and the camera from their bounds. Both checks stop
 * at the first failure and leave error untouched on success.
 */
#include "run/obj_scene_load.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/platform.h"
#include "run/obj_scene.h"

namespace {

std::string Absolute(const std::string& base, const std::string& path) {
  // An empty path stays empty, so stat fails on it instead of finding the start folder.
  if (path.empty() || path.front() == '/') return path;
  return base + "/" + path;
}

// The text the importer writes for its path (byte by byte narrowed, as it is widened).
std::string ProgramText(const std::wstring& path) {
  std::string text;
  // Undoes the widening: 0x00C3 becomes the byte 0xC3 again. Backslashes stay.
  for (wchar_t c : path) text += static_cast<char>(c);
  return text;
}

}  // namespace

bool CheckObjFiles(const SRunOptions& options, const std::string& startFolder, std::string& error) {
  for (const std::string& file : options.Objs) {
    const std::string path = Absolute(startFolder, file);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
      error = file + ": no such file";
      return false;
    }
    // A folder can pass the read test below, so it has to be turned away here. stat follows
    // symbolic links, so a link to a regular file passes.
    if (!S_ISREG(info.st_mode)) {
      error = file + ": not a file";
      return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
      error = file + ": cannot be read";
      return false;
    }
  }
  return true;
}

std::vector<CRenderer::SMeshSource> ObjMeshSources(const SRunOptions& options, const std::string& startFolder,
                                                   const std::string& runtimeFolder) {
  std::vector<CRenderer::SMeshSource> sources;
  for (const std::string& file : options.Objs)
    sources.push_back(
        {ObjProgramPath(file, startFolder, runtimeFolder), options.ObjImportFlags(), options.ImportScale});
  return sources;
}

bool CheckObjMeshes(const CRenderer& renderer, const std::vector<std::string>& recentDebug,
                    std::string& error) {
  for (const auto& mesh : renderer.GetMeshSceneMeshes()) {
    // A file without faces builds an empty root leaf: loaded, but nothing to draw.
    if (mesh->HasBVH() && !mesh->Indices.empty()) continue;
    const std::string file = platform::NativePath(mesh->SourcePath);
    // Messages are matched by the program's own spelling of the path, while the user is shown the
    // native one.
    const std::string prefix = ProgramText(mesh->SourcePath) + ":";
    // Searched from the newest line back, so the latest message about the file wins.
    for (auto line = recentDebug.rbegin(); line != recentDebug.rend(); ++line) {
      if (line->compare(0, prefix.size(), prefix) != 0) continue;
      // The prefix includes the colon, which is put back below: what follows it, such as "12: face
      // number...", is kept as written.
      std::string text = line->substr(prefix.size());
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      error = file + ":" + text;
      return false;
    }
    error = file + ": no faces";
    return false;
  }
  return true;
}

std::vector<std::string> PlaceObjScene(CRenderer& renderer, bool frameCamera) {
  SSceneBounds bounds;
  // Meshes with an inverted box add nothing, as Add skips them.
  for (const auto& mesh : renderer.GetMeshSceneMeshes()) bounds.Add(mesh->BoundsMin, mesh->BoundsMax);
  SSceneBounds quad;
  quad.Add(renderer.GetQuadMesh().BoundsMin, renderer.GetQuadMesh().BoundsMax);
  renderer.SetQuadWorld(GroundQuadWorld(bounds, quad));
  if (frameCamera) {
    float camera[5];
    // Both sizes are converted before dividing, so 1920 by 1080 gives 1.78 and not 1; a height of
    // 0 counts as 1.
    const float aspect =
        static_cast<float>(renderer.GetTargets().BackBufferWidth) /
        static_cast<float>(renderer.GetTargets().BackBufferHeight ? renderer.GetTargets().BackBufferHeight
                                                                  : 1);
    FrameBounds(bounds, renderer.GetCamera().Fov, aspect, kNearPlane, kObjCameraYaw, kObjCameraPitch, camera);
    renderer.GetCamera().SetPos(camera[0], camera[1], camera[2]);
    renderer.GetCamera().SetAngles(camera[3], camera[4]);
  }
  std::vector<std::string> notes;
  // The size is the box's diagonal: 3 by 4 by 12 units count as 13 and get the first note. Empty
  // bounds have size 0 and get it too, while exactly 20 or 4000 gets none.
  const float size = 2.0f * bounds.Radius();
  char text[320];
  if (size < 20.0f) {
    std::snprintf(text, sizeof(text),
                  "the scene is %.3g units across: the near plane is 1 unit from the camera and the shadow "
                  "maps cover about 1126 units (2048 texels); --scale makes it larger",
                  static_cast<double>(size));
    notes.push_back(text);
  } else if (size > 4000.0f) {
    std::snprintf(text, sizeof(text),
                  "the scene is %.0f units across: the light's depth range is 4000 units and the far plane "
                  "10000; --scale makes it smaller",
                  static_cast<double>(size));
    notes.push_back(text);
  }
  return notes;
}
