// The runner's scenes of OBJ files (--obj): the program's path for a file given on the command
// line, the scene's name, the camera that frames the scene's bounds and the ground quad's
// place under them.
#pragma once

#include <string>

#include "math/math.h"

// The program's path for an OBJ file given on the command line: absolute against startFolder
// (the folder the runner was started in), relative to runtimeFolder (the folder holding
// Shaders/ and Data/OBJ/, the run's working directory) when it lies inside it, with "\"
// separators, so that the mesh cache names it as it names the built-in scenes' files
// ("Data\OBJ\House\HouseRemodel2.obj"; "\tmp\model.obj" for /tmp/model.obj).
std::wstring ObjProgramPath(const std::string& given, const std::string& startFolder,
                            const std::string& runtimeFolder);

// The scene's name: the file name of the first file without its folder and extension
// ("teapot" for models/teapot.obj); "obj" when nothing is left.
std::string ObjSceneName(const std::string& firstFile);

// An axis-aligned box; empty while Min > Max.
struct SSceneBounds {
  Float3 Min{3.40282347e38f, 3.40282347e38f, 3.40282347e38f};
  Float3 Max{-3.40282347e38f, -3.40282347e38f, -3.40282347e38f};
  bool Empty() const { return Min.x > Max.x || Min.y > Max.y || Min.z > Max.z; }
  void Add(const Float3& lo, const Float3& hi);
  float Radius() const;  // half the diagonal
};

// The camera's angles when --obj frames the scene: looking down at the scene from the side
// the preset sun lights (yaw and pitch of the built-in scenes' camera B).
constexpr float kObjCameraYaw = 3.9754951f;
constexpr float kObjCameraPitch = -0.590153992f;

// Camera position and angles (x, y, z, yaw, pitch, as --camera takes them) looking along
// (yaw, pitch) at the centre of bounds from the distance at which the bounds' sphere fills the
// smaller of the vertical field of view fov (radians) and the horizontal one of aspect
// (width / height); never closer than the sphere's radius plus twice nearPlane.
void FrameBounds(const SSceneBounds& bounds, float fov, float aspect, float nearPlane, float yaw, float pitch,
                 float camera[5]);

// The ground quad's world matrix: the quad (whose own bounds are quad, flat in y) moved so
// that its top lies just under bounds' lowest point (by a thousandth of the bounds' height)
// and its centre under theirs, and scaled in x and z so that its half width is the largest of
// kGroundSceneMargin times the bounds' larger horizontal half extent, kGroundShadowReach times
// their height (the preset sun, 0.31 rad high, casts shadows about 3.1 heights long) and 1 unit.
// Sized to the scene, the ground ends where the scene's shadows do, so a shadow map's light box
// can hold the whole view.
constexpr float kGroundSceneMargin = 1.5f;
constexpr float kGroundShadowReach = 3.5f;
Mat4 GroundQuadWorld(const SSceneBounds& bounds, const SSceneBounds& quad);
