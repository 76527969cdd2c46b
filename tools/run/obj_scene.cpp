/*
 * Works out, from text and numbers alone, how an OBJ scene is named and placed. Paths are handled
 * purely as strings, without asking the file system, so symbolic links stay unresolved. The
 * placing half rests on SSceneBounds, which starts inverted and grows through Add; FrameBounds and
 * GroundQuadWorld then read the finished box and have a fallback for an empty one.
 */
#include "run/obj_scene.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// "a/./b/../c" -> "a/c"; keeps a leading "/".
std::string Normalised(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // The end position itself is let in: for "a/" the last part is empty and gets skipped, and the
  // next start lies past the end.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    if (part == "..") {
      // With nothing left to drop, ".." is ignored, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out = path.empty() || path.front() != '/' ? "" : "/";
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

std::wstring Widened(const std::string& text) {
  // Byte by byte, as the program widens its own narrow paths; '/' becomes '\'.
  std::wstring out;
  out.reserve(text.size());
  // Without the step through unsigned char, a byte such as 0xC3 could be sign-extended instead of
  // becoming 0x00C3.
  for (char c : text) out += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return out;
}

}  // namespace

std::wstring ObjProgramPath(const std::string& given, const std::string& startFolder,
                            const std::string& runtimeFolder) {
  const std::string absolute =
      Normalised(!given.empty() && given.front() == '/' ? given : startFolder + "/" + given);
  const std::string runtime = Normalised(runtimeFolder);
  // The '/' after the prefix is required so that "/w/rt2/a.obj" does not count as inside "/w/rt";
  // "/w/rt/Data/a.obj" becomes "Data\a.obj".
  if (runtime.size() > 1 && absolute.size() > runtime.size() &&
      absolute.compare(0, runtime.size(), runtime) == 0 && absolute[runtime.size()] == '/')
    return Widened(absolute.substr(runtime.size() + 1));
  return Widened(absolute);
}

std::string ObjSceneName(const std::string& firstFile) {
  const size_t slash = firstFile.find_last_of("/\\");
  std::string name = slash == std::string::npos ? firstFile : firstFile.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // Only the last extension goes ("a.b.obj" gives "a.b"), and a leading dot is kept, so ".obj"
  // stays whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name.empty() ? "obj" : name;
}

void SSceneBounds::Add(const Float3& lo, const Float3& hi) {
  // A box inverted on one axis is skipped whole, since it could still stretch the other two.
  if (lo.x > hi.x || lo.y > hi.y || lo.z > hi.z) return;
  Min = {std::min(Min.x, lo.x), std::min(Min.y, lo.y), std::min(Min.z, lo.z)};
  Max = {std::max(Max.x, hi.x), std::max(Max.y, hi.y), std::max(Max.z, hi.z)};
}

float SSceneBounds::Radius() const {
  // The inverted start values would overflow to infinity in the subtraction below.
  if (Empty()) return 0.0f;
  const float dx = Max.x - Min.x, dy = Max.y - Min.y, dz = Max.z - Min.z;
  return 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
}

void FrameBounds(const SSceneBounds& bounds, float fov, float aspect, float nearPlane, float yaw, float pitch,
                 float camera[5]) {
  const Float3 centre =
      bounds.Empty() ? Float3{0.0f, 0.0f, 0.0f}
                     : Float3{0.5f * (bounds.Min.x + bounds.Max.x), 0.5f * (bounds.Min.y + bounds.Max.y),
                              0.5f * (bounds.Min.z + bounds.Max.z)};
  const float radius = bounds.Radius();
  const float halfVertical = 0.5f * fov;
  const float halfHorizontal = std::atan(std::tan(halfVertical) * aspect);
  const float half = std::min(halfVertical, halfHorizontal);
  // The view's edges touch the sphere at radius / sin(half), not tan: radius 10 and a half angle
  // of 30 degrees give 20. The second term takes over for tiny scenes and very wide angles.
  const float distance = std::max(radius / std::sin(half), radius + 2.0f * nearPlane);
  const Float3 d{std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)};
  camera[0] = centre.x - d.x * distance;
  camera[1] = centre.y - d.y * distance;
  camera[2] = centre.z - d.z * distance;
  camera[3] = yaw;
  camera[4] = pitch;
}

Mat4 GroundQuadWorld(const SSceneBounds& bounds, const SSceneBounds& quad) {
  if (bounds.Empty() || quad.Empty()) return Mat4Identity();
  const float quadHalf = 0.5f * std::max(quad.Max.x - quad.Min.x, quad.Max.z - quad.Min.z);
  const float sceneHalf = 0.5f * std::max(bounds.Max.x - bounds.Min.x, bounds.Max.z - bounds.Min.z);
  const float height = bounds.Max.y - bounds.Min.y;
  // Room for the scene and for the shadows of its tallest parts under a low sun.
  const float half = std::max({kGroundSceneMargin * sceneHalf, kGroundShadowReach * height, 1.0f});
  // A scene 20 by 10 across and 8 high needs max(15, 28, 1) = 28, so a quad of half width 7 is
  // scaled by 4. A quad without width keeps its size.
  const float scale = quadHalf > 0.0f ? half / quadHalf : 1.0f;
  const float quadCentreX = 0.5f * (quad.Min.x + quad.Max.x);
  const float quadCentreZ = 0.5f * (quad.Min.z + quad.Max.z);
  const float below = 0.001f * height;
  const Mat4 toOrigin = Mat4Translation(-quadCentreX, -quad.Max.y, -quadCentreZ);
  const Mat4 place = Mat4Translation(0.5f * (bounds.Min.x + bounds.Max.x), bounds.Min.y - below,
                                     0.5f * (bounds.Min.z + bounds.Max.z));
  // Centring comes before scaling, so that the scale leaves the quad's centre where it is.
  return Mat4Multiply(Mat4Multiply(toOrigin, Mat4Scaling(scale, 1.0f, scale)), place);
}
