// Loading a scene of OBJ files (--obj) into the runner's renderer: the files checked before the
// device starts, the renderer's mesh scene, the messages that name what went wrong, and the
// ground quad and the camera placed once the meshes are there (obj_scene.h).
#pragma once

#include <string>
#include <vector>

#include "renderer/renderer.h"
#include "run/run_options.h"

// False with error "FILE: ..." for the first --obj file that is missing or not a readable file.
bool CheckObjFiles(const SRunOptions& options, const std::string& startFolder, std::string& error);

// The renderer's sources for the --obj files, with their import flags and scale.
std::vector<CRenderer::SMeshSource> ObjMeshSources(const SRunOptions& options, const std::string& startFolder,
                                                   const std::string& runtimeFolder);

// After the meshes loaded: false with error naming the first file that gave no mesh, with the
// importer's message about it when recentDebug (the last debug-output lines) holds one
// ("FILE:12: face number outside the signed 32-bit range"), else "FILE: no faces".
bool CheckObjMeshes(const CRenderer& renderer, const std::vector<std::string>& recentDebug,
                    std::string& error);

// Puts the ground quad under the meshes' bounds and, when frameCamera, the camera where it
// frames them (the camera keeps its field of view). Returns notes for the user: a scene so
// small or so large that the near plane, the far plane or the shadow maps' box will not suit it.
std::vector<std::string> PlaceObjScene(CRenderer& renderer, bool frameCamera);
